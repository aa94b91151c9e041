/*
 * Keeps the state that concrete downloaders share: settings, byte counts, the SHA-1 digest, a
 * speed timer and a stall timer. A subclass feeds it through setProgress(), addSample() and
 * addCheckSumData() as bytes arrive, and the speed timer turns those numbers into signals at its
 * own steady pace. download() only queues the subclass's doDownload(); the subclass later reports
 * the outcome through setDownloadCompleted(), setDownloadAborted() or setDownloadCanceled(). The
 * state has no lock, so a running downloader belongs to its own thread.
 */
#include "lumotools/download/filedownloader.h"

#include "installer/system/fileutils.h"
#include "installer/system/sha1.h"
#include "lumotools/download/filedownloaderproxyfactory.h"
#include "lumotools/download/transferwatch.h"

#include <QBasicTimer>
#include <QCoreApplication>
#include <QTemporaryFile>
#include <QTimerEvent>

#include <array>

namespace LumoUpdater {

namespace {

// Milliseconds between two statistics ticks.
constexpr int SpeedTimerInterval = 100;
constexpr int SampleCount = 50;

} // namespace

struct FileDownloader::Private
{
    QUrl url;
    QString scheme;
    Nuvex::Sha1 hash;
    QString errorString;
    bool autoRemove = true;
    bool followRedirects = false;

    QBasicTimer downloadSpeedTimer;
    QBasicTimer downloadDeadlineTimer;

    bool downloadPaused = false;
    bool downloadResumed = false;

    qint64 bytesReceived = 0;
    qint64 bytesToReceive = 0;
    // HttpDownloader adds every piece it writes, resumed or not, so this is also the offset its
    // next Range request starts from.
    qint64 bytesBeforeResume = 0;
    // Copy of bytesBeforeResume taken as a resumption starts. The new reply counts from zero, so
    // this is added to its figures: with 3000 bytes kept, 500 of 7000 becomes 3500 of 10000.
    qint64 totalBytesBeforeResume = 0;

    std::array<qint64, SampleCount> samples {};
    // Bytes taken in since the last tick.
    qint64 sample = 0;
    // Counts ticks and is not wrapped at SampleCount; the remainder picks the slot to overwrite.
    quint32 sampleIndex = 0;
    qint64 downloadSpeed = 0;

    QAuthenticator authenticator;
    std::unique_ptr<FileDownloaderProxyFactory> proxyFactory;
    bool ignoreSslErrors = false;
    qint64 maximumSize = 0;
    qint64 freeSpaceReserve = 0;
};

FileDownloader::FileDownloader(const QString &scheme, QObject *parent)
    : QObject(parent)
    , d(new Private)
{
    d->scheme = scheme;
}

FileDownloader::~FileDownloader() = default;

QUrl FileDownloader::url() const
{
    return d->url;
}

void FileDownloader::setUrl(const QUrl &url)
{
    d->url = url;
}

QString FileDownloader::scheme() const
{
    return d->scheme;
}

void FileDownloader::setScheme(const QString &scheme)
{
    d->scheme = scheme;
}

void FileDownloader::setAutoRemoveDownloadedFile(bool autoRemove)
{
    d->autoRemove = autoRemove;
}

bool FileDownloader::isAutoRemoveDownloadedFile() const
{
    return d->autoRemove;
}

void FileDownloader::setFollowRedirects(bool follow)
{
    d->followRedirects = follow;
}

bool FileDownloader::followRedirects() const
{
    return d->followRedirects;
}

void FileDownloader::setIgnoreSslErrors(bool ignore)
{
    d->ignoreSslErrors = ignore;
}

bool FileDownloader::ignoreSslErrors() const
{
    return d->ignoreSslErrors;
}

void FileDownloader::setAuthenticator(const QAuthenticator &authenticator)
{
    // An unchanged authenticator emits nothing.
    if (d->authenticator.isNull() || d->authenticator != authenticator) {
        d->authenticator = authenticator;
        emit authenticatorChanged(authenticator);
    }
}

QAuthenticator FileDownloader::authenticator() const
{
    return d->authenticator;
}

void FileDownloader::setProxyFactory(FileDownloaderProxyFactory *factory)
{
    d->proxyFactory.reset(factory);
}

void FileDownloader::setMaximumSize(qint64 bytes)
{
    // Negative values become 0, which means no bound.
    d->maximumSize = qMax<qint64>(bytes, 0);
}

qint64 FileDownloader::maximumSize() const
{
    return d->maximumSize;
}

void FileDownloader::setFreeSpaceReserve(qint64 bytes)
{
    d->freeSpaceReserve = qMax<qint64>(bytes, 0);
}

qint64 FileDownloader::freeSpaceReserve() const
{
    return d->freeSpaceReserve;
}

FileDownloaderProxyFactory *FileDownloader::proxyFactory() const
{
    // The stored factory never leaves this object, because a network access manager deletes the
    // one it is given.
    return d->proxyFactory ? d->proxyFactory->clone() : nullptr;
}

void FileDownloader::download()
{
    // Queued, so doDownload() runs from the event loop of this object's thread, after the caller
    // has returned. It is called by name, which needs it to stay a slot.
    QMetaObject::invokeMethod(this, "doDownload", Qt::QueuedConnection);
}

// Does nothing by default; a downloader that can be interrupted overrides it.
void FileDownloader::cancelDownload() { }

QByteArray FileDownloader::sha1Sum() const
{
    return d->hash.result();
}

QString FileDownloader::errorString() const
{
    return d->errorString;
}

qint64 FileDownloader::getBytesReceived() const
{
    return d->bytesReceived;
}

void FileDownloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == d->downloadSpeedTimer.timerId()) {
        // The speed comes first: the status text and the remaining time are computed from the
        // value it stores.
        emitDownloadSpeed();
        emitDownloadStatus();
        emitDownloadProgress();
        emitEstimatedDownloadTime();
        return;
    }
    QObject::timerEvent(event);
}

