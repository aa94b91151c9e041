/*
 * Drives the Job base class through a small subclass that counts the calls to doStart and doCancel
 * and can be told when to finish. A start is put off until the event loop runs, while a cancel or
 * a finish takes effect at once, and the tests check how these steps combine. They compare the
 * signals, the error code and the call counts, above all that a job finishes once and keeps its
 * first result.
 */
#include "lumotools/system/job.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// A job that records what the base asked of it.
class TestJob : public Job
{
public:
    explicit TestJob(Capabilities capabilities = Cancelable)
    {
        setCapabilities(capabilities);
        // Tests that keep the job on the stack need this, since such an object must not be deleted
        // by itself. The test of automatic deletion turns it on again for a job made with new.
        setAutoDelete(false);
    }

    int startCalls = 0;
    bool startedSignalSeenDuringStart = false;
    int cancelCalls = 0;
    // Set by tests: doCancel reports its own error and finishes on its own.
    bool finishInCancel = false;
    // Delay from doStart to a successful finish. With the negative default the job does not end on
    // its own, so waiting for it needs a cancel or a time-out.
    int finishAfterMs = -1;
    // Set by tests: doStart fails at once and finishes before it returns.
    bool finishInStart = false;

    using Job::emitFinished;
    using Job::emitFinishedWithError;
    using Job::setProcessedAmount;
    using Job::setTotalAmount;

protected:
    void doStart() override
    {
        ++startCalls;
        if (finishInStart)
            emitFinishedWithError(7, "Failed.");
        // Zero also goes through the timer, so the finish comes after doStart has returned. With
        // the job as context, the call is dropped if the job is destroyed first.
        if (finishAfterMs >= 0)
            QTimer::singleShot(finishAfterMs, this, [this] { emitFinished(); });
    }
    void doCancel() override
    {
        ++cancelCalls;
        // When the flag is off nothing is finished here, and the base has to supply the "Canceled"
        // result.
        if (finishInCancel)
            emitFinishedWithError(42, "Download canceled by the job.");
    }
};

} // namespace

class tst_Job : public QObject
{
    Q_OBJECT

private slots:
    void start_runsWorkFromTheEventLoop();
    void start_endedBeforeItsStartStepNeverStarts_data();
    void start_endedBeforeItsStartStepNeverStarts();
    void cancel_withoutCapabilityLeavesJobRunning();
    void cancel_finishesWithCanceled();
    void cancel_keepsErrorOfSubclassAndFinishesOnce();
    void waitForFinished_timeoutCancelsJob();
    void waitForFinished_returnsForFinishedJob();
    void amounts_emitAsSpecified();
    void autoDelete_deletesFinishedJob();
};

void tst_Job::start_runsWorkFromTheEventLoop()
{
    TestJob job;
    QSignalSpy started(&job, &Job::started);
    job.start();
    // Both counts are still zero because the event loop has not run since start(); the wait below
    // runs it.
    QCOMPARE(job.startCalls, 0);
    QCOMPARE(started.count(), 0);
    QVERIFY(started.wait(Deadline::Hang));
    QCOMPARE(job.startCalls, 1);
    QCOMPARE(started.first().first().value<Job *>(), &job);
}

// Each row holds a script of calls separated by spaces, the expected number of doStart calls, the
// signals in order and the final error. Error 1 is what a cancel leaves, 7 is the code the tests
// pass in themselves.
void tst_Job::start_endedBeforeItsStartStepNeverStarts_data()
{
    QTest::addColumn<QString>("events");
    QTest::addColumn<int>("startCalls");
    QTest::addColumn<QStringList>("signalOrder");
    QTest::addColumn<int>("error");
    QTest::newRow("cancelled before the start step")
        << "start cancel" << 0 << QStringList { "finished" } << 1;
    QTest::newRow("finished before the start step")
        << "start finish" << 0 << QStringList { "finished" } << 7;
    // Here doStart does run, but the job has ended by the time it returns, so started is not
    // emitted.
    QTest::newRow("finished inside the start step")
        << "start-failing" << 1 << QStringList { "finished" } << 7;
    // The cancel emits finished at once with error 1. The second start then leads to one doStart
    // and one started, and the error stays 1 because starting again does not reset it.
    QTest::newRow("started again after a cancel")
        << "start cancel start" << 1 << QStringList { "finished", "started" } << 1;
    QTest::newRow("started twice") << "start start" << 1 << QStringList { "started" } << 0;
}

void tst_Job::start_endedBeforeItsStartStepNeverStarts()
{
    QFETCH(QString, events);
    QFETCH(int, startCalls);
    QFETCH(QStringList, signalOrder);
    QFETCH(int, error);

    TestJob job;
    QStringList order;
    connect(&job, &Job::started, this, [&order] { order << "started"; });
    connect(&job, &Job::finished, this, [&order] { order << "finished"; });
    for (const QString &event : events.split(' ')) {
        if (event == "start") {
            job.start();
        } else if (event == "start-failing") {
            job.finishInStart = true;
            job.start();
        } else if (event == "cancel") {
            job.cancel();
        } else if (event == "finish") {
            job.emitFinishedWithError(7, "Failed.");
        }
    }
    // Delivers what is already posted. The wait after it runs the event loop as well, so a late
    // start step from a timer would also show up in the counts.
    QCoreApplication::sendPostedEvents();
    // A check that nothing more comes: a slow machine only makes it pass more easily.
    QTest::qWait(20);

    QCOMPARE(job.startCalls, startCalls);
    QCOMPARE(order, signalOrder);
    QCOMPARE(job.error(), error);
}

