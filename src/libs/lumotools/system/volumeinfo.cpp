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

// The path itself when it exists, else the nearest folder above it that does: walked once, by
// the path alone, never by a mount path.
QString nearestExisting(const QString &cleaned)
{
    QString existing = cleaned;
    struct stat status;
    while (::stat(QFile::encodeName(existing).constData(), &status) != 0
        && existing != QLatin1String("/"))
        existing = QFileInfo(existing).path();
    return existing;
}

// Only the path itself is looked at on disk, never a mount path: comparing with one (as QDir's
// equality does once both exist) would ask that volume, and one that does not answer would hold
// the run. Mount paths from the kernel are canonical already.
VolumeInfo volumeHolding(
    const QString &cleaned, const QString &existing, const QList<VolumeInfo> &volumes)
{
    QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = existing;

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

} // namespace

VolumeInfo VolumeInfo::fromPath(const QString &path)
{
    const QString cleaned = QDir::cleanPath(QDir(path).absolutePath());
    const QString existing = nearestExisting(cleaned);
    VolumeInfo volume = volumeHolding(cleaned, existing, mountedVolumes());
    // The sizes come from the path itself (its nearest existing folder), never from the mount
    // path or any other volume: those the run does not use may not answer.
    struct statvfs info;
    if (::statvfs(QFile::encodeName(existing).constData(), &info) == 0) {
        volume.setSize(quint64(info.f_blocks) * info.f_frsize);
        volume.setAvailableSize(quint64(info.f_bavail) * info.f_frsize);
    }
    return volume;
}

VolumeInfo VolumeInfo::fromPath(const QString &path, const QList<VolumeInfo> &volumes)
{
    const QString cleaned = QDir::cleanPath(QDir(path).absolutePath());
    return volumeHolding(cleaned, nearestExisting(cleaned), volumes);
}

} // namespace LumoUpdater
