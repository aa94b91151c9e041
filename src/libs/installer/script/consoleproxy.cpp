/*
 * Writes script output to the installer's log category as debug messages, unquoted.
 */
#include "consoleproxy.h"

#include "installer/system/globals.h"

#include <QDebug>

namespace Nuvex {

void ConsoleProxy::log(const QString &log)
{
    qCDebug(lcInstallerInstallLog).noquote() << log;
}

} // namespace Nuvex
