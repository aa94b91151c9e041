#include "executablelisting.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

namespace {

// Folder entries read at once: a folder of a few hundred entries in one call.
const size_t EntriesBufferSize = 32 * 1024;

} // namespace

ExecutableListing::ExecutableListing(const QString &folder)
    : m_folder(folder)
{
    list();
}

ExecutableListing::~ExecutableListing()
{
    m_stop.store(true, std::memory_order_relaxed);
    if (m_thread.joinable())
        m_thread.join();
}

std::unique_ptr<ExecutableListing> ExecutableListing::startAhead(const QString &folder)
{
    std::unique_ptr<ExecutableListing> listing(new ExecutableListing);
    listing->m_folder = folder;
    try {
        listing->m_thread = std::thread([listing = listing.get()] { listing->list(); });
    } catch (const std::system_error &) {
        return nullptr; // the check lists the folder itself
    }
    return listing;
}

QStringList ExecutableListing::executables(const QSet<QString> *only)
{
    if (m_thread.joinable())
        m_thread.join();
    // Executable as access() answers for the real user, as the iterator asks.
    QStringList found;
    const auto take = [&found](const Entry &entry) {
        if (entry.link || ::faccessat(AT_FDCWD, entry.native.constData(), X_OK, 0) == 0)
            found.append(entry.path);
    };
    if (!only) {
        for (const Entry &entry : m_entries)
            take(entry);
        return found;
    }
    // A few paths asked of thousands of entries: each is looked up in the listing's index, and
    // the entries found are taken in the order of the walk.
    std::vector<int> kept;
    for (const QString &path : *only) {
        for (auto it = m_index.constFind(path); it != m_index.constEnd() && it.key() == path; ++it)
            kept.push_back(it.value());
    }
    std::sort(kept.begin(), kept.end());
    for (const int at : kept)
        take(m_entries[size_t(at)]);
    return found;
}

void ExecutableListing::list()
{
    // Compared as the process table names them: by the real path, letter case kept.
    if (m_folder.isEmpty())
        return;
    const QByteArray walked = QFile::encodeName(m_folder);
    const int folder = ::open(walked.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    char *real = ::realpath(walked.constData(), nullptr);
    if (!real) {
        ::close(folder);
        return;
    }
    walk(folder, QByteArray(real), walked.size(), 0);
    std::free(real);
    m_index.reserve(int(m_entries.size()));
    for (size_t at = 0; at < m_entries.size(); ++at)
        m_index.insert(m_entries[at].path, int(at));
}

// Lists the folder open as `folder` (whose real path is `realFolder`) and below it, and closes
// `folder`. An installation holds thousands of files and every maintenance command asks, so the
// walk asks nothing of a regular file besides reading its folder, and resolves a real path only
// for links; it takes what a directory iterator over files, executable and system entries takes:
// hidden entries neither taken nor entered, linked folders not entered, unreadable folders
// holding nothing. Like the iterator, which names each entry by its path, nothing whose path (as
// walked, `walkedLength` bytes for the folder, or real) is too long for the system is reached:
// this also bounds how deep the walk goes. The folders are read with one call per buffer of
// entries, without the stream a directory stream would set up for each.
void ExecutableListing::walk(int folder, const QByteArray &realFolder, int walkedLength, int depth)
{
    if (size_t(depth) == m_buffers.size())
        m_buffers.emplace_back(new char[EntriesBufferSize]);
    char *buffer = m_buffers[size_t(depth)].get();
    const QByteArray prefix
        = realFolder.endsWith('/') ? realFolder : realFolder + QByteArray(1, '/');
    for (;;) {
        if (m_stop.load(std::memory_order_relaxed))
            break;
        const ssize_t size = ::getdents64(folder, buffer, EntriesBufferSize);
        if (size <= 0)
            break; // the end, or a folder that cannot be read any further
        for (ssize_t offset = 0; offset < size;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + offset);
            offset += entry->d_reclen;
            const char *name = entry->d_name;
            if (name[0] == '.')
                continue; // hidden, and "." and ".."
            const int nameLength = int(std::strlen(name));
            if (walkedLength + 1 + nameLength >= PATH_MAX
                || prefix.size() + nameLength >= PATH_MAX) {
                continue;
            }
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat status;
                if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISLNK(status.st_mode) ? DT_LNK : DT_REG;
            }
            if (type == DT_DIR) {
                const int subfolder
                    = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (subfolder >= 0)
                    walk(subfolder, prefix + name, walkedLength + 1 + nameLength, depth + 1);
                continue;
            }
            if (type != DT_LNK) {
                Entry file;
                file.native = prefix + name;
                file.path = QDir::toNativeSeparators(QFile::decodeName(file.native));
                m_entries.push_back(std::move(file));
                continue;
            }
            // A link leads to the program it names, wherever that is; a dangling one to none,
            // and a link to a folder is neither entered nor taken.
            if (::faccessat(folder, name, X_OK, 0) != 0)
                continue;
            struct stat target;
            if (::fstatat(folder, name, &target, 0) != 0 || S_ISDIR(target.st_mode))
                continue;
            if (char *real = ::realpath((prefix + name).constData(), nullptr)) {
                Entry link;
                link.native = real;
                link.path = QDir::toNativeSeparators(QFile::decodeName(link.native));
                link.link = true;
                std::free(real);
                m_entries.push_back(std::move(link));
            }
        }
    }
    ::close(folder);
}

} // namespace Nuvex
