/*
 * Runs UpdateFinder on small package sources made on the spot and checks which updates it picks,
 * what it reports and how it ends. repository() writes an index file into a new folder, and the
 * fixture's run() connects a finder to a Run record, starts it and hands the record back. The
 * finder handles events itself until its search has ended, so the results can be checked directly
 * after that call. Local and embedded indexes are read in place; other URL schemes go to a
 * downloader, for which two test schemes are registered before the first test.
 */
#include "lumotools/download/filedownloader.h"
#include "lumotools/download/filedownloaderfactory.h"
#include "lumotools/repository/localpackagehub.h"
#include "lumotools/update/update.h"
#include "lumotools/update/updatefinder.h"

#include "nginxserver.h"

#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

using LumoUpdater::FileDownloader;
using LumoUpdater::FileDownloaderFactory;
using LumoUpdater::LocalPackageHub;
using LumoUpdater::Update;
using LumoUpdater::UpdateFinder;
using LumoUpdater::UpdatesInfo;
using Nuvex::PackageSource;

namespace {

// Fetches a local file named by the path of a "copy" URL, the way a network downloader
// delivers a file: from the event loop, into a temporary file. A missing file ends with an
// abort followed by a cancel, as a network downloader does when its credentials dialog is
// rejected.
class CopyDownloader : public FileDownloader
{
    Q_OBJECT

public:
    explicit CopyDownloader(QObject *parent = nullptr)
        : FileDownloader(QStringLiteral("copy"), parent)
    {
    }
    ~CopyDownloader() override
    {
        // The temporary file lives as long as the downloader unless the base class is told to keep
        // it. The name is empty when nothing was fetched.
        if (isAutoRemoveDownloadedFile() && !m_fileName.isEmpty())
            QFile::remove(m_fileName);
    }

    bool canDownload() const override { return true; }
    bool isDownloaded() const override { return m_downloaded; }
    QString downloadedFileName() const override { return m_fileName; }
    void setDownloadedFileName(const QString &name) override { m_fileName = name; }
    FileDownloader *clone(QObject *parent) const override { return new CopyDownloader(parent); }

protected:
    void onError() override { }
    void onSuccess() override { m_downloaded = true; }

private Q_SLOTS:
    void doDownload() override
    {
        // Host and user information are ignored, so a local URL can be turned into a download by
        // changing nothing but its scheme.
        QFile source(url().path());
        if (!source.open(QIODevice::ReadOnly)) {
            setDownloadAborted(source.errorString());
            setDownloadCanceled();
            return;
        }
        QTemporaryFile target;
        // The file has to outlast this function, since its reader opens it later by name. Removing
        // it becomes the task of the destructor.
        target.setAutoRemove(false);
        // A short write counts as a failure as well: write() returns the number of bytes written,
        // or -1, and this must equal the size of the source.
        if (!target.open() || target.write(source.readAll()) != source.size()) {
            setDownloadAborted(target.errorString());
            return;
        }
        // Set before completion is announced, because a receiver may ask for the file name right
        // away.
        m_fileName = target.fileName();
        setDownloadCompleted();
    }

private:
    QString m_fileName;
    bool m_downloaded = false;
};

// A download that never ends by itself.
class StallingDownloader : public CopyDownloader
{
    Q_OBJECT

public:
    explicit StallingDownloader(QObject *parent = nullptr)
        : CopyDownloader(parent)
    {
    }

private Q_SLOTS:
    void doDownload() override { }
};

// The three values are filled in together, so a "%2" inside a name would stay as it is. They are
// not escaped and must therefore contain no XML markup.
QString package(const QString &name, const QString &version, const QString &displayName = {})
{
    return QStringLiteral("<PackageUpdate><Name>%1</Name><Version>%2</Version>"
                          "<ReleaseDate>2026-01-01</ReleaseDate><DisplayName>%3</DisplayName>"
                          "</PackageUpdate>")
        .arg(name, version, displayName);
}

// Collects what the signals of one search delivered. The two ends are counted instead of flagged,
// so a signal sent twice would show.
struct Run
{
    QList<int> progress;
    QStringList progressTexts;
    QStringList errors;
    int finished = 0;
    int stopped = 0;
};

} // namespace

