// Replacing a file in one step: bytes published whole by a rename and a file moved over another,
// through the privileged server where only root may write the folder.
#include "fileutils.h"

#include "globals.h"

#include "installer/system/privilegedfiles.h"
#include "installer/system/selfrestarter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRunnable>
#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <vector>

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

// A flush, made again when a signal broke into it.
int retrying(int (*call)(int), int fd)
{
    int result;
    do {
        result = call(fd);
    } while (result != 0 && errno == EINTR);
    return result;
}

bool syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A file system that cannot sync a folder (some network ones) has nothing to report.
    const bool synced = retrying(::fsync, fd) == 0 || errno == EINVAL;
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
    // Never waiting for a writer, should a FIFO stand there.
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = retrying(::syncfs, fd) == 0;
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

namespace {

// How a path added to DurableWrites was found.
enum class Reached {
    Synced, // a regular file, flushed; or nothing that holds data of its own (a FIFO, a device)
    Folder, // a folder: its own entries are synced with the folders
    Missing, // nothing there: its folder holds the change
    OwnLink, // a link the run made: its folder holds it
    Whole, // cannot be reached as named: its file system is synced whole
    Failed // the disk refused (errno)
};

struct PathSync
{
    QByteArray name;
    bool linkIsOwn = false;
    Reached reached = Reached::Failed;
    int error = 0;
    // For Whole: what names the file system (the file a foreign link leads to, or the path).
    QByteArray whole;
};

// The file an O_PATH descriptor names, opened for reading: the same file whatever has been put
// at its name meanwhile. Only for a regular file or a folder, so that no device is opened.
int reopenForReading(int pathFd)
{
    char name[64];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", pathFd);
    int fd;
    do {
        fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A link the run did not make may have been written through (a settings file that is a link to
// another one): the file system of what it leads to is synced whole, without resolving where
// the file lies; a link that leads nowhere, or to neither a file nor a folder, by its own.
Reached syncThroughLink(const QByteArray &name)
{
    const int pathFd = ::open(name.constData(), O_PATH | O_CLOEXEC);
    if (pathFd < 0)
        return Reached::Whole;
    struct stat status;
    int fd = -1;
    if (::fstat(pathFd, &status) == 0 && (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)))
        fd = reopenForReading(pathFd);
    ::close(pathFd);
    if (fd < 0)
        return Reached::Whole;
    const bool synced = retrying(::syncfs, fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced ? Reached::Synced : Reached::Failed;
}

void syncPath(PathSync *entry)
{
    const int pathFd = ::open(entry->name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (pathFd < 0) {
        entry->reached
            = errno == ENOENT || errno == ENOTDIR ? Reached::Missing : Reached::Whole;
        entry->whole = entry->name;
        return;
    }
    struct stat status;
    if (::fstat(pathFd, &status) != 0) {
        entry->reached = Reached::Whole;
        entry->whole = entry->name;
    } else if (S_ISDIR(status.st_mode)) {
        entry->reached = Reached::Folder;
    } else if (S_ISLNK(status.st_mode)) {
        entry->reached = entry->linkIsOwn ? Reached::OwnLink : syncThroughLink(entry->name);
        if (entry->reached == Reached::Failed)
            entry->error = errno;
        entry->whole = entry->name;
    } else if (!S_ISREG(status.st_mode)) {
        entry->reached = Reached::Synced;
    } else {
        const int fd = reopenForReading(pathFd);
        if (fd < 0) {
            entry->reached = Reached::Whole;
            entry->whole = entry->name;
        } else if (retrying(::fdatasync, fd) != 0 && errno != EINVAL) {
            entry->reached = Reached::Failed;
            entry->error = errno;
        } else {
            entry->reached = Reached::Synced;
        }
        if (fd >= 0)
            ::close(fd);
    }
    ::close(pathFd);
}

// Runs work(i) for each i below count on a few threads at once: a file system that receives
// flushes side by side writes one journal commit for all of them.
template<typename Work>
void forEachAtOnce(int count, const Work &work)
{
    const int threads = qBound(1, qMin(QThread::idealThreadCount(), 8), qMax(count, 1));
    if (threads == 1) {
        for (int i = 0; i < count; ++i)
            work(i);
        return;
    }
    std::atomic<int> next { 0 };
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    for (int t = 0; t < threads; ++t) {
        pool.start(QRunnable::create([&] {
            for (int i = next++; i < count; i = next++)
                work(i);
        }));
    }
    pool.waitForDone();
}

QString folderOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? path.left(slash) : QStringLiteral("/");
}

} // namespace

DurableWrites::DurableWrites(const QString &root)
    : m_root(QDir::cleanPath(root))
{
}

void DurableWrites::add(const QString &path, bool linkIsOwn)
{
    m_paths.append(qMakePair(QDir::cleanPath(path), linkIsOwn));
}

void DurableWrites::addWhole(const QString &path)
{
    m_whole.append(QDir::cleanPath(path));
}

bool DurableWrites::sync()
{
    // Each path once; a link is the run's own if any record that names it made it.
    QHash<QString, int> index;
    std::vector<PathSync> entries;
    for (const auto &path : qAsConst(m_paths)) {
        if (path.first.isEmpty() || !path.first.startsWith(QLatin1Char('/')))
            continue;
        const auto it = index.constFind(path.first);
        if (it != index.constEnd()) {
            entries[size_t(*it)].linkIsOwn = entries[size_t(*it)].linkIsOwn || path.second;
            continue;
        }
        index.insert(path.first, int(entries.size()));
        PathSync entry;
        entry.name = QFile::encodeName(path.first);
        entry.linkIsOwn = path.second;
        entries.push_back(entry);
    }
    forEachAtOnce(int(entries.size()), [&entries](int i) { syncPath(&entries[size_t(i)]); });

    // The folders whose entries changed: that of each path, with those above it up to the one
    // that holds the root (each may have been made by the run), and each folder named itself.
    QSet<QString> folders;
    QStringList whole = m_whole;
    const QString rootPrefix = m_root + QLatin1Char('/');
    for (const PathSync &entry : entries) {
        if (entry.reached == Reached::Failed) {
            errno = entry.error;
            return false;
        }
        const QString path = QFile::decodeName(entry.name);
        if (entry.reached == Reached::Whole)
            whole.append(QFile::decodeName(entry.whole));
        if (entry.reached == Reached::Folder)
            folders.insert(path);
        for (QString folder = folderOf(path);; folder = folderOf(folder)) {
            const bool seen = folders.contains(folder);
            folders.insert(folder);
            if (seen || !(folder.startsWith(rootPrefix) || folder == m_root))
                break;
        }
    }
    QStringList sorted(folders.cbegin(), folders.cend());
    std::vector<int> results(size_t(sorted.size()), 0);
    forEachAtOnce(sorted.size(), [&](int i) {
        if (!syncFolder(QFile::encodeName(sorted.at(i))))
            results[size_t(i)] = errno;
    });
    // A folder gone with what it held: the nearest one above it that is left holds the change.
    // One that cannot be opened (root's, in a run without rights) is synced with its whole file
    // system.
    QSet<QString> tried(folders);
    for (int i = 0; i < sorted.size(); ++i) {
        QString folder = sorted.at(i);
        for (int error = results[size_t(i)]; error != 0;) {
            if (error == EACCES || error == EPERM) {
                whole.append(folder);
                break;
            }
            if (error != ENOENT && error != ENOTDIR) {
                errno = error;
                return false;
            }
            folder = folderOf(folder);
            if (tried.contains(folder))
                break;
            tried.insert(folder);
            error = syncFolder(QFile::encodeName(folder)) ? 0 : errno;
        }
    }
    whole.removeDuplicates();
    return whole.isEmpty() || syncFileSystemsOf(whole);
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
