#pragma once

#include "installer/config/packagesource.h"
#include "installer/config/settings.h"
#include "installer/core/installationlock.h"
#include "installer/data/operationblob.h"
#include "installer/remote/protocol.h"
#include "installer/system/fileutils.h"
#include "lumotools/repository/localpackage.h"

#include <QPair>

#include <QHash>
#include <QLocale>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

QT_BEGIN_NAMESPACE
class QFont;
class QUrl;
class QWidget;
QT_END_NAMESPACE

namespace LumoUpdater {
class Update;
}

namespace Nuvex {

class Component;
class ComponentModel;
class PackageManagerCorePrivate;
class PackageManagerProxyFactory;
class ScriptEngine;

// The one central object of a run: its mode, status, values, maintenance configuration, the
// operations recorded by earlier runs and every service that scripts reach as "installer".
// The start-up context creates exactly one; the wizard or the command interface works with it.
//
// Threads: status(), value() and the other lookups of the variable table may be called from
// worker threads (operations run there); everything else belongs to the main thread.
class PackageManagerCore : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCore)
    Q_PROPERTY(int status READ status NOTIFY statusChanged)

public:
    enum Status {
        Success = 0,
        Failure = 1,
        Running = 2,
        Canceled = 3,
        Unfinished = 4,
        ForceUpdate = 5,
        EssentialUpdated = 6
    };
    Q_ENUM(Status)

    enum WizardPage {
        Introduction = 0x1000,
        TargetDirectory = 0x2000,
        ComponentSelection = 0x3000,
        LicenseCheck = 0x4000,
        StartMenuSelection = 0x5000,
        ReadyForInstallation = 0x6000,
        PerformInstallation = 0x7000,
        InstallationFinished = 0x8000,
        End = 0xffff
    };
    Q_ENUM(WizardPage)

    // Which component lists components() returns.
    enum class ComponentType {
        Root = 0x1,
        Descendants = 0x2,
        Dependencies = 0x4,
        Replacements = 0x8,
        AllNoReplacements = (Root | Descendants | Dependencies),
        All = (Root | Descendants | Dependencies | Replacements)
    };
    Q_DECLARE_FLAGS(ComponentTypes, ComponentType)

    static const qint64 InstallerMarker = 0x12023233;
    static const qint64 UninstallerMarker = 0x12023234;
    static const qint64 UpdaterMarker = 0x12023235;
    static const qint64 PackageManagerMarker = 0x12023236;

    // A core without installer data: installer mode, an empty configuration, no variables, no
    // privileged channel. Operations and tools that only need values and a status use it.
    PackageManagerCore();
    // How the data file's records become operations: all at once, or, for a run that may leave
    // most installed packages alone (a removal from the command line), each record of a package
    // the run loads once it has loaded them; the others are kept as they were read.
    enum class RecordReading { Whole, AsNeeded };
    PackageManagerCore(qint64 magicMarker, const QList<OperationBlob> &operations,
        const QString &socketName, const QString &key, Protocol::Mode mode,
        const QHash<QString, QString> &params, bool commandLineInstance,
        RecordReading reading = RecordReading::Whole);
    ~PackageManagerCore() override;

    void reset();

    // Each made on first use: one engine shared by all component scripts (made anew after the
    // component lists were emptied), one for the control script.
    ScriptEngine *componentScriptEngine() const;
    ScriptEngine *controlScriptEngine() const;

    // A new factory owned by the caller.
    PackageManagerProxyFactory *proxyFactory() const;
    void setProxyFactory(PackageManagerProxyFactory *factory);
    void networkSettingsChanged();

    QObject *guiObject() const;
    void setGuiObject(QObject *gui);

    // Run modes
    bool isMaintainer() const;
    void setUserSetBinaryMarker(qint64 magicMarker);
    void setOfflineGenerator();
    void setPackageViewer();
    bool run();

    // Status
    int status() const;
    QString error() const;
    bool finishedWithSuccess() const;
    // The private part's status change, open to callers that drive a run (and to tests).
    void setStatus(int status, const QString &error = QString());
    // A stop signal (SIGINT, SIGTERM, SIGHUP) cancels like the Cancel button: the run stops and
    // undoes what it did. Once the run has begun to commit, or is already ending, the signal
    // changes nothing. True when it canceled.
    bool cancelOnStopSignal(int signal);

    // Flags of this core
    bool needsHardRestart() const;
    void setNeedsHardRestart(bool needsHardRestart = true);
    bool testChecksum() const;
    void setTestChecksum(bool test);
    // Whether the archives of a package from this source are tested: its repository decides,
    // else testChecksum().
    bool testChecksumFor(const QUrl &packageSource) const;
    void setCommandLineInstance(bool commandLineInstance);
    void setCheckAvailableSpace(bool check);
    bool foundEssentialUpdate() const;
    void setFoundEssentialUpdate(bool found = true);
    void setOfflineBinaryName(const QString &name);
    QString offlineBinaryName() const;

    // Process-wide flags
    static QFont virtualComponentsFont();
    static void setVirtualComponentsFont(const QFont &font);
    static bool virtualComponentsVisible();
    static void setVirtualComponentsVisible(bool visible);
    static bool noForceInstallation();
    static void setNoForceInstallation(bool value);
    static bool noDefaultInstallation();
    static void setNoDefaultInstallation(bool value);
    static bool createLocalRepositoryFromBinary();
    static void setCreateLocalRepositoryFromBinary(bool create);

    // Values
    QString replaceVariables(const QString &text) const;
    QStringList replaceVariables(const QStringList &texts) const;
    const Settings &settings() const;
    // Changes to the configuration go through here (the command line's proxy choice).
    Settings &settings();
    bool directoryWritable(const QString &path) const;
    void setAutoConfirmCommand();
    bool autoAcceptLicenses() const;
    bool autoConfirmCommand() const;
    QHash<QString, QString> fileDialogAutomaticAnswers() const;

    // Maintenance tool and its configuration files. Writing the tool reports a failure with the
    // box "WriteError" and returns false (true when it was written or nothing was pending);
    // writing the configuration files throws Error.
    bool writeMaintenanceTool();
    void writeMaintenanceConfigFiles();
    // Writes the run's log into the installation (its "LogFileName") now, where the run has
    // one; the lines that follow are added when the core goes.
    void writeInstallationLog();
    void addFilesForDelayedDeletion(const QStringList &files);
    QStringList filesForDelayedDeletion() const;
    QHash<QString, LumoUpdater::LocalPackage> localInstalledPackages();

    // Around the operations of a run: the payloads the components to install still need, as
    // one job with the given share of the progress (the number fetched; throws Error on
    // failure and cancellation), and the undo of what this run performed, last first.
    int downloadNeededArchives(double partProgressSize);
    void rollBackInstallation();

    // Command-line flows
    void listInstalledPackages(const QString &regexp = QString());
    // The repository packages whose name matches the expression and whose values match every
    // filter (value key -> expression), printed as a listing.
    void listAvailablePackages(
        const QString &regexp, const QHash<QString, QString> &filters = QHash<QString, QString>());
    // Whether the named component and all its descendants may be removed on the command line;
    // logs why not.
    bool componentUninstallableFromCommandLine(const QString &componentName);
    // Checks the named components in the default model; one line per refused name goes to
    // errorMessage. True when at least one was checked.
    bool checkComponentsForInstallation(const QStringList &components, QString &errorMessage);
    // The command-line runs. They return the run's status; the ones that check for running
    // processes of the installation throw Error when there are some.
    Status updateComponentsSilently(const QStringList &componentsToUpdate);
    Status uninstallComponentsSilently(const QStringList &components);
    Status removeInstallationSilently();
    Status createOfflineInstaller(const QStringList &componentsToAdd);
    Status installSelectedComponentsSilently(const QStringList &components);
    Status installDefaultComponentsSilently();

    // Loading the component tree (or, for the updater, the list of updates).
    bool fetchRemotePackagesTree();
    bool fetchCompressedPackagesTree();
    bool fetchLocalPackagesTree();
    bool fetchPackagesTree(const QList<LumoUpdater::Update *> &remotes,
        const QHash<QString, LumoUpdater::LocalPackage> installed);

    // The core's two component models, each made on first use.
    ComponentModel *defaultComponentModel() const;
    ComponentModel *updaterComponentModel() const;

    // Component queries. A name expression is a name, optionally followed by ":" or (when the
    // text has no ":") "-" and a version requirement.
    QList<Component *> components(ComponentTypes mask, const QString &regexp = QString()) const;
    Component *componentByName(const QString &name) const;
    static Component *componentByName(const QString &name, const QList<Component *> &components);
    // The same components as the objects that scripts are handed.
    QList<QObject *> componentObjects(ComponentTypes mask, const QString &regexp = QString()) const;
    QObject *componentObject(const QString &name) const;
    static void parseNameAndVersion(const QString &requirement, QString *name, QString *version);
    // A package name that holds "-" gets a ":" appended, so that it reads as a whole name.
    static QString checkableName(const QString &name);
    static QStringList parseNames(const QStringList &requirements);
    // The components whose dependencies name the given one, once per naming entry.
    QList<Component *> dependees(const Component *component) const;
    QList<Component *> componentsMarkedForInstallation() const;

    void appendRootComponent(Component *component);
    void appendUpdaterComponent(Component *component);
    void restoreCheckState();
    // What a component tells its core: its place, order or name in the tree changed, so that
    // no lookup by name hands out a component that moved; or it goes away, with the check state
    // put aside for it.
    void componentTreeChanged();
    void componentDestroyed(Component *component);
    // Whether the metadata archive of the named package failed its checksum and was never
    // unpacked.
    bool metadataChecksumFailed(const QString &name) const;

    // The record of one load: the package being turned into a component, the components made so
    // far (tree name -> component) and the installed packages, none owned; and per replacing
    // component the names it replaces.
    struct Data
    {
        LumoUpdater::Update *package = nullptr;
        QHash<QString, Component *> *components = nullptr;
        const QHash<QString, LumoUpdater::LocalPackage> *installedPackages = nullptr;
        QHash<Component *, QStringList> replacements;
        // Components the replacement step took out of the set with nothing else owning them,
        // and the placeholders it made for replaced names; the load releases what is left.
        QList<Component *> released;
        QSet<Component *> placeholders;

        Data() = default;
        ~Data();
        Q_DISABLE_COPY(Data)
    };