class tst_UpdateFinder : public QObject
{
    Q_OBJECT

private:
    // Holds the indexes of all tests and is removed with the test object.
    QTemporaryDir m_dir;
    // The finder receives the hub as a weak pointer, so this member is what keeps the hub alive
    // during a search.
    std::shared_ptr<LocalPackageHub> m_hub;
    // Not reset between tests, so that each repository gets a folder of its own and no index is
    // overwritten.
    int m_repositoryCount = 0;

    // A folder holding an index with the given application name and packages; its URL.
    QUrl repository(const QString &applicationName, const QStringList &packages)
    {
        const QString folder = m_dir.filePath(QString::number(++m_repositoryCount));
        QDir().mkpath(folder);
        QFile file(folder + QLatin1String("/Updates.xml"));
        if (!file.open(QIODevice::WriteOnly))
            return QUrl();
        // The text reaches the disk when the file object goes out of scope, which happens before
        // the caller gets the URL.
        file.write(QStringLiteral("<Updates><ApplicationName>%1</ApplicationName>"
                                  "<ApplicationVersion>1.0</ApplicationVersion>%2</Updates>")
                       .arg(applicationName, packages.join(QString()))
                       .toUtf8());
        return QUrl::fromLocalFile(folder);
    }

    Run run(UpdateFinder &finder, const QSet<PackageSource> &sources)
    {
        // The connected functions below hold a reference to this local record, so they serve this
        // one search; the tests use a new finder for each call.
        Run result;
        // The finders of these tests live on the stack and must not delete themselves at the end.
        finder.setAutoDelete(false);
        finder.setLocalPackageHub(m_hub);
        finder.setPackageSources(sources);
        connect(&finder, &UpdateFinder::progressValue,
            [&result](int value) { result.progress << value; });
        connect(&finder, &UpdateFinder::progressText,
            [&result](const QString &text) { result.progressTexts << text; });
        connect(&finder, &UpdateFinder::error, [&result](int code, const QString &text) {
            // 5 is the code of an error reported by the running search. Refused requests have
            // other codes, such as the 2 for a refused pause, and are left out.
            if (code == 5)
                result.errors << text;
        });
        connect(&finder, &UpdateFinder::finished, [&result] { ++result.finished; });
        connect(&finder, &UpdateFinder::stopped, [&result] { ++result.stopped; });
        // Returns after the search has finished, failed or been stopped, with events handled in
        // between where downloads are needed.
        finder.run();
        return result;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Sends temporary files into the test folder, where the download test counts them. It has
        // to be set before the first download creates one.
        qputenv("TMPDIR", QFile::encodeName(m_dir.path()));
        // The factory picks a downloader by the scheme of the URL, so "copy" and "stall" URLs lead
        // to the two classes above.
        FileDownloaderFactory::instance().registerProduct<CopyDownloader>(QStringLiteral("copy"));
        FileDownloaderFactory::instance().registerProduct<StallingDownloader>(
            QStringLiteral("stall"));
    }

    void init()
    {
        // Runs before each test and each data row, so a hub replaced by one test does not reach
        // the next.
        m_hub = std::make_shared<LocalPackageHub>();
        // No test creates this file, and the download test, which counts the files in the folder,
        // relies on that.
        m_hub->setFileName(m_dir.filePath(QStringLiteral("components.xml")));
        // The name that an index has to list for its packages to be considered.
        m_hub->setApplicationName(QStringLiteral("Mine"));
    }

    // The sources are handed over as a set, which has no order. Swapping the priorities shows that
    // the priority decides and not the order in which the sources happen to be read.
    void run_higherPriorityWinsOnEqualVersions_data()
    {
        QTest::addColumn<int>("firstPriority");
        QTest::addColumn<int>("secondPriority");
        QTest::newRow("second higher") << 1 << 2;
        QTest::newRow("first higher") << 2 << 1;
    }

    void run_higherPriorityWinsOnEqualVersions()
    {
        QFETCH(int, firstPriority);
        QFETCH(int, secondPriority);
        const QUrl first = repository(QStringLiteral("Mine"),
            { package(QStringLiteral("pkg"), QStringLiteral("1.0"), QStringLiteral("first")) });
        const QUrl second = repository(QStringLiteral("Mine"),
            { package(QStringLiteral("pkg"), QStringLiteral("1.0"), QStringLiteral("second")) });
        UpdateFinder finder;
        const Run result = run(
            finder, { PackageSource(first, firstPriority), PackageSource(second, secondPriority) });
        QCOMPARE(result.finished, 1);
        QCOMPARE(finder.updates().size(), 1);
        // Both repositories offer the same name and version, so the display name is what reveals
        // which one was chosen.
        const Update *update = finder.updates().first();
        QCOMPARE(update->packageSource().priority, 2);
        QCOMPARE(update->data(QStringLiteral("DisplayName")).toString(),
            firstPriority == 2 ? QStringLiteral("first") : QStringLiteral("second"));
    }