void FileDownloader::setDownloadCompleted()
{
    // Runs before the signals, so that a slot of downloadCompleted() already finds the final file
    // name and state.
    onSuccess();
    emit downloadCompleted();
    emit downloadStatus(tr("Download finished."));
}

void FileDownloader::setDownloadAborted(const QString &error)
{
    // Stored before the signals, so a slot that calls errorString() gets this error.
    d->errorString = error;
    emit downloadStatus(error);
    emit downloadAborted(error);
}

void FileDownloader::setDownloadCanceled()
{
    emit downloadCanceled();
    emit downloadStatus(tr("Download canceled."));
}

void FileDownloader::runDownloadSpeedTimer()
{
    // A running timer is left alone: starting it again on each resumption would put off the next
    // tick.
    if (!d->downloadSpeedTimer.isActive())
        d->downloadSpeedTimer.start(SpeedTimerInterval, this);
}

void FileDownloader::stopDownloadSpeedTimer()
{
    d->downloadSpeedTimer.stop();
}

void FileDownloader::runDownloadDeadlineTimer()
{
    // Unlike the speed timer, this one restarts on every call, so the full window counts from now.
    // Its expiry is handled by the subclass's timerEvent().
    d->downloadDeadlineTimer.stop();
    d->downloadDeadlineTimer.start(TransferWatch::windowMs(), this);
}

void FileDownloader::stopDownloadDeadlineTimer()
{
    d->downloadDeadlineTimer.stop();
}

void FileDownloader::setDownloadDeadlineIntervalForTesting(int milliseconds)
{
    TransferWatch::setWindowForTesting(milliseconds);
}

int FileDownloader::downloadSpeedTimerId() const
{
    return d->downloadSpeedTimer.timerId();
}

int FileDownloader::downloadDeadlineTimerId() const
{
    return d->downloadDeadlineTimer.timerId();
}

void FileDownloader::setDownloadPaused(bool paused)
{
    d->downloadPaused = paused;
}

bool FileDownloader::isDownloadPaused() const
{
    return d->downloadPaused;
}

void FileDownloader::setDownloadResumed(bool resumed)
{
    d->downloadResumed = resumed;
}

bool FileDownloader::isDownloadResumed() const
{
    return d->downloadResumed;
}

qint64 FileDownloader::bytesDownloadedBeforeResume() const
{
    return d->bytesBeforeResume;
}

qint64 FileDownloader::totalBytesDownloadedBeforeResume() const
{
    return d->totalBytesBeforeResume;
}

void FileDownloader::clearBytesDownloadedBeforeResume()
{
    d->bytesBeforeResume = 0;
    d->totalBytesBeforeResume = 0;
}

void FileDownloader::updateBytesDownloadedBeforeResume(qint64 bytes)
{
    d->bytesBeforeResume += bytes;
}

void FileDownloader::updateTotalBytesDownloadedBeforeResume()
{
    d->totalBytesBeforeResume = d->bytesBeforeResume;
}

void FileDownloader::addSample(qint64 sample)
{
    d->sample += sample;
}

void FileDownloader::setProgress(qint64 bytesReceived, qint64 bytesToReceive)
{
    d->bytesReceived = bytesReceived;
    d->bytesToReceive = bytesToReceive;
}

void FileDownloader::addCheckSumData(const char *data, int length)
{
    // The digest depends on order: pieces must come in the order they stand in the file, and a
    // file started over needs resetCheckSumData() first.
    d->hash.addData(data, length);
}

