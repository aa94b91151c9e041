#pragma once

#include <QHash>
#include <QVariant>

namespace Nuvex {

class Component;
class ComponentPrivate;

// The per-node item data of the component tree: what the tree model shows and changes (check
// state, item flags, install action, column texts, expanded flag) and the node's visible
// children. Every component carries one as its second base; it has no virtual functions.
class ComponentModelHelper
{
public:
    enum Roles {
        ItemFlagsRole = 255,
        InstallActionRole = Qt::UserRole + 1,
        LocalDisplayVersionRole = Qt::UserRole + 2,
        RemoteDisplayVersionRole = Qt::UserRole + 3,
        ReleaseDateRole = Qt::UserRole + 4,
        UncompressedSizeRole = Qt::UserRole + 5,
        ExpandedByDefaultRole = Qt::UserRole + 6
    };
    enum InstallAction {
        Install = 0,
        Uninstall = 1,
        KeepInstalled = 2,
        KeepUninstalled = 3,
        AutoDependentUninstall = 4
    };

    ComponentModelHelper();

    QVariant data(int role = Qt::UserRole + 1) const;
    void setData(const QVariant &value, int role = Qt::UserRole + 1);

    Qt::CheckState checkState() const;
    void setCheckState(Qt::CheckState state);

    Qt::ItemFlags flags() const;
    void setFlags(Qt::ItemFlags flags);
    void changeFlags(bool enable, Qt::ItemFlags flags);

    bool isEnabled() const;
    void setEnabled(bool enabled);
    bool isCheckable() const;
    void setCheckable(bool checkable);
    bool isTristate() const;
    void setTristate(bool tristate);
    void setSelectable(bool selectable);

    bool isExpandedByDefault() const;
    void setExpandedByDefault(bool expandedByDefault);

    InstallAction installAction() const;
    void setInstallAction(InstallAction action);

    // The visible children: all of them while virtual components are visible, else the
    // non-virtual ones.
    int childCount() const;
    Component *childAt(int index) const;
    // Every visible descendant, depth-first: a child, then its own children.
    QList<Component *> childItems() const;

protected:
    void setPrivate(ComponentPrivate *componentPrivate);

private:
    QList<Component *> visibleChildren() const;

    QHash<int, QVariant> m_values;
    // The check state, flags and install action as read from their values, kept as they are
    // stored: the selection asks them of every node many times over.
    // Kept as the numbers stored: an item may hold any number under these roles.
    int m_checkState = Qt::Unchecked;
    Qt::ItemFlags m_flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    int m_installAction = Install;
    ComponentPrivate *m_componentPrivate = nullptr;
};

} // namespace Nuvex

Q_DECLARE_METATYPE(Nuvex::ComponentModelHelper::InstallAction)
