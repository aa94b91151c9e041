#pragma once

#include <QByteArray>
#include <QString>

QT_BEGIN_NAMESPACE
class QRegularExpression;
QT_END_NAMESPACE

namespace Nuvex {

// A text file's bytes seen as text without losing one of them, so that an edit changes nothing
// but the text it replaces. The byte-order mark (UTF-8, UTF-16 or UTF-32) is kept with the
// encoding it names; a file without one is read as UTF-8. Bytes that are not valid UTF-8 become
// the lone surrogates U+DC80..U+DCFF and turn back into the same bytes; UTF-16 keeps its code
// units as they are, and an incomplete last code unit is kept aside. Line endings are text like
// any other: nothing is translated.
class TextFileContent
{
public:
    explicit TextFileContent(const QByteArray &bytes);

    const QString &text() const { return m_text; }
    // The given text in the file's encoding, behind the file's byte-order mark.
    QByteArray toBytes(const QString &text) const;

private:
    enum class Encoding { Utf8, Utf16LE, Utf16BE, Utf32LE, Utf32BE };

    Encoding m_encoding = Encoding::Utf8;
    QByteArray m_byteOrderMark;
    QString m_text;
    QByteArray m_tail;
};

// Replaces every match of the expression in the text, which may hold lone surrogates (bytes that
// were not valid text). The expression engine matches nothing in such a text, so they are
// carried through the replacement as private-use characters that neither the text nor the
// pattern nor the replacement uses. False, with the text unchanged, only when every such block
// of characters is used already.
bool replaceMatches(QString *text, const QRegularExpression &expression, const QString &after);

} // namespace Nuvex
