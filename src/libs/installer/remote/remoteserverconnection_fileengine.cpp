// The server's side of the remote file engine: each connection performs the file operations of
// its client on a file-system engine of its own, with the server's rights.

#include "remoteserverconnection.h"

#include "peercredentials.h"
#include "peervalues.h"
#include "protocol.h"
#include "remotefileengine.h"

#include "installer/system/fileutils.h"
#include "installer/system/globals.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QPair>

#include <private/qabstractfileengine_p.h>
#include <private/qfsfileengine_p.h>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

namespace {

// Reads the arguments of a command; false unless they decode and are all the request holds.
// A request that fails this is not performed: the connection loop closes its connection.
template <typename... Values>
bool readArguments(QDataStream &data, Values &...values)
{
    return PeerValues::readAll(data, values...) && data.atEnd();
}

// The length a client asks for is its own to choose; the buffer this server makes for it is
// not. Negative lengths read nothing, and no command reads more than one chunk.
int boundedReadLength(qint64 maximum)
{
    return int(qBound<qint64>(0, maximum, Protocol::MaxFileDataChunk));
}

// The toolkit's engine forgets a file it holds when it opens again or takes another name, and
// never closes it then. A client that did either would leave a descriptor open in this server for
// as long as it runs; enough of them and it accepts nobody. The earlier file is closed first.
void closeHeldFile(QAbstractFileEngine *engine)
{
    if (engine->handle() != -1)
        engine->close();
}

// The toolkit's engine, able to report a refusal of this server's as its own error.
class ServerFileEngine : public QFSFileEngine
{
public:
    using QAbstractFileEngine::setError;

