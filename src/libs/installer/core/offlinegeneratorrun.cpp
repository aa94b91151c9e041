// The offline generator's run: the selected payloads, a copy of the running executable and a
// configuration without online repositories become an installer that needs no network.

#include "packagemanagercore_p.h"

namespace Nuvex {

bool PackageManagerCorePrivate::runOfflineGenerator()
{
    return false;
}

QString PackageManagerCorePrivate::offlineBinaryName() const
{
    return QString();
}

void PackageManagerCorePrivate::writeOfflineBaseBinary() { }

} // namespace Nuvex
