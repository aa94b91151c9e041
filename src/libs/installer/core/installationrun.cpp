// A whole installation once the components to install are known: the target directory, the
// payloads, every component's step, the local repository and the maintenance tool, with one
// progress from start to 100. Any error ends the run: it is reported once and everything the run
// performed is undone.

#include "packagemanagercore_p.h"
#include "adminrightsguard.h"
#include "corehelpers_p.h"
#include "payloaddownloads.h"
#include "installer/transaction/runrecovery.h"
#include "targetdirectorycheck.h"
#include "unjournaledfolders.h"

#include "installer/components/component.h"
#include "installer/config/repository.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/interaction/progresscoordinator.h"
#include "installer/platform/platform.h"
#include "installer/remote/remoteclient.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/stopsignals.h"
#include "lumotools/repository/localpackagehub.h"
#include "lumotools/system/sysinfo.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace Nuvex {

namespace {

// The planning state of one installation run, cleared however the run leaves.
class PlannedRun
{
public:
    PlannedRun(PackageManagerCorePrivate *d, PayloadDownloads *payloads,
        const QList<Component *> &components, double share)
        : m_d(d)
    {
        // Operations of an earlier run in this process may have left their addresses to new
        // ones.
        d->preparedExtractions.clear();
        d->payloadDownloads = payloads;
        d->plannedRun = components;
        d->componentsPlanned = 0;
        d->componentProgressShare = share;
        d->componentStepSizes.clear();
    }
    ~PlannedRun()
    {
        m_d->payloadDownloads = nullptr;
        m_d->plannedRun.clear();
        m_d->componentsPlanned = 0;
        m_d->componentStepSizes.clear();
    }

private:
    PackageManagerCorePrivate *m_d;
};

} // namespace

void PackageManagerCorePrivate::planComponentsUpTo(Component *component)
{
    const int index = plannedRun.indexOf(component);
    while (componentsPlanned <= index)
        planNextComponent(true);
}

void PackageManagerCorePrivate::planArrivedComponents()
{
    while (componentsPlanned < plannedRun.size() && planNextComponent(false)) { }
}

bool PackageManagerCorePrivate::planNextComponent(bool wait)
{
    Component *component = plannedRun.at(componentsPlanned);
    const auto arrived = [this, component, wait](bool withOperations) {
        if (!payloadDownloads)
            return true;
        const QStringList names = payloadDownloads->resourcesOf(component, withOperations);
        if (!wait)
            return payloadDownloads->missing(names).isEmpty();
        payloadDownloads->await(names);
        return true;
    };
    // Its operations are made from the archives it has: they have to be there first.
    if (!arrived(false))
        return false;
    // Listings are taken from operations made now only.
    component->dropArchiveListings();
    const QList<LumoUpdater::UpdateOperation *> operations = component->operations();
    if (!component->operationsCreatedSuccessfully()) {
        core->setCanceled();
        throw Error(translated("Installation canceled by user"));
    }
    // And so have those of other components that its operations read.
    if (!arrived(true))
        return false;
    prepareExtractions(component);
    const double stepSize = componentProgressShare / qMax(1, countProgressOperations(operations));
    componentStepSizes.insert(component, stepSize);
    addStepsAhead(component, stepSize);
    ++componentsPlanned;
    return true;
}

