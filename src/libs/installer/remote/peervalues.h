#pragma once

#include <QDataStream>
#include <QStringList>
#include <QVariant>

namespace Nuvex {

// Reading the values of a packet that the other end of the channel sent, which may reach the
// privileged server. Lists, and the variants that may hold them, are read by the bounded reader
// (installer/system/boundedvaluereader.h), so that a few bytes that claim two billion elements
// cost nothing. A value that is refused sets the stream's status to ReadCorruptData, so that the
// request fails the stream check.
namespace PeerValues {

bool read(QDataStream &stream, QStringList &list);
bool read(QDataStream &stream, QVariantList &list);
// Variants of the toolkit's plain value types, of the repository type, and lists, maps and
// hashes of them, nested a few levels at most; any other type is refused.
bool read(QDataStream &stream, QVariant &value);

// Values whose reader allocates no more than the bytes it reads.
template <typename T>
bool read(QDataStream &stream, T &value)
{
    stream >> value;
    return stream.status() == QDataStream::Ok;
}

// Reads the values in order; stops at the first that fails.
template <typename... Values>
bool readAll(QDataStream &stream, Values &...values)
{
    return (read(stream, values) && ...);
}

} // namespace PeerValues
} // namespace Nuvex
