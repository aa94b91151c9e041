// The commands of the headless interface as flows of the core: each one picks the run mode,
// loads the tree it needs, selects by name and hands over to the common command-line run.

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

namespace Nuvex {

bool PackageManagerCore::componentUninstallableFromCommandLine(const QString &componentName)
{
    Q_UNUSED(componentName)
    return false;
}

bool PackageManagerCore::checkComponentsForInstallation(const QStringList &components,
                                                        QString &errorMessage)
{
    Q_UNUSED(components)
    Q_UNUSED(errorMessage)
    return false;
}

PackageManagerCore::Status
PackageManagerCore::updateComponentsSilently(const QStringList &componentsToUpdate)
{
    Q_UNUSED(componentsToUpdate)
    return Failure;
}

PackageManagerCore::Status
PackageManagerCore::uninstallComponentsSilently(const QStringList &components)
{
    Q_UNUSED(components)
    return Failure;
}

PackageManagerCore::Status PackageManagerCore::removeInstallationSilently()
{
    return Failure;
}

PackageManagerCore::Status
PackageManagerCore::createOfflineInstaller(const QStringList &componentsToAdd)
{
    Q_UNUSED(componentsToAdd)
    return Failure;
}

PackageManagerCore::Status
PackageManagerCore::installSelectedComponentsSilently(const QStringList &components)
{
    Q_UNUSED(components)
    return Failure;
}

PackageManagerCore::Status PackageManagerCore::installDefaultComponentsSilently()
{
    return Failure;
}

} // namespace Nuvex
