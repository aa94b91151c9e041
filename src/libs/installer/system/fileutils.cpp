#include "fileutils.h"

#include "errors.h"
#include "globals.h"

#include "installer/system/ownedtemporaryfolder.h"
#include "installer/system/privilegedfiles.h"

#include "lumotools/system/selfrestarter.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryFile>
#include <QTextStream>
#include <QThread>
#include <QUrl>
#include <QVector>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Nuvex", text);
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString errnoToQString(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A trailing slash makes the system resolve a link: "link/" names the directory it points to.
QString withoutTrailingSlashes(const QString &path)
{
    int end = path.size();
    while (end > 1 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    return path.left(end);
}

bool isSymLinkEntry(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(withoutTrailingSlashes(path)).constData(), &st) == 0
        && S_ISLNK(st.st_mode);
}

class RemoveDirectoryThread : public QThread
{
public:
    RemoveDirectoryThread(const QString &path, bool ignoreErrors)
        : m_path(path)
        , m_ignoreErrors(ignoreErrors)
    {
        setObjectName(QLatin1String("RemoveDirectory"));
    }

    QString error() const { return m_error; }

protected:
    void run() override
    {
        try {
            removeDirectory(m_path, m_ignoreErrors);
        } catch (const Error &e) {
            m_error = e.message();
        }
    }

private:
    QString m_error;
    const QString m_path;
    const bool m_ignoreErrors;
};

// Reports a removal failure: thrown, or only logged when the caller ignores errors.
void removalFailed(const QString &message, bool ignoreErrors)
{
    if (!ignoreErrors)
        throw Error(message);
    qCWarning(lcInstallerInstallLog).noquote() << message;
}

} // namespace

QString humanReadableSize(const qint64 &size, int precision)
{
    static const QStringList units = { QCoreApplication::translate("Nuvex", "bytes"),
        QCoreApplication::translate("Nuvex", "KB"), QCoreApplication::translate("Nuvex", "MB"),
        QCoreApplication::translate("Nuvex", "GB"), QCoreApplication::translate("Nuvex", "TB"),
        QCoreApplication::translate("Nuvex", "PB"), QCoreApplication::translate("Nuvex", "EB"),
        QCoreApplication::translate("Nuvex", "ZB"), QCoreApplication::translate("Nuvex", "YB") };

    double value = double(size);
    int unit = 0;
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    return QString::fromLatin1("%1 %2").arg(value, 0, 'f', precision).arg(units.at(unit));
}

bool isLocalUrl(const QUrl &url)
{
    return url.scheme().isEmpty() || url.scheme().toLower() == QLatin1String("file");
}

