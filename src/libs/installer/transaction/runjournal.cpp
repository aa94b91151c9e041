#include "runjournal.h"

#include "installer/remote/remoteclient.h"
#include "installer/remote/remotefiles.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/ownedtemporaryfolder.h"
#include "installer/system/translation.h"
#include "installer/system/sha1.h"
#include "installer/system/systemerror.h"
#include "lumotools/repository/domreader.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Nuvex {

namespace {

// The file: the magic, a version, then records. A record: its payload's length (4 bytes, little
// endian), the first 8 bytes of the payload's SHA-1, the payload (a data stream: a type byte,
// then the type's fields).
const QByteArray Magic("TOLVJRNL");
const quint32 Version = 1;
const int HeaderSize = 12;
const int RecordHeaderSize = 12;
const int ChecksumSize = 8;
// The notes of the last flush (see RunJournal::noteFlushed()) come at least once a page of this
// many bytes, where records begin.
const qint64 NotePage = 4096;
// A record holds at most an operation's XML with its list of paths, or the installed-components
// file: far below this. A length above it is damage, not something to allocate.
const quint32 MaximumRecordSize = 256 * 1024 * 1024;

enum RecordType : quint8 {
    BeginRecord = 1,
    OperationRecord = 2,
    UndoRecord = 3,
    PurgeListRecord = 4,
    KeptTreeRecord = 5,
    KeptOutsideRecord = 6,
    CreatedRecord = 7,
    CommitRecord = 8,
    // Behind the records after a flush that succeeded: how many bytes of the file are on the
    // disk. Only what came after the last of them can be lost by a power loss.
    FlushedRecord = 9
};

bool isRecordType(quint8 type)
{
    return type >= BeginRecord && type <= FlushedRecord;
}

QString cleanPath(const QString &path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

QByteArray checksum(const char *payload, int size)
{
    Sha1 sha1;
    sha1.addData(payload, size);
    return sha1.result().left(ChecksumSize);
}

QByteArray checksum(const QByteArray &payload)
{
    return checksum(payload.constData(), payload.size());
}

// A whole record: the payload is streamed behind room left for the header, which is then filled
// in, so a record as large as the installed-components file is neither copied nor reallocated
// on its way to the disk. payloadSize is what the caller knows the payload will take at least.
template <typename Fill>
QByteArray recordOf(RecordType type, Fill fill, int payloadSize = 0)
{
    QByteArray record(RecordHeaderSize, '\0');
    record.reserve(RecordHeaderSize + 64 + payloadSize);
    {
        QDataStream out(&record, QIODevice::WriteOnly | QIODevice::Append);
        out.setVersion(QDataStream::Qt_5_15);
        out << quint8(type);
        fill(out);
    }
    const int size = record.size() - RecordHeaderSize;
    qToLittleEndian(quint32(size), record.data());
    const QByteArray sum = checksum(record.constData() + RecordHeaderSize, size);
    std::memcpy(record.data() + 4, sum.constData(), ChecksumSize);
    return record;
}

QString journalError(const QString &path, const QString &what)
{
    // The user is told what they can do without losing anything: the journal is the only
    // record of what the run changed, and what it set aside of the installed version lies in
    // the kept folder beside it; copied somewhere safe, both can still serve. Both go out of
    // the installation's folder, or the next start finds the journal again under its second
    // name in the kept folder. Nothing tells them to put a journal back: once the installation
    // has moved on, no journal of an earlier run applies to it.
    QString kept = path;
    if (kept.endsWith(QLatin1String(".journal")))
        kept.chop(8);
    kept += QLatin1String(".kept");
    return translated("Cannot finish the interrupted run: its journal %1 %2. Nothing was "
                      "changed. The run may have left the installation half changed, and the "
                      "journal is the only record of what it did: copy it, and the folder %3 "
                      "where there is one (what the run set aside of the installed version), "
                      "to a safe place. Then move the journal and that folder out of the "
                      "installation's folder to use the installation as the run left it.")
        .arg(QDir::toNativeSeparators(path), what, QDir::toNativeSeparators(kept));
}

// Where the first whole record at or after from begins: a length that fits in the file, a known
// type and a matching checksum. -1 when none follows.
int nextWholeRecord(const QByteArray &bytes, int from)
{
    for (int at = from; bytes.size() - at > RecordHeaderSize; ++at) {
        const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + at);
        if (length == 0 || length > MaximumRecordSize
            || quint32(bytes.size() - at - RecordHeaderSize) < length) {
            continue;
        }
        const quint8 type = quint8(bytes.at(at + RecordHeaderSize));
        if (!isRecordType(type))
            continue;
        if (checksum(bytes.constData() + at + RecordHeaderSize, int(length))
            == QByteArray::fromRawData(bytes.constData() + at + 4, ChecksumSize)) {
            return at;
        }
    }
    return -1;
}

// Where the first whole page of the file that overlaps the bytes from..to and reads as zeros
// only begins, no earlier than from: what a power loss leaves of a page written but not yet
// flushed, when a later page did reach the disk. -1 when there is none.
int lostPage(const QByteArray &bytes, int from, int to)
{
    const long systemPage = ::sysconf(_SC_PAGESIZE);
    const int page = systemPage > 0 ? int(systemPage) : 4096;
    for (int start = from / page * page; start < to && start + page <= bytes.size();
         start += page) {
        const char *first = bytes.constData() + start;
        if (std::all_of(first, first + page, [](char byte) { return byte == '\0'; }))
            return std::max(start, from);
    }
    return -1;
}

// Whether a note among the whole records from `from` on says that the journal was flushed past
// the byte at lost: then that byte was on the disk, and no power loss took it since.
bool flushedPast(const QByteArray &bytes, int from, int lost)
{
    for (int at = from; at >= 0;) {
        const quint32 length = bytes.size() - at > RecordHeaderSize
            ? qFromLittleEndian<quint32>(bytes.constData() + at)
            : 0;
        const bool whole = length > 0 && length <= MaximumRecordSize
            && quint32(bytes.size() - at - RecordHeaderSize) >= length
            && checksum(bytes.constData() + at + RecordHeaderSize, int(length))
                == QByteArray::fromRawData(bytes.constData() + at + 4, ChecksumSize);
        if (!whole) {
            at = nextWholeRecord(bytes, at + 1);
            continue;
        }
        if (quint8(bytes.at(at + RecordHeaderSize)) == FlushedRecord) {
            QDataStream in(QByteArray::fromRawData(
                bytes.constData() + at + RecordHeaderSize + 1, int(length) - 1));
            in.setVersion(QDataStream::Qt_5_15);
            qint64 flushed = 0;
            in >> flushed;
            if (in.status() == QDataStream::Ok && flushed > lost)
                return true;
        }
        at += RecordHeaderSize + int(length);
        if (at >= bytes.size())
            break;
    }
    return false;
}

// The room of a journal on the disk, taken when it is made: what a removal of the whole
// installation writes, with the data file (the forms of the operations) as its measure. A purge
// writes the list of its operations, then each again ahead of its undo; a removal writes the
// installed-components file with its commit. The margin takes the records every run writes (its
// beginning, the files kept aside), and a small installation's records whole.
const qint64 MinimumRoom = 64 * 1024;
const qint64 MaximumRoom = 16 * 1024 * 1024;
// What the first bytes of a journal take besides its room, kept with it for the next run.
const qint64 StartRoom = 16 * 1024;

qint64 sizeOfFile(const QString &path)
{
    struct stat status;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0
        || !S_ISREG(status.st_mode)) {
        return 0;
    }
    return status.st_size;
}

