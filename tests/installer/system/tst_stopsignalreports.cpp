#include "installer/system/stopsignals.h"

#include <QSignalSpy>
#include <QtTest>

#include <climits>
#include <csignal>

using Nuvex::StopSignals;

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
};

QTEST_GUILESS_MAIN(tst_stopsignalreports)

#include "tst_stopsignalreports.moc"
