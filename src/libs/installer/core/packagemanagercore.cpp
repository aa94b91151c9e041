#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "adminrightsguard.h"
#include "corehelpers_p.h"

#include "installer/components/component.h"
#include "installer/config/packagemanagerproxyfactory.h"
#include "installer/config/repository.h"
#include "installer/components/component.h"
#include "installer/core/diskspacecheck.h"
#include "installer/core/runjournal.h"
#include "installer/core/runrecovery.h"
#include "installer/core/scriptservices.h"
#include "installer/core/targetdirectorycheck.h"
#include "installer/platform/fileassociations.h"
#include "installer/remote/adminauthorization.h"
#include "installer/remote/remoteclient.h"
#include "installer/script/scriptengine.h"
#include "installer/platform/platform.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/loggingutils.h"
#include "installer/system/plainverbosewriteroutput.h"
#include "installer/system/stopsignals.h"
#include "installer/system/verbosewriter.h"
#include "installer/core/verbosewriteradminoutput.h"
#include "installer/wizard/messageboxhandler.h"
#include "installer/wizard/progresscoordinator.h"
#include "lumotools/download/filedownloaderfactory.h"
#include "lumotools/operations/updateoperation.h"
#include "lumotools/operations/updateoperationfactory.h"
#include "lumotools/repository/localpackagehub.h"
#include "lumotools/system/sysinfo.h"
#include "lumotools/update/compareversion.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QRegularExpression>
#include <QSettings>

#include <memory>

#include <cerrno>
#include <cstring>

