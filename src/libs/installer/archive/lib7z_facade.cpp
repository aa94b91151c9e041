#include "lib7z_facade.h"

#include "installer/archive/lib7z_p.h"
#include "installer/archive/qiodeviceinstream.h"
#include "installer/archive/targetdirectory.h"
#include "installer/archive/utf8locale.h"
#include "installer/system/fileutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace Lib7z {

using namespace Private;

namespace {

QString archiveErrorText(struct archive *handle)
{
    const char *text = archive_error_string(handle);
    // libarchive leaves the text out when the data simply ends early.
    return text ? QString::fromLocal8Bit(text) : tr("The archive is damaged or incomplete.");
}

// Seconds between 1601-01-01 (the zero of 7z times) and the Unix epoch: a time at or before
// it is a zero time, which means "no time".
constexpr qint64 FileTimeEpochOffset = 11644473600LL;

// Progress is reported at least this often, so a cancel request takes effect promptly even
// when libarchive hands out large blocks.
constexpr size_t ProgressSlice = 1024 * 1024;

std::shared_mutex &lastErrorLock()
{
    static std::shared_mutex lock;
    return lock;
}

QString &lastErrorText()
{
    static QString text;
    return text;
}

// The locale decides how libarchive converts names; anything but UTF-8 would lose characters.
void requireUtf8Codeset()
{
    if (!Nuvex::hasUtf8Codeset()) {
        throw SevenZipException(
            tr("Cannot work with archives: the character set of the locale is %1, not UTF-8.")
                .arg(QString::fromLatin1(Nuvex::currentCodeset())));
    }
}

// Records the failure for diagnostics and passes it on unchanged.
[[noreturn]] void fail(const QString &message)
{
    setLastError(message);
    throw SevenZipException(message);
}

// Turns whatever leaves an operation into the layer's exception.
template <typename Function>
auto translateExceptions(const char *signature, const char *unknownFormat, Function function)
    -> decltype(function())
{
    try {
        return function();
    } catch (const SevenZipException &) {
        throw;
    } catch (const Nuvex::Error &error) {
        throw SevenZipException(error.message());
    } catch (const std::bad_alloc &) {
        throw SevenZipException(errorMessageFrom7zResult(E_OUTOFMEMORY));
    } catch (...) {
        throw SevenZipException(tr(unknownFormat).arg(QLatin1String(signature)));
    }
}

const char *const UnknownReading = QT_TRANSLATE_NOOP("Lib7z", "Unknown exception caught (%1).");
const char *const UnknownCreating = QT_TRANSLATE_NOOP("Lib7z", "Unknown exception caught (%1)");

QFileDevice::Permissions toPermissions(mode_t mode)
{
    const uint bits = uint(mode) & 0777;
    return QFileDevice::Permissions(
        int(((bits >> 6) & 7) << 8 | ((bits >> 3) & 7) << 4 | (bits & 7)));
}

// 7-Zip names the volumes of a split archive "name.7z.001", "name.7z.002" and so on. A first
// volume starts like a whole archive but ends before the header it points to, so without its
// name it cannot be told from a cut archive.
bool isSplitVolume(const QString &fileName)
{
    if (fileName.endsWith(QLatin1String(".7z.001"), Qt::CaseInsensitive))
        return true;
    if (!fileName.endsWith(QLatin1String(".001")))
        return false;
    QString next = fileName;
    next.replace(next.size() - 3, 3, QLatin1String("002"));
    return QFileInfo::exists(next);
}

QString readFailureText(const QString &archiveName, struct archive *handle)
{
    if (isSplitVolume(archiveName))
        return tr("Split archives are not supported: join the volumes into one file first.");
    return archiveErrorText(handle);
}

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

// One reading pass over an archive device: only the 7z format is enabled, so xz and every
// other format are refused.
class ReadPass
{
    Q_DISABLE_COPY(ReadPass)

public:
    // The name is what messages call the archive.
    ReadPass(QIODevice *device, const QString &name, int blockSize = 256 * 1024)
        : m_handle(archive_read_new())
        , m_stream(device, blockSize)
        , m_name(name)
    {
        if (!m_handle)
            throw std::bad_alloc();
        archive_read_support_format_7zip(m_handle);
    }
    ~ReadPass() { archive_read_free(m_handle); }

