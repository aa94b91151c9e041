#include "../deadlines.h"

#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/loggingutils.h"
#include "installer/system/plainverbosewriteroutput.h"
#include "installer/system/runoncechecker.h"
#include "installer/system/verbosewriter.h"

#include "lumotools/system/lockfile.h"
#include "lumotools/system/sysinfo.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <csignal>
#include <cstdio>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int removeTree(const QStringList &args)
{
    try {
        Nuvex::removeDirectory(args.value(0), args.value(1) == QLatin1String("1"));
    } catch (const Nuvex::Error &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}

// Logs numbered lines through the real message handler and writes the installation log into
// the folder: through an explicit flush, or, with "exit", through the flush at process exit.
int writeLog(const QStringList &args)
{
    qInstallMessageHandler(Nuvex::LoggingHandler::installedMessageHandler);
    const QString tag = args.value(1);
    const int count = args.value(2).toInt();
    for (int i = 0; i < count; ++i)
        qCDebug(Nuvex::lcInstallerInstallLog).noquote() << tag << i;
    Nuvex::VerboseWriter::instance()->setFileName(args.value(0) + "/InstallationLog.txt");
    if (args.value(3) == QLatin1String("exit"))
        return 0;
    Nuvex::PlainVerboseWriterOutput output;
    return Nuvex::VerboseWriter::instance()->flush(&output) ? 0 : 1;
}

// Blocks until the test closes our standard input.
void waitForEndOfInput()
{
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, stdin)) { }
}

// Takes the lock and reports the result on standard output; with "hold" it keeps the lock
// until its input ends, and it never releases the lock itself.
int lock(const QStringList &args)
{
    LumoUpdater::LockFile lockFile(args.value(0));
    const bool locked = lockFile.lock();
    std::printf("%s\n", locked ? "locked" : qPrintable(lockFile.errorString()));
    std::fflush(stdout);
    if (locked && args.value(1) == QLatin1String("hold"))
        waitForEndOfInput();
    return locked ? 0 : 1;
}

// Takes and releases the lock for the given number of rounds, retrying while another process
// holds it, for as long as only a hang would last. While it holds the lock it creates the marker
// file exclusively and removes it again: a marker that is already there means that two processes
// held the lock at once.
int lockLoop(const QStringList &args)
{
    const QByteArray marker = QFile::encodeName(args.value(1));
    const int rounds = args.value(2).toInt();
    LumoUpdater::LockFile lockFile(args.value(0));
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer waited;
        waited.start();
        while (!lockFile.lock()) {
            if (!lockFile.errorString().startsWith(QLatin1String("Cannot obtain the lock"))
                || waited.elapsed() > Deadline::Program) {
                std::printf("%s\n", qPrintable(lockFile.errorString()));
                return 1;
            }
            ::usleep(50);
        }
        const int handle
            = ::open(marker.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (handle == -1) {
            std::printf("held at once with another process in round %d\n", round);
            return 1;
        }
        ::close(handle);
        ::usleep(100);
        ::unlink(marker.constData());
        if (!lockFile.unlock()) {
            std::printf("%s\n", qPrintable(lockFile.errorString()));
            return 1;
        }
    }
    std::printf("done\n");
    return 0;
}

// Stops the process with the given id as found in the process table, and prints the result.
int killListedProcess(const QStringList &args)
{
    const quint32 id = args.value(0).toUInt();
    const QList<LumoUpdater::ProcessInfo> processes = LumoUpdater::runningProcesses();
    for (const LumoUpdater::ProcessInfo &process : processes) {
        if (process.id == id) {
            const bool stopped = LumoUpdater::killProcess(process, args.value(1).toInt());
            std::printf("%d\n", stopped ? 1 : 0);
            return 0;
        }
    }
    std::printf("not listed\n");
    return 1;
}

int checkProcessTable()
{
    RunOnceChecker checker(QString::fromLatin1("/nonexistent/unused.lock"));
    std::printf("%d\n", checker.isRunning(RunOnceChecker::ByProcessTable) ? 1 : 0);
    return 0;
}

// In a mount namespace of its own (so nothing outside sees it), mounts at the folder a FUSE file
// system whose daemon never answers: every access below it, a stat or statvfs of the folder
// itself included, waits for ever. Then runs the command in that namespace and exits with its
// code. The device stays open in this process, never read, so the mount never answers and never
// fails either. Exit 77 when the namespace or the mount cannot be made here.
int withUnansweringMount(const QStringList &args)
{
    const int separator = args.indexOf(QStringLiteral("--"));
    if (args.isEmpty() || separator != 1 || separator + 1 >= args.size()) {
        std::fprintf(stderr, "usage: unanswering-mount <folder> -- <command...>\n");
        return 2;
    }
    if (::unshare(CLONE_NEWNS) != 0
        || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::fprintf(stderr, "no private mount namespace: %s\n", std::strerror(errno));
        return 77;
    }
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
        std::fprintf(stderr, "no /dev/fuse: %s\n", std::strerror(errno));
        return 77;
    }
    const QByteArray options
        = QByteArray("fd=") + QByteArray::number(fuse) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount("unanswering", QFile::encodeName(args.at(0)).constData(), "fuse",
            MS_NOSUID | MS_NODEV, options.constData())
        != 0) {
        std::fprintf(stderr, "cannot mount: %s\n", std::strerror(errno));
        return 77;
    }
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<QByteArray> encoded;
        for (int i = separator + 1; i < args.size(); ++i)
            encoded.push_back(QFile::encodeName(args.at(i)));
        std::vector<char *> argv;
        for (QByteArray &argument : encoded)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(argv.front(), argv.data());
        ::_exit(127);
    }
    if (child < 0)
        return 2;
    // A stop signal for this process goes on to the command, which decides how it ends.
    static pid_t command = child;
    struct sigaction forward = {};
    forward.sa_handler = [](int signal) { ::kill(command, signal); };
    for (const int signal : { SIGTERM, SIGINT, SIGHUP })
        ::sigaction(signal, &forward, nullptr);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const QString mode = args.isEmpty() ? QString() : args.takeFirst();
    if (mode == QLatin1String("remove-tree"))
        return removeTree(args);
    if (mode == QLatin1String("write-log"))
        return writeLog(args);
    if (mode == QLatin1String("lock"))
        return lock(args);
    if (mode == QLatin1String("lock-loop"))
        return lockLoop(args);
    if (mode == QLatin1String("kill"))
        return killListedProcess(args);
    if (mode == QLatin1String("unanswering-mount"))
        return withUnansweringMount(args);
    if (mode == QLatin1String("check-process-table"))
        return checkProcessTable();
    if (mode == QLatin1String("wait") || mode == QLatin1String("wait-ignoring-term")) {
        if (mode == QLatin1String("wait-ignoring-term"))
            std::signal(SIGTERM, SIG_IGN);
        std::printf("ready\n");
        std::fflush(stdout);
        waitForEndOfInput();
        return 0;
    }
    std::fprintf(stderr, "unknown mode\n");
    return 2;
}
