#pragma once

#include <QLoggingCategory>

namespace Nuvex {

// The installation log's category, in which the installer and the toolkit's process helpers
// below it log alike.
const QLoggingCategory &lcInstallerInstallLog();

} // namespace Nuvex
