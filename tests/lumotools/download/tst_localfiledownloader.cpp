/*
 * Copies real files through LocalFileDownloader and checks the signals it sends, the files it
 * leaves on disk and what its getters answer afterwards. One random source of 100 MiB is written
 * once and shared, so no test may change it; smaller sources are written by the tests that need
 * them. The temporary folder of the process is redirected to a directory of the test's own, which
 * is inspected after each test function for files left behind. Tests that compare signals attach a
 * Recorder before they call runDownload, since it notes only what is emitted after it has
 * connected.
 */
#include "lumotools/download/localfiledownloader.h"
#include "rundownload.h"
#include "testfiles.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using LumoUpdater::FileDownloader;
using LumoUpdater::LocalFileDownloader;

namespace {

// What a downloader reported, in order: start, progress fractions, the end signal and the
// status texts that are not statistics ticks.
struct Recorder
{
    // End signals and status texts share this one list, so a comparison with an expected list
    // checks their order across signals and not only their number.
    QStringList events;
    // Kept apart from the events, because the number of fractions depends on the size of the file.
    QList<double> progress;

    // The lambdas hold the address of this recorder and are connected without a context object, so
    // nothing disconnects them when the recorder goes. It must not be copied or moved, and the
    // downloader must emit nothing once it is gone.
    explicit Recorder(FileDownloader *downloader)
    {
        QObject::connect(downloader, &FileDownloader::downloadStarted,
            [this] { events << QStringLiteral("started"); });
        QObject::connect(downloader, &FileDownloader::downloadCompleted,
            [this] { events << QStringLiteral("completed"); });
        QObject::connect(downloader, &FileDownloader::downloadCanceled,
            [this] { events << QStringLiteral("canceled"); });
        QObject::connect(downloader, &FileDownloader::downloadAborted,
            [this](const QString &e) { events << QStringLiteral("aborted: ") + e; });
        QObject::connect(downloader, &FileDownloader::downloadStatus, [this](const QString &s) {
            // Statistics texts are told by their "/sec)" ending. They are left out because their
            // number and figures depend on how fast the copy runs, which would make an exact
            // comparison of events fail at random.
            if (!s.contains(QLatin1String("/sec)")))
                events << QStringLiteral("status: ") + s;
        });
        // The signal is overloaded, so its address alone would be ambiguous; QOverload picks the
        // variant that carries a fraction.
        QObject::connect(downloader, QOverload<double>::of(&FileDownloader::downloadProgress),
            [this](double value) { progress << value; });
    }
};

// Asks the sha1sum program, so the downloader's digest is checked by code independent of Qt. Gives
// an empty array when the program cannot be started, takes too long or exits with an error.
QByteArray sha1sumOf(const QString &fileName)
{
    QProcess sha1sum;
    sha1sum.start(QStringLiteral("sha1sum"), { fileName });
    if (!sha1sum.waitForFinished(Deadline::Program) || sha1sum.exitCode() != 0)
        return QByteArray();
    // The output is the digest followed by the file name. A SHA-1 of 20 bytes is written as 40 hex
    // digits, the same form that toHex() gives.
    return sha1sum.readAllStandardOutput().left(40);
}

} // namespace

class tst_LocalFileDownloader : public QObject
{
    Q_OBJECT

private:
    // Holds the sources and the named destinations. It is separate from m_temp so that these files
    // do not count as leftovers in cleanup.
    QTemporaryDir m_sources;
    QTemporaryDir m_temp; // where temporary destinations go
    QString m_bigFile;

    // Hidden is asked for too, so that a temporary file whose name begins with a dot is not
    // overlooked.
    QStringList temporaryFiles() const
    {
        return QDir(m_temp.path()).entryList(QDir::Files | QDir::Hidden);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_sources.isValid());
        QVERIFY(m_temp.isValid());
        // Must happen before a downloader chooses a temporary destination, since QDir::tempPath()
        // takes the folder from TMPDIR.
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        // If the redirection did not take effect, cleanup would watch a folder nobody writes to
        // and pass for no reason. The canonical path is compared because tempPath() may come back
        // with links resolved.
        QCOMPARE(QDir::tempPath(), QDir(m_temp.path()).canonicalPath());

