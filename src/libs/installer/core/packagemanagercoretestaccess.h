/*
 * Opens a core's private fields and steps to tests through one small object built from the core. A
 * test sets up state through the returned references, calls a step, and then reads the outcome
 * from its result or from the same references. The object holds just a pointer, so copies of it
 * work on the same core. The private class is merely declared here, which keeps its layout out of
 * the files that include this header.
 */
#pragma once

#include "installer/repository/metadatajob.h"
#include "lumotools/operations/updateoperation.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <shared_mutex>

// The macros put these names into Qt's own namespace where Qt is built with one; declared without
// them, they would then name different, global classes.
QT_BEGIN_NAMESPACE
class QFile;
class QFileDevice;
class QObject;
QT_END_NAMESPACE

namespace LumoUpdater {
class LocalPackageHub;
struct LocalPackage;
// UpdateOperation is not declared alongside these: performOperationThreaded() names its nested
// OperationType, which takes the full class from the included header.
class Update;
} // namespace LumoUpdater

namespace Nuvex {

// Declarations are enough, as the functions below use these types by pointer, by reference or as
// the element of a container. A test that looks inside a returned object has to include that
// type's header itself.
struct BinaryLayout;
class Component;
class PackageManagerCore;
class PackageManagerCoreData;
class PackageManagerCorePrivate;
class PayloadDownloads;
struct PackageSource;

// What the tests of the core and of the folders around it reach of a core's state and steps
// that its interface keeps to itself, so that no file outside the core depends on the layout
// of its private part. Each function passes straight on to the private part of the given core;
// nothing here belongs to a run.
class PackageManagerCoreTestAccess
{
public:
    explicit PackageManagerCoreTestAccess(PackageManagerCore *core);

    // The private part as an object, for its slots and invokable methods by name.
    QObject *privateObject() const;

    // -- state
    std::shared_mutex &dataMutex() const; // guards coreData()
    PackageManagerCoreData &coreData() const;
    std::shared_ptr<LumoUpdater::LocalPackageHub> &localPackageHub() const;
    QString &replacementBinary() const;
    bool &maintenanceToolPending() const;
    void setPastLastCancel(bool past) const;
    bool &completeUninstallation() const;
    bool &installSetCalculated() const;

    QList<LumoUpdater::UpdateOperation *> &ownedOperations() const;
    QList<LumoUpdater::UpdateOperation *> &performedOperations() const;
    QList<LumoUpdater::UpdateOperation *> &sessionOperations() const;
    QStringList &unloadedOperations() const;
    int &dormantOperations() const;
    QSet<QString> &packagesLeftUnloaded() const;
    // The purge's failed steps that nobody answered, and the errors of those that left something.
    int unansweredUndoFailureCount() const;
    QStringList undoFailuresLeft(bool targetGone) const;

    PayloadDownloads *&payloadDownloads() const;
    int &componentsPlanned() const;
    // Bind the result to a reference to change the core: after "int &step = access.currentStep();
    // step = 3;" the core's step is 3, while with "int step" or "auto step" only a local copy
    // changes.
    int &currentStep() const;

    QList<Component *> &componentsWithUpdates() const;
    QList<Component *> &updaterDependencyComponents() const;
    QList<Component *> &replacedUpdaterComponents() const;
    QHash<QString, QPair<Component *, Component *>> &updaterReplacementTable() const;
    QHash<Component *, Qt::CheckState> &storedCheckStates() const;

    MetadataJob &metadataJob() const;
    QSet<PackageSource> &packageSources() const;
    QSet<PackageSource> &compressedPackageSources() const;
    QHash<QUrl, bool> &sourceChecksumTests() const;
    bool &repositoriesFetched() const;
    bool &updateSourcesAdded() const;
    bool &remotePackagesReady() const;

    // -- steps
    void processFilesForDelayedDeletion() const;
    QList<LumoUpdater::LocalPackage> installedPackagesMatching(const QString &regexp) const;
    // The const after the star in the input parameter binds only the pointer variable inside the
    // function; the file itself can still be read and moved through.
    void writeMaintenanceToolBinaryData(QFileDevice *output, QFile *const input,
        const QList<LumoUpdater::UpdateOperation *> &operations, const BinaryLayout &layout) const;
    void deleteMaintenanceTool() const;
    QList<LumoUpdater::UpdateOperation *> recordToWrite() const;
    // The list is const but the operations in it are not, so a step can change them. The two flags
    // at the end are both bool: swapped, they still compile.
    void runUndoOperations(const QList<LumoUpdater::UpdateOperation *> &undoOperations,
        double progressSize, bool adminRightsGained, bool deleteOperations) const;
    void realizeOperations() const;

    LumoUpdater::UpdateOperation *createOwnedOperation(const QString &type) const;
    LumoUpdater::UpdateOperation *takeOwnedOperation(LumoUpdater::UpdateOperation *operation) const;
    void addPerformed(LumoUpdater::UpdateOperation *operation) const;
    void commitSessionOperations() const;
    void registerPathsForUninstallation(const QList<QPair<QString, bool>> &pathsForUninstallation,
        const QString &componentName) const;
    // The default counts for calls made through this class, since the type is always passed on
    // explicitly: with one argument the operation is performed, and any other type has to be
    // named.
    static bool performOperationThreaded(LumoUpdater::UpdateOperation *operation,
        LumoUpdater::UpdateOperation::OperationType type = LumoUpdater::UpdateOperation::Perform);
    QList<LumoUpdater::UpdateOperation *> sortOperationsBasedOnComponentDependencies(
        const QList<LumoUpdater::UpdateOperation *> &operations) const;

    void storeCheckState() const;
    void clearAllComponentLists() const;
    void clearUpdaterComponentLists() const;
    QList<Component *> &replacementDependencyComponents() const;
    QHash<QString, QPair<Component *, Component *>> &componentsToReplace() const;
    void cleanUpComponentEnvironment() const;

    bool fetchMetaInformationFromRepositories(DownloadType type) const;
    // Both parameters are bool, so the compiler does not notice a swap. Keep their order the same
    // as in the private part's function.
    bool addUpdateResourcesFromRepositories(bool parseChecksum, bool compressedRepository) const;
    QList<LumoUpdater::Update *> remotePackages() const;
    bool testChecksumFor(const QUrl &packageSource) const;
    bool packageNeedsUpdate(
        const LumoUpdater::LocalPackage &localPackage, const LumoUpdater::Update *update) const;

    bool runningProcessesFound() const;
    void stopProcessesForUpdates(const QList<Component *> &components) const;
    static QStringList checkRunningProcessesFromList(const QStringList &processList);
    static void findExecutablesRecursive(
        const QString &path, const QStringList &excluded, QStringList *output);
    static void findExecutables(const QString &path, const QStringList &excluded,
        QStringList *output, const QSet<QString> *only);

private:
    // Not owned. In a const function the pointer is const but the object behind it is not, which
    // is why the const functions above can return writable references and run steps that change
    // the core.
    PackageManagerCorePrivate *d;
};

} // namespace Nuvex
