#include "installer/system/utils.h"
#include "lumotools/repository/localpackagehub.h"
#include "lumotools/repository/updatesinfo.h"
#include "testfiles.h"
#include "xmlfixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <csignal>
#include <sys/resource.h>

using LumoUpdater::LocalPackage;
using LumoUpdater::LocalPackageHub;
using LumoUpdater::UpdateInfo;
using LumoUpdater::UpdatesInfo;

namespace {

QString dataFile(const QString &name)
{
    return QStringLiteral(SANDREL_TEST_DATA "/") + name;
}

// The two records of the golden file, added as the installer adds them.
void addGoldenPackages(LocalPackageHub &hub)
{
    hub.setApplicationName(QStringLiteral("Sandrel Example"));
    hub.setApplicationVersion(QStringLiteral("1.0.0"));
    hub.setToday(QDate(2026, 5, 4));
    // Added out of name order: the file lists packages by name.
    hub.addPackage(QStringLiteral("org.example.plugin"), QStringLiteral("1.0"),
        QStringLiteral("Plug-in"), QString(), QString(), QStringList(), QStringList(), false, false,
        0, QStringLiteral("org.example.base"), false, false, QString());
    hub.addPackage(QStringLiteral("org.example.base"), QStringLiteral("1.0"),
        QStringLiteral("Base"), QStringLiteral("org.example.tree.base"),
        QStringLiteral("The base & its \"parts\""),
        { QStringLiteral("org.example.lib"), QStringLiteral("org.example.tools") },
        { QStringLiteral("org.example.auto") }, true, true, std::numeric_limits<quint64>::max(),
        QString(), true, true, QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    // An update keeps everything but the version and records the day of the update.
    hub.setToday(QDate(2026, 6, 1));
    hub.addPackage(QStringLiteral("org.example.base"), QStringLiteral("2.0"),
        QStringLiteral("Changed"), QStringLiteral("changed"), QStringLiteral("changed"),
        QStringList(), QStringList(), false, false, 1, QStringLiteral("changed"), false, false,
        QString());
}

// What an installation does with a repository index: its packages are recorded, and the file
// written, only when the index loads. The index's error otherwise.
QString recordIndex(
    const QString &indexFile, const QString &componentsFile, QList<LocalPackage> *written)
{
    UpdatesInfo info;
    info.setFileName(indexFile);
    if (!info.isValid())
        return info.errorString();
    LocalPackageHub hub;
    hub.setFileName(componentsFile);
    hub.setApplicationName(info.applicationName());
    hub.setApplicationVersion(info.applicationVersion());
    const QList<UpdateInfo> entries = info.updatesInfo();
    for (const UpdateInfo &entry : entries) {
        const auto text
            = [&entry](const char *key) { return entry.data.value(QLatin1String(key)).toString(); };
        const auto names = [&text](const char *key) {
            return text(key).split(Nuvex::commaRegExp(), Qt::SkipEmptyParts);
        };
        hub.addPackage(text("Name"), text("Version"), text("DisplayName"), text("TreeName"),
            text("Description"), names("Dependencies"), names("AutoDependOn"),
            text("ForcedInstallation") == QLatin1String("true"),
            text("Virtual") == QLatin1String("true"), text("UncompressedSize").toULongLong(),
            text("inheritVersionFrom"), text("Checkable") == QLatin1String("true"), false,
            text("ContentSha1"));
    }
    *written = hub.packageInfos();
    if (!hub.writeToDisk())
        return QStringLiteral("not written");
    return QString();
}

} // namespace

class tst_LocalPackageHub : public QObject
{
    Q_OBJECT

private slots:
    void writeToDisk_matchesGoldenFileAndReadsBack()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));

        QList<LocalPackage> written;
        {
            LocalPackageHub hub;
            hub.setFileName(fileName);
            QCOMPARE(hub.error(), int(LocalPackageHub::NotYetReadError));
            addGoldenPackages(hub);
            written = hub.packageInfos();
            QVERIFY(hub.writeToDisk());
        }
        QCOMPARE(TestFiles::readFile(fileName),
            TestFiles::readFile(dataFile(QStringLiteral("components.golden.xml"))));
        QCOMPARE(QFile::permissions(fileName),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser
                | QFile::ReadGroup | QFile::ReadOther);

        LocalPackageHub reader;
        reader.setFileName(fileName);
        QCOMPARE(reader.error(), int(LocalPackageHub::NoError));
        QVERIFY(reader.errorString().isEmpty());
        QCOMPARE(reader.applicationName(), QStringLiteral("Sandrel Example"));
        QCOMPARE(reader.applicationVersion(), QStringLiteral("1.0.0"));
        QCOMPARE(reader.packageInfoCount(), 2);
        QCOMPARE(reader.packageInfos(), written);
        QCOMPARE(written.at(0).version, QStringLiteral("2.0"));
        QCOMPARE(written.at(0).title, QStringLiteral("Base"));
        QCOMPARE(written.at(0).installDate, QDate(2026, 5, 4));
        QVERIFY(written.at(1).lastUpdateDate.isNull());
    }

    void destructor_writesChanges()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        {
            LocalPackageHub hub;
            hub.setFileName(fileName);
            addGoldenPackages(hub);
        }
        QCOMPARE(TestFiles::readFile(fileName),
            TestFiles::readFile(dataFile(QStringLiteral("components.golden.xml"))));
    }

    void refresh_readsTolerantly()
    {
        LocalPackageHub hub;
        hub.setFileName(dataFile(QStringLiteral("components.mixed.xml")));
        QCOMPARE(hub.error(), int(LocalPackageHub::NoError));
        QCOMPARE(hub.applicationName(), QStringLiteral("Second"));
        QCOMPARE(hub.applicationVersion(), QStringLiteral("3.0"));
        // The empty "Package" adds nothing, the nameless one is kept under the empty name and
        // the later "dup" replaces the earlier.
        QCOMPARE(hub.packageInfoCount(), 2);
        const QList<LocalPackage> packages = hub.packageInfos();
        QCOMPARE(packages.at(0).name, QString());
        QCOMPARE(packages.at(0).title, QStringLiteral("No name"));
        QCOMPARE(packages.at(1).version, QStringLiteral("2.0"));
        QCOMPARE(packages.at(1).size, quint64(0));
        QVERIFY(packages.at(1).dependencies.isEmpty());

        // Without the later duplicate, the first record shows how each field is read.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        QByteArray content = TestFiles::readFile(dataFile(QStringLiteral("components.mixed.xml")));
        content.replace("<Name>dup</Name>\n        <Version>2.0</Version>",
            "<Name>other</Name>\n        <Version>2.0</Version>");
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        hub.setFileName(fileName);
        const LocalPackage first = hub.packageInfos().at(1);
        QCOMPARE(first.name, QStringLiteral("dup"));
        QCOMPARE(first.size, quint64(12));
        QVERIFY(first.checkable);
        QVERIFY(first.forcedInstallation);
        QVERIFY(!first.virtualPackage);
        QVERIFY(!first.expandedByDefault);
        QCOMPARE(first.dependencies, QStringList({ QStringLiteral("a"), QStringLiteral("b") }));
        QCOMPARE(first.autoDependOn, QStringList { QStringLiteral("c") });
        QVERIFY(first.installDate.isNull());
        QVERIFY(first.inheritVersionFrom.isEmpty());
    }

    void refresh_reportsUnreadableFile_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("valid");

        const QString missing = dataFile(QStringLiteral("missing.xml"));
        QTest::newRow("missing file")
            << missing << int(LocalPackageHub::NotYetReadError)
            << QStringLiteral("The file %1 does not exist.").arg(missing) << true;
        const QString folder = QStringLiteral(SANDREL_TEST_DATA);
        QTest::newRow("folder") << folder << int(LocalPackageHub::CouldNotReadError)
                                << QStringLiteral("Cannot open %1.").arg(folder) << false;
        // A FIFO would block the open for ever; it is refused like a folder.
        static QTemporaryDir fifoFolder;
        const QString fifo = fifoFolder.filePath(QStringLiteral("components.xml"));
        ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
        QTest::newRow("FIFO") << fifo << int(LocalPackageHub::CouldNotReadError)
                              << QStringLiteral("Cannot open %1.").arg(fifo) << false;
        const QString broken = dataFile(QStringLiteral("components.broken.xml"));
        QTest::newRow("not well-formed")
            << broken << int(LocalPackageHub::InvalidXmlError)
            << QStringLiteral("Parse error in %1 at 3, 11: Opening and ending tag mismatch.")
                   .arg(broken)
            << false;
        const QString wrongRoot = dataFile(QStringLiteral("components.wrongroot.xml"));
        QTest::newRow("wrong root")
            << wrongRoot << int(LocalPackageHub::InvalidContentError)
            << QStringLiteral("%1 contains invalid content: Root element Updates unexpected, "
                              "should be 'Packages'.")
                   .arg(wrongRoot)
            << false;
    }

    void refresh_reportsUnreadableFile()
    {
        QFETCH(QString, fileName);
        QFETCH(int, error);
        QFETCH(QString, message);
        QFETCH(bool, valid);

        LocalPackageHub hub;
        hub.setFileName(fileName);
        QCOMPARE(hub.error(), error);
        QCOMPARE(hub.errorString(), message);
        QCOMPARE(hub.isValid(), valid);
        QCOMPARE(hub.packageInfoCount(), 0);
    }

    void refresh_refusesDeeplyNestedFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        QVERIFY(writeDeeplyNestedXml(fileName, "<Packages><Package>", "</Package></Packages>"));

        LocalPackageHub hub;
        hub.setFileName(fileName);
        QCOMPARE(hub.error(), int(LocalPackageHub::InvalidXmlError));
        QVERIFY(hub.errorString().endsWith(QLatin1String("elements nested more than 64 deep")));
        QCOMPARE(hub.packageInfoCount(), 0);
    }

    void refresh_refusesCharactersXmlForbids_data()
    {
        QTest::addColumn<QByteArray>("title");
        QTest::addColumn<QString>("message");
        const QString badReference = QStringLiteral("Invalid character reference.");
        QTest::newRow("U+FFFE reference") << QByteArray("&#xFFFE;") << badReference;
        QTest::newRow("control character reference") << QByteArray("&#x1b;") << badReference;
        QTest::newRow("NUL reference") << QByteArray("&#0;") << badReference;
        QTest::newRow("invalid UTF-8")
            << QByteArray("\xc3(") << QStringLiteral("Encountered incorrectly encoded content.");
    }

    void refresh_refusesCharactersXmlForbids()
    {
        QFETCH(QByteArray, title);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        TestFiles::writeFile(fileName,
            "<Packages><ApplicationName>A</ApplicationName><Package><Name>p</Name><Title>" + title
                + "</Title></Package></Packages>");

        LocalPackageHub hub;
        hub.setFileName(fileName);
        QCOMPARE(hub.error(), int(LocalPackageHub::InvalidXmlError));
        QVERIFY2(
            hub.errorString().startsWith(QStringLiteral("Parse error in %1 at 1, ").arg(fileName)),
            qPrintable(hub.errorString()));
        QVERIFY2(hub.errorString().endsWith(QStringLiteral(": ") + message),
            qPrintable(hub.errorString()));
        QVERIFY(!hub.isValid());
        QCOMPARE(hub.packageInfoCount(), 0);
        QVERIFY(hub.applicationName().isEmpty());
    }

    // A file that ends inside a UTF-8 sequence holds bytes that are no UTF-8, also after its root.
    void refresh_refusesFileEndingInsideACharacter_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::newRow("lead byte alone") << QByteArray("\xc3");
        QTest::newRow("two of three bytes") << QByteArray("\xe2\x82");
        QTest::newRow("three of four bytes") << QByteArray("\n\xf0\x9f\x98");
    }

    void refresh_refusesFileEndingInsideACharacter()
    {
        QFETCH(QByteArray, tail);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        TestFiles::writeFile(fileName,
            "<Packages><ApplicationName>A</ApplicationName><Package><Name>p</Name></Package>"
            "</Packages>"
                + tail);

        LocalPackageHub hub;
        hub.setFileName(fileName);
        QCOMPARE(hub.error(), int(LocalPackageHub::InvalidXmlError));
        QVERIFY2(hub.errorString().endsWith(
                     QStringLiteral(": Encountered incorrectly encoded content.")),
            qPrintable(hub.errorString()));
        QCOMPARE(hub.packageInfoCount(), 0);
    }

    // The file is the installation's only record of what it holds: a record that would not read
    // back as it is fails the write, and the earlier file stays as it was.
    void writeToDisk_refusesWhatWouldNotReadBack_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QStringList>("dependencies");
        QTest::addColumn<QString>("applicationName");
        const QString plain = QStringLiteral("plain");
        const QString app = QStringLiteral("App");
        QTest::newRow("U+FFFE in a title")
            << QString(QChar(0xfffe)) << plain << QStringList() << app;
        QTest::newRow("control character in a title")
            << QStringLiteral("a\x1b[31m") << plain << QStringList() << app;
        QTest::newRow("NUL in a description") << plain << QString(QChar(0)) << QStringList() << app;
        QTest::newRow("lone surrogate in a description")
            << plain << QString(QChar(0xd800)) << QStringList() << app;
        QTest::newRow("description of white space only")
            << plain << QStringLiteral(" \n ") << QStringList() << app;
        QTest::newRow("dependency with a comma")
            << plain << plain << QStringList { QStringLiteral("a,b") } << app;
        QTest::newRow("empty dependency") << plain << plain << QStringList { QString() } << app;
        QTest::newRow("U+FFFF in the application name")
            << plain << plain << QStringList() << QString(QChar(0xffff));
    }

    void writeToDisk_refusesWhatWouldNotReadBack()
    {
        QFETCH(QString, title);
        QFETCH(QString, description);
        QFETCH(QStringList, dependencies);
        QFETCH(QString, applicationName);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        QVERIFY(QFile::copy(dataFile(QStringLiteral("components.golden.xml")), fileName));
        const QByteArray before = TestFiles::readFile(fileName);

        LocalPackageHub hub;
        hub.setFileName(fileName);
        hub.setApplicationName(applicationName);
        hub.addPackage(QStringLiteral("org.example.third"), QStringLiteral("1.0"), title, QString(),
            description, dependencies, {}, false, false, 0, QString(), false, false, QString());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot write ")));
        QVERIFY(!hub.writeToDisk());
        QCOMPARE(TestFiles::readFile(fileName), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList { QStringLiteral("components.xml") });

        // The hub keeps its changes; once the record is mended, the file is written.
        QVERIFY(hub.removePackage(QStringLiteral("org.example.third")));
        hub.setApplicationName(QStringLiteral("App"));
        QVERIFY(hub.writeToDisk());
        LocalPackageHub reader;
        reader.setFileName(fileName);
        QCOMPARE(reader.packageInfoCount(), 2);
    }

    // From every index that loads, the file is written and reads back equal; from one that does
    // not, nothing is written.
    void writeToDisk_recordsOfLoadedIndexReadBackEqual_data()
    {
        QTest::addColumn<QByteArray>("packages");
        QTest::addColumn<QString>("error");

        const QByteArray package = "<PackageUpdate><Name>org.example.p</Name>";
        const QByteArray rest = "<ReleaseDate>2026-01-01</ReleaseDate></PackageUpdate>";
        QTest::newRow("markup characters") << package
                + "<DisplayName>&lt;a &amp; b&gt; ]]&gt; \"'</DisplayName>"
                  "<Version>1.0</Version>"
                + rest << QString();
        QTest::newRow("line ends and tabs") << package
                + "<DisplayName>a&#xD;&#xA;b\r\nc\td</DisplayName>"
                  "<Description>  padded  </Description><Version>1.0</Version>"
                + rest << QString();
        QTest::newRow("characters beyond the BMP and near the forbidden ones") << package
                + "<DisplayName>\xf0\x9f\x98\x80 &#xFFFD; &#xFDD0; &#x10FFFF; &#x85;"
                  "</DisplayName><Version>1.0</Version>"
                + rest << QString();
        QTest::newRow("dependencies and sizes") << package
                + "<DisplayName>P</DisplayName><Version inheritVersionFrom=\"b\">2</Version>"
                  "<Dependencies>a, b,c,,</Dependencies><AutoDependOn>x</AutoDependOn>"
                  "<UpdateFile UncompressedSize=\"12345\"/><ForcedInstallation>true"
                  "</ForcedInstallation><ContentSha1>abc</ContentSha1>"
                + rest << QString();
        QTest::newRow("two packages") << package + "<Version>1</Version>" + rest
                + "<PackageUpdate><Name>org.example.q</Name><Version>1</Version>"
                + rest << QString();
        QTest::newRow("U+FFFE in a title")
            << package + "<DisplayName>a&#xFFFE;</DisplayName><Version>1.0</Version>" + rest
            << QStringLiteral("Invalid character reference.");
        QTest::newRow("version leaving its folder")
            << package + "<DisplayName>P</DisplayName><Version>../../x</Version>" + rest
            << QStringLiteral("Updates.xml contains invalid content: Version \"../../x\" of "
                              "package \"org.example.p\" cannot be used in a file name.");
    }

    void writeToDisk_recordsOfLoadedIndexReadBackEqual()
    {
        QFETCH(QByteArray, packages);
        QFETCH(QString, error);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString indexFile = dir.filePath(QStringLiteral("Updates.xml"));
        TestFiles::writeFile(indexFile,
            "<Updates><ApplicationName>App &amp; Co</ApplicationName>"
            "<ApplicationVersion>1.0</ApplicationVersion>"
                + packages + "</Updates>");
        const QString componentsFile = dir.filePath(QStringLiteral("components.xml"));

        QList<LocalPackage> written;
        const QString result = recordIndex(indexFile, componentsFile, &written);
        if (!error.isEmpty()) {
            QVERIFY2(result.endsWith(error), qPrintable(result));
            QVERIFY(!QFile::exists(componentsFile));
            return;
        }
        QCOMPARE(result, QString());

        LocalPackageHub reader;
        reader.setFileName(componentsFile);
        QCOMPARE(reader.error(), int(LocalPackageHub::NoError));
        QCOMPARE(reader.applicationName(), QStringLiteral("App & Co"));
        QCOMPARE(reader.packageInfos(), written);
        // Written again from what was read, the file does not change.
        const QByteArray bytes = TestFiles::readFile(componentsFile);
        reader.addPackage(QStringLiteral("zz"), QStringLiteral("1"), QString(), QString(),
            QString(), {}, {}, false, false, 0, QString(), false, false, QString());
        QVERIFY(reader.removePackage(QStringLiteral("zz")));
        QVERIFY(reader.writeToDisk());
        QCOMPARE(TestFiles::readFile(componentsFile), bytes);
    }

    void writeToDisk_missingFileStaysMissingUntilRecordAdded()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        LocalPackageHub hub;
        hub.setFileName(fileName);
        QVERIFY(hub.isValid());
        hub.clearPackageInfos();
        QVERIFY(hub.writeToDisk());
        QVERIFY(!QFile::exists(fileName));

        QVERIFY(!hub.removePackage(QStringLiteral("unknown")));
        hub.addPackage(QStringLiteral("a"), QStringLiteral("1"), QString(), QString(), QString(),
            {}, {}, false, false, 0, QString(), false, false, QString());
        QVERIFY(hub.writeToDisk());
        QVERIFY(QFile::exists(fileName));

        // Clearing an existing file rewrites it with the application elements only.
        hub.setApplicationName(QStringLiteral("App"));
        QVERIFY(hub.removePackage(QStringLiteral("a")));
        QVERIFY(hub.writeToDisk());
        QCOMPARE(TestFiles::readFile(fileName),
            QByteArray("<Packages>\n    <ApplicationName>App</ApplicationName>\n"
                       "    <ApplicationVersion></ApplicationVersion>\n</Packages>\n"));
    }

    // The document is built once for a run's journal and for the file written after it: every
    // change in between must reach both.
    void document_followsEveryChangeAfterItWasTaken_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("marksModified");
        QTest::newRow("new package") << 0 << true;
        QTest::newRow("updated package") << 1 << true;
        QTest::newRow("removed package") << 2 << true;
        QTest::newRow("all packages cleared") << 3 << true;
        QTest::newRow("application name") << 4 << false;
        QTest::newRow("application version") << 5 << false;
    }

    void document_followsEveryChangeAfterItWasTaken()
    {
        QFETCH(int, change);
        QFETCH(bool, marksModified);
        const auto applyChange = [change](LocalPackageHub &hub) {
            hub.setToday(QDate(2026, 7, 1));
            switch (change) {
            case 0:
                hub.addPackage(QStringLiteral("org.example.new"), QStringLiteral("3.0"),
                    QStringLiteral("New"), QString(), QString(), QStringList(), QStringList(),
                    false, false, 7, QString(), false, false, QString());
                break;
            case 1:
                hub.addPackage(QStringLiteral("org.example.plugin"), QStringLiteral("1.1"),
                    QString(), QString(), QString(), QStringList(), QStringList(), false, false, 0,
                    QString(), false, false, QString());
                break;
            case 2:
                QVERIFY(hub.removePackage(QStringLiteral("org.example.plugin")));
                break;
            case 3:
                hub.clearPackageInfos();
                break;
            case 4:
                hub.setApplicationName(QStringLiteral("Renamed"));
                break;
            case 5:
                hub.setApplicationVersion(QStringLiteral("9.9"));
                break;
            }
        };

        LocalPackageHub fresh;
        addGoldenPackages(fresh);
        const QByteArray before = fresh.document();
        applyChange(fresh);
        LocalPackageHub reference;
        addGoldenPackages(reference);
        applyChange(reference);
        const QByteArray expected = reference.document();
        QVERIFY(!expected.isEmpty());
        QVERIFY(expected != before);
        QCOMPARE(fresh.document(), expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        LocalPackageHub hub;
        hub.setFileName(fileName);
        addGoldenPackages(hub);
        QVERIFY(hub.writeToDisk());
        QCOMPARE(TestFiles::readFile(fileName), before);
        QCOMPARE(hub.document(), before);
        applyChange(hub);
        QCOMPARE(hub.document(), expected);
        QVERIFY(hub.writeToDisk());
        QCOMPARE(TestFiles::readFile(fileName), marksModified ? expected : before);
    }

    void setFileName_sameNameKeepsChangesRefreshDropsThem()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        QVERIFY(QFile::copy(dataFile(QStringLiteral("components.golden.xml")), fileName));

        LocalPackageHub hub;
        hub.setFileName(fileName);
        QCOMPARE(hub.packageInfoCount(), 2);
        QVERIFY(hub.removePackage(QStringLiteral("org.example.base")));
        hub.setFileName(fileName);
        QCOMPARE(hub.packageInfoCount(), 1);
        hub.refresh();
        QCOMPARE(hub.packageInfoCount(), 2);
        // Nothing changed since the refresh: nothing is written on destruction.
        QVERIFY(QFile::remove(fileName));
        QVERIFY(hub.writeToDisk());
        QVERIFY(!QFile::exists(fileName));
    }

    void writeToDisk_reportsUnopenableFileAndRetries()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A file where the folder should be: the file cannot be created.
        QFile blocker(dir.filePath(QStringLiteral("target")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString fileName = dir.filePath(QStringLiteral("target/components.xml"));

        LocalPackageHub hub;
        hub.setFileName(fileName);
        addGoldenPackages(hub);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot write")));
        QVERIFY(!hub.writeToDisk());

        // Still modified: once the folder exists, the next call writes the file.
        QVERIFY(QFile::remove(blocker.fileName()));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("target")));
        QVERIFY(hub.writeToDisk());
        QCOMPARE(TestFiles::readFile(fileName),
            TestFiles::readFile(dataFile(QStringLiteral("components.golden.xml"))));
    }

    // A link swapped in at the file's name (to a file outside the installation) is replaced by
    // the new file; what it pointed to stays as it was.
    void writeToDisk_replacesLinkAtItsName()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString outside = dir.filePath(QStringLiteral("outside.xml"));
        QVERIFY(QFile::copy(dataFile(QStringLiteral("components.golden.xml")), outside));
        const QByteArray before = TestFiles::readFile(outside);
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("T"))));
        const QString fileName = dir.filePath(QStringLiteral("T/components.xml"));
        QVERIFY(QFile::link(outside, fileName));

        LocalPackageHub hub;
        hub.setFileName(fileName);
        QCOMPARE(hub.packageInfoCount(), 2);
        hub.addPackage(QStringLiteral("org.example.third"), QStringLiteral("1.0"), QString(),
            QString(), QString(), {}, {}, false, false, 0, QString(), false, false, QString());
        QVERIFY(hub.writeToDisk());

        QCOMPARE(TestFiles::readFile(outside), before);
        QVERIFY(!QFileInfo(fileName).isSymLink());
        LocalPackageHub reader;
        reader.setFileName(fileName);
        QCOMPARE(reader.packageInfoCount(), 3);
        QCOMPARE(QFileInfo(fileName).permissions() & 0x0777,
            QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther);
    }

    // A write that fails half-way (here: the file-size limit of the process) must leave the
    // earlier file as it was and report the failure.
    void writeToDisk_failedWriteKeepsOldFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        QVERIFY(QFile::copy(dataFile(QStringLiteral("components.golden.xml")), fileName));
        const QByteArray before = TestFiles::readFile(fileName);

        LocalPackageHub hub;
        hub.setFileName(fileName);
        hub.addPackage(QStringLiteral("org.example.third"), QStringLiteral("1.0"), QString(),
            QString(), QString(), {}, {}, false, false, 0, QString(), false, false, QString());

        rlimit original {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &original), 0);
        rlimit limited = original;
        limited.rlim_cur = 256;
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot write")));
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const bool written = hub.writeToDisk();
        setrlimit(RLIMIT_FSIZE, &original);
        std::signal(SIGXFSZ, previousHandler);

        QVERIFY(!written);
        QCOMPARE(TestFiles::readFile(fileName), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList { QStringLiteral("components.xml") });
        QVERIFY(hub.writeToDisk());
        LocalPackageHub reader;
        reader.setFileName(fileName);
        QCOMPARE(reader.packageInfoCount(), 3);
    }
};

QTEST_GUILESS_MAIN(tst_LocalPackageHub)

#include "tst_localpackagehub.moc"
