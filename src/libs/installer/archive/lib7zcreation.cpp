// Creating a 7z archive from files, links and directories, written in place or through a
// temporary archive, and the memory that creating one holds.
#include "lib7z_facade.h"
#include "lib7z_facade_p.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace Lib7z {

using namespace Private;

namespace {

// Only marked for translation here. translateExceptions() looks the text up when it throws and
// puts the signature in place of %1.
const char *const UnknownCreating = QT_TRANSLATE_NOOP("Lib7z", "Unknown exception caught (%1)");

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
            // libarchive takes option values as text, so a level of 5 is passed as "5".
            check(archive_write_set_format_option(
                m_handle, "7zip", "compression-level", QByteArray::number(int(level)).constData()));
        }
        // Without this libarchive pads the last block to the full block size, and the archive
        // would end in bytes that do not belong to it.
        archive_write_set_bytes_in_last_block(m_handle, 1);
        // The lambda captures nothing, so it converts to the C function pointer libarchive wants;
        // the device arrives through the client pointer. A short write counts as a failure, and
        // its reason is stored in the handle, where check() finds it.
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
        // Freeing a writer that was not closed closes it first, which may still write through the
        // callback. The device must therefore outlive this object.
        archive_entry_free(m_entry);
        archive_write_free(m_handle);
    }

    void add(const QString &source)
    {
        // Cleaning drops a trailing slash, which would leave the file name empty: "/data/photos/"
        // becomes "/data/photos" and is stored as "photos".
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
        // The 7z header with names and sizes stands at the end of the archive and is written on
        // closing, so the archive is unreadable unless this succeeds.
        check(archive_write_close(m_handle));
    }

