/*
 * Tests the two files an installation keeps about itself, an INI file of variables and
 * network.xml, and the separate secrets file for passwords. Most tests write from one set of
 * variables into a fresh folder, check bytes, owners and modes, then read into a second set as a
 * maintenance tool would. The demo configuration is installed before each test, as both sets start
 * from it. Cases that need a user without rights run this same program again as "nobody"; main()
 * sends such a run to a child function that answers with its exit code and stderr. Log lines are
 * collected through a static list, so one capture may live at a time.
 */
#include "installer/config/repository.h"
#include "installer/core/maintenanceconfigfiles.h"
#include "installer/core/maintenancesecrets.h"
#include "installer/core/packagemanagercoredata.h"
#include "installer/remote/remotefileengine.h"
#include "installer/system/errors.h"
#include "installer/system/globals.h"
#include "installer/data/resourcecollectionwriter.h"

#include "../../helpers/asnobody.h"
#include "../../helpers/privilegedserver.h"
#include "../../helpers/smalltmpfs.h"
#include "tst_packagemanagercoredata_config.h"

#include <QDir>
#include <QResource>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Nuvex;

using Variables = QHash<QString, QString>;
// QTest keeps the values of a data column by their metatype, so the type must be declared before a
// column uses it. The userDefined column of read_restoresVariables has this type.
Q_DECLARE_METATYPE(Variables)

namespace {

// A relative start menu folder is placed in the user's folder of desktop entries.
QString startMenu(const QString &name)
{
    // The folder is asked of Qt and not spelled out, so the expected values follow the home folder
    // and the desktop settings of whoever runs the tests.
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + '/' + name;
}

// The base name is the MaintenanceToolName that config() sets. A change of that name has to be
// made here too, and in the "demotool.secrets" paths and the error text that writeAsNobody()
// expects.
const QString scIni = QStringLiteral("demotool.ini");
const QString scNetwork = QStringLiteral("network.xml");
// A marker that tests search for in files and log lines. It has no character that XML or percent
// encoding would change, so a plain byte search finds it wherever it was written in clear; a
// replacement has to keep that property.
const QString scSecret = QStringLiteral("s3cret-Pa55");
// Shared by both sides: the parent starts and shuts down its server with it, and the child started
// as "nobody" hands the same key to useClient().
const QByteArray scServerKey("maintenance-files-test-key");

// With true the element is left out altogether, so those tests rely on saving being the default;
// only false is spelled out. The configured repository address is what a read falls back to when
// nothing was saved, and the RunProgram entries are there to show that they do not reach the
// stored variables.
QByteArray config(bool saveDefaultRepositories = true)
{
    return QByteArray("<Installer><Name>Demo</Name><Version>1.0</Version>"
                      "<TargetDir>@HomeDir@/Demo</TargetDir>"
                      "<StartMenuDir>Demo Menu</StartMenuDir>"
                      "<MaintenanceToolName>demotool</MaintenanceToolName>"
                      "<RunProgram>/bin/true</RunProgram>"
                      "<RunProgramDescription>Run Demo</RunProgramDescription>"
                      "<RemoteRepositories><Repository><Url>https://example.com/configured</Url>"
                      "</Repository></RemoteRepositories>")
        + (saveDefaultRepositories ? QByteArray()
                                   : QByteArray("<SaveDefaultRepositories>false"
                                                "</SaveDefaultRepositories>"))
        + "</Installer>";
}

// Gives -1 when the path cannot be examined, which equals no permission value, so a comparison
// with an expected mode fails for a missing file. stat() follows links, so a link reports the mode
// of what it points to; tests about links check isSymLink() as well.
int mode(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky:
    // 0100644 becomes 0644.
    return int(status.st_mode & 07777);
}

// An existing file is truncated in place, so it keeps its owner and mode; a new one gets its mode
// from the umask. A short write counts as failure, while empty bytes succeed (0 == 0), which the
// "empty file" row of read_network needs.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives a text that no test writes, so an absent file is told apart
// from an empty one. write_refusedForUser compares with that text to show that no settings file
// was made.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The user name is set only together with a password. A repository made without one therefore has
// neither, and a test that needs a user without a password has to set the user itself.
Repository repository(const QString &url, bool isDefault, const QString &password = QString())
{
    Repository result(QUrl(url), isDefault);
    if (!password.isEmpty()) {
        result.setUsername(QStringLiteral("user"));
        result.setPassword(password);
    }
    return result;
}

QStringList summary(const QSet<Repository> &repositories)
{
    QStringList result;
    for (const Repository &r : repositories) {
        result.append(QStringList { r.url().toString(), r.username(), r.password(), r.displayname(),
            r.isEnabled() ? "on" : "off", r.isDefault() ? "default" : "user" }
                          .join(QLatin1Char('|')));
    }
    result.sort();
    return result;
}

// The type comes first as its number. An HTTP proxy, whose QNetworkProxy type is 3, gives for
// instance "3|web.example|3128|hu|hp", and a proxy that was never set gives "0||0||".
QString summary(const QNetworkProxy &proxy)
{
    return QStringList { QString::number(int(proxy.type())), proxy.hostName(),
        QString::number(proxy.port()), proxy.user(), proxy.password() }
        .join(QLatin1Char('|'));
}

// Every message of the process while it lives; the previous handler is restored afterwards.
class LogCapture
{
public:
    // The lines are static, so what an earlier capture left has to go first. From here on messages
    // are stored and not passed on to the previous handler; a test that fails has to print them
    // itself, as several do with log.lines().
    LogCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    // Runs also when a failed check returns early from a test or an exception leaves it, so later
    // tests get their messages shown again.
    ~LogCapture() { qInstallMessageHandler(m_previous); }

    QStringList lines() const { return s_lines; }
    // Only QtWarningMsg carries the "W " mark; critical and debug messages both get "- " and are
    // not counted here. lines() is the wider list, used where a password must not show at any
    // level.
    QStringList warnings() const
    {
        QStringList result;
        for (const QString &line : s_lines) {
            if (line.startsWith(QLatin1String("W ")))
                result.append(line);
        }
        return result;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        // A warning of category tolv.installer.installlog becomes "W tolv.installer.installlog:
        // text", the form that read_network checks. The category pointer may be null, in which
        // case that part is left empty.
        s_lines.append(QLatin1String(type == QtWarningMsg ? "W " : "- ")
            + QLatin1String(context.category ? context.category : "") + QLatin1String(": ") + text);
    }

    // The handler is a plain function that gets no object, so the lines have to be reachable
    // without one. Two captures alive at once would share and clear the same list.
    static QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

QStringList LogCapture::s_lines;

// Watches a folder while files are written in it and records each regular file that others may
// read, empty or not (an early reader keeps what comes later): while a password is written, no
// file but the toolkit's lock file (which holds a process id) may be one.
class ExposureWatcher
{
public:
    // Opens everything before the thread starts. The kernel queues events from the moment the
    // watch is added, so nothing written after the constructor returns is missed, even if the
    // thread is slow to run.
    explicit ExposureWatcher(const QString &folder)
    {
        // Non-blocking, because drain() reads until the queue is empty and relies on read()
        // failing then; a blocking descriptor would hold it there and finish() could not join the
        // thread.
        m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // The names in inotify events are relative to the watched folder. This descriptor lets
        // drain() look them up there without building paths.
        m_folder = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
        ::inotify_add_watch(m_inotify, QFile::encodeName(folder).constData(),
            IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_TO | IN_CLOSE_WRITE);
        m_thread = std::thread([this] { run(); });
    }
    ~ExposureWatcher()
    {
        // The thread has to be joined before the descriptors it uses are closed, and destroying a
        // std::thread that is still joinable would end the program.
        finish();
        ::close(m_inotify);
        ::close(m_folder);
    }

    // Covers the two descriptors, not the watch itself. That the watch worked is shown afterwards
    // by events() being above zero.
    bool isValid() const { return m_inotify >= 0 && m_folder >= 0; }

    // Stops watching; the names of the exposed files seen, and how many events came.
    QStringList finish()
    {
        // Makes a second call harmless: the test calls this for the result and the destructor
        // calls it again, finds the thread already joined and returns the same list.
        if (m_thread.joinable()) {
            m_stop = true;
            m_thread.join();
            // Picks up events that were queued after the thread's last look. It runs on the
            // calling thread, which is in order only because the join has ended the other one.
            drain();
        }
        return m_exposed;
    }
    // A plain int that the thread counts up, so it is to be read after finish() has joined the
    // thread.
    int events() const { return m_events; }

private:
    void run()
    {
        // The wait ends after 5 milliseconds without an event, so the stop flag is seen soon even
        // when nothing more happens in the folder.
        while (!m_stop) {
            pollfd descriptor { m_inotify, POLLIN, 0 };
            if (::poll(&descriptor, 1, 5) > 0)
                drain();
        }
    }

    void drain()
    {
        // Events are read straight out of this buffer as structures, so it needs their alignment.
        // It has room for many events, since one read() returns as many whole ones as fit.
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t count = ::read(m_inotify, buffer, sizeof buffer);
            // An empty queue makes the non-blocking read() return -1, which is the normal way out
            // of the loop.
            if (count <= 0)
                return;
            for (ssize_t at = 0; at < count;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                // An event is its fixed part followed by len bytes of name, padding included, so
                // the step varies: with a 16 byte fixed part and a 16 byte name field, the next
                // event starts 32 bytes on.
                at += ssize_t(sizeof(inotify_event) + event->len);
                // Events without a name concern the folder itself and are neither examined nor
                // counted.
                if (event->len == 0)
                    continue;
                // Counted before the tests below, so lock files and files that are already gone
                // also show that the watch is alive.
                ++m_events;
                struct stat status;
                // A name is recorded when it is a regular file with any group or other bit: 0644 &
                // 077 is 044 and is recorded as "network.xml 644", while 0600 & 077 is 0 and
                // passes. Links are looked at themselves, not followed, and a temporary file
                // already renamed or removed fails the lookup and is passed over.
                const QString name = QString::fromLocal8Bit(event->name);
                if (!name.endsWith(QLatin1String(".lock"))
                    && ::fstatat(m_folder, event->name, &status, AT_SYMLINK_NOFOLLOW) == 0
                    && S_ISREG(status.st_mode) && (status.st_mode & 077) != 0) {
                    m_exposed.append(name + " " + QString::number(status.st_mode & 07777, 8));
                }
            }
        }
    }

    int m_inotify = -1;
    int m_folder = -1;
    // Atomic because one thread sets it while the other polls it. The list and the counter below
    // need no such care as long as they are read after the join.
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
    QStringList m_exposed;
    int m_events = 0;
};

} // namespace

// QtTest calls a slot once for each row of its _data partner, with init() before each call. The
// tests keep apart by taking a new folder from newTarget() or a QTemporaryDir of their own. The
// cases with a server or a changed owner need root.
class tst_MaintenanceConfigFiles : public QObject
{
    Q_OBJECT

private:
    // A member, so the configuration that init() installs outlives that call. Installing again
    // replaces it, which read_defaultRepositories does in the middle of a test.
    InstallerConfigResource m_config;
    // Holds the target folders and goes with the test object, so single tests do not clean up
    // after themselves.
    QTemporaryDir m_dir;
    int m_count = 0;

