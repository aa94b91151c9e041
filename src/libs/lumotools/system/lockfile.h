#pragma once

#include <QString>

namespace LumoUpdater {

// An exclusive advisory lock (flock) on a file that carries the holder's process id. The lock
// is held until unlock() or until the process ends; the destructor leaves both alone.
class LockFile
{
public:
    explicit LockFile(const QString &name);
    ~LockFile();

    QString errorString() const;
    // Whether the last lock() failed because the file is another user's (one left in a
    // temporary folder that users share): it says nothing of this user's runs.
    bool belongsToAnotherUser() const;

    bool lock();
    bool unlock();

private:
    Q_DISABLE_COPY(LockFile)
    class LockFilePrivate;
    LockFilePrivate *const d;
};

} // namespace LumoUpdater
