/*
 * Checks the generator's arguments, gathers what the installer carries in a private folder of the
 * run, and hands it to assemble(). createBinary() goes in order: package lists from repositories
 * and folders, component archives, the meta folder with configuration and internal settings, then
 * one binary resource made from that folder by createDefaultResourceFile(). That resource and the
 * compiled extra projects form the meta collection; with compileResource set, the resource alone
 * is written as update.rcc. Caught errors end as text in errorText with exit code 1, and the
 * clean-up follows either way.
 */
#include "binarycreator.h"

#include "assemble.h"
#include "configcopy.h"
#include "resourcecompiler.h"

#include "installer/config/settings.h"
#include "installer/data/binarycontent.h"
#include "installer/data/resource.h"
#include "installer/data/resourcecollection.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "tolvtools/repositorygen/writebelow.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <sys/resource.h>

#include <algorithm>
#include <iostream>

namespace NuvexTools {

namespace {

const rlim_t MaxOpenFiles = 10240;

// Sets the soft limit to MaxOpenFiles, or to the hard limit where that is lower: a hard limit of
// 4096 gives 4096. This is best effort: when a call fails, the limit stays as it was and the run
// goes on.
void raiseOpenFileLimit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    limit.rlim_cur = std::min(MaxOpenFiles, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
}

bool existsOrIsLink(const QString &path)
{
    // exists() follows a link and is false when its target is gone; the second test lets such a
    // link count as present.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The first argument error, in the order callers have always seen them; empty when none.
QString argumentError(const BinaryCreatorArgs &args)
{
    for (const QString &folder : args.packagesDirectories) {
        if (!existsOrIsLink(folder))
            return QStringLiteral("Error: Package directory not found at the specified location.");
    }
    for (const QString &folder : args.repositoryDirectories) {
        if (!existsOrIsLink(folder))
            return QStringLiteral("Error: Only local filesystem repositories now supported.");
    }
    // Looks at the filter as the caller gave it. createBinary() adds a name of its own for
    // online-only runs, so this check has to come before that.
    if (args.onlineOnly && !args.filteredPackages.isEmpty()) {
        return QStringLiteral(
            "Error: 'online-only' option cannot be used in conjunction with the 'include' or "
            "'exclude' option. An 'online-only' installer will never contain any components "
            "apart from the root component.");
    }
    if (!existsOrIsLink(args.templateFile))
        return QStringLiteral("Error: Template not found at the specified location.");
    if (!args.configFile.isEmpty()) {
        const QFileInfo config(args.configFile);
        const QString path = config.absoluteFilePath();
        if (!config.exists())
            return QStringLiteral("Error: Config file %1 not found at the specified location.")
                .arg(path);
        if (!config.isFile())
            return QStringLiteral("Error: Configuration %1 is not a file.").arg(path);
        if (!config.isReadable())
            return QStringLiteral("Error: Config file %1 is not readable.").arg(path);
    }
    if (args.onlineOnly && args.offlineOnly)
        return QStringLiteral("You cannot use --online-only and --offline-only at the same time.");
    // A run that only compiles the resource needs no target, as its output goes to update.rcc in
    // the current folder.
    if (args.target.isEmpty() && !args.compileResource)
        return QStringLiteral("Error: Target parameter missing.");
    if (args.configFile.isEmpty())
        return QStringLiteral("Error: No configuration file selected.");
    if (args.packagesDirectories.isEmpty() && args.repositoryDirectories.isEmpty())
        return QStringLiteral("Error: Both Package directory and Repository parameters missing.");
    return QString();
}

// Every "*_meta.7z" directly inside each repository, folder by folder.
QStringList unifiedMetaArchives(const QStringList &repositoryDirectories)
{
    QStringList archives;
    for (const QString &folder : repositoryDirectories) {
        QDir dir(folder);
        dir.setNameFilters({ QStringLiteral("*_meta.7z") });
        // The match heeds case, so "a_META.7z" is not taken. Sorting by name keeps the order
        // within a folder independent of the file system.
        dir.setFilter(QDir::Files | QDir::CaseSensitive);
        dir.setSorting(QDir::Name);
        for (const QFileInfo &info : dir.entryInfoList())
            archives.append(info.absoluteFilePath());
    }
    return archives;
}

void writeInternalConfiguration(
    const QString &metaFolder, const BinaryCreatorArgs &args, const Nuvex::Settings &settings)
{
    // A configuration without repositories makes the installer offline even when nobody asked for
    // it. An online-only request overrides that, so the option together with an empty repository
    // list writes "false". Both options at once were refused by argumentError().
    bool offlineOnly = args.offlineOnly || settings.repositories().isEmpty();
    if (args.onlineOnly)
        offlineOnly = false;
    // The settings class would write through a link planted in the meta folder, and merge in
    // whatever file stands there; the one key is written as that class reads it instead.
    writeNewFileBelow(metaFolder, QStringLiteral("config/config-internal.ini"),
        QByteArray("[General]\nofflineOnly=") + (offlineOnly ? "true" : "false") + '\n');
}

// Whether the project listing leaves the path out: a name on its way starts with a dot.
bool isHiddenPath(const QString &relativePath)
{
    // "images/.brand/logo.png" counts as hidden through its second part, though the file's own
    // name has no leading dot.
    const QStringList parts = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return std::any_of(parts.cbegin(), parts.cend(),
        [](const QString &part) { return part.startsWith(QLatin1Char('.')); });
}

// A file name nobody else holds, inside the run's own folder.
QString newTemporaryFileName(const QString &folder, const QString &pattern)
{
    QTemporaryFile file(folder + QLatin1Char('/') + pattern);
    if (!file.open()) {
        throw Nuvex::Error(
            QString::fromLatin1("Cannot create temporary file: %1").arg(file.errorString()));
    }
    // The empty file stays on disk when the object is gone and so keeps the name taken until rcc
    // writes over it. It disappears with the run's folder.
    file.setAutoRemove(false);
    return file.fileName();
}

} // namespace

// Makes one binary resource from the files below folder in two compiler runs: the first lists them
// into a project, the second compiles it. The folder must be complete beforehand, since the
// listing decides what goes in. A failure throws, unlike in createBinaryResourceFiles(). The
// project files are temporary and deleted on return.
QSharedPointer<Nuvex::Resource> createDefaultResourceFile(
    const QString &folder, const QString &outputFile, const QStringList &hiddenFiles)
{
    QTemporaryFile project(folder + QLatin1String("/rccprojectXXXXXX.qrc"));
    if (!project.open())
        throw Nuvex::Error(
            QStringLiteral("Cannot create temporary file for generated rcc project file"));
    project.close();
    const QString projectPath = QFileInfo(project.fileName()).absoluteFilePath();
    // The compiler resolves paths against the folder itself; the process's current folder stays.
    QString reason;
    if (runRcc({ QStringLiteral("rcc"), QStringLiteral("-project"), QStringLiteral("-o"),
                   projectPath },
            folder, &reason)
        != 0) {
        throw Nuvex::Error(QStringLiteral("Cannot create rcc project file. ") + reason);
    }
    QStringList compile { QStringLiteral("rcc"), QStringLiteral("-binary"), QStringLiteral("-o"),
        QFileInfo(outputFile).absoluteFilePath(), projectPath };
    // Made after the listing, so the listing does not name it and the resource does not carry it.
    QTemporaryFile hiddenProject(folder + QLatin1String("/rcchiddenXXXXXX.qrc"));
    if (!hiddenFiles.isEmpty()) {
        // rcc takes the entries relative to the folder of the project file, so this second project
        // lies in the same folder and hiddenFiles must hold paths relative to it. Names are
        // escaped, as a bare ampersand would break the XML.
        QByteArray text("<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource>\n");
        for (const QString &file : hiddenFiles)
            text += "<file>" + file.toHtmlEscaped().toUtf8() + "</file>\n";
        text += "</qresource>\n</RCC>\n";
        if (!hiddenProject.open() || hiddenProject.write(text) != text.size()
            || !hiddenProject.flush()) {
            throw Nuvex::Error(
                QStringLiteral("Cannot create temporary file for generated rcc project file"));
        }
        hiddenProject.close();
        compile.append(QFileInfo(hiddenProject.fileName()).absoluteFilePath());
    }
    if (runRcc(compile, folder, &reason) != 0) {
        throw Nuvex::Error(QStringLiteral("Cannot compile rcc project file. ") + reason);
    }
    return QSharedPointer<Nuvex::Resource>(new Nuvex::Resource(outputFile, outputFile.toUtf8()));
}

QList<QSharedPointer<Nuvex::Resource>> createBinaryResourceFiles(
    const QStringList &projects, const QString &temporaryFolder)
{
    QList<QSharedPointer<Nuvex::Resource>> resources;
    // A project that is missing or does not compile is left out without an error, so the result
    // can be shorter than the list, or empty. After a failed compilation the reserved output file
    // is deleted again.
    for (const QString &project : projects) {
        if (!QFileInfo(project).isFile())
            continue;
        const QString output
            = newTemporaryFileName(temporaryFolder, QStringLiteral("resource-XXXXXX.rcc"));
        if (runRcc({ QStringLiteral("rcc"), QStringLiteral("-binary"), QStringLiteral("-o"), output,
                QFileInfo(project).absoluteFilePath() })
            == 0) {
            resources.append(
                QSharedPointer<Nuvex::Resource>(new Nuvex::Resource(output, output.toUtf8())));
        } else {
            QFile::remove(output);
        }
    }
    return resources;
}

// "Setup.dmg" becomes "Setup"; other names, "Setup.DMG" included, pass unchanged.
QString installerOutputPath(const QString &target)
{
    if (target.endsWith(QLatin1String(".dmg")))
        return target.chopped(4);
    return target;
}

int createBinary(BinaryCreatorArgs args, QString &errorText)
{
    raiseOpenFileLimit();
    const QString argumentText = argumentError(args);
    if (!argumentText.isEmpty()) {
        errorText = argumentText;
        return 1;
    }
    if (args.onlineOnly) {
        // No component bears this name, so none passes the filter.
        args.filteredPackages.append(
            QStringLiteral("X_fake_filter_component_for_online_only_installer_X"));
        args.filterType = Include;
    }

    qDebug() << "Parsed arguments, ok.";
    // Declared outside the try so that the clean-up can clear it after an exception too.
    Input input;
    int exitCode = 1;
    QTemporaryDir run;
    if (!run.isValid()) {
        errorText
            = QString::fromLatin1("Cannot create a temporary folder: %1").arg(run.errorString());
        return 1;
    }
    // The folder is deleted by the explicit call at the end, once the resource manager has been
    // cleared.
    run.setAutoRemove(false);
    const QString metaFolder = run.filePath(QStringLiteral("meta"));
    const QString repositoryFolder = run.filePath(QStringLiteral("repository"));

    try {
        Nuvex::mkpath(metaFolder);
        Nuvex::mkpath(repositoryFolder);
        // Read as the installer reads it: a configuration that an installer accepts (with a
        // warning for what it does not know) makes an offline installer too, and the copy below
        // keeps what neither knows unchanged.
        const Nuvex::Settings settings = Nuvex::Settings::fromFileAndPrefix(args.configFile,
            QFileInfo(args.configFile).absolutePath(), Nuvex::Settings::RelaxedParseMode);

        PackageInfoVector packages;
        QStringList metaArchives;
        if (!args.repositoryDirectories.isEmpty()) {
            packages = createListOfRepositoryPackages(
                args.repositoryDirectories, &args.filteredPackages, args.filterType);
            metaArchives = unifiedMetaArchives(args.repositoryDirectories);
        }
        if (!args.packagesDirectories.isEmpty()) {
            PackageInfoVector fromFolders = createListOfPackages(
                args.packagesDirectories, &args.filteredPackages, args.filterType, {});
            // Before any archive is packed: a name given twice would replace a collection.
            checkComponentNames(packages + fromFolders);
            copyComponentData(args.packagesDirectories, repositoryFolder, fromFolders,
                args.archiveSuffix, args.compression);
            packages += fromFolders;
        }
        // From here to the internal configuration the meta folder is filled. Its files are listed
        // once, in createDefaultResourceFile(), so a file added after that would not reach the
        // installer.
        copyMetaData(metaFolder, repositoryFolder, packages, settings.applicationName(),
            settings.version(), metaArchives);
        QStringList configurationFiles;
        copyConfigData(
            args.configFile, metaFolder + QLatin1String("/installer-config"), &configurationFiles);
        writeInternalConfiguration(metaFolder, args, settings);
        // A product image may have a hidden name; the installer shows it all the same.
        QStringList hiddenFiles;
        // The collected paths are relative to installer-config, while the project needs them
        // relative to the meta folder: ".logo.png" becomes "installer-config/.logo.png".
        for (const QString &file : qAsConst(configurationFiles)) {
            if (isHiddenPath(file))
                hiddenFiles.append(QLatin1String("installer-config/") + file);
        }

        if (args.compileResource) {
            createDefaultResourceFile(
                metaFolder, QDir::currentPath() + QLatin1String("/update.rcc"), hiddenFiles);
            exitCode = 0;
        } else {
            Nuvex::ResourceCollection meta(Nuvex::BinaryContent::MetaResourcesCollection);
            // The compiled file goes beside the meta folder, not into it, so the listing of that
            // folder cannot pick it up.
            meta.appendResource(createDefaultResourceFile(metaFolder,
                newTemporaryFileName(run.path(), QStringLiteral("meta-XXXXXX.rcc")), hiddenFiles));
            meta.appendResources(createBinaryResourceFiles(args.resourceProjects, run.path()));
            input.resourceManager.insertCollection(meta);
            input.packages = packages;
            input.outputPath = args.target;
            input.templatePath = args.templateFile;
            input.temporaryFolder = run.path();
            qDebug() << "Creating the binary";
            // Some failures come back as 1 with the text already set, others as exceptions, which
            // the handlers below turn into the same form.
            exitCode = assemble(input, settings, args.signingIdentity, &errorText);
        }
    } catch (const Nuvex::Error &error) {
        // The output is only ever replaced whole, so an earlier installer is left as it was.
        std::cerr << "Caught exception: " << error.message().toLocal8Bit().constData() << std::endl;
        errorText = error.message();
        exitCode = 1;
    } catch (...) {
        // Keeps exceptions of other types from skipping the clean-up.
        std::cerr << "Unknown exception caught" << std::endl;
        errorText = QStringLiteral("Unknown exception caught");
        exitCode = 1;
    }

    qDebug() << "Cleaning up...";
    // The meta resources and the compiled projects lie inside the run's folder too.
    input.resourceManager.clear();
    Nuvex::removeDirectory(run.path(), true);
    return exitCode;
}

} // namespace NuvexTools
