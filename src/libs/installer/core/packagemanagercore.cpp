// The core's life: made for a run (its channel, the recorded operations checked against the
// installed packages) and ended (the log kept, a run never committed undone); engines, proxies.
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "corekeys_p.h"

#include "installer/config/packagemanagerproxyfactory.h"
#include "installer/config/repository.h"
#include "installer/remote/remoteclient.h"
#include "installer/script/scriptengine.h"
#include "installer/system/globals.h"
#include "installer/system/plainverbosewriteroutput.h"
#include "installer/system/verbosewriter.h"
#include "installer/core/verbosewriteradminoutput.h"
#include "installer/interaction/progresscoordinator.h"
#include "lumotools/download/filedownloaderfactory.h"
#include "lumotools/operations/updateoperation.h"

#include <QDebug>
#include <QDir>
#include <QFont>

#include <cerrno>

#include <unistd.h>

namespace Nuvex {

using namespace CoreKeys;

namespace {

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

PackageManagerCore::PackageManagerCore()
    : d(new PackageManagerCorePrivate(this, InstallerMarker))
{
    registerMetaTypes();
}

PackageManagerCore::PackageManagerCore(qint64 magicMarker, const QList<OperationBlob> &operations,
    const QString &socketName, const QString &key, Protocol::Mode mode,
    const QHash<QString, QString> &params, bool commandLineInstance, RecordReading reading)
    : d(new PackageManagerCorePrivate(this, magicMarker, operations, reading))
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
    // A component's records follow each other: its name is taken into the set once.
    const auto packages = localInstalledPackages();
    QSet<QString> recorded;
    recorded.reserve(packages.size());
    QString previous;
    for (const LumoUpdater::UpdateOperation *operation : qAsConst(d->performedOperations)) {
        const QString component = operation->value(QStringLiteral("component")).toString();
        if (!component.isEmpty() && component != previous)
            recorded.insert(component);
        previous = component;
    }
    QSet<QString> missing;
    for (auto it = packages.cbegin(); it != packages.cend(); ++it) {
        if (!recorded.contains(it.key()))
            missing.insert(it.key());
    }
    QSet<QString> orphaned;
    for (const QString &component : qAsConst(recorded)) {
        if (!packages.contains(component))
            orphaned.insert(component);
    }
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
    nameInstallationLog();

    // A run that changed the installation and never reached its commit (its tool was never
    // written) does not stay half done: it is undone like a failed one.
    if (d->transaction.runUncommitted())
        d->abandonUncommittedRun();

    // A command that only reads writes its log where the user may, and asks no rights for it.
    const bool readOnlyCommand = d->readOnlyCommand;
    m_commandLineInstanceAtExit = d->commandLineInstance;
    m_installationDirectoryAtExit = installationDirectory();
    delete d;
    d = nullptr;

    if (servesRun) {
        try {
            flushInstallationLog(false, !readOnlyCommand);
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

bool PackageManagerCore::nameInstallationLog()
{
    if (!d || !d->servesRun)
        return false;
    // Without a target there is no installation to keep the log in: an empty value would put
    // it into whatever folder the program was started from.
    const QString target = value(scTargetDir);
    // Nor is a folder that another run holds this installer's to write into.
    if (target.isEmpty() || isUninstaller() || d->targetTaken
        || (isInstaller() && (status() == Canceled || !lockInstallationFolder(target, nullptr)))) {
        return false;
    }
    const QString logFileName
        = value(QStringLiteral("LogFileName"), QStringLiteral("InstallationLog.txt"));
    const QString logFile = QDir(target).absoluteFilePath(logFileName);
    // A command that only reads asks no rights: where only root may write the log (a
    // privileged installation), its lines go to the output alone.
    if (d->readOnlyCommand) {
        const bool writable = ::access(QFile::encodeName(logFile).constData(), W_OK) == 0
            || (errno == ENOENT && ::access(QFile::encodeName(target).constData(), W_OK) == 0);
        if (!writable)
            return false;
    }
    if (VerboseWriter *log = VerboseWriter::instance())
        log->setFileName(logFile);
    return true;
}

void PackageManagerCore::flushInstallationLog(bool keepRecording, bool mayGainRights)
{
    VerboseWriter *log = VerboseWriter::instance();
    if (!log)
        return;
    PlainVerboseWriterOutput plainOutput;
    if (!log->flush(&plainOutput, keepRecording) && mayGainRights) {
        VerboseWriterAdminOutput adminOutput(this);
        log->flush(&adminOutput, keepRecording);
    }
}

void PackageManagerCore::writeInstallationLog()
{
    if (nameInstallationLog())
        flushInstallationLog(true);
}

void PackageManagerCore::reset()
{
    d->completeUninstallation = false;
    d->hardRestartNeeded = false;
    d->transaction.startRun();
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

} // namespace Nuvex
