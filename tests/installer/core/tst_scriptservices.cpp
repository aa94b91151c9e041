/*
 * Checks the helpers that installer scripts call: running, finding and ending programs, comparing
 * versions, searching for files and libraries, reading files and asking on the console. Most cases
 * go through PackageManagerCore, while standard input is read through ScriptServices directly. A
 * slot ending in _data fills the rows, and the slot it is named after runs once for each of them.
 * A case that swaps the standard input or the current folder puts it back before it compares
 * results. Feeding standard input needs SIGPIPE ignored, which initTestCase arranges before the
 * other slots run.
 */
#include "installer/core/packagemanagercore.h"
#include "installer/core/scriptservices.h"
#include "installer/system/errors.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace Nuvex;

namespace {

// Standard input of this process comes from a pipe for the time of one case, fed by a thread
// of its own: a number of zero bytes (as from /dev/zero), then the given bytes, then the end of
// the input. The feeding ends when everything is written or the reading end is closed.
class PipedStandardInput
{
public:
    // Instances have to nest strictly: each saves the descriptor 0 it finds, so a second one would
    // put the first one's pipe back, not the real input.
    PipedStandardInput(qint64 zeros, const QByteArray &after)
    {
        int fds[2];
        // The close-on-exec flag keeps the writing end out of started programs, where an open copy
        // would delay the end of the input. The dup2 below clears the flag on descriptor 0, so the
        // reading end is still inherited.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            qFatal("Cannot make a pipe");
        // The kernel holds up to this many bytes that nobody has read yet, so a count of written
        // bytes can exceed the bytes read by this much.
        m_capacity = ::fcntl(fds[1], F_GETPIPE_SZ);
        m_saved = ::dup(STDIN_FILENO);
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
        const int out = fds[1];
        // A write blocks once the pipe is full, so feeding more than its capacity from the reading
        // thread would hang before the first read.
        m_writer = std::thread([this, out, zeros, after] {
            const QByteArray chunk(4096, '\0');
            qint64 left = zeros;
            bool open = true;
            while (open && left > 0) {
                // A write may take fewer bytes than offered, so the count it returns is what is
                // subtracted. If each write is taken whole, 65537 zeros go out as sixteen chunks
                // of 4096 and one of a single byte.
                const ssize_t count = ::write(out, chunk.constData(), size_t(qMin<qint64>(left, chunk.size())));
                open = count > 0;
                if (open) {
                    left -= count;
                    m_written += count;
                }
            }
            // When the reading end went away during the zeros, open is false and these bytes are
            // not tried.
            for (qint64 done = 0; open && done < after.size();) {
                const ssize_t count = ::write(out, after.constData() + done, size_t(after.size() - done));
                open = count > 0;
                if (open) {
                    done += count;
                    m_written += count;
                }
            }
            ::close(out);
        });
    }
    ~PipedStandardInput() { finish(); }

    // Puts the process's own standard input back (which closes the pipe's reading end) and
    // waits for the feeding to end; the bytes it got into the pipe.
    qint64 finish()
    {
        // The order matters: replacing descriptor 0 closes the reading end, which makes a blocked
        // write fail and lets the thread return. Joining first could wait forever on a full pipe.
        // A second call, as from the destructor after an explicit finish, finds nothing to join
        // and gives the same count.
        if (m_writer.joinable()) {
            ::dup2(m_saved, STDIN_FILENO);
            ::close(m_saved);
            m_writer.join();
        }
        return m_written.load();
    }
    qint64 capacity() const { return m_capacity; }

private:
    int m_saved = -1;
    qint64 m_capacity = 0;
    std::atomic<qint64> m_written { 0 };
    std::thread m_writer;
};

// The reading keeps what it read ahead, and whether it is inside a line too long, for the next
// question of the process: a line feed and the end of the input leave it as at the start.
void resetStandardInput()
{
    // An empty line is an answer that is not null, so the loop goes on after it and stops at the
    // first null.
    PipedStandardInput input(0, "\n");
    while (!ScriptServices::readStandardInputLine(0).isNull()) { }
}

} // namespace

