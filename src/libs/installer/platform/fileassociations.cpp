/*
 * Answers whether a program is registered for a file extension by reading the desktop's
 * association files directly. The extension is first turned into a set of MIME type names; then
 * the candidate files are built from the XDG folders and scanned one after another until one names
 * a program for a type in the set. Nothing is cached here, so each call sees the current
 * environment and files.
 */
#include "fileassociations.h"

#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QSet>
#include <QStringList>

namespace Nuvex {
namespace Platform {

namespace {

// A variable that is set but empty counts as unset and gives the fallback.
QString environmentPath(const char *name, const QString &fallback)
{
    const QString value = QString::fromLocal8Bit(qgetenv(name));
    return value.isEmpty() ? fallback : value;
}

QStringList environmentPaths(const char *name, const QString &fallback)
{
    // Empty entries are dropped, so "/a::/b" gives two folders and no path is built from an empty
    // one.
    return environmentPath(name, fallback).split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

// The association files in the order the desktop reads them; a missing one is skipped.
QStringList associationFiles()
{
    const QString home = QDir::homePath();
    QStringList configFolders { environmentPath(
        "XDG_CONFIG_HOME", home + QLatin1String("/.config")) };
    configFolders += environmentPaths("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
    QStringList applicationFolders { environmentPath(
        "XDG_DATA_HOME", home + QLatin1String("/.local/share")) };
    applicationFolders
        += environmentPaths("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));

    QStringList files;
    for (const QString &folder : qAsConst(configFolders))
        files.append(folder + QLatin1String("/mimeapps.list"));
    for (const QString &folder : qAsConst(applicationFolders)) {
        files.append(folder + QLatin1String("/applications/mimeapps.list"));
        files.append(folder + QLatin1String("/applications/mimeinfo.cache"));
    }
    return files;
}

// Whether one of the file's association groups names a program for one of the types. A relative
// XDG folder is invalid by the base-directory rules and is ignored.
bool namesProgramFor(const QString &path, const QSet<QString> &types)
{
    if (QDir::isRelativePath(path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool inAssociations = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Each header switches the flag on or off, so entries under another group, such as
            // [Removed Associations], are not counted.
            inAssociations = line == QLatin1String("[Default Applications]")
                || line == QLatin1String("[Added Associations]")
                || line == QLatin1String("[MIME Cache]");
            continue;
        }
        if (!inAssociations)
            continue;
        const int equals = line.indexOf(QLatin1Char('='));
        // A position of -1 means no equals sign and 0 means no key; neither line can name a type.
        if (equals <= 0 || !types.contains(line.left(equals).trimmed()))
            continue;
        const QStringList programs
            = line.mid(equals + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // A key alone proves nothing: "application/pdf=;" lists no program, and the scan goes on
        // to later lines.
        for (const QString &program : programs) {
            if (!program.trimmed().isEmpty())
                return true;
        }
    }
    return false;
}

} // namespace

bool isFileExtensionAssociated(const QString &extension)
{
    // A slash would make the made-up name below a path instead of one file name.
    if (extension.isEmpty() || extension.contains(QLatin1Char('/')))
        return false;

    // Only the extension decides, never a file's content: the name has no file behind it.
    QSet<QString> types;
    const QList<QMimeType> matches
        = QMimeDatabase().mimeTypesForFileName(QLatin1String("file.") + extension);
    for (const QMimeType &type : matches) {
        // Aliases are included because an association file may list a program under another name
        // of the same type.
        types.insert(type.name());
        for (const QString &alias : type.aliases())
            types.insert(alias);
    }
    if (types.isEmpty())
        return false;

    const QStringList files = associationFiles();
    // The first hit settles the answer, so the order of the files affects only how many are read.
    for (const QString &file : files) {
        if (namesProgramFor(file, types))
            return true;
    }
    return false;
}

} // namespace Platform
} // namespace Nuvex
