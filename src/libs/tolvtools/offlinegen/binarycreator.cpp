#include "binarycreator.h"

#include "installer/data/resource.h"

namespace NuvexTools {

int createBinary(BinaryCreatorArgs args, QString &errorText)
{
    Q_UNUSED(args)
    Q_UNUSED(errorText)
    return 1;
}

QSharedPointer<Nuvex::Resource> createDefaultResourceFile(
    const QString &folder, const QString &outputFile)
{
    Q_UNUSED(folder)
    Q_UNUSED(outputFile)
    return {};
}

QList<QSharedPointer<Nuvex::Resource>> createBinaryResourceFiles(
    const QStringList &projects, const QString &temporaryFolder)
{
    Q_UNUSED(projects)
    Q_UNUSED(temporaryFolder)
    return {};
}

} // namespace NuvexTools
