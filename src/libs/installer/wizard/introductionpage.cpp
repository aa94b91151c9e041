#include "introductionpage.h"

namespace Nuvex {

IntroductionPage::IntroductionPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QStringLiteral("IntroductionPage"));
}

IntroductionPage::~IntroductionPage() = default;

void IntroductionPage::showAll() { }
void IntroductionPage::hideAll() { }
void IntroductionPage::showMetaInfoUpdate() { }
void IntroductionPage::showMaintenanceTools() { }
void IntroductionPage::setMaintenanceToolsEnabled(bool) { }
bool IntroductionPage::validRepositoriesAvailable() const
{
    return false;
}
void IntroductionPage::initializePage() { }
bool IntroductionPage::validatePage()
{
    return true;
}
int IntroductionPage::nextId() const
{
    return PackageManagerPage::nextId();
}
void IntroductionPage::entering() { }
void IntroductionPage::leaving() { }
void IntroductionPage::onCoreNetworkSettingsChanged() { }
void IntroductionPage::setMessage(const QString &) { }
void IntroductionPage::onProgressChanged(int) { }
void IntroductionPage::setTotalProgress(int) { }
void IntroductionPage::setErrorMessage(const QString &) { }
void IntroductionPage::setPackageManager(bool) { }
void IntroductionPage::setUpdater(bool) { }
void IntroductionPage::setUninstaller(bool) { }
void IntroductionPage::choose(bool) { }
void IntroductionPage::resetProgress() { }

} // namespace Nuvex
