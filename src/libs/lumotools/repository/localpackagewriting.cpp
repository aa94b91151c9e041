// The installed-components file written: the document tree's form byte for byte, checked to
// read back as the records it was made from.

#include "lumotools/repository/localpackagefile_p.h"

#include <QBuffer>

#include <cstring>
#include <limits>

namespace LumoUpdater {
namespace LocalPackageFile {

namespace {

// Why the written document would not read back as the content it was made from, or an empty
// text. Reading it back is the one test that covers every way a text can be lost: characters
// that XML cannot hold, text of white space only, names that the comma list would split.
QString readBackDifference(const QByteArray &document, const PackagesContent &written)
{
    PackagesContent read;
    QString rootTag;
    DomParseError parseError;
    QBuffer buffer;
    buffer.setData(document);
    buffer.open(QIODevice::ReadOnly);
    QByteArray bytes;
    if (!readDocumentBytes(&buffer, &bytes, &parseError))
        return parseError.message;
    switch (readContent(bytes, &read, &rootTag, &parseError)) {
    case ReadResult::NotWellFormed:
        return parseError.message;
    case ReadResult::OtherRoot:
        return QStringLiteral("the written document has no \"Packages\" root");
    case ReadResult::Read:
        break;
    }
    if (read.applicationName != written.applicationName)
        return QStringLiteral("the application name would not read back as it is");
    if (read.applicationVersion != written.applicationVersion)
        return QStringLiteral("the application version would not read back as it is");
    for (const LocalPackage &info : written.packages) {
        if (read.packages.value(info.name) != info) {
            return QStringLiteral("the record of package \"%1\" would not read back as it is")
                .arg(info.name);
        }
    }
    return QString();
}

// Whether a text reads back from the written document as it is, known without reading it back:
// characters of the basic plane that XML carries (escaped where needed), no control character
// (the reader changes line ends), and not white space alone (the reader drops it).
bool readsBackPlainly(const QString &text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || c.isSurrogate() || u == 0xfffe || u == 0xffff)
            return false;
    }
    return !isXmlWhiteSpace(text);
}

// The same for a list written joined with commas and read with splitValueList: no empty item, no
// comma in one, no blank after a comma (the reader takes it for part of the separator).
bool readsBackPlainly(const QStringList &items)
{
    for (int i = 0; i < items.size(); ++i) {
        const QString &item = items.at(i);
        if (item.isEmpty() || item.contains(QLatin1Char(',')) || !readsBackPlainly(item)
            || (i > 0 && item.startsWith(QLatin1Char(' ')))) {
            return false;
        }
    }
    return true;
}

bool readsBackPlainly(const QDate &date)
{
    return !date.isValid() || (date.year() >= 1 && date.year() <= 9999);
}

bool readsBackPlainly(const PackagesContent &content)
{
    if (!readsBackPlainly(content.applicationName) || !readsBackPlainly(content.applicationVersion))
        return false;
    for (const LocalPackage &info : content.packages) {
        for (const QString *text : { &info.name, &info.title, &info.description, &info.treeName,
                 &info.version, &info.inheritVersionFrom, &info.contentSha1 }) {
            if (!readsBackPlainly(*text))
                return false;
        }
        if (!readsBackPlainly(info.dependencies) || !readsBackPlainly(info.autoDependOn)
            || !readsBackPlainly(info.lastUpdateDate) || !readsBackPlainly(info.installDate)) {
            return false;
        }
    }
    return true;
}

// The bytes of a document, written a piece at a time into room made ahead: a document of
// thousands of records is some forty pieces a record, and appending each to a byte array,
// which checks its sharing and room on every call, cost more than the pieces themselves.
class DocumentBytes
{
public:
    explicit DocumentBytes(int expectedSize) { reserve(expectedSize); }

    void markup(QLatin1String text) { raw(text.data(), text.size()); }
    void markup(char c) { raw(&c, 1); }
    void number(quint64 value)
    {
        char digits[20];
        int count = 0;
        do {
            digits[sizeof(digits) - 1 - count++] = char('0' + value % 10);
            value /= 10;
        } while (value != 0);
        raw(digits + sizeof(digits) - count, count);
    }

    // The text escaped as appendDomEscaped escapes it for UTF-8, in UTF-8. Text of ASCII
    // characters that stand for themselves (nearly all) is copied as it is; any other goes
    // through appendDomEscaped. Its neighbours are markup, so no pair of surrogates is split.
    void text(const QString &text, bool attribute)
    {
        const int size = text.size();
        const QChar *const chars = text.constData();
        bool plain = true;
        for (int i = 0; i < size && plain; ++i) {
            const ushort u = chars[i].unicode();
            plain = u >= 0x20 && u < 0x80 && u != '<' && u != '&' && u != '>' && u != '"';
        }
        if (!plain) {
            QString escaped;
            appendDomEscaped(&escaped, text, attribute, true);
            const QByteArray bytes = escaped.toUtf8();
            raw(bytes.constData(), bytes.size());
            return;
        }
        reserve(m_size + size);
        for (int i = 0; i < size; ++i)
            m_data[m_size + i] = char(chars[i].unicode());
        m_size += size;
    }

