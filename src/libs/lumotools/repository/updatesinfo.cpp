/*
 * Turns the XML text of a repository index into an application name, an application version and a
 * list of checked package entries. Bytes from a file, a document or a caller go to parseContent,
 * which first tries a fast scan for one narrow, plain form and falls back to a streaming XML
 * reader for anything else. Both readers must give the same result, so they share
 * finishPackageUpdate, checkPackageUpdate and settleContent. What they find lands in the
 * UpdatesInfoData behind UpdatesInfo, error code and message included; an optional IndexRoot takes
 * the root's other values. The lists are appended to, so the setters clear them before each parse.
 */
#include "lumotools/repository/updatesinfo.h"
#include "lumotools/repository/updatesinfo_p.h"

#include "installer/system/pathcomponent.h"
#include "installer/system/utils.h"
#include "lumotools/repository/domreader.h"
#include "lumotools/repository/writtenformscanner.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QLocale>
#include <QUrl>
#include <QVarLengthArray>

#include <algorithm>
#include <vector>

namespace LumoUpdater {

// Sets the code and the text together but leaves names and entries already taken in place. Callers
// then mark the content as failed, which keeps settleContent from replacing this error.
void UpdatesInfoData::setInvalidContentError(const QString &detail)
{
    error = UpdatesInfo::InvalidContentError;
    errorMessage = tr("Updates.xml contains invalid content: %1").arg(detail);
}

// Every path through here ends with the error code set, either directly or by parseContent, so the
// caller needs no return value.
void UpdatesInfoData::parseFile(const QString &updateXmlFile)
{
    QFile file(updateXmlFile);
    if (!openRegularFileForReading(&file)) {
        error = UpdatesInfo::CouldNotReadError;
        errorMessage = tr("Cannot read \"%1\"").arg(updateXmlFile);
        return;
    }
    QByteArray content;
    DomParseError parseError;
    if (!readDocumentBytes(&file, &content, &parseError)) {
        // Too large a file counts as unreadable, not as bad XML: there is no line or column to
        // report. The limit is shown in whole megabytes by integer division.
        if (parseError.tooLarge) {
            error = UpdatesInfo::CouldNotReadError;
            errorMessage = tr("Cannot read \"%1\": the file is larger than %2 MB.")
                               .arg(updateXmlFile)
                               .arg(MaximumDocumentSize / (1024 * 1024));
            return;
        }
        error = UpdatesInfo::InvalidXmlError;
        errorMessage = tr("Parse error in %1 at %2, %3: %4")
                           .arg(updateXmlFile, QString::number(parseError.line),
                               QString::number(parseError.column), parseError.message);
        return;
    }
    // No root is asked for, and the result can be dropped because the outcome is already in error
    // and errorMessage.
    parseContent(content, nullptr, &parseError);
}

// Returns false only for a document that is not well-formed. An index that is well-formed but
// refused for its content gives true with InvalidContentError set, so a caller has to look at
// both.
bool UpdatesInfoData::parseContent(
    const QByteArray &content, IndexRoot *root, DomParseError *parseError)
{
    // A false here only means "not in the plain form". It must leave every member untouched, since
    // the stream reader then starts from the beginning and appends to the same list.
    if (readWrittenForm(content, root))
        return true;
    return parseStreamed(content, root, parseError);
}

namespace {

// The same for every entry of an index, and costly to ask for thousands of times.
UpdatesInfoData::Languages indexLanguages()
{
    // Descriptions are matched against a list of lower-case candidates, display names against the
    // locale name (de_DE); the two lookups are separate and may settle on different languages.
    UpdatesInfoData::Languages languages;
    languages.descriptions = UpdatesInfoData::descriptionLanguages();
    languages.localeName = QLocale::system().name();
    return languages;
}

} // namespace

// Walks the document once, with depth telling the root (1) from its children. After a content
// failure the loop keeps going, to learn whether the rest is well-formed and to fill found, but
// the members are no longer changed. A malformed document overrides any content error found on the
// way.
bool UpdatesInfoData::parseStreamed(
    const QByteArray &content, IndexRoot *root, DomParseError *parseError)
{
    const Languages languages = indexLanguages();

    // One pass over the stream: the verdict on the whole document comes only at its end, so
    // what the content is found to lack is told only when the document is well-formed.
    QXmlStreamReader reader(content);
    // Names are compared as they are written, prefix included, and a prefix without a declaration
    // is no error.
    reader.setNamespaceProcessing(false);
    // Collected apart from the members and handed out only after the end of the document has been
    // checked.
    IndexRoot found;
    QString rootError;
    bool contentFailed = false; // the root or an entry failed: nothing after it is taken
    QString rootName;
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = readNextChecked(reader, &depth);
        if (token != QXmlStreamReader::StartElement)
            continue;
        // The children of a wrong root are still read, but with contentFailed set none of them
        // reaches the members. Its error waits in rootError until the document is known to be
        // well-formed.
        if (depth == 1) {
            rootName = reader.qualifiedName().toString();
            if (rootName != QLatin1String("Updates")) {
                contentFailed = true;
                rootError = tr("Root element %1 unexpected, should be \"Updates\".").arg(rootName);
            }
            continue;
        }
        // Only the root's children are read here; everything below them is read with them.
        const QStringRef tag = reader.qualifiedName();
        if (tag == QLatin1String("PackageUpdate")) {
            // Entries past the bound are checked for well-formedness only: none is kept.
            if (found.packages.size() >= MaximumIndexEntries) {
                // Keeps the first failure: an entry refused earlier has set a more telling error
                // than the count. The bound is on found.packages, which counts refused entries
                // too.
                if (!contentFailed)
                    setInvalidContentError(tooManyEntriesText());
                contentFailed = true;
                skipElementChecked(reader, &depth);
                continue;
            }
            UpdateInfo info;
            IndexRoot::Package package;
            readPackageUpdate(reader, &depth, languages, &info, &package);
            // Recorded before the check, so the root's list also has the entry that is refused and
            // those after it, while updateInfoList stops at the last good one.
            found.packages.append(package);
            if (!contentFailed) {
                // A refused entry has set its own error.
                if (checkPackageUpdate(info))
                    updateInfoList.append(info);
                else
                    contentFailed = true;
            }
        } else if (tag == QLatin1String("ApplicationName")) {
            // The text is read even when it will not be used, because that moves the reader past
            // the element. Of several ApplicationName elements the last one read before a failure
            // counts.
            const QString text = readElementTextChecked(reader, &depth);
            if (!contentFailed)
                applicationName = text;
        } else if (tag == QLatin1String("ApplicationVersion")) {
            const QString text = readElementTextChecked(reader, &depth);
            if (!contentFailed)
                applicationVersion = text;
        } else if (tag == QLatin1String("Checksum") && !found.hasChecksum) {
            // The first one counts: a second Checksum fails the condition above and is skipped by
            // the last branch. The flag also tells an empty element from an absent one. SHA1,
            // MetadataName and RepositoryUpdate follow the same rule.
            found.hasChecksum = true;
            found.checksum = readElementTextChecked(reader, &depth);
        } else if (tag == QLatin1String("SHA1") && !found.hasSha1) {
            found.hasSha1 = true;
            found.sha1 = readElementTextChecked(reader, &depth);
        } else if (tag == QLatin1String("MetadataName") && !found.hasMetadataName) {
            found.hasMetadataName = true;
            found.metadataName = readElementTextChecked(reader, &depth);
        } else if (tag == QLatin1String("RepositoryUpdate") && !found.hasRepositoryUpdate) {
            found.hasRepositoryUpdate = true;
            // The depth of RepositoryUpdate itself, which bounds the loop to its direct children.
            const int level = depth;
            while (readNextChildElementChecked(reader, &depth, level)) {
                if (reader.qualifiedName() == QLatin1String("Repository")) {
                    // Attributes and line number are taken before the skip below moves the reader
                    // on. Nothing inside a Repository element is looked at.
                    found.repositoryActions.append(
                        IndexRoot::RepositoryAction { reader.attributes(), reader.lineNumber() });
                }
                skipElementChecked(reader, &depth);
            }
        } else {
            skipElementChecked(reader, &depth);
        }
    }

