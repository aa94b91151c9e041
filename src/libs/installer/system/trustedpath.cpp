#include "trustedpath.h"

#include "globals.h"
#include "systemerror.h"
#include "useraccount.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace Nuvex {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Nuvex", text);
}

QString native(const QByteArray &path)
{
    return QDir::toNativeSeparators(QFile::decodeName(path));
}

QString modeText(mode_t mode)
{
    return QStringLiteral("%1").arg(uint(mode & 07777), 4, 8, QLatin1Char('0'));
}

constexpr char AclAttribute[] = "system.posix_acl_access";

// The rights of the file open at fd as a refusal names them: its mode, and its access ACL
// where it has one (whose entries the mode does not show).
QString rightsText(int fd, mode_t mode)
{
    if (::fgetxattr(fd, AclAttribute, nullptr, 0) > 0)
        return tr("%1 and an access control list").arg(modeText(mode));
    return modeText(mode);
}

bool isTrustedUser(uid_t uid, uid_t trusted)
{
    return uid == 0 || uid == trusted;
}

// Whether a user besides root and `trusted` has the group as their own: the user database
// enumerated once per question, under a lock of its own (the enumeration's place is shared by the
// whole process).
bool otherUserHasGroupAsOwn(gid_t gid, uid_t trusted)
{
    static std::mutex enumeration;
    const std::lock_guard<std::mutex> locked(enumeration);
    std::vector<char> buffer(16384);
    bool found = false;
    ::setpwent();
    for (;;) {
        struct passwd entry;
        struct passwd *next = nullptr;
        const int error = ::getpwent_r(&entry, buffer.data(), buffer.size(), &next);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !next)
            break;
        if (entry.pw_gid == gid && !isTrustedUser(entry.pw_uid, trusted)) {
            found = true;
            break;
        }
    }
    ::endpwent();
    return found;
}

// Whether no user but root and `trusted` is in the group: root's own group or the trusted user's,
// with no further member, listed in the group or having it as their own. Root's group is judged
// as any other: a user listed in it may write where it may.
bool groupIsTrusted(gid_t gid, uid_t trusted)
{
    UserAccount account;
    const bool trustedKnown = userAccount(trusted, &account);
    UserAccount root;
    const bool rootKnown = userAccount(0, &root);
    if (gid != 0 && !(rootKnown && root.group == gid) && !(trustedKnown && account.group == gid))
        return false;
    std::vector<char> buffer(16384);
    for (;;) {
        struct group entry;
        struct group *found = nullptr;
        const int error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !found)
            return false;
        for (char **member = entry.gr_mem; member && *member; ++member) {
            const QByteArray name(*member);
            if (!(trustedKnown && name == account.name) && !(rootKnown && name == root.name))
                return false;
        }
        return !otherUserHasGroupAsOwn(gid, trusted);
    }
}

// The entries of a POSIX access ACL as the system stores it in the attribute
// "system.posix_acl_access": a version, then entries of a tag, a permission and an id.
constexpr quint32 AclVersion = 2;
constexpr quint16 AclUserObject = 0x01;
constexpr quint16 AclUser = 0x02;
constexpr quint16 AclGroupObject = 0x04;
constexpr quint16 AclGroup = 0x08;
constexpr quint16 AclMask = 0x10;
constexpr quint16 AclOther = 0x20;
constexpr quint16 AclWrite = 0x02;

enum class AclWriters { NoAcl, OnlyTrusted, Others };

