#include "downloadschemes.h"

namespace LumoUpdater {

QStringList supportedDownloadSchemes()
{
    static const QStringList schemes { QLatin1String("file"), QLatin1String("ftp"),
        QLatin1String("http"), QLatin1String("resource"), QLatin1String("https") };
    return schemes;
}

} // namespace LumoUpdater