    // Whether the file held open was made by this engine's last open (NewOnly): only such a
    // file may be given to the peer.
    bool madeByLastOpen = false;
};

ServerFileEngine *serverEngine(QAbstractFileEngine *engine)
{
    return static_cast<ServerFileEngine *>(engine);
}

// The file the engine made and holds becomes the peer's: the peer's user id comes from the
// connection itself, so no client can name another one, and the owner is changed on the open
// descriptor, whatever has become of the name meanwhile.
bool giveToPeer(QAbstractFileEngine *engine, qintptr socketDescriptor)
{
    uint peer = 0;
    struct stat status;
    if (!serverEngine(engine)->madeByLastOpen || engine->handle() == -1
        || ::fstat(engine->handle(), &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_nlink != 1) {
        errno = EPERM;
        return false;
    }
    if (!peerUserId(socketDescriptor, &peer))
        return false;
    return ::fchown(engine->handle(), uid_t(peer), gid_t(-1)) == 0;
}

// What this server changes on the file system it reaches with holdPath(): a link that a user
// put on the way (in a target the user owns, say) is never followed, and the last name is acted
// on relative to the folder that holds it. Each sets errno and returns false on failure.

// A relative name means this server's working folder, as it would for the toolkit's engine.
QByteArray absolute(const QString &fileName)
{
    if (fileName.startsWith(QLatin1Char('/')))
        return QFile::encodeName(fileName);
    return QFile::encodeName(QDir::currentPath() + QLatin1Char('/') + fileName);
}

bool removeHeld(const QString &fileName)
{
    HeldPath held;
    return holdPath(absolute(fileName), false, false, &held)
        && ::unlinkat(held.folder.get(), held.name.constData(), 0) == 0;
}

bool renameHeld(const QString &from, const QString &to, bool replace)
{
    HeldPath source;
    HeldPath target;
    if (!holdPath(absolute(from), false, false, &source)
        || !holdPath(absolute(to), false, false, &target)) {
        return false;
    }
    if (::renameat2(source.folder.get(), source.name.constData(), target.folder.get(),
            target.name.constData(), replace ? 0 : RENAME_NOREPLACE)
        == 0) {
        return true;
    }
    if (replace || errno != EINVAL)
        return false;
    // A file system without the flag: a hard link refuses an existing name just the same.
    if (::linkat(source.folder.get(), source.name.constData(), target.folder.get(),
            target.name.constData(), 0)
        != 0) {
        return false;
    }
    return ::unlinkat(source.folder.get(), source.name.constData(), 0) == 0;
}

bool linkHeld(const QString &target, const QString &linkName)
{
    HeldPath held;
    return holdPath(absolute(linkName), false, false, &held)
        && ::symlinkat(
               QFile::encodeName(target).constData(), held.folder.get(), held.name.constData())
        == 0;
}

bool mkdirHeld(const QString &dirName, bool createParentDirectories)
{
    HeldPath held;
    if (!holdPath(absolute(QDir::cleanPath(dirName)), true, createParentDirectories, &held)) {
        return false;
    }
    if (::mkdirat(held.folder.get(), held.name.constData(), 0777) == 0)
        return true;
    if (errno != EEXIST || !createParentDirectories)
        return false;
    // A folder that is there already is what the caller wanted.
    struct stat status;
    if (::fstatat(held.folder.get(), held.name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISDIR(status.st_mode)) {
        return true;
    }
    errno = EEXIST;
    return false;
}

bool rmdirHeld(const QString &dirName, bool recurseParentDirectories)
{
    QString folder = QDir::cleanPath(QFile::decodeName(absolute(dirName)));
    HeldPath held;
    if (!holdPath(absolute(folder), false, false, &held)
        || ::unlinkat(held.folder.get(), held.name.constData(), AT_REMOVEDIR) != 0) {
        return false;
    }
    // Then each parent as long as it is empty, as the toolkit's engine does.
    while (recurseParentDirectories) {
        const int slash = folder.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            break;
        folder.truncate(slash);
        HeldPath parent;
        if (!holdPath(absolute(folder), false, false, &parent)
            || ::unlinkat(parent.folder.get(), parent.name.constData(), AT_REMOVEDIR) != 0) {
            break;
        }
    }
    return true;
}

mode_t modeOf(uint permissions)
{
    mode_t mode = 0;
    if (permissions & (QFile::ReadOwner | QFile::ReadUser))
        mode |= S_IRUSR;
    if (permissions & (QFile::WriteOwner | QFile::WriteUser))
        mode |= S_IWUSR;
    if (permissions & (QFile::ExeOwner | QFile::ExeUser))
        mode |= S_IXUSR;
    if (permissions & QFile::ReadGroup)
        mode |= S_IRGRP;
    if (permissions & QFile::WriteGroup)
        mode |= S_IWGRP;
    if (permissions & QFile::ExeGroup)
        mode |= S_IXGRP;
    if (permissions & QFile::ReadOther)
        mode |= S_IROTH;
    if (permissions & QFile::WriteOther)
        mode |= S_IWOTH;
    if (permissions & QFile::ExeOther)
        mode |= S_IXOTH;
    return mode;
}

// The entry itself, never what a link there points to, opened without reading or writing it.
FileDescriptor openHeldEntry(const QString &fileName)
{
    HeldPath held;
    if (!holdPath(absolute(fileName), true, false, &held))
        return FileDescriptor();
    FileDescriptor fd(
        ::openat(held.folder.get(), held.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (fd.isValid() && ::fstat(fd.get(), &status) == 0 && S_ISLNK(status.st_mode)) {
        errno = ELOOP;
        return FileDescriptor();
    }
    return fd;
}

bool setPermissionsHeld(const QString &fileName, uint permissions)
{
    const FileDescriptor fd = openHeldEntry(fileName);
    if (!fd.isValid())
        return false;
    // A descriptor opened only to name the entry cannot be given a mode itself; its name in
    // /proc can, and it names that entry whatever happens to the path.
    const QByteArray name = "/proc/self/fd/" + QByteArray::number(fd.get());
    return ::chmod(name.constData(), modeOf(permissions)) == 0;
}

bool setSizeHeld(const QString &fileName, qint64 size)
{
    HeldPath held;
    if (!holdPath(absolute(fileName), true, false, &held))
        return false;
    const FileDescriptor fd(::openat(
        held.folder.get(), held.name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    if (!fd.isValid() || ::fstat(fd.get(), &status) != 0)
        return false;
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return false;
    }
    return ::ftruncate(fd.get(), size) == 0;
}

// The result of a call above; a failure gives the engine its reason, as the toolkit's engine
// would.
bool reported(QAbstractFileEngine *engine, bool succeeded, QFile::FileError code)
{
    if (!succeeded)
        static_cast<ServerFileEngine *>(engine)->setError(code, qt_error_string(errno));
    return succeeded;
}

} // namespace

void RemoteServerConnection::createFileEngine()
{
    // A second "Create" starts afresh: the earlier engine and its name no longer apply.
    destroyFileEngine();
    m_engine = new ServerFileEngine;
}

void RemoteServerConnection::destroyFileEngine()
{
    delete m_engine;
    m_engine = nullptr;
}

RemoteServerConnection::Next RemoteServerConnection::handleQFSFileEngine(
    QIODevice *socket, const QString &command, QDataStream &data)
{
    if (!m_engine)
        return closeBeforeCreate(command);

    if (command == Protocol::QAbstractFileEngineExtension
        || command == Protocol::QAbstractFileEngineSupportsExtension) {
        return Next::Serve;
    }

    // Which operations the server performs with its rights is worth a line in its log.
    qCDebug(lcServer).noquote() << "File engine:" << loggable(command);

    if (command == Protocol::QAbstractFileEngineOpen) {
        int openMode = 0;
        if (readArguments(data, openMode)) {
            closeHeldFile(m_engine);
            qCDebug(lcServer).noquote()
                << "File engine: opening" << m_engine->fileName() << "with mode"
                << (QLatin1String("0x") + QString::number(openMode, 16));
            const bool opened = RemoteFileEngine::openHeld(
                static_cast<QFSFileEngine *>(m_engine), QIODevice::OpenMode(openMode));
            serverEngine(m_engine)->madeByLastOpen
                = opened && (QIODevice::OpenMode(openMode) & QIODevice::NewOnly);
            sendData(socket, opened);
        }
    } else if (command == Protocol::QAbstractFileEngineOpenNoFollow) {
        int openMode = 0;
        if (readArguments(data, openMode)) {
            closeHeldFile(m_engine);
            serverEngine(m_engine)->madeByLastOpen = false;
            qCDebug(lcServer).noquote()
                << "File engine: opening" << m_engine->fileName() << "without following links"
                << "with mode" << (QLatin1String("0x") + QString::number(openMode, 16));
            sendData(socket,
                RemoteFileEngine::openNoFollow(
                    static_cast<QFSFileEngine *>(m_engine), QIODevice::OpenMode(openMode), true));
        }
    } else if (command == Protocol::QAbstractFileEngineClose) {
        if (readArguments(data)) {
            serverEngine(m_engine)->madeByLastOpen = false;
            sendData(socket, m_engine->close());
        }
    } else if (command == Protocol::QAbstractFileEngineGiveToPeer) {
        if (readArguments(data)) {
            sendData(socket,
                reported(
                    m_engine, giveToPeer(m_engine, m_socketDescriptor), QFile::PermissionsError));
        }
    } else if (command == Protocol::QAbstractFileEngineFlush) {
        if (readArguments(data))
            sendData(socket, m_engine->flush());
    } else if (command == Protocol::QAbstractFileEngineSyncToDisk) {
        if (readArguments(data))
            sendData(socket, m_engine->syncToDisk());
    } else if (command == Protocol::QAbstractFileEngineSize) {
        if (readArguments(data))
            sendData(socket, m_engine->size());
    } else if (command == Protocol::QAbstractFileEnginePos) {
        if (readArguments(data))
            sendData(socket, m_engine->pos());
    } else if (command == Protocol::QAbstractFileEngineSeek) {
        qint64 position = 0;
        if (readArguments(data, position))
            sendData(socket, m_engine->seek(position));
    } else if (command == Protocol::QAbstractFileEngineIsSequential) {
        if (readArguments(data))
            sendData(socket, m_engine->isSequential());
    } else if (command == Protocol::QAbstractFileEngineRemove) {
        if (readArguments(data))
            sendData(
                socket, reported(m_engine, removeHeld(m_engine->fileName()), QFile::RemoveError));
    } else if (command == Protocol::QAbstractFileEngineCopy) {
        QString newName;
        if (readArguments(data, newName))
            sendData(socket, m_engine->copy(newName));
    } else if (command == Protocol::QAbstractFileEngineRename) {
        QString newName;
        if (readArguments(data, newName))
            sendData(socket,
                reported(m_engine, renameHeld(m_engine->fileName(), newName, false),
                    QFile::RenameError));
    } else if (command == Protocol::QAbstractFileEngineRenameOverwrite) {
        QString newName;
        if (readArguments(data, newName))
            sendData(socket,
                reported(
                    m_engine, renameHeld(m_engine->fileName(), newName, true), QFile::RenameError));
    } else if (command == Protocol::QAbstractFileEngineLink) {
        QString linkName;
        if (readArguments(data, linkName))
            sendData(socket,
                reported(m_engine, linkHeld(m_engine->fileName(), linkName), QFile::RenameError));
    } else if (command == Protocol::QAbstractFileEngineMkdir) {
        QString dirName;
        bool createParentDirectories = false;
        if (readArguments(data, dirName, createParentDirectories))
            sendData(socket, mkdirHeld(dirName, createParentDirectories));
    } else if (command == Protocol::QAbstractFileEngineRmdir) {
        QString dirName;
        bool recurseParentDirectories = false;
        if (readArguments(data, dirName, recurseParentDirectories))
            sendData(socket, rmdirHeld(dirName, recurseParentDirectories));
    } else if (command == Protocol::QAbstractFileEngineSetSize) {
        qint64 size = 0;
        if (readArguments(data, size))
            sendData(socket,
                m_engine->handle() != -1
                    ? m_engine->setSize(size)
                    : reported(
                        m_engine, setSizeHeld(m_engine->fileName(), size), QFile::ResizeError));
    } else if (command == Protocol::QAbstractFileEngineCaseSensitive) {
        if (readArguments(data))
            sendData(socket, m_engine->caseSensitive());
    } else if (command == Protocol::QAbstractFileEngineIsRelativePath) {
        if (readArguments(data))
            sendData(socket, m_engine->isRelativePath());
    } else if (command == Protocol::QAbstractFileEngineEntryList) {
        int filters = 0;
        QStringList nameFilters;
        if (readArguments(data, filters, nameFilters))
            sendData(socket, m_engine->entryList(QDir::Filters(filters), nameFilters));
    } else if (command == Protocol::QAbstractFileEngineFileFlags) {
        int flags = 0;
        if (readArguments(data, flags))
            sendData(socket, int(m_engine->fileFlags(QAbstractFileEngine::FileFlags(flags))));
    } else if (command == Protocol::QAbstractFileEngineSetPermissions) {
        uint permissions = 0;
        if (readArguments(data, permissions))
            sendData(socket,
                m_engine->handle() != -1
                    ? m_engine->setPermissions(permissions)
                    : reported(m_engine, setPermissionsHeld(m_engine->fileName(), permissions),
                        QFile::PermissionsError));
    } else if (command == Protocol::QAbstractFileEngineFileName) {
        int file = 0;
        if (readArguments(data, file))
            sendData(socket, m_engine->fileName(QAbstractFileEngine::FileName(file)));
    } else if (command == Protocol::QAbstractFileEngineOwnerId) {
        int owner = 0;
        if (readArguments(data, owner))
            sendData(socket, m_engine->ownerId(QAbstractFileEngine::FileOwner(owner)));
    } else if (command == Protocol::QAbstractFileEngineOwner) {
        int owner = 0;
        if (readArguments(data, owner))
            sendData(socket, m_engine->owner(QAbstractFileEngine::FileOwner(owner)));
    } else if (command == Protocol::QAbstractFileEngineFileTime) {
        int time = 0;
        if (readArguments(data, time))
            sendData(socket, m_engine->fileTime(QAbstractFileEngine::FileTime(time)));
    } else if (command == Protocol::QAbstractFileEngineSetFileName) {
        QString fileName;
        if (readArguments(data, fileName)) {
            closeHeldFile(m_engine);
            serverEngine(m_engine)->madeByLastOpen = false;
            m_engine->setFileName(fileName);
        }
    } else if (command == Protocol::QAbstractFileEngineHandle) {
        if (readArguments(data))
            sendData(socket, m_engine->handle());
    } else if (command == Protocol::QAbstractFileEngineRead
        || command == Protocol::QAbstractFileEngineReadLine) {
        qint64 maximum = 0;
        if (readArguments(data, maximum)) {
            QByteArray buffer(boundedReadLength(maximum), '\0');
            const qint64 count = command == Protocol::QAbstractFileEngineRead
                ? m_engine->read(buffer.data(), buffer.size())
                : m_engine->readLine(buffer.data(), buffer.size());
            // The reply carries the bytes read and no padding: the client copies from the
            // front.
            buffer.resize(int(qBound<qint64>(0, count, buffer.size())));
            sendData(socket, qMakePair(count, buffer));
        }
    } else if (command == Protocol::QAbstractFileEngineWrite) {
        QByteArray bytes;
        if (readArguments(data, bytes))
            sendData(socket, m_engine->write(bytes.constData(), bytes.size()));
    } else if (command == Protocol::QAbstractFileEngineAtEnd) {
        if (readArguments(data))
            sendData(socket, m_engine->atEnd());
    } else if (command == Protocol::QAbstractFileEngineError) {
        if (readArguments(data))
            sendData(socket, int(m_engine->error()));
    } else if (command == Protocol::QAbstractFileEngineErrorString) {
        if (readArguments(data))
            sendData(socket, m_engine->errorString());
    } else {
        qCDebug(lcServer).noquote() << "Unknown QAbstractFileEngine command:"
                                    << (QLatin1Char('"') + loggable(command) + QLatin1Char('"'));
        // As with any command of no known meaning, its client may wait for a reply that
        // never comes; the closed connection tells it.
        return Next::Close;
    }
    return Next::Serve;
}

} // namespace Nuvex
