/*
 * Asks the downloader factory, whose first answer includes the TLS check for https.
 */
#include "downloadschemes.h"

#include "lumotools/download/filedownloaderfactory.h"

namespace LumoUpdater {

QStringList supportedDownloadSchemes()
{
    return FileDownloaderFactory::supportedSchemes();
}

} // namespace LumoUpdater
