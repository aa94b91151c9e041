/*
 * Two flags decide what becomes of the directory: tryCreate() sets one when it had to make the
 * path, release() sets the other, and the destructor removes the directory only with the first set
 * and the second not.
 */
#include "directoryguard.h"

#include "errors.h"
#include "globals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace Nuvex {

DirectoryGuard::DirectoryGuard(const QString &path)
    : m_path(path)
{
    m_path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

DirectoryGuard::~DirectoryGuard()
{
    if (!m_created || m_released)
        return;
    // rmdir only removes an empty directory: whatever was put in it stays.
    if (!QDir().rmdir(m_path))
        qCWarning(lcInstallerInstallLog) << "Cannot delete directory" << m_path;
}

QStringList DirectoryGuard::tryCreate()
{
    if (m_path.isEmpty())
        return QStringList();

    const QFileInfo info(m_path);
    // m_created stays false here, so the destructor leaves a directory that was there before.
    if (info.exists() && info.isDir())
        return QStringList();
    if (info.exists()) {
        throw Error(QCoreApplication::translate(
            "DirectoryGuard", "Path \"%1\" exists but is not a directory.")
                        .arg(QDir::toNativeSeparators(m_path)));
    }

    // Gathered before mkpath, while missing levels can still be told apart, outermost first: with
    // only /a present, /a/b/c gives /a/b, then /a/b/c.
    QStringList created;
    QDir dir(m_path);
    while (!dir.exists()) {
        const QString absolute = dir.absolutePath();
        created.prepend(absolute);
        const int slash = absolute.lastIndexOf(QLatin1Char('/'));
        // For /x the slash is at 0, so no parent name is left to try.
        if (slash <= 0)
            break;
        dir.setPath(absolute.left(slash));
    }

    m_created = QDir().mkpath(m_path);
    if (!m_created) {
        throw Error(QCoreApplication::translate("DirectoryGuard", "Cannot create directory \"%1\".")
                        .arg(QDir::toNativeSeparators(m_path)));
    }
    return created;
}

void DirectoryGuard::release()
{
    m_released = true;
}

} // namespace Nuvex
