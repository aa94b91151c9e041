// The index phase of the metadata job: which repositories are fetched, the download of their
// indexes, the answers to credentials a server or proxy asks for, and the one reading of each
// index.
#include "metadatajob.h"
#include "metadatajob_p.h"

#include "joberror.h"
#include "taskexception.h"

#include "installer/config/packagemanagerproxyfactory.h"
#include "installer/config/repositorycategory.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/system/errors.h"
#include "installer/system/globals.h"
#include "installer/questions/networkquestions.h"
#include "lumotools/repository/domreader.h"

#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QUnhandledException>

#include <algorithm>
#include <cmath>

namespace Nuvex {

namespace {

// Nothing read over plain HTTP is protected on its way; say so once per repository and process.
void warnAboutPlainHttp(const Repository &repository)
{
    // The key is the full URL, so two repositories on one host are each warned about.
    static QSet<QUrl> warned; // main thread only
    if (repository.url().scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0
        || warned.contains(repository.url())) {
        return;
    }
    warned.insert(repository.url());
    qCWarning(lcInstallerInstallLog).noquote()
        << QStringLiteral("The repository %1 is read over plain HTTP: its contents are not "
                          "protected in transit.")
               .arg(repository.url().toString(QUrl::RemoveUserInfo));
}

} // namespace

// Starts one of two runs. Compressed repositories are unpacked first and their indexes fetched by
// unzipRepositoryTaskFinished; otherwise the indexes of the enabled repositories are fetched
// straight away. Both meet in startXMLTask. Having nothing to fetch is a success, not an error.
void MetadataJob::doStart()
{
    setError(0);
    setErrorString(QString());
    // A restart queued by xmlTaskFinished continues the same fetch and keeps this record; a fresh
    // start empties it.
    if (!m_restarting)
        m_fetchedDefaults.clear();
    m_restarting = false;
    if (!m_core) {
        emitFinishedWithError(1, tr("Missing package manager core engine."));
        return;
    }
    if (m_downloadType == CompressedRepositories) {
        resetCompressedFetch();
        // Tells "there was no compressed repository", which succeeds, from "there were some but no
        // unpacking could be started", which fails.
        bool handled = false;
        QSet<Repository> temporaries = m_core->settings().temporaryRepositories();
        const QSet<Repository> original = temporaries;
        for (const Repository &repository : original) {
            if (!repository.isCompressed() || !repository.isEnabled())
                continue;
            handled = true;
            startUnzipRepositoryTask(repository);
            // The repository is put back disabled, so the next start passes over it instead of
            // unpacking it again. The loop runs over a copy because the set changes on the way.
            Repository disabled = repository;
            disabled.setEnabled(false);
            temporaries.remove(repository);
            temporaries.insert(disabled);
            m_core->settings().setTemporaryRepositories(temporaries, true);
        }
        if (!m_repositoryUnzipTasks.isEmpty()) {
            setTotalAmount(0);
            emit infoMessage(
                this, tr("Unpacking compressed repositories. This may take a while..."));
        } else if (handled) {
            // Not one repository could be unpacked: nothing of them can be read.
            emitFinishedWithError(DownloadFailed, tr("Failure to fetch repositories."));
        } else {
            emitFinished();
        }
        return;
    }

    emit infoMessage(this, tr("Preparing meta information download..."));
    const bool fetchIndexes
        = (m_core->isInstaller() && !m_core->isOfflineOnly()) || m_core->isMaintainer();
    if (!fetchIndexes) {
        emitFinished();
        return;
    }

    const QString query = m_core->value(QStringLiteral("UrlQueryString"));
    QList<FileTaskItem> items;
    const QSet<Repository> repositories = getRepositories();
    for (const Repository &repository : repositories) {
        // Compressed repositories have no index to fetch at their own address; theirs is read from
        // the folder they were unpacked into.
        if (!repository.isEnabled() || repository.isCompressed())
            continue;
        QString source = repository.url().toString() + QLatin1String("/Updates.xml?");
        if (!query.isEmpty())
            source += query + QLatin1Char('&');
        // The random number makes the address differ from run to run, so a cache on the way does
        // not answer with an older index. With the query "a=1" and the number 42 the address ends
        // in "/Updates.xml?a=1&42".
        source += QString::number(QRandomGenerator::global()->generate());
        warnAboutPlainHttp(repository);
        FileTaskItem item(source);
        // The whole repository travels with the item: parseUpdatesXml sorts and labels the results
        // by it, and xmlTaskFinished takes the old credentials from it. In the items of the
        // archive phase the same role holds a directory instead.
        item.insert(CallerDataRole, QVariant::fromValue(repository));
        item.insert(AuthenticatorRole, QVariant::fromValue(authenticatorFor(repository)));
        items.append(item);
    }
    if (items.isEmpty()) {
        emitFinished();
        return;
    }
    startXMLTask(items);
}

// Gathers the repositories whose index is still to be had. Those of the settings count only while
// no index without a category has been registered; those of a category are left out one by one
// once their URL is among the fetched archives.
QSet<Repository> MetadataJob::getRepositories()
{
    QSet<Repository> repositories;
    const Settings &settings = m_core->settings();
    if (m_defaultMetadata.isEmpty())
        repositories = settings.repositories();

    const bool updater = m_core->isUpdater();
    const QSet<RepositoryCategory> categories = settings.repositoryCategories();
    for (const RepositoryCategory &category : categories) {
        // An updater looks into disabled categories too; the other modes take just the enabled
        // ones.
        if (!updater && !category.isEnabled())
            continue;
        const QSet<Repository> members = category.repositories();
        for (const Repository &repository : members) {
            const bool fetched = std::any_of(m_categoryArchives.cbegin(), m_categoryArchives.cend(),
                [&repository](const ArchiveMetadata &archive) {
                    return archive.metadata.repository.url() == repository.url();
                });
            if (!fetched)
                repositories.insert(repository);
        }
    }
    return repositories;
}

// Downloads the given indexes for both kinds of run; xmlTaskFinished handles the outcome. The
// items are copied, since each needs a target path of its own.
void MetadataJob::startXMLTask(const QList<FileTaskItem> &items)
{
    // The indexes arrive in a folder of the job's own: whatever of them a cancel, a failure or a
    // kill leaves unread goes with it, also one whose transfer ended just as the run was canceled
    // and whose result nobody takes any more.
    const QString folder = makeTemporaryDirectory(RepositoryFolderPattern);
    if (folder.isEmpty()) {
        finishWithError(DownloadFailed, tr("Cannot create unique temporary directory."));
        return;
    }
    m_tempDirDeleter.add(folder);
    m_indexFolder = folder;
    QList<FileTaskItem> targeted;
    targeted.reserve(items.size());
    for (const FileTaskItem &item : items) {
        FileTaskItem withTarget = item;
        // The number is the item's position, so the files "Updates-0.xml", "Updates-1.xml" and so
        // on cannot overwrite each other in the shared folder.
        withTarget.insert(
            TargetFileRole, QStringLiteral("%1/Updates-%2.xml").arg(folder).arg(targeted.size()));
        targeted.append(withTarget);
    }
    // The same watcher serves every restart; without the unique connection each further run would
    // report its progress once more.
    connect(&m_indexTaskWatcher, &QFutureWatcherBase::progressValueChanged, this,
        &MetadataJob::progressChanged, Qt::UniqueConnection);
    // Cleared before the future is set, or the end of this run would be ignored as that of a reset
    // one.
    m_indexRunEnded = false;
    m_indexTaskWatcher.setFuture(runDownloadTask(targeted));
}

// Decides how the run goes on after the index downloads: on to the archives, to a restart with new
// credentials or repositories, or to an error. Each failure path returns right after
// finishWithError, so that the run is not finished a second time below.
void MetadataJob::xmlTaskFinished()
{
    // A reset run has already ended; its late end changes nothing.
    if (m_indexRunEnded)
        return;

    // Stays a failure when an authentication error is of neither type handled below.
    Status status = IndexFailure;
    try {
        status = readArrivedIndexes();
    } catch (const AuthenticationRequiredException &e) {
        if (e.type() == AuthenticationRequiredException::Proxy) {
            qCWarning(lcInstallerInstallLog).noquote() << e.message();
            const NetworkQuestions::Credentials entered
                = NetworkQuestions::instance()->proxyCredentials(e.proxy());
            if (!entered.given) {
                finishWithError(DownloadFailed, tr("Missing proxy credentials."));
                return;
            }
            qCDebug(lcInstallerInstallLog) << "Retrying with new credentials ...";
            PackageManagerProxyFactory *factory = m_core->proxyFactory();
            // The credentials are stored for the proxy that asked, and the restart then fetches
            // all indexes anew.
            factory->setProxyCredentials(e.proxy(), entered.user, entered.password);
            m_core->setProxyFactory(factory);
            status = IndexRetry;
        } else if (e.type() == AuthenticationRequiredException::Server) {
            qCWarning(lcInstallerInstallLog).noquote() << e.message();
            const Repository original = e.taskItem().value(CallerDataRole).value<Repository>();
            const NetworkQuestions::Credentials entered
                = NetworkQuestions::instance()->serverCredentials(
                    e.message(), original.username(), original.password());
            if (!entered.given) {
                finishWithError(DownloadFailed, tr("Authentication failed."));
                return;
            }
            Repository replacement = original;
            replacement.setUsername(entered.user);
            replacement.setPassword(entered.password);
            Settings &settings = m_core->settings();
            // Where the repository came from decides where its new credentials go: a temporary one
            // is swapped in its set, any other is replaced in the categories, defaults or user
            // repositories.
            QSet<Repository> temporaries = settings.temporaryRepositories();
            if (temporaries.contains(original)) {
                temporaries.remove(original);
                temporaries.insert(replacement);
                settings.setTemporaryRepositories(temporaries, true);
            } else {
                RepositoryUpdates updates;
                updates.insert(QStringLiteral("replace"), qMakePair(original, replacement));
                if (settings.updateRepositoryCategories(updates) == Settings::ChangesApplied)
                    qCDebug(lcDeveloperBuild) << "Repository categories updated.";
                // The user repositories are tried only when the defaults did not change. A change
                // in either is written to the maintenance configuration; one in the categories
                // alone is not.
                if (settings.updateDefaultRepositories(updates) == Settings::ChangesApplied
                    || settings.updateUserRepositories(updates) == Settings::ChangesApplied) {
                    // The handlers further down do not catch what is thrown inside this one, so a
                    // failed write has to be caught here.
                    try {
                        writeMaintenanceConfiguration();
                    } catch (const Error &error) {
                        finishWithError(DownloadFailed, error.message());
                        return;
                    }
                }
            }
            status = IndexRetry;
        }
    } catch (const TaskException &e) {
        finishWithError(DownloadFailed, e.message());
        return;
    } catch (const QUnhandledException &e) {
        finishWithError(DownloadFailed, QString::fromLocal8Bit(e.what()));
        return;
    } catch (const Error &error) {
        // Gaining rights to write the maintenance configuration failed: say why.
        finishWithError(DownloadFailed, error.message());
        return;
    } catch (...) {
        finishWithError(DownloadFailed, tr("Unknown exception during download."));
        return;
    }

    // The run may have ended with an error while the indexes were read or a question was open; it
    // must not be finished or restarted on top of that.
    if (error() != 0)
        return;

    switch (status) {
    case IndexSuccess:
        // The download type is tested first, so an index-only run starts no archive download. With
        // an empty archive queue nothing is started either, and the job is done.
        if (m_downloadType == IndexOnly || !fetchMetaDataPackages())
            emitFinished();
        break;
    case IndexRetry:
        // A cancel or failure before the restart comes ends the run (reset clears the flag).
        m_restarting = true;
        // Queued, so that doStart sets its new future only after this slot of the same watcher has
        // returned. With the job as context, the call is dropped if the job is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_restarting)
                    doStart();
            },
            Qt::QueuedConnection);
        break;
    case IndexFailure:
        // Where no index arrived, why each could not be had is the reason.
        finishWithError(DownloadFailed,
            (QStringList { tr("Failure to fetch repositories.") } + m_indexFailures)
                .join(QLatin1Char(' ')));
        break;
    }
}

