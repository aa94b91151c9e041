// The updater's list of updates and the package manager's check for pending essential updates.
#include "packagemanagercore_p.h"
#include "corehelpers_p.h"

#include "installer/components/component.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/system/errors.h"
#include "installer/system/utils.h"
#include "lumotools/update/update.h"

#include <QDate>

#include <algorithm>
#include <memory>

namespace Nuvex {

namespace {

bool packageFlag(const LumoUpdater::Update *package, const QString &key)
{
    return isTrueText(package->data(key, QLatin1String("false")).toString());
}

// An invalid date when the text is missing or not a calendar date.
QDate releaseDate(const LumoUpdater::Update *package)
{
    return QDate::fromString(
        package->data(QLatin1String("ReleaseDate")).toString().trimmed(), Qt::ISODate);
}

// Whether the installed package was updated after the repository package was released. A
// package without a readable release date cannot be dated, so it is never held back by one.
bool updatedAfterRelease(const LumoUpdater::LocalPackage &installed,
    const LumoUpdater::Update *package, bool sameDayCounts)
{
    const QDate released = releaseDate(package);
    if (!released.isValid() || !installed.lastUpdateDate.isValid())
        return false;
    return sameDayCounts ? installed.lastUpdateDate >= released
                         : installed.lastUpdateDate > released;
}

bool loadStopped(const PackageManagerCore *core)
{
    const int status = core->status();
    return status == PackageManagerCore::Canceled || status == PackageManagerCore::Failure;
}

} // namespace

void PackageManagerCore::appendUpdaterComponent(Component *component)
{
    component->setUpdateAvailable(true);
    d->componentsWithUpdates.append(component);
    d->componentTreeChanged();
    emit componentAdded(component);
}

bool PackageManagerCore::fetchUpdaterPackages(const QList<LumoUpdater::Update *> &remotes,
    const QHash<QString, LumoUpdater::LocalPackage> &installed)
{
    emit startUpdaterComponentsReset();
    d->clearUpdaterComponentLists();

    QHash<QString, Component *> updates;
    Data data;
    data.components = &updates;
    data.installedPackages = &installed;

    setFoundEssentialUpdate(false);
    QHash<QString, LumoUpdater::LocalPackage> notFound = installed;
    QStringList replacedNames;

    for (LumoUpdater::Update *package : remotes) {
        if (loadStopped(this))
            return false;

        auto component = std::make_unique<Component>(this);
        data.package = package;
        component->loadDataFromPackage(*package);
        if (!updateComponentData(data, component.get()))
            return false;

        Component *const made = component.release();
        d->updaterDependencyComponents.append(made);
        d->componentTreeChanged();
        const QString name = made->name();
        const LumoUpdater::LocalPackage record = notFound.take(name);

        bool isValidUpdate = installed.contains(name);
        if (!isValidUpdate) {
            const QString replaces = package->data(QLatin1String("Replaces")).toString();
            if (!replaces.isEmpty()) {
                const QStringList names = splitValueList(replaces);
                for (const QString &replaced : names) {
                    if (installed.contains(replaced)) {
                        isValidUpdate = true;
                        replacedNames.append(replaced);
                    }
                }
            }
        }

        // Anything but an explicit "false" counts as essential here: such a package is offered
        // even where nothing of it is installed yet.
        if (!isValidUpdate
            && package->data(QLatin1String("Essential"), QLatin1String("false"))
                    .toString()
                    .toLower()
                == QLatin1String("false")) {
            continue;
        }

        const LumoUpdater::LocalPackage installedRecord = installed.value(name);
        if (!d->packageNeedsUpdate(installedRecord, package))
            continue;
        if (updatedAfterRelease(installedRecord, package, false))
            continue;

        if (packageFlag(package, QLatin1String("Essential"))
            || packageFlag(package, QLatin1String("ForcedUpdate"))) {
            setFoundEssentialUpdate(true);
        }

        d->updaterDependencyComponents.removeLast();
        d->componentTreeChanged();
        updates.insert(name, made);
    }

    QHash<QString, Component *> localReplacedComponents;
    for (auto it = notFound.cbegin(); it != notFound.cend(); ++it) {
        auto *component = new Component(this);
        component->loadDataFromPackage(it.value());
        d->updaterDependencyComponents.append(component);
        d->componentTreeChanged();
        if (replacedNames.contains(component->name()))
            localReplacedComponents.insert(component->name(), component);
    }

    // A copy: taking replaced components out of it leaves the updates found as they are. The
    // local replaced components are installed-only, so no name is in both parts.
    QHash<QString, Component *> replacementSet = localReplacedComponents;
    for (auto it = updates.cbegin(); it != updates.cend(); ++it)
        replacementSet.insert(it.key(), it.value());
    storeReplacedComponents(replacementSet, data);

    try {
        if (updates.isEmpty()) {
            d->clearUpdaterComponentLists();
        } else {
            for (Component *component : qAsConst(updates))
                appendUpdaterComponent(component);

            for (Component *component : qAsConst(updates)) {
                if (loadStopped(this))
                    return false;
                component->loadComponentScript();
                if (!component->isUnstable())
                    component->setCheckState(Qt::Checked);
            }

            // Nothing propagates check states in this list: an installed component is checked
            // so that keeping it is the default.
            const QList<Component *> dependencies = d->updaterDependencyComponents;
            for (Component *component : dependencies) {
                if (loadStopped(this))
                    return false;
                component->loadComponentScript();
                if (component->isInstalled() && !component->isUnstable())
                    component->setCheckState(Qt::Checked);
            }

            if (foundEssentialUpdate()) {
                // An essential update is installed alone: nothing else can be picked with it.
                for (Component *component : qAsConst(updates)) {
                    if (loadStopped(this))
                        return false;
                    component->setCheckable(false);
                    component->setSelectable(false);
                    if (isTrueText(component->value(QLatin1String("Essential")))
                        || isTrueText(component->value(QLatin1String("ForcedUpdate")))) {
                        component->setEnabled(true);
                    } else {
                        component->setEnabled(false);
                        component->setCheckState(Qt::Unchecked);
                    }
                }
            }
            std::sort(d->componentsWithUpdates.begin(), d->componentsWithUpdates.end(),
                Component::SortingPriorityGreaterThan());
            d->componentTreeChanged();
        }
    } catch (const Error &error) {
        d->clearUpdaterComponentLists();
        emit finishUpdaterComponentsReset(QList<Component *>());
        d->setStatus(Failure, error.message());
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("Error"), tr("Error"), error.message());
        return false;
    }

