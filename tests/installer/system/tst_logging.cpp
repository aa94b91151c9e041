/*
 * Checks the text carried by Nuvex::Error, the logging categories, and how LoggingHandler shapes,
 * filters and prints messages. Most handler tests call the one shared instance directly, with
 * standard output diverted into a temporary file while they run, and the verbosity is put back to
 * quiet after each test. Terminal output and fatal messages need a process of their own. For these
 * the program starts itself again with a special first argument, which main looks for before it
 * hands over to QTest.
 */
#include "installer/system/errors.h"
#include "installer/system/globals.h"
#include "installer/system/loggingutils.h"

#include <QRegularExpression>
#include <QTemporaryFile>
#include <QtTest>

#include <thread>
#include <vector>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using Nuvex::LoggingHandler;

namespace {

// Sends standard output into a temporary file for the lifetime of the object.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        m_file.open();
        // Text that stdio still holds belongs to the old output; without the flush it would end up
        // in the file.
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        dup2(m_file.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }

    // Ends the capture as well as reading it. Standard output is back in place before the caller
    // checks anything, so QTest's failure reports reach the real output.
    QString text()
    {
        restore();
        // The descriptor made by dup2() shares its file position with m_file, which therefore
        // stands behind the last text written.
        m_file.seek(0);
        return QString::fromLocal8Bit(m_file.readAll());
    }

private:
    // Flushes while the descriptor still points to the file, so that buffered text is captured and
    // not lost to the real output. A second call does nothing, which lets the destructor follow
    // text().
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    // Copy of the original standard output, or -1 when there is nothing to put back.
    int m_saved = -1;
};

// Reaches an exact level through setVerbose(), which moves one step at a time. Three steps down
// end at quiet from any of the three levels, because the level stops there; the steps up then
// count from 0, so setLevel(2) gives VerbosityFull.
void setLevel(int level)
{
    LoggingHandler &handler = LoggingHandler::instance();
    for (int i = 0; i < 3; ++i)
        handler.setVerbose(false);
    for (int i = 0; i < level; ++i)
        handler.setVerbose(true);
}

// First arguments that turn this same program into a child process for one test.
const char *const ProgressChildArgument = "--emit-progress";
const char *const FatalChildArgument = "--emit-fatal";

} // namespace