// Whom the access ACL of the file open at fd lets write besides its owner: others where a named
// user's or group's entry, or the owning group's, has write permission that the mask leaves it
// (and the user or group is not root's or `trusted`'s alone), or the entry of all others does.
// An ACL that cannot be read, or that makes no sense, counts as letting others write; a file
// without one (or on a file system without them) has none, and its mode says it all.
AclWriters aclWriters(int fd, const struct stat &status, uid_t trusted)
{
    std::vector<char> value(4 + 8 * 32);
    ssize_t size = -1;
    for (;;) {
        size = ::fgetxattr(fd, AclAttribute, value.data(), value.size());
        if (size >= 0 || errno != ERANGE || value.size() >= (1u << 20))
            break;
        value.resize(value.size() * 4);
    }
    if (size < 0)
        return errno == ENODATA || errno == ENOTSUP ? AclWriters::NoAcl : AclWriters::Others;
    const auto number = [&value](size_t offset, size_t bytes) {
        quint32 result = 0;
        for (size_t i = bytes; i-- > 0;)
            result = (result << 8) | quint8(value[offset + i]);
        return result;
    };
    if (size < 4 || (size - 4) % 8 != 0 || number(0, 4) != AclVersion)
        return AclWriters::Others;
    // The mask bounds what the named entries and the owning group may do.
    bool maskWrites = true;
    for (size_t offset = 4; offset < size_t(size); offset += 8) {
        if (number(offset, 2) == AclMask)
            maskWrites = number(offset + 2, 2) & AclWrite;
    }
    // The owning group's entry is judged here, not its mode bits (the mask): an ACL without
    // one makes no sense.
    bool groupJudged = false;
    for (size_t offset = 4; offset < size_t(size); offset += 8) {
        const quint16 tag = quint16(number(offset, 2));
        const bool writes = (number(offset + 2, 2) & AclWrite) && (tag == AclOther || maskWrites);
        const quint32 id = number(offset + 4, 4);
        switch (tag) {
        case AclUser:
            if (writes && !isTrustedUser(uid_t(id), trusted))
                return AclWriters::Others;
            break;
        case AclGroup:
            if (writes && !groupIsTrusted(gid_t(id), trusted))
                return AclWriters::Others;
            break;
        case AclGroupObject:
            if (writes && !groupIsTrusted(status.st_gid, trusted))
                return AclWriters::Others;
            groupJudged = true;
            break;
        case AclUserObject:
        case AclMask:
            break;
        case AclOther:
            if (writes)
                return AclWriters::Others;
            break;
        default:
            return AclWriters::Others;
        }
    }
    return groupJudged ? AclWriters::OnlyTrusted : AclWriters::Others;
}

