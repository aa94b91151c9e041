/*
 * Runs the listening side of the privileged server on a thread of its own and decides when the
 * server ends. init(), setTrustedPeers() and setListeningSocket() only store values for start(),
 * so they must come before it. start() makes the LocalServer, moves it to the thread and connects
 * its signals. A shutdown request or, in production mode, the watchdog's timeout deletes the
 * RemoteServer, whose destructor ends the thread and waits for it.
 */
#include "remoteserver.h"

#include "localserver.h"
#include "selfendingthread.h"

#include "installer/config/repository.h"

#include <QThread>
#include <QTimer>

namespace Nuvex {

class RemoteServerPrivate
{
public:
    LocalServer *localServer = nullptr;
    QByteArray key = Protocol::DefaultAuthorizationKey;
    QString socketPath;
    QSet<uint> trustedPeers { 0u };
    // Negative means that no socket was handed over, and start() listens on socketPath; 0 already
    // counts as a descriptor.
    qintptr listeningSocket = -1;
    SelfEndingThread thread;
    Protocol::Mode mode = Protocol::Mode::Debug;
    QTimer watchdog;
    QString errorString;
};

RemoteServer::RemoteServer(QObject *parent)
    : QObject(parent)
    , d(new RemoteServerPrivate)
{
    d->thread.setObjectName(QStringLiteral("RemoteServer"));
    d->watchdog.setInterval(Protocol::WatchdogInterval);
    d->watchdog.setSingleShot(true);
    Repository::registerMetaType();
}

RemoteServer::~RemoteServer()
{
    d->watchdog.stop();
    // The local server goes with its thread, after every connection it still has has ended.
    d->thread.endAndWait();
}

void RemoteServer::init(const QString &socketName, const QByteArray &key, Protocol::Mode mode)
{
    d->socketPath = socketPathName(socketName);
    d->key = key;
    d->mode = mode;
}

void RemoteServer::setTrustedPeers(const QSet<uint> &userIds)
{
    d->trustedPeers = userIds;
}

void RemoteServer::setListeningSocket(qintptr socketDescriptor)
{
    d->listeningSocket = socketDescriptor;
}

bool RemoteServer::start()
{
    if (d->localServer)
        return true;

    auto *localServer = d->listeningSocket >= 0
        ? new LocalServer(d->listeningSocket, d->key, d->trustedPeers)
        : new LocalServer(d->socketPath, d->key, d->trustedPeers);
    // Checked before the move to the thread, while the object can still be deleted directly.
    // d->localServer stays null, so a later start() tries again.
    if (!localServer->isListening()) {
        d->errorString = localServer->listenError();
        delete localServer;
        return false;
    }
    d->localServer = localServer;
    // A debug server is run by hand and serves whoever comes, one client after another.
    localServer->setEndsWithItsClients(d->mode == Protocol::Mode::Production);
    localServer->moveToThread(&d->thread);
    connect(&d->thread, &QThread::started, localServer, &LocalServer::startWatching);
    d->thread.deleteAtEnd(localServer);
    connect(localServer, &LocalServer::newIncomingConnection, this, &RemoteServer::restartWatchdog);
    // deleteLater leaves the deletion to this object's own event loop; a destructor running on the
    // server's thread would wait for itself.
    connect(localServer, &LocalServer::shutdownRequested, this, &QObject::deleteLater);
    d->thread.begin();

    if (d->mode == Protocol::Mode::Production) {
        connect(&d->watchdog, &QTimer::timeout, this, &QObject::deleteLater);
        // Started here as well as on connections, so that a server no client ever reaches also
        // ends after one interval.
        d->watchdog.start();
    }
    return true;
}

QString RemoteServer::errorString() const
{
    return d->errorString;
}

QString RemoteServer::socketPath() const
{
    return d->socketPath;
}

QString RemoteServer::socketPathName(const QString &socketName)
{
    return Protocol::socketPathName(socketName);
}

void RemoteServer::restartWatchdog()
{
    // A debug server has no watchdog: it runs until it is told to stop.
    if (d->mode == Protocol::Mode::Production)
        d->watchdog.start();
}

} // namespace Nuvex
