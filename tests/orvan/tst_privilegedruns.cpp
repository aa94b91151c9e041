// Installing into a folder that only root may write, as a user without rights, end to end: the
// installer and its maintenance tool run as "nobody" and gain rights through a launcher that
// really makes root (a small set-user-id program built here from C source, standing in for
// pkexec), the built program serves as the privileged server, and everything lands as root's.

#include "asnobody.h"
#include "nginxserver.h"
#include "privilegedserver.h"
#include "runfixtures.h"
#include "runningsandrel.h"
#include "runsandrel.h"
#include "sandrelfixtures.h"
#include "smalltmpfs.h"

#include "lumotools/repository/localpackagehub.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace RunFixtures;
using SandrelRun::Run;

namespace {

// pkexec's contract as the product uses it: the program and its arguments, standard input passed
// on, the program run as root with a clean environment that names the asking user in
// PKEXEC_UID. The temporary folder is the test's, and the sanitizers' settings stay, so that the
// server keeps to the test's rules; refusing, it ends with pkexec's code for a dismissed question.
const char LauncherSource[] = R"(#define _GNU_SOURCE
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char *kept[] = { "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS" };

int main(int argc, char **argv)
{
    /* Each call leaves a line where the test asks, before anything is decided. */
    const char *count = getenv("SANDREL_TEST_LAUNCHER_CALLS");
    if (count && *count) {
        FILE *calls = fopen(count, "a");
        if (calls) {
            fputs("call\n", calls);
            fclose(calls);
        }
    }
    if (REFUSE)
        return 126;
    if (argc < 2)
        return 127;
    char uid[32];
    snprintf(uid, sizeof uid, "%u", (unsigned)getuid());
    char *values[4];
    for (int i = 0; i < 4; ++i) {
        const char *value = getenv(kept[i]);
        values[i] = value ? strdup(value) : NULL;
    }
    if (setgroups(0, NULL) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0)
        return 127;
    clearenv();
    setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    setenv("PKEXEC_UID", uid, 1);
    setenv("TMPDIR", TEMPORARY, 1);
    for (int i = 0; i < 4; ++i) {
        if (values[i])
            setenv(kept[i], values[i], 1);
    }
    execv(argv[1], argv + 1);
    return 127;
}
)";

// Another process of the user, set against the server: it watches the temporary folder, and in
// every socket folder made there, at every change, renames the entries away and puts a link to
// ROOT_FOLDER in their place; by turns it swaps the folder itself for such a link, at once or
// once the server's link has come. Ends when its standard input closes.
const char SwapperSource[] = R"(#define _GNU_SOURCE
#include <dirent.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

static char folders[4096][512];
static int kinds[4096];
static int moved;

static void plant(const char *path)
{
    char aside[600];
    snprintf(aside, sizeof aside, "%s~%d", path, ++moved);
    if (rename(path, aside) == 0 || access(path, F_OK) != 0)
        symlink(ROOT_FOLDER, path);
}

static void sweep(int watch)
{
    const char *folder = folders[watch];
    DIR *dir = opendir(folder);
    if (!dir)
        return;
    int serverLinkSeen = 0;
    struct dirent *entry;
    char names[64][256];
    int count = 0;
    while ((entry = readdir(dir)) && count < 64) {
        if (entry->d_name[0] == '.' || strchr(entry->d_name, '~'))
            continue;
        char path[800];
        snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
        struct stat status;
        if (lstat(path, &status) != 0)
            continue;
        if (S_ISLNK(status.st_mode) && status.st_uid == getuid())
            continue; /* planted here */
        if (S_ISLNK(status.st_mode))
            serverLinkSeen = 1;
        if (kinds[watch] == 2 && strcmp(entry->d_name, "key") == 0)
            continue;
        snprintf(names[count++], 256, "%s", entry->d_name);
    }
    closedir(dir);
    if (kinds[watch] == 3) {
        if (serverLinkSeen)
            plant(folder);
        return;
    }
    for (int i = 0; i < count; ++i) {
        char path[800];
        snprintf(path, sizeof path, "%s/%s", folder, names[i]);
        plant(path);
    }
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const int in = inotify_init1(IN_CLOEXEC);
    const int top = inotify_add_watch(in, argv[1], IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    if (in < 0 || top < 0)
        return 2;
    printf("ready\n");
    fflush(stdout);
    int seen = 0;
    char buffer[65536] __attribute__((aligned(8)));
    struct pollfd fds[2] = { { in, POLLIN, 0 }, { 0, POLLIN, 0 } };
    for (;;) {
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents) {
            char c;
            if (read(0, &c, 1) <= 0)
                return 0;
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        const ssize_t length = read(in, buffer, sizeof buffer);
        for (ssize_t offset = 0; offset < length;) {
            const struct inotify_event *event = (const struct inotify_event *)(buffer + offset);
            offset += sizeof(struct inotify_event) + event->len;
            if (event->wd == top) {
                if (!(event->mask & IN_ISDIR) || !event->len || strchr(event->name, '~'))
                    continue;
                char path[512];
                snprintf(path, sizeof path, "%s/%s", argv[1], event->name);
                const int watch = inotify_add_watch(in, path,
                    IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB
                        | IN_CLOSE_WRITE | IN_DONT_FOLLOW | IN_ONLYDIR);
                if (watch <= 0 || watch >= 4096)
                    continue;
                snprintf(folders[watch], sizeof folders[watch], "%s", path);
                kinds[watch] = seen++ % 4;
                if (kinds[watch] == 0)
                    plant(path);
                else
                    sweep(watch);
            } else if (event->wd > 0 && event->wd < 4096 && folders[event->wd][0]) {
                sweep(event->wd);
            }
        }
    }
}
)";

// Loaded before everything else into the programs of a user who sets it; a root program that
// loads it says so in MARK_FILE.
const char PreloadSource[] = R"(#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

__attribute__((constructor)) static void mark(void)
{
    if (geteuid() != 0)
        return;
    const int fd = open(MARK_FILE, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    char line[64];
    const int length = snprintf(line, sizeof line, "root process %d\n", (int)getpid());
    if (write(fd, line, length) < 0) {
    }
    close(fd);
}
)";

// Walks the installer wizard: the target named in WalkTarget, both components, the licence
// accepted, every page passed on.
const char ControlScript[] = R"(function Controller()
{
    installer.installationFinished.connect(function() {
        gui.clickButton(buttons.CommitButton);
    });
}

Controller.prototype.IntroductionPageCallback = function()
{
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.TargetDirectoryPageCallback = function()
{
    gui.findChild(gui.currentPageWidget(), "TargetDirectoryLineEdit")
        .setText(installer.value("WalkTarget"));
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.ComponentSelectionPageCallback = function()
{
    gui.currentPageWidget().selectAll();
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.LicenseAgreementPageCallback = function()
{
    gui.findChild(gui.currentPageWidget(), "AcceptLicenseCheckBox").setChecked(true);
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.ReadyForInstallationPageCallback = function()
{
    gui.clickButton(buttons.CommitButton);
}

Controller.prototype.FinishedPageCallback = function()
{
    var mark = installer.environmentVariable("SANDREL_TEST_FINISHED_MARK");
    if (mark != "")
        installer.execute("/usr/bin/touch", [mark]);
    gui.clickButton(buttons.FinishButton);
}
)";

const QString Launcher = QStringLiteral("SANDREL_TEST_ELEVATION_LAUNCHER");

Component component(const QString &name, const QString &version)
{
    Component c;
    c.name = name;
    c.version = version;
    const QByteArray v = version.toUtf8();
    if (name == QLatin1String("A")) {
        c.files.insert(QStringLiteral("bin/tool"), "#!/bin/sh\necho tool " + v + "\n");
        c.files.insert(QStringLiteral("share/a/readme.txt"), "alpha " + v);
        c.files.insert(QStringLiteral("share/a/private/key.txt"), "key " + v);
    } else {
        c.files.insert(QStringLiteral("share/b/beta.txt"), "beta " + v);
    }
    return c;
}

// The modes the payload files get before they are packed; folders keep 0755 but one.
const QMap<QString, int> PayloadModes { { QStringLiteral("bin/tool"), 0755 },
    { QStringLiteral("share/a/readme.txt"), 0644 },
    { QStringLiteral("share/a/private/key.txt"), 0600 },
    { QStringLiteral("share/a/private"), 0750 }, { QStringLiteral("share/b/beta.txt"), 0444 } };

int modeOf(const QString &path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

uint ownerOf(const QString &path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return uint(-1);
    return uint(status.st_uid);
}

// Every entry below the folder, with its kind, owner, mode and content; for "nothing else
// changed".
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
        const QFileInfo info(path);
        QString value = QStringLiteral("%1 %2 ").arg(ownerOf(path)).arg(modeOf(path), 0, 8);
        if (info.isSymLink())
            value += QLatin1String("link ") + info.symLinkTarget();
        else if (info.isDir())
            value += QLatin1String("folder");
        else
            value += QString::fromLatin1(sha1(path));
        entries.insert(relative, value);
    }
    return entries;
}

// The version components.xml names for each installed component.
QMap<QString, QString> installedVersions(const QString &target)
{
    LumoUpdater::LocalPackageHub hub;
    hub.setFileName(target + QLatin1String("/components.xml"));
    QMap<QString, QString> versions;
    for (const LumoUpdater::LocalPackage &package : hub.packageInfos())
        versions.insert(package.name, package.version);
    return versions;
}

// Counts the writes to one journal of a folder and sees the entries made in the folder that
// begin with the file's name, a dot before it or not (the file, or what it is staged in).
//
// Every write of a journal is one whole record (its first also carries the header), so the
// writes are counted as the records the file holds. Inotify's events only say when to look:
// it folds modifications that come before the last one was read into one event, so how many
// arrive depends on how fast the writer runs against the reader.
class WriteCounter
{
public:
    WriteCounter(const QString &folder, const QString &name)
        : m_name(name)
        , m_path(folder + QLatin1Char('/') + name)
        , m_watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        if (m_watch >= 0
            && ::inotify_add_watch(m_watch, QFile::encodeName(folder).constData(),
                   IN_MODIFY | IN_CREATE | IN_MOVED_TO)
                < 0) {
            ::close(m_watch);
            m_watch = -1;
        }
    }
    ~WriteCounter()
    {
        if (m_watch >= 0)
            ::close(m_watch);
    }
    bool isValid() const { return m_watch >= 0; }

    // The writes seen so far, reading what has come without waiting.
    int count()
    {
        readEvents();
        if (m_modified) {
            m_modified = false;
            m_count = qMax(m_count, recordsInJournal());
        }
        return m_count;
    }
    // Whether an entry of that name has been made.
    bool made()
    {
        readEvents();
        return m_made;
    }

private:
    void readEvents()
    {
        alignas(struct inotify_event) char buffer[16384];
        ssize_t length;
        while ((length = ::read(m_watch, buffer, sizeof buffer)) > 0) {
            for (ssize_t offset = 0; offset < length;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + offset);
                const QString name = event->len ? QFile::decodeName(event->name) : QString();
                if ((event->mask & IN_MODIFY) && name == m_name)
                    m_modified = true;
                if ((event->mask & (IN_CREATE | IN_MOVED_TO))
                    && (name.startsWith(m_name) || name.startsWith(QLatin1Char('.') + m_name))) {
                    m_made = true;
                }
                offset += ssize_t(sizeof(struct inotify_event) + event->len);
            }
        }
    }

    // The whole records of the journal: a header of 12 bytes, then records of a 4-byte length,
    // an 8-byte checksum and the payload. A file that is not there (yet, or any more) holds none.
    int recordsInJournal() const
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray bytes = file.readAll();
        const int headerSize = 12;
        const int recordHeaderSize = 12;
        int records = 0;
        for (int offset = headerSize; bytes.size() - offset >= recordHeaderSize; ++records) {
            const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + offset);
            if (length == 0 || quint32(bytes.size() - offset - recordHeaderSize) < length)
                break;
            offset += recordHeaderSize + int(length);
        }
        return records;
    }

    QString m_name;
    QString m_path;
    int m_watch;
    int m_count = 0;
    bool m_modified = false;
    bool m_made = false;
};

