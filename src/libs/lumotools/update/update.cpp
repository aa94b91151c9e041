/*
 * Keeps its own copies of an index entry and its source; a value the entry lacks yields the
 * caller's default.
 */
#include "lumotools/update/update.h"

namespace LumoUpdater {

Update::Update(const Nuvex::PackageSource &source, const UpdateInfo &info)
    : m_packageSource(source)
    , m_updateInfo(info)
{
}

QVariant Update::data(const QString &name, const QVariant &defaultValue) const
{
    return m_updateInfo.data.value(name, defaultValue);
}

Nuvex::PackageSource Update::packageSource() const
{
    return m_packageSource;
}

} // namespace LumoUpdater
