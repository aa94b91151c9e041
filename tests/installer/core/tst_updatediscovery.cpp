// Which repository packages the updater offers against what is installed, and when the package
// manager sends the user to the updater first.

#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/interaction/messageboxhandler.h"
#include "lumotools/update/update.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Nuvex;

namespace {

using Values = QMap<QString, QString>;

// A repository package: Name, Version and ReleaseDate as given unless the values say otherwise;
// a value "<absent>" leaves the key out.
std::unique_ptr<LumoUpdater::Update> package(const Values &values)
{
    // DisplayName starts out as the Name so a row need not spell it out; the loop runs afterwards,
    // so a DisplayName given in the values replaces it.
    LumoUpdater::UpdateInfo info;
    info.data.insert(QStringLiteral("DisplayName"), values.value(QStringLiteral("Name")));
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // A key that is left out and a key with an empty value are different cases: the rows below
        // expect "Essential" set to an empty string to get B offered, while B without the key is
        // not. That is why leaving a key out needs its own marker.
        if (it.value() != QLatin1String("<absent>"))
            info.data.insert(it.key(), it.value());
    }
    // The caller owns the result and passes only the raw pointer to fetchPackagesTree(), so it has
    // to keep the unique_ptr in scope while the core works on the package.
    return std::make_unique<LumoUpdater::Update>(
        PackageSource(QUrl::fromLocalFile(QDir::tempPath()), 0), info);
}

// Builds the record of what is on disk. One date serves as both install and last update date, so a
// test sets a single day for the release date to be measured against.
LumoUpdater::LocalPackage installedPackage(
    const QString &name, const QString &version, const QString &sha1, const QDate &lastUpdate)
{
    LumoUpdater::LocalPackage record;
    record.name = name;
    record.title = name;
    record.version = version;
    record.contentSha1 = sha1;
    record.lastUpdateDate = lastUpdate;
    record.installDate = lastUpdate;
    return record;
}

QStringList names(const QList<Component *> &components)
{
    QStringList result;
    for (const Component *component : components)
        result.append(component->name());
    // Sorting makes the comparisons independent of the order in which the core lists its
    // components. Expected lists therefore have to be written in sorted order too.
    result.sort();
    return result;
}

} // namespace

// Lets a Values travel through a QVariant, which addColumn() and QFETCH rely on. The macro has to
// stand outside any namespace, and it takes the alias because the comma in QMap<QString, QString>
// would split the macro argument.
Q_DECLARE_METATYPE(Values)

class tst_UpdateDiscovery : public QObject
{
    Q_OBJECT

private slots:
    // The spies store signal arguments as QVariants, and the tests read the component list back
    // out of them; registering the type before the first test makes that possible.
    void initTestCase() { qRegisterMetaType<QList<Component *>>(); }

