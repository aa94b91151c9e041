// Installations touch only what they own, end to end through the real program: installers and
// maintenance tools made from the built sandrel, repositories from the project's generator, runs
// started from working folders of their own. Around every run lie a decoy tree, the working
// folders and a home folder, each compared before and after, byte for byte and by mode.

#include "operations/operationtesthelpers.h"
#include "packagefolders.h"
#include "repositoryfixtures.h"
#include "runningsandrel.h"
#include "runsandrel.h"
#include "sandrelfixtures.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/mount.h>
#include <sys/statvfs.h>

using OperationTest::snapshot;
using PackageFolders::Package;
using SandrelRun::Run;

namespace {

using Tree = QMap<QString, QString>;

using SandrelRun::describe;

QString repositoryUrl(const QString &folder)
{
    return QUrl::fromLocalFile(folder).toString();
}

// A script that adds the given operations after the component's own.
QString scriptAdding(const QString &operations)
{
    return QStringLiteral("function Component() {}\n"
                          "Component.prototype.createOperations = function() {\n"
                          "    component.createOperations();\n%1}\n")
        .arg(operations);
}

QString addOperation(const QStringList &arguments)
{
    QStringList quoted;
    for (const QString &argument : arguments)
        quoted << QLatin1Char('"') + argument + QLatin1Char('"');
    return QStringLiteral("    component.addOperation(%1);\n")
        .arg(quoted.join(QLatin1String(", ")));
}

// A 7z archive made by the real 7-Zip from a folder's contents.
QString make7z(const QString &archive, const QString &folder)
{
    QDir().mkpath(QFileInfo(archive).absolutePath());
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.start(QStringLiteral("7zz"), { "a", "-bd", "-y", archive, "." });
    if (!zip.waitForFinished(Deadline::Program) || zip.exitCode() != 0)
        return QStringLiteral("7zz failed for ") + archive;
    return QString();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A package with one file, share/<name>.txt, and the script given.
Package simplePackage(const QString &name, const QString &script = QString())
{
    Package package;
    package.name = name;
    package.files.insert(
        QStringLiteral("share/%1.txt").arg(name.toLower()), name.toLower().toUtf8());
    package.script = script;
    return package;
}

} // namespace

class tst_OwnedPaths : public QObject
{
    Q_OBJECT

private:
    // One test's world: the folders around the installation, the installation itself and how
    // the program is started.
    struct World
    {
        QTemporaryDir dir;
        QString home() const { return dir.filePath(QStringLiteral("home")); }
        QString decoy() const { return dir.filePath(QStringLiteral("decoy")); }
        QString working(int n) const { return dir.filePath(QStringLiteral("working%1").arg(n)); }
        QString target() const { return dir.filePath(QStringLiteral("T")); }
        QString tool() const { return target() + QLatin1String("/maintenancetool"); }

        // The folders outside the installation that no run may change.
        Tree outside() const
        {
            Tree all;
            for (const QString &folder : { home(), decoy(), working(1), working(2) }) {
                const Tree tree = snapshot(folder);
                for (auto it = tree.cbegin(); it != tree.cend(); ++it)
                    all.insert(QFileInfo(folder).fileName() + '/' + it.key(), it.value());
            }
            return all;
        }

        Run run(const QString &program, const QStringList &arguments, int working = 1) const
        {
            SandrelRun::Options options;
            options.program = program;
            options.workingDirectory = this->working(working);
            // A fresh account: its data folders do not exist yet.
            options.environment.insert(QStringLiteral("HOME"), home());
            options.environment.remove(QStringLiteral("XDG_DATA_HOME"));
            options.environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
            return SandrelRun::runSandrel(arguments, options);
        }
    };

    QTemporaryDir m_work;
    int m_count = 0;

    // A world whose outside folders hold the user's files under the names the runs use.
    void prepare(World &world)
    {
        QVERIFY(world.dir.isValid());
        QVERIFY(QDir().mkpath(world.home()));
        TestFiles::writeFile(world.decoy() + QLatin1String("/proj/a.txt"), "project a");
        TestFiles::writeFile(world.decoy() + QLatin1String("/proj/sub/b.txt"), "project b");
        QVERIFY(QDir().mkpath(world.decoy() + QLatin1String("/proj-backup")));
        for (int i : { 1, 2 }) {
            TestFiles::writeFile(
                world.working(i) + QLatin1String("/Product Menu/M.lnk"), "the user's own link");
            TestFiles::writeFile(
                world.working(i) + QLatin1String("/Product Menu/X.lnk"), "the user's own link");
            TestFiles::writeFile(
                world.working(i) + QLatin1String("/relative/dir/mine.txt"), "mine");
            TestFiles::writeFile(world.working(i) + QLatin1String("/copy.txt"), "mine");
            // A program of the user's that leaves a trace where it runs.
            const QString tool = world.working(i) + QLatin1String("/tool");
            TestFiles::writeFile(tool, "#!/bin/sh\necho ran > ran.txt\n");
            QVERIFY(QFile::setPermissions(
                tool, QFile::permissions(tool) | QFileDevice::ExeOwner | QFileDevice::ExeUser));
        }
    }

    // A repository of the packages; its folder.
    QString repository(const QList<Package> &packages)
    {
        const QString root = m_work.filePath(QStringLiteral("repo%1").arg(++m_count));
        for (const Package &package : packages)
            PackageFolders::writePackage(root + QLatin1String("/packages"), package);
        QString output;
        if (!RepositoryFixtures::runRepogen(
                { QStringLiteral("--app-name"), QStringLiteral("Fixture"),
                    root + QLatin1String("/repository"), root + QLatin1String("/packages") },
                &output)) {
            qWarning().noquote() << output;
            return QString();
        }
        return root + QLatin1String("/repository");
    }

    // An installer with the configuration's elements; its path.
    QString installer(const QMap<QString, QString> &elements = {})
    {
        const QString dir = m_work.filePath(QStringLiteral("installer%1").arg(++m_count));
        const QString error = SandrelFixtures::makeInstaller(
            dir, QStringLiteral("installer"), SandrelFixtures::configXml(elements));
        if (!error.isEmpty()) {
            qWarning().noquote() << error;
            return QString();
        }
        return dir + QLatin1String("/installer");
    }

    static QStringList installArguments(
        const QString &target, const QString &repository, const QStringList &components)
    {
        QStringList arguments { "--root", target, "--accept-licenses", "--confirm-command" };
        if (!repository.isEmpty())
            arguments << "--set-temp-repository" << repositoryUrl(repository);
        return arguments << "install" << components;
    }

