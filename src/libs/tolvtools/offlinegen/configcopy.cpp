/*
 * Turns an installer configuration and the files it names into one folder. copyConfigData copies
 * the configuration first, parses that copy, walks its top-level elements, copies the files they
 * name while putting the new names into the document, and at the end saves the document over the
 * copy. Its copies go through CopyTarget, which checks for symbolic links before a write and notes
 * the name after it. copyHighDPIImage works apart from this, on a plain target path.
 */
#include "configcopy.h"

#include "installer/config/settings.h"
#include "installer/data/fileio.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "tolvtools/repositorygen/repositorygen.h"
#include "tolvtools/repositorygen/writebelow.h"

#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

namespace NuvexTools {

namespace {

const QLatin1String HighDpiMarker("@2x.");

// A product image keeps its relative name inside the copied folder, so that name must lead
// below the folder: an absolute path or a ".." component would read any file into the
// installer and write the copy outside the meta folder.
void checkImagePath(const QString &text, const QString &configFile)
{
    // The split finds ".." only as a whole component: "a/../b.png" is refused, while "a..b.png"
    // passes. Empty text is refused too, as it names no file.
    const bool absolute = QDir::isAbsolutePath(text);
    const bool leavesFolder = text.split(QLatin1Char('/')).contains(QLatin1String(".."));
    if (text.isEmpty() || absolute || leavesFolder) {
        throw Nuvex::Error(QString::fromLatin1("Cannot copy the Image file \"%1\" named in \"%2\": "
                                               "only paths inside the configuration's folder are "
                                               "allowed.")
                               .arg(text, QDir::toNativeSeparators(configFile)));
    }
}

QString highDpiVariant(const QFileInfo &file)
{
    return file.absolutePath() + QLatin1Char('/') + file.baseName() + HighDpiMarker + file.suffix();
}

// Where the copies go: the target folder, whose own entry and everything below it are checked
// for symbolic links before each write.
class CopyTarget
{
public:
    // cleanPath drops a trailing slash; with one, fileName() would be empty and the folder's own
    // entry would go unchecked. For "/tmp/meta/" the base is "/tmp" and the folder name "meta".
    explicit CopyTarget(const QString &targetDir)
        : m_path(QDir::cleanPath(targetDir))
        , m_base(QFileInfo(m_path).absolutePath())
        , m_folderName(QFileInfo(m_path).fileName())
    {
    }

    QString path(const QString &relative) const { return m_path + QLatin1Char('/') + relative; }

    void copy(const QString &source, const QString &relative, const QString &kind,
        QStringList *copied) const
    {
        // The check starts at the parent folder, so it covers the target folder itself as well as
        // the path below it. It must come before the copy; the name is noted only after the copy,
        // which throws when it fails.
        refuseLinkBelow(m_base, m_folderName + QLatin1Char('/') + relative);
        copyWithException(source, path(relative), kind);
        if (copied)
            copied->append(relative);
    }

