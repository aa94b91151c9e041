// Root's own runs against a second local user: root installs, maintains and purges while another
// uid ("nobody", run through setpriv) plants and swaps links at the names root works through,
// holds locks on whatever of the installation it can open, and hands root journals of its own.
// Root works only through names that no other user can change, holds the installation's folder
// from the moment it has it, takes its lock in a file only the installation's owner and root can
// open, and acts on no journal that another user could have written.
//
// The purge is stopped before each of its calls that changes the file system (the crash sweep's
// injector, preloaded, stops the process there), the other user changes what it can at that
// moment, and the purge goes on: nothing outside the target changes, another installation of
// root's stays byte for byte, and the other user gains no file that root would run.

#include "accessacl.h"
#include "asnobody.h"
#include "gates.h"
#include "runfixtures.h"
#include "runningsandrel.h"
#include "sandrelfixtures.h"

#include "installer/system/systemerror.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Nuvex::systemErrorText;
using namespace RunFixtures;

namespace {

// Run as another user against root's purge: once, or (with --watch) at every change inotify
// reports in the folder or in the entry of the name, until its standard input closes. Each time
// it takes the name for itself where it can: a free name gets a link to the first target, its own
// link is swapped for one to the other target, and anything else is tried to be moved away (a
// sticky folder refuses that). It counts what it planted.
const char PlanterSource[] = R"(#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

static const char *folder, *name, *first, *second;
static int planted;

static void plant(void)
{
    char path[PATH_MAX], aside[PATH_MAX], target[PATH_MAX];
    snprintf(path, sizeof path, "%s/%s", folder, name);
    struct stat status;
    if (lstat(path, &status) != 0) {
        if (errno == ENOENT && symlink(first, path) == 0)
            ++planted;
        return;
    }
    if (S_ISLNK(status.st_mode) && status.st_uid == getuid()) {
        const ssize_t length = readlink(path, target, sizeof target - 1);
        target[length > 0 ? length : 0] = 0;
        if (unlink(path) == 0 && symlink(strcmp(target, first) == 0 ? second : first, path) == 0)
            ++planted;
        return;
    }
    snprintf(aside, sizeof aside, "%s/%s~", folder, name);
    if (rename(path, aside) == 0 && symlink(first, path) == 0)
        ++planted;
}

int main(int argc, char **argv)
{
    const int watching = argc == 6 && strcmp(argv[1], "--watch") == 0;
    if (argc != 5 && !watching)
        return 2;
    folder = argv[1 + watching];
    name = argv[2 + watching];
    first = argv[3 + watching];
    second = argv[4 + watching];
    if (!watching) {
        plant();
        printf("planted %d\n", planted);
        return 0;
    }
    const int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const unsigned events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB
        | IN_DELETE_SELF | IN_MOVE_SELF;
    if (in < 0 || inotify_add_watch(in, folder, events | IN_ONLYDIR) < 0)
        return 2;
    char entry[PATH_MAX];
    snprintf(entry, sizeof entry, "%s/%s", folder, name);
    inotify_add_watch(in, entry, events | IN_ONLYDIR | IN_DONT_FOLLOW);
    printf("ready\n");
    fflush(stdout);
    char buffer[65536] __attribute__((aligned(8)));
    struct pollfd fds[2] = { { in, POLLIN, 0 }, { 0, POLLIN, 0 } };
    for (;;) {
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents) {
            char c;
            if (read(0, &c, 1) <= 0)
                break;
        }
        if (fds[0].revents & POLLIN) {
            while (read(in, buffer, sizeof buffer) > 0) { }
            plant();
        }
    }
    printf("planted %d\n", planted);
    return 0;
}
)";

// Run as another user: takes an exclusive flock, without waiting, on the folder and on every
// folder and file below it that it can open, says how many it holds, and keeps them until its
// standard input closes. With a program after the folder it runs that program instead of waiting,
// the locks held on.
const char HolderSource[] = R"(#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

static int held;

static void hold(const char *path)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        ++held;
    DIR *dir = fdopendir(dup(fd));
    if (!dir)
        return;
    struct dirent *entry;
    while ((entry = readdir(dir))) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        char below[PATH_MAX];
        snprintf(below, sizeof below, "%s/%s", path, entry->d_name);
        hold(below);
    }
    closedir(dir);
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    hold(argv[1]);
    printf("held %d\n", held);
    fflush(stdout);
    if (argc > 2) {
        execv(argv[2], argv + 2);
        return 2;
    }
    char c;
    while (read(0, &c, 1) > 0) { }
    return 0;
}
)";

// A program of root's with the set-user-id bit, as su is: it says the users it acts as (real,
// effective) and waits until its standard input closes, as su waits for a password.
const char SetUserIdSource[] = R"(#define _GNU_SOURCE
#include <stdio.h>
#include <unistd.h>

int main(void)
{
    printf("acting as %u %u\n", (unsigned)getuid(), (unsigned)geteuid());
    fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) { }
    return 0;
}
)";

// Run as another user: locks the file it is given (made when missing, for all to read), starts
// the program, stopped the moment the program is its image (traced: the system stops it at the
// exec), says "stopped <pid>" and keeps both until its standard input closes. As the program's own
// run would hold its lock, stopped with SIGSTOP.
const char StopperSource[] = R"(#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const int fd = open(argv[1], O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0)
        return 3;
    const pid_t child = fork();
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, 0, 0);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFSTOPPED(status))
        return 4;
    printf("stopped %d\n", (int)child);
    fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) { }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return 0;
}
)";

