#include "configcopy.h"

#include "installer/config/settings.h"
#include "installer/data/fileio.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "tolvtools/repositorygen/repositorygen.h"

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

} // namespace

void copyHighDPIImage(const QFileInfo &source, const QString &kind, const QString &target)
{
    const QString variant = highDpiVariant(source);
    if (!QFileInfo::exists(variant))
        return;
    copyWithException(variant, highDpiVariant(QFileInfo(target)), kind);
}

void copyConfigData(const QString &configFile, const QString &targetDir)
{
    qDebug() << "Begin to copy configuration file and data.";

    const QString sourceConfig = QFileInfo(configFile).absoluteFilePath();
    const QString sourceDir = QFileInfo(sourceConfig).absolutePath();
    const QString targetConfig = targetDir + QLatin1String("/config.xml");

    copyWithException(sourceConfig, targetConfig, QLatin1String("configuration"));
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
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        QDomElement element = node.toElement();
        if (element.isNull())
            continue;
        const QString tag = element.tagName();
        const QString text = element.text();
        qDebug().noquote() << QString::fromLatin1("Read dom element: <%1>%2</%1>.").arg(tag, text);

        if (tag == QLatin1String("ProductImages")) {
            for (QDomNode child = element.firstChild(); !child.isNull();
                 child = child.nextSibling()) {
                const QDomElement image = child.toElement();
                if (image.isNull() || image.tagName() != QLatin1String("Image"))
                    continue;
                const QString imageText = image.text();
                checkImagePath(imageText, sourceConfig);
                const QString source = QDir(sourceDir).absoluteFilePath(imageText);
                const QString target = targetDir + QLatin1Char('/') + imageText;
                copyWithException(source, target, QLatin1String("Image"));
                copyHighDPIImage(QFileInfo(source), QLatin1String("Image"), target);
            }
            continue;
        }

        QString newName = text;
        newName.replace(separators, QLatin1String("_"));
        QString source;
        QString target;
        // The configuration names the application icon without its suffix; the reader adds
        // the platform's, so the copy keeps the bare name too.
        if (tag == QLatin1String("Icon") || tag == QLatin1String("InstallerApplicationIcon")) {
            source = QDir(sourceDir).absoluteFilePath(text + iconSuffix);
            target = targetDir + QLatin1Char('/') + newName + iconSuffix;
        } else {
            source = QDir(sourceDir).absoluteFilePath(text);
            const QString suffix = QFileInfo(source).completeSuffix();
            if (!suffix.isEmpty())
                newName += QLatin1Char('.') + suffix;
            target = targetDir + QLatin1Char('/') + newName;
        }
        const QFileInfo sourceInfo(source);
        if (!sourceInfo.exists() || sourceInfo.isDir())
            continue;

        const QDomText newText = document.createTextNode(newName);
        if (element.firstChild().isNull())
            element.appendChild(newText);
        else
            element.replaceChild(newText, element.firstChild());
        copyWithException(source, target, tag);
        copyHighDPIImage(sourceInfo, tag, target);
    }

    QFile output(targetConfig);
    Nuvex::openForWrite(&output);
    QTextStream stream(&output);
    document.save(stream, 4);
    stream.flush();
    if (stream.status() != QTextStream::Ok || !output.flush()) {
        throw Nuvex::Error(QString::fromLatin1("Cannot write file \"%1\": %2")
                               .arg(QDir::toNativeSeparators(targetConfig), output.errorString()));
    }
    qDebug() << "done.\n";
}

} // namespace NuvexTools
