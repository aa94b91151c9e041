#include "packagemanagercore_p.h"

namespace Nuvex {

bool PackageManagerCorePrivate::runPackageUpdater()
{
    return false;
}

bool PackageManagerCorePrivate::runUninstaller()
{
    return false;
}

void PackageManagerCorePrivate::runUndoOperations(
    const QList<LumoUpdater::UpdateOperation *> &undoOperations, double progressSize,
    bool adminRightsGained, bool deleteOperations)
{
    Q_UNUSED(undoOperations)
    Q_UNUSED(progressSize)
    Q_UNUSED(adminRightsGained)
    Q_UNUSED(deleteOperations)
}

void PackageManagerCorePrivate::deleteMaintenanceTool() { }

void PackageManagerCorePrivate::unregisterMaintenanceTool() { }

} // namespace Nuvex
