/*
 * Reads a file embedded in the program through ResourceFileDownloader and checks signals,
 * progress, digest and the path it reports. A URL such as resource:/fixtures/blocks.bin is
 * answered with the Qt resource path :/fixtures/blocks.bin, and no destination file is involved.
 * Each test connects its spies and progress lambda before runDownload, as they see only what is
 * emitted later. The outcomes covered are a finished, a failed and a cancelled download.
 */
#include "lumotools/download/resourcefiledownloader.h"
#include "rundownload.h"

#include <QCryptographicHash>
#include <QtTest>

using LumoUpdater::FileDownloader;
using LumoUpdater::ResourceFileDownloader;

namespace {

// Reads the whole file into memory, which is fine for a small fixture. An unreadable file gives an
// empty array, which does not match a real digest.
QByteArray sha1OfFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
}

} // namespace

class tst_ResourceFileDownloader : public QObject
{
    Q_OBJECT

private slots:
    void download_readsEmbeddedResource()
    {
        ResourceFileDownloader downloader;
        downloader.setUrl(QUrl(QStringLiteral("resource:/fixtures/blocks.bin")));
        QVERIFY(downloader.canDownload());
        QSignalSpy started(&downloader, &FileDownloader::downloadStarted);
        QSignalSpy completed(&downloader, &FileDownloader::downloadCompleted);
        QSignalSpy speed(&downloader, &FileDownloader::downloadSpeed);
        QSignalSpy status(&downloader, &FileDownloader::downloadStatus);
        // Five values are expected: 0.0 at the start and one for each block. Three full blocks
        // make 3 * 32768 = 98304 bytes, and the remaining 1696 bytes bring the last value to 1.0.
        QList<double> progress;
        connect(&downloader, QOverload<double>::of(&FileDownloader::downloadProgress),
            [&progress](double value) { progress << value; });
        runDownload(&downloader);

        QCOMPARE(started.size(), 1);
        QCOMPARE(completed.size(), 1);
        QVERIFY(downloader.isDownloaded());
        QCOMPARE(downloader.downloadedFileName(), QStringLiteral(":/fixtures/blocks.bin"));
        // Compared with the fixture on disk and then with a fixed digest, so a fixture that
        // changed in both places is still noticed.
        QCOMPARE(downloader.sha1Sum(), sha1OfFile(QStringLiteral(SANDREL_TEST_DATA "/blocks.bin")));
        QCOMPARE(
            downloader.sha1Sum().toHex(), QByteArray("23407cd4143e77cd9bfe72cabf65d5772b06b2a2"));
        // 100000 bytes in blocks of 32768.
        QCOMPARE(progress,
            QList<double>({ 0.0, 32768 / 100000.0, 65536 / 100000.0, 98304 / 100000.0, 1.0 }));
        // No statistics tick: only the final status.
        QCOMPARE(speed.size(), 0);
        QCOMPARE(status.size(), 1);
        QCOMPARE(status.first().first().toString(), QStringLiteral("Download finished."));

        // Nothing is written, so nothing is removed when auto-remove is on.
        downloader.setDownloadedFileName(QStringLiteral("/tmp/ignored"));
        // The name set just before is ignored: the reported path stays that of the resource.
        QCOMPARE(downloader.downloadedFileName(), QStringLiteral(":/fixtures/blocks.bin"));
    }

    void download_reportsMissingResource()
    {
        ResourceFileDownloader downloader;
        downloader.setUrl(QUrl(QStringLiteral("resource:/fixtures/missing.bin")));
        QVERIFY(!downloader.canDownload());
        QSignalSpy started(&downloader, &FileDownloader::downloadStarted);
        QSignalSpy aborted(&downloader, &FileDownloader::downloadAborted);
        QList<double> progress;
        connect(&downloader, QOverload<double>::of(&FileDownloader::downloadProgress),
            [&progress](double value) { progress << value; });
        runDownload(&downloader);

        // Unlike a local file that cannot be opened, a missing resource is still announced as
        // started, and progress runs from 0.0 to 1.0 before the test sees the abort.
        QCOMPARE(started.size(), 1);
        QCOMPARE(progress, QList<double>({ 0.0, 1.0 }));
        QCOMPARE(aborted.size(), 1);
        const QString expected = QStringLiteral(
            "Cannot read resource file \":/fixtures/missing.bin\": No such file or directory");
        QCOMPARE(aborted.first().first().toString(), expected);
        QCOMPARE(downloader.errorString(), expected);
        QVERIFY(!downloader.isDownloaded());
        QVERIFY(downloader.downloadedFileName().isEmpty());
    }

    void cancelDownload_keepsResourcePath()
    {
        ResourceFileDownloader downloader;
        downloader.setUrl(QUrl(QStringLiteral("resource:/fixtures/blocks.bin")));
        QSignalSpy completed(&downloader, &FileDownloader::downloadCompleted);
        QSignalSpy canceled(&downloader, &FileDownloader::downloadCanceled);
        connect(&downloader, QOverload<double>::of(&FileDownloader::downloadProgress), &downloader,
            [&downloader](double progress) {
                // 0.0 is reported before a block is read, so the cancellation comes with the first
                // block at 0.32768, while three more are still to come.
                if (progress > 0.0)
                    downloader.cancelDownload();
            });
        runDownload(&downloader);
        QCOMPARE(canceled.size(), 1);
        QCOMPARE(completed.size(), 0);
        QVERIFY(!downloader.isDownloaded());
        // The path names the resource itself and not a partial copy, so it stays; the local
        // downloader gives an empty name after a cancellation.
        QCOMPARE(downloader.downloadedFileName(), QStringLiteral(":/fixtures/blocks.bin"));
    }

    void clone_isResourceDownloader()
    {
        ResourceFileDownloader downloader;
        // Cloned without a parent, so the test has to own it.
        std::unique_ptr<FileDownloader> clone(downloader.clone());
        QVERIFY(qobject_cast<ResourceFileDownloader *>(clone.get()));
        QCOMPARE(clone->scheme(), QStringLiteral("resource"));
    }
};

QTEST_GUILESS_MAIN(tst_ResourceFileDownloader)

#include "tst_resourcefiledownloader.moc"