QString pathFromUrl(const QUrl &url)
{
    if (isLocalUrl(url))
        return url.toLocalFile();
    const QString text = url.toString();
    if (url.scheme() == QLatin1String("resource"))
        return text.mid(8);
    return text;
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

// Unlinks anything but a directory; a read-only file gets its owner's write permission and one
// more try. The error number of the first failure, or 0.
int unlinkNonDirectory(int directory, const char *name, const struct stat &status)
{
    if (::unlinkat(directory, name, 0) == 0 || errno == ENOENT)
        return 0;
    const int error = errno;
    if (S_ISREG(status.st_mode) && !(status.st_mode & S_IWUSR)
        && ::fchmodat(directory, name, (status.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW) == 0
        && (::unlinkat(directory, name, 0) == 0 || errno == ENOENT)) {
        return 0;
    }
    return error;
}

class TreeRemover
{
public:
    TreeRemover(TreeRemoval mode, const TreeRemovalFailure &onFailure, const QString &topPath)
        : m_mode(mode)
        , m_onFailure(onFailure)
        , m_topPath(topPath)
    {
    }

    bool stopped() const { return m_stopped; }

    // Removes one entry of an open directory, the folder at `folder` (the top entry's path is
    // the remover's own). An entry that changes its kind between the look and the removal (a
    // folder swapped for a link, say) is looked at again, a few times. The entry's path is made
    // only when it is needed: a temporary tree holds thousands of empty folders.
    void removeEntry(int parent, const QByteArray &name, const QString &folder, bool isTop)
    {
        const auto path = [&] {
            return isTop ? m_topPath : folder + QLatin1Char('/') + QFile::decodeName(name);
        };
        for (int attempt = 0; attempt < 8; ++attempt) {
            struct stat status;
            if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                const int error = errno;
                if (error != ENOENT)
                    fail(path(), false, error);
                return;
            }
            if (S_ISDIR(status.st_mode)) {
                // Most folders of a temporary tree are empty: they go without being listed.
                // A link swapped in meanwhile is no folder to this call and is looked at again.
                if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
                    return;
                if (errno == ENOTDIR)
                    continue;
                const FileDescriptor directory(openDirectoryNoFollow(parent, name.constData()));
                int openError = 0;
                if (!directory.isValid()) {
                    if (errno == ELOOP || errno == ENOTDIR)
                        continue;
                    if (errno == ENOENT)
                        return;
                    // A directory that cannot be listed can still go when it is empty.
                    openError = errno;
                } else {
                    removeContents(directory.get(), path());
                    if (m_stopped)
                        return;
                }
                if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
                    return;
                if (errno == ENOTDIR)
                    continue;
                const int error = openError != 0 && errno == ENOTEMPTY ? openError : errno;
                fail(path(), true, error);
                return;
            }
            if (isTop && !S_ISLNK(status.st_mode)) {
                fail(path(), true, ENOTDIR);
                return;
            }
            if (m_mode == TreeRemoval::EmptyDirectoriesOnly && !isTop) {
                if (S_ISREG(status.st_mode) && name == ".DS_Store")
                    ::unlinkat(parent, name.constData(), 0);
                return;
            }
            const int error = unlinkNonDirectory(parent, name.constData(), status);
            if (error == 0)
                return;
            if (error == EISDIR)
                continue;
            fail(path(), false, error);
            return;
        }
        fail(path(), false, EAGAIN);
    }

    void removeContents(int directory, const QString &path)
    {
        QList<QByteArray> names;
        if (!directoryNames(directory, &names)) {
            fail(path, true, errno);
            if (m_stopped)
                return;
        }
        for (const QByteArray &name : qAsConst(names)) {
            removeEntry(directory, name, path, false);
            if (m_stopped)
                return;
        }
    }

private:
    void fail(const QString &path, bool isDirectory, int error)
    {
        if (!m_onFailure(path, isDirectory, error))
            m_stopped = true;
    }

    const TreeRemoval m_mode;
    const TreeRemovalFailure &m_onFailure;
    const QString m_topPath;
    bool m_stopped = false;
};

// The path without trailing separators and trailing "." components: "link/." and "link/" name
// the link itself here, not the directory it points to.
QString withoutTrailingDots(const QString &path)
{
    QString result = withoutTrailingSlashes(path);
    while (result.endsWith(QLatin1String("/."))) {
        result.chop(2);
        result = withoutTrailingSlashes(result.isEmpty() ? QStringLiteral("/") : result);
    }
    return result;
}

} // namespace

