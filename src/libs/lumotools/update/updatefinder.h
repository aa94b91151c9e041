#pragma once

#include "installer/config/packagesource.h"
#include "lumotools/repository/updatesinfo.h"
#include "lumotools/system/task.h"

#include <QHash>
#include <QUrl>

#include <QSet>

#include <memory>

namespace LumoUpdater {

class LocalPackageHub;
class Update;

// Reads the index of every package source, keeps the entries meant for this application and
// offers one update per package name: the newest version, and among equal versions the one from
// the source of highest priority. run() does the whole search on the calling thread, handling
// that thread's events while indexes download.
class UpdateFinder : public Task
{
    Q_OBJECT
    Q_DISABLE_COPY(UpdateFinder)

public:
    UpdateFinder();
    ~UpdateFinder() override;

    void setPackageSources(const QSet<Nuvex::PackageSource> &sources);
    void setLocalPackageHub(std::weak_ptr<LocalPackageHub> hub);
    // Indexes of local package sources that were read already, by source URL: the finder takes
    // them as they are and does not read those files again.
    void setReadIndexes(const QHash<QUrl, UpdatesInfo> &indexes);

    // One record per package name, in no defined order; owned by the finder and valid until the
    // next run or the finder's destruction.
    QList<Update *> updates() const;
    // Why a finished search found nothing: no source offers a package, or none offers one for
    // this application, followed by the errors of the sources that were left out. Empty when
    // updates were found.
    QString noUpdatesReason() const;
    // Why each source that could not be read was left out, the repositories first, in the same
    // order in every run.
    QStringList refusedSources() const;

protected:
    void doRun() override;
    bool doStop() override;
    bool doPause() override;
    bool doResume() override;

private Q_SLOTS:
    void slotDownloadDone();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace LumoUpdater
