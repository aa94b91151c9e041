/*
 * Checks DownloadFileTask against local servers: content and digests, decoding, redirects, TLS,
 * credentials, stalls, cancel, pause and bad input. Apart from the test without items and the one
 * on the progress text, each test starts a server, puts its address into a FileTaskItem, runs the
 * task with runFileTask and checks the TaskOutcome. The tests share one directory, which becomes
 * TMPDIR before the first of them runs and is emptied after each, so a test may count the files in
 * it. NginxServer needs its redirects before start(), and its access log gets a line when a
 * request has ended, so checks that wait for a request poll the log.
 */
#include "encodedbodies.h"
#include "filetaskrun.h"
#include "messagecapture.h"
#include "nginxserver.h"
#include "rawhttpserver.h"
#include "testfiles.h"

#include "installer/repository/downloadfiletask_p.h"
#include "installer/repository/filetaskobserver.h"

#include <QCryptographicHash>
#include <QScopeGuard>
#include <QRandomGenerator>
#include <QtTest>

using namespace Nuvex;

namespace {

// Runs the external program, so the expected digest does not come from the Qt hash classes. If the
// program cannot be started the result is empty.
QByteArray sha1sum(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("sha1sum"), { path });
    process.waitForFinished(Deadline::Program);
    // The program prints the digest first and the file name after it. A SHA-1 digest has 20 bytes,
    // so 40 hex digits are kept.
    return process.readAllStandardOutput().left(40);
}

// Counts the finished GET requests for exactly this path. A request still running is not in the
// log yet, so callers that expect a request poll with QTRY_COMPARE.
int requestsFor(const NginxServer &server, const QString &path)
{
    int count = 0;
    for (const QString &line : server.accessLog()) {
        // The quote before GET and the space after the path pin both ends: "/a" counts neither
        // "/a.bin" nor "/a?1".
        if (line.contains(QLatin1String("\"GET ") + path + QLatin1Char(' ')))
            ++count;
    }
    return count;
}

// The realm is left unset, so a realm found later in a failed outcome came from the server's
// challenge.
QAuthenticator credentials(const QString &user, const QString &password)
{
    QAuthenticator authenticator;
    authenticator.setUser(user);
    authenticator.setPassword(password);
    return authenticator;
}

} // namespace

class tst_DownloadFileTask : public QObject
{
    Q_OBJECT

private:
    // Created before TMPDIR is changed, so it lies in the system's usual place. It lives as long
    // as the test object and is removed with it.
    QTemporaryDir m_temp;

