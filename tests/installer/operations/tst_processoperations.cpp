/*
 * Tests operations that run programs or act on the installer process: capturing a program's output
 * in an installer value, overriding environment variables for child processes, requesting a
 * restart, and reporting programs that should be stopped. Shell scripts and copied binaries in
 * temporary folders serve as the programs. The Environment instance and SelfRestarter's restart
 * flag are process-wide and outlive a single test, so tests that change them put them back at the
 * end. Failures are judged by the operation's return value together with its error number or error
 * text.
 */
#include "installer/core/packagemanagercore.h"
#include "installer/operations/consumeoutputoperation.h"
#include "installer/operations/elevatedexecuteoperation.h"
#include "installer/operations/environmentvariableoperation.h"
#include "installer/operations/fakestopprocessforupdateoperation.h"
#include "installer/operations/selfrestartoperation.h"
#include "installer/system/selfrestarter.h"
#include "lumotools/system/environment.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using LumoUpdater::Environment;
using LumoUpdater::UpdateOperation;
using Nuvex::PackageManagerCore;

namespace {

// A small executable script in the folder.
QString writeScript(const QTemporaryDir &dir, const QString &name, const QByteArray &body)
{
    // Gives the script's full path, or an empty string when the file cannot be opened. The shebang
    // line lets the operations start it directly as a program.
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write("#!/bin/sh\n" + body + '\n');
    // Closing writes out the buffered text, and Linux refuses to execute a file that is still open
    // for writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Runs the script through the execute operation, because its child process is where overridden
// variables must become visible. A failure comes back as text beginning with "failed: ", so the
// caller's comparison shows the reason.
QString executeOutput(const QString &script)
{
    Nuvex::ElevatedExecuteOperation execute(nullptr);
    execute.setArguments({ QStringLiteral("/bin/sh"), QStringLiteral("-c"), script });
    QString output;
    QObject::connect(&execute, &Nuvex::ElevatedExecuteOperation::outputTextChanged,
        [&output](const QString &text) { output += text; });
    if (!execute.performOperation())
        return QStringLiteral("failed: ") + execute.errorString();
    return output;
}

// The variable used by the environment tests; each one has to leave it without an override, or the
// next starts from the wrong state.
const QString Foo = QStringLiteral("SANDREL_TEST_FOO");

} // namespace

class tst_ProcessOperations : public QObject
{
    Q_OBJECT

private slots:
    void names()
    {
        QCOMPARE(Nuvex::ConsumeOutputOperation(nullptr).name(), QStringLiteral("ConsumeOutput"));
        QCOMPARE(Nuvex::EnvironmentVariableOperation(nullptr).name(),
            QStringLiteral("EnvironmentVariable"));
        QCOMPARE(Nuvex::SelfRestartOperation(nullptr).name(), QStringLiteral("SelfRestart"));
        QCOMPARE(Nuvex::FakeStopProcessForUpdateOperation(nullptr).name(),
            QStringLiteral("FakeStopProcessForUpdate"));
    }

    // ConsumeOutput

    void consumeOutput_storesOutputExactly()
    {
        QTemporaryDir dir;
        // The script prints its two arguments around a bar, which would show an argument that was
        // split at the space or lost its quotes, and then a line with a placeholder.
        const QString program = writeScript(
            dir, QStringLiteral("version"), "printf '%s|%s\\n' \"$1\" \"$2\"; echo '@Name@ 1.2.3'");
        PackageManagerCore core;
        core.setValue(QStringLiteral("Name"), QStringLiteral("Tool"));
        Nuvex::ConsumeOutputOperation operation(&core);
        operation.setArguments(
            { QStringLiteral("Version"), program, QStringLiteral("a b"), QStringLiteral("\"c\"") });
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        // The output is kept with its line ends, while @Name@ reads as the core's value "Tool".
        QCOMPARE(core.value(QStringLiteral("Version")), QStringLiteral("a b|\"c\"\nTool 1.2.3\n"));
        QVERIFY(operation.undoOperation());
        QCOMPARE(core.value(QStringLiteral("Version")), QStringLiteral("a b|\"c\"\nTool 1.2.3\n"));
    }

