// A component's dependencies: what it depends on, what it is installed along with
// automatically, and the mark of a component whose dependencies cannot be met.
#include "component.h"

#include "component_p.h"
#include "componenthelpers_p.h"

#include "installer/core/packagemanagercore.h"
#include "lumotools/repository/localpackage.h"

#include <QMetaEnum>
#include <QSet>

namespace Nuvex {

using namespace ComponentHelpers;

QStringList Component::dependencies() const
{
    return d->m_dependencies;
}

QStringList Component::autoDependencies() const
{
    return d->m_autoDependencies;
}

// Extends the stored text and passes the whole of it back through setValue, so "a, b" plus "c"
// becomes "a, b, c". A name already listed is not filtered out here.
void Component::addDependency(const QString &newDependency)
{
    const QString current = d->m_vars.value(scDependencies);
    setValue(scDependencies,
        current.isEmpty() ? newDependency : current + QLatin1String(", ") + newDependency);
}

void Component::addAutoDependOn(const QString &newDependOn)
{
    const QString current = d->m_vars.value(scAutoDependOn);
    setValue(scAutoDependOn,
        current.isEmpty() ? newDependOn : current + QLatin1String(", ") + newDependOn);
}

// Every listed name has to be met; the first that is not ends the check. An empty list answers
// false up front, since the loop at the end would otherwise fall through to true.
bool Component::isAutoDependOn(const QSet<QString> &componentsToInstall) const
{
    const QStringList autoDependOn = autoDependencies();
    if (autoDependOn.isEmpty())
        return false;

    // With an essential update found, being installed already does not meet a name: all must be in
    // the given set, and at least one must be essential or a forced update. For "A, B" with A
    // merely installed and B in the set, this branch gives false, the one below true.
    if (d->m_core->foundEssentialUpdate()) {
        bool essentialFound = false;
        for (const QString &name : autoDependOn) {
            if (!componentsToInstall.contains(name))
                return false;
            Component *component = d->m_core->componentByName(name);
            if (component
                && (isTrueFlag(component->value(scEssential, scFalse))
                    || component->isForcedUpdate())) {
                essentialFound = true;
            }
        }
        return essentialFound;
    }

    const QHash<QString, LumoUpdater::LocalPackage> installed = d->m_core->localInstalledPackages();
    for (const QString &name : autoDependOn) {
        if (!componentsToInstall.contains(name) && !installed.contains(name))
            return false;
    }
    return true;
}

void Component::setUnstable(Component::UnstableError error, const QString &message)
{
    // Collected before the first mark changes values and check states.
    const QList<Component *> dependees = d->m_core->dependees(this);
    markComponentUnstable();
    for (Component *dependee : dependees) {
        dependee->markComponentUnstable();
        // A component reached by several paths is marked again, which sets the same values.
        const QList<Component *> descendants = dependee->descendantComponents();
        for (Component *descendant : descendants)
            descendant->markComponentUnstable();
    }
    const QList<Component *> descendants = descendantComponents();
    for (Component *descendant : descendants)
        descendant->markComponentUnstable();

    // The signal carries the enumerator's own name, such as "ShaMismatch", so renaming one changes
    // what receivers get. It is sent once, for this component alone, after all marks are set.
    const QMetaEnum errorEnum = QMetaEnum::fromType<Component::UnstableError>();
    emit d->m_core->unstableComponentFound(
        QString::fromLatin1(errorEnum.valueToKey(error)), message, name());
}

void Component::markComponentUnstable()
{
    setValue(scDefault, scFalse);
    // Only an installed component, in a run that is neither installer nor updater, keeps its check
    // state.
    if (d->m_core->isInstaller() || !isInstalled() || d->m_core->isUpdater())
        setCheckState(Qt::Unchecked);
    setValue(scUnstable, scTrue);
}

} // namespace Nuvex
