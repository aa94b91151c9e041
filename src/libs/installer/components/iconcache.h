#pragma once

#include "componentmodelhelper.h"

#include <QHash>
#include <QIcon>

#include <mutex>

namespace Nuvex {

// The icons of the install actions, loaded once per process from the installer's resources and
// shared by every component model. Made on first use by whichever thread asks first and
// destroyed at exit.
class IconCache
{
    Q_DISABLE_COPY(IconCache)

public:
    static IconCache &instance();

    // The icon of the action, or an empty icon for an action without one.
    QIcon icon(ComponentModelHelper::InstallAction action) const;

private:
    IconCache();

    mutable std::mutex m_mutex;
    QHash<int, QIcon> m_icons;
};

} // namespace Nuvex