namespace Nuvex {

namespace {

const QString scTargetDir = QStringLiteral("TargetDir");

void registerMetaTypes()
{
    Repository::registerMetaType();
    qRegisterMetaType<Nuvex::PackageManagerCore::Status>("Nuvex::PackageManagerCore::Status");
    qRegisterMetaType<Nuvex::PackageManagerCore::WizardPage>(
        "Nuvex::PackageManagerCore::WizardPage");
}

QStringList sortedList(const QSet<QString> &set)
{
    QStringList list = set.values();
    list.sort();
    return list;
}

} // namespace

std::mutex PackageManagerCore::globalVirtualComponentsFontMutex;
QFont *PackageManagerCore::sVirtualComponentsFont = nullptr;
std::atomic<bool> PackageManagerCore::sVirtualComponentsVisible { false };
std::atomic<bool> PackageManagerCore::sNoForceInstallation { false };
std::atomic<bool> PackageManagerCore::sNoDefaultInstallation { false };
std::atomic<bool> PackageManagerCore::sCreateLocalRepositoryFromBinary { false };

PackageManagerCore::PackageManagerCore()
    : d(new PackageManagerCorePrivate(this, InstallerMarker))
{
    registerMetaTypes();
}

PackageManagerCore::PackageManagerCore(qint64 magicMarker, const QList<OperationBlob> &operations,
    const QString &socketName, const QString &key, Protocol::Mode mode,
    const QHash<QString, QString> &params, bool commandLineInstance)
    : d(new PackageManagerCorePrivate(this, magicMarker, operations))
{
    d->commandLineInstance = commandLineInstance;
    d->servesRun = true;
    registerMetaTypes();
    try {
        d->initialize(params);
    } catch (...) {
        delete d;
        d = nullptr;
        throw;
    }

    // An updater started from a running maintenance tool shares its channel.
    if (magicMarker != UpdaterMarker) {
        RemoteClient::instance().init(socketName, key, mode, Protocol::StartAs::Administrator);
        RemoteClient::instance().setAuthorizationFallbackDisabled(
            settings().disableAuthorizationFallback());
    }

    // Every installed package should have the operations that installed it, and every
    // recorded operation a package; a mismatch is only reported.
    QSet<QString> installed;
    const auto packages = localInstalledPackages();
    for (auto it = packages.cbegin(); it != packages.cend(); ++it)
        installed.insert(it.key());
    QSet<QString> recorded;
    for (const LumoUpdater::UpdateOperation *operation : qAsConst(d->performedOperations)) {
        const QString component = operation->value(QStringLiteral("component")).toString();
        if (!component.isEmpty())
            recorded.insert(component);
    }
    const QSet<QString> missing = installed - recorded;
    const QSet<QString> orphaned = recorded - installed;
    if (missing.isEmpty() && orphaned.isEmpty()) {
        qCDebug(lcInstallerInstallLog) << "Operations sanity check succeeded.";
    } else {
        qCritical() << "Operations missing for installed packages" << sortedList(missing);
        qCritical() << "Orphaned operations" << sortedList(orphaned);
        qCritical() << "Your installation seems to be corrupted. Please consider re-installing "
                       "from scratch, remove the packages from components.xml which operations "
                       "are missing, or reinstall the packages.";
    }

    connect(this, &PackageManagerCore::metaJobProgress, ProgressCoordinator::instance(),
        &ProgressCoordinator::printProgressPercentage);
    connect(this, &PackageManagerCore::metaJobInfoMessage, ProgressCoordinator::instance(),
        &ProgressCoordinator::printProgressMessage);
}

PackageManagerCore::~PackageManagerCore()
{
    if (!d)
        return;
    const bool servesRun = d->servesRun;
    // Without a target there is no installation to keep the log in: an empty value would put
    // it into whatever folder the program was started from.
    const QString target = value(scTargetDir);
    // Nor is a folder that another run holds this installer's to write into.
    if (servesRun && !target.isEmpty() && !isUninstaller() && !d->targetTaken
        && !(isInstaller() && (status() == Canceled || !lockInstallationFolder(target, nullptr)))) {
        const QDir targetDirectory(target);
        const QString logFileName
            = value(QStringLiteral("LogFileName"), QStringLiteral("InstallationLog.txt"));
        if (VerboseWriter *log = VerboseWriter::instance())
            log->setFileName(targetDirectory.absoluteFilePath(logFileName));
    }

    // A run that changed the installation and never reached its commit (its tool was never
    // written) does not stay half done: it is undone like a failed one.
    if (d->runUncommitted())
        d->abandonUncommittedRun();

    m_commandLineInstanceAtExit = d->commandLineInstance;
    m_installationDirectoryAtExit = installationDirectory();
    delete d;
    d = nullptr;

    if (servesRun) {
        try {
            PlainVerboseWriterOutput plainOutput;
            if (VerboseWriter *log = VerboseWriter::instance()) {
                if (!log->flush(&plainOutput)) {
                    VerboseWriterAdminOutput adminOutput(this);
                    log->flush(&adminOutput);
                }
            }
        } catch (...) {
            // Destruction must not throw; the log is lost then.
        }
        RemoteClient::instance().setActive(false);
        RemoteClient::destroy();
    }

    std::lock_guard<std::mutex> lock(globalVirtualComponentsFontMutex);
    delete sVirtualComponentsFont;
    sVirtualComponentsFont = nullptr;
}

void PackageManagerCore::reset()
{
    d->completeUninstallation = false;
    d->hardRestartNeeded = false;
    d->runCommitting = false;
    d->reportedStopSignals.clear();
    d->runStatus = Unfinished;
    d->replacementBinary.clear();
    d->storedCheckStates.clear();
    d->installSetCalculated = false;
}

ScriptEngine *PackageManagerCore::componentScriptEngine() const
{
    if (!d->componentEngine)
        d->componentEngine = new ScriptEngine(const_cast<PackageManagerCore *>(this));
    return d->componentEngine;
}

ScriptEngine *PackageManagerCore::controlScriptEngine() const
{
    if (!d->controlEngine)
        d->controlEngine = new ScriptEngine(const_cast<PackageManagerCore *>(this));
    return d->controlEngine;
}

PackageManagerProxyFactory *PackageManagerCore::proxyFactory() const
{
    if (d->configuredProxyFactory)
        return d->configuredProxyFactory->clone();
    std::shared_lock<std::shared_mutex> lock(d->dataMutex);
    return new PackageManagerProxyFactory(d->coreData.settings());
}

void PackageManagerCore::setProxyFactory(PackageManagerProxyFactory *factory)
{
    if (factory == d->configuredProxyFactory)
        return;
    delete d->configuredProxyFactory;
    d->configuredProxyFactory = factory;
    LumoUpdater::FileDownloaderFactory::setProxyFactory(proxyFactory());
}

void PackageManagerCore::networkSettingsChanged()
{
    cancelMetaInfoJob();

    d->remotePackagesReady = false;
    d->repositoriesFetched = false;
    d->updateSourcesAdded = false;

    if (isMaintainer()) {
        bool gainedAdminRights = false;
        if (!directoryWritable(d->targetDir())) {
            gainAdminRights();
            gainedAdminRights = true;
        }
        try {
            d->writeMaintenanceConfigFiles();
        } catch (...) {
            if (gainedAdminRights)
                dropAdminRights();
            throw;
        }
        if (gainedAdminRights)
            dropAdminRights();
    }

    // A factory set on the core keeps the credentials entered for proxies; the proxy choice it
    // applies is the one just made.
    if (d->configuredProxyFactory) {
        std::shared_lock<std::shared_mutex> lock(d->dataMutex);
        d->configuredProxyFactory->setSettings(d->coreData.settings());
    }
    LumoUpdater::FileDownloaderFactory::setProxyFactory(proxyFactory());
    emit coreNetworkSettingsChanged();
}

QObject *PackageManagerCore::guiObject() const
{
    return d->scriptGuiObject;
}

void PackageManagerCore::setGuiObject(QObject *gui)
{
    if (gui == d->scriptGuiObject)
        return;
    d->scriptGuiObject = gui;
    emit guiObjectChanged(gui);
}

QSet<PackageSource> PackageManagerCore::packageSources() const
{
    return d->packageSources;
}

// -- run modes

bool PackageManagerCore::isMaintainer() const
{
    return isPackageManager() || isUpdater();
}

void PackageManagerCore::setUserSetBinaryMarker(qint64 magicMarker)
{
    d->magicMarker = magicMarker;
    d->userSetBinaryMarker = true;
    emit installerBinaryMarkerChanged(magicMarker);
}

void PackageManagerCore::setOfflineGenerator()
{
    d->extraMode = PackageManagerCorePrivate::OfflineGeneratorMode;
}

void PackageManagerCore::setPackageViewer()
{
    d->extraMode = PackageManagerCorePrivate::PackageViewerMode;
}

bool PackageManagerCore::run()
{
    if (isOfflineGenerator())
        return runOfflineGenerator();
    if (isInstaller())
        return runInstaller();
    if (isUninstaller())
        return runUninstaller();
    if (isMaintainer())
        return runPackageUpdater();
    return false;
}

void PackageManagerCore::setInstaller()
{
    d->magicMarker = InstallerMarker;
    emit installerBinaryMarkerChanged(InstallerMarker);
}

bool PackageManagerCore::isInstaller() const
{
    return d->isInstaller();
}

bool PackageManagerCore::isOfflineOnly() const
{
    if (!isInstaller())
        return false;
    // The generator marks an offline installer in its internal configuration.
    QSettings internal(
        QStringLiteral(":/metadata/config/config-internal.ini"), QSettings::IniFormat);
    return internal.value(QStringLiteral("offlineOnly"), false).toBool();
}

void PackageManagerCore::setUninstaller()
{
    d->magicMarker = UninstallerMarker;
    emit installerBinaryMarkerChanged(UninstallerMarker);
}

bool PackageManagerCore::isUninstaller() const
{
    return d->isUninstaller();
}

void PackageManagerCore::setUpdater()
{
    d->magicMarker = UpdaterMarker;
    emit installerBinaryMarkerChanged(UpdaterMarker);
}

bool PackageManagerCore::isUpdater() const
{
    return d->isUpdater();
}

void PackageManagerCore::setPackageManager()
{
    d->magicMarker = PackageManagerMarker;
    emit installerBinaryMarkerChanged(PackageManagerMarker);
}

bool PackageManagerCore::isPackageManager() const
{
    return d->isPackageManager();
}

bool PackageManagerCore::isOfflineGenerator() const
{
    return d->isOfflineGenerator();
}

bool PackageManagerCore::isPackageViewer() const
{
    return d->isPackageViewer();
}

bool PackageManagerCore::isUserSetBinaryMarker() const
{
    return d->userSetBinaryMarker;
}

bool PackageManagerCore::isCommandLineInstance() const
{
    return d ? d->commandLineInstance : m_commandLineInstanceAtExit;
}

QString PackageManagerCore::installationDirectory() const
{
    if (!d)
        return m_installationDirectoryAtExit;
    return Platform::installationDirectory(isInstaller(), value(scTargetDir));
}

bool PackageManagerCore::isCommandLineDefaultInstall() const
{
    return d->commandLineDefaultInstall;
}

bool PackageManagerCore::runInstaller()
{
    return d->runInstaller();
}

bool PackageManagerCore::runUninstaller()
{
    return d->runUninstaller();
}

bool PackageManagerCore::runPackageUpdater()
{
    return d->runPackageUpdater();
}

bool PackageManagerCore::runOfflineGenerator()
{
    return d->runOfflineGenerator();
}

// -- status

int PackageManagerCore::status() const
{
    return d->runStatus.load();
}

QString PackageManagerCore::error() const
{
    std::shared_lock<std::shared_mutex> lock(d->dataMutex);
    return d->errorText;
}

bool PackageManagerCore::finishedWithSuccess() const
{
    const int current = status();
    if (current == Success)
        return true;
    // A run that did its work but has still to write the tool counts, unless it failed or was
    // canceled meanwhile.
    return d->maintenanceToolPending && current != Failure && current != Canceled;
}

void PackageManagerCore::setStatus(int status, const QString &error)
{
    d->setStatus(status, error);
}

bool PackageManagerCore::cancelOnStopSignal(int signal)
{
    const QString name = StopSignals::signalName(signal);
    // A signal that changes nothing is told once for each state of the run: a storm of them
    // (a key held down, a script in a loop) would otherwise flood the output and slow the very
    // work it must not stop.
    const auto firstOfItsKind = [this, signal](int state) {
        const int key = state * 256 + (signal & 0xff);
        if (d->reportedStopSignals.contains(key))
            return false;
        d->reportedStopSignals.insert(key);
        return true;
    };
    if (d->runCommitting) {
        if (firstOfItsKind(1)) {
            qCDebug(lcInstallerInstallLog).noquote()
                << "Received" << name << "while the run commits: it is finished first.";
        }
        return false;
    }
    if (d->statusCanceledOrFailed()) {
        if (firstOfItsKind(2)) {
            qCDebug(lcInstallerInstallLog).noquote()
                << "Received" << name << "while the run is ending: it ends as it is.";
        }
        return false;
    }
    qCWarning(lcInstallerInstallLog).noquote()
        << "Received" << name + QLatin1String(": canceling.");
    interrupt();
    return true;
}

void PackageManagerCore::interrupt()
{
    setCanceled();
    emit installationInterrupted();
}

void PackageManagerCore::setCanceled()
{
    // A metadata job that already delivered has nothing left to stop.
    if (!d->repositoriesFetched)
        cancelMetaInfoJob();
    d->setStatus(Canceled);
}

// -- flags

bool PackageManagerCore::needsHardRestart() const
{
    return d->hardRestartNeeded;
}

void PackageManagerCore::setNeedsHardRestart(bool needsHardRestart)
{
    d->hardRestartNeeded = needsHardRestart;
}

bool PackageManagerCore::testChecksum() const
{
    return d->checksumTestEnabled;
}

void PackageManagerCore::setTestChecksum(bool test)
{
    d->checksumTestEnabled = test;
}

void PackageManagerCore::setCommandLineInstance(bool commandLineInstance)
{
    d->commandLineInstance = commandLineInstance;
}

void PackageManagerCore::setCheckAvailableSpace(bool check)
{
    d->spaceCheckEnabled = check;
}

bool PackageManagerCore::foundEssentialUpdate() const
{
    return d->essentialUpdateFound;
}

void PackageManagerCore::setFoundEssentialUpdate(bool found)
{
    d->essentialUpdateFound = found;
}

void PackageManagerCore::setCompleteUninstallation(bool complete)
{
    d->completeUninstallation = complete;
}

void PackageManagerCore::setDependsOnLocalInstallerBinary()
{
    d->localInstallerBinaryNeeded = true;
}

bool PackageManagerCore::localInstallerBinaryUsed()
{
    return true;
}

void PackageManagerCore::setAllowedRunningProcesses(const QStringList &processes)
{
    d->allowedProcesses = processes;
}

QStringList PackageManagerCore::allowedRunningProcesses() const
{
    return d->allowedProcesses;
}

void PackageManagerCore::setSandrelBinary(const QString &sandrelBinary)
{
    d->replacementBinary = sandrelBinary;
}

void PackageManagerCore::setOfflineBinaryName(const QString &name)
{
    setValue(QStringLiteral("OfflineBinaryName"), name);
}

QString PackageManagerCore::offlineBinaryName() const
{
    return d->offlineBinaryName();
}

// -- process-wide flags

QFont PackageManagerCore::virtualComponentsFont()
{
    std::lock_guard<std::mutex> lock(globalVirtualComponentsFontMutex);
    if (!sVirtualComponentsFont)
        sVirtualComponentsFont = new QFont;
    return *sVirtualComponentsFont;
}

void PackageManagerCore::setVirtualComponentsFont(const QFont &font)
{
    std::lock_guard<std::mutex> lock(globalVirtualComponentsFontMutex);
    delete sVirtualComponentsFont;
    sVirtualComponentsFont = new QFont(font);
}

bool PackageManagerCore::virtualComponentsVisible()
{
    return sVirtualComponentsVisible;
}

void PackageManagerCore::setVirtualComponentsVisible(bool visible)
{
    sVirtualComponentsVisible = visible;
}

bool PackageManagerCore::noForceInstallation()
{
    return sNoForceInstallation;
}

void PackageManagerCore::setNoForceInstallation(bool value)
{
    sNoForceInstallation = value;
}

bool PackageManagerCore::noDefaultInstallation()
{
    return sNoDefaultInstallation;
}

void PackageManagerCore::setNoDefaultInstallation(bool value)
{
    sNoDefaultInstallation = value;
}

bool PackageManagerCore::createLocalRepositoryFromBinary()
{
    return sCreateLocalRepositoryFromBinary;
}

void PackageManagerCore::setCreateLocalRepositoryFromBinary(bool create)
{
    sCreateLocalRepositoryFromBinary = create;
}

// -- values

QString PackageManagerCore::replaceVariables(const QString &text) const
{
    std::shared_lock<std::shared_mutex> lock(d->dataMutex);
    return d->coreData.replaceVariables(text);
}

QStringList PackageManagerCore::replaceVariables(const QStringList &texts) const
{
    std::shared_lock<std::shared_mutex> lock(d->dataMutex);
    QStringList result;
    result.reserve(texts.size());
    for (const QString &text : texts)
        result.append(d->coreData.replaceVariables(text));
    return result;
}

const Settings &PackageManagerCore::settings() const
{
    return d->coreData.settings();
}

Settings &PackageManagerCore::settings()
{
    return d->coreData.settings();
}

bool PackageManagerCore::containsValue(const QString &key) const
{
    std::shared_lock<std::shared_mutex> lock(d->dataMutex);
    return d->coreData.contains(key);
}

void PackageManagerCore::setValue(const QString &key, const QString &value)
{
    // A maintenance tool's installation is the folder it lives in; everything that removes files
    // relies on that, so no script or caller moves it elsewhere.
    if (key == scTargetDir && d->servesRun && !isInstaller()) {
        if (value != this->value(scTargetDir)) {
            qCWarning(lcInstallerInstallLog).noquote()
                << QStringLiteral("Ignoring the new value of \"TargetDir\": a maintenance tool "
                                  "works in its own folder %1.")
                       .arg(QDir::toNativeSeparators(Platform::maintenanceToolDirectory()));
        }
        return;
    }
    QString replaced;
    {
        // Substitution and store are one step: a value read in between could be stale.
        std::unique_lock<std::shared_mutex> lock(d->dataMutex);
        replaced = d->coreData.replaceVariables(value);
        if (!d->coreData.setValue(key, replaced))
            return;
    }
    emit valueChanged(key, replaced);
}

QString PackageManagerCore::value(const QString &key, const QString &defaultValue) const
{
    return d->value(key, defaultValue);
}

QStringList PackageManagerCore::values(const QString &key, const QStringList &defaultValue) const
{
    std::shared_lock<std::shared_mutex> lock(d->dataMutex);
    return d->coreData.value(key, defaultValue).toStringList();
}

QString PackageManagerCore::key(const QString &value) const
{
    std::shared_lock<std::shared_mutex> lock(d->dataMutex);
    return d->coreData.key(value);
}

QString PackageManagerCore::environmentVariable(const QString &name) const
{
    if (name.isEmpty())
        return QString();
    return QString::fromUtf8(qgetenv(name.toLatin1().constData()));
}

QString PackageManagerCore::toNativeSeparators(const QString &path) const
{
    return QDir::toNativeSeparators(path);
}

QString PackageManagerCore::fromNativeSeparators(const QString &path) const
{
    return QDir::fromNativeSeparators(path);
}

bool PackageManagerCore::directoryWritable(const QString &path) const
{
    return d->directoryWritable(path);
}

// -- automatic answers

void PackageManagerCore::autoAcceptMessageBoxes()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Accept);
}

