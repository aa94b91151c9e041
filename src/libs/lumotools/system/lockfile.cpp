#include "lockfile.h"

#include "lockfile_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LumoUpdater {

namespace {

// A lock taken on a file whose name its holder removed before we locked it excludes nobody:
// lock() opens the name again, a few times at most.
constexpr int MaxLockAttempts = 5;

QString errorText(const char *text, const QString &filename, const QString &reason)
{
    return QCoreApplication::translate("LockFile", text)
        .arg(QDir::toNativeSeparators(filename), reason);
}

QString errorText(const char *text, const QString &filename)
{
    return errorText(text, filename, QString::fromLocal8Bit(std::strerror(errno)));
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

LockFile::LockFile(const QString &name)
    : d(new LockFilePrivate)
{
    d->filename = name;
}

LockFile::~LockFile()
{
    delete d;
}

QString LockFile::errorString() const
{
    return d->errorString;
}

bool LockFile::belongsToAnotherUser() const
{
    return d->anotherUsers;
}

bool LockFile::lock()
{
    if (d->locked)
        return true;

    d->errorString.clear();
    d->anotherUsers = false;
    const QByteArray path = QFile::encodeName(d->filename);
    for (int attempt = 0; attempt < MaxLockAttempts; ++attempt) {
        // The file usually lives in the shared temporary folder: a symbolic link planted under
        // its name must not make us write our process id into another file, and a FIFO must not
        // block the open.
        errno = 0;
        const int handle = ::open(
            path.constData(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (handle == -1) {
            const int error = errno;
            struct stat existing;
            d->anotherUsers = (error == EACCES || error == EPERM)
                && ::lstat(path.constData(), &existing) == 0 && existing.st_uid != ::geteuid();
            errno = error;
            d->errorString = errorText("Cannot create lock file \"%1\": %2", d->filename);
            return false;
        }

        // Only a file of our own is emptied and written: not a device or FIFO, not a file
        // that is also reachable under another name, and not another user's (which root can
        // open where the system lets it open others' files in a sticky folder): that one is
        // theirs, neither locked nor written, and no sign of a run of ours.
        struct stat held;
        errno = 0;
        QString refusal;
        if (::fstat(handle, &held) == -1) {
            refusal = QString::fromLocal8Bit(std::strerror(errno));
        } else if (held.st_uid != ::geteuid()) {
            d->anotherUsers = true;
            refusal = QCoreApplication::translate("LockFile", "The file belongs to user id %1")
                          .arg(held.st_uid);
        } else if (!S_ISREG(held.st_mode)) {
            refusal = QCoreApplication::translate("LockFile", "Not a regular file");
        } else if (held.st_nlink > 1) {
            refusal = QCoreApplication::translate("LockFile", "The file has other links");
        }
        if (!refusal.isEmpty()) {
            d->errorString = errorText("Cannot create lock file \"%1\": %2", d->filename, refusal);
            ::close(handle);
            return false;
        }

        // The lock comes first: a process that is refused it must not overwrite the holder's id.
        errno = 0;
        if (::flock(handle, LOCK_EX | LOCK_NB) == -1) {
            d->errorString = errorText("Cannot obtain the lock for file \"%1\": %2", d->filename);
            ::close(handle);
            return false;
        }

        // The holder before us removes the name before it releases the lock. When we opened the
        // file before that, our lock is on a file that the next process will not find.
        struct stat named;
        if (::lstat(path.constData(), &named) == -1 || !sameFile(named, held)) {
            ::close(handle);
            continue;
        }

        d->handle = handle;
        d->locked = true;
        const QByteArray pid = QByteArray::number(qint64(::getpid()));
        errno = 0;
        bool written = ::ftruncate(d->handle, 0) == 0;
        for (qint64 done = 0; written && done < pid.size();) {
            const ssize_t count = ::pwrite(
                d->handle, pid.constData() + done, size_t(pid.size() - done), off_t(done));
            if (count < 0 && errno == EINTR)
                continue;
            written = count > 0;
            if (written)
                done += count;
        }
        if (!written) {
            d->errorString = errorText("Cannot write PID to lock file \"%1\": %2", d->filename);
            ::unlink(path.constData());
            ::flock(d->handle, LOCK_UN);
            ::close(d->handle);
            d->handle = 0;
            d->locked = false;
        }
        return d->locked;
    }

    errno = EAGAIN;
    d->errorString = errorText("Cannot obtain the lock for file \"%1\": %2", d->filename);
    return false;
}

bool LockFile::unlock()
{
    d->errorString.clear();
    if (!d->locked)
        return true;

    // The name goes while the lock is still held: a process that opens the name afterwards
    // makes a new file, and one that opened the old file finds the name gone once it holds the
    // lock. A name that no longer leads to our file belongs to someone else and stays.
    const QByteArray path = QFile::encodeName(d->filename);
    struct stat held;
    struct stat named;
    if (::fstat(d->handle, &held) == 0 && ::lstat(path.constData(), &named) == 0
        && sameFile(named, held)) {
        ::unlink(path.constData());
    }

    errno = 0;
    if (::flock(d->handle, LOCK_UN | LOCK_NB) == -1) {
        d->errorString = errorText("Cannot release the lock for file \"%1\": %2", d->filename);
        return false;
    }
    d->locked = false;
    ::close(d->handle);
    d->handle = 0;
    return true;
}

} // namespace LumoUpdater
