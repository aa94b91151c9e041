// Extracting a 7z archive below a target, safely: no write through a link, nothing outside the
// target, modes applied as stored or masked like anything created anew.
#include "lib7z_facade.h"
#include "lib7z_facade_p.h"

#include "installer/archive/targetdirectory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Lib7z {

using namespace Private;

namespace {

// Progress is reported at least this often, so a cancel request takes effect promptly even
// when libarchive hands out large blocks.
constexpr size_t ProgressSlice = 1024 * 1024;

// The process's umask, read without changing it: umask() can only be read by setting it,
// which would let files that other threads create meanwhile get the wrong mode.
mode_t processUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    // The file reports a size of 0, so it is read to its end in one go.
    if (status.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask & 0777);
            }
        }
    }
    // Kernels without the field: the usual mask, which at least keeps files from being
    // writable by everyone.
    return 022;
}

// The mode an extracted file or directory gets. libarchive gives entries that carry no Unix
// mode exactly 0666 (files) or 0777 (directories), and turns a link with an empty target into
// a file with 0777; these cannot be told from entries that store such modes, so those modes
// are masked by the umask, as for anything created anew. Other modes are applied as stored.
mode_t extractedMode(struct archive_entry *entry, mode_t umask)
{
    const mode_t mode = archive_entry_perm(entry) & 07777;
    const bool fallback
        = archive_entry_filetype(entry) == AE_IFDIR ? mode == 0777 : mode == 0666 || mode == 0777;
    return fallback ? mode & ~umask & 0777 : mode & 0777;
}

// Creates the parent of the target with its missing ancestors and reports each one like any
// directory the extraction had to create, so that they are undone with it; when the extraction
// fails, the innermost directory it created goes again if it is still empty.
class ParentDirectory
{
    Q_DISABLE_COPY(ParentDirectory)

public:
    ParentDirectory(const QString &path, ExtractCallback *callback)
        : m_path(QDir::cleanPath(QDir(path).absolutePath()))
    {
        QString existing = m_path;
        QStringList missing;
        while (!QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink()) {
            missing.prepend(existing);
            existing = QFileInfo(existing).absolutePath();
        }
        if (!QFileInfo(existing).isDir()) {
            throw notADirectory(existing);
        }
        for (const QString &directory : qAsConst(missing)) {
            if (!QDir().mkdir(directory)) {
                throw cannotCreateDirectory(directory);
            }
            callback->setCurrentFile(directory);
            m_innermostCreated = directory;
        }
    }
    ~ParentDirectory()
    {
        if (!m_released && !m_innermostCreated.isEmpty())
            QDir().rmdir(m_innermostCreated);
    }
    void release() { m_released = true; }

private:
    QString m_path;
    QString m_innermostCreated;
    bool m_released = false;
};

bool writeAll(int fd, const char *data, size_t size, qint64 offset)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        size -= size_t(written);
        offset += written;
    }
    return true;
}

// Extracts one archive into one target; the error of any step names the entry.
class Extraction
{
    Q_DISABLE_COPY(Extraction)

public:
    Extraction(
        QIODevice *device, const QString &name, const QString &directory, ExtractCallback *callback)
        : m_device(device)
        , m_name(name)
        , m_directory(directory)
        , m_target(directory)
        , m_callback(callback)
    {
    }

