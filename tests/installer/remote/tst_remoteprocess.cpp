/*
 * Tests a process wrapper that runs programs either locally or in a separate server reached
 * through a socket, by using the wrapper itself and by sending hand-built request packets. One
 * server is started before the tests and shared by most of them; tests that kill a server or serve
 * another user start their own. A wrapper test first points the process-wide client at a socket
 * and sets it active or inactive, then starts a program and compares output, signals and exit
 * state. Raw tests authorize a connection first, since the packets that follow depend on it. A run
 * as nobody, marked by an environment variable, uses the server it is given.
 */
#include "../../helpers/asnobody.h"
#include "../../helpers/privilegedserver.h"

#include "installer/remote/protocol.h"
#include "installer/remote/qprocesswrapper.h"
#include "installer/remote/remoteclient.h"
#include "installer/system/errors.h"
#include "lumotools/system/environment.h"

#include <QLocalServer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <stdexcept>
#include <thread>

#include <signal.h>
#include <unistd.h>

using namespace PrivilegedServer;
using Nuvex::QProcessWrapper;
using Nuvex::RemoteClient;

namespace {

// Servers, clients and raw connections in these tests all use this one key, so a change here
// reaches both ends at once.
const QByteArray Key("process-test-key-0123");

// An absolute path, so finding the shell does not depend on a search path, which differs between
// this process and the programs of the server.
const QString Shell = QStringLiteral("/bin/sh");

// Fills in the shared key. The qualified name in the body is needed: an unqualified call would
// find only this two-argument function, which hides the one from the other namespace, and would
// not compile.
void useClient(const QString &socketPath, bool active)
{
    PrivilegedServer::useClient(socketPath, Key, active);
}

// What the program wrote to standard output up to its end; the wrapper's own signals run.
QByteArray outputUntilFinished(QProcessWrapper &process)
{
    QSignalSpy finished(&process, &QProcessWrapper::finished);
    if (!finished.wait(Deadline::Program) && finished.isEmpty())
        return QByteArray("<not finished>");
    return process.readAllStandardOutput();
}

// One request on a raw connection, and its reply: the server may first have to run a program to
// its end, so only a hang ends the wait.
QByteArray exchange(Connection &connection, const QByteArray &packet, int expected = 1)
{
    connection.send(packet);
    // Callers pass the size of the frame they expect, so that their comparison sees a whole reply
    // and not just its first bytes.
    return connection.read(expected, Deadline::Program);
}

} // namespace

// Qt Test calls the private slots in the order of their declaration, with initTestCase first and
// cleanupTestCase last. A slot whose name ends in _data is no test: it fills the rows for the slot
// of the same name, which then runs once for each row.
class tst_RemoteProcess : public QObject
{
    Q_OBJECT

private:
    // Only the presence of the variable counts here; its value, the socket path, is read by
    // nobody_runsProgramAsRoot. nobodyClient_rootServer sets it for the run it starts.
    static bool runsAsNobodyChild() { return qEnvironmentVariableIsSet("SANDREL_TEST_SOCKET"); }

    // Holds the socket of the shared server. It is declared before the server because members are
    // destroyed in reverse order, so the folder is still there while the server object goes.
    QTemporaryDir m_dir;
    Server m_server;

private slots:
    void initTestCase()
    {
        // The run as nobody talks to the server whose socket it was given and so starts none of
        // its own.
        if (runsAsNobodyChild())
            return;
        QVERIFY(m_dir.isValid());
        // If this fails, Qt Test skips the test functions, which would have no server to talk to.
        QVERIFY2(m_server.start(false, m_dir.filePath(QStringLiteral("s")), Key),
            qPrintable(m_server.errorOutput()));
    }

    void cleanupTestCase()
    {
        RemoteClient::destroy();
        // Mirrors initTestCase: only the run that started the shared server may shut it down.
        if (!runsAsNobodyChild())
            QVERIFY(m_server.shutdown(Key));
    }

    // Runs after each test function and each data row, also after a failed one. The client is
    // shared by the whole process, so without this an inactive client, or one pointing into a
    // deleted folder, would carry over into the next test. The wrappers are locals of the tests
    // and are gone by now.
    void cleanup() { RemoteClient::destroy(); }

