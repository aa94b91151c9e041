#include "uninstallercalculator.h"

#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"

#include <QRegularExpression>

#include <vector>

namespace Nuvex {

namespace {

QStringList commaList(const QString &text)
{
    static const QRegularExpression separator(QStringLiteral("(, |,)"));
    return text.split(separator, Qt::SkipEmptyParts);
}

bool isTrue(const QString &text)
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

} // namespace

UninstallerCalculator::UninstallerCalculator(const QList<Component *> &installedComponents)
    : m_installedComponents(installedComponents)
{
}

namespace {

// One component whose dependees are being added, and how far that has come.
struct PendingRemoval
{
    Component *component;
    QList<Component *> dependees;
    QSet<Component *> seen;
    int next = 0;
};

} // namespace

void UninstallerCalculator::appendComponentToUninstall(Component *component)
{
    // A depth-first walk with its own stack: a component enters the set after its dependees,
    // and a chain of dependees may be far longer than the thread's stack would allow for one
    // call per step.
    std::vector<PendingRemoval> stack;
    const auto enter = [this, &stack](Component *candidate) {
        if (!candidate || !candidate->isInstalled())
            return;
        if (m_componentsToUninstall.contains(candidate) || m_inProgress.contains(candidate))
            return;
        m_inProgress.insert(candidate);
        PackageManagerCore *core = candidate->packageManagerCore();
        stack.push_back(
            { candidate, core ? core->dependees(candidate) : QList<Component *>(), {} });
    };

    enter(component);
    while (!stack.empty()) {
        PendingRemoval &top = stack.back();
        if (top.next < top.dependees.size()) {
            Component *dependee = top.dependees.at(top.next++);
            if (top.seen.contains(dependee) || m_componentsToUninstall.contains(dependee))
                continue;
            top.seen.insert(dependee);
            enter(dependee); // top is no longer valid
            continue;
        }
        m_inProgress.remove(top.component);
        m_componentsToUninstall.insert(top.component);
        stack.pop_back();
    }
}

bool UninstallerCalculator::hasAutoDependencyGone(Component *component) const
{
    QStringList names = PackageManagerCore::parseNames(component->autoDependencies());
    if (names.isEmpty()
        || names.first().compare(QLatin1String("script"), Qt::CaseInsensitive) == 0) {
        return false;
    }

    for (Component *candidate : m_installedComponents) {
        const QStringList possibleNames = commaList(candidate->value(QStringLiteral("Replaces")))
            << candidate->name();
        for (const QString &possibleName : possibleNames) {
            Component *found
                = PackageManagerCore::componentByName(possibleName, m_installedComponents);
            // A name counts as kept only while its component stays installed.
            if (found && found->installAction() != ComponentModelHelper::AutoDependentUninstall
                && !m_componentsToUninstall.contains(found)) {
                names.removeAll(possibleName);
            }
        }
    }
    return !names.isEmpty();
}

void UninstallerCalculator::appendComponentsToUninstall(const QList<Component *> &components)
{
    // Each round removes what the last one left without its automatic dependencies, and once
    // there is none, the virtual components nothing needs any longer; a loop, not a call per
    // round, as such chains can be long.
    QList<Component *> round = components;
    while (!round.isEmpty()) {
        for (Component *component : qAsConst(round))
            appendComponentToUninstall(component);

        QList<Component *> autoDependents;
        for (Component *component : qAsConst(m_installedComponents)) {
            if (!component->isInstalled() || m_componentsToUninstall.contains(component))
                continue;
            if (hasAutoDependencyGone(component)) {
                autoDependents.append(component);
                component->setInstallAction(ComponentModelHelper::AutoDependentUninstall);
            }
        }
        round = autoDependents.isEmpty() ? unneededVirtualComponents() : autoDependents;
    }
}

QList<Component *> UninstallerCalculator::unneededVirtualComponents() const
{
    QList<Component *> unneeded;
    for (Component *component : qAsConst(m_installedComponents)) {
        if (!component->isInstalled() || !component->isVirtual()
            || m_componentsToUninstall.contains(component)
            || !component->autoDependencies().isEmpty()
            || isTrue(component->value(QStringLiteral("ForcedInstallation")))) {
            continue;
        }
        bool needed = false;
        PackageManagerCore *core = component->packageManagerCore();
        const QList<Component *> dependees
            = core ? core->dependees(component) : QList<Component *>();
        for (Component *dependee : dependees) {
            if (dependee->isInstalled() && !m_componentsToUninstall.contains(dependee)) {
                needed = true;
                break;
            }
        }
        if (!needed)
            unneeded.append(component);
    }
    return unneeded;
}

} // namespace Nuvex
