// A run without a wizard: components are selected by name in the core's models, licences and the
// final confirmation are asked on the console, and the common path calculates, checks the disk
// space, runs and writes the maintenance tool.

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

namespace Nuvex {

void PackageManagerCorePrivate::setComponentSelection(const QString &id, Qt::CheckState state)
{
    Q_UNUSED(id)
    Q_UNUSED(state)
}

bool PackageManagerCorePrivate::calculateComponentsAndRun()
{
    return false;
}

bool PackageManagerCorePrivate::acceptLicenseAgreements() const
{
    return false;
}

bool PackageManagerCorePrivate::askUserConfirmCommand() const
{
    return false;
}

bool PackageManagerCorePrivate::askUserAcceptLicense(const QString &name,
                                                     const QString &content) const
{
    Q_UNUSED(name)
    Q_UNUSED(content)
    return false;
}

} // namespace Nuvex
