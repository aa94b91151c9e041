#pragma once

#include "processinfo.h"

#include <QFileInfo>

// Matches a process by its executable's path, file name or base name, exactly and
// case-sensitively.
class ProcessnameEquals
{
public:
    explicit ProcessnameEquals(const QString &name)
        : m_name(name)
    {
    }

    bool operator()(const LumoUpdater::ProcessInfo &process) const
    {
        if (process.name == m_name)
            return true;
        const QFileInfo info(process.name);
        return info.fileName() == m_name || info.baseName() == m_name;
    }

private:
    QString m_name;
};
