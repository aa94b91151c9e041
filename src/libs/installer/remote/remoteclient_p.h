#pragma once

#include "remoteclient.h"
#include "remoteobject.h"
#include "selfendingthread.h"

#include <QThread>

#include <atomic>
#include <mutex>

QT_BEGIN_NAMESPACE
class QLocalSocket;
class QTimer;
QT_END_NAMESPACE

namespace Nuvex {

// Opens a connection to the server every few seconds, authorizes on it and closes it: each
// connection that authorizes restarts the server's watchdog, so the server lives as long as its
// client does (and no longer for anyone who merely connects).
class KeepAliveObject : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(KeepAliveObject)

public:
    KeepAliveObject(const QString &socketPath, const QString &key);

public slots:
    void start();

private:
    void onTimeout();
    void onConnected();

    const QString m_socketPath;
    const QString m_key;
    QTimer *m_timer = nullptr;
    QLocalSocket *m_socket = nullptr;
};

// The client's own connection, over which it authorizes a server it started and sends
// "Shutdown"; it never owns a server-side object.
class RemoteClientPrivate : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteClientPrivate)

public:
    RemoteClientPrivate();
    ~RemoteClientPrivate() override;

    void init(const QString &socketPath, const QString &key, Protocol::Mode mode,
        Protocol::StartAs startAs, const QString &socketFolder);
    void maybeStartServer();
    void maybeStopServer();
    // Stops the keep-alive and the server; run once before the client goes.
    void shutdown();
    bool isServerStarted() const { return m_serverStarted; }

    // Guards the settings below, which remote objects read from any thread.
    mutable std::mutex mutex;
    QString socketPath;
    QString key = QString::fromLatin1(Protocol::DefaultAuthorizationKey);
    Protocol::Mode mode = Protocol::Mode::Debug;
    Protocol::StartAs startAs = Protocol::StartAs::User;
    bool active = false;
    bool authorizationFallbackDisabled = false;
    QString serverProgram;

private:
    QStringList serverArguments() const;
    bool startWithAdministratorRights();
    bool startAsUser();
    bool waitForServer(int msecs);
    QString writeKeyFile();
    bool makeSocketFolder();
    void removeSocketFolder();
    // Begins the keep-alive of a production server, once, when the server is started.
    void startKeepAlive();
    void stopKeepAlive();
    // Stops the keep-alive and a server this client started, and removes the files it made.
    void stopServer();

    // Serialises the start and the stop of the server.
    std::recursive_mutex m_startStopMutex;
    std::atomic<bool> m_serverStarted { false };
    // The production client's own folder for the socket and the key file, made on the first
    // start; empty until then.
    QString m_socketFolder;
    bool m_socketFolderMade = false;
    QString m_keyFile;
    SelfEndingThread m_keepAliveThread;
    bool m_shutDown = false;
};

} // namespace Nuvex
