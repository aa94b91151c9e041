#include "lumotools/download/localfiledownloader.h"

#include "installer/system/fileutils.h"
#include "installer/system/privilegedfiles.h"
#include "installer/system/runandwait.h"
#include "lumotools/download/transferwatch.h"
#include "lumotools/repository/domreader.h"

#include <QBasicTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryFile>
#include <QThread>
#include <QThreadPool>
#include <QTimerEvent>

#include <atomic>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace LumoUpdater {

namespace {

// A block per turn of the event loop: large enough that a payload of megabytes is not copied
// through hundreds of turns (each reports progress), small enough that a cancel is seen at once.
constexpr qint64 BlockSize = 1024 * 1024;

// A file no larger than this is copied on the downloader's own thread: handing it to the pool,
// waiting for the pool's answer and the progress reports cost more than the copy and its hash.
constexpr qint64 CopiedHereSize = 64 * 1024;

} // namespace

// How a copy ended, or that it goes on.
enum class LocalFileDownloader::CopyStep {
    Copied,
    Ended,
    ReadFailed,
    WriteFailed,
    TooLarge,
    Stopped
};

// A copy in progress: what the thread that copies and the downloader's own thread share. The
// copying thread alone touches the files until the copy has ended; the counter and the stop
// flag are read and set across threads.
struct LocalFileDownloader::Copy
{
    QFile *source = nullptr;
    // None when the file is read in place.
    QFileDevice *destination = nullptr;
    qint64 sourceSize = 0;
    qint64 maximumSize = 0;
    QByteArray buffer;
    QString error; // of the device that failed
    std::atomic<qint64> copied { 0 };
    std::atomic<bool> stop { false };
};

struct LocalFileDownloader::Private
{
    QPointer<QFile> source;
    QPointer<QFile> destination;
    QString destinationFileName;
    bool downloaded = false;
    bool readInPlace = false;
    // The source is read in place, and a descriptor of it is held once downloaded.
    bool inPlace = false;
    int descriptor = -1;
    // Copying block by block on this thread (files the privileged server serves).
    int timerId = -1;
    std::shared_ptr<Copy> copy;
    // Copying on a thread of the pool, while this thread reports its progress.
    std::unique_ptr<Nuvex::BackgroundCall<CopyStep>> call;
    QBasicTimer progressTimer;
    qint64 reported = 0;
};

namespace {

// Copies of local files run beside each other, each on a thread of its own: reading, writing and
// the hash of a payload take a core. A pool of their own: a copy never queues behind the shared
// pool's long tasks (unpacking meta archives), nor takes their threads.
Q_GLOBAL_STATIC(QThreadPool, copyPool)

QThreadPool *copyThreads()
{
    QThreadPool *pool = copyPool();
    static const bool sized = [pool] {
        pool->setMaxThreadCount(qBound(2, QThread::idealThreadCount(), 8));
        return true;
    }();
    Q_UNUSED(sized)
    return pool;
}

// How often the progress of a copy on the pool is reported.
constexpr int ProgressInterval = 20;

// A file read in place holds its descriptor for as long as it is served: an installation of
// thousands of payloads copies them rather than take the descriptors that everything else needs.
bool mayHoldDescriptor(int descriptor)
{
    static const rlim_t bound = [] {
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return rlim_t(4096);
        return limit.rlim_cur / 4;
    }();
    return descriptor >= 0 && rlim_t(descriptor) < bound;
}

} // namespace

LocalFileDownloader::LocalFileDownloader(QObject *parent)
    : FileDownloader(QLatin1String("file"), parent)
    , d(new Private)
{
}

LocalFileDownloader::~LocalFileDownloader()
{
    stopCopy();
    if (d->descriptor >= 0)
        ::close(d->descriptor);
    // A file read in place is the source itself: it is never removed.
    if (isAutoRemoveDownloadedFile() && !d->inPlace && !d->destinationFileName.isEmpty())
        QFile::remove(d->destinationFileName);
}

bool LocalFileDownloader::canDownload() const
{
    const QFileInfo fi(url().toLocalFile());
    return fi.exists() && fi.isReadable();
}

bool LocalFileDownloader::isDownloaded() const
{
    return d->downloaded;
}

QString LocalFileDownloader::downloadedFileName() const
{
    return d->destinationFileName;
}

void LocalFileDownloader::setDownloadedFileName(const QString &name)
{
    d->destinationFileName = name;
}

LocalFileDownloader *LocalFileDownloader::clone(QObject *parent) const
{
    return new LocalFileDownloader(parent);
}

void LocalFileDownloader::setReadInPlace(bool inPlace)
{
    d->readInPlace = inPlace;
}

int LocalFileDownloader::takeDescriptor()
{
    return std::exchange(d->descriptor, -1);
}

