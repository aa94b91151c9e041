/*
 * Presents a tree of components to item views and keeps their check states in step.
 * setRootComponents() swaps the tree inside a model reset, and the modelReset signal then runs
 * slotModelReset(), which records the states it finds as the defaults. Later checks through
 * setData(), setCheckStates() and setCheckedState() go to updateCheckedState(), which changes the
 * nodes and moves them between the sets of current states, and end in updateAndEmitModelState(),
 * which compares those sets with the defaults. Indexes carry the component pointer, and the way up
 * to a parent goes through a cache keyed by tree name.
 */
#include "componentmodel.h"

#include "component.h"
#include "iconcache.h"

#include "installer/core/packagemanagercore.h"

#include <QColor>
#include <QMetaMethod>

#include <algorithm>

namespace Nuvex {

// The core becomes the QObject parent and so deletes the model with itself. The size of the header
// list is the column count, and a negative count becomes zero columns.
ComponentModel::ComponentModel(int columns, PackageManagerCore *core)
    : QAbstractItemModel(core)
    , m_core(core)
    , m_modelState(DefaultChecked)
    , m_headerData(qMax(columns, 0))
{
    // Connected before a view can connect, so on a reset the check states are settled by the time
    // the view's own slot reads them.
    connect(this, &QAbstractItemModel::modelReset, this, &ComponentModel::slotModelReset);
}

ComponentModel::~ComponentModel() = default;

// The component pointer is stored in the index and is the same for each column of a row. The index
// of a parent in a column other than 0 gets no children, because rowCount() answers 0 for it.
QModelIndex ComponentModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= columnCount())
        return QModelIndex();
    if (parent.isValid() && row >= rowCount(parent))
        return QModelIndex();

    if (Component *parentComponent = componentFromIndex(parent)) {
        if (Component *child = parentComponent->childAt(row))
            return createIndex(row, column, child);
        return QModelIndex();
    }
    if (parent.isValid() || row >= m_rootComponentList.count())
        return QModelIndex();
    return createIndex(row, column, m_rootComponentList.at(row));
}

// Takes the parent's index from the name cache rather than searching for its row among its
// siblings. The answer lies in column 0, whatever the column of the child.
QModelIndex ComponentModel::parent(const QModelIndex &child) const
{
    Component *component = componentFromIndex(child);
    if (!component)
        return QModelIndex();
    if (Component *parentComponent = component->parentComponent())
        return indexFromComponentName(parentComponent->treeName());
    return QModelIndex();
}

int ComponentModel::rowCount(const QModelIndex &parent) const
{
    // Only the first column has children. Views ask nothing else, and a second column that
    // claimed the same children would give each child two parents, which no view can show.
    if (parent.column() > 0)
        return 0;
    if (Component *component = componentFromIndex(parent))
        return component->childCount();
    return parent.isValid() ? 0 : m_rootComponentList.count();
}

int ComponentModel::columnCount(const QModelIndex &) const
{
    return m_headerData.size();
}

// Column 0 shows the component's own values, column 1 the install action as an icon with a tool
// tip, and the further columns a text stored under Qt::UserRole plus the column number. Column 2,
// for example, reads Qt::UserRole + 2, which is LocalDisplayVersionRole, so the order of those
// roles in ComponentModelHelper fixes the order of the columns.
QVariant ComponentModel::data(const QModelIndex &index, int role) const
{
    Component *component = componentFromIndex(index);
    if (!component)
        return QVariant();

    if (index.column() > 0) {
        if (role == Qt::CheckStateRole)
            return QVariant();
        if (index.column() == 1) {
            if (role == Qt::DecorationRole)
                return IconCache::instance().icon(component->installAction());
            if (role == Qt::ToolTipRole) {
                switch (component->installAction()) {
                case ComponentModelHelper::Install:
                    return tr("Component is marked for installation.");
                case ComponentModelHelper::Uninstall:
                    return tr("Component is marked for uninstallation.");
                case ComponentModelHelper::KeepInstalled:
                    return tr("Component is installed.");
                case ComponentModelHelper::KeepUninstalled:
                    return tr("Component is not installed.");
                // AutoDependentUninstall ends up here and gets an empty tool tip.
                default:
                    return QString();
                }
            }
            // Column 1 stops here for all other roles. Going on would read Qt::UserRole + 1, the
            // install action, and show its bare number as text.
            return QVariant();
        }
        if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole)
            return component->data(Qt::UserRole + index.column());
    }

    if (role == Qt::CheckStateRole) {
        // Nodes whose state the user cannot decide show no check box at all.
        if (!component->isCheckable() || !component->autoDependencies().isEmpty()
            || component->isUnstable()) {
            return QVariant();
        }
    }
    if (role == ComponentModelHelper::ExpandedByDefaultRole)
        return component->isExpandedByDefault();
    if (role == Qt::ForegroundRole && component->isUnstable())
        return QColor(Qt::darkGray);
    return component->data(role);
}