bool removeTree(const QString &path, TreeRemoval mode, const TreeRemovalFailure &onFailure)
{
    if (path.isEmpty())
        return true;

    // The folders above the path are the caller's choice and may be reached through links; the
    // path's last component and everything below it are examined without following any.
    const QString cleaned = withoutTrailingDots(path);
    const int slash = cleaned.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash < 0 ? QStringLiteral(".")
        : slash == 0                     ? QStringLiteral("/")
                                         : cleaned.left(slash);
    const QByteArray name = QFile::encodeName(cleaned.mid(slash + 1));
    if (name.isEmpty() || name == "." || name == "..") {
        // The root, or a path that names its folder only by dots: no walk starts there.
        onFailure(path, true, EINVAL);
        return false;
    }

    // A run that holds administrator rights has the server do the same walk with its rights;
    // the run's own temporary folders stay the user's.
    const PrivilegedFiles *server = PrivilegedFiles::installed();
    const QString absolute = server ? server->nameForServer(cleaned) : cleaned;
    if (server && server->isActive() && !OwnedTemporaryFolder::holds(absolute)) {
        bool removed = false;
        try {
            if (server->removeTree(absolute, int(mode), onFailure, &removed))
                return removed;
        } catch (const Error &error) {
            qCWarning(lcInstallerInstallLog).noquote()
                << "Cannot remove" << native(path)
                << "through the privileged server:" << error.message();
            onFailure(path, true, EIO);
            return false;
        }
    }

    const FileDescriptor parent(
        ::open(QFile::encodeName(parentPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.isValid()) {
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        onFailure(path, true, errno);
        return false;
    }

    TreeRemover remover(mode, onFailure, cleaned);
    remover.removeEntry(parent.get(), name, parentPath, true);
    struct stat status;
    return !remover.stopped()
        && ::fstatat(parent.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0
        && errno == ENOENT;
}

void removeFiles(const QString &path, bool ignoreErrors)
{
    // A link is not a directory to empty: listing it would list, and then delete, its target.
    const FileDescriptor directory(
        ::open(QFile::encodeName(withoutTrailingSlashes(path)).constData(),
            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory.isValid())
        return;
    QList<QByteArray> names;
    directoryNames(directory.get(), &names);
    for (const QByteArray &name : qAsConst(names)) {
        struct stat status;
        if (::fstatat(directory.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0
            || S_ISDIR(status.st_mode)) {
            continue;
        }
        const int error = unlinkNonDirectory(directory.get(), name.constData(), status);
        if (error != 0) {
            removalFailed(tr("Cannot remove file \"%1\": %2")
                              .arg(native(path + QLatin1Char('/') + QFile::decodeName(name)),
                                  errnoToQString(error)),
                ignoreErrors);
        }
    }
}

void removeDirectory(const QString &path, bool ignoreErrors)
{
    removeTree(path, TreeRemoval::Everything,
        [ignoreErrors](const QString &failed, bool isDirectory, int error) {
            const QString message = isDirectory ? tr("Cannot remove directory \"%1\": %2")
                                                : tr("Cannot remove file \"%1\": %2");
            removalFailed(message.arg(native(failed), errnoToQString(error)), ignoreErrors);
            return true;
        });
}

void removeDirectoryThreaded(const QString &path, bool ignoreErrors)
{
    RemoveDirectoryThread thread(path, ignoreErrors);
    QEventLoop loop;
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread.start();
    loop.exec();
    thread.wait();
    if (!thread.error().isEmpty())
        throw Error(thread.error());
}

void removeSystemGeneratedFiles(const QString &path)
{
    if (path.isEmpty())
        return;
    const QString dsStore = path + QLatin1String("/.DS_Store");
    if (QFileInfo(dsStore).isFile())
        QFile::remove(dsStore);
}

bool setDefaultFilePermissions(const QString &fileName, DefaultFilePermissions permissions)
{
    QFile file(fileName);
    return setDefaultFilePermissions(&file, permissions);
}

bool setDefaultFilePermissions(QFile *file, DefaultFilePermissions permissions)
{
    if (!file->exists()) {
        qCWarning(lcInstallerInstallLog) << "Target" << file->fileName() << "does not exists.";
        return false;
    }
    const QFile::Permissions wanted(permissions);
    if (file->permissions() == wanted)
        return true;
    if (file->setPermissions(wanted))
        return true;
    qCWarning(lcInstallerInstallLog) << "Cannot set default permissions for target"
                                     << file->fileName() << ":" << file->errorString();
    return false;
}

namespace {

// The read, write and execute bits of a mode as the file classes take them; set-id and sticky
// bits have no place there.
QFile::Permissions permissionsOfMode(mode_t mode)
{
    const int owner = int(mode >> 6) & 7;
    const int group = int(mode >> 3) & 7;
    const int other = int(mode) & 7;
    return QFile::Permissions((owner << 12) | (owner << 8) | (group << 4) | other);
}

QString specialFileText(const QString &path, mode_t mode)
{
    if (S_ISFIFO(mode))
        return tr("Cannot copy \"%1\": it is a named pipe (FIFO).").arg(native(path));
    if (S_ISSOCK(mode))
        return tr("Cannot copy \"%1\": it is a socket.").arg(native(path));
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return tr("Cannot copy \"%1\": it is a device.").arg(native(path));
    return QString();
}

} // namespace

QString specialFileCopyError(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return QString();
    return specialFileText(path, status.st_mode);
}

bool copyRegularFile(const QString &from, const QString &to, QString *errorString, bool *refused)
{
    *refused = false;
    // A file compiled into or registered with this program exists only for the toolkit; it
    // is neither special nor a link.
    if (from.startsWith(QLatin1Char(':'))) {
        QFile source(from);
        QFile target(to);
        if (!source.open(QIODevice::ReadOnly)) {
            *errorString = source.errorString();
            return false;
        }
        if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            *errorString = target.errorString();
            return false;
        }
        if (target.write(source.readAll()) != source.size() || !target.flush()) {
            *errorString = target.errorString();
            target.close();
            target.unsetError();
            target.remove();
            return false;
        }
        return true;
    }
    *errorString = specialFileCopyError(from);
    if (!errorString->isEmpty()) {
        *refused = true;
        return false;
    }
    // Opened without blocking, and looked at again once open: a FIFO put in its place after the
    // first look cannot hang the copy either.
    int fd;
    do {
        fd = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *errorString = errnoToQString(errno);
        return false;
    }
    QFile source;
    source.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *errorString = specialFileText(from, status.st_mode);
        if (errorString->isEmpty())
            *errorString = tr("Cannot copy \"%1\": it is not a file.").arg(native(from));
        *refused = true;
        return false;
    }

    // Like the toolkit's copy, an existing target (a link included) is never replaced.
    QFile target(to);
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *errorString = target.errorString();
        return false;
    }
    QByteArray block(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 read = source.read(block.data(), block.size());
        if (read < 0) {
            *errorString = source.errorString();
            break;
        }
        if (read == 0) {
            // The copy belongs to whoever runs this: set-id bits kept from another owner's file
            // would let that file's program run with these rights. Set through the file object,
            // which changes the file it holds open: when the privileged server writes the copy,
            // the descriptor's number is the server's and names nothing, or another file, here.
            if (target.flush() && target.setPermissions(permissionsOfMode(status.st_mode))) {
                target.close();
                if (target.error() == QFileDevice::NoError)
                    return true;
            }
            *errorString = target.error() != QFileDevice::NoError ? target.errorString()
                                                                  : errnoToQString(errno);
            break;
        }
        if (target.write(block.constData(), read) != read) {
            *errorString = target.errorString();
            break;
        }
    }
    // The toolkit removes no file whose last write failed (a full disk): the partial copy
    // would stay.
    target.close();
    target.unsetError();
    target.remove();
    return false;
}

bool hasLinkBelow(const QString &base, const QString &relativePath)
{
    const QStringList parts = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = base;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        current += QLatin1Char('/') + parts.at(i);
        if (QFileInfo(current).isSymLink())
            return true;
    }
    return false;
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

namespace {

struct FileIdentity
{
    dev_t device;
    ino_t inode;
};

void copyDirectoryContents(const QString &sourceDir, const QString &targetDir,
    QVector<FileIdentity> *ancestors, const FileIdentity &into)
{
    const QDir source(sourceDir);
    const QDir target(targetDir);
    if (!QDir().mkpath(target.absolutePath()))
        throw Error(tr("Cannot create directory \"%1\".").arg(native(target.absolutePath())));

    // FIFOs, sockets and devices are listed too, so that they are refused rather than skipped.
    const QStringList entries
        = source.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : entries) {
        const QString from = source.absoluteFilePath(name);
        const QString to = target.absoluteFilePath(name);
        struct stat status;
        const bool examined = ::stat(QFile::encodeName(from).constData(), &status) == 0;
        // The listing offers dangling links only with the system entries; they stay uncopied.
        if (!examined && QFileInfo(from).isSymLink())
            continue;
        // Links to folders are followed; a folder met again on its own path is a loop.
        if (examined && S_ISDIR(status.st_mode)) {
            // A target inside the source is listed too; copying it would copy the copy for ever.
            if (into.device == status.st_dev && into.inode == status.st_ino) {
                throw Error(tr("Cannot copy directory \"%1\": it is the directory being copied "
                               "into.")
                                .arg(native(from)));
            }
            for (const FileIdentity &ancestor : qAsConst(*ancestors)) {
                if (ancestor.device == status.st_dev && ancestor.inode == status.st_ino) {
                    throw Error(tr("Cannot copy directory \"%1\": it leads back to a directory "
                                   "that is being copied already (a link loop).")
                                    .arg(native(from)));
                }
            }
            ancestors->append({ status.st_dev, status.st_ino });
            copyDirectoryContents(from, to, ancestors, into);
            ancestors->removeLast();
            continue;
        }
        QString error;
        bool refused = false;
        if (!copyRegularFile(from, to, &error, &refused)) {
            if (refused)
                throw Error(error);
            throw Error(tr("Cannot copy file from \"%1\" to \"%2\": %3")
                            .arg(native(from), native(to), error));
        }
    }
}

} // namespace

void copyDirectoryContents(const QString &sourceDir, const QString &targetDir)
{
    QVector<FileIdentity> ancestors;
    struct stat status;
    if (::stat(QFile::encodeName(sourceDir).constData(), &status) == 0)
        ancestors.append({ status.st_dev, status.st_ino });
    const QString target = QDir(targetDir).absolutePath();
    if (!QDir().mkpath(target))
        throw Error(tr("Cannot create directory \"%1\".").arg(native(target)));
    FileIdentity into = {};
    if (::stat(QFile::encodeName(target).constData(), &status) == 0)
        into = { status.st_dev, status.st_ino };
    copyDirectoryContents(sourceDir, targetDir, &ancestors, into);
}

void mkpath(const QString &path)
{
    errno = 0;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (!QDir().mkpath(absolute)) {
        const int error = errno;
        throw Error(
            tr("Cannot create directory \"%1\": %2").arg(native(path), errnoToQString(error)));
    }
}

QString generateTemporaryFileName(const QString &templ)
{
    if (templ.isEmpty()) {
        QTemporaryFile file;
        if (!file.open())
            throw Error(tr("Cannot open temporary file: %1").arg(file.errorString()));
        return file.fileName();
    }

    static const QString alphabet
        = QLatin1String("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890");
    QString suffix;
    for (int i = 0; i < 5; ++i)
        suffix += alphabet.at(int(QRandomGenerator::global()->generate() % 62u));

    // The name is created exclusively: in a shared folder a link planted under the chosen name
    // must not be opened and followed.
    for (int count = 1;; ++count) {
        const QString candidate
            = QString::fromLatin1("%1.tmp.%2.%3").arg(templ, suffix, QString::number(count));
        if (QFileInfo::exists(candidate) || isSymLinkEntry(candidate))
            continue;
        QFile file(candidate);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.close();
            file.remove();
            return candidate;
        }
        if (QFileInfo::exists(candidate) || isSymLinkEntry(candidate))
            continue; // taken between the test and the creation
        throw Error(
            tr("Cannot open temporary file for template %1: %2").arg(templ, file.errorString()));
    }
}

