#include "translationdata.h"

#include <cstring>
#include <vector>

namespace Nuvex {

namespace {

const uchar Magic[16] = { 0x3c, 0xb8, 0x64, 0x18, 0xca, 0xef, 0x9c, 0x95, 0xcd, 0x21, 0x1c, 0xbf,
    0x60, 0xa1, 0xbd, 0xdd };

// The blocks of the file: a tag byte and a 32-bit length before each. The loader skips a block
// of a tag it does not know.
enum BlockTag : uchar {
    ContextsTag = 0x2f,
    HashesTag = 0x42,
    MessagesTag = 0x69,
    NumerusRulesTag = 0x88,
    DependenciesTag = 0x96,
};

// The fields of a message; a lookup stops at the end tag and at any tag it does not know.
enum MessageTag : uchar {
    TranslationTag = 3,
    Obsolete1Tag = 5,
    SourceTextTag = 6,
    ContextTag = 7,
    CommentTag = 8,
};

// The numerus rules: conditions of an operator byte and one operand (two for "between"),
// joined by "and" and "or", rules separated by "new rule".
const uchar OperatorMask = 0x07;
const uchar BetweenOperator = 0x04;
const uchar AndSeparator = 0xfd;
const uchar OrSeparator = 0xfe;
const uchar NewRuleSeparator = 0xff;

struct Block
{
    const uchar *data = nullptr;
    qint64 length = 0;
};

// Big-endian, as lrelease writes them; the caller has checked the bounds.
quint32 readNumber(const uchar *data, int bytes)
{
    quint32 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | data[i];
    return value;
}

// Follows each chain of a block from its start, as a lookup does, and fails where a chain would
// read past the block. step(position) returns the next position, the block's length where the
// lookup stops, or -1 where it would read past the block. Every position is followed once: a
// chain that reaches one already found good is good.
template <typename Step>
bool chainsStayInside(qint64 length, const std::vector<qint64> &starts, Step step)
{
    std::vector<bool> good(size_t(length), false);
    std::vector<qint64> chain;
    for (qint64 position : starts) {
        chain.clear();
        while (position < length && !good[size_t(position)]) {
            chain.push_back(position);
            position = step(position);
            if (position < 0)
                return false;
        }
        for (const qint64 visited : chain)
            good[size_t(visited)] = true;
    }
    return true;
}

// A lookup reads a message from the offset its hash entry gives until the end tag; it reads a
// field's length and then the field without checking either against the block.
bool messagesStayInside(const Block &messages, const Block &hashes)
{
    if (hashes.length % 8 != 0)
        return false;
    std::vector<qint64> starts;
    for (qint64 entry = 0; entry < hashes.length; entry += 8) {
        const qint64 offset = readNumber(hashes.data + entry + 4, 4);
        if (offset >= messages.length)
            return false;
        starts.push_back(offset);
    }
    const uchar *data = messages.data;
    const qint64 length = messages.length;
    return chainsStayInside(length, starts, [data, length](qint64 position) -> qint64 {
        const uchar tag = data[position++];
        switch (tag) {
        case TranslationTag:
        case SourceTextTag:
        case ContextTag:
        case CommentTag: {
            if (length - position < 4)
                return -1;
            const qint64 field = readNumber(data + position, 4);
            position += 4;
            return field > length - position ? -1 : position + field;
        }
        case Obsolete1Tag:
            // Skipped without being read.
            return qMin(position + 4, length);
        default:
            return length;
        }
    });
}

// The rules are evaluated condition by condition; each separator must be followed by what it
// promises.
bool numerusRulesStayInside(const Block &rules)
{
    const uchar *data = rules.data;
    const qint64 length = rules.length;
    if (length == 0)
        return true;
    qint64 i = 0;
    for (;;) {
        for (;;) {
            for (;;) {
                if (length - i < 2)
                    return false;
                const bool between = (data[i] & OperatorMask) == BetweenOperator;
                i += 2;
                if (between && i++ >= length)
                    return false;
                if (i == length || data[i] != AndSeparator)
                    break;
                ++i;
            }
            if (i == length || data[i] != OrSeparator)
                break;
            ++i;
        }
        if (i == length)
            return true;
        if (data[i] != NewRuleSeparator || ++i == length)
            return false;
    }
}

// A lookup reads the bucket count, its bucket and from the offset found there a chain of names,
// each a length byte and up to 255 bytes, up to a length of 0. lrelease ends a chain with that 0
// only where it pads to an even offset, so that a lookup of a context the file lacks may read on
// past the block and past the whole file: the zeros after the data end it there. Each chain
// must start inside the data.
bool contextsStartInside(const Block &contexts, const uchar *dataEnd)
{
    if (!contexts.data)
        return true;
    if (contexts.length < 2)
        return false;
    const qint64 buckets = readNumber(contexts.data, 2);
    if (buckets == 0 || 2 + 2 * buckets > contexts.length)
        return false;
    for (qint64 bucket = 0; bucket < buckets; ++bucket) {
        const qint64 offset = readNumber(contexts.data + 2 + 2 * bucket, 2);
        if (offset != 0 && 2 + 2 * buckets + 2 * offset >= dataEnd - contexts.data)
            return false;
    }
    return true;
}

} // namespace

QByteArray loadableTranslation(const QByteArray &qm)
{
    const qint64 size = qm.size();
    const uchar *data = reinterpret_cast<const uchar *>(qm.constData());
    if (size < qint64(sizeof(Magic)) || std::memcmp(data, Magic, sizeof(Magic)) != 0)
        return QByteArray();

    // The blocks as the toolkit reads them: up to a tag or length of 0, the last of each kind.
    Block contexts, hashes, messages, numerusRules;
    qint64 position = sizeof(Magic);
    while (position < size - 5) {
        const uchar tag = data[position];
        const qint64 length = readNumber(data + position + 1, 4);
        if (tag == 0 || length == 0)
            break;
        if (length > size - position - 5)
            return QByteArray();
        const Block block { data + position + 5, length };
        switch (tag) {
        case ContextsTag:
            contexts = block;
            break;
        case HashesTag:
            hashes = block;
            break;
        case MessagesTag:
            messages = block;
            break;
        case NumerusRulesTag:
            numerusRules = block;
            break;
        case DependenciesTag:
            return QByteArray();
        default:
            break;
        }
        position += 5 + length;
    }
    if (!contextsStartInside(contexts, data + size) || !messagesStayInside(messages, hashes)
        || !numerusRulesStayInside(numerusRules)) {
        return QByteArray();
    }
    // A chain that starts inside the data ends at the latest at the first of these zeros.
    return qm + QByteArray(256, '\0');
}

} // namespace Nuvex