MetadataJob::Status MetadataJob::readArrivedIndexes()
{
    // Each index read moves out of the folder it arrived in; what is left there (an index the
    // run stopped short of, or all of them when the transfers failed) goes with the folder.
    const auto releaseFolder = qScopeGuard([this] {
        // Runs on every way out, also when waiting or taking the results throws the failure of the
        // download on to xmlTaskFinished.
        m_tempDirDeleter.releaseAndDelete(m_indexFolder);
        m_indexFolder.clear();
    });
    m_indexTaskWatcher.waitForFinished();
    return parseUpdatesXml(m_indexTaskWatcher.future().results());
}

// Turns the arrived indexes into registered metadata and a queue of archives. An index that cannot
// be parsed is noted and passed over, while a failed file operation or a refused name ends the
// whole reading. IndexRetry means that an index changed the set of repositories and the run has to
// start over.
MetadataJob::Status MetadataJob::parseUpdatesXml(const QList<FileTaskResult> &unordered)
{
    // Indexes arrive in the order their transfers end; they are read, and their refusals told,
    // in the order of their repositories.
    QList<FileTaskResult> results = unordered;
    std::stable_sort(
        results.begin(), results.end(), [](const FileTaskResult &a, const FileTaskResult &b) {
            return a.taskItem().value(CallerDataRole).value<Repository>().url().toString()
                < b.taskItem().value(CallerDataRole).value<Repository>().url().toString();
        });
    // Reasons of an earlier attempt would otherwise show up again in the error text of this one.
    m_refusedIndexes.clear();
    m_indexFailures.clear();
    bool received = false;
    for (const FileTaskResult &result : qAsConst(results)) {
        if (error() != 0)
            return IndexFailure;
        // An empty target means that nothing usable arrived; the reason, where the task gave one,
        // goes into the final error text.
        if (result.target().isEmpty()) {
            const QString reason = result.taskItem().value(FailureRole).toString();
            if (!reason.isEmpty())
                m_indexFailures.append(reason);
            continue;
        }
        // Counts arrival, not validity: an index that is refused further down still shows that its
        // repository was reached.
        received = true;

        // Each index gets a folder of its own, which also receives its meta archives and serves as
        // the key under which its metadata is registered.
        const QString directory = makeTemporaryDirectory(RepositoryFolderPattern);
        if (directory.isEmpty()) {
            qCWarning(lcInstallerInstallLog) << "Cannot create unique temporary directory.";
            QFile::remove(result.target());
            return IndexFailure;
        }
        m_tempDirDeleter.add(directory);

        QFile file(result.target());
        // After a successful rename the file object carries the new name, so the open below reads
        // the moved file.
        if (!file.rename(directory + QLatin1String("/Updates.xml"))) {
            qCWarning(lcInstallerInstallLog).noquote()
                << "Cannot rename target to Updates.xml:" << file.errorString();
            QFile::remove(result.target());
            return IndexFailure;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcInstallerInstallLog).noquote()
                << "Cannot open Updates.xml for reading:" << file.errorString();
            return IndexFailure;
        }

        const FileTaskItem item = result.taskItem();
        const Repository repository = item.value(CallerDataRole).value<Repository>();
        // One pass of the stream reader gives the entries the core reads and what the job reads
        // of the root; no document tree of thousands of packages is built.
        QByteArray content;
        LumoUpdater::UpdatesInfo packages;
        LumoUpdater::IndexRoot root;
        LumoUpdater::DomParseError parseError;
        // Parsing is tried only once the bytes could be read; either failure leaves its message in
        // parseError.
        if (!LumoUpdater::readDocumentBytes(&file, &content, &parseError)
            || !packages.setContent(file.fileName(), content, &root, &parseError)) {
            const QString reason
                = QStringLiteral("Cannot fetch a valid version of Updates.xml from repository "
                                 "%1: %2")
                      .arg(repository.displayname(), parseError.message);
            qCWarning(lcInstallerInstallLog).noquote() << reason;
            m_refusedIndexes.append(reason);
            continue;
        }
        file.close();

        Metadata metadata;
        metadata.directory = directory;
        metadata.repository = repository;
        // Only a URL without a scheme counts as not online, so a file URL is online too. Otherwise
        // parsePackageUpdate leaves the version out: "a/meta.7z" instead of "a/1.0meta.7z".
        const bool online = !repository.url().scheme().isEmpty();
        // Checksums are tested unless the index says otherwise: a missing setting or "TRUE" keeps
        // them on, while any other text, such as "false" or "1", switches them off.
        const bool testCheckSum
            = !root.hasChecksum || root.checksum.toLower() == QLatin1String("true");
        if (!testCheckSum) {
            qCDebug(lcInstallerInstallLog).noquote()
                << "The meta archives of repository" << repository.displayname()
                << "are not verified: its index switches checksums off.";
        }
        // Comes before the registration, so that an index with a refused name is never registered.
        if (!planMetaArchives(root, metadata, online, testCheckSum))
            return IndexFailure;
        registerMetadata(metadata);
        // The core and its update finder take the entries from here: an index of thousands of
        // packages is read once per fetch, not once per reader.
        ReadIndex &index = m_readIndexes[directory];
        index.packages = packages;
        index.hasChecksumSetting = root.hasChecksum;
        index.checksumTest = testCheckSum;
        index.content = content;

        if (root.hasRepositoryUpdate) {
            const RepositoryUpdates updates
                = searchAdditionalRepositories(root.repositoryActions, result, metadata);
            // The remaining indexes are left unread here, as the restart fetches again with the
            // changed repositories.
            if (!updates.isEmpty()
                && setAdditionalRepositories(updates, result, metadata) == IndexRetry)
                return IndexRetry;
        }
    }

    // Indexes were asked for and not one arrived: the repositories could not be reached, which
    // must not look like a run without repositories.
    if (!received)
        return IndexFailure;

    // Rounded up so that a last, partly filled batch counts: 45 archives in batches of 20 make 3.
    // fetchMetaDataPackages raises the number from 0 and shows the two as "1/3".
    m_batchCount = int(std::ceil(double(m_archiveQueue.size()) / double(m_batchSize)));
    m_batchNumber = 0;
    return IndexSuccess;
}

// Files the metadata of one index under its folder, either as default metadata or, when its
// repository names a category, as category metadata. In the second case the archive is also
// entered for every other category that lists the same URL, so one download serves them all and
// getRepositories does not ask for it again.
void MetadataJob::registerMetadata(const Metadata &metadata)
{
    const QString category = metadata.repository.categoryname();
    if (category.isEmpty()) {
        m_defaultMetadata.insert(metadata.directory, metadata);
        return;
    }
    ArchiveMetadata archive;
    archive.metadata = metadata;
    m_categoryArchives.insert(category, archive);
    const QSet<RepositoryCategory> categories = m_core->settings().repositoryCategories();
    for (const RepositoryCategory &other : categories) {
        // The repository's own category has its entry from above.
        if (other.displayname() == category)
            continue;
        const QSet<Repository> members = other.repositories();
        const bool member = std::any_of(
            members.cbegin(), members.cend(), [&metadata](const Repository &repository) {
                return repository.url() == metadata.repository.url();
            });
        if (member)
            m_categoryArchives.insert(other.displayname(), archive);
    }
    m_categoryMetadata.insert(metadata.directory, metadata);
}

} // namespace Nuvex
