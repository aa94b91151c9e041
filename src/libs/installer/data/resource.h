#pragma once

#include "installer/data/range.h"

#include <QIODevice>

#include <memory>
#include <mutex>

QT_BEGIN_NAMESPACE
class QFileDevice;
class QFSFileEngine;
QT_END_NAMESPACE

namespace Nuvex {

// A named, read-only byte segment of a local file: a meta resource or package file inside a
// data block, or a whole downloaded file. The bytes are read on demand, straight from the file
// through the native file engine, so no registered file-engine handler is consulted and no
// second buffer is held. A resource made from an open descriptor reads the file it was opened
// on, whatever its name comes to name later.
class Resource : public QIODevice
{
    Q_OBJECT
    Q_DISABLE_COPY(Resource)

public:
    explicit Resource(const QString &path);
    Resource(const QString &path, const QByteArray &name);
    Resource(const QString &path, const Range<qint64> &segment);
    // The whole file open on the descriptor, which the resource takes over.
    Resource(int descriptor, const QByteArray &name);
    ~Resource() override;

    // Opens the file and the device read-only. Fails when the resource is already open, so
    // whoever reaches this resource shares its one open state and position. Several threads
    // may reach one registered resource at once: exactly one of them gets it open.
    bool open();
    // Opens only the device, not the file: reads then fail. Resources are opened with open().
    bool open(OpenMode mode) override;
    void close() override;

    qint64 size() const override;
    bool seek(qint64 pos) override;

    QByteArray name() const { return m_name; }
    void setName(const QByteArray &name) { m_name = name; }
    Range<qint64> segment() const { return m_segment; }
    void setSegment(const Range<qint64> &segment) { m_segment = segment; }

    // Copies size() bytes from the current position into out.
    void copyData(QFileDevice *out) { copyData(this, out); }
    static void copyData(Resource *resource, QFileDevice *out);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    std::unique_ptr<QFSFileEngine> m_file;
    // Held while the resource lives; each open reads through a duplicate of it.
    int m_descriptor = -1;
    // Guards the open state: checking and setting it is one step, and closing cannot interleave
    // with another thread's open. A std::mutex, because the thread checker cannot see Qt's.
    std::mutex m_openMutex;
    QByteArray m_name;
    Range<qint64> m_segment;
};

} // namespace Nuvex