class tst_Logging : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls this after every test function and data row, also after a failed one, so a level
    // set on the shared handler does not leak into the next.
    void cleanup() { setLevel(0); }

    // Code that catches std::exception cannot rely on what() for the message; it has to cast to
    // Nuvex::Error and call message().
    void error_carriesMessageNotWhat()
    {
        try {
            throw Nuvex::Error(QStringLiteral("Cannot open \"/x\"."));
        } catch (const std::exception &error) {
            QVERIFY(QString::fromLatin1(error.what()) != QStringLiteral("Cannot open \"/x\"."));
            const auto *nuvexError = dynamic_cast<const Nuvex::Error *>(&error);
            QVERIFY(nuvexError);
            QCOMPARE(nuvexError->message(), QStringLiteral("Cannot open \"/x\"."));
        }
    }

    void categories()
    {
        QCOMPARE(QByteArray(Nuvex::lcInstallerInstallLog().categoryName()), QByteArray("tolv.installer.installlog"));
        QCOMPARE(QByteArray(Nuvex::lcServer().categoryName()), QByteArray("tolv.server"));
        QCOMPARE(QByteArray(Nuvex::lcProgressIndicator().categoryName()), QByteArray("tolv.progress.indicator"));
        QCOMPARE(QByteArray(Nuvex::lcDeveloperBuild().categoryName()), QByteArray("tolv.developer.build"));
        QCOMPARE(Nuvex::loggingCategories(), QStringList({ "tolv.installer.installlog", "tolv.server" }));
    }

    void trimAndPrepend_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        // The blank has to go before the quotes: while it is there, the text does not end in a
        // quote and the pair would not be recognised. The prefix is added to what remains, "word".
        QTest::newRow("quoted word and blank") << int(QtWarningMsg) << "\"word\" " << "Warning: word";
        QTest::newRow("two trailing blanks lose one") << int(QtDebugMsg) << "text  " << "text ";
        QTest::newRow("only quotes") << int(QtDebugMsg) << "\"\"" << "";
        QTest::newRow("quote only at start") << int(QtDebugMsg) << "\"text" << "\"text";
        QTest::newRow("inner quotes stay") << int(QtCriticalMsg) << "a \"b\" c" << "Critical: a \"b\" c";
        QTest::newRow("fatal") << int(QtFatalMsg) << "gone" << "Fatal: gone";
        QTest::newRow("info has no prefix") << int(QtInfoMsg) << "note" << "note";
        QTest::newRow("empty") << int(QtWarningMsg) << "" << "Warning: ";
    }

    void trimAndPrepend()
    {
        QFETCH(int, type);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(LoggingHandler::instance().trimAndPrepend(QtMsgType(type), text), expected);
    }

    void messageHandler_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<QString>("expected"); // empty: nothing printed

        const QString located = QStringLiteral(" (src/a.cpp:42, void f())");
        QTest::newRow("debug quiet") << 0 << int(QtDebugMsg) << true << QString();
        QTest::newRow("debug verbose, no location") << 1 << int(QtDebugMsg) << true << "text";
        QTest::newRow("warning quiet") << 0 << int(QtWarningMsg) << true << "Warning: text" + located;
        QTest::newRow("critical") << 0 << int(QtCriticalMsg) << true << "Critical: text" + located;
        QTest::newRow("info has location, no prefix") << 0 << int(QtInfoMsg) << true << "text" + located;
        QTest::newRow("warning without source file") << 0 << int(QtWarningMsg) << false << "Warning: text";
    }

    void messageHandler()
    {
        QFETCH(int, level);
        QFETCH(int, type);
        QFETCH(bool, withFile);
        QFETCH(QString, expected);

        setLevel(level);
        QMessageLogContext context(withFile ? "src/a.cpp" : nullptr, 42, "void f()",
                                   "tolv.installer.installlog");
        StdoutCapture capture;
        LoggingHandler::instance().messageHandler(QtMsgType(type), context, QStringLiteral("text"));
        const QString out = capture.text();
        if (expected.isEmpty()) {
            QVERIFY(out.isEmpty());
            return;
        }
        // The number in brackets differs from run to run, so it is matched but not compared. In
        // the "warning quiet" row the line could be "[17] Warning: text (src/a.cpp:42, void f())",
        // and captured(2) is everything after "[17] ".
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^\\[(\\d+)\\] (.*)\n$")).match(out);
        QVERIFY2(match.hasMatch(), qPrintable(out));
        QCOMPARE(match.captured(2), expected);
    }

    void messageHandler_dropsPropagateSizeHints()
    {
        // At full verbosity the level cannot be the reason why the debug message is missing.
        setLevel(2);
        StdoutCapture capture;
        for (QtMsgType type : { QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg }) {
            LoggingHandler::instance().messageHandler(
                type, QMessageLogContext("a.cpp", 1, "f", nullptr),
                QStringLiteral("xcb: This plugin does not support propagateSizeHints()"));
        }
        QVERIFY(capture.text().isEmpty());
    }

    void progressIndicator_silentWhenRedirected()
    {
        // Asked before the capture begins, because the capture itself redirects standard output.
        QVERIFY(LoggingHandler::instance().outputRedirected()); // ctest gives us a pipe
        StdoutCapture capture;
        LoggingHandler::instance().messageHandler(
            QtDebugMsg, QMessageLogContext("a.cpp", 1, "f", "tolv.progress.indicator"),
            QStringLiteral("50%"));
        QVERIFY(capture.text().isEmpty());
    }

    // The test's own output is redirected, so the terminal case runs in a child on a
    // pseudo-terminal. forkpty() connects the child's standard streams to it and gives the parent
    // the master side, from which the child's output is read.
    void progressIndicator_overwritesLineOnTerminal()
    {
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        QVERIFY(pid >= 0);
        if (pid == 0) {
            const QByteArray self = QCoreApplication::applicationFilePath().toLocal8Bit();
            execl(self.constData(), self.constData(), ProgressChildArgument, nullptr);
            // Reached when execl() fails. _exit() ends the forked copy without running exit
            // handlers or flushing stdio buffers inherited from the parent, and 127 makes the
            // status check below fail.
            _exit(127);
        }
        // The output is drained before waitpid(), since a child blocked on a full terminal buffer
        // would never exit. On Linux read() reports an error, not end of file, once the child's
        // side is closed, so both end the loop.
        QByteArray out;
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            out.append(buffer, int(n));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        close(master);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        // The terminal turns "\n" into "\r\n".
        QVERIFY2(out.startsWith("10%\r20%\r["), out.constData());
        QVERIFY2(out.contains("] done\r\n"), out.constData());
    }

    // qFatal() aborts the process, so it is watched from outside. The abort shows up as CrashExit,
    // whereas a child that got past qFatal() would return 0 and count as a normal exit.
    void fatal_printedThenProcessEnds()
    {
        QProcess child;
        QElapsedTimer sinceStart;
        // Started ahead of the child, so that the measured span covers the child's whole life and
        // is an upper limit for the time it prints.
        sinceStart.start();
        child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(FatalChildArgument) });
        QVERIFY(child.waitForFinished(Deadline::Program));
        const qint64 childLifetime = sinceStart.elapsed();
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral(
            "^\\[(\\d+)\\] Fatal: cannot go on \\(.*tst_logging\\.cpp:\\d+, int main\\(int, char\\*\\*\\)\\)\n$"))
            .match(out);
        QVERIFY2(match.hasMatch(), qPrintable(out));
        // The first line of a process is timed from itself: from no earlier than this test
        // started it.
        QVERIFY2(match.captured(1).toLongLong() <= childLifetime,
            qPrintable(match.captured(1) + QLatin1String(" > ") + QString::number(childLifetime)));
        QVERIFY(child.readAllStandardError().contains("cannot go on"));
    }

    void verbosity_clampsBetweenQuietAndFull()
    {
        LoggingHandler &handler = LoggingHandler::instance();
        setLevel(0);
        handler.setVerbose(false);
        QCOMPARE(handler.verboseLevel(), LoggingHandler::VerbosityQuiet);
        QVERIFY(!handler.isVerbose());
        handler.setVerbose(true);
        QCOMPARE(handler.verboseLevel(), LoggingHandler::VerbosityVerbose);
        handler.setVerbose(true);
        handler.setVerbose(true);
        QCOMPARE(handler.verboseLevel(), LoggingHandler::VerbosityFull);
        // Shows that the surplus step up was not stored: three steps were taken from quiet, yet
        // one step down already leaves VerbosityFull.
        handler.setVerbose(false);
        QCOMPARE(handler.verboseLevel(), LoggingHandler::VerbosityVerbose);
    }

    void filterRules_data()
    {
        QTest::addColumn<bool>("rulesGiven");
        QTest::addColumn<QString>("rules");
        QTest::addColumn<bool>("commandRun");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("expected");

        QTest::newRow("wizard") << false << QString() << false << 0
                                << "tolv.* = true\ntolv.developer.build = false\n";
        // Qt lets the last matching rule win, so the line appended at level 2 overrides the
        // "false" before it.
        QTest::newRow("wizard, full")
            << false << QString() << false << 2
            << "tolv.* = true\ntolv.developer.build = false\n\ntolv.developer.build = true\n";
        QTest::newRow("command")
            << false << QString() << true << 1
            << "tolv.* = false\ntolv.installer.* = true\ntolv.server = true\n"
               "tolv.progress.indicator = true\n";
        // Commas become line breaks and the empty part between two of them vanishes. The given
        // rules follow "tolv.* = false", and the ones a command would otherwise get are not added.
        QTest::newRow("rules option wins")
            << true << "tolv.server=true,,tolv.installer.installlog=false" << true << 0
            << "tolv.* = false\ntolv.server=true\ntolv.installer.installlog=false";
        // rulesGiven tells an empty option from an absent one: the "wizard" row has the same rules
        // text but switches the categories on.
        QTest::newRow("empty rules option") << true << QString() << false << 0 << "tolv.* = false\n";
    }

    void filterRules()
    {
        QFETCH(bool, rulesGiven);
        QFETCH(QString, rules);
        QFETCH(bool, commandRun);
        QFETCH(int, level);
        QFETCH(QString, expected);
        QCOMPARE(LoggingHandler::filterRules(rulesGiven, rules, commandRun,
                                             LoggingHandler::VerbosityLevel(level)),
                 expected);
    }

    // Logs from eight threads at once through the installed handler. A torn or mixed line misses
    // the pattern, a lost one breaks the count of 80000, and the table of seen lines finds a
    // repeated line that stands in for a missing one.
    void manyThreads_everyLineWhole()
    {
        const int threads = 8;
        const int linesPerThread = 10000;
        StdoutCapture capture;
        const QtMessageHandler previous = qInstallMessageHandler(LoggingHandler::installedMessageHandler);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([t] {
                for (int i = 0; i < linesPerThread; ++i)
                    qCWarning(Nuvex::lcInstallerInstallLog, "thread %d line %d", t, i);
            });
        }
        // Every worker has to finish before the old handler returns and text() ends the capture,
        // or late lines would go elsewhere.
        for (std::thread &worker : workers)
            worker.join();
        qInstallMessageHandler(previous);

        const QStringList lines = capture.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), threads * linesPerThread);
        // The thread number is matched as a single digit, which covers 0 to 7; more than ten
        // threads would need a wider pattern.
        const QRegularExpression pattern(QStringLiteral(
            "^\\[\\d+\\] Warning: thread (\\d) line (\\d+) \\(.*tst_logging\\.cpp:\\d+, .*\\)$"));
        std::vector<std::vector<bool>> seen(threads, std::vector<bool>(linesPerThread));
        for (const QString &line : lines) {
            const QRegularExpressionMatch match = pattern.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            seen[match.captured(1).toInt()][match.captured(2).toInt()] = true;
        }
        for (const auto &thread : seen)
            QVERIFY(std::all_of(thread.cbegin(), thread.cend(), [](bool b) { return b; }));
    }
};

// The child roles are handled before QTest sees the arguments, as it would try to read them as its
// own options.
int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], ProgressChildArgument) == 0) {
        // Child on a pseudo-terminal: progress lines, then one ordinary line.
        QCoreApplication app(argc, argv);
        qInstallMessageHandler(LoggingHandler::installedMessageHandler);
        qCDebug(Nuvex::lcProgressIndicator, "10%%");
        qCDebug(Nuvex::lcProgressIndicator, "20%%");
        // Raised only now, so the progress lines are shown to appear at the starting level; the
        // ordinary debug line after them would be dropped when quiet.
        LoggingHandler::instance().setVerbose(true);
        qCDebug(Nuvex::lcInstallerInstallLog, "done");
        return 0;
    }
    if (argc > 1 && qstrcmp(argv[1], FatalChildArgument) == 0) {
        QCoreApplication app(argc, argv);
        qInstallMessageHandler(LoggingHandler::installedMessageHandler);
        qFatal("cannot go on");
        return 0;
    }
    QCoreApplication app(argc, argv);
    tst_Logging test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logging.moc"
