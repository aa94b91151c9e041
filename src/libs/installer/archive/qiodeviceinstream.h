#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QPointer>

struct archive;

namespace Lib7z {

// Feeds libarchive from a seekable toolkit device. Offsets are the device's own, so an
// archive is read from the device's start whatever its position was. The device is not owned;
// when it is destroyed meanwhile, every further read or seek fails.
class QIODeviceInStream
{
    Q_DISABLE_COPY(QIODeviceInStream)

public:
    // Reads go to the device in blocks of the given size.
    explicit QIODeviceInStream(QIODevice *device, int blockSize = 256 * 1024);

    // Installs the callbacks on a reading archive handle and opens it; libarchive's result.
    int open(struct archive *handle);

    // Up to size bytes from the current position; -1 when the device is gone or fails.
    qint64 read(char *data, qint64 size);
    // Moves to the offset from SEEK_SET, SEEK_CUR or SEEK_END, clamped into [0, device size].
    // newPosition gets the clamped target even when the move fails. False when the device is
    // gone, the origin is unknown or the device refused the move.
    bool seek(qint64 offset, int whence, qint64 *newPosition);

    // From now on at most this many bytes are read; further reads fail. Stops a pass that
    // should not decode much data.
    void setReadBudget(qint64 bytes) { m_readBudget = bytes; }
    // The device offset just after the last byte read.
    qint64 readEnd() const { return m_readEnd; }

private:
    QPointer<QIODevice> m_device;
    int m_blockSize;
    qint64 m_readEnd = 0;
    qint64 m_readBudget = -1;
    QByteArray m_buffer;
};

} // namespace Lib7z
