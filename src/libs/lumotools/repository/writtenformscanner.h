#pragma once

#include <QByteArray>
#include <QLatin1String>
#include <QString>
#include <QStringView>

#include <type_traits>

namespace LumoUpdater {

// Reads a text in the exact form that one of our own writers gives it (the operation records
// and the installed-components file), character by character, where a stream reader would cost
// more to set up than the text takes to read: a maintenance run reads thousands of records.
// Each step is false, with nothing said, where the text departs from the form or holds anything
// that the stream reader could read otherwise; the caller then reads the whole text with the
// stream reader, whose verdict and result count. So only this passes: the five named
// references, no character reference, no carriage return, no white space in an attribute but
// blanks, no element text made of white space alone (the reader drops such text), no "]]>" in a
// text, and only characters that XML 1.0 allows.
//
// Over UTF-8 bytes (Char being char), it reads the bytes as stored, without making a text of
// them first, and passes only well-formed UTF-8 of no noncharacter: bytes that pass are exactly
// the UTF-8 form of the text that QString::fromUtf8 makes of them, so they may be stored again
// as they are.
template <typename Char>
class BasicWrittenFormScanner
{
public:
    using Text = std::conditional_t<std::is_same<Char, QChar>::value, QString, QByteArray>;

    explicit BasicWrittenFormScanner(const Text &text)
        : m_begin(text.constData())
        , m_at(m_begin)
        , m_end(m_begin + text.size())
    {
    }

    // Takes the expected characters where they stand next.
    bool take(QLatin1String expected)
    {
        if (!startsWith(expected))
            return false;
        m_at += expected.size();
        return true;
    }
    // Over a QString: the scanned text's own characters.
    bool take(QStringView expected)
    {
        const qsizetype length = expected.size();
        if (m_end - m_at < length)
            return false;
        for (qsizetype i = 0; i < length; ++i) {
            if (code(m_at[i]) != expected[i].unicode())
                return false;
        }
        m_at += length;
        return true;
    }
    // Whether the expected characters stand next, taking nothing. Inline: a record is read
    // mostly in such steps, of texts the caller names.
    bool startsWith(QLatin1String expected) const
    {
        const int length = expected.size();
        if (m_end - m_at < length)
            return false;
        for (int i = 0; i < length; ++i) {
            if (ushort(uchar(expected.data()[i])) != code(m_at[i]))
                return false;
        }
        return true;
    }
    // The text up to the next "<" (an element's text), or up to the closing quote, which is
    // taken too (an attribute's value, after its opening quote). A null text checks the text and
    // passes over it without making a copy.
    bool readText(bool attribute, QString *text);
    // The same, seen in the scanned text where it holds no reference; otherwise decoded into
    // *decoded, which *text then views. Either must outlive the view. Only over a QString.
    bool readText(bool attribute, QStringView *text, QString *decoded);
    // A tag of ASCII letters and digits, a letter first, up to what follows it.
    bool readTag(QString *tag);
    // The same, seen in the scanned text (which must outlive the view) instead of copied. Only
    // over a QString.
    bool readTag(QStringView *tag);
    // The same, seen in the scanned bytes (which must outlive the view): a tag is ASCII. Only
    // over UTF-8.
    bool readTag(QLatin1String *tag);
    // Takes the expected tag where readTag would read it, and nothing else, seen in the scanned
    // text: false, taking nothing, where another tag stands there. Only over a QString.
    bool takeTag(QLatin1String expected, QStringView *tag);
    bool atEnd() const { return m_at == m_end; }
    // Where the scanner stands, in characters (bytes over UTF-8) from the start of the text.
    int offset() const { return int(m_at - m_begin); }

private:
    static ushort code(QChar c) { return c.unicode(); }
    static ushort code(char c) { return uchar(c); }

    // Where a tag that starts here ends: past its ASCII letters and digits, a letter first.
    const Char *tagEnd() const;

    // Checks the text up to its end (before the "<" or the closing quote), which *end then
    // marks; *plain is whether it holds no reference.
    bool scanText(bool attribute, const Char **end, bool *plain) const;

    const Char *const m_begin;
    const Char *m_at;
    const Char *const m_end;
};

template <>
bool BasicWrittenFormScanner<QChar>::readTag(QStringView *tag);
template <>
bool BasicWrittenFormScanner<QChar>::readText(bool attribute, QStringView *text, QString *decoded);
template <>
bool BasicWrittenFormScanner<QChar>::takeTag(QLatin1String expected, QStringView *tag);
template <>
bool BasicWrittenFormScanner<char>::readTag(QLatin1String *tag);

using WrittenFormScanner = BasicWrittenFormScanner<QChar>;
using WrittenFormUtf8Scanner = BasicWrittenFormScanner<char>;

extern template class BasicWrittenFormScanner<QChar>;
extern template class BasicWrittenFormScanner<char>;

} // namespace LumoUpdater
