#include "packagemanagercore_p.h"

#include "executablelisting.h"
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
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

namespace {

const int ConsoleStopProcessTries = 5;

// The running programs that lie below the folder, as a walk of it for its executables would
// take them: by the real path the process table names, in folders below it that are no links
// and have no hidden name, not hidden themselves, no folders, and executable as access()
// answers for the real user. The process table is read first and the file system asked only
// about the paths it names, so the check costs as much for an installation of thousands of
// files as for one of ten. A program that lies elsewhere is not the installation's, also where
// a link in the folder leads to it: a maintenance run removes or replaces the link and leaves
// the program alone.
QStringList programsRunningBelow(
    const QString &folder, const QList<LumoUpdater::ProcessInfo> &processes)
{
    const QString real = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty() || !QFileInfo(real).isDir())
        return QStringList();
    const QString prefix = real.endsWith(QLatin1Char('/')) ? real : real + QLatin1Char('/');
    QStringList found;
    for (const LumoUpdater::ProcessInfo &process : processes) {
        // A real path: no "." or "..", no link on the way (the system resolved each).
        const QString &path = process.name;
        if (path.size() <= prefix.size() || !path.startsWith(prefix) || found.contains(path))
            continue;
        const QVector<QStringRef> parts
            = path.midRef(prefix.size()).split(QLatin1Char('/'), Qt::KeepEmptyParts);
        if (std::any_of(parts.cbegin(), parts.cend(), [](const QStringRef &part) {
                return part.isEmpty() || part.startsWith(QLatin1Char('.'));
            })) {
            continue;
        }
        const QByteArray native = QFile::encodeName(path);
        struct stat status;
        if (::lstat(native.constData(), &status) != 0 || S_ISDIR(status.st_mode)
            || S_ISLNK(status.st_mode) || ::faccessat(AT_FDCWD, native.constData(), X_OK, 0) != 0) {
            continue;
        }
        found.append(path);
    }
    std::sort(found.begin(), found.end());
    return found;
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
    QStringList running = programsRunningBelow(
        QCoreApplication::applicationDirPath(), LumoUpdater::runningProcesses());
    removeExcluded(excluded, &running);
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
    output->append(ExecutableListing(path).executables(only));
    removeExcluded(excluded, output);
}

void PackageManagerCorePrivate::removeExcluded(const QStringList &excluded, QStringList *output)
{
    // Compared as the process table names them: by the real path, letter case kept.
    for (const QString &path : excluded) {
        if (!path.isEmpty())
            output->removeAll(QDir::toNativeSeparators(ScriptServices::realExecutablePath(path)));
    }
}

} // namespace Nuvex
