#pragma once

// Who holds a lock on a file: the system's table of locks names the process, its status file
// the user. A lock that another user's process holds is no run of this installation's.

#include <QList>
#include <QSet>
#include <QString>

namespace Nuvex {

struct LockHolder
{
    qint64 pid = -1;
    // The real user: the one who started the process, whatever rights it took on since. -1 when
    // the system does not say (the process is gone, or hidden from this one).
    qint64 uid = -1;
    // Every user the process may act as: real, effective, saved and file system user (a holder
    // that ran a program of root's with the set-user-id bit has root's effective id, and is
    // still its starter's). Empty when the system does not say.
    QList<qint64> uids;

    // Whether every user the process may act as is one of users; false when unknown.
    bool actsOnlyAs(const QSet<qint64> &users) const;
    // The user to name the holder by to a user of the id self: its real user, or when that is
    // self, the first other user it may act as.
    qint64 otherUserThan(qint64 self) const;
};

// The users of the process whose folder in /proc is open at dir, as its status file gives them:
// real, effective, saved and file system user. Empty when the process has ended since the folder
// was opened (a process that has its number now is another one).
QList<qint64> processUsers(int dir);

// The processes that hold a lock (flock, or a record lock) on the file open at fd, each still
// holding it when its user was read (a number the system has given to another process since is
// not taken for the holder); empty where the system does not say.
QList<LockHolder> lockHolders(int fd);

// The refusal of a lock that is held, for the folder (or file) named path, naming its holder
// where the system says who it is: another run of this user's, or a process of another user.
QString heldLockText(const QString &path, const QList<LockHolder> &holders);

} // namespace Nuvex
