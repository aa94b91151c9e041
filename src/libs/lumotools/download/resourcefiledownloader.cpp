/*
 * Reads an embedded resource block by block from the event loop, feeding the checksum and the
 * progress without writing a copy. doDownload() opens the resource and starts a timer of zero
 * interval; each of its events runs readBlock(), until an empty read completes the download or a
 * failure aborts it. The timer id doubles as the sign of a running download, so completion,
 * cancellation and failure each kill the timer and set the id back to -1.
 */
#include "lumotools/download/resourcefiledownloader.h"

#include "installer/system/fileutils.h"

#include <QFile>
#include <QFileInfo>
#include <QTimerEvent>

namespace LumoUpdater {

namespace {

constexpr qint64 BlockSize = 32768;

} // namespace

struct ResourceFileDownloader::Private
{
    int timerId = -1;
    QFile resource;
    bool downloaded = false;
};

ResourceFileDownloader::ResourceFileDownloader(QObject *parent)
    : FileDownloader(QLatin1String("resource"), parent)
    , d(new Private)
{
}

ResourceFileDownloader::~ResourceFileDownloader() = default;

bool ResourceFileDownloader::canDownload() const
{
    const QFileInfo fi(Nuvex::pathFromUrl(url()));
    return fi.exists() && fi.isReadable();
}

bool ResourceFileDownloader::isDownloaded() const
{
    return d->downloaded;
}

QString ResourceFileDownloader::downloadedFileName() const
{
    return d->resource.fileName();
}

// The name is ignored, since no copy is written that could bear it.
void ResourceFileDownloader::setDownloadedFileName(const QString &) { }

ResourceFileDownloader *ResourceFileDownloader::clone(QObject *parent) const
{
    return new ResourceFileDownloader(parent);
}

void ResourceFileDownloader::doDownload()
{
    if (d->downloaded || d->timerId != -1)
        return;

    QUrl resourceUrl = url();
    // QUrl::toLocalFile() gives an empty string for other schemes, so the scheme is swapped first;
    // the path /a/b then becomes :/a/b.
    resourceUrl.setScheme(QLatin1String("file"));
    d->resource.setFileName(QString::fromLatin1(":%1").arg(resourceUrl.toLocalFile()));

    emit downloadStarted();
    emit downloadProgress(0.0);

    // A resource that cannot be opened is reported by the first read, from the event loop.
    d->resource.open(QIODevice::ReadOnly);
    d->timerId = startTimer(0);
}

void ResourceFileDownloader::cancelDownload()
{
    if (d->timerId == -1)
        return;
    killTimer(d->timerId);
    d->timerId = -1;
    setDownloadCanceled();
}

void ResourceFileDownloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == d->timerId) {
        readBlock();
        return;
    }
    FileDownloader::timerEvent(event);
}

void ResourceFileDownloader::readBlock()
{
    if (!d->resource.isOpen()) {
        abortWithReadError();
        return;
    }

    char buffer[BlockSize];
    const qint64 read = d->resource.read(buffer, BlockSize);
    if (read < 0) {
        // A failed read must not end the download as if the resource were complete.
        abortWithReadError();
        return;
    }
    addSample(read);
    addCheckSumData(buffer, int(read));

    // Only a read of 0 bytes is the end: a resource of 40000 bytes takes three passes, of 32768,
    // 7232 and 0 bytes.
    if (read > 0) {
        setProgress(d->resource.pos(), d->resource.size());
        emit downloadProgress(calcProgress(d->resource.pos(), d->resource.size()));
        return;
    }

    killTimer(d->timerId);
    d->timerId = -1;
    setDownloadCompleted();
}

void ResourceFileDownloader::abortWithReadError()
{
    killTimer(d->timerId);
    d->timerId = -1;
    emit downloadProgress(1.0);
    // The text is put together before onError() runs, which closes the resource and clears its
    // name.
    setDownloadAborted(tr("Cannot read resource file \"%1\": %2")
                           .arg(d->resource.fileName(), d->resource.errorString()));
    onError();
}

void ResourceFileDownloader::onSuccess()
{
    d->resource.close();
    d->downloaded = true;
    stopDownloadSpeedTimer();
}

void ResourceFileDownloader::onError()
{
    d->resource.close();
    d->downloaded = false;
    stopDownloadSpeedTimer();
    // After a failure downloadedFileName() is empty, so no caller takes the unread resource for a
    // result.
    d->resource.setFileName(QString());
}

} // namespace LumoUpdater
