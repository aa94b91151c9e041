// The proxy settings reach every download made after they change, also once credentials were
// entered for a proxy: two real web servers stand in for the proxies, each logging what it was
// asked.

#include "nginxserver.h"

#include "installer/config/packagemanagerproxyfactory.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "lumotools/download/filedownloader.h"
#include "lumotools/download/filedownloaderfactory.h"

#include <QNetworkProxy>
#include <QtTest>

#include <memory>

using namespace Nuvex;
using LumoUpdater::FileDownloader;
using LumoUpdater::FileDownloaderFactory;

namespace {

QNetworkProxy httpProxy(const NginxServer &server)
{
    return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.port());
}

// Downloads the address through the downloader factory, as the payload downloads do; whether
// it arrived.
bool download(const QUrl &url)
{
    std::unique_ptr<FileDownloader> downloader(
        FileDownloaderFactory::instance().create(url.scheme()));
    downloader->setUrl(url);
    QEventLoop loop;
    QObject::connect(
        downloader.get(), &FileDownloader::downloadCompleted, &loop, &QEventLoop::quit);
    QObject::connect(downloader.get(), &FileDownloader::downloadAborted, &loop, &QEventLoop::quit);
    QObject::connect(downloader.get(), &FileDownloader::downloadCanceled, &loop, &QEventLoop::quit);
    QTimer::singleShot(Deadline::Hang, &loop, &QEventLoop::quit);
    downloader->download();
    loop.exec();
    return downloader->isDownloaded();
}

void changeProxy(PackageManagerCore *core, Settings::ProxyType type, const QNetworkProxy &proxy)
{
    core->settings().setProxyType(type);
    core->settings().setHttpProxy(proxy);
    core->networkSettingsChanged();
}

} // namespace

class tst_ProxyChanges : public QObject
{
    Q_OBJECT

private slots:
    void settingsChangedAfterCredentials_reachTheNextDownload()
    {
        // B asks every client for proxy credentials; C serves what it is asked for.
        NginxServer::Options asking;
        asking.askForProxyCredentials = true;
        NginxServer proxyB(asking);
        NginxServer proxyC;
        QVERIFY2(proxyB.start(), qPrintable(proxyB.errorText()));
        writeRandomFile(proxyC, QStringLiteral("file.bin"), 4096);
        QVERIFY2(proxyC.start(), qPrintable(proxyC.errorText()));

        PackageManagerCore core;
        changeProxy(&core, Settings::UserDefinedProxyType, httpProxy(proxyB));
        // Credentials entered for B, as the metadata job stores them.
        PackageManagerProxyFactory *withCredentials = core.proxyFactory();
        withCredentials->setProxyCredentials(
            httpProxy(proxyB), QStringLiteral("pat"), QStringLiteral("secret"));
        core.setProxyFactory(withCredentials);

        // Through C: its log has the request, B's has none.
        const QUrl through = QUrl(QStringLiteral("http://repository.example/file.bin"));
        changeProxy(&core, Settings::UserDefinedProxyType, httpProxy(proxyC));
        QVERIFY(download(through));
        // A proxy logs a request once it has ended it, which may be after the client saw its end.
        QTRY_VERIFY2(proxyC.accessLog().join(QLatin1Char('\n')).contains(QLatin1String("file.bin")),
            qPrintable(proxyC.accessLog().join(QLatin1Char('\n'))));
        QVERIFY2(
            proxyB.accessLog().isEmpty(), qPrintable(proxyB.accessLog().join(QLatin1Char('\n'))));

        // No proxy: straight to the server.
        changeProxy(&core, Settings::NoProxyType, QNetworkProxy());
        QVERIFY(download(proxyC.url(QStringLiteral("/file.bin"))));
        QVERIFY2(
            proxyB.accessLog().isEmpty(), qPrintable(proxyB.accessLog().join(QLatin1Char('\n'))));

        // Back to B: the credentials entered for it are still there.
        changeProxy(&core, Settings::UserDefinedProxyType, httpProxy(proxyB));
        std::unique_ptr<PackageManagerProxyFactory> factory(core.proxyFactory());
        const QList<QNetworkProxy> proxies = factory->queryProxy(QNetworkProxyQuery(through));
        QCOMPARE(proxies.size(), 1);
        QCOMPARE(proxies.first().port(), proxyB.port());
        QCOMPARE(proxies.first().user(), QStringLiteral("pat"));
        QCOMPARE(proxies.first().password(), QStringLiteral("secret"));
        QVERIFY(!download(through));
        QTRY_VERIFY(!proxyB.accessLog().isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_ProxyChanges)

#include "tst_proxychanges.moc"
