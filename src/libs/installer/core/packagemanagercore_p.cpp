#include "packagemanagercore_p.h"
#include "corehelpers_p.h"
#include "coreoperationaccess.h"
#include "corerecoveryhost.h"
#include "dormantoperation.h"

#include "maintenanceconfigfiles.h"

#include "installer/components/component.h"
#include "installer/components/componentmodel.h"
#include "installer/config/packagemanagerproxyfactory.h"
#include "installer/data/binaryformatenginehandler.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/interaction/progresscoordinator.h"
#include "installer/platform/platform.h"
#include "installer/remote/remotefileengine.h"
#include "installer/script/scriptengine.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/runandwait.h"
#include "installer/system/sharedwork.h"
#include "installer/system/stopsignals.h"
#include "lumotools/download/filedownloaderfactory.h"
#include "lumotools/operations/updateoperationfactory.h"
#include "lumotools/repository/localpackagehub.h"
#include "lumotools/update/updatefinder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace Nuvex {

namespace {

const QString scTargetDir = QStringLiteral("TargetDir");

// Only what our own operations set aside may go: a file that could not be deleted while it was
// in use was moved to "<name>.tmpDelete.<random>" in its own folder.
const QLatin1String DelayedDeletionMarker(".tmpDelete.");

enum class DelayedRemoval { Removed, Missing, Failed, Refused };

// A stored record as UpdateOperation::checkRecord found it.
struct RecordCheck
{
    bool sure = false;
    QString component;
};

// Each record is checked on its own: from a thousand records on, a few threads share the checks,
// which were a good part of the start of a maintenance run at thousands of installed packages.
const int RecordChecksPerThread = 512;
// Distinct operation names whose kind is kept while the records are read.
const int MaximumKindsKept = 32;
const int RecordCheckThreads = 4;

std::vector<RecordCheck> checkRecords(const QList<OperationBlob> &operations)
{
    const int count = operations.size();
    std::vector<RecordCheck> checks(static_cast<size_t>(count));
    workInShares(count, sharesFor(count, RecordChecksPerThread, RecordCheckThreads),
        [&operations, &checks](int, int from, int to) {
            for (int i = from; i < to; ++i) {
                RecordCheck &result = checks[size_t(i)];
                result.sure = LumoUpdater::UpdateOperation::checkRecord(
                    operations.at(i).xmlUtf8, &result.component);
            }
        });
    return checks;
}

// Removes the entry at path, which must lie below the target directory and carry the marker.
// The walk goes from the target's descriptor through each folder on the way without following a
// link, so a folder swapped for a link cannot lead it out of the target; an entry that is itself
// a link is removed as a link. reason gets the refusal or the error text.
DelayedRemoval removeDelayedFile(const QString &targetDir, const QString &path, QString *reason)
{
    if (targetDir.isEmpty() || !QDir::isAbsolutePath(targetDir)) {
        *reason = QStringLiteral("the installation directory is not known");
        return DelayedRemoval::Refused;
    }
    if (!QDir::isAbsolutePath(path)) {
        *reason = QStringLiteral("the path is not absolute");
        return DelayedRemoval::Refused;
    }
    // A system call ends a name at a NUL, so "..<NUL>x" would climb out of the target and
    // "a<NUL>.tmpDelete." would name an unmarked "a"; the settings file can escape one in.
    if (path.contains(QChar(0))) {
        *reason = QStringLiteral("the path holds a NUL character");
        return DelayedRemoval::Refused;
    }
    const QString target = QDir::cleanPath(targetDir);
    const QString cleaned = QDir::cleanPath(path);
    const QString prefix = target.endsWith(QLatin1Char('/')) ? target : target + QLatin1Char('/');
    if (!cleaned.startsWith(prefix) || cleaned.size() == prefix.size()) {
        *reason = QStringLiteral("it lies outside the installation directory %1").arg(target);
        return DelayedRemoval::Refused;
    }
    const QStringList components = cleaned.mid(prefix.size()).split(QLatin1Char('/'));
    const QString fileName = components.last();
    if (!fileName.contains(DelayedDeletionMarker)) {
        *reason = QStringLiteral("its name does not carry \"%1\"").arg(DelayedDeletionMarker);
        return DelayedRemoval::Refused;
    }

    int fd = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return DelayedRemoval::Missing;
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return DelayedRemoval::Failed;
    }
    for (int i = 0; i + 1 < components.size(); ++i) {
        const int next = openDirectoryNoFollow(fd, QFile::encodeName(components.at(i)).constData());
        const int error = errno;
        ::close(fd);
        if (next < 0) {
            if (error == ENOENT)
                return DelayedRemoval::Missing;
            if (error == ELOOP || error == ENOTDIR) {
                *reason = QStringLiteral("a symbolic link lies on its way");
                return DelayedRemoval::Refused;
            }
            *reason = QString::fromLocal8Bit(std::strerror(error));
            return DelayedRemoval::Failed;
        }
        fd = next;
    }
    const FileDescriptor closer(fd);
    const QByteArray name = QFile::encodeName(fileName);
    // Without AT_REMOVEDIR a link goes as a link, and a folder is not removed at all.
    if (::unlinkat(fd, name.constData(), 0) != 0) {
        if (errno == ENOENT)
            return DelayedRemoval::Missing;
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return DelayedRemoval::Failed;
    }
    return DelayedRemoval::Removed;
}

} // namespace

