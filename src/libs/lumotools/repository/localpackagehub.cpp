#include "lumotools/repository/localpackagehub.h"

#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/sharedwork.h"
#include "installer/system/utils.h"
#include "lumotools/repository/domreader.h"
#include "lumotools/repository/writtenformscanner.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <QTextCodec>
#include <QXmlStreamReader>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LumoUpdater {

namespace {

// A document of the records, read back and found true, or empty with the difference found.
struct CheckedDocument
{
    QByteArray document;
    QString difference;
};

// From this many records on, a document prepared ahead is built on a thread of its own.
const int PreparedDocumentRecords = 512;

} // namespace

struct LocalPackageHub::PackagesInfoData
{
    QString errorMessage;
    int error = NotYetReadError;
    QString fileName;
    QString applicationName;
    QString applicationVersion;
    bool modified = false;
    QMap<QString, LocalPackage> packageInfoMap;
    QDate today;
    // The document of the records as they are now, already read back and found true; empty
    // when not built yet or when a record changed since. A run takes the document for its
    // journal and writes the file a moment later: building and checking it once serves both.
    QByteArray checkedDocument;
    // The document being built on a thread of its own (see LocalPackageHub::prepareDocument())
    // for the records as they were at preparedGeneration.
    std::future<CheckedDocument> prepared;
    quint64 preparedGeneration = 0;

    // See LocalPackageHub::generation(); every hub draws its numbers from the one counter.
    quint64 generation = nextGeneration();

    static quint64 nextGeneration()
    {
        static std::atomic<quint64> last { 0 };
        return ++last;
    }

    void changed()
    {
        checkedDocument.clear();
        generation = nextGeneration();
    }

    QDate currentDate() const { return today.isNull() ? QDate::currentDate() : today; }
};

