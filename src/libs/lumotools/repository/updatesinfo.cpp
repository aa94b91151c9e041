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
    QDomDocument doc;
    DomParseError parseError;
    if (!readDomDocument(&file, &doc, &parseError)) {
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
    parseDocument(doc);
}

void UpdatesInfoData::parseDocument(const QDomDocument &doc)
{
    // The same for every entry of the index, and costly to ask for thousands of times.
    const QStringList languages = descriptionLanguages();
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("Updates")) {
        setInvalidContentError(
            tr("Root element %1 unexpected, should be \"Updates\".").arg(root.tagName()));
        return;
    }

    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement element = node.toElement();
        if (element.isNull())
            continue;
        const QString tagName = element.tagName();
        if (tagName == QLatin1String("ApplicationName")) {
            applicationName = element.text();
        } else if (tagName == QLatin1String("ApplicationVersion")) {
            applicationVersion = element.text();
        } else if (tagName == QLatin1String("PackageUpdate")) {
            if (!parsePackageUpdateElement(element, languages))
                return; // the entry's own error is kept
        }
    }

    if (applicationName.isEmpty()) {
        setInvalidContentError(tr("ApplicationName element is missing."));
        return;
    }
    if (applicationVersion.isEmpty()) {
        setInvalidContentError(tr("ApplicationVersion element is missing."));
        return;
    }

    error = UpdatesInfo::NoError;
    errorMessage.clear();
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

bool UpdatesInfoData::parsePackageUpdateElement(
    const QDomElement &updateE, const QStringList &languages)
{
    if (updateE.isNull())
        return false;

    UpdateInfo info;
    QHash<QString, QString> descriptionsByLanguage;
    for (QDomNode node = updateE.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement childE = node.toElement();
        if (childE.isNull())
            continue;

        const QString tagName = childE.tagName();
        if (tagName == QLatin1String("ReleaseNotes")) {
            info.data.insert(tagName, QUrl(childE.text(), QUrl::TolerantMode));
        } else if (tagName == QLatin1String("Licenses")) {
            QVariantHash licenses;
            for (QDomNode l = childE.firstChild(); !l.isNull(); l = l.nextSibling()) {
                if (l.nodeName() != QLatin1String("License"))
                    continue;
                const QDomElement licenseE = l.toElement();
                QVariantMap license;
                license.insert(QLatin1String("file"), licenseE.attribute(QLatin1String("file")));
                license.insert(QLatin1String("priority"),
                    licenseE.attribute(QLatin1String("priority"), QLatin1String("0")));
                licenses.insert(licenseE.attribute(QLatin1String("name")), license);
            }
            if (!licenses.isEmpty())
                info.data.insert(QLatin1String("Licenses"), licenses);
        } else if (tagName == QLatin1String("Version")) {
            info.data.insert(tagName, childE.text());
            info.data.insert(QLatin1String("inheritVersionFrom"),
                childE.attribute(QLatin1String("inheritVersionFrom")));
        } else if (tagName == QLatin1String("DisplayName")) {
            processLocalizedTag(childE, info.data);
        } else if (tagName == QLatin1String("Description")) {
            if (!childE.hasAttribute(QLatin1String("xml:lang")))
                info.data.insert(QLatin1String("Description"), childE.text());
            const QString language
                = childE.attribute(QLatin1String("xml:lang"), QLatin1String("en")).toLower();
            descriptionsByLanguage.insert(language, childE.text());
        } else if (tagName == QLatin1String("UpdateFile")) {
            info.data.insert(
                QLatin1String("CompressedSize"), childE.attribute(QLatin1String("CompressedSize")));
            info.data.insert(QLatin1String("UncompressedSize"),
                childE.attribute(QLatin1String("UncompressedSize")));
        } else if (tagName == QLatin1String("Operations")) {
            UpdateInfo::Operations operations;
            for (QDomNode o = childE.firstChild(); !o.isNull(); o = o.nextSibling()) {
                if (o.nodeName() != QLatin1String("Operation"))
                    continue;
                const QDomElement operationE = o.toElement();
                QStringList arguments;
                for (QDomNode a = operationE.firstChild(); !a.isNull(); a = a.nextSibling()) {
                    if (a.nodeName() == QLatin1String("Argument"))
                        arguments.append(a.toElement().text());
                }
                operations.append(
                    qMakePair(operationE.attribute(QLatin1String("name")), QVariant(arguments)));
            }
            info.data.insert(QLatin1String("Operations"), QVariant::fromValue(operations));
        } else {
            info.data.insert(tagName, childE.text());
        }
    }

    for (const QString &candidate : languages) {
        const auto it = descriptionsByLanguage.constFind(candidate);
        if (it != descriptionsByLanguage.constEnd()) {
            info.data.insert(QLatin1String("Description"), it.value());
            break;
        }
    }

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
    const QStringList archives = info.data.value(QLatin1String("DownloadableArchives"))
                                     .toString()
                                     .split(Nuvex::commaRegExp(), Qt::SkipEmptyParts);
    for (const QString &archive : archives) {
        if (!Nuvex::isSafePathComponent(archive)) {
            setInvalidContentError(
                tr("Archive name \"%1\" of package \"%2\" cannot be used as a file name.")
                    .arg(archive, name));
            return false;
        }
    }

    updateInfoList.append(info);
    return true;
}

void UpdatesInfoData::processLocalizedTag(
    const QDomElement &element, QHash<QString, QVariant> &info)
{
    const QString language = element.attribute(QLatin1String("xml:lang")).toLower();
    if (!info.contains(element.tagName()) && language.isEmpty())
        info.insert(element.tagName(), element.text());

    // Display names follow the locale name (de_DE), by prefix: "de" and "de_DE" both match.
    if (QLocale::system().name().startsWith(language, Qt::CaseInsensitive))
        info.insert(element.tagName(), element.text());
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
    d->applicationName.clear();
    d->applicationVersion.clear();
    d->updateInfoList.clear();

    d->fileName = fileName;
    d->parseDocument(document);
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
