#include "remotefileengine.h"

#include "protocol.h"
#include "remoteclient.h"
#include "remotefiles.h"

#include "installer/system/fileutils.h"
#include "installer/system/ownedtemporaryfolder.h"

#include <QDateTime>
#include <QDir>
#include <QFileDevice>
#include <QPair>

#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace Nuvex {

namespace {

// Set while this thread works for a remote engine: connecting, authorizing, logging and the
// local fallback all resolve file names of their own (the socket's folder, the log file, the
// entries of a local listing). Those must never come back to the handler, or an engine would
// make an engine for its own plumbing, without end.
thread_local int t_channelDepth = 0;

class ChannelGuard
{
public:
    ChannelGuard() { ++t_channelDepth; }
    ~ChannelGuard() { --t_channelDepth; }
    Q_DISABLE_COPY(ChannelGuard)
};

// Names with a URL-like scheme (the installer's own "installer://" engine, web and file URLs)
// are never served remotely: a possibly empty run of lower-case ASCII letters and digits
// followed by "://". Checked by hand, as "^[a-z0-9]*://" would be, without shared state between
// the threads that resolve names.
bool hasLowerCaseScheme(const QString &fileName)
{
    int i = 0;
    while (i < fileName.size()) {
        const ushort c = fileName.at(i).unicode();
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            break;
        ++i;
    }
    return fileName.midRef(i, 3) == QLatin1String("://");
}

// Names that mean whichever process resolves them: served by the server they would tell about
// the server (its umask, its mounts, its descriptors), not about this process.
bool namesThisProcess(const QString &fileName)
{
    if (!fileName.startsWith(QLatin1String("/proc/"))
        && !fileName.startsWith(QLatin1String("/dev/")))
        return false;
    const QString clean = QDir::cleanPath(fileName);
    for (const char *own : { "/proc/self", "/proc/thread-self", "/dev/fd", "/dev/stdin",
             "/dev/stdout", "/dev/stderr" }) {
        const QLatin1String prefix(own);
        if (clean == prefix
            || (clean.startsWith(prefix) && clean.at(prefix.size()) == QLatin1Char('/'))) {
            return true;
        }
    }
    return false;
}

// The name a local engine acts on. The toolkit's engine forgets it when it takes a handle that
// was opened elsewhere, but a file opened without following links is still removed, renamed or
// opened again by it. Reached as the file object's engine is below, through a member pointer.
struct FileEngineName : QFSFileEngine
{
    using QAbstractFileEngine::setError;
    // Reached through a member pointer of the base, as the name is: no cast to this type.
    static void setErrorOf(QFSFileEngine *engine, QFile::FileError error, const QString &text)
    {
        (engine->*(&FileEngineName::setError))(error, text);
    }
    // The toolkit does not export the type information of its private classes.
    __attribute__((no_sanitize("vptr"))) static QFileSystemEntry &of(QFSFileEngine *engine)
    {
        const auto &d = engine->*(&FileEngineName::d_ptr);
        return static_cast<QFSFileEnginePrivate *>(d.data())->fileEntry;
    }
};

} // namespace

LocalFileAccess::LocalFileAccess()
{
    ++t_channelDepth;
}

LocalFileAccess::~LocalFileAccess()
{
    --t_channelDepth;
}

// Joined by hand: a folder object would resolve the name through the file engines again.
QString nameForServer(const QString &fileName)
{
    if (fileName.isEmpty() || fileName.startsWith(QLatin1Char('/')))
        return fileName;
    return QDir::currentPath() + QLatin1Char('/') + fileName;
}

RemoteFileEngineHandler::~RemoteFileEngineHandler() = default;

QAbstractFileEngine *RemoteFileEngineHandler::create(const QString &fileName) const
{
    if (t_channelDepth > 0)
        return nullptr;
    const ChannelGuard guard;
    if (!RemoteClient::isInstanceActive())
        return nullptr;
    if (hasLowerCaseScheme(fileName))
        return nullptr;
    if (fileName.isEmpty() || fileName.startsWith(QLatin1Char(':')))
        return nullptr;
    if (namesThisProcess(fileName) || OwnedTemporaryFolder::holds(fileName))
        return nullptr;

    std::unique_ptr<RemoteFileEngine> engine(new RemoteFileEngine);
    engine->setFileName(fileName);
    if (!engine->isConnectedToServer())
        return nullptr; // Qt's own engine serves the name, locally.
    return engine.release();
}

RemoteFileEngine::RemoteFileEngine()
    : RemoteObject(Protocol::QAbstractFileEngine)
{
}

