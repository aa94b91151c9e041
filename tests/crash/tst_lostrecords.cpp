// Runs whose journal loses records, end to end through the built program: an update whose own
// rollback cannot write its records (every write fails from a step of the new version on, the
// journal's too, with ENOSPC or EIO, until the run ends), and an update killed whose journal is
// then removed or moved away by hand. Each ends in one whole version once the disk works again
// or the next command runs: no file of the installation lost, nothing of the abandoned run left,
// and a later run that works.
//
// The fault injector of the crash sweep (faultinjector.c) is preloaded into the program. The
// new version's script runs a program (which the injector leaves alone) that makes a mark file
// at a chosen step; the writes fail from the k-th after the mark appears.

#include "runfixtures.h"
#include "runsandrel.h"
#include "sandrelfixtures.h"

#include <QDirIterator>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace RunFixtures;

namespace {

QMap<QString, QByteArray> payloadA(const QString &version)
{
    QMap<QString, QByteArray> files;
    for (int i = 0; i < 12; ++i) {
        // 2.0 changes two files in three.
        const bool changed = version != QLatin1String("1.0") && i % 3 != 0;
        files.insert(QStringLiteral("a/d%1/f%2.txt").arg(i / 4).arg(i),
            QStringLiteral("A %1 file %2\n")
                .arg(changed ? version : QStringLiteral("1.0"))
                .arg(i)
                .toUtf8());
    }
    if (version == QLatin1String("1.0"))
        files.insert(QStringLiteral("a/only-in-1.txt"), "only in 1.0\n");
    else
        files.insert(QStringLiteral("a/new-in-2.txt"), "only in 2.0\n");
    return files;
}

// C changes the home folder and a settings file of its own in the installation. "FaultMark=<path>"
// makes the file at path just before the Settings step in the installation, "HoldFile=<path>"
// holds the run after its AppendFile step (the waiting program's id in the file), "FailLast=1"
// adds a last step that fails.
QByteArray scriptC(const QString &version)
{
    return QStringLiteral(R"(function Component() {}

Component.prototype.createOperations = function() {
    component.createOperations();
    var version = "%1";
    var mark = installer.value("FaultMark", "");
    var hold = installer.value("HoldFile", "");
    var failLast = installer.value("FailLast", "");
    component.addOperation("Mkdir", "@HomeDir@/cdir/sub");
    component.addOperation("Copy", "@TargetDir@/c/c.txt", "@HomeDir@/cdir/c-copy.txt");
    component.addOperation("Settings", "path=@HomeDir@/.config/user.ini", "method=set",
        "key=C/version", "value=" + version);
    if (mark != "")
        component.addOperation("Execute", "/bin/sh", "-c", "touch '" + mark + "'");
    component.addOperation("Settings", "path=@TargetDir@/c/settings.ini", "method=set",
        "key=General/version", "value=" + version);
    component.addOperation("AppendFile", "@HomeDir@/.profile", "export C=" + version + "\n");
    if (hold != "")
        component.addOperation("Execute", "/bin/sh", "-c",
            "echo $$ > '" + hold + ".new' && mv '" + hold + ".new' '" + hold + "' && exec sleep 600");
    component.addOperation("Execute", "/bin/sh", "-c",
        "echo " + version + " >> @HomeDir@/.c-registered",
        "UNDOEXECUTE", "/bin/sh", "-c", "rm -f @HomeDir@/.c-registered");
    if (failLast != "")
        component.addOperation("Execute", "false");
    return true;
}
)")
        .arg(version)
        .toUtf8();
}

QList<Component> product(const QString &version)
{
    Component a;
    a.name = QStringLiteral("A");
    a.version = version;
    a.files = payloadA(version);
    Component b;
    b.name = QStringLiteral("B");
    b.version = QStringLiteral("1.0");
    b.files.insert(QStringLiteral("b/b.txt"), "B\n");
    Component c;
    c.name = QStringLiteral("C");
    c.version = version;
    c.files.insert(QStringLiteral("c/c.txt"), "C " + version.toUtf8() + '\n');
    c.extraXml = QStringLiteral(" <Script>installscript.qs</Script>\n");
    c.meta.insert(QStringLiteral("installscript.qs"), scriptC(version));
    return { a, b, c };
}

// What a folder holds: every entry (folders, links, files by their bytes and mode). The dates a
// run writes into components.xml are left out, and so is the log each run appends to; the
// backup of ~/.profile that AppendFile makes has a random name, the same in every state here.
using Entries = QMap<QString, QByteArray>;

const QRegularExpression &profileBackup()
{
    static const QRegularExpression name(QStringLiteral("\\.profile\\.[A-Za-z0-9]{6}"));
    return name;
}

QByteArray withoutBackupNames(QByteArray bytes)
{
    QString text = QString::fromLatin1(bytes);
    text.replace(profileBackup(), QStringLiteral(".profile.XXXXXX"));
    return text.toLatin1();
}

struct State
{
    Entries target;
    Entries home;
    bool operator==(const State &other) const
    {
        return target == other.target && home == other.home;
    }
};

QString difference(const Entries &now, const Entries &then)
{
    QStringList differing;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (!then.contains(it.key()))
            differing.append(QLatin1String("new ") + it.key());
        else if (then.value(it.key()) != it.value())
            differing.append(QLatin1String("changed ") + it.key());
    }
    for (auto it = then.cbegin(); it != then.cend(); ++it) {
        if (!now.contains(it.key()))
            differing.append(QLatin1String("gone ") + it.key());
    }
    return differing.join(QLatin1String(", "));
}

