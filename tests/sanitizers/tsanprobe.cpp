// Races on purpose, in our own code, for the test that checks that the thread checker's
// suppression file still lets such races through. Each test function is one probe; each races
// where a suppression names a toolkit function that lies on the racing stack or next to it.
//
// The accesses are put in order by a relaxed atomic flag: the thread checker takes no
// happens-before edge from relaxed accesses, so the second access always comes after the first
// one and is still unsynchronised with it. No probe sleeps.

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <QtConcurrent>
#include <QtTest>

#include <atomic>
#include <thread>

// Not atomic and not locked: the probes' deliberate races. Outside any anonymous namespace, so
// that the compiler cannot drop the writes as unused.
int g_unguarded = 0;
QString g_sharedText;

namespace {

std::atomic<bool> g_firstDone { false };

void markFirstDone()
{
    g_firstDone.store(true, std::memory_order_relaxed);
}

void waitForFirst()
{
    while (!g_firstDone.load(std::memory_order_relaxed))
        std::this_thread::yield();
}

// One write of the race; the reports name it.
Q_NEVER_INLINE void raceProbeWrite(int value)
{
    g_unguarded = value;
}

// Reads the shared text's characters, then lets the other side replace it.
Q_NEVER_INLINE int raceProbeReadText()
{
    return g_sharedText.size() + g_sharedText.at(0).unicode();
}

// Replaces the shared text through the toolkit's assignment, which frees the old characters.
Q_NEVER_INLINE void raceProbeAssignText(const QString &text)
{
    g_sharedText = text;
}

class ProbeWorker : public QThread
{
public:
    explicit ProbeWorker(bool first)
        : m_first(first)
    {
    }

protected:
    void run() override
    {
        if (m_first) {
            raceProbeWrite(1);
            markFirstDone();
        } else {
            waitForFirst();
            raceProbeWrite(2);
        }
    }

private:
    const bool m_first;
};

} // namespace

class tsanprobe : public QObject
{
    Q_OBJECT

private slots:
    void init() { g_firstDone.store(false, std::memory_order_relaxed); }

    // Both accesses on QThread workers: each stack ends in QThread's thread start.
    void raceOnQThreadWorkers()
    {
        ProbeWorker first(true);
        ProbeWorker second(false);
        first.start();
        second.start();
        QVERIFY(first.wait(60000));
        QVERIFY(second.wait(60000));
    }

    // One access on the test's main thread, below the test library's function calls.
    void raceOnTestMainThread()
    {
        std::thread other([] {
            raceProbeWrite(1);
            markFirstDone();
        });
        waitForFirst();
        raceProbeWrite(2);
        other.join();
    }

    // A text shared by two threads without a lock: one reads it, the other assigns a new one,
    // and the toolkit's assignment frees the characters the first one read.
    void raceThroughTextAssignment()
    {
        g_sharedText = QString::number(1234567);
        const QString replacement = QString::number(7654321);
        std::thread reader([] {
            raceProbeWrite(raceProbeReadText());
            markFirstDone();
        });
        waitForFirst();
        raceProbeAssignText(replacement);
        reader.join();
    }

    // The second access runs in a functor that a queued call delivers to the main thread.
    void raceThroughQueuedCall()
    {
        std::thread other([] {
            raceProbeWrite(1);
            markFirstDone();
        });
        bool delivered = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&delivered] {
                waitForFirst();
                raceProbeWrite(2);
                delivered = true;
            },
            Qt::QueuedConnection);
        QTRY_VERIFY(delivered);
        other.join();
    }

    // The second access runs in a task of the global thread pool.
    void raceInPooledTask()
    {
        std::thread other([] {
            raceProbeWrite(1);
            markFirstDone();
        });
        QFuture<void> task = QtConcurrent::run([] {
            waitForFirst();
            raceProbeWrite(2);
        });
        task.waitForFinished();
        other.join();
    }
};

QTEST_GUILESS_MAIN(tsanprobe)
#include "tsanprobe.moc"
