#pragma once

#include <QLocalServer>
#include <QSet>
#include <QTimer>

#include <map>

namespace Nuvex {

class RemoteServerConnection;

// The listening socket of the privileged server. It lives on the server's own thread and starts
// one connection thread per client.
//
// Nothing reaches that thread from another one through the event queue: the connections say by
// flags that they ended or that their client asked for the shutdown, and the server looks at
// them a few times a second.
class LocalServer : public QLocalServer
{
    Q_OBJECT
    Q_DISABLE_COPY(LocalServer)

public:
    // Listens on the path at once; isListening() tells whether that worked. The socket file is
    // open to every user: it lies in a folder of the client's own, and the connections check
    // who their peer is.
    LocalServer(const QString &socketPath, const QByteArray &key, const QSet<uint> &trustedPeers);
    // Takes a socket that is bound and listens already (root's, see ServerPlace).
    LocalServer(qintptr listeningSocket, const QByteArray &key, const QSet<uint> &trustedPeers);
    ~LocalServer() override;

    // Why the server does not listen; empty while it does.
    QString listenError() const;

    // A production server works for the client that started it, and ends with it: once every
    // process that authorized has ended (killed, crashed, or gone without "Shutdown"), the
    // server lets go of the output it inherited from its client and shuts down, instead of
    // holding that output and its rights until the watchdog notices. Set before the thread runs.
    void setEndsWithItsClients(bool ends) { m_endsWithClients = ends; }

    // Starts looking at the flags; called on the server's thread once it runs.
    void startWatching();

public slots:
    // Accepts nothing more, ends the connections that never authorized, gives the others a
    // bounded moment to end by themselves and closes those still open, then asks for the
    // server's end and ends its thread.
    void shutdown();

signals:
    void shutdownRequested();
    // A connection has authorized: its client lives.
    void newIncomingConnection();

protected:
    void incomingConnection(quintptr socketDescriptor) override;

private:
    void endConnections();
    void watch();
    // Follows the process of a connection that authorized, once.
    void followClient(qint64 processId);
    // Whether the processes followed have all ended; false while none is followed.
    bool clientsHaveEnded();
    // Waits for the connection's thread to end, then deletes it.
    static void reap(RemoteServerConnection *connection);

    QTimer m_watchTimer;
    const QByteArray m_key;
    const QSet<uint> m_trustedPeers;
    bool m_shuttingDown = false;
    bool m_endsWithClients = false;
    // The processes that authorized, each with a descriptor that becomes readable when it ends
    // (-1 once it has ended).
    std::map<qint64, int> m_clients;
    QString m_listenError;
};

} // namespace Nuvex
