#pragma once

#include "packet.h"

#include "installer/system/errors.h"

#include <QBuffer>
#include <QDataStream>
#include <QLocalSocket>
#include <QObject>
#include <QVariantList>

#include <type_traits>

namespace Nuvex {

// The client side of one object that runs inside the privileged server. Each remote object has a
// connection of its own, authorizes on it with the client's key and, on its first connection,
// asks the server for an object of its type ("Create"). A wrapper calls connectToServer() before
// each operation and works on a local object of its own when that is false: not being connected
// is never an error.
//
// A remote object, its socket and its calls belong to the thread that first connected it.
class RemoteObject : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteObject)

public:
    explicit RemoteObject(const QString &wrappedType, QObject *parent = nullptr);
    ~RemoteObject() override = 0;

    // Makes sure that the object holds an authorized connection.
    bool authorize();
    // True when the object is connected and the server holds an object of its type.
    bool connectToServer(const QVariantList &arguments = QVariantList());
    bool isConnectedToServer() const;

    // Sends a command with its arguments. With a result type, waits for the server's reply and
    // returns its one value; callRemoteMethod<void> (the default) expects no reply. A connection
    // that breaks while a reply is awaited, and a reply that breaks the framing or does not
    // decode as the expected type, raise Nuvex::Error; the connection is closed then, so that
    // the next call starts on a fresh one.
    template <typename T = void, typename... Args>
    T callRemoteMethod(const QString &command, const Args &...arguments) const
    {
        writeData(command, arguments...);
        if constexpr (std::is_void<T>::value) {
            return;
        } else {
            const QByteArray payload = readReply(command);
            QBuffer buffer;
            buffer.setData(payload);
            buffer.open(QIODevice::ReadOnly);
            QDataStream stream(&buffer);
            T value;
            stream >> value;
            if (stream.status() != QDataStream::Ok || !stream.atEnd())
                malformedReply(command);
            return value;
        }
    }

protected:
    // Builds and sends the packet of a call and hands it to the system at once.
    template <typename... Args>
    void writeData(const QString &command, const Args &...arguments) const
    {
        QByteArray data;
        {
            QDataStream stream(&data, QIODevice::WriteOnly);
            if constexpr (sizeof...(Args) > 0)
                (stream << ... << arguments);
        }
        sendCommand(command, data);
    }

    QString wrappedType() const { return m_type; }
    // Closes the connection when it belongs to the calling thread; the next call opens a fresh
    // one in whichever thread makes it.
    void closeConnection();

    // For exchanges of more than one packet each way (a family of this system's own): sends one
    // packet, and reads the next one the server sends, whatever its command. readPacket() is
    // false when none has come within msecs (-1: no limit); a connection that breaks raises
    // Nuvex::Error naming `forCommand`, as a call does.
    void sendCommand(const QString &command, const QByteArray &data) const;
    bool readPacket(
        const QString &forCommand, QByteArray *command, QByteArray *payload, int msecs) const;
    [[noreturn]] void malformedReply(const QString &command) const;

private:
    // Connected, and the peer has not hung up.
    bool isSocketConnected() const;
    // The payload of the one "Reply" packet that answers `command`.
    QByteArray readReply(const QString &command) const;

    const QString m_type;
    QLocalSocket *m_socket = nullptr;
};

} // namespace Nuvex
