#include "commandlineinterface.h"

#include "installer/commandline/commandlineoptions.h"
#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/script/scriptengine.h"
#include "installer/startup/init.h"
#include "installer/system/errors.h"
#include "installer/system/globals.h"
#include "installer/system/loggingutils.h"
#include "installer/system/stopsignals.h"

#include <QDebug>
#include <QRegularExpression>

#include <memory>

using namespace CommandLineOptions;
using Nuvex::lcInstallerInstallLog;

namespace {

// A flow's result is its status, which is the exit code; the errors a flow throws (running
// processes, a console that cannot be asked) end the command with 1.
template <typename Flow>
int runFlow(Flow flow)
{
    try {
        return int(flow());
    } catch (const Nuvex::Error &error) {
        qCCritical(lcInstallerInstallLog).noquote() << error.message();
        return EXIT_FAILURE;
    }
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

CommandLineInterface::CommandLineInterface(int &argc, char **argv)
    : OrvanApp<QCoreApplication>(argc, argv)
{
    Nuvex::init();
    m_parser.parse(QCoreApplication::arguments());
}

CommandLineInterface::~CommandLineInterface()
{
    delete m_core;
}

bool CommandLineInterface::initialize()
{
    QString errorMessage;
    if (!init(errorMessage)) {
        qCWarning(lcInstallerInstallLog).noquote() << errorMessage;
        return false;
    }
    // The whole command is stopped by a stop signal from here on: a run is canceled and undone,
    // a reading of repositories is canceled. One noted while the program started stops it now.
    m_stopSignals = std::make_unique<Nuvex::StopSignals>();
    connect(m_stopSignals.get(), &Nuvex::StopSignals::received, m_core,
        [this](int signal) { m_core->cancelOnStopSignal(signal); });
    if (stoppedWhileStarting(errorMessage)) {
        qCWarning(lcInstallerInstallLog).noquote() << errorMessage;
        return false;
    }
    if (m_core->settings().disableCommandLineInterface()) {
        qCWarning(lcInstallerInstallLog)
            << "Command line interface support disabled from installer configuration by vendor!";
        return false;
    }

    m_positionalArguments = m_parser.commandArguments();
    if (m_positionalArguments.isEmpty()) {
        qCDebug(lcInstallerInstallLog)
            << "Command line interface initialized but no command argument found.";
    } else {
        m_positionalArguments.removeFirst();
    }
    // A failed load is not caught: the process entry reports it and ends the run.
    const QString script = controlScript();
    if (!script.isEmpty()) {
        m_core->controlScriptEngine()->loadInContext(QLatin1String("Controller"), script);
        qCDebug(lcInstallerInstallLog) << "Loaded control script" << script;
    }
    return true;
}

int CommandLineInterface::readOnlyResult(int code) const
{
    // Nothing to undo: a command that a stop signal reached ends as stopped.
    if (const int stop = Nuvex::StopSignals::firstSignal()) {
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Stopped by %1.").arg(Nuvex::StopSignals::signalName(stop));
        return 3;
    }
    return code;
}

int CommandLineInterface::checkUpdates()
{
    if (!initialize())
        return EXIT_FAILURE;
    m_core->setReadOnlyCommand();
    if (m_core->isInstaller()) {
        qCWarning(lcInstallerInstallLog) << "Cannot check updates with installer.";
        return EXIT_FAILURE;
    }
    m_core->setUpdater();
    if (!m_core->fetchRemotePackagesTree()) {
        qCWarning(lcInstallerInstallLog).noquote() << m_core->error();
        return readOnlyResult(EXIT_FAILURE);
    }
    const QList<Nuvex::Component *> components
        = m_core->components(Nuvex::PackageManagerCore::ComponentType::Root);
    if (components.isEmpty()) {
        qCWarning(lcInstallerInstallLog) << "There are currently no updates available.";
        return readOnlyResult(EXIT_SUCCESS);
    }
    Nuvex::LoggingHandler::instance().printUpdateInformation(components);
    return readOnlyResult(EXIT_SUCCESS);
}

int CommandLineInterface::listInstalledPackages()
{
    if (!initialize())
        return EXIT_FAILURE;
    m_core->setReadOnlyCommand();
    if (m_core->isInstaller()) {
        qCWarning(lcInstallerInstallLog) << "Cannot list installed packages with installer.";
        return EXIT_FAILURE;
    }
    m_core->setPackageManager();
    if (!checkPatterns({ m_positionalArguments.value(0) }))
        return EXIT_FAILURE;
    m_core->listInstalledPackages(m_positionalArguments.value(0));
    // An installed-components file that could not be read lists nothing; that is no success.
    // The core has logged why.
    return readOnlyResult(
        m_core->status() == Nuvex::PackageManagerCore::Failure ? EXIT_FAILURE : EXIT_SUCCESS);
}

int CommandLineInterface::searchAvailablePackages()
{
    if (!initialize())
        return EXIT_FAILURE;
    m_core->setReadOnlyCommand();
    if (!m_core->isInstaller())
        m_core->setPackageManager();
    const QString regexp = m_positionalArguments.value(0);
    bool filtersRead = true;
    const QHash<QString, QString> filters = parsePackageFilters(&filtersRead);
    if (!filtersRead || !checkPatterns(QStringList { regexp } + filters.values()))
        return EXIT_FAILURE;
    m_core->listAvailablePackages(regexp, filters);
    // No repository that could be read is no result: the core has logged every reason.
    return readOnlyResult(
        m_core->status() == Nuvex::PackageManagerCore::Failure ? EXIT_FAILURE : EXIT_SUCCESS);
}

int CommandLineInterface::updatePackages()
{
    m_readInstalledAhead = true;
    if (!initialize())
        return EXIT_FAILURE;
    if (m_core->isInstaller()) {
        qCWarning(lcInstallerInstallLog) << "Cannot update packages with installer.";
        return EXIT_FAILURE;
    }
    return runFlow([this] { return m_core->updateComponentsSilently(m_positionalArguments); });
}

int CommandLineInterface::installPackages()
{
    m_readInstalledAhead = true;
    if (!initialize())
        return EXIT_FAILURE;
    if (m_core->isInstaller() && !setTargetDir())
        return m_core->finishedInterruptedInstallation() ? EXIT_SUCCESS : EXIT_FAILURE;
    if (m_positionalArguments.isEmpty() && !m_core->isInstaller()) {
        qCWarning(lcInstallerInstallLog)
            << "Cannot perform default installation with maintenance tool.";
        return EXIT_FAILURE;
    }
    return runFlow([this] {
        return m_positionalArguments.isEmpty()
            ? m_core->installDefaultComponentsSilently()
            : m_core->installSelectedComponentsSilently(m_positionalArguments);
    });
}

int CommandLineInterface::uninstallPackages()
{
    m_readInstalledAhead = true;
    m_recordsAsNeeded = true;
    if (!initialize())
        return EXIT_FAILURE;
    if (m_core->isInstaller()) {
        qCWarning(lcInstallerInstallLog) << "Cannot uninstall packages with installer.";
        return EXIT_FAILURE;
    }
    m_core->setPackageManager();
    return runFlow([this] { return m_core->uninstallComponentsSilently(m_positionalArguments); });
}

int CommandLineInterface::removeInstallation()
{
    // "purge <name>" is how other package managers remove one package: here it would remove
    // everything, the user's files in the target included. Refused before anything is read.
    if (m_parser.commandArguments().size() > 1) {
        qCWarning(lcInstallerInstallLog).noquote()
            << "purge removes the whole installation and takes no component names; to remove "
               "a component, use rm <name>";
        return EXIT_FAILURE;
    }
    m_readInstalledAhead = true;
    if (!initialize())
        return EXIT_FAILURE;
    if (m_core->isInstaller()) {
        qCWarning(lcInstallerInstallLog) << "Cannot uninstall packages with installer.";
        return EXIT_FAILURE;
    }
    // "purge tool=1.0" reads like a value of the run named "tool", but where an installed
    // component has that name it is a component name with a version written as other package
    // managers write it: refused like a name.
    const QHash<QString, LumoUpdater::LocalPackage> installed = m_core->localInstalledPackages();
    const QStringList positional = m_parser.positionalArguments();
    for (const QString &argument : positional) {
        if (!CommandLineParser::isKeyValueArgument(argument))
            continue;
        const QString key = argument.left(argument.indexOf(QLatin1Char('=')));
        if (!installed.contains(key))
            continue;
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("purge removes the whole installation and takes no component "
                              "names; to remove a component, use rm <name> (\"%1\" names the "
                              "installed component %2; a version requirement is written %3)")
                   .arg(argument, key,
                       key + QLatin1Char(':') + argument.mid(argument.indexOf(QLatin1Char('=')) + 1));
        return EXIT_FAILURE;
    }
    m_core->setUninstaller();
    return runFlow([this] { return m_core->removeInstallationSilently(); });
}

int CommandLineInterface::createOfflineInstaller()
{
    if (!initialize())
        return EXIT_FAILURE;
    if (!m_core->isInstaller() || m_core->isOfflineOnly()) {
        qCWarning(lcInstallerInstallLog)
            << "Offline installer can only be created with an online installer.";
        return EXIT_FAILURE;
    }
    if (m_positionalArguments.isEmpty()) {
        qCWarning(lcInstallerInstallLog) << "Missing components argument.";
        return EXIT_FAILURE;
    }
    if (!setTargetDir())
        return EXIT_FAILURE;
    if (m_parser.isSet(scOfflineInstallerNameLong)) {
        m_core->setOfflineBinaryName(m_parser.value(scOfflineInstallerNameLong));
    } else {
        qCDebug(lcInstallerInstallLog).noquote()
            << "No filename specified for the generated installer, using default name:"
            << quoted(m_core->offlineBinaryName());
    }
    return runFlow([this] { return m_core->createOfflineInstaller(m_positionalArguments); });
}

bool CommandLineInterface::setTargetDir()
{
    QString directory;
    if (m_parser.isSet(scRootLong)) {
        directory = m_parser.value(scRootLong);
    } else {
        directory = m_core->value(QLatin1String("TargetDir"));
        qCDebug(lcInstallerInstallLog).noquote()
            << "No target directory specified, using default value:" << quoted(directory);
    }
    // What a run killed on this target left is dealt with before the folder is judged.
    if (!m_core->recoverInterruptedRun(directory))
        return false;
    // An installation of ours that was cut after its commit is finished now: it is installed.
    if (m_core->finishedInterruptedInstallation()) {
        qCInfo(lcInstallerInstallLog).noquote()
            << QStringLiteral("The interrupted installation into %1 was finished: it is "
                              "installed.")
                   .arg(QDir::toNativeSeparators(directory));
        return false;
    }
    if (!m_core->checkTargetDir(directory))
        return false;
    const QString warning = m_core->targetDirWarning(directory);
    if (!warning.isEmpty()) {
        qCWarning(lcInstallerInstallLog).noquote() << warning;
        return false;
    }
    m_core->setValue(QLatin1String("TargetDir"), directory);
    return true;
}

bool CommandLineInterface::checkPatterns(const QStringList &patterns)
{
    // A pattern the toolkit cannot read matches nothing: the empty listing would look like an
    // answer.
    for (const QString &pattern : patterns) {
        const QRegularExpression expression(pattern);
        if (!expression.isValid()) {
            qCCritical(lcInstallerInstallLog).noquote()
                << QStringLiteral("Invalid pattern \"%1\": %2")
                       .arg(pattern, expression.errorString());
            return false;
        }
    }
    return true;
}

QHash<QString, QString> CommandLineInterface::parsePackageFilters(bool *ok)
{
    QHash<QString, QString> filters;
    *ok = true;
    if (!m_parser.isSet(scFilterPackagesLong))
        return filters;
    const QStringList entries = m_parser.value(scFilterPackagesLong).split(QLatin1Char(','));
    for (const QString &entry : entries) {
        const QStringList parts = entry.split(QLatin1Char('='));
        const QString key = parts.value(0).trimmed();
        const QString value = parts.value(1).trimmed();
        if (entry.trimmed().isEmpty()) {
            // A comma too many.
            qCWarning(lcInstallerInstallLog).noquote().nospace()
                << "Ignoring unknown entry " << '"' << entry << '"'
                << "in package filter arguments. Please use syntax \"element=regex,...\".";
            continue;
        }
        if (parts.size() != 2 || key.isEmpty() || value.isEmpty()) {
            // Searching without the filter that was meant would list what was to be left out.
            qCCritical(lcInstallerInstallLog).noquote().nospace()
                << "Invalid entry " << '"' << entry << '"'
                << " in package filter arguments. Please use syntax \"element=regex,...\".";
            *ok = false;
            continue;
        }
        filters.insert(key, value);
    }
    return filters;
}
