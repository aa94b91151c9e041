/*
 * Runs real programs through the execute step and checks what they receive, print and return, and
 * how their failure is reported. An argument list can carry more than the command: a leading list
 * of allowed exit codes, markers for working directory, error text and error output, a final "&"
 * and a separate undo command. The tests show which of these are taken out and which reach the
 * program. Runner starts a step on the main thread or on a worker thread and gathers its output
 * under a lock. Other tests cover variables replaced at run time, the second attempt of undo,
 * cancelling and the saved exit code.
 */
#include "../../helpers/operations/operationtesthelpers.h"

#include "installer/core/packagemanagercore.h"
#include "installer/operations/elevatedexecuteoperation.h"
#include "installer/system/runandwait.h"
#include "lumotools/system/environment.h"

#include <QDomDocument>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <mutex>

using LumoUpdater::UpdateOperation;
using Nuvex::ElevatedExecuteOperation;
using Nuvex::PackageManagerCore;
using OperationTest::readFile;

namespace {

const QString Shell = QStringLiteral("/bin/sh");

// The step has to behave alike on both threads; the difference is which event loop is there to
// deliver its signals while it runs.
enum class Where { MainThread, WorkerThread };

// Runs one step the way the core does (on a pool thread while the main thread waits in a
// local event loop) or directly on the main thread, and collects the output signals.
struct Runner
{
    // Written on the thread that emits the signal and read by the test, so every access in this
    // struct takes the mutex.
    QStringList output;
    std::mutex mutex;

    bool run(ElevatedExecuteOperation &operation, UpdateOperation::OperationType step, Where where)
    {
        // The direct connection runs the lambda at once in the emitting thread. A queued one could
        // deliver text after the step has returned, and the comparison would then miss the end of
        // the output.
        QObject::connect(
            &operation, &ElevatedExecuteOperation::outputTextChanged, &operation,
            [this](const QString &text) {
                std::lock_guard<std::mutex> lock(mutex);
                output.append(text);
            },
            Qt::DirectConnection);
        // Captures the operation by reference, which is sound because run() does not return before
        // the call has finished on either path.
        auto call = [&operation, step]() {
            return step == UpdateOperation::Perform ? operation.performOperation()
                                                    : operation.undoOperation();
        };
        if (where == Where::MainThread)
            return call();

        // Blocks the test until the worker has finished and passes on the step's own result, while
        // the main thread keeps handling events.
        return Nuvex::runAndWait(call);
    }

    QString text()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return output.join(QString());
    }
};

void addWhereColumn()
{
    // The data slots that use this column share its name, which has to match the variable in
    // QFETCH(Where, where).
    QTest::addColumn<Where>("where");
}

} // namespace

// Lets Qt Test store the enum in a data column and fetch it again. The macro has to stand outside
// any namespace, hence its place here.
Q_DECLARE_METATYPE(Where)

class tst_ElevatedExecuteOperation : public QObject
{
    Q_OBJECT

private slots:
    void constructor_setsNameAndAsksForUnreplacedVariables()
    {
        ElevatedExecuteOperation operation(nullptr);
        QCOMPARE(operation.name(), QStringLiteral("Execute"));
        // Asks the caller to hand over arguments with their @Name@ placeholders still in them. The
        // step replaces them itself when it runs, as variables_areSubstitutedWhenTheStepRuns()
        // checks.
        QVERIFY(operation.requiresUnreplacedVariables());
        QVERIFY(operation.testOperation());
    }

    void perform_passesArgumentsUnchangedWithoutShell_data()
    {
        addWhereColumn();
        QTest::newRow("main thread") << Where::MainThread;
        QTest::newRow("worker thread") << Where::WorkerThread;
    }

