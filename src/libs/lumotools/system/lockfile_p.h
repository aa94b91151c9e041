/*
 * Holds a lock file's state between calls; handle counts only while locked is true.
 */
#pragma once

#include "lockfile.h"

namespace LumoUpdater {

class LockFile::LockFilePrivate
{
public:
    QString errorString;
    QString filename;
    int handle = 0;
    bool locked = false;
    bool anotherUsers = false;
};

} // namespace LumoUpdater
