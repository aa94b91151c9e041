/*
 * Stores the item values of one tree node by role and gives typed access to some of them. The
 * setters end in setData(), which writes the value into a hash and also refreshes the copies of
 * check state, flags and install action that the getters read. A write that went around setData()
 * would let the two drift apart. The child functions read the lists of the ComponentPrivate handed
 * to setPrivate() and find no children before that call.
 */
#include "componentmodelhelper.h"

#include "component.h"
#include "component_p.h"

#include "installer/core/packagemanagercore.h"

namespace Nuvex {

ComponentModelHelper::ComponentModelHelper()
{
    // The members already start with these values, but the hash does not. Setting them here lets
    // data() answer for both roles from the beginning.
    setCheckState(Qt::Unchecked);
    setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
}

// The edit role has no value of its own: what is edited is what is shown.
static int storedRole(int role)
{
    return role == Qt::EditRole ? Qt::DisplayRole : role;
}

QVariant ComponentModelHelper::data(int role) const
{
    return m_values.value(storedRole(role), QVariant());
}

// An invalid value resets the copy: the check state to Unchecked, since toInt() gives 0, the flags
// to the enabled, selectable and checkable default, and the action to Install.
void ComponentModelHelper::setData(const QVariant &value, int role)
{
    const int stored = storedRole(role);
    m_values.insert(stored, value);
    if (stored == Qt::CheckStateRole) {
        m_checkState = value.toInt();
    } else if (stored == ItemFlagsRole) {
        m_flags = value.isValid()
            ? Qt::ItemFlags(value.toInt())
            : Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    } else if (stored == InstallActionRole) {
        m_installAction = value.isValid() ? value.toInt() : int(Install);
    }
}

Qt::CheckState ComponentModelHelper::checkState() const
{
    return Qt::CheckState(m_checkState);
}

void ComponentModelHelper::setCheckState(Qt::CheckState state)
{
    setData(state, Qt::CheckStateRole);
}

Qt::ItemFlags ComponentModelHelper::flags() const
{
    return m_flags;
}

void ComponentModelHelper::setFlags(Qt::ItemFlags flags)
{
    setData(int(flags), ItemFlagsRole);
}

// Touches the given flags and leaves the others alone. Enabled, selectable and checkable make 32 +
// 1 + 16 = 49, and disabling the node leaves 17.
void ComponentModelHelper::changeFlags(bool enable, Qt::ItemFlags itemFlags)
{
    setFlags(enable ? flags() | itemFlags : flags() & ~itemFlags);
}

bool ComponentModelHelper::isEnabled() const
{
    return flags().testFlag(Qt::ItemIsEnabled);
}

void ComponentModelHelper::setEnabled(bool enabled)
{
    changeFlags(enabled, Qt::ItemIsEnabled);
}

bool ComponentModelHelper::isCheckable() const
{
    return flags().testFlag(Qt::ItemIsUserCheckable);
}

void ComponentModelHelper::setCheckable(bool checkable)
{
    // A node that becomes checkable must show a definite state, never an empty box.
    if (checkable && !isCheckable() && !data(Qt::CheckStateRole).isValid())
        setCheckState(Qt::Unchecked);
    changeFlags(checkable, Qt::ItemIsUserCheckable);
}

bool ComponentModelHelper::isTristate() const
{
    return flags().testFlag(Qt::ItemIsAutoTristate);
}

void ComponentModelHelper::setTristate(bool tristate)
{
    changeFlags(tristate, Qt::ItemIsAutoTristate);
}

void ComponentModelHelper::setSelectable(bool selectable)
{
    changeFlags(selectable, Qt::ItemIsSelectable);
}

bool ComponentModelHelper::isExpandedByDefault() const
{
    return data(ExpandedByDefaultRole).value<bool>();
}

void ComponentModelHelper::setExpandedByDefault(bool expandedByDefault)
{
    setData(QVariant::fromValue<bool>(expandedByDefault), ExpandedByDefaultRole);
}

ComponentModelHelper::InstallAction ComponentModelHelper::installAction() const
{
    return InstallAction(m_installAction);
}

void ComponentModelHelper::setInstallAction(InstallAction action)
{
    setData(int(action), InstallActionRole);
}

// Sorts before each read, so row numbers follow the sorted order. The list is returned by value,
// and a caller can go on iterating if the children change meanwhile.
QList<Component *> ComponentModelHelper::visibleChildren() const
{
    if (!m_componentPrivate)
        return QList<Component *>();
    m_componentPrivate->sortChildren();
    return PackageManagerCore::virtualComponentsVisible() ? m_componentPrivate->m_allChildComponents
                                                          : m_componentPrivate->m_childComponents;
}

int ComponentModelHelper::childCount() const
{
    return visibleChildren().count();
}

// An index out of range gives null, which ComponentModel::index() turns into an invalid index.
Component *ComponentModelHelper::childAt(int index) const
{
    const QList<Component *> children = visibleChildren();
    if (index < 0 || index >= children.count())
        return nullptr;
    return children.at(index);
}

// With children b and c, where b has a child b1, the result is b, b1, c.
QList<Component *> ComponentModelHelper::childItems() const
{
    QList<Component *> items;
    const QList<Component *> children = visibleChildren();
    for (Component *child : children) {
        items.append(child);
        items.append(child->childItems());
    }
    return items;
}

void ComponentModelHelper::setPrivate(ComponentPrivate *componentPrivate)
{
    m_componentPrivate = componentPrivate;
}

} // namespace Nuvex