signals:
    void aboutCalculateComponentsToInstall() const;
    void finishedCalculateComponentsToInstall() const;
    void aboutCalculateComponentsToUninstall() const;
    void finishedCalculateComponentsToUninstall() const;
    void componentAdded(Nuvex::Component *comp);
    void rootComponentsAdded(QList<Nuvex::Component *> components);
    void updaterComponentsAdded(QList<Nuvex::Component *> components);
    void valueChanged(const QString &key, const QString &value);
    void statusChanged(Nuvex::PackageManagerCore::Status);
    void defaultTranslationsLoadedForLanguage(QLocale::Language);
    void currentPageChanged(int page);
    void finishButtonClicked();
    void metaJobProgress(int progress);
    void metaJobTotalProgress(int progress);
    void metaJobInfoMessage(const QString &message);
    void startAllComponentsReset();
    void finishAllComponentsReset(const QList<Nuvex::Component *> &rootComponents);
    void startUpdaterComponentsReset();
    void finishUpdaterComponentsReset(const QList<Nuvex::Component *> &componentsWithUpdates);
    void installationStarted();
    void installationFinished();
    void uninstallationStarted();
    void uninstallationFinished();
    void offlineGenerationStarted();
    void offlineGenerationFinished();
    void installationInterrupted();
    void updateFinished();
    void titleMessageChanged(const QString &title);
    void wizardPageInsertionRequested(QWidget *widget, Nuvex::PackageManagerCore::WizardPage page);
    void wizardPageRemovalRequested(QWidget *widget);
    void wizardWidgetInsertionRequested(
        QWidget *widget, Nuvex::PackageManagerCore::WizardPage page, int position);
    void wizardWidgetRemovalRequested(QWidget *widget);
    void wizardPageVisibilityChangeRequested(bool visible, int page);
    void setValidatorForCustomPageRequested(
        Nuvex::Component *component, const QString &name, const QString &callbackName);
    void setAutomatedPageSwitchEnabled(bool request);
    void coreNetworkSettingsChanged();
    void guiObjectChanged(QObject *gui);
    void unstableComponentFound(
        const QString &type, const QString &errorMessage, const QString &component);
    void installerBinaryMarkerChanged(qint64 magicMarker);
    void componentsRecalculated();

