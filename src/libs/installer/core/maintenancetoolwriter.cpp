#include "packagemanagercore_p.h"

#include <QFile>
#include <QFileDevice>

namespace Nuvex {

void PackageManagerCorePrivate::writeMaintenanceTool(
    QList<LumoUpdater::UpdateOperation *> operations)
{
    Q_UNUSED(operations)
}

void PackageManagerCorePrivate::writeMaintenanceToolBinary(
    QFile *const source, qint64 size, bool writeStub)
{
    Q_UNUSED(source)
    Q_UNUSED(size)
    Q_UNUSED(writeStub)
}

void PackageManagerCorePrivate::writeMaintenanceToolBinaryData(QFileDevice *output,
    QFile *const input, const QList<LumoUpdater::UpdateOperation *> &operations,
    const BinaryLayout &layout)
{
    Q_UNUSED(output)
    Q_UNUSED(input)
    Q_UNUSED(operations)
    Q_UNUSED(layout)
}

QString PackageManagerCorePrivate::maintenanceToolName() const
{
    return QString();
}

QString PackageManagerCorePrivate::maintenanceDataFileName() const
{
    return QString();
}

QString PackageManagerCorePrivate::installerBinaryPath() const
{
    return QString();
}

void PackageManagerCorePrivate::registerMaintenanceTool() { }

} // namespace Nuvex
