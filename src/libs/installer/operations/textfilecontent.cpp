/*
 * Turns a file's bytes into a QString and back without loss, and runs a regular expression over
 * text that holds undecodable bytes. The constructor picks the encoding from the leading mark and
 * fills the mark, text and tail; toBytes uses the same mark, encoding and tail to write an edited
 * text. The lone surrogate ties the parts together: decodeUtf8 creates it for a bad byte,
 * replaceMatches hides it from the expression engine and restores it, and encodeUtf8 turns it into
 * that byte again.
 */
#include "textfilecontent_p.h"

#include <QRegularExpression>

namespace Nuvex {

namespace {

// Bytes that are not valid UTF-8 are carried as these lone low surrogates, one per byte.
constexpr ushort scEscapedByteBase = 0xDC00;

// The size is passed because some marks contain zero bytes, where a C string would end.
bool startsWith(const QByteArray &bytes, const char *prefix, int size)
{
    return bytes.size() >= size && memcmp(bytes.constData(), prefix, size_t(size)) == 0;
}

void appendCodePoint(QString *text, uint codePoint)
{
    if (QChar::requiresSurrogates(codePoint)) {
        text->append(QChar(QChar::highSurrogate(codePoint)));
        text->append(QChar(QChar::lowSurrogate(codePoint)));
    } else {
        text->append(QChar(ushort(codePoint)));
    }
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF); every byte that does
// not start a valid sequence is escaped on its own, so decoding never loses one.
QString decodeUtf8(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const int size = bytes.size();
    QString text;
    text.reserve(size);
    int i = 0;
    while (i < size) {
        const uchar lead = data[i];
        if (lead < 0x80) {
            text.append(QChar(ushort(lead)));
            ++i;
            continue;
        }
        int length = 0;
        uint codePoint = 0;
        uint smallest = 0;
        // C0 and C1 could only begin overlong forms, and F5 upwards only values above U+10FFFF, so
        // these leads keep length 0 and are escaped, as is a stray continuation byte.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1Fu;
            smallest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0Fu;
            smallest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07u;
            smallest = 0x10000;
        }
        // The length test keeps data[i + k] inside the array: a file ending in E2 82 has two bytes
        // where three are needed, so they are escaped one by one as U+DCE2 and U+DC82.
        bool valid = length > 0 && size - i >= length;
        for (int k = 1; valid && k < length; ++k) {
            valid = (data[i + k] & 0xC0) == 0x80;
            codePoint = (codePoint << 6) | (data[i + k] & 0x3Fu);
        }
        // Refusing encoded surrogates keeps the escapes unambiguous: ED B2 80 would decode to
        // U+DC80, which encodeUtf8 writes as the single byte 80.
        valid = valid && codePoint >= smallest && codePoint <= 0x10FFFF
            && !QChar::isSurrogate(codePoint);
        if (!valid) {
            text.append(QChar(ushort(scEscapedByteBase + lead)));
            // Only the lead is given up, since the next byte may start a valid sequence: C3 41
            // becomes U+DCC3 and then a plain A.
            ++i;
            continue;
        }
        appendCodePoint(&text, codePoint);
        i += length;
    }
    return text;
}

void appendUtf8(QByteArray *bytes, uint codePoint)
{
    if (codePoint < 0x80) {
        bytes->append(char(codePoint));
    } else if (codePoint < 0x800) {
        bytes->append(char(0xC0 | (codePoint >> 6)));
        bytes->append(char(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        bytes->append(char(0xE0 | (codePoint >> 12)));
        bytes->append(char(0x80 | ((codePoint >> 6) & 0x3F)));
        bytes->append(char(0x80 | (codePoint & 0x3F)));
    } else {
        bytes->append(char(0xF0 | (codePoint >> 18)));
        bytes->append(char(0x80 | ((codePoint >> 12) & 0x3F)));
        bytes->append(char(0x80 | ((codePoint >> 6) & 0x3F)));
        bytes->append(char(0x80 | (codePoint & 0x3F)));
    }
}

bool isPairAt(const QString &text, int i)
{
    return i + 1 < text.size() && text.at(i).isHighSurrogate() && text.at(i + 1).isLowSurrogate();
}

QByteArray encodeUtf8(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const ushort unit = text.at(i).unicode();
        // Pairs are tested first because a pair's second half can lie in the escape range: U+1F480
        // is D83D DC80, and its DC80 must not be written as the byte 80.
        if (isPairAt(text, i)) {
            appendUtf8(&bytes, QChar::surrogateToUcs4(unit, text.at(i + 1).unicode()));
            ++i;
        } else if (unit >= scEscapedByteBase + 0x80 && unit <= scEscapedByteBase + 0xFF) {
            bytes.append(char(unit - scEscapedByteBase));
        } else {
            // Only a replacement text can bring another lone surrogate; it is written as its
            // own three bytes rather than dropped.
            appendUtf8(&bytes, unit);
        }
    }
    return bytes;
}

QString decodeUtf16(const QByteArray &body, bool littleEndian)
{
    const auto *data = reinterpret_cast<const uchar *>(body.constData());
    QString text(body.size() / 2, Qt::Uninitialized);
    for (int i = 0; i < text.size(); ++i) {
        const uchar first = data[2 * i];
        const uchar second = data[2 * i + 1];
        text[i] = QChar(littleEndian ? ushort(first | second << 8) : ushort(first << 8 | second));
    }
    return text;
}

// False when a code unit is not a Unicode scalar value: such a file is not taken for UTF-32.
bool decodeUtf32(const QByteArray &body, bool littleEndian, QString *text)
{
    const auto *data = reinterpret_cast<const uchar *>(body.constData());
    text->clear();
    text->reserve(body.size() / 4);
    for (int i = 0; i + 4 <= body.size(); i += 4) {
        const uchar *unit = data + i;
        const uint codePoint = littleEndian
            ? uint(unit[0]) | uint(unit[1]) << 8 | uint(unit[2]) << 16 | uint(unit[3]) << 24
            : uint(unit[3]) | uint(unit[2]) << 8 | uint(unit[1]) << 16 | uint(unit[0]) << 24;
        // FF FE 00 00 can also open a UTF-16 text that begins with U+0000; a following 41 00 42 00
        // then reads as 0x00420041 and is refused here. The text may be partly filled by now, and
        // the constructor's next decoder overwrites it.
        if (codePoint > 0x10FFFF || QChar::isSurrogate(codePoint))
            return false;
        appendCodePoint(text, codePoint);
    }
    return true;
}

} // namespace

TextFileContent::TextFileContent(const QByteArray &bytes)
{
    const auto setUtf16 = [this, &bytes](bool littleEndian) {
        m_encoding = littleEndian ? Encoding::Utf16LE : Encoding::Utf16BE;
        m_byteOrderMark = bytes.left(2);
        const QByteArray body = bytes.mid(2);
        m_tail = body.right(body.size() % 2);
        m_text = decodeUtf16(body.left(body.size() - m_tail.size()), littleEndian);
    };
    const auto setUtf32 = [this, &bytes](bool littleEndian) {
        const QByteArray body = bytes.mid(4);
        const QByteArray tail = body.right(body.size() % 4);
        if (!decodeUtf32(body, littleEndian, &m_text))
            return false;
        // These members are set only after decoding succeeds, so a refused file reaches the later
        // tests with them untouched.
        m_encoding = littleEndian ? Encoding::Utf32LE : Encoding::Utf32BE;
        m_byteOrderMark = bytes.left(4);
        m_tail = tail;
        return true;
    };

    // UTF-32 before UTF-16: the little-endian marks share their first two bytes.
    if (startsWith(bytes, "\xFF\xFE\x00\x00", 4) && setUtf32(true))
        return;
    if (startsWith(bytes, "\x00\x00\xFE\xFF", 4) && setUtf32(false))
        return;
    if (startsWith(bytes, "\xFF\xFE", 2)) {
        setUtf16(true);
        return;
    }
    if (startsWith(bytes, "\xFE\xFF", 2)) {
        setUtf16(false);
        return;
    }
    m_encoding = Encoding::Utf8;
    m_byteOrderMark = startsWith(bytes, "\xEF\xBB\xBF", 3) ? bytes.left(3) : QByteArray();
    m_text = decodeUtf8(bytes.mid(m_byteOrderMark.size()));
}

// The mark, encoding and tail come from the file that was read, so passing text() unchanged gives
// back its original bytes.
QByteArray TextFileContent::toBytes(const QString &text) const
{
    QByteArray bytes = m_byteOrderMark;
    switch (m_encoding) {
    case Encoding::Utf8:
        bytes += encodeUtf8(text);
        break;
    case Encoding::Utf16LE:
    case Encoding::Utf16BE:
        bytes.reserve(bytes.size() + 2 * text.size() + m_tail.size());
        for (const QChar c : text) {
            const ushort unit = c.unicode();
            if (m_encoding == Encoding::Utf16LE) {
                bytes.append(char(unit & 0xFF));
                bytes.append(char(unit >> 8));
            } else {
                bytes.append(char(unit >> 8));
                bytes.append(char(unit & 0xFF));
            }
        }
        break;
    case Encoding::Utf32LE:
    case Encoding::Utf32BE:
        bytes.reserve(bytes.size() + 4 * text.size() + m_tail.size());
        for (int i = 0; i < text.size(); ++i) {
            uint codePoint = text.at(i).unicode();
            if (isPairAt(text, i)) {
                codePoint = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
                ++i;
            }
            for (int k = 0; k < 4; ++k) {
                // U+1F600 comes out as 00 F6 01 00 in little-endian order and as 00 01 F6 00 in
                // big-endian order.
                const int shift = m_encoding == Encoding::Utf32LE ? 8 * k : 8 * (3 - k);
                bytes.append(char((codePoint >> shift) & 0xFF));
            }
        }
        break;
    }
    return bytes + m_tail;
}

namespace {

// Planes 15 and 16 hold 64 blocks of 0x800 private-use code points, one block for each possible
// lone surrogate.
constexpr uint scPrivateUseStart = 0xF0000;
constexpr int scBlockShift = 11;

// Sets one bit for each block the text uses: U+F0805 lies 0x805 past the start and sets bit 1. The
// highest code point, U+10FFFF, gives bit 63, so the shift stays within the 64 bits.
quint64 privateUseBlocksIn(const QString &text)
{
    quint64 used = 0;
    for (int i = 0; i < text.size(); ++i) {
        if (!isPairAt(text, i))
            continue;
        const uint codePoint = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
        if (codePoint >= scPrivateUseStart)
            used |= quint64(1) << ((codePoint - scPrivateUseStart) >> scBlockShift);
        ++i;
    }
    return used;
}

bool holdsLoneSurrogate(const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        if (isPairAt(text, i))
            ++i;
        else if (text.at(i).isSurrogate())
            return true;
    }
    return false;
}

} // namespace

