// The core's side of a run's transaction (see RunTransaction): what the transaction asks of the
// core, the archives opened before anything is touched, and the user's files out of an
// extraction's way.

#include "packagemanagercore_p.h"
#include "corehelpers_p.h"
#include "maintenanceconfigfiles.h"

#include "installer/archive/abstractarchive.h"
#include "installer/archive/archivefactory.h"
#include "installer/components/component.h"
#include "installer/components/componentmodelhelper.h"
#include "installer/data/binaryformatengine.h"
#include "installer/platform/platform.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "lumotools/operations/updateoperation.h"
#include "lumotools/repository/localpackagehub.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <functional>
#include <memory>

namespace Nuvex {

namespace {

const QString scExtract = QStringLiteral("Extract");

} // namespace

void PackageManagerCorePrivate::refuseComponentsWithoutOperations(
    const QList<Component *> &componentsToInstall)
{
    // The packages the run removes or installs anew, as the hub has them (not copied one by
    // one into a list); only their records are looked for, and the look ends once all are
    // found.
    QSet<QString> unrecorded;
    const QMap<QString, LumoUpdater::LocalPackage> packages = localPackageHub->packageInfoMap();
    for (const LumoUpdater::LocalPackage &package : packages) {
        // No component: neither removed nor installed. (A name with a colon or a dash is looked
        // up as a name and a version, which may find another.)
        if (packagesLeftUnloaded.contains(package.name) && !package.name.contains(QLatin1Char(':'))
            && !package.name.contains(QLatin1Char('-'))) {
            continue;
        }
        Component *component = core->componentByName(package.name);
        if (!component)
            continue;
        const bool removed = isUpdater()
            ? component->updateRequested()
            : component->installAction() == ComponentModelHelper::Uninstall;
        if (removed || componentsToInstall.contains(component))
            unrecorded.insert(package.name);
    }
    for (const LumoUpdater::UpdateOperation *operation : qAsConst(performedOperations)) {
        if (unrecorded.isEmpty())
            break;
        unrecorded.remove(operation->value(QStringLiteral("component")).toString());
    }
    QStringList missing = unrecorded.values();
    if (missing.isEmpty())
        return;
    missing.sort();
    throw Error(translated("Operations missing for installed packages %1. Your installation "
                           "seems to be corrupted. Please consider re-installing from scratch, "
                           "remove the packages from components.xml which operations are "
                           "missing, or reinstall the packages.")
                    .arg(missing.join(QLatin1String(", "))));
}

QStringList PackageManagerCorePrivate::stagedFiles() const
{
    const QString target = Platform::installationDirectory(isInstaller(), targetDir());
    QStringList files { maintenanceDataFileName(),
        isInstaller() ? maintenanceToolName() : Platform::maintenanceToolExecutable(),
        QDir::fromNativeSeparators(componentsXmlPath()) };
    std::shared_lock<std::shared_mutex> lock(dataMutex);
    return files + MaintenanceConfigFiles::files(target, coreData);
}

namespace {

class CoreTransactionHost : public RunTransactionHost
{
public:
    explicit CoreTransactionHost(PackageManagerCorePrivate *d)
        : d(d)
    {
    }

