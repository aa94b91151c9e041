#pragma once

#include <QNetworkProxyFactory>

namespace LumoUpdater {

// The proxy factory that downloaders accept. A network access manager takes ownership of the
// factory it is given, so every downloader needs a copy of its own: clone() makes one.
class FileDownloaderProxyFactory : public QNetworkProxyFactory
{
public:
    FileDownloaderProxyFactory() = default;
    ~FileDownloaderProxyFactory() override;

    QList<QNetworkProxy> queryProxy(
        const QNetworkProxyQuery &query = QNetworkProxyQuery()) override = 0;
    // A new factory of the same kind and settings; the caller owns it.
    virtual FileDownloaderProxyFactory *clone() const = 0;

protected:
    FileDownloaderProxyFactory(const FileDownloaderProxyFactory &) = default;
    FileDownloaderProxyFactory &operator=(const FileDownloaderProxyFactory &) = default;
};

} // namespace LumoUpdater
