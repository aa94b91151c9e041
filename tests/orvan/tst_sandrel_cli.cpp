// Runs the built executable with real command lines and checks its output and exit code.

#include "privilegedserver.h"
#include "runsandrel.h"

#include "installer/remote/protocol.h"
#include "installer/system/fileutils.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>

using SandrelRun::Run;
using SandrelRun::runSandrel;

namespace {

// What a command reports when the executable carries no data: the size of the stretch that was
// searched for the marker, the file's last MiB at most, and where to read how an installer is
// made.
QString noMarkerMessage()
{
    // A binary of 3 MiB gives 1048576 here, one of 500 KiB gives its own size. The limit is
    // spelled qint64(1) << 20 because qMin takes two arguments of one type and QFileInfo::size()
    // returns qint64.
    const qint64 searched = qMin(QFileInfo(QStringLiteral(SANDREL_BINARY)).size(), qint64(1) << 20);
    // The text is two lines joined by one newline, with none at its end, so callers trim the
    // program's error output before comparing. The size goes through the installer's own
    // formatter, which keeps its unit and rounding out of this literal.
    return QStringLiteral("No marker found, stopped after %1.\n"
                          "An installer is this program with its data appended: see \"Packaging "
                          "a product\" in the README (repogen, rcc -binary, datablocktool write).")
        .arg(Nuvex::humanReadableSize(searched));
}

// Turns each run of blanks, tabs and newlines into one blank, so that a check on the help does not
// depend on column widths or line wrapping: "-v, --version" followed by ten blanks and its text
// reads the same as with one. The parameter is taken by value because replace() changes the string
// in place.
QString normalized(QString text)
{
    return text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" ")).trimmed();
}

// A sentence from the help's description, taken as the sign that the help was printed. It must
// follow the program's wording: the checks that it is absent would still pass with a stale text,
// and the rows of outcome() that expect help are what would show the difference.
const QString helpMarker = QStringLiteral("Tolvane supports both GUI and headless mode.");
const QString wrongServerArguments = QStringLiteral("Wrong argument(s) for option --start-server");

} // namespace