    // One repository package against the installed A 1.0 (content "aaa", last updated on
    // 2021-06-01).
    void updater_offers_data()
    {
        QTest::addColumn<Values>("remote");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<bool>("essential");

        // The base row passes every check: 2.0 is above the installed 1.0, and July 1 is after the
        // last update on June 1. Each later row built from it changes what it needs to test one
        // rule.
        const Values a { { "Name", "A" }, { "Version", "2.0" }, { "ReleaseDate", "2021-07-01" } };
        // The first map is taken by value, so the shared base stays as it is. insert() overwrites
        // an existing key, which lets a row replace the Version or ReleaseDate as well as add new
        // keys.
        auto with = [](Values values, const Values &more) {
            for (auto it = more.cbegin(); it != more.cend(); ++it)
                values.insert(it.key(), it.value());
            return values;
        };

        QTest::newRow("newer version") << a << QStringList { "A" } << false;
        QTest::newRow("equal version")
            << with(a, { { "Version", "1.0" } }) << QStringList() << false;
        QTest::newRow("older version")
            << with(a, { { "Version", "0.9" } }) << QStringList() << false;
        // Differing content is enough on its own: "bbb" against the installed "aaa" gets A offered
        // although both versions are 1.0.
        QTest::newRow("other content, equal version")
            << with(a, { { "Version", "1.0" }, { "ContentSha1", "bbb" } }) << QStringList { "A" }
            << false;
        // Matching content wins over the version: with "aaa" on both sides there is nothing to
        // fetch, even though 2.0 is above 1.0.
        QTest::newRow("same content, newer version")
            << with(a, { { "ContentSha1", "aaa" } }) << QStringList() << false;
        QTest::newRow("released before the last update")
            << with(a, { { "ReleaseDate", "2021-05-01" } }) << QStringList() << false;
        // The boundary belongs to the offered side: only a release strictly before the last update
        // is held back, so June 1 against June 1 still counts.
        QTest::newRow("released on the day of the last update")
            << with(a, { { "ReleaseDate", "2021-06-01" } }) << QStringList { "A" } << false;
        QTest::newRow("empty release date")
            << with(a, { { "ReleaseDate", "" } }) << QStringList { "A" } << false;
        // Month 13 gives no valid QDate. A date that cannot be read does not hold the update back,
        // and the version decides.
        QTest::newRow("invalid release date")
            << with(a, { { "ReleaseDate", "2021-13-01" } }) << QStringList { "A" } << false;
        QTest::newRow("essential update")
            << with(a, { { "Essential", "TRUE" } }) << QStringList { "A" } << true;
        // ForcedUpdate raises the same flag as Essential for an installed package, so
        // foundEssentialUpdate() does not tell the two apart.
        QTest::newRow("forced update")
            << with(a, { { "ForcedUpdate", "true" } }) << QStringList { "A" } << true;

        // B has no installed record, so there is no version to compare with; only Essential or
        // Replaces can get it offered.
        const Values b { { "Name", "B" }, { "Version", "1.0" }, { "ReleaseDate", "2021-07-01" } };
        QTest::newRow("not installed") << b << QStringList() << false;
        QTest::newRow("not installed, Essential false")
            << with(b, { { "Essential", "false" } }) << QStringList() << false;
        QTest::newRow("not installed, Essential FALSE")
            << with(b, { { "Essential", "FALSE" } }) << QStringList() << false;
        // Anything but "false" counts as essential for being offered, not for the flag.
        QTest::newRow("not installed, Essential empty")
            << with(b, { { "Essential", "" } }) << QStringList { "B" } << false;
        QTest::newRow("not installed, Essential TRUE")
            << with(b, { { "Essential", "TRUE" } }) << QStringList { "B" } << true;
        // Replaces is a comma-separated list, and the blank after the comma must not become part
        // of the name. One installed entry is enough: X is not there, but A is.
        QTest::newRow("replaces the installed package")
            << with(b, { { "Replaces", "X, A" } }) << QStringList { "B" } << false;
        QTest::newRow("replaces something not installed")
            << with(b, { { "Replaces", "X" } }) << QStringList() << false;
    }

    // Runs once per row and checks the offered list in two places, the core's root components and
    // the argument of the finish signal, which have to agree.
    void updater_offers()
    {
        QFETCH(Values, remote);
        QFETCH(QStringList, offered);
        QFETCH(bool, essential);

        PackageManagerCore core;
        // The mode has to be set before the fetch, since it decides how the same packages are
        // judged; the package manager tests further down make the same call with other results.
        core.setUpdater();
        const auto update = package(remote);
        QHash<QString, LumoUpdater::LocalPackage> installed;
        installed.insert(QStringLiteral("A"),
            installedPackage(QStringLiteral("A"), QStringLiteral("1.0"), QStringLiteral("aaa"),
                QDate(2021, 6, 1)));

        // Both spies must be attached before the fetch, because the signals are emitted while it
        // runs.
        QSignalSpy started(&core, &PackageManagerCore::startUpdaterComponentsReset);
        QSignalSpy finished(&core, &PackageManagerCore::finishUpdaterComponentsReset);
        QVERIFY2(core.fetchPackagesTree({ update.get() }, installed), qPrintable(core.error()));
        // One start and one finish are expected for every row, including those that offer nothing.
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 1);