    // A program that prints nothing is tried again, three runs in all, and the operation still
    // succeeds with an empty value.
    void consumeOutput_silentProgramRunsThreeTimes()
    {
        QTemporaryDir dir;
        const QString runs = dir.filePath(QStringLiteral("runs"));
        // Each run appends one line to the file named in its argument, so the file counts the runs
        // without producing any output.
        const QString program = writeScript(dir, QStringLiteral("silent"), "echo run >> \"$1\"");
        PackageManagerCore core;
        core.setValue(QStringLiteral("Out"), QStringLiteral("before"));
        Nuvex::ConsumeOutputOperation operation(&core);
        operation.setArguments({ QStringLiteral("Out"), program, runs });
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QStringLiteral("Cannot get any query output from "
                                      "executable \"%1\"")
                           .arg(program)));
        QVERIFY(operation.performOperation());
        // The default is returned only for an unknown key. Getting an empty string instead of
        // "missing" shows that the key is present and that "before" was overwritten.
        QCOMPARE(core.value(QStringLiteral("Out"), QStringLiteral("missing")), QString());
        QFile file(runs);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("run\nrun\nrun\n"));
    }

    // The first run creates the marker and sleeps. exec replaces the shell by sleep, so killing
    // the started process ends the sleep too and leaves no child behind. The second run finds the
    // marker and prints the answer.
    void consumeOutput_programThatHangsIsKilledAndStartedAgain()
    {
        QTemporaryDir dir;
        // Existence of this file tells the script which run it is in; the spaces in the name also
        // check that the argument arrives whole.
        const QString marker = dir.filePath(QStringLiteral("first run done"));
        // The first run hangs; the next one answers.
        const QString program = writeScript(dir, QStringLiteral("slow"),
            "if [ -e \"$1\" ]; then echo answer; else : > \"$1\"; exec sleep 100; fi");
        PackageManagerCore core;
        Nuvex::ConsumeOutputOperation operation(&core);
        operation.setArguments({ QStringLiteral("Out"), program, marker });
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QStringLiteral("\"%1\" process is still running, need to "
                                      "kill it.")
                           .arg(program)));
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QCOMPARE(core.value(QStringLiteral("Out")), QStringLiteral("answer\n"));
    }

    // %1 in a text stands for the path of the program in that row; a text without it is compared
    // as it is. The first two rows name a program that could run, so their errors must come from
    // the checks made before starting it.
    void consumeOutput_failures_data()
    {
        QTest::addColumn<bool>("withCore");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorText");

        QTest::newRow("no core") << false << "Key"
                                 << "script" << 128
                                 << "Needed installer object in ConsumeOutput operation is empty.";
        QTest::newRow("empty key") << true << ""
                                   << "script" << 128
                                   << "Cannot save the output of \"%1\" to an empty installer key "
                                      "value.";
        QTest::newRow("not executable")
            << true << "Key"
            << "plain" << 128 << "File \"%1\" does not exist or is not an executable binary.";
        QTest::newRow("missing") << true << "Key"
                                 << "missing" << 128
                                 << "File \"%1\" does not exist or is not an executable binary.";
        QTest::newRow("crash") << true << "Key"
                               << "crash" << 128 << "Running \"%1\" resulted in a crash.";
    }

    void consumeOutput_failures()
    {
        QFETCH(bool, withCore);
        QFETCH(QString, key);
        QFETCH(QString, program);
        QFETCH(int, error);
        QFETCH(QString, errorText);

        QTemporaryDir dir;
        const QString marker = dir.filePath(QStringLiteral("ran"));
        // Only this script creates the marker, so its absence at the end proves that a rejected
        // call never started it.
        writeScript(dir, QStringLiteral("script"), "echo out; : > " + marker.toLocal8Bit());
        // The shell prints first and then kills itself, so there is output to hand, and still it
        // must not be saved.
        writeScript(dir, QStringLiteral("crash"), "echo out; kill -9 $$");
        QFile plain(dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("#!/bin/sh\necho out\n");
        plain.close();

        PackageManagerCore core;
        Nuvex::ConsumeOutputOperation operation(withCore ? &core : nullptr);
        const QString path = dir.filePath(program);
        operation.setArguments({ key, path });
        if (program == QLatin1String("crash"))
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("crashed with exit code")));
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), error);
        QCOMPARE(operation.errorString(), errorText.arg(path));
        QVERIFY(!QFile::exists(marker));
        QVERIFY(!core.containsValue(key));
    }

    void consumeOutput_needsTwoArguments()
    {
        PackageManagerCore core;
        Nuvex::ConsumeOutputOperation operation(&core);
        operation.setArguments({ QStringLiteral("Key") });
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), int(UpdateOperation::ErrorInvalidArgument));
        QCOMPARE(operation.errorString(),
            QStringLiteral("Invalid arguments in ConsumeOutput: 1 arguments given, at least 2 "
                           "arguments expected in the form: <to be saved installer key name> "
                           "<executable> [argument1] [argument2] [...]."));
    }

    // EnvironmentVariable

    void environmentVariable_setsOverrideAndUndoRestoresIt()
    {
        Environment &environment = Environment::instance();
        environment.setTemporaryValue(Foo, QStringLiteral("before"));
        Nuvex::EnvironmentVariableOperation operation(nullptr);
        operation.setArguments({ Foo, QStringLiteral("1") });
        QVERIFY(operation.performOperation());
        // Performing records the value it replaces, and undo reads it from here.
        QCOMPARE(operation.value(QStringLiteral("oldvalue")), QVariant(QStringLiteral("before")));
        QCOMPARE(environment.value(Foo), QStringLiteral("1"));
        // The script is printf %s "$SANDREL_TEST_FOO", so the child process itself reports what it
        // received.
        QCOMPARE(executeOutput(QStringLiteral("printf %s \"$") + Foo + QLatin1Char('"')),
            QStringLiteral("1"));
        // The installer's own environment is not touched.
        QVERIFY(!qEnvironmentVariableIsSet(qPrintable(Foo)));

        QVERIFY(operation.undoOperation());
        QCOMPARE(environment.value(Foo), QStringLiteral("before"));
        // Undo has brought back "before", which is still an override and would reach the next
        // test.
        environment.removeTemporaryValue(Foo);
    }

    void environmentVariable_undoOfUnsetVariableLeavesItUnset()
    {
        Environment &environment = Environment::instance();
        QVERIFY(!environment.hasTemporaryValue(Foo));
        Nuvex::EnvironmentVariableOperation operation(nullptr);
        operation.setArguments({ Foo, QStringLiteral("1") });
        QVERIFY(operation.performOperation());
        QVERIFY(operation.undoOperation());
        QVERIFY(!environment.hasTemporaryValue(Foo));
        // The form ${NAME-unset} gives "unset" only when the variable does not exist; an empty
        // value would print nothing. The check thus tells a removed override from one set to an
        // empty string.
        QCOMPARE(executeOutput(QStringLiteral("printf %s \"${") + Foo + QLatin1String("-unset}\"")),
            QStringLiteral("unset"));

        // The same after a round trip through the persisted form.
        Nuvex::EnvironmentVariableOperation first(nullptr);
        first.setArguments({ Foo, QStringLiteral("2") });
        QVERIFY(first.performOperation());
        Nuvex::EnvironmentVariableOperation restored(nullptr);
        QVERIFY(restored.fromXml(first.toXml().toString()));
        // The record must also carry the absence of an earlier value, otherwise the restored
        // operation would set the variable to something instead of removing it.
        QVERIFY(restored.undoOperation());
        QVERIFY(!environment.hasTemporaryValue(Foo));
    }

    // Performing "one" and then "two" records "start" in one and "1" in two. In reverse order,
    // undoing two gives "1" and undoing one gives "start". In performed order, undoing one finds
    // "2", which is not the value it set, and leaves it; undoing two then writes back its recorded
    // "1".
    void environmentVariable_twoOperationsUndoneInEitherOrder_data()
    {
        QTest::addColumn<bool>("reverseOrder");
        QTest::addColumn<QString>("afterFirstUndo");
        QTest::addColumn<QString>("afterSecondUndo");
        QTest::newRow("reverse order") << true << "1"
                                       << "start";
        QTest::newRow("performed order") << false << "2"
                                         << "1";
    }

    void environmentVariable_twoOperationsUndoneInEitherOrder()
    {
        QFETCH(bool, reverseOrder);
        QFETCH(QString, afterFirstUndo);
        QFETCH(QString, afterSecondUndo);
        Environment &environment = Environment::instance();
        environment.setTemporaryValue(Foo, QStringLiteral("start"));
        Nuvex::EnvironmentVariableOperation one(nullptr);
        one.setArguments({ Foo, QStringLiteral("1") });
        Nuvex::EnvironmentVariableOperation two(nullptr);
        two.setArguments({ Foo, QStringLiteral("2") });
        QVERIFY(one.performOperation());
        QVERIFY(two.performOperation());
        QVERIFY((reverseOrder ? two : one).undoOperation());
        QCOMPARE(environment.value(Foo), afterFirstUndo);
        QVERIFY((reverseOrder ? one : two).undoOperation());
        QCOMPARE(environment.value(Foo), afterSecondUndo);
        environment.removeTemporaryValue(Foo);
    }

    void environmentVariable_wrongArgumentCount()
    {
        Nuvex::EnvironmentVariableOperation operation(nullptr);
        operation.setArguments({ Foo });
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), int(UpdateOperation::ErrorInvalidArgument));
        QCOMPARE(operation.errorString(),
            QStringLiteral("Invalid arguments in EnvironmentVariable: 1 arguments given, 2 "
                           "to 4 arguments expected."));
        QVERIFY(!Environment::instance().hasTemporaryValue(Foo));

        // Undo checks the count as well; five arguments are one over the limit. It returns false
        // but, unlike perform, sets no error text.
        Nuvex::EnvironmentVariableOperation undo(nullptr);
        undo.setArguments({ Foo, QStringLiteral("1"), QStringLiteral("a"), QStringLiteral("b"),
            QStringLiteral("c") });
        QVERIFY(!undo.undoOperation());
        QCOMPARE(undo.errorString(), QString());
    }

    // SelfRestart

    void selfRestart_failures_data()
    {
        // Each row breaks exactly one condition, so the text shows which check refused the call. A
        // missing core and a wrong mode share the number 128, and wrong arguments give 1.
        QTest::addColumn<bool>("withCore");
        QTest::addColumn<bool>("maintainer");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("no core") << false << true << QStringList() << 128
                                 << "Installer object needed in operation SelfRestart is empty.";
        QTest::newRow("installer mode")
            << true << false << QStringList() << 128
            << "Self Restart: Only valid within updater or package manager mode.";
        QTest::newRow("argument") << true << true << QStringList { "x" } << 1
                                  << "Self Restart: Invalid arguments";
    }

    void selfRestart_failures()
    {
        QFETCH(bool, withCore);
        QFETCH(bool, maintainer);
        QFETCH(QStringList, arguments);
        QFETCH(int, error);
        QFETCH(QString, errorText);
        QByteArray self("self");
        char *argv[] = { self.data() };
        SelfRestarter restarter(1, argv);
        PackageManagerCore core;
        if (maintainer)
            core.setPackageManager();
        Nuvex::SelfRestartOperation operation(withCore ? &core : nullptr);
        operation.setArguments(arguments);
        operation.backup();
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), error);
        QCOMPARE(operation.errorString(), errorText);
        QVERIFY(!SelfRestarter::restartOnQuit());
    }

    void selfRestart_requestsRestartAndUndoRestoresEarlierRequest_data()
    {
        QTest::addColumn<bool>("earlier");
        QTest::newRow("none before") << false;
        QTest::newRow("requested before") << true;
    }

    void selfRestart_requestsRestartAndUndoRestoresEarlierRequest()
    {
        QFETCH(bool, earlier);
        QByteArray self("self");
        char *argv[] = { self.data() };
        SelfRestarter restarter(1, argv);
        SelfRestarter::setRestartOnQuit(earlier);
        PackageManagerCore core;
        core.setUpdater();
        Nuvex::SelfRestartOperation operation(&core);
        // Backup has to come before perform: it stores the flag as it is now, and after perform
        // the flag would be true in both rows.
        operation.backup();
        QCOMPARE(operation.value(QStringLiteral("PreviousSelfRestart")), QVariant(earlier));
        QVERIFY(operation.performOperation());
        QVERIFY(SelfRestarter::restartOnQuit());
        QVERIFY(operation.undoOperation());
        QCOMPARE(SelfRestarter::restartOnQuit(), earlier);
        // Nothing may start this test again when the restarter goes.
        SelfRestarter::setRestartOnQuit(false);
    }

    // FakeStopProcessForUpdate

    void fakeStop_undoFailsWhileNamedProgramsRun_data()
    {
        // With nothing running, undo clears the error number and leaves the earlier text in place.
        // With two programs, the message lists a before b although b is started first.
        QTest::addColumn<QStringList>("running");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("none running") << QStringList() << true << "earlier text";
        QTest::newRow("one running")
            << QStringList { "sandrel-fake-b" } << false
            << "This process should be stopped before continuing: sandrel-fake-b";
        QTest::newRow("two running")
            << QStringList { "sandrel-fake-b", "sandrel-fake-a" } << false
            << QString::fromUtf8("These processes should be stopped before continuing: \n   • "
                                 "sandrel-fake-a\n   • sandrel-fake-b");
    }

    void fakeStop_undoFailsWhileNamedProgramsRun()
    {
        QFETCH(QStringList, running);
        QFETCH(bool, result);
        QFETCH(QString, errorText);

        QTemporaryDir dir;
        // Destroyed before the temporary folder because it is declared after it. A check that
        // returns early thus still ends the processes before their files are deleted, since a
        // QProcess kills its program on destruction.
        std::vector<std::unique_ptr<QProcess>> processes;
        for (const QString &name : running) {
            // A copy of sleep under an unusual name gives a running process that can be found by
            // that name and is not confused with others on the machine.
            const QString copy = dir.filePath(name);
            QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), copy));
            processes.emplace_back(new QProcess);
            // Killed below; it sleeps far longer than any check takes.
            processes.back()->start(copy, { QStringLiteral("3600") });
            QVERIFY(processes.back()->waitForStarted(Deadline::Program));
        }

        PackageManagerCore core;
        Nuvex::FakeStopProcessForUpdateOperation operation(&core);
        // The empty entry between the commas and the one after the last comma must not count as
        // program names.
        operation.setArguments({ QStringLiteral("sandrel-fake-a,,sandrel-fake-b,") });
        // Performing succeeds even while the programs run; they are looked for on undo.
        QVERIFY(operation.performOperation());
        operation.setError(UpdateOperation::ErrorOperationFailed, QStringLiteral("earlier text"));
        QCOMPARE(operation.undoOperation(), result);
        QCOMPARE(operation.error(), result ? 0 : 128);
        QCOMPARE(operation.errorString(), errorText);

        // Waiting for the end matters, since a program still alive would be found by the undo of
        // the next row.
        for (auto &process : processes) {
            process->kill();
            process->waitForFinished(Deadline::Hang);
        }
    }

    void fakeStop_undoFailures()
    {
        Nuvex::FakeStopProcessForUpdateOperation noCore(nullptr);
        noCore.setArguments({ QStringLiteral("a") });
        QVERIFY(!noCore.undoOperation());
        QCOMPARE(noCore.error(), 128);
        QCOMPARE(noCore.errorString(), QStringLiteral("Cannot get package manager core."));

        PackageManagerCore core;
        Nuvex::FakeStopProcessForUpdateOperation twoArguments(&core);
        twoArguments.setArguments({ QStringLiteral("a"), QStringLiteral("b") });
        QVERIFY(!twoArguments.undoOperation());
        QCOMPARE(twoArguments.error(), 1);
        QCOMPARE(twoArguments.errorString(),
            QStringLiteral("Invalid arguments in FakeStopProcessForUpdate: 2 arguments given, "
                           "exactly 1 arguments expected."));
    }
};

QTEST_GUILESS_MAIN(tst_ProcessOperations)
#include "tst_processoperations.moc"
