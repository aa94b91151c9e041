/*
 * Gives tests a way into the private part of a PackageManagerCore, whose pointer the constructor
 * fetches once for the member functions to use. State functions mostly return references to the
 * private part's own fields, so an assignment in a test changes the core itself; step functions
 * hand their arguments on and give back the result unchanged. Two kinds stand apart:
 * setPastLastCancel() puts transaction calls together, and the static functions need no core at
 * all. No lock is taken and no exception caught here, so a test locks dataMutex() itself and meets
 * whatever a step throws.
 */
#include "packagemanagercoretestaccess.h"

#include "packagemanagercore_p.h"

namespace Nuvex {

// Keeps a raw pointer and takes no ownership, so this object must not be used once the private
// part it points to is gone.
PackageManagerCoreTestAccess::PackageManagerCoreTestAccess(PackageManagerCore *core)
    : d(PackageManagerCorePrivate::get(core))
{
}

QObject *PackageManagerCoreTestAccess::privateObject() const
{
    // The conversion to QObject needs the full class from packagemanagercore_p.h, which is
    // included here and not in the header: a test that wants just the QObject can do without it.
    return d;
}

// Hands out the mutex unlocked. It has to be a reference: a std::shared_mutex cannot be copied,
// and locking another one would guard nothing.
std::shared_mutex &PackageManagerCoreTestAccess::dataMutex() const
{
    return d->dataMutex;
}

// The reference lives on after the call, so the lock on dataMutex() has to cover the whole time it
// is used, not just the call that fetches it.
PackageManagerCoreData &PackageManagerCoreTestAccess::coreData() const
{
    return d->coreData;
}

// Refers to the shared pointer itself: assigning to it changes the hub the core holds and gives up
// the core's share in the old one, while a copy is one more owner that can keep the hub alive
// after the core lets go.
std::shared_ptr<LumoUpdater::LocalPackageHub> &PackageManagerCoreTestAccess::localPackageHub() const
{
    return d->localPackageHub;
}

QString &PackageManagerCoreTestAccess::replacementBinary() const
{
    return d->replacementBinary;
}

bool &PackageManagerCoreTestAccess::maintenanceToolPending() const
{
    return d->maintenanceToolPending;
}

// Either argument starts a run, so passing false is not without effect. With true the calls are
// startRun() and then beginPurge(); with false it is startRun() alone, which leaves a started run
// short of its purge.
void PackageManagerCoreTestAccess::setPastLastCancel(bool past) const
{
    // A run that has not begun its journal: past its last moment to cancel, it is a purge.
    d->transaction.startRun();
    if (past)
        d->transaction.beginPurge();
}

bool &PackageManagerCoreTestAccess::completeUninstallation() const
{
    return d->completeUninstallation;
}

bool &PackageManagerCoreTestAccess::installSetCalculated() const
{
    return d->installSetCalculated;
}

// The list holds raw pointers: removing an entry or clearing the list through this reference
// deletes no operation, so a test that does so has to see to the object itself.
QList<LumoUpdater::UpdateOperation *> &PackageManagerCoreTestAccess::ownedOperations() const
{
    return d->ownedOperations;
}

QList<LumoUpdater::UpdateOperation *> &PackageManagerCoreTestAccess::performedOperations() const
{
    return d->performedOperations;
}

// Passes on the number alone, so a test can count the entries without knowing their type and
// cannot change them from here.
int PackageManagerCoreTestAccess::unansweredUndoFailureCount() const
{
    return d->unansweredUndoFailures.size();
}

QStringList PackageManagerCoreTestAccess::undoFailuresLeft(bool targetGone) const
{
    return d->undoFailuresLeft(targetGone);
}

QList<LumoUpdater::UpdateOperation *> &PackageManagerCoreTestAccess::sessionOperations() const
{
    return d->sessionOperations;
}

QStringList &PackageManagerCoreTestAccess::unloadedOperations() const
{
    return d->unloadedOperations;
}

int &PackageManagerCoreTestAccess::dormantOperations() const
{
    return d->dormantOperations;
}

QSet<QString> &PackageManagerCoreTestAccess::packagesLeftUnloaded() const
{
    return d->packagesLeftUnloaded;
}

// Refers to the pointer, not to the object, so a test can put another PayloadDownloads in its
// place or set it to null. Assigning deletes nothing: the former object stays with whoever owns
// it.
PayloadDownloads *&PackageManagerCoreTestAccess::payloadDownloads() const
{
    return d->payloadDownloads;
}

int &PackageManagerCoreTestAccess::componentsPlanned() const
{
    return d->componentsPlanned;
}

int &PackageManagerCoreTestAccess::currentStep() const
{
    return d->currentStep;
}

QList<Component *> &PackageManagerCoreTestAccess::componentsWithUpdates() const
{
    return d->componentsWithUpdates;
}

QList<Component *> &PackageManagerCoreTestAccess::updaterDependencyComponents() const
{
    return d->updaterDependencyComponents;
}

QList<Component *> &PackageManagerCoreTestAccess::replacedUpdaterComponents() const
{
    return d->replacedUpdaterComponents;
}

QHash<QString, QPair<Component *, Component *>> &
PackageManagerCoreTestAccess::updaterReplacementTable() const
{
    return d->updaterReplacementTable;
}

// Keyed by the component's address, so two components of the same name have separate entries.
// Deleting a component does not by itself remove its entry, whose key then dangles.
QHash<Component *, Qt::CheckState> &PackageManagerCoreTestAccess::storedCheckStates() const
{
    return d->storedCheckStates;
}

MetadataJob &PackageManagerCoreTestAccess::metadataJob() const
{
    return d->metadataJob;
}

QSet<PackageSource> &PackageManagerCoreTestAccess::packageSources() const
{
    return d->packageSources;
}

QSet<PackageSource> &PackageManagerCoreTestAccess::compressedPackageSources() const
{
    return d->compressedPackageSources;
}

// Look up with contains() or value(): the hash is writable, so operator[] on a URL without an
// entry inserts one that says false, and "not tested" can no longer be told from "tested and
// failed".
QHash<QUrl, bool> &PackageManagerCoreTestAccess::sourceChecksumTests() const
{
    return d->sourceChecksumTests;
}

// Writing through the reference sets the flag and does nothing else: no repository is fetched and
// no earlier result dropped. The same holds for the next two flags.
bool &PackageManagerCoreTestAccess::repositoriesFetched() const
{
    return d->repositoriesFetched;
}

bool &PackageManagerCoreTestAccess::updateSourcesAdded() const
{
    return d->updateSourcesAdded;
}

bool &PackageManagerCoreTestAccess::remotePackagesReady() const
{
    return d->remotePackagesReady;
}

void PackageManagerCoreTestAccess::processFilesForDelayedDeletion() const
{
    d->processFilesForDelayedDeletion();
}

QList<LumoUpdater::LocalPackage> PackageManagerCoreTestAccess::installedPackagesMatching(
    const QString &regexp) const
{
    return d->installedPackagesMatching(regexp);
}

void PackageManagerCoreTestAccess::writeMaintenanceToolBinaryData(QFileDevice *output,
    QFile *const input, const QList<LumoUpdater::UpdateOperation *> &operations,
    const BinaryLayout &layout) const
{
    d->writeMaintenanceToolBinaryData(output, input, operations, layout);
}

void PackageManagerCoreTestAccess::deleteMaintenanceTool() const
{
    d->deleteMaintenanceTool();
}

// Returned by value, unlike the operation lists above: adding to or removing from the result
// leaves the core's lists as they were, though the pointers in it still lead to the operations
// themselves.
QList<LumoUpdater::UpdateOperation *> PackageManagerCoreTestAccess::recordToWrite() const
{
    return d->recordToWrite();
}

void PackageManagerCoreTestAccess::runUndoOperations(
    const QList<LumoUpdater::UpdateOperation *> &undoOperations, double progressSize,
    bool adminRightsGained, bool deleteOperations) const
{
    d->runUndoOperations(undoOperations, progressSize, adminRightsGained, deleteOperations);
}

void PackageManagerCoreTestAccess::realizeOperations() const
{
    d->realizeOperations();
}

LumoUpdater::UpdateOperation *PackageManagerCoreTestAccess::createOwnedOperation(
    const QString &type) const
{
    return d->createOwnedOperation(type);
}

LumoUpdater::UpdateOperation *PackageManagerCoreTestAccess::takeOwnedOperation(
    LumoUpdater::UpdateOperation *operation) const
{
    return d->takeOwnedOperation(operation);
}

void PackageManagerCoreTestAccess::addPerformed(LumoUpdater::UpdateOperation *operation) const
{
    d->addPerformed(operation);
}

void PackageManagerCoreTestAccess::commitSessionOperations() const
{
    d->commitSessionOperations();
}

void PackageManagerCoreTestAccess::registerPathsForUninstallation(
    const QList<QPair<QString, bool>> &pathsForUninstallation, const QString &componentName) const
{
    d->registerPathsForUninstallation(pathsForUninstallation, componentName);
}

bool PackageManagerCoreTestAccess::performOperationThreaded(
    LumoUpdater::UpdateOperation *operation, LumoUpdater::UpdateOperation::OperationType type)
{
    // The class name in front is needed: without it the call would find this function of the same
    // name and recurse without end.
    return PackageManagerCorePrivate::performOperationThreaded(operation, type);
}

QList<LumoUpdater::UpdateOperation *>
PackageManagerCoreTestAccess::sortOperationsBasedOnComponentDependencies(
    const QList<LumoUpdater::UpdateOperation *> &operations) const
{
    return d->sortOperationsBasedOnComponentDependencies(operations);
}

void PackageManagerCoreTestAccess::storeCheckState() const
{
    d->storeCheckState();
}

void PackageManagerCoreTestAccess::clearAllComponentLists() const
{
    d->clearAllComponentLists();
}

void PackageManagerCoreTestAccess::clearUpdaterComponentLists() const
{
    d->clearUpdaterComponentLists();
}

// Asks a function of the private part, not a field, so that function decides at the call which
// list is meant. Fetch the reference again after changing the core's state instead of keeping an
// old one.
QList<Component *> &PackageManagerCoreTestAccess::replacementDependencyComponents() const
{
    return d->replacementDependencyComponents();
}

QHash<QString, QPair<Component *, Component *>> &
PackageManagerCoreTestAccess::componentsToReplace() const
{
    return d->componentsToReplace();
}

void PackageManagerCoreTestAccess::cleanUpComponentEnvironment() const
{
    d->cleanUpComponentEnvironment();
}

bool PackageManagerCoreTestAccess::fetchMetaInformationFromRepositories(DownloadType type) const
{
    return d->fetchMetaInformationFromRepositories(type);
}

bool PackageManagerCoreTestAccess::addUpdateResourcesFromRepositories(
    bool parseChecksum, bool compressedRepository) const
{
    return d->addUpdateResourcesFromRepositories(parseChecksum, compressedRepository);
}

QList<LumoUpdater::Update *> PackageManagerCoreTestAccess::remotePackages() const
{
    return d->remotePackages();
}

bool PackageManagerCoreTestAccess::testChecksumFor(const QUrl &packageSource) const
{
    return d->testChecksumFor(packageSource);
}

bool PackageManagerCoreTestAccess::packageNeedsUpdate(
    const LumoUpdater::LocalPackage &localPackage, const LumoUpdater::Update *update) const
{
    return d->packageNeedsUpdate(localPackage, update);
}

bool PackageManagerCoreTestAccess::runningProcessesFound() const
{
    return d->runningProcessesFound();
}

void PackageManagerCoreTestAccess::stopProcessesForUpdates(
    const QList<Component *> &components) const
{
    d->stopProcessesForUpdates(components);
}

QStringList PackageManagerCoreTestAccess::checkRunningProcessesFromList(
    const QStringList &processList)
{
    // The namespace in front selects the free function. A plain name would be looked up in this
    // class first and make the function call itself forever.
    return Nuvex::checkRunningProcessesFromList(processList);
}

void PackageManagerCoreTestAccess::findExecutablesRecursive(
    const QString &path, const QStringList &excluded, QStringList *output)
{
    PackageManagerCorePrivate::findExecutablesRecursive(path, excluded, output);
}

// The function returns nothing, so what it finds can reach the caller only through output. The
// pointer only is handed on as it is, null included.
void PackageManagerCoreTestAccess::findExecutables(const QString &path, const QStringList &excluded,
    QStringList *output, const QSet<QString> *only)
{
    PackageManagerCorePrivate::findExecutables(path, excluded, output, only);
}

} // namespace Nuvex
