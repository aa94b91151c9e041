#include "installergui.h"

InstallerGui::InstallerGui(Nuvex::PackageManagerCore *core)
    : Nuvex::PackageManagerGui(core)
{
}

InstallerGui::~InstallerGui() = default;

MaintenanceGui::MaintenanceGui(Nuvex::PackageManagerCore *core)
    : Nuvex::PackageManagerGui(core)
{
}

MaintenanceGui::~MaintenanceGui() = default;

void MaintenanceGui::updateRestartPage() { }