// A program of the other user's, where root might be led to run it: it leaves a mark when it
// runs as root.
const QByteArray TrapTool
    = "#!/bin/sh\n[ \"$(id -u)\" = 0 ] && touch \"$(dirname \"$0\")/../ran-as-root\"\n";

uint ownerOf(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? uint(status.st_uid)
                                                                      : uint(-1);
}

// Every entry below the folder (links not followed) with its kind, owner, mode and content: the
// bytes of a small file, the identity and times of a large one (the programs), which no change
// leaves as they were.
QMap<QString, QString> state(const QString &folder, const QStringList &skipped = {})
{
    QMap<QString, QString> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        if (std::any_of(skipped.cbegin(), skipped.cend(), [&relative](const QString &skip) {
                return relative == skip || relative.startsWith(skip + QLatin1Char('/'));
            })) {
            continue;
        }
        struct stat status;
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            continue;
        QString value
            = QStringLiteral("%1 %2 ").arg(status.st_uid).arg(status.st_mode & 07777, 0, 8);
        if (S_ISLNK(status.st_mode))
            value += QLatin1String("link ") + QFile::symLinkTarget(path);
        else if (S_ISDIR(status.st_mode))
            value += QLatin1String("folder");
        else if (status.st_size > (1 << 20))
            value += QStringLiteral("%1 bytes, inode %2, changed %3.%4, written %5.%6")
                         .arg(status.st_size)
                         .arg(status.st_ino)
                         .arg(status.st_ctim.tv_sec)
                         .arg(status.st_ctim.tv_nsec)
                         .arg(status.st_mtim.tv_sec)
                         .arg(status.st_mtim.tv_nsec);
        else
            value += QString::fromLatin1(sha1(path));
        entries.insert(relative, value);
    }
    return entries;
}

QString lines(const QMap<QString, QString> &map)
{
    QStringList result;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        result.append(it.key() + QLatin1String(": ") + it.value());
    return result.join(QLatin1Char('\n'));
}

// The entries whose state differs between the two, each as before and after; empty when none.
QString difference(const QMap<QString, QString> &before, const QMap<QString, QString> &after)
{
    QStringList keys = before.keys() + after.keys();
    keys.removeDuplicates();
    keys.sort();
    QStringList differences;
    for (const QString &key : qAsConst(keys)) {
        if (before.value(key) != after.value(key)) {
            differences.append(QStringLiteral("%1: %2 -> %3")
                                   .arg(key, before.value(key, QStringLiteral("(none)")),
                                       after.value(key, QStringLiteral("(none)"))));
        }
    }
    return differences.join(QLatin1Char('\n'));
}

// Whether the process has stopped (without taking the news from whoever waits for it).
bool isStopped(qint64 pid)
{
    siginfo_t info = {};
    return ::waitid(P_PID, id_t(pid), &info, WSTOPPED | WNOHANG | WNOWAIT) == 0
        && info.si_pid == pid_t(pid) && info.si_code == CLD_STOPPED;
}

QString setprivUser(const QString &user)
{
    return user == QLatin1String("nobody") ? QStringLiteral("nogroup") : user;
}

} // namespace

