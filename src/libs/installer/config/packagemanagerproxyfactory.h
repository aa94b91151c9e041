#pragma once

#include "settings.h"

#include "lumotools/download/filedownloaderproxyfactory.h"

#include <QList>
#include <QNetworkProxy>

#include <shared_mutex>

namespace Nuvex {

struct ProxyCredential
{
    QString host;
    QString user;
    QString password;
    int port = 0;
};

// Matches the credential entered for exactly this host and port.
class FindProxyCredential
{
public:
    FindProxyCredential(const QString &host, int port)
        : m_host(host)
        , m_port(port)
    {
    }

    bool operator()(const ProxyCredential &credential) const
    {
        return credential.host == m_host && credential.port == m_port;
    }

private:
    QString m_host;
    int m_port;
};

// Chooses the proxy of every download request from the installer's proxy settings and fills in
// the credentials the user entered for a proxy.
//
// Requests are answered on network threads while the main thread may change the settings, so
// the factory never reads a live Settings object: it keeps its own copy of the proxy settings,
// taken on the thread that owns the settings (construction, setSettings(), clone()).
class PackageManagerProxyFactory : public LumoUpdater::FileDownloaderProxyFactory
{
public:
    explicit PackageManagerProxyFactory(const Settings &settings = Settings());
    ~PackageManagerProxyFactory() override;

    QList<QNetworkProxy> queryProxy(
        const QNetworkProxyQuery &query = QNetworkProxyQuery()) override;
    PackageManagerProxyFactory *clone() const override;

    // Takes a fresh copy of the proxy settings; requests answered afterwards use it.
    void setSettings(const Settings &settings);
    void setProxyCredentials(
        const QNetworkProxy &proxy, const QString &user, const QString &password);

private:
    struct ProxySettings
    {
        Settings::ProxyType type = Settings::NoProxyType;
        QNetworkProxy ftpProxy;
        QNetworkProxy httpProxy;
    };

    PackageManagerProxyFactory(
        const ProxySettings &proxySettings, const QList<ProxyCredential> &credentials);
    void applyCredential(QNetworkProxy *proxy) const;

    mutable std::shared_mutex m_mutex;
    ProxySettings m_proxySettings;
    QList<ProxyCredential> m_credentials;
};

} // namespace Nuvex
