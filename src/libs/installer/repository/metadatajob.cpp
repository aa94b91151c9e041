// The metadata job itself: its state, what it hands to the core, its download tasks and its
// reset. The phases of a run live beside it: the indexes (metadataindexes.cpp), the repository
// updates an index announces (metadatarepositoryupdates.cpp), the meta archives
// (metadataarchives.cpp) and compressed repositories (metadatacompressedrepositories.cpp).
#include "metadatajob.h"
#include "metadatajob_p.h"

#include "downloadfiletask.h"
#include "unziparchivetask.h"

#include "installer/config/packagemanagerproxyfactory.h"
#include "installer/config/repositorycategory.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/system/ownedtemporaryfolder.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>

namespace Nuvex {

namespace {

int batchSizeFromEnvironment()
{
    const QByteArray value = qgetenv("TOLV_METADATA_SIZE");
    if (value.isEmpty())
        return 1000;
    bool ok = false;
    const int size = QString::fromLocal8Bit(value).toInt(&ok);
    return ok && size > 0 ? size : 1000;
}

} // namespace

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
    // Compared piece by piece in one buffer: a copy of the whole index would take megabytes of
    // fresh memory again.
    constexpr qint64 Piece = 256 * 1024;
    QByteArray buffer(int(qMin<qint64>(Piece, content.size())), Qt::Uninitialized);
    for (qint64 done = 0; done < content.size();) {
        const qint64 wanted = qMin<qint64>(Piece, content.size() - done);
        const qint64 count = device->read(buffer.data(), wanted);
        if (count <= 0
            || std::memcmp(buffer.constData(), content.constData() + done, size_t(count)) != 0) {
            return false;
        }
        done += count;
    }
    return device->atEnd();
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

void MetadataJob::doCancel()
{
    // A compressed repository may be probed in a nested event loop right now: with its task
    // gone, the probe's end finds nothing to go on with (nor to undo the cancel with).
    waitForAndDelete(m_repositoryUnzipTasks);
    m_compressedIndexItems.clear();
    reset();
    emitFinishedWithError(1, tr("Metadata download canceled."));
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

void MetadataJob::finishWithError(int error, const QString &message)
{
    reset();
    emitFinishedWithError(error, message);
}

void MetadataJob::progressChanged(int progress)
{
    setProcessedAmount(quint64(std::max(progress, 0)));
}

void MetadataJob::setProgressTotalAmount(int maximum)
{
    setTotalAmount(quint64(std::max(maximum, 0)));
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
    m_indexFolder.clear();
    m_archiveResults.clear();
    m_batchNumber = 0;
}

} // namespace Nuvex