    // The high-resolution variant of source, when there is one, beside the copy at relative.
    void copyHighDpiVariant(const QFileInfo &source, const QString &relative, const QString &kind,
        QStringList *copied) const
    {
        const QString variant = highDpiVariant(source);
        if (!QFileInfo::exists(variant))
            return;
        const QFileInfo target(relative);
        const QString folder
            = target.path() == QLatin1String(".") ? QString() : target.path() + QLatin1Char('/');
        copy(variant, folder + target.baseName() + HighDpiMarker + target.suffix(), kind, copied);
    }

private:
    QString m_path;
    QString m_base;
    QString m_folderName;
};

} // namespace

void copyHighDPIImage(const QFileInfo &source, const QString &kind, const QString &target)
{
    const QString variant = highDpiVariant(source);
    if (!QFileInfo::exists(variant))
        return;
    copyWithException(variant, highDpiVariant(QFileInfo(target)), kind);
}

void copyConfigData(const QString &configFile, const QString &targetDir, QStringList *copiedFiles)
{
    qDebug() << "Begin to copy configuration file and data.";

    const QString sourceConfig = QFileInfo(configFile).absoluteFilePath();
    const QString sourceDir = QFileInfo(sourceConfig).absolutePath();
    const CopyTarget copies(targetDir);
    const QString targetConfig = copies.path(QStringLiteral("config.xml"));

    // The configuration goes first: the code below reads and edits this copy, and the source file
    // stays as it was.
    copies.copy(
        sourceConfig, QStringLiteral("config.xml"), QLatin1String("configuration"), copiedFiles);
    if (!Nuvex::setDefaultFilePermissions(targetConfig, Nuvex::PlainFileMode))
        throw Nuvex::Error(QLatin1String("Cannot set default permissions for target"));

    // A configuration that does not parse would be saved empty: an installer without its
    // configuration, reported as made.
    QDomDocument document;
    {
        QFile input(targetConfig);
        Nuvex::openForRead(&input);
        QString parseError;
        int line = 0;
        int column = 0;
        if (!document.setContent(&input, &parseError, &line, &column)) {
            throw Nuvex::Error(
                QString::fromLatin1("Cannot parse configuration file \"%1\": %2 at line %3, "
                                    "column %4")
                    .arg(QDir::toNativeSeparators(sourceConfig), parseError)
                    .arg(line)
                    .arg(column));
        }
    }

    static const QRegularExpression separators(QLatin1String("\\\\|/|\\.|:"));
    const QString iconSuffix = Nuvex::Settings().systemIconSuffix();
    const QDomElement root = document.documentElement();
    // Only direct children of the root are visited. A QDomElement is a handle into the document,
    // so an edit made here shows up in the final save.
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        QDomElement element = node.toElement();
        if (element.isNull())
            continue;
        const QString tag = element.tagName();
        const QString text = element.text();
        qDebug().noquote() << QString::fromLatin1("Read dom element: <%1>%2</%1>.").arg(tag, text);

        // text() joins the text of all descendants, so this container is handled through its Image
        // children and must not reach the single-file code below.
        if (tag == QLatin1String("ProductImages")) {
            for (QDomNode child = element.firstChild(); !child.isNull();
                 child = child.nextSibling()) {
                const QDomElement image = child.toElement();
                if (image.isNull() || image.tagName() != QLatin1String("Image"))
                    continue;
                const QString imageText = image.text();
                checkImagePath(imageText, sourceConfig);
                const QString source = QDir(sourceDir).absoluteFilePath(imageText);
                const QString relative = QDir::cleanPath(imageText);
                copies.copy(source, relative, QLatin1String("Image"), copiedFiles);
                copies.copyHighDpiVariant(
                    QFileInfo(source), relative, QLatin1String("Image"), copiedFiles);
            }
            continue;
        }

        // Separators and dots become underscores, so files from different folders can lie side by
        // side: "images/logo.png" becomes "images_logo_png", gets its suffix back below and ends
        // as "images_logo_png.png".
        QString newName = text;
        newName.replace(separators, QLatin1String("_"));
        QString source;
        QString target;
        // The configuration names the application icon without its suffix; the reader adds
        // the platform's, so the copy keeps the bare name too.
        if (tag == QLatin1String("Icon") || tag == QLatin1String("InstallerApplicationIcon")) {
            // "icons/app" is read from "icons/app" plus the platform's suffix; the element then
            // says "icons_app", and the copy has that name plus the suffix.
            source = QDir(sourceDir).absoluteFilePath(text + iconSuffix);
            target = newName + iconSuffix;
        } else {
            source = QDir(sourceDir).absoluteFilePath(text);
            const QString suffix = QFileInfo(source).completeSuffix();
            if (!suffix.isEmpty())
                newName += QLatin1Char('.') + suffix;
            target = newName;
        }
        const QFileInfo sourceInfo(source);
        // Text that names no existing file, such as a title, is a plain setting and stays
        // unchanged; text that leads to a folder is passed over too.
        if (!sourceInfo.exists() || sourceInfo.isDir())
            continue;

        const QDomText newText = document.createTextNode(newName);
        if (element.firstChild().isNull())
            element.appendChild(newText);
        else
            element.replaceChild(newText, element.firstChild());
        copies.copy(source, target, tag, copiedFiles);
        copies.copyHighDpiVariant(sourceInfo, target, tag, copiedFiles);
    }

    // The copy was created exclusively above; it is rewritten without following a link.
    QFile output(targetConfig);
    QString openError;
    if (!Nuvex::openForWritingNoFollow(&output, &openError)) {
        throw Nuvex::Error(QString::fromLatin1("Cannot open file \"%1\" for writing: %2")
                               .arg(QDir::toNativeSeparators(targetConfig), openError));
    }
    QTextStream stream(&output);
    document.save(stream, 4);
    // Both buffers are emptied before the result is judged: the stream hands its text to the file,
    // and an error such as a full disk may show only when the file itself is flushed.
    stream.flush();
    if (stream.status() != QTextStream::Ok || !output.flush()) {
        throw Nuvex::Error(QString::fromLatin1("Cannot write file \"%1\": %2")
                               .arg(QDir::toNativeSeparators(targetConfig), output.errorString()));
    }
    qDebug() << "done.\n";
}

} // namespace NuvexTools
