#include "networkbearers.h"

#include <QCoreApplication>
#include <QNetworkConfigurationManager>
#include <QStringList>

namespace LumoUpdater {

void keepNetworkBearersOut()
{
    // The bearer registry looks for its plugins once, when it is first made, in the plugin
    // folders of that moment; made here with none, it holds no engines and never looks again.
    // The plugin folders are put back at once for everything else (platforms, image formats):
    // the toolkit's plugin loaders skip folders they have already read.
    const QStringList folders = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths(QStringList());
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    {
        const QNetworkConfigurationManager bearers;
        Q_UNUSED(bearers.capabilities());
    }
    QT_WARNING_POP
    QCoreApplication::setLibraryPaths(folders);
}

} // namespace LumoUpdater
