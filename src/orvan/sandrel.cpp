#include "sandrel.h"

#include "installer/commandline/commandlineoptions.h"
#include "installer/core/packagemanagercore.h"
#include "installer/startup/init.h"
#include "installer/system/globals.h"
#include "installer/wizard/messageboxhandler.h"
#include "installer/wizard/packagemanagergui.h"

#include <QDirIterator>
#include <QFont>
#include <QFontDatabase>
#include <QLocale>

#include <iostream>

namespace {

// Holds the core, the control-script path and the wizard of one run and starts the wizard. It
// writes a pending maintenance tool once: when asked, before the exit code is computed, and
// at the latest when it goes.
class WizardRunController
{
public:
    WizardRunController(Nuvex::PackageManagerCore *core, const QString &controlScript,
        Nuvex::PackageManagerGui *gui)
        : m_core(core)
        , m_controlScript(controlScript)
        , m_gui(gui)
    {
    }

    ~WizardRunController()
    {
        writeMaintenanceTool();
        delete m_gui;
    }

    // Throws Nuvex::Error when the control script cannot be loaded.
    int init()
    {
        if (!m_controlScript.isEmpty()) {
            m_gui->loadControlScript(m_controlScript);
            qCDebug(Nuvex::lcInstallerInstallLog) << "Using control script:" << m_controlScript;
        }
        m_gui->restart();
        m_gui->setVisible(!m_gui->isSilent());
        return 0;
    }

    bool writeMaintenanceTool()
    {
        if (!m_toolWriteDone) {
            m_toolWriteDone = true;
            m_toolWritten = m_core->writeMaintenanceTool();
        }
        return m_toolWritten;
    }

private:
    Q_DISABLE_COPY(WizardRunController)

    Nuvex::PackageManagerCore *m_core;
    QString m_controlScript;
    Nuvex::PackageManagerGui *m_gui;
    bool m_toolWriteDone = false;
    bool m_toolWritten = true;
};

} // namespace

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

    if (!m_wizardFactory) {
        std::cerr << "The graphical installer is not available in this build." << std::endl;
        return EXIT_FAILURE;
    }
    WizardRunController controller(m_core, controlScript(), m_wizardFactory(m_core));
    if (const int result = controller.init())
        return result;

    const int loopResult = exec();
    // Read before the write: a tool written is no longer pending, and a pending tool is what
    // makes a run that ended without Success (an essential update) a success.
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
