/*
 * Drives a Task through its states and checks the signals, messages and flags that come out. A
 * small subclass stands in for real work: it counts its runs and answers stop, pause and resume
 * requests with preset values, so each test decides whether a request succeeds. Requests go
 * through the public methods, which check capability and state before they reach those hooks.
 * Spies are connected before the call under test, since the signals are counted directly after it.
 */
#include "lumotools/system/task.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using LumoUpdater::Task;

namespace {

// Makes the reporting methods public, so a test can play the part of the working task from
// outside.
class TestTask : public Task
{
public:
    // The name given here is the start of the texts checked below, such as "Update finder done".
    // Automatic deletion is off by default because several tests keep the task on the stack, where
    // it must not be deleted.
    TestTask(int capabilities, bool autoDelete = false)
        : Task("Update finder", capabilities)
    {
        setAutoDelete(autoDelete);
    }

    // False plays a task that is able to stop in principle but fails to do so now.
    bool stopResult = true;
    bool pauseResult = true;
    bool resumeResult = true;
    int runs = 0;

    using Task::reportDone;
    using Task::reportError;
    using Task::reportProgress;

protected:
    // Returns without reporting an end, so the task stays started until the test calls
    // reportDone() or stops it.
    void doRun() override { ++runs; }
    bool doStop() override { return stopResult; }
    bool doPause() override { return pauseResult; }
    bool doResume() override { return resumeResult; }
};

} // namespace

class tst_Task : public QObject
{
    Q_OBJECT

private slots:
    void run_startsOnlyANewTask();
    void requests_data();
    void requests();
    void pauseAndResume_changeState();
    void refusedRequest_neverDeletesRunningTask();
    void reportError_deletesTaskReportingIt();
    void reportProgress_ignoresUnchangedPercentage();
};

void tst_Task::run_startsOnlyANewTask()
{
    TestTask task(Task::CanStop);
    QSignalSpy started(&task, &Task::started);
    QSignalSpy progressText(&task, &Task::progressText);
    task.run();
    QCOMPARE(task.runs, 1);
    QCOMPARE(started.count(), 1);
    // Progress 0 equals the initial value: "started" is neither emitted nor stored.
    QCOMPARE(progressText.count(), 0);

    // Starting twice is no error: it is noted in a debug message and does not reach doRun(), as
    // the unchanged count shows.
    QTest::ignoreMessage(QtDebugMsg, "Trying to start an already started task");
    task.run();
    QCOMPARE(task.runs, 1);

    task.reportDone();
    QVERIFY(task.isFinished());
    QCOMPARE(progressText.last().first().toString(), QString("Update finder done"));
    QTest::ignoreMessage(QtDebugMsg, "Trying to start a finished or canceled task");
    task.run();
    QCOMPARE(task.runs, 1);
}

void tst_Task::requests_data()
{
    QTest::addColumn<int>("capabilities");
    QTest::addColumn<bool>("start");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("request");
    // 0 marks requests that make no sense in the current state: they give a debug message and no
    // error signal. 4 belongs to a refused stop and 2 to a refused pause.
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("stop without capability")
        << int(Task::CanPause) << true << true << "stop" << 4 << "Update finder cannot be stopped";
    QTest::newRow("stop unstarted")
        << int(Task::CanStop) << false << true << "stop" << 0 << "Trying to stop an unstarted task";
    QTest::newRow("stop fails") << int(Task::CanStop) << true << false << "stop" << 4
                                << "Cannot stop task Update finder";
    QTest::newRow("pause without capability")
        << int(Task::CanStop) << true << true << "pause" << 2 << "Update finder cannot be paused";
    QTest::newRow("pause unstarted") << int(Task::CanPause) << false << true << "pause" << 0
                                     << "Trying to pause an unstarted task";
    QTest::newRow("pause fails") << int(Task::CanPause) << true << false << "pause" << 2
                                 << "Cannot pause task Update finder";
    QTest::newRow("resume unpaused") << int(Task::CanPause) << true << true << "resume" << 0
                                     << "Trying to resume an unpaused task";
}

