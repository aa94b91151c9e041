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
#include <QDirIterator>
#include <QFileInfo>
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
    QStringList candidates;
    findExecutablesRecursive(QCoreApplication::applicationDirPath(), excluded, &candidates);
    // Each candidate is a real absolute path, as the process table names programs: a set of
    // the table's paths answers for every file of a large installation, where asking the whole
    // table about each file would cost files times processes.
    const QList<LumoUpdater::ProcessInfo> processes = LumoUpdater::runningProcesses();
    QSet<QString> runningPaths;
    runningPaths.reserve(processes.size());
    for (const LumoUpdater::ProcessInfo &process : processes) {
        if (!process.name.isEmpty())
            runningPaths.insert(process.name);
    }
    QStringList running;
    for (const QString &candidate : qAsConst(candidates)) {
        if (runningPaths.contains(candidate))
            running.append(candidate);
    }
    return running;
}

void PackageManagerCorePrivate::findExecutablesRecursive(
    const QString &path, const QStringList &excluded, QStringList *output)
{
    // Compared as the process table names them: by the real path, letter case kept. A link
    // in the folder leads to the program it names; a dangling one leads to none.
    QDirIterator it(path, QDir::Files | QDir::Executable | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString real = it.fileInfo().canonicalFilePath();
        if (!real.isEmpty())
            output->append(QDir::toNativeSeparators(real));
    }

    for (const QString &path : excluded) {
        if (!path.isEmpty())
            output->removeAll(QDir::toNativeSeparators(ScriptServices::realExecutablePath(path)));
    }
}

} // namespace Nuvex
