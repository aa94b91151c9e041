// The server's side of the remote file engine: each connection performs the file operations of
// its client on a file-system engine of its own, with the server's rights.

#include "remoteserverconnection.h"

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
};

// Opening a FIFO waits for its other end; in a connection thread that wait would keep the
// server from ending. What the name points at is looked at without opening it for reading or
// writing; FIFOs and sockets have nothing to give a file opened by name anyway. A name that
// does not exist yet is the engine's to create.
bool opensWithoutWaiting(const QString &fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    int fd;
    do {
        fd = ::open(path.constData(), O_PATH | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    const FileDescriptor descriptor(fd);
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0)
        return true;
    return !S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode);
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
            if (opensWithoutWaiting(m_engine->fileName())) {
                sendData(socket, m_engine->open(QIODevice::OpenMode(openMode)));
            } else {
                static_cast<ServerFileEngine *>(m_engine)->setError(QFile::OpenError,
                    QStringLiteral("Not a regular file: %1").arg(m_engine->fileName()));
                sendData(socket, false);
            }
        }
    } else if (command == Protocol::QAbstractFileEngineOpenNoFollow) {
        int openMode = 0;
        if (readArguments(data, openMode)) {
            closeHeldFile(m_engine);
            qCDebug(lcServer).noquote()
                << "File engine: opening" << m_engine->fileName() << "without following links"
                << "with mode" << (QLatin1String("0x") + QString::number(openMode, 16));
            sendData(socket,
                RemoteFileEngine::openNoFollow(
                    static_cast<QFSFileEngine *>(m_engine), QIODevice::OpenMode(openMode)));
        }
    } else if (command == Protocol::QAbstractFileEngineClose) {
        if (readArguments(data))
            sendData(socket, m_engine->close());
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
            sendData(socket, m_engine->remove());
    } else if (command == Protocol::QAbstractFileEngineCopy) {
        QString newName;
        if (readArguments(data, newName))
            sendData(socket, m_engine->copy(newName));
    } else if (command == Protocol::QAbstractFileEngineRename) {
        QString newName;
        if (readArguments(data, newName))
            sendData(socket, m_engine->rename(newName));
    } else if (command == Protocol::QAbstractFileEngineRenameOverwrite) {
        QString newName;
        if (readArguments(data, newName))
            sendData(socket, m_engine->renameOverwrite(newName));
    } else if (command == Protocol::QAbstractFileEngineLink) {
        QString linkName;
        if (readArguments(data, linkName))
            sendData(socket, m_engine->link(linkName));
    } else if (command == Protocol::QAbstractFileEngineMkdir) {
        QString dirName;
        bool createParentDirectories = false;
        if (readArguments(data, dirName, createParentDirectories))
            sendData(socket, m_engine->mkdir(dirName, createParentDirectories));
    } else if (command == Protocol::QAbstractFileEngineRmdir) {
        QString dirName;
        bool recurseParentDirectories = false;
        if (readArguments(data, dirName, recurseParentDirectories))
            sendData(socket, m_engine->rmdir(dirName, recurseParentDirectories));
    } else if (command == Protocol::QAbstractFileEngineSetSize) {
        qint64 size = 0;
        if (readArguments(data, size))
            sendData(socket, m_engine->setSize(size));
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
            sendData(socket, m_engine->setPermissions(permissions));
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