#define COMPARE_STATES(now, then)                                                                  \
    do {                                                                                           \
        const QString target = difference((now).target, (then).target);                            \
        const QString home = difference((now).home, (then).home);                                  \
        QVERIFY2(target.isEmpty() && home.isEmpty(),                                               \
            qPrintable(QStringLiteral("target: %1; home: %2").arg(target, home)));                 \
    } while (false)

} // namespace

class tst_LostRecords : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_work;
    QString m_installer;
    QString m_repository1;
    QString m_repository2;
    // One installation's folders, at the same paths for every case: its record names them.
    QString m_root;
    QString m_target;
    QString m_home;
    QString m_pristine;
    QString m_mark;
    QProcessEnvironment m_environment;
    Entries m_homeBeforeInstall;
    State m_old;
    State m_new;
    State m_removed;
    // The writes of a whole update from the mark on to its commit record.
    int m_window = 0;
    // Digests of the maintenance tool by its inode and time: it is the largest file by far.
    mutable QHash<QString, QByteArray> m_digests;

    QString tool() const { return m_target + QLatin1String("/maintenancetool"); }
    QString journal() const { return m_target + QLatin1String("/maintenancetool.journal"); }
    QString kept() const { return m_target + QLatin1String("/maintenancetool.kept"); }

    QStringList updateArguments() const
    {
        return { "--accept-licenses", "--confirm-command", "--set-temp-repository",
            repositoryUrl(m_repository2), "update", QStringLiteral("FaultMark=") + m_mark };
    }

    QStringList commandArguments(const QString &command) const
    {
        if (command == QLatin1String("update"))
            return updateArguments();
        if (command == QLatin1String("rm"))
            return { "--confirm-command", "rm", "C" };
        return { "--confirm-command", "purge" };
    }

    Run run(const QStringList &arguments, const QMap<QString, QString> &fault = {}) const
    {
        SandrelRun::Options options;
        options.program = tool();
        options.environment = m_environment;
        if (!fault.isEmpty()) {
            options.environment.insert(QStringLiteral("LD_PRELOAD"),
                (QStringLiteral(FAULT_PRELOAD) + QLatin1Char(' ') + QStringLiteral(FAULT_INJECTOR))
                    .trimmed());
            // The flushes are counted but not made: a failed write is what is looked at.
            options.environment.insert(QStringLiteral("SANDREL_FAULT_NOSYNC"), QStringLiteral("1"));
            for (auto it = fault.cbegin(); it != fault.cend(); ++it)
                options.environment.insert(it.key(), it.value());
        }
        return SandrelRun::runSandrel(arguments, options);
    }

    Entries entriesOf(const QString &folder) const
    {
        Entries entries;
        QDirIterator it(folder,
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QString relative = QDir(folder).relativeFilePath(path);
            if (relative == QLatin1String("InstallationLog.txt"))
                continue;
            relative.replace(profileBackup(), QStringLiteral(".profile.XXXXXX"));
            struct stat status;
            if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
                continue;
            const QByteArray mode = ' ' + QByteArray::number(status.st_mode & 07777, 8);
            if (S_ISLNK(status.st_mode)) {
                entries.insert(
                    relative, "link " + QFile::encodeName(it.fileInfo().symLinkTarget()));
            } else if (S_ISDIR(status.st_mode)) {
                entries.insert(relative, "folder" + mode);
            } else if (relative == QLatin1String("components.xml")) {
                static const QRegularExpression dates(
                    QStringLiteral("<(InstallDate|LastUpdateDate)>[^<]*</\\1>"));
                const QString xml = QString::fromUtf8(readAll(path)).remove(dates);
                entries.insert(relative,
                    QCryptographicHash::hash(xml.toUtf8(), QCryptographicHash::Sha1).toHex());
            } else if (relative == QLatin1String("maintenancetool.dat")) {
                entries.insert(relative,
                    QCryptographicHash::hash(
                        withoutBackupNames(readAll(path)), QCryptographicHash::Sha1)
                            .toHex()
                        + mode);
            } else if (relative == QLatin1String("maintenancetool")) {
                const QString key = QStringLiteral("%1 %2 %3")
                                        .arg(status.st_ino)
                                        .arg(status.st_size)
                                        .arg(status.st_mtim.tv_nsec + status.st_mtim.tv_sec);
                if (!m_digests.contains(key))
                    m_digests.insert(key, sha1(path));
                entries.insert(relative, m_digests.value(key) + mode);
            } else {
                entries.insert(relative, sha1(path) + mode);
            }
        }
        return entries;
    }

    State state() const { return { entriesOf(m_target), entriesOf(m_home) }; }

    // The state without what a run leaves for the next start to finish: the journal, the kept
    // folder and the lock file.
    State stateBesideJournal() const
    {
        State now = state();
        for (auto it = now.target.begin(); it != now.target.end();) {
            if (it.key().startsWith(QLatin1String("maintenancetool.journal"))
                || it.key().startsWith(QLatin1String("maintenancetool.kept"))
                || it.key() == QLatin1String("maintenancetool.lock")) {
                it = now.target.erase(it);
            } else {
                ++it;
            }
        }
        return now;
    }

    // Whether a path of a report names the journal: the file of the journal is made without a
    // name and named later, so its descriptor may show either.
    bool isJournal(const QString &path) const
    {
        return path == journal() || path.startsWith(m_target + QLatin1String("/#"));
    }

    // The number among the writes of a report of counted calls (writes, and flushes where
    // flushed) of the last write to the journal; with flushed, of the last one that the
    // journal's next call flushes: a record that must be on the disk, where the note of that
    // flush, written after it, is the last write.
    int lastJournalWrite(const QString &report, bool flushed = false) const
    {
        static const QRegularExpression call(QStringLiteral("^call \\d+ (\\S+) fd \\d+ (.*)$"));
        int writes = 0;
        int last = 0;
        int pending = 0;
        for (const QString &line : QString::fromUtf8(readAll(report)).split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch match = call.match(line);
            if (!match.hasMatch())
                continue;
            const bool write = match.captured(1).contains(QLatin1String("write"));
            writes += write ? 1 : 0;
            if (!isJournal(match.captured(2)))
                continue;
            if (write && !flushed)
                last = writes;
            else if (write)
                pending = writes;
            else if (pending > 0)
                last = std::exchange(pending, 0);
        }
        return last;
    }

    static bool copyTree(const QString &from, const QString &to, const QString &linked)
    {
        if (!QDir().mkpath(to))
            return false;
        QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString copy = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
            const QFileInfo info = it.fileInfo();
            bool done = false;
            if (info.isSymLink()) {
                done = QFile::link(info.symLinkTarget(), copy);
            } else if (info.isDir()) {
                done = QDir().mkpath(copy) && QFile::setPermissions(copy, QFile::permissions(path));
            } else if (path == linked) {
                // No run writes into the tool: it is kept aside by a link and replaced whole.
                done = ::link(
                           QFile::encodeName(path).constData(), QFile::encodeName(copy).constData())
                    == 0;
            } else {
                done = QFile::copy(path, copy);
            }
            if (!done)
                return false;
        }
        return true;
    }

    // The installation and the home folder as they were after installing 1.0.
    void restore()
    {
        QFile::remove(m_mark);
        for (const QString &folder : { m_target, m_home }) {
            if (QFileInfo::exists(folder))
                QVERIFY(QDir(folder).removeRecursively());
        }
        const QString pristineTool = m_pristine + QLatin1String("/T/maintenancetool");
        QVERIFY(copyTree(m_pristine + QLatin1String("/T"), m_target, pristineTool));
        QVERIFY(copyTree(m_pristine + QLatin1String("/home"), m_home, QString()));
        COMPARE_STATES(state(), m_old);
    }

    // Whether no process holds the lock of the installation folder.
    bool lockIsFree() const
    {
        const int fd = ::open(QFile::encodeName(m_target).constData(),
            O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT;
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }

    // An update killed while C 2.0's script holds it, after the Settings step in the
    // installation: the installed version undone, the new one in part.
    void killHeldUpdate()
    {
        const QString held = m_root + QLatin1String("/held");
        QFile::remove(held);
        QTemporaryDir tmp;
        QProcessEnvironment environment = m_environment;
        environment.insert(QStringLiteral("TMPDIR"), tmp.path());
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(tool(), updateArguments() << QStringLiteral("HoldFile=") + held);
        QVERIFY(process.waitForStarted(Deadline::Program));
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(held) || process.state() != QProcess::Running, Deadline::Program);
        QVERIFY2(process.state() == QProcess::Running,
            qPrintable(QString::fromLocal8Bit(process.readAll())));
        ::kill(pid_t(process.processId()), SIGKILL);
        QVERIFY(process.waitForFinished(Deadline::Hang));
        const pid_t holder = pid_t(readAll(held).trimmed().toLongLong());
        QVERIFY(holder > 0);
        ::kill(holder, SIGKILL);
        QTRY_VERIFY(lockIsFree());
        QVERIFY(QFileInfo::exists(journal()));
        QVERIFY(QFileInfo::exists(kept()));
    }

    // An update whose disk refuses one flush (EIO) of `path`, by `call`: it ends with 1 and the
    // text, leaves 1.0 whole with neither journal nor kept folder, and a later update works.
    void updateFailsWholeOnARefusedFlush(
        const QString &path, const QString &call, const QString &message)
    {
        restore();
        const QString report = m_root + QLatin1String("/report");
        QFile::remove(report);
        const QString file = m_root + QLatin1Char('/') + path;
        const Run failed = run(updateArguments(),
            { { "SANDREL_FAULT_MODE", "fail" }, { "SANDREL_FAULT_CALLS", "sync" },
                { "SANDREL_FAULT_ERRNO", "EIO" }, { "SANDREL_FAULT_AT", "1" },
                { "SANDREL_FAULT_PATH", file }, { "SANDREL_FAULT_REPORT", report } });
        const QByteArray hit = readAll(report);
        QVERIFY2(hit.contains("hit 1 " + call.toUtf8() + " fd ")
                && hit.contains(QFile::encodeName(file)),
            qPrintable(QString::fromUtf8(hit) + describe(failed)));
        QVERIFY2(failed.exitCode == 1, qPrintable(describe(failed)));
        QVERIFY2((failed.out + failed.err).contains(message), qPrintable(describe(failed)));
        COMPARE_STATES(state(), m_old);
        QVERIFY(!QFileInfo::exists(journal()));
        QVERIFY(!QFileInfo::exists(kept()));

        const Run again = run(updateArguments());
        QVERIFY2(again.exitCode == 0, qPrintable(describe(again)));
        COMPARE_STATES(state(), m_new);
    }

