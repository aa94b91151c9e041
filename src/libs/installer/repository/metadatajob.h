#pragma once

#include "filetaskitem.h"

#include "installer/config/repository.h"
#include "installer/system/tempdirdeleter.h"
#include "lumotools/repository/updatesinfo.h"
#include "lumotools/system/job.h"

#include <QByteArray>
#include <QFuture>
#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMultiHash>
#include <QMultiMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Nuvex {

class DownloadFileTask;
class PackageManagerCore;
class UnzipArchiveTask;

// What one run of the metadata job fetches.
enum DownloadType { AllMetadata = 0, CompressedRepositories = 1, IndexOnly = 2 };

// One fetched repository: the local folder holding its Updates.xml and unpacked meta files.
struct Metadata
{
    QString directory;
    Repository repository;
};

// The metadata of a repository that belongs to a repository category.
struct ArchiveMetadata
{
    QString archiveName;
    Metadata metadata;
};

// A relative URL from an index names a place next to the index that was fetched (after
// redirects); an absolute one is taken as it stands.
QUrl resolveUrl(const FileTaskResult &result, const QString &url);

// Brings the index and the meta archives of every selected repository to the local disk before
// the core builds its component tree. One job lives as long as the core.
class MetadataJob : public Job
{
    Q_OBJECT
    Q_DISABLE_COPY(MetadataJob)

public:
    enum Status { IndexRetry = 0, IndexFailure = 1, IndexSuccess = 2 };

    explicit MetadataJob(QObject *parent = nullptr);
    ~MetadataJob() override;

    // Removes the folders that the jobs of runs that were killed left in the temporary folder
    // (fetched repositories and the payloads downloaded into them).
    static QStringList removeStaleTemporaryFolders();

    void setPackageManagerCore(PackageManagerCore *core);
    // The type of the next start; it replaces the previous one.
    void addDownloadType(DownloadType type);

    QList<Metadata> metadata() const;
    // The folder of a package below the metadata directory it came with. Every package has
    // one, empty unless its meta files were unpacked there, but the job makes none ahead: it is
    // made here when it is not there yet, so it exists whenever anything looks (thousands of
    // folders that nobody asks for would cost their removal at the end of every run). Empty
    // when it cannot be made, or when the name is not one plain path component.
    static QString packageDirectory(const QString &metadataDirectory, const QString &name);
    // The repository whose metadata was unpacked into the directory; an invalid one if none.
    Repository repositoryForDirectory(const QString &directory) const;
    // What the job read from the index in a metadata directory, so that nobody reads it again.
    struct ReadIndex
    {
        LumoUpdater::UpdatesInfo packages;
        bool hasChecksumSetting = false; // the index has a "Checksum" element
        bool checksumTest = true;
        QByteArray content; // the file's bytes as the job read and checked them
        // Whether the device, read from its start, still holds those bytes: a later reader of
        // the file may then take the job's reading of it.
        bool isContentOf(QIODevice *device) const;
    };
    // The index read into the directory; one whose packages are not read when the job did not
    // make the directory.
    ReadIndex readIndex(const QString &directory) const;
    // Why each index of the last run that arrived but could not be read was left out, in the
    // order of the repositories.
    QStringList refusedIndexes() const;
    // Packages whose meta archive failed its checksum while unstable components are allowed.
    QStringList shaMismatchPackages() const;

private Q_SLOTS:
    void doStart() override;
    void doCancel() override;
    void xmlTaskFinished();
    void unzipTaskFinished();
    void metadataTaskFinished();
    void progressChanged(int progress);
    void setProgressTotalAmount(int maximum);
    void unzipRepositoryTaskFinished();
    void startXMLTask(const QList<Nuvex::FileTaskItem> &items);

private:
    using RepositoryUpdates = QMultiHash<QString, QPair<Repository, Repository>>;
    using UnzipTasks = QHash<QFutureWatcher<void> *, UnzipArchiveTask *>;

