#pragma once

// The start-up context shared by the wizard, the command interface and the privileged server:
// it reads the program's own data, creates the one core of the process and applies the command
// line to it. The server uses only the constructor and destructor.

#include "installer/archive/utf8locale.h"
#include "installer/commandline/commandlineoptions.h"
#include "installer/commandline/commandlineparser.h"
#include "installer/config/packagemanagerproxyfactory.h"
#include "installer/config/permissionsettings.h"
#include "installer/config/repository.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/unjournaledfolders.h"
#include "installer/transaction/runjournal.h"
#include "installer/transaction/runrecovery.h"
#include "installer/data/binarycontent.h"
#include "installer/data/binaryformatenginehandler.h"
#include "installer/data/fileio.h"
#include "installer/data/resource.h"
#include "installer/data/resourcecollectionmanager.h"
#include "installer/data/resourcedata.h"
#include "installer/platform/platform.h"
#include "installer/remote/protocol.h"
#include "installer/repository/metadatajob.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/loggingutils.h"
#include "installer/system/runoncechecker.h"
#include "installer/system/stopsignals.h"
#include "installer/system/trustedpath.h"
#include "installer/system/utils.h"
#include "lumotools/download/filedownloaderfactory.h"
#include "lumotools/download/networkbearers.h"
#include "lumotools/repository/localpackagehub.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMetaEnum>
#include <QNetworkProxyFactory>
#include <QResource>
#include <QTranslator>
#include <QUuid>

#include <utility>
#include <exception>
#include <memory>
#include <optional>

#include <unistd.h>

namespace OrvanAppText {

// The single-instance lock of a program: one per application name in the temporary folder.
inline QString lockFilePath()
{
    return QDir::tempPath() + QLatin1Char('/') + QCoreApplication::applicationName()
        + QLatin1String("1234865.lock");
}

// The refusal of a second instance, whichever lock showed it.
inline QString alreadyRunning()
{
    return QObject::tr("Another %1 instance is already running. Wait until it finishes, close it, "
                       "or restart your system.")
        .arg(QCoreApplication::applicationName());
}

// "key=value": the key before the first "=", the value everything after it.
inline QPair<QString, QString> splitKeyValue(const QString &entry)
{
    const int equals = entry.indexOf(QLatin1Char('='));
    return qMakePair(entry.left(equals), entry.mid(equals + 1));
}

// The channel of a client started for a server run by hand, from "name,key": the default
// socket name without a name, the debug key rule without a key.
inline QPair<QString, QString> debugClientChannel(const QString &value)
{
    const QStringList items = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QString socketName = items.value(0, Nuvex::Protocol::DefaultSocket);
    const QByteArray key = Nuvex::Protocol::debugAuthorizationKey(items.value(1).toUtf8());
    return qMakePair(socketName, QString::fromUtf8(key));
}

} // namespace OrvanAppText

template <class T>
class OrvanApp : public T
{
public:
    OrvanApp(int &argc, char **argv)
        : T(argc, argv)
        , m_runCheck(OrvanAppText::lockFilePath())
    {
        // The toolkit has just reset the locale from the environment.
        Nuvex::ensureUtf8Locale();
        LumoUpdater::keepNetworkBearersOut();
        m_parser.parse(QCoreApplication::arguments());
    }

