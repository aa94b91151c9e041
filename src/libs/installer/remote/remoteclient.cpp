#include "remoteclient.h"

#include <QDir>

#include <mutex>

namespace Nuvex {

class RemoteClientPrivate
{
public:
    mutable std::mutex mutex;
    QString socketPath;
    QString key = QString::fromLatin1(Protocol::DefaultAuthorizationKey);
    Protocol::Mode mode = Protocol::Mode::Debug;
    Protocol::StartAs startAs = Protocol::StartAs::User;
    bool active = false;
    bool authorizationFallbackDisabled = false;
};

namespace {

std::mutex s_instanceMutex;
RemoteClient *s_instance = nullptr;

} // namespace

RemoteClient::RemoteClient()
    : d(new RemoteClientPrivate)
{
}

RemoteClient::~RemoteClient() = default;

RemoteClient &RemoteClient::instance()
{
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    if (!s_instance)
        s_instance = new RemoteClient;
    return *s_instance;
}

void RemoteClient::destroy()
{
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    delete s_instance;
    s_instance = nullptr;
}

void RemoteClient::init(const QString &socketName, const QString &key, Protocol::Mode mode,
                        Protocol::StartAs startAs)
{
    const QString path = socketPathName(socketName);
    std::lock_guard<std::mutex> lock(d->mutex);
    d->socketPath = path;
    d->key = key;
    d->mode = mode;
    // A debug server is run by hand as whoever started it.
    if (mode == Protocol::Mode::Production)
        d->startAs = startAs;
}

QString RemoteClient::socketPathName(const QString &socketName) const
{
    if (socketName.startsWith(QLatin1Char('/')))
        return socketName;
    return QDir::tempPath() + QLatin1Char('/') + socketName;
}

QString RemoteClient::socketName() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->socketPath;
}

QString RemoteClient::authorizationKey() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->key;
}

Protocol::Mode RemoteClient::mode() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->mode;
}

Protocol::StartAs RemoteClient::startAs() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->startAs;
}

bool RemoteClient::isActive() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->active;
}

void RemoteClient::setActive(bool active)
{
    Q_UNUSED(active)
    // Without a server to start the channel stays off.
    std::lock_guard<std::mutex> lock(d->mutex);
    d->active = false;
}

void RemoteClient::setAuthorizationFallbackDisabled(bool disabled)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->authorizationFallbackDisabled = disabled;
}

bool RemoteClient::isAuthorizationFallbackDisabled() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->authorizationFallbackDisabled;
}

} // namespace Nuvex
