// The server's side of the file-tree family: an archive of the client's unpacked into a target,
// and trees removed, with the server's rights, by the same code and checks as in the client.

#include "remoteserverconnection.h"

#include "packet.h"
#include "peervalues.h"
#include "privilegedrunwork.h"
#include "protocol.h"

#include "installer/archive/lib7zarchive.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QLocalSocket>

#include <atomic>
#include <cstring>

namespace Nuvex {

namespace {

// Writes the values one after another in argument order, so the bytes can only be read back as the
// same types in the same order: encoded(position, asked) gives two qint64, 16 bytes. The result is
// the payload of one packet.
template <typename... Values>
QByteArray encoded(const Values &...values)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    (stream << ... << values);
    return data;
}

// The client's archive, read from the client as the extraction needs its bytes. Between two
// requests of the extraction only a cancel may come from the client; anything else (or a
// connection that ends) fails every further read.
class ClientArchive : public QIODevice
{
    Q_DISABLE_COPY(ClientArchive)

public:
    // The socket and the flag are borrowed and must outlive this device. The size is the one the
    // client named; it never changes here and bounds each read.
    ClientArchive(QLocalSocket *socket, qint64 size, const std::atomic<bool> &closeNow)
        : m_socket(socket)
        , m_size(size)
        , m_closeNow(closeNow)
    {
    }

    // Reads may jump about in the archive. No seek is sent to the client: QIODevice keeps the
    // position, and each request names the position it wants.
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }

    // A cancel leaves both sides in step, so the connection can still get its final reply. A
    // failure does not, and ends it.
    bool canceled() const { return m_canceled; }
    // The client went away or broke the exchange's rules.
    bool failed() const { return m_failed; }

    // Takes what the client sent since the last request: a cancel, or a failure.
    void takeCancel()
    {
        QByteArray command;
        QByteArray payload;
        bool malformed = false;
        // Handles the packets that have arrived, until receivePacket() gives no more or one of
        // them breaks the rules. A failure is never taken back, so after one nothing more is read
        // from the socket.
        while (!m_failed && receivePacket(m_socket, &command, &payload, &malformed))
            takeUnasked(command, payload);
        if (malformed)
            m_failed = true;
    }

    // Sends one packet of the exchange to the client.
    void send(const QLatin1String &command, const QByteArray &data)
    {
        if (m_failed)
            return;
        if (!sendPacket(m_socket, QByteArray(command.latin1()), data))
            m_failed = true;
        else
            m_socket->flush();
    }

protected:
    qint64 readData(char *data, qint64 maxlen) override
    {
        const qint64 position = pos();
        // Asks for no more than the caller's buffer, the rest of the archive and one chunk allow.
        // At position 950 of 1000 bytes, a read of 100 asks for 50; at or past the end it asks for
        // 0 and sends nothing. A long read therefore returns fewer bytes than wanted, and the
        // caller has to read on.
        const qint64 asked = qBound<qint64>(
            0, qMin(maxlen, m_size - position), qint64(Protocol::MaxFileDataChunk));
        if (m_failed)
            return -1;
        if (asked == 0)
            return 0;
        send(Protocol::FileTreeRead, encoded(position, asked));
        // A request that could not be sent has set m_failed, which the first test in the loop
        // catches before any waiting.
        forever
        {
            if (m_failed)
                return -1;
            QByteArray command;
            QByteArray payload;
            bool malformed = false;
            if (receivePacket(m_socket, &command, &payload, &malformed)) {
                if (command != QByteArray(Protocol::FileTreeData.latin1())) {
                    // A cancel is only noted and the wait goes on, because the answer to the
                    // request above is still on its way. Returning here would leave that answer to
                    // be found later as an unasked packet, which would turn a plain cancel into a
                    // failure.
                    takeUnasked(command, payload);
                    continue;
                }
                QBuffer buffer(&payload);
                buffer.open(QIODevice::ReadOnly);
                QDataStream stream(&buffer);
                bool ok = false;
                QByteArray bytes;
                // The answer must hold exactly a true flag and the bytes. They may be fewer than
                // asked but never more: asked is at most maxlen, so this test keeps the copy below
                // inside the caller's buffer.
                if (!PeerValues::readAll(stream, ok, bytes) || !stream.atEnd() || !ok
                    || bytes.size() > asked) {
                    m_failed = true;
                    return -1;
                }
                std::memcpy(data, bytes.constData(), size_t(bytes.size()));
                return bytes.size();
            }
            if (malformed || m_closeNow.load()
                || m_socket->state() != QLocalSocket::ConnectedState) {
                // Tested only when no packet could be taken, so an answer that arrived just before
                // the client disconnected is still used. The wait below is limited so that
                // m_closeNow is looked at again even if the client stays silent.
                m_failed = true;
                return -1;
            }
            m_socket->waitForReadyRead(Protocol::RequestPollInterval);
        }
    }