// The local engine goes first, then the remote object's part, which says "Destroy" to the
// server and closes the connection.
RemoteFileEngine::~RemoteFileEngine() = default;

bool RemoteFileEngine::withServerError(bool succeeded)
{
    // Callers show the engine's error text ("Cannot open file ...: <reason>"); a failure on the
    // server would otherwise come without a reason.
    if (!succeeded) {
        const int code = callRemoteMethod<int>(Protocol::QAbstractFileEngineError);
        const QString text = callRemoteMethod<QString>(Protocol::QAbstractFileEngineErrorString);
        const bool known = code >= QFile::NoError && code <= QFile::CopyError;
        setError(known ? QFile::FileError(code) : QFile::UnspecifiedError, text);
    }
    return succeeded;
}

bool RemoteFileEngine::connected() const
{
    return const_cast<RemoteFileEngine *>(this)->connectToServer();
}

bool RemoteFileEngine::open(QIODevice::OpenMode openMode)
{
    if (std::exchange(m_openNoFollow, false))
        return openNoFollow(openMode);
    const ChannelGuard guard;
    const QIODevice::OpenMode mode = openMode | QIODevice::Unbuffered;
    if (connected())
        return withServerError(
            callRemoteMethod<bool>(Protocol::QAbstractFileEngineOpen, int(mode)));
    return m_fileEngine.open(mode);
}

