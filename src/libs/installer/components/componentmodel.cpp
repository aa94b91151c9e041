// Placeholder bodies so that the tree builds while the model is written.
#include "componentmodel.h"

#include "component.h"

#include "installer/core/packagemanagercore.h"

namespace Nuvex {

ComponentModel::ComponentModel(int columns, PackageManagerCore *core)
    : QAbstractItemModel(core)
    , m_core(core)
    , m_modelState(DefaultChecked)
    , m_headerData(columns)
{
}

ComponentModel::~ComponentModel() = default;

QModelIndex ComponentModel::index(int, int, const QModelIndex &) const
{
    return QModelIndex();
}
QModelIndex ComponentModel::parent(const QModelIndex &) const
{
    return QModelIndex();
}
int ComponentModel::rowCount(const QModelIndex &) const
{
    return 0;
}
int ComponentModel::columnCount(const QModelIndex &) const
{
    return m_headerData.size();
}
QVariant ComponentModel::data(const QModelIndex &, int) const
{
    return QVariant();
}
bool ComponentModel::setData(const QModelIndex &, const QVariant &, int)
{
    return false;
}
QVariant ComponentModel::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}
bool ComponentModel::setHeaderData(int, Qt::Orientation, const QVariant &, int)
{
    return false;
}
Qt::ItemFlags ComponentModel::flags(const QModelIndex &) const
{
    return Qt::NoItemFlags;
}
QSet<Component *> ComponentModel::checked() const
{
    return ComponentSet();
}
QSet<Component *> ComponentModel::partially() const
{
    return ComponentSet();
}
QSet<Component *> ComponentModel::unchecked() const
{
    return ComponentSet();
}
QSet<Component *> ComponentModel::uncheckable() const
{
    return m_uncheckable;
}
PackageManagerCore *ComponentModel::core() const
{
    return m_core;
}
ComponentModel::ModelState ComponentModel::checkedState() const
{
    return m_modelState;
}
QModelIndex ComponentModel::indexFromComponentName(const QString &) const
{
    return QModelIndex();
}
Component *ComponentModel::componentFromIndex(const QModelIndex &) const
{
    return nullptr;
}
void ComponentModel::setRootComponents(QList<Component *>) { }
void ComponentModel::setCheckedState(ModelStateFlag) { }
void ComponentModel::onVirtualStateChanged() { }
void ComponentModel::slotModelReset() { }

} // namespace Nuvex
