// The installed-components file read: its document as the hub's writer writes it, or any other
// document through a stream reader that says what is wrong with it.

#include "lumotools/repository/localpackagefile_p.h"

#include "installer/system/sharedwork.h"
#include "installer/system/utils.h"
#include "lumotools/repository/writtenformscanner.h"

#include <QTextCodec>
#include <QXmlStreamReader>

#include <cstring>
#include <vector>

namespace LumoUpdater {
namespace LocalPackageFile {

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

} // namespace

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

} // namespace LocalPackageFile
} // namespace LumoUpdater
