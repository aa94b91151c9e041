#include "hostilehttpserver.h"
#include "nginxserver.h"
#include "refusedport.h"

#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercoretestaccess.h"
#include "installer/data/binaryformatenginehandler.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/repository/downloadarchivesjob.h"
#include "installer/repository/joberror.h"
#include "lumotools/download/filedownloader.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QtTest>

#include <cstdio>

using namespace Nuvex;

namespace {

// A file that cannot be opened gives the same empty result as an empty file. Where both sides of a
// comparison could be missing, a test first checks that one of them is not empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates missing parent folders and replaces the content of an existing file. Empty content makes
// an empty file and counts as success, which cancel_stopsEveryLocalCopy uses to create its
// sources.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Both texts go into the XML unescaped, so they must not hold markup characters. The
// multi-argument arg() fills both places in one pass and does not look for place markers inside
// the name.
QByteArray packageXml(const QString &name, const QString &version)
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>%1</DisplayName>\n"
                          " <Version>%2</Version>\n <ReleaseDate>2021-01-01</ReleaseDate>\n"
                          "</Package>\n")
        .arg(name, version)
        .toUtf8();
}

// Whether the job registered the archive: its installer:// name can be read.
bool isRegistered(const QString &component)
{
    QFile file(QStringLiteral("installer://%1/1.0data.7z").arg(component));
    return file.open(QIODevice::ReadOnly);
}

// What one run of a job left behind. In the tests an error of 0 is success, 1 is canceled and
// DownloadFailed is a failure; the initial -1 differs from the two plain numbers and shows that no
// result was stored. status and statusAt grow together, so the same index belongs to the same
// line.
struct JobOutcome
{
    int error = -1;
    QString text;
    int finished = 0;
    int downloads = 0;
    QStringList output;
    QStringList status;
    QList<qint64> statusAt; // milliseconds from the job's start to each status line
    QList<double> progress;
};

// Connects first and starts afterwards, so signals sent from within start() are recorded as well.
// waitForFinished() handles events while it waits, which is how timers and message boxes in the
// tests get their turn. The caller keeps ownership, so a job on the stack works as well as one
// from new.
JobOutcome runJob(DownloadArchivesJob *job)
{
    JobOutcome outcome;
    // The tests own their jobs.
    job->setAutoDelete(false);
    QObject::connect(job, &Job::finished, job, [&outcome] { ++outcome.finished; });
    QObject::connect(job, &DownloadArchivesJob::outputTextChanged, job,
        [&outcome](const QString &text) { outcome.output.append(text); });
    // Started just before the job and captured by reference, so each status line is stamped with
    // the time since the start.
    QElapsedTimer timer;
    QObject::connect(job, &DownloadArchivesJob::downloadStatusChanged, job,
        [&outcome, &timer](const QString &text) {
            outcome.status.append(text);
            outcome.statusAt.append(timer.elapsed());
        });
    QObject::connect(job, &DownloadArchivesJob::progressChanged, job,
        [&outcome](double value) { outcome.progress.append(value); });
    timer.start();
    job->start();
    job->waitForFinished();
    // A second end would come from the event loop; a check that it does not come, which a slow
    // machine only makes pass more easily.
    QTest::qWait(50);
    outcome.error = job->error();
    outcome.text = job->errorString();
    outcome.downloads = job->numberOfDownloads();
    // The lambdas refer to locals of this function and must not be called after it returns, while
    // the job lives on. This also removes connections a test made with the job as its own context,
    // so a job is run through here once.
    QObject::disconnect(job, nullptr, job, nullptr);
    return outcome;
}

} // namespace

// The fixture: one repository and one nginx for all tests, one core per test. QtTest runs the
// private slots in the order of their declaration, with initTestCase first and init before each
// test and each data row.
class tst_DownloadArchivesJob : public QObject
{
    Q_OBJECT

private:
    // The first member and so the last to be destroyed: the packages, payloads and downloads of
    // all tests lie in this folder.
    QTemporaryDir m_temp;
    // Lies inside the document root of m_server, so both schemes lead to the same files and a test
    // that changes one on disk changes it for http as well.
    QString m_repository;
    std::unique_ptr<NginxServer> m_server;
    std::unique_ptr<PackageManagerCore> m_core;
    // The packages of the repository; the core knows each as a component.
    const QStringList m_names { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"),
        QStringLiteral("D"), QStringLiteral("E") };

    // Any scheme other than "file" gives the address of the nginx server.
    QString repositoryUrl(const QString &scheme) const
    {
        if (scheme == QLatin1String("file"))
            return QUrl::fromLocalFile(m_repository).toString();
        return m_server->url(QStringLiteral("/repository")).toString();
    }

    // The display name is "A title" for A, so the tests can tell it from the package name in the
    // job's messages. The temporary path is the base for downloads: the archive of A belongs in
    // "downloads/A" below the test folder.
    void addComponent(const QString &name)
    {
        auto *component = new Component(m_core.get());
        component->setValue(QStringLiteral("Name"), name);
        component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
        component->setValue(QStringLiteral("DisplayName"), name + QLatin1String(" title"));
        component->setLocalTempPath(m_temp.path() + QLatin1String("/downloads"));
        m_core->appendRootComponent(component);
    }

    QList<QPair<QString, QString>> archives(const QString &scheme, const QStringList &names) const
    {
        QList<QPair<QString, QString>> pairs;
        for (const QString &name : names) {
            pairs.append({ QStringLiteral("installer://%1/1.0data.7z").arg(name),
                QStringLiteral("%1/%2/1.0data.7z").arg(repositoryUrl(scheme), name) });
        }
        return pairs;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        const QString packages = m_temp.path() + QLatin1String("/packages");
        for (const QString &name : m_names) {
            const QString package = packages + QLatin1Char('/') + name;
            QVERIFY(writeFile(package + QLatin1String("/meta/package.xml"),
                packageXml(name, QStringLiteral("1.0"))));
            // A ready archive in the data folder is taken over as "<version>data.7z".
            const QString payload = m_temp.path() + QLatin1String("/payload-") + name;
            // Each payload names its component, so the archives differ in content and one served
            // in place of another would be noticed.
            QVERIFY(writeFile(payload + QLatin1String("/file.txt"), "payload of " + name.toUtf8()));
            QDir().mkpath(package + QLatin1String("/data"));
            QProcess sevenZip;
            // With the payload folder as working directory the archive holds a bare "file.txt"
            // without the path of this machine's temporary folder.
            sevenZip.setWorkingDirectory(payload);
            sevenZip.start(QStringLiteral("7zz"),
                { QStringLiteral("a"), QStringLiteral("-bso0"),
                    package + QLatin1String("/data/data.7z"), QStringLiteral("file.txt") });
            QVERIFY(sevenZip.waitForFinished(Deadline::Program));
            QCOMPARE(sevenZip.exitCode(), 0);
        }

        m_server = std::make_unique<NginxServer>();
        m_repository = m_server->documentRoot() + QLatin1String("/repository");
        QProcess repogen;
        repogen.setProcessChannelMode(QProcess::MergedChannels);
        repogen.start(QStringLiteral(REPOGEN), { m_repository, packages });
        QVERIFY(repogen.waitForFinished(Deadline::Program));
        QVERIFY2(repogen.exitCode() == 0, repogen.readAll().constData());
        // The hash files come from the repository generator. Checking for one here keeps the later
        // hash tests from failing for a reason that lies in the set-up.
        QVERIFY(QFileInfo::exists(m_repository + QLatin1String("/A/1.0data.7z.sha1")));
        QVERIFY2(m_server->start(), qPrintable(m_server->errorText()));
    }