namespace {

bool isTrue(QStringView text)
{
    // What the writer writes needs no lower-case copy.
    return text == QLatin1String("true") || text.toString().toLower() == QLatin1String("true");
}

QStringList splitNames(const QString &text)
{
    return Nuvex::splitValueList(text);
}

// What the file holds, as read from its document or as the hub is about to write it.
struct PackagesContent
{
    QString applicationName;
    QString applicationVersion;
    QMap<QString, LocalPackage> packages;
};

// The file is read and written as a stream, not through a document tree: at a few thousand
// installed packages building, writing and reading back the tree cost a removal of one package
// more than all its other work. What is read is what the document tree gave (an element's text
// as QDomElement::text(), white space between markup dropped, the last of repeated elements),
// and what is written is the document tree's form byte for byte, so files written before and
// after read alike everywhere.

// A record's date. The records of an installation mostly share a few dates: the last one read
// is kept for the next.
QDate dateFromText(QStringView text)
{
    // A record without the date (most lack the date of an update) keeps the other one's.
    if (text.isEmpty())
        return QDate();
    thread_local QString lastText;
    thread_local QDate lastDate;
    if (text != lastText) {
        lastText = text.toString();
        lastDate = QDate::fromString(lastText, Qt::ISODate);
    }
    return lastDate;
}

// In the order the writer writes the fields of a record.
enum class PackageField {
    Unknown,
    Name,
    Title,
    Description,
    TreeName,
    Version,
    LastUpdateDate,
    InstallDate,
    Size,
    Dependencies,
    AutoDependOn,
    ForcedInstallation,
    Virtual,
    Checkable,
    ExpandedByDefault,
    ContentSha1
};

// The field a child element of a package record holds. Its length picks the one or few tags it
// can be: a record has a dozen children, and a file thousands of records.
PackageField packageField(QStringView tag)
{
    // Compared character by character where the length is known: the general comparison
    // cost as much as the rest of reading a record.
    const auto is = [tag](const auto &name) {
        if (tag.size() != int(sizeof(name)) - 1)
            return false;
        for (int i = 0; i < int(sizeof(name)) - 1; ++i) {
            if (tag[i].unicode() != ushort(name[i]))
                return false;
        }
        return true;
    };
    switch (tag.size()) {
    case 4:
        return is("Name") ? PackageField::Name
            : is("Size")  ? PackageField::Size
                          : PackageField::Unknown;
    case 5:
        return is("Title") ? PackageField::Title : PackageField::Unknown;
    case 7:
        return is("Version") ? PackageField::Version
            : is("Virtual")  ? PackageField::Virtual
                             : PackageField::Unknown;
    case 8:
        return is("TreeName") ? PackageField::TreeName : PackageField::Unknown;
    case 9:
        return is("Checkable") ? PackageField::Checkable : PackageField::Unknown;
    case 11:
        return is("Description") ? PackageField::Description
            : is("InstallDate")  ? PackageField::InstallDate
            : is("ContentSha1")  ? PackageField::ContentSha1
                                 : PackageField::Unknown;
    case 12:
        return is("Dependencies") ? PackageField::Dependencies
            : is("AutoDependOn")  ? PackageField::AutoDependOn
                                  : PackageField::Unknown;
    case 14:
        return is("LastUpdateDate") ? PackageField::LastUpdateDate : PackageField::Unknown;
    case 17:
        return is("ExpandedByDefault") ? PackageField::ExpandedByDefault : PackageField::Unknown;
    case 18:
        return is("ForcedInstallation") ? PackageField::ForcedInstallation : PackageField::Unknown;
    default:
        return PackageField::Unknown;
    }
}

// The tags of the fields in the order of PackageField, which the writer writes them in.
const QLatin1String writtenFieldTags[] = { QLatin1String("Name"), QLatin1String("Title"),
    QLatin1String("Description"), QLatin1String("TreeName"), QLatin1String("Version"),
    QLatin1String("LastUpdateDate"), QLatin1String("InstallDate"), QLatin1String("Size"),
    QLatin1String("Dependencies"), QLatin1String("AutoDependOn"),
    QLatin1String("ForcedInstallation"), QLatin1String("Virtual"), QLatin1String("Checkable"),
    QLatin1String("ExpandedByDefault"), QLatin1String("ContentSha1") };
constexpr int writtenFieldCount = int(sizeof(writtenFieldTags) / sizeof(writtenFieldTags[0]));

// Takes one child element of a package record into info: the last of repeated ones counts.
// textOf(member) gives the text as a string for a field kept as one (member names the field),
// so that a reader can share a string read before instead of making a new one.
template <typename TextOf>
void setPackageField(PackageField field, const QString &inheritVersionFrom, QStringView text,
    TextOf textOf, LocalPackage *info)
{
    switch (field) {
    case PackageField::Name:
        info->name = textOf(&LocalPackage::name);
        break;
    case PackageField::Title:
        info->title = textOf(&LocalPackage::title);
        break;
    case PackageField::Description:
        info->description = textOf(&LocalPackage::description);
        break;
    case PackageField::TreeName:
        info->treeName = textOf(&LocalPackage::treeName);
        break;
    case PackageField::Version:
        info->version = textOf(&LocalPackage::version);
        info->inheritVersionFrom = inheritVersionFrom;
        break;
    case PackageField::LastUpdateDate:
        info->lastUpdateDate = dateFromText(text);
        break;
    case PackageField::InstallDate:
        info->installDate = dateFromText(text);
        break;
    case PackageField::Size:
        info->size = text.toULongLong();
        break;
    case PackageField::Dependencies:
        info->dependencies = splitNames(text.toString());
        break;
    case PackageField::AutoDependOn:
        info->autoDependOn = splitNames(text.toString());
        break;
    case PackageField::ForcedInstallation:
        info->forcedInstallation = isTrue(text);
        break;
    case PackageField::Virtual:
        info->virtualPackage = isTrue(text);
        break;
    case PackageField::Checkable:
        info->checkable = isTrue(text);
        break;
    case PackageField::ExpandedByDefault:
        info->expandedByDefault = isTrue(text);
        break;
    case PackageField::ContentSha1:
        info->contentSha1 = textOf(&LocalPackage::contentSha1);
        break;
    case PackageField::Unknown:
        break;
    }
}

// Reads the children of the package element the reader stands at (its depth in *depth) into
// info; false when it has no child node that the document tree would keep (such an element is
// no record).
bool readPackage(QXmlStreamReader &reader, int *depth, LocalPackage *info)
{
    const int level = *depth;
    bool hasChildNodes = false;
    QString run;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = readNextChecked(reader, depth);
        if (token == QXmlStreamReader::Characters && !reader.isCDATA()) {
            run += reader.text();
            continue;
        }
        if (!run.isEmpty() && !isXmlWhiteSpace(run))
            hasChildNodes = true;
        run.clear();
        if (reader.hasError())
            break;
        if (token == QXmlStreamReader::EndElement && *depth < level)
            break;
        if (token == QXmlStreamReader::Characters || token == QXmlStreamReader::Comment
            || token == QXmlStreamReader::ProcessingInstruction) {
            hasChildNodes = true;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        hasChildNodes = true;
        const QString tag = reader.qualifiedName().toString();
        const QString inheritVersionFrom
            = reader.attributes().value(QLatin1String("inheritVersionFrom")).toString();
        const QString text = readElementTextChecked(reader, depth);
        setPackageField(
            packageField(tag), inheritVersionFrom, text,
            [&text](QString LocalPackage::*) { return text; }, info);
    }
    return hasChildNodes;
}

enum class ReadResult { Read, NotWellFormed, OtherRoot };

// Whether the bytes are all ASCII, looked at eight at a time.
bool isAscii(const char *bytes, int size)
{
    const char *at = bytes;
    const char *const end = at + size;
    quint64 all = 0;
    for (; end - at >= 8; at += 8) {
        quint64 word;
        std::memcpy(&word, at, sizeof(word));
        all |= word;
    }
    for (; at != end; ++at)
        all |= uchar(*at);
    return (all & Q_UINT64_C(0x8080808080808080)) == 0;
}

// The text of a part of a document as buildDocument writes it (UTF-8); false where it is no
// UTF-8. A part of ASCII only (nearly every one) is its own Latin-1 text, taken far faster.
bool writtenText(const char *bytes, int size, QString *text)
{
    if (isAscii(bytes, size)) {
        *text = QString::fromLatin1(bytes, size);
        return true;
    }
    QTextCodec::ConverterState state;
    static QTextCodec *const codec = QTextCodec::codecForName("UTF-8");
    *text = codec->toUnicode(bytes, size, &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// Reads the package records of a part of a document as buildDocument writes it, from the start
// of a record on: up to the end of the part, or, for the last part, up to the end of the
// document. False, with nothing said, where the part is not in that form.
bool readWrittenPackages(
    const char *bytes, int size, bool last, std::vector<LocalPackage> *packages)
{
    QString text;
    if (!writtenText(bytes, size, &text))
        return false;
    WrittenFormScanner scanner(text);
    // The record read before: a text equal to the one it holds for the same field shares its
    // string (the records of an installation repeat many texts).
    const LocalPackage *previous = nullptr;
    while (scanner.take(QLatin1String("    <Package>\n"))) {
        LocalPackage info;
        // The field the writer would write next, tried before any other: telling the tags
        // apart cost more than reading the rest of a record.
        int next = 0;
        do {
            QStringView tag;
            QString inheritVersionFrom;
            QStringView value;
            QString decoded;
            if (!scanner.take(QLatin1String("        <")))
                return false;
            PackageField field = PackageField::Unknown;
            if (next < writtenFieldCount && scanner.takeTag(writtenFieldTags[next], &tag)) {
                field = PackageField(++next);
            } else {
                if (!scanner.readTag(&tag))
                    return false;
                field = packageField(tag);
                if (field != PackageField::Unknown)
                    next = int(field);
            }
            if (scanner.take(QLatin1String(" inheritVersionFrom=\""))
                && !scanner.readText(true, &inheritVersionFrom)) {
                return false;
            }
            if (!scanner.take(QLatin1String(">")) || !scanner.readText(false, &value, &decoded)
                || !scanner.take(QLatin1String("</")) || !scanner.take(tag)
                || !scanner.take(QLatin1String(">\n"))) {
                return false;
            }
            const auto textOf = [&](QString LocalPackage::*member) {
                if (previous) {
                    const QString &before = previous->*member;
                    // Null is a text the record never had, unlike an empty one.
                    if (!before.isNull() && before == value)
                        return before;
                }
                return decoded.isNull() ? value.toString() : decoded;
            };
            setPackageField(field, inheritVersionFrom, value, textOf, &info);
        } while (!scanner.startsWith(QLatin1String("    </Package>\n")));
        scanner.take(QLatin1String("    </Package>\n"));
        packages->push_back(std::move(info));
        previous = &packages->back();
    }
    if (last && !scanner.take(QLatin1String("</Packages>\n")))
        return false;
    return scanner.atEnd();
}

// From this size on, a few threads share the records of a document: each part from the start of
// a record on is read on its own, and the reading was a good part of a maintenance run at
// thousands of installed packages.
const int WrittenBytesPerThread = 256 * 1024;
const int WrittenReadingThreads = 4;

// Reads a document written exactly as buildDocument writes it (UTF-8, no declaration, one
// element a line) without a stream reader, which cost a maintenance run at thousands of
// installed packages more than what it read; false, with nothing said, for any other document,
// which the stream reader then reads.
bool readWrittenContent(const QByteArray &bytes, PackagesContent *content)
{
    if (!bytes.startsWith("<Packages>\n"))
        return false;
    // Markup in a text is escaped: the first end of this tag ends the head of the document.
    const QByteArray headEnd("</ApplicationVersion>\n");
    const int recordsAt = bytes.indexOf(headEnd);
    if (recordsAt < 0)
        return false;
    const int headSize = recordsAt + headEnd.size();
    QString head;
    if (!writtenText(bytes.constData(), headSize, &head))
        return false;
    WrittenFormScanner scanner(head);
    PackagesContent read;
    if (!scanner.take(QLatin1String("<Packages>\n    <ApplicationName>"))
        || !scanner.readText(false, &read.applicationName)
        || !scanner.take(QLatin1String("</ApplicationName>\n    <ApplicationVersion>"))
        || !scanner.readText(false, &read.applicationVersion)
        || !scanner.take(QLatin1String("</ApplicationVersion>\n")) || !scanner.atEnd()) {
        return false;
    }

    // The records are cut into parts at the starts of records: a line that starts a record
    // cannot be part of a text, whose markup is escaped.
    const QByteArray recordStart("\n    <Package>\n");
    const int size = bytes.size();
    const int parts
        = Nuvex::sharesFor(size - headSize, WrittenBytesPerThread, WrittenReadingThreads);
    std::vector<int> starts { headSize };
    for (int part = 1; part < parts; ++part) {
        const int from = headSize + int(qint64(size - headSize) * part / parts);
        const int found = bytes.indexOf(recordStart, std::max(from, starts.back()));
        if (found < 0)
            break;
        if (found + 1 > starts.back())
            starts.push_back(found + 1);
    }
    const int count = int(starts.size());
    std::vector<std::vector<LocalPackage>> packages(starts.size());
    // Each written by the thread that reads its part, and looked at once all have ended.
    std::vector<char> readParts(starts.size(), false);
    Nuvex::workInShares(count, count, [&](int, int from, int to) {
        for (int part = from; part < to; ++part) {
            const int end = part + 1 < count ? starts[size_t(part) + 1] : size;
            readParts[size_t(part)] = readWrittenPackages(bytes.constData() + starts[size_t(part)],
                end - starts[size_t(part)], part + 1 == count, &packages[size_t(part)]);
        }
    });
    for (int part = 0; part < count; ++part) {
        if (!readParts[size_t(part)])
            return false;
    }
    for (std::vector<LocalPackage> &part : packages) {
        for (LocalPackage &info : part) {
            // Written in the order of their names, the records go in at the end of the map
            // without a search; the record is moved there, not copied. A name read twice
            // replaces the record, as an insert does.
            const auto at
                = read.packages.insert(read.packages.constEnd(), info.name, LocalPackage());
            qSwap(*at, info);
        }
    }
    *content = read;
    return true;
}

// Reads the whole document: NotWellFormed with the reader's verdict in *error, OtherRoot with
// the root's tag in *rootTag when it is no installed-components file.
ReadResult readContent(
    const QByteArray &bytes, PackagesContent *content, QString *rootTag, DomParseError *error)
{
    if (readWrittenContent(bytes, content))
        return ReadResult::Read;
    QXmlStreamReader reader(bytes);
    reader.setNamespaceProcessing(false);
    int depth = 0;
    bool packagesRoot = true;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = readNextChecked(reader, &depth);
        if (reader.hasError())
            break;
        if (token != QXmlStreamReader::StartElement || depth != 1)
            continue;
        if (reader.qualifiedName() != QLatin1String("Packages")) {
            packagesRoot = false;
            *rootTag = reader.qualifiedName().toString();
            skipElementChecked(reader, &depth);
            continue;
        }
        while (readNextChildElementChecked(reader, &depth, 1)) {
            const QStringRef tag = reader.qualifiedName();
            if (tag == QLatin1String("ApplicationName")) {
                content->applicationName = readElementTextChecked(reader, &depth);
            } else if (tag == QLatin1String("ApplicationVersion")) {
                content->applicationVersion = readElementTextChecked(reader, &depth);
            } else if (tag == QLatin1String("Package")) {
                LocalPackage info;
                if (readPackage(reader, &depth, &info))
                    content->packages.insert(info.name, info);
            } else {
                skipElementChecked(reader, &depth);
            }
        }
    }
    if (!checkedEnd(bytes, reader, error))
        return ReadResult::NotWellFormed;
    return packagesRoot ? ReadResult::Read : ReadResult::OtherRoot;
}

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

} // namespace

LocalPackageHub::LocalPackageHub()
    : d(new PackagesInfoData)
{
}

LocalPackageHub::~LocalPackageHub()
{
    writeToDisk();
}

bool LocalPackageHub::isValid() const
{
    return d->error < CouldNotReadError;
}

int LocalPackageHub::error() const
{
    return d->error;
}

QString LocalPackageHub::errorString() const
{
    return d->errorMessage;
}

void LocalPackageHub::setFileName(const QString &fileName)
{
    if (d->fileName == fileName)
        return;
    d->fileName = fileName;
    refresh();
}

QString LocalPackageHub::fileName() const
{
    return d->fileName;
}

// A file read ahead: what it held, and what the file was while it was read.
class LocalPackageHub::ReadAhead
{
public:
    explicit ReadAhead(const QString &fileName)
        : fileName(fileName)
    {
    }
    ~ReadAhead() { wait(); }

