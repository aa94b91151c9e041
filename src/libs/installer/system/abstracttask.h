#pragma once

#include <QFuture>
#include <QFutureInterface>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>

#include <atomic>
#include <functional>

namespace Nuvex {

// Work that reports results, progress and failures to a future interface.
template <typename T>
class AbstractTask : public QObject
{
public:
    AbstractTask() = default;
    ~AbstractTask() override = default;

    virtual void doTask(QFutureInterface<T> &futureInterface) = 0;

protected:
    // A task's thread reads what it needs of the task first, then hands the task back, before
    // anything it does can end the future; it touches the task no more. The owner deletes a task
    // once its future has finished, which the toolkit publishes under its own lock, invisible to
    // the thread checker with an uninstrumented Qt: the concrete task's destructor takes the task
    // back first, which makes the hand-back visible to it.
    void handBack() { m_handedBack.store(true, std::memory_order_release); }
    void takeBack() const { m_handedBack.load(std::memory_order_acquire); }

private:
    Q_DISABLE_COPY(AbstractTask)

    std::atomic<bool> m_handedBack { false };
};

// Carries a function and its future interface to a thread of the pool. The pool hands the
// runnable over under its own lock, which the thread checker cannot see with an uninstrumented
// Qt; the flag published last makes the hand-over visible to it.
template <typename T>
class FutureInterfaceRunnable : public QRunnable
{
public:
    FutureInterfaceRunnable(const QFutureInterface<T> &futureInterface,
        std::function<void(QFutureInterface<T> &)> function)
        : m_futureInterface(futureInterface)
        , m_function(std::move(function))
    {
        m_published.store(true, std::memory_order_release);
    }

    void run() override
    {
        if (!m_published.load(std::memory_order_acquire))
            return;
        m_function(m_futureInterface);
        m_futureInterface.reportFinished();
    }

private:
    QFutureInterface<T> m_futureInterface;
    std::function<void(QFutureInterface<T> &)> m_function;
    std::atomic<bool> m_published { false };
};

// Runs the function on the thread pool (the global one unless another is named) with a future
// interface of its own and returns the future at once. The future counts as started before the
// function runs and as finished when it returns, whatever the function reported.
template <typename T>
QFuture<T> runWithFutureInterface(std::function<void(QFutureInterface<T> &)> function,
    QThreadPool *pool = QThreadPool::globalInstance())
{
    QFutureInterface<T> futureInterface;
    futureInterface.reportStarted();
    const QFuture<T> future = futureInterface.future();
    pool->start(new FutureInterfaceRunnable<T>(futureInterface, std::move(function)));
    return future;
}

// The task must outlive the future's end.
template <typename T>
QFuture<T> runTask(AbstractTask<T> *task)
{
    return runWithFutureInterface<T>(
        [task](QFutureInterface<T> &futureInterface) { task->doTask(futureInterface); });
}

} // namespace Nuvex
