#include "../../helpers/testfiles.h"
#include "../../helpers/messagecapture.h"

#include "installer/config/packagemanagerproxyfactory.h"
#include "installer/core/maintenanceconfigfiles.h"
#include "installer/core/dormantoperation.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercoredata.h"
#include "installer/core/packagemanagercoretestaccess.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/remote/adminauthorization.h"
#include "installer/remote/remoteclient.h"
#include "installer/system/errors.h"
#include "installer/system/verbosewriter.h"
#include "lumotools/operations/updateoperationfactory.h"
#include "lumotools/system/job.h"
#include "lumotools/repository/localpackagehub.h"

#include <QMetaEnum>
#include <QMetaMethod>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

#include <cstdio>
#include <mutex>

#include <pwd.h>
#include <unistd.h>

using namespace Nuvex;

namespace {

const QByteArray InvokedHeader("************************************* Invoked: ");

// The persisted form of an operation that the factory knows, carrying a "component" value.
QString mkdirRecord(const QString &component)
{
    PackageManagerCore core;
    std::unique_ptr<LumoUpdater::UpdateOperation> operation(
        LumoUpdater::UpdateOperationFactory::instance().create(QStringLiteral("Mkdir"), &core));
    operation->setArguments({ QStringLiteral("/nonexistent/core-test") });
    if (!component.isEmpty())
        operation->setValue(QStringLiteral("component"), component);
    return operation->toXml().toString();
}

// A record as our writer gives it to the data file.
QString writtenRecord(const QString &name, const QStringList &arguments, const QString &component)
{
    PackageManagerCore core;
    std::unique_ptr<LumoUpdater::UpdateOperation> operation(
        LumoUpdater::UpdateOperationFactory::instance().create(name, &core));
    operation->setArguments(arguments);
    operation->setValue(QStringLiteral("component"), component);
    return operation->toXmlText();
}

QString writtenMkdirRecord(const QString &component)
{
    return writtenRecord(
        QStringLiteral("Mkdir"), { QStringLiteral("/nonexistent/core-test") }, component);
}

// Writes an installed-components file with the given packages through the project's own hub.
void writeComponentsXml(const QString &path, const QStringList &names)
{
    LumoUpdater::LocalPackageHub hub;
    hub.setFileName(path);
    hub.setApplicationName(QStringLiteral("CoreTest"));
    hub.setApplicationVersion(QStringLiteral("1.0.0"));
    for (const QString &name : names) {
        hub.addPackage(name, QStringLiteral("1.0"), name, name, QString(), {}, {}, false, false, 0,
            QString(), true, false, QString());
    }
    QVERIFY(hub.writeToDisk());
}

struct ChildResult
{
    int exitCode = -1;
    QString output;
    QStringList logs;
    QHash<QString, QString> results;
};

// The test binary under another folder: a maintenance tool's folder is its executable's.
QString placeExecutable(const QString &folder)
{
    const QString target = folder + QStringLiteral("/maintenancetool");
    const QString source = QCoreApplication::applicationFilePath();
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0
        && !QFile::copy(source, target)) {
        return QString();
    }
    return target;
}

// Runs a scenario of this test in a child process of its own: the installation log is written
// once per process, and the privileged client is process-wide.
ChildResult runChild(const QString &program, const QStringList &arguments, bool asNobody = false,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    ChildResult result;
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QStringList childArguments = QStringList { QStringLiteral("--child") } + arguments;
    if (asNobody) {
        childArguments.prepend(program);
        childArguments = QStringList { QStringLiteral("--reuid=nobody"),
            QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups") }
            + childArguments;
        child.start(QStringLiteral("setpriv"), childArguments);
    } else {
        child.start(program, childArguments);
    }
    if (!child.waitForFinished(Deadline::Program)) {
        child.kill();
        child.waitForFinished();
        result.output = QStringLiteral("the child did not finish");
        return result;
    }
    result.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    result.output = QString::fromLocal8Bit(child.readAll());
    for (const QString &line : result.output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("LOG|"))) {
            result.logs.append(line.mid(4));
        } else if (line.startsWith(QLatin1String("RESULT|"))) {
            const int separator = line.indexOf(QLatin1Char('|'), 7);
            result.results.insert(line.mid(7, separator - 7), line.mid(separator + 1));
        }
    }
    return result;
}

// A folder below a temporary folder of root's that "nobody" can write in.
QString folderForNobody(const QTemporaryDir &root, const QString &name)
{
    QFile::setPermissions(
        root.path(), QFile::permissions(root.path()) | QFile::ReadOther | QFile::ExeOther);
    const QString folder = root.path() + QLatin1Char('/') + name;
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
    return folder;
}

// The channel's key ("core-test-key", given to the core) shows in no output or log line of a
// child run, nor in the installation log it wrote to the target (when one is given).
void assertKeyNowhere(const ChildResult &result, const QString &target)
{
    const QString key = QStringLiteral("core-test-key");
    QVERIFY2(!result.output.contains(key), qPrintable(result.output));
    if (target.isEmpty())
        return;
    const QString logFile = target + QStringLiteral("/InstallationLog.txt");
    QVERIFY2(QFileInfo::exists(logFile), qPrintable(result.output));
    QFile log(logFile);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray content = log.readAll();
    QVERIFY(content.contains("Invoked: "));
    QVERIFY2(!content.contains(key.toUtf8()), content.constData());
}

bool logsContain(const QStringList &logs, const QString &text)
{
    for (const QString &line : logs) {
        if (line.contains(text))
            return true;
    }
    return false;
}

// --- the child side

void childMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const QString line
        = QStringLiteral("%1|%2|%3")
              .arg(MessageCapture::typeName(type),
                  QString::fromLatin1(context.category ? context.category : ""), text);
    if (VerboseWriter *log = VerboseWriter::instance())
        log->appendLine(line);
    std::fprintf(stdout, "LOG|%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

void printResult(const QString &key, const QString &value)
{
    std::fprintf(
        stdout, "RESULT|%s|%s\n", key.toLocal8Bit().constData(), value.toLocal8Bit().constData());
    std::fflush(stdout);
}

std::atomic<int> s_launcherCalls { 0 };

// --marker N, --param k=v, --record name:component, --badxml name, --command-line, --bare,
// --refusing-launcher (elevation always refused), --default-action accept|reject,
// then the probes --print-client, --print-value key, --print-sources, --fallback-disabled,
// --fallback-enabled, --same-user-server program, --gain-admin, --drop-admin, --print-active
// (answers numbered activeN), --print-launcher-calls, --status N (set before the core goes).
int runChildScenario(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(childMessageHandler);
    const QStringList args = app.arguments().mid(2);

    qint64 marker = PackageManagerCore::InstallerMarker;
    QHash<QString, QString> params;
    QList<OperationBlob> operations;
    bool commandLine = false;
    bool bare = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--marker")) {
            marker = args.value(++i).toLongLong(nullptr, 0);
        } else if (arg == QLatin1String("--param")) {
            const QString pair = args.value(++i);
            const int equals = pair.indexOf(QLatin1Char('='));
            params.insert(pair.left(equals), pair.mid(equals + 1));
        } else if (arg == QLatin1String("--record")) {
            const QStringList parts = args.value(++i).split(QLatin1Char(':'));
            operations.append(OperationBlob(parts.value(0), mkdirRecord(parts.value(1))));
        } else if (arg == QLatin1String("--badxml")) {
            operations.append(OperationBlob(args.value(++i), QStringLiteral("<broken")));
        } else if (arg == QLatin1String("--command-line")) {
            commandLine = true;
        } else if (arg == QLatin1String("--bare")) {
            bare = true;
        } else if (arg == QLatin1String("--refusing-launcher")) {
            AdminAuthorization::setLauncher(
                [](const QString &, const QStringList &, const QByteArray &,
                    const AdminAuthorization::ReadyCheck &) {
                    ++s_launcherCalls;
                    return false;
                });
        } else if (arg == QLatin1String("--default-action")) {
            MessageBoxHandler::instance()->setDefaultAction(
                args.value(++i) == QLatin1String("accept") ? MessageBoxHandler::Accept
                                                           : MessageBoxHandler::Reject);
        }
    }

    std::unique_ptr<PackageManagerCore> core;
    try {
        if (bare) {
            core.reset(new PackageManagerCore);
            core->setCommandLineInstance(commandLine);
        } else {
            core.reset(new PackageManagerCore(marker, operations,
                QStringLiteral("core-test-socket"), QStringLiteral("core-test-key"),
                Protocol::Mode::Production, params, commandLine));
        }
    } catch (const Error &error) {
        printResult(QStringLiteral("construction-error"), error.message());
        return 2;
    }

    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--print-client")) {
            printResult(QStringLiteral("client-socket"), RemoteClient::instance().socketName());
        } else if (arg == QLatin1String("--print-value")) {
            const QString key = args.value(++i);
            printResult(QStringLiteral("value:") + key, core->value(key));
        } else if (arg == QLatin1String("--print-sources")) {
            QStringList sources;
            for (const PackageSource &source : core->packageSources())
                sources.append(
                    source.url.toString() + QLatin1Char('@') + QString::number(source.priority));
            printResult(QStringLiteral("sources"), sources.join(QLatin1Char(',')));
        } else if (arg == QLatin1String("--print-performed")) {
            printResult(QStringLiteral("performed"),
                QString::number(
                    PackageManagerCoreTestAccess(core.get()).performedOperations().size()));
        } else if (arg == QLatin1String("--fallback-disabled")) {
            RemoteClient::instance().setAuthorizationFallbackDisabled(true);
        } else if (arg == QLatin1String("--fallback-enabled")) {
            RemoteClient::instance().setAuthorizationFallbackDisabled(false);
        } else if (arg == QLatin1String("--same-user-server")) {
            // The channel as the core made it, with a server of the same user.
            RemoteClient &client = RemoteClient::instance();
            client.setServerProgram(args.value(++i));
            client.init(QStringLiteral("core-test-socket"), client.authorizationKey(),
                Protocol::Mode::Production, Protocol::StartAs::User);
        } else if (arg == QLatin1String("--print-launcher-calls")) {
            printResult(QStringLiteral("launcher-calls"), QString::number(s_launcherCalls));
        } else if (arg == QLatin1String("--gain-admin")) {
            try {
                printResult(QStringLiteral("gain"),
                    core->gainAdminRights() ? QStringLiteral("true") : QStringLiteral("false"));
            } catch (const Error &error) {
                printResult(QStringLiteral("gain-error"), error.message());
            }
        } else if (arg == QLatin1String("--drop-admin")) {
            core->dropAdminRights();
        } else if (arg == QLatin1String("--print-active")) {
            // Numbered, as a scenario asks more than once.
            static int asked = 0;
            printResult(QStringLiteral("active%1").arg(++asked),
                RemoteClient::instance().isActive() ? QStringLiteral("true")
                                                    : QStringLiteral("false"));
        } else if (arg == QLatin1String("--set")) {
            const QString pair = args.value(++i);
            const int equals = pair.indexOf(QLatin1Char('='));
            core->setValue(pair.left(equals), pair.mid(equals + 1));
        } else if (arg == QLatin1String("--status")) {
            core->setStatus(args.value(++i).toInt());
        }
    }
    core.reset();
    return 0;
}

} // namespace

