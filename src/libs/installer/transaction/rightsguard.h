#pragma once

// Rights gained for one step are dropped when the step ends, also when an error leaves it: the
// steps after it, a rollback among them, never run with rights they did not ask for. Holder is
// what gives the rights: gainAdminRights() (which may throw) and dropAdminRights().

#include <QtGlobal>

namespace Nuvex {

template <typename Holder>
class RightsGuard
{
    Q_DISABLE_COPY(RightsGuard)

public:
    explicit RightsGuard(Holder *holder)
        : m_holder(holder)
    {
    }
    ~RightsGuard() { drop(); }

    // Throws as the holder's gainAdminRights() does; true when this guard holds the rights.
    bool gain()
    {
        if (!m_gained)
            m_gained = m_holder->gainAdminRights();
        return m_gained;
    }

    bool gained() const { return m_gained; }

    void drop()
    {
        if (!m_gained)
            return;
        m_gained = false;
        m_holder->dropAdminRights();
    }

private:
    Holder *const m_holder;
    bool m_gained = false;
};

} // namespace Nuvex