private:
    // What the walk saw of one source. The entry's mode, times and size come from this snapshot,
    // not from a second look when the item is written.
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

    // Warnings fail too, since anything but ARCHIVE_OK throws.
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
        // The link itself is examined, not its target, so a link to a directory is stored as a
        // link and cannot lead the walk in a circle. The birth time is only a request; write()
        // checks the mask to see whether it was delivered.
        if (::statx(AT_FDCWD, localPath.constData(), AT_SYMLINK_NOFOLLOW,
                STATX_BASIC_STATS | STATX_BTIME, &item.status)
            != 0) {
            failCreate(tr("Cannot read \"%1\": %2").arg(native(path), systemErrorText(errno)));
        }
        // The mask strips the permission bits: octal 100644 leaves 100000, a regular file.
        // Sockets, devices and FIFOs fail the archive instead of being skipped.
        const mode_t type = item.status.stx_mode & S_IFMT;
        if (type != S_IFREG && type != S_IFDIR && type != S_IFLNK) {
            failCreate(tr("Cannot add \"%1\": only files, directories and symbolic links can be "
                          "archived.")
                           .arg(native(path)));
        }
        if (type == S_IFLNK) {
            // readlink() cuts a long target without saying so and adds no terminator. The spare
            // byte exposes a cut: for a target of 6 bytes the buffer has 7, a result of 6 is
            // complete, and a result of 7 means the link grew since statx().
            QByteArray target(int(item.status.stx_size) + 1, Qt::Uninitialized);
            const ssize_t length
                = ::readlink(localPath.constData(), target.data(), size_t(target.size()));
            if (length < 0 || length >= target.size())
                failCreate(tr("Cannot read \"%1\": %2").arg(native(path), systemErrorText(errno)));
            target.truncate(int(length));
            item.linkTarget = target;
        }
        // A directory is appended before its children, so its entry precedes theirs in the
        // archive.
        m_items.append(item);
        // Path and stored name grow together: "/data/photos" stored as "photos" leads to
        // "/data/photos/a.jpg" stored as "photos/a.jpg".
        if (type == S_IFDIR) {
            for (const QByteArray &child : directoryEntries(path))
                collect(path + QLatin1Char('/') + QFile::decodeName(child),
                    name + QLatin1Char('/') + QFile::decodeName(child));
        }
    }

    void write(const Item &item)
    {
        const struct statx &status = item.status;
        // One entry object serves all items, so a link target or size left from the previous item
        // has to go first.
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

        // addFile() writes the header of a regular file itself, after opening it, so a file that
        // cannot be opened gets no entry.
        if (S_ISREG(status.stx_mode)) {
            addFile(item.path, qint64(status.stx_size));
            return;
        }
        if (S_ISLNK(status.stx_mode))
            archive_entry_copy_symlink(m_entry, item.linkTarget.constData());
        // Directories and links have no contents to send after the header.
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
            failCreate(tr("Cannot read \"%1\": %2").arg(native(path), systemErrorText(errno)));
        QList<QByteArray> names;
        // readdir() returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared before each call, because appending a name may have changed it.
        errno = 0;
        while (const struct dirent *item = ::readdir(directory)) {
            const QByteArray name(item->d_name);
            // Following these two would walk the same directory again or leave the source for its
            // parent.
            if (name != "." && name != "..")
                names.append(name);
            errno = 0;
        }
        // Saved before closedir(), which may overwrite errno. The directory is closed before the
        // check, so the exception leaks no handle.
        const int error = errno;
        ::closedir(directory);
        if (error != 0)
            failCreate(tr("Cannot read \"%1\": %2").arg(native(path), systemErrorText(error)));
        // readdir() promises no order; sorting makes the order of entries depend on the names
        // alone. The comparison is by bytes, so "B" comes before "a".
        std::sort(names.begin(), names.end());
        return names;
    }

    void addFile(const QString &path, qint64 size)
    {
        // Without blocking, so that a FIFO swapped in since the walk cannot hold the open; the
        // type is checked again on the descriptor that is read.
        FileDescriptor fd(::open(
            QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // O_NOFOLLOW makes the open fail if the path has become a symbolic link since the walk, so
        // the link's target is not archived under the file's name.
        if (fd.get() < 0) {
            failCreate(tr("Cannot open file \"%1\" for reading: %2")
                           .arg(native(path), systemErrorText(errno)));
        }
        struct stat status;
        if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            failCreate(
                tr("Cannot read \"%1\": the file changed while it was read.").arg(native(path)));
        }
        // Non-blocking mode was needed for the open alone; the other status flags are kept as they
        // are.
        if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
            failCreate(tr("Cannot open file \"%1\" for reading: %2")
                           .arg(native(path), systemErrorText(errno)));
        }
        // The header announces the size from the walk, and exactly that many bytes must follow. A
        // file that has grown is stored up to this size, and one that has shrunk fails in the loop
        // below.
        archive_entry_set_size(m_entry, size);
        writeHeader(path);

        static constexpr qint64 BlockSize = 256 * 1024;
        std::unique_ptr<char[]> buffer(new char[BlockSize]);
        // A file of 300000 bytes takes a read of 262144 and one of 37856, provided that no read
        // comes back short. A short read only means another round, and an empty file skips the
        // loop.
        qint64 remaining = size;
        while (remaining > 0) {
            const ssize_t count
                = ::read(fd.get(), buffer.get(), size_t(qMin(remaining, BlockSize)));
            // A signal interrupted the read before it delivered anything, so it is simply
            // repeated.
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                failCreate(tr("Cannot read \"%1\": %2").arg(native(path), systemErrorText(errno)));
            if (count == 0) {
                failCreate(tr("Cannot read \"%1\": the file changed while it was read.")
                               .arg(native(path)));
            }
            // Accepting fewer bytes than offered is a failure as well, since the rest would be
            // missing from the entry.
            if (archive_write_data(m_handle, buffer.get(), size_t(count)) != count)
                failCreate(archiveErrorText(m_handle));
            remaining -= count;
        }
    }

    // Borrowed from the caller; the handle and the entry below are owned and freed by the
    // destructor.
    QFileDevice *m_device;
    struct archive *m_handle;
    struct archive_entry *m_entry;
    // Filled by add() and read by finish(), in archive order.
    QVector<Item> m_items;
};

// Both overloads of createArchive() report an unknown exception under this one signature.
const char CreateSignature[]
    = "void Lib7z::createArchive(const QString &, const QStringList &, Lib7z::TmpFile, "
      "Lib7z::Compression, Lib7z::UpdateCallback *)";