PackageManagerCorePrivate::PackageManagerCorePrivate(PackageManagerCore *c, qint64 marker,
    const QList<OperationBlob> &operations, PackageManagerCore::RecordReading reading)
    : localPackageHub(std::make_shared<LumoUpdater::LocalPackageHub>())
    , core(c)
    , magicMarker(marker)
    , remoteFileEngineHandler(std::make_unique<RemoteFileEngineHandler>())
{
    // The operations below and every later one reach this core through the access installed here.
    installCoreOperationAccess();
    // A recovery this core starts makes the journal's operations as the core makes its own.
    installCoreRecoveryHost();
    const LumoUpdater::UpdateOperationFactory &factory
        = LumoUpdater::UpdateOperationFactory::instance();
    const std::vector<RecordCheck> checks = checkRecords(operations);
    // The operation of each name looked up: a few names take turns through thousands of
    // records (null where the factory makes none).
    QVector<QPair<QString, const LumoUpdater::UpdateOperation *>> kinds;
    const auto kindOf = [&](const QString &name) -> const LumoUpdater::UpdateOperation * {
        for (const auto &known : qAsConst(kinds)) {
            if (known.first == name)
                return known.second;
        }
        const LumoUpdater::UpdateOperation *kind = nullptr;
        if (factory.containsProduct(name)) {
            std::unique_ptr<LumoUpdater::UpdateOperation> &made = operationKinds[name];
            if (!made)
                made.reset(factory.create(name, core));
            kind = made.get();
        }
        if (kinds.size() < MaximumKindsKept)
            kinds.append(qMakePair(name, kind));
        return kind;
    };
    for (int i = 0; i < operations.size(); ++i) {
        const OperationBlob &blob = operations.at(i);
        const RecordCheck &check = checks[size_t(i)];
        // A record that could not fail to load, of an operation this program makes, may wait
        // for the run to tell whether it needs it; any other is loaded (or refused) now.
        if (reading == PackageManagerCore::RecordReading::AsNeeded && check.sure
            && !check.component.isNull()) {
            if (const LumoUpdater::UpdateOperation *kindOfName = kindOf(blob.name)) {
                performedOperations.append(
                    new DormantOperation(core, kindOfName, blob.xmlUtf8, check.component));
                ++dormantOperations;
                continue;
            }
        }
        LumoUpdater::UpdateOperation *operation = factory.create(blob.name, core);
        if (!operation) {
            qCWarning(lcInstallerInstallLog) << "Failed to load unknown operation" << blob.name;
            unloadedOperations.append(blob.name);
            continue;
        }
        if (check.sure) {
            operation->keepCheckedRecord(blob.xmlUtf8, check.component);
        } else if (!operation->readRecord(blob.xmlUtf8)) {
            qCWarning(lcInstallerInstallLog) << "Failed to load XML for operation" << blob.name;
            unloadedOperations.append(blob.name);
            delete operation;
            continue;
        }
        performedOperations.append(operation);
    }

    // Also a core made without installer data reads repositories.
    metadataJob.setPackageManagerCore(core);
    metadataJob.setAutoDelete(false);
    connect(&metadataJob, &Job::infoMessage, this, &PackageManagerCorePrivate::infoMessage);
    connect(&metadataJob, &Job::progress, this, &PackageManagerCorePrivate::infoProgress);
    connect(&metadataJob, &Job::totalProgress, this, &PackageManagerCorePrivate::totalProgress);

    connect(this, &PackageManagerCorePrivate::installationStarted, core,
        &PackageManagerCore::installationStarted);
    connect(this, &PackageManagerCorePrivate::installationFinished, core,
        &PackageManagerCore::installationFinished);
    connect(this, &PackageManagerCorePrivate::uninstallationStarted, core,
        &PackageManagerCore::uninstallationStarted);
    connect(this, &PackageManagerCorePrivate::uninstallationFinished, core,
        &PackageManagerCore::uninstallationFinished);
    connect(this, &PackageManagerCorePrivate::offlineGenerationStarted, core,
        &PackageManagerCore::offlineGenerationStarted);
    connect(this, &PackageManagerCorePrivate::offlineGenerationFinished, core,
        &PackageManagerCore::offlineGenerationFinished);
}