    void run_newerVersionWinsOverPriority()
    {
        // This source has the higher priority but offers "pkg" in 1.0 against 1.0.1, so it loses
        // that package. Its other package shows that the source is not dropped as a whole.
        const QUrl high = repository(QStringLiteral("Mine"),
            { package(QStringLiteral("pkg"), QStringLiteral("1.0")),
                package(QStringLiteral("only-high"), QStringLiteral("1")) });
        const QUrl low = repository(
            QStringLiteral("Mine"), { package(QStringLiteral("pkg"), QStringLiteral("1.0.1")) });
        UpdateFinder finder;
        const Run result = run(finder, { PackageSource(high, 5), PackageSource(low, 1) });
        QCOMPARE(result.finished, 1);
        QCOMPARE(finder.updates().size(), 2);
        // Searches by name, since the order of the updates is not fixed.
        for (const Update *update : finder.updates()) {
            if (update->data(QStringLiteral("Name")).toString() == QLatin1String("pkg")) {
                QCOMPARE(
                    update->data(QStringLiteral("Version")).toString(), QStringLiteral("1.0.1"));
                QCOMPARE(update->packageSource().url, low);
            }
        }
        QCOMPARE(result.progressTexts.last(), QStringLiteral("2 update(s) found."));
    }

    void run_takesIndexesReadBefore()
    {
        // The index handed over wins over the file, which is not read again: here the file has
        // gone, and the other source is still read from its file.
        const QUrl handed = repository(
            QStringLiteral("Mine"), { package(QStringLiteral("handed"), QStringLiteral("1.0")) });
        const QString index = handed.toLocalFile() + QStringLiteral("/Updates.xml");
        UpdatesInfo read;
        // The index has to be read before its file is removed below; the validity check makes sure
        // that it was.
        read.setFileName(index);
        QVERIFY2(read.isValid(), qPrintable(read.errorString()));
        QVERIFY(QFile::remove(index));
        const QUrl other = repository(
            QStringLiteral("Mine"), { package(QStringLiteral("other"), QStringLiteral("1.0")) });

        UpdateFinder finder;
        // The index is found by the URL of its source, so the key has to equal the URL in the
        // package source.
        finder.setReadIndexes({ { handed, read } });
        const Run result = run(finder, { PackageSource(handed, 1), PackageSource(other, 1) });
        QCOMPARE(result.finished, 1);
        // A second attempt to read the removed file would show up here as an error.
        QVERIFY2(result.errors.isEmpty(), qPrintable(result.errors.join(QLatin1Char('\n'))));
        QStringList names;
        for (const Update *update : finder.updates())
            names.append(update->data(QStringLiteral("Name")).toString());
        names.sort();
        QCOMPARE(names, QStringList({ QStringLiteral("handed"), QStringLiteral("other") }));
    }

    void run_firstEntryWinsWithinOneIndex()
    {
        // The same name stands in the index three times: the second entry is no newer than the
        // first and the third is older, so neither replaces it.
        const QUrl url = repository(QStringLiteral("Mine"),
            { package(QStringLiteral("pkg"), QStringLiteral("2.0"), QStringLiteral("first")),
                package(QStringLiteral("pkg"), QStringLiteral("2.0"), QStringLiteral("second")),
                package(QStringLiteral("pkg"), QStringLiteral("1.9"), QStringLiteral("older")) });
        UpdateFinder finder;
        run(finder, { PackageSource(url, 1) });
        QCOMPARE(finder.updates().size(), 1);
        QCOMPARE(finder.updates().first()->data(QStringLiteral("DisplayName")).toString(),
            QStringLiteral("first"));
    }

    void run_keepsIndexesForThisApplication_data()
    {
        QTest::addColumn<QString>("applicationName");
        QTest::addColumn<int>("updates");
        // Names are separated by commas, and blanks on either side of a comma do not belong to the
        // name.
        QTest::newRow("listed after comma and blank") << "Other, Mine" << 1;
        QTest::newRow("listed after blank and comma") << "Other ,Mine" << 1;
        // This fixed text in an index stands for every application, whatever its name.
        QTest::newRow("any application") << "{AnyApplication}" << 1;
        // Names are compared with their letter case, so "mine" does not address "Mine".
        QTest::newRow("other letter case") << "mine" << 0;
        QTest::newRow("other application") << "Other" << 0;
    }