bool PackageManagerCorePrivate::runInstaller()
{
    bool adminRightsGained = false;
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    // Gained once for the whole run, however many of its steps find that they need them: the
    // run drops them once.
    const auto gainRightsForRun = [&adminRightsGained, this] {
        if (!adminRightsGained)
            adminRightsGained = core->gainAdminRights();
    };

    // The folders made for the target while no journal names them yet.
    UnjournaledFolders unjournaled;
    try {
        transaction.startRun();
        setStatus(PackageManagerCore::Running);
        emit installationStarted();

        coordinator->addReservePercentagePoints(1);

        QString target = targetDir();
        target.replace(QLatin1Char('\\'), QLatin1Char('/'));
        target = QDir::cleanPath(target);
        if (target.isEmpty())
            throw Error(translated("Variable 'TargetDir' not set."));
        // With root's rights, only a target whose name no other user can change: before
        // anything is looked at or made there.
        const QString untrusted = untrustedTargetText(target);
        if (!untrusted.isEmpty())
            throw Error(untrusted);
        // A run on this target that did not end is dealt with before anything else.
        if (!core->recoverInterruptedRun(target))
            throw Error(translated("Cannot finish the interrupted run in %1.")
                            .arg(QDir::toNativeSeparators(target)));

        // The folders made above the target go with it: recorded with the target's own, they
        // are undone after it, each only when it is empty then. Until the journal names them, a
        // record in the temporary folder does, for a run that ends before that.
        const bool removeTarget = truthValue(core->value(QStringLiteral("RemoveTargetDir")));
        if (removeTarget)
            unjournaled = UnjournaledFolders::record(UnjournaledFolders::missingFolders(target));
        LumoUpdater::UpdateOperation *mkdirParent = nullptr;
        const bool targetExisted = QFileInfo(target).isDir();
        if (!targetExisted) {
            const QString parent = target.section(QLatin1Char('/'), 0, -2);
            if (!parent.isEmpty() && !QFileInfo(parent).isDir()) {
                LumoUpdater::UpdateOperation *mkdir = createOwnedOperation(QStringLiteral("Mkdir"));
                if (!mkdir)
                    throw Error(translated("Cannot create directory \"%1\".").arg(parent));
                mkdir->setArguments(QStringList(parent));
                // They are the user's as much as ours: only the folders made here go, never
                // what the user made in them since.
                mkdir->setValue(QStringLiteral("createdchainonly"), true);
                mkdirParent = mkdir;
                performOperationThreaded(mkdir, LumoUpdater::UpdateOperation::Backup);
                if (!performOperationThreaded(mkdir)) {
                    gainRightsForRun();
                    if (!performOperationThreaded(mkdir))
                        throw Error(mkdir->errorString());
                }
            }
        } else if (!directoryWritable(targetDir())) {
            gainRightsForRun();
        }

        LumoUpdater::UpdateOperation *mkdirTarget = createOwnedOperation(QStringLiteral("Mkdir"));
        if (!mkdirTarget)
            throw Error(translated("Cannot create directory \"%1\".").arg(target));
        mkdirTarget->setArguments(QStringList(target));
        mkdirTarget->setValue(QStringLiteral("forceremoval"), true);
        mkdirTarget->setValue(QStringLiteral("uninstall-only"), true);
        performOperationThreaded(mkdirTarget, LumoUpdater::UpdateOperation::Backup);
        if (!performOperationThreaded(mkdirTarget)) {
            gainRightsForRun();
            if (!performOperationThreaded(mkdirTarget))
                throw Error(mkdirTarget->errorString());
        }
        // What was made or found there is what the name led to when it was looked at: a name
        // that another user changed meanwhile is refused before anything goes in.
        const QString changed = untrustedTargetText(target);
        if (!changed.isEmpty())
            throw Error(changed);
        // Before anything is put into the folder (a target chosen when it was not there yet is
        // locked only now), held open from here on. A folder that another run holds is that
        // run's: its Mkdir is not recorded, so nothing here undoes it.
        QString lockRefusal;
        if (!core->lockInstallationFolder(target, &lockRefusal))
            throw Error(lockRefusal);
        // A folder that was not there when it was chosen was locked only now: another installer
        // may have made it an installation in between and ended since (while this one waited at
        // a question, say). Installing over it would rewrite that installation's record.
        const QString record = TargetDirectoryCheck::installationRecord(target);
        if (!record.isEmpty()) {
            targetTaken = true;
            installationLock = InstallationLock();
            throw Error(TargetDirectoryCheck::anotherInstallationText(record));
        }
        // A folder that was there, and that only rights let the run write in (a user's own
        // that is not writable, say), keeps its mode: it is not the run's to open up.
        if (!targetExisted || !adminRightsGained)
            setDefaultFilePermissions(target, ProgramFileMode);

        // From here every change is journaled inside the target, and components.xml is written
        // only with the data file.
        transaction.beginJournal(RunJournal::Kind::Install);
        if (removeTarget) {
            if (mkdirParent)
                addPerformed(takeOwnedOperation(mkdirParent));
            addPerformed(takeOwnedOperation(mkdirTarget));
            unjournaled.drop();
        }

        coordinator->addManualPercentagePoints(1);
        coordinator->emitLabelAndDetailTextChanged(translated("Preparing the installation..."));

        const QList<Component *> components = core->orderedComponentsToInstall();
        qCDebug(lcInstallerInstallLog) << "Install size:" << components.size() << "components";

        callBeginInstallation(components);
        stopProcessesForUpdates(components);

        if (localInstallerBinaryNeeded
            && !LumoUpdater::pathIsOnLocalDevice(QCoreApplication::applicationFilePath())) {
            throw Error(translated("It is not possible to install from network location"));
        }

        if (!adminRightsGained) {
            for (Component *component : components) {
                if (component->value(QStringLiteral("RequiresAdminRights"), QStringLiteral("false"))
                    != QLatin1String("false")) {
                    core->gainAdminRights();
                    core->dropAdminRights();
                    break;
                }
            }
        }

        // The payloads arrive while the run goes on: each component's step waits for its own
        // (and those of the components before it) only, not for the last of all.
        PayloadDownloads payloads(core, components);
        // Its steps read the payloads through their installer:// names only.
        payloads.setReadLocalInPlace(true);
        const double downloadPartProgressSize = double(1) / 3;
        const double componentsInstallPartProgressSize
            = payloads.count() == 0 ? double(1) : double(2) / 3;
        payloads.start(downloadPartProgressSize);

        localPackageHub->setFileName(componentsXmlPath());
        localPackageHub->clearPackageInfos();
        {
            std::shared_lock<std::shared_mutex> lock(dataMutex);
            localPackageHub->setApplicationName(
                coreData.value(QStringLiteral("ProductName"), coreData.settings().applicationName())
                    .toString());
        }
        localPackageHub->setApplicationVersion(QStringLiteral("1.0.0"));

        // Each component has an equal share of the progress, split among its operations once
        // they are known.
        const bool localRepository
            = core->isOfflineOnly() && PackageManagerCore::createLocalRepositoryFromBinary();
        const double share = componentsInstallPartProgressSize
            / qMax(1, components.size() + (localRepository ? 1 : 0));

        {
            const PlannedRun planned(this, &payloads, components, share);
            beginExtractionsAhead(adminRightsGained);
            // A script may look at the target while it makes its component's operations. Those
            // of every component with a script are made before the first step, as they would be
            // if all payloads were there: what a script finds never depends on how soon a
            // payload arrives. Components without one make theirs from their archives alone,
            // whenever those have arrived.
            Component *lastScripted = nullptr;
            for (Component *component : components) {
                if (component->hasScript())
                    lastScripted = component;
            }
            if (lastScripted)
                planComponentsUpTo(lastScripted);
            for (Component *component : components) {
                planComponentsUpTo(component);
                installComponent(component, componentStepSizes.value(component), adminRightsGained);
            }
            endExtractionsAhead();
            payloads.finish();
        }

        if (localRepository)
            createLocalRepository(target, share, gainRightsForRun);

        // The last moment a cancel can undo everything: from here on the run writes the tool
        // and the record and finishes, whatever arrives.
        StopSignals::dispatchPending();
        if (statusCanceledOrFailed())
            throw Error(translated("Installation canceled by user"));
        transaction.beginCommitting();

        emit core->titleMessageChanged(translated("Creating Maintenance Tool"));
        maintenanceToolPending = true;
        writePendingMaintenanceTool();

        const int progress = coordinator->progressInPercentage();
        if (progress < 100)
            coordinator->addManualPercentagePoints(100 - progress);
        coordinator->emitLabelAndDetailTextChanged(translated("\nInstallation finished!"));

        if (adminRightsGained)
            core->dropAdminRights();
        setStatus(PackageManagerCore::Success);
        emit installationFinished();
        return true;
    } catch (const Error &error) {
        if (failRun(error.message())) {
            qCDebug(lcInstallerInstallLog)
                << "ROLLING BACK operations=" << sessionOperations.count();
        }
        maintenanceToolPending = false;

        if (transaction.journalCommitted()) {
            // The data file is in place: the next start finishes what is left of the commit,
            // undoing would leave a tool for an installation that is gone.
            qCWarning(lcInstallerInstallLog).noquote()
                << "The installation is recorded; the maintenance tool finishes it at its next "
                   "start.";
            transaction.closeJournal();
        } else {
            core->rollBackInstallation();
            discardJournal();
        }
        if (unjournaled.isRecorded()) {
            // No journal named what the run made for its target: it goes now, and the run's
            // hold on the target, which nothing is left to keep, with it.
            installationLock = InstallationLock();
            unjournaled.removeNow();
        }

        coordinator->emitLabelAndDetailTextChanged(translated("\nInstallation aborted!"));
        if (adminRightsGained)
            core->dropAdminRights();
        emit installationFinished();
        return false;
    }
}