void PackageManagerCorePrivate::cleanUpComponentEnvironment()
{
    // A maintenance run registered the installed components' resources itself; an installer's
    // own resources stay registered for the whole run.
    if (core->isMaintainer())
        BinaryFormatEngineHandler::instance()->clear();
    delete componentEngine;
    componentEngine = nullptr;
}

PackageManagerCorePrivate::~PackageManagerCorePrivate()
{
    // Nothing may still unpack into operations about to go.
    endExtractionsAhead();
    // A component whose step never ended still owns its operations, also those the session
    // refers to.
    if (installingComponent) {
        const QList<LumoUpdater::UpdateOperation *> held = installingComponent->operations();
        for (LumoUpdater::UpdateOperation *operation : held)
            sessionOperations.removeAll(operation);
    }
    // The components first: their teardown still asks the core to remove their pages. What
    // to install is not worked out again for a core that is going away.
    recalculationHeld = true;
    clearAllComponentLists();
    clearUpdaterComponentLists();
    qDeleteAll(ownedOperations);
    ownedOperations.clear();
    qDeleteAll(performedOperations);
    performedOperations.clear();
    qDeleteAll(sessionOperations);
    sessionOperations.clear();
    qDeleteAll(releasedOperations);
    releasedOperations.clear();
    // Asked by dormant records until they went.
    operationKinds.clear();
    delete configuredProxyFactory;
    configuredProxyFactory = nullptr;
}

bool PackageManagerCorePrivate::UnloadedRecords::operator()(const QString &component)
{
    if (d->packagesLeftUnloaded.isEmpty())
        return false;
    if (!lastComponent.isNull() && component == lastComponent)
        return lastAnswer;
    // A record is its package's where looking the name up would find that package.
    QString package;
    QString requirement;
    PackageManagerCore::parseNameAndVersion(
        PackageManagerCore::checkableName(component), &package, &requirement);
    lastComponent = component.isNull() ? QLatin1String("") : component;
    lastAnswer = d->packagesLeftUnloaded.contains(package)
        && (requirement.isEmpty()
            || PackageManagerCore::versionMatches(
                d->localInstalledPackages().value(package).version, requirement));
    return lastAnswer;
}

void PackageManagerCorePrivate::realizeOperations(RealizedRecords which)
{
    if (dormantOperations == 0)
        return;
    UnloadedRecords unloaded = recordOfUnloadedPackage();
    for (LumoUpdater::UpdateOperation *&operation : performedOperations) {
        auto *dormant = dynamic_cast<DormantOperation *>(operation);
        if (!dormant
            || (which == RealizedRecords::OfLoadedPackages
                && unloaded(dormant->value(QStringLiteral("component")).toString()))) {
            continue;
        }
        LumoUpdater::UpdateOperation *made = dormant->realize();
        if (!made) {
            // Stays a record that refuses to run; the run refuses to start
            // (refuseIncompleteRecord).
            qCWarning(lcInstallerInstallLog)
                << "Failed to load unknown operation" << dormant->name();
            unloadedOperations.append(dormant->name());
            continue;
        }
        operation = made;
        delete dormant;
        --dormantOperations;
    }
}

