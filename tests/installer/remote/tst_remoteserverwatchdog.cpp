#include "../../helpers/privilegedserver.h"

#include "installer/remote/protocol.h"
#include "installer/remote/remoteclient.h"

#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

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
        client.setActive(true);
        QVERIFY(client.isActive());
        const QList<qint64> kept
            = processesWith({ "--start-server", QFile::encodeName(client.socketName()) });
        QCOMPARE(kept.size(), 1);

        // Without a client, the production server ends by itself, about 30 s after its start.
        QVERIFY(lonely.waitForExit(Nuvex::Protocol::WatchdogInterval + 15000));
        const qint64 lifetime = sinceStart.elapsed();
        QVERIFY2(lifetime >= Nuvex::Protocol::WatchdogInterval - 1000
                && lifetime <= Nuvex::Protocol::WatchdogInterval + 10000,
            qPrintable(QString::number(lifetime)));
        QCOMPARE(lonely.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(lonely.process.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(lonely.path));

        // Well past the watchdog's interval, the other two still run.
        while (sinceStart.elapsed() < 42000)
            QTest::qWait(500);
        QVERIFY(processRuns(kept.constFirst()));
        QVERIFY(debug.isRunning());
        QVERIFY(debug.serves(key));

        RemoteClient::destroy();
        QTRY_VERIFY_WITH_TIMEOUT(!processRuns(kept.constFirst()), 10000);
        // A debug server runs until it is told to stop.
        QVERIFY(debug.isRunning());
        QVERIFY(debug.shutdown(key));
        qunsetenv("TMPDIR");
    }
};

QTEST_GUILESS_MAIN(tst_RemoteServerWatchdog)

#include "tst_remoteserverwatchdog.moc"
