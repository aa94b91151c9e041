#pragma once

#include <QEventLoop>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent>

#include <memory>
#include <mutex>

namespace Nuvex {

// Runs the function as a task on the global thread pool and blocks the caller until it has
// ended, while the caller's event loop keeps turning: the wizard stays responsive and signals
// that the task emits from its worker thread (progress, output) are delivered meanwhile.
//
// The result travels under a lock of our own, not through the future: Qt's own locks are
// invisible to the thread checker with an uninstrumented Qt.
template <typename Function>
auto runAndWait(Function function) -> decltype(function())
{
    using Result = decltype(function());
    struct Handover
    {
        std::mutex mutex;
        Result result {};
    };
    const auto handover = std::make_shared<Handover>();
    QFuture<void> future
        = QtConcurrent::run(QThreadPool::globalInstance(), [handover, function]() mutable {
              Result result = function();
              std::lock_guard<std::mutex> lock(handover->mutex);
              handover->result = result;
          });

    QFutureWatcher<void> watcher;
    QEventLoop loop;
    QObject::connect(
        &watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec(QEventLoop::AllEvents);
    future.waitForFinished();

    std::lock_guard<std::mutex> lock(handover->mutex);
    return handover->result;
}

} // namespace Nuvex
