// The exit code of every kind of command-line run of the real program, case by case as the
// README's table lists them: 0 done, 3 only when cancelling was chosen, 1 for every failure. A
// further test holds the table and these cases together.

#include "immutablepath.h"
#include "runfixtures.h"
#include "runningsandrel.h"
#include "runsandrel.h"
#include "sandrelfixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sys/mount.h>

using namespace RunFixtures;
using SandrelRun::Run;

namespace {

// One value for one way of running the program, from a plain install to a damaged journal. cases()
// ties a value to its README row and its exit code, and runScenario() carries it out, so a new
// value needs an entry in the first and a branch in the second. The enum is scoped because some
// names, such as LicenceRefused and StopSignal, are also those of the text constants below.
enum class Scenario {
    Install,
    InstallAnsweredFromPipe,
    Update,
    Remove,
    Purge,
    List,
    SearchWithoutMatch,
    CheckUpdatesWithoutUpdates,
    UpdateWithoutUpdates,
    UpdateNamedWithoutUpdate,
    InstallInstalledOnTool,
    LicenceRefused,
    LicenceEndOfInput,
    LicenceRefusedFromPipe,
    LicenceEndOfPipedInput,
    LicenceOverlongPipedAnswer,
    LicenceUnknownPipedAnswers,
    LicenceShownAgainFromPipe,
    ConfirmationRefused,
    ConfirmationEndOfInput,
    PurgeRefusedFromPipe,
    ConfirmationUnknownPipedAnswers,
    RemoveWithEmptyInput,
    FailedOperationCanceledByAutomaticAnswer,
    FailedOperationCanceledOnTerminal,
    StopSignal,
    FailedOperationUnattended,
    FailedOperationDefaultAnswer,
    FailedOperationEndOfInput,
    RemoveUndoFails,
    PurgeUndoFails,
    InstallUnknown,
    InstallVirtual,
    InstallUnknownBesideKnown,
    InstallVersionNotThere,
    InstallRequirementWithoutVersion,
    InstallOperatorWithoutColon,
    RemoveUnknown,
    UpdateUnknown,
    UpdateUnknownBesideUpdatable,
    NoDefaultComponent,
    RemoveWithoutNames,
    PurgeWithNames,
    PurgeWithVersionAsValue,
    PurgeWithoutKey,
    FilterWithoutEquals,
    SearchUnreadable,
    CheckUpdatesUnreadable,
    UpdateUnreadable,
    TooLittleSpace,
    DiskFull,
    ChecksumMismatch,
    MissingDependency,
    TargetNotEmpty,
    TargetInsideInstallation,
    RunningProgram,
    DataFileUnwritable,
    KeptWithoutJournal,
    JournalRefused,
    NoInstallerData,
    InvalidRepositoryAddress,
    CommandForTool,
};

// The texts from here to StartRefused are the first column of the README's table, word for word
// and with its backticks. readmeTable_listsEveryCase() compares them as strings, so a changed word
// or comma here has to be changed in the README too, and the other way round.
const char Done[] = "The command did what it was asked";
const char Listed[] = "`list`, `search` or `check-updates` printed what it found, also nothing";
const char NothingToDo[] = "Nothing to do: no updates, or every named component is installed";
const char LicenceRefused[] = "A licence was refused, on the terminal, from a pipe or a file, by "
                              "the end of the input, or by an answer it does not know from a pipe "
                              "or a file";
const char ConfirmationRefused[] = "The confirmation was answered No, on the terminal, from a pipe "
                                   "or a file, by the end of the input, or by an answer it does "
                                   "not know from a pipe or a file";
const char CancelChosen[] = "Cancel was chosen for a question that offered to go on, by a "
                            "person or by an automatic answer (`--auto-answer`)";
const char StopSignal[] = "SIGINT, SIGTERM or SIGHUP during the run, while the program starts, "
                          "or during `list`, `search` or `check-updates`";
const char FailedUnattended[] = "An operation failed and nobody chose to cancel: its question "
                                "was answered by default (output not on a terminal, "
                                "`--default-answer`, `--reject-messages`, the end of the input)";
const char UndoFailed[]
    = "`update` or `rm` could not undo a step of the installed version (a file that cannot be "
      "deleted, a settings file that cannot be written) and nobody chose Ignore for its question "
      "(`--auto-answer installationErrorWithIgnore=Ignore` does): the installation is put back";
const char PurgeUndoFailed[]
    = "`purge` could not undo a step and what the step should have removed is still there "
      "(outside the target, or in a target that could not be removed), or the disk reported an "
      "error as it was to keep what an undone step wrote (a settings file written whole, whose "
      "folder could not be synced), and nobody chose Ignore for its question: the purge goes on "
      "to its end and names each such step's error";
const char BadName[] = "A component named on the command line does not exist (or not in a "
                       "version its requirement allows), is virtual or is not installed, or its "
                       "requirement names no version";
const char NoDefault[] = "`install` without names finds no component to install by default";
const char RemoveWithoutNames[] = "`rm` without names";
const char PurgeWithNames[] = "`purge` with component names (it takes none, also not written "
                              "`name=version`), or any command with an argument without a key "
                              "(`=`, `=x`)";
const char BadFilter[] = "A `--filter-packages` entry of `search` that is no `element=regex` pair";
const char Unreadable[] = "A repository cannot be read (`search`, `check-updates`, `update`)";
const char Space[] = "Too little disk space, or the disk fills up during the run";
const char Checksum[] = "A payload whose checksum does not match";
const char Dependency[] = "A dependency that no repository offers";
const char TargetRefused[] = "The target folder is refused (not empty, holding another "
                             "installation or inside one) or locked by another run";
const char Running[] = "A program of the installation still runs";
const char Unwritable[] = "The maintenance tool or its data file cannot be written";
const char KeptWithoutJournal[]
    = "`update`, `rm` or `purge` finds files kept aside by an interrupted run whose journal is "
      "gone, also from the kept folder: nothing is changed, and the files that are not as that "
      "run found them are named";
const char JournalRefused[]
    = "A start finds the journal of an interrupted run that it does not act on (damaged, cut "
      "short in the middle, written for another folder or another state of the installation, by "
      "an earlier version for a run that did not commit, or needing a kept folder that is gone): "
      "nothing is changed; copy the journal and `<tool>.kept` to a safe place, then move both "
      "out of the installation's folder";
const char StartRefused[] = "The start is refused: no installer data, a repository address that "
                            "is no valid URL, or a command that this program cannot run";

// The component's ordinary operations are added first and /bin/false last. That program does
// nothing but exit with 1, so the failure comes from an operation during the installation and not
// from the script itself.
const QByteArray FailingScript = "function Component() {}\n"
                                 "Component.prototype.createOperations = function() {\n"
                                 "    component.createOperations();\n"
                                 "    component.addOperation(\"Execute\", \"/bin/false\");\n"
                                 "}\n";

// Each case of the README's table with the runs that show it.
struct Case
{
    // One of the texts above. Entries that share it are variants of the same README row, so they
    // have to share the expected code as well: the same text with another code would count as a
    // second row.
    const char *readmeCase;
    int expected;
    // Becomes part of the test row's name in exitCode_data(), behind the expected code. It has to
    // differ only from variants with the same code: "update" is there once with 0 and once with 1.
    const char *variant;
    Scenario scenario;
};

// The single list behind both tests, built at the first call and handed out by reference. Its
// order matters: readmeTable_listsEveryCase() takes the rows in the order in which their texts
// first appear here, so the first entry of a new README row has to stand where the README has that
// row. Further variants add no row: the seven entries with LicenceRefused and 3 make one.
const QList<Case> &cases()
{
    static const QList<Case> list {
        { Done, 0, "install", Scenario::Install },
        { Done, 0, "install answered from a pipe, output to a file",
            Scenario::InstallAnsweredFromPipe },
        { Done, 0, "update", Scenario::Update },
        { Done, 0, "rm", Scenario::Remove },
        { Done, 0, "purge", Scenario::Purge },
        { Listed, 0, "list", Scenario::List },
        { Listed, 0, "search without a match", Scenario::SearchWithoutMatch },
        { Listed, 0, "check-updates without updates", Scenario::CheckUpdatesWithoutUpdates },
        { NothingToDo, 0, "update without updates", Scenario::UpdateWithoutUpdates },
        { NothingToDo, 0, "update of a component without an update",
            Scenario::UpdateNamedWithoutUpdate },
        { NothingToDo, 0, "install of an installed component", Scenario::InstallInstalledOnTool },
        { LicenceRefused, 3, "licence refused", Scenario::LicenceRefused },
        { LicenceRefused, 3, "end of input at the licence", Scenario::LicenceEndOfInput },
        { LicenceRefused, 3, "licence refused from a pipe, output to a file",
            Scenario::LicenceRefusedFromPipe },
        { LicenceRefused, 3, "licence, piped input at its end, output to a file",
            Scenario::LicenceEndOfPipedInput },
        { LicenceRefused, 3, "licence, a piped line of zeros too long for an answer",
            Scenario::LicenceOverlongPipedAnswer },
        { LicenceRefused, 3, "licence, unknown answers from a pipe as from yes, output to a file",
            Scenario::LicenceUnknownPipedAnswers },
        { LicenceRefused, 3, "licence, shown again and again from a pipe, output to a file",
            Scenario::LicenceShownAgainFromPipe },
        { ConfirmationRefused, 3, "confirmation refused", Scenario::ConfirmationRefused },
        { ConfirmationRefused, 3, "end of input at the confirmation",
            Scenario::ConfirmationEndOfInput },
        { ConfirmationRefused, 3, "purge refused from a pipe, output to a file",
            Scenario::PurgeRefusedFromPipe },
        { ConfirmationRefused, 3, "purge, unknown answers from a pipe, output to a file",
            Scenario::ConfirmationUnknownPipedAnswers },
        { ConfirmationRefused, 3, "rm with empty input, output to a file",
            Scenario::RemoveWithEmptyInput },
        { CancelChosen, 3, "failed operation, automatic answer Cancel",
            Scenario::FailedOperationCanceledByAutomaticAnswer },
        { CancelChosen, 3, "failed operation, Cancel typed",
            Scenario::FailedOperationCanceledOnTerminal },
        { StopSignal, 3, "SIGTERM", Scenario::StopSignal },
        { FailedUnattended, 1, "failed operation, output not on a terminal",
            Scenario::FailedOperationUnattended },
        { FailedUnattended, 1, "failed operation, --default-answer",
            Scenario::FailedOperationDefaultAnswer },
        { FailedUnattended, 1, "failed operation, end of input",
            Scenario::FailedOperationEndOfInput },
        { UndoFailed, 1, "rm whose file cannot be deleted", Scenario::RemoveUndoFails },
        { PurgeUndoFailed, 1, "purge whose file cannot be deleted", Scenario::PurgeUndoFails },
        { BadName, 1, "install of an unknown component", Scenario::InstallUnknown },
        { BadName, 1, "install of a virtual component", Scenario::InstallVirtual },
        { BadName, 1, "install of a known and an unknown component",
            Scenario::InstallUnknownBesideKnown },
        { BadName, 1, "install of a version that is not there", Scenario::InstallVersionNotThere },
        { BadName, 1, "install of a requirement without a version",
            Scenario::InstallRequirementWithoutVersion },
        { BadName, 1, "install of a requirement without its colon",
            Scenario::InstallOperatorWithoutColon },
        { BadName, 1, "rm of an unknown component", Scenario::RemoveUnknown },
        { BadName, 1, "update of an unknown component", Scenario::UpdateUnknown },
        { BadName, 1, "update of an updatable and an unknown component",
            Scenario::UpdateUnknownBesideUpdatable },
        { NoDefault, 1, "no default component", Scenario::NoDefaultComponent },
        { RemoveWithoutNames, 1, "rm without names", Scenario::RemoveWithoutNames },
        { PurgeWithNames, 1, "purge with a name", Scenario::PurgeWithNames },
        { PurgeWithNames, 1, "purge with name=version of an installed component",
            Scenario::PurgeWithVersionAsValue },
        { PurgeWithNames, 1, "purge with \"=\"", Scenario::PurgeWithoutKey },
        { BadFilter, 1, "filter without \"=\"", Scenario::FilterWithoutEquals },
        { Unreadable, 1, "search", Scenario::SearchUnreadable },
        { Unreadable, 1, "check-updates", Scenario::CheckUpdatesUnreadable },
        { Unreadable, 1, "update", Scenario::UpdateUnreadable },
        { Space, 1, "too little space", Scenario::TooLittleSpace },
        { Space, 1, "disk full", Scenario::DiskFull },
        { Checksum, 1, "checksum mismatch", Scenario::ChecksumMismatch },
        { Dependency, 1, "missing dependency", Scenario::MissingDependency },
        { TargetRefused, 1, "target folder not empty", Scenario::TargetNotEmpty },
        { TargetRefused, 1, "target folder inside an installation",
            Scenario::TargetInsideInstallation },
        { Running, 1, "program running", Scenario::RunningProgram },
        { Unwritable, 1, "data file unwritable", Scenario::DataFileUnwritable },
        { KeptWithoutJournal, 1, "files kept aside without a journal",
            Scenario::KeptWithoutJournal },
        { JournalRefused, 1, "damaged journal", Scenario::JournalRefused },
        { StartRefused, 1, "no installer data", Scenario::NoInstallerData },
        { StartRefused, 1, "invalid repository address", Scenario::InvalidRepositoryAddress },
        { StartRefused, 1, "update with an installer", Scenario::CommandForTool },
    };
    return list;
}

} // namespace

