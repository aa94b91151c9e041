#include "fileio.h"

#include "installer/system/errors.h"
#include "installer/system/privilegedfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDevice>
#include <QtEndian>

#include <cerrno>
#include <limits>

#include <unistd.h>

namespace Nuvex {

namespace {

const qint64 BlockSize = 4096;
// A file of the privileged server's costs a round trip for every piece that reaches its engine
// (the device's buffer passes on 16 KiB at a time): copied 4 KiB at a time, a maintenance tool
// of 90 MB written into a folder only root may write took 11,000 round trips and half a minute.
// In pieces this large the device hands each on whole, in one request.
const qint64 ServedBlockSize = 1024 * 1024;

QString tr(const char *text)
{
    return QCoreApplication::translate("Nuvex", text);
}

void open(QFileDevice *dev, QIODevice::OpenMode mode, const char *message)
{
    Q_ASSERT(dev);
    if (!dev->open(mode)) {
        throw Error(tr(message).arg(QDir::toNativeSeparators(dev->fileName()), dev->errorString()));
    }
}

Error readError(qint64 done, const QString &reason)
{
    return Error(tr("Read failed after %1 bytes: %2").arg(QString::number(done), reason));
}

// Reads exactly size bytes. A device that ends before all of them are in is a failure: the
// missing bytes would otherwise come back as whatever the buffer held.
void readExactly(QFileDevice *in, char *buffer, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 n = in->read(buffer + done, size - done);
        if (n < 0)
            throw readError(done, in->errorString());
        if (n == 0)
            throw readError(done, tr("Unexpected end of file."));
        done += n;
    }
}

// A byte array's count comes from the file: never allocate more than the section can still
// hold, and never cut a count that does not fit a byte array down to one that does.
qint64 retrieveByteCount(QFileDevice *in, qint64 limit)
{
    const qint64 count = retrieveInt64(in);
    if (count <= 0)
        return 0;
    if (count > std::numeric_limits<int>::max() || count > limit - in->pos())
        throw readError(0, tr("Invalid byte count %1.").arg(count));
    return count;
}

} // namespace

void openForRead(QFileDevice *dev)
{
    open(dev, QIODevice::ReadOnly,
        QT_TRANSLATE_NOOP("Nuvex", "Cannot open file \"%1\" for reading: %2"));
}

void openForWrite(QFileDevice *dev)
{
    open(dev, QIODevice::WriteOnly,
        QT_TRANSLATE_NOOP("Nuvex", "Cannot open file \"%1\" for writing: %2"));
}

void openForAppend(QFileDevice *dev)
{
    open(dev, QIODevice::WriteOnly | QIODevice::Append,
        QT_TRANSLATE_NOOP("Nuvex", "Cannot open file \"%1\" for writing: %2"));
}

qint64 blockingRead(QFileDevice *in, char *buffer, qint64 size)
{
    if (in->atEnd())
        return 0;
    readExactly(in, buffer, size);
    return size;
}

qint64 blockingWrite(QFileDevice *out, const char *buffer, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 n = out->write(buffer + done, size - done);
        // A device that accepts nothing would be asked again forever.
        if (n <= 0) {
            throw Error(tr("Write failed after %1 bytes: %2")
                            .arg(QString::number(done), out->errorString()));
        }
        done += n;
    }
    return size;
}

qint64 blockingWrite(QFileDevice *out, const QByteArray &data)
{
    return blockingWrite(out, data.constData(), data.size());
}

qint64 blockingCopy(QFileDevice *in, QFileDevice *out, qint64 size)
{
    char local[BlockSize];
    char *buffer = local;
    qint64 block = BlockSize;
    QByteArray large;
    if (size > BlockSize
        && (PrivilegedFiles::isServedFile(in) || PrivilegedFiles::isServedFile(out))) {
        large = QByteArray(int(qMin(ServedBlockSize, size)), Qt::Uninitialized);
        buffer = large.data();
        block = large.size();
    }
    try {
        while (size > 0) {
            const qint64 chunk = qMin(block, size);
            readExactly(in, buffer, chunk);
            blockingWrite(out, buffer, chunk);
            size -= chunk;
        }
    } catch (const Error &error) {
        throw Error(tr("Copy failed: %1").arg(error.message()));
    }
    return size;
}

