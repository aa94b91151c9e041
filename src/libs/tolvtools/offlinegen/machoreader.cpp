/*
 * Finds the lowest system version an executable asks for. readMachOMinimumSystemVersion reads the
 * first word, gathers the slice offsets of a universal file or takes the start of a thin one, and
 * has collectSliceVersions walk the load commands of each slice. findMagic and the two tables
 * settle byte order and word size for the reads that follow. A short read or an unknown word ends
 * the search with an empty version, so a partial answer is not given out.
 */
#include "machoreader.h"

#include <QIODevice>
#include <QVector>
#include <QtEndian>

#include <algorithm>

namespace NuvexTools {

namespace {

template <typename T>
T readInt(QIODevice *device, bool *ok, bool swap, bool peek)
{
    // qFromLittleEndian gives the same value on every host, so swap alone says whether the file
    // stores its numbers the other way round. A short read still consumes the bytes it got; a peek
    // consumes none.
    char bytes[sizeof(T)];
    const qint64 count
        = peek ? device->peek(bytes, qint64(sizeof(T))) : device->read(bytes, qint64(sizeof(T)));
    if (count != qint64(sizeof(T))) {
        if (ok)
            *ok = false;
        return 0;
    }
    if (ok)
        *ok = true;
    const T value = qFromLittleEndian<T>(bytes);
    return swap ? qbswap(value) : value;
}

// What a first word tells. The bytes ca fe ba be read as 0xbebafeca, so the fields after them need
// swapping: a count stored as 00 00 00 02 reads as 0x02000000 and swaps to 2.
struct Magic
{
    quint32 word;
    bool swap;
    bool is64;
};

// As read little-endian from the file's first four bytes.
const Magic UniversalMagics[] = {
    { 0xbebafecau, true, false },
    { 0xcafebabeu, false, false },
    { 0xbfbafecau, true, true },
    { 0xcafebabfu, false, true },
};

const Magic MachOMagics[] = {
    { 0xfeedfaceu, false, false },
    { 0xfeedfacfu, false, true },
    { 0xcefaedfeu, true, false },
    { 0xcffaedfeu, true, true },
};

template <size_t N>
const Magic *findMagic(const Magic (&magics)[N], quint32 word)
{
    for (const Magic &magic : magics) {
        if (magic.word == word)
            return &magic;
    }
    return nullptr;
}

// The minimum-version load commands of macOS, iOS, tvOS and watchOS.
bool isMinimumVersionCommand(quint32 type)
{
    return type == 0x24 || type == 0x25 || type == 0x2f || type == 0x30;
}

// Reads one slice's header and load commands at the device's position; false for a damaged
// slice, which makes the whole file count as naming no version.
bool collectSliceVersions(QIODevice *device, QVector<QVersionNumber> *versions)
{
    bool ok = false;
    // A slice has its own magic, which sets the byte order for that slice alone. The universal
    // magics are not in this table, so a universal file nested in a slice is refused.
    const Magic *magic = findMagic(MachOMagics, readInt32(device, &ok, false));
    if (!ok || !magic)
        return false;
    const bool swap = magic->swap;
    readInt32(device, &ok, swap); // processor type
    // A read overwrites ok, so each one waits for the one before it; otherwise a later read could
    // hide a failure.
    if (ok)
        readInt32(device, &ok, swap); // processor subtype
    if (ok)
        readInt32(device, &ok, swap); // file type
    const quint32 commandCount = ok ? readInt32(device, &ok, swap) : 0;
    if (ok)
        readInt32(device, &ok, swap); // size of the commands
    if (ok)
        readInt32(device, &ok, swap); // flags
    if (ok && magic->is64)
        readInt32(device, &ok, swap); // reserved
    if (!ok)
        return false;

    for (quint32 i = 0; i < commandCount; ++i) {
        const quint32 type = readInt32(device, &ok, swap);
        const quint32 size = ok ? readInt32(device, &ok, swap) : 0;
        if (!ok || type == 0 || size == 0)
            return false;
        if (isMinimumVersionCommand(type)) {
            // Only peeked, because the skip below counts from the end of type and size: a command
            // of 16 bytes leaves 8, the version among them. The value 0x000a0f02 gives 10.15.2.
            const quint32 version = readInt32(device, &ok, swap, true);
            if (!ok)
                return false;
            versions->append(QVersionNumber(
                int(version >> 16), int((version >> 8) & 0xff), int(version & 0xff)));
        }
        if (size < 8)
            return false; // the command's own type and size do not fit in it
        // Skipped in steps, so a size that lies costs no memory.
        qint64 rest = qint64(size) - 8;
        char buffer[4096];
        while (rest > 0) {
            const qint64 chunk = std::min<qint64>(rest, qint64(sizeof(buffer)));
            if (device->read(buffer, chunk) != chunk)
                return false;
            rest -= chunk;
        }
    }
    return true;
}

} // namespace

bool startsLikeMachO(QIODevice *device)
{
    const QByteArray head = device->peek(8);
    if (head.size() < 4)
        return false;
    const quint32 word = qFromLittleEndian<quint32>(head.constData());
    if (findMagic(MachOMagics, word))
        return true;
    const Magic *universal = findMagic(UniversalMagics, word);
    if (!universal)
        return false;
    if (head.size() < 8)
        return true;
    // The oldest class file version is 45; no universal file holds that many slices.
    const quint32 count = qFromLittleEndian<quint32>(head.constData() + 4);
    // A class file of version 52 has 00 00 00 34 here, which swaps to 52 and is refused; a
    // universal file with two slices gives 2 and is accepted.
    return (universal->swap ? qbswap(count) : count) < 45;
}

quint32 readInt32(QIODevice *device, bool *ok, bool swap, bool peek)
{
    return readInt<quint32>(device, ok, swap, peek);
}

quint64 readInt64(QIODevice *device, bool *ok, bool swap, bool peek)
{
    return readInt<quint64>(device, ok, swap, peek);
}

QVersionNumber readMachOMinimumSystemVersion(QIODevice *device)
{
    const qint64 start = device->pos();
    bool ok = false;
    const quint32 word = readInt32(device, &ok, false);
    if (!ok)
        return QVersionNumber();

    QVector<qint64> offsets;
    if (const Magic *universal = findMagic(UniversalMagics, word)) {
        const bool swap = universal->swap;
        const quint32 count = readInt32(device, &ok, swap);
        if (!ok)
            return QVersionNumber();
        // An entry takes 20 bytes, or 32 in the 64-bit form. Its unused fields are read as well,
        // since that is what moves the device to the next entry.
        for (quint32 i = 0; i < count; ++i) {
            readInt32(device, &ok, swap); // processor type
            if (ok)
                readInt32(device, &ok, swap); // processor subtype
            qint64 offset = 0;
            if (ok) {
                offset = universal->is64 ? qint64(readInt64(device, &ok, swap))
                                         : qint64(readInt32(device, &ok, swap));
            }
            if (ok) {
                if (universal->is64)
                    readInt64(device, &ok, swap); // size
                else
                    readInt32(device, &ok, swap);
            }
            if (ok)
                readInt32(device, &ok, swap); // alignment
            if (ok && universal->is64)
                readInt32(device, &ok, swap); // reserved
            if (!ok)
                return QVersionNumber();
            offsets.append(offset);
        }
    }
    // No offsets means there was no universal magic, or a universal header with no slices. The
    // second case fails in collectSliceVersions, as its magic is not a slice's.
    if (offsets.isEmpty())
        offsets.append(start);

    QVector<QVersionNumber> versions;
    for (const qint64 offset : qAsConst(offsets)) {
        if (offset < 0 || !device->seek(offset))
            return QVersionNumber();
        if (!collectSliceVersions(device, &versions))
            return QVersionNumber();
    }
    if (versions.isEmpty())
        return QVersionNumber();
    // QVersionNumber compares number by number, so 10.9 sorts before 10.15.
    std::sort(versions.begin(), versions.end());
    return versions.first();
}

} // namespace NuvexTools