    qint64 writeData(const char *, qint64) override { return -1; }

private:
    void takeUnasked(const QByteArray &command, const QByteArray &payload)
    {
        // A cancel carries no payload; one that does counts as a broken exchange, like any other
        // packet here.
        if (command == QByteArray(Protocol::FileTreeCancel.latin1()) && payload.isEmpty())
            m_canceled = true;
        else
            m_failed = true;
    }

    QLocalSocket *const m_socket;
    const qint64 m_size;
    // Held by reference, so that a change made while readData() waits is seen there.
    const std::atomic<bool> &m_closeNow;
    bool m_canceled = false;
    bool m_failed = false;
};

// The core's side of the requests below; a program that serves them installs it first.
const PrivilegedRunWork *runWork(const QLatin1String &request)
{
    const PrivilegedRunWork *work = PrivilegedRunWork::installed();
    if (!work) {
        // The callers get null and close the connection without a reply.
        qCWarning(lcServer).noquote()
            << "Closing a connection that asked for" << request << "of a server that cannot do it.";
    }
    return work;
}

} // namespace

RemoteServerConnection::Next RemoteServerConnection::handleFileTree(
    QLocalSocket *socket, const QString &command, QDataStream *stream)
{
    if (!m_fileTreeCreated)
        return closeBeforeCreate(command);
    if (command == Protocol::FileTreeExtract)
        return extractArchive(socket, stream);
    if (command == Protocol::FileTreeRemove)
        return removeFileTree(socket, stream);
    if (command == Protocol::FileTreeKept)
        return keptFiles(socket, stream);
    if (command == Protocol::FileTreeRecover)
        return recoverRun(socket, stream);
    if (command == Protocol::FileTreeCreateJournal)
        return createJournal(socket, stream);
    if (command == Protocol::FileTreeKeepRoom)
        return keepRoom(socket, stream);
    qCDebug(lcServer).noquote() << "Unknown FileTree command:"
                                << (QLatin1Char('"') + loggable(command) + QLatin1Char('"'));
    // No reply is sent for such a command, so closing is what ends the client's wait.
    return Next::Close;
}

RemoteServerConnection::Next RemoteServerConnection::removeFileTree(
    QLocalSocket *socket, QDataStream *stream)
{
    QString path;
    qint32 mode = 0;
    if (!PeerValues::readAll(*stream, path, mode) || !stream->atEnd())
        return Next::Serve; // the stream check closes the connection
    // A relative path would depend on this server's working folder, not the client's. The mode is
    // compared before it is cast, so removeTree() gets one of the two values named here.
    if (!path.startsWith(QLatin1Char('/'))
        || (mode != int(TreeRemoval::Everything)
            && mode != int(TreeRemoval::EmptyDirectoriesOnly))) {
        qCWarning(lcServer).noquote()
            << "Closing a connection that asked for a removal it cannot have:" << loggable(path);
        return Next::Close;
    }
    qCDebug(lcServer).noquote() << "Removing the tree" << loggable(path);
    QVariantList failures;
    const bool removed = removeTree(
        path, TreeRemoval(mode), [&failures](const QString &failed, bool isDirectory, int error) {
            // Failures beyond the limit are dropped to keep the reply bounded, so a full list may
            // not be complete. The QVariant around each entry matters: without it append() would
            // add the three values singly instead of as one nested list.
            if (failures.size() < Protocol::MaxReportedFailures)
                failures.append(QVariant(QVariantList { failed, isDirectory, error }));
            return true;
        });
    sendData(socket, QVariantList { removed, QVariant(failures) });
    return Next::Serve;
}