    emit finishUpdaterComponentsReset(d->componentsWithUpdates);
    return true;
}

bool PackageManagerCore::checkEssentialUpdates(const QList<LumoUpdater::Update *> &remotes,
    const QHash<QString, LumoUpdater::LocalPackage> &installed)
{
    bool pending = false;
    for (const LumoUpdater::Update *package : remotes) {
        const bool essential = packageFlag(package, QLatin1String("Essential"));
        const bool forced = packageFlag(package, QLatin1String("ForcedUpdate"));
        if (!essential && !forced)
            continue;
        const QString name = package->data(QLatin1String("Name")).toString();
        const auto record = installed.constFind(name);
        if (record == installed.constEnd()) {
            // A missing essential package must come first; a forced update of something that
            // is not installed concerns nobody here.
            if (essential)
                pending = true;
            continue;
        }
        if (!d->packageNeedsUpdate(*record, package))
            continue;
        // Updated on the release day already counts as up to date here.
        if (updatedAfterRelease(*record, package, true))
            continue;
        pending = true;
        break;
    }

    if (!pending || loadStopped(this))
        return true;
    updateDisplayVersions(QLatin1String("RemoteDisplayVersion"));
    d->setStatus(
        ForceUpdate, tr("There is an important update available, please run the updater first."));
    return false;
}

} // namespace Nuvex
