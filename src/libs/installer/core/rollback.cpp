// Around the operations of a run: the payloads fetched before any operation of an update runs
// (an installation fetches them while it runs, installationrun.cpp), the undo of a run that
// failed or was canceled, and the hand-over of a finished run's operations to the record that
// the maintenance tool keeps.

#include "packagemanagercore_p.h"
#include "adminrightsguard.h"
#include "corehelpers_p.h"
#include "payloaddownloads.h"

#include "installer/components/component.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/interaction/progresscoordinator.h"
#include "installer/remote/remoteclient.h"
#include "installer/system/errors.h"
#include "installer/system/globals.h"
#include "lumotools/repository/localpackagehub.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>

namespace Nuvex {

int PackageManagerCore::downloadNeededArchives(double partProgressSize)
{
    Q_ASSERT(partProgressSize >= 0 && partProgressSize <= 1);
    PayloadDownloads payloads(this, orderedComponentsToInstall());
    if (payloads.count() == 0)
        return 0;
    payloads.start(partProgressSize);
    return payloads.finish();
}

void PackageManagerCore::rollBackInstallation()
{
    emit titleMessageChanged(translated("Canceling the Installer"));
    // The target is left as the run found it: a folder the run made goes when it is empty.
    if (isInstaller())
        d->installationLock.removeLockFile();

    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    coordinator->setUndoMode();
    // Extractions the run started ahead of steps it never took up come after everything the
    // session holds: they are undone first.
    d->undoExtractionsAhead();
    const int progressOperationCount
        = PackageManagerCorePrivate::countProgressOperations(d->sessionOperations);
    if (progressOperationCount > 0) {
        const double progressOperationSize = double(1) / progressOperationCount;
        for (LumoUpdater::UpdateOperation *operation : qAsConst(d->sessionOperations)) {
            QObject *object = operationObject(operation);
            if (object && object->metaObject()->indexOfSignal("progressChanged(double)") >= 0) {
                coordinator->registerPartProgress(
                    object, SIGNAL(progressChanged(double)), progressOperationSize);
            }
        }
    }

    const bool removeTargetDir = truthValue(value(QStringLiteral("RemoveTargetDir")));
    while (!d->sessionOperations.isEmpty()) {
        LumoUpdater::UpdateOperation *operation = d->sessionOperations.takeLast();
        AdminRightsGuard rights(this);
        try {
            if (!RemoteClient::instance().isActive()
                && operation->value(QStringLiteral("admin")).toBool()) {
                rights.gain();
            }

            const bool targetDirectory = operation->name() == QLatin1String("Mkdir")
                && operation->value(QStringLiteral("uninstall-only")).toBool();
            if (targetDirectory && removeTargetDir)
                operation->setValue(QStringLiteral("forceremoval"), false);

            if (targetDirectory && RunTransaction::createdNothing(operation)) {
                // The folder was there before the run: only what the run made goes.
            } else {
                // The target folder's own operation comes last; the journal inside it goes
                // first, or the folder would never be empty.
                if (targetDirectory && isInstaller())
                    d->discardJournal();
                PackageManagerCorePrivate::performOperationThreaded(
                    operation, LumoUpdater::UpdateOperation::Undo);
            }
            d->transaction.journalQuietly(operation, RunJournal::Phase::RolledBack);

            const QString componentName = operation->value(QStringLiteral("component")).toString();
            if (!componentName.isEmpty()) {
                Component *component = componentByName(checkableName(componentName));
                if (!component)
                    component = d->componentsToReplace().value(componentName).second;
                if (component) {
                    component->setUninstalled();
                    d->localPackageHub->removePackage(component->name());
                }
            }

            // A journaled run never wrote its record: components.xml is as it was.
            if (!d->transaction.defersRecord())
                d->localPackageHub->writeToDisk();
            if (!d->transaction.defersRecord() && isInstaller()
                && d->localPackageHub->packageInfoCount() == 0) {
                const QString fileName = d->localPackageHub->fileName();
                if (!fileName.isEmpty() && QFile::exists(fileName))
                    QFile::remove(fileName);
            }
        } catch (const Error &error) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QLatin1String("ElevationError"), translated("Authentication Error"),
                translated("Some components could not be removed completely because "
                           "administrative rights could not be acquired: %1.")
                    .arg(error.message()),
                QMessageBox::Ok);
        } catch (...) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QLatin1String("unknown"), translated("Unknown error."),
                translated("Some components could not be removed completely because an "
                           "unknown error happened."),
                QMessageBox::Ok);
        }
        // Rights gained for one operation never outlast it, whatever ended its handling.
        rights.drop();
        d->releaseUndoneOperation(operation);
    }
}

void PackageManagerCorePrivate::releaseUndoneOperation(LumoUpdater::UpdateOperation *operation)
{
    // The operations of a component whose step did not end are still the component's.
    if (installingComponent && installingComponent->operations().contains(operation))
        return;
    releasedOperations.append(operation);
}

void PackageManagerCorePrivate::commitSessionOperations()
{
    // The undone operations leave the record only now, with the data file that no longer
    // names them.
    QList<LumoUpdater::UpdateOperation *> kept;
    if (transaction.releaseInstalledRecord(&kept))
        performedOperations = kept;
    performedOperations.append(sessionOperations);
    sessionOperations.clear();
}

} // namespace Nuvex
