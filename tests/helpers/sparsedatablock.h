#pragma once

// Large crafted data blocks without large files: the worked example (one meta resource, one
// operation, collection "c" holding "a.7z" with 100 bytes) with a.7z grown by a hole, so that the
// block spans gigabytes while the file takes a few kilobytes on disk. Fields are then patched to
// make the block lie.

#include <QByteArray>
#include <QFile>
#include <QPair>
#include <QString>
#include <QVector>
#include <QtEndian>

namespace SparseDataBlock {

// Positions of the worked example's fields (relative to its first byte).
const qint64 OperationNameCount = 18;
const qint64 OperationXmlCount = 31;
const qint64 ResourceNameCount = 83;
const qint64 ResourceLength = 103;
const qint64 DataEnd = 211; // the index follows the data of a.7z
const qint64 BlockLength = 236;
const qint64 IndexStart = 252;
const qint64 MetaCount = 300;
const qint64 ContentSize = 308;
const qint64 ExampleSize = 332;

// A field at pos of the worked example gets value; a field behind the data moves with the hole.
using Patch = QPair<qint64, qint64>;

// Writes the worked example with a.7z's data grown to dataSize bytes (at least 100) and the
// patches applied. Returns false when the file cannot be written.
inline bool write(
    const QString &path, const QByteArray &example, qint64 dataSize, const QVector<Patch> &patches)
{
    if (example.size() != ExampleSize || dataSize < 100)
        return false;
    const qint64 hole = dataSize - 100;
    QByteArray bytes = example;
    const auto set
        = [&bytes](qint64 pos, qint64 value) { qToLittleEndian(value, bytes.data() + pos); };
    set(ResourceLength, dataSize);
    set(BlockLength, 136 + hole);
    set(IndexStart, DataEnd + hole);
    set(ContentSize, ExampleSize + hole);
    for (const Patch &patch : patches)
        set(patch.first, patch.second);

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray tail = bytes.mid(DataEnd);
    return file.write(bytes.left(DataEnd)) == DataEnd && file.resize(DataEnd + hole)
        && file.seek(DataEnd + hole) && file.write(tail) == tail.size();
}

} // namespace SparseDataBlock
