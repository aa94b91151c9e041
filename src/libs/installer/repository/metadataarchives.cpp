// The archive phase of the metadata job: what each package's meta data needs (its folder, or a
// meta archive to fetch), the batches of downloads, and the unpacking of what arrived.
#include "metadatajob.h"
#include "metadatajob_p.h"

#include "joberror.h"
#include "taskexception.h"
#include "unziparchivetask.h"

#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/pathcomponent.h"

#include <QDir>
#include <QFile>
#include <QUnhandledException>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace Nuvex {

bool MetadataJob::planMetaArchives(
    const LumoUpdater::IndexRoot &root, const Metadata &metadata, bool online, bool testCheckSum)
{
    if (root.hasSha1 && root.hasMetadataName) {
        const QString name = root.metadataName;
        if (name.isEmpty() || !isSafePathComponent(name)) {
            m_indexFailures.append(
                QStringLiteral("Refusing the metadata archive name \"%1\" of repository %2: it "
                               "is not a plain file name.")
                    .arg(name, metadata.repository.displayname()));
            qCWarning(lcInstallerInstallLog).noquote() << m_indexFailures.constLast();
            return false;
        }
        addFileTaskItem(QStringLiteral("%1/%2").arg(metadata.repository.url().toString(), name),
            metadata.directory + QLatin1Char('/') + name, metadata, root.sha1, QString());
        // The archive holds the meta data of every package of the index: when it fails its
        // checksum, each of them does.
        QStringList packages;
        for (const LumoUpdater::IndexRoot::Package &package : root.packages)
            packages.append(package.firstName);
        m_wholeArchivePackages.insert(metadata.directory, packages);
        return true;
    }

    for (const LumoUpdater::IndexRoot::Package &package : root.packages) {
        if (!parsePackageUpdate(package, metadata, online, testCheckSum))
            return false;
    }
    return true;
}