namespace {

bool copiesOntoItself(QFile *source, const QString &sourceName, QFileDevice *destination)
{
    if (!Nuvex::PrivilegedFiles::isServedFile(source)
        && !Nuvex::PrivilegedFiles::isServedFile(destination))
        return Nuvex::isSameOpenFile(source->handle(), destination->handle());
    // A handle of a file that the privileged server serves is a number in the server. The names
    // are compared instead: as this process finds them (also hard links) and as the server
    // resolves them (also where this process may not look). The source's name is the one asked
    // for: a file opened on a descriptor of this process's own no longer knows it.
    const QString destinationName = destination->fileName();
    if (Nuvex::isSameFile(sourceName, destinationName))
        return true;
    const QString canonical = QFileInfo(sourceName).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(destinationName).canonicalFilePath();
}

} // namespace

void LocalFileDownloader::doDownload()
{
    if (d->downloaded || isCopying())
        return;
    // The hash covers this copy only, not what a copy that failed or was canceled had read.
    resetCheckSumData();

    const QString sourceName = url().toLocalFile();
    d->source = new QFile(sourceName, this);
    // Opened without waiting: a pipe that nobody writes to would hold this thread for ever, and a
    // device could be read without end. Only a plain file is copied.
    if (!openRegularFileForReading(d->source)) {
        const int error = errno;
        const QFileInfo source(*d->source);
        // Only an open of this process's own leaves its reason in errno.
        QString reason = source.isNativePath() && !Nuvex::PrivilegedFiles::isServedFile(d->source)
            ? qt_error_string(error)
            : d->source->errorString();
        if (source.exists() && !source.isFile())
            reason = tr("It is not a plain file.");
        setDownloadAborted(tr("Cannot open file \"%1\" for reading: %2")
                               .arg(QFileInfo(sourceName).fileName(), reason));
        onError();
        return;
    }

    d->inPlace = d->readInPlace && !Nuvex::PrivilegedFiles::isServedFile(d->source)
        && mayHoldDescriptor(d->source->handle());
    if (d->inPlace) {
        d->destinationFileName = sourceName;
    } else if (d->destinationFileName.isEmpty()) {
        auto *temporary = new QTemporaryFile(this);
        d->destination = temporary;
        temporary->open(); // read-write
    } else {
        // Opened without truncation: when it is the source itself (the same name, a link to it
        // or a hard link), truncating would empty the file that is to be copied. What a longer
        // earlier file leaves behind is cut once the copy is complete.
        d->destination = new QFile(d->destinationFileName, this);
        d->destination->open(QIODevice::ReadWrite);
    }
    if (d->destination && !d->destination->isOpen()) {
        setDownloadAborted(tr("Cannot open file \"%1\" for writing: %2")
                               .arg(QFileInfo(d->destination->fileName()).fileName(),
                                   d->destination->errorString()));
        onError();
        return;
    }
    if (d->destination && copiesOntoItself(d->source, sourceName, d->destination)) {
        setDownloadAborted(
            tr("Cannot copy file \"%1\" onto itself.").arg(QDir::toNativeSeparators(sourceName)));
        onError();
        return;
    }
    auto copy = std::make_shared<Copy>();
    copy->source = d->source;
    copy->destination = d->destination;
    copy->sourceSize = d->source->size();
    copy->maximumSize = maximumSize();
    copy->buffer.resize(BlockSize);
    d->copy = copy;
    d->reported = 0;
    const bool served = Nuvex::PrivilegedFiles::isServedFile(d->source)
        || (d->destination && Nuvex::PrivilegedFiles::isServedFile(d->destination));
    if (!served && copy->sourceSize <= CopiedHereSize) {
        // Its bytes and the end of the file; one that has grown since its size was read goes
        // on in the pool like any other, so this thread never copies without end.
        CopyStep step = copyBlock(*copy);
        if (step == CopyStep::Copied)
            step = copyBlock(*copy);
        if (step != CopyStep::Copied) {
            emit downloadStarted();
            emit downloadProgress(0.0);
            finishCopy(step);
            return;
        }
    }
    runDownloadSpeedTimer();
    if (served) {
        // The server's files are read and written through this thread's connection.
        d->timerId = startTimer(0);
    } else {
        d->call = std::make_unique<Nuvex::BackgroundCall<CopyStep>>(
            [this, copy] {
                for (;;) {
                    if (copy->stop.load())
                        return CopyStep::Stopped;
                    const CopyStep step = copyBlock(*copy);
                    if (step != CopyStep::Copied)
                        return step;
                }
            },
            copyThreads());
        connect(d->call->watcher(), &QFutureWatcherBase::finished, this,
            &LocalFileDownloader::copyEnded);
        d->progressTimer.start(ProgressInterval, this);
    }
    emit downloadStarted();
    emit downloadProgress(0.0);
}

bool LocalFileDownloader::isCopying() const
{
    return d->timerId != -1 || d->call;
}

void LocalFileDownloader::stopCopy()
{
    if (d->timerId != -1) {
        killTimer(d->timerId);
        d->timerId = -1;
    }
    d->progressTimer.stop();
    if (d->call) {
        // Ends after the block it is copying.
        d->copy->stop.store(true);
        d->call->result();
        d->call.reset();
    }
}