bool replaceMatches(QString *text, const QRegularExpression &expression, const QString &after)
{
    if (!holdsLoneSurrogate(*text)) {
        text->replace(expression, after);
        return true;
    }

    const quint64 used = privateUseBlocksIn(*text) | privateUseBlocksIn(expression.pattern())
        | privateUseBlocksIn(after);
    // Past this point at least one of the 64 bits is clear, which is what ends the search below.
    if (used == ~quint64(0))
        return false;
    int block = 0;
    while (used & (quint64(1) << block))
        ++block;
    // With blocks 0 and 1 in use, block 2 gives the base 0xF1000, and the escaped byte FF, held as
    // U+DCFF, travels as 0xF1000 + 0x4FF = U+F14FF.
    const uint base = scPrivateUseStart + (uint(block) << scBlockShift);

    QString carried;
    carried.reserve(text->size() + 16);
    for (int i = 0; i < text->size(); ++i) {
        const QChar unit = text->at(i);
        if (isPairAt(*text, i)) {
            carried.append(unit);
            carried.append(text->at(++i));
        } else if (unit.isSurrogate()) {
            appendCodePoint(&carried, base + (unit.unicode() - 0xD800u));
        } else {
            carried.append(unit);
        }
    }

    carried.replace(expression, after);

    QString result;
    result.reserve(carried.size());
    for (int i = 0; i < carried.size(); ++i) {
        if (!isPairAt(carried, i)) {
            result.append(carried.at(i));
            continue;
        }
        const uint codePoint = QChar::surrogateToUcs4(carried.at(i), carried.at(i + 1));
        // Only the chosen block is turned back; private-use characters that the text already held
        // lie in other blocks and are copied as they are.
        if (codePoint >= base && codePoint < base + (1u << scBlockShift)) {
            result.append(QChar(ushort(0xD800u + (codePoint - base))));
        } else {
            result.append(carried.at(i));
            result.append(carried.at(i + 1));
        }
        ++i;
    }
    *text = result;
    return true;
}

} // namespace Nuvex