// A value for any other role is stored as it is and announced for this one index. A check state is
// accepted in column 0 alone, and it can change ancestors and descendants as well.
bool ComponentModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    Component *component = componentFromIndex(index);
    if (!component)
        return false;

    if (role != Qt::CheckStateRole) {
        component->setData(value, role);
        emit dataChanged(index, index);
        return true;
    }
    if (index.column() != 0)
        return false;

    applyCheckState(component, Qt::CheckState(value.toInt()));
    updateAndEmitModelState();
    return true;
}

// The states are applied in the order of the list, so a later index sees what an earlier one
// changed. Invalid indexes and those outside column 0 are skipped, and if none is left no model
// state is announced.
void ComponentModel::setCheckStates(const QList<QModelIndex> &indexes, Qt::CheckState state)
{
    bool applied = false;
    for (const QModelIndex &index : indexes) {
        Component *component = componentFromIndex(index);
        if (!component || index.column() != 0)
            continue;
        applyCheckState(component, state);
        applied = true;
    }
    if (applied)
        updateAndEmitModelState();
}

void ComponentModel::applyCheckState(Component *component, Qt::CheckState state)
{
    // A click on a partly checked node is a toggle, never a request to keep it half checked.
    if (state == Qt::PartiallyChecked)
        state = component->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked;

    // childItems() gives the visible descendants of all levels, not just the direct children. The
    // ancestors are added by updateCheckedState().
    ComponentSet components;
    components.insert(component);
    const QList<Component *> children = component->childItems();
    for (Component *child : children)
        components.insert(child);

    // The signals go out after all nodes have their new state, so a listener that looks at a
    // parent or sibling finds the final values. The summary in m_modelState is still the old one
    // at this point; the caller renews it.
    const QSet<QModelIndex> changed = updateCheckedState(components, state);
    for (const QModelIndex &changedIndex : changed) {
        emit dataChanged(changedIndex, changedIndex);
        emit checkStateChanged(changedIndex);
    }
}

QVariant ComponentModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section >= 0 && section < columnCount() && orientation == Qt::Horizontal
        && role == Qt::DisplayRole) {
        return m_headerData.at(section);
    }
    return QVariant();
}

// The display and edit roles write the same value, which headerData() then returns for the display
// role.
bool ComponentModel::setHeaderData(
    int section, Qt::Orientation orientation, const QVariant &value, int role)
{
    if (section >= 0 && section < columnCount() && orientation == Qt::Horizontal
        && (role == Qt::DisplayRole || role == Qt::EditRole)) {
        m_headerData[section] = value;
        emit headerDataChanged(orientation, section, section);
        return true;
    }
    return false;
}

Qt::ItemFlags ComponentModel::flags(const QModelIndex &index) const
{
    if (Component *component = componentFromIndex(index))
        return component->flags();
    return Qt::NoItemFlags;
}

QSet<Component *> ComponentModel::checked() const
{
    return m_currentCheckedState.value(Qt::Checked);
}

QSet<Component *> ComponentModel::partially() const
{
    return m_currentCheckedState.value(Qt::PartiallyChecked);
}

QSet<Component *> ComponentModel::unchecked() const
{
    return m_currentCheckedState.value(Qt::Unchecked);
}

// Taken when the model is reset. A component whose checkable flag changes afterwards stays in or
// out of this set until the next reset.
QSet<Component *> ComponentModel::uncheckable() const
{
    return m_uncheckable;
}

PackageManagerCore *ComponentModel::core() const
{
    return m_core;
}

ComponentModel::ModelState ComponentModel::checkedState() const
{
    return m_modelState;
}

// The first call after a reset walks the whole visible tree and caches an index in column 0 for
// each node; later calls are one hash lookup. An unknown name gives an invalid index. Tree names
// have to be unique, as a second node with the same name would replace the first in the cache.
QModelIndex ComponentModel::indexFromComponentName(const QString &treeName) const
{
    if (m_indexByNameCache.isEmpty()) {
        for (int i = 0; i < m_rootComponentList.count(); ++i)
            collectComponents(m_rootComponentList.at(i), index(i, 0));
    }
    return m_indexByNameCache.value(treeName);
}