    void useConfig(const QByteArray &xml)
    {
        // QFAIL returns from this helper only. Called from init(), the failure makes QtTest skip
        // the test function; called from within a test, that test is marked as failed but runs on.
        if (!m_config.install(xml))
            QFAIL(qPrintable(m_config.error()));
    }

    // A fresh folder for one installation.
    QString newTarget()
    {
        // The counter runs through all tests and is shared with the "moved" folders of
        // roundTrip_movedInstallation, so no folder name comes twice: target4 may be followed by
        // moved5.
        const QString path = m_dir.filePath(QStringLiteral("target%1").arg(++m_count));
        QDir().mkpath(path);
        return path;
    }

    // The variables of an installer that installs into the target.
    static PackageManagerCoreData installerData(const QString &target)
    {
        PackageManagerCoreData data({}, true);
        // Replaces the TargetDir of the configuration, which lies in the home folder, so that
        // path-dependent values are measured against the test's own folder.
        data.setValue(QStringLiteral("TargetDir"), target);
        return data;
    }

    // The variables of a maintenance tool that the platform module places in the target.
    static PackageManagerCoreData toolData(const QString &target, Variables userDefined = {})
    {
        // Put in last, so it wins over a TargetDir in the caller's variables; the parameter is a
        // copy, so those stay as they were. What is passed as userDefined acts like arguments of
        // the run and beats stored values on reading.
        userDefined.insert(QStringLiteral("TargetDir"), target);
        return PackageManagerCoreData(userDefined, false);
    }

    static QVariantHash storedVariables(const QString &target)
    {
        // Gives the variables in their stored form, with the relocation marker still in place,
        // which a read through MaintenanceConfigFiles would already have replaced. A missing file
        // gives an empty hash, so a test that expects a key to be absent needs a second check that
        // the file was written.
        QSettings ini(target + "/" + scIni, QSettings::IniFormat);
        return ini.value(QStringLiteral("Variables")).toHash();
    }

public:
    // Also used by the child that writes as another user.
    static void setPasswords(Settings &settings, const QString &what, const QString &password)
    {
        // The kinds are searched for as words in one text, so "default user ftp http" sets all
        // four and an empty text sets none. Calling it again with the same words and an empty
        // password replaces the same entries by ones without a password, which is how
        // write_modesFollowPasswords takes them back.
        if (what.contains(QLatin1String("default"))) {
            settings.setDefaultRepositories(
                { repository(QStringLiteral("https://example.com/default"), true, password) });
        }
        // The second repository has no password, so the list that is saved is mixed: one entry
        // needs protection and the other has to come through unchanged.
        if (what.contains(QLatin1String("user"))) {
            settings.setUserRepositories(
                { repository(QStringLiteral("https://example.com/user"), false, password),
                    repository(QStringLiteral("https://example.com/open"), false) });
        }
        for (const QString &kind : { QStringLiteral("ftp"), QStringLiteral("http") }) {
            if (!what.contains(kind))
                continue;
            // Proxies keep their user name even with an empty password, unlike what repository()
            // makes. The proxy type of the settings is not touched; a test that wants it sets it
            // separately.
            QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example.com"), 3128,
                QStringLiteral("proxyuser"), password);
            if (kind == QLatin1String("ftp"))
                settings.setFtpProxy(proxy);
            else
                settings.setHttpProxy(proxy);
        }
    }

    // A folder of root's that others may enter, as an installation folder below /opt.
    static QString rootOnlyTarget(const QTemporaryDir &dir)
    {
        // The mode is set explicitly because that of a new folder depends on the umask. Failure is
        // told by an empty string, which callers have to check before they build paths from it.
        const QString target = dir.filePath("target");
        if (!QDir().mkdir(target)
            || !QFile::setPermissions(target, QFileDevice::Permissions(0x7755))) {
            return QString();
        }
        return target;
    }

    // The maintenance files of target written by "nobody" through the server at socket, with
    // the passwords named; the failure, or empty.
    static QString writeAsNobodyThroughServer(
        const QString &target, const QString &socket, const QString &passwords)
    {
        // The variable names are the contract with writeThroughServer(), which reads the same
        // three in the child. An empty result means that the child succeeded.
        return runTestAsNobody(QStringLiteral("--write-through-server"),
            { { QStringLiteral("SANDREL_TARGET"), target },
                { QStringLiteral("SANDREL_TEST_SOCKET"), socket },
                { QStringLiteral("SANDREL_PASSWORDS"), passwords } });
    }

