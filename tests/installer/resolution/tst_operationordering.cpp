/*
 * Checks that operations are ordered so that those of a component come after those of the
 * components it depends on. This is tried on OperationOrdering::sorted() with hand-written tables,
 * on the core's own sorting through PackageManagerCoreTestAccess, and on Graph by itself. Small
 * helpers turn strings such as "a1:A" and "B>A" into operations and tables, and turn the result
 * back into labels to compare. An edge or dependency from one name to another puts the second name
 * first; a cycle is thrown as an Error by the sorting functions but only recorded by Graph, to be
 * read after sort().
 */
#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercoretestaccess.h"
#include "installer/resolution/graph.h"
#include "installer/resolution/operationordering.h"
#include "installer/system/errors.h"
#include "lumotools/operations/updateoperation.h"

#include "smallstack.h"

#include <QtTest>

#include <memory>
#include <vector>

using namespace Nuvex;

namespace {

// An operation that can be told by its name. Its "component" value is what ties it to an entry of
// the dependency table.
class NamedOperation : public LumoUpdater::UpdateOperation
{
public:
    NamedOperation(const QString &label, const QString &component)
        : UpdateOperation(nullptr)
    {
        setName(label);
        // A null name leaves the value unset instead of setting it to an empty string, so the
        // operation counts as one without a component.
        if (!component.isNull())
            setValue(QStringLiteral("component"), component);
    }
    // The tests look only at names and order, so these do nothing and report success.
    void backup() override { }
    bool performOperation() override { return true; }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
};

// Operations written as "label:component" ("label" alone has no component).
class Operations
{
public:
    explicit Operations(const QStringList &descriptions)
    {
        for (const QString &description : descriptions) {
            const QStringList parts = description.split(QLatin1Char(':'));
            // value(1) gives a null string where at(1) would be out of range: "a1:A" becomes "a1"
            // and "A", while "free" becomes "free" and null.
            m_owned.emplace_back(new NamedOperation(parts.at(0), parts.value(1)));
            m_list.append(m_owned.back().get());
        }
    }
    // The pointers are valid only while this object lives, so the tests keep it in a variable
    // until they have read the labels.
    QList<LumoUpdater::UpdateOperation *> list() const { return m_list; }

private:
    // Owns the operations that m_list points to, in the same order. A growing vector moves the
    // unique_ptrs but not the operations, so the pointers in m_list stay good.
    std::vector<std::unique_ptr<NamedOperation>> m_owned;
    QList<LumoUpdater::UpdateOperation *> m_list;
};

QStringList labels(const QList<LumoUpdater::UpdateOperation *> &operations)
{
    QStringList result;
    for (const LumoUpdater::UpdateOperation *operation : operations)
        result.append(operation->name());
    return result;
}

// Table entries written as "name>dep1,dep2".
OperationOrdering::DependencyTable table(const QStringList &entries)
{
    OperationOrdering::DependencyTable result;
    for (const QString &entry : entries) {
        const QStringList parts = entry.split(QLatin1Char('>'));
        // "B>A" becomes B with the list { A }. For "A" the second part is missing, and
        // SkipEmptyParts turns it into an empty list instead of one dependency with an empty name.
        result.append(
            qMakePair(parts.at(0), parts.value(1).split(QLatin1Char(','), Qt::SkipEmptyParts)));
    }
    return result;
}

} // namespace

class tst_OperationOrdering : public QObject
{
    Q_OBJECT

private slots:
    void sorted_data()
    {
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QStringList>("components");
        QTest::addColumn<QStringList>("expected");

        // Within a component the given order is kept: b1, a1, b2, a2 becomes a1, a2, then b1, b2.
        QTest::newRow("dependency's operations first")
            << QStringList { QStringLiteral("b1:B"), QStringLiteral("a1:A"), QStringLiteral("b2:B"),
                   QStringLiteral("a2:A") }
            << QStringList { QStringLiteral("B>A"), QStringLiteral("A") }
            << QStringList { QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("b1"),
                   QStringLiteral("b2") };
        // The free operations move ahead of the ordered ones and keep their own order.
        QTest::newRow("operations without component first")
            << QStringList { QStringLiteral("b1:B"), QStringLiteral("free1"),
                   QStringLiteral("a1:A"), QStringLiteral("free2") }
            << QStringList { QStringLiteral("B>A") }
            << QStringList { QStringLiteral("free1"), QStringLiteral("free2"), QStringLiteral("a1"),
                   QStringLiteral("b1") };
        // D has no entry of its own in the table, yet d1 has to come before c1 and must not be
        // treated as unknown.
        QTest::newRow("a name that is only a dependency is placed")
            << QStringList { QStringLiteral("c1:C"), QStringLiteral("d1:D") }
            << QStringList { QStringLiteral("C>D") }
            << QStringList { QStringLiteral("d1"), QStringLiteral("c1") };
        // The unknown operations are not grouped by component: x2 stays behind y1, as it was
        // given.
        QTest::newRow("unknown names kept after the ordered ones, in given order")
            << QStringList { QStringLiteral("x1:X"), QStringLiteral("b1:B"), QStringLiteral("y1:Y"),
                   QStringLiteral("x2:X"), QStringLiteral("a1:A") }
            << QStringList { QStringLiteral("B>A") }
            << QStringList { QStringLiteral("a1"), QStringLiteral("b1"), QStringLiteral("x1"),
                   QStringLiteral("y1"), QStringLiteral("x2") };
        // A component without operations adds nothing to the result.
        QTest::newRow("nothing given")
            << QStringList() << QStringList { QStringLiteral("A") } << QStringList();
    }

