#include "uninstallercalculator.h"

#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"

#include <QRegularExpression>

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

void UninstallerCalculator::appendComponentToUninstall(Component *component)
{
    if (!component || !component->isInstalled())
        return;
    if (m_componentsToUninstall.contains(component) || m_inProgress.contains(component))
        return;
    m_inProgress.insert(component);

    PackageManagerCore *core = component->packageManagerCore();
    QList<Component *> dependees = core ? core->dependees(component) : QList<Component *>();
    QSet<Component *> seen;
    for (Component *dependee : qAsConst(dependees)) {
        if (seen.contains(dependee) || m_componentsToUninstall.contains(dependee))
            continue;
        seen.insert(dependee);
        appendComponentToUninstall(dependee);
    }

    m_inProgress.remove(component);
    m_componentsToUninstall.insert(component);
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
    for (Component *component : components)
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

    if (!autoDependents.isEmpty())
        appendComponentsToUninstall(autoDependents);
    else
        continueAppendComponentsToUninstall();
}

void UninstallerCalculator::continueAppendComponentsToUninstall()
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
    if (!unneeded.isEmpty())
        appendComponentsToUninstall(unneeded);
}

} // namespace Nuvex
