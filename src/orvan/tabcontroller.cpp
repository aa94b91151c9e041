#include "tabcontroller.h"

#include "settingsdialog.h"

#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/system/globals.h"
#include "installer/wizard/introductionpage.h"
#include "installer/wizard/packagemanagergui.h"
#include "installer/wizard/packagemanagerpage.h"

#include <QTimer>

#include <memory>

class TabController::Private
{
public:
    Private() = default;
    ~Private() { delete m_gui; }

    Nuvex::IntroductionPage *introductionPage() const
    {
        if (!m_gui)
            return nullptr;
        // A script may have taken the page out or put another in its place.
        return qobject_cast<Nuvex::IntroductionPage *>(
            m_gui->page(Nuvex::PackageManagerCore::Introduction));
    }

    // Writes what the ended run left pending. A failed write is the outcome of the process,
    // whatever runs after it (a restart resets the core's status, not this): it is shown once,
    // and the final write has nothing left to try.
    void writeRunsTool()
    {
        if (!m_core->writeMaintenanceTool()) {
            m_finalWriteDone = true;
            m_finalWriteSucceeded = false;
        }
    }

    bool m_initialised = false;
    QString m_controlScript;
    Nuvex::Settings m_networkSettings;
    bool m_networkSettingsChanged = false;
    Nuvex::PackageManagerGui *m_gui = nullptr;
    Nuvex::PackageManagerCore *m_core = nullptr;
    bool m_finalWriteDone = false;
    bool m_finalWriteSucceeded = true;

private:
    Q_DISABLE_COPY(Private)
};

TabController::TabController(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
}

TabController::~TabController()
{
    // What the run changed goes to disk before the wizard and its pages go.
    writeMaintenanceTool();
    delete d;
}

void TabController::setManager(Nuvex::PackageManagerCore *core)
{
    if (d->m_core == core)
        return;
    if (d->m_core)
        disconnect(d->m_core, nullptr, this, nullptr);
    d->m_core = core;
    if (!core)
        return;
    // Direct: the wizard moves to its finished page through a queued call, after this.
    connect(core, &Nuvex::PackageManagerCore::installationFinished, this,
        &TabController::commitEndedRun, Qt::DirectConnection);
    connect(core, &Nuvex::PackageManagerCore::uninstallationFinished, this,
        &TabController::commitEndedRun, Qt::DirectConnection);
}

void TabController::commitEndedRun()
{
    if (!d->m_core)
        return;
    d->writeRunsTool();
    if (d->m_core->isInstaller() && d->m_core->status() == Nuvex::PackageManagerCore::Success)
        d->m_core->writeInstallationLog();
}

void TabController::setControlScript(const QString &script)
{
    d->m_controlScript = script;
}

void TabController::setGui(Nuvex::PackageManagerGui *gui)
{
    if (d->m_gui == gui)
        return;
    delete d->m_gui;
    d->m_gui = gui;
    if (gui)
        connect(gui, &Nuvex::PackageManagerGui::gotRestarted, this, &TabController::restartWizard);
}

bool TabController::writeMaintenanceTool()
{
    // A failed write stays pending in the core; asking again would only show its error twice.
    if (!d->m_finalWriteDone && d->m_core) {
        d->m_finalWriteDone = true;
        d->m_finalWriteSucceeded = d->m_core->writeMaintenanceTool();
    }
    return d->m_finalWriteSucceeded;
}

int TabController::init()
{
    if (!d->m_gui)
        return 0;
    if (!d->m_initialised) {
        d->m_initialised = true;
        if (!d->m_controlScript.isEmpty()) {
            d->m_gui->loadControlScript(d->m_controlScript);
            qCDebug(Nuvex::lcInstallerInstallLog).noquote()
                << "Using control script:" << d->m_controlScript;
        }
        connect(d->m_gui, &QWizard::currentIdChanged, this, &TabController::onCurrentIdChanged);
        connect(d->m_gui, &Nuvex::PackageManagerGui::settingsButtonClicked, this,
            &TabController::onSettingsButtonClicked);
    }

    if (Nuvex::IntroductionPage *page = d->introductionPage()) {
        page->setMessage(QString());
        page->setErrorMessage(QString());
        page->onCoreNetworkSettingsChanged();
    }

    d->m_gui->restart();
    d->m_gui->setVisible(!d->m_gui->isSilent());
    onCurrentIdChanged(d->m_gui->currentId());
    return 0;
}

void TabController::restartWizard()
{
    // What the finished run changed is on disk before the next run starts. The write is that
    // run's: it needs what the run left for it (a replacement program, the run's outcome), which
    // the reset for the next run clears.
    d->writeRunsTool();
    d->m_core->reset();
    if (d->m_networkSettingsChanged) {
        d->m_networkSettingsChanged = false;
        Nuvex::Settings &settings = d->m_core->settings();
        const Nuvex::Settings &pending = d->m_networkSettings;
        settings.setFtpProxy(pending.ftpProxy());
        settings.setHttpProxy(pending.httpProxy());
        settings.setProxyType(pending.proxyType());
        settings.setUserRepositories(pending.userRepositories());
        settings.setDefaultRepositories(pending.defaultRepositories());
        settings.setTemporaryRepositories(
            pending.temporaryRepositories(), pending.hasReplacementRepos());
        d->m_core->networkSettingsChanged();
    }
    // Out of the call chain that asked for the restart: the wizard's restart() must not run
    // inside a slot of one of its own pages.
    QTimer::singleShot(0, this, &TabController::init);
}

void TabController::onSettingsButtonClicked()
{
    auto dialog = std::make_unique<SettingsDialog>(d->m_core);
    connect(dialog.get(), &SettingsDialog::networkSettingsChanged, this,
        &TabController::onNetworkSettingsChanged);
    dialog->exec();

    if (d->m_networkSettingsChanged) {
        d->m_core->setCanceled();
        if (Nuvex::IntroductionPage *page = d->introductionPage()) {
            page->setMessage(QString());
            page->setErrorMessage(QString());
        }
        restartWizard();
    }
}

void TabController::onCurrentIdChanged(int newId)
{
    if (!d->m_gui)
        return;
    if (auto *page = qobject_cast<Nuvex::PackageManagerPage *>(d->m_gui->page(newId)))
        d->m_gui->showSettingsButton(page->settingsButtonRequested());
}

void TabController::onNetworkSettingsChanged(const Nuvex::Settings &settings)
{
    d->m_networkSettings = settings;
    d->m_networkSettingsChanged = true;
}