    bool open() { return m_stream.open(m_handle) == ARCHIVE_OK; }
    struct archive *handle() const { return m_handle; }
    QIODeviceInStream &stream() { return m_stream; }
    QString name() const { return m_name; }

    // The next entry, or null at the end. A warning counts as failure: libarchive warns about
    // names it cannot convert and about damaged data.
    struct archive_entry *next()
    {
        struct archive_entry *entry = nullptr;
        const int result = archive_read_next_header(m_handle, &entry);
        if (result == ARCHIVE_EOF)
            return nullptr;
        if (result != ARCHIVE_OK) {
            fail(tr("Cannot read archive \"%1\": %2")
                     .arg(native(m_name), readFailureText(m_name, m_handle)));
        }
        return entry;
    }

private:
    struct archive *m_handle;
    QIODeviceInStream m_stream;
    QString m_name;
};

void openOrFail(ReadPass &pass)
{
    if (!pass.open())
        fail(tr("Cannot open archive \"%1\".").arg(pass.name()));
}

File toFile(struct archive_entry *entry, int index)
{
    File file;
    file.path = QString::fromUtf8(archive_entry_pathname(entry))
                    .replace(QLatin1Char('\\'), QLatin1Char('/'));
    // libarchive marks directories with a trailing slash; the archive's own name has none.
    while (file.path.endsWith(QLatin1Char('/')))
        file.path.chop(1);
    if (archive_entry_mtime_is_set(entry) && archive_entry_mtime(entry) > -FileTimeEpochOffset) {
        file.utcTime = QDateTime::fromSecsSinceEpoch(archive_entry_mtime(entry), Qt::UTC);
    }
    file.archiveIndex = QPoint(0, index);
    file.isDirectory = archive_entry_filetype(entry) == AE_IFDIR;
    file.uncompressedSize = quint64(qMax<la_int64_t>(0, archive_entry_size(entry)));
    file.permissions = toPermissions(archive_entry_perm(entry));
    return file;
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

using Nuvex::FileDescriptor;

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
                     .arg(location.absolutePath(), errnoText(error)));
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
                     .arg(location.absolutePath(), errnoText(error)));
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
                     .arg(native(location.absolutePath()), errnoText(errno)));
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
                     .arg(native(location.absolutePath()), errnoText(openError)));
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
                             .arg(native(location.absolutePath()), errnoText(errno)));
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
        if (::close(fd.release()) != 0) {
            fail(tr("Cannot write file \"%1\": %2")
                     .arg(native(location.absolutePath()), errnoText(errno)));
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

void checkReadable(QIODevice *archive)
{
    Q_ASSERT(archive);
    Q_ASSERT(archive->isOpen());
    Q_ASSERT(archive->isReadable());
    Q_ASSERT(!archive->isSequential());
}

} // namespace

qint32 processCreationMask()
{
    return qint32(processUmask());
}

void initSevenZ()
{
    Nuvex::ensureUtf8Locale();
}

QString lastError()
{
    std::shared_lock<std::shared_mutex> lock(lastErrorLock());
    return lastErrorText();
}

void setLastError(const QString &error)
{
    std::unique_lock<std::shared_mutex> lock(lastErrorLock());
    lastErrorText() = error;
}

