#include "lumotools/download/filedownloaderfactory.h"

#include "lumotools/download/filedownloaderproxyfactory.h"
#include "lumotools/download/httpdownloader.h"
#include "lumotools/download/localfiledownloader.h"
#include "lumotools/download/resourcefiledownloader.h"

#include "installer/system/globals.h"

#include <QHash>
#include <QSslSocket>

#include <mutex>
#include <shared_mutex>

namespace LumoUpdater {

// Settings are changed on the main thread but read wherever downloaders are made, so they sit
// behind a lock (Qt's own locks are invisible to the thread checker with an uninstrumented Qt).
struct FileDownloaderFactory::FileDownloaderFactoryData
{
    mutable std::shared_mutex mutex;
    bool followRedirects = false;
    QStringList supportedSchemes;
    std::unique_ptr<FileDownloaderProxyFactory> proxyFactory;
    QHash<QString, QList<QSslCertificate>> acceptedCertificates;
};

FileDownloaderFactory &FileDownloaderFactory::instance()
{
    static FileDownloaderFactory factory;
    return factory;
}

// The one list of schemes that can be downloaded, in this order; https only where TLS works.
FileDownloaderFactory::FileDownloaderFactory()
    : d(new FileDownloaderFactoryData)
{
    registerDownloader<LocalFileDownloader>(QLatin1String("file"));
    registerDownloader<HttpDownloader>(QLatin1String("ftp"));
    registerDownloader<HttpDownloader>(QLatin1String("http"));
    registerDownloader<ResourceFileDownloader>(QLatin1String("resource"));
    if (QSslSocket::supportsSsl()) {
        registerDownloader<HttpDownloader>(QLatin1String("https"));
    } else {
        qCWarning(Nuvex::lcInstallerInstallLog)
            << "Cannot register file downloader for https protocol: QSslSocket::supportsSsl() "
               "returns false";
    }
}

FileDownloaderFactory::~FileDownloaderFactory() = default;

template <typename T>
void FileDownloaderFactory::registerDownloader(const QString &scheme)
{
    registerProduct<T>(scheme);
    d->supportedSchemes.append(scheme);
}

FileDownloader *FileDownloaderFactory::create(const QString &scheme, QObject *parent) const
{
    FileDownloader *downloader = GenericFactory::create(scheme, parent);
    if (!downloader)
        return nullptr;
    std::shared_lock<std::shared_mutex> lock(d->mutex);
    downloader->setFollowRedirects(d->followRedirects);
    if (d->proxyFactory)
        downloader->setProxyFactory(d->proxyFactory->clone());
    return downloader;
}

QStringList FileDownloaderFactory::supportedSchemes()
{
    return instance().d->supportedSchemes;
}

bool FileDownloaderFactory::isSupportedScheme(const QString &scheme)
{
    return instance().d->supportedSchemes.contains(scheme, Qt::CaseInsensitive);
}

void FileDownloaderFactory::setFollowRedirects(bool follow)
{
    FileDownloaderFactoryData &data = *instance().d;
    std::unique_lock<std::shared_mutex> lock(data.mutex);
    data.followRedirects = follow;
}

bool FileDownloaderFactory::followRedirects()
{
    const FileDownloaderFactoryData &data = *instance().d;
    std::shared_lock<std::shared_mutex> lock(data.mutex);
    return data.followRedirects;
}

void FileDownloaderFactory::setProxyFactory(FileDownloaderProxyFactory *factory)
{
    FileDownloaderFactoryData &data = *instance().d;
    std::unique_lock<std::shared_mutex> lock(data.mutex);
    data.proxyFactory.reset(factory);
}

void FileDownloaderFactory::acceptCertificate(
    const QString &host, const QSslCertificate &certificate)
{
    FileDownloaderFactoryData &data = *instance().d;
    std::unique_lock<std::shared_mutex> lock(data.mutex);
    QList<QSslCertificate> &certificates = data.acceptedCertificates[host.toLower()];
    if (!certificates.contains(certificate))
        certificates.append(certificate);
}

bool FileDownloaderFactory::isCertificateAccepted(
    const QString &host, const QSslCertificate &certificate)
{
    if (host.isEmpty() || certificate.isNull())
        return false;
    const FileDownloaderFactoryData &data = *instance().d;
    std::shared_lock<std::shared_mutex> lock(data.mutex);
    return data.acceptedCertificates.value(host.toLower()).contains(certificate);
}

void FileDownloaderFactory::clearAcceptedCertificates()
{
    FileDownloaderFactoryData &data = *instance().d;
    std::unique_lock<std::shared_mutex> lock(data.mutex);
    data.acceptedCertificates.clear();
}

} // namespace LumoUpdater
