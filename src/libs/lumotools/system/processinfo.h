#pragma once

#include <QString>

namespace LumoUpdater {

// A running process: its id and the full path of its executable, or its short command name
// when the path cannot be read. With its start time the record names one process: an id that is
// used again later belongs to a process with another start time.
struct ProcessInfo
{
    quint32 id = 0;
    QString name;
    // Clock ticks after boot, as /proc/<pid>/stat gives it; -1 when unknown.
    qint64 startTime = -1;
};

} // namespace LumoUpdater
