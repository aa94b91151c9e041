#include "runjournal.h"
#include "runjournal_p.h"

#include "installer/remote/remoteclient.h"
#include "installer/remote/remotefiles.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/systemerror.h"
#include "installer/system/translation.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The journal's form on the disk is in runjournal_p.h; making its file is in runjournalfile.cpp,
// reading it back in runjournalread.cpp, its disk room in runjournalroom.cpp and the births
// of what it names in runjournalbirth.cpp.

namespace Nuvex {

using namespace JournalDisk;
using namespace JournalForm;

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

QString RunJournal::pathFor(const QString &dataFile)
{
    QString base = dataFile;
    if (base.endsWith(QLatin1String(".dat")))
        base.chop(4);
    return base + QLatin1String(".journal");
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

QString RunJournal::keptJournalIn(const QString &keptFolder)
{
    return keptFolder + QLatin1String("/journal");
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

} // namespace Nuvex