qint64 fileSize(const QFileInfo &info)
{
    if (!info.isSymLink())
        return info.size();
    struct stat st;
    if (::lstat(QFile::encodeName(info.absoluteFilePath()).constData(), &st) != 0)
        return 0;
    return qint64(st.st_size);
}

bool isInBundle(const QString &path, QString *bundlePath)
{
    // A bundle here is a folder named "<X>.app" that holds Contents/MacOS; the toolkit's own
    // bundle test only answers on macOS.
    QFileInfo info(QFileInfo(path).absoluteFilePath());
    while (!info.isRoot()) {
        if (info.isDir() && info.fileName().endsWith(QLatin1String(".app"))
            && QFileInfo(info.absoluteFilePath() + QLatin1String("/Contents/MacOS")).isDir()) {
            if (bundlePath)
                *bundlePath = info.absoluteFilePath();
            return true;
        }
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath())
            break;
        info = QFileInfo(parent);
    }
    return false;
}

QString replacePath(const QString &path, const QString &before, const QString &after)
{
    if (path.isEmpty() || before.isEmpty())
        return path;

    const QString cleanPath = QDir::cleanPath(path);
    const QString cleanBefore = QDir::cleanPath(before);
    if (!cleanPath.startsWith(cleanBefore))
        return path;

    // A real directory only prefixes whole components: "/opt/app" must not turn
    // "/opt/application" into a relocated path. A placeholder read back from stored records is
    // no path and keeps the plain text prefix those records were written with.
    if (QDir::isAbsolutePath(cleanBefore) && cleanPath.size() > cleanBefore.size()
        && !cleanBefore.endsWith(QLatin1Char('/'))
        && cleanPath.at(cleanBefore.size()) != QLatin1Char('/')) {
        return path;
    }
    // The root keeps its separator in front of the rest.
    const int restStart
        = cleanBefore.endsWith(QLatin1Char('/')) ? cleanBefore.size() - 1 : cleanBefore.size();
    return QDir::cleanPath(after) + cleanPath.mid(restStart);
}

