/*
 * Keeps one process-wide table of overrides, laid over the system environment on lookup and when a
 * child's environment is built. Readers share the lock and writers hold it alone, so lookups on
 * several threads do not block each other.
 */
#include "environment.h"

#include <mutex>

namespace LumoUpdater {

Environment &Environment::instance()
{
    static Environment environment;
    return environment;
}

QString Environment::value(const QString &key, const QString &defaultValue) const
{
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        const auto it = m_tempValues.constFind(key);
        if (it != m_tempValues.cend())
            return it.value();
    }
    // The default counts only where neither the table nor the system environment has the key; an
    // override with an empty value still wins.
    return QProcessEnvironment::systemEnvironment().value(key, defaultValue);
}

void Environment::setTemporaryValue(const QString &key, const QString &value)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_tempValues.insert(key, value);
}

void Environment::removeTemporaryValue(const QString &key)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_tempValues.remove(key);
}

bool Environment::hasTemporaryValue(const QString &key) const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_tempValues.contains(key);
}

QProcessEnvironment Environment::applyTo(const QProcessEnvironment &environment) const
{
    // Overrides go into a copy, replacing variables of the same name.
    QProcessEnvironment result = environment;
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    for (auto it = m_tempValues.cbegin(); it != m_tempValues.cend(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

} // namespace LumoUpdater