// Lets Scenario travel through the test table, where addColumn() and QFETCH need a registered
// type. The macro specialises a template of Qt's, so it has to stand outside the unnamed
// namespace, and before its first use in the class.
Q_DECLARE_METATYPE(Scenario)

class tst_ExitCodes : public QObject
{
    Q_OBJECT

private:
    // Holds the installer and the repositories for the whole test program and is removed with the
    // test object. initTestCase() fills it; the scenarios write into a folder of their own, so one
    // run cannot spoil the next one's input.
    QTemporaryDir m_work;
    QString m_installer;
    QString m_repository; // A 1.0 -> B, C, V (virtual), F (fails), P (large)
    QString m_unresolvable; // D needs Missing
    QString m_updates; // A 2.0
    QString m_huge; // A claims 10^15 bytes
    QString m_badChecksum; // A's payload does not match its checksum

    // What a run came to. Besides the program's own codes, exitCode carries two marks of this
    // test: -1 when a run hung or its output or files were wrong, which equals no expected code
    // and so fails the case, and -2 when the machine lacks something the case needs, which
    // exitCode() turns into a skip.
    struct Outcome
    {
        // Starts as a failure, so an outcome that nobody filled in cannot pass for a finished run.
        int exitCode = -1;
        QString output;
    };

    static Outcome outcomeOf(const Run &run)
    {
        return { run.exitCode, SandrelRun::transcript(run) };
    }

