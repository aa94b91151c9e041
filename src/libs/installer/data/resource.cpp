/*
 * Serves a byte segment of a local file as a read-only QIODevice on top of QFSFileEngine. Opening
 * has two stages, the engine and then the device, and a failure of the second undoes the first.
 * Reads translate the device's position into a file offset by adding the segment's start and stop
 * at the segment's end. The static copy needs a resource that is already open and signals every
 * short read or write by throwing.
 */
#include "resource.h"

#include "installer/system/errors.h"

#include <QFileDevice>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <private/qfsfileengine_p.h>

namespace Nuvex {

namespace {

const qint64 BlockSize = 4096;

// The last path component, found without QFileInfo: that would ask every file-engine handler,
// the installer:// one included, which may be registering this very resource.
QByteArray fileNameOf(const QString &path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole path.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toUtf8();
}

// The length is taken once, at construction: bytes appended to the file later stay outside the
// segment.
Range<qint64> wholeFile(const QString &path)
{
    return Range<qint64>::fromStartAndLength(0, QFSFileEngine(path).size());
}

// A failed fstat gives 0, which makes the resource empty instead of failing the constructor.
qint64 sizeOf(int descriptor)
{
    struct stat status;
    return ::fstat(descriptor, &status) == 0 ? qint64(status.st_size) : 0;
}

} // namespace

Resource::Resource(const QString &path)
    : Resource(path, wholeFile(path))
{
}

Resource::Resource(const QString &path, const QByteArray &name)
    : Resource(path, wholeFile(path))
{
    m_name = name;
}

Resource::Resource(const QString &path, const Range<qint64> &segment)
    : m_file(new QFSFileEngine(path))
    , m_name(fileNameOf(path))
    , m_segment(segment)
{
}

// The engine gets no path here; open() hands it a duplicate of the descriptor.
Resource::Resource(int descriptor, const QByteArray &name)
    : m_file(new QFSFileEngine)
    , m_descriptor(descriptor)
    , m_name(name)
    , m_segment(Range<qint64>::fromStartAndLength(0, sizeOf(descriptor)))
{
}

Resource::~Resource()
{
    if (isOpen())
        close();
    // The engine only ever owns duplicates, so the held descriptor needs its own close.
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool Resource::open()
{
    std::lock_guard<std::mutex> lock(m_openMutex);
    if (isOpen())
        return false;
    if (m_descriptor >= 0) {
        // Reads seek before each block, so sharing the held descriptor's offset does no harm.
        const int duplicate = ::fcntl(m_descriptor, F_DUPFD_CLOEXEC, 0);
        if (duplicate < 0) {
            setErrorString(qt_error_string(errno));
            return false;
        }
        // AutoCloseHandle makes the engine close the duplicate when it is closed, while
        // m_descriptor stays valid for the next open.
        if (!m_file->open(
                QIODevice::ReadOnly | QIODevice::Unbuffered, duplicate, QFile::AutoCloseHandle)) {
            ::close(duplicate);
            setErrorString(m_file->errorString());
            return false;
        }
    } else if (!m_file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        setErrorString(m_file->errorString());
        return false;
    }
    // Called on the base class by name: the override takes m_openMutex, which is already held here
    // and is not recursive. The device opens last, so isOpen() becomes true only once the engine
    // can deliver bytes.
    if (!QIODevice::open(QIODevice::ReadOnly)) {
        m_file->close();
        setErrorString(tr("Cannot open resource %1 for reading.").arg(QString::fromUtf8(m_name)));
        return false;
    }
    return true;
}

bool Resource::open(OpenMode mode)
{
    std::lock_guard<std::mutex> lock(m_openMutex);
    return QIODevice::open(mode);
}

void Resource::close()
{
    std::lock_guard<std::mutex> lock(m_openMutex);
    m_file->close();
    QIODevice::close();
}

qint64 Resource::size() const
{
    return m_segment.length();
}

bool Resource::seek(qint64 pos)
{
    return QIODevice::seek(pos);
}

// For a segment [100, 150) and position 40, 10 bytes remain: a request for 64 is cut to 10 and
// read from file offset 140. At or past the segment's end the result is 0.
qint64 Resource::readData(char *data, qint64 maxSize)
{
    const qint64 remaining = m_segment.length() - pos();
    if (remaining <= 0)
        return 0;
    const qint64 n = qMin(maxSize, remaining);
    const qint64 filePos = m_file->pos();
    if (!m_file->seek(m_segment.start() + pos())) {
        setErrorString(m_file->errorString());
        return -1;
    }
    const qint64 read = m_file->read(data, n);
    if (read < 0)
        setErrorString(m_file->errorString());
    m_file->seek(filePos);
    return read;
}

qint64 Resource::writeData(const char *data, qint64 maxSize)
{
    Q_UNUSED(data)
    Q_UNUSED(maxSize)
    return -1;
}

// Starts at the current position but counts the full size(), so a resource not at position 0 runs
// out early and throws. A size of 10000 is copied as 4096, 4096 and 1808 bytes; the count in an
// error message covers only the chunks completed before the failing one.
void Resource::copyData(Resource *resource, QFileDevice *out)
{
    char buffer[BlockSize];
    const qint64 size = resource->size();
    qint64 remaining = size;
    while (remaining > 0) {
        const qint64 chunk = qMin(remaining, BlockSize);
        if (resource->read(buffer, chunk) != chunk) {
            throw Error(tr("Read failed after %1 bytes: %2")
                            .arg(QString::number(size - remaining), resource->errorString()));
        }
        if (out->write(buffer, chunk) != chunk) {
            throw Error(tr("Write failed after %1 bytes: %2")
                            .arg(QString::number(size - remaining), out->errorString()));
        }
        remaining -= chunk;
    }
}

} // namespace Nuvex
