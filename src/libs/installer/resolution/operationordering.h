#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace LumoUpdater {
class UpdateOperation;
}

namespace Nuvex {

// Puts recorded operations into component dependency order, so that undoing the list from the
// end removes dependents before their dependencies.
class OperationOrdering
{
public:
    // Each component name with the names (without version requirements) it depends on.
    using DependencyTable = QList<QPair<QString, QStringList>>;

    // First the operations without a component, in given order; then each component's
    // operations, dependencies first; last the operations of a name the table does not know,
    // in given order: dropping them would lose their undo record. The operations are not
    // copied. Throws Error on a dependency cycle, leaving the given list as it was.
    static QList<LumoUpdater::UpdateOperation *> sorted(
        const QList<LumoUpdater::UpdateOperation *> &operations,
        const DependencyTable &dependencies);
};

} // namespace Nuvex
