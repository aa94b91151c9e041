#pragma once

// The two wizards of the graphical run: the installer's and the maintenance tool's. They differ
// only in the pages they create; everything else is the wizard window's.

#include "installer/wizard/packagemanagergui.h"

class InstallerGui : public Nuvex::PackageManagerGui
{
    Q_OBJECT
    Q_DISABLE_COPY(InstallerGui)

public:
    explicit InstallerGui(Nuvex::PackageManagerCore *core);
    ~InstallerGui() override;
};

class MaintenanceGui : public Nuvex::PackageManagerGui
{
    Q_OBJECT
    Q_DISABLE_COPY(MaintenanceGui)

public:
    explicit MaintenanceGui(Nuvex::PackageManagerCore *core);
    ~MaintenanceGui() override;

private slots:
    // Shows the restart page unless the core is the uninstaller.
    void updateRestartPage();
};
