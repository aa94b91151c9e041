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
#include <QSet>

#include <algorithm>

namespace Nuvex {

namespace {

const int ConsoleStopProcessTries = 5;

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
    // whose path the table holds can be running, so nothing more is asked of the other files
    // of a large installation; the order and the rules stay those of the whole walk. The table
    // is the one of now, also when the folder was listed ahead.
    const QString folder = QCoreApplication::applicationDirPath();
    std::unique_ptr<ExecutableListing> listing = std::move(executablesListedAhead);
    if (!listing || listing->folder() != folder)
        listing = std::make_unique<ExecutableListing>(folder);
    const QList<LumoUpdater::ProcessInfo> processes = LumoUpdater::runningProcesses();
    QSet<QString> runningPaths;
    runningPaths.reserve(processes.size());
    for (const LumoUpdater::ProcessInfo &process : processes) {
        if (!process.name.isEmpty())
            runningPaths.insert(process.name);
    }
    QStringList running = listing->executables(&runningPaths);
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