void tst_Task::requests()
{
    QFETCH(int, capabilities);
    QFETCH(bool, start);
    QFETCH(bool, succeeds);
    QFETCH(QString, request);
    QFETCH(int, errorCode);
    QFETCH(QString, message);

    TestTask task(capabilities);
    task.stopResult = succeeds;
    task.pauseResult = succeeds;
    if (start)
        task.run();
    // Created after the start, so it counts nothing but the outcome of the request.
    QSignalSpy errors(&task, &Task::error);
    if (errorCode == 0)
        QTest::ignoreMessage(QtDebugMsg, qPrintable(message));
    // Calls the method by its name, which lets one test body serve all three requests.
    QMetaObject::invokeMethod(&task, qPrintable(request));

    if (errorCode == 0) {
        QCOMPARE(errors.count(), 0);
    } else {
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(0).toInt(), errorCode);
        QCOMPARE(errors.first().at(1).toString(), message);
        QCOMPARE(task.errorString(), message);
    }
    // A request that is not carried out must leave the state as it was, whichever way it was
    // turned down.
    QCOMPARE(task.isStarted(), start);
    QVERIFY(!task.isStopped());
    QVERIFY(!task.isPaused());
}

void tst_Task::pauseAndResume_changeState()
{
    TestTask task(Task::CanPause | Task::CanStop);
    QSignalSpy paused(&task, &Task::paused);
    QSignalSpy resumed(&task, &Task::resumed);
    QSignalSpy stopped(&task, &Task::stopped);
    QSignalSpy errors(&task, &Task::error);
    task.run();
    task.pause();
    QVERIFY(task.isPaused());
    // A paused task still counts as started; stopping it is what clears the flag, as seen further
    // down.
    QVERIFY(task.isStarted());
    QCOMPARE(paused.count(), 1);

    task.resumeResult = false;
    // A failed resume keeps the task paused, so the second attempt below can still succeed.
    task.resume();
    QCOMPARE(errors.last().at(0).toInt(), 3);
    QCOMPARE(errors.last().at(1).toString(), QString("Cannot resume task Update finder"));
    QVERIFY(task.isPaused());

    task.resumeResult = true;
    task.resume();
    QVERIFY(!task.isPaused());
    QCOMPARE(resumed.count(), 1);

    task.stop();
    QVERIFY(task.isStopped());
    QVERIFY(!task.isStarted());
    QCOMPARE(stopped.count(), 1);
    // A stopped task is as final as a finished one and cannot be used again.
    QTest::ignoreMessage(QtDebugMsg, "Trying to start a finished or canceled task");
    task.run();
    QCOMPARE(task.runs, 1);
}

void tst_Task::refusedRequest_neverDeletesRunningTask()
{
    // The QPointer becomes null when the task is deleted, which makes an unwanted deletion visible
    // without touching freed memory.
    QPointer<TestTask> task = new TestTask(Task::CanStop, true);
    task->run();
    task->pause();
    task->pauseResult = false;
    task->stopResult = false;
    task->stop();
    // Deferred deletions are sent explicitly because processEvents() by itself does not carry them
    // out here. Without this line the check below would pass even if a deletion were waiting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QVERIFY(task);
    QVERIFY(task->isStarted());
    // No request ended the task, so it is still the test's to delete.
    delete task;
}

void tst_Task::reportError_deletesTaskReportingIt()
{
    QPointer<TestTask> task = new TestTask(Task::CanStop, true);
    QSignalSpy errors(task.data(), &Task::error);
    task->run();
    task->reportError("Network unreachable.");
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().at(0).toInt(), 5);
    // The deletion follows later from the event loop, which this macro keeps running while it
    // waits. The error signal has been counted by then.
    QTRY_VERIFY(!task);
}

void tst_Task::reportProgress_ignoresUnchangedPercentage()
{
    // Neither a capability nor a start is needed to report progress.
    TestTask task(0);
    QSignalSpy values(&task, &Task::progressValue);
    QSignalSpy texts(&task, &Task::progressText);
    task.reportProgress(40, "first");
    // The percentage alone decides: as 40 is already stored, the new text is dropped along with
    // the value.
    task.reportProgress(40, "second");
    QCOMPARE(values.count(), 1);
    QCOMPARE(texts.count(), 1);
    QCOMPARE(texts.first().first().toString(), QString("first"));
}

QTEST_GUILESS_MAIN(tst_Task)

#include "tst_task.moc"
