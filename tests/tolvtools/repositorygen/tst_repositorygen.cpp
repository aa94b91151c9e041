/*
 * Exercises the repository generator at two levels: by calling its scan, packing and metadata
 * functions, and by running the generator program as a child process. Fixtures are built by small
 * text helpers in a temporary folder or come from the test data. A scan turns them into package
 * records, packing fills in the records' file lists, and the metadata step writes Updates.xml from
 * the same records, so a full run needs that order. Results are checked against 7zz, sha1sum and
 * the installer's own index reader. The process arguments are shared state, which a scope guard
 * changes and puts back.
 */
#include "asnobody.h"
#include "testfiles.h"

#include "installer/archive/lib7z_facade.h"
#include "installer/system/errors.h"
#include "lumotools/repository/updatesinfo.h"
#include "tolvtools/repositorygen/repositorygen.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace NuvexTools;
using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

// The scans read their switches from the process's own arguments, which the toolkit keeps by
// reference: main() hands it this array, and a test may append a switch for its own run.
int appArgc = 1;
// Slot 0 gets the program name in main(), slot 1 is free for one switch, and slot 2 stays null so
// that the array is still null-terminated with the switch in place.
char *appArgv[] = { nullptr, nullptr, nullptr };
// These are writable arrays and not string literals because argv holds plain char pointers, to
// which a literal does not convert in C++.
char ignoreInvalidPackages[] = "--ignore-invalid-packages";
char ignoreInvalidRepositories[] = "--ignore-invalid-repositories";
char ignoreTranslations[] = "--ignore-translations";

// Adds one switch to the process arguments for the lifetime of the object. Constructing it with
// false changes nothing, which lets a data-driven test create it unconditionally. Two of them
// cannot overlap: both use slot 1, and the first to go away clears it for the other as well.
class ProcessSwitch
{
public:
    explicit ProcessSwitch(bool on, char *name = ignoreInvalidPackages)
    {
        if (on) {
            appArgv[1] = name;
            appArgc = 2;
        }
    }
    ~ProcessSwitch()
    {
        // Clears the slot whether or not the constructor set it. Since this runs on scope exit, a
        // test that returns early from a failed QVERIFY still leaves the arguments as the next
        // test expects them.
        appArgv[1] = nullptr;
        appArgc = 1;
    }
};

// Outcome of a child process. The exit code of -1 stands for a program that did not start, ran
// past the deadline or crashed, so comparing with 0 or with an expected failure code of 1 fails in
// these cases too.
struct ProcessResult
{
    int exitCode = -1;
    QString output;
};

// Runs a program to its end and returns its exit code with stdout and stderr merged in one text,
// so that callers can look for an error message without knowing which stream carried it. An empty
// working directory means that of the test process.
ProcessResult run(const QString &program, const QStringList &arguments,
    const QString &workingDirectory = QString())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    // Also false when the program could not be started. On a timeout the local QProcess is
    // destroyed on return, which kills the child, so no process outlives the call.
    if (!process.waitForFinished(Deadline::Program))
        return {};
    // QProcess gives a meaningful exit code just for a normal exit, hence the -1 after a crash.
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAll()) };
}

// Builds a package description. The version is escaped, so ">=1.0" or "<1.0" reaches the parser as
// text and not as markup, whereas the extra part goes in raw because it is meant to add elements.
// The three values are filled in by one arg call, so a percent sign inside one of them is not
// taken for a placeholder.
QByteArray packageXml(const QString &version,
    const QString &releaseDate = QStringLiteral("2021-01-01"), const QString &extra = QString())
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>A</DisplayName>\n"
                          " <Version>%1</Version>\n <ReleaseDate>%2</ReleaseDate>\n%3</Package>\n")
        .arg(version.toHtmlEscaped(), releaseDate, extra)
        .toUtf8();
}

// The component's name is the name of its folder, so this is the one place where a test sets it;
// the display name in the description stays "A" whatever the folder is called.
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
    // Names alone are recorded, so tests that care about content compare the files separately.
    // Hidden and System bring in dot files, broken links and FIFOs, which is what lets an
    // unchanged tree also prove that no temporary file was left. A folder that does not exist
    // gives an empty list.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        result.append(QDir(folder).relativeFilePath(it.next()));
    result.sort();
    return result;
}

// One entry of a repository index, with whatever children the case needs.
QByteArray indexEntry(const QString &name, const QString &version, const QString &extra = QString())
{
    // Name and version are escaped and may hold anything; the extra children are inserted as
    // markup. A record with a SHA1 child is one whose metadata archive the scan goes looking for,
    // so tests leave it out when they supply no such archive.
    return QStringLiteral("<PackageUpdate><Name>%1</Name><Version>%2</Version>"
                          "<ReleaseDate>2021-01-01</ReleaseDate>%3</PackageUpdate>")
        .arg(name.toHtmlEscaped(), version.toHtmlEscaped(), extra)
        .toUtf8();
}

// Writes an Updates.xml below the repository folder. The entries go in unescaped and unparsed, so
// a case can add malformed or foreign elements. The root children come before them; that is where
// the name and checksum of a repository-wide metadata archive go.
void writeIndex(const QString &repository, const QByteArray &entries,
    const QByteArray &rootChildren = QByteArray())
{
    writeFile(repository + QStringLiteral("/Updates.xml"),
        "<Updates><ApplicationName>Repo</ApplicationName>"
        "<ApplicationVersion>1.0</ApplicationVersion>"
            + rootChildren + entries + "</Updates>");
}

// The PackageUpdate entries of an index as text, all or those of one name.
QStringList packageUpdates(const QDomElement &root, const QString &name = QString())
{
    QStringList entries;
    for (QDomElement e = root.firstChildElement(QStringLiteral("PackageUpdate")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("PackageUpdate"))) {
        // With a name given, entries of other names are passed over; an empty name switches the
        // comparison off. An entry without a Name child reads as an empty name and is therefore
        // returned when no name was asked for.
        if (!name.isEmpty() && e.firstChildElement(QStringLiteral("Name")).text() != name)
            continue;
        QString text;
        QTextStream stream(&text);
        // Entries are saved with the same indent whichever document they come from, so two of them
        // can be compared as strings. The stream buffers, and the flush makes sure the text is
        // complete before it is appended.
        e.save(stream, 0);
        stream.flush();
        entries.append(text);
    }
    return entries;
}

QStringList namesAndVersions(const PackageInfoVector &infos)
{
    QStringList result;
    for (const PackageInfo &info : infos)
        result.append(info.name + QLatin1Char(' ') + info.version);
    return result;
}

} // namespace

// Qt Test runs the private slots one by one and calls the slot of the same name ending in _data
// first, to fill the rows that QFETCH then reads. The helper at the end is private but no slot, so
// it is not run as a test on its own.
class tst_RepositoryGen : public QObject
{
    Q_OBJECT

private slots:
    void makePathAbsolute_joinsWithWorkingDirectory()
    {
        const QString cwd = QDir::current().absolutePath();
        // An absolute path comes back unchanged. A relative one is joined to the working directory
        // as text, with ".." left in place, so "a/../b" becomes cwd + "/a/../b". An empty path
        // gives the working directory without a trailing slash.
        QCOMPARE(makePathAbsolute(QStringLiteral("/abs/x")), QStringLiteral("/abs/x"));
        QCOMPARE(makePathAbsolute(QStringLiteral("a/../b")), cwd + QStringLiteral("/a/../b"));
        QCOMPARE(makePathAbsolute(QString()), cwd);
    }

    // The packages are written as b, A, c and .hidden and must come back as A, b, c, so neither
    // the order of creation nor hidden folders decide the result. Asking for "c" as a package that
    // must be found also turns on the content checksum for that one record.
    void createListOfPackages_ordersByNameAndReadsFields()
    {
        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        writePackage(packages, QStringLiteral("b"), packageXml(QStringLiteral("1.0")));
        // The dependency list mixes a space after a comma with an empty item: "a, b,c,,d" has to
        // give a, b, c and d. The Name element must not win over the folder name, which is why the
        // record is still expected to be called A.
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
        // A record from a package folder starts without files and without a metadata archive;
        // packing fills in the file list later. Records scanned from a repository arrive with
        // these fields set.
        QVERIFY(infos.at(0).copiedFiles.isEmpty() && infos.at(0).metaFile.isEmpty());
    }

    // The filter is passed by pointer and changed by the scan, so each call here gets a list of
    // its own.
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
        // Traced: first/A matches and takes "A" out of the filter; first/B, second/A and second/B
        // then match nothing and are left out. One record remains, from the first folder, and
        // "missing" stays in the list, which tells the caller what was not found.
        PackageInfoVector infos = createListOfPackages({ first, second }, &include, Include, {});
        QCOMPARE(names(infos), QStringList({ "A" }));
        QCOMPARE(infos.at(0).directory, first + QStringLiteral("/A"));
        QCOMPARE(include, QStringList({ "missing" }));

        QStringList exclude({ "A" });
        // Traced: first/A matches, is skipped and leaves the filter, so first/B is listed, and
        // then second/A and second/B as well. The result is B, A, B, with the A coming from the
        // second folder.
        infos = createListOfPackages({ first, second }, &exclude, Exclude, {});
        QCOMPARE(names(infos), QStringList({ "B", "A", "B" }));
        QCOMPARE(infos.at(1).directory, second + QStringLiteral("/A"));

        // Neither X nor Y exists, and the message names both, joined by a comma, so one run
        // reports everything that is missing.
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

