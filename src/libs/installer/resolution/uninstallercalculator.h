#pragma once

#include <QList>
#include <QSet>

namespace Nuvex {

class Component;

// Decides which installed components a removal takes: the components named for removal, every
// installed component that depends on one of them, every installed component whose automatic
// dependencies are no longer all kept, and every installed virtual component that nothing
// installed needs any longer. One calculation per object.
class UninstallerCalculator
{
public:
    // The installed components that are to stay, unless this calculation removes them.
    explicit UninstallerCalculator(const QList<Component *> &installedComponents);

    void appendComponentsToUninstall(const QList<Component *> &components);
    QSet<Component *> componentsToUninstall() const { return m_componentsToUninstall; }

private:
    void appendComponentToUninstall(Component *component);
    // Installed virtual components that nothing staying installed depends on.
    QList<Component *> unneededVirtualComponents() const;
    // An automatic dependency of the component that is no longer kept installed.
    bool hasAutoDependencyGone(Component *component) const;

    QList<Component *> m_installedComponents;
    QSet<Component *> m_componentsToUninstall;
    // Components whose dependees are being added: installed components can depend on each
    // other in a circle, and a component enters the set only after its dependees.
    QSet<Component *> m_inProgress;
};

} // namespace Nuvex
