// The runs of a maintenance tool that change an existing installation: an update or package
// manager run, the removal of everything, and the undo of recorded operations both of them use.
// Whatever they remove lies inside the installation's folder as the platform module gives it.

#include "packagemanagercore_p.h"
#include "adminrightsguard.h"
#include "corehelpers_p.h"
#include "dormantoperation.h"
#include "installer/transaction/runrecovery.h"
#include "installer/transaction/undofootprint.h"

#include "installer/components/component.h"
#include "installer/components/componentmodelhelper.h"
#include "installer/core/maintenanceconfigfiles.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/interaction/progresscoordinator.h"
#include "installer/platform/platform.h"
#include "installer/system/asidefolderremoval.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/keptfolders.h"
#include "installer/system/privilegedfiles.h"
#include "installer/system/stopsignals.h"
#include "installer/system/systemerror.h"
#include "installer/system/trustedpath.h"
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
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
// The data file of the maintenance tool at the path, or an empty text.
QString maintenanceDataFile(const QString &executable)
{
    try {
        return Platform::dataFileFor(Platform::binaryFileOf(executable));
    } catch (const Error &) {
        return QString();
    }
}

bool isMaintenanceTool(const QString &executable)
{
    return !maintenanceDataFile(executable).isEmpty();
}

// Whether this process changes the installation's folder itself, through the folder it holds;
// otherwise the privileged server does, by the names (which only root may change there).
bool changedByThisProcess(const TrustedPath::Held &held)
{
    const PrivilegedFiles *server = PrivilegedFiles::installed();
    return held.folder.isValid() && !(server && server->isActive());
}

// Whether the held folder is still a folder of the file system, not one removed meanwhile.
bool stillThere(const TrustedPath::Held &held)
{
    struct stat status;
    return held.folder.isValid() && ::fstat(held.folder.get(), &status) == 0 && status.st_nlink > 0;
}