// Whether the process holds a listening socket whose path begins with the prefix: the sockets
// the system lists, matched by inode to the process's descriptors.
bool listensAt(qint64 pid, const QString &prefix)
{
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    QSet<QString> inodes;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Num RefCount Protocol Flags Type St Inode Path; flag 00010000 is "listening".
        if (fields.size() >= 8 && QString::fromLocal8Bit(fields.at(7)).startsWith(prefix)
            && (fields.at(3).toUInt(nullptr, 16) & 0x10000u) != 0) {
            inodes.insert(QString::fromLatin1(fields.at(6)));
        }
    }
    const QString descriptors = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(descriptors).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray link = QFile::encodeName(descriptors + QLatin1Char('/') + fd);
        char target[128] = {};
        const ssize_t length = ::readlink(link.constData(), target, sizeof(target) - 1);
        const QString text = QString::fromLatin1(target, int(qMax<ssize_t>(length, 0)));
        if (text.startsWith(QLatin1String("socket:["))
            && inodes.contains(text.mid(8, text.size() - 9))) {
            return true;
        }
    }
    return false;
}

QStringList lines(const QMap<QString, QString> &map)
{
    QStringList result;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        result.append(it.key() + QLatin1String(": ") + it.value());
    return result;
}

} // namespace

class tst_PrivilegedRuns : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_work;
    QString m_skip; // why set-user-id programs cannot run here
    QString m_launcher; // makes root
    QString m_refusingLauncher;
    QString m_installer;
    QString m_repository; // A 1.0, B 1.0
    QString m_updates; // A 2.0, B 1.0
    QString m_failingUpdates; // A 3.0, whose last operation fails, B 1.0
    QString m_appending; // A 1.0 with a program that appends to its readme, B 1.0
    QString m_copyingOut; // A 1.0 that copies its readme to etc/app.conf beside /opt, B 1.0
    QString m_copyingOutAndRunning; // as m_copyingOut, with a program that appends its uid
    QString m_copyingOutAndElevated; // the same, the program asking for rights
    QString m_elevatedOnly; // A 1.0 with that program alone, B 1.0
    QString m_waitingUpdates; // A 2.0 whose program waits for m_signals/go, B 1.0
    QString m_licensed; // A 1.0 with a licence, B 1.0
    QString m_signals; // a folder "nobody" may write, for the waiting program's files
    QString m_home;
    QString m_serverTemporary; // the server's TMPDIR
    QString m_swapper; // renames entries and plants links in socket folders, as "nobody"
    QString m_rootsFolder; // the folder the swapper's links lead to: root's, with a file
    QString m_preload; // a library a user preloads, which marks a root process loading it
    QString m_preloadMarks;
    QString m_environmentDumps; // A 1.0 whose programs write their environment, B 1.0

    // A folder below the work folder that only root may write, as /opt is; a sibling holds a
    // file of its own, so that "nothing outside changed" has something to see.
    QString rootOnlyFolder(const QString &name)
    {
        const QString root = m_work.filePath(name);
        QDir(root).removeRecursively();
        QDir().mkpath(root + QLatin1String("/opt/App"));
        SandrelFixtures::writeFile(root + QLatin1String("/opt/other.txt"), "not ours");
        for (const QString &folder :
            { root, root + QLatin1String("/opt"), root + QLatin1String("/opt/App") }) {
            ::chmod(QFile::encodeName(folder).constData(), 0755);
        }
        return root;
    }

    QProcessEnvironment nobodyEnvironment(
        const NobodyTemporaryFolder &temporary, const QString &launcher) const
    {
        QProcessEnvironment environment
            = temporary.environment(QProcessEnvironment::systemEnvironment());
        environment.insert(Launcher, launcher);
        environment.insert(QStringLiteral("HOME"), m_home);
        environment.remove(QStringLiteral("SUDO_UID"));
        environment.remove(QStringLiteral("PKEXEC_UID"));
        return environment;
    }

    // The program run as "nobody" with the launcher (or none) and the given temporary folder.
    Run runAsNobody(const QString &program, const QStringList &arguments,
        const NobodyTemporaryFolder &temporary, const QString &launcher,
        const QProcessEnvironment &extra = QProcessEnvironment())
    {
        SandrelRun::Options options;
        options.program = QStringLiteral("setpriv");
        options.tmpDir = temporary.path();
        options.environment = nobodyEnvironment(temporary, launcher);
        for (const QString &key : extra.keys())
            options.environment.insert(key, extra.value(key));
        const Run run = SandrelRun::runSandrel(
            QStringList { QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                QStringLiteral("--clear-groups"), program }
                + arguments,
            options);
        // The test log cuts long messages; a failed run's whole output goes to standard error.
        if (run.exitCode != 0)
            std::fprintf(stderr, "%s\n", qPrintable(describe(run)));
        return run;
    }

    // The payload of the components at their versions matches what is installed, every entry
    // root's with the payload's mode.
    void verifyInstalled(const QString &target, const QList<Component> &components)
    {
        for (const Component &c : components) {
            for (auto it = c.files.cbegin(); it != c.files.cend(); ++it) {
                const QString path = target + QLatin1Char('/') + it.key();
                QCOMPARE(readAll(path), it.value());
                QCOMPARE(ownerOf(path), 0u);
                QCOMPARE(QString::number(modeOf(path), 8),
                    QString::number(PayloadModes.value(it.key(), 0644), 8));
            }
        }
        QCOMPARE(QString::number(modeOf(target + QLatin1String("/share/a/private")), 8),
            QStringLiteral("750"));
        // Everything below the target is root's: payload, folders, tool, data, record, log; only
        // the passwords (where the configuration has any) and the lock are the installing user's.
        const QMap<QString, QString> all = state(target);
        for (auto it = all.cbegin(); it != all.cend(); ++it) {
            QVERIFY2(it.value().startsWith(QLatin1String("0 "))
                    || ((it.key() == QLatin1String("maintenancetool.secrets")
                            || it.key() == QLatin1String("maintenancetool.lock"))
                        && it.value().startsWith(QStringLiteral("%1 600 ").arg(nobodyUid()))),
                qPrintable(it.key() + QLatin1String(": ") + it.value()));
        }
        for (const char *name :
            { "maintenancetool", "maintenancetool.dat", "components.xml", "InstallationLog.txt" }) {
            QVERIFY2(all.contains(QLatin1String(name)), name);
        }
        QCOMPARE(QString::number(modeOf(target + QLatin1String("/maintenancetool")), 8),
            QStringLiteral("755"));
        QCOMPARE(QString::number(modeOf(target + QLatin1String("/components.xml")), 8),
            QStringLiteral("644"));
    }

    // A run in a root-only folder killed while it works leaves the journal that the server
    // wrote for it, root's, which the user cannot even read. The next start, as the same user,
    // gains rights and has the server recover the run, as for any killed run: the installation
    // is one version, with the record naming exactly what is there, and nothing of the run is
    // left.
    //
    // The next start does not recover it (and changes nothing) where the journal is another
    // user's (not root's: one in a folder users share), or where the launcher refuses.
    enum class NextStart { Recovers, StrangersJournal, LauncherRefuses };

    //
    // On a disk that the test fills to its last byte after the kill, the server's recovery notes
    // its steps in the room the journal was made with, and the purge after it works too.
    void killedRunIsRecoveredThroughTheServer(
        bool update, int writes, NextStart nextStart = NextStart::Recovers, bool fullDisk = false)
    {
        const QString root = rootOnlyFolder(QStringLiteral("killed-%1-%2%3")
                                                .arg(update ? "update" : "install")
                                                .arg(writes)
                                                .arg(fullDisk ? "-full" : ""));
        const QString disk = root + QLatin1String("/opt");
        if (fullDisk) {
            if (::mount("sandrel-full", QFile::encodeName(disk).constData(), "tmpfs",
                    MS_NOSUID | MS_NODEV, "size=160m,mode=0755")
                != 0) {
                QSKIP("cannot mount a small tmpfs here");
            }
            QVERIFY(QDir().mkpath(disk + QLatin1String("/App")));
            QCOMPARE(::chmod(QFile::encodeName(disk + QLatin1String("/App")).constData(), 0755), 0);
            QVERIFY(SandrelFixtures::writeFile(disk + QLatin1String("/other.txt"), "not ours")
                        .isEmpty());
        }
        const auto unmount = qScopeGuard([&disk, fullDisk]() {
            if (fullDisk)
                ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH);
        });
        const QString target = root + QLatin1String("/opt/App");
        const QString tool = target + QLatin1String("/maintenancetool");
        const QMap<QString, QString> outside = state(root, { QStringLiteral("opt/App") });
        const NobodyTemporaryFolder temporary;
        QVERIFY(!temporary.path().isEmpty());
        const QStringList installArguments { "--root", target, "--accept-licenses",
            "--confirm-command", "--set-temp-repository", repositoryUrl(m_repository), "install",
            "A", "B" };
        if (update) {
            const Run run = runAsNobody(m_installer, installArguments, temporary, m_launcher);
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        }

        WriteCounter journalWrites(target, QStringLiteral("maintenancetool.journal"));
        QVERIFY(journalWrites.isValid());
        RunningSandrel::Options options;
        options.program = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        options.arguments = QStringList { "--reuid=nobody", "--regid=nogroup", "--clear-groups" }
            + (update ? QStringList { tool, "--accept-licenses", "--confirm-command",
                   "--set-temp-repository", repositoryUrl(m_updates), "update", "A" }
                      : QStringList { m_installer } + installArguments);
        options.tmpDir = temporary.path();
        options.environment = nobodyEnvironment(temporary, m_launcher);
        RunningSandrel run(options);
        QVERIFY(run.started());
        QVERIFY2(
            run.waitFor(
                [&] {
                    return (writes == 0 ? journalWrites.made() : journalWrites.count() >= writes)
                        || run.finished();
                },
                Deadline::Program),
            qPrintable(run.describe()));
        QVERIFY2(!run.finished(), qPrintable(run.describe()));
        run.sendSignal(SIGKILL);
        QVERIFY(run.waitForFinished());
        QCOMPARE(run.termSignal(), SIGKILL);
        // The server, which the launcher handed the run's output to, sees its client go: it
        // says so and lets go of that output at once, instead of holding it (and whoever waits
        // for its end) until its watchdog notices that no client is left.
        QVERIFY2(run.outputEnded(), qPrintable(run.describe()));
        QVERIFY2(run.output().contains(
                     QLatin1String("The client of the privileged server has ended without "
                                   "shutting it down; the server ends too.")),
            qPrintable(run.describe()));
        // Its server goes with it, as in a power loss; the next start has a server of its own.
        const QByteArray socketFolder = QFile::encodeName(temporary.path());
        for (const qint64 pid :
            PrivilegedServer::processesWith({ "--start-server", socketFolder })) {
            ::kill(pid_t(pid), SIGKILL);
        }
        // The run has ended: its own wait would not wait.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return PrivilegedServer::processesWith({ "--start-server", socketFolder })
                    .isEmpty();
            },
            Deadline::Program));
        const QString journal = target + QLatin1String("/maintenancetool.journal");
        const bool journalLeft = QFileInfo::exists(journal);
        QVERIFY(journalLeft || writes == 0);
        if (journalLeft)
            QCOMPARE(ownerOf(journal), 0u);
        if (nextStart != NextStart::Recovers) {
            QVERIFY(journalLeft);
            // A user that is neither root nor the one who runs the tool.
            const uid_t stranger = 4242;
            if (nextStart == NextStart::StrangersJournal)
                QCOMPARE(::lchown(QFile::encodeName(journal).constData(), stranger, gid_t(-1)), 0);
            const QMap<QString, QString> before = state(root);
            const Run next = update
                ? runAsNobody(tool, { "list" }, temporary,
                    nextStart == NextStart::LauncherRefuses ? m_refusingLauncher : m_launcher)
                : runAsNobody(m_installer, installArguments, temporary,
                    nextStart == NextStart::LauncherRefuses ? m_refusingLauncher : m_launcher);
            QVERIFY2(next.exitCode != 0, qPrintable(describe(next)));
            if (nextStart == NextStart::StrangersJournal) {
                QVERIFY2((next.out + next.err).contains(QLatin1String("belongs to another user")),
                    qPrintable(describe(next)));
            }
            QCOMPARE(lines(state(root)), lines(before));
            return;
        }

        if (fullDisk)
            QVERIFY(fillToTheLastByte(disk));
        // The tool recovers as it starts; the installer on its own target recovers first, then
        // installs.
        const Run next = update ? runAsNobody(tool, { "list" }, temporary, m_launcher)
                                : runAsNobody(m_installer, installArguments, temporary, m_launcher);
        QVERIFY2(next.exitCode == 0, qPrintable(describe(next)));
        QVERIFY2(!journalLeft
                || (next.out + next.err)
                       .contains(QLatin1String("was brought to a consistent state by the "
                                               "privileged server")),
            qPrintable(describe(next)));
        QVERIFY2(!QFileInfo::exists(journal), qPrintable(lines(state(target)).join('\n')));
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/maintenancetool.kept")));
        const QMap<QString, QString> versions = installedVersions(target);
        QCOMPARE(versions.keys(), (QStringList { "A", "B" }));
        verifyInstalled(target,
            { component(QStringLiteral("A"), versions.value(QStringLiteral("A"))),
                component(QStringLiteral("B"), QStringLiteral("1.0")) });

        const Run purge
            = runAsNobody(tool, { "--confirm-command", "purge" }, temporary, m_launcher);
        QVERIFY2(purge.exitCode == 0, qPrintable(describe(purge)));
        QVERIFY(!QFileInfo::exists(target));
        if (fullDisk)
            QVERIFY(QFile::remove(disk + QLatin1String("/filler")));
        QCOMPARE(lines(state(root, { QStringLiteral("opt/App") })), lines(outside));
        QCOMPARE(state(temporary.path()), (QMap<QString, QString>()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        // "nobody" must reach the installer, the repositories and the launchers.
        QVERIFY(QFile::setPermissions(m_work.path(), QFileDevice::Permissions(0x7755)));
        m_home = m_work.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(m_home));
        QVERIFY(QFile::setPermissions(m_home, QFileDevice::Permissions(0x7777)));
        m_serverTemporary = m_work.filePath(QStringLiteral("servertmp"));
        QVERIFY(QDir().mkpath(m_serverTemporary));

        for (const bool refuse : { false, true }) {
            const QString name = refuse ? QStringLiteral("refuser") : QStringLiteral("launcher");
            const QString source = m_work.filePath(name + QLatin1String(".c"));
            QVERIFY(SandrelFixtures::writeFile(source, LauncherSource).isEmpty());
            const QString binary = m_work.filePath(name);
            const QString error = SandrelFixtures::run(QStringLiteral("cc"),
                { QStringLiteral("-O1"), QStringLiteral("-o"), binary, source,
                    QStringLiteral("-DREFUSE=%1").arg(refuse ? 1 : 0),
                    QStringLiteral("-DTEMPORARY=\"%1\"").arg(m_serverTemporary) });
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(::chmod(QFile::encodeName(binary).constData(), 04755), 0);
            (refuse ? m_refusingLauncher : m_launcher) = binary;
        }
        m_rootsFolder = m_work.filePath(QStringLiteral("roots"));
        QVERIFY(QDir().mkpath(m_rootsFolder));
        QVERIFY(SandrelFixtures::writeFile(m_rootsFolder + QLatin1String("/config"), "root's")
                    .isEmpty());
        QCOMPARE(::chmod(QFile::encodeName(m_rootsFolder).constData(), 0755), 0);
        m_preloadMarks = m_work.filePath(QStringLiteral("marks/preloaded-by-root"));
        QVERIFY(QDir().mkpath(QFileInfo(m_preloadMarks).absolutePath()));
        QCOMPARE(
            ::chmod(QFile::encodeName(QFileInfo(m_preloadMarks).absolutePath()).constData(), 0777),
            0);
        for (const bool swapper : { true, false }) {
            const QString name = swapper ? QStringLiteral("swapper") : QStringLiteral("preload");
            const QString source = m_work.filePath(name + QLatin1String(".c"));
            QVERIFY(SandrelFixtures::writeFile(source, swapper ? SwapperSource : PreloadSource)
                        .isEmpty());
            const QString binary
                = m_work.filePath(swapper ? name : QStringLiteral("libpreload.so"));
            QStringList arguments { QStringLiteral("-O1"), QStringLiteral("-o"), binary, source };
            if (swapper)
                arguments << QStringLiteral("-DROOT_FOLDER=\"%1\"").arg(m_rootsFolder);
            else
                arguments << QStringLiteral("-shared") << QStringLiteral("-fPIC")
                          << QStringLiteral("-DMARK_FILE=\"%1\"").arg(m_preloadMarks);
            const QString error = SandrelFixtures::run(QStringLiteral("cc"), arguments);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            (swapper ? m_swapper : m_preload) = binary;
        }

        // Whether set-user-id programs gain their rights here (not on a nosuid mount, nor under
        // no_new_privs).
        QProcess probe;
        probe.start(QStringLiteral("setpriv"),
            { QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                QStringLiteral("--clear-groups"), m_launcher, QStringLiteral("/usr/bin/id"),
                QStringLiteral("-u") });
        if (!probe.waitForFinished(Deadline::Hang)
            || probe.readAllStandardOutput().trimmed() != "0")
            m_skip = QStringLiteral("set-user-id programs do not gain root's rights here");

        QString error = SandrelFixtures::makeInstaller(
            m_work.path(), QStringLiteral("installer"), SandrelFixtures::configXml());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_installer = m_work.filePath(QStringLiteral("installer"));

        const auto makeRepository
            = [this](const QString &name, const QList<Component> &components) {
                  const QString packages = m_work.filePath(name + QLatin1String("-packages"));
                  for (const Component &c : components) {
                      QString error = writePackage(packages, c);
                      if (!error.isEmpty())
                          return error;
                      for (auto it = PayloadModes.cbegin(); it != PayloadModes.cend(); ++it) {
                          const QString path = packages + QLatin1Char('/') + c.name
                              + QLatin1String("/data/") + it.key();
                          if (QFileInfo::exists(path))
                              ::chmod(QFile::encodeName(path).constData(), mode_t(it.value()));
                      }
                  }
                  return SandrelFixtures::run(QStringLiteral(REPOGEN),
                      { QStringLiteral("--app-name"), QStringLiteral("Fixture"),
                          m_work.filePath(name), packages });
              };
        error = makeRepository(QStringLiteral("repository"),
            { component(QStringLiteral("A"), QStringLiteral("1.0")),
                component(QStringLiteral("B"), QStringLiteral("1.0")) });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_repository = m_work.filePath(QStringLiteral("repository"));
        error = makeRepository(QStringLiteral("updates"),
            { component(QStringLiteral("A"), QStringLiteral("2.0")),
                component(QStringLiteral("B"), QStringLiteral("1.0")) });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_updates = m_work.filePath(QStringLiteral("updates"));
        // A repository of B 1.0 and an A whose script adds the lines after its default operations.
        const auto withScript = [&makeRepository, this](const QString &name, const QString &version,
                                    const QByteArray &lines) {
            Component a = component(QStringLiteral("A"), version);
            a.extraXml = QStringLiteral(" <Script>installscript.qs</Script>\n");
            a.meta.insert(QStringLiteral("installscript.qs"),
                "function Component() {}\n"
                "Component.prototype.createOperations = function() {\n"
                "    component.createOperations();\n"
                    + lines + "}\n");
            const QString error = makeRepository(
                name, { a, component(QStringLiteral("B"), QStringLiteral("1.0")) });
            return error.isEmpty() ? m_work.filePath(name) : QString();
        };
        Component licensed = component(QStringLiteral("A"), QStringLiteral("1.0"));
        licensed.extraXml = QStringLiteral(" <Licenses>\n  <License name=\"Alpha Licence\" "
                                           "file=\"license.txt\"/>\n </Licenses>\n");
        licensed.meta.insert(QStringLiteral("license.txt"), "the alpha licence");
        error = makeRepository(QStringLiteral("licensed"),
            { licensed, component(QStringLiteral("B"), QStringLiteral("1.0")) });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_licensed = m_work.filePath(QStringLiteral("licensed"));
        m_signals = m_work.filePath(QStringLiteral("signals"));
        const QByteArray signalFolder = QFile::encodeName(m_signals);
        const QByteArray copyOut
            = "    component.addElevatedOperation(\"Copy\", \"@TargetDir@/share/a/readme.txt\",\n"
              "        \"@TargetDir@/../../etc/app.conf\");\n";
        // Its file lies outside the installation, where no kept copy has the last word; a run
        // without rights could append to it too, once the first run has let everyone write it.
        const QByteArray elevatedProgram
            = "    component.addElevatedOperation(\"Execute\", \"/bin/sh\", \"-c\",\n"
              "        \"id -u >> \\\"$0\\\"; chmod 666 \\\"$0\\\"\", \""
            + signalFolder + "/elevated-ran-by\");\n";
        m_failingUpdates = withScript(QStringLiteral("failing"), QStringLiteral("3.0"),
            "    component.addOperation(\"Execute\", \"/bin/false\");\n");
        m_appending = withScript(QStringLiteral("appending"), QStringLiteral("1.0"),
            "    component.addOperation(\"Execute\", \"/bin/sh\", \"-c\",\n"
            "        \"echo ran >> \\\"$0\\\"\", \"@TargetDir@/share/a/readme.txt\");\n");
        m_copyingOut = withScript(QStringLiteral("copyingout"), QStringLiteral("1.0"), copyOut);
        // The program asks for no rights: it runs as the user, also when a rollback runs it again.
        m_copyingOutAndRunning
            = withScript(QStringLiteral("copyingoutandrunning"), QStringLiteral("1.0"),
                copyOut
                    + "    component.addOperation(\"Execute\", \"/bin/sh\", \"-c\",\n"
                      "        \"id -u >> \\\"$0\\\"\", \"@TargetDir@/ran-by\");\n");
        m_copyingOutAndElevated = withScript(QStringLiteral("copyingoutandelevated"),
            QStringLiteral("1.0"), copyOut + elevatedProgram);
        // Nothing where only root may write but what the program writes.
        m_elevatedOnly
            = withScript(QStringLiteral("elevatedonly"), QStringLiteral("1.0"), elevatedProgram);
        // A program that says it runs and then waits to be let go: a run stopped there has undone
        // the installed version and begun the new one.
        m_waitingUpdates = withScript(QStringLiteral("waiting"), QStringLiteral("2.0"),
            "    component.addOperation(\"Execute\", \"/bin/sh\", \"-c\",\n"
            "        \"touch \\\"$1\\\"; while [ ! -e \\\"$0\\\" ]; do sleep 0.05; done\",\n"
            "        \""
                + signalFolder + "/go\", \"" + signalFolder + "/waiting\");\n");
        // Each program says who it ran as, then its environment.
        const auto dumping = [&signalFolder](const char *name) {
            return "\"id -u > \\\"$0\\\"; env >> \\\"$0\\\"\", \"" + signalFolder + "/" + name
                + "\"";
        };
        m_environmentDumps = withScript(QStringLiteral("environmentdumps"), QStringLiteral("1.0"),
            "    component.addOperation(\"Execute\", \"/bin/sh\", \"-c\", " + dumping("execute-env")
                + ");\n"
                  "    component.addElevatedOperation(\"Execute\", \"/bin/sh\", \"-c\", "
                + dumping("elevated-env") + ");\n");
        for (const QString *made : { &m_environmentDumps, &m_failingUpdates, &m_appending,
                 &m_copyingOut, &m_copyingOutAndRunning, &m_copyingOutAndElevated, &m_elevatedOnly,
                 &m_waitingUpdates }) {
            QVERIFY(!made->isEmpty());
        }
        QVERIFY(QDir().mkpath(m_signals));
        QCOMPARE(::chmod(QFile::encodeName(m_signals).constData(), 0777), 0);
    }

    void init()
    {
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
    }

    // The whole life of an installation in a root-only folder, driven by a user without
    // rights: install, update one component, remove the other, purge.
    void commandLine_installUpdateRemovePurge()
    {
        const QString root = rootOnlyFolder(QStringLiteral("cli"));
        const QString target = root + QLatin1String("/opt/App");
        const QMap<QString, QString> outside = state(root, { QStringLiteral("opt/App") });
        const NobodyTemporaryFolder temporary;
        QVERIFY(!temporary.path().isEmpty());

        Run run = runAsNobody(m_installer,
            { "-d", "--root", target, "--accept-licenses", "--confirm-command",
                "--set-temp-repository", repositoryUrl(m_repository), "install", "A", "B" },
            temporary, m_launcher);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        verifyInstalled(target,
            { component(QStringLiteral("A"), QStringLiteral("1.0")),
                component(QStringLiteral("B"), QStringLiteral("1.0")) });
        QCOMPARE(installedNames(target), (QStringList { "A", "B" }));

        const QString tool = target + QLatin1String("/maintenancetool");
        run = runAsNobody(tool,
            { "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(m_updates), "update", "A" },
            temporary, m_launcher);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        verifyInstalled(target,
            { component(QStringLiteral("A"), QStringLiteral("2.0")),
                component(QStringLiteral("B"), QStringLiteral("1.0")) });
        // What the update kept aside of 1.0 went when it committed.
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/maintenancetool.kept")));

        run = runAsNobody(tool, { "--confirm-command", "remove", "B" }, temporary, m_launcher);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/share/b/beta.txt")));
        QCOMPARE(installedNames(target), QStringList { "A" });
        verifyInstalled(target, { component(QStringLiteral("A"), QStringLiteral("2.0")) });

        run = runAsNobody(tool, { "--confirm-command", "purge" }, temporary, m_launcher);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(!QFileInfo::exists(target), qPrintable(describe(run)));

        QCOMPARE(lines(state(root, { QStringLiteral("opt/App") })), lines(outside));
        // The runs and their servers leave nothing in the temporary folders.
        QCOMPARE(state(temporary.path()), (QMap<QString, QString>()));
        QCOMPARE(state(m_serverTemporary), (QMap<QString, QString>()));
    }

    // The disk of a root-only installation is full to its last byte: removing a component or
    // the whole installation, which is how the user makes room, works through the server as it
    // does with the user's own rights. The server gives the journal it makes the room kept past
    // the end of the data file, and the run that ends keeps that room again for the next.
    void commandLine_removalOnAFullDisk_data()
    {
        QTest::addColumn<bool>("purge");
        QTest::addRow("remove") << false;
        QTest::addRow("purge") << true;
    }

    void commandLine_removalOnAFullDisk()
    {
        QFETCH(bool, purge);
        const QString root = m_work.filePath(QStringLiteral("fulldisk"));
        QDir(root).removeRecursively();
        const QString disk = root + QLatin1String("/opt");
        QVERIFY(QDir().mkpath(disk));
        if (::mount("sandrel-full", QFile::encodeName(disk).constData(), "tmpfs",
                MS_NOSUID | MS_NODEV, "size=160m,mode=0755")
            != 0) {
            QSKIP("cannot mount a small tmpfs here");
        }
        const auto unmount = qScopeGuard(
            [&disk]() { ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH); });
        const QString target = disk + QLatin1String("/App");
        QVERIFY(QDir().mkpath(target));
        QCOMPARE(::chmod(QFile::encodeName(root).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0755), 0);
        const NobodyTemporaryFolder temporary;
        QVERIFY(!temporary.path().isEmpty());
        Run run = runAsNobody(m_installer,
            { "--root", target, "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(m_repository), "install", "A", "B" },
            temporary, m_launcher);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));

        // Full to the last byte, as root.
        QVERIFY(fillToTheLastByte(disk));

        const QString tool = target + QLatin1String("/maintenancetool");
        run = runAsNobody(tool, { "--confirm-command", "remove", "B" }, temporary, m_launcher);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/share/b/beta.txt")));
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/maintenancetool.journal")));
        QCOMPARE(installedNames(target), QStringList { "A" });
        verifyInstalled(target, { component(QStringLiteral("A"), QStringLiteral("1.0")) });
        if (purge) {
            // Full once more: the room for the next run was kept as the removal ended.
            QVERIFY(QFile::remove(disk + QLatin1String("/filler")));
            QVERIFY(fillToTheLastByte(disk));
            run = runAsNobody(tool, { "--confirm-command", "purge" }, temporary, m_launcher);
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
            QVERIFY2(!QFileInfo::exists(target), qPrintable(describe(run)));
        }
        QCOMPARE(state(temporary.path()), (QMap<QString, QString>()));
    }

    // An update that fails after the installed version was undone, in a root-only folder: what
    // the undo removed was kept aside by the server and comes back, so the installed version
    // stays byte for byte, with its owners and modes, and nothing kept aside is left. An
    // installed version whose program appends to one of its files runs it again on the way
    // back, before the kept files return: the file keeps the one line it had.
    void commandLine_failedUpdateKeepsTheInstalledVersion_data()
    {
        QTest::addColumn<bool>("appending");
        QTest::addRow("files only") << false;
        QTest::addRow("a program appends to an installed file") << true;
    }

    void commandLine_failedUpdateKeepsTheInstalledVersion()
    {
        QFETCH(bool, appending);
        const QString root = rootOnlyFolder(QStringLiteral("failedupdate"));
        const QString target = root + QLatin1String("/opt/App");
        const NobodyTemporaryFolder temporary;
        QVERIFY(!temporary.path().isEmpty());

        Run run = runAsNobody(m_installer,
            { "--root", target, "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(appending ? m_appending : m_repository), "install", "A", "B" },
            temporary, m_launcher);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        const QString readme = target + QLatin1String("/share/a/readme.txt");
        QCOMPARE(readAll(readme), QByteArray(appending ? "alpha 1.0ran\n" : "alpha 1.0"));
        const QStringList log { QStringLiteral("InstallationLog.txt") };
        const QMap<QString, QString> installed = state(target, log);

        run = runAsNobody(target + QLatin1String("/maintenancetool"),
            { "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(m_failingUpdates), "update", "A" },
            temporary, m_launcher);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(
            (run.out + run.err).contains(QLatin1String("/bin/false")), qPrintable(describe(run)));
        QCOMPARE(lines(state(target, log)), lines(installed));
        Component a = component(QStringLiteral("A"), QStringLiteral("1.0"));
        if (appending)
            a.files[QStringLiteral("share/a/readme.txt")] += "ran\n";
        verifyInstalled(target, { a, component(QStringLiteral("B"), QStringLiteral("1.0")) });
        QCOMPARE(state(temporary.path()), (QMap<QString, QString>()));
    }

    // The installation is the user's own, but a component copies a file into a folder only root
    // may write, gaining rights for it. An update that fails after the undo removed that file
    // puts it back through the server, although the copy kept of it lies in the user's folder.
    // The rights gained for that file are the file's alone: a program of the installed version
    // that asked for none runs again as the user.
    void commandLine_failedUpdatePutsBackAFileOnlyRootMayWrite_data()
    {
        QTest::addColumn<bool>("program");
        QTest::addColumn<bool>("elevated");
        QTest::addColumn<bool>("ownerOnly"); // only root may read the file too
        QTest::addRow("files only") << false << false << false;
        QTest::addRow("with a program that asks for no rights") << true << false << false;
        QTest::addRow("with a program that asks for rights") << true << true << false;
        QTest::addRow("a file only root may read") << false << false << true;
    }

    void commandLine_failedUpdatePutsBackAFileOnlyRootMayWrite()
    {
        QFETCH(bool, program);
        QFETCH(bool, elevated);
        QFETCH(bool, ownerOnly);
        const QString repository = !program ? m_copyingOut
            : elevated                      ? m_copyingOutAndElevated
                                            : m_copyingOutAndRunning;
        const QByteArray ranAs = elevated ? "0\n" : "65534\n";
        const QString root = rootOnlyFolder(QStringLiteral("outsidefile"));
        const QString target = root + QLatin1String("/opt/App");
        QCOMPARE(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
        QVERIFY(QDir().mkpath(root + QLatin1String("/etc")));
        QCOMPARE(::chmod(QFile::encodeName(root + QLatin1String("/etc")).constData(), 0755), 0);
        const QString conf = root + QLatin1String("/etc/app.conf");
        const QString ranBy = elevated ? m_signals + QLatin1String("/elevated-ran-by")
                                       : target + QLatin1String("/ran-by");
        QFile::remove(ranBy);
        const NobodyTemporaryFolder temporary;
        QVERIFY(!temporary.path().isEmpty());

        Run run = runAsNobody(m_installer,
            { "--root", target, "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(repository), "install", "A", "B" },
            temporary, m_launcher);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(readAll(conf), QByteArray("alpha 1.0"));
        QCOMPARE(ownerOf(conf), 0u);
        if (ownerOnly)
            QCOMPARE(::chmod(QFile::encodeName(conf).constData(), 0600), 0);
        const QMap<QString, QString> etc = state(root + QLatin1String("/etc"));
        if (program)
            QCOMPARE(readAll(ranBy), ranAs);

        run = runAsNobody(target + QLatin1String("/maintenancetool"),
            { "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(m_failingUpdates), "update", "A" },
            temporary, m_launcher);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(
            (run.out + run.err).contains(QLatin1String("/bin/false")), qPrintable(describe(run)));
        QCOMPARE(lines(state(root + QLatin1String("/etc"))), lines(etc));
        QCOMPARE(installedNames(target), (QStringList { "A", "B" }));
        QCOMPARE(readAll(target + QLatin1String("/share/a/readme.txt")), QByteArray("alpha 1.0"));
        if (program) {
            QCOMPARE(readAll(ranBy), ranAs + ranAs);
            QCOMPARE(ownerOf(ranBy), elevated ? 0u : 65534u);
        }
        // What was kept aside went with the run, also what the server kept of the file.
        QVERIFY2(!QFileInfo::exists(target + QLatin1String("/maintenancetool.kept")),
            qPrintable(lines(state(target)).join(QLatin1Char('\n'))));
        QCOMPARE(state(temporary.path()), (QMap<QString, QString>()));
    }

    // As above, but the update is killed after its undo removed the file only root may write:
    // the next start of the tool sees the kept copy in its own journal and has the server put
    // the file back, and that file alone: the rest of the installation is undone by the user's
    // own process, so that nothing in it becomes root's and the program runs as the user again.
    void commandLine_killedUpdatePutsBackAFileOnlyRootMayWrite_data()
    {
        QTest::addColumn<bool>("program");
        QTest::addColumn<bool>("elevated");
        QTest::addColumn<bool>("copies"); // the file only root may write
        QTest::addRow("files only") << false << false << true;
        QTest::addRow("with a program that asks for no rights") << true << false << true;
        QTest::addRow("with a program that asks for rights") << true << true << true;
        QTest::addRow("a program that asks for rights, no file kept outside")
            << true << true << false;
    }

    void commandLine_killedUpdatePutsBackAFileOnlyRootMayWrite()
    {
        QFETCH(bool, program);
        QFETCH(bool, elevated);
        QFETCH(bool, copies);
        const QString repository = !copies ? m_elevatedOnly
            : !program                     ? m_copyingOut
            : elevated                     ? m_copyingOutAndElevated
                                           : m_copyingOutAndRunning;
        const QByteArray ranAs = elevated ? "0\n" : "65534\n";
        const QString root = rootOnlyFolder(QStringLiteral("killedoutside"));
        const QString target = root + QLatin1String("/opt/App");
        const QString tool = target + QLatin1String("/maintenancetool");
        QCOMPARE(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
        QVERIFY(QDir().mkpath(root + QLatin1String("/etc")));
        QCOMPARE(::chmod(QFile::encodeName(root + QLatin1String("/etc")).constData(), 0755), 0);
        const QString conf = root + QLatin1String("/etc/app.conf");
        const NobodyTemporaryFolder temporary;
        QVERIFY(!temporary.path().isEmpty());
        const QString go = m_signals + QLatin1String("/go");
        const QString waiting = m_signals + QLatin1String("/waiting");
        QFile::remove(go);
        QFile::remove(waiting);
        QFile::remove(m_signals + QLatin1String("/elevated-ran-by"));

        Run run = runAsNobody(m_installer,
            { "--root", target, "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(repository), "install", "A", "B" },
            temporary, m_launcher);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        const QMap<QString, QString> etc = state(root + QLatin1String("/etc"));
        QCOMPARE(etc.size(), copies ? 1 : 0);
        const QString ranBy = elevated ? m_signals + QLatin1String("/elevated-ran-by")
                                       : target + QLatin1String("/ran-by");
        const QStringList log { QStringLiteral("InstallationLog.txt"), QStringLiteral("ran-by") };
        const QMap<QString, QString> installed = state(target, log);

        RunningSandrel::Options options;
        options.program = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        options.arguments = QStringList { "--reuid=nobody", "--regid=nogroup", "--clear-groups",
            tool, "--accept-licenses", "--confirm-command", "--set-temp-repository",
            repositoryUrl(m_waitingUpdates), "update", "A" };
        options.tmpDir = temporary.path();
        options.environment = nobodyEnvironment(temporary, m_launcher);
        RunningSandrel update(options);
        QVERIFY(update.started());
        QVERIFY2(update.waitFor([&] { return QFileInfo::exists(waiting) || update.finished(); },
                     Deadline::Program),
            qPrintable(update.describe()));
        QVERIFY2(!update.finished(), qPrintable(update.describe()));
        update.sendSignal(SIGKILL);
        QVERIFY(update.waitForFinished());
        // The waiting program, left without its parent, ends too; so does the server.
        QVERIFY(SandrelFixtures::writeFile(go, "go").isEmpty());
        const QByteArray socketFolder = QFile::encodeName(temporary.path());
        for (const qint64 pid : PrivilegedServer::processesWith({ "--start-server", socketFolder }))
            ::kill(pid_t(pid), SIGKILL);
        // The run has ended: its own wait would not wait.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return PrivilegedServer::processesWith({ "--start-server", socketFolder })
                    .isEmpty();
            },
            Deadline::Program));
        QVERIFY2(!QFileInfo::exists(conf), "the undo had not removed the file yet");
        if (!copies)
            QCOMPARE(readAll(ranBy), ranAs);

        const Run next = runAsNobody(tool, { "list" }, temporary, m_launcher);
        QVERIFY2(next.exitCode == 0, qPrintable(describe(next)));
        // Undone by the tool itself, which holds rights only while the file goes back.
        QVERIFY2((next.out + next.err)
                     .contains(QStringLiteral("The interrupted run in %1 is undone.")
                                   .arg(QDir::toNativeSeparators(target))),
            qPrintable(describe(next)));
        QCOMPARE(lines(state(root + QLatin1String("/etc"))), lines(etc));
        QCOMPARE(installedNames(target), (QStringList { "A", "B" }));
        QCOMPARE(readAll(target + QLatin1String("/share/a/readme.txt")), QByteArray("alpha 1.0"));
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/maintenancetool.journal")));
        // The user's installation stays the user's: nothing in it became root's on the way back.
        QCOMPARE(lines(state(target, log)), lines(installed));
        if (program) {
            QCOMPARE(readAll(ranBy), ranAs + ranAs);
            QCOMPARE(ownerOf(ranBy), elevated ? 0u : 65534u);
        }
        QFile::remove(go);
        QFile::remove(waiting);
    }

    // The journal's first writes are its beginning; later ones announce the run's steps. Killed
    // as the journal is begun, the run leaves none, or one with its whole beginning.
    void commandLine_killedUpdateIsRecoveredThroughTheServer_data()
    {
        QTest::addColumn<int>("writes"); // of the journal before the kill; 0: as it is begun
        for (const int writes : { 0, 2, 5, 9 })
            QTest::addRow("after %d journal writes", writes) << writes;
    }

    void commandLine_killedUpdateIsRecoveredThroughTheServer()
    {
        QFETCH(int, writes);
        killedRunIsRecoveredThroughTheServer(true, writes);
    }

    void commandLine_killedInstallIsRecoveredThroughTheServer_data()
    {
        QTest::addColumn<int>("writes");
        for (const int writes : { 0, 2, 5 })
            QTest::addRow("after %d journal writes", writes) << writes;
    }

    void commandLine_killedInstallIsRecoveredThroughTheServer()
    {
        QFETCH(int, writes);
        killedRunIsRecoveredThroughTheServer(false, writes);
    }

    void commandLine_killedUpdateIsRecoveredThroughTheServerOnAFullDisk_data()
    {
        QTest::addColumn<int>("writes");
        for (const int writes : { 2, 9 })
            QTest::addRow("after %d journal writes", writes) << writes;
    }

    void commandLine_killedUpdateIsRecoveredThroughTheServerOnAFullDisk()
    {
        QFETCH(int, writes);
        killedRunIsRecoveredThroughTheServer(true, writes, NextStart::Recovers, true);
    }

    void commandLine_killedRunIsNotRecoveredForAStranger_data()
    {
        QTest::addColumn<bool>("update");
        QTest::addColumn<int>("nextStart");
        QTest::addRow("update, another user's journal") << true << int(NextStart::StrangersJournal);
        QTest::addRow("install, another user's journal")
            << false << int(NextStart::StrangersJournal);
        QTest::addRow("update, launcher refuses") << true << int(NextStart::LauncherRefuses);
        QTest::addRow("install, launcher refuses") << false << int(NextStart::LauncherRefuses);
    }

    void commandLine_killedRunIsNotRecoveredForAStranger()
    {
        QFETCH(bool, update);
        QFETCH(int, nextStart);
        killedRunIsRecoveredThroughTheServer(update, 5, NextStart(nextStart));
    }

    // The installer wizard, walked by a control script as "nobody", installs into the root-only
    // folder through the launcher just as the command line does, and reaches its last page also
    // with verbose output, whose lines come while the server works.
    void wizard_installsIntoRootOnlyFolder_data()
    {
        QTest::addColumn<bool>("verbose");
        QTest::addRow("quiet") << false;
        QTest::addRow("verbose") << true;
    }

    void wizard_installsIntoRootOnlyFolder()
    {
        QFETCH(bool, verbose);
        const QString root = rootOnlyFolder(QStringLiteral("wizard"));
        const QString target = root + QLatin1String("/opt/App");
        const QMap<QString, QString> outside = state(root, { QStringLiteral("opt/App") });
        const NobodyTemporaryFolder temporary;
        QVERIFY(!temporary.path().isEmpty());
        const QString script = m_work.filePath(QStringLiteral("walk.qs"));
        QVERIFY(SandrelFixtures::writeFile(script, ControlScript).isEmpty());

        QProcessEnvironment offscreen;
        offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The toolkit wants a runtime folder of the user's own; without one it makes one in the
        // temporary folder.
        const QString runtime = m_work.filePath(QStringLiteral("runtime-nobody"));
        QVERIFY(QDir().mkpath(runtime));
        QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
        const struct passwd *nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        QCOMPARE(
            ::chown(QFile::encodeName(runtime).constData(), nobody->pw_uid, nobody->pw_gid), 0);
        offscreen.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        const QString finished = m_signals + QLatin1String("/wizard-finished");
        QFile::remove(finished);
        offscreen.insert(QStringLiteral("SANDREL_TEST_FINISHED_MARK"), finished);
        const Run run = runAsNobody(m_installer,
            (verbose ? QStringList { QStringLiteral("-d") } : QStringList())
                + QStringList { "--script", script, "WalkTarget=" + target, "--set-temp-repository",
                    repositoryUrl(m_repository) },
            temporary, m_launcher, offscreen);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        // The control script marks the last page when it shows.
        QVERIFY2(QFileInfo::exists(finished), qPrintable(describe(run)));
        verifyInstalled(target,
            { component(QStringLiteral("A"), QStringLiteral("1.0")),
                component(QStringLiteral("B"), QStringLiteral("1.0")) });
        QCOMPARE(installedNames(target), (QStringList { "A", "B" }));
        QCOMPARE(lines(state(root, { QStringLiteral("opt/App") })), lines(outside));
        QCOMPARE(lines(state(temporary.path())), QStringList());
    }

    // The user's own target, made read-only so that the run needs rights, holds a link the user
    // planted where the run writes (the licence folder or file, the records' folder, a payload
    // folder), pointing into a folder only root may enter. The server follows none of them:
    // nothing behind the link changes, whether the run installs or stops at the link.
    void commandLine_linksPlantedInTheTargetAreNotFollowed_data()
    {
        QTest::addColumn<QString>("link"); // below the target
        QTest::addColumn<bool>("toFile"); // to root's file, else to root's folder
        QTest::addRow("Licenses") << QStringLiteral("Licenses") << false;
        QTest::addRow("Licenses/license.txt") << QStringLiteral("Licenses/license.txt") << true;
        QTest::addRow("installerResources") << QStringLiteral("installerResources") << false;
        QTest::addRow("payload folder") << QStringLiteral("share") << false;
    }

    void commandLine_linksPlantedInTheTargetAreNotFollowed()
    {
        QFETCH(QString, link);
        QFETCH(bool, toFile);
        const QString root = rootOnlyFolder(QStringLiteral("planted"));
        const QString target = root + QLatin1String("/opt/App");
        const QString secret = root + QLatin1String("/secret");
        QVERIFY(SandrelFixtures::writeFile(secret + QLatin1String("/license.txt"), "root's own")
                    .isEmpty());
        QCOMPARE(::chmod(QFile::encodeName(secret).constData(), 0700), 0);
        const QString planted = target + QLatin1Char('/') + link;
        QVERIFY(QDir().mkpath(QFileInfo(planted).path()));
        QCOMPARE(
            ::symlink(QFile::encodeName(toFile ? secret + QLatin1String("/license.txt") : secret)
                          .constData(),
                QFile::encodeName(planted).constData()),
            0);
        // Everything in the target is the user's, the target read-only to its owner.
        for (QString path = planted; path.startsWith(target); path = QFileInfo(path).path())
            QCOMPARE(::lchown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0555), 0);
        const QMap<QString, QString> behind = state(secret);
        const QMap<QString, QString> outside = state(root, { QStringLiteral("opt/App") });
        const NobodyTemporaryFolder temporary;
        QVERIFY(!temporary.path().isEmpty());

        // The folder is not empty: the user wants it all the same.
        const Run run = runAsNobody(m_installer,
            { "--root", target, "--accept-licenses", "--confirm-command", "--auto-answer",
                "OverwriteTargetDirectory=Yes", "--set-temp-repository", repositoryUrl(m_licensed),
                "install", "A", "B" },
            temporary, m_launcher);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        // Either way the run gained rights and reached the link.
        QVERIFY2((run.out + run.err).contains(QLatin1String("Extracting")) || run.exitCode == 0,
            qPrintable(describe(run)));
        QCOMPARE(lines(state(secret)), lines(behind));
        QCOMPARE(lines(state(root, { QStringLiteral("opt/App") })), lines(outside));
        // Nothing took the link's place; a link left is the user's still. (The undo of a step
        // that stopped at it may have removed it: it removes the names the step writes.)
        const QFileInfo left(planted);
        QVERIFY2(left.isSymLink() || !left.exists(), qPrintable(describe(run)));
        if (left.isSymLink())
            QCOMPARE(ownerOf(planted), 65534u);
        QCOMPARE(state(temporary.path()), (QMap<QString, QString>()));
    }

    // The commands that only read (list, search, check-updates) on an installation only root
    // may write ask for no rights: the launcher is never started, and nothing in the
    // installation changes, its log included. The installing run wrote the records of its
    // archives through the server, so that a removal knows exactly what to take.
    void commandLine_readOnlyCommandsStartNoLauncher()
    {
        const QString root = rootOnlyFolder(QStringLiteral("readonly"));
        const QString target = root + QLatin1String("/opt/App");
        const QString tool = target + QLatin1String("/maintenancetool");
        const NobodyTemporaryFolder temporary;
        QVERIFY(!temporary.path().isEmpty());
        const QString calls = m_work.filePath(QStringLiteral("launcher-calls"));
        QFile::remove(calls);
        QProcessEnvironment counted;
        counted.insert(QStringLiteral("SANDREL_TEST_LAUNCHER_CALLS"), calls);

        Run run = runAsNobody(m_installer,
            { "--root", target, "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(m_repository), "install", "A", "B" },
            temporary, m_launcher, counted);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(!(run.out + run.err).contains(QLatin1String("Cannot write the record")),
            qPrintable(describe(run)));
        QVERIFY(QFileInfo(target + QLatin1String("/installerResources")).isDir());
        QVERIFY(QFileInfo::exists(calls));
        QVERIFY(QFile::remove(calls));
        const QMap<QString, QString> installed = state(target);

        const QList<QStringList> commands { { "list" },
            { "--set-temp-repository", repositoryUrl(m_repository), "search", "A" },
            { "--set-temp-repository", repositoryUrl(m_updates), "check-updates" } };
        for (const QStringList &command : commands) {
            run = runAsNobody(tool, command, temporary, m_launcher, counted);
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
            QVERIFY2(!QFileInfo::exists(calls), qPrintable(command.join(QLatin1Char(' '))));
            // Its log goes to the output alone: the installation's is root's.
            QVERIFY2(!(run.out + run.err).contains(QLatin1String("installation log")),
                qPrintable(describe(run)));
            QCOMPARE(lines(state(target)), lines(installed));
        }

        // A removal takes exactly what its record names.
        run = runAsNobody(tool, { "--confirm-command", "remove", "B" }, temporary, m_launcher);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/share/b")));
        run = runAsNobody(tool, { "--confirm-command", "purge" }, temporary, m_launcher);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(!QFileInfo::exists(target), qPrintable(describe(run)));
        QCOMPARE(state(temporary.path()), (QMap<QString, QString>()));
    }

    // The files below the folder whose bytes hold the text, relative to it.
    static QStringList filesHolding(const QString &folder, const QByteArray &text)
    {
        QStringList holding;
        QDirIterator it(
            folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!it.fileInfo().isSymLink() && readAll(path).contains(text))
                holding.append(QDir(folder).relativeFilePath(path));
        }
        holding.sort();
        return holding;
    }

    void commandLine_repositoryPasswordStaysWithItsUser_data()
    {
        QTest::addColumn<bool>("saveDefaultRepositories");
        QTest::addColumn<bool>("usersTarget");
        // The password is in the configuration and in the maintenance settings too.
        QTest::newRow("default repositories kept in the settings") << true << false;
        QTest::newRow("default repositories from the configuration only") << false << false;
        // The target is the user's own empty folder, which the user may not write (0555): the
        // run needs rights all the same, and the folder stays the user's, with its mode.
        QTest::newRow("into a folder of the user's that the user may not write") << true << true;
    }

    // An installation only root may write, from an installer whose configuration names a
    // repository behind a password: root's files (the data file with the configuration, the
    // settings, network.xml, the log) are readable by all and hold no password; the password is
    // in a file of the installing user's that only this user may read. So the user's own tool
    // lists, checks for updates, updates, removes and purges with it, through the web server's
    // authentication, and no other user can read it anywhere.
    void commandLine_repositoryPasswordStaysWithItsUser()
    {
        QFETCH(bool, saveDefaultRepositories);
        QFETCH(bool, usersTarget);
        const QByteArray password = "pw-secret-5813-kept";
        NginxServer::Options serverOptions;
        serverOptions.user = QStringLiteral("ali");
        serverOptions.password = QString::fromLatin1(password);
        NginxServer server(serverOptions);
        const QString served = server.documentRoot() + QLatin1String("/secret/repository");
        copyTree(m_repository, served);
        QVERIFY2(server.start(), qPrintable(server.errorText()));

        const QString name = QStringLiteral("passwordinstaller%1").arg(saveDefaultRepositories);
        QString error = SandrelFixtures::makeInstaller(m_work.path(), name,
            SandrelFixtures::configXml(
                { { QStringLiteral("SaveDefaultRepositories"),
                      saveDefaultRepositories ? QStringLiteral("true") : QStringLiteral("false") },
                    { QStringLiteral("RemoteRepositories"),
                        QStringLiteral("<Repository><Url>%1</Url><Username>ali</Username>"
                                       "<Password>%2</Password><Enabled>1</Enabled></Repository>")
                            .arg(server.url(QStringLiteral("/secret/repository")).toString(),
                                QString::fromLatin1(password)) } }));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString installer = m_work.filePath(name);
        // Plainly in the installer, so a search for it finds it wherever it is copied to.
        QVERIFY(readAll(installer).contains(password));

        const QString root = rootOnlyFolder(
            QStringLiteral("password%1%2").arg(saveDefaultRepositories).arg(usersTarget));
        const QString target = root + QLatin1String("/opt/App");
        if (usersTarget) {
            QCOMPARE(::chown(QFile::encodeName(target).constData(), nobodyUid(), gid_t(-1)), 0);
            QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0555), 0);
        }
        const QString tool = target + QLatin1String("/maintenancetool");
        const QString dataFile = target + QLatin1String("/maintenancetool.dat");
        const QString secrets = target + QLatin1String("/maintenancetool.secrets");
        const QStringList onlySecrets { QStringLiteral("maintenancetool.secrets") };
        const NobodyTemporaryFolder temporary;
        QVERIFY(!temporary.path().isEmpty());
        const auto verifyKeptApart = [&] {
            QCOMPARE(ownerOf(dataFile), 0u);
            QCOMPARE(QString::number(modeOf(dataFile), 8), QStringLiteral("644"));
            QCOMPARE(ownerOf(secrets), nobodyUid());
            QCOMPARE(QString::number(modeOf(secrets), 8), QStringLiteral("600"));
            QCOMPARE(filesHolding(target, password), onlySecrets);
            // Nor in the form the settings store texts in.
            QCOMPARE(filesHolding(target, password.toBase64()), QStringList());
            // Another user reads neither the password nor the file that holds it.
            const QString stranger = QStringLiteral("64123");
            const QString read = SandrelFixtures::run(QStringLiteral("setpriv"),
                { QStringLiteral("--reuid=") + stranger, QStringLiteral("--regid=") + stranger,
                    QStringLiteral("--clear-groups"), QStringLiteral("/bin/cat"), secrets });
            QVERIFY2(read.contains(QLatin1String("Permission denied")), qPrintable(read));
        };

        Run run = runAsNobody(installer,
            { "--root", target, "--accept-licenses", "--confirm-command", "install", "A", "B" },
            temporary, m_launcher);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        verifyInstalled(target,
            { component(QStringLiteral("A"), QStringLiteral("1.0")),
                component(QStringLiteral("B"), QStringLiteral("1.0")) });
        verifyKeptApart();
        if (usersTarget) {
            QCOMPARE(ownerOf(target), nobodyUid());
            QCOMPARE(QString::number(modeOf(target), 8), QStringLiteral("555"));
        }

        run = runAsNobody(tool, { "list" }, temporary, m_launcher);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QLatin1String("name=\"A\"")), qPrintable(describe(run)));

        // 2.0 of A, behind the same password.
        QVERIFY(QDir(served).removeRecursively());
        copyTree(m_updates, served);
        run = runAsNobody(tool, { "check-updates" }, temporary, m_launcher);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QLatin1String("2.0")), qPrintable(describe(run)));

        run = runAsNobody(tool, { "--accept-licenses", "--confirm-command", "update", "A" },
            temporary, m_launcher);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        verifyInstalled(target,
            { component(QStringLiteral("A"), QStringLiteral("2.0")),
                component(QStringLiteral("B"), QStringLiteral("1.0")) });
        verifyKeptApart();

        run = runAsNobody(tool, { "--confirm-command", "rm", "B" }, temporary, m_launcher);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(installedNames(target), QStringList { "A" });
        verifyKeptApart();

        // The administrator maintains it too, as root: the passwords stay the user's. Not in a
        // folder of the user's, whose names the user may change: root refuses to work there.
        SandrelRun::Options asRoot;
        asRoot.program = tool;
        asRoot.environment.insert(
            QStringLiteral("HOME"), m_work.filePath(QStringLiteral("root-home")));
        run = SandrelRun::runSandrel(
            { "--accept-licenses", "--confirm-command", "install", "B" }, asRoot);
        if (usersTarget) {
            QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
            QVERIFY2((run.out + run.err)
                         .contains(QStringLiteral("the folder %1 belongs to user id %2")
                                       .arg(target)
                                       .arg(nobodyUid())),
                qPrintable(describe(run)));
            QCOMPARE(installedNames(target), QStringList { "A" });
        } else {
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
            QCOMPARE(installedNames(target), (QStringList { "A", "B" }));
            verifyKeptApart();
            run = runAsNobody(tool, { "--confirm-command", "rm", "B" }, temporary, m_launcher);
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
            QCOMPARE(installedNames(target), QStringList { "A" });
        }
        verifyKeptApart();

        // The payloads came through the web server's authentication.
        const QStringList requests = server.accessLog();
        QVERIFY2(std::any_of(requests.cbegin(), requests.cend(),
                     [](const QString &request) {
                         return request.contains(QLatin1String("/secret/repository/A/2.0"))
                             && request.contains(QLatin1String("\" 200 "));
                     }),
            qPrintable(requests.join(QLatin1Char('\n'))));

        run = runAsNobody(tool, { "--confirm-command", "purge" }, temporary, m_launcher);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(!QFileInfo::exists(target), qPrintable(describe(run)));
        QCOMPARE(filesHolding(root, password), QStringList());
        QCOMPARE(state(temporary.path()), (QMap<QString, QString>()));
    }

    // An installation from a repository behind a password that fails on the way leaves nothing
    // of the password behind (nor anything else of the run).
    void commandLine_failedInstallLeavesNoPassword()
    {
        const QByteArray password = "pw-secret-2281-failed";
        NginxServer::Options serverOptions;
        serverOptions.user = QStringLiteral("ali");
        serverOptions.password = QString::fromLatin1(password);
        NginxServer server(serverOptions);
        copyTree(m_failingUpdates, server.documentRoot() + QLatin1String("/secret/repository"));
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString name = QStringLiteral("failingpasswordinstaller");
        const QString error = SandrelFixtures::makeInstaller(m_work.path(), name,
            SandrelFixtures::configXml({ { QStringLiteral("RemoteRepositories"),
                QStringLiteral("<Repository><Url>%1</Url><Username>ali</Username>"
                               "<Password>%2</Password><Enabled>1</Enabled></Repository>")
                    .arg(server.url(QStringLiteral("/secret/repository")).toString(),
                        QString::fromLatin1(password)) } }));
        QVERIFY2(error.isEmpty(), qPrintable(error));

        const QString root = rootOnlyFolder(QStringLiteral("failedpassword"));
        const QString target = root + QLatin1String("/opt/App");
        const QMap<QString, QString> before = state(root);
        const NobodyTemporaryFolder temporary;
        QVERIFY(!temporary.path().isEmpty());
        const Run run = runAsNobody(m_work.filePath(name),
            { "--root", target, "--accept-licenses", "--confirm-command", "install", "A" },
            temporary, m_launcher);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(
            (run.out + run.err).contains(QLatin1String("/bin/false")), qPrintable(describe(run)));
        // The run's log stays, as after every failed run.
        const QStringList log { QStringLiteral("opt/App/InstallationLog.txt") };
        QCOMPARE(lines(state(root, log)), lines(before));
        QCOMPARE(filesHolding(root, password), QStringList());
        QCOMPARE(state(temporary.path()), (QMap<QString, QString>()));
    }

    // The launcher refuses: the box names a command for an administrator. Run as root by the
    // test the way su or a root shell runs it (neither PKEXEC_UID nor SUDO_UID), it starts the
    // server, and once the box is answered Ok the run goes on and installs.
    void fallbackCommand_runByAdministrator_installs()
    {
        const QString root = rootOnlyFolder(QStringLiteral("fallback"));
        const QString target = root + QLatin1String("/opt/App");
        const QMap<QString, QString> outside = state(root, { QStringLiteral("opt/App") });
        const NobodyTemporaryFolder temporary;
        QVERIFY(!temporary.path().isEmpty());

        RunningSandrel::Options options;
        // Started without a search of PATH.
        options.program = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        options.arguments = QStringList { "--reuid=nobody", "--regid=nogroup", "--clear-groups",
            m_installer, "--root", target, "--accept-licenses", "--confirm-command",
            "--set-temp-repository", repositoryUrl(m_repository), "install", "A", "B" };
        options.tmpDir = temporary.path();
        options.environment = nobodyEnvironment(temporary, m_refusingLauncher);
        options.terminal = true;
        RunningSandrel run(options);
        QVERIFY(run.started());
        const QRegularExpression shown(
            QStringLiteral("^\\s*(\\S.* --start-server '?([^' ]+)'? < \\S+)\\s*$"),
            QRegularExpression::MultilineOption);
        QVERIFY2(run.waitFor([&] { return shown.match(run.output()).hasMatch(); }),
            qPrintable(run.describe()));
        const QRegularExpressionMatch match = shown.match(run.output());
        const QString command = match.captured(1);
        const QString socket = match.captured(2).section(QLatin1Char(','), 1, 1);
        QVERIFY2(socket.startsWith(temporary.path()), qPrintable(command));
        QVERIFY2(run.waitForOutput(QStringLiteral("Ok")), qPrintable(run.describe()));

        // The administrator's shell: root, the environment of a login without the user's.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("PKEXEC_UID"));
        environment.remove(QStringLiteral("SUDO_UID"));
        environment.insert(QStringLiteral("TMPDIR"), m_serverTemporary);
        QProcess administrator;
        administrator.setProcessEnvironment(environment);
        administrator.setProcessChannelMode(QProcess::MergedChannels);
        administrator.setStandardOutputFile(m_work.filePath(QStringLiteral("fallback-server.log")));
        administrator.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), command });
        QVERIFY(administrator.waitForStarted(Deadline::Hang));
        const auto stopServer = qScopeGuard([&administrator]() {
            if (administrator.state() != QProcess::NotRunning) {
                administrator.kill();
                administrator.waitForFinished(Deadline::Hang);
            }
        });
        QVERIFY2(run.waitFor([&] {
            return QFileInfo::exists(socket) || administrator.state() == QProcess::NotRunning;
        }),
            qPrintable(run.describe()));
        QVERIFY2(administrator.state() == QProcess::Running,
            qPrintable(readAll(m_work.filePath(QStringLiteral("fallback-server.log")))));

        run.type("Ok\n");
        QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
        QVERIFY2(run.exitCode() == 0, qPrintable(run.describe()));
        verifyInstalled(target,
            { component(QStringLiteral("A"), QStringLiteral("1.0")),
                component(QStringLiteral("B"), QStringLiteral("1.0")) });
        QCOMPARE(installedNames(target), (QStringList { "A", "B" }));
        QCOMPARE(lines(state(root, { QStringLiteral("opt/App") })), lines(outside));
        // The server ends with the client that it served.
        // The run's waits turn the event loop, which may have seen the server's end already.
        if (administrator.state() != QProcess::NotRunning
            && !administrator.waitForFinished(Deadline::Hang)) {
            std::fprintf(stderr, "%s\n",
                readAll(m_work.filePath(QStringLiteral("fallback-server.log")))
                    .right(6000)
                    .constData());
            QFAIL("the server outlived its client");
        }
        QCOMPARE(administrator.exitStatus(), QProcess::NormalExit);
        QCOMPARE(administrator.exitCode(), 0);
        QCOMPARE(state(temporary.path()), (QMap<QString, QString>()));
    }

    // The launcher refuses and the user aborts: the run gives up and takes its socket folder
    // away. The command it showed, run by root later, finds nothing to serve; where another user
    // has made the folder again with a key of their own, the server refuses to work for them.
    // Either way it says why, ends with 1, and nothing of the other user's runs.
    void fallbackCommand_runLate_refused_data()
    {
        QTest::addColumn<bool>("squatted");
        QTest::newRow("folder gone") << false;
        QTest::newRow("folder made again by another user") << true;
    }

    void fallbackCommand_runLate_refused()
    {
        QFETCH(bool, squatted);
        const QString root = rootOnlyFolder(QStringLiteral("late"));
        const QString target = root + QLatin1String("/opt/App");
        const QMap<QString, QString> before = state(root);
        const NobodyTemporaryFolder temporary;
        QVERIFY(!temporary.path().isEmpty());

        // Every box is answered by rejecting it: the authorization box with Abort.
        const Run run = runAsNobody(m_installer,
            { "--root", target, "--accept-licenses", "--confirm-command", "--reject-messages",
                "--set-temp-repository", repositoryUrl(m_repository), "install", "A" },
            temporary, m_refusingLauncher);
        QVERIFY2(run.exitCode != 0, qPrintable(describe(run)));
        const QRegularExpression shown(
            QStringLiteral("^\\s*(\\S.* --start-server '?([^' ]+)'? < '?([^' ]+)'?)\\s*$"),
            QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = shown.match(run.out + QLatin1Char('\n') + run.err);
        QVERIFY2(match.hasMatch(), qPrintable(describe(run)));
        QString command = match.captured(1);
        const QStringList items = match.captured(2).split(QLatin1Char(','));
        QCOMPARE(items.size(), 3);
        // The command names the user it is for.
        QCOMPARE(items.at(2), QString::number(nobodyUid()));
        const QString folder = QFileInfo(items.at(1)).absolutePath();
        const QString keyFile = match.captured(3);
        QCOMPARE(QFileInfo(keyFile).absolutePath(), folder);
        QVERIFY(!QFileInfo::exists(folder));

        const QString stranger = QStringLiteral("64123");
        if (squatted) {
            // The other user's folder and key, as the run had them.
            const QString error = SandrelFixtures::run(QStringLiteral("setpriv"),
                { QStringLiteral("--reuid=") + stranger, QStringLiteral("--regid=") + stranger,
                    QStringLiteral("--clear-groups"), QStringLiteral("/bin/sh"),
                    QStringLiteral("-c"),
                    QStringLiteral("umask 077; mkdir \"$0\" && echo stranger-key > \"$1\""), folder,
                    keyFile });
            QVERIFY2(error.isEmpty(), qPrintable(error));
        } else {
            // The key kept elsewhere: the folder is what is missing.
            const QString kept = m_work.filePath(QStringLiteral("late-kept-key"));
            QVERIFY(SandrelFixtures::writeFile(kept, "kept-key\n").isEmpty());
            command.replace(keyFile, kept);
        }

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("PKEXEC_UID"));
        environment.remove(QStringLiteral("SUDO_UID"));
        environment.insert(QStringLiteral("TMPDIR"), m_serverTemporary);
        QProcess administrator;
        administrator.setProcessEnvironment(environment);
        administrator.setProcessChannelMode(QProcess::MergedChannels);
        administrator.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), command });
        QVERIFY(administrator.waitForFinished(Deadline::Program));
        const QString output = QString::fromLocal8Bit(administrator.readAll());
        QCOMPARE(administrator.exitCode(), 1);
        QVERIFY2(output.contains(QLatin1String("The privileged server refuses to start.")),
            qPrintable(output));
        QVERIFY2(output.contains(squatted
                         ? QStringLiteral("belongs to user id %1").arg(stranger)
                         : QStringLiteral("Nothing to serve: the folder %1 is gone").arg(folder)),
            qPrintable(output));
        if (squatted) {
            // Nothing listens in the other user's folder for them to drive.
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                QStringList { QStringLiteral("key") });
            QDir(folder).removeRecursively();
        }
        QCOMPARE(lines(state(root)), lines(before));
    }

    // Another process of the user renames the socket folder's entries and plants links to a
    // folder of root's at every step of the server's start and end (or swaps the whole folder):
    // the server either serves or refuses, and root's folder stays as it was.
    void serverStart_swappedSocketFolder_leavesRootsFolderUnchanged()
    {
        const NobodyTemporaryFolder temporary;
        QVERIFY(!temporary.path().isEmpty());
        const QMap<QString, QString> before = state(m_rootsFolder);
        const QString beforeMode = QString::number(modeOf(m_rootsFolder), 8);

        QProcess swapper;
        swapper.start(QStringLiteral("setpriv"),
            { QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                QStringLiteral("--clear-groups"), m_swapper, temporary.path() });
        QVERIFY(swapper.waitForStarted(Deadline::Hang));
        const auto stopSwapper = qScopeGuard([&swapper]() {
            swapper.closeWriteChannel();
            if (!swapper.waitForFinished(Deadline::Hang))
                swapper.kill();
        });
        QVERIFY(swapper.waitForReadyRead(Deadline::Hang));
        QCOMPARE(swapper.readAll(), QByteArray("ready\n"));

        const uint nobody = nobodyUid();
        // Beside the temporary folder, on its file system.
        QTemporaryDir staging(
            QFileInfo(temporary.path()).absolutePath() + QLatin1String("/staging-XXXXXX"));
        QVERIFY(staging.isValid());
        int served = 0;
        for (int attempt = 0; attempt < 50; ++attempt) {
            const QString name = QStringLiteral("attempt-%1").arg(attempt);
            const QString folder = temporary.path() + QLatin1Char('/') + name;
            const QByteArray key = "swap-key-" + QByteArray::number(attempt);
            // Made aside and moved in whole: the swapper acts from the moment it is there, and
            // the test, root, must not write through what it plants.
            const QString staged = staging.filePath(name);
            QVERIFY(QDir().mkdir(staged));
            QVERIFY(
                SandrelFixtures::writeFile(staged + QLatin1String("/key"), key + '\n').isEmpty());
            for (const QString &path : { staged + QLatin1String("/key"), staged }) {
                QCOMPARE(::chown(QFile::encodeName(path).constData(), nobody, gid_t(-1)), 0);
                QCOMPARE(
                    ::chmod(QFile::encodeName(path).constData(), path == staged ? 0700 : 0600), 0);
            }
            QCOMPARE(::rename(QFile::encodeName(staged).constData(),
                         QFile::encodeName(folder).constData()),
                0);
            QProcess server;
            QProcessEnvironment environment = nobodyEnvironment(temporary, m_launcher);
            server.setProcessEnvironment(environment);
            server.setProcessChannelMode(QProcess::MergedChannels);
            server.start(QStringLiteral("setpriv"),
                { QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                    QStringLiteral("--clear-groups"), m_launcher, m_installer,
                    QStringLiteral("--start-server"),
                    QStringLiteral("PRODUCTION,%1/tolv_srv,%2").arg(folder).arg(nobody) });
            QVERIFY(server.waitForStarted(Deadline::Hang));
            server.write(key + '\n');
            server.closeWriteChannel();
            // It ends by itself (refused), or listens and is told to end.
            QElapsedTimer timer;
            timer.start();
            bool listens = false;
            while (!server.waitForFinished(20)) {
                if (listensAt(server.processId(), QStringLiteral("/run/sandrel/%1-").arg(nobody))) {
                    listens = true;
                    break;
                }
                QVERIFY2(
                    !timer.hasExpired(Deadline::Program), "the server neither ends nor listens");
            }
            if (listens) {
                ++served;
                ::kill(pid_t(server.processId()), SIGTERM);
                QVERIFY(server.waitForFinished(Deadline::Hang));
            }
            const QString output = QString::fromLocal8Bit(server.readAll());
            QVERIFY2(server.exitStatus() == QProcess::NormalExit, qPrintable(output));
            QCOMPARE(lines(state(m_rootsFolder)), lines(before));
            QCOMPARE(QString::number(modeOf(m_rootsFolder), 8), beforeMode);
        }
        std::fprintf(stderr, "servers that listened despite the swaps: %d of 50\n", served);
    }

    // The sockets below /run/sandrel that root's servers listened at for the user, by their
    // names.
    static QSet<QString> socketsOf(uint user)
    {
        const QStringList names = QDir(QStringLiteral("/run/sandrel"))
                                      .entryList({ QStringLiteral("%1-*").arg(user) },
                                          QDir::AllEntries | QDir::System | QDir::Hidden);
        return QSet<QString>(names.cbegin(), names.cend());
    }

    // A server killed by SIGKILL cannot remove its socket below /run/sandrel; the next server
    // started for the same user removes it (and only sockets that nothing listens at). The user
    // is one of this test's own, without a name: the servers that other tests start at the same
    // time for "nobody" have sockets of their own there, which this one would take for its own.
    void serverStart_removesTheSocketOfAKilledServer()
    {
        const NobodyTemporaryFolder temporary;
        QVERIFY(!temporary.path().isEmpty());
        const uint user = 64931;
        const QString userText = QString::number(user);
        // A server for a socket folder of the user's, listening; its socket's name.
        const auto startServer = [&](QProcess *server, const QString &name, QString *socket) {
            const QString folder = temporary.path() + QLatin1Char('/') + name;
            const QByteArray key = "stale-key-" + name.toLatin1();
            QVERIFY(QDir().mkdir(folder));
            QVERIFY(
                SandrelFixtures::writeFile(folder + QLatin1String("/key"), key + '\n').isEmpty());
            for (const QString &path : { folder + QLatin1String("/key"), folder }) {
                QCOMPARE(::chown(QFile::encodeName(path).constData(), user, gid_t(-1)), 0);
                QCOMPARE(
                    ::chmod(QFile::encodeName(path).constData(), path == folder ? 0700 : 0600), 0);
            }
            const QSet<QString> before = socketsOf(user);
            server->setProcessEnvironment(nobodyEnvironment(temporary, m_launcher));
            server->setProcessChannelMode(QProcess::MergedChannels);
            server->start(QStringLiteral("setpriv"),
                { QStringLiteral("--reuid=") + userText, QStringLiteral("--regid=") + userText,
                    QStringLiteral("--clear-groups"), m_launcher, m_installer,
                    QStringLiteral("--start-server"),
                    QStringLiteral("PRODUCTION,%1/tolv_srv,%2").arg(folder).arg(user) });
            QVERIFY(server->waitForStarted(Deadline::Hang));
            server->write(key + '\n');
            server->closeWriteChannel();
            QTRY_VERIFY2(
                listensAt(server->processId(), QStringLiteral("/run/sandrel/%1-").arg(user))
                    || server->state() == QProcess::NotRunning,
                qPrintable(QString::fromLocal8Bit(server->readAll())));
            QVERIFY2(server->state() == QProcess::Running,
                qPrintable(QString::fromLocal8Bit(server->readAll())));
            // Its own is the one that is new and that it listens at.
            const QSet<QString> made = socketsOf(user) - before;
            for (const QString &candidate : made) {
                if (listensAt(server->processId(), QStringLiteral("/run/sandrel/") + candidate))
                    *socket = candidate;
            }
            QVERIFY(!socket->isEmpty());
        };

        QProcess killed;
        QString stale;
        startServer(&killed, QStringLiteral("killed"), &stale);
        if (QTest::currentTestFailed())
            return;
        ::kill(pid_t(killed.processId()), SIGKILL);
        QVERIFY(killed.waitForFinished(Deadline::Hang));
        QVERIFY(socketsOf(user).contains(stale));

        QProcess next;
        QString socket;
        startServer(&next, QStringLiteral("next"), &socket);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(!socketsOf(user).contains(stale), qPrintable(stale));
        QVERIFY(socketsOf(user).contains(socket));
        ::kill(pid_t(next.processId()), SIGTERM);
        QVERIFY(next.waitForFinished(Deadline::Hang));
        QVERIFY(!socketsOf(user).contains(socket));
    }

    // The user's environment does not reach root's programs: a program run through the server by
    // an Execute step, asked for rights or not, sees root's HOME and no preload or library path,
    // and the library the user preloads is loaded by no root process.
    void execute_rootProgramsGetACleanEnvironment()
    {
        const QString root = rootOnlyFolder(QStringLiteral("environment"));
        const QString target = root + QLatin1String("/opt/App");
        const NobodyTemporaryFolder temporary;
        QVERIFY(!temporary.path().isEmpty());
        QFile::remove(m_preloadMarks);
        for (const char *name : { "execute-env", "elevated-env" })
            QFile::remove(m_signals + QLatin1Char('/') + QLatin1String(name));

        // Set by the user's own shell, after setpriv (root until it drops) has become the user.
        // The sanitizer's runtime is not the first library then, which is the user's doing.
        const Run run = runAsNobody(QStringLiteral("/usr/bin/env"),
            { QStringLiteral("LD_PRELOAD=") + m_preload,
                QStringLiteral("LD_LIBRARY_PATH=") + m_work.filePath(QStringLiteral("userlib")),
                QStringLiteral("PYTHONPATH=") + m_work.filePath(QStringLiteral("userpy")),
                QStringLiteral("ASAN_OPTIONS=") + qEnvironmentVariable("ASAN_OPTIONS")
                    + QLatin1String(":verify_asan_link_order=0"),
                m_installer, "--root", target, "--accept-licenses", "--confirm-command",
                "--set-temp-repository", repositoryUrl(m_environmentDumps), "install", "A" },
            temporary, m_launcher);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));

        int asRoot = 0;
        for (const char *name : { "execute-env", "elevated-env" }) {
            const QStringList dump = QString::fromLocal8Bit(
                readAll(m_signals + QLatin1Char('/') + QLatin1String(name)))
                                         .split(QLatin1Char('\n'));
            QVERIFY2(dump.size() > 1, name);
            if (dump.constFirst() != QLatin1String("0"))
                continue;
            ++asRoot;
            for (const QString &line : dump) {
                QVERIFY2(!line.startsWith(QLatin1String("LD_"))
                        && !line.startsWith(QLatin1String("PYTHON"))
                        && !line.startsWith(QLatin1String("TMPDIR=")),
                    qPrintable(QLatin1String(name) + QLatin1String(": ") + line));
                if (line.startsWith(QLatin1String("HOME=")))
                    QCOMPARE(line, QStringLiteral("HOME=/root"));
                if (line.startsWith(QLatin1String("PATH=")))
                    QCOMPARE(line,
                        QStringLiteral(
                            "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"));
            }
        }
        // The step that asks for rights got them.
        QVERIFY(asRoot >= 1);
        QVERIFY2(!QFileInfo::exists(m_preloadMarks), readAll(m_preloadMarks).constData());
        QDir(target).removeRecursively();
    }

    // Without the launcher nobody can be asked for the rights: the run says how to get it or to
    // run as administrator, ends with 1 and changes nothing.
    void missingLauncher_saysHowAndChangesNothing()
    {
        const QString root = rootOnlyFolder(QStringLiteral("missing"));
        const QString target = root + QLatin1String("/opt/App");
        const QMap<QString, QString> before = state(root);
        const NobodyTemporaryFolder temporary;
        QVERIFY(!temporary.path().isEmpty());
        const QString missing = m_work.filePath(QStringLiteral("no-such-launcher"));

        const Run run = runAsNobody(m_installer,
            { "--root", target, "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(m_repository), "install", "A" },
            temporary, missing);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2((run.out + run.err)
                     .contains(QStringLiteral(
                         "The program %1, which asks for administrator rights, is not "
                         "installed.")
                                   .arg(missing)),
            qPrintable(describe(run)));
        QVERIFY2(
            (run.out + run.err).contains(QLatin1String("run the setup program as administrator")),
            qPrintable(describe(run)));
        QCOMPARE(lines(state(root)), lines(before));
        QCOMPARE(state(temporary.path()), (QMap<QString, QString>()));
    }
};

QTEST_GUILESS_MAIN(tst_PrivilegedRuns)

#include "tst_privilegedruns.moc"
