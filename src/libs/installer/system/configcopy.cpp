// The configuration copied into a generated installer: trimmed of the elements it must not
// carry, with the files that its elements name copied beside it.
#include "fileutils.h"
#include "fileutils_p.h"

#include "errors.h"
#include "globals.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

namespace Nuvex {

using namespace FileUtilsHelpers;

namespace {

// Only files beside the configuration (or below its folder) are taken along: an element text
// such as "../../x" or "/etc/x" must not pull other files into a generated installer.
bool isInsideDirectory(const QString &filePath, const QString &directory)
{
    const QString canonicalDir = QFileInfo(directory).canonicalFilePath();
    const QString canonicalFile = QFileInfo(filePath).canonicalFilePath();
    if (canonicalDir.isEmpty() || canonicalFile.isEmpty())
        return false;
    return canonicalFile.startsWith(canonicalDir + QLatin1Char('/'));
}

void copyConfigChildElements(QDomDocument &document, const QDomNodeList &nodes,
    const QString &sourceDir, const QString &targetDir)
{
    static const QRegularExpression separators(QLatin1String("\\\\|/|\\.|:"));
    for (int i = 0; i < nodes.count(); ++i) {
        QDomElement element = nodes.at(i).toElement();
        if (element.isNull())
            continue;
        copyConfigChildElements(document, element.childNodes(), sourceDir, targetDir);

        const QString text = element.text();
        if (text.isEmpty() || QDir::isAbsolutePath(text))
            continue;
        const QFileInfo elementFile(QDir(sourceDir).filePath(text));
        if (!elementFile.exists() || elementFile.isDir()
            || !isInsideDirectory(elementFile.absoluteFilePath(), sourceDir)) {
            continue;
        }

        const QString newName = QString(text).replace(separators, QLatin1String("_"));
        element.replaceChild(document.createTextNode(newName), element.firstChild());

        const QString target = targetDir + QLatin1Char('/') + newName;
        if (!QFile::copy(elementFile.absoluteFilePath(), target)) {
            throw Error(tr("Cannot copy file \"%1\" to \"%2\".")
                            .arg(native(elementFile.absoluteFilePath()), native(target)));
        }
    }
}

// The text of a removed element as the log shows it: a repository's password never goes into
// a log, which ends up beside the generated installer.
QString textWithoutPasswords(QDomNode node)
{
    const QDomNodeList passwords = node.toElement().elementsByTagName(QStringLiteral("Password"));
    for (int i = passwords.count() - 1; i >= 0; --i) {
        QDomNode password = passwords.at(i);
        password.parentNode().removeChild(password);
    }
    return node.toElement().text();
}

} // namespace

void trimmedCopyConfigData(
    const QString &configFile, const QString &targetFile, const QStringList &elementsToRemove)
{
    qCDebug(lcDeveloperBuild) << "Copying configuration file and associated data.";

    // An unreadable configuration must neither become an empty one in the generated installer
    // nor leave a half-made target behind: it is refused before anything is written.
    QDomDocument document;
    {
        QFile input(configFile);
        if (!input.open(QIODevice::ReadOnly)) {
            throw Error(tr("Cannot open file \"%1\" for reading: %2")
                            .arg(native(configFile), input.errorString()));
        }
        QString parseError;
        int line = 0;
        int column = 0;
        if (!document.setContent(&input, &parseError, &line, &column)) {
            throw Error(tr("Cannot parse configuration file \"%1\": %2 at line %3, column %4")
                            .arg(native(configFile), parseError)
                            .arg(line)
                            .arg(column));
        }
    }

    const QString targetDir = QFileInfo(targetFile).absolutePath();
    if (!QDir(targetDir).exists() && !QDir().mkpath(targetDir))
        throw Error(tr("Cannot create directory \"%1\".").arg(targetDir));

    QFile source(configFile);
    if (!source.copy(targetFile)) {
        throw Error(tr("Cannot copy file \"%1\" to \"%2\": %3")
                        .arg(configFile, targetFile, source.errorString()));
    }
    setDefaultFilePermissions(targetFile, PlainFileMode);

    for (const QString &tag : elementsToRemove) {
        const QDomNodeList found = document.elementsByTagName(tag);
        for (int i = found.count() - 1; i >= 0; --i) {
            QDomNode node = found.at(i);
            node.parentNode().removeChild(node);
            qCDebug(lcDeveloperBuild)
                << "Removed dom element from target file:" << textWithoutPasswords(node);
        }
    }

    copyConfigChildElements(document, document.documentElement().childNodes(),
        QFileInfo(configFile).absolutePath(), targetDir);

    QFile output(targetFile);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw Error(tr("Cannot open file \"%1\" for writing: %2")
                        .arg(native(targetFile), output.errorString()));
    }
    QTextStream stream(&output);
    document.save(stream, 4);
    stream.flush();
    if (stream.status() != QTextStream::Ok || !output.flush()) {
        throw Error(
            tr("Cannot write file \"%1\": %2").arg(native(targetFile), output.errorString()));
    }
    qCDebug(lcDeveloperBuild) << "Finished copying configuration data.";
}

} // namespace Nuvex
