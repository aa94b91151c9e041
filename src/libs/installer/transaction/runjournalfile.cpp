// The file of a new journal: made whole before it takes its name, never over a journal that is
// there, and what a run killed while it made one leaves behind.

#include "runjournal.h"
#include "runjournal_p.h"

#include "installer/remote/remoteclient.h"
#include "installer/remote/remotefiles.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/ownedtemporaryfolder.h"
#include "installer/system/systemerror.h"
#include "installer/system/translation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

using namespace JournalDisk;
using namespace JournalForm;

namespace {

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

} // namespace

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

} // namespace Nuvex
