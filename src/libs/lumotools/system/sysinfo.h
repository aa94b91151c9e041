#pragma once

#include "processinfo.h"
#include "volumeinfo.h"

#include <QList>

namespace LumoUpdater {

QList<VolumeInfo> mountedVolumes();
QList<ProcessInfo> runningProcesses();
bool pathIsOnLocalDevice(const QString &path);

// Asks the process to end, and ends it after the given milliseconds if it has not; true when
// it is gone afterwards. Each signal goes only to the recorded process: when its id now shows
// another start time or executable, the recorded one has ended and nothing is signalled.
bool killProcess(const ProcessInfo &process, int msecs = 30000);

} // namespace LumoUpdater
