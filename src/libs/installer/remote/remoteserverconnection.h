#pragma once

#include <QThread>

#include <atomic>
#include <memory>

QT_BEGIN_NAMESPACE
class QAbstractFileEngine;
class QDataStream;
class QIODevice;
class QLocalSocket;
class QProcess;
QT_END_NAMESPACE

namespace Nuvex {

class PermissionSettings;
class QProcessSignalReceiver;

// One accepted connection of the privileged server, served on a thread of its own: the
// handshake, and one request after another until the connection ends.
class RemoteServerConnection : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteServerConnection)

public:
    // The peer is one the server serves: the listening server checked it, and names the process
    // that connected (0 when the system did not say).
    RemoteServerConnection(
        qintptr socketDescriptor, const QByteArray &key, qint64 peerProcessId, QObject *parent);
    ~RemoteServerConnection() override;

    // The server is shutting down: a connection that has not authorized ends at its next
    // pass instead of holding the shutdown up.
    void closeIfUnauthorized();
    // The server is shutting down and has waited long enough: the connection ends at its next
    // pass, authorized or not, and a wait for a program of its stops.
    void closeNow();

    // Writes one "Reply" packet holding the value; the caller flushes. A reply that cannot be
    // written (too large for a packet, or the peer gone) ends the connection after the request:
    // its client would otherwise wait for it for ever.
    template <typename T>
    void sendData(QIODevice *device, const T &value);

    // The client asked for the server's shutdown; the listening server looks at this.
    bool shutdownWanted() const { return m_shutdownWanted.load(); }
    // run() has returned everything it did; wait() then returns at once.
    bool hasEnded() const { return m_ended.load(); }
    // Whether the connection has authorized since the last call: the server's watchdog is
    // restarted by connections that know the key, not by any that connect.
    bool takeAuthorizedNotice() { return m_authorizedNotice.exchange(false); }
    qint64 peerProcessId() const { return m_peerProcessId; }

protected:
    void run() override;

private:
    enum class Next { Serve, Close };
    Next handleRequest(QLocalSocket *socket, const QByteArray &command, const QByteArray &data);
    Next handleAuthorizedRequest(QLocalSocket *socket, const QString &command, QDataStream *stream);
    // Makes the server-side object of a "Create"; false for a type this server has none of.
    bool createObject(const QString &type, QDataStream *stream);
    void destroyObject(const QString &type);
    // A family command for an object the connection does not have is dropped with its values.
    static void skipArguments(QDataStream *stream);
    // A command of the settings or file-engine family that came before its "Create" (or with
    // no object made): its client may wait for a reply that this connection cannot give, so the
    // connection closes and the client sees the failure at once.
    static Next closeBeforeCreate(const QString &command);
    // Deletes every object the connection still holds; run when the connection ends.
    void destroyObjects();

    // Commands come from the peer: the log shows a bounded, printable form of them.
    static QString loggable(const QString &text);

    // The process family (remoteserverconnection_process.cpp).
    void createProcess();
    void destroyProcess();
    void forgetUnwaitedEnds(QProcess *process);
    void sendProcessSignals(QLocalSocket *socket);
    Next handleQProcess(QLocalSocket *socket, const QString &command, QDataStream *stream);

    // The settings family (remoteserverconnection_settings.cpp).
    bool createSettings(QDataStream *stream);
    void destroySettings();
    Next handleQSettings(QLocalSocket *socket, const QString &command, QDataStream *stream);

    // The file-tree family (remoteserverconnection_filetree.cpp).
    Next handleFileTree(QLocalSocket *socket, const QString &command, QDataStream *stream);
    Next extractArchive(QLocalSocket *socket, QDataStream *stream);
    Next removeFileTree(QLocalSocket *socket, QDataStream *stream);
    Next keptFiles(QLocalSocket *socket, QDataStream *stream);
    Next recoverRun(QLocalSocket *socket, QDataStream *stream);
    Next createJournal(QLocalSocket *socket, QDataStream *stream);
    Next keepRoom(QLocalSocket *socket, QDataStream *stream);

    // The file-engine family (remoteserverconnection_fileengine.cpp).
    Next handleQFSFileEngine(QIODevice *socket, const QString &command, QDataStream &data);
    void createFileEngine();
    void destroyFileEngine();

    const qintptr m_socketDescriptor;
    const QByteArray m_key;
    const qint64 m_peerProcessId;
    bool m_authorized = false;
    std::atomic<bool> m_closeIfUnauthorized { false };
    std::atomic<bool> m_closeNow { false };
    std::atomic<bool> m_shutdownWanted { false };
    std::atomic<bool> m_ended { false };
    std::atomic<bool> m_authorizedNotice { false };
    bool m_replyLost = false;

    // Made, used and deleted on the connection's own thread only.
    std::unique_ptr<QProcess> m_process;
    QProcessSignalReceiver *m_signalReceiver = nullptr; // a child of m_process
    // A start and an end of the program that no wait of the client has reported yet.
    bool m_startNotWaitedFor = false;
    bool m_finishNotWaitedFor = false;
    std::unique_ptr<PermissionSettings> m_settings;
    QAbstractFileEngine *m_engine = nullptr;
    bool m_fileTreeCreated = false;
};

} // namespace Nuvex
