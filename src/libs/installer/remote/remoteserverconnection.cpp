#include "remoteserverconnection.h"

#include "packet.h"
#include "protocol.h"
#include "qprocesssignalreceiver.h"
#include "streamchecker.h"

#include "installer/config/permissionsettings.h"
#include "installer/system/globals.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QStringList>
#include <QVariant>

#include <unistd.h>

namespace Nuvex {

namespace {

// Compares every byte of the longer key whatever the others hold, so that the time an answer
// takes tells nothing about how much of a guessed key was right.
bool keysMatch(const QByteArray &given, const QByteArray &expected)
{
    const int length = qMax(given.size(), expected.size());
    unsigned int difference = given.size() == expected.size() ? 0u : 1u;
    for (int i = 0; i < length; ++i) {
        const unsigned char a = i < given.size() ? uchar(given.at(i)) : 0u;
        const unsigned char b = i < expected.size() ? uchar(expected.at(i)) : 0u;
        difference |= unsigned(a ^ b);
    }
    return difference == 0 && !expected.isEmpty();
}

// Waits until every byte of the replies has left, so that a connection closed right after a
// reply does not lose it. A peer that reads nothing must not hold a shutdown up: the wait goes
// in short slices and stops once the connection is to close.
void flushAll(QLocalSocket *socket, const std::atomic<bool> &closeNow)
{
    socket->flush();
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    qint64 left = socket->bytesToWrite();
    while (left > 0 && socket->state() == QLocalSocket::ConnectedState && !closeNow.load()
        && sinceProgress.elapsed() < Protocol::WriteTimeout) {
        socket->waitForBytesWritten(Protocol::RequestPollInterval);
        const qint64 nowLeft = socket->bytesToWrite();
        if (nowLeft < left)
            sinceProgress.restart();
        left = nowLeft;
    }
}

} // namespace

// Commands come from the peer: the log shows a bounded, printable form of them.
QString RemoteServerConnection::loggable(const QString &text)
{
    static const int MaxLoggedLength = 80;
    QString result = text.left(MaxLoggedLength);
    for (QChar &c : result) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            c = QLatin1Char('?');
    }
    if (text.size() > MaxLoggedLength)
        result += QLatin1String("...");
    return result;
}

void RemoteServerConnection::skipArguments(QDataStream *stream)
{
    if (QIODevice *device = stream->device())
        device->skip(device->bytesAvailable());
}

RemoteServerConnection::Next RemoteServerConnection::closeBeforeCreate(const QString &command)
{
    qCDebug(lcServer).noquote() << "Closing a connection that sent a command before its \"Create\":"
                                << loggable(command);
    return Next::Close;
}

RemoteServerConnection::RemoteServerConnection(
    qintptr socketDescriptor, const QByteArray &key, qint64 peerProcessId, QObject *parent)
    : QThread(parent)
    , m_socketDescriptor(socketDescriptor)
    , m_key(key)
    , m_peerProcessId(peerProcessId)
{
    setObjectName(QStringLiteral("RemoteServerConnection(%1)").arg(socketDescriptor));
}

RemoteServerConnection::~RemoteServerConnection() = default;

void RemoteServerConnection::closeIfUnauthorized()
{
    m_closeIfUnauthorized = true;
}

void RemoteServerConnection::closeNow()
{
    m_closeNow = true;
}

template <typename T>
void RemoteServerConnection::sendData(QIODevice *device, const T &value)
{
    QByteArray data;
    {
        QDataStream stream(&data, QIODevice::WriteOnly);
        stream << value;
    }
    if (!sendPacket(device, QByteArray(Protocol::Reply.latin1()), data))
        m_replyLost = true;
}

