#include "installer/system/stopsignals.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <climits>
#include <csignal>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

using Nuvex::StopSignals;

namespace {

// Set in the environment of this program run as a process of its own that is to stop: see
// stuckWorkerProcess().
const char StuckWorkerVariable[] = "STOPSIGNALREPORTS_STUCK_WORKER";

// A process whose worker thread sits in a call that only a fatal signal ends, as a stat on a
// mount that never answers, while its main thread waits for the worker: the parent of a vfork
// child waits so (state D, not scheduled) until the child goes, and this child goes when its
// input ends. The child says "stuck" once the worker is about to wait for it.
int stuckWorkerProcess()
{
    StopSignals stopSignals;
    if (!stopSignals.isActive())
        return 1;
    std::thread worker([] {
        if (::vfork() == 0) {
            // The child shares the worker's memory: only calls of the kernel, then _exit.
            static const char said[] = "stuck\n";
            ::syscall(SYS_write, STDOUT_FILENO, said, sizeof said - 1);
            char byte;
            while (::syscall(SYS_read, STDIN_FILENO, &byte, 1) > 0) { }
            ::_exit(0);
        }
    });
    worker.join();
    return 0;
}

} // namespace

class tst_stopsignalreports : public QObject
{
    Q_OBJECT

private slots:
    // A signal raised by a thread is handled on that thread before raise() returns: every one
    // below has been noted when the reports are asked for, with no event loop turning.
    void dispatchPending_reportsEachKindWaitingOnceInItsOrder_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("repeats");
        QTest::addColumn<int>("then");
        QTest::newRow("one of each") << SIGINT << 1 << SIGTERM;
        QTest::newRow("more repeats than one read of the pipe takes")
            << SIGINT << PIPE_BUF + 1 << SIGTERM;
        // The pipe holds 64 KiB unless raised: what comes after it is full must not be lost.
        QTest::newRow("more repeats than the pipe holds") << SIGINT << (1 << 17) << SIGTERM;
        QTest::newRow("the later kind repeated") << SIGHUP << 1 << SIGINT;
    }

    void dispatchPending_reportsEachKindWaitingOnceInItsOrder()
    {
        QFETCH(int, first);
        QFETCH(int, repeats);
        QFETCH(int, then);
        StopSignals stopSignals;
        QVERIFY(stopSignals.isActive());
        QSignalSpy reported(&stopSignals, &StopSignals::received);
        for (int i = 0; i < repeats; ++i)
            QCOMPARE(::raise(first), 0);
        QCOMPARE(::raise(then), 0);
        StopSignals::dispatchPending();
        QCOMPARE(reported.count(), 2);
        QCOMPARE(reported.at(0).at(0).toInt(), first);
        QCOMPARE(reported.at(1).at(0).toInt(), then);

        // What is left in the pipe says nothing new.
        reported.clear();
        for (int i = 0; i < 4; ++i)
            StopSignals::dispatchPending();
        QCOMPARE(reported.count(), 0);

        // A signal that comes after its kind was reported is reported again.
        QCOMPARE(::raise(first), 0);
        StopSignals::dispatchPending();
        QCOMPARE(reported.count(), 1);
        QCOMPARE(reported.at(0).at(0).toInt(), first);
    }

    // A signal that came while no instance was there is no report of the next one.
    void signalBetweenInstances_isNotReported()
    {
        {
            StopSignals stopSignals;
            QVERIFY(stopSignals.isActive());
        }
        QCOMPARE(::raise(SIGHUP), 0);
        StopSignals stopSignals;
        QSignalSpy reported(&stopSignals, &StopSignals::received);
        StopSignals::dispatchPending();
        QCOMPARE(reported.count(), 0);
    }

    // A main thread that waits for a worker stuck in such a call never picks a stop up: the
    // process is ended with the exit code of a canceled run, and says why.
    void watchdog_endsProcessWhoseWorkerIsStuck()
    {
        QProcess stuck;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(StuckWorkerVariable), QStringLiteral("1"));
        stuck.setProcessEnvironment(environment);
        stuck.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY2(stuck.waitForStarted(), qPrintable(stuck.errorString()));
        QByteArray said;
        QTRY_VERIFY((said += stuck.readAllStandardOutput()).contains("stuck")
            || stuck.state() == QProcess::NotRunning);
        ::kill(pid_t(stuck.processId()), SIGTERM);
        const bool ended = stuck.waitForFinished(Deadline::Program);
        // The input's end lets the child go, and with it a worker that was not ended.
        stuck.closeWriteChannel();
        if (!ended) {
            stuck.kill();
            stuck.waitForFinished(Deadline::Hang);
        }
        const QByteArray errors = stuck.readAllStandardError();
        QVERIFY2(ended, errors.constData());
        QCOMPARE(stuck.exitStatus(), QProcess::NormalExit);
        QCOMPARE(stuck.exitCode(), 3);
        QVERIFY2(errors.contains("did not answer the stop signal"), errors.constData());
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsSet(StuckWorkerVariable))
        return stuckWorkerProcess();
    tst_stopsignalreports test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stopsignalreports.moc"
