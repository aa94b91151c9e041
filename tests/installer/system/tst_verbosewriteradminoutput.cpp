/*
 * Tests the log output used when an installation needs an administrator's rights, both within this
 * process and through a privileged server that RemoteClient talks to. The core's TargetDir sets
 * the bounds: a log is written only inside that folder, and a refusal shows as false plus a
 * warning, which a message handler collects in a list shared by the tests. One test runs in two
 * halves: the parent starts the server and runs a second slot as an unprivileged user, passing
 * socket, target and log name in environment variables, then inspects the folders. The client is a
 * process-wide object, so it is destroyed after each test.
 */
#include "../../helpers/asnobody.h"
#include "../../helpers/fullatclosefs.h"
#include "../../helpers/privilegedserver.h"

#include "installer/core/packagemanagercore.h"
#include "installer/remote/remoteclient.h"
#include "installer/system/errors.h"
#include "installer/system/plainverbosewriteroutput.h"
#include "installer/core/verbosewriteradminoutput.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Nuvex::PackageManagerCore;
using Nuvex::PlainVerboseWriterOutput;
using Nuvex::RemoteClient;
using Nuvex::VerboseWriterAdminOutput;

namespace {

// Server and client are given the same bytes. They are plain ASCII, so the conversion to a QString
// in nobodyCore_child loses nothing.
const QByteArray Key("admin-output-test-key");

QByteArray fileContent(const QString &path)
{
    // A file that cannot be opened and an empty one both give an empty result; a caller that must
    // tell them apart has to check for existence as well.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QtMessageHandler s_previousHandler = nullptr;
QStringList s_warnings;

// Collects warnings and passes every message on to the handler that was there before, so that Qt
// Test still sees it. s_previousHandler must be set by then, which initTestCase() does.
void captureWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg)
        s_warnings.append(text);
    s_previousHandler(type, context, text);
}

} // namespace

class tst_VerboseWriterAdminOutput : public QObject
{
    Q_OBJECT

private:
    // The presence of the socket variable tells the two halves of the nobody test apart, as both
    // are slots of the same program.
    static bool runsAsNobodyChild() { return qEnvironmentVariableIsSet("SANDREL_TEST_SOCKET"); }

private slots:
    void initTestCase() { s_previousHandler = qInstallMessageHandler(captureWarnings); }
    // Runs before every data row too, so a warning found by a test comes from its own row.
    void init() { s_warnings.clear(); }
    // Runs even when a check has made the test return early, so no connection is left for the next
    // one. Some tests destroy the client themselves first, so this may be the second call.
    void cleanup() { RemoteClient::destroy(); }

