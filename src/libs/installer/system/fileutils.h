#pragma once

#include <QIODevice>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

QT_BEGIN_NAMESPACE
class QFile;
class QFileInfo;
class QUrl;
QT_END_NAMESPACE

// The system's, from <sys/stat.h>.
struct stat;

// File and directory helpers shared by every part of the library. Failures are thrown as
// Nuvex::Error unless a helper is told to ignore them; the message names the failing path.
namespace Nuvex {

class Error;

// The two permission sets the installer gives to what it writes, as QFile::Permissions flags.
enum DefaultFilePermissions {
    PlainFileMode = 0x6644, // 0644: data files, logs, settings
    ProgramFileMode = 0x7755 // 0755: executables and directories
};

QString humanReadableSize(const qint64 &size, int precision = 2);

bool isLocalUrl(const QUrl &url);
QString pathFromUrl(const QUrl &url);

void removeFiles(const QString &path, bool ignoreErrors = false);
void removeDirectory(const QString &path, bool ignoreErrors = false);

// What a tree removal takes away besides directories: everything, or nothing (then only empty
// directories go, with the ".DS_Store" files the system leaves in them).
enum class TreeRemoval { Everything, EmptyDirectoriesOnly };

// Told about each entry that cannot be removed: its path, whether it is a directory, and the
// error number; answers whether the removal goes on.
using TreeRemovalFailure = std::function<bool(const QString &path, bool isDirectory, int error)>;

// The one walk that removes a tree. It works on directory descriptors and never follows a
// symbolic link: a link anywhere, the path itself included (also written "link/" or "link/."),
// is removed as a link, so a folder swapped for a link during the walk cannot lead it elsewhere.
// FIFOs, sockets and devices are removed like files. A path that names no directory (nor a
// link) is a failure with ENOTDIR. True when nothing is left at the path afterwards.
bool removeTree(const QString &path, TreeRemoval mode, const TreeRemovalFailure &onFailure);
void removeDirectoryThreaded(const QString &path, bool ignoreErrors = false);
// Removes the entry name of the folder held open at folder (a file, a link, or a folder with all
// it holds) with the same walk, on a thread of its own, with this process's rights, whatever the
// folder's own name leads to by now; path names the entry in messages. Failures throw Error, or
// are only logged with ignoreErrors.
void removeEntryThreaded(
    int folder, const QByteArray &name, const QString &path, bool ignoreErrors = false);
void removeSystemGeneratedFiles(const QString &path);

bool setDefaultFilePermissions(const QString &fileName, DefaultFilePermissions permissions);
bool setDefaultFilePermissions(QFile *file, DefaultFilePermissions permissions);

void copyDirectoryContents(const QString &sourceDir, const QString &targetDir);

// Why the entry at the path (links followed) is not copied as a file: empty for anything but a
// FIFO, a socket or a device, which are refused before they are opened (an open may block for
// ever or act on a device).
QString specialFileCopyError(const QString &path);

// Copies the file at the path (links followed) to a new file with the same permissions; an
// existing target is never replaced. A FIFO, socket or device is refused (refused set, the
// text naming it) before it is opened, and the source is opened without blocking and checked
// again, so one swapped in meanwhile cannot hang the copy. Otherwise a failure gives the reason
// and removes the partial target.
bool copyRegularFile(const QString &from, const QString &to, QString *errorString, bool *refused);

// Whether a folder between the base (not included) and the path's last component is a symbolic
// link: a path recorded below the base would then lead somewhere else. The path is relative to the
// base.
bool hasLinkBelow(const QString &base, const QString &relativePath);

// Whether both paths name the same file (device and inode, links resolved); false when either
// cannot be examined. Copying a file onto itself would empty it.
bool isSameFile(const QString &first, const QString &second);
// The same for two open descriptors, which no rename or link swapped in later can change.
bool isSameOpenFile(int first, int second);
// The names inside an open directory, "." and ".." left out, read in full before the caller
// acts on any of them, so removing or adding entries does not disturb the listing. The folder is
// read through a new open of it: the descriptor's own position is neither used nor moved, so
// the same descriptor may be listed again, also from several threads at once. False with errno
// set when it cannot be read.
bool directoryNames(int directory, QList<QByteArray> *names);
// Opens the folder called name inside the open folder parent, never through a symbolic link
// (a link there fails with ELOOP or ENOTDIR); retried on EINTR. -1 with errno on failure. With
// pathOnly it is held by O_PATH, which needs no right to read the folder: enough to look up,
// make and remove entries in it (with the rights to search and write it), not to list it.
int openDirectoryNoFollow(int parent, const char *name, bool pathOnly = false);
// Takes an exclusive flock on fd without waiting, retried on EINTR: 0, or -1 with errno
// (EWOULDBLOCK where another open file holds it).
int lockWithoutWaiting(int fd);

// An open descriptor, closed when it goes out of scope (also when an error is thrown on the way).
class FileDescriptor
{
    Q_DISABLE_COPY(FileDescriptor)

public:
    explicit FileDescriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    FileDescriptor(FileDescriptor &&other) noexcept
        : m_fd(other.release())
    {
    }
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }
    ~FileDescriptor() { reset(); }
    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset();

private:
    int m_fd;
};

