#include "downloadarchivesjob.h"

#include "filetaskobserver.h"
#include "joberror.h"
#include "metadatajob.h"

#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/data/binaryformatenginehandler.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/system/fileutils.h"
#include "installer/system/loggingutils.h"
#include "installer/system/pathcomponent.h"
#include "installer/system/utils.h"
#include "lumotools/download/filedownloader.h"
#include "lumotools/download/filedownloaderfactory.h"
#include "lumotools/download/localfiledownloader.h"
#include "lumotools/download/transferwatch.h"

#include <QAuthenticator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimerEvent>

#include <sys/stat.h>

namespace Nuvex {

namespace {

const QLatin1String scInstallerScheme("installer://");
const QLatin1String scHashSuffix(".sha1");
constexpr qint64 MaximumHashFileSize = 64 * 1024;

// As many at once as the floor an installer is held against checks and unpacks payloads (and no
// more than the machine has cores, since a local copy and every hash take a core): a web server
// sees no more connections from one run than a browser opens.
int defaultWidth()
{
    return qBound(4, QThread::idealThreadCount(), 8);
}

} // namespace

DownloadArchivesJob::DownloadArchivesJob(PackageManagerCore *core)
    : Job(core)
    , m_core(core)
    , m_width(defaultWidth())
{
    setCapabilities(Cancelable);
}

DownloadArchivesJob::~DownloadArchivesJob()
{
    for (Download &download : m_downloads)
        dropDownloader(download);
}

void DownloadArchivesJob::setArchivesToDownload(const QList<QPair<QString, QString>> &archives)
{
    m_downloads.clear();
    for (const QPair<QString, QString> &archive : archives) {
        Download download;
        download.resourceName = archive.first;
        download.url = archive.second;
        m_downloads.append(download);
    }
    m_archivesToDownloadCount = archives.count();
}

void DownloadArchivesJob::setExpectedTotalSize(quint64 total)
{
    m_totalSizeToDownload = total;
}

void DownloadArchivesJob::setReadLocalInPlace(bool inPlace)
{
    m_readLocalInPlace = inPlace;
}

void DownloadArchivesJob::setMaximumConcurrentDownloads(int count)
{
    m_width = qMax(1, count);
}

void DownloadArchivesJob::doStart()
{
    m_finished = false;
    m_canceled = false;
    m_archivesDownloaded = 0;
    m_totalSizeDownloaded = 0;
    m_nextToStart = 0;
    m_running = 0;
    m_failures.clear();
    m_asking = false;
    m_retrying = -1;
    for (Download &download : m_downloads) {
        dropDownloader(download);
        download.state = Download::State::Waiting;
        download.progress = 0;
    }
    setError(0);
    setErrorString(QString());
    m_elapsedTime.start();
    startDownloads();
}

void DownloadArchivesJob::doCancel()
{
    m_canceled = true;
    // The first download that says it is cancelled ends the run with its text; the run ends
    // here all the same when none was running (one only queued says nothing).
    for (int i = 0; i < m_downloads.size() && !m_finished; ++i) {
        if (QPointer<LumoUpdater::FileDownloader> downloader = m_downloads.at(i).downloader)
            downloader->cancelDownload();
    }
    finishRun(1, tr("Canceled"));
}

void DownloadArchivesJob::startDownloads()
{
    while (
        !m_finished && !m_canceled && m_running < m_width && m_nextToStart < m_downloads.size()) {
        const int index = m_nextToStart++;
        ++m_running;
        m_downloads[index].state = Download::State::Running;
        fetchArchiveHash(index);
    }
    if (!m_finished && m_archivesDownloaded == m_downloads.size())
        finishRun(0, QString());
}

void DownloadArchivesJob::fetchArchiveHash(int index)
{
    if (m_finished)
        return;
    if (m_canceled) {
        finishWithError(tr("Canceled"), m_downloads.at(index).url);
        return;
    }
    Download &download = m_downloads[index];
    download.progress = 0;
    download.testChecksum = testsChecksumOf(download);
    if (!download.testChecksum) {
        fetchArchive(index);
        return;
    }

    LumoUpdater::FileDownloader *downloader = setupDownloader(index, scHashSuffix, QString());
    if (!downloader)
        return;
    connect(downloader, &LumoUpdater::FileDownloader::downloadCompleted, this,
        &DownloadArchivesJob::finishedHashDownload, Qt::QueuedConnection);
    downloader->download();
}

void DownloadArchivesJob::finishedHashDownload()
{
    const int index = indexOfSender();
    if (m_finished || m_canceled || index < 0)
        return;
    Download &download = m_downloads[index];
    QFile sha1HashFile(download.downloader->downloadedFileName());
    if (!sha1HashFile.open(QFile::ReadOnly)) {
        finishWithError(
            tr("Downloading hash signature failed."), download.downloader->url().toString());
        return;
    }
    // The whole body is the expected text, as the repository wrote it.
    download.hash = sha1HashFile.readAll();
    fetchArchive(index);
}

void DownloadArchivesJob::fetchArchive(int index)
{
    if (m_finished)
        return;
    if (m_canceled) {
        finishWithError(tr("Canceled"), m_downloads.at(index).url);
        return;
    }

    LumoUpdater::FileDownloader *downloader
        = setupDownloader(index, QString(), m_core->value(QLatin1String("UrlQueryString")));
    if (!downloader)
        return;
    // A local archive is checked where it lies and read from there, through the descriptor it
    // was checked on: a copy would cost a write of every byte, and its removal at the end.
    if (auto *local = qobject_cast<LumoUpdater::LocalFileDownloader *>(downloader))
        local->setReadInPlace(m_readLocalInPlace);

    emitProgress();
    connect(downloader, QOverload<double>::of(&LumoUpdater::FileDownloader::downloadProgress), this,
        &DownloadArchivesJob::emitDownloadProgress);
    connect(downloader, &LumoUpdater::FileDownloader::downloadCompleted, this,
        &DownloadArchivesJob::registerFile, Qt::QueuedConnection);
    downloader->download();
}

Component *DownloadArchivesJob::componentOf(
    const Download &download, QString *componentName, QString *archiveName) const
{
    const QString &resourceName = download.resourceName;
    const int archiveSlash = resourceName.lastIndexOf(QLatin1Char('/'));
    *archiveName = resourceName.mid(archiveSlash + 1);
    *componentName = resourceName.left(archiveSlash);
    *componentName = componentName->mid(componentName->lastIndexOf(QLatin1Char('/')) + 1);
    // Both names become parts of a local path; a name from a repository never leads outside
    // the component's own download folder.
    return isSafePathComponent(*componentName)
        ? m_core->componentByName(PackageManagerCore::checkableName(*componentName))
        : nullptr;
}

bool DownloadArchivesJob::testsChecksumOf(const Download &download) const
{
    // The repository the component came from decides: one repository cannot switch the test
    // off for the archives of another.
    QString componentName;
    QString archiveName;
    const Component *component = componentOf(download, &componentName, &archiveName);
    if (!component)
        return m_core->testChecksum();
    return m_core->testChecksumFor(QUrl::fromLocalFile(component->localTempPath()));
}

LumoUpdater::FileDownloader *DownloadArchivesJob::setupDownloader(
    int index, const QString &suffix, const QString &query)
{
    Download &download = m_downloads[index];
    dropDownloader(download);
    QString componentName;
    QString archiveName;
    Component *component = componentOf(download, &componentName, &archiveName);
    if (!component) {
        const QString text = tr("Cannot find component for %1.").arg(componentName);
        emit outputTextChanged(text);
        finishWithError(text, download.url);
        return nullptr;
    }
    if (!isSafePathComponent(archiveName)) {
        const QString text
            = tr("Invalid archive name \"%1\" for component %2.").arg(archiveName, componentName);
        emit outputTextChanged(text);
        finishWithError(text, download.url);
        return nullptr;
    }

    QString urlText = download.url + suffix;
    if (!query.isEmpty())
        urlText += QLatin1Char('?') + query;
    const QUrl url(urlText, QUrl::TolerantMode);
    const QString scheme = url.scheme();
    // Downloaders write into an existing folder only: the package's, made by this process itself
    // (never through the privileged server, whose folder this process could not write). A meta
    // archive unpacks into the same folders: a link it left at the folder's name, or at the
    // archive's name in it, must not carry the download elsewhere.
    QString fileName;
    if (LumoUpdater::FileDownloaderFactory::isSupportedScheme(scheme)) {
        const QString folder
            = MetadataJob::packageDirectory(component->localTempPath(), componentName);
        fileName = folder + QLatin1Char('/') + archiveName + suffix;
        struct stat status;
        if (folder.isEmpty()
            || (::lstat(QFile::encodeName(fileName).constData(), &status) == 0
                && !S_ISREG(status.st_mode))) {
            const QString text = tr("Cannot create file \"%1\" for component %2.")
                                     .arg(archiveName + suffix, componentName);
            emit outputTextChanged(text);
            finishWithError(text, download.url);
            return nullptr;
        }
    }
    LumoUpdater::FileDownloader *downloader
        = LumoUpdater::FileDownloaderFactory::instance().create(scheme, this);
    if (!downloader) {
        const QString text = tr("Scheme %1 not supported (URL: %2).")
                                 .arg(scheme, url.toString(QUrl::RemovePassword));
        emit outputTextChanged(text);
        finishWithError(text, download.url);
        return nullptr;
    }

    downloader->setUrl(url);
    // Downloaded archives and hash files stay on disk: the installation reads the archives
    // later through their installer:// names.
    downloader->setAutoRemoveDownloadedFile(false);
    QAuthenticator authenticator;
    authenticator.setUser(component->value(QLatin1String("username")));
    authenticator.setPassword(component->value(QLatin1String("password")));
    downloader->setAuthenticator(authenticator);
    connect(downloader, &LumoUpdater::FileDownloader::downloadCanceled, this,
        &DownloadArchivesJob::downloadCanceled);
    connect(downloader, &LumoUpdater::FileDownloader::downloadAborted, this,
        &DownloadArchivesJob::downloadFailed, Qt::QueuedConnection);
    connect(downloader, &LumoUpdater::FileDownloader::downloadStatus, this,
        &DownloadArchivesJob::onDownloadStatusChanged);

    // A download takes no more than it can use: an archive what its component declares (when
    // the index says), a hash file one hash with room to spare.
    if (suffix == scHashSuffix) {
        downloader->setMaximumSize(MaximumHashFileSize);
    } else if (const qint64 declared
               = component->value(QStringLiteral("CompressedSize")).toLongLong();
               declared > 0 || !qobject_cast<LumoUpdater::LocalFileDownloader *>(downloader)) {
        // A local repository's archive is a regular file, read where it lies or copied: its own
        // size bounds it. An archive of undeclared size takes no more than its disk can spare.
        downloader->setMaximumSize(LumoUpdater::TransferWatch::payloadBound(declared));
        if (declared <= 0)
            downloader->setFreeSpaceReserve(LumoUpdater::TransferWatch::FreeSpaceReserve);
    }

    if (!fileName.isEmpty())
        downloader->setDownloadedFileName(fileName);

    download.downloader = downloader;
    emit outputTextChanged(
        tr("Downloading archive \"%1\" for component %2.")
            .arg(archiveName + suffix, loggedIndexText(component->displayName())));
    return downloader;
}

int DownloadArchivesJob::indexOfSender() const
{
    const QObject *downloader = sender();
    if (!downloader)
        return -1;
    for (int i = 0; i < m_downloads.size(); ++i) {
        if (m_downloads.at(i).state == Download::State::Running
            && m_downloads.at(i).downloader == downloader) {
            return i;
        }
    }
    return -1;
}

void DownloadArchivesJob::dropDownloader(Download &download)
{
    if (!download.downloader)
        return;
    // Its queued signals may still be on their way; they are told apart by their sender.
    download.downloader->disconnect(this);
    download.downloader->deleteLater();
    download.downloader = nullptr;
}

void DownloadArchivesJob::registerFile()
{
    const int index = indexOfSender();
    if (m_finished || m_canceled || index < 0)
        return;
    Download &download = m_downloads[index];

    if (download.testChecksum) {
        const QByteArray received = download.downloader->sha1Sum().toHex();
        if (download.hash != received) {
            Failure failure;
            failure.index = index;
            failure.hashMismatch = true;
            failure.url = download.downloader->url().toString();
            fail(failure);
            return;
        }
    }

    ++m_archivesDownloaded;
    --m_running;
    download.state = Download::State::Done;
    download.progress = 0;
    const QString fileName = download.downloader->downloadedFileName();
    m_totalSizeDownloaded += quint64(QFileInfo(fileName).size());
    auto *local = qobject_cast<LumoUpdater::LocalFileDownloader *>(download.downloader);
    const int descriptor = local ? local->takeDescriptor() : -1;
    dropDownloader(download);
    if (descriptor >= 0)
        BinaryFormatEngineHandler::instance()->registerResource(download.resourceName, descriptor);
    else
        BinaryFormatEngineHandler::instance()->registerResource(download.resourceName, fileName);
    emit archiveRegistered(download.resourceName);
    if (m_finished)
        return;
    if (m_progressChangedTimerId) {
        killTimer(m_progressChangedTimerId);
        m_progressChangedTimerId = 0;
    }
    emitProgress();
    if (m_retrying == index) {
        m_retrying = -1;
        handleFailures();
    }
    startDownloads();
}

void DownloadArchivesJob::emitProgress()
{
    double progress = m_archivesDownloaded;
    for (const Download &download : qAsConst(m_downloads)) {
        if (download.state == Download::State::Running)
            progress += download.progress;
    }
    emit progressChanged(m_archivesToDownloadCount == 0 ? 0 : progress / m_archivesToDownloadCount);
}

void DownloadArchivesJob::emitDownloadProgress(double progress)
{
    const int index = indexOfSender();
    if (index < 0)
        return;
    m_downloads[index].progress = progress;
    if (!m_progressChangedTimerId)
        m_progressChangedTimerId = startTimer(5, Qt::CoarseTimer);
}

void DownloadArchivesJob::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_progressChangedTimerId)
        return;
    killTimer(m_progressChangedTimerId);
    m_progressChangedTimerId = 0;
    emitProgress();
}

