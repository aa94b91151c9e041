#pragma once

// Package folders as the repository generator reads them: <root>/<name>/meta/package.xml (with an
// optional install script) and the payload files under <root>/<name>/data/.

#include "testfiles.h"

#include <QByteArray>
#include <QMap>
#include <QRandomGenerator>
#include <QString>

namespace PackageFolders {

// One package folder; the version element may carry attributes ("inheritVersionFrom=\"A\"").
struct Package
{
    QString name;
    QString version = QStringLiteral("1.0");
    QString versionAttributes;
    QString dependencies;
    QMap<QString, QByteArray> files;
    QString script;
    // Further elements of package.xml, written as they are.
    QString extraXml;
};

inline void writePackage(const QString &root, const Package &package)
{
    const QString meta = root + QLatin1Char('/') + package.name + QStringLiteral("/meta/");
    QByteArray xml = "<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>" + package.name.toUtf8()
        + "</DisplayName>\n <Version"
        + (package.versionAttributes.isEmpty() ? QByteArray()
                                               : ' ' + package.versionAttributes.toUtf8())
        + '>' + package.version.toUtf8() + "</Version>\n <ReleaseDate>2024-01-01</ReleaseDate>\n";
    if (!package.dependencies.isEmpty())
        xml += " <Dependencies>" + package.dependencies.toUtf8() + "</Dependencies>\n";
    if (!package.script.isEmpty())
        xml += " <Script>install.qs</Script>\n";
    xml += package.extraXml.toUtf8() + "</Package>\n";
    TestFiles::writeFile(meta + QStringLiteral("package.xml"), xml);
    if (!package.script.isEmpty())
        TestFiles::writeFile(meta + QStringLiteral("install.qs"), package.script.toUtf8());
    for (auto it = package.files.cbegin(); it != package.files.cend(); ++it) {
        TestFiles::writeFile(
            root + QLatin1Char('/') + package.name + QStringLiteral("/data/") + it.key(),
            it.value());
    }
}

inline void writePackage(const QString &root, const QString &name, const QString &dependencies,
    const QMap<QString, QByteArray> &files, const QString &script = QString())
{
    Package package;
    package.name = name;
    package.dependencies = dependencies;
    package.files = files;
    package.script = script;
    writePackage(root, package);
}

// Bytes that do not compress, the same for the same size.
inline QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

} // namespace PackageFolders
