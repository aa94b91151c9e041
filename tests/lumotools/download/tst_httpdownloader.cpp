#include "lumotools/download/filedownloaderfactory.h"
#include "lumotools/download/httpdownloader.h"

#include "encodedbodies.h"
#include "ftpserver.h"
#include "hostilehttpserver.h"
#include "nginxserver.h"
#include "rawhttpserver.h"
#include "scriptedquestions.h"
#include "smalltmpfs.h"
#include "testfiles.h"

#include "lumotools/download/transferwatch.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

using LumoUpdater::FileDownloader;
using LumoUpdater::FileDownloaderFactory;
using LumoUpdater::HttpDownloader;

namespace {

struct Outcome
{
    int completed = 0;
    int aborted = 0;
    int canceled = 0;
    QString error;
    QVector<double> progress;
};

// Runs the download until it ends, then a little longer, so that a second report after the
// first would be seen too.
Outcome runToEnd(FileDownloader *downloader)
{
    Outcome outcome;
    QEventLoop loop;
    QObject::connect(downloader, &FileDownloader::downloadCompleted, &loop, [&] {
        ++outcome.completed;
        loop.quit();
    });
    QObject::connect(
        downloader, &FileDownloader::downloadAborted, &loop, [&](const QString &error) {
            ++outcome.aborted;
            outcome.error = error;
            loop.quit();
        });
    QObject::connect(downloader, &FileDownloader::downloadCanceled, &loop, [&] {
        ++outcome.canceled;
        loop.quit();
    });
    QObject::connect(downloader, QOverload<double>::of(&FileDownloader::downloadProgress), &loop,
        [&](double progress) { outcome.progress.append(progress); });
    QTimer::singleShot(Deadline::Hang, &loop, &QEventLoop::quit);
    downloader->download();
    loop.exec();
    // A check that nothing more comes: a slow machine only makes it pass more easily.
    QTest::qWait(200);
    return outcome;
}

std::unique_ptr<FileDownloader> makeDownloader(const QUrl &url)
{
    std::unique_ptr<FileDownloader> downloader(
        FileDownloaderFactory::instance().create(url.scheme()));
    if (downloader)
        downloader->setUrl(url);
    return downloader;
}

QByteArray sha1sum(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("sha1sum"), { path });
    process.waitForFinished(Deadline::Program);
    return process.readAllStandardOutput().left(40);
}

// Watches the requests a downloader sends through its network access manager: those that
// resume a transfer (they carry a Range header), when they are sent and when they end. A test
// acts on these events instead of guessing when the downloader's deadline passes.
class ResumptionWatch : public QObject
{
public:
    explicit ResumptionWatch(FileDownloader *downloader)
    {
        const auto managers = downloader->findChildren<QNetworkAccessManager *>();
        for (QNetworkAccessManager *manager : managers) {
            manager->installEventFilter(this);
            // The manager reports the end of a reply before the downloader hears of it; what
            // is queued from here runs once the downloader has handled the end.
            connect(manager, &QNetworkAccessManager::finished, this, [this](QNetworkReply *reply) {
                if (isResumption(reply) && onEnded)
                    onEnded(reply);
            });
        }
    }

    // Called for every resumption once it is sent, and for every one that ended.
    std::function<void()> onSent;
    std::function<void(QNetworkReply *)> onEnded;
    int sent() const { return m_sent; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::ChildAdded)
            return false;
        // The reply is still being made here; its request is looked at once it is sent.
        const QPointer<QObject> child = static_cast<QChildEvent *>(event)->child();
        QMetaObject::invokeMethod(
            this,
            [this, child] {
                if (!isResumption(qobject_cast<QNetworkReply *>(child.data())))
                    return;
                ++m_sent;
                if (onSent)
                    onSent();
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    static bool isResumption(const QNetworkReply *reply)
    {
        return reply && reply->request().hasRawHeader("Range");
    }

    int m_sent = 0;
};

// The toolkit's FTP connections, seen as they receive their first events: they belong to no
// object the test can reach, and go through a deferred deletion once the server has answered
// their closing, when their network access manager is gone.
class FtpConnections : public QObject
{
public:
    FtpConnections() { QCoreApplication::instance()->installEventFilter(this); }
    ~FtpConnections() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool allGone() const
    {
        return std::all_of(m_seen.cbegin(), m_seen.cend(),
            [](const QPointer<QObject> &connection) { return connection.isNull(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *) override
    {
        if (watched->inherits("QFtp")
            && std::none_of(m_seen.cbegin(), m_seen.cend(),
                [watched](const QPointer<QObject> &seen) { return seen == watched; })) {
            m_seen.append(watched);
        }
        return false;
    }

private:
    QVector<QPointer<QObject>> m_seen;
};

} // namespace

class tst_HttpDownloader : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_temp;

    // Runs the test function again in a process of its own, in a network namespace of its own
    // (as root; elsewhere it cannot, and the test says so), and with the names of the hosts file
    // given (in a mount namespace of its own) when there are any.
    void runInNetworkNamespace(const QString &function, const QByteArray &hosts = QByteArray())
    {
        QProcess inside;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SANDREL_TEST_IN_NETWORK_NAMESPACE"), "1");
        environment.insert(QStringLiteral("TMPDIR"), m_temp.path());
        inside.setProcessEnvironment(environment);
        inside.setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments { QStringLiteral("--net") };
        QTemporaryDir names;
        if (hosts.isEmpty()) {
            arguments << QCoreApplication::applicationFilePath() << function;
        } else {
            const QString hostsFile = names.filePath(QStringLiteral("hosts"));
            QFile file(hostsFile);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(hosts) == hosts.size());
            file.close();
            // The arguments reach the shell as its own, never as text it parses.
            arguments << QStringLiteral("--mount") << QStringLiteral("sh") << QStringLiteral("-c")
                      << QStringLiteral("mount --bind \"$0\" /etc/hosts && exec \"$1\" \"$2\"")
                      << hostsFile << QCoreApplication::applicationFilePath() << function;
        }
        inside.start(QStringLiteral("unshare"), arguments);
        QVERIFY(inside.waitForStarted());
        QVERIFY(inside.waitForFinished(Deadline::Program));
        const QString output = QString::fromLocal8Bit(inside.readAll());
        if (output.contains(QLatin1String("unshare failed")))
            QSKIP(qPrintable(QStringLiteral("No network namespace here: ") + output));
        QVERIFY2(inside.exitStatus() == QProcess::NormalExit && inside.exitCode() == 0,
            qPrintable(output));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        // Temporary destinations land here, where the test can see what is left behind.
        qputenv("TMPDIR", m_temp.path().toLocal8Bit());
    }

    void cleanup()
    {
        FileDownloaderFactory::setFollowRedirects(false);
        FileDownloaderFactory::clearAcceptedCertificates();
        FileDownloader::setDownloadDeadlineIntervalForTesting(0);
        QVERIFY(QDir(m_temp.path()).entryList(QDir::Files).isEmpty());
    }

    void factory_createsNetworkDownloaders_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("http") << QStringLiteral("http");
        QTest::newRow("https") << QStringLiteral("https");
        QTest::newRow("ftp") << QStringLiteral("ftp");
    }

    void factory_createsNetworkDownloaders()
    {
        QFETCH(QString, scheme);
        std::unique_ptr<FileDownloader> downloader(
            FileDownloaderFactory::instance().create(scheme));
        QVERIFY(qobject_cast<HttpDownloader *>(downloader.get()));
        QCOMPARE(downloader->scheme(), QStringLiteral("http"));
        QVERIFY(downloader->canDownload());
    }

    void download_largeFileArrivesWithDigestAndGrowingProgress()
    {
        // The network layer reports progress at most every 100 ms: the server sends slowly
        // enough that the transfer takes over a second (nginx lets a request send up to twice
        // its rate at once, so 20 MB at 8 MB/s last at least one second), whatever the machine.
        NginxServer::Options options;
        options.rateLimit = QStringLiteral("8m");
        NginxServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString source = writeRandomFile(server, QStringLiteral("large.bin"), 20 << 20);
        const QByteArray expected = sha1sum(source);
        QCOMPARE(expected.size(), 40);

        auto downloader = makeDownloader(server.url(QStringLiteral("/large.bin")));
        const Outcome outcome = runToEnd(downloader.get());
        QCOMPARE(outcome.aborted, 0);
        QCOMPARE(outcome.canceled, 0);
        QCOMPARE(outcome.completed, 1);
        QVERIFY(downloader->isDownloaded());
        QCOMPARE(downloader->sha1Sum().toHex(), expected);
        QCOMPARE(sha1sum(downloader->downloadedFileName()), expected);

        QVERIFY(outcome.progress.size() > 1);
        for (int i = 1; i < outcome.progress.size(); ++i)
            QVERIFY2(outcome.progress.at(i) >= outcome.progress.at(i - 1),
                qPrintable(QString::number(i)));
        QCOMPARE(outcome.progress.constLast(), 1.0);
        QCOMPARE(downloader->getBytesReceived(), qint64(20 << 20));

        const QString received = downloader->downloadedFileName();
        downloader.reset(); // removes its file
        QVERIFY(!QFile::exists(received));
    }

    // Transfers from a real FTP server: anonymous and with the user in the address. A missing
    // file ends with the toolkit's text; a wrong password, which the server refuses, asks the
    // questions once and ends as refused. No text carries the password.
    void ftp_transfer_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("errorStart");
        QTest::newRow("anonymous")
            << QStringLiteral("/large.bin") << QString() << QString() << QString();
        QTest::newRow("user and password")
            << QStringLiteral("/large.bin") << QStringLiteral("alice")
            << QStringLiteral("ftp-s3cret") << QString();
        QTest::newRow("missing file") << QStringLiteral("/missing.bin") << QString() << QString()
                                      << QStringLiteral("Error while downloading %1: ");
        QTest::newRow("wrong password")
            << QStringLiteral("/large.bin") << QStringLiteral("alice")
            << QStringLiteral("wr0ng-s3cret") << QStringLiteral("Authentication request canceled.");
    }

