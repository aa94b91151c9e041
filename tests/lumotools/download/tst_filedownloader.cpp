/*
 * Tests the speed, status text, remaining time, authenticator and properties of FileDownloader
 * without any transfer. A small subclass stubs the download steps and opens up the protected
 * statistics calls, so each test hands in byte counts and progress and triggers the reports
 * itself. Results come back as signals, which are caught on the same thread without an event loop
 * and compared with exact numbers or text. Expected speeds rest on a tick of 100 ms: bytes per
 * tick times ten gives bytes per second.
 */
#include "lumotools/download/filedownloader.h"

#include <QSignalSpy>
#include <QtTest>

using LumoUpdater::FileDownloader;

namespace {

// A downloader that fetches nothing: it lets the test set progress and samples and drive the
// statistics tick by hand.
class StatisticsDownloader : public FileDownloader
{
public:
    // The scheme given here is the one properties_areReadableAndWritable() reads back.
    StatisticsDownloader()
        : FileDownloader(QStringLiteral("test"))
    {
    }

    // No test here starts or clones a download, so the overrides only need fixed answers.
    bool canDownload() const override { return false; }
    bool isDownloaded() const override { return false; }
    QString downloadedFileName() const override { return QString(); }
    void setDownloadedFileName(const QString &) override { }
    FileDownloader *clone(QObject *parent) const override
    {
        Q_UNUSED(parent)
        return nullptr;
    }

    using FileDownloader::addSample;
    using FileDownloader::emitDownloadSpeed;
    using FileDownloader::emitDownloadStatus;
    using FileDownloader::emitEstimatedDownloadTime;
    using FileDownloader::setProgress;

    // One tick with the given number of bytes taken in since the last one.
    qint64 tick(qint64 bytes)
    {
        // The spy is connected before the speed is emitted and lives for this call only, so its
        // first entry belongs to this tick.
        QSignalSpy spy(this, &FileDownloader::downloadSpeed);
        addSample(bytes);
        emitDownloadSpeed();
        // A result of -1 means that no signal came, which a test can tell from a real speed of 0.
        return spy.isEmpty() ? -1 : spy.first().first().toLongLong();
    }

    QString status()
    {
        QSignalSpy spy(this, &FileDownloader::downloadStatus);
        emitDownloadStatus();
        return spy.isEmpty() ? QString() : spy.first().first().toString();
    }

protected:
    void onError() override { }
    void onSuccess() override { }

private:
    void doDownload() override { }
};

} // namespace

class tst_FileDownloader : public QObject
{
    Q_OBJECT

private slots:
    void emitDownloadSpeed_averagesOverFiftyTicks()
    {
        StatisticsDownloader downloader;
        // The first tick averages over one sample: 100 bytes per 100 ms.
        QCOMPARE(downloader.tick(100), qint64(1000));
        // Two samples so far: (100 + 300) / 2 = 200 bytes per tick, or 2000 per second.
        QCOMPARE(downloader.tick(300), qint64(2000));
        // These 48 empty ticks bring the count to fifty, which fills the window but pushes nothing
        // out yet.
        for (int i = 2; i < 50; ++i)
            downloader.tick(0);
        // Of the fifty samples kept only 300 is not zero: 300 / 50 = 6 bytes per tick, or 60 per
        // second.
        QCOMPARE(downloader.tick(0), qint64(60)); // 51st tick: the sample of 100 is gone
        QCOMPARE(downloader.tick(0), qint64(0)); // and then the sample of 300
    }

    void emitDownloadSpeed_ringKeepsLastFiftySamples()
    {
        StatisticsDownloader downloader;
        // Ticks without data count in the divisor too, so these 49 lower the average of the one
        // that follows.
        for (int i = 0; i < 49; ++i)
            downloader.tick(0);
        // Fifty samples of which one holds 500 bytes: 500 / 50 = 10 bytes per tick.
        QCOMPARE(downloader.tick(500), qint64(100));
    }

