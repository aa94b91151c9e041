#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringView>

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
class WrittenFormScanner
{
public:
    explicit WrittenFormScanner(const QString &text)
        : m_at(text.constData())
        , m_end(text.constData() + text.size())
    {
    }

    // Takes the expected characters where they stand next.
    bool take(QLatin1String expected)
    {
        if (!same(m_at, m_end, expected))
            return false;
        m_at += expected.size();
        return true;
    }
    bool take(QStringView expected)
    {
        const qsizetype length = expected.size();
        if (m_end - m_at < length)
            return false;
        for (qsizetype i = 0; i < length; ++i) {
            if (m_at[i] != expected[i])
                return false;
        }
        m_at += length;
        return true;
    }
    // Whether the expected characters stand next, taking nothing.
    bool startsWith(QLatin1String expected) const { return same(m_at, m_end, expected); }
    // The text up to the next "<" (an element's text), or up to the closing quote, which is
    // taken too (an attribute's value, after its opening quote). A null text checks the text and
    // passes over it without making a copy.
    bool readText(bool attribute, QString *text);
    // The same, seen in the scanned text where it holds no reference; otherwise decoded into
    // *decoded, which *text then views. Either must outlive the view.
    bool readText(bool attribute, QStringView *text, QString *decoded);
    // A tag of ASCII letters and digits, a letter first, up to what follows it.
    bool readTag(QString *tag);
    // The same, seen in the scanned text (which must outlive the view) instead of copied.
    bool readTag(QStringView *tag);
    // Takes the expected tag where readTag would read it, and nothing else, seen in the scanned
    // text: false, taking nothing, where another tag stands there.
    bool takeTag(QLatin1String expected, QStringView *tag);
    bool atEnd() const { return m_at == m_end; }

private:
    // The tag, the scanned text and the form's markup are compared here, inline: a reader calls
    // these a few times for each element of a file of thousands.
    static bool same(const QChar *at, const QChar *end, QLatin1String expected)
    {
        const int length = expected.size();
        if (end - at < length)
            return false;
        const char *const bytes = expected.data();
        for (int i = 0; i < length; ++i) {
            if (at[i].unicode() != ushort(uchar(bytes[i])))
                return false;
        }
        return true;
    }

    // Checks the text up to its end (before the "<" or the closing quote), which *end then
    // marks; *plain is whether it holds no reference.
    bool scanText(bool attribute, const QChar **end, bool *plain) const;

    const QChar *m_at;
    const QChar *const m_end;
};

} // namespace LumoUpdater
