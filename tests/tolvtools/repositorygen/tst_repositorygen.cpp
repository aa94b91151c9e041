#include "testfiles.h"

#include "installer/system/errors.h"
#include "lumotools/repository/updatesinfo.h"
#include "tolvtools/repositorygen/repositorygen.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QDomDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace NuvexTools;
using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

// The scans read their switches from the process's own arguments, which the toolkit keeps by
// reference: main() hands it this array, and a test may append the switch for its own run.
int appArgc = 1;
char *appArgv[] = { nullptr, nullptr, nullptr };
char ignoreInvalidPackages[] = "--ignore-invalid-packages";

class ProcessSwitch
{
public:
    explicit ProcessSwitch(bool on)
    {
        if (on) {
            appArgv[1] = ignoreInvalidPackages;
            appArgc = 2;
        }
    }
    ~ProcessSwitch()
    {
        appArgv[1] = nullptr;
        appArgc = 1;
    }
};

struct ProcessResult
{
    int exitCode = -1;
    QString output;
};

ProcessResult run(const QString &program, const QStringList &arguments,
    const QString &workingDirectory = QString())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    if (!process.waitForFinished(120000))
        return {};
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAll()) };
}

QByteArray packageXml(const QString &version,
    const QString &releaseDate = QStringLiteral("2021-01-01"), const QString &extra = QString())
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>A</DisplayName>\n"
                          " <Version>%1</Version>\n <ReleaseDate>%2</ReleaseDate>\n%3</Package>\n")
        .arg(version.toHtmlEscaped(), releaseDate, extra)
        .toUtf8();
}

void writePackage(const QString &packagesDirectory, const QString &name, const QByteArray &xml)
{
    writeFile(
        packagesDirectory + QLatin1Char('/') + name + QLatin1String("/meta/package.xml"), xml);
}

QStringList names(const PackageInfoVector &infos)
{
    QStringList result;
    for (const PackageInfo &info : infos)
        result.append(info.name);
    return result;
}

// Every path below the folder, links not followed, relative and sorted.
QStringList treeOf(const QString &folder)
{
    QStringList result;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        result.append(QDir(folder).relativeFilePath(it.next()));
    result.sort();
    return result;
}

} // namespace

class tst_RepositoryGen : public QObject
{
    Q_OBJECT

private slots:
    void makePathAbsolute_joinsWithWorkingDirectory()
    {
        const QString cwd = QDir::current().absolutePath();
        QCOMPARE(makePathAbsolute(QStringLiteral("/abs/x")), QStringLiteral("/abs/x"));
        QCOMPARE(makePathAbsolute(QStringLiteral("a/../b")), cwd + QStringLiteral("/a/../b"));
        QCOMPARE(makePathAbsolute(QString()), cwd);
    }

    void createListOfPackages_ordersByNameAndReadsFields()
    {
        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        writePackage(packages, QStringLiteral("b"), packageXml(QStringLiteral("1.0")));
        writePackage(packages, QStringLiteral("A"),
            packageXml(QStringLiteral("1.0-beta"), QString(),
                QStringLiteral(" <Dependencies>a, b,c,,d</Dependencies>\n"
                               " <Name>other</Name>\n")));
        writePackage(packages, QStringLiteral("c"), packageXml(QStringLiteral("2")));
        writePackage(packages, QStringLiteral(".hidden"), packageXml(QStringLiteral("1")));

        QStringList filter;
        const PackageInfoVector infos
            = createListOfPackages({ packages }, &filter, Exclude, { QStringLiteral("c") });
        QCOMPARE(names(infos), QStringList({ "A", "b", "c" }));
        QCOMPARE(infos.at(0).version, QStringLiteral("1.0-beta"));
        QCOMPARE(infos.at(0).directory, packages + QStringLiteral("/A"));
        QCOMPARE(infos.at(0).dependencies, QStringList({ "a", "b", "c", "d" }));
        QVERIFY(!infos.at(0).createContentSha1Node);
        QVERIFY(infos.at(2).createContentSha1Node);
        QVERIFY(infos.at(0).copiedFiles.isEmpty() && infos.at(0).metaFile.isEmpty());
    }

