#include "maintenanceconfigfiles.h"

#include "packagemanagercoredata.h"

#include <QXmlStreamReader>

namespace Nuvex {
namespace MaintenanceConfigFiles {

void read(const QString &targetDir, PackageManagerCoreData *data,
          QStringList *filesForDelayedDeletion)
{
    Q_UNUSED(targetDir)
    Q_UNUSED(data)
    Q_UNUSED(filesForDelayedDeletion)
}

void write(const QString &targetDir, const PackageManagerCoreData &data,
           const QStringList &filesForDelayedDeletion)
{
    Q_UNUSED(targetDir)
    Q_UNUSED(data)
    Q_UNUSED(filesForDelayedDeletion)
}

} // namespace MaintenanceConfigFiles

QNetworkProxy readProxy(QXmlStreamReader &reader)
{
    Q_UNUSED(reader)
    return QNetworkProxy(QNetworkProxy::HttpProxy);
}

QSet<Repository> readRepositories(QXmlStreamReader &reader, bool isDefault)
{
    Q_UNUSED(reader)
    Q_UNUSED(isDefault)
    return {};
}

} // namespace Nuvex
