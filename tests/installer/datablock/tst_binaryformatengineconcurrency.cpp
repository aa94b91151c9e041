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
                    QDir(QString("installer://w%1").arg(i)).entryList(QDir::Files);
                    QDir(QStringLiteral("installer://")).entryList(QDir::Dirs);
                    ++reads;
                }
            });
        }

        const QString extra = dir.filePath("extra");
        QFile(extra).open(QIODevice::WriteOnly);
        for (int round = 0; round < 200; ++round) {
            handler->registerResource(QString("installer://new%1/a.7z").arg(round % 7), extra);
            ResourceCollection collection(QByteArray("batch") + QByteArray::number(round % 5));
            collection.appendResource(QSharedPointer<Resource>::create(extra));
            handler->registerResources({ collection });
        }
        stop = true;
        for (std::thread &worker : workers)
            worker.join();

        QCOMPARE(failures.load(), 0);
        QVERIFY(reads.load() >= 20 * workerCount);
        handler->clear();
    }
};

QTEST_GUILESS_MAIN(tst_binaryformatengineconcurrency)
#include "tst_binaryformatengineconcurrency.moc"