void PackageManagerCore::autoRejectMessageBoxes()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Reject);
}

void PackageManagerCore::setMessageBoxAutomaticAnswer(const QString &identifier, int button)
{
    MessageBoxHandler::instance()->setAutomaticAnswer(
        identifier, QMessageBox::StandardButton(button));
}

void PackageManagerCore::acceptMessageBoxDefaultButton()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AcceptDefault);
}

void PackageManagerCore::setAutoAcceptLicenses()
{
    d->autoAcceptLicenses = true;
}

void PackageManagerCore::setAutoConfirmCommand()
{
    d->autoConfirmCommand = true;
}

bool PackageManagerCore::autoAcceptLicenses() const
{
    return d->autoAcceptLicenses;
}

bool PackageManagerCore::autoConfirmCommand() const
{
    return d->autoConfirmCommand;
}

void PackageManagerCore::setFileDialogAutomaticAnswer(
    const QString &identifier, const QString &value)
{
    m_fileDialogAnswers.insert(identifier, value);
}

void PackageManagerCore::removeFileDialogAutomaticAnswer(const QString &identifier)
{
    m_fileDialogAnswers.remove(identifier);
}

bool PackageManagerCore::containsFileDialogAutomaticAnswer(const QString &identifier) const
{
    return m_fileDialogAnswers.contains(identifier);
}

