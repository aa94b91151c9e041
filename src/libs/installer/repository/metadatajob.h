#pragma once

#include "installer/config/repository.h"
#include "lumotools/system/job.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace Nuvex {

class PackageManagerCore;

// What one run of the metadata job fetches.
enum DownloadType { AllMetadata = 0, CompressedRepositories = 1, IndexOnly = 2 };

// One fetched repository: the local folder holding its Updates.xml and unpacked meta files.
struct Metadata
{
    QString directory;
    Repository repository;
};

// Brings the index and the meta archives of every selected repository to the local disk before
// the core builds its component tree. One job lives as long as the core.
class MetadataJob : public Job
{
    Q_OBJECT
    Q_DISABLE_COPY(MetadataJob)

public:
    enum Status { IndexRetry = 0, IndexFailure = 1, IndexSuccess = 2 };

    explicit MetadataJob(QObject *parent = nullptr);
    ~MetadataJob() override;

    void setPackageManagerCore(PackageManagerCore *core);
    // The type of the next start; it replaces the previous one.
    void addDownloadType(DownloadType type);

    QList<Metadata> metadata() const;
    // The repository whose metadata was unpacked into the directory; an invalid one if none.
    Repository repositoryForDirectory(const QString &directory) const;
    // Packages whose meta archive failed its checksum while unstable components are allowed.
    QStringList shaMismatchPackages() const;

private Q_SLOTS:
    void doStart() override;
    void doCancel() override;

private:
    PackageManagerCore *m_core = nullptr;
    DownloadType m_downloadType = AllMetadata;
    QStringList m_checksumMismatchPackages;
};

} // namespace Nuvex
