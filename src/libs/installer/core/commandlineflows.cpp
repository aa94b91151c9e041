// The commands of the headless interface as flows of the core: each one picks the run mode,
// loads the tree it needs, selects by name and hands over to the common command-line run.

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "corehelpers_p.h"
#include "offlineinstallercreator.h"
#include "removalscope.h"

#include "installer/components/component.h"
#include "installer/components/componentmodel.h"
#include "installer/system/errors.h"
#include "installer/system/globals.h"
#include "installer/system/loggingutils.h"
#include "lumotools/repository/localpackage.h"
#include "lumotools/update/compareversion.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <future>
#include <system_error>

namespace Nuvex {

namespace {

// From this many installed packages on, what a removal loads is worked out on a thread.
const int ScopeAheadPackages = 512;

QString tr(const char *text)
{
    return QCoreApplication::translate("Nuvex::PackageManagerCore", text);
}

// Failure, with the names in the status, when a name is no installed component: an update
// of the others would not be what was asked for.
PackageManagerCore::Status refuseUninstalledNames(
    PackageManagerCore *core, const QStringList &names)
{
    const QHash<QString, LumoUpdater::LocalPackage> installed = core->localInstalledPackages();
    QStringList unknown;
    QStringList withVersion;
    for (const QString &name : names) {
        if (installed.contains(name))
            continue;
        // An update brings the newest version there is: a version requirement has no place.
        QString component;
        PackageManagerCore::parseNameAndVersion(name, &component, nullptr);
        if (installed.contains(component))
            withVersion.append(name);
        else
            unknown.append(name);
    }
    QStringList reasons;
    if (!unknown.isEmpty()) {
        reasons.append(tr("Cannot update component %1. Component not found in install tree.")
                           .arg(unknown.join(QLatin1String(", "))));
    }
    if (!withVersion.isEmpty()) {
        reasons.append(tr("Cannot update component %1. Name the component without a version: "
                          "an update installs the newest version the repositories offer.")
                           .arg(withVersion.join(QLatin1String(", "))));
    }
    if (reasons.isEmpty())
        return PackageManagerCore::Success;
    core->setStatus(PackageManagerCore::Failure, reasons.join(QLatin1Char(' ')));
    return PackageManagerCore::Failure;
}

// The component a name given on the command line names. A dash in it starts a version, but a
// name as `search` prints it may hold one: where that reading names nothing and the whole text
// names a component (as written with a colon at its end), the whole text is taken. The name the
// component was found by goes to *found.
Component *componentNamedOnCommandLine(const PackageManagerCore *core, const QString &name,
    QString *found = nullptr, QString *ambiguity = nullptr)
{
    QString used = name;
    Component *component = core->componentByName(name);
    const QString whole = PackageManagerCore::checkableName(name);
    if (whole != name) {
        Component *named = core->componentByName(whole);
        if (!component && named) {
            component = named;
            used = whole;
        } else if (component && named && named != component) {
            // "py-3" is both the component "py-3" and "py" in version 3: acting on either would
            // change a component the user may not have meant, so the user chooses.
            if (ambiguity) {
                const QString version = name.mid(component->name().size() + 1);
                *ambiguity = QCoreApplication::translate("Nuvex::PackageManagerCore",
                    "%1 names both component %2 and component %3 in version %4: write \"%5\" "
                    "for the one or \"%6\" for the other.")
                                 .arg(name, named->name(), component->name(), version, whole,
                                     component->name() + QLatin1Char(':') + version);
            }
            component = nullptr;
        }
    }
    if (found)
        *found = used;
    return component;
}

// Where a name given on the command line names a component only without its version
// requirement ("tool:>=2.0" while tool is there in 1.0): the versions of that name that are
// there, as a sentence to append to the refusal ("Available versions of tool: 1.0."). Empty when
// the expression has no requirement or its name names nothing.
QString versionsThereAre(const PackageManagerCore *core, const QString &expression,
    const QString &versionKey, const char *sentence)
{
    QString name;
    QString requirement;
    PackageManagerCore::parseNameAndVersion(expression, &name, &requirement);
    if (requirement.isEmpty())
        return QString();
    QStringList versions;
    const QList<Component *> components
        = core->components(PackageManagerCore::ComponentType::AllNoReplacements);
    for (const Component *component : components) {
        const QString version = component->value(versionKey);
        if (component->name() == name && !version.isEmpty() && !versions.contains(version))
            versions.append(version);
    }
    if (versions.isEmpty())
        return QString();
    std::sort(versions.begin(), versions.end(), [](const QString &lhs, const QString &rhs) {
        return LumoUpdater::compareVersion(lhs, rhs) < 0;
    });
    return QLatin1Char(' ') + tr(sentence).arg(name, versions.join(QLatin1String(", ")));
}

QString versionsAvailable(const PackageManagerCore *core, const QString &expression)
{
    return versionsThereAre(core, expression, QStringLiteral("Version"),
        QT_TRANSLATE_NOOP("Nuvex::PackageManagerCore", "Available versions of %1: %2."));
}

QString versionsInstalled(const PackageManagerCore *core, const QString &expression)
{
    return versionsThereAre(core, expression, QStringLiteral("InstalledVersion"),
        QT_TRANSLATE_NOOP("Nuvex::PackageManagerCore", "Installed version of %1: %2."));
}

// A requirement that is an operator without a version ("tool:>") would let every version pass:
// the sentence that refuses it, empty for any other expression.
QString requirementWithoutVersion(const QString &expression)
{
    QString name;
    QString requirement;
    PackageManagerCore::parseNameAndVersion(expression, &name, &requirement);
    if (requirement.isEmpty())
        return QString();
    for (const QChar character : qAsConst(requirement)) {
        if (character != QLatin1Char('<') && character != QLatin1Char('=')
            && character != QLatin1Char('>')) {
            return QString();
        }
    }
    return tr("The version requirement \"%1\" names no version; write it with one, as in %2.")
        .arg(requirement, name + QLatin1Char(':') + requirement + QLatin1String("1.0"));
}

// A name that was not found but holds an operator is most likely a requirement written
// without its ":" ("tool>=1.0"): a sentence to append that shows how it is written.
QString operatorWithoutColon(const QString &expression)
{
    if (expression.contains(QLatin1Char(':')))
        return QString();
    static const QRegularExpression operatorAt(QStringLiteral("[<=>]"));
    const int position = expression.indexOf(operatorAt);
    if (position <= 0)
        return QString();
    return QLatin1Char(' ')
        + tr("A version requirement follows a \":\": %1.")
              .arg(expression.left(position) + QLatin1Char(':') + expression.mid(position));
}

// While it lives, the models' requests to calculate the selection again (the reset of a tree,
// the checking of named components) only leave a note: each is an O(components) pass whose
// answer the next one throws away. release() calculates once what was asked for; a flow that
// leaves early (a tree that could not be read, an error thrown) leaves the calculation undone.
class HeldRecalculation
{
public:
    HeldRecalculation(PackageManagerCore *core, bool *held, bool *pending)
        : m_core(core)
        , m_held(held)
        , m_pending(pending)
    {
        *m_held = true;
        *m_pending = false;
    }
    ~HeldRecalculation()
    {
        if (m_core)
            *m_held = false;
    }

