/*
 * Qt Test checks of how a component item stores its check state, flags, install action and
 * expansion under data roles, and of how it lists its children. Most tests build a bare
 * ComponentModelHelper, write through a setter or setData(), and compare the typed getters with
 * data() for the matching role. The last test builds a small tree of Component objects instead and
 * reads it through the same child methods. That tree depends on a static visibility switch in
 * PackageManagerCore, which cleanup() puts back so that no test inherits it.
 */
#include "installer/components/component.h"
#include "installer/components/componentmodelhelper.h"
#include "installer/core/packagemanagercore.h"

#include <QtTest>

#include <memory>

using namespace Nuvex;

namespace {

// Baseline for the flag tests: 32 + 1 + 16 = 49. Auto-tristate is left out, so a fresh item must
// not report isTristate().
const Qt::ItemFlags DefaultFlags
    = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;

// Sets "Virtual" only on request, so ordinary components go without that value. The result is a
// bare pointer: the tree test holds the root in a unique_ptr and appends the others to a parent.
Component *makeComponent(PackageManagerCore *core, const QString &name, bool isVirtual = false)
{
    auto *component = new Component(core);
    component->setValue(QStringLiteral("Name"), name);
    component->setValue(QStringLiteral("DisplayName"), name);
    if (isVirtual)
        component->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
    return component;
}

// Keeps list order and repeats, so comparing the result with expected names checks the order of
// the components too.
QStringList namesOf(const QList<Component *> &components)
{
    QStringList names;
    for (const Component *component : components)
        names.append(component->name());
    return names;
}

} // namespace

