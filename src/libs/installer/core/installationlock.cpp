#include "installationlock.h"


#include "installer/remote/remoteclient.h"
#include "installer/remote/remotefiles.h"
#include "installer/system/globals.h"
#include "installer/system/lockholders.h"
#include "installer/system/systemerror.h"
#include "installer/system/trustedpath.h"
#include "installer/transaction/runjournal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

namespace {

// A lock file whose holder removed its name before we locked it excludes nobody: it is opened
// again, a few times at most.
constexpr int MaxLockAttempts = 5;

QString tr(const char *text)
{
    return QCoreApplication::translate("Nuvex::PackageManagerCore", text);
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Root makes the lock file of a folder of another user's as that user's: whole (owner and mode
// set) before it has its name, so that a kill at any moment leaves no lock file that the user
// cannot open, and never over one that is there. Made under no name where the file system can,
// else under a temporary name that only a kill in between leaves behind. The descriptor, or -1
// with errno (EEXIST: a lock file has its name already).
int createLockFileFor(int folder, const QByteArray &name, const struct stat &owner)
{
    QByteArray temporary;
    int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        temporary
            = '.' + name + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        fd = ::openat(folder, temporary.constData(),
            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    }
    if (fd < 0)
        return -1;
    int linked = -1;
    if (::fchown(fd, owner.st_uid, owner.st_gid) == 0 && ::fchmod(fd, 0600) == 0) {
        linked = temporary.isEmpty()
            ? ::linkat(fd, "", folder, name.constData(), AT_EMPTY_PATH)
            : ::linkat(folder, temporary.constData(), folder, name.constData(), 0);
    }
    const int error = errno;
    if (!temporary.isEmpty())
        ::unlinkat(folder, temporary.constData(), 0);
    if (linked != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The lock file in the folder, made where it is missing and it may be: by this process, or for
// this process's user by the privileged server where only the server may write the folder. One
// that another run makes meanwhile is opened, never replaced.
int openLockFile(
    int folder, const QString &folderPath, const QByteArray &name, bool mayCreate, bool *byServer)
{
    bool askedServer = false;
    for (int attempt = 0; attempt < MaxLockAttempts; ++attempt) {
        int fd = ::openat(folder, name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT || !mayCreate)
            return fd;
        // Root makes it the installation's owner's, so that their runs can open it too.
        struct stat owner;
        if (::geteuid() == 0 && ::fstat(folder, &owner) == 0 && owner.st_uid != 0) {
            fd = createLockFileFor(folder, name, owner);
        } else {
            fd = ::openat(folder, name.constData(),
                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        }
        if (fd >= 0)
            return fd;
        if (errno == EEXIST)
            continue;
        if ((errno != EACCES && errno != EPERM) || askedServer
            || !RemoteClient::isInstanceActive()) {
            return -1;
        }
        // A folder of root's, made for this user's installation: the lock file is the user's.
        askedServer = true;
        *byServer = true;
        QString error;
        if (!publishClientFileThroughServer(folderPath + QLatin1Char('/') + QFile::decodeName(name),
                QByteArray(), false, &error)) {
            // Another run of this user's had it made first: that one is opened.
            struct stat named;
            if (::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0)
                continue;
            qCWarning(lcInstallerInstallLog).noquote()
                << QStringLiteral("Cannot make the lock file in %1: %2")
                       .arg(QDir::toNativeSeparators(folderPath), error);
            errno = EACCES;
            return -1;
        }
    }
    errno = EAGAIN;
    return -1;
}

// The owner of the lock file that is named in the folder, whether this process may open it or
// not; -1 where there is none.
qint64 lockFileOwner(int folder, const QByteArray &name)
{
    struct stat status;
    if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(status.st_mode)) {
        return -1;
    }
    return qint64(status.st_uid);
}

} // namespace

InstallationLock::InstallationLock(InstallationLock &&other) noexcept
    : m_folder(std::move(other.m_folder))
    , m_parent(std::move(other.m_parent))
    , m_lockFile(std::move(other.m_lockFile))
    , m_name(std::move(other.m_name))
    , m_lockName(std::move(other.m_lockName))
    , m_path(std::move(other.m_path))
    , m_removeLockFile(other.m_removeLockFile)
    , m_madeByServer(other.m_madeByServer)
{
    other.m_removeLockFile = false;
    other.m_madeByServer = false;
}

InstallationLock &InstallationLock::operator=(InstallationLock &&other) noexcept
{
    if (this != &other) {
        release();
        m_folder = std::move(other.m_folder);
        m_parent = std::move(other.m_parent);
        m_lockFile = std::move(other.m_lockFile);
        m_name = std::move(other.m_name);
        m_lockName = std::move(other.m_lockName);
        m_path = std::move(other.m_path);
        m_removeLockFile = other.m_removeLockFile;
        m_madeByServer = other.m_madeByServer;
        other.m_removeLockFile = false;
        other.m_madeByServer = false;
    }
    return *this;
}

InstallationLock::~InstallationLock()
{
    release();
}

QString InstallationLock::lockFileName(const QString &dataFileName)
{
    return QFileInfo(RunJournal::lockFileFor(dataFileName)).fileName();
}

InstallationLock InstallationLock::take(
    const QString &folder, const QString &lockName, bool mayCreate, QString *refusal, bool *refused)
{
    *refused = false;
    const QString path = QDir::cleanPath(QDir(folder).absolutePath());
    const auto refuse = [&](const QString &text) {
        *refused = true;
        if (refusal)
            *refusal = text;
        return InstallationLock();
    };

    TrustedPath::Held held;
    QString unsafe;
    if (!TrustedPath::holdAsThisProcess(path, &held, &unsafe, refused)) {
        if (*refused && refusal)
            *refusal = unsafe;
        return InstallationLock();
    }
    // Held from here on: a refusal lets go of what was taken, and takes away a lock file that
    // this run would have removed at its end.
    InstallationLock lock;
    lock.m_path = path;
    lock.m_name = held.name;
    lock.m_lockName = QFile::encodeName(lockName);
    lock.m_folder = std::move(held.folder);
    lock.m_parent = std::move(held.parent);

    struct stat folderStatus;
    if (::fstat(lock.m_folder.get(), &folderStatus) != 0)
        return refuse(tr("Cannot lock the installation folder %1: %2")
                          .arg(QDir::toNativeSeparators(path), systemErrorText(errno)));
    for (int attempt = 0; attempt < MaxLockAttempts && !lock.m_lockFile.isValid(); ++attempt) {
        bool byServer = false;
        FileDescriptor file(
            openLockFile(lock.m_folder.get(), path, lock.m_lockName, mayCreate, &byServer));
        if (!file.isValid()) {
            // None that this process may open (an installation of root's that another user
            // runs, or one from before lock files): the lock on the folder is all there is.
            if (errno == ENOENT || errno == EACCES || errno == EPERM || errno == EROFS)
                break;
            return refuse(tr("Cannot lock the installation folder %1: its lock file %2 cannot "
                             "be opened: %3")
                              .arg(QDir::toNativeSeparators(path),
                                  QString::fromLocal8Bit(lock.m_lockName), systemErrorText(errno)));
        }
        // A second name (an update keeps the installation's files aside by links) changes
        // nothing: nothing is written into it.
        struct stat status;
        if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            return refuse(
                tr("Cannot lock the installation folder %1: its lock file %2 is no "
                   "plain file.")
                    .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(lock.m_lockName)));
        }
        // Nobody else's to open, whoever made it.
        if (status.st_uid == ::geteuid() && (status.st_mode & 077) != 0
            && ::fchmod(file.get(), 0600) != 0) {
            qCWarning(lcInstallerInstallLog).noquote()
                << QStringLiteral("Cannot make the lock file %1 in %2 its owner's alone: %3")
                       .arg(QString::fromLocal8Bit(lock.m_lockName), QDir::toNativeSeparators(path),
                           systemErrorText(errno));
        }
        if (lockWithoutWaiting(file.get()) != 0) {
            if (errno != EWOULDBLOCK) {
                return refuse(tr("Cannot lock the installation folder %1: %2")
                                  .arg(QDir::toNativeSeparators(path), systemErrorText(errno)));
            }
            return refuse(heldLockText(path, lockHolders(file.get())));
        }
        // A holder before us takes the name away before it lets go: a file no longer named
        // excludes no one who opens the name now.
        struct stat named;
        if (::fstatat(lock.m_folder.get(), lock.m_lockName.constData(), &named, AT_SYMLINK_NOFOLLOW)
                != 0
            || !sameFile(named, status)) {
            continue;
        }
        lock.m_lockFile = std::move(file);
        // Made for the folder's owner it is made for each run; the installing user's in a folder
        // of root's it stays, since that user could not make it again.
        lock.m_removeLockFile = status.st_uid == folderStatus.st_uid;
        lock.m_madeByServer = byServer;
    }

    // The folder's own lock keeps apart the runs of one user that have no lock file in common
    // (installers of two products, into one new folder). Anyone who may read the folder can take
    // it: one that another user's process holds is no run on this installation.
    if (lockWithoutWaiting(lock.m_folder.get()) != 0) {
        if (errno != EWOULDBLOCK) {
            qCWarning(lcInstallerInstallLog).noquote()
                << QStringLiteral("Cannot lock the installation folder %1: %2")
                       .arg(QDir::toNativeSeparators(path), systemErrorText(errno));
        } else {
            // The runs that may open the lock file: root's, the installation owner's, this
            // user's own, and those of the lock file's owner (the installing user's, in a folder
            // of root's), whether or not this user may open it.
            QSet<qint64> runners { qint64(::geteuid()), 0, qint64(folderStatus.st_uid) };
            struct stat lockStatus;
            if (lock.m_lockFile.isValid() && ::fstat(lock.m_lockFile.get(), &lockStatus) == 0)
                runners.insert(qint64(lockStatus.st_uid));
            const qint64 lockOwner = lockFileOwner(lock.m_folder.get(), lock.m_lockName);
            if (lockOwner >= 0)
                runners.insert(lockOwner);
            const QList<LockHolder> holders = lockHolders(lock.m_folder.get());
            // A holder counts as a run only when all the users it may act as are runners: one
            // that a reader of the folder started and that then ran a program of root's with the
            // set-user-id bit is still that reader's.
            const bool ours = std::any_of(holders.cbegin(), holders.cend(),
                [&runners](const LockHolder &holder) { return holder.actsOnlyAs(runners); });
            // A holder the system does not name (or whose user it does not say) may be a run on
            // this installation: without the lock file, nothing else keeps it apart.
            const bool unknown = holders.isEmpty()
                || std::any_of(holders.cbegin(), holders.cend(),
                    [](const LockHolder &holder) { return holder.uid < 0; });
            if (ours || (unknown && !lock.m_lockFile.isValid()))
                return refuse(heldLockText(path, holders));
            for (const LockHolder &holder : holders) {
                qCInfo(lcInstallerInstallLog).noquote()
                    << QStringLiteral("The folder %1 is locked by process %2 of user id %3, "
                                      "which is no run on this installation; going on.")
                           .arg(QDir::toNativeSeparators(path))
                           .arg(holder.pid)
                           .arg(holder.uid);
            }
        }
    }
    return lock;
}

TrustedPath::Held InstallationLock::heldFolder() const
{
    TrustedPath::Held held;
    if (m_folder.isValid())
        held.folder = FileDescriptor(::fcntl(m_folder.get(), F_DUPFD_CLOEXEC, 0));
    if (m_parent.isValid())
        held.parent = FileDescriptor(::fcntl(m_parent.get(), F_DUPFD_CLOEXEC, 0));
    held.name = m_name;
    return held;
}

bool InstallationLock::stillNamed() const
{
    struct stat held;
    struct stat named;
    return m_folder.isValid() && ::fstat(m_folder.get(), &held) == 0 && held.st_nlink > 0
        && ::stat(QFile::encodeName(m_path).constData(), &named) == 0 && sameFile(held, named);
}

void InstallationLock::removeLockFile()
{
    if (!m_lockFile.isValid() || !m_folder.isValid())
        return;
    struct stat held;
    struct stat named;
    if (::fstat(m_lockFile.get(), &held) != 0
        || ::fstatat(m_folder.get(), m_lockName.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || !sameFile(held, named)) {
        return;
    }
    if (::unlinkat(m_folder.get(), m_lockName.constData(), 0) != 0) {
        const int error = errno;
        QFile file(m_path + QLatin1Char('/') + QFile::decodeName(m_lockName));
        const bool removed = m_madeByServer && RemoteClient::isInstanceActive() && file.remove();
        if (!removed) {
            qCWarning(lcInstallerInstallLog).noquote()
                << QStringLiteral("Cannot remove the lock file %1: %2")
                       .arg(QDir::toNativeSeparators(file.fileName()),
                           m_madeByServer && RemoteClient::isInstanceActive()
                               ? file.errorString()
                               : systemErrorText(error));
        }
    }
    m_removeLockFile = false;
}

void InstallationLock::release()
{
    if (m_lockFile.isValid() && m_removeLockFile && m_folder.isValid()) {
        struct stat held;
        struct stat named;
        if (::fstat(m_lockFile.get(), &held) == 0
            && ::fstatat(m_folder.get(), m_lockName.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && sameFile(held, named)) {
            ::unlinkat(m_folder.get(), m_lockName.constData(), 0);
        }
    }
    m_removeLockFile = false;
    m_lockFile.reset();
    m_folder.reset();
    m_parent.reset();
}

} // namespace Nuvex
