// A run without a wizard: components are selected by name in the core's models, licences and the
// final confirmation are asked on the console, and the common path calculates, checks the disk
// space, runs and writes the maintenance tool.

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "installer/components/component.h"
#include "installer/components/componentmodel.h"
#include "installer/system/globals.h"
#include "installer/system/utils.h"

#include <QCoreApplication>

#include <algorithm>

namespace Nuvex {

namespace {

// A console question ends with one of these. The end of input answers like the least committing
// choice, so a run fed from a closed or exhausted input never waits and never goes ahead on its
// own.
enum class ConsoleAnswer { Accept, Reject, Show, EndOfInput, Unknown };

ConsoleAnswer readAnswer(const PackageManagerCore *core, const QString &prompt, bool offersShow)
{
    const QString line = core->readConsoleLine(prompt);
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
    qCDebug(lcInstallerInstallLog) << "Unknown answer:" << line;
    return ConsoleAnswer::Unknown;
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
    forever
    {
        switch (readAnswer(core, QStringLiteral("Yes|No"), false)) {
        case ConsoleAnswer::Accept:
            return true;
        case ConsoleAnswer::Reject:
            return false;
        case ConsoleAnswer::EndOfInput:
            qCDebug(lcInstallerInstallLog).noquote() << "End of input. Answer: \"No\"";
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
    forever
    {
        switch (readAnswer(core, QStringLiteral("Accept|Reject|Show"), true)) {
        case ConsoleAnswer::Accept:
            return true;
        case ConsoleAnswer::Reject:
            return false;
        case ConsoleAnswer::Show:
            qCDebug(lcInstallerInstallLog).noquote() << content;
            break;
        case ConsoleAnswer::EndOfInput:
            qCDebug(lcInstallerInstallLog).noquote() << "End of input. Answer: \"Reject\"";
            return false;
        case ConsoleAnswer::Unknown:
            break;
        }
    }
}

} // namespace Nuvex
