#include "installercalculator.h"

#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/system/globals.h"

#include <QCoreApplication>
#include <QDebug>
#include <QRegularExpression>
#include <QVector>

#include <vector>

namespace Nuvex {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("InstallerCalculator", text);
}

// The version without a leading comparison operator.
QString withoutOperator(const QString &text)
{
    // Most components are not installed: no version to look at.
    if (text.isEmpty())
        return text;
    static const QRegularExpression operatorAndVersion(
        QRegularExpression::anchoredPattern(QStringLiteral("([<=>]+)(.*)")));
    const QRegularExpressionMatch match = operatorAndVersion.match(text);
    return match.hasMatch() ? match.captured(2) : text;
}

bool unstableComponentsAllowed(const Component *component)
{
    const PackageManagerCore *core = component->packageManagerCore();
    return core && core->settings().allowUnstableComponents();
}

} // namespace

InstallerCalculator::InstallerCalculator(
    const QList<Component *> &allComponents, const QSet<QString> &installedElsewhere)
    : m_allComponents(allComponents)
    , m_installedElsewhere(installedElsewhere)
{
    for (Component *component : allComponents)
        m_componentsByName[component->name()].append(component);
}

QString InstallerCalculator::installReason(Component *component) const
{
    switch (installReasonType(component)) {
    case Automatic:
        return tr("Components added as automatic dependencies:");
    case Dependent:
        return tr("Components added as dependency for \"%1\":")
            .arg(installReasonReferencedComponent(component));
    case Resolved:
        return tr("Components that have resolved dependencies:");
    case Selected:
        return tr("Selected components without dependencies:");
    }
    return QString();
}

InstallerCalculator::InstallReasonType InstallerCalculator::installReasonType(
    Component *component) const
{
    return m_installReasons.value(component->name(), qMakePair(Selected, QString())).first;
}

QString InstallerCalculator::installReasonReferencedComponent(Component *component) const
{
    return m_installReasons.value(component->name()).second;
}

void InstallerCalculator::insertInstallReason(
    const QString &name, InstallReasonType type, const QString &referencedComponent)
{
    // The first reason recorded for a name stays.
    if (!m_installReasons.contains(name))
        m_installReasons.insert(name, qMakePair(type, referencedComponent));
}

void InstallerCalculator::realAppendToInstallComponents(
    Component *component, const QString &name, const QString &version)
{
    if (!component->isInstalled(version) || component->updateRequested()) {
        m_orderedComponentsToInstall.append(component);
        m_toInstallComponentIds.insert(name);
    }
}

QString InstallerCalculator::recursionError(Component *component) const
{
    return tr("Recursion detected, component \"%1\" already added with reason: \"%2\"")
        .arg(component->name(), installReason(component));
}

InstallerCalculator::PendingComponent InstallerCalculator::pending(
    Component *component, const QString &name, const QString &version, QStringList dependencies)
{
    // Declared order, each string once: the result is the same on every run.
    dependencies.removeDuplicates();
    return { component, name, version, dependencies };
}

bool InstallerCalculator::appendComponentsToInstall(const QList<Component *> &components)
{
    // Each round adds the components that depend automatically on what the last one added;
    // a loop, not a call per round, as a chain of automatic dependencies can be long.
    QList<Component *> round = components;
    while (!round.isEmpty()) {
        std::vector<PendingComponent> withDependencies;
        for (Component *component : qAsConst(round)) {
            const QString name = component->name();
            if (m_toInstallComponentIds.contains(name)) {
                const QString error = recursionError(component);
                qCWarning(lcInstallerInstallLog).noquote() << error;
                m_componentsToInstallError.append(error);
                return false;
            }
            QStringList dependencies = component->dependencies();
            if (dependencies.isEmpty())
                realAppendToInstallComponents(component, name, QString());
            else
                withDependencies.push_back(pending(component, name, QString(), dependencies));
        }

        for (PendingComponent &component : withDependencies) {
            if (!appendComponentToInstall(std::move(component)))
                return false;
        }

        // Nothing here has side effects: the cheapest test goes first, as most components are
        // on the list already.
        QList<Component *> automatic;
        for (Component *component : qAsConst(m_allComponents)) {
            const QString name = component->name();
            if (!m_toInstallComponentIds.contains(name)
                && (!component->isInstalled() || component->updateRequested())
                && component->isAutoDependOn(m_toInstallComponentIds)) {
                automatic.append(component);
                insertInstallReason(name, Automatic);
            }
        }
        round = automatic;
    }
    return true;
}

