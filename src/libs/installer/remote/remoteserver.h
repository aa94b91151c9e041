#pragma once

#include "protocol.h"

#include <QObject>
#include <QSet>

#include <memory>

namespace Nuvex {

class RemoteServerPrivate;

// The privileged server: a second instance of the executable, usually with administrator
// rights, that serves the channel's clients on one local socket. It ends on an authorized
// "Shutdown" or, in production mode, as soon as the processes that authorized have all ended, or
// when no new connection came for the watchdog's interval (a living client's keep-alive connects
// every few seconds). Its destruction ends the process.
class RemoteServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteServer)

public:
    explicit RemoteServer(QObject *parent = nullptr);
    ~RemoteServer() override;

    void init(const QString &socketName, const QByteArray &key, Protocol::Mode mode);
    // The users whose connections are served (see trustedPeerUserIds); root alone until set.
    void setTrustedPeers(const QSet<uint> &userIds);
    // A socket that is bound and listens already, to serve on in place of the socket path.
    void setListeningSocket(qintptr socketDescriptor);

    // Starts listening. False when the socket cannot be made (a taken path, a missing folder);
    // errorString() says why, and nothing is served.
    bool start();
    QString errorString() const;
    QString socketPath() const;

    // A name that begins with "/" is a path already; any other lies in the temporary folder.
    static QString socketPathName(const QString &socketName);

public slots:
    void restartWatchdog();

private:
    std::unique_ptr<RemoteServerPrivate> d;
};

} // namespace Nuvex
