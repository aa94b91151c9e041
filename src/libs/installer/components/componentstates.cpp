// A component's classification and states: virtual, default, forced, unstable, and whether it is
// installed, selected, or to be installed, updated or removed.
#include "component.h"

#include "component_p.h"
#include "componenthelpers_p.h"

#include "installer/core/packagemanagercore.h"
#include "installer/system/errors.h"
#include "installer/interaction/messageboxhandler.h"

namespace Nuvex {

using namespace ComponentHelpers;

namespace {

const QString scUninstalled = QStringLiteral("Uninstalled");

} // namespace

// Reads the flag storeValue keeps in step with the stored text.
bool Component::isVirtual() const
{
    return d->m_virtual;
}

// A virtual component is never a default one, whatever its record says. The value "script" leaves
// the answer to the script's isDefault, asked anew at each call; a script error is shown and
// counts as no.
bool Component::isDefault() const
{
    if (isVirtual())
        return false;

    const QString defaultValue = d->m_vars.value(scDefault).toLower();
    if (defaultValue == QLatin1String("script")) {
        try {
            return d->callScriptMethod(QStringLiteral("isDefault")).toBool();
        } catch (const Error &error) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QStringLiteral("isDefaultError"), tr("Cannot resolve isDefault in %1").arg(name()),
                error.message());
            return false;
        }
    }
    return defaultValue == scTrue;
}

bool Component::forcedInstallation() const
{
    return isTrueFlag(d->m_vars.value(scForcedInstallation, scFalse));
}

// Only an installed component can be forced to update.
bool Component::isForcedUpdate()
{
    return isInstalled() && isTrueFlag(d->m_vars.value(scForcedUpdate, scFalse));
}

bool Component::isUnstable() const
{
    return d->m_vars.value(scUnstable) == scTrue;
}

// Goes through setValue, so the flag read by isInstalled changes with the text.
void Component::setInstalled()
{
    setValue(scCurrentState, scInstalled);
}

// Without a version the state flag answers; with one, only the recorded installed version is
// compared, not the state.
bool Component::isInstalled(const QString &version) const
{
    if (version.isEmpty())
        return d->m_installed;
    return d->m_vars.value(scInstalledVersion) == version;
}

bool Component::installationRequested() const
{
    return installAction() == ComponentModelHelper::Install;
}

void Component::setUninstalled()
{
    setValue(scCurrentState, scUninstalled);
}

// Not the opposite of isInstalled: a component whose state was never set is neither.
bool Component::isUninstalled() const
{
    return d->m_vars.value(scCurrentState) == scUninstalled;
}

// In an updater, clearing the check mark does not ask for removal.
bool Component::uninstallationRequested() const
{
    if (d->m_core->isUpdater())
        return false;
    return isInstalled() && !isSelected();
}

// A partly checked component counts as selected too.
bool Component::isSelected() const
{
    return checkState() != Qt::Unchecked;
}

bool Component::isSelectedForInstallation() const
{
    return !isInstalled() && isSelected();
}

void Component::setUpdateAvailable(bool isUpdateAvailable)
{
    d->m_updateIsAvailable = isUpdateAvailable;
}

// An available update of a checked component is still held back while the component is unstable.
bool Component::updateRequested()
{
    return d->m_updateIsAvailable && isSelected() && !isUnstable();
}

// An installed, unchecked component counts as changed through its removal, but not in an updater.
bool Component::componentChangeRequested()
{
    return updateRequested() || isSelectedForInstallation() || uninstallationRequested();
}

} // namespace Nuvex
