#pragma once

#include "processinfo.h"
#include "volumeinfo.h"

#include <QList>

namespace LumoUpdater {

// The mount table as the kernel gives it, without sizes: asking a volume for its sizes can hang
// on a network or user-space mount that does not answer, so only the volume of a path that a
// run uses is asked (VolumeInfo::fromPath).
QList<VolumeInfo> mountedVolumes();
QList<ProcessInfo> runningProcesses();
bool pathIsOnLocalDevice(const QString &path);

// Asks the process to end, and ends it after the given milliseconds if it has not; true when
// it is gone afterwards. Each signal goes only to the recorded process: when its id now shows
// another start time or executable, the recorded one has ended and nothing is signalled.
bool killProcess(const ProcessInfo &process, int msecs = 30000);

// The start time of the process that runs under the id now, in clock ticks after boot as
// ProcessInfo gives it; -1 when no process (or only one that has ended) has that id.
qint64 processStartTime(quint32 pid);

} // namespace LumoUpdater
