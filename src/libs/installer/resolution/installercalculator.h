#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

namespace Nuvex {

class Component;

// Decides which components an installation or update installs, in which order, and why each
// one is on the list: the marked components, every dependency that is not installed or must be
// newer, and the components that depend automatically on what is installed. One calculation per
// object; the core makes a new one whenever the selection changes.
class InstallerCalculator
{
public:
    enum InstallReasonType { Automatic = 0, Dependent = 1, Resolved = 2, Selected = 3 };

    // The components in which dependencies and automatic dependencies are looked up. A
    // dependency naming one of installedElsewhere, without a version, is met: those packages
    // are installed, and the run did not load them as components.
    explicit InstallerCalculator(const QList<Component *> &allComponents,
        const QSet<QString> &installedElsewhere = QSet<QString>());

    // Adds the components and everything they need; may be called again and adds to the state.
    // False when a dependency is missing (and unstable components are not allowed) or a cycle
    // is found; the error text says why and the partial list stays.
    bool appendComponentsToInstall(const QList<Component *> &components);

    // Whether appendComponentsToInstall(components) on a calculator over the same components
    // would add every one of them without a word: none is installed, each name is held once,
    // every dependency is found and none leads back to where it started. Then a caller that
    // reads nothing of the result but its failure, as a listing does, needs no calculation;
    // false means only that the calculation has to run.
    static bool addsAllSilently(const QList<Component *> &components);
    // Whether a walk along the edges (for each node, the nodes it depends on) comes back to
    // where it started.
    static bool hasCycle(const QVector<QVector<int>> &edges);

    QList<Component *> orderedComponentsToInstall() const { return m_orderedComponentsToInstall; }
    QString componentsToInstallError() const { return m_componentsToInstallError; }

    QString installReason(Component *component) const;
    InstallReasonType installReasonType(Component *component) const;
    QString installReasonReferencedComponent(Component *component) const;

private:
    // One component whose dependencies are being added, and how far that has come. Its name and
    // dependencies are read once: trees of thousands of components are walked here, and each
    // reading of a component's values is a look-up in a table of its own.
    struct PendingComponent
    {
        Component *component;
        QString name;
        QString version;
        QStringList dependencies;
        int next = 0;
    };
    static PendingComponent pending(Component *component, const QString &name,
        const QString &version, QStringList dependencies);

    void insertInstallReason(const QString &name, InstallReasonType type,
        const QString &referencedComponent = QString());
    void realAppendToInstallComponents(
        Component *component, const QString &name, const QString &version);
    bool appendComponentToInstall(PendingComponent first);
    QString recursionError(Component *component) const;

    QList<Component *> m_allComponents;
    QSet<QString> m_installedElsewhere;
    // The list above by name, each entry in list order: a repository of thousands of
    // components is not scanned once per dependency.
    QHash<QString, QList<Component *>> m_componentsByName;
    // Each dependency edge (component, dependency) followed once: one entry per edge, not a set
    // per component, as trees of thousands of components have as many edges.
    QSet<QPair<Component *, Component *>> m_visitedDependencies;
    QSet<QString> m_toInstallComponentIds;
    QString m_componentsToInstallError;
    QList<Component *> m_orderedComponentsToInstall;
    QHash<QString, QPair<InstallReasonType, QString>> m_installReasons;
};

} // namespace Nuvex