    // Stands in when the caller passes no parseError, since the message below needs the line and
    // column either way.
    DomParseError ownError;
    if (!checkedEnd(content, reader, parseError ? parseError : &ownError)) {
        // A document that is not well-formed gives nothing at all.
        applicationName.clear();
        // Entries were appended while the verdict was still open, so they have to be taken back
        // here. The caller's root has not been written yet and stays as it was.
        applicationVersion.clear();
        updateInfoList.clear();
        const DomParseError &failure = parseError ? *parseError : ownError;
        error = UpdatesInfo::InvalidXmlError;
        errorMessage = tr("Parse error in %1 at %2, %3: %4")
                           .arg(fileName, QString::number(failure.line),
                               QString::number(failure.column), failure.message);
        return false;
    }
    // Filled for every well-formed document, even one whose content is refused just below or was
    // refused in the loop.
    if (root)
        *root = found;

    // A wrong root is told before any missing element; settleContent would return early on
    // contentFailed without setting an error for it.
    if (!rootError.isEmpty()) {
        setInvalidContentError(rootError);
        return true;
    }
    return settleContent(contentFailed);
}

// The last step of both readers. It returns true in every case, because the document was readable;
// the verdict on the content is in error. A content failure has already set its error and is left
// alone. An index with both names and no package at all is valid.
bool UpdatesInfoData::settleContent(bool contentFailed)
{
    if (contentFailed)
        return true;
    // Entries already taken stay in the list when a name is missing; only the error tells that the
    // index is not to be used.
    if (applicationName.isEmpty()) {
        setInvalidContentError(tr("ApplicationName element is missing."));
        return true;
    }
    if (applicationVersion.isEmpty()) {
        setInvalidContentError(tr("ApplicationVersion element is missing."));
        return true;
    }
    error = UpdatesInfo::NoError;
    errorMessage.clear();
    return true;
}

