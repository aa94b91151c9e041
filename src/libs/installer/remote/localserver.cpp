#include "localserver.h"

#include "peercredentials.h"
#include "protocol.h"
#include "remoteserverconnection.h"

#include "installer/system/globals.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <algorithm>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Nuvex {

// How often the server's thread looks at its flags: the delay a shutdown may add.
static const int WatchInterval = 50;
// How often a shutdown looks whether the connections it waits for have ended.
static const int ShutdownPollInterval = 10;

// The launcher hands the client's standard output and error down to the server (the client's
// terminal, or a pipe that the client's caller reads to its end). Once the client is gone, the
// server must not hold them: whoever waits for the end of the client's output would wait for
// the server too.
static void releaseStandardStreams()
{
    std::fflush(stdout);
    std::fflush(stderr);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0)
        return;
    for (const int stream : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
        ::dup2(null, stream);
    ::close(null);
}

LocalServer::LocalServer(
    const QString &socketPath, const QByteArray &key, const QSet<uint> &trustedPeers)
    : m_watchTimer(this)
    , m_key(key)
    , m_trustedPeers(trustedPeers)
{
    m_watchTimer.setInterval(WatchInterval);
    connect(&m_watchTimer, &QTimer::timeout, this, &LocalServer::watch);
    // The toolkit makes a socket open to every user elsewhere and renames it to the path,
    // which would replace whatever the path holds: a path that is taken is refused instead.
    struct stat status;
    if (::lstat(QFile::encodeName(socketPath).constData(), &status) == 0) {
        m_listenError = tr("The socket path is taken.");
        return;
    }
    setSocketOptions(QLocalServer::WorldAccessOption);
    if (!listen(socketPath))
        m_listenError = errorString();
}

LocalServer::LocalServer(
    qintptr listeningSocket, const QByteArray &key, const QSet<uint> &trustedPeers)
    : m_watchTimer(this)
    , m_key(key)
    , m_trustedPeers(trustedPeers)
{
    m_watchTimer.setInterval(WatchInterval);
    connect(&m_watchTimer, &QTimer::timeout, this, &LocalServer::watch);
    if (!listen(listeningSocket))
        m_listenError = errorString();
}

QString LocalServer::listenError() const
{
    return m_listenError;
}

LocalServer::~LocalServer()
{
    m_shuttingDown = true;
    endConnections();
    for (const auto &client : m_clients) {
        if (client.second >= 0)
            ::close(client.second);
    }
}

void LocalServer::startWatching()
{
    m_watchTimer.start();
}

void LocalServer::watch()
{
    const QList<RemoteServerConnection *> connections
        = findChildren<RemoteServerConnection *>(QString(), Qt::FindDirectChildrenOnly);
    for (RemoteServerConnection *connection : connections) {
        if (connection->shutdownWanted()) {
            shutdown();
            return;
        }
    }
    bool authorized = false;
    for (RemoteServerConnection *connection : connections) {
        // Read first: an ended connection has set its notice before.
        const bool ended = connection->hasEnded();
        if (connection->takeAuthorizedNotice()) {
            authorized = true;
            followClient(connection->peerProcessId());
        }
        if (ended)
            reap(connection);
    }
    if (authorized)
        emit newIncomingConnection();
    if (clientsHaveEnded()) {
        qCWarning(lcServer) << "The client of the privileged server has ended without shutting "
                               "it down; the server ends too.";
        releaseStandardStreams();
        shutdown();
    }
}

void LocalServer::followClient(qint64 processId)
{
    if (!m_endsWithClients || processId <= 0 || m_clients.count(processId) != 0)
        return;
    const int descriptor = int(::syscall(SYS_pidfd_open, pid_t(processId), 0));
    if (descriptor >= 0) {
        // A process descriptor is made close-on-exec by the system.
        m_clients.emplace(processId, descriptor);
    } else if (errno == ESRCH) {
        // Gone already between its request and this look.
        m_clients.emplace(processId, -1);
    }
    // Where the system cannot follow a process, the watchdog alone ends the server.
}

bool LocalServer::clientsHaveEnded()
{
    if (m_clients.empty() || m_shuttingDown)
        return false;
    bool allEnded = true;
    for (auto &client : m_clients) {
        if (client.second < 0)
            continue;
        struct pollfd ended = { client.second, POLLIN, 0 };
        if (::poll(&ended, 1, 0) > 0) {
            ::close(client.second);
            client.second = -1;
        } else {
            allEnded = false;
        }
    }
    return allEnded;
}

void LocalServer::reap(RemoteServerConnection *connection)
{
    connection->wait();
    // run() sets the flag last. Reading it after wait() is what orders run()'s work before the
    // delete in every case: wait() finds an ended thread without a synchronisation of its own.
    const bool ended = connection->hasEnded();
    Q_UNUSED(ended)
    delete connection;
}

void LocalServer::shutdown()
{
    m_shuttingDown = true;
    m_watchTimer.stop();
    endConnections();
    emit shutdownRequested();
    thread()->quit();
}

void LocalServer::endConnections()
{
    const QList<RemoteServerConnection *> connections
        = findChildren<RemoteServerConnection *>(QString(), Qt::FindDirectChildrenOnly);
    // A connection that never authorized could otherwise hold the shutdown up for as long as
    // its peer keeps it open.
    for (RemoteServerConnection *connection : connections)
        connection->closeIfUnauthorized();
    // Authorized clients get a moment to finish and say "Destroy". One that keeps an object
    // open beyond it would otherwise keep the server, and its rights, for as long as it likes:
    // its connection is closed then. The flags are polled rather than the threads waited for
    // with a deadline, so that every end is seen through the flag the thread sets last.
    const QDeadlineTimer grace(Protocol::ShutdownGraceInterval);
    const auto allEnded = [&connections]() {
        return std::all_of(connections.cbegin(), connections.cend(),
            [](const RemoteServerConnection *connection) { return connection->hasEnded(); });
    };
    while (!allEnded() && !grace.hasExpired())
        QThread::msleep(ShutdownPollInterval);
    for (RemoteServerConnection *connection : connections) {
        if (!connection->hasEnded())
            connection->closeNow();
    }
    for (RemoteServerConnection *connection : connections)
        reap(connection);
}

void LocalServer::incomingConnection(quintptr socketDescriptor)
{
    if (m_shuttingDown) {
        // Closed at once, so that the peer sees the end instead of waiting for a reply.
        ::close(int(socketDescriptor));
        return;
    }
    // Checked before anything else: a peer that may not drive the server must neither keep it
    // alive by connecting again and again nor cost it a thread.
    uint peer = 0;
    qint64 peerProcess = 0;
    if (!peerUserId(qintptr(socketDescriptor), &peer, &peerProcess)
        || !m_trustedPeers.contains(peer)) {
        qCWarning(lcServer).noquote()
            << "Refused a connection of user id" << peer << "- not allowed to use this server.";
        ::close(int(socketDescriptor));
        return;
    }
    auto *connection
        = new RemoteServerConnection(qintptr(socketDescriptor), m_key, peerProcess, this);
    connection->start();
}

} // namespace Nuvex