    ~OrvanApp() override
    {
        for (const QByteArray &data : qAsConst(m_resourceMappings)) {
            QResource::unregisterResource(
                reinterpret_cast<const uchar *>(data.constData()), QLatin1String(":/metadata"));
        }
    }

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return T::notify(receiver, event);
        } catch (const std::exception &error) {
            qFatal("Exception thrown: %s", error.what());
        } catch (...) {
            qFatal("Unknown exception caught.");
        }
        return false;
    }

    bool init(QString &errorMessage)
    {
        using namespace CommandLineOptions;
        using Nuvex::PackageManagerCore;

        // Stopped before it began: nothing is looked at, nothing done.
        if (stoppedWhileStarting(errorMessage))
            return false;

        // The installer data: a maintenance tool's own data file, else the data block of the
        // installer. Reader errors travel to the process entry.
        QList<Nuvex::OperationBlob> operations;
        Nuvex::ResourceCollectionManager manager;
        qint64 magicMarker = 0;
        try {
            // Looking for the data file reads the program's data block already.
            const QString dataFile = datFile(binaryFile());
            if (!dataFile.isEmpty()) {
                // A run on this installation that did not end (killed, or cut by a power loss)
                // is finished or undone from its journal before anything else, the data file
                // included, is read; the installation is locked first, as for any run of the
                // tool.
                const QString installation
                    = Nuvex::Platform::installationDirectory(false, QString());
                // A stop signal now is noted, not obeyed at once: the recovery ends and the
                // run stops after it, with the exit code of a stopped run.
                auto startUpStops = std::make_unique<Nuvex::StopSignals>();
                // Root works on an installation only through a name that no other user can
                // change: what a swapped name leads to may be that user's.
                if (::geteuid() == 0) {
                    const QString untrusted = Nuvex::TrustedPath::refusal(installation, 0);
                    if (!untrusted.isEmpty()) {
                        errorMessage = untrusted;
                        return false;
                    }
                }
                if (!lockInstallation(installation, dataFile, errorMessage))
                    return false;
                // A journal that a killed run was still making under a temporary name is no
                // record of anything yet: it goes.
                Nuvex::RunJournal::removeLeftTemporaryFiles(Nuvex::RunJournal::pathFor(dataFile));
                // A journal removed by hand is still held by the folder of what its run kept.
                Nuvex::RunRecovery::adoptKeptJournal(installation, dataFile);
                // A removal takes the tool last: once it is gone, no later start comes to clean
                // up after the killed run, nor after this recovery if it is killed too. So the
                // lock file a dead tool left (taken over and let go) and the downloads and
                // private copies of ended runs go before the recovery removes anything.
                if (Nuvex::RunRecovery::mayRemoveInstallation(installation, dataFile)) {
                    if (!m_runCheck.isRunning(RunOnceChecker::ByLockFile))
                        m_runCheck.release();
                    removeLeftoversOfEndedRuns();
                }
                // A run that held rights left a journal only the privileged server reads; one
                // of the user's own may have kept aside a file only root may write.
                const Nuvex::RunRecovery::Outcome outcome
                    = Nuvex::RunRecovery::needsServer(dataFile)
                    ? Nuvex::RunRecovery::recoverWithOwnRights(installation, dataFile)
                    : Nuvex::RunRecovery::needsRightsToPutBack(installation, dataFile)
                    ? Nuvex::RunRecovery::recoverWithRightsToPutBack(installation, dataFile)
                    : Nuvex::RunRecovery::recover(installation, dataFile);
                startUpStops.reset();
                if (const int stop = Nuvex::StopSignals::firstSignal()) {
                    m_stoppedAtStart = true;
                    errorMessage = QObject::tr("Stopped by %1 while starting. The installation in "
                                               "%2 is as its record says.")
                                       .arg(Nuvex::StopSignals::signalName(stop),
                                           QDir::toNativeSeparators(installation));
                    return false;
                }
                if (outcome == Nuvex::RunRecovery::Outcome::Removed) {
                    // Runs that ended while the recovery worked left theirs too. The lock is not
                    // taken again: a kill while it was held would leave its file for nobody.
                    removeLeftoversOfEndedRuns();
                    errorMessage = QObject::tr("The interrupted removal of the installation in %1 "
                                               "was finished: there is nothing left to work on.")
                                       .arg(QDir::toNativeSeparators(installation));
                    return false;
                }
                // The installation is as the run will find it: the record of its installed
                // components, where it usually lies, is read while the data is.
                if (m_readInstalledAhead) {
                    m_installedReadAhead = LumoUpdater::LocalPackageHub::startReadingAhead(
                        QDir(installation).filePath(QStringLiteral("components.xml")));
                }
            }
            readInstallerData(&operations, &manager, &magicMarker);
        } catch (const Nuvex::Error &error) {
            // The plain build of the program carries no data at all: say how an installer is
            // made of it.
            if (!carriesNoData(binaryFile()))
                throw;
            throw Nuvex::Error(error.message() + QLatin1Char('\n')
                + QCoreApplication::translate("Nuvex",
                    "An installer is this program with its data appended: see \"Packaging a "
                    "product\" in the README (repogen, rcc -binary, datablocktool write)."));
        }

        // A command word (or the old check-updates option) makes this a command-line run.
        const bool commandLineInstance
            = m_parser.isSet(scDeprecatedCheckUpdates) || !m_parser.commandWords().isEmpty();

        // Command runs log only the installer categories unless the user chose otherwise.
        Nuvex::LoggingHandler &logging = Nuvex::LoggingHandler::instance();
        QLoggingCategory::setFilterRules(
            Nuvex::LoggingHandler::filterRules(m_parser.isSet(scLoggingRulesLong),
                m_parser.value(scLoggingRulesLong), commandLineInstance, logging.verboseLevel()));

        // Passwords given on the command line stay out of the log.
        qCDebug(Nuvex::lcInstallerInstallLog).noquote()
            << "Arguments:"
            << Nuvex::loggableArguments(QCoreApplication::arguments()).join(QLatin1String(", "));

        // Options that only the command interface reads do nothing in a graphical run.
        if (!commandLineInstance) {
            const QStringList optionNames = m_parser.optionNames();
            for (const QString &name : optionNames) {
                if (m_parser.optionContextFlags(name) & CommandLineParser::CommandLineOnly) {
                    qCWarning(Nuvex::lcInstallerInstallLog).nospace().noquote()
                        << "Found command line only option " << '"' << name << '"'
                        << ". This will not have any effect when running in graphical mode.";
                }
            }
        }

        // The data block's meta resources under ":/metadata", its collections under
        // "installer://".
        dumpResourceTree();
        registerMetaResources(
            manager.collectionByName(Nuvex::BinaryContent::MetaResourcesCollection));
        Nuvex::BinaryFormatEngineHandler::instance()->registerResources(manager.collections());

        const QHash<QString, QString> params = userArguments();

        // A client started by hand talks to a debug server; otherwise each run gets a fresh
        // channel name and key.
        QString socketName;
        QString key;
        Nuvex::Protocol::Mode mode = Nuvex::Protocol::Mode::Production;
        if (m_parser.isSet(scStartClientLong)) {
            const QPair<QString, QString> channel
                = OrvanAppText::debugClientChannel(m_parser.value(scStartClientLong));
            socketName = channel.first;
            key = channel.second;
            mode = Nuvex::Protocol::Mode::Debug;
        } else {
            socketName = QUuid::createUuid().toString();
            key = QUuid::createUuid().toString();
        }
        m_core = new PackageManagerCore(magicMarker, operations, socketName, key, mode, params,
            commandLineInstance,
            m_recordsAsNeeded ? PackageManagerCore::RecordReading::AsNeeded
                              : PackageManagerCore::RecordReading::Whole);
        // Taken by the core if it found the file there, unchanged; otherwise read for nothing.
        m_installedReadAhead.reset();
        // A purge lets go of the single-instance lock before the tool goes: no start of the
        // tool could remove the lock file after that.
        m_core->setReleaseBeforeInstallationGoes([this] { m_runCheck.release(); });

        // Command runs stay in English.
        QLocale chosenLocale(QLocale::English);
        if (!commandLineInstance)
            chosenLocale = installTranslations();

        // Only a lock held elsewhere together with a second process of this very
        // executable refuses the start; a lock left behind by a dead process does not.
        if (m_runCheck.isRunning(RunOnceChecker::ByLockFile)
            && m_runCheck.isRunning(RunOnceChecker::ByProcessTable)) {
            errorMessage = OrvanAppText::alreadyRunning();
            return false;
        }
        // That lock is one per temporary folder and executable: another user, another TMPDIR or
        // a copy of the tool passes it. Two runs must never change one installation together, so
        // a tool also locks the installation's folder while it runs (an installer its target,
        // once it is chosen): the hold taken before the data file was read passes to the core.
        if (!m_core->isInstaller()) {
            const QString installation = Nuvex::Platform::installationDirectory(false, QString());
            if (m_installationLock) {
                m_core->adoptInstallationLock(std::move(*m_installationLock));
                m_installationLock.reset();
            }
            QString refusal;
            if (!m_core->lockInstallationFolder(installation, &refusal)) {
                errorMessage = OrvanAppText::alreadyRunning() + QLatin1Char(' ') + refusal;
                return false;
            }
        }

        removeLeftoversOfEndedRuns();

        // The proxy choice of the command line replaces the configured one.
        if (m_parser.isSet(scNoProxyLong)) {
            m_core->settings().setProxyType(Nuvex::Settings::NoProxyType);
            LumoUpdater::FileDownloaderFactory::setProxyFactory(m_core->proxyFactory());
        } else if (QNetworkProxyFactory::usesSystemConfiguration()) {
            m_core->settings().setProxyType(Nuvex::Settings::SystemProxyType);
            LumoUpdater::FileDownloaderFactory::setProxyFactory(m_core->proxyFactory());
        }

        if (m_parser.isSet(scShowVirtualComponentsLong))
            PackageManagerCore::setVirtualComponentsVisible(true);

        // Run-mode overrides make sense only for a maintenance tool.
        if (m_parser.isSet(scStartUpdaterLong) || m_parser.isSet(scDeprecatedUpdater)) {
            if (m_core->isInstaller()) {
                errorMessage = QObject::tr("Cannot start installer binary as updater.");
                return false;
            }
            m_core->setUserSetBinaryMarker(PackageManagerCore::UpdaterMarker);
        }
        if (m_parser.isSet(scStartPackageManagerLong)) {
            if (m_core->isInstaller()) {
                errorMessage = QObject::tr("Cannot start installer binary as package manager.");
                return false;
            }
            m_core->setUserSetBinaryMarker(PackageManagerCore::PackageManagerMarker);
        }
        if (m_parser.isSet(scStartUninstallerLong)) {
            if (m_core->isInstaller()) {
                errorMessage = QObject::tr("Cannot start installer binary as uninstaller.");
                return false;
            }
            m_core->setUserSetBinaryMarker(PackageManagerCore::UninstallerMarker);
        }

        // Repositories given on the command line.
        const auto refusedAddress = [&errorMessage](const QStringList &list) {
            for (const QString &entry : list) {
                errorMessage = Nuvex::Repository::userInputError(entry);
                if (!errorMessage.isEmpty())
                    return true;
            }
            return false;
        };
        if (m_parser.isSet(scAddRepositoryLong)) {
            const QStringList list = repositories(m_parser.value(scAddRepositoryLong));
            if (list.isEmpty()) {
                errorMessage = QObject::tr("Empty repository list for option 'addRepository'.");
                return false;
            }
            if (refusedAddress(list))
                return false;
            m_core->addUserRepositories(list);
        }
        if (m_parser.isSet(scAddTmpRepositoryLong)) {
            const QStringList list = repositories(m_parser.value(scAddTmpRepositoryLong));
            if (list.isEmpty()) {
                errorMessage = QObject::tr("Empty repository list for option 'addTempRepository'.");
                return false;
            }
            if (refusedAddress(list))
                return false;
            m_core->setTemporaryRepositories(list, false, false);
        }
        if (m_parser.isSet(scSetTmpRepositoryLong)) {
            const QStringList list = repositories(m_parser.value(scSetTmpRepositoryLong));
            if (list.isEmpty()) {
                errorMessage = QObject::tr("Empty repository list for option 'setTempRepository'.");
                return false;
            }
            if (refusedAddress(list))
                return false;
            m_core->setTemporaryRepositories(list, true, false);
        }
        if (m_parser.isSet(scInstallCompressedRepositoryLong)) {
            const QStringList list
                = repositories(m_parser.value(scInstallCompressedRepositoryLong));
            if (list.isEmpty()) {
                errorMessage = QObject::tr(
                    "Empty repository list for option 'installCompressedRepository'.");
                return false;
            }
            for (const QString &file : list) {
                if (!QFileInfo::exists(file)) {
                    errorMessage = QObject::tr("The file %1 does not exist.").arg(file);
                    return false;
                }
            }
            m_core->setTemporaryRepositories(list, false, true);
        }

        if (m_parser.isSet(scNoSizeCheckingLong))
            m_core->setCheckAvailableSpace(false);
        PackageManagerCore::setNoForceInstallation(m_parser.isSet(scNoForceInstallationLong));
        PackageManagerCore::setNoDefaultInstallation(m_parser.isSet(scNoDefaultInstallationLong));
        PackageManagerCore::setCreateLocalRepositoryFromBinary(
            m_parser.isSet(scCreateLocalRepositoryLong)
            || m_core->settings().createLocalRepository());
        if (m_parser.isSet(scAcceptLicensesLong))
            m_core->setAutoAcceptLicenses();
        if (m_parser.isSet(scConfirmCommandLong))
            m_core->setAutoConfirmCommand();

        // Unattended answers belong to command runs only.
        if (m_core->isCommandLineInstance()) {
            if (m_parser.isSet(scAcceptMessageQueryLong))
                m_core->autoAcceptMessageBoxes();
            else if (m_parser.isSet(scRejectMessageQueryLong))
                m_core->autoRejectMessageBoxes();
            else if (m_parser.isSet(scMessageDefaultAnswerLong))
                m_core->acceptMessageBoxDefaultButton();

            if (m_parser.isSet(scMessageAutomaticAnswerLong)) {
                const QStringList answers = m_parser.value(scMessageAutomaticAnswerLong)
                                                .split(QLatin1Char(','), Qt::SkipEmptyParts);
                if (answers.isEmpty()) {
                    errorMessage = QObject::tr("Arguments missing for option %1")
                                       .arg(QString(scMessageAutomaticAnswerLong));
                    return false;
                }
                const QString answerError = setMessageBoxAutomaticAnswers(answers);
                if (!answerError.isEmpty()) {
                    errorMessage = answerError;
                    return false;
                }
            }
            if (m_parser.isSet(scFileDialogAutomaticAnswer)) {
                const QStringList entries = m_parser.value(scFileDialogAutomaticAnswer)
                                                .split(QLatin1Char(','), Qt::SkipEmptyParts);
                for (const QString &entry : entries) {
                    if (!entry.contains(QLatin1Char('=')))
                        continue;
                    const QPair<QString, QString> pair = OrvanAppText::splitKeyValue(entry);
                    m_core->setFileDialogAutomaticAnswer(pair.first, pair.second);
                }
            }
        }

        m_core->setValue(QLatin1String("UILanguage"), chosenLocale.name());
        emit m_core->defaultTranslationsLoadedForLanguage(chosenLocale.language());
        return true;
    }

    QString binaryFile() const { return Nuvex::Platform::binaryFile(); }

    // Takes the maintenance tool's hold on its installation; false with the refusal when
    // another run holds it.
    bool lockInstallation(
        const QString &installation, const QString &dataFile, QString &errorMessage)
    {
        QString refusal;
        bool refused = false;
        m_installationLock.emplace(Nuvex::PackageManagerCore::takeInstallationLock(
            installation, dataFile, &refusal, &refused));
        if (refused) {
            errorMessage = OrvanAppText::alreadyRunning() + QLatin1Char(' ') + refusal;
            return false;
        }
        return true;
    }

    QString datFile(const QString &binaryFile) const
    {
        return Nuvex::Platform::dataFileFor(binaryFile);
    }

    void dumpResourceTree() const
    {
        if (!Nuvex::lcDeveloperBuild().isDebugEnabled())
            return;
        qCDebug(Nuvex::lcDeveloperBuild).noquote() << "Resource tree:";
        QDirIterator it(QLatin1String(":/"),
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.startsWith(QLatin1String(":/qt-project.org")))
                continue;
            qCDebug(Nuvex::lcDeveloperBuild).noquote() << QLatin1String("    ") + path;
        }
    }

    void registerMetaResources(const Nuvex::ResourceCollection &collection)
    {
        const QList<QSharedPointer<Nuvex::Resource>> resources = collection.resources();
        for (const QSharedPointer<Nuvex::Resource> &resource : resources) {
            const bool wasOpen = resource->isOpen();
            if (!wasOpen && !resource->open())
                continue;
            QByteArray data;
            if (resource->seek(0))
                data = resource->readAll();
            if (!wasOpen)
                resource->close();
            if (data.isEmpty())
                continue;
            // The toolkit follows the offsets inside without a check of its own.
            if (!Nuvex::isWellFormedResourceData(data)) {
                throw Nuvex::Error(
                    QObject::tr("The installer data holds a damaged meta resource."));
            }
            if (QResource::registerResource(reinterpret_cast<const uchar *>(data.constData()),
                    QLatin1String(":/metadata"))) {
                m_resourceMappings.append(data);
            }
        }
    }

    QHash<QString, QString> userArguments()
    {
        QHash<QString, QString> arguments;
        const QStringList positional = m_parser.positionalArguments();
        for (const QString &argument : positional) {
            if (!CommandLineParser::isKeyValueArgument(argument))
                continue;
            const QPair<QString, QString> pair = OrvanAppText::splitKeyValue(argument);
            arguments.insert(pair.first, pair.second);
        }
        return arguments;
    }

    QStringList repositories(const QString &list) const
    {
        const QStringList entries = list.split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString &entry : entries) {
            qCDebug(Nuvex::lcInstallerInstallLog).noquote()
                << "Adding custom repository:"
                << QLatin1Char('"') + Nuvex::withoutUrlPasswords(entry) + QLatin1Char('"');
        }
        return entries;
    }

    QString setMessageBoxAutomaticAnswers(const QStringList &answers)
    {
        const QMetaObject &metaObject = QMessageBox::staticMetaObject;
        const QMetaEnum buttons
            = metaObject.enumerator(metaObject.indexOfEnumerator("StandardButton"));
        for (const QString &answer : answers) {
            if (!answer.contains(QLatin1Char('='))) {
                return QObject::tr("Incorrect arguments for %1")
                    .arg(QString(CommandLineOptions::scMessageAutomaticAnswerLong));
            }
            const QPair<QString, QString> pair = OrvanAppText::splitKeyValue(answer);
            // The text between the first and a second "=" names the button.
            const QString button
                = QLatin1String("QMessageBox::") + pair.second.section(QLatin1Char('='), 0, 0);
            bool ok = false;
            const int value = buttons.keyToValue(button.toLatin1().constData(), &ok);
            if (!ok)
                return QObject::tr("Invalid button value %1 ").arg(button);
            m_core->setMessageBoxAutomaticAnswer(pair.first, value);
        }
        return QString();
    }

    QString controlScript()
    {
        if (m_parser.isSet(CommandLineOptions::scScriptLong)) {
            const QString script = m_parser.value(CommandLineOptions::scScriptLong);
            if (!QFileInfo::exists(script))
                qCDebug(Nuvex::lcInstallerInstallLog) << "Script file does not exist.";
            return script;
        }
        if (m_core) {
            const QString name = m_core->settings().controlScript();
            if (!name.isEmpty())
                return QLatin1String(":/metadata/installer-config/") + name;
        }
        return QString();
    }

