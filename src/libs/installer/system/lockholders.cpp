#include "lockholders.h"

#include "fileutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <vector>

#include <fcntl.h>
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

// The device numbers that the table of locks may give the file open at fd: the kernel names the
// device of the file system's own record, which a file system with subvolumes (btrfs) or one
// laid over others (overlayfs) does not give as the file's st_dev. The mount's own numbers are
// in the mount table, found by the mount the descriptor is on.
QList<dev_t> deviceNumbers(int fd, const struct stat &status)
{
    QList<dev_t> devices { status.st_dev };
    QByteArray mountId;
    for (const QByteArray &line :
        readSmallFile(QStringLiteral("/proc/self/fdinfo/%1").arg(fd)).split('\n')) {
        if (line.startsWith("mnt_id:"))
            mountId = line.mid(7).trimmed();
    }
    if (mountId.isEmpty())
        return devices;
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
    for (const QByteArray &line :
        readSmallFile(QStringLiteral("/proc/self/mountinfo")).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3 || fields.at(0) != mountId)
            continue;
        const QList<QByteArray> numbers = fields.at(2).split(':');
        bool majorOk = false;
        bool minorOk = false;
        const uint major = numbers.value(0).toUInt(&majorOk);
        const uint minor = numbers.value(1).toUInt(&minorOk);
        if (numbers.size() == 2 && majorOk && minorOk && makedev(major, minor) != status.st_dev)
            devices.append(makedev(major, minor));
        break;
    }
    return devices;
}

// The processes that the table of locks names as holders of a lock on the file (a waiting lock's
// line has "->" second): "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF".
QList<qint64> holdingProcesses(const QList<dev_t> &devices, ino_t inode)
{
    QList<qint64> pids;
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
        const qulonglong number = file.value(2).toULongLong(&inodeOk);
        const qint64 pid = fields.at(4).toLongLong(&pidOk);
        if (file.size() != 3 || !majorOk || !minorOk || !inodeOk || !pidOk
            || !devices.contains(makedev(major, minor)) || number != qulonglong(inode)
            || pids.contains(pid)) {
            continue;
        }
        pids.append(pid);
    }
    return pids;
}

} // namespace

bool LockHolder::actsOnlyAs(const QSet<qint64> &users) const
{
    return !uids.isEmpty() && std::all_of(uids.cbegin(), uids.cend(), [&users](qint64 id) {
        return users.contains(id);
    });
}

qint64 LockHolder::otherUserThan(qint64 self) const
{
    if (uid != self)
        return uid;
    for (const qint64 id : uids) {
        if (id != self)
            return id;
    }
    return uid;
}

QList<qint64> processUsers(int dir)
{
    const FileDescriptor file(::openat(dir, "status", O_RDONLY | O_CLOEXEC));
    if (!file.isValid())
        return {};
    QFile status;
    if (!status.open(file.get(), QIODevice::ReadOnly))
        return {};
    // "Uid:\t1000\t0\t0\t0": real, effective, saved set and file system user.
    for (const QByteArray &line : status.read(1 << 16).split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
        if (fields.size() != 4)
            return {};
        QList<qint64> users;
        for (const QByteArray &field : fields) {
            bool ok = false;
            const qint64 uid = field.toLongLong(&ok);
            if (!ok || uid < 0)
                return {};
            users.append(uid);
        }
        return users;
    }
    return {};
}

QList<LockHolder> lockHolders(int fd)
{
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return {};
    const QList<dev_t> devices = deviceNumbers(fd, status);
    // A process number may be another process's by the time its folder is read: each holder's
    // folder is opened first, and the table read again. A holder still named then is the process
    // whose folder is open, as long as that folder can still be read (a process keeps its number
    // until it has ended).
    QList<LockHolder> holders;
    std::vector<FileDescriptor> folders;
    for (const qint64 pid : holdingProcesses(devices, status.st_ino)) {
        LockHolder holder;
        holder.pid = pid;
        holders.append(holder);
        folders.emplace_back(pid > 0
                ? ::open(QByteArray("/proc/" + QByteArray::number(pid)).constData(),
                    O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                : -1);
    }
    if (holders.isEmpty())
        return holders;
    const QList<qint64> still = holdingProcesses(devices, status.st_ino);
    QList<LockHolder> confirmed;
    for (int i = 0; i < holders.size(); ++i) {
        if (!still.contains(holders.at(i).pid))
            continue;
        LockHolder holder = holders.at(i);
        if (folders[size_t(i)].isValid()) {
            holder.uids = processUsers(folders[size_t(i)].get());
            holder.uid = holder.uids.value(0, -1);
        }
        confirmed.append(holder);
    }
    return confirmed;
}

QString heldLockText(const QString &path, const QList<LockHolder> &holders)
{
    const QString folder = QDir::toNativeSeparators(path);
    for (const LockHolder &holder : holders) {
        if (holder.pid <= 0 || holder.uid < 0)
            continue;
        const qint64 self = qint64(::geteuid());
        if (holder.actsOnlyAs({ self })) {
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
            .arg(holder.otherUserThan(self));
    }
    return QCoreApplication::translate("Nuvex",
        "The folder \"%1\" is locked by another installer or maintenance tool that works on it.")
        .arg(folder);
}

} // namespace Nuvex
