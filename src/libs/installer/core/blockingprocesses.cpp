#include "packagemanagercore_p.h"

#include "scriptservices.h"

#include "installer/components/component.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/system/errors.h"
#include "installer/system/globals.h"
#include "lumotools/system/processinfo.h"
#include "lumotools/system/sysinfo.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

namespace {

const int ConsoleStopProcessTries = 5;

// Appends the real paths of the executables in the folder open as `folder` (whose real path is
// `realFolder`) and below it, and closes `folder`. An installation holds thousands of files and
// every maintenance command asks, so the walk makes one call per file besides reading the
// folders, and resolves a real path only for links; it takes what a directory iterator over files,
// executable and system entries takes: hidden entries neither taken nor entered, linked folders not
// entered, "executable" as access() answers for the real user, unreadable folders holding nothing,
// each folder's entries in the order the folder lists them and a subfolder's where it is listed.
// Like the iterator, which names each entry by its path, nothing whose path (as walked,
// `walkedLength` bytes for the folder, or real) is too long for the system is reached: this
// also bounds how deep the walk goes. With `only`, just the paths it holds are taken, in the
// same order: whether a file is executable is asked only of those.
void appendExecutables(int folder, const QByteArray &realFolder, int walkedLength,
    QStringList *output, const QSet<QString> *only = nullptr)
{
    DIR *listing = ::fdopendir(folder);
    if (!listing) {
        ::close(folder);
        return;
    }
    const QByteArray prefix
        = realFolder.endsWith('/') ? realFolder : realFolder + QByteArray(1, '/');
    while (const struct dirent *entry = ::readdir(listing)) {
        const char *name = entry->d_name;
        if (name[0] == '.')
            continue; // hidden, and "." and ".."
        const int nameLength = int(std::strlen(name));
        if (walkedLength + 1 + nameLength >= PATH_MAX || prefix.size() + nameLength >= PATH_MAX)
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat status;
            if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISLNK(status.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_DIR) {
            const int subfolder
                = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (subfolder >= 0) {
                appendExecutables(
                    subfolder, prefix + name, walkedLength + 1 + nameLength, output, only);
            }
            continue;
        }
        if (type != DT_LNK) {
            const QString path = QDir::toNativeSeparators(QFile::decodeName(prefix + name));
            if ((!only || only->contains(path)) && ::faccessat(folder, name, X_OK, 0) == 0)
                output->append(path);
            continue;
        }
        if (::faccessat(folder, name, X_OK, 0) != 0)
            continue;
        // A link to a folder is neither entered nor taken.
        struct stat target;
        if (::fstatat(folder, name, &target, 0) != 0 || S_ISDIR(target.st_mode))
            continue;
        if (char *real = ::realpath((prefix + name).constData(), nullptr)) {
            const QString path = QDir::toNativeSeparators(QFile::decodeName(real));
            std::free(real);
            if (!only || only->contains(path))
                output->append(path);
        }
    }
    ::closedir(listing);
}

} // namespace

QStringList checkRunningProcessesFromList(const QStringList &processList)
{
    const QList<LumoUpdater::ProcessInfo> processes = LumoUpdater::runningProcesses();
    QStringList running;
    for (const QString &name : processList) {
        if (!name.isEmpty() && ScriptServices::isProcessRunning(name, processes))
            running.append(name);
    }
    return running;
}

void PackageManagerCorePrivate::stopProcessesForUpdates(const QList<Component *> &components)
{
    QStringList processList;
    for (const Component *component : components)
        processList += core->replaceVariables(component->stopProcessForUpdateRequests());
    std::sort(processList.begin(), processList.end());
    processList.erase(std::unique(processList.begin(), processList.end()), processList.end());
    if (processList.isEmpty())
        return;

    int triesLeft = ConsoleStopProcessTries;
    for (;;) {
        const QStringList running = checkRunningProcessesFromList(processList);
        if (running.isEmpty())
            return;

        const QMessageBox::StandardButton button = MessageBoxHandler::warning(
            MessageBoxHandler::currentBestSuitParent(), QStringLiteral("stopProcessesForUpdates"),
            tr("Stop Processes"),
            tr("These processes should be stopped to continue:\n\n%1")
                .arg(QDir::toNativeSeparators(running.join(QLatin1Char('\n')))),
            QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel, QMessageBox::Cancel);
        if (button == QMessageBox::Ignore)
            return;
        if (button == QMessageBox::Cancel) {
            core->setCanceled();
            throw Error(tr("Installation canceled by user"));
        }
        // Nobody can stop a process while a console run keeps asking.
        if (core->isCommandLineInstance() && --triesLeft == 0)
            throw Error(tr("Retry count exceeded"));
    }
}

bool PackageManagerCorePrivate::runningProcessesFound()
{
    QStringList excluded = allowedProcesses;
    excluded.append(maintenanceToolName());

    const QString reason = completeUninstallation ? QStringLiteral("Unable to remove components.")
                                                  : QStringLiteral("Unable to update components.");

    const QStringList running = runningInstallerProcesses(excluded);
    if (running.isEmpty())
        return false;

    qCWarning(lcInstallerInstallLog).noquote().nospace()
        << reason << " Please stop these processes: " << running << " and try again.";
    return true;
}

QStringList PackageManagerCorePrivate::runningInstallerProcesses(const QStringList &excluded)
{
    // Each candidate is a real absolute path, as the process table names programs: only a file
    // whose path the table holds can be running, so the walk asks nothing of the other files
    // of a large installation; its order and its rules stay those of the whole walk.
    const QList<LumoUpdater::ProcessInfo> processes = LumoUpdater::runningProcesses();
    QSet<QString> runningPaths;
    runningPaths.reserve(processes.size());
    for (const LumoUpdater::ProcessInfo &process : processes) {
        if (!process.name.isEmpty())
            runningPaths.insert(process.name);
    }
    QStringList running;
    findExecutables(QCoreApplication::applicationDirPath(), excluded, &running, &runningPaths);
    return running;
}

void PackageManagerCorePrivate::findExecutablesRecursive(
    const QString &path, const QStringList &excluded, QStringList *output)
{
    findExecutables(path, excluded, output, nullptr);
}

void PackageManagerCorePrivate::findExecutables(const QString &path, const QStringList &excluded,
    QStringList *output, const QSet<QString> *only)
{
    // Compared as the process table names them: by the real path, letter case kept. A link
    // in the folder leads to the program it names; a dangling one leads to none.
    if (!path.isEmpty()) {
        const QByteArray walked = QFile::encodeName(path);
        const int folder = ::open(walked.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            char *real = ::realpath(walked.constData(), nullptr);
            if (real) {
                appendExecutables(folder, QByteArray(real), walked.size(), output, only);
                std::free(real);
            } else {
                ::close(folder);
            }
        }
    }

    for (const QString &path : excluded) {
        if (!path.isEmpty())
            output->removeAll(QDir::toNativeSeparators(ScriptServices::realExecutablePath(path)));
    }
}

} // namespace Nuvex