// A path held as the open folder that contains its last component, and that component's name.
struct HeldPath
{
    FileDescriptor folder;
    QByteArray name; // "." when the path names the folder itself
};

// Walks an absolute path from "/" one component at a time through folder descriptors, as a
// process with root's rights must in folders that other users may write. A symbolic link on the
// way is followed only where nobody but root could have put it: in a folder that root owns and
// no one else may write, or in a root-owned sticky folder (as /tmp) when root owns the link too.
// Any other link fails the walk with ELOOP, and a folder swapped for a link while the walk holds
// its parent is never entered. The last component is looked up the same way with followLast,
// and left as it is (a link or not, for the caller's O_NOFOLLOW call relative to the folder)
// without it. With makeFolders, missing folders on the way are made (mkdirat, 0777 less the
// umask). False with errno set when the path cannot be held.
bool holdPath(const QByteArray &path, bool followLast, bool makeFolders, HeldPath *held);

// Opens the file named by file->fileName() for reading and writing, created when missing and
// truncated, never through a symbolic link at that path (a link fails with ELOOP) and never
// anything but a regular file (a device or a pipe fails with EINVAL). On failure the file stays
// closed and errorString holds the reason.
bool openForWritingNoFollow(QFile *file, QString *errorString);

// Opens a log for writing (read-write when the mode says so, appending or truncating as it
// says), created 0644 when missing, never through a symbolic link at its name (ELOOP) and
// without blocking (a FIFO at the name must not hang the caller); created tells whether this
// call made the file. The caller checks what it opened. -1 with errno on failure.
int openLogNoFollow(const QByteArray &path, QIODevice::OpenMode openMode, bool *created);
// The same for a name inside an open folder.
int openLogNoFollowAt(
    int folder, const QByteArray &name, QIODevice::OpenMode openMode, bool *created);

// Writes every byte, retrying short writes and EINTR; false with errno set otherwise (EIO when
// the device took nothing).
bool writeAll(int fd, const QByteArray &data);
// Publishes the bytes at the path by a rename, so that the path names the old file or the whole
// new one, never a part, and a symbolic link standing at the path is replaced, never written
// through. The temporary file beside it is created exclusively and owner-only, and opened up to
// 0644 before its first byte unless ownerOnly is set: a password never lies in a file that
// someone else could have opened. False with errno set when nothing was published.
// With an ownership, the temporary file gets that owner, group and mode before it takes the
// name: set afterwards through the name, they could land on whatever the folder's owner had put
// there meanwhile. A file that took the name while the disk refused to keep the name (the sync
// of its folder failed) is published but not kept: false, with errno set and inPlace true.
struct FileOwnership
{
    uint owner = 0;
    uint group = 0;
    uint mode = 0;
};
bool publishFile(const QString &path, const QByteArray &bytes, bool ownerOnly,
    const FileOwnership *ownership = nullptr, bool *inPlace = nullptr);