    Outcome runProgram(const QString &program, const QStringList &arguments,
        const QString &tmpDir = QString()) const
    {
        SandrelRun::Options options;
        options.program = program;
        options.tmpDir = tmpDir;
        return outcomeOf(SandrelRun::runSandrel(arguments, options));
    }

    // An unattended install with the installer. The licence and the confirmation are answered by
    // options, which leaves the question of a failed operation as the one a scenario may still
    // meet. Options in extra go before the command and names after it; an empty repository stands
    // for m_repository.
    Outcome install(const QString &target, const QStringList &names,
        const QString &repository = QString(), const QStringList &extra = {}) const
    {
        return runProgram(m_installer,
            extra
                + QStringList { "--root", target, "--accept-licenses", "--confirm-command",
                    "--set-temp-repository",
                    repositoryUrl(repository.isEmpty() ? m_repository : repository), "install" }
                + names);
    }

    // Runs the maintenance tool that an earlier install left in the target, so installed() has to
    // come first. By default it sees the repository that the target was installed from, which
    // offers nothing newer; m_updates is passed where A 2.0 should be found.
    Outcome tool(const QString &target, const QStringList &arguments,
        const QString &repository = QString()) const
    {
        return runProgram(target + QLatin1String("/maintenancetool"),
            QStringList { "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(repository.isEmpty() ? m_repository : repository) }
                + arguments);
    }

    // A run whose answers come from a pipe and whose output goes to a file. Where it asks, the
    // text names the option that answers the question; it never says it cannot read the answer.
    Outcome piped(const QString &program, const QStringList &arguments, const QByteArray &input,
        const QString &optionNamed) const
    {
        // Lives until the function returns, so the log is still there while outcomeOf() makes the
        // transcript.
        QTemporaryDir logDir;
        SandrelRun::Options options;
        options.program = program;
        options.input = input;
        options.outputFile = logDir.filePath(QStringLiteral("log"));
        Outcome outcome = outcomeOf(SandrelRun::runSandrel(arguments, options));
        // A right exit code with a wrong text is a failure too, so the code is overwritten
        // whatever it was. The output is kept, as exitCode() shows its end when the case fails.
        if (!outcome.output.contains(optionNamed)
            || outcome.output.contains(QLatin1String("User input is required"))) {
            outcome.exitCode = -1;
        }
        return outcome;
    }

    // A question on the terminal and what is typed when it shows up: the end of the input
    // (Ctrl-D) for an empty answer, a stop signal instead for a null one.
    struct Step
    {
        QString question;
        // The literal "" makes an array that is empty but not null, and QByteArray() makes a null
        // one. onTerminal() tells the two apart, so they cannot be exchanged.
        QByteArray answer;
    };

    // A run on a terminal, walked through its questions in order.
    Outcome onTerminal(const QString &program, const QStringList &arguments,
        const QList<Step> &steps, int signal = SIGTERM) const
    {
        QTemporaryDir tmp;
        RunningSandrel::Options options;
        options.program = program;
        options.arguments = arguments;
        options.tmpDir = tmp.path();
        options.terminal = true;
        RunningSandrel run(options);
        // The place in the output behind the last question that was answered. Searching from here
        // keeps a question that is still on the screen from being taken for the next one.
        int from = 0;
        for (const Step &step : steps) {
            if (!run.waitFor([&] { return run.output().indexOf(step.question, from) >= 0; })) {
                // The question did not show up although the program still runs: it waits for
                // something else. Waiting for its end would only hang, so the case fails here with
                // the name of the missing question and what the run has printed.
                if (!run.finished()) {
                    return { -1,
                        QLatin1String("Waits elsewhere than at ") + step.question
                            + run.describe() };
                }
                // The program ended before this question. The answers left over have nobody to
                // read them, and the exit code taken below decides the case.
                break;
            }
            // Moves behind the question just found: "Yes|No" at position 120 is six characters
            // long, so the next search starts at 126.
            from = run.output().indexOf(step.question, from) + step.question.size();
            // The test for null has to come first, since a null array is empty as well and would
            // otherwise be typed as the end of the input. Byte 4 is what Ctrl-D sends; at the
            // start of a line the terminal turns it into an end of input for the program.
            if (step.answer.isNull())
                run.sendSignal(signal);
            else
                run.type(step.answer.isEmpty() ? QByteArray("\x04") : step.answer);
        }
        run.waitForFinished();
        return { run.exitCode(), run.describe() };
    }

    // A target with A (and B) installed from the repository.
    QString installed(const QTemporaryDir &dir, Outcome *outcome) const
    {
        // The same path as the target in runScenario(). Callers therefore need only know whether
        // the result is empty and can go on with their own variable.
        const QString target = dir.filePath(QStringLiteral("T"));
        *outcome = install(target, { QStringLiteral("A") });
        // An empty string means that the install itself failed. Its exit code and text are then in
        // *outcome, which the callers return at once instead of running the command they were
        // meant to test.
        return outcome->exitCode == 0 ? target : QString();
    }

    // Carries out one scenario in a folder that is new for it. Scenarios about an existing
    // installation first make one with installed() and then run the command in question; the
    // outcome of that last command is returned. Where the exit code alone would not show that the
    // right thing happened, the branch also looks at the text or at the files and puts -1 in place
    // of the code.
    Outcome runScenario(Scenario scenario, const QTemporaryDir &dir)
    {
        // Not created here: for most scenarios the installer is the first to make it. The branches
        // that need something there beforehand put it there themselves.
        const QString target = dir.filePath(QStringLiteral("T"));
        // Leaves out the options that accept licences and confirm the command, so the program has
        // to ask. It ends with the command, so that names can be added behind it and further
        // options put in front.
        const QStringList terminalInstall { "--root", target, "--set-temp-repository",
            repositoryUrl(m_repository), "install" };
        Outcome outcome;
        switch (scenario) {
        case Scenario::Install:
            return install(target, { QStringLiteral("A") });
        case Scenario::InstallAnsweredFromPipe:
            // The two lines answer two questions in turn: "a" accepts the licence of A and "y"
            // confirms the command. The install goes through only if both are read from the pipe.
            return piped(m_installer, terminalInstall + QStringList { "A" }, "a\ny\n",
                QStringLiteral("--accept-licenses"));
        case Scenario::Update:
            if (installed(dir, &outcome).isEmpty())
                return outcome;
            return tool(target, { QStringLiteral("update") }, m_updates);
        case Scenario::Remove:
            if (installed(dir, &outcome).isEmpty())
                return outcome;
            return tool(target, { QStringLiteral("rm"), QStringLiteral("A") });
        case Scenario::RemoveUndoFails:
        case Scenario::PurgeUndoFails: {
            if (installed(dir, &outcome).isEmpty())
                return outcome;
            // Not even root may remove a name from an immutable folder.
            const QString share = target + QLatin1String("/share");
            // Needs a file system that knows the immutable flag, and the right to set it. Without
            // them the scenario cannot be brought about, so -2 makes it a skip and not a failure.
            if (!setImmutable(share, true))
                return { -2, QStringLiteral("the file system here has no immutable folders") };
            const bool purge = scenario == Scenario::PurgeUndoFails;
            Outcome removal = tool(target,
                purge ? QStringList { QStringLiteral("purge") }
                      : QStringList { QStringLiteral("rm"), QStringLiteral("A") });
            // Taken off again before anything is returned. An immutable folder would keep the
            // temporary folder around it from being deleted at the end of the test.
            setImmutable(share, false);
            // A purge goes on to its end and names what it could not remove.
            if (purge && removal.exitCode == 1
                && !removal.output.contains(QLatin1String("could not undo every step")))
                removal.exitCode = -1;
            return removal;
        }
        case Scenario::Purge:
            if (installed(dir, &outcome).isEmpty())
                return outcome;
            return tool(target, { QStringLiteral("purge") });
        case Scenario::List:
            if (installed(dir, &outcome).isEmpty())
                return outcome;
            return tool(target, { QStringLiteral("list") });
        case Scenario::SearchWithoutMatch:
            // The anchored expression fits none of the names in m_repository, so the search
            // succeeds with nothing to print. Finding nothing is expected to give 0, while
            // SearchUnreadable gives 1.
            return runProgram(m_installer,
                { "--set-temp-repository", repositoryUrl(m_repository), "search", "^NoSuch$" });
        case Scenario::CheckUpdatesWithoutUpdates:
            if (installed(dir, &outcome).isEmpty())
                return outcome;
            return tool(target, { QStringLiteral("check-updates") });
        case Scenario::UpdateWithoutUpdates:
            if (installed(dir, &outcome).isEmpty())
                return outcome;
            return tool(target, { QStringLiteral("update") });
        case Scenario::UpdateNamedWithoutUpdate:
            if (installed(dir, &outcome).isEmpty())
                return outcome;
            // m_updates holds A 2.0 but B still in version 1.0. An update exists there, just not
            // for the component that is named, which sets this apart from UpdateWithoutUpdates.
            return tool(target, { QStringLiteral("update"), QStringLiteral("B") }, m_updates);
        case Scenario::InstallInstalledOnTool:
            if (installed(dir, &outcome).isEmpty())
                return outcome;
            return tool(target, { QStringLiteral("install"), QStringLiteral("A") });
        case Scenario::LicenceRefused:
            return onTerminal(m_installer, terminalInstall + QStringList { "A" },
                { { QStringLiteral("Accept|Reject|Show"), "r\n" } });
        case Scenario::LicenceEndOfInput:
            return onTerminal(m_installer, terminalInstall + QStringList { "A" },
                { { QStringLiteral("Accept|Reject|Show"), "" } });
        case Scenario::LicenceRefusedFromPipe:
            return piped(m_installer, terminalInstall + QStringList { "A" }, "r\n",
                QStringLiteral("--accept-licenses"));
        case Scenario::LicenceEndOfPipedInput:
            return piped(m_installer, terminalInstall + QStringList { "A" }, QByteArray(),
                QStringLiteral("--accept-licenses"));
        case Scenario::LicenceOverlongPipedAnswer: {
            // As from /dev/zero: no answer, whatever follows the line, and the log says why.
            outcome = piped(m_installer, terminalInstall + QStringList { "A" },
                QByteArray(1 << 20, '\0') + "\na\ny\n", QStringLiteral("--accept-licenses"));
            // The line of zeros has 1,048,576 bytes, sixteen times the limit of 65,536. The "a"
            // and "y" behind it would accept and confirm if they were read after all, so a
            // components.xml in the target shows that the program went on when it should have
            // stopped.
            if (!outcome.output.contains(QLatin1String(
                    "A line of standard input is longer than 65536 bytes: it is taken as no "
                    "answer."))
                || QFileInfo::exists(target + QLatin1String("/components.xml"))) {
                outcome.exitCode = -1;
            }
            return outcome;
        }
        case Scenario::LicenceUnknownPipedAnswers:
        case Scenario::LicenceShownAgainFromPipe: {
            // Asked once: the answer it does not know ends the question, and the log names the
            // answers there are.
            const bool show = scenario == Scenario::LicenceShownAgainFromPipe;
            // The input repeats one answer 20,000 times, so a program that asked again after a bad
            // answer would print the message again and again. "y" would do for a confirmation but
            // is no answer to a licence. "s" is one the first time, when it shows the text, and no
            // longer the second time.
            outcome = piped(m_installer, terminalInstall + QStringList { "A" },
                QByteArray(show ? "s\n" : "y\n").repeated(20000),
                QStringLiteral("--accept-licenses"));
            const QString named = show
                ? QStringLiteral("The license was shown already: the answers left are Accept or "
                                 "Reject (A or R).")
                : QStringLiteral(
                    "Unknown answer \"y\": the answers are Accept, Reject or Show (A, R or S).");
            // The message has to be there exactly once, neither missing nor repeated. The
            // licence's text may appear once at most: it is shown for "s" and need not be for "y".
            // No components.xml may exist, as the licence was not accepted.
            if (outcome.output.count(named) != 1
                || outcome.output.count(QLatin1String("Terms of the alpha licence.")) > 1
                || QFileInfo::exists(target + QLatin1String("/components.xml"))) {
                outcome.exitCode = -1;
            }
            return outcome;
        }
        case Scenario::ConfirmationUnknownPipedAnswers: {
            if (installed(dir, &outcome).isEmpty())
                return outcome;
            // The purge asks for its confirmation and gets "maybe", 20,000 times over. As with the
            // licence, the first unknown answer has to end the question.
            outcome = piped(target + QLatin1String("/maintenancetool"), { "purge" },
                QByteArray("maybe\n").repeated(20000), QStringLiteral("--confirm-command"));
            // Checks both sides of the refusal: the message is printed once, and A and B are still
            // installed. An exit code of 3 after a purge that ran anyway would be caught here.
            if (outcome.output.count(QLatin1String(
                    "Unknown answer \"maybe\": the answers are Yes or No (Y or N).")) != 1
                || installedNames(target) != QStringList { "A", "B" }) {
                outcome.exitCode = -1;
            }
            return outcome;
        }
        case Scenario::PurgeRefusedFromPipe: {
            if (installed(dir, &outcome).isEmpty())
                return outcome;
            outcome = piped(target + QLatin1String("/maintenancetool"), { "purge" }, "n\n",
                QStringLiteral("--confirm-command"));
            // A refused purge must leave both components: A, which was asked for, and B, which
            // came with it as a dependency.
            if (installedNames(target) != QStringList { "A", "B" })
                outcome.exitCode = -1;
            return outcome;
        }
        case Scenario::RemoveWithEmptyInput: {
            if (installed(dir, &outcome).isEmpty())
                return outcome;
            // The input is at its end from the start, so the question for confirmation finds no
            // answer. That has to count as No and leave A installed.
            outcome = piped(target + QLatin1String("/maintenancetool"), { "rm", "A" }, QByteArray(),
                QStringLiteral("--confirm-command"));
            if (installedNames(target) != QStringList { "A", "B" })
                outcome.exitCode = -1;
            return outcome;
        }
        case Scenario::ConfirmationRefused:
            // The licence is accepted by option, so the confirmation is the first question that
            // the run stops at.
            return onTerminal(m_installer,
                QStringList { "--accept-licenses" } + terminalInstall + QStringList { "A" },
                { { QStringLiteral("Yes|No"), "N\n" } });
        case Scenario::ConfirmationEndOfInput:
            return onTerminal(m_installer,
                QStringList { "--accept-licenses" } + terminalInstall + QStringList { "A" },
                { { QStringLiteral("Yes|No"), "" } });
        case Scenario::FailedOperationCanceledByAutomaticAnswer:
            // F fails at /bin/false. The automatic answer chooses Cancel for that question, and a
            // chosen Cancel gives 3, where the same install without it gives 1 in
            // FailedOperationUnattended.
            return install(target, { QStringLiteral("F") }, QString(),
                { "--auto-answer", "installationErrorWithCancel=Cancel" });
        case Scenario::FailedOperationCanceledOnTerminal:
            return onTerminal(m_installer,
                QStringList { "--accept-licenses", "--confirm-command" } + terminalInstall
                    + QStringList { "F" },
                { { QStringLiteral("Retry|Ignore|Cancel"), "Cancel\n" } });
        case Scenario::StopSignal:
            // The null answer makes onTerminal() send SIGTERM when the confirmation shows up. The
            // program is then waiting for input, so the signal reaches it at a known point and not
            // at a random one.
            return onTerminal(m_installer,
                QStringList { "--accept-licenses" } + terminalInstall + QStringList { "A" },
                { { QStringLiteral("Yes|No"), QByteArray() } }, SIGTERM);
        case Scenario::FailedOperationUnattended:
            return install(target, { QStringLiteral("F") });
        case Scenario::FailedOperationDefaultAnswer:
            // Differs from FailedOperationUnattended by the option alone: answering by default is
            // asked for here, and there it follows from the output not being a terminal. Both have
            // to give 1, since nobody chose to cancel.
            return install(target, { QStringLiteral("F") }, QString(), { "--default-answer" });
        case Scenario::FailedOperationEndOfInput:
            // Ctrl-D ends one read and does not close the terminal, so the message that follows
            // can still be answered with Ok. Should the program end without that message,
            // onTerminal() drops the second step and the exit code decides.
            return onTerminal(m_installer,
                QStringList { "--accept-licenses", "--confirm-command" } + terminalInstall
                    + QStringList { "F" },
                { { QStringLiteral("Retry|Ignore|Cancel"), "" },
                    { QStringLiteral("installationError :"), "Ok\n" } });
        case Scenario::InstallUnknown:
            return install(target, { QStringLiteral("NoSuch") });
        case Scenario::InstallVirtual:
            return install(target, { QStringLiteral("V") });
        case Scenario::InstallUnknownBesideKnown:
            // A could be installed by itself. The unknown name next to it still has to make the
            // whole command fail.
            return install(target, { QStringLiteral("A"), QStringLiteral("NoSuch") });
        case Scenario::InstallVersionNotThere:
            // The requirement is well formed, but m_repository has A in version 1.0 alone. Besides
            // failing, the run has to say which versions there are, so that a user can correct the
            // command.
            outcome = install(target, { QStringLiteral("A:>=2.0") });
            if (!outcome.output.contains(QLatin1String("Available versions of A: 1.0.")))
                outcome.exitCode = -1;
            return outcome;
        case Scenario::InstallRequirementWithoutVersion:
        case Scenario::InstallOperatorWithoutColon: {
            // Two slips in writing a requirement: "A:>" has the colon and no version, "A>=1.0" has
            // a version and no colon. Each has its own message, and the text is checked so that
            // one is not reported as the other.
            const bool colon = scenario == Scenario::InstallRequirementWithoutVersion;
            outcome = install(target, { colon ? QStringLiteral("A:>") : QStringLiteral("A>=1.0") });
            const QString named = colon
                ? QStringLiteral("The version requirement \">\" names no version; write it with "
                                 "one, as in A:>1.0.")
                : QStringLiteral("A version requirement follows a \":\": A:>=1.0.");
            // Also fails the case if anything was installed: a requirement that cannot be read
            // must not be taken as a plain "A".
            if (!outcome.output.contains(named)
                || QFileInfo::exists(target + QLatin1String("/components.xml")))
                outcome.exitCode = -1;
            return outcome;
        }
        case Scenario::RemoveUnknown:
            if (installed(dir, &outcome).isEmpty())
                return outcome;
            return tool(target, { QStringLiteral("rm"), QStringLiteral("NoSuch") });
        case Scenario::UpdateUnknown:
            if (installed(dir, &outcome).isEmpty())
                return outcome;
            return tool(target, { QStringLiteral("update"), QStringLiteral("NoSuch") });
        case Scenario::UpdateUnknownBesideUpdatable:
            if (installed(dir, &outcome).isEmpty())
                return outcome;
            // m_updates does have a newer A, so there would be work to do. The unknown name beside
            // it has to give 1 all the same.
            return tool(target,
                { QStringLiteral("update"), QStringLiteral("A"), QStringLiteral("NoSuch") },
                m_updates);
        case Scenario::NoDefaultComponent:
            // None of the components made in initTestCase() is marked as a default, so a command
            // line that ends with "install" leaves nothing to choose.
            return install(target, {});
        case Scenario::RemoveWithoutNames:
            if (installed(dir, &outcome).isEmpty())
                return outcome;
            return tool(target, { QStringLiteral("rm") });
        case Scenario::PurgeWithNames:
        case Scenario::PurgeWithVersionAsValue:
        case Scenario::PurgeWithoutKey: {
            if (installed(dir, &outcome).isEmpty())
                return outcome;
            // A picture of the target's files before the purge. A purge that is refused for its
            // arguments must not have touched one of them, and comparing the whole tree shows that
            // better than the list of components.
            const QMap<QString, QByteArray> before = tree(target);
            const QString argument = scenario == Scenario::PurgeWithNames ? QStringLiteral("A")
                : scenario == Scenario::PurgeWithVersionAsValue        ? QStringLiteral("A=1.0")
                                                                       : QStringLiteral("=");
            // Three arguments with three messages: a bare name, a name with "=" where a colon
            // belongs, and a "=" with no key before it. The exit code is 1 for all of them, so the
            // text alone shows that the right one was recognised.
            const QString named = scenario == Scenario::PurgeWithoutKey
                ? QStringLiteral("sets a value without a key")
                : scenario == Scenario::PurgeWithVersionAsValue
                ? QStringLiteral("a version requirement is written A:1.0")
                : QStringLiteral("takes no component names");
            outcome = tool(target, { QStringLiteral("purge"), argument });
            if (tree(target) != before || !outcome.output.contains(named))
                outcome.exitCode = -1;
            return outcome;
        }
        case Scenario::FilterWithoutEquals:
            return runProgram(m_installer,
                { "--set-temp-repository", repositoryUrl(m_repository), "search",
                    "--filter-packages", "DisplayName" });
        case Scenario::SearchUnreadable:
            // Nothing creates this folder, so the address is well formed but there is no
            // repository behind it. The two scenarios below use the same path with an installed
            // tool.
            return runProgram(m_installer,
                { "--set-temp-repository", repositoryUrl(dir.filePath("missing")), "search" });
        case Scenario::CheckUpdatesUnreadable:
            if (installed(dir, &outcome).isEmpty())
                return outcome;
            return tool(target, { QStringLiteral("check-updates") },
                dir.filePath(QStringLiteral("missing")));
        case Scenario::UpdateUnreadable:
            if (installed(dir, &outcome).isEmpty())
                return outcome;
            return tool(
                target, { QStringLiteral("update") }, dir.filePath(QStringLiteral("missing")));
        case Scenario::TooLittleSpace:
            // The size check has to stop this run: A claims far more bytes than a disk here would
            // have free. DiskFull turns that check off and lets the disk really fill up.
            return install(target, { QStringLiteral("A") }, m_huge);
        case Scenario::DiskFull:
            return diskFull(dir);
        case Scenario::ChecksumMismatch:
            return install(target, { QStringLiteral("A") }, m_badChecksum);
        case Scenario::MissingDependency:
            return install(target, { QStringLiteral("D") }, m_unresolvable);
        case Scenario::TargetNotEmpty:
            // The target exists before the install and holds a file that does not belong to any
            // installation.
            SandrelFixtures::writeFile(target + QLatin1String("/mine.txt"), "the user's");
            return install(target, { QStringLiteral("A") });
        case Scenario::TargetInsideInstallation:
            if (installed(dir, &outcome).isEmpty())
                return outcome;
            // The inner folder itself does not exist yet, so it is not refused for being full.
            // What is wrong is the installation in the folder above it.
            return install(target + QLatin1String("/inner"), { QStringLiteral("A") });
        case Scenario::RunningProgram:
            return runningProgram(dir);
        case Scenario::DataFileUnwritable:
            if (installed(dir, &outcome).isEmpty())
                return outcome;
            // A folder now has the name of a file. Opening it for writing fails for every user,
            // also for root, whom mere permissions would not stop.
            QDir().mkpath(target + QLatin1String("/maintenancetool.dat.new"));
            // C is in the repository but not yet installed, so the tool has a real change to
            // record in its data.
            return tool(target, { QStringLiteral("install"), QStringLiteral("C") });
        case Scenario::KeptWithoutJournal: {
            if (installed(dir, &outcome).isEmpty())
                return outcome;
            // An earlier version of an installed file, kept aside by a run whose journal is gone.
            QDirIterator files(target + QLatin1String("/share"), QDir::Files,
                QDirIterator::Subdirectories);
            // The iterator gives no fixed order, so the file may belong to A or to B. Either will
            // do, as the path found is used for the rest of the scenario.
            if (!files.hasNext())
                return { -1, QStringLiteral("no installed file below share") };
            // The kept copy has the same path below the kept folder as the file has below the
            // target: share/A.txt becomes maintenancetool.kept/tree/share/A.txt.
            const QString relative = QDir(target).relativeFilePath(files.next());
            const QString kept = target + QLatin1String("/maintenancetool.kept/tree/") + relative;
            QDir().mkpath(QFileInfo(kept).absolutePath());
            QFile file(kept);
            // Eight bytes are the whole text with its line break. The content differs from the
            // installed file, which holds a name and a version such as "A1.0", so the kept file
            // and the installed one are not alike.
            if (!file.open(QIODevice::WriteOnly) || file.write("earlier\n") != 8)
                return { -1, QStringLiteral("cannot write %1").arg(kept) };
            // QFile buffers what is written. Closing it puts the bytes on the disk before another
            // process looks at them.
            file.close();
            Outcome update = tool(target, { QStringLiteral("update") }, m_updates);
            // The text is looked at only when the code is the expected one. With another code the
            // case fails anyway, and the real code is worth keeping.
            if (update.exitCode == 1 && !update.output.contains(relative))
                update.exitCode = -1;
            return update;
        }
        case Scenario::JournalRefused: {
            if (installed(dir, &outcome).isEmpty())
                return outcome;
            const QString journal = target + QLatin1String("/maintenancetool.journal");
            // These bytes are no journal. The tool has to refuse it even for `list`, which changes
            // nothing itself, because the journal is met at the start.
            SandrelFixtures::writeFile(journal, QByteArray(64, 'x'));
            Outcome refused = tool(target, { QStringLiteral("list") });
            // The user needs to learn what is wrong and what to do about it, so both parts of the
            // message are required.
            if (refused.exitCode == 1
                && (!refused.output.contains(QLatin1String("is damaged"))
                    || !refused.output.contains(QLatin1String(
                        "move the journal and that folder out of the installation's folder")))) {
                refused.exitCode = -1;
            }
            // Moved out as it says, the tool works on the installation.
            const QString away = dir.filePath(QStringLiteral("moved.journal"));
            // Follows the advice of the message: once the journal is outside the installation,
            // `list` has to work again. If it does not, the case fails with the output of that
            // second run, while the refused run stays the result otherwise.
            if (refused.exitCode == 1) {
                if (!QFile::rename(journal, away))
                    return { -1, QStringLiteral("cannot move %1").arg(journal) };
                const Outcome listed = tool(target, { QStringLiteral("list") });
                if (listed.exitCode != 0)
                    return { -1, listed.output };
            }
            return refused;
        }
        case Scenario::NoInstallerData:
            // The program as built, without the installer data that makeInstaller() adds to it for
            // the other scenarios.
            return runProgram(QStringLiteral(SANDREL_BINARY), { QStringLiteral("list") });
        case Scenario::InvalidRepositoryAddress:
            // The bracket of the IPv6 address is never closed, which makes the URL invalid. It is
            // passed as it stands and not through repositoryUrl(), which the other scenarios use
            // for paths.
            return runProgram(m_installer,
                { "--root", target, "--accept-licenses", "--confirm-command",
                    "--set-temp-repository", "http://[::1", "install", "A" });
        case Scenario::CommandForTool:
            // `update` works on an installation and belongs to the maintenance tool; m_installer
            // is asked for it here.
            return runProgram(m_installer, { QStringLiteral("update") });
        }
        // Reached by a value that has no branch above. The outcome is then still -1, so a
        // forgotten scenario fails and does not pass unseen.
        return outcome;
    }

    // The payload does not fit on the small file system that holds the target; the size check
    // is off, so the run finds out while it extracts.
    Outcome diskFull(const QTemporaryDir &dir)
    {
        const QString mountPoint = dir.filePath(QStringLiteral("small"));
        QDir().mkpath(mountPoint);
        // Mounting needs rights that an ordinary user lacks, and without them the case is skipped.
        // The size of 2 MiB is half of what P's large file needs, while the tool and its data have
        // to fit or fail within it too.
        if (::mount("sandrel-small", QFile::encodeName(mountPoint).constData(), "tmpfs",
                MS_NOSUID | MS_NODEV, "size=2m")
            != 0) {
            return { -2, QStringLiteral("cannot mount a small tmpfs") };
        }
        // The outcome is kept in a variable so that the file system can be detached before
        // returning. A mount left behind would keep the temporary folder from being deleted.
        const Outcome outcome = install(mountPoint + QLatin1String("/T"), { QStringLiteral("P") },
            QString(), { "--no-size-checking" });
        ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
        return outcome;
    }

    // Keeps a process alive whose program file lies in the installation while the tool tries to
    // remove A.
    Outcome runningProgram(const QTemporaryDir &dir)
    {
        Outcome outcome;
        const QString target = installed(dir, &outcome);
        if (target.isEmpty())
            return outcome;
        QDir().mkpath(target + QLatin1String("/Bin"));
        // A copy is needed because the running program has to come from inside the target;
        // /bin/sleep itself would have nothing to do with the installation. QFile::copy() takes
        // the permissions along, so the copy can be started.
        QFile::copy(QStringLiteral("/bin/sleep"), target + QLatin1String("/Bin/Tool"));
        QProcess running;
        // Ten minutes, far longer than the removal should take. The program ends by being killed
        // below and not by itself.
        running.start(target + QLatin1String("/Bin/Tool"), { QStringLiteral("600") });
        if (!running.waitForStarted())
            return { -2, QStringLiteral("cannot start the program") };
        outcome = tool(target, { QStringLiteral("rm"), QStringLiteral("A") });
        running.kill();
        // Waits until the killed process is really gone. A QProcess that is destroyed while its
        // program still runs prints a warning.
        running.waitForFinished();
        return outcome;
    }

    // The rows of the README's table of exit codes: the case (first column) and its code.
    static QList<QPair<QString, int>> readmeTable()
    {
        QList<QPair<QString, int>> rows;
        const QString readme
            = QString::fromUtf8(readAll(QStringLiteral(SANDREL_SOURCE_DIR "/README.md")));
        // The header has to be in the README exactly like this. If it is not, the list stays empty
        // and the comparison with the checked cases fails, so a renamed column cannot switch the
        // test off.
        const int start = readme.indexOf(QLatin1String("| What happened | Exit code |"));
        if (start < 0)
            return rows;
        const QStringList lines = readme.mid(start).split(QLatin1Char('\n'));
        // Reads "| `rm` without names | 1 |" as the text "`rm` without names" and the code 1. The
        // first group takes as much as it can, so a case may itself contain a bar; the code is a
        // single digit.
        static const QRegularExpression row(QStringLiteral("^\\| (.+) \\| (\\d) \\|$"));
        // Skips two lines, the header and the row of dashes below it. The first line that is no
        // row ends the table, so a row written in another form cuts the list short and shows up as
        // a difference.
        for (const QString &line : lines.mid(2)) {
            const QRegularExpressionMatch match = row.match(line);
            if (!match.hasMatch())
                break;
            rows.append(qMakePair(match.captured(1), match.captured(2).toInt()));
        }
        return rows;
    }

private slots:
    // Runs once before the tests and builds the installer and the five repositories that the
    // scenarios share. The helpers return an error text that is empty on success; at the first
    // failure the function returns and Qt Test runs none of the tests.
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        const QString work = m_work.path();
        QString error = SandrelFixtures::makeInstaller(
            work, QStringLiteral("installer"), SandrelFixtures::configXml());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_installer = work + QLatin1String("/installer");

        // A component with one small file that names it: A in version 1.0 gets share/A.txt with
        // "A1.0". The name in the path keeps the files of different components apart in one
        // target.
        const auto component = [](const char *name, const char *version) {
            Component c;
            c.name = QLatin1String(name);
            c.version = QLatin1String(version);
            c.files.insert(QStringLiteral("share/%1.txt").arg(c.name), QByteArray(name) + version);
            return c;
        };
        Component a = component("A", "1.0");
        // Installing A brings B along, which is why the scenarios expect both names in an
        // installation.
        a.dependencies = QStringList { QStringLiteral("B") };
        a.extraXml = QStringLiteral(
            " <Licenses>\n  <License name=\"Alpha Licence\" file=\"alpha.txt\"/>\n </Licenses>\n");
        // The text that LicenceShownAgainFromPipe counts in the output. As A has the only licence
        // here, an install of another component asks no licence question.
        a.meta.insert(QStringLiteral("alpha.txt"), "Terms of the alpha licence.");
        const Component b = component("B", "1.0");
        const Component c = component("C", "1.0");
        Component v = component("V", "1.0");
        v.extraXml = QStringLiteral(" <Virtual>true</Virtual>\n");
        Component f = component("F", "1.0");
        f.extraXml = QStringLiteral(" <Script>installscript.qs</Script>\n");
        f.meta.insert(QStringLiteral("installscript.qs"), FailingScript);
        Component d = component("D", "1.0");
        // No repository made here has a component of this name, so D can never be resolved.
        d.dependencies = QStringList { QStringLiteral("Missing") };
        Component p = component("P", "1.0");
        // Random bytes: the archive stays as large as the file.
        QByteArray large(4 * 1024 * 1024, Qt::Uninitialized);
        // The fixed seed gives the same bytes in every run, so the size of the archive does not
        // vary from one run to the next.
        QRandomGenerator generator(20240101);
        // The generator writes 32-bit words, here 1,048,576 of them for 4,194,304 bytes. The size
        // has to stay a multiple of four, or the last bytes of the uninitialised array would be
        // left as they were.
        generator.fillRange(reinterpret_cast<quint32 *>(large.data()), large.size() / 4);
        p.files.insert(QStringLiteral("share/large.bin"), large);

        m_repository = work + QLatin1String("/repository");
        error
            = makeRepository(m_repository, work + QLatin1String("/packages"), { a, b, c, v, f, p });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_unresolvable = work + QLatin1String("/unresolvable");
        // The generator refuses a dependency that no component of the repository meets.
        error = makeRepository(m_unresolvable, work + QLatin1String("/packages5"), { d },
            { QStringLiteral("--allow-external-dependencies") });
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // Copied after A has been given its dependency and its licence, so both hold for version
        // 2.0 as well. The file is copied too and still says "A1.0"; what makes this an update is
        // the version.
        Component a2 = a;
        a2.version = QStringLiteral("2.0");
        m_updates = work + QLatin1String("/updates");
        error = makeRepository(m_updates, work + QLatin1String("/packages2"), { a2, b, c });
        QVERIFY2(error.isEmpty(), qPrintable(error));

        m_huge = work + QLatin1String("/huge");
        error = makeRepository(m_huge, work + QLatin1String("/packages3"), { a, b });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Done once the repository is finished, so the real payload stays small while the claim is
        // 10^15 bytes. The size check can refuse it without a large file having to exist.
        error = claimUncompressedSize(m_huge, QStringLiteral("A"), "1000000000000000");
        QVERIFY2(error.isEmpty(), qPrintable(error));

        m_badChecksum = work + QLatin1String("/badchecksum");
        error = makeRepository(m_badChecksum, work + QLatin1String("/packages4"), { a, b });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QDirIterator sums(
            m_badChecksum + QLatin1String("/A"), { QStringLiteral("*.sha1") }, QDir::Files);
        // Without this check a repository that has no such file would pass the loop unchanged, and
        // the checksum scenario would install from a sound repository.
        QVERIFY(sums.hasNext());
        while (sums.hasNext()) {
            QFile sum(sums.next());
            QVERIFY(sum.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Forty characters are the length of a SHA-1 in hexadecimal. The file keeps the form
            // of a checksum, so what fails is the comparison with the payload and not the reading
            // of the file.
            sum.write(QByteArray(40, '0'));
        }
    }

    // Qt Test calls this for exitCode() because of its name. Each case becomes a row named after
    // its code and variant, such as "3: SIGTERM", by which it can also be run alone.
    void exitCode_data()
    {
        QTest::addColumn<int>("expected");
        QTest::addColumn<Scenario>("scenario");
        for (const Case &c : cases())
            QTest::addRow("%d: %s", c.expected, c.variant) << c.expected << c.scenario;
    }

    void exitCode()
    {
        QFETCH(int, expected);
        QFETCH(Scenario, scenario);
        // New for each row and deleted when the row is done, so no scenario finds what another has
        // left.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const Outcome outcome = runScenario(scenario, dir);
        // Has to come before the comparison: -2 equals no expected code and would fail the row,
        // though the machine and not the program is the reason.
        if (outcome.exitCode == -2)
            QSKIP(qPrintable(outcome.output));
        // A failure message keeps 1,024 bytes: the end of the output, which has the reason.
        QVERIFY2(outcome.exitCode == expected, qPrintable(outcome.output.right(800)));
    }

    // The README's table lists exactly the cases checked above, in their order and with their
    // codes.
    void readmeTable_listsEveryCase()
    {
        QList<QPair<QString, int>> checked;
        for (const Case &c : cases()) {
            const QPair<QString, int> row(QString::fromUtf8(c.readmeCase), c.expected);
            // Takes a row over only the first time, which folds the variants of a case into one
            // and keeps the order of cases(). Text and code are compared together.
            if (!checked.contains(row))
                checked.append(row);
        }
        // Compares order and length as well as content. A README row without a case here fails
        // just as a case without a README row does.
        QCOMPARE(readmeTable(), checked);
    }
};

// Starts the tests with a QCoreApplication, so they run on a machine without a display.
QTEST_GUILESS_MAIN(tst_ExitCodes)

#include "tst_exitcodes.moc"
