// Reading a journal back: its records checked one by one, a torn end told from damage, and
// every path it names checked to be the installation's before recovery acts on it.

#include "runjournal.h"
#include "runjournal_p.h"

#include "installer/system/errors.h"
#include "installer/system/globals.h"
#include "installer/system/translation.h"
#include "lumotools/repository/domreader.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>

#include <algorithm>

#include <unistd.h>

namespace Nuvex {

using namespace JournalForm;

namespace {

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

// The bytes of the journal at path, its header checked; its birth in birth.
QByteArray readJournalFile(const QString &path, RunJournal::Birth *birth)
{
    QFile file(path);
    if (!LumoUpdater::openRegularFileForReading(&file)) {
        throw Error(translated("Cannot open the journal %1 of an interrupted run: %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    *birth = RunJournal::birthOf(path);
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
    return bytes;
}

// Record number, at offset, is not whole (what says how). The last record may be torn: a kill
// stops a write of several pages between two of them, and a power loss keeps of the unflushed
// end what the disk had written. Every record that announces a change reaches the disk before
// the change begins, so what a torn record announced never began: it is dropped (with a
// warning), and the run is finished from the records before it.
//
// A power loss may also take a page from the middle of the records written since the last
// flush while a later page reached the disk: the damaged record was not flushed, so neither
// was any after it, and none of the changes they announce began. Only that: every flush
// that succeeded is noted behind the records it made durable, and a page that such a note
// follows was on the disk (a page of zeros there was written later, not lost). Damage that
// a whole record follows is otherwise no tear either (a length that lies, bytes changed
// later): refused with refusal, since what follows may announce changes that did begin.
void dropTornEnd(const QByteArray &bytes, int offset, const QString &path, int number,
    const QString &what, const QString &refusal)
{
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
}

// Where record number, at offset, ends when it is whole; -1 when it is the journal's torn end,
// which is dropped (see dropTornEnd()).
int wholeRecordEnd(const QByteArray &bytes, int offset, const QString &path, int number)
{
    if (bytes.size() - offset < RecordHeaderSize) {
        dropTornEnd(bytes, offset, path, number, QStringLiteral("is cut short"),
            translated("is damaged (record %1 is cut short, and records follow it)").arg(number));
        return -1;
    }
    const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + offset);
    if (length > MaximumRecordSize || length == 0) {
        dropTornEnd(bytes, offset, path, number, QStringLiteral("has an impossible length"),
            translated("is damaged (record %1 has an impossible length)").arg(number));
        return -1;
    }
    if (quint32(bytes.size() - offset - RecordHeaderSize) < length) {
        dropTornEnd(bytes, offset, path, number, QStringLiteral("is cut short"),
            translated("is damaged (record %1 is longer than the journal, and records "
                       "follow it)")
                .arg(number));
        return -1;
    }
    if (checksum(bytes.constData() + offset + RecordHeaderSize, int(length))
        != QByteArray::fromRawData(bytes.constData() + offset + 4, ChecksumSize)) {
        dropTornEnd(bytes, offset, path, number, QStringLiteral("does not match its checksum"),
            translated("is damaged (record %1 does not match its checksum, and records "
                       "follow it)")
                .arg(number));
        return -1;
    }
    return offset + RecordHeaderSize + int(length);
}

void readBirth(QDataStream &in, RunJournal::Birth *birth)
{
    in >> birth->known >> birth->isBirth >> birth->seconds >> birth->nanoseconds;
}

void readBegin(QDataStream &in, RunJournal::Begin *begin)
{
    quint8 kind = 0;
    in >> kind >> begin->target >> begin->dataFile >> begin->componentsFile >> begin->toolExecutable
        >> begin->removeTarget >> begin->runsFromTool >> begin->stagedFiles;
    // An earlier version of this program named no state (see JournalState).
    if (!in.atEnd()) {
        RunJournal::State &state = begin->state;
        in >> begin->runId >> state.dataDigest;
        readBirth(in, &state.dataBirth);
        in >> state.componentsDigest;
        begin->stateKnown = true;
        if (begin->runId.isEmpty())
            in.setStatus(QDataStream::ReadCorruptData);
    }
    if (kind < quint8(RunJournal::Kind::Install) || kind > quint8(RunJournal::Kind::Purge))
        in.setStatus(QDataStream::ReadCorruptData);
    begin->kind = RunJournal::Kind(kind);
}

void readOperation(QDataStream &in, RunJournal::Contents *contents)
{
    RunJournal::Operation operation;
    qint32 sequence = 0;
    quint8 phase = 0;
    in >> sequence >> phase >> operation.name >> operation.xml >> operation.createdPaths
        >> operation.recordsBefore;
    if (phase > quint8(RunJournal::Phase::RolledBack))
        in.setStatus(QDataStream::ReadCorruptData);
    operation.sequence = sequence;
    operation.phase = RunJournal::Phase(phase);
    // What an extraction creates comes with its perform record only.
    if (operation.createdPaths.isEmpty() && contents->operations.contains(sequence)) {
        operation.createdPaths = contents->operations.value(sequence).createdPaths;
        operation.recordsBefore = contents->operations.value(sequence).recordsBefore;
    }
    contents->operations.insert(sequence, operation);
}

void readUndo(QDataStream &in, RunJournal::Contents *contents)
{
    RunJournal::Undo undo;
    qint32 index = 0;
    quint8 phase = 0;
    in >> index >> phase >> undo.name >> undo.xml;
    if (phase > quint8(RunJournal::UndoPhase::Reperformed))
        in.setStatus(QDataStream::ReadCorruptData);
    undo.index = index;
    undo.phase = RunJournal::UndoPhase(phase);
    // The form comes with the first record only: an undo that is done still has to be
    // performed again when the run is undone.
    if (undo.xml.isEmpty() && contents->undone.contains(index))
        undo.xml = contents->undone.value(index).xml;
    contents->undone.insert(index, undo);
}

void readPurgeList(QDataStream &in, RunJournal::Contents *contents)
{
    QStringList names;
    QStringList xmls;
    in >> names >> xmls;
    if (names.size() != xmls.size())
        in.setStatus(QDataStream::ReadCorruptData);
    for (int i = 0; i < names.size() && i < xmls.size(); ++i)
        contents->purgeList.append(qMakePair(names.at(i), xmls.at(i)));
    contents->purgeListRecorded = true;
}

void readKeptTree(QDataStream &in, RunJournal::Contents *contents)
{
    in >> contents->keptTree;
    if (contents->keptTree.isEmpty()) {
        contents->keptOutside.clear();
        contents->keptReleased = true;
    }
}

void readKeptOutside(QDataStream &in, RunJournal::Contents *contents)
{
    RunJournal::Kept kept;
    quint8 kind = 0;
    in >> kept.path >> kept.copy >> kind;
    if (kind > quint8(RunJournal::KeptKind::Folder))
        in.setStatus(QDataStream::ReadCorruptData);
    kept.kind = RunJournal::KeptKind(kind);
    contents->keptOutside.append(kept);
}

void readCreated(QDataStream &in, RunJournal::Contents *contents)
{
    QStringList paths;
    in >> paths;
    contents->created.append(paths);
}

void readCommit(QDataStream &in, RunJournal::Commit *commit)
{
    QStringList staged;
    QStringList targets;
    in >> commit->componentsXml >> staged >> targets;
    commit->inodes.clear();
    if (!in.atEnd())
        in >> commit->inodes;
    if (!in.atEnd()) {
        in >> commit->dataDigest;
        readBirth(in, &commit->dataBirth);
    }
    if (staged.size() != targets.size()
        || (!commit->inodes.isEmpty() && commit->inodes.size() != staged.size())) {
        in.setStatus(QDataStream::ReadCorruptData);
    }
    commit->moves.clear();
    for (int i = 0; i < staged.size() && i < targets.size(); ++i)
        commit->moves.append(qMakePair(staged.at(i), targets.at(i)));
    commit->present = true;
}

void readFlushed(QDataStream &in, int recordStart)
{
    qint64 flushed = 0;
    in >> flushed;
    // It follows what it says is on the disk.
    if (flushed <= 0 || flushed > qint64(recordStart))
        in.setStatus(QDataStream::ReadCorruptData);
}

// Adds the whole record number, at recordStart with payload, to the contents; throws Error when
// it cannot be read or comes where it may not.
void readRecord(const QByteArray &payload, int recordStart, const QString &path, int number,
    RunJournal::Contents *contents, bool *begun)
{
    QDataStream in(payload);
    in.setVersion(QDataStream::Qt_5_15);
    quint8 type = 0;
    in >> type;
    if (!*begun && type != BeginRecord)
        throw Error(journalError(path, translated("is damaged (it does not begin with its run)")));
    switch (type) {
    case BeginRecord:
        if (*begun) {
            throw Error(journalError(
                path, translated("is damaged (record %1 begins a second run)").arg(number)));
        }
        readBegin(in, &contents->begin);
        *begun = true;
        break;
    case OperationRecord:
        readOperation(in, contents);
        break;
    case UndoRecord:
        readUndo(in, contents);
        break;
    case PurgeListRecord:
        readPurgeList(in, contents);
        break;
    case KeptTreeRecord:
        readKeptTree(in, contents);
        break;
    case KeptOutsideRecord:
        readKeptOutside(in, contents);
        break;
    case CreatedRecord:
        readCreated(in, contents);
        break;
    case CommitRecord:
        readCommit(in, &contents->commit);
        break;
    case FlushedRecord:
        readFlushed(in, recordStart);
        break;
    default:
        in.setStatus(QDataStream::ReadCorruptData);
        break;
    }
    if (in.status() != QDataStream::Ok || !in.atEnd()) {
        throw Error(
            journalError(path, translated("is damaged (record %1 cannot be read)").arg(number)));
    }
}

// A journal tells what to undo or delete; one written for another folder would make this run
// act on paths that are not this installation's.
void refuseOtherInstallation(const QString &path, const RunJournal::Begin &begin,
    const QString &expectedTarget, const QString &expectedDataFile)
{
    if (cleanPath(begin.target) != cleanPath(expectedTarget)
        || cleanPath(begin.dataFile) != cleanPath(expectedDataFile)) {
        throw Error(journalError(path,
            translated("belongs to another installation (%1)")
                .arg(QDir::toNativeSeparators(begin.target))));
    }
}

// What recovery itself removes, moves or writes must be this installation's: the journal lies
// in a folder that others may write too, and a record is no proof. A path it names elsewhere is
// refused, never acted on.
void refusePathsOutside(const QString &path, const RunJournal::Contents &contents,
    const QString &expectedTarget, const QString &expectedDataFile)
{
    const RunJournal::Begin &begin = contents.begin;
    const QString folder = cleanPath(expectedTarget);
    const QString kept = RunJournal::keptFolderFor(QDir::cleanPath(expectedDataFile));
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
        if (!RunJournal::liesInside(named, folder))
            throw refuse(named);
    }
    if (!contents.keptTree.isEmpty()
        && (QDir::cleanPath(contents.keptTree) != kept + QLatin1String("/tree")
            || !RunJournal::liesInside(contents.keptTree, folder))) {
        throw refuse(contents.keptTree);
    }
    for (const RunJournal::Kept &entry : qAsConst(contents.keptOutside)) {
        const QStringList parts = entry.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (!entry.path.startsWith(QLatin1Char('/')) || parts.contains(QLatin1String("."))
            || parts.contains(QLatin1String(".."))) {
            throw refuse(entry.path);
        }
        if (entry.kind == RunJournal::KeptKind::File
            && (!QDir::cleanPath(entry.copy).startsWith(kept + QLatin1String("/outside/"))
                || !RunJournal::liesInside(entry.copy, folder))) {
            throw refuse(entry.copy);
        }
    }
}

} // namespace

RunJournal::Contents RunJournal::read(
    const QString &path, const QString &expectedTarget, const QString &expectedDataFile)
{
    Contents contents;
    const QByteArray bytes = readJournalFile(path, &contents.birth);
    bool begun = false;
    int offset = HeaderSize;
    for (int number = 1; offset < bytes.size(); ++number) {
        const int end = wholeRecordEnd(bytes, offset, path, number);
        if (end < 0)
            break;
        const int start = offset + RecordHeaderSize;
        readRecord(bytes.mid(start, end - start), offset, path, number, &contents, &begun);
        offset = end;
    }
    if (!begun)
        throw Error(journalError(path, translated("is truncated (it holds no run)")));
    contents.wholeSize = offset;
    refuseOtherInstallation(path, contents.begin, expectedTarget, expectedDataFile);
    refusePathsOutside(path, contents, expectedTarget, expectedDataFile);
    return contents;
}

} // namespace Nuvex