    void run()
    {
        quint64 total = 0;
        m_countArchiveBytes = false;
        if (m_callback->listedTotal() >= 0)
            total = quint64(m_callback->listedTotal());
        else
            m_countArchiveBytes = !unpackedTotal(&total);
        if (m_countArchiveBytes)
            total = quint64(qMax<qint64>(0, m_device->size()));

        ReadPass pass(m_device, m_name);
        openOrFail(pass);
        m_pass = &pass;
        m_callback->setTarget(m_directory);
        m_callback->setTotal(total);
        m_completed = 0;
        m_umask = m_callback->creationMask() >= 0 ? mode_t(m_callback->creationMask()) & 0777
                                                  : processUmask();
        while (struct archive_entry *entry = pass.next())
            extractEntry(pass.handle(), entry);
        m_pass = nullptr;
        // Only a complete extraction gets here: after a failure or a cancel the directories
        // stay writable, so that what was written can be removed again.
        applyDirectoryModes();
        // Archive bytes stop short of the total (the header was read first); everything is
        // written now, so the last report says so. A cancel request has nothing left to stop.
        if (m_countArchiveBytes && total > 0)
            m_callback->reportCompleted(total);
    }

private:
    // The unpacked bytes of all files, from libarchive's parse of the header. libarchive reads
    // a link's target from the data while it reads the link's header, and once a block is being
    // decoded, even skipping an entry means decoding it. 7-Zip keeps links in small blocks of
    // their own, which are cheap; but a link inside a large solid block would make this pass
    // decode the data a second time. So once the header is in, this pass may read only a little
    // more: when it needs more, it stops, and progress counts the archive bytes read instead.
    bool unpackedTotal(quint64 *total)
    {
        static constexpr int BlockSize = 64 * 1024;
        static constexpr qint64 ReadBudget = 8 * 1024 * 1024;
        ReadPass pass(m_device, m_name, BlockSize);
        if (!pass.open())
            return false;
        quint64 sum = 0;
        bool headerRead = false;
        for (;;) {
            struct archive_entry *entry = nullptr;
            const int result = archive_read_next_header(pass.handle(), &entry);
            if (result == ARCHIVE_EOF)
                break;
            if (result != ARCHIVE_OK)
                return false; // the extracting pass reports real damage itself
            if (!headerRead) {
                headerRead = true;
                pass.stream().setReadBudget(ReadBudget);
            }
            if (archive_entry_filetype(entry) == AE_IFREG && archive_entry_size_is_set(entry))
                sum += quint64(qMax<la_int64_t>(0, archive_entry_size(entry)));
        }
        *total = sum;
        return true;
    }

    qint32 reportProgress(quint64 written)
    {
        m_completed += written;
        if (!m_countArchiveBytes)
            return m_callback->reportCompleted(m_completed);
        const quint64 position = quint64(qMax<qint64>(0, m_pass->stream().readEnd()));
        return m_callback->reportCompleted(qMin(position, m_callback->total()));
    }

    void extractEntry(struct archive *handle, struct archive_entry *entry)
    {
        if (m_directory.isEmpty())
            fail(errorMessageFrom7zResult(E_FAIL));

        const QByteArray path = archive_entry_pathname(entry);
        const QString name = QFile::decodeName(path);
        const mode_t type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            fail(tr("Cannot extract \"%1\": the entry type is not supported.").arg(name));
        if (m_callback->filesAndFoldersOnly()
            && (type == AE_IFLNK || archive_entry_hardlink(entry))) {
            fail(tr("Cannot extract \"%1\": it is a link, and this archive may hold only files "
                    "and folders.")
                     .arg(name));
        }
        // A directory named "." is the target itself: the caller chose it and its mode.
        if (type == AE_IFDIR && TargetDirectory::namesTarget(path))
            return;

        QStringList created;
        // Refuses unsafe paths before anything is created.
        TargetDirectory::safeComponents(path);
        try {
            TargetDirectory::Location location = m_target.locate(path, &created);
            for (const QString &directory : qAsConst(created))
                m_callback->setCurrentFile(directory);
            const QString absolutePath = location.absolutePath();
            if (type != AE_IFDIR && !m_callback->prepareForFile(absolutePath))
                fail(errorMessageFrom7zResult(E_FAIL));
            m_callback->setCurrentFile(absolutePath);
            if (const qint32 answer = m_callback->entryAnswer())
                fail(errorMessageFrom7zResult(answer));

            if (type == AE_IFDIR)
                extractDirectory(location, entry);
            else if (type == AE_IFLNK)
                extractSymlink(location, entry);
            else
                extractFile(handle, location, entry, name);
        } catch (...) {
            if (!created.isEmpty())
                QDir().rmdir(created.constLast());
            throw;
        }
    }

