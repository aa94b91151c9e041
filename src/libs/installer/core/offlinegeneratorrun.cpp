// The offline generator's run: the payloads of the selected components, a copy of the running
// executable and a configuration without online repositories become an installer that needs no
// network. Whatever the run stages for the generator goes again before it returns; only the
// generated installer stays.

#include "packagemanagercore_p.h"
#include "offlineinstallercreator.h"

#include "installer/components/component.h"
#include "installer/data/fileio.h"
#include "installer/interaction/progresscoordinator.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/systemerror.h"

#include <QCoreApplication>
#include <QDate>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

namespace {

QString translated(const char *text)
{
    return QCoreApplication::translate("Nuvex::PackageManagerCorePrivate", text);
}

// Removes what is at the path itself: a link is removed as a link, never its target.
bool removeEntry(const QString &path, QString *errorString)
{
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
        return true;
    *errorString = systemErrorText(errno);
    return false;
}

} // namespace

QString PackageManagerCorePrivate::offlineTargetDirectory() const
{
    QString target = targetDir();
    target.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(target);
}

QString PackageManagerCorePrivate::offlineBinaryName() const
{
    const QString defaultName = QCoreApplication::applicationName() + QLatin1String("_offline-")
        + QDate::currentDate().toString(Qt::ISODate);
    return QStringLiteral("%1/%2").arg(
        offlineTargetDirectory(), core->value(QStringLiteral("OfflineBinaryName"), defaultName));
}

bool PackageManagerCorePrivate::runOfflineGenerator()
{
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    bool adminRightsGained = false;
    // The base binary, the configuration copy and whatever the configuration names beside it lie
    // in a folder only this run can enter (created exclusively, mode 0700): not under a name in
    // the shared temporary folder that someone else could take first, and not beside the output,
    // where a file of the user's could stand and where anyone allowed to write into that folder
    // could swap the program the installer is built from.
    std::unique_ptr<QTemporaryDir> runFolder;
    QString baseBinary;

    const auto removeTemporaries = [&baseBinary, &runFolder] {
        if (!baseBinary.isEmpty()) {
            QString errorString;
            if (!removeEntry(baseBinary, &errorString)) {
                qCWarning(lcInstallerInstallLog).noquote()
                    << QStringLiteral("Cannot remove temporary file \"%1\": %2")
                           .arg(baseBinary, errorString);
            }
        }
        if (runFolder && QFileInfo::exists(runFolder->path())) {
            if (!runFolder->remove()) {
                qCWarning(lcInstallerInstallLog).noquote()
                    << QStringLiteral("Cannot remove temporary directory \"%1\".")
                           .arg(runFolder->path());
            }
        }
        runFolder.reset();
    };
    // Errors other than ours pass on to the caller, but nothing staged outlives the run and
    // rights gained for it end with it.
    struct Cleanup
    {
        std::function<void()> run;
        ~Cleanup()
        {
            if (run)
                run();
        }
    } cleanup { [&] {
        removeTemporaries();
        if (adminRightsGained)
            core->dropAdminRights();
    } };

    try {
        setStatus(PackageManagerCore::Running);
        emit offlineGenerationStarted();
        // A command-line run writes the maintenance tool after a successful run; the generator
        // installs nothing, so there is no tool to write.
        maintenanceToolPending = false;
        coordinator->addReservePercentagePoints(1);

        const QString target = offlineTargetDirectory();
        if (target.isEmpty())
            throw Error(translated("Variable 'TargetDir' not set."));

        if (!QFileInfo(target).isDir()) {
            if (!QDir().mkpath(target)) {
                adminRightsGained = core->gainAdminRights();
                if (!QDir().mkpath(target))
                    throw Error(translated("Cannot create target directory for installer."));
            }
            // Only a folder made here gets a program folder's permissions: an existing one
            // (a home, a shared temporary or a group folder) keeps the ones its owner gave it.
            setDefaultFilePermissions(target, ProgramFileMode);
        } else if (!directoryWritable(target)) {
            adminRightsGained = core->gainAdminRights();
        }

        coordinator->addManualPercentagePoints(1);
        coordinator->emitLabelAndDetailTextChanged(translated("Preparing offline generation..."));

        const QList<Component *> components = core->orderedComponentsToInstall();
        qCDebug(lcInstallerInstallLog) << "Included components:" << components.count();

        core->downloadNeededArchives(1.0);

        runFolder = std::make_unique<QTemporaryDir>();
        if (!runFolder->isValid()) {
            throw Error(
                translated("Cannot create temporary directory: %1").arg(runFolder->errorString()));
        }
        baseBinary = runFolder->filePath(
            QFileInfo(offlineBinaryName()).fileName() + QLatin1String(".new"));
        writeOfflineBaseBinary(baseBinary);

        coordinator->emitLabelAndDetailTextChanged(
            translated("Preparing installer configuration..."));
        const QString configFile = runFolder->filePath(QStringLiteral("config/config.xml"));
        QString settingsFile;
        {
            std::shared_lock<std::shared_mutex> lock(dataMutex);
            settingsFile = coreData.settingsFilePath();
        }
        trimmedCopyConfigData(settingsFile, configFile,
            { QStringLiteral("RemoteRepositories"), QStringLiteral("RepositoryCategories") });

        const OfflineInstallerCreator *creator = OfflineInstallerCreator::installed();
        if (!creator) {
            throw Error(translated("Failed to create offline installer. %1")
                            .arg(translated("This program cannot create installers.")));
        }
        OfflineInstallerCreator::Request request;
        // A name without suffix (or with ".dmg") gives one plain executable, ".app" a bundle.
        request.target = offlineBinaryName();
        request.templateFile = baseBinary;
        request.configFile = configFile;
        for (const Component *component : components) {
            request.packages.append(component->name());
            request.repositoryDirectories.append(component->localTempPath());
            // The generator reads each package from its folder, made only when asked for.
            MetadataJob::packageDirectory(component->localTempPath(), component->name());
        }
        request.repositoryDirectories.removeDuplicates();

        coordinator->emitLabelAndDetailTextChanged(translated("Creating the installer..."));
        QString errorText;
        if (!creator->create(request, &errorText))
            throw Error(translated("Failed to create offline installer. %1").arg(errorText));

        setStatus(PackageManagerCore::Success);
        const int progress = coordinator->progressInPercentage();
        if (progress < 100)
            coordinator->addManualPercentagePoints(100 - progress);
    } catch (const Error &error) {
        failRun(error.message());
    }

    cleanup.run = nullptr;
    removeTemporaries();

    const bool success = core->status() == PackageManagerCore::Success;
    if (adminRightsGained)
        core->dropAdminRights();
    coordinator->emitLabelAndDetailTextChanged(QLatin1Char('\n')
        + (success ? translated("Offline generation completed successfully.")
                   : translated("Offline generation aborted!")));
    emit offlineGenerationFinished();
    return success;
}