public slots:
    bool runInstaller();
    bool runUninstaller();
    bool runPackageUpdater();
    bool runOfflineGenerator();
    void interrupt();
    void setCanceled();
    void languageChanged();
    void setCompleteUninstallation(bool complete);
    void cancelMetaInfoJob();
    void componentsToInstallNeedsRecalculation();
    void clearComponentsToInstallCalculated();

public:
    Q_INVOKABLE void setDependsOnLocalInstallerBinary();
    Q_INVOKABLE bool localInstallerBinaryUsed();

    Q_INVOKABLE QList<QVariant> execute(const QString &program,
        const QStringList &arguments = QStringList(), const QString &stdIn = QString(),
        const QString &stdInCodec = QLatin1String("latin1"),
        const QString &stdOutCodec = QLatin1String("latin1")) const;
    Q_INVOKABLE bool executeDetached(const QString &program,
        const QStringList &arguments = QStringList(),
        const QString &workingDirectory = QString()) const;
    Q_INVOKABLE QString environmentVariable(const QString &name) const;

    Q_INVOKABLE bool operationExists(const QString &name);
    Q_INVOKABLE bool performOperation(const QString &name, const QStringList &arguments);

    Q_INVOKABLE static bool versionMatches(const QString &version, const QString &requirement);
    Q_INVOKABLE static QString findLibrary(
        const QString &name, const QStringList &paths = QStringList());
    Q_INVOKABLE static QString findPath(
        const QString &name, const QStringList &paths = QStringList());

    Q_INVOKABLE void setSandrelBinary(const QString &sandrelBinary);

    Q_INVOKABLE bool containsValue(const QString &key) const;
    Q_INVOKABLE void setValue(const QString &key, const QString &value);
    Q_INVOKABLE QString value(const QString &key, const QString &defaultValue = QString()) const;
    Q_INVOKABLE QStringList values(
        const QString &key, const QStringList &defaultValue = QStringList()) const;
    Q_INVOKABLE QString key(const QString &value) const;

    Q_INVOKABLE void addUserRepositories(const QStringList &repositories);
    Q_INVOKABLE void setTemporaryRepositories(
        const QStringList &repositories, bool replace = false, bool compressed = false);
    Q_INVOKABLE void autoAcceptMessageBoxes();
    Q_INVOKABLE void autoRejectMessageBoxes();
    Q_INVOKABLE void setMessageBoxAutomaticAnswer(const QString &identifier, int button);
    Q_INVOKABLE void acceptMessageBoxDefaultButton();
    Q_INVOKABLE void setAutoAcceptLicenses();
    Q_INVOKABLE void setFileDialogAutomaticAnswer(const QString &identifier, const QString &value);
    Q_INVOKABLE void removeFileDialogAutomaticAnswer(const QString &identifier);
    Q_INVOKABLE bool containsFileDialogAutomaticAnswer(const QString &identifier) const;

    Q_INVOKABLE bool isFileExtensionRegistered(const QString &extension) const;
    Q_INVOKABLE bool fileExists(const QString &filePath) const;
    Q_INVOKABLE QString readFile(const QString &filePath, const QString &codecName) const;
    Q_INVOKABLE QString readConsoleLine(const QString &title = QString(), qint64 maxlen = 0) const;

    Q_INVOKABLE QString toNativeSeparators(const QString &path) const;
    Q_INVOKABLE QString fromNativeSeparators(const QString &path) const;

    Q_INVOKABLE bool calculateComponentsToInstall() const;
    Q_INVOKABLE bool calculateComponentsToUninstall() const;
    // The summary shown before an installation starts (HTML); false when the install set
    // cannot be calculated.
    bool calculateComponents(QString *displayString = nullptr) const;
    QList<Component *> orderedComponentsToInstall() const;
    QString componentsToInstallError() const;
    // No defined order.
    QList<Component *> componentsToUninstall() const;
    QString installReason(Component *component) const;

    Q_INVOKABLE void setInstaller();
    Q_INVOKABLE bool isInstaller() const;
    Q_INVOKABLE bool isOfflineOnly() const;
    Q_INVOKABLE void setUninstaller();
    Q_INVOKABLE bool isUninstaller() const;
    Q_INVOKABLE void setUpdater();
    Q_INVOKABLE bool isUpdater() const;
    Q_INVOKABLE void setPackageManager();
    Q_INVOKABLE bool isPackageManager() const;
    Q_INVOKABLE bool isOfflineGenerator() const;
    Q_INVOKABLE bool isPackageViewer() const;
    Q_INVOKABLE bool isUserSetBinaryMarker() const;
    Q_INVOKABLE bool isCommandLineInstance() const;
    // A command that only reads (list, search, check-updates): it asks for no rights to write
    // its log, which stays on standard output where only root may write the installation.
    void setReadOnlyCommand();
    // The folder this run installs into (Platform::installationDirectory); still answered while
    // the core is destroyed, when the installation log is written.
    QString installationDirectory() const;
    Q_INVOKABLE bool isCommandLineDefaultInstall() const;

    Q_INVOKABLE bool gainAdminRights();
    Q_INVOKABLE void dropAdminRights();
    // Whether rights were asked for in this process and could not be had.
    bool elevationRefused() const { return m_elevationRefused; }

    Q_INVOKABLE quint64 requiredDiskSpace() const;
    Q_INVOKABLE quint64 requiredTemporaryDiskSpace() const;
    qint64 size(Nuvex::Component *component, const QString &key) const;
    bool checkAvailableSpace(QString &message) const;
    QString targetDirWarning(const QString &targetDirectory) const;
    // An installer first locks the folder (see lockInstallationFolder), then vets it.
    bool checkTargetDir(const QString &targetDirectory);
    // An installer on a target where a run did not end (killed, or cut by a power loss) first
    // brings that installation to a consistent state from the run's journal, before it checks
    // or changes anything there. False, with the reason logged, when the journal cannot be
    // trusted (nothing was changed then) or another run holds the folder.
    bool recoverInterruptedRun(const QString &targetDirectory);
    // Whether that recovery finished an installation of this installer whose commit was
    // written before it was cut: the target then holds it whole, installed.
    bool finishedInterruptedInstallation() const;

    // One run at a time works on an installation, whatever program, user or temporary folder
    // started it: the run locks the installation (see InstallationLock: a lock file that only
    // the installation's owner and root can open, and the folder itself) and holds it, with the
    // folder open, until the core goes. A maintenance tool locks its own folder as it starts, an
    // installer its target once chosen, or once its run has made it. Locking another folder
    // releases the one held. False, with the text naming the lock and its holder, when another
    // run holds it (or root may not trust the folder's name); a folder that cannot be locked for
    // another reason is passed with a warning.
    bool lockInstallationFolder(const QString &folder, QString *refusal);
    // The same hold taken before a core exists (a maintenance tool takes it before it reads its
    // data file, whose name gives the lock file's): not held when it is not taken; refused says
    // whether another run holds it, with the text naming the lock in refusal.
    static InstallationLock takeInstallationLock(
        const QString &folder, const QString &dataFile, QString *refusal, bool *refused);
    // Hands such a hold to the core, which keeps it from then on.
    void adoptInstallationLock(InstallationLock lock);
    // What the program holds for the installation's life only, let go by a purge just before
    // it removes what is left of the installation (the tool among it): a purge cut short after
    // that leaves no tool whose next start would let it go (the program's single-instance lock).
    void setReleaseBeforeInstallationGoes(std::function<void()> release);

    Q_INVOKABLE bool isProcessRunning(const QString &name) const;
    Q_INVOKABLE bool killProcess(const QString &absoluteFilePath) const;

    Q_INVOKABLE void setAllowedRunningProcesses(const QStringList &processes);
    Q_INVOKABLE QStringList allowedRunningProcesses() const;

    Q_INVOKABLE bool addWizardPage(Nuvex::Component *component, const QString &name, int page);
    Q_INVOKABLE bool removeWizardPage(Nuvex::Component *component, const QString &name);
    Q_INVOKABLE bool addWizardPageItem(
        Nuvex::Component *component, const QString &name, int page, int position = 100);
    Q_INVOKABLE bool removeWizardPageItem(Nuvex::Component *component, const QString &name);
    Q_INVOKABLE bool setDefaultPageVisible(int page, bool visible);
    Q_INVOKABLE void setValidatorForCustomPage(
        Nuvex::Component *component, const QString &name, const QString &callbackName);
    Q_INVOKABLE void selectComponent(const QString &id);
    Q_INVOKABLE void deselectComponent(const QString &id);

    // Licences of the components to install, one per licence name, the first one added wins.
    void clearLicenses();
    void addLicenseItem(const QHash<QString, QVariantMap> &licenses);
    // Licence texts by licence name, grouped by priority text.
    QHash<QString, QMap<QString, QString>> sortedLicenses();

    // Where the installer's own metadata and the repositories' metadata are read from.
    QSet<PackageSource> packageSources() const;

