/*
 * Decides on entering whether the wizard ends or starts over: a needed hard restart accepts the
 * wizard and emits nothing, otherwise the Finish button is hidden and the restart() signal is
 * queued. Both paths tolerate a page without a wizard.
 */
#include "installer/wizard/restartpage.h"

#include "installer/core/packagemanagercore.h"

#include <QAbstractButton>
#include <QMetaObject>
#include <QWizard>

namespace Nuvex {

RestartPage::RestartPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QStringLiteral("RestartPage"));
    setColoredTitle(tr("Completing the %1 Setup Wizard").arg(productName()));
    setShowOnPageList(false);
}

RestartPage::~RestartPage() = default;

int RestartPage::nextId() const
{
    // Naming a following page keeps the wizard from treating this one as final.
    return PackageManagerCore::Introduction;
}

void RestartPage::entering()
{
    QWizard *owner = wizard();
    if (packageManagerCore()->needsHardRestart()) {
        if (owner)
            owner->accept();
        return;
    }
    if (owner) {
        if (QAbstractButton *finish = owner->button(QWizard::FinishButton))
            finish->setVisible(false);
    }
    // Through the event loop: the wizard must finish switching to this page before it starts
    // over.
    QMetaObject::invokeMethod(this, "restart", Qt::QueuedConnection);
}

void RestartPage::leaving() { }

} // namespace Nuvex