    void run_keepsIndexesForThisApplication()
    {
        QFETCH(QString, applicationName);
        QFETCH(int, updates);
        const QUrl url
            = repository(applicationName, { package(QStringLiteral("pkg"), QStringLiteral("1")) });
        UpdateFinder finder;
        const Run result = run(finder, { PackageSource(url, 1) });
        QCOMPARE(finder.updates().size(), updates);
        QCOMPARE(result.finished, 1);
        // A reason is given exactly when nothing was found, so the two can be checked against each
        // other.
        QCOMPARE(finder.noUpdatesReason().isEmpty(), updates > 0);
    }

    void run_reportsProgressWithoutApplicableEntries()
    {
        const QUrl url = repository(
            QStringLiteral("Other"), { package(QStringLiteral("p"), QStringLiteral("1")) });
        UpdateFinder finder;
        const Run result = run(finder, { PackageSource(url, 1) });
        // The 51 of a search with applicable packages is missing, because the merging step is not
        // reached. The search still counts up to 100.
        QCOMPARE(result.progress, QList<int>({ 49, 99, 100 }));
        QCOMPARE(result.progressTexts,
            QStringList({ QStringLiteral("Updates.xml file(s) downloaded from update sources."),
                QStringLiteral("Application updates computed."),
                QStringLiteral("0 update(s) found.") }));
        // Finding nothing is a regular result: the search finishes without an error and explains
        // itself through the reason checked below.
        QCOMPARE(result.finished, 1);
        QVERIFY(result.errors.isEmpty());
        QVERIFY(finder.updates().isEmpty());
        QCOMPARE(finder.noUpdatesReason(),
            QStringLiteral("no package matched the application \"Mine\"; the package sources "
                           "offer packages for \"Other\""));
    }

    // A search that finds nothing says why, also naming the sources it had to leave out.
    void run_namesWhyNothingWasFound()
    {
        // Valid and meant for this application, but without packages. That one readable index is
        // enough for the search to finish.
        const QUrl empty = repository(QStringLiteral("Mine"), {});
        const QString missing = m_dir.filePath(QStringLiteral("nowhere"));
        UpdateFinder finder;
        const Run result = run(
            finder, { PackageSource(empty, 1), PackageSource(QUrl::fromLocalFile(missing), 2) });
        QCOMPARE(result.finished, 1);
        QVERIFY(finder.updates().isEmpty());
        // The unreadable source does not fail the search, but its error is added in parentheses,
        // so that an empty result is not mistaken for a complete one.
        QCOMPARE(finder.noUpdatesReason(),
            QStringLiteral("no package source offers any package (Cannot read \"%1/Updates.xml\")")
                .arg(missing));
    }

    void run_reportsProgressOfMergedIndexes()
    {
        const QUrl url = repository(
            QStringLiteral("Mine"), { package(QStringLiteral("p"), QStringLiteral("1")) });
        UpdateFinder finder;
        const Run result = run(finder, { PackageSource(url, 1) });
        // The merging step adds 51 between the reading of the indexes and the computed result.
        QCOMPARE(result.progress, QList<int>({ 49, 51, 99, 100 }));
        QCOMPARE(result.progressTexts.at(1), QStringLiteral("Computing applicable updates."));
        QCOMPARE(result.progressTexts.last(), QStringLiteral("1 update(s) found."));
    }

    void run_unreadableIndexesGiveNoResult()
    {
        const QString missing = m_dir.filePath(QStringLiteral("nowhere"));
        // Well-formed XML that is still refused, as a package without a name cannot be used.
        const QUrl broken
            = repository(QStringLiteral("Mine"), { QStringLiteral("<PackageUpdate/>") });
        UpdateFinder finder;
        const Run result = run(
            finder, { PackageSource(QUrl::fromLocalFile(missing), 1), PackageSource(broken, 2) });
        // With no index left to work on, the search ends in errors and does not finish, unlike the
        // case where one of two sources could be read.
        QCOMPARE(result.finished, 0);
        QVERIFY(finder.updates().isEmpty());
        QCOMPARE(result.errors.size(), 2);
        // Each reason names the index it is about, by its path or its repository's address.
        QVERIFY2(
            result.errors.contains(QStringLiteral("Cannot read \"%1/Updates.xml\"").arg(missing)),
            qPrintable(result.errors.join(QLatin1Char('\n'))));
        QVERIFY2(result.errors.contains(
                     QStringLiteral("%1/Updates.xml: Updates.xml contains invalid content: "
                                    "PackageUpdate element without Name")
                         .arg(broken.toString())),
            qPrintable(result.errors.join(QLatin1Char('\n'))));
        // The errors come before the first progress step, which needs at least one index.
        QVERIFY(result.progress.isEmpty());
    }

