/*
 * Answers each proxy query from a private copy of the proxy settings plus a list of credentials
 * entered per host and port. Settings are deep-copied on the way in, by the public constructor
 * through setSettings(), and the manual proxies again on the way out in queryProxy(). One mutex
 * guards both members: queries and clones share it, while setters take it exclusively.
 */
#include "packagemanagerproxyfactory.h"

#include <algorithm>
#include <mutex>

namespace Nuvex {

static QString deepCopy(const QString &text)
{
    // Building from pointer and length allocates a new buffer, where a plain QString copy would
    // only share the old one.
    return QString(text.constData(), text.size());
}

// A copy that shares no data with the original: QNetworkProxy and its texts are implicitly
// shared, and the copy is read on another thread than the one that keeps the original.
static QNetworkProxy detachedProxy(const QNetworkProxy &proxy)
{
    QNetworkProxy copy(proxy.type(), deepCopy(proxy.hostName()), proxy.port(),
        deepCopy(proxy.user()), deepCopy(proxy.password()));
    // The constructor gives the copy its type's default capabilities, so the original's are set
    // explicitly.
    copy.setCapabilities(proxy.capabilities());
    return copy;
}

PackageManagerProxyFactory::PackageManagerProxyFactory(const Settings &settings)
{
    setSettings(settings);
}

PackageManagerProxyFactory::PackageManagerProxyFactory(
    const ProxySettings &proxySettings, const QList<ProxyCredential> &credentials)
    : m_proxySettings { proxySettings.type, detachedProxy(proxySettings.ftpProxy),
        detachedProxy(proxySettings.httpProxy) }
    , m_credentials(credentials)
{
}

PackageManagerProxyFactory::~PackageManagerProxyFactory() = default;

void PackageManagerProxyFactory::setSettings(const Settings &settings)
{
    // The deep copies are made before locking, so queries wait only for the assignment. Entered
    // credentials are left as they are.
    ProxySettings proxySettings { settings.proxyType(), detachedProxy(settings.ftpProxy()),
        detachedProxy(settings.httpProxy()) };
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_proxySettings = proxySettings;
}

PackageManagerProxyFactory *PackageManagerProxyFactory::clone() const
{
    // The clone gets its own mutex, and later changes to either object do not reach the other.
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return new PackageManagerProxyFactory(m_proxySettings, m_credentials);
}

void PackageManagerProxyFactory::setProxyCredentials(
    const QNetworkProxy &proxy, const QString &user, const QString &password)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    // An entry with the same host and port is overwritten, so the list holds at most one per pair:
    // proxy:8080 entered twice stays one entry, proxy:3128 adds a second.
    auto it = std::find_if(m_credentials.begin(), m_credentials.end(),
        FindProxyCredential(proxy.hostName(), proxy.port()));
    if (it != m_credentials.end()) {
        it->user = user;
        it->password = password;
        return;
    }
    ProxyCredential credential;
    credential.host = proxy.hostName();
    credential.port = proxy.port();
    credential.user = user;
    credential.password = password;
    m_credentials.append(credential);
}

// Expects the lock to be held.
void PackageManagerProxyFactory::applyCredential(QNetworkProxy *proxy) const
{
    const auto it = std::find_if(m_credentials.cbegin(), m_credentials.cend(),
        FindProxyCredential(proxy->hostName(), proxy->port()));
    // Without a match, the user and password already in the proxy stand.
    if (it == m_credentials.cend())
        return;
    proxy->setUser(it->user);
    proxy->setPassword(it->password);
}

QList<QNetworkProxy> PackageManagerProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    switch (m_proxySettings.type) {
    case Settings::SystemProxyType: {
        QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(query);
        for (QNetworkProxy &proxy : proxies)
            applyCredential(&proxy);
        return proxies;
    }
    case Settings::NoProxyType:
        return { QNetworkProxy(QNetworkProxy::NoProxy) };
    default:
        break;
    }

    if (query.queryType() != QNetworkProxyQuery::UrlRequest)
        return { QNetworkProxy(QNetworkProxy::DefaultProxy) };

    // For schemes other than ftp, http and https this stays default-constructed, leaving the
    // choice to the application-wide proxy.
    QNetworkProxy proxy;
    const QString scheme = query.url().scheme();
    if (scheme == QLatin1String("ftp"))
        proxy = detachedProxy(m_proxySettings.ftpProxy);
    else if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        proxy = detachedProxy(m_proxySettings.httpProxy);
    applyCredential(&proxy);
    return { proxy };
}

} // namespace Nuvex