QHash<QString, QString> PackageManagerCore::fileDialogAutomaticAnswers() const
{
    return m_fileDialogAnswers;
}

// -- repositories

void PackageManagerCore::addUserRepositories(const QStringList &repositories)
{
    QSet<Repository> set;
    for (const QString &repository : repositories)
        set.insert(Repository::fromUserInput(repository, false));
    std::unique_lock<std::shared_mutex> lock(d->dataMutex);
    d->coreData.settings().addUserRepositories(set);
}

void PackageManagerCore::setTemporaryRepositories(
    const QStringList &repositories, bool replace, bool compressed)
{
    QSet<Repository> set;
    for (const QString &repository : repositories)
        set.insert(Repository::fromUserInput(repository, compressed));
    std::unique_lock<std::shared_mutex> lock(d->dataMutex);
    d->coreData.settings().setTemporaryRepositories(set, replace);
}

// -- administrator rights

bool PackageManagerCore::gainAdminRights()
{
    if (AdminAuthorization::hasAdminRights())
        return true;
    // A command line gains rights as the wizard does: the system's launcher asks on the terminal
    // where no window can, and the fallback command works from any shell. Only the text of a
    // failure tells them apart.
    const QString failure = isCommandLineInstance()
        ? translated("Cannot elevate access rights while running from command line. "
                     "Please restart the application as administrator.")
        : translated("Error while elevating access rights.");
    // Counted before the channel is switched on: a drop of another step that ends meanwhile
    // then leaves it on.
    {
        std::lock_guard<std::mutex> lock(m_adminRightsMutex);
        ++m_adminRightsGains;
    }
    RemoteClient::instance().setActive(true);
    if (!RemoteClient::instance().isActive()) {
        dropAdminRights();
        m_elevationRefused = true;
        throw Error(failure);
    }
    return true;
}