private slots:
    // Installed anew before each test, so the configuration that one test replaced, such as
    // config(false), does not reach the next.
    void init() { useConfig(config()); }

    void write_storesRelocatableVariables_data()
    {
        // The target folder is made only when the test runs, after these rows are built, so the
        // rows write %T for it and the test puts the real path in.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value"); // %T stands for the target
        QTest::addColumn<QString>("stored"); // empty: not stored at all

        QTest::newRow("TargetDir") << "TargetDir"
                                   << "%T"
                                   << "@RELOCATABLE_PATH@";
        QTest::newRow("folder below") << "DataDir"
                                      << "%T/data/x"
                                      << "@RELOCATABLE_PATH@/data/x";
        // The path is cleaned before it is compared: %T/a/../b/ becomes %T/b, which is stored as
        // the marker followed by /b.
        QTest::newRow("cleaned first") << "DataDir"
                                       << "%T/a/../b/"
                                       << "@RELOCATABLE_PATH@/b";
        QTest::newRow("outside unchanged") << "Elsewhere"
                                           << "/opt/elsewhere"
                                           << "/opt/elsewhere";
        // The value begins with the text of the target but lies beside it. A comparison of leading
        // characters alone would store it as marker plus "-old/x" and move it along with the
        // installation.
        QTest::newRow("sibling with same prefix") << "Sibling"
                                                  << "%T-old/x"
                                                  << "%T-old/x";
        QTest::newRow("text unchanged") << "Text"
                                        << "hello @there"
                                        << "hello @there";
        // These three are left out whatever they hold, even a path below the target. The
        // configuration gives them values too, so the rows also show that those are not stored in
        // their place.
        QTest::newRow("RunProgram never") << "RunProgram"
                                          << "%T/bin/run"
                                          << "";
        QTest::newRow("RunProgramArguments never") << "RunProgramArguments"
                                                   << "--x"
                                                   << "";
        QTest::newRow("RunProgramDescription never") << "RunProgramDescription"
                                                     << "Run Demo"
                                                     << "";
    }

    void write_storesRelocatableVariables()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, stored);

        const QString target = newTarget();
        PackageManagerCoreData data = installerData(target);
        data.setValue(name, QString(value).replace("%T", target));
        MaintenanceConfigFiles::write(target, data, {});

        // An absent name alone would also be the result of a file that was not written. The three
        // checks after the branch hold for every row and rule that out.
        const QVariantHash variables = storedVariables(target);
        if (stored.isEmpty()) {
            QVERIFY(!variables.contains(name));
        } else {
            QCOMPARE(variables.value(name).toString(), QString(stored).replace("%T", target));
        }
        QCOMPARE(variables.value("TargetDir").toString(), QStringLiteral("@RELOCATABLE_PATH@"));
        QCOMPARE(
            variables.value("InstallerDirPath").toString(), QCoreApplication::applicationDirPath());
        // A relative start menu name is stored already resolved to the user's folder of desktop
        // entries, and as that lies outside the target it gets no marker.
        QCOMPARE(variables.value("StartMenuDir").toString(), startMenu("Demo Menu"));
    }

    void roundTrip_movedInstallation()
    {
        const QString target = newTarget();
        PackageManagerCoreData data = installerData(target);
        // Two depths below the target. With the target at target5 and the later name moved6,
        // target5/a/b/c is stored as marker plus /a/b/c and has to come back as moved6/a/b/c.
        data.setValue("DataDir", target + "/data");
        data.setValue("Nested", target + "/a/b/c");
        data.setValue("StartMenuDir", "Chosen Menu");
        setPasswords(data.settings(), "default user ftp http", scSecret);
        data.settings().setProxyType(Settings::UserDefinedProxyType);
        // One path lies inside the target and one outside. Both are expected back exactly as
        // given, so this list, unlike the variables, does not follow the move.
        const QStringList delayed { target + "/lib.so.tmpDelete.abc", "/outside/file" };
        MaintenanceConfigFiles::write(target, data, delayed);

        // The whole folder is renamed between writing and reading, which no file in it can notice.
        // Only the marker lets the stored paths point to the new place.
        const QString moved = m_dir.filePath(QStringLiteral("moved%1").arg(++m_count));
        QVERIFY(QDir().rename(target, moved));

        PackageManagerCoreData tool = toolData(moved);
        // An entry from before the read, to show that the list is replaced and not added to.
        QStringList files { "stale" };
        MaintenanceConfigFiles::read(moved, &tool, &files);

        QCOMPARE(tool.value("TargetDir").toString(), moved);
        QCOMPARE(tool.value("DataDir").toString(), moved + "/data");
        QCOMPARE(tool.value("Nested").toString(), moved + "/a/b/c");
        QCOMPARE(tool.value("StartMenuDir").toString(), startMenu("Chosen Menu"));
        QCOMPARE(files, delayed);
        // Covers the variables that the test did not set itself: none may still show the marker,
        // and none may point below the old folder.
        for (const QString &key : tool.keys()) {
            QVERIFY2(!tool.value(key).toString().contains("RELOCATABLE"), qPrintable(key));
            QVERIFY2(!tool.value(key).toString().startsWith(target + "/"), qPrintable(key));
        }
        QCOMPARE(summary(tool.settings().defaultRepositories()),
            summary(data.settings().defaultRepositories()));
        QCOMPARE(summary(tool.settings().userRepositories()),
            summary(data.settings().userRepositories()));
        QCOMPARE(summary(tool.settings().ftpProxy()), summary(data.settings().ftpProxy()));
        QCOMPARE(summary(tool.settings().httpProxy()), summary(data.settings().httpProxy()));
        QCOMPARE(tool.settings().proxyType(), Settings::UserDefinedProxyType);
    }

    void read_restoresVariables_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("persisted");
        QTest::addColumn<Variables>("userDefined");
        QTest::addColumn<QString>("expected"); // %T stands for the target

        const Variables none;
        // The rows fall into two groups: names unknown to the configuration take the stored value,
        // while names it already defines keep their own, with StartMenuDir as the exception.
        QTest::newRow("unknown relocatable") << "DataDir"
                                             << "@RELOCATABLE_PATH@/data" << none << "%T/data";
        QTest::newRow("marker alone") << "Base"
                                      << "@RELOCATABLE_PATH@" << none << "%T";
        // The marker counts only at the beginning of a value. Elsewhere it is ordinary text and
        // comes back untouched.
        QTest::newRow("marker not leading")
            << "Mixed"
            << "x/@RELOCATABLE_PATH@" << none << "x/@RELOCATABLE_PATH@";
        QTest::newRow("unknown plain") << "Plain"
                                       << "value" << none << "value";
        // The product name comes from the installed configuration, so a stored "Other" loses to
        // "Demo". An edited settings file therefore cannot rename the product or, in the next row,
        // the tool.
        QTest::newRow("predefined variable kept") << "ProductName"
                                                  << "Other" << none << "Demo";
        QTest::newRow("configuration key ignored") << "MaintenanceToolName"
                                                   << "evil" << none << "demotool";
        QTest::newRow("StartMenuDir always restored")
            << "StartMenuDir"
            << "Persisted Menu" << none << startMenu("Persisted Menu");
        // The tool belongs to the folder it is started from, so a stored path is ignored, whether
        // or not an installation was moved.
        QTest::newRow("TargetDir is the tool's folder") << "TargetDir"
                                                        << "/elsewhere" << none << "%T";
        // The value has a "=" of its own, so the row also shows that it comes through whole.
        QTest::newRow("argument beats persisted")
            << "Key"
            << "old" << Variables { { "Key", "a=b" } } << "a=b";
        // Stored text is taken literally on reading. Had the reference been resolved, the result
        // would be "Demo".
        QTest::newRow("not substituted") << "Ref"
                                         << "@ProductName@" << none << "@ProductName@";
    }

    void read_restoresVariables()
    {
        QFETCH(QString, name);
        QFETCH(QString, persisted);
        QFETCH(Variables, userDefined);
        QFETCH(QString, expected);

        const QString target = newTarget();
        {
            // Written with QSettings directly, to have stored values that MaintenanceConfigFiles
            // would not write itself. The block matters: the destructor puts the file on disk
            // before the read below.
            QSettings ini(target + "/" + scIni, QSettings::IniFormat);
            ini.setValue("Variables", QVariantHash { { name, persisted } });
        }
        PackageManagerCoreData tool = toolData(target, userDefined);
        QStringList files;
        MaintenanceConfigFiles::read(target, &tool, &files);
        QCOMPARE(tool.value(name).toString(), QString(expected).replace("%T", target));
    }

    // The settings are read through a private copy in the temporary folder. Where that folder
    // cannot take the copy, the read fails with the reason: read as empty, the installation's
    // variables would be lost with the next write of the file.
    void read_fullTemporaryFolder_failsAndKeepsFile()
    {
        const QString target = newTarget();
        const QString ini = target + "/" + scIni;
        {
            QSettings settings(ini, QSettings::IniFormat);
            // The padding decides the case. The temporary folder holds 64 KiB and 48 KiB of it get
            // filled, so at most 16 KiB are left for a file of more than 40 KiB.
            settings.setValue("Variables",
                QVariantHash { { "Key", "kept" }, { "Padding", QString(40 * 1024, 'p') } });
        }
        const QByteArray before = readFile(ini);
        const QString small = target + "/../tmp-full";
        QVERIFY(QDir().mkpath(small));
        // From here on the temporary folder is the small one. Mounting it needs rights, so without
        // them the test is skipped and not failed.
        SmallTemporaryFolder temporary(QDir::cleanPath(small), "size=64k");
        if (!temporary.isMounted())
            QSKIP("Mounting a tmpfs needs the rights to mount (run the tests as root).");
        QVERIFY(temporary.fill(48 * 1024));

        PackageManagerCoreData tool = toolData(target, {});
        QStringList files;
        try {
            // Returning normally is the failure here: the caller could not tell settings lost for
            // lack of space from an installation without any.
            MaintenanceConfigFiles::read(target, &tool, &files);
            QFAIL("Settings that could not be read were taken as empty");
        } catch (const Error &error) {
            // The message has to begin with the settings file, not the copy, since that is the
            // path the user knows, and it has to carry the system's reason.
            QVERIFY2(error.message().startsWith(
                         QStringLiteral("Cannot read installer configuration %1: ").arg(ini))
                    && error.message().contains("No space left on device"),
                qPrintable(error.message()));
        }
        // Neither the original nor the temporary folder shows a trace of the attempt: the file is
        // byte for byte the same, and once the filler is gone no partial copy is left, hidden
        // names included.
        QCOMPARE(readFile(ini), before);
        QVERIFY(temporary.emptied());
        QCOMPARE(QDir(small).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }

    void read_defaultRepositories_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("saved replace configured")
            << true << QStringList { "https://example.com/saved" };
        QTest::newRow("not saved keep configured")
            << false << QStringList { "https://example.com/configured" };
    }

    void read_defaultRepositories()
    {
        QFETCH(bool, save);
        QFETCH(QStringList, expected);

        // Replaces the configuration of init() before either set of variables is made, so that
        // writing and reading follow the same saving rule.
        useConfig(config(save));
        const QString target = newTarget();
        PackageManagerCoreData data = installerData(target);
        data.settings().setDefaultRepositories(
            { repository(QStringLiteral("https://example.com/saved"), true) });
        MaintenanceConfigFiles::write(target, data, {});
        {
            QSettings ini(target + "/" + scIni, QSettings::IniFormat);
            // Without saving, the key is still written, but with an empty list. The read below
            // then has to take that as nothing saved and keep the configured repository, not as a
            // choice of no repositories.
            QVERIFY(ini.contains("DefaultRepositories"));
            QCOMPARE(ini.value("DefaultRepositories").toList().size(), save ? 1 : 0);
        }

        PackageManagerCoreData tool = toolData(target);
        QStringList files;
        MaintenanceConfigFiles::read(target, &tool, &files);
        QStringList urls;
        for (const Repository &r : tool.settings().defaultRepositories())
            urls.append(r.url().toString());
        QCOMPARE(urls, expected);
    }

    void read_network_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<int>("proxyType");
        QTest::addColumn<QString>("ftp");
        QTest::addColumn<QString>("http");
        QTest::addColumn<QStringList>("repositories");
        QTest::addColumn<QString>("warning"); // what the warning names; none when empty

        // The summary of a proxy that nothing was set for. The rows use it wherever a damaged or
        // absent element has to leave the proxy alone.
        const QString unset = summary(QNetworkProxy());
        // Leaves the Network element open, so each row decides where and how the document ends or
        // breaks.
        const QByteArray proxyType2 = "<Network><ProxyType>2</ProxyType>";

        QTest::newRow("written form")
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Network>"
                          "<ProxyType>2</ProxyType>"
                          "<Ftp><Host>ftp.example</Host><Port>21</Port><Username>fu</Username>"
                          "<Password>fp</Password></Ftp>"
                          "<Http><Host>web.example</Host><Port>3128</Port><Username>hu</Username>"
                          "<Password>hp</Password></Http>"
                          "<Repositories><Repository><Host>https://example.com/r</Host>"
                          "<Username>ru</Username><Password>rp</Password><Enabled>1</Enabled>"
                          "</Repository></Repositories></Network>")
            << 2 << "3|ftp.example|21|fu|fp"
            << "3|web.example|3128|hu|hp"
            << QStringList { "https://example.com/r|ru|rp|https://example.com/r|on|user" } << "";
        // Enabled is read as a number: "true" is no number, counts as 0 and switches off, 7
        // switches on, and a missing element means on. A repository without a host is still taken,
        // with an empty address.
        QTest::newRow("enabled flags and display name")
            << QByteArray("<Network><Repositories>"
                          "<Repository><Host>https://a</Host><Enabled>true</Enabled></Repository>"
                          "<Repository><Host>https://b</Host></Repository>"
                          "<Repository><Host>https://c</Host><Enabled>0</Enabled></Repository>"
                          "<Repository><Host>https://d</Host><DisplayName>Dee</DisplayName>"
                          "<Enabled>7</Enabled></Repository>"
                          "<Repository><Username>nohost</Username></Repository>"
                          "</Repositories></Network>")
            << 0 << unset << unset
            << QStringList { "https://a|||https://a|off|user", "https://b|||https://b|on|user",
                   "https://c|||https://c|off|user", "https://d|||Dee|on|user",
                   "|nohost|||on|user" }
            << "";
        QTest::newRow("system proxy type alone")
            << QByteArray("<Network><ProxyType>1</ProxyType></Network>") << 1 << unset << unset
            << QStringList() << "";
        // Text that is no number counts as 0 for the proxy type and the port, without a warning,
        // and the rest of the proxy is kept.
        QTest::newRow("numbers that are none")
            << QByteArray("<Network><ProxyType>x</ProxyType><Http><Host>h</Host>"
                          "<Port>abc</Port></Http></Network>")
            << 0 << unset << "3|h|0||" << QStringList() << "";
        // The unknown elements hold known names inside, such as a Host in Other. Skipping only the
        // outer tag would let those take the place of the real values.
        QTest::newRow("unknown elements skipped whole")
            << QByteArray("<Network><Extra><Host>evil</Host><ProxyType>2</ProxyType></Extra>"
                          "<Ftp><Other><Host>no</Host></Other><Host>yes</Host></Ftp>"
                          "<Repositories><Other><Host>https://no</Host></Other>"
                          "<Repository><Host>https://yes</Host><Port>1</Port></Repository>"
                          "</Repositories></Network>")
            << 0 << "3|yes|0||" << unset << QStringList { "https://yes|||https://yes|on|user" }
            << "";
        QTest::newRow("network below another root")
            << QByteArray("<Root><Network><ProxyType>1</ProxyType></Network></Root>") << 1 << unset
            << unset << QStringList() << "";
        // The reader warns about the fault but keeps what was read before it, as the network
        // element was already complete.
        QTest::newRow("fault after a complete network keeps it")
            << QByteArray(proxyType2 + "<Http><Host>h</Host></Http></Network><Broken><") << 2
            << unset << "3|h|0||" << QStringList() << "Extra content at end of document.";
        // A proxy is taken over only once its closing tag was read. The fault lies inside Http, so
        // not even the host counts, while the proxy type that came earlier stays.
        QTest::newRow("fault inside a proxy keeps what came before")
            << QByteArray(proxyType2 + "<Http><Host>h</Host><Port>1</Pt></Http></Network>") << 2
            << unset << unset << QStringList() << "Opening and ending tag mismatch.";
        // The same rule for a list: the first repository is closed and kept, the second breaks off
        // inside its closing tag and is dropped.
        QTest::newRow("fault inside repositories keeps complete ones")
            << QByteArray("<Network><Repositories><Repository><Host>https://a</Host>"
                          "</Repository><Repository><Host>https://b</Host></Reposi")
            << 0 << unset << unset << QStringList { "https://a|||https://a|on|user" }
            << "Premature end of document.";
        // Each way of passing over or reading elements has to keep the limit of 64, so the rows
        // nest in three places: in a skipped element, inside a value and before the network.
        // Without a limit, a reader that calls itself for each level could use up the stack at
        // 100000.
        QTest::newRow("deep nesting inside network")
            << QByteArray(proxyType2 + "<Deep>" + QByteArray("<a>").repeated(100000)) << 2 << unset
            << unset << QStringList() << "elements nested more than 64 deep";
        QTest::newRow("deep nesting inside a value")
            << QByteArray(proxyType2 + "<Http><Host>" + QByteArray("<a>").repeated(100000)
                   + QByteArray("</a>").repeated(100000) + "</Host></Http></Network>")
            << 2 << unset << unset << QStringList() << "elements nested more than 64 deep";
        // The limit is met before the network is reached, so even its well-formed proxy type is
        // not read and stays 0.
        QTest::newRow("deep nesting outside network")
            << QByteArray("<r>") + QByteArray("<a>").repeated(100000)
                + QByteArray("</a>").repeated(100000) + "<Network><ProxyType>1</ProxyType>"
                + "</Network></r>"
            << 0 << unset << unset << QStringList() << "elements nested more than 64 deep";
        // The reference gives no text and no warning, so "h&x;" is read as just "h". Had the file
        // been fetched, the host would show the machine's name.
        QTest::newRow("external entity not fetched")
            << QByteArray("<!DOCTYPE Network [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
                          "<Network><Http><Host>h&x;</Host></Http></Network>")
            << 0 << unset << "3|h|0||" << QStringList() << "";
        // Each entity is ten of the one before: l1 is 10 times l0 and l9 is 10^9 times, about two
        // billion characters from a document of well under a thousand. The row expects the
        // expansion limit to stop it, with the proxy left unset.
        QByteArray laughs = "<!DOCTYPE Network [<!ENTITY l0 \"ha\">";
        for (int i = 1; i < 10; ++i) {
            laughs += QStringLiteral("<!ENTITY l%1 \"%2\">")
                          .arg(i)
                          .arg(QStringLiteral("&l%1;").arg(i - 1).repeated(10))
                          .toLatin1();
        }
        QTest::newRow("entities expanding a billion fold")
            << QByteArray(laughs + "]><Network><Http><Host>&l9;</Host></Http></Network>") << 0
            << unset << unset << QStringList()
            << "Entity expands to more characters than the entity expansion limit.";
        QTest::newRow("not xml") << QByteArray("proxy=1\n") << 0 << unset << unset << QStringList()
                                 << "Start tag expected.";
        // An empty file is a damaged one and gets a warning, while a missing file gets none, as
        // read_missingFiles_keepConfiguration shows.
        QTest::newRow("empty file")
            << QByteArray() << 0 << unset << unset << QStringList() << "Premature end of document.";
    }

    void read_network()
    {
        QFETCH(QByteArray, xml);
        QFETCH(int, proxyType);
        QFETCH(QString, ftp);
        QFETCH(QString, http);
        QFETCH(QStringList, repositories);
        QFETCH(QString, warning);

        const QString target = newTarget();
        // There is no settings file in this folder, so what is checked below comes from
        // network.xml or from defaults alone.
        QVERIFY(writeFile(target + "/" + scNetwork, xml));
        PackageManagerCoreData tool = toolData(target);
        QStringList files;
        LogCapture log;
        MaintenanceConfigFiles::read(target, &tool, &files);

        QCOMPARE(int(tool.settings().proxyType()), proxyType);
        QCOMPARE(summary(tool.settings().ftpProxy()), ftp);
        QCOMPARE(summary(tool.settings().httpProxy()), http);
        QCOMPARE(summary(tool.settings().userRepositories()), repositories);
        // Exactly one warning for a damaged file: a fault must be neither silent nor reported
        // again at each level that gives up because of it.
        QCOMPARE(log.warnings().size(), warning.isEmpty() ? 0 : 1);
        if (!warning.isEmpty()) {
            // The start pins the log category and the end pins the parser's reason. What lies
            // between is left open, so its wording may change without breaking the rows.
            const QString line = log.warnings().first();
            QVERIFY2(line.startsWith("W tolv.installer.installlog: "), qPrintable(line));
            QVERIFY2(line.endsWith(": " + warning), qPrintable(line));
        }
    }

    void read_missingFiles_keepConfiguration()
    {
        const QString target = newTarget();
        PackageManagerCoreData tool = toolData(target);
        // A missing settings file has to empty the list as well, or the caller would go on with
        // files from an earlier read.
        QStringList files { "stale" };
        LogCapture log;
        MaintenanceConfigFiles::read(target, &tool, &files);
        QVERIFY(files.isEmpty());
        QCOMPARE(summary(tool.settings().defaultRepositories()),
            QStringList { "https://example.com/configured|||https://example.com/configured|on|"
                          "default" });
        QCOMPARE(tool.value("StartMenuDir").toString(), startMenu("Demo Menu"));
        QVERIFY2(log.warnings().isEmpty(), qPrintable(log.lines().join('\n')));
    }

    void read_hostileSettingsFile_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("fifo");

        // Opening a FIFO for reading blocks until someone writes, so this row would hang rather
        // than fail if the read opened whatever stands at the name.
        QTest::newRow("fifo in place of the settings") << QByteArray() << true;
        QTest::newRow("variables not a map") << QByteArray("[General]\nVariables=text\n") << false;
        QTest::newRow("list claiming two billion entries") << QByteArray(
            "[General]\nDefaultRepositories=@Variant(\\0\\0\\0\\t\\0\\x7f\\xff\\xff"
            "\\xff)\nFilesForDelayedDeletion=@Variant(\\0\\0\\0\\v\\0\\x7f\\xff\\xff"
            "\\xff)\n") << false;
        // One level of nesting, spelled with the escapes of the INI file. The number of
        // repetitions is the depth, so the same text serves the row beyond the limit and the one
        // below it.
        const QByteArray level = "\\0\\0\\0\\t\\0\\0\\0\\x1";
        QTest::newRow("lists nested beyond the stack") << QByteArray(
            "[General]\nDefaultRepositories=@Variant(" + level.repeated(100000)
            + "\\0\\0\\0\\x2\\0\\0\\0\\x5)\n") << false;
        // Below the bound, the toolkit decodes what it is given (a key of no meaning to us).
        QTest::newRow("lists nested a thousand deep") << QByteArray(
            "[General]\nOther=@Variant(" + level.repeated(1000) + "\\0\\0\\0\\x2\\0\\0\\0\\x5)\n")
                                                      << false;
        // Uses another spelling of the escapes than the rows above, so a depth check that knows
        // only one spelling would let this through to the decoder.
        QTest::newRow("hashes nested beyond the stack, other escapes") << QByteArray(
            "[General]\nVariables=@Variant("
            + QByteArray("\\x0\\x0\\x0\\x1c\\x0\\x0\\x0\\x1\\x0\\x0\\x0\\x2\\x0\\x41")
                  .repeated(100000)
            + ")\n") << false;
        // The length is given because the literal begins with a zero byte; without it the array
        // would end there and be empty. These bytes stand in the file unescaped, a third form the
        // check has to count.
        QTest::newRow("raw bytes nested beyond the stack")
            << QByteArray("[General]\nDefaultRepositories=@Variant("
                   + QByteArray("\0\0\0\t\0\0\0\x01", 8).repeated(100000) + ")\n")
            << false;
        QTest::newRow("truncated variant")
            << QByteArray("[General]\nVariables=@Variant(\\0\\0\\0\\x1c\\0\\0\\0\\0\\x5)\n")
            << false;
    }

    void read_hostileSettingsFile()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, fifo);

        const QString target = newTarget();
        const QString path = target + "/" + scIni;
        // Both names get a FIFO, so the read of network.xml has to return as well and not only
        // that of the settings.
        if (fifo) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            QCOMPARE(::mkfifo(QFile::encodeName(target + "/" + scNetwork).constData(), 0600), 0);
        } else {
            QVERIFY(writeFile(path, ini));
        }
        PackageManagerCoreData tool = toolData(target);
        QStringList files { "stale" };
        LogCapture log;
        MaintenanceConfigFiles::read(target, &tool, &files);
        // The same result is expected for every row: the read returns without an error, nothing is
        // taken from the file, and the configured repositories stay.
        QVERIFY(files.isEmpty());
        QCOMPARE(summary(tool.settings().defaultRepositories()),
            QStringList { "https://example.com/configured|||https://example.com/configured|on|"
                          "default" });
        QCOMPARE(tool.value("TargetDir").toString(), target);
    }

    void write_replacesSettingsThatCannotBeRead()
    {
        const QString target = newTarget();
        const QByteArray level = "\\0\\0\\0\\t\\0\\0\\0\\x1";
        // Nested too deep to be decoded. Writing must not fail on what it finds here, or a damaged
        // file would block each later write as well.
        QVERIFY(writeFile(target + "/" + scIni,
            "[General]\nOther=@Variant(" + level.repeated(100000)
                + "\\0\\0\\0\\x2\\0\\0\\0\\x5)\n"));
        PackageManagerCoreData data = installerData(target);
        MaintenanceConfigFiles::write(target, data, { "x" });
        QCOMPARE(storedVariables(target).value("TargetDir").toString(),
            QStringLiteral("@RELOCATABLE_PATH@"));
        PackageManagerCoreData tool = toolData(target);
        QStringList files;
        MaintenanceConfigFiles::read(target, &tool, &files);
        // Read back with the normal reader, to show that the new file is whole and not just that a
        // key can be found in it.
        QCOMPARE(files, QStringList { "x" });
    }

    void write_modesFollowPasswords_data()
    {
        QTest::addColumn<QString>("passwords");
        QTest::addColumn<int>("iniMode");
        QTest::addColumn<int>("networkMode");

        // Each file follows its own content. A default repository is saved in the settings file,
        // user repositories and proxies in network.xml, so a password in one leaves the other at
        // 0644.
        QTest::newRow("none") << "" << 0644 << 0644;
        QTest::newRow("default repository") << "default" << 0600 << 0644;
        QTest::newRow("user repository") << "user" << 0644 << 0600;
        QTest::newRow("ftp proxy") << "ftp" << 0644 << 0600;
        QTest::newRow("http proxy") << "http" << 0644 << 0600;
        QTest::newRow("everywhere") << "default user ftp http" << 0600 << 0600;
    }

    void write_modesFollowPasswords()
    {
        QFETCH(QString, passwords);
        QFETCH(int, iniMode);
        QFETCH(int, networkMode);

        const QString target = newTarget();
        const QString ini = target + "/" + scIni;
        const QString network = target + "/" + scNetwork;
        const mode_t umask = ::umask(002); // what a group-sharing user has: no help from it
        PackageManagerCoreData data = installerData(target);
        // An empty row sets no repositories or proxies at all, so both files keep 0644 although
        // the umask would give new files 0664. The modes therefore come from the writing code.
        setPasswords(data.settings(), passwords, scSecret);
        MaintenanceConfigFiles::write(target, data, {});
        QCOMPARE(mode(ini), iniMode);
        QCOMPARE(mode(network), networkMode);

        // Written again without the passwords, both files are readable by all.
        setPasswords(data.settings(), passwords, QString());
        MaintenanceConfigFiles::write(target, data, {});
        ::umask(umask);
        // The second write replaces files of mode 0600, so the mode is decided anew each time and
        // not taken over from the old file.
        QCOMPARE(mode(ini), 0644);
        QCOMPARE(mode(network), 0644);
        QVERIFY(!readFile(ini).contains(scSecret.toUtf8()));
        QVERIFY(!readFile(network).contains(scSecret.toUtf8()));
        // Hidden names are listed too, so a temporary or lock file left behind would show, and so
        // would a secrets file.
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            (QStringList { scIni, scNetwork }));
    }

    void write_passwordNeverInAReadableFile_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new files") << false;
        QTest::newRow("replacing readable files") << true;
    }

    void write_passwordNeverInAReadableFile()
    {
        QFETCH(bool, existing);

        const QString target = newTarget();
        PackageManagerCoreData data = installerData(target);
        if (existing) {
            // Leaves both files at 0644. Writing the password into such a file and narrowing its
            // mode afterwards would expose it for a moment, and a reader who opened it before
            // would see the rest as well.
            MaintenanceConfigFiles::write(target, data, {});
            QCOMPARE(mode(target + "/" + scNetwork), 0644);
        }
        setPasswords(data.settings(), "default user ftp http", scSecret);
        // With no umask, a file made without an explicit mode gets 0666, so any temporary file
        // that relied on the umask would be caught.
        const mode_t umask = ::umask(0);
        // Started after the first write, so its events come from the write that has passwords and
        // from nothing before it.
        ExposureWatcher watcher(target);
        QVERIFY(watcher.isValid());
        MaintenanceConfigFiles::write(target, data, {});
        const QStringList exposed = watcher.finish();
        ::umask(umask);
        // Guards the next check: an empty list of exposed files means nothing if the watch had
        // delivered no events.
        QVERIFY(watcher.events() > 0);
        QVERIFY2(exposed.isEmpty(), qPrintable(exposed.join(", ")));
        QCOMPARE(mode(target + "/" + scIni), 0600);
        QCOMPARE(mode(target + "/" + scNetwork), 0600);
    }

    void write_networkFileLayout()
    {
        const QString target = newTarget();
        MaintenanceConfigFiles::write(target, installerData(target), {});
        // The proxies are written with all their elements even when nothing is set, and the empty
        // list as a single tag, with four spaces for each level. The comparison is by bytes, so a
        // change of order or indentation fails here, though the reader would accept it.
        const QByteArray expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    "<Network>\n"
                                    "    <ProxyType>0</ProxyType>\n"
                                    "    <Ftp>\n"
                                    "        <Host></Host>\n"
                                    "        <Port>0</Port>\n"
                                    "        <Username></Username>\n"
                                    "        <Password></Password>\n"
                                    "    </Ftp>\n"
                                    "    <Http>\n"
                                    "        <Host></Host>\n"
                                    "        <Port>0</Port>\n"
                                    "        <Username></Username>\n"
                                    "        <Password></Password>\n"
                                    "    </Http>\n"
                                    "    <Repositories/>\n"
                                    "</Network>";
        QCOMPARE(readFile(target + "/" + scNetwork).trimmed(), expected);
    }

    void write_folderInPlaceOfSettings()
    {
        const QString target = newTarget();
        const QString ini = target + "/" + scIni;
        const QString network = target + "/" + scNetwork;
        // A folder cannot be replaced by a file, so this makes the settings unwritable even for
        // root, whom permissions would not stop.
        QVERIFY(QDir().mkdir(ini));
        QVERIFY(QFile::setPermissions(ini, QFileDevice::Permissions(0x7755)));
        QVERIFY(writeFile(network, "OLD"));

        PackageManagerCoreData data = installerData(target);
        setPasswords(data.settings(), "default user", scSecret);
        LogCapture log;
        try {
            MaintenanceConfigFiles::write(target, data, {});
            QFAIL("no error");
        } catch (const Error &error) {
            QCOMPARE(error.message(),
                QStringLiteral("Cannot write installer configuration to %1: Access error")
                    .arg(ini));
        }
        // The settings are dealt with first, and their failure ends the write before network.xml
        // is touched. The two files therefore do not end up from different writes.
        QCOMPARE(readFile(network), QByteArray("OLD"));
        QCOMPARE(mode(ini), 0755);
        QVERIFY(QFileInfo(ini).isDir());
        QVERIFY(!log.lines().join('\n').contains(scSecret));
    }

    void write_replacesLinksWithoutFollowing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("dangling");
        QTest::newRow("settings file, link to a file") << scIni << false;
        QTest::newRow("settings file, dangling link") << scIni << true;
        QTest::newRow("network.xml, link to a file") << scNetwork << false;
        QTest::newRow("network.xml, dangling link") << scNetwork << true;
    }

    // A link standing at one of the names, as someone who may write in the installation could
    // plant it for a run with more rights: the file it points to stays as it was, mode and all.
    void write_replacesLinksWithoutFollowing()
    {
        QFETCH(QString, name);
        QFETCH(bool, dangling);

        const QString target = newTarget();
        // Lies in a folder of its own, outside the target. If the link is dangling, nothing exists
        // at this path.
        const QString elsewhere = newTarget() + "/victim";
        if (!dangling) {
            QVERIFY(writeFile(elsewhere, "[General]\nVictim=1\n"));
            // Mode 0600 differs from the 0644 that the new files get, so a change of mode made
            // through the link would show.
            QVERIFY(QFile::setPermissions(elsewhere, QFileDevice::Permissions(0x6000)));
        }
        QVERIFY(QFile::link(elsewhere, target + "/" + name));

        MaintenanceConfigFiles::write(target, installerData(target), { "x" });
        // Opening a dangling link for writing would create the file it names, so here the proof is
        // that nothing appeared; an existing file has to keep both bytes and mode.
        if (dangling) {
            QVERIFY(!QFileInfo::exists(elsewhere));
        } else {
            QCOMPARE(readFile(elsewhere), QByteArray("[General]\nVictim=1\n"));
            QCOMPARE(mode(elsewhere), 0600);
        }
        for (const QString &file : { scIni, scNetwork }) {
            const QFileInfo info(target + "/" + file);
            // mode() follows links, so it is first made sure that a regular file itself now stands
            // at each name.
            QVERIFY2(info.isFile() && !info.isSymLink(), qPrintable(file));
            QCOMPARE(mode(info.filePath()), 0644);
        }
        PackageManagerCoreData tool = toolData(target);
        QStringList files;
        MaintenanceConfigFiles::read(target, &tool, &files);
        QCOMPARE(files, QStringList { "x" });
    }

    void write_networkFileUnwritable()
    {
        const QString target = newTarget();
        const QString network = target + "/" + scNetwork;
        // Unlike settings that cannot be written, a network.xml that cannot be written throws no
        // error: write() returns, and the settings file is there.
        QVERIFY(QDir().mkdir(network));
        PackageManagerCoreData data = installerData(target);
        setPasswords(data.settings(), "user http", scSecret);
        LogCapture log;
        MaintenanceConfigFiles::write(target, data, {});
        QVERIFY(QFileInfo(network).isDir());
        QVERIFY(QFileInfo(target + "/" + scIni).isFile());
        // Nothing half-written is left behind.
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            (QStringList { scIni, scNetwork }));
        QVERIFY(!log.lines().join('\n').contains(scSecret));
    }

    void write_networkFileNeverHalfWritten()
    {
        const QString target = newTarget();
        const QString ini = target + "/" + scIni;
        const QString network = target + "/" + scNetwork;
        PackageManagerCoreData data = installerData(target);
        // Makes network.xml exceed the settings file by more than 4 KiB, which leaves room for a
        // size limit between the two.
        QSet<Repository> many;
        for (int i = 0; i < 200; ++i)
            many.insert(repository(QStringLiteral("https://example.com/r%1").arg(i), false));
        data.settings().setUserRepositories(many);
        MaintenanceConfigFiles::write(target, data, {});
        const qint64 iniSize = QFileInfo(ini).size();
        QVERIFY(QFileInfo(network).size() > iniSize + 4096);
        // A known old content. The real one is about to be written again unchanged, so without
        // this a failed write could not be told from a successful one.
        QVERIFY(writeFile(network, "OLD"));

        // A full disk, as the file size limit makes one: the settings still fit, network.xml
        // does not.
        const auto previous = ::signal(SIGXFSZ, SIG_IGN);
        // SIGXFSZ is ignored from here, as its default action would end the process at the limit;
        // ignored, the write fails with an error instead.
        rlimit limit;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        const rlimit saved = limit;
        // Lies between the two sizes: with settings of 2000 bytes the limit is 3024, while
        // network.xml needs more than 6096. Only the soft limit is lowered, so it can be raised
        // again without rights.
        limit.rlim_cur = rlim_t(iniSize + 1024);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        LogCapture log;
        MaintenanceConfigFiles::write(target, data, {});
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, previous);

        // The old bytes are complete, so the new content was not written over them. The failed
        // attempt leaves no file behind either, and is told by a single warning that names the
        // path.
        QCOMPARE(readFile(network), QByteArray("OLD"));
        QCOMPARE(log.warnings().size(), 1);
        QVERIFY2(log.warnings().first().contains(network), qPrintable(log.warnings().first()));
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            (QStringList { scIni, scNetwork }));
    }

    void write_refusedForUser_data()
    {
        QTest::addColumn<bool>("folderWritable");
        QTest::addColumn<bool>("settingsExist");
        // The second row has a folder that anyone may write in, where a file could be replaced by
        // renaming another over it. A settings file that the user may not write has to be
        // respected all the same.
        QTest::newRow("folder not writable") << false << false;
        QTest::newRow("settings file read-only") << true << true;
    }

    void write_refusedForUser()
    {
        QFETCH(bool, folderWritable);
        QFETCH(bool, settingsExist);

        QTemporaryDir dir;
        const QString target = dir.filePath("target");
        QVERIFY(QDir().mkdir(target));
        // Others may enter and read; whether the user "nobody" may write there is the case.
        QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755));
        // The mode is set explicitly so that the umask plays no part: 0755 lets "nobody" only
        // enter and read, 0777 lets it write as well.
        QFile::setPermissions(target, QFileDevice::Permissions(folderWritable ? 0x7777 : 0x7755));
        const QString ini = target + "/" + scIni;
        const QString network = target + "/" + scNetwork;
        if (settingsExist) {
            QVERIFY(writeFile(ini, "[General]\nKept=1\n"));
            QFile::setPermissions(ini, QFileDevice::Permissions(0x4444));
        }
        QVERIFY(writeFile(network, "OLD"));
        // The child could write this file by its mode. That it stays "OLD" comes from the write
        // having stopped at the settings.
        QFile::setPermissions(network, QFileDevice::Permissions(0x6666));

        // The child succeeds only if the write failed with exactly the expected error, so an empty
        // result here means that the refusal was seen.
        const QString failure = runTestAsNobody(
            QStringLiteral("--write-as-nobody"), { { QStringLiteral("SANDREL_TARGET"), target } });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(readFile(network), QByteArray("OLD"));
        QCOMPARE(readFile(ini), settingsExist ? QByteArray("[General]\nKept=1\n") : "<missing>");
    }

    void write_throughServerForUser_data()
    {
        QTest::addColumn<QString>("passwords");
        QTest::addColumn<int>("networkMode");
        QTest::addColumn<bool>("networkExists");

        // Root's files are readable by all and hold no password: the passwords are in the
        // user's own secrets file.
        QTest::newRow("no password, new network file") << "" << 0644 << false;
        QTest::newRow("user repository with a password") << "user" << 0644 << false;
        QTest::newRow("proxy password, replacing a readable file") << "http" << 0644 << true;
        QTest::newRow("no password, replacing an owner-only file") << "" << 0644 << true;
    }

    void write_throughServerForUser()
    {
        // A user without rights installs into a folder only root may write; the settings and
        // network.xml go through the privileged server, which also sets their modes. Their
        // passwords go to a file of the user's beside them.
        QFETCH(QString, passwords);
        QFETCH(int, networkMode);
        QFETCH(bool, networkExists);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Declared after the folder that holds its socket, so it is destroyed before that folder
        // is removed.
        PrivilegedServer::Server server;
        // Serves the user id that "nobody" is expected to have; the checks on the owner of the
        // secrets file use the same number.
        QVERIFY(server.startServing(65534, dir.filePath(QStringLiteral("s")), scServerKey));
        const QString target = rootOnlyTarget(dir);
        QVERIFY(!target.isEmpty());
        const QString ini = target + "/" + scIni;
        QVERIFY(writeFile(ini, "[General]\nKept=1\n"));
        // Gives 0664, so the 0644 expected below shows that the server set the mode of the
        // settings file and did not just keep it.
        QFile::setPermissions(ini, QFileDevice::Permissions(0x6644 | QFileDevice::WriteGroup));
        const QString network = target + "/" + scNetwork;
        if (networkExists) {
            QVERIFY(writeFile(network, "OLD"));
            // Starts from a mode other than the expected one: where 0644 is expected the old file
            // has 0600, and the other way round.
            QFile::setPermissions(
                network, QFileDevice::Permissions(networkMode == 0600 ? 0x6644 : 0x6600));
        }

        const QString failure = writeAsNobodyThroughServer(target, server.path, passwords);
        QVERIFY2(failure.isEmpty(), qPrintable(failure + server.errorOutput()));
        QCOMPARE(storedVariables(target).value("TargetDir").toString(),
            QStringLiteral("@RELOCATABLE_PATH@"));
        QCOMPARE(QFileInfo(ini).ownerId(), uint(0));
        QCOMPARE(mode(ini), 0644);

        // network.xml as the user's own run would have written it, with the server's rights.
        QCOMPARE(QFileInfo(network).ownerId(), uint(0));
        QCOMPARE(mode(network), networkMode);
        // Read by this process and not by the child, which shows that the files work together
        // whoever reads them: the passwords are gone from network.xml, yet come back from the
        // secrets file.
        PackageManagerCoreData tool = toolData(target);
        QStringList files;
        MaintenanceConfigFiles::read(target, &tool, &files);
        if (passwords.contains(QLatin1String("user"))) {
            QCOMPARE(tool.settings().userRepositories().size(), 2);
        }
        if (passwords.contains(QLatin1String("http"))) {
            QCOMPARE(tool.settings().httpProxy().password(), scSecret);
        }
        QVERIFY(!readFile(network).contains("OLD"));
        QVERIFY(!readFile(network).contains(scSecret.toUtf8()));
        QVERIFY(!readFile(ini).contains(scSecret.toUtf8().toBase64()));
        const QString secrets = target + QLatin1String("/demotool.secrets");
        // The list of names is built for the case, as the secrets file may exist only when there
        // was a password to keep. It is sorted because the folder listing is.
        QStringList expected { scIni, scNetwork };
        if (!passwords.isEmpty()) {
            QCOMPARE(QFileInfo(secrets).ownerId(), 65534u);
            QCOMPARE(mode(secrets), 0600);
            QVERIFY(readFile(secrets).contains(scSecret.toUtf8()));
            expected.append(QStringLiteral("demotool.secrets"));
        }
        expected.sort();
        // Nothing of the way there is left beside the files.
        QCOMPARE(QDir(target).entryList(
                     QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
            expected);
        QVERIFY(server.shutdown(scServerKey));
    }

    void write_throughServerSecretsFileOfItsUserOnly_data()
    {
        QTest::addColumn<QString>("passwords");
        QTest::addColumn<uint>("owner");
        QTest::addColumn<bool>("kept");
        // Two things decide: whose file it is and whether there is a password to save. A file of
        // another user stays in both cases; the user's own is removed or replaced.
        QTest::newRow("another user's, with passwords to keep") << "user" << 4242u << true;
        QTest::newRow("another user's, no password left") << "" << 4242u << true;
        QTest::newRow("the user's own, no password left") << "" << 65534u << false;
        QTest::newRow("the user's own, replaced") << "http" << 65534u << false;
    }

    // A secrets file that another user owns (whose passwords this user could not read) is left
    // as it is; the user's own is replaced, or removed once no password is left.
    void write_throughServerSecretsFileOfItsUserOnly()
    {
        QFETCH(QString, passwords);
        QFETCH(uint, owner);
        QFETCH(bool, kept);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        PrivilegedServer::Server server;
        QVERIFY(server.startServing(65534, dir.filePath(QStringLiteral("s")), scServerKey));
        const QString target = rootOnlyTarget(dir);
        QVERIFY(!target.isEmpty());
        const QString secrets = target + QLatin1String("/demotool.secrets");
        // A valid file with one proxy password, whose text tells later whether the old content
        // survived.
        const QByteArray before = "sandrel-secrets 1\nproxy ftp them theirs\n";
        QVERIFY(writeFile(secrets, before));
        // The group is left alone by passing -1. The owner has to be set before the child runs, as
        // ownership is what the case is about.
        QCOMPARE(::chown(QFile::encodeName(secrets).constData(), owner, gid_t(-1)), 0);
        QFile::setPermissions(secrets, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        const QString failure = writeAsNobodyThroughServer(target, server.path, passwords);
        QVERIFY2(failure.isEmpty(), qPrintable(failure + server.errorOutput()));
        // Holds for the kept file too: a password that cannot go to the secrets file must not end
        // up in root's readable files instead.
        QVERIFY(!readFile(target + "/" + scNetwork).contains(scSecret.toUtf8()));
        QVERIFY(!readFile(target + "/" + scIni).contains(scSecret.toUtf8().toBase64()));
        if (kept) {
            QCOMPARE(QFileInfo(secrets).ownerId(), owner);
            QCOMPARE(readFile(secrets), before);
        } else if (passwords.isEmpty()) {
            QVERIFY(!QFileInfo::exists(secrets));
        } else {
            QCOMPARE(QFileInfo(secrets).ownerId(), owner);
            QCOMPARE(mode(secrets), 0600);
            QVERIFY(readFile(secrets).contains(scSecret.toUtf8()));
            QVERIFY(!readFile(secrets).contains("theirs"));
        }
        QVERIFY(server.shutdown(scServerKey));
    }

    void passwords_neverLogged()
    {
        const QString target = newTarget();
        PackageManagerCoreData data = installerData(target);
        setPasswords(data.settings(), "default user ftp http", scSecret);
        LogCapture log;
        MaintenanceConfigFiles::write(target, data, {});
        // A network file whose fault lies behind a password.
        QByteArray broken = readFile(target + "/" + scNetwork);
        // Cuts into the closing tag of the root, and the unfinished tag added below makes the
        // fault certain. The proxies before it are complete, so their passwords are already read
        // when the warning is made.
        broken.chop(4);
        QVERIFY(writeFile(target + "/" + scNetwork, broken + "<x><"));
        PackageManagerCoreData tool = toolData(target);
        QStringList files;
        MaintenanceConfigFiles::read(target, &tool, &files);
        QCOMPARE(tool.settings().httpProxy().password(), scSecret);
        // Without a warning, the check that no line shows the password would prove nothing.
        QVERIFY(!log.warnings().isEmpty());
        QVERIFY2(!log.lines().join('\n').contains(scSecret), qPrintable(log.lines().join('\n')));
    }

    // Every text a password, user name or address may hold comes back as it went, and each
    // repository and proxy without a password gets the one of its address and user.
    void secrets_roundTripRestoresPasswords()
    {
        Settings settings;
        // Holds what the file format itself uses, a space between fields and a line end after each
        // entry, along with the percent sign of its encoding, letters outside ASCII and characters
        // special to XML and to addresses.
        const QString odd = QStringLiteral("a b\n%20\t\u00e9\u4e2d\"<x>&;=+");
        setPasswords(settings, "default user ftp http", odd);
        RepositoryCategory category;
        category.setDisplayName(QStringLiteral("Extras"));
        category.setRepositories(
            { repository(QStringLiteral("https://example.com/extra?x=1 2"), true, odd) });
        settings.setRepositoryCategories({ category });
        const QList<MaintenanceSecrets::Entry> entries = MaintenanceSecrets::collect(settings);
        // Five passwords: the default repository, the user repository that has one, the category's
        // repository and the two proxies. The open user repository gives no entry.
        QCOMPARE(entries.size(), 5);
        const QByteArray document = MaintenanceSecrets::document(entries);
        QVERIFY(document.startsWith("sandrel-secrets 1\n"));
        // The header and five entries. The password has a line end of its own, so a higher count
        // would mean that it was written unencoded and split its entry.
        QCOMPARE(document.count('\n'), 6);

        QList<MaintenanceSecrets::Entry> read;
        QString error;
        QVERIFY2(MaintenanceSecrets::parse(document, &read, &error), qPrintable(error));
        // What root's files hold: the same, without the passwords.
        const auto withoutPasswords = [](QSet<Repository> repositories) {
            // Elements of a set cannot be changed in place, as that would spoil their hash, so
            // changed copies go into a new one. The user names stay, since restore() needs them to
            // find the entry.
            QSet<Repository> result;
            for (Repository repository : repositories) {
                repository.setPassword(QString());
                result.insert(repository);
            }
            return result;
        };
        Settings blanked = settings;
        blanked.setDefaultRepositories(withoutPasswords(settings.defaultRepositories()));
        blanked.setUserRepositories(withoutPasswords(settings.userRepositories()));
        RepositoryCategory blankCategory = category;
        blankCategory.setRepositories(withoutPasswords(category.repositories()), true);
        blanked.setRepositoryCategories({ blankCategory });
        QNetworkProxy ftp = blanked.ftpProxy();
        ftp.setPassword(QString());
        blanked.setFtpProxy(ftp);
        QNetworkProxy http = blanked.httpProxy();
        http.setPassword(QString());
        blanked.setHttpProxy(http);
        // Makes sure that the passwords are really gone, as otherwise the comparisons after
        // restore() would hold without it doing anything.
        QVERIFY(MaintenanceSecrets::collect(blanked).isEmpty());
        MaintenanceSecrets::restore(&blanked, read);
        QCOMPARE(blanked.defaultRepositories(), settings.defaultRepositories());
        QCOMPARE(blanked.userRepositories(), settings.userRepositories());
        QCOMPARE(blanked.repositoryCategories().values().value(0).repositories(),
            category.repositories());
        QCOMPARE(blanked.ftpProxy().password(), odd);
        QCOMPARE(blanked.httpProxy().password(), odd);
    }

    void secrets_repositoryWithoutUsableAddressSpoilsNoOther_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("no address") << QString();
        // A port ends at 65535, so QUrl takes this address as invalid, though the text looks
        // complete.
        QTest::newRow("port out of range") << QStringLiteral("https://example.com:99999/r");
    }

    // A repository whose address cannot be used has a password that no download can use; it
    // never makes the secrets file unreadable, so the other passwords come back.
    void secrets_repositoryWithoutUsableAddressSpoilsNoOther()
    {
        QFETCH(QString, url);
        Settings settings;
        setPasswords(settings, "default ftp", scSecret);
        settings.setUserRepositories({ repository(url, false, scSecret) });
        const QByteArray document
            = MaintenanceSecrets::document(MaintenanceSecrets::collect(settings));
        QList<MaintenanceSecrets::Entry> read;
        QString error;
        QVERIFY2(MaintenanceSecrets::parse(document, &read, &error), qPrintable(error));
        // Only the default repository and the proxy are left. The unusable entry is dropped on
        // writing, as the parser refuses a file with an entry that has no address, and with it all
        // the others.
        QCOMPARE(read.size(), 2);
        Settings blanked;
        blanked.setDefaultRepositories(
            { repository(QStringLiteral("https://example.com/default"), true, QString()) });
        // The helper gives no user to a repository without a password, but the entry was saved
        // under "user". The name is set by hand so that address and user match for restore().
        Repository blank = *blanked.defaultRepositories().cbegin();
        blank.setUsername(QStringLiteral("user"));
        blanked.setDefaultRepositories({ blank });
        QNetworkProxy ftp = settings.ftpProxy();
        ftp.setPassword(QString());
        blanked.setFtpProxy(ftp);
        MaintenanceSecrets::restore(&blanked, read);
        QCOMPARE(blanked.defaultRepositories(), settings.defaultRepositories());
        QCOMPARE(blanked.ftpProxy().password(), scSecret);
    }

    void secrets_damagedFileRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        // A line is a kind and its fields, set apart by single spaces and percent-encoded, here
        // address, user and password. It is valid, so in each row that uses it the fault is the
        // thing added or left out.
        const QByteArray good = "repository https%3A%2F%2Fexample.com%2Fr u " + scSecret.toUtf8();
        QTest::newRow("another header")
            << QByteArray("secrets 2\n" + good + "\n") << "it does not begin with";
        QTest::newRow("cut off in its last line")
            << QByteArray("sandrel-secrets 1\n" + good) << "does not end with a line end";
        QTest::newRow("unknown kind")
            << QByteArray("sandrel-secrets 1\nkey a b c\n") << "line 2 is damaged";
        QTest::newRow("a field too few")
            << QByteArray("sandrel-secrets 1\n" + good + "\nproxy http pw\n")
            << "line 3 is damaged";
        QTest::newRow("unknown proxy")
            << QByteArray("sandrel-secrets 1\nproxy socks u p\n") << "line 2 is damaged";
        // A tab is written as %09, so a raw one shows that the file was not made by this program
        // or was changed since.
        QTest::newRow("raw control byte")
            << QByteArray("sandrel-secrets 1\nproxy http u p\tq\n") << "line 2 is damaged";
        QTest::newRow("not UTF-8")
            << QByteArray("sandrel-secrets 1\nproxy http u %FF%FE\n") << "line 2 is damaged";
        // The space after the user is there but nothing follows it. An entry without a password
        // has no purpose, so it counts as damage and not as an empty value.
        QTest::newRow("empty password")
            << QByteArray("sandrel-secrets 1\nproxy http u \n") << "line 2 is damaged";
        QTest::newRow("no address")
            << QByteArray("sandrel-secrets 1\nrepository  u p\n") << "line 2 is damaged";
        QByteArray many = "sandrel-secrets 1\n";
        // Runs up to and including the limit, so the file has one entry too many, 10001 in all.
        for (int i = 0; i <= MaintenanceSecrets::MaximumEntries; ++i)
            many += "proxy http u p\n";
        QTest::newRow("too many entries") << many << "more than 10000 entries";
        QTest::newRow("too large")
            << QByteArray("sandrel-secrets 1\n" + QByteArray(2 * 1024 * 1024, 'x') + "\n")
            << "larger than 1048576 bytes";
    }

    // A damaged secrets file is refused whole, with a warning that names it and says why, and
    // never shows a password; the installation goes on without them.
    void secrets_damagedFileRefused()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        const QString target = newTarget();
        const QString path = target + QLatin1String("/demotool.secrets");
        QVERIFY(writeFile(path, content));
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        LogCapture log;
        QList<MaintenanceSecrets::Entry> entries;
        MaintenanceSecrets::read(path, &entries);
        // Nothing is handed on, not even the entries read before the fault.
        QVERIFY(entries.isEmpty());
        const QString warnings = log.warnings().join('\n');
        QVERIFY2(warnings.contains(QStringLiteral("Ignoring the passwords in %1:").arg(path)),
            qPrintable(warnings));
        QVERIFY2(warnings.contains(reason), qPrintable(warnings));
        // All lines are searched and not only the warnings: several rows hold the password in the
        // damaged content, and a message that quoted the line would give it away.
        QVERIFY2(!log.lines().join('\n').contains(scSecret), qPrintable(warnings));
    }

    void secrets_notAFileRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link") << "link";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("folder") << "folder";
    }

    // What stands at the name and is no file is not read, never waited for, never followed.
    void secrets_notAFileRefused()
    {
        QFETCH(QString, kind);
        const QString target = newTarget();
        const QString path = target + QLatin1String("/demotool.secrets");
        const QString real = target + QLatin1String("/elsewhere");
        // The link's target is a valid secrets file. Had the link been followed, the list would
        // hold an entry, so an empty one is proof that it was not.
        QVERIFY(writeFile(real, "sandrel-secrets 1\nproxy http u " + scSecret.toUtf8() + "\n"));
        const QByteArray name = QFile::encodeName(path);
        if (kind == QLatin1String("link"))
            QCOMPARE(::symlink(QFile::encodeName(real).constData(), name.constData()), 0);
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        else
            QVERIFY(QDir().mkdir(path));
        LogCapture log;
        QList<MaintenanceSecrets::Entry> entries;
        MaintenanceSecrets::read(path, &entries);
        QVERIFY(entries.isEmpty());
        QVERIFY2(log.warnings().join('\n').contains(
                     QStringLiteral("Ignoring the passwords in %1:").arg(path)),
            qPrintable(log.lines().join('\n')));
    }

    // The configuration in the data file of a privileged installation: its passwords are taken
    // out, every other file, element, text and comment stays.
    void secrets_resourceWithoutPasswords_keepsTheRest_data()
    {
        QTest::addColumn<QByteArray>("configuration");
        QTest::addColumn<QByteArray>("expected");
        // The configuration is written anew, not copied: the declaration gains an encoding and
        // loses the line end after it, and an emptied password becomes a single tag. The second
        // password stands in a CDATA section, which a search for plain element text would miss.
        QTest::newRow("repository and category passwords")
            << QByteArray("<?xml version=\"1.0\"?>\n<Installer>\n <RemoteRepositories>"
                          "<Repository><Url>https://a</Url><Username>u</Username>"
                          "<Password>"
                   + scSecret.toUtf8()
                   + "</Password></Repository>"
                     "</RemoteRepositories>\n <!-- kept -->\n<RepositoryCategories>"
                     "<RemoteRepositories><Repository><Password><![CDATA["
                   + scSecret.toUtf8()
                   + "]]></Password></Repository></RemoteRepositories></RepositoryCategories>"
                     "</Installer>\n")
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Installer>\n "
                          "<RemoteRepositories><Repository><Url>https://a</Url>"
                          "<Username>u</Username><Password/></Repository>"
                          "</RemoteRepositories>\n <!-- kept -->\n<RepositoryCategories>"
                          "<RemoteRepositories><Repository><Password/></Repository>"
                          "</RemoteRepositories></RepositoryCategories></Installer>\n");
        // An empty expected value does not mean an empty configuration: it asks the test to check
        // that the whole resource came back byte for byte.
        QTest::newRow("no password")
            << QByteArray("<Installer><Name>n</Name></Installer>\n") << QByteArray();
    }

    void secrets_resourceWithoutPasswords_keepsTheRest()
    {
        QFETCH(QByteArray, configuration);
        QFETCH(QByteArray, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Besides the configuration there are a binary file with a hidden name and a file in
        // another folder, to show that rewriting the collection loses neither.
        const QMap<QString, QByteArray> files { { "installer-config/config.xml", configuration },
            { "installer-config/.hidden-logo.png", QByteArray(5000, '\x7f') },
            { "config/config-internal.ini", "[General]\nOfflineOnly=false\n" } };
        NuvexTools::ResourceCollectionWriter writer;
        QString error;
        int count = 0;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            // The sources get numbers as names because the keys hold folders that do not exist
            // here; the writer is given the key separately.
            const QString source = dir.filePath(QString::number(++count));
            QVERIFY(writeFile(source, it.value()));
            QVERIFY2(writer.addFile(it.key(), source, &error), qPrintable(error));
        }
        QFile compiled(dir.filePath(QStringLiteral("meta.rcc")));
        // Opened for both ways, since the collection is written and then read back through the
        // same file after the seek.
        QVERIFY(compiled.open(QIODevice::ReadWrite));
        QVERIFY2(writer.write(&compiled, &error), qPrintable(error));
        QVERIFY(compiled.seek(0));
        const QByteArray data = compiled.readAll();

        QByteArray result;
        QVERIFY2(
            MaintenanceSecrets::resourceWithoutPasswords(data, &result, &error), qPrintable(error));
        if (expected.isEmpty()) {
            QCOMPARE(result, data);
            return;
        }
        QVERIFY(!result.contains(scSecret.toUtf8()));
        // A root of its own, so these files do not mix with the configuration already registered
        // for the test run.
        const QString root = QStringLiteral("/blanked-test");
        QVERIFY(
            QResource::registerResource(reinterpret_cast<const uchar *>(result.constData()), root));
        // The registration refers to the bytes of result without copying them, so it has to end
        // while they exist. The guard is declared later and therefore runs first, also when a
        // check returns early.
        const auto unregister = qScopeGuard([&] {
            QResource::unregisterResource(
                reinterpret_cast<const uchar *>(result.constData()), root);
        });
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QFile file(QLatin1Char(':') + root + QLatin1Char('/') + it.key());
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(it.key()));
            const QByteArray bytes = file.readAll();
            if (it.key() == QLatin1String("installer-config/config.xml"))
                QCOMPARE(bytes, expected);
            else
                QCOMPARE(bytes, it.value());
        }
    }

    void secrets_mergedPrefersThePasswordsOfTheConfiguration_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("passwords"); // of the merge, in its order
        const int repository = int(MaintenanceSecrets::Entry::Kind::Repository);
        const int http = int(MaintenanceSecrets::Entry::Kind::HttpProxy);
        // The configuration's password comes first in the merge and displaces at most its
        // counterpart. Repositories match by address and user together, so another user leaves the
        // old entry in place; a proxy matches by its kind alone, so the last row drops it although
        // the users differ.
        QTest::newRow("same repository and user")
            << "https://example.com/r"
            << "u" << repository << QStringList { "new", "proxy" };
        QTest::newRow("same repository, another user")
            << "https://example.com/r"
            << "v" << repository << QStringList { "new", "old", "proxy" };
        QTest::newRow("another repository")
            << "https://example.com/s"
            << "u" << repository << QStringList { "new", "old", "proxy" };
        QTest::newRow("same proxy, another user")
            << QString() << "w" << http << QStringList { "new", "old" };
    }

    // A password of the configuration the data file now carries takes the place of the one kept
    // so far for the same repository or proxy; every other stays.
    void secrets_mergedPrefersThePasswordsOfTheConfiguration()
    {
        QFETCH(QString, url);
        QFETCH(QString, user);
        QFETCH(int, kind);
        QFETCH(QStringList, passwords);
        // The kind is not set, so this entry relies on Repository being its default, which the
        // first row needs for the two to match.
        MaintenanceSecrets::Entry old;
        old.url = QUrl(QStringLiteral("https://example.com/r"));
        old.username = QStringLiteral("u");
        old.password = QStringLiteral("old");
        MaintenanceSecrets::Entry proxy;
        proxy.kind = MaintenanceSecrets::Entry::Kind::HttpProxy;
        proxy.username = QStringLiteral("u");
        proxy.password = QStringLiteral("proxy");
        MaintenanceSecrets::Entry preferred;
        preferred.kind = MaintenanceSecrets::Entry::Kind(kind);
        preferred.url = QUrl(url);
        preferred.username = user;
        preferred.password = QStringLiteral("new");
        QStringList merged;
        for (const auto &entry : MaintenanceSecrets::merged({ old, proxy }, { preferred }))
            merged.append(entry.password);
        QCOMPARE(merged, passwords);
    }

    // The passwords a configuration's resource held come out of it for its user, each with the
    // repository it belongs to.
    void secrets_resourceWithoutPasswords_givesThePasswordsTakenOut()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString source = dir.filePath(QStringLiteral("config.xml"));
        QVERIFY(writeFile(source,
            "<Installer><Name>n</Name><Version>1</Version><RemoteRepositories><Repository>"
            "<Url>https://example.com/r</Url><Username>u</Username><Password>"
                + scSecret.toUtf8()
                + "</Password></Repository></RemoteRepositories></Installer>\n"));
        NuvexTools::ResourceCollectionWriter writer;
        QString error;
        QVERIFY2(writer.addFile(QStringLiteral("installer-config/config.xml"), source, &error),
            qPrintable(error));
        QFile compiled(dir.filePath(QStringLiteral("meta.rcc")));
        QVERIFY(compiled.open(QIODevice::ReadWrite));
        QVERIFY2(writer.write(&compiled, &error), qPrintable(error));
        QVERIFY(compiled.seek(0));
        QByteArray result;
        // Optional result: the test above leaves it out and only gets the cleaned resource. Here
        // the passwords are wanted too, so that they can be kept for the user when the data file
        // loses them.
        QList<MaintenanceSecrets::Entry> taken;
        QVERIFY2(MaintenanceSecrets::resourceWithoutPasswords(
                     compiled.readAll(), &result, &error, &taken),
            qPrintable(error));
        QVERIFY(!result.contains(scSecret.toUtf8()));
        QCOMPARE(taken.size(), 1);
        QCOMPARE(taken.first().url, QUrl(QStringLiteral("https://example.com/r")));
        QCOMPARE(taken.first().username, QStringLiteral("u"));
        QCOMPARE(taken.first().password, scSecret);
    }

    void write_keepsADamagedSecretsFileWithNothingToSaveInItsPlace_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("passwords");
        QTest::addColumn<bool>("configured"); // a password of a replacement configuration
        QTest::addColumn<QString>("after"); // "kept", "removed" or "replaced"
        // A proxy entry needs a user and a password, and the last field is missing here. The
        // intact one differs only by that field, so the outcome depends on the damage alone.
        const QByteArray damaged = "sandrel-secrets 1\nproxy http u\n";
        const QByteArray intact = "sandrel-secrets 1\nproxy http u p\n";
        // Damage alone decides when there is nothing to save: the damaged file is kept and an
        // intact one removed. As soon as there is a password, from the settings or the
        // configuration, the damaged file is replaced.
        QTest::newRow("damaged, no password") << damaged << "" << false << "kept";
        QTest::newRow("too large, no password")
            << QByteArray("sandrel-secrets 1\n" + QByteArray(2 * 1024 * 1024, 'x') + "\n") << ""
            << false << "kept";
        QTest::newRow("damaged, passwords of the settings")
            << damaged << "http" << false << "replaced";
        QTest::newRow("damaged, a password of the configuration")
            << damaged << "" << true << "replaced";
        QTest::newRow("intact, no password") << intact << "" << false << "removed";
    }

    // A damaged secrets file holds lines its user may repair: a write with no password of its
    // own to save leaves it as it is, and says so.
    void write_keepsADamagedSecretsFileWithNothingToSaveInItsPlace()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, passwords);
        QFETCH(bool, configured);
        QFETCH(QString, after);
        if (::geteuid() != 0)
            QSKIP("Needs root to keep the passwords of another user's installation apart");
        const QString target = newTarget();
        const QString secrets = target + QLatin1String("/demotool.secrets");
        QVERIFY(writeFile(secrets, before));
        // Gives the file to another user than the one who writes, which needs root. It is also the
        // owner that the file has to keep, even when its content is replaced.
        QCOMPARE(::chown(QFile::encodeName(secrets).constData(), 65534, gid_t(-1)), 0);
        QVERIFY(QFile::setPermissions(secrets, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        PackageManagerCoreData data = installerData(target);
        setPasswords(data.settings(), passwords, scSecret);
        QList<MaintenanceSecrets::Entry> configuration;
        // A password that comes from the configuration and not from the settings. It goes to
        // write() as a separate list and has to count as something to save just the same.
        if (configured) {
            MaintenanceSecrets::Entry entry;
            entry.url = QUrl(QStringLiteral("https://example.com/new"));
            entry.password = scSecret;
            configuration.append(entry);
        }

        LogCapture log;
        MaintenanceConfigFiles::write(target, data, {}, configuration);
        const QString warnings = log.warnings().join('\n');
        const bool warned
            = warnings.contains(QStringLiteral("Keeping %1 as it is: it ").arg(secrets));
        // The warning and the outcome go together both ways: it has to be there when the file is
        // kept and absent when the file is replaced or removed.
        QCOMPARE(warned, after == QLatin1String("kept"));
        if (after == QLatin1String("kept")) {
            QCOMPARE(readFile(secrets), before);
            QCOMPARE(QFileInfo(secrets).ownerId(), 65534u);
            QCOMPARE(mode(secrets), 0600);
        } else if (after == QLatin1String("removed")) {
            QVERIFY(!QFileInfo::exists(secrets));
        } else {
            QList<MaintenanceSecrets::Entry> entries;
            QString error;
            QVERIFY2(
                MaintenanceSecrets::parse(readFile(secrets), &entries, &error), qPrintable(error));
            // One entry only: nothing of the damaged content is carried over into the file that
            // takes its place.
            QCOMPARE(entries.size(), 1);
            QCOMPARE(entries.first().password, scSecret);
            QCOMPARE(QFileInfo(secrets).ownerId(), 65534u);
        }
        QVERIFY(!readFile(target + "/" + scNetwork).contains(scSecret.toUtf8()));
    }

    // A resource that cannot be read is refused with a reason. Passing it on unchanged, as is done
    // with one that holds no password, would claim that it had been searched.
    void secrets_damagedResourceRefused()
    {
        QByteArray result;
        QString error;
        QVERIFY(
            !MaintenanceSecrets::resourceWithoutPasswords("qres\0\0\0\3garbage", &result, &error));
        QCOMPARE(error, QStringLiteral("the configuration's resource is damaged"));
    }
};