bool RemoteFileEngine::openNoFollow(QIODevice::OpenMode openMode)
{
    const ChannelGuard guard;
    const QIODevice::OpenMode mode = openMode | QIODevice::Unbuffered;
    if (connected())
        return withServerError(
            callRemoteMethod<bool>(Protocol::QAbstractFileEngineOpenNoFollow, int(mode)));
    if (openNoFollow(&m_fileEngine, mode))
        return true;
    setError(QFile::OpenError, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

bool RemoteFileEngine::openNoFollow(
    QFSFileEngine *engine, QIODevice::OpenMode openMode, bool heldWalk)
{
    bool created = false;
    const QByteArray path = QFile::encodeName(engine->fileName(
        heldWalk ? QAbstractFileEngine::AbsoluteName : QAbstractFileEngine::DefaultName));
    FileDescriptor fd;
    if (!heldWalk) {
        fd = FileDescriptor(openLogNoFollow(path, openMode, &created));
    } else {
        HeldPath held;
        if (holdPath(path, false, false, &held))
            fd = FileDescriptor(
                openLogNoFollowAt(held.folder.get(), held.name, openMode, &created));
    }
    struct stat status;
    if (!fd.isValid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    // Opened without blocking only so that a FIFO could not hang the open; writes may block.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags == -1 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) == -1)
        return false;
    const QFileSystemEntry name = FileEngineName::of(engine);
    if (!engine->open(openMode, fd.get(), QFile::AutoCloseHandle))
        return false;
    fd.release();
    FileEngineName::of(engine) = name;
    return true;
}

bool RemoteFileEngine::openHeld(QFSFileEngine *engine, QIODevice::OpenMode openMode)
{
    const auto fail = [engine](int error) {
        FileEngineName::setErrorOf(
            engine, QFile::OpenError, QString::fromLocal8Bit(std::strerror(error)));
        return false;
    };
    const ProcessOpenModeResult processed = processOpenModeFlags(openMode);
    if (!processed.ok) {
        FileEngineName::setErrorOf(engine, QFile::OpenError, processed.error);
        return false;
    }
    const QIODevice::OpenMode mode = processed.openMode;
    // The flags the toolkit's engine would open with; non-blocking only for the open itself, so
    // that a FIFO at the name cannot hang this server.
    int flags = O_CLOEXEC | O_NONBLOCK;
    if ((mode & QIODevice::ReadWrite) == QIODevice::ReadWrite)
        flags |= O_RDWR;
    else if (mode & QIODevice::WriteOnly)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if ((mode & QIODevice::WriteOnly) && !(mode & QIODevice::ExistingOnly))
        flags |= O_CREAT;
    if (mode & QIODevice::Truncate)
        flags |= O_TRUNC;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    if (mode & QIODevice::NewOnly)
        flags |= O_EXCL;

    HeldPath held;
    if (!holdPath(QFile::encodeName(engine->fileName(QAbstractFileEngine::AbsoluteName)), true,
            false, &held)) {
        return fail(errno);
    }
    // A FIFO or socket is refused before an open that would fail or wait on it; the open below
    // checks again what it got.
    struct stat entry;
    if (::fstatat(held.folder.get(), held.name.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0
        && (S_ISFIFO(entry.st_mode) || S_ISSOCK(entry.st_mode))) {
        FileEngineName::setErrorOf(engine, QFile::OpenError,
            QStringLiteral("Not a regular file: %1")
                .arg(engine->fileName(QAbstractFileEngine::DefaultName)));
        return false;
    }
    // Whatever the last name is now: a link swapped in since the walk looked is not followed.
    int descriptor;
    do {
        descriptor = ::openat(held.folder.get(), held.name.constData(), flags | O_NOFOLLOW, 0666);
    } while (descriptor < 0 && errno == EINTR);
    FileDescriptor fd(descriptor);
    struct stat status;
    if (!fd.isValid() || ::fstat(fd.get(), &status) != 0)
        return fail(errno);
    if (S_ISDIR(status.st_mode))
        return fail(EISDIR);
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
        FileEngineName::setErrorOf(engine, QFile::OpenError,
            QStringLiteral("Not a regular file: %1")
                .arg(engine->fileName(QAbstractFileEngine::DefaultName)));
        return false;
    }
    const int openFlags = ::fcntl(fd.get(), F_GETFL);
    if (openFlags == -1 || ::fcntl(fd.get(), F_SETFL, openFlags & ~O_NONBLOCK) == -1)
        return fail(errno);
    const QFileSystemEntry name = FileEngineName::of(engine);
    if (!engine->open(mode, fd.get(), QFile::AutoCloseHandle))
        return false;
    fd.release();
    FileEngineName::of(engine) = name;
    return true;
}

bool RemoteFileEngine::close()
{
    const ChannelGuard guard;
    // A close can fail where the bytes are kept only then; its reason is the caller's to show.
    if (connected())
        return withServerError(callRemoteMethod<bool>(Protocol::QAbstractFileEngineClose));
    const bool closed = m_fileEngine.close();
    if (!closed)
        setError(m_fileEngine.error(), m_fileEngine.errorString());
    return closed;
}

bool RemoteFileEngine::flush()
{
    const ChannelGuard guard;
    if (connected())
        return callRemoteMethod<bool>(Protocol::QAbstractFileEngineFlush);
    return m_fileEngine.flush();
}

bool RemoteFileEngine::syncToDisk()
{
    const ChannelGuard guard;
    if (connected())
        return callRemoteMethod<bool>(Protocol::QAbstractFileEngineSyncToDisk);
    return m_fileEngine.syncToDisk();
}

qint64 RemoteFileEngine::size() const
{
    const ChannelGuard guard;
    if (connected())
        return callRemoteMethod<qint64>(Protocol::QAbstractFileEngineSize);
    return m_fileEngine.size();
}

qint64 RemoteFileEngine::pos() const
{
    const ChannelGuard guard;
    if (connected())
        return callRemoteMethod<qint64>(Protocol::QAbstractFileEnginePos);
    return m_fileEngine.pos();
}

bool RemoteFileEngine::seek(qint64 offset)
{
    const ChannelGuard guard;
    if (connected())
        return callRemoteMethod<bool>(Protocol::QAbstractFileEngineSeek, offset);
    return m_fileEngine.seek(offset);
}

bool RemoteFileEngine::isSequential() const
{
    const ChannelGuard guard;
    if (connected())
        return callRemoteMethod<bool>(Protocol::QAbstractFileEngineIsSequential);
    return m_fileEngine.isSequential();
}

bool RemoteFileEngine::remove()
{
    const ChannelGuard guard;
    if (connected())
        return withServerError(callRemoteMethod<bool>(Protocol::QAbstractFileEngineRemove));
    return m_fileEngine.remove();
}

bool RemoteFileEngine::copy(const QString &newName)
{
    const ChannelGuard guard;
    if (connected())
        return withServerError(
            callRemoteMethod<bool>(Protocol::QAbstractFileEngineCopy, nameForServer(newName)));
    return m_fileEngine.copy(newName);
}

bool RemoteFileEngine::rename(const QString &newName)
{
    const ChannelGuard guard;
    if (connected())
        return withServerError(
            callRemoteMethod<bool>(Protocol::QAbstractFileEngineRename, nameForServer(newName)));
    return m_fileEngine.rename(newName);
}

bool RemoteFileEngine::giveToPeer()
{
    const ChannelGuard guard;
    if (!connected())
        return false;
    return withServerError(callRemoteMethod<bool>(Protocol::QAbstractFileEngineGiveToPeer));
}

bool RemoteFileEngine::renameOverwrite(const QString &newName)
{
    const ChannelGuard guard;
    if (connected())
        return withServerError(callRemoteMethod<bool>(
            Protocol::QAbstractFileEngineRenameOverwrite, nameForServer(newName)));
    return m_fileEngine.renameOverwrite(newName);
}

bool RemoteFileEngine::link(const QString &newName)
{
    const ChannelGuard guard;
    if (connected())
        return withServerError(
            callRemoteMethod<bool>(Protocol::QAbstractFileEngineLink, nameForServer(newName)));
    return m_fileEngine.link(newName);
}

bool RemoteFileEngine::mkdir(const QString &dirName, bool createParentDirectories) const
{
    const ChannelGuard guard;
    if (connected()) {
        return callRemoteMethod<bool>(
            Protocol::QAbstractFileEngineMkdir, nameForServer(dirName), createParentDirectories);
    }
    return m_fileEngine.mkdir(dirName, createParentDirectories);
}

bool RemoteFileEngine::rmdir(const QString &dirName, bool recurseParentDirectories) const
{
    const ChannelGuard guard;
    if (connected()) {
        return callRemoteMethod<bool>(
            Protocol::QAbstractFileEngineRmdir, nameForServer(dirName), recurseParentDirectories);
    }
    return m_fileEngine.rmdir(dirName, recurseParentDirectories);
}

bool RemoteFileEngine::setSize(qint64 size)
{
    const ChannelGuard guard;
    if (connected())
        return withServerError(callRemoteMethod<bool>(Protocol::QAbstractFileEngineSetSize, size));
    return m_fileEngine.setSize(size);
}

bool RemoteFileEngine::caseSensitive() const
{
    const ChannelGuard guard;
    if (connected())
        return callRemoteMethod<bool>(Protocol::QAbstractFileEngineCaseSensitive);
    return m_fileEngine.caseSensitive();
}

bool RemoteFileEngine::isRelativePath() const
{
    // A question about the caller's name, which only the local engine still holds as given.
    return m_fileEngine.isRelativePath();
}

QStringList RemoteFileEngine::entryList(QDir::Filters filters, const QStringList &filterNames) const
{
    const ChannelGuard guard;
    if (connected()) {
        return callRemoteMethod<QStringList>(
            Protocol::QAbstractFileEngineEntryList, int(filters), filterNames);
    }
    return m_fileEngine.entryList(filters, filterNames);
}

QAbstractFileEngine::FileFlags RemoteFileEngine::fileFlags(FileFlags type) const
{
    const ChannelGuard guard;
    if (connected()) {
        return FileFlags(callRemoteMethod<int>(Protocol::QAbstractFileEngineFileFlags, int(type)));
    }
    return m_fileEngine.fileFlags(type);
}

bool RemoteFileEngine::setPermissions(uint perms)
{
    const ChannelGuard guard;
    if (connected())
        return withServerError(
            callRemoteMethod<bool>(Protocol::QAbstractFileEngineSetPermissions, perms));
    return m_fileEngine.setPermissions(perms);
}

QString RemoteFileEngine::fileName(FileName file) const
{
    const ChannelGuard guard;
    // The name as the caller gave it, and its parts, are the local engine's: the server holds
    // the name made absolute.
    const bool givenName = file == DefaultName || file == BaseName || file == PathName;
    if (!givenName && connected())
        return callRemoteMethod<QString>(Protocol::QAbstractFileEngineFileName, int(file));
    return m_fileEngine.fileName(file);
}

uint RemoteFileEngine::ownerId(FileOwner owner) const
{
    const ChannelGuard guard;
    if (connected())
        return callRemoteMethod<uint>(Protocol::QAbstractFileEngineOwnerId, int(owner));
    return m_fileEngine.ownerId(owner);
}

QString RemoteFileEngine::owner(FileOwner owner) const
{
    const ChannelGuard guard;
    if (connected())
        return callRemoteMethod<QString>(Protocol::QAbstractFileEngineOwner, int(owner));
    return m_fileEngine.owner(owner);
}

QDateTime RemoteFileEngine::fileTime(FileTime time) const
{
    const ChannelGuard guard;
    if (connected())
        return callRemoteMethod<QDateTime>(Protocol::QAbstractFileEngineFileTime, int(time));
    return m_fileEngine.fileTime(time);
}

void RemoteFileEngine::setFileName(const QString &fileName)
{
    const ChannelGuard guard;
    if (connected())
        callRemoteMethod(Protocol::QAbstractFileEngineSetFileName, nameForServer(fileName));
    m_fileEngine.setFileName(fileName);
}

int RemoteFileEngine::handle() const
{
    const ChannelGuard guard;
    if (connected())
        return callRemoteMethod<int>(Protocol::QAbstractFileEngineHandle);
    return m_fileEngine.handle();
}

QAbstractFileEngine::Iterator *RemoteFileEngine::beginEntryList(
    QDir::Filters filters, const QStringList &filterNames)
{
    const ChannelGuard guard;
    if (!connected())
        return m_fileEngine.beginEntryList(filters, filterNames);
    QStringList entries = entryList(filters, filterNames);
    entries.removeAll(QString());
    return new RemoteFileEngineIterator(filters, filterNames, entries);
}

QAbstractFileEngine::Iterator *RemoteFileEngine::endEntryList()
{
    const ChannelGuard guard;
    if (connected())
        return nullptr;
    return m_fileEngine.endEntryList();
}

qint64 RemoteFileEngine::read(char *data, qint64 maxlen)
{
    const ChannelGuard guard;
    if (connected())
        return readRemote(Protocol::QAbstractFileEngineRead, data, maxlen, false);
    return m_fileEngine.read(data, maxlen);
}

qint64 RemoteFileEngine::readLine(char *data, qint64 maxlen)
{
    const ChannelGuard guard;
    if (connected())
        return readRemote(Protocol::QAbstractFileEngineReadLine, data, maxlen, true);
    return m_fileEngine.readLine(data, maxlen);
}

qint64 RemoteFileEngine::write(const char *data, qint64 len)
{
    const ChannelGuard guard;
    if (connected())
        return writeRemote(data, len);
    return m_fileEngine.write(data, len);
}

qint64 RemoteFileEngine::readRemote(const QString &command, char *data, qint64 maxlen, bool line)
{
    // One reply carries at most a chunk; a larger request goes in pieces, until one comes back
    // short (the end of the file, or of the line).
    qint64 total = 0;
    do {
        const qint64 asked = qBound<qint64>(0, maxlen - total, Protocol::MaxFileDataChunk);
        const auto reply = callRemoteMethod<QPair<qint64, QByteArray>>(command, asked);
        const qint64 count = reply.first;
        if (count <= 0)
            return total > 0 ? total : count;
        // The reply's count is the server's word; only the bytes it really holds, and never
        // more than were asked for, reach the caller's buffer.
        const qint64 copied = qMin(qMin(count, asked), qint64(reply.second.size()));
        if (copied > 0)
            std::memcpy(data + total, reply.second.constData(), size_t(copied));
        total += copied;
        if (copied < asked || (line && copied > 0 && data[total - 1] == '\n'))
            break;
    } while (total < maxlen);
    return total;
}

qint64 RemoteFileEngine::writeRemote(const char *data, qint64 len)
{
    qint64 total = 0;
    do {
        const qint64 piece = qBound<qint64>(0, len - total, Protocol::MaxFileDataChunk);
        const qint64 count = callRemoteMethod<qint64>(
            Protocol::QAbstractFileEngineWrite, QByteArray(data + total, int(piece)));
        if (count < 0)
            return total > 0 ? total : count;
        total += qMin(count, piece);
        if (count < piece)
            break;
    } while (total < len);
    return total;
}

bool RemoteFileEngine::extension(
    Extension extension, const ExtensionOption *option, ExtensionReturn *output)
{
    const ChannelGuard guard;
    if (connected())
        return false;
    return m_fileEngine.extension(extension, option, output);
}

bool RemoteFileEngine::supportsExtension(Extension extension) const
{
    const ChannelGuard guard;
    if (connected())
        return false;
    return m_fileEngine.supportsExtension(extension);
}

RemoteFileEngineIterator::RemoteFileEngineIterator(
    QDir::Filters filters, const QStringList &nameFilters, const QStringList &entries)
    : QAbstractFileEngineIterator(filters, nameFilters)
    , m_entries(entries)
{
}

RemoteFileEngineIterator::~RemoteFileEngineIterator() = default;

QString RemoteFileEngineIterator::next()
{
    if (!hasNext())
        return QString();
    ++m_index;
    return currentFilePath();
}

bool RemoteFileEngineIterator::hasNext() const
{
    return m_index < m_entries.size() - 1;
}

QString RemoteFileEngineIterator::currentFileName() const
{
    return m_entries.value(m_index);
}

} // namespace Nuvex