void LocalFileDownloader::copyEnded()
{
    if (!d->call)
        return;
    const CopyStep step = d->call->result();
    d->call.reset();
    d->progressTimer.stop();
    finishCopy(step);
}

void LocalFileDownloader::cancelDownload()
{
    if (!isCopying())
        return;
    stopCopy();
    onError();
    setDownloadCanceled();
}

void LocalFileDownloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == d->timerId) {
        const CopyStep step = copyBlock(*d->copy);
        reportProgress();
        if (step != CopyStep::Copied) {
            killTimer(d->timerId);
            d->timerId = -1;
            finishCopy(step);
        }
        return;
    }
    if (event->timerId() == d->progressTimer.timerId()) {
        reportProgress();
        return;
    }
    FileDownloader::timerEvent(event);
}

LocalFileDownloader::CopyStep LocalFileDownloader::copyBlock(Copy &copy)
{
    char *buffer = copy.buffer.data();
    const qint64 read = copy.source->read(buffer, BlockSize);
    if (read < 0) {
        // A failed read must not end the copy as if the file were complete.
        copy.error = copy.source->errorString();
        return CopyStep::ReadFailed;
    }

    qint64 written = copy.destination ? 0 : read;
    while (written < read) {
        const qint64 chunk = copy.destination->write(buffer + written, read - written);
        if (chunk < 0) {
            copy.error = copy.destination->errorString();
            return CopyStep::WriteFailed;
        }
        written += chunk;
    }
    // Only the thread that copies adds to the hash; it is read once the copy has ended.
    addCheckSumData(buffer, int(read));

    // A file that grows while it is copied is held to the bound as well as one that is too
    // large from the start.
    const qint64 position = copy.destination ? copy.destination->pos() : copy.copied.load() + read;
    if (copy.maximumSize > 0 && position > copy.maximumSize)
        return CopyStep::TooLarge;
    copy.copied.fetch_add(read);
    if (read > 0)
        return CopyStep::Copied;
    if (!copy.destination)
        return CopyStep::Ended;

    // Buffered bytes that cannot be written are a write failure too, not a finished copy.
    if (!copy.destination->flush()) {
        copy.error = copy.destination->errorString();
        return CopyStep::WriteFailed;
    }
    // Cut only now: a destination that is the source under a name not known to be the same
    // file (a hard link where only the privileged server may look) has been written over with
    // its own bytes, not emptied before it was read. A device such as /dev/null has no size.
    if (copy.destination->size() > position && !copy.destination->resize(position)) {
        copy.error = copy.destination->errorString();
        return CopyStep::WriteFailed;
    }
    return CopyStep::Ended;
}

void LocalFileDownloader::reportProgress()
{
    const qint64 copied = d->copy->copied.load();
    if (copied == d->reported)
        return;
    addSample(copied - d->reported);
    d->reported = copied;
    // A file that grows while it is copied is never reported past its end.
    const qint64 size = qMax(d->copy->sourceSize, copied);
    setProgress(copied, size);
    emit downloadProgress(calcProgress(copied, size));
}

void LocalFileDownloader::finishCopy(CopyStep step)
{
    reportProgress();
    switch (step) {
    case CopyStep::Ended:
        if (d->inPlace) {
            // A descriptor of its own: the source goes with this downloader.
            d->descriptor = ::fcntl(d->source->handle(), F_DUPFD_CLOEXEC, 0);
            if (d->descriptor < 0) {
                setDownloadAborted(tr("Cannot read file \"%1\": %2")
                                       .arg(QDir::toNativeSeparators(url().toLocalFile()),
                                           qt_error_string(errno)));
                break;
            }
        }
        setDownloadCompleted();
        return;
    case CopyStep::ReadFailed:
        setDownloadAborted(tr("Cannot read file \"%1\": %2")
                               .arg(QDir::toNativeSeparators(url().toLocalFile()), d->copy->error));
        break;
    case CopyStep::WriteFailed:
        setDownloadAborted(
            tr("Writing to file \"%1\" failed: %2")
                .arg(QDir::toNativeSeparators(d->destination->fileName()), d->copy->error));
        break;
    case CopyStep::TooLarge:
        setDownloadAborted(TransferWatch::tooLargeText(
            url().toString(QUrl::RemovePassword | QUrl::PreferLocalFile), maximumSize()));
        break;
    case CopyStep::Copied:
    case CopyStep::Stopped:
        return;
    }
    onError();
}

void LocalFileDownloader::onSuccess()
{
    d->downloaded = true;
    if (d->destination)
        d->destinationFileName = keepDownloadedFile(d->destination);
    delete d->source;
    stopDownloadSpeedTimer();
}

void LocalFileDownloader::onError()
{
    d->downloaded = false;
    d->destinationFileName.clear();
    delete d->destination; // a temporary destination is removed with it
    delete d->source;
    stopDownloadSpeedTimer();
}

} // namespace LumoUpdater
