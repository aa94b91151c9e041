/*
 * Races one PackageManagerCore between the main thread and a second std::thread. The first test
 * writes a value and a status in turn while the worker counts answers that no write could have
 * produced; the second has both threads set the same status and counts the signals. The worker
 * only touches atomics and the core, and the comparisons come after join(): a failing QCOMPARE
 * returns from the test, and destroying a std::thread that is still joinable would end the
 * process.
 */
#include "installer/core/packagemanagercore.h"

#include <QtTest>

#include <atomic>
#include <thread>

using namespace Nuvex;

// Operations run on worker threads and read the core's status and values there while the main
// thread goes on changing them.
class tst_PackageManagerCoreThreads : public QObject
{
    Q_OBJECT

private slots:
    void workerReadsWhileMainThreadWrites()
    {
        PackageManagerCore core;
        core.setValue(QStringLiteral("Key"), QStringLiteral("value-0"));
        std::atomic<bool> done { false };
        std::atomic<int> unexpected { 0 };
        std::atomic<int> reads { 0 };

        std::thread worker([&] {
            while (!done) {
                const int status = core.status();
                if (status != PackageManagerCore::Unfinished
                    && status != PackageManagerCore::Running
                    && status != PackageManagerCore::Failure) {
                    ++unexpected;
                }
                const QString value = core.value(QStringLiteral("Key"));
                if (!value.startsWith(QLatin1String("value-")))
                    ++unexpected;
                if (!core.containsValue(QStringLiteral("Key")))
                    ++unexpected;
                const QString error = core.error();
                // Empty is valid too: before the first failure no text was set, and the Running
                // calls pass none.
                if (!error.isEmpty() && !error.startsWith(QLatin1String("failed ")))
                    ++unexpected;
                core.replaceVariables(QStringLiteral("@Key@/bin"));
                ++reads;
            }
        });

        QSignalSpy spy(&core, &PackageManagerCore::statusChanged);
        // Odd rounds set Running and even ones Failure, so each of the 2000 calls changes the
        // status and signals once. Round 2000 is even, which leaves Failure and "value-2000" at
        // the end.
        for (int i = 1; i <= 2000; ++i) {
            core.setValue(QStringLiteral("Key"), QStringLiteral("value-%1").arg(i));
            if (i % 2)
                core.setStatus(PackageManagerCore::Running);
            else
                core.setStatus(PackageManagerCore::Failure, QStringLiteral("failed %1").arg(i));
        }
        // Let the worker see the final state at least once.
        const int seen = reads;
        while (reads < seen + 10)
            std::this_thread::yield();
        done = true;
        worker.join();

        QCOMPARE(unexpected.load(), 0);
        QCOMPARE(spy.count(), 2000);
        QCOMPARE(core.value(QStringLiteral("Key")), QStringLiteral("value-2000"));
        QCOMPARE(core.status(), int(PackageManagerCore::Failure));
    }

    void twoThreadsSettingOneStatusSignalOnce()
    {
        for (int round = 0; round < 200; ++round) {
            PackageManagerCore core;
            std::atomic<int> emitted { 0 };
            // The direct connection counts in whichever thread emits, so no event loop has to run
            // before the count is read.
            connect(
                &core, &PackageManagerCore::statusChanged, &core, [&] { ++emitted; },
                Qt::DirectConnection);
            std::thread other([&] { core.setStatus(PackageManagerCore::Canceled); });
            core.setStatus(PackageManagerCore::Canceled);
            other.join();
            QCOMPARE(emitted.load(), 1);
        }
    }
};

QTEST_GUILESS_MAIN(tst_PackageManagerCoreThreads)

#include "tst_packagemanagercorethreads.moc"
