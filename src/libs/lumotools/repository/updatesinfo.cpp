#include "lumotools/repository/updatesinfo.h"
#include "lumotools/repository/updatesinfo_p.h"

#include "installer/system/pathcomponent.h"
#include "installer/system/utils.h"
#include "lumotools/repository/domreader.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QLocale>
#include <QUrl>

namespace LumoUpdater {

void UpdatesInfoData::setInvalidContentError(const QString &detail)
{
    error = UpdatesInfo::InvalidContentError;
    errorMessage = tr("Updates.xml contains invalid content: %1").arg(detail);
}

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
    parseContent(content, nullptr, &parseError);
}

bool UpdatesInfoData::parseContent(
    const QByteArray &content, IndexRoot *root, DomParseError *parseError)
{
    // The same for every entry of the index, and costly to ask for thousands of times.
    Languages languages;
    languages.descriptions = descriptionLanguages();
    languages.localeName = QLocale::system().name();

    // One pass over the stream: the verdict on the whole document comes only at its end, so
    // what the content is found to lack is told only when the document is well-formed.
    QXmlStreamReader reader(content);
    reader.setNamespaceProcessing(false);
    IndexRoot found;
    QString rootError;
    bool contentFailed = false; // the root or an entry failed: nothing after it is taken
    QString rootName;
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = readNextChecked(reader, &depth);
        if (token != QXmlStreamReader::StartElement)
            continue;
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
            UpdateInfo info;
            IndexRoot::Package package;
            readPackageUpdate(reader, &depth, languages, &info, &package);
            found.packages.append(package);
            if (!contentFailed) {
                // A refused entry has set its own error.
                if (checkPackageUpdate(info))
                    updateInfoList.append(info);
                else
                    contentFailed = true;
            }
        } else if (tag == QLatin1String("ApplicationName")) {
            const QString text = readElementTextChecked(reader, &depth);
            if (!contentFailed)
                applicationName = text;
        } else if (tag == QLatin1String("ApplicationVersion")) {
            const QString text = readElementTextChecked(reader, &depth);
            if (!contentFailed)
                applicationVersion = text;
        } else if (tag == QLatin1String("Checksum") && !found.hasChecksum) {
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
            const int level = depth;
            while (readNextChildElementChecked(reader, &depth, level)) {
                if (reader.qualifiedName() == QLatin1String("Repository")) {
                    found.repositoryActions.append(
                        IndexRoot::RepositoryAction { reader.attributes(), reader.lineNumber() });
                }
                skipElementChecked(reader, &depth);
            }
        } else {
            skipElementChecked(reader, &depth);
        }
    }

    DomParseError ownError;
    if (!checkedEnd(content, reader, parseError ? parseError : &ownError)) {
        // A document that is not well-formed gives nothing at all.
        applicationName.clear();
        applicationVersion.clear();
        updateInfoList.clear();
        const DomParseError &failure = parseError ? *parseError : ownError;
        error = UpdatesInfo::InvalidXmlError;
        errorMessage = tr("Parse error in %1 at %2, %3: %4")
                           .arg(fileName, QString::number(failure.line),
                               QString::number(failure.column), failure.message);
        return false;
    }
    if (root)
        *root = found;

    if (!rootError.isEmpty()) {
        setInvalidContentError(rootError);
        return true;
    }
    if (contentFailed)
        return true;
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
    for (const QString &language : uiLanguages)
        candidates.append(Nuvex::localeCandidates(language.toLower()));
    return candidates;
}

namespace {

// Elements of a package whose presence means that the package publishes a meta archive.
bool isMetaElement(const QStringRef &tag)
{
    return tag == QLatin1String("Script") || tag == QLatin1String("Licenses")
        || tag == QLatin1String("UserInterfaces") || tag == QLatin1String("Translations");
}

QString attributeOr(
    const QXmlStreamAttributes &attributes, QLatin1String name, const QString &fallback)
{
    return attributes.hasAttribute(name) ? attributes.value(name).toString() : fallback;
}

const QString scInheritVersionFrom = QStringLiteral("inheritVersionFrom");
const QString scDescription = QStringLiteral("Description");
const QString scCompressedSize = QStringLiteral("CompressedSize");
const QString scUncompressedSize = QStringLiteral("UncompressedSize");

// An element's name as a key of a package's data. Thousands of packages repeat a few dozen
// names: the known ones are shared texts, not one made (and freed) for every element.
QString elementKey(const QStringRef &tag)
{
    static const QString known[] = { QStringLiteral("Name"), QStringLiteral("DisplayName"),
        scDescription, QStringLiteral("Version"), QStringLiteral("ReleaseDate"),
        QStringLiteral("Dependencies"), QStringLiteral("UpdateFile"),
        QStringLiteral("DownloadableArchives"), QStringLiteral("SHA1"),
        QStringLiteral("AutoDependOn"), QStringLiteral("Default"), QStringLiteral("Virtual"),
        QStringLiteral("SortingPriority"), QStringLiteral("Script"), QStringLiteral("TreeName"),
        QStringLiteral("Replaces"), QStringLiteral("ForcedInstallation"),
        QStringLiteral("Essential"), QStringLiteral("ForcedUpdate"), QStringLiteral("Checkable"),
        QStringLiteral("ExpandedByDefault"), QStringLiteral("RequiresAdminRights"),
        QStringLiteral("UpdateText"), QStringLiteral("ContentSha1"), QStringLiteral("Translations"),
        QStringLiteral("UserInterfaces"), QStringLiteral("Licenses"),
        QStringLiteral("ReleaseNotes"), QStringLiteral("Operations") };
    for (const QString &key : known) {
        if (tag == key)
            return key;
    }
    return tag.toString();
}

} // namespace

