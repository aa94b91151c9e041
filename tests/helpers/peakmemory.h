#pragma once

// The most memory the calling process has held so far, in KiB: VmHWM of /proc/self/status.
// Not getrusage's ru_maxrss, which a child started by fork and exec inherits from its parent's
// image before the exec; -1 when the value cannot be read.

#include <QByteArray>
#include <QFile>
#include <QList>

inline long peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).simplified().split(' ').value(0).toLong();
    }
    return -1;
}