QStringList UpdatesInfoData::descriptionLanguages()
{
    // The user's languages in their order, each followed by its shorter forms (de-de, de).
    QStringList candidates;
    const QStringList uiLanguages = QLocale::system().uiLanguages();
    // Lower case, because the languages of descriptions are lowered before they are stored and the
    // lookup compares exactly.
    for (const QString &language : uiLanguages)
        candidates.append(Nuvex::localeCandidates(language.toLower()));
    return candidates;
}

namespace {

// Elements of a package whose presence means that the package publishes a meta archive.
template <typename Tag>
bool isMetaElement(const Tag &tag)
{
    // An empty element counts as well, since only the tag is looked at. The tag is a QStringRef
    // from the stream reader or a QLatin1String from the scanner.
    return tag == QLatin1String("Script") || tag == QLatin1String("Licenses")
        || tag == QLatin1String("UserInterfaces") || tag == QLatin1String("Translations");
}

// The fallback is for an absent attribute only: priority="" gives an empty text, not "0".
QString attributeOr(
    const QXmlStreamAttributes &attributes, QLatin1String name, const QString &fallback)
{
    return attributes.hasAttribute(name) ? attributes.value(name).toString() : fallback;
}

// Keys that are inserted for entry after entry. QString shares its characters, so each insert
// copies a handle and not the text.
const QString scInheritVersionFrom = QStringLiteral("inheritVersionFrom");
const QString scName = QStringLiteral("Name");
const QString scVersion = QStringLiteral("Version");
const QString scReleaseDate = QStringLiteral("ReleaseDate");
const QString scSha1 = QStringLiteral("SHA1");
const QString scDescription = QStringLiteral("Description");
const QString scCompressedSize = QStringLiteral("CompressedSize");
const QString scUncompressedSize = QStringLiteral("UncompressedSize");

// The two overloads give elementKey one call for either reader's kind of tag.
QString textOf(const QStringRef &tag)
{
    return tag.toString();
}

QString textOf(QLatin1String tag)
{
    return QString(tag);
}

// An element's name as a key of a package's data. Thousands of packages repeat a few dozen
// names: the known ones are shared texts, not one made (and freed) for every element.
template <typename Tag>
QString elementKey(const Tag &tag)
{
    // Built on the first call and kept. The list affects only cost: a name that is missing from it
    // still gets an equal key from textOf below, so elements unknown here are stored all the same.
    static const QString known[] = { scName, QStringLiteral("DisplayName"), scDescription,
        scVersion, scReleaseDate, QStringLiteral("Dependencies"), QStringLiteral("UpdateFile"),
        QStringLiteral("DownloadableArchives"), scSha1, QStringLiteral("AutoDependOn"),
        QStringLiteral("Default"), QStringLiteral("Virtual"), QStringLiteral("SortingPriority"),
        QStringLiteral("Script"), QStringLiteral("TreeName"), QStringLiteral("Replaces"),
        QStringLiteral("ForcedInstallation"), QStringLiteral("Essential"),
        QStringLiteral("ForcedUpdate"), QStringLiteral("Checkable"),
        QStringLiteral("ExpandedByDefault"), QStringLiteral("RequiresAdminRights"),
        QStringLiteral("UpdateText"), QStringLiteral("ContentSha1"), QStringLiteral("Translations"),
        QStringLiteral("UserInterfaces"), QStringLiteral("Licenses"),
        QStringLiteral("ReleaseNotes"), QStringLiteral("Operations") };
    for (const QString &key : known) {
        if (tag == key)
            return key;
    }
    return textOf(tag);
}

} // namespace

