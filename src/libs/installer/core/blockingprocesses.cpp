#include "packagemanagercore_p.h"

namespace Nuvex {

QStringList checkRunningProcessesFromList(const QStringList &processList)
{
    Q_UNUSED(processList)
    return QStringList();
}

void PackageManagerCorePrivate::stopProcessesForUpdates(const QList<Component *> &components)
{
    Q_UNUSED(components)
}

bool PackageManagerCorePrivate::runningProcessesFound()
{
    return false;
}

QStringList PackageManagerCorePrivate::runningInstallerProcesses(const QStringList &excluded)
{
    Q_UNUSED(excluded)
    return QStringList();
}

void PackageManagerCorePrivate::findExecutablesRecursive(
    const QString &path, const QStringList &excluded, QStringList *output)
{
    Q_UNUSED(path)
    Q_UNUSED(excluded)
    Q_UNUSED(output)
}

} // namespace Nuvex
