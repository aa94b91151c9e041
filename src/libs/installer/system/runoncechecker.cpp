#include "runoncechecker.h"

#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/lockholders.h"
#include "lumotools/system/processnameequals.h"
#include "lumotools/system/sysinfo.h"

#include <QCoreApplication>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

RunOnceChecker::RunOnceChecker(const QString &filename)
    : m_lockfile(filename)
{
}

RunOnceChecker::~RunOnceChecker()
{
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
    if (flags.testFlag(ByProcessTable)) {
        // Only a process that acts as this one's users (effective and real) is a run of ours:
        // another user's run of the same program is no concern of this user's, and must not
        // keep it from starting.
        const QList<LumoUpdater::ProcessInfo> processes = LumoUpdater::runningProcesses();
        const ProcessnameEquals sameExecutable(QCoreApplication::applicationFilePath());
        const auto ours = [&sameExecutable](const LumoUpdater::ProcessInfo &process) {
            if (!sameExecutable(process))
                return false;
            const Nuvex::FileDescriptor folder(
                ::open(QByteArray("/proc/" + QByteArray::number(process.id)).constData(),
                    O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const QList<qint64> users
                = folder.isValid() ? Nuvex::processUsers(folder.get()) : QList<qint64>();
            return users.size() > 1 && users.at(0) == qint64(::getuid())
                && users.at(1) == qint64(::geteuid());
        };
        return std::count_if(processes.cbegin(), processes.cend(), ours) > 1;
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
