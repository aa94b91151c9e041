/*
 * Runs the core's metadata loading against small repositories that repogen makes from packages
 * written on the spot. A test usually builds a core for some repository URLs, fetches their
 * metadata, turns it into package sources and then asks for the offered packages; the steps depend
 * on each other in that order. PackageManagerCoreTestAccess lets a test take these steps singly
 * and look at, or alter, the core's state in between. The generated repositories are shared by the
 * tests, so one that has to change a repository's files works on a copy. Version comparison and
 * canceling are checked as well.
 */
#include "../repository/refusedport.h"
#include "messagecapture.h"
#include "repositoryfixtures.h"
#include "testfiles.h"

#include "installer/components/component.h"
#include "installer/components/componentmodel.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercoretestaccess.h"
#include "lumotools/repository/localpackage.h"
#include "lumotools/update/update.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QtTest>

using namespace Nuvex;
using RepositoryFixtures::runRepogen;
using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

// Lays out one package as repogen reads it: the description and script under meta/, one payload
// file under data/. With root "/p/ab" and name "A" the files are /p/ab/A/meta/package.xml,
// /p/ab/A/meta/install.qs and /p/ab/A/data/content.txt. Name and version go into the XML as they
// are, without escaping, so neither may hold characters such as & or <.
void writePackage(const QString &root, const QString &name, const QString &version)
{
    const QString meta = root + QLatin1Char('/') + name + QStringLiteral("/meta/");
    writeFile(meta + QStringLiteral("package.xml"),
        "<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>" + name.toUtf8()
            + "</DisplayName>\n <Version>" + version.toUtf8()
            + "</Version>\n <ReleaseDate>2024-01-01</ReleaseDate>\n"
              " <Script>install.qs</Script>\n</Package>\n");
    writeFile(meta + QStringLiteral("install.qs"), "function Component() {}\n");
    writeFile(root + QLatin1Char('/') + name + QStringLiteral("/data/content.txt"), name.toUtf8());
}

// The names are sorted so that a comparison does not depend on the order in which the core found
// the updates. The updates are only read here; the caller's pointers stay as they are.
QStringList names(const QList<LumoUpdater::Update *> &updates)
{
    QStringList result;
    for (const LumoUpdater::Update *update : updates)
        result.append(update->data(QStringLiteral("Name")).toString());
    result.sort();
    return result;
}

} // namespace

// The slots share the temporary folder and the two generated repositories, which initTestCase
// makes once. A core is made anew in each test, so fetch state and errors do not carry over from
// one test to the next.
class tst_MetadataLoading : public QObject
{
    Q_OBJECT

private:
    // All that the tests write lies below this folder, which QTemporaryDir removes when the test
    // object goes.
    QTemporaryDir m_temp;
    QString m_repositoryA; // A 1.0 and B 1.0
    QString m_repositoryC; // C 2.0

    std::unique_ptr<PackageManagerCore> makeCore(const QStringList &repositories)
    {
        QList<QUrl> urls;
        for (const QString &path : repositories)
            urls.append(QUrl::fromLocalFile(path));
        return RepositoryFixtures::makeCore(urls);
    }

