// Runs of the built program against servers that misbehave: a hostile web server (stalls, drips,
// bodies without end, compressed bodies that inflate without end, missing files, redirects to
// local files), nginx, and repositories whose indexes try to rewrite the repository list. Every
// run must end, with exit 1 and the reason, and take no more than it can use.

#include "hostilehttpserver.h"
#include "runfixtures.h"
#include "nginxserver.h"
#include "runsandrel.h"
#include "sandrelfixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <sys/mount.h>
#include <sys/stat.h>

using Behaviour = HostileHttpServer::Behaviour;
using RunFixtures::copyTree;
using RunFixtures::readAll;
using RunFixtures::treeSize;
using SandrelFixtures::Layout;

// Registers the enum with Qt's meta-type system, so that it can be a column of a test table and be
// read back with QFETCH. The macro has to stand at global scope, outside the anonymous namespace
// below.
Q_DECLARE_METATYPE(HostileHttpServer::Behaviour)

namespace {

// A stall must be seen within a test: the window in which a transfer must bring its minimum is
// shortened for the runs (it can only be shortened). The hostile servers stay silent for ever,
// so any window fires; the window only has to be long enough that an honest local transfer is
// never taken for a stalled one on a busy machine.
const QString stallWindow = QStringLiteral("2000");

// The defaults describe a run that never started. Every test checks ended together with an exit
// code of 0 or 1, so such a run fails the check without a case of its own.
struct Run
{
    // True only if the program finished by itself before the deadline; it stays false for a run
    // that had to be killed.
    bool ended = false;
    // The program's own exit code, or -1 if it did not start, crashed or was killed.
    int exitCode = -1;
    // Standard output and standard error in one text, in the order in which they were read.
    QString output;
};

// The program's run, bounded against a hang (never expected to take that long).
Run runBounded(const QString &program, const QStringList &arguments, const QString &tmpDir)
{
    // Starting from the system environment keeps PATH and the rest; only the variables set below
    // differ. TMPDIR sends the run's temporary files into a folder the caller chose, which it can
    // measure or list afterwards.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmpDir);
    environment.insert(QStringLiteral("TOLV_TEST_STALL_WINDOW_MS"), stallWindow);
    QProcess process;
    process.setProcessEnvironment(environment);
    // A reason may be written to either channel; merging them lets a test search one text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run run;
    // A program that cannot be started gives back the untouched defaults: not ended, exit code -1,
    // no output.
    if (!process.waitForStarted())
        return run;
    // Standard input ends at once, so a program that asks a question reads the end of input and
    // does not wait for an answer until the deadline.
    process.closeWriteChannel();
    run.ended = process.waitForFinished(Deadline::Program);
    // The second wait lets the killed process be collected before its status and output are read,
    // and before the QProcess object goes out of scope. The flag ended keeps the false it was
    // given, so the hang is still reported.
    if (!run.ended) {
        process.kill();
        process.waitForFinished();
    }
    // QProcess's exit code means something only after a normal exit. After a crash or the kill
    // above, -1 is stored, which no test takes for the 0 or 1 it expects.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromLocal8Bit(process.readAll());
    return run;
}

// Text for a failed check: whether the run ended, its exit code and the last 800 characters of its
// output.
QString describe(const Run &run)
{
    return QStringLiteral("ended %1, exit %2\n%3")
        .arg(run.ended ? QStringLiteral("yes") : QStringLiteral("no (hung)"))
        .arg(run.exitCode)
        .arg(run.output.right(800)); // a failure message keeps 1,024 bytes: the end has the reason
}

// A package folder for the generator: A 1.0 with a script (so a meta archive) and a payload.
QString writePackageA(const QString &packages, const QByteArray &payload)
{
    // The folder's name becomes the package's name in the repository: with version 1.0 its
    // archives are A/1.0meta.7z and A/1.0content.7z. An empty string is returned on success,
    // otherwise the first error.
    const QString folder = packages + QLatin1String("/A");
    QString error = SandrelFixtures::writeFile(folder + QLatin1String("/meta/package.xml"),
        "<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>A</DisplayName>\n"
        " <Version>1.0</Version>\n <ReleaseDate>2024-01-01</ReleaseDate>\n"
        " <Script>installscript.qs</Script>\n</Package>\n");
    // Each step runs only while no error has come up, so the text returned is that of the first
    // failure and not of a later one.
    if (error.isEmpty()) {
        error = SandrelFixtures::writeFile(
            folder + QLatin1String("/meta/installscript.qs"), "function Component() {}\n");
    }
    if (error.isEmpty())
        error = SandrelFixtures::writeFile(folder + QLatin1String("/data/a.bin"), payload);
    return error;
}

} // namespace

// Each test runs the real installer in its own temporary folder and judges it from outside: by
// exit code, output, the server's records and what lies on disk. The installer and the repository
// are made once and shared, so a test that needs a damaged or changed repository works on a copy;
// changing the shared one would spoil the tests after it.
class tst_HostileRepositories : public QObject
{
    Q_OBJECT

private:
    // Holds the installer, the package folder and the repository. It is a member because these
    // must last for all tests; the folder is removed when the test object is destroyed.
    QTemporaryDir m_work;
    // Path of the built installer's executable, set by initTestCase and started by nearly every
    // test.
    QString m_installer;
    QString m_repository; // A 1.0, made by the generator

private slots:
    // Qt Test calls this before the first test. If a check fails here, the other tests are not
    // run, so they can rely on both shared paths being set and the archives being there.
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        const QString work = m_work.path();
        QString error = SandrelFixtures::makeInstaller(
            work, QStringLiteral("installer"), SandrelFixtures::configXml());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_installer = SandrelFixtures::toolExecutable(work, "installer", Layout::Plain);