        // The %1 stands for the component folder, which is known only once the test has made its
        // temporary folder; the test fills it in before comparing.
        const QString description = QStringLiteral("%1/meta/package.xml");
        QTest::newRow("missing description")
            << QByteArray() << true
            << QStringLiteral("Component \"A\" does not contain a package "
                              "description (meta/package.xml is missing).");
        // The position and the text are the toolkit parser's own.
        const QByteArray broken("<Package>\n<Version>1.0</Versio>\n</Package>\n");
        // The broken text is parsed here once to learn the line, column and wording that the
        // toolkit reports, so the expected message does not hard-code text that may differ between
        // toolkit versions.
        QDomDocument parsed;
        QString parseError;
        int line = 0;
        int column = 0;
        QVERIFY(!parsed.setContent(broken, &parseError, &line, &column));
        // The arg calls bind to the last literal alone, before the strings are joined. The %1
        // inside the description path is therefore not used up by the line number and is still
        // there for the test to replace.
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
        // An empty version, a blank at either end and a leading comparison sign are refused. The
        // operators matter because a version such as ">=1.0" would read as a condition and not as
        // a version.
        const QStringList badVersions = { "", " 1.0", "1.0 ", ">=1.0", "<1.0", "=1.0" };
        for (const QString &version : badVersions) {
            QTest::newRow(qPrintable(QStringLiteral("version '%1'").arg(version)))
                << packageXml(version) << false
                << QStringLiteral("Component version for \"") + description
                    + QStringLiteral("\" is invalid! <Version>%1</Version>").arg(version);
        }
        // Under a root with another name the version is not picked up although the element is
        // there, so the case ends in the version message with an empty value.
        QTest::newRow("root not Package") << QByteArray(
            "<Other><Version>1.0</Version><ReleaseDate>2021-01-01</ReleaseDate>"
            "</Other>") << false
                                          << QStringLiteral("Component version for \"")
                + description + QStringLiteral("\" is invalid! <Version></Version>");
    }

    // Each row runs twice: without the switch the invalid component A must stop the scan with the
    // expected message, and with it A must be passed over while the valid component B is still
    // returned.
    void createListOfPackages_refusesInvalidDescription()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, missing);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        // The missing case still makes the folder A, with a data folder but no meta folder;
        // without A there would be no component to complain about.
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
            // A plain text replacement is used instead of arg because a row may hold no
            // placeholder at all, as the missing description does.
            QCOMPARE(error.message(),
                missing ? expected
                        : QString(expected).replace(
                            QStringLiteral("%1"), packages + QStringLiteral("/A")));
        }

        ProcessSwitch ignoreInvalid(true);
        // Confirms that the toolkit sees the switch added behind its back. If it had kept a copy
        // of the arguments, the scan below would fail for a reason that has nothing to do with
        // skipping.
        QVERIFY(
            QCoreApplication::arguments().contains(QStringLiteral("--ignore-invalid-packages")));
        const PackageInfoVector infos = createListOfPackages({ packages }, &filter, Exclude, {});
        QCOMPARE(names(infos), QStringList({ "B" }));
    }

    void checkExclusiveElements_data()
    {
        QTest::addColumn<QString>("children");
        QTest::addColumn<QString>("expected");

        // The elements exclude each other by being present, not by their value: with both set to
        // false the pair is refused all the same. "Virtual and Checkable" shows that the rule
        // concerns Default with one of the others and not the other two together.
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
        // The root is built in memory; the path passed along below is never opened and serves just
        // for the message.
        QVERIFY(document.setContent(QStringLiteral("<Package>%1</Package>").arg(children)));
        QString message;
        try {
            // The namespace has to be spelled out: inside the class the plain name finds this test
            // slot, which takes no arguments.
            NuvexTools::checkExclusiveElements(
                document.documentElement(), QStringLiteral("/p/meta/package.xml"));
        } catch (const Nuvex::Error &error) {
            message = error.message();
        }
        // An empty message means that nothing was thrown, so the accepted and the refused rows
        // share this one comparison.
        QCOMPARE(message, expected);
    }

    void createListOfRepositoryPackages_keepsNewestVersion_data()
    {
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<QStringList>("expected");
        // Index into the expected list, not into the second repository's own list; -1 matches no
        // index, so then the records are expected to come from the first repository.
        QTest::addColumn<int>("fromSecond"); // which record comes from the second repository

        // A 2.0 takes the place of A 1.0, yet not its position: the old record goes and the new
        // one is appended, which leaves B 1.0 first and A 2.0 at index 1.
        QTest::newRow("newer in the second, placed last")
            << QStringList({ "A 1.0", "B 1.0" }) << QStringList({ "A 2.0" })
            << QStringList({ "B 1.0", "A 2.0" }) << 1;
        // A 1.0 is dropped without touching the A 2.0 already listed, and C 1.0, new in the second
        // repository, is appended at index 2.
        QTest::newRow("older in the second, dropped")
            << QStringList({ "A 2.0", "B 1.0" }) << QStringList({ "A 1.0", "C 1.0" })
            << QStringList({ "A 2.0", "B 1.0", "C 1.0" }) << 2;
        QTest::newRow("equal versions keep the first")
            << QStringList({ "A 1.0" }) << QStringList({ "A 1.0" }) << QStringList({ "A 1.0" })
            << -1;
    }

    void createListOfRepositoryPackages_keepsNewestVersion()
    {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(QStringList, expected);
        QFETCH(int, fromSecond);

        QTemporaryDir dir;
        const QStringList repositories
            = { dir.path() + QStringLiteral("/one"), dir.path() + QStringLiteral("/two") };
        const QList<QStringList> contents = { first, second };
        // Turns texts such as "A 1.0" into index entries. These carry no SHA1, so the repositories
        // need no metadata archives on disk.
        for (int i = 0; i < 2; ++i) {
            QByteArray entries;
            for (const QString &package : contents.at(i)) {
                const QStringList parts = package.split(QLatin1Char(' '));
                entries += indexEntry(parts.at(0), parts.at(1));
            }
            writeIndex(repositories.at(i), entries);
        }
        QStringList filter;
        const PackageInfoVector infos
            = createListOfRepositoryPackages(repositories, &filter, Exclude);
        QCOMPARE(namesAndVersions(infos), expected);
        for (int i = 0; i < infos.size(); ++i) {
            // The directory tells which repository a record was taken from. For equal versions it
            // is the only difference between the two candidates, so comparing names and versions
            // alone would not show that the first one was kept.
            QCOMPARE(infos.at(i).directory,
                repositories.at(i == fromSecond ? 1 : 0) + QLatin1Char('/') + infos.at(i).name);
        }
    }

    void createListOfRepositoryPackages_readsRecords()
    {
        QTemporaryDir dir;
        const QString repository = dir.path() + QStringLiteral("/repo");
        // Both list elements appear twice and are treated differently. Of the Dependencies the
        // last one wins, giving y and z without x, while the DownloadableArchives add up to
        // data.7z, doc.7z and more.7z.
        const QByteArray entryA = indexEntry("A", "1.0",
            "<Dependencies>x</Dependencies><DownloadableArchives>data.7z, doc.7z"
            "</DownloadableArchives><Dependencies>y, z</Dependencies>"
            "<DownloadableArchives>more.7z</DownloadableArchives><SHA1>00</SHA1>");
        // The entry without a name, the one without a version and the element called Other must be
        // dropped silently; none of them may end the reading, because C stands behind two of them.
        writeIndex(repository,
            entryA + indexEntry("B", "2.0", "<SHA1>00</SHA1>")
                + "<PackageUpdate><Version>1.0</Version></PackageUpdate>"
                  "<PackageUpdate><Name>NoVersion</Name></PackageUpdate>"
                + indexEntry("C", "1.0") + indexEntry("Skipped", "1.0")
                + "<Other><Name>D</Name><Version>1</Version></Other>");
        // The two metadata archives use the two layouts that the scan accepts: A/1.0meta.7z inside
        // the component folder, and B-2.0-meta.7z beside the component folders. B has no folder at
        // all.
        writeFile(repository + QStringLiteral("/A/1.0meta.7z"));
        writeFile(repository + QStringLiteral("/B-2.0-meta.7z"));

        QStringList filter({ "Skipped" });
        const PackageInfoVector infos
            = createListOfRepositoryPackages({ repository }, &filter, Exclude);
        QCOMPARE(namesAndVersions(infos), QStringList({ "A 1.0", "B 2.0", "C 1.0" }));
        // Unlike in the scan of package folders, a matched name stays in the filter here. The name
        // must keep working for further repositories, where the package scan would treat a second
        // match the other way round.
        QCOMPARE(filter, QStringList({ "Skipped" }));
        const PackageInfo &a = infos.at(0);
        QCOMPARE(a.directory, repository + QStringLiteral("/A"));
        QCOMPARE(a.dependencies, QStringList({ "y", "z" }));
        const QString prefix = repository + QStringLiteral("/A/1.0");
        // Every archive is followed at once by its checksum file, and the version is put directly
        // in front of the archive name: "data.7z" in version 1.0 becomes A/1.0data.7z. The files
        // themselves need not exist for the scan to list them.
        QCOMPARE(a.copiedFiles,
            QStringList({ prefix + "data.7z", prefix + "data.7z.sha1", prefix + "doc.7z",
                prefix + "doc.7z.sha1", prefix + "more.7z", prefix + "more.7z.sha1" }));
        QCOMPARE(a.metaFile, repository + QStringLiteral("/A/1.0meta.7z"));
        QCOMPARE(infos.at(1).metaFile, repository + QStringLiteral("/B-2.0-meta.7z"));
        // C has no SHA1 child, so the scan looks for no metadata archive and leaves the field
        // empty instead of failing.
        QVERIFY(infos.at(2).metaFile.isEmpty());
        QDomDocument stored;
        QVERIFY(stored.setContent(a.metaNode));
        QDomDocument original;
        QVERIFY(original.setContent(entryA));
        // The stored entry is compared after parsing both sides, so its layout may differ from the
        // source text as long as elements, order and content are the same.
        QCOMPARE(stored.toString(0), original.toString(0));
        QVERIFY(!a.createContentSha1Node && a.contentSha1.isEmpty());

        QStringList include({ "C" });
        QCOMPARE(names(createListOfRepositoryPackages({ repository }, &include, Include)),
            QStringList({ "C" }));
    }

    void createListOfRepositoryPackages_unifiedMetaDataHasNoMetaFile()
    {
        QTemporaryDir dir;
        const QString repository = dir.path() + QStringLiteral("/repo");
        // The entry has a SHA1, which would normally demand a metadata archive for A, and none
        // exists here. The MetadataName at the root says that the metadata lies in one archive for
        // the whole repository, so the scan must succeed and leave the field empty.
        writeIndex(repository, indexEntry("A", "1.0", "<SHA1>00</SHA1>"),
            "<MetadataName>meta.7z</MetadataName><SHA1>00</SHA1>");
        QStringList filter;
        const PackageInfoVector infos
            = createListOfRepositoryPackages({ repository }, &filter, Exclude);
        QCOMPARE(infos.size(), 1);
        QVERIFY(infos.at(0).metaFile.isEmpty());
    }

    void createListOfRepositoryPackages_handlesInvalidRepositories_data()
    {
        QTest::addColumn<QByteArray>("index"); // empty: no Updates.xml
        QTest::addColumn<QString>("error");
        // An empty expectation means that the scan must not throw. The placeholder %1 is the path
        // of the bad repository's index and %2 its folder.
        QTest::addColumn<QString>("errorWithSwitch");

        // The switch changes the outcome of this row alone: a missing index is then passed over.
        // An index that does not parse is passed over with or without it, whereas a wrong root or
        // a missing metadata archive is refused in both runs.
        QTest::newRow("no index") << QByteArray()
                                  << "Repository \"bad\" does not contain a update description "
                                     "(Updates.xml is missing)."
                                  << QString();
        QTest::newRow("broken xml")
            << QByteArray("<Updates><PackageUpdate></Updates>") << QString() << QString();
        QTest::newRow("wrong root") << QByteArray("<Other/>") << "Invalid content in \"%1\"."
                                    << "Invalid content in \"%1\".";
        QTest::newRow("meta archive missing")
            << QByteArray("<Updates>" + indexEntry("M", "1.0", "<SHA1>0</SHA1>") + "</Updates>")
            << "Could not find meta archive for component M 1.0 in repository %2."
            << "Could not find meta archive for component M 1.0 in repository %2.";
    }

    void createListOfRepositoryPackages_handlesInvalidRepositories()
    {
        QFETCH(QByteArray, index);
        QFETCH(QString, error);
        QFETCH(QString, errorWithSwitch);

        QTemporaryDir dir;
        const QString good = dir.path() + QStringLiteral("/good");
        const QString bad = dir.path() + QStringLiteral("/bad");
        writeIndex(good, indexEntry("G", "1.0"));
        QVERIFY(QDir().mkpath(bad));
        if (!index.isEmpty())
            writeFile(bad + QStringLiteral("/Updates.xml"), index);

        // The bad repository is listed first, so reaching G in the good one proves that the scan
        // went on after it. The switch lives for one turn of the loop and is gone before the next
        // test.
        for (const bool withSwitch : { false, true }) {
            ProcessSwitch ignoreInvalid(withSwitch, ignoreInvalidRepositories);
            // The replacement works on a copy, because the fetched strings still hold the
            // placeholders.
            const QString expected
                = QString(withSwitch ? errorWithSwitch : error)
                      .replace(QStringLiteral("%1"), bad + QStringLiteral("/Updates.xml"))
                      .replace(QStringLiteral("%2"), bad);
            QStringList filter;
            QString message;
            PackageInfoVector infos;
            try {
                infos = createListOfRepositoryPackages({ bad, good }, &filter, Exclude);
            } catch (const Nuvex::Error &e) {
                message = e.message();
            }
            QCOMPARE(message, expected);
            if (expected.isEmpty())
                QCOMPARE(names(infos), QStringList({ "G" }));
        }
    }

    // A crafted index must not make the generator take, or ship, a file from elsewhere: the
    // sentinel lies where the crafted text points.
    void createListOfRepositoryPackages_refusesNamesThatArePaths_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QString>("sentinel"); // relative to the temporary folder
        QTest::addColumn<QString>("error");

        // Traced: work/repo + "/" + "../x" + "/" + "1.0" + "data.7z" leads to work/x/1.0data.7z,
        // beside the repository. The sentinel is put there so that a scan which merely checks that
        // the file exists would take it.
        QTest::newRow("package ../x")
            << indexEntry("../x", "1.0", "<DownloadableArchives>data.7z</DownloadableArchives>")
            << "work/x/1.0data.7z"
            << "Invalid content in \"%1\": the package name \"../x\" cannot be used as a file "
               "name.";
        // The version is left empty on purpose. It is written directly before the archive name, so
        // with "1.0" the path would start with a folder called "1.0.."; without it,
        // work/repo/A/../../etc/passwd climbs to work/etc/passwd.
        QTest::newRow("archive ../../etc/passwd")
            << indexEntry("A", "", "<DownloadableArchives>../../etc/passwd</DownloadableArchives>")
            << "work/etc/passwd"
            << "Invalid content in \"%1\": the archive name \"../../etc/passwd\" of package "
               "\"A\" cannot be used as a file name.";
        // Joined as text, the leading slash does not restart the path at the root: "1.0" + "/abs"
        // names the file abs in a folder 1.0 of the component, where the sentinel is put.
        QTest::newRow("absolute archive")
            << indexEntry("A", "1.0", "<DownloadableArchives>/abs</DownloadableArchives>")
            << "work/repo/A/1.0/abs"
            << "Invalid content in \"%1\": the archive name \"/abs\" of package \"A\" cannot be "
               "used as a file name.";
        // Traced: work/repo/A + "/" + "/../../x" + "a.7z" goes up from A to repo and from there to
        // work, and ends at work/xa.7z.
        QTest::newRow("version climbs")
            << indexEntry("A", "/../../x", "<DownloadableArchives>a.7z</DownloadableArchives>")
            << "work/xa.7z"
            << "Invalid content in \"%1\": the version \"/../../x\" of package \"A\" cannot be "
               "used in a file name.";
        // On Linux a backslash is an ordinary character, but it separates folders on Windows, so
        // the name is refused there as here.
        QTest::newRow("backslash name") << indexEntry("..\\x", "1.0") << "work/x"
                                        << "Invalid content in \"%1\": the package name \"..\\x\" "
                                           "cannot be used as a file name.";
        // An empty name collapses the component folder into the repository itself: work/repo + "/"
        // + "" + "/1.0x.7z" would take a file that lies beside the index.
        QTest::newRow("empty name")
            << indexEntry("", "1.0", "<DownloadableArchives>x.7z</DownloadableArchives>")
            << "work/repo/1.0x.7z"
            << "Invalid content in \"%1\": the package name \"\" cannot be used as a file name.";
        // The SHA1 child makes the scan look for a metadata archive, so this row leads out of the
        // repository without naming any payload: work/repo/../1.0meta.7z is work/1.0meta.7z.
        QTest::newRow("meta archive of a climbing name")
            << indexEntry("..", "1.0", "<SHA1>0</SHA1>") << "work/1.0meta.7z"
            << "Invalid content in \"%1\": the package name \"..\" cannot be used as a file name.";
    }

    void createListOfRepositoryPackages_refusesNamesThatArePaths()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QString, sentinel);
        // The preparation step is empty: these rows need just the crafted entry and the sentinel,
        // with no link in the repository.
        QFETCH(QString, error);
        checkCraftedRepositoryIsRefused(
            entry, sentinel, error, [](const QString &, const QString &) {});
    }

    // Plain names that reach outside through a link of the repository.
    void createListOfRepositoryPackages_refusesLinksOutOfRepository_data()
    {
        // The three paths are relative to the work folder: where the link is put, what it points
        // at, and the path which the message has to name. That last one is the link itself, not
        // its target, so the reader learns which entry of the repository to look at.
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("outside");

        // The whole component folder is a link, so the names inside it are plain and resolve to
        // real files; the reference leaves the repository one level above them.
        QTest::newRow("component folder") << "repo/A"
                                          << "outside"
                                          << "repo/A";
        QTest::newRow("archive") << "repo/A/1.0data.7z"
                                 << "outside/1.0data.7z"
                                 << "repo/A/1.0data.7z";
        QTest::newRow("checksum file") << "repo/A/1.0data.7z.sha1"
                                       << "outside/1.0data.7z"
                                       << "repo/A/1.0data.7z.sha1";
        // The target is never made. A question such as QFile::exists follows the link and answers
        // false, so the link has to be noticed as a link and not through the file behind it.
        QTest::newRow("dangling archive link") << "repo/A/1.0data.7z"
                                               << "outside/missing"
                                               << "repo/A/1.0data.7z";
        QTest::newRow("meta archive") << "repo/A/1.0meta.7z"
                                      << "outside/1.0data.7z"
                                      << "repo/A/1.0meta.7z";
    }

    void createListOfRepositoryPackages_refusesLinksOutOfRepository()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        QFETCH(QString, outside);
        checkCraftedRepositoryIsRefused(
            indexEntry("A", "1.0",
                "<DownloadableArchives>data.7z</DownloadableArchives>"
                "<SHA1>0</SHA1>"),
            QStringLiteral("outside/1.0data.7z"),
            QStringLiteral("Invalid content in \"%1\": \"%2\" lies outside the repository."),
            [&](const QString &work, const QString &repository) {
                // In the "component folder" row the link is "repo/A" itself. Files written below A
                // now would create a real folder at that place and the link could not be made, so
                // nothing is prepared.
                if (!link.startsWith(QLatin1String("repo/A/")))
                    return;
                // The other files of the component, real and inside.
                for (const QString &file : { "1.0data.7z", "1.0data.7z.sha1", "1.0meta.7z" })
                    writeFile(repository + QStringLiteral("/A/") + file);
                // The real file makes way for the link, since QFile::link does not replace an
                // existing name. The other two stay, so that a refusal can be due only to the
                // linked one. Removing after writing lets one loop serve all the rows.
                QFile::remove(work + QLatin1Char('/') + link);
            },
            link, target, outside);
    }

    // The counterpart to the refusals above: the component folder is a link here as well, but it
    // leads to repo/store. What counts is where a file ends up, not whether a link lies on the
    // way.
    void createListOfRepositoryPackages_acceptsLinksInsideRepository()
    {
        QTemporaryDir dir;
        const QString repository = dir.path() + QStringLiteral("/repo");
        writeIndex(repository,
            indexEntry("A", "1.0", "<DownloadableArchives>data.7z</DownloadableArchives>"));
        writeFile(repository + QStringLiteral("/store/1.0data.7z"));
        QVERIFY(QFile::link(repository + QStringLiteral("/store"), repository + "/A"));
        QStringList filter;
        const PackageInfoVector infos
            = createListOfRepositoryPackages({ repository }, &filter, Exclude);
        QCOMPARE(infos.size(), 1);
    }

    // Follows one component from its data folder to archives unpacked by a separate program. Each
    // kind of entry is present: a folder, a ready-made archive, a loose file and a hidden file at
    // the top level.
    void copyComponentData_makesArchivesAndChecksums()
    {
        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        const QString data = packages + QStringLiteral("/A/data");
        writePackage(packages, QStringLiteral("A"), packageXml(QStringLiteral("1.0.2")));
        writeFile(data + QStringLiteral("/bin/tool"), "#!/bin/sh\necho tool\n");
        // Mode 0750 differs from what a new file normally gets, so finding it again after
        // unpacking shows that the archive carried the permissions and that they are not defaults.
        QCOMPARE(
            ::chmod(QFile::encodeName(data + QStringLiteral("/bin/tool")).constData(), 0750), 0);
        writeFile(data + QStringLiteral("/bin/lib/libx.so.1"), "library");
        QVERIFY(
            QFile::link(QStringLiteral("libx.so.1"), data + QStringLiteral("/bin/lib/libx.so")));
        // Hidden files are treated by where they lie: inside a folder that is packed they go
        // along, whereas one directly in the data folder is left out.
        writeFile(data + QStringLiteral("/bin/.hidden"), "packed too");
        writeFile(data + QStringLiteral("/.keep"), "not packed");
        writeFile(data + QStringLiteral("/readme.txt"), "read me");
        writeFile(dir.path() + QStringLiteral("/docs/manual.txt"), "manual");
        // A real archive, made outside the data folder and stored in it. It has to be passed on
        // byte for byte instead of being packed into another archive.
        QCOMPARE(
            run(QStringLiteral("7zz"),
                { "a", data + QStringLiteral("/docs.7z"), dir.path() + QStringLiteral("/docs") })
                .exitCode,
            0);

        QStringList filter;
        // Listing A as a package that must be found also asks for its content checksum, which is
        // compared further down.
        PackageInfoVector infos
            = createListOfPackages({ packages }, &filter, Exclude, { QStringLiteral("A") });
        const QString repository = dir.path() + QStringLiteral("/repository");
        copyComponentData(
            { packages }, repository, infos, QStringLiteral("7z"), Nuvex::AbstractArchive::Normal);

        const QString component = repository + QStringLiteral("/A/1.0.2");
        // The order is part of the expectation: the folder bin, the ready archive docs.7z, and at
        // the end content.7z with the loose files. The version is put directly before the name, so
        // bin becomes 1.0.2bin.7z.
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
            // The file must hold the 40 hexadecimal digits and nothing else, not even a newline.
            // The sha1sum program prints the digest followed by the file name, so its first 40
            // characters are the part to compare.
            const QByteArray checksum = readFile(archive + QStringLiteral(".sha1"));
            QCOMPARE(checksum.size(), 40);
            const ProcessResult sum = run(QStringLiteral("sha1sum"), { archive });
            QCOMPARE(sum.exitCode, 0);
            QCOMPARE(checksum, sum.output.left(40).toLatin1());
            const ProcessResult test = run(QStringLiteral("7zz"), { "t", archive });
            QVERIFY2(test.exitCode == 0, qPrintable(test.output));
        }
        // The checksum in the record is that of the loose-file archive content.7z, not of bin.7z
        // or docs.7z.
        QCOMPARE(infos.at(0).contentSha1.toLatin1(),
            readFile(component + QStringLiteral("content.7z.sha1")));

        const QString extracted = dir.path() + QStringLiteral("/extracted");
        QVERIFY(QDir().mkpath(extracted));
        QCOMPARE(
            run(QStringLiteral("7zz"), { "x", component + QStringLiteral("bin.7z") }, extracted)
                .exitCode,
            0);
        // The folder itself is part of the archive, so bin.7z unpacks to "bin/..." and not
        // straight into the target folder. The link libx.so must be there as an entry of its own.
        QCOMPARE(treeOf(extracted),
            QStringList({ "bin", "bin/.hidden", "bin/lib", "bin/lib/libx.so", "bin/lib/libx.so.1",
                "bin/tool" }));
        const QFileInfo tool(extracted + QStringLiteral("/bin/tool"));
        // QFileInfo also reports what the current user may do, in separate flags that vary with
        // who runs the test. The mask keeps the nine flags for owner, group and others, and 0750
        // must leave rwx for the owner and r-x for the group.
        QCOMPARE(tool.permissions()
                & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                    | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                    | QFile::ExeOther),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                | QFile::ExeGroup);
        const QFileInfo link(extracted + QStringLiteral("/bin/lib/libx.so"));
        QVERIFY(link.isSymLink());
        // symLinkTarget gives an absolute path even for a relative link. Getting the neighbour in
        // the extracted folder means that the link was stored as "libx.so.1" and does not point
        // back into the package.
        QCOMPARE(link.symLinkTarget(), extracted + QStringLiteral("/bin/lib/libx.so.1"));

        QCOMPARE(
            run(QStringLiteral("7zz"), { "x", component + QStringLiteral("content.7z") }, extracted)
                .exitCode,
            0);
        QCOMPARE(readFile(extracted + QStringLiteral("/readme.txt")), QByteArray("read me"));
        QVERIFY(!QFileInfo::exists(extracted + QStringLiteral("/.keep")));
    }

    // The entries here look like something they are not: a text file with an archive's extension,
    // a link to a file and a link to a folder. The link to a folder is packed like a folder, under
    // its own name.
    void copyComponentData_sortsEntriesAndLooseFiles()
    {
        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        const QString data = packages + QStringLiteral("/A/data");
        // The content and not the extension decides: no fake.7z is expected among the results.
        writeFile(data + QStringLiteral("/fake.7z"), "not an archive");
        writeFile(dir.path() + QStringLiteral("/outside/file.txt"), "outside");
        QVERIFY(QFile::link(
            dir.path() + QStringLiteral("/outside/file.txt"), data + QStringLiteral("/filelink")));
        QVERIFY(QFile::link(
            dir.path() + QStringLiteral("/outside"), data + QStringLiteral("/dirlink")));

        PackageInfo withData;
        withData.name = QStringLiteral("A");
        // With no version there is no prefix, so the archives are called dirlink.7z and
        // content.7z.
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
        // B has no data folder at all. That is no error: its folder in the repository is made and
        // stays empty, and its file list too.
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
        // The folder in the second package directory sorts first by name ("a" before "z"), and its
        // files are written first. The expected order z, a therefore shows that the order of the
        // package directories decides.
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
        // The loose files of both package directories go into a single content.7z at the end,
        // which the unpacking below confirms; one per directory would give the same name twice.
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

    // The archives are packed ahead on several workers; the log, the files and the first error
    // must still be those of packing one archive after the other. The first component's archive
    // takes longest, so the later ones are done before it.
    // The packing shares a memory budget: however little it lets run at once, down to one
    // archive at a time, the run gives the same archives, bytes and order as packing each in turn.
    void copyComponentData_keepsOrderWhenPackingAhead_data()
    {
        QTest::addColumn<int>("failing"); // the component whose folder b cannot be packed, or -1
        QTest::addColumn<quint64>("budget");
        // The budgets are worked out from the packer's own estimate for the two input sizes used
        // below, 1024 bytes and 1 MiB, so the rows keep their meaning when the estimate changes.
        const quint64 small = Lib7z::creationMemoryNeed(Nuvex::AbstractArchive::Normal, 1024);
        const quint64 large
            = Lib7z::creationMemoryNeed(Nuvex::AbstractArchive::Normal, 1024 * 1024);
        QTest::newRow("all made") << -1 << DefaultPackingMemoryBudget;
        QTest::newRow("fourth fails") << 3 << DefaultPackingMemoryBudget;
        // One byte is less than an archive can need. The run must still finish, so a single
        // archive has to be let through even when it exceeds the budget.
        QTest::newRow("all made, one at a time") << -1 << quint64(1);
        QTest::newRow("fourth fails, one at a time") << 3 << quint64(1);
        // The large first archive alone, then small ones two at a time.
        QTest::newRow("all made, room for the large one") << -1 << std::max(large, 2 * small);
        // The maximum covers both needs: enough for the large archive, and at least enough for two
        // small ones together.
        QTest::newRow("fourth fails, room for the large one") << 3 << std::max(large, 2 * small);
    }

    void copyComponentData_keepsOrderWhenPackingAhead()
    {
        QFETCH(int, failing);
        QFETCH(quint64, budget);
        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        const QString repository = dir.path() + QStringLiteral("/repository");
        const int count = 8;
        PackageInfoVector infos;
        for (int i = 0; i < count; ++i) {
            PackageInfo info;
            info.name = QStringLiteral("P%1").arg(i);
            info.version = QStringLiteral("1.0");
            infos.append(info);
            const QString data = packages + QLatin1Char('/') + info.name + QStringLiteral("/data");
            // The first payload is 1 MiB and the others are 1024 bytes. Random bytes do not
            // compress, so the first one really takes longest, and the fixed seed per component
            // repeats the same data. The fill works in 32-bit steps: 1024 bytes are 256 values and
            // 1 MiB is 262144, with nothing left over.
            QByteArray payload(i == 0 ? 1024 * 1024 : 1024, Qt::Uninitialized);
            QRandomGenerator(i).fillRange(
                reinterpret_cast<quint32 *>(payload.data()), payload.size() / int(sizeof(quint32)));
            writeFile(data + QStringLiteral("/a/payload"), payload);
            writeFile(data + QStringLiteral("/b/file"), info.name.toUtf8());
            writeFile(data + QStringLiteral("/z.txt"), "loose");
            // A FIFO cannot be archived, so the archive b of this component fails while those of
            // its neighbours, possibly packed at the same time, succeed.
            if (i == failing) {
                QCOMPARE(
                    ::mkfifo(QFile::encodeName(data + QStringLiteral("/b/fifo")).constData(), 0600),
                    0);
            }
        }

        // 7z keeps the access times, which the first read after writing moves (relatime): the
        // sources are read once here, so that the archives packed below and those packed alone
        // for comparison see the same times.
        for (QDirIterator it(packages, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                 QDirIterator::Subdirectories);
             it.hasNext();) {
            it.next();
            if (it.fileInfo().isFile())
                readFile(it.filePath());
        }

        // The list is static because a lambda that captures something does not convert to the
        // plain function pointer which the message handler has to be. It therefore outlives the
        // row, and is cleared for each one.
        static QStringList messages;
        messages.clear();
        const QtMessageHandler previous
            = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &,
                                         const QString &text) { messages.append(text); });
        QString error;
        try {
            copyComponentData({ packages }, repository, infos, QStringLiteral("7z"),
                Nuvex::AbstractArchive::Normal, budget);
        } catch (const Nuvex::Error &e) {
            error = e.message();
        }
        // The handler goes back before the first comparison, so that a failure is reported in the
        // usual way and is not swallowed into the list.
        qInstallMessageHandler(previous);

        QStringList expectedMessages;
        QStringList expectedTree;
        // The components before the failing one must be complete. With failing at 3 that is P0, P1
        // and P2; without a failure all eight.
        const int made = failing < 0 ? count : failing;
        for (int i = 0; i < made; ++i) {
            const QString name = infos.at(i).name;
            const QString prefix = repository + QLatin1Char('/') + name + QStringLiteral("/1.0");
            // The log order within a component is fixed: first the lines for the three archives to
            // be packed, then the lines about their checksums. This is what would get mixed up if
            // workers wrote their messages as they finish.
            expectedMessages << QStringLiteral("Copying component data for \"%1\"").arg(name)
                             << QStringLiteral("Compressing data directory \"a\"")
                             << QStringLiteral("Compressing data directory \"b\"")
                             << QStringLiteral("Compressing files found in data directory: "
                                               "(\"%1/%2/data/z.txt\")")
                                    .arg(packages, name);
            expectedTree << name;
            QStringList copied;
            const QString data = packages + QLatin1Char('/') + name + QStringLiteral("/data/");
            const QList<QPair<QString, QString>> archives = { { "a.7z", data + "a" },
                { "b.7z", data + "b" }, { "content.7z", data + "z.txt" } };
            for (const auto &archiveAndSource : archives) {
                const QString archive = archiveAndSource.first;
                const QString path = prefix + archive;
                const QString alone = dir.path() + QStringLiteral("/alone/") + name + archive;
                QVERIFY(QDir().mkpath(QFileInfo(alone).path()));
                // The reference is the same source packed on its own by one call, outside the
                // repository. Equal bytes show that neither the sharing of memory nor the number
                // of workers changes an archive.
                createArchive(alone, { archiveAndSource.second }, Nuvex::AbstractArchive::Normal);
                QVERIFY2(readFile(path) == readFile(alone), qPrintable(path));
                const QByteArray hex = readFile(path + QStringLiteral(".sha1"));
                QCOMPARE(hex,
                    QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha1).toHex());
                // These lines are compared in the very order in which they are logged, with the
                // storing line ahead of the creating one.
                expectedMessages
                    << QStringLiteral("Hash is stored in \"%1.sha1\"").arg(path)
                    << QStringLiteral("Creating hash of archive \"%1\"").arg(path)
                    << QStringLiteral("Generated sha1 hash: \"%1\"").arg(QString::fromLatin1(hex));
                expectedTree << name + QStringLiteral("/1.0") + archive
                             << name + QStringLiteral("/1.0") + archive + QStringLiteral(".sha1");
                copied << path << path + QStringLiteral(".sha1");
            }
            QCOMPARE(infos.at(i).copiedFiles, copied);
        }
        if (failing >= 0) {
            const QString name = infos.at(failing).name;
            // The fourth component stops at its second archive, so the error names 1.0b.7z as the
            // target and the FIFO as the cause, whatever happened meanwhile to the archives of
            // later components.
            const QString target
                = repository + QLatin1Char('/') + name + QStringLiteral("/1.0b.7z");
            QVERIFY2(
                error.startsWith(QStringLiteral("Could not create archive \"%1\": ").arg(target)),
                qPrintable(error));
            QVERIFY2(error.contains(QStringLiteral("/b/fifo")), qPrintable(error));
            // The log ends with the line for b: there is none for the loose files and none for a
            // checksum, not even that of the finished a.7z.
            expectedMessages << QStringLiteral("Copying component data for \"%1\"").arg(name)
                             << QStringLiteral("Compressing data directory \"a\"")
                             << QStringLiteral("Compressing data directory \"b\"");
            // The failing component keeps what was made before the failure, no checksums yet.
            expectedTree << name << name + QStringLiteral("/1.0a.7z");
            // Whether a partial b.7z remains is left open, so it is expected only when it is
            // there; the rest of the tree is still compared exactly.
            if (QFileInfo::exists(target))
                expectedTree << name + QStringLiteral("/1.0b.7z");
            // The file list of a component is filled in only once the component is complete. The
            // failing one and those after it must therefore have empty lists, even though archives
            // of theirs may have been packed.
            for (int i = failing; i < count; ++i)
                QVERIFY(infos.at(i).copiedFiles.isEmpty());
        } else {
            QCOMPARE(error, QString());
        }
        QCOMPARE(messages, expectedMessages);
        // The list was built component by component, while treeOf returns its paths sorted.
        expectedTree.sort();
        // Nothing of later components, and no packing leftovers.
        QCOMPARE(treeOf(repository), expectedTree);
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
        // Files already listed in the record, as a repository scan leaves them, are copied and not
        // packed. No package folder is given, so nothing else could supply them, and the contents
        // need not be a real archive.
        info.copiedFiles = QStringList(
            { source + QStringLiteral("2.0data.7z"), source + QStringLiteral("2.0data.7z.sha1") });
        PackageInfoVector infos = { info };
        const QString repository = dir.path() + QStringLiteral("/repository");
        copyComponentData(
            {}, repository, infos, QStringLiteral("7z"), Nuvex::AbstractArchive::Normal);
        // The list still names the source files after the copy; it is not redirected to the new
        // repository. That is why the second run below can use the same records again.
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

    // A listed file that is no regular file would hold the copy forever (a FIFO) or copy
    // whatever a device gives; it is refused, and no target is left.
    void copyComponentData_refusesListedFileThatIsNotRegular_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("link to a device") << "device";
    }

    void copyComponentData_refusesListedFileThatIsNotRegular()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString source = dir.path() + QStringLiteral("/source/A/2.0data.7z");
        QVERIFY(QDir().mkpath(QFileInfo(source).absolutePath()));
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(source).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(QStringLiteral("/dev/null"), source));

        // Should the copy open the FIFO and wait for a writer, one comes and goes, so a wrong
        // outcome shows as a failure instead of a hang.
        std::atomic<bool> done(false);
        std::thread writer([&] {
            while (!done) {
                QThread::msleep(100);
                // Opened for writing without blocking, a FIFO fails at once while no reader has it
                // open. When a reader does wait, the open succeeds, and closing right away gives
                // that reader an end of file instead of data.
                const int fd = ::open(
                    QFile::encodeName(source).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            }
        });
        PackageInfo info;
        info.name = QStringLiteral("A");
        info.version = QStringLiteral("2.0");
        info.copiedFiles = QStringList({ source });
        PackageInfoVector infos = { info };
        const QString repository = dir.path() + QStringLiteral("/repository");
        QString message;
        try {
            copyComponentData(
                {}, repository, infos, QStringLiteral("7z"), Nuvex::AbstractArchive::Normal);
        } catch (const Nuvex::Error &error) {
            message = error.message();
        }
        // The writer is stopped and joined before the first check. A failed check returns from the
        // test, and destroying a thread that was not joined would end the whole program.
        done = true;
        writer.join();
        const QString expected = QStringLiteral("Cannot copy file \"%1\" to \"%2\": ")
                                     .arg(source, repository + QStringLiteral("/A/2.0data.7z"));
        QVERIFY2(message.startsWith(expected), qPrintable(message));
        // The folder may exist but has to be empty: neither a partial target nor a temporary file
        // may be left.
        QCOMPARE(treeOf(repository + QStringLiteral("/A")), QStringList());
    }

    // An archive that cannot be made again (here: a FIFO in the data folder, which cannot be
    // archived) leaves the archive and checksum of the previous run as they were.
    void copyComponentData_failedArchiveKeepsPreviousOne()
    {
        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        const QString repository = dir.path() + QStringLiteral("/repository");
        writeFile(packages + QStringLiteral("/A/data/bin/tool"), "tool");
        PackageInfo info;
        info.name = QStringLiteral("A");
        info.version = QStringLiteral("1.0");
        PackageInfoVector infos = { info };
        copyComponentData(
            { packages }, repository, infos, QStringLiteral("7z"), Nuvex::AbstractArchive::Normal);
        const QString archive = repository + QStringLiteral("/A/1.0bin.7z");
        // The first run gives the state that must survive. The two checks on it make sure that the
        // later comparison is not one of nothing with nothing.
        const QByteArray previous = readFile(archive);
        const QByteArray previousSha1 = readFile(archive + QStringLiteral(".sha1"));
        QVERIFY(!previous.isEmpty());
        QCOMPARE(previousSha1.size(), 40);
        const QStringList previousTree = treeOf(repository);

        QCOMPARE(
            ::mkfifo(
                QFile::encodeName(packages + QStringLiteral("/A/data/bin/fifo")).constData(), 0600),
            0);
        // The record is taken afresh because the first run filled its file list. With that list
        // the second run would copy the named files and never try to pack the data folder.
        infos = { info };
        QString error;
        try {
            copyComponentData({ packages }, repository, infos, QStringLiteral("7z"),
                Nuvex::AbstractArchive::Normal);
        } catch (const Nuvex::Error &e) {
            error = e.message();
        }
        QVERIFY2(error.startsWith(QStringLiteral("Could not create archive \"%1\": ").arg(archive)),
            qPrintable(error));
        QCOMPARE(readFile(archive), previous);
        QCOMPARE(readFile(archive + QStringLiteral(".sha1")), previousSha1);
        // The whole tree is compared, so a temporary file left behind by the failed packing would
        // be noticed as well.
        QCOMPARE(treeOf(repository), previousTree);
    }

    // A file that becomes a FIFO after the sources were looked at, while an earlier file is
    // being packed, fails the archive instead of holding it for a writer.
    void createArchive_refusesFileSwappedForFifo()
    {
        QTemporaryDir dir;
        const QString data = dir.path() + QStringLiteral("/data");
        const QString big = data + QStringLiteral("/a");
        // 16 MiB of random data keep the packer busy long enough for the other thread to act. The
        // fixed seed makes the run repeatable, and the size is a multiple of the four bytes filled
        // at a time.
        QByteArray bytes(16 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        writeFile(big, bytes);
        const QString last = data + QStringLiteral("/z");
        writeFile(last, "z");
        // The links in /proc/self/fd show resolved paths. If the temporary folder is reached
        // through a link, its path as given would never match them.
        const QString canonicalBig = QFileInfo(big).canonicalFilePath();
        // The FIFO waits in the same temporary folder, so the rename below stays within one file
        // system and replaces the file z in a single step, with no moment at which the name is
        // missing.
        const QString fifo = dir.path() + QStringLiteral("/fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

        QString error;
        std::atomic<bool> finished(false);
        // Packing runs on a thread of its own, since this one has to watch it. The error text is
        // read only after the join, which makes it visible here without a lock.
        std::thread packing([&] {
            try {
                createArchive(dir.path() + QStringLiteral("/out.7z"), { data },
                    Nuvex::AbstractArchive::Normal);
            } catch (const Nuvex::Error &e) {
                error = e.message();
            }
            finished = true;
        });
        // The first file is open only while it is packed, after every source was looked at.
        bool swapped = false;
        // The loop watches the process's own open files until the big one appears, and ends as
        // well when the packing is over, so it cannot run for ever if the moment is missed.
        while (!finished && !swapped) {
            const QFileInfoList descriptors
                = QDir(QStringLiteral("/proc/self/fd"))
                      .entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
            for (const QFileInfo &descriptor : descriptors) {
                if (descriptor.symLinkTarget() == canonicalBig) {
                    // Takes the FIFO from its waiting place to the name z. From here on, opening z
                    // for reading can block until a writer comes.
                    swapped = ::rename(QFile::encodeName(fifo).constData(),
                                  QFile::encodeName(last).constData())
                        == 0;
                    break;
                }
            }
        }
        // Without the swap the test has proved nothing, so it fails with a reason of its own. The
        // join has to come first, because QFAIL returns from the test.
        if (!swapped) {
            packing.join();
            QFAIL("the first file was packed before the second could be swapped");
        }
        // Packing the rest of the first file takes seconds; a packer that waits in the open
        // of the FIFO never ends on its own, and is let go on with an empty read once the
        // deadline for a whole program passed.
        QElapsedTimer timer;
        timer.start();
        while (!finished && timer.elapsed() < Deadline::Program)
            QThread::msleep(20);
        // Remembered before the packer is helped along: afterwards it will have finished in either
        // case, and the difference would be gone.
        const bool waited = !finished;
        // Repeats because a single try could come before the packer reaches the open; each round
        // gives a waiting reader an end of file.
        while (!finished) {
            const int fd
                = ::open(QFile::encodeName(last).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            QThread::msleep(20);
        }
        packing.join();
        QVERIFY2(!waited, "the packing waited on the FIFO");
        // The message names z, the replaced file, and not the archive. No archive may be left at
        // the target, even though the first file was packed in full.
        QVERIFY2(error.contains(QStringLiteral("Cannot read \"%1\": the file changed while it was "
                                               "read.")
                                    .arg(last)),
            qPrintable(error));
        QVERIFY(!QFileInfo::exists(dir.path() + QStringLiteral("/out.7z")));
    }

    void copyComponentData_refusesArchiveNameCollision_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("archive");

        // The folder "content" packs to 1.0content.7z, which is also the fixed name for the loose
        // files. This clash arises within a single package folder.
        QTest::newRow("folder content beside loose files")
            << QStringList({ "first/A/data/content/x", "first/A/data/loose.txt" })
            << QStringLiteral("1.0content.7z");
        // Folders of the same name are not merged across package folders, unlike the loose files,
        // which go into one archive together.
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
        // The record is written by hand instead of being scanned, because a scan of the two
        // folders would look for a description, which these fixtures do not have.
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

        // A path in the name or in the version leads out of the repository in the same way, since
        // both go into the target path as text. The empty name belongs here because it would put
        // the files directly into the repository folder.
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
        // The packages lie one level below the temporary folder so that "../x" and ".." still end
        // inside it, where the comparison of the tree can see what happens.
        const QString packages = dir.path() + QStringLiteral("/work/packages");
        QVERIFY(QDir().mkpath(packages));
        // The payload is put where the name leads, for "../x" at work/x/data/bin/x. The refusal
        // then cannot come from the data being absent.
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
        // The refusal must come before anything is made: not even an empty repository folder may
        // appear.
        QCOMPARE(treeOf(dir.path()), before);
        QVERIFY(infos.at(0).copiedFiles.isEmpty());
    }

    void copyComponentData_refusesVersionFromDescriptionThatClimbs()
    {
        // The version check of the scan lets this through; the archive step must not.
        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        // Here the version comes from a description, as it would in use, and the scan returns the
        // record; the two checks have different rules, so the later step cannot rely on the
        // earlier one.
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
        // The record of C gets its content checksum flag here and the value itself in the packing
        // step; the metadata step then writes it into the index.
        PackageInfoVector infos
            = createListOfPackages({ packages }, &filter, Exclude, { QStringLiteral("C") });
        QCOMPARE(names(infos), QStringList({ "A", "B", "C" }));
        // Packing has to come before the metadata, because the index records sizes and checksums
        // of the files which it makes.
        copyComponentData(
            { packages }, repository, infos, QStringLiteral("7z"), Nuvex::AbstractArchive::Normal);
        copyMetaData(meta, repository, infos, QStringLiteral("Fixture"), QStringLiteral("1.0"), {});

        const auto sizeOf = [&](const QString &path) {
            return QFileInfo(repository + QLatin1Char('/') + path).size();
        };
        QByteArray expected = readFile(QFINDTESTDATA("data/Updates.xml"));
        // The reference index has placeholders for values that depend on the packer. For A the
        // size is that of both archives plus 80, which is two checksum files of 40 bytes; for C it
        // is one archive plus 40.
        expected.replace("@A_COMPRESSED@",
            QByteArray::number(sizeOf("A/1.0.2bin.7z") + sizeOf("A/1.0.2content.7z") + 80));
        expected.replace("@C_COMPRESSED@", QByteArray::number(sizeOf("C/3.1content.7z") + 40));
        expected.replace("@C_SHA1@", readFile(repository + "/C/3.1content.7z.sha1"));
        // Compared as text, so that a failure prints the difference legibly; indentation and
        // element order of the index are covered too.
        QCOMPARE(QString::fromUtf8(readFile(meta + QStringLiteral("/Updates.xml"))),
            QString::fromUtf8(expected));

        // B has no meta files to copy and still gets an empty folder. The second licence file is
        // there although no description could name it: it follows from the licence and the
        // translation de_de.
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
        // The scan lets the pair through; it is the metadata step that refuses it, and it does so
        // before an index exists.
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
        // Each value leaves the plain file name in a way of its own: upward, downward, from the
        // root, with the other separator, or as a folder reference without a name.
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
        // Taken after the sentinel was written, so it already holds x.qs; what is compared later
        // is just the change made by the run.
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
        // The folder of the component is made before its script is looked at, so it may remain
        // after the refusal. Nothing else may be new.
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
        // The licence has a plain name and lies in the right folder; only its target is elsewhere.
        // A copy follows links, so without a refusal the content of secret.txt would end up in the
        // published metadata.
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
    // Runs the generator as a program, from its options to the finished repository, where the
    // tests above call its functions one at a time. The macro REPOGEN holds the path of the
    // program.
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
        // Three components come from the test data and two from the synthetic option.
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
            // The path is rebuilt from the entry itself: name, slash, version, "meta.7z". Reading
            // it this way also proves that the name and the version in the index lead to the file
            // on disk.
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
            // Metadata archives have their checksum in the index, which was checked above, and no
            // file beside them, so they are left out here.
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
    // the metadata over it would leave a payload whose checksum file no longer matches. The run
    // is refused, and the folder stays as it was: nothing of the refused run is published, and
    // an earlier repository there keeps its archives and its index.
    void repogen_refusesPayloadUnderMetadataArchiveName_data()
    {
        // The columns separate the two things a refused run could spoil: a folder that held
        // nothing, and one that clients may already be using.
        QTest::addColumn<bool>("published"); // the folder holds an earlier repository
        QTest::newRow("new folder") << false;
        QTest::newRow("published folder") << true;
    }

    void repogen_refusesPayloadUnderMetadataArchiveName()
    {
        QFETCH(bool, published);
        QTemporaryDir dir;
        const QString repository = dir.path() + QStringLiteral("/repository");
        if (published) {
            const QString earlier = dir.path() + QStringLiteral("/earlier");
            writePackage(earlier, QStringLiteral("A"), packageXml(QStringLiteral("1.0")));
            writeFile(earlier + QStringLiteral("/A/data/file.txt"), "published payload");
            writePackage(earlier, QStringLiteral("M"), packageXml(QStringLiteral("0.9")));
            writeFile(earlier + QStringLiteral("/M/data/file.txt"), "earlier payload");
            const ProcessResult made = run(QString::fromUtf8(REPOGEN), { repository, earlier });
            QVERIFY2(made.exitCode == 0, qPrintable(made.output));
        }
        // For the new folder this is empty, since the repository does not exist yet; the later
        // comparison then demands that the refused run has not left it with content.
        const QStringList before = treeOf(repository);
        const QByteArray index = readFile(repository + QStringLiteral("/Updates.xml"));
        // Empty exactly when nothing was published: this guards the fixture, so that the
        // comparisons further down have real content on the published row.
        QCOMPARE(index.isEmpty(), !published);
        const QString publishedMetadata = repository + QStringLiteral("/A/1.0meta.7z");
        const QByteArray metadata = readFile(publishedMetadata);
        QCOMPARE(metadata.isEmpty(), !published);

        // A, published already, comes again with the refused M, and before it.
        const QString packages = dir.path() + QStringLiteral("/packages");
        writePackage(packages, QStringLiteral("A"), packageXml(QStringLiteral("1.0")));
        writeFile(packages + QStringLiteral("/A/data/file.txt"), "published payload");
        writePackage(packages, QStringLiteral("M"), packageXml(QStringLiteral("1.0")));
        // The folder "meta" of version 1.0 packs to 1.0meta.7z, which is the name that the
        // metadata archive of M 1.0 would get as well.
        writeFile(packages + QStringLiteral("/M/data/meta/file.txt"), "payload");
        const ProcessResult result = run(QString::fromUtf8(REPOGEN), { repository, packages });
        QVERIFY2(result.exitCode != 0, qPrintable(result.output));
        // A part of the message is enough here. The exit code alone could also come from some
        // unrelated failure.
        QVERIFY2(result.output.contains(QStringLiteral("would replace a data archive")),
            qPrintable(result.output));

        QCOMPARE(treeOf(repository), before);
        QCOMPARE(readFile(repository + QStringLiteral("/Updates.xml")), index);
        // The published metadata archive still matches the checksum the index names for it.
        QCOMPARE(readFile(publishedMetadata), metadata);
        // No archive left whose checksum file does not match it.
        for (const QString &file : before) {
            // Walks over the checksum files of the earlier tree; removing the five characters of
            // ".sha1" gives the archive that belongs to each. On the row with a new folder there
            // is nothing to walk over.
            if (!file.endsWith(QLatin1String(".sha1")))
                continue;
            const QString archive = repository + QLatin1Char('/') + file.chopped(5);
            QCOMPARE(readFile(archive + QStringLiteral(".sha1")),
                QCryptographicHash::hash(readFile(archive), QCryptographicHash::Sha1).toHex());
        }
    }

    // Records taken from a repository bring their archives, their stored index entry and their
    // metadata, per component or in one archive for the whole repository.
    void repositoryRecords_makeRepositoryAgain_data()
    {
        QTest::addColumn<QString>("metadataName"); // empty: one metadata archive per component
        QTest::newRow("per component") << QString();
        QTest::newRow("whole repository") << QStringLiteral("all-meta.7z");
    }

    void repositoryRecords_makeRepositoryAgain()
    {
        QFETCH(QString, metadataName);
        QTemporaryDir dir;
        const QString source = dir.path() + QStringLiteral("/source");
        QStringList arguments = { QStringLiteral("--app-name"), QStringLiteral("Fixture"), source,
            QFINDTESTDATA("data/packages") };
        // The option goes in front of the existing arguments, so that the repository and package
        // folders remain the trailing ones.
        if (!metadataName.isEmpty())
            arguments
                = QStringList({ QStringLiteral("--metadata-name"), metadataName }) + arguments;
        const ProcessResult made = run(QString::fromUtf8(REPOGEN), arguments);
        QVERIFY2(made.exitCode == 0, qPrintable(made.output));

        QFile sourceIndex(source + QStringLiteral("/Updates.xml"));
        QVERIFY(sourceIndex.open(QIODevice::ReadOnly));
        QDomDocument sourceDocument;
        QVERIFY(sourceDocument.setContent(&sourceIndex));
        const QDomElement sourceRoot = sourceDocument.documentElement();
        QStringList metaArchives;
        // The two layouts exclude each other in the index: with one archive, its name and checksum
        // stand at the root and the entry has none; otherwise the root has neither.
        if (!metadataName.isEmpty()) {
            QCOMPARE(sourceRoot.firstChildElement("MetadataName").text(), metadataName);
            QCOMPARE(sourceRoot.firstChildElement("SHA1").text().toLatin1(),
                QCryptographicHash::hash(
                    readFile(source + QLatin1Char('/') + metadataName), QCryptographicHash::Sha1)
                    .toHex());
            QVERIFY(
                sourceRoot.firstChildElement("PackageUpdate").firstChildElement("SHA1").isNull());
            QVERIFY(!QFileInfo::exists(source + QStringLiteral("/A/1.0.2meta.7z")));
            // The shared archive cannot be found through the records, whose field for it stays
            // empty, so it is passed to the metadata step separately.
            metaArchives.append(source + QLatin1Char('/') + metadataName);
        } else {
            QVERIFY(sourceRoot.firstChildElement("MetadataName").isNull());
            QVERIFY(sourceRoot.firstChildElement("SHA1").isNull());
        }
        LumoUpdater::UpdatesInfo sourceInfo;
        sourceInfo.setFileName(source + QStringLiteral("/Updates.xml"));
        QVERIFY2(sourceInfo.isValid(), qPrintable(sourceInfo.errorString()));

        // B declares an archive it does not have; the repository cannot offer it.
        QStringList filter({ "B" });
        PackageInfoVector infos = createListOfRepositoryPackages({ source }, &filter, Exclude);
        QCOMPARE(namesAndVersions(infos), QStringList({ "A 1.0.2", "C 3.1" }));
        QCOMPARE(infos.at(0).metaFile,
            metadataName.isEmpty() ? source + QStringLiteral("/A/1.0.2meta.7z") : QString());

        const QString target = dir.path() + QStringLiteral("/target");
        const QString meta = dir.path() + QStringLiteral("/meta");
        // No package folder is given: the archives come from the file lists which the scan put
        // into the records, so they are copied and not packed again.
        copyComponentData({}, target, infos, QStringLiteral("7z"), Nuvex::AbstractArchive::Normal);
        copyMetaData(
            meta, target, infos, QStringLiteral("Again"), QStringLiteral("2"), metaArchives);

        // C's script manages its archives, so its entry lists none to copy.
        QCOMPARE(treeOf(target),
            QStringList({ "A", "A/1.0.2bin.7z", "A/1.0.2bin.7z.sha1", "A/1.0.2content.7z",
                "A/1.0.2content.7z.sha1", "C" }));
        for (const QString &file : treeOf(target)) {
            // Folders are passed over, since treeOf lists them too. The files are compared byte by
            // byte with the source, checksum files included.
            if (QFileInfo(target + QLatin1Char('/') + file).isFile())
                QCOMPARE(readFile(target + QLatin1Char('/') + file),
                    readFile(source + QLatin1Char('/') + file));
        }
        // The metadata of both components is unpacked (the whole-repository archive brings B's
        // folder too), and the stored entries stand in the new index unchanged.
        QVERIFY(QFileInfo::exists(meta + QStringLiteral("/A/install.qs")));
        QVERIFY(QFileInfo::exists(meta + QStringLiteral("/A/license_de_de.txt")));
        QVERIFY(QFileInfo::exists(meta + QStringLiteral("/C/component.qs")));
        QFile written(meta + QStringLiteral("/Updates.xml"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QDomDocument writtenDocument;
        QVERIFY(writtenDocument.setContent(&written));
        QStringList sourceEntries = packageUpdates(sourceRoot);
        // The source lists A, B and C in this order, and B was filtered out of the scan, so the
        // second entry is not expected.
        sourceEntries.removeAt(1); // B
        QCOMPARE(packageUpdates(writtenDocument.documentElement()), sourceEntries);
        LumoUpdater::UpdatesInfo writtenInfo;
        writtenInfo.setFileName(meta + QStringLiteral("/Updates.xml"));
        QVERIFY2(writtenInfo.isValid(), qPrintable(writtenInfo.errorString()));
        QCOMPARE(writtenInfo.applicationName(), QStringLiteral("Again"));
    }

    // A new version generated into an existing repository replaces that component's entry
    // alone; the other entries and files stay as they were.
    void repogen_replacesOlderEntryAndKeepsTheOthers()
    {
        QTemporaryDir dir;
        const QString first = dir.path() + QStringLiteral("/first");
        const QString second = dir.path() + QStringLiteral("/second");
        const QString repository = dir.path() + QStringLiteral("/repository");
        writePackage(first, QStringLiteral("A"), packageXml(QStringLiteral("1.0")));
        writeFile(first + QStringLiteral("/A/data/a.txt"), "one");
        writePackage(first, QStringLiteral("B"), packageXml(QStringLiteral("1.0")));
        writeFile(first + QStringLiteral("/B/data/b.txt"), "bee");
        writePackage(second, QStringLiteral("A"), packageXml(QStringLiteral("2.0")));
        writeFile(second + QStringLiteral("/A/data/a.txt"), "two");
        // The first run publishes both components at 1.0. The second folder holds A alone, so
        // whatever happens to B later is the generator's handling of entries that it was not
        // given.
        QCOMPARE(run(QString::fromUtf8(REPOGEN), { repository, first }).exitCode, 0);

        // Reads the index afresh at each call. If it cannot be opened or parsed, the result is
        // empty and the check for a single entry fails.
        const auto entryOf = [&](const QString &name) {
            QFile file(repository + QStringLiteral("/Updates.xml"));
            QDomDocument document;
            if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file))
                return QStringList();
            return packageUpdates(document.documentElement(), name);
        };
        const QStringList entryB = entryOf(QStringLiteral("B"));
        QCOMPARE(entryB.size(), 1);
        // Maps each file name to its bytes, so one comparison covers added, missing and changed
        // files.
        QMap<QString, QByteArray> filesB;
        for (const QString &file : treeOf(repository + QStringLiteral("/B")))
            filesB.insert(file, readFile(repository + QStringLiteral("/B/") + file));

        const ProcessResult again = run(QString::fromUtf8(REPOGEN), { repository, second });
        QVERIFY2(again.exitCode == 0, qPrintable(again.output));
        const QStringList entriesA = entryOf(QStringLiteral("A"));
        QCOMPARE(entriesA.size(), 1);
        QVERIFY(entriesA.first().contains(QLatin1String("<Version>2.0</Version>")));
        QCOMPARE(entryOf(QStringLiteral("B")), entryB);
        QMap<QString, QByteArray> filesBAfter;
        for (const QString &file : treeOf(repository + QStringLiteral("/B")))
            filesBAfter.insert(file, readFile(repository + QStringLiteral("/B/") + file));
        QCOMPARE(filesBAfter, filesB);

        LumoUpdater::UpdatesInfo index;
        index.setFileName(repository + QStringLiteral("/Updates.xml"));
        QVERIFY2(index.isValid(), qPrintable(index.errorString()));
        QCOMPARE(index.updateInfoCount(), 2);
        QStringList filter;
        const PackageInfoVector infos
            = createListOfRepositoryPackages({ repository }, &filter, Exclude);
        // The replaced entry moves to the end and does not keep its old place, so B now comes
        // first.
        QCOMPARE(namesAndVersions(infos), QStringList({ "B 1.0", "A 2.0" }));
    }

    // An entry kept from the existing index brings no metadata of its own into a new
    // whole-repository archive, and one kept from a whole-repository index has no metadata archive
    // of its own: either way it would stand in the index with its metadata gone. The run is
    // refused and the index stays as it was.
    void repogen_refusesKeptEntryWhoseMetadataWouldBeLost_data()
    {
        QTest::addColumn<QString>("firstName"); // empty: one metadata archive per component
        QTest::addColumn<QString>("secondName");
        // The remaining combination, per component both times, is missing on purpose: it works, as
        // the test above shows, because B's own metadata archive stays where it is.
        QTest::newRow("per component, then whole") << QString() << QStringLiteral("all.7z");
        QTest::newRow("whole, then whole") << QStringLiteral("all.7z") << QStringLiteral("all.7z");
        QTest::newRow("whole, then per component") << QStringLiteral("all.7z") << QString();
    }

    void repogen_refusesKeptEntryWhoseMetadataWouldBeLost()
    {
        QFETCH(QString, firstName);
        QFETCH(QString, secondName);
        QTemporaryDir dir;
        const QString first = dir.path() + QStringLiteral("/first");
        const QString second = dir.path() + QStringLiteral("/second");
        const QString repository = dir.path() + QStringLiteral("/repository");
        writePackage(first, QStringLiteral("A"), packageXml(QStringLiteral("1.0")));
        // B is given a script, so it has metadata that could be lost.
        writePackage(first, QStringLiteral("B"),
            packageXml(QStringLiteral("1.0"), "2021-01-01", "<Script>install.qs</Script>"));
        writeFile(first + QStringLiteral("/B/meta/install.qs"), "function Component() {}\n");
        // The second run brings a newer A and no B. B's entry would therefore be carried over from
        // the existing index, which is the situation in question.
        writePackage(second, QStringLiteral("A"), packageXml(QStringLiteral("2.0")));
        // Gives no option at all for an empty name, which selects one metadata archive per
        // component.
        const auto options = [](const QString &name) {
            return name.isEmpty() ? QStringList()
                                  : QStringList({ QStringLiteral("--metadata-name"), name });
        };
        const ProcessResult made = run(
            QString::fromUtf8(REPOGEN), options(firstName) + QStringList({ repository, first }));
        QVERIFY2(made.exitCode == 0, qPrintable(made.output));
        const QByteArray index = readFile(repository + QStringLiteral("/Updates.xml"));

        const ProcessResult again = run(
            QString::fromUtf8(REPOGEN), options(secondName) + QStringList({ repository, second }));
        QCOMPARE(again.exitCode, 1);
        QVERIFY2(again.output.contains(
                     QStringLiteral("The metadata of component \"B\" kept from the existing index "
                                    "would be lost")),
            qPrintable(again.output));
        QCOMPARE(readFile(repository + QStringLiteral("/Updates.xml")), index);
    }

    // Two runs into one repository at once: each run's entries stand in the final index.
    void repogen_concurrentRunsKeepEachOthersEntries()
    {
        QTemporaryDir dir;
        const QString repository = dir.path() + QStringLiteral("/repository");
        QStringList folders;
        // Each run gets a package folder of its own with one component, so no run knows about the
        // other two.
        for (const QString &name : { "A", "B", "C" }) {
            const QString folder = dir.path() + QLatin1Char('/') + name;
            writePackage(folder, name, packageXml(QStringLiteral("1.0")));
            writeFile(folder + QLatin1Char('/') + name + QStringLiteral("/data/x.txt"), "x");
            folders.append(folder);
        }
        // QProcess cannot be copied, so the vector holds pointers. They are all started before the
        // first is waited for; starting and waiting in the same loop would run them one after the
        // other.
        std::vector<std::unique_ptr<QProcess>> processes;
        for (const QString &folder : qAsConst(folders)) {
            processes.emplace_back(new QProcess);
            processes.back()->setProcessChannelMode(QProcess::MergedChannels);
            processes.back()->start(QString::fromUtf8(REPOGEN), { repository, folder });
        }
        for (const auto &process : processes) {
            QVERIFY(process->waitForFinished(Deadline::Program));
            QVERIFY2(process->exitCode() == 0, process->readAll().constData());
        }
        LumoUpdater::UpdatesInfo index;
        index.setFileName(repository + QStringLiteral("/Updates.xml"));
        QVERIFY2(index.isValid(), qPrintable(index.errorString()));
        QStringList filter;
        QStringList found = names(createListOfRepositoryPackages({ repository }, &filter, Exclude));
        // Which run finishes last differs from time to time, so the names are sorted; the content
        // of the index is fixed, its order is not.
        found.sort();
        QCOMPARE(found, QStringList({ "A", "B", "C" }));
    }

    void copyMetaData_ignoresTranslationsOnRequest_data()
    {
        QTest::addColumn<bool>("ignore");
        QTest::newRow("translations copied") << false;
        QTest::newRow("--ignore-translations") << true;
    }

    void copyMetaData_ignoresTranslationsOnRequest()
    {
        QFETCH(bool, ignore);
        const QString packages = QFINDTESTDATA("data/packages");
        QTemporaryDir dir;
        const QString meta = dir.path() + QStringLiteral("/meta");
        QStringList filter({ "A" });
        const PackageInfoVector infos = createListOfPackages({ packages }, &filter, Include, {});
        // Has to be in place before the metadata step, which looks at the arguments. Its
        // destructor takes the switch away again when the row ends.
        ProcessSwitch ignoreSwitch(ignore, ignoreTranslations);
        copyMetaData(meta, dir.path() + QStringLiteral("/repository"), infos, QStringLiteral("App"),
            QStringLiteral("1"), {});
        const QByteArray index = readFile(meta + QStringLiteral("/Updates.xml"));
        QCOMPARE(index.contains("<Translations>"), !ignore);
        QVERIFY(index.contains("<Licenses>"));
        QStringList expected = { "A", "A/install.qs", "A/license.txt", "A/page.ui", "Updates.xml" };
        // The translated licence goes together with the translation: without a language to look
        // for, license_de_de.txt is not copied either, while the plain licence stays.
        if (!ignore)
            expected << "A/de_de.qm"
                     << "A/license_de_de.txt";
        expected.sort();
        QCOMPARE(treeOf(meta), expected);
    }

    // Meta files are taken from the package's own meta folder; one that is a link to another
    // folder would carry whatever lies there into the generated metadata.
    void copyMetaData_refusesMetaFolderThatIsALink()
    {
        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        const QString elsewhere = dir.path() + QStringLiteral("/elsewhere");
        const QString meta = dir.path() + QStringLiteral("/meta");
        writeFile(elsewhere + QStringLiteral("/package.xml"),
            packageXml(
                "1.0", "2021-01-01", "<Licenses><License file=\"license.txt\"/></Licenses>"));
        writeFile(elsewhere + QStringLiteral("/license.txt"), "from elsewhere");
        QVERIFY(QDir().mkpath(packages + QStringLiteral("/A")));
        QVERIFY(QFile::link(elsewhere, packages + QStringLiteral("/A/meta")));
        QStringList filter;
        // The scan follows the link and reads the description behind it, so the record exists and
        // the refusal is left to the metadata step.
        const PackageInfoVector infos = createListOfPackages({ packages }, &filter, Exclude, {});
        QString error;
        try {
            copyMetaData(meta, dir.path() + QStringLiteral("/repository"), infos,
                QStringLiteral("App"), QStringLiteral("1"), {});
        } catch (const Nuvex::Error &e) {
            error = e.message();
        }
        QCOMPARE(error,
            QStringLiteral("The meta folder of component \"A\" is a symbolic link: \"%1\".")
                .arg(packages + QStringLiteral("/A/meta")));
        QVERIFY(!QFileInfo::exists(meta + QStringLiteral("/A/license.txt")));
        QVERIFY(!QFileInfo::exists(meta + QStringLiteral("/Updates.xml")));
    }

    // A data folder that is a link is packed like a link to a folder inside it: what the
    // package's author put there is the payload.
    void copyComponentData_packsDataFolderThatIsALink()
    {
        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        writeFile(dir.path() + QStringLiteral("/shared/bin/tool"), "tool");
        writeFile(dir.path() + QStringLiteral("/shared/readme.txt"), "read me");
        QVERIFY(QDir().mkpath(packages + QStringLiteral("/A")));
        QVERIFY(QFile::link(dir.path() + QStringLiteral("/shared"), packages + "/A/data"));
        PackageInfo info;
        info.name = QStringLiteral("A");
        info.version = QStringLiteral("1.0");
        PackageInfoVector infos = { info };
        const QString repository = dir.path() + QStringLiteral("/repository");
        copyComponentData(
            { packages }, repository, infos, QStringLiteral("7z"), Nuvex::AbstractArchive::Normal);
        QCOMPARE(treeOf(repository + QStringLiteral("/A")),
            QStringList({ "1.0bin.7z", "1.0bin.7z.sha1", "1.0content.7z", "1.0content.7z.sha1" }));
    }

    // The script is read only when it is a regular file inside the meta folder: a FIFO would
    // hold the generation for ever, a device would be read without end.
    void copyMetaData_readsScriptOnlyWhenRegularAndInside_data()
    {
        QTest::addColumn<bool>("linkFromOutside");
        QTest::addColumn<QString>("message");
        QTest::newRow("link to a FIFO elsewhere")
            << true
            << "The file \"install.qs\" of component \"A\" does not lie inside its meta folder.";
        QTest::newRow("FIFO in the meta folder")
            << false << "Cannot open component script at \"%1/A/meta/install.qs\".";
    }

    void copyMetaData_readsScriptOnlyWhenRegularAndInside()
    {
        QFETCH(bool, linkFromOutside);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        const QString meta = dir.path() + QStringLiteral("/meta");
        writePackage(packages, QStringLiteral("A"),
            packageXml("1.0", "2021-01-01", "<Script>install.qs</Script>"));
        const QString script = packages + QStringLiteral("/A/meta/install.qs");
        // In the first row the FIFO lies outside and the script is a link to it; in the second the
        // FIFO stands at the script's place. The first is refused for where it leads, the second
        // for what it is.
        const QString fifo = linkFromOutside ? dir.path() + QStringLiteral("/fifo") : script;
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (linkFromOutside)
            QVERIFY(QFile::link(fifo, script));
        QStringList filter;
        const PackageInfoVector infos = createListOfPackages({ packages }, &filter, Exclude, {});

        // On a thread of its own, so that a generation that waits can be let go on.
        QString error;
        std::atomic<bool> finished { false };
        std::thread generation([&]() {
            try {
                copyMetaData(meta, dir.path() + QStringLiteral("/repository"), infos,
                    QStringLiteral("App"), QStringLiteral("1"), {});
            } catch (const Nuvex::Error &e) {
                error = e.message();
            }
            finished.store(true);
        });
        QElapsedTimer timer;
        timer.start();
        // Waits until the generation is over or the deadline has passed, whichever comes first. A
        // correct run ends the loop early, so the deadline costs time only on a failure.
        while (!finished.load() && timer.elapsed() < Deadline::Hang)
            QThread::msleep(20);
        // Has to be noted before the loop below, which ends the generation in either case.
        const bool blocked = !finished.load();
        // A reader that waits in an open is let go on with an empty read, so the test ends.
        while (!finished.load()) {
            const int writer
                = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
            QThread::msleep(20);
        }
        // From here on the error text can be read without a lock, and the checks that follow may
        // return early without leaving a running thread behind.
        generation.join();
        QVERIFY2(!blocked, "the generation waited on the FIFO");
        QCOMPARE(error, message.arg(packages));
        QVERIFY(!QFileInfo::exists(meta + QStringLiteral("/A/install.qs")));
        QVERIFY(!QFileInfo::exists(meta + QStringLiteral("/Updates.xml")));
    }

    // A translated licence that cannot be copied is no error, but the installer then lacks
    // it: the user is told.
    void copyMetaData_warnsAboutTranslatedLicenceLeftOut()
    {
        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        const QString meta = dir.path() + QStringLiteral("/meta");
        writePackage(packages, QStringLiteral("A"),
            packageXml("1.0", "2021-01-01",
                "<Translations><Translation>de_de.qm</Translation></Translations>"
                "<Licenses><License file=\"license.txt\"/></Licenses>"));
        writeFile(packages + QStringLiteral("/A/meta/de_de.qm"));
        writeFile(packages + QStringLiteral("/A/meta/license.txt"));
        writeFile(dir.path() + QStringLiteral("/secret.txt"), "secret");
        // The translated licence is a link to a file outside the meta folder. It must be left out
        // like the refused licences above, but as a warning, since no description names this file.
        QVERIFY(QFile::link(dir.path() + QStringLiteral("/secret.txt"),
            packages + QStringLiteral("/A/meta/license_de_de.txt")));
        QStringList filter;
        const PackageInfoVector infos = createListOfPackages({ packages }, &filter, Exclude, {});
        // Announced before the call: Qt Test then expects this very warning and fails the test if
        // it does not come, so the line is a check and not just a way to quieten the log.
        QTest::ignoreMessage(QtWarningMsg,
            "The file \"license_de_de.txt\" of component \"A\" does not lie inside its meta "
            "folder.");
        copyMetaData(meta, dir.path() + QStringLiteral("/repository"), infos, QStringLiteral("App"),
            QStringLiteral("1"), {});
        // The rest of the component is still published: the plain licence and the index are there,
        // and only the translated file is missing.
        QVERIFY(QFileInfo::exists(meta + QStringLiteral("/A/license.txt")));
        QVERIFY(!QFileInfo::exists(meta + QStringLiteral("/A/license_de_de.txt")));
        QVERIFY(QFileInfo::exists(meta + QStringLiteral("/Updates.xml")));
    }

    // A translated licence that is a FIFO is not waited on: it is left out with the copy's
    // error, and the generation goes on.
    void copyMetaData_leavesOutTranslatedLicenceThatIsNotRegular()
    {
        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        const QString meta = dir.path() + QStringLiteral("/meta");
        writePackage(packages, QStringLiteral("A"),
            packageXml("1.0", "2021-01-01",
                "<Translations><Translation>de_de.qm</Translation></Translations>"
                "<Licenses><License file=\"license.txt\"/></Licenses>"));
        writeFile(packages + QStringLiteral("/A/meta/de_de.qm"));
        writeFile(packages + QStringLiteral("/A/meta/license.txt"));
        const QString fifo = packages + QStringLiteral("/A/meta/license_de_de.txt");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QStringList filter;
        const PackageInfoVector infos = createListOfPackages({ packages }, &filter, Exclude, {});
        // The text differs from that for a link leading outside: this file does lie in the meta
        // folder, and the copy itself turns it down.
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QStringLiteral("Cannot copy the license file from \"%1\" to \"%2\": it is "
                                      "not a regular file")
                           .arg(fifo, meta + QStringLiteral("/A/license_de_de.txt"))));

        // Should the copy open the FIFO and wait for a writer, one comes and goes once only a
        // hang can have taken this long, so a wrong outcome shows as a failure instead of a hang.
        std::atomic<bool> done(false);
        // Set when a reader was found on the FIFO after the deadline, that is, when the generation
        // had been stuck in the open.
        std::atomic<bool> waited(false);
        std::thread writer([&] {
            QElapsedTimer timer;
            timer.start();
            while (!done) {
                QThread::msleep(100);
                // Until the deadline has passed the writer stays away. Coming sooner would free a
                // blocked open before it can be told apart from a run that is merely slow.
                if (timer.elapsed() < Deadline::Hang)
                    continue;
                const int fd = ::open(
                    QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    waited = true;
                    ::close(fd);
                }
            }
        });
        QString error;
        try {
            copyMetaData(meta, dir.path() + QStringLiteral("/repository"), infos,
                QStringLiteral("App"), QStringLiteral("1"), {});
        } catch (const Nuvex::Error &e) {
            error = e.message();
        }
        // Stopped and joined before the checks, because a failed check leaves the function while
        // the thread still refers to its local variables.
        done = true;
        writer.join();
        QVERIFY2(!waited, "the generation waited on the FIFO");
        QCOMPARE(error, QString());
        QVERIFY(QFileInfo::exists(meta + QStringLiteral("/A/license.txt")));
        QVERIFY(!QFileInfo::exists(meta + QStringLiteral("/A/license_de_de.txt")));
        QVERIFY(QFileInfo::exists(meta + QStringLiteral("/Updates.xml")));
    }

    // The index is replaced as a whole: a write that fails (here: the file size limit of the
    // process, as a full disk would) leaves the previous one as it was, and no partial file.
    void writeRepositoryIndex_failedWriteKeepsPreviousIndex()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/Updates.xml");
        const QByteArray previous
            = "<Updates>\n <ApplicationName>Old</ApplicationName>\n</Updates>\n";
        writeFile(path, previous);
        QDomDocument document;
        QDomElement root = document.createElement(QStringLiteral("Updates"));
        // 2000 entries of at least 40 characters each come to 80000 bytes or more, far beyond the
        // limit of 4096 set below, so the write is sure to hit it.
        for (int i = 0; i < 2000; ++i) {
            QDomElement update = document.createElement(QStringLiteral("PackageUpdate"));
            update.appendChild(document.createTextNode(QStringLiteral("package %1").arg(i)));
            root.appendChild(update);
        }

        struct rlimit saved;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it
        // makes the write fail with an error code, as a full disk would.
        const auto savedHandler = ::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. A process may raise it again up to the hard limit
        // without special rights, which is what allows the old value to be restored.
        struct rlimit small = saved;
        small.rlim_cur = 4096;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        QString error;
        try {
            writeRepositoryIndex(root, path);
        } catch (const Nuvex::Error &e) {
            error = e.message();
        }
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, savedHandler);

        // The limit and the signal handling are back in place before the first check, so neither a
        // failure report nor a later test is affected by them.
        QVERIFY2(!error.isEmpty(), "a failed write was reported as success");
        QCOMPARE(readFile(path), previous);
        // A temporary file beside the index would also show up here.
        QCOMPARE(treeOf(dir.path()), QStringList({ "Updates.xml" }));

        // The same document is written again with the limit gone. Its success, with more than 4096
        // bytes, shows that the failure before was due to the limit and not to the document.
        writeRepositoryIndex(root, path);
        QVERIFY(readFile(path).size() > 4096);
    }

    // A component is fetched by an address made of its name and selected by its name: a name
    // that neither survives is refused before anything is written.
    void repogen_refusesNamesInstallersCannotUse_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("character");
        QTest::newRow("escape") << "com.ex%2Fample"
                                << "%";
        QTest::newRow("fragment") << "com.example#2"
                                  << "#";
        QTest::newRow("query") << "com.example?2"
                               << "?";
        QTest::newRow("version separator") << "com.example:2"
                                           << ":";
        // An empty character marks a name that must be accepted. Dashes and blanks are the near
        // misses: they look unusual but do not end up in the refusal.
        QTest::newRow("dash and space are fine") << "com.ex-ample tools" << QString();
    }

    void repogen_refusesNamesInstallersCannotUse()
    {
        QFETCH(QString, name);
        QFETCH(QString, character);
        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        const QString output = dir.path() + QStringLiteral("/repository");
        writePackage(packages, name, packageXml(QStringLiteral("1.0")));
        writeFile(packages + QLatin1Char('/') + name + QStringLiteral("/data/a.txt"), "a");
        const ProcessResult result = run(QString::fromUtf8(REPOGEN), { output, packages });
        // For the accepted name the successful run is the whole test; the checks below concern the
        // refusal.
        if (character.isEmpty()) {
            QVERIFY2(result.exitCode == 0, qPrintable(result.output));
            return;
        }
        QCOMPARE(result.exitCode, 1);
        const QString message
            = QStringLiteral("The component name \"%1\" holds \"%2\", which "
                             "installers cannot use in a name: rename its folder.")
                  .arg(name, character);
        QVERIFY2(result.output.contains(message), qPrintable(result.output));
        QVERIFY(!QFileInfo::exists(output + QStringLiteral("/Updates.xml")));
    }

    // A description without a release date passes with a warning; the index written for it
    // must still be one that installers read, which want a ReleaseDate in every entry.
    void repogen_releaseDateMissingOrEmptyGivesAReadableIndex_data()
    {
        QTest::addColumn<QByteArray>("description");
        // An empty element and a missing one are separate cases for a parser, but they have to end
        // alike: a warning, the current date and a successful run.
        QTest::newRow("empty") << packageXml(QStringLiteral("1.0"), QString());
        QTest::newRow("missing") << QByteArray(
            "<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>A</DisplayName>\n"
            " <Version>1.0</Version>\n</Package>\n");
    }

    void repogen_releaseDateMissingOrEmptyGivesAReadableIndex()
    {
        QFETCH(QByteArray, description);
        QTemporaryDir dir;
        const QString packages = dir.path() + QStringLiteral("/packages");
        const QString output = dir.path() + QStringLiteral("/repository");
        writePackage(packages, QStringLiteral("A"), description);
        writeFile(packages + QStringLiteral("/A/data/a.txt"), "a");
        const ProcessResult result = run(QString::fromUtf8(REPOGEN), { output, packages });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY2(result.output.contains(QLatin1String("is empty! Using the current date instead.")),
            qPrintable(result.output));

        LumoUpdater::UpdatesInfo index;
        index.setFileName(output + QStringLiteral("/Updates.xml"));
        // The reader's verdict is used instead of a comparison with a fixed date, which would
        // depend on the day and could fail around midnight.
        QVERIFY2(index.isValid(), qPrintable(index.errorString()));
        QCOMPARE(index.updateInfoCount(), 1);
    }

    // Whatever is wrong with the input, the repository's previous index stays whole.
    void repogen_badInputKeepsPreviousIndex_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("releaseDate");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<bool>("descriptionMissing");
        QTest::addColumn<bool>("unreadableData");
        QTest::addColumn<QString>("message");

        // In these texts %1 stands for the packages folder and %2 for the repository folder.
        const QString description = QStringLiteral("%1/A/meta/package.xml");
        QTest::newRow("description missing")
            << "1.0"
            << "2021-01-01" << QString() << true << false
            << "Component \"A\" does not contain a package description (meta/package.xml is "
               "missing).";
        QTest::newRow("release date 2021-13-01") << "1.0"
                                                 << "2021-13-01" << QString() << false << false
                                                 << "Release date for \"" + description
                + "\" is invalid! <ReleaseDate>2021-13-01</ReleaseDate>. Supported format: "
                  "YYYY-MM-DD";
        // The three versions stand for the three kinds of refusal: nothing at all, a blank at the
        // edge and a comparison sign. The value is repeated in the message as it was given.
        for (const QString &version : { "", " 1.0", ">=1.0" }) {
            QTest::newRow(qPrintable("version '" + version + "'"))
                << version << "2021-01-01" << QString() << false << false
                << "Component version for \"" + description + "\" is invalid! <Version>" + version
                    + "</Version>";
        }
        QTest::newRow("pattern matching no file")
            << "1.0"
            << "2021-01-01"
            << "<UserInterfaces><UserInterface>*.ui</UserInterface></UserInterfaces>" << false
            << false
            << "Cannot find any user interface matching \"*.ui\" while copying user interface "
               "of \"A\".";
        QTest::newRow("archive list in another form")
            << "1.0"
            << "2021-01-01"
            << "<DownloadableArchives><Archive><Path>extra-1.0.zip</Path>"
               "<Url>https://example.com/extra-1.0.zip</Url></Archive></DownloadableArchives>"
            << false << false
            << "The element \"DownloadableArchives\" of package \"A\" holds the element "
               "\"Archive\": only a list of archive names is understood.";
        // The one problem here that the description does not show; it appears while packing, when
        // the other checks have passed.
        QTest::newRow("unreadable data file")
            << "1.0"
            << "2021-01-01" << QString() << false << true
            << "Could not create archive \"%2/A/1.0content.7z\": ";
    }

    void repogen_badInputKeepsPreviousIndex()
    {
        QFETCH(QString, version);
        QFETCH(QString, releaseDate);
        QFETCH(QString, extra);
        QFETCH(bool, descriptionMissing);
        QFETCH(bool, unreadableData);
        QFETCH(QString, message);

        QTemporaryDir dir;
        // One row runs the generator as the user nobody, so the repository comes from a helper
        // made for that and not from a plain path in the temporary folder.
        const QString output = folderForNobody(dir);
        const QString previous = dir.path() + QStringLiteral("/previous");
        const QString packages = dir.path() + QStringLiteral("/packages");
        writePackage(previous, QStringLiteral("B"), packageXml(QStringLiteral("1.0")));
        writeFile(previous + QStringLiteral("/B/data/b.txt"), "bee");
        // Publishes B 1.0, whose index must outlive the bad run. The check for its name below
        // makes sure that there is something to preserve.
        QCOMPARE(run(QString::fromUtf8(REPOGEN), { output, previous }).exitCode, 0);
        const QByteArray index = readFile(output + QStringLiteral("/Updates.xml"));
        QVERIFY(index.contains("<Name>B</Name>"));

        if (descriptionMissing)
            writeFile(packages + QStringLiteral("/A/data/a.txt"));
        else
            writePackage(packages, QStringLiteral("A"), packageXml(version, releaseDate, extra));
        // A valid newer B comes along with the bad A. The index must still show B 1.0 afterwards,
        // so a run with one bad component publishes none of them.
        writePackage(packages, QStringLiteral("B"), packageXml(QStringLiteral("2.0")));
        ProcessResult result;
        if (unreadableData) {
            const QString data = packages + QStringLiteral("/A/data/secret.txt");
            writeFile(data, "unreadable");
            // All permissions are taken away. Since root can read such a file regardless, the
            // generator is started through setpriv as an ordinary user without extra groups.
            QVERIFY(QFile::setPermissions(data, QFileDevice::Permissions()));
            result = run(QStringLiteral("setpriv"),
                { QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                    QStringLiteral("--clear-groups"), QString::fromUtf8(REPOGEN), output,
                    packages });
        } else {
            result = run(QString::fromUtf8(REPOGEN), { output, packages });
        }
        QCOMPARE(result.exitCode, 1);
        // Replaced as plain text and not with arg: arg gives its first value to the lowest
        // placeholder that occurs, so a message with %2 alone would get the packages folder.
        const QString expected = QString(message)
                                     .replace(QStringLiteral("%1"), packages)
                                     .replace(QStringLiteral("%2"), output);
        QVERIFY2(result.output.contains(expected), qPrintable(result.output));
        if (unreadableData)
            QVERIFY2(result.output.contains(QLatin1String("Permission denied")),
                qPrintable(result.output));
        QCOMPARE(readFile(output + QStringLiteral("/Updates.xml")), index);
        // The pattern with a trailing star also matches names with something added to Updates.xml,
        // as temporary files of a save have; hidden files are included. Just the index itself may
        // be found.
        const QStringList leftOver = QDir(output).entryList(
            { QStringLiteral("Updates.xml*") }, QDir::Files | QDir::Hidden);
        QCOMPARE(leftOver, QStringList({ "Updates.xml" }));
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
        // A licence without a file attribute leads to an empty pattern. It must be an error,
        // although a file that could have been meant is there.
        QTest::newRow("licence without file")
            << "<Licenses><License name=\"Terms\"/></Licenses>" << QStringList({ "license.txt" })
            << "Cannot find any license matching \"\" while copying license of \"A\".";
        // The pattern *.ui already copies page.ui, and the second element names it again. The
        // first copy is not replaced, and the repeated one is reported with both paths.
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
        // Both paths are offered to each row; the messages use them to name the source in the
        // packages folder and the target in the meta folder.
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
        // The index is written in the repository folder, while the new one goes to the meta
        // folder. The metadata step reads the old one there to carry its contents over.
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
        // Name and version of the application stay those of the existing index; "New" and "9" from
        // the call are not used when there is one.
        QCOMPARE(index.applicationName(), QStringLiteral("Old"));
        QCOMPARE(index.applicationVersion(), QStringLiteral("0.1"));
        const QByteArray text = readFile(meta + QStringLiteral("/Updates.xml"));
        QCOMPARE(text.count("<Name>A</Name>"), 1);
        // The old entry of A is gone, and the new one stands behind B, which was kept. Counting
        // the name rules out that both versions of A are listed.
        QVERIFY(text.indexOf("<Name>B</Name>") < text.indexOf("<Name>A</Name>"));
        QVERIFY(text.contains("<Version>2.0</Version>"));
        // The record did not ask for a content checksum, so no such element may be written.
        QVERIFY(!text.contains("<Checksum>"));
    }

