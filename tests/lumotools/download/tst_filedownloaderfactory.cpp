/*
 * Tests how FileDownloaderFactory picks a downloader by scheme, hands its settings on to it and
 * remembers accepted certificates per host. Settings and certificates are changed through static
 * calls and outlast a single test, so cleanup() resets them each time. The last test reads this
 * shared state on worker threads while the main thread changes it. A proxy factory with a fixed
 * answer and certificates read from PEM files give known values to compare with.
 */
#include "lumotools/download/downloadschemes.h"
#include "lumotools/download/filedownloaderfactory.h"
#include "lumotools/download/filedownloaderproxyfactory.h"
#include "lumotools/download/localfiledownloader.h"
#include "lumotools/download/resourcefiledownloader.h"

#include <QSslSocket>
#include <QtConcurrent>
#include <QtTest>

#include <atomic>

using LumoUpdater::FileDownloader;
using LumoUpdater::FileDownloaderFactory;
using LumoUpdater::FileDownloaderProxyFactory;

namespace {

// Gives the same proxy for any query, so a test can tell by the host name that a copy still works.
class FixedProxyFactory : public FileDownloaderProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override
    {
        return { QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128) };
    }
    // The copy is allocated with new and belongs to the caller.
    FileDownloaderProxyFactory *clone() const override { return new FixedProxyFactory(*this); }
};

// Reads a certificate from the test data directory. SANDREL_TEST_DATA has to be a string literal,
// as it is joined with "/" at compile time.
QSslCertificate certificate(const char *name)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(
        QStringLiteral(SANDREL_TEST_DATA "/") + QLatin1String(name) + QLatin1String(".pem"));
    // If the file is absent or holds no certificate the list is empty, and value(0) then gives a
    // null certificate instead of reading out of range.
    return certificates.value(0);
}

} // namespace