// QtTest runs the private slots as test functions and calls a slot named with the suffix _data
// first to fill the rows of its partner. The class has no fields: each test starts its own
// process, so none depends on what another left behind.
class tst_SandrelCli : public QObject
{
    Q_OBJECT

private:
    // The wizard starts the GUI, whose kept allocations the leak suppressions know by function;
    // only the slow unwinder sees those frames (see sandrel_add_test WIDGETS).
    static QProcessEnvironment wizardEnvironment()
    {
        // Only an ASAN_OPTIONS that is already set is extended. Its entries are separated by
        // colons, so "a=1" becomes "a=1:fast_unwind_on_malloc=0"; when the variable is unset or
        // empty, the environment goes through unchanged.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString asanOptions = environment.value(QStringLiteral("ASAN_OPTIONS"));
        if (!asanOptions.isEmpty()) {
            environment.insert(QStringLiteral("ASAN_OPTIONS"),
                asanOptions + QLatin1String(":fast_unwind_on_malloc=0"));
        }
        return environment;
    }

private slots:
    void version_printsVersionLinesAndCreationTime()
    {
        const Run run = runSandrel({ QStringLiteral("--version") });
        // The exit status comes before the exit code here and in most tests below, because
        // QProcess gives a meaningful exit code only for a process that ended normally and was not
        // killed by a signal.
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.err.isEmpty());
        // Skipping empty parts drops the empty string that follows the last newline, so the size
        // counts the lines that hold text.
        const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(0),
                 QStringLiteral("TOLV Version: 4.2.0, built with Qt " QT_VERSION_STR "."));
        // The day takes two places and is padded with a blank below ten, so "May  4" passes as
        // well as "May 14". The anchors refuse anything before or after it on the line.
        QVERIFY(QRegularExpression(QStringLiteral("^Build date: [A-Z][a-z]{2} [ \\d]\\d \\d{4}$"))
                    .match(lines.at(1)).hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral("^Tolvane SHA1: [0-9a-f]{8}$"))
                    .match(lines.at(2)).hasMatch());
        QCOMPARE(lines.at(3), QStringLiteral("Installer creation time: 2024-05-14 - 12:48:35"));
    }

    void outcome_data()
    {
        // The error column is compared with the whole trimmed error output, so an empty string
        // means that nothing may be printed there. The help column is checked both ways: false
        // demands that the help is absent.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("help");
        QTest::addColumn<QString>("error");

        // The names are expected in the order of the option group, not in that of the command
        // line: --no-proxy followed by --system-proxy is reported as "system-proxy, no-proxy".
        // arg() returns a new string, so the pattern serves each row unchanged.
        const QString mutual = QStringLiteral("The following options are mutually exclusive: %1.");
        QTest::newRow("version wins over help") << QStringList { "--version", "--help" } << 0
                                                << false << QString();
        // The two proxy options conflict, yet nothing is expected on the error output: a version
        // request is answered before conflicts are reported.
        QTest::newRow("version wins over errors")
            << QStringList { "--version", "--no-proxy", "--system-proxy" } << 0 << false << QString();
        QTest::newRow("help alone") << QStringList { "--help" } << 0 << true << QString();
        QTest::newRow("help-all alone") << QStringList { "--help-all" } << 0 << true << QString();
        // Asking for help keeps the exit code at 0 even with a conflict, which is still named on
        // the error output. The same conflict without a help option, in the row "proxy conflict",
        // prints the same help and message but ends with 1.
        QTest::newRow("help-all with conflict") << QStringList { "--help-all", "--no-proxy",
            "--system-proxy" } << 0 << true << mutual.arg("system-proxy, no-proxy");
        QTest::newRow("help with conflict, group order")
            << QStringList { "--help", "--no-proxy", "--system-proxy" } << 0 << true
            << mutual.arg("system-proxy, no-proxy");
        QTest::newRow("proxy conflict") << QStringList { "--no-proxy", "--system-proxy" } << 1
                                        << true << mutual.arg("system-proxy, no-proxy");
        // The command line holds two conflicts, one between run modes and one between the proxy
        // options in their short spelling. Just the run modes are expected in the message, so a
        // report that listed both would fail the exact comparison.
        QTest::newRow("run mode conflict, first group reported")
            << QStringList { "--updater", "--start-uninstaller", "--np", "--sp" } << 1 << true
            << mutual.arg("start-uninstaller, updater");
        QTest::newRow("message answers conflict")
            << QStringList { "--default-answer", "--accept-messages", "--reject-messages" } << 1
            << true << mutual.arg("accept-messages, reject-messages, default-answer");
        QTest::newRow("server and client")
            << QStringList { "--start-client", "x", "--start-server", "DEBUG" } << 1 << true
            << mutual.arg("start-server, start-client");
        // "in" is the short form of "install": naming one command twice, in two spellings, still
        // counts as two commands.
        QTest::newRow("two commands") << QStringList { "install", "in" } << 1 << true
                                      << QStringLiteral("2 commands provided, only one can be used at a time.");
        QTest::newRow("three commands") << QStringList { "list", "li", "search" } << 1 << true
                                        << QStringLiteral("3 commands provided, only one can be used at a time.");
        // The message quotes the word that stands in the command's place, "foo", and not the
        // command that was found after it.
        QTest::newRow("command not first")
            << QStringList { "foo", "install" } << 1 << true
            << QStringLiteral("Found command but it is not given as the first positional "
                              "argument. \"foo\" given.");
        // The proxy conflict is present too, but one message is expected: the error about the
        // command's position takes its place and is not added to it.
        QTest::newRow("command error replaces conflict")
            << QStringList { "--no-proxy", "--system-proxy", "foo", "install" } << 1 << true
            << QStringLiteral("Found command but it is not given as the first positional "
                              "argument. \"foo\" given.");
        // With two dashes the short name is looked up as an option, although "rm" without dashes
        // is a command word. The message gives the long names, so --am and --rm come back as
        // accept-messages and reject-messages.
        QTest::newRow("--rm is reject-messages, not remove")
            << QStringList { "--rm", "--am" } << 1 << true
            << mutual.arg("accept-messages, reject-messages");
    }

    void outcome()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(bool, help);
        QFETCH(QString, error);

        const Run run = runSandrel(arguments);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, exitCode);
        // Comparing the two booleans checks presence and absence in one step. A row without help
        // must also begin with the version text, so a new row that expects neither help nor
        // version output does not fit this table.
        QCOMPARE(run.out.contains(helpMarker), help);
        if (!help)
            QVERIFY(run.out.startsWith(QStringLiteral("TOLV Version: ")));
        QCOMPARE(run.err.trimmed(), error);
    }

    void output_toAFullDeviceFails_data()
    {
        QTest::addColumn<QStringList>("arguments");

        QTest::newRow("version") << QStringList { "--version" };
        QTest::newRow("help") << QStringList { "--help" };
        QTest::newRow("help-all") << QStringList { "--help-all" };
        // In outcome() the same kind of command line ends with 0, because help was asked for. Here
        // it must end with 1: the failed write decides the exit code.
        QTest::newRow("help with conflict") << QStringList { "--help", "--np", "--sp" };
    }

    // Output that could not be written is a failed run, not a success.
    void output_toAFullDeviceFails()
    {
        QFETCH(QStringList, arguments);
        // /dev/full is a device on which each write fails with "no space left". Where it does not
        // exist the row is skipped, since an ordinary file could not bring about that error.
        if (!QFileInfo::exists(QStringLiteral("/dev/full")))
            QSKIP("This system has no full device.");

        QProcess process;
        // The redirection has to be set before start(), because QProcess applies it when it
        // creates the child. The error output stays on its pipe and is read after the process has
        // ended.
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(QStringLiteral(SANDREL_BINARY), arguments);
        QVERIFY(process.waitForFinished(Deadline::Program));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("Cannot write to standard output: No space left on "
                                             "device")),
            qPrintable(err));
    }

    // Started without standard output, the program must not write its output into whatever it
    // opened in its place: the write fails as on a closed descriptor.
    void output_withoutStandardOutputFails_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("version") << QStringList { "--version" };
        QTest::newRow("help") << QStringList { "--help" };
    }

    void output_withoutStandardOutputFails()
    {
        QFETCH(QStringList, arguments);
        QProcess process;
        // The shell takes the first argument after the script as $0 and the rest as $@, so the
        // version row runs the binary with --version and descriptor 1 closed by >&-. exec replaces
        // the shell with the program, so the exit status and code read below are the program's
        // own.
        process.start(QStringLiteral("/bin/sh"),
            QStringList { "-c", "exec \"$0\" \"$@\" >&-", QStringLiteral(SANDREL_BINARY) }
                + arguments);
        QVERIFY(process.waitForFinished(Deadline::Program));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        // The reason is taken from strerror() and not written out, so the check follows the C
        // library's wording for EBADF. Both sides are decoded from the local 8-bit encoding.
        QVERIFY2(err.contains(QStringLiteral("Cannot write to standard output: ")
                     + QString::fromLocal8Bit(std::strerror(EBADF))),
            qPrintable(err));
    }

    void help_holdsDescriptionAndEveryOptionInOrder()
    {
        const Run run = runSandrel({ QStringLiteral("--help") });
        QCOMPARE(run.exitCode, 0);
        const QString help = normalized(run.out);

        // The expected text goes through the same normalization as the output, so the indentation
        // and line breaks in this literal are only for reading; words, punctuation and their order
        // are what is compared.
        const QString description = normalized(QStringLiteral(
            "Tolvane supports both GUI and headless mode. The installation operations can be "
            "invoked with the following commands and options. Note that the options marked with "
            "\"CLI\" are available in the headless mode only.\n\nCommands:\n"
            "  in, install - install default or selected packages - <pkg ...>\n"
            "  ch, check-updates - show available updates information on maintenance tool\n"
            "  up, update - update all or selected packages - <pkg ...>\n"
            "  rm, remove - uninstall packages and their child components - <pkg ...>\n"
            "  li, list - list currently installed packages - <regexp>\n"
            "  se, search - search available packages - <regexp>\n"
            "    Note: The --filter-packages option can be used to specify\n"
            "    additional filters for the search operation\n"
            "  co, create-offline - create offline installer from selected packages - <pkg ...>\n"
            "  pr, purge - uninstall all packages and remove entire program directory"));
        QVERIFY2(help.contains(description), qPrintable(help));

        // Each option as the help shows it, in registration order, with its help's start.
        const QStringList options {
            "-v, --version Displays version information.",
            "-d, --verbose Verbose mode.",
            "-g, --logging-rules <rules> Enables logging according to passed rules.",
            "-ar, --add-repository <URI,...> Add a local or remote repository to the list of user",
            "-at, --add-temp-repository <URI,...> Add a local or remote repository",
            "-st, --set-temp-repository <URI,...> Set a local or remote repository",
            "-sp, --system-proxy Use system proxy on Windows and Linux.",
            "-np, --no-proxy Do not use system proxy.",
            "-su, --start-updater Start application in updater mode.",
            "-sm, --start-package-manager Start application in package manager mode.",
            "-sr, --start-uninstaller Start application in uninstaller mode.",
            "-t, --root <directory> [CLI] Set installation root directory.",
            "-oi, --offline-installer-name <filename> [CLI] Set custom filename",
            "-p, --platform <plugin> Use the specified platform plugin.",
            "-nf, --no-force-installations Allow deselecting",
            "-nd, --no-default-installations Deselects components",
            "-ns, --no-size-checking Disable checking of free space",
            "-sv, --show-virtual-components Show virtual components",
            "-i, --install-compressed-repository <URI,...> Installs KILN or 7z file.",
            "-cl, --create-local-repository Create a local repository",
            "-fp, --filter-packages <element=regex,...> [CLI] Comma separated list",
            "-am, --accept-messages [CLI] Accepts all message queries without user input.",
            "-rm, --reject-messages [CLI] Rejects all message queries without user input.",
            "-aa, --auto-answer <identifier=value> [CLI] Automatically answers the message",
            "-da, --default-answer [CLI] Automatically answers to message queries",
            "-al, --accept-licenses [CLI] Accepts all licenses without user input.",
            "--file-query <identifier=value> [CLI] Automatically sets the QFileDialog values",
            "-c, --confirm-command [CLI] Confirms starting of installation",
            "-s, --script <file> Execute the script given as argument.",
            "-ss, --start-server <mode, socketname, key> Starts the application as headless",
            "-sc, --start-client <socketname, key> Starts the application to debug",
            "-q, --tarvek-port <port number> Give a port where Tarvek can connect to.",
        };
        // Each search begins where the previous match ended. An entry that is printed too early is
        // therefore not found, and indexOf() returns -1 just as for a missing one, which is why
        // the failure message names both cases. A new option has to be put into the list at the
        // place where the help shows it.
        int position = 0;
        for (const QString &option : options) {
            const int found = help.indexOf(option, position);
            QVERIFY2(found >= 0, qPrintable(QStringLiteral("missing or out of order: ") + option));
            position = found + option.size();
        }
        QVERIFY(help.contains(QStringLiteral(
            "The following logging categories are available: tolv.installer.installlog tolv.server")));
        // Other rows here pass --updater and --checkupdates and the program accepts them; the help
        // just does not show them. The search for "--updater" does not hit "--start-updater",
        // where a single dash stands before "updater".
        QVERIFY(!help.contains(QStringLiteral("--updater")));
        QVERIFY(!help.contains(QStringLiteral("--checkupdates")));
        QVERIFY(help.contains(QStringLiteral("Command Command to be run by installer.")));
        QVERIFY(help.contains(QStringLiteral("InstallerValue Key-value pair to be set internally by the framework.")));
    }

    void startServer_data()
    {
        QTest::addColumn<QString>("value"); // "@TMP@" stands for the run's temporary folder
        QTest::addColumn<QByteArray>("input");
        // Empty for wrong arguments; else the socket's name in the temporary folder and the key.
        QTest::addColumn<QString>("socket");
        QTest::addColumn<QByteArray>("key");

        // Rows that expect a refusal have no server to send a key to. They carry this empty array
        // to fill the column, and startServer() returns before it would use it.
        const QByteArray wrong;
        QTest::newRow("production without key on stdin")
            << "PRODUCTION,sock" << QByteArray() << QString() << wrong;
        // The key has to be on the first line. An empty first line is refused even though a usable
        // key follows on the second.
        QTest::newRow("production with empty first line")
            << "PRODUCTION,sock" << QByteArray("\nkey\n") << QString() << wrong;
        QTest::newRow("production without socket")
            << "PRODUCTION," << QByteArray("key\n") << QString() << wrong;
        QTest::newRow("production with key on command line")
            << "PRODUCTION,sock,key" << QByteArray("key\n") << QString() << wrong;
        // The addition binds tighter than the streaming operator, so the input is one array of 301
        // bytes: 300 for the key and the newline. Together with the row of 256 bytes that is
        // accepted, this brackets the length limit.
        QTest::newRow("production key too long") << "PRODUCTION,sock" << QByteArray(300, 'k') + '\n'
                                                 << QString() << wrong;
        QTest::newRow("unknown mode") << "FOO,sock" << QByteArray("key\n") << QString() << wrong;
        QTest::newRow("empty value") << "," << QByteArray("key\n") << QString() << wrong;
        // The third item is the user id and must be a number as a whole: "12a" is refused and not
        // read as 12.
        QTest::newRow("production with a user id that is no number")
            << "PRODUCTION,sock,12a" << QByteArray("key\n") << QString() << wrong;
        QTest::newRow("production with a fourth item")
            << "PRODUCTION,sock,0,0" << QByteArray("key\n") << QString() << wrong;
        // The tests run as root: the user served is root.
        QTest::newRow("production with key on stdin")
            << "PRODUCTION,@TMP@/s,0" << QByteArray("secret\n") << "s" << QByteArray("secret");
        // This input has no newline, so the end of the input also ends the key, and all 256 bytes
        // must arrive. The mode in small letters shows that its case does not matter.
        QTest::newRow("production key of 256 bytes")
            << "production,@TMP@/s,0" << QByteArray(256, 'k') << "s" << QByteArray(256, 'k');
        // With the mode alone the server has to fall back on its default socket name and default
        // key, and a debug server needs no key on its input.
        QTest::newRow("debug in lower case")
            << "debug" << QByteArray() << "tolv_srv" << Nuvex::Protocol::DefaultAuthorizationKey;
        // The empty part between the commas is passed over: "x" becomes the socket's name, not the
        // key, and the default key still applies.
        QTest::newRow("debug with empty middle part")
            << "DEBUG,,x" << QByteArray() << "x" << Nuvex::Protocol::DefaultAuthorizationKey;
    }

    void startServer()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, input);
        QFETCH(QString, socket);
        QFETCH(QByteArray, key);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A value inherited from the shell that runs the tests must not reach the server, because
        // the debug rows expect the default key.
        environment.remove(QString::fromLatin1(Nuvex::Protocol::DebugKeyEnvironmentVariable));
        // An empty socket name selects the refused case, where the program ends by itself and can
        // be run to completion. The other rows leave a server running, which has to be started in
        // the background and shut down.
        if (socket.isEmpty()) {
            const Run run
                = runSandrel({ QStringLiteral("--start-server"), value }, input, environment);
            QCOMPARE(run.exitStatus, QProcess::NormalExit);
            QCOMPARE(run.exitCode, 1);
            QVERIFY(run.out.contains(helpMarker));
            QVERIFY(run.err.contains(wrongServerArguments));
            return;
        }

        // Valid arguments: a server runs, listens where it was told and takes the key.
        QTemporaryDir tmp;
        // The folder is declared before the server, so the server object is destroyed first and
        // the folder is removed only afterwards.
        QVERIFY(tmp.isValid());
        environment.insert(QStringLiteral("TMPDIR"), tmp.path());
        PrivilegedServer::Server server;
        // replace() changes the row's local copy and returns it: with the folder /tmp/abc,
        // "PRODUCTION,@TMP@/s,0" becomes "PRODUCTION,/tmp/abc/s,0", which matches the path built
        // from the socket column. The debug rows name no folder, so there the socket is expected
        // under TMPDIR.
        QVERIFY2(server.startWith(value.replace(QLatin1String("@TMP@"), tmp.path()),
                     tmp.filePath(socket), input, environment),
            qPrintable(server.errorOutput()));
        QVERIFY(server.shutdown(key));
        QVERIFY(!server.standardOutput().contains(helpMarker));
        QVERIFY(!server.errorOutput().contains(wrongServerArguments));
    }

    // The terminal's Ctrl-C and hang-up reach a production server with its client's process
    // group; the client cancels its run then and needs the server to undo it. Only the client,
    // or SIGTERM, ends the server.
    void startServer_productionServerOutlivesTerminalSignals()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), tmp.path());
        const QByteArray key("production-key-7");
        PrivilegedServer::Server server;
        QVERIFY2(server.start(true, tmp.filePath(QStringLiteral("srv")), key, environment),
            qPrintable(server.errorOutput()));
        // The start has to be confirmed before this line: QProcess reports the id 0 when no
        // process runs, and kill() with 0 would signal the test's own process group.
        const pid_t pid = pid_t(server.process.processId());
        ::kill(pid, SIGINT);
        ::kill(pid, SIGHUP);
        // Served after the signals were sent: they came and went.
        QVERIFY2(server.serves(key), qPrintable(server.errorOutput()));
        // SIGTERM ends it, cleanly: its socket goes with it.
        ::kill(pid, SIGTERM);
        // Waiting comes first, since the exit status and the socket's absence mean something only
        // once the process is gone. A process killed by an unhandled SIGTERM counts as CrashExit
        // in QProcess, so NormalExit shows that the server caught the signal and ended by itself.
        QVERIFY(server.waitForExit(Deadline::Hang));
        QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
        QVERIFY(!QFileInfo::exists(server.path));
    }

    void startServer_ignoresVerbosity()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), tmp.path());
        environment.remove(QString::fromLatin1(Nuvex::Protocol::DebugKeyEnvironmentVariable));
        PrivilegedServer::Server server;
        // The option has to be set before startWith(), which launches the process. Without a
        // server among the arguments, -d does print version lines, as
        // verbosity_printsVersionBeforeWizardOnly() checks.
        server.leadingArguments = QStringList { QStringLiteral("-d") };
        QVERIFY(server.startWith(QStringLiteral("DEBUG"), tmp.filePath(QStringLiteral("tolv_srv")),
            QByteArray(), environment));
        QVERIFY(server.shutdown(Nuvex::Protocol::DefaultAuthorizationKey));
        // No version line: the server takes no part in verbosity.
        QCOMPARE(server.standardOutput(), QString());
    }

    // Without a command word the wizard starts, which looks for the program's data first.
    void verbosity_printsVersionBeforeWizardOnly()
    {
        Run run = runSandrel({ "-d", "-d" }, QByteArray(), wizardEnvironment());
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.out.startsWith(QStringLiteral("TOLV Version: 4.2.0")));
        // The verbose start shows the version text but leaves out the creation time, which
        // --version prints as its fourth line.
        QVERIFY(!run.out.contains(QStringLiteral("Installer creation time")));
        // The toolkit's own start-up remarks (a missing runtime folder) may come first.
        const QStringList lines = run.err.trimmed().split(QLatin1Char('\n'));
        // The expected message has two lines, so the last two lines of the error output are
        // compared and earlier ones are ignored: of five lines, those at index 3 and 4 count. If
        // the message grows by a line, the 2 has to grow with it.
        QCOMPARE(lines.mid(lines.size() - 2).join(QLatin1Char('\n')), noMarkerMessage());
    }

    // A command word reaches the command interface, which looks for the program's data first.
    void command_withoutDataReportsTheSearchedSize_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("list") << QStringList { "list" };
        QTest::newRow("li with a pattern") << QStringList { "li", "foo" };
        // This row holds an option and no command word, yet it must reach the command interface
        // and not the wizard.
        QTest::newRow("deprecated checkupdates") << QStringList { "--checkupdates" };
        QTest::newRow("search") << QStringList { "search" };
        QTest::newRow("install") << QStringList { "install", "a" };
        QTest::newRow("purge") << QStringList { "pr" };
        // The toolkit's options and their values are no names for purge to refuse.
        QTest::newRow("purge, the toolkit's platform after it")
            << QStringList { "purge", "-platform", "offscreen" };
        QTest::newRow("purge, the toolkit's platform before it")
            << QStringList { "-platform", "offscreen", "pr" };
        QTest::newRow("purge, the toolkit's window title")
            << QStringList { "purge", "-qwindowtitle", "Tool" };
        QTest::newRow("create-offline") << QStringList { "create-offline", "a" };
    }

    void command_withoutDataReportsTheSearchedSize()
    {
        QFETCH(QStringList, arguments);
        const Run run = runSandrel(arguments);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 1);
        // The whole error output is compared, not just its end as in the wizard tests: a command
        // must add no remarks of its own or of the toolkit before this message.
        QCOMPARE(run.err.trimmed(), noMarkerMessage());
        QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
    }

    void badInput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("firstError");

        QTest::newRow("unknown long option") << QStringList { "--foo" } << "Unknown option: foo";
        // Unknown options are collected into one message in the order given, and the valid command
        // after them does not get to run first.
        QTest::newRow("two unknown options")
            << QStringList { "--foo", "--bar", "install" } << "Unknown option: foo, bar";
        QTest::newRow("missing value") << QStringList { "install", "--root" }
                                       << "Missing value after '--root'.";
    }

    void badInput()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, firstError);

        // Some rows carry no command word, so the wizard's start-up runs.
        const Run run = runSandrel(arguments, QByteArray(), wizardEnvironment());
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 1);
        // Only the first line is compared, because what follows differs from row to row. split()
        // without skipping gives at least one element even for an empty string, so constFirst()
        // has something to return.
        QCOMPARE(run.err.split(QLatin1Char('\n')).constFirst(), firstError);
    }

    // A mistyped command word is named, with the words there are, and nothing starts: no
    // wizard with the arguments dropped, with a display or without one.
    void badInput_unknownCommandWord_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("display");
        QTest::newRow("with a display") << QStringList { "instal", "com.x" } << true;
        QTest::newRow("without a display") << QStringList { "instal", "com.x" } << false;
        // A word of the form key=value is not taken for a mistyped command: the message has to
        // name "instal", although it stands second.
        QTest::newRow("after a value") << QStringList { "Key=value", "instal" } << false;
    }

    void badInput_unknownCommandWord()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, display);
        QProcessEnvironment environment = wizardEnvironment();
        // The variables are removed first so that the desktop on which the tests run does not
        // decide the outcome. The rows with a display then get the offscreen platform, which needs
        // no display server.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (display)
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const Run run = runSandrel(arguments, QByteArray(), environment);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 1);
        const QStringList lines = run.err.split(QLatin1Char('\n'));
        QCOMPARE(lines.constFirst(), QStringLiteral("Unknown command: instal"));
        // value(1) returns an empty string when there is no second line, so a short output fails
        // the comparison instead of stopping the test with an index assertion.
        QCOMPARE(lines.value(1), QStringLiteral("Commands:"));
        QVERIFY2(run.err.contains(QLatin1String("  in, install - install default or selected "
                                                "packages - <pkg ...>")),
            qPrintable(run.err));
        QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
    }

    // The wizard needs a display: without one the run says so and ends with 1, never with the
    // toolkit's abort.
    void wizard_withoutDisplaySaysSo_data()
    {
        // An empty platform leaves QT_QPA_PLATFORM unset, so the toolkit's own choice of platform
        // is tested; the other rows force one that needs a display.
        QTest::addColumn<QString>("platform");
        QTest::newRow("default platform") << QString();
        QTest::newRow("xcb named") << "xcb";
        QTest::newRow("wayland named") << "wayland";
    }

    void wizard_withoutDisplaySaysSo()
    {
        QFETCH(QString, platform);
        QProcessEnvironment environment = wizardEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (!platform.isEmpty())
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        // "Key=value" is neither an option nor a command word, so this run goes on to the wizard.
        const Run run = runSandrel({ QStringLiteral("Key=value") }, QByteArray(), environment);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.startsWith(QLatin1String("Cannot start the installer's wizard: ")),
            qPrintable(run.err));
        // "Reinstalling" is part of the message Qt prints when it finds no usable platform plugin
        // and aborts. Its absence, together with the normal exit above, shows that the program
        // gave up before that point.
        QVERIFY2(!run.err.contains(QLatin1String("Reinstalling")), qPrintable(run.err));
    }

    // A Wayland display is there without DISPLAY: the start is not refused for the environment,
    // and the toolkit tries the display (here without a compositor, and maybe without its
    // plugin: its own reason, then exit 1).
    void wizard_waylandDisplayIsNoMissingDisplay_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::newRow("Wayland session") << QString() << "WAYLAND_DISPLAY"
                                         << "wayland-absent";
        // WAYLAND_SOCKET carries the number of a descriptor for a connection that is already open.
        // The row sets just the variable, so it counts as a named display but cannot be used.
        QTest::newRow("wayland named, socket handed over") << "wayland"
                                                           << "WAYLAND_SOCKET"
                                                           << "97";
        // With no variable named, the test takes the branch that puts a file with the default
        // display name into the runtime folder.
        QTest::newRow("wayland named, default socket") << "wayland" << QString() << QString();
        // QT_QPA_PLATFORM may list several platforms separated by semicolons. xcb has no DISPLAY
        // here, so the start may be let through only because the second entry has its variable.
        QTest::newRow("list, second has a display") << "xcb;wayland"
                                                    << "WAYLAND_DISPLAY"
                                                    << "wayland-absent";
    }

    void wizard_waylandDisplayIsNoMissingDisplay()
    {
        QFETCH(QString, platform);
        QFETCH(QString, variable);
        QFETCH(QString, value);
        // A fresh folder as XDG_RUNTIME_DIR keeps the program away from the socket of a compositor
        // that may really run on this machine.
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        QProcessEnvironment environment = wizardEnvironment();
        for (const char *name :
            { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET" })
            environment.remove(QLatin1String(name));
        environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        if (!platform.isEmpty())
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        if (variable.isEmpty()) {
            // An ordinary file under the name wayland-0 is enough: the default display appears to
            // exist, but no connection can be made to it. The file is closed at the end of this
            // branch and stays until the temporary folder is removed.
            QFile socket(runtime.filePath(QStringLiteral("wayland-0")));
            QVERIFY(socket.open(QIODevice::WriteOnly));
        } else {
            environment.insert(variable, value);
        }
        const Run run = runSandrel({ QStringLiteral("Key=value") }, QByteArray(), environment);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 1);
        // Two different refusals are told apart: the one made from the environment alone must not
        // appear, while the one that follows the toolkit's failed attempt must.
        QVERIFY2(!run.err.contains(QLatin1String("the environment names no")), qPrintable(run.err));
        QVERIFY2(run.err.contains(QLatin1String("Cannot start the installer's wizard: the toolkit "
                                                "found no display it could use")),
            qPrintable(run.err));
    }

    // The value of one of the toolkit's own options is no command word: the wizard starts on
    // the platform it names (and, without data, says so).
    void wizard_toolkitOptionValueIsNoCommand()
    {
        QProcessEnvironment environment = wizardEnvironment();
        // With the variables gone, the -platform argument alone names the platform. Had
        // "offscreen" been read as a positional word, the run would end with "Unknown command" and
        // not with the message about missing data.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("DISPLAY"));
        const Run run = runSandrel({ QStringLiteral("-platform"), QStringLiteral("offscreen") },
            QByteArray(), environment);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(!run.err.contains(QLatin1String("Unknown command")), qPrintable(run.err));
        QVERIFY2(run.err.trimmed().endsWith(noMarkerMessage()), qPrintable(run.err));
    }

    // A display that is named but cannot be opened: the toolkit's own reason, then exit 1.
    void wizard_unreachableDisplaySaysSo()
    {
        QProcessEnvironment environment = wizardEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // Naming a display is enough to get past the check of the environment, so the failure has
        // to come from the toolkit's attempt to connect.
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97"));
        const Run run = runSandrel({}, QByteArray(), environment);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QLatin1String("Cannot start the installer's wizard: the toolkit "
                                                "found no display it could use")),
            qPrintable(run.err));
    }

    void badInput_nonUtf8Argument()
    {
        // QProcess would encode the argument; the shell passes the raw byte 0xE9.
        QProcess process;
        // The doubled backslash leaves \351 for printf, and octal 351 is 3*64 + 5*8 + 1 = 233, or
        // 0xE9. The program thus receives that word first and "list" second, which is a command
        // out of its place.
        process.start(QStringLiteral("/bin/sh"),
                      { QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$(printf 'caf\\351')\" list"),
                        QStringLiteral(SANDREL_BINARY) });
        QVERIFY(process.waitForFinished(Deadline::Program));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        // The raw bytes are compared, and only up to the point before the quoted argument, so the
        // test does not fix how the odd byte is shown.
        QVERIFY(process.readAllStandardError().startsWith("Found command but it is not given"));
    }

    void badInput_thousandsOfArguments()
    {
        QStringList arguments { QStringLiteral("install") };
        // Each round adds two arguments, so the program gets 1 + 5000 * 2 = 10001, the last
        // package being package.number.4999. Repeating --np is no conflict with itself, and the
        // run must get as far as the search for its data.
        for (int i = 0; i < 5000; ++i)
            arguments << QStringLiteral("package.number.%1").arg(i) << QStringLiteral("--np");
        const Run run = runSandrel(arguments);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err.trimmed(), noMarkerMessage());
    }
};

// The test's own process gets a QCoreApplication and needs no display, whatever the programs it
// starts require. The moc file has to be included below because the class with Q_OBJECT is defined
// in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_SandrelCli)
#include "tst_sandrel_cli.moc"