private:
    // Scans a repository holding the crafted entry and, as the generator would, copies what the
    // scan returns into an output repository and writes the index. The scan must refuse the
    // entry; the sentinel file where the crafted text points stays where it is, it is neither
    // copied nor listed, and nothing new appears outside the output folders.
    void checkCraftedRepositoryIsRefused(const QByteArray &entry, const QString &sentinel,
        const QString &error, const std::function<void(const QString &, const QString &)> &prepare,
        const QString &link = QString(), const QString &linkTarget = QString(),
        const QString &outside = QString())
    {
        QTemporaryDir dir;
        const QString work = dir.path() + QStringLiteral("/work");
        const QString repository = work + QStringLiteral("/repo");
        writeIndex(repository, entry);
        // The sentinel gets a checksum file as well, so that a scan or copy which did follow the
        // crafted text would find the complete pair and not fail by accident.
        writeFile(work + QLatin1Char('/') + sentinel, "sentinel");
        writeFile(work + QLatin1Char('/') + sentinel + QStringLiteral(".sha1"), "sentinel");
        // The order counts: the sentinel exists first, then the case arranges its own files, and
        // the link is made last, when its place has been cleared.
        prepare(work, repository);
        if (!link.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(work + QLatin1Char('/') + link).absolutePath()));
            QVERIFY(
                QFile::link(work + QLatin1Char('/') + linkTarget, work + QLatin1Char('/') + link));
        }
        // Taken after all the preparation, and of the whole temporary folder: anything that
        // appears later, inside or beside the repository, was made by the generator.
        const QStringList before = treeOf(dir.path());

        const QString output = dir.path() + QStringLiteral("/output");
        const QString meta = dir.path() + QStringLiteral("/meta");
        QString message;
        try {
            QStringList filter;
            // The refusal has to come from this call. Packing and metadata follow in the same
            // block, so that if the scan did let the entry through, its consequences would show in
            // the tree compared below.
            PackageInfoVector infos
                = createListOfRepositoryPackages({ repository }, &filter, Exclude);
            copyComponentData(
                {}, output, infos, QStringLiteral("7z"), Nuvex::AbstractArchive::Normal);
            copyMetaData(meta, output, infos, QStringLiteral("App"), QStringLiteral("1"), {});
        } catch (const Nuvex::Error &e) {
            message = e.message();
        }
        // The full text is compared, with the path of the index first and the offending path
        // second. An empty message, meaning that nothing was refused, fails here as well.
        QCOMPARE(message,
            QString(error).arg(
                repository + QStringLiteral("/Updates.xml"), work + QLatin1Char('/') + outside));
        // The output and meta folders are not in the earlier list, so even an empty one of them
        // would be noticed.
        QCOMPARE(treeOf(dir.path()), before);
        QCOMPARE(readFile(work + QLatin1Char('/') + sentinel), QByteArray("sentinel"));
    }
};

// Written out instead of using the Qt Test macro because the application object must work on the
// array that the tests can change. It sees the program name alone, while the real command line,
// with options such as a test name, goes to the test runner.
int main(int argc, char *argv[])
{
    appArgv[0] = argv[0];
    QCoreApplication app(appArgc, appArgv);
    tst_RepositoryGen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_repositorygen.moc"
