#include "downloadarchivesjob.h"

#include "filetaskobserver.h"
#include "joberror.h"

#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/data/binaryformatenginehandler.h"
#include "installer/system/fileutils.h"
#include "installer/system/pathcomponent.h"
#include "installer/system/utils.h"
#include "installer/wizard/messageboxhandler.h"
#include "lumotools/download/filedownloader.h"
#include "lumotools/download/filedownloaderfactory.h"
#include "lumotools/download/transferwatch.h"

#include <QAuthenticator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimerEvent>

namespace Nuvex {

namespace {

const QLatin1String scInstallerScheme("installer://");
const QLatin1String scHashSuffix(".sha1");
constexpr qint64 MaximumHashFileSize = 64 * 1024;

} // namespace

DownloadArchivesJob::DownloadArchivesJob(PackageManagerCore *core)
    : Job(core)
    , m_core(core)
{
    setCapabilities(Cancelable);
}

DownloadArchivesJob::~DownloadArchivesJob()
{
    if (m_downloader)
        m_downloader->deleteLater();
}

void DownloadArchivesJob::setArchivesToDownload(const QList<QPair<QString, QString>> &archives)
{
    m_archivesToDownload = archives;
    m_archivesToDownloadCount = archives.count();
}

void DownloadArchivesJob::setExpectedTotalSize(quint64 total)
{
    m_totalSizeToDownload = total;
}

void DownloadArchivesJob::doStart()
{
    m_finished = false;
    m_canceled = false;
    m_archivesDownloaded = 0;
    m_totalSizeDownloaded = 0;
    m_lastFileProgress = 0;
    setError(0);
    setErrorString(QString());
    m_elapsedTime.start();
    fetchNextArchiveHash();
}

void DownloadArchivesJob::doCancel()
{
    m_canceled = true;
    if (m_downloader)
        m_downloader->cancelDownload();
}

void DownloadArchivesJob::fetchNextArchiveHash()
{
    if (m_finished)
        return;
    if (m_canceled) {
        finishWithError(tr("Canceled"));
        return;
    }
    if (m_archivesToDownload.isEmpty()) {
        finishRun(0, QString());
        return;
    }
    m_testChecksum = testsChecksumOfNextArchive();
    if (!m_testChecksum) {
        QMetaObject::invokeMethod(this, "fetchNextArchive", Qt::QueuedConnection);
        return;
    }

    LumoUpdater::FileDownloader *downloader = setupDownloader(scHashSuffix, QString());
    replaceDownloader(downloader);
    if (!downloader)
        return;
    connect(downloader, &LumoUpdater::FileDownloader::downloadCompleted, this,
        &DownloadArchivesJob::finishedHashDownload, Qt::QueuedConnection);
    downloader->download();
}

void DownloadArchivesJob::finishedHashDownload()
{
    if (m_finished || m_canceled || sender() != m_downloader)
        return;
    QFile sha1HashFile(m_downloader->downloadedFileName());
    if (!sha1HashFile.open(QFile::ReadOnly)) {
        finishWithError(tr("Downloading hash signature failed."));
        return;
    }
    // The whole body is the expected text, as the repository wrote it.
    m_currentHash = sha1HashFile.readAll();
    fetchNextArchive();
}

void DownloadArchivesJob::fetchNextArchive()
{
    if (m_finished)
        return;
    if (m_canceled) {
        finishWithError(tr("Canceled"));
        return;
    }
    if (m_archivesToDownload.isEmpty()) {
        finishRun(0, QString());
        return;
    }

    LumoUpdater::FileDownloader *downloader
        = setupDownloader(QString(), m_core->value(QLatin1String("UrlQueryString")));
    replaceDownloader(downloader);
    if (!downloader)
        return;

    emit progressChanged(double(m_archivesDownloaded) / m_archivesToDownloadCount);
    connect(downloader, QOverload<double>::of(&LumoUpdater::FileDownloader::downloadProgress), this,
        &DownloadArchivesJob::emitDownloadProgress);
    connect(downloader, &LumoUpdater::FileDownloader::downloadCompleted, this,
        &DownloadArchivesJob::registerFile, Qt::QueuedConnection);
    downloader->download();
}

Component *DownloadArchivesJob::componentOfNextArchive(
    QString *componentName, QString *archiveName) const
{
    const QString resourceName = m_archivesToDownload.first().first;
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

bool DownloadArchivesJob::testsChecksumOfNextArchive() const
{
    // The repository the component came from decides: one repository cannot switch the test
    // off for the archives of another.
    QString componentName;
    QString archiveName;
    const Component *component = componentOfNextArchive(&componentName, &archiveName);
    if (!component)
        return m_core->testChecksum();
    return PackageManagerCorePrivate::get(m_core)->testChecksumFor(
        QUrl::fromLocalFile(component->localTempPath()));
}

LumoUpdater::FileDownloader *DownloadArchivesJob::setupDownloader(
    const QString &suffix, const QString &query)
{
    const QPair<QString, QString> &archive = m_archivesToDownload.first();
    QString componentName;
    QString archiveName;
    Component *component = componentOfNextArchive(&componentName, &archiveName);
    if (!component) {
        const QString text = tr("Cannot find component for %1.").arg(componentName);
        emit outputTextChanged(text);
        finishWithErrorFor(text, archive.second);
        return nullptr;
    }
    if (!isSafePathComponent(archiveName)) {
        const QString text
            = tr("Invalid archive name \"%1\" for component %2.").arg(archiveName, componentName);
        emit outputTextChanged(text);
        finishWithErrorFor(text, archive.second);
        return nullptr;
    }

    QString urlText = archive.second + suffix;
    if (!query.isEmpty())
        urlText += QLatin1Char('?') + query;
    const QUrl url(urlText, QUrl::TolerantMode);
    const QString scheme = url.scheme();
    LumoUpdater::FileDownloader *downloader
        = LumoUpdater::FileDownloaderFactory::instance().create(scheme, this);
    if (!downloader) {
        const QString text = tr("Scheme %1 not supported (URL: %2).")
                                 .arg(scheme, url.toString(QUrl::RemovePassword));
        emit outputTextChanged(text);
        finishWithErrorFor(text, archive.second);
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
    } else {
        downloader->setMaximumSize(LumoUpdater::TransferWatch::payloadBound(
            component->value(QStringLiteral("CompressedSize")).toLongLong()));
    }

    if (LumoUpdater::FileDownloaderFactory::isSupportedScheme(scheme)) {
        // Downloaders write into an existing folder only.
        const QString folder = component->localTempPath() + QLatin1Char('/') + componentName;
        QDir().mkpath(folder);
        downloader->setDownloadedFileName(folder + QLatin1Char('/') + archiveName + suffix);
    }

    emit outputTextChanged(tr("Downloading archive \"%1\" for component %2.")
                               .arg(archiveName + suffix, component->displayName()));
    return downloader;
}

void DownloadArchivesJob::replaceDownloader(LumoUpdater::FileDownloader *downloader)
{
    if (m_downloader) {
        // Its queued signals may still be on their way; they are told apart by their sender.
        m_downloader->disconnect(this);
        m_downloader->deleteLater();
    }
    m_downloader = downloader;
}

void DownloadArchivesJob::registerFile()
{
    if (m_finished || m_canceled || sender() != m_downloader)
        return;

    if (m_testChecksum) {
        const QByteArray received = m_downloader->sha1Sum().toHex();
        if (m_currentHash != received) {
            const QMessageBox::StandardButton answer
                = MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                    QLatin1String("DownloadError"), tr("Download Error"),
                    tr("Hash verification while downloading failed. This is a temporary error, "
                       "please retry."),
                    QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Cancel);
            if (answer != QMessageBox::Retry || m_core->isCommandLineInstance()) {
                finishWithError(tr("Cannot verify Hash"));
                return;
            }
            // The pair stays first: its hash file and the archive are fetched again.
            fetchNextArchiveHash();
            return;
        }
    }

    ++m_archivesDownloaded;
    const QString fileName = m_downloader->downloadedFileName();
    m_totalSizeDownloaded += quint64(QFileInfo(fileName).size());
    if (m_progressChangedTimerId) {
        killTimer(m_progressChangedTimerId);
        m_progressChangedTimerId = 0;
        emit progressChanged(double(m_archivesDownloaded) / m_archivesToDownloadCount);
    }
    const QPair<QString, QString> archive = m_archivesToDownload.takeFirst();
    BinaryFormatEngineHandler::instance()->registerResource(archive.first, fileName);
    fetchNextArchiveHash();
}

void DownloadArchivesJob::emitDownloadProgress(double progress)
{
    m_lastFileProgress = progress;
    if (!m_progressChangedTimerId)
        m_progressChangedTimerId = startTimer(5, Qt::CoarseTimer);
}

void DownloadArchivesJob::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_progressChangedTimerId)
        return;
    killTimer(m_progressChangedTimerId);
    m_progressChangedTimerId = 0;
    emit progressChanged((m_archivesDownloaded + m_lastFileProgress) / m_archivesToDownloadCount);
}

