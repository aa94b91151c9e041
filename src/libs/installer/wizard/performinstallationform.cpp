#include "installer/wizard/performinstallationform.h"

namespace Nuvex {

PerformInstallationForm::PerformInstallationForm(QObject *parent)
    : QObject(parent)
{
}

void PerformInstallationForm::setupUi(QWidget *) { }
void PerformInstallationForm::setDetailsWidgetVisible(bool) { }
bool PerformInstallationForm::isShowingDetails() const
{
    return false;
}
void PerformInstallationForm::enableDetails() { }
void PerformInstallationForm::setDetailsButtonEnabled(bool) { }
void PerformInstallationForm::startUpdateProgress() { }
void PerformInstallationForm::stopUpdateProgress() { }
void PerformInstallationForm::appendProgressDetails(const QString &) { }
void PerformInstallationForm::updateProgress() { }
void PerformInstallationForm::toggleDetails() { }
void PerformInstallationForm::clearDetailsBrowser() { }
void PerformInstallationForm::onDownloadStatusChanged(const QString &) { }
void PerformInstallationForm::setImageFromFileName(const QString &) { }

} // namespace Nuvex