    void extractDirectory(const TargetDirectory::Location &location, struct archive_entry *entry)
    {
        if (::mkdirat(location.directory(), location.name().constData(), 0777) != 0
            && errno != EEXIST) {
            throw cannotCreateDirectory(location.absolutePath());
        }
        const QByteArray path = archive_entry_pathname(entry);
        openDirectory(location, path);
        // Archivers list a directory before what it holds, and a read-only directory would
        // refuse its own contents; the mode waits until everything is written. Entries that
        // name one directory twice leave it the last mode.
        m_directoryModes[TargetDirectory::safeComponents(path).join('/')]
            = extractedMode(entry, m_umask);
    }

    // Opens the directory an entry made, refusing a link or anything else put in its place.
    FileDescriptor openDirectory(const TargetDirectory::Location &location, const QByteArray &path)
    {
        const int parent = location.directory();
        const QByteArray name = location.name();
        FileDescriptor fd(
            ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) {
            struct stat status;
            if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISLNK(status.st_mode)) {
                fail(tr("Cannot extract \"%1\": \"%2\" is a symbolic link.")
                         .arg(QFile::decodeName(path), native(location.absolutePath())));
            }
            throw notADirectory(location.absolutePath());
        }
        return fd;
    }

    // Deepest first (a path sorts after its ancestors), so no walk passes a directory whose
    // mode was already applied. The walk follows no link, as during extraction. Times are
    // not applied to directories.
    void applyDirectoryModes()
    {
        for (auto it = m_directoryModes.crbegin(); it != m_directoryModes.crend(); ++it) {
            const TargetDirectory::Location location = m_target.locate(it->first, nullptr);
            const FileDescriptor fd = openDirectory(location, it->first);
            ::fchmod(fd.get(), it->second);
        }
    }

    void extractSymlink(const TargetDirectory::Location &location, struct archive_entry *entry)
    {
        const int parent = location.directory();
        const QByteArray name = location.name();
        // What an earlier extraction left at this path (a link or a file) is replaced, as a
        // file entry replaces it, so extracting over an installed tree works.
        struct stat status;
        if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
            && !S_ISDIR(status.st_mode) && ::unlinkat(parent, name.constData(), 0) != 0) {
            const int error = errno;
            if (S_ISLNK(status.st_mode)) {
                fail(QCoreApplication::translate(
                    "ExtractCallbackImpl", "Cannot remove already existing symlink %1.")
                         .arg(location.absolutePath()));
            }
            fail(QCoreApplication::translate(
                "ExtractCallbackImpl", "Cannot create symlink at %1: %2")
                     .arg(location.absolutePath(), systemErrorText(error)));
        }
        // The link is made with the target the archive gives; it is never followed while
        // extracting, so a target outside cannot lead writes outside.
        const char *linkTarget = archive_entry_symlink(entry);
        if (!linkTarget || ::symlinkat(linkTarget, parent, name.constData()) != 0) {
            const int error = linkTarget ? errno : EINVAL;
            if (error == EEXIST
                && ::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISLNK(status.st_mode)) {
                fail(QCoreApplication::translate("ExtractCallbackImpl",
                    "Cannot create symlink at \"%1\". Another one is already existing.")
                         .arg(location.absolutePath()));
            }
            fail(QCoreApplication::translate(
                "ExtractCallbackImpl", "Cannot create symlink at %1: %2")
                     .arg(location.absolutePath(), systemErrorText(error)));
        }
    }

    void extractFile(struct archive *handle, const TargetDirectory::Location &location,
        struct archive_entry *entry, const QString &entryName)
    {
        const int parent = location.directory();
        const QByteArray name = location.name();
        // A link, FIFO, socket or device at the path is replaced, never written through: a FIFO
        // would wait for a reader for ever.
        struct stat status;
        if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
            && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)
            && ::unlinkat(parent, name.constData(), 0) != 0) {
            if (S_ISLNK(status.st_mode)) {
                fail(QCoreApplication::translate(
                    "ExtractCallbackImpl", "Cannot remove already existing symlink %1.")
                         .arg(location.absolutePath()));
            }
            fail(QCoreApplication::translate(
                "ExtractCallbackImpl", "Cannot open file \"%1\" for writing: %2")
                     .arg(native(location.absolutePath()), systemErrorText(errno)));
        }
        // Without blocking, and checked once open, for whatever appears there meanwhile.
        FileDescriptor fd(::openat(parent, name.constData(),
            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
        int openError = fd.get() < 0 ? errno : 0;
        if (openError == 0 && ::fstat(fd.get(), &status) != 0)
            openError = errno;
        else if (openError == 0 && !S_ISREG(status.st_mode))
            openError = EINVAL;
        if (openError != 0) {
            fail(QCoreApplication::translate(
                "ExtractCallbackImpl", "Cannot open file \"%1\" for writing: %2")
                     .arg(native(location.absolutePath()), systemErrorText(openError)));
        }

        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int result;
        while ((result = archive_read_data_block(handle, &block, &size, &offset)) == ARCHIVE_OK) {
            const char *data = static_cast<const char *>(block);
            while (size > 0) {
                const size_t slice = std::min(size, ProgressSlice);
                if (!writeAll(fd.get(), data, slice, offset)) {
                    fail(tr("Cannot write file \"%1\": %2")
                             .arg(native(location.absolutePath()), systemErrorText(errno)));
                }
                data += slice;
                size -= slice;
                offset += la_int64_t(slice);
                const qint32 answer = reportProgress(slice);
                if (answer != 0)
                    fail(errorMessageFrom7zResult(answer));
            }
        }
        if (result != ARCHIVE_EOF) {
            fail(tr("Cannot extract \"%1\": %2").arg(entryName, archiveErrorText(handle)));
        }

        if (archive_entry_mtime_is_set(entry)) {
            // Whole seconds, as listing reports them.
            const struct timespec times[2]
                = { { archive_entry_mtime(entry), 0 }, { archive_entry_mtime(entry), 0 } };
            ::futimens(fd.get(), times);
        }
        ::fchmod(fd.get(), extractedMode(entry, m_umask));
        // The run makes the file durable before it commits: its writeback starts now, so that
        // the wait then overlaps the rest of the extraction.
        ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        if (::close(fd.release()) != 0) {
            fail(tr("Cannot write file \"%1\": %2")
                     .arg(native(location.absolutePath()), systemErrorText(errno)));
        }
    }

    QIODevice *m_device;
    QString m_name;
    QString m_directory;
    TargetDirectory m_target;
    ExtractCallback *m_callback;
    ReadPass *m_pass = nullptr;
    quint64 m_completed = 0;
    bool m_countArchiveBytes = false;
    mode_t m_umask = 022;
    // The modes of the extracted directories by their path below the target.
    std::map<QByteArray, mode_t> m_directoryModes;
};

} // namespace

qint32 processCreationMask()
{
    return qint32(processUmask());
}

void extractArchive(QFileDevice *archive, const QString &directory, ExtractCallback *callback)
{
    extractArchive(archive, archive->fileName(), directory, callback);
}

void extractArchive(
    QIODevice *archive, const QString &name, const QString &directory, ExtractCallback *callback)
{
    checkReadable(archive);
    translateExceptions(
        "void Lib7z::extractArchive(QFileDevice *, const QString &, Lib7z::ExtractCallback *)",
        UnknownReading, [&] {
            requireUtf8Codeset();
            ExtractCallback defaultCallback;
            if (!callback)
                callback = &defaultCallback;
            std::unique_ptr<ParentDirectory> parent;
            if (!directory.isEmpty()) {
                parent = std::make_unique<ParentDirectory>(
                    QFileInfo(directory).absolutePath(), callback);
            }
            Extraction(archive, name, directory, callback).run();
            if (parent)
                parent->release();
        });
}

} // namespace Lib7z