    void wait()
    {
        std::lock_guard<std::mutex> lock(joining);
        if (thread.joinable())
            thread.join();
    }

    // Memory running out on the way (a large file, a run near the system's limit) leaves the
    // file to the hub that reads it, which says so: on this thread it would end the process.
    void read()
    {
        try {
            readFile();
        } catch (...) {
            read_ = false;
        }
    }

    void readFile()
    {
        QByteArray bytes;
        {
            const int fd = ::open(QFile::encodeName(fileName).constData(),
                O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0)
                return;
            const auto closing = qScopeGuard([fd] { ::close(fd); });
            struct stat before;
            if (::fstat(fd, &before) == 0 && S_ISREG(before.st_mode)
                && before.st_size <= MaximumDocumentSize) {
                bytes.resize(int(before.st_size));
                qint64 done = 0;
                while (done < before.st_size) {
                    const ssize_t got
                        = ::read(fd, bytes.data() + done, size_t(before.st_size - done));
                    if (got <= 0) {
                        if (got < 0 && errno == EINTR)
                            continue;
                        break;
                    }
                    done += got;
                }
                char more;
                struct stat after;
                read_ = done == before.st_size && ::read(fd, &more, 1) == 0
                    && ::fstat(fd, &after) == 0 && sameFile(before, after);
                identity = before;
            }
        }
        // Only what the hub's own form gives is kept: anything else the hub reads itself, with
        // the reader that says what is wrong with it.
        read_ = read_ && readWrittenContent(bytes, &content);
    }

