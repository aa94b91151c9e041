// Removing trees and files: the one walk by descriptors that never follows a link, also on a
// thread of its own, or done by the privileged server while the run holds administrator rights.
#include "fileutils.h"
#include "fileutils_p.h"

#include "errors.h"
#include "globals.h"

#include "installer/system/ownedtemporaryfolder.h"
#include "installer/system/privilegedfiles.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <functional>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

using namespace FileUtilsHelpers;

namespace {

class RemoveDirectoryThread : public QThread
{
public:
    explicit RemoveDirectoryThread(const std::function<void()> &removal)
        : m_removal(removal)
    {
        setObjectName(QLatin1String("RemoveDirectory"));
    }

    QString error() const { return m_error; }

protected:
    void run() override
    {
        try {
            m_removal();
        } catch (const Error &e) {
            m_error = e.message();
        }
    }

private:
    QString m_error;
    const std::function<void()> m_removal;
};

// Runs the removal on a thread of its own while the caller's events go on.
void runRemovalThreaded(const std::function<void()> &removal)
{
    RemoveDirectoryThread thread(removal);
    QEventLoop loop;
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread.start();
    loop.exec();
    thread.wait();
    if (!thread.error().isEmpty())
        throw Error(thread.error());
}

// Reports a removal failure: thrown, or only logged when the caller ignores errors.
void removalFailed(const QString &message, bool ignoreErrors)
{
    if (!ignoreErrors)
        throw Error(message);
    qCWarning(lcInstallerInstallLog).noquote() << message;
}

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
        // The owner's marker of a run's temporary folder goes last, and only once all else has
        // gone: a removal cut short (a kill, an entry that will not go) leaves the folder with
        // the marker by which a later run knows it can remove the rest.
        const bool marked = names.removeOne(QByteArray(OwnedTemporaryFolder::MarkerName));
        const int failures = m_failures;
        for (const QByteArray &name : qAsConst(names)) {
            removeEntry(directory, name, path, false);
            if (m_stopped)
                return;
        }
        if (marked && m_failures == failures)
            removeEntry(directory, QByteArray(OwnedTemporaryFolder::MarkerName), path, false);
    }

private:
    void fail(const QString &path, bool isDirectory, int error)
    {
        ++m_failures;
        if (!m_onFailure(path, isDirectory, error))
            m_stopped = true;
    }

    const TreeRemoval m_mode;
    const TreeRemovalFailure &m_onFailure;
    const QString m_topPath;
    bool m_stopped = false;
    int m_failures = 0;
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
                                  systemErrorText(error)),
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
            removalFailed(message.arg(native(failed), systemErrorText(error)), ignoreErrors);
            return true;
        });
}

void removeDirectoryThreaded(const QString &path, bool ignoreErrors)
{
    runRemovalThreaded([&path, ignoreErrors] { removeDirectory(path, ignoreErrors); });
}

void removeEntryThreaded(int folder, const QByteArray &name, const QString &path, bool ignoreErrors)
{
    runRemovalThreaded([folder, &name, &path, ignoreErrors] {
        const TreeRemovalFailure onFailure
            = [ignoreErrors](const QString &failed, bool isDirectory, int error) {
                  const QString message = isDirectory ? tr("Cannot remove directory \"%1\": %2")
                                                      : tr("Cannot remove file \"%1\": %2");
                  removalFailed(message.arg(native(failed), systemErrorText(error)), ignoreErrors);
                  return true;
              };
        TreeRemover remover(TreeRemoval::Everything, onFailure, path);
        remover.removeEntry(folder, name, QFileInfo(path).path(), false);
    });
}

void removeSystemGeneratedFiles(const QString &path)
{
    if (path.isEmpty())
        return;
    const QString dsStore = path + QLatin1String("/.DS_Store");
    if (QFileInfo(dsStore).isFile())
        QFile::remove(dsStore);
}

} // namespace Nuvex
