#include "packagemanagercore.h"

#include "installer/system/globals.h"

#include <QDebug>

#include <mutex>

namespace Nuvex {

PackageManagerCore::PackageManagerCore(QObject *parent)
    : QObject(parent)
{
    // Receivers on other threads (a running extraction) get the status change queued.
    qRegisterMetaType<Nuvex::PackageManagerCore::Status>("Nuvex::PackageManagerCore::Status");
}

PackageManagerCore::~PackageManagerCore() = default;

PackageManagerCore::Status PackageManagerCore::status() const
{
    return Status(m_status.load());
}

void PackageManagerCore::setStatus(Status status, const QString &error)
{
    {
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        m_error = error;
    }
    if (!error.isEmpty())
        qCWarning(lcInstallerInstallLog).noquote() << error;
    if (m_status.exchange(status) != status)
        emit statusChanged(status);
}

QString PackageManagerCore::error() const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_error;
}

void PackageManagerCore::setCanceled()
{
    setStatus(Canceled);
}

QString PackageManagerCore::value(const QString &key, const QString &defaultValue) const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_values.value(key, defaultValue);
}

void PackageManagerCore::setValue(const QString &key, const QString &value)
{
    {
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        const auto it = m_values.constFind(key);
        if (it != m_values.constEnd() && *it == value)
            return;
        m_values.insert(key, value);
    }
    emit valueChanged(key, value);
}

bool PackageManagerCore::containsValue(const QString &key) const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_values.contains(key);
}

void PackageManagerCore::addFilesForDelayedDeletion(const QStringList &files)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_filesForDelayedDeletion.append(files);
}

QStringList PackageManagerCore::filesForDelayedDeletion() const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_filesForDelayedDeletion;
}

} // namespace Nuvex
