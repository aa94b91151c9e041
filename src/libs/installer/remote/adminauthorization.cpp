#include "adminauthorization.h"

#include <unistd.h>

namespace Nuvex {

bool AdminAuthorization::execute(QWidget *parent, const QString &program,
                                 const QStringList &arguments)
{
    Q_UNUSED(parent)
    Q_UNUSED(program)
    Q_UNUSED(arguments)
    // Elevation arrives with the privileged server.
    return false;
}

bool AdminAuthorization::hasAdminRights()
{
    return geteuid() == 0;
}

} // namespace Nuvex