QString MetadataJob::packageDirectory(const QString &metadataDirectory, const QString &name)
{
    if (metadataDirectory.isEmpty() || name.isEmpty() || !isSafePathComponent(name))
        return QString();
    const QString path = metadataDirectory + QLatin1Char('/') + name;
    const QByteArray encoded = QFile::encodeName(path);
    // Made by this process itself, never through the privileged server's file engine: this
    // process writes the downloads into it. A folder that exists already is kept, and only a
    // folder: never one behind a link. A metadata directory that is missing is made first.
    struct stat status;
    if (::mkdir(encoded.constData(), 0777) != 0 && errno == ENOENT) {
        const QStringList parts = QDir(metadataDirectory).absolutePath().split(QLatin1Char('/'));
        QString prefix;
        for (const QString &part : parts) {
            if (part.isEmpty())
                continue;
            prefix += QLatin1Char('/') + part;
            ::mkdir(QFile::encodeName(prefix).constData(), 0777);
        }
        ::mkdir(encoded.constData(), 0777);
    }
    if (::lstat(encoded.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return QString();
    return path;
}

bool MetadataJob::parsePackageUpdate(const LumoUpdater::IndexRoot::Package &package,
    const Metadata &metadata, bool online, bool testCheckSum)
{
    const QString &name = package.name;
    const QString version = online ? package.version : QString();
    const QString checksum = testCheckSum ? package.sha1 : QString();
    const bool hasMetaArchive = package.hasSha1;
    const bool hasMetaFiles = package.hasMetaFiles;

    // Both become parts of local paths: a name that could leave the metadata directory fails
    // the whole index.
    if (name.isEmpty() || !isSafePathComponent(name) || !isSafePathComponent(version)) {
        m_indexFailures.append(
            QStringLiteral("Refusing the package \"%1\" version \"%2\" of repository %3: its "
                           "name or version is not a plain file name.")
                .arg(name, version, metadata.repository.displayname()));
        qCWarning(lcInstallerInstallLog).noquote() << m_indexFailures.constLast();
        return false;
    }

    // The offline generator packs every package's meta archive, also where this repository's
    // index switches checksums off (then unverified, as every other file of it).
    if (hasMetaFiles || (m_core->isOfflineGenerator() && hasMetaArchive)) {
        addFileTaskItem(QStringLiteral("%1/%2/%3meta.7z")
                            .arg(metadata.repository.url().toString(), name, version),
            metadata.directory + QStringLiteral("/%1-%2-meta.7z").arg(name, version), metadata,
            checksum, name);
    }
    // Its folder is made when something asks for it (packageDirectory).
    return true;
}

void MetadataJob::addFileTaskItem(const QString &source, const QString &target,
    const Metadata &metadata, const QString &checksum, const QString &name)
{
    FileTaskItem item(source, target);
    item.insert(CallerDataRole, metadata.directory);
    item.insert(ChecksumRole, checksum.toLatin1());
    item.insert(AuthenticatorRole, QVariant::fromValue(authenticatorFor(metadata.repository)));
    item.insert(NameRole, name);
    m_archiveQueue.append(item);
}

bool MetadataJob::fetchMetaDataPackages()
{
    const int count = std::min(m_archiveQueue.size(), m_batchSize);
    if (count <= 0)
        return false;
    const QList<FileTaskItem> batch = m_archiveQueue.mid(0, count);
    m_archiveQueue.erase(m_archiveQueue.begin(), m_archiveQueue.begin() + count);

    ++m_batchNumber;
    setProcessedAmount(0);
    m_archiveRunEnded = false;
    m_archiveTaskWatcher.setFuture(runDownloadTask(batch));
    setTotalAmount(100);

    if (m_batchCount <= 1) {
        emit infoMessage(this, tr("Retrieving meta information from remote repository... "));
    } else {
        emit infoMessage(this,
            tr("Retrieving meta information from remote repository... %1/%2 ")
                .arg(m_batchNumber)
                .arg(m_batchCount));
    }
    return true;
}

void MetadataJob::metadataTaskFinished()
{
    // A task that fails leaves its future canceled too: only a run that the job ended itself
    // (reset) has nothing left to answer.
    if (m_archiveRunEnded)
        return;
    try {
        m_archiveTaskWatcher.waitForFinished();
        m_archiveResults.append(m_archiveTaskWatcher.future().results());
        if (fetchMetaDataPackages())
            return;
        if (m_archiveResults.isEmpty()) {
            emitFinished();
            return;
        }

        emit infoMessage(this, tr("Extracting meta information..."));
        const bool allowUnstable = m_core->settings().allowUnstableComponents();
        for (const FileTaskResult &result : qAsConst(m_archiveResults)) {
            const FileTaskItem item = result.taskItem();
            if (result.value(ChecksumMismatchRole).toBool()) {
                // A repository URL from a configuration may carry a password; texts never do.
                const QString message
                    = tr("Checksum mismatch detected for \"%1\".")
                          .arg(QUrl(item.value(SourceUrlRole).toString(), QUrl::TolerantMode)
                                   .toString(QUrl::RemovePassword));
                // What failed its checksum is nobody's to unpack: its script never runs.
                QFile::remove(result.target());
                if (!allowUnstable) {
                    finishWithError(DownloadFailed, message);
                    return;
                }
                const QString name = item.value(NameRole).toString();
                const QStringList names = name.isEmpty()
                    ? m_wholeArchivePackages.value(item.value(CallerDataRole).toString())
                    : QStringList { name };
                for (const QString &package : names) {
                    if (!m_checksumMismatchPackages.contains(package))
                        m_checksumMismatchPackages.append(package);
                }
                qCWarning(lcInstallerInstallLog).noquote() << message;
                continue;
            }
            // The offline generator packs the meta archives as they came; nobody else reads
            // them once they are unpacked.
            auto *task
                = new UnzipArchiveTask(result.target(), item.value(CallerDataRole).toString(),
                    m_core->isOfflineGenerator() ? UnzipArchiveTask::KeepArchive
                                                 : UnzipArchiveTask::RemoveArchive);
            auto *watcher = new QFutureWatcher<void>(this);
            m_unzipTasks.insert(watcher, task);
            connect(watcher, &QFutureWatcherBase::finished, this, &MetadataJob::unzipTaskFinished);
            watcher->setFuture(runTask<void>(task));
        }
        if (m_unzipTasks.isEmpty()) {
            setProcessedAmount(100);
            emitFinished();
        }
    } catch (const TaskException &e) {
        finishWithError(DownloadFailed, e.message());
    } catch (const QUnhandledException &e) {
        finishWithError(DownloadFailed, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        finishWithError(DownloadFailed, tr("Unknown exception during download."));
    }
}

void MetadataJob::unzipTaskFinished()
{
    auto *watcher = static_cast<QFutureWatcher<void> *>(sender());
    // A run that has already ended with an error keeps its result; the task goes with the
    // next reset of the unpacking.
    if (!m_unzipTasks.contains(watcher) || error() != 0)
        return;
    // A failed unpack leaves the metadata of the run incomplete: it goes with the run, or the next
    // start would take what is left of it for fetched metadata and succeed.
    try {
        watcher->waitForFinished();
    } catch (const UnzipArchiveException &e) {
        finishWithError(ExtractionFailed, e.message());
        return;
    } catch (const QUnhandledException &e) {
        finishWithError(DownloadFailed, QString::fromLocal8Bit(e.what()));
        return;
    } catch (...) {
        finishWithError(DownloadFailed, tr("Unknown exception during extracting."));
        return;
    }

    delete m_unzipTasks.take(watcher);
    watcher->deleteLater();
    if (m_unzipTasks.isEmpty()) {
        setProcessedAmount(100);
        emitFinished();
    }
}

} // namespace Nuvex
