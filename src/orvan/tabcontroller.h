#pragma once

#include <QObject>
#include <QString>

namespace Nuvex {
class PackageManagerCore;
class PackageManagerGui;
class Settings;
} // namespace Nuvex

// Drives the graphical run from the moment the wizard exists until the process ends: starts the
// wizard, shows its Settings button for the pages that ask for it, runs the settings dialog and
// restarts the wizard in place with a freshly reset core after a change of the network settings
// or when the maintenance wizard asks for it. Main thread only.
class TabController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TabController)

public:
    explicit TabController(QObject *parent = nullptr);
    // Writes a pending maintenance tool, then deletes the wizard.
    ~TabController() override;

    void setManager(Nuvex::PackageManagerCore *core);
    void setControlScript(const QString &script);
    // Takes ownership of the wizard.
    void setGui(Nuvex::PackageManagerGui *gui);

    // The final write of a pending maintenance tool, for a caller that must know its outcome
    // before the process ends (the exit code). Later calls, the destructor's included, repeat
    // the first outcome and write nothing.
    bool writeMaintenanceTool();

public slots:
    // Starts or restarts the wizard; always 0. The first call loads the control script and
    // throws Nuvex::Error when it cannot be loaded.
    int init();

private slots:
    // A run has ended: what it did is committed (the tool, its data and the record written, the
    // journal gone) and its log written before the wizard shows the finished page, so that
    // nothing which happens to the process from then on undoes it.
    void commitEndedRun();
    void restartWizard();
    void onSettingsButtonClicked();
    void onCurrentIdChanged(int newId);
    void onNetworkSettingsChanged(const Nuvex::Settings &settings);

private:
    class Private;
    Private *const d;
};