QByteArray joined(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QByteArray parentOf(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// The components of a path, "" and "." left out, put in front of what is left to walk.
void prependComponents(const QByteArray &path, std::deque<QByteArray> *rest)
{
    const QList<QByteArray> parts = path.split('/');
    for (auto it = parts.crbegin(); it != parts.crend(); ++it) {
        if (!it->isEmpty() && *it != ".")
            rest->push_front(*it);
    }
}

class Walk
{
public:
    Walk(const QString &target, uid_t trusted)
        : m_target(target)
        , m_trusted(trusted)
    {
    }

    // Walks the path; with held, the path must be an existing folder, held open at the end.
    bool run(const QByteArray &path, TrustedPath::Held *held)
    {
        if (!path.startsWith('/') || path.contains('\0'))
            return refuse(tr("it is no absolute path."));
        FileDescriptor folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat rootStatus;
        if (!folder.isValid() || ::fstat(folder.get(), &rootStatus) != 0)
            return cannotExamine("/", errno);
        const bool rootShared = TrustedPath::writableByOthers(folder.get(), rootStatus, m_trusted);
        if (!checkFolder("/", folder.get(), rootStatus, rootShared, false))
            return false;
        QByteArray folderPath("/");
        bool folderShared = rootShared;
        FileDescriptor parent;
        QByteArray name;
        std::deque<QByteArray> rest;
        prependComponents(path, &rest);
        // As the kernel's own walk: a circle of links ends.
        int linksLeft = 40;
        while (!rest.empty()) {
            const QByteArray component = rest.front();
            rest.pop_front();
            if (component == "..") {
                FileDescriptor up(openDirectoryNoFollow(folder.get(), ".."));
                struct stat status;
                if (!up.isValid() || ::fstat(up.get(), &status) != 0)
                    return cannotExamine(folderPath, errno);
                folderPath = parentOf(folderPath);
                folderShared = TrustedPath::writableByOthers(up.get(), status, m_trusted);
                if (!checkFolder(folderPath, up.get(), status, folderShared, rest.empty()))
                    return false;
                parent.reset();
                name.clear();
                folder = std::move(up);
                continue;
            }
            const QByteArray entryPath = joined(folderPath, component);
            struct stat entry;
            if (::fstatat(folder.get(), component.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
                const int error = errno;
                if (error != ENOENT)
                    return cannotExamine(entryPath, error);
                // The run makes the rest: its own, below a folder no one else can change.
                if (held)
                    return cannotExamine(entryPath, error);
                return true;
            }
            if (S_ISLNK(entry.st_mode) && !isTrustedUser(entry.st_uid, m_trusted)) {
                return refuse(tr("%1 is a link that user id %2 made.")
                                  .arg(native(entryPath))
                                  .arg(entry.st_uid));
            }
            if (folderShared && !isTrustedUser(entry.st_uid, m_trusted)) {
                return refuse(tr("%1 belongs to user id %2, in the folder %3 that other users "
                                 "can write.")
                                  .arg(native(entryPath))
                                  .arg(entry.st_uid)
                                  .arg(native(folderPath)));
            }
            if (S_ISLNK(entry.st_mode)) {
                if (--linksLeft < 0)
                    return cannotExamine(entryPath, ELOOP);
                char text[PATH_MAX];
                const ssize_t length
                    = ::readlinkat(folder.get(), component.constData(), text, sizeof text);
                if (length <= 0 || length >= ssize_t(sizeof text))
                    return cannotExamine(entryPath, length < 0 ? errno : ENAMETOOLONG);
                const QByteArray linkTarget(text, int(length));
                if (linkTarget.startsWith('/')) {
                    folder = FileDescriptor(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                    if (!folder.isValid())
                        return cannotExamine("/", errno);
                    folderPath = "/";
                    folderShared = rootShared;
                    parent.reset();
                    name.clear();
                }
                prependComponents(linkTarget, &rest);
                continue;
            }
            if (!S_ISDIR(entry.st_mode)) {
                // Nothing is made below a file: the run fails on its own there.
                if (held)
                    return cannotExamine(entryPath, ENOTDIR);
                return true;
            }
            // Opened without following a link: a folder swapped for one since the look above
            // fails, and what is opened must be what was looked at.
            FileDescriptor next(openDirectoryNoFollow(folder.get(), component.constData()));
            struct stat opened;
            if (!next.isValid() || ::fstat(next.get(), &opened) != 0)
                return cannotExamine(entryPath, errno);
            if (opened.st_dev != entry.st_dev || opened.st_ino != entry.st_ino)
                return cannotExamine(entryPath, EAGAIN);
            folderShared = TrustedPath::writableByOthers(next.get(), opened, m_trusted);
            if (!checkFolder(entryPath, next.get(), opened, folderShared, rest.empty()))
                return false;
            parent = std::move(folder);
            name = component;
            folder = std::move(next);
            folderPath = entryPath;
        }
        if (held) {
            if (!parent.isValid())
                return cannotExamine(folderPath, EINVAL);
            held->folder = std::move(folder);
            held->parent = std::move(parent);
            held->name = name;
        }
        return true;
    }

    QString refusal() const { return m_refusal; }
    // The system's error where an entry could not be examined; 0 for a refusal of what was seen.
    int error() const { return m_error; }

private:
    // A folder on the way: no other user's, and where others may write in it (`shared`, as
    // writableByOthers judged it), sticky (so what lies in it stays its owner's); the target
    // itself is no one else's to write in at all.
    bool checkFolder(
        const QByteArray &path, int fd, const struct stat &status, bool shared, bool isTarget)
    {
        if (!isTrustedUser(status.st_uid, m_trusted)) {
            return refuse(tr("the folder %1 belongs to user id %2, who can change what is in it.")
                              .arg(native(path))
                              .arg(status.st_uid));
        }
        if (!shared)
            return true;
        if (isTarget) {
            return refuse(tr("other users can write in the folder %1 itself (mode %2).")
                              .arg(native(path), rightsText(fd, status.st_mode)));
        }
        if (!(status.st_mode & S_ISVTX)) {
            return refuse(tr("other users can write in the folder %1 (mode %2) and put something "
                             "else in place of what lies in it.")
                              .arg(native(path), rightsText(fd, status.st_mode)));
        }
        return true;
    }

    bool cannotExamine(const QByteArray &path, int error)
    {
        m_error = error;
        return refuse(tr("%1 cannot be examined: %2").arg(native(path), systemErrorText(error)));
    }

    bool refuse(const QString &detail)
    {
        const QString rights
            = m_trusted == 0 ? tr("with root's rights") : tr("with administrator rights");
        const QString choice = m_trusted == 0
            ? tr("Choose a target whose folders only root can write.")
            : tr("Choose a target whose folders only root or you can write.");
        m_refusal = tr("The target %1 cannot be used %2: %3 %4")
                        .arg(QDir::toNativeSeparators(m_target), rights, detail, choice);
        return false;
    }

    const QString m_target;
    const uid_t m_trusted;
    QString m_refusal;
    int m_error = 0;
};

} // namespace

namespace {

std::atomic<uid_t> servedUser { 0 };

} // namespace

uid_t TrustedPath::requestingUser()
{
    return ::geteuid() == 0 ? servedUser.load() : ::getuid();
}

void TrustedPath::setServedUser(uid_t user)
{
    servedUser.store(user);
}

bool TrustedPath::writableByOthers(int fd, const struct stat &status, uid_t trusted)
{
    if (!isTrustedUser(status.st_uid, trusted))
        return true;
    if (status.st_mode & S_IWOTH)
        return true;
    // With an access ACL the mode's group bits are its mask, which bounds the named entries as
    // much as the owning group's: the ACL's own entries say who may write.
    switch (aclWriters(fd, status, trusted)) {
    case AclWriters::NoAcl:
        return (status.st_mode & S_IWGRP) && !groupIsTrusted(status.st_gid, trusted);
    case AclWriters::OnlyTrusted:
        return false;
    case AclWriters::Others:
        break;
    }
    return true;
}

QString TrustedPath::refusal(const QString &path, uid_t trusted)
{
    Walk walk(path, trusted);
    if (walk.run(QFile::encodeName(QDir::cleanPath(path)), nullptr))
        return QString();
    return walk.refusal();
}

bool TrustedPath::hold(const QString &path, uid_t trusted, Held *held, QString *refusal)
{
    Walk walk(path, trusted);
    if (walk.run(QFile::encodeName(QDir::cleanPath(path)), held))
        return true;
    if (refusal)
        *refusal = walk.refusal();
    return false;
}

bool TrustedPath::holdAsThisProcess(
    const QString &path, Held *held, QString *refusal, bool *refused)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat status;
    if (::lstat(encoded.constData(), &status) != 0 && isNoSuchEntry(errno))
        return false;
    // Only a folder that is not there (or a file where it would be) is not made yet: one that is
    // there but cannot be held (no right to open it, no descriptor left) is refused.
    const auto cannotHold = [&](const QString &text) {
        if (refusal)
            *refusal = text;
        *refused = true;
        return false;
    };
    if (::geteuid() == 0) {
        Walk walk(path, requestingUser());
        if (walk.run(QFile::encodeName(QDir::cleanPath(path)), held))
            return true;
        // A name no other user can change that leads to no folder (gone since the look above,
        // or a file): nothing to hold, and nothing to refuse for it.
        if (isNoSuchEntry(walk.error()))
            return false;
        return cannotHold(walk.refusal());
    }
    held->folder = FileDescriptor(::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!held->folder.isValid()) {
        const int error = errno;
        if (isNoSuchEntry(error))
            return false;
        return cannotHold(tr("The folder %1 cannot be opened: %2")
                              .arg(QDir::toNativeSeparators(path), systemErrorText(error)));
    }
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const int slash = clean.lastIndexOf(QLatin1Char('/'));
    held->name = QFile::encodeName(clean.mid(slash + 1));
    held->parent = FileDescriptor(
        ::open(QFile::encodeName(slash <= 0 ? QStringLiteral("/") : clean.left(slash)).constData(),
            O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat named;
    if (!held->parent.isValid() || ::fstat(held->folder.get(), &status) != 0
        || ::fstatat(held->parent.get(), held->name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || named.st_dev != status.st_dev || named.st_ino != status.st_ino) {
        held->parent.reset();
    }
    return true;
}

} // namespace Nuvex