// The cast relies on the index coming from this model. The index of a proxy model has to be mapped
// to its source first, since its internal pointer means something else.
Component *ComponentModel::componentFromIndex(const QModelIndex &index) const
{
    if (index.isValid())
        return static_cast<Component *>(index.internalPointer());
    return nullptr;
}

// Replaces the whole tree. The old sets and the name cache hold pointers and indexes of the
// previous tree, so they are emptied before the new roots go in; the cache is filled again when it
// is found empty.
void ComponentModel::setRootComponents(QList<Component *> rootComponents)
{
    beginResetModel();

    m_uncheckable.clear();
    m_indexByNameCache.clear();
    m_rootComponentList.clear();
    m_modelState = DefaultChecked;

    m_initialCheckedState.clear();
    // All three keys are present from the start, even with empty sets, because
    // updateAndEmitModelState() compares the two hashes as a whole. The operator[] calls in
    // updateCheckedState() create missing keys, and an empty set under a key that the defaults
    // lack would make equal selections look different.
    m_initialCheckedState.insert(Qt::Checked, ComponentSet());
    m_initialCheckedState.insert(Qt::Unchecked, ComponentSet());
    m_initialCheckedState.insert(Qt::PartiallyChecked, ComponentSet());
    m_currentCheckedState = m_initialCheckedState;

    for (Component *const component : qAsConst(rootComponents)) {
        // Hidden components are watched as well: one that stops being virtual has to appear.
        watchVirtualState(component);
        const QList<Component *> descendants = component->descendantComponents();
        for (Component *const descendant : descendants)
            watchVirtualState(descendant);
    }
    m_rootComponentList = shownRoots(m_core, rootComponents);

    // Emits modelReset, which runs slotModelReset() before this call returns. The check states and
    // the model state are therefore up to date for the caller.
    endResetModel();
}

// Keeps the order of the given roots. An updater lists virtual roots too, and a null core counts
// as not being an updater.
QList<Component *> ComponentModel::shownRoots(
    const PackageManagerCore *core, const QList<Component *> &rootComponents)
{
    const bool showVirtual
        = (core && core->isUpdater()) || PackageManagerCore::virtualComponentsVisible();
    QList<Component *> shown;
    for (Component *const component : rootComponents) {
        if (showVirtual || !component->isVirtual())
            shown.append(component);
    }
    return shown;
}

QList<Component *> ComponentModel::shownComponents(
    const PackageManagerCore *core, const QList<Component *> &rootComponents)
{
    // The rows below a root are its visible children, as index() and collectComponents() walk
    // them.
    QList<Component *> shown;
    const QList<Component *> roots = shownRoots(core, rootComponents);
    for (Component *const root : roots) {
        shown.append(root);
        shown.append(root->childItems());
    }
    return shown;
}

// Applies one of the three summary states to the whole tree. Nodes that take no part in
// propagation keep their state, so the summary afterwards need not be the one asked for.
// PartiallyChecked is no target and changes nothing.
void ComponentModel::setCheckedState(ModelStateFlag state)
{
    QSet<QModelIndex> changed;
    switch (state) {
    case AllChecked:
        changed = updateCheckedState(m_currentCheckedState.value(Qt::Unchecked), Qt::Checked);
        break;
    case AllUnchecked:
        changed = updateCheckedState(m_currentCheckedState.value(Qt::Checked), Qt::Unchecked);
        break;
    // First unchecks what is checked now, then checks what was checked by default. With A checked
    // by default and B checked now, B is unchecked and then A is checked. A node that is checked
    // in both goes off and on again and is announced as changed although it ends as it began.
    case DefaultChecked:
        changed = updateCheckedState(m_currentCheckedState.value(Qt::Checked), Qt::Unchecked);
        changed.unite(updateCheckedState(m_initialCheckedState.value(Qt::Checked), Qt::Checked));
        break;
    default:
        break;
    }
    if (changed.isEmpty())
        return;

    for (const QModelIndex &index : qAsConst(changed)) {
        emit dataChanged(index, index);
        emit checkStateChanged(index);
    }
    updateAndEmitModelState();
}

// The reset takes the states the components have at this moment as the new defaults, so a
// selection the user has made becomes the one that DefaultChecked restores.
void ComponentModel::onVirtualStateChanged()
{
    // A component that became virtual, or stopped being so, may change which rows exist
    // anywhere in the tree: rebuild the whole model.
    if (m_core)
        setRootComponents(m_core->components(PackageManagerCore::ComponentType::Root));
}