void FileDownloader::resetCheckSumData()
{
    d->hash.reset();
}

void FileDownloader::emitDownloadSpeed()
{
    // Bytes per second, averaged over the last SampleCount ticks (five seconds) at most.
    d->samples[d->sampleIndex % SampleCount] = d->sample;
    d->sample = 0;
    ++d->sampleIndex;

    // Until the ring is full only the filled slots count. The index was raised just before, so the
    // divisor is at least 1.
    const quint32 count = qMin<quint32>(d->sampleIndex, SampleCount);
    qint64 sum = 0;
    for (quint32 i = 0; i < count; ++i)
        sum += d->samples[i];
    // Average per tick, cut to whole bytes, times ten ticks a second: samples of 1000 and 3000
    // give 2000, hence 20000 bytes per second.
    d->downloadSpeed = qint64((sum / qint64(count)) * (1000.0 / SpeedTimerInterval));
    emit downloadSpeed(d->downloadSpeed);
}

void FileDownloader::emitDownloadStatus()
{
    const qint64 received = d->bytesReceived;
    const qint64 total = d->bytesToReceive;
    const qint64 speed = d->downloadSpeed;

    QString status;
    if (total > 0) {
        QString receivedText = Nuvex::humanReadableSize(received);
        const QString totalText = Nuvex::humanReadableSize(total);
        // "1.50 of 3.00 MB" rather than "1.50 MB of 3.00 MB".
        const QString unit = totalText.mid(totalText.indexOf(QLatin1Char(' ')));
        // The unit carries its leading space, so only the number remains. Different units are both
        // kept.
        if (receivedText.endsWith(unit))
            receivedText.chop(unit.size());
        status = tr("%1 of %2").arg(receivedText, totalText);
    } else if (received > 0) {
        status = tr("%1 downloaded.").arg(Nuvex::humanReadableSize(received));
    }

    status += QLatin1Char(' ') + tr("(%1/sec)").arg(Nuvex::humanReadableSize(speed));
    // Also keeps a zero speed out of the division below.
    if (total <= 0 || speed <= 0) {
        status += tr(" - unknown time remaining.");
    } else {
        // For example 93784 seconds: 1 day, 26 - 24 = 2 hours, 1563 - 1440 - 120 = 3 minutes, and
        // 4 seconds, which are not shown beside minutes.
        const qint64 time = (total - received) / speed;
        const qint64 days = time / 86400;
        const qint64 hours = time / 3600 - days * 24;
        const qint64 minutes = time / 60 - days * 1440 - hours * 60;
        const qint64 seconds = time % 60;

        const QString dayPart = days > 0 ? tr("%n day(s), ", nullptr, int(days)) : QString();
        const QString hourPart = hours > 0 ? tr("%n hour(s), ", nullptr, int(hours)) : QString();
        const QString minutePart
            = minutes > 0 ? tr("%n minute(s)", nullptr, int(minutes)) : QString();
        QString secondPart;
        // Seconds appear only without a minute part, and 0 is shown as 1.
        if (minutePart.isEmpty() && seconds >= 0)
            secondPart = tr("%n second(s)", nullptr, int(qMax<qint64>(seconds, 1)));
        status += tr(" - %1%2%3%4 remaining.").arg(dayPart, hourPart, minutePart, secondPart);
    }
    emit downloadStatus(status);
}

void FileDownloader::emitDownloadProgress()
{
    emit downloadProgress(d->bytesReceived, d->bytesToReceive);
}

void FileDownloader::emitEstimatedDownloadTime()
{
    if (d->bytesToReceive <= 0 || d->downloadSpeed <= 0) {
        // -1 stands for an unknown time.
        emit estimatedDownloadTime(-1);
        return;
    }
    emit estimatedDownloadTime(int((d->bytesToReceive - d->bytesReceived) / d->downloadSpeed));
}

QString FileDownloader::keepDownloadedFile(QFile *destination)
{
    if (!destination)
        return QString();
    // Read now, since the object is gone by the time the name is returned.
    const QString name = destination->fileName();
    // A QTemporaryFile deletes its file when destroyed, so this must be switched off before the
    // delete below.
    if (auto *temporary = qobject_cast<QTemporaryFile *>(destination))
        temporary->setAutoRemove(false);
    destination->close();
    // The caller's pointer is dead after this; HttpDownloader holds a QPointer, which turns null
    // by itself.
    delete destination;
    return name;
}

double FileDownloader::calcProgress(qint64 bytesReceived, qint64 bytesToReceive)
{
    return bytesToReceive == 0 ? 0.0 : double(bytesReceived) / double(bytesToReceive);
}

} // namespace LumoUpdater
