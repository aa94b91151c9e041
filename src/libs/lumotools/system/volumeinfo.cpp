#include "volumeinfo.h"

#include "sysinfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace LumoUpdater {

namespace {

struct PathLongerThan
{
    bool operator()(const VolumeInfo &lhs, const VolumeInfo &rhs) const
    {
        return lhs.mountPath().length() > rhs.mountPath().length();
    }
};

// "/mnt/data" holds "/mnt/data/x" but not "/mnt/data2/x".
bool isOnMountPath(const QString &path, const QString &mountPath)
{
    if (!path.startsWith(mountPath))
        return false;
    return path.size() == mountPath.size() || mountPath.endsWith(QLatin1Char('/'))
        || path.at(mountPath.size()) == QLatin1Char('/');
}

} // namespace

VolumeInfo VolumeInfo::fromPath(const QString &path)
{
    VolumeInfo volume = fromPath(path, mountedVolumes());
    // The sizes come from the path itself (its nearest existing folder), never from the mount
    // path or any other volume: those the run does not use may not answer.
    QString existing = QDir::cleanPath(QDir(path).absolutePath());
    struct stat status;
    while (::stat(QFile::encodeName(existing).constData(), &status) != 0
        && existing != QLatin1String("/"))
        existing = QFileInfo(existing).path();
    struct statvfs info;
    if (::statvfs(QFile::encodeName(existing).constData(), &info) == 0) {
        volume.setSize(quint64(info.f_blocks) * info.f_frsize);
        volume.setAvailableSize(quint64(info.f_bavail) * info.f_frsize);
    }
    return volume;
}

VolumeInfo VolumeInfo::fromPath(const QString &path, const QList<VolumeInfo> &volumes)
{
    // Only the path itself is looked at on disk, never a mount path: comparing with one (as
    // QDir's equality does once both exist) would ask that volume, and one that does not answer
    // would hold the run. Mount paths from the kernel are canonical already.
    const QString cleaned = QDir::cleanPath(QDir(path).absolutePath());
    QDir dir(cleaned);
    QStringList parts = cleaned.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    while (!dir.isRoot() && !dir.exists()) {
        if (!parts.isEmpty())
            parts.removeLast();
        dir = parts.isEmpty() ? QDir::root()
                              : QDir(QLatin1Char('/') + parts.join(QLatin1Char('/')));
    }
    QString canonical = dir.canonicalPath();
    if (canonical.isEmpty())
        canonical = dir.absolutePath();

    // Among equal mount paths the later mount covers the earlier one, so it comes first.
    QList<VolumeInfo> sorted;
    sorted.reserve(volumes.size());
    std::reverse_copy(volumes.cbegin(), volumes.cend(), std::back_inserter(sorted));
    std::stable_sort(sorted.begin(), sorted.end(), PathLongerThan());

    for (const VolumeInfo &volume : qAsConst(sorted)) {
        const QString mountPath = QDir::cleanPath(volume.mountPath());
        if (cleaned == mountPath || isOnMountPath(canonical, mountPath))
            return volume;
    }
    return VolumeInfo();
}

} // namespace LumoUpdater