public:
    // Whether a stop signal (SIGINT, SIGTERM, SIGHUP) came while the program started, a
    // recovery of its installation included: the program then ends with 3, as a stopped run.
    bool stoppedAtStart() const { return m_stoppedAtStart; }

    // Whether a stop signal came since the program started (the handlers note it from the
    // first thing it does): the start ends here then, and errorMessage says so.
    bool stoppedWhileStarting(QString &errorMessage)
    {
        const int stop = Nuvex::StopSignals::firstSignal();
        if (stop == 0)
            return false;
        m_stoppedAtStart = true;
        errorMessage = QObject::tr("Stopped by %1 while starting.")
                           .arg(Nuvex::StopSignals::signalName(stop));
        return true;
    }

protected:
    QList<QByteArray> m_resourceMappings;
    RunOnceChecker m_runCheck;
    bool m_stoppedAtStart = false;
    // A maintenance tool's hold on its installation from before its data file is read until the
    // core takes it over.
    std::optional<Nuvex::InstallationLock> m_installationLock;
    // Set by a command that changes the installation: a maintenance tool reads the record of
    // its installed components from its start on.
    bool m_readInstalledAhead = false;
    // The run may leave most installed packages alone: their records are made operations only
    // if it turns out to need them.
    bool m_recordsAsNeeded = false;
    std::shared_ptr<LumoUpdater::LocalPackageHub::ReadAhead> m_installedReadAhead;
    Nuvex::PackageManagerCore *m_core = nullptr;
    CommandLineParser m_parser;

