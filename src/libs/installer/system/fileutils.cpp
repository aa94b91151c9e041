#include "fileutils.h"

#include "errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QFile>
#include <QFileInfo>

namespace Nuvex {

void removeSystemGeneratedFiles(const QString &path)
{
    if (!path.isEmpty())
        QFile::remove(path + QLatin1String("/.DS_Store"));
}

bool setDefaultFilePermissions(const QString &fileName, DefaultFilePermissions permissions)
{
    QFile file(fileName);
    return setDefaultFilePermissions(&file, permissions);
}

bool setDefaultFilePermissions(QFile *file, DefaultFilePermissions permissions)
{
    if (!file->exists())
        return false;
    const QFile::Permissions wanted = QFile::Permissions(int(permissions));
    return file->permissions() == wanted || file->setPermissions(wanted);
}

QString generateTemporaryFileName(const QString &templ)
{
    if (templ.isEmpty()) {
        QTemporaryFile file;
        if (!file.open()) {
            throw Error(QCoreApplication::translate("Nuvex", "Cannot open temporary file: %1")
                            .arg(file.errorString()));
        }
        return file.fileName();
    }

    static const QString alphabet
        = QLatin1String("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890");
    QString suffix;
    for (int i = 0; i < 5; ++i)
        suffix += alphabet.at(int(QRandomGenerator::global()->generate() % 62u));

    for (int count = 1;; ++count) {
        const QString candidate
            = QString::fromLatin1("%1.tmp.%2.%3").arg(templ, suffix, QString::number(count));
        if (QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink())
            continue;
        QFile file(candidate);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.close();
            file.remove();
            return candidate;
        }
        if (QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink())
            continue;
        throw Error(
            QCoreApplication::translate("Nuvex", "Cannot open temporary file for template %1: %2")
                .arg(templ, file.errorString()));
    }
}

void removeDirectory(const QString &path, bool ignoreErrors)
{
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    const bool removed = info.isSymLink() ? QFile::remove(path) : QDir(path).removeRecursively();
    if (!removed && !ignoreErrors) {
        throw Error(QCoreApplication::translate("Nuvex", "Cannot remove directory \"%1\".")
                        .arg(QDir::toNativeSeparators(path)));
    }
}

QString replacePath(const QString &path, const QString &before, const QString &after)
{
    if (path.isEmpty() || before.isEmpty())
        return path;
    const QString cleanPath = QDir::cleanPath(path);
    const QString cleanBefore = QDir::cleanPath(before);
    if (!cleanPath.startsWith(cleanBefore))
        return path;
    if (QDir::isAbsolutePath(cleanBefore) && cleanPath.size() > cleanBefore.size()
        && !cleanBefore.endsWith(QLatin1Char('/'))
        && cleanPath.at(cleanBefore.size()) != QLatin1Char('/')) {
        return path;
    }
    const int rest
        = cleanBefore.endsWith(QLatin1Char('/')) ? cleanBefore.size() - 1 : cleanBefore.size();
    return QDir::cleanPath(after) + cleanPath.mid(rest);
}

} // namespace Nuvex
