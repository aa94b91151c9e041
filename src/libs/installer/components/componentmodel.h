#pragma once

#include "componentmodelhelper.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QPersistentModelIndex>
#include <QSet>
#include <QVector>

namespace Nuvex {

class Component;
class PackageManagerCore;

// The component tree as an item model: a fixed number of columns over a list of root
// components. Checking or unchecking a node propagates to its descendants and ancestors; the
// model keeps the sets of checked, partially checked and unchecked components and reports a
// summary state. It owns none of the components (the core does). Main thread only.
class ComponentModel : public QAbstractItemModel
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentModel)

public:
    enum ModelStateFlag {
        AllChecked = 0x01,
        AllUnchecked = 0x02,
        DefaultChecked = 0x04,
        PartiallyChecked = 0x08
    };
    Q_DECLARE_FLAGS(ModelState, ModelStateFlag)
    Q_FLAG(ModelState)

    ComponentModel(int columns, PackageManagerCore *core = nullptr);
    ~ComponentModel() override;

    QModelIndex index(
        int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
        int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    QSet<Component *> checked() const;
    QSet<Component *> partially() const;
    QSet<Component *> unchecked() const;
    QSet<Component *> uncheckable() const;

    PackageManagerCore *core() const;
    ModelState checkedState() const;

    // Sets the check state of each index (column 0) as setData() does, one after another,
    // and announces the model state once at the end instead of after each: a selection of many
    // components by name costs one recalculation of what to install, not one per name.
    void setCheckStates(const QList<QModelIndex> &indexes, Qt::CheckState state);

    QModelIndex indexFromComponentName(const QString &treeName) const;
    Component *componentFromIndex(const QModelIndex &index) const;

    // The roots a model of the core lists: virtual ones only where virtual components are shown.
    static QList<Component *> shownRoots(
        const PackageManagerCore *core, const QList<Component *> &rootComponents);
    // Every component a model of the core has a row for, depth-first, without making a model
    // (which checks, watches and recalculates what to install on every reset).
    static QList<Component *> shownComponents(
        const PackageManagerCore *core, const QList<Component *> &rootComponents);

public slots:
    void setRootComponents(QList<Nuvex::Component *> rootComponents);
    void setCheckedState(Nuvex::ComponentModel::ModelStateFlag state);

signals:
    void checkStateChanged(const QModelIndex &index);
    void checkStateChanged(Nuvex::ComponentModel::ModelState state);

private slots:
    void onVirtualStateChanged();
    void slotModelReset();

private:
    using ComponentSet = QSet<Component *>;
    using ComponentSetHash = QHash<Qt::CheckState, ComponentSet>;

    void updateAndEmitModelState();
    // setData()'s check of one node and its children, without the model state.
    void applyCheckState(Component *component, Qt::CheckState state);
    void watchVirtualState(Component *component);
    // Fills the index cache below one node, depth-first.
    void collectComponents(Component *const component, const QModelIndex &parent) const;
    // Applies a check state to the given nodes and brings their ancestors in line; answers the
    // indexes whose check state changed.
    QSet<QModelIndex> updateCheckedState(const ComponentSet &components, Qt::CheckState state);

    PackageManagerCore *m_core;
    ModelState m_modelState;
    ComponentSet m_uncheckable;
    QVector<QVariant> m_headerData;
    QList<Component *> m_rootComponentList;
    ComponentSetHash m_initialCheckedState;
    ComponentSetHash m_currentCheckedState;
    mutable QHash<QString, QPersistentModelIndex> m_indexByNameCache;
};

} // namespace Nuvex

Q_DECLARE_OPERATORS_FOR_FLAGS(Nuvex::ComponentModel::ModelState)