void PackageManagerCorePrivate::initialize(const QHash<QString, QString> &params)
{
    storedCheckStates.clear();

    const bool installer = isInstaller();
    QHash<QString, QString> variables = params;
    if (!installer && variables.contains(scTargetDir)) {
        // A maintenance tool works on the installation it lives in, wherever it was moved to.
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Ignoring the argument \"TargetDir\": a maintenance tool works in "
                              "its own folder %1.")
                   .arg(QDir::toNativeSeparators(Platform::maintenanceToolDirectory()));
        variables.remove(scTargetDir);
    }

    PackageManagerCoreData data(variables, installer);
    {
        std::unique_lock<std::shared_mutex> lock(dataMutex);
        coreData = std::move(data);
    }
    installSetCalculated = false;

    if (!installer) {
        const QString targetDirectory = Platform::maintenanceToolDirectory();
        std::unique_lock<std::shared_mutex> lock(dataMutex);
        MaintenanceConfigFiles::read(targetDirectory, &coreData, &filesForDelayedDeletion);
        // Given on this command line, they win over what earlier runs persisted.
        coreData.setUserDefinedVariables(variables);
    }

    processFilesForDelayedDeletion();

    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    for (auto signal : { &PackageManagerCorePrivate::installationStarted,
             &PackageManagerCorePrivate::uninstallationStarted,
             &PackageManagerCorePrivate::offlineGenerationStarted }) {
        disconnect(this, signal, coordinator, &ProgressCoordinator::reset);
        connect(this, signal, coordinator, &ProgressCoordinator::reset);
    }

    if (!installer)
        localPackageHub->setFileName(componentsXmlPath());
    {
        std::shared_lock<std::shared_mutex> lock(dataMutex);
        if (installer || localPackageHub->applicationName().isEmpty())
            localPackageHub->setApplicationName(coreData.settings().applicationName());
    }
    if (installer || localPackageHub->applicationVersion().isEmpty())
        localPackageHub->setApplicationVersion(QStringLiteral("1.0.0"));

    // The metadata carried in the installer's own resources comes first.
    if (installer)
        packageSources.insert(PackageSource(QUrl(QStringLiteral("resource://metadata/")), 0));

    metadataJob.setPackageManagerCore(core);

    LumoUpdater::FileDownloaderFactory::setProxyFactory(core->proxyFactory());
}

void PackageManagerCorePrivate::setStatus(int status, const QString &error)
{
    {
        std::unique_lock<std::shared_mutex> lock(dataMutex);
        errorText = error;
    }
    if (!error.isEmpty())
        qCWarning(lcInstallerInstallLog).noquote() << error;
    // One change, one signal, also when two threads set the same status at once.
    if (runStatus.exchange(status) != status)
        emit core->statusChanged(PackageManagerCore::Status(status));
}

bool PackageManagerCorePrivate::statusCanceledOrFailed() const
{
    const int status = runStatus.load();
    return status == PackageManagerCore::Canceled || status == PackageManagerCore::Failure;
}

bool PackageManagerCorePrivate::failRun(const QString &message)
{
    // A stop signal may be why the run failed (a program it ran got the terminal's Ctrl-C as
    // well): it is a cancel then.
    StopSignals::dispatchPending();
    if (runStatus.load() == PackageManagerCore::Canceled)
        return false;
    setStatus(PackageManagerCore::Failure);
    MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
        QStringLiteral("installationError"), translated("Error"), message, QMessageBox::Ok,
        QMessageBox::NoButton);
    return true;
}

QString PackageManagerCorePrivate::value(const QString &key, const QString &defaultValue) const
{
    std::shared_lock<std::shared_mutex> lock(dataMutex);
    return coreData.value(key, defaultValue).toString();
}

QString PackageManagerCorePrivate::targetDir() const
{
    return value(scTargetDir);
}

QString PackageManagerCorePrivate::configurationFileName() const
{
    return value(QStringLiteral("TargetConfigurationFile"), QStringLiteral("components.xml"));
}

QString PackageManagerCorePrivate::componentsXmlPath() const
{
    return QDir::toNativeSeparators(
        QDir(QDir::cleanPath(targetDir())).absoluteFilePath(configurationFileName()));
}

bool PackageManagerCorePrivate::directoryWritable(const QString &path) const
{
    QTemporaryFile probe(QDir(path).filePath(QStringLiteral("tempFile.XXXXXX")));
    // The probe is removed again when it goes out of scope.
    return probe.open() && probe.isWritable();
}

