/*
 * Prepares the process-wide state that the rest of the installer relies on: archive support,
 * built-in resources, the table of operations, download behaviour and logging. init() runs the
 * whole sequence once and calls registerOperations() as one of its steps; a process that needs
 * nothing but operations calls registerOperations() alone. The operations end up in the shared
 * factory under fixed text names, so code that has only a name can have the matching object made.
 * Nothing is returned or kept here: the effects live in the libraries' own global state.
 */
#include "init.h"

#include "installer/archive/lib7z_facade.h"
#include "installer/core/corerecoveryhost.h"
#include "installer/operations/consumeoutputoperation.h"
#include "installer/operations/copydirectoryoperation.h"
#include "installer/operations/createdesktopentryoperation.h"
#include "installer/operations/createlocalrepositoryoperation.h"
#include "installer/operations/createlinkoperation.h"
#include "installer/operations/createshortcutoperation.h"
#include "installer/operations/elevatedexecuteoperation.h"
#include "installer/operations/environmentvariableoperation.h"
#include "installer/operations/extractarchiveoperation.h"
#include "installer/operations/fakestopprocessforupdateoperation.h"
#include "installer/operations/globalsettingsoperation.h"
#include "installer/operations/installiconsoperation.h"
#include "installer/operations/licenseoperation.h"
#include "installer/operations/linereplaceoperation.h"
#include "installer/operations/minimumprogressoperation.h"
#include "installer/operations/registerfiletypeoperation.h"
#include "installer/operations/replaceoperation.h"
#include "installer/operations/selfrestartoperation.h"
#include "installer/operations/settingsoperation.h"
#include "installer/operations/simplemovefileoperation.h"
#include "installer/system/globals.h"
#include "installer/system/loggingutils.h"
#include "installer/system/useraccount.h"
#include "lumotools/download/filedownloaderfactory.h"
#include "lumotools/operations/updateoperationfactory.h"
#include "tolvtools/offlinegen/generatorinstallercreator.h"

#include <QtGlobal>

// Resources of a static library are registered by name, outside any namespace.
static void initResources()
{
    // The linker may drop a resource object of a static library that nothing refers to; this macro
    // makes the reference and registers the data, without which ":/" paths into it would not open.
    Q_INIT_RESOURCE(installerresources);
}

namespace Nuvex {

void init()
{
    Lib7z::initSevenZ();
    initResources();
    registerOperations();
    NuvexTools::installGeneratorInstallerCreator();

    // Set on the factory class, not on one downloader, so it has to be in place before the first
    // download is made.
    LumoUpdater::FileDownloaderFactory::setFollowRedirects(true);

    // Every message of every thread, the toolkit's own included, goes to the one logging
    // handler; the handler installed before is not kept.
    qInstallMessageHandler(&LoggingHandler::installedMessageHandler);
    // Logged only now because the handler has just been installed; the same lines sent earlier
    // would have gone to the previous handler.
    for (const QString &change : settledEnvironmentChanges())
        qCInfo(lcInstallerInstallLog).noquote() << change;
}

// Binds each operation class to the name under which it is requested. The name is the contract,
// not the class: renaming a class is harmless, while changing a string leaves whatever still uses
// the old name without its operation.
void registerOperations()
{
    LumoUpdater::UpdateOperationFactory &factory = LumoUpdater::UpdateOperationFactory::instance();
    // The recovery of an interrupted run makes the operations its journal names through them.
    installCoreRecoveryHost();
    factory.registerUpdateOperation<CreateShortcutOperation>(QStringLiteral("CreateShortcut"));
    factory.registerUpdateOperation<CreateDesktopEntryOperation>(
        QStringLiteral("CreateDesktopEntry"));
    factory.registerUpdateOperation<CreateLocalRepositoryOperation>(
        QStringLiteral("CreateLocalRepository"));
    // The name can differ from the class: "Extract" makes an ExtractArchiveOperation, as
    // "GlobalConfig" below makes a GlobalSettingsOperation.
    factory.registerUpdateOperation<ExtractArchiveOperation>(QStringLiteral("Extract"));
    factory.registerUpdateOperation<GlobalSettingsOperation>(QStringLiteral("GlobalConfig"));
    factory.registerUpdateOperation<EnvironmentVariableOperation>(
        QStringLiteral("EnvironmentVariable"));
    factory.registerUpdateOperation<RegisterFileTypeOperation>(QStringLiteral("RegisterFileType"));
    factory.registerUpdateOperation<SelfRestartOperation>(QStringLiteral("SelfRestart"));
    factory.registerUpdateOperation<InstallIconsOperation>(QStringLiteral("InstallIcons"));
    // "Execute" is bound to the elevated variant, so there is no separate name for it here.
    factory.registerUpdateOperation<ElevatedExecuteOperation>(QStringLiteral("Execute"));
    factory.registerUpdateOperation<FakeStopProcessForUpdateOperation>(
        QStringLiteral("FakeStopProcessForUpdate"));
    factory.registerUpdateOperation<CreateLinkOperation>(QStringLiteral("CreateLink"));
    factory.registerUpdateOperation<SimpleMoveFileOperation>(QStringLiteral("SimpleMoveFile"));
    factory.registerUpdateOperation<CopyDirectoryOperation>(QStringLiteral("CopyDirectory"));
    factory.registerUpdateOperation<ReplaceOperation>(QStringLiteral("Replace"));
    factory.registerUpdateOperation<LineReplaceOperation>(QStringLiteral("LineReplace"));
    factory.registerUpdateOperation<MinimumProgressOperation>(QStringLiteral("MinimumProgress"));
    factory.registerUpdateOperation<LicenseOperation>(QStringLiteral("License"));
    factory.registerUpdateOperation<ConsumeOutputOperation>(QStringLiteral("ConsumeOutput"));
    factory.registerUpdateOperation<SettingsOperation>(QStringLiteral("Settings"));
}

} // namespace Nuvex
