#include "installercalculator.h"

#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/system/globals.h"

#include <QCoreApplication>
#include <QDebug>
#include <QRegularExpression>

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

InstallerCalculator::InstallerCalculator(const QList<Component *> &allComponents)
    : m_allComponents(allComponents)
{
    for (Component *component : allComponents)
        m_componentsByName[component->name()].append(component);
}

Component *InstallerCalculator::componentByName(const QString &dependency) const
{
    QString name;
    PackageManagerCore::parseNameAndVersion(dependency, &name, nullptr);
    return PackageManagerCore::componentByName(dependency, m_componentsByName.value(name));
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
    Component *component, InstallReasonType type, const QString &referencedComponent)
{
    // The first reason recorded for a name stays.
    if (!m_installReasons.contains(component->name()))
        m_installReasons.insert(component->name(), qMakePair(type, referencedComponent));
}

void InstallerCalculator::realAppendToInstallComponents(
    Component *component, const QString &version)
{
    if (!component->isInstalled(version) || component->updateRequested()) {
        m_orderedComponentsToInstall.append(component);
        m_toInstallComponentIds.insert(component->name());
    }
}

QString InstallerCalculator::recursionError(Component *component) const
{
    return tr("Recursion detected, component \"%1\" already added with reason: \"%2\"")
        .arg(component->name(), installReason(component));
}

bool InstallerCalculator::appendComponentsToInstall(const QList<Component *> &components)
{
    // Each round adds the components that depend automatically on what the last one added;
    // a loop, not a call per round, as a chain of automatic dependencies can be long.
    QList<Component *> round = components;
    while (!round.isEmpty()) {
        QList<Component *> withDependencies;
        for (Component *component : qAsConst(round)) {
            if (m_toInstallComponentIds.contains(component->name())) {
                const QString error = recursionError(component);
                qCWarning(lcInstallerInstallLog).noquote() << error;
                m_componentsToInstallError.append(error);
                return false;
            }
            if (component->dependencies().isEmpty())
                realAppendToInstallComponents(component, QString());
            else
                withDependencies.append(component);
        }

        for (Component *component : qAsConst(withDependencies)) {
            if (!appendComponentToInstall(component, QString()))
                return false;
        }

        QList<Component *> automatic;
        for (Component *component : qAsConst(m_allComponents)) {
            if ((!component->isInstalled() || component->updateRequested())
                && !m_toInstallComponentIds.contains(component->name())
                && component->isAutoDependOn(m_toInstallComponentIds)) {
                automatic.append(component);
                insertInstallReason(component, Automatic);
            }
        }
        round = automatic;
    }
    return true;
}

namespace {

// One component whose dependencies are being added, and how far that has come.
struct PendingComponent
{
    Component *component;
    QString version;
    QStringList dependencies;
    int next = 0;
};

PendingComponent pending(Component *component, const QString &version)
{
    // Declared order, each string once: the result is the same on every run.
    QStringList dependencies = component->dependencies();
    dependencies.removeDuplicates();
    return { component, version, dependencies };
}

} // namespace

bool InstallerCalculator::appendComponentToInstall(Component *component, const QString &version)
{
    // A depth-first walk with its own stack: a component is added after all its dependencies,
    // and a dependency chain may be far longer than the thread's stack would allow for one call
    // per step.
    std::vector<PendingComponent> stack;
    stack.push_back(pending(component, version));
    while (!stack.empty()) {
        PendingComponent &top = stack.back();
        Component *current = top.component;
        if (top.next >= top.dependencies.size()) {
            if (!m_toInstallComponentIds.contains(current->name())) {
                realAppendToInstallComponents(current, top.version);
                insertInstallReason(current, Resolved);
            }
            stack.pop_back();
            continue;
        }
        const QString dependencyString = top.dependencies.at(top.next++);

        Component *dependency = componentByName(dependencyString);
        if (!dependency) {
            const QString error = tr("Cannot find missing dependency \"%1\" for \"%2\".")
                                      .arg(dependencyString, current->name());
            qCWarning(lcInstallerInstallLog).noquote() << error;
            m_componentsToInstallError.append(error);
            if (unstableComponentsAllowed(current)) {
                current->setUnstable(Component::MissingDependency, error);
                continue;
            }
            return false;
        }

        QString name;
        QString requirement;
        PackageManagerCore::parseNameAndVersion(dependencyString, &name, &requirement);

        // Each dependency has its own required version; an installed version that already
        // satisfies the requirement needs no update, whatever the operator.
        QString requiredVersion;
        bool newerRequired = false;
        const QString installedVersion
            = withoutOperator(dependency->value(QStringLiteral("InstalledVersion")));
        if (!requirement.isEmpty() && !installedVersion.isEmpty()
            && !PackageManagerCore::versionMatches(installedVersion, requirement)) {
            newerRequired = true;
            requiredVersion = withoutOperator(requirement);
        }

        const bool needed
            = !dependency->isInstalled() || dependency->updateRequested() || newerRequired;
        if (!needed || m_toInstallComponentIds.contains(dependency->name())
            || m_toInstallComponentIds.contains(current->name())) {
            continue;
        }

        const QPair<Component *, Component *> edge(current, dependency);
        if (m_visitedDependencies.contains(edge)) {
            const QString error = recursionError(current);
            qCWarning(lcInstallerInstallLog).noquote() << error;
            m_componentsToInstallError = error;
            return false;
        }
        m_visitedDependencies.insert(edge);

        insertInstallReason(dependency, Dependent, current->name());
        stack.push_back(pending(dependency, requiredVersion)); // top is no longer valid
    }
    return true;
}

} // namespace Nuvex
