#include "permissionsettings.h"

#include "repository.h"
#include "repositorycategory.h"

#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/ownedtemporaryfolder.h"

#include <QDataStream>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

static bool variantHoldsCredentials(const QVariant &variant)
{
    if (variant.userType() == qMetaTypeId<Repository>())
        return !variant.value<Repository>().password().isEmpty();
    if (variant.userType() == QMetaType::QVariantList) {
        const QVariantList list = variant.toList();
        return std::any_of(list.cbegin(), list.cend(), variantHoldsCredentials);
    }
    if (variant.userType() == QMetaType::QVariantMap) {
        const QVariantMap map = variant.toMap();
        return std::any_of(map.cbegin(), map.cend(), variantHoldsCredentials);
    }
    if (variant.userType() == QMetaType::QVariantHash) {
        const QVariantHash hash = variant.toHash();
        return std::any_of(hash.cbegin(), hash.cend(), variantHoldsCredentials);
    }
    return false;
}

void PermissionSettings::registerValueTypes()
{
    Repository::registerMetaType();
    RepositoryCategory::registerMetaType();
}

bool PermissionSettings::holdsCredentials() const
{
    const QStringList keys = allKeys();
    for (const QString &key : keys) {
        const QVariant value = this->value(key);
        const QString name = key.section(QLatin1Char('/'), -1);
        if (name.contains(QLatin1String("password"), Qt::CaseInsensitive)
            && !value.toString().isEmpty()) {
            return true;
        }
        if (variantHoldsCredentials(value))
            return true;
    }
    return false;
}

struct PermissionSettings::SaveGuard
{
    QByteArray path;
    bool keep = false;
    bool secret = false;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    // The private copy before the save: the toolkit replaces it by a new file when it writes.
    ino_t copyBefore = 0;
    // The file itself before the save, to tell whether the toolkit wrote it: a save without
    // changes leaves it alone, and so must the owner and mode that follow a save.
    bool existed = false;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};
};

