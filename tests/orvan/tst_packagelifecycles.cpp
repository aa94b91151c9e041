// Whole life cycles of packages as real projects ship them: installed, updated to a version the
// repository publishes later, partly removed, on the command line and through the maintenance
// wizard walked by a control script. Installers are made from the built program, repositories
// by the project's generator.

#include "runfixtures.h"
#include "runsandrel.h"
#include "sandrelfixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace RunFixtures;
using SandrelRun::Run;

namespace {

// A script like an add-on's: the folder it copies into is made only when it is not there yet,
// and a menu entry is written on installation and taken away otherwise. Both decide on the state
// they find when they make their operations.
const QByteArray AddonScript = R"(function Component()
{
}

Component.prototype.createOperations = function()
{
    component.createOperations();
    var folder = installer.value("TargetDir") + "/addon";
    if (!installer.fileExists(folder))
        component.addOperation("Mkdir", folder);
    component.addOperation("Copy", "@TargetDir@/share/r/r.mod", folder + "/r.mod");
    var entry = installer.value("TargetDir") + "/r.desktop";
    if (component.isUninstalled())
        component.addOperation("CreateDesktopEntry", entry, "Type=Application\nName=R\nExec=r");
    else
        component.addOperation("Delete", entry);
}
)";

// A script that cannot make its operations.
const QByteArray FailingScript = R"(function Component()
{
}

Component.prototype.createOperations = function()
{
    throw new Error("The add-on cannot be set up here.");
}
)";

Component addon(const QString &version, const QByteArray &script)
{
    Component r;
    r.name = QStringLiteral("R");
    r.version = version;
    r.files.insert(QStringLiteral("share/r/r.mod"), "r " + version.toUtf8());
    r.files.insert(QStringLiteral("share/r/plain.txt"), "plain " + version.toUtf8());
    r.extraXml = QStringLiteral(" <Script>installscript.qs</Script>\n");
    r.meta.insert(QStringLiteral("installscript.qs"), script);
    return r;
}

Component plainComponent(const QString &name, const QString &extraXml = QString())
{
    Component c;
    c.name = name;
    c.version = QStringLiteral("1.0");
    c.files.insert(QStringLiteral("share/") + name + QLatin1String("/file.txt"), name.toUtf8());
    c.extraXml = extraXml;
    return c;
}

// Walks the maintenance wizard: adding or removing components, the component named in Remove
// deselected, every page passed on. A run that is not verbose goes on from the installation page
// by itself; on the last page of a maintenance wizard Cancel is the button that finishes.
const char RemovalScript[] = R"(function Controller()
{
}

Controller.prototype.IntroductionPageCallback = function()
{
    gui.findChild(gui.currentPageWidget(), "PackageManagerRadioButton").setChecked(true);
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.ComponentSelectionPageCallback = function()
{
    gui.currentPageWidget().deselectComponent(installer.value("Remove"));
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.ReadyForInstallationPageCallback = function()
{
    gui.clickButton(buttons.CommitButton);
}

Controller.prototype.FinishedPageCallback = function()
{
    gui.clickButton(buttons.CancelButton);
}
)";

Run runProgram(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &extra = QProcessEnvironment())
{
    SandrelRun::Options options;
    options.program = program;
    // Desktop entries keep what they replace in the user's data folder: the test's own.
    static QTemporaryDir dataHome;
    options.environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
    const QStringList keys = extra.keys();
    for (const QString &key : keys)
        options.environment.insert(key, extra.value(key));
    return SandrelRun::runSandrel(arguments, options);
}

} // namespace

