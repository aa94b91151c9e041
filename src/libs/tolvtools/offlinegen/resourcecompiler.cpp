#include "resourcecompiler.h"

namespace NuvexTools {

int runRcc(const QStringList &arguments, const QString &workingDirectory)
{
    Q_UNUSED(arguments)
    Q_UNUSED(workingDirectory)
    return 1;
}

QStringList listResourceFiles(const QString &root)
{
    Q_UNUSED(root)
    return {};
}

} // namespace NuvexTools
