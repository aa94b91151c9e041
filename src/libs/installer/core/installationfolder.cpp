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
#include "installer/remote/remoteclient.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/trustedpath.h"
#include "installer/interaction/messageboxhandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <unistd.h>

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
    const QString warning = TargetDirectoryCheck::warning(targetDirectory, settings());
    if (!warning.isEmpty() || !isInstaller())
        return warning;
    return d->untrustedTargetText(targetDirectory);
}

bool PackageManagerCore::recoverInterruptedRun(const QString &targetDirectory)
{
    if (!isInstaller() || targetDirectory.isEmpty())
        return true;
    // Root acts on nothing in a target whose name another user can change: what it finds there
    // may be that user's.
    const QString untrusted = d->untrustedTargetText(targetDirectory);
    if (!untrusted.isEmpty()) {
        qCCritical(lcInstallerInstallLog).noquote() << untrusted;
        return false;
    }
    const QString target = Platform::installationDirectory(true, targetDirectory);
    const QString dataFile
        = target + QLatin1Char('/') + settings().maintenanceToolName() + QLatin1String(".dat");
    RunRecovery::removePurgeLeftovers(target, dataFile);
    // A journal that a killed run was still making under a temporary name is no record of
    // anything yet: it goes, under the lock (no run makes one there meanwhile).
    if (QFileInfo(target).isDir() && lockInstallationFolder(target, nullptr))
        RunJournal::removeLeftTemporaryFiles(RunJournal::pathFor(dataFile));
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
    // An installation that is undone leaves the target as it found it: a folder it made goes
    // when it is empty, this run's lock file aside.
    if (installation)
        d->installationLock.removeLockFile();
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

QString PackageManagerCorePrivate::untrustedTargetText(const QString &target) const
{
    const QString path = QDir::cleanPath(QDir(target).absolutePath());
    if (::geteuid() != 0) {
        // A user's own run writes with the user's own rights; only where the target needs the
        // server's does root work through the name.
        QString existing = path;
        while (!QFileInfo::exists(existing) && !QDir(existing).isRoot())
            existing = QFileInfo(existing).absolutePath();
        if (::access(QFile::encodeName(existing).constData(), W_OK) == 0)
            return QString();
    }
    return TrustedPath::refusal(path, TrustedPath::requestingUser());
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
    if (isInstaller())
        d->installationLock = InstallationLock();
    return false;
}

InstallationLock PackageManagerCore::takeInstallationLock(
    const QString &folder, const QString &dataFile, QString *refusal, bool *refused)
{
    return InstallationLock::take(
        folder, InstallationLock::lockFileName(dataFile), true, refusal, refused);
}

void PackageManagerCore::adoptInstallationLock(InstallationLock lock)
{
    d->installationLock = std::move(lock);
}

void PackageManagerCore::setReleaseBeforeInstallationGoes(std::function<void()> release)
{
    d->releaseBeforeInstallationGoes = std::move(release);
}

bool PackageManagerCore::lockInstallationFolder(const QString &folder, QString *refusal)
{
    const QString path = QDir::cleanPath(QDir(folder).absolutePath());
    // Held already, with its lock file where one can be had: a lock taken before the run had
    // the rights to make one (in a folder of root's) is taken anew now.
    if (path == d->installationLock.folderPath() && d->installationLock.isHeld()
        && d->installationLock.stillNamed()
        && (d->installationLock.hasLockFile() || !RemoteClient::isInstanceActive())) {
        return true;
    }
    // A descriptor of its own would conflict with the one held: flock locks belong to the open
    // file, not to the process.
    d->installationLock = InstallationLock();
    bool refused = false;
    d->installationLock
        = takeInstallationLock(path, d->maintenanceDataFileName(), refusal, &refused);
    return !refused;
}

} // namespace Nuvex
