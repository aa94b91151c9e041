#include "installer/wizard/readyforinstallationpage.h"

namespace Nuvex {

ReadyForInstallationPage::ReadyForInstallationPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QStringLiteral("ReadyForInstallationPage"));
}

ReadyForInstallationPage::~ReadyForInstallationPage() = default;

void ReadyForInstallationPage::entering() { }

void ReadyForInstallationPage::leaving() { }

void ReadyForInstallationPage::updatePageListTitle() { }

} // namespace Nuvex
