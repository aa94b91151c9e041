#include "sysinfo.h"

#include "installer/system/globals.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <signal.h>
#include <sys/statvfs.h>

namespace LumoUpdater {

namespace {

// Mount paths in mountinfo write blanks, tabs, line breaks and backslashes as octal escapes.
QString unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size() && field.at(i + 1) >= '0'
            && field.at(i + 1) <= '3') {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out += char(value);
                i += 3;
                continue;
            }
        }
        out += field.at(i);
    }
    return QFile::decodeName(out);
}

QByteArray readProcFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The one-letter state of a process, or 0 when it is gone.
char processState(quint32 pid)
{
    const QByteArray stat = readProcFile(QLatin1String("/proc/%1/stat").arg(QString::number(pid)));
    // The command name in parentheses may hold any character, so the state follows the last ')'.
    const int close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 >= stat.size())
        return 0;
    return stat.at(close + 2);
}

// A zombie has ended; it only waits for its parent to collect its exit status.
bool isRunning(quint32 pid)
{
    if (::kill(pid_t(pid), 0) == -1 && errno == ESRCH)
        return false;
    const char state = processState(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

bool waitUntilGone(quint32 pid, int msecs)
{
    QElapsedTimer timer;
    timer.start();
    while (isRunning(pid)) {
        if (timer.elapsed() >= msecs)
            return false;
        QThread::msleep(10);
    }
    return true;
}

} // namespace

QList<VolumeInfo> mountedVolumes()
{
    QList<VolumeInfo> volumes;
    QFile mountInfo(QLatin1String("/proc/self/mountinfo"));
    if (!mountInfo.open(QIODevice::ReadOnly))
        return volumes;

    // Fields: id parent major:minor root mount-point options [optional...] - type source ...
    const QList<QByteArray> lines = mountInfo.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        const int separator = fields.indexOf("-");
        if (fields.size() < 5 || separator < 6 || separator + 2 >= fields.size())
            continue;

        VolumeInfo volume;
        volume.setMountPath(unescapeMountField(fields.at(4)));
        volume.setFileSystemType(unescapeMountField(fields.at(separator + 1)));
        volume.setVolumeDescriptor(unescapeMountField(fields.at(separator + 2)));
        struct statvfs info;
        if (::statvfs(QFile::encodeName(volume.mountPath()).constData(), &info) == 0) {
            volume.setSize(quint64(info.f_blocks) * info.f_frsize);
            volume.setAvailableSize(quint64(info.f_bavail) * info.f_frsize);
        }
        volumes.append(volume);
    }
    return volumes;
}

QList<ProcessInfo> runningProcesses()
{
    QList<ProcessInfo> processes;
    const QStringList entries = QDir(QLatin1String("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool ok = false;
        const quint32 pid = entry.toUInt(&ok);
        if (!ok || !isRunning(pid))
            continue;

        ProcessInfo info;
        info.id = pid;
        const QString exe = QLatin1String("/proc/%1/exe").arg(entry);
        info.name = QFileInfo(exe).symLinkTarget();
        if (info.name.endsWith(QLatin1String(" (deleted)")))
            info.name.chop(10);
        if (info.name.isEmpty()) {
            info.name = QString::fromLocal8Bit(
                readProcFile(QLatin1String("/proc/%1/comm").arg(entry)).trimmed());
        }
        if (info.name.isEmpty())
            continue; // ended while it was read
        processes.append(info);
    }
    return processes;
}

bool pathIsOnLocalDevice(const QString &path)
{
    Q_UNUSED(path)
    return true;
}

bool killProcess(const ProcessInfo &process, int msecs)
{
    // Id 0 (and what a signed cast turns into a negative one) addresses process groups.
    if (process.id == 0 || pid_t(process.id) <= 0)
        return false;
    if (::kill(pid_t(process.id), SIGTERM) == -1) {
        if (errno == ESRCH)
            return true;
        qCWarning(Nuvex::lcInstallerInstallLog).noquote()
            << "Cannot stop process" << process.id << process.name << ":"
            << QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (waitUntilGone(process.id, qMax(msecs, 0)))
        return true;

    ::kill(pid_t(process.id), SIGKILL);
    if (waitUntilGone(process.id, 5000))
        return true;
    qCWarning(Nuvex::lcInstallerInstallLog).noquote()
        << "Process" << process.id << process.name << "did not end.";
    return false;
}

} // namespace LumoUpdater