void PackageManagerCorePrivate::processFilesForDelayedDeletion()
{
    QStringList files;
    {
        std::unique_lock<std::shared_mutex> lock(dataMutex);
        if (filesForDelayedDeletion.isEmpty())
            return;
        files.swap(filesForDelayedDeletion);
    }
    const QString target = targetDir();
    QStringList kept;
    for (const QString &path : qAsConst(files)) {
        QString reason;
        switch (removeDelayedFile(target, path, &reason)) {
        case DelayedRemoval::Removed:
        case DelayedRemoval::Missing:
            break;
        case DelayedRemoval::Failed:
            qCWarning(lcInstallerInstallLog).noquote()
                << QLatin1String("Cannot delete file ") + path + QLatin1String(": ") + reason;
            kept.append(path);
            break;
        case DelayedRemoval::Refused:
            // The list comes from a file anyone with access to the installation can edit; it
            // names nothing to delete outside of what our own operations set aside there.
            qCWarning(lcInstallerInstallLog).noquote()
                << QStringLiteral("Not deleting %1 listed for delayed deletion: %2.")
                       .arg(path, reason);
            break;
        }
    }
    std::unique_lock<std::shared_mutex> lock(dataMutex);
    filesForDelayedDeletion.append(kept);
}

void PackageManagerCorePrivate::addFilesForDelayedDeletion(const QStringList &files)
{
    std::unique_lock<std::shared_mutex> lock(dataMutex);
    filesForDelayedDeletion.append(files);
}

QHash<QString, LumoUpdater::LocalPackage> PackageManagerCorePrivate::localInstalledPackages()
{
    QHash<QString, LumoUpdater::LocalPackage> installedPackages;
    if (isInstaller())
        return installedPackages;

    LumoUpdater::LocalPackageHub &hub = *localPackageHub;
    if (hub.error() != LumoUpdater::LocalPackageHub::NoError) {
        if (hub.fileName().isEmpty())
            hub.setFileName(componentsXmlPath());
        else
            hub.refresh();
        if (hub.applicationName().isEmpty()) {
            std::shared_lock<std::shared_mutex> lock(dataMutex);
            hub.setApplicationName(coreData.settings().applicationName());
        }
        if (hub.applicationVersion().isEmpty())
            hub.setApplicationVersion(QStringLiteral("1.0.0"));
    }
    if (hub.error() != LumoUpdater::LocalPackageHub::NoError) {
        setStatus(PackageManagerCore::Failure,
            translated("Failure to read packages from %1.").arg(componentsXmlPath()));
    }

    const quint64 generation = hub.generation();
    {
        std::lock_guard<std::mutex> lock(installedCacheMutex);
        if (generation == installedCacheGeneration) {
            // A run that has stopped gets what the loop below gives it then: nothing.
            if (statusCanceledOrFailed())
                return installedPackages;
            return installedCache;
        }
    }

    const QMap<QString, LumoUpdater::LocalPackage> packages = hub.packageInfoMap();
    installedPackages.reserve(packages.size());
    for (const LumoUpdater::LocalPackage &package : packages) {
        // What a stopped run gets here is cut short, and never kept for later.
        if (statusCanceledOrFailed())
            return installedPackages;
        installedPackages.insert(package.name, package);
    }
    std::lock_guard<std::mutex> lock(installedCacheMutex);
    installedCacheGeneration = generation;
    installedCache = installedPackages;
    return installedPackages;
}

QList<LumoUpdater::LocalPackage> PackageManagerCorePrivate::installedPackagesMatching(
    const QString &regexp)
{
    const QHash<QString, LumoUpdater::LocalPackage> installed = localInstalledPackages();
    if (!regexp.isEmpty())
        qCDebug(lcInstallerInstallLog) << "Searching packages with regular expression:" << regexp;

    const QRegularExpression expression(regexp);
    QStringList names = installed.keys();
    names.sort();
    QList<LumoUpdater::LocalPackage> matching;
    for (const QString &name : qAsConst(names)) {
        if (!expression.match(name).hasMatch())
            continue;
        LumoUpdater::LocalPackage package = installed.value(name);
        // A package that inherits its version shows the version it has: that of the package
        // at the end of its chain, as installed. A chain that breaks off or runs in a circle
        // keeps the recorded version.
        QSet<QString> visited { name };
        QString from = package.inheritVersionFrom;
        while (!from.isEmpty() && installed.contains(from) && !visited.contains(from)) {
            visited.insert(from);
            const LumoUpdater::LocalPackage &base = installed[from];
            if (base.inheritVersionFrom.isEmpty()) {
                package.version = base.version;
                break;
            }
            from = base.inheritVersionFrom;
        }
        matching.append(package);
    }
    return matching;
}

