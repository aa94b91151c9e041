// Turning the check marks into what an installation installs and removes: the two calculators
// of the core, the summary shown before a run, the sizes that the space check needs, and the
// dependency order in which recorded operations are kept.

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "diskspacecheck.h"

#include "installer/components/component.h"
#include "installer/resolution/operationordering.h"
#include "installer/system/utils.h"

#include <QCoreApplication>
#include <QSet>

namespace Nuvex {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Nuvex::PackageManagerCore", text);
}

// Names, errors and reason headings come from repository data: they are text, never markup.
QString listItem(const QString &text)
{
    return QStringLiteral("<li> %1 </li>").arg(textToHtml(text));
}

} // namespace

// -- the calculators of the private part

InstallerCalculator *PackageManagerCorePrivate::installerCalculator()
{
    // Created on first use from the component list of that moment. Later changes to the tree do
    // not reach an existing calculator, so it has to be cleared before a new calculation. The
    // private part keeps ownership, and the returned pointer is valid only until the next clear.
    if (!installerCalculatorInstance) {
        installerCalculatorInstance = std::make_unique<InstallerCalculator>(
            core->components(PackageManagerCore::ComponentType::AllNoReplacements),
            packagesLeftUnloaded);
    }
    return installerCalculatorInstance.get();
}

UninstallerCalculator *PackageManagerCorePrivate::uninstallerCalculator()
{
    // The list of components that stay is fixed at creation, from the removal requests as they
    // stand then. After a check mark changes, the calculator must be cleared or it goes on working
    // with the old list.
    if (!uninstallerCalculatorInstance) {
        // The installed components that stay installed.
        QList<Component *> installed;
        const QHash<QString, LumoUpdater::LocalPackage> packages = localInstalledPackages();
        for (auto it = packages.cbegin(); it != packages.cend(); ++it) {
            // No component: nothing to calculate for it. (A name with a colon is looked up as
            // a name and a version, which may find another.)
            if (packagesLeftUnloaded.contains(it.key()) && !it.key().contains(QLatin1Char(':')))
                continue;
            // Without checkableName() an installed package "tool-extra" would be looked up as
            // "tool" with the version "extra". With it the lookup uses "tool-extra:", the whole
            // name and any version.
            Component *component
                = core->componentByName(PackageManagerCore::checkableName(it.key()));
            if (component && !component->uninstallationRequested())
                installed.append(component);
        }
        uninstallerCalculatorInstance = std::make_unique<UninstallerCalculator>(installed);
    }
    return uninstallerCalculatorInstance.get();
}

// Deletes the calculator together with its results. The next call of installerCalculator() builds
// an empty one, so a query right after this sees nothing calculated earlier.
void PackageManagerCorePrivate::clearInstallerCalculator()
{
    installerCalculatorInstance.reset();
}

void PackageManagerCorePrivate::clearUninstallerCalculator()
{
    uninstallerCalculatorInstance.reset();
}

QList<LumoUpdater::UpdateOperation *>
PackageManagerCorePrivate::sortOperationsBasedOnComponentDependencies(
    const QList<LumoUpdater::UpdateOperation *> &operations) const
{
    // Only a removal leaves installed packages unloaded, and it adds no operation: what it
    // keeps stays in the order it was stored in, which the last full sort gave it.
    if (!packagesLeftUnloaded.isEmpty())
        return operations;
    // The table has one row for each component, replaced ones included, with bare dependency
    // names: "lib:1.2" is entered as "lib", because the ordering works on names and not on
    // versions.
    OperationOrdering::DependencyTable dependencies;
    const QList<Component *> all = core->components(PackageManagerCore::ComponentType::All);
    for (const Component *component : all) {
        dependencies.append(qMakePair(
            component->name(), PackageManagerCore::parseNames(component->dependencies())));
    }
    return OperationOrdering::sorted(operations, dependencies);
}

// -- the core's selection calculation

