#pragma once

#include "protocol.h"

#include <QString>

#include <memory>

namespace Nuvex {

class RemoteClientPrivate;

// The process-wide client of the privileged channel: the socket path, key and mode that every
// remote object uses, whether calls go to the server at all, and the server's life. In
// production mode the client starts the server when calls are first switched to it (with
// administrator rights, or as a detached process of the same user), keeps it alive from a
// thread of its own and stops it when the client is destroyed. A debug server is started and
// stopped by hand.
class RemoteClient
{
public:
    // Created on first use, once, whichever thread asks first.
    static RemoteClient &instance();
    // Stops the server of a production client and deletes the client; a later instance() makes
    // a fresh one.
    static void destroy();
    // Whether a client exists and is active, asked without making one. Safe while another
    // thread destroys the client, where instance().isActive() would use a client being deleted.
    static bool isInstanceActive();
    // The socket path and key of the client, read under the same rule: false, and nothing read,
    // when there is no client. Remote objects connect from any thread with what this gives.
    static bool instanceConnectionSettings(QString *socketName, QString *key);

    void init(const QString &socketName, const QString &key, Protocol::Mode mode,
        Protocol::StartAs startAs);

    // A name that begins with "/" is a path already; any other lies in the temporary folder. A
    // production client given a plain name makes that path a folder of its own (0700) and
    // keeps the socket inside it.
    QString socketPathName(const QString &socketName) const;
    QString socketName() const;
    QString authorizationKey() const;
    Protocol::Mode mode() const;
    Protocol::StartAs startAs() const;

    bool isActive() const;
    // True starts the server if it does not run yet; the client stays inactive when that fails.
    void setActive(bool active);
    void setAuthorizationFallbackDisabled(bool disabled);
    bool isAuthorizationFallbackDisabled() const;

    // The program that serves: the running executable unless set. A program that embeds the
    // library in another executable (a test) names the real one.
    void setServerProgram(const QString &program);

private:
    RemoteClient();
    ~RemoteClient();
    Q_DISABLE_COPY(RemoteClient)

    friend class RemoteClientPrivate;
    std::unique_ptr<RemoteClientPrivate> d;
};

} // namespace Nuvex