RemoteServerConnection::Next RemoteServerConnection::keptFiles(
    QLocalSocket *socket, QDataStream *stream)
{
    qint32 function = -1;
    QStringList arguments;
    if (!PeerValues::readAll(*stream, function, arguments) || !stream->atEnd())
        return Next::Serve; // the stream check closes the connection
    // Relies on KeepTree and RestoreFolders being the first and last values of the enumeration; a
    // function added outside them would be refused.
    const bool known = function >= qint32(Protocol::KeptFunction::KeepTree)
        && function <= qint32(Protocol::KeptFunction::RestoreFolders);
    const int paths = function == qint32(Protocol::KeptFunction::KeepAsCopy) ? 3 : 2;
    const bool listed = function == qint32(Protocol::KeptFunction::KeepTree)
        || function == qint32(Protocol::KeptFunction::KeepEntries);
    // The listed functions take two absolute paths and then any number of further strings, which
    // are passed on unchecked for a leading slash. The others take an exact count: KeepAsCopy with
    // two arguments fails 2 == 3, and the loop below then never reaches at(2).
    bool valid = known && (listed ? arguments.size() >= 2 : arguments.size() == paths);
    for (int i = 0; valid && i < paths; ++i)
        valid = arguments.at(i).startsWith(QLatin1Char('/'));
    if (!valid) {
        qCWarning(lcServer).noquote()
            << "Closing a connection that asked for kept files it cannot have.";
        return Next::Close;
    }
    const PrivilegedRunWork *work = runWork(Protocol::FileTreeKept);
    if (!work)
        return Next::Close;
    bool result = true;
    QString errorString;
    // An Error becomes part of the reply, so the client learns the reason and the connection goes
    // on.
    try {
        result = work->keptFiles(Protocol::KeptFunction(function), arguments);
    } catch (const Error &error) {
        result = false;
        errorString = error.message();
    }
    sendData(socket, QVariantList { result, errorString });
    return Next::Serve;
}

RemoteServerConnection::Next RemoteServerConnection::recoverRun(
    QLocalSocket *socket, QDataStream *stream)
{
    QString target;
    QString dataFile;
    if (!PeerValues::readAll(*stream, target, dataFile) || !stream->atEnd())
        return Next::Serve; // the stream check closes the connection
    if (!target.startsWith(QLatin1Char('/')) || !dataFile.startsWith(QLatin1Char('/'))) {
        qCWarning(lcServer).noquote()
            << "Closing a connection that asked for a recovery it cannot have.";
        return Next::Close;
    }
    const PrivilegedRunWork *work = runWork(Protocol::FileTreeRecover);
    if (!work)
        return Next::Close;
    qCDebug(lcServer).noquote() << "Recovering the interrupted run in" << loggable(target);
    // Stays -1 when recoverRun() throws, so that reply carries -1 and the message.
    qint32 outcome = -1;
    QString errorString;
    try {
        outcome = qint32(work->recoverRun(target, dataFile));
    } catch (const Error &error) {
        errorString = error.message();
    }
    sendData(socket, QVariantList { outcome, errorString });
    return Next::Serve;
}

RemoteServerConnection::Next RemoteServerConnection::createJournal(
    QLocalSocket *socket, QDataStream *stream)
{
    QString path;
    QByteArray start;
    // The room and its holder came later: a request without them makes a journal without room.
    qint64 room = 0;
    QString roomHolder;
    // After path and start the request either ends or holds both room and holder. With neither,
    // room stays 0 and the holder empty; a room alone fails to decode, and anything after the
    // holder fails the last test.
    if (!PeerValues::readAll(*stream, path, start)
        || (!stream->atEnd() && !PeerValues::readAll(*stream, room, roomHolder))
        || !stream->atEnd()) {
        return Next::Serve; // the stream check closes the connection
    }
    if (!path.startsWith(QLatin1Char('/')) || room < 0 || room > Protocol::MaxJournalRoom
        || (!roomHolder.isEmpty() && !roomHolder.startsWith(QLatin1Char('/')))) {
        qCWarning(lcServer).noquote()
            << "Closing a connection that asked for a journal it cannot have.";
        return Next::Close;
    }
    const PrivilegedRunWork *work = runWork(Protocol::FileTreeCreateJournal);
    if (!work)
        return Next::Close;
    bool made = false;
    QString errorString;
    try {
        work->createJournal(path, start, room, roomHolder);
        // Reached only if createJournal() did not throw.
        made = true;
    } catch (const Error &error) {
        errorString = error.message();
    }
    sendData(socket, QVariantList { made, errorString });
    return Next::Serve;
}

