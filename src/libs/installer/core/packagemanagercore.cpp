#include "packagemanagercore.h"

#include "installer/system/globals.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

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

void PackageManagerCore::setValue(const QString &key, const QString &text)
{
    const QString value = replaceVariables(text);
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

QString PackageManagerCore::key(const QString &value) const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_values.key(value);
}

QString PackageManagerCore::replaceVariables(const QString &text) const
{
    const QChar at(QLatin1Char('@'));
    QString result;
    int position = 0;
    for (;;) {
        const int start = text.indexOf(at, position);
        if (start < 0)
            break;
        const int end = text.indexOf(at, start + 1);
        if (end < 0)
            break;
        result += text.midRef(position, start - position);
        result += value(text.mid(start + 1, end - start - 1));
        position = end + 1;
    }
    return result + text.midRef(position);
}

namespace {

const quint64 InstallerMarker = 0x12023233;
const quint64 UpdaterMarker = 0x12023235;
const quint64 PackageManagerMarker = 0x12023236;

// The executable of a process, else its short command name.
QString processName(const QString &pid)
{
    const QString proc = QLatin1String("/proc/") + pid;
    QString exe = QFileInfo(proc + QLatin1String("/exe")).symLinkTarget();
    if (exe.endsWith(QLatin1String(" (deleted)")))
        exe.chop(10);
    if (!exe.isEmpty())
        return exe;
    QFile comm(proc + QLatin1String("/comm"));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

} // namespace

void PackageManagerCore::setInstaller()
{
    m_marker = InstallerMarker;
}

void PackageManagerCore::setUpdater()
{
    m_marker = UpdaterMarker;
}

void PackageManagerCore::setPackageManager()
{
    m_marker = PackageManagerMarker;
}

bool PackageManagerCore::isMaintainer() const
{
    return m_marker == UpdaterMarker || m_marker == PackageManagerMarker;
}

bool PackageManagerCore::isProcessRunning(const QString &name) const
{
    const QStringList pids = QDir(QLatin1String("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        bool isNumber = false;
        pid.toUInt(&isNumber);
        if (!isNumber)
            continue;
        const QString process = processName(pid);
        if (process.isEmpty())
            continue;
        const QFileInfo info(process);
        if (process == name || info.fileName() == name || info.baseName() == name)
            return true;
    }
    return false;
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