// Child mode (run as "nobody"): writing into a folder the user cannot write in fails with the
// access error and leaves network.xml alone.
static int writeAsNobody()
{
    const QString target = qEnvironmentVariable("SANDREL_TARGET");
    // The child is a process of its own in which no test object exists, so init() does not run and
    // the configuration has to be installed here.
    InstallerConfigResource resource;
    if (!resource.install(config())) {
        fprintf(stderr, "%s\n", qPrintable(resource.error()));
        return 1;
    }
    PackageManagerCoreData data({}, true);
    data.setValue(QStringLiteral("TargetDir"), target);
    // Gives network.xml a password to write, which a run that fails at the settings must not get
    // as far as saving.
    data.settings().setUserRepositories({ repository("https://example.com/u", false, scSecret) });
    try {
        MaintenanceConfigFiles::write(target, data, {});
    } catch (const Error &error) {
        // Compared as a whole, so a write that fails for another reason, or at another file, does
        // not pass as the expected refusal.
        const QString expected = QStringLiteral(
            "Cannot write installer configuration to %1/demotool.ini: Access error")
                                     .arg(target);
        if (error.message() == expected)
            return 0;
        fprintf(stderr, "unexpected error: %s\n", qPrintable(error.message()));
        return 1;
    }
    // Reached only if write() returned normally, which means that files were written where the
    // user has no right to.
    fprintf(stderr, "no error\n");
    return 1;
}

