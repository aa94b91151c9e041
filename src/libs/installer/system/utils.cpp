#include "utils.h"

#include "installer/system/sha1.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QIODevice>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QTextDocument>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace Nuvex {

void reserveStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lower ones are open by now, so this one takes the lowest free number: fd.
        const int opened = ::open("/dev/null", O_RDONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void uiDetachedWait(int ms)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
        QThread::msleep(10);
    } while (timer.elapsed() < ms);
}

QStringList localeCandidates(const QString &locale)
{
    QStringList candidates { locale };
    QString name = locale;
    for (int index = name.lastIndexOf(QLatin1Char('-')); index > 0;
         index = name.lastIndexOf(QLatin1Char('-'))) {
        name = name.left(index);
        candidates.append(name);
    }
    return candidates;
}

std::ostream &operator<<(std::ostream &os, const QString &string)
{
    return os << string.toLocal8Bit().constData();
}

QByteArray calculateHash(QIODevice *device, QCryptographicHash::Algorithm algorithm)
{
    Q_ASSERT(device);
    QCryptographicHash hash(algorithm);
    Sha1 sha1;
    // A buffer per call: hashing runs on download threads as well as on the main thread.
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    qint64 read = 0;
    while ((read = device->read(buffer.data(), buffer.size())) > 0) {
        if (algorithm == QCryptographicHash::Sha1)
            sha1.addData(buffer.constData(), read);
        else
            hash.addData(buffer.constData(), int(read));
    }
    if (read < 0)
        return QByteArray();
    return algorithm == QCryptographicHash::Sha1 ? sha1.result() : hash.result();
}

QStringList parseCommandLineArgs(int argc, char **argv)
{
    QStringList arguments;
    arguments.reserve(argc);
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

QRegExp commaRegExp()
{
    // Compiled here, once: copying an uncompiled expression compiles it inside the shared
    // original, which would race between threads taking their first copy.
    static const QRegExp expression = [] {
        QRegExp regExp(QLatin1String("(, |,)"), Qt::CaseSensitive, QRegExp::RegExp);
        regExp.isValid();
        return regExp;
    }();
    return expression;
}

QStringList splitValueList(const QString &text)
{
    QStringList items;
    int start = 0;
    for (;;) {
        const int comma = text.indexOf(QLatin1Char(','), start);
        const int end = comma < 0 ? text.size() : comma;
        if (end > start)
            items.append(text.mid(start, end - start));
        if (comma < 0)
            return items;
        start = comma + 1;
        // The expression takes ", " before ",": one blank after a comma belongs to it.
        if (start < text.size() && text.at(start) == QLatin1Char(' '))
            ++start;
    }
}

namespace {

// A character that the rich-text reader keeps as it is: no white space but the plain blank (the
// reader folds white space), no control, format or separator character, no markup character.
bool keptAsIs(QChar ch)
{
    if (ch == QLatin1Char(' '))
        return true;
    if (ch.unicode() < 0x20 || ch.isSpace() || ch == QLatin1Char('<') || ch == QLatin1Char('>'))
        return false;
    switch (ch.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Surrogate:
        return false;
    default:
        break;
    }
    return !ch.isNonCharacter() && ch.unicode() != 0xfffc && ch.unicode() != 0xfffd;
}

// Reads the escaped text from *pos up to the next '<' into *out, leaving the given number of
// characters before that '<' unread. False for text the reader would change beyond its four
// escapes: empty text, blanks at either end or side by side, any other white space or entity.
bool readPlainText(const QString &html, int *pos, int leftBeforeTag, QString *out)
{
    const int start = *pos;
    int end = html.indexOf(QLatin1Char('<'), start);
    if (end < 0)
        end = html.size();
    end -= leftBeforeTag;
    if (end <= start)
        return false;
    static const QLatin1String entities[] = { QLatin1String("&amp;"), QLatin1String("&lt;"),
        QLatin1String("&gt;"), QLatin1String("&quot;") };
    static const char characters[] = { '&', '<', '>', '"' };
    int i = start;
    while (i < end) {
        const QChar ch = html.at(i);
        if (ch == QLatin1Char('&')) {
            int k = 0;
            while (k < 4 && !html.midRef(i, end - i).startsWith(entities[k]))
                ++k;
            if (k == 4)
                return false;
            out->append(QLatin1Char(characters[k]));
            i += entities[k].size();
            continue;
        }
        if (!keptAsIs(ch))
            return false;
        if (ch == QLatin1Char(' ')
            && (i == start || i + 1 == end || html.at(i + 1) == QLatin1Char(' '))) {
            return false;
        }
        out->append(ch);
        ++i;
    }
    *pos = end;
    return true;
}

bool skip(const QString &html, int *pos, QLatin1String literal)
{
    if (!html.midRef(*pos).startsWith(literal))
        return false;
    *pos += literal.size();
    return true;
}

// The plain text of a selection summary (headings, each followed by a list of one-line items),
// in one pass. False for anything else, which the full rich-text reader then converts: its lists
// cost more than linear time with thousands of items, and a run logs such a summary.
bool summaryToString(const QString &html, QString *text)
{
    QString out;
    out.reserve(html.size());
    int pos = 0;
    const int size = html.size();
    while (pos < size) {
        if (!out.isEmpty())
            out.append(QLatin1Char('\n'));
        if (skip(html, &pos, QLatin1String("<h3>"))) {
            if (!readPlainText(html, &pos, 0, &out) || !skip(html, &pos, QLatin1String("</h3>")))
                return false;
        } else if (skip(html, &pos, QLatin1String("<h2><font color=\"red\">"))) {
            if (!readPlainText(html, &pos, 0, &out)
                || !skip(html, &pos, QLatin1String("</font></h2>"))) {
                return false;
            }
        } else {
            return false;
        }
        if (!skip(html, &pos, QLatin1String("<ul>")))
            return false;
        int items = 0;
        while (skip(html, &pos, QLatin1String("<li> "))) {
            out.append(QLatin1Char('\n'));
            if (!readPlainText(html, &pos, 1, &out) || !skip(html, &pos, QLatin1String(" </li>")))
                return false;
            // The blank before the item's end stays, as the reader keeps it.
            out.append(QLatin1Char(' '));
            ++items;
        }
        if (items == 0 || !skip(html, &pos, QLatin1String("</ul>")))
            return false;
    }
    *text = out;
    return true;
}

} // namespace

QString htmlToString(const QString &html)
{
    QString text;
    if (summaryToString(html, &text))
        return text;

    QTextDocument doc;
    // Without a GUI application the default font has no size, and every heading the parser
    // scales from it makes the toolkit warn. The text does not depend on the size.
    QFont font = doc.defaultFont();
    if (font.pointSizeF() <= 0 && font.pixelSize() <= 0) {
        font.setPointSize(12);
        doc.setDefaultFont(font);
    }
    doc.setHtml(html);
    return doc.toPlainText();
}

QString textToHtml(const QString &text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"));
}

QString terminalText(const QString &text)
{
    // Most texts are printable ASCII, with line ends and tabs at most: shown as they are.
    const bool plain = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        const ushort code = c.unicode();
        return (code >= 0x20 && code < 0x7f) || code == '\n' || code == '\t';
    });
    if (plain)
        return text;
    QString shown;
    shown.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        // A character beyond the first plane is one, in two halves; a half alone is none.
        int length = 1;
        uint character = text.at(i).unicode();
        if (text.at(i).isHighSurrogate() && i + 1 < text.size()
            && text.at(i + 1).isLowSurrogate()) {
            character = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            length = 2;
        }
        // A line end written "\r\n" (a licence from another system) ends the line; a lone
        // "\r" would move the cursor back over what was shown and stays replaced.
        if (character == '\r' && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            continue;
        const QChar::Category category = QChar::category(character);
        const bool kept = character == '\n' || character == '\t'
            || (category != QChar::Other_Control && category != QChar::Other_Format
                && category != QChar::Other_Surrogate);
        if (kept)
            shown.append(text.midRef(i, length));
        else
            shown.append(QLatin1Char('?'));
        i += length - 1;
    }
    return shown;
}

