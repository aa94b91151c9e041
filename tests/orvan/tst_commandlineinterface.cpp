// The command interface end to end: installers and maintenance tools made from the built
// program, run with real command lines.

#include "nginxserver.h"
#include "runsandrel.h"
#include "sandrelfixtures.h"

#include "installer/core/maintenanceconfigfiles.h"
#include "installer/core/packagemanagercoredata.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

using SandrelFixtures::Layout;
using SandrelRun::Run;

Q_DECLARE_METATYPE(SandrelFixtures::Layout)

namespace {

const QString vendorRefusal = QStringLiteral(
    "Command line interface support disabled from installer configuration by vendor!");
const QString anotherInstance = QStringLiteral(
    "Another %1 instance is already running. Wait until it finishes, close it, or restart your "
    "system.");
const QString logHeader = QStringLiteral("************************************* Invoked: ");

Run runProgram(
    const QString &program, const QStringList &arguments, const QString &tmpDir = QString())
{
    SandrelRun::Options options;
    options.program = program;
    options.tmpDir = tmpDir;
    return SandrelRun::runSandrel(arguments, options);
}

using SandrelRun::describe;

// The one listing document inside the output, which also carries the log lines.
QString listing(const QString &out, const QString &root)
{
    const int empty = out.indexOf(QLatin1Char('<') + root + QLatin1String("/>"));
    if (empty >= 0)
        return out.mid(empty, root.size() + 3);
    const int start = out.indexOf(QLatin1Char('<') + root + QLatin1Char('>'));
    const QString endTag = QLatin1String("</") + root + QLatin1Char('>');
    const int end = out.indexOf(endTag, start);
    if (start < 0 || end < 0)
        return QString();
    return out.mid(start, end + endTag.size() - start);
}

QList<QXmlStreamAttributes> packagesOf(const QString &document)
{
    QList<QXmlStreamAttributes> packages;
    QXmlStreamReader reader(document);
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("package")) {
            packages.append(reader.attributes());
            reader.skipCurrentElement();
        }
    }
    return packages;
}

QList<SandrelFixtures::Package> somePackages()
{
    SandrelFixtures::Package a;
    a.name = QStringLiteral("org.fixture.base");
    a.title = QStringLiteral("Base");
    a.version = QStringLiteral("1.2.3");
    a.description = QStringLiteral("The base");
    a.size = 4096;
    SandrelFixtures::Package b;
    b.name = QStringLiteral("org.fixture.extra");
    b.title = QStringLiteral("Extra");
    b.version = QStringLiteral("2.0-1");
    b.dependencies = QStringList { QStringLiteral("org.fixture.base") };
    SandrelFixtures::Package c;
    c.name = QStringLiteral("org.fixture.virtual");
    c.title = QStringLiteral("Hidden");
    c.version = QStringLiteral("0.1");
    c.virtualPackage = true;
    return { a, b, c };
}

// A plain maintenance tool "maintenancetool" in target, with somePackages() installed.
QString makeToolWithPackages(const QString &target)
{
    const QString error = SandrelFixtures::makeMaintenanceTool(
        target, "maintenancetool", SandrelFixtures::Layout::Plain, SandrelFixtures::configXml());
    return error.isEmpty() ? SandrelFixtures::writeComponents(target, somePackages()) : error;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether the tool's run has written its block to the installation log: the last header and
// what follows it.
QString lastLogBlock(
    const QString &target, const QString &fileName = QStringLiteral("InstallationLog.txt"))
{
    const QString log = QString::fromLocal8Bit(readAll(target + QLatin1Char('/') + fileName));
    const int header = log.lastIndexOf(logHeader);
    return header < 0 ? QString() : log.mid(header);
}

// A repository made by the project's generator, offering "A" (DisplayName "Alpha") in the
// given version, released tomorrow so that no installation of today counts as newer.
QString makeRepository(const QString &dir, const QString &version)
{
    const QString packages = dir + QLatin1String("/packages");
    const QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<Package>\n"
                                       " <DisplayName>Alpha</DisplayName>\n"
                                       " <Version>%1</Version>\n <ReleaseDate>%2</ReleaseDate>\n"
                                       "</Package>\n")
                            .arg(version, QDate::currentDate().addDays(1).toString(Qt::ISODate));
    QString error
        = SandrelFixtures::writeFile(packages + QLatin1String("/A/meta/package.xml"), xml.toUtf8());
    if (error.isEmpty())
        error = SandrelFixtures::writeFile(packages + QLatin1String("/A/data/a.txt"), "alpha");
    if (error.isEmpty()) {
        // Offered to the installation that writeComponents() records.
        error = SandrelFixtures::run(QStringLiteral(REPOGEN),
            { QStringLiteral("--app-name"), QStringLiteral("Fixture"),
                dir + QLatin1String("/repository"), packages });
    }
    return error;
}

// A repository of two components: "A" (Alpha, with a description) and "B" (Beta, without).
QString makeSearchRepository(const QString &dir)
{
    const QString packages = dir + QLatin1String("/packages");
    const QList<QPair<QString, QString>> components {
        { QStringLiteral("A"),
            QStringLiteral(" <DisplayName>Alpha</DisplayName>\n"
                           " <Description>first</Description>\n") },
        { QStringLiteral("B"), QStringLiteral(" <DisplayName>Beta</DisplayName>\n") }
    };
    QString error;
    for (const auto &component : components) {
        const QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<Package>\n%1"
                                           " <Version>1.0</Version>\n"
                                           " <ReleaseDate>2024-01-01</ReleaseDate>\n</Package>\n")
                                .arg(component.second);
        const QString folder = packages + QLatin1Char('/') + component.first;
        if (error.isEmpty())
            error = SandrelFixtures::writeFile(
                folder + QLatin1String("/meta/package.xml"), xml.toUtf8());
        if (error.isEmpty())
            error = SandrelFixtures::writeFile(folder + QLatin1String("/data/file.txt"), "data");
    }
    if (error.isEmpty()) {
        error = SandrelFixtures::run(QStringLiteral(REPOGEN),
            { QStringLiteral("--app-name"), QStringLiteral("{AnyApplication}"),
                dir + QLatin1String("/repository"), packages });
    }
    return error;
}

