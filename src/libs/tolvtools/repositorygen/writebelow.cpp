/*
 * Writes new files below a base folder without passing through symbolic links in the relative
 * path. The link check runs first, then the folders are made and the file is created.
 */
#include "writebelow.h"

#include "installer/system/errors.h"
#include "installer/system/fileutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace NuvexTools {

void refuseLinkBelow(const QString &base, const QString &relativePath)
{
    QString current = base;
    const QStringList parts = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // For "a/b.txt" this tests base/a, then base/a/b.txt; base itself may be a link.
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        if (QFileInfo(current).isSymLink()) {
            throw Nuvex::Error(
                QString::fromLatin1("Cannot write \"%1\": \"%2\" is a symbolic link.")
                    .arg(QDir::toNativeSeparators(base + QLatin1Char('/') + relativePath),
                        QDir::toNativeSeparators(current)));
        }
    }
}

void writeNewFileBelow(const QString &base, const QString &relativePath, const QByteArray &content)
{
    // Must precede mkpath, which would follow a link and create folders elsewhere.
    refuseLinkBelow(base, relativePath);
    const QString path = base + QLatin1Char('/') + relativePath;
    Nuvex::mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw Nuvex::Error(QString::fromLatin1("Cannot open file \"%1\" for writing: %2")
                               .arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    // flush() brings out errors that buffering hides. The reason is saved before remove(), which
    // can reset it, and no partial file is left to block a retry under NewOnly.
    if (file.write(content) != content.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.remove();
        throw Nuvex::Error(QString::fromLatin1("Cannot write file \"%1\": %2")
                               .arg(QDir::toNativeSeparators(path), reason));
    }
}

} // namespace NuvexTools
