#pragma once

#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>

namespace Nuvex {

// Blocks the caller until the task behind the future has ended, while the caller's event loop
// keeps turning: the wizard stays responsive and signals that the task emits from its worker
// thread (progress, output) are delivered meanwhile.
template <typename T>
T waitForFuture(const QFuture<T> &future)
{
    QFutureWatcher<T> watcher;
    QEventLoop loop;
    QObject::connect(
        &watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec(QEventLoop::AllEvents);
    return future.result();
}

} // namespace Nuvex
