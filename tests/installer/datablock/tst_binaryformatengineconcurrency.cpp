/*
 * Puts the shared handler under load from several std::threads and checks that reads stay correct.
 * The first test gives each worker a file of its own while the main thread keeps changing other
 * collections; the second lets all threads compete for a single resource. Threads only count their
 * results, and the main thread compares the counts after joining them, since a failing QCOMPARE in
 * a worker would merely return from its lambda. Both tests clear the handler at the end because it
 * outlives them.
 */
#include "installer/data/binaryformatenginehandler.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace Nuvex;

// Worker threads read and list installer:// files while the main thread registers collections,
// as meta-archive unpacking does while downloads register their archives.
class tst_binaryformatengineconcurrency : public QObject
{
    Q_OBJECT

private slots:
    void workersRead_whileMainThreadRegisters()
    {
        QTemporaryDir dir;
        const int workerCount = 4;
        BinaryFormatEngineHandler *handler = BinaryFormatEngineHandler::instance();

        QVector<QByteArray> contents;
        for (int i = 0; i < workerCount; ++i) {
            // Contents differ in digit and length: worker 2 expects 3002 times "2". Bytes from
            // another worker's file can therefore not pass as its own.
            const QByteArray content = QByteArray::number(i).repeated(3000 + i);
            QFile file(dir.filePath(QString::number(i)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), qint64(content.size()));
            file.close();
            contents.append(content);
            handler->registerResource(
                QString("installer://w%1/payload.7z").arg(i), file.fileName());
        }

        std::atomic<bool> stop { false };
        std::atomic<int> failures { 0 };
        std::atomic<int> reads { 0 };
        std::vector<std::thread> workers;
        for (int i = 0; i < workerCount; ++i) {
            // The index is captured by value because the loop goes on changing it. The rest is
            // shared by reference and stays valid until the join below; contents is no longer
            // modified once threads run.
            workers.emplace_back([&, i] {
                const QString name = QString("installer://w%1/payload.7z").arg(i);
                // Each worker reads until the main thread is done, and at least a few times.
                for (int round = 0; round < 20 || !stop.load(); ++round) {
                    QFile file(name);
                    if (!file.open(QIODevice::ReadOnly)) {
                        qWarning("open %d %s", i, qPrintable(file.errorString()));
                        ++failures;
                    } else if (file.readAll() != contents.at(i)) {
                        qWarning("read %d", i);
                        ++failures;
                    }
                    file.close();
                    if (!QFileInfo(name).isFile())
                        ++failures;
                    // The lists are discarded: what they contain changes during the run, and the
                    // point is to walk the collections while they are being registered.
                    QDir(QString("installer://w%1").arg(i)).entryList(QDir::Files);
                    QDir(QStringLiteral("installer://")).entryList(QDir::Dirs);
                    ++reads;
                }
            });
        }

        const QString extra = dir.filePath("extra");
        // The temporary QFile creates an empty file and closes it at the end of the statement.
        QFile(extra).open(QIODevice::WriteOnly);
        for (int round = 0; round < 200; ++round) {
            // The remainders cycle through seven and five names, so early rounds add collections
            // and later ones replace them. None is called "w...", so the workers' files stay
            // registered throughout.
            handler->registerResource(QString("installer://new%1/a.7z").arg(round % 7), extra);
            ResourceCollection collection(QByteArray("batch") + QByteArray::number(round % 5));
            collection.appendResource(QSharedPointer<Resource>::create(extra));
            handler->registerResources({ collection });
        }
        // Has to precede the joins, as workers keep looping until they see it.
        stop = true;
        for (std::thread &worker : workers)
            worker.join();

        QCOMPARE(failures.load(), 0);
        QVERIFY(reads.load() >= 20 * workerCount);
        handler->clear();
    }

    // One resource has one open state: of several threads opening it at once exactly one gets
    // it, and the others are refused until it is closed again.
    void oneResource_openedFromManyThreads()
    {
        QTemporaryDir dir;
        QByteArray content(20000, Qt::Uninitialized);
        // The second term breaks the repetition that i * 7 alone would have every 256 bytes: byte
        // 0 is 0, byte 256 is 1. Data read from a wrong offset thus shows up.
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(i * 7 + i / 251);
        QFile backing(dir.filePath("payload.7z"));
        QVERIFY(backing.open(QIODevice::WriteOnly));
        QCOMPARE(backing.write(content), qint64(content.size()));
        backing.close();
        BinaryFormatEngineHandler *handler = BinaryFormatEngineHandler::instance();
        handler->registerResource("installer://shared/payload.7z", backing.fileName());

        const int threadCount = 8;
        const int tries = 1000;
        std::atomic<int> wrongReads { 0 };
        // Plain int is enough, as each thread writes only its own element and the main thread
        // reads them after the joins. The wrongReads counter is shared and must be atomic.
        std::vector<int> reads(threadCount, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < tries; ++i) {
                    QFile file("installer://shared/payload.7z");
                    while (!file.open(QIODevice::ReadOnly))
                        std::this_thread::yield(); // another thread holds it
                    if (file.readAll() != content)
                        ++wrongReads;
                    else
                        ++reads[t];
                    // Releases the resource, so that the open() of a waiting thread can succeed.
                    file.close();
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();

        QCOMPARE(wrongReads.load(), 0);
        // Every thread must reach its full 1000 correct reads; a refused open only delays a try
        // and does not use it up.
        for (int t = 0; t < threadCount; ++t)
            QCOMPARE(reads[t], tries);
        handler->clear();
    }
};

QTEST_GUILESS_MAIN(tst_binaryformatengineconcurrency)
#include "tst_binaryformatengineconcurrency.moc"
