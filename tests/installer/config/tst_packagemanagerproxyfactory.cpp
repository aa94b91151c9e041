/*
 * Checks which proxy a PackageManagerProxyFactory answers for a query under each proxy type, how
 * stored credentials reach that answer, and that clones and settings are copies. Most tests build
 * Settings with proxySettings(), hand them to a factory and read the single answer through
 * onlyProxy(). The system proxy cases rest on environment variables that initTestCase() sets
 * before any test runs. The last test queries and clones one factory on a second thread while the
 * main thread replaces its settings and credentials.
 */
#include "installer/config/packagemanagerproxyfactory.h"
#include "installer/config/settings.h"

#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace Nuvex;

// addColumn and QFETCH carry the enum through Qt's meta-type system. The macro specialises a Qt
// template, so it stands at global scope with the full name.
Q_DECLARE_METATYPE(Nuvex::Settings::ProxyType)

static const QNetworkProxy scFtpProxy(QNetworkProxy::FtpCachingProxy, "ftp.proxy", 2121);
// Differs from the FTP proxy in type, host and port, so a mix-up of the two fails the comparisons.
static const QNetworkProxy scHttpProxy(QNetworkProxy::HttpProxy, "http.proxy", 3128);

// Both proxies are filled in for every type, so a row that expects no proxy or the system's shows
// that the type decides, not a missing entry.
static Settings proxySettings(Settings::ProxyType type)
{
    Settings settings;
    settings.setProxyType(type);
    settings.setFtpProxy(scFtpProxy);
    settings.setHttpProxy(scHttpProxy);
    return settings;
}

// Ends the whole test program when the count is not one, which also keeps first() from running on
// an empty list. QCOMPARE cannot be used here, because on failure it returns without a value.
static QNetworkProxy onlyProxy(PackageManagerProxyFactory &factory, const QNetworkProxyQuery &query)
{
    const QList<QNetworkProxy> proxies = factory.queryProxy(query);
    if (proxies.size() != 1)
        qFatal("Expected one proxy, got %d", int(proxies.size()));
    return proxies.first();
}