// Child mode (run as "nobody"): writes the settings through the server whose socket the
// environment names; whatever is left to do with them is the server's, and nothing of it fails
// on this side.
static int writeThroughServer()
{
    InstallerConfigResource resource;
    if (!resource.install(config())) {
        fprintf(stderr, "%s\n", qPrintable(resource.error()));
        return 1;
    }
    // A run serves its file names through the server while it holds rights (its core installs
    // the handler); the file published there is written through such a name.
    const Nuvex::RemoteFileEngineHandler handler;
    // Has to come before the write, as from here on file access that needs rights goes through the
    // server. Socket and key are those the parent started its server with.
    PrivilegedServer::useClient(qEnvironmentVariable("SANDREL_TEST_SOCKET"), scServerKey, true);
    const QString target = qEnvironmentVariable("SANDREL_TARGET");
    PackageManagerCoreData data({}, true);
    data.setValue(QStringLiteral("TargetDir"), target);
    tst_MaintenanceConfigFiles::setPasswords(
        data.settings(), qEnvironmentVariable("SANDREL_PASSWORDS"), scSecret);
    // A failure to write network.xml shows only as a warning and not as an error, so the log has
    // to be kept to notice it.
    LogCapture log;
    try {
        MaintenanceConfigFiles::write(target, data, {});
    } catch (const Error &error) {
        fprintf(stderr, "unexpected error: %s\n", qPrintable(error.message()));
        return 1;
    }
    for (const QString &warning : log.warnings()) {
        // Only warnings about the two shared files count as failure. A secrets file of another
        // user may be left as it is, and a message about that names neither of them.
        if (warning.contains(scIni) || warning.contains(scNetwork)) {
            fprintf(stderr, "%s\n", qPrintable(warning));
            return 1;
        }
    }
    // Called while the file handler above still exists, since that is destroyed only when the
    // function returns.
    Nuvex::RemoteClient::destroy();
    return 0;
}

// Written out in place of the usual QTest macro, because the program also serves as its own child.
// The modes are looked for before QTest sees the arguments, as it would reject them as unknown
// options.
int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--write-through-server") == 0) {
        QCoreApplication app(argc, argv);
        return writeThroughServer();
    }
    if (argc > 1 && qstrcmp(argv[1], "--write-as-nobody") == 0) {
        QCoreApplication app(argc, argv);
        return writeAsNobody();
    }
    QCoreApplication app(argc, argv);
    tst_MaintenanceConfigFiles test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_maintenanceconfigfiles.moc"
