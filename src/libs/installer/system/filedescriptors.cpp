// Files by descriptor: folders listed and opened, files and logs opened for writing,
// never through a link swapped in; and whether two names or descriptors are one file.
#include "fileutils.h"

#include "installer/system/privilegedfiles.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

int lockWithoutWaiting(int fd)
{
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result;
}

bool directoryNames(int directory, QList<QByteArray> *names)
{
    // A new open of the same folder, not a duplicate: a duplicate shares the read position, so
    // a second listing of the folder (or one in another thread) would start where this one ends.
    int listing;
    do {
        listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (listing < 0 && errno == EINTR);
    if (listing < 0)
        return false;
    DIR *dir = ::fdopendir(listing);
    if (!dir) {
        const int error = errno;
        ::close(listing);
        errno = error;
        return false;
    }
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names->append(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    errno = error;
    return error == 0;
}

namespace {

bool sameIdentity(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool isSameFile(const QString &first, const QString &second)
{
    struct stat a;
    struct stat b;
    return ::stat(QFile::encodeName(first).constData(), &a) == 0
        && ::stat(QFile::encodeName(second).constData(), &b) == 0 && sameIdentity(a, b);
}

bool isSameOpenFile(int first, int second)
{
    struct stat a;
    struct stat b;
    return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && sameIdentity(a, b);
}

int openDirectoryNoFollow(int parent, const char *name, bool pathOnly)
{
    const int access = pathOnly ? O_PATH : O_RDONLY;
    int fd;
    do {
        fd = ::openat(parent, name, access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void FileDescriptor::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool openForWritingNoFollow(QFile *file, QString *errorString)
{
    // The handle of a file that the privileged server serves is a number in the server: no
    // descriptor of this process can be compared with it. The server does the whole open.
    if (PrivilegedFiles::isServedFile(file)) {
        if (PrivilegedFiles::installed()->openServedFileNoFollow(
                file, QIODevice::ReadWrite | QIODevice::Truncate))
            return true;
        if (errorString) {
            *errorString = file->errorString().isEmpty()
                ? QStringLiteral("not a regular file, or a link")
                : file->errorString();
        }
        return false;
    }
    const QByteArray path = QFile::encodeName(file->fileName());
    int fd;
    do {
        // Non-blocking, so that opening a fifo planted at the path cannot hang.
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    FileDescriptor descriptor(fd);
    struct stat status;
    if (fd >= 0 && ::fstat(fd, &status) == 0 && !S_ISREG(status.st_mode))
        errno = EINVAL;
    else if (fd >= 0 && ::ftruncate(fd, 0) == 0) {
        // The file object opens by name (so that it keeps it); what it opened must be the file
        // checked here, not something swapped in since. It must not create anything either: a
        // dangling link swapped in would have its target made.
        if (file->open(QIODevice::ReadWrite | QIODevice::ExistingOnly)
            && isSameOpenFile(fd, file->handle()))
            return true;
        file->close();
        errno = EEXIST;
    }
    if (errorString)
        *errorString = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

namespace {

int logOpenFlags(QIODevice::OpenMode openMode)
{
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    if ((openMode & QIODevice::ReadWrite) == QIODevice::ReadWrite)
        flags |= O_RDWR;
    else
        flags |= O_WRONLY;
    if (openMode & QIODevice::Append)
        flags |= O_APPEND;
    else if (openMode & QIODevice::Truncate)
        flags |= O_TRUNC;
    return flags;
}

} // namespace

int openLogNoFollow(const QByteArray &path, QIODevice::OpenMode openMode, bool *created)
{
    return openLogNoFollowAt(AT_FDCWD, path, openMode, created);
}

int openLogNoFollowAt(
    int folder, const QByteArray &name, QIODevice::OpenMode openMode, bool *created)
{
    const int flags = logOpenFlags(openMode);
    // A file that appears or goes between the two opens sends us round again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int handle = ::openat(folder, name.constData(), flags | O_CREAT | O_EXCL, 0644);
        if (handle != -1) {
            *created = true;
            return handle;
        }
        if (errno != EEXIST)
            return -1;
        const int existing = ::openat(folder, name.constData(), flags);
        if (existing != -1 || errno != ENOENT) {
            *created = false;
            return existing;
        }
    }
    return -1;
}

namespace {

// Whether only root can have put the link of that owner into the open folder, or swap it.
bool onlyRootPlacesLinksIn(int folder, uid_t linkOwner)
{
    struct stat status;
    if (::fstat(folder, &status) != 0 || status.st_uid != 0)
        return false;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return true;
    return (status.st_mode & S_ISVTX) && linkOwner == 0;
}

FileDescriptor openRoot()
{
    return FileDescriptor(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The components of a path, "" and "." left out, in their order.
void prependComponents(const QByteArray &path, std::deque<QByteArray> *rest)
{
    const QList<QByteArray> parts = path.split('/');
    for (auto it = parts.crbegin(); it != parts.crend(); ++it) {
        if (!it->isEmpty() && *it != ".")
            rest->push_front(*it);
    }
}

} // namespace

bool holdPath(const QByteArray &path, bool followLast, bool makeFolders, HeldPath *held)
{
    if (!path.startsWith('/') || path.contains('\0')) {
        errno = EINVAL;
        return false;
    }
    FileDescriptor folder = openRoot();
    if (!folder.isValid())
        return false;
    std::deque<QByteArray> rest;
    prependComponents(path, &rest);
    // As the kernel's own walk: a circle of links ends with ELOOP.
    int linksLeft = 40;
    while (!rest.empty()) {
        const QByteArray name = rest.front();
        rest.pop_front();
        const bool last = rest.empty();
        if (name == "..") {
            FileDescriptor parent(openDirectoryNoFollow(folder.get(), ".."));
            if (!parent.isValid())
                return false;
            folder = std::move(parent);
            continue;
        }
        struct stat status;
        if (::fstatat(folder.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return false;
            if (last) {
                held->folder = std::move(folder);
                held->name = name;
                return true;
            }
            if (!makeFolders)
                return false;
            if (::mkdirat(folder.get(), name.constData(), 0777) != 0 && errno != EEXIST)
                return false;
        } else if (S_ISLNK(status.st_mode)) {
            if (last && !followLast) {
                held->folder = std::move(folder);
                held->name = name;
                return true;
            }
            if (!onlyRootPlacesLinksIn(folder.get(), status.st_uid) || --linksLeft < 0) {
                errno = ELOOP;
                return false;
            }
            QByteArray target(PATH_MAX, '\0');
            const ssize_t length
                = ::readlinkat(folder.get(), name.constData(), target.data(), size_t(PATH_MAX));
            if (length <= 0 || length >= PATH_MAX) {
                errno = length < 0 ? errno : ENAMETOOLONG;
                return false;
            }
            target.truncate(int(length));
            if (target.startsWith('/')) {
                folder = openRoot();
                if (!folder.isValid())
                    return false;
            }
            prependComponents(target, &rest);
            continue;
        } else if (last) {
            held->folder = std::move(folder);
            held->name = name;
            return true;
        }
        // Opened without following a link: a folder swapped for one since the look above fails.
        FileDescriptor next(openDirectoryNoFollow(folder.get(), name.constData()));
        if (!next.isValid())
            return false;
        folder = std::move(next);
    }
    held->folder = std::move(folder);
    held->name = QByteArrayLiteral(".");
    return true;
}

} // namespace Nuvex
