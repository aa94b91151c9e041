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
    // Whether TLS works is asked when https is first asked for: the question loads the TLS
    // library, which a run from local or plain http repositories never needs.
    std::once_flag httpsChecked;
    bool httpsSupported = false;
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
    // Registered now, so the table never changes while downloaders are made on other threads;
    // served only once TLS is known to work.
    registerProduct<HttpDownloader>(QLatin1String("https"));
}

bool FileDownloaderFactory::supportsHttps() const
{
    std::call_once(d->httpsChecked, [this] {
        d->httpsSupported = QSslSocket::supportsSsl();
        if (!d->httpsSupported) {
            qCWarning(Nuvex::lcInstallerInstallLog)
                << "Cannot register file downloader for https protocol: "
                   "QSslSocket::supportsSsl() returns false";
        }
    });
    return d->httpsSupported;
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
    if (scheme == QLatin1String("https") && !supportsHttps())
        return nullptr;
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
    const FileDownloaderFactory &factory = instance();
    QStringList schemes = factory.d->supportedSchemes;
    if (factory.supportsHttps())
        schemes.append(QStringLiteral("https"));
    return schemes;
}

bool FileDownloaderFactory::isSupportedScheme(const QString &scheme)
{
    const FileDownloaderFactory &factory = instance();
    if (scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        return factory.supportsHttps();
    return factory.d->supportedSchemes.contains(scheme, Qt::CaseInsensitive);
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
