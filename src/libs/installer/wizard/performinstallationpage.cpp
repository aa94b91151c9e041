#include "installer/wizard/performinstallationpage.h"

#include "installer/wizard/performinstallationform.h"

namespace Nuvex {

PerformInstallationPage::PerformInstallationPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , m_performInstallationForm(new PerformInstallationForm(this))
{
    setObjectName(QStringLiteral("PerformInstallationPage"));
}

PerformInstallationPage::~PerformInstallationPage() = default;

bool PerformInstallationPage::isAutoSwitching() const
{
    return true;
}
bool PerformInstallationPage::isInterruptible() const
{
    return true;
}
void PerformInstallationPage::entering() { }
void PerformInstallationPage::leaving() { }
void PerformInstallationPage::setTitleMessage(const QString &) { }
void PerformInstallationPage::changeCurrentImage() { }
void PerformInstallationPage::installationStarted() { }
void PerformInstallationPage::installationFinished() { }
void PerformInstallationPage::uninstallationStarted() { }
void PerformInstallationPage::uninstallationFinished() { }
void PerformInstallationPage::toggleDetailsWereChanged() { }
void PerformInstallationPage::updatePageListTitle() { }

} // namespace Nuvex
