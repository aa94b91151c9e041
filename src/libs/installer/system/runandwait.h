#pragma once

#include "abstracttask.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>

#include <exception>
#include <memory>
#include <mutex>

namespace Nuvex {

// A function running as a task on a thread pool (the global one unless another is named),
// started by the calling thread, which collects its result later (wait) and meanwhile may go on
// with other work or wait for several such calls at once (through their watchers).
//
// The function reaches the pool thread through the tasks' runnable, which publishes it in a way
// the thread checker sees; the result travels under a lock of our own, not through the future:
// Qt's own locks are invisible to the thread checker with an uninstrumented Qt. So does an
// exception: the future would turn the library's error into an anonymous one and lose its
// message.
template <typename Result>
class BackgroundCall
{
    Q_DISABLE_COPY(BackgroundCall)

public:
    template <typename Function>
    explicit BackgroundCall(Function function, QThreadPool *pool = QThreadPool::globalInstance())
        : m_handover(std::make_shared<Handover>())
    {
        const std::shared_ptr<Handover> handover = m_handover;
        m_future = runWithFutureInterface<void>(
            [handover, function](QFutureInterface<void> &) mutable {
                try {
                    Result result = function();
                    std::lock_guard<std::mutex> lock(handover->mutex);
                    handover->result = result;
                } catch (...) {
                    std::lock_guard<std::mutex> lock(handover->mutex);
                    handover->error = std::current_exception();
                }
            },
            pool);
        m_watcher.setFuture(m_future);
    }

    ~BackgroundCall() { m_future.waitForFinished(); }

    // Emits finished() on the calling thread once the function has ended.
    const QFutureWatcher<void> *watcher() const { return &m_watcher; }
    bool isFinished() const { return m_future.isFinished(); }

    // Blocks the caller until the function has ended, while the caller's event loop keeps
    // turning: the wizard stays responsive and signals that the function emits from its worker
    // thread (progress, output) are delivered meanwhile. Rethrows what the function threw.
    Result wait()
    {
        bool waited = false;
        if (!m_future.isFinished()) {
            QEventLoop loop;
            QObject::connect(&m_watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit,
                Qt::QueuedConnection);
            // The watcher may have reported the end before the connection was made.
            if (!m_future.isFinished()) {
                loop.exec(QEventLoop::AllEvents);
                waited = true;
            }
        }
        if (!waited) {
            // A task that ended before the caller waited still had its reports (progress,
            // output) queued for this thread; they arrive before the caller goes on, as through
            // the loop.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        }
        m_future.waitForFinished();

        std::lock_guard<std::mutex> lock(m_handover->mutex);
        if (m_handover->error)
            std::rethrow_exception(m_handover->error);
        return m_handover->result;
    }

    // The function's result once it has ended, waiting for its end without turning the event
    // loop (a caller that stopped it waits only for its last step). Rethrows what it threw.
    Result result()
    {
        m_future.waitForFinished();
        std::lock_guard<std::mutex> lock(m_handover->mutex);
        if (m_handover->error)
            std::rethrow_exception(m_handover->error);
        return m_handover->result;
    }

private:
    struct Handover
    {
        std::mutex mutex;
        Result result {};
        std::exception_ptr error;
    };

    std::shared_ptr<Handover> m_handover;
    QFuture<void> m_future;
    QFutureWatcher<void> m_watcher;
};

// Runs the function on the global thread pool and blocks the caller until it has ended, with
// the caller's event loop turning (BackgroundCall::wait).
template <typename Function>
auto runAndWait(Function function) -> decltype(function())
{
    BackgroundCall<decltype(function())> call(function);
    return call.wait();
}

} // namespace Nuvex