    // Gives a test a repository it may edit: the copy goes to repos/<name> below the temporary
    // folder, and the generated original stays intact for the following rows and tests.
    QString copyRepository(const QString &from, const QString &name)
    {
        return RepositoryFixtures::copyRepository(
            from, m_temp.path() + QStringLiteral("/repos/") + name);
    }

private slots:
    // Qt Test calls this once before the other slots and runs none of them if it fails, so the
    // tests may take both repositories for granted.
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        const QString tmp = m_temp.path() + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(tmp));
        // On Unix, Qt takes its temporary folder from TMPDIR. It is set before repogen starts, so
        // that child process inherits it, and before the first core is made.
        qputenv("TMPDIR", tmp.toLocal8Bit());

        const QString packages = m_temp.path() + QStringLiteral("/packages");
        // A and B share one root and so end up in one repository; C has a root of its own. This
        // gives two repositories with three packages, the numbers
        // test_fetchBuildsSourcesAndOffersPackages counts on.
        writePackage(packages + QStringLiteral("/ab"), QStringLiteral("A"), QStringLiteral("1.0"));
        writePackage(packages + QStringLiteral("/ab"), QStringLiteral("B"), QStringLiteral("1.0"));
        writePackage(packages + QStringLiteral("/c"), QStringLiteral("C"), QStringLiteral("2.0"));
        m_repositoryA = m_temp.path() + QStringLiteral("/generated/ab");
        m_repositoryC = m_temp.path() + QStringLiteral("/generated/c");
        QString output;
        // Offered to whatever application reads them.
        const QStringList options { QStringLiteral("--app-name"),
            QStringLiteral("{AnyApplication}") };
        // The call that decides the check also fills output, so a failing repogen is reported with
        // its own words.
        QVERIFY2(
            runRepogen(
                options + QStringList { m_repositoryA, packages + QStringLiteral("/ab") }, &output),
            qPrintable(output));
        QVERIFY2(
            runRepogen(
                options + QStringList { m_repositoryC, packages + QStringLiteral("/c") }, &output),
            qPrintable(output));
    }

    // Goes through the whole sequence with two repositories: fetch, build the sources, list the
    // packages. After each step the matching state flag is checked, as the next step builds on it.
    void test_fetchBuildsSourcesAndOffersPackages()
    {
        const auto core = makeCore({ m_repositoryA, m_repositoryC });
        PackageManagerCoreTestAccess d(core.get());
        QStringList messages;
        // Connected before the fetch, because the message is sent while the fetch runs.
        connect(core.get(), &PackageManagerCore::metaJobInfoMessage, this,
            [&messages](const QString &message) { messages.append(message); });
        QVERIFY(d.fetchMetaInformationFromRepositories(AllMetadata));
        QVERIFY(d.repositoriesFetched());
        QVERIFY(messages.contains(QStringLiteral("Preparing meta information download...")));
        QVERIFY(d.addUpdateResourcesFromRepositories(true, false));
        QVERIFY(d.updateSourcesAdded());

        // The installer's own metadata first, then one folder per repository.
        QCOMPARE(d.packageSources().size(), 3);
        // The built-in source has priority 0 and the fetched folders have priority 1, which is how
        // the loop below tells them apart: 3 sources are 1 of its own plus 2 folders.
        QVERIFY(d.packageSources().contains(
            PackageSource(QUrl(QStringLiteral("resource://metadata/")), 0)));
        int folders = 0;
        // qAsConst keeps the range loop from detaching the container, which packageSources() hands
        // out by reference.
        for (const PackageSource &source : qAsConst(d.packageSources())) {
            if (source.priority == 1) {
                QVERIFY(QFile::exists(source.url.toLocalFile() + QStringLiteral("/Updates.xml")));
                ++folders;
            }
        }
        QCOMPARE(folders, 2);

        // The second remotePackages() call below is compared with this list pointer by pointer, so
        // equal names in newly made objects would not do.
        const QList<LumoUpdater::Update *> updates = d.remotePackages();
        QCOMPARE(names(updates), QStringList({ "A", "B", "C" }));
        QVERIFY(d.remotePackagesReady());
        // Kept until the next fetch.
        QCOMPARE(d.remotePackages(), updates);

        // A second regular build without a fetch in between changes nothing.
        const QSet<PackageSource> before = d.packageSources();
        // The marker shows whether the set was rebuilt. before is a copy with 3 sources, and the
        // insert goes into the core's own set, making 4. A rebuild would drop the marker and give
        // 3 again; 4 means the second call left the set alone.
        d.packageSources().insert(PackageSource(QUrl(QStringLiteral("file:///marker")), 1));
        QVERIFY(d.addUpdateResourcesFromRepositories(true, false));
        QCOMPARE(d.packageSources().size(), before.size() + 1);
    }

    // A repository on the local host that cannot be reached has to fail the fetch, set the Failure
    // status, name the URL that was asked for and leave the fetched flag unset.
    void test_unreachableRepositoryFailsTheFetch()
    {
        // Declared before the core and therefore destroyed after it, so it is there for as long as
        // the core can use the port.
        const RefusedPort closed;
        QVERIFY(closed.port());
        auto core = std::make_unique<PackageManagerCore>();
        core->settings().setDefaultRepositories({ Repository(
            QUrl(QStringLiteral("http://127.0.0.1:%1/repo").arg(closed.port())), true) });
        PackageManagerCoreTestAccess d(core.get());
        QVERIFY(!d.fetchMetaInformationFromRepositories(AllMetadata));
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        QVERIFY2(core->error().startsWith(
                     QStringLiteral("Failure to fetch repositories. Network error while "
                                    "downloading 'http://127.0.0.1:%1/repo/Updates.xml': ")
                         .arg(closed.port())),
            qPrintable(core->error()));
        QVERIFY(!d.repositoriesFetched());
    }

    // Having no repository is not an error for the fetch or for the source build. It becomes one
    // when there is no source left to search, which the second half brings about by hand.
    void test_withoutMetadataKeepsOwnSource()
    {
        const auto core = makeCore({});
        PackageManagerCoreTestAccess d(core.get());
        QVERIFY(d.fetchMetaInformationFromRepositories(IndexOnly));
        QVERIFY(d.addUpdateResourcesFromRepositories(true, false));
        QVERIFY(d.updateSourcesAdded());
        QVERIFY(d.compressedPackageSources().isEmpty());
        // No metadata at all: the search finds nothing and says so.
        d.packageSources().clear();
        QVERIFY(d.remotePackages().isEmpty());
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        QVERIFY2(core->error().startsWith(QStringLiteral("Cannot retrieve remote tree ")),
            qPrintable(core->error()));
        // The reason's own full stop ends the message; there is no second one.
        QVERIFY2(!core->error().endsWith(QLatin1String("..")), qPrintable(core->error()));
    }

    // A repository made for another application offers nothing to this one: the failure says
    // so instead of ending in an empty reason.
    void test_noPackageForThisApplicationIsNamed()
    {
        const QString packages = m_temp.path() + QStringLiteral("/packages-other");
        writePackage(packages, QStringLiteral("D"), QStringLiteral("1.0"));
        const QString repository = m_temp.path() + QStringLiteral("/generated/other");
        QString output;
        QVERIFY2(runRepogen({ QStringLiteral("--app-name"), QStringLiteral("SomeOtherProduct"),
                                repository, packages },
                     &output),
            qPrintable(output));

        const auto core = makeCore({ repository });
        // Takes the public route, which does fetching, source building and searching in one call,
        // so the error seen here is the one a caller of the core would get.
        QVERIFY(!core->fetchRemotePackagesTree());
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        const QString error = core->error();
        QVERIFY2(
            error.startsWith(QStringLiteral("Cannot retrieve remote tree ")), qPrintable(error));
        // Prefix, empty reason and full stop together would give exactly this text, so equality
        // with it means that no reason was filled in.
        QVERIFY2(error != QStringLiteral("Cannot retrieve remote tree ."), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("no package matched the application")),
            qPrintable(error));
        // The name in quotes is the one given to repogen above; the message has to say which
        // application the packages were made for.
        QVERIFY2(error.contains(QStringLiteral("\"SomeOtherProduct\"")), qPrintable(error));
    }

    // The last column is the "or" of the two before it: the core's general switch is on as soon as
    // one repository wants its checksums tested. The rows also fix how the text is read: "FALSE"
    // and "True" count whatever their case, and "no" counts as false.
    void test_checksumSwitchPerRepository_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("firstTest");
        QTest::addColumn<bool>("secondTest");
        QTest::addColumn<bool>("coreTest");
        QTest::newRow("true and FALSE")
            << QByteArray("true") << QByteArray("FALSE") << true << false << true;
        QTest::newRow("no and True")
            << QByteArray("no") << QByteArray("True") << false << true << true;
        QTest::newRow("false and false")
            << QByteArray("false") << QByteArray("false") << false << false << false;
    }

    void test_checksumSwitchPerRepository()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, firstTest);
        QFETCH(bool, secondTest);
        QFETCH(bool, coreTest);
        const QString one = copyRepository(m_repositoryA, QStringLiteral("one"));
        const QString two = copyRepository(m_repositoryC, QStringLiteral("two"));
        // Both copies get their own value before the core is made, so the fetch already sees the
        // edited indexes.
        for (const auto &entry : { qMakePair(one, first), qMakePair(two, second) }) {
            QByteArray xml = readFile(entry.first + QStringLiteral("/Updates.xml"));
            // Makes sure that the replacement has something to replace. Without this check, an
            // index written differently by repogen would stay unedited and the rows would fail for
            // a reason that is hard to see.
            QVERIFY(xml.contains("<Checksum>true</Checksum>"));
            xml.replace("<Checksum>true</Checksum>", "<Checksum>" + entry.second + "</Checksum>");
            writeFile(entry.first + QStringLiteral("/Updates.xml"), xml);
        }
        const auto core = makeCore({ one, two });
        PackageManagerCoreTestAccess d(core.get());
        QVERIFY(d.fetchMetaInformationFromRepositories(AllMetadata));
        QVERIFY(d.addUpdateResourcesFromRepositories(true, false));
        QCOMPARE(core->testChecksum(), coreTest);
        // Metadata need not come in the order of the repositories, so the expected value is chosen
        // by the repository's URL. The switch itself is looked up by the folder the metadata was
        // fetched into.
        for (const Metadata &metadata : d.metadataJob().metadata()) {
            const bool expected
                = metadata.repository.url() == QUrl::fromLocalFile(one) ? firstTest : secondTest;
            QCOMPARE(d.testChecksumFor(QUrl::fromLocalFile(metadata.directory)), expected);
        }
    }

    // A meta archive that fails its checksum is never unpacked: where unstable components are
    // allowed its component is shown unstable and cannot be checked, the mismatch is all that is
    // reported about it, and its script never runs. The intact archive shows that it would.
    void test_checksumMismatchLoadsNoScript_data()
    {
        QTest::addColumn<bool>("tampered");
        QTest::newRow("intact") << false;
        QTest::newRow("tampered") << true;
    }

    void test_checksumMismatchLoadsNoScript()
    {
        QFETCH(bool, tampered);
        const QString marker = m_temp.path() + QStringLiteral("/script-ran");
        // Both rows use the same marker path, and the intact row leaves the file behind. If it
        // stayed, the tampered row would find it and look as if its script had run.
        QFile::remove(marker);
        // Static, so repogen runs for the first row only. The script inside carries the marker's
        // path, which is the same for both rows.
        static QString generated;
        if (generated.isEmpty()) {
            const QString packages = m_temp.path() + QStringLiteral("/packages/marker");
            writePackage(packages, QStringLiteral("M"), QStringLiteral("1.0"));
            // Replaces the harmless script from writePackage(). This has to happen before repogen
            // runs, because the script is packed into the meta archive.
            writeFile(packages + QStringLiteral("/M/meta/install.qs"),
                "function Component() { installer.execute(\"/usr/bin/touch\", [\"" + marker.toUtf8()
                    + "\"]); }\n");
            generated = m_temp.path() + QStringLiteral("/generated/marker");
            QString output;
            QVERIFY2(runRepogen({ QStringLiteral("--app-name"), QStringLiteral("{AnyApplication}"),
                                    generated, packages },
                         &output),
                qPrintable(output));
        }
        const QString repository = copyRepository(generated, QStringLiteral("marker"));
        const QString archive = repository + QStringLiteral("/M/1.0meta.7z");
        // One byte more is enough to change the archive's hash, while the copied Updates.xml still
        // holds the hash of the intact one.
        if (tampered)
            writeFile(archive, readFile(archive) + 'x');

        const auto core = makeCore({ repository });
        core->settings().setAllowUnstableComponents(true);
        // The spy is set up before the fetch, during which the component is found to be unstable.
        QSignalSpy unstable(core.get(), &PackageManagerCore::unstableComponentFound);
        ComponentModel *model = core->defaultComponentModel();
        QVERIFY2(core->fetchRemotePackagesTree(), qPrintable(core->error()));
        Component *component = core->componentByName(QStringLiteral("M"));
        QVERIFY(component);
        QCOMPARE(QFile::exists(marker), !tampered);
        QCOMPARE(component->isUnstable(), tampered);
        QList<QVariantList> expected;
        if (tampered) {
            expected.append({ QStringLiteral("ShaMismatch"),
                QStringLiteral("SHA mismatch detected for component M"), QStringLiteral("M") });
        }
        // The spy is itself a list of argument lists, so the whole record is compared: one signal
        // with exactly these three arguments for the tampered row, none for the intact one. A
        // second report would fail the test too.
        QCOMPARE(QList<QVariantList>(unstable), expected);

        const QModelIndex index = model->indexFromComponentName(QStringLiteral("M"));
        QVERIFY(index.isValid());
        // No check box is shown for it, and a check asked for all the same changes nothing.
        QCOMPARE(model->data(index, Qt::CheckStateRole).isValid(), !tampered);
        model->setData(index, Qt::Checked, Qt::CheckStateRole);
        QCOMPARE(component->isSelected(), !tampered);
    }

    void test_malformedIndexFailsSourceBuild()
    {
        const auto core = makeCore({ m_repositoryA });
        PackageManagerCoreTestAccess d(core.get());
        QVERIFY(d.fetchMetaInformationFromRepositories(AllMetadata));
        // The fetch succeeded with a good index, and the file is broken only afterwards in the
        // fetched folder. The error therefore has to come from building the sources. value(0)
        // gives an empty entry instead of asserting if there is no metadata.
        const QString index
            = d.metadataJob().metadata().value(0).directory + QStringLiteral("/Updates.xml");
        writeFile(index, "<Updates><PackageUpdate></Updates>");
        MessageCapture capture;
        QVERIFY(!d.addUpdateResourcesFromRepositories(true, false));
        QCOMPARE(core->error(), QStringLiteral("Cannot add temporary update source information."));
        QVERIFY(capture.contains(
            QStringLiteral("Parse error in file ") + index + QStringLiteral(": ")));
        QVERIFY(!d.updateSourcesAdded());
    }

    // A SHA-1 in the offer decides alone, whatever the versions say: "2.0" over "1.0" with equal
    // sums needs no update, while "1.0" over "1.0" with different sums does. Without one, only a
    // higher version counts. The sums are compared with regard to case, so "ABC" and "abc" differ.
    void test_packageNeedsUpdate_data()
    {
        QTest::addColumn<QString>("offeredVersion");
        QTest::addColumn<QString>("offeredSha1");
        QTest::addColumn<QString>("installedVersion");
        QTest::addColumn<QString>("installedSha1");
        QTest::addColumn<bool>("needed");
        QTest::newRow("newer") << "1.0.1"
                               << ""
                               << "1.0"
                               << "" << true;
        QTest::newRow("equal") << "1.0"
                               << ""
                               << "1.0"
                               << "" << false;
        QTest::newRow("older") << "0.9"
                               << ""
                               << "1.0"
                               << "" << false;
        QTest::newRow("sha1 differs, same version") << "1.0"
                                                    << "abc"
                                                    << "1.0"
                                                    << "abd" << true;
        QTest::newRow("sha1 equal, newer version") << "2.0"
                                                   << "abc"
                                                   << "1.0"
                                                   << "abc" << false;
        QTest::newRow("sha1 case differs") << "1.0"
                                           << "ABC"
                                           << "1.0"
                                           << "abc" << true;
    }

    void test_packageNeedsUpdate()
    {
        QFETCH(QString, offeredVersion);
        QFETCH(QString, offeredSha1);
        QFETCH(QString, installedVersion);
        QFETCH(QString, installedSha1);
        QFETCH(bool, needed);
        LumoUpdater::UpdateInfo info;
        info.data.insert(QStringLiteral("Name"), QStringLiteral("A"));
        info.data.insert(QStringLiteral("Version"), offeredVersion);
        // An empty column means that the offer has no ContentSha1 entry at all, as opposed to an
        // entry with an empty value.
        if (!offeredSha1.isEmpty())
            info.data.insert(QStringLiteral("ContentSha1"), offeredSha1);
        const LumoUpdater::Update update(PackageSource(QUrl(QStringLiteral("file:///r")), 1), info);
        LumoUpdater::LocalPackage installed;
        installed.name = QStringLiteral("A");
        installed.version = installedVersion;
        installed.contentSha1 = installedSha1;
        PackageManagerCore core;
        QCOMPARE(
            PackageManagerCoreTestAccess(&core).packageNeedsUpdate(installed, &update), needed);
    }

    void test_cancelMetaInfoJobEndsTheRun()
    {
        const auto core = makeCore({ m_repositoryA });
        PackageManagerCoreTestAccess d(core.get());
        int finished = 0;
        connect(&d.metadataJob(), &Job::finished, this, [&finished] { ++finished; });
        // Cancels from within the job's own message, at a moment when the job is running and the
        // fetch has not returned. Further messages may repeat the request; the count below shows
        // that finished is still sent once.
        connect(&d.metadataJob(), &Job::infoMessage, core.get(),
            [&core](Job *, const QString &) { core->cancelMetaInfoJob(); });
        QVERIFY(!d.fetchMetaInformationFromRepositories(AllMetadata));
        QCOMPARE(d.metadataJob().error(), 1);
        QCOMPARE(core->error(), QStringLiteral("Metadata download canceled."));
        QCOMPARE(finished, 1);
    }
};

// Supplies main(). The moc output is included below because a class with Q_OBJECT is declared in
// this source file and not in a header.
QTEST_MAIN(tst_MetadataLoading)

#include "tst_metadataloading.moc"