    void run_reportsMissingPrerequisites()
    {
        const QUrl url = repository(QStringLiteral("Mine"), {});
        {
            UpdateFinder finder;
            const Run result = run(finder, {});
            QCOMPARE(result.errors,
                QStringList { QStringLiteral("No package sources set for this application.") });
            QCOMPARE(result.finished, 0);
        }
        {
            UpdateFinder finder;
            finder.setAutoDelete(false);
            // Points to a hub that has already been destroyed when the finder gets it. This case
            // calls the finder directly, because the fixture's run() would hand over the living
            // hub instead.
            std::weak_ptr<LocalPackageHub> gone;
            {
                auto hub = std::make_shared<LocalPackageHub>();
                gone = hub;
            }
            finder.setLocalPackageHub(gone);
            finder.setPackageSources({ PackageSource(url, 1) });
            QSignalSpy error(&finder, &UpdateFinder::error);
            finder.run();
            QCOMPARE(error.size(), 1);
            QCOMPARE(error.first().at(1).toString(),
                QStringLiteral("Cannot access the package information of this application."));
        }
        {
            m_hub = std::make_shared<LocalPackageHub>();
            m_hub->setFileName(QStringLiteral(SANDREL_TEST_DATA "/repo"));
            // Makes sure that the hub is invalid before the search starts. The finder then has to
            // pass on the hub's own error text.
            QVERIFY(!m_hub->isValid());
            UpdateFinder finder;
            const Run result = run(finder, { PackageSource(url, 1) });
            QCOMPARE(result.errors, QStringList { m_hub->errorString() });
        }
    }

    void run_readsEmbeddedIndex()
    {
        UpdateFinder finder;
        // The "resource" scheme is read from data built into the program, so no downloader is
        // registered for it and no file is fetched.
        const Run result
            = run(finder, { PackageSource(QUrl(QStringLiteral("resource:/fixtures/repo")), 0) });
        QCOMPARE(result.finished, 1);
        QCOMPARE(finder.updates().size(), 1);
        QCOMPARE(finder.updates().first()->data(QStringLiteral("Name")).toString(),
            QStringLiteral("embedded"));
    }