bool InstallerCalculator::addsAllSilently(const QList<Component *> &components)
{
    // With each name once and nothing installed, every component is on the list after the first
    // round, so no automatic round adds any, and the only words the calculation has are a
    // missing dependency and a cycle, both looked for here.
    QHash<QString, int> indexByName;
    indexByName.reserve(components.size());
    for (int i = 0; i < components.size(); ++i) {
        Component *component = components.at(i);
        if (component->isInstalled() || component->updateRequested()
            || !component->value(QStringLiteral("InstalledVersion")).isEmpty()) {
            return false;
        }
        const QString name = component->name();
        if (indexByName.contains(name))
            return false;
        indexByName.insert(name, i);
    }

    QVector<QVector<int>> edges(components.size());
    for (int i = 0; i < components.size(); ++i) {
        const QStringList dependencies = components.at(i)->dependencies();
        for (const QString &dependency : dependencies) {
            QString name;
            PackageManagerCore::parseNameAndVersion(dependency, &name, nullptr);
            const int target = indexByName.value(name, -1);
            if (target < 0
                || !PackageManagerCore::componentByName(
                    dependency, QList<Component *> { components.at(target) })) {
                return false;
            }
            edges[i].append(target);
        }
    }

    return !hasCycle(edges);
}

bool InstallerCalculator::hasCycle(const QVector<QVector<int>> &edges)
{
    // A depth-first walk with its own stack, as in the calculation: grey while on the path.
    enum Mark : char { White, Grey, Black };
    QVector<char> marks(edges.size(), White);
    std::vector<QPair<int, int>> stack; // component, next edge
    for (int start = 0; start < edges.size(); ++start) {
        if (marks.at(start) != White)
            continue;
        marks[start] = Grey;
        stack.push_back(qMakePair(start, 0));
        while (!stack.empty()) {
            QPair<int, int> &top = stack.back();
            const QVector<int> &out = edges.at(top.first);
            if (top.second >= out.size()) {
                marks[top.first] = Black;
                stack.pop_back();
                continue;
            }
            const int next = out.at(top.second++);
            if (marks.at(next) == Grey)
                return true;
            if (marks.at(next) == White) {
                marks[next] = Grey;
                stack.push_back(qMakePair(next, 0));
            }
        }
    }
    return false;
}

bool InstallerCalculator::appendComponentToInstall(PendingComponent first)
{
    // A depth-first walk with its own stack: a component is added after all its dependencies,
    // and a dependency chain may be far longer than the thread's stack would allow for one call
    // per step.
    std::vector<PendingComponent> stack;
    stack.push_back(std::move(first));
    while (!stack.empty()) {
        PendingComponent &top = stack.back();
        Component *current = top.component;
        if (top.next >= top.dependencies.size()) {
            if (!m_toInstallComponentIds.contains(top.name)) {
                realAppendToInstallComponents(current, top.name, top.version);
                insertInstallReason(top.name, Resolved);
            }
            stack.pop_back();
            continue;
        }
        const QString dependencyString = top.dependencies.at(top.next++);

        QString name;
        QString requirement;
        PackageManagerCore::parseNameAndVersion(dependencyString, &name, &requirement);
        Component *dependency
            = PackageManagerCore::componentByName(dependencyString, m_componentsByName.value(name));
        // Installed, not to be updated, and no version asked for: nothing to add, as for a
        // component found installed below.
        if (!dependency && requirement.isEmpty() && m_installedElsewhere.contains(name))
            continue;
        if (!dependency) {
            const QString error = tr("Cannot find missing dependency \"%1\" for \"%2\".")
                                      .arg(dependencyString, top.name);
            qCWarning(lcInstallerInstallLog).noquote() << error;
            m_componentsToInstallError.append(error);
            if (unstableComponentsAllowed(current)) {
                current->setUnstable(Component::MissingDependency, error);
                continue;
            }
            return false;
        }

        // Found by its name: that is the dependency's name.
        if (m_toInstallComponentIds.contains(name) || m_toInstallComponentIds.contains(top.name))
            continue;

        // Each dependency has its own required version; an installed version that already
        // satisfies the requirement needs no update, whatever the operator.
        QString requiredVersion;
        bool newerRequired = false;
        if (!requirement.isEmpty()) {
            const QString installedVersion
                = withoutOperator(dependency->value(QStringLiteral("InstalledVersion")));
            if (!installedVersion.isEmpty()
                && !PackageManagerCore::versionMatches(installedVersion, requirement)) {
                newerRequired = true;
                requiredVersion = withoutOperator(requirement);
            }
        }

        const bool needed
            = !dependency->isInstalled() || dependency->updateRequested() || newerRequired;
        if (!needed)
            continue;

        const QPair<Component *, Component *> edge(current, dependency);
        if (m_visitedDependencies.contains(edge)) {
            const QString error = recursionError(current);
            qCWarning(lcInstallerInstallLog).noquote() << error;
            m_componentsToInstallError = error;
            return false;
        }
        m_visitedDependencies.insert(edge);

        insertInstallReason(name, Dependent, top.name);
        // top is no longer valid after this
        stack.push_back(pending(dependency, name, requiredVersion, dependency->dependencies()));
    }
    return true;
}

} // namespace Nuvex