        // Random bytes do not compress: the archive is about as large as the payload.
        QByteArray payload(256 * 1024, Qt::Uninitialized);
        // Fills all 262,144 bytes with one random value each; the conversion to char keeps the low
        // eight bits.
        for (int i = 0; i < payload.size(); ++i)
            payload[i] = char(QRandomGenerator::global()->generate());
        error = writePackageA(work + QLatin1String("/packages"), payload);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_repository = work + QLatin1String("/repository");
        // REPOGEN has to be a string literal, since QStringLiteral wraps it. The generator takes
        // the repository to write first and the package folder second.
        error = SandrelFixtures::run(QStringLiteral(REPOGEN),
            { QStringLiteral("--app-name"), QStringLiteral("Fixture"), m_repository,
                work + QLatin1String("/packages") });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The tables below name these two archives by path. If the generator named them otherwise,
        // a server rule would fit no request, and a row about a missing file could fail for a
        // reason of its own making.
        QVERIFY(QFileInfo::exists(m_repository + QLatin1String("/A/1.0meta.7z")));
        QVERIFY(QFileInfo::exists(m_repository + QLatin1String("/A/1.0content.7z")));
    }

    // Each misbehaviour of a server for each file a run fetches: the run ends with exit 1 and
    // names what went wrong, installs nothing and keeps on disk no more than the file may have.
    void install_hostileServer_data()
    {
        // The values of each row below must follow the order of these columns: the file that is
        // served badly, how, the redirect's target (empty where there is none), and a text the
        // run's output must contain.
        QTest::addColumn<QString>("file");
        QTest::addColumn<Behaviour>("behaviour");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("reason");

        const QString meta = QStringLiteral("/repository/A/1.0meta.7z");
        const QString payload = QStringLiteral("/repository/A/1.0content.7z");
        const QString index = QStringLiteral("/repository/Updates.xml");
        // Only the start of the message is matched, up to the minimum of 1024 bytes; what follows,
        // such as the length of the window, is left open.
        const QString stalled = QStringLiteral("The transfer stalled: fewer than 1024 bytes");
        // For the payload only the end of the sentence is matched, so these rows do not depend on
        // the number given as its limit. The meta archive's limit is matched in full.
        const QString tooLarge = QStringLiteral("bytes, the most it may have.");
        const QString metaTooLarge
            = QStringLiteral("It is larger than 67108864 bytes, the most it may have.");

        QTest::newRow("meta archive not found")
            << meta << Behaviour::NotFound << QString() << QStringLiteral("1.0meta.7z");
        // Following this redirect would make the program read a file of its own machine as if the
        // server had sent it. The message must show that the target was refused, not that the file
        // failed to unpack.
        QTest::newRow("meta archive redirected to a local file")
            << meta << Behaviour::Redirect << QStringLiteral("file:///etc/passwd")
            << QStringLiteral("Invalid redirect target");
        QTest::newRow("meta archive cut off")
            << meta << Behaviour::CutOff << QString() << QStringLiteral("1.0meta.7z");
        // The silent row and the one after it stall at different points: before any answer, and
        // after the headers, when a size may be known and the body is awaited. Both must be caught
        // by the same window.
        QTest::newRow("meta archive: no answer")
            << meta << Behaviour::Silent << QString() << stalled;
        QTest::newRow("meta archive: stall after the headers")
            << meta << Behaviour::StallAfterHeaders << QString() << stalled;
        // A drip keeps the connection active, so a timer that restarts with every byte would never
        // fire. The expected reason therefore speaks of a minimum number of bytes and not of
        // silence.
        QTest::newRow("meta archive drips") << meta << Behaviour::Drip << QString() << stalled;
        QTest::newRow("meta archive without end")
            << meta << Behaviour::EndlessChunked << QString() << metaTooLarge;
        // The same reason is expected as for a body without end: the limit has to count the bytes
        // after decompression, since the compressed ones that cross the network may be few.
        QTest::newRow("meta archive inflates without end")
            << meta << Behaviour::GzipBomb << QString() << metaTooLarge;
        // For the index the general failure to fetch repositories is expected, not the words about
        // a stall.
        QTest::newRow("index: stall after the headers")
            << index << Behaviour::StallAfterHeaders << QString()
            << QStringLiteral("Failure to fetch repositories.");
        // A missing payload is recognised by the text of the HTTP status, while the missing meta
        // archive above is recognised by its file name.
        QTest::newRow("payload not found")
            << payload << Behaviour::NotFound << QString() << QStringLiteral("Not Found");
        QTest::newRow("payload cut off")
            << payload << Behaviour::CutOff << QString() << QStringLiteral("1.0content.7z");
        QTest::newRow("payload: stall after the headers")
            << payload << Behaviour::StallAfterHeaders << QString() << stalled;
        QTest::newRow("payload drips") << payload << Behaviour::Drip << QString() << stalled;
        QTest::newRow("payload without end")
            << payload << Behaviour::EndlessChunked << QString() << tooLarge;
        QTest::newRow("payload inflates without end")
            << payload << Behaviour::GzipBomb << QString() << tooLarge;
    }

    // Serves a copy of the repository in which one path misbehaves, installs A from it, and then
    // checks four things: how the run ended, what it said, that it really asked for that path, and
    // what it left on disk.
    void install_hostileServer()
    {
        QFETCH(QString, file);
        QFETCH(Behaviour, behaviour);
        QFETCH(QString, target);
        QFETCH(QString, reason);

        HostileHttpServer server;
        // The copy, the rule and then the start come in this order, so that the server has its
        // files and its misbehaviour before the first request can reach it.
        copyTree(m_repository, server.documentRoot() + QLatin1String("/repository"));
        QVERIFY(server.setRule(file, behaviour, target));
        QVERIFY2(server.start(), qPrintable(server.errorText()));

        QTemporaryDir dir;
        const QString installation = dir.filePath(QStringLiteral("T"));
        // The temporary folder lies beside the target and not in it, so that what is left in each
        // can be measured separately.
        const QString tmp = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        // The temporary repository option points this one run at the hostile server. The options
        // for licenses and confirmation spare the run questions, which nobody could answer with
        // standard input closed.
        const Run run = runBounded(m_installer,
            { QStringLiteral("--root"), installation, QStringLiteral("--accept-licenses"),
                QStringLiteral("--confirm-command"), QStringLiteral("--set-temp-repository"),
                server.url(QStringLiteral("/repository")).toString(), QStringLiteral("install"),
                QStringLiteral("A") },
            tmp);
        QVERIFY2(run.ended && run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.output.contains(reason), qPrintable(describe(run)));
        // Without this check a run that failed earlier, for example at the index, could pass for
        // one that met the misbehaving file.
        QVERIFY2(server.requests().join(QLatin1Char(' ')).contains(file),
            qPrintable(server.requests().join(QLatin1Char(' '))));
        // The installation lists its installed components in components.xml, so its absence shows
        // that nothing was recorded as installed.
        QVERIFY2(!QFileInfo::exists(installation + QLatin1String("/components.xml")),
            qPrintable(describe(run)));
        // Nothing of the refused file is left behind, in the run's temporary folder or the
        // target.
        QVERIFY2(treeSize(tmp) < 1024 * 1024, qPrintable(QString::number(treeSize(tmp))));
        // The bound of 1,048,576 bytes leaves room for a log and small files, yet is far below the
        // 67,108,864 bytes a meta archive may have: an endless body kept up to its limit would
        // exceed it.
        QVERIFY2(treeSize(installation) < 1024 * 1024,
            qPrintable(QString::number(treeSize(installation))));
    }

    // Several payloads fetched at once, one of which cannot be had: missing, not matching its
    // hash, or taken by a server that never answers while the others arrive. The run ends with
    // exit 1 and names that payload, and installs nothing, not even the payloads that arrived.
    void install_oneFailingPayloadAmongSeveral_data()
    {
        // The fault is a keyword that the test turns into a server and a damaged file; the reason
        // is the text the run must give for it.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("payload missing")
            << QStringLiteral("missing") << QStringLiteral("Not Found");
        QTest::newRow("payload hash mismatch")
            << QStringLiteral("hash") << QStringLiteral("Cannot verify Hash");
        // Silence and a drip end with the same words, because both fall short of the same minimum
        // in the window.
        QTest::newRow("payload never answered") << QStringLiteral(
            "silent") << QStringLiteral("The transfer stalled: fewer than 1024 bytes");
        QTest::newRow("payload dripped for ever") << QStringLiteral(
            "drip") << QStringLiteral("The transfer stalled: fewer than 1024 bytes");
    }

    // Installs M1 to M5 in one run with M1's payload spoiled. The healthy four serve as witnesses:
    // they show that downloads went on beside the failing one, and that none of them was installed
    // on its own.
    void install_oneFailingPayloadAmongSeveral()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        // The order matters: M1 is the one that fails and comes first, and the checks below treat
        // all names after the first as healthy.
        const QStringList names { QStringLiteral("M1"), QStringLiteral("M2"), QStringLiteral("M3"),
            QStringLiteral("M4"), QStringLiteral("M5") };

        QTemporaryDir dir;
        const QString packages = dir.filePath(QStringLiteral("packages"));
        // Every package gets 65,536 random bytes in a file named after it, such as M1/data/m1.bin.
        // The distinct names let the end of the test look for each payload in the target.
        for (const QString &name : names) {
            QByteArray payload(64 * 1024, Qt::Uninitialized);
            for (int i = 0; i < payload.size(); ++i)
                payload[i] = char(QRandomGenerator::global()->generate());
            const QString folder = packages + QLatin1Char('/') + name;
            QString error = SandrelFixtures::writeFile(folder + QLatin1String("/meta/package.xml"),
                QStringLiteral(
                    "<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>%1</DisplayName>\n"
                    " <Version>1.0</Version>\n <ReleaseDate>2024-01-01</ReleaseDate>\n"
                    "</Package>\n")
                    .arg(name)
                    .toUtf8());
            if (error.isEmpty()) {
                error = SandrelFixtures::writeFile(
                    folder + QStringLiteral("/data/%1.bin").arg(name.toLower()), payload);
            }
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        const QString repository = dir.filePath(QStringLiteral("repository"));
        const QString error = SandrelFixtures::run(QStringLiteral(REPOGEN),
            { QStringLiteral("--app-name"), QStringLiteral("Fixture"), repository, packages });
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // The failing payload is the first of the list: one after another, no other would start.
        const QString failing = QStringLiteral("/repository/M1/1.0content.7z");
        // Exactly one of the two is created, depending on the fault. Both pointers are declared
        // out here so that the chosen server lives until the end of the test and not only to the
        // end of the branch.
        std::unique_ptr<NginxServer> nginx;
        std::unique_ptr<HostileHttpServer> hostile;
        QString root;
        // A server that is silent or drips needs the hostile one with a rule. A missing file or a
        // wrong hash is only a matter of the files served, so plain nginx will do.
        if (fault == QLatin1String("silent") || fault == QLatin1String("drip")) {
            hostile = std::make_unique<HostileHttpServer>();
            root = hostile->documentRoot();
            QVERIFY(hostile->setRule(
                failing, fault == QLatin1String("drip") ? Behaviour::Drip : Behaviour::Silent));
        } else {
            nginx = std::make_unique<NginxServer>();
            root = nginx->documentRoot();
        }
        copyTree(repository, root + QLatin1String("/repository"));
        // The file goes from the served copy only. The index still lists M1, so the run asks for
        // the payload and gets the status for a missing file.
        if (fault == QLatin1String("missing"))
            QVERIFY(QFile::remove(root + failing));
        // Forty letters "a" have the length and the alphabet of a SHA-1 sum in hexadecimal, so the
        // sum reads as well-formed and it is the comparison with the payload that fails.
        if (fault == QLatin1String("hash")) {
            QVERIFY(SandrelFixtures::writeFile(
                root + failing + QLatin1String(".sha1"), QByteArray(40, 'a'))
                        .isEmpty());
        }
        // Started only now, when the tree is copied and the fault is in place.
        if (hostile)
            QVERIFY2(hostile->start(), qPrintable(hostile->errorText()));
        else
            QVERIFY2(nginx->start(), qPrintable(nginx->errorText()));
        const QUrl url = hostile ? hostile->url(QStringLiteral("/repository"))
                                 : nginx->url(QStringLiteral("/repository"));

        const QString installation = dir.filePath(QStringLiteral("T"));
        const QString tmp = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        const Run run = runBounded(m_installer,
            QStringList { QStringLiteral("--root"), installation,
                QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
                QStringLiteral("--set-temp-repository"), url.toString(), QStringLiteral("install") }
                + names,
            tmp);
        QVERIFY2(run.ended && run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.output.contains(reason), qPrintable(describe(run)));
        // The reason alone does not tell which of the five payloads failed; the full address of
        // M1's archive does.
        QVERIFY2(run.output.contains(url.toString() + QLatin1String("/M1/1.0content.7z")),
            qPrintable(describe(run)));
        if (hostile) {
            // The others were fetched while the silent one held its connection.
            const QString requests = hostile->requests().join(QLatin1Char(' '));
            // Looks for M2 to M5 in the requests. M1's transfer never completes, so if the
            // payloads were fetched one by one, these requests would not have been made before the
            // run gave up.
            for (const QString &name : names.mid(1)) {
                QVERIFY2(requests.contains(QStringLiteral("/%1/1.0content.7z").arg(name)),
                    qPrintable(requests));
            }
        }
        QVERIFY2(!QFileInfo::exists(installation + QLatin1String("/components.xml")),
            qPrintable(describe(run)));
        // Looks for m1.bin to m5.bin in the target. A payload that arrived must not be unpacked
        // when another one of the same run is missing.
        for (const QString &name : names) {
            QVERIFY2(
                !QFileInfo::exists(installation + QStringLiteral("/%1.bin").arg(name.toLower())),
                qPrintable(name));
        }
        QVERIFY2(treeSize(tmp) < 1024 * 1024, qPrintable(QString::number(treeSize(tmp))));
    }

    // Two local repositories whose payloads have the same file name, fetched at once: each
    // component gets its own payload.
    void install_samePayloadNameFromTwoRepositories()
    {
        QTemporaryDir dir;
        QStringList urls;
        // Maps a path within the installation, "same/x.bin" or "same/y.bin", to the bytes expected
        // there.
        QMap<QString, QByteArray> expected;
        for (const QString &name : { QStringLiteral("X"), QStringLiteral("Y") }) {
            // X and Y each get a package folder and a repository of their own, because one
            // repository could not show a clash between two of them.
            const QString packages = dir.filePath(QStringLiteral("packages-") + name);
            const QString folder = packages + QLatin1Char('/') + name;
            QString error = SandrelFixtures::writeFile(folder + QLatin1String("/meta/package.xml"),
                QStringLiteral(
                    "<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>%1</DisplayName>\n"
                    " <Version>1.0</Version>\n <ReleaseDate>2024-01-01</ReleaseDate>\n"
                    "</Package>\n")
                    .arg(name)
                    .toUtf8());
            // The payloads are of equal size but of different random content, so a mix-up shows
            // only, and surely, in the bytes.
            QByteArray payload(512 * 1024, Qt::Uninitialized);
            for (int i = 0; i < payload.size(); ++i)
                payload[i] = char(QRandomGenerator::global()->generate());
            // A folder of the data becomes an archive of its name: "1.0same.7z" in both.
            const QString file = QLatin1String("same/") + name.toLower() + QLatin1String(".bin");
            expected.insert(file, payload);
            if (error.isEmpty())
                error
                    = SandrelFixtures::writeFile(folder + QLatin1String("/data/") + file, payload);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            const QString repository = dir.filePath(QStringLiteral("repository-") + name);
            error = SandrelFixtures::run(QStringLiteral(REPOGEN),
                { QStringLiteral("--app-name"), QStringLiteral("Fixture"), repository, packages });
            QVERIFY2(error.isEmpty(), qPrintable(error));
            // The test rests on this clash of names: if the archives were called differently, it
            // would pass without having tried anything.
            QVERIFY(QFileInfo::exists(
                repository + QLatin1Char('/') + name + QLatin1String("/1.0same.7z")));
            urls.append(QUrl::fromLocalFile(repository).toString());
        }

        const QString installation = dir.filePath(QStringLiteral("T"));
        const QString tmp = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        // Both repositories are given in one option, their addresses separated by a comma, and
        // both components are asked for in one command.
        const Run run = runBounded(m_installer,
            QStringList { QStringLiteral("--root"), installation,
                QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
                QStringLiteral("--set-temp-repository"), urls.join(QLatin1Char(',')),
                QStringLiteral("install"), QStringLiteral("X"), QStringLiteral("Y") },
            tmp);
        QVERIFY2(run.ended && run.exitCode == 0, qPrintable(describe(run)));
        // If one archive had taken the other's place, "same/x.bin" or "same/y.bin" would be absent
        // or hold the wrong bytes; a missing file does not equal the 524,288 bytes expected
        // either.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QVERIFY2(readAll(installation + QLatin1Char('/') + it.key()) == it.value(),
                qPrintable(it.key()));
    }

    // Payloads of a local repository, several at once, with a temporary folder too small for
    // them. An installation reads them where they lie: it installs them all, and leaves nothing
    // in the temporary folder. An offline generation copies them into the folder, which fills
    // up: it ends with exit 1 and the reason, makes no installer, and leaves nothing there.
    void install_fullTemporaryFolderDuringLocalCopies_data()
    {
        // The value serves as the command passed to the installer and also decides which outcome
        // the test expects.
        QTest::addColumn<QString>("command");
        QTest::newRow("install") << QStringLiteral("install");
        QTest::newRow("create-offline") << QStringLiteral("create-offline");
    }

    // Gives the program a temporary folder on a small file system of its own, so that it fills up
    // for real while the rest of the disk has room. Both commands get the same packages and differ
    // only in what must come of them.
    void install_fullTemporaryFolderDuringLocalCopies()
    {
        QFETCH(QString, command);
        const bool install = command == QLatin1String("install");
        QTemporaryDir dir;
        const QString packages = dir.filePath(QStringLiteral("packages"));
        QStringList names;
        // Six payloads of 2 MiB make 12 MiB that hardly compress. The 5 MiB mounted below can hold
        // two of them at most, so copying them all must fail.
        for (int n = 1; n <= 6; ++n) {
            const QString name = QStringLiteral("F%1").arg(n);
            names.append(name);
            QByteArray payload(2 * 1024 * 1024, Qt::Uninitialized);
            for (int i = 0; i < payload.size(); ++i)
                payload[i] = char(QRandomGenerator::global()->generate());
            const QString folder = packages + QLatin1Char('/') + name;
            QString error = SandrelFixtures::writeFile(folder + QLatin1String("/meta/package.xml"),
                QStringLiteral(
                    "<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>%1</DisplayName>\n"
                    " <Version>1.0</Version>\n <ReleaseDate>2024-01-01</ReleaseDate>\n"
                    "</Package>\n")
                    .arg(name)
                    .toUtf8());
            if (error.isEmpty()) {
                error = SandrelFixtures::writeFile(
                    folder + QStringLiteral("/data/%1.bin").arg(name.toLower()), payload);
            }
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        const QString repository = dir.filePath(QStringLiteral("repository"));
        const QString error = SandrelFixtures::run(QStringLiteral(REPOGEN),
            { QStringLiteral("--app-name"), QStringLiteral("Fixture"), repository, packages });
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // The folder has to exist before something can be mounted on it. The repository and the
        // target lie outside it, so they do not use up its space.
        const QString tmp = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        // Mounting needs rights that an ordinary user often lacks. In that case the test is
        // skipped, since without the small file system there would be nothing to observe.
        if (::mount("sandrel-full", QFile::encodeName(tmp).constData(), "tmpfs",
                MS_NOSUID | MS_NODEV, "size=5m")
            != 0) {
            QSKIP("A small tmpfs cannot be mounted here.");
        }
        // The guard also unmounts when a check fails and returns early. It is declared after the
        // temporary directory and therefore runs before that is removed, which could not be
        // deleted with a mount in it. MNT_DETACH lets the unmount succeed even if something still
        // holds a file there.
        const auto unmount
            = qScopeGuard([&tmp] { ::umount2(QFile::encodeName(tmp).constData(), MNT_DETACH); });
        const QString installation = dir.filePath(QStringLiteral("T"));
        // The size check is switched off so that the run does not refuse in advance for lack of
        // space, but goes on to the point where the space would really run out.
        const Run run = runBounded(m_installer,
            QStringList { QStringLiteral("--root"), installation,
                QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
                QStringLiteral("--no-size-checking"), QStringLiteral("--set-temp-repository"),
                QUrl::fromLocalFile(repository).toString(), command }
                + names,
            tmp);
        if (install) {
            QVERIFY2(run.ended && run.exitCode == 0, qPrintable(describe(run)));
            // Each of f1.bin to f6.bin must have its full 2,097,152 bytes. A file cut short by a
            // full disk would be smaller, and a missing one has size 0.
            for (const QString &name : qAsConst(names)) {
                QVERIFY2(
                    QFileInfo(installation + QStringLiteral("/%1.bin").arg(name.toLower())).size()
                        == 2 * 1024 * 1024,
                    qPrintable(name));
            }
        } else {
            QVERIFY2(run.ended && run.exitCode == 1, qPrintable(describe(run)));
            // This is the system's own text for a full file system, so the run must pass on the
            // real cause and not only say that a copy failed.
            QVERIFY2(run.output.contains(QLatin1String("No space left on device")),
                qPrintable(describe(run)));
            // Nothing but the run's log.
            QStringList output
                = QDir(installation)
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            // The log is taken out of the list before the check; whatever remains, such as a
            // half-written installer, fails it.
            output.removeAll(QStringLiteral("InstallationLog.txt"));
            QVERIFY2(output.isEmpty(), qPrintable(describe(run)));
        }
        // This looks into the small file system itself, as the guard unmounts it only when the
        // function ends. Hidden and system entries are listed too, so that a pipe or a dangling
        // link would not go unnoticed.
        const QStringList left = QDir(tmp).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
    }

    // A server that accepts connections and never answers (nginx stopped before the run): the
    // metadata fetch ends.
    void install_stoppedServerEnds()
    {
        // The index is the first file the run needs, and even that gets no answer: nothing of the
        // repository is ever delivered.
        NginxServer server;
        copyTree(m_repository, server.documentRoot() + QLatin1String("/repository"));
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QVector<qint64> workers = server.workerPids();
        // There must be one worker only; a second one would go on answering while the first is
        // stopped.
        QCOMPARE(workers.size(), 1);
        // A stopped process keeps its listening socket open. The kernel still completes the
        // connections, so the program gets connected and then waits for an answer, which is
        // different from a refused connection.
        QCOMPARE(::kill(pid_t(workers.first()), SIGSTOP), 0);

        QTemporaryDir dir;
        const Run run = runBounded(m_installer,
            { QStringLiteral("--root"), dir.filePath(QStringLiteral("T")),
                QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
                QStringLiteral("--set-temp-repository"),
                server.url(QStringLiteral("/repository")).toString(), QStringLiteral("install"),
                QStringLiteral("A") },
            dir.path());
        QVERIFY2(run.ended && run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.output.contains(QLatin1String("stalled")), qPrintable(describe(run)));
    }

    // A file:// repository whose meta archive is missing: the run ends with the file's URL.
    void install_missingLocalMetaArchiveEnds()
    {
        QTemporaryDir dir;
        const QString repository = dir.filePath(QStringLiteral("repository"));
        copyTree(m_repository, repository);
        // Only the file goes; the index still announces A, so the run gets past it and fails at
        // the meta archive.
        QVERIFY(QFile::remove(repository + QLatin1String("/A/1.0meta.7z")));
        const Run run = runBounded(m_installer,
            { QStringLiteral("--root"), dir.filePath(QStringLiteral("T")),
                QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
                QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(repository).toString(),
                QStringLiteral("install"), QStringLiteral("A") },
            dir.path());
        QVERIFY2(run.ended && run.exitCode == 1, qPrintable(describe(run)));
        // The address must be complete down to the file, so that a user can see which file of
        // which repository is absent.
        QVERIFY2(run.output.contains(
                     QUrl::fromLocalFile(repository).toString() + QLatin1String("/A/1.0meta.7z")),
            qPrintable(describe(run)));
    }

    // A local repository whose files are not plain files: a pipe nobody writes to, a device
    // without end, a folder. The run ends with exit 1, says why, and installs nothing.
    void install_localRepositoryOfOddFilesEnds_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("kind");
        // Three files by three kinds give nine rows, named for example "A/1.0meta.7z: pipe".
        for (const char *file : { "A/1.0meta.7z", "A/1.0content.7z", "Updates.xml" }) {
            for (const char *kind : { "pipe", "endless device", "folder" })
                QTest::addRow("%s: %s", file, kind)
                    << QString::fromLatin1(file) << QString::fromLatin1(kind);
        }
    }

    // Puts something that is not a regular file in the place of one file of a copied repository.
    // Each kind would trouble a plain read in its own way, and all of them must be turned down
    // with the same words.
    void install_localRepositoryOfOddFilesEnds()
    {
        QFETCH(QString, file);
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString repository = dir.filePath(QStringLiteral("repository"));
        copyTree(m_repository, repository);
        const QString path = repository + QLatin1Char('/') + file;
        QVERIFY(QFile::remove(path));
        // Opening a pipe for reading blocks until a writer comes, which never happens here. The
        // link to /dev/zero can be opened but has no end, so copying it would fill the disk. A
        // folder exists under the name but cannot be read as a file.
        if (kind == QLatin1String("pipe"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        else if (kind == QLatin1String("endless device"))
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        else
            QVERIFY(QDir().mkpath(path));
        const QString tmp = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        const Run run = runBounded(m_installer,
            { QStringLiteral("--root"), dir.filePath(QStringLiteral("T")),
                QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
                QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(repository).toString(),
                QStringLiteral("install"), QStringLiteral("A") },
            tmp);
        QVERIFY2(run.ended && run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.output.contains(QLatin1String("not a plain file")), qPrintable(describe(run)));
        QVERIFY2(!QFileInfo::exists(dir.filePath(QStringLiteral("T/components.xml"))),
            qPrintable(describe(run)));
        // A copy of the endless device, even one broken off later, would show here as more than 1
        // MiB.
        QVERIFY2(treeSize(tmp) < 1024 * 1024, qPrintable(QString::number(treeSize(tmp))));
    }

    // A meta archive that unpacks a link where another package's payload is downloaded to: at
    // that package's folder, or at its archive's name in it. The payload goes nowhere else: the
    // run ends with exit 1, and what the link leads to is as it was.
    void install_metaArchiveLinkWherePayloadGoes_writesNothingElsewhere_data()
    {
        // With folderIsLink the link stands at "B", otherwise at "B/1.0content.7z"; overHttp
        // decides whether the repository is served by nginx or read through a file address.
        QTest::addColumn<bool>("folderIsLink");
        QTest::addColumn<bool>("overHttp");
        QTest::newRow("folder, http") << true << true;
        QTest::newRow("folder, file") << true << false;
        QTest::newRow("archive, file") << false << false;
    }

    // Has the generator build a sound repository, then remakes A's meta archive with a link in it
    // and corrects the index. The archive thus passes the hash check, and the run gets as far as
    // unpacking it.
    void install_metaArchiveLinkWherePayloadGoes_writesNothingElsewhere()
    {
        QFETCH(bool, folderIsLink);
        QFETCH(bool, overHttp);
        QTemporaryDir dir;
        const QString packages = dir.filePath(QStringLiteral("packages"));
        QString error = writePackageA(packages, "a");
        if (error.isEmpty()) {
            // B depends on A, so installing B alone brings A's meta archive into the run. The link
            // in A's archive thereby meets the payload of a different package.
            error = SandrelFixtures::writeFile(packages + QLatin1String("/B/meta/package.xml"),
                "<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>B</DisplayName>\n"
                " <Version>1.0</Version>\n <ReleaseDate>2024-01-01</ReleaseDate>\n"
                " <Dependencies>A</Dependencies>\n</Package>\n");
        }
        if (error.isEmpty())
            error = SandrelFixtures::writeFile(packages + QLatin1String("/B/data/b.bin"), "b");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString repository = dir.filePath(QStringLiteral("repository"));
        error = SandrelFixtures::run(QStringLiteral(REPOGEN),
            { QStringLiteral("--app-name"), QStringLiteral("Fixture"), repository, packages });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The link is planted under exactly this name, so the generator must have used it.
        QVERIFY(QFileInfo::exists(repository + QLatin1String("/B/1.0content.7z")));

        // A's meta archive made again with the link beside A's own files, and the index told.
        const QString outside = dir.filePath(QStringLiteral("outside"));
        // The file outside has the name of B's payload archive. A write through either link, that
        // of the folder or that of the archive, would therefore land on it and replace the word
        // "mine".
        QVERIFY(SandrelFixtures::writeFile(outside + QLatin1String("/1.0content.7z"), "mine")
                    .isEmpty());
        const QString staging = dir.filePath(QStringLiteral("staging"));
        const QString metaArchive = repository + QLatin1String("/A/1.0meta.7z");
        QVERIFY(QDir().mkpath(staging));
        // Unpacks the generated archive, so that the new one holds all of A's own files and
        // differs from it by the link alone.
        QVERIFY(SandrelFixtures::run(QStringLiteral("7zz"),
            { QStringLiteral("x"), QStringLiteral("-bso0"), QStringLiteral("-o") + staging,
                metaArchive })
                    .isEmpty());
        // The first case makes "B" itself a link to the outside folder. The second makes "B" a
        // real folder that holds a link to the file outside.
        if (folderIsLink) {
            QVERIFY(QFile::link(outside, staging + QLatin1String("/B")));
        } else {
            QVERIFY(QDir().mkpath(staging + QLatin1String("/B")));
            QVERIFY(QFile::link(outside + QLatin1String("/1.0content.7z"),
                staging + QLatin1String("/B/1.0content.7z")));
        }
        // The command "a" adds to an archive that already exists; with the old one removed, the
        // new one is written from nothing.
        QVERIFY(QFile::remove(metaArchive));
        QProcess sevenZip;
        // The names in the archive are relative to the working directory, so it must be the
        // staging folder for them to begin with "A" and "B". The switch -snl stores links as
        // links; without it the content they lead to would be packed.
        sevenZip.setWorkingDirectory(staging);
        sevenZip.start(QStringLiteral("7zz"),
            { QStringLiteral("a"), QStringLiteral("-bso0"), QStringLiteral("-snl"), metaArchive,
                QStringLiteral("A"), QStringLiteral("B") });
        // This also fails if the program could not be started, so the exit code on the next line
        // is only read after a real run.
        QVERIFY(sevenZip.waitForFinished(Deadline::Program));
        QCOMPARE(sevenZip.exitCode(), 0);
        QString index = QString::fromUtf8(readAll(repository + QLatin1String("/Updates.xml")));
        // The remade archive has a new sum. With the old one left in the index, the run would end
        // at the hash check and never meet the link.
        const QString newSum = QString::fromLatin1(
            QCryptographicHash::hash(readAll(metaArchive), QCryptographicHash::Sha1).toHex());
        // The lazy ".*?" reaches from A's name to the first sum after it and so leaves B's sum
        // alone. The option is needed because the elements stand on separate lines, which a dot
        // does not cross by default.
        const QRegularExpression sumOfA(
            QStringLiteral("(<Name>A</Name>.*?<SHA1>)[0-9a-f]{40}(</SHA1>)"),
            QRegularExpression::DotMatchesEverythingOption);
        // A replacement without a match changes nothing and reports nothing, so the match is
        // checked first.
        QVERIFY(index.contains(sumOfA));
        index.replace(sumOfA, QStringLiteral("\\1") + newSum + QStringLiteral("\\2"));
        QVERIFY(
            SandrelFixtures::writeFile(repository + QLatin1String("/Updates.xml"), index.toUtf8())
                .isEmpty());

        std::unique_ptr<NginxServer> nginx;
        // The file address is the default; the branch below replaces it. nginx gets its copy only
        // now, after the archive and the index were changed.
        QString url = QUrl::fromLocalFile(repository).toString();
        if (overHttp) {
            nginx = std::make_unique<NginxServer>();
            copyTree(repository, nginx->documentRoot() + QLatin1String("/repository"));
            QVERIFY2(nginx->start(), qPrintable(nginx->errorText()));
            url = nginx->url(QStringLiteral("/repository")).toString();
        }
        const QString tmp = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        const Run run = runBounded(m_installer,
            { QStringLiteral("--root"), dir.filePath(QStringLiteral("T")),
                QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
                QStringLiteral("--set-temp-repository"), url, QStringLiteral("install"),
                QStringLiteral("B") },
            tmp);
        QVERIFY2(run.ended && run.exitCode == 1, qPrintable(describe(run)));
        // The link is refused where the meta archive is unpacked, by its name.
        QVERIFY2(run.output.contains(QRegularExpression(
                     QStringLiteral("Cannot extract \"B(/1.0content.7z)?\": it is a link"))),
            qPrintable(describe(run)));
        // The folder must still hold its one file. This finds anything written beside it, and the
        // next check finds a change to the file itself.
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("1.0content.7z") });
        QCOMPARE(readAll(outside + QLatin1String("/1.0content.7z")), QByteArray("mine"));
        QVERIFY2(!QFileInfo::exists(dir.filePath(QStringLiteral("T/components.xml"))),
            qPrintable(describe(run)));
    }

    // A payload that unpacks a link where the installation keeps the records of its
    // extractions ("installerResources", or the component's folder in it): the records go
    // nowhere through it, what the link leads to stays as it was, and the installation can
    // still be removed whole.
    void install_payloadLinkAtRecordsFolder_writesNothingElsewhere_data()
    {
        // The path is used twice: relative to the staging folder, where the link is made, and
        // relative to the target, where it must turn up after the installation.
        QTest::addColumn<QString>("link");
        QTest::newRow("records folder") << QStringLiteral("installerResources");
        QTest::newRow("component's folder") << QStringLiteral("installerResources/A");
    }

    // Here the installation itself is to succeed, link included. What is tested is that later
    // writes of the installer do not follow the link, and that the removal deletes the link and
    // not what it leads to.
    void install_payloadLinkAtRecordsFolder_writesNothingElsewhere()
    {
        QFETCH(QString, link);
        QTemporaryDir dir;
        const QString packages = dir.filePath(QStringLiteral("packages"));
        QString error = writePackageA(packages, "a");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString outside = dir.filePath(QStringLiteral("outside"));
        // The outside folder starts out empty, so any entry found in it later was written through
        // the link.
        QVERIFY(QDir().mkpath(outside));
        // A ready archive in the data folder is taken over as it is, its link included; it is
        // the package's only payload, so nothing makes the records folder before it.
        QVERIFY(QFile::remove(packages + QLatin1String("/A/data/a.bin")));
        const QString staging = dir.filePath(QStringLiteral("staging"));
        // Only the parent of the link is created, so that the name itself stays free: for
        // "installerResources/A" that is the folder "installerResources", for "installerResources"
        // the staging folder itself.
        QVERIFY(QDir().mkpath(QFileInfo(staging + QLatin1Char('/') + link).path()));
        QVERIFY(QFile::link(outside, staging + QLatin1Char('/') + link));
        QProcess sevenZip;
        sevenZip.setWorkingDirectory(staging);
        // Naming the top entry is enough for both rows: it is either the link itself or the folder
        // that holds it.
        sevenZip.start(QStringLiteral("7zz"),
            { QStringLiteral("a"), QStringLiteral("-bso0"), QStringLiteral("-snl"),
                packages + QLatin1String("/A/data/links.7z"),
                QStringLiteral("installerResources") });
        QVERIFY(sevenZip.waitForFinished(Deadline::Program));
        QCOMPARE(sevenZip.exitCode(), 0);
        const QString repository = dir.filePath(QStringLiteral("repository"));
        error = SandrelFixtures::run(QStringLiteral(REPOGEN),
            { QStringLiteral("--app-name"), QStringLiteral("Fixture"), repository, packages });
        QVERIFY2(error.isEmpty(), qPrintable(error));

        const QString target = dir.filePath(QStringLiteral("T"));
        const QString tmp = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        Run run = runBounded(m_installer,
            { QStringLiteral("--root"), target, QStringLiteral("--accept-licenses"),
                QStringLiteral("--confirm-command"), QStringLiteral("--set-temp-repository"),
                QUrl::fromLocalFile(repository).toString(), QStringLiteral("install"),
                QStringLiteral("A") },
            tmp);
        QVERIFY2(run.ended && run.exitCode == 0, qPrintable(describe(run)));
        // Shows that the link did reach the target. If it had been dropped on unpacking, the empty
        // folder outside would prove nothing.
        QVERIFY(QFileInfo(target + QLatin1Char('/') + link).isSymLink());
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());

        // The maintenance tool that the installation has put into the target now removes
        // everything, with the link still in place.
        run = runBounded(SandrelFixtures::toolExecutable(target, "maintenancetool", Layout::Plain),
            { QStringLiteral("--confirm-command"), QStringLiteral("purge") }, tmp);
        QVERIFY2(run.ended && run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(!QFileInfo::exists(target), qPrintable(describe(run)));
        // The target is gone, but the folder the link led to must remain: a removal that followed
        // the link would have taken it too.
        QVERIFY(QFileInfo(outside).isDir());
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
    }

    // A repository that cannot be read: every run of a search or an update check fails and
    // names the reasons in the same order, the repository's own first.
    void readOnlyCommands_unreadableRepositoryFailsWithStableReasons_data()
    {
        // One index is not well-formed XML, the other is well-formed but has the wrong root
        // element, so the two rows fail at different steps of reading it.
        QTest::addColumn<QByteArray>("index");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no XML") << QByteArray("this is <no xml")
                                << QStringLiteral("Cannot fetch a valid version of Updates.xml "
                                                  "from repository %1: ");
        QTest::newRow("no index") << QByteArray("<Packages/>\n")
                                  << QStringLiteral("Updates.xml contains invalid content: Root "
                                                    "element Packages unexpected");
    }

    // Runs each command several times against the same broken repository and compares the failure
    // texts with one another, as fetches that finish in a changing order could change the order of
    // the reasons.
    void readOnlyCommands_unreadableRepositoryFailsWithStableReasons()
    {
        QFETCH(QByteArray, index);
        QFETCH(QString, reason);

        NginxServer server;
        QVERIFY(SandrelFixtures::writeFile(
            server.documentRoot() + QLatin1String("/unusable/Updates.xml"), index)
                    .isEmpty());
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString url = server.url(QStringLiteral("/unusable")).toString();
        // The address is known only once there is a server, so the table carries a place for it.
        // The other reason has none, and QString::arg would complain about a missing marker.
        if (reason.contains(QLatin1String("%1")))
            reason = reason.arg(url);

        QTemporaryDir dir;
        const QString tool = dir.filePath(QStringLiteral("T/maintenancetool"));
        // The maintenance tool is put together directly, without an installation run. The
        // components file written after it makes A 1.0 count as installed, so the update check has
        // something to check.
        QString error = SandrelFixtures::makeMaintenanceTool(dir.filePath(QStringLiteral("T")),
            QStringLiteral("maintenancetool"), Layout::Plain, SandrelFixtures::configXml(), {});
        SandrelFixtures::Package a;
        a.name = QStringLiteral("A");
        a.version = QStringLiteral("1.0");
        if (error.isEmpty())
            error = SandrelFixtures::writeComponents(dir.filePath(QStringLiteral("T")), { a });
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // The installer searches and the maintenance tool checks for updates: two programs and two
        // commands that must report the same broken repository alike.
        const QList<QPair<QString, QStringList>> commands {
            { m_installer,
                { QStringLiteral("--set-temp-repository"), url, QStringLiteral("search") } },
            { tool,
                { QStringLiteral("--set-temp-repository"), url, QStringLiteral("check-updates") } },
        };
        for (const auto &command : commands) {
            QString firstFailure;
            for (int attempt = 0; attempt < 4; ++attempt) {
                const Run run = runBounded(command.first, command.second, dir.path());
                QVERIFY2(run.ended && run.exitCode == 1, qPrintable(describe(run)));
                // The last warning is the run's failure; its text holds every reason.
                const QStringList warnings
                    = run.output.split(QLatin1Char('\n')).filter(QLatin1String("] Warning: "));
                // The reason may also appear in other warnings. The line wanted has it together
                // with one of the two openings of a failed run's message.
                const auto failure = std::find_if(
                    warnings.cbegin(), warnings.cend(), [&reason](const QString &line) {
                        return line.contains(reason)
                            && (line.contains(QLatin1String("Cannot retrieve remote tree"))
                                || line.contains(QLatin1String("Failure to fetch")));
                    });
                // This check returns from the test when no line was found, so the iterator can be
                // used below.
                QVERIFY2(failure != warnings.cend(), qPrintable(describe(run)));
                // Reduces the line to what should be equal in every run: of "[x] Warning: text
                // (more)" it keeps "Warning: text", without the bracketed prefix and everything
                // from the first opening parenthesis on.
                const QString text = failure->mid(failure->indexOf(QLatin1String("Warning: ")))
                                         .section(QLatin1String(" ("), 0, 0);
                // The first attempt sets the measure and is compared with itself; the three after
                // it are the real comparisons. The measure is reset for each command.
                if (attempt == 0)
                    firstFailure = text;
                QCOMPARE(text, firstFailure);
            }
            // The repository's reason comes before the installer's own absent index.
            const int own = firstFailure.indexOf(QLatin1String("://metadata"));
            // A position of -1 means that the text does not name the installer's own index, and
            // then there is no order to check.
            QVERIFY2(own < 0 || own > firstFailure.indexOf(reason), qPrintable(firstFailure));
        }
    }

    // An index that announces repository updates: only the vendor's own repository may move
    // repositories, only on its own host, and an update check writes no maintenance file.
    void checkUpdates_repositoryUpdatesOfAnIndex_data()
    {
        // The index of the vendor or of the third party carries the actions. An empty warning or
        // fetched path means that this check is left out for the row. VENDOR, THIRD, ELSEWHERE and
        // MOVED are placeholders, filled in once the server's addresses are known.
        QTest::addColumn<bool>("fromVendor");
        QTest::addColumn<QString>("actions");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("fetched");

        // Both actions come in one announcement: replace the vendor's repository with the third
        // party's, and add a local folder as a repository.
        const QString takeOver
            = QStringLiteral("<Repository action=\"replace\" oldUrl=\"VENDOR\" newUrl=\"THIRD\"/>"
                             "<Repository action=\"add\" url=\"file:///etc\"/>");
        QTest::newRow("third party takes the vendor's place")
            << false << takeOver
            << QStringLiteral("Ignoring the repository update of THIRD: only a default "
                              "repository may change the repositories.")
            << QString();
        // The vendor may announce changes, but neither of these stays on its host: one names
        // another host and the other a local folder. The warning looked for is the one about the
        // folder.
        QTest::newRow("vendor moves to another host")
            << true
            << QStringLiteral(
                   "<Repository action=\"replace\" oldUrl=\"VENDOR\" newUrl=\"ELSEWHERE\"/>"
                   "<Repository action=\"add\" url=\"file:///etc\"/>")
            << QStringLiteral("Ignoring the repository update of VENDOR for file:///etc: it "
                              "names another host.")
            << QString();
        // Allowed, and fetched in this run, but not stored by a command that only reads.
        QTest::newRow("vendor moves on its host")
            << true
            << QStringLiteral("<Repository action=\"replace\" oldUrl=\"VENDOR\" "
                              "newUrl=\"MOVED\"/>")
            << QString() << QStringLiteral("/moved/Updates.xml");
    }

    // Installs from the vendor first, while its index is still plain, and only then adds the
    // announcement to an index and checks for updates. The maintenance files saved in between are
    // the measure for the end.
    void checkUpdates_repositoryUpdatesOfAnIndex()
    {
        QFETCH(bool, fromVendor);
        QFETCH(QString, actions);
        QFETCH(QString, warning);
        QFETCH(QString, fetched);

        NginxServer server;
        // The three folders hold the same repository, so the address is all that tells them apart.
        for (const char *folder : { "vendor", "third", "moved" })
            copyTree(
                m_repository, server.documentRoot() + QLatin1Char('/') + QLatin1String(folder));
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString vendor = server.url(QStringLiteral("/vendor")).toString();
        const QString third = server.url(QStringLiteral("/third")).toString();
        // The same folder on the same server, but with the host written as "localhost". It plays
        // the part of another host without needing a second machine.
        const QString elsewhere
            = server.url(QStringLiteral("/third"), 0, QStringLiteral("localhost")).toString();
        const QString moved = server.url(QStringLiteral("/moved")).toString();
        // The text is taken by value because replace changes it in place. Matching is
        // case-sensitive, so the lower-case folder names in the addresses already put in are not
        // mistaken for placeholders.
        const auto fill = [&](QString text) {
            return text.replace(QLatin1String("VENDOR"), vendor)
                .replace(QLatin1String("THIRD"), third)
                .replace(QLatin1String("ELSEWHERE"), elsewhere)
                .replace(QLatin1String("MOVED"), moved);
        };

        // A vendor installation: its maintenance files name the vendor's repository.
        QTemporaryDir dir;
        // The vendor's address is built into the installer as an enabled repository. That makes it
        // a default repository, which one given on the command line for a single run would not be.
        const QByteArray config
            = SandrelFixtures::configXml({ { QStringLiteral("RemoteRepositories"),
                QStringLiteral("<Repository><Url>%1</Url><Enabled>1</Enabled></Repository>")
                    .arg(vendor) } });
        QString error
            = SandrelFixtures::makeInstaller(dir.path(), QStringLiteral("online"), config);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString target = dir.filePath(QStringLiteral("T"));
        Run run = runBounded(SandrelFixtures::toolExecutable(dir.path(), "online", Layout::Plain),
            { QStringLiteral("--root"), target, QStringLiteral("--accept-licenses"),
                QStringLiteral("--confirm-command"), QStringLiteral("install"),
                QStringLiteral("A") },
            dir.path());
        QVERIFY2(run.ended && run.exitCode == 0, qPrintable(describe(run)));
        // Both files are saved before the update check, to be compared byte for byte after it.
        const QByteArray settings = readAll(target + QLatin1String("/maintenancetool.ini"));
        const QByteArray network = readAll(target + QLatin1String("/network.xml"));
        // The settings file keeps each repository's address in Base64.
        QVERIFY2(settings.contains(vendor.toUtf8().toBase64()), settings);

        const QString announcing = server.documentRoot()
            + (fromVendor ? QLatin1String("/vendor") : QLatin1String("/third"))
            + QLatin1String("/Updates.xml");
        QByteArray index = readAll(announcing);
        // Puts the announcement just before the closing tag, so the rest of the index stays valid
        // and unchanged.
        index.replace("</Updates>",
            "<RepositoryUpdate>" + fill(actions).toUtf8() + "</RepositoryUpdate></Updates>");
        QVERIFY(SandrelFixtures::writeFile(announcing, index).isEmpty());

        QStringList arguments;
        // The third party is not among the installation's repositories, so it is added for this
        // run. The vendor's needs no option, as the maintenance tool already knows it.
        if (!fromVendor)
            arguments << QStringLiteral("--add-repository") << third;
        arguments << QStringLiteral("check-updates");
        run = runBounded(target + QLatin1String("/maintenancetool"), arguments, dir.path());
        QVERIFY2(run.ended, qPrintable(describe(run)));
        if (!warning.isEmpty())
            QVERIFY2(run.output.contains(fill(warning)), qPrintable(describe(run)));
        // An accepted "add" action would make the run ask for the index in that folder, and its
        // address would appear in the output.
        QVERIFY2(!run.output.contains(QLatin1String("file:///etc/Updates.xml")),
            qPrintable(describe(run)));
        if (!fetched.isEmpty()) {
            // The server may write its log a moment after the run has ended, so the check is
            // repeated for a while before it counts as failed.
            QTRY_VERIFY2(server.accessLog().join(QLatin1Char('\n')).contains(fetched),
                qPrintable(server.accessLog().join(QLatin1Char('\n'))));
        }
        // The installation's repository list is as the vendor left it.
        QCOMPARE(readAll(target + QLatin1String("/maintenancetool.ini")), settings);
        QCOMPARE(readAll(target + QLatin1String("/network.xml")), network);
    }
};

// The guiless form creates a QCoreApplication, so the tests need no display. The class is declared
// in a source file, which is why the generated moc file is included below.
QTEST_GUILESS_MAIN(tst_HostileRepositories)

#include "tst_hostilerepositories.moc"