    QString target() const override
    {
        return Platform::installationDirectory(d->isInstaller(), d->targetDir());
    }
    QString dataFile() const override { return d->maintenanceDataFileName(); }
    QString componentsFile() const override { return d->componentsXmlPath(); }
    QString toolExecutable() const override
    {
        return d->isInstaller() ? d->maintenanceToolName() : Platform::maintenanceToolExecutable();
    }
    QStringList stagedFiles() const override { return d->stagedFiles(); }
    QStringList replaceVariables(const QStringList &texts) const override
    {
        return d->core->replaceVariables(texts);
    }
    LumoUpdater::LocalPackageHub &packageHub() const override { return *d->localPackageHub; }
    bool performOperation(LumoUpdater::UpdateOperation *operation) override
    {
        return PackageManagerCorePrivate::performOperationThreaded(operation);
    }
    bool gainAdminRights() override { return d->core->gainAdminRights(); }
    void dropAdminRights() override { d->core->dropAdminRights(); }

private:
    PackageManagerCorePrivate *const d;
};

} // namespace

std::unique_ptr<RunTransactionHost> PackageManagerCorePrivate::makeTransactionHost(
    PackageManagerCorePrivate *d)
{
    return std::make_unique<CoreTransactionHost>(d);
}

void PackageManagerCorePrivate::finishCommittedRun()
{
    transaction.finishCommittedRun();
    preparedExtractions.clear();
}

void PackageManagerCorePrivate::discardJournal()
{
    transaction.discardJournal();
    preparedExtractions.clear();
}

void PackageManagerCorePrivate::abandonUncommittedRun()
{
    if (!transaction.runUncommitted())
        return;
    core->rollBackInstallation();
    discardJournal();
    maintenanceToolPending = false;
}

void PackageManagerCorePrivate::prepareComponentInstallation(const QList<Component *> &components)
{
    // Operations of an earlier run in this process may have left their addresses to new ones.
    preparedExtractions.clear();
    for (Component *component : components) {
        component->operations();
        if (!component->operationsCreatedSuccessfully()) {
            core->setCanceled();
            throw Error(translated("Installation canceled by user"));
        }
        prepareExtractions(component);
    }
}

void PackageManagerCorePrivate::prepareExtractions(Component *component)
{
    // Only the archives the run brings (served under installer://) are read ahead: one on
    // disk may be made or replaced by an earlier step of this run, such as a payload that
    // holds it, and is read at its own step.
    const QList<LumoUpdater::UpdateOperation *> operations = component->operations();
    for (LumoUpdater::UpdateOperation *operation : operations) {
        if (operation->name() == scExtract
            && BinaryFormatEngine::isInstallerName(operation->arguments().value(0))) {
            extractionEntries(
                operation, component->takeArchiveListing(operation->arguments().value(0)));
        }
    }
}

QStringList PackageManagerCorePrivate::extractionEntries(
    LumoUpdater::UpdateOperation *operation, const QVector<ArchiveEntry> &listed)
{
    const auto it = preparedExtractions.constFind(operation);
    if (it != preparedExtractions.constEnd())
        return it.value();
    const QStringList arguments = operation->arguments();
    if (arguments.size() != 2)
        return QStringList();
    const QString archivePath = arguments.at(0);
    const QString targetDirectory = RunTransaction::absoluteCleanPath(arguments.at(1));
    QVector<ArchiveEntry> entries = listed;
    if (entries.isEmpty()) {
        std::unique_ptr<AbstractArchive> archive(ArchiveFactory::instance().create(archivePath));
        if (!archive) {
            throw Error(
                translated("Could not create handler object for archive \"%1\".").arg(archivePath));
        }
        if (!archive->open(QIODevice::ReadOnly)) {
            throw Error(translated("Cannot open archive \"%1\" for reading: %2")
                            .arg(archivePath, archive->errorString()));
        }
        // The listing is the first read of the header: one it cannot read is an archive that
        // cannot be opened, one without entries has nothing to extract.
        entries = archive->list();
        if (entries.isEmpty() && !archive->errorString().isEmpty()) {
            throw Error(translated("Cannot open archive \"%1\" for reading: %2")
                            .arg(archivePath, archive->errorString()));
        }
        if (entries.isEmpty()) {
            throw Error(translated("Error while reading contents of archive \"%1\": %2")
                            .arg(archivePath, archive->errorString()));
        }
    }
    QSet<QString> paths;
    for (const ArchiveEntry &entry : entries) {
        // An entry that would leave the target is refused by the extraction before it writes
        // anything; it names nothing the extraction creates.
        const QStringList parts = entry.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (entry.path.startsWith(QLatin1Char('/')) || parts.contains(QLatin1String(".."))
            || parts.isEmpty()) {
            continue;
        }
        QString path = targetDirectory;
        for (int i = 0; i < parts.size(); ++i) {
            if (parts.at(i) == QLatin1String("."))
                continue;
            path += QLatin1Char('/') + parts.at(i);
            // Folders on the way are marked by a trailing slash.
            paths.insert(
                i + 1 < parts.size() || entry.isDirectory ? path + QLatin1Char('/') : path);
        }
    }
    QStringList list = paths.values();
    list.sort();
    preparedExtractions.insert(operation, list);
    return list;
}

PackageManagerCorePrivate::EntryState PackageManagerCorePrivate::extractionEntryState(
    const QString &entry, QString *path)
{
    const bool folder = entry.endsWith(QLatin1Char('/'));
    *path = folder ? entry.left(entry.size() - 1) : entry;
    const QFileInfo info(*path);
    if (!info.exists() && !info.isSymLink())
        return EntryState::Created;
    // A folder where the archive has one is shared; one where it has a file makes the
    // extraction fail before it writes anything.
    if (folder || (info.isDir() && !info.isSymLink()))
        return EntryState::Shared;
    return EntryState::InTheWay;
}

QStringList PackageManagerCorePrivate::clearWayForExtraction(
    Component *component, LumoUpdater::UpdateOperation *extraction)
{
    const QStringList entries = extractionEntries(extraction);
    QStringList created;
    for (const QString &entry : entries) {
        QString path;
        const EntryState state = extractionEntryState(entry, &path);
        if (state == EntryState::Created)
            created.append(path);
        if (state != EntryState::InTheWay)
            continue;

        QString kept = path + QLatin1String(".user-backup");
        for (int i = 2; existsOrIsLink(kept); ++i)
            kept = path + QLatin1String(".user-backup-") + QString::number(i);
        LumoUpdater::UpdateOperation *move = createOwnedOperation(QStringLiteral("SimpleMoveFile"));
        if (!move)
            throw Error(translated("Cannot keep \"%1\".").arg(QDir::toNativeSeparators(path)));
        move->setArguments({ path, kept });
        move->setValue(QStringLiteral("component"), component->name());
        transaction.journalOperation(move, RunJournal::Phase::Perform);
        // Its record reaches the disk before the move, also inside a group of records.
        transaction.flushJournal();
        if (!performOperationThreaded(move)) {
            transaction.journalQuietly(move, RunJournal::Phase::Forgotten);
            throw Error(move->errorString());
        }
        addPerformed(takeOwnedOperation(move));
        created.append(path);
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("The file \"%1\" is not part of the installation and the component "
                              "%2 installs a file there: it is kept as \"%3\" and put back when "
                              "the component is removed.")
                   .arg(QDir::toNativeSeparators(path), component->name(),
                       QDir::toNativeSeparators(kept));
    }
    // Deepest first: an undo removes what a folder holds before the folder.
    std::sort(created.begin(), created.end(), std::greater<QString>());
    return created;
}

} // namespace Nuvex
