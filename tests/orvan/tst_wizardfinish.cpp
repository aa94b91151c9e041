// The finished page of the real program's wizards: what the page reports is already on disk when
// it shows. The maintenance wizard, killed outright on that page after a removal and after an
// update, keeps the change at its next start; the installer has written its log there, and a
// stop signal on that page ends it with 0 and the installation kept.

#include "runfixtures.h"
#include "gates.h"
#include "runningsandrel.h"
#include "sandrelfixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace RunFixtures;

namespace {

Component component(const QString &name, const QString &version)
{
    Component c;
    c.name = name;
    c.version = version;
    c.files.insert(QStringLiteral("share/%1/%1.txt").arg(name.toLower()),
        name.toUtf8() + ' ' + version.toUtf8() + '\n');
    c.extraXml = QStringLiteral(" <Default>true</Default>\n");
    return c;
}

// A wizard walked by its control script, which says where it stands with the file
// "finished.reached" in the gates' folder and then leaves the wizard on its finished page.
// "Deselect" names a component to take out on the component page; a component's page
// "OptionsPage" is passed with its check box "SamplesCheckBox" ticked, and says so with
// "optionspage.reached".
const QByteArray walkScript
    = "function Controller() {\n"
      "    installer.installationFinished.connect(function() {\n"
      "        gui.clickButton(buttons.CommitButton);\n"
      "    });\n"
      "}\n"
      "Controller.prototype.IntroductionPageCallback = function() {\n"
      "    gui.clickButton(buttons.NextButton);\n"
      "}\n"
      "Controller.prototype.TargetDirectoryPageCallback = function() {\n"
      "    gui.findChild(gui.currentPageWidget(), "
      "\"TargetDirectoryLineEdit\")\n"
      "        .setText(installer.value(\"WalkTarget\"));\n"
      "    gui.clickButton(buttons.NextButton);\n"
      "}\n"
      "Controller.prototype.ComponentSelectionPageCallback = function() {\n"
      "    var page = gui.currentPageWidget();\n"
      "    if (installer.value(\"Deselect\") != \"\")\n"
      "        page.deselectComponent(installer.value(\"Deselect\"));\n"
      "    else\n"
      "        page.selectAll();\n"
      "    gui.clickButton(buttons.NextButton);\n"
      "}\n"
      "Controller.prototype.ReadyForInstallationPageCallback = function() {\n"
      "    gui.clickButton(buttons.CommitButton);\n"
      "}\n"
      "Controller.prototype.DynamicOptionsPageCallback = function() {\n"
      "    installer.execute(\"/bin/sh\", [\"-c\", \": > \" + "
      "installer.value(\"GateDir\") + \"/optionspage.reached\"]);\n"
      "    gui.findChild(gui.currentPageWidget(), \"SamplesCheckBox\")"
      ".checked = true;\n"
      "    gui.clickButton(buttons.NextButton);\n"
      "}\n"
      "Controller.prototype.FinishedPageCallback = function() {\n"
      "    installer.execute(\"/bin/sh\", [\"-c\", \": > \" + "
      "installer.value(\"GateDir\") + \"/finished.reached\"]);\n"
      "}\n";

class Trial : public Gates::TemporaryFolder
{
public:
    Trial() { QDir().mkpath(tmp()); }
    QString target() const { return filePath(QStringLiteral("T")); }
    QString tmp() const { return filePath(QStringLiteral("tmp")); }
    QString tool() const { return target() + QLatin1String("/maintenancetool"); }
};

} // namespace

