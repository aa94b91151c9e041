#include "installer/system/sharedwork.h"

#include <QtTest>

#include <atomic>
#include <new>
#include <stdexcept>
#include <vector>

using namespace Nuvex;

class tst_sharedwork : public QObject
{
    Q_OBJECT

private slots:
    // Every item is worked on once, in shares numbered in their order.
    void everyItemOnce_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("threads");
        QTest::newRow("none") << 0 << 4;
        QTest::newRow("one on one thread") << 1 << 1;
        QTest::newRow("fewer items than threads") << 3 << 8;
        QTest::newRow("uneven shares") << 1001 << 4;
        QTest::newRow("even shares") << 1024 << 4;
    }

    void everyItemOnce()
    {
        QFETCH(int, count);
        QFETCH(int, threads);
        // Each item and each share is written by the one thread that works on it.
        std::vector<int> seen(size_t(count), 0);
        std::vector<int> firstOfShare(size_t(threads), -1);
        workInShares(count, threads, [&](int share, int from, int to) {
            firstOfShare[size_t(share)] = from;
            for (int i = from; i < to; ++i)
                ++seen[size_t(i)];
        });
        for (int i = 0; i < count; ++i)
            QCOMPARE(seen[size_t(i)], 1);
        int last = -1;
        for (const int first : firstOfShare) {
            if (first < 0)
                continue;
            QVERIFY(first > last);
            last = first;
        }
    }

    // What a share throws, on the calling thread or on one of its own (memory running out while
    // a part of a large file is read), comes out of the call once every share has ended, as it
    // would from work done on the calling thread alone; the process goes on.
    void aThrownShare_isRethrownOnTheCallingThread_data()
    {
        QTest::addColumn<int>("throwing");
        QTest::newRow("the calling thread's share") << 0;
        QTest::newRow("a share on a thread of its own") << 2;
        QTest::newRow("the last share") << 3;
    }

    void aThrownShare_isRethrownOnTheCallingThread()
    {
        QFETCH(int, throwing);
        std::atomic<int> done { 0 };
        QVERIFY_EXCEPTION_THROWN(workInShares(400, 4,
                                     [&](int share, int from, int to) {
                                         if (share == throwing)
                                             throw std::bad_alloc();
                                         done += to - from;
                                     }),
            std::bad_alloc);
        // The other shares ran to their end before the call came back.
        QCOMPARE(done.load(), 300);
    }

    // Of several failed shares, the first in their order is the one that comes out.
    void severalThrownShares_theFirstComesOut()
    {
        try {
            workInShares(400, 4, [](int share, int, int) {
                if (share >= 1)
                    throw std::runtime_error(std::to_string(share));
            });
            QFAIL("Nothing was thrown.");
        } catch (const std::runtime_error &error) {
            QCOMPARE(QByteArray(error.what()), QByteArray("1"));
        }
    }
};

QTEST_GUILESS_MAIN(tst_sharedwork)

#include "tst_sharedwork.moc"