class tst_PackageManagerProxyFactory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The system proxy configuration of this platform comes from the environment.
        qputenv("http_proxy", "http://system.proxy:8080");
        // The port differs from that of http_proxy, so an answer shows which variable it came
        // from: 8080 for http, 9090 for https.
        qputenv("https_proxy", "http://system.proxy:9090");
        // Values inherited from the machine could exempt a host or add another proxy, and so
        // change the expected answers.
        qunsetenv("no_proxy");
        qunsetenv("ftp_proxy");
        qunsetenv("all_proxy");
    }

    void queryProxy_followsTheProxyType_data()
    {
        QTest::addColumn<Settings::ProxyType>("type");
        QTest::addColumn<QNetworkProxyQuery>("query");
        QTest::addColumn<QNetworkProxy>("expected");

        const auto url = [](const char *text) { return QNetworkProxyQuery(QUrl(text)); };
        // A plain socket query has a host and port but no URL, so there is no http or ftp scheme
        // to choose a proxy by.
        const QNetworkProxyQuery socket(
            "example.com", 443, QString(), QNetworkProxyQuery::TcpSocket);
        const QNetworkProxy none(QNetworkProxy::NoProxy);
        // A default-constructed proxy has the type DefaultProxy, an empty host and port 0, which
        // is distinct from NoProxy above.
        const QNetworkProxy standard;

        QTest::newRow("none, https") << Settings::NoProxyType << url("https://example.com") << none;
        QTest::newRow("none, socket") << Settings::NoProxyType << socket << none;

        const auto user = Settings::UserDefinedProxyType;
        QTest::newRow("user, ftp") << user << url("ftp://example.com/x") << scFtpProxy;
        QTest::newRow("user, http") << user << url("http://example.com/x") << scHttpProxy;
        QTest::newRow("user, https") << user << url("https://example.com/x") << scHttpProxy;
        QTest::newRow("user, file") << user << url("file:///opt/repo") << standard;
        QTest::newRow("user, resource") << user << url("resource://metadata/") << standard;
        QTest::newRow("user, socket") << user << socket << standard;
        // The number 5 is cast straight to the enum; the row expects the same HTTP proxy that the
        // user-defined type gives for this URL.
        QTest::newRow("other value, http")
            << Settings::ProxyType(5) << url("http://example.com/x") << scHttpProxy;

        QTest::newRow("system, http")
            << Settings::SystemProxyType << url("http://example.com/x")
            << QNetworkProxy(QNetworkProxy::HttpProxy, "system.proxy", 8080);
        QTest::newRow("system, https")
            << Settings::SystemProxyType << url("https://example.com/x")
            << QNetworkProxy(QNetworkProxy::HttpProxy, "system.proxy", 9090);
    }

    void queryProxy_followsTheProxyType()
    {
        QFETCH(Settings::ProxyType, type);
        QFETCH(QNetworkProxyQuery, query);
        QFETCH(QNetworkProxy, expected);

        PackageManagerProxyFactory factory(proxySettings(type));
        const QNetworkProxy proxy = onlyProxy(factory, query);
        QCOMPARE(proxy.type(), expected.type());
        QCOMPARE(proxy.hostName(), expected.hostName());
        QCOMPARE(proxy.port(), expected.port());
        // No credentials were given to this factory, so none may appear in the answer, whichever
        // type is set.
        QVERIFY(proxy.user().isEmpty());
        QVERIFY(proxy.password().isEmpty());
    }

    void credentials_applyToTheirHostAndPort()
    {
        PackageManagerProxyFactory factory(proxySettings(Settings::UserDefinedProxyType));
        factory.setProxyCredentials(scHttpProxy, "first", "one");
        // The same host and port again: the later pair replaces the first, as the checks for
        // "second" and "two" show.
        factory.setProxyCredentials(scHttpProxy, "second", "two");
        factory.setProxyCredentials(
            QNetworkProxy(QNetworkProxy::HttpProxy, "http.proxy", 1), "wrong", "port");

        const QNetworkProxy proxy = onlyProxy(factory, QNetworkProxyQuery(QUrl("https://x.org")));
        QCOMPARE(proxy.hostName(), QLatin1String("http.proxy"));
        QCOMPARE(proxy.user(), QLatin1String("second"));
        QCOMPARE(proxy.password(), QLatin1String("two"));
        QVERIFY(onlyProxy(factory, QNetworkProxyQuery(QUrl("ftp://x.org"))).user().isEmpty());
    }

    void credentials_applyToSystemProxies()
    {
        PackageManagerProxyFactory factory(proxySettings(Settings::SystemProxyType));
        // Host and port must equal those in http_proxy, since a system proxy is matched by them
        // just as a configured one is.
        factory.setProxyCredentials(
            QNetworkProxy(QNetworkProxy::HttpProxy, "system.proxy", 8080), "user", "secret");
        const QNetworkProxy http = onlyProxy(factory, QNetworkProxyQuery(QUrl("http://x.org")));
        QCOMPARE(http.user(), QLatin1String("user"));
        QCOMPARE(http.password(), QLatin1String("secret"));
        // Same host, another port: not these credentials.
        const QNetworkProxy https = onlyProxy(factory, QNetworkProxyQuery(QUrl("https://x.org")));
        QCOMPARE(https.port(), quint16(9090));
        QVERIFY(https.user().isEmpty());
    }

    void clone_copiesSettingsAndCredentialsOfTheMoment()
    {
        PackageManagerProxyFactory factory(proxySettings(Settings::UserDefinedProxyType));
        // Taken before the credentials are stored, so this clone must go on answering without a
        // user. The caller owns what clone() returns.
        std::unique_ptr<PackageManagerProxyFactory> before(factory.clone());
        factory.setProxyCredentials(scHttpProxy, "user", "secret");
        std::unique_ptr<LumoUpdater::FileDownloaderProxyFactory> after(factory.clone());

        const QNetworkProxyQuery query(QUrl("http://x.org"));
        QVERIFY(before->queryProxy(query).first().user().isEmpty());
        QCOMPARE(before->queryProxy(query).first().hostName(), QLatin1String("http.proxy"));
        QCOMPARE(after->queryProxy(query).first().user(), QLatin1String("user"));
    }

    void settings_areASnapshot()
    {
        Settings settings = proxySettings(Settings::UserDefinedProxyType);
        PackageManagerProxyFactory factory(settings);
        // Changes only the local object; the factory keeps answering http.proxy until
        // setSettings() passes the new type on.
        settings.setProxyType(Settings::NoProxyType);

        const QNetworkProxyQuery query(QUrl("http://x.org"));
        QCOMPARE(onlyProxy(factory, query).hostName(), QLatin1String("http.proxy"));
        factory.setSettings(settings);
        QCOMPARE(onlyProxy(factory, query).type(), QNetworkProxy::NoProxy);
    }

    void queriesOnAnotherThread_seeOneConsistentSetting()
    {
        Settings first;
        first.setProxyType(Settings::UserDefinedProxyType);
        first.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "first.proxy", 1111));
        Settings second;
        second.setProxyType(Settings::UserDefinedProxyType);
        second.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "second.proxy", 2222));

        PackageManagerProxyFactory factory(first);
        std::atomic<bool> stop { false };
        std::atomic<int> inconsistent { 0 };
        std::atomic<int> answered { 0 };
        std::thread network([&] {
            const QNetworkProxyQuery query(QUrl("https://example.com/repo"));
            while (!stop.load()) {
                const QNetworkProxy proxy = factory.queryProxy(query).first();
                // Host and port must come from the same settings: first.proxy with port 2222 would
                // mean an answer mixed from two writes.
                const bool known
                    = (proxy.hostName() == QLatin1String("first.proxy") && proxy.port() == 1111)
                    || (proxy.hostName() == QLatin1String("second.proxy") && proxy.port() == 2222);
                // Counted here and compared after the join. A failing QCOMPARE would return from
                // the lambda and end the thread, and the loop below could then wait for its 100
                // answers without end.
                if (!known)
                    ++inconsistent;
                ++answered;
                std::unique_ptr<PackageManagerProxyFactory> copy(factory.clone());
                copy->queryProxy(query);
            }
        });

        // Runs at least 2000 rounds, and longer until 100 queries are answered, so a thread that
        // starts late still overlaps with the writes. Round 0 sets second, round 1 sets first.
        for (int i = 0; i < 2000 || answered.load() < 100; ++i) {
            factory.setSettings(i % 2 ? first : second);
            factory.setProxyCredentials(i % 2 ? first.httpProxy() : second.httpProxy(),
                QString::number(i), QLatin1String("secret"));
            // The main thread keeps writing its own settings while the factory is queried.
            first.setFtpProxy(QNetworkProxy(QNetworkProxy::FtpCachingProxy, "f", quint16(i)));
        }
        // Must come before join(), which otherwise waits forever. After the join the counter is
        // final.
        stop = true;
        network.join();
        QCOMPARE(inconsistent.load(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_PackageManagerProxyFactory)

#include "tst_packagemanagerproxyfactory.moc"
