#include "licenseagreementpage.h"

#include <QAbstractButton>
#include <QEvent>

namespace Nuvex {

LicenseAgreementPage::ClickForwarder::ClickForwarder(QAbstractButton *button)
    : QObject(button)
    , m_abstractButton(button)
{
}

bool LicenseAgreementPage::ClickForwarder::eventFilter(QObject *object, QEvent *event)
{
    return QObject::eventFilter(object, event);
}

LicenseAgreementPage::LicenseAgreementPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QStringLiteral("LicenseAgreementPage"));
}

LicenseAgreementPage::~LicenseAgreementPage() = default;

bool LicenseAgreementPage::isComplete() const
{
    return false;
}
void LicenseAgreementPage::entering() { }
void LicenseAgreementPage::openLicenseUrl(const QUrl &) { }
void LicenseAgreementPage::currentItemChanged(QListWidgetItem *) { }
void LicenseAgreementPage::createLicenseWidgets() { }
void LicenseAgreementPage::updateUi() { }

} // namespace Nuvex