void RemoteServerConnection::run()
{
    QLocalSocket socket;
    if (!socket.setSocketDescriptor(
            m_socketDescriptor, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(int(m_socketDescriptor));
        m_ended = true;
        return;
    }

    // What a peer without the key may make this thread hold: one packet of the size an
    // "Authorize" can have, and no more. The bound goes once the connection has authorized.
    socket.setReadBufferSize(qint64(Protocol::MaxUnauthorizedPacketLength) + 4);

    QElapsedTimer sinceAccepted;
    sinceAccepted.start();
    forever
    {
        if (m_closeNow) {
            qCDebug(lcServer) << "Closing a connection that is still open: the server shuts "
                                 "down.";
            break;
        }
        if (!m_authorized) {
            if (m_closeIfUnauthorized) {
                qCDebug(lcServer) << "Closing a connection that did not authorize: the server "
                                     "shuts down.";
                break;
            }
            if (sinceAccepted.elapsed() >= Protocol::AuthorizationTimeout) {
                qCDebug(lcServer).noquote() << "Closing a connection that did not authorize within"
                                            << Protocol::AuthorizationTimeout / 1000 << "seconds.";
                break;
            }
        }

        QByteArray command;
        QByteArray data;
        bool malformed = false;
        const qint32 maximumLength
            = m_authorized ? Protocol::MaxPacketLength : Protocol::MaxUnauthorizedPacketLength;
        if (!receivePacket(&socket, &command, &data, &malformed, maximumLength)) {
            if (malformed) {
                qCWarning(lcServer)
                    << "Closing a connection that sent a packet of an impossible length.";
                break;
            }
            // Whole packets that arrived before a hang-up are still served above.
            if (socket.state() != QLocalSocket::ConnectedState)
                break;
            socket.waitForReadyRead(Protocol::RequestPollInterval);
            // This thread runs no event loop; objects it made get their events here.
            QCoreApplication::processEvents();
            continue;
        }
        const Next next = handleRequest(&socket, command, data);
        flushAll(&socket, m_closeNow);
        if (m_replyLost) {
            qCWarning(lcServer).noquote()
                << "Closing a connection with a reply that does not fit in a packet or cannot "
                   "be sent:"
                << loggable(QString::fromLatin1(command));
            break;
        }
        if (next == Next::Close)
            break;
    }

    m_authorized = false;
    socket.abort();
    // A client that went without "Destroy" leaves its objects behind; files they hold open
    // are closed here.
    destroyObjects();
    m_ended = true;
}

RemoteServerConnection::Next RemoteServerConnection::handleRequest(
    QLocalSocket *socket, const QByteArray &commandBytes, const QByteArray &data)
{
    const QString command = QString::fromLatin1(commandBytes);
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QDataStream stream(&buffer);
    const StreamChecker checker(&stream);

    const auto malformedRequest = [&command]() {
        qCWarning(lcServer).noquote()
            << "Closing a connection whose request does not carry exactly the values of its "
               "command:"
            << loggable(command);
        return Next::Close;
    };

    if (command == Protocol::Authorize) {
        QString key;
        stream >> key;
        if (!checker.isSound())
            return malformedRequest();
        const bool wasAuthorized = m_authorized;
        m_authorized = keysMatch(key.toUtf8(), m_key);
        sendData(socket, m_authorized);
        if (m_authorized && !wasAuthorized) {
            socket->setReadBufferSize(0);
            // Only a peer that knows the key keeps the server alive.
            m_authorizedNotice = true;
        }
        return m_authorized ? Next::Serve : Next::Close;
    }

    if (!m_authorized) {
        qCDebug(lcServer).noquote() << "Unknown command:" << loggable(command);
        return Next::Close;
    }

    const Next next = handleAuthorizedRequest(socket, command, &stream);
    if (next == Next::Serve && !checker.isSound())
        return malformedRequest();
    return next;
}

RemoteServerConnection::Next RemoteServerConnection::handleAuthorizedRequest(
    QLocalSocket *socket, const QString &command, QDataStream *stream)
{
    if (command.isEmpty())
        return Next::Serve;

    if (command == Protocol::Shutdown) {
        if (!stream->atEnd())
            return Next::Serve; // the stream check closes the connection
        m_authorized = false;
        sendData(socket, true);
        flushAll(socket, m_closeNow);
        m_shutdownWanted = true;
        return Next::Close;
    }

    if (command == Protocol::Create) {
        QString type;
        *stream >> type;
        if (createObject(type, stream))
            return Next::Serve;
        // A client that asks for what this server does not have is out of step with it;
        // whatever it sends next would be misread.
        qCWarning(lcServer).noquote()
            << "Closing a connection that asked for an object of an unknown type:"
            << loggable(type);
        return Next::Close;
    }

    if (command == Protocol::Destroy) {
        QString type;
        *stream >> type;
        destroyObject(type);
        // The client is done with this connection, whatever the type word was.
        return Next::Close;
    }

    if (command.startsWith(Protocol::QAbstractFileEngine))
        return handleQFSFileEngine(socket, command, *stream);

    if (command == Protocol::GetQProcessSignals) {
        sendProcessSignals(socket);
        return Next::Serve;
    }

    if (command.startsWith(Protocol::QProcess))
        return handleQProcess(socket, command, stream);
    if (command.startsWith(Protocol::QSettings))
        return handleQSettings(socket, command, stream);
    if (command.startsWith(Protocol::FileTree))
        return handleFileTree(socket, command, stream);

    // A command of no family this server serves. Its client may be waiting for a reply that
    // will never come: closing the connection lets it see the failure instead.
    qCDebug(lcServer).noquote() << "Unknown command:" << loggable(command);
    return Next::Close;
}

bool RemoteServerConnection::createObject(const QString &type, QDataStream *stream)
{
    if (type == Protocol::QProcess) {
        createProcess();
        return true;
    }
    if (type == Protocol::QSettings)
        return createSettings(stream);
    if (type == Protocol::QAbstractFileEngine) {
        createFileEngine();
        return true;
    }
    if (type == Protocol::FileTree) {
        m_fileTreeCreated = true;
        return true;
    }
    return false;
}

void RemoteServerConnection::destroyObject(const QString &type)
{
    if (type == Protocol::QProcess)
        destroyProcess();
    else if (type == Protocol::QSettings)
        destroySettings();
    else if (type == Protocol::QAbstractFileEngine)
        destroyFileEngine();
    else if (type == Protocol::FileTree)
        m_fileTreeCreated = false;
}

void RemoteServerConnection::destroyObjects()
{
    // The settings are written as they go; a process that nobody can reach any more is
    // stopped.
    destroySettings();
    destroyProcess();
    destroyFileEngine();
}

template void RemoteServerConnection::sendData<bool>(QIODevice *, const bool &);
template void RemoteServerConnection::sendData<int>(QIODevice *, const int &);
template void RemoteServerConnection::sendData<unsigned int>(QIODevice *, const unsigned int &);
template void RemoteServerConnection::sendData<qint64>(QIODevice *, const qint64 &);
template void RemoteServerConnection::sendData<QString>(QIODevice *, const QString &);
template void RemoteServerConnection::sendData<QStringList>(QIODevice *, const QStringList &);
template void RemoteServerConnection::sendData<QByteArray>(QIODevice *, const QByteArray &);
template void RemoteServerConnection::sendData<QVariant>(QIODevice *, const QVariant &);
template void RemoteServerConnection::sendData<QVariantList>(QIODevice *, const QVariantList &);
template void RemoteServerConnection::sendData<QPair<bool, qint64>>(
    QIODevice *, const QPair<bool, qint64> &);
template void RemoteServerConnection::sendData<QDateTime>(QIODevice *, const QDateTime &);
template void RemoteServerConnection::sendData<QPair<qint64, QByteArray>>(
    QIODevice *, const QPair<qint64, QByteArray> &);

} // namespace Nuvex