    void write_onlyInsideTheInstallation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("written");
        // @T@ stands for the target folder and @O@ for the folder "other" beside it; the test
        // fills them in once its temporary folder exists.
        QTest::newRow("inside") << "@T@/InstallationLog.txt" << true;
        QTest::newRow("in a folder inside") << "@T@/logs/InstallationLog.txt" << true;
        QTest::newRow("elsewhere") << "@O@/InstallationLog.txt" << false;
        QTest::newRow("out through ..") << "@T@/../other/InstallationLog.txt" << false;
        // A bare comparison of the leading text would take "target-x/..." for a path inside
        // "target"; the match has to end at a path separator.
        QTest::newRow("a sibling that shares the prefix") << "@T@-x/InstallationLog.txt" << false;
        QTest::newRow("the folder itself") << "@T@" << false;
        QTest::newRow("relative") << "InstallationLog.txt" << false;
        QTest::newRow("a link to elsewhere") << "@T@/link.txt" << false;
        QTest::newRow("a folder at the name") << "@T@/logs" << false;
        QTest::newRow("through a linked folder") << "@T@/outlink/InstallationLog.txt" << false;
        // Written where the name says once ".." is resolved as text, not where the link leads.
        QTest::newRow("through a linked folder and ..")
            << "@T@/outlink/../InstallationLog.txt" << true;
        // Resolved as text, "outlink/.." cancels out, the next ".." leaves the target, "target/.."
        // cancels out again and "other/InstallationLog.txt" remains, which is outside.
        QTest::newRow("out through a linked folder, .. and a folder inside")
            << "@T@/outlink/../../target/../other/InstallationLog.txt" << false;
    }

    void write_onlyInsideTheInstallation()
    {
        QFETCH(QString, name);
        QFETCH(bool, written);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("target"));
        const QString other = dir.filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(target + QStringLiteral("/logs")));
        QVERIFY(QDir().mkpath(other));
        // The sibling really exists, so its row cannot be refused merely because a folder is
        // missing.
        QVERIFY(QDir().mkpath(target + QStringLiteral("-x")));
        // linked.txt is never created by the test. If a write followed the link, the file would
        // appear in "other", which is checked below.
        QVERIFY(QFile::link(
            other + QStringLiteral("/linked.txt"), target + QStringLiteral("/link.txt")));
        QVERIFY(QDir().mkpath(other + QStringLiteral("/deep")));
        // The link leads one level below "other" on purpose of the ".." rows: followed by the
        // system, "outlink/.." is "other", while resolved as text it is the target. The two
        // readings thus end in different folders.
        QVERIFY(QFile::link(other + QStringLiteral("/deep"), target + QStringLiteral("/outlink")));
        name.replace(QLatin1String("@T@"), target).replace(QLatin1String("@O@"), other);

        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), target);
        VerboseWriterAdminOutput output(&core);
        QCOMPARE(output.write(name, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text,
                     "the lines\n"),
            written);
        if (written) {
            // cleanPath() resolves ".." as text, the same reading the output must use. Opening the
            // raw name would follow outlink and look in "other".
            QCOMPARE(fileContent(QDir::cleanPath(name)), QByteArray("the lines\n"));
            QVERIFY(!QFileInfo::exists(other + QStringLiteral("/InstallationLog.txt")));
        } else {
            QVERIFY(!s_warnings.isEmpty());
            // For the refused folder names isFile() is false; for a name that is a file, nothing
            // may have been put into it.
            QVERIFY(!QFileInfo(name).isFile() || fileContent(name).isEmpty());
            QVERIFY(!QFileInfo::exists(other + QStringLiteral("/linked.txt")));
            QVERIFY(!QFileInfo::exists(other + QStringLiteral("/InstallationLog.txt")));
            QVERIFY(!QFileInfo::exists(other + QStringLiteral("/deep/InstallationLog.txt")));
        }
        // No client was set up here, so the rows cover the output working within this process.
        QVERIFY(!RemoteClient::instance().isActive());
    }

    void write_failedCloseIsReported_data()
    {
        QTest::addColumn<bool>("administrator");
        QTest::addColumn<bool>("throughServer");
        QTest::newRow("plain output") << false << false;
        QTest::newRow("administrator output, locally") << true << false;
        QTest::newRow("administrator output, through the server") << true << true;
    }

    void write_failedCloseIsReported()
    {
        // Every byte is taken, and the file system reports at the close that it had no room
        // for them: the log was not written, as after a short write.
        QFETCH(bool, administrator);
        QFETCH(bool, throughServer);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(target));
        // Declared outside the inner block, so the server outlives the file system object, the
        // core and the client's use of it, and is shut down last.
        PrivilegedServer::Server server;
        if (throughServer)
            QVERIFY(server.start(false, dir.filePath(QStringLiteral("s")), Key));
        {
            FullAtCloseFileSystem fileSystem(target);
            // Where the file system cannot be mounted, the row is skipped instead of failed.
            if (!fileSystem.isMounted())
                QSKIP(qPrintable(QStringLiteral("no file system to fill: ") + fileSystem.error()));
            if (throughServer)
                PrivilegedServer::useClient(server.path, Key, true);

            PackageManagerCore core;
            core.setValue(QStringLiteral("TargetDir"), target);
            const QString name = target + QStringLiteral("/InstallationLog.txt");
            const QIODevice::OpenMode mode
                = QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text;
            bool written = true;
            if (administrator) {
                VerboseWriterAdminOutput output(&core);
                written = output.write(name, mode, "the lines\n");
            } else {
                PlainVerboseWriterOutput output;
                written = output.write(name, mode, "the lines\n");
            }
            // The connection is closed before the checks, as a failing one would leave the
            // function at once.
            RemoteClient::destroy();
            QVERIFY(!written);
            // Shows that a close really was refused; without it, a write rejected for another
            // reason would also pass as the expected failure.
            QVERIFY(fileSystem.refusedCloses() > 0);
            const QString expected
                = QStringLiteral("Cannot write the installation log \"%1\": ").arg(name);
            // Other warnings may be logged as well, so one match is enough. The reason is built
            // with strerror(), which gives the same text as the system does in the current locale.
            QVERIFY2(std::any_of(s_warnings.cbegin(), s_warnings.cend(),
                         [&expected](const QString &warning) {
                             return warning.contains(expected)
                                 && warning.contains(QString::fromLocal8Bit(strerror(ENOSPC)));
                         }),
                qPrintable(s_warnings.join(QLatin1Char('\n'))));
        }
        if (throughServer)
            QVERIFY(server.shutdown(Key));
    }

    void write_linkSwappedInAfterTheCheckIsNotFollowed()
    {
        // Someone who may write in a folder of the installation swaps the log's name between a
        // file and a link to elsewhere while the log is written with the server's rights.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        PrivilegedServer::Server server;
        QVERIFY(server.start(false, dir.filePath(QStringLiteral("s")), Key));
        const QString target = dir.filePath(QStringLiteral("target"));
        const QString other = dir.filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QDir().mkpath(other));
        const QByteArray name = QFile::encodeName(target + QStringLiteral("/log.txt"));
        const QByteArray outside = QFile::encodeName(other + QStringLiteral("/victim.txt"));
        const QByteArray spareLink = QFile::encodeName(target + QStringLiteral("/spare-link"));
        const QByteArray spareFile = QFile::encodeName(target + QStringLiteral("/spare-file"));

        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), target);
        PrivilegedServer::useClient(server.path, Key, true);
        // Without an active client the writes would be made locally, and the test would say
        // nothing about the server.
        QVERIFY(RemoteClient::instance().isActive());

        std::atomic<bool> stop { false };
        std::thread swapper([&]() {
            // Each spare is prepared under its own name and then renamed over the log's name. As
            // rename() replaces the target in one step, the name switches between link and file
            // without being absent in between.
            while (!stop) {
                ::symlink(outside.constData(), spareLink.constData());
                ::rename(spareLink.constData(), name.constData());
                ::close(::open(spareFile.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
                ::rename(spareFile.constData(), name.constData());
            }
        });
        VerboseWriterAdminOutput output(&core);
        // Stops after 300 tries, or earlier once the victim exists, as that already decides the
        // test.
        for (int attempt = 0; attempt < 300 && !QFileInfo::exists(other + "/victim.txt");
             ++attempt) {
            // The result is not checked: a try may succeed or be refused, depending on what the
            // name is at that moment. Only a file in "other" counts.
            output.write(QFile::decodeName(name),
                QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text, "the lines\n");
        }
        // The thread is joined before the check, since a failing check returns and destroying a
        // joinable std::thread ends the program. The thread also uses local variables by
        // reference.
        stop = true;
        swapper.join();
        QVERIFY2(!QFileInfo::exists(other + QStringLiteral("/victim.txt")),
            "the server followed a link swapped in after the check");
        RemoteClient::destroy();
        QVERIFY(server.shutdown(Key));
    }

    void nobodyCore_writesItsLogThroughTheServer_data()
    {
        QTest::addColumn<QString>("logFileName");
        QTest::addColumn<QString>("expected");
        // A relative name is taken from the target folder, not from the working directory.
        QTest::newRow("in the target") << "InstallationLog.txt"
                                       << "@T@/InstallationLog.txt";
        // An empty expected path means that no log may be written anywhere.
        QTest::newRow("absolute, outside the target") << "@O@/InstallationLog.txt" << QString();
        QTest::newRow("through a link in the target")
            << "@T@/outlink/InstallationLog.txt" << QString();
    }

    void nobodyCore_writesItsLogThroughTheServer()
    {
        // Started in the child, this half would set up a server of its own and run yet another
        // child.
        if (runsAsNobodyChild())
            QSKIP("the parent's half");
        QFETCH(QString, logFileName);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        PrivilegedServer::Server server;
        QVERIFY(server.startServing(65534, dir.filePath(QStringLiteral("s")), Key));
        // Both folders are root's: only the server may write in them.
        const QString target = dir.filePath(QStringLiteral("target"));
        const QString other = dir.filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QDir().mkpath(other));
        QVERIFY(QFile::link(other, target + QStringLiteral("/outlink")));
        logFileName.replace(QLatin1String("@O@"), other).replace(QLatin1String("@T@"), target);
        expected.replace(QLatin1String("@T@"), target);

        // Runs the other half as its own process. An empty string means it passed; otherwise the
        // text is shown together with the server's error output.
        const QString failure = runTestAsNobody(QStringLiteral("nobodyCore_child"),
            { { QStringLiteral("SANDREL_TEST_SOCKET"), server.path },
                { QStringLiteral("SANDREL_TEST_TARGET"), target },
                { QStringLiteral("SANDREL_TEST_LOG"), logFileName } });
        QVERIFY2(failure.isEmpty(), qPrintable(failure + server.errorOutput()));

        if (expected.isEmpty()) {
            // The link made above must be the only entry. QDir::System also lists broken links and
            // special files, so a leftover of that kind would be noticed.
            QCOMPARE(QDir(target).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System),
                QStringList { QStringLiteral("outlink") });
            QCOMPARE(QDir(other).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        } else {
            const QByteArray log = fileContent(expected);
            QVERIFY2(log.contains("Invoked: "), log.constData());
            struct stat info;
            QCOMPARE(::stat(QFile::encodeName(expected).constData(), &info), 0);
            // The child does not run as root, so a log owned by user 0 was created by the server
            // and not by the child directly.
            QCOMPARE(info.st_uid, uid_t(0));
        }
        QVERIFY(server.shutdown(Key));
    }

    void nobodyCore_child()
    {
        // In an ordinary run of all slots the variables are not set, and there is no server to
        // connect to.
        if (!runsAsNobodyChild())
            QSKIP("runs as nobody, started by nobodyCore_writesItsLogThroughTheServer");
        // With root's rights the child could write the log itself, and the parent's checks would
        // prove nothing.
        QVERIFY(::geteuid() != 0);
        const QString target = qEnvironmentVariable("SANDREL_TEST_TARGET");
        // An Error from the core is turned into a test failure, so that its message reaches the
        // parent.
        try {
            // A graphical run: the core may gain rights through the channel.
            PackageManagerCore core(PackageManagerCore::InstallerMarker, {},
                qEnvironmentVariable("SANDREL_TEST_SOCKET"), QString::fromLatin1(Key),
                Nuvex::Protocol::Mode::Debug,
                { { QStringLiteral("TargetDir"), target },
                    { QStringLiteral("LogFileName"), qEnvironmentVariable("SANDREL_TEST_LOG") } },
                false);
            // Gives the log something to hold. Whether it was written is checked by the parent, as
            // this user has no rights in the folders.
            qWarning("a line for the log");
        } catch (const Nuvex::Error &error) {
            QFAIL(qPrintable(error.message()));
        }
    }
};

QTEST_GUILESS_MAIN(tst_VerboseWriterAdminOutput)

#include "tst_verbosewriteradminoutput.moc"
