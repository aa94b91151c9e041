// Compressed repositories in the metadata job: each is unpacked into a folder of its own, tested,
// and its index then fetched from there.
#include "metadatajob.h"
#include "metadatajob_p.h"

#include "joberror.h"
#include "testrepository.h"
#include "unziparchivetask.h"

#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/system/globals.h"

#include <QUnhandledException>

namespace Nuvex {

// Adds an entry to m_repositoryUnzipTasks only when a folder could be made; doStart tells from an
// empty map that nothing was started.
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
    // Both connections stand before setFuture, so that a task that ends at once is still noticed.
    connect(
        watcher, &QFutureWatcherBase::finished, this, &MetadataJob::unzipRepositoryTaskFinished);
    connect(
        watcher, &QFutureWatcherBase::progressValueChanged, this, &MetadataJob::progressChanged);
    watcher->setFuture(runTask<void>(task));
}

// Runs once for each unpacked archive. The entry in m_repositoryUnzipTasks marks a task as still
// open, and whichever call takes out the last one moves the run on.
void MetadataJob::unzipRepositoryTaskFinished()
{
    auto *watcher = static_cast<QFutureWatcher<void> *>(sender());
    UnzipArchiveTask *task = m_repositoryUnzipTasks.value(watcher);
    if (!task)
        return;
    // An error that already ended the run is kept: a later failure of another archive must not
    // replace it or finish the job twice.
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
        // A repository that fails its test leaves the temporary ones, found by the path of its
        // archive. The run goes on with the others.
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

    // The watcher is the sender of the signal being handled, so it may only go once control is
    // back in the event loop.
    delete m_repositoryUnzipTasks.take(watcher);
    watcher->deleteLater();

    if (!m_repositoryUnzipTasks.isEmpty())
        return;
    // One usable index is enough to go on: with three archives and one failed test, two indexes
    // are fetched. The test error is reported only when none is left.
    if (!m_compressedIndexItems.isEmpty()) {
        startXMLTask(m_compressedIndexItems);
    } else {
        reset();
        emitFinishedWithError(DownloadFailed, m_repositoryTestError);
    }
}

// Clears what an earlier run left behind before doStart unpacks again; index items that stayed in
// the list would be fetched a second time.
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

} // namespace Nuvex
