#pragma once

#include <QDateTime>
#include <QFileDevice>
#include <QPoint>
#include <QString>

namespace Nuvex {

// One item of an archive as listing reports it.
struct ArchiveEntry
{
    // The path inside the archive, always with slashes.
    QString path;
    // Modification time in UTC, whole seconds; invalid when the archive stores none.
    QDateTime utcTime;
    // x: the archive's place in the opened chain (always 0 here), y: the item's index.
    QPoint archiveIndex;
    bool isDirectory = false;
    // 7z packs whole folders, so a per-item packed size does not exist; it stays 0.
    quint64 compressedSize = 0;
    quint64 uncompressedSize = 0;
    QFileDevice::Permissions permissions;
};

} // namespace Nuvex

namespace Lib7z {
using File = Nuvex::ArchiveEntry;
} // namespace Lib7z