void UpdatesInfoData::readPackageUpdate(QXmlStreamReader &reader, int *depth,
    const Languages &languages, UpdateInfo *info, IndexRoot::Package *package)
{
    const int level = *depth;
    QHash<QString, QString> descriptionsByLanguage;
    bool hasName = false;
    while (readNextChildElementChecked(reader, depth, level)) {
        const QStringRef tag = reader.qualifiedName();
        const QString tagName = elementKey(tag);
        const QXmlStreamAttributes attributes = reader.attributes();
        if (isMetaElement(tag))
            package->hasMetaFiles = true;
        if (tagName == QLatin1String("ReleaseNotes")) {
            info->data.insert(
                tagName, QUrl(readElementTextChecked(reader, depth), QUrl::TolerantMode));
        } else if (tagName == QLatin1String("Licenses")) {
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
            if (!licenses.isEmpty())
                info->data.insert(QLatin1String("Licenses"), licenses);
        } else if (tagName == QLatin1String("Version")) {
            info->data.insert(tagName, readElementTextChecked(reader, depth));
            info->data.insert(scInheritVersionFrom,
                attributes.value(QLatin1String("inheritVersionFrom")).toString());
        } else if (tagName == QLatin1String("DisplayName")) {
            const QString language
                = attributes.value(QLatin1String("xml:lang")).toString().toLower();
            processLocalizedTag(tagName, language, readElementTextChecked(reader, depth),
                languages.localeName.startsWith(language, Qt::CaseInsensitive), info->data);
        } else if (tagName == QLatin1String("Description")) {
            const QString text = readElementTextChecked(reader, depth);
            if (!attributes.hasAttribute(QLatin1String("xml:lang")))
                info->data.insert(scDescription, text);
            const QString language
                = attributeOr(attributes, QLatin1String("xml:lang"), QLatin1String("en")).toLower();
            descriptionsByLanguage.insert(language, text);
        } else if (tagName == QLatin1String("UpdateFile")) {
            info->data.insert(
                scCompressedSize, attributes.value(QLatin1String("CompressedSize")).toString());
            info->data.insert(
                scUncompressedSize, attributes.value(QLatin1String("UncompressedSize")).toString());
            skipElementChecked(reader, depth);
        } else if (tagName == QLatin1String("Operations")) {
            UpdateInfo::Operations operations;
            const int operationsLevel = *depth;
            while (readNextChildElementChecked(reader, depth, operationsLevel)) {
                if (reader.qualifiedName() != QLatin1String("Operation")) {
                    skipElementChecked(reader, depth);
                    continue;
                }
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
            info->data.insert(QLatin1String("Operations"), QVariant::fromValue(operations));
        } else {
            const QString text = readElementTextChecked(reader, depth);
            if (tagName == QLatin1String("Name")) {
                if (!hasName)
                    package->firstName = text;
                hasName = true;
            }
            info->data.insert(tagName, text);
        }
    }

    for (const QString &candidate : languages.descriptions) {
        const auto it = descriptionsByLanguage.constFind(candidate);
        if (it != descriptionsByLanguage.constEnd()) {
            info->data.insert(scDescription, it.value());
            break;
        }
    }

    package->name = info->data.value(QLatin1String("Name")).toString();
    package->version = info->data.value(QLatin1String("Version")).toString();
    const auto sha1 = info->data.constFind(QLatin1String("SHA1"));
    package->hasSha1 = sha1 != info->data.constEnd();
    if (package->hasSha1)
        package->sha1 = sha1.value().toString();
}

bool UpdatesInfoData::checkPackageUpdate(const UpdateInfo &info)
{
    if (!info.data.contains(QLatin1String("Name"))) {
        setInvalidContentError(tr("PackageUpdate element without Name"));
        return false;
    }
    if (!info.data.contains(QLatin1String("Version"))) {
        setInvalidContentError(tr("PackageUpdate element without Version"));
        return false;
    }
    if (!info.data.contains(QLatin1String("ReleaseDate"))) {
        setInvalidContentError(tr("PackageUpdate element without ReleaseDate"));
        return false;
    }

    // Names, archive names and the version (the prefix of the archive and metadata file names)
    // become file and folder names on this machine.
    const QString name = info.data.value(QLatin1String("Name")).toString();
    if (!Nuvex::isSafePathComponent(name)) {
        setInvalidContentError(tr("Package name \"%1\" cannot be used as a file name.").arg(name));
        return false;
    }
    const QString version = info.data.value(QLatin1String("Version")).toString();
    if (!Nuvex::isSafePathComponent(version)) {
        setInvalidContentError(tr("Version \"%1\" of package \"%2\" cannot be used in a file name.")
                                   .arg(version, name));
        return false;
    }
    const QStringList archives
        = Nuvex::splitValueList(info.data.value(QLatin1String("DownloadableArchives")).toString());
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

void UpdatesInfo::setFileName(const QString &fileName)
{
    if (d->fileName == fileName)
        return;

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
    setContent(fileName, document.toByteArray(-1), nullptr, &parseError);
}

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

bool UpdatesInfo::isValid() const
{
    return d->error == NoError;
}

int UpdatesInfo::error() const
{
    return d->error;
}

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

QList<UpdateInfo> UpdatesInfo::updatesInfo() const
{
    return d->updateInfoList;
}

} // namespace LumoUpdater
