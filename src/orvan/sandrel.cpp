#include "sandrel.h"

#include "installergui.h"
#include "tabcontroller.h"

#include "installer/commandline/commandlineoptions.h"
#include "installer/core/packagemanagercore.h"
#include "installer/startup/init.h"
#include "installer/system/errors.h"
#include "installer/system/globals.h"
#include "installer/wizard/messageboxhandler.h"
#include "installer/wizard/packagemanagergui.h"

#include <QDirIterator>
#include <QFont>
#include <QFontDatabase>
#include <QLocale>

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
