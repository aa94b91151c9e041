#include "remoteobject.h"

#include "peercredentials.h"
#include "protocol.h"
#include "remoteclient.h"

#include "installer/system/globals.h"

#include <QThread>

#include <poll.h>

namespace Nuvex {

namespace {

// The name under which the client's own connection runs; it never owns a server-side object.
const QLatin1String ClientType("RemoteClientPrivate");

} // namespace

RemoteObject::RemoteObject(const QString &wrappedType, QObject *parent)
    : QObject(parent)
    , m_type(wrappedType)
{
    if (m_type.isEmpty()) {
        throw Error(QStringLiteral(
            "The wrapped Qt type needs to be passed as argument and cannot be empty."));
    }
}

RemoteObject::~RemoteObject()
{
    if (!m_socket)
        return;
    if (m_socket->thread() != QThread::currentThread()) {
        // The socket cannot be used from here; its own thread deletes it.
        qCWarning(lcServer) << "Socket running in a different Thread than this object.";
        m_socket->deleteLater();
        return;
    }
    if (m_type != ClientType) {
        try {
            writeData(Protocol::Destroy, m_type);
        } catch (...) {
            // The server ends the connection either way once the socket goes.
        }
    }
    delete m_socket;
}

bool RemoteObject::isSocketConnected() const
{
    if (!m_socket || m_socket->state() != QLocalSocket::ConnectedState)
        return false;
    // The state alone is not enough: a socket learns that its peer went away only when it next
    // reads or writes, and a server that ended between two calls would make the next call fail
    // instead of connecting anew.
    pollfd descriptor = {};
    descriptor.fd = int(m_socket->socketDescriptor());
    descriptor.events = POLLRDHUP;
    if (::poll(&descriptor, 1, 0) > 0
        && (descriptor.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) {
        return false;
    }
    return true;
}

bool RemoteObject::authorize()
{
    if (isSocketConnected())
        return true;

    delete m_socket;
    m_socket = nullptr;
    // Read at once under the client's lock: another thread may destroy the client meanwhile.
    QString socketName;
    QString key;
    if (!RemoteClient::instanceConnectionSettings(&socketName, &key))
        return false;
    m_socket = new QLocalSocket;
    m_socket->connectToServer(socketName, QIODevice::ReadWrite);
    bool authorized = false;
    // The key goes only to a server that runs as root or as this user.
    if (m_socket->waitForConnected(Protocol::ConnectTimeout)
        && isTrustedServer(m_socket->socketDescriptor())) {
        try {
            authorized = callRemoteMethod<bool>(Protocol::Authorize, key);
        } catch (const Error &) {
            authorized = false;
        }
    }
    if (!authorized) {
        delete m_socket;
        m_socket = nullptr;
    }
    return authorized;
}

void RemoteObject::closeConnection()
{
    if (!m_socket || m_socket->thread() != QThread::currentThread())
        return;
    delete m_socket;
    m_socket = nullptr;
}

bool RemoteObject::connectToServer(const QVariantList &arguments)
{
    // Not instance(): a client that another thread destroys meanwhile must not be used.
    if (!RemoteClient::isInstanceActive())
        return false;
    if (isSocketConnected())
        return true;
    if (!authorize())
        return false;

    QByteArray data;
    {
        QDataStream stream(&data, QIODevice::WriteOnly);
        stream << m_type;
        for (const QVariant &argument : arguments)
            stream << argument;
    }
    sendCommand(Protocol::Create, data);
    return true;
}

bool RemoteObject::isConnectedToServer() const
{
    return m_socket && RemoteClient::isInstanceActive() && isSocketConnected();
}

void RemoteObject::sendCommand(const QString &command, const QByteArray &data) const
{
    // A packet for a connection that is gone is lost; a call that waits for a reply sees the
    // broken connection there.
    if (!m_socket || m_socket->state() != QLocalSocket::ConnectedState)
        return;
    if (sendPacket(m_socket, command.toLatin1(), data))
        m_socket->flush();
}

QByteArray RemoteObject::readReply(const QString &command) const
{
    QByteArray replyCommand;
    QByteArray payload;
    readPacket(command, &replyCommand, &payload, -1);
    if (replyCommand != QByteArray(Protocol::Reply.latin1()))
        malformedReply(command);
    return payload;
}

bool RemoteObject::readPacket(
    const QString &forCommand, QByteArray *command, QByteArray *payload, int msecs) const
{
    const auto readError = [this, &forCommand]() {
        return Error(
            tr("Cannot read all data after sending command: %1. Bytes expected: %2, "
               "Bytes received: %3. Error: %4")
                .arg(forCommand)
                .arg(0)
                .arg(m_socket ? m_socket->bytesAvailable() : 0)
                .arg(m_socket ? m_socket->errorString() : QLatin1String("Not connected.")));
    };
    if (!m_socket)
        throw readError();

    while (m_socket->bytesToWrite() > 0) {
        if (!m_socket->waitForBytesWritten(Protocol::WriteTimeout))
            break;
    }

    bool malformed = false;
    while (!receivePacket(m_socket, command, payload, &malformed)) {
        if (malformed)
            malformedReply(forCommand);
        // The server may take long (a process that runs until it ends, a large copy): the
        // wait has no limit unless the caller sets one, but a connection that breaks ends it.
        if (!m_socket->waitForReadyRead(msecs)) {
            // Bytes that arrived with the hang-up may still complete the packet.
            if (receivePacket(m_socket, command, payload, &malformed))
                break;
            // Only the time given ran out: the connection is still there.
            if (msecs >= 0 && m_socket->state() == QLocalSocket::ConnectedState)
                return false;
            throw readError();
        }
    }
    return true;
}

void RemoteObject::malformedReply(const QString &command) const
{
    // After a reply that breaks the rules the stream is out of step; nothing more can be read
    // from this connection.
    if (m_socket)
        m_socket->abort();
    throw Error(
        tr("The privileged server sent a malformed reply to the command: %1.").arg(command));
}

} // namespace Nuvex