bool PackageManagerCore::calculateComponentsToInstall() const
{
    emit aboutCalculateComponentsToInstall();
    // Only success is remembered. After a failed calculation the flag stays false and the next
    // call starts again with a fresh calculator. When the result is already there, both signals
    // are still sent, so listeners see a matching pair.
    if (!d->installSetCalculated) {
        d->clearInstallerCalculator();
        const QList<Component *> marked = componentsMarkedForInstallation();
        d->storeCheckState();
        d->installSetCalculated = d->installerCalculator()->appendComponentsToInstall(marked);
    }
    emit finishedCalculateComponentsToInstall();
    return d->installSetCalculated;
}

bool PackageManagerCore::calculateComponentsToUninstall() const
{
    emit aboutCalculateComponentsToUninstall();
    // The updater calculates no removals here: it just sends the two signals and reports success.
    if (!isUpdater()) {
        // Installation wins over removal: a component in the calculator's present install list is
        // left out of the removals even if its removal was requested. The list is only read here,
        // and no marked components are added to it first.
        const QList<Component *> installOrder
            = d->installerCalculator()->orderedComponentsToInstall();
        const QSet<Component *> toInstall(installOrder.cbegin(), installOrder.cend());
        QList<Component *> toUninstall;
        const QList<Component *> all = components(ComponentType::All);
        for (Component *component : all) {
            if (component->uninstallationRequested() && !toInstall.contains(component))
                toUninstall.append(component);
        }
        // Clearing first keeps the removals of an earlier calculation out of this one and makes
        // the next access read the installed components again.
        d->clearUninstallerCalculator();
        d->storeCheckState();
        d->uninstallerCalculator()->appendComponentsToUninstall(toUninstall);
    }
    emit finishedCalculateComponentsToUninstall();
    return true;
}

bool PackageManagerCore::calculateComponents(QString *displayString) const
{
    QString html;
    // Removals are calculated first, and the install step is skipped if they fail. On failure the
    // text holds the heading and, if there is one, the installer calculator's error. displayString
    // may be null when only the result matters.
    if (!calculateComponentsToUninstall() || !calculateComponentsToInstall()) {
        html = QStringLiteral("<h2><font color=\"red\">%1</font></h2><ul>")
                   .arg(tr("Cannot resolve all dependencies."));
        const QString error = componentsToInstallError();
        if (!error.isEmpty())
            html.append(listItem(error));
        html.append(QLatin1String("</ul>"));
        if (displayString)
            *displayString = html;
        return false;
    }

    if (!isUpdater()) {
        // The removed components come from a set, so their order in the summary is not fixed,
        // unlike that of the install list below.
        const QList<Component *> removed = componentsToUninstall();
        if (!removed.isEmpty()) {
            html.append(QStringLiteral("<h3>%1</h3><ul>")
                            .arg(tr("Components about to be removed.").toHtmlEscaped()));
            for (const Component *component : removed)
                html.append(listItem(component->name()));
            html.append(QLatin1String("</ul>"));
        }
    }

    QString lastReason;
    bool groupOpen = false;
    const QList<Component *> ordered = orderedComponentsToInstall();
    for (Component *component : ordered) {
        const QString reason = installReason(component);
        // Only neighbours with the same reason share a heading: the reasons A, A, B, A give three
        // groups of two, one and one components. groupOpen is tested as well because a first
        // reason that is empty would equal the initial lastReason, and its items would then stand
        // outside a list.
        if (!groupOpen || reason != lastReason) {
            if (groupOpen)
                html.append(QLatin1String("</ul>"));
            html.append(QStringLiteral("<h3>%1</h3><ul>").arg(reason.toHtmlEscaped()));
            groupOpen = true;
            lastReason = reason;
        }
        html.append(listItem(component->name()));
    }
    // The loop closes a group only when the next one starts, so the last one is closed here. With
    // nothing to install no group was opened and no closing tag is due.
    if (groupOpen)
        html.append(QLatin1String("</ul>"));

    if (displayString)
        *displayString = html;
    return true;
}

