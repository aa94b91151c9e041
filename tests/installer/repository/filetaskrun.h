#pragma once

#include "installer/repository/downloadfiletask.h"
#include "installer/repository/taskexception.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QTimer>

// How one run of a file task ended, as its caller sees it.
struct TaskOutcome
{
    QList<Nuvex::FileTaskResult> results;
    bool failed = false;
    bool authentication = false;
    Nuvex::AuthenticationRequiredException::Type authenticationType
        = Nuvex::AuthenticationRequiredException::Server;
    Nuvex::FileTaskItem authenticationItem;
    QString message;
    // Within the deadline of the run; a task that had not ended by then is cancelled.
    bool ended = false;
};

// Runs the task on the global thread pool and handles this thread's events until its future
// ends; `whileRunning` is called once the future runs (to cancel it, for example).
inline TaskOutcome runFileTask(Nuvex::DownloadFileTask *task,
    const std::function<void(QFuture<Nuvex::FileTaskResult> &)> &whileRunning = {})
{
    TaskOutcome outcome;
    QFutureWatcher<Nuvex::FileTaskResult> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(Deadline::Hang, &loop, &QEventLoop::quit);
    QFuture<Nuvex::FileTaskResult> future = Nuvex::runTask<Nuvex::FileTaskResult>(task);
    watcher.setFuture(future);
    if (whileRunning)
        whileRunning(future);
    loop.exec();
    outcome.ended = future.isFinished();
    // A task that hangs is stopped, so that the test fails instead of waiting for ever.
    if (!outcome.ended)
        future.cancel();
    try {
        // Both rethrow the task's failure.
        future.waitForFinished();
        outcome.results = future.results();
    } catch (const Nuvex::AuthenticationRequiredException &e) {
        outcome.failed = true;
        outcome.authentication = true;
        outcome.authenticationType = e.type();
        outcome.authenticationItem = e.taskItem();
        outcome.message = e.message();
    } catch (const Nuvex::TaskException &e) {
        outcome.failed = true;
        outcome.message = e.message();
    }
    return outcome;
}