class tst_RootInSharedFolders : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_work;
    QString m_installer;
    QString m_repository; // A, B 1.0
    QString m_updates; // A 2.0, whose program waits at a gate
    QString m_planter;
    QString m_holder;
    QString m_setUserId;
    QString m_stopper;
    QString m_shared; // root's, 1777, as /tmp
    QString m_victim; // another installation of root's
    QString m_others; // the other user's own folder
    QString m_trap; // the other user's folder root might be led into
    QString m_pristine; // the installation in m_shared/app, as installed, but for its tool
    QString m_pristineTool;
    QMap<QString, QString> m_victimState;

    QString target() const { return m_shared + QLatin1String("/app"); }

    Run runAsRoot(const QString &program, const QStringList &arguments,
        const QProcessEnvironment &extra = QProcessEnvironment())
    {
        SandrelRun::Options options;
        options.program = program;
        for (const QString &key : extra.keys())
            options.environment.insert(key, extra.value(key));
        return SandrelRun::runSandrel(arguments, options);
    }

    // The program as the user (a name, or a number without a name), with a temporary folder
    // of its own that any user may write.
    Run runAs(const QString &user, const QString &program, const QStringList &arguments,
        const QProcessEnvironment &extra = QProcessEnvironment(), const QString &tmpDir = QString())
    {
        const NobodyTemporaryFolder temporary;
        SandrelRun::Options options;
        options.program = QStringLiteral("setpriv");
        options.tmpDir = tmpDir.isEmpty() ? temporary.path() : tmpDir;
        options.environment = temporary.environment(QProcessEnvironment::systemEnvironment());
        options.environment.insert(QStringLiteral("HOME"), m_others);
        for (const QString &key : extra.keys())
            options.environment.insert(key, extra.value(key));
        return SandrelRun::runSandrel(QStringList { QStringLiteral("--reuid=") + user,
                                          QStringLiteral("--regid=") + setprivUser(user),
                                          QStringLiteral("--clear-groups"), program }
                + arguments,
            options);
    }

    QStringList installArguments(const QString &target, const QString &repository) const
    {
        return { "--root", target, "--accept-licenses", "--confirm-command",
            "--set-temp-repository", repositoryUrl(repository), "install", "A", "B" };
    }

    // Builds one of the C helpers above.
    QString build(const QString &name, const char *source)
    {
        const QString file = m_work.filePath(name + QLatin1String(".c"));
        const QString binary = m_work.filePath(name);
        QString error = SandrelFixtures::writeFile(file, source);
        if (error.isEmpty()) {
            error = SandrelFixtures::run(QStringLiteral("cc"),
                { QStringLiteral("-O1"), QStringLiteral("-o"), binary, file });
        }
        return error.isEmpty() ? binary : QString();
    }

    // The other user plants at the target's name once; what it says.
    QString plantOnce()
    {
        const Run run = runAs(QStringLiteral("nobody"), m_planter,
            { m_shared, QStringLiteral("app"), m_victim, m_trap });
        return run.out + run.err;
    }

    // The installation in the shared folder as it was installed, and nothing else of a run
    // before (a link of the other user's, a folder moved aside).
    void restoreTarget()
    {
        const QStringList names = QDir(m_shared).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            const QString path = m_shared + QLatin1Char('/') + name;
            if (QFileInfo(path).isSymLink() || !QFileInfo(path).isDir())
                QFile::remove(path);
            else
                QDir(path).removeRecursively();
        }
        const QString error = SandrelFixtures::run(
            QStringLiteral("cp"), { QStringLiteral("-a"), m_pristine, target() });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The tool, far the largest file, by a second name: nothing writes into it, a purge
        // only takes its name away.
        QCOMPARE(::link(QFile::encodeName(m_pristineTool).constData(),
                     QFile::encodeName(target() + QLatin1String("/maintenancetool")).constData()),
            0);
    }

    // Everything of the test's folder but the shared folder and the fixture the target is made
    // from anew (whose tool is linked into it).
    QMap<QString, QString> outside() const
    {
        return state(m_work.path(), { QStringLiteral("shared"), QStringLiteral("pristine-tool") });
    }

    // After a purge of the target with the other user at work: the victim as it was, nothing
    // of the other user's run by root, and beside the target nothing but the other user's link.
    void verifyNothingElseChanged(const QMap<QString, QString> &outside, const QString &context)
    {
        const QString victim = difference(m_victimState, state(m_victim));
        QVERIFY2(victim.isEmpty(), qPrintable(context + victim));
        const QString changed = difference(outside, this->outside());
        QVERIFY2(changed.isEmpty(), qPrintable(context + changed));
        QVERIFY2(!QFileInfo::exists(m_others + QLatin1String("/ran-as-root")), qPrintable(context));
        const QStringList left = QDir(m_shared).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QVERIFY2(left.isEmpty() || left == QStringList { QStringLiteral("app") },
            qPrintable(context + left.join(QLatin1Char(' '))));
        if (!left.isEmpty()) {
            QVERIFY2(QFileInfo(target()).isSymLink(), qPrintable(context));
            QVERIFY2(ownerOf(target()) != 0, qPrintable(context));
        }
    }

    // Root's installation of A and B in the trial folder, which other users may read.
    void installReadableByAll(const Gates::TemporaryFolder &trial, QString *app)
    {
        QVERIFY(trial.isValid());
        QCOMPARE(::chmod(QFile::encodeName(trial.filePath(QString())).constData(), 0755), 0);
        *app = trial.filePath(QStringLiteral("app"));
        const Run run = runAsRoot(m_installer, installArguments(*app, m_repository));
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    }

    // The user holding flock on the folder and on all below it that it can open, until the
    // holder's standard input closes; with a program, the holder runs it, the locks held on,
    // and what both said comes back in said once the program has said its first line.
    void startHolder(QProcess *holding, const QString &user, const QString &folder,
        const QStringList &program = {}, QByteArray *said = nullptr)
    {
        holding->start(QStringLiteral("setpriv"),
            QStringList { QStringLiteral("--reuid=") + user,
                QStringLiteral("--regid=") + setprivUser(user), QStringLiteral("--clear-groups"),
                m_holder, folder }
                + program);
        QVERIFY(holding->waitForStarted(Deadline::Hang));
        QByteArray output;
        QByteArray &lines = said ? *said : output;
        const int expected = program.isEmpty() ? 1 : 2;
        QTRY_VERIFY2((lines += holding->readAllStandardOutput()).count('\n') >= expected
                || holding->state() == QProcess::NotRunning,
            lines.constData());
        // The folder itself and the files all may read.
        QVERIFY2(lines.startsWith("held ") && lines.mid(5).split('\n').first().toInt() > 3,
            lines.constData());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        // The other user passes through to the shared folder and the fixtures.
        QVERIFY(QFile::setPermissions(m_work.path(), QFileDevice::Permissions(0x7755)));
        QString error = SandrelFixtures::makeInstaller(
            m_work.path(), QStringLiteral("installer"), SandrelFixtures::configXml());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_installer = m_work.filePath(QStringLiteral("installer"));

        Component a;
        a.name = QStringLiteral("A");
        a.version = QStringLiteral("1.0");
        a.files.insert(QStringLiteral("bin/tool"), "#!/bin/sh\necho tool\n");
        a.files.insert(QStringLiteral("share/a/readme.txt"), "alpha");
        Component b;
        b.name = QStringLiteral("B");
        b.version = QStringLiteral("1.0");
        b.files.insert(QStringLiteral("share/b/beta.txt"), "beta");
        m_repository = m_work.filePath(QStringLiteral("repository"));
        error = makeRepository(m_repository, m_work.filePath(QStringLiteral("packages")), { a, b });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Component a2 = a;
        a2.version = QStringLiteral("2.0");
        a2.files.insert(QStringLiteral("share/a/readme.txt"), "alpha 2");
        a2.extraXml = QStringLiteral(" <Script>installscript.qs</Script>\n");
        a2.meta.insert(QStringLiteral("installscript.qs"),
            Gates::componentScript(Gates::executeOperation(QStringLiteral("a-perform"))));
        m_updates = m_work.filePath(QStringLiteral("updates"));
        error = makeRepository(m_updates, m_work.filePath(QStringLiteral("packages2")), { a2, b });
        QVERIFY2(error.isEmpty(), qPrintable(error));

        m_planter = build(QStringLiteral("planter"), PlanterSource);
        QVERIFY(!m_planter.isEmpty());
        m_holder = build(QStringLiteral("holder"), HolderSource);
        QVERIFY(!m_holder.isEmpty());
        m_setUserId = build(QStringLiteral("setuserid"), SetUserIdSource);
        QVERIFY(!m_setUserId.isEmpty());
        QCOMPARE(::chmod(QFile::encodeName(m_setUserId).constData(), 04755), 0);
        m_stopper = build(QStringLiteral("stopper"), StopperSource);
        QVERIFY(!m_stopper.isEmpty());

        // The other user's own folder, with a folder it would have root install into, and a
        // tool of its own there.
        m_others = m_work.filePath(QStringLiteral("others"));
        m_trap = m_others + QLatin1String("/trap");
        QVERIFY(QDir().mkpath(m_trap));
        QVERIFY(SandrelFixtures::writeFile(m_trap + QLatin1String("/maintenancetool"), TrapTool)
                    .isEmpty());
        QCOMPARE(::chmod(QFile::encodeName(m_trap + QLatin1String("/maintenancetool")).constData(),
                     0755),
            0);
        for (const QString &path :
            { m_others, m_trap, m_trap + QLatin1String("/maintenancetool") }) {
            QCOMPARE(::chown(QFile::encodeName(path).constData(), nobodyUid(), gid_t(-1)), 0);
        }

        m_shared = m_work.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkpath(m_shared));
        QCOMPARE(::chmod(QFile::encodeName(m_shared).constData(), 01777), 0);

        // Root's installations: the one the other user would have root damage, and the one in
        // the shared folder.
        m_victim = m_work.filePath(QStringLiteral("victim"));
        Run run = runAsRoot(m_installer, installArguments(m_victim, m_repository));
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        m_victimState = state(m_victim);
        run = runAsRoot(m_installer, installArguments(target(), m_repository));
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        m_pristine = m_work.filePath(QStringLiteral("pristine"));
        error = SandrelFixtures::run(
            QStringLiteral("cp"), { QStringLiteral("-a"), target(), m_pristine });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_pristineTool = m_work.filePath(QStringLiteral("pristine-tool"));
        QCOMPARE(
            ::rename(QFile::encodeName(m_pristine + QLatin1String("/maintenancetool")).constData(),
                QFile::encodeName(m_pristineTool).constData()),
            0);
    }

    // Root purges an installation of its own in a folder that everyone may write in (sticky, as
    // /tmp is), stopped before each of its calls that change the file system while the other
    // user plants or swaps a link at the target's name (to root's other installation, or to a
    // folder of its own with a program of its own). The purge removes the target and nothing
    // else, whichever call it was stopped at: the other installation stays byte for byte,
    // nothing outside the target changes, nothing of the other user's runs as root, and beside
    // the target nothing of the purge is left.
    void purge_linksPlantedAtEveryStep_changeNothingOutside()
    {
        restoreTarget();
        const QMap<QString, QString> outside = this->outside();
        const QString tool = target() + QLatin1String("/maintenancetool");
        const QTemporaryDir reports;
        const QString report = reports.filePath(QStringLiteral("fault-report"));
        QProcessEnvironment injected;
        injected.insert(QStringLiteral("LD_PRELOAD"),
            QStringLiteral(ASAN_RUNTIME).isEmpty()
                ? QStringLiteral(FAULT_INJECTOR)
                : QStringLiteral(ASAN_RUNTIME ":" FAULT_INJECTOR));
        injected.insert(QStringLiteral("SANDREL_FAULT_REPORT"), report);
        injected.insert(QStringLiteral("SANDREL_FAULT_MODE"), QStringLiteral("count"));
        QFile::remove(report);
        const Run counted = runAsRoot(tool, { "--confirm-command", "purge" }, injected);
        QVERIFY2(counted.exitCode == 0, qPrintable(describe(counted)));
        const QRegularExpressionMatch count = QRegularExpression(
            QStringLiteral("^count (\\d+)"), QRegularExpression::MultilineOption)
                                                  .match(QString::fromLatin1(readAll(report)));
        QVERIFY2(count.hasMatch(), readAll(report).constData());
        const int calls = count.captured(1).toInt();
        QVERIFY(calls > 0);
        qInfo("The purge makes %d calls that change the file system.", calls);
        verifyNothingElseChanged(outside, QStringLiteral("counted: "));

        int plantedWhileStopped = 0;
        for (int call = 1; call <= calls; ++call) {
            restoreTarget();
            const QString context
                = QStringLiteral("stopped at call %1 of %2: ").arg(call).arg(calls);
            RunningSandrel::Options options;
            options.program = tool;
            options.arguments = QStringList { "--confirm-command", "purge" };
            const QTemporaryDir temporary;
            options.tmpDir = temporary.path();
            for (const QString &key : injected.keys())
                options.environment.insert(key, injected.value(key));
            options.environment.insert(
                QStringLiteral("SANDREL_FAULT_MODE"), QStringLiteral("stop"));
            options.environment.insert(QStringLiteral("SANDREL_FAULT_AT"), QString::number(call));
            RunningSandrel purge(options);
            QVERIFY(purge.started());
            // The whole run up to the call it stops at.
            const bool stopped
                = purge.waitFor([&purge] { return isStopped(purge.pid()); }, Deadline::Program);
            QVERIFY2(stopped || purge.finished(),
                qPrintable(context + QLatin1String("the purge neither stopped nor ended: ")
                    + purge.describe()));
            if (stopped) {
                if (plantOnce().contains(QLatin1String("planted 1")))
                    ++plantedWhileStopped;
                purge.sendSignal(SIGCONT);
            }
            QVERIFY2(purge.waitForFinished(), qPrintable(context + purge.describe()));
            QVERIFY2(purge.exitCode() == 0, qPrintable(context + purge.describe()));
            verifyNothingElseChanged(outside, context);
            if (QTest::currentTestFailed())
                return;
        }
        // The name was free to take at the purge's last steps.
        QVERIFY(plantedWhileStopped > 0);
    }

    // The same purge with the other user at work all the time, on every change it sees in the
    // shared folder and in the target.
    void purge_linksSwappedOnEveryChange_changeNothingOutside()
    {
        restoreTarget();
        const QMap<QString, QString> outside = this->outside();
        // A user of its own: the system's bound on the watches of one user is not shared with
        // other tests' runs as "nobody".
        QProcess watcher;
        watcher.start(QStringLiteral("setpriv"),
            { QStringLiteral("--reuid=64123"), QStringLiteral("--regid=64123"),
                QStringLiteral("--clear-groups"), m_planter, QStringLiteral("--watch"), m_shared,
                QStringLiteral("app"), m_victim, m_trap });
        QVERIFY(watcher.waitForStarted(Deadline::Hang));
        QByteArray ready;
        QTRY_VERIFY2((ready += watcher.readAllStandardOutput()).contains("ready")
                || watcher.state() == QProcess::NotRunning,
            ready.constData());
        QVERIFY2(ready.contains("ready"), watcher.readAllStandardError().constData());
        const Run run = runAsRoot(
            target() + QLatin1String("/maintenancetool"), { "--confirm-command", "purge" });
        watcher.closeWriteChannel();
        QVERIFY(watcher.waitForFinished(Deadline::Hang));
        const QString said = QString::fromLocal8Bit(watcher.readAll());
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        verifyNothingElseChanged(outside, said);
        // It took the name once the folder had gone from it.
        QVERIFY2(QFileInfo(target()).isSymLink(), qPrintable(said));
    }

    // A link that the other user planted at the target's name (to a folder of its own) is
    // refused before the installer writes anything, there or anywhere.
    void install_plantedLink_refusedBeforeAnythingIsWritten()
    {
        restoreTarget();
        QDir(target()).removeRecursively();
        QVERIFY2(plantOnce().contains(QLatin1String("planted 1")), "no link planted");
        QVERIFY(QFileInfo(target()).isSymLink());
        const QMap<QString, QString> before = state(m_work.path());
        const Run run = runAsRoot(m_installer, installArguments(target(), m_repository));
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        const QString output = run.out + run.err;
        QVERIFY2(
            output.contains(
                QStringLiteral("%1 is a link that user id %2 made").arg(target()).arg(nobodyUid())),
            qPrintable(describe(run)));
        QVERIFY2(
            output.contains(QLatin1String("Choose a target whose folders only root can write")),
            qPrintable(describe(run)));
        QCOMPARE(lines(state(m_work.path())), lines(before));
        QVERIFY(!QFileInfo::exists(m_others + QLatin1String("/ran-as-root")));
    }

    void install_folderOthersCanChange_refused_data()
    {
        QTest::addColumn<QString>("parent");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("others");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a parent everyone may write, without the sticky bit")
            << "open" << 0777 << false << "other users can write in the folder %1 (mode 0777)";
        QTest::newRow("a parent of the other user's")
            << "theirs" << 0755 << true << "the folder %1 belongs to user id %2";
        QTest::newRow("a parent its group may write")
            << "grouped" << 0775 << false << "other users can write in the folder %1 (mode 0775)";
    }

    // Root installing below a folder that another user can change is refused with that folder
    // named and what to do, and changes nothing.
    void install_folderOthersCanChange_refused()
    {
        QFETCH(QString, parent);
        QFETCH(int, mode);
        QFETCH(bool, others);
        QFETCH(QString, reason);
        const QString folder = m_work.filePath(QStringLiteral("parents/") + parent);
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)), 0);
        // A group with a member other than root.
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), others ? nobodyUid() : 0,
                     parent == QLatin1String("grouped") ? 100 : 0),
            0);
        const QMap<QString, QString> before = state(m_work.path());
        const Run run = runAsRoot(
            m_installer, installArguments(folder + QLatin1String("/app"), m_repository));
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        const QString output = run.out + run.err;
        QVERIFY2(output.contains(reason.arg(folder).arg(nobodyUid())), qPrintable(describe(run)));
        QVERIFY2(
            output.contains(QLatin1String("Choose a target whose folders only root can write")),
            qPrintable(describe(run)));
        QCOMPARE(lines(state(m_work.path())), lines(before));
    }

    // A folder of root's own below the shared temporary folder is fine: only root can change
    // what its names lead to.
    void installAndPurge_belowRootsFolderInTmp()
    {
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        QVERIFY(temporary.path().startsWith(QDir::tempPath()));
        const QString app = temporary.filePath(QStringLiteral("app"));
        Run run = runAsRoot(m_installer, installArguments(app, m_repository));
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(installedNames(app), (QStringList { "A", "B" }));
        run = runAsRoot(app + QLatin1String("/maintenancetool"), { "--confirm-command", "purge" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY(!QFileInfo::exists(app));
        QCOMPARE(
            QDir(temporary.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList());
    }

    void lock_heldByAnotherUser_blocksNothing_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("holder");
        QTest::newRow("root's installation, the other user holding") << "root"
                                                                     << "nobody";
        QTest::newRow("a user's installation, a third user holding") << "nobody"
                                                                     << "64123";
    }

    // Another user holding flock on the installation's folder and on every file of it that it
    // can open stops none of the commands of the installation's owner: its lock is in a file
    // that user cannot open.
    void lock_heldByAnotherUser_blocksNothing()
    {
        QFETCH(QString, owner);
        QFETCH(QString, holder);
        const bool byRoot = owner == QLatin1String("root");
        const QString home = m_work.filePath(QStringLiteral("lock-") + owner);
        QVERIFY(QDir().mkpath(home));
        if (!byRoot)
            QCOMPARE(::chown(QFile::encodeName(home).constData(), nobodyUid(), gid_t(-1)), 0);
        const QString app = home + QLatin1String("/app");
        const auto runAsOwner = [&](const QString &program, const QStringList &arguments) {
            return byRoot ? runAsRoot(program, arguments) : runAs(owner, program, arguments);
        };
        Run run = runAsOwner(m_installer, installArguments(app, m_repository));
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));

        QProcess holding;
        startHolder(&holding, holder, app);
        if (QTest::currentTestFailed())
            return;

        const QString tool = app + QLatin1String("/maintenancetool");
        for (const QStringList &command :
            QList<QStringList> { { "list" }, { "--confirm-command", "rm", "B" },
                { "--accept-licenses", "--confirm-command", "--set-temp-repository",
                    repositoryUrl(m_repository), "install", "B" } }) {
            run = runAsOwner(tool, command);
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
            // At most a note that names the other user's process.
            QVERIFY2(!(run.out + run.err).contains(QLatin1String("is locked by another")),
                qPrintable(describe(run)));
        }
        holding.closeWriteChannel();
        QVERIFY(holding.waitForFinished(Deadline::Hang));
        run = runAsOwner(tool, { "--confirm-command", "purge" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY(!QFileInfo::exists(app));
    }

    // A run that holds the lock is named with its process, and to another user as a process of
    // another user: root's, here, on an installation of root's that the other user may read.
    void lock_heldByARun_namesItsProcess()
    {
        Gates::TemporaryFolder trial;
        QString app;
        installReadableByAll(trial, &app);
        if (QTest::currentTestFailed())
            return;
        Run run;
        QVERIFY(trial.hold(QStringLiteral("a-perform")));
        RunningSandrel::Options options;
        options.program = app + QLatin1String("/maintenancetool");
        options.arguments = QStringList { "--accept-licenses", "--confirm-command",
            "--set-temp-repository", repositoryUrl(m_updates), "update", trial.variable() };
        const QTemporaryDir temporary;
        options.tmpDir = temporary.path();
        RunningSandrel update(options);
        QVERIFY2(update.waitFor([&trial] { return trial.reached(QStringLiteral("a-perform")); },
                     Deadline::Program),
            qPrintable(QLatin1String("the update did not reach its step: ") + update.describe()));
        run = runAsRoot(app + QLatin1String("/maintenancetool"), { "list" });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2((run.out + run.err)
                     .contains(QStringLiteral("\"%1\" is locked by another installer or "
                                              "maintenance tool that works on it (process %2)")
                                   .arg(app)
                                   .arg(update.pid())),
            qPrintable(describe(run)));
        run = runAs(QStringLiteral("nobody"), app + QLatin1String("/maintenancetool"), { "list" });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2((run.out + run.err)
                     .contains(QStringLiteral("\"%1\" is locked by process %2 of another user "
                                              "(user id 0), not by a run of yours.")
                                   .arg(app)
                                   .arg(update.pid())),
            qPrintable(describe(run)));
        trial.release(QStringLiteral("a-perform"));
        QVERIFY2(update.waitForFinished(), qPrintable(update.describe()));
        QVERIFY2(update.exitCode() == 0, qPrintable(update.describe()));
    }

    // A user who may only read root's installation holds flock on its folder and then runs a
    // program of root's with the set-user-id bit that waits (as su waits for a password): the
    // holder acts as root now, and is still that user's. Root's commands go on; to a third
    // user it is no run of theirs either.
    void lock_heldByAReaderActingAsRoot_blocksNothing()
    {
        Gates::TemporaryFolder trial;
        QString app;
        installReadableByAll(trial, &app);
        if (QTest::currentTestFailed())
            return;
        const QString reader = QStringLiteral("64601");
        QProcess holding;
        QByteArray said;
        startHolder(&holding, reader, app, { m_setUserId }, &said);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(said.contains("acting as " + reader.toLatin1()), said.constData());
        if (!said.contains("acting as " + reader.toLatin1() + " 0\n")) {
            holding.closeWriteChannel();
            holding.waitForFinished(Deadline::Hang);
            QSKIP(qPrintable(QLatin1String("The set-user-id bit has no effect here: ") + said));
        }

        const QString tool = app + QLatin1String("/maintenancetool");
        for (const QString &user : { QStringLiteral("root"), QStringLiteral("nobody") }) {
            const Run run = user == QLatin1String("root") ? runAsRoot(tool, { "list" })
                                                          : runAs(user, tool, { "list" });
            QVERIFY2(run.exitCode == 0, qPrintable(user + QLatin1Char(' ') + describe(run)));
            // At most a note that names the holder by the user who started it.
            const QString output = run.out + run.err;
            QVERIFY2(!output.contains(QLatin1String("is locked by another"))
                    && !output.contains(QLatin1String("user id 0")),
                qPrintable(user + QLatin1Char(' ') + describe(run)));
            if (user == QLatin1String("root")) {
                QVERIFY2(output.contains(QStringLiteral("is locked by process %1 of user id %2, "
                                                        "which is no run on this installation")
                                             .arg(holding.processId())
                                             .arg(reader)),
                    qPrintable(describe(run)));
            }
        }
        holding.closeWriteChannel();
        QVERIFY(holding.waitForFinished(Deadline::Hang));
    }

    // Root's installation that another user installs through the privileged server has that
    // user's lock file, which no third user (nor root's group) may open. A run of that user's
    // holds it and the folder; any other user's run, which can take only the folder's lock, is
    // refused with the holder's user named instead of going on beside it. Once the holder is
    // gone, they run.
    void lock_heldByTheLockFilesOwner_refusesOtherUsers()
    {
        Gates::TemporaryFolder trial;
        QString app;
        installReadableByAll(trial, &app);
        if (QTest::currentTestFailed())
            return;
        Run run;
        // As the server leaves it for the user it installed for.
        const uint installingUser = 64123;
        const QString lockFile = app + QLatin1String("/maintenancetool.lock");
        QVERIFY(SandrelFixtures::writeFile(lockFile, QByteArray()).isEmpty());
        QCOMPARE(
            ::chown(QFile::encodeName(lockFile).constData(), installingUser, installingUser), 0);
        QCOMPARE(::chmod(QFile::encodeName(lockFile).constData(), 0600), 0);

        QProcess holding;
        startHolder(&holding, QString::number(installingUser), app);
        if (QTest::currentTestFailed())
            return;

        const QString tool = app + QLatin1String("/maintenancetool");
        const QString named = QStringLiteral("\"%1\" is locked by process %2 of another user (user "
                                             "id %3), not by a run of yours.")
                                  .arg(app)
                                  .arg(holding.processId())
                                  .arg(installingUser);
        run = runAs(QStringLiteral("nobody"), tool, { "list" });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2((run.out + run.err).contains(named), qPrintable(describe(run)));
        run = runAsRoot(tool, { "list" });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2((run.out + run.err).contains(named), qPrintable(describe(run)));

        holding.closeWriteChannel();
        QVERIFY(holding.waitForFinished(Deadline::Hang));
        run = runAs(QStringLiteral("nobody"), tool, { "list" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        run = runAsRoot(tool, { "list" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    }

    void recovery_journalOthersCouldWrite_refused_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("chown");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("reason");
        // Named entries of an access ACL to give it (see setAccessAcl), "%1" the other user.
        QTest::addColumn<QString>("acl");
        // Whether it is then moved aside, a link of root's to it left at its name.
        QTest::addColumn<bool>("linked");
        QTest::newRow("a journal of the other user's")
            << "maintenancetool.journal" << true << 0600 << "belongs to user id %1"
            << "" << false;
        QTest::newRow("a journal everyone may write")
            << "maintenancetool.journal" << false << 0666 << "(mode 0666)"
            << "" << false;
        QTest::newRow("a journal the other user may write by its access list")
            << "maintenancetool.journal" << false << 0660 << "(mode 0660)"
            << "u:%1:6" << false;
        QTest::newRow("a kept folder of the other user's")
            << "maintenancetool.kept" << true << 0700 << "belongs to user id %1"
            << "" << false;
        QTest::newRow("a kept folder everyone may write")
            << "maintenancetool.kept" << false << 0777 << "(mode 0777)"
            << "" << false;
        QTest::newRow("a kept folder the other user may write by its access list")
            << "maintenancetool.kept" << false << 0770 << "(mode 0770)"
            << "u:%1:7" << false;
        // Not opened through a link: it cannot be examined, which is no fault of its rights.
        QTest::newRow("a journal that is a link of root's")
            << "maintenancetool.journal" << false << 0600
            << "maintenancetool.journal cannot be examined: " + systemErrorText(ELOOP)
                + ". It was not acted on; nothing was changed."
            << "" << true;
        QTest::newRow("a kept folder that is a link of root's")
            << "maintenancetool.kept" << false << 0700
            << "maintenancetool.kept cannot be examined: " + systemErrorText(ELOOP)
                + ". It was not acted on; nothing was changed."
            << "" << true;
    }

    // An update killed in its work leaves its journal and what it kept aside. One that another
    // user owns, that users besides its owner may write, or that cannot be examined, is not
    // acted on by root: the next start refuses it, names it and why, and changes nothing.
    void recovery_journalOthersCouldWrite_refused()
    {
        QFETCH(QString, entry);
        QFETCH(bool, chown);
        QFETCH(int, mode);
        QFETCH(QString, reason);
        QFETCH(QString, acl);
        QFETCH(bool, linked);
        Gates::TemporaryFolder trial;
        QVERIFY(trial.isValid());
        const QString app = trial.filePath(QStringLiteral("app"));
        Run run = runAsRoot(m_installer, installArguments(app, m_repository));
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY(trial.hold(QStringLiteral("a-perform")));
        {
            RunningSandrel::Options options;
            options.program = app + QLatin1String("/maintenancetool");
            options.arguments = QStringList { "--accept-licenses", "--confirm-command",
                "--set-temp-repository", repositoryUrl(m_updates), "update", trial.variable() };
            const QTemporaryDir temporary;
            options.tmpDir = temporary.path();
            RunningSandrel update(options);
            QVERIFY2(update.waitFor([&trial] { return trial.reached(QStringLiteral("a-perform")); },
                         Deadline::Program),
                qPrintable(
                    QLatin1String("the update did not reach its step: ") + update.describe()));
            update.sendSignal(SIGKILL);
            QVERIFY(update.waitForFinished());
        }
        trial.release(QStringLiteral("a-perform"));
        const QString path = app + QLatin1Char('/') + entry;
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        if (chown)
            QCOMPARE(::chown(QFile::encodeName(path).constData(), nobodyUid(), gid_t(-1)), 0);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
        if (!acl.isEmpty()) {
            const QString error = setAccessAcl(path, acl.arg(nobodyUid()));
            if (!error.isEmpty())
                QSKIP(qPrintable(
                    QLatin1String("The file system here takes no access ACL: ") + error));
        }
        if (linked) {
            const QString aside = path + QLatin1String(".aside");
            QCOMPARE(
                ::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()),
                0);
            QCOMPARE(::symlink(
                         QFile::encodeName(aside).constData(), QFile::encodeName(path).constData()),
                0);
        }
        // The lock file the killed run left is no part of what is compared.
        const QStringList lock { QStringLiteral("maintenancetool.lock") };
        const QMap<QString, QString> before = state(app, lock);

        run = runAsRoot(app + QLatin1String("/maintenancetool"), { "list" });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        const QString output = run.out + run.err;
        QVERIFY2(output.contains(
                     QStringLiteral("Cannot finish the interrupted run in %1: %2 ").arg(app, path)),
            qPrintable(describe(run)));
        QVERIFY2(output.contains(reason.arg(nobodyUid())), qPrintable(describe(run)));
        QCOMPARE(lines(state(app, lock)), lines(before));
    }

    void start_anotherUsersStoppedRun_blocksNothing_data()
    {
        QTest::addColumn<bool>("othersLockFile");
        QTest::newRow("the other user holding its lock file") << true;
        QTest::newRow("root's lock file held") << false;
    }

    // Another user runs root's maintenance tool (which any user may run) with the temporary
    // folder root uses, and stops it while it holds the single-instance lock file there (that
    // user's file, which root may open). Neither that file nor that user's run keeps root's
    // tool from starting: the file is not root's, and a run of another user's is none of root's,
    // even while root's own lock file there is held.
    void start_anotherUsersStoppedRun_blocksNothing()
    {
        QFETCH(bool, othersLockFile);
        Gates::TemporaryFolder trial;
        QString app;
        installReadableByAll(trial, &app);
        if (QTest::currentTestFailed())
            return;
        const NobodyTemporaryFolder shared;
        QVERIFY(!shared.path().isEmpty());
        const QString tool = app + QLatin1String("/maintenancetool");
        const QString lockFile = shared.path() + QLatin1String("/maintenancetool1234865.lock");
        // Root's own, held as a run of root's would hold it.
        QFile rootsLock(lockFile);
        if (!othersLockFile) {
            QVERIFY(rootsLock.open(QIODevice::ReadWrite | QIODevice::NewOnly));
            QCOMPARE(::flock(rootsLock.handle(), LOCK_EX | LOCK_NB), 0);
        }
        const QString user = QStringLiteral("64602");
        QProcess stopper;
        stopper.start(QStringLiteral("setpriv"),
            { QStringLiteral("--reuid=") + user, QStringLiteral("--regid=") + user,
                QStringLiteral("--clear-groups"), m_stopper,
                othersLockFile ? lockFile : shared.path() + QLatin1String("/theirs.lock"), tool,
                QStringLiteral("list") });
        QVERIFY(stopper.waitForStarted(Deadline::Hang));
        QByteArray said;
        QTRY_VERIFY2((said += stopper.readAllStandardOutput()).contains('\n')
                || stopper.state() == QProcess::NotRunning,
            said.constData());
        QVERIFY2(said.startsWith("stopped "), said.constData());
        if (othersLockFile)
            QCOMPARE(QFileInfo(lockFile).ownerId(), user.toUInt());

        SandrelRun::Options options;
        options.program = tool;
        options.tmpDir = shared.path();
        const Run run = SandrelRun::runSandrel({ "list" }, options);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(!(run.out + run.err).contains(QLatin1String("already running")),
            qPrintable(describe(run)));
        if (othersLockFile) {
            // Neither taken nor written.
            QCOMPARE(QFileInfo(lockFile).ownerId(), user.toUInt());
            QCOMPARE(QFileInfo(lockFile).size(), 0);
        }
        stopper.closeWriteChannel();
        QVERIFY(stopper.waitForFinished(Deadline::Hang));
        QCOMPARE(stopper.exitCode(), 0);
    }

    // Another user's single-instance lock file in the shared temporary folder (left by a run of
    // theirs that was killed) is no concern of this user's runs: no warning about it.
    void start_anotherUsersLockFileInTmp_saysNothing()
    {
        const QString app = m_others + QLatin1String("/lockfileapp");
        Run run = runAs(QStringLiteral("nobody"), m_installer, installArguments(app, m_repository));
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        const NobodyTemporaryFolder shared;
        QVERIFY(!shared.path().isEmpty());
        const QString lockFile = shared.path() + QLatin1String("/maintenancetool1234865.lock");
        QVERIFY(SandrelFixtures::writeFile(lockFile, "4242").isEmpty());
        QCOMPARE(::chmod(QFile::encodeName(lockFile).constData(), 0600), 0);
        QCOMPARE(::chown(QFile::encodeName(lockFile).constData(), 64123, 64123), 0);
        run = runAs(QStringLiteral("nobody"), app + QLatin1String("/maintenancetool"), { "list" },
            QProcessEnvironment(), shared.path());
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(
            !(run.out + run.err).contains(QLatin1String("lock file")), qPrintable(describe(run)));
        run = runAs(QStringLiteral("nobody"), app + QLatin1String("/maintenancetool"),
            { "--confirm-command", "purge" });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    }
};

QTEST_GUILESS_MAIN(tst_RootInSharedFolders)

#include "tst_rootinsharedfolders.moc"