    // Lists files but not subdirectories. That matters because a QTemporaryDir made inside a test
    // follows TMPDIR too and lands in this same directory; it must not count as something the task
    // left behind.
    QStringList temporaryFiles() const { return QDir(m_temp.path()).entryList(QDir::Files); }

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip all test functions, so none runs with TMPDIR pointing
        // at a directory that does not exist.
        QVERIFY(m_temp.isValid());
        // Temporary targets land here, where the test sees what is left behind.
        qputenv("TMPDIR", m_temp.path().toLocal8Bit());
    }

    // Qt Test calls this after every data row, also after a failed one. Checks such as
    // temporaryFiles().isEmpty() rely on it: a file kept by one row would fail the next.
    void cleanup()
    {
        for (const QString &name : temporaryFiles())
            QFile::remove(m_temp.filePath(name));
    }

    // An empty list is valid input: the task has to finish with neither an error nor a result.
    void task_withoutItemsEndsAtOnce()
    {
        DownloadFileTask task { QList<FileTaskItem>() };
        // Ended within the run's deadline, which only a hang reaches.
        const TaskOutcome outcome = runFileTask(&task);
        QVERIFY(outcome.ended);
        QVERIFY(!outcome.failed);
        QVERIFY(outcome.results.isEmpty());
    }

    void task_largeFileArrivesWithItsDigest_data()
    {
        QTest::addColumn<bool>("named");
        QTest::addColumn<bool>("rightChecksum");
        QTest::newRow("temporary target") << false << true;
        QTest::newRow("named target") << true << true;
        // This row still expects the task to succeed. A digest that differs from the one given is
        // reported through ChecksumMismatchRole in the result and does not fail the task.
        QTest::newRow("wrong checksum") << false << false;
    }

    void task_largeFileArrivesWithItsDigest()
    {
        QFETCH(bool, named);
        QFETCH(bool, rightChecksum);
        NginxServer server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        // 20 << 20 is 20971520 bytes, or 20 MiB. The returned path is the served file itself, so
        // its digest can be taken before the download.
        const QString source = writeRandomFile(server, QStringLiteral("large.bin"), 20 << 20);
        const QByteArray expected = sha1sum(source);
        QTemporaryDir target;
        // Without a name the task picks a temporary file, which TMPDIR places in m_temp; the check
        // on the result's target depends on that.
        const QString name = named ? target.filePath(QStringLiteral("large.bin")) : QString();

        FileTaskItem item(server.url(QStringLiteral("/large.bin")).toString(), name);
        // The checksum goes in as hex text. The wrong one has the same 40 digits in length, so it
        // differs in content alone.
        item.insert(ChecksumRole, rightChecksum ? expected : QByteArray(40, '0'));
        item.insert(CallerDataRole, 42);
        DownloadFileTask task(item);
        const TaskOutcome outcome = runFileTask(&task);
        QVERIFY2(!outcome.failed, qPrintable(outcome.message));
        QCOMPARE(outcome.results.size(), 1);
        const FileTaskResult result = outcome.results.first();
        if (named)
            QCOMPARE(result.target(), name);
        else
            QVERIFY(result.target().startsWith(m_temp.path()));
        QCOMPARE(sha1sum(result.target()), expected);
        // The result carries the digest as raw bytes, unlike the hex text that went in, hence
        // toHex(). It is the digest of what arrived, also in the row with the wrong checksum.
        QCOMPARE(result.value(ChecksumRole).toByteArray().toHex(), expected);
        QCOMPARE(result.value(ChecksumMismatchRole).toBool(), !rightChecksum);
        // Data the caller attached to the item has to come back untouched with the result, so that
        // results can be matched to requests.
        QCOMPARE(result.taskItem().value(CallerDataRole).toInt(), 42);
        QFile::remove(result.target());
    }

    // A server that compresses its answer: the file holds the decoded bytes, and the digest is
    // theirs. An encoding that cannot be decoded fails the task.
    void task_encodedAnswerIsDecoded_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<bool>("arrives");
        QTest::newRow("gzip") << QByteArray("gzip") << true;
        QTest::newRow("deflate") << QByteArray("deflate") << true;
        QTest::newRow("raw deflate") << QByteArray("raw deflate") << true;
        // The body's format does not matter in this row: the header alone names an encoding the
        // task has to refuse.
        QTest::newRow("unknown") << QByteArray("br") << false;
    }

    void task_encodedAnswerIsDecoded()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(bool, arrives);
        QByteArray content;
        // Each number from 0 to 999 takes one to three digits plus a space, about 3.9 bytes on
        // average, so the content is roughly 78 KB. It has few distinct characters and compresses,
        // but being random it does not shrink to almost nothing.
        for (int i = 0; i < 20000; ++i)
            content += QByteArray::number(QRandomGenerator::global()->bounded(1000)) + ' ';
        const QByteArray body = encodedBody(encoding, content);
        // Both deflate rows are announced as "deflate", so the receiver has to tell them apart by
        // the body.
        const QByteArray header = encoding == "raw deflate" ? QByteArray("deflate") : encoding;
        // The handler runs while the task does and reads header and body by reference; both are
        // declared before the server and so outlive it. Content-Length gives the encoded size,
        // which differs from the size of the decoded file.
        RawHttpServer server([&](QTcpSocket *connection, const QByteArray &) {
            RawHttpServer::answerAndClose(connection,
                "HTTP/1.1 200 OK\r\nContent-Encoding: " + header
                    + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        });
        QVERIFY(server.start());
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("file.bin"));
        Nuvex::DownloadFileTask task(
            Nuvex::FileTaskItem(server.url(QStringLiteral("/file.bin")).toString(), target));
        const TaskOutcome outcome = runFileTask(&task);
        QVERIFY(outcome.ended);
        QCOMPARE(outcome.failed, !arrives);
        if (!arrives) {
            QVERIFY2(
                outcome.message.contains(QLatin1String("\"br\"")), qPrintable(outcome.message));
            return;
        }
        QCOMPARE(outcome.results.size(), 1);
        QCOMPARE(TestFiles::readFile(outcome.results.first().target()), content);
        // Compared as raw bytes. A digest taken over the encoded body would fail here, although
        // the file's content had passed the check above.
        QCOMPARE(outcome.results.first().value(Nuvex::ChecksumRole).toByteArray(),
            QCryptographicHash::hash(content, QCryptographicHash::Sha1));
    }

    void task_invalidSecondSourceEndsTheTaskBeforeTheThird()
    {
        // The first file would take minutes at this rate: a task that ends within the run's
        // deadline did not wait for it.
        NginxServer::Options options;
        options.rateLimit = QStringLiteral("16k");
        NginxServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        // 8 MiB at 16 KiB a second takes 512 seconds.
        writeRandomFile(server, QStringLiteral("first.bin"), 8 << 20);
        writeRandomFile(server, QStringLiteral("third.bin"), 1000);
        // The bracket opens an IPv6 address and is not closed, so even the tolerant parser rejects
        // it.
        const QString invalid = QStringLiteral("http://[::1/second.bin");
        // Parsed here as well, because the expected message quotes Qt's own error string. Taking
        // it from QUrl keeps the comparison independent of Qt's wording.
        const QUrl parsed(invalid, QUrl::TolerantMode);
        QVERIFY(!parsed.isValid());

        DownloadFileTask task({ FileTaskItem(server.url(QStringLiteral("/first.bin")).toString()),
            FileTaskItem(invalid),
            FileTaskItem(server.url(QStringLiteral("/third.bin")).toString()) });
        const TaskOutcome outcome = runFileTask(&task);
        QVERIFY(outcome.ended);
        QVERIFY(outcome.failed);
        QCOMPARE(outcome.message,
            QStringLiteral("Invalid source URL \"%1\": %2")
                .arg(parsed.toString(), parsed.errorString()));
        // The first item was still in transfer when the task failed, so it must not show up as a
        // result.
        QVERIFY(outcome.results.isEmpty());
        // A check that the third is never asked for: a slow machine only makes it pass more
        // easily.
        QTest::qWait(300);
        QCOMPARE(requestsFor(server, QStringLiteral("/third.bin")), 0);
        // The first transfer was cut off: nothing of it is left.
        QVERIFY2(temporaryFiles().isEmpty(), qPrintable(temporaryFiles().join(QLatin1Char(' '))));
    }

    void redirects_chainEndsWithTheLastAddress()
    {
        NginxServer server;
        server.addRedirect(QStringLiteral("/a"), QStringLiteral("/b"));
        // One redirect is given as a path and this one as a full address. url() is used before
        // start() here, so the port it names has to be the one the server later listens on.
        server.addRedirect(QStringLiteral("/b"), server.url(QStringLiteral("/c.bin")).toString());
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString source = writeRandomFile(server, QStringLiteral("c.bin"), 100000);

        DownloadFileTask task(FileTaskItem(server.url(QStringLiteral("/a")).toString()));
        const TaskOutcome outcome = runFileTask(&task);
        QVERIFY2(!outcome.failed, qPrintable(outcome.message));
        QCOMPARE(outcome.results.size(), 1);
        // The item in the result names the address that delivered the file, not "/a", which was
        // asked for.
        QCOMPARE(outcome.results.first().taskItem().source(),
            server.url(QStringLiteral("/c.bin")).toString());
        QCOMPARE(TestFiles::readFile(outcome.results.first().target()), TestFiles::readFile(source));
        // Only the file itself was written; the redirect answers left nothing.
        QCOMPARE(temporaryFiles().size(), 1);
    }

    void redirects_loopNamesTheAddressMetTwice()
    {
        NginxServer server;
        server.addRedirect(QStringLiteral("/a"), QStringLiteral("/b"));
        server.addRedirect(QStringLiteral("/b"), QStringLiteral("/a"));
        QVERIFY2(server.start(), qPrintable(server.errorText()));

        DownloadFileTask task(FileTaskItem(server.url(QStringLiteral("/a")).toString()));
        const TaskOutcome outcome = runFileTask(&task);
        QVERIFY(outcome.failed);
        QCOMPARE(outcome.message,
            QStringLiteral("Redirect loop detected for \"%1\".")
                .arg(server.url(QStringLiteral("/b")).toString()));
        // The addresses redirected to are checked, not the starting one. "/a" leads to "/b", "/b"
        // leads back to "/a", which is fetched a second time, and its answer points to "/b", met
        // before. That gives two requests for "/a", one for "/b", and "/b" in the message.
        QTRY_COMPARE(requestsFor(server, QStringLiteral("/a")), 2);
        QCOMPARE(requestsFor(server, QStringLiteral("/b")), 1);
    }

    void redirects_longChainEnds()
    {
        NginxServer server;
        // The bound is inclusive, so there is one redirect more than allowed. With a limit of 3,
        // hop0 to hop3 all redirect: three are followed and reach hop3, and hop3's own answer is
        // the one refused. Each hop has a new address, so the loop check does not fire first.
        for (int hop = 0; hop <= Downloader::MaxRedirects; ++hop) {
            server.addRedirect(
                QStringLiteral("/hop%1").arg(hop), QStringLiteral("/hop%1").arg(hop + 1));
        }
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString first = server.url(QStringLiteral("/hop0")).toString();
        DownloadFileTask task { FileTaskItem(first) };
        const TaskOutcome outcome = runFileTask(&task);
        QVERIFY(outcome.failed);
        // Named by the address the chain had reached.
        QCOMPARE(outcome.message,
            QStringLiteral("Too many redirects for \"%1\".")
                .arg(
                    server.url(QStringLiteral("/hop%1").arg(Downloader::MaxRedirects)).toString()));
    }

    void redirects_fromSecureToPlainFails()
    {
        NginxServer plain;
        QVERIFY2(plain.start(), qPrintable(plain.errorText()));
        // The file exists, so a redirect that was followed by mistake would succeed and be
        // noticed.
        writeRandomFile(plain, QStringLiteral("file.bin"), 1000);
        NginxServer::Options options;
        options.tls = true;
        NginxServer secure(options);
        const QUrl to = plain.url(QStringLiteral("/file.bin"));
        secure.addRedirect(QStringLiteral("/down"), to.toString());
        QVERIFY2(secure.start(), qPrintable(secure.errorText()));

        // The certificate is trusted here, so that the redirect itself is what fails.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        const QSslConfiguration original = configuration;
        configuration.setCaCertificates(configuration.caCertificates() << secure.certificate());
        // The default configuration belongs to the whole process, and the task's connections pick
        // it up from there.
        QSslConfiguration::setDefaultConfiguration(configuration);
        const QUrl from = secure.url(QStringLiteral("/down"));
        DownloadFileTask task { FileTaskItem(from.toString()) };
        const TaskOutcome outcome = runFileTask(&task);
        // Restored before the first check, because a failing QVERIFY returns at once and would
        // leave the certificate trusted for the tests that follow.
        QSslConfiguration::setDefaultConfiguration(original);
        QVERIFY(outcome.failed);
        QCOMPARE(outcome.message,
            QStringLiteral("Insecure redirect from \"%1\" to \"%2\".")
                .arg(from.toString(), to.toString()));
        // The refusal has to come before the plain server is contacted, not after its answer.
        QVERIFY(plain.accessLog().isEmpty());
    }

    // Uses the same kind of TLS server as the redirect test but does not add its certificate to
    // the trusted ones, so the handshake itself has to fail.
    void tls_untrustedCertificateIsNeverPassedOver()
    {
        NginxServer::Options options;
        options.tls = true;
        NginxServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        writeRandomFile(server, QStringLiteral("file.bin"), 1000);
        const QString source = server.url(QStringLiteral("/file.bin")).toString();

        DownloadFileTask task { FileTaskItem(source) };
        const TaskOutcome outcome = runFileTask(&task);
        QVERIFY(outcome.failed);
        // Just the start of the message is fixed; what follows is the network layer's text, which
        // is searched for "SSL" below.
        QVERIFY2(outcome.message.startsWith(
                     QStringLiteral("Network error while downloading '%1': ").arg(source)),
            qPrintable(outcome.message));
        QVERIFY2(outcome.message.contains(QLatin1String("SSL"), Qt::CaseInsensitive),
            qPrintable(outcome.message));
        // Without a completed handshake no HTTP request is sent, so there is nothing to log.
        QVERIFY(server.accessLog().isEmpty());
    }

    void index_networkErrorGivesAResultWithoutFile_data()
    {
        QTest::addColumn<QString>("path");
        // The query after the name must not keep the address from being recognised as an index.
        QTest::newRow("404") << QStringLiteral("/repository/Updates.xml?123");
        QTest::newRow("any letter case") << QStringLiteral("/repository/updates.XML");
    }

    // No file is written to the server, so both addresses give an error. For an index the task
    // then succeeds with a result whose target is empty, and a caller has to check for that before
    // opening it. Other files fail the task, as the "file" row of the secrets test shows.
    void index_networkErrorGivesAResultWithoutFile()
    {
        QFETCH(QString, path);
        NginxServer server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));

        DownloadFileTask task { FileTaskItem(server.url(path).toString()) };
        const TaskOutcome outcome = runFileTask(&task);
        QVERIFY2(!outcome.failed, qPrintable(outcome.message));
        QCOMPARE(outcome.results.size(), 1);
        QVERIFY(outcome.results.first().target().isEmpty());
        // The error page is nowhere on disk.
        QVERIFY(temporaryFiles().isEmpty());
    }

    // A server that stalls after the headers, or drips a byte now and then: a file fails the
    // task with the stall text, an index gives a result without file (its repository is left
    // out). The window is shortened for the test; the servers stay as they are for ever.
    void stall_endsTheTransfer_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("drip");
        QTest::newRow("file, silent") << QStringLiteral("/A/1.0meta.7z") << false;
        QTest::newRow("file, dripping") << QStringLiteral("/A/1.0meta.7z") << true;
        QTest::newRow("index, silent") << QStringLiteral("/repo/Updates.xml") << false;
        QTest::newRow("index, dripping") << QStringLiteral("/repo/Updates.xml") << true;
    }

    void stall_endsTheTransfer()
    {
        QFETCH(QString, path);
        QFETCH(bool, drip);
        RawHttpServer server([drip](QTcpSocket *connection, const QByteArray &) {
            // Promises 100000 bytes and leaves the connection open, so neither a complete body nor
            // a disconnect ends the transfer.
            connection->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
            if (!drip)
                return;
            // The connection owns the timer, so the dripping stops when the connection is
            // destroyed and no write reaches a dead socket.
            auto *timer = new QTimer(connection);
            QObject::connect(
                timer, &QTimer::timeout, connection, [connection] { connection->write("x"); });
            // At one byte every 20 ms the promised body would take 2000 seconds. Bytes keep
            // coming, so a watch that any byte restarts would not notice this stall.
            timer->start(20);
        });
        QVERIFY(server.start());
        LumoUpdater::TransferWatch::setWindowForTesting(300);
        // The window is static and shared by all transfers. The guard resets it also when a
        // failing check returns early; otherwise later tests would run with the short one.
        const auto restore
            = qScopeGuard([] { LumoUpdater::TransferWatch::setWindowForTesting(0); });

        DownloadFileTask task { FileTaskItem(server.url(path).toString()) };
        const TaskOutcome outcome = runFileTask(&task);
        QVERIFY(outcome.ended);
        if (path.endsWith(QLatin1String("Updates.xml"))) {
            QVERIFY2(!outcome.failed, qPrintable(outcome.message));
            QCOMPARE(outcome.results.size(), 1);
            QVERIFY(outcome.results.first().target().isEmpty());
        } else {
            QVERIFY(outcome.failed);
            QVERIFY2(outcome.message.contains(QLatin1String("The transfer stalled")),
                qPrintable(outcome.message));
        }
        QVERIFY(temporaryFiles().isEmpty());
    }

    // A password written into a source address reaches neither the task's error nor the log,
    // even where the network layer's own text repeats the address.
    void secrets_stayOutOfMessagesAndLog_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("failed");
        QTest::newRow("file") << QStringLiteral("/missing.bin") << true;
        // The failed index is not an error of the task, so in this row the log is where the
        // password could show up.
        QTest::newRow("index") << QStringLiteral("/repository/Updates.xml") << false;
    }

    void secrets_stayOutOfMessagesAndLog()
    {
        QFETCH(QString, path);
        QFETCH(bool, failed);
        NginxServer server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        QUrl url = server.url(path);
        url.setUserName(QStringLiteral("alice"));
        url.setPassword(QStringLiteral("t4sk-s3cret"));

        // Declared outside the block because the capture and the task end with it, before the
        // checks run.
        TaskOutcome outcome;
        QStringList lines;
        {
            MessageCapture capture;
            // toString() without options keeps the password in the text, so the task does receive
            // it.
            DownloadFileTask task { FileTaskItem(url.toString()) };
            outcome = runFileTask(&task);
            lines = capture.lines();
        }
        QCOMPARE(outcome.failed, failed);
        // Looks for the tail of the password, so a text that repeats just part of it is caught
        // too.
        QVERIFY2(!outcome.message.contains(QLatin1String("s3cret")), qPrintable(outcome.message));
        if (failed) {
            // The address must still be named, with the user but without the password. Dropping
            // the whole address would not pass.
            QVERIFY2(outcome.message.contains(url.toString(QUrl::RemovePassword)),
                qPrintable(outcome.message));
        }
        const QString logged = lines.join(QLatin1Char('\n'));
        QVERIFY2(!logged.contains(QLatin1String("s3cret")), qPrintable(logged));
        QVERIFY(temporaryFiles().isEmpty());
    }

    void credentials_answeredOnceThenAskedFor_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("arrives");
        QTest::newRow("right") << "sesame" << true;
        QTest::newRow("wrong") << "wrong" << false;
        // An empty password means that no authenticator is put into the item at all, so the first
        // refusal already ends the task.
        QTest::newRow("none") << "" << false;
    }

    void credentials_answeredOnceThenAskedFor()
    {
        QFETCH(QString, password);
        QFETCH(bool, arrives);
        NginxServer::Options options;
        options.user = QStringLiteral("ali");
        options.password = QStringLiteral("sesame");
        NginxServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString source = writeRandomFile(server, QStringLiteral("secret/file.bin"), 5000);

        FileTaskItem item(server.url(QStringLiteral("/secret/file.bin")).toString());
        if (!password.isEmpty())
            item.insert(AuthenticatorRole,
                QVariant::fromValue(credentials(QStringLiteral("ali"), password)));
        DownloadFileTask task(item);
        const TaskOutcome outcome = runFileTask(&task);
        if (arrives) {
            QVERIFY2(!outcome.failed, qPrintable(outcome.message));
            QCOMPARE(TestFiles::readFile(outcome.results.first().target()), TestFiles::readFile(source));
            return;
        }
        QVERIFY(outcome.failed);
        // Missing or refused credentials end the task as an authentication request, which carries
        // the item, so a caller can ask for a password and try again.
        QVERIFY(outcome.authentication);
        QCOMPARE(outcome.authenticationType, AuthenticationRequiredException::Server);
        QCOMPARE(outcome.message, QStringLiteral("Test area at 127.0.0.1"));
        const QAuthenticator offered
            = outcome.authenticationItem.value(AuthenticatorRole).value<QAuthenticator>();
        // The returned item has an authenticator even when none was given. With a wrong password
        // the first refusal is answered from the item and the second ends the task, which makes
        // two requests; without one there is a single request.
        QCOMPARE(offered.realm(), QStringLiteral("Test area"));
        // Stored credentials are tried once.
        QTRY_COMPARE(
            requestsFor(server, QStringLiteral("/secret/file.bin")), password.isEmpty() ? 1 : 2);
    }

    void credentials_stayWithTheirOrigin()
    {
        NginxServer::Options options;
        options.user = QStringLiteral("ali");
        options.password = QStringLiteral("sesame");
        NginxServer server(options);
        // The target is on the same host and asks for the same user and password, but on the
        // server's second port. The port is part of an origin, so the stored credentials must not
        // be sent there although they would be accepted.
        server.addRedirect(QStringLiteral("/secret/go"),
            server.url(QStringLiteral("/secret/file.bin"), 1).toString());
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        writeRandomFile(server, QStringLiteral("secret/file.bin"), 5000);

        FileTaskItem item(server.url(QStringLiteral("/secret/go")).toString());
        item.insert(AuthenticatorRole,
            QVariant::fromValue(credentials(QStringLiteral("ali"), QStringLiteral("sesame"))));
        DownloadFileTask task(item);
        const TaskOutcome outcome = runFileTask(&task);
        // The other port asks again instead of receiving the credentials.
        QVERIFY(outcome.authentication);
        QCOMPARE(outcome.message, QStringLiteral("Test area at 127.0.0.1"));
        // The log line begins with the port. The search below adds a line break before it and a
        // space after it, so the number matches just as a whole first field, and the break put
        // before the log lets its first line match too.
        const QString other = QString::number(server.port(1));
        // The server logs a request when it has ended it.
        QTRY_VERIFY((QLatin1Char('\n') + server.accessLog().join(QLatin1Char('\n')))
                        .contains(QLatin1Char('\n') + other + QLatin1Char(' ')));
        // Without this flag the loop would pass when no line belongs to the second port.
        bool seen = false;
        for (const QString &line : server.accessLog()) {
            if (!line.startsWith(other))
                continue;
            seen = true;
            // The last quoted field is "-" when the request carried no credentials.
            QVERIFY2(line.endsWith(QLatin1String("\"-\"")), qPrintable(line));
        }
        QVERIFY(seen);
    }

    void cancel_endsTheTaskAndLeavesNoPart()
    {
        // The file would take minutes at this rate: a task that ends within the run's deadline
        // was ended by the cancel.
        NginxServer::Options options;
        options.rateLimit = QStringLiteral("16k");
        NginxServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        // 512 seconds at this rate.
        writeRandomFile(server, QStringLiteral("large.bin"), 8 << 20);
        QTemporaryDir target;
        const QString name = target.filePath(QStringLiteral("large.bin"));

        DownloadFileTask task { FileTaskItem(
            server.url(QStringLiteral("/large.bin")).toString(), name) };
        // Cancelled once the part is there, so that there is a part to leave behind.
        QTimer poll;
        const TaskOutcome outcome = runFileTask(&task, [&](QFuture<FileTaskResult> &future) {
            // The lambda holds a copy of the future, and copies of a QFuture share one state, so
            // cancelling the copy cancels the task. It is mutable because cancel() is not const.
            // Passing poll as the context ties the connection to the timer's lifetime.
            connect(&poll, &QTimer::timeout, &poll, [&poll, &name, future]() mutable {
                if (!QFile::exists(name))
                    return;
                poll.stop();
                future.cancel();
            });
            poll.start(10);
        });
        // The timer stops just before the cancel. If it were still running, the task would have
        // ended for some other reason and the checks below would prove nothing.
        QVERIFY(!poll.isActive());
        QVERIFY(outcome.ended);
        QVERIFY(outcome.results.isEmpty());
        QVERIFY(!QFile::exists(name));
    }

    void pause_endsTheTask()
    {
        // The file would take minutes at this rate: a task that ends within the run's deadline
        // was ended by the pause.
        NginxServer::Options options;
        options.rateLimit = QStringLiteral("16k");
        NginxServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        // 4 MiB at 16 KiB a second takes 256 seconds.
        writeRandomFile(server, QStringLiteral("large.bin"), 4 << 20);

        DownloadFileTask task { FileTaskItem(server.url(QStringLiteral("/large.bin")).toString()) };
        // Paused once the transfer has written a part of the file and reported it (its
        // temporary file has no name in the folder until it is done).
        QFutureWatcher<FileTaskResult> progress;
        bool paused = false;
        const TaskOutcome outcome = runFileTask(&task, [&](QFuture<FileTaskResult> &future) {
            connect(&progress, &QFutureWatcherBase::progressValueChanged, &progress,
                [&paused, future](int value) mutable {
                    // Progress can be reported several times, and the first value may be 0, before
                    // any data has arrived. The flag keeps the pause to a single call.
                    if (value <= 0 || paused)
                        return;
                    paused = true;
                    future.pause();
                });
            // The future is set after the signal is connected, so no progress report can slip by
            // between the two.
            progress.setFuture(future);
        });
        // Shows that the failure below follows from the pause and not from a transfer that broke
        // off before it.
        QVERIFY(paused);
        QVERIFY(outcome.ended);
        // A pause counts as an error, while the test of cancelling expects no more than an end
        // without results.
        QVERIFY(outcome.failed);
        QCOMPARE(outcome.message,
            QStringLiteral("Pause and resume not supported by network transfers."));
        QVERIFY(temporaryFiles().isEmpty());
    }

    void target_thatIsNoFileIsRefused()
    {
        NginxServer server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        writeRandomFile(server, QStringLiteral("file.bin"), 1000);
        QTemporaryDir target;
        const QString victim = target.filePath(QStringLiteral("victim"));
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
        file.close();
        const QString name = target.filePath(QStringLiteral("file.bin"));
        // The target name becomes a symbolic link to the victim. Opening it for writing would
        // follow the link and overwrite the other file, so the task has to refuse, even though the
        // link leads to a regular file.
        QVERIFY(QFile::link(victim, name));

        DownloadFileTask task { FileTaskItem(
            server.url(QStringLiteral("/file.bin")).toString(), name) };
        const TaskOutcome outcome = runFileTask(&task);
        QVERIFY(outcome.failed);
        QCOMPARE(outcome.message,
            QStringLiteral("Target file \"%1\" already exists but is not a file.").arg(name));
        QCOMPARE(TestFiles::readFile(victim), QByteArray("keep me"));
    }

    void badInput_failsTheTask_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("status line cut short") << QByteArray("HTTP/1.1 20");
        // 5000 of the promised 100000 bytes arrive before the connection closes, so the part
        // already received has to be discarded.
        QTest::newRow("body shorter than its length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
                + QByteArray(5000, 'x');
        QTest::newRow("no status line") << QByteArray("hello\r\n\r\n");
        // The same unclosed bracket as in the test of the invalid source, this time reached
        // through a server's answer.
        QTest::newRow("redirect to no address")
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: http://[::1\r\n"
                          "Content-Length: 0\r\n\r\n");
    }

    void badInput_failsTheTask()
    {
        QFETCH(QByteArray, answer);
        // The answer is sent whatever was requested, and the connection is closed after it, so the
        // client sees the end of the data and does not wait for more.
        RawHttpServer server([answer](QTcpSocket *connection, const QByteArray &) {
            RawHttpServer::answerAndClose(connection, answer);
        });
        QVERIFY(server.start());
        DownloadFileTask task { FileTaskItem(server.url(QStringLiteral("/file.bin")).toString()) };
        const TaskOutcome outcome = runFileTask(&task);
        QVERIFY(outcome.ended);
        QVERIFY(outcome.failed);
        // The wording is left open, since it differs from row to row; an empty text would leave
        // the user without a reason.
        QVERIFY(!outcome.message.isEmpty());
        QVERIFY(outcome.results.isEmpty());
        QVERIFY(temporaryFiles().isEmpty());
    }

    void observer_progressText_data()
    {
        QTest::addColumn<qint64>("transferred");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("speed");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing known")
            << qint64(0) << qint64(0) << qint64(0) << "(0.00 bytes/sec) - unknown time remaining.";
        // 90000 / 1024 gives 87.89 KB, while a speed of 1000 is below 1024 and stays in bytes.
        // 90000 / 1000 leaves 90 seconds, shown as whole minutes with the rest dropped. The two
        // amounts have different units, so each is named.
        QTest::newRow("90 seconds left")
            << qint64(0) << qint64(90000) << qint64(1000)
            << "0.00 bytes of 87.89 KB (1000.00 bytes/sec) - 1 minute(s) remaining.";
        // 45000 / 1024 gives 43.95, also in KB, so the unit is written once, after the total. The
        // other 45000 bytes take 45 seconds, which is under a minute and shown as seconds.
        QTest::newRow("one unit for both")
            << qint64(45000) << qint64(90000) << qint64(1000)
            << "43.95 of 87.89 KB (1000.00 bytes/sec) - 45 second(s) remaining.";
    }

    // Needs no server. The speed is set directly, so the text does not depend on how fast the test
    // runs.
    void observer_progressText()
    {
        QFETCH(qint64, transferred);
        QFETCH(qint64, total);
        QFETCH(qint64, speed);
        QFETCH(QString, text);
        FileTaskObserver observer(QCryptographicHash::Sha1);
        observer.addBytesTransfered(transferred);
        observer.setBytesToTransfer(total);
        observer.setBytesPerSecondForTesting(speed);
        QCOMPARE(observer.progressText(), text);
    }
};

// Runs the tests under a QCoreApplication: sockets and timers get their event loop, and no display
// is needed.
QTEST_GUILESS_MAIN(tst_DownloadFileTask)

#include "tst_downloadfiletask.moc"