        const QList<Component *> updates = core.components(PackageManagerCore::ComponentType::Root);
        QCOMPARE(names(updates), offered);
        QCOMPARE(names(finished.first().first().value<QList<Component *>>()), offered);
        QCOMPARE(core.foundEssentialUpdate(), essential);
        // Offered updates come preselected. For rows with an empty list the loop checks nothing.
        for (Component *component : updates)
            QCOMPARE(component->checkState(), Qt::Checked);
    }

    // With an essential update among them, no update can be picked or dropped; only the
    // essential and forced ones stay in.
    void updater_essentialUpdateLocksTheList()
    {
        PackageManagerCore core;
        core.setUpdater();
        const auto a = package({ { "Name", "A" }, { "Version", "2.0" },
            { "ReleaseDate", "2021-07-01" }, { "Essential", "true" } });
        const auto b
            = package({ { "Name", "B" }, { "Version", "2.0" }, { "ReleaseDate", "2021-07-01" } });
        // The mixed-case "True" also shows that the flag is read without regard to case.
        const auto c = package({ { "Name", "C" }, { "Version", "2.0" },
            { "ReleaseDate", "2021-07-01" }, { "ForcedUpdate", "True" } });
        // The installed records carry no content hash and neither do the packages. That must not
        // pass for equal content, or none of the three would be listed.
        QHash<QString, LumoUpdater::LocalPackage> installed;
        for (const QString &name :
            { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") })
            installed.insert(name, installedPackage(name, "1.0", QString(), QDate(2021, 1, 1)));

        QVERIFY2(core.fetchPackagesTree({ a.get(), b.get(), c.get() }, installed),
            qPrintable(core.error()));
        QVERIFY(core.foundEssentialUpdate());
        const QList<Component *> updates = core.components(PackageManagerCore::ComponentType::Root);
        QCOMPARE(names(updates), QStringList({ "A", "B", "C" }));
        // All three lose their check box, but only B, which has neither flag, is also disabled and
        // unchecked. A and C stay enabled and checked, so the user cannot leave them out.
        for (Component *component : updates) {
            QVERIFY(!component->isCheckable());
            const bool stays = component->name() != QLatin1String("B");
            QCOMPARE(component->isEnabled(), stays);
            QCOMPARE(component->checkState(), stays ? Qt::Checked : Qt::Unchecked);
        }
    }

    // Nothing newer anywhere: the load succeeds with an empty list.
    void updater_nothingNewer()
    {
        PackageManagerCore core;
        core.setUpdater();
        // The release date is well after the last update, so it is the equal version 1.0 alone
        // that keeps A out.
        const auto a
            = package({ { "Name", "A" }, { "Version", "1.0" }, { "ReleaseDate", "2021-07-01" } });
        QHash<QString, LumoUpdater::LocalPackage> installed;
        installed.insert("A", installedPackage("A", "1.0", QString(), QDate(2021, 1, 1)));
        QSignalSpy finished(&core, &PackageManagerCore::finishUpdaterComponentsReset);
        QVERIFY(core.fetchPackagesTree({ a.get() }, installed));
        QVERIFY(core.components(PackageManagerCore::ComponentType::Root).isEmpty());
        // The finish signal comes even when there is nothing to list, so a listener waiting for it
        // is not left hanging.
        QCOMPARE(finished.count(), 1);
        QVERIFY(finished.first().first().value<QList<Component *>>().isEmpty());
    }

    // A script that cannot be loaded: where unstable components are allowed the update is
    // listed but not checked; otherwise the load ends and nothing half-made stays listed.
    void updater_brokenScript_data()
    {
        QTest::addColumn<bool>("allowUnstable");
        QTest::newRow("unstable allowed") << true;
        QTest::newRow("unstable not allowed") << false;
    }

    void updater_brokenScript()
    {
        QFETCH(bool, allowUnstable);
        // Stands in for the repository: the script lies in a folder named after the package, below
        // the path given to PackageSource. The directory is deleted when this object goes out of
        // scope, so it has to outlive the fetch.
        QTemporaryDir source;
        QVERIFY(source.isValid());
        QVERIFY(QDir(source.path()).mkpath(QStringLiteral("A")));
        QFile script(source.filePath(QStringLiteral("A/installscript.qs")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The missing right-hand side is a syntax error. The file exists and can be read, so the
        // failure comes from evaluating it and not from opening it.
        script.write("function Component() {\n    this.broken = ;\n}\n");
        // Closing flushes the buffered text, so that the fetch reads the whole script from disk.
        script.close();

        // Put together by hand because package() ties its source to the general temporary path,
        // where this script would not be found.
        LumoUpdater::UpdateInfo info;
        info.data.insert(QStringLiteral("Name"), QStringLiteral("A"));
        info.data.insert(QStringLiteral("DisplayName"), QStringLiteral("A"));
        info.data.insert(QStringLiteral("Version"), QStringLiteral("2.0"));
        info.data.insert(QStringLiteral("ReleaseDate"), QStringLiteral("2021-07-01"));
        info.data.insert(QStringLiteral("Script"), QStringLiteral("installscript.qs"));
        LumoUpdater::Update update(PackageSource(QUrl::fromLocalFile(source.path()), 0), info);
        QHash<QString, LumoUpdater::LocalPackage> installed;
        installed.insert("A", installedPackage("A", "1.0", QString(), QDate(2021, 1, 1)));

        PackageManagerCore core;
        core.setUpdater();
        core.settings().setAllowUnstableComponents(allowUnstable);
        // Answers the message box with the identifier "Error" in advance, as nobody is there to
        // click and the test runs without a GUI.
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("Error"), QMessageBox::Ok);
        QSignalSpy finished(&core, &PackageManagerCore::finishUpdaterComponentsReset);
        const bool loaded = core.fetchPackagesTree({ &update }, installed);
        // The finish signal is due exactly once in both rows, also when the load fails.
        QCOMPARE(finished.count(), 1);
        const QList<Component *> updates = core.components(PackageManagerCore::ComponentType::Root);
        if (allowUnstable) {
            QVERIFY2(loaded, qPrintable(core.error()));
            QCOMPARE(names(updates), QStringList { "A" });
            QVERIFY(updates.first()->isUnstable());
            // This is the exception to the preselection seen in updater_offers(): a component
            // whose script is broken is shown, but installing it takes a deliberate choice.
            QCOMPARE(updates.first()->checkState(), Qt::Unchecked);
            return;
        }
        QVERIFY(!loaded);
        // status() is compared as an int, and QCOMPARE wants the same type on both sides, hence
        // the cast of the enumerator.
        QCOMPARE(core.status(), int(PackageManagerCore::Failure));
        // The message has to name the script, so that the user can tell which file stopped the
        // load.
        QVERIFY2(
            core.error().contains(QLatin1String("installscript.qs")), qPrintable(core.error()));
        QVERIFY(updates.isEmpty());
        QVERIFY(core.components(PackageManagerCore::ComponentType::Dependencies).isEmpty());
        QVERIFY(finished.first().first().value<QList<Component *>>().isEmpty());
    }

    // The rows run against an installed A 1.0, last updated on 2021-06-01. forceUpdate means that
    // the load is refused and the user is sent to the updater.
    void packageManager_pendingEssentialUpdate_data()
    {
        QTest::addColumn<Values>("remote");
        QTest::addColumn<bool>("forceUpdate");

        QTest::newRow("essential, not installed") << Values { { "Name", "B" }, { "Version", "1.0" },
            { "ReleaseDate", "2021-07-01" }, { "Essential", "true" } }
                                                  << true;
        // Unlike Essential, ForcedUpdate concerns only packages already installed, so a forced B
        // that is not there stops nothing.
        QTest::newRow("forced, not installed") << Values { { "Name", "B" }, { "Version", "1.0" },
            { "ReleaseDate", "2021-07-01" }, { "ForcedUpdate", "true" } }
                                               << false;
        QTest::newRow("essential, newer, released later") << Values { { "Name", "A" },
            { "Version", "2.0" }, { "ReleaseDate", "2021-07-01" }, { "Essential", "TRUE" } }
                                                          << true;
        // Stricter than the updater's own rule: here the release must be later than the last
        // update, so June 1 against June 1 does not block, though the updater would still offer
        // such a package.
        QTest::newRow("essential, newer, released on the day of the last update")
            << Values { { "Name", "A" }, { "Version", "2.0" }, { "ReleaseDate", "2021-06-01" },
                   { "Essential", "true" } }
            << false;
        // "soon" is no date, so the date check drops out and the newer version decides.
        QTest::newRow("essential, newer, no readable release date") << Values { { "Name", "A" },
            { "Version", "2.0" }, { "ReleaseDate", "soon" }, { "Essential", "true" } }
                                                                    << true;
        QTest::newRow("essential, not newer") << Values { { "Name", "A" }, { "Version", "1.0" },
            { "ReleaseDate", "2021-07-01" }, { "Essential", "true" } }
                                              << false;
        // For an installed package ForcedUpdate blocks just as Essential does.
        QTest::newRow("forced, newer") << Values { { "Name", "A" }, { "Version", "2.0" },
            { "ReleaseDate", "2021-07-01" }, { "ForcedUpdate", "true" } }
                                       << true;
        QTest::newRow("plain update")
            << Values { { "Name", "A" }, { "Version", "2.0" }, { "ReleaseDate", "2021-07-01" } }
            << false;
    }

    // A pending essential update makes the fetch itself return false, so callers have to look at
    // status() to tell this from a real failure.
    void packageManager_pendingEssentialUpdate()
    {
        QFETCH(Values, remote);
        QFETCH(bool, forceUpdate);

        PackageManagerCore core;
        core.setPackageManager();
        const auto update = package(remote);
        QHash<QString, LumoUpdater::LocalPackage> installed;
        installed.insert("A", installedPackage("A", "1.0", QString(), QDate(2021, 6, 1)));

        const bool loaded = core.fetchPackagesTree({ update.get() }, installed);
        QCOMPARE(loaded, !forceUpdate);
        if (forceUpdate) {
            // ForceUpdate is a status of its own, apart from the Failure that a broken script
            // gives.
            QCOMPARE(core.status(), int(PackageManagerCore::ForceUpdate));
            // The text is compared word for word, so rewording the message in the core means
            // changing it here as well.
            QCOMPARE(core.error(),
                QStringLiteral(
                    "There is an important update available, please run the updater first."));
        } else {
            QCOMPARE(core.status(), int(PackageManagerCore::Success));
        }
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The .moc include below is
// required because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(tst_UpdateDiscovery)

#include "tst_updatediscovery.moc"
