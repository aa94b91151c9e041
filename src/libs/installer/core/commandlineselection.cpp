// A run without a wizard: components are selected by name in the core's models, licences and the
// final confirmation are asked on the console, and the common path calculates, checks the disk
// space, runs and writes the maintenance tool.

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "scriptservices.h"

#include "installer/components/component.h"
#include "installer/components/componentmodel.h"
#include "installer/system/globals.h"
#include "installer/system/loggingutils.h"
#include "installer/system/utils.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace Nuvex {

namespace {

// A console question ends with one of these. The end of input answers like the least committing
// choice, so a run fed from a closed or exhausted input never waits and never goes ahead on its
// own. An answer the question does not know is asked again only on a terminal: from a pipe or a
// file (`yes | installer install tool`) the next line would be no better, and asking again as
// long as input comes would never end; there it ends the question like the end of input.
enum class ConsoleAnswer { Accept, Reject, Show, EndOfInput, Unknown, NoValidAnswer };

// Where the log goes to a file or a pipe while the answers are typed on the terminal, what the
// person answering must see goes to standard error too: nobody answers a question they cannot
// see.
void showOnTerminal(const QString &text)
{
    if (LoggingHandler::instance().outputRedirected() && ::isatty(STDIN_FILENO) == 1
        && ::isatty(STDERR_FILENO) == 1) {
        // A licence comes from a repository: no control or format character of it reaches the
        // terminal.
        std::fprintf(stderr, "%s\n", terminalText(text).toLocal8Bit().constData());
        std::fflush(stderr);
    }
}

// The answer to one of the command line's questions. It is read from standard input wherever
// the output goes: answers from a pipe or a file serve as well as typed ones.
ConsoleAnswer readAnswer(
    const PackageManagerCore *core, const QString &question, const QString &prompt, bool offersShow)
{
    if (!core->isCommandLineInstance())
        return ConsoleAnswer::EndOfInput;
    qCDebug(lcInstallerInstallLog).noquote() << prompt;
    showOnTerminal(question + QLatin1Char(' ') + prompt);
    const QString line = ScriptServices::readStandardInputLine(0);
    if (line.isNull())
        return ConsoleAnswer::EndOfInput;
    const auto is = [&line](const char *word) {
        return line.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    };
    if (offersShow) {
        if (is("Accept") || is("A"))
            return ConsoleAnswer::Accept;
        if (is("Reject") || is("R"))
            return ConsoleAnswer::Reject;
        if (is("Show") || is("S"))
            return ConsoleAnswer::Show;
    } else {
        if (is("Yes") || is("Y"))
            return ConsoleAnswer::Accept;
        if (is("No") || is("N"))
            return ConsoleAnswer::Reject;
    }
    const QString answers = offersShow ? QStringLiteral("Accept, Reject or Show (A, R or S)")
                                       : QStringLiteral("Yes or No (Y or N)");
    const bool onTerminal = ::isatty(STDIN_FILENO) == 1;
    const QString text = QStringLiteral("Unknown answer \"%1\": the answers are %2.")
                             .arg(terminalText(line), answers);
    qCDebug(lcInstallerInstallLog).noquote() << text;
    if (onTerminal) {
        showOnTerminal(text);
        return ConsoleAnswer::Unknown;
    }
    return ConsoleAnswer::NoValidAnswer;
}

// Where the question ended without an answer: the end of input or, from a pipe or a file, an
// answer it does not know.
QString unansweredReason(ConsoleAnswer answer)
{
    return answer == ConsoleAnswer::EndOfInput
        ? QStringLiteral("End of input.")
        : QStringLiteral("No valid answer from input that is not a terminal.");
}

} // namespace

void PackageManagerCorePrivate::setComponentSelection(const QString &id, Qt::CheckState state)
{
    ComponentModel *model
        = isUpdater() ? core->updaterComponentModel() : core->defaultComponentModel();
    Component *component = core->componentByName(id);
    if (!component) {
        qCWarning(lcInstallerInstallLog).noquote().nospace()
            << "Unable to set selection for: " << id << ". Component not found.";
        return;
    }
    const QModelIndex index = model->indexFromComponentName(component->treeName());
    if (index.isValid())
        model->setData(index, state, Qt::CheckStateRole);
}