    void sorted()
    {
        QFETCH(QStringList, operations);
        QFETCH(QStringList, components);
        QFETCH(QStringList, expected);
        const Operations given(operations);
        QCOMPARE(labels(OperationOrdering::sorted(given.list(), table(components))), expected);
    }

    // The message first names the component whose dependency closes the cycle, then the one met
    // again.
    void sorted_cycle_data()
    {
        QTest::addColumn<QStringList>("components");
        QTest::addColumn<QStringList>("messages"); // any of them (one: the same in every process)
        QTest::newRow("self-dependent")
            << QStringList { QStringLiteral("A>A") }
            << QStringList { QStringLiteral(
                   "Dependency cycle between components \"A\" and \"A\" detected.") };
        // From A the way leads to B, and B's dependency leads back to A, hence "B" and "A".
        QTest::newRow("two depending on each other")
            << QStringList { QStringLiteral("A>B"), QStringLiteral("B>A") }
            << QStringList { QStringLiteral(
                   "Dependency cycle between components \"B\" and \"A\" detected.") };
        // Z is done with at once. From C the way goes over D to E, whose dependency is C again,
        // hence "E" and "C".
        QTest::newRow("a cycle behind a free component")
            << QStringList { QStringLiteral("Z"), QStringLiteral("C>D"), QStringLiteral("D>E"),
                   QStringLiteral("E>C") }
            << QStringList { QStringLiteral(
                   "Dependency cycle between components \"E\" and \"C\" detected.") };
    }

    void sorted_cycle()
    {
        QFETCH(QStringList, components);
        QFETCH(QStringList, messages);
        // The same two operations serve each row. The last row's cycle has none of its own, and
        // still it must be reported.
        const Operations given({ QStringLiteral("a1:A"), QStringLiteral("b1:B") });
        try {
            OperationOrdering::sorted(given.list(), table(components));
            // Reached only when sorted() returns, which it must not do with a cycle in the table.
            QFAIL("no error thrown");
        } catch (const Error &error) {
            QVERIFY2(messages.contains(error.message()), qPrintable(error.message()));
        }
    }

    // The core's components, a dependency with a version requirement ordered by its name, and
    // an operation of a component the core no longer knows kept at the end.
    void sortOperationsBasedOnComponentDependencies_core()
    {
        PackageManagerCore core;
        // Appends a root component to the core. The calls below put B before A, so the expected
        // order cannot come from the order of the components alone.
        const auto add = [&core](const QString &name, const QString &dependencies) {
            auto *component = new Component(&core);
            component->setValue(QStringLiteral("Name"), name);
            component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
            component->setValue(QStringLiteral("Dependencies"), dependencies);
            core.appendRootComponent(component);
        };
        // The part after the colon is the version requirement; only "A" may be used to look up the
        // place in the order.
        add(QStringLiteral("B"), QStringLiteral("A:>=1.0"));
        add(QStringLiteral("A"), QString());
        const Operations given({ QStringLiteral("b1:B"), QStringLiteral("gone1:Gone"),
            QStringLiteral("a1:A"), QStringLiteral("b2:B"), QStringLiteral("free") });
        const auto sorted
            = PackageManagerCoreTestAccess(&core).sortOperationsBasedOnComponentDependencies(
                given.list());
        QCOMPARE(labels(sorted),
            QStringList({ QStringLiteral("free"), QStringLiteral("a1"), QStringLiteral("b1"),
                QStringLiteral("b2"), QStringLiteral("gone1") }));
    }

    // The core has to let the cycle through as the same Error and text that sorted() gives for a
    // table.
    void sortOperationsBasedOnComponentDependencies_selfDependent()
    {
        PackageManagerCore core;
        auto *component = new Component(&core);
        component->setValue(QStringLiteral("Name"), QStringLiteral("S"));
        component->setValue(QStringLiteral("Dependencies"), QStringLiteral("S"));
        core.appendRootComponent(component);
        const Operations given({ QStringLiteral("s1:S") });
        try {
            PackageManagerCoreTestAccess(&core).sortOperationsBasedOnComponentDependencies(
                given.list());
            QFAIL("no error thrown");
        } catch (const Error &error) {
            QCOMPARE(error.message(),
                QStringLiteral("Dependency cycle between components \"S\" and \"S\" detected."));
        }
    }

