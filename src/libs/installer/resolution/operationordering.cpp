/*
 * Groups the operations by component name, sorts the names through a dependency graph, then
 * empties the groups into the result in that order. What is left in the groups afterwards belongs
 * to names the graph did not give.
 */
#include "operationordering.h"

#include "graph.h"

#include "installer/system/errors.h"
#include "lumotools/operations/updateoperation.h"

#include <QCoreApplication>
#include <QHash>

namespace Nuvex {

QList<LumoUpdater::UpdateOperation *> OperationOrdering::sorted(
    const QList<LumoUpdater::UpdateOperation *> &operations, const DependencyTable &dependencies)
{
    QList<LumoUpdater::UpdateOperation *> result;
    QHash<QString, QList<LumoUpdater::UpdateOperation *>> byComponent;
    for (LumoUpdater::UpdateOperation *operation : operations) {
        const QString component = operation->value(QStringLiteral("component")).toString();
        if (component.isEmpty()) {
            result.append(operation);
            continue;
        }
        byComponent[component].append(operation);
    }

    // Each name is added on its own first, so its place in the graph does not rest on having
    // dependencies.
    Graph<QString> graph;
    for (const auto &entry : dependencies) {
        graph.addNode(entry.first);
        graph.addEdges(entry.first, entry.second);
    }
    const QStringList order = graph.sort();
    // The cycle is checked before anything is taken from the sorted names, as these give no usable
    // order then.
    if (graph.hasCycle()) {
        throw Error(QCoreApplication::translate("Nuvex::PackageManagerCorePrivate",
            "Dependency cycle between components \"%1\" and \"%2\" detected.")
                        .arg(graph.cycle().first, graph.cycle().second));
    }

    // Taking a group out marks it as placed. With A depending on B, the operations A1, B1, A2
    // become B1, A1, A2.
    for (const QString &name : order)
        result.append(byComponent.take(name));

    // Operations are kept in their given order, not grouped by name.
    if (!byComponent.isEmpty()) {
        for (LumoUpdater::UpdateOperation *operation : operations) {
            const QString component = operation->value(QStringLiteral("component")).toString();
            if (byComponent.contains(component))
                result.append(operation);
        }
    }
    return result;
}

} // namespace Nuvex
