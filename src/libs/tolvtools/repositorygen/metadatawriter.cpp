/*
 * Builds the metadata of a package repository: an Updates.xml index with PackageUpdate entries,
 * beside component folders holding the scripts, user interfaces, translations and licences that
 * the entries name. copyMetaData drives the run. It takes over the index found in the repository
 * directory, minus the components being written now, or starts a new one, then adds one entry per
 * package, built from its package.xml or restored from stored text. The steps share one DOM
 * document, which is written to disk last, so an error thrown earlier leaves the previous index in
 * place. Package archives have to be in the repository directory beforehand, because their sizes
 * are measured there.
 */
#include "tolvtools/repositorygen/repositorygen.h"
#include "tolvtools/repositorygen/scriptcheck.h"
#include "tolvtools/repositorygen/writebelow.h"

#include "installer/archive/archivefactory.h"
#include "installer/data/fileio.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/pathcomponent.h"
#include "lumotools/repository/domreader.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QXmlStreamWriter>

#include <algorithm>

#include <exception>
#include <memory>

namespace NuvexTools {

namespace {

const QLatin1String ignoreTranslationsSwitch("--ignore-translations");

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// This is the package's own folder, the source side of the copies. The metaDirectory parameter of
// the functions below is the output side, so the two must not be swapped.
QString metaDirectoryOf(const PackageInfo &info)
{
    return info.directory + QLatin1String("/meta");
}

// A link in the meta folder, or a meta folder that is itself a link, must not carry a file
// from elsewhere on this machine into the generated metadata.
void checkInsideMetaDirectory(const PackageInfo &info, const QString &fileName)
{
    const QFileInfo metaFolder(metaDirectoryOf(info));
    // This needs a test of its own: the comparison below resolves links on both sides, so a linked
    // meta folder would resolve to the same foreign place twice and pass.
    if (metaFolder.isSymLink()) {
        throw Nuvex::Error(QString::fromLatin1("The meta folder of component \"%1\" is a "
                                               "symbolic link: \"%2\".")
                               .arg(info.name, nativePath(metaFolder.filePath())));
    }
    const QString metaDirectory = metaFolder.canonicalFilePath();
    // The canonical path has its links resolved, so a link to another file inside the folder
    // passes and one leading out fails. It is empty for a file that does not exist, which is
    // refused as well.
    const QString source
        = QFileInfo(metaDirectoryOf(info) + QLatin1Char('/') + fileName).canonicalFilePath();
    // The slash added to the prefix keeps sibling folders apart: without it "/pkg/meta2/a.ui"
    // would count as lying inside "/pkg/meta".
    if (metaDirectory.isEmpty() || source.isEmpty()
        || !source.startsWith(metaDirectory + QLatin1Char('/'))) {
        throw Nuvex::Error(QString::fromLatin1("The file \"%1\" of component \"%2\" does not lie "
                                               "inside its meta folder.")
                               .arg(fileName, info.name));
    }
}

// Meta archives of repository components are unpacked into the meta folder before and between
// these copies, and may bring symbolic links; a copy through one would land outside the folder.
void copyBelow(const QString &source, const QString &metaDirectory, const QString &relativePath,
    const QString &kind)
{
    // Has to come before the copy, which also creates missing parent folders and could do so
    // through a link.
    refuseLinkBelow(metaDirectory, relativePath);
    copyWithException(source, metaDirectory + QLatin1Char('/') + relativePath, kind);
}

// Unpacks into a directory that may already hold files from other packages. Both an archive type
// without a handler and a failed open or extract end in an exception, so callers need not test a
// result.
void extractArchive(const QString &archivePath, const QString &targetDirectory)
{
    std::unique_ptr<Nuvex::AbstractArchive> archive(
        Nuvex::ArchiveFactory::instance().create(archivePath));
    if (!archive) {
        throw Nuvex::Error(
            QString::fromLatin1("Could not create handler object for archive \"%1\": \"%2\".")
                .arg(archivePath, QLatin1String(Q_FUNC_INFO)));
    }
    // Extraction is tried only after a successful open. Either failure is reported through the
    // same errorString().
    if (!(archive->open(QIODevice::ReadOnly) && archive->extract(targetDirectory))) {
        throw Nuvex::Error(QString::fromLatin1("Could not extract archive \"%1\": %2")
                               .arg(nativePath(archivePath), archive->errorString()));
    }
}

// Copies the files named by the childName elements of the first parentName element into the
// component's output folder, and returns their plain names in copy order for the index entry. An
// empty attributeName means the name is the element's text; otherwise it is read from that
// attribute. A missing parent gives an empty list, but a name that matches nothing is an error.
QStringList copyFilesFromNode(const QString &parentName, const QString &childName,
    const QString &attributeName, const QString &kind, const QDomElement &package,
    const PackageInfo &info, const QString &metaDirectory)
{
    QStringList copied;
    const QDomElement parent = package.firstChildElement(parentName);
    if (parent.isNull())
        return copied;
    for (QDomNode node = parent.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (node.nodeName() != childName)
            continue;
        const QString pattern = attributeName.isEmpty() ? node.toElement().text()
                                                        : node.toElement().attribute(attributeName);
        // The text is a wildcard pattern, so one element can stand for several files: "*.qm" picks
        // up both de.qm and fr.qm. Sorting by name keeps the resulting list the same from run to
        // run.
        const QStringList files
            = QDir(metaDirectoryOf(info))
                  .entryList(QStringList(pattern), QDir::Files, QDir::Name | QDir::IgnoreCase);
        if (files.isEmpty()) {
            throw Nuvex::Error(QString::fromLatin1("Cannot find any %1 matching \"%2\" while "
                                                   "copying %1 of \"%3\".")
                                   .arg(kind, pattern, info.name));
        }
        for (const QString &file : files) {
            // The pattern match alone does not show where a file really lies, as a link to a
            // regular file is listed too.
            checkInsideMetaDirectory(info, file);
            copyBelow(metaDirectoryOf(info) + QLatin1Char('/') + file, metaDirectory,
                info.name + QLatin1Char('/') + file, kind);
            copied.append(file);
        }
    }
    return copied;
}

// Adds to the totals instead of setting them, so the caller has to initialise both. Directories
// and files that cannot be read as an archive count the same number of bytes on both sides; only a
// readable archive has two different sizes.
void addSize(const QFileInfo &entry, quint64 *compressed, quint64 *uncompressed)
{
    if (entry.isDir()) {
        QDirIterator it(entry.filePath(), QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const quint64 size = quint64(Nuvex::fileSize(it.fileInfo()));
            *compressed += size;
            *uncompressed += size;
        }
        return;
    }
    std::unique_ptr<Nuvex::AbstractArchive> archive(
        Nuvex::ArchiveFactory::instance().create(entry.filePath()));
    // When any of these tests fails, the entry falls through to the plain file case below. A
    // checksum file that no archive handler accepts is counted there.
    if (archive && archive->open(QIODevice::ReadOnly) && archive->isSupported()) {
        // The download size is that of the archive file itself, while the unpacked size is the sum
        // over its entries. An archive of 300 bytes listing entries of 600 and 400 bytes adds 300
        // and 1000.
        const QVector<Nuvex::ArchiveEntry> entries = archive->list();
        *compressed += quint64(entry.size());
        for (const Nuvex::ArchiveEntry &archiveEntry : entries)
            *uncompressed += archiveEntry.uncompressedSize;
        return;
    }
    const quint64 size = quint64(Nuvex::fileSize(entry));
    *compressed += size;
    *uncompressed += size;
}

// Sizes the installer shows before downloading: what the archives of the version this run
// writes unpack to, and what has to be fetched for them, their checksum files included. The
// component's folder may hold older versions' archives and checksum files and metadata
// archives: none of them is downloaded with this version.
void componentSizes(const QString &repositoryDirectory, const PackageInfo &info,
    quint64 *compressed, quint64 *uncompressed)
{
    *compressed = 0;
    *uncompressed = 0;
    const QDir componentDirectory(repositoryDirectory + QLatin1Char('/') + info.name);
    // Only the file name of each path is used; the file itself is looked up in the component's
    // folder in the repository. With no copied files both sizes stay 0.
    for (const QString &path : info.copiedFiles) {
        // A failure on one file only drops what that file would add.
        quint64 entryCompressed = 0;
        // Counting into locals first means that an exception halfway through a file leaves no
        // partial amount in the totals.
        quint64 entryUncompressed = 0;
        try {
            addSize(QFileInfo(componentDirectory.filePath(QFileInfo(path).fileName())),
                &entryCompressed, &entryUncompressed);
        } catch (const Nuvex::Error &error) {
            qDebug().noquote() << error.message();
            continue;
        } catch (...) {
            continue;
        }
        *compressed += entryCompressed;
        *uncompressed += entryUncompressed;
    }
}

// Whether the component script adds or removes archives itself, in which case a computed list
// would contradict it. The script is taken as plain text: a mention in a comment counts.
bool scriptHandlesArchives(const PackageInfo &info, const QString &scriptName)
{
    // The name is joined to the path unchecked, so the caller must have tested it as a plain file
    // name inside the meta folder first.
    const QString path = metaDirectoryOf(info) + QLatin1Char('/') + scriptName;
    QFile file(path);
    // Only a regular file: a FIFO or a device would block the read or never end it.
    if (!LumoUpdater::openRegularFileForReading(&file)) {
        throw Nuvex::Error(
            QString::fromLatin1("Cannot open component script at \"%1\".").arg(nativePath(path)));
    }
    const QString text = QString::fromUtf8(file.readAll());
    return text.contains(QLatin1String("addDownloadableArchive"))
        || text.contains(QLatin1String("removeDownloadableArchive"));
}

// Writes a node and, by recursion, all it contains. Elements, comments and character data are
// handled; other kinds of node, such as processing instructions, are left out of the output.
void writeNode(QXmlStreamWriter *writer, const QDomNode &node)
{
    if (node.isElement()) {
        const QDomElement element = node.toElement();
        if (element.hasChildNodes())
            writer->writeStartElement(element.tagName());
        else
            writer->writeEmptyElement(element.tagName());
        // The document keeps attributes in a hash whose order changes from run to run; sorted,
        // the same packages always give the same index and the same checksums.
        const QDomNamedNodeMap attributes = element.attributes();
        QVector<QDomAttr> sorted;
        for (int i = 0; i < attributes.count(); ++i)
            sorted.append(attributes.item(i).toAttr());
        std::sort(sorted.begin(), sorted.end(),
            [](const QDomAttr &a, const QDomAttr &b) { return a.name() < b.name(); });
        for (const QDomAttr &attribute : qAsConst(sorted))
            writer->writeAttribute(attribute.name(), attribute.value());
        // An element begun with writeEmptyElement needs no end tag. Going on to writeEndElement
        // would close its parent instead.
        if (!element.hasChildNodes())
            return;
        for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling())
            writeNode(writer, child);
        writer->writeEndElement();
    } else if (node.isComment()) {
        // Comments have to be tested before character data, because QDomComment is a kind of
        // character data too. In the other order their text would turn into ordinary content.
        writer->writeComment(node.nodeValue());
    } else if (node.isCharacterData()) {
        // CDATA sections also arrive here and are written as escaped text, which a parser reads
        // back as the same characters.
        writer->writeCharacters(node.nodeValue());
    }
}

// The root is returned without being appended to the document. That is enough here, since the
// index is written from the root element and not from the document.
QDomElement newRoot(QDomDocument &document, const QString &appName, const QString &appVersion)
{
    QDomElement root = document.createElement(QLatin1String("Updates"));
    const auto addChild = [&](const char *name, const QString &text) {
        QDomElement child = document.createElement(QLatin1String(name));
        child.appendChild(document.createTextNode(text));
        root.appendChild(child);
    };
    addChild("ApplicationName", appName);
    addChild("ApplicationVersion", appVersion);
    addChild("Checksum", QLatin1String("true"));
    return root;
}

// Returns the root of the repository's present index with the entries of the given packages
// removed, so that the new entries replace them instead of standing beside them. Entries of other
// packages stay. A null element means there is no readable index and the caller has to start a new
// one; that is not treated as an error.
QDomElement existingRoot(
    QDomDocument &document, const QString &repositoryDirectory, const PackageInfoVector &infos)
{
    // Read as every index is read: the repository may be a download folder.
    QFile existing(repositoryDirectory + QLatin1String("/Updates.xml"));
    LumoUpdater::DomParseError error;
    if (!LumoUpdater::openRegularFileForReading(&existing)
        || !LumoUpdater::readDomDocument(&existing, &document, &error)) {
        return QDomElement();
    }
    QDomElement root = document.documentElement();
    // One walk for all of them, not one for each.
    QSet<QString> names;
    for (const PackageInfo &info : infos)
        names.insert(info.name);
    for (QDomNode node = root.lastChild(); !node.isNull();) {
        // Fetched before the removal, because a node taken out of the tree no longer has siblings
        // to continue from.
        const QDomNode previous = node.previousSibling();
        if (node.nodeName() == QLatin1String("PackageUpdate")
            && names.contains(node.firstChildElement(QLatin1String("Name")).text())) {
            root.removeChild(node);
        }
        node = previous;
    }
    return root;
}

// Builds the index entry of one package from its package.xml and copies the files the entry refers
// to into the component's output folder. The entry is filled in step by step, and a later step may
// depend on an earlier one: the script decides whether an archive list is computed, and the
// translations decide which translated licences are looked for.
void writePackageUpdate(QDomDocument &document, QDomElement &root, const QString &metaDirectory,
    const QString &repositoryDirectory, const PackageInfo &info)
{
    const QString name = info.name;
    refuseLinkBelow(metaDirectory, name);
    try {
        Nuvex::mkpath(metaDirectory + QLatin1Char('/') + name);
    } catch (const Nuvex::Error &) {
        // Replaces the lower-level message with one naming the component whose folder could not be
        // made.
        throw Nuvex::Error(QString::fromLatin1("Cannot create directory \"%1\".").arg(name));
    }

    const QString descriptionPath = info.directory + QLatin1String("/meta/package.xml");
    qDebug() << "Copy meta data for package" << name << "using" << descriptionPath;
    QFile file(descriptionPath);
    Nuvex::openForRead(&file);
    QDomDocument description;
    QString parseError;
    int errorLine = 0;
    int errorColumn = 0;
    if (!description.setContent(&file, &parseError, &errorLine, &errorColumn)) {
        throw Nuvex::Error(QString::fromLatin1("Cannot parse \"%1\": line: %2, column: %3: %4 (%5)")
                               .arg(nativePath(descriptionPath), QString::number(errorLine),
                                   QString::number(errorColumn), parseError, name));
    }
    file.close();

    const QDomElement package = description.firstChildElement(QLatin1String("Package"));
    QDomElement update = document.createElement(QLatin1String("PackageUpdate"));
    QDomElement nameElement = document.createElement(QLatin1String("Name"));
    nameElement.appendChild(document.createTextNode(name));
    update.appendChild(nameElement);

    // These elements are not copied as they stand. The name comes from the package info, while the
    // others are added further down as file lists or as complete subtrees.
    static const QStringList notCopied
        = { QLatin1String("UserInterfaces"), QLatin1String("Translations"),
              QLatin1String("Licenses"), QLatin1String("Name"), QLatin1String("Operations") };
    bool hasDisplayName = false;
    bool hasDownloadableArchives = false;
    for (QDomNode node = package.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QString tag = node.nodeName();
        if (tag == QLatin1String("DisplayName")) {
            hasDisplayName = true;
        } else if (tag == QLatin1String("DownloadableArchives")) {
            // The mere presence of the element switches off the computed list, even when it is
            // empty.
            hasDownloadableArchives = true;
            // Only a comma-separated list of names is understood. Another form (a list of
            // elements) would be copied as its run-together text and replace the computed
            // list: an index from which no install can succeed.
            if (!node.firstChildElement().isNull()) {
                throw Nuvex::Error(QString::fromLatin1("The element \"DownloadableArchives\" of "
                                                       "package \"%1\" holds the element "
                                                       "\"%2\": only a list of archive names is "
                                                       "understood.")
                                       .arg(name, node.firstChildElement().tagName()));
            }
        }
        if (node.isComment() || notCopied.contains(tag))
            continue;
        QDomElement copy = document.createElement(tag);
        const QDomNamedNodeMap attributes = node.attributes();
        for (int i = 0; i < attributes.count(); ++i) {
            const QDomAttr attribute = attributes.item(i).toAttr();
            copy.setAttribute(attribute.name(), attribute.value());
        }
        // The text of nested elements is run together and their tags are lost, so only flat
        // elements survive this copy intact. Elements that need their structure have to be listed
        // in notCopied and imported whole.
        copy.appendChild(document.createTextNode(node.toElement().text()));
        update.appendChild(copy);
    }
    checkExclusiveElements(package, descriptionPath);

    // A description without a release date passes (with a warning), but installers refuse an
    // index whose entry has none: the entry holds it empty, as an empty one in the description.
    if (package.firstChildElement(QLatin1String("ReleaseDate")).isNull())
        update.appendChild(document.createElement(QLatin1String("ReleaseDate")));

    if (!hasDisplayName) {
        qWarning() << "No DisplayName tag found at" << name << ", using component Name instead.";
        QDomElement displayName = document.createElement(QLatin1String("DisplayName"));
        displayName.appendChild(document.createTextNode(name));
        update.appendChild(displayName);
    }

    quint64 compressed = 0;
    quint64 uncompressed = 0;
    // For a 300-byte archive unpacking to 1000 bytes and a 40-byte checksum file that is not
    // readable as an archive, this gives 340 compressed and 1040 uncompressed.
    componentSizes(repositoryDirectory, info, &compressed, &uncompressed);
    QDomElement updateFile = document.createElement(QLatin1String("UpdateFile"));
    updateFile.setAttribute(QLatin1String("UncompressedSize"), QString::number(uncompressed));
    updateFile.setAttribute(QLatin1String("CompressedSize"), QString::number(compressed));
    updateFile.setAttribute(QLatin1String("OS"), QLatin1String("Any"));
    update.appendChild(updateFile);

    if (info.createContentSha1Node) {
        QDomElement contentSha1 = document.createElement(QLatin1String("ContentSha1"));
        contentSha1.appendChild(document.createTextNode(info.contentSha1));
        update.appendChild(contentSha1);
    }
    // QDom handles share their node, so what is appended to update after this point still ends up
    // under the root. An exception further down leaves an incomplete entry in the tree, but the
    // index is then not written.
    root.appendChild(update);

    const QString script = package.firstChildElement(QLatin1String("Script")).text();
    if (!script.isEmpty()) {
        // The text names a file on both sides of the copy; a path in it would reach outside
        // the package's meta folder and outside the component's folder in the metadata.
        if (!Nuvex::isSafePathComponent(script)) {
            throw Nuvex::Error(QString::fromLatin1("The component script \"%1\" of \"%2\" must be "
                                                   "a plain file name in its meta folder.")
                                   .arg(script, name));
        }
        checkInsideMetaDirectory(info, script);
        // Runs before the archive list is decided below, because a script that manages archives
        // itself suppresses that list.
        if (scriptHandlesArchives(info, script))
            hasDownloadableArchives = true;
        checkComponentScript(metaDirectoryOf(info) + QLatin1Char('/') + script);
        copyBelow(metaDirectoryOf(info) + QLatin1Char('/') + script, metaDirectory,
            name + QLatin1Char('/') + script, QLatin1String("script"));
    }

    if (!hasDownloadableArchives && !info.copiedFiles.isEmpty()) {
        QStringList archives;
        for (const QString &path : info.copiedFiles) {
            if (path.endsWith(QLatin1String(".sha1"), Qt::CaseInsensitive))
                continue;
            // Stored archive names begin with the version, and the index lists them without it:
            // for version "1.2.0", "1.2.0content.7z" becomes "content.7z". The cut goes by length
            // alone, so the names in copiedFiles must carry exactly this version as their prefix.
            archives.append(QFileInfo(path).fileName().mid(info.version.length()));
        }
        QDomElement downloadable = document.createElement(QLatin1String("DownloadableArchives"));
        downloadable.appendChild(document.createTextNode(archives.join(QLatin1Char(','))));
        update.appendChild(downloadable);
    }

    const auto addList = [&](const char *tag, const QStringList &files) {
        // An empty list adds no element at all, rather than an empty one.
        if (files.isEmpty())
            return;
        QDomElement element = document.createElement(QLatin1String(tag));
        element.appendChild(document.createTextNode(files.join(QLatin1Char(','))));
        update.appendChild(element);
    };
    addList("UserInterfaces",
        copyFilesFromNode(QLatin1String("UserInterfaces"), QLatin1String("UserInterface"),
            QString(), QLatin1String("user interface"), package, info, metaDirectory));

    QStringList translations;
    // With the switch given, translations stays empty, which also means that no translated
    // licences are looked for below.
    if (!QCoreApplication::arguments().contains(ignoreTranslationsSwitch)) {
        translations
            = copyFilesFromNode(QLatin1String("Translations"), QLatin1String("Translation"),
                QString(), QLatin1String("translation"), package, info, metaDirectory);
        addList("Translations", translations);
    }

    const QStringList licenses
        = copyFilesFromNode(QLatin1String("Licenses"), QLatin1String("License"),
            QLatin1String("file"), QLatin1String("license"), package, info, metaDirectory);
    if (!licenses.isEmpty()) {
        for (const QString &translation : qAsConst(translations)) {
            for (const QString &license : licenses) {
                const QFileInfo licenseInfo(license);
                const QString translated
                    = QString::fromLatin1("%2_%3.%4")
                          .arg(licenseInfo.baseName(), QFileInfo(translation).baseName(),
                              licenseInfo.completeSuffix());
                const QString source = metaDirectoryOf(info) + QLatin1Char('/') + translated;
                // Translated licences are optional, so a combination that does not exist is passed
                // over without a message.
                if (!QFileInfo::exists(source))
                    continue;
                // A link in the way is no missing translation: it stops the run.
                refuseLinkBelow(metaDirectory, name + QLatin1Char('/') + translated);
                try {
                    checkInsideMetaDirectory(info, translated);
                    // Calls the copy directly instead of copyBelow, since the link test has to
                    // stay outside this try block, where its error is not reduced to a warning.
                    copyWithException(source,
                        metaDirectory + QLatin1Char('/') + name + QLatin1Char('/') + translated,
                        QLatin1String("license"));
                } catch (const Nuvex::Error &error) {
                    // Not an error of the generation, but the installer will lack this
                    // translation of the licence: say so where it is seen.
                    qWarning().noquote() << error.message();
                }
            }
        }
        // Imported with its children, because each License element carries attributes that a flat
        // copy would lose. The node belongs to another document and must be imported before it can
        // be appended.
        update.appendChild(
            document.importNode(package.firstChildElement(QLatin1String("Licenses")), true));
    }

    const QDomElement operations = package.firstChildElement(QLatin1String("Operations"));
    // Operations are nested elements, so the whole subtree is imported unchanged.
    if (!operations.isNull())
        update.appendChild(document.importNode(operations, true));
}

} // namespace

