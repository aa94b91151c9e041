/*
 * Drives QProcessWrapper against small system programs such as sh, cat and printf and judges it by
 * what they print and how they end. The tests share no object: a wrapper lives for one test, gets
 * its directory, environment and channel mode before start(), and is waited for before its output
 * or status is read. The waits are bounded by Deadline values, so a program that hangs fails its
 * test instead of stopping the run.
 */
#include "installer/remote/qprocesswrapper.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using Nuvex::QProcessWrapper;

class tst_QProcessWrapper : public QObject
{
    Q_OBJECT

private slots:
    void start_passesArgumentsUnchanged()
    {
        // Each argument comes back on a line of its own, exactly as given: no shell sees them.
        const QStringList arguments { QStringLiteral("two words"), QStringLiteral("\"quoted\""),
            QStringLiteral("$HOME;|&>x`id`*"), QString() };
        QProcessWrapper process;
        QSignalSpy finished(&process, &QProcessWrapper::finished);
        // printf repeats its format for as long as arguments remain, so four arguments give four
        // lines. The brackets make the empty last argument visible as [].
        process.start(QStringLiteral("/usr/bin/printf"),
            QStringList { QStringLiteral("[%s]\\n") } + arguments);
        QVERIFY(process.waitForFinished(Deadline::Program));
        QCOMPARE(process.readAllStandardOutput(),
            QByteArray("[two words]\n[\"quoted\"]\n[$HOME;|&>x`id`*]\n[]\n"));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.state(), QProcessWrapper::NotRunning);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toInt(), 0);
    }

    void exitCodeAndCrash_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("exitStatus");
        QTest::newRow("exit 3") << "exit 3" << 3 << int(QProcess::NormalExit);
        // $$ is the shell's own process id: the shell kills itself, and a death by signal is
        // reported as CrashExit.
        QTest::newRow("killed") << "kill -9 $$" << 9 << int(QProcess::CrashExit);
    }

    void exitCodeAndCrash()
    {
        QFETCH(QString, script);
        QFETCH(int, exitCode);
        QFETCH(int, exitStatus);
        QProcessWrapper process;
        process.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), script });
        QVERIFY(process.waitForStarted(Deadline::Hang));
        QVERIFY(process.waitForFinished(Deadline::Program));
        QCOMPARE(int(process.exitStatus()), exitStatus);
        // After a crash the exit code carries no meaning in QProcess, so the 9 in the "killed" row
        // is not compared.
        if (exitStatus == QProcess::NormalExit)
            QCOMPARE(process.exitCode(), exitCode);
    }

    void environmentWorkingDirectoryAndMergedChannels()
    {
        QTemporaryDir dir;
        QProcessWrapper process;
        process.setWorkingDirectory(dir.path());
        process.setEnvironment({ QStringLiteral("FOO=bar baz") });
        process.setProcessChannelMode(QProcessWrapper::MergedChannels);
        // The directory goes to standard output and FOO to standard error, so both setters and the
        // merging of the channels show in one text.
        process.start(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), QStringLiteral("pwd; echo \"$FOO\" >&2") });
        QVERIFY(process.waitForFinished(Deadline::Program));
        QCOMPARE(QString::fromLocal8Bit(process.readAll()),
            QDir(dir.path()).canonicalPath() + QStringLiteral("\nbar baz\n"));
        QCOMPARE(process.readAllStandardError(), QByteArray());
    }

    void writeAndCloseWriteChannel()
    {
        QProcessWrapper process;
        process.start(QStringLiteral("/bin/cat"), {});
        QVERIFY(process.waitForStarted(Deadline::Hang));
        QCOMPARE(process.write("to the child"), qint64(12));
        // cat ends at the end of its input: with the channel left open it would wait on, and
        // waitForFinished() would run into its deadline.
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(Deadline::Program));
        QCOMPARE(process.readAll(), QByteArray("to the child"));
    }

    void missingProgram_failsToStartWithErrorText()
    {
        QProcessWrapper process;
        QSignalSpy error(&process, &QProcessWrapper::error);
        process.start(QStringLiteral("/nonexistent/program"), {});
        QVERIFY(!process.waitForStarted(Deadline::Hang));
        QCOMPARE(error.count(), 1);
        QCOMPARE(error.first().at(0).value<QProcess::ProcessError>(), QProcess::FailedToStart);
        QVERIFY(!process.errorString().isEmpty());
    }

    void signals_reachTheEventLoop()
    {
        QProcessWrapper process;
        QSignalSpy started(&process, &QProcessWrapper::started);
        QSignalSpy readyRead(&process, &QProcessWrapper::readyRead);
        QSignalSpy stateChanged(&process, &QProcessWrapper::stateChanged);
        QEventLoop loop;
        connect(&process, &QProcessWrapper::finished, &loop, &QEventLoop::quit);
        // Bounds a hang only: the checks below fail then.
        QTimer::singleShot(Deadline::Program, &loop, &QEventLoop::quit);
        process.start(QStringLiteral("/bin/echo"), { QStringLiteral("hello") });
        loop.exec();
        QCOMPARE(started.count(), 1);
        // Output may arrive in more than one piece, so just a lower bound holds. The state passes
        // through Starting, Running and NotRunning, which makes three changes.
        QVERIFY(readyRead.count() >= 1);
        QCOMPARE(stateChanged.count(), 3);
        QCOMPARE(process.readAll(), QByteArray("hello\n"));
    }

    void cancel_stopsProgramThatEndsOnTerminate()
    {
        QProcessWrapper process;
        process.start(QStringLiteral("/bin/sleep"), { QStringLiteral("100") });
        QVERIFY(process.waitForStarted(Deadline::Hang));
        // No wait follows: cancel() itself must have seen the program end when it returns. sleep
        // does not catch the terminate signal, so its end counts as a crash.
        process.cancel();
        QCOMPARE(process.state(), QProcessWrapper::NotRunning);
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    }

    void cancel_killsProgramThatIgnoresTerminate()
    {
        QProcessWrapper process;
        process.setProcessChannelMode(QProcessWrapper::MergedChannels);
        process.start(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"),
                QStringLiteral("trap '' TERM; echo ready; while :; do sleep 1; done") });
        QSignalSpy readyRead(&process, &QProcessWrapper::readyRead);
        // The shell prints "ready" after it has set the trap. Cancelling before that could end it
        // by the terminate signal, and the kill would go untested.
        QVERIFY(readyRead.wait(Deadline::Hang));
        process.cancel();
        // The kill is delivered; the wait collects the ended child.
        QVERIFY(process.waitForFinished(Deadline::Program));
        QCOMPARE(process.state(), QProcessWrapper::NotRunning);
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    }

    void startDetached_runsInGivenOrCurrentDirectory_data()
    {
        QTest::addColumn<bool>("givenDirectory");
        QTest::newRow("given directory") << true;
        QTest::newRow("current directory") << false;
    }

    void startDetached_runsInGivenOrCurrentDirectory()
    {
        QFETCH(bool, givenDirectory);
        QTemporaryDir dir;
        const QString marker = dir.filePath(QStringLiteral("where"));
        // With -c, the first argument after the script becomes $0, so the marker's path reaches
        // the shell without being pasted into the script text.
        const QStringList arguments { QStringLiteral("-c"), QStringLiteral("pwd > \"$0\""),
            marker };
        const QString oldCurrent = QDir::currentPath();
        qint64 pid = -1;
        bool started = false;
        if (givenDirectory) {
            started = QProcessWrapper::startDetached(
                QStringLiteral("/bin/sh"), arguments, dir.path(), &pid);
        } else {
            // The current directory belongs to the whole process, so it is changed for the start
            // alone and put back before a check can leave the function.
            QDir::setCurrent(dir.path());
            started = QProcessWrapper::startDetached(QStringLiteral("/bin/sh"), arguments);
            QDir::setCurrent(oldCurrent);
        }
        QVERIFY(started);
        if (givenDirectory)
            QVERIFY(pid > 0);
        // A detached program cannot be waited for, so the marker is polled. The shell creates the
        // file before pwd fills it: size, not existence, tells that the text is there.
        QTRY_VERIFY(QFileInfo(marker).size() > 0);
        QFile file(marker);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(
            QString::fromLocal8Bit(file.readAll()).trimmed(), QDir(dir.path()).canonicalPath());
    }

    // There is no object here to emit error(), so the return value has to carry the failure.
    void startDetached_missingProgramFails()
    {
        QVERIFY(!QProcessWrapper::startDetached(QStringLiteral("/nonexistent/program"), {}));
    }
};

QTEST_GUILESS_MAIN(tst_QProcessWrapper)
#include "tst_qprocesswrapper.moc"
