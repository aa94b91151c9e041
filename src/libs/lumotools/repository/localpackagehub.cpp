#include "lumotools/repository/localpackagehub.h"

#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/utils.h"
#include "lumotools/repository/domreader.h"

#include <QBuffer>
#include <QDomDocument>
#include <QFile>
#include <QMap>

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

    void changed() { checkedDocument.clear(); }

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

LocalPackage readPackage(const QDomElement &packageE)
{
    LocalPackage info;
    for (QDomNode node = packageE.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement childE = node.toElement();
        if (childE.isNull())
            continue;
        const QString tag = childE.tagName();
        const QString text = childE.text();
        if (tag == QLatin1String("Name")) {
            info.name = text;
        } else if (tag == QLatin1String("Title")) {
            info.title = text;
        } else if (tag == QLatin1String("Description")) {
            info.description = text;
        } else if (tag == QLatin1String("TreeName")) {
            info.treeName = text;
        } else if (tag == QLatin1String("Version")) {
            info.version = text;
            info.inheritVersionFrom = childE.attribute(QLatin1String("inheritVersionFrom"));
        } else if (tag == QLatin1String("LastUpdateDate")) {
            info.lastUpdateDate = QDate::fromString(text, Qt::ISODate);
        } else if (tag == QLatin1String("InstallDate")) {
            info.installDate = QDate::fromString(text, Qt::ISODate);
        } else if (tag == QLatin1String("Size")) {
            info.size = text.toULongLong();
        } else if (tag == QLatin1String("Dependencies")) {
            info.dependencies = splitNames(text);
        } else if (tag == QLatin1String("AutoDependOn")) {
            info.autoDependOn = splitNames(text);
        } else if (tag == QLatin1String("ForcedInstallation")) {
            info.forcedInstallation = isTrue(text);
        } else if (tag == QLatin1String("Virtual")) {
            info.virtualPackage = isTrue(text);
        } else if (tag == QLatin1String("Checkable")) {
            info.checkable = isTrue(text);
        } else if (tag == QLatin1String("ExpandedByDefault")) {
            info.expandedByDefault = isTrue(text);
        } else if (tag == QLatin1String("ContentSha1")) {
            info.contentSha1 = text;
        }
    }
    return info;
}

// What the file holds, as read from its document or as the hub is about to write it.
struct PackagesContent
{
    QString applicationName;
    QString applicationVersion;
    QMap<QString, LocalPackage> packages;
};

// False, with the root's tag, when the document is no installed-components file.
bool readContent(const QDomDocument &doc, PackagesContent *content, QString *rootTag)
{
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("Packages")) {
        *rootTag = root.tagName();
        return false;
    }
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement element = node.toElement();
        if (element.isNull())
            continue;
        const QString tag = element.tagName();
        if (tag == QLatin1String("ApplicationName")) {
            content->applicationName = element.text();
        } else if (tag == QLatin1String("ApplicationVersion")) {
            content->applicationVersion = element.text();
        } else if (tag == QLatin1String("Package") && element.hasChildNodes()) {
            const LocalPackage info = readPackage(element);
            content->packages.insert(info.name, info);
        }
    }
    return true;
}

// Why the written document would not read back as the content it was made from, or an empty
// text. Reading it back is the one test that covers every way a text can be lost: characters
// that XML cannot hold, text of white space only, names that the comma list would split.
QString readBackDifference(const QByteArray &document, const PackagesContent &written)
{
    QBuffer buffer;
    buffer.setData(document);
    buffer.open(QIODevice::ReadOnly);
    QDomDocument doc;
    DomParseError parseError;
    if (!readDomDocument(&buffer, &doc, &parseError))
        return parseError.message;
    PackagesContent read;
    QString rootTag;
    if (!readContent(doc, &read, &rootTag))
        return QStringLiteral("the written document has no \"Packages\" root");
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

void addTextElement(QDomDocument &doc, QDomElement &parent, const QString &tag, const QString &text)
{
    QDomElement element = doc.createElement(tag);
    element.appendChild(doc.createTextNode(text));
    parent.appendChild(element);
}

QByteArray buildDocument(const PackagesContent &content)
{
    QDomDocument doc;
    QDomElement root = doc.createElement(QLatin1String("Packages"));
    doc.appendChild(root);
    addTextElement(doc, root, QLatin1String("ApplicationName"), content.applicationName);
    addTextElement(doc, root, QLatin1String("ApplicationVersion"), content.applicationVersion);

    const QString trueText = QLatin1String("true");
    for (const LocalPackage &info : content.packages) {
        QDomElement package = doc.createElement(QLatin1String("Package"));
        addTextElement(doc, package, QLatin1String("Name"), info.name);
        addTextElement(doc, package, QLatin1String("Title"), info.title);
        addTextElement(doc, package, QLatin1String("Description"), info.description);
        addTextElement(doc, package, QLatin1String("TreeName"), info.treeName);
        QDomElement version = doc.createElement(QLatin1String("Version"));
        if (!info.inheritVersionFrom.isEmpty())
            version.setAttribute(QLatin1String("inheritVersionFrom"), info.inheritVersionFrom);
        version.appendChild(doc.createTextNode(info.version));
        package.appendChild(version);
        addTextElement(doc, package, QLatin1String("LastUpdateDate"),
            info.lastUpdateDate.toString(Qt::ISODate));
        addTextElement(
            doc, package, QLatin1String("InstallDate"), info.installDate.toString(Qt::ISODate));
        addTextElement(doc, package, QLatin1String("Size"), QString::number(info.size));
        if (!info.dependencies.isEmpty()) {
            addTextElement(doc, package, QLatin1String("Dependencies"),
                info.dependencies.join(QLatin1Char(',')));
        }
        if (!info.autoDependOn.isEmpty()) {
            addTextElement(doc, package, QLatin1String("AutoDependOn"),
                info.autoDependOn.join(QLatin1Char(',')));
        }
        if (info.forcedInstallation)
            addTextElement(doc, package, QLatin1String("ForcedInstallation"), trueText);
        if (info.virtualPackage)
            addTextElement(doc, package, QLatin1String("Virtual"), trueText);
        if (info.checkable)
            addTextElement(doc, package, QLatin1String("Checkable"), trueText);
        if (info.expandedByDefault)
            addTextElement(doc, package, QLatin1String("ExpandedByDefault"), trueText);
        if (!info.contentSha1.isEmpty())
            addTextElement(doc, package, QLatin1String("ContentSha1"), info.contentSha1);
        root.appendChild(package);
    }
    return doc.toByteArray(4);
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

    QDomDocument doc;
    DomParseError parseError;
    if (!readDomDocument(&file, &doc, &parseError)) {
        d->error = InvalidXmlError;
        d->errorMessage = tr("Parse error in %1 at %2, %3: %4")
                              .arg(d->fileName, QString::number(parseError.line),
                                  QString::number(parseError.column), parseError.message);
        return;
    }

    PackagesContent content;
    QString rootTag;
    if (!readContent(doc, &content, &rootTag)) {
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
    const QString found = readBackDifference(document, content);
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