    // Purges the installation from the second working folder: the target goes, and everything
    // outside it is as it was before the first run.
    static void purgeLeavesNothing(const World &world, const Tree &outside, const QString &target)
    {
        const Run run = world.run(
            target + QLatin1String("/maintenancetool"), { "--confirm-command", "purge" }, 2);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(!run.out.contains(QLatin1String("it is no maintenance tool")),
            qPrintable(describe(run)));
        QVERIFY2(!QFileInfo::exists(target), qPrintable(describe(run)));
        QCOMPARE(world.outside(), outside);
    }

    // X and Y each unpack an archive of one name, pkg/<x|y>/nested.7z in the installation, into
    // one folder: before, both wrote one record, and removing X deleted Y's files.
    QList<Package> nestedArchivePackages()
    {
        QList<Package> packages;
        for (const QString &name : { QStringLiteral("X"), QStringLiteral("Y") }) {
            const QString lower = name.toLower();
            const QString source = m_work.filePath(QStringLiteral("nested-") + lower);
            TestFiles::writeFile(source + QLatin1Char('/') + lower + QLatin1String("files/") + lower
                    + QLatin1String(".txt"),
                lower.toUtf8() + " unpacked");
            const QString archive = m_work.filePath(QStringLiteral("nested-%1.7z").arg(lower));
            const QString error = make7z(archive, source);
            if (!error.isEmpty())
                qWarning().noquote() << error;
            Package package;
            package.name = name;
            package.files.insert(QStringLiteral("pkg/%1/nested.7z").arg(lower), readAll(archive));
            package.script = scriptAdding(
                addOperation({ "Extract", QStringLiteral("@TargetDir@/pkg/%1/nested.7z").arg(lower),
                    "@TargetDir@/unpacked" }));
            packages << package;
        }
        return packages;
    }

private slots:
    void initTestCase() { QVERIFY(m_work.isValid()); }

    void twoArchivesOfOneName_eachRemovalTakesItsOwn_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("X removed first") << "X"
                                         << "Y";
        QTest::newRow("Y removed first") << "Y"
                                         << "X";
    }

    void twoArchivesOfOneName_eachRemovalTakesItsOwn()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        World world;
        prepare(world);
        const QString repo = repository(nestedArchivePackages());
        const QString setup = installer();
        QVERIFY(!repo.isEmpty() && !setup.isEmpty());
        const Tree outside = world.outside();

        Run run = world.run(setup, installArguments(world.target(), repo, { "X", "Y" }));
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        const QString target = world.target();
        const auto unpacked = [&](const QString &name) {
            return target + QStringLiteral("/unpacked/%1files/%1.txt").arg(name.toLower());
        };
        QCOMPARE(readAll(unpacked("X")), QByteArray("x unpacked"));
        QCOMPARE(readAll(unpacked("Y")), QByteArray("y unpacked"));
        const Tree installed = snapshot(target + QLatin1String("/unpacked"));

        run = world.run(world.tool(), { "--confirm-command", "rm", first }, 2);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(SandrelFixtures::installedNames(target), QStringList { second });
        QVERIFY2(!QFileInfo::exists(unpacked(first)), qPrintable(describe(run)));
        QVERIFY(
            !QFileInfo::exists(target + QStringLiteral("/pkg/%1/nested.7z").arg(first.toLower())));
        // What the other unpacked is there as it was.
        Tree expected;
        for (auto it = installed.cbegin(); it != installed.cend(); ++it) {
            if (it.key().startsWith(second.toLower() + QLatin1String("files")))
                expected.insert(it.key(), it.value());
        }
        Tree left = snapshot(target + QLatin1String("/unpacked"));
        QCOMPARE(left, expected);

        run = world.run(world.tool(), { "--confirm-command", "rm", second }, 2);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        // A folder both filled stays, empty, when the one that made it went first.
        for (const QString folder : { "unpacked", "pkg" }) {
            left = snapshot(target + QLatin1Char('/') + folder);
            for (auto it = left.cbegin(); it != left.cend(); ++it)
                QVERIFY2(it.value().startsWith(QLatin1String("dir ")), qPrintable(it.key()));
        }

