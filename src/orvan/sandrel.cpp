#include "sandrel.h"

#include "installergui.h"
#include "tabcontroller.h"

#include "installer/commandline/commandlineoptions.h"
#include "installer/core/packagemanagercore.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/startup/init.h"
#include "installer/system/errors.h"
#include "installer/system/globals.h"
#include "installer/system/stopsignals.h"
#include "installer/wizard/packagemanagergui.h"

#include <QDirIterator>
#include <QFont>
#include <QFontDatabase>
#include <QLocale>
#include <QTimer>

Sandrel::Sandrel(int &argc, char **argv)
    : OrvanApp<QApplication>(argc, argv)
{
    Nuvex::init();
}

Sandrel::~Sandrel()
{
    delete m_core;
    m_core = nullptr;
}

void Sandrel::setWizardFactory(const WizardFactory &factory)
{
    m_wizardFactory = factory;
}

int Sandrel::run()
{
    QString errorMessage;
    if (!init(errorMessage)) {
        if (stoppedAtStart()) {
            qCWarning(Nuvex::lcInstallerInstallLog).noquote() << errorMessage;
            return 3;
        }
        Nuvex::MessageBoxHandler::information(nullptr, QStringLiteral("UnableToStart"),
            tr("Unable to start installer"), errorMessage, QMessageBox::Ok);
        return EXIT_FAILURE;
    }

    if (m_parser.isSet(CommandLineOptions::scShowVirtualComponentsLong)) {
        QFont italic = QApplication::font();
        italic.setItalic(true);
        Nuvex::PackageManagerCore::setVirtualComponentsFont(italic);
    }

    const QStringList uiLanguages = QLocale::system().uiLanguages();
    qCDebug(Nuvex::lcInstallerInstallLog).noquote()
        << "Language:"
        << (uiLanguages.isEmpty() ? QStringLiteral("No UI language set") : uiLanguages.first());

    // The folder itself only: fonts lie directly in it.
    QDirIterator fonts(QStringLiteral(":/fonts"));
    while (fonts.hasNext()) {
        const QString path = fonts.next();
        qCDebug(Nuvex::lcDeveloperBuild) << "Registering custom font" << path;
        if (QFontDatabase::addApplicationFont(path) == -1)
            qCWarning(Nuvex::lcDeveloperBuild) << "Failed to register font!";
    }

    Nuvex::PackageManagerGui *wizard = nullptr;
    if (m_wizardFactory)
        wizard = m_wizardFactory(m_core);
    else if (m_core->isInstaller())
        wizard = new InstallerGui(m_core);
    else
        wizard = new MaintenanceGui(m_core);
    // Without a window nothing would ever end the event loop; the process entry reports this
    // like any other error of the start-up and exits with 1.
    if (!wizard)
        throw Nuvex::Error(tr("Cannot create the installer wizard."));

    TabController controller;
    controller.setManager(m_core);
    controller.setControlScript(controlScript());
    controller.setGui(wizard);

    // A stop signal is the Cancel button without its question: a run in progress is canceled
    // and undone, and the wizard closes once no run is going on.
    Nuvex::StopSignals stopSignals;
    // One that came while the wizard was made stops the program before it shows anything.
    if (stoppedWhileStarting(errorMessage)) {
        qCWarning(Nuvex::lcInstallerInstallLog).noquote() << errorMessage;
        return 3;
    }
    bool runActive = false;
    bool stopping = false;
    const auto runStarted = [&runActive] { runActive = true; };
    const auto runEnded = [&runActive, &stopping, wizard] {
        runActive = false;
        if (stopping)
            QTimer::singleShot(0, wizard, &Nuvex::PackageManagerGui::rejectWithoutPrompt);
    };
    connect(m_core, &Nuvex::PackageManagerCore::installationStarted, wizard, runStarted);
    connect(m_core, &Nuvex::PackageManagerCore::uninstallationStarted, wizard, runStarted);
    connect(m_core, &Nuvex::PackageManagerCore::installationFinished, wizard, runEnded);
    connect(m_core, &Nuvex::PackageManagerCore::uninstallationFinished, wizard, runEnded);
    connect(&stopSignals, &Nuvex::StopSignals::received, wizard,
        [this, &runActive, &stopping, wizard](int signal) {
            m_core->cancelOnStopSignal(signal);
            if (stopping)
                return;
            stopping = true;
            // A box waiting for an answer would hold the run, and the process, for ever.
            const QWidgetList widgets = QApplication::topLevelWidgets();
            for (QWidget *widget : widgets) {
                auto *dialog = qobject_cast<QDialog *>(widget);
                if (dialog && dialog != wizard && dialog->isVisible() && dialog->isModal())
                    dialog->reject();
            }
            // A run ends on its own first, and then closes the wizard. A run that is over and
            // committed stays as it is: the wizard closes as with its Finish button.
            if (runActive)
                return;
            if (wizard->currentId() == Nuvex::PackageManagerCore::InstallationFinished
                && m_core->finishedWithSuccess()) {
                wizard->accept();
            } else {
                wizard->rejectWithoutPrompt();
            }
        });

    // The first page and its script callback come up here: the handlers are in place before.
    if (const int result = controller.init())
        return result;

    const int loopResult = exec();
    // Read before the write: a tool written is no longer pending, and a pending tool is what
    // makes a run that ended unfinished a success.
    const bool succeeded = m_core->finishedWithSuccess();
    // The tool is written before the outcome is judged, so a failed write cannot end as success.
    const bool toolWritten = controller.writeMaintenanceTool();
    if (loopResult != 0)
        return loopResult;
    if (!toolWritten)
        return EXIT_FAILURE;
    if (succeeded)
        return EXIT_SUCCESS;
    return m_core->status() == Nuvex::PackageManagerCore::Canceled ? 3 : EXIT_FAILURE;
}