    // Nodes that do not depend on each other keep the order they were added in, whatever the
    // hash of their names.
    void graph_unrelatedNodesKeepTheirOrder()
    {
        // 200 nodes without edges show the plain order; the two edges of n0 then add nodes that
        // must be placed before it.
        Graph<QString> graph;
        QStringList added;
        for (int i = 0; i < 200; ++i) {
            // 7919 shares no factor with 1000, so the 200 names are distinct, and they come in no
            // sorted order: n0, n919, n838 and so on.
            const QString name = QStringLiteral("n%1").arg((i * 7919) % 1000);
            graph.addNode(name);
            added.append(name);
        }
        graph.addEdge(QStringLiteral("n0"), QStringLiteral("late"));
        graph.addEdge(QStringLiteral("n0"), QStringLiteral("early"));
        // n0 was added first, so its targets go to the very front, in the order of its edges.
        // Inserting "early" and then "late" at position 0 gives late, early, n0, n919.
        QStringList expected = added;
        expected.insert(0, QStringLiteral("early"));
        expected.insert(0, QStringLiteral("late"));
        QCOMPARE(graph.sort(), expected);
        QCOMPARE(graph.edges(QStringLiteral("n0")),
            QStringList({ QStringLiteral("late"), QStringLiteral("early") }));
    }

    // A sort must not carry over the cycle that an earlier sort of the same graph has found.
    void graph_sortStartsAfresh()
    {
        Graph<QString> graph;
        graph.addEdge(QStringLiteral("A"), QStringLiteral("B"));
        graph.addEdge(QStringLiteral("B"), QStringLiteral("A"));
        // The returned order is not used, as a cycle allows no valid one; the call is there to
        // fill in what hasCycle() and cycle() tell.
        graph.sort();
        QVERIFY(graph.hasCycle());
        // The node met again is the one whose visit began first: the first added.
        QCOMPARE(graph.cycle(), qMakePair(QStringLiteral("B"), QStringLiteral("A")));

        graph.addNode(QStringLiteral("B")); // B no longer points anywhere
        // Only the edge from A to B is left, so B comes first and A after it.
        const QStringList order = graph.sort();
        QVERIFY(!graph.hasCycle());
        QVERIFY(graph.cycle().second.isEmpty());
        QCOMPARE(order, QStringList({ QStringLiteral("B"), QStringLiteral("A") }));
    }

    void graph_targetOnlyNodeIsPlaced()
    {
        Graph<QString> graph;
        graph.addEdges(QStringLiteral("A"), { QStringLiteral("B"), QStringLiteral("C") });
        // nodes() lists A alone, since B and C have been named only as targets; sort() must still
        // return all three.
        QCOMPARE(graph.nodes(), QStringList(QStringLiteral("A")));
        const QStringList order = graph.sort();
        QCOMPARE(order.size(), 3);
        // B and C do not depend on each other, and their order is not checked here.
        QCOMPARE(order.last(), QStringLiteral("A"));
    }

    // A chain far longer than the stack allows for one call per step, closed into a cycle or
    // left open.
    void graph_longChain_data()
    {
        QTest::addColumn<bool>("closed");
        QTest::newRow("open") << false;
        QTest::newRow("closed into a cycle") << true;
    }

    void graph_longChain()
    {
        QFETCH(bool, closed);
        const int length = 100000;
        const auto name = [](int index) { return QStringLiteral("c%1").arg(index); };
        Graph<QString> graph;
        // Stops one short of the end, so the last edge goes from c99998 to c99999, and c99999
        // points nowhere unless the chain is closed below.
        for (int index = 0; index + 1 < length; ++index)
            graph.addEdge(name(index), name(index + 1));
        if (closed)
            graph.addEdge(name(length - 1), name(0));

        QStringList order;
        // Only the sort runs on the small stack. The graph is built outside it, and the result
        // comes out through the captured variable.
        QVERIFY(runOnSmallStack([&] { order = graph.sort(); }));
        QCOMPARE(graph.hasCycle(), closed);
        // A cycle has no valid order, so there is nothing further to compare.
        if (closed)
            return;
        QCOMPARE(order.size(), length);
        // Each node depends on the next one, so the order is the chain reversed: c99999 at
        // position 0 and c0 at position 99999.
        for (int index = 0; index < length; ++index)
            QCOMPARE(order.at(index), name(length - 1 - index));
    }
};

QTEST_MAIN(tst_OperationOrdering)

#include "tst_operationordering.moc"
