// The repository updates an index announces: read from the index, accepted only from a default
// repository and on its host, and applied to this run's settings.
#include "metadatajob.h"

#include "installer/config/settings.h"
#include "installer/core/adminrightsguard.h"
#include "installer/core/packagemanagercore.h"
#include "installer/system/globals.h"

#include <QDebug>

#include <algorithm>

namespace Nuvex {

QUrl resolveUrl(const FileTaskResult &result, const QString &url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isRelative())
        return parsed;
    return QUrl(result.taskItem().source(), QUrl::TolerantMode).resolved(parsed);
}

MetadataJob::RepositoryUpdates MetadataJob::searchAdditionalRepositories(
    const QList<LumoUpdater::IndexRoot::RepositoryAction> &actions, const FileTaskResult &result,
    const Metadata &metadata)
{
    RepositoryUpdates updates;
    for (const LumoUpdater::IndexRoot::RepositoryAction &child : actions) {
        const auto attribute = [&child](const char *name) {
            return child.attributes.value(QLatin1String(name)).toString();
        };
        const QString action = attribute("action");
        if (action == QLatin1String("add")) {
            Repository repository(resolveUrl(result, attribute("url")), true);
            repository.setUsername(attribute("username"));
            repository.setPassword(attribute("password"));
            repository.setDisplayName(attribute("displayname"));
            updates.insert(action, qMakePair(repository, Repository()));
            qDebug() << "Repository to add:" << repository.displayname();
        } else if (action == QLatin1String("remove")) {
            Repository repository(resolveUrl(result, attribute("url")), true);
            repository.setDisplayName(attribute("displayname"));
            updates.insert(action, qMakePair(repository, Repository()));
            qDebug() << "Repository to remove:" << repository.displayname();
        } else if (action == QLatin1String("replace")) {
            const Repository oldRepository(resolveUrl(result, attribute("oldUrl")), true);
            Repository newRepository(resolveUrl(result, attribute("newUrl")), true);
            newRepository.setUsername(attribute("username"));
            newRepository.setPassword(attribute("password"));
            newRepository.setDisplayName(attribute("displayname"));
            updates.insert(action, qMakePair(oldRepository, newRepository));
            qDebug() << "Replace repository" << oldRepository.displayname() << "with"
                     << newRepository.displayname();
        } else {
            qDebug() << "Invalid additional repositories action set in Updates.xml fetched from"
                     << metadata.repository.displayname() << "line:" << child.line;
        }
    }
    return updates;
}

MetadataJob::RepositoryUpdates MetadataJob::acceptedRepositoryUpdates(
    const RepositoryUpdates &updates, const Metadata &metadata) const
{
    // Only the vendor's own repositories (the configuration's or the maintenance settings')
    // may move or add repositories, and only on their own host: an index from a repository that
    // a user or a command line added must not take the vendor's place, nor point the
    // installation at local folders.
    const QSet<Repository> defaults = m_core->settings().defaultRepositories();
    const QUrl source = metadata.repository.url();
    const bool fromDefault = std::any_of(defaults.cbegin(), defaults.cend(),
        [&source](const Repository &repository) { return repository.url() == source; });
    if (!fromDefault) {
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Ignoring the repository update of %1: only a default repository "
                              "may change the repositories.")
                   .arg(metadata.repository.displayname());
        return {};
    }

    const auto sameHost = [&source](const Repository &repository) {
        return repository.url().host().compare(source.host(), Qt::CaseInsensitive) == 0;
    };
    RepositoryUpdates accepted;
    for (auto it = updates.cbegin(); it != updates.cend(); ++it) {
        const bool replace = it.key() == QLatin1String("replace");
        if (sameHost(it.value().first) && (!replace || sameHost(it.value().second))) {
            accepted.insert(it.key(), it.value());
            continue;
        }
        const Repository &other
            = replace && sameHost(it.value().first) ? it.value().second : it.value().first;
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Ignoring the repository update of %1 for %2: it names another "
                              "host.")
                   .arg(metadata.repository.displayname(),
                       other.url().toString(QUrl::RemoveUserInfo));
    }
    return accepted;
}

MetadataJob::Status MetadataJob::setAdditionalRepositories(
    const RepositoryUpdates &announced, const FileTaskResult &result, const Metadata &metadata)
{
    Q_UNUSED(result)
    const RepositoryUpdates updates = acceptedRepositoryUpdates(announced, metadata);
    if (updates.isEmpty())
        return IndexSuccess;
    Settings &settings = m_core->settings();

    // Matching actions may still leave every repository as it was (one replaced by itself,
    // removed and added again): announced on every fetch, they would restart the run forever.
    const QSet<Repository> defaults = settings.defaultRepositories();
    if (!m_fetchedDefaults.contains(defaults))
        m_fetchedDefaults.append(defaults);
    if (settings.updateDefaultRepositories(updates) == Settings::ChangesApplied
        && settings.defaultRepositories() != defaults) {
        // Repositories that replace each other would send the run round for ever: it stops at
        // the repositories it has fetched now.
        if (m_fetchedDefaults.contains(settings.defaultRepositories())) {
            qCWarning(lcInstallerInstallLog).noquote()
                << QStringLiteral("Ignoring the repository update of %1: it leads back to "
                                  "repositories already fetched.")
                       .arg(metadata.repository.displayname());
            settings.setDefaultRepositories(defaults);
            return IndexSuccess;
        }
        // Kept in this run's settings only: they are stored with the maintenance tool when a
        // run records a change, so a command that only reads (list, search, check-updates)
        // writes nothing.
        forgetDefaultMetadata();
        return IndexRetry;
    }
    // An update that changes nothing (announced again on every fetch) must not restart the run.
    return IndexSuccess;
}

void MetadataJob::forgetDefaultMetadata()
{
    // The next pass fetches these repositories again into new folders: what was planned for the
    // old folders would only be fetched for nobody.
    // Their folders go now: nobody reads them again, and the run may go on for long.
    const QStringList directories = m_defaultMetadata.keys();
    for (const QString &directory : directories) {
        m_readIndexes.remove(directory);
        m_tempDirDeleter.releaseAndDelete(directory);
    }
    m_archiveQueue.erase(std::remove_if(m_archiveQueue.begin(), m_archiveQueue.end(),
                             [&directories](const FileTaskItem &item) {
                                 return directories.contains(item.value(CallerDataRole).toString());
                             }),
        m_archiveQueue.end());
    m_defaultMetadata.clear();
}

void MetadataJob::writeMaintenanceConfiguration()
{
    if (!m_core->isMaintainer())
        return;
    AdminRightsGuard rights(m_core);
    if (!m_core->directoryWritable(m_core->value(QStringLiteral("TargetDir"))))
        rights.gain();
    m_core->writeMaintenanceConfigFiles();
}

} // namespace Nuvex
