#pragma once

// Package folders as the repository generator reads them: <root>/<name>/meta/package.xml (with an
// optional install script) and the payload files under <root>/<name>/data/.

#include "testfiles.h"

#include <QByteArray>
#include <QMap>
#include <QRandomGenerator>
#include <QString>

namespace PackageFolders {

inline void writePackage(const QString &root, const QString &name, const QString &dependencies,
    const QMap<QString, QByteArray> &files, const QString &script = QString())
{
    const QString meta = root + QLatin1Char('/') + name + QStringLiteral("/meta/");
    QByteArray xml = "<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>" + name.toUtf8()
        + "</DisplayName>\n <Version>1.0</Version>\n <ReleaseDate>2024-01-01</ReleaseDate>\n";
    if (!dependencies.isEmpty())
        xml += " <Dependencies>" + dependencies.toUtf8() + "</Dependencies>\n";
    if (!script.isEmpty())
        xml += " <Script>install.qs</Script>\n";
    xml += "</Package>\n";
    TestFiles::writeFile(meta + QStringLiteral("package.xml"), xml);
    if (!script.isEmpty())
        TestFiles::writeFile(meta + QStringLiteral("install.qs"), script.toUtf8());
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        TestFiles::writeFile(
            root + QLatin1Char('/') + name + QStringLiteral("/data/") + it.key(), it.value());
    }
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
