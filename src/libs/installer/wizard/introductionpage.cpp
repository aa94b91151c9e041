/*
 * Greets the user, offers the maintenance choices and loads the package information before the
 * wizard moves on. Checking a radio button resets the page, switches the core to that kind of run
 * and rebuilds the page list. Next runs validatePage(), which fetches the package tree for the
 * current kind and lets the wizard continue only if the page ends up complete. Successful remote
 * fetches are remembered in two flags until the network settings change, so going back and forth
 * does not fetch again.
 */
#include "introductionpage.h"

#include "installer/config/repository.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/system/utils.h"
#include "packagemanagergui.h"

#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWidget>

namespace Nuvex {

IntroductionPage::IntroductionPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QStringLiteral("IntroductionPage"));
    setColoredTitle(tr("Setup - %1").arg(productName()));

    auto *layout = new QVBoxLayout(this);
    setLayout(layout);

    m_msgLabel = new QLabel(this);
    m_msgLabel->setWordWrap(true);
    m_msgLabel->setObjectName(QStringLiteral("MessageLabel"));
    m_msgLabel->setText(tr("Welcome to the %1 Setup Wizard.").arg(productName()));

    // Adding the radio buttons to this widget's layout gives them one common parent, and Qt makes
    // such buttons exclusive: checking one sends toggled(false) from the one checked before.
    auto *widget = new QWidget(this);
    auto *boxLayout = new QVBoxLayout(widget);

    m_packageManager = new QRadioButton(tr("&Add or remove components"), this);
    m_packageManager->setObjectName(QStringLiteral("PackageManagerRadioButton"));
    boxLayout->addWidget(m_packageManager);
    connect(
        m_packageManager, &QAbstractButton::toggled, this, &IntroductionPage::setPackageManager);

    m_updateComponents = new QRadioButton(tr("&Update components"), this);
    m_updateComponents->setObjectName(QStringLiteral("UpdaterRadioButton"));
    boxLayout->addWidget(m_updateComponents);
    connect(m_updateComponents, &QAbstractButton::toggled, this, &IntroductionPage::setUpdater);

    m_removeAllComponents = new QRadioButton(tr("&Remove all components"), this);
    m_removeAllComponents->setObjectName(QStringLiteral("UninstallerRadioButton"));
    boxLayout->addWidget(m_removeAllComponents);
    connect(
        m_removeAllComponents, &QAbstractButton::toggled, this, &IntroductionPage::setUninstaller);
    // Connected with the bool itself, unlike the page's slots that ignore false, so choosing
    // another action also clears the complete uninstallation. It comes after setUninstaller, and
    // direct connections run in that order, so the core has changed its kind before the flag is
    // set.
    connect(m_removeAllComponents, &QAbstractButton::toggled, core,
        &PackageManagerCore::setCompleteUninstallation);

    boxLayout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));

    m_label = new QLabel(this);
    m_label->setWordWrap(true);
    m_label->setObjectName(QStringLiteral("InformationLabel"));
    m_label->setText(tr("Retrieving information from remote installation sources..."));
    boxLayout->addWidget(m_label);

    m_progressBar = new QProgressBar(this);
    // A range of 0 to 0 makes the bar a busy indicator until setTotalProgress() supplies a real
    // maximum.
    m_progressBar->setRange(0, 0);
    m_progressBar->setObjectName(QStringLiteral("InformationProgressBar"));
    boxLayout->addWidget(m_progressBar);

    boxLayout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));

    m_errorLabel = new QLabel(this);
    m_errorLabel->setWordWrap(true);
    // Every message here is markup (colour, bold, escaped texts); a plain-looking one must not
    // make the label show an escaped text's entities.
    m_errorLabel->setTextFormat(Qt::RichText);
    m_errorLabel->setObjectName(QStringLiteral("ErrorLabel"));
    boxLayout->addWidget(m_errorLabel);

    layout->addWidget(m_msgLabel);
    layout->addWidget(widget);
    layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // The core's metaJob signals drive the label and the bar; validatePage() makes both visible
    // before it starts a fetch.
    connect(core, &PackageManagerCore::metaJobProgress, this, &IntroductionPage::onProgressChanged);
    connect(
        core, &PackageManagerCore::metaJobTotalProgress, this, &IntroductionPage::setTotalProgress);
    connect(core, &PackageManagerCore::metaJobInfoMessage, this, &IntroductionPage::setMessage);
    connect(core, &PackageManagerCore::coreNetworkSettingsChanged, this,
        &IntroductionPage::onCoreNetworkSettingsChanged);

    m_updateComponents->setVisible(false);
}

IntroductionPage::~IntroductionPage() = default;

void IntroductionPage::showAll()
{
    showWidgets(true);
}

void IntroductionPage::hideAll()
{
    showWidgets(false);
}

// Hides the choices first and then brings back just the label and the bar, the view for a fetch in
// a run that is not maintenance.
void IntroductionPage::showMetaInfoUpdate()
{
    showWidgets(false);
    m_label->setVisible(true);
    m_progressBar->setVisible(true);
}

