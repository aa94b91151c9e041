#include "componentselectionpage.h"
#include "componentselectionpage_p.h"

#include <QShowEvent>

namespace Nuvex {

ComponentSelectionPagePrivate::ComponentSelectionPagePrivate(
    ComponentSelectionPage *qq, PackageManagerCore *core)
    : q(qq)
    , m_core(core)
{
}

ComponentSelectionPagePrivate::~ComponentSelectionPagePrivate() = default;

void ComponentSelectionPagePrivate::updateTreeView() { }
void ComponentSelectionPagePrivate::showCategoryLayout(bool) { }
void ComponentSelectionPagePrivate::setupCategoryLayout() { }
void ComponentSelectionPagePrivate::showCompressedRepositoryButton() { }
void ComponentSelectionPagePrivate::hideCompressedRepositoryButton() { }
void ComponentSelectionPagePrivate::allowCompressedRepositoryInstall()
{
    m_allowCompressedRepositoryInstall = true;
}
void ComponentSelectionPagePrivate::currentSelectedChanged(const QModelIndex &) { }
void ComponentSelectionPagePrivate::selectAll() { }
void ComponentSelectionPagePrivate::deselectAll() { }
void ComponentSelectionPagePrivate::enableRepositoryCategory(const QString &, bool) { }
void ComponentSelectionPagePrivate::updateWidgetVisibility(bool) { }
void ComponentSelectionPagePrivate::fetchRepositoryCategories() { }
void ComponentSelectionPagePrivate::customButtonClicked(int) { }
void ComponentSelectionPagePrivate::onProgressChanged(int) { }
void ComponentSelectionPagePrivate::setMessage(const QString &) { }
void ComponentSelectionPagePrivate::setTotalProgress(int) { }
void ComponentSelectionPagePrivate::selectDefault() { }
void ComponentSelectionPagePrivate::onModelStateChanged(ComponentModel::ModelState) { }

ComponentSelectionPage::ComponentSelectionPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , d(new ComponentSelectionPagePrivate(this, core))
{
    setObjectName(QStringLiteral("ComponentSelectionPage"));
}

ComponentSelectionPage::~ComponentSelectionPage()
{
    delete d;
}

bool ComponentSelectionPage::isComplete() const
{
    return PackageManagerPage::isComplete();
}

void ComponentSelectionPage::selectAll() { }
void ComponentSelectionPage::deselectAll() { }
void ComponentSelectionPage::selectDefault() { }
void ComponentSelectionPage::selectComponent(const QString &) { }
void ComponentSelectionPage::deselectComponent(const QString &) { }
void ComponentSelectionPage::allowCompressedRepositoryInstall() { }
bool ComponentSelectionPage::addVirtualComponentToUninstall(const QString &)
{
    return false;
}
void ComponentSelectionPage::entering() { }
void ComponentSelectionPage::leaving() { }
void ComponentSelectionPage::showEvent(QShowEvent *event)
{
    PackageManagerPage::showEvent(event);
}
void ComponentSelectionPage::setModified(bool modified)
{
    setComplete(modified);
}

} // namespace Nuvex
