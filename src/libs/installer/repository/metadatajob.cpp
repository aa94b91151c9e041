#include "metadatajob.h"

#include "downloadfiletask.h"
#include "joberror.h"
#include "taskexception.h"
#include "testrepository.h"
#include "unziparchivetask.h"

#include "installer/config/packagemanagerproxyfactory.h"
#include "installer/config/repositorycategory.h"
#include "installer/config/settings.h"
#include "installer/core/adminrightsguard.h"
#include "installer/core/packagemanagercore.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/ownedtemporaryfolder.h"
#include "installer/system/pathcomponent.h"
#include "installer/wizard/networkquestions.h"
#include "lumotools/repository/domreader.h"

#include <QAuthenticator>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUnhandledException>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>

namespace Nuvex {

namespace {

QAuthenticator authenticatorFor(const Repository &repository)
{
    QAuthenticator authenticator;
    authenticator.setUser(repository.username());
    authenticator.setPassword(repository.password());
    return authenticator;
}

int batchSizeFromEnvironment()
{
    const QByteArray value = qgetenv("TOLV_METADATA_SIZE");
    if (value.isEmpty())
        return 1000;
    bool ok = false;
    const int size = QString::fromLocal8Bit(value).toInt(&ok);
    return ok && size > 0 ? size : 1000;
}

// The job's folders in the temporary folder: fetched repositories (with the payloads later
// downloaded into them) and unpacked compressed repositories.
const QString RepositoryFolderPattern = QStringLiteral("remoterepo-XXXXXX");
const QString CompressedRepositoryFolderPattern = QStringLiteral("compressedRepo-XXXXXX");

// A new directory below the temporary path that stays until the job deletes it, marked as this
// process's so that a later run removes it when this one is killed.
QString makeTemporaryDirectory(const QString &pattern)
{
    return OwnedTemporaryFolder::create(pattern);
}

// Nothing read over plain HTTP is protected on its way; say so once per repository and process.
void warnAboutPlainHttp(const Repository &repository)
{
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

QUrl resolveUrl(const FileTaskResult &result, const QString &url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isRelative())
        return parsed;
    return QUrl(result.taskItem().source(), QUrl::TolerantMode).resolved(parsed);
}

QStringList MetadataJob::removeStaleTemporaryFolders()
{
    return OwnedTemporaryFolder::removeStale(
        { RepositoryFolderPattern, CompressedRepositoryFolderPattern });
}

MetadataJob::MetadataJob(QObject *parent)
    : Job(parent)
    , m_batchSize(batchSizeFromEnvironment())
{
    setCapabilities(Cancelable);
    connect(
        &m_indexTaskWatcher, &QFutureWatcherBase::finished, this, &MetadataJob::xmlTaskFinished);
    connect(&m_archiveTaskWatcher, &QFutureWatcherBase::finished, this,
        &MetadataJob::metadataTaskFinished);
    connect(&m_archiveTaskWatcher, &QFutureWatcherBase::progressValueChanged, this,
        &MetadataJob::progressChanged);
}

MetadataJob::~MetadataJob()
{
    resetCompressedFetch();
    reset();
    // A download task may only go once its future has ended.
    for (RunningTask &task : m_downloadTasks) {
        task.second.cancel();
        try {
            task.second.waitForFinished();
        } catch (...) {
            // its failure concerns nobody any more
        }
    }
    m_downloadTasks.clear();
}

void MetadataJob::setPackageManagerCore(PackageManagerCore *core)
{
    m_core = core;
}

void MetadataJob::addDownloadType(DownloadType type)
{
    m_downloadType = type;
}

QList<Metadata> MetadataJob::metadata() const
{
    QList<Metadata> result = m_defaultMetadata.values();
    if (!m_core)
        return result;
    const bool updater = m_core->isUpdater();
    const QSet<RepositoryCategory> categories = m_core->settings().repositoryCategories();
    for (const RepositoryCategory &category : categories) {
        if (!updater && !category.isEnabled())
            continue;
        // QMultiMap hands the newest insertion first; the order of registration is kept.
        QList<ArchiveMetadata> archives = m_categoryArchives.values(category.displayname());
        std::reverse(archives.begin(), archives.end());
        for (const ArchiveMetadata &archive : qAsConst(archives))
            result.append(archive.metadata);
    }
    return result;
}

Repository MetadataJob::repositoryForDirectory(const QString &directory) const
{
    if (m_defaultMetadata.contains(directory))
        return m_defaultMetadata.value(directory).repository;
    return m_categoryMetadata.value(directory).repository;
}

bool MetadataJob::ReadIndex::isContentOf(QIODevice *device) const
{
    if (content.isEmpty() || device->size() != content.size() || !device->seek(0))
        return false;
    // Read at its known size at once: read in growing pieces, megabytes of an index are copied
    // over and over.
    return device->read(content.size()) == content && device->atEnd();
}

MetadataJob::ReadIndex MetadataJob::readIndex(const QString &directory) const
{
    return m_readIndexes.value(directory);
}

QStringList MetadataJob::refusedIndexes() const
{
    return m_refusedIndexes;
}

QStringList MetadataJob::shaMismatchPackages() const
{
    return m_checksumMismatchPackages;
}

// -- the index phase

void MetadataJob::doStart()
{
    setError(0);
    setErrorString(QString());
    if (!m_restarting)
        m_fetchedDefaults.clear();
    m_restarting = false;
    if (!m_core) {
        emitFinishedWithError(1, tr("Missing package manager core engine."));
        return;
    }
    if (m_downloadType == CompressedRepositories) {
        resetCompressedFetch();
        bool handled = false;
        QSet<Repository> temporaries = m_core->settings().temporaryRepositories();
        const QSet<Repository> original = temporaries;
        for (const Repository &repository : original) {
            if (!repository.isCompressed() || !repository.isEnabled())
                continue;
            handled = true;
            startUnzipRepositoryTask(repository);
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
        if (!repository.isEnabled() || repository.isCompressed())
            continue;
        QString source = repository.url().toString() + QLatin1String("/Updates.xml?");
        if (!query.isEmpty())
            source += query + QLatin1Char('&');
        source += QString::number(QRandomGenerator::global()->generate());
        warnAboutPlainHttp(repository);
        FileTaskItem item(source);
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

void MetadataJob::doCancel()
{
    // A compressed repository may be probed in a nested event loop right now: with its task
    // gone, the probe's end finds nothing to go on with (nor to undo the cancel with).
    waitForAndDelete(m_repositoryUnzipTasks);
    m_compressedIndexItems.clear();
    reset();
    emitFinishedWithError(1, tr("Metadata download canceled."));
}

QSet<Repository> MetadataJob::getRepositories()
{
    QSet<Repository> repositories;
    const Settings &settings = m_core->settings();
    if (m_defaultMetadata.isEmpty())
        repositories = settings.repositories();

    const bool updater = m_core->isUpdater();
    const QSet<RepositoryCategory> categories = settings.repositoryCategories();
    for (const RepositoryCategory &category : categories) {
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

QFuture<FileTaskResult> MetadataJob::runDownloadTask(const QList<FileTaskItem> &items)
{
    releaseFinishedDownloadTasks();
    auto task = std::make_unique<DownloadFileTask>(items);
    task->setProxyFactory(m_core->proxyFactory());
    const QFuture<FileTaskResult> future = runTask<FileTaskResult>(task.get());
    m_downloadTasks.emplace_back(std::move(task), future);
    return future;
}

void MetadataJob::releaseFinishedDownloadTasks()
{
    m_downloadTasks.erase(std::remove_if(m_downloadTasks.begin(), m_downloadTasks.end(),
                              [](const RunningTask &task) { return task.second.isFinished(); }),
        m_downloadTasks.end());
}

void MetadataJob::startXMLTask(const QList<FileTaskItem> &items)
{
    connect(&m_indexTaskWatcher, &QFutureWatcherBase::progressValueChanged, this,
        &MetadataJob::progressChanged, Qt::UniqueConnection);
    m_indexRunEnded = false;
    m_indexTaskWatcher.setFuture(runDownloadTask(items));
}

void MetadataJob::finishWithError(int error, const QString &message)
{
    reset();
    emitFinishedWithError(error, message);
}

void MetadataJob::xmlTaskFinished()
{
    // A reset run has already ended; its late end changes nothing.
    if (m_indexRunEnded)
        return;

    Status status = IndexFailure;
    try {
        m_indexTaskWatcher.waitForFinished();
        status = parseUpdatesXml(m_indexTaskWatcher.future().results());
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
                if (settings.updateDefaultRepositories(updates) == Settings::ChangesApplied
                    || settings.updateUserRepositories(updates) == Settings::ChangesApplied) {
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

    if (error() != 0)
        return;

    switch (status) {
    case IndexSuccess:
        if (m_downloadType == IndexOnly || !fetchMetaDataPackages())
            emitFinished();
        break;
    case IndexRetry:
        // A cancel or failure before the restart comes ends the run (reset clears the flag).
        m_restarting = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_restarting)
                    doStart();
            },
            Qt::QueuedConnection);
        break;
    case IndexFailure:
        finishWithError(DownloadFailed, tr("Failure to fetch repositories."));
        break;
    }
}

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
    m_refusedIndexes.clear();
    bool received = false;
    for (const FileTaskResult &result : qAsConst(results)) {
        if (error() != 0)
            return IndexFailure;
        if (result.target().isEmpty())
            continue;
        received = true;

        const QString directory = makeTemporaryDirectory(RepositoryFolderPattern);
        if (directory.isEmpty()) {
            qCWarning(lcInstallerInstallLog) << "Cannot create unique temporary directory.";
            QFile::remove(result.target());
            return IndexFailure;
        }
        m_tempDirDeleter.add(directory);

        QFile file(result.target());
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
        const bool online = !repository.url().scheme().isEmpty();
        const bool testCheckSum
            = !root.hasChecksum || root.checksum.toLower() == QLatin1String("true");
        if (!testCheckSum) {
            qCDebug(lcInstallerInstallLog).noquote()
                << "The meta archives of repository" << repository.displayname()
                << "are not verified: its index switches checksums off.";
        }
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
            if (!updates.isEmpty()
                && setAdditionalRepositories(updates, result, metadata) == IndexRetry)
                return IndexRetry;
        }
    }

    // Indexes were asked for and not one arrived: the repositories could not be reached, which
    // must not look like a run without repositories.
    if (!received)
        return IndexFailure;

    m_batchCount = int(std::ceil(double(m_archiveQueue.size()) / double(m_batchSize)));
    m_batchNumber = 0;
    return IndexSuccess;
}

MetadataJob::RepositoryUpdates MetadataJob::searchAdditionalRepositories(
    const QList<LumoUpdater::IndexRoot::RepositoryAction> &actions, const FileTaskResult &result,
    const Metadata &metadata)
{
    RepositoryUpdates updates;
    for (const LumoUpdater::IndexRoot::RepositoryAction &child : actions) {
        const auto attribute = [&child](const char *name) {
            return child.attributes.value(QLatin1String(name)).toString();
        };
        const QString action = attribute("action");
        if (action == QLatin1String("add")) {
            Repository repository(resolveUrl(result, attribute("url")), true);
            repository.setUsername(attribute("username"));
            repository.setPassword(attribute("password"));
            repository.setDisplayName(attribute("displayname"));
            updates.insert(action, qMakePair(repository, Repository()));
            qDebug() << "Repository to add:" << repository.displayname();
        } else if (action == QLatin1String("remove")) {
            Repository repository(resolveUrl(result, attribute("url")), true);
            repository.setDisplayName(attribute("displayname"));
            updates.insert(action, qMakePair(repository, Repository()));
            qDebug() << "Repository to remove:" << repository.displayname();
        } else if (action == QLatin1String("replace")) {
            const Repository oldRepository(resolveUrl(result, attribute("oldUrl")), true);
            Repository newRepository(resolveUrl(result, attribute("newUrl")), true);
            newRepository.setUsername(attribute("username"));
            newRepository.setPassword(attribute("password"));
            newRepository.setDisplayName(attribute("displayname"));
            updates.insert(action, qMakePair(oldRepository, newRepository));
            qDebug() << "Replace repository" << oldRepository.displayname() << "with"
                     << newRepository.displayname();
        } else {
            qDebug() << "Invalid additional repositories action set in Updates.xml fetched from"
                     << metadata.repository.displayname() << "line:" << child.line;
        }
    }
    return updates;
}

MetadataJob::RepositoryUpdates MetadataJob::acceptedRepositoryUpdates(
    const RepositoryUpdates &updates, const Metadata &metadata) const
{
    // Only the vendor's own repositories (the configuration's or the maintenance settings')
    // may move or add repositories, and only on their own host: an index from a repository that
    // a user or a command line added must not take the vendor's place, nor point the
    // installation at local folders.
    const QSet<Repository> defaults = m_core->settings().defaultRepositories();
    const QUrl source = metadata.repository.url();
    const bool fromDefault = std::any_of(defaults.cbegin(), defaults.cend(),
        [&source](const Repository &repository) { return repository.url() == source; });
    if (!fromDefault) {
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Ignoring the repository update of %1: only a default repository "
                              "may change the repositories.")
                   .arg(metadata.repository.displayname());
        return {};
    }

    const auto sameHost = [&source](const Repository &repository) {
        return repository.url().host().compare(source.host(), Qt::CaseInsensitive) == 0;
    };
    RepositoryUpdates accepted;
    for (auto it = updates.cbegin(); it != updates.cend(); ++it) {
        const bool replace = it.key() == QLatin1String("replace");
        if (sameHost(it.value().first) && (!replace || sameHost(it.value().second))) {
            accepted.insert(it.key(), it.value());
            continue;
        }
        const Repository &other
            = replace && sameHost(it.value().first) ? it.value().second : it.value().first;
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Ignoring the repository update of %1 for %2: it names another "
                              "host.")
                   .arg(metadata.repository.displayname(),
                       other.url().toString(QUrl::RemoveUserInfo));
    }
    return accepted;
}

MetadataJob::Status MetadataJob::setAdditionalRepositories(
    const RepositoryUpdates &announced, const FileTaskResult &result, const Metadata &metadata)
{
    Q_UNUSED(result)
    const RepositoryUpdates updates = acceptedRepositoryUpdates(announced, metadata);
    if (updates.isEmpty())
        return IndexSuccess;
    Settings &settings = m_core->settings();

    // Matching actions may still leave every repository as it was (one replaced by itself,
    // removed and added again): announced on every fetch, they would restart the run forever.
    const QSet<Repository> defaults = settings.defaultRepositories();
    if (!m_fetchedDefaults.contains(defaults))
        m_fetchedDefaults.append(defaults);
    if (settings.updateDefaultRepositories(updates) == Settings::ChangesApplied
        && settings.defaultRepositories() != defaults) {
        // Repositories that replace each other would send the run round for ever: it stops at
        // the repositories it has fetched now.
        if (m_fetchedDefaults.contains(settings.defaultRepositories())) {
            qCWarning(lcInstallerInstallLog).noquote()
                << QStringLiteral("Ignoring the repository update of %1: it leads back to "
                                  "repositories already fetched.")
                       .arg(metadata.repository.displayname());
            settings.setDefaultRepositories(defaults);
            return IndexSuccess;
        }
        // Kept in this run's settings only: they are stored with the maintenance tool when a
        // run records a change, so a command that only reads (list, search, check-updates)
        // writes nothing.
        forgetDefaultMetadata();
        return IndexRetry;
    }
    // An update that changes nothing (announced again on every fetch) must not restart the run.
    return IndexSuccess;
}

void MetadataJob::forgetDefaultMetadata()
{
    // The next pass fetches these repositories again into new folders: what was planned for the
    // old folders would only be fetched for nobody.
    const QStringList directories = m_defaultMetadata.keys();
    for (const QString &directory : directories)
        m_readIndexes.remove(directory);
    m_archiveQueue.erase(std::remove_if(m_archiveQueue.begin(), m_archiveQueue.end(),
                             [&directories](const FileTaskItem &item) {
                                 return directories.contains(item.value(CallerDataRole).toString());
                             }),
        m_archiveQueue.end());
    m_defaultMetadata.clear();
}

void MetadataJob::writeMaintenanceConfiguration()
{
    if (!m_core->isMaintainer())
        return;
    AdminRightsGuard rights(m_core);
    if (!m_core->directoryWritable(m_core->value(QStringLiteral("TargetDir"))))
        rights.gain();
    m_core->writeMaintenanceConfigFiles();
}

// -- the archive phase

bool MetadataJob::planMetaArchives(
    const LumoUpdater::IndexRoot &root, const Metadata &metadata, bool online, bool testCheckSum)
{
    if (root.hasSha1 && root.hasMetadataName) {
        const QString name = root.metadataName;
        if (name.isEmpty() || !isSafePathComponent(name)) {
            qCWarning(lcInstallerInstallLog).noquote()
                << QStringLiteral("Refusing the metadata archive name \"%1\" of repository %2: "
                                  "it is not a plain file name.")
                       .arg(name, metadata.repository.displayname());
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
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Refusing the package \"%1\" version \"%2\" of repository %3: "
                              "its name or version is not a plain file name.")
                   .arg(name, version, metadata.repository.displayname());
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

void MetadataJob::progressChanged(int progress)
{
    setProcessedAmount(quint64(std::max(progress, 0)));
}

void MetadataJob::setProgressTotalAmount(int maximum)
{
    setTotalAmount(quint64(std::max(maximum, 0)));
}

// -- compressed repositories

void MetadataJob::startUnzipRepositoryTask(const Repository &repository)
{
    const QString directory = makeTemporaryDirectory(CompressedRepositoryFolderPattern);
    if (directory.isEmpty()) {
        qCWarning(lcInstallerInstallLog) << "Cannot create unique temporary directory.";
        return;
    }
    m_tempDirDeleter.add(directory);
    auto *task = new UnzipArchiveTask(repository.url().toLocalFile(), directory);
    auto *watcher = new QFutureWatcher<void>(this);
    m_repositoryUnzipTasks.insert(watcher, task);
    connect(
        watcher, &QFutureWatcherBase::finished, this, &MetadataJob::unzipRepositoryTaskFinished);
    connect(
        watcher, &QFutureWatcherBase::progressValueChanged, this, &MetadataJob::progressChanged);
    watcher->setFuture(runTask<void>(task));
}

void MetadataJob::unzipRepositoryTaskFinished()
{
    auto *watcher = static_cast<QFutureWatcher<void> *>(sender());
    UnzipArchiveTask *task = m_repositoryUnzipTasks.value(watcher);
    if (!task)
        return;
    const bool finishedBefore = error() != 0;
    try {
        watcher->waitForFinished();
    } catch (const UnzipArchiveException &e) {
        if (!finishedBefore)
            finishWithError(ExtractionFailed, e.message());
        return;
    } catch (const QUnhandledException &e) {
        if (!finishedBefore)
            finishWithError(DownloadFailed, QString::fromLocal8Bit(e.what()));
        return;
    } catch (...) {
        if (!finishedBefore)
            finishWithError(DownloadFailed, tr("Unknown exception during extracting."));
        return;
    }
    if (finishedBefore)
        return;

    Repository unpacked(QUrl::fromLocalFile(task->target()), false, true);
    TestRepository test(m_core);
    test.setRepository(unpacked);
    test.start();
    test.waitForFinished();
    // The nested event loop may have delivered a cancel or a failure of this run meanwhile.
    if (!m_repositoryUnzipTasks.contains(watcher))
        return;

    if (test.error() != 0) {
        m_repositoryTestCode = test.error();
        m_repositoryTestError = test.errorString();
        QSet<Repository> temporaries = m_core->settings().temporaryRepositories();
        const QSet<Repository> original = temporaries;
        for (const Repository &repository : original) {
            if (repository.url().toLocalFile() == task->archive())
                temporaries.remove(repository);
        }
        m_core->settings().setTemporaryRepositories(temporaries, false);
    } else {
        FileTaskItem item(unpacked.url().toString() + QLatin1String("/Updates.xml"));
        item.insert(CallerDataRole, QVariant::fromValue(unpacked));
        m_compressedIndexItems.append(item);
    }

    delete m_repositoryUnzipTasks.take(watcher);
    watcher->deleteLater();

    if (!m_repositoryUnzipTasks.isEmpty())
        return;
    if (!m_compressedIndexItems.isEmpty()) {
        startXMLTask(m_compressedIndexItems);
    } else {
        reset();
        emitFinishedWithError(DownloadFailed, m_repositoryTestError);
    }
}

void MetadataJob::waitForAndDelete(UnzipTasks &tasks)
{
    for (auto it = tasks.begin(); it != tasks.end(); ++it) {
        QFutureWatcher<void> *watcher = it.key();
        watcher->disconnect();
        watcher->cancel();
        // The worker still reads its task until the future has ended.
        try {
            watcher->waitForFinished();
        } catch (...) {
            // a failure of an unpack nobody waits for any more
        }
        watcher->deleteLater();
        delete it.value();
    }
    tasks.clear();
}

void MetadataJob::resetCompressedFetch()
{
    setError(0);
    setErrorString(QString());
    m_compressedIndexItems.clear();
    m_repositoryTestError.clear();
    m_repositoryTestCode = 0;
    waitForAndDelete(m_unzipTasks);
    waitForAndDelete(m_repositoryUnzipTasks);
}

void MetadataJob::reset()
{
    m_archiveQueue.clear();
    m_wholeArchivePackages.clear();
    m_defaultMetadata.clear();
    m_categoryMetadata.clear();
    m_categoryArchives.clear();
    m_readIndexes.clear();
    setError(0);
    setErrorString(QString());
    setCapabilities(Cancelable);

    m_indexRunEnded = true;
    m_archiveRunEnded = true;
    m_restarting = false;
    for (QFutureWatcher<FileTaskResult> *watcher : { &m_indexTaskWatcher, &m_archiveTaskWatcher }) {
        watcher->cancel();
        try {
            watcher->waitForFinished();
        } catch (...) {
            // the run they served has ended
        }
    }
    // Unpacks of the run write into the directories that go now.
    waitForAndDelete(m_unzipTasks);
    m_tempDirDeleter.releaseAndDeleteAll();
    m_archiveResults.clear();
    m_batchNumber = 0;
}

} // namespace Nuvex
