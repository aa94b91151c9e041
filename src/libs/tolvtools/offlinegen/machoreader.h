#pragma once

#include <QVersionNumber>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace NuvexTools {

// Reads (or with peek only looks at) 4 or 8 bytes as a little-endian number, byte-reversed when
// swap is set. A short read gives 0 and clears ok.
quint32 readInt32(QIODevice *device, bool *ok, bool swap, bool peek = false);
quint64 readInt64(QIODevice *device, bool *ok, bool swap, bool peek = false);

// Whether the device, at its position, starts like a thin or universal Mach-O executable; the
// position stays. A universal header must be followed by a believable slice count: Java class
// files share its magic and carry their version there.
bool startsLikeMachO(QIODevice *device);

// The smallest minimum system version named by a thin or universal Mach-O executable read from
// the device's current position; an empty version for anything else, a damaged file included.
QVersionNumber readMachOMinimumSystemVersion(QIODevice *device);

} // namespace NuvexTools
