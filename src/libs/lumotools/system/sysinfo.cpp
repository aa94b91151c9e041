#include "sysinfo.h"

#include "installlog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// A process descriptor refers to one process for its whole life, whatever its id is given to
// later. The C library's declarations of these calls lack C linkage, so they go through syscall().
int openProcess(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0u));
}

int signalProcess(int pidfd, int signal)
{
    return int(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

struct ProcessStat
{
    char state = 0; // 0 when the process is gone
    qint64 startTime = -1;
};

ProcessStat readProcessStat(quint32 pid)
{
    ProcessStat result;
    const QByteArray stat = readProcFile(QLatin1String("/proc/%1/stat").arg(QString::number(pid)));
    // The command name in parentheses may hold any character, so the fields after it are counted
    // from the last ')': the state is the third field of the line, the start time the 22nd.
    const int close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 >= stat.size())
        return result;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 20 || fields.at(0).size() != 1)
        return result;
    bool ok = false;
    const qint64 startTime = fields.at(19).toLongLong(&ok);
    if (!ok)
        return result;
    result.state = fields.at(0).at(0);
    result.startTime = startTime;
    return result;
}

// A zombie has ended; it only waits for its parent to collect its exit status.
bool hasEnded(const ProcessStat &stat)
{
    return stat.state == 0 || stat.state == 'Z' || stat.state == 'X';
}

// The executable's full path, else the short command name; empty when the process is gone.
QString processName(quint32 pid)
{
    const QString entry = QString::number(pid);
    QString name = QFileInfo(QLatin1String("/proc/%1/exe").arg(entry)).symLinkTarget();
    if (name.endsWith(QLatin1String(" (deleted)")))
        name.chop(10);
    if (name.isEmpty()) {
        name = QString::fromLocal8Bit(
            readProcFile(QLatin1String("/proc/%1/comm").arg(entry)).trimmed());
    }
    return name;
}

// The process that runs under the recorded id now is the recorded one: same start time and
// same executable (an exec keeps the id and the start time).
bool isRecordedProcess(const ProcessInfo &process)
{
    const ProcessStat stat = readProcessStat(process.id);
    return !hasEnded(stat) && stat.startTime == process.startTime
        && processName(process.id) == process.name;
}

void warnCannotStop(const ProcessInfo &process, int error)
{
    qCWarning(Nuvex::lcInstallerInstallLog).noquote()
        << "Cannot stop process" << process.id << process.name << ":"
        << QString::fromLocal8Bit(std::strerror(error));
}

enum class SignalResult { Sent, Gone, Failed };

// Signals through the descriptor, which stays bound to the process it was opened for, after
// checking that this process is still the recorded one.
SignalResult signalRecordedProcess(int pidfd, const ProcessInfo &process, int signal)
{
    if (!isRecordedProcess(process))
        return SignalResult::Gone;
    if (signalProcess(pidfd, signal) == 0)
        return SignalResult::Sent;
    const int error = errno;
    if (error == ESRCH)
        return SignalResult::Gone;
    warnCannotStop(process, error);
    return SignalResult::Failed;
}

// The descriptor of a process becomes readable when the process ends.
bool waitUntilGone(int pidfd, int msecs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        struct pollfd entry = { pidfd, POLLIN, 0 };
        const int remaining = int(qMax<qint64>(0, msecs - timer.elapsed()));
        const int ready = ::poll(&entry, 1, remaining);
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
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
        volume.setDeviceNumber(QString::fromLatin1(fields.at(2)));
        volume.setFileSystemType(unescapeMountField(fields.at(separator + 1)));
        volume.setVolumeDescriptor(unescapeMountField(fields.at(separator + 2)));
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
        if (!ok)
            continue;
        const ProcessStat stat = readProcessStat(pid);
        if (hasEnded(stat))
            continue;

        ProcessInfo info;
        info.id = pid;
        info.startTime = stat.startTime;
        info.name = processName(pid);
        if (info.name.isEmpty())
            continue; // ended while it was read
        // The id may have passed to another process between the two reads: its executable
        // must not be taken for the one whose start time was read.
        const ProcessStat after = readProcessStat(pid);
        if (hasEnded(after) || after.startTime != stat.startTime)
            continue;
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
    // Without its start time a record may name whichever process has the id now.
    if (process.startTime < 0) {
        qCWarning(Nuvex::lcInstallerInstallLog).noquote()
            << "Cannot stop process" << process.id << process.name
            << ": its start time is unknown.";
        return false;
    }

    const int pidfd = openProcess(pid_t(process.id));
    if (pidfd == -1) {
        const int error = errno;
        if (error == ESRCH)
            return true;
        warnCannotStop(process, error);
        return false;
    }
    const auto closePidfd = qScopeGuard([pidfd] { ::close(pidfd); });

    // First asked to end, then, when it has not ended in time, killed.
    const struct
    {
        int signal;
        int waitMs;
    } steps[] = { { SIGTERM, qMax(msecs, 0) }, { SIGKILL, 5000 } };
    for (const auto &step : steps) {
        switch (signalRecordedProcess(pidfd, process, step.signal)) {
        case SignalResult::Gone:
            return true;
        case SignalResult::Failed:
            return false;
        case SignalResult::Sent:
            break;
        }
        if (waitUntilGone(pidfd, step.waitMs))
            return true;
    }
    qCWarning(Nuvex::lcInstallerInstallLog).noquote()
        << "Process" << process.id << process.name << "did not end.";
    return false;
}

qint64 processStartTime(quint32 pid)
{
    const ProcessStat stat = readProcessStat(pid);
    return hasEnded(stat) ? -1 : stat.startTime;
}

} // namespace LumoUpdater
