#pragma once

#include <QLocalServer>
#include <QSet>

namespace Nuvex {

// The listening socket of the privileged server. It lives on the server's own thread and starts
// one connection thread per client.
class LocalServer : public QLocalServer
{
    Q_OBJECT
    Q_DISABLE_COPY(LocalServer)

public:
    // Listens on the path at once; isListening() tells whether that worked. The socket file is
    // open to every user: it lies in a folder of the client's own, and the connections check
    // who their peer is.
    LocalServer(const QString &socketPath, const QByteArray &key, const QSet<uint> &trustedPeers);
    ~LocalServer() override;

    // Why the server does not listen; empty while it does.
    QString listenError() const;

public slots:
    // Accepts nothing more, ends the connections that never authorized, waits for the others
    // to end, then asks for the server's end.
    void shutdown();

signals:
    void shutdownRequested();
    void newIncomingConnection();

protected:
    void incomingConnection(quintptr socketDescriptor) override;

private:
    void endConnections();

    const QByteArray m_key;
    const QSet<uint> m_trustedPeers;
    bool m_shuttingDown = false;
    QString m_listenError;
};

} // namespace Nuvex
