// Loading the component tree from the repository and installed packages, and assembling it.
#include "packagemanagercore_p.h"

#include "installer/components/component.h"
#include "installer/components/componentmodel.h"
#include "lumotools/update/update.h"

namespace Nuvex {

void PackageManagerCore::listAvailablePackages(
    const QString &regexp, const QHash<QString, QString> &filters)
{
    Q_UNUSED(regexp)
    Q_UNUSED(filters)
}

bool PackageManagerCore::fetchRemotePackagesTree()
{
    return false;
}

bool PackageManagerCore::fetchCompressedPackagesTree()
{
    return false;
}

bool PackageManagerCore::fetchLocalPackagesTree()
{
    return false;
}

bool PackageManagerCore::fetchPackagesTree(const QList<LumoUpdater::Update *> &remotes,
    const QHash<QString, LumoUpdater::LocalPackage> installed)
{
    Q_UNUSED(remotes)
    Q_UNUSED(installed)
    return false;
}

bool PackageManagerCore::fetchAllPackages(const QList<LumoUpdater::Update *> &remotes,
    const QHash<QString, LumoUpdater::LocalPackage> &installed)
{
    Q_UNUSED(remotes)
    Q_UNUSED(installed)
    return false;
}

bool PackageManagerCore::updateComponentData(Data &data, Component *component)
{
    Q_UNUSED(data)
    Q_UNUSED(component)
    return false;
}

void PackageManagerCore::storeReplacedComponents(
    QHash<QString, Component *> &components, const Data &data)
{
    Q_UNUSED(components)
    Q_UNUSED(data)
}

void PackageManagerCore::updateDisplayVersions(const QString &displayKey)
{
    Q_UNUSED(displayKey)
}

QString PackageManagerCore::findDisplayVersion(const QString &componentName,
    const QHash<QString, Component *> &components, const QString &versionKey,
    QHash<QString, bool> &visited)
{
    Q_UNUSED(componentName)
    Q_UNUSED(components)
    Q_UNUSED(versionKey)
    Q_UNUSED(visited)
    return {};
}

ComponentModel *PackageManagerCore::defaultComponentModel() const
{
    return nullptr;
}

ComponentModel *PackageManagerCore::updaterComponentModel() const
{
    return nullptr;
}

bool PackageManagerCorePrivate::buildComponentTree(
    QHash<QString, Component *> &components, bool loadScript)
{
    Q_UNUSED(components)
    Q_UNUSED(loadScript)
    return false;
}

} // namespace Nuvex
