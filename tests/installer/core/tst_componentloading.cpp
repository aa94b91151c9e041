/*
 * Loads hand-made packages into a PackageManagerCore and checks the component tree, errors and
 * models that come out. Packages builds the repository side in memory and installedPackage the
 * local side; fetchPackagesTree merges both, and the tests then look components up by name or by
 * kind. The mode has to be set before the load, since it decides whether installed packages count.
 * A Packages object has to stay alive while its list is in use, because list() hands out borrowed
 * pointers. Each test makes its own core, so only the process-wide message box and logging
 * handlers carry state from one test to the next.
 */
#include "installer/components/component.h"
#include "installer/components/componentmodel.h"
#include "installer/config/packagesource.h"
#include "installer/core/packagemanagercore.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/system/loggingutils.h"
#include "lumotools/repository/updateinfo.h"
#include "lumotools/update/update.h"

#include "../../helpers/messagecapture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

using namespace Nuvex;

using Values = QHash<QString, QString>;
using Installed = QHash<QString, LumoUpdater::LocalPackage>;

// Repository packages as the index reader gives them, kept alive for one load.
class Packages
{
public:
    // The directory only forms the URL of the source that the updates are built with. The tests
    // keep the default and describe their packages through metadata alone.
    explicit Packages(const QString &directory = QStringLiteral("/nonexistent-repository"))
        : m_source(QUrl::fromLocalFile(directory), 0)
    {
    }

    // Appends one package and returns the object, so calls can be chained. A repeated name is
    // accepted and gives a second update, which the duplicate tests depend on.
    Packages &add(const QString &name, const Values &values = Values())
    {
        LumoUpdater::UpdateInfo info;
        info.data.insert(QStringLiteral("Name"), name);
        info.data.insert(QStringLiteral("DisplayName"), name);
        info.data.insert(QStringLiteral("Version"), QStringLiteral("1.0"));
        // The given values go in after the defaults and so win over them: with Version "2.0" in
        // values, the "1.0" set above is replaced.
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            info.data.insert(it.key(), it.value());
        m_updates.push_back(std::make_unique<LumoUpdater::Update>(m_source, info));
        return *this;
    }

    // The pointers are in the order of the add calls and stay owned by this object; they dangle
    // once it is destroyed.
    QList<LumoUpdater::Update *> list() const
    {
        QList<LumoUpdater::Update *> result;
        for (const auto &update : m_updates)
            result.append(update.get());
        return result;
    }

private:
    // Declared before m_updates because members are destroyed in reverse order: the source
    // outlives the updates made from it.
    PackageSource m_source;
    // Holding the updates by unique_ptr keeps their addresses fixed when the vector grows, so a
    // list taken earlier stays valid after another add.
    std::vector<std::unique_ptr<LumoUpdater::Update>> m_updates;
};

// Describes a package as already installed. With no tree name given the package has no position of
// its own beyond its name; a test that moves it passes one, such as "other.x" for X.
static LumoUpdater::LocalPackage installedPackage(const QString &name,
    const QString &version = QStringLiteral("1.0"), const QString &treeName = QString())
{
    LumoUpdater::LocalPackage package;
    package.name = name;
    package.title = name;
    package.version = version;
    package.treeName = treeName;
    package.checkable = true;
    return package;
}

// Keeps the order and any duplicates of the list, so callers can check sorting as well as how
// often a name occurs.
static QStringList names(const QList<Component *> &components)
{
    QStringList result;
    for (const Component *component : components)
        result.append(component->name());
    return result;
}

