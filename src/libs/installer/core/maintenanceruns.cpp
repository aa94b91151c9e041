// The runs of a maintenance tool that change an existing installation: an update or package
// manager run, the removal of everything, and the undo of recorded operations both of them use.
// Whatever they remove lies inside the installation's folder as the platform module gives it.

#include "packagemanagercore_p.h"
#include "adminrightsguard.h"
#include "corehelpers_p.h"

#include "installer/components/component.h"
#include "installer/components/componentmodelhelper.h"
#include "installer/platform/platform.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/stopsignals.h"
#include "installer/wizard/messageboxhandler.h"
#include "installer/wizard/progresscoordinator.h"
#include "lumotools/operations/updateoperation.h"
#include "lumotools/repository/localpackagehub.h"
#include "lumotools/system/sysinfo.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariant>

#include <algorithm>

namespace Nuvex {

namespace {

const QString scComponent = QStringLiteral("component");
const QString scAdmin = QStringLiteral("admin");
const QString scUninstallOnly = QStringLiteral("uninstall-only");

bool operationValueTrue(const LumoUpdater::UpdateOperation *operation, const QString &key)
{
    return operation->value(key).toBool();
}

// A core made without installer data only lends values to operations and tools: the folder it
// would take for the installation is merely where the running program lies.
bool refuseRunWithoutInstallation()
{
    qCWarning(lcInstallerInstallLog)
        << "Not running a maintenance run: this core serves no installation.";
    return false;
}

// Whether the executable carries a maintenance tool's data: only such a program is removed with
// its installation.
bool isMaintenanceTool(const QString &executable)
{
    try {
        return !Platform::dataFileFor(Platform::binaryFileOf(executable)).isEmpty();
    } catch (const Error &) {
        return false;
    }
}

} // namespace

bool PackageManagerCorePrivate::runPackageUpdater()
{
    if (!servesRun)
        return refuseRunWithoutInstallation();
    if (completeUninstallation)
        return runUninstaller();

    bool adminRightsGained = false;
    try {
        runCommitting = false;
        setStatus(PackageManagerCore::Running);
        emit installationStarted();
        ProgressCoordinator *const progress = ProgressCoordinator::instance();
        progress->addReservePercentagePoints(1);
        refuseIncompleteRecord();

        if (!directoryWritable(core->installationDirectory()))
            adminRightsGained = core->gainAdminRights();

        const QList<Component *> componentsToInstall = core->orderedComponentsToInstall();
        qCDebug(lcInstallerInstallLog)
            << "Install size:" << componentsToInstall.size() << "components";

        callBeginInstallation(componentsToInstall);
        stopProcessesForUpdates(componentsToInstall);
        if (localInstallerBinaryNeeded
            && !LumoUpdater::pathIsOnLocalDevice(QCoreApplication::applicationFilePath())) {
            throw Error(
                translated("It is not possible to run that operation from a network location"));
        }

        bool adminRightsNeeded = false;
        if (!adminRightsGained) {
            adminRightsNeeded = std::any_of(componentsToInstall.cbegin(),
                componentsToInstall.cend(), [](const Component *component) {
                    return component->value(
                               QStringLiteral("RequiresAdminRights"), QStringLiteral("false"))
                        != QLatin1String("false");
                });
        }

        QList<LumoUpdater::UpdateOperation *> operations = performedOperations;
        if (value(QStringLiteral("installedOperationAreSorted")) != QLatin1String("true"))
            operations = sortOperationsBasedOnComponentDependencies(performedOperations);

        QList<LumoUpdater::UpdateOperation *> undoOperations;
        QList<LumoUpdater::UpdateOperation *> keepOperations;
        const bool updater = isUpdater();
        const bool packageManager = isPackageManager();
        const QHash<QString, QPair<Component *, Component *>> &replacements = componentsToReplace();
        QHash<QString, Component *> componentsByName;
        for (LumoUpdater::UpdateOperation *operation : qAsConst(operations)) {
            const QString name = operation->value(scComponent).toString();
            Component *component = componentsByName.value(name);
            if (!component) {
                component = core->componentByName(PackageManagerCore::checkableName(name));
                if (component)
                    componentsByName.insert(name, component);
            }
            const bool toInstall = component && componentsToInstall.contains(component);
            const auto replacement = replacements.constFind(name);
            const bool replaced = replacement != replacements.constEnd();

            bool keep = false;
            if (!updater && !packageManager) {
                // Only the two maintenance modes change an installation this way.
                keep = true;
            } else if (updater && component && !component->updateRequested() && !toInstall
                && !replaced) {
                keep = true;
            } else if (updater && replaced && replacement->first
                && !replacement->first->updateRequested()) {
                keep = true;
            } else if (packageManager && component
                && component->installAction() == ComponentModelHelper::KeepInstalled
                && !toInstall) {
                keep = true;
            } else if (packageManager && replaced && replacement->first
                && !replacement->first->isSelectedForInstallation()) {
                keep = true;
            } else if (operationValueTrue(operation, scUninstallOnly) || name.isEmpty()) {
                keep = true;
            }

            if (keep) {
                keepOperations.append(operation);
            } else {
                undoOperations.prepend(operation);
                if (operationValueTrue(operation, scAdmin))
                    adminRightsNeeded = true;
            }
        }

        if (adminRightsNeeded && !adminRightsGained) {
            core->gainAdminRights();
            core->dropAdminRights();
        }

        const int undoProgressOperations = countProgressOperations(undoOperations);
        double undoPartSize = 0.0;
        double installWeight = 0.6;
        if (!undoOperations.isEmpty()) {
            undoPartSize = undoProgressOperations > 0 ? 0.2 / undoProgressOperations : 0.0;
            installWeight = 0.4;
        }

        progress->emitLabelAndDetailTextChanged(translated("Preparing the installation..."));
        core->downloadNeededArchives(0.4);

        if (!undoOperations.isEmpty()) {
            progress->emitLabelAndDetailTextChanged(
                translated("Removing deselected components..."));
            runUndoOperations(undoOperations, undoPartSize, adminRightsGained, true);
        }
        performedOperations = keepOperations;

        const int installProgressOperations = countProgressOperations(componentsToInstall);
        const double partSize
            = installProgressOperations > 0 ? installWeight / installProgressOperations : 0.0;
        for (Component *component : componentsToInstall)
            installComponent(component, partSize, adminRightsGained);

        // The last moment a cancel can undo the run: from here on it commits and finishes,
        // whatever arrives.
        StopSignals::dispatchPending();
        if (statusCanceledOrFailed())
            throw Error(translated("Installation canceled by user"));
        runCommitting = true;

        emit core->titleMessageChanged(translated("Creating Maintenance Tool"));
        commitSessionOperations();
        maintenanceToolPending = true;

        if (progress->progressInPercentage() < 100)
            progress->addManualPercentagePoints(100 - progress->progressInPercentage());
        progress->emitLabelAndDetailTextChanged(translated("\nUpdate finished!"));

        if (adminRightsGained)
            core->dropAdminRights();
        setStatus(core->foundEssentialUpdate() ? PackageManagerCore::EssentialUpdated
                                               : PackageManagerCore::Success);
        emit installationFinished();
        return true;
    } catch (const Error &error) {
        if (failRun(error.message())) {
            qCDebug(lcInstallerInstallLog)
                << "ROLLING BACK operations=" << sessionOperations.count();
        }
        core->rollBackInstallation();
        ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(
            translated("\nUpdate aborted!"));
        if (adminRightsGained)
            core->dropAdminRights();
        emit installationFinished();
        return false;
    }
}

void PackageManagerCorePrivate::refuseIncompleteRecord() const
{
    if (unloadedOperations.isEmpty())
        return;
    throw Error(translated("Cannot change the installation: its record holds operations that "
                           "this program cannot load (%1). Nothing was changed.")
                    .arg(unloadedOperations.join(QLatin1String(", "))));
}

bool PackageManagerCorePrivate::runUninstaller()
{
    if (!servesRun)
        return refuseRunWithoutInstallation();
    emit uninstallationStarted();
    runCommitting = false;
    setStatus(PackageManagerCore::Running);

    bool adminRightsGained = false;
    try {
        // A maintenance tool removes its own installation only: the folder the platform module
        // gives, never one that a "TargetDir" argument or a script names.
        refuseIncompleteRecord();
        const QString target = core->installationDirectory();
        // Asked before the tool is deleted.
        const bool runsFromTool = isMaintenanceTool(Platform::maintenanceToolExecutable());
        if (!directoryWritable(target))
            adminRightsGained = core->gainAdminRights();

        QList<LumoUpdater::UpdateOperation *> undoOperations = performedOperations;
        std::reverse(undoOperations.begin(), undoOperations.end());

        bool adminRightsNeeded = false;
        if (!adminRightsGained) {
            adminRightsNeeded = std::any_of(undoOperations.cbegin(), undoOperations.cend(),
                [](const LumoUpdater::UpdateOperation *operation) {
                    return operationValueTrue(operation, scAdmin);
                });
            // Asked once before anything is undone, so a refusal ends the run untouched.
            if (adminRightsNeeded) {
                core->gainAdminRights();
                core->dropAdminRights();
            }
        }

        const int progressOperations = countProgressOperations(undoOperations);
        runUndoOperations(undoOperations, progressOperations > 0 ? 1.0 / progressOperations : 0.0,
            adminRightsGained, false);

        deleteMaintenanceTool();

        if (truthValue(value(QStringLiteral("RemoveTargetDir"))) && !target.isEmpty()) {
            if (Platform::isProtectedFolder(target)) {
                qCWarning(lcInstallerInstallLog).noquote()
                    << QStringLiteral("Not removing %1: it is the root, the home folder or a "
                                      "folder above it.")
                           .arg(QDir::toNativeSeparators(target));
            } else if (!runsFromTool) {
                // A program that is no maintenance tool lies in some folder of the user's, not
                // in an installation.
                qCWarning(lcInstallerInstallLog).noquote()
                    << QStringLiteral("Not removing %1: the running program is no maintenance "
                                      "tool.")
                           .arg(QDir::toNativeSeparators(target));
            } else {
                if (adminRightsNeeded && !adminRightsGained)
                    adminRightsGained = core->gainAdminRights();
                removeDirectoryThreaded(target, true);
                qCDebug(lcInstallerInstallLog) << "Complete uninstallation was chosen.";
            }
        }

        unregisterMaintenanceTool();
        maintenanceToolPending = false;
        setStatus(PackageManagerCore::Success);
    } catch (const Error &error) {
        failRun(error.message());
    }

    const bool success = runStatus.load() == PackageManagerCore::Success;
    if (adminRightsGained)
        core->dropAdminRights();
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(QStringLiteral("\n%1").arg(
        success ? translated("Removal completed successfully.") : translated("Removal aborted.")));
    emit uninstallationFinished();
    return success;
}

void PackageManagerCorePrivate::runUndoOperations(
    const QList<LumoUpdater::UpdateOperation *> &undoOperations, double progressSize,
    bool adminRightsGained, bool deleteOperations)
{
    try {
        for (LumoUpdater::UpdateOperation *operation : undoOperations) {
            if (statusCanceledOrFailed())
                throw Error(translated("Installation canceled by user"));

            AdminRightsGuard rights(core);
            if (!adminRightsGained && operationValueTrue(operation, scAdmin))
                rights.gain();

            // Without a share of the progress (no operation of the list reports any) nothing is
            // wired.
            if (progressSize > 0)
                connectOperationToInstaller(operation, progressSize);
            qCDebug(lcInstallerInstallLog) << "undo operation=" << operation->name();

            bool ok = performOperationThreaded(operation, LumoUpdater::UpdateOperation::Undo);
            const QString componentName = operation->value(scComponent).toString();
            if (!componentName.isEmpty()) {
                bool ignored = false;
                while (!ok && !ignored && runStatus.load() != PackageManagerCore::Canceled) {
                    const QMessageBox::StandardButton button
                        = MessageBoxHandler::warning(MessageBoxHandler::currentBestSuitParent(),
                            QStringLiteral("installationErrorWithIgnore"),
                            translated("Installer Error"),
                            translated("Error during removal process:\n%1")
                                .arg(operation->errorString()),
                            QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Ignore);
                    if (button == QMessageBox::Retry)
                        ok = performOperationThreaded(
                            operation, LumoUpdater::UpdateOperation::Undo);
                    else if (button == QMessageBox::Ignore)
                        ignored = true;
                }

                Component *component
                    = core->componentByName(PackageManagerCore::checkableName(componentName));
                if (!component)
                    component = componentsToReplace().value(componentName).second;
                if (component) {
                    component->setUninstalled();
                    localPackageHub->removePackage(component->name());
                }
            }
            // The removal goes on past a failed undo; what it left behind is named in the log.
            if (!ok) {
                qCWarning(lcInstallerInstallLog).noquote()
                    << QStringLiteral("Undoing the operation \"%1\" failed: %2")
                           .arg(operation->name(), operation->errorString());
            }

            rights.drop();

            if (deleteOperations) {
                // Out of the record before it goes: an error later in the list must leave no
                // entry behind that points at a destroyed operation.
                performedOperations.removeAll(operation);
                delete operation;
            }
        }
    } catch (const Error &error) {
        localPackageHub->writeToDisk();
        throw Error(error.message());
    } catch (...) {
        localPackageHub->writeToDisk();
        throw Error(translated("Unknown error"));
    }
    localPackageHub->writeToDisk();
}

void PackageManagerCorePrivate::deleteMaintenanceTool()
{
    // The platform module knows both forms: a plain tool is its executable, a bundle exactly
    // its <X>.app folder. The installed-components file lies in the tool's folder either way.
    const QString executable = Platform::maintenanceToolExecutable();
    const QString toolDirectory = Platform::maintenanceToolDirectory();
    if (!isMaintenanceTool(executable)) {
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Not removing %1: it is no maintenance tool.")
                   .arg(QDir::toNativeSeparators(executable));
    } else {
        QFile::remove(executable);
        const QString removal = Platform::maintenanceToolRemovalPath(executable);
        if (removal != executable) {
            if (Platform::isProtectedFolder(removal)) {
                throw Error(QStringLiteral("Not removing %1: it is the root, the home folder or a "
                                           "folder above it.")
                                .arg(QDir::toNativeSeparators(removal)));
            }
            removeDirectoryThreaded(removal, false);
        }
    }

    // A configured file name that leads out of the tool's folder names nothing of ours.
    const QString componentsFile
        = QDir::cleanPath(QDir(toolDirectory).absoluteFilePath(configurationFileName()));
    if (QFileInfo(componentsFile).absolutePath() == QDir::cleanPath(toolDirectory))
        QFile::remove(componentsFile);
    else
        qCWarning(lcInstallerInstallLog)
            << "Not removing" << componentsFile << ": it lies outside" << toolDirectory;
}

void PackageManagerCorePrivate::unregisterMaintenanceTool()
{
    // Nothing registers the tool with the system on this platform.
}

} // namespace Nuvex