QString errorMessageFrom7zResult(const qint32 &code)
{
    Q_ASSERT_X(code != 0, Q_FUNC_INFO, "S_OK value is not a valid error code.");
    const char *name = nullptr;
    switch (code) {
    case E_NOTIMPL:
        name = "E_NOTIMPL";
        break;
    case E_NOINTERFACE:
        name = "E_NOINTERFACE";
        break;
    case E_ABORT:
        name = "E_ABORT";
        break;
    case E_FAIL:
        name = "E_FAIL";
        break;
    case STG_E_INVALIDFUNCTION:
        name = "STG_E_INVALIDFUNCTION";
        break;
    case E_INVALIDARG:
        name = "E_INVALIDARG";
        break;
    case E_OUTOFMEMORY:
        return tr("Not enough memory");
    default:
        return tr("Error: %1").arg(code);
    }
    return tr("Internal code: %1").arg(QLatin1String(name));
}

QVector<File> listArchive(QFileDevice *archive)
{
    return listArchive(archive, archive->fileName());
}

QVector<File> listArchive(QIODevice *archive, const QString &name)
{
    checkReadable(archive);
    const qint64 position = archive->pos();
    try {
        return translateExceptions(
            "QVector<Lib7z::File> Lib7z::listArchive(QFileDevice *)", UnknownReading, [&] {
                requireUtf8Codeset();
                ReadPass pass(archive, name);
                openOrFail(pass);
                QVector<File> files;
                while (struct archive_entry *entry = pass.next())
                    files.append(toFile(entry, files.size()));
                return files;
            });
    } catch (...) {
        archive->seek(position);
        throw;
    }
}

bool isSupportedArchive(QFileDevice *archive)
{
    return isSupportedArchive(archive, archive->fileName());
}