// The reverse of showMetaInfoUpdate(): the choices stay and the label and the bar go.
void IntroductionPage::showMaintenanceTools()
{
    showWidgets(true);
    m_label->setVisible(false);
    m_progressBar->setVisible(false);
}

void IntroductionPage::setMaintenanceToolsEnabled(bool enable)
{
    m_packageManager->setEnabled(enable);
    m_updateComponents->setEnabled(enable);
    m_removeAllComponents->setEnabled(enable);
}

// Judges by the settings alone; one repository that is both enabled and valid is enough, and an
// empty set gives false.
bool IntroductionPage::validRepositoriesAvailable() const
{
    const QSet<Repository> repositories = packageManagerCore()->settings().repositories();
    for (const Repository &repository : repositories) {
        if (repository.isEnabled() && repository.isValid())
            return true;
    }
    return false;
}

void IntroductionPage::initializePage()
{
    PackageManagerCore *core = packageManagerCore();
    if (core->isPackageManager()) {
        // Checking the button sends toggled, so setPackageManager() runs from here as it does for
        // a click.
        m_packageManager->setChecked(true);
    } else if (core->isUpdater()) {
        m_updateComponents->setChecked(false);
    } else if (core->isUninstaller()) {
        // A maintenance tool started plainly offers package management when it can reach a
        // repository; removing everything is the choice only when asked for or when nothing
        // else can work.
        if (core->isUserSetBinaryMarker() || !validRepositoriesAvailable()) {
            m_removeAllComponents->setChecked(true);
            // A button that is already checked sends no toggled signal, so the flag is also set
            // directly.
            core->setCompleteUninstallation(true);
        } else {
            // This turns the core from uninstaller to package manager through the toggled signal.
            m_packageManager->setChecked(true);
        }
    }
}

// Decides whether Next may leave the page, fetching the package tree while the page is still
// shown. Removal needs no package information and passes at once.
bool IntroductionPage::validatePage()
{
    PackageManagerCore *core = packageManagerCore();
    if (core->isUninstaller())
        return true;

    // Failure is the starting point: only the branches that have usable packages set the page
    // complete again. After a failure it stays incomplete until entering() runs, which checking
    // another choice also triggers through choose().
    setComplete(false);

    // An installer that works offline only may go on without a repository. A maintenance run needs
    // one even when the core is offline only.
    if (!(core->isInstaller() && core->isOfflineOnly()) && !validRepositoriesAvailable()) {
        setErrorMessage(QLatin1String("<font color=\"red\">")
            + tr("At least one valid and enabled repository required for this action to succeed.")
            + QLatin1String("</font>"));
        return isComplete();
    }

    PackageManagerGui *wizard = gui();
    // The settings button stays disabled during the fetch. From here on the function must reach
    // its end, where the button is enabled again, so an early return would leave it disabled.
    if (wizard)
        wizard->setSettingsButtonEnabled(false);

    const bool maintainer = core->isMaintainer();
    if (maintainer) {
        showAll();
        // The choices remain visible but cannot be clicked, since a click would switch the core's
        // kind in the middle of a fetch.
        setMaintenanceToolsEnabled(false);
    } else {
        showMetaInfoUpdate();
    }

    if (core->isUpdater()) {
        // A tree fetched earlier is reused; only a failed fetch or changed network settings lead
        // to another attempt.
        if (!m_updatesFetched) {
            m_updatesFetched = core->fetchRemotePackagesTree();
            if (!m_updatesFetched)
                setErrorMessage(textToHtml(core->error()));
        }
        if (m_updatesFetched) {
            // A successful fetch can still bring no root components. The page then stays
            // incomplete, with the message in place of an error.
            if (core->components(PackageManagerCore::ComponentType::Root).isEmpty())
                setErrorMessage(QString::fromLatin1("<b>%1</b>").arg(tr("No updates available.")));
            else
                setComplete(true);
        }
    } else {
        // Kept local on purpose of the logic below: a local tree lets this attempt pass but is not
        // remembered, so the next attempt tries the remote one again.
        bool localPackagesTreeFetched = false;
        if (!m_allPackagesFetched) {
            m_allPackagesFetched = core->fetchRemotePackagesTree();
            if (!m_allPackagesFetched) {
                QString error = textToHtml(core->error());
                // Only a package manager falls back to the installed packages, and not when the
                // status is ForceUpdate. Example: the remote fetch fails and the local one
                // succeeds, so the error appears in red with the added note, yet the page becomes
                // complete and the wizard goes on.
                if (core->isPackageManager() && core->status() != PackageManagerCore::ForceUpdate) {
                    localPackagesTreeFetched = core->fetchLocalPackagesTree();
                    if (localPackagesTreeFetched) {
                        error = QLatin1String("<font color=\"red\">") + error
                            + tr(" Only local package management available.")
                            + QLatin1String("</font>");
                    }
                } else if (core->status() == PackageManagerCore::ForceUpdate) {
                    // The mnemonic marker is removed from the button text, so "&Update components"
                    // appears as "Update components" in the message.
                    error = tr("There is an important update available. Please select '%1' first")
                                .arg(m_updateComponents->text().remove(QLatin1Char('&')));
                }
                setErrorMessage(error);
            }
        }
        if (m_allPackagesFetched || localPackagesTreeFetched)
            setComplete(true);
    }

    if (maintainer) {
        showMaintenanceTools();
        setMaintenanceToolsEnabled(true);
    } else {
        hideAll();
    }
    if (wizard)
        wizard->setSettingsButtonEnabled(true);

    return isComplete();
}

