/*
 * Tests the restart flag within this process, and the restart itself across three processes of
 * this same program. The test starts it with RestartingChild; that child's SelfRestarter is
 * destroyed as main() returns, and the program started from there runs with WriteMarker and writes
 * the file the test looks for. main() picks the role from the argument count and first argument,
 * before any application object exists.
 */
#include "installer/system/selfrestarter.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const char RestartingChild[] = "--restarting-child";
const char WriteMarker[] = "--write-marker";

} // namespace

class tst_SelfRestarter : public QObject
{
    Q_OBJECT

private slots:
    void restartOnQuit_withoutRestarterIsFalse() { QVERIFY(!SelfRestarter::restartOnQuit()); }

    void restartOnQuit_followsLastSetting()
    {
        QByteArray self("self");
        char *argv[] = { self.data() };
        SelfRestarter restarter(1, argv);
        QVERIFY(!SelfRestarter::restartOnQuit());
        SelfRestarter::setRestartOnQuit(true);
        QVERIFY(SelfRestarter::restartOnQuit());
        // Must be off again before restarter leaves the scope, or its destructor would act on the
        // request.
        SelfRestarter::setRestartOnQuit(false);
        QVERIFY(!SelfRestarter::restartOnQuit());
    }

    void destructor_startsProgramAgainInWorkingDirectory_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("restart requested") << true;
        QTest::newRow("no restart") << false;
    }

    void destructor_startsProgramAgainInWorkingDirectory()
    {
        QFETCH(bool, restart);
        QTemporaryDir dir;
        QProcess child;
        child.setWorkingDirectory(dir.path());
        child.start(QCoreApplication::applicationFilePath(),
            { QString::fromLatin1(RestartingChild), restart ? "1" : "0",
                QStringLiteral("marker with blank.txt") });
        QVERIFY(child.waitForFinished(Deadline::Program));
        QCOMPARE(child.exitCode(), 0);

        // The child got only the relative name, so the file appears here only if the restart kept
        // the working directory and passed the blank unsplit.
        const QString marker = dir.filePath(QStringLiteral("marker with blank.txt"));
        if (restart) {
            // The restart is a program of its own, started detached.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(marker).size() > 0, Deadline::Program);
            QFile file(marker);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("restarted"));
        } else {
            // A check that no restart comes: a slow machine only makes it pass more easily.
            QTest::qWait(500);
            QVERIFY(!QFileInfo::exists(marker));
        }
    }
};

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], WriteMarker) == 0) {
        QFile marker(QString::fromLocal8Bit(argv[2]));
        // 9 is the length of "restarted"; the buffered bytes reach the file when marker is
        // destroyed on return.
        return marker.open(QIODevice::WriteOnly) && marker.write("restarted") == 9 ? 0 : 1;
    }
    if (argc == 4 && qstrcmp(argv[1], RestartingChild) == 0) {
        // Started as the program that asks for its own restart: the restart must come back with
        // these arguments, in this working directory.
        QByteArray writeMarker(WriteMarker);
        // Three entries, so the restarted program meets the argc == 3 branch above.
        char *restartArgv[] = { argv[0], writeMarker.data(), argv[3] };
        SelfRestarter restarter(3, restartArgv);
        SelfRestarter::setRestartOnQuit(qstrcmp(argv[2], "1") == 0);
        return 0;
    }
    QCoreApplication app(argc, argv);
    tst_SelfRestarter test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_selfrestarter.moc"
