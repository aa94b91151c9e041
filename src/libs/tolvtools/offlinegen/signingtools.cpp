#include "signingtools.h"

namespace NuvexTools {

SigningTools::SigningTools()
    : m_codesign(QStringLiteral("codesign"))
    , m_diskImage(QStringLiteral("/usr/bin/hdiutil"))
{
}

bool SigningTools::sign(const QString &path, const QString &identity, QString *errorMessage) const
{
    Q_UNUSED(path)
    Q_UNUSED(identity)
    Q_UNUSED(errorMessage)
    return false;
}

bool SigningTools::createDiskImage(const QString &imagePath, const QString &sourceFolder,
    const QString &volumeName, QString *errorMessage) const
{
    Q_UNUSED(imagePath)
    Q_UNUSED(sourceFolder)
    Q_UNUSED(volumeName)
    Q_UNUSED(errorMessage)
    return false;
}

} // namespace NuvexTools
