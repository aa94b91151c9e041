#include "keptfiles.h"

#include "installer/remote/protocol.h"
#include "installer/remote/remoteclient.h"
#include "installer/remote/remotefiles.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/translation.h"
#include "installer/system/systemerror.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {
namespace KeptFiles {

namespace {

QString joined(const QString &folder, const QByteArray &name)
{
    return folder + QLatin1Char('/') + QFile::decodeName(name);
}

Error keepError(const QString &path, int error)
{
    return Error(translated("Cannot keep %1 aside until the run ends: %2")
                     .arg(QDir::toNativeSeparators(path), systemErrorText(error)));
}

// Copies the file at from under the name staged, makes the copy's bytes durable, and only then
// gives it the name to (replacing what is there): a rollback puts back whatever has that name,
// and a copy cut short by a kill or a power loss must never be it. The name itself reaches the
// disk with the sync of its folder that ends the keeping.
void copyWholeTo(const QString &from, const QString &staged, const QString &to, const QString &path)
{
    QFile::remove(staged);
    QString reason;
    bool refused = false;
    if (!copyRegularFile(from, staged, &reason, &refused)) {
        throw Error(translated("Cannot keep %1 aside until the run ends: %2")
                        .arg(QDir::toNativeSeparators(path), reason));
    }
    const FileDescriptor written(
        ::open(QFile::encodeName(staged).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!written.isValid() || ::fsync(written.get()) != 0
        || ::rename(QFile::encodeName(staged).constData(), QFile::encodeName(to).constData())
            != 0) {
        const int error = errno;
        QFile::remove(staged);
        throw keepError(path, error);
    }
}

QByteArray readLinkAt(int directory, const QByteArray &name)
{
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t length
        = ::readlinkat(directory, name.constData(), buffer.data(), size_t(buffer.size()));
    return length < 0 ? QByteArray() : buffer.left(int(length));
}

// Gives the copy at name in folder to the owner (where this process may), the mode and the
// times of the original. Set-id bits stay only with the owner they were set for; times that a
// file system does not keep (a link's, on some) are no reason to fail.
bool takeOverAttributes(int to, const QByteArray &name, int fd, const struct stat &status)
{
    const bool link = S_ISLNK(status.st_mode);
    bool owned = status.st_uid == ::geteuid();
    if (::geteuid() == 0) {
        owned = (fd >= 0 ? ::fchown(fd, status.st_uid, status.st_gid)
                         : ::fchownat(to, name.constData(), status.st_uid, status.st_gid,
                             AT_SYMLINK_NOFOLLOW))
            == 0;
    }
    mode_t mode = status.st_mode & 07777;
    if (!owned)
        mode &= ~mode_t(S_ISUID | S_ISGID);
    if (!link && (fd >= 0 ? ::fchmod(fd, mode) : ::fchmodat(to, name.constData(), mode, 0)) != 0) {
        return false;
    }
    const struct timespec times[2] = { status.st_atim, status.st_mtim };
    if (fd >= 0)
        ::futimens(fd, times);
    else
        ::utimensat(to, name.constData(), times, AT_SYMLINK_NOFOLLOW);
    return true;
}

// A copy of the entry name of one open folder made anew as copyName in another, of its kind (a
// file with its bytes, a link as a link, a FIFO, socket or device as one), with the original's
// owner where this process may give it, mode and times; with synced, a file's bytes are on the
// disk when it returns. errno tells why not.
bool copyEntryAt(int from, const QByteArray &name, int to, const QByteArray &copyName,
    const struct stat &status, bool synced = false)
{
    if (S_ISLNK(status.st_mode)) {
        const QByteArray target = readLinkAt(from, name);
        return !target.isEmpty() && ::symlinkat(target.constData(), to, copyName.constData()) == 0
            && takeOverAttributes(to, copyName, -1, status);
    }
    if (!S_ISREG(status.st_mode)) {
        if (S_ISDIR(status.st_mode)) {
            errno = EISDIR;
            return false;
        }
        return ::mknodat(to, copyName.constData(), status.st_mode & (S_IFMT | 0600), status.st_rdev)
            == 0
            && takeOverAttributes(to, copyName, -1, status);
    }
    const FileDescriptor source(
        ::openat(from, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!source.isValid())
        return false;
    const FileDescriptor target(::openat(to, copyName.constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, status.st_mode & 0700));
    if (!target.isValid())
        return false;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(source.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0)
            break;
        if (!writeAll(target.get(), QByteArray::fromRawData(buffer, int(count))))
            return false;
    }
    return takeOverAttributes(to, copyName, target.get(), status)
        && (!synced || ::fsync(target.get()) == 0);
}

// The kept folder must take the links, whatever the original's mode is. One kept already (a
// part named twice, or inside a folder kept whole) is used as it is.
bool makeKeptFolder(int to, const QByteArray &name, const struct stat &status)
{
    if (::mkdirat(to, name.constData(), (status.st_mode & 07777) | S_IRWXU) == 0)
        return true;
    struct stat kept;
    return errno == EEXIST && ::fstatat(to, name.constData(), &kept, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISDIR(kept.st_mode);
}

// Notes what a keeping function made, for its caller to make durable.
void note(DurableWrites *written, const QString &path, bool linkIsOwn = false)
{
    if (written)
        written->add(path, linkIsOwn);
}

// A file or link kept by a second name, or as a copy; one kept already stays (it may be a copy
// that a rewrite in place must not reach). A second name reaches the disk with its folder (the
// file's bytes are the installation's, on the disk already); a copy's bytes are noted, at kept.
void keepEntryAt(int from, int to, const QByteArray &name, const struct stat &status,
    const QString &entry, const QString &kept, DurableWrites *written)
{
    if (::linkat(from, name.constData(), to, name.constData(), 0) == 0 || errno == EEXIST)
        return;
    const int linkError = errno;
    // A file of another file system mounted inside the installation is copied.
    if (!copyEntryAt(from, name, to, name, status))
        throw keepError(entry, linkError == EXDEV ? errno : linkError);
    note(written, kept, true);
}

// The entries of from kept in to (the folder kept at keptPath), and the folders below it alike.
void keepFolder(int from, int to, const QString &path, const QString &keptPath,
    const QSet<QByteArray> &excluded, DurableWrites *written)
{
    note(written, keptPath);
    QList<QByteArray> names;
    if (!directoryNames(from, &names))
        throw keepError(path, errno);
    for (const QByteArray &name : qAsConst(names)) {
        if (excluded.contains(name))
            continue;
        const QString entry = joined(path, name);
        struct stat status;
        if (::fstatat(from, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            throw keepError(entry, errno);
        }
        if (S_ISDIR(status.st_mode)) {
            if (!makeKeptFolder(to, name, status))
                throw keepError(entry, errno);
            const FileDescriptor subFrom(openDirectoryNoFollow(from, name.constData()));
            if (!subFrom.isValid())
                throw keepError(entry, errno);
            const FileDescriptor subTo(openDirectoryNoFollow(to, name.constData()));
            if (!subTo.isValid())
                throw keepError(entry, errno);
            keepFolder(subFrom.get(), subTo.get(), entry, joined(keptPath, name),
                QSet<QByteArray>(), written);
            continue;
        }
        keepEntryAt(from, to, name, status, entry, joined(keptPath, name), written);
    }
}

bool sameEntry(const struct stat &first, const struct stat &second)
{
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

enum class Restore { FoldersOnly, Everything };

// Whether the entry name of target is the kept copy's twin: of its kind, owner, mode and time,
// with the same bytes (a file) or the same text (a link).
// Without withTime, the time is not compared: a copy of a file that an undo may rewrite in place
// is taken with a time of its own.
bool sameAsCopyAt(
    int kept, int target, const QByteArray &name, const struct stat &status, bool withTime = true)
{
    struct stat current;
    if (::fstatat(target, name.constData(), &current, AT_SYMLINK_NOFOLLOW) != 0
        || current.st_mode != status.st_mode || current.st_uid != status.st_uid
        || current.st_gid != status.st_gid || current.st_size != status.st_size
        || current.st_rdev != status.st_rdev
        || (withTime
            && (current.st_mtim.tv_sec != status.st_mtim.tv_sec
                || current.st_mtim.tv_nsec != status.st_mtim.tv_nsec))) {
        return false;
    }
    if (S_ISLNK(status.st_mode))
        return readLinkAt(kept, name) == readLinkAt(target, name);
    if (!S_ISREG(status.st_mode))
        return true;
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const FileDescriptor first(::openat(kept, name.constData(), flags));
    const FileDescriptor second(::openat(target, name.constData(), flags));
    if (!first.isValid() || !second.isValid())
        return false;
    QFile one;
    QFile other;
    if (!one.open(first.get(), QIODevice::ReadOnly)
        || !other.open(second.get(), QIODevice::ReadOnly))
        return false;
    constexpr qint64 Block = 65536;
    for (;;) {
        const QByteArray bytes = one.read(Block);
        if (bytes != other.read(Block) || one.error() != QFileDevice::NoError
            || other.error() != QFileDevice::NoError) {
            return false;
        }
        if (bytes.isEmpty())
            return true;
    }
}

// The kept entry name copied into target under a name beside its own, whole and on the disk, and
// then given its name, replacing what is there. errno tells why not. An entry that is the copy's
// twin already stays: the undo never reached it, and a file system mounted read-only, or with
// no room left, lets nothing be written again.
bool putBackCopyAt(int kept, int target, const QByteArray &name, const struct stat &status)
{
    if (sameAsCopyAt(kept, target, name, status))
        return true;
    // A name free in the installation and among the kept entries: an entry there by that name
    // may be the user's, never kept, and stays as it is.
    QByteArray staged = name + ".restore";
    struct stat other;
    while (::fstatat(kept, staged.constData(), &other, AT_SYMLINK_NOFOLLOW) == 0
        || ::fstatat(target, staged.constData(), &other, AT_SYMLINK_NOFOLLOW) == 0) {
        staged += '~';
    }
    if (errno != ENOENT)
        return false;
    const bool copied = copyEntryAt(kept, name, target, staged, status, true);
    // What took the name meanwhile is not the copy.
    if (!copied && errno == EEXIST)
        return false;
    if (!copied || ::renameat(target, staged.constData(), target, name.constData()) != 0) {
        const int error = errno;
        ::unlinkat(target, staged.constData(), 0);
        errno = error;
        return false;
    }
    return true;
}

bool restoreFolder(int kept, int target, const QString &path, Restore what)
{
    QList<QByteArray> names;
    if (!directoryNames(kept, &names)) {
        qCWarning(lcInstallerInstallLog).noquote()
            << "Cannot read the kept files for" << QDir::toNativeSeparators(path) << ":"
            << systemErrorText(errno);
        return false;
    }
    bool complete = true;
    bool moved = false;
    for (const QByteArray &name : qAsConst(names)) {
        const QString entry = joined(path, name);
        struct stat keptStatus;
        if (::fstatat(kept, name.constData(), &keptStatus, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        struct stat current;
        const bool exists = ::fstatat(target, name.constData(), &current, AT_SYMLINK_NOFOLLOW) == 0;
        if (S_ISDIR(keptStatus.st_mode)) {
            if (!exists && ::mkdirat(target, name.constData(), keptStatus.st_mode & 07777) != 0) {
                qCWarning(lcInstallerInstallLog).noquote()
                    << "Cannot make the folder" << QDir::toNativeSeparators(entry)
                    << "again:" << systemErrorText(errno);
                complete = false;
                continue;
            }
            if (exists && !S_ISDIR(current.st_mode)) {
                qCWarning(lcInstallerInstallLog).noquote()
                    << "Cannot put back the folder" << QDir::toNativeSeparators(entry)
                    << ": something else is in its place.";
                complete = false;
                continue;
            }
            const FileDescriptor subKept(openDirectoryNoFollow(kept, name.constData()));
            const FileDescriptor subTarget(openDirectoryNoFollow(target, name.constData()));
            if (!subKept.isValid() || !subTarget.isValid()) {
                complete = false;
                continue;
            }
            complete = restoreFolder(subKept.get(), subTarget.get(), entry, what) && complete;
            continue;
        }
        if (what == Restore::FoldersOnly)
            continue;
        if (exists && sameEntry(current, keptStatus))
            continue;
        if (exists && S_ISDIR(current.st_mode)) {
            qCWarning(lcInstallerInstallLog).noquote()
                << "Cannot put back" << QDir::toNativeSeparators(entry)
                << ": a folder is in its place.";
            complete = false;
            continue;
        }
        // One step: the kept version takes the name, replacing what is there. A copy kept of
        // another file system's entry goes back as a copy.
        if (::renameat(kept, name.constData(), target, name.constData()) != 0
            && !(errno == EXDEV && putBackCopyAt(kept, target, name, keptStatus))) {
            qCWarning(lcInstallerInstallLog).noquote()
                << "Cannot put back" << QDir::toNativeSeparators(entry) << ":"
                << systemErrorText(errno);
            complete = false;
        } else {
            moved = true;
        }
    }
    // The names put back must survive a power loss before the kept ones are discarded.
    if (moved && ::fsync(target) != 0 && errno != EINVAL) {
        qCWarning(lcInstallerInstallLog).noquote()
            << "Cannot put back" << QDir::toNativeSeparators(path) << ":" << systemErrorText(errno);
        complete = false;
    }
    return complete;
}

// The folder and those above it, made by this process with the system's own calls: while rights
// are held, a file-name handler sends QDir's calls to the privileged server, and root would own
// what they make.
void makeFoldersHere(const QString &folder)
{
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    for (int i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path.at(i) == '/')
            ::mkdir(path.left(i).constData(), 0777);
    }
}

bool allChangeableHere(const QStringList &paths)
{
    return std::all_of(paths.cbegin(), paths.cend(), changeableHere);
}

// While the run holds administrator rights, what this process cannot do itself (keep from or put
// back into a folder that only the privileged server may change, or read a file only root may
// read) is done by the server, with these same walks: both ends count, the kept copy's and the
// installed file's. True when the server did the work (its result in *result); throws the error
// the function threw there.
bool servedByServer(
    bool doableHere, Protocol::KeptFunction function, const QStringList &arguments, bool *result)
{
    if (doableHere || !RemoteClient::isInstanceActive())
        return false;
    QString errorString;
    if (!keptFilesThroughServer(int(function), arguments, result, &errorString))
        return false;
    if (!errorString.isEmpty())
        throw Error(errorString);
    return true;
}

// The installation's folder and the folder it is kept in, both opened without following a link;
// the kept folder is made, or may already be there.
struct OpenedFolders
{
    FileDescriptor from;
    FileDescriptor to;
};

OpenedFolders openTargetAndTree(const QString &target, const QString &tree, bool treeMayExist)
{
    OpenedFolders folders;
    folders.from = FileDescriptor(::open(
        QFile::encodeName(target).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folders.from.isValid())
        throw keepError(target, errno);
    if (::mkdir(QFile::encodeName(tree).constData(), S_IRWXU) != 0
        && !(treeMayExist && errno == EEXIST)) {
        throw keepError(tree, errno);
    }
    folders.to = FileDescriptor(::open(
        QFile::encodeName(tree).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folders.to.isValid())
        throw keepError(tree, errno);
    return folders;
}

} // namespace

// Names only: a file information object would ask the server about them. A file is changed by
// changing its folder's names (the kept version is renamed into place).
bool changeableHere(const QString &path)
{
    QString folder = QDir::cleanPath(path);
    struct stat status;
    if (::lstat(QFile::encodeName(folder).constData(), &status) == 0 && !S_ISDIR(status.st_mode))
        folder = folder.left(qMax(1, folder.lastIndexOf(QLatin1Char('/'))));
    while (folder.size() > 1 && ::access(QFile::encodeName(folder).constData(), F_OK) != 0)
        folder = folder.left(qMax(1, folder.lastIndexOf(QLatin1Char('/'))));
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

bool needsRightsToPutBack(const RunJournal::Kept &entry)
{
    return !changeableHere(entry.path)
        || (!entry.copy.isEmpty() && (!changeableHere(entry.copy) || !readableHere(entry.copy)));
}

bool readableHere(const QString &path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return true; // nothing to read, or a link, whose text anyone may read
    return ::access(QFile::encodeName(path).constData(), R_OK) == 0;
}

void keepTree(
    const QString &target, const QString &tree, const QStringList &excluded, DurableWrites *written)
{
    bool result = false;
    if (servedByServer(allChangeableHere({ tree }), Protocol::KeptFunction::KeepTree,
            QStringList { target, tree } + excluded, &result)) {
        return;
    }
    const OpenedFolders folders = openTargetAndTree(target, tree, false);
    QSet<QByteArray> names;
    for (const QString &name : excluded)
        names.insert(QFile::encodeName(name));
    keepFolder(folders.from.get(), folders.to.get(), target, tree, names, written);
}

namespace {

// One part of keepEntries, walked by descriptors from the open target folder (and tree, the
// folder kept at treePath).
void keepEntry(int target, int tree, const QString &targetPath, const QString &treePath,
    const QString &part, DurableWrites *written)
{
    const bool whole = part.endsWith(QLatin1Char('/'));
    const QStringList names = part.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (names.isEmpty() || names.contains(QLatin1String("."))
        || names.contains(QLatin1String(".."))) {
        return;
    }
    FileDescriptor from(::fcntl(target, F_DUPFD_CLOEXEC, 0));
    FileDescriptor to(::fcntl(tree, F_DUPFD_CLOEXEC, 0));
    if (!from.isValid() || !to.isValid())
        throw keepError(targetPath, errno);
    QString entry = targetPath;
    // The deepest folder of the tree that this part made or added to: it and those above it.
    QString kept = treePath;
    for (int i = 0; i < names.size(); ++i) {
        const QByteArray name = QFile::encodeName(names.at(i));
        entry += QLatin1Char('/') + names.at(i);
        struct stat status;
        if (::fstatat(from.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                note(written, kept);
                return;
            }
            throw keepError(entry, errno);
        }
        const bool last = i + 1 == names.size();
        if (!S_ISDIR(status.st_mode)) {
            // A link or file on the way: what the part names lies elsewhere, and nothing that
            // goes through a link is the installation's to keep.
            if (last) {
                keepEntryAt(from.get(), to.get(), name, status, entry,
                    kept + QLatin1Char('/') + names.at(i), written);
            }
            note(written, kept);
            return;
        }
        if (!makeKeptFolder(to.get(), name, status))
            throw keepError(entry, errno);
        kept += QLatin1Char('/') + names.at(i);
        FileDescriptor subFrom(openDirectoryNoFollow(from.get(), name.constData()));
        if (!subFrom.isValid())
            throw keepError(entry, errno);
        FileDescriptor subTo(openDirectoryNoFollow(to.get(), name.constData()));
        if (!subTo.isValid())
            throw keepError(entry, errno);
        from = std::move(subFrom);
        to = std::move(subTo);
    }
    if (whole) {
        keepFolder(from.get(), to.get(), entry, kept, QSet<QByteArray>(), written);
        return;
    }
    note(written, kept);
    // What the system leaves in a folder (a ".DS_Store") goes with it when an undo removes the
    // folder.
    static const QByteArray systemFile(".DS_Store");
    struct stat status;
    if (::fstatat(from.get(), systemFile.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(status.st_mode)) {
        keepEntryAt(from.get(), to.get(), systemFile, status,
            entry + QLatin1Char('/') + QFile::decodeName(systemFile),
            kept + QLatin1Char('/') + QFile::decodeName(systemFile), written);
    }
}

// Parts sent to the server in requests well below its largest packet.
QList<QStringList> inChunks(const QStringList &parts)
{
    constexpr int ChunkCharacters = 4 * 1024 * 1024;
    QList<QStringList> chunks { QStringList() };
    int size = 0;
    for (const QString &part : parts) {
        if (size > 0 && size + part.size() > ChunkCharacters) {
            chunks.append(QStringList());
            size = 0;
        }
        chunks.last().append(part);
        size += part.size() + 1;
    }
    return chunks;
}

} // namespace

void keepEntries(
    const QString &target, const QString &tree, const QStringList &parts, DurableWrites *written)
{
    const QList<QStringList> chunks = inChunks(parts);
    bool result = false;
    if (servedByServer(allChangeableHere({ tree }), Protocol::KeptFunction::KeepEntries,
            QStringList { target, tree } + chunks.constFirst(), &result)) {
        // The server kept the first part: the others go there too, or the run stops here.
        for (int i = 1; i < chunks.size(); ++i) {
            if (!servedByServer(allChangeableHere({ tree }), Protocol::KeptFunction::KeepEntries,
                    QStringList { target, tree } + chunks.at(i), &result)) {
                throw keepError(target, ECONNRESET);
            }
        }
        return;
    }
    const OpenedFolders folders = openTargetAndTree(target, tree, true);
    note(written, tree);
    for (const QString &part : parts)
        keepEntry(folders.from.get(), folders.to.get(), target, tree, part, written);
}

void keepAsCopy(
    const QString &target, const QString &tree, const QString &path, DurableWrites *written)
{
    bool result = false;
    if (servedByServer(allChangeableHere({ tree }) && readableHere(path),
            Protocol::KeptFunction::KeepAsCopy, { target, tree, path }, &result))
        return;
    const QString cleanTarget = QDir::cleanPath(target);
    const QString cleanPath = QDir::cleanPath(path);
    if (!cleanPath.startsWith(cleanTarget + QLatin1Char('/')))
        return;
    const QString relative = cleanPath.mid(cleanTarget.size() + 1);
    const QString kept = tree + QLatin1Char('/') + relative;
    const QFileInfo keptInfo(kept);
    if (!keptInfo.isFile() || keptInfo.isSymLink() || hasLinkBelow(tree, relative))
        return;
    // Kept as a copy already (the file lies on another file system): no rewrite reaches it.
    struct stat status;
    if (::lstat(QFile::encodeName(kept).constData(), &status) == 0 && status.st_nlink == 1)
        return;
    // The copy is made outside the tree, in the kept folder, and then takes the kept link's
    // name, so the tree never lacks the entry nor ever holds a part of a copy that a rollback
    // would put into the installation.
    copyWholeTo(kept, QFileInfo(tree).absolutePath() + QLatin1String("/copying"), kept, path);
    note(written, kept);
}

void keepCopy(const QString &path, const QString &copy, DurableWrites *written)
{
    bool result = false;
    // The copy's folder is this process's own where it may make it: a folder the server made
    // in the user's installation would be root's, and stay when the run ends.
    const bool copyChangeable = changeableHere(copy);
    if (copyChangeable)
        makeFoldersHere(QFileInfo(copy).absolutePath());
    if (servedByServer(copyChangeable && readableHere(path), Protocol::KeptFunction::KeepCopy,
            { path, copy }, &result)) {
        return;
    }
    const QFileInfo info(path);
    QDir().mkpath(QFileInfo(copy).absolutePath());
    // The journal names the copy before it is made, and a rollback puts back whatever has its
    // name: a copy cut short by a kill would replace the file with part of it. It takes its name
    // only once it is whole and on the disk.
    const QString staged = copy + QLatin1String(".part");
    QFile::remove(staged);
    if (info.isSymLink()) {
        const QByteArray link = readLinkAt(AT_FDCWD, QFile::encodeName(path));
        if (link.isEmpty()
            || ::symlink(link.constData(), QFile::encodeName(staged).constData()) != 0) {
            throw keepError(path, errno);
        }
        if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(copy).constData())
            != 0) {
            const int error = errno;
            QFile::remove(staged);
            throw keepError(path, error);
        }
        note(written, copy, true);
        return;
    }
    copyWholeTo(path, staged, copy, path);
    note(written, copy);
}

namespace {

bool restoreTreeOf(const QString &tree, const QString &target, Restore what)
{
    bool result = false;
    const Protocol::KeptFunction function = what == Restore::FoldersOnly
        ? Protocol::KeptFunction::RestoreFolders
        : Protocol::KeptFunction::RestoreTree;
    if (servedByServer(allChangeableHere({ tree, target }), function, { tree, target }, &result))
        return result;
    const FileDescriptor kept(::open(
        QFile::encodeName(tree).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!kept.isValid())
        return errno == ENOENT;
    // The installation folder itself may have gone with an undo; it comes back first.
    QDir().mkpath(target);
    const FileDescriptor into(::open(
        QFile::encodeName(target).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!into.isValid()) {
        qCWarning(lcInstallerInstallLog).noquote()
            << "Cannot put back the kept files into" << QDir::toNativeSeparators(target) << ":"
            << systemErrorText(errno);
        return false;
    }
    return restoreFolder(kept.get(), into.get(), target, what);
}

// The copy's bytes written into the file at path itself; false (errno set) when the file is not
// a regular file with other names, or the bytes cannot all be written. The space is taken
// first, so that a full disk leaves the file as it was.
bool restoreInPlace(const QString &copy, const QString &path)
{
    const FileDescriptor into(::open(
        QFile::encodeName(path).constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    if (!into.isValid() || ::fstat(into.get(), &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_nlink < 2) {
        return false;
    }
    QFile source(copy);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = source.readAll();
    if (!bytes.isEmpty()) {
        const int error = ::posix_fallocate(into.get(), 0, off_t(bytes.size()));
        if (error != 0) {
            errno = error;
            return false;
        }
    }
    return writeAll(into.get(), bytes) && ::ftruncate(into.get(), off_t(bytes.size())) == 0
        && ::fsync(into.get()) == 0;
}

} // namespace

bool restoreTree(const QString &tree, const QString &target)
{
    return restoreTreeOf(tree, target, Restore::Everything);
}

bool restoreFolders(const QString &tree, const QString &target)
{
    return restoreTreeOf(tree, target, Restore::FoldersOnly);
}

bool restoreCopy(const QString &copy, const QString &path)
{
    bool result = false;
    if (servedByServer(allChangeableHere({ copy, path }) && readableHere(copy),
            Protocol::KeptFunction::RestoreCopy, { copy, path }, &result))
        return result;
    const QFileInfo info(copy);
    if (!info.exists() && !info.isSymLink())
        return true;
    const QFileInfo current(path);
    if (!info.isSymLink() && current.isFile() && !current.isSymLink()) {
        struct stat status;
        if (::lstat(QFile::encodeName(path).constData(), &status) == 0 && status.st_nlink > 1) {
            if (restoreInPlace(copy, path))
                return true;
            qCWarning(lcInstallerInstallLog).noquote()
                << "Cannot put back" << QDir::toNativeSeparators(path) << ":"
                << systemErrorText(errno);
            return false;
        }
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Beside the path, so the last step is a rename on its own file system.
    const QString staged = path + QLatin1String(".restore");
    QFile::remove(staged);
    bool made = false;
    if (info.isSymLink()) {
        const QByteArray link = readLinkAt(AT_FDCWD, QFile::encodeName(copy));
        made = !link.isEmpty()
            && ::symlink(link.constData(), QFile::encodeName(staged).constData()) == 0;
    } else {
        QString reason;
        bool refused = false;
        made = copyRegularFile(copy, staged, &reason, &refused);
    }
    if (made
        && ::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData())
            == 0) {
        return true;
    }
    qCWarning(lcInstallerInstallLog).noquote()
        << "Cannot put back" << QDir::toNativeSeparators(path) << ":" << systemErrorText(errno);
    QFile::remove(staged);
    return false;
}

bool putBack(const QString &tree, const QString &target, const QList<RunJournal::Kept> &outside,
    const std::function<void()> &reperform, const std::function<void(bool)> &holdRights)
{
    // With rights held, every file call goes to the privileged server: what the user may change
    // is put back without them, or root would own what it makes there.
    const auto withRights = [&holdRights](bool needed, const std::function<bool()> &step) {
        if (!needed || !holdRights)
            return step();
        struct Held
        {
            const std::function<void(bool)> &hold;
            explicit Held(const std::function<void(bool)> &function)
                : hold(function)
            {
                hold(true);
            }
            ~Held() { hold(false); }
        } held(holdRights);
        return step();
    };
    const auto outsideBack = [&outside, &withRights]() {
        bool complete = true;
        for (auto it = outside.crbegin(); it != outside.crend(); ++it) {
            const bool needed = needsRightsToPutBack(*it);
            if (it->kind == RunJournal::KeptKind::File) {
                complete = withRights(needed, [it]() { return restoreCopy(it->copy, it->path); })
                    && complete;
            } else if (it->kind == RunJournal::KeptKind::Folder) {
                complete
                    = withRights(needed, [it]() { return QDir().mkpath(it->path); }) && complete;
            }
        }
        return complete;
    };
    const bool treeNeedsRights
        = !tree.isEmpty() && (!changeableHere(target) || !changeableHere(tree));
    // The programs run again where they once ran: among the folders and the files outside
    // that they found then. The kept files then have the last word on every file they cover,
    // also on those the programs have just written (a log a program appends to would have two
    // lines otherwise). A program that needs a file of the installation itself does not find
    // it: putting the kept files back first would leave a program's writes into them for good.
    outsideBack();
    if (!tree.isEmpty())
        withRights(treeNeedsRights, [&]() { return restoreFolders(tree, target); });
    reperform();
    bool complete = outsideBack();
    if (!tree.isEmpty()) {
        complete = withRights(treeNeedsRights, [&]() {
            return restoreTreeOf(tree, target, Restore::Everything);
        }) && complete;
    }
    return complete;
}

namespace {

// The entries kept below the open folder kept that target (-1: missing) does not hold as kept,
// by their paths below path.
void addDiffering(int kept, int target, const QString &path, QStringList *differing)
{
    QList<QByteArray> names;
    if (!directoryNames(kept, &names)) {
        differing->append(path);
        return;
    }
    for (const QByteArray &name : qAsConst(names)) {
        const QString entry = joined(path, name);
        struct stat keptStatus;
        if (::fstatat(kept, name.constData(), &keptStatus, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        struct stat current;
        const bool exists = target >= 0
            && ::fstatat(target, name.constData(), &current, AT_SYMLINK_NOFOLLOW) == 0;
        if (S_ISDIR(keptStatus.st_mode)) {
            const FileDescriptor subKept(openDirectoryNoFollow(kept, name.constData()));
            const FileDescriptor subTarget(exists && S_ISDIR(current.st_mode)
                    ? openDirectoryNoFollow(target, name.constData())
                    : -1);
            const int before = differing->size();
            if (subKept.isValid())
                addDiffering(subKept.get(), subTarget.get(), entry, differing);
            else
                differing->append(entry);
            if (differing->size() == before && !subTarget.isValid())
                differing->append(entry + QLatin1Char('/'));
            continue;
        }
        if (exists
            && (sameEntry(current, keptStatus)
                || sameAsCopyAt(kept, target, name, keptStatus, false))) {
            continue;
        }
        differing->append(entry);
    }
}

} // namespace

QStringList differingFromKept(
    const QString &keptFolder, const QString &target, QStringList *outsideCopies)
{
    QStringList differing;
    const QString tree = keptFolder + QLatin1String("/tree");
    const FileDescriptor kept(::open(
        QFile::encodeName(tree).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (kept.isValid()) {
        const FileDescriptor into(::open(QFile::encodeName(target).constData(),
            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        addDiffering(kept.get(), into.get(), target, &differing);
    } else if (errno != ENOENT) {
        differing.append(tree);
    }
    // A copy is taken whole, under a name of its own, before it gets its number.
    const QDir outside(keptFolder + QLatin1String("/outside"));
    const QStringList copies = outside.entryList(
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &copy : copies) {
        if (!copy.endsWith(QLatin1String(".part")))
            outsideCopies->append(outside.filePath(copy));
    }
    return differing;
}

void discard(const QString &folder)
{
    // The journal's second name, only inside the folder itself: never through a link at its name.
    struct stat status;
    if (::lstat(QFile::encodeName(folder).constData(), &status) == 0 && S_ISDIR(status.st_mode))
        ::unlink(QFile::encodeName(RunJournal::keptJournalIn(folder)).constData());
    removeTree(folder, TreeRemoval::Everything, [](const QString &path, bool, int error) {
        qCWarning(lcInstallerInstallLog).noquote()
            << "Cannot remove" << QDir::toNativeSeparators(path) << ":" << systemErrorText(error);
        return true;
    });
}

void removeCreated(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir().rmdir(path);
    else
        QFile::remove(path);
}

QStringList listing(const QString &folder, const QString &part)
{
    QStringList paths;
    // A link at the folder's name (a payload may unpack one there) holds no records of ours:
    // nothing is listed, and so nothing is removed, where it leads.
    if (QFileInfo(folder).isSymLink())
        return paths;
    QString start = folder;
    if (!part.isEmpty()) {
        const QFileInfo entry(folder + QLatin1Char('/') + part);
        if (!entry.exists() && !entry.isSymLink())
            return paths;
        const bool walked = entry.isDir() && !entry.isSymLink();
        paths.append(walked ? part + QLatin1Char('/') : part);
        if (!walked)
            return paths;
        start = entry.filePath();
    }
    QDirIterator it(start, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = QDir(folder).relativeFilePath(path);
        paths.append(info.isDir() && !info.isSymLink() ? relative + QLatin1Char('/') : relative);
    }
    paths.sort();
    return paths;
}

void removeAddedSince(const QString &folder, const QStringList &before,
    const std::function<bool(const QString &)> &mayRemove, const QString &part)
{
    const QSet<QString> known(before.cbegin(), before.cend());
    QStringList added = listing(folder, part);
    // Deepest first: what a folder holds goes before the folder.
    std::sort(added.begin(), added.end(), std::greater<QString>());
    for (const QString &entry : qAsConst(added)) {
        const QString path = folder + QLatin1Char('/') + entry;
        if (!known.contains(entry) && mayRemove(path))
            removeCreated(path);
    }
}

} // namespace KeptFiles
} // namespace Nuvex
