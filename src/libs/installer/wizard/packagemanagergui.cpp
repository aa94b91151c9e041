#include "packagemanagergui.h"
#include "packagemanagergui_p.h"

#include <QEvent>
#include <QListWidget>
#include <QShowEvent>

namespace Nuvex {

PackageManagerGui::Private::Private()
{
    m_wizardButtonTypes.insert(QWizard::BackButton, QLatin1String("QWizard::BackButton"));
    m_wizardButtonTypes.insert(QWizard::NextButton, QLatin1String("QWizard::NextButton"));
    m_wizardButtonTypes.insert(QWizard::CommitButton, QLatin1String("QWizard::CommitButton"));
    m_wizardButtonTypes.insert(QWizard::FinishButton, QLatin1String("QWizard::FinishButton"));
    m_wizardButtonTypes.insert(QWizard::CancelButton, QLatin1String("QWizard::CancelButton"));
    m_wizardButtonTypes.insert(QWizard::HelpButton, QLatin1String("QWizard::HelpButton"));
    m_wizardButtonTypes.insert(QWizard::CustomButton1, QLatin1String("QWizard::CustomButton1"));
    m_wizardButtonTypes.insert(QWizard::CustomButton2, QLatin1String("QWizard::CustomButton2"));
    m_wizardButtonTypes.insert(QWizard::CustomButton3, QLatin1String("QWizard::CustomButton3"));
    m_wizardButtonTypes.insert(QWizard::Stretch, QLatin1String("QWizard::Stretch"));
}

PackageManagerGui::PackageManagerGui(PackageManagerCore *core, QWidget *parent)
    : QWizard(parent)
    , d(new Private)
    , m_core(core)
{
}

PackageManagerGui::~PackageManagerGui()
{
    delete d;
}

QWizard::WizardStyle PackageManagerGui::getStyle(const QString &name)
{
    Q_UNUSED(name)
    return QWizard::ModernStyle;
}

void PackageManagerGui::loadControlScript(const QString &) { }

void PackageManagerGui::callControlScriptMethod(const QString &) { }

void PackageManagerGui::executeControlScript(int) { }

QWidget *PackageManagerGui::pageById(int id) const
{
    return page(id);
}

QWidget *PackageManagerGui::pageByObjectName(const QString &) const
{
    return nullptr;
}

QWidget *PackageManagerGui::currentPageWidget() const
{
    return currentPage();
}

QWidget *PackageManagerGui::pageWidgetByObjectName(const QString &) const
{
    return nullptr;
}

QString PackageManagerGui::defaultButtonText(int) const
{
    return QString();
}

void PackageManagerGui::clickButton(int, int) { }

void PackageManagerGui::clickButton(const QString &, int) const { }

bool PackageManagerGui::isButtonEnabled(int)
{
    return false;
}

void PackageManagerGui::showSettingsButton(bool) { }

void PackageManagerGui::setSettingsButtonEnabled(bool) { }

void PackageManagerGui::setSilent(bool silent)
{
    d->m_silent = silent;
}

bool PackageManagerGui::isSilent() const
{
    return d->m_silent;
}

void PackageManagerGui::setTextItems(QObject *, const QStringList &) { }

void PackageManagerGui::updateButtonLayout() { }

void PackageManagerGui::cancelButtonClicked() { }

void PackageManagerGui::reject()
{
    cancelButtonClicked();
}

void PackageManagerGui::rejectWithoutPrompt()
{
    QDialog::reject();
}

void PackageManagerGui::showFinishedPage() { }

void PackageManagerGui::setModified(bool value)
{
    d->m_modified = value;
}

void PackageManagerGui::setMaxSize() { }

void PackageManagerGui::updatePageListWidget() { }

void PackageManagerGui::wizardPageInsertionRequested(QWidget *, PackageManagerCore::WizardPage) { }

void PackageManagerGui::wizardPageRemovalRequested(QWidget *) { }

void PackageManagerGui::wizardWidgetInsertionRequested(
    QWidget *, PackageManagerCore::WizardPage, int)
{
}

void PackageManagerGui::wizardWidgetRemovalRequested(QWidget *) { }

void PackageManagerGui::wizardPageVisibilityChangeRequested(bool, int) { }

void PackageManagerGui::setValidatorForCustomPageRequested(
    Component *, const QString &, const QString &)
{
}

void PackageManagerGui::setAutomatedPageSwitchEnabled(bool request)
{
    d->m_autoSwitchPage = request;
}

bool PackageManagerGui::event(QEvent *event)
{
    return QWizard::event(event);
}

void PackageManagerGui::showEvent(QShowEvent *event)
{
    QWizard::showEvent(event);
}

void PackageManagerGui::onLanguageChanged() { }

void PackageManagerGui::customButtonClicked(int) { }

void PackageManagerGui::dependsOnLocalInstallerBinary() { }

void PackageManagerGui::currentPageChanged(int) { }

} // namespace Nuvex