RemoteServerConnection::Next RemoteServerConnection::keepRoom(
    QLocalSocket *socket, QDataStream *stream)
{
    QString dataFile;
    qint64 bytes = 0;
    if (!PeerValues::readAll(*stream, dataFile, bytes) || !stream->atEnd())
        return Next::Serve; // the stream check closes the connection
    if (!dataFile.startsWith(QLatin1Char('/')) || bytes < 0 || bytes > Protocol::MaxJournalRoom) {
        qCWarning(lcServer).noquote()
            << "Closing a connection that asked for room it cannot have:" << loggable(dataFile);
        return Next::Close;
    }
    const PrivilegedRunWork *work = runWork(Protocol::FileTreeKeepRoom);
    if (!work)
        return Next::Close;
    // The reply is true whenever this call returns; it tells the client nothing about how much
    // room was kept.
    work->keepRoom(dataFile, bytes);
    sendData(socket, true);
    return Next::Serve;
}

RemoteServerConnection::Next RemoteServerConnection::extractArchive(
    QLocalSocket *socket, QDataStream *stream)
{
    QString name;
    qint64 size = 0;
    QString target;
    qint32 creationMask = 0;
    if (!PeerValues::readAll(*stream, name, size, target, creationMask) || !stream->atEnd())
        return Next::Serve; // the stream check closes the connection
    if (size < 0 || !target.startsWith(QLatin1Char('/')) || creationMask < 0) {
        qCWarning(lcServer).noquote()
            << "Closing a connection that asked for an extraction it cannot have:"
            << loggable(name);
        return Next::Close;
    }
    const PrivilegedRunWork *work = runWork(Protocol::FileTreeExtract);
    if (!work)
        return Next::Close;
    const QString targetDirectory = QDir::cleanPath(target);
    qCDebug(lcServer).noquote() << "Extracting" << loggable(name) << "into"
                                << loggable(targetDirectory);

    // Declared before the archive, which holds a pointer to it, and so destroyed after it.
    ClientArchive archiveBytes(socket, size, m_closeNow);
    // Unbuffered, so that QIODevice does not read ahead and request bytes from the client that the
    // extraction did not ask for.
    archiveBytes.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    Lib7zArchive archive(&archiveBytes, name);
    // Keeps only the nine permission bits: octal 1022 becomes 022.
    archive.setCreationMask(creationMask & 0777);
    // While the extraction runs, entry names, progress and read requests share the socket with the
    // client's answers. The final reply is sent only after the work has returned.
    QObject::connect(
        &archive, &AbstractArchive::currentEntryChanged, [&archiveBytes](const QString &path) {
            archiveBytes.send(Protocol::FileTreeEntry, encoded(path));
        });
    QObject::connect(&archive, &AbstractArchive::completedChanged,
        [&archiveBytes, &archive](quint64 completed, quint64 total) {
            // Taken first, so that a cancel already received stops the archive at this report. A
            // failure stops it too, since nobody is left to extract for.
            archiveBytes.takeCancel();
            if (archiveBytes.canceled() || archiveBytes.failed())
                archive.cancel();
            archiveBytes.send(Protocol::FileTreeCompleted, encoded(completed, total));
        });

    QString errorString;
    QStringList movedAside;
    const bool success = work->extractArchive(
        &archive, name, targetDirectory,
        [&archiveBytes]() {
            archiveBytes.takeCancel();
            return archiveBytes.canceled() || archiveBytes.failed();
        },
        &errorString, &movedAside);
    if (archiveBytes.failed()) {
        // The client is gone or out of step; what was moved aside stays beside its place.
        qCWarning(lcServer).noquote()
            << "Closing a connection that broke off the extraction of" << loggable(name);
        return Next::Close;
    }

    // A canceled extraction also ends here, with whatever result and message the work gave.
    sendData(socket, QVariantList { success, errorString, movedAside });
    return Next::Serve;
}

} // namespace Nuvex
