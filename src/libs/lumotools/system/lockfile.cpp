#include "lockfile.h"

#include "lockfile_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace LumoUpdater {

namespace {

QString errorText(const char *text, const QString &filename)
{
    return QCoreApplication::translate("LockFile", text)
        .arg(QDir::toNativeSeparators(filename), QString::fromLocal8Bit(std::strerror(errno)));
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

bool LockFile::lock()
{
    if (d->locked)
        return true;

    d->errorString.clear();
    // The file usually lives in the shared temporary folder: a symbolic link planted under its
    // name must not make us write our process id into another file.
    errno = 0;
    d->handle = ::open(QFile::encodeName(d->filename).constData(),
        O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (d->handle == -1) {
        d->errorString = errorText("Cannot create lock file \"%1\": %2", d->filename);
        d->handle = 0;
        return false;
    }

    // The lock comes first: a process that is refused it must not overwrite the holder's id.
    errno = 0;
    if (::flock(d->handle, LOCK_EX | LOCK_NB) == -1) {
        d->errorString = errorText("Cannot obtain the lock for file \"%1\": %2", d->filename);
        ::close(d->handle);
        d->handle = 0;
        return false;
    }
    d->locked = true;

    const QByteArray pid = QByteArray::number(qint64(::getpid()));
    errno = 0;
    bool written = ::ftruncate(d->handle, 0) == 0;
    for (qint64 done = 0; written && done < pid.size();) {
        const ssize_t count
            = ::pwrite(d->handle, pid.constData() + done, size_t(pid.size() - done), off_t(done));
        if (count < 0 && errno == EINTR)
            continue;
        written = count > 0;
        if (written)
            done += count;
    }
    if (!written) {
        d->errorString = errorText("Cannot write PID to lock file \"%1\": %2", d->filename);
        ::flock(d->handle, LOCK_UN);
        ::close(d->handle);
        d->handle = 0;
        d->locked = false;
    }
    return d->locked;
}

bool LockFile::unlock()
{
    d->errorString.clear();
    if (!d->locked)
        return true;

    errno = 0;
    if (::flock(d->handle, LOCK_UN | LOCK_NB) == -1) {
        d->errorString = errorText("Cannot release the lock for file \"%1\": %2", d->filename);
        return false;
    }
    d->locked = false;
    ::unlink(QFile::encodeName(d->filename).constData());
    ::close(d->handle);
    d->handle = 0;
    return true;
}

} // namespace LumoUpdater