        m_bigFile = m_sources.filePath(QStringLiteral("big.bin"));
        QFile file(m_bigFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // May stay uninitialized, as the loop overwrites the whole block before it is written.
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        // The fixed seed gives the same bytes in every run, so a digest that fails can be
        // reproduced.
        QRandomGenerator random(9);
        // 100 blocks of 1048576 bytes make 104857600 bytes, the size on which the limits, the byte
        // count and the cancel threshold of later tests rest.
        for (int i = 0; i < 100; ++i) {
            // fillRange counts 32-bit words, not bytes: 1048576 / 4 = 262144 words fill the block.
            random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            QCOMPARE(file.write(block), qint64(block.size()));
        }
    }

    // Runs after each test function and data row, when downloaders local to it are already
    // destroyed. A test that keeps a temporary file on purpose has to remove it itself, or it
    // fails here.
    void cleanup() { QVERIFY(temporaryFiles().isEmpty()); }

    void download_copiesLargeFileWithGrowingProgress()
    {
        // Created on the heap because the test deletes it before its end, to see the temporary
        // file go with it.
        auto *downloader = new LocalFileDownloader;
        downloader->setUrl(QUrl::fromLocalFile(m_bigFile));
        QVERIFY(downloader->canDownload());
        Recorder recorder(downloader);
        runDownload(downloader);

        // The order counts: the end signal comes before the final status text.
        QCOMPARE(recorder.events,
            QStringList({ QStringLiteral("started"), QStringLiteral("completed"),
                QStringLiteral("status: Download finished.") }));
        QVERIFY(downloader->isDownloaded());
        QVERIFY(downloader->errorString().isEmpty());
        QCOMPARE(recorder.progress.first(), 0.0);
        QCOMPARE(recorder.progress.last(), 1.0);
        // Strictly greater, so a fraction reported twice fails as well, the final 1.0 included.
        for (int i = 1; i < recorder.progress.size(); ++i)
            QVERIFY(recorder.progress.at(i) > recorder.progress.at(i - 1));
        QCOMPARE(downloader->getBytesReceived(), qint64(100 * 1024 * 1024));

        // The temporary destination survives the download and goes with the downloader.
        const QString downloaded = downloader->downloadedFileName();
        QCOMPARE(QFileInfo(downloaded).absolutePath(), QDir::tempPath());
        QCOMPARE(downloader->sha1Sum().toHex(), sha1sumOf(m_bigFile));
        QCOMPARE(sha1sumOf(downloaded), sha1sumOf(m_bigFile));

        // A second download after completion does nothing.
        QSignalSpy started(downloader, &FileDownloader::downloadStarted);
        downloader->download();
        // Delivers whatever the second call may have posted to the event loop; without this the
        // count could be zero only because a signal was still waiting.
        QCoreApplication::processEvents();
        QCOMPARE(started.size(), 0);

        // The file name was stored beforehand, since the downloader cannot be asked for it any
        // more.
        delete downloader;
        QVERIFY(!QFile::exists(downloaded));
    }

    // A file larger than the download may have fails it, and nothing of it is kept; one of
    // exactly that size arrives.
    void download_largerThanItsMaximumFails_data()
    {
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<bool>("arrives");
        // The rows stand on both sides of the border: a limit of 104857599 must refuse the
        // 104857600 bytes, a limit of 104857600 must let them through.
        QTest::newRow("one byte short") << qint64(100 * 1024 * 1024 - 1) << false;
        QTest::newRow("far below") << qint64(1000) << false;
        QTest::newRow("exactly") << qint64(100 * 1024 * 1024) << true;
    }

