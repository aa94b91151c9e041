#include "../../helpers/asnobody.h"
#include "../../helpers/privilegedserver.h"

#include "installer/remote/protocol.h"
#include "installer/remote/remoteclient.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

using namespace PrivilegedServer;
using Nuvex::RemoteClient;
using Nuvex::Protocol::Mode;
using Nuvex::Protocol::StartAs;

class tst_RemoteServerWatchdog : public QObject
{
    Q_OBJECT

private slots:
    void watchdog()
    {
        // Three servers run side by side, so that their waits overlap: a production server
        // without a client, one kept alive by a living client, and a debug server.
        const QByteArray key("watchdog-test-key");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QElapsedTimer sinceStart;
        Server lonely;
        sinceStart.start();
        QVERIFY(lonely.start(true, dir.filePath(QStringLiteral("lonely")), key));
        Server debug;
        QVERIFY(debug.start(false, dir.filePath(QStringLiteral("debug")), key));

        qputenv("TMPDIR", QFile::encodeName(dir.path()));
        RemoteClient &client = RemoteClient::instance();
        client.setServerProgram(QStringLiteral(SANDREL_BINARY));
        client.init(QUuid::createUuid().toString(), QUuid::createUuid().toString(),
            Mode::Production, StartAs::User);
        QElapsedTimer sinceKept;
        sinceKept.start();
        client.setActive(true);
        QVERIFY(client.isActive());
        const QList<qint64> kept
            = processesWith({ "--start-server", QFile::encodeName(client.socketName()) });
        QCOMPARE(kept.size(), 1);

        // Without a client, the production server ends by itself, not before the watchdog's
        // interval after its start; a server that did not end fails the wait's hang bound.
        QVERIFY(lonely.waitForExit(Nuvex::Protocol::WatchdogInterval + Deadline::Hang));
        const qint64 lifetime = sinceStart.elapsed();
        QVERIFY2(lifetime >= Nuvex::Protocol::WatchdogInterval - 1000,
            qPrintable(QString::number(lifetime)));
        QCOMPARE(lonely.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(lonely.process.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(lonely.path));

        // Well past the watchdog's interval after their start, the other two still run: a check
        // that something does not happen, which a slow machine only makes wait longer.
        while (sinceKept.elapsed() < Nuvex::Protocol::WatchdogInterval + 12000)
            QTest::qWait(500);
        QVERIFY(processRuns(kept.constFirst()));
        QVERIFY(debug.isRunning());
        QVERIFY(debug.serves(key));

        RemoteClient::destroy();
        QTRY_VERIFY(!processRuns(kept.constFirst()));
        // A debug server runs until it is told to stop.
        QVERIFY(debug.isRunning());
        QVERIFY(debug.shutdown(key));
        qunsetenv("TMPDIR");
    }

    void refusedPeer_doesNotKeepTheServerAlive()
    {
        // A user the server does not serve connects again and again, in a folder opened up so
        // that only the peer check stands in the way.
        const QByteArray key("watchdog-test-key");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QFile::setPermissions(
            dir.path(), QFile::permissions(dir.path()) | QFile::ReadOther | QFile::ExeOther));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("PKEXEC_UID"));
        environment.remove(QStringLiteral("SUDO_UID"));
        Server server;
        QVERIFY(server.start(true, dir.filePath(QStringLiteral("s")), key, environment));
        // The server's socket is open to the user it serves alone: opened up here too.
        const QString socketFile = QFileInfo(server.path).symLinkTarget();
        QVERIFY2(!socketFile.isEmpty(), qPrintable(server.path));
        QVERIFY(QFile::setPermissions(socketFile, QFileDevice::Permissions(0x6666)));

        QProcess nobody;
        const NobodyTemporaryFolder temporary;
        QProcessEnvironment childEnvironment
            = temporary.environment(QProcessEnvironment::systemEnvironment());
        childEnvironment.insert(QStringLiteral("SANDREL_TEST_SOCKET"), server.path);
        nobody.setProcessEnvironment(childEnvironment);
        nobody.setProcessChannelMode(QProcess::MergedChannels);
        nobody.start(QStringLiteral("setpriv"),
            { QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                QStringLiteral("nobody_connectsAgainAndAgain") });
        QVERIFY(nobody.waitForStarted(Deadline::Hang));
        const auto stopNobody = qScopeGuard([&nobody]() {
            if (nobody.state() != QProcess::NotRunning) {
                nobody.kill();
                nobody.waitForFinished(Deadline::Hang);
            }
        });