// The same component comes through here from setRootComponents() and again from slotModelReset(),
// and once more on each rebuild. Without the unique connection one change of its virtual state
// would rebuild the model several times.
void ComponentModel::watchVirtualState(Component *component)
{
    connect(component, &Component::virtualStateChanged, this,
        &ComponentModel::onVirtualStateChanged, Qt::UniqueConnection);
}

// Takes the default states of a new tree. It adds to m_uncheckable and m_initialCheckedState
// without clearing them, so it depends on setRootComponents() having emptied them. In an updater
// it looks at the roots alone, otherwise at the visible descendants too.
void ComponentModel::slotModelReset()
{
    QList<Component *> components = m_rootComponentList;
    if (!m_core || !m_core->isUpdater()) {
        for (Component *const root : qAsConst(m_rootComponentList))
            components.append(root->childItems());
    }

    ComponentSet checkedComponents;
    for (Component *const component : qAsConst(components)) {
        if (component->checkState() == Qt::Checked)
            checkedComponents.insert(component);
        watchVirtualState(component);
    }
    // Brings every ancestor of a checked node in line with its children before the first
    // states are taken.
    updateCheckedState(checkedComponents, Qt::Checked);

    // Runs after the propagation above, so a parent that just became partly checked enters the
    // defaults with that state.
    for (Component *const component : qAsConst(components)) {
        if (!component->isCheckable())
            m_uncheckable.insert(component);
        m_initialCheckedState[component->checkState()].insert(component);
    }
    // Overwrites what the propagation above put into the current sets. Both hashes are now equal,
    // and the model state starts out as DefaultChecked.
    m_currentCheckedState = m_initialCheckedState;
    updateAndEmitModelState();
}

// Sums up the current sets as flags. With A checked and B unchecked by default, checking B too
// first gives PartiallyChecked, because the sets differ from the defaults, and then AllChecked
// alone, as nothing is unchecked or partly checked. If the defaults have nothing checked, the
// result at the start is DefaultChecked with AllUnchecked, 0x04 | 0x02 = 0x06. An empty model has
// all three flags set, 0x07.
void ComponentModel::updateAndEmitModelState()
{
    m_modelState = DefaultChecked;
    if (m_currentCheckedState != m_initialCheckedState)
        m_modelState = PartiallyChecked;

    const bool noneChecked = m_currentCheckedState.value(Qt::Checked).isEmpty();
    const bool noneUnchecked = m_currentCheckedState.value(Qt::Unchecked).isEmpty();
    const bool nonePartially = m_currentCheckedState.value(Qt::PartiallyChecked).isEmpty();
    if (noneChecked && nonePartially) {
        m_modelState |= AllUnchecked;
        m_modelState &= ~PartiallyChecked;
    }
    if (noneUnchecked && nonePartially) {
        m_modelState |= AllChecked;
        m_modelState &= ~PartiallyChecked;
    }
    // Sent before the dataChanged signals below, so what a directly connected listener changes in
    // the nodes is in place when the views read them again.
    emit checkStateChanged(m_modelState);

    // The whole tree is announced for views; a run without one (the command line) has nobody
    // to tell, and finding the index of each of thousands of nodes is a lookup per node.
    static const QMetaMethod dataChangedSignal
        = QMetaMethod::fromSignal(&QAbstractItemModel::dataChanged);
    if (!isSignalConnected(dataChangedSignal))
        return;
    for (Component *const root : qAsConst(m_rootComponentList)) {
        const QModelIndex rootIndex = indexFromComponentName(root->treeName());
        emit dataChanged(rootIndex, rootIndex);
        const QList<Component *> children = root->childItems();
        for (Component *const child : children) {
            const QModelIndex childIndex = indexFromComponentName(child->treeName());
            emit dataChanged(childIndex, childIndex);
        }
    }
}

// Despite its name, the second parameter is the index of the component itself; it serves as the
// parent for the rows below. index() must not use the name cache, since this function is still
// filling it.
void ComponentModel::collectComponents(Component *const component, const QModelIndex &parent) const
{
    m_indexByNameCache.insert(component->treeName(), parent);
    for (int i = 0; i < component->childCount(); ++i)
        collectComponents(component->childAt(i), index(i, 0, parent));
}