    void download_largerThanItsMaximumFails()
    {
        QFETCH(qint64, maximum);
        QFETCH(bool, arrives);
        LocalFileDownloader downloader;
        downloader.setUrl(QUrl::fromLocalFile(m_bigFile));
        downloader.setMaximumSize(maximum);
        Recorder recorder(&downloader);
        runDownload(&downloader);
        QCOMPARE(downloader.isDownloaded(), arrives);
        if (!arrives) {
            QVERIFY2(downloader.errorString().contains(
                         QStringLiteral("It is larger than %1 bytes, the most it may have.")
                             .arg(maximum)),
                qPrintable(downloader.errorString()));
            // Checked while the downloader still lives. In cleanup its destructor would have run,
            // and it would be unclear whether the failure or the destructor had removed the file.
            QVERIFY(temporaryFiles().isEmpty());
        }
    }

    void download_keepsFileWithoutAutoRemove()
    {
        const QString source = m_sources.filePath(QStringLiteral("small.txt"));
        TestFiles::writeFile(source, "content");
        QString downloaded;
        {
            // The inner block ends the downloader's life, so the file is read after its destructor
            // had the chance to remove it.
            LocalFileDownloader downloader;
            downloader.setUrl(QUrl::fromLocalFile(source));
            downloader.setAutoRemoveDownloadedFile(false);
            runDownload(&downloader);
            downloaded = downloader.downloadedFileName();
        }
        QCOMPARE(TestFiles::readFile(downloaded), QByteArray("content"));
        // The kept file lies in the temporary folder, where cleanup accepts none.
        QVERIFY(QFile::remove(downloaded));
    }

