// The updater's list of updates and the package manager's check for pending essential updates.
#include "packagemanagercore_p.h"

#include "installer/components/component.h"
#include "lumotools/update/update.h"

namespace Nuvex {

void PackageManagerCore::appendUpdaterComponent(Component *component)
{
    Q_UNUSED(component)
}

bool PackageManagerCore::fetchUpdaterPackages(const QList<LumoUpdater::Update *> &remotes,
    const QHash<QString, LumoUpdater::LocalPackage> &installed)
{
    Q_UNUSED(remotes)
    Q_UNUSED(installed)
    return false;
}

bool PackageManagerCore::checkEssentialUpdates(const QList<LumoUpdater::Update *> &remotes,
    const QHash<QString, LumoUpdater::LocalPackage> &installed)
{
    Q_UNUSED(remotes)
    Q_UNUSED(installed)
    return true;
}

} // namespace Nuvex
