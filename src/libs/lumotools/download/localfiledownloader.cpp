#include "lumotools/download/localfiledownloader.h"

#include "installer/system/fileutils.h"
#include "installer/system/privilegedfiles.h"
#include "lumotools/download/transferwatch.h"
#include "lumotools/repository/domreader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryFile>
#include <QTimerEvent>

#include <cerrno>

namespace LumoUpdater {

namespace {

// A block per turn of the event loop: large enough that a payload of megabytes is not copied
// through hundreds of turns (each reports progress), small enough that a cancel is seen at once.
constexpr qint64 BlockSize = 1024 * 1024;

} // namespace

struct LocalFileDownloader::Private
{
    QPointer<QFile> source;
    QPointer<QFile> destination;
    QString destinationFileName;
    bool downloaded = false;
    int timerId = -1;
    QByteArray buffer;
};

LocalFileDownloader::LocalFileDownloader(QObject *parent)
    : FileDownloader(QLatin1String("file"), parent)
    , d(new Private)
{
}

LocalFileDownloader::~LocalFileDownloader()
{
    if (isAutoRemoveDownloadedFile() && !d->destinationFileName.isEmpty())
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
    if (d->downloaded || d->timerId != -1)
        return;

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

    if (d->destinationFileName.isEmpty()) {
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
    if (!d->destination->isOpen()) {
        setDownloadAborted(tr("Cannot open file \"%1\" for writing: %2")
                               .arg(QFileInfo(d->destination->fileName()).fileName(),
                                   d->destination->errorString()));
        onError();
        return;
    }
    if (copiesOntoItself(d->source, sourceName, d->destination)) {
        setDownloadAborted(
            tr("Cannot copy file \"%1\" onto itself.").arg(QDir::toNativeSeparators(sourceName)));
        onError();
        return;
    }
    runDownloadSpeedTimer();
    d->timerId = startTimer(0);
    emit downloadStarted();
    emit downloadProgress(0.0);
}

void LocalFileDownloader::cancelDownload()
{
    if (d->timerId == -1)
        return;
    killTimer(d->timerId);
    d->timerId = -1;
    onError();
    setDownloadCanceled();
}

void LocalFileDownloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == d->timerId) {
        copyBlock();
        return;
    }
    FileDownloader::timerEvent(event);
}

void LocalFileDownloader::copyBlock()
{
    if (!d->source || !d->destination)
        return;

    if (d->buffer.size() != BlockSize)
        d->buffer.resize(BlockSize);
    char *buffer = d->buffer.data();
    const qint64 read = d->source->read(buffer, BlockSize);
    if (read < 0) {
        // A failed read must not end the copy as if the file were complete.
        killTimer(d->timerId);
        d->timerId = -1;
        setDownloadAborted(
            tr("Cannot read file \"%1\": %2")
                .arg(QDir::toNativeSeparators(url().toLocalFile()), d->source->errorString()));
        onError();
        return;
    }

    qint64 written = 0;
    while (written < read) {
        const qint64 chunk = d->destination->write(buffer + written, read - written);
        if (chunk < 0) {
            abortWithWriteError();
            return;
        }
        written += chunk;
    }
    addSample(read);
    addCheckSumData(buffer, int(read));

    // A file that grows while it is copied is held to the bound as well as one that is too
    // large from the start.
    if (maximumSize() > 0 && d->destination->pos() > maximumSize()) {
        killTimer(d->timerId);
        d->timerId = -1;
        setDownloadAborted(TransferWatch::tooLargeText(
            url().toString(QUrl::RemovePassword | QUrl::PreferLocalFile), maximumSize()));
        onError();
        return;
    }

    if (read > 0) {
        setProgress(d->source->pos(), d->source->size());
        emit downloadProgress(calcProgress(d->source->pos(), d->source->size()));
        return;
    }

    // Buffered bytes that cannot be written are a write failure too, not a finished copy.
    if (!d->destination->flush()) {
        abortWithWriteError();
        return;
    }
    // Cut only now: a destination that is the source under a name not known to be the same
    // file (a hard link where only the privileged server may look) has been written over with
    // its own bytes, not emptied before it was read. A device such as /dev/null has no size.
    const qint64 copied = d->destination->pos();
    if (d->destination->size() > copied && !d->destination->resize(copied)) {
        abortWithWriteError();
        return;
    }
    killTimer(d->timerId);
    d->timerId = -1;
    setDownloadCompleted();
}

void LocalFileDownloader::abortWithWriteError()
{
    killTimer(d->timerId);
    d->timerId = -1;
    setDownloadAborted(tr("Writing to file \"%1\" failed: %2")
                           .arg(QDir::toNativeSeparators(d->destination->fileName()),
                               d->destination->errorString()));
    onError();
}

void LocalFileDownloader::onSuccess()
{
    d->downloaded = true;
    d->destinationFileName = d->destination->fileName();
    if (auto *temporary = qobject_cast<QTemporaryFile *>(d->destination))
        temporary->setAutoRemove(false);
    d->destination->close();
    delete d->destination;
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