    void download_emptyFileCompletesWithDigestOfNothing()
    {
        const QString source = m_sources.filePath(QStringLiteral("empty"));
        TestFiles::writeFile(source, QByteArray());
        LocalFileDownloader downloader;
        downloader.setUrl(QUrl::fromLocalFile(source));
        Recorder recorder(&downloader);
        runDownload(&downloader);
        QVERIFY(downloader.isDownloaded());
        // With no bytes to copy there is no block to report, so the 0.0 of the start stays the
        // only value and no 1.0 follows.
        QCOMPARE(recorder.progress, QList<double> { 0.0 });
        // SHA-1 is defined for zero bytes too: the result is a full digest of 20 bytes, not an
        // empty array.
        QCOMPARE(
            downloader.sha1Sum().toHex(), QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
        QCOMPARE(QFileInfo(downloader.downloadedFileName()).size(), qint64(0));
    }

    void download_replacesNamedDestination()
    {
        const QString source = m_sources.filePath(QStringLiteral("new.txt"));
        const QString target = m_sources.filePath(QStringLiteral("target.txt"));
        TestFiles::writeFile(source, "new");
        // Longer than the source on purpose: written over without truncation, the 3 new bytes
        // would leave 21 old ones behind and the file would read "newer and longer content".
        TestFiles::writeFile(target, "older and longer content");
        {
            LocalFileDownloader downloader;
            downloader.setUrl(QUrl::fromLocalFile(source));
            downloader.setDownloadedFileName(target);
            downloader.setAutoRemoveDownloadedFile(false);
            runDownload(&downloader);
            QVERIFY(downloader.isDownloaded());
            QCOMPARE(downloader.downloadedFileName(), target);
        }
        QCOMPARE(TestFiles::readFile(target), QByteArray("new"));
    }

    void download_ontoSourceItselfIsRefused_data()
    {
        // Only the first row can be recognised by its name. Resolving links catches the second,
        // but a hard link has a path of its own, so the third needs a comparison of the files
        // themselves.
        QTest::addColumn<QString>("destination");
        QTest::newRow("same name") << QStringLiteral("self.txt");
        QTest::newRow("link to the source") << QStringLiteral("self-link");
        QTest::newRow("hard link to the source") << QStringLiteral("self-hard");
    }

    void download_ontoSourceItselfIsRefused()
    {
        QFETCH(QString, destination);
        // A folder of its own for each row, because the links could not be made again where they
        // exist already.
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("self.txt"));
        TestFiles::writeFile(source, "keep me");
        QVERIFY(QFile::link(source, dir.filePath(QStringLiteral("self-link"))));
        // QFile::link makes symbolic links, so the hard link is made with the POSIX call.
        QCOMPARE(::link(QFile::encodeName(source).constData(),
                     QFile::encodeName(dir.filePath(QStringLiteral("self-hard"))).constData()),
            0);

        LocalFileDownloader downloader;
        downloader.setUrl(QUrl::fromLocalFile(source));
        downloader.setDownloadedFileName(dir.filePath(destination));
        Recorder recorder(&downloader);
        runDownload(&downloader);
        const QString error = QStringLiteral("Cannot copy file \"%1\" onto itself.").arg(source);
        // There is no "started": the refusal comes before the copy begins. Here the status text
        // precedes the end signal, the other way round from a finished download.
        QCOMPARE(recorder.events, QStringList({ "status: " + error, "aborted: " + error }));
        QVERIFY(!downloader.isDownloaded());
        QCOMPARE(TestFiles::readFile(source), QByteArray("keep me"));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("self-link"))).isSymLink());
    }

    void download_reportsFailures_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QStringList>("events");

        const QString missing = m_sources.filePath(QStringLiteral("missing.bin"));
        const QString readError = QStringLiteral(
            "Cannot open file \"missing.bin\" for reading: No such file or directory");
        QTest::newRow("missing source")
            << missing << QString()
            << QStringList { "status: " + readError, "aborted: " + readError };

        const QString noFolder = m_sources.filePath(QStringLiteral("no/such/folder/out.bin"));
        const QString openError
            = QStringLiteral("Cannot open file \"out.bin\" for writing: No such file or directory");
        QTest::newRow("destination folder missing")
            << m_bigFile << noFolder
            << QStringList { "status: " + openError, "aborted: " + openError };

        const QString writeError
            = QStringLiteral("Writing to file \"/dev/full\" failed: No space left on device");
        // /dev/full can be opened but fails each write for want of space, so this is the row in
        // which "started" comes before the error.
        QTest::newRow("full device")
            << m_bigFile << QStringLiteral("/dev/full")
            << QStringList { "started", "status: " + writeError, "aborted: " + writeError };
    }

    void download_reportsFailures()
    {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(QStringList, events);

        LocalFileDownloader downloader;
        downloader.setUrl(QUrl::fromLocalFile(source));
        downloader.setDownloadedFileName(destination);
        Recorder recorder(&downloader);
        runDownload(&downloader);
        QCOMPARE(recorder.events, events);
        QVERIFY(!downloader.isDownloaded());
        QVERIFY(downloader.downloadedFileName().isEmpty());
        // Cuts the 9 characters of "aborted: " off the last event, so errorString() must be
        // exactly the text the signal carried.
        QCOMPARE(downloader.errorString(), events.last().mid(int(qstrlen("aborted: "))));
    }

    void cancelDownload_stopsCopy_data()
    {
        QTest::addColumn<bool>("named");
        QTest::newRow("temporary destination") << false;
        QTest::newRow("named destination") << true;
    }

    void cancelDownload_stopsCopy()
    {
        QFETCH(bool, named);
        const QString target = m_sources.filePath(QStringLiteral("partial.bin"));
        // Makes sure that a file found here afterwards was written by this download.
        QFile::remove(target);

        LocalFileDownloader downloader;
        downloader.setUrl(QUrl::fromLocalFile(m_bigFile));
        if (named)
            downloader.setDownloadedFileName(target);
        Recorder recorder(&downloader);
        // Cancel once a few blocks are copied.
        connect(&downloader, QOverload<double>::of(&FileDownloader::downloadProgress), &downloader,
            [&downloader](double progress) {
                // 0.01 of 104857600 bytes is 1 MiB, so the copy is truly under way when it is
                // cancelled and nearly all of the file is still to come.
                if (progress > 0.01)
                    downloader.cancelDownload();
            });
        runDownload(&downloader);

        QCOMPARE(recorder.events,
            QStringList({ QStringLiteral("started"), QStringLiteral("canceled"),
                QStringLiteral("status: Download canceled.") }));
        QVERIFY(recorder.progress.last() < 1.0);
        QVERIFY(!downloader.isDownloaded());
        QVERIFY(downloader.downloadedFileName().isEmpty());
        // A temporary destination is gone (checked in cleanup); a named one stays, partly
        // written.
        if (named) {
            QVERIFY(QFile::exists(target));
            QVERIFY(QFileInfo(target).size() < QFileInfo(m_bigFile).size());
        }

        // Cancelling when nothing runs does nothing.
        QSignalSpy canceled(&downloader, &FileDownloader::downloadCanceled);
        downloader.cancelDownload();
        QCOMPARE(canceled.size(), 0);
    }

    // A downloader destroyed while its copy runs on a pooled thread stops the copy first: the
    // thread never touches the downloader or its files afterwards, and a temporary destination
    // goes with the downloader (checked in cleanup).
    void destroyedWhileCopying_stopsCopyAndRemovesTemporaryFile()
    {
        auto *downloader = new LocalFileDownloader;
        downloader->setUrl(QUrl::fromLocalFile(m_bigFile));
        QPointer<LocalFileDownloader> guard(downloader);
        QSignalSpy ended(downloader, &FileDownloader::downloadCompleted);
        // Its deletion comes before the news of the copy's end, which is posted later.
        connect(downloader, &FileDownloader::downloadStarted, downloader, &QObject::deleteLater);
        // Called directly instead of through runDownload; QTRY_VERIFY then runs the event loop in
        // which the deferred deletion takes place.
        downloader->download();
        QTRY_VERIFY(guard.isNull());
        QCOMPARE(ended.size(), 0);
    }

    // A downloader that failed starts its next download afresh: the hash it gives covers the
    // bytes of that download only, not those of the copy that failed.
    void download_afterFailure_hashesOnlyTheNewCopy()
    {
        LocalFileDownloader downloader;
        downloader.setUrl(QUrl::fromLocalFile(m_bigFile));
        downloader.setMaximumSize(1000);
        runDownload(&downloader);
        QVERIFY(!downloader.isDownloaded());

        // Zero lifts the limit; taken as a size it would make this copy fail too.
        downloader.setMaximumSize(0);
        runDownload(&downloader);
        QVERIFY2(downloader.isDownloaded(), qPrintable(downloader.errorString()));
        QCOMPARE(downloader.sha1Sum().toHex(), sha1sumOf(m_bigFile));
    }

    void clone_hasStartValuesOnly()
    {
        LocalFileDownloader downloader;
        downloader.setUrl(QUrl::fromLocalFile(m_bigFile));
        // This and the next setting differ from the start values, so a clone that copied them
        // would be noticed below.
        downloader.setAutoRemoveDownloadedFile(false);
        downloader.setFollowRedirects(true);
        // Owns the clone and deletes it when the test ends.
        QObject parent;
        FileDownloader *clone = downloader.clone(&parent);
        QVERIFY(qobject_cast<LocalFileDownloader *>(clone));
        QCOMPARE(clone->parent(), &parent);
        QVERIFY(clone->url().isEmpty());
        QVERIFY(clone->isAutoRemoveDownloadedFile());
        QVERIFY(!clone->followRedirects());
        QVERIFY(!clone->proxyFactory());
        QCOMPARE(clone->scheme(), QStringLiteral("file"));
    }

    void canDownload_needsReadableFile()
    {
        LocalFileDownloader downloader;
        downloader.setUrl(QUrl::fromLocalFile(m_sources.filePath(QStringLiteral("nothing"))));
        QVERIFY(!downloader.canDownload());
    }
};

QTEST_GUILESS_MAIN(tst_LocalFileDownloader)

#include "tst_localfiledownloader.moc"