void PackageManagerCorePrivate::writeOfflineBaseBinary(const QString &target)
{
    QFile executable(installerBinaryPath());
    openForRead(&executable);
    const qint64 size = executable.size();

    qCDebug(lcInstallerInstallLog) << "Writing offline base binary:" << target;
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(
        translated("Writing offline base binary."));

    const QFileInfo targetInfo(target);
    const QString folder = targetInfo.absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder))
        throw Error(translated("Cannot create directory \"%1\".").arg(folder));

    // Written beside the target under a name nobody else holds and moved into place whole: a
    // link planted at the target is replaced, never followed, and no half-written binary ever
    // carries the target's name.
    QTemporaryFile temporary(
        folder + QLatin1Char('/') + targetInfo.fileName() + QLatin1String(".XXXXXX"));
    if (!temporary.open()) {
        throw Error(translated("Cannot write offline binary to \"%1\": %2")
                        .arg(target, temporary.errorString()));
    }
    if (!executable.seek(0)) {
        throw Error(translated("Failed to seek in file %1: %2")
                        .arg(executable.fileName(), executable.errorString()));
    }
    appendData(&temporary, &executable, size);
    if (!temporary.flush()) {
        throw Error(translated("Cannot write offline binary to \"%1\": %2")
                        .arg(target, temporary.errorString()));
    }

    // Whatever stands at the target goes, a link as a link; one that cannot be looked at is
    // reported, not taken for none.
    QString removeError;
    if (!removeEntry(target, &removeError))
        throw Error(translated("Cannot remove file \"%1\": %2").arg(target, removeError));
    if (::rename(QFile::encodeName(temporary.fileName()).constData(),
            QFile::encodeName(target).constData())
        != 0) {
        throw Error(translated("Cannot write offline binary to \"%1\": %2")
                        .arg(target, systemErrorText(errno)));
    }
    // The name is the target's now; the temporary object must not remove it.
    temporary.setAutoRemove(false);
    setDefaultFilePermissions(target, ProgramFileMode);
}

} // namespace Nuvex