bool isSupportedArchive(QIODevice *archive, const QString &name)
{
    checkReadable(archive);
    const qint64 position = archive->pos();
    bool supported = false;
    try {
        supported = translateExceptions(
            "bool Lib7z::isSupportedArchive(QFileDevice *)", UnknownReading, [&] {
                requireUtf8Codeset();
                ReadPass pass(archive, name);
                if (!pass.open())
                    return false;
                // The header must parse too, not only the signature.
                struct archive_entry *entry = nullptr;
                const int result = archive_read_next_header(pass.handle(), &entry);
                return result == ARCHIVE_OK || result == ARCHIVE_EOF;
            });
    } catch (...) {
        archive->seek(position);
        throw;
    }
    archive->seek(position);
    return supported;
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

// --- creation

namespace {

// Adds files, links and directories to a 7z writer; any source that cannot be read fails the
// whole archive, so an archive never lacks files silently.
class Creation
{
    Q_DISABLE_COPY(Creation)

public:
    Creation(QFileDevice *device, Nuvex::AbstractArchive::CompressionLevel level)
        : m_device(device)
        , m_handle(archive_write_new())
        , m_entry(archive_entry_new())
    {
        if (!m_handle || !m_entry)
            throw std::bad_alloc();
        archive_write_set_format_7zip(m_handle);
        // 7-Zip's level 0 stores; every other level is LZMA2 at that preset.
        if (level == Nuvex::AbstractArchive::Non) {
            check(archive_write_set_format_option(m_handle, "7zip", "compression", "copy"));
        } else {
            check(archive_write_set_format_option(m_handle, "7zip", "compression", "lzma2"));
            check(archive_write_set_format_option(
                m_handle, "7zip", "compression-level", QByteArray::number(int(level)).constData()));
        }
        archive_write_set_bytes_in_last_block(m_handle, 1);
        const auto write
            = [](struct archive *a, void *client, const void *buffer, size_t length) -> la_ssize_t {
            auto *device = static_cast<QFileDevice *>(client);
            const qint64 written = device->write(static_cast<const char *>(buffer), qint64(length));
            if (written != qint64(length)) {
                archive_set_error(a, EIO, "%s", qPrintable(device->errorString()));
                return -1;
            }
            return la_ssize_t(written);
        };
        check(archive_write_open2(m_handle, device, nullptr, write, nullptr, nullptr));
    }
    ~Creation()
    {
        archive_entry_free(m_entry);
        archive_write_free(m_handle);
    }

    void add(const QString &source)
    {
        const QString path = QDir::cleanPath(source);
        QString name = QFileInfo(path).fileName();
        if (name.isEmpty())
            name = QFileInfo(QDir(path).absolutePath()).fileName();
        collect(path, name);
    }

    void finish()
    {
        for (const Item &item : qAsConst(m_items))
            write(item);
        check(archive_write_close(m_handle));
    }

private:
    struct Item
    {
        QString path;
        QString name;
        struct statx status;
        QByteArray linkTarget;
    };

    [[noreturn]] void failCreate(const QString &reason)
    {
        fail(tr("Cannot create archive \"%1\": %2").arg(native(m_device->fileName()), reason));
    }

    void check(int result)
    {
        if (result != ARCHIVE_OK)
            failCreate(archiveErrorText(m_handle));
    }

    // Everything is looked at before anything is written, so an unreadable source fails early.
    void collect(const QString &path, const QString &name)
    {
        const QByteArray localPath = QFile::encodeName(path);
        Item item { path, name, {}, {} };
        if (::statx(AT_FDCWD, localPath.constData(), AT_SYMLINK_NOFOLLOW,
                STATX_BASIC_STATS | STATX_BTIME, &item.status)
            != 0) {
            failCreate(tr("Cannot read \"%1\": %2").arg(native(path), errnoText(errno)));
        }
        const mode_t type = item.status.stx_mode & S_IFMT;
        if (type != S_IFREG && type != S_IFDIR && type != S_IFLNK) {
            failCreate(tr("Cannot add \"%1\": only files, directories and symbolic links can be "
                          "archived.")
                           .arg(native(path)));
        }
        if (type == S_IFLNK) {
            QByteArray target(int(item.status.stx_size) + 1, Qt::Uninitialized);
            const ssize_t length
                = ::readlink(localPath.constData(), target.data(), size_t(target.size()));
            if (length < 0 || length >= target.size())
                failCreate(tr("Cannot read \"%1\": %2").arg(native(path), errnoText(errno)));
            target.truncate(int(length));
            item.linkTarget = target;
        }
        m_items.append(item);
        if (type == S_IFDIR) {
            for (const QByteArray &child : directoryEntries(path))
                collect(path + QLatin1Char('/') + QFile::decodeName(child),
                    name + QLatin1Char('/') + QFile::decodeName(child));
        }
    }

    void write(const Item &item)
    {
        const struct statx &status = item.status;
        archive_entry_clear(m_entry);
        archive_entry_copy_pathname(m_entry, QFile::encodeName(item.name).constData());
        archive_entry_set_mode(m_entry, status.stx_mode);
        archive_entry_set_mtime(m_entry, status.stx_mtime.tv_sec, status.stx_mtime.tv_nsec);
        archive_entry_set_atime(m_entry, status.stx_atime.tv_sec, status.stx_atime.tv_nsec);
        // 7z keeps a creation time: the birth time where the file system knows it.
        if (status.stx_mask & STATX_BTIME)
            archive_entry_set_ctime(m_entry, status.stx_btime.tv_sec, status.stx_btime.tv_nsec);
        else
            archive_entry_set_ctime(m_entry, status.stx_ctime.tv_sec, status.stx_ctime.tv_nsec);

        if (S_ISREG(status.stx_mode)) {
            addFile(item.path, qint64(status.stx_size));
            return;
        }
        if (S_ISLNK(status.stx_mode))
            archive_entry_copy_symlink(m_entry, item.linkTarget.constData());
        archive_entry_set_size(m_entry, 0);
        writeHeader(item.path);
    }

    void writeHeader(const QString &path)
    {
        // A warning here means a name that cannot be stored as it is.
        if (archive_write_header(m_handle, m_entry) != ARCHIVE_OK) {
            failCreate(tr("Cannot add \"%1\": %2").arg(native(path), archiveErrorText(m_handle)));
        }
    }

    QList<QByteArray> directoryEntries(const QString &path)
    {
        DIR *directory = ::opendir(QFile::encodeName(path).constData());
        if (!directory)
            failCreate(tr("Cannot read \"%1\": %2").arg(native(path), errnoText(errno)));
        QList<QByteArray> names;
        errno = 0;
        while (const struct dirent *item = ::readdir(directory)) {
            const QByteArray name(item->d_name);
            if (name != "." && name != "..")
                names.append(name);
            errno = 0;
        }
        const int error = errno;
        ::closedir(directory);
        if (error != 0)
            failCreate(tr("Cannot read \"%1\": %2").arg(native(path), errnoText(error)));
        std::sort(names.begin(), names.end());
        return names;
    }

    void addFile(const QString &path, qint64 size)
    {
        // Without blocking, so that a FIFO swapped in since the walk cannot hold the open; the
        // type is checked again on the descriptor that is read.
        FileDescriptor fd(::open(
            QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.get() < 0) {
            failCreate(
                tr("Cannot open file \"%1\" for reading: %2").arg(native(path), errnoText(errno)));
        }
        struct stat status;
        if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            failCreate(
                tr("Cannot read \"%1\": the file changed while it was read.").arg(native(path)));
        }
        if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
            failCreate(
                tr("Cannot open file \"%1\" for reading: %2").arg(native(path), errnoText(errno)));
        }
        archive_entry_set_size(m_entry, size);
        writeHeader(path);

        static constexpr qint64 BlockSize = 256 * 1024;
        std::unique_ptr<char[]> buffer(new char[BlockSize]);
        qint64 remaining = size;
        while (remaining > 0) {
            const ssize_t count
                = ::read(fd.get(), buffer.get(), size_t(qMin(remaining, BlockSize)));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                failCreate(tr("Cannot read \"%1\": %2").arg(native(path), errnoText(errno)));
            if (count == 0) {
                failCreate(tr("Cannot read \"%1\": the file changed while it was read.")
                               .arg(native(path)));
            }
            if (archive_write_data(m_handle, buffer.get(), size_t(count)) != count)
                failCreate(archiveErrorText(m_handle));
            remaining -= count;
        }
    }

    QFileDevice *m_device;
    struct archive *m_handle;
    struct archive_entry *m_entry;
    QVector<Item> m_items;
};

const char CreateSignature[]
    = "void Lib7z::createArchive(const QString &, const QStringList &, Lib7z::TmpFile, "
      "Lib7z::Compression, Lib7z::UpdateCallback *)";

// The 32 bytes of a complete 7z archive without entries.
QByteArray emptyArchive()
{
    return QByteArray::fromHex(QByteArray("377A.BCAF.271C.0003.8D9B.D50F.0000.0000.0000.0000."
                                          "0000.0000.0000.0000.0000.0000")
                                   .replace('.', ""));
}

} // namespace