static bool takesPartInPropagation(const Component *component)
{
    // Forced installations and the like keep their state; a node that is only marked as not
    // checkable by its package follows its parent.
    if (!component->isCheckable()) {
        // A forced installation keeps its state whatever its package says of its checkbox.
        if (component->forcedInstallation() && !PackageManagerCore::noForceInstallation())
            return false;
        // The usual text is compared first, without a lower-cased copy: every node of a tree
        // comes through here when the model is reset.
        const QString checkable
            = component->value(QStringLiteral("Checkable"), QStringLiteral("true"));
        if (checkable != QLatin1String("false") && checkable.toLower() != QLatin1String("false"))
            return false;
    }
    // Reached by checkable nodes and by those whose package says "false" in whatever case. A
    // disabled node, one with automatic dependencies and an unstable one keep their state.
    return component->isEnabled() && component->autoDependencies().isEmpty()
        && !component->isUnstable();
}

// Derives a parent's state from its direct visible children. Two checked children give Checked,
// and one checked and one unchecked give PartiallyChecked at the second child. One partly checked
// child decides at once, as nothing after it could change the result.
static Qt::CheckState verifyPartiallyChecked(const Component *component)
{
    bool checked = false;
    bool unchecked = false;
    const int count = component->childCount();
    for (int i = 0; i < count; ++i) {
        const Component *child = component->childAt(i);
        switch (child->checkState()) {
        case Qt::PartiallyChecked:
            return Qt::PartiallyChecked;
        case Qt::Checked:
            checked = true;
            break;
        case Qt::Unchecked:
            unchecked = true;
            break;
        }
        if (checked && unchecked)
            return Qt::PartiallyChecked;
    }
    if (checked)
        return Qt::Checked;
    if (unchecked)
        return Qt::Unchecked;
    // Reached when no visible child gave one of the three states, for example because there is no
    // visible child.
    return Qt::PartiallyChecked;
}

// A root has depth 0 and its child depth 1. Counted over the parent links, which hold for children
// appended by hand as well.
static int depthOf(const Component *component)
{
    int depth = 0;
    for (const Component *c = component->parentComponent(); c; c = c->parentComponent())
        ++depth;
    return depth;
}

QSet<QModelIndex> ComponentModel::updateCheckedState(
    const ComponentSet &components, Qt::CheckState state)
{
    // The given nodes and all their ancestors, each once.
    ComponentSet collected;
    for (Component *const component : components) {
        // The climb stops at a node already collected, because the climb that added it also covers
        // its ancestors. Siblings thus do not walk their common path to the root again.
        for (Component *node = component; node && !collected.contains(node);
             node = node->parentComponent()) {
            collected.insert(node);
        }
    }

    // Every node is handled after all of its descendants, so a tristate node sees the final
    // states of its children. Tree names alone do not give that order: a child appended by hand
    // need not carry its parent's tree name as a prefix. Within one depth, the larger tree name
    // first.
    struct Entry
    {
        int depth;
        QString treeName;
        Component *component;
    };
    std::vector<Entry> order;
    order.reserve(collected.size());
    // Depth and tree name are worked out once per node here instead of in each comparison of the
    // sort.
    for (Component *const component : qAsConst(collected))
        order.push_back({ depthOf(component), component->treeName(), component });
    // For a root "a" with the children "a.b" and "a.d" and a grandchild "a.b.c", the order is
    // a.b.c, a.d, a.b, a.
    std::sort(order.begin(), order.end(), [](const Entry &lhs, const Entry &rhs) {
        if (lhs.depth != rhs.depth)
            return lhs.depth > rhs.depth;
        return rhs.treeName < lhs.treeName;
    });

    QSet<QModelIndex> changed;
    for (const Entry &entry : order) {
        Component *const node = entry.component;
        if (!takesPartInPropagation(node))
            continue;
        // A tristate node ignores the requested state and follows its children. If a root has one
        // child that keeps its check and one that can be unchecked, unchecking the root leaves the
        // root partly checked. A node that is not tristate takes the requested state, even when it
        // was collected as an ancestor.
        const Qt::CheckState newState = node->isTristate() ? verifyPartiallyChecked(node) : state;
        // An unchanged node stays out of the result, so no signals are sent for it.
        if (node->checkState() == newState)
            continue;

        node->setCheckState(newState);
        changed.insert(indexFromComponentName(entry.treeName));
        // The node is taken out of all three sets before it goes into the new one, so it is in one
        // set at a time whatever its former state was.
        m_currentCheckedState[Qt::Checked].remove(node);
        m_currentCheckedState[Qt::PartiallyChecked].remove(node);
        m_currentCheckedState[Qt::Unchecked].remove(node);
        m_currentCheckedState[newState].insert(node);
    }
    return changed;
}

} // namespace Nuvex