void PackageManagerCore::dropAdminRights()
{
    // A drop without a gain (as root, where nothing was counted) switches the channel off as
    // before.
    std::lock_guard<std::mutex> lock(m_adminRightsMutex);
    if (m_adminRightsGains > 0 && --m_adminRightsGains > 0)
        return;
    RemoteClient::instance().setActive(false);
}

// -- maintenance tool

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

// -- command-line flows

void PackageManagerCore::listInstalledPackages(const QString &regexp)
{
    setPackageViewer();
    // Printed also when nothing matched: the caller reads an empty document then.
    LoggingHandler::instance().printLocalPackageInformation(d->installedPackagesMatching(regexp));
}

// -- services of the core for the wizard

void PackageManagerCore::languageChanged()
{
    // Each component script retranslates the texts of its own pages. The change arrives as an
    // event of the wizard, which an error must not leave: it is logged, and the others go on.
    const QList<Component *> all = components(ComponentType::All);
    for (Component *component : all) {
        try {
            component->languageChanged();
        } catch (const Error &error) {
            qCWarning(lcInstallerInstallLog).noquote()
                << tr("Cannot retranslate component %1: %2")
                       .arg(component->name(), error.message());
        }
    }
}

void PackageManagerCore::cancelMetaInfoJob()
{
    d->metadataJob.cancel();
}

void PackageManagerCore::clearComponentsToInstallCalculated()
{
    d->installSetCalculated = false;
}

QList<QVariant> PackageManagerCore::execute(const QString &program, const QStringList &arguments,
    const QString &stdIn, const QString &stdInCodec, const QString &stdOutCodec) const
{
    return ScriptServices::execute(replaceVariables(program), replaceVariables(arguments),
        stdIn.isNull() ? QString() : replaceVariables(stdIn), stdInCodec, stdOutCodec);
}

bool PackageManagerCore::executeDetached(
    const QString &program, const QStringList &arguments, const QString &workingDirectory) const
{
    const QString replacedProgram = replaceVariables(program);
    const QStringList replacedArguments = replaceVariables(arguments);
    const QString replacedDirectory = replaceVariables(workingDirectory);
    qCDebug(lcInstallerInstallLog) << "run application as detached process:" << replacedProgram
                                   << replacedArguments << replacedDirectory;
    return ScriptServices::executeDetached(replacedProgram, replacedArguments,
        workingDirectory.isEmpty() ? QString() : replacedDirectory);
}

bool PackageManagerCore::operationExists(const QString &name)
{
    return LumoUpdater::UpdateOperationFactory::instance().containsProduct(name);
}

bool PackageManagerCore::performOperation(const QString &name, const QStringList &arguments)
{
    // Run outside the recorded installation: nothing rolls it back or undoes it later.
    std::unique_ptr<LumoUpdater::UpdateOperation> operation(
        LumoUpdater::UpdateOperationFactory::instance().create(name, this));
    if (!operation)
        return false;
    operation->setArguments(replaceVariables(arguments));
    operation->backup();
    if (PackageManagerCorePrivate::performOperationThreaded(operation.get()))
        return true;
    PackageManagerCorePrivate::performOperationThreaded(
        operation.get(), LumoUpdater::UpdateOperation::Undo);
    return false;
}