// Reads one entry down to its end tag. Each branch has to use up its element, by reading its text
// or by skipping it, before the loop asks for the next child. A repeated element generally
// replaces the earlier value in data; DisplayName and Description have language rules of their
// own.
void UpdatesInfoData::readPackageUpdate(QXmlStreamReader &reader, int *depth,
    const Languages &languages, UpdateInfo *info, IndexRoot::Package *package)
{
    const int level = *depth;
    QHash<QString, QString> descriptionsByLanguage;
    bool hasName = false;
    while (readNextChildElementChecked(reader, depth, level)) {
        // Points into the reader and holds only until the reader moves on, so the tests that
        // follow a read use tagName, which is a text of its own.
        const QStringRef tag = reader.qualifiedName();
        const QString tagName = elementKey(tag);
        // Copied now, because reading the element's text moves the reader to other tokens and
        // their attributes.
        const QXmlStreamAttributes attributes = reader.attributes();
        if (isMetaElement(tag))
            package->hasMetaFiles = true;
        if (tagName == QLatin1String("ReleaseNotes")) {
            // Stored as a QUrl, not a text; tolerant mode accepts small mistakes such as a blank
            // in the address.
            info->data.insert(
                tagName, QUrl(readElementTextChecked(reader, depth), QUrl::TolerantMode));
        } else if (tagName == QLatin1String("Licenses")) {
            // Keyed by license name, so of two licenses with the same name the later one stays.
            QVariantHash licenses;
            const int licensesLevel = *depth;
            while (readNextChildElementChecked(reader, depth, licensesLevel)) {
                if (reader.qualifiedName() == QLatin1String("License")) {
                    const QXmlStreamAttributes license = reader.attributes();
                    QVariantMap values;
                    values.insert(
                        QLatin1String("file"), license.value(QLatin1String("file")).toString());
                    values.insert(QLatin1String("priority"),
                        attributeOr(license, QLatin1String("priority"), QLatin1String("0")));
                    licenses.insert(license.value(QLatin1String("name")).toString(), values);
                }
                skipElementChecked(reader, depth);
            }
            // A Licenses element without any License leaves no key in data, though it has already
            // set hasMetaFiles.
            if (!licenses.isEmpty())
                info->data.insert(QLatin1String("Licenses"), licenses);
        } else if (tagName == QLatin1String("Version")) {
            info->data.insert(tagName, readElementTextChecked(reader, depth));
            // Inserted even without the attribute, as an empty text, so every entry with a Version
            // has this key. The written-form reader does the same.
            info->data.insert(scInheritVersionFrom,
                attributes.value(QLatin1String("inheritVersionFrom")).toString());
        } else if (tagName == QLatin1String("DisplayName")) {
            // Lowered, then compared as a prefix without regard to case: "de" and "de_DE" both
            // match the locale de_DE, "de-DE" with its hyphen does not. An absent language is the
            // empty prefix, which matches any locale name, so among matching elements the last in
            // the document wins.
            const QString language
                = attributes.value(QLatin1String("xml:lang")).toString().toLower();
            processLocalizedTag(tagName, language, readElementTextChecked(reader, depth),
                languages.localeName.startsWith(language, Qt::CaseInsensitive), info->data);
        } else if (tagName == QLatin1String("Description")) {
            const QString text = readElementTextChecked(reader, depth);
            // A description without a language is used at once and also filed under "en". If the
            // user's languages are de-de and de, a "de" text replaces it in finishPackageUpdate;
            // if nothing matches, it stays. With only a "fr" text, such a user gets no Description
            // at all.
            if (!attributes.hasAttribute(QLatin1String("xml:lang")))
                info->data.insert(scDescription, text);
            const QString language
                = attributeOr(attributes, QLatin1String("xml:lang"), QLatin1String("en")).toLower();
            descriptionsByLanguage.insert(language, text);
        } else if (tagName == QLatin1String("UpdateFile")) {
            // The sizes are attributes here but become entries of data under their own names;
            // there is no "UpdateFile" key. An absent size is stored as an empty text.
            info->data.insert(
                scCompressedSize, attributes.value(QLatin1String("CompressedSize")).toString());
            info->data.insert(
                scUncompressedSize, attributes.value(QLatin1String("UncompressedSize")).toString());
            skipElementChecked(reader, depth);
        } else if (tagName == QLatin1String("Operations")) {
            // Operations and their arguments keep the order of the document. Elements other than
            // Operation and Argument are skipped.
            UpdateInfo::Operations operations;
            const int operationsLevel = *depth;
            while (readNextChildElementChecked(reader, depth, operationsLevel)) {
                if (reader.qualifiedName() != QLatin1String("Operation")) {
                    skipElementChecked(reader, depth);
                    continue;
                }
                // Read before the loop below, which moves the reader on to the arguments.
                const QString name = reader.attributes().value(QLatin1String("name")).toString();
                QStringList arguments;
                const int operationLevel = *depth;
                while (readNextChildElementChecked(reader, depth, operationLevel)) {
                    if (reader.qualifiedName() == QLatin1String("Argument"))
                        arguments.append(readElementTextChecked(reader, depth));
                    else
                        skipElementChecked(reader, depth);
                }
                operations.append(qMakePair(name, QVariant(arguments)));
            }
            // Inserted even when the list is empty, unlike Licenses.
            info->data.insert(QLatin1String("Operations"), QVariant::fromValue(operations));
        } else {
            const QString text = readElementTextChecked(reader, depth);
            if (tagName == QLatin1String("Name")) {
                // firstName keeps the first Name, while data and package->name end up with the
                // last: Name "a" followed by Name "b" gives firstName "a" and name "b". A flag is
                // needed because the first text may be empty.
                if (!hasName)
                    package->firstName = text;
                hasName = true;
            }
            info->data.insert(tagName, text);
        }
    }

    // Has to come after the last child, since descriptions and duplicates may appear in any order.
    finishPackageUpdate(languages, descriptionsByLanguage, info, package);
}

