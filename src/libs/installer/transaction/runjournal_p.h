#pragma once

// What the files of RunJournal share: the journal's form on the disk, and the disk room and
// durability its records need.

#include "installer/system/sha1.h"

#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QString>
#include <QtEndian>

#include <cstring>

namespace Nuvex {
namespace JournalForm {

// The file: "TOLVJRNL", the version (4 bytes, little endian), then records. A record: its
// payload's length (4 bytes, little endian), the first 8 bytes of the payload's SHA-1, the
// payload. The payload is a QDataStream at version Qt_5_15 (big endian): the toolkit's
// serialisation of each type below is part of the form, and a change of that version is a
// change of the form. Each payload begins with its type (quint8), then the type's fields in
// this order:
//
//   1 Begin        quint8 kind (1 installation, 2 update or removal, 3 purge),
//                  QString target (clean, absolute), QString dataFile, QString componentsFile,
//                  QString toolExecutable, bool removeTarget, bool runsFromTool,
//                  QStringList stagedFiles, QByteArray runId, QByteArray dataDigest,
//                  bool dataBirth.known, bool dataBirth.isBirth, qint64 dataBirth.seconds,
//                  quint32 dataBirth.nanoseconds, QByteArray componentsDigest
//                  (from runId on: missing in the journals of an earlier version)
//   2 Operation    qint32 sequence, quint8 phase, QString name, QString xml,
//                  QStringList createdPaths, QStringList recordsBefore
//   3 Undo         qint32 index, quint8 phase, QString name, QString xml
//   4 PurgeList    QStringList names, QStringList xmls (as many, in undo order)
//   5 KeptTree     QString folder (empty: everything kept aside is back in place)
//   6 KeptOutside  QString path, QString copy, quint8 kind
//   7 Created      QStringList paths
//   8 Commit       QByteArray componentsXml, QStringList staged, QStringList targets (as many),
//                  QList<quint64> inodes (as many, or none), QByteArray dataDigest,
//                  bool dataBirth.known, bool dataBirth.isBirth, qint64 dataBirth.seconds,
//                  quint32 dataBirth.nanoseconds (from inodes on, each group may be missing in
//                  the journals of an earlier version)
//   9 Flushed      qint64 bytes of the file on the disk
//
// A record holds nothing else: bytes left behind its fields make it damaged.
inline const QByteArray Magic("TOLVJRNL");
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

inline bool isRecordType(quint8 type)
{
    return type >= BeginRecord && type <= FlushedRecord;
}

inline QString cleanPath(const QString &path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

inline QByteArray checksum(const char *payload, int size)
{
    Sha1 sha1;
    sha1.addData(payload, size);
    return sha1.result().left(ChecksumSize);
}

inline QByteArray checksum(const QByteArray &payload)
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

} // namespace JournalForm

namespace JournalDisk {

// The room of a journal on the disk, taken when it is made: what a removal of the whole
// installation writes, with the data file (the forms of the operations) as its measure. A purge
// writes the list of its operations, then each again ahead of its undo; a removal writes the
// installed-components file with its commit. The margin takes the records every run writes (its
// beginning, the files kept aside), and a small installation's records whole.
const qint64 MinimumRoom = 64 * 1024;
const qint64 MaximumRoom = 16 * 1024 * 1024;
// What the first bytes of a journal take besides its room, kept with it for the next run.
const qint64 StartRoom = 16 * 1024;

// What a run needs on the disk before it frees anything: its journal's room, and as much again
// for the copies a removal keeps aside of the files its undo rewrites.
inline qint64 runRoom(qint64 journalRoom)
{
    return 2 * journalRoom + StartRoom;
}

bool diskIsFull(int error);
// What the disk of the folder has free for this process; -1 when it cannot tell.
qint64 freeBytes(const QByteArray &folder);
// What the user is told to free on the disk of the folder for needed bytes: what it lacks, in
// whole blocks, at least one.
QString spaceToFree(const QByteArray &folder, qint64 needed);
// Takes bytes of disk room for the file from offset on, its size unchanged: 0, or the error
// number (EOPNOTSUPP where the file system keeps no room past a file's end).
int takeRoom(int fd, qint64 offset, qint64 bytes);
// Gives back the room kept past the end of the holder: punched out, or, where a file system
// keeps the blocks past a file's end through that, cut off at the file's own size (no byte of
// it changes).
void giveBackRoom(const QString &holder);
// What was written to the file is on the disk.
bool durable(int fd);

} // namespace JournalDisk
} // namespace Nuvex