bool PackageManagerCore::versionMatches(const QString &version, const QString &requirement)
{
    static const QRegularExpression operatorAndVersion(
        QRegularExpression::anchoredPattern(QStringLiteral("([<=>]+)(.*)")));
    QString comparator = QStringLiteral("=");
    QString requiredVersion = requirement;
    const QRegularExpressionMatch match = operatorAndVersion.match(requirement);
    if (match.hasMatch()) {
        comparator = match.captured(1);
        requiredVersion = match.captured(2);
    }

    if (comparator.contains(QLatin1Char('=')) && version == requiredVersion)
        return true;
    const int comparison = LumoUpdater::compareVersion(requiredVersion, version);
    if (comparator.contains(QLatin1Char('<')) && comparison > 0)
        return true;
    if (comparator.contains(QLatin1Char('>')) && comparison < 0)
        return true;
    return false;
}

QString PackageManagerCore::findLibrary(const QString &name, const QStringList &paths)
{
    return ScriptServices::findLibrary(name, paths);
}

QString PackageManagerCore::findPath(const QString &name, const QStringList &paths)
{
    return ScriptServices::findPath(name, paths);
}

bool PackageManagerCore::isFileExtensionRegistered(const QString &extension) const
{
    // The desktop's association store, not a settings file named after a registry hive: such a
    // file would be looked for in the current folder, where anyone may have put one.
    return Platform::isFileExtensionAssociated(extension);
}

bool PackageManagerCore::fileExists(const QString &filePath) const
{
    return QFileInfo::exists(filePath) || QFileInfo(filePath).isSymLink();
}

QString PackageManagerCore::readFile(const QString &filePath, const QString &codecName) const
{
    return ScriptServices::readFile(filePath, codecName);
}

QString PackageManagerCore::readConsoleLine(const QString &title, qint64 maxlen) const
{
    if (!isCommandLineInstance())
        return QString();
    return ScriptServices::readConsoleLine(title, maxlen);
}

qint64 PackageManagerCore::size(Component *component, const QString &key) const
{
    if (!component || component->installAction() != ComponentModelHelper::Install)
        return 0;
    bool ok = false;
    const qint64 value = component->value(key).toLongLong(&ok);
    // A negative size from repository data would wrap around in the unsigned sums.
    return ok && value > 0 ? value : 0;
}

bool PackageManagerCore::checkAvailableSpace(QString &message) const
{
    DiskSpaceCheck::Request request;
    request.required = requiredDiskSpace();
    request.temporary = requiredTemporaryDiskSpace();
    const qint64 executableSize = QFileInfo(QCoreApplication::applicationFilePath()).size();
    if (createLocalRepositoryFromBinary() && isInstaller())
        request.localRepositorySize = quint64(qMax<qint64>(executableSize, 0));
    if (isOfflineGenerator())
        request.generatorBinarySize = quint64(qMax<qint64>(executableSize, 0));
    request.checkEnabled = d->spaceCheckEnabled;
    request.temporaryPath = QDir::tempPath();
    request.targetDirectory = value(scTargetDir);
    return DiskSpaceCheck::check(request, message);
}

QString PackageManagerCore::targetDirWarning(const QString &targetDirectory) const
{
    return TargetDirectoryCheck::warning(targetDirectory, settings());
}

bool PackageManagerCore::recoverInterruptedRun(const QString &targetDirectory)
{
    if (!isInstaller() || targetDirectory.isEmpty())
        return true;
    const QString target = Platform::installationDirectory(true, targetDirectory);
    const QString dataFile
        = target + QLatin1Char('/') + settings().maintenanceToolName() + QLatin1String(".dat");
    const QFileInfo journal(RunJournal::pathFor(dataFile));
    if (!journal.exists() && !journal.isSymLink())
        return true;
    // Not while another run works on the folder; the lock is this run's from now on.
    QString refusal;
    if (!lockInstallationFolder(target, &refusal)) {
        qCCritical(lcInstallerInstallLog).noquote()
            << QStringLiteral("Cannot finish the interrupted run in %1: %2")
                   .arg(QDir::toNativeSeparators(target), refusal);
        return false;
    }
    try {
        if (RunRecovery::needsServer(dataFile)) {
            // A run that held rights journaled through the server: the server recovers it.
            AdminRightsGuard rights(this);
            rights.gain();
            RunRecovery::recoverThroughServer(target, dataFile);
        } else if (RunRecovery::needsRightsToPutBack(target, dataFile)) {
            // Our own journal: rights only for the files that need them, asked for first.
            AdminRightsGuard rights(this);
            rights.gain();
            rights.drop();
            RunRecovery::recover(target, dataFile, [&rights](bool hold) {
                if (!hold) {
                    rights.drop();
                    return;
                }
                try {
                    rights.gain();
                } catch (const Error &error) {
                    qCWarning(lcInstallerInstallLog).noquote() << error.message();
                }
            });
        } else {
            RunRecovery::recover(target, dataFile);
        }
    } catch (const Error &error) {
        qCCritical(lcInstallerInstallLog).noquote() << error.message();
        return false;
    }
    return true;
}

bool PackageManagerCore::checkTargetDir(const QString &targetDirectory)
{
    // Another run at work in the folder is named before anything else: what lies in the folder
    // may be that run's.
    if (isInstaller()) {
        QString refusal;
        if (!lockInstallationFolder(targetDirectory, &refusal)) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QStringLiteral("TargetDirectoryLocked"), tr("Error"), refusal, QMessageBox::Ok);
            return false;
        }
    }
    if (TargetDirectoryCheck::vet(targetDirectory, settings()))
        return true;
    // A folder that will not be used is nobody's to hold.
    if (isInstaller()) {
        d->installationLock.reset();
        d->lockedFolder.clear();
    }
    return false;
}