// Shared end of both readers: picks the description and copies the values that IndexRoot::Package
// needs out of data. For candidates de-de, de, en and descriptions in "en" and "de", "de" is
// taken, because the order of the candidates decides, not that of the document.
void UpdatesInfoData::finishPackageUpdate(const Languages &languages,
    const QHash<QString, QString> &descriptionsByLanguage, UpdateInfo *info,
    IndexRoot::Package *package)
{
    for (const QString &candidate : languages.descriptions) {
        const auto it = descriptionsByLanguage.constFind(candidate);
        if (it != descriptionsByLanguage.constEnd()) {
            info->data.insert(scDescription, it.value());
            break;
        }
    }

    package->name = info->data.value(scName).toString();
    package->version = info->data.value(scVersion).toString();
    // hasSha1 records that the element was there, so an empty SHA1 can be told from none.
    const auto sha1 = info->data.constFind(scSha1);
    package->hasSha1 = sha1 != info->data.constEnd();
    if (package->hasSha1)
        package->sha1 = sha1.value().toString();
}

// Fast reader for the plain form in which an index is usually small in variety: no attributes
// except on UpdateFile, no nested elements, no comments between elements. On the first thing it
// does not expect it returns false without setting an error, and parseStreamed decides what the
// document is worth. Accepting something the stream reader would read differently would break the
// agreement between the two.
bool UpdatesInfoData::readWrittenForm(const QByteArray &content, IndexRoot *root)
{
    // Printable ASCII, line feeds and tabs only: no encoding, line end or character the
    // stream reader would read otherwise than it stands.
    for (const char c : content) {
        // Bytes of 0x80 and above are refused whether char is signed (negative, below 0x20) or
        // unsigned (above 0x7e). A carriage return is refused too, because XML turns it into a
        // line feed.
        if ((c < 0x20 || c > 0x7e) && c != '\n' && c != '\t')
            return false;
    }
    // In this form no text holds a "<": every entry's start is counted here, before anything is
    // built of an index that has too many.
    const int entryCount = content.count("<PackageUpdate>");
    // Left to the stream reader, which reports the error and still checks that the document is
    // well-formed.
    if (entryCount > MaximumIndexEntries)
        return false;
    // Scanned where it lies: a copy as a text would take twice the index's size again.
    WrittenFormUtf8Scanner scanner(content);
    // Takes any mix of blanks, one character a round, and stops at the first other character.
    const auto skipBlanks = [&scanner] {
        while (scanner.take(QLatin1String(" ")) || scanner.take(QLatin1String("\n"))
            || scanner.take(QLatin1String("\t"))) { }
    };
    // An element of text alone, its start tag already read up to its name; the text is null
    // when there is none, as the stream reader's is. Tags are seen where they lie: only a
    // value is made a text.
    const auto readTextElement = [&scanner](QLatin1String tag, QString *value) {
        // An attribute on the start tag fails at the first ">", and a closing tag of another name
        // fails the comparison. The scanner may then stand in the middle of the element, which
        // does no harm as every caller gives up the whole scan.
        QLatin1String closing;
        if (!scanner.take(QLatin1String(">")) || !scanner.readText(false, value)
            || !scanner.take(QLatin1String("</")) || !scanner.readTag(&closing) || closing != tag
            || !scanner.take(QLatin1String(">"))) {
            return false;
        }
        if (value->isEmpty())
            *value = QString();
        return true;
    };

    if (scanner.take(QLatin1String("<?xml version=\"1.0\""))) {
        // Optional, so its result is not looked at. Any other declaration, such as one with
        // "standalone", fails at the "?>" below.
        scanner.take(QLatin1String(" encoding=\"UTF-8\""));
        if (!scanner.take(QLatin1String("?>")))
            return false;
    }
    skipBlanks();
    // Another root, or attributes on this one, goes to the stream reader, which also words the
    // error for a wrong root.
    if (!scanner.take(QLatin1String("<Updates>")))
        return false;

    // The root's children in their order, applied only once the whole text has been read.
    struct Child
    {
        // Package uses info and package, the other kinds use text. kind has no default, so each
        // path below has to set it before the child is stored.
        enum Kind { Package, ApplicationName, ApplicationVersion, Checksum, Sha1, MetadataName };
        Kind kind;
        QString text;
        UpdateInfo info;
        IndexRoot::Package package;
    };
    std::vector<Child> children;
    // Room for the entries; the root's text elements come on top and may make the vector grow.
    children.reserve(size_t(entryCount));
    const Languages languages = indexLanguages();
    const QString updateFile = QStringLiteral("UpdateFile");
    // The written form gives a description in one language (English), which is the one taken
    // whichever languages are looked for.
    const QHash<QString, QString> noOtherDescriptions;
    // Entries repeat many values of the one before (a release date, a size, a flag): such a
    // value is kept once, shared by all of them, not in thousands of copies.
    QHash<QString, QString> previous;
    // Changes only which copy of the characters a value holds, never its content. If two entries
    // in a row have the size "1024", the second takes over the first one's text; a following
    // "2048" becomes the new text to share. Values are compared by key, so a size is not matched
    // with a version.
    const auto shared = [&previous](const QString &key, QString *value) {
        QString &last = previous[key];
        // A null text stays null and an empty one empty, as the stream reader gives them.
        if (last.isNull() == value->isNull() && last == *value)
            *value = last;
        else
            last = *value;
    };
    QLatin1String tag;
    while (true) {
        skipBlanks();
        if (scanner.take(QLatin1String("</Updates>")))
            break;
        // Text between the elements ends the scan here. The same tag variable is used again for
        // the elements inside an entry.
        if (!scanner.take(QLatin1String("<")) || !scanner.readTag(&tag))
            return false;
        Child child;
        if (tag == QLatin1String("PackageUpdate")) {
            child.kind = Child::Package;
            if (!scanner.take(QLatin1String(">")))
                return false;
            // Room for an entry's usual elements at once, not grown step by step.
            child.info.data.reserve(16);
            // As in readPackageUpdate, the first Name is kept apart from the one that ends up in
            // data.
            bool hasName = false;
            while (true) {
                skipBlanks();
                if (scanner.take(QLatin1String("</PackageUpdate>")))
                    break;
                if (!scanner.take(QLatin1String("<")) || !scanner.readTag(&tag))
                    return false;
                const QString key = elementKey(tag);
                if (key == updateFile) {
                    // Each size once at most, each value not empty; any other attribute is
                    // taken as the stream reader takes it, and dropped.
                    QString compressed;
                    // Each stays null when its attribute is absent, as in the stream reader:
                    // <UpdateFile CompressedSize="10"/> gives "10" and a null text.
                    QString uncompressed;
                    QVarLengthArray<QLatin1String, 4> names;
                    QLatin1String name;
                    QString value;
                    while (scanner.take(QLatin1String(" "))) {
                        // A repeated attribute is not well-formed XML, so it must reach the stream
                        // reader to be reported; the names seen so far are kept for that test.
                        // Exactly one blank is accepted before each attribute.
                        if (!scanner.readTag(&name) || !scanner.take(QLatin1String("=\""))
                            || !scanner.readText(true, &value) || value.isEmpty()
                            || std::find(names.cbegin(), names.cend(), name) != names.cend()) {
                            return false;
                        }
                        names.append(name);
                        if (name == scCompressedSize)
                            compressed = value;
                        else if (name == scUncompressedSize)
                            uncompressed = value;
                    }
                    // Only the self-closing form is taken; an UpdateFile with an end tag of its
                    // own goes to the stream reader.
                    if (!scanner.take(QLatin1String("/>")))
                        return false;
                    shared(scCompressedSize, &compressed);
                    shared(scUncompressedSize, &uncompressed);
                    child.info.data.insert(scCompressedSize, compressed);
                    child.info.data.insert(scUncompressedSize, uncompressed);
                    continue;
                }
                // Elements with children or attributes of their own are the stream reader's.
                if (key == QLatin1String("ReleaseNotes") || key == QLatin1String("Licenses")
                    || key == QLatin1String("Operations")) {
                    return false;
                }
                QString value;
                if (!readTextElement(tag, &value))
                    return false;
                // Before the inserts below, so that data receives the shared text.
                shared(key, &value);
                if (isMetaElement(tag))
                    child.package.hasMetaFiles = true;
                if (key == QLatin1String("Version")) {
                    child.info.data.insert(key, value);
                    // readTextElement accepts no attributes, so there is no version to inherit;
                    // the key is still added, to match the stream reader.
                    child.info.data.insert(scInheritVersionFrom, QString());
                } else if (key == QLatin1String("DisplayName")) {
                    // No language was given, so the empty prefix matches the locale and a later
                    // DisplayName replaces an earlier one, as in readPackageUpdate.
                    processLocalizedTag(key, QString(), value,
                        languages.localeName.startsWith(QString(), Qt::CaseInsensitive),
                        child.info.data);
                } else if (key == scDescription) {
                    child.info.data.insert(scDescription, value);
                } else {
                    if (key == QLatin1String("Name")) {
                        if (!hasName)
                            child.package.firstName = value;
                        hasName = true;
                    }
                    child.info.data.insert(key, value);
                }
            }
            // With no descriptions by language the choice finds nothing and Description stays as
            // inserted; the call fills the name, version and SHA1 of the package.
            finishPackageUpdate(languages, noOtherDescriptions, &child.info, &child.package);
        } else {
            if (tag == QLatin1String("ApplicationName"))
                child.kind = Child::ApplicationName;
            else if (tag == QLatin1String("ApplicationVersion"))
                child.kind = Child::ApplicationVersion;
            else if (tag == QLatin1String("Checksum"))
                child.kind = Child::Checksum;
            else if (tag == QLatin1String("SHA1"))
                child.kind = Child::Sha1;
            else if (tag == QLatin1String("MetadataName"))
                child.kind = Child::MetadataName;
            else
                return false;
            // tag still holds the name of the child here, and the closing tag is compared with it.
            if (!readTextElement(tag, &child.text))
                return false;
        }
        children.push_back(std::move(child));
    }
    skipBlanks();
    // The last point at which the scan may give up. From here on members are changed, so no later
    // step may return false.
    if (!scanner.atEnd())
        return false;

    // As the stream reader's reading applies what it meets.
    IndexRoot found;
    found.packages.reserve(int(children.size()));
    updateInfoList.reserve(updateInfoList.size() + int(children.size()));
    bool contentFailed = false;
    for (const Child &child : children) {
        switch (child.kind) {
        case Child::Package:
            // Kept for refused entries as well, before the check, as in parseStreamed.
            found.packages.append(child.package);
            if (!contentFailed) {
                // Once an entry is refused, the later ones are not checked, so the error of the
                // first one stands.
                if (checkPackageUpdate(child.info))
                    updateInfoList.append(child.info);
                else
                    contentFailed = true;
            }
            break;
        case Child::ApplicationName:
            if (!contentFailed)
                applicationName = child.text;
            break;
        case Child::ApplicationVersion:
            if (!contentFailed)
                applicationVersion = child.text;
            break;
        case Child::Checksum:
            // The first Checksum, SHA1 and MetadataName count, whereas a later application name or
            // version replaces the earlier one.
            if (!found.hasChecksum) {
                found.hasChecksum = true;
                found.checksum = child.text;
            }
            break;
        case Child::Sha1:
            if (!found.hasSha1) {
                found.hasSha1 = true;
                found.sha1 = child.text;
            }
            break;
        case Child::MetadataName:
            if (!found.hasMetadataName) {
                found.hasMetadataName = true;
                found.metadataName = child.text;
            }
            break;
        }
    }
    if (root)
        *root = found;
    // Always true at this point: the text was read to its end, and refused content is told through
    // error.
    return settleContent(contentFailed);
}