// Qt Test finds tests through the private slots, runs them in declaration order and feeds a test
// from the slot of the same name ending in _data. A helper added among these slots would be run as
// a test.
class tst_ComponentModelHelper : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row. A failed QCOMPARE returns
    // from the test early, so a reset at the end of the test body could be skipped.
    void cleanup() { PackageManagerCore::setVirtualComponentsVisible(false); }

    void newItem_holdsTheInitialValues()
    {
        const ComponentModelHelper item;
        QCOMPARE(item.checkState(), Qt::Unchecked);
        QCOMPARE(item.data(Qt::CheckStateRole), QVariant(int(Qt::Unchecked)));
        QCOMPARE(item.flags(), DefaultFlags);
        // The default flags are readable through the role as well, unlike the install action and
        // the expansion below, whose roles stay invalid until something is set.
        QCOMPARE(item.data(ComponentModelHelper::ItemFlagsRole).toInt(), int(DefaultFlags));
        QVERIFY(item.isEnabled());
        QVERIFY(item.isCheckable());
        QVERIFY(!item.isTristate());
        // Install is the getter's fallback here, since the next line shows that nothing is stored
        // under the role.
        QCOMPARE(item.installAction(), ComponentModelHelper::Install);
        QVERIFY(!item.data(ComponentModelHelper::InstallActionRole).isValid());
        QVERIFY(!item.isExpandedByDefault());
        QVERIFY(!item.data(ComponentModelHelper::ExpandedByDefaultRole).isValid());
        QVERIFY(!item.data(Qt::DisplayRole).isValid());
        QCOMPARE(item.childCount(), 0);
        QVERIFY(!item.childAt(0));
        QVERIFY(item.childItems().isEmpty());
    }

    void roles_haveTheirFixedKeys()
    {
        // The expected keys are literals on purpose: comparing with the enum's own names would
        // still pass after a renumbering.
        QCOMPARE(int(ComponentModelHelper::ItemFlagsRole), 255);
        QCOMPARE(int(ComponentModelHelper::InstallActionRole), 257);
        QCOMPARE(int(ComponentModelHelper::LocalDisplayVersionRole), 258);
        QCOMPARE(int(ComponentModelHelper::RemoteDisplayVersionRole), 259);
        QCOMPARE(int(ComponentModelHelper::ReleaseDateRole), 260);
        QCOMPARE(int(ComponentModelHelper::UncompressedSizeRole), 261);
        QCOMPARE(int(ComponentModelHelper::ExpandedByDefaultRole), 262);
        // This one is an install action, not a role; its number is pinned in the same way.
        QCOMPARE(int(ComponentModelHelper::AutoDependentUninstall), 4);
    }

    void editRole_isTheDisplayRole_data()
    {
        QTest::addColumn<int>("writeRole");
        QTest::addColumn<int>("readRole");
        QTest::newRow("write edit, read display") << int(Qt::EditRole) << int(Qt::DisplayRole);
        QTest::newRow("write display, read edit") << int(Qt::DisplayRole) << int(Qt::EditRole);
        QTest::newRow("write edit, read edit") << int(Qt::EditRole) << int(Qt::EditRole);
    }

    void editRole_isTheDisplayRole()
    {
        QFETCH(int, writeRole);
        QFETCH(int, readRole);
        ComponentModelHelper item;
        item.setData(QStringLiteral("Tool"), writeRole);
        QCOMPARE(item.data(readRole), QVariant(QStringLiteral("Tool")));
        // Gives the row that writes and reads the edit role a check against the display role as
        // well.
        QCOMPARE(item.data(Qt::DisplayRole), QVariant(QStringLiteral("Tool")));
    }

    // The check state, the flags and the install action are what their stored values read as,
    // whatever was stored under their roles.
    void stateAnswers_readTheStoredValues_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("value");
        // Crossing three roles with seven values gives 21 rows, and the row of many bits makes 22.
        const QList<int> roles { int(Qt::CheckStateRole), int(ComponentModelHelper::ItemFlagsRole),
            int(ComponentModelHelper::InstallActionRole) };
        // The values probe QVariant::toInt(): the text "2" converts to 2, "x" and an invalid
        // variant to 0, and true to 1.
        const QList<QPair<const char *, QVariant>> values { { "invalid", QVariant() },
            { "zero", QVariant(0) }, { "checked", QVariant(int(Qt::Checked)) },
            { "partly", QVariant(int(Qt::PartiallyChecked)) },
            { "text", QVariant(QStringLiteral("2")) },
            { "odd text", QVariant(QStringLiteral("x")) }, { "bool", QVariant(true) } };
        for (int role : roles) {
            for (const auto &value : values)
                QTest::addRow("role %d, %s", role, value.first) << role << value.second;
        }
        // 0x1234 includes bits 0x200 and 0x1000, which lie outside DefaultFlags, so flags() must
        // return the stored number without masking it. It also contains 0x10, so the item counts
        // as checkable.
        QTest::newRow("flags of many bits")
            << int(ComponentModelHelper::ItemFlagsRole) << QVariant(0x1234);
    }

    void stateAnswers_readTheStoredValues()
    {
        QFETCH(int, role);
        QFETCH(QVariant, value);
        ComponentModelHelper item;
        item.setData(value, role);
        // What an edit stores is the display text, never one of these.
        item.setData(QStringLiteral("Tool"), Qt::EditRole);
        // Expected answers are derived from what data() returns rather than from the value
        // written, so the test ties each getter to its role.
        const QVariant state = item.data(Qt::CheckStateRole);
        QCOMPARE(item.checkState(), Qt::CheckState(state.toInt()));
        const QVariant flags = item.data(ComponentModelHelper::ItemFlagsRole);
        // Validity decides, not the number: a valid 0 means no flags at all, while an invalid
        // variant falls back to the defaults.
        QCOMPARE(item.flags(), flags.isValid() ? Qt::ItemFlags(flags.toInt()) : DefaultFlags);
        const QVariant action = item.data(ComponentModelHelper::InstallActionRole);
        QCOMPARE(item.installAction(),
            action.isValid() ? ComponentModelHelper::InstallAction(action.toInt())
                             : ComponentModelHelper::Install);
        QCOMPARE(item.isCheckable(), item.flags().testFlag(Qt::ItemIsUserCheckable));
    }

    void flags_withoutAValidStoredValue_areTheDefaults()
    {
        ComponentModelHelper item;
        // Moves the flags away from the defaults first; otherwise the return to them after the
        // invalid write would prove nothing.
        item.setFlags(Qt::ItemIsEnabled);
        QCOMPARE(item.flags(), Qt::ItemFlags(Qt::ItemIsEnabled));
        item.setData(QVariant(), ComponentModelHelper::ItemFlagsRole);
        QCOMPARE(item.flags(), DefaultFlags);
    }

    void flagSetters_changeOnlyTheirFlag_data()
    {
        QTest::addColumn<QString>("setter");
        QTest::addColumn<int>("flag");
        QTest::newRow("enabled") << "enabled" << int(Qt::ItemIsEnabled);
        QTest::newRow("checkable") << "checkable" << int(Qt::ItemIsUserCheckable);
        QTest::newRow("tristate") << "tristate" << int(Qt::ItemIsAutoTristate);
        QTest::newRow("selectable") << "selectable" << int(Qt::ItemIsSelectable);
    }

    void flagSetters_changeOnlyTheirFlag()
    {
        QFETCH(QString, setter);
        QFETCH(int, flag);
        ComponentModelHelper item;
        // Maps the row's text to a setter. The final else takes every other name, so a new setter
        // needs its own branch before it.
        const auto set = [&](bool on) {
            if (setter == QLatin1String("enabled"))
                item.setEnabled(on);
            else if (setter == QLatin1String("checkable"))
                item.setCheckable(on);
            else if (setter == QLatin1String("tristate"))
                item.setTristate(on);
            else
                item.setSelectable(on);
        };
        set(true);
        // Whole flag values are compared, so a setter that disturbs a neighbouring bit fails. For
        // "enabled" (32) the steps are 49, 17, 49; for "tristate" (64) they are 113, 49, 113.
        QCOMPARE(int(item.flags()), int(DefaultFlags) | flag);
        set(false);
        QCOMPARE(int(item.flags()), int(DefaultFlags) & ~flag);
        set(true);
        QCOMPARE(int(item.flags()), int(DefaultFlags) | flag);

        // The flag is on at this point, so clearing and then setting it are both real changes.
        item.changeFlags(false, Qt::ItemFlags(flag));
        QVERIFY(!(int(item.flags()) & flag));
        item.changeFlags(true, Qt::ItemFlags(flag));
        QVERIFY(int(item.flags()) & flag);
    }

    void setCheckable_storesUncheckedOnlyWithoutAStoredState()
    {
        ComponentModelHelper item;
        item.setCheckable(false);
        // A new item already holds Unchecked, so the state is erased to reach the case where
        // setCheckable(true) has to store one.
        item.setData(QVariant(), Qt::CheckStateRole);
        item.setCheckable(true);
        QVERIFY(item.isCheckable());
        QCOMPARE(item.data(Qt::CheckStateRole), QVariant(int(Qt::Unchecked)));

        // With a stored state, switching checkability off and on must not reset it: Checked has to
        // survive.
        item.setCheckState(Qt::Checked);
        item.setCheckable(false);
        item.setCheckable(true);
        QCOMPARE(item.checkState(), Qt::Checked);
        // Already checkable: turning it on again keeps the state too.
        item.setCheckable(true);
        QCOMPARE(item.checkState(), Qt::Checked);
    }

    void installActionAndExpanded_roundTrip_data()
    {
        QTest::addColumn<int>("action");
        QTest::newRow("install") << int(ComponentModelHelper::Install);
        QTest::newRow("uninstall") << int(ComponentModelHelper::Uninstall);
        QTest::newRow("keep installed") << int(ComponentModelHelper::KeepInstalled);
        QTest::newRow("keep uninstalled") << int(ComponentModelHelper::KeepUninstalled);
        QTest::newRow("auto dependent") << int(ComponentModelHelper::AutoDependentUninstall);
    }

    void installActionAndExpanded_roundTrip()
    {
        QFETCH(int, action);
        ComponentModelHelper item;
        item.setInstallAction(ComponentModelHelper::InstallAction(action));
        QCOMPARE(int(item.installAction()), action);
        // Reads the role directly, to show that the setter stores the action's number there and
        // not only somewhere the getter can see.
        QCOMPARE(item.data(ComponentModelHelper::InstallActionRole).toInt(), action);
        item.setExpandedByDefault(true);
        QVERIFY(item.isExpandedByDefault());
        QCOMPARE(item.data(ComponentModelHelper::ExpandedByDefaultRole), QVariant(true));
        item.setExpandedByDefault(false);
        QVERIFY(!item.isExpandedByDefault());
    }

    // "children" lists direct children, and "items" lists all visible descendants, each parent
    // directly before its own subtree. With virtual ones hidden, a.v.1 disappears although it is
    // not virtual itself, because its parent a.v is hidden.
    void children_ofTheVisibleKind_data()
    {
        QTest::addColumn<bool>("virtualVisible");
        QTest::addColumn<QStringList>("children");
        QTest::addColumn<QStringList>("items");
        // Virtual children come after the sorted ones in the full list.
        QTest::newRow("virtual hidden")
            << false << QStringList { "a.x", "a.y" } << QStringList { "a.x", "a.x.1", "a.y" };
        QTest::newRow("virtual visible")
            << true << QStringList { "a.x", "a.y", "a.v" }
            << QStringList { "a.x", "a.x.1", "a.x.v", "a.y", "a.v", "a.v.1" };
    }

    void children_ofTheVisibleKind()
    {
        QFETCH(bool, virtualVisible);
        QFETCH(QStringList, children);
        QFETCH(QStringList, items);

        // Declared before the root so that it is destroyed after it; the components are built with
        // a pointer to this core.
        PackageManagerCore core;
        const std::unique_ptr<Component> root(makeComponent(&core, "a"));
        // Appended first but expected last among the visible children, so the result cannot be
        // plain insertion order.
        Component *const v = makeComponent(&core, "a.v", true);
        root->appendComponent(v);
        v->appendComponent(makeComponent(&core, "a.v.1"));
        Component *const x = makeComponent(&core, "a.x");
        root->appendComponent(x);
        x->appendComponent(makeComponent(&core, "a.x.1"));
        x->appendComponent(makeComponent(&core, "a.x.v", true));
        root->appendComponent(makeComponent(&core, "a.y"));

        // Switched after the tree is built, so the child lists must follow the setting in force
        // when they are read.
        PackageManagerCore::setVirtualComponentsVisible(virtualVisible);
        // Checked before the names: a wrong count ends the test here, ahead of the loop that
        // dereferences childAt().
        QCOMPARE(root->childCount(), children.count());
        QStringList childNames;
        for (int i = 0; i < root->childCount(); ++i)
            childNames.append(root->childAt(i)->name());
        QCOMPARE(childNames, children);
        QCOMPARE(namesOf(root->childItems()), items);

        // Indexes outside the visible range give null. In the hidden row, index 2 must be null
        // even though the root was given three children.
        QVERIFY(!root->childAt(-1));
        QVERIFY(!root->childAt(children.count()));
        QVERIFY(!root->childAt(children.count() + 1));
    }
};

// Components set fonts on their items, which needs the application of the GUI kind.
QTEST_MAIN(tst_ComponentModelHelper)
#include "tst_componentmodelhelper.moc"
