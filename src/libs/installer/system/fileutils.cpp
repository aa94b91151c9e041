#include "fileutils.h"

#include <QDir>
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