        purgeLeavesNothing(world, outside, target);
    }

    // A maintenance data file written before every archive had a record of its own: its records
    // under the old names still remove exactly what they name, and its shortcut recorded with a
    // path relative to the working folder of the install leaves the working folder of the
    // removal alone.
    void oldDataFile_removesExactly()
    {
        World world;
        prepare(world);
        const QString golden = QStringLiteral(SANDREL_TEST_DATA "/oldrecords");
        const QString target = world.target();
        QDirIterator files(golden, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            TestFiles::writeFile(target + file.mid(golden.size()), readAll(file));
        }
        QString error = SandrelFixtures::run(QStringLiteral(DATABLOCKTOOL_BINARY),
            { QStringLiteral("stub"), QStringLiteral("--append-to"), QStringLiteral(SANDREL_BINARY),
                world.tool() });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        SandrelFixtures::makeExecutable(world.tool());
        const Tree outside = world.outside();
        QCOMPARE(SandrelFixtures::installedNames(target), (QStringList { "X", "Y" }));

        const QStringList payload { "installerResources", "pkg", "unpacked" };
        Tree expected;
        for (const QString &folder : payload) {
            const Tree tree = snapshot(target + QLatin1Char('/') + folder);
            for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
                const QString path = folder + QLatin1Char('/') + it.key();
                if (path == QLatin1String("pkg/y") || path.startsWith(QLatin1String("pkg/y/"))
                    || path.startsWith(QLatin1String("installerResources/Y"))) {
                    expected.insert(path, it.value());
                }
            }
        }

        Run run = world.run(world.tool(), { "--confirm-command", "rm", "X" }, 2);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(SandrelFixtures::installedNames(target), QStringList { "Y" });
        Tree after;
        for (const QString &folder : payload) {
            const Tree tree = snapshot(target + QLatin1Char('/') + folder);
            for (auto it = tree.cbegin(); it != tree.cend(); ++it)
                after.insert(folder + QLatin1Char('/') + it.key(), it.value());
        }
        QCOMPARE(after, expected);
        QCOMPARE(world.outside(), outside);

        purgeLeavesNothing(world, outside, target);
    }

    // CopyDirectory of a folder to its sibling without a trailing separator copies the folder onto
    // itself: refused before anything is deleted.
    void siblingCopy_refusedAndSourceKept()
    {
        World world;
        prepare(world);
        Package package = simplePackage(QStringLiteral("S"));
        package.script
            = scriptAdding(addOperation({ "CopyDirectory", world.decoy() + QLatin1String("/proj"),
                world.decoy() + QLatin1String("/proj-backup"), "forceOverwrite" }));
        const QString repo = repository({ package });
        const QString setup = installer();
        QVERIFY(!repo.isEmpty() && !setup.isEmpty());
        const Tree outside = world.outside();

        const Run run = world.run(setup,
            QStringList { "--auto-answer", "installationErrorWithCancel=Cancel" }
                + installArguments(world.target(), repo, { "S" }));
        QVERIFY2(run.exitCode == 3, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QStringLiteral("the destination \"%1/proj\" is the source itself")
                                      .arg(world.decoy())),
            qPrintable(describe(run)));
        QVERIFY2(!QFileInfo::exists(world.target()), qPrintable(describe(run)));
        QCOMPARE(world.outside(), outside);
    }

    void forcedCopy_rollbackPutsBackWhatWasThere_data()
    {
        QTest::addColumn<bool>("failing");
        QTest::newRow("rolled back") << true;
        QTest::newRow("installed") << false;
    }

    // CopyDirectory with forceOverwrite into a folder of the user's replaces the files there;
    // a run that fails afterwards puts them back, and one that succeeds leaves no copy of them
    // behind.
    void forcedCopy_rollbackPutsBackWhatWasThere()
    {
        QFETCH(bool, failing);
        World world;
        prepare(world);
        TestFiles::writeFile(world.decoy() + QLatin1String("/dest/proj/a.txt"), "the user's a");
        TestFiles::writeFile(world.decoy() + QLatin1String("/dest/proj/sub/b.txt"), "the user's b");
        Package package = simplePackage(QStringLiteral("F"));
        QString operations = addOperation({ "CopyDirectory", world.decoy() + QLatin1String("/proj"),
            world.decoy() + QLatin1String("/dest/"), "forceOverwrite" });
        if (failing)
            operations += addOperation({ "Execute", "/bin/false" });
        package.script = scriptAdding(operations);
        const QString repo = repository({ package });
        const QString setup = installer();
        QVERIFY(!repo.isEmpty() && !setup.isEmpty());
        const Tree outside = world.outside();

        const Run run = world.run(setup,
            QStringList { "--auto-answer", "installationErrorWithCancel=Cancel" }
                + installArguments(world.target(), repo, { "F" }));
        if (failing) {
            QVERIFY2(run.exitCode != 0, qPrintable(describe(run)));
            QCOMPARE(world.outside(), outside);
            return;
        }
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(snapshot(world.decoy() + QLatin1String("/dest/proj")),
            snapshot(world.decoy() + QLatin1String("/proj")));
    }

    // A relative start menu folder (as most configurations set it) is placed with the desktop
    // entries: the installer's working folder gets nothing, and a purge started from another
    // working folder that holds a link of the same name leaves it alone.
    void relativeStartMenu_liesWithTheDesktopEntries()
    {
        World world;
        prepare(world);
        Package package = simplePackage(QStringLiteral("M"));
        package.script = scriptAdding(
            addOperation({ "CreateShortcut", "@TargetDir@/share/m.txt", "@StartMenuDir@/M.lnk" }));
        const QString repo = repository({ package });
        const QString setup
            = installer({ { QStringLiteral("StartMenuDir"), QStringLiteral("Product Menu") } });
        QVERIFY(!repo.isEmpty() && !setup.isEmpty());
        const Tree outside = world.outside();

        Run run = world.run(setup, installArguments(world.target(), repo, { "M" }));
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY(QFileInfo(world.home() + QLatin1String("/.local/share/applications/Product Menu"))
                    .isDir());
        Tree expected = outside;
        for (const QString folder : { ".local", ".local/share", ".local/share/applications",
                 ".local/share/applications/Product Menu" }) {
            expected.insert(QLatin1String("home/") + folder,
                OperationTest::describe(world.home() + QLatin1Char('/') + folder));
        }
        QCOMPARE(world.outside(), expected);

        purgeLeavesNothing(world, outside, world.target());
    }

    void relativePathInScript_refused_data()
    {
        QTest::addColumn<QStringList>("operation");
        QTest::addColumn<QString>("path");
        QTest::newRow("Mkdir") << QStringList { "Mkdir", "relative/dir" } << "relative/dir";
        QTest::newRow("CreateShortcut")
            << QStringList { "CreateShortcut", "@TargetDir@/share/r.txt", "Product Menu/M.lnk" }
            << "Product Menu/M.lnk";
        QTest::newRow("Copy") << QStringList { "Copy", "@TargetDir@/share/r.txt", "copy.txt" }
                              << "copy.txt";
        QTest::newRow("Execute, program") << QStringList { "Execute", "./tool" } << "./tool";
        QTest::newRow("Execute, working folder") << QStringList { "Execute", "/bin/sh", "-c",
            "echo ran > ran.txt", "workingdirectory=relative" }
                                                 << "relative";
        QTest::newRow("ConsumeOutput")
            << QStringList { "ConsumeOutput", "ToolOutput", "tool" } << "tool";
    }

    // A path that names no folder by itself fails the step before anything changes, naming it.
    void relativePathInScript_refused()
    {
        QFETCH(QStringList, operation);
        QFETCH(QString, path);
        World world;
        prepare(world);
        Package package = simplePackage(QStringLiteral("R"));
        package.script = scriptAdding(addOperation(operation));
        const QString repo = repository({ package });
        const QString setup = installer();
        QVERIFY(!repo.isEmpty() && !setup.isEmpty());
        const Tree outside = world.outside();

        const Run run = world.run(setup,
            QStringList { "--auto-answer", "installationErrorWithCancel=Cancel" }
                + installArguments(world.target(), repo, { "R" }));
        QVERIFY2(run.exitCode == 3, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QStringLiteral("The path \"%1\" is not absolute.").arg(path)),
            qPrintable(describe(run)));
        QVERIFY2(!QFileInfo::exists(world.target()), qPrintable(describe(run)));
        QCOMPARE(world.outside(), outside);
    }

    // A path a script registers for removal at uninstallation names no folder by itself: the
    // run fails before it records it, and a purge started elsewhere cannot wipe the user's folder
    // of that name in the installer's working folder.
    void relativePathRegisteredForUninstallation_refused()
    {
        World world;
        prepare(world);
        Package package = simplePackage(QStringLiteral("G"),
            scriptAdding(QStringLiteral(
                "    component.registerPathForUninstallation(\"Product Menu\", true);\n")));
        const QString repo = repository({ package });
        const QString setup = installer();
        QVERIFY(!repo.isEmpty() && !setup.isEmpty());
        const Tree outside = world.outside();

        const Run run = world.run(setup,
            QStringList { "--auto-answer", "installationErrorWithCancel=Cancel" }
                + installArguments(world.target(), repo, { "G" }));
        QVERIFY2(run.exitCode != 0, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QLatin1String("The path \"Product Menu\" is not absolute.")),
            qPrintable(describe(run)));
        QVERIFY2(!QFileInfo::exists(world.target()), qPrintable(describe(run)));
        QCOMPARE(world.outside(), outside);
    }

    // On a fresh account the folder of desktop entries does not exist yet: it is made for the
    // entry and goes with it.
    void desktopEntry_freshAccount()
    {
        World world;
        prepare(world);
        Package package = simplePackage(QStringLiteral("D"));
        package.script = scriptAdding(addOperation(
            { "CreateDesktopEntry", "@HomeDir@/.local/share/applications/fixture-d.desktop",
                "Type=Application\\nName=D\\nExec=@TargetDir@/share/d.txt" }));
        const QString repo = repository({ package });
        const QString setup = installer();
        QVERIFY(!repo.isEmpty() && !setup.isEmpty());
        const Tree outside = world.outside();

        Run run = world.run(setup, installArguments(world.target(), repo, { "D" }));
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        const QString entry = world.home() + "/.local/share/applications/fixture-d.desktop";
        QVERIFY2(readAll(entry).startsWith("[Desktop Entry]\nType=Application\nName=D\n"),
            qPrintable(describe(run)));

        purgeLeavesNothing(world, outside, world.target());
    }

    void menuEntry_twoInstallationsOfOneName_eachPurgeKeepsTheOthers_data()
    {
        QTest::addColumn<bool>("firstPurgedFirst");
        QTest::newRow("first installation purged first") << true;
        QTest::newRow("second installation purged first") << false;
    }

    // One user installs the product twice, side by side; both write a menu entry of the same
    // name, and the second replaces the first's. Purging either installation leaves the other's
    // entry while the other is installed, and never brings back an entry that starts a program
    // that is gone. The user's own entry beside them stays as it was.
    void menuEntry_twoInstallationsOfOneName_eachPurgeKeepsTheOthers()
    {
        QFETCH(bool, firstPurgedFirst);
        World world;
        prepare(world);
        const QString menu = world.home() + QLatin1String("/.local/share/applications");
        TestFiles::writeFile(menu + QLatin1String("/mine.desktop"),
            "[Desktop Entry]\nType=Application\nName=Mine\nExec=/bin/true\n");
        Package package;
        package.name = QStringLiteral("M");
        package.files.insert(QStringLiteral("bin/tool"), "#!/bin/sh\n");
        // In the user's menu folder by its full name: a relative one would go to the system's
        // menu folder when the test runs as root.
        package.script = scriptAdding(addOperation(
            { "CreateDesktopEntry", "@HomeDir@/.local/share/applications/fixture-tool.desktop",
                "Type=Application\\nName=Tool\\nExec=\\\"@TargetDir@/bin/tool\\\" %F" }));
        const QString repo = repository({ package });
        const QString setup = installer();
        QVERIFY(!repo.isEmpty() && !setup.isEmpty());
        const Tree outside = world.outside();
        const QString entry = menu + QLatin1String("/fixture-tool.desktop");
        const QString first = world.target();
        const QString second = world.dir.filePath(QStringLiteral("T2"));
        const auto startsToolOf = [](const QString &target) {
            return QByteArray("Exec=\"") + target.toUtf8() + "/bin/tool\" %F\n";
        };

        Run run = world.run(setup, installArguments(first, repo, { "M" }));
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(readAll(entry).contains(startsToolOf(first)),
            qPrintable(readAll(entry) + describe(run)));
        run = world.run(setup, installArguments(second, repo, { "M" }));
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        const QByteArray secondsEntry = readAll(entry);
        QVERIFY2(secondsEntry.contains(startsToolOf(second)), qPrintable(describe(run)));

        const auto purge = [&world](const QString &target) {
            const Run purged = world.run(
                target + QLatin1String("/maintenancetool"), { "--confirm-command", "purge" }, 2);
            QVERIFY2(purged.exitCode == 0, qPrintable(describe(purged)));
            QVERIFY2(!QFileInfo::exists(target), qPrintable(describe(purged)));
        };
        if (firstPurgedFirst) {
            purge(first);
            // The second installation is still there: its entry stays as it wrote it.
            QCOMPARE(readAll(entry), secondsEntry);
            purge(second);
        } else {
            purge(second);
            // The first installation is still there: the entry it wrote comes back.
            QVERIFY2(readAll(entry).contains(startsToolOf(first)), readAll(entry).constData());
            purge(first);
        }
        // No entry is left that starts a removed program, and the user's own is untouched.
        QVERIFY2(!QFileInfo::exists(entry), readAll(entry).constData());
        QCOMPARE(world.outside(), outside);
    }

    void menuEntry_usersOwnComesBackAfterTheLastPurge_data()
    {
        QTest::addColumn<int>("installations");
        QTest::addColumn<bool>("firstPurgedFirst");
        QTest::addColumn<bool>("programThere");
        QTest::addColumn<bool>("atOnce");
        for (const bool there : { true, false }) {
            const char *program = there ? "its program there" : "its program gone";
            QTest::addRow("one installation, %s", program) << 1 << true << there << false;
            QTest::addRow("two, the first purged first, %s", program)
                << 2 << true << there << false;
            QTest::addRow("two, the second purged first, %s", program)
                << 2 << false << there << false;
        }
        QTest::newRow("two installed at once and purged at once") << 2 << true << false << true;
    }

    // The user's own menu entry, replaced by one installation of the product or by two of them:
    // while they are installed the menu folder holds the entry and nothing else, and after the
    // last purge the user's entry is back byte for byte, whatever program it starts, in either
    // order, also when the runs go at once.
    void menuEntry_usersOwnComesBackAfterTheLastPurge()
    {
        QFETCH(int, installations);
        QFETCH(bool, firstPurgedFirst);
        QFETCH(bool, programThere);
        QFETCH(bool, atOnce);
        World world;
        prepare(world);
        const QString menu = world.home() + QLatin1String("/.local/share/applications");
        const QString entry = menu + QLatin1String("/HanoiTowers.desktop");
        // On a stick that is not plugged in, or installed by hand.
        const QString program = programThere
            ? world.decoy() + QLatin1String("/hanoi/hanoi")
            : world.dir.filePath(QStringLiteral("usb-stick/hanoi"));
        if (programThere) {
            TestFiles::writeFile(program, "#!/bin/sh\n");
            QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        }
        TestFiles::writeFile(entry,
            "[Desktop Entry]\nType=Application\nName=Hanoi Towers\nExec=" + program.toUtf8()
                + "\nComment=the user's own\n");
        QVERIFY(QFile::setPermissions(entry, QFile::ReadOwner | QFile::WriteOwner));
        // Runs at once meet at gates: each says it is there and waits until the test opens it.
        const QString gates = world.dir.filePath(QStringLiteral("gates"));
        QVERIFY(QDir().mkpath(gates));
        const auto gate = [&gates](const QString &name) {
            return QStringLiteral(
                "t=$(basename '@TargetDir@'); touch '%1/%2-'$t; until [ -e '%1/%2' ]; do "
                "sleep 0.02; done")
                .arg(gates, name);
        };
        Package package;
        package.name = QStringLiteral("Hanoi");
        package.files.insert(QStringLiteral("bin/hanoi"), "#!/bin/sh\n");
        QString operations;
        if (atOnce)
            operations += addOperation({ "Execute", "/bin/sh", "-c", gate("install") });
        operations += addOperation(
            { "CreateDesktopEntry", "@HomeDir@/.local/share/applications/HanoiTowers.desktop",
                "Type=Application\\nName=Hanoi Towers\\nExec=\\\"@TargetDir@/bin/hanoi\\\"" });
        if (atOnce) {
            operations += addOperation(
                { "Execute", "/bin/true", "UNDOEXECUTE", "/bin/sh", "-c", gate("purge") });
        }
        package.script = scriptAdding(operations);
        const QString repo = repository({ package });
        const QString setup = installer();
        QVERIFY(!repo.isEmpty() && !setup.isEmpty());
        const Tree outside = world.outside();
        QStringList targets { world.target() };
        if (installations > 1)
            targets << world.dir.filePath(QStringLiteral("T2"));
        const auto startsProgramOf = [](const QString &target) {
            return QByteArray("Exec=\"") + target.toUtf8() + "/bin/hanoi\"\n";
        };

        // The runs of a step, one after the other or at once; their exit codes.
        const auto runAll = [&](const QString &step, const QList<QStringList> &commands) {
            QList<int> codes;
            if (!atOnce) {
                for (const QStringList &command : commands) {
                    const Run run = world.run(command.first(), command.mid(1), 2);
                    if (run.exitCode != 0)
                        qWarning().noquote() << describe(run);
                    codes << run.exitCode;
                }
                return codes;
            }
            std::vector<std::unique_ptr<RunningSandrel>> runs;
            for (const QStringList &command : commands) {
                RunningSandrel::Options options;
                options.program = command.first();
                options.arguments = command.mid(1);
                options.tmpDir = world.dir.filePath(QStringLiteral("tmp%1").arg(runs.size()));
                QDir().mkpath(options.tmpDir);
                options.environment.insert(QStringLiteral("HOME"), world.home());
                options.environment.remove(QStringLiteral("XDG_DATA_HOME"));
                options.environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
                runs.push_back(std::make_unique<RunningSandrel>(options));
            }
            for (size_t i = 0; i < runs.size(); ++i) {
                const QString there
                    = QStringLiteral("%1/%2-%3")
                          .arg(gates, step, QFileInfo(targets.at(int(i))).fileName());
                // The whole run up to its step.
                if (!runs[i]->waitFor(
                        [&there] { return QFileInfo::exists(there); }, Deadline::Program)) {
                    const bool ended = runs[i]->finished();
                    const QString text = QStringLiteral("%1 %2 before its step \"%3\": %4")
                                             .arg(commands.at(int(i)).join(QLatin1Char(' ')),
                                                 ended ? QStringLiteral("ended")
                                                       : QStringLiteral("did not reach its gate"),
                                                 step, runs[i]->describe());
                    qWarning().noquote() << text;
                    // One that ended says so with its exit code below.
                    if (!ended)
                        QTest::qFail(qPrintable(text), __FILE__, __LINE__);
                }
            }
            TestFiles::writeFile(gates + QLatin1Char('/') + step, "open");
            for (auto &run : runs) {
                run->waitForFinished();
                if (run->exitCode() != 0)
                    qWarning().noquote() << run->describe();
                codes << run->exitCode();
            }
            return codes;
        };

        QList<QStringList> installs;
        for (const QString &target : qAsConst(targets))
            installs << (QStringList { setup } + installArguments(target, repo, { "Hanoi" }));
        QCOMPARE(
            runAll(QStringLiteral("install"), installs), QVector<int>(installs.size(), 0).toList());
        // Nothing but the entry in the menu folder, written by the last installation.
        QCOMPARE(QDir(menu).entryList(
                     QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList { "HanoiTowers.desktop" });
        if (!atOnce)
            QVERIFY2(readAll(entry).contains(startsProgramOf(targets.last())), readAll(entry));
        // What each installation replaced (the user's entry, then the first one's) is kept in
        // the run's home, which no user but root can change, never in the machine's root home.
        const QString backups = world.home() + QLatin1String("/.local/share/sandrel/menu-backups");
        QCOMPARE(QDir(backups).entryList({ "*.backup" }, QDir::Files | QDir::Hidden).size(),
            targets.size());

        QList<QStringList> purges;
        for (const QString &target : qAsConst(targets)) {
            purges << QStringList { target + QLatin1String("/maintenancetool"), "--confirm-command",
                "purge" };
        }
        if (!firstPurgedFirst)
            std::reverse(purges.begin(), purges.end());
        if (atOnce) {
            QCOMPARE(
                runAll(QStringLiteral("purge"), purges), QVector<int>(purges.size(), 0).toList());
        } else {
            for (int i = 0; i < purges.size(); ++i) {
                QCOMPARE(runAll(QStringLiteral("purge"), { purges.at(i) }), QList<int> { 0 });
                if (i + 1 < purges.size()) {
                    // The installation that is left has its entry there.
                    const QString left = QFileInfo(purges.last().first()).path();
                    QVERIFY2(readAll(entry).contains(startsProgramOf(left)), readAll(entry));
                    QCOMPARE(QDir(menu).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                 | QDir::NoDotAndDotDot),
                        QStringList { "HanoiTowers.desktop" });
                }
            }
        }
        for (const QString &target : qAsConst(targets))
            QVERIFY(!QFileInfo::exists(target));
        // The user's entry, byte for byte and with its mode; nothing else is left in the home.
        QCOMPARE(world.outside(), outside);
    }

    // Programs go to the user's Applications folder, not among the desktop entries; the folders
    // made above the target go with it.
    void applicationsDir_isAFolderForPrograms()
    {
        World world;
        prepare(world);
        Package package;
        package.name = QStringLiteral("P");
        package.files.insert(QStringLiteral("bin/p.txt"), "p");
        const QString repo = repository({ package });
        const QString setup = installer(
            { { QStringLiteral("TargetDir"), QStringLiteral("@ApplicationsDirUser@/Fixture") } });
        QVERIFY(!repo.isEmpty() && !setup.isEmpty());
        const Tree outside = world.outside();

        Run run = world.run(setup,
            { "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(repo), "install", "P" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        const QString target = world.home() + QLatin1String("/Applications/Fixture");
        QCOMPARE(readAll(target + QLatin1String("/bin/p.txt")), QByteArray("p"));
        QVERIFY(!QFileInfo::exists(world.home() + QLatin1String("/.local")));

        purgeLeavesNothing(world, outside, target);
    }

    void foldersAboveTarget_goWithIt_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("purged") << "purged";
        QTest::newRow("rolled back") << "rolled back";
        QTest::newRow("purge killed, finished by the next start") << "purge killed";
    }

    // A target whose parent is missing: the folders made for it are removed with it, by the purge
    // (also one that a kill cut short, which the next start of the tool finishes) and by the
    // rollback of a failed installation.
    void foldersAboveTarget_goWithIt()
    {
        QFETCH(QString, ending);
        World world;
        prepare(world);
        Package package = simplePackage(QStringLiteral("N"));
        const QString held = world.dir.filePath(QStringLiteral("held"));
        if (ending == QLatin1String("rolled back")) {
            package.script = scriptAdding(addOperation({ "Execute", "/bin/false" }));
        } else if (ending == QLatin1String("purge killed")) {
            // Its undo waits, the first time, until the purge is killed.
            package.script = scriptAdding(addOperation({ "Execute", "/bin/true", "UNDOEXECUTE",
                "/bin/sh", "-c",
                QStringLiteral("[ -e '%1' ] || { echo $$ > '%1.new' && mv '%1.new' '%1' && exec "
                               "sleep 600; }")
                    .arg(held) }));
        }
        const QString repo = repository({ package });
        const QString setup = installer();
        QVERIFY(!repo.isEmpty() && !setup.isEmpty());
        const Tree outside = world.outside();
        const QString target = world.decoy() + QLatin1String("/new/deeper/target");
        const QString tool = target + QLatin1String("/maintenancetool");

        Run run = world.run(setup,
            QStringList { "--auto-answer", "installationErrorWithCancel=Cancel" }
                + installArguments(target, repo, { "N" }));
        if (ending == QLatin1String("rolled back")) {
            QVERIFY2(run.exitCode == 3, qPrintable(describe(run)));
        } else {
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
            QCOMPARE(readAll(target + QLatin1String("/share/n.txt")), QByteArray("n"));
        }
        if (ending == QLatin1String("purged")) {
            run = world.run(tool, { "--confirm-command", "purge" }, 2);
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        } else if (ending == QLatin1String("purge killed")) {
            const QString tmp = world.dir.filePath(QStringLiteral("tmp"));
            QVERIFY(QDir().mkpath(tmp));
            RunningSandrel::Options options;
            options.program = tool;
            options.arguments = QStringList { "--confirm-command", "purge" };
            options.tmpDir = tmp;
            options.environment.insert(QStringLiteral("HOME"), world.home());
            options.environment.remove(QStringLiteral("XDG_DATA_HOME"));
            options.environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
            RunningSandrel purge(options);
            QVERIFY(purge.started());
            QVERIFY2(purge.waitFor([&held] { return QFileInfo::exists(held); }),
                qPrintable(purge.output()));
            // The run and the program it waits for, as a power loss would end them.
            purge.sendSignal(SIGKILL, true);
            QVERIFY(purge.waitForFinished());
            QVERIFY(QFileInfo::exists(tool));
            run = world.run(tool, { "list" }, 2);
            QVERIFY2(!QFileInfo::exists(target), qPrintable(describe(run)));
        }
        QVERIFY2(
            !QFileInfo::exists(world.decoy() + QLatin1String("/new")), qPrintable(describe(run)));
        QCOMPARE(world.outside(), outside);
    }

    // The folders made above the target are shared with the user once they exist: a purge takes
    // only those, each when it is empty, and never what the user made inside them since, empty
    // folders included.
    void foldersAboveTarget_usersOwnFoldersInThemStay()
    {
        World world;
        prepare(world);
        const QString repo = repository({ simplePackage(QStringLiteral("N")) });
        const QString setup = installer();
        QVERIFY(!repo.isEmpty() && !setup.isEmpty());
        const QString target = world.decoy() + QLatin1String("/new/deeper/target");
        Run run = world.run(setup, installArguments(target, repo, { "N" }));
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY(QDir().mkpath(world.decoy() + QLatin1String("/new/mine")));
        QVERIFY(QDir().mkpath(world.decoy() + QLatin1String("/new/deeper/keep/sub")));
        Tree expected;
        const Tree installed = world.outside();
        for (auto it = installed.cbegin(); it != installed.cend(); ++it) {
            if (!it.key().startsWith(QLatin1String("decoy/new/deeper/target")))
                expected.insert(it.key(), it.value());
        }

        run = world.run(
            target + QLatin1String("/maintenancetool"), { "--confirm-command", "purge" }, 2);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(!QFileInfo::exists(target), qPrintable(describe(run)));
        QCOMPARE(world.outside(), expected);
    }

    void usersFileInFolderAScriptMade_staysThroughEveryRun_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("usersEntry"); // a file, or else an empty folder
        for (const char *step : { "update", "rm", "purge" })
            QTest::newRow(step) << QString::fromLatin1(step) << "mine.mod";
        for (const char *step : { "rm", "purge" }) {
            QTest::newRow(
                qPrintable(QLatin1String(step) + QLatin1String(", the user's empty folders")))
                << QString::fromLatin1(step) << "myscripts/empty";
        }
        QTest::newRow("install, update, purge without a file of the user's")
            << "update" << QString();
    }

    // An add-on whose script makes a folder in the home with Mkdir and copies its module into
    // it, as plug-ins of desktop programs do. A module the user keeps there beside it (or a
    // folder of the user's, even an empty one) makes the folder the user's too: updating, removing
    // and purging the add-on take its own module and leave the folder with the user's. Without the
    // user's module the home ends as it began.
    void usersFileInFolderAScriptMade_staysThroughEveryRun()
    {
        QFETCH(QString, step);
        QFETCH(QString, usersEntry);
        const bool usersFile = !usersEntry.isEmpty();
        const bool usersFolder = !usersEntry.endsWith(QLatin1String(".mod"));
        const QString usersTop = usersEntry.section(QLatin1Char('/'), 0, 0);
        World world;
        prepare(world);
        QVERIFY(QDir().mkpath(world.home() + QLatin1String("/Documents")));
        const auto addon = [](const QString &version) {
            Package package;
            package.name = QStringLiteral("addon.maya");
            package.version = version;
            package.files.insert(QStringLiteral("share/addon.mod"), "module " + version.toUtf8());
            package.script
                = scriptAdding(addOperation({ "Mkdir", "@HomeDir@/Documents/maya/modules" })
                    + addOperation({ "Copy", "@TargetDir@/share/addon.mod",
                        "@HomeDir@/Documents/maya/modules/addon.mod" }));
            return package;
        };
        const QString first = repository({ addon(QStringLiteral("1.0")) });
        const QString second = repository({ addon(QStringLiteral("2.0")) });
        const QString setup = installer();
        QVERIFY(!first.isEmpty() && !second.isEmpty() && !setup.isEmpty());
        const Tree outside = world.outside();
        const QString modules = world.home() + QLatin1String("/Documents/maya/modules");

        Run run = world.run(setup, installArguments(world.target(), first, { "addon.maya" }));
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(readAll(modules + QLatin1String("/addon.mod")), QByteArray("module 1.0"));
        if (usersFile && usersFolder)
            QVERIFY(QDir().mkpath(modules + QLatin1Char('/') + usersEntry));
        else if (usersFile)
            TestFiles::writeFile(modules + QLatin1String("/mine.mod"), "the user's module");

        if (step == QLatin1String("update")) {
            run = world.run(world.tool(),
                { "--accept-licenses", "--confirm-command", "--set-temp-repository",
                    repositoryUrl(second), "update" },
                2);
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
            QCOMPARE(readAll(modules + QLatin1String("/addon.mod")), QByteArray("module 2.0"));
        } else if (step == QLatin1String("rm")) {
            run = world.run(world.tool(), { "--confirm-command", "rm", "addon.maya" }, 2);
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
            QVERIFY(SandrelFixtures::installedNames(world.target()).isEmpty());
            QVERIFY2(!QFileInfo::exists(modules + QLatin1String("/addon.mod")),
                qPrintable(describe(run)));
        } else {
            run = world.run(world.tool(), { "--confirm-command", "purge" }, 2);
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        }
        if (usersFile && step != QLatin1String("update")) {
            // Said once, at the folder that holds it.
            QCOMPARE(run.out.count(QStringLiteral("Kept %1: it holds what this undo does not "
                                                  "remove: %2")
                                       .arg(modules, usersTop)),
                1);
            QVERIFY2(!run.out.contains(
                         QLatin1String("Kept ") + world.home() + QLatin1String("/Documents/maya:")),
                qPrintable(describe(run)));
            // Nor is any folder of the add-on's own named: each goes once it is empty.
            QVERIFY2(run.out.count(QLatin1String("Kept ")) == 1, qPrintable(describe(run)));
        }
        if (step != QLatin1String("purge")) {
            run = world.run(world.tool(), { "--confirm-command", "purge" }, 2);
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        }
        QVERIFY2(!QFileInfo::exists(world.target()), qPrintable(describe(run)));

        if (usersFile) {
            QCOMPARE(QDir(modules).entryList(
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                QStringList { usersTop });
            if (usersFolder) {
                QVERIFY(QFileInfo(modules + QLatin1Char('/') + usersEntry).isDir());
                QVERIFY(QDir(modules + QLatin1Char('/') + usersTop).removeRecursively());
            } else {
                QCOMPARE(
                    readAll(modules + QLatin1String("/mine.mod")), QByteArray("the user's module"));
                // Without it, nothing is left of the add-on.
                QVERIFY(QFile::remove(modules + QLatin1String("/mine.mod")));
            }
            QVERIFY(QDir().rmdir(modules));
            QVERIFY(QDir().rmdir(QFileInfo(modules).path()));
        }
        QCOMPARE(world.outside(), outside);
    }

    // A configuration that keeps its target folder: the purge takes everything the installation
    // made (tool, data, settings, network file, log, records) and keeps the user's own, saying
    // so; a later installer there does not claim that the folder will be wiped.
    void purgeKeepingTarget_leavesOnlyUsersFiles()
    {
        World world;
        prepare(world);
        Package package = simplePackage(QStringLiteral("K"));
        const QString repo = repository({ package });
        const QString setup
            = installer({ { QStringLiteral("RemoveTargetDir"), QStringLiteral("false") } });
        QVERIFY(!repo.isEmpty() && !setup.isEmpty());
        const Tree outside = world.outside();

        Run run = world.run(setup, installArguments(world.target(), repo, { "K" }));
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        TestFiles::writeFile(world.target() + QLatin1String("/user.txt"), "the user's own");

        run = world.run(world.tool(), { "--confirm-command", "purge" }, 2);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QStringLiteral("Kept %1: it holds what the installation did "
                                                 "not put there: user.txt")
                                      .arg(world.target())),
            qPrintable(describe(run)));
        QVERIFY2(!run.out.contains(QLatin1String("it is no maintenance tool")),
            qPrintable(describe(run)));
        QCOMPARE(
            QDir(world.target())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList { "user.txt" });
        QCOMPARE(world.outside(), outside);

        run = world.run(setup,
            QStringList { "--auto-answer", "OverwriteTargetDirectory=No" }
                + installArguments(world.target(), repo, { "K" }));
        QVERIFY2(run.exitCode != 0, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QLatin1String("existing, non-empty directory")),
            qPrintable(describe(run)));
        QVERIFY2(!run.out.contains(QLatin1String("wiped")), qPrintable(describe(run)));
        QCOMPARE(
            QDir(world.target())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList { "user.txt" });
    }

    void dataFile_ownerOnlyWhileItHoldsAPassword_data()
    {
        QTest::addColumn<QString>("credentials");
        QTest::addColumn<int>("mode");
        QTest::newRow("repository with a password")
            << "<Username>user</Username><Password>secret-2718</Password>" << 0x6600;
        QTest::newRow("open repository") << QString() << 0x6644;
    }

    // The data file carries the configuration; with a repository password in it, it is readable
    // by its owner only, as the settings file that keeps the same password.
    void dataFile_ownerOnlyWhileItHoldsAPassword()
    {
        QFETCH(QString, credentials);
        QFETCH(int, mode);
        World world;
        prepare(world);
        Package package = simplePackage(QStringLiteral("W"));
        const QString repo = repository({ package });
        const QString setup = installer({ { QStringLiteral("RemoteRepositories"),
            QStringLiteral("<Repository><Url>%1</Url>%2</Repository>")
                .arg(repositoryUrl(repo), credentials) } });
        QVERIFY(!repo.isEmpty() && !setup.isEmpty());

        const Run run = world.run(setup, installArguments(world.target(), QString(), { "W" }));
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        for (const char *file : { "maintenancetool.dat", "maintenancetool.ini" }) {
            QCOMPARE(int(QFileInfo(world.target() + '/' + file).permissions() & 0x7777), mode);
        }
    }

    // A removal is no update, and a package that inherits its version shows the version it has.
    void list_andRemoval_sayWhatIs()
    {
        World world;
        prepare(world);
        Package base;
        base.name = QStringLiteral("Base");
        base.version = QStringLiteral("3.1");
        base.files.insert(QStringLiteral("share/base.txt"), "base");
        Package inheriting;
        inheriting.name = QStringLiteral("Part");
        inheriting.version = QStringLiteral("0.0.0");
        inheriting.versionAttributes = QStringLiteral("inheritVersionFrom=\"Base\"");
        inheriting.dependencies = QStringLiteral("Base");
        inheriting.files.insert(QStringLiteral("share/part.txt"), "part");
        const QString repo = repository({ base, inheriting });
        const QString setup = installer();
        QVERIFY(!repo.isEmpty() && !setup.isEmpty());

        Run run = world.run(setup, installArguments(world.target(), repo, { "Part" }));
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        run = world.run(world.tool(), { "list" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(
            run.out.contains(QLatin1String("name=\"Part\" displayname=\"Part\" version=\"3.1\"")),
            qPrintable(describe(run)));

        run = world.run(world.tool(), { "--confirm-command", "rm", "Part" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QLatin1String("Removal finished!")), qPrintable(describe(run)));
        QVERIFY2(!run.out.contains(QLatin1String("Update finished!")), qPrintable(describe(run)));
    }

    // An offline installer makes a local repository that its maintenance tool can use with the
    // network repository gone: the copied index names the meta archives packed anew.
    void localRepository_servesTheToolWithoutNetwork()
    {
        World world;
        prepare(world);
        QList<Package> packages;
        for (const QString &name : { QStringLiteral("A"), QStringLiteral("C") }) {
            // A meta folder with more than the package description, packed anew by the local
            // repository.
            packages << simplePackage(name, scriptAdding(QString()));
        }
        const QString repo = repository(packages);
        const QString online = installer({ { QStringLiteral("RemoteRepositories"),
            QStringLiteral("<Repository><Url>%1</Url></Repository>").arg(repositoryUrl(repo)) } });
        QVERIFY(!repo.isEmpty() && !online.isEmpty());
        const QString output = world.dir.filePath(QStringLiteral("offline"));
        Run run = world.run(online,
            { "--root", output, "--offline-installer-name", "Setup", "--accept-licenses",
                "--confirm-command", "create-offline", "A", "C" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY(QDir(repo).removeRecursively());

        run = world.run(output + QLatin1String("/Setup"),
            { "--root", world.target(), "--accept-licenses", "--confirm-command",
                "--create-local-repository", "install", "A" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY(QFileInfo(world.target() + QLatin1String("/repository/Updates.xml")).isFile());

        run = world.run(world.tool(), { "--accept-licenses", "--confirm-command", "install", "C" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(readAll(world.target() + QLatin1String("/share/c.txt")), QByteArray("c"));
        QCOMPARE(SandrelFixtures::installedNames(world.target()), (QStringList { "A", "C" }));

        run = world.run(world.tool(), { "check-updates" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(!run.out.contains(QLatin1String("Checksum mismatch")), qPrintable(describe(run)));
        run = world.run(world.tool(), { "--accept-licenses", "--confirm-command", "update" });
        QVERIFY2(!run.out.contains(QLatin1String("Checksum mismatch")), qPrintable(describe(run)));
        QVERIFY2(
            run.out.contains(QLatin1String("No updates available")), qPrintable(describe(run)));

        run = world.run(world.tool(), { "--confirm-command", "purge" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(!QFileInfo::exists(world.target()), qPrintable(describe(run)));
    }

    void diskFull_nothingLeft_data()
    {
        QTest::addColumn<bool>("fromTool");
        QTest::newRow("installer") << false;
        QTest::newRow("maintenance tool") << true;
    }

    // A payload larger than the disk, with the size check off: the run fails naming the full
    // disk, and nothing of it stays there, not even the record of what it unpacked.
    void diskFull_nothingLeft()
    {
        QFETCH(bool, fromTool);
        World world;
        prepare(world);
        const QString disk = world.dir.filePath(QStringLiteral("disk"));
        QVERIFY(QDir().mkpath(disk));
        // Room for 16 MiB more than the maintenance tool, when one is installed first.
        const qint64 size = (fromTool ? QFileInfo(QStringLiteral(SANDREL_BINARY)).size() : 0)
            + (qint64(16) << 20);
        if (::mount("sandrel-disk", QFile::encodeName(disk).constData(), "tmpfs", 0,
                QByteArray("size=" + QByteArray::number(size)).constData())
            != 0) {
            QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here: ")
                + QString::fromLocal8Bit(std::strerror(errno))));
        }
        const auto unmount
            = qScopeGuard([&] { ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH); });

        Package small;
        small.name = QStringLiteral("Small");
        small.files.insert(QStringLiteral("share/small.txt"), "small");
        Package big;
        big.name = QStringLiteral("Big");
        // Compresses to almost nothing, unpacks to more than the disk holds.
        big.files.insert(QStringLiteral("share/big/first.bin"), QByteArray(12 << 20, 'a'));
        big.files.insert(QStringLiteral("share/big/second.bin"), QByteArray(12 << 20, 'b'));
        const QString repo = repository({ small, big });
        const QString setup = installer();
        QVERIFY(!repo.isEmpty() && !setup.isEmpty());
        const QString target = disk + QLatin1String("/T");

        Run run;
        if (fromTool) {
            run = world.run(setup,
                QStringList { "--no-size-checking" } + installArguments(target, repo, { "Small" }));
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        }
        const auto log = QStringLiteral("T/InstallationLog.txt");
        Tree before = snapshot(disk);
        before.remove(log);
        struct statvfs space;
        QCOMPARE(::statvfs(QFile::encodeName(disk).constData(), &space), 0);
        const auto freeBefore = space.f_bfree;
        const Tree outside = world.outside();

        QStringList arguments { "--no-size-checking", "--accept-licenses", "--confirm-command",
            "--set-temp-repository", repositoryUrl(repo), "install", "Big" };
        if (!fromTool)
            arguments = QStringList { "--root", target } + arguments;
        run = world.run(fromTool ? target + QLatin1String("/maintenancetool") : setup, arguments);
        // The box that reports the failed step is answered by its default, Cancel, the only way
        // on: nobody chose to cancel, so the run failed.
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(
            run.out.contains(QLatin1String("No space left on device")), qPrintable(describe(run)));
        Tree after = snapshot(disk);
        after.remove(log);
        QCOMPARE(after, before);
        if (!fromTool) {
            QCOMPARE(::statvfs(QFile::encodeName(disk).constData(), &space), 0);
            QCOMPARE(space.f_bfree, freeBefore);
        } else {
            QCOMPARE(SandrelFixtures::installedNames(target), QStringList { "Small" });
        }
        QCOMPARE(world.outside(), outside);
    }
};

QTEST_GUILESS_MAIN(tst_OwnedPaths)
#include "tst_ownedpaths.moc"