void PackageManagerCorePrivate::createLocalRepository(const QString &target,
    double progressOperationSize, const std::function<void()> &gainRightsForRun)
{
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    const QString title = translated("Creating local repository");
    emit core->titleMessageChanged(title);
    coordinator->emitLabelAndDetailTextChanged(QString());
    coordinator->emitLabelAndDetailTextChanged(title);

    LumoUpdater::UpdateOperation *operation
        = createOwnedOperation(QStringLiteral("CreateLocalRepository"));
    if (!operation)
        return;
    // The installer's data is where the running program read it from, in either form.
    operation->setArguments(
        QStringList { Platform::binaryFile(), target + QStringLiteral("/repository") });
    operation->setValue(QStringLiteral("uninstall-only"), true);

    connectOperationToInstaller(operation, progressOperationSize);
    bool performed = performOperationThreaded(operation);
    if (!performed) {
        gainRightsForRun();
        performed = performOperationThreaded(operation);
    }

    if (performed) {
        QSet<Repository> repositories;
        std::unique_lock<std::shared_mutex> lock(dataMutex);
        const QSet<Repository> defaults = coreData.settings().defaultRepositories();
        for (Repository repository : defaults) {
            repository.setEnabled(false);
            repositories.insert(repository);
        }
        repositories.insert(Repository(
            QUrl::fromUserInput(operation->value(QStringLiteral("local-repo")).toString()), true));
        coreData.settings().setDefaultRepositories(repositories);
        lock.unlock();
        addPerformed(takeOwnedOperation(operation));
    } else {
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("installationError"), translated("Error"), operation->errorString(),
            QMessageBox::Ok);
        operation->undoOperation();
    }
}