void mkpath(const QString &path);

QString generateTemporaryFileName(const QString &templ = QString());

// Moves oldName over newName in one step (rename(2)), so newName names either the old file or
// the new one at every moment, and sets the process's restart-on-quit request to restart. False
// with errorString set when the move failed; newName is then untouched.
bool deferredRename(
    const QString &oldName, const QString &newName, bool restart, QString *errorString = nullptr);

// Makes the names in the folder that holds path (a rename, a new link) survive a power loss:
// fsync(2) of that folder. False with errno set when the disk refuses.
bool syncFolderOf(const QString &path);
// Makes everything written to the file system that holds path survive a power loss:
// syncfs(2). False with errno set when the disk refuses.
bool syncFileSystemOf(const QString &path);
// The same once for each file system that holds one of the paths (a missing path counts by the
// nearest folder above it that exists; a folder this process may not open by a folder above it
// on the same file system). False with errno set when a disk refuses, or when no folder of a
// file system may be opened.
bool syncFileSystemsOf(const QStringList &paths);

// What a run wrote, made to survive a power loss before its commit record, waiting only for
// those writes (not for other programs' data on the same disk): each file the run created or
// changed by fdatasync(2), each folder whose entries changed (the folder of every path added,
// up to the folder that holds root for a path below root, and every folder added) by fsync(2).
// No path is resolved: each is opened as named, without following a link at its end, and only
// a regular file is opened for reading (never a FIFO or a device). Where a path cannot be
// reached any more (no right to open it, no /proc), where the run may have written through a
// link it did not make, and for each path added whole, the whole file system that holds it is
// synced instead (syncfs(2)).
class DurableWrites
{
public:
    explicit DurableWrites(const QString &root);

    // A file or folder the run created, changed or removed (a removed one counts by the folder
    // that held it, or the nearest one above it that is left). linkIsOwn: a link at the path is
    // one the run made, and its folder makes it durable.
    void add(const QString &path, bool linkIsOwn = false);
    // A folder whose content changed in ways nobody listed (a program the run started may have
    // written anywhere in it): its whole file system is synced.
    void addWhole(const QString &path);

    // False with errno set when the disk refuses, or when no folder of a file system to sync
    // whole may be opened.
    bool sync();

private:
    QString m_root;
    // Each path with whether a link there is the run's own.
    QList<QPair<QString, bool>> m_paths;
    QStringList m_whole;
};

// Whether anything, a dangling link included, stands at the path itself (lstat(2)). Only "no
// such entry" (ENOENT, or ENOTDIR: a file where a folder of the path should be) means that
// nothing is there; any other failure to look (no right to search a folder, a loop of links, an
// I/O error) throws Nuvex::Error naming the path and the reason, for a caller that would
// otherwise take the entry as missing and act on that. With status, what lstat(2) found.
bool entryExists(const QString &path, struct stat *status = nullptr);
// The error of a path that could not be looked at (or into), with the reason.
Error examinationError(const QString &path, const QString &reason);
// Whether anything, a dangling link included, stands at the path itself; false also where it
// cannot be looked at (see entryExists for a caller that must tell the two apart).
bool existsOrIsLink(const QString &path);

qint64 fileSize(const QFileInfo &info);
bool isInBundle(const QString &path, QString *bundlePath = nullptr);
QString replacePath(const QString &path, const QString &before, const QString &after);
void replaceHighDpiImage(QString &imagePath);

void trimmedCopyConfigData(
    const QString &configFile, const QString &targetFile, const QStringList &elementsToRemove);

} // namespace Nuvex
