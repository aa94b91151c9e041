#include "tempdirdeleter.h"

#include "errors.h"
#include "fileutils.h"
#include "globals.h"

#include "installer/system/ownedtemporaryfolder.h"
#include "installer/system/privilegedfiles.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace Nuvex {

namespace {

void removeLogged(const QString &path)
{
    try {
        removeDirectory(path);
    } catch (const Error &e) {
        qCCritical(lcInstallerInstallLog) << Q_FUNC_INFO << "Exception caught:" << e.message();
    } catch (...) {
        qCCritical(lcInstallerInstallLog) << Q_FUNC_INFO << "Unknown exception caught.";
    }
}

// A run's temporary folder holds a folder per component it downloaded for. Removing an entry
// costs the file system a wait on its journal far more than it costs the processor, and
// removals side by side share those waits: the entries in it go on several threads at once,
// and then the folder with whatever is left. Most of those folders are empty (a package that
// publishes no meta files gets one all the same): each of them goes with one removal of an
// empty directory, which never follows a link (a link there is no directory to it); a folder
// with content is left in place by it and goes by the one tree walk.
// A file system held in memory has no journal to wait on: removals side by side there only wait
// for each other, on the lock of the folder they share.
bool isInMemory(int folder)
{
    struct statfs status;
    return ::fstatfs(folder, &status) == 0
        && (status.f_type == TMPFS_MAGIC || status.f_type == RAMFS_MAGIC);
}

void removeSideBySide(const QString &path)
{
    const FileDescriptor folder(::open(
        QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A folder that only the privileged server may remove is removed through it, one walk.
    const PrivilegedFiles *server = PrivilegedFiles::installed();
    const bool local = !server || !server->isActive() || OwnedTemporaryFolder::holds(path);
    QList<QByteArray> names;
    if (local && folder.isValid() && directoryNames(folder.get(), &names) && !names.isEmpty()) {
        const int directory = folder.get();
        // Plain threads that take the next entry in turn: the list is made before they start
        // and read only, and each ends before this returns.
        std::atomic<int> next { 0 };
        const auto work = [&path, &names, &next, directory]() {
            for (int i = next++; i < names.size(); i = next++) {
                const QByteArray &name = names.at(i);
                if (::unlinkat(directory, name.constData(), AT_REMOVEDIR) == 0)
                    continue;
                // Files and links go with the folder; a directory that could not go now is
                // walked, which also tells why it cannot.
                if (errno == ENOENT || errno == ENOTDIR)
                    continue;
                removeLogged(path + QLatin1Char('/') + QFile::decodeName(name));
            }
        };
        std::vector<std::thread> threads;
        const int count
            = isInMemory(directory) ? 0 : std::max(0, std::min(7, int(names.size()) - 1));
        threads.reserve(size_t(count));
        try {
            for (int i = 0; i < count; ++i)
                threads.emplace_back(work);
        } catch (const std::system_error &) {
            // No further thread could start: those that did, and this one, share the rest.
        }
        work();
        for (std::thread &thread : threads)
            thread.join();
    }
    removeLogged(path);
}

} // namespace

TempDirDeleter::TempDirDeleter(const QStringList &paths)
    : m_paths(paths.cbegin(), paths.cend())
{
}

TempDirDeleter::~TempDirDeleter()
{
    releaseAndDeleteAll();
}

void TempDirDeleter::add(const QString &path)
{
    m_paths.insert(path);
}

void TempDirDeleter::releaseAndDelete(const QString &path)
{
    if (!m_paths.remove(path))
        return;
    // A run's own folder takes a name that says whose it is first: a removal cut short leaves
    // one that a later run removes.
    removeSideBySide(OwnedTemporaryFolder::releaseForRemoval(path));
}

void TempDirDeleter::releaseAndDeleteAll()
{
    const QSet<QString> paths = m_paths;
    for (const QString &path : paths)
        releaseAndDelete(path);
}

} // namespace Nuvex
