// The disk room of a run's journal: taken when it is made, kept past the end of the data file
// for the next run when it goes, and taken again for what a recovery adds.

#include "runjournal.h"
#include "runjournal_p.h"

#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/translation.h"
#include "installer/system/systemerror.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Nuvex {

using namespace JournalDisk;

namespace {

qint64 sizeOfFile(const QString &path)
{
    struct stat status;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0
        || !S_ISREG(status.st_mode)) {
        return 0;
    }
    return status.st_size;
}

// Whether the file holds at least bytes of room past the blocks of its content.
bool keepsRoom(const struct stat &status, qint64 bytes)
{
    const qint64 block = status.st_blksize > 0 ? qint64(status.st_blksize) : 4096;
    const qint64 content = (qint64(status.st_size) + block - 1) / block * block;
    return qint64(status.st_blocks) * 512 - content >= bytes;
}

// The file at path, open for writing (never through a link, never waiting on a FIFO), when it
// is a plain file; its status in status.
FileDescriptor openHolder(const QString &path, struct stat *status)
{
    FileDescriptor file(::open(
        QFile::encodeName(path).constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.isValid() && (::fstat(file.get(), status) != 0 || !S_ISREG(status->st_mode)))
        file.reset();
    return file;
}

} // namespace

namespace JournalDisk {

bool diskIsFull(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

qint64 freeBytes(const QByteArray &folder)
{
    struct statvfs disk;
    if (::statvfs(folder.constData(), &disk) != 0)
        return -1;
    return qint64(disk.f_bavail) * qint64(disk.f_frsize);
}

QString spaceToFree(const QByteArray &folder, qint64 needed)
{
    const qint64 block = 4096;
    const qint64 missing = std::max(needed - std::max(freeBytes(folder), qint64(0)), block);
    return humanReadableSize((missing + block - 1) / block * block);
}

int takeRoom(int fd, qint64 offset, qint64 bytes)
{
    int result;
    do {
        result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(bytes));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

void giveBackRoom(const QString &holder)
{
    struct stat status;
    const FileDescriptor file = openHolder(holder, &status);
    if (!file.isValid() || !keepsRoom(status, 1))
        return;
    ::fallocate(file.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, status.st_size,
        2 * MaximumRoom + StartRoom);
    if (::fstat(file.get(), &status) == 0 && keepsRoom(status, 1)) {
        const int cut = ::ftruncate(file.get(), status.st_size);
        Q_UNUSED(cut);
    }
}

bool durable(int fd)
{
    int result;
    do {
        result = ::fdatasync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

} // namespace JournalDisk

qint64 RunJournal::roomFor(const QString &dataFile, const QString &componentsFile)
{
    const qint64 bytes = MinimumRoom + 2 * sizeOfFile(dataFile) + sizeOfFile(componentsFile);
    return std::min(MaximumRoom, (bytes + MinimumRoom - 1) / MinimumRoom * MinimumRoom);
}

void RunJournal::keepRoom(const QString &holder, qint64 bytes)
{
    const qint64 room = std::min(bytes, runRoom(MaximumRoom));
    struct stat status;
    const FileDescriptor file = openHolder(holder, &status);
    if (room > 0 && file.isValid() && !keepsRoom(status, room))
        takeRoom(file.get(), status.st_size, room);
}

qint64 RunJournal::roomForRecovery(const Contents &contents)
{
    // Recovery writes no forms: a record naming each step it has undone or finished, and for
    // a program of the installed version run again, its undo begun anew and its end.
    qint64 bytes = StartRoom;
    // Each with the note of its flush.
    const auto add = [&bytes](const QString &name, int records) {
        bytes += records * (2 * JournalForm::RecordHeaderSize + 48 + 2 * qint64(name.size()));
    };
    for (const Operation &entry : contents.operations)
        add(entry.name, 1);
    for (const Undo &entry : contents.undone)
        add(entry.name, 2);
    for (const auto &entry : contents.purgeList)
        add(entry.first, 1);
    return std::min(MaximumRoom, (bytes + StartRoom - 1) / StartRoom * StartRoom);
}

void RunJournal::takeRoomForRecovery(const Contents &contents)
{
    // A recovery that could not note its steps would leave the next start to do them again:
    // their room is taken before anything changes. A run killed early kept most of the room
    // its journal was made with; that part costs nothing.
    m_dataFile = contents.begin.dataFile;
    m_componentsFile = contents.begin.componentsFile;
    const qint64 room = roomForRecovery(contents);
    if (m_fd < 0 || room <= 0)
        return;
    int error = takeRoom(m_fd, m_size, room);
    if (diskIsFull(error)) {
        giveBackRoom(m_dataFile);
        error = takeRoom(m_fd, m_size, room);
    }
    if (diskIsFull(error)) {
        throw Error(
            translated("Cannot finish the interrupted run: its journal %1 has no room "
                       "for the records of the recovery: %2. Free at least %3 on its "
                       "disk and start the maintenance tool again; nothing was changed.")
                .arg(QDir::toNativeSeparators(m_path), systemErrorText(error),
                    spaceToFree(QFile::encodeName(QFileInfo(m_path).absolutePath()), room)));
    }
    if (error == 0)
        m_room = room;
}

} // namespace Nuvex
