#include "machoreader.h"

#include <QIODevice>

namespace NuvexTools {

quint32 readInt32(QIODevice *device, bool *ok, bool swap, bool peek)
{
    Q_UNUSED(device)
    Q_UNUSED(swap)
    Q_UNUSED(peek)
    if (ok)
        *ok = false;
    return 0;
}

quint64 readInt64(QIODevice *device, bool *ok, bool swap, bool peek)
{
    Q_UNUSED(device)
    Q_UNUSED(swap)
    Q_UNUSED(peek)
    if (ok)
        *ok = false;
    return 0;
}

QVersionNumber readMachOMinimumSystemVersion(QIODevice *device)
{
    Q_UNUSED(device)
    return QVersionNumber();
}

} // namespace NuvexTools