void PackageManagerCorePrivate::writeMaintenanceConfigFiles()
{
    const QString target = targetDir();
    std::shared_lock<std::shared_mutex> lock(dataMutex);
    MaintenanceConfigFiles::write(
        target, coreData, filesForDelayedDeletion, replacedConfigurationSecrets);
}

void PackageManagerCorePrivate::infoMessage(Job *job, const QString &message)
{
    Q_UNUSED(job)
    emit core->metaJobInfoMessage(message);
}

void PackageManagerCorePrivate::infoProgress(Job *job, quint64 progress, quint64 total)
{
    Q_UNUSED(job)
    Q_UNUSED(total)
    emit core->metaJobProgress(int(progress));
}

void PackageManagerCorePrivate::totalProgress(quint64 total)
{
    emit core->metaJobTotalProgress(int(total));
}

void PackageManagerCorePrivate::handleMethodInvocationRequest(const QString &invokableMethodName)
{
    QObject *requester = sender();
    if (!requester)
        return;
    const QByteArray name = invokableMethodName.toLocal8Bit();
    // A method the requester does not have is passed over without a word.
    if (requester->metaObject()->indexOfMethod(QByteArray(name + "()").constData()) < 0)
        return;
    QMetaObject::invokeMethod(requester, name.constData());
}

void PackageManagerCorePrivate::clearAllComponentLists()
{
    const QList<Component *> roots = rootComponents;
    rootComponents.clear();
    replacedRootComponents.clear();
    componentTreeChanged();
    // A model must never point at a deleted component, not even until the next load's finish.
    // Its reset recalculates what to install: over the emptied lists, not over every component
    // that is about to go.
    if (defaultModel)
        defaultModel->setRootComponents(QList<Component *>());

    QList<Component *> replaced;
    for (const QPair<Component *, Component *> &entry : qAsConst(replacementTable))
        replaced.append(entry.second);
    replacementTable.clear();
    packagesLeftUnloaded.clear();

    installSetCalculated = false;

    qDeleteAll(roots);
    qDeleteAll(replaced);
    cleanUpComponentEnvironment();
}

void PackageManagerCorePrivate::clearUpdaterComponentLists()
{
    // A component may sit in both lists and in the table: each is deleted once.
    QSet<Component *> usedComponents;
    for (Component *component : qAsConst(componentsWithUpdates))
        usedComponents.insert(component);
    for (Component *component : qAsConst(updaterDependencyComponents))
        usedComponents.insert(component);
    for (const QPair<Component *, Component *> &entry : qAsConst(updaterReplacementTable)) {
        if (usedComponents.contains(entry.second)) {
            qCWarning(lcDeveloperBuild)
                << "a replacement was already in the list - is that correct?";
        } else {
            usedComponents.insert(entry.second);
        }
    }

    componentsWithUpdates.clear();
    updaterDependencyComponents.clear();
    replacedUpdaterComponents.clear();
    updaterReplacementTable.clear();
    installSetCalculated = false;
    componentTreeChanged();
    // As above: the model lets go before the components do, after the lists are empty.
    if (updaterModel)
        updaterModel->setRootComponents(QList<Component *>());

    qDeleteAll(usedComponents);
    cleanUpComponentEnvironment();
}

QList<Component *> &PackageManagerCorePrivate::replacementDependencyComponents()
{
    return isUpdater() ? replacedUpdaterComponents : replacedRootComponents;
}

QHash<QString, QPair<Component *, Component *>> &PackageManagerCorePrivate::componentsToReplace()
{
    return isUpdater() ? updaterReplacementTable : replacementTable;
}

void PackageManagerCorePrivate::storeCheckState()
{
    storedCheckStates.clear();
    const QList<Component *> components
        = core->components(PackageManagerCore::ComponentType::AllNoReplacements);
    for (Component *component : components)
        storedCheckStates.insert(component, component->checkState());
}

void PackageManagerCorePrivate::restoreCheckState()
{
    if (storedCheckStates.isEmpty())
        return;
    for (auto it = storedCheckStates.cbegin(); it != storedCheckStates.cend(); ++it) {
        Component *component = it.key();
        component->setCheckState(it.value());
        if (component->isUnstable() && !component->isInstalled())
            component->setCheckState(Qt::Unchecked);
    }
    storedCheckStates.clear();
    installSetCalculated = false;
}

} // namespace Nuvex