class tst_FileDownloaderFactory : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and data row, even a failed one, so no setting
    // leaks into the next.
    void cleanup()
    {
        FileDownloaderFactory::setFollowRedirects(false);
        FileDownloaderFactory::setProxyFactory(nullptr);
        FileDownloaderFactory::clearAcceptedCertificates();
    }

    void supportedSchemes_listsSchemesInOrder()
    {
        // The expected list contains https, so a build or machine without SSL support is reported
        // here first.
        QVERIFY(QSslSocket::supportsSsl());
        // The lists are compared element by element, so the order counts as well as the content.
        const QStringList expected { QStringLiteral("file"), QStringLiteral("ftp"),
            QStringLiteral("http"), QStringLiteral("resource"), QStringLiteral("https") };
        QCOMPARE(FileDownloaderFactory::supportedSchemes(), expected);
        // Repository addresses are checked against the same list.
        QCOMPARE(LumoUpdater::supportedDownloadSchemes(), expected);
        // This check ignores case, while create() below takes the exact lower-case scheme only.
        QVERIFY(FileDownloaderFactory::isSupportedScheme(QStringLiteral("FILE")));
        QVERIFY(FileDownloaderFactory::isSupportedScheme(QStringLiteral("Https")));
        QVERIFY(!FileDownloaderFactory::isSupportedScheme(QStringLiteral("gopher")));
    }

    void create_makesDownloaderForExactScheme_data()
    {
        QTest::addColumn<QString>("scheme");
        // An empty class name marks a scheme for which create() must return null.
        QTest::addColumn<QString>("className");
        QTest::newRow("file") << "file"
                              << "LumoUpdater::LocalFileDownloader";
        QTest::newRow("resource") << "resource"
                                  << "LumoUpdater::ResourceFileDownloader";
        QTest::newRow("upper case") << "FILE" << QString();
        QTest::newRow("unknown") << "gopher" << QString();
    }

    void create_makesDownloaderForExactScheme()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, className);
        // The parent owns the downloader and deletes it when the test function ends.
        QObject parent;
        FileDownloader *downloader = FileDownloaderFactory::instance().create(scheme, &parent);
        if (className.isEmpty()) {
            QVERIFY(!downloader);
            return;
        }
        QVERIFY(downloader);
        // The meta-object gives the class name with its namespace, so the rows have to spell it in
        // full.
        QCOMPARE(QString::fromLatin1(downloader->metaObject()->className()), className);
        QCOMPARE(downloader->parent(), &parent);
        QCOMPARE(downloader->scheme(), scheme);
    }

    void create_handsOnSettings()
    {
        // The settings are made before create(), as the new downloader is expected to carry them.
        FileDownloaderFactory::setFollowRedirects(true);
        FileDownloaderFactory::setProxyFactory(new FixedProxyFactory);
        // Created without a parent, so the unique_ptr is the only owner.
        std::unique_ptr<FileDownloader> downloader(
            FileDownloaderFactory::instance().create(QStringLiteral("file")));
        QVERIFY(downloader->followRedirects());
        QVERIFY(!downloader->ignoreSslErrors());

        // Each call gives a new copy; deleting it leaves the downloader's own intact.
        std::unique_ptr<FileDownloaderProxyFactory> first(downloader->proxyFactory());
        std::unique_ptr<FileDownloaderProxyFactory> second(downloader->proxyFactory());
        QVERIFY(first && second);
        QVERIFY(first.get() != second.get());
        first.reset();
        QCOMPARE(second->queryProxy().value(0).hostName(), QStringLiteral("proxy.example"));

        // Once the settings are taken back, a new downloader has neither redirects nor a proxy
        // factory.
        FileDownloaderFactory::setProxyFactory(nullptr);
        FileDownloaderFactory::setFollowRedirects(false);
        std::unique_ptr<FileDownloader> plain(
            FileDownloaderFactory::instance().create(QStringLiteral("resource")));
        QVERIFY(!plain->followRedirects());
        QVERIFY(!plain->proxyFactory());
    }

    void acceptCertificate_holdsForThatHostOnly()
    {
        const QSslCertificate first = certificate("first");
        const QSslCertificate second = certificate("second");
        // Stops here if a test file could not be read; otherwise the checks below would compare
        // null certificates.
        QVERIFY(!first.isNull());
        QVERIFY(!second.isNull());

        QVERIFY(!FileDownloaderFactory::isCertificateAccepted(QStringLiteral("a.example"), first));
        FileDownloaderFactory::acceptCertificate(QStringLiteral("a.example"), first);
        QVERIFY(FileDownloaderFactory::isCertificateAccepted(QStringLiteral("a.example"), first));
        // Host names are compared without regard to case.
        QVERIFY(FileDownloaderFactory::isCertificateAccepted(QStringLiteral("A.Example"), first));
        QVERIFY(!FileDownloaderFactory::isCertificateAccepted(QStringLiteral("b.example"), first));
        // Acceptance belongs to the pair of host and certificate: another certificate from the
        // same host is still refused.
        QVERIFY(!FileDownloaderFactory::isCertificateAccepted(QStringLiteral("a.example"), second));
        // An empty host name matches no accepted entry.
        QVERIFY(!FileDownloaderFactory::isCertificateAccepted(QString(), first));

        FileDownloaderFactory::clearAcceptedCertificates();
        QVERIFY(!FileDownloaderFactory::isCertificateAccepted(QStringLiteral("a.example"), first));
    }

    // Downloads on worker threads ask for accepted certificates while the user accepts one on
    // the main thread.
    void acceptCertificate_isSafeWhileWorkersRead()
    {
        // The workers use this and the next two locals by reference, so they must have ended
        // before the function returns.
        const QSslCertificate first = certificate("first");
        std::atomic<bool> stop { false };
        std::atomic<int> seen { 0 };
        QList<QFuture<void>> readers;
        for (int i = 0; i < 4; ++i) {
            readers << QtConcurrent::run([&] {
                while (!stop) {
                    // A reader asks for the same host until it is accepted, then moves on: seen =
                    // 0 asks for host0, seen = 49 for host49 and seen = 50 for host0 again.
                    if (FileDownloaderFactory::isCertificateAccepted(
                            QStringLiteral("host%1.example").arg(seen % 50), first))
                        ++seen;
                    // Creating a downloader reads the factory settings while the main thread
                    // switches redirects on and off below.
                    std::unique_ptr<FileDownloader> d(
                        FileDownloaderFactory::instance().create(QStringLiteral("file")));
                }
            });
        }
        for (int i = 0; i < 50; ++i) {
            FileDownloaderFactory::acceptCertificate(
                QStringLiteral("host%1.example").arg(i), first);
            FileDownloaderFactory::setFollowRedirects(i % 2 == 0);
        }
        // The readers loop until this is set, so waiting for them first would never end.
        stop = true;
        for (QFuture<void> &reader : readers)
            reader.waitForFinished();
        // These checks come after the wait because a failing QVERIFY returns at once, which would
        // destroy the locals under running readers. They show that no entry was lost.
        for (int i = 0; i < 50; ++i) {
            QVERIFY(FileDownloaderFactory::isCertificateAccepted(
                QStringLiteral("host%1.example").arg(i), first));
        }
    }
};

// A QCoreApplication is enough, as nothing here needs a window.
QTEST_GUILESS_MAIN(tst_FileDownloaderFactory)

#include "tst_filedownloaderfactory.moc"