    void release()
    {
        if (!m_core)
            return;
        *m_held = false;
        PackageManagerCore *core = m_core;
        m_core = nullptr;
        if (*m_pending) {
            *m_pending = false;
            core->componentsToInstallNeedsRecalculation();
        }
    }

private:
    Q_DISABLE_COPY(HeldRecalculation)
    PackageManagerCore *m_core;
    bool *m_held;
    bool *m_pending;
};

} // namespace

bool PackageManagerCore::componentUninstallableFromCommandLine(const QString &componentName)
{
    Component *component = componentByName(componentName);
    if (!component)
        return false;
    const QList<Component *> children = component->childItems();
    for (Component *child : children) {
        if (!componentUninstallableFromCommandLine(checkableName(child->name())))
            return false;
    }
    ComponentModel *model = defaultComponentModel();
    const QModelIndex index = model->indexFromComponentName(component->treeName());
    if (index.isValid() && model->data(index, Qt::CheckStateRole).isValid())
        return true;

    if (component->forcedInstallation()) {
        qCWarning(lcInstallerInstallLog).noquote().nospace()
            << "Cannot uninstall ForcedInstallation component " << component->name();
    } else if (!component->autoDependencies().isEmpty()) {
        qCWarning(lcInstallerInstallLog).noquote().nospace()
            << "Cannot uninstall component " << componentName
            << " because it is added as auto dependency to "
            << component->autoDependencies().join(QLatin1Char(','));
    } else if (component->isVirtual() && !virtualComponentsVisible()) {
        qCWarning(lcInstallerInstallLog).noquote().nospace()
            << "Cannot uninstall virtual component " << component->name();
    } else {
        qCWarning(lcInstallerInstallLog).noquote().nospace()
            << "Cannot uninstall component " << component->name();
    }
    return false;
}

bool PackageManagerCore::checkComponentsForInstallation(
    const QStringList &components, QString &errorMessage)
{
    bool found = false;
    bool refused = false;
    int alreadyInstalled = 0;
    ComponentModel *model = defaultComponentModel();
    QList<QModelIndex> toCheck;
    for (const QString &name : components) {
        const QString withoutVersion = requirementWithoutVersion(name);
        if (!withoutVersion.isEmpty()) {
            errorMessage.append(tr("Cannot install %1. %2\n").arg(name, withoutVersion));
            refused = true;
            continue;
        }
        QString ambiguity;
        Component *component = componentNamedOnCommandLine(this, name, nullptr, &ambiguity);
        if (!component) {
            errorMessage.append(ambiguity.isEmpty()
                    ? tr("Cannot install %1. Component not found.").arg(name)
                        + versionsAvailable(this, name) + operatorWithoutColon(name)
                        + QLatin1Char('\n')
                    : tr("Cannot install %1. %2\n").arg(name, ambiguity));
            refused = true;
            continue;
        }
        const QModelIndex index = model->indexFromComponentName(component->treeName());
        if (index.isValid()) {
            if (!model->data(index, Qt::CheckStateRole).isValid()
                && !component->forcedInstallation()) {
                refused = true;
                if (!component->autoDependencies().isEmpty()) {
                    errorMessage.append(
                        tr("Cannot install component %1. Component is installed "
                           "only as automatic dependency to %2.\n")
                            .arg(name, component->autoDependencies().join(QLatin1Char(','))));
                } else if (!component->isCheckable()) {
                    errorMessage.append(tr("Cannot install component %1. Component is not "
                                           "checkable, meaning you have to select one of the "
                                           "subcomponents.\n")
                                            .arg(name));
                }
            } else if (component->isInstalled()) {
                errorMessage.append(tr("Component %1 already installed\n").arg(name));
                ++alreadyInstalled;
            } else {
                toCheck.append(index);
                found = true;
            }
            continue;
        }
        refused = true;
        if (component->isVirtual()) {
            errorMessage.append(tr("Cannot install %1. Component is virtual.\n").arg(name));
            continue;
        }
        Component *ancestor = component->parentComponent();
        while (ancestor && !ancestor->isVirtual())
            ancestor = ancestor->parentComponent();
        if (ancestor) {
            errorMessage.append(
                tr("Cannot install %1. Component is a descendant of a virtual component %2.\n")
                    .arg(name, ancestor->name()));
        } else {
            errorMessage.append(tr("Cannot install %1. Component not found.\n").arg(name));
        }
    }
    // Checked as setData() would, name by name, with one recalculation at the end.
    model->setCheckStates(toCheck, Qt::Checked);
    // A name that cannot be installed fails the command before anything is installed, also
    // beside names that could be: a part of what was asked for is not what was asked for. Names
    // that are all installed already leave nothing to do.
    if (refused)
        found = false;
    if (!found && (refused || alreadyInstalled < components.size())
        && !d->statusCanceledOrFailed()) {
        d->setStatus(Failure);
    }
    return found;
}

PackageManagerCore::Status PackageManagerCore::updateComponentsSilently(
    const QStringList &componentsToUpdate)
{
    if (d->runningProcessesFound())
        throw Error(tr("Running processes found."));

    if (refuseUninstalledNames(this, componentsToUpdate) == Failure)
        return Failure;
    setUpdater();
    ComponentModel *model = updaterComponentModel();
    fetchRemotePackagesTree();
    // Repositories that could not be read, or a stop signal: nothing is known about updates.
    if (d->statusCanceledOrFailed())
        return Status(status());
    const QList<Component *> marked = componentsMarkedForInstallation();
    if (marked.isEmpty()) {
        qCDebug(lcInstallerInstallLog) << "No updates available.";
        return Success;
    }

    bool essentialUpdate = false;
    for (Component *component : marked) {
        if (isTrueText(component->value(QLatin1String("Essential"), QLatin1String("false")))
            || component->isForcedUpdate()) {
            essentialUpdate = true;
            break;
        }
    }

    if (!essentialUpdate) {
        const QSet<QString> names(componentsToUpdate.cbegin(), componentsToUpdate.cend());
        QList<Component *> kept;
        QList<QModelIndex> left;
        for (Component *component : marked) {
            const QModelIndex index = model->indexFromComponentName(component->treeName());
            if (names.isEmpty() || names.contains(component->name()))
                kept.append(component);
            else
                left.append(index);
        }
        model->setCheckStates(left, Qt::Unchecked);
        if (kept.isEmpty()) {
            qCDebug(lcInstallerInstallLog) << "No updates available for selected components.";
            return Success;
        }
        QList<QModelIndex> checked;
        for (Component *component : qAsConst(kept))
            checked.append(model->indexFromComponentName(component->treeName()));
        model->setCheckStates(checked, Qt::Checked);
    }

    if (!d->calculateComponentsAndRun())
        return Status(status());
    if (essentialUpdate) {
        qCDebug(lcInstallerInstallLog) << "Essential components updated successfully. Please "
                                          "restart maintenancetool to update other components.";
    } else {
        qCDebug(lcInstallerInstallLog) << "Components updated successfully.";
    }
    return Status(status());
}

PackageManagerCore::Status PackageManagerCore::uninstallComponentsSilently(
    const QStringList &components)
{
    // Only what the removal can touch is loaded: at thousands of installed components the
    // rest would cost far more than the removal. A stored order of operations that is not
    // known to be sorted is sorted with all of them, and a fully verbose run checks every
    // component it loads, so it loads them all. Which packages that are is worked out from the
    // records alone, on a thread of its own at thousands of them, while the running programs
    // are looked for.
    const bool scoped = !components.isEmpty()
        && value(QStringLiteral("installedOperationAreSorted")) == QLatin1String("true")
        && LoggingHandler::instance().verboseLevel() != LoggingHandler::VerbosityFull;
    std::future<std::optional<QSet<QString>>> scopeAhead;
    if (scoped) {
        const QHash<QString, LumoUpdater::LocalPackage> installed = localInstalledPackages();
        if (installed.size() >= ScopeAheadPackages) {
            try {
                scopeAhead = std::async(std::launch::async, [installed, components] {
                    return packagesARemovalLoads(installed, components);
                });
            } catch (const std::system_error &) {
                // Worked out below.
            }
        }
    }
    if (d->runningProcessesFound())
        throw Error(tr("Running processes found."));
    if (components.isEmpty()) {
        qCDebug(lcInstallerInstallLog) << "No components selected for uninstallation.";
        return Failure;
    }

    ComponentModel *model = defaultComponentModel();
    bool selected = false;
    QStringList refused;
    {
        // The reset of the tree and the unchecking each ask for the whole selection to be
        // calculated again, an O(installed) pass: the first answer would be thrown away.
        HeldRecalculation held(this, &d->recalculationHeld, &d->recalculationPending);
        std::optional<QSet<QString>> scope;
        if (scopeAhead.valid())
            scope = scopeAhead.get();
        else if (scoped)
            scope = packagesARemovalLoads(localInstalledPackages(), components);
        d->fetchLocalPackagesTree(scope ? &*scope : nullptr);
        QList<QModelIndex> toUncheck;
        for (const QString &name : components) {
            const QString withoutVersion = requirementWithoutVersion(name);
            if (!withoutVersion.isEmpty()) {
                qCWarning(lcInstallerInstallLog).noquote().nospace()
                    << "Cannot uninstall component " << name << ". " << withoutVersion;
                refused.append(name);
                continue;
            }
            QString found;
            QString ambiguity;
            Component *component = componentNamedOnCommandLine(this, name, &found, &ambiguity);
            if (!component) {
                if (ambiguity.isEmpty()) {
                    qCWarning(lcInstallerInstallLog).noquote().nospace()
                        << "Cannot uninstall component " << name
                        << ". Component not found in install tree."
                        << versionsInstalled(this, name) << operatorWithoutColon(name);
                } else {
                    qCWarning(lcInstallerInstallLog).noquote().nospace()
                        << "Cannot uninstall component " << name << ". " << ambiguity;
                }
                refused.append(name);
                continue;
            }
            if (!componentUninstallableFromCommandLine(found)) {
                refused.append(name);
                continue;
            }
            toUncheck.append(model->indexFromComponentName(component->treeName()));
            selected = true;
        }
        model->setCheckStates(toUncheck, Qt::Unchecked);
        held.release();
    }

    // A name that cannot be removed fails the command before anything is removed, as for an
    // installation: what was undone for the other names could not be put back.
    if (!refused.isEmpty()) {
        d->setStatus(Failure, tr("Cannot uninstall %1.").arg(refused.join(QLatin1String(", "))));
        return Failure;
    }
    if (selected && d->calculateComponentsAndRun())
        qCDebug(lcInstallerInstallLog) << "Components uninstalled successfully";
    return Status(status());
}

PackageManagerCore::Status PackageManagerCore::removeInstallationSilently()
{
    setCompleteUninstallation(true);
    if (d->runningProcessesFound())
        throw Error(tr("Running processes found."));

    qCDebug(lcInstallerInstallLog) << "Complete uninstallation was chosen.";
    if (d->autoConfirmCommand || d->askUserConfirmCommand()) {
        if (run())
            return Success;
        return status() == Canceled ? Canceled : Failure;
    }

    qCDebug(lcInstallerInstallLog) << "Uninstallation aborted.";
    setCanceled();
    return Status(status());
}

PackageManagerCore::Status PackageManagerCore::createOfflineInstaller(
    const QStringList &componentsToAdd)
{
    setOfflineGenerator();
    defaultComponentModel();
    QString errorMessage;
    bool found = false;
    {
        HeldRecalculation held(this, &d->recalculationHeld, &d->recalculationPending);
        if (!fetchRemotePackagesTree())
            return Status(status());
        found = checkComponentsForInstallation(componentsToAdd, errorMessage);
        held.release();
    }
    if (found) {
        if (d->calculateComponentsAndRun()) {
            // The file that was made: a disk-image name gives the plain executable without it.
            const OfflineInstallerCreator *creator = OfflineInstallerCreator::installed();
            const QString made
                = creator ? creator->outputPath(offlineBinaryName()) : offlineBinaryName();
            qCDebug(lcInstallerInstallLog).noquote()
                << "Created installer to:" << QLatin1Char('"') + made + QLatin1Char('"');
        }
    } else {
        qCDebug(lcInstallerInstallLog).noquote().nospace() << errorMessage;
    }
    return Status(status());
}

PackageManagerCore::Status PackageManagerCore::installSelectedComponentsSilently(
    const QStringList &components)
{
    if (!isInstaller()) {
        if (d->runningProcessesFound())
            throw Error(tr("Running processes found."));
        setPackageManager();

        const QStringList installed = localInstalledPackages().keys();
        QSet<QString> names(installed.cbegin(), installed.cend());
        for (const QString &name : components)
            names.insert(name);
        if (names.size() == installed.size()) {
            qCDebug(lcInstallerInstallLog) << "Components already installed.";
            return Success;
        }
    }

    defaultComponentModel();
    QString errorMessage;
    bool found = false;
    {
        // As for a removal: the tree's reset and the checking of the names are calculated once.
        HeldRecalculation held(this, &d->recalculationHeld, &d->recalculationPending);
        if (!fetchRemotePackagesTree())
            return Status(status());
        found = checkComponentsForInstallation(components, errorMessage);
        held.release();
    }
    if (found) {
        if (d->calculateComponentsAndRun())
            qCDebug(lcInstallerInstallLog) << "Components installed successfully";
    } else {
        qCDebug(lcInstallerInstallLog).noquote().nospace() << errorMessage;
    }
    return Status(status());
}

PackageManagerCore::Status PackageManagerCore::installDefaultComponentsSilently()
{
    d->commandLineDefaultInstall = true;
    ComponentModel *model = defaultComponentModel();
    fetchRemotePackagesTree();

    if (model->checkedState().testFlag(ComponentModel::AllUnchecked)) {
        qCDebug(lcInstallerInstallLog) << "No components available for default installation.";
        if (!d->statusCanceledOrFailed())
            d->setStatus(Failure);
    } else if (d->calculateComponentsAndRun()) {
        qCDebug(lcInstallerInstallLog) << "Components installed successfully.";
    }
    return Status(status());
}

void PackageManagerCore::listInstalledPackages(const QString &regexp)
{
    setPackageViewer();
    // Printed also when nothing matched: the caller reads an empty document then.
    LoggingHandler::instance().printLocalPackageInformation(d->installedPackagesMatching(regexp));
}

} // namespace Nuvex