void tst_Job::cancel_withoutCapabilityLeavesJobRunning()
{
    TestJob job(Job::Capabilities {});
    QSignalSpy finished(&job, &Job::finished);
    // The expected message has to be announced before the call that logs it; the test fails if it
    // does not appear.
    QTest::ignoreMessage(
        QtDebugMsg, "The current job cannot be canceled, missing \"Cancelable\" capability.");
    job.cancel();
    QCOMPARE(job.cancelCalls, 0);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(job.error(), 0);

    // A time-out does not end it either: it finishes on its own.
    job.finishAfterMs = 50;
    // The time-out at 20 ms comes before the finish at 50 ms. The cancel it tries is refused with
    // the message, and waitForFinished keeps waiting until the job ends with error 0.
    job.setTimeout(20);
    job.start();
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("missing \"Cancelable\" capability"));
    job.waitForFinished();
    QCOMPARE(job.error(), 0);
    QCOMPARE(finished.count(), 1);
}

void tst_Job::cancel_finishesWithCanceled()
{
    TestJob job;
    QSignalSpy finished(&job, &Job::finished);
    job.start();
    // The start step has not run yet, but doCancel is called all the same.
    job.cancel();
    QCOMPARE(job.cancelCalls, 1);
    QCOMPARE(job.error(), 1);
    QCOMPARE(job.errorString(), QString("Canceled"));
    QCOMPARE(finished.count(), 1);

    // An ended job keeps its result.
    job.cancel();
    QCOMPARE(job.cancelCalls, 1);
    QCOMPARE(finished.count(), 1);
}

void tst_Job::cancel_keepsErrorOfSubclassAndFinishesOnce()
{
    TestJob job;
    job.finishInCancel = true;
    QSignalSpy finished(&job, &Job::finished);
    // doCancel has already finished the job with 42 when it returns, so the base must neither put
    // its own error 1 over it nor emit finished again.
    job.cancel();
    QCOMPARE(job.error(), 42);
    QCOMPARE(job.errorString(), QString("Download canceled by the job."));
    QCOMPARE(finished.count(), 1);
    job.emitFinished();
    QCOMPARE(finished.count(), 1);
}

void tst_Job::waitForFinished_timeoutCancelsJob()
{
    TestJob job;
    QSignalSpy finished(&job, &Job::finished);
    // Nothing else would end this job, since finishAfterMs is left at -1.
    job.setTimeout(20);
    job.start();
    job.waitForFinished();
    QCOMPARE(job.cancelCalls, 1);
    QCOMPARE(job.error(), 1);
    QCOMPARE(finished.count(), 1);
}

void tst_Job::waitForFinished_returnsForFinishedJob()
{
    TestJob job;
    job.start();
    job.emitFinishedWithError(7, "Failed.");
    // The finished signal has already gone out and no time-out is set, so waiting for another
    // signal here would hang.
    job.waitForFinished();
    QCOMPARE(job.error(), 7);
    QCOMPARE(job.errorString(), QString("Failed."));
}

void tst_Job::amounts_emitAsSpecified()
{
    TestJob job;
    QSignalSpy progress(&job, &Job::progress);
    QSignalSpy total(&job, &Job::totalProgress);
    job.setTotalAmount(100);
    // The total is announced on each call, even when it is unchanged. The processed amount is
    // announced on a change: 0 equals the initial value and gives no signal, and 30 set twice
    // gives one.
    job.setTotalAmount(100);
    QCOMPARE(total.count(), 2);
    job.setProcessedAmount(0);
    QCOMPARE(progress.count(), 0);
    job.setProcessedAmount(30);
    job.setProcessedAmount(30);
    QCOMPARE(progress.count(), 1);
    QCOMPARE(progress.first().at(1).toULongLong(), 30ull);
    QCOMPARE(progress.first().at(2).toULongLong(), 100ull);
    QCOMPARE(job.property("timeout").toInt(), -1);
    QCOMPARE(job.property("autoDelete").toBool(), false);
}

void tst_Job::autoDelete_deletesFinishedJob()
{
    QPointer<TestJob> job = new TestJob;
    job->setAutoDelete(true);
    job->emitFinished();
    // The job must outlive its own finished signal so that connected slots can still use it.
    // Deletion follows from the event loop, which the next check runs until the QPointer turns
    // null.
    QVERIFY(job);
    QTRY_VERIFY(!job);
}

QTEST_GUILESS_MAIN(tst_Job)

#include "tst_job.moc"
