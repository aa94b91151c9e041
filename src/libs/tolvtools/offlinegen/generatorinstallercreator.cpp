/*
 * Lets the installer core build offline installers through createBinary, by installing one
 * process-wide object that translates the core's request into generator arguments.
 */
#include "generatorinstallercreator.h"

#include "binarycreator.h"

#include "installer/core/offlineinstallercreator.h"

namespace NuvexTools {

namespace {

class GeneratorInstallerCreator : public Nuvex::OfflineInstallerCreator
{
public:
    QString outputPath(const QString &target) const override { return installerOutputPath(target); }

    bool create(const Request &request, QString *errorText) const override
    {
        // Fields not set here keep their defaults, so the archives stay "7z" with Normal
        // compression.
        BinaryCreatorArgs args;
        args.target = request.target;
        args.templateFile = request.templateFile;
        args.offlineOnly = true;
        args.configFile = request.configFile;
        args.filterType = Include;
        args.filteredPackages = request.packages;
        args.repositoryDirectories = request.repositoryDirectories;
        // createBinary returns 0 for success. errorText is dereferenced, so the caller must pass a
        // valid pointer.
        return createBinary(args, *errorText) == 0;
    }
};

} // namespace

void installGeneratorInstallerCreator()
{
    // Kept for the life of the process, as the cores that use it may be.
    static const GeneratorInstallerCreator *const creator = new GeneratorInstallerCreator;
    Nuvex::OfflineInstallerCreator::install(creator);
}

} // namespace NuvexTools
