/*
 * Makes symbolic links with the system call and tests or removes them through Qt; a Link stores
 * just its path, so exists() asks the file system each time.
 */
#include "link.h"

#include "globals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

Link::Link(const QString &path)
    : m_path(path)
{
}

Link Link::create(const QString &link, const QString &targetPath)
{
    const QString absoluteLink = QFileInfo(link).absoluteFilePath();
    QStringList parts = absoluteLink.split(QLatin1Char('/'));
    parts.removeLast();
    const QString parent = parts.join(QLatin1Char('/'));
    if (!QDir(parent).exists() && !QDir().mkpath(parent)) {
        qCWarning(Nuvex::lcInstallerInstallLog) << "Cannot create the needed directories" << link;
        return Link(link);
    }

    // A relative target is resolved against the working directory, not the link's folder. An entry
    // already at the link's path makes the call fail.
    const int result = ::symlink(QFileInfo(targetPath).absoluteFilePath().toUtf8().constData(),
        absoluteLink.toUtf8().constData());
    if (result != 0) {
        qCWarning(Nuvex::lcInstallerInstallLog)
            << "Cannot create a symlink from" << link << "to" << targetPath << ":" << result;
    }
    return Link(link);
}

bool Link::exists() const
{
    // Looks at the link itself, so a dangling one counts too.
    return QFileInfo(m_path).isSymLink();
}

bool Link::remove()
{
    // Keeps a regular file at this path from being deleted.
    if (!exists())
        return false;
    return QFile::remove(m_path);
}