class tst_WizardFinish : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_work;
    QString m_installer;
    QString m_script;
    QString m_repository; // A 1.0, B 1.0
    QString m_updates; // A 2.0, B 1.0

    RunningSandrel::Options wizardOptions(
        const Trial &trial, const QString &program, const QStringList &arguments) const
    {
        RunningSandrel::Options options;
        options.program = program;
        options.tmpDir = trial.tmp();
        options.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The toolkit's GUI keeps allocations for the whole process; the leak suppressions name
        // them, and only the slow unwinder reaches the named frames (see tests/CMakeLists.txt).
        const QString asan = options.environment.value(QStringLiteral("ASAN_OPTIONS"));
        if (!asan.isEmpty()) {
            options.environment.insert(
                QStringLiteral("ASAN_OPTIONS"), asan + QLatin1String(":fast_unwind_on_malloc=0"));
        }
        options.arguments = QStringList { "--script", m_script } + arguments
            + QStringList { trial.variable(), QLatin1String("WalkTarget=") + trial.target() };
        return options;
    }

    static QString run(const Trial &trial, const QString &program, const QStringList &arguments)
    {
        RunningSandrel::Options options;
        options.program = program;
        options.tmpDir = trial.tmp();
        options.arguments = arguments;
        RunningSandrel process(options);
        if (!process.waitForFinished() || process.exitCode() != 0)
            return process.describe();
        return QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        const QString work = m_work.path();
        QString error = SandrelFixtures::makeInstaller(
            work, QStringLiteral("installer"), SandrelFixtures::configXml());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_installer = work + QLatin1String("/installer");
        m_script = work + QLatin1String("/walk.qs");
        QVERIFY(SandrelFixtures::writeFile(m_script, walkScript).isEmpty());
        m_repository = work + QLatin1String("/repository");
        error = makeRepository(m_repository, work + QLatin1String("/packages"),
            { component(QStringLiteral("A"), QStringLiteral("1.0")),
                component(QStringLiteral("B"), QStringLiteral("1.0")) });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_updates = work + QLatin1String("/updates");
        error = makeRepository(m_updates, work + QLatin1String("/packages2"),
            { component(QStringLiteral("A"), QStringLiteral("2.0")),
                component(QStringLiteral("B"), QStringLiteral("1.0")) });
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void maintenanceWizard_killedOnFinishedPage_keepsChange_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("deselect");
        QTest::addColumn<bool>("updates");
        QTest::addColumn<QString>("expected"); // A's file, empty when A is gone
        QTest::addColumn<QStringList>("installed");
        QTest::newRow("removal") << "--start-package-manager"
                                 << "A" << false << QString() << QStringList { "B" };
        QTest::newRow("update") << "--start-updater" << QString() << true << "A 2.0\n"
                                << QStringList { "A", "B" };
    }

    // The tool, its data, the record and the journal are settled before the page shows: a kill
    // there leaves nothing for the next start to undo.
    void maintenanceWizard_killedOnFinishedPage_keepsChange()
    {
        QFETCH(QString, mode);
        QFETCH(QString, deselect);
        QFETCH(bool, updates);
        QFETCH(QString, expected);
        QFETCH(QStringList, installed);

        Trial trial;
        QVERIFY(trial.isValid());
        QString failure = run(trial, m_installer,
            { "--root", trial.target(), "--accept-licenses", "--confirm-command",
                "--set-temp-repository", repositoryUrl(m_repository), "install", "A", "B" });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QString aFile = trial.target() + QLatin1String("/share/a/a.txt");
        QCOMPARE(readAll(aFile), QByteArray("A 1.0\n"));

        RunningSandrel wizard(wizardOptions(trial, trial.tool(),
            { mode, "--set-temp-repository", repositoryUrl(updates ? m_updates : m_repository),
                QLatin1String("Deselect=") + deselect }));
        QVERIFY(wizard.started());
        QVERIFY2(wizard.waitFor([&] { return trial.reached(QStringLiteral("finished")); }),
            qPrintable(wizard.describe()));
        // What the page shows is already so on disk.
        QVERIFY2(!QFileInfo::exists(trial.target() + QLatin1String("/maintenancetool.journal")),
            qPrintable(wizard.describe()));
        QCOMPARE(installedNames(trial.target()), installed);
        wizard.sendSignal(SIGKILL);
        QVERIFY(wizard.waitForFinished());

        RunningSandrel::Options listOptions;
        listOptions.program = trial.tool();
        listOptions.tmpDir = trial.tmp();
        listOptions.arguments = QStringList { "list" };
        RunningSandrel list(listOptions);
        QVERIFY2(list.waitForFinished() && list.exitCode() == 0, qPrintable(list.describe()));
        QCOMPARE(installedNames(trial.target()), installed);
        QCOMPARE(QString::fromUtf8(readAll(aFile)), expected);
        QCOMPARE(QFileInfo::exists(aFile), !expected.isEmpty());
        QVERIFY(!QFileInfo::exists(trial.target() + QLatin1String("/maintenancetool.journal")));
        QVERIFY(!QFileInfo::exists(trial.target() + QLatin1String("/maintenancetool.kept")));
    }

    // The installer's log is in the installation when the finished page shows, and a stop
    // signal there ends the wizard like its Finish button: 0, the installation kept.
    void installerWizard_stopSignalOnFinishedPage_keepsInstallation()
    {
        Trial trial;
        QVERIFY(trial.isValid());
        RunningSandrel wizard(wizardOptions(trial, m_installer,
            { "--set-temp-repository", repositoryUrl(m_repository), "Deselect=" }));
        QVERIFY(wizard.started());
        QVERIFY2(wizard.waitFor([&] { return trial.reached(QStringLiteral("finished")); }),
            qPrintable(wizard.describe()));
        const QString log = trial.target() + QLatin1String("/InstallationLog.txt");
        QVERIFY2(!readAll(log).isEmpty(), qPrintable(wizard.describe()));
        wizard.sendSignal(SIGTERM);
        QVERIFY(wizard.waitForFinished());
        QVERIFY2(wizard.exitCode() == 0, qPrintable(wizard.describe()));
        QCOMPARE(installedNames(trial.target()), (QStringList { "A", "B" }));
        QVERIFY(QFileInfo::exists(trial.tool()));
        // One block of this run, with what came after the page too.
        const QByteArray written = readAll(log);
        QCOMPARE(written.count("Invoked: "), 1);
        QVERIFY2(written.contains("SIGTERM"), written.right(2000).constData());
    }

    void readme_componentPageForChosenComponents_data()
    {
        QTest::addColumn<bool>("chosen");
        QTest::newRow("chosen") << true;
        QTest::newRow("not chosen") << false;
    }

    // The README's example of a component page, made exactly as written there: the page shows
    // when its component is chosen, and what is set on it reaches the component's operations;
    // without the component the wizard shows no such page.
    void readme_componentPageForChosenComponents()
    {
        QFETCH(bool, chosen);
        QFile readme(QStringLiteral(SANDREL_SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(readme.readAll());
        const int start
            = text.indexOf(QLatin1String("\n### A component page for chosen components\n"));
        QVERIFY(start >= 0);
        const int end = text.indexOf(QLatin1String("\n### "), start + 1);
        const QString section = text.mid(start, end < 0 ? -1 : end - start);
        static const QRegularExpression block(QStringLiteral("\n```sh\n(.*?)\n```\n"),
            QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch example = block.match(section);
        QVERIFY(example.hasMatch());

        Trial trial;
        QVERIFY(trial.isValid());
        const QString work = trial.filePath(QStringLiteral("example"));
        QVERIFY(QDir().mkpath(work));
        QProcess shell;
        shell.setWorkingDirectory(work);
        shell.setProcessChannelMode(QProcess::MergedChannels);
        shell.start(QStringLiteral("bash"),
            { QStringLiteral("-c"), QStringLiteral("set -euo pipefail\n") + example.captured(1) });
        QVERIFY(shell.waitForFinished(Deadline::Program));
        QVERIFY2(shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0,
            shell.readAll().constData());
        // A second component, so that the wizard has something to install without it.
        const QString packages = work + QLatin1String("/packages");
        QCOMPARE(writePackage(
                     packages, component(QStringLiteral("com.example.app"), QStringLiteral("1.0"))),
            QString());
        const QString repository = work + QLatin1String("/repository");
        QCOMPARE(
            SandrelFixtures::run(QStringLiteral(REPOGEN),
                { QStringLiteral("--app-name"), QStringLiteral("Fixture"), repository, packages }),
            QString());

        RunningSandrel wizard(wizardOptions(trial, m_installer,
            { "--verbose", "--set-temp-repository", repositoryUrl(repository),
                QLatin1String("Deselect=")
                    + (chosen ? QString() : QStringLiteral("com.example.extras")) }));
        QVERIFY(wizard.started());
        QVERIFY2(wizard.waitFor([&] { return trial.reached(QStringLiteral("finished")); }),
            qPrintable(wizard.describe()));
        QVERIFY2(
            trial.reached(QStringLiteral("optionspage")) == chosen, qPrintable(wizard.describe()));
        QCOMPARE(readAll(trial.target() + QLatin1String("/extras.txt")),
            chosen ? QByteArray("extras\nsamples\n") : QByteArray());
        wizard.sendSignal(SIGTERM);
        QVERIFY(wizard.waitForFinished());
        QVERIFY2(wizard.exitCode() == 0, qPrintable(wizard.describe()));
    }
};

QTEST_GUILESS_MAIN(tst_WizardFinish)

#include "tst_wizardfinish.moc"
