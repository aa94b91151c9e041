#pragma once

#include <QHash>
#include <QProcessEnvironment>
#include <QString>

#include <shared_mutex>

namespace LumoUpdater {

// Environment values that operations set for the processes they start, without touching the
// environment of this process. Read from operation worker threads, so the map is locked.
class Environment
{
public:
    static Environment &instance();

    QString value(const QString &key, const QString &defaultValue = QString()) const;
    void setTemporaryValue(const QString &key, const QString &value);
    // Drops the override, so the variable is again what the system environment says.
    void removeTemporaryValue(const QString &key);
    bool hasTemporaryValue(const QString &key) const;
    QProcessEnvironment applyTo(const QProcessEnvironment &environment) const;

private:
    Environment() = default;
    Q_DISABLE_COPY(Environment)

    mutable std::shared_mutex m_mutex;
    QHash<QString, QString> m_tempValues;
};

} // namespace LumoUpdater