// What a run needs on the disk before it frees anything: its journal's room, and as much again
// for the copies a removal keeps aside of the files its undo rewrites.
qint64 runRoom(qint64 journalRoom)
{
    return 2 * journalRoom + StartRoom;
}

bool diskIsFull(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

// What the disk of the folder has free for this process; -1 when it cannot tell.
qint64 freeBytes(const QByteArray &folder)
{
    struct statvfs disk;
    if (::statvfs(folder.constData(), &disk) != 0)
        return -1;
    return qint64(disk.f_bavail) * qint64(disk.f_frsize);
}

// What the user is told to free on the disk of the folder for needed bytes: what it lacks, in
// whole blocks, at least one.
QString spaceToFree(const QByteArray &folder, qint64 needed)
{
    const qint64 block = 4096;
    const qint64 missing = std::max(needed - std::max(freeBytes(folder), qint64(0)), block);
    return humanReadableSize((missing + block - 1) / block * block);
}

// Takes bytes of disk room for the file from offset on, its size unchanged: 0, or the error
// number (EOPNOTSUPP where the file system keeps no room past a file's end).
int takeRoom(int fd, qint64 offset, qint64 bytes)
{
    int result;
    do {
        result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(bytes));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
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

// Gives back the room kept past the end of the holder: punched out, or, where a file system
// keeps the blocks past a file's end through that, cut off at the file's own size (no byte of
// it changes).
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

// The name that createWhole() gives a new journal's file where the file system refuses a file
// without a name: "<journal's name>.<owner tag>-XXXXXX", the run's process named as the owner
// (see OwnedTemporaryFolder::ownerTag), or "<journal's name>.XXXXXX" where it cannot be.
QByteArray temporaryJournalName(const QByteArray &journal)
{
    const QString owner = OwnedTemporaryFolder::ownerTag();
    return journal + '.' + (owner.isEmpty() ? QByteArray() : owner.toLatin1() + '-') + "XXXXXX";
}

// Whether the name is one that createWhole() gives a new journal's file, of a run that has
// ended: a name without its owner proves nothing, and stays.
bool isLeftTemporaryJournalName(const QByteArray &name, const QByteArray &journalName)
{
    return name.startsWith(journalName + '.')
        && OwnedTemporaryFolder::taggedOwnerHasEnded(
            QFile::decodeName(name.mid(journalName.size() + 1)));
}

// Removes what a run killed while it made its journal under a temporary name left in the
// folder: plain files of this user, named so by a run that has ended, that hold nothing but (a
// part of) a journal's first bytes. A run makes its journal while it holds the installation's
// lock: none of them is another run's in the making.
void removeTemporaryJournals(const QByteArray &folder, const QByteArray &journalName)
{
    const FileDescriptor directory(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QList<QByteArray> names;
    if (!directory.isValid() || !directoryNames(directory.get(), &names))
        return;
    for (const QByteArray &name : qAsConst(names)) {
        if (!isLeftTemporaryJournalName(name, journalName))
            continue;
        const FileDescriptor file(::openat(
            directory.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status;
        if (!file.isValid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)
            || status.st_uid != ::geteuid()) {
            continue;
        }
        QByteArray start(Magic.size(), '\0');
        const ssize_t count = ::pread(file.get(), start.data(), size_t(start.size()), 0);
        if (count < 0 || !Magic.startsWith(start.left(int(count))))
            continue;
        ::unlinkat(directory.get(), name.constData(), 0);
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

} // namespace

RunJournal::RunJournal(const QString &path, int fd)
    : m_path(path)
    , m_fd(fd)
{
    struct stat status;
    if (m_fd >= 0 && ::fstat(m_fd, &status) == 0)
        m_size = status.st_size;
}

RunJournal::~RunJournal()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_served)
        return;
    // Closing a served file talks to the server, and a connection that broke meanwhile throws.
    // The file's own destructor would close it too, where nothing may throw: it is closed here
    // first (a failed close leaves it open only when its flush failed; the second finds no
    // server and ends). A file that still cannot be closed is let go without its destructor.
    for (int attempt = 0; attempt < 2 && m_served->isOpen(); ++attempt) {
        try {
            m_served->close();
        } catch (const Error &) {
        }
    }
    if (m_served->isOpen())
        static_cast<void>(m_served.release());
    else
        m_served.reset();
}

bool RunJournal::liesInside(const QString &path, const QString &folder)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!path.startsWith(QLatin1Char('/')) || parts.contains(QLatin1String("."))
        || parts.contains(QLatin1String(".."))) {
        return false;
    }
    const QString clean = QDir::cleanPath(path);
    if (!clean.startsWith(folder + QLatin1Char('/')))
        return false;
    return !hasLinkBelow(folder, clean.mid(folder.size() + 1));
}

RunJournal::Birth RunJournal::birthOf(const QString &path)
{
    Birth birth;
    struct statx status;
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW,
            STATX_BTIME | STATX_CTIME, &status)
        != 0) {
        return birth;
    }
    birth.isBirth = (status.stx_mask & STATX_BTIME) != 0;
    if (!birth.isBirth && (status.stx_mask & STATX_CTIME) == 0)
        return birth;
    const struct statx_timestamp &time = birth.isBirth ? status.stx_btime : status.stx_ctime;
    birth.known = true;
    birth.seconds = time.tv_sec;
    birth.nanoseconds = time.tv_nsec;
    return birth;
}