class tst_PackageLifecycles : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_work;
    QString m_installer;

    // A repository of the components, made in a folder of its own; empty on failure.
    QString repository(const QString &name, const QList<Component> &components)
    {
        const QString output = m_work.filePath(name);
        const QString error = makeRepository(
            output, m_work.filePath(name + QLatin1String("-packages")), components);
        return error.isEmpty() ? output : QString();
    }

    // Installs the components from the repository into dir/T; the target, or empty.
    QString install(
        const QTemporaryDir &dir, const QString &repository, const QStringList &names, Run *run)
    {
        const QString target = dir.filePath(QStringLiteral("T"));
        *run = runProgram(m_installer,
            QStringList { "--root", target, "--accept-licenses", "--confirm-command",
                "--set-temp-repository", repositoryUrl(repository), "install" }
                + names);
        return run->exitCode == 0 ? target : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        const QString error = SandrelFixtures::makeInstaller(
            m_work.path(), QStringLiteral("installer"), SandrelFixtures::configXml());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_installer = m_work.filePath(QStringLiteral("installer"));
    }

    // The new version's script runs on what the old version's removal left: the folder it makes
    // only when missing is made again, and the menu entry is written as on a first installation.
    void update_scriptsSeeTheStateTheOldVersionsUndoLeft()
    {
        const QString first
            = repository(QStringLiteral("addon1"), { addon(QStringLiteral("1.0"), AddonScript) });
        const QString second
            = repository(QStringLiteral("addon2"), { addon(QStringLiteral("2.0"), AddonScript) });
        QVERIFY(!first.isEmpty() && !second.isEmpty());

        QTemporaryDir dir;
        Run run;
        const QString target = install(dir, first, { "R" }, &run);
        QVERIFY2(!target.isEmpty(), qPrintable(describe(run)));
        QCOMPARE(readAll(target + QLatin1String("/addon/r.mod")), QByteArray("r 1.0"));
        QVERIFY(QFileInfo(target + QLatin1String("/r.desktop")).isFile());

        run = runProgram(target + QLatin1String("/maintenancetool"),
            { "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(second), "update" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(readAll(target + QLatin1String("/addon/r.mod")), QByteArray("r 2.0"));
        QCOMPARE(readAll(target + QLatin1String("/share/r/plain.txt")), QByteArray("plain 2.0"));
        QVERIFY2(readAll(target + QLatin1String("/r.desktop")).contains("Name=R"),
            qPrintable(describe(run)));
        QCOMPARE(installedNames(target), QStringList { "R" });
        QVERIFY2(readAll(target + QLatin1String("/components.xml")).contains("<Version>2.0<"),
            qPrintable(readAll(target + QLatin1String("/components.xml"))));
    }

    // A script that fails while the new version's operations are made fails the update after
    // the old version's undo: everything of the old version comes back as it was.
    void update_failureWhileCreatingOperations_keepsTheInstalledVersion()
    {
        const QString first
            = repository(QStringLiteral("keep1"), { addon(QStringLiteral("1.0"), AddonScript) });
        const QString failing
            = repository(QStringLiteral("keep2"), { addon(QStringLiteral("2.0"), FailingScript) });
        QVERIFY(!first.isEmpty() && !failing.isEmpty());

        QTemporaryDir dir;
        Run run;
        const QString target = install(dir, first, { "R" }, &run);
        QVERIFY2(!target.isEmpty(), qPrintable(describe(run)));
        // An edit of the user's is part of what stays.
        {
            QFile edited(target + QLatin1String("/share/r/plain.txt"));
            QVERIFY(edited.open(QIODevice::Append));
            QVERIFY(edited.write(" edited") > 0);
        }
        const QStringList log { QStringLiteral("InstallationLog.txt") };
        const QMap<QString, QByteArray> before = entries(target, log);

        run = runProgram(target + QLatin1String("/maintenancetool"),
            { "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(failing), "update" });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QLatin1String("The add-on cannot be set up here.")),
            qPrintable(describe(run)));
        QCOMPARE(entries(target, log), before);

        // And the installation is still one that updates.
        const QString second
            = repository(QStringLiteral("keep3"), { addon(QStringLiteral("2.0"), AddonScript) });
        QVERIFY(!second.isEmpty());
        run = runProgram(target + QLatin1String("/maintenancetool"),
            { "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(second), "update" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(readAll(target + QLatin1String("/addon/r.mod")), QByteArray("r 2.0"));
    }

    // Removing the only child of a forced component leaves the forced one installed.
    void remove_onlyChildOfAForcedParent_keepsTheParent_data()
    {
        QTest::addColumn<bool>("wizard");
        QTest::newRow("command line") << false;
        QTest::newRow("maintenance wizard") << true;
    }

    void remove_onlyChildOfAForcedParent_keepsTheParent()
    {
        QFETCH(bool, wizard);
        const QString repo = repository(QLatin1String(wizard ? "forced-wizard" : "forced-cli"),
            { plainComponent(QStringLiteral("app"),
                  QStringLiteral(" <ForcedInstallation>true</ForcedInstallation>\n")),
                plainComponent(QStringLiteral("app.c1")) });
        QVERIFY(!repo.isEmpty());

        QTemporaryDir dir;
        Run run;
        const QString target = install(dir, repo, { "app.c1" }, &run);
        QVERIFY2(!target.isEmpty(), qPrintable(describe(run)));
        QCOMPARE(installedNames(target), (QStringList { "app", "app.c1" }));

        const QString tool = target + QLatin1String("/maintenancetool");
        if (wizard) {
            const QString script = dir.filePath(QStringLiteral("remove.qs"));
            QVERIFY(SandrelFixtures::writeFile(script, RemovalScript).isEmpty());
            QProcessEnvironment offscreen;
            offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            // The toolkit's GUI keeps allocations for the whole process; the leak suppressions
            // name them, and only the slow unwinder reaches the named frames.
            const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
            if (!asan.isEmpty()) {
                offscreen.insert(QStringLiteral("ASAN_OPTIONS"),
                    asan + QLatin1String(":fast_unwind_on_malloc=0"));
            }
            const QString runtime = dir.filePath(QStringLiteral("runtime"));
            QVERIFY(QDir().mkpath(runtime));
            QVERIFY(QFile::setPermissions(runtime, QFileDevice::Permissions(0x7700)));
            offscreen.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
            run = runProgram(tool,
                { "--script", script, "Remove=app.c1", "--set-temp-repository",
                    repositoryUrl(repo) },
                offscreen);
        } else {
            run = runProgram(tool, { "--confirm-command", "rm", "app.c1" });
        }
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(installedNames(target), QStringList { "app" });
        QCOMPARE(readAll(target + QLatin1String("/share/app/file.txt")), QByteArray("app"));
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/share/app.c1/file.txt")));
    }

    // A name that holds a dash, copied as `search` prints it, installs and removes.
    void dashedName_asSearchPrintsIt_installsAndRemoves()
    {
        const QString repo = repository(QStringLiteral("dashed"),
            { plainComponent(QStringLiteral("server")),
                plainComponent(QStringLiteral("server.docker-mysql")),
                plainComponent(QStringLiteral("server.web")) });
        QVERIFY(!repo.isEmpty());

        Run run = runProgram(
            m_installer, { "--set-temp-repository", repositoryUrl(repo), "search", "docker" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QLatin1String("name=\"server.docker-mysql\"")),
            qPrintable(describe(run)));

        QTemporaryDir dir;
        const QString target = install(dir, repo, { "server.docker-mysql", "server.web" }, &run);
        QVERIFY2(!target.isEmpty(), qPrintable(describe(run)));
        QVERIFY(installedNames(target).contains(QStringLiteral("server.docker-mysql")));
        QVERIFY(installedNames(target).contains(QStringLiteral("server.web")));

        const QString tool = target + QLatin1String("/maintenancetool");
        run = runProgram(tool, { "--confirm-command", "rm", "server.docker-mysql" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY(!installedNames(target).contains(QStringLiteral("server.docker-mysql")));
        QVERIFY(installedNames(target).contains(QStringLiteral("server.web")));
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/share/server.docker-mysql/file.txt")));

        run = runProgram(tool,
            { "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(repo), "install", "server.docker-mysql" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY(installedNames(target).contains(QStringLiteral("server.docker-mysql")));
        QCOMPARE(readAll(target + QLatin1String("/share/server.docker-mysql/file.txt")),
            QByteArray("server.docker-mysql"));
    }

    // "py-1.0" is also "py" in version 1.0: neither is taken, the error names what to type for
    // each, and nothing changes.
    void dashedName_thatIsAlsoANameAndVersion_isRefusedNamingBoth()
    {
        Component dashed = plainComponent(QStringLiteral("py-1.0"));
        const QString repo = repository(
            QStringLiteral("ambiguous"), { plainComponent(QStringLiteral("py")), dashed });
        QVERIFY(!repo.isEmpty());

        QTemporaryDir dir;
        Run run;
        QVERIFY(install(dir, repo, { "py-1.0" }, &run).isEmpty());
        QCOMPARE(run.exitCode, 1);
        const QString said = run.out + run.err;
        QVERIFY2(said.contains(QLatin1String("\"py-1.0:\"")), qPrintable(describe(run)));
        QVERIFY2(said.contains(QLatin1String("\"py:1.0\"")), qPrintable(describe(run)));

        QTemporaryDir second;
        const QString target = install(second, repo, { "py", "py-1.0:" }, &run);
        QVERIFY2(!target.isEmpty(), qPrintable(describe(run)));
        const QString tool = target + QLatin1String("/maintenancetool");
        run = runProgram(tool, { "--confirm-command", "rm", "py-1.0" });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QCOMPARE(installedNames(target), (QStringList { "py", "py-1.0" }));
        run = runProgram(tool, { "--confirm-command", "rm", "py-1.0:" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(installedNames(target), (QStringList { "py" }));
    }
};

QTEST_GUILESS_MAIN(tst_PackageLifecycles)

#include "tst_packagelifecycles.moc"
