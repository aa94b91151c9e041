#pragma once

#include "packagemanagercore.h"

namespace Nuvex {

// Rights gained for one step are dropped when the step ends, also when an error leaves it: the
// steps after it, a rollback among them, never run with rights they did not ask for.
class AdminRightsGuard
{
    Q_DISABLE_COPY(AdminRightsGuard)

public:
    explicit AdminRightsGuard(PackageManagerCore *core)
        : m_core(core)
    {
    }
    ~AdminRightsGuard() { drop(); }

    // Throws as the core's gainAdminRights() does; true when this guard holds the rights.
    bool gain()
    {
        if (!m_gained)
            m_gained = m_core->gainAdminRights();
        return m_gained;
    }

    bool gained() const { return m_gained; }

    void drop()
    {
        if (!m_gained)
            return;
        m_gained = false;
        m_core->dropAdminRights();
    }

private:
    PackageManagerCore *const m_core;
    bool m_gained = false;
};

} // namespace Nuvex