void DownloadArchivesJob::onDownloadStatusChanged(const QString &downloaderStatus)
{
    // The status line is markup and is shown as such; a downloader's text names files and
    // carries servers' error texts, which must not become markup in it.
    const QString status = textToHtml(downloaderStatus);
    if (!m_downloader || m_canceled) {
        emit downloadStatusChanged(status);
        return;
    }

    const quint64 received
        = m_totalSizeDownloaded + quint64(qMax<qint64>(0, m_downloader->getBytesReceived()));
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
    if (!downloader)
        downloader = m_downloader;
    finishRun(1, downloader ? downloader->errorString() : tr("Canceled"));
}

void DownloadArchivesJob::downloadFailed(const QString &error)
{
    if (m_finished || m_canceled)
        return;
    auto *downloader = qobject_cast<LumoUpdater::FileDownloader *>(sender());
    if (downloader && downloader != m_downloader)
        return;

    const QString url = m_archivesToDownload.isEmpty()
        ? QString()
        : QUrl(m_archivesToDownload.first().second, QUrl::TolerantMode)
              .toString(QUrl::RemovePassword);
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    const QMessageBox::StandardButton answer = MessageBoxHandler::critical(
        MessageBoxHandler::currentBestSuitParent(), QLatin1String("archiveDownloadError"),
        tr("Download Error"), tr("Cannot download archive %1: %2").arg(url, error),
        QMessageBox::Retry | QMessageBox::Cancel);
    const bool commandLine = m_core->isCommandLineInstance();
    if (answer == QMessageBox::Retry && !commandLine) {
        QMetaObject::invokeMethod(this, "fetchNextArchiveHash", Qt::QueuedConnection);
        return;
    }
    // Only a person who chose to stop cancels the installation; a download that failed on its
    // own, in an unattended run or by an automatic answer, is a failure.
    if (!commandLine && answer == QMessageBox::Cancel && handler->lastAnswerGivenByUser()) {
        finishRun(1, m_downloader ? m_downloader->errorString() : error);
        return;
    }
    finishWithError(error);
}

void DownloadArchivesJob::finishWithError(const QString &error)
{
    auto *downloader = qobject_cast<LumoUpdater::FileDownloader *>(sender());
    if (!downloader)
        downloader = m_downloader;
    QString url;
    if (downloader)
        url = downloader->url().toString();
    else if (!m_archivesToDownload.isEmpty())
        url = m_archivesToDownload.first().second;
    finishWithErrorFor(error, url);
}

void DownloadArchivesJob::finishWithErrorFor(const QString &error, const QString &url)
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
    emitFinishedWithError(error, errorString);
}

} // namespace Nuvex