void replaceHighDpiImage(QString &imagePath)
{
    const QScreen *screen = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        ? QGuiApplication::primaryScreen()
        : nullptr;
    if (!screen || screen->devicePixelRatio() < 2.0)
        return;

    const QFileInfo info(imagePath);
    const QString highDpi = info.absolutePath() + QLatin1Char('/') + info.baseName()
        + QLatin1String("@2x.") + info.suffix();
    if (QFileInfo::exists(highDpi))
        imagePath = highDpi;
}

namespace {

// Only files beside the configuration (or below its folder) are taken along: an element text
// such as "../../x" or "/etc/x" must not pull other files into a generated installer.
bool isInsideDirectory(const QString &filePath, const QString &directory)
{
    const QString canonicalDir = QFileInfo(directory).canonicalFilePath();
    const QString canonicalFile = QFileInfo(filePath).canonicalFilePath();
    if (canonicalDir.isEmpty() || canonicalFile.isEmpty())
        return false;
    return canonicalFile.startsWith(canonicalDir + QLatin1Char('/'));
}

void copyConfigChildElements(QDomDocument &document, const QDomNodeList &nodes,
    const QString &sourceDir, const QString &targetDir)
{
    static const QRegularExpression separators(QLatin1String("\\\\|/|\\.|:"));
    for (int i = 0; i < nodes.count(); ++i) {
        QDomElement element = nodes.at(i).toElement();
        if (element.isNull())
            continue;
        copyConfigChildElements(document, element.childNodes(), sourceDir, targetDir);

        const QString text = element.text();
        if (text.isEmpty() || QDir::isAbsolutePath(text))
            continue;
        const QFileInfo elementFile(QDir(sourceDir).filePath(text));
        if (!elementFile.exists() || elementFile.isDir()
            || !isInsideDirectory(elementFile.absoluteFilePath(), sourceDir)) {
            continue;
        }

        const QString newName = QString(text).replace(separators, QLatin1String("_"));
        element.replaceChild(document.createTextNode(newName), element.firstChild());

        const QString target = targetDir + QLatin1Char('/') + newName;
        if (!QFile::copy(elementFile.absoluteFilePath(), target)) {
            throw Error(tr("Cannot copy file \"%1\" to \"%2\".")
                            .arg(native(elementFile.absoluteFilePath()), native(target)));
        }
    }
}

// The text of a removed element as the log shows it: a repository's password never goes into
// a log, which ends up beside the generated installer.
QString textWithoutPasswords(QDomNode node)
{
    const QDomNodeList passwords = node.toElement().elementsByTagName(QStringLiteral("Password"));
    for (int i = passwords.count() - 1; i >= 0; --i) {
        QDomNode password = passwords.at(i);
        password.parentNode().removeChild(password);
    }
    return node.toElement().text();
}

} // namespace

