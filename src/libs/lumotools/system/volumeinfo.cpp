#include "volumeinfo.h"

#include "sysinfo.h"

#include <QDir>

#include <algorithm>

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
    return fromPath(path, mountedVolumes());
}

VolumeInfo VolumeInfo::fromPath(const QString &path, const QList<VolumeInfo> &volumes)
{
    QDir dir(QDir::cleanPath(path));

    // Among equal mount paths the later mount covers the earlier one, so it comes first.
    QList<VolumeInfo> sorted;
    sorted.reserve(volumes.size());
    std::reverse_copy(volumes.cbegin(), volumes.cend(), std::back_inserter(sorted));
    std::stable_sort(sorted.begin(), sorted.end(), PathLongerThan());

    for (const VolumeInfo &volume : qAsConst(sorted)) {
        if (dir == QDir(volume.mountPath()))
            return volume;
        if (!dir.exists()) {
            QStringList parts = dir.absolutePath().split(QLatin1Char('/'), Qt::SkipEmptyParts);
            while (!dir.isRoot() && !dir.exists()) {
                if (!parts.isEmpty())
                    parts.removeLast();
                dir = parts.isEmpty() ? QDir::root()
                                      : QDir(QLatin1Char('/') + parts.join(QLatin1Char('/')));
            }
        }
        if (isOnMountPath(dir.canonicalPath(), volume.mountPath()))
            return volume;
    }
    return VolumeInfo();
}

} // namespace LumoUpdater
