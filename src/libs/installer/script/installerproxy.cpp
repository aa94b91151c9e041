/*
 * Turns the core's component objects into script values through the engine; both pointers are
 * borrowed, so their objects must outlive the calls.
 */
#include "installerproxy.h"

#include "scriptengine.h"

#include "installer/core/packagemanagercore.h"

namespace Nuvex {

InstallerProxy::InstallerProxy(ScriptEngine *engine, PackageManagerCore *core)
    : m_engine(engine)
    , m_core(core)
{
}

QJSValue InstallerProxy::components(const QString &regexp) const
{
    // A script can loop over this empty array, whereas componentByName() gives undefined without a
    // core.
    if (!m_core)
        return m_engine->newArray();

    const QList<QObject *> all
        = m_core->componentObjects(PackageManagerCore::ComponentType::All, regexp);
    // Filled by index, keeping the core's order.
    QJSValue result = m_engine->newArray(uint(all.size()));
    for (int i = 0; i < all.size(); ++i)
        result.setProperty(quint32(i), m_engine->newQObject(all.at(i)));
    return result;
}

QJSValue InstallerProxy::componentByName(const QString &componentName)
{
    if (!m_core)
        return QJSValue();
    return m_engine->newQObject(m_core->componentObject(componentName));
}

} // namespace Nuvex
