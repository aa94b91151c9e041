/*
 * Tells whether another instance runs, by the process table or by the lock file. Asking by lock
 * file also takes the lock, which this object then holds until release() or its destruction.
 */
#include "runoncechecker.h"

#include "processnameequals.h"
#include "sysinfo.h"

#include "installer/system/globals.h"

#include <QCoreApplication>

#include <algorithm>

RunOnceChecker::RunOnceChecker(const QString &filename)
    : m_lockfile(filename)
{
}

RunOnceChecker::~RunOnceChecker()
{
    // Does nothing after release(), since unlock() returns true where no lock is held.
    if (!m_lockfile.unlock())
        qCWarning(Nuvex::lcInstallerInstallLog).noquote() << m_lockfile.errorString();
}

void RunOnceChecker::release()
{
    if (!m_lockfile.unlock())
        qCWarning(Nuvex::lcInstallerInstallLog).noquote() << m_lockfile.errorString();
}

bool RunOnceChecker::isRunning(ConditionFlags flags)
{
    // With both flags set, the process table alone decides and no lock is taken.
    if (flags.testFlag(ByProcessTable)) {
        const QList<LumoUpdater::ProcessInfo> processes = LumoUpdater::runningProcesses();
        const ProcessnameEquals sameExecutable(QCoreApplication::applicationFilePath());
        // This process is in the table too: 1 match is this run alone, 2 mean another.
        return std::count_if(processes.cbegin(), processes.cend(), sameExecutable) > 1;
    }
    if (flags.testFlag(ByLockFile)) {
        if (m_lockfile.lock())
            return false;
        // Another user's lock file (left by a run of theirs that was killed) tells nothing of
        // this user's runs.
        if (m_lockfile.belongsToAnotherUser())
            return false;
        qCWarning(Nuvex::lcInstallerInstallLog).noquote() << m_lockfile.errorString();
        return true;
    }
    return false;
}
