#include "lockholders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Nuvex {

namespace {

QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // Both tables are short; a bound keeps a huge one from taking memory.
    return file.read(1 << 20);
}

// The effective user of the process, from its status file.
qint64 userOf(qint64 pid)
{
    const QByteArray status = readSmallFile(QStringLiteral("/proc/%1/status").arg(pid));
    for (const QByteArray &line : status.split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
        bool ok = false;
        const qint64 uid = fields.value(1).toLongLong(&ok);
        return ok ? uid : -1;
    }
    return -1;
}

} // namespace

QList<LockHolder> lockHolders(int fd)
{
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return {};
    QList<LockHolder> holders;
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"; a waiting lock's line has "->" second.
    for (const QByteArray &line : readSmallFile(QStringLiteral("/proc/locks")).split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) == "->")
            continue;
        const QList<QByteArray> file = fields.at(5).split(':');
        bool majorOk = false;
        bool minorOk = false;
        bool inodeOk = false;
        bool pidOk = false;
        const uint major = file.value(0).toUInt(&majorOk, 16);
        const uint minor = file.value(1).toUInt(&minorOk, 16);
        const qulonglong inode = file.value(2).toULongLong(&inodeOk);
        const qint64 pid = fields.at(4).toLongLong(&pidOk);
        if (file.size() != 3 || !majorOk || !minorOk || !inodeOk || !pidOk
            || makedev(major, minor) != status.st_dev || inode != qulonglong(status.st_ino)) {
            continue;
        }
        LockHolder holder;
        holder.pid = pid;
        holder.uid = pid > 0 ? userOf(pid) : -1;
        holders.append(holder);
    }
    return holders;
}

QString heldLockText(const QString &path, const QList<LockHolder> &holders)
{
    const QString folder = QDir::toNativeSeparators(path);
    for (const LockHolder &holder : holders) {
        if (holder.pid <= 0 || holder.uid < 0)
            continue;
        if (holder.uid == qint64(::geteuid())) {
            return QCoreApplication::translate("Nuvex",
                "The folder \"%1\" is locked by another installer or maintenance tool that works "
                "on it (process %2).")
                .arg(folder)
                .arg(holder.pid);
        }
        return QCoreApplication::translate("Nuvex",
            "The folder \"%1\" is locked by process %2 of another user (user id %3), not by a "
            "run of yours.")
            .arg(folder)
            .arg(holder.pid)
            .arg(holder.uid);
    }
    return QCoreApplication::translate("Nuvex",
        "The folder \"%1\" is locked by another installer or maintenance tool that works on it.")
        .arg(folder);
}

} // namespace Nuvex
