#pragma once

#include "abstractfiletask.h"

#include <memory>

namespace LumoUpdater {
class FileDownloaderProxyFactory;
}

namespace Nuvex {

// Fetches every item at once on the thread that runs doTask(), with an event loop and a network
// access manager of its own, and reports one result per finished file. It follows redirects
// itself (a bounded chain that never goes from https to http and drops an item's credentials at
// another origin) and never passes over a TLS error: a server with an untrusted certificate
// cannot be read by a file task. The first failure ends the whole task with an exception in the
// future; a network error for a repository index only leaves that index's result without a file.
class DownloadFileTask : public AbstractFileTask
{
    Q_OBJECT
    Q_DISABLE_COPY(DownloadFileTask)

public:
    explicit DownloadFileTask(const FileTaskItem &item);
    explicit DownloadFileTask(const QList<FileTaskItem> &items);
    ~DownloadFileTask() override;

    using AbstractFileTask::setTaskItems;

    // Takes ownership; the factory held before is deleted.
    void setProxyFactory(LumoUpdater::FileDownloaderProxyFactory *factory);

    void doTask(QFutureInterface<FileTaskResult> &futureInterface) override;

private:
    std::unique_ptr<LumoUpdater::FileDownloaderProxyFactory> m_proxyFactory;
};

} // namespace Nuvex