    void perform_passesArgumentsUnchangedWithoutShell()
    {
        QFETCH(Where, where);
        // A shell would split, expand or run several of these strings. The last one looks like an
        // undo separator but has to reach the program as plain text; the word that splits off the
        // undo command here is UNDOEXECUTE.
        const QStringList tricky { QStringLiteral("two words"), QStringLiteral("\"double\""),
            QStringLiteral("'single'"), QStringLiteral("$HOME;ls|cat&"),
            QStringLiteral("`id` $(id) > x *"), QStringLiteral("UNDOOPERATION") };
        ElevatedExecuteOperation operation(nullptr);
        // The program gets a backslash and an n and turns them into a line break itself. printf
        // repeats its format for each argument, so six arguments give six bracketed lines, and an
        // argument split at its blank would give one more.
        operation.setArguments(
            QStringList { QStringLiteral("/usr/bin/printf"), QStringLiteral("[%s]\\n") } + tricky);
        Runner runner;
        QVERIFY2(runner.run(operation, UpdateOperation::Perform, where),
            qPrintable(operation.errorString()));
        QString expected;
        for (const QString &argument : tricky)
            expected += QLatin1Char('[') + argument + QLatin1String("]\n");
        QCOMPARE(runner.text(), expected);
        QCOMPARE(operation.value(QStringLiteral("ExitCode")), QVariant(0));
        QCOMPARE(operation.error(), int(UpdateOperation::ErrorNone));
    }

    // Without a list in braces just exit code 0 counts as success. A list replaces that default:
    // with "{1}" even 0 is a failure.
    void perform_judgesExitCode_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("errorText");