QString enumToString(const QMetaObject &metaObject, const char *enumerator, int value)
{
    const int index = metaObject.indexOfEnumerator(enumerator);
    if (index < 0)
        return QString();
    return QString::fromLatin1(metaObject.enumerator(index).valueToKey(value));
}

QString urlWithoutCredentials(const QUrl &url)
{
    return url.toString(QUrl::RemoveUserInfo);
}

QString withoutUrlPasswords(const QString &text)
{
    // Where the password ends cannot be told from the text: an "@" may belong to it, or to a
    // later address on the same line. Removing too much hides a little text; stopping too early
    // would show the rest of the password.
    // No word boundary in front of the scheme: a URL glued to a word ("repo_https://...") would
    // keep its password.
    static const QRegularExpression urlPassword(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.\\-]*://[^/:@\\r\\n]*):[^\\r\\n]*@"));
    QString result = text;
    return result.replace(urlPassword, QStringLiteral("\\1@"));
}

namespace {

const QLatin1String secretWords[] = { QLatin1String("password"), QLatin1String("passwd"),
    QLatin1String("passphrase"), QLatin1String("secret"), QLatin1String("token") };

const QLatin1String hiddenValue("****");

// A key of "key=value" that names a secret anywhere in it.
bool keyNamesSecret(const QString &key)
{
    return std::any_of(std::begin(secretWords), std::end(secretWords),
        [&key](QLatin1String word) { return key.contains(word, Qt::CaseInsensitive); });
}

// A name that stands for a secret on its own: it ends with a secret word. Only the end counts,
// so that a path such as "/opt/passwords.txt" does not hide the argument after it.
bool nameEndsWithSecret(const QString &name)
{
    return std::any_of(std::begin(secretWords), std::end(secretWords),
        [&name](QLatin1String word) { return name.endsWith(word, Qt::CaseInsensitive); });
}

} // namespace

QStringList loggableArguments(const QStringList &arguments)
{
    // Settings-like operations name the entry in "key=" and give its content in "value=".
    bool valuesAreSecret = false;
    for (const QString &argument : arguments) {
        if (argument.startsWith(QLatin1String("key="), Qt::CaseInsensitive)
            && nameEndsWithSecret(argument.mid(4))) {
            valuesAreSecret = true;
        }
    }

    QStringList result;
    result.reserve(arguments.size());
    bool nextIsSecret = false;
    for (const QString &argument : arguments) {
        if (nextIsSecret) {
            nextIsSecret = false;
            result.append(hiddenValue);
            continue;
        }
        const int equals = argument.indexOf(QLatin1Char('='));
        if (equals > 0) {
            const QString key = argument.left(equals);
            if (keyNamesSecret(key)
                || (valuesAreSecret
                    && key.compare(QLatin1String("value"), Qt::CaseInsensitive) == 0)) {
                result.append(key + QLatin1Char('=') + hiddenValue);
                continue;
            }
        } else if (nameEndsWithSecret(argument)) {
            nextIsSecret = true;
        }
        result.append(withoutUrlPasswords(argument));
    }
    return result;
}

} // namespace Nuvex