QString UpdatesInfoData::tooManyEntriesText()
{
    return tr("It lists more than %1 packages, the most an index may have")
        .arg(MaximumIndexEntries);
}

// Accepts or refuses one entry and sets the error for the first rule it breaks. Both readers call
// it before appending, so updateInfoList holds only entries that passed.
bool UpdatesInfoData::checkPackageUpdate(const UpdateInfo &info)
{
    // A text of gigantic length is no package's, and every copy of it (in the component, its
    // page, its record) would take as much again.
    for (auto it = info.data.cbegin(); it != info.data.cend(); ++it) {
        // Only values held as plain texts are measured; lists, maps and URLs have other types.
        if (it.value().userType() == QMetaType::QString
            && it.value().toString().size() > MaximumIndexTextLength) {
            // Key and name are cut to 64 characters, because either of them may be the gigantic
            // text being refused.
            setInvalidContentError(
                tr("%1 of package \"%2\" is longer than %3 characters, the most it may have")
                    .arg(it.key().left(64), info.data.value(scName).toString().left(64))
                    .arg(MaximumIndexTextLength));
            return false;
        }
    }
    if (!info.data.contains(scName)) {
        setInvalidContentError(tr("PackageUpdate element without Name"));
        return false;
    }
    if (!info.data.contains(scVersion)) {
        setInvalidContentError(tr("PackageUpdate element without Version"));
        return false;
    }
    // Only the element's presence is required; its text is not read as a date here.
    if (!info.data.contains(scReleaseDate)) {
        setInvalidContentError(tr("PackageUpdate element without ReleaseDate"));
        return false;
    }

    // Names, archive names and the version (the prefix of the archive and metadata file names)
    // become file and folder names on this machine.
    const QString name = info.data.value(scName).toString();
    // Checked before the version and the archives, whose messages quote the name in full.
    if (!Nuvex::isSafePathComponent(name)) {
        setInvalidContentError(tr("Package name \"%1\" cannot be used as a file name.").arg(name));
        return false;
    }
    const QString version = info.data.value(scVersion).toString();
    if (!Nuvex::isSafePathComponent(version)) {
        setInvalidContentError(tr("Version \"%1\" of package \"%2\" cannot be used in a file name.")
                                   .arg(version, name));
        return false;
    }
    // Sizes bound downloads and the free-space check: a value that is no count of bytes would
    // make either one meaningless. An absent or empty size is undeclared.
    for (const QString &key : { scCompressedSize, scUncompressedSize }) {
        // An absent key gives an empty text, which passes as undeclared.
        const QString size = info.data.value(key).toString();
        bool numeric = false;
        const QString trimmed = size.trimmed();
        // Anything that is not a decimal number, or is too large for 64 bits, leaves numeric
        // false. Blanks around the digits are accepted, so " 1024 " passes, but a text of blanks
        // alone does not.
        const qint64 bytes = trimmed.toLongLong(&numeric, 10);
        // The sign is looked at separately because toLongLong accepts one: "+5" would pass as 5
        // and "-0" as 0. The null character stands in for an empty text, which has no first one.
        const QChar first = trimmed.isEmpty() ? QChar() : trimmed.at(0);
        if (!size.isEmpty()
            && (!numeric || bytes < 0 || first == QLatin1Char('+') || first == QLatin1Char('-'))) {
            setInvalidContentError(tr("%1 \"%2\" of package \"%3\" is not a size in bytes.")
                                       .arg(key, size.left(64), name));
            return false;
        }
    }
    const QStringList archives
        = Nuvex::splitValueList(info.data.value(QLatin1String("DownloadableArchives")).toString());
    // One unusable archive name refuses the whole entry.
    for (const QString &archive : archives) {
        if (!Nuvex::isSafePathComponent(archive)) {
            setInvalidContentError(
                tr("Archive name \"%1\" of package \"%2\" cannot be used as a file name.")
                    .arg(archive, name));
            return false;
        }
    }
    return true;
}

