// The repositories a run is given by its user: added beside the configured ones, or temporary
// ones that may replace them.
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "installer/config/repository.h"

#include <QSet>

namespace Nuvex {

void PackageManagerCore::addUserRepositories(const QStringList &repositories)
{
    QSet<Repository> set;
    for (const QString &repository : repositories)
        set.insert(Repository::fromUserInput(repository, false));
    std::unique_lock<std::shared_mutex> lock(d->dataMutex);
    d->coreData.settings().addUserRepositories(set);
}

void PackageManagerCore::setTemporaryRepositories(
    const QStringList &repositories, bool replace, bool compressed)
{
    QSet<Repository> set;
    for (const QString &repository : repositories)
        set.insert(Repository::fromUserInput(repository, compressed));
    std::unique_lock<std::shared_mutex> lock(d->dataMutex);
    d->coreData.settings().setTemporaryRepositories(set, replace);
}

} // namespace Nuvex