// Removes what the installation itself made in its folder and the undone operations left: the
// tool's data and settings files, network.xml, the log, the lock file and the folder of the
// extraction records. What anyone else put there stays, and the log says so. Through the folder
// held where this process changes it: its name may lead elsewhere by now.
void removeInstallationFiles(const QString &target, const QStringList &files,
    const TrustedPath::Held &held, const QByteArray &lockName)
{
    const QString folder = QDir::cleanPath(target);
    const bool byDescriptor = changedByThisProcess(held);
    for (const QString &file : files) {
        // A configured name that leads out of the folder names nothing of ours.
        if (file.isEmpty() || QFileInfo(QDir::cleanPath(file)).absolutePath() != folder)
            continue;
        if (byDescriptor) {
            const QByteArray name = QFile::encodeName(QFileInfo(file).fileName());
            struct stat status;
            if (::fstatat(held.folder.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
                && !S_ISDIR(status.st_mode)
                && ::unlinkat(held.folder.get(), name.constData(), 0) != 0 && errno != ENOENT) {
                qCWarning(lcInstallerInstallLog) << "Cannot remove" << file;
            }
            continue;
        }
        const QFileInfo info(file);
        if ((info.exists() || info.isSymLink()) && !info.isDir() && !QFile::remove(file))
            qCWarning(lcInstallerInstallLog) << "Cannot remove" << file;
    }
    // The records of the extractions are gone with their operations; empty folders stay behind.
    QStringList kept;
    if (byDescriptor) {
        const FileDescriptor records(
            openDirectoryNoFollow(held.folder.get(), "installerResources"));
        QList<QByteArray> components;
        if (records.isValid() && directoryNames(records.get(), &components)) {
            for (const QByteArray &component : qAsConst(components))
                ::unlinkat(records.get(), component.constData(), AT_REMOVEDIR);
            ::unlinkat(held.folder.get(), "installerResources", AT_REMOVEDIR);
        }
        QList<QByteArray> names;
        if (!directoryNames(held.folder.get(), &names)) {
            qCWarning(lcInstallerInstallLog).noquote()
                << QStringLiteral("Cannot list what is left in %1: %2")
                       .arg(QDir::toNativeSeparators(folder), systemErrorText(errno));
        }
        for (const QByteArray &name : qAsConst(names))
            kept.append(QFile::decodeName(name));
        kept.sort();
    } else {
        const QString records = folder + QLatin1String("/installerResources");
        if (QFileInfo(records).isDir() && !QFileInfo(records).isSymLink()) {
            const QStringList components
                = QDir(records).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
            for (const QString &component : components)
                QDir(records).rmdir(component);
            QDir(folder).rmdir(QStringLiteral("installerResources"));
        }
        kept = QDir(folder).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    // The lock is this run's until it ends, and goes then.
    kept.removeAll(QFile::decodeName(lockName));
    if (!kept.isEmpty())
        KeptFolders::log(
            folder, QStringLiteral("it holds what the installation did not put there"), kept);
}

} // namespace

bool PackageManagerCorePrivate::runPackageUpdater()
{
    if (!servesRun)
        return refuseRunWithoutInstallation();
    if (completeUninstallation)
        return runUninstaller();
    realizeOperations();

    bool adminRightsGained = false;
    // A package manager run that only removes is no update, nor one that only adds.
    QString finishedText = translated("\nUpdate finished!");
    QString abortedText = translated("\nUpdate aborted!");
    try {
        transaction.startRun();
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
        if (isPackageManager()) {
            const bool removesOnly = componentsToInstall.isEmpty();
            finishedText = removesOnly ? translated("\nRemoval finished!")
                                       : translated("\nInstallation finished!");
            abortedText = removesOnly ? translated("\nRemoval aborted!")
                                      : translated("\nInstallation aborted!");
        }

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
        UnloadedRecords unloaded = recordOfUnloadedPackage();
        for (LumoUpdater::UpdateOperation *operation : qAsConst(operations)) {
            // A package the run did not load is one it cannot touch; a record still dormant
            // after realizeOperations() is one of such a package.
            if (dynamic_cast<const DormantOperation *>(operation)) {
                keepOperations.append(operation);
                continue;
            }
            const QString name = operation->value(scComponent).toString();
            if (unloaded(name)) {
                keepOperations.append(operation);
                continue;
            }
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

        refuseComponentsWithoutOperations(componentsToInstall);

        const int undoProgressOperations = countProgressOperations(undoOperations);
        double undoPartSize = 0.0;
        double installWeight = 0.6;
        if (!undoOperations.isEmpty()) {
            undoPartSize = undoProgressOperations > 0 ? 0.2 / undoProgressOperations : 0.0;
            installWeight = 0.4;
        }

        progress->emitLabelAndDetailTextChanged(translated("Preparing the installation..."));
        core->downloadNeededArchives(0.4);

        // Not the order in which an update was once run, which undid the installed version for
        // good before anything else and so lost it whenever the new one then failed: here
        // everything that can fail early (the downloads above, opening every archive) is done
        // before anything installed is touched, and what the installed version's undo removes
        // or changes is only kept aside, on the same file system, until the run commits with
        // the data file; a failure puts it back.
        for (Component *component : componentsToInstall) {
            // Listings are taken from archives read now only.
            component->dropArchiveListings();
            component->readArchives();
        }
        transaction.beginJournal(RunJournal::Kind::Maintenance);
        transaction.holdInstalledRecord(keepOperations);
        if (!undoOperations.isEmpty()) {
            transaction.keepAsideForUndo(undoOperations);
            progress->emitLabelAndDetailTextChanged(
                translated("Removing deselected components..."));
            runUndoOperations(undoOperations, undoPartSize, adminRightsGained, false);
        }
        // The new version's operations are made only now: its scripts decide on the state the
        // undo left (what the old version made is gone, the component is uninstalled), as they
        // would on a first installation. A script that fails here fails the update, and the
        // old version comes back.
        prepareComponentInstallation(componentsToInstall);

        const int installProgressOperations = countProgressOperations(componentsToInstall);
        const double partSize
            = installProgressOperations > 0 ? installWeight / installProgressOperations : 0.0;
        planExtractionsAhead(componentsToInstall, partSize, adminRightsGained);
        for (Component *component : componentsToInstall)
            installComponent(component, partSize, adminRightsGained);
        endExtractionsAhead();

        // The last moment a cancel can undo the run: from here on it commits (the record with
        // the data file, when the maintenance tool is written) and finishes, whatever arrives.
        StopSignals::dispatchPending();
        if (statusCanceledOrFailed())
            throw Error(translated("Installation canceled by user"));
        transaction.beginCommitting();

        emit core->titleMessageChanged(translated("Creating Maintenance Tool"));
        maintenanceToolPending = true;

        if (progress->progressInPercentage() < 100)
            progress->addManualPercentagePoints(100 - progress->progressInPercentage());
        progress->emitLabelAndDetailTextChanged(finishedText);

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
        // The installed version comes back, whatever of it the run had undone.
        discardJournal();
        ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(abortedText);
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
    // Every record is undone, of the packages a load left alone too.
    realizeOperations(RealizedRecords::All);
    emit uninstallationStarted();
    transaction.startRun();
    unansweredUndoFailures.clear();
    setStatus(PackageManagerCore::Running);

    bool adminRightsGained = false;
    bool finishedWithErrors = false;
    try {
        // A maintenance tool removes its own installation only: the folder the platform module
        // gives, never one that a "TargetDir" argument or a script names.
        refuseIncompleteRecord();
        const QString target = core->installationDirectory();
        // Asked before the tool is deleted.
        const QString dataFile = maintenanceDataFile(Platform::maintenanceToolExecutable());
        const bool runsFromTool = !dataFile.isEmpty();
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

        bool removeTarget = false;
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
                removeTarget = true;
                if (adminRightsNeeded && !adminRightsGained)
                    adminRightsGained = core->gainAdminRights();
            }
        }
        // The folder's own "Mkdir" would remove it with everything in it, the journal at some
        // moment in between; the folder goes at the end instead, the journal last of all. The
        // folders made above it can go only after it (each only when empty): their "Mkdir"
        // waits too.
        QList<LumoUpdater::UpdateOperation *> foldersAbove;
        if (removeTarget) {
            const QString cleanTarget = QDir::cleanPath(target);
            undoOperations.erase(std::remove_if(undoOperations.begin(), undoOperations.end(),
                                     [&cleanTarget](const LumoUpdater::UpdateOperation *operation) {
                                         return operation->name() == QLatin1String("Mkdir")
                                             && operationValueTrue(operation, scUninstallOnly)
                                             && QDir::cleanPath(operation->arguments().value(0))
                                             == cleanTarget;
                                     }),
                undoOperations.end());
            const auto above = std::stable_partition(undoOperations.begin(), undoOperations.end(),
                [](const LumoUpdater::UpdateOperation *operation) {
                    return !RunTransaction::makesFoldersAboveTarget(operation);
                });
            std::copy(above, undoOperations.end(), std::back_inserter(foldersAbove));
            undoOperations.erase(above, undoOperations.end());
        }

        // A removal is not stopped halfway (the wizard offers no Cancel then either): what it
        // undid cannot be put back, and the record would go on naming components whose files
        // are gone. A stop signal that came before it begins cancels it; one that comes later
        // is noted, and the purge goes on to its end.
        StopSignals::dispatchPending();
        if (statusCanceledOrFailed())
            throw Error(translated("Installation canceled by user"));
        transaction.beginPurge();

        // A purge that was begun is finished, also after a kill: its journal names every
        // operation still to undo and what goes at the end, the folders above the target last.
        transaction.beginJournal(RunJournal::Kind::Purge, removeTarget);
        transaction.journalPurgeList(undoOperations + foldersAbove);

        const int progressOperations = countProgressOperations(undoOperations);
        runUndoOperations(undoOperations, progressOperations > 0 ? 1.0 / progressOperations : 0.0,
            adminRightsGained, false);

        RunJournal::Begin remains;
        remains.target = target;
        remains.dataFile = maintenanceDataFileName();
        remains.toolExecutable = Platform::maintenanceToolExecutable();
        remains.componentsFile = QDir::cleanPath(
            QDir(Platform::maintenanceToolDirectory()).absoluteFilePath(configurationFileName()));
        remains.removeTarget = removeTarget;
        remains.runsFromTool = runsFromTool;
        // The folder as the run found it (held since it was locked): from here on its name may
        // lead elsewhere (the folder goes from it), so nothing is reached through that again.
        TrustedPath::Held held = installationLock.heldFolder();
        if (!held.folder.isValid()) {
            QString refusal;
            bool refused = false;
            TrustedPath::holdAsThisProcess(target, &held, &refusal, &refused);
            if (refused)
                throw Error(refusal);
        }
        // Nothing else can start on the installation from here on (its folder's lock is this
        // run's until it ends); a kill before the tool is gone leaves it to the next start to
        // finish the purge, which lets go of what it takes.
        if (releaseBeforeInstallationGoes)
            releaseBeforeInstallationGoes();
        removeInstallationRemains(remains, transaction.purgeJournal(), foldersAbove, held);
        transaction.closeJournal();
        RunRecovery::removePurgeLeftovers(target, maintenanceDataFileName());
        if (removeTarget)
            qCDebug(lcInstallerInstallLog) << "Complete uninstallation was chosen.";
        // A target that stays (the configuration keeps it, or it is the home folder) keeps
        // nothing of the installation.
        const bool targetStays
            = held.folder.isValid() ? stillThere(held) : QFileInfo(target).isDir();
        if (runsFromTool && targetStays) {
            QStringList files;
            {
                std::shared_lock<std::shared_mutex> lock(dataMutex);
                files = MaintenanceConfigFiles::files(target, coreData);
            }
            const QString lockFile = QDir(target).absoluteFilePath(
                InstallationLock::lockFileName(maintenanceDataFileName()));
            files << dataFile << lockFile
                  << QDir(target).absoluteFilePath(value(
                         QStringLiteral("LogFileName"), QStringLiteral("InstallationLog.txt")));
            removeInstallationFiles(
                target, files, held, QFile::encodeName(QFileInfo(lockFile).fileName()));
        }

        unregisterMaintenanceTool();
        maintenanceToolPending = false;
        const QStringList left = undoFailuresLeft(removeTarget && !targetStays);
        const QStringList notKept = undoFailuresNotKept();
        if (!left.isEmpty() || !notKept.isEmpty()) {
            finishedWithErrors = true;
            QStringList reports;
            if (!left.isEmpty()) {
                reports.append(translated("The removal went on to its end, but could not undo "
                                          "every step; what these steps should have removed is "
                                          "still there:\n%1")
                                   .arg(left.join(QLatin1Char('\n'))));
            }
            if (!notKept.isEmpty()) {
                reports.append(translated("The removal went on to its end, and these steps were "
                                          "undone, but the disk reported an error as it was to "
                                          "keep what they wrote:\n%1")
                                   .arg(notKept.join(QLatin1Char('\n'))));
            }
            throw Error(reports.join(QLatin1String("\n\n")));
        }
        setStatus(PackageManagerCore::Success);
    } catch (const Error &error) {
        failRun(error.message());
        // What was undone stays undone, and components.xml says so; only a purge cut short by
        // a kill is finished by the next start, not one that ended here.
        transaction.removeJournal();
    }

    const bool success = runStatus.load() == PackageManagerCore::Success;
    if (adminRightsGained)
        core->dropAdminRights();
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(
        QStringLiteral("\n%1").arg(success ? translated("Removal completed successfully.")
                : finishedWithErrors       ? translated("Removal finished with errors.")
                                           : translated("Removal aborted.")));
    emit uninstallationFinished();
    return success;
}

QStringList PackageManagerCorePrivate::undoFailuresLeft(bool targetGone) const
{
    QStringList left;
    for (const UnansweredUndoFailure &failure : unansweredUndoFailures) {
        if (!failure.changeMade && (!targetGone || !failure.insideTarget))
            left.append(failure.error);
    }
    left.removeDuplicates();
    return left;
}

QStringList PackageManagerCorePrivate::undoFailuresNotKept() const
{
    QStringList notKept;
    for (const UnansweredUndoFailure &failure : unansweredUndoFailures) {
        if (failure.changeMade)
            notKept.append(failure.error);
    }
    notKept.removeDuplicates();
    return notKept;
}

void PackageManagerCorePrivate::removeInstallationRemains(const RunJournal::Begin &begin,
    RunJournal *journal, const QList<LumoUpdater::UpdateOperation *> &foldersAbove)
{
    // The start that finishes a purge holds the folder's lock; its folder is held here, as it
    // is now, before anything goes.
    TrustedPath::Held held;
    QString refusal;
    bool refused = false;
    TrustedPath::holdAsThisProcess(QDir::cleanPath(begin.target), &held, &refusal, &refused);
    if (refused)
        throw Error(refusal);
    removeInstallationRemains(begin, journal, foldersAbove, held);
}

void PackageManagerCorePrivate::removeInstallationRemains(const RunJournal::Begin &begin,
    RunJournal *journal, const QList<LumoUpdater::UpdateOperation *> &foldersAbove,
    const TrustedPath::Held &held)
{
    const QString target = QDir::cleanPath(begin.target);
    const QString executable = begin.toolExecutable;
    const QString removal = Platform::maintenanceToolRemovalPath(executable);
    const QByteArray journalName
        = journal ? QFile::encodeName(QFileInfo(journal->path()).fileName()) : QByteArray();
    const QByteArray toolName = QFile::encodeName(QFileInfo(removal).fileName());
    const QByteArray lockName = QFile::encodeName(InstallationLock::lockFileName(
        begin.dataFile.isEmpty() ? executable + QLatin1String(".dat") : begin.dataFile));
    const bool toolInTarget = QFileInfo(removal).absolutePath() == target;
    // What the run removes in the folder, and the folder it moves aside, are reached through
    // the folder held and the folder that holds it: once the folder has gone from its name,
    // that name may lead anywhere.
    const bool byDescriptor = changedByThisProcess(held);
    if (begin.removeTarget) {
        // Everything but the tool, the journal and the lock: a kill in between leaves them, and
        // the next start of the tool finishes the removal.
        if (byDescriptor) {
            QList<QByteArray> names;
            if (!directoryNames(held.folder.get(), &names)) {
                qCWarning(lcInstallerInstallLog).noquote()
                    << QStringLiteral("Cannot list the folder %1 to remove what is in it: %2")
                           .arg(QDir::toNativeSeparators(target), systemErrorText(errno));
            }
            for (const QByteArray &name : qAsConst(names)) {
                if ((!journalName.isEmpty() && name == journalName) || name == lockName
                    || (toolInTarget && name == toolName)) {
                    continue;
                }
                removeEntryThreaded(held.folder.get(), name,
                    target + QLatin1Char('/') + QFile::decodeName(name), true);
            }
        } else {
            const QStringList entries = QDir(target).entryList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            for (const QString &entry : entries) {
                const QString path = target + QLatin1Char('/') + entry;
                if (QFile::encodeName(entry) == journalName || path == removal)
                    continue;
                const QFileInfo info(path);
                if (info.isDir() && !info.isSymLink())
                    removeDirectoryThreaded(path, true);
                else
                    QFile::remove(path);
            }
        }
    }
    // The tool and the journal go with the folder in one step where they are all it holds: a
    // journal without its tool, or an empty folder, is neither an installation that a start
    // could finish nor none. The folder is moved beside itself and only then emptied, the tool
    // first and the journal last; a process forked before the move finishes that should this
    // one be killed in between. (After a cut of the power, the journal names the folder as the
    // leftover of this purge, which the next installer on the target removes: see
    // RunRecovery::removePurgeLeftovers.)
    bool movedAway = false;
    if (begin.removeTarget && journal && byDescriptor && held.parent.isValid()
        && QFileInfo(executable).absolutePath() == target
        && QFileInfo(begin.componentsFile).absolutePath() == target
        && isMaintenanceTool(executable)) {
        AsideFolderRemoval aside(
            held.parent.get(), held.name, held.folder.get(), { toolName, lockName, journalName });
        movedAway = aside.moveAside();
        if (movedAway && !aside.removeAll()) {
            removeEntryThreaded(held.parent.get(), aside.asideName(),
                QFileInfo(target).path() + QLatin1Char('/') + QFile::decodeName(aside.asideName()),
                true);
        }
        aside.finish();
    }
    if (!movedAway) {
        removeMaintenanceTool(
            executable, QFileInfo(begin.componentsFile).absolutePath(), begin.componentsFile);
        if (journal)
            journal->remove();
        // Still at its name: nothing has moved it.
        if (begin.removeTarget && QFileInfo::exists(target))
            removeDirectoryThreaded(target, true);
    }
    for (LumoUpdater::UpdateOperation *operation : foldersAbove) {
        if (!operation->undoOperation()) {
            qCWarning(lcInstallerInstallLog).noquote()
                << QStringLiteral("Undoing the operation \"%1\" failed: %2")
                       .arg(operation->name(), operation->errorString());
        }
    }
}

void PackageManagerCorePrivate::runUndoOperations(
    const QList<LumoUpdater::UpdateOperation *> &undoOperations, double progressSize,
    bool adminRightsGained, bool deleteOperations)
{
    // A journal holds each undo ahead of it: a purge goes on from there after a kill, an update
    // puts back what it kept aside. A purge's journal names every undo still to do from its
    // list on, and a record of it that cannot be written only has the next start do that undo
    // once more: the purge goes on to its end (it cannot put back what it undid already).
    int index = -1;
    try {
        for (LumoUpdater::UpdateOperation *operation : undoOperations) {
            ++index;
            if (statusCanceledOrFailed())
                throw Error(translated("Installation canceled by user"));
            transaction.journalUndo(index, RunJournal::UndoPhase::Begin, operation);
            // Until its undo ends well or is stopped, a rollback does not run the program again
            // on top of what it did.
            const bool keptForRollback = transaction.holdsInstalledRecord() && !deleteOperations;
            if (keptForRollback)
                transaction.undoBegins(operation);

            AdminRightsGuard rights(core);
            if (!adminRightsGained && operationValueTrue(operation, scAdmin))
                rights.gain();

            // Without a share of the progress (no operation of the list reports any) nothing is
            // wired.
            if (progressSize > 0)
                connectOperationToInstaller(operation, progressSize);
            qCDebug(lcInstallerInstallLog) << "undo operation=" << operation->name();

            // An undo that fails while the run is stopped was cut short by the stop (a program
            // it runs is ended): it is not run again, and a rollback runs the program again as
            // after an undo that ended. One that failed on its own stays failed.
            const auto undo = [this, operation, keptForRollback] {
                const bool done
                    = performOperationThreaded(operation, LumoUpdater::UpdateOperation::Undo);
                if (keptForRollback && (done || runStatus.load() == PackageManagerCore::Canceled)) {
                    transaction.undoEnded(operation);
                }
                return done;
            };
            bool ok = undo();
            const QString componentName = operation->value(scComponent).toString();
            if (!componentName.isEmpty()) {
                bool ignored = false;
                while (!ok && !ignored && runStatus.load() != PackageManagerCore::Canceled) {
                    const QString failure = translated("Error during removal process:\n%1")
                                                .arg(operation->errorString());
                    const QMessageBox::StandardButton button
                        = MessageBoxHandler::warning(MessageBoxHandler::currentBestSuitParent(),
                            QStringLiteral("installationErrorWithIgnore"),
                            translated("Installer Error"), failure,
                            QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Ignore);
                    if (button == QMessageBox::Retry) {
                        ok = undo();
                    } else if (button == QMessageBox::Ignore
                        && MessageBoxHandler::instance()->lastAnswerChosen()) {
                        ignored = true;
                    } else if (button == QMessageBox::Ignore && transaction.pastLastCancel()) {
                        // A purge cannot put back what it undid and goes on to its end; its
                        // removal of the target takes what the step left there, and what lies
                        // elsewhere makes the purge fail at its end, naming the step's error.
                        ignored = true;
                        const QString target
                            = QDir::cleanPath(QDir(core->installationDirectory()).absolutePath());
                        UnansweredUndoFailure failed;
                        failed.error = operation->errorString();
                        failed.changeMade
                            = operation->error() == LumoUpdater::UpdateOperation::ErrorNotKept;
                        try {
                            const UndoFootprint::Paths paths = UndoFootprint::of(operation, target);
                            const QStringList touched = paths.entries + paths.trees;
                            QStringList outside;
                            for (const QString &path : touched) {
                                if (path != target && !RunJournal::liesInside(path, target))
                                    outside.append(QDir::toNativeSeparators(path));
                            }
                            failed.insideTarget = !paths.unbounded && outside.isEmpty();
                            // The error of a step need not say where it acts: the report names
                            // what it leaves outside the target.
                            if (!outside.isEmpty()) {
                                failed.error += QStringLiteral(" (%1)").arg(
                                    outside.join(QLatin1String(", ")));
                            }
                        } catch (const Error &) {
                            // Where the step acts is not known: it counts as outside.
                        }
                        unansweredUndoFailures.append(failed);
                    } else if (button == QMessageBox::Ignore) {
                        // Ignore that nobody chose (a default action, the end of input, the
                        // bound on automatic retries) would report the component removed while
                        // what the step should have undone is still there: the run fails, and
                        // an update or removal puts the installed version back.
                        throw Error(failure);
                    }
                }
                // Canceled while the step kept failing: the component is not removed either.
                if (!ok && !ignored)
                    throw Error(translated("Installation canceled by user"));

                Component *component
                    = core->componentByName(PackageManagerCore::checkableName(componentName));
                if (!component)
                    component = componentsToReplace().value(componentName).second;
                if (component) {
                    component->setUninstalled();
                    localPackageHub->removePackage(component->name());
                }
            }
            // The removal goes on past an undo whose failure was ignored, or one of no component;
            // what it left behind is named in the log.
            if (!ok) {
                qCWarning(lcInstallerInstallLog).noquote()
                    << QStringLiteral("Undoing the operation \"%1\" failed: %2")
                           .arg(operation->name(), operation->errorString());
            }

            rights.drop();
            // An undo that failed and was passed by stays begun in the journal: the next start
            // after a kill runs it to its end before it runs the program again, and does not
            // where it fails once more.
            if (ok || !keptForRollback)
                transaction.journalUndo(index, RunJournal::UndoPhase::Done, operation);

            if (deleteOperations) {
                // Out of the record before it goes: an error later in the list must leave no
                // entry behind that points at a destroyed operation.
                performedOperations.removeAll(operation);
                delete operation;
            }
        }
    } catch (const Error &error) {
        if (!transaction.defersRecord())
            localPackageHub->writeToDisk();
        throw Error(error.message());
    } catch (...) {
        if (!transaction.defersRecord())
            localPackageHub->writeToDisk();
        throw Error(translated("Unknown error"));
    }
    // An update writes the record with its data file, when it commits.
    if (!transaction.defersRecord())
        localPackageHub->writeToDisk();
}

void PackageManagerCorePrivate::deleteMaintenanceTool()
{
    const QString toolDirectory = Platform::maintenanceToolDirectory();
    removeMaintenanceTool(Platform::maintenanceToolExecutable(), toolDirectory,
        QDir::cleanPath(QDir(toolDirectory).absoluteFilePath(configurationFileName())));
}

void PackageManagerCorePrivate::removeMaintenanceTool(
    const QString &executable, const QString &toolDirectory, const QString &componentsFile)
{
    // The platform module knows both forms: a plain tool is its executable, a bundle exactly
    // its <X>.app folder. The installed-components file lies in the tool's folder either way.
    const QFileInfo executableInfo(executable);
    if (!executableInfo.exists() && !executableInfo.isSymLink()) {
        // Undoing the target folder's creation has taken the tool with it already.
    } else if (!isMaintenanceTool(executable)) {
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
