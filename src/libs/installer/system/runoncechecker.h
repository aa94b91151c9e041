#pragma once

#include "lumotools/system/lockfile.h"

#include <QFlags>

// Tells whether another instance of this program runs: through a lock file that cannot be
// taken, or through more than one process running this executable.
class RunOnceChecker
{
public:
    enum ConditionFlag { ByLockFile = 0x1, ByProcessTable = 0x2 };
    Q_DECLARE_FLAGS(ConditionFlags, ConditionFlag)

    explicit RunOnceChecker(const QString &filename);
    ~RunOnceChecker();

    bool isRunning(ConditionFlags flags);
    // Lets go of the lock file, when taken, before the program ends.
    void release();

private:
    Q_DISABLE_COPY(RunOnceChecker)
    LumoUpdater::LockFile m_lockfile;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(RunOnceChecker::ConditionFlags)
