// Listing a 7z archive: every item in archive order, with its path, time, size and permissions
// as libarchive reads them from the header.
#include "lib7z_facade.h"
#include "lib7z_facade_p.h"

#include <QDateTime>
#include <QDir>
#include <QPoint>

#include <archive.h>
#include <archive_entry.h>

namespace Lib7z {

using namespace Private;

namespace {

// Seconds between 1601-01-01 (the zero of 7z times) and the Unix epoch: a time at or before
// it is a zero time, which means "no time".
constexpr qint64 FileTimeEpochOffset = 11644473600LL;

QFileDevice::Permissions toPermissions(mode_t mode)
{
    const uint bits = uint(mode) & 0777;
    return QFileDevice::Permissions(
        int(((bits >> 6) & 7) << 8 | ((bits >> 3) & 7) << 4 | (bits & 7)));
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

} // namespace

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

} // namespace Lib7z
