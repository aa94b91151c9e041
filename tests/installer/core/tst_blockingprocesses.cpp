#include "installer/components/component.h"
#include "installer/core/executablelisting.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercoretestaccess.h"
#include "installer/system/errors.h"
#include "lumotools/system/processinfo.h"
#include "lumotools/system/sysinfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <poll.h>
#include <pty.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

using namespace Nuvex;

namespace {

const char ChildModeVariable[] = "SANDREL_BLOCKING_CHILD";

// What a directory iterator over files, executable and system entries finds below the folder,
// each by its real path: the rules the walk for running programs keeps.
QStringList iteratedExecutables(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Executable | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString real = it.fileInfo().canonicalFilePath();
        if (!real.isEmpty())
            found.append(QDir::toNativeSeparators(real));
    }
    return found;
}

// Waits until the process table names the program, or no longer names it.
bool waitUntilListed(const QString &path, bool listed)
{
    QElapsedTimer timer;
    timer.start();
    while (
        PackageManagerCoreTestAccess::checkRunningProcessesFromList({ path }).isEmpty() == listed) {
        if (timer.elapsed() > Deadline::Hang)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// The child's side: the checks that look at the running program's own folder or ask on the
// console, run from a copy of this test placed in a folder of the test's choosing.
int runChild(const QByteArray &mode)
{
    PackageManagerCore core;
    PackageManagerCoreTestAccess d(&core);
    QStringList allowed = qEnvironmentVariable("SANDREL_BLOCKING_ALLOWED")
                              .split(QLatin1Char(':'), Qt::SkipEmptyParts);
    allowed.append(QCoreApplication::applicationFilePath());
    core.setAllowedRunningProcesses(allowed);
    if (mode == "ahead-started" || mode == "ahead-ended") {
        // A program of the folder starts, or ends, after the core was made and before the
        // check: the check names what runs when it is made.
        const QString tool = qEnvironmentVariable("SANDREL_BLOCKING_TOOL");
        QProcess helper;
        const auto stop = qScopeGuard([&helper] {
            helper.kill();
            helper.waitForFinished(Deadline::Hang);
        });
        const auto start = [&helper, &tool] {
            helper.start(tool, { QStringLiteral("3600") });
            return helper.waitForStarted(Deadline::Program) && waitUntilListed(tool, true);
        };
        if (mode == "ahead-ended" && !start())
            return 3;
        if (mode == "ahead-ended") {
            helper.kill();
            if (!helper.waitForFinished(Deadline::Hang) || !waitUntilListed(tool, false))
                return 3;
        } else if (!start()) {
            return 3;
        }
        const bool found = d.runningProcessesFound();
        std::printf("found=%d\n", found ? 1 : 0);
        std::fflush(stdout);
        return 0;
    }
    if (mode == "found" || mode == "remove") {
        d.completeUninstallation() = (mode == "remove");
        const bool found = d.runningProcessesFound();
        std::printf("found=%d\n", found ? 1 : 0);
        std::fflush(stdout);
        return 0;
    }
    if (mode == "walk") {
        // The walk against the directory iterator it stands in for, as this user sees the tree.
        const QString folder = qEnvironmentVariable("SANDREL_BLOCKING_FOLDER");
        QStringList walked;
        PackageManagerCoreTestAccess::findExecutablesRecursive(folder, {}, &walked);
        const QStringList iterated = iteratedExecutables(folder);
        std::printf(
            "walk=%s\ncount=%d\n", walked == iterated ? "same" : "different", int(walked.size()));
        if (walked != iterated) {
            std::printf("walked: %s\niterated: %s\n", qPrintable(walked.join(QLatin1Char('|'))),
                qPrintable(iterated.join(QLatin1Char('|'))));
        }
        // The walk that keeps only given paths (the running ones) keeps what the whole walk
        // takes of them, in its order: given every second file below the folder, executable
        // or not, real paths of links included, and a path that is not there.
        QSet<QString> only = { QStringLiteral("/nonexistent/program") };
        QDirIterator files(
            folder, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
        for (int i = 0; files.hasNext(); ++i) {
            files.next();
            const QString real = files.fileInfo().canonicalFilePath();
            if (i % 2 == 0)
                only.insert(QDir::toNativeSeparators(files.filePath()));
            if (i % 2 == 0 && !real.isEmpty())
                only.insert(QDir::toNativeSeparators(real));
        }
        QStringList kept;
        PackageManagerCoreTestAccess::findExecutables(folder, {}, &kept, &only);
        QStringList expected;
        for (const QString &path : qAsConst(walked)) {
            if (only.contains(path))
                expected.append(path);
        }
        std::printf("kept=%s\n", kept == expected ? "same" : "different");
        if (kept != expected) {
            std::printf("kept: %s\nexpected: %s\n", qPrintable(kept.join(QLatin1Char('|'))),
                qPrintable(expected.join(QLatin1Char('|'))));
        }
        std::fflush(stdout);
        return 0;
    }
    if (mode == "stop") {
        core.setCommandLineInstance(true);
        Component first(&core);
        Component second(&core);
        // The same request from two components is asked about once.
        first.addStopProcessForUpdateRequest(qEnvironmentVariable("SANDREL_BLOCKING_NAME"));
        second.addStopProcessForUpdateRequest(qEnvironmentVariable("SANDREL_BLOCKING_NAME"));
        try {
            d.stopProcessesForUpdates({ &first, &second });
            std::printf("\nresult=returned\n");
        } catch (const Error &error) {
            std::printf("\nresult=%s\n", qPrintable(error.message()));
        }
        std::printf("status=%d\n", core.status());
        std::fflush(stdout);
        return 0;
    }
    return 2;
}

struct ChildRun
{
    int exitCode = -1;
    QByteArray output;
};

// Runs the program with standard output on a terminal, so console questions are asked, and
// standard input from a pipe holding the answers.
ChildRun runOnTerminal(const QString &program, const QByteArray &answers)
{
    ChildRun run;
    int input[2];
    if (::pipe(input) != 0)
        return run;
    int master = -1;
    const QByteArray path = QFile::encodeName(program);
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return run;
    if (pid == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::close(input[0]);
        ::close(input[1]);
        char *argv[] = { const_cast<char *>(path.constData()), nullptr };
        ::execv(argv[0], argv);
        _exit(127);
    }
    ::close(input[0]);
    if (::write(input[1], answers.constData(), size_t(answers.size())) != answers.size())
        qWarning("Short write of the answers");
    ::close(input[1]);

    QElapsedTimer timer;
    timer.start();
    char buffer[4096];
    while (timer.elapsed() < Deadline::Program) {
        pollfd entry { master, POLLIN, 0 };
        if (::poll(&entry, 1, 200) > 0) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break; // the terminal's other side is gone
            run.output.append(buffer, int(n));
        }
    }
    ::close(master);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

} // namespace

class tst_BlockingProcesses : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QList<QProcess *> m_running;

    QString makeExecutable(const QString &path, const QString &source)
    {
        QDir().mkpath(QFileInfo(path).path());
        if (!QFile::exists(path)) {
            QFile::copy(source, path);
            QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
        }
        return path;
    }

    // A copy of sleep under a name of our own, so that no other process matches it. It sleeps
    // far longer than any test takes, and is killed in cleanup().
    QString startSleeper(const QString &path)
    {
        makeExecutable(path, QStringLiteral("/bin/sleep"));
        auto *process = new QProcess;
        process->start(path, { QStringLiteral("3600") });
        if (!process->waitForStarted(Deadline::Program))
            qFatal("Cannot start %s", qPrintable(path));
        m_running.append(process);
        // The table names the executable only once the program has replaced the fork.
        waitUntilListed(path, true);
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The folder is reached through a link too, so real paths and written paths differ.
        QVERIFY(QFile::link(m_dir.path(), m_dir.filePath(QStringLiteral("Via"))));
    }

    void cleanup()
    {
        for (QProcess *process : qAsConst(m_running)) {
            process->kill();
            process->waitForFinished(Deadline::Hang);
            delete process;
        }
        m_running.clear();
    }

    void matchRunningProcesses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("running");

        const QString real = m_dir.filePath(QStringLiteral("MyApp/Bin/SandrelTool.bin"));
        QTest::newRow("full path with upper-case letters") << real << true;
        QTest::newRow("file name") << QStringLiteral("SandrelTool.bin") << true;
        QTest::newRow("base name") << QStringLiteral("SandrelTool") << true;
        QTest::newRow("lower-cased path") << real.toLower() << false;
        QTest::newRow("lower-cased base name") << QStringLiteral("sandreltool") << false;
        QTest::newRow("path through a link")
            << m_dir.filePath(QStringLiteral("Via/MyApp/Bin/SandrelTool.bin")) << true;
        QTest::newRow("path with dot-dot")
            << m_dir.filePath(QStringLiteral("MyApp/Other/../Bin/SandrelTool.bin")) << true;
        QTest::newRow("another program")
            << m_dir.filePath(QStringLiteral("MyApp/Bin/Other")) << false;
    }

    void matchRunningProcesses()
    {
        QFETCH(QString, name);
        QFETCH(bool, running);
        startSleeper(m_dir.filePath(QStringLiteral("MyApp/Bin/SandrelTool.bin")));
        QDir().mkpath(m_dir.filePath(QStringLiteral("MyApp/Other")));
        const QStringList found = PackageManagerCoreTestAccess::checkRunningProcessesFromList(
            { QString(), name, name });
        QCOMPARE(found, running ? QStringList({ name, name }) : QStringList());
    }

    // Executables below a folder are found by the path they really have, letter case kept, so
    // that one running from a folder with capitals blocks the maintenance command.
    void findRunningExecutablesBelowFolder()
    {
        const QString tool = startSleeper(m_dir.filePath(QStringLiteral("Target/Bin/Tool")));
        startSleeper(m_dir.filePath(QStringLiteral("Target/Bin/Allowed")));
        const QString idle = makeExecutable(
            m_dir.filePath(QStringLiteral("Target/Lib/Idle")), QStringLiteral("/bin/sleep"));
        QFile plain(m_dir.filePath(QStringLiteral("Target/readme.txt")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();

        QStringList candidates;
        // Walked and excluded through the link: the same files all the same.
        PackageManagerCoreTestAccess::findExecutablesRecursive(
            m_dir.filePath(QStringLiteral("Via/Target")),
            { m_dir.filePath(QStringLiteral("Via/Target/Bin/Allowed")) }, &candidates);
        candidates.sort();
        QCOMPARE(candidates, QStringList({ tool, idle }));
        QCOMPARE(PackageManagerCoreTestAccess::checkRunningProcessesFromList(candidates),
            QStringList(tool));
    }

    // The walk below the program's folder takes what the directory iterator took, in its order,
    // for root and for a user without rights: each tree is one line of entries, "f path mode"
    // (file), "d path mode" (folder, its mode set after its contents are made), "p path mode"
    // (named pipe) or "l path target" ("@" at the start of a target stands for a folder
    // outside the tree).
    void walkTakesWhatTheIteratorTook_data()
    {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("takenByRoot");
        QTest::addColumn<int>("takenByNobody");

        QTest::newRow("executables and plain files") << QStringList({ "f Bin/Tool 0755",
            "f Bin/readme 0644", "f Lib/Deep/Er/x 0700", "f top 0711", "f Lib/data 0600" })
                                                     << QString() << 3 << 2;
        QTest::newRow("hidden entries") << QStringList({ "f .hidden 0755", "f .cache/Tool 0755",
            "f Bin/.tool 0755", "f Bin/Tool 0755", "f .Hidden/Deep/Tool 0755" })
                                        << QString() << 1 << 1;
        QTest::newRow("links") << QStringList({ "f Bin/Tool 0755", "f Bin/readme 0644",
            "f Lib/Tool 0755", "f @/Program 0755", "f @/Folder/Tool 0755", "l Bin/ToTool Tool",
            "l Bin/ToOutside @/Program", "l Bin/Dangling Nowhere", "l Bin/ToFolder ../Lib",
            "l Bin/ToPlain readme", "l Bin/Chain ToTool", "l .hiddenlink Bin/Tool",
            "l Bin/ToOutsideFolder @/Folder", "l Bin/Loop Loop" })
                               << QString() << 5 << 5;
        QTest::newRow("permissions") << QStringList({ "f Bin/OwnerOnly 0700",
            "f Bin/OthersOnly 0701", "f Bin/GroupOnly 0710", "f Bin/None 0644", "p Bin/Pipe 0755",
            "f Closed/Tool 0755", "d Closed 0000", "f ListOnly/Tool 0755",
            "f ListOnly/Sub/Tool 0755", "d ListOnly 0744", "f SearchOnly/Tool 0755",
            "d SearchOnly 0711", "f Open/Tool 0755", "d Open/Sub 0700", "f Open/Sub/Tool 0755" })
                                     << QString() << 10 << 3;
        QTest::newRow("started through a link")
            << QStringList({ "f Real/Bin/Tool 0755", "l Via Real" }) << QStringLiteral("Via") << 1
            << 1;
        QTest::newRow("names with spaces and letters beyond ASCII") << QStringList(
            { "f Bin/My Tool 0755", "f Bin/Pr\u00f6gram 0755", "f Bin/\u30c4\u30fc\u30eb/x 0755" })
                                                                    << QString() << 3 << 3;
        QTest::newRow("names of one length") << QStringList({ "f Bin/ToolA 0755",
            "f Bin/ToolB 0755", "f Bin/ToolC 0644", "f Bin/ToolD 0755", "f Lib/ToolE 0755" })
                                             << QString() << 4 << 4;
        QTest::newRow("empty folder")
            << QStringList({ "d Empty 0755" }) << QStringLiteral("Empty") << 0 << 0;
        QTest::newRow("started at a file")
            << QStringList({ "f Tool 0755" }) << QStringLiteral("Tool") << 0 << 0;
        QTest::newRow("started at nothing") << QStringList() << QStringLiteral("Missing") << 0 << 0;
    }

    void walkTakesWhatTheIteratorTook()
    {
        QFETCH(QStringList, tree);
        QFETCH(QString, start);
        QFETCH(int, takenByRoot);
        QFETCH(int, takenByNobody);

        // Root's, open for everyone to read, as an installation in a shared place is.
        const mode_t umask = ::umask(022);
        const auto restoreUmask = qScopeGuard([umask] { ::umask(umask); });
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QString root = dir.filePath(QStringLiteral("tree"));
        const QString outside = dir.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(root) && QDir().mkpath(outside));
        const auto place = [&](const QString &path) {
            return path.startsWith(QLatin1Char('@')) ? outside + path.mid(1)
                                                     : root + QLatin1Char('/') + path;
        };
        QList<QPair<QByteArray, mode_t>> folderModes;
        for (const QString &line : qAsConst(tree)) {
            const QString kind = line.section(QLatin1Char(' '), 0, 0);
            const QString path = place(line.section(QLatin1Char(' '), 1, -2));
            const QString last = line.section(QLatin1Char(' '), -1);
            const QByteArray native = QFile::encodeName(path);
            const mode_t mode = mode_t(last.toUInt(nullptr, 8));
            QVERIFY(QDir().mkpath(kind == QLatin1String("d") ? path : QFileInfo(path).path()));
            if (kind == QLatin1String("f")) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.close();
                QVERIFY(::chmod(native.constData(), mode) == 0);
            } else if (kind == QLatin1String("p")) {
                QVERIFY(::mkfifo(native.constData(), mode) == 0);
                QVERIFY(::chmod(native.constData(), mode) == 0);
            } else if (kind == QLatin1String("l")) {
                const QByteArray target = QFile::encodeName(
                    last.startsWith(QLatin1Char('@')) ? outside + last.mid(1) : last);
                QVERIFY(::symlink(target.constData(), native.constData()) == 0);
            } else {
                folderModes.prepend({ native, mode });
            }
        }
        // Made open, closed last (the deepest first), so their contents could be made.
        for (const auto &folder : qAsConst(folderModes))
            QVERIFY(::chmod(folder.first.constData(), folder.second) == 0);
        const auto reopen = qScopeGuard([&folderModes] {
            for (const auto &folder : qAsConst(folderModes))
                ::chmod(folder.first.constData(), 0755);
        });

        const QString folder = start.isEmpty() ? root : root + QLatin1Char('/') + start;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(ChildModeVariable), QStringLiteral("walk"));
        environment.insert(QStringLiteral("SANDREL_BLOCKING_FOLDER"), folder);
        for (const bool asNobody : { false, true }) {
            QProcess child;
            child.setProcessEnvironment(environment);
            if (asNobody) {
                child.start(QStringLiteral("setpriv"),
                    { QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                        QStringLiteral("--clear-groups"),
                        QCoreApplication::applicationFilePath() });
            } else {
                child.start(QCoreApplication::applicationFilePath(), QStringList());
            }
            QVERIFY(child.waitForFinished(Deadline::Program));
            const QByteArray out = child.readAllStandardOutput();
            const QByteArray all = out + child.readAllStandardError();
            QVERIFY2(out.contains("walk=same"), all.constData());
            QVERIFY2(out.contains("kept=same"), all.constData());
            const int taken = asNobody ? takenByNobody : takenByRoot;
            QVERIFY2(out.contains("count=" + QByteArray::number(taken) + '\n'), all.constData());
        }
    }

    // A folder swapped for a link to another folder while the walk runs is not entered through
    // the link: what is outside never counts as the folder's.
    void folderSwappedForLinkDuringTheWalk()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.filePath(QStringLiteral("tree"));
        const QString outside = dir.filePath(QStringLiteral("outside"));
        const QString tool = makeExecutable(
            root + QStringLiteral("/Bin/Tool"), QCoreApplication::applicationFilePath());
        makeExecutable(outside + QStringLiteral("/Other"), QStringLiteral("/bin/sleep"));
        makeExecutable(root + QStringLiteral("/Swapped/Own"), QStringLiteral("/bin/sleep"));
        const QByteArray swapped = QFile::encodeName(root + QStringLiteral("/Swapped"));
        const QByteArray aside = QFile::encodeName(dir.filePath(QStringLiteral("aside")));
        QVERIFY(::symlink(QFile::encodeName(outside).constData(), aside.constData()) == 0);

        // The folder and the link trade places at once, over and over: the walk finds either.
        std::atomic<bool> done { false };
        std::thread swapper([&] {
            while (!done.load()) {
                ::renameat2(
                    AT_FDCWD, swapped.constData(), AT_FDCWD, aside.constData(), RENAME_EXCHANGE);
            }
        });
        const auto stop = qScopeGuard([&] {
            done.store(true);
            swapper.join();
        });
        for (int i = 0; i < 500; ++i) {
            QStringList walked;
            PackageManagerCoreTestAccess::findExecutablesRecursive(root, {}, &walked);
            walked += ExecutableListing(root).executables(nullptr);
            QVERIFY2(walked.count(tool) == 2, qPrintable(walked.join(QLatin1Char('|'))));
            // Entered through the link, the outside program would be named as if it were in
            // the swapped folder.
            for (const QString &path : qAsConst(walked))
                QVERIFY2(!path.endsWith(QLatin1String("/Other")), qPrintable(path));
        }
    }

    // Each record names the executable of the process that has its id and start time.
    void processTableRecordsMatchTheirProcess()
    {
        const QString tool = startSleeper(m_dir.filePath(QStringLiteral("Table/Tool")));
        const qint64 pid = m_running.last()->processId();
        bool seen = false;
        for (const LumoUpdater::ProcessInfo &process : LumoUpdater::runningProcesses()) {
            if (qint64(process.id) == pid) {
                QCOMPARE(process.name, tool);
                QVERIFY(process.startTime >= 0);
                seen = true;
            }
        }
        QVERIFY(seen);
    }

    // Each row runs the program from a folder of its own, as the maintenance tool runs from
    // its installation, with another program `running` (a path in that folder) in a layout:
    // "inside" started from there, "twice" started twice from there, "linked" a link there to a
    // program started elsewhere, "hard link" a hard link there to a program started elsewhere,
    // "run through hard link" started through a hard link elsewhere to the file there,
    // "link inside" started through a link elsewhere in the folder that leads to it, "ahead
    // started" started by the child after its core is made and before the check, "ahead ended"
    // running as the core is made and ended before the check.
    void runningProcessesFound_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("allowed");
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("found");

        const QString helper = QStringLiteral("Helpers/Tool");
        const QByteArray check("found");
        QTest::newRow("only the program itself")
            << QString() << QString() << check << QStringLiteral("inside") << false;
        QTest::newRow("helper with capitals in its path")
            << helper << QString() << check << QStringLiteral("inside") << true;
        QTest::newRow("complete removal")
            << helper << QString() << QByteArray("remove") << QStringLiteral("inside") << true;
        QTest::newRow("allowed helper")
            << helper << helper << check << QStringLiteral("inside") << false;
        // A program elsewhere is not the installation's: a maintenance run removes or replaces
        // the link to it and leaves the program alone.
        QTest::newRow("link to a running program outside")
            << helper << QString() << check << QStringLiteral("linked") << false;
        // Found by the path the system resolves, whichever name started it.
        QTest::newRow("started through a link in the folder")
            << helper << QString() << check << QStringLiteral("link inside") << true;
        // A second process of one program names it once.
        QTest::newRow("helper running twice")
            << helper << QString() << check << QStringLiteral("twice") << true;
        // Programs are told apart by their paths: another name of the same file is another
        // program.
        QTest::newRow("hard link to a running program outside")
            << helper << QString() << check << QStringLiteral("hard link") << false;
        QTest::newRow("helper running through a hard link outside")
            << helper << QString() << check << QStringLiteral("run through hard link") << false;
        QTest::newRow("helper in a hidden folder") << QStringLiteral(".Helpers/Tool") << QString()
                                                   << check << QStringLiteral("inside") << false;
        QTest::newRow("hidden helper") << QStringLiteral("Helpers/.Tool") << QString() << check
                                       << QStringLiteral("inside") << false;
        QTest::newRow("helper started after the listing")
            << helper << QString() << QByteArray("ahead-started") << QStringLiteral("ahead")
            << true;
        QTest::newRow("helper ended before the check")
            << helper << QString() << QByteArray("ahead-ended") << QStringLiteral("ahead") << false;
    }

    void runningProcessesFound()
    {
        QFETCH(QString, running);
        QFETCH(QString, allowed);
        QFETCH(QByteArray, mode);
        QFETCH(QString, layout);
        QFETCH(bool, found);

        QTemporaryDir dir(m_dir.filePath(QStringLiteral("AppXXXXXX")));
        const QString program = makeExecutable(
            dir.filePath(QStringLiteral("Program")), QCoreApplication::applicationFilePath());
        QTemporaryDir outside(m_dir.filePath(QStringLiteral("OutsideXXXXXX")));
        const QString elsewhere = outside.filePath(QStringLiteral("Elsewhere"));
        const QString inside = dir.filePath(running);
        QString runningPath;
        if (!running.isEmpty())
            QVERIFY(QDir().mkpath(QFileInfo(inside).path()));
        if (layout == QLatin1String("linked")) {
            runningPath = startSleeper(elsewhere);
            QVERIFY(QFile::link(runningPath, inside));
        } else if (layout == QLatin1String("hard link")) {
            runningPath = startSleeper(elsewhere);
            QVERIFY(::link(QFile::encodeName(elsewhere).constData(),
                        QFile::encodeName(inside).constData())
                == 0);
        } else if (layout == QLatin1String("run through hard link")) {
            makeExecutable(inside, QStringLiteral("/bin/sleep"));
            QVERIFY(::link(QFile::encodeName(inside).constData(),
                        QFile::encodeName(elsewhere).constData())
                == 0);
            runningPath = startSleeper(elsewhere);
        } else if (layout == QLatin1String("ahead")) {
            runningPath = makeExecutable(inside, QStringLiteral("/bin/sleep"));
        } else if (layout == QLatin1String("link inside")) {
            runningPath = makeExecutable(inside, QStringLiteral("/bin/sleep"));
            const QString launcher = dir.filePath(QStringLiteral("Launcher"));
            QVERIFY(QFile::link(inside, launcher));
            auto *process = new QProcess;
            m_running.append(process);
            process->start(launcher, { QStringLiteral("3600") });
            QVERIFY(process->waitForStarted(Deadline::Program));
            QVERIFY(waitUntilListed(inside, true));
        } else if (!running.isEmpty()) {
            runningPath = startSleeper(inside);
            if (layout == QLatin1String("twice")) {
                auto *second = new QProcess;
                m_running.append(second);
                second->start(inside, { QStringLiteral("3600") });
                QVERIFY(second->waitForStarted(Deadline::Program));
                const auto processesOfHelper = [&inside] {
                    int count = 0;
                    for (const LumoUpdater::ProcessInfo &process : LumoUpdater::runningProcesses())
                        count += process.name == inside ? 1 : 0;
                    return count;
                };
                QTRY_COMPARE(processesOfHelper(), 2);
            }
        }

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(ChildModeVariable), QString::fromLatin1(mode));
        environment.insert(QStringLiteral("SANDREL_BLOCKING_TOOL"), inside);
        if (!allowed.isEmpty())
            environment.insert(QStringLiteral("SANDREL_BLOCKING_ALLOWED"), dir.filePath(allowed));
        child.setProcessEnvironment(environment);
        child.start(program, QStringList());
        QVERIFY(child.waitForFinished(Deadline::Program));
        const QByteArray out = child.readAllStandardOutput();
        const QByteArray err = child.readAllStandardError();
        QVERIFY2(out.contains(found ? "found=1" : "found=0"), (out + err).constData());
        if (found) {
            const QByteArray reason = mode == "remove" ? "Unable to remove components."
                                                       : "Unable to update components.";
            const QByteArray warning = reason + " Please stop these processes: ("
                + QFile::encodeName(runningPath) + ") and try again.";
            QVERIFY2(err.contains(warning), err.constData());
        } else {
            QVERIFY2(!err.contains("Please stop these processes"), err.constData());
        }
    }

    void stopProcessesForUpdates_data()
    {
        QTest::addColumn<QByteArray>("answers");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>("status");

        QTest::newRow("ignore") << QByteArray("Ignore\n") << QByteArray("result=returned") << 1
                                << int(PackageManagerCore::Unfinished);
        QTest::newRow("cancel") << QByteArray("Cancel\n")
                                << QByteArray("result=Installation canceled by user") << 1
                                << int(PackageManagerCore::Canceled);
        QTest::newRow("five retries") << QByteArray("Retry\nRetry\nRetry\nRetry\nRetry\nIgnore\n")
                                      << QByteArray("result=Retry count exceeded") << 5
                                      << int(PackageManagerCore::Unfinished);
    }

    void stopProcessesForUpdates()
    {
        QFETCH(QByteArray, answers);
        QFETCH(QByteArray, result);
        QFETCH(int, questions);
        QFETCH(int, status);

        const QString tool = startSleeper(m_dir.filePath(QStringLiteral("Stop/Blocker")));
        const QString program = makeExecutable(m_dir.filePath(QStringLiteral("Stop/Program")),
            QCoreApplication::applicationFilePath());
        qputenv(ChildModeVariable, "stop");
        qputenv("SANDREL_BLOCKING_NAME", QFile::encodeName(tool));
        const ChildRun run = runOnTerminal(program, answers);
        qunsetenv(ChildModeVariable);
        qunsetenv("SANDREL_BLOCKING_NAME");
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.output.contains(result), run.output.constData());
        QVERIFY2(run.output.contains(QByteArray("status=") + QByteArray::number(status)),
            run.output.constData());
        QCOMPARE(run.output.count("These processes should be stopped to continue:"), questions);
        QCOMPARE(run.output.count(QFile::encodeName(tool)), questions);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QByteArray mode = qgetenv(ChildModeVariable);
    if (!mode.isEmpty())
        return runChild(mode);
    tst_BlockingProcesses test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_blockingprocesses.moc"
