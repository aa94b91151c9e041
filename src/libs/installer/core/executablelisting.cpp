#include "executablelisting.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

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

QStringList ExecutableListing::executables(const QSet<QString> *only) const
{
    // The paths asked for that are ASCII, as the system names them: an entry of ASCII only (nearly
    // every one) is compared by its bytes, and made a text only where it is taken.
    // Their lengths are marked too: nearly every entry has a length none of them has, and is
    // passed over without hashing its path.
    QSet<QByteArray> asciiOnly;
    std::vector<bool> asciiLengths;
    if (only) {
        for (const QString &path : *only) {
            if (std::all_of(
                    path.cbegin(), path.cend(), [](QChar c) { return c.unicode() < 0x80; })) {
                asciiOnly.insert(path.toLatin1());
                if (size_t(path.size()) >= asciiLengths.size())
                    asciiLengths.resize(size_t(path.size()) + 1);
                asciiLengths[size_t(path.size())] = true;
            }
        }
    }
    // Compared as the process table names them: by the real path, letter case kept.
    const auto pathOf = [](const QByteArray &native) {
        return QDir::toNativeSeparators(QFile::decodeName(native));
    };
    // Executable as access() answers for the real user, as the iterator asks.
    QStringList found;
    for (const Entry &entry : m_entries) {
        if (only) {
            const char *bytes = m_names.constData() + entry.at;
            const bool ascii
                = std::all_of(bytes, bytes + entry.size, [](char c) { return uchar(c) < 0x80; });
            if (ascii ? size_t(entry.size) >= asciiLengths.size()
                        || !asciiLengths[size_t(entry.size)] || !asciiOnly.contains(nativeOf(entry))
                      : !only->contains(pathOf(nativeOf(entry)))) {
                continue;
            }
        }
        // The bytes of each path are followed by a NUL.
        const QByteArray native = nativeOf(entry);
        if (entry.link || ::faccessat(AT_FDCWD, native.constData(), X_OK, 0) == 0)
            found.append(pathOf(native));
    }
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
    m_path = QByteArray(real);
    std::free(real);
    if (!m_path.endsWith('/'))
        m_path += '/';
    walk(folder, walked.size(), 0);
    m_path.clear();
}

// Lists the folder open as `folder` (whose real path is m_path) and below it, and closes
// `folder`. An installation holds thousands of files and every maintenance command asks, so the
// walk asks nothing of a regular file besides reading its folder, and resolves a real path only
// for links; it takes what a directory iterator over files, executable and system entries takes:
// hidden entries neither taken nor entered, linked folders not entered, unreadable folders
// holding nothing. Like the iterator, which names each entry by its path, nothing whose path (as
// walked, `walkedLength` bytes for the folder, or real) is too long for the system is reached:
// this also bounds how deep the walk goes. The folders are read with one call per buffer of
// entries, without the stream a directory stream would set up for each.
void ExecutableListing::walk(int folder, int walkedLength, int depth)
{
    if (size_t(depth) == m_buffers.size())
        m_buffers.emplace_back(new char[EntriesBufferSize]);
    char *buffer = m_buffers[size_t(depth)].get();
    const int prefix = m_path.size();
    for (;;) {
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
            if (walkedLength + 1 + nameLength >= PATH_MAX || prefix + nameLength >= PATH_MAX) {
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
                if (subfolder >= 0) {
                    m_path.append(name, nameLength).append('/');
                    walk(subfolder, walkedLength + 1 + nameLength, depth + 1);
                    m_path.resize(prefix);
                }
                continue;
            }
            if (type != DT_LNK) {
                Entry file;
                file.at = m_names.size();
                file.size = prefix + nameLength;
                m_names.append(m_path).append(name, nameLength).append('\0');
                m_entries.push_back(file);
                continue;
            }
            // A link leads to the program it names, wherever that is; a dangling one to none,
            // and a link to a folder is neither entered nor taken.
            if (::faccessat(folder, name, X_OK, 0) != 0)
                continue;
            struct stat target;
            if (::fstatat(folder, name, &target, 0) != 0 || S_ISDIR(target.st_mode))
                continue;
            m_path.append(name, nameLength);
            char *real = ::realpath(m_path.constData(), nullptr);
            m_path.resize(prefix);
            if (real) {
                Entry link;
                link.at = m_names.size();
                link.size = int(std::strlen(real));
                link.link = true;
                m_names.append(real, link.size).append('\0');
                std::free(real);
                m_entries.push_back(link);
            }
        }
    }
    ::close(folder);
}

} // namespace Nuvex
