#include "tabcontroller.h"

#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/wizard/packagemanagergui.h"

class TabController::Private
{
public:
    ~Private() { delete m_gui; }

    bool m_initialised = false;
    QString m_controlScript;
    Nuvex::Settings m_networkSettings;
    bool m_networkSettingsChanged = false;
    Nuvex::PackageManagerGui *m_gui = nullptr;
    Nuvex::PackageManagerCore *m_core = nullptr;
};

TabController::TabController(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
}

TabController::~TabController()
{
    delete d;
}

void TabController::setManager(Nuvex::PackageManagerCore *core)
{
    d->m_core = core;
}

void TabController::setControlScript(const QString &script)
{
    d->m_controlScript = script;
}

void TabController::setGui(Nuvex::PackageManagerGui *gui)
{
    d->m_gui = gui;
}

bool TabController::writeMaintenanceTool()
{
    return true;
}

int TabController::init()
{
    return 0;
}

void TabController::restartWizard() { }

void TabController::onSettingsButtonClicked() { }

void TabController::onCurrentIdChanged(int newId)
{
    Q_UNUSED(newId)
}

void TabController::onNetworkSettingsChanged(const Nuvex::Settings &settings)
{
    Q_UNUSED(settings)
}