// The "name" attributes of the elements of one kind in a listing document.
QStringList namesOf(const QString &document, const QString &element)
{
    QStringList names;
    QXmlStreamReader reader(document);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == element)
            names.append(reader.attributes().value(QStringLiteral("name")).toString());
    }
    return names;
}

QList<QXmlStreamAttributes> updatesOf(const QString &document)
{
    QList<QXmlStreamAttributes> updates;
    QXmlStreamReader reader(document);
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("update")) {
            updates.append(reader.attributes());
            reader.skipCurrentElement();
        }
    }
    return updates;
}

} // namespace

class tst_CommandLineInterface : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_installer;
    QString m_lockedOut;
    // The search repository, made once: on the disk, and behind a web server from the first
    // search over http on.
    QString m_searchRepository;
    std::unique_ptr<NginxServer> m_searchServer;
    // Plain maintenance tools for the runs that only read their installation (each run adds
    // its block to the installation log), made once: without installed packages, with
    // somePackages(), and with A 1.0.
    QString m_bareTool;
    QString m_toolWithPackages;
    QString m_toolWithA;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString error = SandrelFixtures::makeInstaller(
            m_dir.path(), QStringLiteral("installer"), SandrelFixtures::configXml());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_installer = m_dir.filePath(QStringLiteral("installer"));
        error = SandrelFixtures::makeInstaller(m_dir.path(), QStringLiteral("lockedout"),
            SandrelFixtures::configXml({ { "DisableCommandLineInterface", "true" } }));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_lockedOut = m_dir.filePath(QStringLiteral("lockedout"));
        error = makeSearchRepository(m_dir.filePath(QStringLiteral("search")));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_searchRepository = m_dir.filePath(QStringLiteral("search/repository"));

        const QString bare = m_dir.filePath(QStringLiteral("bare"));
        error = SandrelFixtures::makeMaintenanceTool(
            bare, QStringLiteral("maintenancetool"), Layout::Plain, SandrelFixtures::configXml());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_bareTool = bare + QLatin1String("/maintenancetool");
        const QString withPackages = m_dir.filePath(QStringLiteral("with-packages"));
        error = makeToolWithPackages(withPackages);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_toolWithPackages = withPackages + QLatin1String("/maintenancetool");
        const QString withA = m_dir.filePath(QStringLiteral("with-a"));
        error = SandrelFixtures::makeMaintenanceTool(
            withA, QStringLiteral("maintenancetool"), Layout::Plain, SandrelFixtures::configXml());
        SandrelFixtures::Package a;
        a.name = QStringLiteral("A");
        a.title = QStringLiteral("Alpha");
        a.version = QStringLiteral("1.0");
        if (error.isEmpty())
            error = SandrelFixtures::writeComponents(withA, { a });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_toolWithA = withA + QLatin1String("/maintenancetool");
    }

    void installer_refusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");

        QTest::newRow("list") << QStringList { "list" }
                              << "Cannot list installed packages with installer.";
        QTest::newRow("li with a pattern")
            << QStringList { "li", "org" } << "Cannot list installed packages with installer.";
        QTest::newRow("package manager mode") << QStringList { "--start-package-manager",
            "list" } << "Cannot start installer binary as package manager.";
        QTest::newRow("updater mode") << QStringList { "--start-updater", "list" }
                                      << "Cannot start installer binary as updater.";
        QTest::newRow("deprecated updater mode")
            << QStringList { "--updater", "list" } << "Cannot start installer binary as updater.";
        QTest::newRow("uninstaller mode") << QStringList { "--start-uninstaller", "list" }
                                          << "Cannot start installer binary as uninstaller.";
        QTest::newRow("empty repository list") << QStringList { "--add-repository", ",",
            "search" } << "Empty repository list for option 'addRepository'.";
        QTest::newRow("empty temporary repository list") << QStringList { "--add-temp-repository",
            ",,", "list" } << "Empty repository list for option 'addTempRepository'.";
        QTest::newRow("empty replacing repository list") << QStringList { "--set-temp-repository",
            ",", "list" } << "Empty repository list for option 'setTempRepository'.";
        QTest::newRow("empty compressed repository list")
            << QStringList { "--install-compressed-repository", ",", "list" }
            << "Empty repository list for option 'installCompressedRepository'.";
        QTest::newRow("missing compressed repository")
            << QStringList { "--install-compressed-repository", "/no/such/repo.7z", "list" }
            << "The file /no/such/repo.7z does not exist.";
        QTest::newRow("auto-answer without entries") << QStringList { "--auto-answer", ",", "list" }
                                                     << "Arguments missing for option auto-answer";
        QTest::newRow("auto-answer without =") << QStringList { "--auto-answer", "x", "list" }
                                               << "Incorrect arguments for auto-answer";
        QTest::newRow("auto-answer, button in lower case") << QStringList { "--auto-answer",
            "installationError=yes", "list" } << "Invalid button value QMessageBox::yes ";
        QTest::newRow("check-updates")
            << QStringList { "check-updates" } << "Cannot check updates with installer.";
        QTest::newRow("deprecated checkupdates")
            << QStringList { "--checkupdates" } << "Cannot check updates with installer.";
        QTest::newRow("update") << QStringList { "up" } << "Cannot update packages with installer.";
        QTest::newRow("remove") << QStringList { "remove", "a" }
                                << "Cannot uninstall packages with installer.";
        QTest::newRow("purge gives the remove text")
            << QStringList { "purge" } << "Cannot uninstall packages with installer.";
        QTest::newRow("create-offline without names")
            << QStringList { "create-offline" } << "Missing components argument.";
    }

    void installer_refusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);

        const Run run = runProgram(m_installer, arguments);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QLatin1String("Warning: ") + message), qPrintable(describe(run)));
    }

    // An installer bundle keeps its block in Contents/Resources/installer.dat and is still an
    // installer, while a bundle without that file is read from its executable.
    void installer_bundle()
    {
        QTemporaryDir dir;
        const QString error = SandrelFixtures::makeInstaller(
            dir.path(), "Setup.Kit", SandrelFixtures::configXml(), Layout::Bundle);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString executable
            = SandrelFixtures::toolExecutable(dir.path(), "Setup.Kit", Layout::Bundle);
        Run run = runProgram(executable, { "list" });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains("Warning: Cannot list installed packages with installer."),
            qPrintable(describe(run)));
        QVERIFY(!QFileInfo::exists(dir.filePath("Setup.Kit.dat")));

        QVERIFY(QFile::remove(dir.filePath("Setup.Kit.app/Contents/Resources/installer.dat")));
        run = runProgram(executable, { "list" });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.err.startsWith("No marker found, stopped after "), qPrintable(describe(run)));
    }

    void installer_disabledCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("list") << QStringList { "list" };
        QTest::newRow("search") << QStringList { "search" };
        QTest::newRow("install") << QStringList { "install", "a" };
    }

    void installer_disabledCommandLine()
    {
        QFETCH(QStringList, arguments);
        const Run run = runProgram(m_lockedOut, arguments);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QLatin1String("Warning: ") + vendorRefusal),
            qPrintable(describe(run)));
        // The vendor's refusal comes before any command's own check.
        QVERIFY(!run.out.contains(QLatin1String("Cannot list installed packages")));
    }

    void installer_commandLineAllowedByDefault()
    {
        const Run run = runProgram(m_installer, { QStringLiteral("list") });
        QVERIFY2(!run.out.contains(vendorRefusal), qPrintable(describe(run)));
    }

    void tool_refusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");

        QTest::newRow("default installation")
            << QStringList { "install" }
            << "Cannot perform default installation with maintenance tool.";
        QTest::newRow("default installation, key=value dropped") << QStringList { "install",
            "a=b" } << "Cannot perform default installation with maintenance tool.";
        QTest::newRow("create-offline") << QStringList { "create-offline",
            "a" } << "Offline installer can only be created with an online installer.";
    }

    void tool_refusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);

        const Run run = runProgram(m_bareTool, arguments);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QLatin1String("Warning: ") + message), qPrintable(describe(run)));
    }

    // A comma too many is ignored with a warning; an entry that is no element=regex pair fails
    // the search (exit 1), each such entry named: a search without the filter that was meant
    // would list what was to be left out.
    void tool_filterWarnings_oneForEachRefusedEntry()
    {
        Run run = runProgram(m_bareTool,
            { "search", "--filter-packages", " DisplayName = x ,a=b=c,=x,y=,Description=d," });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QCOMPARE(run.out.count(QStringLiteral("Ignoring unknown entry ")), 1);
        QVERIFY2(run.out.contains(QStringLiteral("Warning: Ignoring unknown entry \"\"in "
                                                 "package filter arguments. Please use syntax "
                                                 "\"element=regex,...\".")),
            qPrintable(describe(run)));
        QCOMPARE(run.out.count(QStringLiteral("Invalid entry ")), 3);
        for (const char *entry : { "a=b=c", "=x", "y=" }) {
            QVERIFY2(run.out.contains(QStringLiteral("Critical: Invalid entry \"%1\" in package "
                                                     "filter arguments. Please use syntax "
                                                     "\"element=regex,...\".")
                                          .arg(QLatin1String(entry))),
                qPrintable(describe(run)));
        }
        QVERIFY2(!run.out.contains(QLatin1String("<availablepackages")), qPrintable(describe(run)));

        run = runProgram(m_bareTool, { "search", "--filter-packages", "DisplayName" });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QLatin1String("Invalid entry \"DisplayName\"")),
            qPrintable(describe(run)));
    }

    void tool_list_data()
    {
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<QString>("tool");

        QTest::newRow("plain") << Layout::Plain << "maintenancetool";
        QTest::newRow("plain, dotted name") << Layout::Plain << "Tool.Maint";
        QTest::newRow("bundle") << Layout::Bundle << "maintenancetool";
        QTest::newRow("bundle, dotted name") << Layout::Bundle << "Tool.Maint";
    }

    // Each tool lists once plainly and once with -d, which gives every attribute.
    void tool_list()
    {
        QFETCH(Layout, layout);
        QFETCH(QString, tool);

        QTemporaryDir target;
        QString error = SandrelFixtures::makeMaintenanceTool(target.path(), tool, layout,
            SandrelFixtures::configXml({ { "MaintenanceToolName", tool } }));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QList<SandrelFixtures::Package> packages = somePackages();
        error = SandrelFixtures::writeComponents(target.path(), packages);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        for (const bool full : { false, true }) {
            QStringList arguments { QStringLiteral("list") };
            if (full)
                arguments.prepend(QStringLiteral("-d"));
            const Run run = runProgram(
                SandrelFixtures::toolExecutable(target.path(), tool, layout), arguments);
            QCOMPARE(run.exitStatus, QProcess::NormalExit);
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));

            // The run leaves its block in the installation log of the tool's own folder.
            const QString block = lastLogBlock(target.path());
            QVERIFY2(block.startsWith(logHeader),
                qPrintable(readAll(target.filePath("InstallationLog.txt"))));
            QVERIFY(block.contains(QStringLiteral("Arguments:")));

            const QList<QXmlStreamAttributes> listed
                = packagesOf(listing(run.out, QStringLiteral("localpackages")));
            QVERIFY2(listed.size() == packages.size(), qPrintable(describe(run)));
            for (int i = 0; i < listed.size(); ++i) {
                const QXmlStreamAttributes &attributes = listed.at(i);
                QCOMPARE(attributes.size(), full ? 12 : 3);
                QCOMPARE(attributes.value(QStringLiteral("name")).toString(), packages.at(i).name);
                QCOMPARE(attributes.value(QStringLiteral("displayname")).toString(),
                    packages.at(i).title);
                QCOMPARE(attributes.value(QStringLiteral("version")).toString(),
                    packages.at(i).version);
            }
        }
    }

    void tool_list_filtersByPattern()
    {
        Run run = runProgram(m_toolWithPackages, { "list", "extra|virt" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QList<QXmlStreamAttributes> listed = packagesOf(listing(run.out, "localpackages"));
        QCOMPARE(listed.size(), 2);
        QCOMPARE(listed.at(0).value("name").toString(), QStringLiteral("org.fixture.extra"));
        QCOMPARE(listed.at(1).value("name").toString(), QStringLiteral("org.fixture.virtual"));

        run = runProgram(m_toolWithPackages, { "list", "nothing-matches" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(listing(run.out, "localpackages"), QStringLiteral("<localpackages/>"));
    }

    // A pattern that is no regular expression is refused with the toolkit's reason: no empty
    // listing that looks like an answer.
    void patterns_invalidRefused_data()
    {
        QTest::addColumn<bool>("tool");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("list") << true << QStringList { "list", "com.x.spel(" } << "com.x.spel(";
        QTest::newRow("search") << false << QStringList { "search", "a[" } << "a[";
        QTest::newRow("search filter")
            << false << QStringList { "search", "--filter-packages", "DisplayName=(x" } << "(x";
    }

    void patterns_invalidRefused()
    {
        QFETCH(bool, tool);
        QFETCH(QStringList, arguments);
        QFETCH(QString, pattern);
        const QRegularExpression expression(pattern);
        QVERIFY(!expression.isValid());
        const Run run = runProgram(tool ? m_toolWithPackages : m_installer, arguments);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        const QString all = run.out + run.err;
        QVERIFY2(all.contains(QStringLiteral("Invalid pattern \"%1\": %2")
                                  .arg(pattern, expression.errorString())),
            qPrintable(describe(run)));
        QVERIFY2(!all.contains(QLatin1String("doMatch")), qPrintable(describe(run)));
        QVERIFY2(!all.contains(QLatin1String("packages/>")), qPrintable(describe(run)));
    }

    void tool_startUpOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("argumentsLogged");

        QTest::newRow("command run") << QStringList { "list" } << true;
        QTest::newRow("automatic answer with a known button") << QStringList { "--auto-answer",
            "installationError=Yes,other=Cancel", "list" } << true;
        QTest::newRow("file query entries, one without =")
            << QStringList { "--file-query", "a=b=c,ignored", "list" } << true;
        QTest::newRow("logging rules switch the log off")
            << QStringList { "--logging-rules", "tolv.*=false", "list" } << false;
        QTest::newRow("logging rules switch one category on")
            << QStringList { "-g", "tolv.*=false,tolv.installer.installlog=true", "list" } << true;
        QTest::newRow("repositories added")
            << QStringList { "--add-repository", "file:///nowhere/a,file:///nowhere/b", "list" }
            << true;
    }

    // Options that start-up applies and that let the command run on.
    void tool_startUpOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, argumentsLogged);

        const Run run = runProgram(m_toolWithPackages, arguments);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QStringLiteral("] Arguments: ")) == argumentsLogged,
            qPrintable(describe(run)));
        QVERIFY2(!run.out.contains(QStringLiteral("Warning: ")), qPrintable(describe(run)));
    }

    void tool_unreadableComponentsFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not XML") << QByteArray("this is no XML");
        QTest::newRow("cut short") << QByteArray("<Packages><Package><Name>a</Name>");
        QTest::newRow("wrong root") << QByteArray("<Other/>");
    }

    // Nothing could be listed: a failed run, not a success with an empty list.
    void tool_unreadableComponentsFile()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir target;
        QString error = SandrelFixtures::makeMaintenanceTool(
            target.path(), "maintenancetool", Layout::Plain, SandrelFixtures::configXml());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = SandrelFixtures::writeFile(target.filePath("components.xml"), content);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        const Run run = runProgram(target.filePath("maintenancetool"), { "list" });
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QStringLiteral("Failure to read packages from %1.")
                                      .arg(target.filePath("components.xml"))),
            qPrintable(describe(run)));
    }

    void tool_badDataFile_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("message");

        QTest::newRow("missing") << "remove"
                                 << "Cannot open file \"%1\" for reading: ";
        QTest::newRow("empty") << "empty"
                               << "No marker found, stopped after ";
        QTest::newRow("truncated") << "truncate"
                                   << "No marker found, stopped after ";
        QTest::newRow("foreign") << "foreign"
                                 << "No marker found, stopped after ";
        QTest::newRow("installer block in its place") << "installer"
                                                      << "No marker found, stopped after ";
        QTest::newRow("a folder in its place") << "folder"
                                               << "Cannot open file \"%1\" for reading: ";
    }

    // The data file is read before anything else: a clear message on standard error, exit 1,
    // and nothing else happens.
    void tool_badDataFile()
    {
        QFETCH(QString, damage);
        QFETCH(QString, message);

        QTemporaryDir target;
        QString error = SandrelFixtures::makeMaintenanceTool(
            target.path(), "Tool.Maint", Layout::Plain, SandrelFixtures::configXml());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString dataFile = target.filePath("Tool.Maint.dat");
        const QByteArray data = readAll(dataFile);
        QVERIFY(data.size() > 100);
        QVERIFY(QFile::remove(dataFile));
        if (damage == QLatin1String("empty"))
            error = SandrelFixtures::writeFile(dataFile, QByteArray());
        else if (damage == QLatin1String("truncate"))
            error = SandrelFixtures::writeFile(dataFile, data.left(data.size() - 9));
        else if (damage == QLatin1String("foreign"))
            error = SandrelFixtures::writeFile(dataFile, QByteArray(5000, '\x5a'));
        else if (damage == QLatin1String("installer"))
            QVERIFY(QFile::copy(m_installer, dataFile));
        else if (damage == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(dataFile));
        QVERIFY2(error.isEmpty(), qPrintable(error));

        const Run run = runProgram(target.filePath("Tool.Maint"), { "list" });
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        const QString expected
            = message.contains(QLatin1String("%1")) ? message.arg(dataFile) : message;
        QVERIFY2(run.err.startsWith(expected), qPrintable(describe(run)));
        // The tool carries its stub: it is no plain program that wants packaging.
        QVERIFY2(
            !run.err.contains(QLatin1String("Packaging a product")), qPrintable(describe(run)));
        QVERIFY2(!QFileInfo::exists(target.filePath("InstallationLog.txt")), "nothing was run");
    }

    void tool_ignoresTargetDirArgument()
    {
        QTemporaryDir target;
        QTemporaryDir elsewhere;
        QString error = SandrelFixtures::makeMaintenanceTool(
            target.path(), "maintenancetool", Layout::Bundle, SandrelFixtures::configXml());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = SandrelFixtures::writeComponents(target.path(), somePackages());
        QVERIFY2(error.isEmpty(), qPrintable(error));

        const Run run = runProgram(
            SandrelFixtures::toolExecutable(target.path(), "maintenancetool", Layout::Bundle),
            { "list", QLatin1String("TargetDir=") + elsewhere.path() });
        QVERIFY2(run.out.contains(QStringLiteral("Warning: Ignoring the argument \"TargetDir\"")),
            qPrintable(describe(run)));
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        // The tool's own folder is the target: its log is written there and nowhere else.
        QVERIFY(lastLogBlock(target.path()).startsWith(logHeader));
        QVERIFY(!QFileInfo::exists(QDir(elsewhere.path()).filePath("InstallationLog.txt")));
    }

    // A key=value argument keeps every "=" after the first in its value.
    void tool_keyValueArgumentKeepsEqualsSigns()
    {
        QTemporaryDir target;
        QString error = makeToolWithPackages(target.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // The log file's name is a value like any other: the run shows where it went.
        const Run run
            = runProgram(target.filePath("maintenancetool"), { "list", "LogFileName=a=b.txt" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(lastLogBlock(target.path(), "a=b.txt").startsWith(logHeader),
            qPrintable(QDir(target.path()).entryList().join(' ')));
        QVERIFY(!QFileInfo::exists(target.filePath("a")));
    }

    // What a tool in T persisted is read by the tool after the whole folder moved to U, with
    // U as its target; a key=value argument still wins over the persisted value.
    void tool_persistedSettingsFollowAMovedTool_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("logFile");
        QTest::newRow("persisted value") << QStringList { "list" } << "persisted.txt";
        QTest::newRow("argument beats it")
            << QStringList { "list", "LogFileName=a=b.txt" } << "a=b.txt";
    }

    void tool_persistedSettingsFollowAMovedTool()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, logFile);

        QTemporaryDir root;
        const QString from = root.filePath("T");
        const QString to = root.filePath("U");
        const QByteArray config = SandrelFixtures::configXml();
        QString error
            = SandrelFixtures::makeMaintenanceTool(from, "maintenancetool", Layout::Plain, config);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = SandrelFixtures::writeComponents(from, somePackages());
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // Written by the tool's own writer, as an installation in T leaves it.
        error = SandrelFixtures::writeFile(root.filePath("config.xml"), config);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Nuvex::PackageManagerCoreData data;
        data.settings()
            = Nuvex::Settings::fromFileAndPrefix(root.filePath("config.xml"), root.path());
        data.setValue(QStringLiteral("LogFileName"), QStringLiteral("persisted.txt"));
        data.setValue(QStringLiteral("TargetDir"), from);
        Nuvex::MaintenanceConfigFiles::write(from, data, {});
        QVERIFY(QFileInfo::exists(from + QLatin1String("/maintenancetool.ini")));
        QVERIFY(QDir().rename(from, to));

        const Run run = runProgram(to + QLatin1String("/maintenancetool"), arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(lastLogBlock(to, logFile).startsWith(logHeader),
            qPrintable(QDir(to).entryList().join(QLatin1Char(' ')) + describe(run)));
        QVERIFY(!QFileInfo::exists(from));
        QVERIFY(!QFileInfo::exists(to + QLatin1String("/InstallationLog.txt")));
    }

    // A settings file that names files outside the installation for deletion: they stay, and
    // only the marked leftovers inside the installation go.
    void tool_delayedDeletionStaysInside()
    {
        QTemporaryDir root;
        const QString target = root.filePath("T");
        const QByteArray config = SandrelFixtures::configXml();
        QString error = SandrelFixtures::makeMaintenanceTool(
            target, "maintenancetool", Layout::Plain, config);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = SandrelFixtures::writeComponents(target, somePackages());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString outside = root.filePath("outside.tmpDelete.abc");
        const QString unmarked = target + QLatin1String("/keep.txt");
        const QString marked = target + QLatin1String("/old.tmpDelete.xyz");
        for (const QString &file : { outside, unmarked, marked })
            QVERIFY(SandrelFixtures::writeFile(file, "x").isEmpty());

        QVERIFY(SandrelFixtures::writeFile(root.filePath("config.xml"), config).isEmpty());
        Nuvex::PackageManagerCoreData data;
        data.settings()
            = Nuvex::Settings::fromFileAndPrefix(root.filePath("config.xml"), root.path());
        Nuvex::MaintenanceConfigFiles::write(target, data,
            { outside, unmarked, marked, target + QLatin1String("/../outside.tmpDelete.abc") });

        const Run run = runProgram(target + QLatin1String("/maintenancetool"), { "list" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY(QFileInfo::exists(outside));
        QVERIFY(QFileInfo::exists(unmarked));
        QVERIFY(!QFileInfo::exists(marked));
        QVERIFY2(run.out.contains(QStringLiteral("Warning: ")), qPrintable(describe(run)));
    }

    void tool_damagedMetaResource_data()
    {
        QTest::addColumn<int>("offset"); // of the 32-bit field after "qres" that is damaged
        QTest::newRow("tree past the end") << 8;
        QTest::newRow("payloads past the end") << 12;
    }

    // A data file whose meta resource points past its end: a message and exit 1, not a crash.
    void tool_damagedMetaResource()
    {
        QFETCH(int, offset);
        QTemporaryDir target;
        QString error = makeToolWithPackages(target.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString dataFile = target.filePath("maintenancetool.dat");
        QByteArray data = readAll(dataFile);
        const int resource = data.indexOf("qres");
        QVERIFY(resource >= 0);
        data.replace(resource + offset, 4, QByteArray("\x7f\xff\xff\xf0", 4));
        QVERIFY(SandrelFixtures::writeFile(dataFile, data).isEmpty());

        const Run run = runProgram(target.filePath("maintenancetool"), { "list" });
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(
            run.err.contains(QStringLiteral("The installer data holds a damaged meta resource.")),
            qPrintable(describe(run)));
    }

    // A network.xml that breaks off: a warning, and the command still runs.
    void tool_malformedNetworkFile()
    {
        QTemporaryDir target;
        QString error = makeToolWithPackages(target.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = SandrelFixtures::writeFile(
            target.filePath("network.xml"), "<Network><ProxyType>0</ProxyType><Ftp><Host>h</Host>");
        QVERIFY2(error.isEmpty(), qPrintable(error));

        const Run run = runProgram(target.filePath("maintenancetool"), { "list" });
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QStringLiteral("Warning: ")), qPrintable(describe(run)));
    }

    // An installer passes the command's own checks; when its packages cannot be read the flow
    // fails with the reason and creates nothing.
    void installer_createOfflineWithoutPackages_fails()
    {
        QTemporaryDir dir;
        const Run run
            = runProgram(m_installer, { "create-offline", "--root", dir.filePath("out"), "a" });
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QStringLiteral("Cannot retrieve remote tree")),
            qPrintable(describe(run)));
        QVERIFY2(
            !run.out.contains(QStringLiteral("Created installer to:")), qPrintable(describe(run)));
        QVERIFY(!QFileInfo::exists(dir.filePath("out")));
    }

    void tool_operationRecords_data()
    {
        QTest::addColumn<bool>("recorded");
        QTest::newRow("every package has its operations") << true;
        QTest::newRow("no operations recorded") << false;
    }

    // The records of the data file are read back at start-up and checked against the installed
    // packages; a record of an unknown operation is skipped and the later ones still load.
    void tool_operationRecords()
    {
        QFETCH(bool, recorded);

        QTemporaryDir target;
        QTemporaryDir records;
        QList<QPair<QString, QString>> operations;
        const QList<SandrelFixtures::Package> packages = somePackages();
        if (recorded) {
            const QString unknown = records.filePath("unknown.xml");
            QVERIFY(SandrelFixtures::writeFile(unknown, "<operation/>").isEmpty());
            operations.append({ QStringLiteral("NoSuchOperation"), unknown });
            for (const SandrelFixtures::Package &package : packages) {
                const QString file = records.filePath(package.name + QLatin1String(".xml"));
                QVERIFY(SandrelFixtures::writeFile(file,
                    "<operation><arguments><argument>1</argument></arguments><values>"
                    "<value name=\"component\" type=\"QString\">"
                        + package.name.toUtf8() + "</value></values></operation>")
                            .isEmpty());
                operations.append({ QStringLiteral("MinimumProgress"), file });
            }
        }
        QString error = SandrelFixtures::makeMaintenanceTool(target.path(), "maintenancetool",
            Layout::Plain, SandrelFixtures::configXml(), operations);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = SandrelFixtures::writeComponents(target.path(), packages);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        const Run run = runProgram(target.filePath("maintenancetool"), { "list" });
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(run.out.contains(QStringLiteral("Failed to load unknown operation")), recorded);
        QVERIFY2(run.out.contains(QStringLiteral("Operations sanity check succeeded.")) == recorded,
            qPrintable(describe(run)));
        QCOMPARE(run.out.count(QStringLiteral("Critical: ")), recorded ? 0 : 3);
    }

    void tool_passwordsNeverLogged()
    {
        QTemporaryDir target;
        QString error = makeToolWithPackages(target.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));

        const Run run = runProgram(target.filePath("maintenancetool"),
            { "-d", "list", "--add-repository", "https://user:s3cr3tA@example.invalid/repo",
                "ProxyPassword=s3cr3tB", "--set-temp-repository", "file://u:s3cr3tC@localhost/x" });
        QVERIFY2(run.out.contains(QStringLiteral("Arguments:")), qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QStringLiteral("ProxyPassword=****")), qPrintable(describe(run)));
        const QString log = QString::fromLocal8Bit(readAll(target.filePath("InstallationLog.txt")));
        for (const char *secret : { "s3cr3tA", "s3cr3tB", "s3cr3tC" }) {
            QVERIFY2(!run.out.contains(QLatin1String(secret)), qPrintable(describe(run)));
            QVERIFY2(!run.err.contains(QLatin1String(secret)), qPrintable(describe(run)));
            QVERIFY2(!log.contains(QLatin1String(secret)), qPrintable(log));
        }
    }

    void tool_controlScriptLoaded()
    {
        QTemporaryDir target;
        QString error = makeToolWithPackages(target.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString script = target.filePath(QStringLiteral("control.qs"));
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("function Controller()\n{\n    console.log(\"controller made for \" + "
                   "installer.value(\"TargetDir\"));\n}\n");
        file.close();

        const Run run
            = runProgram(target.filePath("maintenancetool"), { "-d", "list", "--script", script });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QStringLiteral("controller made for %1").arg(target.path())),
            qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QStringLiteral("Loaded control script \"%1\"").arg(script)),
            qPrintable(describe(run)));
        // The script runs before the command's work.
        QVERIFY2(run.out.indexOf(QStringLiteral("Loaded control script"))
                < run.out.indexOf(QStringLiteral("<localpackages")),
            qPrintable(describe(run)));
    }

    void tool_controlScriptFailure_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("detail");

        QTest::newRow("error on line 3")
            << QByteArray("function Controller()\n{\n    throw new Error(\"refused\");\n}\n")
            << "Error: refused on line number: 3";
        QTest::newRow("no constructor")
            << QByteArray("function Component() { }\n")
            << "Missing Component constructor. Please check your script.";
        QTest::newRow("thrown text")
            << QByteArray("function Controller()\n{\n    throw \"refused\";\n}\n") << "refused";
    }

    // A control script that cannot be loaded ends the run before the command does anything.
    void tool_controlScriptFailure()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, detail);

        QTemporaryDir target;
        QString error = makeToolWithPackages(target.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString script = target.filePath(QStringLiteral("control.qs"));
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();

        const Run run
            = runProgram(target.filePath("maintenancetool"), { "list", "--script", script });
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.err.contains(
                     QStringLiteral("Exception while loading the component script \"%1\": %2")
                         .arg(script, detail)),
            qPrintable(describe(run)));
        QVERIFY2(!run.out.contains(QStringLiteral("<localpackages")), qPrintable(describe(run)));
    }

    void tool_controlScriptMissing()
    {
        QTemporaryDir target;
        QString error = makeToolWithPackages(target.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString script = target.filePath(QStringLiteral("none.qs"));

        const Run run
            = runProgram(target.filePath("maintenancetool"), { "list", "--script", script });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.err.contains(
                     QStringLiteral("Cannot open script file at %1: No such file or directory")
                         .arg(script)),
            qPrintable(describe(run)));
    }

    // An installer searching one repository, read from the disk or through a web server.
    void installer_search_data()
    {
        QTest::addColumn<bool>("http");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("found");
        for (const bool http : { false, true }) {
            const char *transport = http ? "http" : "file";
            QTest::addRow("%s, everything", transport)
                << http << QStringList() << QStringList { "A", "B" };
            QTest::addRow("%s, name pattern", transport)
                << http << QStringList { "B" } << QStringList { "B" };
            QTest::addRow("%s, display name filter", transport)
                << http << QStringList { "--filter-packages", "DisplayName=^Alpha" }
                << QStringList { "A" };
            QTest::addRow("%s, a key the component lacks", transport)
                << http << QStringList { "--filter-packages", "Description=." }
                << QStringList { "A" };
            QTest::addRow("%s, no match", transport)
                << http << QStringList { "nomatch" } << QStringList();
        }
    }

    void installer_search()
    {
        QFETCH(bool, http);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, found);

        // The repository and the installer are those of every search: a search changes neither.
        QString repositoryUrl;
        if (http) {
            if (!m_searchServer) {
                auto server = std::make_unique<NginxServer>();
                const QString error = makeSearchRepository(server->documentRoot());
                QVERIFY2(error.isEmpty(), qPrintable(error));
                QVERIFY2(server->start(), qPrintable(server->errorText()));
                m_searchServer = std::move(server);
            }
            repositoryUrl = m_searchServer->url(QStringLiteral("/repository")).toString();
        } else {
            repositoryUrl = QUrl::fromLocalFile(m_searchRepository).toString();
        }

        // A search installs nothing: it leaves no log in the folder it was started from.
        QTemporaryDir startFolder;
        SandrelRun::Options options;
        options.program = m_installer;
        options.workingDirectory = startFolder.path();
        const Run run = SandrelRun::runSandrel(QStringList { "search" } + arguments
                + QStringList { "--set-temp-repository", repositoryUrl },
            options);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY(QDir(startFolder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                    .isEmpty());
        const QString document = listing(run.out, QStringLiteral("availablepackages"));
        if (found.isEmpty()) {
            QVERIFY2(document.isEmpty(), qPrintable(describe(run)));
            QVERIFY2(run.out.contains(QStringLiteral("No matching packages found.")),
                qPrintable(describe(run)));
            return;
        }
        QStringList names = namesOf(document, QStringLiteral("package"));
        names.sort();
        QVERIFY2(names == found, qPrintable(describe(run)));
    }

    // A maintenance tool with A 1.0 installed, against one repository.
    void tool_checkUpdates_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("newer version") << "2.0" << true << 0 << QString();
        QTest::newRow("nothing newer")
            << "1.0" << true << 0 << "There are currently no updates available.";
        QTest::newRow("unreachable repository") << QString() << false << 1 << QString();
    }

    void tool_checkUpdates()
    {
        QFETCH(QString, offered);
        QFETCH(bool, reachable);
        QFETCH(int, exitCode);
        QFETCH(QString, message);

        QTemporaryDir work;
        QString error;
        QString repository = work.filePath(QStringLiteral("nonexistent"));
        if (reachable) {
            error = makeRepository(work.path(), offered);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            repository = work.filePath(QStringLiteral("repository"));
        }

        const Run run = runProgram(m_toolWithA,
            { "check-updates", "--set-temp-repository",
                QUrl::fromLocalFile(repository).toString() });
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
        if (!message.isEmpty())
            QVERIFY2(run.out.contains(message), qPrintable(describe(run)));

        const QList<QXmlStreamAttributes> updates
            = updatesOf(listing(run.out, QStringLiteral("updates")));
        if (exitCode != 0 || !message.isEmpty()) {
            QVERIFY2(updates.isEmpty(), qPrintable(describe(run)));
            return;
        }
        QVERIFY2(updates.size() == 1, qPrintable(describe(run)));
        QCOMPARE(updates.first().value(QStringLiteral("name")).toString(), QStringLiteral("Alpha"));
        QCOMPARE(updates.first().value(QStringLiteral("version")).toString(), offered);
        QCOMPARE(updates.first().value(QStringLiteral("id")).toString(), QStringLiteral("A"));
        QVERIFY(updates.first().hasAttribute(QStringLiteral("size")));
    }

    void singleInstance_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<bool>("refused");

        // The lock held by a running copy of the very same executable.
        QTest::newRow("lock held by the same program") << "same" << true;
        // A lock file left behind by a process that is gone.
        QTest::newRow("leftover lock file") << "leftover" << false;
        // The lock is held, but by a program of another path.
        QTest::newRow("lock held by another program") << "other" << false;
        // The same program runs, but holds no lock (a privileged server, for instance).
        QTest::newRow("same program without lock") << "unlocked" << false;
    }

    void singleInstance()
    {
        QFETCH(QString, holder);
        QFETCH(bool, refused);

        QTemporaryDir target;
        QTemporaryDir tmp;
        const QString tool = QStringLiteral("Tool.Maint");
        QString error = SandrelFixtures::makeMaintenanceTool(
            target.path(), tool, Layout::Plain, SandrelFixtures::configXml());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = SandrelFixtures::writeComponents(target.path(), somePackages());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString executable = target.filePath(tool);
        const QString lockFile = tmp.filePath(tool + QLatin1String("1234865.lock"));

        QProcess holding;
        if (holder == QLatin1String("leftover")) {
            error = SandrelFixtures::writeFile(lockFile, "999999");
            QVERIFY2(error.isEmpty(), qPrintable(error));
        } else {
            // The holder locks the file and then becomes the program (or another one), which
            // keeps the lock: a production server waits for its key on standard input.
            QString script = QStringLiteral("exec \"$2\" --start-server PRODUCTION,/nonexistent/s");
            if (holder == QLatin1String("same"))
                script.prepend(QStringLiteral("exec 9>\"$1\"; flock -n 9 || exit 7; "));
            else if (holder == QLatin1String("other"))
                script = QStringLiteral("exec 9>\"$1\"; flock -n 9 || exit 7; exec sleep 3600");
            holding.start(QStringLiteral("/bin/sh"),
                { QStringLiteral("-c"), script, QStringLiteral("sh"), lockFile, executable });
            QVERIFY(holding.waitForStarted());
            const QString expectedExe = holder == QLatin1String("other")
                ? QString()
                : QFileInfo(executable).canonicalFilePath();
            QTRY_VERIFY_WITH_TIMEOUT(holding.state() == QProcess::Running
                    && (expectedExe.isEmpty()
                            ? QFileInfo(QStringLiteral("/proc/%1/exe").arg(holding.processId()))
                                  .symLinkTarget()
                                  .endsWith(QLatin1String("/sleep"))
                            : QFileInfo(QStringLiteral("/proc/%1/exe").arg(holding.processId()))
                                    .symLinkTarget()
                                == expectedExe),
                Deadline::Hang);
        }

        const Run run = runProgram(executable, { "list" }, tmp.path());
        if (holding.state() != QProcess::NotRunning) {
            // A server ends at the end of its input; sleep reads none and is ended at once.
            if (holder == QLatin1String("other"))
                holding.kill();
            else
                holding.closeWriteChannel();
            if (!holding.waitForFinished(Deadline::Program)) {
                holding.kill();
                holding.waitForFinished(Deadline::Hang);
            }
        }

        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(run.out.contains(anotherInstance.arg(tool)) == refused, qPrintable(describe(run)));
        if (refused) {
            QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
            QVERIFY(listing(run.out, QStringLiteral("localpackages")).isEmpty());
        } else {
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        }
    }
};

QTEST_GUILESS_MAIN(tst_CommandLineInterface)
#include "tst_commandlineinterface.moc"
