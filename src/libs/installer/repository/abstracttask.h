#pragma once

#include <QFuture>
#include <QFutureInterface>
#include <QObject>
#include <QThreadPool>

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

private:
    Q_DISABLE_COPY(AbstractTask)
};

// Runs the function on the global thread pool with a future interface of its own and returns
// the future at once. The future counts as started before the function runs and as finished
// when it returns, whatever the function reported.
template <typename T>
QFuture<T> runWithFutureInterface(std::function<void(QFutureInterface<T> &)> function)
{
    QFutureInterface<T> futureInterface;
    futureInterface.reportStarted();
    const QFuture<T> future = futureInterface.future();
    QThreadPool::globalInstance()->start([futureInterface, function]() mutable {
        function(futureInterface);
        futureInterface.reportFinished();
    });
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