// Removal has nothing to select, so it goes straight to the ready page; the other kinds follow the
// base class.
int IntroductionPage::nextId() const
{
    if (packageManagerCore()->isUninstaller())
        return PackageManagerCore::ReadyForInstallation;
    return PackageManagerPage::nextId();
}

// Brings the page back to a clean start: complete, without messages, and with a busy bar. It runs
// not only when the wizard shows the page but also from choose(), each time another action is
// checked.
void IntroductionPage::entering()
{
    setComplete(true);
    hideAll();
    setMessage(QString());
    setErrorMessage(QString());
    setButtonText(QWizard::CancelButton, tr("&Quit"));
    resetProgress();

    PackageManagerCore *core = packageManagerCore();
    if (core->isUninstaller() || core->isMaintainer()) {
        // Must follow hideAll(), which has just hidden the choices as well.
        showMaintenanceTools();
        setMaintenanceToolsEnabled(true);
    }
    setSettingsButtonRequested(!core->isOfflineOnly() && !core->isUninstaller());
}

// Gives Cancel its default text back, as entering() renamed it to Quit for this page only.
void IntroductionPage::leaving()
{
    resetProgress();
    if (PackageManagerGui *wizard = gui())
        setButtonText(QWizard::CancelButton, wizard->defaultButtonText(QWizard::CancelButton));
}

// Trees fetched with the old settings may no longer match, so both flags are cleared and the next
// validatePage() fetches again.
void IntroductionPage::onCoreNetworkSettingsChanged()
{
    m_updatesFetched = false;
    m_allPackagesFetched = false;
}

void IntroductionPage::setMessage(const QString &msg)
{
    m_label->setText(msg);
}

void IntroductionPage::onProgressChanged(int progress)
{
    m_progressBar->setValue(progress);
}

void IntroductionPage::setTotalProgress(int totalProgress)
{
    m_progressBar->setRange(0, totalProgress);
}

// Shows the text, or clears the label when it is empty. The colour follows the core's status at
// the time of the call: red for Failure, otherwise the default text colour, which markup in the
// message can still override.
void IntroductionPage::setErrorMessage(const QString &error)
{
    QPalette palette;
    const PackageManagerCore::Status status
        = PackageManagerCore::Status(packageManagerCore()->status());
    if (status == PackageManagerCore::Failure)
        palette.setColor(QPalette::WindowText, Qt::red);
    else
        palette.setColor(QPalette::WindowText, palette.color(QPalette::WindowText));

    m_errorLabel->setText(error);
    m_errorLabel->setPalette(palette);
}

// Like its two siblings, ignores the toggled(false) of the button losing its check, so one choice
// switches the core once. The order matters: the page is reset, the core changes its kind,
// listeners are told, and the page list is rebuilt last so that it reflects the new kind.
void IntroductionPage::setPackageManager(bool value)
{
    if (!value)
        return;
    choose(true);
    packageManagerCore()->setPackageManager();
    emit packageManagerCoreTypeChanged();
    rebuildPageList();
}

void IntroductionPage::setUpdater(bool value)
{
    if (!value)
        return;
    choose(true);
    packageManagerCore()->setUpdater();
    emit packageManagerCoreTypeChanged();
    rebuildPageList();
}

void IntroductionPage::setUninstaller(bool value)
{
    if (!value)
        return;
    choose(false);
    packageManagerCore()->setUninstaller();
    emit packageManagerCoreTypeChanged();
    rebuildPageList();
}

// Called before the core changes its kind, so entering() still sees the previous one. That is why
// the caller states explicitly whether the settings button is to be shown.
void IntroductionPage::choose(bool showSettings)
{
    entering();
    if (PackageManagerGui *wizard = gui())
        wizard->showSettingsButton(showSettings);
}

void IntroductionPage::rebuildPageList()
{
    if (PackageManagerGui *wizard = gui())
        wizard->updatePageListWidget();
}

// Leaves the welcome text and the error label alone, so a message set during validatePage()
// remains readable after hideAll().
void IntroductionPage::showWidgets(bool show)
{
    m_label->setVisible(show);
    m_progressBar->setVisible(show);
    m_packageManager->setVisible(show);
    m_updateComponents->setVisible(false);
    m_removeAllComponents->setVisible(show);
}

// Drops the maximum of an earlier fetch and returns the bar to its busy state.
void IntroductionPage::resetProgress()
{
    m_progressBar->setValue(0);
    m_progressBar->setRange(0, 0);
}

} // namespace Nuvex
