// Reading the repositories into the core: the metadata job, the package sources it gives and
// the update finder's list of offered packages.
#include "packagemanagercore_p.h"

#include "lumotools/update/update.h"
#include "lumotools/update/updatefinder.h"

namespace Nuvex {

bool PackageManagerCorePrivate::fetchMetaInformationFromRepositories(DownloadType type)
{
    Q_UNUSED(type)
    return false;
}

bool PackageManagerCorePrivate::addUpdateResourcesFromRepositories(
    bool parseChecksum, bool compressedRepository)
{
    Q_UNUSED(parseChecksum)
    Q_UNUSED(compressedRepository)
    return false;
}

QList<LumoUpdater::Update *> PackageManagerCorePrivate::remotePackages()
{
    return {};
}

bool PackageManagerCorePrivate::packageNeedsUpdate(
    const LumoUpdater::LocalPackage &localPackage, const LumoUpdater::Update *update) const
{
    Q_UNUSED(localPackage)
    Q_UNUSED(update)
    return false;
}

} // namespace Nuvex