    // Sets the state each test may rely on: hashes are checked, the core is not a command-line
    // one, and both boxes answer Cancel by themselves. A test may change these without undoing it,
    // since the next init sets them again.
    void init()
    {
        m_core = std::make_unique<PackageManagerCore>();
        m_core->setTestChecksum(true);
        m_core->setCommandLineInstance(false);
        for (const QString &name : m_names)
            addComponent(name);
        // What an earlier test registered does not count for a later one.
        BinaryFormatEngineHandler::instance()->clear();
        // No test waits for a person: every box of the job has an answer.
        MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("DownloadError"), QMessageBox::Cancel);
        MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("archiveDownloadError"), QMessageBox::Cancel);
        // Also removes links that linkInPackageFolder_carriesNothingElsewhere puts there:
        // removeRecursively deletes a link itself and does not go into its target.
        QDir(m_temp.path() + QLatin1String("/downloads")).removeRecursively();
    }

    void cleanupTestCase()
    {
        // The core and the registered archives go here, before the members are destroyed and the
        // temporary folder with them.
        m_core.reset();
        BinaryFormatEngineHandler::instance()->clear();
    }

    void twoArchives_areVerifiedAndRegistered_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("checksums");
        QTest::newRow("http") << QStringLiteral("http") << true;
        QTest::newRow("file") << QStringLiteral("file") << true;
        QTest::newRow("http without checksums") << QStringLiteral("http") << false;
    }

    void twoArchives_areVerifiedAndRegistered()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, checksums);
        m_core->setTestChecksum(checksums);
        // The access log grows over all tests. Remembering its length limits the later check to
        // the requests of this run.
        const int logLines = m_server->accessLog().size();

        DownloadArchivesJob job(m_core.get());
        job.setArchivesToDownload(archives(scheme, { QStringLiteral("A"), QStringLiteral("B") }));
        // Each archive is announced once, when it can be read, before the job ends.
        QStringList arrived;
        int finishedBefore = 0;
        QSignalSpy finished(&job, &Job::finished);
        connect(
            &job, &DownloadArchivesJob::archiveRegistered, this, [&](const QString &resourceName) {
                // Adds the number of finished signals seen so far at each announcement. The sum
                // stays 0 only if every archive was announced before the job ended.
                finishedBefore += finished.count();
                QFile registered(resourceName);
                // Opened inside the slot on purpose: the name has to be readable at the moment it
                // is announced, not merely after the job.
                if (registered.open(QIODevice::ReadOnly))
                    arrived.append(resourceName);
            });
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, 0);
        QCOMPARE(outcome.finished, 1);
        // Counts archives only. With hashes on, four files are fetched for these two.
        QCOMPARE(outcome.downloads, 2);
        arrived.sort();
        QCOMPARE(arrived, QStringList({ "installer://A/1.0data.7z", "installer://B/1.0data.7z" }));
        QCOMPARE(finishedBefore, 0);
        QVERIFY(outcome.output.contains(
            QStringLiteral("Downloading archive \"1.0data.7z\" for component A title.")));
        // The line about the hash file has to be there exactly when checksums are on, so the row
        // without them also proves that the hash is not fetched.
        QCOMPARE(outcome.output.contains(QStringLiteral(
                     "Downloading archive \"1.0data.7z.sha1\" for component B title.")),
            checksums);

        for (const QString &name : { QStringLiteral("A"), QStringLiteral("B") }) {
            QFile registered(QStringLiteral("installer://%1/1.0data.7z").arg(name));
            QVERIFY2(registered.open(QIODevice::ReadOnly), qPrintable(registered.errorString()));
            const QByteArray served
                = readFile(m_repository + QLatin1Char('/') + name + QLatin1String("/1.0data.7z"));
            QVERIFY(!served.isEmpty());
            QCOMPARE(registered.readAll(), served);
        }

        // Only http leaves lines in the access log; for local files there is nothing to look at.
        if (scheme == QLatin1String("http")) {
            const QStringList requests = m_server->accessLog().mid(logLines);
            const bool hashRequested = std::any_of(requests.cbegin(), requests.cend(),
                [](const QString &line) { return line.contains(QLatin1String(".sha1")); });
            QCOMPARE(hashRequested, checksums);
        }
    }

    // Each repository says for itself whether its archives are verified; the core's own switch
    // only speaks for sources that said nothing. -1: the source said nothing.
    void checksumSwitch_followsTheSource_data()
    {
        // sourceOfA and sourceOfB are 1 for on, 0 for off and -1 for silent. In the second row the
        // core is off and A's source on: A's hash is fetched, while B's silent source falls back
        // to the core and its hash is not.
        QTest::addColumn<bool>("coreTest");
        QTest::addColumn<int>("sourceOfA");
        QTest::addColumn<int>("sourceOfB");
        QTest::addColumn<QStringList>("hashesFetched");
        QTest::newRow("core on, A's source off") << true << 0 << -1 << QStringList { "B" };
        QTest::newRow("core off, A's source on") << false << 1 << -1 << QStringList { "A" };
        QTest::newRow("core off, both sources on") << false << 1 << 1 << QStringList { "A", "B" };
        QTest::newRow("core on, both sources off") << true << 0 << 0 << QStringList();
        QTest::newRow("core on, sources silent") << true << -1 << -1 << QStringList { "A", "B" };
    }

    void checksumSwitch_followsTheSource()
    {
        QFETCH(bool, coreTest);
        QFETCH(int, sourceOfA);
        QFETCH(int, sourceOfB);
        QFETCH(QStringList, hashesFetched);
        m_core->setTestChecksum(coreTest);
        PackageManagerCoreTestAccess d(m_core.get());
        // The switch of a source is stored under the URL of its local folder. A gets a folder of
        // its own, because with a shared one A and B could not have different settings.
        const QString sourceA = m_temp.path() + QLatin1String("/downloads-a");
        m_core->componentByName(QStringLiteral("A"))->setLocalTempPath(sourceA);
        const QList<QPair<QString, int>> sources { { sourceA, sourceOfA },
            { m_temp.path() + QLatin1String("/downloads"), sourceOfB } };
        for (const auto &source : sources) {
            // A silent source gets no entry at all. Storing 0 for it would say "off", and the
            // fallback to the core would not be tested.
            if (source.second >= 0)
                d.sourceChecksumTests().insert(QUrl::fromLocalFile(source.first), source.second);
        }
        const int logLines = m_server->accessLog().size();

        DownloadArchivesJob job(m_core.get());
        job.setArchivesToDownload(
            archives(QStringLiteral("http"), { QStringLiteral("A"), QStringLiteral("B") }));
        const JobOutcome outcome = runJob(&job);
        // init clears only the common download folder, so this one is removed here, before a
        // failing check can leave the function.
        QDir(sourceA).removeRecursively();
        QCOMPARE(outcome.error, 0);
        QCOMPARE(outcome.downloads, 2);

        QStringList fetched;
        for (const QString &line : m_server->accessLog().mid(logLines)) {
            for (const QString &name : { QStringLiteral("A"), QStringLiteral("B") }) {
                // The space after the name is the one that ends the path in a request line, so the
                // match is against the complete file name.
                if (line.contains(QStringLiteral("/%1/1.0data.7z.sha1 ").arg(name)))
                    fetched.append(name);
            }
        }
        // Fetched side by side, they end in any order.
        fetched.sort();
        QCOMPARE(fetched, hashesFetched);
    }

    // With no download to wait for, the job still has to send its finished signal, and only once;
    // otherwise the caller would wait without end.
    void emptyList_finishesWithoutError()
    {
        DownloadArchivesJob job(m_core.get());
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, 0);
        QCOMPARE(outcome.finished, 1);
        QCOMPARE(outcome.downloads, 0);
    }

    // Whatever the box answers, an unattended run cannot retry a hash that does not match, and a
    // hash file is taken as it is: a changed case or a line break is a mismatch.
    void hashMismatch_failsTheJob_data()
    {
        // A SHA-1 in hexadecimal has 40 digits, so forty times "a" has the right form and only the
        // wrong value. The upper-case row differs from the right hash in case alone, and the
        // line-break row has 41 bytes.
        QTest::addColumn<QByteArray>("hash");
        QTest::addColumn<bool>("commandLine");
        QTest::addColumn<int>("answer");
        const QByteArray right = readFile(m_repository + QLatin1String("/A/1.0data.7z.sha1"));
        QTest::newRow("other hash, command line, Retry")
            << QByteArray(40, 'a') << true << int(QMessageBox::Retry);
        QTest::newRow("other hash, command line, Cancel")
            << QByteArray(40, 'a') << true << int(QMessageBox::Cancel);
        QTest::newRow("upper case, command line")
            << right.toUpper() << true << int(QMessageBox::Retry);
        QTest::newRow("trailing line break, command line") << right + '\n'
                                                           << true << int(QMessageBox::Retry);
        QTest::newRow("other hash, wizard, Cancel")
            << QByteArray(40, 'a') << false << int(QMessageBox::Cancel);
        // Automatic retries are bounded; the fourth answer is Cancel.
        QTest::newRow("other hash, wizard, Retry")
            << QByteArray(40, 'a') << false << int(QMessageBox::Retry);
    }

    void hashMismatch_failsTheJob()
    {
        QFETCH(QByteArray, hash);
        QFETCH(bool, commandLine);
        QFETCH(int, answer);
        const QString hashFile = m_repository + QLatin1String("/A/1.0data.7z.sha1");
        // Kept so that it can be written back right after the run and before the checks: a failing
        // check leaves the function, and later tests use the same hash file.
        const QByteArray original = readFile(hashFile);
        QVERIFY(writeFile(hashFile, hash));
        m_core->setCommandLineInstance(commandLine);
        MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("DownloadError"), QMessageBox::StandardButton(answer));
        const int logLines = m_server->accessLog().size();

        DownloadArchivesJob job(m_core.get());
        job.setArchivesToDownload(archives(QStringLiteral("http"), { QStringLiteral("A") }));
        const JobOutcome outcome = runJob(&job);
        QVERIFY(writeFile(hashFile, original));

        QCOMPARE(outcome.error, int(DownloadFailed));
        QCOMPARE(outcome.finished, 1);
        QCOMPARE(outcome.downloads, 0);
        // The whole text is compared: the job's prefix, the reason and the archive's own address.
        // The address is that of the archive, not of the hash file.
        QCOMPARE(outcome.text,
            QStringLiteral("Cannot fetch archives: Cannot verify Hash\nError while loading %1")
                .arg(archives(QStringLiteral("http"), { QStringLiteral("A") }).first().second));

        const auto archiveRequests = [&] {
            int requests = 0;
            // The space after the name keeps requests for "1.0data.7z.sha1" out of the count.
            for (const QString &line : m_server->accessLog().mid(logLines)) {
                if (line.contains(QLatin1String("/1.0data.7z ")))
                    ++requests;
            }
            return requests;
        };
        // Only the wizard follows the automatic Retry. It fetches the archive once and then three
        // more times before the fourth answer is Cancel, which makes 4 requests; each other row
        // makes 1.
        const bool retried = !commandLine && answer == QMessageBox::Retry;
        // The server logs a request after it has sent the answer.
        QTRY_COMPARE(archiveRequests(), retried ? 4 : 1);
    }

    // An archive the job cannot fetch is no archive to leave out: the installation would go on
    // without its payload.
    void archiveThatCannotBeFetched_failsTheJob_data()
    {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown component") << QStringLiteral("installer://X/1.0data.7z")
                                           << QStringLiteral("http://127.0.0.1:1/X/1.0data.7z")
                                           << QStringLiteral("Cannot find component for X.");
        // The message names the ".sha1" address because the hash file is fetched before the
        // archive, so the unknown scheme is met there.
        QTest::newRow("unknown scheme")
            << QStringLiteral("installer://A/1.0data.7z")
            << QStringLiteral("gopher://127.0.0.1/A/1.0data.7z")
            << QStringLiteral(
                   "Scheme gopher not supported (URL: gopher://127.0.0.1/A/1.0data.7z.sha1).");
        // As a file name, ".." would lead out of the component's own folder, so the name is
        // refused as such.
        QTest::newRow("archive name leaving the folder")
            << QStringLiteral("installer://A/..") << QStringLiteral("http://127.0.0.1:1/A/..")
            << QStringLiteral("Invalid archive name \"..\" for component A.");
    }

    void archiveThatCannotBeFetched_failsTheJob()
    {
        QFETCH(QString, resource);
        QFETCH(QString, url);
        QFETCH(QString, error);

        DownloadArchivesJob job(m_core.get());
        job.setArchivesToDownload({ { resource, url } });
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, int(DownloadFailed));
        QCOMPARE(outcome.finished, 1);
        // The reason has to appear twice: as a line of its own in the output, and in the error
        // text between the prefix and the address.
        QVERIFY2(outcome.output.contains(error), qPrintable(outcome.output.join(QLatin1Char('|'))));
        QVERIFY2(outcome.text.startsWith(QLatin1String("Cannot fetch archives: ") + error
                     + QLatin1String("\nError while loading ")),
            qPrintable(outcome.text));
        // This path can only be resolved when "downloads/A" exists, so the check also shows that
        // no folder was made for the refused name.
        QVERIFY(!QFileInfo::exists(m_temp.path() + QLatin1String("/downloads/A/..")));
    }

    // The size an index declares bounds the download, whatever number it is: one near the
    // largest a size can be holds the archive as well as its own size does.
    void declaredSize_boundsTheArchive_data()
    {
        // An empty text stands for the archive's real size, which the test looks up itself. Every
        // row expects the download to succeed.
        QTest::addColumn<QString>("declared");
        QTest::newRow("the archive's size") << QString();
        // This is 2^63 - 1, the largest qint64. Adding even one byte to it would overflow, so a
        // limit computed from it needs care.
        QTest::newRow("the largest size") << QStringLiteral("9223372036854775807");
        // About a quarter of a percent below the largest value. One percent on top would already
        // pass the limit of a qint64.
        QTest::newRow("near the largest size") << QStringLiteral("9200000000000000000");
        QTest::newRow("negative") << QStringLiteral("-9223372036854775807");
    }

    void declaredSize_boundsTheArchive()
    {
        QFETCH(QString, declared);
        if (declared.isEmpty()) {
            // Read from the file because the size of the packed archive depends on the 7zz that
            // made it.
            declared
                = QString::number(QFileInfo(m_repository + QLatin1String("/A/1.0data.7z")).size());
        }
        m_core->componentByName(QStringLiteral("A"))
            ->setValue(QStringLiteral("CompressedSize"), declared);

        DownloadArchivesJob job(m_core.get());
        job.setArchivesToDownload(archives(QStringLiteral("http"), { QStringLiteral("A") }));
        const JobOutcome outcome = runJob(&job);
        QVERIFY2(outcome.error == 0, qPrintable(outcome.text));
        QCOMPARE(outcome.downloads, 1);
    }

    // A server that went away is a failed download, not a person's decision to stop; only a
    // Cancel the user gave in the box cancels.
    void serverGone_failsTheJob_data()
    {
        // NoButton stands for "no automatic answer". Only in that row does somebody press Cancel
        // in a visible box, and only there is the error 1; the automatic Cancel of the third row
        // is still a failed download.
        QTest::addColumn<bool>("commandLine");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("error");
        QTest::newRow("command line, Retry")
            << true << int(QMessageBox::Retry) << int(DownloadFailed);
        QTest::newRow("command line, Cancel")
            << true << int(QMessageBox::Cancel) << int(DownloadFailed);
        QTest::newRow("wizard, automatic Cancel")
            << false << int(QMessageBox::Cancel) << int(DownloadFailed);
        QTest::newRow("wizard, automatic Retry")
            << false << int(QMessageBox::Retry) << int(DownloadFailed);
        QTest::newRow("wizard, the user's Cancel") << false << int(QMessageBox::NoButton) << 1;
    }

    void serverGone_failsTheJob()
    {
        QFETCH(bool, commandLine);
        QFETCH(int, answer);
        QFETCH(int, error);
        // Has to live through the whole run. It holds the port, so that no other program can start
        // listening there and answer.
        const RefusedPort gone;
        QVERIFY(gone.port());
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/A/1.0data.7z").arg(gone.port()));

        m_core->setCommandLineInstance(commandLine);
        if (answer == QMessageBox::NoButton) {
            // Nothing answers for the user: the box is shown and a person presses Cancel.
            MessageBoxHandler::instance()->clearAutomaticAnswer(
                QStringLiteral("archiveDownloadError"));
            // Queued before the job starts. The first call may come before the box exists, and
            // pressCancelWhenShown then tries again by itself.
            QTimer::singleShot(0, this, &tst_DownloadArchivesJob::pressCancelWhenShown);
        } else {
            MessageBoxHandler::instance()->setAutomaticAnswer(
                QStringLiteral("archiveDownloadError"), QMessageBox::StandardButton(answer));
        }

        DownloadArchivesJob job(m_core.get());
        job.setArchivesToDownload(
            { { QStringLiteral("installer://A/1.0data.7z"), url.toString() } });
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, error);
        QCOMPARE(outcome.finished, 1);
        QCOMPARE(outcome.downloads, 0);
        if (error == DownloadFailed) {
            QVERIFY2(outcome.text.startsWith(QLatin1String("Cannot fetch archives: ")),
                qPrintable(outcome.text));
            // The address ends in ".sha1" because hashes are on and the hash file is the first
            // thing fetched from the server that is gone.
            QVERIFY2(outcome.text.endsWith(QLatin1String("Error while loading ") + url.toString()
                         + QLatin1String(".sha1")),
                qPrintable(outcome.text));
        }
    }

    void cancel_endsTheRunOnce()
    {
        NginxServer::Options options;
        // 2 MiB at 20 KiB per second take more than 100 seconds, so the transfer is still far from
        // its end when the cancel comes.
        options.rateLimit = QStringLiteral("20k");
        NginxServer slow(options);
        QVERIFY(writeFile(slow.documentRoot() + QLatin1String("/A/1.0data.7z"),
            QByteArray(2 * 1024 * 1024, 'x')));
        QVERIFY2(slow.start(), qPrintable(slow.errorText()));
        // The slow server has no hash file, and with checksums on the job would fail on that
        // before it could be canceled.
        m_core->setTestChecksum(false);

        DownloadArchivesJob job(m_core.get());
        job.setArchivesToDownload({ { QStringLiteral("installer://A/1.0data.7z"),
            slow.url(QStringLiteral("/A/1.0data.7z")).toString() } });
        // Each progress signal starts another timer, so cancel may be called more than once, and
        // the job must still finish just once. The job is the timers' context, so none of them
        // fires after it is gone.
        connect(&job, &DownloadArchivesJob::progressChanged, &job,
            [&job](double) { QTimer::singleShot(100, &job, &Job::cancel); });
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, 1);
        QCOMPARE(outcome.finished, 1);
        QCOMPARE(outcome.downloads, 0);
    }

    void statusLine_namesArchiveAndTotal()
    {
        DownloadArchivesJob job(m_core.get());
        job.setArchivesToDownload(archives(QStringLiteral("http"), { QStringLiteral("A") }));
        // 3 * 1024 * 1024 bytes are shown as "3.00 MB", the total the lines below are compared
        // with. It is the caller's figure and differs from the small archive's real size.
        job.setExpectedTotalSize(3 * 1024 * 1024);
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, 0);
        QVERIFY(!outcome.status.isEmpty());
        // The time left is unknown for the first second of the job; later, on a slow machine,
        // the line may tell one.
        for (int i = 0; i < outcome.status.size(); ++i) {
            const QString &line = outcome.status.at(i);
            QVERIFY2(line.startsWith(QLatin1String("Archive: ")), qPrintable(line));
            QVERIFY2(line.contains(QLatin1String("<br>Total: ")), qPrintable(line));
            QVERIFY2(line.contains(QLatin1String(" of 3.00 MB - ")), qPrintable(line));
            QVERIFY2(line.endsWith(QLatin1String(" remaining.")), qPrintable(line));
            if (outcome.statusAt.at(i) < 1000) {
                QVERIFY2(line.endsWith(QLatin1String(" of 3.00 MB - unknown time remaining.")),
                    qPrintable(line));
            }
        }
        QVERIFY(!outcome.progress.isEmpty());
        QCOMPARE(outcome.progress.first(), 0.0);
    }

    // The status line is markup (its line break), shown by a rich-text label; what a downloader
    // reports in it names files and carries servers' texts, which stay text. A picture tag there
    // would make the label read any local file it names.
    void statusLine_showsDownloaderTextsAsText()
    {
        m_core->setTestChecksum(false);
        // The name is markup on purpose: unescaped, the tags would vanish from the shown text and
        // the "&" could begin an entity. The folder "missing" does not exist, so the job fails and
        // has to report this name.
        const QString name = QStringLiteral("<img src=\"zero\"><b>bold<b> & more.7z");
        DownloadArchivesJob job(m_core.get());
        job.setArchivesToDownload({ { QStringLiteral("installer://A/1.0data.7z"),
            QUrl::fromLocalFile(m_temp.path() + QLatin1String("/missing/") + name).toString() } });
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, int(DownloadFailed));
        QVERIFY(!outcome.status.isEmpty());
        bool named = false;
        for (const QString &line : outcome.status) {
            // Renders the line as a rich-text label would and takes the visible text back. The
            // file name must come out of it character by character, which works only if it was
            // escaped going in.
            QTextDocument shown;
            shown.setHtml(line);
            const QString text = shown.toPlainText();
            // Collected over all lines, since not every status line has to name the file. One that
            // does is enough.
            named |= text.contains(name);
            QVERIFY2(!line.contains(QLatin1String("<img")) && !line.contains(QLatin1String("<b>")),
                qPrintable(line));
            if (!line.startsWith(QLatin1String("Archive: ")))
                continue;
            // The line break is still the job's own.
            QVERIFY2(text.contains(QLatin1String("\nTotal: ")), qPrintable(line));
        }
        QVERIFY2(named, qPrintable(outcome.status.join(QLatin1Char('|'))));
    }

    // Several archives fetched at once, from a web server and from the disk: each arrives whole
    // and verified, however many run together, and they start in the order of the list.
    void severalArchives_downloadTogether_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<int>("width");
        for (const char *scheme : { "http", "file" }) {
            // A width of 1 is the plain sequence, 2 makes archives wait for a free place, and 8 is
            // more than the five archives there are.
            for (int width : { 1, 2, 8 }) {
                QTest::addRow("%s, %d at once", scheme, width)
                    << QString::fromLatin1(scheme) << width;
            }
        }
    }

    void severalArchives_downloadTogether()
    {
        QFETCH(QString, scheme);
        QFETCH(int, width);

        DownloadArchivesJob job(m_core.get());
        job.setMaximumConcurrentDownloads(width);
        job.setArchivesToDownload(archives(scheme, m_names));
        const JobOutcome outcome = runJob(&job);
        QVERIFY2(outcome.error == 0, qPrintable(outcome.text));
        QCOMPARE(outcome.finished, 1);
        QCOMPARE(outcome.downloads, m_names.size());
        QVERIFY(!outcome.progress.isEmpty());
        QCOMPARE(outcome.progress.last(), 1.0);

        QStringList started;
        for (const QString &line : outcome.output) {
            // Each archive's fetch begins with its hash file.
            const QString prefix
                = QStringLiteral("Downloading archive \"1.0data.7z.sha1\" for component ");
            // For "... for component A title." the rest after the prefix is "A title.", and its
            // first word is the package name. The hash line is used because an archive has one in
            // this run.
            if (line.startsWith(prefix))
                started.append(line.mid(prefix.size()).section(QLatin1Char(' '), 0, 0));
        }
        // Compared without sorting: the archives may end in any order but have to start in the
        // order of the list.
        QCOMPARE(started, m_names);

        for (const QString &name : m_names) {
            QFile registered(QStringLiteral("installer://%1/1.0data.7z").arg(name));
            QVERIFY2(registered.open(QIODevice::ReadOnly), qPrintable(registered.errorString()));
            QCOMPARE(registered.readAll(),
                readFile(m_repository + QLatin1Char('/') + name + QLatin1String("/1.0data.7z")));
        }
    }

    // One archive among several that cannot be had fails the job: the error names that archive,
    // and it is never registered, however the others fared.
    void oneFailingArchive_failsTheJob_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        for (const char *scheme : { "http", "file" }) {
            // The expected reasons come from different places: "Not Found" is the HTTP status text
            // for 404, and "No such file or directory" is the system's text for a missing local
            // file.
            QTest::addRow("%s, archive missing", scheme)
                << QString::fromLatin1(scheme) << QStringLiteral("missing")
                << (qstrcmp(scheme, "http") == 0 ? QStringLiteral("Not Found")
                                                 : QStringLiteral("No such file or directory"));
            QTest::addRow("%s, hash mismatch", scheme) << QString::fromLatin1(
                scheme) << QStringLiteral("hash") << QStringLiteral("Cannot verify Hash");
        }
    }

    void oneFailingArchive_failsTheJob()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        // On the command line nothing is asked and nothing retried, so each fault is met once.
        m_core->setCommandLineInstance(true);
        const QString archive = m_repository + QLatin1String("/C/1.0data.7z");
        const QString aside = m_temp.path() + QLatin1String("/aside");
        if (fault == QLatin1String("missing")) {
            QVERIFY(QFile::rename(archive, aside));
        } else {
            QVERIFY(QFile::rename(archive + QLatin1String(".sha1"), aside));
            QVERIFY(writeFile(archive + QLatin1String(".sha1"), QByteArray(40, 'a')));
        }
        // Declared before the job and so run after the job is destroyed, also when a check leaves
        // the function early.
        const auto restore = qScopeGuard([&] {
            const QString original
                = fault == QLatin1String("missing") ? archive : archive + QLatin1String(".sha1");
            // QFile::rename does not replace an existing file, so the false hash must go first. In
            // the "missing" case there is nothing to remove and this does nothing.
            QFile::remove(original);
            QFile::rename(aside, original);
        });

        DownloadArchivesJob job(m_core.get());
        job.setArchivesToDownload(archives(scheme, m_names));
        QSignalSpy arrived(&job, &DownloadArchivesJob::archiveRegistered);
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, int(DownloadFailed));
        QCOMPARE(outcome.finished, 1);
        // How many others had arrived by the time C failed depends on timing, so only the upper
        // bound is fixed.
        QVERIFY(outcome.downloads < m_names.size());
        // Only what arrived whole and verified is announced.
        QCOMPARE(arrived.count(), outcome.downloads);
        for (const QList<QVariant> &signal : qAsConst(arrived))
            QVERIFY(!signal.value(0).toString().startsWith(QLatin1String("installer://C/")));
        QVERIFY2(outcome.text.startsWith(QLatin1String("Cannot fetch archives: ")),
            qPrintable(outcome.text));
        QVERIFY2(outcome.text.contains(reason), qPrintable(outcome.text));
        const QString url = archives(scheme, { QStringLiteral("C") }).first().second;
        // A hash mismatch and a missing archive are reported with different addresses of the same
        // archive, one possibly with ".sha1" at its end; the archive's address is contained in
        // both.
        QVERIFY2(outcome.text.contains(QLatin1String("Error while loading ") + url),
            qPrintable(outcome.text));
        QVERIFY(!isRegistered(QStringLiteral("C")));
    }

    // Two archives that keep failing while the wizard's box is answered Retry automatically:
    // the questions about one archive come in a row, so the bound on automatic retries holds and
    // the job ends, naming the one it asked about.
    void twoFailingArchives_automaticRetriesEnd()
    {
        m_core->setCommandLineInstance(false);
        // Without hash files each attempt makes one request for the archive, so the requests in
        // the log can be counted as attempts.
        m_core->setTestChecksum(false);
        MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("archiveDownloadError"), QMessageBox::Retry);
        QList<QPair<QString, QString>> pairs = archives(QStringLiteral("http"), m_names);
        // Indexes 2 and 3 are C and D. Their files exist under the usual names, but not with this
        // suffix.
        for (int i : { 2, 3 })
            pairs[i].second += QLatin1String(".missing");
        const int logLines = m_server->accessLog().size();

        DownloadArchivesJob job(m_core.get());
        // The job is on the stack and is not run through runJob here, so it has to be kept from
        // deleting itself.
        job.setAutoDelete(false);
        job.setArchivesToDownload(pairs);
        QSignalSpy finished(&job, &Job::finished);
        job.start();
        QTRY_VERIFY(finished.size() > 0);
        QCOMPARE(job.error(), int(DownloadFailed));
        // Whichever failed first was asked about in a row; the job names it.
        const bool namesC = job.errorString().endsWith(
            QLatin1String("Error while loading ") + pairs.at(2).second);
        const bool namesD = job.errorString().endsWith(
            QLatin1String("Error while loading ") + pairs.at(3).second);
        QVERIFY2(namesC || namesD, qPrintable(job.errorString()));
        // Asked three times in a row, the fourth answer is Cancel: four requests for it. The
        // server logs a request after it has sent the answer.
        const QString path = namesC ? QStringLiteral("/C/1.0data.7z.missing ")
                                    : QStringLiteral("/D/1.0data.7z.missing ");
        // Counts only the archive the job named. The other failing one may have been requested
        // too, before the job ended, and says nothing about the bound on retries.
        const auto requests = [&] {
            int count = 0;
            for (const QString &line : m_server->accessLog().mid(logLines))
                count += line.contains(path) ? 1 : 0;
            return count;
        };
        QTRY_COMPARE(requests(), 4);
    }

    void localRepositoryWithOddName_isCopied_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("query");
        // In a URL "#" would begin a fragment and "?" a query, and "%41" would become "A" if it
        // were decoded once too often. Any of these would lead to a different folder.
        QTest::newRow("spaces and delimiters") << QStringLiteral("re po #1 ?x=%41&y") << QString();
        QTest::newRow("non-ASCII, with a query")
            << QStringLiteral("d\u00e9p\u00f4t %25") << QStringLiteral("key=value");
    }

    // A local repository whose folder name holds spaces, URL delimiters or escapes: its
    // archives are copied from that very folder.
    void localRepositoryWithOddName_isCopied()
    {
        QFETCH(QString, folder);
        QFETCH(QString, query);
        const QString repository = m_temp.path() + QLatin1Char('/') + folder;
        const auto remove = qScopeGuard([&repository] { QDir(repository).removeRecursively(); });
        for (const QString &name : { QStringLiteral("A"), QStringLiteral("B") }) {
            for (const QString &suffix : { QString(), QStringLiteral(".sha1") }) {
                const QString file = name + QLatin1String("/1.0data.7z") + suffix;
                QVERIFY(writeFile(repository + QLatin1Char('/') + file,
                    readFile(m_repository + QLatin1Char('/') + file)));
            }
        }
        // Set for both rows, empty in the first. A query meant for web servers must not become
        // part of a local file's name.
        m_core->setValue(QStringLiteral("UrlQueryString"), query);
        const auto clearQuery = qScopeGuard(
            [this] { m_core->setValue(QStringLiteral("UrlQueryString"), QString()); });
        QList<QPair<QString, QString>> pairs;
        // The URL holds escapes such as "%23" for "#". The two-argument arg() below fills both
        // places in one pass; chained calls would take such an escape in the already inserted URL
        // for a place marker.
        for (const QString &name : { QStringLiteral("A"), QStringLiteral("B") }) {
            // As the installation names them: the repository's URL, the component, the archive.
            pairs.append({ QStringLiteral("installer://%1/1.0data.7z").arg(name),
                QStringLiteral("%1/%2/1.0data.7z")
                    .arg(QUrl::fromLocalFile(repository).toString(), name) });
        }

        DownloadArchivesJob job(m_core.get());
        job.setArchivesToDownload(pairs);
        const JobOutcome outcome = runJob(&job);
        QVERIFY2(outcome.error == 0, qPrintable(outcome.text));
        QCOMPARE(outcome.downloads, 2);
        QVERIFY(isRegistered(QStringLiteral("A")));
        QVERIFY(isRegistered(QStringLiteral("B")));
    }

    void localArchive_isServedAsChecked_data()
    {
        // The first two rows change the repository after the job has ended. The third leaves it
        // alone and checks instead that the job did not change it.
        QTest::addColumn<QString>("change");
        QTest::newRow("another file renamed over it") << QStringLiteral("renamed over");
        QTest::newRow("removed") << QStringLiteral("removed");
        QTest::newRow("left alone") << QString();
    }

    // A local archive is checked where it lies and served from the very file that was checked,
    // without a copy: a file put in its place later is not read, and the repository's own file
    // is neither written nor removed, also when the job and its resources go.
    void localArchive_isServedAsChecked()
    {
        QFETCH(QString, change);
        const QString repository = m_temp.path() + QLatin1String("/in place");
        const auto remove = qScopeGuard([&repository] { QDir(repository).removeRecursively(); });
        for (const QString &suffix : { QString(), QStringLiteral(".sha1") }) {
            const QString file = QStringLiteral("A/1.0data.7z") + suffix;
            QVERIFY(writeFile(repository + QLatin1Char('/') + file,
                readFile(m_repository + QLatin1Char('/') + file)));
        }
        const QString archive = repository + QLatin1String("/A/1.0data.7z");
        const QByteArray checked = readFile(archive);
        QVERIFY(!checked.isEmpty());

        {
            DownloadArchivesJob job(m_core.get());
            // Without this the archive would be copied to the download folder; the check after the
            // block shows that no copy was made there.
            job.setReadLocalInPlace(true);
            job.setArchivesToDownload({ { QStringLiteral("installer://A/1.0data.7z"),
                QUrl::fromLocalFile(archive).toString() } });
            const JobOutcome outcome = runJob(&job);
            QVERIFY2(outcome.error == 0, qPrintable(outcome.text));
            QCOMPARE(outcome.downloads, 1);
        }
        // The job has already been destroyed at this point, and the reads below still have to
        // work: a registered archive does not depend on the job that fetched it.
        QVERIFY(!QFileInfo::exists(m_temp.path() + QLatin1String("/downloads/A/1.0data.7z")));

        if (change == QLatin1String("renamed over")) {
            const QString other = repository + QLatin1String("/other.7z");
            // The same size as the archive, so that only the content can give the wrong file away.
            QVERIFY(writeFile(other, QByteArray(checked.size(), 'x')));
            // The system's rename replaces the target in one step, while QFile::rename refuses
            // when the target exists. The old file loses its name but stays readable for whoever
            // has it open.
            QVERIFY(::rename(QFile::encodeName(other).constData(),
                        QFile::encodeName(archive).constData())
                == 0);
        } else if (change == QLatin1String("removed")) {
            QVERIFY(QFile::remove(archive));
        }
        // Read twice: every open reads the file from its start.
        for (int i = 0; i < 2; ++i) {
            // After either change the path no longer leads to the checked bytes, so this passes
            // only if the archive is not opened by its path again.
            QFile registered(QStringLiteral("installer://A/1.0data.7z"));
            QVERIFY2(registered.open(QIODevice::ReadOnly), qPrintable(registered.errorString()));
            QCOMPARE(registered.size(), qint64(checked.size()));
            QCOMPARE(registered.readAll(), checked);
        }

        // Drops the registered archive first, so that the comparison below also covers what
        // happens to the source when its resource goes.
        BinaryFormatEngineHandler::instance()->clear();
        if (change.isEmpty())
            QCOMPARE(readFile(archive), checked);
    }

    // A local archive that does not match its hash is not served, and stays as it is.
    void localArchiveWithWrongHash_failsTheJob()
    {
        const QString repository = m_temp.path() + QLatin1String("/wrong hash");
        const auto remove = qScopeGuard([&repository] { QDir(repository).removeRecursively(); });
        const QString archive = repository + QLatin1String("/A/1.0data.7z");
        const QByteArray bytes = readFile(m_repository + QLatin1String("/A/1.0data.7z"));
        QVERIFY(writeFile(archive, bytes));
        QVERIFY(writeFile(archive + QLatin1String(".sha1"), QByteArray(40, 'a')));
        // Keeps the mismatch from being asked about and retried, so the first failure ends the
        // job.
        m_core->setCommandLineInstance(true);

        DownloadArchivesJob job(m_core.get());
        job.setReadLocalInPlace(true);
        job.setArchivesToDownload({ { QStringLiteral("installer://A/1.0data.7z"),
            QUrl::fromLocalFile(archive).toString() } });
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, int(DownloadFailed));
        QCOMPARE(outcome.downloads, 0);
        QVERIFY(!isRegistered(QStringLiteral("A")));
        // The archive in the repository belongs to the user: a failed check may refuse it but must
        // not delete or change it.
        QCOMPARE(readFile(archive), bytes);
    }

    void sameArchiveTwice_arrivesWhole_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("http") << QStringLiteral("http");
        QTest::newRow("file") << QStringLiteral("file");
    }

    // An archive named twice (a component script adds one that the index already names) is
    // fetched twice at once into one file: it arrives whole and matches its hash.
    void sameArchiveTwice_arrivesWhole()
    {
        QFETCH(QString, scheme);
        m_core->setCommandLineInstance(true);
        QList<QPair<QString, QString>> pairs = archives(scheme, { QStringLiteral("A") });
        // Together with the lines below the list becomes A, A, B, A. The first two can run side by
        // side on one target file, and the last may come when that file is already registered.
        pairs.append(pairs.first());
        pairs.append(archives(scheme, { QStringLiteral("B") }).first());
        pairs.append(pairs.first());

        DownloadArchivesJob job(m_core.get());
        job.setArchivesToDownload(pairs);
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, 0);
        // Repeated entries are not merged: the four entries count as 4 downloads.
        QCOMPARE(outcome.downloads, pairs.size());
        QFile registered(QStringLiteral("installer://A/1.0data.7z"));
        QVERIFY(registered.open(QIODevice::ReadOnly));
        QCOMPARE(registered.readAll(), readFile(m_repository + QLatin1String("/A/1.0data.7z")));
    }

    // Two local archives that fail at once in the wizard, with a person answering: one box at
    // a time, the second about the same archive after Retry (its questions come in a row), and
    // Cancel ends the job as canceled.
    void twoFailingArchives_wizardAsksOneBoxAtATime()
    {
        m_core->setCommandLineInstance(false);
        m_core->setTestChecksum(false);
        // With no automatic answer left the boxes are really shown, and the timer below plays the
        // person who answers them.
        MessageBoxHandler::instance()->clearAutomaticAnswer(QStringLiteral("archiveDownloadError"));
        QList<QPair<QString, QString>> pairs = archives(QStringLiteral("file"), m_names);
        for (int i : { 2, 3 })
            pairs[i].second += QLatin1String(".missing");

        QStringList asked;
        int mostShown = 0;
        QTimer poll;
        // Runs inside the event loop of the box itself, which is why a timer can answer while the
        // job waits for that box.
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // A box may still be visible for a moment after it was answered. The property keeps it
            // from being counted and clicked a second time.
            if (!box || !box->isVisible() || box->property("answered").toBool())
                return;
            int shown = 0;
            // Counts every visible message box, not just the active one, so a second box opened
            // behind the first would raise mostShown to 2.
            for (QWidget *widget : QApplication::topLevelWidgets())
                shown += qobject_cast<QMessageBox *>(widget) && widget->isVisible() ? 1 : 0;
            mostShown = qMax(mostShown, shown);
            asked.append(box->text());
            // The text and the mark are set before the click, because the click ends the box and
            // the box may be gone afterwards. The first box is number 1 and gets Retry, the next
            // one gets Cancel.
            box->setProperty("answered", true);
            box->button(asked.size() == 1 ? QMessageBox::Retry : QMessageBox::Cancel)->click();
        });
        poll.start(10);

        DownloadArchivesJob job(m_core.get());
        job.setArchivesToDownload(pairs);
        const JobOutcome outcome = runJob(&job);
        poll.stop();
        MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("archiveDownloadError"), QMessageBox::Cancel);
        // 1 is canceled: here a person pressed Cancel, unlike the automatic answer in the other
        // tests, which ends in DownloadFailed.
        QCOMPARE(outcome.error, 1);
        QCOMPARE(outcome.finished, 1);
        QCOMPARE(mostShown, 1);
        QCOMPARE(asked.size(), 2);
        // Equal texts mean that the second question was about the same archive. Had the other
        // failing archive cut in, its address would appear here.
        QCOMPARE(asked.at(1), asked.at(0));
        QVERIFY2(
            asked.at(0).contains(pairs.at(2).second) || asked.at(0).contains(pairs.at(3).second),
            qPrintable(asked.at(0)));
    }

    // A server that takes the request for one archive and never answers holds only that
    // archive: the others arrive meanwhile, and the silent one fails the job once its transfer
    // has stalled, named in the error.
    void silentServerForOneArchive_othersArrive()
    {
        HostileHttpServer server;
        for (const QString &name : m_names) {
            // The hash files are copied as well. Only the archive of A gets the silent rule, so
            // its hash arrives and the transfer that stalls is the one of the archive itself.
            for (const QString &suffix : { QString(), QStringLiteral(".sha1") }) {
                const QString file = name + QLatin1String("/1.0data.7z") + suffix;
                QVERIFY(writeFile(server.documentRoot() + QLatin1String("/repository/") + file,
                    readFile(m_repository + QLatin1Char('/') + file)));
            }
        }
        // The first archive of the list: one after another, no other would ever start.
        QVERIFY(server.setRule(
            QStringLiteral("/repository/A/1.0data.7z"), HostileHttpServer::Behaviour::Silent));
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        // The window only has to be long enough that an honest local transfer never stalls.
        LumoUpdater::FileDownloader::setDownloadDeadlineIntervalForTesting(2000);
        const auto restoreWindow = qScopeGuard(
            [] { LumoUpdater::FileDownloader::setDownloadDeadlineIntervalForTesting(0); });
        m_core->setCommandLineInstance(true);

        QList<QPair<QString, QString>> pairs;
        for (const QString &name : m_names) {
            pairs.append({ QStringLiteral("installer://%1/1.0data.7z").arg(name),
                server.url(QStringLiteral("/repository/%1/1.0data.7z").arg(name)).toString() });
        }
        DownloadArchivesJob job(m_core.get());
        // Not run through runJob, which returns only at the end: this test has to look at the job
        // while it is still running.
        job.setAutoDelete(false);
        job.setArchivesToDownload(pairs);
        QSignalSpy finished(&job, &Job::finished);
        job.start();
        // Four of the five archives arrive while A is still open, and the job must not have ended
        // by then.
        QTRY_COMPARE(job.numberOfDownloads(), m_names.size() - 1);
        QCOMPARE(finished.size(), 0);
        QVERIFY(!isRegistered(QStringLiteral("A")));
        for (const QString &name : m_names.mid(1)) {
            QFile registered(QStringLiteral("installer://%1/1.0data.7z").arg(name));
            QVERIFY2(registered.open(QIODevice::ReadOnly), qPrintable(registered.errorString()));
        }

        // Waits longer than the usual limit of the QTRY macros, since the job can end only after
        // the silent transfer has been given up.
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() > 0, Deadline::Program);
        QCOMPARE(job.error(), int(DownloadFailed));
        QVERIFY2(job.errorString().contains(QLatin1String("The transfer stalled")),
            qPrintable(job.errorString()));
        QVERIFY2(job.errorString().endsWith(
                     QLatin1String("Error while loading ") + pairs.first().second),
            qPrintable(job.errorString()));
        QVERIFY(!isRegistered(QStringLiteral("A")));
    }

    // A cancel while several archives are on their way stops every one of them: the job ends
    // once, canceled, and nothing more is registered.
    void cancel_stopsEveryRunningDownload()
    {
        NginxServer::Options options;
        options.rateLimit = QStringLiteral("20k");
        NginxServer slow(options);
        // Four archives and, further down, a width of four: every download runs at the same time
        // and none waits its turn when the cancel comes.
        const QStringList names = m_names.mid(0, 4);
        QList<QPair<QString, QString>> pairs;
        for (const QString &name : names) {
            const QString path = QStringLiteral("/%1/1.0data.7z").arg(name);
            QVERIFY(writeFile(slow.documentRoot() + path, QByteArray(2 * 1024 * 1024, 'x')));
            pairs.append({ QStringLiteral("installer://%1/1.0data.7z").arg(name),
                slow.url(path).toString() });
        }
        QVERIFY2(slow.start(), qPrintable(slow.errorText()));
        // The slow server has no hash files. It also means that each "Downloading archive" line
        // stands for one archive, so counting these lines counts the archives that have started.
        m_core->setTestChecksum(false);

        DownloadArchivesJob job(m_core.get());
        job.setMaximumConcurrentDownloads(names.size());
        job.setArchivesToDownload(pairs);
        // Every archive has started and bytes are coming in.
        int started = 0;
        connect(
            &job, &DownloadArchivesJob::outputTextChanged, &job, [&started](const QString &text) {
                started += text.startsWith(QLatin1String("Downloading archive")) ? 1 : 0;
            });
        connect(&job, &DownloadArchivesJob::progressChanged, &job,
            [&job, &started, &names](double progress) {
                // Canceled only when all four have started and some bytes have arrived; earlier
                // there might be downloads that had nothing to stop. The queued call lets the job
                // finish sending this signal before cancel changes its state.
                if (started == names.size() && progress > 0)
                    QMetaObject::invokeMethod(&job, &Job::cancel, Qt::QueuedConnection);
            });
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(started, names.size());
        QCOMPARE(outcome.error, 1);
        QCOMPARE(outcome.finished, 1);
        QCOMPARE(outcome.downloads, 0);
        // Each name is asked for, since a single download that went on after the cancel could
        // still register its archive.
        for (const QString &name : names)
            QVERIFY(!isRegistered(name));
    }

    // A cancel while several local archives are being copied on threads of their own stops
    // every copy: the job ends once, canceled, nothing is registered, and the job and its
    // downloaders go while nothing copies any more.
    void cancel_stopsEveryLocalCopy()
    {
        const QStringList names = m_names.mid(0, 4);
        const QString repository = m_temp.path() + QLatin1String("/large");
        const auto remove = qScopeGuard([&repository] { QDir(repository).removeRecursively(); });
        // 1 GiB for each of the four sources, enough for the copies to be still under way when the
        // cancel arrives.
        constexpr qint64 Size = qint64(1) << 30;
        QList<QPair<QString, QString>> pairs;
        for (const QString &name : names) {
            // A hole: no disk for the source, and a copy that is still running at the cancel.
            const QString path = QStringLiteral("%1/%2/1.0data.7z").arg(repository, name);
            QVERIFY(writeFile(path, QByteArray()));
            // Extending an empty file leaves a hole that reads as zeros, so the four sources
            // together take hardly any space on a file system that supports holes.
            QVERIFY(QFile::resize(path, Size));
            pairs.append({ QStringLiteral("installer://%1/1.0data.7z").arg(name),
                QUrl::fromLocalFile(path).toString() });
            // The declared size bounds a download, so it has to match these large files; otherwise
            // a copy could fail for its size before it is canceled.
            m_core->componentByName(name)->setValue(
                QStringLiteral("CompressedSize"), QString::number(Size));
        }
        m_core->setTestChecksum(false);

        // Created with new so that it can be deleted at a chosen moment, directly after the
        // canceled run. runJob turns automatic deletion off, so the pointer is still valid there.
        auto *job = new DownloadArchivesJob(m_core.get());
        job->setMaximumConcurrentDownloads(names.size());
        job->setArchivesToDownload(pairs);
        int started = 0;
        connect(job, &DownloadArchivesJob::outputTextChanged, job, [&started](const QString &text) {
            started += text.startsWith(QLatin1String("Downloading archive")) ? 1 : 0;
        });
        connect(job, &DownloadArchivesJob::progressChanged, job,
            [job, &started, &names](double progress) {
                if (started == names.size() && progress > 0)
                    QMetaObject::invokeMethod(job, &Job::cancel, Qt::QueuedConnection);
            });
        const JobOutcome outcome = runJob(job);
        // Part of the test: the job and its downloaders are destroyed while a copy that had not
        // stopped would still be using them. The source folder is removed only later, by the
        // guard.
        delete job;
        QCOMPARE(started, names.size());
        QCOMPARE(outcome.error, 1);
        QCOMPARE(outcome.finished, 1);
        QCOMPARE(outcome.downloads, 0);
        for (const QString &name : names)
            QVERIFY(!isRegistered(name));
    }

    // A package's folder, or the archive's name in it, that is a symbolic link (a meta archive
    // may unpack one there) never carries the payload elsewhere: the job fails, naming the
    // archive, and what the link leads to is untouched.
    void linkInPackageFolder_carriesNothingElsewhere_data()
    {
        QTest::addColumn<QString>("scheme");
        // True makes the whole folder of the package a link; false makes a real folder in which
        // only the archive's name is a link.
        QTest::addColumn<bool>("folderIsLink");
        QTest::newRow("http, folder") << QStringLiteral("http") << true;
        QTest::newRow("file, folder") << QStringLiteral("file") << true;
        QTest::newRow("http, archive") << QStringLiteral("http") << false;
        QTest::newRow("file, archive") << QStringLiteral("file") << false;
    }

    void linkInPackageFolder_carriesNothingElsewhere()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, folderIsLink);
        const QString elsewhere = m_temp.path() + QLatin1String("/elsewhere");
        const auto remove = qScopeGuard([&elsewhere] { QDir(elsewhere).removeRecursively(); });
        // Stands for a file the user already has under the very name the archive would get. A
        // payload written through the link would replace this text.
        QVERIFY(writeFile(elsewhere + QLatin1String("/1.0data.7z"), "the user's own"));
        const QString folder = m_temp.path() + QLatin1String("/downloads/A");
        if (folderIsLink) {
            // init has removed the download folder, so its parent is made again. The folder "A"
            // itself must not exist, or the link could not be created in its place.
            QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
            QVERIFY(QFile::link(elsewhere, folder));
        } else {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::link(
                elsewhere + QLatin1String("/1.0data.7z"), folder + QLatin1String("/1.0data.7z")));
        }
        m_core->setCommandLineInstance(true);

        DownloadArchivesJob job(m_core.get());
        job.setArchivesToDownload(archives(scheme, { QStringLiteral("A") }));
        const JobOutcome outcome = runJob(&job);
        QCOMPARE(outcome.error, int(DownloadFailed));
        QVERIFY2(outcome.text.contains(QLatin1String("1.0data.7z")), qPrintable(outcome.text));
        QVERIFY(!isRegistered(QStringLiteral("A")));
        // Nothing may be added next to the user's file either, such as a hash file or a partial
        // download; hidden entries are listed too, so a temporary file with a leading dot would
        // show.
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList { QStringLiteral("1.0data.7z") });
        QCOMPARE(readFile(elsewhere + QLatin1String("/1.0data.7z")), QByteArray("the user's own"));
    }

private:
    // Looks for the active modal box every 20 ms until there is one, then presses Cancel once. It
    // is declared under plain "private", not "private slots", so QtTest does not run it as a test.
    void pressCancelWhenShown()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(20, this, &tst_DownloadArchivesJob::pressCancelWhenShown);
            return;
        }
        box->button(QMessageBox::Cancel)->click();
    }
};

// The message boxes need a QApplication, which this macro creates when the test is built with Qt
// Widgets.
QTEST_MAIN(tst_DownloadArchivesJob)

#include "tst_downloadarchivesjob.moc"
