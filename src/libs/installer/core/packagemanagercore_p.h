#pragma once

#include "packagemanagercore.h"
#include "maintenancesecrets.h"
#include "packagemanagercoredata.h"
#include "installer/transaction/runjournal.h"
#include "installer/transaction/runtransaction.h"

#include "installer/archive/archiveentry.h"
#include "installer/config/packagesource.h"
#include "installer/data/binarylayout.h"
#include "installer/repository/metadatajob.h"
#include "installer/resolution/installercalculator.h"
#include "installer/resolution/uninstallercalculator.h"
#include "installer/system/fileutils.h"
#include "installer/system/trustedpath.h"
#include "lumotools/operations/updateoperation.h"

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>
#include <QVariantMap>
#include <QVector>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

QT_BEGIN_NAMESPACE
class QEventLoop;
class QFile;
class QFileDevice;
QT_END_NAMESPACE

class Job;

namespace LumoUpdater {
class LocalPackageHub;
class Update;
class UpdateFinder;
class UpdateOperation;
} // namespace LumoUpdater

namespace Nuvex {

class Component;
template <typename Result>
class BackgroundCall;
struct MaintenanceToolWrite;
class PackageManagerProxyFactory;
class PayloadDownloads;
class RemoteFileEngineHandler;
class ScriptEngine;

// All state of one run. The core is its facade; members keep the order in which a run's state
// is built up. Members that belong to the component tree, the calculators, the models, the
// metadata job, the script engines and the update finder join them where their comments say.
class PackageManagerCorePrivate : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCorePrivate)

