/*
 * Settles which user a privileged server works for and prepares the socket through which that
 * user's client reaches it. servedUser picks the user id; openClientFolder checks the client's
 * folder and keeps it open; listenAsRoot makes the real socket in root's own folder under /run;
 * linkForClient then puts a symbolic link to it where the client looks. They build on each other's
 * members and have to run in that order. Work in both folders goes through the descriptors kept
 * open, so a path renamed meanwhile cannot lead it elsewhere. remove() takes everything back, and
 * also runs before a new start and on destruction.
 */
#include "serverplace.h"

#include "protocol.h"

#include "installer/system/fileutils.h"
#include "installer/system/systemerror.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Nuvex {

namespace {

// Root's own folder of sockets: /run is root's, so no user can swap a path below it. Users may
// pass through it to a socket they know, but not list it.
const char RunFolder[] = "run";
const char SocketFolderName[] = "sandrel";
const mode_t SocketFolderMode = 0711;

// Takes plain decimal digits only, so a sign, a space or an empty text is refused before the
// conversion, which would accept some of them. Ten digits hold the largest 32-bit id. *userId is
// written only on success.
bool parseUserId(const QByteArray &text, uint *userId)
{
    if (text.isEmpty() || text.size() > 10
        || !std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok, 10);
    // 4294967294 is the highest id taken. 4294967295 is uint(-1), which chown reads as "leave the
    // owner as it is", so it must never pass as a user; larger ten-digit numbers would be cut by
    // the cast.
    if (!ok || value >= qulonglong(uint(-1)))
        return false;
    *userId = uint(value);
    return true;
}

// A folder of root's that no one else may write in.
bool isRootsAlone(int fd)
{
    struct stat status;
    return ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == 0
        && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

// The descriptors, the link and the socket file last no longer than this object.
ServerPlace::~ServerPlace()
{
    remove();
}

// Compares the id the command names with the one vouched for by the way the server was started.
// PKEXEC_UID goes first, then a starting user other than root; the named id counts alone only when
// neither exists. With PKEXEC_UID 1000 and a named id of 1001 the answer is false. *userId is set
// only on true, *error only on false.
bool ServerPlace::servedUser(uint startedBy, const QString &namedUser, uint *userId, QString *error)
{
    uint named = 0;
    const bool hasNamed = !namedUser.isEmpty();
    if (hasNamed && !parseUserId(namedUser.toLatin1(), &named)) {
        *error = QStringLiteral("\"%1\" is no user id.").arg(namedUser);
        return false;
    }
    uint vouched = 0;
    QString by;
    const QByteArray pkexec = qgetenv("PKEXEC_UID");
    // Asks whether the variable is set, not whether it has a value: an empty or malformed one is
    // an error and does not fall through to the weaker sources below.
    if (qEnvironmentVariableIsSet("PKEXEC_UID")) {
        if (!parseUserId(pkexec, &vouched)) {
            *error = QStringLiteral("PKEXEC_UID \"%1\" is no user id.")
                         .arg(QString::fromLocal8Bit(pkexec));
            return false;
        }
        by = QStringLiteral("PKEXEC_UID");
    } else if (startedBy != 0) {
        vouched = startedBy;
        by = QStringLiteral("the user who started it");
    } else if (hasNamed) {
        *userId = named;
        return true;
    } else {
        // Root without a launcher's word: whoever owns some folder is no one to trust.
        *error = QStringLiteral("It was started by root without PKEXEC_UID, and its command "
                                "names no user id to work for.");
        return false;
    }
    if (hasNamed && named != vouched) {
        *error = QStringLiteral("Its command names user id %1, but %2 is user id %3.")
                     .arg(named)
                     .arg(by)
                     .arg(vouched);
        return false;
    }
    *userId = vouched;
    return true;
}

// On success m_clientFolder holds the checked folder and m_entry the name the link will get. After
// a failure no descriptor stays open. The checks read through that descriptor, so they all concern
// the same folder.
bool ServerPlace::openClientFolder(const QString &socketPath, uint userId, QString *error)
{
    // Lets go of what an earlier call left open before its members are overwritten.
    remove();
    m_userId = userId;
    m_asRoot = ::geteuid() == 0;
    const QByteArray path = QFile::encodeName(socketPath);
    const int slash = path.lastIndexOf('/');
    // A path that ends in a slash names no file and is refused, as is a relative one.
    if (!path.startsWith('/') || slash < 0 || slash == path.size() - 1) {
        *error = QStringLiteral("The socket path %1 is not an absolute path of a file.")
                     .arg(socketPath);
        return false;
    }
    // "/tmp/x/sock" gives the folder "/tmp/x" and the entry "sock". For "/sock" the slash is at 0,
    // and qMax keeps "/" as the folder instead of an empty path.
    m_clientFolderPath = path.left(qMax(slash, 1));
    m_entry = path.mid(slash + 1);
    const QString folderText = QFile::decodeName(m_clientFolderPath);

    // One component at a time, none of them a link: the folder checked is the folder used.
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const QList<QByteArray> components = path.left(slash).split('/');
    for (const QByteArray &component : components) {
        // The leading slash and any doubled one give empty parts, which stand for no folder.
        if (component.isEmpty())
            continue;
        // ".." would climb back out of a folder already passed, and O_NOFOLLOW does not stop it
        // because it is no link.
        if (component == "." || component == "..") {
            ::close(fd);
            *error = QStringLiteral("The socket path %1 is not in its plain form.").arg(socketPath);
            return false;
        }
        const int next = fd < 0
            ? -1
            : ::openat(fd, component.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Kept at once, since the close that follows may change errno.
        const int openError = errno;
        if (fd >= 0)
            ::close(fd);
        fd = next;
        if (fd < 0) {
            if (openError == ENOENT) {
                *error = QStringLiteral("Nothing to serve: the folder %1 is gone, the run that "
                                        "asked for this server has ended.")
                             .arg(folderText);
            } else if (openError == ELOOP || openError == ENOTDIR) {
                *error = QStringLiteral("The socket folder %1 is reached through a link or a "
                                        "file (at \"%2\").")
                             .arg(folderText, QFile::decodeName(component));
            } else {
                *error = QStringLiteral("Cannot open the socket folder %1: %2")
                             .arg(folderText, systemErrorText(openError));
            }
            return false;
        }
    }
    m_clientFolder = fd;

    struct stat folder;
    // The owner must be exactly the served user, and a write bit for group or others is refused:
    // 0700 and 0755 pass, 0775 and 1777 do not. Otherwise someone else could swap the entries
    // checked below.
    if (::fstat(m_clientFolder, &folder) != 0 || folder.st_uid != userId
        || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *error = QStringLiteral("The socket folder %1 belongs to user id %2 with mode %3; this "
                                "server works for user id %4 and takes only a folder of theirs "
                                "that no one else may write in.")
                     .arg(folderText)
                     .arg(folder.st_uid)
                     .arg(folder.st_mode & 07777, 4, 8, QLatin1Char('0'))
                     .arg(userId);
        remove();
        return false;
    }

    struct stat socketEntry;
    // Without following links, so a link whose target is gone still counts as existing.
    if (::fstatat(m_clientFolder, m_entry.constData(), &socketEntry, AT_SYMLINK_NOFOLLOW) == 0) {
        *error = QStringLiteral("The socket %1 exists already: a server serves this run, or has "
                                "served it.")
                     .arg(socketPath);
        remove();
        return false;
    }

    struct stat key;
    const bool hasKeyFile
        = ::fstatat(m_clientFolder, Protocol::KeyFileName, &key, AT_SYMLINK_NOFOLLOW) == 0;
    // A missing key file is accepted at this point; the next check refuses that if standard input
    // is a regular file.
    if (hasKeyFile && (!S_ISREG(key.st_mode) || key.st_uid != userId)) {
        *error = QStringLiteral("The key file in %1 is no regular file of user id %2.")
                     .arg(folderText)
                     .arg(userId);
        remove();
        return false;
    }
    // A key read from a file must be the client's: the one its folder holds.
    struct stat input;
    // Device and inode together identify a file whatever path led to it. A pipe as standard input
    // is not compared. The key's fields are read only when hasKeyFile says they were filled.
    if (::fstat(STDIN_FILENO, &input) == 0 && S_ISREG(input.st_mode)
        && (!hasKeyFile || key.st_dev != input.st_dev || key.st_ino != input.st_ino)) {
        *error = QStringLiteral("The key was not read from the key file in %1.").arg(folderText);
        remove();
        return false;
    }
    return true;
}

// Needs the user id that openClientFolder stored. Returns a listening descriptor that the caller
// owns, as remove() does not close it, or -1 with *error set. What a failed call leaves in
// m_rootFolder and m_socketName is cleared up by remove().
qintptr ServerPlace::listenAsRoot(QString *error)
{
    const int root = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int run = root < 0
        ? -1
        : ::openat(root, RunFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root >= 0)
        ::close(root);
    if (run < 0 || !isRootsAlone(run)) {
        if (run >= 0)
            ::close(run);
        *error = QStringLiteral("/run is not a folder of root's alone.");
        return -1;
    }
    // An existing folder is the usual case after an earlier server. It is not taken on trust: the
    // open below refuses a link, and isRootsAlone checks owner and mode.
    if (::mkdirat(run, SocketFolderName, SocketFolderMode) != 0 && errno != EEXIST) {
        *error = QStringLiteral("Cannot create the folder /run/%1: %2")
                     .arg(QLatin1String(SocketFolderName), systemErrorText(errno));
        ::close(run);
        return -1;
    }
    m_rootFolder = ::openat(run, SocketFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(run);
    // The umask can take bits from the mode given to mkdirat, so fchmod sets it exactly, also on a
    // folder that was there before.
    if (m_rootFolder < 0 || !isRootsAlone(m_rootFolder)
        || ::fchmod(m_rootFolder, SocketFolderMode) != 0) {
        *error = QStringLiteral("/run/%1 is not a folder of root's alone.")
                     .arg(QLatin1String(SocketFolderName));
        return -1;
    }

    removeStaleSockets();
    // For user 1000 a name looks like "1000-9f3a07", with up to 16 lower-case hex digits after the
    // dash; removeStaleSockets recognises its candidates by this form.
    m_socketName = QByteArray::number(m_userId) + '-'
        + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    m_socketFile = QByteArray("/run/") + SocketFolderName + '/' + m_socketName;
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The path always fits: 13 bytes of "/run/sandrel/", at most 10 of id, a dash and 16 digits
    // make 40. The zeroed address supplies the terminating null.
    std::memcpy(address.sun_path, m_socketFile.constData(), size_t(m_socketFile.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0
        || ::bind(fd, reinterpret_cast<const struct sockaddr *>(&address), sizeof(address)) != 0) {
        *error = QStringLiteral("Cannot make the socket %1: %2")
                     .arg(socketFile(), systemErrorText(errno));
        if (fd >= 0)
            ::close(fd);
        // Nothing was created under this name, so remove() must not unlink it.
        m_socketName.clear();
        return -1;
    }
    // The user's alone to connect to; the connections check who their peer is all the same.
    if (::fchownat(
            m_rootFolder, m_socketName.constData(), uid_t(m_userId), gid_t(-1), AT_SYMLINK_NOFOLLOW)
            != 0
        || ::fchmodat(m_rootFolder, m_socketName.constData(), 0600, 0) != 0
        || ::listen(fd, SOMAXCONN) != 0) {
        *error = QStringLiteral("Cannot make the socket %1: %2")
                     .arg(socketFile(), systemErrorText(errno));
        ::close(fd);
        // The name stays set here, because bind has made the file and remove() has to delete it.
        return -1;
    }
    return fd;
}

// Deletes sockets left by ended servers of this user. A file goes only if its name has the form
// listenAsRoot gives, it is a socket owned by the user, and the table does not list it as bound.
void ServerPlace::removeStaleSockets()
{
    // Every socket that is bound has its line, with its path last; one whose server has ended
    // has none. Without the table nothing can be told, and nothing goes.
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return;
    QSet<QByteArray> bound;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A line with a path has eight fields, the path at index 7; a socket without one has seven
        // and is passed over. The heading's own "Path" lands in the set too and matches nothing.
        if (fields.size() >= 8)
            bound.insert(fields.at(7));
    }
    QList<QByteArray> names;
    if (!directoryNames(m_rootFolder, &names))
        return;
    // The dash keeps ids apart: "100-" does not match "1000-9f".
    const QByteArray prefix = QByteArray::number(m_userId) + '-';
    for (const QByteArray &name : qAsConst(names)) {
        const QByteArray suffix = name.mid(prefix.size());
        if (!name.startsWith(prefix) || suffix.isEmpty()
            || !std::all_of(suffix.cbegin(), suffix.cend(),
                [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
            continue;
        }
        struct stat status;
        if (::fstatat(m_rootFolder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISSOCK(status.st_mode) || status.st_uid != uid_t(m_userId)
            || bound.contains(QByteArray("/run/") + SocketFolderName + '/' + name)) {
            continue;
        }
        ::unlinkat(m_rootFolder, name.constData(), 0);
    }
}

// Comes last, when the socket already listens, so a client that finds the link can connect.
bool ServerPlace::linkForClient(QString *error)
{
    if (m_clientFolder < 0 || m_socketFile.isEmpty())
        return false;
    // symlinkat never replaces an entry, so one that appeared since openClientFolder looked is
    // still noticed, as EEXIST.
    if (::symlinkat(m_socketFile.constData(), m_clientFolder, m_entry.constData()) != 0) {
        const int linkError = errno;
        *error = linkError == EEXIST
            ? QStringLiteral("The socket %1/%2 exists already: a server serves this run, or has "
                             "served it.")
                  .arg(QFile::decodeName(m_clientFolderPath), QFile::decodeName(m_entry))
            : QStringLiteral("Cannot make the socket's link in %1: %2")
                  .arg(QFile::decodeName(m_clientFolderPath), systemErrorText(linkError));
        return false;
    }
    // Only from here on does remove() look for a link to take away.
    m_linked = true;
    return true;
}

// May be called at any stage and repeatedly: each step asks whether its part exists and then
// resets it. The link goes first, while the folder's descriptor is open and m_socketFile still
// tells what it must point to.
void ServerPlace::remove()
{
    if (m_linked && m_clientFolder >= 0) {
        // Only the server's own link: whatever the user put in its place stays the user's.
        struct stat status;
        // readlinkat writes no terminating null, so one zeroed byte is held back for it. A longer
        // target is cut to the buffer and fails the length comparison.
        char target[sizeof(sockaddr_un::sun_path) + 1] = {};
        if (::fstatat(m_clientFolder, m_entry.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISLNK(status.st_mode) && status.st_uid == 0
            && ::readlinkat(m_clientFolder, m_entry.constData(), target, sizeof(target) - 1)
                == ssize_t(m_socketFile.size())
            && m_socketFile == QByteArray(target)) {
            ::unlinkat(m_clientFolder, m_entry.constData(), 0);
        }
    }
    m_linked = false;
    if (m_rootFolder >= 0) {
        // An empty name means no socket file was made, and only the folder's descriptor has to be
        // closed.
        if (!m_socketName.isEmpty())
            ::unlinkat(m_rootFolder, m_socketName.constData(), 0);
        ::close(m_rootFolder);
        m_rootFolder = -1;
    }
    m_socketName.clear();
    if (m_clientFolder >= 0) {
        ::close(m_clientFolder);
        m_clientFolder = -1;
    }
}

} // namespace Nuvex
