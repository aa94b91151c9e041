// The core's component queries: the components of a kind or a name, with an optional version
// requirement, the components that depend on one, and those marked for installation.
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "installer/components/component.h"

#include <QRegularExpression>
#include <QVector>

namespace Nuvex {

// Lists are joined in a fixed order: roots, replacements, then dependencies or descendants.
// Nothing removes duplicates. The updater reads its own lists and ignores the Descendants flag,
// while the other modes ignore Dependencies. The expression is applied last, so a filtered result
// keeps the order of the full one.
QList<Component *> PackageManagerCore::components(ComponentTypes mask, const QString &regexp) const
{
    const bool updater = isUpdater();
    QList<Component *> result;
    if (mask.testFlag(ComponentType::Root))
        result += updater ? d->componentsWithUpdates : d->rootComponents;
    if (mask.testFlag(ComponentType::Replacements))
        result += updater ? d->replacedUpdaterComponents : d->replacedRootComponents;
    if (updater) {
        if (mask.testFlag(ComponentType::Dependencies))
            result += d->updaterDependencyComponents;
    } else if (mask.testFlag(ComponentType::Descendants)) {
        for (const Component *component : qAsConst(d->rootComponents))
            result += component->descendantComponents();
    }

    // The match is unanchored: "core" accepts "my.core.docs" as well as "core". A caller that
    // wants one exact name has to write "^" and "$" and escape the dots.
    if (!regexp.isEmpty()) {
        // An invalid expression matches nothing.
        const QRegularExpression expression(regexp);
        QList<Component *> matching;
        if (expression.isValid()) {
            for (Component *component : qAsConst(result)) {
                if (expression.match(component->name()).hasMatch())
                    matching.append(component);
            }
        }
        result = matching;
    }
    return result;
}

namespace {

// Names are compared whole and with case. An empty name matches no component, even one whose own
// name is empty, and an empty requirement accepts whatever version the component has.
bool componentMatches(const Component *component, const QString &name, const QString &requirement)
{
    if (name.isEmpty() || component->name() != name)
        return false;
    if (requirement.isEmpty())
        return true;
    return PackageManagerCore::versionMatches(
        component->value(QStringLiteral("Version")), requirement);
}

} // namespace

// Returns the cached index, rebuilding it when the mode or one of the five list sizes differs from
// the last build. A child added below a root changes none of these sizes, so such a change shows
// only through the valid flag. The result refers to the cache itself, and a later call may replace
// its contents.
const PackageManagerCorePrivate::ComponentIndex &PackageManagerCorePrivate::componentIndex() const
{
    // Lists that grew or shrank are noticed here too; a reordering is announced by its maker.
    const QVector<int> sizes { rootComponents.size(), replacedRootComponents.size(),
        componentsWithUpdates.size(), updaterDependencyComponents.size(),
        replacedUpdaterComponents.size() };
    ComponentIndex &index = componentIndexCache;
    if (index.valid && index.updater == isUpdater() && index.listSizes == sizes)
        return index;
    index = ComponentIndex();
    index.updater = isUpdater();
    index.listSizes = sizes;
    const QList<Component *> named
        = core->components(PackageManagerCore::ComponentType::AllNoReplacements);
    // Appending keeps the list's order within each name, which lets componentByName() return the
    // first match just as a scan of the whole list would.
    for (Component *component : named)
        index.byName[component->name()].append(component);
    // Dependents are gathered from the wider All list, so a replaced component counts as depending
    // on others although byName is not filled from that list.
    const QList<Component *> all = core->components(PackageManagerCore::ComponentType::All);
    for (Component *candidate : all) {
        const QStringList dependencies = candidate->dependencies();
        for (const QString &dependency : dependencies) {
            QString name;
            QString requirement;
            PackageManagerCore::parseNameAndVersion(dependency, &name, &requirement);
            // The requirement is stored unchecked, because the version it is compared with belongs
            // to the component asked about later. "lib:1.2" is filed under "lib" with "1.2". A
            // candidate that names "lib" twice gets two entries.
            index.dependents[name].append(qMakePair(candidate, requirement));
        }
    }
    index.valid = true;
    return index;
}

Component *PackageManagerCore::componentByName(const QString &name) const
{
    // As componentByName(name, components(AllNoReplacements)): the first of that name, in the
    // list's order, that meets the requirement.
    if (name.isEmpty())
        return nullptr;
    QString componentName;
    QString requirement;
    parseNameAndVersion(name, &componentName, &requirement);
    // An unknown name yields an empty list here, so the loop is skipped and the result is null.
    const QList<Component *> candidates = d->componentIndex().byName.value(componentName);
    for (Component *component : candidates) {
        if (componentMatches(component, componentName, requirement))
            return component;
    }
    return nullptr;
}

QList<QObject *> PackageManagerCore::componentObjects(
    ComponentTypes mask, const QString &regexp) const
{
    const QList<Component *> all = components(mask, regexp);
    // A list of Component pointers does not convert to a list of QObject pointers, so a new list
    // is built, converting element by element in the same order.
    return QList<QObject *>(all.cbegin(), all.cend());
}

QObject *PackageManagerCore::componentObject(const QString &name) const
{
    return componentByName(name);
}

// Scans the given list from the front and uses neither the core's lists nor its index, so it also
// serves lists that the core does not hold. The first match wins.
Component *PackageManagerCore::componentByName(
    const QString &name, const QList<Component *> &components)
{
    if (name.isEmpty())
        return nullptr;
    QString componentName;
    QString requirement;
    parseNameAndVersion(name, &componentName, &requirement);
    for (Component *component : components) {
        if (componentMatches(component, componentName, requirement))
            return component;
    }
    return nullptr;
}

// Either output may be null when the caller does not need it. Neither may point to the requirement
// itself, since the name is written before the version is cut from that text.
void PackageManagerCore::parseNameAndVersion(
    const QString &requirement, QString *name, QString *version)
{
    if (requirement.isEmpty()) {
        if (name)
            name->clear();
        if (version)
            version->clear();
        return;
    }

    // A colon takes precedence over a hyphen, wherever it stands: "a-b:1.0" gives "a-b" and "1.0".
    // Without a colon the first hyphen splits, so "a-1.0" gives "a" and "1.0", but "a-b-1" gives
    // "a" and "b-1".
    int position = requirement.indexOf(QLatin1Char(':'));
    if (position < 0)
        position = requirement.indexOf(QLatin1Char('-'));
    if (position >= 0) {
        if (name)
            *name = requirement.left(position);
        if (version)
            *version = requirement.mid(position + 1);
    } else {
        if (name)
            *name = requirement;
        if (version)
            version->clear();
    }
}

// Protects a plain name with a hyphen from being split by parseNameAndVersion(): "a-b" becomes
// "a-b:", which is read as the name "a-b" with no version requirement. A text that already has a
// colon is returned unchanged.
QString PackageManagerCore::checkableName(const QString &name)
{
    if (!name.contains(QLatin1Char(':')) && name.contains(QLatin1Char('-')))
        return name + QLatin1Char(':');
    return name;
}

// The result has one name for each requirement, in the same order. Duplicates stay, and an empty
// requirement gives an empty name.
QStringList PackageManagerCore::parseNames(const QStringList &requirements)
{
    QStringList names;
    for (const QString &requirement : requirements) {
        QString name;
        parseNameAndVersion(requirement, &name, nullptr);
        names.append(name);
    }
    return names;
}

QList<Component *> PackageManagerCore::dependees(const Component *component) const
{
    QList<Component *> result;
    if (!component)
        return result;
    // Every dependency entry of components(All), in order, that names this component.
    const QList<QPair<Component *, QString>> entries
        = d->componentIndex().dependents.value(component->name());
    for (const QPair<Component *, QString> &entry : entries) {
        // The name is compared with itself, so the test really decides on the version: a dependent
        // whose requirement this component does not meet is left out. It also rejects a component
        // without a name. A dependent with two fitting entries appears twice.
        if (componentMatches(component, component->name(), entry.second))
            result.append(entry.first);
    }
    return result;
}

// In the updater, Descendants adds nothing, so only components with updates are candidates.
// Otherwise an installed component counts as marked until its removal is requested, which means
// the result holds what should be present afterwards and not just what is new.
QList<Component *> PackageManagerCore::componentsMarkedForInstallation() const
{
    const QList<Component *> candidates
        = components(ComponentType::Root | ComponentType::Descendants);
    QList<Component *> marked;
    for (Component *component : candidates) {
        if (isUpdater()) {
            if (component->updateRequested())
                marked.append(component);
        } else if (component->isSelectedForInstallation()
            || (component->isInstalled() && !component->uninstallationRequested())) {
            marked.append(component);
        }
    }
    return marked;
}

void PackageManagerCore::componentTreeChanged()
{
    d->componentTreeChanged();
}

// The pointer serves only as a lookup key and is not dereferenced, so this works while the
// component is being torn down. Without the private part there is nothing left to update.
void PackageManagerCore::componentDestroyed(Component *component)
{
    // Erased, not removed: removing shrinks the table as it empties, and a tree of thousands
    // going away would allocate a smaller table again and again.
    if (!d)
        return;
    const auto stored = d->storedCheckStates.find(component);
    if (stored != d->storedCheckStates.end())
        d->storedCheckStates.erase(stored);
    d->componentTreeChanged();
}

bool PackageManagerCore::metadataChecksumFailed(const QString &name) const
{
    return d->metadataJob.shaMismatchPackages().contains(name);
}

void PackageManagerCore::appendRootComponent(Component *component)
{
    d->rootComponents.append(component);
    // The change is announced to the private part before the signal goes out, so a slot that
    // queries the core runs after that step.
    d->componentTreeChanged();
    emit componentAdded(component);
}

void PackageManagerCore::restoreCheckState()
{
    d->restoreCheckState();
}

} // namespace Nuvex
