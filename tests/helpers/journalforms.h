#pragma once

// A run's journal as the tests take it apart: its records one by one, the journal as an earlier
// version of the program wrote it (its first record without the state of the installation, no
// notes of its flushes), and a page of it zeroed as a power loss leaves a page that never
// reached the disk.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDataStream>
#include <QList>
#include <QStringList>
#include <QtEndian>

namespace JournalForms {

// The magic and the version in front of the records.
const int HeaderSize = 12;
// The type of the first record, and of a note that the records before it are on the disk.
const quint8 BeginType = 1;
const quint8 FlushedType = 9;

struct Record
{
    int offset = 0;
    quint8 type = 0;
    QByteArray payload;
};

// The whole records of the journal's bytes, up to the first that is not whole.
inline QList<Record> records(const QByteArray &bytes)
{
    QList<Record> list;
    for (int at = HeaderSize; bytes.size() - at > 12;) {
        const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + at);
        if (length == 0 || quint32(bytes.size() - at - 12) < length)
            break;
        const QByteArray payload = bytes.mid(at + 12, int(length));
        if (QCryptographicHash::hash(payload, QCryptographicHash::Sha1).left(8)
            != bytes.mid(at + 4, 8)) {
            break;
        }
        list.append({ at, quint8(payload.at(0)), payload });
        at += 12 + int(length);
    }
    return list;
}

inline QByteArray recordBytes(const QByteArray &payload)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(quint32(payload.size()), bytes.data());
    return bytes + QCryptographicHash::hash(payload, QCryptographicHash::Sha1).left(8) + payload;
}

// The journal as an earlier version wrote the same records: its first record ends with the
// files the writer stages, and no flush is noted.
inline QByteArray inEarlierForm(const QByteArray &bytes)
{
    QByteArray earlier = bytes.left(HeaderSize);
    for (const Record &record : records(bytes)) {
        if (record.type == FlushedType)
            continue;
        if (record.type != BeginType) {
            earlier += recordBytes(record.payload);
            continue;
        }
        QDataStream in(record.payload);
        in.setVersion(QDataStream::Qt_5_15);
        quint8 type = 0;
        quint8 kind = 0;
        QString target, dataFile, componentsFile, tool;
        bool removeTarget = false;
        bool runsFromTool = false;
        QStringList staged;
        in >> type >> kind >> target >> dataFile >> componentsFile >> tool >> removeTarget
            >> runsFromTool >> staged;
        QByteArray payload;
        QDataStream out(&payload, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_15);
        out << type << kind << target << dataFile << componentsFile << tool << removeTarget
            << runsFromTool << staged;
        earlier += recordBytes(payload);
    }
    return earlier;
}

// Where the last note of a flush ends: every byte before it was on the disk. 0 without one.
inline int flushedUpTo(const QByteArray &bytes)
{
    int end = 0;
    for (const Record &record : records(bytes)) {
        if (record.type == FlushedType)
            end = record.offset;
    }
    return end;
}

// The bytes with the page (of 4096 bytes) at that number zeroed.
inline QByteArray withPageZeroed(QByteArray bytes, int page)
{
    const int start = page * 4096;
    for (int i = start; i < start + 4096 && i < bytes.size(); ++i)
        bytes[i] = '\0';
    return bytes;
}

} // namespace JournalForms
