#include "configcopy.h"

#include <QFileInfo>

namespace NuvexTools {

void copyConfigData(const QString &configFile, const QString &targetDir)
{
    Q_UNUSED(configFile)
    Q_UNUSED(targetDir)
}

void copyHighDPIImage(const QFileInfo &source, const QString &kind, const QString &target)
{
    Q_UNUSED(source)
    Q_UNUSED(kind)
    Q_UNUSED(target)
}

} // namespace NuvexTools