QList<LumoUpdater::UpdateOperation *> PackageManagerCorePrivate::recordToWrite() const
{
    return (transaction.holdsInstalledRecord() ? transaction.keptOperations() : performedOperations)
        + sessionOperations;
}

void PackageManagerCorePrivate::writePendingMaintenanceTool()
{
    try {
        writeMaintenanceTool(recordToWrite());

        AdminRightsGuard rights(core);
        if (!directoryWritable(targetDir()))
            rights.gain();
        const bool written = localPackageHub->writeToDisk();
        rights.drop();
        if (!written) {
            throw Error(translated("Cannot write the installed components to %1.")
                            .arg(QDir::toNativeSeparators(localPackageHub->fileName())));
        }
    } catch (const Error &error) {
        // An update or removal that cannot write its record puts the installation back as the
        // record on disk still describes it; an installation run undoes itself. After the
        // commit the run's change is in effect: what is left of it is finished from the
        // journal, now or at the next start.
        if (transaction.journalCommitted()) {
            finishCommitAfterError(error.message());
            maintenanceToolPending = false;
            return;
        }
        if (!isInstaller())
            abandonUncommittedRun();
        throw;
    }
    // What was kept aside, and the journal, lie in a folder that only the privileged server may
    // change when the run needed rights; the server that served the run serves its end too.
    {
        AdminRightsGuard rights(core);
        if (transaction.leavesFilesBehind() && !RemoteClient::isInstanceActive()
            && !directoryWritable(targetDir())) {
            try {
                rights.gain();
            } catch (const Error &error) {
                qCWarning(lcInstallerInstallLog).noquote() << error.message();
            }
        }
        finishCommittedRun();
    }
    maintenanceToolPending = false;
}

void PackageManagerCorePrivate::finishCommitAfterError(const QString &reason)
{
    const QString target = Platform::installationDirectory(isInstaller(), targetDir());
    const QString dataFile = maintenanceDataFileName();
    qCWarning(lcInstallerInstallLog).noquote()
        << QStringLiteral("The changes to %1 are in effect; completing them from the run's "
                          "journal, as the run could not: %2")
               .arg(QDir::toNativeSeparators(target), reason);
    // The recovery reads the journal from the disk and removes it when done.
    transaction.closeJournal();
    bool completed = false;
    try {
        if (RunRecovery::needsServer(dataFile)) {
            AdminRightsGuard rights(core);
            if (!RemoteClient::isInstanceActive())
                rights.gain();
            RunRecovery::recoverThroughServer(target, dataFile);
        } else {
            RunRecovery::recover(target, dataFile);
        }
        completed = true;
    } catch (const Error &error) {
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("The next start of the maintenance tool completes the changes to "
                              "%1 from the journal %2: %3")
                   .arg(QDir::toNativeSeparators(target),
                       QDir::toNativeSeparators(RunJournal::pathFor(dataFile)), error.message());
    }
    // What the data file now names; what was kept aside is the recovery's (gone once the
    // changes are complete, kept with the journal until then).
    commitSessionOperations();
    transaction.leaveKeptFilesToRecovery();
    finishCommittedRun();
    if (completed)
        qCDebug(lcInstallerInstallLog) << "The changes are complete.";
}

void PackageManagerCorePrivate::callBeginInstallation(const QList<Component *> &components)
{
    for (Component *component : components)
        component->beginInstallation();
}

} // namespace Nuvex