void createArchive(QFileDevice *archive, const QStringList &sources,
    Nuvex::AbstractArchive::CompressionLevel level, UpdateCallback *callback)
{
    Q_UNUSED(callback)
    Q_ASSERT(archive);
    Q_ASSERT(archive->isOpen());
    Q_ASSERT_X(archive->isWritable(), Q_FUNC_INFO, "archive->isWritable()");
    Q_ASSERT(!archive->isSequential());
    translateExceptions(CreateSignature, UnknownCreating, [&] {
        requireUtf8Codeset();
        if (sources.isEmpty()) {
            fail(tr("Cannot create archive \"%1\": %2")
                     .arg(native(archive->fileName()), tr("No files to add.")));
        }
        Creation creation(archive, level);
        for (const QString &source : sources)
            creation.add(source);
        creation.finish();
        // The device holds the archive's tail in its buffer; a failure to write it out shows
        // only here, since the caller's close() cannot report it.
        if (!archive->flush()) {
            fail(tr("Cannot create archive \"%1\": %2")
                     .arg(native(archive->fileName()), archive->errorString()));
        }
    });
}

void createArchive(const QString &archive, const QStringList &sources, TmpFile mode,
    Nuvex::AbstractArchive::CompressionLevel level, UpdateCallback *callback)
{
    translateExceptions(CreateSignature, UnknownCreating, [&] {
        if (mode == TmpFile::No) {
            // Adding to an archive that already holds entries is not supported; an empty file
            // or the empty template is simply written anew.
            QFile existing(archive);
            if (existing.exists() && existing.size() > 0
                && !(existing.open(QIODevice::ReadOnly) && existing.readAll() == emptyArchive())) {
                fail(tr("Cannot create archive \"%1\": %2")
                         .arg(native(archive),
                             tr("Adding to an existing archive is not supported.")));
            }
            QSaveFile file(archive);
            file.setDirectWriteFallback(true);
            if (!file.open(QIODevice::WriteOnly)) {
                fail(tr("Cannot create archive \"%1\": %2")
                         .arg(native(archive), file.errorString()));
            }
            createArchive(&file, sources, level, callback);
            if (!file.commit()) {
                fail(tr("Cannot create archive \"%1\": %2")
                         .arg(native(archive), file.errorString()));
            }
            return;
        }

        const QString temporary = createTmp7z();
        struct Remover
        {
            QString path;
            ~Remover() { QFile::remove(path); }
        } remover { temporary };
        {
            QFile file(temporary);
            if (!file.open(QIODevice::WriteOnly)) {
                fail(tr("Cannot create archive \"%1\": %2")
                         .arg(native(temporary), file.errorString()));
            }
            createArchive(&file, sources, level, callback);
            if (!file.flush())
                fail(tr("Cannot create archive \"%1\": %2")
                         .arg(native(temporary), file.errorString()));
        }
        QFile old(archive);
        if (old.exists() && !old.remove()) {
            fail(
                tr("Cannot remove old archive \"%1\": %2").arg(native(archive), old.errorString()));
        }
        QFile created(temporary);
        if (!created.rename(archive)) {
            fail(tr("Cannot rename temporary archive \"%1\" to \"%2\": %3")
                     .arg(native(temporary), native(archive), created.errorString()));
        }
    });
}

