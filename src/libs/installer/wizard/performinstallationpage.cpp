#include "installer/wizard/performinstallationpage.h"

#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/interaction/progresscoordinator.h"
#include "installer/system/loggingutils.h"
#include "installer/wizard/packagemanagergui.h"
#include "installer/wizard/performinstallationform.h"

#include <QAbstractButton>
#include <QPixmap>

namespace Nuvex {

PerformInstallationPage::PerformInstallationPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , m_performInstallationForm(new PerformInstallationForm(this))
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("PerformInstallationPage"));
    updatePageListTitle();

    m_performInstallationForm->setupUi(this);
    m_imageChangeTimer.setInterval(10000);
    // The run starts through the event loop, so that the page is shown before the work begins.
    // It belongs to the entry: a page left before (the wizard rejected or started over) starts
    // nothing, and entries in quick succession start one run.
    m_runStartTimer.setSingleShot(true);
    m_runStartTimer.setInterval(30);
    connect(&m_runStartTimer, &QTimer::timeout, core, [core] {
        if (core->isUninstaller())
            core->runUninstaller();
        else if (core->isMaintainer())
            core->runPackageUpdater();
        else
            core->runInstaller();
    });
    // Cancel confirmed before the start (a script answers at once) cancels the run that has not
    // begun; the run would set its own status and go on regardless. There is nothing to undo,
    // and the wizard moves on as after a canceled run.
    connect(core, &PackageManagerCore::installationInterrupted, this, [this] {
        if (!m_runStartTimer.isActive())
            return;
        m_runStartTimer.stop();
        installationFinished();
        if (PackageManagerGui *wizard = gui())
            QMetaObject::invokeMethod(
                wizard, &PackageManagerGui::showFinishedPage, Qt::QueuedConnection);
    });

    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    connect(coordinator, &ProgressCoordinator::detailTextChanged, m_performInstallationForm,
        &PerformInstallationForm::appendProgressDetails);
    connect(coordinator, &ProgressCoordinator::detailTextResetNeeded, m_performInstallationForm,
        &PerformInstallationForm::clearDetailsBrowser);
    connect(m_performInstallationForm, &PerformInstallationForm::showDetailsChanged, this,
        &PerformInstallationPage::toggleDetailsWereChanged);

    connect(core, &PackageManagerCore::installationStarted, this,
        &PerformInstallationPage::installationStarted);
    connect(core, &PackageManagerCore::installationFinished, this,
        &PerformInstallationPage::installationFinished);
    connect(core, &PackageManagerCore::uninstallationStarted, this,
        &PerformInstallationPage::uninstallationStarted);
    connect(core, &PackageManagerCore::uninstallationFinished, this,
        &PerformInstallationPage::uninstallationFinished);
    connect(core, &PackageManagerCore::titleMessageChanged, this,
        &PerformInstallationPage::setTitleMessage);
    connect(this, &PerformInstallationPage::setAutomatedPageSwitchEnabled, core,
        &PackageManagerCore::setAutomatedPageSwitchEnabled);
    connect(core, &PackageManagerCore::installerBinaryMarkerChanged, this,
        &PerformInstallationPage::updatePageListTitle);
    connect(
        &m_imageChangeTimer, &QTimer::timeout, this, &PerformInstallationPage::changeCurrentImage);

    m_performInstallationForm->setDetailsWidgetVisible(true);
    setCommitPage(true);
}

PerformInstallationPage::~PerformInstallationPage()
{
    delete m_performInstallationForm;
}

bool PerformInstallationPage::isAutoSwitching() const
{
    return !m_performInstallationForm->isShowingDetails();
}

bool PerformInstallationPage::isInterruptible() const
{
    return true;
}

void PerformInstallationPage::entering()
{
    setComplete(false);

    m_performInstallationForm->enableDetails();
    emit setAutomatedPageSwitchEnabled(true);

    changeCurrentImage();
    if (packageManagerCore()->settings().productImages().count() > 1)
        m_imageChangeTimer.start();

    if (LoggingHandler::instance().isVerbose())
        m_performInstallationForm->toggleDetails();

    PackageManagerCore *core = packageManagerCore();
    if (core->isUninstaller()) {
        setButtonText(QWizard::CommitButton, tr("U&ninstall"));
        setColoredTitle(tr("Uninstalling %1").arg(productName()));
    } else if (core->isMaintainer()) {
        setButtonText(QWizard::CommitButton, tr("&Update"));
        setColoredTitle(tr("Updating components of %1").arg(productName()));
    } else {
        setButtonText(QWizard::CommitButton, tr("&Install"));
        setColoredTitle(tr("Installing %1").arg(productName()));
    }
    m_runStartTimer.start();
}

