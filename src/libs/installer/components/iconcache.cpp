#include "iconcache.h"

#include <memory>

// The resources live in a static library: nothing pulls their object in unless it is named,
// and a program that shows a model without running the start-up routine would get no icons.
// Registering them again is harmless (the toolkit skips a collection it already has).
static void registerInstallerResources()
{
    Q_INIT_RESOURCE(installerresources);
}

namespace Nuvex {

IconCache &IconCache::instance()
{
    static std::mutex creationMutex;
    static std::unique_ptr<IconCache> cache;
    std::lock_guard<std::mutex> lock(creationMutex);
    if (!cache)
        cache.reset(new IconCache);
    return *cache;
}

IconCache::IconCache()
{
    registerInstallerResources();
    m_icons.insert(ComponentModelHelper::Install, QIcon(QStringLiteral(":/install.png")));
    m_icons.insert(ComponentModelHelper::Uninstall, QIcon(QStringLiteral(":/uninstall.png")));
    m_icons.insert(
        ComponentModelHelper::KeepInstalled, QIcon(QStringLiteral(":/keepinstalled.png")));
    m_icons.insert(
        ComponentModelHelper::KeepUninstalled, QIcon(QStringLiteral(":/keepuninstalled.png")));
}

QIcon IconCache::icon(ComponentModelHelper::InstallAction action) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_icons.value(action);
}

} // namespace Nuvex