    void createListOfPackages_filters()
    {
        QTemporaryDir dir;
        const QString first = dir.path() + QStringLiteral("/first");
        const QString second = dir.path() + QStringLiteral("/second");
        for (const QString &packages : { first, second }) {
            writePackage(packages, QStringLiteral("A"), packageXml(QStringLiteral("1.0")));
            writePackage(packages, QStringLiteral("B"), packageXml(QStringLiteral("1.0")));
        }

        // A matched name leaves the filter, so the second folder of that name is treated
        // the other way round.
        QStringList include({ "A", "missing" });
        PackageInfoVector infos = createListOfPackages({ first, second }, &include, Include, {});
        QCOMPARE(names(infos), QStringList({ "A" }));
        QCOMPARE(infos.at(0).directory, first + QStringLiteral("/A"));
        QCOMPARE(include, QStringList({ "missing" }));

        QStringList exclude({ "A" });
        infos = createListOfPackages({ first, second }, &exclude, Exclude, {});
        QCOMPARE(names(infos), QStringList({ "B", "A", "B" }));
        QCOMPARE(infos.at(1).directory, second + QStringLiteral("/A"));

        QStringList none;
        try {
            createListOfPackages({ first }, &none, Exclude, { "X", "Y" });
            QFAIL("a missing must-find package was accepted");
        } catch (const Nuvex::Error &error) {
            QCOMPARE(error.message(),
                QStringLiteral(
                    "The following packages could not be found in package directory:  X, Y"));
        }
    }

    void createListOfPackages_refusesInvalidDescription_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("missing");
        QTest::addColumn<QString>("expected");

