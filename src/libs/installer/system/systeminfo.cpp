#include "systeminfo.h"

#include <QSysInfo>

namespace Nuvex {

SystemInfo::SystemInfo(QObject *parent)
    : QObject(parent)
{
}

QString SystemInfo::currentCpuArchitecture() const
{
    return QSysInfo::currentCpuArchitecture();
}

QString SystemInfo::kernelType() const
{
    return QSysInfo::kernelType();
}

QString SystemInfo::kernelVersion() const
{
    return QSysInfo::kernelVersion();
}

QString SystemInfo::productType() const
{
    return QSysInfo::productType();
}

QString SystemInfo::productVersion() const
{
    return QSysInfo::productVersion();
}

QString SystemInfo::prettyProductName() const
{
    return QSysInfo::prettyProductName();
}

} // namespace Nuvex
