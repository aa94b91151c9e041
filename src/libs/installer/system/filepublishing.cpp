// Replacing a file in one step: bytes published whole by a rename and a file moved over another,
// through the privileged server where only root may write the folder.
#include "fileutils.h"

#include "globals.h"

#include "installer/system/privilegedfiles.h"

#include "lumotools/system/selfrestarter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

bool publishFile(const QString &path, const QByteArray &bytes, bool ownerOnly,
    const FileOwnership *ownership, bool *inPlace)
{
    if (inPlace)
        *inPlace = false;
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // A folder only root may write, in a run that holds administrator rights: the
        // privileged server publishes the file the same way, with its rights. A file that keeps
        // an owner of its own is not given away by it.
        const PrivilegedFiles *server = PrivilegedFiles::installed();
        if ((error == EACCES || error == EPERM) && !ownership && server && server->isActive()) {
            QString reason;
            if (server->publishFile(path, bytes, ownerOnly, &reason))
                return true;
            qCWarning(lcInstallerInstallLog).noquote()
                << "Cannot write" << QDir::toNativeSeparators(path)
                << "through the privileged server:" << reason;
        }
        errno = error;
        return false;
    }
    bool written = ownerOnly ? ::fchmod(fd, S_IRUSR | S_IWUSR) == 0
                             : ::fchmod(fd, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH) == 0;
    if (written && ownership) {
        struct stat status;
        written = ::fstat(fd, &status) == 0;
        // Only a privileged writer can give a file away; anyone else keeps it as it is.
        if (written && (status.st_uid != ownership->owner || status.st_gid != ownership->group)
            && ::fchown(fd, ownership->owner, ownership->group) != 0 && errno != EPERM) {
            written = false;
        }
    }
    written = written && writeAll(fd, bytes);
    written = written && ::fsync(fd) == 0;
    // After the change of owner, which drops set-id bits, and after the bytes, so that a file kept
    // readable by others never held a part of them while it was still being written.
    written = written && (!ownership || ::fchmod(fd, mode_t(ownership->mode) & 07777) == 0);
    written = ::close(fd) == 0 && written;
    // The new name, too, must be on the disk before anything relies on the file.
    if (written && ::rename(temporary.constData(), QFile::encodeName(path).constData()) == 0) {
        if (inPlace)
            *inPlace = true;
        return syncFolderOf(path);
    }
    const int error = errno;
    ::unlink(temporary.constData());
    errno = error;
    return false;
}

namespace {

bool syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    // A file system that cannot sync a folder (some network ones) has nothing to report.
    const bool synced = result == 0 || errno == EINVAL;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

} // namespace

bool syncFolderOf(const QString &path)
{
    const QByteArray name = QFile::encodeName(QDir::cleanPath(path));
    const int slash = name.lastIndexOf('/');
    return syncFolder(slash > 0 ? name.left(slash) : QByteArray(slash == 0 ? "/" : "."));
}

bool syncFileSystemOf(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::syncfs(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

bool syncFileSystemsOf(const QStringList &paths)
{
    // Each path counts by the folder it is or that holds it (a missing one by the nearest
    // folder above it that exists): a folder can be opened where a file may not be read.
    QMap<dev_t, QStringList> folders;
    QSet<QString> seen;
    for (const QString &path : paths) {
        QString folder = QDir::cleanPath(path);
        struct stat status;
        if (::lstat(QFile::encodeName(folder).constData(), &status) != 0
            || !S_ISDIR(status.st_mode)) {
            folder = QFileInfo(folder).absolutePath();
        }
        while (!seen.contains(folder)
            && (::stat(QFile::encodeName(folder).constData(), &status) != 0
                || !S_ISDIR(status.st_mode))
            && folder != QLatin1String("/")) {
            folder = QFileInfo(folder).absolutePath();
        }
        if (seen.contains(folder))
            continue;
        seen.insert(folder);
        if (::stat(QFile::encodeName(folder).constData(), &status) == 0)
            folders[status.st_dev].append(folder);
    }
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        // One folder of each file system that this process may open serves. Where it may open
        // none of them (root's folders of a privileged run), a folder above them on the same file
        // system does: a sync is of the whole file system, whichever of its folders names it.
        bool synced = false;
        for (const QString &candidate : it.value()) {
            for (QString folder = candidate;;) {
                if (syncFileSystemOf(folder)) {
                    synced = true;
                    break;
                }
                if (errno != EACCES && errno != EPERM)
                    return false;
                const QString above = QFileInfo(folder).absolutePath();
                struct stat status;
                if (above == folder || ::stat(QFile::encodeName(above).constData(), &status) != 0
                    || status.st_dev != it.key()) {
                    break;
                }
                folder = above;
            }
            if (synced)
                break;
        }
        if (!synced) {
            errno = EACCES;
            return false;
        }
    }
    return true;
}

bool writeAll(int fd, const QByteArray &data)
{
    for (qint64 done = 0; done < data.size();) {
        const ssize_t count = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0) {
            errno = EIO;
            return false;
        }
        done += count;
    }
    return true;
}

namespace {

// A process without a restarter (a tool, a test) has no request to clear.
void setRestartRequest(bool restart)
{
    if (restart || SelfRestarter::restartOnQuit())
        SelfRestarter::setRestartOnQuit(restart);
}

} // namespace

bool deferredRename(
    const QString &oldName, const QString &newName, bool restart, QString *errorString)
{
    // rename(2) replaces the file at the new name in one step: there is no moment at which the
    // new name is missing, and a failure leaves it as it was. Deleting first, then renaming,
    // would leave nothing there when the rename fails.
    if (::rename(QFile::encodeName(oldName).constData(), QFile::encodeName(newName).constData())
        != 0) {
        const int error = errno;
        QString reason = QString::fromLocal8Bit(std::strerror(error));
        // A folder only root may write, while the run holds administrator rights.
        const PrivilegedFiles *server = PrivilegedFiles::installed();
        const bool moved = (error == EACCES || error == EPERM) && server && server->isActive()
            && server->renameOverwrite(oldName, newName, &reason);
        if (!moved) {
            if (errorString)
                *errorString = reason;
            setRestartRequest(false);
            return false;
        }
    }
    setRestartRequest(restart);
    // A name moved where the server moved it is the server's to sync.
    if (!syncFolderOf(newName) && errno != EACCES && errno != EPERM) {
        if (errorString)
            *errorString = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace Nuvex
