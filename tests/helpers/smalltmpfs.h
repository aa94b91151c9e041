#pragma once

// The temporary folder on a file system of a few pages: a tmpfs of `size` mounted on an
// existing folder, which TMPDIR names while this lives. Mounting needs the rights to mount
// (tests run as root); isMounted() tells whether it worked. At its end TMPDIR is what it was,
// and the file system is unmounted and the folder removed.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

// Writes a file "filler" into the folder until its disk has not one byte left for this
// process; false when it could not.
inline bool fillToTheLastByte(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder + QLatin1String("/filler")).constData(),
        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    for (const int size : { 1024 * 1024, 64 * 1024, 4096, 512, 1 }) {
        const QByteArray block(size, 'f');
        while (::write(fd, block.constData(), size_t(size)) > 0) { }
    }
    const bool full = ::write(fd, "f", 1) < 0 && errno == ENOSPC;
    ::close(fd);
    struct statvfs disk;
    return full && ::statvfs(QFile::encodeName(folder).constData(), &disk) == 0
        && disk.f_bavail == 0;
}

class SmallTemporaryFolder
{
public:
    explicit SmallTemporaryFolder(const QString &folder, const char *size = "size=36k")
        : m_folder(folder)
        , m_previousTmp(qgetenv("TMPDIR"))
        , m_mounted(::mount("sandrel-full", QFile::encodeName(folder).constData(), "tmpfs",
                        MS_NOSUID | MS_NODEV, size)
              == 0)
    {
        if (m_mounted)
            qputenv("TMPDIR", QFile::encodeName(folder));
    }

    ~SmallTemporaryFolder()
    {
        if (!m_mounted)
            return;
        qputenv("TMPDIR", m_previousTmp);
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
        QDir(m_folder).removeRecursively();
    }

    SmallTemporaryFolder(const SmallTemporaryFolder &) = delete;
    SmallTemporaryFolder &operator=(const SmallTemporaryFolder &) = delete;

    bool isMounted() const { return m_mounted; }

    // Takes all but what the file system then has left with a file of the given size
    // ("filler"); false when it cannot be written whole. emptied() removes it again.
    bool fill(qint64 bytes) const
    {
        QFile filler(fillerPath());
        return filler.open(QIODevice::WriteOnly)
            && filler.write(QByteArray(int(bytes), 'x')) == bytes && filler.flush();
    }
    bool emptied() const { return QFile::remove(fillerPath()); }

private:
    QString fillerPath() const { return m_folder + QLatin1String("/filler"); }

    const QString m_folder;
    const QByteArray m_previousTmp;
    const bool m_mounted;
};