        // The refused peer connects all the while, for longer than this wait lasts: a server
        // that its connections kept alive would not end within it.
        QVERIFY(server.waitForExit(Nuvex::Protocol::WatchdogInterval + Deadline::Hang));
        QVERIFY2(
            server.errorOutput().contains(QStringLiteral("Refused a connection of user id 65534")),
            qPrintable(server.errorOutput()));
        // The peer was still connecting when the server went: it stopped because nothing
        // listened any more, not because its own time was up.
        QVERIFY(nobody.waitForFinished(Deadline::Hang));
        const QByteArray output = nobody.readAll();
        QVERIFY2(nobody.exitStatus() == QProcess::NormalExit && nobody.exitCode() == 0,
            output.constData());
        QVERIFY2(output.contains("the server was gone"), output.constData());
    }

    // Peers of the served user that never give the key, connecting again and again: one
    // server's stay silent, the other's send a wrong key. Neither keeps its server alive.
    void unauthorizedPeers_doNotKeepTheServerAlive()
    {
        const QByteArray key("watchdog-test-key");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Server silent;
        QVERIFY(silent.start(true, dir.filePath(QStringLiteral("silent")), key));
        Server wrongKey;
        QVERIFY(wrongKey.start(true, dir.filePath(QStringLiteral("wrong")), key));

        QElapsedTimer timer;
        timer.start();
        int connections = 0;
        std::vector<std::unique_ptr<Connection>> open;
        // For longer than the watchdog's interval: a server that these connections kept alive
        // would still run when the bound is reached.
        while (silent.isRunning() || wrongKey.isRunning()) {
            QVERIFY2(timer.elapsed() < Nuvex::Protocol::WatchdogInterval + Deadline::Hang,
                "a server that only unauthorized peers used still runs");
            if (silent.isRunning()) {
                auto connection = std::make_unique<Connection>();
                if (connection->connect(silent.path)) {
                    ++connections;
                    open.push_back(std::move(connection)); // held open, never a byte sent
                }
            }
            if (wrongKey.isRunning()) {
                Connection connection;
                if (connection.connect(wrongKey.path)) {
                    ++connections;
                    connection.send(authorizePacket("not-the-key"));
                    connection.waitForClosed();
                }
            }
            QTest::qWait(500);
        }
        QVERIFY(connections > 0);
        for (Server *server : { &silent, &wrongKey }) {
            QCOMPARE(server->process.exitStatus(), QProcess::NormalExit);
            QVERIFY(!QFileInfo::exists(server->path));
        }
    }

    // A client killed while its production server serves it (the server holding the output it
    // was handed, as a launcher hands it down) has the server end at once: the server says so,
    // lets go of that output and goes, instead of waiting for its watchdog.
    void killedClient_serverEndsAndLetsGoOfItsOutput()
    {
        const QByteArray key("killed-client-key");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Server server;
        QVERIFY(server.start(true, dir.filePath(QStringLiteral("s")), key));

        QProcess client;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SANDREL_TEST_SOCKET"), server.path);
        environment.insert(QStringLiteral("SANDREL_TEST_KEY"), QString::fromLatin1(key));
        client.setProcessEnvironment(environment);
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("client_authorizesAndWaits") });
        QVERIFY(client.waitForStarted(Deadline::Hang));
        QByteArray output;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         output += client.readAll();
                         return output.contains("authorized")
                             || client.state() == QProcess::NotRunning;
                     },
                     Deadline::Hang),
            output.constData());
        QVERIFY2(output.contains("authorized"), output.constData());
        client.kill();
        QVERIFY(client.waitForFinished(Deadline::Hang));

        // The server's output ends once it has let go of it: here, once it has ended.
        QVERIFY(server.waitForExit(Deadline::Program));
        QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.process.exitCode(), 0);
        QVERIFY2(server.errorOutput().contains(
                     QStringLiteral("The client of the privileged server has ended without "
                                    "shutting it down; the server ends too.")),
            qPrintable(server.errorOutput()));
        QVERIFY(!QFileInfo::exists(server.path));
    }

    // Run by killedClient_serverEndsAndLetsGoOfItsOutput: authorizes at the server, keeps the
    // connection open and waits to be killed.
    void client_authorizesAndWaits()
    {
        const QString path = qEnvironmentVariable("SANDREL_TEST_SOCKET");
        if (path.isEmpty())
            QSKIP("run by another test");
        Connection connection;
        QVERIFY(connection.connect(path));
        QVERIFY(connection.authorize(qgetenv("SANDREL_TEST_KEY")));
        std::printf("authorized\n");
        std::fflush(stdout);
        // Ends only by the parent's kill; the bound only stops a child whose parent is gone.
        connection.waitForClosed(Deadline::Program);
    }

    // Run as "nobody" by refusedPeer_doesNotKeepTheServerAlive: connects every half second
    // until the server is gone, or for longer than the parent waits for the server's end.
    void nobody_connectsAgainAndAgain()
    {
        const QString path = qEnvironmentVariable("SANDREL_TEST_SOCKET");
        if (path.isEmpty())
            QSKIP("run as nobody by another test");
        QVERIFY(getuid() != 0);
        QElapsedTimer timer;
        timer.start();
        int connections = 0;
        bool gone = false;
        while (timer.elapsed() < Nuvex::Protocol::WatchdogInterval + 2 * Deadline::Hang) {
            Connection connection;
            if (!connection.connect(path)) {
                gone = true;
                break;
            }
            ++connections;
            QTest::qSleep(500);
        }
        QVERIFY(connections > 0);
        if (gone)
            std::printf("the server was gone\n");
    }
};

QTEST_GUILESS_MAIN(tst_RemoteServerWatchdog)

#include "tst_remoteserverwatchdog.moc"