    static bool sameFile(const struct stat &a, const struct stat &b)
    {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
            && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
            && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
    }

    const QString fileName;
    std::thread thread;
    std::mutex joining;
    // Set by the reading thread, looked at once it ended.
    bool read_ = false;
    struct stat identity = {};
    PackagesContent content;
};

namespace {

// The file being read ahead, until a hub takes it.
std::mutex readAheadMutex;
std::weak_ptr<LocalPackageHub::ReadAhead> readAheadSlot;

} // namespace

std::shared_ptr<LocalPackageHub::ReadAhead> LocalPackageHub::startReadingAhead(
    const QString &fileName)
{
    auto ahead = std::make_shared<ReadAhead>(QDir::cleanPath(fileName));
    try {
        ahead->thread = std::thread([read = ahead.get()] { read->read(); });
    } catch (const std::system_error &) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(readAheadMutex);
    readAheadSlot = ahead;
    return ahead;
}

void LocalPackageHub::waitForReadAhead(ReadAhead *ahead)
{
    ahead->wait();
}

void LocalPackageHub::refresh()
{
    d->applicationName.clear();
    d->applicationVersion.clear();
    d->packageInfoMap.clear();
    d->modified = false;
    d->changed();

    QFile file(d->fileName);
    if (!file.exists()) {
        d->error = NotYetReadError;
        d->errorMessage = tr("The file %1 does not exist.").arg(d->fileName);
        return;
    }
    if (!openRegularFileForReading(&file)) {
        d->error = CouldNotReadError;
        d->errorMessage = tr("Cannot open %1.").arg(d->fileName);
        return;
    }

    // Read ahead: taken once, by the first hub to read the file, if the file opened now is the
    // one that was read and has not changed since.
    std::shared_ptr<ReadAhead> ahead;
    {
        std::lock_guard<std::mutex> lock(readAheadMutex);
        ahead = readAheadSlot.lock();
        if (ahead && ahead->fileName == QDir::cleanPath(d->fileName))
            readAheadSlot.reset();
        else
            ahead.reset();
    }
    if (ahead) {
        ahead->wait();
        struct stat status;
        if (ahead->read_ && file.handle() >= 0 && ::fstat(file.handle(), &status) == 0
            && ReadAhead::sameFile(status, ahead->identity)) {
            d->applicationName = ahead->content.applicationName;
            d->applicationVersion = ahead->content.applicationVersion;
            d->packageInfoMap = ahead->content.packages;
            d->error = NoError;
            d->errorMessage.clear();
            return;
        }
    }

    QByteArray bytes;
    DomParseError parseError;
    PackagesContent content;
    QString rootTag;
    ReadResult result = ReadResult::NotWellFormed;
    if (readDocumentBytes(&file, &bytes, &parseError))
        result = readContent(bytes, &content, &rootTag, &parseError);
    if (result == ReadResult::NotWellFormed) {
        d->error = InvalidXmlError;
        d->errorMessage = tr("Parse error in %1 at %2, %3: %4")
                              .arg(d->fileName, QString::number(parseError.line),
                                  QString::number(parseError.column), parseError.message);
        return;
    }
    if (result == ReadResult::OtherRoot) {
        d->error = InvalidContentError;
        d->errorMessage
            = tr("%1 contains invalid content: %2")
                  .arg(d->fileName,
                      tr("Root element %1 unexpected, should be 'Packages'.").arg(rootTag));
        return;
    }
    d->applicationName = content.applicationName;
    d->applicationVersion = content.applicationVersion;
    d->packageInfoMap = content.packages;
    d->error = NoError;
    d->errorMessage.clear();
}

void LocalPackageHub::setApplicationName(const QString &name)
{
    d->applicationName = name;
    d->changed();
}

QString LocalPackageHub::applicationName() const
{
    return d->applicationName;
}

void LocalPackageHub::setApplicationVersion(const QString &version)
{
    d->applicationVersion = version;
    d->changed();
}

QString LocalPackageHub::applicationVersion() const
{
    return d->applicationVersion;
}

int LocalPackageHub::packageInfoCount() const
{
    return d->packageInfoMap.count();
}

QList<LocalPackage> LocalPackageHub::packageInfos() const
{
    return d->packageInfoMap.values();
}

QMap<QString, LocalPackage> LocalPackageHub::packageInfoMap() const
{
    return d->packageInfoMap;
}

quint64 LocalPackageHub::generation() const
{
    return d->generation;
}

void LocalPackageHub::addPackage(const QString &name, const QString &version, const QString &title,
    const QString &treeName, const QString &description, const QStringList &dependencies,
    const QStringList &autoDependOn, bool forcedInstallation, bool virtualPackage, quint64 size,
    const QString &inheritVersionFrom, bool checkable, bool expandedByDefault,
    const QString &contentSha1)
{
    d->modified = true;
    d->changed();

    const auto it = d->packageInfoMap.find(name);
    if (it != d->packageInfoMap.end()) {
        // An update of an installed package: what the old record says about the package stays.
        it->version = version;
        it->lastUpdateDate = d->currentDate();
        return;
    }

    LocalPackage info;
    info.name = name;
    info.version = version;
    info.title = title;
    info.treeName = treeName;
    info.description = description;
    info.dependencies = dependencies;
    info.autoDependOn = autoDependOn;
    info.forcedInstallation = forcedInstallation;
    info.virtualPackage = virtualPackage;
    info.size = size;
    info.inheritVersionFrom = inheritVersionFrom;
    info.checkable = checkable;
    info.expandedByDefault = expandedByDefault;
    info.contentSha1 = contentSha1;
    info.installDate = d->currentDate();
    d->packageInfoMap.insert(name, info);
}

bool LocalPackageHub::removePackage(const QString &name)
{
    if (d->packageInfoMap.remove(name) <= 0)
        return false;
    d->modified = true;
    d->changed();
    return true;
}

void LocalPackageHub::clearPackageInfos()
{
    d->packageInfoMap.clear();
    d->modified = true;
    d->changed();
}

QByteArray LocalPackageHub::document() const
{
    return checkedDocument(nullptr);
}

void LocalPackageHub::prepareDocument()
{
    if (!d->checkedDocument.isEmpty() || d->packageInfoMap.size() < PreparedDocumentRecords
        || (d->prepared.valid() && d->preparedGeneration == d->generation)) {
        return;
    }
    // The thread works on its own copy of the records: a change made meanwhile leaves it alone,
    // and only makes its document one of records that are no longer the hub's.
    PackagesContent content { d->applicationName, d->applicationVersion, d->packageInfoMap };
    try {
        d->prepared = std::async(std::launch::async,
            [content = std::move(content)] { return checkDocument(content); });
        d->preparedGeneration = d->generation;
    } catch (const std::system_error &) {
        // Built when it is asked for.
    }
}

QByteArray LocalPackageHub::checkedDocument(QString *difference) const
{
    if (!d->checkedDocument.isEmpty())
        return d->checkedDocument;
    CheckedDocument checked;
    bool built = false;
    if (d->prepared.valid() && d->preparedGeneration == d->generation) {
        checked = d->prepared.get();
        built = true;
    } else if (d->prepared.valid()) {
        // Of records the hub no longer has: waited for, and dropped with whatever it ended in.
        d->prepared = std::future<CheckedDocument>();
    }
    if (!built) {
        checked = checkDocument(
            PackagesContent { d->applicationName, d->applicationVersion, d->packageInfoMap });
    }
    if (checked.document.isEmpty()) {
        if (difference)
            *difference = checked.difference;
        return QByteArray();
    }
    d->checkedDocument = checked.document;
    return checked.document;
}

bool LocalPackageHub::writeToDisk()
{
    // An empty hub never creates the file, but empties an existing one.
    if (!d->modified || (d->packageInfoMap.isEmpty() && !QFile::exists(d->fileName)))
        return true;

    // A file that cannot be read back would lose every record, not only the one at fault.
    QString difference;
    const QByteArray document = checkedDocument(&difference);
    if (document.isEmpty()) {
        qCWarning(Nuvex::lcInstallerInstallLog)
            << "Cannot write" << d->fileName << ":" << difference;
        return false;
    }

    // 0644: the file holds no credentials. Not QSaveFile: it writes through a symbolic link
    // standing at the name, and a link swapped into the installation would then make a
    // privileged run rewrite whatever file the link names.
    if (!Nuvex::publishFile(d->fileName, document, false)) {
        qCWarning(Nuvex::lcInstallerInstallLog).noquote()
            << "Cannot write" << d->fileName << ":" << QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    d->modified = false;
    return true;
}

void LocalPackageHub::setToday(const QDate &date)
{
    d->today = date;
}

} // namespace LumoUpdater
