#include "installer/core/packagemanagercore.h"
#include "installer/system/errors.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace Nuvex;

class tst_ScriptServices : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString writeFile(const QString &name, const QByteArray &content = QByteArray())
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("Cannot write %s", qPrintable(path));
        file.write(content);
        return path;
    }

    // A copy of sleep under a name of our own, so that no other process matches it.
    QString sleeper()
    {
        const QString path = m_dir.filePath(QStringLiteral("sandrel-sleeper.bin"));
        if (!QFile::exists(path)) {
            QFile::copy(QStringLiteral("/bin/sleep"), path);
            QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
        }
        return path;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void execute_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("stdIn");
        QTest::addColumn<QString>("outCodec");
        QTest::addColumn<QVariantList>("expected");

        const QString latin1 = QStringLiteral("latin1");
        QTest::newRow("missing program") << QStringLiteral("/nonexistent/program") << QStringList()
                                         << QString() << latin1 << QVariantList();
        QTest::newRow("cat reads its input to the end")
            << QStringLiteral("cat") << QStringList() << QStringLiteral("abc") << latin1
            << QVariantList { QStringLiteral("abc"), 0 };
        const QStringList tricky = { QStringLiteral("a b"), QStringLiteral("\"q\" 'r'"),
            QStringLiteral("$(touch pwned);`x`|&>y"), QStringLiteral("*") };
        QTest::newRow("arguments reach the program unchanged")
            << QStringLiteral("printf") << (QStringList(QStringLiteral("[%s]")) + tricky)
            << QString() << latin1
            << QVariantList { QStringLiteral("[a b][\"q\" 'r'][$(touch pwned);`x`|&>y][*]"), 0 };
        QTest::newRow("exit code")
            << QStringLiteral("sh")
            << QStringList { QStringLiteral("-c"), QStringLiteral("echo out; exit 3") } << QString()
            << latin1 << QVariantList { QStringLiteral("out\n"), 3 };
        QTest::newRow("unknown output codec")
            << QStringLiteral("printf") << QStringList { QStringLiteral("x") } << QString()
            << QStringLiteral("no-such-codec") << QVariantList();
        QTest::newRow("target directory replaced")
            << QStringLiteral("printf") << QStringList { QStringLiteral("@TargetDir@/x") }
            << QString() << latin1 << QVariantList { QStringLiteral("/opt/target/x"), 0 };
    }

    void execute()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, stdIn);
        QFETCH(QString, outCodec);
        QFETCH(QVariantList, expected);
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), QStringLiteral("/opt/target"));
        const QString previous = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        const QVariantList result
            = core.execute(program, arguments, stdIn, QStringLiteral("latin1"), outCodec);
        QDir::setCurrent(previous);
        QCOMPARE(result, expected);
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("pwned"))));
    }

    void executeDetached_startsInCurrentFolder()
    {
        PackageManagerCore core;
        const QString marker = m_dir.filePath(QStringLiteral("detached-marker"));
        QVERIFY(core.executeDetached(QStringLiteral("sh"),
            { QStringLiteral("-c"), QStringLiteral("pwd > \"$0\""), marker }, QString()));
        QTRY_VERIFY(QFileInfo(marker).size() > 0);
        QFile file(marker);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromLocal8Bit(file.readAll()).trimmed(), QDir::currentPath());
    }

    void isProcessRunning_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("running");
        QTest::newRow("full path") << QStringLiteral("%1") << true;
        QTest::newRow("file name") << QStringLiteral("sandrel-sleeper.bin") << true;
        QTest::newRow("base name") << QStringLiteral("sandrel-sleeper") << true;
        QTest::newRow("other letter case") << QStringLiteral("Sandrel-Sleeper") << false;
        QTest::newRow("part of the name") << QStringLiteral("sandrel-slee") << false;
        // The process table names the file at the end of the links.
        QTest::newRow("path through a link") << QStringLiteral("%link") << true;
    }

    void isProcessRunning()
    {
        QFETCH(QString, name);
        QFETCH(bool, running);
        QProcess process;
        // Killed below; it sleeps far longer than any check takes.
        process.start(sleeper(), { QStringLiteral("3600") });
        QVERIFY(process.waitForStarted(Deadline::Program));
        PackageManagerCore core;
        if (name == QLatin1String("%link")) {
            name = m_dir.filePath(QStringLiteral("link-to-sleeper"));
            QFile::remove(name);
            QVERIFY(QFile::link(sleeper(), name));
        }
        QCOMPARE(core.isProcessRunning(name == QLatin1String("%1") ? sleeper() : name), running);
        process.kill();
        process.waitForFinished(Deadline::Hang);
    }

    void killProcess_endsTheProcess_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("as given") << QStringLiteral("%1/sandrel-sleeper.bin");
        QTest::newRow("doubled slashes and dot") << QStringLiteral("%1//./sandrel-sleeper.bin");
    }

    void killProcess_endsTheProcess()
    {
        QFETCH(QString, form);
        QProcess process;
        process.start(sleeper(), { QStringLiteral("3600") });
        QVERIFY(process.waitForStarted(Deadline::Program));
        PackageManagerCore core;
        QVERIFY(core.killProcess(form.arg(m_dir.path())));
        // The waiting call turns the event loop, which may already have seen the child end.
        if (process.state() != QProcess::NotRunning)
            QVERIFY(process.waitForFinished(Deadline::Hang));
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    }

    // The running program itself is never among the processes it ends.
    void killProcess_sparesThisProcess()
    {
        PackageManagerCore core;
        QVERIFY(core.killProcess(QCoreApplication::applicationFilePath()));
        // Still here to tell: a signal sent to this process would have ended it by now.
        QTest::qWait(200);
    }

    void killProcess_noMatchGivesTrue()
    {
        PackageManagerCore core;
        QVERIFY(core.killProcess(m_dir.filePath(QStringLiteral("nothing-runs-this"))));
    }

    void versionMatches_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("requirement");
        QTest::addColumn<bool>("matches");
        const QString v = QStringLiteral("1.2");
        QTest::newRow(">=1.0") << v << QStringLiteral(">=1.0") << true;
        QTest::newRow("1.2") << v << QStringLiteral("1.2") << true;
        QTest::newRow("<=1.2") << v << QStringLiteral("<=1.2") << true;
        QTest::newRow("<1.0") << v << QStringLiteral("<1.0") << false;
        QTest::newRow("=1.2.0") << v << QStringLiteral("=1.2.0") << false;
        QTest::newRow("<>1.2") << v << QStringLiteral("<>1.2") << false;
        QTest::newRow("<3.0") << v << QStringLiteral("<3.0") << true;
        QTest::newRow("=<1.2") << v << QStringLiteral("=<1.2") << true;
        QTest::newRow("empty requirement") << v << QString() << false;
    }

    void versionMatches()
    {
        QFETCH(QString, version);
        QFETCH(QString, requirement);
        QFETCH(bool, matches);
        QCOMPARE(PackageManagerCore::versionMatches(version, requirement), matches);
    }

    void findPath()
    {
        writeFile(QStringLiteral("paths/one/readme.txt"));
        writeFile(QStringLiteral("paths/two/.Hidden.CFG"));
        const QStringList folders = { m_dir.filePath(QStringLiteral("paths/one")),
            m_dir.filePath(QStringLiteral("paths/two")) };
        QCOMPARE(PackageManagerCore::findPath(QStringLiteral("*.cfg"), folders),
            m_dir.filePath(QStringLiteral("paths/two/.Hidden.CFG")));
        QCOMPARE(PackageManagerCore::findPath(QStringLiteral("README.*"), folders),
            m_dir.filePath(QStringLiteral("paths/one/readme.txt")));
        QVERIFY(PackageManagerCore::findPath(QStringLiteral("one"), folders).isNull());
    }

    void findLibrary_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("found");
        QTest::newRow("shared object first") << QStringList { QStringLiteral("libbar.a"),
            QStringLiteral("libbar.so.2"), QStringLiteral("libbar.so") }
                                             << QStringLiteral("libbar.so");
        QTest::newRow("versioned shared object before the archive")
            << QStringList { QStringLiteral("libbar.a"), QStringLiteral("libbar.so.2") }
            << QStringLiteral("libbar.so.2");
        QTest::newRow("archive last")
            << QStringList { QStringLiteral("libbar.a") } << QStringLiteral("libbar.a");
        QTest::newRow("none") << QStringList() << QString();
    }

    void findLibrary()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, found);
        QTemporaryDir folder;
        for (const QString &file : files) {
            QFile out(folder.filePath(file));
            QVERIFY(out.open(QIODevice::WriteOnly));
        }
        QCOMPARE(PackageManagerCore::findLibrary(QStringLiteral("bar"), { folder.path() }),
            found.isEmpty() ? QString() : folder.filePath(found));
    }

    void findLibrary_defaultFolders()
    {
        const QString found = PackageManagerCore::findLibrary(QStringLiteral("c"));
        QVERIFY2(!found.isEmpty(), "the C library is in no default folder");
        QVERIFY(found.contains(QLatin1String("/libc.so")));
    }

    void readFile()
    {
        PackageManagerCore core;
        const QString path = writeFile(QStringLiteral("text.txt"), "caf\xe9\r\nline\n");
        QCOMPARE(
            core.readFile(path, QStringLiteral("latin1")), QStringLiteral("caf\u00e9\nline\n"));
        QVERIFY(core.readFile(path, QStringLiteral("no-such-codec")).isNull());
        QVERIFY(core.readFile(m_dir.filePath(QStringLiteral("missing")), QStringLiteral("latin1"))
                    .isNull());
    }

    void fileExists()
    {
        PackageManagerCore core;
        QVERIFY(core.fileExists(writeFile(QStringLiteral("exists"))));
        QVERIFY(core.fileExists(m_dir.path()));
        QVERIFY(!core.fileExists(m_dir.filePath(QStringLiteral("missing"))));
    }

    void readConsoleLine_notInWizard()
    {
        PackageManagerCore core;
        QVERIFY(core.readConsoleLine(QStringLiteral("question")).isNull());
    }

    void readConsoleLine_outputRedirected()
    {
        if (isatty(STDOUT_FILENO))
            QSKIP("standard output is a terminal");
        PackageManagerCore core;
        core.setCommandLineInstance(true);
        try {
            core.readConsoleLine(QStringLiteral("question"));
            QFAIL("no error thrown");
        } catch (const Error &error) {
            QCOMPARE(error.message(),
                QStringLiteral("User input is required but the output device is not associated "
                               "with a terminal."));
        }
    }
};

QTEST_MAIN(tst_ScriptServices)

#include "tst_scriptservices.moc"