    void textElement(QLatin1String tag, const QString &content)
    {
        markup(QLatin1String("        <"));
        markup(tag);
        markup('>');
        text(content, false);
        markup(QLatin1String("</"));
        markup(tag);
        markup(QLatin1String(">\n"));
    }

    QByteArray take()
    {
        m_bytes.resize(m_size);
        return m_bytes;
    }

private:
    void raw(const char *data, int size)
    {
        reserve(m_size + size);
        std::memcpy(m_data + m_size, data, size_t(size));
        m_size += size;
    }

    void reserve(int size)
    {
        if (size <= m_bytes.size())
            return;
        // Twice the room, short of what a byte array can hold; never less than asked for.
        const qint64 twice
            = qMin<qint64>(2 * qint64(m_bytes.size()), std::numeric_limits<int>::max() / 2);
        m_bytes.resize(int(qMax<qint64>(size, twice)));
        m_data = m_bytes.data();
    }

    QByteArray m_bytes;
    char *m_data = nullptr;
    int m_size = 0;
};

// The document as the document tree wrote it with an indent of four: no declaration, one
// element a line, every text element written out even when its text is empty.
QByteArray buildDocument(const PackagesContent &content)
{
    DocumentBytes out(256 + content.packages.size() * 384);
    out.markup(QLatin1String("<Packages>\n    <ApplicationName>"));
    out.text(content.applicationName, false);
    out.markup(QLatin1String("</ApplicationName>\n    <ApplicationVersion>"));
    out.text(content.applicationVersion, false);
    out.markup(QLatin1String("</ApplicationVersion>\n"));

    const QString trueText = QLatin1String("true");
    for (const LocalPackage &info : content.packages) {
        out.markup(QLatin1String("    <Package>\n"));
        out.textElement(QLatin1String("Name"), info.name);
        out.textElement(QLatin1String("Title"), info.title);
        out.textElement(QLatin1String("Description"), info.description);
        out.textElement(QLatin1String("TreeName"), info.treeName);
        out.markup(QLatin1String("        <Version"));
        if (!info.inheritVersionFrom.isEmpty()) {
            out.markup(QLatin1String(" inheritVersionFrom=\""));
            out.text(info.inheritVersionFrom, true);
            out.markup('"');
        }
        out.markup('>');
        out.text(info.version, false);
        out.markup(QLatin1String("</Version>\n"));
        out.textElement(
            QLatin1String("LastUpdateDate"), recordDateText<Qt::ISODate>(info.lastUpdateDate));
        out.textElement(
            QLatin1String("InstallDate"), recordDateText<Qt::ISODate>(info.installDate));
        out.markup(QLatin1String("        <Size>"));
        out.number(info.size);
        out.markup(QLatin1String("</Size>\n"));
        if (!info.dependencies.isEmpty())
            out.textElement(
                QLatin1String("Dependencies"), info.dependencies.join(QLatin1Char(',')));
        if (!info.autoDependOn.isEmpty())
            out.textElement(
                QLatin1String("AutoDependOn"), info.autoDependOn.join(QLatin1Char(',')));
        if (info.forcedInstallation)
            out.textElement(QLatin1String("ForcedInstallation"), trueText);
        if (info.virtualPackage)
            out.textElement(QLatin1String("Virtual"), trueText);
        if (info.checkable)
            out.textElement(QLatin1String("Checkable"), trueText);
        if (info.expandedByDefault)
            out.textElement(QLatin1String("ExpandedByDefault"), trueText);
        if (!info.contentSha1.isEmpty())
            out.textElement(QLatin1String("ContentSha1"), info.contentSha1);
        out.markup(QLatin1String("    </Package>\n"));
    }
    out.markup(QLatin1String("</Packages>\n"));
    return out.take();
}

} // namespace

CheckedDocument checkDocument(const PackagesContent &content)
{
    CheckedDocument checked;
    checked.document = buildDocument(content);
    // The read-back decides; records of plain texts always read back, and reading thousands of
    // them back cost a removal of one package as much as writing them.
    const bool plain
        = checked.document.size() <= MaximumDocumentSize && readsBackPlainly(content);
    checked.difference = plain ? QString() : readBackDifference(checked.document, content);
    if (!checked.difference.isEmpty())
        checked.document.clear();
    return checked;
}

} // namespace LocalPackageFile
} // namespace LumoUpdater