    void reset();
    void resetCompressedFetch();
    QSet<Repository> getRepositories();
    void startUnzipRepositoryTask(const Repository &repository);
    Status readArrivedIndexes();
    Status parseUpdatesXml(const QList<FileTaskResult> &results);
    bool fetchMetaDataPackages();
    void addFileTaskItem(const QString &source, const QString &target, const Metadata &metadata,
        const QString &checksum, const QString &name);
    bool parsePackageUpdate(const LumoUpdater::IndexRoot::Package &package,
        const Metadata &metadata, bool online, bool testCheckSum);
    bool planMetaArchives(const LumoUpdater::IndexRoot &root, const Metadata &metadata, bool online,
        bool testCheckSum);
    void registerMetadata(const Metadata &metadata);
    RepositoryUpdates searchAdditionalRepositories(
        const QList<LumoUpdater::IndexRoot::RepositoryAction> &actions,
        const FileTaskResult &result, const Metadata &metadata);
    RepositoryUpdates acceptedRepositoryUpdates(
        const RepositoryUpdates &updates, const Metadata &metadata) const;
    Status setAdditionalRepositories(
        const RepositoryUpdates &announced, const FileTaskResult &result, const Metadata &metadata);
    void writeMaintenanceConfiguration();
    void forgetDefaultMetadata();
    // Starts a download task on the pool and keeps it until its future has ended.
    QFuture<FileTaskResult> runDownloadTask(const QList<FileTaskItem> &items);
    void releaseFinishedDownloadTasks();
    void finishWithError(int error, const QString &message);
    static void waitForAndDelete(UnzipTasks &tasks);

    PackageManagerCore *m_core = nullptr;
    QList<FileTaskItem> m_archiveQueue;
    TempDirDeleter m_tempDirDeleter;
    QFutureWatcher<FileTaskResult> m_indexTaskWatcher;
    // Set when the job ends the index run itself; a task that reports an exception (credentials
    // wanted) leaves its future canceled too, and that end still has to be answered.
    bool m_indexRunEnded = false;
    QString m_indexFolder; // where the indexes of the current index run arrive
    QFutureWatcher<FileTaskResult> m_archiveTaskWatcher;
    // The same for the batch of meta archives now running.
    bool m_archiveRunEnded = true;
    UnzipTasks m_unzipTasks;
    UnzipTasks m_repositoryUnzipTasks;
    DownloadType m_downloadType = AllMetadata;
    QList<FileTaskItem> m_compressedIndexItems;
    QList<FileTaskResult> m_archiveResults;
    // The sets of default repositories a run has fetched, for a repository update that would
    // lead back to one of them; kept across the restarts of one run only.
    QList<QSet<Repository>> m_fetchedDefaults;
    bool m_restarting = false;
    int m_batchSize = 1000;
    int m_batchNumber = 0;
    int m_batchCount = 0;
    QStringList m_checksumMismatchPackages;
    // The packages of each repository whose meta data comes as one archive, by metadata directory.
    QHash<QString, QStringList> m_wholeArchivePackages;
    QMultiMap<QString, ArchiveMetadata> m_categoryArchives;
    QMap<QString, Metadata> m_defaultMetadata;
    QMap<QString, Metadata> m_categoryMetadata;
    QHash<QString, ReadIndex> m_readIndexes;

    // Download tasks whose futures may still run; a task goes once its future has ended.
    using RunningTask = std::pair<std::unique_ptr<DownloadFileTask>, QFuture<FileTaskResult>>;
    std::vector<RunningTask> m_downloadTasks;
    QStringList m_refusedIndexes;
    // Why an index of the last run could not be had, or fails the run; the reasons of the
    // failure text when no index could be read.
    QStringList m_indexFailures;
    // The error of the last failed test of an unpacked compressed repository.
    QString m_repositoryTestError;
    int m_repositoryTestCode = 0;
};

} // namespace Nuvex