// The 32 bytes of a complete 7z archive without entries.
QByteArray emptyArchive()
{
    // The dots only group the digits and are removed before decoding: 16 groups of 4 digits give
    // 32 bytes. createTmp7z() writes these bytes and createArchive() compares files with them, so
    // both must use this one source.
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
        // Checked before libarchive is given any name to convert.
        requireUtf8Codeset();
        if (sources.isEmpty()) {
            fail(tr("Cannot create archive \"%1\": %2")
                     .arg(native(archive->fileName()), tr("No files to add.")));
        }
        // All sources are collected before finish() writes the first item, so a missing last
        // source fails before any file contents are read.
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
            // The order of the tests matters: a missing or empty file is accepted without being
            // opened. A file with contents must be readable and equal the template byte for byte;
            // one that cannot be opened is refused like an archive with entries.
            if (existing.exists() && existing.size() > 0
                && !(existing.open(QIODevice::ReadOnly) && existing.readAll() == emptyArchive())) {
                fail(tr("Cannot create archive \"%1\": %2")
                         .arg(native(archive),
                             tr("Adding to an existing archive is not supported.")));
            }
            // QSaveFile writes to a temporary file and replaces the target only in commit(). An
            // exception before that discards the new data and leaves the existing file alone.
            QSaveFile file(archive);
            // Where no temporary file can be created beside the target, the target is written
            // directly, and then it is not preserved on failure.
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

        // Only the unique path matters here: opening it for writing below truncates the template
        // away.
        const QString temporary = createTmp7z();
        // Removes the temporary archive when an exception leaves the function. After a successful
        // rename nothing is left at that path, and the removal has no effect.
        struct Remover
        {
            QString path;
            ~Remover() { QFile::remove(path); }
        } remover { temporary };
        {
            // The inner scope closes the file before it is renamed.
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
        // QFile::rename() does not overwrite an existing file, so the old archive has to go first.
        if (old.exists() && !old.remove()) {
            fail(
                tr("Cannot remove old archive \"%1\": %2").arg(native(archive), old.errorString()));
        }
        QFile created(temporary);
        // The temporary directory may be on another file system; QFile then falls back to copying
        // the contents and removing the source.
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
    // The flush brings out write errors while the file can still be reported as failed.
    if (file.write(bytes) != bytes.size() || !file.flush())
        fail(tr("Cannot create temporary file: %1").arg(file.errorString()));
    // Done last, so that a failure above still lets QTemporaryFile delete the file. From here on
    // the file outlives this object and belongs to the caller.
    file.setAutoRemove(false);
    return file.fileName();
}

// Starts from what liblzma reports for a completely filled window and subtracts the part that a
// smaller input never touches.
quint64 creationMemoryNeed(Nuvex::AbstractArchive::CompressionLevel level, quint64 inputBytes)
{
    // The archive writer's own buffers and the reading of the sources, at every level.
    constexpr quint64 WriterNeed = 2 * 1024 * 1024;
    // lzma_lzma_preset() returns true for a level it does not support; such a level is counted
    // like storing.
    lzma_options_lzma options;
    // Level 0 stores; every other level is LZMA2 at that preset, as Creation sets it up.
    if (level == Nuvex::AbstractArchive::Non || lzma_lzma_preset(&options, uint32_t(level)))
        return WriterNeed;
    // liblzma reads the chain up to the entry with LZMA_VLI_UNKNOWN, so that terminator must stay
    // last.
    const lzma_filter filters[]
        = { { LZMA_FILTER_LZMA2, &options }, { LZMA_VLI_UNKNOWN, nullptr } };
    const quint64 whole = lzma_raw_encoder_memusage(filters);
    // liblzma returns UINT64_MAX when it rejects the filter chain; used as a size, it would make
    // the sum below wrap around.
    if (whole == UINT64_MAX)
        return WriterNeed;
    // The hash table is spread over at once; the window and the match finder's links (two per
    // position in a binary tree, one in a hash chain) are filled only as far as the input goes.
    const bool binaryTree
        = options.mf == LZMA_MF_BT2 || options.mf == LZMA_MF_BT3 || options.mf == LZMA_MF_BT4;
    // One byte of window plus links of 4 bytes each: 9 bytes per position with a binary tree, 5
    // with a hash chain.
    const quint64 perPosition = 1 + (binaryTree ? 8 : 4);
    // With a window of 8 MiB and 1 MiB of input, 7 MiB stay unused, which takes 63 MiB off for a
    // binary tree. Input larger than the window leaves 0, because the minimum keeps the unsigned
    // subtraction from wrapping.
    const quint64 unused = options.dict_size - std::min<quint64>(inputBytes, options.dict_size);
    // The deduction is capped at the whole, so the result never falls below WriterNeed.
    return WriterNeed + whole - std::min(whole, perPosition * unused);
}

} // namespace Lib7z
