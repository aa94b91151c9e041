// The folder a run installs into: the space it needs, the checks of a chosen target, the lock
// that keeps a second run out, and the finish of a run that a kill interrupted there.
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "adminrightsguard.h"
#include "corekeys_p.h"

#include "installer/core/diskspacecheck.h"
#include "installer/transaction/runjournal.h"
#include "installer/transaction/runrecovery.h"
#include "installer/core/targetdirectorycheck.h"
#include "installer/platform/platform.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/interaction/messageboxhandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace Nuvex {

using namespace CoreKeys;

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
    RunRecovery::removePurgeLeftovers(target, dataFile);
    const QFileInfo journal(RunJournal::pathFor(dataFile));
    const QFileInfo kept(RunJournal::keptJournalIn(RunJournal::keptFolderFor(dataFile)));
    if (!journal.exists() && !journal.isSymLink() && !kept.exists())
        return true;
    // Not while another run works on the folder; the lock is this run's from now on.
    QString refusal;
    if (!lockInstallationFolder(target, &refusal)) {
        qCCritical(lcInstallerInstallLog).noquote()
            << QStringLiteral("Cannot finish the interrupted run in %1: %2")
                   .arg(QDir::toNativeSeparators(target), refusal);
        return false;
    }
    // A journal removed by hand is still held by the folder of what its run kept.
    if (!RunRecovery::adoptKeptJournal(target, dataFile)
        && !entryExists(journal.absoluteFilePath())) {
        return true;
    }
    // A journal of an installation that the recovery finishes rather than undoes: its commit
    // was written, and the target holds the installation once the recovery is over.
    bool installation = false;
    try {
        installation = !RunRecovery::needsServer(dataFile)
            && RunJournal::read(journal.absoluteFilePath(), target, dataFile).begin.kind
                == RunJournal::Kind::Install;
    } catch (const Error &) {
        // The recovery below reads it again and reports what is wrong with it.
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
    d->finishedInterruptedInstallation = installation
        && !TargetDirectoryCheck::maintenanceDataFileIn(target).isEmpty()
        && QFileInfo::exists(target + QLatin1String("/components.xml"));
    return true;
}

bool PackageManagerCore::finishedInterruptedInstallation() const
{
    return d->finishedInterruptedInstallation;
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
    if (TargetDirectoryCheck::vet(targetDirectory, settings(),
            value(QStringLiteral("LogFileName"), QStringLiteral("InstallationLog.txt"))))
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

void PackageManagerCore::adoptExecutableListing(std::unique_ptr<ExecutableListing> listing)
{
    d->executablesListedAhead = std::move(listing);
}

void PackageManagerCore::setReleaseBeforeInstallationGoes(std::function<void()> release)
{
    d->releaseBeforeInstallationGoes = std::move(release);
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

} // namespace Nuvex