// Writes from the given element down, so nothing outside the root, such as an XML declaration,
// appears in the result. The text is completed in memory before the target is touched.
void writeRepositoryIndex(const QDomElement &root, const QString &path)
{
    QByteArray text;
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(1);
    writeNode(&writer, root);
    // The stream writer starts a formatted document with a line break of its own.
    if (text.startsWith('\n'))
        text.remove(0, 1);
    text.append('\n');

    // Replaced as a whole: a full disk or a failed run leaves the previous index, never a part.
    // The save file writes to the target of a link at its name, so a link there is refused.
    const QFileInfo pathInfo(path);
    refuseLinkBelow(pathInfo.absolutePath(), pathInfo.fileName());
    QSaveFile index(path);
    Nuvex::openForWrite(&index);
    Nuvex::blockingWrite(&index, text);
    // The new content takes the place of the old file only here. When an exception leaves the
    // function earlier, QSaveFile discards what was written.
    if (!index.commit()) {
        throw Nuvex::Error(QString::fromLatin1("Cannot write file \"%1\": %2")
                               .arg(QDir::toNativeSeparators(path), index.errorString()));
    }
}

// Creates the target's folder when needed and turns a failed copy into an exception. The kind only
// serves the messages.
void copyWithException(const QString &source, const QString &target, const QString &kind)
{
    qDebug() << "Copying associated" << kind << "file" << source;
    const QFileInfo targetInfo(target);
    if (!targetInfo.dir().exists())
        Nuvex::mkpath(targetInfo.absolutePath());

    // An empty reason means success. After a failure, a target that exists is reported as the
    // cause in place of the reason returned.
    const QString reason = copyRegularFile(source, target);
    if (!reason.isEmpty()) {
        qDebug() << "failed!\n";
        throw Nuvex::Error(
            QString::fromLatin1("Cannot copy the %1 file from \"%2\" to \"%3\": %4")
                .arg(kind, nativePath(source), nativePath(target),
                    QFileInfo::exists(target) ? QLatin1String("Target already exist.") : reason));
    }
    qDebug() << "done.";
}

