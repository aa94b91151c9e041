#pragma once

#include "protocol.h"

#include <QString>

#include <memory>

namespace Nuvex {

class RemoteClientPrivate;

// The process-wide client of the privileged channel: the socket path, key and mode that every
// remote object uses, and whether calls go to the server at all.
//
// This build has no privileged server yet: init() records its arguments, the client never
// becomes active and destroy() has nothing to shut down.
class RemoteClient
{
public:
    static RemoteClient &instance();
    static void destroy();

    void init(const QString &socketName, const QString &key, Protocol::Mode mode,
              Protocol::StartAs startAs);

    // A name that begins with "/" is a path already; any other lies in the temporary folder.
    QString socketPathName(const QString &socketName) const;
    QString socketName() const;
    QString authorizationKey() const;
    Protocol::Mode mode() const;
    Protocol::StartAs startAs() const;

    bool isActive() const;
    void setActive(bool active);
    void setAuthorizationFallbackDisabled(bool disabled);
    bool isAuthorizationFallbackDisabled() const;

private:
    RemoteClient();
    ~RemoteClient();
    Q_DISABLE_COPY(RemoteClient)

    std::unique_ptr<RemoteClientPrivate> d;
};

} // namespace Nuvex