    void ftp_transfer()
    {
        QFETCH(QString, path);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, errorStart);
        FtpServer server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString source
            = writeRandomFile(server.documentRoot(), QStringLiteral("large.bin"), 4 << 20);
        QUrl url = server.url(path);
        url.setUserName(user);
        url.setPassword(password);
        ScriptedQuestions questions;

        FtpConnections connections;
        auto downloader = makeDownloader(url);
        // The toolkit's FTP connection is let go through a deferred deletion; deleted here, it
        // is not left behind for the end of the process.
        const auto releaseConnections = qScopeGuard([&downloader, &connections] {
            downloader.reset();
            QTRY_VERIFY(connections.allGone());
        });
        QVERIFY(qobject_cast<HttpDownloader *>(downloader.get()));
        const Outcome outcome = runToEnd(downloader.get());
        if (!errorStart.isEmpty()) {
            QCOMPARE(outcome.completed, 0);
            QCOMPARE(outcome.aborted, 1);
            QVERIFY2(!outcome.error.contains(QLatin1String("s3cret")), qPrintable(outcome.error));
            QVERIFY2(outcome.error.startsWith(errorStart.arg(url.toString(QUrl::RemovePassword))),
                qPrintable(outcome.error));
            QCOMPARE(questions.credentialQuestions, password.isEmpty() ? 0 : 1);
            QVERIFY(!downloader->isDownloaded());
            QVERIFY(downloader->downloadedFileName().isEmpty());
            return;
        }
        QCOMPARE(outcome.canceled, 0);
        QCOMPARE(outcome.aborted, 0);
        QCOMPARE(outcome.completed, 1);
        QCOMPARE(questions.credentialQuestions, 0);
        QCOMPARE(downloader->sha1Sum().toHex(), sha1sum(source));
        QCOMPARE(sha1sum(downloader->downloadedFileName()), sha1sum(source));
        for (int i = 1; i < outcome.progress.size(); ++i)
            QVERIFY(outcome.progress.at(i) >= outcome.progress.at(i - 1));
        QCOMPARE(outcome.progress.constLast(), 1.0);
    }

    void download_toNamedFile()
    {
        NginxServer server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString source = writeRandomFile(server, QStringLiteral("small.bin"), 100000);
        QTemporaryDir target;
        const QString name = target.filePath(QStringLiteral("small.bin"));

        auto downloader = makeDownloader(server.url(QStringLiteral("/small.bin")));
        downloader->setDownloadedFileName(name);
        downloader->setAutoRemoveDownloadedFile(false);
        const Outcome outcome = runToEnd(downloader.get());
        QCOMPARE(outcome.completed, 1);
        QCOMPARE(downloader->downloadedFileName(), name);
        QCOMPARE(TestFiles::readFile(name), TestFiles::readFile(source));
    }

    void download_notFoundAbortsWithToolkitText()
    {
        NginxServer server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QUrl url = server.url(QStringLiteral("/missing.bin"));

        auto downloader = makeDownloader(url);
        const Outcome outcome = runToEnd(downloader.get());
        QCOMPARE(outcome.completed, 0);
        QCOMPARE(outcome.canceled, 0);
        QCOMPARE(outcome.aborted, 1);
        QCOMPARE(outcome.error,
            QStringLiteral("Error transferring %1 - server replied: Not Found")
                .arg(url.toString()));
        QCOMPARE(downloader->errorString(), outcome.error);
        QVERIFY(!downloader->isDownloaded());
        QVERIFY(downloader->downloadedFileName().isEmpty());
    }

    void download_errorTextKeepsThePasswordOfTheAddressOut()
    {
        NginxServer server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        QUrl url = server.url(QStringLiteral("/missing.bin"));
        url.setUserName(QStringLiteral("ali"));
        url.setPassword(QStringLiteral("sesame"));

        auto downloader = makeDownloader(url);
        const Outcome outcome = runToEnd(downloader.get());
        QCOMPARE(outcome.aborted, 1);
        QCOMPARE(outcome.error,
            QStringLiteral("Error transferring %1 - server replied: Not Found")
                .arg(url.toString(QUrl::RemovePassword)));
        QVERIFY(!downloader->errorString().contains(QLatin1String("sesame")));
    }

    void redirects_chainIsFollowedWithinLimit_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("arrives");
        QTest::newRow("three hops") << 3 << true;
        QTest::newRow("twenty hops") << 20 << true;
        QTest::newRow("twenty-one hops") << 21 << false;
    }

    void redirects_chainIsFollowedWithinLimit()
    {
        QFETCH(int, hops);
        QFETCH(bool, arrives);
        NginxServer server;
        for (int hop = 0; hop < hops; ++hop) {
            const QString next = hop + 1 < hops ? QStringLiteral("/hop%1").arg(hop + 1)
                                                : QStringLiteral("/file.bin");
            // Relative and absolute targets alike.
            server.addRedirect(
                QStringLiteral("/hop%1").arg(hop), hop % 2 ? next : server.url(next).toString());
        }
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString source = writeRandomFile(server, QStringLiteral("file.bin"), 300000);

        FileDownloaderFactory::setFollowRedirects(true);
        auto downloader = makeDownloader(server.url(QStringLiteral("/hop0")));
        const Outcome outcome = runToEnd(downloader.get());
        if (arrives) {
            QCOMPARE(outcome.aborted, 0);
            QCOMPARE(outcome.completed, 1);
            QCOMPARE(
                TestFiles::readFile(downloader->downloadedFileName()), TestFiles::readFile(source));
            QCOMPARE(downloader->sha1Sum().toHex(), sha1sum(source));
            QCOMPARE(outcome.progress.constLast(), 1.0);
        } else {
            QCOMPARE(outcome.completed, 0);
            QCOMPARE(outcome.aborted, 1);
            QCOMPARE(outcome.error,
                QStringLiteral("Cannot download %1. Too many redirects (more than 20).")
                    .arg(downloader->url().toString()));
            // The file behind the last hop is never asked for.
            QVERIFY(
                !server.accessLog().join(QLatin1Char('\n')).contains(QLatin1String("file.bin")));
        }
    }

    void redirects_secureToInsecureFails()
    {
        NginxServer plain;
        QVERIFY2(plain.start(), qPrintable(plain.errorText()));
        writeRandomFile(plain, QStringLiteral("file.bin"), 1000);
        NginxServer::Options options;
        options.tls = true;
        NginxServer secure(options);
        secure.addRedirect(
            QStringLiteral("/down"), plain.url(QStringLiteral("/file.bin")).toString());
        QVERIFY2(secure.start(), qPrintable(secure.errorText()));
        FileDownloaderFactory::acceptCertificate(QStringLiteral("127.0.0.1"), secure.certificate());

        FileDownloaderFactory::setFollowRedirects(true);
        auto downloader = makeDownloader(secure.url(QStringLiteral("/down")));
        const Outcome outcome = runToEnd(downloader.get());
        QCOMPARE(outcome.completed, 0);
        QCOMPARE(outcome.aborted, 1);
        QCOMPARE(outcome.error,
            QStringLiteral("Cannot download %1. The server redirected a secure connection to an "
                           "insecure address: \"%2\".")
                .arg(downloader->url().toString(),
                    plain.url(QStringLiteral("/file.bin")).toString()));
        QVERIFY(plain.accessLog().isEmpty());
        // The server logs a request after it has sent the answer.
        QTRY_COMPARE(secure.accessLog().size(), 1);
    }

    void redirects_notAnAddressFails()
    {
        NginxServer server;
        server.addRedirect(QStringLiteral("/down"), QStringLiteral("file:///etc/passwd"));
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        FileDownloaderFactory::setFollowRedirects(true);
        auto downloader = makeDownloader(server.url(QStringLiteral("/down")));
        const Outcome outcome = runToEnd(downloader.get());
        QCOMPARE(outcome.completed, 0);
        QCOMPARE(outcome.aborted, 1);
        QVERIFY2(outcome.error.contains(QLatin1String("cannot be downloaded")),
            qPrintable(outcome.error));
    }

    void credentials_storedOnesAreSentSilentlyToTheOriginOnly_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("arrives");
        QTest::addColumn<int>("portOfFile");
        // The requests the server sees: the first always goes without credentials.
        QTest::addColumn<int>("requests");
        QTest::newRow("right credentials") << "/secret/file.bin"
                                           << "sesame" << true << 0 << 2;
        QTest::newRow("wrong credentials") << "/secret/file.bin"
                                           << "wrong" << false << 0 << 2;
        QTest::newRow("redirect to the other port") << "/go"
                                                    << "sesame" << false << 1 << 2;
        QTest::newRow("no credentials") << "/secret/file.bin"
                                        << "" << false << 0 << 1;
    }

    void credentials_storedOnesAreSentSilentlyToTheOriginOnly()
    {
        QFETCH(QString, path);
        QFETCH(QString, password);
        QFETCH(bool, arrives);
        QFETCH(int, portOfFile);
        QFETCH(int, requests);
        NginxServer::Options options;
        options.user = QStringLiteral("ali");
        options.password = QStringLiteral("sesame");
        NginxServer server(options);
        server.addRedirect(
            QStringLiteral("/go"), server.url(QStringLiteral("/secret/file.bin"), 1).toString());
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString source = server.documentRoot() + QStringLiteral("/secret/file.bin");
        QVERIFY(QFile::copy(writeRandomFile(server, QStringLiteral("file.bin"), 5000), source));

        FileDownloaderFactory::setFollowRedirects(true);
        auto downloader = makeDownloader(server.url(path));
        if (!password.isEmpty()) {
            QAuthenticator stored;
            stored.setUser(QStringLiteral("ali"));
            stored.setPassword(password);
            downloader->setAuthenticator(stored);
        }
        const Outcome outcome = runToEnd(downloader.get());
        // The server logs a request after it has sent the answer.
        QTRY_COMPARE(server.accessLog().size(), requests);

        const QString authorization
            = QString::fromLatin1("Basic " + QByteArray("ali:" + password.toUtf8()).toBase64());
        int sent = 0;
        const QStringList log = server.accessLog();
        for (const QString &line : log) {
            if (line.contains(authorization)) {
                ++sent;
                QVERIFY2(line.startsWith(QString::number(server.port(0))), qPrintable(line));
            }
        }
        if (arrives) {
            QCOMPARE(outcome.completed, 1);
            QCOMPARE(
                TestFiles::readFile(downloader->downloadedFileName()), TestFiles::readFile(source));
            QCOMPARE(sent, 1);
        } else {
            QCOMPARE(outcome.completed, 0);
            QCOMPARE(outcome.aborted, 1);
            QCOMPARE(outcome.error, QStringLiteral("Authentication request canceled."));
            QCOMPARE(sent, portOfFile == 0 && !password.isEmpty() ? 1 : 0);
            QVERIFY(downloader->downloadedFileName().isEmpty());
        }
        // The other port saw the request, without any credentials.
        if (portOfFile == 1) {
            const QString other = QString::number(server.port(1));
            QVERIFY(std::any_of(log.cbegin(), log.cend(),
                [&](const QString &line) { return line.startsWith(other); }));
            for (const QString &line : log) {
                if (line.startsWith(other))
                    QVERIFY2(line.endsWith(QLatin1String("\"-\"")), qPrintable(line));
            }
        }
    }

    void tls_certificateOnlyForTheHostItWasAcceptedFor()
    {
        NginxServer::Options options;
        options.tls = true;
        NginxServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString source = writeRandomFile(server, QStringLiteral("large.bin"), 20 << 20);
        const QByteArray expected = sha1sum(source);

        // Not accepted: the TLS error ends the download.
        auto refused = makeDownloader(server.url(QStringLiteral("/large.bin")));
        Outcome outcome = runToEnd(refused.get());
        QCOMPARE(outcome.completed, 0);
        QCOMPARE(outcome.aborted, 1);
        QVERIFY2(outcome.error.contains(QLatin1String("SSL"), Qt::CaseInsensitive)
                || outcome.error.contains(QLatin1String("certificate"), Qt::CaseInsensitive),
            qPrintable(outcome.error));
        QVERIFY(server.accessLog().isEmpty());

        // Accepted for 127.0.0.1: the file arrives whole.
        FileDownloaderFactory::acceptCertificate(QStringLiteral("127.0.0.1"), server.certificate());
        auto accepted = makeDownloader(server.url(QStringLiteral("/large.bin")));
        outcome = runToEnd(accepted.get());
        QCOMPARE(outcome.aborted, 0);
        QCOMPARE(outcome.completed, 1);
        QCOMPARE(accepted->sha1Sum().toHex(), expected);
        QCOMPARE(sha1sum(accepted->downloadedFileName()), expected);
        for (int i = 1; i < outcome.progress.size(); ++i)
            QVERIFY(outcome.progress.at(i) >= outcome.progress.at(i - 1));
        QCOMPARE(outcome.progress.constLast(), 1.0);

        // The same server under another name is another host: refused again.
        auto otherName = makeDownloader(
            server.url(QStringLiteral("/large.bin"), 0, QStringLiteral("localhost")));
        outcome = runToEnd(otherName.get());
        QCOMPARE(outcome.completed, 0);
        QCOMPARE(outcome.aborted, 1);
        QTRY_COMPARE(server.accessLog().size(), 1);
    }

    void resume_afterStallContinuesWhereTheFileEnds_data()
    {
        QTest::addColumn<bool>("ignoreRanges");
        QTest::newRow("server with ranges") << false;
        QTest::newRow("server without ranges") << true;
    }

    void resume_afterStallContinuesWhereTheFileEnds()
    {
        QFETCH(bool, ignoreRanges);
        // nginx lets a request send up to twice its rate at once: at this rate, most of the file
        // is still on the server when the download stops it, however late that is seen.
        NginxServer::Options options;
        options.rateLimit = QStringLiteral("2m");
        options.ignoreRanges = ignoreRanges;
        NginxServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        constexpr qint64 size = 8 << 20;
        const QString source = writeRandomFile(server, QStringLiteral("large.bin"), size);
        // The system accepts connections for nginx before its worker runs.
        QTRY_COMPARE(server.workerPids().size(), 1);
        const QVector<qint64> workers = server.workerPids();

        FileDownloader::setDownloadDeadlineIntervalForTesting(2000);
        auto downloader = makeDownloader(server.url(QStringLiteral("/large.bin")));
        bool stopped = false;
        connect(downloader.get(), QOverload<double>::of(&FileDownloader::downloadProgress), this,
            [&](double progress) {
                if (progress > 0.1 && !stopped) {
                    // The server falls silent mid-body and wakes up once the deadline has
                    // passed and the download asked for the rest.
                    stopped = true;
                    QCOMPARE(::kill(pid_t(workers.first()), SIGSTOP), 0);
                }
            });
        ResumptionWatch resumptions(downloader.get());
        resumptions.onSent = [&] { ::kill(pid_t(workers.first()), SIGCONT); };
        const Outcome outcome = runToEnd(downloader.get());
        QVERIFY(stopped);
        QCOMPARE(resumptions.sent(), 1);
        QCOMPARE(outcome.aborted, 0);
        QCOMPARE(outcome.completed, 1);
        QCOMPARE(
            TestFiles::readFile(downloader->downloadedFileName()), TestFiles::readFile(source));
        QCOMPARE(downloader->sha1Sum().toHex(), sha1sum(source));

        // The second request asked for the rest, from the bytes the file already held. The
        // server logs a request once it has ended it.
        QTRY_COMPARE(server.accessLog().size(), 2);
        const QStringList log = server.accessLog();
        static const QRegularExpression resumed(QStringLiteral(
            "^\\d+ \"GET /large.bin HTTP/1.1\" (\\d+) (\\d+) \"bytes=(\\d+)-\" \"-\"$"));
        // The first request is logged when nginx notices that it was dropped, before or after.
        QRegularExpressionMatch match = resumed.match(log.at(0));
        if (!match.hasMatch())
            match = resumed.match(log.at(1));
        QVERIFY2(match.hasMatch(), qPrintable(log.join(QLatin1Char('\n'))));
        const qint64 offset = match.captured(3).toLongLong();
        QVERIFY(offset > size / 10);
        QVERIFY(offset < size);
        if (ignoreRanges) {
            QCOMPARE(match.captured(1), QStringLiteral("200"));
            QCOMPARE(match.captured(2).toLongLong(), size);
        } else {
            QCOMPARE(match.captured(1), QStringLiteral("206"));
            QCOMPARE(offset + match.captured(2).toLongLong(), size);
        }
    }

    void download_serverGoneMidBodyAborts()
    {
        NginxServer::Options options;
        options.rateLimit = QStringLiteral("2m");
        NginxServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        writeRandomFile(server, QStringLiteral("large.bin"), 8 << 20);
        // The system accepts connections for nginx before its worker runs.
        QTRY_COMPARE(server.workerPids().size(), 1);
        const QVector<qint64> workers = server.workerPids();

        auto downloader = makeDownloader(server.url(QStringLiteral("/large.bin")));
        bool killed = false;
        connect(downloader.get(), QOverload<double>::of(&FileDownloader::downloadProgress), this,
            [&](double progress) {
                if (progress > 0.05 && !killed) {
                    killed = true;
                    QCOMPARE(::kill(pid_t(workers.first()), SIGKILL), 0);
                }
            });
        const Outcome outcome = runToEnd(downloader.get());
        QVERIFY(killed);
        QCOMPARE(outcome.completed, 0);
        QCOMPARE(outcome.canceled, 0);
        QCOMPARE(outcome.aborted, 1);
        QVERIFY(!outcome.error.isEmpty());
        QVERIFY(!downloader->isDownloaded());
        QVERIFY(downloader->downloadedFileName().isEmpty());
    }

    void resume_givesUpWhenTheServerStaysSilent()
    {
        NginxServer server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        writeRandomFile(server, QStringLiteral("small.bin"), 1000);
        // The system accepts connections for nginx before its worker runs.
        QTRY_COMPARE(server.workerPids().size(), 1);
        const QVector<qint64> workers = server.workerPids();
        // Connections are still accepted by the system, but nothing ever answers.
        QCOMPARE(::kill(pid_t(workers.first()), SIGSTOP), 0);

        FileDownloader::setDownloadDeadlineIntervalForTesting(300);
        auto downloader = makeDownloader(server.url(QStringLiteral("/small.bin")));
        QElapsedTimer timer;
        timer.start();
        const Outcome outcome = runToEnd(downloader.get());
        QCOMPARE(outcome.completed, 0);
        QCOMPARE(outcome.aborted, 1);
        QCOMPARE(outcome.error,
            QStringLiteral("Cannot download %1. The transfer stalled: fewer than 1024 bytes "
                           "arrived in 0.3 seconds.")
                .arg(downloader->url().toString()));
        // Six deadlines: the first request and five resumptions.
        QVERIFY2(timer.elapsed() >= 1800, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!downloader->isDownloaded());
    }

    void cancel_midTransferReportsOnlyCanceledAndLeavesNoFile_data()
    {
        QTest::addColumn<bool>("named");
        QTest::newRow("temporary file") << false;
        QTest::newRow("named file") << true;
    }

    void cancel_midTransferReportsOnlyCanceledAndLeavesNoFile()
    {
        QFETCH(bool, named);
        NginxServer::Options options;
        options.rateLimit = QStringLiteral("2m");
        NginxServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        writeRandomFile(server, QStringLiteral("large.bin"), 20 << 20);
        QTemporaryDir target;
        const QString name = target.filePath(QStringLiteral("large.bin"));

        auto downloader = makeDownloader(server.url(QStringLiteral("/large.bin")));
        if (named)
            downloader->setDownloadedFileName(name);
        bool canceledHere = false;
        connect(downloader.get(), QOverload<double>::of(&FileDownloader::downloadProgress), this,
            [&](double progress) {
                if (progress > 0.0 && progress < 1.0 && !canceledHere) {
                    canceledHere = true;
                    downloader->cancelDownload();
                }
            });
        const Outcome outcome = runToEnd(downloader.get());
        QVERIFY(canceledHere);
        QCOMPARE(outcome.completed, 0);
        QCOMPARE(outcome.aborted, 0);
        QCOMPARE(outcome.canceled, 1);
        QVERIFY(!downloader->isDownloaded());
        QVERIFY(downloader->downloadedFileName().isEmpty());
        QVERIFY(!QFile::exists(name));
        // cleanup() checks that no temporary file is left.
    }

    void credentials_askedOnceThroughTheQuestions_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("entered");
        QTest::addColumn<bool>("arrives");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("canceled");
        const QString refused = QStringLiteral("Authentication request canceled.");
        QTest::newRow("right stored ones") << "sesame" << QStringList() << true << "" << 0;
        QTest::newRow("wrong stored, right entered")
            << "wrong" << QStringList { "sesame" } << true << "" << 0;
        QTest::newRow("wrong stored, refused") << "wrong" << QStringList() << false << refused << 1;
        // The second failure is the server's answer, in the toolkit's words.
        QTest::newRow("wrong stored, wrong entered")
            << "wrong" << QStringList { "bad" } << false << "" << 0;
        QTest::newRow("none stored, right entered")
            << "" << QStringList { "sesame" } << true << "" << 0;
        QTest::newRow("none stored, refused") << "" << QStringList() << false << refused << 1;
    }

    void credentials_askedOnceThroughTheQuestions()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, entered);
        QFETCH(bool, arrives);
        QFETCH(QString, error);
        QFETCH(int, canceled);
        NginxServer::Options options;
        options.user = QStringLiteral("ali");
        options.password = QStringLiteral("sesame");
        NginxServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString source = server.documentRoot() + QStringLiteral("/secret/file.bin");
        QVERIFY(QFile::copy(writeRandomFile(server, QStringLiteral("file.bin"), 5000), source));

        ScriptedQuestions questions;
        for (const QString &password : entered)
            questions.addCredentials(QStringLiteral("ali"), password);
        auto downloader = makeDownloader(server.url(QStringLiteral("/secret/file.bin")));
        if (!stored.isEmpty()) {
            QAuthenticator authenticator;
            authenticator.setUser(QStringLiteral("ali"));
            authenticator.setPassword(stored);
            downloader->setAuthenticator(authenticator);
        }
        QList<QAuthenticator> changed;
        connect(downloader.get(), &FileDownloader::authenticatorChanged, this,
            [&](const QAuthenticator &authenticator) { changed.append(authenticator); });
        const Outcome outcome = runToEnd(downloader.get());

        QCOMPARE(questions.credentialQuestions, stored == QLatin1String("sesame") ? 0 : 1);
        if (questions.credentialQuestions) {
            QCOMPARE(questions.shown, QStringList { QStringLiteral("Test area at 127.0.0.1") });
            QCOMPARE(questions.prefilledUsers,
                QStringList { stored.isEmpty() ? QString() : QStringLiteral("ali") });
        }
        QCOMPARE(changed.size(), entered.size());
        if (!entered.isEmpty())
            QCOMPARE(changed.first().password(), entered.first());
        QCOMPARE(outcome.canceled, canceled);
        if (arrives) {
            QCOMPARE(outcome.aborted, 0);
            QCOMPARE(outcome.completed, 1);
            QCOMPARE(
                TestFiles::readFile(downloader->downloadedFileName()), TestFiles::readFile(source));
            // The stored credentials are unchanged; the listener decides what to keep.
            QCOMPARE(downloader->authenticator().password(), stored);
        } else {
            QCOMPARE(outcome.completed, 0);
            QCOMPARE(outcome.aborted, 1);
            if (error.isEmpty()) {
                QVERIFY(!outcome.error.isEmpty());
                QVERIFY(outcome.error != QLatin1String("Authentication request canceled."));
            } else {
                QCOMPARE(outcome.error, error);
            }
        }
    }

    void credentials_consoleRunRefusesWithoutAWidget()
    {
        NginxServer::Options options;
        options.user = QStringLiteral("ali");
        options.password = QStringLiteral("sesame");
        NginxServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        writeRandomFile(server, QStringLiteral("secret/file.bin"), 5000);

        // No scripted answers: the run's own, in a process without a widget application, where
        // making a widget would end the process.
        QVERIFY(!qobject_cast<QGuiApplication *>(QCoreApplication::instance()));
        auto downloader = makeDownloader(server.url(QStringLiteral("/secret/file.bin")));
        const Outcome outcome = runToEnd(downloader.get());
        QCOMPARE(outcome.completed, 0);
        QCOMPARE(outcome.aborted, 1);
        QCOMPARE(outcome.canceled, 1);
        QCOMPARE(outcome.error, QStringLiteral("Authentication request canceled."));
    }

    void tls_questionAcceptsTheCertificateForItsHostOnly()
    {
        QVERIFY(QCoreApplication::arguments().contains(QLatin1String("--script")));
        QVERIFY(QCoreApplication::arguments().contains(QLatin1String("Script")));
        NginxServer::Options options;
        options.tls = true;
        NginxServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString source = writeRandomFile(server, QStringLiteral("large.bin"), 20 << 20);
        const QByteArray expected = sha1sum(source);
        ScriptedQuestions questions;

        // Refused: the TLS error ends the download, nothing is requested.
        auto refused = makeDownloader(server.url(QStringLiteral("/large.bin")));
        Outcome outcome = runToEnd(refused.get());
        QCOMPARE(questions.certificateQuestions, 1);
        QCOMPARE(outcome.completed, 0);
        QCOMPARE(outcome.aborted, 1);
        QVERIFY2(outcome.error.contains(QLatin1String("SSL"), Qt::CaseInsensitive),
            qPrintable(outcome.error));
        QVERIFY(server.accessLog().isEmpty());
        QVERIFY(!questions.certificateErrors.isEmpty());

        // Accepted for 127.0.0.1 once: the file arrives whole, with growing progress.
        questions.acceptCertificates = true;
        auto accepted = makeDownloader(server.url(QStringLiteral("/large.bin")));
        outcome = runToEnd(accepted.get());
        QCOMPARE(questions.certificateQuestions, 2);
        QCOMPARE(outcome.aborted, 0);
        QCOMPARE(outcome.completed, 1);
        QCOMPARE(accepted->sha1Sum().toHex(), expected);
        QCOMPARE(sha1sum(accepted->downloadedFileName()), expected);
        for (int i = 1; i < outcome.progress.size(); ++i)
            QVERIFY(outcome.progress.at(i) >= outcome.progress.at(i - 1));
        QCOMPARE(outcome.progress.constLast(), 1.0);

        // Later downloads from 127.0.0.1 do not ask.
        questions.acceptCertificates = false;
        auto again = makeDownloader(server.url(QStringLiteral("/large.bin")));
        outcome = runToEnd(again.get());
        QCOMPARE(questions.certificateQuestions, 2);
        QCOMPARE(outcome.completed, 1);

        // The same server as "localhost" is another host: asked again.
        auto otherName = makeDownloader(
            server.url(QStringLiteral("/large.bin"), 0, QStringLiteral("localhost")));
        outcome = runToEnd(otherName.get());
        QCOMPARE(questions.certificateQuestions, 3);
        QCOMPARE(questions.shown.constLast(), QStringLiteral("localhost"));
        QCOMPARE(outcome.completed, 0);
        QCOMPARE(outcome.aborted, 1);
        QTRY_COMPARE(server.accessLog().size(), 2);
    }

    // A redirect leads to another host whose certificate fails as well: the question names the
    // host whose certificate is accepted by the answer, not the address the download began at.
    void tls_questionAfterRedirectNamesTheHostAsked()
    {
        NginxServer::Options options;
        options.tls = true;
        NginxServer server(options);
        server.addRedirect(QStringLiteral("/start.bin"),
            server.url(QStringLiteral("/file.bin"), 0, QStringLiteral("localhost")).toString());
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        writeRandomFile(server, QStringLiteral("file.bin"), 1000);
        FileDownloaderFactory::setFollowRedirects(true);
        ScriptedQuestions questions;
        questions.acceptCertificates = true;

        auto downloader = makeDownloader(server.url(QStringLiteral("/start.bin")));
        const Outcome outcome = runToEnd(downloader.get());
        QCOMPARE(outcome.completed, 1);
        QCOMPARE(questions.certificateQuestions, 2);
        QCOMPARE(questions.shown,
            QStringList({ QStringLiteral("127.0.0.1"), QStringLiteral("localhost") }));
    }

    void tls_certificateForAnotherNameFails()
    {
        NginxServer::Options options;
        options.tls = true;
        options.certificateName = QStringLiteral("elsewhere.invalid");
        NginxServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        writeRandomFile(server, QStringLiteral("file.bin"), 1000);
        ScriptedQuestions questions;

        auto downloader = makeDownloader(server.url(QStringLiteral("/file.bin")));
        const Outcome outcome = runToEnd(downloader.get());
        QCOMPARE(outcome.completed, 0);
        QCOMPARE(outcome.aborted, 1);
        QVERIFY2(outcome.error.contains(QLatin1String("SSL"), Qt::CaseInsensitive),
            qPrintable(outcome.error));
        QVERIFY2(questions.certificateErrors.join(QLatin1Char('\n'))
                     .contains(QLatin1String("host name"), Qt::CaseInsensitive),
            qPrintable(questions.certificateErrors.join(QLatin1Char('\n'))));
        QVERIFY(server.accessLog().isEmpty());
    }

    void download_refusesALinkAtTheTargetPath()
    {
        NginxServer server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        writeRandomFile(server, QStringLiteral("small.bin"), 1000);
        QTemporaryDir target;
        const QString victim = target.filePath(QStringLiteral("victim"));
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("keep me"), qint64(7));
        file.close();
        const QString name = target.filePath(QStringLiteral("small.bin"));
        QVERIFY(QFile::link(victim, name));

        auto downloader = makeDownloader(server.url(QStringLiteral("/small.bin")));
        downloader->setDownloadedFileName(name);
        const Outcome outcome = runToEnd(downloader.get());
        QCOMPARE(outcome.completed, 0);
        QCOMPARE(outcome.aborted, 1);
        QVERIFY2(outcome.error.startsWith(QStringLiteral("Cannot download %1. Cannot create file")
                                              .arg(downloader->url().toString())),
            qPrintable(outcome.error));
        QCOMPARE(TestFiles::readFile(victim), QByteArray("keep me"));
        QVERIFY(QFileInfo(name).isSymLink());
        QVERIFY(server.accessLog().isEmpty());
    }

    void download_failedNamedFileLeavesNoPart()
    {
        NginxServer server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        QTemporaryDir target;
        const QString name = target.filePath(QStringLiteral("missing.bin"));

        auto downloader = makeDownloader(server.url(QStringLiteral("/missing.bin")));
        downloader->setDownloadedFileName(name);
        const Outcome outcome = runToEnd(downloader.get());
        QCOMPARE(outcome.aborted, 1);
        QVERIFY(!QFile::exists(name));
    }

    void resume_serverErrorOnTheResumedRequestEndsTheDownload()
    {
        NginxServer::Options options;
        options.rateLimit = QStringLiteral("2m");
        NginxServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString source = writeRandomFile(server, QStringLiteral("large.bin"), 8 << 20);
        // The system accepts connections for nginx before its worker runs.
        QTRY_COMPARE(server.workerPids().size(), 1);
        const QVector<qint64> workers = server.workerPids();

        FileDownloader::setDownloadDeadlineIntervalForTesting(1000);
        const QUrl url = server.url(QStringLiteral("/large.bin"));
        auto downloader = makeDownloader(url);
        bool stopped = false;
        connect(downloader.get(), QOverload<double>::of(&FileDownloader::downloadProgress), this,
            [&](double progress) {
                if (progress > 0.05 && !stopped) {
                    // The server falls silent, and the file is gone when it wakes up to answer
                    // the resumption.
                    stopped = true;
                    QCOMPARE(::kill(pid_t(workers.first()), SIGSTOP), 0);
                    QVERIFY(QFile::remove(source));
                }
            });
        ResumptionWatch resumptions(downloader.get());
        resumptions.onSent = [&] { ::kill(pid_t(workers.first()), SIGCONT); };
        const Outcome outcome = runToEnd(downloader.get());
        QVERIFY(stopped);
        QCOMPARE(outcome.completed, 0);
        QCOMPARE(outcome.aborted, 1);
        QCOMPARE(outcome.error,
            QStringLiteral("Error transferring %1 - server replied: Not Found")
                .arg(url.toString()));
        // Ended by the answer to the first resumption, not after resumptions running out.
        QCOMPARE(resumptions.sent(), 1);
    }

    // A download bounded by the size it may have: a server that ignores the range of a
    // resumption sends the whole file again, which is no more than the download may have.
    void resume_wholeFileAgainStaysWithinTheBound_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("with its length") << false;
        QTest::newRow("chunked") << true;
    }

    void resume_wholeFileAgainStaysWithinTheBound()
    {
        QFETCH(bool, chunked);
        QByteArray content(1000000, Qt::Uninitialized);
        for (int index = 0; index < content.size(); ++index)
            content[index] = char(QRandomGenerator::global()->bounded(256));
        RawHttpServer server([&](QTcpSocket *connection, const QByteArray &head) {
            if (!head.contains("Range: bytes=")) {
                // Most of the body, then silence with the connection open: a stall.
                connection->write(
                    "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + content.left(600000));
                return;
            }
            if (!chunked) {
                RawHttpServer::answerAndClose(
                    connection, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + content);
                return;
            }
            RawHttpServer::answerAndClose(connection,
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                    + QByteArray::number(content.size(), 16) + "\r\n" + content + "\r\n0\r\n\r\n");
        });
        QVERIFY(server.start());
        FileDownloader::setDownloadDeadlineIntervalForTesting(500);
        auto downloader = makeDownloader(server.url(QStringLiteral("/file.bin")));
        downloader->setMaximumSize(content.size() + content.size() / 100 + 64 * 1024);
        const Outcome outcome = runToEnd(downloader.get());
        QVERIFY2(outcome.completed == 1, qPrintable(outcome.error));
        QVERIFY(TestFiles::readFile(downloader->downloadedFileName()) == content);
        QFile::remove(downloader->downloadedFileName());
    }

    // A resumed answer that does not continue the file where it ends would splice it wrongly:
    // the download fails instead.
    void resume_partThatDoesNotFitFails_data()
    {
        QTest::addColumn<QByteArray>("partHeaders");
        QTest::newRow("from the start") << QByteArray("Content-Range: bytes 0-199999/200000\r\n");
        QTest::newRow("further on") << QByteArray("Content-Range: bytes 100001-199999/200000\r\n");
        QTest::newRow("no range") << QByteArray();
        QTest::newRow("range of no bytes") << QByteArray("Content-Range: bytes */200000\r\n");
    }

    void resume_partThatDoesNotFitFails()
    {
        QFETCH(QByteArray, partHeaders);
        const QByteArray content(200000, 'c');
        RawHttpServer server([&](QTcpSocket *connection, const QByteArray &head) {
            if (!head.contains("Range: bytes=")) {
                // Half of the body, then silence with the connection open: a stall.
                connection->write(
                    "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + content.left(100000));
                return;
            }
            RawHttpServer::answerAndClose(connection,
                "HTTP/1.1 206 Partial Content\r\n" + partHeaders + "Content-Length: 100000\r\n\r\n"
                    + QByteArray(100000, 'x'));
        });
        QVERIFY(server.start());
        QTemporaryDir target;
        const QString name = target.filePath(QStringLiteral("file.bin"));
        FileDownloader::setDownloadDeadlineIntervalForTesting(500);
        auto downloader = makeDownloader(server.url(QStringLiteral("/file.bin")));
        downloader->setDownloadedFileName(name);
        const Outcome outcome = runToEnd(downloader.get());
        QCOMPARE(outcome.completed, 0);
        QCOMPARE(outcome.aborted, 1);
        QVERIFY2(
            outcome.error.contains(QLatin1String("another position")), qPrintable(outcome.error));
        QVERIFY(!QFile::exists(name));
    }

    // The connection drops in the middle of a resumed part: that is a loss of the network, not
    // an answer, so the next deadline resumes again where the file ends, and the file arrives
    // whole. A server that also ignores the range on the last try still gives the right bytes.
    void resume_connectionLostDuringResumptionResumesAgain_data()
    {
        QTest::addColumn<bool>("lastIgnoresRange");
        QTest::newRow("every part as asked") << false;
        QTest::newRow("last answer the whole file") << true;
    }

    void resume_connectionLostDuringResumptionResumesAgain()
    {
        QFETCH(bool, lastIgnoresRange);
        QByteArray content(600000, Qt::Uninitialized);
        for (int index = 0; index < content.size(); ++index)
            content[index] = char(QRandomGenerator::global()->bounded(256));
        const qint64 size = content.size();
        // The answers follow the range asked, not the count of requests: on a busy machine a
        // deadline may pass once more than planned, and the download must still end whole.
        RawHttpServer server([&](QTcpSocket *connection, const QByteArray &head) {
            const int at = head.indexOf("Range: bytes=");
            if (at < 0) {
                // Part of the body, then silence with the connection open: a stall.
                connection->write(QByteArray("HTTP/1.1 200 OK\r\nContent-Length: ")
                    + QByteArray::number(size) + "\r\n\r\n" + content.left(100000));
                return;
            }
            const qint64 from = head.mid(at + 13).split('-').value(0).toLongLong();
            if (from == 250000 && lastIgnoresRange) {
                RawHttpServer::answerAndClose(connection,
                    QByteArray("HTTP/1.1 200 OK\r\nContent-Length: ") + QByteArray::number(size)
                        + "\r\n\r\n" + content);
                return;
            }
            const QByteArray headers = QByteArray("HTTP/1.1 206 Partial Content\r\n")
                + "Content-Range: bytes " + QByteArray::number(from) + '-'
                + QByteArray::number(size - 1) + '/' + QByteArray::number(size) + "\r\n"
                + "Content-Length: " + QByteArray::number(size - from) + "\r\n\r\n";
            // The part from 100000 breaks off after a further 150000 bytes: the connection is
            // lost.
            const qint64 length = from == 100000 ? 150000 : size - from;
            RawHttpServer::answerAndClose(
                connection, headers + content.mid(int(from), int(length)));
        });
        QVERIFY(server.start());
        QTemporaryDir target;
        const QString name = target.filePath(QStringLiteral("file.bin"));

        // Far above the time the first answer takes, which must come before the deadline.
        FileDownloader::setDownloadDeadlineIntervalForTesting(1000);
        auto downloader = makeDownloader(server.url(QStringLiteral("/file.bin")));
        downloader->setDownloadedFileName(name);
        const Outcome outcome = runToEnd(downloader.get());
        QCOMPARE(outcome.aborted, 0);
        QCOMPARE(outcome.canceled, 0);
        QCOMPARE(outcome.completed, 1);
        QVERIFY(downloader->isDownloaded());
        // What a completed download holds is checked first: that is what a user relies on.
        QCOMPARE(QFileInfo(name).size(), size);
        QFile file(name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == content);
        file.close();

        const QList<QByteArray> requests = server.requests();
        QVERIFY(requests.size() >= 3);
        QVERIFY(!requests.at(0).contains("Range:"));
        QVERIFY2(requests.at(1).contains("Range: bytes=100000-"), requests.at(1).constData());
        QVERIFY2(requests.last().contains("Range: bytes=250000-"), requests.last().constData());
        QCOMPARE(
            downloader->sha1Sum(), QCryptographicHash::hash(content, QCryptographicHash::Sha1));
        downloader.reset();
    }

    // The network goes away mid-transfer for longer than a stalled transfer would be given: the
    // download waits for it instead of failing, and goes on where it stopped once it is back.
    // The test takes the network away in a network namespace of its own, where it runs itself
    // again (as root; elsewhere it cannot, and says so).
    void networkLoss_downloadWaitsAndGoesOn()
    {
        if (qEnvironmentVariableIsEmpty("SANDREL_TEST_IN_NETWORK_NAMESPACE")) {
            runInNetworkNamespace(QStringLiteral("networkLoss_downloadWaitsAndGoesOn"));
            return;
        }

        const auto setLoopback = [](const char *state) {
            QProcess ip;
            ip.start(QStringLiteral("ip"),
                { QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                    QLatin1String(state) });
            return ip.waitForFinished(Deadline::Hang) && ip.exitCode() == 0;
        };
        QVERIFY(setLoopback("up"));

        NginxServer::Options options;
        options.rateLimit = QStringLiteral("1m");
        NginxServer server(options);
        const QString source = writeRandomFile(server, QStringLiteral("large.bin"), 8 << 20);
        QVERIFY2(server.start(), qPrintable(server.errorText()));

        // A short window: without the pause, the download would fail within six of them.
        FileDownloader::setDownloadDeadlineIntervalForTesting(300);
        QTemporaryDir target;
        auto downloader = makeDownloader(server.url(QStringLiteral("/large.bin")));
        downloader->setDownloadedFileName(target.filePath(QStringLiteral("large.bin")));
        bool waiting = false;
        int aborted = 0;
        int completed = 0;
        qint64 received = 0;
        connect(
            downloader.get(), &FileDownloader::downloadStatus, this, [&](const QString &status) {
                if (status.startsWith(QLatin1String("The network is not available.")))
                    waiting = true;
            });
        connect(downloader.get(), &FileDownloader::downloadAborted, this, [&] { ++aborted; });
        connect(downloader.get(), &FileDownloader::downloadCompleted, this, [&] { ++completed; });
        connect(downloader.get(), QOverload<qint64, qint64>::of(&FileDownloader::downloadProgress),
            this, [&](qint64 bytes, qint64) { received = bytes; });
        downloader->download();

        QTRY_VERIFY(received > 0);
        QVERIFY(setLoopback("down"));
        QTRY_VERIFY(waiting);
        const qint64 atLoss = received;
        // Nothing may happen while the network is gone, for many times the window.
        QTest::qWait(3000);
        QCOMPARE(aborted, 0);
        QCOMPARE(completed, 0);
        QCOMPARE(received, atLoss);

        QVERIFY(setLoopback("up"));
        QTRY_VERIFY_WITH_TIMEOUT(completed + aborted > 0, Deadline::Program);
        QCOMPARE(aborted, 0);
        QCOMPARE(
            TestFiles::readFile(downloader->downloadedFileName()), TestFiles::readFile(source));
        // It went on with the bytes it had, not from the start.
        QVERIFY2(server.accessLog().join(QLatin1Char('\n')).contains(QLatin1String("\"bytes=")),
            qPrintable(server.accessLog().join(QLatin1Char('\n'))));
    }

    // Only the loopback network is there, and the host is a name for it: nothing is lost, and
    // the download goes on instead of waiting for a network that it does not need.
    void loopbackName_isNotTakenForALostNetwork()
    {
        if (qEnvironmentVariableIsEmpty("SANDREL_TEST_IN_NETWORK_NAMESPACE")) {
            runInNetworkNamespace(QStringLiteral("loopbackName_isNotTakenForALostNetwork"),
                "127.0.0.1 localhost\n127.0.0.1 repository.test\n");
            return;
        }
        QProcess ip;
        ip.start(QStringLiteral("ip"),
            { QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                QStringLiteral("up") });
        QVERIFY(ip.waitForFinished(Deadline::Hang) && ip.exitCode() == 0);

        // Slow enough that the network is looked at while the transfer runs.
        NginxServer::Options options;
        options.rateLimit = QStringLiteral("1m");
        NginxServer server(options);
        const QString source = writeRandomFile(server, QStringLiteral("large.bin"), 3 << 20);
        QVERIFY2(server.start(), qPrintable(server.errorText()));

        QTemporaryDir target;
        auto downloader = makeDownloader(
            server.url(QStringLiteral("/large.bin"), 0, QStringLiteral("repository.test")));
        downloader->setDownloadedFileName(target.filePath(QStringLiteral("large.bin")));
        QStringList statuses;
        connect(downloader.get(), &FileDownloader::downloadStatus, this,
            [&statuses](const QString &status) { statuses.append(status); });
        const Outcome outcome = runToEnd(downloader.get());
        QVERIFY2(outcome.completed == 1, qPrintable(statuses.join(QLatin1Char('\n'))));
        QVERIFY(statuses.filter(QLatin1String("The network is not available.")).isEmpty());
        QCOMPARE(
            TestFiles::readFile(downloader->downloadedFileName()), TestFiles::readFile(source));
    }

    void cancel_whileWaitingToResumeReportsCanceled()
    {
        // The first answer stops in the middle; later connections are refused, so the resumed
        // request fails and the download waits for its next try.
        RawHttpServer *serverOfAnswer = nullptr;
        RawHttpServer server([&](QTcpSocket *connection, const QByteArray &) {
            connection->write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
            connection->write(QByteArray(100000, 'x'));
            serverOfAnswer->stopListening();
        });
        serverOfAnswer = &server;
        QVERIFY(server.start());
        QTemporaryDir target;
        const QString name = target.filePath(QStringLiteral("file.bin"));

        // Far above the time the first answer takes, which must come before the deadline.
        FileDownloader::setDownloadDeadlineIntervalForTesting(1000);
        auto downloader = makeDownloader(server.url(QStringLiteral("/file.bin")));
        downloader->setDownloadedFileName(name);
        // Between the failed resumption and the next one.
        bool canceledHere = false;
        ResumptionWatch resumptions(downloader.get());
        resumptions.onEnded = [&](QNetworkReply *) {
            QMetaObject::invokeMethod(
                downloader.get(),
                [&] {
                    if (canceledHere)
                        return;
                    canceledHere = true;
                    downloader->cancelDownload();
                },
                Qt::QueuedConnection);
        };
        const Outcome outcome = runToEnd(downloader.get());
        QVERIFY(canceledHere);
        QCOMPARE(resumptions.sent(), 1);
        QCOMPARE(outcome.completed, 0);
        QCOMPARE(outcome.aborted, 0);
        QCOMPARE(outcome.canceled, 1);
        QVERIFY(!QFile::exists(name));
        QCOMPARE(server.requests().size(), 1);
        downloader.reset();
    }

    // A server that compresses its answer: the file holds the decoded bytes, and the digest is
    // theirs; a maximum size holds for the decoded bytes. An encoding that cannot be decoded
    // aborts.
    void download_encodedAnswerIsDecoded_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<QString>("error");
        QTest::newRow("gzip") << QByteArray("gzip") << qint64(0) << QString();
        QTest::newRow("deflate") << QByteArray("deflate") << qint64(0) << QString();
        QTest::newRow("raw deflate") << QByteArray("raw deflate") << qint64(0) << QString();
        QTest::newRow("gzip members") << QByteArray("gzip members") << qint64(0) << QString();
        QTest::newRow("unknown") << QByteArray("br") << qint64(0)
                                 << QStringLiteral("which cannot be decoded");
        QTest::newRow("gzip, larger than its maximum when decoded")
            << QByteArray("gzip") << qint64(50000)
            << QStringLiteral("It is larger than 50000 bytes, the most it may have.");
    }

    void download_encodedAnswerIsDecoded()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(qint64, maximum);
        QFETCH(QString, error);
        QByteArray content;
        for (int i = 0; i < 20000; ++i)
            content += QByteArray::number(QRandomGenerator::global()->bounded(1000)) + ' ';
        const QByteArray body = encodedBody(encoding, content);
        // The bound is on the decoded bytes: the encoded ones stay below it.
        QVERIFY(maximum == 0 || body.size() < maximum);
        const QByteArray header = encoding == "raw deflate" ? QByteArray("deflate")
            : encoding == "gzip members"                    ? QByteArray("gzip")
                                                            : encoding;
        RawHttpServer server([&](QTcpSocket *connection, const QByteArray &) {
            RawHttpServer::answerAndClose(connection,
                "HTTP/1.1 200 OK\r\nContent-Encoding: " + header
                    + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        });
        QVERIFY(server.start());
        auto downloader = makeDownloader(server.url(QStringLiteral("/file.bin")));
        downloader->setMaximumSize(maximum);
        const Outcome outcome = runToEnd(downloader.get());
        if (!error.isEmpty()) {
            QCOMPARE(outcome.aborted, 1);
            QVERIFY2(outcome.error.contains(error), qPrintable(outcome.error));
            QVERIFY(!downloader->isDownloaded());
            return;
        }
        QCOMPARE(outcome.completed, 1);
        QCOMPARE(TestFiles::readFile(downloader->downloadedFileName()), content);
        QCOMPARE(
            downloader->sha1Sum(), QCryptographicHash::hash(content, QCryptographicHash::Sha1));
    }

    void badInput_endsWithTheToolkitsError_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("errorPart");
        // How long the download waits for data before it asks again: far above the time an
        // answer takes, where the answer must come first.
        QTest::addColumn<int>("deadline");
        QTest::newRow("status line cut short") << QByteArray("HTTP/1.1 20") << QString() << 1000;
        QTest::newRow("headers cut short")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nX-") << QString() << 1000;
        QTest::newRow("body shorter than its length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
                + QByteArray(5000, 'x')
            << QString() << 1000;
        QTest::newRow("no status line") << QByteArray("hello\r\n\r\n") << QString() << 1000;
        QTest::newRow("redirect to no address") << QByteArray(
            "HTTP/1.1 302 Found\r\nLocation: http://[::1\r\nContent-Length: 0\r\n\r\n")
                                                << QStringLiteral("cannot be downloaded") << 1000;
        QTest::newRow("redirect to a file")
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\n"
                          "Content-Length: 0\r\n\r\n")
            << QStringLiteral("cannot be downloaded") << 1000;
        // Headers without end never make progress: the deadline ends them, each request alike,
        // after it passed six times. Whenever it passes, the outcome is the same.
        QTest::newRow("huge headers")
            << QByteArray("HTTP/1.1 200 OK\r\nX-Big: ") + QByteArray(8 << 20, 'a') << QString()
            << 300;
    }

    void badInput_endsWithTheToolkitsError()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, errorPart);
        QFETCH(int, deadline);
        RawHttpServer server([answer](QTcpSocket *connection, const QByteArray &) {
            RawHttpServer::answerAndClose(connection, answer);
        });
        QVERIFY(server.start());
        FileDownloaderFactory::setFollowRedirects(true);
        auto downloader = makeDownloader(server.url(QStringLiteral("/file.bin")));
        FileDownloader::setDownloadDeadlineIntervalForTesting(deadline);
        const Outcome outcome = runToEnd(downloader.get());
        QCOMPARE(outcome.completed, 0);
        QCOMPARE(outcome.canceled, 0);
        QCOMPARE(outcome.aborted, 1);
        QVERIFY(!outcome.error.isEmpty());
        if (!errorPart.isEmpty())
            QVERIFY2(outcome.error.contains(errorPart), qPrintable(outcome.error));
        QVERIFY(!downloader->isDownloaded());
        QVERIFY(downloader->downloadedFileName().isEmpty());
    }

    // A download of undeclared size leaves the reserve free on its disk, asked of the disk as the
    // file grows: when another download fills the disk meanwhile, it stops before the disk is
    // full, and keeps nothing.
    void download_freeSpaceReserve_askedAgainAsFileGrows()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(folder));
        SmallTemporaryFolder small(folder, "size=256m");
        if (!small.isMounted())
            QSKIP("A small file system cannot be mounted here (the test needs root).");
        HostileHttpServer server;
        QVERIFY(server.setRule(
            QStringLiteral("/endless.bin"), HostileHttpServer::Behaviour::EndlessChunked));
        QVERIFY2(server.start(), qPrintable(server.errorText()));

        auto downloader = makeDownloader(server.url(QStringLiteral("/endless.bin")));
        const QString target = folder + QLatin1String("/endless.bin");
        downloader->setDownloadedFileName(target);
        downloader->setMaximumSize(LumoUpdater::TransferWatch::UndeclaredPayloadBound);
        downloader->setFreeSpaceReserve(LumoUpdater::TransferWatch::FreeSpaceReserve);
        // The other download: 160 MiB, written once this one has begun.
        QFile other(folder + QLatin1String("/other.bin"));
        bool filled = false;
        QObject::connect(downloader.get(),
            QOverload<qint64, qint64>::of(&FileDownloader::downloadProgress), &other,
            [&other, &filled](qint64 received, qint64) {
                if (filled || received <= 0)
                    return;
                filled = true;
                const QByteArray block(1024 * 1024, 'o');
                if (!other.open(QIODevice::WriteOnly))
                    return;
                for (int i = 0; i < 160; ++i)
                    other.write(block);
                other.close();
            });
        const Outcome outcome = runToEnd(downloader.get());
        QVERIFY(filled);
        QCOMPARE(other.size(), qint64(160 * 1024 * 1024));
        QCOMPARE(outcome.aborted, 1);
        QVERIFY2(outcome.error.contains(QLatin1String("would be left free on the disk")),
            qPrintable(outcome.error));
        QVERIFY(!downloader->isDownloaded());
        QVERIFY(!QFileInfo::exists(target));
    }
};

int main(int argc, char *argv[])
{
    // The arguments of unattended runs are on the command line of every test here: they must
    // never let a certificate pass.
    std::vector<char *> arguments(argv, argv + argc);
    char script[] = "--script";
    char scriptWord[] = "Script";
    arguments.push_back(script);
    arguments.push_back(scriptWord);
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    QCoreApplication application(count, arguments.data());
    QTEST_SET_MAIN_SOURCE_PATH
    tst_HttpDownloader test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_httpdownloader.moc"
