#pragma once

#include <QStringList>

namespace LumoUpdater {

// The URL schemes for which a downloader exists, in the order the downloader factory registers
// them. Everything that asks "can this URL be downloaded?" reads this one list, so the
// repository model and the downloaders never disagree.
QStringList supportedDownloadSchemes();

} // namespace LumoUpdater
