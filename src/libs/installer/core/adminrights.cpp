// Administrator rights for the steps that need them: gained through the privileged server's
// channel, counted, and dropped when the last step that gained them ends.
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "corehelpers_p.h"

#include "installer/remote/adminauthorization.h"
#include "installer/remote/remoteclient.h"
#include "installer/system/errors.h"

namespace Nuvex {

bool PackageManagerCore::gainAdminRights()
{
    if (AdminAuthorization::hasAdminRights())
        return true;
    // A command line gains rights as the wizard does: the system's launcher asks on the terminal
    // where no window can, and the fallback command works from any shell. Only the text of a
    // failure tells them apart.
    const QString failure = isCommandLineInstance()
        ? translated("Cannot elevate access rights while running from command line. "
                     "Please restart the application as administrator.")
        : translated("Error while elevating access rights.");
    // Counted before the channel is switched on: a drop of another step that ends meanwhile
    // then leaves it on.
    {
        std::lock_guard<std::mutex> lock(m_adminRightsMutex);
        ++m_adminRightsGains;
    }
    RemoteClient::instance().setActive(true);
    if (!RemoteClient::instance().isActive()) {
        dropAdminRights();
        m_elevationRefused = true;
        throw Error(failure);
    }
    return true;
}

void PackageManagerCore::dropAdminRights()
{
    // A drop without a gain (as root, where nothing was counted) switches the channel off as
    // before.
    std::lock_guard<std::mutex> lock(m_adminRightsMutex);
    if (m_adminRightsGains > 0 && --m_adminRightsGains > 0)
        return;
    RemoteClient::instance().setActive(false);
}

} // namespace Nuvex