FileDescriptor PackageManagerCore::takeInstallationLock(
    const QString &folder, QString *refusal, bool *refused)
{
    const QString path = QDir::cleanPath(QDir(folder).absolutePath());
    *refused = false;
    FileDescriptor lock = lockDirectory(path);
    if (lock.isValid())
        return lock;
    const int error = errno;
    if (error == EWOULDBLOCK) {
        *refused = true;
        if (refusal) {
            *refusal = tr("The folder \"%1\" is locked by another installer or maintenance tool "
                          "that works on it.")
                           .arg(QDir::toNativeSeparators(path));
        }
    } else if (error != ENOENT) {
        // Not made yet (ENOENT): the run that makes it locks it then.
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Cannot lock the installation folder %1: %2")
                   .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(strerror(error)));
    }
    return lock;
}

void PackageManagerCore::adoptInstallationLock(const QString &folder, FileDescriptor lock)
{
    d->installationLock = std::move(lock);
    d->lockedFolder = QDir::cleanPath(QDir(folder).absolutePath());
}

bool PackageManagerCore::lockInstallationFolder(const QString &folder, QString *refusal)
{
    const QString path = QDir::cleanPath(QDir(folder).absolutePath());
    if (path == d->lockedFolder && d->installationLock.isValid())
        return true;
    // A descriptor of its own would conflict with the one held: flock locks belong to the open
    // file, not to the process.
    d->installationLock.reset();
    bool refused = false;
    d->installationLock = takeInstallationLock(path, refusal, &refused);
    d->lockedFolder = refused ? QString() : path;
    return !refused;
}

bool PackageManagerCore::isProcessRunning(const QString &name) const
{
    return ScriptServices::isProcessRunning(name, LumoUpdater::runningProcesses());
}

bool PackageManagerCore::killProcess(const QString &absoluteFilePath) const
{
    return ScriptServices::killProcess(replaceVariables(absoluteFilePath));
}

bool PackageManagerCore::addWizardPage(Component *component, const QString &name, int page)
{
    if (isCommandLineInstance()) {
        qCDebug(lcDeveloperBuild).noquote()
            << QLatin1String("Headless installation: skip wizard page addition: ") + name;
        return false;
    }
    QWidget *widget = component ? component->userInterface(name) : nullptr;
    if (!widget)
        return false;
    emit wizardPageInsertionRequested(widget, static_cast<WizardPage>(page));
    return true;
}

bool PackageManagerCore::removeWizardPage(Component *component, const QString &name)
{
    if (isCommandLineInstance()) {
        qCDebug(lcDeveloperBuild).noquote()
            << QLatin1String("Headless installation: skip wizard page removal: ") + name;
        return false;
    }
    QWidget *widget = component ? component->userInterface(name) : nullptr;
    if (!widget)
        return false;
    emit wizardPageRemovalRequested(widget);
    return true;
}

bool PackageManagerCore::addWizardPageItem(
    Component *component, const QString &name, int page, int position)
{
    if (isCommandLineInstance()) {
        qCDebug(lcDeveloperBuild).noquote()
            << QLatin1String("Headless installation: skip wizard page item addition: ") + name;
        return false;
    }
    QWidget *widget = component ? component->userInterface(name) : nullptr;
    if (!widget)
        return false;
    emit wizardWidgetInsertionRequested(widget, static_cast<WizardPage>(page), position);
    return true;
}

bool PackageManagerCore::removeWizardPageItem(Component *component, const QString &name)
{
    if (isCommandLineInstance())
        return false;
    QWidget *widget = component ? component->userInterface(name) : nullptr;
    if (!widget)
        return false;
    emit wizardWidgetRemovalRequested(widget);
    return true;
}

bool PackageManagerCore::setDefaultPageVisible(int page, bool visible)
{
    emit wizardPageVisibilityChangeRequested(visible, page);
    return true;
}

void PackageManagerCore::setValidatorForCustomPage(
    Component *component, const QString &name, const QString &callbackName)
{
    emit setValidatorForCustomPageRequested(component, name, callbackName);
}

void PackageManagerCore::selectComponent(const QString &id)
{
    d->setComponentSelection(id, Qt::Checked);
}

void PackageManagerCore::deselectComponent(const QString &id)
{
    d->setComponentSelection(id, Qt::Unchecked);
}

void PackageManagerCore::clearLicenses()
{
    d->licenseItems.clear();
}

void PackageManagerCore::addLicenseItem(const QHash<QString, QVariantMap> &licenses)
{
    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        if (!d->licenseItems.contains(it.key()))
            d->licenseItems.insert(it.key(), it.value());
    }
}

QHash<QString, QMap<QString, QString>> PackageManagerCore::sortedLicenses()
{
    QHash<QString, QMap<QString, QString>> groups;
    for (auto it = d->licenseItems.cbegin(); it != d->licenseItems.cend(); ++it) {
        const QString priority = it.value().value(QStringLiteral("priority")).toString();
        groups[priority].insert(it.key(), it.value().value(QStringLiteral("content")).toString());
    }
    return groups;
}

// Component queries

