#include "plainverbosewriteroutput.h"

#include "fileutils.h"
#include "globals.h"
#include "lockholders.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

namespace {

// Two runs that end at the same moment each hold the lock for a moment only; a program that
// reads the log may hold it for as long as it likes, and must not hang an installation.
constexpr int LockWaitMsecs = 3000;

// Whether a lock on the file is held by a process of a user other than root and this one (one
// that may also act as another user is theirs): anyone who may read the log can lock it, and
// such a lock is no run's that writes it.
bool heldByAnotherUser(const QList<LockHolder> &holders)
{
    const QSet<qint64> runners { 0, qint64(::geteuid()) };
    return !holders.isEmpty()
        && std::all_of(holders.cbegin(), holders.cend(), [&runners](const LockHolder &holder) {
               return !holder.uids.isEmpty() && !holder.actsOnlyAs(runners);
           });
}

bool lockWithin(int handle, int msecs)
{
    QElapsedTimer timer;
    timer.start();
    unsigned long pause = 1;
    while (::flock(handle, LOCK_EX | LOCK_NB) == -1) {
        const int error = errno;
        if ((error != EWOULDBLOCK && error != EINTR) || timer.elapsed() >= msecs)
            return false;
        if (error == EWOULDBLOCK && heldByAnotherUser(lockHolders(handle)))
            return false;
        QThread::msleep(pause);
        pause = qMin(pause * 2, 50ul);
    }
    return true;
}

} // namespace

bool PlainVerboseWriterOutput::write(
    const QString &fileName, QIODevice::OpenMode openMode, const QByteArray &data)
{
    const QByteArray path = QFile::encodeName(fileName);
    bool created = false;
    const int handle = openLogNoFollow(path, openMode, &created);
    if (handle == -1) {
        const int error = errno;
        // A link planted at the log's name must not make us append to, or change the mode of,
        // the file it points to.
        if (error == ELOOP) {
            qCWarning(lcInstallerInstallLog).noquote()
                << QString::fromLatin1("The installation log \"%1\" is a symbolic link; it is not "
                                       "written.")
                       .arg(fileName);
        } else {
            // The flush at exit has no caller that could report it: a log that is not written
            // is said so here.
            qCWarning(lcInstallerInstallLog).noquote()
                << QString::fromLatin1("Cannot open the installation log \"%1\": %2")
                       .arg(fileName, QString::fromLocal8Bit(std::strerror(error)));
        }
        return false;
    }

    struct stat info;
    if (::fstat(handle, &info) == -1 || !S_ISREG(info.st_mode)) {
        ::close(handle);
        qCWarning(lcInstallerInstallLog).noquote() << QString::fromLatin1(
            "The installation log \"%1\" is not a regular file; it is not written.")
                                                          .arg(fileName);
        return false;
    }

    // Two runs that end at the same moment append to one log: the lock keeps each block whole.
    const bool locked = lockWithin(handle, LockWaitMsecs);
    if (!locked) {
        const QList<LockHolder> holders = lockHolders(handle);
        if (heldByAnotherUser(holders)) {
            qCWarning(lcInstallerInstallLog).noquote()
                << QString::fromLatin1("The installation log \"%1\" is locked by process %2 of "
                                       "another user (user id %3); writing it without the lock.")
                       .arg(fileName)
                       .arg(holders.first().pid)
                       .arg(holders.first().otherUserThan(qint64(::geteuid())));
        } else {
            qCWarning(lcInstallerInstallLog).noquote()
                << QString::fromLatin1("Cannot lock the installation log \"%1\" within %2 "
                                       "seconds; writing it without the lock.")
                       .arg(fileName)
                       .arg(LockWaitMsecs / 1000);
        }
    }
    errno = 0;
    const bool written = writeAll(handle, data);
    const int writeError = errno != 0 ? errno : EIO;
    if (locked)
        ::flock(handle, LOCK_UN);
    if (!written) {
        qCWarning(lcInstallerInstallLog).noquote()
            << QString::fromLatin1("Cannot write the installation log \"%1\": %2")
                   .arg(fileName, QString::fromLocal8Bit(std::strerror(writeError)));
    }

    // Only a log this run created gets the default mode; an existing one keeps what its owner
    // gave it.
    if (written && created && ::fchmod(handle, 0644) == -1) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        qCWarning(lcInstallerInstallLog)
            << "Cannot set default permissions for target" << fileName << ":" << reason;
    }
    // A file system that keeps the bytes only when the file is closed (a full one, a network
    // one) says there whether it kept them.
    if (::close(handle) != 0 && written) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        qCWarning(lcInstallerInstallLog).noquote()
            << QString::fromLatin1("Cannot write the installation log \"%1\": %2")
                   .arg(fileName, reason);
        return false;
    }
    return written;
}

} // namespace Nuvex