void PackageManagerCore::componentsToInstallNeedsRecalculation()
{
    // While recalculation is held, the old results are dropped and the request is noted as
    // pending. Any number of calls in this state leave just that one mark.
    if (d->recalculationHeld) {
        // Nothing may go on pointing at components that a reset deleted meanwhile.
        d->clearInstallerCalculator();
        d->clearUninstallerCalculator();
        d->installSetCalculated = false;
        d->recalculationPending = true;
        return;
    }
    d->clearInstallerCalculator();
    d->clearUninstallerCalculator();

    const QList<Component *> selected = componentsMarkedForInstallation();
    d->installSetCalculated = d->installerCalculator()->appendComponentsToInstall(selected);
    const QList<Component *> installOrder = d->installerCalculator()->orderedComponentsToInstall();

    // Only the marked components are kept out of the removals here, not the whole install list. A
    // component that is to be removed but is also needed as a dependency can therefore land in
    // both sets, and the order of the action loops below settles it.
    const QSet<Component *> selectedSet(selected.cbegin(), selected.cend());
    QList<Component *> toUninstall;
    const QList<Component *> all = components(ComponentType::All);
    for (Component *component : all) {
        if (component->uninstallationRequested() && !selectedSet.contains(component))
            toUninstall.append(component);
    }
    d->uninstallerCalculator()->appendComponentsToUninstall(toUninstall);
    const QSet<Component *> uninstallSet = d->uninstallerCalculator()->componentsToUninstall();

    // The three loops must run in this order, as each overwrites the one before. An installed
    // component found in both sets goes from KeepInstalled to Uninstall and ends as Install. The
    // first loop also clears actions left over from an earlier calculation.
    for (Component *component : all) {
        component->setInstallAction(component->isInstalled()
                ? ComponentModelHelper::KeepInstalled
                : ComponentModelHelper::KeepUninstalled);
    }
    for (Component *component : uninstallSet)
        component->setInstallAction(ComponentModelHelper::Uninstall);
    for (Component *component : installOrder)
        component->setInstallAction(ComponentModelHelper::Install);

    // This follows the last setInstallAction(), so a root that looks at the actions below it finds
    // the final ones.
    const QList<Component *> roots = components(ComponentType::Root);
    for (Component *component : roots)
        component->updateUncompressedSize();
}

QList<Component *> PackageManagerCore::orderedComponentsToInstall() const
{
    return d->installerCalculator()->orderedComponentsToInstall();
}

QString PackageManagerCore::componentsToInstallError() const
{
    return d->installerCalculator()->componentsToInstallError();
}

QList<Component *> PackageManagerCore::componentsToUninstall() const
{
    // The set has no defined order, so callers must not take this list for a removal sequence.
    return d->uninstallerCalculator()->componentsToUninstall().values();
}

QString PackageManagerCore::installReason(Component *component) const
{
    return d->installerCalculator()->installReason(component);
}

// -- sizes

quint64 PackageManagerCore::requiredDiskSpace() const
{
    // An offline generator is measured by the compressed sizes, other runs by the unpacked ones.
    // Only components to be installed are added up, and space freed by removals is not subtracted.
    const QString key = isOfflineGenerator() ? QStringLiteral("CompressedSize")
                                             : QStringLiteral("UncompressedSize");
    quint64 result = 0;
    const QList<Component *> ordered = orderedComponentsToInstall();
    for (Component *component : ordered)
        result = DiskSpaceCheck::addSizes(result, quint64(size(component, key)));
    return result;
}

quint64 PackageManagerCore::requiredTemporaryDiskSpace() const
{
    // An offline-only run reports no temporary space, whatever is selected. Other runs need the
    // sum of the compressed sizes of everything in the install list.
    if (isOfflineOnly())
        return 0;
    quint64 result = 0;
    const QList<Component *> ordered = orderedComponentsToInstall();
    for (Component *component : ordered)
        result = DiskSpaceCheck::addSizes(
            result, quint64(size(component, QStringLiteral("CompressedSize"))));
    return result;
}

} // namespace Nuvex