class tst_ScriptServices : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Gives the full path of the file, creating missing parent folders. The content reaches the
    // disk when the QFile closes on return, before the caller hands the path on. A failure aborts
    // the run, as a helper cannot fail the case for its caller.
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
        // The copy is made once and shared by later rows; QFile::copy would refuse to replace it.
        if (!QFile::exists(path)) {
            QFile::copy(QStringLiteral("/bin/sleep"), path);
            QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
        }
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A pipe whose reading end went: its feeding ends with an error instead.
        ::signal(SIGPIPE, SIG_IGN);
    }

    void execute_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("stdIn");
        QTest::addColumn<QString>("outCodec");
        QTest::addColumn<QVariantList>("expected");

        const QString latin1 = QStringLiteral("latin1");
        // The expected list is the output followed by the exit code; an empty list stands for a
        // run that gives no result.
        QTest::newRow("missing program") << QStringLiteral("/nonexistent/program") << QStringList()
                                         << QString() << latin1 << QVariantList();
        QTest::newRow("cat reads its input to the end")
            << QStringLiteral("cat") << QStringList() << QStringLiteral("abc") << latin1
            << QVariantList { QStringLiteral("abc"), 0 };
        // With a single %s, printf repeats its format for each argument, so every argument shows
        // up in its own brackets and a split or expanded one would change the output.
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
        // An output that cannot be decoded gives the empty list, the same as a program that is
        // missing.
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
        // If a shell ever interpreted the tricky arguments, its touch would leave the file here,
        // where the last check looks for it.
        QDir::setCurrent(m_dir.path());
        const QVariantList result
            = core.execute(program, arguments, stdIn, QStringLiteral("latin1"), outCodec);
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave later cases in the wrong folder.
        QDir::setCurrent(previous);
        QCOMPARE(result, expected);
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("pwned"))));
    }

    void executeDetached_startsInCurrentFolder()
    {
        PackageManagerCore core;
        const QString marker = m_dir.filePath(QStringLiteral("detached-marker"));
        // The first argument after the command text becomes $0 in sh -c, so the marker's path
        // needs no quoting inside the command.
        QVERIFY(core.executeDetached(QStringLiteral("sh"),
            { QStringLiteral("-c"), QStringLiteral("pwd > \"$0\""), marker }, QString()));
        // The shell creates the file before pwd writes to it, so the wait is for content and not
        // for existence.
        QTRY_VERIFY(QFileInfo(marker).size() > 0);
        QFile file(marker);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromLocal8Bit(file.readAll()).trimmed(), QDir::currentPath());
    }

    void isProcessRunning_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("running");
        // The entries %1 and %link are placeholders that the test replaces with the path of the
        // sleeper and of a link to it.
        QTest::newRow("full path") << QStringLiteral("%1") << true;
        QTest::newRow("file name") << QStringLiteral("sandrel-sleeper.bin") << true;
        QTest::newRow("base name") << QStringLiteral("sandrel-sleeper") << true;
        // Names are compared whole and with their letter case: this row and the next would match
        // under a looser comparison.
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
            // QFile::link does not overwrite an existing entry, so a link left under this name
            // would make it fail.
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
        // Both forms name the same file, so the path has to be normalised before it is compared
        // with that of the process.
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
        // QProcess reports a child ended by a signal as CrashExit; a sleep that ran out would give
        // NormalExit.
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
        // The result tells whether no such process is left, so having nothing to end counts as
        // success.
        QVERIFY(core.killProcess(m_dir.filePath(QStringLiteral("nothing-runs-this"))));
    }

    void versionMatches_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("requirement");
        QTest::addColumn<bool>("matches");
        const QString v = QStringLiteral("1.2");
        QTest::newRow(">=1.0") << v << QStringLiteral(">=1.0") << true;
        // A requirement without an operator asks for equality.
        QTest::newRow("1.2") << v << QStringLiteral("1.2") << true;
        QTest::newRow("<=1.2") << v << QStringLiteral("<=1.2") << true;
        QTest::newRow("<1.0") << v << QStringLiteral("<1.0") << false;
        // Missing parts do not count as zero: 1.2 and 1.2.0 are different versions here.
        QTest::newRow("=1.2.0") << v << QStringLiteral("=1.2.0") << false;
        QTest::newRow("<>1.2") << v << QStringLiteral("<>1.2") << false;
        QTest::newRow("<3.0") << v << QStringLiteral("<3.0") << true;
        // The operator is accepted with its two characters in either order.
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
        // The pattern ignores letter case and reaches hidden files, while the result keeps the
        // spelling on disk.
        QCOMPARE(PackageManagerCore::findPath(QStringLiteral("*.cfg"), folders),
            m_dir.filePath(QStringLiteral("paths/two/.Hidden.CFG")));
        QCOMPARE(PackageManagerCore::findPath(QStringLiteral("README.*"), folders),
            m_dir.filePath(QStringLiteral("paths/one/readme.txt")));
        // A searched folder's own name is no match; only what lies inside it counts.
        QVERIFY(PackageManagerCore::findPath(QStringLiteral("one"), folders).isNull());
    }

    void findLibrary_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("found");
        // The archive is created first, so the expected order cannot come from the order of
        // creation.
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
        // A fresh folder for each row keeps the libraries of one row from being found in the next.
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
        // Matches both libc.so and a versioned name such as libc.so.6.
        QVERIFY(found.contains(QLatin1String("/libc.so")));
    }

    void readFile()
    {
        PackageManagerCore core;
        // The byte E9 is é in Latin-1, and the carriage return before the line feed is expected to
        // be dropped.
        const QString path = writeFile(QStringLiteral("text.txt"), "caf\xe9\r\nline\n");
        QCOMPARE(
            core.readFile(path, QStringLiteral("latin1")), QStringLiteral("caf\u00e9\nline\n"));
        QVERIFY(core.readFile(path, QStringLiteral("no-such-codec")).isNull());
        QVERIFY(core.readFile(m_dir.filePath(QStringLiteral("missing")), QStringLiteral("latin1"))
                    .isNull());
    }

    void readStandardInputLine_overlongLineIsNoAnswer_data()
    {
        const qint64 max = ScriptServices::MaxInputLineSize;
        QTest::addColumn<qint64>("zeros");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QStringList>("answers");
        const QString null;
        QTest::newRow("a line as long as the bound")
            << qint64(0) << QByteArray(int(max), 'y') + "\nno\n"
            << QStringList { QString(int(max), QLatin1Char('y')), "no", null };
        // The long line uses up one question and gives null, the next gives yes, and the last null
        // is the end of the input.
        QTest::newRow("one byte beyond, then an answer")
            << max + 1 << QByteArray("\nyes\n") << QStringList { null, "yes", null };
        // Each of the first two questions gives up after about one bound of zeros. The third finds
        // the line feed within its bound, drops what precedes it and answers with the next line.
        QTest::newRow("its rest beyond the bound again, then an answer")
            << 3 * max << QByteArray("\nyes\n") << QStringList { null, null, "yes", null };
        QTest::newRow("the end of the input inside it")
            << max + 10 << QByteArray() << QStringList { null, null };
        // Far more than anyone types, as from /dev/zero: only the bound's worth is read.
        QTest::newRow("64 MiB of zeros")
            << qint64(64) * 1024 * 1024 << QByteArray("\nyes\n") << QStringList { null };
    }

    // An answer is a line of at most 64 KiB: a longer one is no answer, and no more of it is
    // held than the bound and one read.
    void readStandardInputLine_overlongLineIsNoAnswer()
    {
        QFETCH(qint64, zeros);
        QFETCH(QByteArray, after);
        QFETCH(QStringList, answers);
        qint64 written = 0;
        qint64 capacity = 0;
        QStringList read;
        {
            PipedStandardInput input(zeros, after);
            capacity = input.capacity();
            for (int i = 0; i < answers.size(); ++i)
                read << ScriptServices::readStandardInputLine(0);
            written = input.finish();
        }
        // Done before the first comparison, since a failing one would return and leave half a line
        // to the next row.
        resetStandardInput();
        QCOMPARE(read.size(), answers.size());
        for (int i = 0; i < answers.size(); ++i) {
            // QCOMPARE takes a null and an empty string as equal, so no answer and an empty answer
            // are told apart here.
            QCOMPARE(read.at(i).isNull(), answers.at(i).isNull());
            QCOMPARE(read.at(i), answers.at(i));
        }
        // What was read is what went into the pipe, but for what the pipe still held.
        const qint64 bound = qint64(answers.size()) * (ScriptServices::MaxInputLineSize + 8192);
        QVERIFY2(written - capacity <= bound,
            qPrintable(QStringLiteral("%1 bytes read").arg(written - capacity)));
    }

    void fileExists()
    {
        PackageManagerCore core;
        QVERIFY(core.fileExists(writeFile(QStringLiteral("exists"))));
        // A folder counts as existing too.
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
        // With a terminal the question would really be asked and the error below would not come.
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
