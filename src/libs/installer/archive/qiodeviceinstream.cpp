#include "qiodeviceinstream.h"

#include <archive.h>

#include <cerrno>
#include <cstdio>

namespace Lib7z {

QIODeviceInStream::QIODeviceInStream(QIODevice *device, int blockSize)
    : m_device(device)
    , m_blockSize(blockSize)
{
    Q_ASSERT(device && device->isOpen() && device->isReadable() && !device->isSequential());
}

qint64 QIODeviceInStream::read(char *data, qint64 size)
{
    if (!m_device || m_readBudget == 0)
        return -1;
    if (m_readBudget > 0)
        size = qMin(size, m_readBudget);
    const qint64 count = m_device->read(data, size);
    if (count >= 0) {
        m_readEnd = m_device->pos();
        if (m_readBudget > 0)
            m_readBudget -= count;
    }
    return count;
}

bool QIODeviceInStream::seek(qint64 offset, int whence, qint64 *newPosition)
{
    if (!m_device)
        return false;
    qint64 target = 0;
    switch (whence) {
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = m_device->pos() + offset;
        break;
    case SEEK_END:
        target = m_device->size() + offset;
        break;
    default:
        return false;
    }
    target = qBound<qint64>(0, target, m_device->size());
    if (newPosition)
        *newPosition = target;
    return m_device->seek(target);
}

int QIODeviceInStream::open(struct archive *handle)
{
    m_buffer.resize(m_blockSize);
    if (!seek(0, SEEK_SET, nullptr)) {
        archive_set_error(handle, EIO, "Cannot seek to the start of the archive");
        return ARCHIVE_FATAL;
    }
    const auto read = [](struct archive *a, void *client, const void **buffer) -> la_ssize_t {
        auto *stream = static_cast<QIODeviceInStream *>(client);
        const qint64 count = stream->read(stream->m_buffer.data(), stream->m_buffer.size());
        if (count < 0) {
            archive_set_error(a, EIO, "%s",
                stream->m_device ? qPrintable(stream->m_device->errorString())
                                 : "The device is gone");
            return -1;
        }
        *buffer = stream->m_buffer.constData();
        return count;
    };
    const auto seek
        = [](struct archive *a, void *client, la_int64_t offset, int whence) -> la_int64_t {
        auto *stream = static_cast<QIODeviceInStream *>(client);
        qint64 position = 0;
        if (!stream->seek(offset, whence, &position)) {
            archive_set_error(a, EIO, "Cannot seek in the archive");
            return ARCHIVE_FATAL;
        }
        return position;
    };
    archive_read_set_callback_data(handle, this);
    archive_read_set_read_callback(handle, read);
    archive_read_set_seek_callback(handle, seek);
    return archive_read_open1(handle);
}

} // namespace Lib7z