void DownloadArchivesJob::onDownloadStatusChanged(const QString &downloaderStatus)
{
    // The status line is markup and is shown as such; a downloader's text names files and
    // carries servers' error texts, which must not become markup in it.
    const QString status = textToHtml(downloaderStatus);
    if (indexOfSender() < 0 || m_canceled || m_finished) {
        emit downloadStatusChanged(status);
        return;
    }

    quint64 received = m_totalSizeDownloaded;
    for (const Download &download : qAsConst(m_downloads)) {
        if (download.state == Download::State::Running && download.downloader)
            received += quint64(qMax<qint64>(0, download.downloader->getBytesReceived()));
    }
    QString text;
    if (m_totalSizeToDownload != 0) {
        QString receivedText = humanReadableSize(qint64(received));
        const QString totalText = humanReadableSize(qint64(m_totalSizeToDownload));
        const int space = totalText.indexOf(QLatin1Char(' '));
        if (space >= 0 && receivedText.endsWith(totalText.mid(space)))
            receivedText.chop(totalText.size() - space);
        text = tr("%1 of %2").arg(receivedText, totalText);
    } else if (received != 0) {
        text = tr("%1 downloaded.").arg(humanReadableSize(qint64(received)));
    }

    const quint64 seconds = quint64(m_elapsedTime.elapsed() / 1000);
    const quint64 speed = seconds == 0 ? 0 : received / seconds;
    if (m_totalSizeToDownload != 0 && speed != 0) {
        // More bytes than expected leave nothing to wait for.
        const quint64 left
            = m_totalSizeToDownload > received ? m_totalSizeToDownload - received : 0;
        text += FileTaskObserver::remainingTimeText(qint64(left / speed));
    } else {
        text += FileTaskObserver::remainingTimeText(-1);
    }

    emit downloadStatusChanged(
        tr("Archive: ") + status + QLatin1String("<br>") + tr("Total: ") + text);
}