void trimmedCopyConfigData(
    const QString &configFile, const QString &targetFile, const QStringList &elementsToRemove)
{
    qCDebug(lcDeveloperBuild) << "Copying configuration file and associated data.";

    // An unreadable configuration must neither become an empty one in the generated installer
    // nor leave a half-made target behind: it is refused before anything is written.
    QDomDocument document;
    {
        QFile input(configFile);
        if (!input.open(QIODevice::ReadOnly)) {
            throw Error(tr("Cannot open file \"%1\" for reading: %2")
                            .arg(native(configFile), input.errorString()));
        }
        QString parseError;
        int line = 0;
        int column = 0;
        if (!document.setContent(&input, &parseError, &line, &column)) {
            throw Error(tr("Cannot parse configuration file \"%1\": %2 at line %3, column %4")
                            .arg(native(configFile), parseError)
                            .arg(line)
                            .arg(column));
        }
    }

    const QString targetDir = QFileInfo(targetFile).absolutePath();
    if (!QDir(targetDir).exists() && !QDir().mkpath(targetDir))
        throw Error(tr("Cannot create directory \"%1\".").arg(targetDir));

    QFile source(configFile);
    if (!source.copy(targetFile)) {
        throw Error(tr("Cannot copy file \"%1\" to \"%2\": %3")
                        .arg(configFile, targetFile, source.errorString()));
    }
    setDefaultFilePermissions(targetFile, PlainFileMode);

    for (const QString &tag : elementsToRemove) {
        const QDomNodeList found = document.elementsByTagName(tag);
        for (int i = found.count() - 1; i >= 0; --i) {
            QDomNode node = found.at(i);
            node.parentNode().removeChild(node);
            qCDebug(lcDeveloperBuild)
                << "Removed dom element from target file:" << textWithoutPasswords(node);
        }
    }

    copyConfigChildElements(document, document.documentElement().childNodes(),
        QFileInfo(configFile).absolutePath(), targetDir);

    QFile output(targetFile);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw Error(tr("Cannot open file \"%1\" for writing: %2")
                        .arg(native(targetFile), output.errorString()));
    }
    QTextStream stream(&output);
    document.save(stream, 4);
    stream.flush();
    if (stream.status() != QTextStream::Ok || !output.flush()) {
        throw Error(
            tr("Cannot write file \"%1\": %2").arg(native(targetFile), output.errorString()));
    }
    qCDebug(lcDeveloperBuild) << "Finished copying configuration data.";
}

int openDirectoryNoFollow(int parent, const char *name)
{
    int fd;
    do {
        fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

FileDescriptor lockDirectory(const QString &path)
{
    FileDescriptor directory(::open(
        QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!directory.isValid())
        return directory;
    int result;
    do {
        result = ::flock(directory.get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        directory.reset();
        errno = error;
    }
    return directory;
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
    const int flags = logOpenFlags(openMode);
    // A file that appears or goes between the two opens sends us round again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int handle = ::open(path.constData(), flags | O_CREAT | O_EXCL, 0644);
        if (handle != -1) {
            *created = true;
            return handle;
        }
        if (errno != EEXIST)
            return -1;
        const int existing = ::open(path.constData(), flags);
        if (existing != -1 || errno != ENOENT) {
            *created = false;
            return existing;
        }
    }
    return -1;
}

bool publishFile(
    const QString &path, const QByteArray &bytes, bool ownerOnly, const FileOwnership *ownership)
{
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
    if (written && ::rename(temporary.constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    const int error = errno;
    ::unlink(temporary.constData());
    errno = error;
    return false;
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
    return true;
}

} // namespace Nuvex