// Entries are appended in the order of infos, after those kept from the existing index. The
// application name and version are used only when a new index is started; an existing one keeps
// its own.
void copyMetaData(const QString &metaDirectoryPath, const QString &repositoryDirectory,
    const PackageInfoVector &infos, const QString &appName, const QString &appVersion,
    const QStringList &uniqueMetaArchives)
{
    const QString metaDirectory = makePathAbsolute(metaDirectoryPath);
    if (!QFileInfo::exists(metaDirectory))
        Nuvex::mkpath(metaDirectory);

    QDomDocument document;
    QDomElement root = existingRoot(document, repositoryDirectory, infos);
    if (root.isNull()) {
        // Starts from a fresh document, so that nothing a failed read may have left behind stays
        // in it.
        document = QDomDocument();
        root = newRoot(document, appName, appVersion);
    }

    for (const PackageInfo &info : infos) {
        // Only a package with neither a metadata archive nor stored entry text is built from its
        // package.xml. Either one alone leads to the restore path, which needs the stored text to
        // parse.
        if (info.metaFile.isEmpty() && info.metaNode.isEmpty()) {
            writePackageUpdate(document, root, metaDirectory, repositoryDirectory, info);
            continue;
        }
        if (!info.metaFile.isEmpty())
            extractArchive(info.metaFile, metaDirectory);
        QDomDocument stored;
        if (!stored.setContent(info.metaNode)) {
            throw Nuvex::Error(
                QString::fromLatin1("Cannot restore \"PackageUpdate\" description for node %1")
                    .arg(info.name));
        }
        root.appendChild(document.importNode(stored.documentElement(), true));
    }

    for (const QString &archive : uniqueMetaArchives) {
        // Relative archive names are taken from the repository directory, not from the current
        // directory of the process.
        const QString path = QFileInfo(archive).isAbsolute()
            ? archive
            : repositoryDirectory + QLatin1Char('/') + archive;
        extractArchive(path, metaDirectory);
    }

    // Comes after all extractions, so an Updates.xml unpacked from one of the archives cannot
    // remain in place of the index built here.
    writeRepositoryIndex(root, metaDirectory + QLatin1String("/Updates.xml"));
}

} // namespace NuvexTools
