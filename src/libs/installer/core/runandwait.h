#pragma once

#include "installer/repository/abstracttask.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>

#include <exception>
#include <memory>
#include <mutex>

namespace Nuvex {

// Runs the function as a task on the global thread pool and blocks the caller until it has
// ended, while the caller's event loop keeps turning: the wizard stays responsive and signals
// that the task emits from its worker thread (progress, output) are delivered meanwhile.
//
// The function reaches the pool thread through the tasks' runnable, which publishes it in a way
// the thread checker sees; the result travels under a lock of our own, not through the future:
// Qt's own locks are invisible to the thread checker with an uninstrumented Qt. So does an
// exception: the future would turn the library's error into an anonymous one and lose its
// message.
template <typename Function>
auto runAndWait(Function function) -> decltype(function())
{
    using Result = decltype(function());
    struct Handover
    {
        std::mutex mutex;
        Result result {};
        std::exception_ptr error;
    };
    const auto handover = std::make_shared<Handover>();
    QFuture<void> future = runWithFutureInterface<void>([handover, function](
                                                            QFutureInterface<void> &) mutable {
        try {
            Result result = function();
            std::lock_guard<std::mutex> lock(handover->mutex);
            handover->result = result;
        } catch (...) {
            std::lock_guard<std::mutex> lock(handover->mutex);
            handover->error = std::current_exception();
        }
    });

    QFutureWatcher<void> watcher;
    QEventLoop loop;
    QObject::connect(
        &watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    watcher.setFuture(future);
    if (!future.isFinished()) {
        loop.exec(QEventLoop::AllEvents);
    } else {
        // A task that ended before the loop could start still had its reports (progress, output)
        // queued for this thread; they arrive before the caller goes on, as through the loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
    future.waitForFinished();

    std::lock_guard<std::mutex> lock(handover->mutex);
    if (handover->error)
        std::rethrow_exception(handover->error);
    return handover->result;
}

} // namespace Nuvex