public:
    enum ExtraMode { NoExtraMode = 0, OfflineGeneratorMode = 1, PackageViewerMode = 2 };

    PackageManagerCorePrivate(PackageManagerCore *core, qint64 magicMarker,
        const QList<OperationBlob> &operations = QList<OperationBlob>(),
        PackageManagerCore::RecordReading reading = PackageManagerCore::RecordReading::Whole);
    ~PackageManagerCorePrivate() override;

    static PackageManagerCorePrivate *get(PackageManagerCore *core) { return core->d; }

    void initialize(const QHash<QString, QString> &params);

    bool isInstaller() const { return magicMarker == PackageManagerCore::InstallerMarker; }
    bool isUninstaller() const { return magicMarker == PackageManagerCore::UninstallerMarker; }
    bool isUpdater() const { return magicMarker == PackageManagerCore::UpdaterMarker; }
    bool isPackageManager() const
    {
        return magicMarker == PackageManagerCore::PackageManagerMarker;
    }
    bool isOfflineGenerator() const { return extraMode == OfflineGeneratorMode; }
    bool isPackageViewer() const { return extraMode == PackageViewerMode; }

    void setStatus(int status, const QString &error = QString());
    bool statusCanceledOrFailed() const;
    // The end of a run that caught an error: unless the user canceled it, the run fails and the
    // error is shown in the box "installationError". True when it failed so.
    bool failRun(const QString &message);

    // Value lookups shared with worker threads.
    QString value(const QString &key, const QString &defaultValue = QString()) const;
    QString targetDir() const;
    QString configurationFileName() const;
    QString componentsXmlPath() const;
    bool directoryWritable(const QString &path) const;
    // The refusal of a target whose name a user other than root and the one the run works for
    // could change (see TrustedPath), where the run has root's rights: root's own run, or one
    // that needs the privileged server for the target. Empty where the target is fine.
    QString untrustedTargetText(const QString &target) const;

    void processFilesForDelayedDeletion();
    void addFilesForDelayedDeletion(const QStringList &files);

    QHash<QString, LumoUpdater::LocalPackage> localInstalledPackages();
    // The installed packages whose name the expression matches anywhere (all for an empty one),
    // in name order.
    QList<LumoUpdater::LocalPackage> installedPackagesMatching(const QString &regexp);

    // The tool itself, from the running executable or the replacement binary, with all
    // operations, written under temporary names and moved into place last. Throws Error; a
    // failed write leaves the previous tool and data file as they were.
    void writeMaintenanceTool(QList<LumoUpdater::UpdateOperation *> operations);
    // Writes the tool path with ".new" appended from the first size bytes of source, and the
    // 48-byte stub (the bundle's installer.dat, or the plain tool's own tail) when asked.
    void writeMaintenanceToolBinary(QFile *const source, qint64 size, bool writeStub);
    // The maintenance data block at the output's position: the input's meta resources, the
    // operations, an empty collection section and the uninstaller marker; the caller adds the
    // cookie.
    void writeMaintenanceToolBinaryData(QFileDevice *output, QFile *const input,
        const QList<LumoUpdater::UpdateOperation *> &operations, const BinaryLayout &layout);
    // The tool's executable: <T>/<N>, or <T>/<N>.app/Contents/MacOS/<N> when the running
    // program has the bundle form.
    QString maintenanceToolName() const;
    // The tool's data file <T>/<N>.dat, beside the bundle in the bundle form.
    QString maintenanceDataFileName() const;
    QString installerBinaryPath() const;
    // Hook after an installer run has written the tool.
    void registerMaintenanceTool();
    void writeMaintenanceConfigFiles();

    // Forgets what the component scripts left behind: the installer:// resources of a
    // maintenance run and the component script engine. For the code that empties the
    // component lists.
    void cleanUpComponentEnvironment();

    // Runs one step of the operation on a worker thread; the caller's event loop keeps turning
    // until it ends.
    static bool performOperationThreaded(LumoUpdater::UpdateOperation *operation,
        LumoUpdater::UpdateOperation::OperationType type = LumoUpdater::UpdateOperation::Perform);
    // Runs one step of the operation on the calling thread, for a step known to be quick.
    static bool performOperationHere(
        LumoUpdater::UpdateOperation *operation, LumoUpdater::UpdateOperation::OperationType type);
    // Starts one step of the operation on a thread of the pool and returns at once. When the
    // pool takes it up, mayBegin (when given) is asked first: false leaves the step untouched,
    // and the call's result is false.
    static std::unique_ptr<BackgroundCall<bool>> startOperationThreaded(
        LumoUpdater::UpdateOperation *operation, QThreadPool *pool,
        LumoUpdater::UpdateOperation::OperationType type = LumoUpdater::UpdateOperation::Perform,
        const std::function<bool()> &mayBegin = std::function<bool()>());

    // Made on first use over the components of that moment; a recalculation clears them.
    InstallerCalculator *installerCalculator();
    UninstallerCalculator *uninstallerCalculator();
    void clearInstallerCalculator();
    void clearUninstallerCalculator();

    // The operations in component dependency order (see OperationOrdering); throws Error on a
    // dependency cycle among the core's components.
    QList<LumoUpdater::UpdateOperation *> sortOperationsBasedOnComponentDependencies(
        const QList<LumoUpdater::UpdateOperation *> &operations) const;

    // Command-line runs: selection by name, the common calculate-ask-run path and the console
    // questions.
    void setComponentSelection(const QString &id, Qt::CheckState state);
    bool calculateComponentsAndRun();
    bool acceptLicenseAgreements() const;
    bool askUserConfirmCommand() const;
    bool askUserAcceptLicense(const QString &name, const QString &content) const;

    bool runInstaller();
    void callBeginInstallation(const QList<Component *> &components);
    // The installer's data as a repository in the target, which the tool's settings then
    // point at; a failure is shown and passed over.
    void createLocalRepository(const QString &target, double progressOperationSize,
        const std::function<void()> &gainRightsForRun);
    // The pending tool with every operation, then components.xml: the commit of a journaled
    // run. Throws Error, so a run that writes the tool as its own step can take its error path;
    // an update or removal that fails before its commit is put back here.
    void writePendingMaintenanceTool();
    // What the data file is to hold: the record as the run will leave it, then the session's.
    QList<LumoUpdater::UpdateOperation *> recordToWrite() const;

    // Operations of a run. The core owns what it created until it is taken; what is recorded
    // belongs to the session until it is committed to the performed operations (or rolled
    // back).
    LumoUpdater::UpdateOperation *createOwnedOperation(const QString &type);
    LumoUpdater::UpdateOperation *takeOwnedOperation(LumoUpdater::UpdateOperation *operation);
    void addPerformed(LumoUpdater::UpdateOperation *operation);
    void commitSessionOperations();
    // After its undo: kept to the end unless a component still owns it.
    void releaseUndoneOperation(LumoUpdater::UpdateOperation *operation);
    static int countProgressOperations(const QList<LumoUpdater::UpdateOperation *> &operations);
    int countProgressOperations(const QList<Component *> &components);
    void connectOperationToInstaller(LumoUpdater::UpdateOperation *operation, double partSize);
    void connectOperationCallMethodRequest(LumoUpdater::UpdateOperation *operation);

    // One component's operations, its uninstallation paths and its record in components.xml;
    // throws Error to end the run.
    void installComponent(
        Component *component, double progressOperationSize, bool adminRightsGained = false);
    void registerPathsForUninstallation(
        const QList<QPair<QString, bool>> &pathsForUninstallation, const QString &componentName);
    LumoUpdater::UpdateOperation *createPathOperation(
        const QFileInfo &fileInfo, const QString &componentName);

    bool runUninstaller();
    bool runPackageUpdater();
    bool runOfflineGenerator();
    // The installer to generate without its extension: <TargetDir>/<OfflineBinaryName>, by
    // default the application name with "_offline-" and today's date.
    QString offlineBinaryName() const;
    // TargetDir with forward slashes, cleaned: where the generated installer goes.
    QString offlineTargetDirectory() const;
    // The running executable, whole, as the file target (in the run's own folder); throws Error.
    void writeOfflineBaseBinary(const QString &target);

    // Undoes the operations in list order, asking Retry or Ignore when one of a component fails,
    // and writes the installed-components file at the end, also after an error. With
    // deleteOperations set, each operation is taken out of the record and destroyed after its
    // undo. Throws Error.
    void runUndoOperations(const QList<LumoUpdater::UpdateOperation *> &undoOperations,
        double progressSize, bool adminRightsGained, bool deleteOperations);
    // Removes the running tool and the installed-components file beside it, never anything
    // outside the tool's own folder. Throws Error when the tool's folder cannot be removed.
    void deleteMaintenanceTool();
    // The same for the tool at executable, whose components file is componentsFile.
    static void removeMaintenanceTool(
        const QString &executable, const QString &toolDirectory, const QString &componentsFile);
    // The errors of the steps in unansweredUndoFailures that left something: all but those
    // acting only inside the target, when it is gone.
    QStringList undoFailuresLeft(bool targetGone) const;
    // The errors of the failed undos that made their change all the same (see
    // UnansweredUndoFailure::changeMade).
    QStringList undoFailuresNotKept() const;
    // The end of a removal of everything, also after a kill: what the undo left in the folder
    // (when it goes), the tool, components.xml, the journal last, then the folder itself, and
    // after it the folders made above it (foldersAbove, the operations that made them). The
    // folder is held as it is found when it begins, or as the run held it since it locked it
    // (held); what it removes in it, and the folder it moves aside, it reaches through that.
    static void removeInstallationRemains(const RunJournal::Begin &begin, RunJournal *journal,
        const QList<LumoUpdater::UpdateOperation *> &foldersAbove = {});
    static void removeInstallationRemains(const RunJournal::Begin &begin, RunJournal *journal,
        const QList<LumoUpdater::UpdateOperation *> &foldersAbove, const TrustedPath::Held &held);
    void unregisterMaintenanceTool();
    // Throws Error when the data file held operations this program could not load: undoing the
    // rest, or writing the record without them, would lose what they did for good.
    void refuseIncompleteRecord() const;
    // Throws Error with the sanity check's text when a component listed in components.xml whose
    // operations the data file lacks would be removed or updated: there is nothing to undo it
    // with, and the run would only drop it from the record.
    void refuseComponentsWithoutOperations(const QList<Component *> &componentsToInstall);

    // -- the run's transaction (see RunTransaction): its journal and what it keeps aside

    // After a commit: what was kept aside goes, then the journal, and the listings of the
    // run's extractions.
    void finishCommittedRun();
    // After a commit whose last writes failed (the moves of the staged files, the record of
    // the installed components): finished from the journal as the next start would, or, where
    // that fails too, left to the next start with its journal. Never throws: the run's change
    // is in effect either way.
    void finishCommitAfterError(const QString &reason);
    // After a rollback (or before a run that never changed anything ends): puts back what was
    // kept aside, forgets the record's changes in memory and removes the journal, and the
    // listings of the run's extractions.
    void discardJournal();
    // A run that ended without its commit: rolled back and put back, the journal removed.
    void abandonUncommittedRun();
    // The files the maintenance-tool writer replaces by staging, and the settings it writes
    // before the run commits.
    QStringList stagedFiles() const;
    // The core's side of its run's transaction.
    static std::unique_ptr<RunTransactionHost> makeTransactionHost(PackageManagerCorePrivate *d);

    // The components' operations created and every archive the run brings for them
    // (installer://) listed, from the listings their reading ahead kept where it did. An update
    // calls it after the installed version's undo. Throws Error.
    void prepareComponentInstallation(const QList<Component *> &components);
    // The archives the run brings for the component's extractions, opened and listed.
    void prepareExtractions(Component *component);

    // An installation whose payloads arrive while it runs (installationrun.cpp): a component
    // is planned (its operations created, its archives listed, its steps named for the
    // extractions ahead) once its payloads and those of every component before it have
    // arrived. Plans the components up to this one, waiting for their payloads; throws Error.
    void planComponentsUpTo(Component *component);
    // Plans the next components whose payloads have arrived, without waiting.
    void planArrivedComponents();
    // Plans the next component, waiting for its payloads or not; false when it has to wait.
    bool planNextComponent(bool wait);
    // The entries (absolute paths) an extraction writes: listed when it was prepared, or now.
    // listed: the archive's listing when the caller has read it already.
    QStringList extractionEntries(
        LumoUpdater::UpdateOperation *operation, const QVector<ArchiveEntry> &listed = {});
    // Before an extraction: a file of the user's at a path it writes is renamed beside to a
    // free name by a recorded operation, so the component's removal puts it back. Returns the
    // paths the extraction creates, none of which exists.
    QStringList clearWayForExtraction(
        Component *component, LumoUpdater::UpdateOperation *extraction);
    // What one entry of an extraction (as extractionEntries names it, a folder with a trailing
    // slash) meets: nothing (the extraction creates it), a folder it shares, or a file (or link)
    // of someone else's where it writes a file. Gives the entry's path.
    enum class EntryState { Created, Shared, InTheWay };
    static EntryState extractionEntryState(const QString &entry, QString *path);

    // Extractions that run beside the step being performed (extractionsahead.cpp). The run
    // names its components' steps in order, before the first or as each component is planned
    // (its payloads arrived); an extraction that no step before
    // it could tell apart from running in its turn may then start ahead of its turn, on a
    // thread of its own, while the steps are still taken up, recorded and journaled in order.
    void planExtractionsAhead(
        const QList<Component *> &components, double partSize, bool adminRightsGained);
    // The same for steps named one component at a time, as components are planned.
    void beginExtractionsAhead(bool adminRightsGained);
    void addStepsAhead(Component *component, double partSize);
    // The operation's step is the run's current one now. True when it started ahead.
    bool reachStep(LumoUpdater::UpdateOperation *operation);
    // Whether the current step, an extraction the caller has journaled, may run on a thread of
    // its own (startExtraction) so that those after it can start beside it.
    bool mayRunBeside(LumoUpdater::UpdateOperation *operation) const;
    void startExtraction(Component *component, LumoUpdater::UpdateOperation *operation,
        const QStringList &createdPaths, const QStringList &recordsBefore);
    // Waits for an extraction started by startExtraction or ahead of its turn, starting further
    // ones meanwhile; returns its result and what its journal record announced.
    bool finishExtraction(LumoUpdater::UpdateOperation *operation, QStringList *createdPaths,
        QStringList *recordsBefore);
    // A run that fails: the extractions that started ahead of a step it never took up are
    // waited for and undone, last first, before the run's own operations.
    void undoExtractionsAhead();
    // The components' steps are over: nothing more starts ahead.
    void endExtractionsAhead();
    // Announces and starts, as one group, what may start ahead of its turn after the current
    // step, and the current step itself withCurrent.
    void startExtractionsAhead(bool withCurrent);

    // Reading the repositories: the metadata job, the package sources made from what it
    // fetched, and the update finder's list of offered packages (owned by the finder, valid
    // until the next search).
    bool fetchMetaInformationFromRepositories(DownloadType type = AllMetadata);
    bool addUpdateResourcesFromRepositories(
        bool parseChecksum = true, bool compressedRepository = false);
    QList<LumoUpdater::Update *> remotePackages();
    // Whether payloads from the package source must pass their checksums: what the source's
    // own index said, else the core's setting.
    bool testChecksumFor(const QUrl &packageSource) const;
    bool packageNeedsUpdate(
        const LumoUpdater::LocalPackage &localPackage, const LumoUpdater::Update *update) const;

    // Parents by dotted tree name, the sorted root list, scripts, preselection and one check of
    // every dependency. The set's components pass to the tree.
    bool buildComponentTree(QHash<QString, Component *> &components, bool loadScript);
    // The tree of the installed packages; with only given, of those alone, the others left
    // as recorded (packagesLeftUnloaded).
    bool fetchLocalPackagesTree(const QSet<QString> *only);

    // The component lists: emptied (their components deleted) before each load and at the end.
    void clearAllComponentLists();
    void clearUpdaterComponentLists();
    QList<Component *> &replacementDependencyComponents();
    QHash<QString, QPair<Component *, Component *>> &componentsToReplace();
    // Check states put aside around a calculation that checks components on its own.
    void storeCheckState();
    void restoreCheckState();

    // Asks until the processes the components want stopped are gone, ignored or the run is
    // canceled; throws Error on Cancel and when a command-line run runs out of retries.
    void stopProcessesForUpdates(const QList<Component *> &components);
    // Whether one of this program's own executables, other than the allowed ones and the
    // maintenance tool, runs; logs a warning naming them then.
    bool runningProcessesFound();
    // The executables below the running program's folder that run now, without the excluded.
    QStringList runningInstallerProcesses(const QStringList &excluded);
    static void findExecutablesRecursive(
        const QString &path, const QStringList &excluded, QStringList *output);
    // The same walk keeping only the paths in `only` (all when it is null).
    static void findExecutables(const QString &path, const QStringList &excluded,
        QStringList *output, const QSet<QString> *only);
    // Takes the excluded programs, by their real paths, out of the output.
    static void removeExcluded(const QStringList &excluded, QStringList *output);

