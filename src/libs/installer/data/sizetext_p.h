#pragma once

#include <QCoreApplication>
#include <QString>

namespace Nuvex {

// The human-readable size of the system's messages ("512.00 bytes", "1.00 MB"). The data block
// needs it for one message; it stays private here until the system services offer it.
inline QString sizeText(qint64 size, int precision = 2)
{
    static const char *const units[] = { QT_TRANSLATE_NOOP("Nuvex", "bytes"),
        QT_TRANSLATE_NOOP("Nuvex", "KB"), QT_TRANSLATE_NOOP("Nuvex", "MB"),
        QT_TRANSLATE_NOOP("Nuvex", "GB"), QT_TRANSLATE_NOOP("Nuvex", "TB"),
        QT_TRANSLATE_NOOP("Nuvex", "PB"), QT_TRANSLATE_NOOP("Nuvex", "EB"),
        QT_TRANSLATE_NOOP("Nuvex", "ZB"), QT_TRANSLATE_NOOP("Nuvex", "YB") };
    const int lastUnit = int(sizeof(units) / sizeof(units[0])) - 1;
    double value = double(size);
    int unit = 0;
    while (value >= 1024.0 && unit < lastUnit) {
        value /= 1024.0;
        ++unit;
    }
    return QString::fromLatin1("%1 %2")
        .arg(value, 0, 'f', precision)
        .arg(QCoreApplication::translate("Nuvex", units[unit]));
}

} // namespace Nuvex