QString createTmp7z()
{
    QTemporaryFile file;
    if (!file.open())
        fail(tr("Cannot create temporary file: %1").arg(file.errorString()));
    const QByteArray bytes = emptyArchive();
    if (file.write(bytes) != bytes.size() || !file.flush())
        fail(tr("Cannot create temporary file: %1").arg(file.errorString()));
    file.setAutoRemove(false);
    return file.fileName();
}

quint64 creationMemoryNeed(Nuvex::AbstractArchive::CompressionLevel level, quint64 inputBytes)
{
    // The archive writer's own buffers and the reading of the sources, at every level.
    constexpr quint64 WriterNeed = 2 * 1024 * 1024;
    lzma_options_lzma options;
    // Level 0 stores; every other level is LZMA2 at that preset, as Creation sets it up.
    if (level == Nuvex::AbstractArchive::Non || lzma_lzma_preset(&options, uint32_t(level)))
        return WriterNeed;
    const lzma_filter filters[]
        = { { LZMA_FILTER_LZMA2, &options }, { LZMA_VLI_UNKNOWN, nullptr } };
    const quint64 whole = lzma_raw_encoder_memusage(filters);
    if (whole == UINT64_MAX)
        return WriterNeed;
    // The hash table is spread over at once; the window and the match finder's links (two per
    // position in a binary tree, one in a hash chain) are filled only as far as the input goes.
    const bool binaryTree
        = options.mf == LZMA_MF_BT2 || options.mf == LZMA_MF_BT3 || options.mf == LZMA_MF_BT4;
    const quint64 perPosition = 1 + (binaryTree ? 8 : 4);
    const quint64 unused = options.dict_size - std::min<quint64>(inputBytes, options.dict_size);
    return WriterNeed + whole - std::min(whole, perPosition * unused);
}

} // namespace Lib7z
