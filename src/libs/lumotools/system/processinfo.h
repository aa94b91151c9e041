#pragma once

#include <QString>

namespace LumoUpdater {

// A running process: its id and the full path of its executable, or its short command name
// when the path cannot be read.
struct ProcessInfo
{
    quint32 id = 0;
    QString name;
};

} // namespace LumoUpdater