QList<Component *> PackageManagerCore::components(ComponentTypes mask, const QString &regexp) const
{
    const bool updater = isUpdater();
    QList<Component *> result;
    if (mask.testFlag(ComponentType::Root))
        result += updater ? d->componentsWithUpdates : d->rootComponents;
    if (mask.testFlag(ComponentType::Replacements))
        result += updater ? d->replacedUpdaterComponents : d->replacedRootComponents;
    if (updater) {
        if (mask.testFlag(ComponentType::Dependencies))
            result += d->updaterDependencyComponents;
    } else if (mask.testFlag(ComponentType::Descendants)) {
        for (const Component *component : qAsConst(d->rootComponents))
            result += component->descendantComponents();
    }

    if (!regexp.isEmpty()) {
        // An invalid expression matches nothing.
        const QRegularExpression expression(regexp);
        QList<Component *> matching;
        if (expression.isValid()) {
            for (Component *component : qAsConst(result)) {
                if (expression.match(component->name()).hasMatch())
                    matching.append(component);
            }
        }
        result = matching;
    }
    return result;
}

namespace {

bool componentMatches(const Component *component, const QString &name, const QString &requirement)
{
    if (name.isEmpty() || component->name() != name)
        return false;
    if (requirement.isEmpty())
        return true;
    return PackageManagerCore::versionMatches(
        component->value(QStringLiteral("Version")), requirement);
}

} // namespace

const PackageManagerCorePrivate::ComponentIndex &PackageManagerCorePrivate::componentIndex() const
{
    // Lists that grew or shrank are noticed here too; a reordering is announced by its maker.
    const QVector<int> sizes { rootComponents.size(), replacedRootComponents.size(),
        componentsWithUpdates.size(), updaterDependencyComponents.size(),
        replacedUpdaterComponents.size() };
    ComponentIndex &index = componentIndexCache;
    if (index.valid && index.updater == isUpdater() && index.listSizes == sizes)
        return index;
    index = ComponentIndex();
    index.updater = isUpdater();
    index.listSizes = sizes;
    const QList<Component *> named
        = core->components(PackageManagerCore::ComponentType::AllNoReplacements);
    for (Component *component : named)
        index.byName[component->name()].append(component);
    const QList<Component *> all = core->components(PackageManagerCore::ComponentType::All);
    for (Component *candidate : all) {
        const QStringList dependencies = candidate->dependencies();
        for (const QString &dependency : dependencies) {
            QString name;
            QString requirement;
            PackageManagerCore::parseNameAndVersion(dependency, &name, &requirement);
            index.dependents[name].append(qMakePair(candidate, requirement));
        }
    }
    index.valid = true;
    return index;
}

Component *PackageManagerCore::componentByName(const QString &name) const
{
    // As componentByName(name, components(AllNoReplacements)): the first of that name, in the
    // list's order, that meets the requirement.
    if (name.isEmpty())
        return nullptr;
    QString componentName;
    QString requirement;
    parseNameAndVersion(name, &componentName, &requirement);
    const QList<Component *> candidates = d->componentIndex().byName.value(componentName);
    for (Component *component : candidates) {
        if (componentMatches(component, componentName, requirement))
            return component;
    }
    return nullptr;
}

Component *PackageManagerCore::componentByName(
    const QString &name, const QList<Component *> &components)
{
    if (name.isEmpty())
        return nullptr;
    QString componentName;
    QString requirement;
    parseNameAndVersion(name, &componentName, &requirement);
    for (Component *component : components) {
        if (componentMatches(component, componentName, requirement))
            return component;
    }
    return nullptr;
}

void PackageManagerCore::parseNameAndVersion(
    const QString &requirement, QString *name, QString *version)
{
    if (requirement.isEmpty()) {
        if (name)
            name->clear();
        if (version)
            version->clear();
        return;
    }

    int position = requirement.indexOf(QLatin1Char(':'));
    if (position < 0)
        position = requirement.indexOf(QLatin1Char('-'));
    if (position >= 0) {
        if (name)
            *name = requirement.left(position);
        if (version)
            *version = requirement.mid(position + 1);
    } else {
        if (name)
            *name = requirement;
        if (version)
            version->clear();
    }
}

QString PackageManagerCore::checkableName(const QString &name)
{
    if (!name.contains(QLatin1Char(':')) && name.contains(QLatin1Char('-')))
        return name + QLatin1Char(':');
    return name;
}

QStringList PackageManagerCore::parseNames(const QStringList &requirements)
{
    QStringList names;
    for (const QString &requirement : requirements) {
        QString name;
        parseNameAndVersion(requirement, &name, nullptr);
        names.append(name);
    }
    return names;
}

QList<Component *> PackageManagerCore::dependees(const Component *component) const
{
    QList<Component *> result;
    if (!component)
        return result;
    // Every dependency entry of components(All), in order, that names this component.
    const QList<QPair<Component *, QString>> entries
        = d->componentIndex().dependents.value(component->name());
    for (const QPair<Component *, QString> &entry : entries) {
        if (componentMatches(component, component->name(), entry.second))
            result.append(entry.first);
    }
    return result;
}

QList<Component *> PackageManagerCore::componentsMarkedForInstallation() const
{
    const QList<Component *> candidates
        = components(ComponentType::Root | ComponentType::Descendants);
    QList<Component *> marked;
    for (Component *component : candidates) {
        if (isUpdater()) {
            if (component->updateRequested())
                marked.append(component);
        } else if (component->isSelectedForInstallation()
            || (component->isInstalled() && !component->uninstallationRequested())) {
            marked.append(component);
        }
    }
    return marked;
}

void PackageManagerCore::appendRootComponent(Component *component)
{
    d->rootComponents.append(component);
    d->componentTreeChanged();
    emit componentAdded(component);
}

void PackageManagerCore::restoreCheckState()
{
    d->restoreCheckState();
}

} // namespace Nuvex
