// The maintenance tool as the core offers it: written when a run left it pending, its
// configuration files, the files it deletes later, and the packages it records as installed.
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "corehelpers_p.h"

#include "installer/system/errors.h"
#include "installer/interaction/messageboxhandler.h"
#include "lumotools/repository/localpackage.h"

#include <QDebug>

namespace Nuvex {

bool PackageManagerCore::writeMaintenanceTool()
{
    if (!d->maintenanceToolPending)
        return true;

    try {
        d->writePendingMaintenanceTool();
        return true;
    } catch (const Error &error) {
        qCritical().noquote() << QLatin1String("Error writing Maintenance Tool: ")
                + error.message();
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QStringLiteral("WriteError"), translated("Error writing Maintenance Tool"),
            error.message(), QMessageBox::Ok, QMessageBox::Ok);
    }
    return false;
}

void PackageManagerCore::writeMaintenanceConfigFiles()
{
    d->writeMaintenanceConfigFiles();
}

void PackageManagerCore::addFilesForDelayedDeletion(const QStringList &files)
{
    d->addFilesForDelayedDeletion(files);
}

QStringList PackageManagerCore::filesForDelayedDeletion() const
{
    std::shared_lock<std::shared_mutex> lock(d->dataMutex);
    return d->filesForDelayedDeletion;
}

QHash<QString, LumoUpdater::LocalPackage> PackageManagerCore::localInstalledPackages()
{
    return d->localInstalledPackages();
}

} // namespace Nuvex