private slots:
    // The metadata job's messages and progress, passed on as the core's signals.
    void infoMessage(Job *job, const QString &message);
    void infoProgress(Job *job, quint64 progress, quint64 total);
    void totalProgress(quint64 total);
    // Runs the named method of the operation that asked for it, on this thread.
    void handleMethodInvocationRequest(const QString &invokableMethodName);

signals:
    void installationStarted();
    void installationFinished();
    void uninstallationStarted();
    void uninstallationFinished();
    void offlineGenerationStarted();
    void offlineGenerationFinished();

public:
    // Guards coreData and the texts that operations on worker threads read or add to.
    mutable std::shared_mutex dataMutex;

    // The update finder of the repository packages joins here.
    QSet<PackageSource> packageSources;
    QSet<PackageSource> compressedPackageSources;
    std::shared_ptr<LumoUpdater::LocalPackageHub> localPackageHub;
    QStringList filesForDelayedDeletion;

    // What localInstalledPackages() gave whole for the hub at generation installedCacheGeneration
    // (0: nothing yet). A run asks for it several times, and the records of thousands of
    // installed packages were copied into a new table each time.
    std::mutex installedCacheMutex;
    quint64 installedCacheGeneration = 0;
    QHash<QString, LumoUpdater::LocalPackage> installedCache;

    std::atomic<int> runStatus { PackageManagerCore::Unfinished };
    QString errorText;

    bool hardRestartNeeded = false;
    bool checksumTestEnabled = false;
    bool commandLineInstance = false;
    bool commandLineDefaultInstall = false;
    bool userSetBinaryMarker = false;
    bool spaceCheckEnabled = true;
    bool completeUninstallation = false;
    bool maintenanceToolPending = false;
    // The steps of a purge whose undo failed and that it went on past without anyone choosing
    // Ignore: what each should have removed may still be there, which the purge reports at its
    // end. Cleared when a purge starts.
    struct UnansweredUndoFailure
    {
        QString error;
        // Whether the step acts only inside the target (see UndoFootprint), not through a link
        // out of it: what it left there goes where the purge removes the target.
        bool insideTarget = false;
        // Whether the step's undo made its change, but the disk did not confirm that it keeps
        // it: nothing of the step is left, and the report says so.
        bool changeMade = false;
    };
    QList<UnansweredUndoFailure> unansweredUndoFailures;
    // See PackageManagerCore::setReleaseBeforeInstallationGoes.
    std::function<void()> releaseBeforeInstallationGoes;
    // The stop signals that changed nothing and were told so, by the run's state (see
    // PackageManagerCore::cancelOnStopSignal).
    QSet<int> reportedStopSignals;
    // The lock on the installation's folder (see PackageManagerCore::lockInstallationFolder),
    // with the folder held open; a folder not made yet has no lock so far.
    InstallationLock installationLock;
    // Set when an installer finds, once it holds its target, that the folder has become another
    // installation since it was chosen: nothing of this run, its log neither, goes into it.
    bool targetTaken = false;
    // Set when the recovery on an installer's target finished a committed installation.
    bool finishedInterruptedInstallation = false;
    PackageManagerCoreData coreData;
    QString replacementBinary;
    // The files the maintenance tool write in progress has staged; set only during a write.
    MaintenanceToolWrite *currentToolWrite = nullptr;
    // The passwords taken out of the replacement configuration that the data file of an
    // installation keeping its passwords apart now carries: the secrets file keeps them, on every
    // write of this run.
    QList<MaintenanceSecrets::Entry> replacedConfigurationSecrets;

    // The component tree (full mode) and the updater's lists. The core owns the components of
    // rootComponents (with their children), of componentsWithUpdates and
    // updaterDependencyComponents, and the replaced component of every table entry; the two
    // replaced lists only refer to components a table entry holds.
    QList<Component *> rootComponents;
    QList<Component *> replacedRootComponents;
    QList<Component *> componentsWithUpdates;
    QList<Component *> updaterDependencyComponents;
    QList<Component *> replacedUpdaterComponents;

    QList<LumoUpdater::UpdateOperation *> ownedOperations;
    // The record the data file holds. An update or removal run changes it only when it commits:
    // until then it still names the operations whose undo the run began (and kept aside).
    QList<LumoUpdater::UpdateOperation *> performedOperations;
    QHash<LumoUpdater::UpdateOperation *, QStringList> preparedExtractions;
    // What the run's transaction asks of the core, and the transaction of the run; the core
    // starts, commits or discards it as the run goes.
    const std::unique_ptr<RunTransactionHost> transactionHost = makeTransactionHost(this);
    RunTransaction transaction { *transactionHost };
    // Installed packages the local tree was loaded without: a removal that cannot touch them
    // keeps them, and their operations, as recorded, and their dependents count them as installed.
    QSet<QString> packagesLeftUnloaded;
    // Whether a record names a package the run left unloaded: one it keeps as recorded. Asked of
    // record after record, where a component's records follow each other: the answer for the
    // component asked last is kept.
    struct UnloadedRecords
    {
        PackageManagerCorePrivate *d;
        QString lastComponent;
        bool lastAnswer = false;
        bool operator()(const QString &component);
    };
    UnloadedRecords recordOfUnloadedPackage() { return UnloadedRecords { this, QString() }; }
    // Makes the operations of the dormant records that name a package the run loaded (all of
    // them when it loaded every package, or for a run that undoes every record whatever it
    // loaded: a complete uninstallation); called before a run undoes or keeps operations.
    enum class RealizedRecords { OfLoadedPackages, All };
    void realizeOperations(RealizedRecords which = RealizedRecords::OfLoadedPackages);
    // Records of the data file read as dormant ones (RecordReading::AsNeeded) not yet made
    // operations, and one operation of each recorded name, which they ask what their kind reads.
    int dormantOperations = 0;
    std::map<QString, std::unique_ptr<LumoUpdater::UpdateOperation>> operationKinds;
    // Recorded operations the data file held that could not be loaded: "name (component)".
    QStringList unloadedOperations;
    QList<LumoUpdater::UpdateOperation *> sessionOperations;
    // The component whose installation step runs: until it ends, its operations are its own,
    // also those the session refers to.
    QPointer<Component> installingComponent;
    struct StepAhead
    {
        Component *component = nullptr;
        LumoUpdater::UpdateOperation *operation = nullptr;
        // The last step of its component: the component's own ending follows it.
        bool endsComponent = false;
        // Its share of the run's progress.
        double partSize = 0;
    };
    struct ExtractionInFlight;
    struct AnnouncedExtraction;
    // Clears the way for the step's extraction and journals it, when it may start ahead: its
    // paths are claimed in announcedClaims, and it starts once the group is on the disk.
    bool announceExtractionAhead(
        const StepAhead &step, QSet<QString> *announcedClaims, AnnouncedExtraction *announced);
    // The steps of the run's components in their order while extractions may run ahead, and
    // the one the run has reached; the extractions started and not yet taken up by their step.
    QVector<StepAhead> stepsAhead;
    QHash<LumoUpdater::UpdateOperation *, int> stepIndexes;
    int currentStep = -1;
    // The payloads of an installation that runs while they arrive, the components of that run,
    // how many of them are planned and each one's share of the progress per operation.
    PayloadDownloads *payloadDownloads = nullptr;
    QList<Component *> plannedRun;
    int componentsPlanned = 0;
    double componentProgressShare = 0;
    QHash<Component *, double> componentStepSizes;
    QHash<LumoUpdater::UpdateOperation *, std::shared_ptr<ExtractionInFlight>> extractionsInFlight;
    std::unique_ptr<QThreadPool> extractionPool;
    // Set when the run fails: an extraction announced ahead that has not begun never does.
    std::shared_ptr<std::atomic<bool>> extractionsStopping;
    // How many started extractions have ended, as their watchers told this thread, and the loop
    // waiting for the next end: one connection per extraction, made when it starts, instead of
    // one to each running extraction at every wait.
    quint64 extractionEnds = 0;
    QEventLoop *extractionWait = nullptr;
    // Operations the core answers for that no list of a run holds any more (undone by a
    // rollback, or never recorded), kept to the end: a component's list may still point at them.
    QList<LumoUpdater::UpdateOperation *> releasedOperations;

    bool localInstallerBinaryNeeded = false;
    QStringList allowedProcesses;
    bool autoAcceptLicenses = false;
    bool autoConfirmCommand = false;

    PackageManagerCore *core;
    MetadataJob metadataJob;

    bool remotePackagesReady = false;
    bool repositoriesFetched = false;
    bool updateSourcesAdded = false;
    // The last search, kept for its list of offered packages.
    std::unique_ptr<LumoUpdater::UpdateFinder> updateFinder;
    // The "Checksum" switch of each fetched index that has one, by its package source URL.
    QHash<QUrl, bool> sourceChecksumTests;

    // Mode queries come from worker threads too (operations ask what kind of run they serve).
    std::atomic<qint64> magicMarker;
    std::atomic<int> extraMode { NoExtraMode };

    bool installSetCalculated = false;
    // While held, the models' requests to recalculate the selection only leave a note; the
    // holder calculates once when its changes are all made.
    bool recalculationHeld = false;
    bool recalculationPending = false;
    std::unique_ptr<InstallerCalculator> installerCalculatorInstance;
    std::unique_ptr<UninstallerCalculator> uninstallerCalculatorInstance;
    bool essentialUpdateFound = false;

    // Children of the core. The component engine is deleted whenever the component lists are
    // emptied (cleanUpComponentEnvironment), so the next tree's scripts start from a clean
    // global object; the control engine lives as long as the core.
    ScriptEngine *componentEngine = nullptr;
    ScriptEngine *controlEngine = nullptr;

    // Replaced name -> (replacing component, replaced component).
    QHash<QString, QPair<Component *, Component *>> replacementTable;
    QHash<QString, QPair<Component *, Component *>> updaterReplacementTable;

    PackageManagerProxyFactory *configuredProxyFactory = nullptr;

    // Children of the core, made on first use.
    ComponentModel *defaultModel = nullptr;
    ComponentModel *updaterModel = nullptr;

    QObject *scriptGuiObject = nullptr;

    // While it lives, plain local file names go through the privileged server whenever the
    // channel is active.
    std::unique_ptr<RemoteFileEngineHandler> remoteFileEngineHandler;

    QHash<QString, QVariantMap> licenseItems;
    QHash<Component *, Qt::CheckState> storedCheckStates;

    // Lookups by name over the loaded tree, for componentByName and dependees, which runs call
    // once per component, installed package, operation or archive: each component of a name in
    // the order of components(AllNoReplacements), and each dependency entry that names a name
    // (its component and requirement) in the order of components(All). Made on first use and
    // made again after the tree, the run mode, a name or a dependency list changes.
    struct ComponentIndex
    {
        bool valid = false;
        bool updater = false;
        QVector<int> listSizes;
        QHash<QString, QList<Component *>> byName;
        QHash<QString, QList<QPair<Component *, QString>>> dependents;
    };
    const ComponentIndex &componentIndex() const;
    // Components call it when they gain or lose a child, are deleted, or change their name or
    // their dependencies; the core's own lists call it when they are reordered.
    void componentTreeChanged() { componentIndexCache.valid = false; }
    mutable ComponentIndex componentIndexCache;

    // Not in the run's state proper: whether this core serves a run (the full constructor) or
    // only lends values to operations and tools (the bare one, which reads and writes nothing).
    bool servesRun = false;
    bool readOnlyCommand = false;
};

// The given names that name a running process, in the given order.
QStringList checkRunningProcessesFromList(const QStringList &processList);

} // namespace Nuvex