        QTest::newRow("allowed list")
            << QStringList { "{0,3}", Shell, "-c", "exit 3" } << true << 3 << QString();
        // The list may contain negative numbers, and the -1 must not keep the 0 after it from
        // being recognised.
        QTest::newRow("negative code in list")
            << QStringList { "{-1,0}", Shell, "-c", "exit 0" } << true << 0 << QString();
        QTest::newRow("code not allowed")
            << QStringList { Shell, "-c", "exit 5" } << false << 5
            << QStringLiteral("Execution failed (Unexpected exit code: 5): \"/bin/sh -c exit 5\"");
        QTest::newRow("zero not in list")
            << QStringList { "{1}", Shell, "-c", "exit 0" } << false << 0
            << QStringLiteral("Execution failed (Unexpected exit code: 0): \"/bin/sh -c exit 0\"");
        // The marker stands between the shell and its "-c". It has to be taken out before the
        // start, or the shell would treat it as a script name and not return 2.
        QTest::newRow("own error text") << QStringList { Shell, "errormessage=Setup failed", "-c",
            "exit 2" } << false << 2 << QStringLiteral("Setup failed");
        QTest::newRow("error text marker in any case") << QStringList { Shell, "-c", "exit 2",
            "ErrorMessage=Setup failed" } << false << 2 << QStringLiteral("Setup failed");
        // After a crash on Unix, Qt gives the signal number as the exit code, here 9. The list
        // allows 9, but a program that crashed has failed all the same.
        QTest::newRow("crash with allowed code")
            << QStringList { "{0,9}", Shell, "-c", "kill -9 $$" } << false << 9
            << QStringLiteral("Program crashed: \"/bin/sh -c kill -9 $$\"");
        // The exit code is judged before the crash, so the same signal gives the message about the
        // exit code when 9 is not in the list.
        QTest::newRow("crash with code not allowed")
            << QStringList { Shell, "-c", "kill -9 $$" } << false << 9
            << QStringLiteral(
                   "Execution failed (Unexpected exit code: 9): \"/bin/sh -c kill -9 $$\"");
    }

    void perform_judgesExitCode()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, result);
        QFETCH(int, exitCode);
        QFETCH(QString, errorText);

        ElevatedExecuteOperation operation(nullptr);
        operation.setArguments(arguments);
        QCOMPARE(operation.performOperation(), result);
        // The exit code is stored for failures as well as for successes, so it is checked before
        // the two cases part.
        QCOMPARE(operation.value(QStringLiteral("ExitCode")), QVariant(exitCode));
        if (result) {
            QCOMPARE(operation.error(), int(UpdateOperation::ErrorNone));
        } else {
            QCOMPARE(operation.error(), int(UpdateOperation::ErrorOperationFailed));
            QCOMPARE(operation.errorString(), errorText);
        }
    }

    void perform_logsErrorOutputOfFailedProgram()
    {
        ElevatedExecuteOperation operation(nullptr);
        operation.setArguments(
            { Shell, QStringLiteral("-c"), QStringLiteral("echo what went wrong >&2; exit 3") });
        // The expected message has to be announced before the step runs. Qt Test fails the test if
        // it does not appear, so this line is the check that the program's error output reaches
        // the log.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^what went wrong")));
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.value(QStringLiteral("ExitCode")), QVariant(3));
    }

    // The list of codes is recognised without blanks. "{ 0 }" is therefore taken as the program to
    // start, and the rest of the list as its arguments.
    void perform_bracedCodesWithBlanksAreAProgramName()
    {
        ElevatedExecuteOperation operation(nullptr);
        operation.setArguments(
            { QStringLiteral("{ 0 }"), Shell, QStringLiteral("-c"), QStringLiteral("exit 0") });
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), int(UpdateOperation::ErrorOperationFailed));
        QVERIFY2(operation.errorString().startsWith(
                     QStringLiteral("Cannot start: \"{ 0 } /bin/sh -c exit 0\": ")),
            qPrintable(operation.errorString()));
    }

    void perform_wrongArgumentsChangeNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("none") << QStringList() << 1
                              << QStringLiteral("Invalid arguments in Execute: 0 arguments given, "
                                                "at least 1 arguments expected.");
        // The number of arguments is counted up to UNDOOPERATION, which leaves none here. With
        // UNDOEXECUTE in the next row the count passes, and the failure comes later because the
        // command before the separator is empty.
        QTest::newRow("only undo separator")
            << QStringList { "UNDOOPERATION", "x" } << 1
            << QStringLiteral("Invalid arguments in Execute: 0 arguments given, at least 1 "
                              "arguments expected.");
        QTest::newRow("no program before undo command")
            << QStringList { "UNDOEXECUTE", "x" } << 1
            << QStringLiteral("Cannot run an empty command: no program is given in \"\".");
        // Two arguments are given, but both are markers. Once they are taken out no program is
        // left, and the message still shows the list as it was written.
        QTest::newRow("only markers")
            << QStringList { "workingdirectory=/tmp", "showStandardError" } << 1
            << QStringLiteral("Cannot run an empty command: no program is given in "
                              "\"workingdirectory=/tmp showStandardError\".");
    }

    void perform_wrongArgumentsChangeNothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, error);
        QFETCH(QString, errorText);
        ElevatedExecuteOperation operation(nullptr);
        operation.setArguments(arguments);
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), error);
        QCOMPARE(operation.errorString(), errorText);
        // The value is set when a program has run. Its absence shows that the refusal came before
        // any start.
        QVERIFY(!operation.hasValue(QStringLiteral("ExitCode")));
    }

    void perform_usesWorkingDirectory_data()
    {
        QTest::addColumn<QString>("marker");
        QTest::newRow("lower case") << "workingdirectory=";
        QTest::newRow("mixed case") << "WorkingDirectory=";
    }

    void perform_usesWorkingDirectory()
    {
        QFETCH(QString, marker);
        QTemporaryDir dir;
        ElevatedExecuteOperation operation(nullptr);
        operation.setArguments({ QStringLiteral("/bin/pwd"), marker + dir.path() });
        Runner runner;
        QVERIFY2(runner.run(operation, UpdateOperation::Perform, Where::MainThread),
            qPrintable(operation.errorString()));
        // The temporary folder may be reached through a link, while pwd prints the real path. The
        // canonical path makes the two comparable.
        QCOMPARE(runner.text(), QDir(dir.path()).canonicalPath() + QLatin1Char('\n'));
    }

    void perform_workingDirectoryMarkerInsideArgumentIsCutOut()
    {
        // "--workingdirectory=/x" names the folder "--/x", relative to the working folder: refused
        // before anything starts.
        ElevatedExecuteOperation operation(nullptr);
        operation.setArguments(
            { QStringLiteral("/bin/pwd"), QStringLiteral("--workingdirectory=/nonexistent") });
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.errorString(),
            QStringLiteral("The path \"--/nonexistent\" is not absolute."));
    }

    void perform_startsDetachedWithoutWaiting()
    {
        QTemporaryDir dir;
        const QString marker = dir.filePath(QStringLiteral("detached marker"));
        ElevatedExecuteOperation operation(nullptr);
        // The shell gets the marker path as $0, with its blank intact. "&" still counts as the
        // last argument although showStandardError follows it, because that marker is taken out
        // first.
        operation.setArguments({ Shell, QStringLiteral("-c"), QStringLiteral("echo done > \"$0\""),
            marker, QStringLiteral("&"), QStringLiteral("showStandardError") });
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        // Nobody waits for a detached program, so there is no exit code to store.
        QVERIFY(!operation.hasValue(QStringLiteral("ExitCode")));
        // The detached shell is a program of its own.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(marker).size() == 5, Deadline::Program);
        QCOMPARE(readFile(marker), QByteArray("done\n"));
    }

    void perform_detachedStartFailureIsReported()
    {
        ElevatedExecuteOperation operation(nullptr);
        // The program does not exist, so the start itself fails. The message joins the arguments
        // with blanks and keeps the "&".
        operation.setArguments(
            { QStringLiteral("/nonexistent/tool"), QStringLiteral("a b"), QStringLiteral("&") });
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), int(UpdateOperation::ErrorOperationFailed));
        QCOMPARE(operation.errorString(),
            QStringLiteral("Cannot start detached: \"/nonexistent/tool a b &\""));
    }

    // "&" asks for a detached start when it follows a program. As the sole argument it is the
    // program name, and the ordinary start message appears.
    void perform_ampersandAloneIsAProgramName()
    {
        ElevatedExecuteOperation operation(nullptr);
        operation.setArguments({ QStringLiteral("&") });
        QVERIFY(!operation.performOperation());
        QVERIFY2(operation.errorString().startsWith(QStringLiteral("Cannot start: \"&\": ")),
            qPrintable(operation.errorString()));
    }

    void perform_showStandardErrorMergesErrorOutput_data()
    {
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("expected");
        QTest::newRow("marker") << "showStandardError"
                                << "out\nerr\n";
        // The marker is recognised at the end of a longer argument too. In the row without a
        // marker, "plain" merely becomes the $0 of the shell and has no effect on the output.
        QTest::newRow("ends with marker") << "--showStandardError"
                                          << "out\nerr\n";
        QTest::newRow("no marker") << "plain"
                                   << "out\n";
    }

    void perform_showStandardErrorMergesErrorOutput()
    {
        QFETCH(QString, last);
        QFETCH(QString, expected);
        ElevatedExecuteOperation operation(nullptr);
        // The pause separates the two lines in time, so the step has to gather output for as long
        // as the program runs, not just its first piece.
        operation.setArguments({ Shell, QStringLiteral("-c"),
            QStringLiteral("echo out; sleep 0.2; echo err >&2"), last });
        Runner runner;
        QVERIFY2(runner.run(operation, UpdateOperation::Perform, Where::WorkerThread),
            qPrintable(operation.errorString()));
        QCOMPARE(runner.text(), expected);
    }

    void perform_environmentOverridesReachProgram()
    {
        // The value lives in the process-wide override table, not in the real environment of the
        // test. The program can see it just because the step passes the table on.
        LumoUpdater::Environment::instance().setTemporaryValue(
            QStringLiteral("SANDREL_EXECUTE_TEST"), QStringLiteral("a value"));
        ElevatedExecuteOperation operation(nullptr);
        operation.setArguments(
            { Shell, QStringLiteral("-c"), QStringLiteral("printf %s \"$SANDREL_EXECUTE_TEST\"") });
        Runner runner;
        QVERIFY(runner.run(operation, UpdateOperation::Perform, Where::MainThread));
        // Removed before the comparison, because a failing QCOMPARE leaves the test at once and
        // the value would then stay for later tests.
        LumoUpdater::Environment::instance().removeTemporaryValue(
            QStringLiteral("SANDREL_EXECUTE_TEST"));
        QCOMPARE(runner.text(), QStringLiteral("a value"));
    }

    void undo_runsUndoCommand_data()
    {
        addWhereColumn();
        QTest::newRow("main thread") << Where::MainThread;
        QTest::newRow("worker thread") << Where::WorkerThread;
    }

    void undo_runsUndoCommand()
    {
        QFETCH(Where, where);
        QTemporaryDir dir;
        const QString performed = dir.filePath(QStringLiteral("performed"));
        const QString undone = dir.filePath(QStringLiteral("undone"));
        ElevatedExecuteOperation operation(nullptr);
        // UNDOEXECUTE divides the list into two commands. In the second one the shell gets the
        // path as $0 and "x y" as $1, so the blank has to survive in the undo command too.
        operation.setArguments({ Shell, QStringLiteral("-c"), QStringLiteral("echo p > \"$0\""),
            performed, QStringLiteral("UNDOEXECUTE"), Shell, QStringLiteral("-c"),
            QStringLiteral("echo \"$1\" > \"$0\""), undone, QStringLiteral("x y") });
        Runner runner;
        QVERIFY(runner.run(operation, UpdateOperation::Perform, where));
        QCOMPARE(readFile(performed), QByteArray("p\n"));
        // Perform must run the first command alone; the file of the second appears after the undo.
        QVERIFY(!QFile::exists(undone));
        QVERIFY(runner.run(operation, UpdateOperation::Undo, where));
        QCOMPARE(readFile(undone), QByteArray("x y\n"));
    }

    void undo_withoutUndoCommandRunsNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // The command would return 7. If undo ran it by mistake, it would fail and store that
        // code, and both checks below would notice.
        QTest::newRow("no separator") << QStringList { Shell, "-c", "exit 7" };
        QTest::newRow("nothing after separator")
            << QStringList { Shell, "-c", "exit 7", "UNDOEXECUTE" };
    }

    void undo_withoutUndoCommandRunsNothing()
    {
        QFETCH(QStringList, arguments);
        ElevatedExecuteOperation operation(nullptr);
        operation.setArguments(arguments);
        QVERIFY(operation.undoOperation());
        QVERIFY(!operation.hasValue(QStringLiteral("ExitCode")));
    }

    void undo_failingCommandReportsExitCode()
    {
        ElevatedExecuteOperation operation(nullptr);
        operation.setArguments({ Shell, QStringLiteral("-c"), QStringLiteral("exit 0"),
            QStringLiteral("UNDOEXECUTE"), Shell, QStringLiteral("-c"), QStringLiteral("exit 4") });
        QVERIFY(operation.performOperation());
        QVERIFY(!operation.undoOperation());
        // The undo command's code replaces the 0 stored by perform, and codes other than 0 count
        // as failures for undo as well.
        QCOMPARE(operation.value(QStringLiteral("ExitCode")), QVariant(4));
        QCOMPARE(operation.errorString(),
            QStringLiteral("Execution failed (Unexpected exit code: 4): \"/bin/sh -c exit 4\""));
    }

    // TargetDir changes after the arguments are set and again before the undo. Each command has to
    // use the value of the moment it runs: "made" appears in the second folder, "unmade" in the
    // first.
    void variables_areSubstitutedWhenTheStepRuns()
    {
        QTemporaryDir first;
        QTemporaryDir second;
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), first.path());
        ElevatedExecuteOperation operation(&core);
        operation.setArguments({ Shell, QStringLiteral("-c"), QStringLiteral(": > \"$0\""),
            QStringLiteral("@TargetDir@/made"), QStringLiteral("UNDOEXECUTE"), Shell,
            QStringLiteral("-c"), QStringLiteral(": > \"$0\""),
            QStringLiteral("@TargetDir@/unmade") });
        core.setValue(QStringLiteral("TargetDir"), second.path());
        QVERIFY(operation.performOperation());
        QVERIFY(QFile::exists(second.filePath(QStringLiteral("made"))));
        // The replaced text is used for the run alone. The stored arguments keep the placeholder,
        // otherwise undo could not pick up a later value.
        QCOMPARE(operation.arguments().at(3), QStringLiteral("@TargetDir@/made"));
        core.setValue(QStringLiteral("TargetDir"), first.path());
        QVERIFY(operation.undoOperation());
        QVERIFY(QFile::exists(first.filePath(QStringLiteral("unmade"))));
    }

    void undo_retriesOnceWithCurrentValueOfOldVariable()
    {
        QTemporaryDir dir;
        const QString oldPath = dir.filePath(QStringLiteral("old"));
        const QString newPath = dir.filePath(QStringLiteral("new"));
        // Just the new folder is created. "test -d" therefore fails with the old path, and the
        // undo can succeed solely in its second attempt, where @TargetDir_OLD@ is replaced by the
        // value of TargetDir.
        QVERIFY(QDir().mkpath(newPath));
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir_OLD"), oldPath);
        core.setValue(QStringLiteral("TargetDir"), newPath);
        ElevatedExecuteOperation operation(&core);
        // The name appears in the debug message expected below, which identifies the component
        // whose undo is tried again.
        operation.setValue(QStringLiteral("component"), QStringLiteral("A"));
        // Fails while the old folder is named, succeeds with the new one.
        operation.setArguments({ QStringLiteral("UNDOEXECUTE"), Shell, QStringLiteral("-c"),
            QStringLiteral("test -d \"$0\" && : > \"$0/undone\""),
            QStringLiteral("@TargetDir_OLD@") });
        QTest::ignoreMessage(QtDebugMsg,
            qPrintable(QStringLiteral("Failed to run undo operation \"Execute\" for "
                                      "component A. Trying again with arguments "
                                      "/bin/sh, -c, test -d \"$0\" && : > "
                                      "\"$0/undone\", ")
                + newPath));
        QVERIFY2(operation.undoOperation(), qPrintable(operation.errorString()));
        QVERIFY(QFile::exists(newPath + QLatin1String("/undone")));
        // The first attempt did fail, but its error must not remain once the second one has
        // succeeded.
        QCOMPARE(operation.error(), int(UpdateOperation::ErrorNone));
        QCOMPARE(operation.errorString(), QString());
    }

    // TargetDir names an existing folder, so a second attempt with it would succeed. The failure
    // with code 1 from "test" shows that perform stops after the first.
    void perform_doesNotRetryWithOldVariables()
    {
        QTemporaryDir dir;
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir_OLD"), dir.filePath(QStringLiteral("old")));
        core.setValue(QStringLiteral("TargetDir"), dir.path());
        ElevatedExecuteOperation operation(&core);
        operation.setArguments({ Shell, QStringLiteral("-c"), QStringLiteral("test -d \"$0\""),
            QStringLiteral("@TargetDir_OLD@") });
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.value(QStringLiteral("ExitCode")), QVariant(1));
    }

    void cancel_stopsRunningProgram_data()
    {
        addWhereColumn();
        QTest::newRow("main thread") << Where::MainThread;
        QTest::newRow("worker thread") << Where::WorkerThread;
    }

    void cancel_stopsRunningProgram()
    {
        QFETCH(Where, where);
        ElevatedExecuteOperation operation(nullptr);
        // exec puts sleep in place of the shell, so the process that is stopped is the
        // long-running one itself and no child stays behind holding the output open.
        operation.setArguments(
            { Shell, QStringLiteral("-c"), QStringLiteral("echo started; exec sleep 100") });
        // Cancel once the program has shown that it runs, as the core does on an interruption.
        connect(
            &operation, &ElevatedExecuteOperation::outputTextChanged, this,
            [&operation]() { operation.cancelOperation(); }, Qt::QueuedConnection);
        // The queued connection calls cancelOperation() from the main thread's event loop, after
        // the output signal has returned. On the main thread this works because the step handles
        // events while it waits.
        Runner runner;
        QVERIFY(!runner.run(operation, UpdateOperation::Perform, where));
        QCOMPARE(operation.error(), int(UpdateOperation::ErrorOperationFailed));
        // The program ended through the terminate signal, number 15, and that number is stored as
        // its exit code.
        QCOMPARE(operation.value(QStringLiteral("ExitCode")), QVariant(15));
        QCOMPARE(runner.text(), QStringLiteral("started\n"));
    }

    void cancel_beforeARunDoesNotStopTheNextOne()
    {
        ElevatedExecuteOperation operation(nullptr);
        operation.setArguments({ Shell, QStringLiteral("-c"), QStringLiteral("sleep 0.3") });
        // Nothing is running yet, so this request must not be kept for later. The program sleeps
        // for 0.3 seconds, which gives a leftover request time to stop it and make the run fail.
        operation.cancelOperation();
        Runner runner;
        QVERIFY2(runner.run(operation, UpdateOperation::Perform, Where::WorkerThread),
            qPrintable(operation.errorString()));
    }

    void exitCode_isPersisted()
    {
        ElevatedExecuteOperation operation(nullptr);
        operation.setArguments(
            { QStringLiteral("{0,3}"), Shell, QStringLiteral("-c"), QStringLiteral("exit 3") });
        // The program returns 3 and not 0, so a restored value of 3 has to come from the record
        // and cannot be a default.
        QVERIFY(operation.performOperation());
        ElevatedExecuteOperation restored(nullptr);
        QVERIFY(restored.fromXml(operation.toXml().toString()));
        QCOMPARE(restored.value(QStringLiteral("ExitCode")), QVariant(3));
        // The list of allowed codes has to be saved with the rest, since perform takes it out for
        // the run but must not change the stored arguments.
        QCOMPARE(restored.arguments(), operation.arguments());
    }
};

// The core application made here provides the event loop that the worker runs and queued signals
// depend on, without needing a display.
QTEST_GUILESS_MAIN(tst_ElevatedExecuteOperation)
#include "tst_elevatedexecuteoperation.moc"