void DownloadArchivesJob::downloadCanceled()
{
    if (m_finished)
        return;
    auto *downloader = qobject_cast<LumoUpdater::FileDownloader *>(sender());
    finishRun(1, downloader ? downloader->errorString() : tr("Canceled"));
}

void DownloadArchivesJob::downloadFailed(const QString &error)
{
    const int index = indexOfSender();
    if (m_finished || m_canceled || index < 0)
        return;
    Failure failure;
    failure.index = index;
    failure.error = error;
    failure.url = m_downloads.at(index).downloader->url().toString();
    failure.downloaderError = m_downloads.at(index).downloader->errorString();
    fail(failure);
}

void DownloadArchivesJob::fail(const Failure &failure)
{
    Download &download = m_downloads[failure.index];
    download.state = Download::State::Failed;
    download.progress = 0;
    // The archive keeps its place among those running until its question is answered.
    dropDownloader(download);
    m_failures.append(failure);
    handleFailures();
}

void DownloadArchivesJob::handleFailures()
{
    while (!m_asking && !m_finished && !m_failures.isEmpty()) {
        int next = 0;
        if (m_retrying >= 0) {
            // The archive being tried again is asked about first; the others wait until it is
            // complete.
            next = -1;
            for (int i = 0; i < m_failures.size(); ++i) {
                if (m_failures.at(i).index == m_retrying)
                    next = i;
            }
            if (next < 0)
                return;
        }
        const Failure failure = m_failures.takeAt(next);
        if (m_canceled) {
            finishWithError(tr("Canceled"), failure.url);
            return;
        }

        const bool commandLine = m_core->isCommandLineInstance();
        MessageBoxHandler *handler = MessageBoxHandler::instance();
        // Other downloads go on while a person answers; their ends wait for the answer.
        m_asking = true;
        QMessageBox::StandardButton answer;
        if (failure.hashMismatch) {
            answer = MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QLatin1String("DownloadError"), tr("Download Error"),
                tr("Hash verification while downloading failed. This is a temporary error, "
                   "please retry."),
                QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Cancel);
        } else {
            const QString url = QUrl(m_downloads.at(failure.index).url, QUrl::TolerantMode)
                                    .toString(QUrl::RemovePassword);
            answer = MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QLatin1String("archiveDownloadError"), tr("Download Error"),
                tr("Cannot download archive %1: %2").arg(url, failure.error),
                QMessageBox::Retry | QMessageBox::Cancel);
        }
        m_asking = false;
        if (m_finished)
            return;
        if (m_canceled) {
            finishWithError(tr("Canceled"), failure.url);
            return;
        }

        if (answer == QMessageBox::Retry && !commandLine) {
            // The archive is fetched again, its hash file first.
            m_retrying = failure.index;
            m_downloads[failure.index].state = Download::State::Running;
            fetchArchiveHash(failure.index);
            continue;
        }
        if (failure.hashMismatch) {
            finishWithError(tr("Cannot verify Hash"), failure.url);
            return;
        }
        // Only a person who chose to stop cancels the installation; a download that failed on
        // its own, in an unattended run or by an automatic answer, is a failure.
        if (!commandLine && answer == QMessageBox::Cancel && handler->lastAnswerGivenByUser()) {
            finishRun(
                1, failure.downloaderError.isEmpty() ? failure.error : failure.downloaderError);
            return;
        }
        finishWithError(failure.error, failure.url);
        return;
    }
}

void DownloadArchivesJob::finishWithError(const QString &error, const QString &url)
{
    // Error texts reach logs and boxes; a password in a repository URL stays out of them.
    const QString shownUrl = QUrl(url, QUrl::TolerantMode).toString(QUrl::RemovePassword);
    finishRun(DownloadFailed,
        tr("Cannot fetch archives: %1\nError while loading %2").arg(error, shownUrl));
}

void DownloadArchivesJob::finishRun(int error, const QString &errorString)
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_progressChangedTimerId) {
        killTimer(m_progressChangedTimerId);
        m_progressChangedTimerId = 0;
    }
    // Nothing keeps fetching for a run that is over.
    for (Download &download : m_downloads) {
        if (QPointer<LumoUpdater::FileDownloader> downloader = download.downloader) {
            downloader->disconnect(this);
            downloader->cancelDownload();
            dropDownloader(download);
        }
    }
    emitFinishedWithError(error, errorString);
}

} // namespace Nuvex