// An operation that asks the main thread to run one of its methods.
class InvocationRequester : public QObject
{
    Q_OBJECT

public:
    int pings = 0;

signals:
    void requestBlockingExecution(const QString &method);

public slots:
    void ping() { ++pings; }
};

class tst_PackageManagerCore : public QObject
{
    Q_OBJECT

private:
    QString m_tool; // this test's binary placed in its own folder, for maintenance tools
    QTemporaryDir m_toolDir;

    // A maintenance tool's folder with its installed-components file, and the tool in it.
    QString prepareTool(const QStringList &installed)
    {
        QDir dir(m_toolDir.path());
        for (const QString &entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (entry != QLatin1String("maintenancetool"))
                dir.remove(entry);
        }
        if (!installed.isEmpty())
            writeComponentsXml(m_toolDir.path() + QStringLiteral("/components.xml"), installed);
        return m_tool;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_toolDir.isValid());
        m_tool = placeExecutable(m_toolDir.path());
        QVERIFY(!m_tool.isEmpty());
    }

    // --- modes, status, flags

    void modes_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("installer");
        QTest::addColumn<bool>("uninstaller");
        QTest::addColumn<bool>("updater");
        QTest::addColumn<bool>("packageManager");
        QTest::addColumn<bool>("maintainer");
        QTest::newRow("installer")
            << qint64(0x12023233) << true << false << false << false << false;
        QTest::newRow("uninstaller")
            << qint64(0x12023234) << false << true << false << false << false;
        QTest::newRow("updater") << qint64(0x12023235) << false << false << true << false << true;
        QTest::newRow("package manager")
            << qint64(0x12023236) << false << false << false << true << true;
        QTest::newRow("no mode") << qint64(0) << false << false << false << false << false;
    }

    void modes()
    {
        QFETCH(qint64, marker);
        PackageManagerCore core;
        QSignalSpy spy(&core, &PackageManagerCore::installerBinaryMarkerChanged);
        core.setUserSetBinaryMarker(marker);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toLongLong(), marker);
        QVERIFY(core.isUserSetBinaryMarker());
        QTEST(core.isInstaller(), "installer");
        QTEST(core.isUninstaller(), "uninstaller");
        QTEST(core.isUpdater(), "updater");
        QTEST(core.isPackageManager(), "packageManager");
        QTEST(core.isMaintainer(), "maintainer");
        QVERIFY(!core.isOfflineGenerator());
        QVERIFY(!core.isPackageViewer());
        QVERIFY(!core.run());
    }

    void modes_extraModeKeepsMarker()
    {
        PackageManagerCore core;
        core.setOfflineGenerator();
        QVERIFY(core.isOfflineGenerator());
        QVERIFY(core.isInstaller());
        core.setPackageViewer();
        QVERIFY(core.isPackageViewer());
        QVERIFY(!core.isOfflineGenerator());
        QVERIFY(core.isInstaller());
    }

    void modes_settersSignalEveryTime()
    {
        PackageManagerCore core;
        QSignalSpy spy(&core, &PackageManagerCore::installerBinaryMarkerChanged);
        core.setPackageManager();
        core.setPackageManager();
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).toLongLong(), qint64(0x12023236));
        core.setUserSetBinaryMarker(PackageManagerCore::PackageManagerMarker);
        core.setUpdater();
        QVERIFY(core.isUserSetBinaryMarker());
        QVERIFY(core.isUpdater());
    }

    void status_signalsOnceAndKeepsLastText()
    {
        PackageManagerCore core;
        QCOMPARE(core.status(), int(PackageManagerCore::Unfinished));
        QSignalSpy spy(&core, &PackageManagerCore::statusChanged);
        MessageCapture capture;
        core.setStatus(PackageManagerCore::Failure, QStringLiteral("first failure"));
        core.setStatus(PackageManagerCore::Failure);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<PackageManagerCore::Status>(), PackageManagerCore::Failure);
        QCOMPARE(core.error(), QString());
        QCOMPARE(
            capture.count(QStringLiteral("warning|tolv.installer.installlog|first failure")), 1);
    }

    void reset_setsUnfinishedWithoutSignal()
    {
        PackageManagerCore core;
        core.setStatus(PackageManagerCore::Failure, QStringLiteral("broken"));
        core.setNeedsHardRestart(true);
        QSignalSpy spy(&core, &PackageManagerCore::statusChanged);
        core.reset();
        QCOMPARE(core.status(), int(PackageManagerCore::Unfinished));
        QCOMPARE(spy.count(), 0);
        QVERIFY(!core.needsHardRestart());
    }

    void finishedWithSuccess_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("expected");
        QTest::newRow("success") << int(PackageManagerCore::Success) << false << true;
        // An update of the tool's own components, before its tool is written and after.
        QTest::newRow("essential updated, tool pending")
            << int(PackageManagerCore::EssentialUpdated) << true << true;
        QTest::newRow("essential updated, tool written")
            << int(PackageManagerCore::EssentialUpdated) << false << true;
        QTest::newRow("unfinished") << int(PackageManagerCore::Unfinished) << false << false;
        QTest::newRow("running, tool pending") << int(PackageManagerCore::Running) << true << true;
        QTest::newRow("failure, tool pending") << int(PackageManagerCore::Failure) << true << false;
        QTest::newRow("canceled, tool pending")
            << int(PackageManagerCore::Canceled) << true << false;
    }

    void finishedWithSuccess()
    {
        QFETCH(int, status);
        QFETCH(bool, pending);
        PackageManagerCore core;
        core.setStatus(status);
        PackageManagerCoreTestAccess(&core).maintenanceToolPending() = pending;
        QTEST(core.finishedWithSuccess(), "expected");
    }

    void flags_defaultsAndOneWaySwitches()
    {
        PackageManagerCore core;
        QVERIFY(!core.needsHardRestart());
        QVERIFY(!core.testChecksum());
        QVERIFY(!core.isCommandLineInstance());
        QVERIFY(!core.isCommandLineDefaultInstall());
        QVERIFY(!core.foundEssentialUpdate());
        QVERIFY(core.localInstallerBinaryUsed());
        core.setDependsOnLocalInstallerBinary();
        QVERIFY(core.localInstallerBinaryUsed());
        core.setAllowedRunningProcesses({ QStringLiteral("/bin/a") });
        QCOMPARE(core.allowedRunningProcesses(), QStringList { QStringLiteral("/bin/a") });
        QVERIFY(!core.autoAcceptLicenses());
        core.setAutoAcceptLicenses();
        QVERIFY(core.autoAcceptLicenses());
        QVERIFY(!core.autoConfirmCommand());
        core.setAutoConfirmCommand();
        QVERIFY(core.autoConfirmCommand());
    }

    void processWideFlags_andFont()
    {
        QVERIFY(!PackageManagerCore::virtualComponentsVisible());
        PackageManagerCore::setVirtualComponentsVisible(true);
        QVERIFY(PackageManagerCore::virtualComponentsVisible());
        PackageManagerCore::setVirtualComponentsVisible(false);
        QFont font;
        font.setItalic(true);
        PackageManagerCore::setVirtualComponentsFont(font);
        QVERIFY(PackageManagerCore::virtualComponentsFont().italic());
        {
            PackageManagerCore core;
        }
        // The last core takes the font with it; the next reader gets a fresh default one.
        QVERIFY(!PackageManagerCore::virtualComponentsFont().italic());
    }

    void offlineBinaryName_defaultsToApplicationAndDate()
    {
        QTemporaryDir target;
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), target.path());
        const QString applicationName = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName(QStringLiteral("App"));
        QCOMPARE(core.offlineBinaryName(),
            target.path() + QStringLiteral("/App_offline-")
                + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
        QCoreApplication::setApplicationName(applicationName);
        core.setOfflineBinaryName(QStringLiteral("given"));
        QCOMPARE(core.offlineBinaryName(), target.path() + QStringLiteral("/given"));
    }

    void setGuiObject_sameObjectEmitsNothing()
    {
        PackageManagerCore core;
        QObject gui;
        QSignalSpy spy(&core, &PackageManagerCore::guiObjectChanged);
        core.setGuiObject(&gui);
        core.setGuiObject(&gui);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(core.guiObject(), &gui);
        core.setGuiObject(nullptr);
        QCOMPARE(spy.count(), 2);
    }

    // --- values

    void values_onePassSubstitution_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("reference") << QStringLiteral("a@X@b") << QStringLiteral("a1b");
        QTest::newRow("inserted value not scanned again")
            << QStringLiteral("@Raw@") << QStringLiteral("@X@");
        QTest::newRow("single at-sign")
            << QStringLiteral("mail@host") << QStringLiteral("mail@host");
        QTest::newRow("back to back") << QStringLiteral("@X@@Y@") << QStringLiteral("12");
        QTest::newRow("two adjacent at-signs") << QStringLiteral("a@@b") << QStringLiteral("ab");
        QTest::newRow("unknown name") << QStringLiteral("@NoSuchName@") << QString();
        QTest::newRow("configuration key")
            << QStringLiteral("@Name@") << QStringLiteral("CoreTest");
        QTest::newRow("unpaired tail")
            << QStringLiteral("@X@ and @rest") << QStringLiteral("1 and @rest");
    }

    void values_onePassSubstitution()
    {
        QFETCH(QString, text);
        QTemporaryDir target;
        PackageManagerCore core(PackageManagerCore::InstallerMarker, {}, QString(), QString(),
            Protocol::Mode::Debug,
            { { QStringLiteral("X"), QStringLiteral("1") },
                { QStringLiteral("Y"), QStringLiteral("2") },
                { QStringLiteral("Raw"), QStringLiteral("@X@") },
                { QStringLiteral("TargetDir"), target.path() } },
            false);
        QTEST(core.replaceVariables(text), "expected");
        core.setStatus(PackageManagerCore::Canceled); // no log from here
    }

    void values_setValueSubstitutesAndSignalsOnChange()
    {
        PackageManagerCore core;
        QSignalSpy spy(&core, &PackageManagerCore::valueChanged);
        core.setValue(QStringLiteral("B"), QStringLiteral("one"));
        core.setValue(QStringLiteral("A"), QStringLiteral("<@B@>"));
        QCOMPARE(core.value(QStringLiteral("A")), QStringLiteral("<one>"));
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(1).toString(), QStringLiteral("<one>"));
        core.setValue(QStringLiteral("A"), QStringLiteral("<one>"));
        QCOMPARE(spy.count(), 2);
        core.setValue(QStringLiteral("B"), QStringLiteral("two"));
        QCOMPARE(core.value(QStringLiteral("A")), QStringLiteral("<one>"));
        QCOMPARE(core.key(QStringLiteral("two")), QStringLiteral("B"));
        QCOMPARE(core.value(QStringLiteral("Nothing"), QStringLiteral("fallback")),
            QStringLiteral("fallback"));
        QVERIFY(!core.containsValue(QStringLiteral("Nothing")));
        core.setValue(QStringLiteral("List"), QStringLiteral("a,b"));
        QCOMPARE(core.values(QStringLiteral("List")), QStringList { QStringLiteral("a,b") });
    }

    void values_targetDirRules_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("expected");
        QTest::newRow("configuration default expanded")
            << QString() << QDir::homePath() + QStringLiteral("/CoreTestTarget");
        QTest::newRow("empty variable counts as unset")
            << QStringLiteral("") << QDir::homePath() + QStringLiteral("/CoreTestTarget");
        QTest::newRow("home prefix")
            << QStringLiteral("~/inside/home") << QDir::homePath() + QStringLiteral("/inside/home");
        QTest::newRow("lone tilde kept") << QStringLiteral("~") << QStringLiteral("~");
    }

    void values_targetDirRules()
    {
        QFETCH(QString, variable);
        QHash<QString, QString> params;
        if (!variable.isNull())
            params.insert(QStringLiteral("TargetDir"), variable);
        PackageManagerCore core(PackageManagerCore::InstallerMarker, {}, QString(), QString(),
            Protocol::Mode::Debug, params, false);
        QTEST(core.value(QStringLiteral("TargetDir")), "expected");
        core.setStatus(PackageManagerCore::Canceled); // no log in the home folder
    }

    void values_environmentAndSeparators()
    {
        PackageManagerCore core;
        qputenv("CORE_TEST_VARIABLE", QStringLiteral("w\u00e4rt").toUtf8());
        QCOMPARE(core.environmentVariable(QStringLiteral("CORE_TEST_VARIABLE")),
            QStringLiteral("w\u00e4rt"));
        QCOMPARE(core.environmentVariable(QString()), QString());
        QCOMPARE(core.environmentVariable(QStringLiteral("CORE_TEST_UNSET_VARIABLE")), QString());
        QCOMPARE(core.toNativeSeparators(QStringLiteral("a/b")), QStringLiteral("a/b"));
        QCOMPARE(core.fromNativeSeparators(QStringLiteral("a/b")), QStringLiteral("a/b"));
    }

    void automaticAnswers_reachHandlerAndTable()
    {
        PackageManagerCore core;
        MessageBoxHandler *handler = MessageBoxHandler::instance();
        const MessageBoxHandler::DefaultAction before = handler->defaultAction();
        core.autoAcceptMessageBoxes();
        QCOMPARE(handler->defaultAction(), MessageBoxHandler::Accept);
        core.autoRejectMessageBoxes();
        QCOMPARE(handler->defaultAction(), MessageBoxHandler::Reject);
        core.acceptMessageBoxDefaultButton();
        QCOMPARE(handler->defaultAction(), MessageBoxHandler::AcceptDefault);
        handler->setDefaultAction(before);

        core.setMessageBoxAutomaticAnswer(QStringLiteral("CoreTestBox"), QMessageBox::Cancel);
        QCOMPARE(
            MessageBoxHandler::warning(nullptr, QStringLiteral("CoreTestBox"), QStringLiteral("t"),
                QStringLiteral("x"), QMessageBox::Ok | QMessageBox::Cancel),
            QMessageBox::Cancel);

        core.setFileDialogAutomaticAnswer(QStringLiteral("dialog"), QStringLiteral("/a"));
        core.setFileDialogAutomaticAnswer(QStringLiteral("dialog"), QStringLiteral("/b"));
        QVERIFY(core.containsFileDialogAutomaticAnswer(QStringLiteral("dialog")));
        QCOMPARE(core.fileDialogAutomaticAnswers().value(QStringLiteral("dialog")),
            QStringLiteral("/b"));
        core.removeFileDialogAutomaticAnswer(QStringLiteral("dialog"));
        QVERIFY(!core.containsFileDialogAutomaticAnswer(QStringLiteral("dialog")));
    }

    void repositories_fromUserInput()
    {
        PackageManagerCore core;
        core.addUserRepositories({ QStringLiteral("http://example.com/repo"),
            QStringLiteral("http://example.com/repo") });
        QCOMPARE(core.settings().userRepositories().size(), 1);
        core.setTemporaryRepositories(
            { QStringLiteral("file:///tmp/a"), QStringLiteral("file:///tmp/b") }, true);
        QCOMPARE(core.settings().temporaryRepositories().size(), 2);
        QVERIFY(core.settings().hasReplacementRepos());
    }

    void directoryWritable_probesAndCleansUp()
    {
        QTemporaryDir dir;
        PackageManagerCore core;
        QVERIFY(core.directoryWritable(dir.path()));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 0);
        QVERIFY(!core.directoryWritable(dir.path() + QStringLiteral("/missing")));
    }

    void gainAdminRights_asRootAlsoOnCommandLine()
    {
        QVERIFY(geteuid() == 0);
        PackageManagerCore core;
        core.setCommandLineInstance(true);
        QVERIFY(core.gainAdminRights());
        core.dropAdminRights();
        QVERIFY(!RemoteClient::instance().isActive());
    }

    void gainAdminRights_withoutRights_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("launcherCalls");
        QTest::addColumn<int>("boxes"); // "AuthorizationError" boxes shown
        QTest::addColumn<QStringList>("boxTexts"); // each in the box's text

        const QString failed = QStringLiteral("Error while elevating access rights.");
        const QStringList refused { QStringLiteral("--refusing-launcher"),
            QStringLiteral("--default-action") };
        // A command line asks the launcher too (pkexec asks on the terminal); what it says when
        // that fails is its own.
        QTest::newRow("command line, refused")
            << QStringList { QStringLiteral("--command-line") } + refused
                + QStringList { QStringLiteral("reject"), QStringLiteral("--fallback-disabled") }
            << QStringLiteral("Cannot elevate access rights while running from command line. "
                              "Please restart the application as administrator.")
            << 1 << 1 << QStringList();
        // An automatic Retry is given three times in a row at most, then Abort.
        QTest::newRow("refused, automatic Retry")
            << refused
                + QStringList { QStringLiteral("accept"), QStringLiteral("--fallback-disabled") }
            << failed << 4 << 4
            << QStringList { QStringLiteral("Please start the setup program as a user with the "
                                            "appropriate rights") };
        QTest::newRow("refused, Abort") << refused
                + QStringList { QStringLiteral("reject"), QStringLiteral("--fallback-disabled") }
                                        << failed << 1 << 1 << QStringList();
        // The command to run by hand reads the key from a file; the key is not shown.
        QTest::newRow("refused, fallback command aborted")
            << refused
                + QStringList { QStringLiteral("reject"), QStringLiteral("--fallback-enabled") }
            << failed << 1 << 1
            << QStringList { QStringLiteral("use the fallback solution by running"),
                   QStringLiteral("' --start-server 'PRODUCTION,"),
                   QStringLiteral("/core-test-socket/tolv_srv,%1' < '")
                       .arg(::getpwnam("nobody")->pw_uid),
                   QStringLiteral("/core-test-socket/key'") };
    }

    void gainAdminRights_withoutRights()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QFETCH(int, launcherCalls);
        QFETCH(int, boxes);
        QFETCH(QStringList, boxTexts);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString target = folderForNobody(root, QStringLiteral("target"));
        const QString tmp = folderForNobody(root, QStringLiteral("tmp"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), tmp);
        arguments << QStringLiteral("--param") << QStringLiteral("TargetDir=") + target
                  << QStringLiteral("--gain-admin") << QStringLiteral("--print-launcher-calls");
        const ChildResult result
            = runChild(QCoreApplication::applicationFilePath(), arguments, true, environment);
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QCOMPARE(result.results.value(QStringLiteral("gain-error")), expected);
        QVERIFY(!result.results.contains(QStringLiteral("gain")));
        QCOMPARE(result.results.value(QStringLiteral("launcher-calls")).toInt(), launcherCalls);

        QStringList shown;
        for (const QString &line : result.logs) {
            if (line.contains(QLatin1String("AuthorizationError : Cannot get authorization. : ")))
                shown.append(line);
        }
        QCOMPARE(shown.size(), boxes);
        // The box's text spans lines; the output holds it whole.
        for (const QString &text : boxTexts)
            QVERIFY2(result.output.contains(text), qPrintable(result.output));
        // A bare core serves no run and writes no installation log.
        assertKeyNowhere(result, arguments.contains(QStringLiteral("--bare")) ? QString() : target);
    }

    void gainAdminRights_sameUserServer()
    {
        // As "nobody", the core's client starts a server of its own user, which authorizes.
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString target = folderForNobody(root, QStringLiteral("target"));
        const QString tmp = folderForNobody(root, QStringLiteral("tmp"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), tmp);
        const ChildResult result = runChild(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--param"), QStringLiteral("TargetDir=") + target,
                QStringLiteral("--same-user-server"), QStringLiteral(SANDREL_BINARY),
                QStringLiteral("--gain-admin"), QStringLiteral("--status"),
                QString::number(PackageManagerCore::Success) },
            true, environment);
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QCOMPARE(result.results.value(QStringLiteral("gain")), QStringLiteral("true"));
        assertKeyNowhere(result, target);
        // The core's end stopped the server, which took its socket and folder along.
        QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    void adminRights_nestedStepsDropOnlyTheirOwnGain_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("active"); // what each --print-active answers

        const QString gain = QStringLiteral("--gain-admin");
        const QString drop = QStringLiteral("--drop-admin");
        const QString print = QStringLiteral("--print-active");
        // A run holds rights; its tool writer gains and drops around the record: the run
        // still holds them after that, and only its own drop ends them.
        QTest::newRow("nested") << QStringList { gain, gain, drop, print, drop, print }
                                << QStringList { QStringLiteral("true"), QStringLiteral("false") };
        QTest::newRow("three deep")
            << QStringList { gain, gain, gain, drop, print, drop, print, drop, print }
            << QStringList { QStringLiteral("true"), QStringLiteral("true"),
                   QStringLiteral("false") };
        // Gained again after the outermost drop, as a later run of the same core does.
        QTest::newRow("again") << QStringList { gain, drop, print, gain, print, drop, print }
                               << QStringList { QStringLiteral("false"), QStringLiteral("true"),
                                      QStringLiteral("false") };
    }

    void adminRights_nestedStepsDropOnlyTheirOwnGain()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, active);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString target = folderForNobody(root, QStringLiteral("target"));
        const QString tmp = folderForNobody(root, QStringLiteral("tmp"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), tmp);
        const ChildResult result = runChild(QCoreApplication::applicationFilePath(),
            QStringList { QStringLiteral("--param"), QStringLiteral("TargetDir=") + target,
                QStringLiteral("--same-user-server"), QStringLiteral(SANDREL_BINARY) }
                + steps,
            true, environment);
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY2(!result.results.contains(QStringLiteral("gain-error")), qPrintable(result.output));
        for (int i = 0; i < active.size(); ++i) {
            QCOMPARE(result.results.value(QStringLiteral("active%1").arg(i + 1)), active.at(i));
        }
        QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // --- maintenance tool

    // The tool itself is written by its own test (tst_maintenancetoolwriter) from an installer;
    // this test binary carries no installer data, so here every write that is pending fails.
    void writeMaintenanceTool_writesOncePerPendingRun()
    {
        QTemporaryDir target;
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), target.path());
        core.setMessageBoxAutomaticAnswer(QStringLiteral("WriteError"), QMessageBox::Ok);
        PackageManagerCoreTestAccess d(&core);
        const QString componentsXml = target.path() + QStringLiteral("/components.xml");
        d.localPackageHub()->setFileName(componentsXml);
        d.localPackageHub()->addPackage(QStringLiteral("A"), QStringLiteral("1.0"), QString(),
            QString(), QString(), {}, {}, false, false, 0, QString(), true, false, QString());

        QVERIFY(core.writeMaintenanceTool()); // nothing pending yet
        QVERIFY(!QFile::exists(componentsXml));

        d.maintenanceToolPending() = true;
        core.setStatus(PackageManagerCore::Success);
        QVERIFY(!core.writeMaintenanceTool());
        QVERIFY(!d.maintenanceToolPending());
        QCOMPARE(core.status(), int(PackageManagerCore::Failure));
        // Nothing is recorded for a tool that was not written, and a second call does nothing.
        QVERIFY(!QFile::exists(componentsXml));
        QVERIFY(core.writeMaintenanceTool());
        QCOMPARE(
            QDir(target.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
    }

    void writeMaintenanceTool_failedWriteShowsBox()
    {
        QTemporaryDir target;
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), target.path());
        core.setMessageBoxAutomaticAnswer(QStringLiteral("WriteError"), QMessageBox::Ok);
        PackageManagerCoreTestAccess d(&core);
        d.maintenanceToolPending() = true;
        core.setStatus(PackageManagerCore::Success);

        MessageCapture capture;
        QVERIFY(!core.writeMaintenanceTool());
        QVERIFY(!core.finishedWithSuccess());
        QVERIFY2(
            capture.contains(QStringLiteral("critical|default|Error writing Maintenance Tool: ")),
            qPrintable(capture.lines().join(QLatin1Char('\n'))));
        QVERIFY2(capture.contains(QStringLiteral("WriteError : Error writing Maintenance Tool : ")),
            qPrintable(capture.lines().join(QLatin1Char('\n'))));
        QVERIFY(capture.contains(QStringLiteral("Automatic answer for \"WriteError\"")));
    }

    // --- delayed deletion

    void delayedDeletion_data()
    {
        QTest::addColumn<QString>("entry"); // relative to the target; "OUT/" for outside
        QTest::addColumn<QString>("setup"); // file, dir, link-to-outside-file, under-link
        QTest::addColumn<bool>("removed");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("warning");
        QTest::newRow("marked file inside") << QStringLiteral("a.tmpDelete.x1")
                                            << QStringLiteral("file") << true << false << QString();
        QTest::newRow("marked file in a subfolder")
            << QStringLiteral("sub/b.tmpDelete.x2") << QStringLiteral("file") << true << false
            << QString();
        QTest::newRow("missing marked file dropped quietly")
            << QStringLiteral("gone.tmpDelete.x3") << QStringLiteral("none") << false << false
            << QString();
        QTest::newRow("unmarked file inside")
            << QStringLiteral("keep.txt") << QStringLiteral("file") << false << false
            << QStringLiteral("Not deleting ");
        QTest::newRow("marked file outside")
            << QStringLiteral("OUT/c.tmpDelete.x4") << QStringLiteral("file") << false << false
            << QStringLiteral("outside the installation directory");
        QTest::newRow("dot-dot out of the target")
            << QStringLiteral("sub/../../outside/d.tmpDelete.x5") << QStringLiteral("file") << false
            << false << QStringLiteral("outside the installation directory");
        QTest::newRow("sibling folder sharing the prefix")
            << QStringLiteral("SIBLING/e.tmpDelete.x6") << QStringLiteral("file") << false << false
            << QStringLiteral("outside the installation directory");
        QTest::newRow("reached through a link to a folder outside")
            << QStringLiteral("link/f.tmpDelete.x7") << QStringLiteral("under-link") << false
            << false << QStringLiteral("symbolic link");
        QTest::newRow("marked link removed as a link")
            << QStringLiteral("g.tmpDelete.x8") << QStringLiteral("link-to-outside-file") << true
            << false << QString();
        // A settings file can carry a NUL (an escaped "\0"); a system call ends a name at it.
        const QChar nul(0);
        QTest::newRow("NUL ending each name on the way")
            << QStringLiteral("..%1/outside%1/victim%1.tmpDelete.x10").arg(nul)
            << QStringLiteral("none") << false << false << QStringLiteral("Not deleting ");
        QTest::newRow("failed removal kept")
            << QStringLiteral("h.tmpDelete.x9") << QStringLiteral("dir") << false << true
            << QStringLiteral("Cannot delete file ");
    }

    void delayedDeletion()
    {
        QFETCH(QString, entry);
        QFETCH(QString, setup);
        QFETCH(bool, removed);
        QFETCH(bool, kept);
        QFETCH(QString, warning);

        QTemporaryDir root;
        const QString target = root.path() + QStringLiteral("/target");
        const QString outside = root.path() + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QDir().mkpath(target + QStringLiteral("/sub")));
        QString path = target + QLatin1Char('/') + entry;
        if (entry.startsWith(QLatin1String("OUT/")))
            path = outside + entry.mid(3);
        else if (entry.startsWith(QLatin1String("SIBLING/")))
            path = target + QStringLiteral("x") + entry.mid(7);

        const QString victim = outside + QStringLiteral("/victim");
        TestFiles::writeFile(victim);
        if (setup == QLatin1String("file")) {
            TestFiles::writeFile(path);
        } else if (setup == QLatin1String("dir")) {
            TestFiles::writeFile(path + QStringLiteral("/inner"));
        } else if (setup == QLatin1String("link-to-outside-file")) {
            QVERIFY(QFile::link(victim, path));
        } else if (setup == QLatin1String("under-link")) {
            QVERIFY(QFile::link(outside, target + QStringLiteral("/link")));
            TestFiles::writeFile(outside + QStringLiteral("/f.tmpDelete.x7"));
        }

        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), target);
        core.addFilesForDelayedDeletion({ path });
        MessageCapture capture;
        PackageManagerCoreTestAccess(&core).processFilesForDelayedDeletion();

        // The toolkit warns of, and refuses, a name with a NUL in it.
        if (!path.contains(QChar(0))) {
            const QFileInfo info(path);
            QCOMPARE(
                !info.exists() && !info.isSymLink(), removed || setup == QLatin1String("none"));
        }
        QVERIFY(QFile::exists(victim));
        if (setup == QLatin1String("under-link"))
            QVERIFY(QFile::exists(outside + QStringLiteral("/f.tmpDelete.x7")));
        QCOMPARE(core.filesForDelayedDeletion(), kept ? QStringList { path } : QStringList());
        const QStringList warnings = capture.lines().filter(QStringLiteral("warning|"));
        if (warning.isEmpty()) {
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
        } else {
            QCOMPARE(warnings.size(), 1);
            QVERIFY2(warnings.first().contains(warning), qPrintable(warnings.first()));
            QVERIFY(warnings.first().contains(path));
        }
    }

    void delayedDeletion_addKeepsDuplicates()
    {
        PackageManagerCore core;
        core.addFilesForDelayedDeletion({ QStringLiteral("/a"), QStringLiteral("/a") });
        core.addFilesForDelayedDeletion({ QStringLiteral("/a") });
        QCOMPARE(core.filesForDelayedDeletion().size(), 3);
    }

    // --- installed packages

    void localInstalledPackages_installerReadsNothing()
    {
        QTemporaryDir target;
        writeComponentsXml(
            target.path() + QStringLiteral("/components.xml"), { QStringLiteral("A") });
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), target.path());
        QVERIFY(core.localInstalledPackages().isEmpty());
        QVERIFY(PackageManagerCoreTestAccess(&core).localPackageHub()->fileName().isEmpty());
        QCOMPARE(core.status(), int(PackageManagerCore::Unfinished));
    }

    void localInstalledPackages_unreadableFileFails()
    {
        QTemporaryDir target;
        TestFiles::writeFile(target.path() + QStringLiteral("/components.xml"), "<Packages><");
        PackageManagerCore core;
        core.setUninstaller();
        core.setValue(QStringLiteral("TargetDir"), target.path());
        QVERIFY(core.localInstalledPackages().isEmpty());
        QCOMPARE(core.status(), int(PackageManagerCore::Failure));
        QCOMPARE(core.error(),
            QStringLiteral("Failure to read packages from %1.")
                .arg(target.path() + QStringLiteral("/components.xml")));
    }

    // The table is handed out again while the records stay as they are, and follows every
    // change of them: through the hub, and through the file read again.
    void localInstalledPackages_followsEveryChangeOfTheRecords()
    {
        QTemporaryDir target;
        QVERIFY(target.isValid());
        const QString file = target.path() + QStringLiteral("/components.xml");
        writeComponentsXml(file, { QStringLiteral("A"), QStringLiteral("B") });
        PackageManagerCore core;
        core.setUninstaller();
        core.setValue(QStringLiteral("TargetDir"), target.path());
        const auto names = [&core]() {
            QStringList keys = core.localInstalledPackages().keys();
            keys.sort();
            return keys;
        };
        QCOMPARE(names(), QStringList({ "A", "B" }));
        QCOMPARE(names(), QStringList({ "A", "B" }));
        LumoUpdater::LocalPackageHub &hub = *PackageManagerCoreTestAccess(&core).localPackageHub();

        hub.addPackage(QStringLiteral("C"), QStringLiteral("1.0"), QString(), QString(), QString(),
            {}, {}, false, false, 0, QString(), false, false, QString());
        QCOMPARE(names(), QStringList({ "A", "B", "C" }));
        hub.addPackage(QStringLiteral("A"), QStringLiteral("2.0"), QString(), QString(), QString(),
            {}, {}, false, false, 0, QString(), false, false, QString());
        QCOMPARE(core.localInstalledPackages().value(QStringLiteral("A")).version,
            QStringLiteral("2.0"));
        QVERIFY(hub.removePackage(QStringLiteral("B")));
        QCOMPARE(names(), QStringList({ "A", "C" }));
        // Nothing of it was written: the file read again has the records it had.
        hub.refresh();
        QCOMPARE(names(), QStringList({ "A", "B" }));
        QCOMPARE(core.localInstalledPackages().value(QStringLiteral("A")).version,
            QStringLiteral("1.0"));
        QVERIFY(QFile::remove(file));
        writeComponentsXml(file, { QStringLiteral("D") });
        hub.refresh();
        QCOMPARE(names(), QStringList({ "D" }));
        hub.clearPackageInfos();
        QCOMPARE(names(), QStringList());
        QCOMPARE(core.status(), int(PackageManagerCore::Unfinished));
    }

    // A run that has stopped gets no records, whether the table was made before it stopped or
    // not, and what it got then is not what a later run gets.
    void localInstalledPackages_stoppedRunGetsNothingAndKeepsNothing_data()
    {
        QTest::addColumn<bool>("askedBefore");
        QTest::addColumn<int>("stop");
        QTest::newRow("canceled") << false << int(PackageManagerCore::Canceled);
        QTest::newRow("failed") << false << int(PackageManagerCore::Failure);
        QTest::newRow("canceled after the table was made")
            << true << int(PackageManagerCore::Canceled);
        QTest::newRow("failed after the table was made")
            << true << int(PackageManagerCore::Failure);
    }

    void localInstalledPackages_stoppedRunGetsNothingAndKeepsNothing()
    {
        QFETCH(bool, askedBefore);
        QFETCH(int, stop);
        QTemporaryDir target;
        QVERIFY(target.isValid());
        writeComponentsXml(target.path() + QStringLiteral("/components.xml"),
            { QStringLiteral("A"), QStringLiteral("B") });
        PackageManagerCore core;
        core.setUninstaller();
        core.setValue(QStringLiteral("TargetDir"), target.path());
        if (askedBefore)
            QCOMPARE(core.localInstalledPackages().size(), 2);
        core.setStatus(stop);
        QVERIFY(core.localInstalledPackages().isEmpty());
        QVERIFY(core.localInstalledPackages().isEmpty());
        core.setStatus(PackageManagerCore::Unfinished);
        QCOMPARE(core.localInstalledPackages().size(), 2);
    }

    void listInstalledPackages_filters_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty keeps all")
            << QString()
            << QStringList { QStringLiteral("alpha"), QStringLiteral("alphabet"),
                   QStringLiteral("beta") };
        QTest::newRow("anywhere in the name") << QStringLiteral(
            "pha") << QStringList { QStringLiteral("alpha"), QStringLiteral("alphabet") };
        QTest::newRow("anchored") << QStringLiteral("^b") << QStringList { QStringLiteral("beta") };
        QTest::newRow("nothing") << QStringLiteral("gamma") << QStringList();
    }

    void listInstalledPackages_filters()
    {
        QFETCH(QString, expression);
        QFETCH(QStringList, expected);
        QTemporaryDir target;
        writeComponentsXml(target.path() + QStringLiteral("/components.xml"),
            { QStringLiteral("beta"), QStringLiteral("alpha"), QStringLiteral("alphabet") });
        PackageManagerCore core;
        core.setUninstaller();
        core.setValue(QStringLiteral("TargetDir"), target.path());
        MessageCapture capture;
        QStringList names;
        for (const LumoUpdater::LocalPackage &package :
            PackageManagerCoreTestAccess(&core).installedPackagesMatching(expression)) {
            names.append(package.name);
        }
        QCOMPARE(names, expected);
        QCOMPARE(capture.contains(QStringLiteral("Searching packages with regular expression: \"")
                     + expression + QLatin1Char('"')),
            !expression.isEmpty());
        core.listInstalledPackages(expression);
        QVERIFY(core.isPackageViewer());
    }

    void isOfflineOnly_onlyForInstallers()
    {
        PackageManagerCore core;
        QVERIFY(core.isOfflineOnly());
        core.setUninstaller();
        QVERIFY(!core.isOfflineOnly());
        core.setInstaller();
        QVERIFY(core.isOfflineOnly());
    }

    // --- proxies and network settings

    void proxyFactory_newObjectEachCall()
    {
        PackageManagerCore core;
        std::unique_ptr<PackageManagerProxyFactory> first(core.proxyFactory());
        std::unique_ptr<PackageManagerProxyFactory> second(core.proxyFactory());
        QVERIFY(first && second);
        QVERIFY(first.get() != second.get());
        core.setProxyFactory(first.release());
        std::unique_ptr<PackageManagerProxyFactory> third(core.proxyFactory());
        QVERIFY(third);
    }

    void networkSettingsChanged_installerOnlySignals()
    {
        QTemporaryDir target;
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), target.path());
        QSignalSpy spy(&core, &PackageManagerCore::coreNetworkSettingsChanged);
        core.networkSettingsChanged();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 0);
    }

    void networkSettingsChanged_maintainerWritesBothFiles_data()
    {
        QTest::addColumn<bool>("folderInTheWay");
        QTest::newRow("written") << false;
        QTest::newRow("a folder stands at the settings file") << true;
    }

    void networkSettingsChanged_maintainerWritesBothFiles()
    {
        QFETCH(bool, folderInTheWay);
        QTemporaryDir target;
        PackageManagerCore core(PackageManagerCore::InstallerMarker, {}, QString(), QString(),
            Protocol::Mode::Debug, { { QStringLiteral("TargetDir"), target.path() } }, false);
        core.setPackageManager();
        const QString settingsFile
            = target.path() + QLatin1Char('/') + core.settings().maintenanceToolIniFile();
        const QString networkFile = target.path() + QStringLiteral("/network.xml");
        if (folderInTheWay) {
            QVERIFY(QDir().mkpath(settingsFile));
            TestFiles::writeFile(networkFile, "old content");
        }
        QSignalSpy spy(&core, &PackageManagerCore::coreNetworkSettingsChanged);
        QString error;
        try {
            core.networkSettingsChanged();
        } catch (const Error &e) {
            error = e.message();
        }
        if (folderInTheWay) {
            QVERIFY2(error.startsWith(QStringLiteral("Cannot write installer configuration to ")),
                qPrintable(error));
            QCOMPARE(spy.count(), 0);
            QCOMPARE(TestFiles::readFile(networkFile), QByteArray("old content"));
        } else {
            QCOMPARE(error, QString());
            QCOMPARE(spy.count(), 1);
            QVERIFY(QFileInfo(settingsFile).isFile());
            QVERIFY(QFileInfo(networkFile).isFile());
        }
        core.setUninstaller(); // no log from here
    }

    void privatePart_passesJobProgressOn()
    {
        PackageManagerCore core;
        PackageManagerCoreTestAccess d(&core);
        QSignalSpy messages(&core, &PackageManagerCore::metaJobInfoMessage);
        QSignalSpy progress(&core, &PackageManagerCore::metaJobProgress);
        QSignalSpy total(&core, &PackageManagerCore::metaJobTotalProgress);
        Job *job = nullptr;
        QVERIFY(QMetaObject::invokeMethod(d.privateObject(), "infoMessage", Q_ARG(Job *, job),
            Q_ARG(QString, QStringLiteral("fetching"))));
        QVERIFY(QMetaObject::invokeMethod(d.privateObject(), "infoProgress", Q_ARG(Job *, job),
            Q_ARG(quint64, 40), Q_ARG(quint64, 100)));
        QVERIFY(QMetaObject::invokeMethod(d.privateObject(), "totalProgress", Q_ARG(quint64, 100)));
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("fetching"));
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.at(0).at(0).toInt(), 40);
        QCOMPARE(total.count(), 1);
        QCOMPARE(total.at(0).at(0).toInt(), 100);
    }

    void privatePart_runsRequestedMethodOfTheRequester()
    {
        PackageManagerCore core;
        InvocationRequester requester;
        QVERIFY(connect(&requester, SIGNAL(requestBlockingExecution(QString)),
            PackageManagerCoreTestAccess(&core).privateObject(),
            SLOT(handleMethodInvocationRequest(QString))));
        MessageCapture capture;
        emit requester.requestBlockingExecution(QStringLiteral("ping"));
        emit requester.requestBlockingExecution(QStringLiteral("noSuchMethod"));
        QCOMPARE(requester.pings, 1);
        QCOMPARE(capture.lines(), QStringList());
    }

    // --- construction

    void construction_installer()
    {
        QTemporaryDir target;
        MessageCapture capture;
        PackageManagerCore core(PackageManagerCore::InstallerMarker, {}, QString(), QString(),
            Protocol::Mode::Debug, { { QStringLiteral("TargetDir"), target.path() } }, false);
        QVERIFY(capture.contains(
            QStringLiteral("debug|tolv.installer.installlog|Operations sanity check succeeded.")));
        const QSet<PackageSource> sources = core.packageSources();
        QCOMPARE(sources.size(), 1);
        QCOMPARE(sources.values().first().url, QUrl(QStringLiteral("resource://metadata/")));
        QCOMPARE(sources.values().first().priority, 0);
        QVERIFY(QMetaType::type("Nuvex::PackageManagerCore::Status") != 0);
        QVERIFY(QMetaType::type("Nuvex::PackageManagerCore::WizardPage") != 0);
        QCOMPARE(core.status(), int(PackageManagerCore::Unfinished));
        core.setStatus(PackageManagerCore::Canceled);
    }

    // Whichever way the records are read, an unknown or unreadable one is reported as the core
    // is made.
    void construction_unknownRecordSkipped_data()
    {
        QTest::addColumn<int>("reading");
        QTest::newRow("whole") << int(PackageManagerCore::RecordReading::Whole);
        QTest::newRow("as needed") << int(PackageManagerCore::RecordReading::AsNeeded);
    }

    void construction_unknownRecordSkipped()
    {
        QFETCH(int, reading);
        QTemporaryDir target;
        MessageCapture capture;
        const QList<OperationBlob> records {
            OperationBlob(QStringLiteral("Mkdir"), mkdirRecord(QString())),
            OperationBlob(QStringLiteral("NoSuchOperation"), mkdirRecord(QString())),
            OperationBlob(QStringLiteral("Mkdir"), QStringLiteral("<broken")),
            OperationBlob(QStringLiteral("Mkdir"), mkdirRecord(QString())),
        };
        PackageManagerCore core(PackageManagerCore::InstallerMarker, records, QString(), QString(),
            Protocol::Mode::Debug, { { QStringLiteral("TargetDir"), target.path() } }, false,
            PackageManagerCore::RecordReading(reading));
        QCOMPARE(PackageManagerCoreTestAccess(&core).unloadedOperations(),
            QStringList({ QStringLiteral("NoSuchOperation"), QStringLiteral("Mkdir") }));
        QCOMPARE(PackageManagerCoreTestAccess(&core).performedOperations().size(), 2);
        QVERIFY(capture.contains(QStringLiteral("warning|tolv.installer.installlog|Failed to load "
                                                "unknown operation \"NoSuchOperation\"")));
        QVERIFY(capture.contains(QStringLiteral(
            "warning|tolv.installer.installlog|Failed to load XML for operation \"Mkdir\"")));
        core.setStatus(PackageManagerCore::Canceled);
    }

    // A record in the writer's form is decoded only when first needed, but one that could fail
    // to decode is decoded as it is read all the same: a broken one among good ones is reported
    // at once and kept out, its name among the unloaded ones, as before.
    void construction_brokenWrittenRecordReported_data()
    {
        QTest::addColumn<QString>("broken");
        QTest::newRow("marked argument, not base64")
            << QStringLiteral("<operation>\n <arguments>\n  <argument encoding=\"base64\">!!"
                              "</argument>\n </arguments>\n</operation>\n");
        QTest::newRow("value of an unknown type, not base64")
            << QStringLiteral("<operation>\n <arguments>\n  <argument>/a</argument>\n "
                              "</arguments>\n <values>\n  <value name=\"component\" "
                              "type=\"NoSuchType\">!!</value>\n </values>\n</operation>\n");
        QTest::newRow("list value, damaged")
            << QStringLiteral("<operation>\n <arguments/>\n <values>\n  <value name=\"v\" "
                              "type=\"QStringList\">AAAAC/8=</value>\n </values>\n"
                              "</operation>\n");
        QTest::newRow("cut short") << writtenMkdirRecord(QStringLiteral("C")).chopped(3);
    }

    void construction_brokenWrittenRecordReported()
    {
        QFETCH(QString, broken);
        for (const auto reading : { PackageManagerCore::RecordReading::Whole,
                 PackageManagerCore::RecordReading::AsNeeded }) {
            QTemporaryDir target;
            MessageCapture capture;
            const QString a = writtenMkdirRecord(QStringLiteral("A"));
            const QString b = writtenMkdirRecord(QStringLiteral("B"));
            const QList<OperationBlob> records {
                OperationBlob(QStringLiteral("Mkdir"), a),
                OperationBlob(QStringLiteral("Mkdir"), broken),
                OperationBlob(QStringLiteral("Mkdir"), b),
            };
            PackageManagerCore core(PackageManagerCore::InstallerMarker, records, QString(),
                QString(), Protocol::Mode::Debug,
                { { QStringLiteral("TargetDir"), target.path() } }, false, reading);
            PackageManagerCoreTestAccess d(&core);
            QCOMPARE(d.unloadedOperations(), QStringList { QStringLiteral("Mkdir") });
            QCOMPARE(capture.count(QStringLiteral(
                         "warning|tolv.installer.installlog|Failed to load XML for operation "
                         "\"Mkdir\"")),
                1);
            QCOMPARE(d.performedOperations().size(), 2);
            QCOMPARE(d.performedOperations().at(0)->value(QStringLiteral("component")).toString(),
                QStringLiteral("A"));
            QCOMPARE(d.performedOperations().at(1)->value(QStringLiteral("component")).toString(),
                QStringLiteral("B"));
            QCOMPARE(d.performedOperations().at(0)->recordedXml(), a);
            QCOMPARE(d.performedOperations().at(1)->arguments(),
                QStringList { QStringLiteral("/nonexistent/core-test") });
            QCOMPARE(d.performedOperations().at(1)->recordedXml(), b);
            core.setStatus(PackageManagerCore::Canceled);
        }
    }

    // A removal reads the records as needed: each stays as it was read until the run has loaded
    // the packages; then those of the packages it loaded become their operations, in their
    // places, and those of the packages it left alone stay records that refuse to run.
    void construction_recordsAsNeededBecomeOperationsOfLoadedPackagesOnly()
    {
        QTemporaryDir target;
        MessageCapture capture; // none of them is installed
        // An older writer kept the backup's name, which reading a copy drops.
        QString copy = writtenRecord(QStringLiteral("Copy"),
            { QStringLiteral("/nonexistent/from"), QStringLiteral("/nonexistent/to") },
            QStringLiteral("B"));
        copy.replace(QLatin1String(" </values>"),
            QLatin1String("  <value name=\"backupOfExistingDestination\" type=\"QString\">"
                          "/nonexistent/backup</value>\n </values>"));
        const QList<OperationBlob> records {
            OperationBlob(QStringLiteral("Mkdir"), writtenMkdirRecord(QStringLiteral("A"))),
            OperationBlob(QStringLiteral("Copy"), copy),
            // Its component is no plain text: loaded as it is read.
            OperationBlob(QStringLiteral("Mkdir"), writtenMkdirRecord(QStringLiteral("R&D"))),
            OperationBlob(QStringLiteral("Mkdir"), writtenMkdirRecord(QStringLiteral("B"))),
        };
        const QHash<QString, QString> params { { QStringLiteral("TargetDir"), target.path() } };
        PackageManagerCore whole(PackageManagerCore::InstallerMarker, records, QString(), QString(),
            Protocol::Mode::Debug, params, false);
        PackageManagerCore asNeeded(PackageManagerCore::InstallerMarker, records, QString(),
            QString(), Protocol::Mode::Debug, params, false,
            PackageManagerCore::RecordReading::AsNeeded);
        PackageManagerCoreTestAccess w(&whole);
        PackageManagerCoreTestAccess d(&asNeeded);
        const auto dormant = [d](int i) {
            return dynamic_cast<DormantOperation *>(d.performedOperations().at(i)) != nullptr;
        };
        // Read as the operations themselves read them.
        const auto sameAsWhole = [w, d](int i) {
            const LumoUpdater::UpdateOperation *read = d.performedOperations().at(i);
            const LumoUpdater::UpdateOperation *expected = w.performedOperations().at(i);
            QCOMPARE(read->name(), expected->name());
            QCOMPARE(read->value(QStringLiteral("component")),
                expected->value(QStringLiteral("component")));
            QCOMPARE(read->recordedXml(), expected->recordedXml());
            QCOMPARE(read->arguments(), expected->arguments());
            QCOMPARE(read->valueNames(), expected->valueNames());
            for (const QString &key : expected->valueNames())
                QCOMPARE(read->value(key), expected->value(key));
        };

        QCOMPARE(d.performedOperations().size(), 4);
        QCOMPARE(d.dormantOperations(), 3);
        QVERIFY(dormant(0) && dormant(1) && !dormant(2) && dormant(3));
        // Asked of the record before it was decoded, as of the operation's own.
        QCOMPARE(
            d.performedOperations().at(1)->value(QStringLiteral("backupOfExistingDestination")),
            QVariant());
        QVERIFY(!d.performedOperations().at(1)->hasValue(
            QStringLiteral("backupOfExistingDestination")));
        for (int i = 0; i < 4; ++i) {
            sameAsWhole(i);
            if (QTest::currentTestFailed())
                return;
        }

        d.packagesLeftUnloaded() = { QStringLiteral("B") };
        d.realizeOperations();
        QCOMPARE(d.dormantOperations(), 2);
        QVERIFY(!dormant(0) && dormant(1) && !dormant(2) && dormant(3));
        LumoUpdater::UpdateOperation *left = d.performedOperations().at(3);
        QVERIFY(!left->performOperation());
        QCOMPARE(left->error(), int(LumoUpdater::UpdateOperation::ErrorOperationFailed));
        QCOMPARE(left->errorString(),
            QStringLiteral("The operation Mkdir of B was not loaded for this run."));
        QVERIFY(!left->undoOperation());

        d.packagesLeftUnloaded().clear();
        d.realizeOperations();
        QCOMPARE(d.dormantOperations(), 0);
        for (int i = 0; i < 4; ++i) {
            QVERIFY(!dormant(i));
            sameAsWhole(i);
            if (QTest::currentTestFailed())
                return;
        }
        whole.setStatus(PackageManagerCore::Canceled);
        asNeeded.setStatus(PackageManagerCore::Canceled);
    }

    void construction_sanityCheck_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("orphaned");
        QTest::newRow("consistent")
            << QStringList { QStringLiteral("A") }
            << QStringList { QStringLiteral("Mkdir:A"), QStringLiteral("Mkdir:") } << QString()
            << QString();
        QTest::newRow("installed package without operations")
            << QStringList { QStringLiteral("A"), QStringLiteral("B") }
            << QStringList { QStringLiteral("Mkdir:A") } << QStringLiteral("(\"B\")")
            << QStringLiteral("()");
        QTest::newRow("operation without package")
            << QStringList { QStringLiteral("A") }
            << QStringList { QStringLiteral("Mkdir:A"), QStringLiteral("Mkdir:C") }
            << QStringLiteral("()") << QStringLiteral("(\"C\")");
    }

    void construction_sanityCheck()
    {
        QFETCH(QStringList, installed);
        QFETCH(QStringList, records);
        QFETCH(QString, missing);
        QFETCH(QString, orphaned);
        const QString tool = prepareTool(installed);
        QStringList arguments { QStringLiteral("--marker"), QStringLiteral("0x12023234") };
        for (const QString &record : records)
            arguments << QStringLiteral("--record") << record;
        const ChildResult result = runChild(tool, arguments);
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        if (missing.isEmpty()) {
            QVERIFY2(logsContain(result.logs,
                         QStringLiteral("debug|tolv.installer.installlog|"
                                        "Operations sanity check succeeded.")),
                qPrintable(result.output));
            QVERIFY(!logsContain(result.logs, QStringLiteral("critical|")));
            return;
        }
        QVERIFY2(result.logs.contains(
                     QStringLiteral("critical|default|Operations missing for installed packages ")
                     + missing),
            qPrintable(result.output));
        QVERIFY(result.logs.contains(
            QStringLiteral("critical|default|Orphaned operations ") + orphaned));
        QVERIFY(result.logs.contains(QStringLiteral(
            "critical|default|Your installation seems to be corrupted. Please consider "
            "re-installing from scratch, remove the packages from components.xml which "
            "operations are missing, or reinstall the packages.")));
        QVERIFY(!logsContain(result.logs, QStringLiteral("Operations sanity check succeeded.")));
    }

    void construction_maintenanceToolWorksInItsOwnFolder()
    {
        const QString tool = prepareTool({ QStringLiteral("A") });
        const ChildResult result = runChild(tool,
            { QStringLiteral("--marker"), QStringLiteral("0x12023234"), QStringLiteral("--param"),
                QStringLiteral("TargetDir=/somewhere/else"), QStringLiteral("--param"),
                QStringLiteral("Key=a=b"), QStringLiteral("--record"), QStringLiteral("Mkdir:A"),
                QStringLiteral("--print-value"), QStringLiteral("TargetDir"),
                QStringLiteral("--print-value"), QStringLiteral("Key"),
                QStringLiteral("--print-sources"), QStringLiteral("--print-client") });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QCOMPARE(result.results.value(QStringLiteral("value:TargetDir")), m_toolDir.path());
        QCOMPARE(result.results.value(QStringLiteral("value:Key")), QStringLiteral("a=b"));
        QVERIFY2(logsContain(result.logs, QStringLiteral("Ignoring the argument \"TargetDir\"")),
            qPrintable(result.output));
        QCOMPARE(result.results.value(QStringLiteral("sources")), QString());
        QVERIFY(!result.results.value(QStringLiteral("client-socket")).isEmpty());
        // An uninstaller writes no log.
        QVERIFY(!QFile::exists(m_toolDir.path() + QStringLiteral("/InstallationLog.txt")));
    }

    void construction_maintenanceToolRestoresAndDeletesOnlyMarkedFiles()
    {
        const QString tool = prepareTool({ QStringLiteral("A") });
        const QString folder = m_toolDir.path();
        QTemporaryDir outsideDir;
        const QString marked = folder + QStringLiteral("/data/old.tmpDelete.ab12");
        const QString unmarked = folder + QStringLiteral("/data/keep.txt");
        const QString outside = outsideDir.path() + QStringLiteral("/victim.tmpDelete.cd34");
        for (const QString &file : { marked, unmarked, outside })
            TestFiles::writeFile(file);
        {
            PackageManagerCoreData data(
                { { QStringLiteral("Key"), QStringLiteral("persisted") },
                    { QStringLiteral("Remembered"), folder + QStringLiteral("/sub") } },
                false);
            MaintenanceConfigFiles::write(folder, data, { marked, unmarked, outside });
        }

        const ChildResult result = runChild(tool,
            { QStringLiteral("--marker"), QStringLiteral("0x12023234"), QStringLiteral("--param"),
                QStringLiteral("Key=a=b"), QStringLiteral("--record"), QStringLiteral("Mkdir:A"),
                QStringLiteral("--print-value"), QStringLiteral("Key"),
                QStringLiteral("--print-value"), QStringLiteral("Remembered") });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QCOMPARE(result.results.value(QStringLiteral("value:Key")), QStringLiteral("a=b"));
        QCOMPARE(result.results.value(QStringLiteral("value:Remembered")),
            folder + QStringLiteral("/sub"));
        QVERIFY(!QFile::exists(marked));
        QVERIFY(QFile::exists(unmarked));
        QVERIFY(QFile::exists(outside));
        QVERIFY2(logsContain(result.logs, QStringLiteral("Not deleting ") + unmarked),
            qPrintable(result.output));
        QVERIFY(logsContain(result.logs, QStringLiteral("Not deleting ") + outside));
    }

    void construction_updaterLeavesClientAlone()
    {
        const QString tool = prepareTool({ QStringLiteral("A") });
        const ChildResult result = runChild(tool,
            { QStringLiteral("--marker"), QStringLiteral("0x12023235"), QStringLiteral("--record"),
                QStringLiteral("Mkdir:A"), QStringLiteral("--print-client"),
                QStringLiteral("--status"), QStringLiteral("0") });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY(result.results.contains(QStringLiteral("client-socket")));
        QCOMPARE(result.results.value(QStringLiteral("client-socket")), QString());
    }

    // --- the installation log

    void destruction_log_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("logFileName"); // empty: not given
        QTest::addColumn<QString>("expectedFile"); // relative to the target, or "ABS"
        QTest::newRow("canceled installer writes nothing")
            << int(PackageManagerCore::Canceled) << QString() << QString();
        QTest::newRow("failed installer") << int(PackageManagerCore::Failure) << QString()
                                          << QStringLiteral("InstallationLog.txt");
        QTest::newRow("relative log file name")
            << int(PackageManagerCore::Success) << QStringLiteral("custom.log")
            << QStringLiteral("custom.log");
        QTest::newRow("absolute log file name")
            << int(PackageManagerCore::Failure) << QStringLiteral("ABS") << QStringLiteral("ABS");
    }

    void destruction_log()
    {
        QFETCH(int, status);
        QFETCH(QString, logFileName);
        QFETCH(QString, expectedFile);
        QTemporaryDir root;
        const QString target = root.path() + QStringLiteral("/target");
        const QString elsewhere = root.path() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QDir().mkpath(elsewhere));
        const QString absoluteLog = elsewhere + QStringLiteral("/absolute.log");
        if (logFileName == QLatin1String("ABS"))
            logFileName = absoluteLog;
        QString expected;
        if (expectedFile == QLatin1String("ABS"))
            expected = absoluteLog;
        else if (!expectedFile.isEmpty())
            expected = target + QLatin1Char('/') + expectedFile;
        if (!expected.isEmpty())
            TestFiles::writeFile(expected, "an earlier run\n");

        QStringList arguments { QStringLiteral("--marker"), QStringLiteral("0x12023233"),
            QStringLiteral("--param"), QStringLiteral("TargetDir=") + target };
        if (!logFileName.isEmpty())
            arguments << QStringLiteral("--param") << QStringLiteral("LogFileName=") + logFileName;
        arguments << QStringLiteral("--status") << QString::number(status);
        const ChildResult result = runChild(QCoreApplication::applicationFilePath(), arguments);
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));

        if (expected.isEmpty()) {
            QCOMPARE(
                QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
            QCOMPARE(
                QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
            return;
        }
        const QByteArray content = TestFiles::readFile(expected);
        QVERIFY(content.startsWith("an earlier run\n"));
        const int header = content.lastIndexOf(InvokedHeader);
        QVERIFY2(header > 0, content.constData());
        QVERIFY(content.indexOf(InvokedHeader) == header);
        QVERIFY(content.mid(header).contains("Operations sanity check succeeded."));
    }

    void destruction_bareCoreWritesNoLog()
    {
        QTemporaryDir target;
        const ChildResult result = runChild(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--bare"), QStringLiteral("--set"),
                QStringLiteral("TargetDir=") + target.path(), QStringLiteral("--status"),
                QStringLiteral("1") });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QCOMPARE(
            QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // --- the script-visible surface

    void metaObject_matchesCommittedSurface()
    {
        QFile file(QStringLiteral(SANDREL_TEST_DATA "/coremetaobject.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        QStringList expected;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.trimmed().isEmpty() && !line.startsWith('#'))
                expected.append(QString::fromUtf8(line));
        }
        QCOMPARE(surface(), expected);
    }

private:
    static QStringList surface()
    {
        const QMetaObject &meta = PackageManagerCore::staticMetaObject;
        QStringList lines;
        for (int i = meta.enumeratorOffset(); i < meta.enumeratorCount(); ++i) {
            const QMetaEnum enumerator = meta.enumerator(i);
            QStringList keys;
            for (int k = 0; k < enumerator.keyCount(); ++k) {
                keys.append(QStringLiteral("%1=0x%2")
                                .arg(QString::fromLatin1(enumerator.key(k)))
                                .arg(enumerator.value(k), 0, 16));
            }
            lines.append(
                QStringLiteral("enum %1 %2")
                    .arg(QString::fromLatin1(enumerator.name()), keys.join(QLatin1Char(','))));
        }
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            const QMetaProperty property = meta.property(i);
            lines.append(
                QStringLiteral("property %1 %2 read-only:%3 notify:%4")
                    .arg(QString::fromLatin1(property.typeName()),
                        QString::fromLatin1(property.name()),
                        property.isWritable() ? QStringLiteral("no") : QStringLiteral("yes"),
                        QString::fromLatin1(property.notifySignal().methodSignature())));
        }
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            QString kind;
            switch (method.methodType()) {
            case QMetaMethod::Signal:
                kind = QStringLiteral("signal");
                break;
            case QMetaMethod::Slot:
                kind = QStringLiteral("slot");
                break;
            case QMetaMethod::Method:
                kind = QStringLiteral("invokable");
                break;
            case QMetaMethod::Constructor:
                kind = QStringLiteral("constructor");
                break;
            }
            if (method.access() != QMetaMethod::Public)
                kind += QStringLiteral("(non-public)");
            lines.append(QStringLiteral("%1 %2 %3")
                             .arg(kind, QString::fromLatin1(method.typeName()),
                                 QString::fromLatin1(method.methodSignature())));
        }
        return lines;
    }

public:
    static int dumpSurface()
    {
        for (const QString &line : surface())
            std::printf("%s\n", line.toUtf8().constData());
        return 0;
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runChildScenario(argc, argv);
    QCoreApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--dump-surface") == 0)
        return tst_PackageManagerCore::dumpSurface();
    tst_PackageManagerCore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_packagemanagercore.moc"