private slots:
    void initTestCase()
    {
        m_work = std::make_unique<QTemporaryDir>();
        QVERIFY(m_work->isValid());
        const QString work = m_work->path();
        QString error = SandrelFixtures::makeInstaller(
            work, QStringLiteral("installer"), SandrelFixtures::configXml());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_installer = work + QLatin1String("/installer");
        m_repository1 = work + QLatin1String("/repository1");
        error = makeRepository(
            m_repository1, work + QLatin1String("/packages1"), product(QStringLiteral("1.0")));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_repository2 = work + QLatin1String("/repository2");
        error = makeRepository(
            m_repository2, work + QLatin1String("/packages2"), product(QStringLiteral("2.0")));
        QVERIFY2(error.isEmpty(), qPrintable(error));

        m_root = work + QLatin1String("/world");
        m_target = m_root + QLatin1String("/T");
        m_home = m_root + QLatin1String("/home");
        m_pristine = m_root + QLatin1String("/pristine");
        m_mark = m_root + QLatin1String("/mark");
        QVERIFY(SandrelFixtures::writeFile(
            m_home + QLatin1String("/.profile"), "# the user's profile\nexport EDITOR=vi\n")
                    .isEmpty());
        QVERIFY(SandrelFixtures::writeFile(m_home + QLatin1String("/.config/user.ini"),
            "[Other]\nkeep=1\n\n[User]\nname=the user's own\n")
                    .isEmpty());
        m_homeBeforeInstall = entriesOf(m_home);
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("HOME"), m_home);
        // The toolkit's hashes in one order, so that files written from them compare by bytes.
        m_environment.insert(QStringLiteral("QT_HASH_SEED"), QStringLiteral("0"));
        for (const char *name : { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" })
            m_environment.remove(QString::fromLatin1(name));

        SandrelRun::Options options;
        options.program = m_installer;
        options.environment = m_environment;
        const Run installed = SandrelRun::runSandrel(
            { "--root", m_target, "--accept-licenses", "--confirm-command", "--set-temp-repository",
                repositoryUrl(m_repository1), "install", "A", "B", "C" },
            options);
        QVERIFY2(installed.exitCode == 0, qPrintable(describe(installed)));
        m_old = state();
        QVERIFY(copyTree(m_target, m_pristine + QLatin1String("/T"), QString()));
        QVERIFY(copyTree(m_home, m_pristine + QLatin1String("/home"), QString()));

        // The states a whole run reaches from 1.0, and the writes of an update from the mark on
        // to its commit record (the journal's last write): the file of the journal is made
        // without a name and named later, so its descriptor may show either.
        restore();
        const QString report = m_root + QLatin1String("/report");
        QFile::remove(report);
        const Run update = run(updateArguments(),
            { { "SANDREL_FAULT_MODE", "count" }, { "SANDREL_FAULT_CALLS", "write,sync" },
                { "SANDREL_FAULT_AFTER", m_mark }, { "SANDREL_FAULT_TRACE", "1" },
                { "SANDREL_FAULT_REPORT", report } });
        QVERIFY2(update.exitCode == 0, qPrintable(describe(update)));
        m_new = state();
        // The commit record is flushed; the note of that flush after it changes nothing.
        m_window = lastJournalWrite(report, true);
        QVERIFY2(m_window > 0, qPrintable(QString::fromUtf8(readAll(report))));
        qInfo().noquote()
            << QStringLiteral("%1 writes from the mark to the commit record.").arg(m_window);
        restore();
        const Run removed = run(commandArguments(QStringLiteral("rm")));
        QVERIFY2(removed.exitCode == 0, qPrintable(describe(removed)));
        m_removed = state();
    }

    // Every write fails from the k-th after the mark (C 2.0's Settings step in the
    // installation) on, the journal's too, until the run ends: the update ends with 1, and its
    // rollback cannot note what it undid. Once the disk works again, the next start puts back
    // 1.0 whole (C 1.0's settings file in the installation included, which the rollback may
    // have put back already), and the update then works.
    //
    // The first writes are those of the Settings step and its records, then the way to the
    // commit is sampled, its last write (the commit record) included; the disk that fails with
    // EIO takes the same ways, and fewer of its points are run. A later update is run from the
    // first and the last point of each.
    void update_recordsRefusedFromSettingsToCommit_nextStartPutsBackWhole_data()
    {
        // The rows are listed before the count of writes is known (a share of the program
        // lists them without its initTestCase()): each names a place in the window, the first
        // writes by number and the rest as a share of the window, and the test finds its write.
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("write"); // counted from 1; 0: the share below
        QTest::addColumn<int>("percent"); // of the window; 100: its last write
        QTest::addColumn<bool>("updateAfter");
        for (int write = 1; write <= 6; ++write) {
            QTest::addRow("ENOSPC from write %d", write)
                << QStringLiteral("ENOSPC") << write << 0 << (write == 1);
        }
        for (const int percent : { 25, 40, 55, 70, 85, 100 }) {
            QTest::addRow("ENOSPC from %d%% of the writes", percent)
                << QStringLiteral("ENOSPC") << 0 << percent << (percent == 100);
        }
        QTest::newRow("EIO from write 1") << QStringLiteral("EIO") << 1 << 0 << true;
        QTest::newRow("EIO from write 5") << QStringLiteral("EIO") << 5 << 0 << false;
        QTest::newRow("EIO from half of the writes") << QStringLiteral("EIO") << 0 << 50 << false;
        QTest::newRow("EIO from the last write") << QStringLiteral("EIO") << 0 << 100 << true;
    }

    void update_recordsRefusedFromSettingsToCommit_nextStartPutsBackWhole()
    {
        QFETCH(QString, error);
        QFETCH(int, write);
        QFETCH(int, percent);
        QFETCH(bool, updateAfter);
        const int from = write > 0 ? write : qMax(1, m_window * percent / 100);
        QVERIFY2(from <= m_window,
            qPrintable(QStringLiteral("Write %1 is beyond the %2 of the window.")
                           .arg(from)
                           .arg(m_window)));
        restore();
        const QString report = m_root + QLatin1String("/report");
        QFile::remove(report);
        const Run failed = run(updateArguments(),
            { { "SANDREL_FAULT_MODE", "full" }, { "SANDREL_FAULT_CALLS", "write" },
                { "SANDREL_FAULT_ERRNO", error }, { "SANDREL_FAULT_AT", QString::number(from) },
                { "SANDREL_FAULT_AFTER", m_mark }, { "SANDREL_FAULT_REPORT", report } });
        QVERIFY2(readAll(report).contains("hit "), qPrintable(describe(failed)));
        QVERIFY2(failed.exitCode == 1, qPrintable(describe(failed)));

        const Run next = run({ "list" });
        QVERIFY2(next.exitCode == 0, qPrintable(describe(next)));
        QVERIFY2(!next.out.contains(QLatin1String("version=\"2.0\"")), qPrintable(describe(next)));
        COMPARE_STATES(state(), m_old);
        QVERIFY(!QFileInfo::exists(journal()));
        QVERIFY(!QFileInfo::exists(kept()));

        if (!updateAfter)
            return;
        const Run again = run(updateArguments());
        QVERIFY2(again.exitCode == 0, qPrintable(describe(again)));
        COMPARE_STATES(state(), m_new);
    }

    void keptPutBack_noteRefused_keptFolderStaysForNextStart_data()
    {
        QTest::addColumn<bool>("recovery"); // the note of a start's recovery, or of a rollback
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("error");
        for (const bool recovery : { false, true }) {
            const char *whose = recovery ? "a start putting back a killed update"
                                         : "the rollback of a failed update";
            QTest::addRow("%s, the note fails with EIO", whose)
                << recovery << QStringLiteral("fail") << QStringLiteral("EIO");
            QTest::addRow("%s, the disk full from the note on", whose)
                << recovery << QStringLiteral("full") << QStringLiteral("ENOSPC");
        }
    }

    // Everything an update kept aside of 1.0 is back in place, by the rollback of the update
    // (its last step fails) or by the start after it was killed, but the journal cannot take
    // the note of it (its last write): the journal still says that the run needs what it kept,
    // so the kept folder is not deleted; both stay, and the next start finishes from them, 1.0
    // whole, and a later update works. A start that cannot note it says so and ends with 1.
    void keptPutBack_noteRefused_keptFolderStaysForNextStart()
    {
        QFETCH(bool, recovery);
        QFETCH(QString, mode);
        QFETCH(QString, error);
        const QString report = m_root + QLatin1String("/report");
        const QStringList failing = updateArguments() << QStringLiteral("FailLast=1");
        const auto runCounted = [&](const QMap<QString, QString> &fault) {
            restore();
            if (recovery)
                killHeldUpdate();
            QFile::remove(report);
            QMap<QString, QString> faultFrom = fault;
            faultFrom.insert(QStringLiteral("SANDREL_FAULT_CALLS"),
                fault.value(QStringLiteral("SANDREL_FAULT_MODE")) == QLatin1String("count")
                    ? QStringLiteral("write,sync")
                    : QStringLiteral("write"));
            faultFrom.insert(QStringLiteral("SANDREL_FAULT_REPORT"), report);
            // The update's writes from the mark on; all of a start's.
            if (!recovery)
                faultFrom.insert(QStringLiteral("SANDREL_FAULT_AFTER"), m_mark);
            return run(recovery ? QStringList { "list" } : failing, faultFrom);
        };

        // Where the note is written: the last record of the journal, flushed as it is written.
        const Run counted
            = runCounted({ { "SANDREL_FAULT_MODE", "count" }, { "SANDREL_FAULT_TRACE", "1" } });
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(counted.exitCode == (recovery ? 0 : 1), qPrintable(describe(counted)));
        COMPARE_STATES(state(), m_old);
        const int note = lastJournalWrite(report, true);
        QVERIFY2(note > 0, qPrintable(QString::fromUtf8(readAll(report))));

        const Run refused = runCounted({ { "SANDREL_FAULT_MODE", mode },
            { "SANDREL_FAULT_ERRNO", error }, { "SANDREL_FAULT_AT", QString::number(note) } });
        if (QTest::currentTestFailed())
            return;
        const QByteArray hit = readAll(report);
        QVERIFY2(hit.contains("hit " + QByteArray::number(note) + ' '),
            qPrintable(QString::fromUtf8(hit) + describe(refused)));
        QVERIFY2(refused.exitCode == 1, qPrintable(describe(refused)));
        if (recovery) {
            QVERIFY2((refused.out + refused.err).contains(QLatin1String("cannot note it")),
                qPrintable(describe(refused)));
        }
        COMPARE_STATES(stateBesideJournal(), m_old);
        QVERIFY2(QFileInfo::exists(journal()), qPrintable(describe(refused)));
        QVERIFY2(QFileInfo::exists(kept() + QLatin1String("/tree")), qPrintable(describe(refused)));

        // (The kept tree holds the lock file of the run that kept it: the start may leave it,
        // for the next run to take over and remove.)
        const Run next = run({ "list" });
        QVERIFY2(next.exitCode == 0, qPrintable(describe(next)));
        COMPARE_STATES(stateBesideJournal(), m_old);
        QVERIFY(!QFileInfo::exists(journal()));
        QVERIFY(!QFileInfo::exists(kept()));
        const Run again = run(updateArguments());
        QVERIFY2(again.exitCode == 0, qPrintable(describe(again)));
        COMPARE_STATES(state(), m_new);
    }

    // The disk refuses a flush that the update needs before its commit record (EIO): of a
    // file of the new version in the installation (a new one, a changed one), of the settings
    // file its step changed in the home folder, of the folder that holds a new file. The update
    // fails before it commits: it ends with 1, says that the disk refused, and leaves 1.0 whole
    // with no journal; a later update works.
    void update_flushRefusedBeforeCommit_failsWhole_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("call");
        QTest::newRow("new file") << QStringLiteral("T/a/new-in-2.txt")
                                  << QStringLiteral("fdatasync");
        QTest::newRow("changed file") << QStringLiteral("T/a/d0/f1.txt")
                                      << QStringLiteral("fdatasync");
        QTest::newRow("settings file in the home folder")
            << QStringLiteral("home/.config/user.ini") << QStringLiteral("fdatasync");
        QTest::newRow("folder of a new file") << QStringLiteral("T/a") << QStringLiteral("fsync");
    }

    void update_flushRefusedBeforeCommit_failsWhole()
    {
        QFETCH(QString, path);
        QFETCH(QString, call);
        updateFailsWholeOnARefusedFlush(path, call,
            QStringLiteral("Cannot write the new version of %1 to the disk").arg(m_target));
    }

    // The disk refuses a flush that keeping the installed version aside needs before the undo
    // removes it (EIO): of the kept folder, of the file in it that names the run, of a folder
    // of the kept tree. The update fails before it changes the installation: it ends with 1,
    // says that it cannot keep the installation aside, and leaves 1.0 whole; a later update
    // works.
    void update_keepingFlushRefused_failsWhole_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("call");
        QTest::newRow("kept folder")
            << QStringLiteral("T/maintenancetool.kept") << QStringLiteral("fsync");
        QTest::newRow("file naming the run")
            << QStringLiteral("T/maintenancetool.kept/run") << QStringLiteral("fdatasync");
        QTest::newRow("folder of kept files")
            << QStringLiteral("T/maintenancetool.kept/tree/a/d0") << QStringLiteral("fsync");
    }

    void update_keepingFlushRefused_failsWhole()
    {
        QFETCH(QString, path);
        QFETCH(QString, call);
        updateFailsWholeOnARefusedFlush(
            path, call, QStringLiteral("Cannot keep %1 aside until the run ends").arg(m_target));
    }

    // An update is killed and its journal removed, or moved out of the folder, by hand: the
    // next command repairs the installation first (its run is undone from the copy of the
    // journal that the folder of the kept files holds) and then does its work, ending with 0
    // in the state the command reaches from 1.0. Without that copy, a command that would change
    // the installation refuses, naming the files that are not as the killed run found them,
    // and changes nothing; with the journal put back it works.
    void abandoned_journalGone_nextCommandRepairsOrRefuses_data()
    {
        QTest::addColumn<bool>("moved");
        QTest::addColumn<bool>("copyLost");
        QTest::addColumn<QString>("command");
        for (const char *command : { "update", "rm", "purge" }) {
            QTest::addRow("removed, %s", command) << false << false << QString::fromLatin1(command);
            QTest::addRow("moved out, %s", command)
                << true << false << QString::fromLatin1(command);
        }
        QTest::newRow("moved out, its copy lost, update")
            << true << true << QStringLiteral("update");
        QTest::newRow("moved out, its copy lost, purge") << true << true << QStringLiteral("purge");
    }

    void abandoned_journalGone_nextCommandRepairsOrRefuses()
    {
        QFETCH(bool, moved);
        QFETCH(bool, copyLost);
        QFETCH(QString, command);
        restore();
        killHeldUpdate();
        if (QTest::currentTestFailed())
            return;
        const QString away = m_root + QLatin1String("/moved.journal");
        QFile::remove(away);
        if (moved)
            QVERIFY(QFile::rename(journal(), away));
        else
            QVERIFY(QFile::remove(journal()));
        if (copyLost)
            QVERIFY(QFile::remove(kept() + QLatin1String("/journal")));

        Run done = run(commandArguments(command));
        if (copyLost) {
            QVERIFY2(done.exitCode == 1, qPrintable(describe(done)));
            const QString said = done.out + done.err;
            QVERIFY2(said.contains(QLatin1String("Nothing was changed"))
                    && said.contains(m_target + QLatin1String("/c/settings.ini"))
                    && said.contains(m_target + QLatin1String("/a/only-in-1.txt")),
                qPrintable(describe(done)));
            QVERIFY(QFileInfo::exists(kept()));
            // The journal put back as the run left it: the next start finishes that run.
            QVERIFY(QFile::rename(away, journal()));
            done = run(commandArguments(command));
        }
        QVERIFY2(done.exitCode == 0, qPrintable(describe(done)));
        if (command == QLatin1String("purge")) {
            QVERIFY(!QFileInfo::exists(m_target));
            QCOMPARE(entriesOf(m_home), m_homeBeforeInstall);
            return;
        }
        COMPARE_STATES(state(), command == QLatin1String("update") ? m_new : m_removed);
        QVERIFY(!QFileInfo::exists(journal()));
        QVERIFY(!QFileInfo::exists(kept()));
        // And a later run works: C goes (after the update), or all of it (after rm).
        const Run later
            = run(command == QLatin1String("update") ? commandArguments(QStringLiteral("rm"))
                                                     : commandArguments(QStringLiteral("purge")));
        QVERIFY2(later.exitCode == 0, qPrintable(describe(later)));
        if (command != QLatin1String("update")) {
            QVERIFY(!QFileInfo::exists(m_target));
            QCOMPARE(entriesOf(m_home), m_homeBeforeInstall);
        }
    }
};

QTEST_GUILESS_MAIN(tst_LostRecords)
#include "tst_lostrecords.moc"