namespace {

// Between two files of this process's own the kernel copies without a trip through this
// process's memory, in one call where a copy block by block takes thousands. Returns the count
// copied; the caller copies the rest block by block from there (a file of the privileged
// server's, a file system that cannot, an output opened for appending). An input shorter than
// asked is copied block by block from the start, so that its failure counts every byte.
qint64 copyInKernel(QFileDevice *out, QFileDevice *in, qint64 size)
{
    if (size <= 0 || PrivilegedFiles::isServedFile(in) || PrivilegedFiles::isServedFile(out)
        || in->handle() < 0 || out->handle() < 0 || in->size() - in->pos() < size
        || !out->flush()) {
        return 0;
    }
    // Both offsets are passed: the devices' own buffers leave the descriptors' offsets
    // elsewhere, and both devices are moved past the copy once it is done.
    loff_t from = in->pos();
    loff_t to = out->pos();
    qint64 copied = 0;
    while (copied < size) {
        const ssize_t n
            = ::copy_file_range(in->handle(), &from, out->handle(), &to, size_t(size - copied), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        copied += n;
    }
    if (copied > 0 && (!in->seek(from) || !out->seek(to)))
        throw Error(tr("Copy failed: %1").arg(out->errorString()));
    return copied;
}

} // namespace

void appendData(QFileDevice *out, QFileDevice *in, qint64 size)
{
    Q_ASSERT(!in->isSequential());
    blockingCopy(in, out, size - copyInKernel(out, in, size));
}

void appendInt64(QFileDevice *out, qint64 n)
{
    const qint64 le = qToLittleEndian(n);
    blockingWrite(out, reinterpret_cast<const char *>(&le), sizeof(le));
}

void appendInt64(QByteArray *out, qint64 n)
{
    const qint64 le = qToLittleEndian(n);
    out->append(reinterpret_cast<const char *>(&le), sizeof(le));
}

qint64 retrieveInt64(QFileDevice *in)
{
    qint64 le = 0;
    blockingRead(in, reinterpret_cast<char *>(&le), sizeof(le));
    return qFromLittleEndian(le);
}

void appendInt64Range(QFileDevice *out, const Range<qint64> &r)
{
    appendInt64(out, r.start());
    appendInt64(out, r.length());
}

Range<qint64> retrieveInt64Range(QFileDevice *in)
{
    const qint64 start = retrieveInt64(in);
    const qint64 length = retrieveInt64(in);
    return Range<qint64>::fromStartAndLength(start, length);
}

void appendByteArray(QFileDevice *out, const QByteArray &ba)
{
    appendInt64(out, ba.size());
    blockingWrite(out, ba);
}

void appendByteArray(QByteArray *out, const QByteArray &ba)
{
    appendInt64(out, ba.size());
    out->append(ba);
}

QByteArray retrieveByteArray(QFileDevice *in)
{
    return retrieveByteArray(
        in, in->isSequential() ? std::numeric_limits<qint64>::max() : in->size());
}

QByteArray retrieveByteArray(QFileDevice *in, qint64 limit)
{
    const qint64 count = retrieveByteCount(in, limit);
    if (count == 0)
        return QByteArray();
    QByteArray ba(int(count), Qt::Uninitialized);
    readExactly(in, ba.data(), count);
    return ba;
}

qint64 skipByteArray(QFileDevice *in, qint64 limit)
{
    const qint64 count = retrieveByteCount(in, limit);
    if (count > 0 && !in->seek(in->pos() + count))
        throw readError(0, in->errorString());
    return count;
}

void appendString(QFileDevice *out, const QString &s)
{
    appendByteArray(out, s.toUtf8());
}

QString retrieveString(QFileDevice *in)
{
    return QString::fromUtf8(retrieveByteArray(in));
}

QString retrieveString(QFileDevice *in, qint64 limit)
{
    return QString::fromUtf8(retrieveByteArray(in, limit));
}

} // namespace Nuvex
