#pragma once

// What the end-to-end tests of runs share: package folders made into repositories by the
// project's generator (REPOGEN), the files of a folder by their SHA-1, its size, its copy, the
// names a components.xml lists, and a run's output for a failure message.

#include "runsandrel.h"
#include "sandrelfixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QXmlStreamReader>

namespace RunFixtures {

using SandrelRun::Run;

using SandrelRun::describe;

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Bytes of every file below a folder.
inline qint64 treeSize(const QString &folder)
{
    qint64 size = 0;
    QDirIterator it(
        folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        size += it.fileInfo().size();
    }
    return size;
}

// The files below one folder copied below another, folders made as needed (a repository put
// into a server's document root).
inline void copyTree(const QString &from, const QString &to)
{
    QDirIterator files(from, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString copy = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
        QDir().mkpath(QFileInfo(copy).absolutePath());
        QFile::copy(path, copy);
    }
}

inline QByteArray sha1(const QString &path)
{
    return QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha1).toHex();
}

// Relative path -> SHA-1 of every file below folder.
inline QMap<QString, QByteArray> tree(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(
        folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), sha1(path));
    }
    return files;
}

// Relative path -> SHA-1 of every entry below folder (links as their target text, folders as
// an entry of their own), without the names in skipped. Empty for a folder that is not there.
inline QMap<QString, QByteArray> entries(const QString &folder, const QStringList &skipped = {})
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        if (skipped.contains(relative))
            continue;
        const QFileInfo info(path);
        if (info.isSymLink())
            entries.insert(relative, "link " + info.symLinkTarget().toUtf8());
        else if (info.isDir())
            entries.insert(relative, "folder");
        else
            entries.insert(relative,
                QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha1).toHex());
    }
    return entries;
}

// One component's package folder. Its payload files are the data folder's tree.
struct Component
{
    QString name;
    QString version;
    QStringList dependencies;
    QMap<QString, QByteArray> files;
    QString extraXml;
    // Further files of the meta folder: licences, scripts.
    QMap<QString, QByteArray> meta;
};

inline QString writePackage(const QString &packages, const Component &component)
{
    const QString folder = packages + QLatin1Char('/') + component.name;
    QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<Package>\n"
                                 " <DisplayName>%1</DisplayName>\n <Version>%2</Version>\n"
                                 " <ReleaseDate>2024-01-01</ReleaseDate>\n")
                      .arg(component.name, component.version);
    if (!component.dependencies.isEmpty())
        xml += QStringLiteral(" <Dependencies>%1</Dependencies>\n")
                   .arg(component.dependencies.join(QLatin1Char(',')));
    xml += component.extraXml + QLatin1String("</Package>\n");
    QString error
        = SandrelFixtures::writeFile(folder + QLatin1String("/meta/package.xml"), xml.toUtf8());
    for (auto it = component.files.cbegin(); error.isEmpty() && it != component.files.cend();
         ++it) {
        error = SandrelFixtures::writeFile(folder + QLatin1String("/data/") + it.key(), it.value());
    }
    for (auto it = component.meta.cbegin(); error.isEmpty() && it != component.meta.cend(); ++it)
        error = SandrelFixtures::writeFile(folder + QLatin1String("/meta/") + it.key(), it.value());
    return error;
}

inline QString makeRepository(const QString &output, const QString &packages,
    const QList<Component> &components, const QStringList &options = {})
{
    for (const Component &component : components) {
        const QString error = writePackage(packages, component);
        if (!error.isEmpty())
            return error;
    }
    return SandrelFixtures::run(QStringLiteral(REPOGEN),
        options
            + QStringList {
                QStringLiteral("--app-name"), QStringLiteral("Fixture"), output, packages });
}

// Makes the repository's index claim the given uncompressed size for the component, as a
// repository that lies about it would; an error text.
inline QString claimUncompressedSize(
    const QString &repository, const QString &component, const QByteArray &size)
{
    QFile index(repository + QLatin1String("/Updates.xml"));
    if (!index.open(QIODevice::ReadWrite))
        return index.fileName() + QLatin1String(": ") + index.errorString();
    QString xml = QString::fromUtf8(index.readAll());
    const int start = xml.indexOf(QLatin1String("<Name>") + component + QLatin1String("</Name>"));
    const QRegularExpression sizeAttribute(QStringLiteral("UncompressedSize=\"\\d+\""));
    const QRegularExpressionMatch match = sizeAttribute.match(xml, start);
    if (start < 0 || !match.hasMatch())
        return QLatin1String("No size of ") + component + QLatin1String(" in ") + index.fileName();
    xml.replace(match.capturedStart(), match.capturedLength(),
        QLatin1String("UncompressedSize=\"") + QString::fromLatin1(size) + QLatin1Char('"'));
    index.resize(0);
    if (index.write(xml.toUtf8()) < 0)
        return index.fileName() + QLatin1String(": ") + index.errorString();
    return QString();
}

inline QString repositoryUrl(const QString &folder)
{
    return QUrl::fromLocalFile(folder).toString();
}

using SandrelFixtures::installedNames;

} // namespace RunFixtures