bool RunJournal::Contents::madeByRun(const QString &path) const
{
    // Without the journal's birth there is nothing to compare with.
    if (!birth.known || !birth.isBirth)
        return true;
    const Birth entry = birthOf(path);
    // Gone already: nothing to remove. Where the entry's file system keeps no birth, its last
    // status change stands in: it comes no earlier than the birth.
    if (!entry.known)
        return true;
    return entry.seconds > birth.seconds
        || (entry.seconds == birth.seconds && entry.nanoseconds >= birth.nanoseconds);
}

bool RunJournal::Contents::bornSinceJournal(const QString &path) const
{
    if (!birth.known || !birth.isBirth)
        return false;
    const Birth entry = birthOf(path);
    return entry.known && entry.isBirth && madeByRun(path);
}

QString RunJournal::pathFor(const QString &dataFile)
{
    QString base = dataFile;
    if (base.endsWith(QLatin1String(".dat")))
        base.chop(4);
    return base + QLatin1String(".journal");
}

bool RunJournal::isJournal(const QString &path)
{
    const FileDescriptor file(::open(
        QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    if (!file.isValid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    QByteArray start(Magic.size(), '\0');
    return ::pread(file.get(), start.data(), size_t(start.size()), 0) == ssize_t(start.size())
        && start == Magic;
}

void RunJournal::removeLeftTemporaryFiles(const QString &path)
{
    removeTemporaryJournals(QFile::encodeName(QFileInfo(path).absolutePath()),
        QFile::encodeName(QFileInfo(path).fileName()));
}

QString RunJournal::keptFolderFor(const QString &dataFile)
{
    QString base = dataFile;
    if (base.endsWith(QLatin1String(".dat")))
        base.chop(4);
    return base + QLatin1String(".kept");
}

QString RunJournal::lockFileFor(const QString &dataFile)
{
    QString base = dataFile;
    if (base.endsWith(QLatin1String(".dat")))
        base.chop(4);
    return base + QLatin1String(".lock");
}

RunJournal::State RunJournal::stateOf(const QString &dataFile, const QString &componentsFile)
{
    // Read as the run itself reads them: a file only the privileged server may read is read
    // through it.
    const auto digestOf = [](const QString &path) {
        if (path.isEmpty() || !entryExists(path))
            return QByteArray();
        QFile file(path);
        if (!LumoUpdater::openRegularFileForReading(&file)) {
            throw Error(translated("Cannot read %1: %2")
                            .arg(QDir::toNativeSeparators(path), file.errorString()));
        }
        Sha1 sha1;
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (;;) {
            const qint64 count = file.read(chunk.data(), chunk.size());
            if (count < 0) {
                throw Error(translated("Cannot read %1: %2")
                                .arg(QDir::toNativeSeparators(path), file.errorString()));
            }
            if (count == 0)
                break;
            sha1.addData(chunk.constData(), count);
        }
        return sha1.result();
    };
    State state;
    state.dataDigest = digestOf(dataFile);
    if (!state.dataDigest.isEmpty())
        state.dataBirth = birthOf(dataFile);
    state.componentsDigest = digestOf(componentsFile);
    return state;
}

QString RunJournal::keptJournalIn(const QString &keptFolder)
{
    return keptFolder + QLatin1String("/journal");
}

std::unique_ptr<RunJournal> RunJournal::create(const QString &path, const Begin &begin)
{
    QByteArray header = Magic;
    char version[4];
    qToLittleEndian(Version, version);
    header.append(version, 4);
    // The state of the installation the run begins from: a start that finds this journal acts
    // on it only while the installation is still in that state (or, once it committed, in the
    // one it commits).
    const State state = stateOf(begin.dataFile, begin.componentsFile);
    const QByteArray runId = QUuid::createUuid().toRfc4122().toHex();
    const QByteArray first = recordOf(BeginRecord, [&](QDataStream &out) {
        out << quint8(begin.kind) << cleanPath(begin.target) << begin.dataFile
            << begin.componentsFile << begin.toolExecutable << begin.removeTarget
            << begin.runsFromTool << begin.stagedFiles << runId << state.dataDigest
            << state.dataBirth.known << state.dataBirth.isBirth << state.dataBirth.seconds
            << state.dataBirth.nanoseconds << state.componentsDigest;
    });

    const QByteArray start = header + first;
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const qint64 room = roomFor(begin.dataFile, begin.componentsFile);
    std::unique_ptr<RunJournal> journal;
    if (::access(folder.constData(), W_OK) != 0 && RemoteClient::isInstanceActive())
        journal = createServed(path, start, room, begin.dataFile);
    else
        journal.reset(new RunJournal(path, createWhole(path, start, room, begin.dataFile)));
    journal->m_kind = begin.kind;
    journal->m_runId = runId;
    // Its first bytes are on the disk before it has its name.
    journal->m_durable = journal->m_size;
    journal->m_room = room;
    journal->m_dataFile = begin.dataFile;
    journal->m_componentsFile = begin.componentsFile;
    return journal;
}

qint64 RunJournal::roomFor(const QString &dataFile, const QString &componentsFile)
{
    const qint64 bytes = MinimumRoom + 2 * sizeOfFile(dataFile) + sizeOfFile(componentsFile);
    return std::min(MaximumRoom, (bytes + MinimumRoom - 1) / MinimumRoom * MinimumRoom);
}

int RunJournal::createWhole(
    const QString &path, const QByteArray &start, qint64 room, const QString &roomHolder)
{
    // Made whole under no name (or a temporary one where the file system cannot), then given
    // its name in one step that never replaces what is there: a kill at any moment leaves no
    // journal or one with its whole beginning, never one that every later start refuses as
    // damaged. The name is never followed through a link, and never taken from a journal that
    // is still there: that one belongs to an interrupted run, which the next start must finish
    // first.
    //
    // Where the file system refuses a file without a name (NFS), the temporary name that a kill
    // may leave goes at the next start (removeLeftTemporaryFiles), or with the next journal.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    removeTemporaryJournals(folder, QFile::encodeName(QFileInfo(path).fileName()));
    QByteArray temporary;
    int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        temporary = temporaryJournalName(name);
        fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    }
    if (fd < 0) {
        throw Error(translated("Cannot create the journal %1: %2")
                        .arg(QDir::toNativeSeparators(path), systemErrorText()));
    }
    const auto discard = [&]() {
        ::close(fd);
        if (!temporary.isEmpty())
            ::unlink(temporary.constData());
    };
    const auto failed = [&](int error, const QString &text) {
        discard();
        if (error == EEXIST) {
            return Error(translated("The journal %1 of an interrupted run is still there. Start "
                                    "the maintenance tool again to finish that run first.")
                             .arg(QDir::toNativeSeparators(path)));
        }
        return Error(text.arg(QDir::toNativeSeparators(path), systemErrorText(error)));
    };
    // The room first, and the first bytes into it: on a disk without it the journal is
    // refused before it has a name, and the run before it changes anything. A file system that
    // keeps no room past a file's end gives the records room as they come.
    if (room > 0) {
        // On a disk (nearly) full the room kept since the last run is given back first.
        // A peer of the privileged server names the room too: never more than a journal needs.
        room = std::min(room, MaximumRoom);
        const qint64 bytes = start.size() + room;
        const qint64 needed = runRoom(room);
        if (!roomHolder.isEmpty() && freeBytes(folder) < needed)
            giveBackRoom(roomHolder);
        const int error = takeRoom(fd, 0, bytes);
        if (diskIsFull(error)) {
            discard();
            throw Error(translated("Cannot create the journal %1: %2. Free at least %3 on its "
                                   "disk and start the run again; nothing was changed.")
                            .arg(QDir::toNativeSeparators(path), systemErrorText(error),
                                spaceToFree(folder, needed)));
        }
    }
    if (!writeAll(fd, start) || !durable(fd))
        throw failed(errno == EEXIST ? EIO : errno, translated("Cannot write the journal %1: %2"));
    const int linked = temporary.isEmpty()
        ? ::linkat(AT_FDCWD, "/proc/self/fd/" + QByteArray::number(fd), AT_FDCWD, name.constData(),
            AT_SYMLINK_FOLLOW)
        : ::link(temporary.constData(), name.constData());
    if (linked != 0)
        throw failed(errno, translated("Cannot create the journal %1: %2"));
    if (!temporary.isEmpty())
        ::unlink(temporary.constData());
    // The new name itself must survive a power loss before anything relies on it.
    syncFolderOf(path);
    return fd;
}

std::unique_ptr<RunJournal> RunJournal::createServed(
    const QString &path, const QByteArray &start, qint64 room, const QString &roomHolder)
{
    const auto stillThere = [&path]() {
        if (!entryExists(path))
            return;
        throw Error(translated("The journal %1 of an interrupted run is still there. Start "
                               "the maintenance tool again to finish that run first.")
                        .arg(QDir::toNativeSeparators(path)));
    };
    stillThere();
    QString reason;
    std::unique_ptr<QFile> file
        = createJournalThroughServer(path, start, room, roomHolder, &reason);
    if (!file) {
        stillThere();
        throw Error(translated("Cannot create the journal %1: %2")
                        .arg(QDir::toNativeSeparators(path), reason));
    }
    std::unique_ptr<RunJournal> journal(new RunJournal(path, -1));
    journal->m_served = std::move(file);
    journal->m_size = start.size();
    return journal;
}

std::unique_ptr<RunJournal> RunJournal::openForAppend(const QString &path, qint64 wholeSize)
{
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        throw Error(translated("Cannot open the journal %1: %2")
                        .arg(QDir::toNativeSeparators(path), systemErrorText()));
    }
    std::unique_ptr<RunJournal> journal(new RunJournal(path, fd));
    // A torn last record goes before anything is added: behind new records it would be damage
    // in the middle, which no later start could read past.
    struct stat status;
    if (wholeSize >= 0 && ::fstat(fd, &status) == 0 && status.st_size > wholeSize
        && (::ftruncate(fd, wholeSize) != 0 || !durable(fd))) {
        throw Error(translated("Cannot write the journal %1: %2")
                        .arg(QDir::toNativeSeparators(path), systemErrorText()));
    }
    if (::fstat(fd, &status) != 0) {
        throw Error(translated("Cannot open the journal %1: %2")
                        .arg(QDir::toNativeSeparators(path), systemErrorText()));
    }
    journal->m_size = status.st_size;
    return journal;
}

void RunJournal::append(const QByteArray &bytes, bool durableRecord)
{
    // The first record that begins on a page of the file where no note begins yet has the
    // last flush noted in front of it: a page of zeros that takes a note with it leaves
    // another behind it, wherever records follow.
    if (m_durable > 0 && m_size / NotePage != m_notedPage)
        noteFlushed();
    if (m_served) {
        // One request with the whole record (below the channel's chunk): the server writes it
        // in one write.
        const bool held = durableRecord && m_holdingFlushes;
        m_flushPending = m_flushPending || held;
        if (!m_served->isOpen()) {
            throw Error(
                translated("Cannot write the journal %1.").arg(QDir::toNativeSeparators(m_path)));
        }
        if (m_served->write(bytes) != bytes.size()) {
            const QString reason = m_served->errorString();
            cutBackServed();
            throw Error(translated("Cannot write the journal %1: %2")
                            .arg(QDir::toNativeSeparators(m_path), reason));
        }
        m_size += bytes.size();
        if (durableRecord && !held && !syncServedFileToDisk(m_served.get())) {
            const QString reason = m_served->errorString();
            m_size -= bytes.size();
            cutBackServed();
            throw Error(translated("Cannot write the journal %1: %2")
                            .arg(QDir::toNativeSeparators(m_path), reason));
        }
        if (durableRecord && !held) {
            m_durable = m_size;
            noteFlushed();
        }
        return;
    }
    if (m_fd < 0) {
        throw Error(
            translated("Cannot write the journal %1.").arg(QDir::toNativeSeparators(m_path)));
    }
    // One write: a process killed between records never leaves half of one.
    //
    // What the order of records needs depends on how the run ends:
    // - Killed (SIGKILL, a crash): every byte written is in the page cache, and the next start
    //   reads the file as it was written, record after record. A record that was written before
    //   its change began is there, flushed or not.
    // - Power loss: only what was flushed is certain, and the kernel writes pages back in any
    //   order, so the files of a change can reach the disk ahead of the record announcing it.
    //   The flush before the change begins prevents that. One flush after a group of records
    //   does so for each of them alike, as long as none of their changes has begun before it.
    //   A record that only confirms a change needs no flush: when it is lost, the change is
    //   undone from its announcement, to the same effect.
    //
    // A write that fails may leave part of the record behind (a full disk takes what fits): the
    // file is cut back to its whole records, or later records would follow damage that no
    // start could read past. Where even that fails, nothing more is written: the part stays
    // the file's torn end, which the next start drops.
    if (!writeAll(m_fd, bytes)) {
        const int error = errno;
        cutBack();
        throw Error(translated("Cannot write the journal %1: %2")
                        .arg(QDir::toNativeSeparators(m_path), systemErrorText(error)));
    }
    m_size += bytes.size();
    if (!durableRecord)
        return;
    if (m_holdingFlushes) {
        m_flushPending = true;
        return;
    }
    if (!durable(m_fd)) {
        // A record the disk refused to make durable is taken back too: the run goes on as if it
        // was never written (a commit that failed is rolled back), and the next start must not
        // find it.
        const int error = errno;
        m_size -= bytes.size();
        cutBack();
        throw Error(translated("Cannot write the journal %1: %2")
                        .arg(QDir::toNativeSeparators(m_path), systemErrorText(error)));
    }
    m_durable = m_size;
    noteFlushed();
}

void RunJournal::noteFlushed()
{
    const qint64 flushed = m_durable;
    const QByteArray note
        = recordOf(FlushedRecord, [flushed](QDataStream &out) { out << flushed; });
    const qint64 page = m_size / NotePage;
    if (m_served) {
        if (!m_served->isOpen())
            return;
        if (m_served->write(note) != note.size()) {
            cutBackServed();
            return;
        }
    } else {
        if (m_fd < 0)
            return;
        if (!writeAll(m_fd, note)) {
            cutBack();
            return;
        }
    }
    m_size += note.size();
    m_notedPage = page;
}

void RunJournal::cutBack()
{
    // The descriptor's own position goes back too: a new journal's is not opened for appending,
    // and the next record would otherwise leave a hole of zeros where the part was.
    int result;
    do {
        result = ::ftruncate(m_fd, m_size);
    } while (result != 0 && errno == EINTR);
    if (result == 0 && ::lseek(m_fd, m_size, SEEK_SET) == m_size) {
        // The cut gave the room past the records back too: taken again where the disk has it.
        if (m_room > 0)
            takeRoom(m_fd, m_size, m_room);
        return;
    }
    qCWarning(lcInstallerInstallLog).noquote()
        << QStringLiteral("Cannot cut the journal %1 back to its whole records: %2. Nothing more "
                          "is written to it.")
               .arg(QDir::toNativeSeparators(m_path), systemErrorText());
    ::close(m_fd);
    m_fd = -1;
}

void RunJournal::cutBackServed()
{
    bool cut = false;
    try {
        cut = m_served->resize(m_size);
    } catch (const Error &) {
    }
    if (cut)
        return;
    qCWarning(lcInstallerInstallLog).noquote()
        << QStringLiteral("Cannot cut the journal %1 back to its whole records: %2. Nothing more "
                          "is written to it.")
               .arg(QDir::toNativeSeparators(m_path), m_served->errorString());
    try {
        m_served->close();
    } catch (const Error &) {
    }
}

void RunJournal::holdFlushes(bool hold)
{
    m_holdingFlushes = hold;
    if (!hold)
        flush();
}

void RunJournal::flush()
{
    if (!m_flushPending)
        return;
    m_flushPending = false;
    if (m_served) {
        if (!syncServedFileToDisk(m_served.get())) {
            throw Error(translated("Cannot write the journal %1: %2")
                            .arg(QDir::toNativeSeparators(m_path), m_served->errorString()));
        }
        m_durable = m_size;
        noteFlushed();
        return;
    }
    if (m_fd < 0 || !durable(m_fd)) {
        throw Error(translated("Cannot write the journal %1: %2")
                        .arg(QDir::toNativeSeparators(m_path), systemErrorText()));
    }
    m_durable = m_size;
    noteFlushed();
}

void RunJournal::sync()
{
    m_flushPending = false;
    if (m_served) {
        if (!m_served->isOpen() || !syncServedFileToDisk(m_served.get())) {
            throw Error(translated("Cannot write the journal %1: %2")
                            .arg(QDir::toNativeSeparators(m_path), m_served->errorString()));
        }
        return;
    }
    if (m_fd < 0 || !durable(m_fd)) {
        throw Error(translated("Cannot write the journal %1: %2")
                        .arg(QDir::toNativeSeparators(m_path), systemErrorText()));
    }
}

bool RunJournal::addName(const QString &path) const
{
    if (m_fd < 0)
        return false;
    return ::linkat(AT_FDCWD, "/proc/self/fd/" + QByteArray::number(m_fd), AT_FDCWD,
               QFile::encodeName(path).constData(), AT_SYMLINK_FOLLOW)
        == 0;
}

void RunJournal::operation(int sequence, Phase phase, const QString &name, const QString &xml,
    const QStringList &createdPaths, const QStringList &recordsBefore)
{
    // What comes after a change only confirms it: a run killed before that record reaches the
    // disk is undone from the record before, with the same effect. A backup step changes
    // nothing that an undo knows of (recovery passes over an operation in that phase), so its
    // record need not reach the disk before the step either: the perform record, which must,
    // takes it along.
    const bool announcesChange = phase == Phase::Perform;
    append(recordOf(OperationRecord,
               [&](QDataStream &out) {
                   out << qint32(sequence) << quint8(phase) << name << xml << createdPaths
                       << recordsBefore;
               }),
        announcesChange);
}

void RunJournal::undo(int index, UndoPhase phase, const QString &name, const QString &xml)
{
    append(recordOf(UndoRecord,
               [&](QDataStream &out) { out << qint32(index) << quint8(phase) << name << xml; }),
        phase == UndoPhase::Begin);
}

void RunJournal::purgeList(const QList<QPair<QString, QString>> &operations)
{
    QStringList names;
    QStringList xmls;
    for (const auto &operation : operations) {
        names.append(operation.first);
        xmls.append(operation.second);
    }
    append(recordOf(PurgeListRecord, [&](QDataStream &out) { out << names << xmls; }), true);
}

void RunJournal::keptTree(const QString &folder)
{
    append(recordOf(KeptTreeRecord, [&](QDataStream &out) { out << folder; }), true);
}

void RunJournal::keptOutside(const Kept &kept)
{
    append(recordOf(KeptOutsideRecord,
               [&](QDataStream &out) { out << kept.path << kept.copy << quint8(kept.kind); }),
        true);
}

void RunJournal::keptPutBack()
{
    // A kept tree named as none.
    keptTree(QString());
}

void RunJournal::created(const QStringList &paths)
{
    append(recordOf(CreatedRecord, [&](QDataStream &out) { out << paths; }), true);
}

void RunJournal::commit(const Commit &commit)
{
    QStringList staged;
    QStringList targets;
    State data;
    for (const auto &move : commit.moves) {
        staged.append(move.first);
        targets.append(move.second);
        if (!m_dataFile.isEmpty() && cleanPath(move.second) == cleanPath(m_dataFile))
            data = stateOf(move.first, QString());
    }
    append(recordOf(
               CommitRecord,
               [&](QDataStream &out) {
                   out << commit.componentsXml << staged << targets << commit.inodes
                       << data.dataDigest << data.dataBirth.known << data.dataBirth.isBirth
                       << data.dataBirth.seconds << data.dataBirth.nanoseconds;
               },
               commit.componentsXml.size()),
        true);
}

void RunJournal::remove()
{
    if (m_served) {
        try {
            m_served->close();
            if (!m_served->remove()) {
                qCWarning(lcInstallerInstallLog).noquote()
                    << QStringLiteral("Cannot remove the journal %1: %2")
                           .arg(QDir::toNativeSeparators(m_path), m_served->errorString());
            }
        } catch (const Error &error) {
            qCWarning(lcInstallerInstallLog).noquote() << error.message();
        }
        m_served.reset();
    } else {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        ::unlink(QFile::encodeName(m_path).constData());
    }
    // The room the next run needs before it frees anything stays taken past the end of the
    // data file (where the run left one): a disk that fills up until then still lets the user
    // remove what takes it. Where the disk has no room left now, the next run takes it when it
    // is made. The server takes it for a data file only it may write.
    if (m_dataFile.isEmpty())
        return;
    const qint64 room = runRoom(roomFor(m_dataFile, m_componentsFile));
    if (::access(QFile::encodeName(m_dataFile).constData(), W_OK) != 0
        && RemoteClient::isInstanceActive()) {
        keepRoomThroughServer(m_dataFile, room);
        return;
    }
    keepRoom(m_dataFile, room);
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
        bytes += records * (2 * RecordHeaderSize + 48 + 2 * qint64(name.size()));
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

RunJournal::Contents RunJournal::read(
    const QString &path, const QString &expectedTarget, const QString &expectedDataFile)
{
    QFile file(path);
    if (!LumoUpdater::openRegularFileForReading(&file)) {
        throw Error(translated("Cannot open the journal %1 of an interrupted run: %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    const Birth birth = birthOf(path);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw Error(translated("Cannot read the journal %1 of an interrupted run: %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    if (bytes.size() < HeaderSize || !bytes.startsWith(Magic))
        throw Error(journalError(path, translated("is damaged (it is no journal)")));
    const quint32 version = qFromLittleEndian<quint32>(bytes.constData() + Magic.size());
    if (version != Version) {
        throw Error(journalError(
            path, translated("is damaged (it has the unknown version %1)").arg(version)));
    }

    Contents contents;
    contents.birth = birth;
    bool begun = false;
    int offset = HeaderSize;
    // The last record may be torn: a kill stops a write of several pages between two of them,
    // and a power loss keeps of the unflushed end what the disk had written. Every record that
    // announces a change reaches the disk before the change begins, so what a torn record
    // announced never began: it is dropped, and the run is finished from the records before
    // it.
    //
    // A power loss may also take a page from the middle of the records written since the last
    // flush while a later page reached the disk: the damaged record was not flushed, so neither
    // was any after it, and none of the changes they announce began. Only that: every flush
    // that succeeded is noted behind the records it made durable, and a page that such a note
    // follows was on the disk (a page of zeros there was written later, not lost). Damage that
    // a whole record follows is otherwise no tear either (a length that lies, bytes changed
    // later): refused, since what follows may announce changes that did begin.
    const auto damaged = [&](int number, const QString &what, const QString &refusal) {
        const int next = nextWholeRecord(bytes, offset + 1);
        const int lost = next >= 0 ? lostPage(bytes, offset, next) : -1;
        if (next >= 0 && lost < 0)
            throw Error(journalError(path, refusal));
        if (next >= 0 && flushedPast(bytes, next, lost)) {
            throw Error(journalError(path,
                translated("is damaged (a page of record %1 reads as zeros, but the journal "
                           "was on the disk past it, and records follow it)")
                    .arg(number)));
        }
        qCWarning(lcInstallerInstallLog).noquote()
            << (next < 0 ? QStringLiteral("The last record of the journal %1 (record %2) %3: the "
                                          "run was cut off while writing it, before the change "
                                          "it announced began. It is dropped.")
                         : QStringLiteral("Record %2 of the journal %1 %3, and a page of it "
                                          "never reached the disk: the run was cut off by a "
                                          "power loss before it and the records after it were "
                                          "flushed, and before the changes they announce began. "
                                          "They are dropped."))
                   .arg(QDir::toNativeSeparators(path))
                   .arg(number)
                   .arg(what);
    };
    for (int number = 1; offset < bytes.size(); ++number) {
        if (bytes.size() - offset < RecordHeaderSize) {
            damaged(number, QStringLiteral("is cut short"),
                translated("is damaged (record %1 is cut short, and records follow it)")
                    .arg(number));
            break;
        }
        const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + offset);
        if (length > MaximumRecordSize || length == 0) {
            damaged(number, QStringLiteral("has an impossible length"),
                translated("is damaged (record %1 has an impossible length)").arg(number));
            break;
        }
        if (quint32(bytes.size() - offset - RecordHeaderSize) < length) {
            damaged(number, QStringLiteral("is cut short"),
                translated("is damaged (record %1 is longer than the journal, and records "
                           "follow it)")
                    .arg(number));
            break;
        }
        const QByteArray sum = bytes.mid(offset + 4, ChecksumSize);
        const QByteArray payload = bytes.mid(offset + RecordHeaderSize, int(length));
        const int end = offset + RecordHeaderSize + int(length);
        if (checksum(payload) != sum) {
            damaged(number, QStringLiteral("does not match its checksum"),
                translated("is damaged (record %1 does not match its checksum, and records "
                           "follow it)")
                    .arg(number));
            break;
        }
        offset = end;

        QDataStream in(payload);
        in.setVersion(QDataStream::Qt_5_15);
        quint8 type = 0;
        in >> type;
        if (!begun && type != BeginRecord) {
            throw Error(
                journalError(path, translated("is damaged (it does not begin with its run)")));
        }
        switch (type) {
        case BeginRecord: {
            if (begun) {
                throw Error(journalError(
                    path, translated("is damaged (record %1 begins a second run)").arg(number)));
            }
            quint8 kind = 0;
            Begin &begin = contents.begin;
            in >> kind >> begin.target >> begin.dataFile >> begin.componentsFile
                >> begin.toolExecutable >> begin.removeTarget >> begin.runsFromTool
                >> begin.stagedFiles;
            // An earlier version of this program named no state (see JournalState).
            if (!in.atEnd()) {
                State &state = begin.state;
                in >> begin.runId >> state.dataDigest >> state.dataBirth.known
                    >> state.dataBirth.isBirth >> state.dataBirth.seconds
                    >> state.dataBirth.nanoseconds >> state.componentsDigest;
                begin.stateKnown = true;
                if (begin.runId.isEmpty())
                    in.setStatus(QDataStream::ReadCorruptData);
            }
            if (kind < quint8(Kind::Install) || kind > quint8(Kind::Purge))
                in.setStatus(QDataStream::ReadCorruptData);
            begin.kind = Kind(kind);
            begun = true;
            break;
        }
        case OperationRecord: {
            Operation operation;
            qint32 sequence = 0;
            quint8 phase = 0;
            in >> sequence >> phase >> operation.name >> operation.xml >> operation.createdPaths
                >> operation.recordsBefore;
            if (phase > quint8(Phase::RolledBack))
                in.setStatus(QDataStream::ReadCorruptData);
            operation.sequence = sequence;
            operation.phase = Phase(phase);
            // What an extraction creates comes with its perform record only.
            if (operation.createdPaths.isEmpty() && contents.operations.contains(sequence)) {
                operation.createdPaths = contents.operations.value(sequence).createdPaths;
                operation.recordsBefore = contents.operations.value(sequence).recordsBefore;
            }
            contents.operations.insert(sequence, operation);
            break;
        }
        case UndoRecord: {
            Undo undo;
            qint32 index = 0;
            quint8 phase = 0;
            in >> index >> phase >> undo.name >> undo.xml;
            if (phase > quint8(UndoPhase::Reperformed))
                in.setStatus(QDataStream::ReadCorruptData);
            undo.index = index;
            undo.phase = UndoPhase(phase);
            // The form comes with the first record only: an undo that is done still has to be
            // performed again when the run is undone.
            if (undo.xml.isEmpty() && contents.undone.contains(index))
                undo.xml = contents.undone.value(index).xml;
            contents.undone.insert(index, undo);
            break;
        }
        case PurgeListRecord: {
            QStringList names;
            QStringList xmls;
            in >> names >> xmls;
            if (names.size() != xmls.size())
                in.setStatus(QDataStream::ReadCorruptData);
            for (int i = 0; i < names.size() && i < xmls.size(); ++i)
                contents.purgeList.append(qMakePair(names.at(i), xmls.at(i)));
            contents.purgeListRecorded = true;
            break;
        }
        case KeptTreeRecord:
            in >> contents.keptTree;
            if (contents.keptTree.isEmpty()) {
                contents.keptOutside.clear();
                contents.keptReleased = true;
            }
            break;
        case KeptOutsideRecord: {
            Kept kept;
            quint8 kind = 0;
            in >> kept.path >> kept.copy >> kind;
            if (kind > quint8(KeptKind::Folder))
                in.setStatus(QDataStream::ReadCorruptData);
            kept.kind = KeptKind(kind);
            contents.keptOutside.append(kept);
            break;
        }
        case CreatedRecord: {
            QStringList paths;
            in >> paths;
            contents.created.append(paths);
            break;
        }
        case CommitRecord: {
            QStringList staged;
            QStringList targets;
            in >> contents.commit.componentsXml >> staged >> targets;
            contents.commit.inodes.clear();
            if (!in.atEnd())
                in >> contents.commit.inodes;
            if (!in.atEnd()) {
                Birth &birth = contents.commit.dataBirth;
                in >> contents.commit.dataDigest >> birth.known >> birth.isBirth >> birth.seconds
                    >> birth.nanoseconds;
            }
            if (staged.size() != targets.size()
                || (!contents.commit.inodes.isEmpty()
                    && contents.commit.inodes.size() != staged.size())) {
                in.setStatus(QDataStream::ReadCorruptData);
            }
            contents.commit.moves.clear();
            for (int i = 0; i < staged.size() && i < targets.size(); ++i)
                contents.commit.moves.append(qMakePair(staged.at(i), targets.at(i)));
            contents.commit.present = true;
            break;
        }
        case FlushedRecord: {
            qint64 flushed = 0;
            in >> flushed;
            // It follows what it says is on the disk.
            if (flushed <= 0 || flushed > qint64(offset) - RecordHeaderSize - qint64(length))
                in.setStatus(QDataStream::ReadCorruptData);
            break;
        }
        default:
            in.setStatus(QDataStream::ReadCorruptData);
            break;
        }
        if (in.status() != QDataStream::Ok || !in.atEnd()) {
            throw Error(journalError(
                path, translated("is damaged (record %1 cannot be read)").arg(number)));
        }
    }
    if (!begun)
        throw Error(journalError(path, translated("is truncated (it holds no run)")));
    contents.wholeSize = offset;

    // A journal tells what to undo or delete; one written for another folder would make this
    // run act on paths that are not this installation's.
    const Begin &begin = contents.begin;
    if (cleanPath(begin.target) != cleanPath(expectedTarget)
        || cleanPath(begin.dataFile) != cleanPath(expectedDataFile)) {
        throw Error(journalError(path,
            translated("belongs to another installation (%1)")
                .arg(QDir::toNativeSeparators(begin.target))));
    }

    // What recovery itself removes, moves or writes must be this installation's: the journal
    // lies in a folder that others may write too, and a record is no proof. A path it names
    // elsewhere is refused, never acted on.
    const QString folder = cleanPath(expectedTarget);
    const QString kept = keptFolderFor(QDir::cleanPath(expectedDataFile));
    const auto refuse = [&path](const QString &named) {
        return Error(journalError(path,
            translated("is damaged (it names %1, which is not part of the installation)")
                .arg(QDir::toNativeSeparators(named))));
    };
    QStringList inside;
    if (!begin.componentsFile.isEmpty())
        inside.append(begin.componentsFile);
    if (!begin.toolExecutable.isEmpty())
        inside.append(begin.toolExecutable);
    for (const auto &move : qAsConst(contents.commit.moves))
        inside << move.first << move.second;
    inside += contents.created;
    for (const QString &named : qAsConst(inside)) {
        if (!liesInside(named, folder))
            throw refuse(named);
    }
    if (!contents.keptTree.isEmpty()
        && (QDir::cleanPath(contents.keptTree) != kept + QLatin1String("/tree")
            || !liesInside(contents.keptTree, folder))) {
        throw refuse(contents.keptTree);
    }
    for (const Kept &entry : qAsConst(contents.keptOutside)) {
        const QStringList parts = entry.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (!entry.path.startsWith(QLatin1Char('/')) || parts.contains(QLatin1String("."))
            || parts.contains(QLatin1String(".."))) {
            throw refuse(entry.path);
        }
        if (entry.kind == KeptKind::File
            && (!QDir::cleanPath(entry.copy).startsWith(kept + QLatin1String("/outside/"))
                || !liesInside(entry.copy, folder))) {
            throw refuse(entry.copy);
        }
    }
    return contents;
}

} // namespace Nuvex
