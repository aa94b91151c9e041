/*
 * Steps a cursor through text that is either QChar or UTF-8 bytes, accepting only a narrow form of
 * XML tags, element text and quoted attribute values. The tag readers take a run of letters and
 * digits, while the text readers first let scanText find and check the whole stretch and then
 * copy, view or decode it. Everything works on the shared cursor m_at, bounded by m_end. A reader
 * defined here moves m_at only when it succeeds, so after false the cursor still stands where the
 * attempt began. The small overloads at the top let one template body serve both character types.
 */
#include "lumotools/repository/writtenformscanner.h"

namespace LumoUpdater {

namespace {

ushort codeOf(QChar c)
{
    return c.unicode();
}

// Where char is signed, the byte 0xc3 would widen to 0xffc3; going through uchar keeps it 0x00c3,
// so the range comparisons hold for bytes too.
ushort codeOf(char c)
{
    return uchar(c);
}

QString textOf(const QChar *at, int length)
{
    return QString(at, length);
}

QString textOf(const char *at, int length)
{
    return QString::fromUtf8(at, length);
}

QString textOf(const QString &text)
{
    return text;
}

QString textOf(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes.constData(), bytes.size());
}

// The length of the well-formed UTF-8 sequence that starts with a byte above ASCII; 0 where the
// bytes are none (an overlong form, a surrogate, beyond the code space, cut short), and where
// they name a noncharacter, which a conversion is not trusted to carry unchanged.
int utf8SequenceLength(const char *at, const char *end)
{
    const uchar first = uchar(*at);
    int length = 0;
    uint code = 0;
    // The range of the second byte; the others are continuation bytes of any value.
    uchar low = 0x80;
    uchar high = 0xbf;
    if (first >= 0xc2 && first <= 0xdf) {
        length = 2;
        code = first & 0x1f;
    } else if (first >= 0xe0 && first <= 0xef) {
        length = 3;
        code = first & 0x0f;
        // The narrowed second byte shuts out overlong forms and surrogates: e0 a0 80 is U+0800,
        // the first code that needs three bytes, and ed 9f bf is U+D7FF, the last before the
        // surrogates.
        if (first == 0xe0)
            low = 0xa0;
        else if (first == 0xed)
            high = 0x9f;
    } else if (first >= 0xf0 && first <= 0xf4) {
        length = 4;
        code = first & 0x07;
        // In the same way f0 90 80 80 is U+10000 and f4 8f bf bf is U+10FFFF, the two ends of the
        // four-byte range.
        if (first == 0xf0)
            low = 0x90;
        else if (first == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    // Checked before the loop, which reads up to at[length - 1] without looking at end again.
    if (end - at < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        const uchar next = uchar(at[i]);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf))
            return 0;
        // Each continuation byte adds six bits: e2 82 ac gives 0x2, then 0x82, then 0x20ac.
        code = (code << 6) | (next & 0x3f);
    }
    // The mask ignores the lowest bit and the plane, so it matches the last two codes of every
    // plane, such as U+FFFE and U+1FFFF.
    if ((code & 0xfffe) == 0xfffe || (code >= 0xfdd0 && code <= 0xfdef))
        return 0;
    return length;
}

void appendAscii(QString *text, char c)
{
    text->append(QLatin1Char(c));
}

void appendAscii(QByteArray *bytes, char c)
{
    bytes->append(c);
}

// Which printable ASCII characters stand for themselves in an element's or an attribute's text,
// with nothing to check around them: all but blanks, the markup characters and ">" (which may
// end a "]]>").
struct OrdinaryCharacters
{
    bool text[0x80];
    bool attributeText[0x80];
};

// Built at compile time. Control characters, the blank and 0x7f keep the false of the empty
// initializer and so take the slower checks in scanText.
constexpr OrdinaryCharacters ordinaryCharacters()
{
    OrdinaryCharacters table {};
    for (int c = 0x21; c < 0x7f; ++c) {
        table.text[c] = c != '<' && c != '&' && c != '>';
        table.attributeText[c] = table.text[c] && c != '"';
    }
    return table;
}

constexpr OrdinaryCharacters Ordinary = ordinaryCharacters();

// The tables have 0x80 entries, so the caller must have checked that c is below that.
bool isOrdinary(ushort c, bool attribute)
{
    return attribute ? Ordinary.attributeText[c] : Ordinary.text[c];
}

bool isTagLetter(ushort c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

template <typename Char>
const Char *BasicWrittenFormScanner<Char>::tagEnd() const
{
    // A digit counts only after the first character: "SHA1" is taken whole, while "1SHA" gives
    // back m_at, which the callers read as no tag.
    const Char *at = m_at;
    while (at != m_end
        && (isTagLetter(codeOf(*at)) || (at != m_at && codeOf(*at) >= '0' && codeOf(*at) <= '9'))) {
        ++at;
    }
    return at;
}

template <typename Char>
bool BasicWrittenFormScanner<Char>::readTag(QString *tag)
{
    const Char *at = tagEnd();
    if (at == m_at)
        return false;
    *tag = textOf(m_at, int(at - m_at));
    m_at = at;
    return true;
}

// The view points into the scanned text without a copy, so it is valid only as long as that text
// is.
template <>
bool BasicWrittenFormScanner<QChar>::readTag(QStringView *tag)
{
    const QChar *at = tagEnd();
    if (at == m_at)
        return false;
    *tag = QStringView(m_at, at - m_at);
    m_at = at;
    return true;
}

template <>
bool BasicWrittenFormScanner<char>::readTag(QLatin1String *tag)
{
    const char *at = tagEnd();
    if (at == m_at)
        return false;
    *tag = QLatin1String(m_at, int(at - m_at));
    m_at = at;
    return true;
}

// Finds where the text ends without moving m_at: at "<" for an element, at the closing quote for
// an attribute. Input that runs out first is refused. An "&" only clears plain; whether it starts
// a known reference is left to readText.
template <typename Char>
bool BasicWrittenFormScanner<Char>::scanText(bool attribute, const Char **end, bool *plain) const
{
    const Char *const start = m_at;
    bool blankOnly = true;
    *plain = true;
    const Char *at = m_at;
    for (;; ++at) {
        if (at == m_end)
            return false;
        const ushort c = codeOf(*at);
        // Most characters of a record are printable ASCII that means nothing to the form.
        if (c < 0x80 && isOrdinary(c, attribute)) {
            blankOnly = false;
            continue;
        }
        if (c == '<') {
            if (attribute)
                return false;
            break;
        }
        if (attribute && c == '"')
            break;
        if (c == '&') {
            *plain = false;
            blankOnly = false;
            continue;
        }
        if (c == ' ' || (!attribute && (c == '\n' || c == '\t')))
            continue;
        if constexpr (std::is_same<Char, char>::value) {
            if (c >= 0x80) {
                const int length = utf8SequenceLength(at, m_end);
                if (length == 0)
                    return false;
                // The loop's own ++at steps over the last byte of the sequence.
                at += length - 1;
                blankOnly = false;
                continue;
            }
        } else {
            if (QChar::isHighSurrogate(c) && at + 1 != m_end && at[1].isLowSurrogate()) {
                ++at;
                blankOnly = false;
                continue;
            }
        }
        // A surrogate that gets here has no partner. Tabs and line breaks in an attribute, and
        // carriage returns anywhere, are refused here as well.
        if (c < 0x20 || QChar::isSurrogate(c) || c == 0xfffe || c == 0xffff)
            return false;
        if (c == '>' && at - start >= 2 && codeOf(at[-1]) == ']' && codeOf(at[-2]) == ']')
            return false;
        blankOnly = false;
    }
    // Empty element text passes, but blanks alone do not; an attribute may consist of blanks.
    if (!attribute && blankOnly && at != start)
        return false;
    *end = at;
    return true;
}

namespace {

const struct
{
    QLatin1String name;
    char character;
} References[] = { { QLatin1String("&amp;"), '&' }, { QLatin1String("&lt;"), '<' },
    { QLatin1String("&gt;"), '>' }, { QLatin1String("&quot;"), '"' },
    { QLatin1String("&apos;"), '\'' } };

} // namespace

// With a null text the content is still checked and stepped over, only nothing is stored.
template <typename Char>
bool BasicWrittenFormScanner<Char>::readText(bool attribute, QString *text)
{
    const Char *const start = m_at;
    const Char *at = nullptr;
    bool plain = true;
    if (!scanText(attribute, &at, &plain))
        return false;
    if (plain) {
        if (text)
            *text = textOf(start, int(at - start));
    } else {
        // Decoded in the scanned form, and made a text once.
        Text decoded;
        // A reference shrinks to one character, so the decoded text never outgrows this.
        if (text)
            decoded.reserve(int(at - start));
        // Decoded output is not looked at again, so "&amp;lt;" becomes "&lt;" and not "<".
        for (const Char *c = start; c != at;) {
            if (codeOf(*c) != '&') {
                if (text)
                    decoded.append(*c);
                ++c;
                continue;
            }
            bool known = false;
            for (const auto &reference : References) {
                const int length = reference.name.size();
                bool same = at - c >= length;
                for (int i = 0; same && i < length; ++i)
                    same = codeOf(c[i]) == uchar(reference.name.data()[i]);
                if (same) {
                    if (text)
                        appendAscii(&decoded, reference.character);
                    c += length;
                    known = true;
                    break;
                }
            }
            if (!known)
                return false;
        }
        if (text)
            *text = textOf(decoded);
    }
    // An attribute's closing quote is consumed; an element's "<" is left for whoever reads the
    // tag.
    m_at = attribute ? at + 1 : at;
    return true;
}

// The view refers to the scanned text when there is no reference in it, and to decoded otherwise,
// so the caller must keep both unchanged while using it. Neither pointer may be null.
template <>
bool BasicWrittenFormScanner<QChar>::readText(bool attribute, QStringView *text, QString *decoded)
{
    const QChar *const start = m_at;
    const QChar *at = nullptr;
    bool plain = true;
    if (!scanText(attribute, &at, &plain))
        return false;
    if (plain) {
        *text = QStringView(start, at - start);
    } else {
        QString result;
        result.reserve(int(at - start));
        for (const QChar *c = start; c != at;) {
            if (*c != QLatin1Char('&')) {
                result.append(*c);
                ++c;
                continue;
            }
            bool known = false;
            for (const auto &reference : References) {
                const int length = reference.name.size();
                if (at - c >= length && QStringView(c, length) == reference.name) {
                    result.append(QLatin1Char(reference.character));
                    c += length;
                    known = true;
                    break;
                }
            }
            if (!known)
                return false;
        }
        *decoded = result;
        *text = *decoded;
    }
    m_at = attribute ? at + 1 : at;
    return true;
}

template <>
bool BasicWrittenFormScanner<QChar>::takeTag(QLatin1String expected, QStringView *tag)
{
    const int length = expected.size();
    if (!startsWith(expected))
        return false;
    // A letter or digit next would be part of a longer tag.
    if (m_end - m_at > length) {
        // With "Name" expected, "Names" is refused here, while "Name" followed by ">" or by the
        // end of the input is taken.
        const ushort c = m_at[length].unicode();
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            return false;
    }
    *tag = QStringView(m_at, length);
    m_at += length;
    return true;
}

// The template bodies are in this source file, so other sources can link only against the
// character types instantiated here.
template class BasicWrittenFormScanner<QChar>;
template class BasicWrittenFormScanner<char>;

} // namespace LumoUpdater
