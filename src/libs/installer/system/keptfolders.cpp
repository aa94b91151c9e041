#include "keptfolders.h"

#include "globals.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace Nuvex {

namespace {

// Whether a file system is mounted on the folder: it lies on another device than its parent.
// Its status is read without rights, so an unprivileged process can tell for root's folders too.
bool isMountPoint(const QString &path)
{
    struct stat folder;
    struct stat parent;
    return ::lstat(QFile::encodeName(path).constData(), &folder) == 0 && S_ISDIR(folder.st_mode)
        && ::lstat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &parent) == 0
        && folder.st_dev != parent.st_dev;
}

} // namespace

bool KeptFolders::keep(const QString &folder, const QSet<QString> &ours)
{
    const QString path = QDir::cleanPath(folder);
    const QFileInfo info(path);
    if (!info.isDir() || info.isSymLink())
        return true;
    // Through QDir, which a privileged run hands to its server.
    const QStringList entries = QDir(path).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    if (entries.isEmpty())
        return isMountPoint(path);
    if (m_kept.contains(path))
        return true;
    m_kept.insert(path);
    QStringList foreign;
    for (const QString &entry : entries) {
        const QString entryPath = path + QLatin1Char('/') + entry;
        if (!m_kept.contains(entryPath) && !ours.contains(entryPath))
            foreign.append(entry);
    }
    if (!foreign.isEmpty())
        log(path, QStringLiteral("it holds what this undo does not remove"), foreign);
    return true;
}

void KeptFolders::log(const QString &folder, const QString &reason, QStringList entries)
{
    const int shown = 20;
    if (entries.size() > shown) {
        const int more = entries.size() - shown;
        entries = entries.mid(0, shown);
        entries.append(QStringLiteral("and %1 more").arg(more));
    }
    QString line = QStringLiteral("Kept %1: %2").arg(QDir::toNativeSeparators(folder), reason);
    if (!entries.isEmpty())
        line += QLatin1String(": ") + entries.join(QLatin1String(", "));
    qCInfo(lcInstallerInstallLog).noquote() << line;
}

} // namespace Nuvex
