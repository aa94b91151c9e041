#pragma once

// Who holds a lock on a file: the system's table of locks names the process, its status file
// the user. A lock that another user's process holds is no run of this installation's.

#include <QList>
#include <QString>

namespace Nuvex {

struct LockHolder
{
    qint64 pid = -1;
    // -1 when the system does not say (the process is gone, or hidden from this one).
    qint64 uid = -1;
};

// The processes that hold a lock (flock, or a record lock) on the file open at fd, each still
// holding it when its user was read (a number the system has given to another process since is
// not taken for the holder); empty where the system does not say.
QList<LockHolder> lockHolders(int fd);

// The refusal of a lock that is held, for the folder (or file) named path, naming its holder
// where the system says who it is: another run of this user's, or a process of another user.
QString heldLockText(const QString &path, const QList<LockHolder> &holders);

} // namespace Nuvex