// Decides whether a text becomes the value shown. On de_DE, "Tool" without a language followed by
// "Werkzeug" in "de" leaves "Werkzeug". A text in a language that does not match is dropped, so an
// entry with only such texts has no value for this tag.
void UpdatesInfoData::processLocalizedTag(const QString &tagName, const QString &language,
    const QString &text, bool matchesLocale, QHash<QString, QVariant> &info)
{
    if (!info.contains(tagName) && language.isEmpty())
        info.insert(tagName, text);

    // Display names follow the locale name (de_DE), by prefix: "de" and "de_DE" both match.
    if (matchesLocale)
        info.insert(tagName, text);
}

UpdatesInfo::UpdatesInfo()
    : d(new UpdatesInfoData)
{
}

UpdatesInfo::UpdatesInfo(const UpdatesInfo &other) = default;
UpdatesInfo &UpdatesInfo::operator=(const UpdatesInfo &other) = default;
UpdatesInfo::~UpdatesInfo() = default;

// Reads the file at once, but only when the name differs from the present one: setting the same
// name again does not pick up a file that has changed on disk.
void UpdatesInfo::setFileName(const QString &fileName)
{
    if (d->fileName == fileName)
        return;

    // Parsing appends to the list and may stop before it sets the names, so nothing of the
    // previous index may remain.
    d->applicationName.clear();
    d->applicationVersion.clear();
    d->updateInfoList.clear();

    d->fileName = fileName;
    d->parseFile(fileName);
}