namespace {

constexpr mode_t scOwnerOnly = S_IRUSR | S_IWUSR;
constexpr mode_t scPlainMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;

// The folders of the private copies, in the temporary folder.
const QString PrivateCopyFolderPattern = QStringLiteral("settings-XXXXXX");

// The file itself: never one that a link at its name points to, nor a FIFO that would block.
FileDescriptor openNoFollow(const QByteArray &path)
{
    return FileDescriptor(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// The status of the regular file at the name, reached without following a link.
bool regularFileStatus(const FileDescriptor &file, struct stat *status)
{
    return file.isValid() && ::fstat(file.get(), status) == 0 && S_ISREG(status->st_mode);
}

// As the toolkit's own save: a file this process may not write is not replaced, even where its
// folder would allow the rename, nor is anything but a file. A link at the name is replaced,
// never followed. errno is set when false.
bool mayReplace(const QString &path)
{
    // Asked without opening the file: an open for writing alone is a change that others see.
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    if (::lstat(name.constData(), &status) != 0 || S_ISLNK(status.st_mode))
        return true;
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    return ::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) == 0;
}

// The private copy is the run's own working file in a folder that only this user may enter, and
// it goes with the run: it is written in place and never flushed to the disk. A flush would make
// every command that reads its settings wait on the disk, and a file that never reached it frees
// nothing there when it goes.
bool writePrivateCopy(const QString &path, const QByteArray &bytes)
{
    const FileDescriptor file(::open(QFile::encodeName(path).constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, scOwnerOnly));
    return file.isValid() && ::fchmod(file.get(), scOwnerOnly) == 0 && writeAll(file.get(), bytes);
}

ino_t inodeAt(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

} // namespace

QString PermissionSettings::followOwnLinks(const QString &fileName)
{
    // A link that this process's user owns, in a folder that only this user (or root) may
    // change, is theirs: a settings file kept elsewhere. Anybody else's is the kind that is
    // planted, and so is one of this user's that another user could have moved into a folder of
    // theirs: such links are replaced instead of followed. Forty steps, the kernel's own limit on
    // a chain of links, end a loop.
    QString path = fileName;
    for (int depth = 0; depth < 40; ++depth) {
        const QByteArray name = QFile::encodeName(path);
        struct stat status;
        if (::lstat(name.constData(), &status) != 0 || !S_ISLNK(status.st_mode)
            || status.st_uid != ::geteuid()) {
            return path;
        }
        struct stat folder;
        if (::stat(QFile::encodeName(QFileInfo(path).path()).constData(), &folder) != 0
            || (folder.st_uid != ::geteuid() && folder.st_uid != 0) || (folder.st_mode & S_IWOTH)
            || ((folder.st_mode & S_IWGRP) && folder.st_gid != ::getegid())) {
            return path;
        }
        QByteArray target(status.st_size > 0 ? status.st_size + 1 : PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(name.constData(), target.data(), size_t(target.size()));
        if (length <= 0 || length >= target.size())
            return path;
        target.truncate(int(length));
        const QString next = QFile::decodeName(target);
        // Joined as text, not cleaned: ".." after a folder that is itself a link means what the
        // kernel makes of it.
        path = next.startsWith(QLatin1Char('/')) ? next
                                                 : QFileInfo(path).path() + QLatin1Char('/') + next;
    }
    return path;
}

PermissionSettings::PrivateCopy PermissionSettings::privateCopyOf(const QString &fileName)
{
    PrivateCopy result { fileName, fileName, QString() };
    if (fileName.isEmpty())
        return result;
    // Only this user may enter it, so nobody can put a link where the toolkit reads and writes.
    // It is the run's own: while the run holds administrator rights it stays the user's, and
    // a later run removes it when this one is killed.
    const QString folder = OwnedTemporaryFolder::create(PrivateCopyFolderPattern);
    if (folder.isEmpty()) {
        qCWarning(lcInstallerInstallLog).noquote()
            << "Cannot make a private copy of settings file" << fileName << ":"
            << "no private folder can be made in" << QDir::tempPath();
        return result;
    }
    const QString copy = folder + QLatin1Char('/') + QFileInfo(fileName).fileName();
    const QByteArray path = QFile::encodeName(fileName);
    const FileDescriptor file = openNoFollow(path);
    struct stat status;
    const bool regular = regularFileStatus(file, &status);
    // Missing, or a link that a save replaces and that is never followed: the copy starts empty.
    // Anything else (a folder, a file this process may not read) stays the toolkit's to refuse,
    // as it always was.
    bool usable = regular || (!file.isValid() && (errno == ENOENT || errno == ELOOP));
    if (file.isValid() && !regular && !S_ISDIR(status.st_mode)) {
        // A FIFO, a device or a socket: the toolkit would wait on a FIFO forever. It finds a
        // folder in the copy's place instead and refuses it as it refuses a folder at the name.
        usable = QDir(folder).mkdir(QFileInfo(copy).fileName());
    }
    if (regular) {
        // A copy that could not be made would lose the file's other keys at the next save.
        QFile source;
        usable = source.open(file.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
        const QByteArray bytes = usable ? source.readAll() : QByteArray();
        if (usable && !writePrivateCopy(copy, bytes)) {
            // The file itself is readable, but the temporary folder will not take it (full, or
            // out of quota): the work fails rather than going on without the copy, and the copy
            // that never holds the file's keys is never published.
            result.error = tr("Cannot write settings file \"%1\": its private copy in \"%2\" "
                              "cannot be written: %3")
                               .arg(QDir::toNativeSeparators(fileName),
                                   QDir::toNativeSeparators(QDir::tempPath()),
                                   QString::fromLocal8Bit(strerror(errno)));
            QFile::remove(copy);
            result.path = copy;
            return result;
        }
    }
    if (!usable) {
        removeDirectory(OwnedTemporaryFolder::releaseForRemoval(folder), true);
        return result;
    }
    result.path = copy;
    return result;
}

QStringList PermissionSettings::removeStalePrivateCopies()
{
    return OwnedTemporaryFolder::removeStale({ PrivateCopyFolderPattern });
}

bool PermissionSettings::usesPrivateCopy() const
{
    return !m_fileName.isEmpty() && QSettings::fileName() != QFileInfo(m_target).absoluteFilePath();
}

QString PermissionSettings::fileName() const
{
    return m_fileName.isEmpty() ? QSettings::fileName() : m_fileName;
}

QSettings::Status PermissionSettings::status() const
{
    return m_publishFailed ? QSettings::AccessError : QSettings::status();
}

bool PermissionSettings::isWritable() const
{
    if (!usesPrivateCopy())
        return QSettings::isWritable();
    // A save replaces the file by a rename in its folder, made when missing as the toolkit would.
    const QString folder = QFileInfo(m_target).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    const QByteArray name = QFile::encodeName(folder);
    return ::faccessat(AT_FDCWD, name.constData(), W_OK | X_OK, AT_EACCESS) == 0
        && mayReplace(m_target);
}

namespace {

// A value as the toolkit's INI form gives it back: plain values (numbers, truth values) come back
// as text, a list of one as its element, an empty list as no value; a hash or map compares by its
// sorted entries, whatever order the toolkit's hashing gave them; anything else by its stream.
QByteArray comparableForm(const QVariant &value, bool topLevel)
{
    const int type = value.userType();
    if (!value.isValid())
        return QByteArrayLiteral("i");
    if (type == QMetaType::QStringList || type == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        if (topLevel && list.size() == 1)
            return comparableForm(list.first(), false);
        if (topLevel && list.isEmpty())
            return QByteArrayLiteral("i");
        QByteArray form = "l" + QByteArray::number(list.size()) + '(';
        for (const QVariant &element : list) {
            const QByteArray part = comparableForm(element, false);
            form += QByteArray::number(part.size()) + ':' + part;
        }
        return form + ')';
    }
    if (type == QMetaType::QVariantHash || type == QMetaType::QVariantMap) {
        const QVariantMap map = type == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
        QMap<QString, QVariant> sorted = map;
        if (type == QMetaType::QVariantHash) {
            const QVariantHash hash = value.toHash();
            for (auto it = hash.cbegin(); it != hash.cend(); ++it)
                sorted.insert(it.key(), it.value());
        }
        QByteArray form = "m" + QByteArray::number(sorted.size()) + '(';
        for (auto it = sorted.cbegin(); it != sorted.cend(); ++it) {
            const QByteArray key = it.key().toUtf8();
            const QByteArray part = comparableForm(it.value(), false);
            form += QByteArray::number(key.size()) + ':' + key + QByteArray::number(part.size())
                + ':' + part;
        }
        return form + ')';
    }
    switch (type) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
    case QMetaType::Double:
        return "s" + value.toString().toUtf8();
    case QMetaType::QByteArray:
        return "b" + value.toByteArray();
    default:
        break;
    }
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << value;
    return "d" + bytes;
}

} // namespace

bool PermissionSettings::copyIsWhole(int fd) const
{
    // Read through the descriptor's own name: the toolkit shares one parsed file among all
    // objects of a name, so a second object on the copy's name would only see these values.
    QSettings written(QStringLiteral("/proc/self/fd/%1").arg(fd), format());
    // Keys are compared as this object names them now, inside the group it is in.
    if (!group().isEmpty())
        written.beginGroup(group());
    QStringList keys = allKeys();
    QStringList writtenKeys = written.allKeys();
    if (written.status() != QSettings::NoError)
        return false;
    keys.sort();
    writtenKeys.sort();
    if (keys != writtenKeys)
        return false;
    for (const QString &key : qAsConst(keys)) {
        if (comparableForm(value(key), true) != comparableForm(written.value(key), true))
            return false;
    }
    return true;
}

void PermissionSettings::publishCopy(const SaveGuard &guard)
{
    if (!usesPrivateCopy() || m_copyFailed)
        return;
    const QString copyFolder = QDir::toNativeSeparators(QDir::tempPath());
    const QString notWhole = tr("Cannot write settings file \"%1\": its private copy in \"%2\" "
                                "was not written whole.")
                                 .arg(QDir::toNativeSeparators(m_fileName), copyFolder);
    if (QSettings::status() == QSettings::AccessError) {
        // The toolkit could not save the copy: nothing of this save reaches the file.
        m_error = notWhole;
        m_publishFailed = true;
        m_writtenNotKept = false;
        return;
    }
    // Nothing saved: the last save's outcome stands.
    if (inodeAt(QSettings::fileName()) == guard.copyBefore)
        return;
    m_writtenNotKept = false;
    QFile copy(QSettings::fileName());
    QString reason;
    if (!copy.open(QIODevice::ReadOnly)) {
        reason = copy.errorString();
    } else if (!mayReplace(m_target)) {
        reason = QString::fromLocal8Bit(strerror(errno));
    } else {
        const QByteArray bytes = copy.readAll();
        // The toolkit's save of the copy does not always tell a write that the disk cut short
        // (a full temporary folder): what it wrote is read back and must hold every value, or
        // the file would be replaced by an empty or cut one.
        if (copy.error() != QFileDevice::NoError || !copyIsWhole(copy.handle())) {
            m_error = notWhole;
            m_publishFailed = true;
            qCWarning(lcInstallerInstallLog).noquote() << m_error;
            return;
        }
        QDir().mkpath(QFileInfo(m_target).absolutePath());
        // Owner-only from its first byte while a password is in it; a kept owner and mode are
        // the temporary file's before it takes the name.
        FileOwnership kept;
        kept.owner = guard.owner;
        kept.group = guard.group;
        kept.mode = guard.mode;
        bool inPlace = false;
        if (!publishFile(m_target, bytes, guard.secret || guard.keep, guard.keep ? &kept : nullptr,
                &inPlace)) {
            reason = QString::fromLocal8Bit(strerror(errno));
            m_writtenNotKept = inPlace;
        }
    }
    m_publishFailed = !reason.isEmpty();
    if (!m_publishFailed) {
        m_error.clear();
    } else if (m_writtenNotKept) {
        // The file holds the new values: saying that it could not be written would be untrue.
        m_error = tr("Settings file \"%1\" holds the new values, but the disk reported an error "
                     "as it was to keep them: %2. After a power loss it may hold its earlier "
                     "values again.")
                      .arg(QDir::toNativeSeparators(m_fileName), reason);
    } else {
        m_error = tr("Cannot write settings file \"%1\": %2")
                      .arg(QDir::toNativeSeparators(m_fileName), reason);
    }
    if (m_publishFailed)
        qCWarning(lcInstallerInstallLog).noquote() << m_error;
}

PermissionSettings::SaveGuard PermissionSettings::prepareSave() const
{
    SaveGuard guard;
    const QString file = m_fileName.isEmpty() ? QSettings::fileName() : m_target;
    if (file.isEmpty())
        return guard;
    guard.path = QFile::encodeName(file);

    struct stat status;
    const FileDescriptor existing = openNoFollow(guard.path);
    const bool exists = regularFileStatus(existing, &status);
    if (usesPrivateCopy())
        guard.copyBefore = inodeAt(QSettings::fileName());
    if (exists) {
        guard.existed = true;
        guard.inode = status.st_ino;
        guard.size = status.st_size;
        guard.modified = status.st_mtim;
    }
    if (exists && m_fileMode == FileMode::KeepExisting) {
        guard.keep = true;
        guard.owner = status.st_uid;
        guard.group = status.st_gid;
        guard.mode = status.st_mode & 07777;
        return guard;
    }

    guard.secret = holdsCredentials();
    // A file replaced from the private copy is made owner-only before its first byte.
    if (!guard.secret || usesPrivateCopy())
        return guard;
    // The toolkit writes a new file with the mode of the one it replaces: narrowed (or made)
    // first, the file never holds the secret while others may read it.
    if (exists) {
        ::fchmod(existing.get(), status.st_mode & scOwnerOnly);
    } else {
        // The toolkit would create a missing folder itself and then write a new file readable
        // by others: the folder is made here, so that the owner-only file can be made first.
        QDir().mkpath(QFileInfo(file).absolutePath());
        const int fd
            = ::open(guard.path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, scOwnerOnly);
        if (fd >= 0) {
            ::fchmod(fd, scOwnerOnly);
            ::close(fd);
        }
    }
    return guard;
}

void PermissionSettings::finishSave(const SaveGuard &guard) const
{
    if (guard.path.isEmpty())
        return;
    // Owner and mode are changed through the file just saved, never through a name that a link
    // swapped in meanwhile could point elsewhere: the privileged server saves as root.
    const FileDescriptor file = openNoFollow(guard.path);
    struct stat status;
    if (!regularFileStatus(file, &status))
        return;
    // Nothing written: a file only read keeps the owner and mode it has.
    if (guard.existed && status.st_ino == guard.inode && status.st_size == guard.size
        && status.st_mtim.tv_sec == guard.modified.tv_sec
        && status.st_mtim.tv_nsec == guard.modified.tv_nsec) {
        return;
    }
    const mode_t mode = status.st_mode & 07777;
    if (guard.keep) {
        // As root, the toolkit's save-and-rename leaves a new file that root owns.
        if (status.st_uid != guard.owner || status.st_gid != guard.group) {
            if (::fchown(file.get(), guard.owner, guard.group) != 0) {
                qCWarning(lcInstallerInstallLog).noquote()
                    << "Cannot restore the owner of settings file" << QFile::decodeName(guard.path)
                    << ":" << QString::fromLocal8Bit(strerror(errno));
            }
        }
        // A change of owner drops set-id bits, so the mode is set again after it.
        if (mode != guard.mode || status.st_uid != guard.owner || status.st_gid != guard.group)
            ::fchmod(file.get(), guard.mode);
        return;
    }
    // Without a password the installer's own files get the plain mode whatever the umask gave
    // them: the writer sets it here, also when it is the privileged server, whose file the
    // caller could not change afterwards.
    const mode_t wanted = guard.secret ? (mode & scOwnerOnly) : scPlainMode;
    if (wanted != mode)
        ::fchmod(file.get(), wanted);
}

void PermissionSettings::saveToTarget(const SaveGuard &guard)
{
    // A published copy has its owner and mode from the start; going back to the file by its name
    // would reach whatever the folder's owner has put there since the rename.
    if (usesPrivateCopy())
        publishCopy(guard);
    else
        finishSave(guard);
}

void PermissionSettings::sync()
{
    const SaveGuard guard = prepareSave();
    QSettings::sync();
    saveToTarget(guard);
}

bool PermissionSettings::event(QEvent *event)
{
    if (event->type() != QEvent::UpdateRequest)
        return QSettings::event(event);
    const SaveGuard guard = prepareSave();
    const bool handled = QSettings::event(event);
    saveToTarget(guard);
    return handled;
}

PermissionSettings::~PermissionSettings()
{
    const QString file = fileName();
    if (file.isEmpty())
        return;
    sync();
    // A file written whole whose folder the disk would not sync has been told of already.
    if (status() != QSettings::NoError && !writtenButNotKept()) {
        qCWarning(lcInstallerInstallLog).noquote()
            << "Cannot write settings file" << file << "status" << status();
    }
    if (usesPrivateCopy())
        removeDirectory(OwnedTemporaryFolder::releaseForRemoval(
                            QFileInfo(QSettings::fileName()).absolutePath()),
            true);
}

} // namespace Nuvex
