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
    Q_UNUSED(regexp)
    // The core's component lists join the core with the components.
    return m_engine->newArray();
}

QJSValue InstallerProxy::componentByName(const QString &componentName)
{
    Q_UNUSED(componentName)
    if (!m_core)
        return QJSValue();
    return QJSValue(QJSValue::NullValue);
}

} // namespace Nuvex