bool PackageManagerCorePrivate::calculateComponentsAndRun()
{
    QString summary;
    const bool calculated = core->calculateComponents(&summary);
    if (statusCanceledOrFailed()) {
        // Only a cancel is called one: a failure has said what failed.
        if (runStatus.load() == PackageManagerCore::Canceled)
            qCDebug(lcInstallerInstallLog) << "Installation canceled.";
        else
            qCDebug(lcInstallerInstallLog) << "Installation aborted.";
        return false;
    }
    if (!calculated) {
        // What could not be resolved is in the summary; the run must not end as a success.
        setStatus(PackageManagerCore::Failure, htmlToString(summary).trimmed());
        return false;
    }
    if (!acceptLicenseAgreements()) {
        setStatus(PackageManagerCore::Canceled);
        return false;
    }
    qCDebug(lcInstallerInstallLog).noquote() << htmlToString(summary);

    QString spaceInfo;
    const bool enoughSpace = core->checkAvailableSpace(spaceInfo);
    qCDebug(lcInstallerInstallLog).noquote() << spaceInfo;
    if (!enoughSpace) {
        qCDebug(lcInstallerInstallLog) << "Installation aborted.";
        setStatus(PackageManagerCore::Failure, spaceInfo);
        return false;
    }
    if (!autoConfirmCommand && !askUserConfirmCommand()) {
        qCDebug(lcInstallerInstallLog) << "Installation aborted.";
        setStatus(PackageManagerCore::Canceled);
        return false;
    }
    if (!core->run()) {
        // A run that stops without saying why still failed.
        if (!statusCanceledOrFailed())
            setStatus(PackageManagerCore::Failure);
        return false;
    }
    if (!core->writeMaintenanceTool()) {
        // The writer has reported why; the previous tool stays in place.
        setStatus(PackageManagerCore::Failure);
        return false;
    }
    return true;
}

bool PackageManagerCorePrivate::acceptLicenseAgreements() const
{
    if (isUninstaller())
        return true;

    const QList<Component *> ordered = core->orderedComponentsToInstall();
    for (Component *component : ordered) {
        if (core->isMaintainer() && component->isInstalled())
            continue;
        core->addLicenseItem(component->licenses());
    }

    const QHash<QString, QMap<QString, QString>> byPriority = core->sortedLicenses();
    QStringList priorities = byPriority.keys();
    std::sort(priorities.begin(), priorities.end());
    for (auto priority = priorities.crbegin(); priority != priorities.crend(); ++priority) {
        const QMap<QString, QString> licenses = byPriority.value(*priority);
        QStringList names = licenses.keys();
        std::sort(names.begin(), names.end(), [](const QString &lhs, const QString &rhs) {
            return lhs.compare(rhs, Qt::CaseInsensitive) < 0;
        });
        for (const QString &name : qAsConst(names)) {
            if (autoAcceptLicenses || askUserAcceptLicense(name, licenses.value(name))) {
                qCDebug(lcInstallerInstallLog) << "License" << name << "accepted by user.";
                continue;
            }
            qCDebug(lcInstallerInstallLog)
                << "License" << name << "not accepted by user. Aborting.";
            return false;
        }
    }
    return true;
}

bool PackageManagerCorePrivate::askUserConfirmCommand() const
{
    qCDebug(lcInstallerInstallLog) << "Do you want to continue?";
    // The question names the option that answers it.
    const QString hint = QStringLiteral("(--confirm-command answers Yes without asking.)");
    qCDebug(lcInstallerInstallLog).noquote() << hint;
    forever
    {
        const ConsoleAnswer answer = readAnswer(core,
            QStringLiteral("Do you want to continue? ") + hint, QStringLiteral("Yes|No"), false);
        switch (answer) {
        case ConsoleAnswer::Accept:
            return true;
        case ConsoleAnswer::Reject:
            return false;
        case ConsoleAnswer::EndOfInput:
        case ConsoleAnswer::NoValidAnswer:
            qCDebug(lcInstallerInstallLog).noquote()
                << unansweredReason(answer)
                << "Answer: \"No\" (--confirm-command answers Yes without asking)";
            return false;
        default:
            break;
        }
    }
}

bool PackageManagerCorePrivate::askUserAcceptLicense(
    const QString &name, const QString &content) const
{
    qCDebug(lcInstallerInstallLog)
        << "You must accept the terms contained in the following license agreement before "
           "continuing with the installation:"
        << name;
    const QString hint
        = QStringLiteral("(--accept-licenses accepts every license without asking.)");
    qCDebug(lcInstallerInstallLog).noquote() << hint;
    // From a pipe or a file the licence is shown once: "s" over and over would show it as long
    // as input comes.
    bool shown = false;
    forever
    {
        ConsoleAnswer answer = readAnswer(core,
            QStringLiteral("Accept the license agreement \"%1\"? %2").arg(name, hint),
            QStringLiteral("Accept|Reject|Show"), true);
        if (answer == ConsoleAnswer::Show && shown && ::isatty(STDIN_FILENO) != 1) {
            qCDebug(lcInstallerInstallLog).noquote()
                << "The license was shown already: the answers left are Accept or Reject (A or "
                   "R).";
            answer = ConsoleAnswer::NoValidAnswer;
        }
        switch (answer) {
        case ConsoleAnswer::Accept:
            return true;
        case ConsoleAnswer::Reject:
            return false;
        case ConsoleAnswer::Show:
            // The log may be the terminal too.
            qCDebug(lcInstallerInstallLog).noquote() << terminalText(content);
            showOnTerminal(content);
            shown = true;
            break;
        case ConsoleAnswer::EndOfInput:
        case ConsoleAnswer::NoValidAnswer:
            qCDebug(lcInstallerInstallLog).noquote() << unansweredReason(answer)
                << "Answer: \"Reject\" (--accept-licenses accepts every license without "
                   "asking)";
            return false;
        case ConsoleAnswer::Unknown:
            break;
        }
    }
}

} // namespace Nuvex
