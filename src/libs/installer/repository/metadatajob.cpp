#include "metadatajob.h"

namespace Nuvex {

MetadataJob::MetadataJob(QObject *parent)
    : Job(parent)
{
    setCapabilities(Cancelable);
}

MetadataJob::~MetadataJob() = default;

void MetadataJob::setPackageManagerCore(PackageManagerCore *core)
{
    m_core = core;
}

void MetadataJob::addDownloadType(DownloadType type)
{
    m_downloadType = type;
}

QList<Metadata> MetadataJob::metadata() const
{
    return {};
}

Repository MetadataJob::repositoryForDirectory(const QString &directory) const
{
    Q_UNUSED(directory)
    return {};
}

QStringList MetadataJob::shaMismatchPackages() const
{
    return m_checksumMismatchPackages;
}

void MetadataJob::doStart()
{
    // Placeholder until the index and archive phases land: nothing fetched.
    emitFinished();
}

void MetadataJob::doCancel()
{
    emitFinishedWithError(1, tr("Canceled"));
}

} // namespace Nuvex
