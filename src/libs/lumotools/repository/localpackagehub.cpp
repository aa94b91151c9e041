#include "lumotools/repository/localpackagehub.h"

#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/utils.h"
#include "lumotools/repository/domreader.h"
#include "lumotools/repository/writtenformscanner.h"

#include <QBuffer>
#include <QFile>
#include <QMap>
#include <QTextCodec>
#include <QXmlStreamReader>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace LumoUpdater {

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

bool isTrue(const QString &text)
{
    return text.toLower() == QLatin1String("true");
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

// Takes one child element of a package record into info: the last of repeated ones counts.
// A record's date. The records of an installation mostly share a few dates: the last one read
// is kept for the next.
QDate dateFromText(const QString &text)
{
    // A record without the date (most lack the date of an update) keeps the other one's.
    if (text.isEmpty())
        return QDate();
    thread_local QString lastText;
    thread_local QDate lastDate;
    if (text != lastText) {
        lastDate = QDate::fromString(text, Qt::ISODate);
        lastText = text;
    }
    return lastDate;
}

// The same the other way round, for the records written.
QString dateText(const QDate &date)
{
    if (!date.isValid())
        return QString();
    thread_local QDate lastDate;
    thread_local QString lastText;
    if (date != lastDate || lastText.isNull()) {
        lastText = date.toString(Qt::ISODate);
        lastDate = date;
    }
    return lastText;
}

void setPackageField(
    QStringView tag, const QString &inheritVersionFrom, const QString &text, LocalPackage *info)
{
    if (tag == QLatin1String("Name")) {
        info->name = text;
    } else if (tag == QLatin1String("Title")) {
        info->title = text;
    } else if (tag == QLatin1String("Description")) {
        info->description = text;
    } else if (tag == QLatin1String("TreeName")) {
        info->treeName = text;
    } else if (tag == QLatin1String("Version")) {
        info->version = text;
        info->inheritVersionFrom = inheritVersionFrom;
    } else if (tag == QLatin1String("LastUpdateDate")) {
        info->lastUpdateDate = dateFromText(text);
    } else if (tag == QLatin1String("InstallDate")) {
        info->installDate = dateFromText(text);
    } else if (tag == QLatin1String("Size")) {
        info->size = text.toULongLong();
    } else if (tag == QLatin1String("Dependencies")) {
        info->dependencies = splitNames(text);
    } else if (tag == QLatin1String("AutoDependOn")) {
        info->autoDependOn = splitNames(text);
    } else if (tag == QLatin1String("ForcedInstallation")) {
        info->forcedInstallation = isTrue(text);
    } else if (tag == QLatin1String("Virtual")) {
        info->virtualPackage = isTrue(text);
    } else if (tag == QLatin1String("Checkable")) {
        info->checkable = isTrue(text);
    } else if (tag == QLatin1String("ExpandedByDefault")) {
        info->expandedByDefault = isTrue(text);
    } else if (tag == QLatin1String("ContentSha1")) {
        info->contentSha1 = text;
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
        setPackageField(tag, inheritVersionFrom, text, info);
    }
    return hasChildNodes;
}

enum class ReadResult { Read, NotWellFormed, OtherRoot };

// Reads a document written exactly as buildDocument writes it (UTF-8, no declaration, one
// element a line) without a stream reader, which cost a maintenance run at thousands of
// installed packages more than what it read; false, with nothing said, for any other document,
// which the stream reader then reads.
bool readWrittenContent(const QByteArray &bytes, PackagesContent *content)
{
    if (!bytes.startsWith("<Packages>\n"))
        return false;
    QTextCodec::ConverterState state;
    static QTextCodec *const codec = QTextCodec::codecForName("UTF-8");
    const QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars != 0 || state.remainingChars != 0)
        return false;
    WrittenFormScanner scanner(text);
    PackagesContent read;
    if (!scanner.take(QLatin1String("<Packages>\n    <ApplicationName>"))
        || !scanner.readText(false, &read.applicationName)
        || !scanner.take(QLatin1String("</ApplicationName>\n    <ApplicationVersion>"))
        || !scanner.readText(false, &read.applicationVersion)
        || !scanner.take(QLatin1String("</ApplicationVersion>\n"))) {
        return false;
    }
    while (scanner.take(QLatin1String("    <Package>\n"))) {
        LocalPackage info;
        do {
            QStringView tag;
            QStringView closingTag;
            QString inheritVersionFrom;
            QString value;
            if (!scanner.take(QLatin1String("        <")) || !scanner.readTag(&tag))
                return false;
            if (scanner.take(QLatin1String(" inheritVersionFrom=\""))
                && !scanner.readText(true, &inheritVersionFrom)) {
                return false;
            }
            if (!scanner.take(QLatin1String(">")) || !scanner.readText(false, &value)
                || !scanner.take(QLatin1String("</")) || !scanner.readTag(&closingTag)
                || closingTag != tag || !scanner.take(QLatin1String(">\n"))) {
                return false;
            }
            setPackageField(tag, inheritVersionFrom, value, &info);
        } while (!scanner.startsWith(QLatin1String("    </Package>\n")));
        scanner.take(QLatin1String("    </Package>\n"));
        read.packages.insert(info.name, info);
    }
    if (!scanner.take(QLatin1String("</Packages>\n")) || !scanner.atEnd())
        return false;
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

void appendTextElement(QString *out, const QLatin1String &tag, const QString &text)
{
    out->append(QLatin1String("        <"));
    out->append(tag);
    out->append(QLatin1Char('>'));
    appendDomEscaped(out, text, false, true);
    out->append(QLatin1String("</"));
    out->append(tag);
    out->append(QLatin1String(">\n"));
}

// The document as the document tree wrote it with an indent of four: no declaration, one
// element a line, every text element written out even when its text is empty.
QByteArray buildDocument(const PackagesContent &content)
{
    QString out;
    out.reserve(256 + content.packages.size() * 512);
    out.append(QLatin1String("<Packages>\n    <ApplicationName>"));
    appendDomEscaped(&out, content.applicationName, false, true);
    out.append(QLatin1String("</ApplicationName>\n    <ApplicationVersion>"));
    appendDomEscaped(&out, content.applicationVersion, false, true);
    out.append(QLatin1String("</ApplicationVersion>\n"));

    const QString trueText = QLatin1String("true");
    for (const LocalPackage &info : content.packages) {
        out.append(QLatin1String("    <Package>\n"));
        appendTextElement(&out, QLatin1String("Name"), info.name);
        appendTextElement(&out, QLatin1String("Title"), info.title);
        appendTextElement(&out, QLatin1String("Description"), info.description);
        appendTextElement(&out, QLatin1String("TreeName"), info.treeName);
        out.append(QLatin1String("        <Version"));
        if (!info.inheritVersionFrom.isEmpty()) {
            out.append(QLatin1String(" inheritVersionFrom=\""));
            appendDomEscaped(&out, info.inheritVersionFrom, true, true);
            out.append(QLatin1Char('"'));
        }
        out.append(QLatin1Char('>'));
        appendDomEscaped(&out, info.version, false, true);
        out.append(QLatin1String("</Version>\n"));
        appendTextElement(&out, QLatin1String("LastUpdateDate"), dateText(info.lastUpdateDate));
        appendTextElement(&out, QLatin1String("InstallDate"), dateText(info.installDate));
        appendTextElement(&out, QLatin1String("Size"), QString::number(info.size));
        if (!info.dependencies.isEmpty()) {
            appendTextElement(
                &out, QLatin1String("Dependencies"), info.dependencies.join(QLatin1Char(',')));
        }
        if (!info.autoDependOn.isEmpty()) {
            appendTextElement(
                &out, QLatin1String("AutoDependOn"), info.autoDependOn.join(QLatin1Char(',')));
        }
        if (info.forcedInstallation)
            appendTextElement(&out, QLatin1String("ForcedInstallation"), trueText);
        if (info.virtualPackage)
            appendTextElement(&out, QLatin1String("Virtual"), trueText);
        if (info.checkable)
            appendTextElement(&out, QLatin1String("Checkable"), trueText);
        if (info.expandedByDefault)
            appendTextElement(&out, QLatin1String("ExpandedByDefault"), trueText);
        if (!info.contentSha1.isEmpty())
            appendTextElement(&out, QLatin1String("ContentSha1"), info.contentSha1);
        out.append(QLatin1String("    </Package>\n"));
    }
    out.append(QLatin1String("</Packages>\n"));
    return out.toUtf8();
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

QByteArray LocalPackageHub::checkedDocument(QString *difference) const
{
    if (!d->checkedDocument.isEmpty())
        return d->checkedDocument;
    const PackagesContent content { d->applicationName, d->applicationVersion, d->packageInfoMap };
    const QByteArray document = buildDocument(content);
    // The read-back decides; records of plain texts always read back, and reading thousands of
    // them back cost a removal of one package as much as writing them.
    const bool plain = document.size() <= MaximumDocumentSize && readsBackPlainly(content);
    const QString found = plain ? QString() : readBackDifference(document, content);
    if (!found.isEmpty()) {
        if (difference)
            *difference = found;
        return QByteArray();
    }
    d->checkedDocument = document;
    return document;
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
