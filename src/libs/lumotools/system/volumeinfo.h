#pragma once

#include <QList>
#include <QString>

namespace LumoUpdater {

// A mounted volume. Its identity is the device it is mounted from: its device number where the
// record has one, since many volumes share a source text ("tmpfs", "overlay"); otherwise the
// source text.
class VolumeInfo
{
public:
    VolumeInfo() = default;

    // The volume that holds the path, the longest matching mount path first; a default record
    // when none does. A folder that does not exist yet belongs to its nearest existing ancestor.
    // Its sizes are those of the path's nearest existing folder; no other volume is asked.
    static VolumeInfo fromPath(const QString &path);
    static VolumeInfo fromPath(const QString &path, const QList<VolumeInfo> &volumes);

    QString mountPath() const { return m_mountPath; }
    void setMountPath(const QString &path) { m_mountPath = path; }

    QString fileSystemType() const { return m_fileSystemType; }
    void setFileSystemType(const QString &type) { m_fileSystemType = type; }

    QString volumeDescriptor() const { return m_volumeDescriptor; }
    void setVolumeDescriptor(const QString &descriptor) { m_volumeDescriptor = descriptor; }

    // The device number as "major:minor"; empty when unknown.
    QString deviceNumber() const { return m_deviceNumber; }
    void setDeviceNumber(const QString &number) { m_deviceNumber = number; }

    quint64 size() const { return m_size; }
    void setSize(quint64 size) { m_size = size; }

    quint64 availableSize() const { return m_availableSize; }
    void setAvailableSize(quint64 available) { m_availableSize = available; }

    bool operator==(const VolumeInfo &other) const
    {
        if (!m_deviceNumber.isEmpty() && !other.m_deviceNumber.isEmpty())
            return m_deviceNumber == other.m_deviceNumber;
        return m_volumeDescriptor == other.m_volumeDescriptor;
    }
    bool operator!=(const VolumeInfo &other) const { return !(*this == other); }

private:
    QString m_mountPath;
    QString m_fileSystemType;
    QString m_volumeDescriptor;
    QString m_deviceNumber;
    quint64 m_size = 0;
    quint64 m_availableSize = 0;
};

} // namespace LumoUpdater