    // Sources that are not local are fetched by downloaders while the finder handles events.
    void run_downloadsRemoteIndexesAndCountsEachDownloadOnce()
    {
        const QUrl local = repository(
            QStringLiteral("Mine"), { package(QStringLiteral("a"), QStringLiteral("1")) });
        QUrl remote = repository(
            QStringLiteral("Mine"), { package(QStringLiteral("b"), QStringLiteral("2")) });
        // The path stays the same, so the copying downloader opens the very file that was just
        // written.
        remote.setScheme(QStringLiteral("copy"));
        QUrl missing = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("absent")));
        missing.setScheme(QStringLiteral("copy"));
        // The user name and password are there to be left out: the error text expected below shows
        // scheme, host and path alone.
        missing.setHost(QStringLiteral("localhost"));
        missing.setUserName(QStringLiteral("user"));
        missing.setPassword(QStringLiteral("secret"));

        {
            // The inner block ends the finder's life before the last check, which needs its
            // downloads to be gone.
            UpdateFinder finder;
            const Run result = run(finder,
                { PackageSource(local, 1), PackageSource(remote, 1), PackageSource(missing, 1) });
            QCOMPARE(result.finished, 1);
            QCOMPARE(finder.updates().size(), 2);
            // The failing download is first aborted and then canceled, yet must count as one ended
            // download. The empty second text belongs to its index, which was never read.
            QCOMPARE(result.errors,
                QStringList(
                    { QStringLiteral("Cannot download package source Updates.xml from "
                                     "\"%1\".")
                            .arg(QStringLiteral("copy://localhost%1").arg(missing.path())),
                        QString() }));
            QVERIFY(result.progress.contains(45));
            QVERIFY(result.progressTexts.contains(
                QStringLiteral("Downloading Updates.xml from update sources.")));
            // One temporary file remains, that of the successful download. The repositories are
            // folders and are not counted.
            QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files).size(), 1);
        }
        // The downloaded index goes with its downloader, which goes with the finder.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files).size(), 0);
    }

    void run_readsAnIndexFromAWebServer()
    {
        NginxServer server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QUrl local = repository(
            QStringLiteral("Mine"), { package(QStringLiteral("web"), QStringLiteral("2.0")) });
        QDir().mkpath(server.documentRoot() + QStringLiteral("/repo"));
        // The index is made by the usual function and then copied to where the server finds it, so
        // it has the same content as a local one.
        QVERIFY(QFile::copy(local.toLocalFile() + QStringLiteral("/Updates.xml"),
            server.documentRoot() + QStringLiteral("/repo/Updates.xml")));
        // Nothing is stored under this path, so the server answers with an error while the other
        // source still gives a result.
        const QUrl missing = server.url(QStringLiteral("/none"));

        UpdateFinder finder;
        const Run result = run(finder,
            { PackageSource(server.url(QStringLiteral("/repo")), 1), PackageSource(missing, 1) });
        QCOMPARE(result.finished, 1);
        QCOMPARE(finder.updates().size(), 1);
        QCOMPARE(finder.updates().first()->data(QStringLiteral("Version")).toString(),
            QStringLiteral("2.0"));
        // The missing source, then the empty text of its index that was never read.
        QCOMPARE(result.errors,
            QStringList({ QStringLiteral("Cannot download package source Updates.xml from \"%1\".")
                              .arg(missing.toString()),
                QString() }));
        // The server logs a request once it has ended it, maybe after the client saw its end.
        QTRY_COMPARE(server.accessLog().size(), 2);
    }

    void run_warnsAboutASourceWithoutDownloader()
    {
        const QUrl local = repository(
            QStringLiteral("Mine"), { package(QStringLiteral("a"), QStringLiteral("1")) });
        const QUrl unknown(QStringLiteral("gopher://127.0.0.1/repo"));
        // A source whose scheme has no downloader is left out with a warning, and the search goes
        // on with the others. The pattern asks for both the address and the scheme in the message.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral(
                "gopher://127.0.0.1/repo.*no download for the scheme \"gopher\"")));
        UpdateFinder finder;
        const Run result = run(finder, { PackageSource(local, 1), PackageSource(unknown, 1) });
        QCOMPARE(result.finished, 1);
        QCOMPARE(finder.updates().size(), 1);
    }

    void stop_endsRunWithoutResult()
    {
        const QUrl local = repository(
            QStringLiteral("Mine"), { package(QStringLiteral("a"), QStringLiteral("1")) });
        // The index exists, but the "stall" scheme hands it to the downloader that neither
        // completes nor fails, so the search stays open until it is stopped.
        QUrl stalling = local;
        stalling.setScheme(QStringLiteral("stall"));
        UpdateFinder finder;
        // The timer cannot fire before events are handled, which first happens inside the finder's
        // run. The stop therefore meets a search that is waiting for its download.
        QTimer::singleShot(0, &finder, &UpdateFinder::stop);
        const Run result = run(finder, { PackageSource(local, 1), PackageSource(stalling, 1) });
        QCOMPARE(result.stopped, 1);
        QCOMPARE(result.finished, 0);
        QVERIFY(result.errors.isEmpty());
        // The local index could have been read, but a stopped search gives no partial result.
        QVERIFY(finder.updates().isEmpty());
    }

    void pause_isRefused()
    {
        UpdateFinder finder;
        finder.setAutoDelete(false);
        QSignalSpy error(&finder, &UpdateFinder::error);
        // The finder has not been started and has neither hub nor sources. The refusal comes from
        // the missing ability to pause, which is checked before the state.
        finder.pause();
        QCOMPARE(error.size(), 1);
        QCOMPARE(error.first().at(0).toInt(), 2);
        QCOMPARE(finder.name(), QStringLiteral("UpdateFinder"));
    }
};

// The downloads need an event loop and therefore an application object, but no GUI.
QTEST_GUILESS_MAIN(tst_UpdateFinder)

#include "tst_updatefinder.moc"
