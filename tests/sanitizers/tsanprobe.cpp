// Races on purpose, in our own code, for the test that checks that the thread checker's
// suppression file still lets such races through. Each test function is one probe.

#include <QThread>
#include <QtTest>

#include <thread>

namespace {

// Not atomic and not locked: the probes' deliberate race.
int g_unguarded = 0;

// Written by one thread, then by the other after a pause but without any synchronisation, so
// the thread checker still holds the first access when the second one comes.
Q_NEVER_INLINE void raceProbeWrite(int value)
{
    g_unguarded = value;
}

class ProbeWorker : public QThread
{
protected:
    void run() override { raceProbeWrite(1); }
};

} // namespace

class tsanprobe : public QObject
{
    Q_OBJECT

private slots:
    // Both accesses on QThread workers: each stack ends in QThread's thread start.
    void raceOnQThreadWorkers()
    {
        ProbeWorker first;
        ProbeWorker second;
        first.start();
        QThread::msleep(200);
        second.start();
        QVERIFY(first.wait(10000));
        QVERIFY(second.wait(10000));
    }

    // One access on the test's main thread, below the test library's function calls.
    void raceOnTestMainThread()
    {
        std::thread other([] { raceProbeWrite(1); });
        QThread::msleep(200);
        raceProbeWrite(2);
        other.join();
    }
};

QTEST_GUILESS_MAIN(tsanprobe)
#include "tsanprobe.moc"