private:
    friend class PackageManagerCorePrivate;

    // Gives the log its file in the installation; false where the run has none to write to.
    bool nameInstallationLog();
    void flushInstallationLog(bool keepRecording, bool mayGainRights = true);

    // Steps of a load.
    bool fetchAllPackages(const QList<LumoUpdater::Update *> &remotes,
        const QHash<QString, LumoUpdater::LocalPackage> &installed);
    bool fetchUpdaterPackages(const QList<LumoUpdater::Update *> &remotes,
        const QHash<QString, LumoUpdater::LocalPackage> &installed);
    // After a full load in package-manager mode: false (status ForceUpdate) when an essential or
    // forced update is pending.
    bool checkEssentialUpdates(const QList<LumoUpdater::Update *> &remotes,
        const QHash<QString, LumoUpdater::LocalPackage> &installed);
    bool updateComponentData(Data &data, Component *component);
    void storeReplacedComponents(QHash<QString, Component *> &components, Data &data);
    // Deletes the components the replacement step took out of a full load, with the table
    // entries in which they replace others (they never entered the tree).
    void releaseTakenOutComponents(Data &data);
    void updateDisplayVersions(const QString &displayKey);
    QString findDisplayVersion(const QString &componentName,
        const QHash<QString, Component *> &components, const QString &versionKey,
        QHash<QString, bool> &visited);

    // Null only in the last steps of the destructor, once the run's state is gone.
    PackageManagerCorePrivate *d;
    QHash<QString, QString> m_fileDialogAnswers;
    // The command-line flag outlives the private part: writing the log with administrator
    // rights, after the private part is gone, still has to know whether it may ask for them.
    bool m_commandLineInstanceAtExit = false;
    // The rights were asked for and refused: a later write that would want them (the log's
    // at the end) does not ask again.
    bool m_elevationRefused = false;
    // Steps that gain rights nest (a run, the tool writer inside it, a script's step): each
    // gain is counted, and only the drop of the outermost one ends the rights.
    std::mutex m_adminRightsMutex;
    int m_adminRightsGains = 0;
    QString m_installationDirectoryAtExit;

    static std::mutex globalVirtualComponentsFontMutex;
    static QFont *sVirtualComponentsFont;
    static std::atomic<bool> sVirtualComponentsVisible;
    static std::atomic<bool> sNoForceInstallation;
    static std::atomic<bool> sNoDefaultInstallation;
    static std::atomic<bool> sCreateLocalRepositoryFromBinary;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(PackageManagerCore::ComponentTypes)

} // namespace Nuvex

Q_DECLARE_METATYPE(Nuvex::PackageManagerCore *)