class tst_ComponentLoading : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. The default action answers message boxes without a user, so that
    // none can block the run.
    void initTestCase()
    {
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Reject);
        // QSignalSpy can record a signal's argument only if its type is registered with the
        // meta-object system, here under the spelling without a space.
        qRegisterMetaType<QList<Nuvex::Component *>>("QList<Nuvex::Component*>");
    }

    // In the second row the names differ, but B's tree name "A" collides with the identifier that
    // package A already has.
    void duplicateIdentifier_failsTheLoad_data()
    {
        QTest::addColumn<QString>("secondName");
        QTest::addColumn<QString>("secondTreeName");
        QTest::addColumn<QString>("identifier");
        QTest::newRow("same name") << "A" << QString() << "A";
        QTest::newRow("tree name of another") << "B"
                                              << "A"
                                              << "A";
    }

    // One clash fails the whole load: the core reports the identifier, sends no finishing signal
    // and keeps no component, not even the first A.
    void duplicateIdentifier_failsTheLoad()
    {
        QFETCH(QString, secondName);
        QFETCH(QString, secondTreeName);
        QFETCH(QString, identifier);
        PackageManagerCore core;
        Packages packages;
        packages.add(QStringLiteral("A"));
        // Stays empty in the "same name" row, so that the second package carries no TreeName at
        // all rather than an empty one.
        Values values;
        if (!secondTreeName.isEmpty())
            values.insert(QStringLiteral("TreeName"), secondTreeName);
        packages.add(secondName, values);

        // A spy counts only what is emitted after its construction, so it has to exist before the
        // load for the zero below to mean anything.
        QSignalSpy finished(&core, &PackageManagerCore::finishAllComponentsReset);
        QVERIFY(!core.fetchPackagesTree(packages.list(), Installed()));
        QCOMPARE(core.status(), int(PackageManagerCore::Failure));
        QCOMPARE(core.error(),
            QStringLiteral(
                "Cannot register component! Component with identifier %1 already exists.")
                .arg(identifier));
        QCOMPARE(finished.count(), 0);
        QVERIFY(core.components(PackageManagerCore::ComponentType::All).isEmpty());
    }

    // Both rows load the same installed packages; only the mode differs. The empty version in the
    // installer row therefore shows that they were ignored.
    void installedState_perMode_data()
    {
        QTest::addColumn<bool>("packageManager");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("installedVersion");
        QTest::newRow("installer") << false << false << QString();
        QTest::newRow("package manager") << true << true << "0.5";
    }

    // An installer never reads an installed state; the package manager takes the version of the
    // installed package, also of one that a repository package replaces.
    void installedState_perMode()
    {
        QFETCH(bool, packageManager);
        QFETCH(bool, installed);
        QFETCH(QString, installedVersion);
        PackageManagerCore core;
        if (packageManager)
            core.setPackageManager();
        Packages packages;
        packages.add(QStringLiteral("A"));
        // The list mixes a name no package has, a space after the comma and empty entries; "Old"
        // still has to be found in it.
        packages.add(QStringLiteral("New"), { { QStringLiteral("Replaces"), "Gone, Old,," } });
        // New itself is not installed. Its expected version "0.5" can only come from Old, which
        // exists solely as an installed package.
        const Installed local { { QStringLiteral("A"), installedPackage("A", "0.5") },
            { QStringLiteral("Old"), installedPackage("Old", "0.5") } };

        QVERIFY(core.fetchPackagesTree(packages.list(), local));
        QCOMPARE(core.status(), int(PackageManagerCore::Success));
        for (const QString &name : { QStringLiteral("A"), QStringLiteral("New") }) {
            Component *component = core.componentByName(name);
            QVERIFY(component);
            QCOMPARE(component->isInstalled(), installed);
            QCOMPARE(component->value(QStringLiteral("InstalledVersion")), installedVersion);
        }
    }

    // An installed package whose tree position changed is loaded once, where it is installed.
    void treeNameChanged_installedPositionWins()
    {
        PackageManagerCore core;
        core.setPackageManager();
        Packages packages;
        packages.add(QStringLiteral("grp"));
        packages.add(QStringLiteral("other"));
        // The repository puts X below "grp" with version 2.0, while the installed X sits below
        // "other" with version 1.0. Both position and version of the installed one are expected to
        // survive the merge.
        packages.add(QStringLiteral("X"),
            { { QStringLiteral("TreeName"), QStringLiteral("grp.x") },
                { QStringLiteral("Version"), QStringLiteral("2.0") } });
        const Installed local { { QStringLiteral("X"),
            installedPackage("X", "1.0", QStringLiteral("other.x")) } };

        QVERIFY(core.fetchPackagesTree(packages.list(), local));
        const QList<Component *> all = core.components(PackageManagerCore::ComponentType::All);
        // Looking X up by name would hide a second copy, so the occurrences in the full list are
        // counted.
        QCOMPARE(names(all).count(QStringLiteral("X")), 1);
        Component *x = core.componentByName(QStringLiteral("X"));
        QVERIFY(x);
        QCOMPARE(x->treeName(), QStringLiteral("other.x"));
        QCOMPARE(x->parentComponent()->name(), QStringLiteral("other"));
        QCOMPARE(x->value(QStringLiteral("Version")), QStringLiteral("1.0"));
        // Nothing may stay behind at the position the repository gave to X.
        QVERIFY(core.componentByName(QStringLiteral("grp"))->descendantComponents().isEmpty());
    }

    // The repository's component that the merge destroys takes its replacements with it: the
    // installed package at its new place replaces nothing.
    void treeNameChanged_destroyedComponentReplacesNothing()
    {
        PackageManagerCore core;
        core.setPackageManager();
        Packages packages;
        packages.add(QStringLiteral("grp"));
        packages.add(QStringLiteral("Old"));
        packages.add(QStringLiteral("X"),
            { { QStringLiteral("TreeName"), QStringLiteral("grp.x") },
                { QStringLiteral("Replaces"), QStringLiteral("Old") } });
        // Without a tree name the installed X belongs at the root, so the repository's X at
        // "grp.x" is the one that gives way.
        const Installed local { { QStringLiteral("X"), installedPackage("X") } };

        QVERIFY(core.fetchPackagesTree(packages.list(), local));
        // Old would be missing here if the Replaces entry of the discarded X still took effect.
        QVERIFY(core.componentByName(QStringLiteral("Old")));
        QVERIFY(core.componentByName(QStringLiteral("X")));
        QVERIFY(!core.componentByName(QStringLiteral("X"))->parentComponent());
    }

    // Replaced components leave the tree; the load releases them (checked by the leak checker),
    // also along a chain of replacements.
    void replacedComponents_leaveTheTree_data()
    {
        QTest::addColumn<QStringList>("replaces");
        QTest::addColumn<QStringList>("gone");
        // Each entry reads "package=value of its Replaces", and the second column names the
        // components expected to be missing after the load.
        QTest::newRow("one") << QStringList { "R=Old" } << QStringList { "Old" };
        QTest::newRow("two names")
            << QStringList { "R=Old, Older," } << QStringList { "Old", "Older" };
        // T still removes X although R removes T: being replaced does not cancel a component's own
        // replacements.
        QTest::newRow("chain") << QStringList { "R=T", "T=X" } << QStringList { "T", "X" };
        QTest::newRow("missing name") << QStringList { "R=Nowhere" } << QStringList();
    }

    // Loads the same six packages for every row and gives a Replaces value only to those the row
    // names.
    void replacedComponents_leaveTheTree()
    {
        QFETCH(QStringList, replaces);
        QFETCH(QStringList, gone);
        PackageManagerCore core;
        Packages packages;
        QStringList all { "R", "T", "X", "Old", "Older", "Kept" };
        for (const QString &name : all) {
            QString replaced;
            for (const QString &entry : replaces) {
                // The "=" belongs to the compared prefix, so a name that merely begins another one
                // cannot match. For R and "R=Old, Older," the text from index 2 on is taken: "Old,
                // Older,".
                if (entry.startsWith(name + QLatin1Char('=')))
                    replaced = entry.mid(name.size() + 1);
            }
            packages.add(name,
                replaced.isEmpty() ? Values()
                                   : Values { { QStringLiteral("Replaces"), replaced } });
        }

        QVERIFY(core.fetchPackagesTree(packages.list(), Installed()));
        // Compares in both directions: replaced components have to be missing and all others
        // present, so a load that removes too much fails as well.
        for (const QString &name : all)
            QCOMPARE(core.componentByName(name) == nullptr, gone.contains(name));
    }

    // A missing level is skipped: "a.b.c" has no "a.b" and hangs below "a". "x.y" finds no
    // ancestor at all and becomes a root, which makes three roots with "a" and "plain".
    void parents_nearestExistingAncestor()
    {
        PackageManagerCore core;
        Packages packages;
        packages.add(QStringLiteral("a"));
        packages.add(QStringLiteral("a.b.c"));
        packages.add(QStringLiteral("x.y"));
        packages.add(QStringLiteral("plain"));
        QVERIFY(core.fetchPackagesTree(packages.list(), Installed()));
        QCOMPARE(core.componentByName(QStringLiteral("a.b.c"))->parentComponent(),
            core.componentByName(QStringLiteral("a")));
        QVERIFY(!core.componentByName(QStringLiteral("x.y"))->parentComponent());
        QCOMPARE(core.components(PackageManagerCore::ComponentType::Root).size(), 3);
    }

    // The higher priority comes first and is compared as a number: 10 precedes 5, though as text
    // "5" would be the greater. Packages without a priority follow by display name,
    // case-sensitively, so "Banana" precedes "apple".
    void roots_sortedByPriorityThenDisplayName()
    {
        PackageManagerCore core;
        Packages packages;
        packages.add(QStringLiteral("n1"), { { QStringLiteral("DisplayName"), "apple" } });
        packages.add(QStringLiteral("n2"), { { QStringLiteral("SortingPriority"), "5" } });
        packages.add(QStringLiteral("n3"), { { QStringLiteral("SortingPriority"), "10" } });
        packages.add(QStringLiteral("n4"), { { QStringLiteral("DisplayName"), "Banana" } });
        QVERIFY(core.fetchPackagesTree(packages.list(), Installed()));
        QCOMPARE(names(core.components(PackageManagerCore::ComponentType::Root)),
            QStringList({ "n3", "n2", "n4", "n1" }));
    }

    // The Default value selects D only in an installer. In a package manager the check state
    // follows whether D is installed, so the same value leaves a new D unchecked.
    void preselection_defaultOnlyInInstallerMode_data()
    {
        QTest::addColumn<bool>("packageManager");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<int>("state");
        QTest::newRow("installer") << false << false << int(Qt::Checked);
        QTest::newRow("package manager") << true << false << int(Qt::Unchecked);
        QTest::newRow("package manager, installed") << true << true << int(Qt::Checked);
    }

    void preselection_defaultOnlyInInstallerMode()
    {
        QFETCH(bool, packageManager);
        QFETCH(bool, installed);
        QFETCH(int, state);
        PackageManagerCore core;
        if (packageManager)
            core.setPackageManager();
        Packages packages;
        packages.add(QStringLiteral("D"), { { QStringLiteral("Default"), "true" } });
        // The counterpart without Default, never installed, has to stay unchecked in every row.
        packages.add(QStringLiteral("N"));
        Installed local;
        if (installed)
            local.insert(QStringLiteral("D"), installedPackage("D"));
        QVERIFY(core.fetchPackagesTree(packages.list(), local));
        QCOMPARE(int(core.componentByName(QStringLiteral("D"))->checkState()), state);
        QCOMPARE(int(core.componentByName(QStringLiteral("N"))->checkState()), int(Qt::Unchecked));
    }

    // A dependency that no package provides fails the load itself, and the core's error is the
    // very text of the dependency calculation.
    void unresolvedDependency_failsWithTheCalculatorError()
    {
        PackageManagerCore core;
        // Set explicitly so that the outcome does not rest on the setting's default value.
        core.settings().setAllowUnstableComponents(false);
        Packages packages;
        packages.add(QStringLiteral("A"), { { QStringLiteral("Dependencies"), "Missing" } });
        QSignalSpy finished(&core, &PackageManagerCore::finishAllComponentsReset);
        QVERIFY(!core.fetchPackagesTree(packages.list(), Installed()));
        QCOMPARE(core.status(), int(PackageManagerCore::Failure));
        QCOMPARE(core.error(), core.componentsToInstallError());
        QVERIFY(core.error().contains(QStringLiteral("Missing")));
        QCOMPARE(finished.count(), 0);
    }

    // Only the remote version is listed per row; the installed one is derived from it in the test.
    // "Invalid" is expected when following the names leads to no version: an unknown name, A
    // itself or a loop.
    void displayVersions_data()
    {
        QTest::addColumn<QString>("inheritFrom");
        QTest::addColumn<QString>("remoteDisplay");
        QTest::newRow("own version") << QString() << "3.0";
        QTest::newRow("inherited") << "Base"
                                   << "7.0";
        QTest::newRow("missing") << "Nowhere"
                                 << "Invalid";
        QTest::newRow("itself") << "A"
                                << "Invalid";
        QTest::newRow("cycle") << "Loop"
                               << "Invalid";
    }

    void displayVersions()
    {
        QFETCH(QString, inheritFrom);
        QFETCH(QString, remoteDisplay);
        PackageManagerCore core;
        core.setPackageManager();
        Packages packages;
        // The key is present even when inheritFrom is empty, so the "own version" row also shows
        // that an empty name counts as no inheritance.
        packages.add(QStringLiteral("A"),
            { { QStringLiteral("Version"), "3.0" },
                { QStringLiteral("inheritVersionFrom"), inheritFrom } });
        packages.add(QStringLiteral("Base"), { { QStringLiteral("Version"), "7.0" } });
        // Loop always points to A, but the circle closes only in the row where A points back to
        // Loop.
        packages.add(QStringLiteral("Loop"),
            { { QStringLiteral("inheritVersionFrom"), QStringLiteral("A") } });
        const Installed local { { QStringLiteral("A"), installedPackage("A", "2.0") },
            { QStringLiteral("Base"), installedPackage("Base", "6.0") } };
        QVERIFY(core.fetchPackagesTree(packages.list(), local));
        Component *a = core.componentByName(QStringLiteral("A"));
        QCOMPARE(a->value(QStringLiteral("RemoteDisplayVersion")), remoteDisplay);
        // An unresolved name gives no installed version either. Otherwise it comes from the same
        // package as the remote one: 2.0 from A itself or 6.0 from Base.
        const QString installedDisplay = remoteDisplay == QLatin1String("Invalid")
            ? QString()
            : (inheritFrom.isEmpty() ? QStringLiteral("2.0") : QStringLiteral("6.0"));
        QCOMPARE(a->value(QStringLiteral("DisplayVersion")), installedDisplay);
    }

    // Each model is created on first request and returned again afterwards, so pointers that
    // callers keep refer to the same object.
    void models_madeOnceWithHeaders()
    {
        PackageManagerCore core;
        ComponentModel *model = core.defaultComponentModel();
        QCOMPARE(core.defaultComponentModel(), model);
        QCOMPARE(model->objectName(), QStringLiteral("AllComponentsModel"));
        // The cast reaches QObject::parent(), which a model's own parent(const QModelIndex &)
        // hides. Having the core as parent ties the model's lifetime to it.
        QCOMPARE(static_cast<QObject *>(model)->parent(), static_cast<QObject *>(&core));
        QCOMPARE(model->columnCount(), 6);
        const QStringList headers { "Component Name", "Action", "Installed Version", "New Version",
            "Release Date", "Size" };
        for (int column = 0; column < headers.size(); ++column)
            QCOMPARE(model->headerData(column, Qt::Horizontal).toString(), headers.at(column));
        ComponentModel *updater = core.updaterComponentModel();
        QCOMPARE(core.updaterComponentModel(), updater);
        QVERIFY(updater != model);
        QCOMPARE(updater->objectName(), QStringLiteral("UpdaterComponentsModel"));
    }

    // The model shows each new tree, and never the components of a tree already deleted.
    void defaultModel_followsTheLoads()
    {
        PackageManagerCore core;
        // Requested before any load, so the rows below have to arrive through the model's
        // connection to the core.
        ComponentModel *model = core.defaultComponentModel();
        Packages good;
        good.add(QStringLiteral("A")).add(QStringLiteral("B"));
        QVERIFY(core.fetchPackagesTree(good.list(), Installed()));
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->data(model->index(0, 0)).toString(), QStringLiteral("A"));

        Packages duplicate;
        duplicate.add(QStringLiteral("C")).add(QStringLiteral("C"));
        // The failed load has already given up the old tree, so the model has to be empty rather
        // than still show A and B.
        QVERIFY(!core.fetchPackagesTree(duplicate.list(), Installed()));
        QCOMPARE(model->rowCount(), 0);
        // The lookup by name has to be cleared along with the rows; a leftover entry would lead to
        // a deleted component.
        QVERIFY(!model->indexFromComponentName(QStringLiteral("A")).isValid());
    }

    void checkerWarnings_atFullVerbosityOnly_data()
    {
        QTest::addColumn<bool>("full");
        QTest::newRow("quiet") << false;
        QTest::newRow("full") << true;
    }

    void checkerWarnings_atFullVerbosityOnly()
    {
        QFETCH(bool, full);
        // The verbosity belongs to the whole process, so the test first brings it down to quiet,
        // whatever level it finds.
        LoggingHandler &handler = LoggingHandler::instance();
        while (handler.verboseLevel() != LoggingHandler::VerbosityQuiet)
            handler.setVerbose(false);
        if (full) {
            // One call raises the level by one step only; the "full" row needs two.
            handler.setVerbose(true);
            handler.setVerbose(true);
        }
        PackageManagerCore core;
        Packages packages;
        // Package a has both a dependency, d, and a child, a.b, which is the combination the
        // checker warns about. The load succeeds all the same.
        packages.add(QStringLiteral("a"), { { QStringLiteral("Dependencies"), "d" } });
        packages.add(QStringLiteral("a.b"));
        packages.add(QStringLiteral("d"));
        // Made right before the load, so that it holds only messages from there on.
        MessageCapture capture;
        QVERIFY(core.fetchPackagesTree(packages.list(), Installed()));
        const QString warning = QStringLiteral("warning|tolv.developer.build|Component a depends "
                                               "on other components while having child "
                                               "components. This will not work properly.");
        QCOMPARE(capture.lines().contains(warning), full);
        // Puts the shared level back to quiet for the tests that follow.
        while (handler.verboseLevel() != LoggingHandler::VerbosityQuiet)
            handler.setVerbose(false);
    }

    // A core that was never switched to package manager mode refuses at once, and the error names
    // the mode as the reason.
    void localTree_refusedOutsidePackageManagerMode()
    {
        PackageManagerCore installer;
        QVERIFY(!installer.fetchLocalPackagesTree());
        QCOMPARE(
            installer.error(), QStringLiteral("Application not running in Package Manager mode."));
    }
};

// The test class is declared in this source file, so its moc output has to be included below,
// after the class.
QTEST_MAIN(tst_ComponentLoading)

#include "tst_componentloading.moc"