void PerformInstallationPage::leaving()
{
    if (PackageManagerGui *wizard = gui())
        setButtonText(QWizard::CommitButton, wizard->defaultButtonText(QWizard::CommitButton));
    m_imageChangeTimer.stop();
    m_runStartTimer.stop();
}

void PerformInstallationPage::setTitleMessage(const QString &title)
{
    setColoredTitle(title);
}

void PerformInstallationPage::changeCurrentImage()
{
    const QStringList productImages = packageManagerCore()->settings().productImages();
    if (productImages.isEmpty())
        return;

    QString nextImage;
    if (m_currentImage.isEmpty() || m_currentImage == productImages.last())
        nextImage = productImages.first();
    else // An image no longer listed gives -1, so the rotation starts over with the first.
        nextImage = productImages.value(productImages.indexOf(m_currentImage) + 1);

    if (nextImage != m_currentImage) {
        m_performInstallationForm->setImageFromFileName(nextImage);
        m_currentImage = nextImage;
    }
}

void PerformInstallationPage::installationStarted()
{
    m_performInstallationForm->startUpdateProgress();
}

void PerformInstallationPage::installationFinished()
{
    m_performInstallationForm->stopUpdateProgress();
    // Without the details the wizard moves on by itself; with them the user, who is reading,
    // moves on with the Commit button.
    if (isAutoSwitching())
        return;
    m_performInstallationForm->setDetailsButtonEnabled(false);
    // The header named the run's last step ("Creating Maintenance Tool"); the page now waits
    // with the run's outcome.
    setColoredTitle(finishedTitle());
    setComplete(true);
    if (PackageManagerGui *wizard = gui())
        setButtonText(QWizard::CommitButton, wizard->defaultButtonText(QWizard::NextButton));
}

QString PerformInstallationPage::finishedTitle() const
{
    // By run mode (installer, maintainer, uninstaller) and outcome (success, canceled, failed).
    static const char *const titles[3][3]
        = { { QT_TR_NOOP("Installing %1 finished"), QT_TR_NOOP("Installing %1 was canceled"),
                QT_TR_NOOP("Installing %1 failed") },
              { QT_TR_NOOP("Updating components of %1 finished"),
                  QT_TR_NOOP("Updating components of %1 was canceled"),
                  QT_TR_NOOP("Updating components of %1 failed") },
              { QT_TR_NOOP("Uninstalling %1 finished"), QT_TR_NOOP("Uninstalling %1 was canceled"),
                  QT_TR_NOOP("Uninstalling %1 failed") } };
    PackageManagerCore *core = packageManagerCore();
    const int mode = core->isUninstaller() ? 2 : core->isMaintainer() ? 1 : 0;
    const int status = core->status();
    const int outcome = status == PackageManagerCore::Success ? 0
        : status == PackageManagerCore::Canceled              ? 1
                                                              : 2;
    return tr(titles[mode][outcome]).arg(productName());
}

void PerformInstallationPage::uninstallationStarted()
{
    m_performInstallationForm->startUpdateProgress();
    disableCancelButton();
}

void PerformInstallationPage::uninstallationFinished()
{
    installationFinished();
    disableCancelButton();
}

void PerformInstallationPage::toggleDetailsWereChanged()
{
    emit setAutomatedPageSwitchEnabled(isAutoSwitching());
}

void PerformInstallationPage::updatePageListTitle()
{
    PackageManagerCore *core = packageManagerCore();
    if (core->isInstaller())
        setPageListTitle(tr("Installing"));
    else if (core->isMaintainer())
        setPageListTitle(tr("Updating"));
    else if (core->isUninstaller())
        setPageListTitle(tr("Uninstalling"));
}

void PerformInstallationPage::disableCancelButton()
{
    // A removal cannot be interrupted halfway.
    if (QWizard *owner = wizard()) {
        if (QAbstractButton *cancel = owner->button(QWizard::CancelButton))
            cancel->setEnabled(false);
    }
}

} // namespace Nuvex
