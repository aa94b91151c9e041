/*
 * Checks a component model against small component trees that the tests build by hand, comparing
 * check states, item data, indexes and emitted signals with fixed expectations. Apart from the
 * icon cache test, a test first builds a Tree and then wraps it in a CheckedModel, which hands the
 * tree's roots to the model and puts a consistency checker on it. Components are reached through
 * the tree by name, while model rows are reached by tree name, and the two can differ. The tree
 * has to outlive the model, which is given a pointer to the tree's core. The static visibility
 * setting for virtual components is shared by the whole run and is put back after each test.
 */
#include "installer/components/component.h"
#include "installer/components/componentmodel.h"
#include "installer/components/iconcache.h"
#include "installer/core/packagemanagercore.h"
#include "lumotools/repository/localpackage.h"

#include <QAbstractItemModelTester>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <thread>
#include <vector>

using namespace Nuvex;

namespace {

using Values = QHash<QString, QString>;

// A core that owns a tree of components built by name. Children are appended to their parent by
// hand, so a child's tree name need not start with its parent's.
class Tree
{
public:
    // The parent has to be added before its children, because it is looked up by name at this
    // moment. An empty parent name makes the component a root.
    Component *add(const QString &name, const QString &parent = QString(),
        const Values &values = Values(), Qt::CheckState state = Qt::Unchecked)
    {
        auto *component = new Component(&core);
        component->setValue(QStringLiteral("Name"), name);
        component->setValue(QStringLiteral("DisplayName"), name);
        // The values come after the two defaults, so an entry for "DisplayName" would replace the
        // one set above. QHash has no fixed order, so the entries must not depend on each other.
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            component->setValue(it.key(), it.value());
        // Passing Qt::Unchecked makes no call at all, so the component then keeps whatever state
        // it has of its own accord.
        if (state != Qt::Unchecked)
            component->setCheckState(state);
        if (parent.isEmpty()) {
            // A root is recorded twice: the core gets it as part of its tree, and the list is what
            // CheckedModel later passes to the model. The order of the add() calls becomes the
            // order of the top rows.
            core.appendRootComponent(component);
            roots.append(component);
        } else {
            components.value(parent)->appendComponent(component);
        }
        // The key is the name, not the tree name. Names must be unique within a tree, or the later
        // component replaces the earlier one in this lookup.
        components.insert(name, component);
        return component;
    }
    // Stops the whole run on an unknown name, so a misspelt name in a test is reported by name
    // instead of ending in a null pointer access.
    Component *operator[](const QString &name) const
    {
        Component *component = components.value(name);
        if (!component)
            qFatal("no component %s", qPrintable(name));
        return component;
    }

    // Declared first and therefore destroyed last; the two containers below hold plain pointers
    // and delete nothing.
    PackageManagerCore core;
    QList<Component *> roots;
    QHash<QString, Component *> components;
};

// The model under test, watched for its whole life by the toolkit's own consistency checker.
class CheckedModel
{
public:
    // The checker is attached while the model is still empty, so it also watches the reset that
    // brings in the roots. The default of six columns covers columns 0 to 5, which the value
    // column tests rely on.
    explicit CheckedModel(Tree &tree, int columns = 6)
        : model(columns, &tree.core)
        , tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest)
    {
        model.setRootComponents(tree.roots);
    }

    // Gives an invalid index for a tree name without a visible row, which the tests use to prove
    // that a component is hidden.
    QModelIndex index(const QString &treeName) const
    {
        return model.indexFromComponentName(treeName);
    }
    // Changes the state through the model, as a view would, so that the effects on parents and
    // children run too. Calling setCheckState() on the component would bypass the model's
    // setData().
    bool setChecked(const QString &treeName, Qt::CheckState state)
    {
        return model.setData(index(treeName), int(state), Qt::CheckStateRole);
    }

    ComponentModel model;
    // Has to follow the model, since it is built from the model's address and must be destroyed
    // before it.
    QAbstractItemModelTester tester;
};

// A QSet has no stable order, so the names are sorted; expected lists in the tests have to be
// written in sorted order.
QStringList namesOf(const QSet<Component *> &components)
{
    QStringList names;
    for (const Component *component : components)
        names.append(component->name());
    names.sort();
    return names;
}

// Takes a snapshot of every component in the tree, including hidden ones that have no index in the
// model. Two snapshots compare equal only if each component has the same state in both.
QHash<QString, Qt::CheckState> statesOf(const Tree &tree)
{
    QHash<QString, Qt::CheckState> states;
    for (auto it = tree.components.cbegin(); it != tree.components.cend(); ++it)
        states.insert(it.key(), it.value()->checkState());
    return states;
}

const Values Forced { { "ForcedInstallation", "true" } };
const Values Unstable { { "Unstable", "true" } };
const Values Virtual { { "Virtual", "true" } };

} // namespace

