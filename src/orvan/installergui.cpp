/*
 * Builds the page sets of the two wizards and hands the finished sets to the script engines. Both
 * constructors register pages that share one core and differ in two places: the installer has a
 * target directory page, the maintenance wizard a restart page. Registration comes first and the
 * hand-over to the scripts last, because the hand-over walks the ids the wizard holds at that
 * moment. The restart page then follows the core's uninstaller state through a signal.
 */
#include "installergui.h"

#include "installer/core/packagemanagercore.h"
#include "installer/script/scriptengine.h"
#include "installer/wizard/componentselectionpage.h"
#include "installer/wizard/finishedpage.h"
#include "installer/wizard/introductionpage.h"
#include "installer/wizard/licenseagreementpage.h"
#include "installer/wizard/performinstallationpage.h"
#include "installer/wizard/readyforinstallationpage.h"
#include "installer/wizard/restartpage.h"
#include "installer/wizard/targetdirectorypage.h"

using Nuvex::PackageManagerCore;

namespace {

// The maintenance wizard's restart page sits right after the finished page.
const int RestartPageId = PackageManagerCore::InstallationFinished + 1;

// Control scripts and component scripts reach every page under its object name, in the
// wizard's id order; a page taken out of the wizard is not among them.
void addPagesToScriptEngines(Nuvex::PackageManagerGui *wizard, PackageManagerCore *core)
{
    const QList<int> ids = wizard->pageIds();
    for (const int id : ids) {
        // Both engines get the same page object, so a change made by a control script is also what
        // component scripts see.
        QWizardPage *page = wizard->page(id);
        core->controlScriptEngine()->addToGlobalObject(page);
        core->componentScriptEngine()->addToGlobalObject(page);
    }
}

} // namespace

InstallerGui::InstallerGui(PackageManagerCore *core)
    : Nuvex::PackageManagerGui(core)
{
    // The wizard owns a page once it is set, so the pages need no delete. Their order comes from
    // the ids, not from the order of these calls.
    setPage(PackageManagerCore::Introduction, new Nuvex::IntroductionPage(core));
    setPage(PackageManagerCore::TargetDirectory, new Nuvex::TargetDirectoryPage(core));
    setPage(PackageManagerCore::ComponentSelection, new Nuvex::ComponentSelectionPage(core));
    setPage(PackageManagerCore::LicenseCheck, new Nuvex::LicenseAgreementPage(core));
    setPage(PackageManagerCore::ReadyForInstallation, new Nuvex::ReadyForInstallationPage(core));
    setPage(PackageManagerCore::PerformInstallation, new Nuvex::PerformInstallationPage(core));
    setPage(PackageManagerCore::InstallationFinished, new Nuvex::FinishedPage(core));
    addPagesToScriptEngines(this, core);
}

InstallerGui::~InstallerGui() = default;

MaintenanceGui::MaintenanceGui(PackageManagerCore *core)
    : Nuvex::PackageManagerGui(core)
{
    // This covers later changes of the core's mode only; the state at construction is handled
    // further down, after the restart page exists.
    connect(core, &PackageManagerCore::installerBinaryMarkerChanged, this,
        &MaintenanceGui::updateRestartPage);

    setPage(PackageManagerCore::Introduction, new Nuvex::IntroductionPage(core));
    setPage(PackageManagerCore::ComponentSelection, new Nuvex::ComponentSelectionPage(core));
    setPage(PackageManagerCore::LicenseCheck, new Nuvex::LicenseAgreementPage(core));
    setPage(PackageManagerCore::ReadyForInstallation, new Nuvex::ReadyForInstallationPage(core));
    setPage(PackageManagerCore::PerformInstallation, new Nuvex::PerformInstallationPage(core));
    setPage(PackageManagerCore::InstallationFinished, new Nuvex::FinishedPage(core));

    auto *restartPage = new Nuvex::RestartPage(core);
    connect(
        restartPage, &Nuvex::RestartPage::restart, this, &Nuvex::PackageManagerGui::gotRestarted);
    setPage(RestartPageId, restartPage);
    // Must come before the pages go to the script engines, since those read the page ids as they
    // stand then.
    if (core->isUninstaller())
        wizardPageVisibilityChangeRequested(false, RestartPageId);

    addPagesToScriptEngines(this, core);
}

MaintenanceGui::~MaintenanceGui() = default;

void MaintenanceGui::updateRestartPage()
{
    // The state is read afresh from the core on each signal, so the page can be hidden and shown
    // again as the mode switches.
    wizardPageVisibilityChangeRequested(!packageManagerCore()->isUninstaller(), RestartPageId);
}
