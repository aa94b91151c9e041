#pragma once

#include "lumotools/download/filedownloader.h"
#include "installer/system/genericfactory.h"

#include <QSslCertificate>
#include <QStringList>

namespace LumoUpdater {

class FileDownloaderProxyFactory;

// Creates the downloader for a URL scheme and hands each new downloader the process-wide
// settings: follow redirects and a private copy of the network proxy factory. It also keeps the
// certificates the user accepted in spite of TLS errors, each for its host only.
class FileDownloaderFactory : public GenericFactory<FileDownloader, QString, QObject *>
{
    Q_DISABLE_COPY(FileDownloaderFactory)

public:
    static FileDownloaderFactory &instance();

    // The downloader registered for exactly this scheme (case-sensitive), or null.
    FileDownloader *create(const QString &scheme, QObject *parent = nullptr) const;

    // The schemes that have a downloader, in registration order.
    static QStringList supportedSchemes();
    // Whether a downloader exists for the scheme, compared without regard to case.
    static bool isSupportedScheme(const QString &scheme);

    static void setFollowRedirects(bool follow);
    static bool followRedirects();

    // Takes ownership; the factory held before is deleted. Downloaders get copies.
    static void setProxyFactory(FileDownloaderProxyFactory *factory);

    // A certificate the user explicitly accepted for a host despite TLS errors. It counts for
    // that host only (host names compare without regard to case), never for another one.
    static void acceptCertificate(const QString &host, const QSslCertificate &certificate);
    static bool isCertificateAccepted(const QString &host, const QSslCertificate &certificate);
    static void clearAcceptedCertificates();

private:
    FileDownloaderFactory();
    ~FileDownloaderFactory() override;

    template <typename T>
    void registerDownloader(const QString &scheme);
    // Whether TLS works, asked once, on the first use of https.
    bool supportsHttps() const;

    struct FileDownloaderFactoryData;
    std::unique_ptr<FileDownloaderFactoryData> d;
};

} // namespace LumoUpdater
