#pragma once

// A file or folder that not even root may change: an immutable one cannot be written, renamed or
// deleted, nor can a name be added to or removed from an immutable folder. What a step meets when
// it cannot change a path, tried by root (the tests run as root, who may change anything else).

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Sets or clears one of a file's attribute flags (FS_IMMUTABLE_FL, FS_APPEND_FL); false where
// the file system has no such flag (or the path cannot be opened).
inline bool setAttributeFlag(const QString &path, int flag, bool set)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = set ? flags | flag : flags & ~flag;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

// Sets or clears the immutable flag; false where the file system has no such flag (or the path
// cannot be opened).
inline bool setImmutable(const QString &path, bool immutable)
{
    return setAttributeFlag(path, FS_IMMUTABLE_FL, immutable);
}
