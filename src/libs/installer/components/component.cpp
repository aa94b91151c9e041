// A component's life and its place in the tree: construction and destruction, parent and
// children, and the children kept in the order of their priority and name.
#include "component.h"

#include "component_p.h"
#include "componenthelpers_p.h"

#include "installer/core/packagemanagercore.h"
#include "installer/system/errors.h"
#include "lumotools/operations/updateoperation.h"

#include <QWidget>

#include <algorithm>
#include <vector>

namespace Nuvex {

using namespace ComponentHelpers;

namespace {

// The core's page and validator functions take a component; without the registered type a
// script engine cannot hand a script's component (or null) to them. Registered at start, so that
// a control script may call them before any component is made.
void registerComponentPointerType()
{
    qRegisterMetaType<Component *>("Nuvex::Component*");
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(registerComponentPointerType)

ComponentPrivate::ComponentPrivate(PackageManagerCore *core, Component *qq)
    : q(qq)
    , m_core(core)
{
}

ComponentPrivate::~ComponentPrivate()
{
    for (auto it = m_userInterfaces.cbegin(); it != m_userInterfaces.cend(); ++it) {
        m_core->removeWizardPage(q, it.key());
        m_core->removeWizardPageItem(q, it.key());
    }
    for (const QPointer<QWidget> &widget : qAsConst(m_userInterfaces))
        delete widget.data();
}

void ComponentPrivate::sortChildren()
{
    if (!m_childrenUnsorted)
        return;
    m_childrenUnsorted = false;
    // The virtual children follow the others in the order they came; among children that rank
    // equal the earlier one stays first.
    const QList<Component *> virtualChildren = m_allChildComponents.mid(m_childComponents.size());
    Component::sortByPriority(&m_childComponents);
    m_allChildComponents = m_childComponents + virtualChildren;
    // The order of descendants decides which of two components of one name a lookup finds.
    if (m_core)
        m_core->componentTreeChanged();
}

void Component::sortByPriority(QList<Component *> *components)
{
    // The order of SortingPriorityGreaterThan, with each component's keys read once instead of
    // at every comparison: a tree of thousands made the comparisons' lookups a large part of a
    // load.
    struct Keyed
    {
        int priority;
        QString displayName;
        Component *component;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(components->size()));
    for (Component *component : qAsConst(*components)) {
        keyed.push_back(
            { component->value(scSortingPriority).toInt(), component->displayName(), component });
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &lhs, const Keyed &rhs) {
        if (lhs.priority != rhs.priority)
            return lhs.priority > rhs.priority;
        return lhs.displayName < rhs.displayName;
    });
    for (int i = 0; i < components->size(); ++i)
        (*components)[i] = keyed[size_t(i)].component;
}

bool Component::SortingPriorityGreaterThan::operator()(
    const Component *lhs, const Component *rhs) const
{
    const int lhsPriority = lhs->value(scSortingPriority).toInt();
    const int rhsPriority = rhs->value(scSortingPriority).toInt();
    if (lhsPriority != rhsPriority)
        return lhsPriority > rhsPriority;
    return lhs->displayName() < rhs->displayName();
}

Component::Component(PackageManagerCore *core)
    : d(new ComponentPrivate(core, this))
{
    setPrivate(d);
    // Once per process: registering normalizes the name every time, and trees hold thousands.
    static const int listType
        = qRegisterMetaType<QList<Nuvex::Component *>>("QList<Nuvex::Component*>");
    Q_UNUSED(listType)
}

Component::~Component()
{
    // A check state put aside for a calculation must not outlive its component.
    if (d->m_core)
        d->m_core->componentDestroyed(this);

    if (d->m_parentComponent)
        d->m_parentComponent->removeComponent(this);

    if (!d->m_operationsPerformed)
        qDeleteAll(d->m_operations);
    d->m_operations.clear();

    // The children are let go first: each one taking itself out of these lists while it is
    // deleted costs the lists' length, which for a flat tree of thousands is the square.
    const QList<Component *> children = d->m_allChildComponents;
    d->m_childComponents.clear();
    d->m_allChildComponents.clear();
    for (Component *child : children)
        child->d->m_parentComponent = nullptr;
    qDeleteAll(children);

    delete d;
    d = nullptr;
}

Component *Component::parentComponent() const
{
    return d->m_parentComponent;
}

void Component::appendComponent(Component *component)
{
    if (d->m_core->isUpdater())
        throw Error(tr("Components cannot have children in updater mode."));

    // Detached first, so that appending a child to its own parent again does not list it twice.
    if (Component *previousParent = component->d->m_parentComponent)
        previousParent->removeComponent(component);

    if (component->isVirtual()) {
        d->m_allChildComponents.append(component);
    } else {
        // The list of all children holds the others first, then the virtual ones.
        d->m_allChildComponents.insert(d->m_childComponents.size(), component);
        d->m_childComponents.append(component);
        d->m_childrenUnsorted = true;
    }

    component->d->m_parentComponent = this;
    setTristate(!d->m_childComponents.isEmpty());
    treeChanged();
}

void Component::removeComponent(Component *component)
{
    if (!component || component->d->m_parentComponent != this)
        return;
    component->d->m_parentComponent = nullptr;
    d->m_childComponents.removeAll(component);
    d->m_allChildComponents.removeAll(component);
    treeChanged();
}

void Component::treeChanged()
{
    // The core's lookups by name must never hand out a component that moved, was renamed or
    // is gone.
    if (d->m_core)
        d->m_core->componentTreeChanged();
}

QList<Component *> Component::descendantComponents() const
{
    if (d->m_core->isUpdater())
        return QList<Component *>();
    d->sortChildren();
    QList<Component *> descendants = d->m_allChildComponents;
    for (const Component *child : qAsConst(d->m_allChildComponents))
        descendants.append(child->descendantComponents());
    return descendants;
}

} // namespace Nuvex
