#include "packagemanagercoredata.h"

namespace Nuvex {

PackageManagerCoreData::PackageManagerCoreData(const QHash<QString, QString> &variables,
                                               bool isInstaller)
{
    Q_UNUSED(isInstaller)
    setUserDefinedVariables(variables);
}

void PackageManagerCoreData::setUserDefinedVariables(const QHash<QString, QString> &variables)
{
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        m_variables.insert(it.key(), it.value());
}

void PackageManagerCoreData::addDynamicPredefinedVariables() {}

void PackageManagerCoreData::addNewVariable(const QString &key, const QString &value)
{
    if (!m_variables.contains(key))
        m_variables.insert(key, value);
}

QString PackageManagerCoreData::replaceVariables(const QString &text) const
{
    return text;
}

QStringList PackageManagerCoreData::keys() const
{
    return m_variables.keys();
}

bool PackageManagerCoreData::contains(const QString &key) const
{
    return m_variables.contains(key) || m_settings.containsValue(key);
}

bool PackageManagerCoreData::setValue(const QString &key, const QString &value)
{
    const auto it = m_variables.constFind(key);
    if (it != m_variables.constEnd() && *it == value)
        return false;
    m_variables.insert(key, value);
    return true;
}

QVariant PackageManagerCoreData::value(const QString &key, const QVariant &defaultValue) const
{
    const auto it = m_variables.constFind(key);
    if (it != m_variables.constEnd())
        return *it;
    return m_settings.value(key, defaultValue);
}

QString PackageManagerCoreData::key(const QString &value) const
{
    return m_variables.key(value);
}

} // namespace Nuvex
