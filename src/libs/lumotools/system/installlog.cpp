/*
 * Builds the category on the first call, then returns that object.
 */
#include "installlog.h"

namespace Nuvex {

const QLoggingCategory &lcInstallerInstallLog()
{
    static const QLoggingCategory category("tolv.installer.installlog");
    return category;
}

} // namespace Nuvex
