#pragma once

#include "filetaskitem.h"

#include "installer/config/repository.h"
#include "installer/system/tempdirdeleter.h"
#include "lumotools/system/job.h"

#include <QFutureWatcher>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>

namespace Nuvex {

class DownloadFileTask;
class PackageManagerCore;

// Checks that a repository can be read: its index arrives within 10 seconds and is well-formed
// XML. Credentials that a server or a proxy asks for are asked through the network questions
// and the test starts again with them; repository() then carries them.
class TestRepository : public Job
{
    Q_OBJECT
    Q_DISABLE_COPY(TestRepository)

public:
    explicit TestRepository(PackageManagerCore *core = nullptr);
    ~TestRepository() override;

    Repository repository() const;
    void setRepository(const Repository &repository);

private Q_SLOTS:
    void doStart() override;
    void doCancel() override;
    void onTimeout();
    void downloadCompleted();

private:
    void reset();
    void releaseEndedTasks();

    PackageManagerCore *m_core;
    QTimer m_timeOut;
    Repository m_repository;
    QFutureWatcher<FileTaskResult> m_xmlTask;
    // One task per start, each kept with the folder its index arrives in until its future has
    // ended: a canceled transfer may still write there, and what it wrote goes with the folder.
    struct RunningTask
    {
        std::unique_ptr<DownloadFileTask> task;
        QFuture<FileTaskResult> future;
        std::unique_ptr<TempDirDeleter> folder;
    };
    std::vector<RunningTask> m_tasks;
};

} // namespace Nuvex
