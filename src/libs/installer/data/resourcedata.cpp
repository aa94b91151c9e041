/*
 * Checks compiled resource data before its offsets are followed. The header gives the start of the
 * tree, the names and the payloads; from node 0 a walk with its own stack then visits each node
 * that can be reached, checks its name, and goes on to its children or its payload. readNumber
 * checks no bounds itself, so a fits test or a check of the node index has to come before each
 * read.
 */
#include "resourcedata.h"

#include <QString>

#include <vector>

namespace Nuvex {

namespace {

// A node with this bit holds a child count and the index of its first child; one without it holds
// a payload offset in the last of those places.
constexpr quint16 DirectoryFlag = 0x02;

// Big-endian, as the resource compiler writes them; the caller has checked the bounds.
quint32 readNumber(const QByteArray &data, qint64 offset, int bytes)
{
    quint32 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | uchar(data.at(int(offset) + i));
    return value;
}

// The offsets come from 32-bit fields widened to 64 bits, so the sum cannot overflow.
bool fits(const QByteArray &data, qint64 offset, qint64 length)
{
    return offset >= 0 && length >= 0 && offset + length <= data.size();
}

// The name is UTF-16, big-endian.
bool isPlainName(const QByteArray &data, qint64 offset, qint64 length)
{
    // The length counts UTF-16 units, not bytes: a length of 3 reads 6 bytes.
    QString name;
    for (qint64 i = 0; i < length; ++i)
        name.append(QChar(ushort(readNumber(data, offset + 2 * i, 2))));
    return !name.isEmpty() && !name.contains(QLatin1Char('/'));
}

} // namespace

bool isWellFormedResourceData(const QByteArray &data)
{
    if (!data.startsWith("qres") || !fits(data, 0, 20))
        return false;
    const quint32 version = readNumber(data, 4, 4);
    if (version < 1 || version > 3 || (version >= 3 && !fits(data, 0, 24)))
        return false;
    const qint64 tree = readNumber(data, 8, 4);
    const qint64 payloads = readNumber(data, 12, 4);
    const qint64 names = readNumber(data, 16, 4);
    // Version 2 added a modification time to every node.
    const qint64 nodeSize = version >= 2 ? 22 : 14;
    // Room for at least one node makes nodeCount 1 or more, so the root's entry in reached exists.
    if (!fits(data, tree, nodeSize))
        return false;
    // An upper bound taken from the room left: 100 bytes with the tree at 24 and nodes of 22 give
    // 76 / 22 = 3, indexes 0 to 2.
    const qint64 nodeCount = (data.size() - tree) / nodeSize;

    // Marked when a node is queued, not when it is visited, so no node is queued twice and the
    // walk ends.
    std::vector<bool> reached(size_t(nodeCount), false);
    std::vector<qint64> pending { 0 };
    reached[0] = true;
    while (!pending.empty()) {
        const qint64 node = pending.back();
        pending.pop_back();
        const qint64 offset = tree + node * nodeSize;

        const qint64 name = names + readNumber(data, offset, 4);
        // Two bytes of length and four bytes not read here come before the characters.
        if (!fits(data, name, 6))
            return false;
        const qint64 nameLength = readNumber(data, name, 2);
        if (!fits(data, name + 6, 2 * nameLength))
            return false;
        // With an empty name, or one that holds a "/", the toolkit's walk of the tree goes
        // round for ever.
        if (node != 0 && !isPlainName(data, name + 6, nameLength))
            return false;

        const quint16 flags = quint16(readNumber(data, offset + 4, 2));
        if (node == 0 && !(flags & DirectoryFlag))
            return false;
        if (flags & DirectoryFlag) {
            const qint64 childCount = readNumber(data, offset + 6, 4);
            const qint64 firstChild = readNumber(data, offset + 10, 4);
            // A folder without children passes; otherwise the last index is below nodeCount, which
            // keeps reached and the later node reads in range.
            if (childCount > nodeCount || firstChild + childCount > nodeCount)
                return false;
            for (qint64 child = firstChild; child < firstChild + childCount; ++child) {
                if (reached[size_t(child)])
                    return false;
                reached[size_t(child)] = true;
                pending.push_back(child);
            }
        } else {
            const qint64 payload = payloads + readNumber(data, offset + 10, 4);
            // The length is read only after its own four bytes are known to fit.
            if (!fits(data, payload, 4) || !fits(data, payload + 4, readNumber(data, payload, 4)))
                return false;
        }
    }
    return true;
}

} // namespace Nuvex