    void inactiveClient_runsLocallyAndSendsNothing()
    {
        // Something listens where the client points; an inactive client never goes there.
        QLocalServer listener;
        QVERIFY(listener.listen(m_dir.filePath(QStringLiteral("listener"))));
        useClient(listener.fullServerName(), false);

        QProcessWrapper process;
        // The spy is connected before the start, so that even a program that ends at once cannot
        // finish unseen.
        QSignalSpy finished(&process, &QProcessWrapper::finished);
        // The exit code 3 differs from the default 0, so the check below cannot pass on a value
        // that was never set.
        process.start(Shell, { QStringLiteral("-c"), QStringLiteral("echo hi; exit 3") });
        QVERIFY(finished.wait(Deadline::Program));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toInt(), 3);
        QCOMPARE(finished.first().at(1).value<QProcess::ExitStatus>(), QProcess::NormalExit);
        QCOMPARE(process.readAllStandardOutput(), QByteArray("hi\n"));
        // This also reports a connection that was accepted earlier, while the wait for the program
        // ran the event loop. The check therefore covers the whole run and another 100 ms.
        QVERIFY(!listener.waitForNewConnection(100));
    }

    void activeClient_runsInServerWithSignalsInOrder()
    {
        useClient(m_server.path, true);
        QProcessWrapper process;
        // The three lambdas append to one list, which records the order across different signals;
        // separate spies would give only the count of each.
        QStringList order;
        connect(&process, &QProcessWrapper::started, this,
            [&order]() { order << QStringLiteral("started"); });
        connect(&process, &QProcessWrapper::readyRead, this,
            [&order]() { order << QStringLiteral("readyRead"); });
        QSignalSpy finished(&process, &QProcessWrapper::finished);
        connect(&process, &QProcessWrapper::finished, this,
            [&order]() { order << QStringLiteral("finished"); });

        process.start(Shell, { QStringLiteral("-c"), QStringLiteral("echo hi; exit 3") });
        QVERIFY(finished.wait(Deadline::Program));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toInt(), 3);
        QCOMPARE(finished.first().at(1).value<QProcess::ExitStatus>(), QProcess::NormalExit);
        // The toolkit reports the start and the first output in either order.
        QVERIFY(order.contains(QStringLiteral("started")));
        // Both allowed orders reduce to the same list: started, readyRead, finished and readyRead,
        // started, finished each leave readyRead, finished. A second readyRead, or one that comes
        // after the end, still fails the comparison.
        order.removeAll(QStringLiteral("started"));
        QCOMPARE(order, QStringList({ QStringLiteral("readyRead"), QStringLiteral("finished") }));
        QCOMPARE(process.readAllStandardOutput(), QByteArray("hi\n"));
        QCOMPARE(process.exitCode(), 3);
        QCOMPARE(process.state(), QProcessWrapper::NotRunning);
    }

    void activeClient_programIsTheServersChild()
    {
        useClient(m_server.path, true);
        QProcessWrapper process;
        // The shell prints the id of the process that started it. Equality with the server's id
        // shows that the server itself is the parent, not this test. Output that is no number
        // converts to 0, which matches no server.
        process.start(Shell, { QStringLiteral("-c"), QStringLiteral("echo $PPID") });
        QVERIFY(process.waitForFinished(Deadline::Program));
        QCOMPARE(
            process.readAllStandardOutput().trimmed().toLongLong(), m_server.process.processId());
    }

    void activeClient_readAllInReadyReadSlotDoesNotDeadlock()
    {
        // A receiver connected directly calls back into the wrapper while the poll emits.
        useClient(m_server.path, true);
        QProcessWrapper process;
        QByteArray collected;
        // The slot takes the output as it is announced and appends it, because it may come in more
        // than one piece. The text is therefore checked in the collected bytes; nothing is left to
        // read from the wrapper afterwards.
        connect(
            &process, &QProcessWrapper::readyRead, this,
            [&process, &collected]() { collected += process.readAll(); }, Qt::DirectConnection);
        QSignalSpy finished(&process, &QProcessWrapper::finished);
        process.start(Shell, { QStringLiteral("-c"), QStringLiteral("echo hi; exit 3") });
        QVERIFY(finished.wait(Deadline::Program));
        QCOMPARE(collected, QByteArray("hi\n"));
    }

    void activeClient_throwingSlotLeavesLaterSignalsFlowing()
    {
        useClient(m_server.path, true);
        QProcessWrapper process;
        bool thrown = false;
        connect(
            &process, &QProcessWrapper::started, this,
            [&thrown]() {
                // The slot fails once only. Should the signal be emitted again, a second exception
                // could hide whether later signals still get through.
                if (thrown)
                    return;
                thrown = true;
                throw std::runtime_error("receiver failed");
            },
            Qt::DirectConnection);
        QSignalSpy finished(&process, &QProcessWrapper::finished);
        // The shell blocks in read until a line arrives, so it is still running when the slot
        // throws, and its finished signal is bound to be a later one.
        process.start(Shell, { QStringLiteral("-c"), QStringLiteral("read line; exit 4") });
        // The caller of the wait sees the receiver's error, as it would with a local process.
        try {
            process.waitForStarted(Deadline::Program);
        } catch (const std::runtime_error &) {
        }
        // The catch above accepts a wait that throws as well as one that returns; this flag is
        // what proves that the slot ran and failed.
        QVERIFY(thrown);

        // The line break is needed, since the shell's read waits for the end of the line. With it
        // the text has 3 bytes, the count that write must report.
        QCOMPARE(process.write("go\n"), qint64(3));
        QVERIFY(process.waitForFinished(Deadline::Program));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toInt(), 4);
    }

    void activeClient_unfetchedOutputNoticesAreKeptOnce()
    {
        // The program writes in many pieces while nothing fetches the server's records.
        useClient(m_server.path, true);
        QProcessWrapper process;
        QSignalSpy readyRead(&process, &QProcessWrapper::readyRead);
        QSignalSpy standardOutput(&process, &QProcessWrapper::readyReadStandardOutput);
        QSignalSpy finished(&process, &QProcessWrapper::finished);
        // The pauses keep the eight writes apart, so that the server can see several separate
        // notices of new output instead of a single one. The loop takes at least 8 x 0.05 = 0.4
        // seconds, spent entirely inside the wait below.
        process.start(Shell,
            { QStringLiteral("-c"),
                QStringLiteral("for i in 1 2 3 4 5 6 7 8; do echo line; sleep 0.05; done") });
        QVERIFY(process.waitForFinished(Deadline::Program));
        QCOMPARE(finished.count(), 1);
        // However many notices came up during the wait, the caller gets one of each kind. Only the
        // notices are merged, not the data: all eight lines, 40 bytes, must still be there to
        // read.
        QCOMPARE(readyRead.count(), 1);
        QCOMPARE(standardOutput.count(), 1);
        QCOMPARE(process.readAllStandardOutput(), QByteArray("line\n").repeated(8));
    }

    void activeClient_waitDeliversSignalsWithoutEventLoop()
    {
        // A step on a worker thread runs no event loop; it waits, and the signals come then.
        useClient(m_server.path, true);
        QProcessWrapper process;
        QSignalSpy finished(&process, &QProcessWrapper::finished);
        process.start(Shell, { QStringLiteral("-c"), QStringLiteral("exit 5") });
        // The signal is counted after this wait rather than awaited through the spy, because the
        // spy's wait would run an event loop and hide whether the wrapper delivers on its own.
        QVERIFY(process.waitForFinished(Deadline::Program));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toInt(), 5);
    }

    void activeClient_waitsReportAProgramThatEndedBeforeThem_data()
    {
        // The second row leaves out the wait for the start, so the end must be reported whether or
        // not the start was asked for first.
        QTest::addColumn<bool>("waitForStartedFirst");
        QTest::newRow("started, then finished") << true;
        QTest::newRow("finished only") << false;
    }

    // The server runs its events between two requests; a program that ended meanwhile has still
    // started and finished for a caller that runs no event loop and waits only now (a step on a
    // worker thread, a busy one), as with a local process.
    void activeClient_waitsReportAProgramThatEndedBeforeThem()
    {
        QFETCH(bool, waitForStartedFirst);
        useClient(m_server.path, true);
        QProcessWrapper process;
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString pidFile = work.filePath(QStringLiteral("pid"));
        // The argument after the script becomes $0, here the path of the pid file. The shell
        // writes its id to a temporary name and then renames it, so once the file exists its
        // content is complete. The exit code 4 is checked at the end.
        process.start(Shell,
            { QStringLiteral("-c"), QStringLiteral("echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exit 4"),
                pidFile });
        // The program has ended and the server has collected it...
        QTRY_VERIFY(QFileInfo::exists(pidFile));
        QFile pid(pidFile);
        QVERIFY(pid.open(QIODevice::ReadOnly));
        const QByteArray programId = pid.readAll().trimmed();
        // With an empty id the path below would be /proc/ itself, which never goes away, and the
        // test would fail there with a misleading message.
        QVERIFY(!programId.isEmpty());
        // A program that has ended keeps its entry in /proc until its parent collects it. The
        // entry's absence therefore shows not only that the program ended but also that the server
        // has already collected it.
        QTRY_VERIFY(!QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(programId)));
        // ... and a pass or two of the server's loop lets it see the end before the waits come.
        // The outcome does not hang on it: a wait that comes first sees the end itself.
        QThread::msleep(2 * Nuvex::Protocol::RequestPollInterval);
        if (waitForStartedFirst)
            QVERIFY(process.waitForStarted(Deadline::Program));
        QVERIFY(process.waitForFinished(Deadline::Program));
        QCOMPARE(process.exitCode(), 4);
        // Each end is reported once, as the toolkit's own process does.
        QVERIFY(!process.waitForFinished(100));
        QVERIFY(!process.waitForStarted(100));
    }

    void activeClient_inputOutputAndEnvironment()
    {
        useClient(m_server.path, true);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        // A variable of the run's own reaches the server's program.
        LumoUpdater::Environment::instance().setTemporaryValue(
            QStringLiteral("GREETING"), QStringLiteral("hello there"));
        // The value lives in a process-wide object, so it would reach later tests. The guard
        // removes it even when a failed check returns early from the function.
        const auto forget = qScopeGuard([]() {
            LumoUpdater::Environment::instance().removeTemporaryValue(QStringLiteral("GREETING"));
        });
        QProcessWrapper process;
        process.setWorkingDirectory(work.path());
        // Sending the variable and registering it above are both needed. The expectations of
        // activeClient_programEnvironmentIsClean show this: USER_ONLY is sent but not registered,
        // APP_OWN without a set environment is registered but not sent, and neither reaches the
        // program.
        process.setEnvironment({ QStringLiteral("GREETING=hello there") });
        // Merged channels put what the script writes to standard error into standard output, which
        // is why the err line appears in the single read at the end.
        process.setProcessChannelMode(QProcessWrapper::MergedChannels);
        process.start(Shell,
            { QStringLiteral("-c"),
                QStringLiteral("read line; echo \"$line $GREETING $(pwd)\"; echo err >&2") });
        QVERIFY(process.waitForStarted(Deadline::Program));
        // The six bytes are the five letters and the line break that lets the shell's read return.
        QCOMPARE(process.write("typed\n"), qint64(6));
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(Deadline::Program));
        // The first line is put together from the typed word, the variable and the folder printed
        // by pwd. So one comparison covers the input, the environment and the working directory,
        // and its last line covers the merged channels.
        QCOMPARE(process.readAllStandardOutput(),
            QByteArray("typed hello there ") + QFile::encodeName(work.path()) + "\nerr\n");
    }

    // A program of the server's gets a clean environment: the fixed search path, the server's
    // own user, the locale and the run's own variables, never what loads code or names the
    // client's files, whether the client sends it, leaves it out or sets no environment at all.
    void activeClient_programEnvironmentIsClean_data()
    {
        // The two flags give three rows, not four: startDetached is called without an environment,
        // so the combination of both has nothing to test.
        QTest::addColumn<bool>("setEnvironment");
        QTest::addColumn<bool>("detached");
        QTest::newRow("environment set") << true << false;
        QTest::newRow("no environment set") << false << false;
        QTest::newRow("started detached") << false << true;
    }

    void activeClient_programEnvironmentIsClean()
    {
        QFETCH(bool, setEnvironment);
        QFETCH(bool, detached);
        useClient(m_server.path, true);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString output = work.filePath(QStringLiteral("env"));
        // The run's own variables, one of which no run may hand to root.
        LumoUpdater::Environment &own = LumoUpdater::Environment::instance();
        // The second name is registered as the run's own and is also sent by the client, yet it is
        // missing from the expected names. Being registered is thus not enough for a variable that
        // loads code.
        const QStringList ownNames { QStringLiteral("APP_OWN"), QStringLiteral("LD_PRELOAD") };
        own.setTemporaryValue(ownNames.at(0), QStringLiteral("own value"));
        own.setTemporaryValue(ownNames.at(1), QStringLiteral("/nonexistent/own.so"));
        // The guard refers to the two locals above, so it must be declared after them: it then
        // runs before they are destroyed.
        const auto forget = qScopeGuard([&own, &ownNames]() {
            for (const QString &name : ownNames)
                own.removeTemporaryValue(name);
        });
        // Each entry tries a different way in: libraries to load, the user's own folders and
        // search path, start files and module paths of interpreters, the shell's field separator,
        // and a harmless name that is not registered. The last two are both locale settings, but
        // only LANG with its plain value is expected to pass; LC_MESSAGES holding a path is not.
        const QStringList client { QStringLiteral("APP_OWN=own value"),
            QStringLiteral("LD_PRELOAD=/nonexistent/own.so"),
            QStringLiteral("LD_LIBRARY_PATH=/nonexistent/lib"), QStringLiteral("HOME=/home/user"),
            QStringLiteral("USER=user"), QStringLiteral("PATH=/home/user/bin:/usr/bin"),
            QStringLiteral("PYTHONPATH=/home/user/py"), QStringLiteral("BASH_ENV=/home/user/rc"),
            QStringLiteral("IFS=x"), QStringLiteral("USER_ONLY=mine"),
            QStringLiteral("LANG=C.UTF-8"), QStringLiteral("LC_MESSAGES=/home/user/locale") };

        // The environment goes to a file named by $0 rather than to standard output, because a
        // detached program has no wrapper to read from. That way the three rows share the checks
        // below.
        const QString script = QStringLiteral("env > \"$0\"");
        if (detached) {
            qint64 pid = -1;
            QVERIFY(QProcessWrapper::startDetached(
                Shell, { QStringLiteral("-c"), script, output }, work.path(), &pid));
            // Both conditions are needed. The shell creates the file before env writes to it, so
            // an existing file may still be empty or half written, and only the end of the program
            // makes it complete.
            QTRY_VERIFY_WITH_TIMEOUT(
                !processRuns(pid) && QFileInfo(output).size() > 0, Deadline::Program);
        } else {
            QProcessWrapper process;
            if (setEnvironment)
                process.setEnvironment(client);
            process.start(Shell, { QStringLiteral("-c"), script, output });
            QVERIFY(process.waitForFinished(Deadline::Program));
            QCOMPARE(process.exitCode(), 0);
        }
        QFile file(output);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList names;
        QMap<QString, QString> values;
        // The text ends with a line break, so the split yields an empty last entry, which the
        // check for an empty name drops.
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QString entry = QString::fromLocal8Bit(line);
            const QString name = entry.section(QLatin1Char('='), 0, 0);
            // The shell that runs the script may set these three itself, so they say nothing about
            // what the server passed on.
            if (!name.isEmpty() && name != QLatin1String("PWD") && name != QLatin1String("SHLVL")
                && name != QLatin1String("_")) {
                names.append(name);
                // Takes everything after the first equals sign, so a value that contains one stays
                // whole: A=b=c gives b=c.
                values.insert(name, entry.section(QLatin1Char('='), 1));
            }
        }
        names.sort();
        QStringList expected { QStringLiteral("HOME"), QStringLiteral("LOGNAME"),
            QStringLiteral("PATH"), QStringLiteral("USER") };
        if (setEnvironment)
            expected << QStringLiteral("APP_OWN") << QStringLiteral("LANG");
        expected.sort();
        // The sorted lists must match exactly, so one variable too many fails just like a missing
        // one. The names are kept in a list beside the map because a name that occurs twice would
        // vanish in the map.
        QCOMPARE(names, expected);
        QCOMPARE(values.value(QStringLiteral("PATH")),
            QStringLiteral("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"));
        // The client sent /home/user and user, so these values can only be the server's own. They
        // also mean that this test expects a server that runs as root.
        QCOMPARE(values.value(QStringLiteral("HOME")), QStringLiteral("/root"));
        QCOMPARE(values.value(QStringLiteral("USER")), QStringLiteral("root"));
        if (setEnvironment) {
            QCOMPARE(values.value(QStringLiteral("APP_OWN")), QStringLiteral("own value"));
            QCOMPARE(values.value(QStringLiteral("LANG")), QStringLiteral("C.UTF-8"));
        }
    }

    void activeClient_childInputIsItsOwn_data()
    {
        QTest::addColumn<int>("openMode");
        QTest::newRow("read-write") << int(QIODevice::ReadWrite);
        QTest::newRow("read-only") << int(QIODevice::ReadOnly);
    }

    void activeClient_childInputIsItsOwn()
    {
        // The server's standard input (in same-user mode the file its key came from) is never
        // a program's.
        QFETCH(int, openMode);
        useClient(m_server.path, true);
        // The link in /proc names the file behind the server's descriptor 0, and the program
        // reports its own in the same way, so the two can be compared as text.
        const QString serverInput = QFile::symLinkTarget(
            QStringLiteral("/proc/%1/fd/0").arg(m_server.process.processId()));
        QProcessWrapper process;
        process.start(Shell, { QStringLiteral("-c"), QStringLiteral("readlink /proc/self/fd/0") },
            QIODevice::OpenMode(openMode));
        QVERIFY(process.waitForFinished(Deadline::Program));
        const QString childInput
            = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
        // Without this check an empty output would pass the inequality below and prove nothing.
        QVERIFY(!childInput.isEmpty());
        QVERIFY2(childInput != serverInput, qPrintable(childInput));
        // Opened for reading only, the program has no input that could be written to it, so it
        // must get exactly the null device. In the other mode the name of its input is not fixed,
        // and being different from the server's is all that can be asked.
        if (openMode == int(QIODevice::ReadOnly))
            QCOMPARE(childInput, QStringLiteral("/dev/null"));
    }

    void cancel_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("killed");
        // An ignored signal stays ignored in the programs that the shell starts, so the sleep does
        // not end on terminate either. Its 60 seconds are far more than the time that cancel
        // allows.
        QTest::newRow("ignores terminate")
            << QStringLiteral("trap \"\" TERM; echo ready; sleep 60") << true;
        // A shell runs a trap only after its current command has ended. The short sleeps in a loop
        // let it react within about a tenth of a second, whereas one long sleep would hold the
        // trap back until its end.
        QTest::newRow("obeys terminate")
            << QStringLiteral("trap \"exit 7\" TERM; echo ready; while :; do sleep 0.1; done")
            << false;
    }

    void cancel()
    {
        QFETCH(QString, script);
        QFETCH(bool, killed);
        useClient(m_server.path, true);
        QProcessWrapper process;
        process.start(Shell, { QStringLiteral("-c"), script });
        QVERIFY(process.waitForStarted(Deadline::Program));
        // The trap is set once the program says so.
        QByteArray output;
        // The expression is evaluated anew on each try, and each try appends what has arrived
        // since, so the word is found even when it comes in pieces. A terminate sent before the
        // trap is set would simply end the shell and prove nothing about either row.
        QTRY_VERIFY((output += process.readAllStandardOutput()).contains("ready"));

        QElapsedTimer timer;
        timer.start();
        process.cancel();
        // Taken right after the call, so that it measures cancel alone and not the wait for the
        // state below.
        const qint64 elapsed = timer.elapsed();
        // A kill is not waited for; the end follows at once.
        QTRY_COMPARE(process.state(), QProcessWrapper::NotRunning);
        if (killed) {
            // The program is given its time to end before the kill.
            QVERIFY2(elapsed >= 9500, qPrintable(QString::number(elapsed)));
            QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        } else {
            // Ended by its own trap, so not by the kill that would follow the time given: the
            // cancel returned with the end instead of waiting that time out.
            QCOMPARE(process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(process.exitCode(), 7);
        }
    }

    void startDetached_data()
    {
        // The rows cross both places of execution with both forms of the call, so the server is
        // held to the same rules as a local start.
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("withWorkingDirectory");
        QTest::newRow("local, given folder") << false << true;
        QTest::newRow("local, current folder") << false << false;
        QTest::newRow("server, given folder") << true << true;
        QTest::newRow("server, current folder") << true << false;
    }

    void startDetached()
    {
        QFETCH(bool, active);
        QFETCH(bool, withWorkingDirectory);
        useClient(m_server.path, active);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString out = work.filePath(QStringLiteral("out"));
        // As $0 is the output path, the script writes the folder and then the target of its
        // standard input to a temporary file and renames it last. The output file thus holds both
        // lines as soon as it exists.
        const QStringList arguments { QStringLiteral("-c"),
            QStringLiteral("pwd > \"$0.tmp\"; readlink /proc/self/fd/0 >> \"$0.tmp\"; "
                           "mv \"$0.tmp\" \"$0\""),
            out };
        qint64 pid = -1;
        const QString previous = QDir::currentPath();
        if (withWorkingDirectory) {
            QVERIFY(QProcessWrapper::startDetached(Shell, arguments, work.path(), &pid));
            QVERIFY(pid > 0);
        } else {
            // Without a folder given, the program must run in the caller's current one. For the
            // server rows that means the client's folder and not the one in which the server
            // happens to run.
            QVERIFY(QDir::setCurrent(work.path()));
            const bool started = QProcessWrapper::startDetached(Shell, arguments);
            // The folder is restored before the result is checked. A failed check returns at once
            // and would leave later tests in a folder that is deleted with the local object.
            QDir::setCurrent(previous);
            QVERIFY(started);
        }
        QTRY_VERIFY(QFileInfo::exists(out));
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // The shell may print the folder with symbolic links resolved, so it is compared with the
        // canonical path and not with the path as it was given.
        QCOMPARE(QFile::decodeName(lines.value(0)), QDir(work.path()).canonicalPath());
        // Only the server rows promise a null input; in a local start it depends on how the test
        // itself was run. A missing second line yields an empty value here and fails the
        // comparison instead of reading past the list.
        if (active)
            QCOMPARE(lines.value(1), QByteArray("/dev/null"));
    }

    void startDetached_missingProgramFails()
    {
        useClient(m_server.path, true);
        // Starts at a value that is neither valid here nor the expected one, so the -1 below must
        // have been written by the failed call. The folder passed exists, which leaves the missing
        // program as the reason for the failure.
        qint64 pid = 12345;
        QVERIFY(!QProcessWrapper::startDetached(
            QStringLiteral("/nonexistent/program"), {}, QDir::tempPath(), &pid));
        QCOMPARE(pid, qint64(-1));
    }

    void rawRequests_data()
    {
        QTest::addColumn<QByteArrayList>("packets");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QString>("logged");

        // The first packet of each row stands for the authorization. The test does that step
        // through the connection's own method and sends only the packets after it.
        const QByteArray authorize = authorizePacket(Key);
        const QByteArray create = frame("Create", payload(QStringLiteral("QProcess")));
        // The first three rows send known commands before any process exists. They must be passed
        // over in silence with the connection left open, so an empty reply here is the expected
        // result and not a missing one.
        QTest::newRow("state before Create: no reply")
            << QByteArrayList { authorize, frame("QProcess::state") } << QByteArray() << false
            << QString();
        QTest::newRow("write before Create: dropped with its value")
            << QByteArrayList { authorize, frame("QProcess::write", payload(QByteArray("x"))) }
            << QByteArray() << false << QString();
        QTest::newRow("signals without a process: no reply")
            << QByteArrayList { authorize, frame("GetQProcessSignals") } << QByteArray() << false
            << QString();
        // The 0 is QProcess::NotRunning, the state of a process that was created but not started.
        QTest::newRow("state after Create")
            << QByteArrayList { authorize, create, frame("QProcess::state") }
            << frame("Reply", payload(qint32(0))) << false << QString();
        // Differs from the row without a process: once one exists the request is answered, even
        // though there is nothing to report.
        QTest::newRow("signals of a fresh process: an empty list")
            << QByteArrayList { authorize, create, frame("GetQProcessSignals") }
            << frame("Reply", payload(QVariantList())) << false << QString();
        // A command that is not known at all ends the connection, unlike a known one that merely
        // comes too early.
        QTest::newRow("unknown command")
            << QByteArrayList { authorize, create, frame("QProcess::bogus") } << QByteArray()
            << true << QStringLiteral("Unknown QProcess command: QProcess::bogus");
        // 99 is no channel mode of QProcess. The mode read back is 0, separate channels, which is
        // the default of a new process, so the bad value changed nothing and the connection stays
        // open.
        QTest::newRow("unknown channel mode is ignored") << QByteArrayList { authorize, create,
            frame("QProcess::setProcessChannelMode", payload(qint32(99))),
            frame("QProcess::processChannelMode") } << frame("Reply", payload(qint32(0)))
                                                         << false << QString();
        // A command after Destroy closes the connection, although the same command before any
        // Create is passed over. The two cases must not be treated alike.
        QTest::newRow("command after Destroy") << QByteArrayList { authorize, create,
            frame("Destroy", payload(QStringLiteral("QProcess"))), frame("QProcess::state") }
                                               << QByteArray() << true << QString();
    }

    void rawRequests()
    {
        QFETCH(QByteArrayList, packets);
        QFETCH(QByteArray, reply);
        QFETCH(bool, closed);
        QFETCH(QString, logged);
        // The shared server's error output grows over all tests, so only the text added after this
        // point may count for the current row.
        const int logStart = m_server.errorOutput().size();
        Connection connection;
        QVERIFY(connection.connect(m_server.path));
        QVERIFY(connection.authorize(Key));
        // Leaves out the authorization, which was done just above.
        for (const QByteArray &packet : packets.mid(1))
            connection.send(packet);
        // For a closing connection the bytes are compared only after the close, when nothing more
        // can arrive.
        if (closed) {
            QVERIFY(connection.waitForClosed());
            QCOMPARE(connection.received, reply);
        } else {
            // A reply is waited for; where none is due, a short look that nothing comes.
            QCOMPARE(connection.read(qMax(1, reply.size()), reply.isEmpty() ? 1500 : Deadline::Hang),
                reply);
            QVERIFY(!connection.waitForClosed(600));
        }
        if (!logged.isEmpty())
            QTRY_VERIFY(m_server.errorOutput().mid(logStart).contains(logged));
        // Whatever the row sent, and even if it cost its own connection, the server must go on
        // serving others.
        QVERIFY(m_server.serves(Key));
    }

    void rawRequests_startDetachedWithoutProcess()
    {
        Connection connection;
        QVERIFY(connection.connect(m_server.path));
        QVERIFY(connection.authorize(Key));
        // The process id cannot be known in advance, but it has a fixed width on the wire, so a
        // frame built with the id 0 has exactly the length of the real reply.
        const QByteArray reply = exchange(connection,
            frame("QProcess::startDetached",
                payload(QStringLiteral("/bin/true"), QStringList(), QDir::tempPath())),
            int(frame("Reply", payload(true, qint64(0))).size()));
        QBuffer buffer;
        // Drops the first 4 + 6 = 10 bytes, which come before the payload. What remains is a bool
        // of 1 byte and an id of 8, the same layout as the pair read below. The data must be set
        // before the buffer is opened, since an open QBuffer refuses it.
        buffer.setData(reply.mid(4 + 6));
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QDataStream stream(&buffer);
        QPair<bool, qint64> result;
        stream >> result;
        // A payload that is too short shows up here as a read past the end, before the values are
        // looked at.
        QCOMPARE(stream.status(), QDataStream::Ok);
        QVERIFY(result.first);
        QVERIFY(result.second > 0);
    }

    void rawRequests_readChannelChoosesStandardError()
    {
        Connection connection;
        QVERIFY(connection.connect(m_server.path));
        QVERIFY(connection.authorize(Key));
        connection.send(frame("Create", payload(QStringLiteral("QProcess"))));
        connection.send(frame("QProcess::start3",
            payload(Shell,
                QStringList { QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2") },
                qint32(QIODevice::ReadWrite))));
        // Waiting for the end first makes sure that both outputs have been collected, so each read
        // below can be compared with the complete text.
        const QByteArray yes = frame("Reply", payload(true));
        QCOMPARE(exchange(connection, frame("QProcess::waitForFinished", payload(qint32(Deadline::Program))),
                     yes.size()),
            yes);
        // In QProcess channel 1 is standard error and 0 standard output. Error is read first
        // although it was written last, so the replies can only match if the two are kept apart.
        connection.send(frame("QProcess::setReadChannel", payload(qint32(1))));
        const QByteArray err = frame("Reply", payload(QByteArray("err\n")));
        QCOMPARE(exchange(connection, frame("QProcess::readAll"), err.size()), err);
        connection.send(frame("QProcess::setReadChannel", payload(qint32(0))));
        const QByteArray out = frame("Reply", payload(QByteArray("out\n")));
        QCOMPARE(exchange(connection, frame("QProcess::readAll"), out.size()), out);
    }

    // The server's connection thread runs an event loop between requests, which may see the
    // program end before the client asks to wait; a client that started a program and waits for
    // it must still learn that it finished, as a local process without an event loop does.
    void rawRequests_waitAfterTheProgramEnded()
    {
        Connection connection;
        QVERIFY(connection.connect(m_server.path));
        QVERIFY(connection.authorize(Key));
        connection.send(frame("Create", payload(QStringLiteral("QProcess"))));
        connection.send(frame("QProcess::start3",
            payload(Shell, QStringList { QStringLiteral("-c"), QStringLiteral("exit 0") },
                qint32(QIODevice::ReadWrite))));
        const QByteArray notRunning = frame("Reply", payload(qint32(QProcess::NotRunning)));
        QElapsedTimer timer;
        timer.start();
        QByteArray state;
        // The state starts empty, so at least one request is sent. The pauses between requests
        // give the server's event loop time to notice the end by itself, which is the situation
        // under test.
        while (state != notRunning && timer.elapsed() < Deadline::Program) {
            QThread::msleep(50);
            state = exchange(connection, frame("QProcess::state"), notRunning.size());
        }
        QCOMPARE(state, notRunning);
        const QByteArray yes = frame("Reply", payload(true));
        // The program is known to have ended by now, yet its start must still be confirmed, and
        // after it the end.
        QCOMPARE(exchange(connection, frame("QProcess::waitForStarted", payload(qint32(Deadline::Program))),
                     yes.size()),
            yes);
        QCOMPARE(exchange(connection, frame("QProcess::waitForFinished", payload(qint32(Deadline::Program))),
                     yes.size()),
            yes);
        // Once seen, the end is not reported again, as locally.
        const QByteArray no = frame("Reply", payload(false));
        QCOMPARE(exchange(connection, frame("QProcess::waitForFinished", payload(qint32(100))),
                     no.size()),
            no);
    }

    // More output than one packet may carry cannot be replied; a client waiting for the reply
    // must learn that rather than wait for ever.
    void rawRequests_outputTooLargeForOneReplyClosesTheConnection()
    {
        Connection connection;
        QVERIFY(connection.connect(m_server.path));
        QVERIFY(connection.authorize(Key));
        connection.send(frame("Create", payload(QStringLiteral("QProcess"))));
        // The output alone exceeds the limit by 1024 bytes, so it cannot fit whatever a frame adds
        // around it.
        const QString bytes = QString::number(Nuvex::Protocol::MaxPacketLength + 1024);
        connection.send(frame("QProcess::start3",
            payload(Shell,
                QStringList {
                    QStringLiteral("-c"), QStringLiteral("head -c %1 /dev/zero").arg(bytes) },
                qint32(QIODevice::ReadOnly))));
        const QByteArray yes = frame("Reply", payload(true));
        QCOMPARE(exchange(connection,
                     frame("QProcess::waitForFinished", payload(qint32(Deadline::Program))),
                     yes.size()),
            yes);
        // Taken after the program has ended, so that the message looked for below must come from
        // the read that follows and not from the run itself.
        const int logStart = m_server.errorOutput().size();
        QVERIFY(connection.send(frame("QProcess::readAllStandardOutput")));
        QVERIFY(connection.waitForClosed(Deadline::Program));
        // Not even a part of the reply may arrive, for a client would wait for the rest of a frame
        // that never comes.
        QCOMPARE(connection.received, QByteArray());
        QTRY_VERIFY(m_server.errorOutput().mid(logStart).contains(
            QLatin1String("reply that does not fit")));
        QVERIFY(m_server.serves(Key));
    }

    // A program that writes without end while its client fetches nothing: once more is waiting
    // than one reply can carry, the server stops the program instead of growing without end.
    void rawRequests_unfetchedOutputIsBounded_data()
    {
        QTest::addColumn<QString>("command");
        // With exec the shell is replaced by cat, so stopping the process stops the writer itself.
        // Otherwise cat would be a child that could live on and keep writing after the shell was
        // killed.
        QTest::newRow("standard output") << "exec cat /dev/zero";
        QTest::newRow("standard error") << "exec cat /dev/zero >&2";
    }

    void rawRequests_unfetchedOutputIsBounded()
    {
        QFETCH(QString, command);
        Connection connection;
        QVERIFY(connection.connect(m_server.path));
        QVERIFY(connection.authorize(Key));
        // Taken before the program is started, because it may be stopped, and the message written,
        // at any time after that.
        const int logStart = m_server.errorOutput().size();
        connection.send(frame("Create", payload(QStringLiteral("QProcess"))));
        connection.send(frame("QProcess::start3",
            payload(Shell, QStringList { QStringLiteral("-c"), command },
                qint32(QIODevice::ReadOnly))));
        const QByteArray yes = frame("Reply", payload(true));
        // The command never ends by itself, so a positive reply can only mean that the server
        // ended it.
        QCOMPARE(
            exchange(connection,
                frame("QProcess::waitForFinished", payload(qint32(Deadline::Program))), yes.size()),
            yes);
        QTRY_VERIFY2(m_server.errorOutput().mid(logStart).contains(
                         QLatin1String("with more output than its client can fetch")),
            qPrintable(m_server.errorOutput().mid(logStart)));
        // A crash exit is what QProcess reports for a program ended by a signal, so this tells the
        // server's stop apart from a regular end.
        const QByteArray crashed = frame("Reply", payload(qint32(QProcess::CrashExit)));
        QCOMPARE(exchange(connection, frame("QProcess::exitStatus"), crashed.size()), crashed);
        QVERIFY(m_server.serves(Key));
    }

    void rawRequests_secondCreateReplacesTheProcess()
    {
        Connection connection;
        QVERIFY(connection.connect(m_server.path));
        QVERIFY(connection.authorize(Key));
        const QByteArray create = frame("Create", payload(QStringLiteral("QProcess")));
        connection.send(create);
        // The exit code 4 and the signals of this run, which the client never fetches, are the
        // traces that the second Create must wipe out.
        connection.send(frame("QProcess::start3",
            payload(Shell, QStringList { QStringLiteral("-c"), QStringLiteral("exit 4") },
                qint32(QIODevice::ReadWrite))));
        const QByteArray yes = frame("Reply", payload(true));
        QCOMPARE(exchange(connection, frame("QProcess::waitForFinished", payload(qint32(Deadline::Program))),
                     yes.size()),
            yes);
        connection.send(create);
        // The first process has started and finished without its signals being fetched, so an
        // empty list shows that they were not handed on to its successor.
        const QByteArray empty = frame("Reply", payload(QVariantList()));
        QCOMPARE(exchange(connection, frame("GetQProcessSignals"), empty.size()), empty);
        // The 0 is here the exit code of the new process; the replaced one would have answered 4.
        const QByteArray notRunning = frame("Reply", payload(qint32(0)));
        QCOMPARE(exchange(connection, frame("QProcess::exitCode"), notRunning.size()), notRunning);
    }

    void serverGoneBetweenCalls_nextCallConnectsAnew()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("s"));
        auto first = std::make_unique<Server>();
        QVERIFY(first->start(false, path, Key));
        useClient(path, true);

        auto process = std::make_unique<QProcessWrapper>();
        process->start(Shell, { QStringLiteral("-c"), QStringLiteral("echo $PPID") });
        QVERIFY(process->waitForFinished(Deadline::Program));
        QCOMPARE(
            process->readAllStandardOutput().trimmed().toLongLong(), first->process.processId());

        // The server goes without a word; another takes its place.
        ::kill(pid_t(first->process.processId()), SIGKILL);
        QVERIFY(first->waitForExit(Deadline::Hang));
        // A killed server cannot remove its socket file. It has to go so that the second server
        // can listen on the same path, the one the client still points to.
        QVERIFY(QFile::remove(path));
        Server second;
        QVERIFY(second.start(false, path, Key));

        // The same wrapper object is used again without any new setup, so it has to notice the
        // lost connection itself. The parent id printed below proves that the second server ran
        // the program.
        process->start(Shell, { QStringLiteral("-c"), QStringLiteral("echo $PPID") });
        QVERIFY(process->waitForFinished(Deadline::Program));
        QCOMPARE(
            process->readAllStandardOutput().trimmed().toLongLong(), second.process.processId());
        // Ends the wrapper while its server still runs. It was declared before the second server
        // and would otherwise outlive it.
        process.reset();
        QVERIFY(second.shutdown(Key));
    }

    void serverGoneDuringCall_errorNotHang()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("s"));
        Server server;
        QVERIFY(server.start(false, path, Key));
        useClient(path, true);

        QProcessWrapper process;
        // The program outlasts the test by far, so the wait below can end early only through the
        // loss of the server.
        process.start(Shell, { QStringLiteral("-c"), QStringLiteral("sleep 30") });
        QVERIFY(process.waitForStarted(Deadline::Program));
        const qint64 serverPid = server.process.processId();
        // The server dies while the call waits for its reply.
        const qint64 caller = currentThreadId();
        // The helper thread kills the server only once the calling thread sleeps in its poll.
        // Killed earlier, the server would already be gone when the call begins, which is the case
        // of the test above and not a loss during the call.
        std::thread killer([serverPid, caller]() {
            waitUntilThreadSleepsInPoll(caller);
            ::kill(pid_t(serverPid), SIGKILL);
        });
        bool threw = false;
        try {
            process.waitForFinished(-1);
        } catch (const Nuvex::Error &) {
            threw = true;
        }
        // The join must come before the check: a failed check returns from the function, and
        // destroying a thread that was not joined would end the whole test program.
        killer.join();
        QVERIFY(threw);
        // Nothing serves now: the next call runs locally.
        QCOMPARE(process.state(), QProcessWrapper::NotRunning);
    }

    void nobodyClient_rootServer()
    {
        // Keeps the run as nobody from starting a server and yet another run of its own.
        if (runsAsNobodyChild())
            QSKIP("runs as root only");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Server server;
        QVERIFY(server.startServing(65534, dir.filePath(QStringLiteral("s")), Key));
        // The name is passed as text, so it must be changed together with the slot below. The
        // result is empty when that run succeeded; otherwise it is shown as the message of this
        // test.
        const QString failure = runTestAsNobody(QStringLiteral("nobody_runsProgramAsRoot"),
            { { QStringLiteral("SANDREL_TEST_SOCKET"), server.path } });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(server.shutdown(Key));
    }

    // Run as "nobody" by nobodyClient_rootServer.
    void nobody_runsProgramAsRoot()
    {
        const QString path = qEnvironmentVariable("SANDREL_TEST_SOCKET");
        // In a normal run the variable is not set, and the test is skipped, as there is no server
        // it was meant for.
        if (path.isEmpty())
            QSKIP("run as nobody by another test");
        // If this process were root itself, a program run locally would print 0 as well, and the
        // check below would prove nothing about the server.
        QVERIFY(getuid() != 0);
        useClient(path, true);
        QProcessWrapper process;
        // The command prints the effective user id. A 0 here means that the program ran with the
        // server's rights, although the client has none of them.
        process.start(QStringLiteral("/usr/bin/id"), { QStringLiteral("-u") });
        QVERIFY(process.waitForFinished(Deadline::Program));
        QCOMPARE(process.readAllStandardOutput(), QByteArray("0\n"));
        QCOMPARE(process.exitCode(), 0);
    }
};

// Supplies the main function with the application object that the event loop needs. The class is
// declared in a source file and not in a header, so its generated meta-object code has to be
// included below it.
QTEST_MAIN(tst_RemoteProcess)

#include "tst_remoteprocess.moc"