void UpdatesInfo::setDocument(const QString &fileName, const QDomDocument &document)
{
    // Read as its text: one reader for the file and for a document made of it.
    DomParseError parseError;
    // An indent of -1 adds no white space between elements. The parse error is dropped here;
    // callers find the outcome in error() and errorString().
    setContent(fileName, document.toByteArray(-1), nullptr, &parseError);
}

// Parses the given bytes on every call, even under an unchanged name. The file name serves for
// error messages and fileName(); no file is opened. A true result says that the document was
// well-formed and root was filled; isValid() tells whether its content was accepted.
bool UpdatesInfo::setContent(
    const QString &fileName, const QByteArray &content, IndexRoot *root, DomParseError *parseError)
{
    d->applicationName.clear();
    d->applicationVersion.clear();
    d->updateInfoList.clear();

    d->fileName = fileName;
    return d->parseContent(content, root, parseError);
}

QString UpdatesInfo::fileName() const
{
    return d->fileName;
}

// When this is false for refused content, the names and updatesInfo() may still hold what was read
// before the failure.
bool UpdatesInfo::isValid() const
{
    return d->error == NoError;
}

int UpdatesInfo::error() const
{
    return d->error;
}

// Empty after a successful read, since settleContent clears it.
QString UpdatesInfo::errorString() const
{
    return d->errorMessage;
}

QString UpdatesInfo::applicationName() const
{
    return d->applicationName;
}

QString UpdatesInfo::applicationVersion() const
{
    return d->applicationVersion;
}

int UpdatesInfo::updateInfoCount() const
{
    return d->updateInfoList.count();
}

// The returned list shares its data until one side changes, so the call is cheap and a later
// setFileName does not alter a list already handed out.
QList<UpdateInfo> UpdatesInfo::updatesInfo() const
{
    return d->updateInfoList;
}

} // namespace LumoUpdater