    void emitDownloadStatus_describesProgress_data()
    {
        // A total of 0 stands for an unknown size, and 0 bytes per tick gives a speed of 0.
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("bytesPerTick");
        QTest::addColumn<QString>("expected");

        // With nothing received and no total the progress part is empty, so the text begins with
        // the space before the speed.
        QTest::newRow("nothing known")
            << qint64(0) << qint64(0) << qint64(0) << " (0.00 bytes/sec) - unknown time remaining.";
        QTest::newRow("received of unknown total")
            << qint64(2048) << qint64(0) << qint64(0)
            << "2.00 KB downloaded. (0.00 bytes/sec) - unknown time remaining.";
        // 1572864 is 1.5 times 1048576 and the total is 3 times that, so both are in MB and the
        // unit follows the total only.
        QTest::newRow("same unit is written once")
            << qint64(1572864) << qint64(3145728) << qint64(0)
            << "1.50 of 3.00 MB (0.00 bytes/sec) - unknown time remaining.";
        // 524288 bytes are half a MB and are shown as 512 KB, so each number needs its own unit.
        QTest::newRow("different units")
            << qint64(524288) << qint64(3145728) << qint64(0)
            << "512.00 KB of 3.00 MB (0.00 bytes/sec) - unknown time remaining.";
        // 100 bytes per tick are 1000 bytes per second.
        QTest::newRow("exactly one hour")
            << qint64(0) << qint64(3600000) << qint64(100)
            << "0.00 bytes of 3.43 MB (1000.00 bytes/sec) - 1 hour(s), 1 second(s) "
               "remaining.";
        // 125000 bytes at 1000 per second take 125 seconds, that is 2 minutes and 5 seconds; the 5
        // seconds are left out.
        QTest::newRow("minutes hide seconds")
            << qint64(0) << qint64(125000) << qint64(100)
            << "0.00 bytes of 122.07 KB (1000.00 bytes/sec) - 2 minute(s) remaining.";
        // A remainder of 0 seconds is written as 1. The row of exactly one hour ends in "1
        // second(s)" likewise, as 3600 seconds leave no minutes and no seconds.
        QTest::newRow("nothing left shows one second")
            << qint64(1000) << qint64(1000) << qint64(100)
            << "1000.00 of 1000.00 bytes (1000.00 bytes/sec) - 1 second(s) remaining.";
        // 90061 seconds are 86400 + 3600 + 60 + 1: a day, an hour, a minute and a second, which is
        // hidden beside the minute.
        QTest::newRow("days and hours")
            << qint64(0) << qint64(90061000) << qint64(100)
            << "0.00 bytes of 85.89 MB (1000.00 bytes/sec) - 1 day(s), 1 hour(s), 1 "
               "minute(s) remaining.";
        QTest::newRow("seconds only") << qint64(0) << qint64(42000) << qint64(100)
                                      << "0.00 bytes of 41.02 KB (1000.00 bytes/sec) - 42 "
                                         "second(s) remaining.";
    }

    void emitDownloadStatus_describesProgress()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(qint64, bytesPerTick);
        QFETCH(QString, expected);

        StatisticsDownloader downloader;
        // One tick is enough to set the speed, since the average then covers a single sample.
        downloader.tick(bytesPerTick);
        downloader.setProgress(received, total);
        QCOMPARE(downloader.status(), expected);
    }

    // The signal comes on each of the three calls, with -1 in place of the seconds when no
    // estimate is possible.
    void emitEstimatedDownloadTime_isUnknownWithoutSpeedOrTotal()
    {
        StatisticsDownloader downloader;
        QSignalSpy spy(&downloader, &FileDownloader::estimatedDownloadTime);
        // The total is known but no sample has been taken in, so there is no speed to divide by.
        downloader.setProgress(0, 5000);
        downloader.emitEstimatedDownloadTime();
        // 100 bytes per tick are 1000 per second, so the 5000 bytes left take 5 seconds.
        downloader.tick(100);
        downloader.emitEstimatedDownloadTime();
        // The speed is still there, but without a total the time is unknown again.
        downloader.setProgress(10, 0);
        downloader.emitEstimatedDownloadTime();
        QCOMPARE(spy.size(), 3);
        QCOMPARE(spy.at(0).first().toInt(), -1);
        QCOMPARE(spy.at(1).first().toInt(), 5);
        QCOMPARE(spy.at(2).first().toInt(), -1);
    }

    void setAuthenticator_emitsOnlyOnChange()
    {
        StatisticsDownloader downloader;
        // Keeps a copy of each emitted authenticator, so both the number of signals and the last
        // value can be checked.
        QList<QAuthenticator> spy;
        connect(&downloader, &FileDownloader::authenticatorChanged,
            [&spy](const QAuthenticator &authenticator) { spy << authenticator; });
        QAuthenticator empty;
        downloader.setAuthenticator(empty); // the first call always stores and emits
        QCOMPARE(spy.size(), 1);

        QAuthenticator user;
        user.setUser(QStringLiteral("user"));
        user.setPassword(QStringLiteral("secret"));
        downloader.setAuthenticator(user);
        QCOMPARE(spy.size(), 2);
        // A separate object with equal user and password: the comparison goes by value, so this
        // call must not emit.
        QAuthenticator same;
        same.setUser(QStringLiteral("user"));
        same.setPassword(QStringLiteral("secret"));
        downloader.setAuthenticator(same);
        QCOMPARE(spy.size(), 2);
        QCOMPARE(spy.last().user(), QStringLiteral("user"));
        QCOMPARE(downloader.authenticator().user(), QStringLiteral("user"));
    }

    void properties_areReadableAndWritable()
    {
        StatisticsDownloader downloader;
        QCOMPARE(downloader.property("scheme").toString(), QStringLiteral("test"));
        QVERIFY(downloader.property("autoRemoveDownloadedFile").toBool());
        // Writing by property name and reading through the getter shows that both reach the same
        // value.
        QVERIFY(downloader.setProperty("url", QUrl(QStringLiteral("file:///tmp/x"))));
        QCOMPARE(downloader.url(), QUrl(QStringLiteral("file:///tmp/x")));
        QVERIFY(downloader.setProperty("autoRemoveDownloadedFile", false));
        QVERIFY(!downloader.isAutoRemoveDownloadedFile());
        QVERIFY(!downloader.followRedirects());
        QVERIFY(!downloader.ignoreSslErrors());
        QVERIFY(downloader.proxyFactory() == nullptr);
        // The digest of nothing taken in yet.
        QCOMPARE(
            downloader.sha1Sum().toHex(), QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc file is included after the class
// because Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(tst_FileDownloader)

#include "tst_filedownloader.moc"