        const QString description = QStringLiteral("%1/meta/package.xml");
        QTest::newRow("missing description")
            << QByteArray() << true
            << QStringLiteral("Component \"A\" does not contain a package "
                              "description (meta/package.xml is missing).");
        // The position and the text are the toolkit parser's own.
        const QByteArray broken("<Package>\n<Version>1.0</Versio>\n</Package>\n");
        QDomDocument parsed;
        QString parseError;
        int line = 0;
        int column = 0;
        QVERIFY(!parsed.setContent(broken, &parseError, &line, &column));
        QTest::newRow("broken xml")
            << broken << false
            << QStringLiteral("Component package description in \"") + description
                + QStringLiteral("\" is invalid. Error at line: %1, column: %2 -> %3")
                      .arg(line)
                      .arg(column)
                      .arg(parseError);
        QTest::newRow("month 13") << packageXml(QStringLiteral("1.0"), QStringLiteral("2021-13-01"))
                                  << false
                                  << QStringLiteral("Release date for \"") + description
                + QStringLiteral("\" is invalid! <ReleaseDate>2021-13-01</ReleaseDate>. Supported "
                                 "format: YYYY-MM-DD");
        const QStringList badVersions = { "", " 1.0", "1.0 ", ">=1.0", "<1.0", "=1.0" };
        for (const QString &version : badVersions) {
            QTest::newRow(qPrintable(QStringLiteral("version '%1'").arg(version)))
                << packageXml(version) << false
                << QStringLiteral("Component version for \"") + description
                    + QStringLiteral("\" is invalid! <Version>%1</Version>").arg(version);
        }
        QTest::newRow("root not Package") << QByteArray(
            "<Other><Version>1.0</Version><ReleaseDate>2021-01-01</ReleaseDate>"
            "</Other>") << false
                                          << QStringLiteral("Component version for \"")
                + description + QStringLiteral("\" is invalid! <Version></Version>");
    }

    void createListOfPackages_refusesInvalidDescription()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, missing);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        if (missing)
            QVERIFY(QDir().mkpath(packages + QStringLiteral("/A/data")));
        else
            writePackage(packages, QStringLiteral("A"), xml);
        writePackage(packages, QStringLiteral("B"), packageXml(QStringLiteral("1.0")));

        QStringList filter;
        try {
            createListOfPackages({ packages }, &filter, Exclude, {});
            QFAIL("an invalid package was accepted");
        } catch (const Nuvex::Error &error) {
            QCOMPARE(error.message(),
                missing ? expected
                        : QString(expected).replace(
                            QStringLiteral("%1"), packages + QStringLiteral("/A")));
        }

        ProcessSwitch ignoreInvalid(true);
        QVERIFY(
            QCoreApplication::arguments().contains(QStringLiteral("--ignore-invalid-packages")));
        const PackageInfoVector infos = createListOfPackages({ packages }, &filter, Exclude, {});
        QCOMPARE(names(infos), QStringList({ "B" }));
    }

    void checkExclusiveElements_data()
    {
        QTest::addColumn<QString>("children");
        QTest::addColumn<QString>("expected");

        QTest::newRow("Default and Virtual, both false")
            << "<Default>false</Default><Virtual>false</Virtual>"
            << "Error: <Default> and <Virtual> elements are mutually exclusive in file "
               "\"/p/meta/package.xml\".";
        QTest::newRow("Default and Checkable")
            << "<Checkable>false</Checkable><Default>false</Default>"
            << "Error: <Default> and <Checkable>elements are mutually exclusive in file "
               "\"/p/meta/package.xml\".";
        QTest::newRow("Default alone") << "<Default>true</Default>" << QString();
        QTest::newRow("Virtual and Checkable")
            << "<Virtual>true</Virtual><Checkable>true</Checkable>" << QString();
    }

    void checkExclusiveElements()
    {
        QFETCH(QString, children);
        QFETCH(QString, expected);

        QDomDocument document;
        QVERIFY(document.setContent(QStringLiteral("<Package>%1</Package>").arg(children)));
        QString message;
        try {
            NuvexTools::checkExclusiveElements(
                document.documentElement(), QStringLiteral("/p/meta/package.xml"));
        } catch (const Nuvex::Error &error) {
            message = error.message();
        }
        QCOMPARE(message, expected);
    }

    void copyComponentData_makesArchivesAndChecksums()
    {
        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        const QString data = packages + QStringLiteral("/A/data");
        writePackage(packages, QStringLiteral("A"), packageXml(QStringLiteral("1.0.2")));
        writeFile(data + QStringLiteral("/bin/tool"), "#!/bin/sh\necho tool\n");
        QCOMPARE(
            ::chmod(QFile::encodeName(data + QStringLiteral("/bin/tool")).constData(), 0750), 0);
        writeFile(data + QStringLiteral("/bin/lib/libx.so.1"), "library");
        QVERIFY(
            QFile::link(QStringLiteral("libx.so.1"), data + QStringLiteral("/bin/lib/libx.so")));
        writeFile(data + QStringLiteral("/bin/.hidden"), "packed too");
        writeFile(data + QStringLiteral("/.keep"), "not packed");
        writeFile(data + QStringLiteral("/readme.txt"), "read me");
        writeFile(dir.path() + QStringLiteral("/docs/manual.txt"), "manual");
        QCOMPARE(
            run(QStringLiteral("7zz"),
                { "a", data + QStringLiteral("/docs.7z"), dir.path() + QStringLiteral("/docs") })
                .exitCode,
            0);

        QStringList filter;
        PackageInfoVector infos
            = createListOfPackages({ packages }, &filter, Exclude, { QStringLiteral("A") });
        const QString repository = dir.path() + QStringLiteral("/repository");
        copyComponentData(
            { packages }, repository, infos, QStringLiteral("7z"), Nuvex::AbstractArchive::Normal);

        const QString component = repository + QStringLiteral("/A/1.0.2");
        const QStringList archives = { component + QStringLiteral("bin.7z"),
            component + QStringLiteral("docs.7z"), component + QStringLiteral("content.7z") };
        QStringList expectedFiles;
        for (const QString &archive : archives)
            expectedFiles << archive << archive + QStringLiteral(".sha1");
        QCOMPARE(infos.at(0).copiedFiles, expectedFiles);
        QCOMPARE(treeOf(repository + QStringLiteral("/A")),
            QStringList({ "1.0.2bin.7z", "1.0.2bin.7z.sha1", "1.0.2content.7z",
                "1.0.2content.7z.sha1", "1.0.2docs.7z", "1.0.2docs.7z.sha1" }));
        QCOMPARE(readFile(component + QStringLiteral("docs.7z")),
            readFile(data + QStringLiteral("/docs.7z")));

        for (const QString &archive : archives) {
            const QByteArray checksum = readFile(archive + QStringLiteral(".sha1"));
            QCOMPARE(checksum.size(), 40);
            const ProcessResult sum = run(QStringLiteral("sha1sum"), { archive });
            QCOMPARE(sum.exitCode, 0);
            QCOMPARE(checksum, sum.output.left(40).toLatin1());
            const ProcessResult test = run(QStringLiteral("7zz"), { "t", archive });
            QVERIFY2(test.exitCode == 0, qPrintable(test.output));
        }
        QCOMPARE(infos.at(0).contentSha1.toLatin1(),
            readFile(component + QStringLiteral("content.7z.sha1")));

        const QString extracted = dir.path() + QStringLiteral("/extracted");
        QVERIFY(QDir().mkpath(extracted));
        QCOMPARE(
            run(QStringLiteral("7zz"), { "x", component + QStringLiteral("bin.7z") }, extracted)
                .exitCode,
            0);
        QCOMPARE(treeOf(extracted),
            QStringList({ "bin", "bin/.hidden", "bin/lib", "bin/lib/libx.so", "bin/lib/libx.so.1",
                "bin/tool" }));
        const QFileInfo tool(extracted + QStringLiteral("/bin/tool"));
        QCOMPARE(tool.permissions()
                & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                    | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                    | QFile::ExeOther),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                | QFile::ExeGroup);
        const QFileInfo link(extracted + QStringLiteral("/bin/lib/libx.so"));
        QVERIFY(link.isSymLink());
        QCOMPARE(link.symLinkTarget(), extracted + QStringLiteral("/bin/lib/libx.so.1"));

        QCOMPARE(
            run(QStringLiteral("7zz"), { "x", component + QStringLiteral("content.7z") }, extracted)
                .exitCode,
            0);
        QCOMPARE(readFile(extracted + QStringLiteral("/readme.txt")), QByteArray("read me"));
        QVERIFY(!QFileInfo::exists(extracted + QStringLiteral("/.keep")));
    }

    void copyComponentData_sortsEntriesAndLooseFiles()
    {
        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        const QString data = packages + QStringLiteral("/A/data");
        writeFile(data + QStringLiteral("/fake.7z"), "not an archive");
        writeFile(dir.path() + QStringLiteral("/outside/file.txt"), "outside");
        QVERIFY(QFile::link(
            dir.path() + QStringLiteral("/outside/file.txt"), data + QStringLiteral("/filelink")));
        QVERIFY(QFile::link(
            dir.path() + QStringLiteral("/outside"), data + QStringLiteral("/dirlink")));

        PackageInfo withData;
        withData.name = QStringLiteral("A");
        withData.version = QString();
        PackageInfo withoutData;
        withoutData.name = QStringLiteral("B");
        withoutData.version = QStringLiteral("1.0");
        PackageInfoVector infos = { withData, withoutData };
        const QString repository = dir.path() + QStringLiteral("/repository");
        copyComponentData(
            { packages }, repository, infos, QStringLiteral("7z"), Nuvex::AbstractArchive::Non);

        QCOMPARE(infos.at(0).copiedFiles,
            QStringList({ repository + "/A/dirlink.7z", repository + "/A/dirlink.7z.sha1",
                repository + "/A/content.7z", repository + "/A/content.7z.sha1" }));
        QVERIFY(infos.at(1).copiedFiles.isEmpty());
        QVERIFY(QFileInfo(repository + "/B").isDir());
        QVERIFY(treeOf(repository + "/B").isEmpty());
        for (const QString &archive :
            { repository + "/A/dirlink.7z", repository + "/A/content.7z" })
            QCOMPARE(run(QStringLiteral("7zz"), { "t", archive }).exitCode, 0);
    }

    void copyComponentData_joinsPackageFoldersInOrder()
    {
        QTemporaryDir dir;
        writeFile(dir.path() + QStringLiteral("/second/A/data/a/file"));
        writeFile(dir.path() + QStringLiteral("/second/A/data/one.txt"), "one");
        writeFile(dir.path() + QStringLiteral("/first/A/data/z/file"));
        writeFile(dir.path() + QStringLiteral("/first/A/data/two.txt"), "two");
        PackageInfo info;
        info.name = QStringLiteral("A");
        info.version = QStringLiteral("1.0");
        PackageInfoVector infos = { info };
        const QString repository = dir.path() + QStringLiteral("/repository");
        copyComponentData({ dir.path() + "/first", dir.path() + "/second" }, repository, infos,
            QStringLiteral("7z"), Nuvex::AbstractArchive::Normal);

        const QString component = repository + QStringLiteral("/A/1.0");
        QCOMPARE(infos.at(0).copiedFiles,
            QStringList({ component + "z.7z", component + "z.7z.sha1", component + "a.7z",
                component + "a.7z.sha1", component + "content.7z",
                component + "content.7z.sha1" }));
        const QString extracted = dir.path() + QStringLiteral("/extracted");
        QVERIFY(QDir().mkpath(extracted));
        QCOMPARE(
            run(QStringLiteral("7zz"), { "x", component + "content.7z" }, extracted).exitCode, 0);
        QCOMPARE(treeOf(extracted), QStringList({ "one.txt", "two.txt" }));
    }

    void copyComponentData_copiesListedFilesUnchanged()
    {
        QTemporaryDir dir;
        const QString source = dir.path() + QStringLiteral("/source/A/");
        writeFile(source + QStringLiteral("2.0data.7z"), "archive bytes");
        writeFile(source + QStringLiteral("2.0data.7z.sha1"), "checksum");
        PackageInfo info;
        info.name = QStringLiteral("A");
        info.version = QStringLiteral("2.0");
        info.copiedFiles = QStringList(
            { source + QStringLiteral("2.0data.7z"), source + QStringLiteral("2.0data.7z.sha1") });
        PackageInfoVector infos = { info };
        const QString repository = dir.path() + QStringLiteral("/repository");
        copyComponentData(
            {}, repository, infos, QStringLiteral("7z"), Nuvex::AbstractArchive::Normal);
        QCOMPARE(infos.at(0).copiedFiles, info.copiedFiles);
        QCOMPARE(treeOf(repository + QStringLiteral("/A")),
            QStringList({ "2.0data.7z", "2.0data.7z.sha1" }));
        QCOMPARE(
            readFile(repository + QStringLiteral("/A/2.0data.7z")), QByteArray("archive bytes"));

        // A second run finds the targets in place; the copy refuses to replace them.
        try {
            copyComponentData(
                {}, repository, infos, QStringLiteral("7z"), Nuvex::AbstractArchive::Normal);
            QFAIL("an existing file was replaced");
        } catch (const Nuvex::Error &error) {
            QVERIFY2(
                error.message().startsWith(QStringLiteral("Cannot copy file \"%1\" to \"%2\": ")
                                               .arg(source + QStringLiteral("2.0data.7z"),
                                                   repository + QStringLiteral("/A/2.0data.7z"))),
                qPrintable(error.message()));
        }
    }

    void copyComponentData_refusesArchiveNameCollision_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("archive");

        QTest::newRow("folder content beside loose files")
            << QStringList({ "first/A/data/content/x", "first/A/data/loose.txt" })
            << QStringLiteral("1.0content.7z");
        QTest::newRow("one folder in two package folders")
            << QStringList({ "first/A/data/bin/x", "second/A/data/bin/y" })
            << QStringLiteral("1.0bin.7z");
    }

    void copyComponentData_refusesArchiveNameCollision()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, archive);

        QTemporaryDir dir;
        for (const QString &file : files)
            writeFile(dir.path() + QLatin1Char('/') + file);
        PackageInfo info;
        info.name = QStringLiteral("A");
        info.version = QStringLiteral("1.0");
        PackageInfoVector infos = { info };
        const QString repository = dir.path() + QStringLiteral("/repository");
        try {
            copyComponentData({ dir.path() + "/first", dir.path() + "/second" }, repository, infos,
                QStringLiteral("7z"), Nuvex::AbstractArchive::Normal);
            QFAIL("two archives of one name were made");
        } catch (const Nuvex::Error &error) {
            QCOMPARE(error.message(),
                QStringLiteral("Archive name collision in component \"A\": \"%1\" would be made "
                               "twice.")
                    .arg(repository + QStringLiteral("/A/") + archive));
        }
        // The first archive of that name is left as it was made.
        QCOMPARE(run(QStringLiteral("7zz"), { "t", repository + "/A/" + archive }).exitCode, 0);
    }

    void copyComponentData_refusesPathInNameOrVersion_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");

        QTest::newRow("name climbs") << QStringLiteral("../x") << QStringLiteral("1.0");
        QTest::newRow("name is dot-dot") << QStringLiteral("..") << QStringLiteral("1.0");
        QTest::newRow("version climbs") << QStringLiteral("A") << QStringLiteral("../../x");
        QTest::newRow("version is absolute") << QStringLiteral("A") << QStringLiteral("/tmp/x");
        QTest::newRow("empty name") << QString() << QStringLiteral("1.0");
    }

    void copyComponentData_refusesPathInNameOrVersion()
    {
        QFETCH(QString, name);
        QFETCH(QString, version);

        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/work/packages");
        QVERIFY(QDir().mkpath(packages));
        writeFile(packages + QLatin1Char('/') + name + QStringLiteral("/data/bin/x"));
        writeFile(dir.path() + QStringLiteral("/sentinel"), "secret");
        const QStringList before = treeOf(dir.path());

        PackageInfo info;
        info.name = name;
        info.version = version;
        PackageInfoVector infos = { info };
        const QString repository = dir.path() + QStringLiteral("/work/repository");
        try {
            copyComponentData({ packages }, repository, infos, QStringLiteral("7z"),
                Nuvex::AbstractArchive::Normal);
            QFAIL("a name holding a path was accepted");
        } catch (const Nuvex::Error &error) {
            QVERIFY2(error.message().contains(QStringLiteral("must not hold a path")),
                qPrintable(error.message()));
        }
        QCOMPARE(treeOf(dir.path()), before);
        QVERIFY(infos.at(0).copiedFiles.isEmpty());
    }

    void copyComponentData_refusesVersionFromDescriptionThatClimbs()
    {
        // The version check of the scan lets this through; the archive step must not.
        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        writePackage(packages, QStringLiteral("A"), packageXml(QStringLiteral("../../x")));
        writeFile(packages + QStringLiteral("/A/data/bin/x"));
        QStringList filter;
        PackageInfoVector infos = createListOfPackages({ packages }, &filter, Exclude, {});
        QCOMPARE(infos.size(), 1);
        const QStringList before = treeOf(dir.path());
        QVERIFY_EXCEPTION_THROWN(copyComponentData({ packages }, dir.path() + "/repository", infos,
                                     QStringLiteral("7z"), Nuvex::AbstractArchive::Normal),
            Nuvex::Error);
        QCOMPARE(treeOf(dir.path()), before);
    }

    void copyMetaData_writesIndexAndMetadata()
    {
        // The fixture covers a copied child with attributes and nested markup, a missing
        // DisplayName, a declared archive list, a script that manages its archives, every
        // kind of meta file, and a content checksum asked for.
        const QString packages = QFINDTESTDATA("data/packages");
        QVERIFY(!packages.isEmpty());
        QTemporaryDir dir;
        const QString repository = dir.path() + QStringLiteral("/repository");
        const QString meta = dir.path() + QStringLiteral("/meta");
        QStringList filter;
        PackageInfoVector infos
            = createListOfPackages({ packages }, &filter, Exclude, { QStringLiteral("C") });
        QCOMPARE(names(infos), QStringList({ "A", "B", "C" }));
        copyComponentData(
            { packages }, repository, infos, QStringLiteral("7z"), Nuvex::AbstractArchive::Normal);
        copyMetaData(meta, repository, infos, QStringLiteral("Fixture"), QStringLiteral("1.0"), {});

        const auto sizeOf = [&](const QString &path) {
            return QFileInfo(repository + QLatin1Char('/') + path).size();
        };
        QByteArray expected = readFile(QFINDTESTDATA("data/Updates.xml"));
        expected.replace("@A_COMPRESSED@",
            QByteArray::number(sizeOf("A/1.0.2bin.7z") + sizeOf("A/1.0.2content.7z") + 80));
        expected.replace("@C_COMPRESSED@", QByteArray::number(sizeOf("C/3.1content.7z") + 40));
        expected.replace("@C_SHA1@", readFile(repository + "/C/3.1content.7z.sha1"));
        QCOMPARE(QString::fromUtf8(readFile(meta + QStringLiteral("/Updates.xml"))),
            QString::fromUtf8(expected));

        QCOMPARE(treeOf(meta),
            QStringList({ "A", "A/de_de.qm", "A/install.qs", "A/license.txt", "A/license_de_de.txt",
                "A/page.ui", "B", "C", "C/component.qs", "Updates.xml" }));
        QCOMPARE(readFile(meta + QStringLiteral("/A/license_de_de.txt")),
            readFile(packages + QStringLiteral("/A/meta/license_de_de.txt")));

        // The installer's own reader must take what was written.
        LumoUpdater::UpdatesInfo index;
        index.setFileName(meta + QStringLiteral("/Updates.xml"));
        QVERIFY2(index.isValid(), qPrintable(index.errorString()));
        QCOMPARE(index.error(), int(LumoUpdater::UpdatesInfo::NoError));
        QCOMPARE(index.applicationName(), QStringLiteral("Fixture"));
        QCOMPARE(index.updateInfoCount(), 3);
    }

    void copyMetaData_refusesDefaultWithVirtualOrCheckable_data()
    {
        QTest::addColumn<QString>("elements");
        QTest::addColumn<QString>("message");
        QTest::newRow("virtual") << "<Default>false</Default><Virtual>false</Virtual>"
                                 << "Error: <Default> and <Virtual> elements are mutually "
                                    "exclusive in file \"%1\".";
        QTest::newRow("checkable") << "<Checkable>false</Checkable><Default>false</Default>"
                                   << "Error: <Default> and <Checkable>elements are mutually "
                                      "exclusive in file \"%1\".";
    }

    void copyMetaData_refusesDefaultWithVirtualOrCheckable()
    {
        QFETCH(QString, elements);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        writePackage(packages, QStringLiteral("A"), packageXml("1.0", "2021-01-01", elements));
        QStringList filter;
        const PackageInfoVector infos = createListOfPackages({ packages }, &filter, Exclude, {});
        const QString meta = dir.path() + QStringLiteral("/meta");
        QString error;
        try {
            copyMetaData(meta, dir.path() + QStringLiteral("/repository"), infos,
                QStringLiteral("App"), QStringLiteral("1"), {});
        } catch (const Nuvex::Error &e) {
            error = e.message();
        }
        QCOMPARE(error, message.arg(packages + QStringLiteral("/A/meta/package.xml")));
        QVERIFY(!QFileInfo::exists(meta + QStringLiteral("/Updates.xml")));
    }

    void copyMetaData_refusesScriptThatIsAPath_data()
    {
        QTest::addColumn<QString>("script");
        QTest::newRow("parent") << "../x.qs";
        QTest::newRow("subfolder") << "sub/x.qs";
        QTest::newRow("absolute") << "/x.qs";
        QTest::newRow("backslash") << "..\\x.qs";
        QTest::newRow("dotdot") << "..";
    }

    void copyMetaData_refusesScriptThatIsAPath()
    {
        QFETCH(QString, script);
        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        const QString meta = dir.path() + QStringLiteral("/meta");
        writePackage(packages, QStringLiteral("A"),
            packageXml("1.0", "2021-01-01",
                QStringLiteral("<Script>%1</Script>").arg(script.toHtmlEscaped())));
        // What the crafted name points at, on both sides of the copy.
        writeFile(packages + QStringLiteral("/A/x.qs"), "function Component() {}");
        writeFile(packages + QStringLiteral("/A/meta/sub/x.qs"), "function Component() {}");
        writeFile(meta + QStringLiteral("/x.qs"), "sentinel");
        QStringList filter;
        const PackageInfoVector infos = createListOfPackages({ packages }, &filter, Exclude, {});
        const QStringList before = treeOf(meta);
        QString error;
        try {
            copyMetaData(meta, dir.path() + QStringLiteral("/repository"), infos,
                QStringLiteral("App"), QStringLiteral("1"), {});
        } catch (const Nuvex::Error &e) {
            error = e.message();
        }
        QCOMPARE(error,
            QStringLiteral("The component script \"%1\" of \"A\" must be a plain file name in its "
                           "meta folder.")
                .arg(script));
        QCOMPARE(readFile(meta + QStringLiteral("/x.qs")), QByteArray("sentinel"));
        QStringList expectedTree = before + QStringList({ "A" });
        expectedTree.sort();
        QCOMPARE(treeOf(meta), expectedTree);
        QVERIFY(!QFileInfo::exists(meta + QStringLiteral("/Updates.xml")));
    }

    void copyMetaData_refusesLinkOutOfMetaFolder()
    {
        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        const QString meta = dir.path() + QStringLiteral("/meta");
        writePackage(packages, QStringLiteral("A"),
            packageXml(
                "1.0", "2021-01-01", "<Licenses><License file=\"license.txt\"/></Licenses>"));
        writeFile(dir.path() + QStringLiteral("/secret.txt"), "secret");
        QVERIFY(QFile::link(dir.path() + QStringLiteral("/secret.txt"),
            packages + QStringLiteral("/A/meta/license.txt")));
        QStringList filter;
        const PackageInfoVector infos = createListOfPackages({ packages }, &filter, Exclude, {});
        QVERIFY_EXCEPTION_THROWN(copyMetaData(meta, dir.path() + QStringLiteral("/repository"),
                                     infos, QStringLiteral("App"), QStringLiteral("1"), {}),
            Nuvex::Error);
        QVERIFY(!QFileInfo::exists(meta + QStringLiteral("/A/license.txt")));
        QVERIFY(!QFileInfo::exists(meta + QStringLiteral("/Updates.xml")));
    }
    void repogen_makesRepositoryTheReaderAccepts()
    {
        QTemporaryDir dir;
        const QString repository = dir.path() + QStringLiteral("/repository");
        const ProcessResult result = run(QString::fromUtf8(REPOGEN),
            { QStringLiteral("--app-name"), QStringLiteral("Fixture"),
                QStringLiteral("--synthetic"), QStringLiteral("2"), repository,
                QFINDTESTDATA("data/packages") });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));

        LumoUpdater::UpdatesInfo index;
        index.setFileName(repository + QStringLiteral("/Updates.xml"));
        QVERIFY2(index.isValid(), qPrintable(index.errorString()));
        QCOMPARE(index.updateInfoCount(), 5);

        QFile indexFile(repository + QStringLiteral("/Updates.xml"));
        QVERIFY(indexFile.open(QIODevice::ReadOnly));
        QDomDocument document;
        QVERIFY(document.setContent(&indexFile));
        int checked = 0;
        for (QDomElement update = document.documentElement().firstChildElement("PackageUpdate");
             !update.isNull(); update = update.nextSiblingElement("PackageUpdate")) {
            const QString name = update.firstChildElement("Name").text();
            const QString version = update.firstChildElement("Version").text();
            const QByteArray metaArchive = readFile(
                repository + QLatin1Char('/') + name + QLatin1Char('/') + version + "meta.7z");
            QCOMPARE(update.firstChildElement("SHA1").text().toLatin1(),
                QCryptographicHash::hash(metaArchive, QCryptographicHash::Sha1).toHex());
            ++checked;
        }
        QCOMPARE(checked, 5);

        // Every payload archive as the installer checks it: the whole checksum file is the
        // lower-case hexadecimal digest.
        QDirIterator it(
            repository, { QStringLiteral("*.7z") }, QDir::Files, QDirIterator::Subdirectories);
        int archives = 0;
        while (it.hasNext()) {
            const QString archive = it.next();
            if (archive.endsWith(QLatin1String("meta.7z")))
                continue;
            QCOMPARE(readFile(archive + QStringLiteral(".sha1")),
                QCryptographicHash::hash(readFile(archive), QCryptographicHash::Sha1).toHex());
            ++archives;
        }
        QCOMPARE(archives, 5); // A: bin, content; C: content; two synthetic contents
        QCOMPARE(run(QStringLiteral("7zz"),
                     { QStringLiteral("t"), repository + QStringLiteral("/A/1.0.2meta.7z") })
                     .exitCode,
            0);
    }
    // A data folder named "meta" packs into the very name the metadata archive gets; writing
    // the metadata over it would leave a payload whose checksum file no longer matches.
    void repogen_refusesPayloadUnderMetadataArchiveName()
    {
        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        writePackage(packages, QStringLiteral("M"), packageXml(QStringLiteral("1.0")));
        writeFile(packages + QStringLiteral("/M/data/meta/file.txt"), "payload");
        const QString repository = dir.path() + QStringLiteral("/repository");
        const ProcessResult result = run(QString::fromUtf8(REPOGEN), { repository, packages });
        QVERIFY2(result.exitCode != 0, qPrintable(result.output));

        const QString payload = repository + QStringLiteral("/M/1.0meta.7z");
        QCOMPARE(readFile(payload + QStringLiteral(".sha1")),
            QCryptographicHash::hash(readFile(payload), QCryptographicHash::Sha1).toHex());
        QVERIFY(!QFileInfo::exists(repository + QStringLiteral("/Updates.xml")));
    }

    void copyMetaData_refusesMetaFilesThatCannotBeCopied_data()
    {
        QTest::addColumn<QString>("elements");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("message");
        QTest::newRow("no match")
            << "<UserInterfaces><UserInterface>*.ui</UserInterface></UserInterfaces>"
            << QStringList({ "page.txt" })
            << "Cannot find any user interface matching \"*.ui\" while copying user interface "
               "of \"A\".";
        QTest::newRow("licence without file")
            << "<Licenses><License name=\"Terms\"/></Licenses>" << QStringList({ "license.txt" })
            << "Cannot find any license matching \"\" while copying license of \"A\".";
        QTest::newRow("same file twice")
            << "<UserInterfaces><UserInterface>*.ui</UserInterface>"
               "<UserInterface>page.ui</UserInterface></UserInterfaces>"
            << QStringList({ "page.ui" })
            << "Cannot copy the user interface file from \"%1/A/meta/page.ui\" to "
               "\"%2/A/page.ui\": Target already exist.";
    }

    void copyMetaData_refusesMetaFilesThatCannotBeCopied()
    {
        QFETCH(QString, elements);
        QFETCH(QStringList, files);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        const QString meta = dir.path() + QStringLiteral("/meta");
        writePackage(packages, QStringLiteral("A"), packageXml("1.0", "2021-01-01", elements));
        for (const QString &file : files)
            writeFile(packages + QStringLiteral("/A/meta/") + file);
        QStringList filter;
        const PackageInfoVector infos = createListOfPackages({ packages }, &filter, Exclude, {});
        QString error;
        try {
            copyMetaData(meta, dir.path() + QStringLiteral("/repository"), infos,
                QStringLiteral("App"), QStringLiteral("1"), {});
        } catch (const Nuvex::Error &e) {
            error = e.message();
        }
        QCOMPARE(error, message.arg(packages, meta));
        QVERIFY(!QFileInfo::exists(meta + QStringLiteral("/Updates.xml")));
    }

    void copyMetaData_replacesEntriesOfAnExistingIndex()
    {
        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        const QString repository = dir.path() + QStringLiteral("/repository");
        const QString meta = dir.path() + QStringLiteral("/meta");
        const QByteArray entryB = "<PackageUpdate><Name>B</Name><Version>1.0</Version>"
                                  "<ReleaseDate>2020-01-01</ReleaseDate></PackageUpdate>";
        writeFile(repository + QStringLiteral("/Updates.xml"),
            "<Updates><ApplicationName>Old</ApplicationName>"
            "<ApplicationVersion>0.1</ApplicationVersion>"
            "<PackageUpdate><Name>A</Name><Version>1.0</Version>"
            "<ReleaseDate>2020-01-01</ReleaseDate></PackageUpdate>"
                + entryB + "</Updates>");
        writePackage(packages, QStringLiteral("A"), packageXml(QStringLiteral("2.0")));
        QStringList filter;
        const PackageInfoVector infos = createListOfPackages({ packages }, &filter, Exclude, {});
        copyMetaData(meta, repository, infos, QStringLiteral("New"), QStringLiteral("9"), {});

        LumoUpdater::UpdatesInfo index;
        index.setFileName(meta + QStringLiteral("/Updates.xml"));
        QVERIFY2(index.isValid(), qPrintable(index.errorString()));
        QCOMPARE(index.applicationName(), QStringLiteral("Old"));
        QCOMPARE(index.applicationVersion(), QStringLiteral("0.1"));
        const QByteArray text = readFile(meta + QStringLiteral("/Updates.xml"));
        QCOMPARE(text.count("<Name>A</Name>"), 1);
        QVERIFY(text.indexOf("<Name>B</Name>") < text.indexOf("<Name>A</Name>"));
        QVERIFY(text.contains("<Version>2.0</Version>"));
        QVERIFY(!text.contains("<Checksum>"));
    }
};

int main(int argc, char *argv[])
{
    appArgv[0] = argv[0];
    QCoreApplication app(appArgc, appArgv);
    tst_RepositoryGen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_repositorygen.moc"