private:
    // What runs that were killed downloaded, and their private copies of settings, stay in the
    // temporary folder until a later run finds that their owner has ended.
    static void removeLeftoversOfEndedRuns()
    {
        Nuvex::MetadataJob::removeStaleTemporaryFolders();
        Nuvex::PermissionSettings::removeStalePrivateCopies();
        // And the folders that installations made for their targets and were cut short before
        // their journals named them.
        Nuvex::UnjournaledFolders::removeOfEndedRuns();
    }

    void readInstallerData(QList<Nuvex::OperationBlob> *operations,
        Nuvex::ResourceCollectionManager *manager, qint64 *magicMarker) const
    {
        QString dataFile = datFile(binaryFile());
        quint64 cookie = Nuvex::BinaryContent::MaintenanceDataCookie;
        if (dataFile.isEmpty()) {
            dataFile = binaryFile();
            cookie = Nuvex::BinaryContent::InstallerDataCookie;
        }
        QFile file(dataFile);
        // The data file lies in the installation, where a FIFO in its place would hold the
        // start for ever: nothing but a file (or a folder, which the open refuses) is opened.
        const QFileInfo info(dataFile);
        if (info.exists() && !info.isFile() && !info.isDir()) {
            throw Nuvex::Error(
                QCoreApplication::translate("Nuvex", "Cannot open file \"%1\" for reading: %2")
                    .arg(QDir::toNativeSeparators(dataFile), QObject::tr("not a regular file")));
        }
        Nuvex::openForRead(&file);
        Nuvex::BinaryContent::readBinaryContent(&file, operations, manager, magicMarker, cookie);
    }

    // True for a file that is all program: no data block and no maintenance stub at its end.
    static bool carriesNoData(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        try {
            return Nuvex::BinaryContent::bareExecutableSize(&file) == file.size();
        } catch (const Nuvex::Error &) {
            return false;
        }
    }

    // Loads the toolkit's and the product's translations for the first interface language of
    // the system that has them, or the configured ones; returns the chosen locale.
    QLocale installTranslations()
    {
        QLocale chosen(QLocale::English);
        const QStringList configured = m_core->settings().translations();
        if (configured.isEmpty()) {
            const QStringList languages = QLocale::system().uiLanguages();
            for (const QString &language : languages) {
                const QLocale locale(language);
                QTranslator *qtTranslator = new QTranslator(this);
                const bool qtLoaded = loadTranslator(qtTranslator, locale, QLatin1String("qt"));
                if (!qtLoaded && locale.language() != QLocale::English) {
                    delete qtTranslator;
                    continue;
                }
                if (qtLoaded)
                    QCoreApplication::installTranslator(qtTranslator);
                else
                    delete qtTranslator;
                QTranslator *productTranslator = new QTranslator(this);
                if (loadTranslator(productTranslator, locale, QLatin1String("tolv")))
                    QCoreApplication::installTranslator(productTranslator);
                else
                    delete productTranslator;
                chosen = locale;
                break;
            }
        } else {
            for (const QString &name : configured) {
                QTranslator *translator = new QTranslator(this);
                if (translator->load(name, QLatin1String(":/translations")))
                    QCoreApplication::installTranslator(translator);
                else
                    delete translator;
            }
            chosen = QLocale(configured.constFirst().section(QLatin1Char('_'), 1));
        }
        return chosen;
    }

    static bool loadTranslator(
        QTranslator *translator, const QLocale &locale, const QString &prefix)
    {
        return translator->load(
                   locale, prefix, QLatin1String("_"), QLatin1String(":/translations_new"))
            || translator->load(
                locale, prefix, QLatin1String("_"), QLatin1String(":/translations"));
    }
};