class tst_ComponentModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // QSignalSpy stores signal arguments as QVariant, so the argument types of the watched
        // signals have to be known to the meta type system before a spy is made.
        qRegisterMetaType<ComponentModel::ModelState>();
        qRegisterMetaType<Qt::Orientation>();
        // The tests that expect virtual components to be hidden start from this setting.
        QVERIFY(!PackageManagerCore::virtualComponentsVisible());
    }

    // Qt Test calls this after each test function and each data row, also after a failure, so a
    // test that turns the setting on cannot affect the next one.
    void cleanup() { PackageManagerCore::setVirtualComponentsVisible(false); }

    // Runs first, so the threads really race for the first use.
    void iconCache_isMadeOnceWhenThreadsAskAtOnce()
    {
        // Both vectors get their full size before a thread starts and are not resized later. Each
        // thread writes only its own slot, so the writes need no lock.
        constexpr int ThreadCount = 8;
        std::vector<IconCache *> caches(ThreadCount, nullptr);
        std::vector<qint64> keys(ThreadCount, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < ThreadCount; ++i) {
            // The loop counter is captured by value because it goes on changing while the threads
            // run.
            threads.emplace_back([&caches, &keys, i] {
                caches[i] = &IconCache::instance();
                keys[i] = caches[i]->icon(ComponentModelHelper::Uninstall).cacheKey();
            });
        }
        // Joining comes before the comparison, as it makes the results of all threads visible
        // here.
        for (std::thread &thread : threads)
            thread.join();
        for (int i = 1; i < ThreadCount; ++i) {
            // Equal addresses show that there is one cache, and equal cache keys show that each
            // thread got the same icon and not a second copy loaded from the same image.
            QCOMPARE(caches[i], caches[0]);
            QCOMPARE(keys[i], keys[0]);
        }
        QVERIFY(!IconCache::instance().icon(ComponentModelHelper::Uninstall).isNull());
        // An action without a picture gets a null icon from the cache, which the last row of the
        // action column test expects as well.
        QVERIFY(IconCache::instance().icon(ComponentModelHelper::AutoDependentUninstall).isNull());
    }

    void checkAndUncheck_propagateThroughTheTree()
    {
        Tree tree;
        tree.add("a");
        tree.add("b", "a", { { "TreeName", "a.x" } });
        tree.add("a.y", "a");
        tree.add("c");
        tree.add("c.forced", "c", Forced);
        tree.add("c.unstable", "c", Unstable);
        tree.add("c.virtual", "c", Virtual);
        tree.add("c.plain", "c");

        CheckedModel m(tree);
        ComponentModel &model = m.model;
        const QHash<QString, Qt::CheckState> firstStates = statesOf(tree);
        // The signal has two overloads, one with a model state and one with an index, so the
        // wanted one has to be named.
        QSignalSpy stateSpy(
            &model, QOverload<ComponentModel::ModelState>::of(&ComponentModel::checkStateChanged));

        // "b" hangs under "a" by its tree name; the hidden virtual child has no row.
        QCOMPARE(model.rowCount(), 2);
        const QModelIndex b = m.index("a.x");
        QVERIFY(b.isValid());
        QCOMPARE(model.componentFromIndex(b), tree["b"]);
        QCOMPARE(model.parent(b), m.index("a"));
        QVERIFY(!m.index("b").isValid());
        QVERIFY(!m.index("c.virtual").isValid());
        // Four children were added under "c", and the virtual one is left out.
        QCOMPARE(model.rowCount(m.index("c")), 3);

        // The forced child is checked from the start, so its parent starts half checked.
        QCOMPARE(tree["c"]->checkState(), Qt::PartiallyChecked);
        QCOMPARE(model.checkedState(), ComponentModel::ModelState(ComponentModel::DefaultChecked));
        // An invalid check state means that a view draws no check box for the unstable component.
        QVERIFY(!model.data(m.index("c.unstable"), Qt::CheckStateRole).isValid());

        QVERIFY(m.setChecked("a", Qt::Checked));
        QCOMPARE(tree["a"]->checkState(), Qt::Checked);
        QCOMPARE(tree["b"]->checkState(), Qt::Checked);
        QCOMPARE(tree["a.y"]->checkState(), Qt::Checked);
        QCOMPARE(
            model.checkedState(), ComponentModel::ModelState(ComponentModel::PartiallyChecked));

        // One of the two children of "a" is now checked and the other is not, so "a" becomes half
        // checked while "b" keeps its state.
        QVERIFY(m.setChecked("a.y", Qt::Unchecked));
        QCOMPARE(tree["a"]->checkState(), Qt::PartiallyChecked);
        QCOMPARE(model.data(m.index("a"), Qt::CheckStateRole), QVariant(int(Qt::PartiallyChecked)));
        QCOMPARE(tree["b"]->checkState(), Qt::Checked);
        QCOMPARE(
            model.checkedState(), ComponentModel::ModelState(ComponentModel::PartiallyChecked));
        QCOMPARE(namesOf(model.partially()), QStringList({ "a", "c" }));

        // Only the plain child follows the request. The unstable and the virtual child stay
        // unchecked, so "c" cannot get beyond half checked.
        QVERIFY(m.setChecked("c", Qt::Checked));
        QCOMPARE(tree["c.plain"]->checkState(), Qt::Checked);
        QCOMPARE(tree["c.unstable"]->checkState(), Qt::Unchecked);
        QCOMPARE(tree["c.virtual"]->checkState(), Qt::Unchecked);
        QCOMPARE(tree["c"]->checkState(), Qt::PartiallyChecked);

        // In the other direction the forced child is the one that stays, still checked.
        QVERIFY(m.setChecked("c", Qt::Unchecked));
        QCOMPARE(tree["c.plain"]->checkState(), Qt::Unchecked);
        QCOMPARE(tree["c.forced"]->checkState(), Qt::Checked);

        // At this point "a" and "b" still differ from their first states, so the call has real
        // work to do in both subtrees.
        model.setCheckedState(ComponentModel::DefaultChecked);
        QCOMPARE(statesOf(tree), firstStates);
        QCOMPARE(model.checkedState(), ComponentModel::ModelState(ComponentModel::DefaultChecked));
        QVERIFY(!stateSpy.isEmpty());
        // Only the last signal is compared, as the number of signals sent on the way is not part
        // of the expectation.
        QCOMPARE(stateSpy.last().at(0).value<ComponentModel::ModelState>(),
            ComponentModel::ModelState(ComponentModel::DefaultChecked));
    }

    void partiallyCheckedRequest_togglesTheNode_data()
    {
        QTest::addColumn<QStringList>("checkedFirst");
        QTest::addColumn<Qt::CheckState>("expected");
        QTest::newRow("unchecked") << QStringList() << Qt::Checked;
        QTest::newRow("partly checked") << QStringList { "p.1" } << Qt::Checked;
        QTest::newRow("checked") << QStringList { "p.1", "p.2" } << Qt::Unchecked;
    }

    // A request for "half checked" is not stored as such but acts as a toggle: a fully checked
    // node becomes unchecked, and any other becomes checked. With only "p.1" checked, for example,
    // the request checks "p", "p.1" and "p.2".
    void partiallyCheckedRequest_togglesTheNode()
    {
        QFETCH(QStringList, checkedFirst);
        QFETCH(Qt::CheckState, expected);
        Tree tree;
        tree.add("p");
        tree.add("p.1", "p");
        tree.add("p.2", "p");
        // The states are set on the components before the model exists, so the model starts from
        // them.
        for (const QString &name : checkedFirst)
            tree[name]->setCheckState(Qt::Checked);

        CheckedModel m(tree);
        QVERIFY(m.setChecked("p", Qt::PartiallyChecked));
        QCOMPARE(tree["p"]->checkState(), expected);
        QCOMPARE(tree["p.1"]->checkState(), expected);
        QCOMPARE(tree["p.2"]->checkState(), expected);
    }

    void childThatDoesNotTakePart_keepsItsState_data()
    {
        QTest::addColumn<Values>("values");
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<bool>("showsCheckBox");
        QTest::newRow("automatic dependencies")
            << Values { { "AutoDependOn", "other" } } << false << false;
        QTest::newRow("unstable") << Unstable << false << false;
        // A disabled child is passed over like the other two kinds but still shows its check box,
        // hence the separate column for it.
        QTest::newRow("disabled") << Values() << true << true;
    }

    void childThatDoesNotTakePart_keepsItsState()
    {
        QFETCH(Values, values);
        QFETCH(bool, disabled);
        QFETCH(bool, showsCheckBox);

        // Both starting states are tried, since a child that already had the requested state would
        // seem to be left alone even if it had been changed.
        for (const Qt::CheckState kept : { Qt::Unchecked, Qt::Checked }) {
            Tree tree;
            tree.add("p");
            tree.add("p.kept", "p", values);
            tree.add("p.plain", "p");
            if (disabled)
                tree["p.kept"]->setEnabled(false);
            tree["p.kept"]->setCheckState(kept);

            CheckedModel m(tree);
            QCOMPARE(m.model.data(m.index("p.kept"), Qt::CheckStateRole).isValid(), showsCheckBox);
            QVERIFY(m.model.data(m.index("p.plain"), Qt::CheckStateRole).isValid());

            // The request is the opposite of the kept state. If "p.kept" is unchecked, "p" is
            // asked to be checked: "p.plain" follows, "p.kept" does not, and the mixture leaves
            // "p" half checked.
            const Qt::CheckState request = kept == Qt::Checked ? Qt::Unchecked : Qt::Checked;
            QVERIFY(m.setChecked("p", request));
            QCOMPARE(tree["p.kept"]->checkState(), kept);
            QCOMPARE(tree["p.plain"]->checkState(), request);
            QCOMPARE(tree["p"]->checkState(), Qt::PartiallyChecked);
        }
    }

    void forcedChild_staysChecked_notCheckableChildFollows()
    {
        Tree tree;
        tree.add("p");
        tree.add("p.forced", "p", Forced);
        tree.add("p.fixed", "p", { { "Checkable", "false" } });

        CheckedModel m(tree);
        // Both children count as uncheckable, although they react differently below: that set
        // alone does not tell whether a child follows its parent.
        QCOMPARE(namesOf(m.model.uncheckable()), QStringList({ "p.fixed", "p.forced" }));

        // The forced child is checked already and the fixed one follows, so all children agree and
        // "p" becomes fully checked.
        QVERIFY(m.setChecked("p", Qt::Checked));
        QCOMPARE(tree["p.fixed"]->checkState(), Qt::Checked);
        QCOMPARE(tree["p"]->checkState(), Qt::Checked);

        // Now only the fixed child follows. One checked and one unchecked child make "p" half
        // checked, although it was asked to be unchecked.
        QVERIFY(m.setChecked("p", Qt::Unchecked));
        QCOMPARE(tree["p.forced"]->checkState(), Qt::Checked);
        QCOMPARE(tree["p.fixed"]->checkState(), Qt::Unchecked);
        QCOMPARE(tree["p"]->checkState(), Qt::PartiallyChecked);
    }

    // A forced parent stays when its only child is removed, read from its package or from the
    // record of an installation (which stores the forcing as "not checkable").
    void forcedParent_keepsItsStateWhenItsOnlyChildIsUnchecked_data()
    {
        QTest::addColumn<bool>("fromRecord");
        QTest::addColumn<Values>("values");
        QTest::newRow("package: forced") << false << Forced;
        QTest::newRow("package: forced, not checkable")
            << false << Values { { "ForcedInstallation", "true" }, { "Checkable", "false" } };
        // The values stay empty here because the branch for the record does not read them.
        QTest::newRow("installation record") << true << Values();
    }

    void forcedParent_keepsItsStateWhenItsOnlyChildIsUnchecked()
    {
        QFETCH(bool, fromRecord);
        QFETCH(Values, values);

        Tree tree;
        if (fromRecord) {
            // The component is filled from the record and not by add(), so the steps of add() for
            // a root are repeated by hand. The entry in the lookup is needed for add() to find
            // "app" as the parent of "app.c1".
            auto *app = new Component(&tree.core);
            LumoUpdater::LocalPackage record;
            record.name = QStringLiteral("app");
            record.title = record.name;
            record.version = QStringLiteral("1.0");
            record.forcedInstallation = true;
            record.checkable = false;
            app->loadDataFromPackage(record);
            tree.core.appendRootComponent(app);
            tree.roots.append(app);
            tree.components.insert(record.name, app);
        } else {
            tree.add("app", QString(), values);
        }
        tree.add("app.c1", "app", Values(), Qt::Checked);
        // The parent has to be checked at the outset, or the later comparison would not show that
        // it kept its state.
        QCOMPARE(tree["app"]->checkState(), Qt::Checked);

        CheckedModel m(tree);
        QVERIFY(m.setChecked("app.c1", Qt::Unchecked));
        QCOMPARE(tree["app.c1"]->checkState(), Qt::Unchecked);
        // An ordinary parent becomes unchecked together with its only child, as the next test
        // shows; a forced one must not.
        QCOMPARE(tree["app"]->checkState(), Qt::Checked);
        QVERIFY(!m.model.data(m.index("app"), Qt::CheckStateRole).isValid());
    }

    void parentState_followsTheNewStateOfItsChild_data()
    {
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("childTreeName");
        QTest::newRow("dotted tree name") << "a"
                                          << "a.b";
        // Sorting by tree name alone would handle "m" before "b" and leave it stale.
        QTest::newRow("tree name sorts before the parent's") << "m"
                                                             << "b";
        QTest::newRow("tree name sorts after the parent's") << "m"
                                                            << "z";
    }

    void parentState_followsTheNewStateOfItsChild()
    {
        QFETCH(QString, parent);
        QFETCH(QString, childTreeName);
        Tree tree;
        // The names "child" and "grandchild" stay the same in each row and only the tree names
        // vary, so the components are found by name and the indexes by tree name.
        tree.add(parent);
        tree.add("child", parent, { { "TreeName", childTreeName } });
        tree.add("grandchild", "child", { { "TreeName", childTreeName + ".g" } });

        CheckedModel m(tree);
        // Each level has a single child, so checking the lowest node has to check the two above
        // it, one after the other.
        QVERIFY(m.setChecked(childTreeName + ".g", Qt::Checked));
        QCOMPARE(tree["child"]->checkState(), Qt::Checked);
        QCOMPARE(tree[parent]->checkState(), Qt::Checked);

        // Changing the middle node works both ways at once: the grandchild takes the state from
        // above, and the parent has to be worked out from the child's new state, not the old one.
        QVERIFY(m.setChecked(childTreeName, Qt::Unchecked));
        QCOMPARE(tree["grandchild"]->checkState(), Qt::Unchecked);
        QCOMPARE(tree[parent]->checkState(), Qt::Unchecked);
    }

    void defaultChecked_restoresTheFirstStates_data()
    {
        QTest::addColumn<QStringList>("checkedFirst");
        QTest::addColumn<int>("modelState");
        QTest::newRow("some checked")
            << QStringList { "p.1", "q" } << int(ComponentModel::DefaultChecked);
        // The flags can be combined: first states that are all unchecked are the default state and
        // the "all unchecked" state at the same time.
        QTest::newRow("none checked")
            << QStringList() << int(ComponentModel::DefaultChecked | ComponentModel::AllUnchecked);
        // "p" is not in the list, so it has to become checked through its two children for the
        // tree to count as fully checked.
        QTest::newRow("all checked") << QStringList { "p.1", "p.2",
            "q" } << int(ComponentModel::DefaultChecked | ComponentModel::AllChecked);
    }

    void defaultChecked_restoresTheFirstStates()
    {
        QFETCH(QStringList, checkedFirst);
        QFETCH(int, modelState);
        Tree tree;
        tree.add("p");
        tree.add("p.1", "p");
        tree.add("p.2", "p");
        tree.add("q");
        for (const QString &name : checkedFirst)
            tree[name]->setCheckState(Qt::Checked);

        CheckedModel m(tree);
        // Taken after the model is built, so that it holds the states the model started with.
        const QHash<QString, Qt::CheckState> firstStates = statesOf(tree);
        QCOMPARE(int(m.model.checkedState()), modelState);

        m.model.setCheckedState(ComponentModel::AllChecked);
        for (const Component *component : qAsConst(tree.components))
            QCOMPARE(component->checkState(), Qt::Checked);
        m.model.setCheckedState(ComponentModel::AllUnchecked);
        for (const Component *component : qAsConst(tree.components))
            QCOMPARE(component->checkState(), Qt::Unchecked);
        // Leaves a mixed tree before the restore. Without it, the row with nothing checked would
        // pass even if the restore did nothing.
        QVERIFY(m.setChecked("p.2", Qt::Checked));

        m.model.setCheckedState(ComponentModel::DefaultChecked);
        QCOMPARE(statesOf(tree), firstStates);
        QCOMPARE(int(m.model.checkedState()), modelState);
    }

    void allChecked_onACheckedTree_emitsNothing()
    {
        Tree tree;
        tree.add("p", QString(), Values(), Qt::Checked);
        tree.add("p.1", "p", Values(), Qt::Checked);
        tree.add("q", QString(), Values(), Qt::Checked);

        CheckedModel m(tree);
        QCOMPARE(int(m.model.checkedState()),
            int(ComponentModel::DefaultChecked | ComponentModel::AllChecked));
        // The spies are attached after the model is built, so the signals of its initial reset are
        // not counted.
        QSignalSpy dataSpy(&m.model, &QAbstractItemModel::dataChanged);
        QSignalSpy indexSpy(
            &m.model, QOverload<const QModelIndex &>::of(&ComponentModel::checkStateChanged));
        QSignalSpy stateSpy(&m.model,
            QOverload<ComponentModel::ModelState>::of(&ComponentModel::checkStateChanged));
        m.model.setCheckedState(ComponentModel::AllChecked);
        m.model.setCheckedState(ComponentModel::ModelStateFlag(0x10));
        QCOMPARE(dataSpy.count(), 0);
        QCOMPARE(indexSpy.count(), 0);
        QCOMPARE(stateSpy.count(), 0);

        // A real change announces the changed node and then the whole visible tree.
        QVERIFY(m.setChecked("q", Qt::Unchecked));
        QCOMPARE(indexSpy.count(), 1);
        QCOMPARE(stateSpy.count(), 1);
        // One signal is for "q" itself, and three more are for the visible tree, which consists of
        // "p", "p.1" and "q".
        QCOMPARE(dataSpy.count(), 1 + 3);
    }

    void actionColumn_showsIconAndTooltip_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("install") << int(ComponentModelHelper::Install) << ":/install.png"
                                 << "Component is marked for installation.";
        QTest::newRow("uninstall") << int(ComponentModelHelper::Uninstall) << ":/uninstall.png"
                                   << "Component is marked for uninstallation.";
        QTest::newRow("keep installed")
            << int(ComponentModelHelper::KeepInstalled) << ":/keepinstalled.png"
            << "Component is installed.";
        QTest::newRow("keep uninstalled")
            << int(ComponentModelHelper::KeepUninstalled) << ":/keepuninstalled.png"
            << "Component is not installed.";
        QTest::newRow("automatic removal")
            << int(ComponentModelHelper::AutoDependentUninstall) << QString() << QString();
    }

    void actionColumn_showsIconAndTooltip()
    {
        QFETCH(int, action);
        QFETCH(QString, icon);
        QFETCH(QString, toolTip);
        Tree tree;
        tree.add("p")->setInstallAction(ComponentModelHelper::InstallAction(action));
        CheckedModel m(tree);

        const QModelIndex cell = m.model.index(0, 1);
        const QVariant decoration = m.model.data(cell, Qt::DecorationRole);
        // The type is checked apart from the content, because the cell returns a QIcon even for an
        // action that has no picture.
        QCOMPARE(decoration.userType(), qMetaTypeId<QIcon>());
        const QIcon shown = decoration.value<QIcon>();
        if (icon.isEmpty()) {
            QVERIFY(shown.isNull());
        } else {
            // Both sides are converted to the same format so that only the pixels count. The null
            // check matters because an image that failed to load would otherwise be compared as an
            // empty one.
            const QImage expected = QImage(icon).convertToFormat(QImage::Format_ARGB32);
            QVERIFY(!expected.isNull());
            QCOMPARE(shown.pixmap(expected.size()).toImage().convertToFormat(QImage::Format_ARGB32),
                expected);
        }
        // For automatic removal the expected tooltip is an empty string inside a valid QVariant,
        // not an invalid one.
        QCOMPARE(m.model.data(cell, Qt::ToolTipRole), QVariant(toolTip));
        QVERIFY(!m.model.data(cell, Qt::DisplayRole).isValid());
        QVERIFY(!m.model.data(cell, Qt::CheckStateRole).isValid());
    }

    void valueColumns_showTheItemDataOfTheirRole_data()
    {
        QTest::addColumn<int>("column");
        QTest::newRow("installed version") << 2;
        QTest::newRow("new version") << 3;
        QTest::newRow("release date") << 4;
        QTest::newRow("size") << 5;
    }

    void valueColumns_showTheItemDataOfTheirRole()
    {
        QFETCH(int, column);
        Tree tree;
        Component *const p = tree.add("p");
        // The value is stored under the role that belongs to the column, so column 2 reads
        // Qt::UserRole + 2 and shows "value 2". With the number in the text, a value from another
        // column would not match.
        p->setData(QStringLiteral("value %1").arg(column), Qt::UserRole + column);
        CheckedModel m(tree);

        const QModelIndex cell = m.model.index(0, column);
        const QVariant expected(QStringLiteral("value %1").arg(column));
        QCOMPARE(m.model.data(cell, Qt::DisplayRole), expected);
        QCOMPARE(m.model.data(cell, Qt::EditRole), expected);
        QCOMPARE(m.model.data(cell, Qt::ToolTipRole), expected);
        QVERIFY(!m.model.data(cell, Qt::CheckStateRole).isValid());
        // The first column goes on showing the display name, whatever is stored for the others.
        QCOMPARE(m.model.data(m.model.index(0, 0), Qt::DisplayRole), QVariant("p"));
    }

    void firstColumn_roles()
    {
        Tree tree;
        tree.add("p", QString(), { { "ExpandedByDefault", "true" } });
        tree.add("u", QString(), Unstable);
        CheckedModel m(tree);

        const QModelIndex p = m.index("p");
        QCOMPARE(m.model.data(p, ComponentModelHelper::ExpandedByDefaultRole), QVariant(true));
        QCOMPARE(m.model.data(m.index("u"), ComponentModelHelper::ExpandedByDefaultRole),
            QVariant(false));
        // A stable component returns no colour, which leaves the choice to the view; only the
        // unstable one is greyed.
        QVERIFY(!m.model.data(p, Qt::ForegroundRole).isValid());
        QCOMPARE(m.model.data(m.index("u"), Qt::ForegroundRole), QVariant(QColor(Qt::darkGray)));
        QCOMPARE(m.model.data(p, Qt::CheckStateRole), QVariant(int(Qt::Unchecked)));
        QCOMPARE(m.model.flags(p), tree["p"]->flags());
        QCOMPARE(m.model.flags(QModelIndex()), Qt::ItemFlags(Qt::NoItemFlags));
        QVERIFY(!m.model.data(QModelIndex(), Qt::DisplayRole).isValid());
    }

    void setData_ofOtherRoles_storesInTheItem()
    {
        Tree tree;
        tree.add("p");
        CheckedModel m(tree);
        QSignalSpy dataSpy(&m.model, &QAbstractItemModel::dataChanged);

        // Text written under the edit role is read back under the display role, and the write is
        // announced once.
        QVERIFY(m.model.setData(m.index("p"), QStringLiteral("Shown"), Qt::EditRole));
        QCOMPARE(tree["p"]->data(Qt::DisplayRole), QVariant("Shown"));
        QCOMPARE(dataSpy.count(), 1);
        // The check state can be set through the first column only. The count at the end is still
        // 1, so neither refused write emits a signal.
        QVERIFY(!m.model.setData(m.model.index(0, 1), int(Qt::Checked), Qt::CheckStateRole));
        QCOMPARE(tree["p"]->checkState(), Qt::Unchecked);
        QVERIFY(!m.model.setData(QModelIndex(), QStringLiteral("x"), Qt::EditRole));
        QCOMPARE(dataSpy.count(), 1);
    }

    void header_answersTheDisplayRoleOnly()
    {
        Tree tree;
        CheckedModel m(tree, 3);
        QSignalSpy headerSpy(&m.model, &QAbstractItemModel::headerDataChanged);

        QVERIFY(m.model.setHeaderData(1, Qt::Horizontal, QStringLiteral("Action"), Qt::EditRole));
        QCOMPARE(headerSpy.count(), 1);
        // Arguments 1 and 2 of the signal are the first and last changed section; they are equal
        // because one section was set.
        QCOMPARE(headerSpy.at(0).at(1).toInt(), 1);
        QCOMPARE(headerSpy.at(0).at(2).toInt(), 1);
        QCOMPARE(m.model.headerData(1, Qt::Horizontal, Qt::DisplayRole), QVariant("Action"));
        // Writing takes the edit role while reading answers the display role, so the two calls are
        // deliberately not symmetrical.
        QVERIFY(!m.model.headerData(1, Qt::Horizontal, Qt::EditRole).isValid());
        QVERIFY(m.model.setHeaderData(0, Qt::Horizontal, QStringLiteral("Name")));
        QCOMPARE(m.model.headerData(0, Qt::Horizontal), QVariant("Name"));

        // With three columns the valid sections are 0 to 2. The refused calls send no signal, so
        // the spy still counts just the two accepted ones.
        QVERIFY(!m.model.setHeaderData(3, Qt::Horizontal, QStringLiteral("x")));
        QVERIFY(!m.model.setHeaderData(-1, Qt::Horizontal, QStringLiteral("x")));
        QVERIFY(!m.model.setHeaderData(0, Qt::Vertical, QStringLiteral("x")));
        QVERIFY(!m.model.setHeaderData(0, Qt::Horizontal, QStringLiteral("x"), Qt::ToolTipRole));
        QCOMPARE(headerSpy.count(), 2);
        QVERIFY(!m.model.headerData(3, Qt::Horizontal).isValid());
        QVERIFY(!m.model.headerData(-1, Qt::Horizontal).isValid());
        QVERIFY(!m.model.headerData(0, Qt::Vertical).isValid());
        // Section 2 is within range but was never given a text, so it has no value either.
        QVERIFY(!m.model.headerData(2, Qt::Horizontal).isValid());
        QCOMPARE(m.model.columnCount(), 3);
        QCOMPARE(m.model.columnCount(m.model.index(0, 0)), 3);
    }

    void indexes_outsideTheTree_areInvalid()
    {
        Tree tree;
        tree.add("p");
        tree.add("p.1", "p");
        CheckedModel m(tree);
        const QModelIndex p = m.index("p");

        QVERIFY(!m.model.index(-1, 0).isValid());
        QVERIFY(!m.model.index(0, -1).isValid());
        QVERIFY(!m.model.index(1, 0).isValid());
        // Columns run from 0 to 5, which makes 6 the first one outside.
        QVERIFY(!m.model.index(0, 6).isValid());
        QVERIFY(!m.model.index(-1, 0, p).isValid());
        QVERIFY(!m.model.index(1, 0, p).isValid());
        QVERIFY(!m.model.index(0, 6, p).isValid());
        // An index carries its component as internal pointer in any column, while the parent of
        // such an index is always given in the first column.
        QCOMPARE(m.model.index(0, 3, p).internalPointer(), static_cast<void *>(tree["p.1"]));
        QCOMPARE(m.model.parent(m.model.index(0, 3, p)), p);
        QVERIFY(!m.model.parent(p).isValid());
        // Only the first column has children: views ask nothing else, and a second column with
        // the same children would give each child two parents.
        QCOMPARE(m.model.rowCount(p), 1);
        QCOMPARE(m.model.rowCount(m.model.index(0, 1)), 0);
        QVERIFY(!m.model.index(0, 0, m.model.index(0, 1)).isValid());
        QVERIFY(!m.model.componentFromIndex(QModelIndex()));
    }

    void indexCache_isRebuiltAfterAReset()
    {
        Tree tree;
        tree.add("p");
        tree.add("p.1", "p");
        tree.add("q");
        CheckedModel m(tree);
        // These lookups come before the change of roots, so that anything the model remembers from
        // them would be out of date afterwards.
        QVERIFY(m.index("p.1").isValid());
        QVERIFY(!m.index("nothing").isValid());

        m.model.setRootComponents({ tree["q"] });
        QVERIFY(!m.index("p").isValid());
        QVERIFY(!m.index("p.1").isValid());
        // "q" moves from row 1 to row 0 while it is the only root, and back to row 1 below, so a
        // remembered row would be noticed in either step.
        QCOMPARE(m.index("q"), m.model.index(0, 0));

        m.model.setRootComponents(tree.roots);
        QCOMPARE(m.index("q"), m.model.index(1, 0));
        QCOMPARE(m.model.componentFromIndex(m.index("p.1")), tree["p.1"]);
    }

    void updaterMode_countsOnlyTheRoots()
    {
        Tree tree;
        tree.add("r1", QString(), Values(), Qt::Checked);
        tree.add("r2");
        tree.add("r2.child", "r2", Values(), Qt::Checked);
        tree.add("r3", QString(), Virtual);
        // The mode is set before the model is built, so the roots are already taken in as an
        // updater sees them.
        tree.core.setUpdater();

        CheckedModel m(tree);
        // Virtual components are shown to the updater.
        QCOMPARE(m.model.rowCount(), 3);
        // "r2.child" is checked as well but appears in no set, because it is not a root.
        QCOMPARE(namesOf(m.model.checked()), QStringList({ "r1" }));
        QCOMPARE(namesOf(m.model.unchecked()), QStringList({ "r2", "r3" }));
        QVERIFY(m.model.partially().isEmpty());
        // Outside this mode, a parent follows its only child; here "r2" stays unchecked although
        // its child is checked.
        QCOMPARE(tree["r2"]->checkState(), Qt::Unchecked);
    }

    void virtualComponentsVisible_showsVirtualRoots()
    {
        Tree tree;
        tree.add("p");
        tree.add("v", QString(), Virtual);
        tree.add("p.v", "p", Virtual);
        {
            // The inner block ends this model before the setting changes, so two models never work
            // on the same components at once.
            CheckedModel m(tree);
            QCOMPARE(m.model.rowCount(), 1);
            QCOMPARE(m.model.rowCount(m.index("p")), 0);
        }
        // The second model is built only after this call, so it takes in the roots with the new
        // setting.
        PackageManagerCore::setVirtualComponentsVisible(true);
        CheckedModel m(tree);
        QCOMPARE(m.model.rowCount(), 2);
        QCOMPARE(m.model.rowCount(m.index("p")), 1);
        QVERIFY(m.index("p.v").isValid());
    }

    void virtualStateChange_rebuildsTheModel()
    {
        Tree tree;
        tree.add("p");
        tree.add("p.1", "p");
        tree.add("p.2", "p");
        tree.add("p.v", "p", Virtual);
        tree.add("q");
        CheckedModel m(tree);
        QSignalSpy resetSpy(&m.model, &QAbstractItemModel::modelReset);

        tree["q"]->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        // At least one reset is required; the exact number per change is left open.
        QVERIFY(resetSpy.count() >= 1);
        QCOMPARE(m.model.rowCount(), 1);
        QVERIFY(!m.index("q").isValid());

        tree["p.1"]->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        // Of the two children visible at first, only "p.2" is left.
        QCOMPARE(m.model.rowCount(m.index("p")), 1);
        QVERIFY(!m.index("p.1").isValid());

        tree["q"]->setValue(QStringLiteral("Virtual"), QStringLiteral("false"));
        QCOMPARE(m.model.rowCount(), 2);
        QVERIFY(m.index("q").isValid());

        // A child that was hidden from the start is watched too.
        const int resets = resetSpy.count();
        tree["p.v"]->setValue(QStringLiteral("Virtual"), QStringLiteral("false"));
        QVERIFY(resetSpy.count() > resets);
        QVERIFY(m.index("p.v").isValid());
        // The two rows are "p.2" and "p.v", as "p.1" is still virtual.
        QCOMPARE(m.model.rowCount(m.index("p")), 2);
    }
};

// Supplies main() with an application object, which the icons and pixmaps need. The generated meta
// object code is included after it because the test class is defined in this source file and not
// in a header.
QTEST_MAIN(tst_ComponentModel)
#include "tst_componentmodel.moc"
