// Runs that never lose an installation, end to end through the built program: an update that
// fails at any point, a user's file where the new version installs one, a record that cannot be
// written, a journal that cannot be trusted, a kill at every step, and SIGKILL at random moments
// of an installation, an update, a removal and a purge.
//
// The component P changes things inside the installation and in the home folder (a settings
// file, ~/.profile, a desktop entry) and runs a program; its script puts a checkpoint before
// each of its operations and after the last: "FailAt=<version>-<k>" makes checkpoint k fail,
// "HoldAt=<version>-<k>" makes it wait there (its waiting program's id in HoldFile) until the
// test kills the run.
//
// The random kills: SANDREL_RECOVERY_TRIALS trials of each kind (10 by default; 30 or more by
// hand), their moments drawn from SANDREL_RECOVERY_SEED (random by default; printed).

#include "hostilehttpserver.h"
#include "immutablepath.h"
#include "journalforms.h"
#include "runfixtures.h"
#include "runsandrel.h"
#include "sandrelfixtures.h"
#include "smalltmpfs.h"

#include "installer/transaction/runjournal.h"
#include "installer/system/ownedtemporaryfolder.h"
#include "installer/system/errors.h"
#include "lumotools/repository/localpackagehub.h"

#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

using namespace RunFixtures;

namespace {

const QStringList checkpoints { "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11" };

// The small components that P of one repository needs: more than the extraction threads, so that
// their extractions are announced as a group ahead of their turn.
const int SmallCount = 40;

// Bytes that do not compress, the same for the same seed: the payload takes a while to unpack.
QByteArray noise(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

QMap<QString, QByteArray> payloadP(const QString &version)
{
    QMap<QString, QByteArray> files;
    files.insert(QStringLiteral("app/p.txt"), "P " + version.toUtf8() + '\n');
    files.insert(QStringLiteral("app/conf.txt"), "name=P\nmode=0\n");
    files.insert(
        QStringLiteral("app/sub/big.bin"), noise(16 * 1024 * 1024, version == "1.0" ? 1 : 2));
    if (version == QLatin1String("1.0")) {
        files.insert(QStringLiteral("app/x/inner.txt"), "inside the folder x\n");
    } else {
        // The folder of 1.0 is a file in 2.0, and 2.0 brings a file 1.0 never had.
        files.insert(QStringLiteral("app/x"), "x is a file now\n");
        files.insert(QStringLiteral("app/y2.txt"), "new in 2.0\n");
    }
    return files;
}

QByteArray scriptP(const QString &version)
{
    return QStringLiteral(R"(function Component() {}

Component.prototype.createOperations = function() {
    var version = "%1";
    var failAt = installer.value("FailAt", "");
    var holdAt = installer.value("HoldAt", "");
    var holdFile = installer.value("HoldFile", "");
    var checkpoint = 0;
    var check = function() {
        ++checkpoint;
        var point = version + "-" + checkpoint;
        if (failAt == point)
            component.addOperation("Execute", "false");
        if (holdAt == point)
            component.addOperation("Execute", "/bin/sh", "-c",
                "echo $$ > '" + holdFile + ".new' && mv '" + holdFile + ".new' '" + holdFile
                    + "' && exec sleep 600");
    };
    check();
    component.createOperations();
    var steps = [
        ["Mkdir", "@TargetDir@/pdata"],
        ["Copy", "@TargetDir@/app/p.txt", "@TargetDir@/pdata/p-copy.txt"],
        ["Settings", "path=@HomeDir@/.config/user.ini", "method=set", "key=P/version",
            "value=" + version],
        ["Replace", "@TargetDir@/pdata/p-copy.txt", "P ", "Product "],
        ["LineReplace", "@TargetDir@/app/conf.txt", "mode=", "mode=" + version],
        ["AppendFile", "@HomeDir@/.profile", "export P_HOME=@TargetDir@ # " + version + "\n"],
        ["CreateDesktopEntry", "@HomeDir@/.local/share/applications/p.desktop",
            "Type=Application\nName=P " + version + "\nExec=@TargetDir@/app/p.txt"],
        ["Execute", "/bin/sh", "-c", "echo " + version + " >> @TargetDir@/pdata/executed.log",
            "UNDOEXECUTE", "/bin/sh", "-c", "rm -f @TargetDir@/pdata/executed.log"],
        // A program whose work lies where nothing is kept aside: only running it again puts
        // its work back.
        ["Execute", "/bin/sh", "-c", "echo " + version + " >> @HomeDir@/.p-registered",
            "UNDOEXECUTE", "/bin/sh", "-c", "rm -f @HomeDir@/.p-registered"]
    ];
    for (var i = 0; i < steps.length; ++i) {
        check();
        // The name, then the arguments as one array.
        if (!component.addOperation(steps[i][0], steps[i].slice(1)))
            throw new Error("Cannot add the operation " + steps[i][0]);
    }
    check();
    return true;
}
)")
        .arg(version)
        .toUtf8();
}

Component componentP(const QString &version)
{
    Component p;
    p.name = QStringLiteral("P");
    p.version = version;
    p.files = payloadP(version);
    p.extraXml = QStringLiteral(" <Script>installscript.qs</Script>\n");
    p.meta.insert(QStringLiteral("installscript.qs"), scriptP(version));
    return p;
}

Component componentB()
{
    Component b;
    b.name = QStringLiteral("B");
    b.version = QStringLiteral("1.0");
    b.files.insert(QStringLiteral("b/b.txt"), "B\n");
    return b;
}

// A home folder of the user's: what no run may leave changed once P is gone again.
void makeHome(const QString &home)
{
    SandrelFixtures::writeFile(
        home + QLatin1String("/.profile"), "# the user's profile\nexport EDITOR=vi\n");
    // In the order the settings writer keeps (groups sorted): its undo writes the whole file
    // anew in that order.
    SandrelFixtures::writeFile(
        home + QLatin1String("/.config/user.ini"), "[Other]\nkeep=1\n\n[P]\nversion=the user's\n");
    SandrelFixtures::writeFile(home + QLatin1String("/.local/share/applications/other.desktop"),
        "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true\n");
    // Every file P and B install, at the same relative paths, and one of its own.
    for (const auto &payload :
        { payloadP(QStringLiteral("1.0")), payloadP(QStringLiteral("2.0")), componentB().files }) {
        for (auto it = payload.cbegin(); it != payload.cend(); ++it) {
            if (!QFileInfo::exists(
                    home + QLatin1String("/decoy/") + it.key() + QLatin1String("/.")))
                SandrelFixtures::writeFile(home + QLatin1String("/decoy/") + it.key(), it.value());
        }
    }
    SandrelFixtures::writeFile(home + QLatin1String("/decoy/own.txt"), "own\n");
}

// One installation's world: its folder T, the home folder its runs see, a temporary folder.
class World
{
public:
    World()
    {
        m_home = m_dir.filePath(QStringLiteral("home"));
        m_target = m_dir.filePath(QStringLiteral("T"));
        makeHome(m_home);
        m_homeBefore = RunFixtures::tree(m_home);
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("HOME"), m_home);
        for (const char *name : { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" })
            m_environment.remove(QString::fromLatin1(name));
    }

    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    QString target() const { return m_target; }
    QString home() const { return m_home; }
    QString tool() const { return m_target + QLatin1String("/maintenancetool"); }
    QString inTarget(const QString &relative) const
    {
        return m_target + QLatin1Char('/') + relative;
    }
    QMap<QString, QByteArray> homeBefore() const { return m_homeBefore; }
    QProcessEnvironment environment() const { return m_environment; }

    Run run(const QString &program, const QStringList &arguments) const
    {
        SandrelRun::Options options;
        options.program = program;
        options.environment = m_environment;
        return SandrelRun::runSandrel(arguments, options);
    }

    // T's files (the log each run rewrites, and the lock file that a killed run leaves and the
    // next run takes over and removes, left out).
    QMap<QString, QByteArray> targetTree() const
    {
        QMap<QString, QByteArray> files = RunFixtures::tree(m_target);
        files.remove(QStringLiteral("InstallationLog.txt"));
        files.remove(QStringLiteral("maintenancetool.lock"));
        return files;
    }

private:
    QTemporaryDir m_dir;
    QString m_home;
    QString m_target;
    QMap<QString, QByteArray> m_homeBefore;
    QProcessEnvironment m_environment;
};

// The options of a run of the program under strace in the world: the leak checker, which stops
// the process with ptrace at its end, is off, as strace holds the process already.
SandrelRun::Options tracedBy(const QString &strace, const World &world)
{
    SandrelRun::Options options;
    options.program = strace;
    options.environment = world.environment();
    options.environment.insert(QStringLiteral("ASAN_OPTIONS"),
        options.environment.value(QStringLiteral("ASAN_OPTIONS"))
            + QStringLiteral(":detect_leaks=0"));
    return options;
}

// The paths whose bytes differ between two trees, or that only one has; empty when equal.
QString treeDifference(const QMap<QString, QByteArray> &now, const QMap<QString, QByteArray> &then)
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

// Two trees compared, the differing paths named.
#define COMPARE_TREES(now, then)                                                                   \
    do {                                                                                           \
        const QString difference = treeDifference(now, then);                                      \
        QVERIFY2(difference.isEmpty(), qPrintable(difference));                                    \
    } while (false)

enum class Kind { Install, Update, Remove, Purge, InstallMany };

// Whether the output of a run that refused a journal says what the user can do without losing
// anything: keep a copy of the journal and of the kept folder, then move both out of the
// installation's folder; never that the journal be put back.
bool saysWhatToDo(const QString &output)
{
    return output.contains(QLatin1String("Nothing was changed"))
        && output.contains(QLatin1String("to a safe place"))
        && output.contains(QLatin1String("maintenancetool.kept"))
        && output.contains(
            QLatin1String("move the journal and that folder out of the installation's folder"))
        && !output.contains(QLatin1String("put the journal back"), Qt::CaseInsensitive);
}

// The first record of the journal of a purge of the world's installation by its tool.
Nuvex::RunJournal::Begin purgeBegin(const World &world)
{
    Nuvex::RunJournal::Begin begin;
    begin.kind = Nuvex::RunJournal::Kind::Purge;
    begin.target = world.target();
    begin.dataFile = world.inTarget(QStringLiteral("maintenancetool.dat"));
    begin.componentsFile = world.inTarget(QStringLiteral("components.xml"));
    begin.toolExecutable = world.tool();
    begin.removeTarget = true;
    begin.runsFromTool = true;
    begin.stagedFiles = QStringList { begin.dataFile, begin.toolExecutable, begin.componentsFile };
    return begin;
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class tst_RecoveryRuns : public QObject
{
    Q_OBJECT

private:
    // Made in initTestCase: a share of the program is found by listing its functions, which
    // ends the process without destroying this object.
    std::unique_ptr<QTemporaryDir> m_work;
    QString m_installer;
    QString m_repository1; // P 1.0, B
    QString m_repository2; // P 2.0, B
    QString m_truncated; // P 2.0 whose payload is cut short, with a checksum that matches
    QString m_manySmall; // P 1.0 needing the small components S00 to S39, and B
    quint32 m_seed = 0;
    int m_trials = 10;
    QHash<int, qint64> m_durations;
    QHash<int, int> m_killed;
    QHash<int, int> m_passed;

    // P 1.0 with its payload as the archive that repository1 holds of it. The generator takes a
    // data entry that is an archive as it is, under the name it gives the packed folder, so the
    // repositories of P 1.0 hold the same archive; packing the payload that does not compress
    // takes seconds each time.
    Component packedP() const
    {
        Component p = componentP(QStringLiteral("1.0"));
        p.files = { { QStringLiteral("app.7z"),
            readAll(m_repository1 + QLatin1String("/P/1.0app.7z")) } };
        return p;
    }

    QStringList repositoryArguments(const QString &repository) const
    {
        return { "--accept-licenses", "--confirm-command", "--set-temp-repository",
            repositoryUrl(repository) };
    }

    QStringList installArguments(const World &world) const
    {
        return QStringList { "--root", world.target() } + repositoryArguments(m_repository1)
            + QStringList { "install", "P", "B" };
    }

    // P 1.0 and B installed from the installer.
    bool install(const World &world, QString *failure) const
    {
        const Run run = world.run(m_installer, installArguments(world));
        if (run.exitCode != 0 || !QFileInfo::exists(world.tool()))
            *failure = describe(run);
        return failure->isEmpty();
    }

    // The program and the arguments of a run of the kind, on an installation made for it.
    QPair<QString, QStringList> runOf(Kind kind, const World &world) const
    {
        switch (kind) {
        case Kind::Install:
            return { m_installer, installArguments(world) };
        case Kind::InstallMany:
            return { m_installer,
                QStringList { "--root", world.target() } + repositoryArguments(m_manySmall)
                    + QStringList { "install", "P", "B" } };
        case Kind::Update:
            return { world.tool(), repositoryArguments(m_repository2) + QStringList { "update" } };
        case Kind::Remove:
            return { world.tool(), { "--confirm-command", "rm", "P" } };
        case Kind::Purge:
            break;
        }
        return { world.tool(), { "--confirm-command", "purge" } };
    }

    // components.xml names exactly the components whose files are there, each in the version
    // its files have.
    static QString inconsistency(const World &world)
    {
        LumoUpdater::LocalPackageHub hub;
        hub.setFileName(world.inTarget(QStringLiteral("components.xml")));
        QHash<QString, QString> versions;
        for (const LumoUpdater::LocalPackage &package : hub.packageInfos())
            versions.insert(package.name, package.version);
        const bool pThere = QFileInfo::exists(world.inTarget(QStringLiteral("app/p.txt")));
        if (versions.contains(QStringLiteral("P")) != pThere)
            return QStringLiteral("P listed: %1, its files there: %2")
                .arg(versions.contains(QStringLiteral("P")))
                .arg(pThere);
        if (pThere) {
            const QString version = versions.value(QStringLiteral("P"));
            const QMap<QString, QByteArray> payload = payloadP(version);
            for (auto it = payload.cbegin(); it != payload.cend(); ++it) {
                if (it.key() == QLatin1String("app/conf.txt"))
                    continue; // rewritten by an operation
                if (readAll(world.inTarget(it.key())) != it.value())
                    return QStringLiteral("P %1 listed, but %2 differs").arg(version, it.key());
            }
        }
        const bool bThere = QFileInfo::exists(world.inTarget(QStringLiteral("b/b.txt")));
        if (versions.contains(QStringLiteral("B")) != bThere)
            return QStringLiteral("B listed: %1, its files there: %2")
                .arg(versions.contains(QStringLiteral("B")))
                .arg(bThere);
        for (const char *leftover : { "maintenancetool.journal", "maintenancetool.kept" }) {
            if (QFileInfo::exists(world.inTarget(QString::fromLatin1(leftover))))
                return QStringLiteral("%1 is left").arg(QString::fromLatin1(leftover));
        }
        return QString();
    }

    // Whether no process holds the lock of the installation folder (or there is no folder).
    static bool lockIsFree(const QString &folder)
    {
        const int fd = ::open(
            QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT;
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }

    // After a run that did not end: the next start, a purge, and nothing of it anywhere.
    void recoverAndPurge(const World &world, const QString &context)
    {
        if (QFileInfo::exists(world.tool())) {
            const Run list = world.run(world.tool(), { "list" });
            if (QFileInfo::exists(world.target()))
                QVERIFY2(list.exitCode == 0, qPrintable(context + describe(list)));
        } else if (QFileInfo::exists(world.target())) {
            // No tool: the installer on its target deals with what is there, then installs.
            const QStringList found = RunFixtures::tree(world.target()).keys();
            const Run again = world.run(m_installer, installArguments(world));
            // A run killed after its commit is finished: the installer then finds an
            // installation there and installs nothing over it.
            QVERIFY2(again.exitCode == 0 || QFileInfo::exists(world.tool()),
                qPrintable(context
                    + QStringLiteral("found %1, left %2; ")
                          .arg(found.join(QLatin1Char(' ')),
                              RunFixtures::tree(world.target()).keys().join(QLatin1Char(' ')))
                    + describe(again).right(600)));
        }
        if (QFileInfo::exists(world.target())) {
            const QString problem = inconsistency(world);
            QVERIFY2(problem.isEmpty(), qPrintable(context + problem));
            const Run purge = world.run(world.tool(), { "--confirm-command", "purge" });
            QVERIFY2(purge.exitCode == 0, qPrintable(context + describe(purge)));
        }
        QVERIFY2(!QFileInfo::exists(world.target()), qPrintable(context));
        COMPARE_TREES(RunFixtures::tree(world.home()), world.homeBefore());
    }

    void killTrial(Kind kind)
    {
        QFETCH(int, trial);
        World world;
        QString failure;
        if (kind != Kind::Install && kind != Kind::InstallMany)
            QVERIFY2(install(world, &failure), qPrintable(failure));
        const QPair<QString, QStringList> command = runOf(kind, world);

        // The moment is drawn uniformly over the run's duration, measured once per kind on an
        // installation of its own.
        if (!m_durations.contains(int(kind))) {
            World measured;
            if (kind != Kind::Install && kind != Kind::InstallMany)
                QVERIFY2(install(measured, &failure), qPrintable(failure));
            QElapsedTimer timer;
            timer.start();
            const QPair<QString, QStringList> whole = runOf(kind, measured);
            const Run run = measured.run(whole.first, whole.second);
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
            m_durations.insert(int(kind), qMax<qint64>(timer.elapsed(), 1));
        }
        QRandomGenerator random(m_seed ^ (quint32(kind) << 24) ^ quint32(trial));
        const int moment = int(random.bounded(quint32(m_durations.value(int(kind)))));
        const QString context = QStringLiteral("seed %1, trial %2, kill after %3 ms: ")
                                    .arg(m_seed)
                                    .arg(trial)
                                    .arg(moment);

        QTemporaryDir tmp;
        QProcessEnvironment environment = world.environment();
        environment.insert(QStringLiteral("TMPDIR"), tmp.path());
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(command.first, command.second);
        QVERIFY(process.waitForStarted());
        if (!process.waitForFinished(moment)) {
            ::kill(pid_t(process.processId()), SIGKILL);
            QVERIFY(process.waitForFinished(Deadline::Hang));
            ++m_killed[int(kind)];
            // A program the run was starting when the kill came holds the installation's lock
            // (a copy of the run's descriptors) until it becomes the program: the next start
            // would rightly find the folder locked. A lock that stays is a fault of the run.
            QTRY_VERIFY_WITH_TIMEOUT(lockIsFree(world.target()), Deadline::Hang);
        }
        recoverAndPurge(world, context);
        if (!QTest::currentTestFailed())
            ++m_passed[int(kind)];
    }

    void killTrials_data()
    {
        QTest::addColumn<int>("trial");
        for (int trial = 1; trial <= m_trials; ++trial)
            QTest::addRow("trial %d", trial) << trial;
    }

private slots:
    void initTestCase()
    {
        m_work = std::make_unique<QTemporaryDir>();
        QVERIFY(m_work->isValid());
        bool ok = false;
        m_seed = qEnvironmentVariable("SANDREL_RECOVERY_SEED").toUInt(&ok);
        if (!ok)
            m_seed = QRandomGenerator::global()->generate();
        const int trials = qEnvironmentVariableIntValue("SANDREL_RECOVERY_TRIALS", &ok);
        if (ok && trials > 0)
            m_trials = trials;
        qInfo().noquote() << QStringLiteral("Random kills: seed %1 (SANDREL_RECOVERY_SEED), %2 "
                                            "trials of each kind (SANDREL_RECOVERY_TRIALS).")
                                 .arg(m_seed)
                                 .arg(m_trials);

        const QString work = m_work->path();
        QString error = SandrelFixtures::makeInstaller(
            work, QStringLiteral("installer"), SandrelFixtures::configXml());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_installer = work + QLatin1String("/installer");

        m_repository1 = work + QLatin1String("/repository1");
        error = makeRepository(m_repository1, work + QLatin1String("/packages1"),
            { componentP(QStringLiteral("1.0")), componentB() });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // All of P's payload lies in its folder "app", packed into one archive.
        QCOMPARE(QDir(m_repository1 + QLatin1String("/P"))
                     .entryList({ QStringLiteral("*.7z") }, QDir::Files, QDir::Name),
            (QStringList { QStringLiteral("1.0app.7z"), QStringLiteral("1.0meta.7z") }));
        m_repository2 = work + QLatin1String("/repository2");
        error = makeRepository(m_repository2, work + QLatin1String("/packages2"),
            { componentP(QStringLiteral("2.0")), componentB() });
        QVERIFY2(error.isEmpty(), qPrintable(error));

        QList<Component> small;
        Component many = packedP();
        for (int i = 0; i < SmallCount; ++i) {
            Component component;
            component.name = QStringLiteral("S%1").arg(i, 2, 10, QLatin1Char('0'));
            component.version = QStringLiteral("1.0");
            component.files.insert(
                QStringLiteral("s/%1.txt").arg(component.name), component.name.toUtf8() + '\n');
            small.append(component);
            many.dependencies.append(component.name);
        }
        m_manySmall = work + QLatin1String("/many");
        error = makeRepository(m_manySmall, work + QLatin1String("/packagesMany"),
            small + QList<Component> { many, componentB() });
        QVERIFY2(error.isEmpty(), qPrintable(error));

        m_truncated = work + QLatin1String("/truncated");
        QVERIFY(QDir().mkpath(m_truncated));
        QDirIterator files(m_repository2, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            const QString copy
                = m_truncated + QLatin1Char('/') + QDir(m_repository2).relativeFilePath(path);
            QDir().mkpath(QFileInfo(copy).absolutePath());
            QVERIFY(QFile::copy(path, copy));
        }
        QDirIterator archives(
            m_truncated + QLatin1String("/P"), { QStringLiteral("*.7z") }, QDir::Files);
        QVERIFY(archives.hasNext());
        const QString archive = archives.next();
        QByteArray bytes = readAll(archive);
        bytes.truncate(bytes.size() * 2 / 3);
        QVERIFY(SandrelFixtures::writeFile(archive, bytes).isEmpty());
        QVERIFY(SandrelFixtures::writeFile(archive + QLatin1String(".sha1"),
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex())
                    .isEmpty());
    }

    void cleanupTestCase()
    {
        const QHash<int, QString> names { { int(Kind::Install), QStringLiteral("install") },
            { int(Kind::Update), QStringLiteral("update") },
            { int(Kind::Remove), QStringLiteral("remove") },
            { int(Kind::Purge), QStringLiteral("purge") },
            { int(Kind::InstallMany), QStringLiteral("install of many") } };
        for (auto it = m_durations.cbegin(); it != m_durations.cend(); ++it) {
            qInfo().noquote() << QStringLiteral("Random kills of %1 (seed %2): %3 trials over "
                                                "%4 ms, %5 killed before the run ended, %6 "
                                                "passed.")
                                     .arg(names.value(it.key()))
                                     .arg(m_seed)
                                     .arg(m_trials)
                                     .arg(it.value())
                                     .arg(m_killed.value(it.key()))
                                     .arg(m_passed.value(it.key()));
        }
    }

    // An update of P 1.0 to 2.0 that fails at any of its points, with a payload that is cut
    // short, or where a user's file keeps a folder that 2.0 turns into a file: P 1.0 stays
    // installed and recorded, every file (the user's edits too) and the home folder as before,
    // its record still undoes it exactly, and 2.0 is offered again.
    void update_failing_keepsInstalledVersion_data()
    {
        QTest::addColumn<QString>("failAt");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<bool>("conflict");
        QTest::addColumn<QString>("said");
        for (const QString &point : checkpoints) {
            QTest::addRow("operation %s fails", qPrintable(point))
                << QStringLiteral("2.0-") + point << false << false << QString();
        }
        QTest::newRow("payload cut short") << QString() << true << false << QStringLiteral(".7z");
        QTest::newRow("a folder that becomes a file holds a user's file")
            << QString() << false << true << QStringLiteral("Cannot replace directory");
    }

    void update_failing_keepsInstalledVersion()
    {
        QFETCH(QString, failAt);
        QFETCH(bool, truncated);
        QFETCH(bool, conflict);
        QFETCH(QString, said);
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        // The user's edit of an installed file, and a file of the user's inside P's folder.
        QFile edited(world.inTarget(QStringLiteral("app/p.txt")));
        QVERIFY(edited.open(QIODevice::Append));
        edited.write("the user's edit\n");
        edited.close();
        if (conflict) {
            QVERIFY(SandrelFixtures::writeFile(
                world.inTarget(QStringLiteral("app/x/user.txt")), "the user's\n")
                        .isEmpty());
        }
        const QMap<QString, QByteArray> before = world.targetTree();
        const QMap<QString, QByteArray> homeBefore = RunFixtures::tree(world.home());

        QStringList arguments = repositoryArguments(truncated ? m_truncated : m_repository2);
        arguments << QStringLiteral("update");
        if (!failAt.isEmpty())
            arguments << QStringLiteral("FailAt=") + failAt;
        const Run run = world.run(world.tool(), arguments);
        // Which failure code a failed run ends with is the exit codes' own matter.
        QVERIFY2(run.exitCode != 0, qPrintable(describe(run)));
        if (!said.isEmpty())
            QVERIFY2(run.out.contains(said), qPrintable(describe(run)));
        COMPARE_TREES(world.targetTree(), before);
        COMPARE_TREES(RunFixtures::tree(world.home()), homeBefore);

        const Run list = world.run(world.tool(), { "list" });
        QVERIFY2(list.exitCode == 0, qPrintable(describe(list)));
        QVERIFY2(list.out.contains(QLatin1String("name=\"P\"")), qPrintable(describe(list)));
        QVERIFY2(list.out.contains(QLatin1String("version=\"1.0\"")), qPrintable(describe(list)));

        const Run check = world.run(world.tool(),
            { "--set-temp-repository", repositoryUrl(m_repository2), "check-updates" });
        QVERIFY2(check.exitCode == 0 && check.out.contains(QLatin1String("2.0")),
            qPrintable(describe(check)));

        // The record still undoes P 1.0: its removal leaves the home folder as it was before
        // P came, and nothing of P in T.
        if (conflict)
            QVERIFY(QFile::remove(world.inTarget(QStringLiteral("app/x/user.txt"))));
        const Run remove = world.run(world.tool(), { "--confirm-command", "rm", "P" });
        QVERIFY2(remove.exitCode == 0, qPrintable(describe(remove)));
        COMPARE_TREES(RunFixtures::tree(world.home()), world.homeBefore());
        QVERIFY(!QFileInfo::exists(world.inTarget(QStringLiteral("pdata"))));
        const QMap<QString, QByteArray> left = world.targetTree();
        for (auto it = left.cbegin(); it != left.cend(); ++it)
            QVERIFY2(!it.key().startsWith(QLatin1String("app/")) || it.key() == "app/p.txt",
                qPrintable(it.key()));
        QCOMPARE(installedNames(world.target()), QStringList { "B" });
    }

    // The installer fails at each of P 1.0's points: everything it did is undone, in T and in
    // the home folder; a target folder that existed (empty) before the run stays.
    void install_failing_rollsBackExactly_data()
    {
        QTest::addColumn<QString>("failAt");
        QTest::addColumn<bool>("existed");
        for (const QString &point : checkpoints) {
            QTest::addRow("operation %s fails", qPrintable(point))
                << QStringLiteral("1.0-") + point << false;
        }
        QTest::newRow("first operation fails, target existed") << QStringLiteral("1.0-1") << true;
        QTest::newRow("last operation fails, target existed") << QStringLiteral("1.0-10") << true;
    }

    void install_failing_rollsBackExactly()
    {
        QFETCH(QString, failAt);
        QFETCH(bool, existed);
        World world;
        if (existed)
            QVERIFY(QDir().mkpath(world.target()));
        const Run run
            = world.run(m_installer, installArguments(world) << QStringLiteral("FailAt=") + failAt);
        QVERIFY2(run.exitCode != 0, qPrintable(describe(run)));
        QCOMPARE(QFileInfo::exists(world.target()), existed);
        if (existed) {
            // The run's log is the one thing a failed run leaves in a folder that stays.
            QStringList entries
                = QDir(world.target())
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            entries.removeAll(QStringLiteral("InstallationLog.txt"));
            QVERIFY2(entries.isEmpty(), qPrintable(entries.join(QLatin1Char(' '))));
        }
        COMPARE_TREES(RunFixtures::tree(world.home()), world.homeBefore());
    }

    // The update is killed while it waits at each of its points: the next start of the tool
    // puts P 1.0 back as it was, and its record still removes it exactly.
    void update_killedAtEachPoint_nextStartPutsBack_data()
    {
        QTest::addColumn<QString>("holdAt");
        for (const QString &point : checkpoints)
            QTest::addRow("killed at %s", qPrintable(point)) << QStringLiteral("2.0-") + point;
    }

    void update_killedAtEachPoint_nextStartPutsBack()
    {
        QFETCH(QString, holdAt);
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        const QMap<QString, QByteArray> before = world.targetTree();
        const QMap<QString, QByteArray> homeBefore = RunFixtures::tree(world.home());
        const QByteArray records = readAll(world.inTarget(QStringLiteral("maintenancetool.dat")));

        killHeld(world, world.tool(),
            repositoryArguments(m_repository2)
                << QStringLiteral("update") << QStringLiteral("HoldAt=") + holdAt);
        QVERIFY(QFileInfo::exists(world.inTarget(QStringLiteral("maintenancetool.journal"))));

        const Run list = world.run(world.tool(), { "list" });
        QVERIFY2(list.exitCode == 0, qPrintable(describe(list)));
        QVERIFY2(list.out.contains(QLatin1String("maintenancetool.journal")),
            qPrintable(describe(list)));
        COMPARE_TREES(world.targetTree(), before);
        COMPARE_TREES(RunFixtures::tree(world.home()), homeBefore);
        QCOMPARE(readAll(world.inTarget(QStringLiteral("maintenancetool.dat"))), records);

        const Run purge = world.run(world.tool(), { "--confirm-command", "purge" });
        QVERIFY2(purge.exitCode == 0, qPrintable(describe(purge)));
        QVERIFY(!QFileInfo::exists(world.target()));
        COMPARE_TREES(RunFixtures::tree(world.home()), world.homeBefore());
    }

    void update_tornLastRecord_nextStartPutsBack_data()
    {
        QTest::addColumn<QString>("tear");
        // The other forms of a tear are read in tst_runrecovery; here the whole program.
        QTest::newRow("killed half way through a record") << QStringLiteral("half");
        QTest::newRow("power loss: the record's end never reached the disk")
            << QStringLiteral("zeros");
    }

    // An update killed while it wrote a journal record (as a kill between two pages of one
    // write, or a power loss, leaves it): the torn record announced what never began. The next
    // start drops it and puts the installed version back; then a purge removes everything.
    void update_tornLastRecord_nextStartPutsBack()
    {
        QFETCH(QString, tear);
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        const QMap<QString, QByteArray> before = world.targetTree();
        const QMap<QString, QByteArray> homeBefore = RunFixtures::tree(world.home());
        killHeld(world, world.tool(),
            repositoryArguments(m_repository2)
                << QStringLiteral("update") << QStringLiteral("HoldAt=2.0-5"));
        const QString journal = world.inTarget(QStringLiteral("maintenancetool.journal"));
        QByteArray bytes = readAll(journal);
        // The last whole record (not a note of a flush), written again as the record that was
        // being written.
        QByteArray record;
        for (const JournalForms::Record &whole : JournalForms::records(bytes)) {
            if (whole.type != JournalForms::FlushedType)
                record = bytes.mid(whole.offset, 12 + whole.payload.size());
        }
        QVERIFY(record.size() > 40);
        if (tear == QLatin1String("half"))
            record.truncate(record.size() / 2);
        else
            record.fill('\0');
        QVERIFY(SandrelFixtures::writeFile(journal, bytes + record).isEmpty());

        const Run list = world.run(world.tool(), { "list" });
        QVERIFY2(list.exitCode == 0, qPrintable(describe(list)));
        QVERIFY2(list.out.contains(QLatin1String("It is dropped.")), qPrintable(describe(list)));
        COMPARE_TREES(world.targetTree(), before);
        COMPARE_TREES(RunFixtures::tree(world.home()), homeBefore);
        const Run purge = world.run(world.tool(), { "--confirm-command", "purge" });
        QVERIFY2(purge.exitCode == 0, qPrintable(describe(purge)));
        QVERIFY(!QFileInfo::exists(world.target()));
    }

    // A writer that replaces a file by a rename stages it beside under "<name>.XXXXXX"; a run
    // killed while one of its steps wrote leaves that behind, in the home folder as in the
    // installation, also in a folder the run made. The next start removes those the run made
    // beside the files its steps name; one the user made before the run stays.
    void update_killed_removesWritersLeftovers()
    {
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        const QString mine = world.home() + QLatin1String("/.config/user.ini.mine01");
        QVERIFY(SandrelFixtures::writeFile(mine, "the user's copy\n").isEmpty());
        const QMap<QString, QByteArray> before = world.targetTree();
        const QMap<QString, QByteArray> homeBefore = RunFixtures::tree(world.home());

        killHeld(world,
            repositoryArguments(m_repository2)
                << QStringLiteral("update") << QStringLiteral("HoldAt=2.0-5"));
        // What the writers of the steps before the kill would have left.
        const QStringList leftovers { world.home() + QLatin1String("/.config/user.ini.Ab12Cd"),
            world.inTarget(QStringLiteral("pdata/p-copy.txt.Zx34Cv")),
            world.inTarget(QStringLiteral("app/p.txt.Qw12Er")) };
        for (const QString &leftover : leftovers)
            QVERIFY(SandrelFixtures::writeFile(leftover, "half written").isEmpty());

        const Run list = world.run(world.tool(), { "list" });
        QVERIFY2(list.exitCode == 0, qPrintable(describe(list)));
        COMPARE_TREES(world.targetTree(), before);
        COMPARE_TREES(RunFixtures::tree(world.home()), homeBefore);
    }

    // The user keeps copies of the record beside it under names like the writer's temporary
    // ones ("components.xml.backup"): the next start after a killed update leaves them.
    void update_killed_keepsUsersCopiesOfTheRecord()
    {
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        QStringList copies;
        for (const char *name : { "components.xml", "maintenancetool.dat" }) {
            const QString original = world.inTarget(QString::fromLatin1(name));
            copies.append(original + QLatin1String(".backup"));
            QVERIFY(QFile::copy(original, copies.constLast()));
        }
        const QMap<QString, QByteArray> before = world.targetTree();

        killHeld(world,
            repositoryArguments(m_repository2)
                << QStringLiteral("update") << QStringLiteral("HoldAt=2.0-5"));
        const Run list = world.run(world.tool(), { "list" });
        QVERIFY2(list.exitCode == 0, qPrintable(describe(list)));
        for (const QString &copy : qAsConst(copies))
            QVERIFY2(QFileInfo::exists(copy), qPrintable(copy));
        COMPARE_TREES(world.targetTree(), before);
    }

    // A file that the installed version rewrites in place and that has a second name (a hard
    // link the user made: ~/.profile kept in a folder of dotfiles): an update that fails or is
    // killed after the installed version's undo rewrote it leaves both names as they were, one
    // file with its old bytes.
    void update_failing_keepsHardLinkedFile_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("failed") << false;
        QTest::newRow("killed") << true;
    }

    void update_failing_keepsHardLinkedFile()
    {
        QFETCH(bool, killed);
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        const QString installed = world.home() + QLatin1String("/.profile");
        const QString linked = world.home() + QLatin1String("/dotfiles/profile");
        QVERIFY(QDir().mkpath(QFileInfo(linked).absolutePath()));
        QCOMPARE(
            ::link(QFile::encodeName(installed).constData(), QFile::encodeName(linked).constData()),
            0);
        const QMap<QString, QByteArray> before = world.targetTree();
        const QMap<QString, QByteArray> homeBefore = RunFixtures::tree(world.home());

        const QStringList arguments = repositoryArguments(m_repository2)
            << QStringLiteral("update")
            << (killed ? QStringLiteral("HoldAt=2.0-10") : QStringLiteral("FailAt=2.0-10"));
        if (killed) {
            killHeld(world, arguments);
            const Run list = world.run(world.tool(), { "list" });
            QVERIFY2(list.exitCode == 0, qPrintable(describe(list)));
        } else {
            const Run run = world.run(world.tool(), arguments);
            QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        }
        COMPARE_TREES(world.targetTree(), before);
        COMPARE_TREES(RunFixtures::tree(world.home()), homeBefore);
        QVERIFY(QFileInfo(installed).isFile());
        QCOMPARE(QFileInfo(installed).size(), QFileInfo(linked).size());
        struct stat first;
        struct stat second;
        QCOMPARE(::stat(QFile::encodeName(installed).constData(), &first), 0);
        QCOMPARE(::stat(QFile::encodeName(linked).constData(), &second), 0);
        QVERIFY(first.st_ino == second.st_ino);
    }

    void update_folderOnAnotherFileSystem_keptAndPutBack_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("fails at its last step") << QStringLiteral("failed");
        QTest::newRow("killed at its last step") << QStringLiteral("killed");
        QTest::newRow("succeeds") << QStringLiteral("succeeded");
    }

    // P's folder is a file system of its own (a tmpfs mounted inside the installation) holding
    // P 1.0's files, one of them edited by the user. An update that fails at its last step, or
    // is killed there and the next start undoes it, brings every file back, the edit included,
    // with its mode and times; one that succeeds leaves 2.0 whole there. Nothing kept stays, and
    // the folder is still the mounted file system.
    void update_folderOnAnotherFileSystem_keptAndPutBack()
    {
        QFETCH(QString, end);
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        const QString app = world.inTarget(QStringLiteral("app"));
        const QString installed = world.path(QStringLiteral("app-installed"));
        QVERIFY(QDir().rename(app, installed));
        QVERIFY(QDir().mkpath(app));
        if (::mount("sandrel-app", QFile::encodeName(app).constData(), "tmpfs",
                MS_NOSUID | MS_NODEV, "size=256m")
            != 0) {
            QSKIP("cannot mount a tmpfs here");
        }
        const auto unmount
            = qScopeGuard([&app]() { ::umount2(QFile::encodeName(app).constData(), MNT_DETACH); });
        QCOMPARE(QProcess::execute(QStringLiteral("cp"),
                     { QStringLiteral("-a"), installed + QLatin1String("/."), app }),
            0);
        const QString edited = app + QLatin1String("/p.txt");
        QFile file(edited);
        QVERIFY(file.open(QIODevice::Append));
        file.write("the user's edit\n");
        file.close();
        QCOMPARE(::chmod(QFile::encodeName(edited).constData(), 0640), 0);
        const struct timespec past[2] = { { 1000000000, 0 }, { 1000000000, 700 } };
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(edited).constData(), past, 0), 0);
        const auto status = [](const QString &path) {
            struct stat result
            {
            };
            ::lstat(QFile::encodeName(path).constData(), &result);
            return result;
        };
        const struct stat editedBefore = status(edited);
        const QMap<QString, QByteArray> before = world.targetTree();
        const QMap<QString, QByteArray> homeBefore = RunFixtures::tree(world.home());

        QStringList arguments = repositoryArguments(m_repository2) << QStringLiteral("update");
        if (end == QLatin1String("killed")) {
            killHeld(world, arguments << QStringLiteral("HoldAt=2.0-11"));
            const Run list = world.run(world.tool(), { "list" });
            QVERIFY2(list.exitCode == 0, qPrintable(describe(list)));
        } else {
            if (end == QLatin1String("failed"))
                arguments << QStringLiteral("FailAt=2.0-11");
            const Run run = world.run(world.tool(), arguments);
            QVERIFY2(run.exitCode == (end == QLatin1String("failed") ? 1 : 0),
                qPrintable(describe(run)));
        }
        QVERIFY(status(app).st_dev != status(world.target()).st_dev);
        if (end == QLatin1String("succeeded")) {
            const QString problem = inconsistency(world);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            QCOMPARE(readAll(app + QLatin1String("/y2.txt")), QByteArray("new in 2.0\n"));
            return;
        }
        COMPARE_TREES(world.targetTree(), before);
        COMPARE_TREES(RunFixtures::tree(world.home()), homeBefore);
        const struct stat editedAfter = status(edited);
        QCOMPARE(editedAfter.st_mode, editedBefore.st_mode);
        QCOMPARE(editedAfter.st_mtim.tv_sec, editedBefore.st_mtim.tv_sec);
        QCOMPARE(editedAfter.st_mtim.tv_nsec, editedBefore.st_mtim.tv_nsec);
        for (const char *leftover : { "maintenancetool.journal", "maintenancetool.kept" })
            QVERIFY2(!QFileInfo::exists(world.inTarget(QString::fromLatin1(leftover))), leftover);
        const Run list = world.run(world.tool(), { "list" });
        QVERIFY2(list.out.contains(QLatin1String("version=\"1.0\"")), qPrintable(describe(list)));
    }

    // An installation killed between two components (the hold comes before P's first
    // operation or after its last, with B installed on one side of it): the next start of the
    // installer on its target undoes the run from its journal before anything else, and
    // components.xml, which the killed run never wrote ahead of its data file, then lists
    // exactly what is there.
    void install_killedBetweenComponents_nextStartConsistent_data()
    {
        QTest::addColumn<QString>("holdAt");
        QTest::newRow("before P's first operation") << QStringLiteral("1.0-1");
        QTest::newRow("after P's last operation") << QStringLiteral("1.0-10");
    }

    void install_killedBetweenComponents_nextStartConsistent()
    {
        QFETCH(QString, holdAt);
        World world;
        killHeld(world, m_installer, installArguments(world) << QStringLiteral("HoldAt=") + holdAt);
        QVERIFY(QFileInfo::exists(world.inTarget(QStringLiteral("maintenancetool.journal"))));
        QVERIFY(!QFileInfo::exists(world.inTarget(QStringLiteral("components.xml"))));
        recoverAndPurge(world, QStringLiteral("held at %1: ").arg(holdAt));
    }

    // Many small components before P, their extractions announced ahead of their turn in
    // groups: killed at P's first operation, once all of them are unpacked and recorded in the
    // journal, the next start undoes every one of them before it installs anything, and
    // components.xml then lists exactly what is there.
    void install_killedAfterManyComponents_nextStartUndoesThemAll()
    {
        World world;
        killHeld(world, m_installer,
            QStringList { "--root", world.target() } + repositoryArguments(m_manySmall)
                + QStringList { "install", "P", "HoldAt=1.0-1" });
        QVERIFY(QFileInfo::exists(world.inTarget(QStringLiteral("maintenancetool.journal"))));
        QVERIFY(!QFileInfo::exists(world.inTarget(QStringLiteral("components.xml"))));
        for (int i = 0; i < SmallCount; ++i) {
            const QString file = QStringLiteral("s/S%1.txt").arg(i, 2, 10, QLatin1Char('0'));
            QVERIFY2(QFileInfo::exists(world.inTarget(file)), qPrintable(file));
        }

        // The installer on its target finishes the killed run first, then installs P and B.
        const Run again = world.run(m_installer, installArguments(world));
        QVERIFY2(again.exitCode == 0, qPrintable(describe(again)));
        QVERIFY2(!QFileInfo::exists(world.inTarget(QStringLiteral("s"))),
            qPrintable(RunFixtures::tree(world.target()).keys().join(QLatin1Char(' '))));
        LumoUpdater::LocalPackageHub hub;
        hub.setFileName(world.inTarget(QStringLiteral("components.xml")));
        QStringList listed;
        for (const LumoUpdater::LocalPackage &package : hub.packageInfos())
            listed.append(package.name);
        listed.sort();
        QCOMPARE(listed, QStringList({ "B", "P" }));
        recoverAndPurge(world, QStringLiteral("after many small components: "));
    }

    // The payloads arrive while the installation runs: killed once B, which P needs here, is
    // being unpacked while the server still holds P's payload, the next start of the installer
    // undoes B from the journal before anything else. P comes without its script here: a
    // component with a script makes its operations before the first step, so the run would wait
    // for its payload before B.
    void install_killedWhilePayloadsArrive_nextStartUndoes()
    {
        const QString built = m_work->path() + QLatin1String("/served");
        if (!QFileInfo::exists(built)) {
            Component p = packedP();
            p.extraXml.clear();
            p.meta.clear();
            p.dependencies.append(QStringLiteral("B"));
            const QString error = makeRepository(
                built, m_work->path() + QLatin1String("/packagesServed"), { p, componentB() });
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        HostileHttpServer server;
        QDirIterator files(built, QDir::Files, QDirIterator::Subdirectories);
        QString held;
        while (files.hasNext()) {
            const QString path = files.next();
            const QString relative = QDir(built).relativeFilePath(path);
            const QString copy = server.documentRoot() + QLatin1Char('/') + relative;
            QVERIFY(QDir().mkpath(QFileInfo(copy).absolutePath()));
            QVERIFY(QFile::copy(path, copy));
            if (relative.startsWith(QLatin1String("P/")) && relative.endsWith(QLatin1String(".7z"))
                && !relative.endsWith(QLatin1String("meta.7z"))) {
                held = QLatin1Char('/') + relative;
            }
        }
        QVERIFY(!held.isEmpty());
        QVERIFY(server.setRule(held, HostileHttpServer::Behaviour::Held));
        QVERIFY2(server.start(), qPrintable(server.errorText()));

        World world;
        QTemporaryDir tmp;
        QProcessEnvironment environment = world.environment();
        environment.insert(QStringLiteral("TMPDIR"), tmp.path());
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(m_installer,
            { "--root", world.target(), "--accept-licenses", "--confirm-command",
                "--set-temp-repository", server.url(QString()).toString(), "install", "P" });
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(world.inTarget(QStringLiteral("b/b.txt")))
                || process.state() == QProcess::NotRunning,
            qPrintable(QString::fromLocal8Bit(process.readAll().right(1500))), Deadline::Hang);
        QVERIFY2(process.state() != QProcess::NotRunning,
            qPrintable(QString::fromLocal8Bit(process.readAll().right(1500))));
        ::kill(pid_t(process.processId()), SIGKILL);
        QVERIFY(process.waitForFinished(Deadline::Hang));
        QVERIFY(!QFileInfo::exists(world.inTarget(QStringLiteral("app/p.txt"))));
        QVERIFY(QFileInfo::exists(world.inTarget(QStringLiteral("maintenancetool.journal"))));
        QVERIFY(!QFileInfo::exists(world.inTarget(QStringLiteral("components.xml"))));
        recoverAndPurge(world, QStringLiteral("killed while P's payload was held: "));
    }

    // The random kills, one function per kind so that the shares of the program run them side
    // by side.
    void kill_install_data() { killTrials_data(); }
    void kill_install() { killTrial(Kind::Install); }
    void kill_update_data() { killTrials_data(); }
    void kill_update() { killTrial(Kind::Update); }
    void kill_remove_data() { killTrials_data(); }
    void kill_remove() { killTrial(Kind::Remove); }
    void kill_purge_data() { killTrials_data(); }
    void kill_purge() { killTrial(Kind::Purge); }
    // Many small components whose extractions are announced ahead in groups.
    void kill_installMany_data() { killTrials_data(); }
    void kill_installMany() { killTrial(Kind::InstallMany); }

    // A user's own file where the update installs one is kept beside it under a free name, a
    // warning names both, and removing the component puts it back.
    void update_userFileAtNewPath_keptBeside()
    {
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        const QString mine = world.inTarget(QStringLiteral("app/y2.txt"));
        QVERIFY(SandrelFixtures::writeFile(mine, "mine\n").isEmpty());
        QVERIFY(
            SandrelFixtures::writeFile(mine + QLatin1String(".user-backup"), "older\n").isEmpty());

        const Run update = world.run(
            world.tool(), repositoryArguments(m_repository2) << QStringLiteral("update"));
        QVERIFY2(update.exitCode == 0, qPrintable(describe(update)));
        QCOMPARE(readAll(mine), QByteArray("new in 2.0\n"));
        QCOMPARE(readAll(mine + QLatin1String(".user-backup-2")), QByteArray("mine\n"));
        QCOMPARE(readAll(mine + QLatin1String(".user-backup")), QByteArray("older\n"));
        QVERIFY2(update.out.contains(QLatin1Char('"') + mine + QLatin1Char('"'))
                && update.out.contains(mine + QLatin1String(".user-backup-2")),
            qPrintable(describe(update)));

        const Run remove = world.run(world.tool(), { "--confirm-command", "rm", "P" });
        QVERIFY2(remove.exitCode == 0, qPrintable(describe(remove)));
        QCOMPARE(readAll(mine), QByteArray("mine\n"));
        QVERIFY(!QFileInfo::exists(mine + QLatin1String(".user-backup-2")));
        QCOMPARE(readAll(mine + QLatin1String(".user-backup")), QByteArray("older\n"));
        COMPARE_TREES(RunFixtures::tree(world.home()), world.homeBefore());
    }

    // The free blocks of the installation's disk, with those of the log each run rewrites.
    static qint64 freeBlocks(const World &world)
    {
        struct statvfs disk;
        struct stat log;
        if (::statvfs(QFile::encodeName(world.target()).constData(), &disk) != 0)
            return -1;
        const QByteArray logPath = QFile::encodeName(world.inTarget("InstallationLog.txt"));
        const qint64 logBlocks = ::stat(logPath.constData(), &log) == 0
            ? qint64(log.st_blocks) * 512 / qint64(disk.f_bsize)
            : 0;
        return qint64(disk.f_bfree) + logBlocks;
    }

    // The update is killed as its commit begins, moves the data file or writes the record of
    // components (the moment a name appears in the installation): the next start finishes or
    // undoes it, and the installation is one version or the other, whole.
    void update_killedInCommit_isOneVersion_data()
    {
        QTest::addColumn<QString>("appears");
        QTest::newRow("data file staged") << QStringLiteral("maintenancetool.dat.new");
        QTest::newRow("data file moved") << QStringLiteral("maintenancetool.dat");
        QTest::newRow("record being written") << QStringLiteral("components.xml.");
    }

    void update_killedInCommit_isOneVersion()
    {
        QFETCH(QString, appears);
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));

        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        QVERIFY(watch >= 0);
        const auto closeWatch = qScopeGuard([watch]() { ::close(watch); });
        QVERIFY(::inotify_add_watch(
                    watch, QFile::encodeName(world.target()).constData(), IN_CREATE | IN_MOVED_TO)
            >= 0);
        QTemporaryDir tmp;
        QProcessEnvironment environment = world.environment();
        environment.insert(QStringLiteral("TMPDIR"), tmp.path());
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(world.tool(), repositoryArguments(m_repository2) << QStringLiteral("update"));
        QVERIFY(process.waitForStarted());
        bool killed = false;
        QDeadlineTimer deadline(Deadline::Program);
        while (!killed && process.state() == QProcess::Running && !deadline.hasExpired()) {
            struct pollfd ready = { watch, POLLIN, 0 };
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            alignas(struct inotify_event) char buffer[16384];
            const ssize_t length = ::read(watch, buffer, sizeof buffer);
            for (ssize_t offset = 0; length > 0 && offset < length;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + offset);
                const QString name = event->len ? QFile::decodeName(event->name) : QString();
                if (!killed
                    && (name == appears
                        || (appears.endsWith(QLatin1Char('.')) && name.startsWith(appears)))) {
                    ::kill(pid_t(process.processId()), SIGKILL);
                    killed = true;
                }
                offset += ssize_t(sizeof(struct inotify_event) + event->len);
            }
        }
        QVERIFY(process.waitForFinished(Deadline::Hang));
        QVERIFY2(killed, qPrintable(QStringLiteral("%1 never appeared").arg(appears)));
        recoverAndPurge(world, appears + QLatin1String(": "));
    }

    void install_killedAfterCommit_nextInstallerReportsInstalled_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("file"); // the call's first name
        QTest::newRow("data file moved")
            << QStringLiteral("rename") << QStringLiteral("maintenancetool.dat.new");
        QTest::newRow("tool moved")
            << QStringLiteral("rename") << QStringLiteral("maintenancetool.new");
        QTest::newRow("journal removed")
            << QStringLiteral("unlink") << QStringLiteral("maintenancetool.journal");
    }

    // An installer killed after its commit, as it moves a staged file into place or removes
    // its journal (strace sends the kill as the call on that name begins). The installer started
    // again on the same target finishes the installation from the journal and reports it installed
    // with exit 0; P and B are whole, and the tool works.
    void install_killedAfterCommit_nextInstallerReportsInstalled()
    {
        QFETCH(QString, call);
        QFETCH(QString, file);
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        if (strace.isEmpty())
            QSKIP("strace, which kills the run at the call, is not installed");
        World world;
        const Run killed = SandrelRun::runSandrel(
            QStringList { "-f", "-qq", "-o", "/dev/null", "-P", world.inTarget(file), "-e",
                "trace=" + call, "-e", "inject=" + call + ":signal=KILL", m_installer }
                + installArguments(world),
            tracedBy(strace, world));
        QVERIFY2(killed.exitStatus == QProcess::CrashExit || killed.exitCode != 0,
            qPrintable(describe(killed)));
        QVERIFY2(QFileInfo::exists(world.inTarget(QStringLiteral("maintenancetool.journal"))),
            qPrintable(describe(killed)));

        const Run again = world.run(m_installer, installArguments(world));
        QVERIFY2(again.exitCode == 0, qPrintable(describe(again)));
        QVERIFY2((again.out + again.err).contains(QLatin1String("it is installed")),
            qPrintable(describe(again)));
        const QString problem = inconsistency(world);
        QVERIFY2(problem.isEmpty(), qPrintable(problem + describe(again)));
        QVERIFY(QFileInfo::exists(world.inTarget(QStringLiteral("app/p.txt"))));
        QVERIFY(QFileInfo::exists(world.inTarget(QStringLiteral("b/b.txt"))));
        const Run list = world.run(world.tool(), { "list" });
        QVERIFY2(list.exitCode == 0 && list.out.contains(QLatin1String("1.0")),
            qPrintable(describe(list)));
    }

    // An update whose steps write in a home folder on a file system of its own: before the
    // commit record reaches the journal, the file systems of the installation and of the home
    // are synced (a trace of the run's system calls shows both before that write), so a power
    // loss cannot leave a commit behind with the home's new files lost.
    void update_commitFollowsTheSyncOfEveryFileSystemWritten()
    {
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        if (strace.isEmpty())
            QSKIP("strace, which traces the run, is not installed");
        World world;
        // Root's like any home the run takes as it is: a tmpfs is open to every user (1777)
        // unless told otherwise.
        if (::mount("sandrel-home", QFile::encodeName(world.home()).constData(), "tmpfs",
                MS_NOSUID | MS_NODEV, "size=512m,mode=0755")
            != 0) {
            QSKIP("cannot mount a tmpfs here");
        }
        const auto unmount = qScopeGuard(
            [&world]() { ::umount2(QFile::encodeName(world.home()).constData(), MNT_DETACH); });
        makeHome(world.home());
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));

        const QString trace = world.path(QStringLiteral("update.trace"));
        const SandrelRun::Options options = tracedBy(strace, world);
        const Run update
            = SandrelRun::runSandrel(QStringList { "-f", "-qq", "-y", "-o", trace, "-e",
                                         "trace=syncfs,write,rename", world.tool() }
                    + repositoryArguments(m_repository2) + QStringList { "update" },
                options);
        QVERIFY2(update.exitCode == 0, qPrintable(describe(update)));

        // The commit is the journal's last record, the run's last write before the staged data
        // file moves (the journal, made under no name, shows as a deleted file in the trace).
        const QStringList lines = QString::fromLocal8Bit(readAll(trace)).split(QLatin1Char('\n'));
        const QString staged = world.inTarget(QStringLiteral("maintenancetool.dat.new"));
        int moved = -1;
        for (int i = 0; i < lines.size() && moved < 0; ++i) {
            if (lines.at(i).contains(QLatin1String("rename(\"") + staged + QLatin1Char('"')))
                moved = i;
        }
        QVERIFY2(moved > 0, qPrintable(trace));
        // After the commit comes only the note of the flush that made it durable (a record of
        // its own: 12 bytes of header and 9 of payload).
        const auto flushNote = [](const QString &line) {
            return line.contains(QLatin1String("\"\\t\\0\\0\\0"))
                && line.endsWith(QLatin1String(", 21) = 21"));
        };
        int commit = -1;
        for (int i = moved; i >= 0 && commit < 0; --i) {
            if (lines.at(i).contains(QLatin1String("write(")) && !flushNote(lines.at(i)))
                commit = i;
        }
        QVERIFY2(commit > 0 && lines.at(commit).contains(QLatin1String("<Packages>")),
            qPrintable(lines.value(commit)));
        const auto syncedBefore = [&](const QString &folder) {
            for (int i = 0; i < commit; ++i) {
                if (lines.at(i).contains(QLatin1String("syncfs("))
                    && lines.at(i).contains(QLatin1Char('<') + folder)) {
                    return true;
                }
            }
            return false;
        };
        QVERIFY2(syncedBefore(world.target()), "the installation's file system");
        QVERIFY2(syncedBefore(world.home()), "the home's file system");
    }

    void update_dataFileMoveFailsAfterCommit_completedNowOrAtNextStart_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("once"); // or every time, the run's own retry too
        QTest::addColumn<bool>("stagedLost");
        QTest::newRow("EXDEV") << QStringLiteral("EXDEV") << false << false;
        QTest::newRow("EACCES") << QStringLiteral("EACCES") << false << false;
        QTest::newRow("EXDEV, then the staged file lost")
            << QStringLiteral("EXDEV") << false << true;
        QTest::newRow("EXDEV once") << QStringLiteral("EXDEV") << true << false;
        QTest::newRow("EACCES once") << QStringLiteral("EACCES") << true << false;
    }

    // The move of the staged data file over the old one fails after the run's commit (the
    // rename is failed by strace, the first time or every time). The update is in effect,
    // and the run says so with exit 0: it completes the move from its journal as the next start
    // would, and where that fails too, the journal, the staged file and the kept version stay
    // for the next start, which completes it. Either way 2.0 is whole, and its removal removes
    // all of it. A staged file that is lost meanwhile is not passed over: the next start
    // refuses, naming it, and keeps the journal and the kept version.
    void update_dataFileMoveFailsAfterCommit_completedNowOrAtNextStart()
    {
        QFETCH(QString, error);
        QFETCH(bool, once);
        QFETCH(bool, stagedLost);
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        if (strace.isEmpty())
            QSKIP("strace, which fails the rename, is not installed");
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        const QString dataFile = world.inTarget(QStringLiteral("maintenancetool.dat"));
        const SandrelRun::Options options = tracedBy(strace, world);
        // Only the move of the staged data file fails: the rename(2) whose first name it is (it
        // is staged under that name by a renameat2(2)).
        const Run update = SandrelRun::runSandrel(
            QStringList { "-f", "-qq", "-o", "/dev/null", "-P", dataFile + QLatin1String(".new"),
                "-e", "trace=rename", "-e",
                "inject=rename:error=" + error + (once ? QLatin1String(":when=1") : QString()),
                world.tool() }
                + repositoryArguments(m_repository2) + QStringList { "update" },
            options);
        QVERIFY2(update.exitCode == 0, qPrintable(describe(update)));
        QVERIFY2((update.out + update.err).contains(QLatin1String("are in effect")),
            qPrintable(describe(update)));
        if (once) {
            const QString problem = inconsistency(world);
            QVERIFY2(problem.isEmpty(), qPrintable(problem + describe(update)));
            QVERIFY(!QFileInfo::exists(dataFile + QLatin1String(".new")));
        } else {
            QVERIFY2((update.out + update.err)
                         .contains(QLatin1String("The next start of the maintenance tool "
                                                 "completes the changes")),
                qPrintable(describe(update)));
            QVERIFY(QFileInfo::exists(world.inTarget(QStringLiteral("maintenancetool.journal"))));
            QVERIFY(QFileInfo::exists(world.inTarget(QStringLiteral("maintenancetool.kept"))));
            QVERIFY2(
                QFileInfo::exists(dataFile + QLatin1String(".new")), qPrintable(describe(update)));
        }

        if (stagedLost) {
            QVERIFY(QFile::remove(dataFile + QLatin1String(".new")));
            const QMap<QString, QByteArray> before = world.targetTree();
            const Run list = world.run(world.tool(), { "list" });
            QVERIFY2(list.exitCode == 1, qPrintable(describe(list)));
            QVERIFY2((list.out + list.err).contains(dataFile + QLatin1String(".new"))
                    && (list.out + list.err).contains(QLatin1String("is missing")),
                qPrintable(describe(list)));
            COMPARE_TREES(world.targetTree(), before);
            return;
        }
        const Run list = world.run(world.tool(), { "list" });
        QVERIFY2(list.exitCode == 0, qPrintable(describe(list)));
        QVERIFY2(list.out.contains(QLatin1String("P")) && list.out.contains(QLatin1String("2.0")),
            qPrintable(describe(list)));
        const QString problem = inconsistency(world);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(readAll(world.inTarget(QStringLiteral("app/y2.txt"))), QByteArray("new in 2.0\n"));
        // The data file names 2.0's operations: removing P removes its files.
        const Run remove = world.run(world.tool(), { "--confirm-command", "rm", "P" });
        QVERIFY2(remove.exitCode == 0, qPrintable(describe(remove)));
        QVERIFY(!QFileInfo::exists(world.inTarget(QStringLiteral("app/y2.txt"))));
        QVERIFY(!QFileInfo::exists(world.inTarget(QStringLiteral("app/p.txt"))));
    }

    // An update whose kept files cannot be deleted once it has committed (each deletion in the
    // kept tree is failed with ENOSPC by strace, as on a full disk): the update is in effect and
    // ends with 0; its journal stays with the kept files, and the next start finishes the run
    // again and deletes them. 2.0 is whole, and its removal removes all of it.
    void update_keptFilesUndeletableAfterCommit_nextStartRemovesThem()
    {
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        if (strace.isEmpty())
            QSKIP("strace, which fails the deletions, is not installed");
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        const QString kept = world.inTarget(QStringLiteral("maintenancetool.kept"));
        const Run update = SandrelRun::runSandrel(
            QStringList { "-f", "-qq", "-o", "/dev/null", "-P", kept + QLatin1String("/tree"), "-e",
                "trace=unlinkat", "-e", "inject=unlinkat:error=ENOSPC", world.tool() }
                + repositoryArguments(m_repository2) + QStringList { "update" },
            tracedBy(strace, world));
        QVERIFY2(update.exitCode == 0, qPrintable(describe(update)));
        QVERIFY(QFileInfo::exists(kept));
        QVERIFY(QFileInfo::exists(world.inTarget(QStringLiteral("maintenancetool.journal"))));

        const Run list = world.run(world.tool(), { "list" });
        QVERIFY2(list.exitCode == 0, qPrintable(describe(list)));
        QVERIFY2(list.out.contains(QLatin1String("P")) && list.out.contains(QLatin1String("2.0")),
            qPrintable(describe(list)));
        const QString problem = inconsistency(world);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const Run remove = world.run(world.tool(), { "--confirm-command", "rm", "P" });
        QVERIFY2(remove.exitCode == 0, qPrintable(describe(remove)));
        QVERIFY(!QFileInfo::exists(world.inTarget(QStringLiteral("app/y2.txt"))));
        QVERIFY(!QFileInfo::exists(world.inTarget(QStringLiteral("app/p.txt"))));
    }

    // A purge killed after its journal began but before its list of undos reached the disk had
    // undone nothing yet (the journal holds only the run's first record, as written here): the
    // next start keeps the installation whole, the home folder as the installation left it, and
    // a purge then removes it all.
    void purge_killedBeforeItsList_keepsInstallation()
    {
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        const QMap<QString, QByteArray> installed = world.targetTree();
        const QMap<QString, QByteArray> installedHome = RunFixtures::tree(world.home());

        const Nuvex::RunJournal::Begin begin = purgeBegin(world);
        try {
            Nuvex::RunJournal::create(Nuvex::RunJournal::pathFor(begin.dataFile), begin);
        } catch (const Nuvex::Error &error) {
            QFAIL(qPrintable(error.message()));
        }

        const Run list = world.run(world.tool(), { "list" });
        QVERIFY2(list.exitCode == 0, qPrintable(describe(list)));
        COMPARE_TREES(world.targetTree(), installed);
        COMPARE_TREES(RunFixtures::tree(world.home()), installedHome);
        recoverAndPurge(world, QString());
    }

    // A purge killed after its list of undos was written leaves, in the temporary folder, the
    // lock file of the tool and the private copies of settings of the run. The next start
    // finishes the purge, the tool included: it removes those before it removes anything of
    // the installation, so that a kill of that start too leaves nothing for nobody.
    void purge_recoveryClearsLeftoversOfEndedRunsFirst_data()
    {
        QTest::addColumn<QString>("leftover");
        QTest::newRow("lock file of a dead tool") << QStringLiteral("maintenancetool1234865.lock");
        QTest::newRow("private copy of an ended run") << QStringLiteral("settings-Ab12Cd");
    }

    void purge_recoveryClearsLeftoversOfEndedRunsFirst()
    {
        QFETCH(QString, leftover);
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));

        const Nuvex::RunJournal::Begin begin = purgeBegin(world);
        try {
            Nuvex::RunJournal::create(Nuvex::RunJournal::pathFor(begin.dataFile), begin)
                ->purgeList({});
        } catch (const Nuvex::Error &error) {
            QFAIL(qPrintable(error.message()));
        }

        // The killed run: a process that has ended.
        QProcess ended;
        ended.start(QStringLiteral("true"), QStringList());
        QVERIFY(ended.waitForStarted());
        const QByteArray endedPid = QByteArray::number(ended.processId());
        QVERIFY(ended.waitForFinished(Deadline::Program));
        QTemporaryDir tmp;
        const QString path = tmp.filePath(leftover);
        if (leftover.endsWith(QLatin1String(".lock"))) {
            QVERIFY(SandrelFixtures::writeFile(path, endedPid).isEmpty());
        } else {
            QVERIFY(QDir().mkdir(path));
            QVERIFY(QFile::setPermissions(
                path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
            const QByteArray bootId = readAll(QStringLiteral("/proc/sys/kernel/random/boot_id"));
            QVERIFY(SandrelFixtures::writeFile(
                path + QStringLiteral("/.owner"), endedPid + " 1 " + bootId.trimmed() + '\n')
                        .isEmpty());
            QVERIFY(SandrelFixtures::writeFile(path + QStringLiteral("/user.ini"), QByteArray())
                        .isEmpty());
        }

        // One queue keeps the order of what happens in both folders.
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        QVERIFY(watch >= 0);
        const auto closeWatch = qScopeGuard([watch]() { ::close(watch); });
        const int inTmp = ::inotify_add_watch(
            watch, QFile::encodeName(tmp.path()).constData(), IN_DELETE | IN_MOVED_FROM);
        const int inTarget
            = ::inotify_add_watch(watch, QFile::encodeName(world.target()).constData(),
                IN_DELETE | IN_MOVED_FROM | IN_MOVE_SELF | IN_DELETE_SELF);
        QVERIFY(inTmp >= 0 && inTarget >= 0);

        QProcessEnvironment environment = world.environment();
        environment.insert(QStringLiteral("TMPDIR"), tmp.path());
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(world.tool(), { "list" });
        QVERIFY(process.waitForStarted());
        QVERIFY(process.waitForFinished(Deadline::Program));
        const QString out = QString::fromLocal8Bit(process.readAll());
        QVERIFY2(!QFileInfo::exists(world.target()), qPrintable(out.right(3000)));
        const QStringList left
            = QDir(tmp.path())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QVERIFY2(left.isEmpty(),
            qPrintable(left.join(QLatin1Char(' ')) + QLatin1Char('\n') + out.right(3000)));

        int leftoverGone = -1;
        int targetTouched = -1;
        int index = 0;
        alignas(struct inotify_event) char buffer[16384];
        for (ssize_t length; (length = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (ssize_t offset = 0; offset < length; ++index) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + offset);
                if (event->wd == inTmp && leftoverGone < 0 && event->len
                    && QFile::decodeName(event->name) == leftover) {
                    leftoverGone = index;
                }
                if (event->wd == inTarget && targetTouched < 0)
                    targetTouched = index;
                offset += ssize_t(sizeof(struct inotify_event) + event->len);
            }
        }
        QVERIFY2(leftoverGone >= 0 && targetTouched >= 0, qPrintable(out.right(3000)));
        QVERIFY2(leftoverGone < targetTouched, qPrintable(out.right(3000)));
    }

    // A removal killed while it keeps aside a copy of a file outside the installation (the
    // backup of ~/.profile that the record's undo writes back, large enough to take a while):
    // the next start puts back no part of a copy, and the record still undoes the file exactly.
    void remove_killedWhileKeepingCopy_putsBackNoPart()
    {
        World world;
        const QString profile = world.home() + QLatin1String("/.profile");
        QByteArray large = "# the user's profile\n";
        while (large.size() < 32 * 1024 * 1024)
            large += QByteArray("# a long comment of the user's, one of many\n").repeated(4096);
        QVERIFY(SandrelFixtures::writeFile(profile, large).isEmpty());
        const QMap<QString, QByteArray> homeBefore = RunFixtures::tree(world.home());
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        QString backup;
        for (const QString &name :
            QDir(world.home())
                .entryList({ QStringLiteral(".profile.*") }, QDir::Files | QDir::Hidden))
            backup = name;
        QVERIFY2(!backup.isEmpty(), "the installation left no backup of ~/.profile");

        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        QVERIFY(watch >= 0);
        const auto closeWatch = qScopeGuard([watch]() { ::close(watch); });
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(world.home()).constData(), IN_ACCESS)
            >= 0);
        QTemporaryDir tmp;
        QProcessEnvironment environment = world.environment();
        environment.insert(QStringLiteral("TMPDIR"), tmp.path());
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(world.tool(), { "--confirm-command", "rm", "P" });
        QVERIFY(process.waitForStarted());
        bool killed = false;
        QDeadlineTimer deadline(Deadline::Program);
        while (!killed && process.state() == QProcess::Running && !deadline.hasExpired()) {
            struct pollfd ready = { watch, POLLIN, 0 };
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            alignas(struct inotify_event) char buffer[16384];
            const ssize_t length = ::read(watch, buffer, sizeof buffer);
            for (ssize_t offset = 0; length > 0 && offset < length;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + offset);
                if (!killed && event->len && QFile::decodeName(event->name) == backup) {
                    ::kill(pid_t(process.processId()), SIGKILL);
                    killed = true;
                }
                offset += ssize_t(sizeof(struct inotify_event) + event->len);
            }
        }
        QVERIFY(process.waitForFinished(Deadline::Hang));
        QVERIFY2(killed, "the backup of ~/.profile was never read");

        const Run list = world.run(world.tool(), { "list" });
        QVERIFY2(list.exitCode == 0, qPrintable(describe(list)));
        const QString problem = inconsistency(world);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const Run purge = world.run(world.tool(), { "--confirm-command", "purge" });
        QVERIFY2(purge.exitCode == 0, qPrintable(describe(purge)));
        QVERIFY(!QFileInfo::exists(world.target()));
        COMPARE_TREES(RunFixtures::tree(world.home()), homeBefore);
    }

    // A journal whose program names a variable the next start does not know (written before
    // commands were kept filled in, or by hand): the program is not run with the variable as
    // nothing.
    void journal_commandWithUnknownVariable_notRun()
    {
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        const QString ran = world.path(QStringLiteral("ran"));
        Nuvex::RunJournal::Begin begin;
        begin.kind = Nuvex::RunJournal::Kind::Maintenance;
        begin.target = world.target();
        begin.dataFile = world.inTarget(QStringLiteral("maintenancetool.dat"));
        begin.componentsFile = world.inTarget(QStringLiteral("components.xml"));
        begin.toolExecutable = world.tool();
        begin.stagedFiles = QStringList { begin.dataFile, begin.toolExecutable };
        try {
            std::unique_ptr<Nuvex::RunJournal> journal
                = Nuvex::RunJournal::create(Nuvex::RunJournal::pathFor(begin.dataFile), begin);
            journal->operation(0, Nuvex::RunJournal::Phase::Done, QStringLiteral("Execute"),
                QStringLiteral("<operation><arguments><argument>/bin/sh</argument><argument>-c"
                               "</argument><argument>true</argument><argument>UNDOEXECUTE"
                               "</argument><argument>/bin/sh</argument><argument>-c</argument>"
                               "<argument>echo ran &gt; @NoSuchVariable@%1</argument>"
                               "</arguments></operation>")
                    .arg(ran));
        } catch (const Nuvex::Error &error) {
            QFAIL(qPrintable(error.message()));
        }

        const Run list = world.run(world.tool(), { "list" });
        QVERIFY2(list.exitCode == 0, qPrintable(describe(list)));
        QVERIFY2(list.out.contains(QLatin1String("@NoSuchVariable@")), qPrintable(describe(list)));
        QVERIFY(!QFileInfo::exists(ran));
        QVERIFY(!QFileInfo::exists(world.inTarget(QStringLiteral("maintenancetool.journal"))));
    }

    // An update on a disk that fills while it writes its journal, keeps the installed version
    // aside or unpacks the new one: exit 1 naming the full disk, and the installation, the home
    // folder and the free space as before.
    void update_diskFull_keepsInstalledVersion_data()
    {
        QTest::addColumn<qint64>("left");
        QTest::newRow("nothing left") << qint64(0);
        QTest::newRow("a few blocks") << qint64(16 * 1024);
        QTest::newRow("room for the journal") << qint64(256 * 1024);
        QTest::newRow("half the new payload") << qint64(8 * 1024 * 1024);
    }

    void update_diskFull_keepsInstalledVersion()
    {
        QFETCH(qint64, left);
        World world;
        QVERIFY(QDir().mkpath(world.target()));
        // Only the owner writes the target (a tmpfs is open to everyone by default), as root
        // demands of a target.
        if (::mount("sandrel-small", QFile::encodeName(world.target()).constData(), "tmpfs",
                MS_NOSUID | MS_NODEV, "size=160m,mode=0755")
            != 0) {
            QSKIP("cannot mount a small tmpfs here");
        }
        const auto unmount = qScopeGuard(
            [&world]() { ::umount2(QFile::encodeName(world.target()).constData(), MNT_DETACH); });
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        // The rest of the disk is taken by a file of the user's.
        const QString filler = world.inTarget(QStringLiteral("filler"));
        {
            QFile file(filler);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const QByteArray block(64 * 1024, 'f');
            while (file.write(block) == block.size() && file.flush()) { }
            file.close();
        }
        const qint64 filled = QFileInfo(filler).size();
        QVERIFY2(::truncate(QFile::encodeName(filler).constData(), off_t(filled - left)) == 0,
            qPrintable(QString::number(filled)));
        const qint64 freeBefore = freeBlocks(world);
        const QMap<QString, QByteArray> before = world.targetTree();
        const QMap<QString, QByteArray> homeBefore = RunFixtures::tree(world.home());

        const Run run = world.run(world.tool(),
            repositoryArguments(m_repository2) + QStringList { "--no-size-checking", "update" });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2((run.out + run.err).contains(QLatin1String("No space left on device")),
            qPrintable(describe(run)));
        COMPARE_TREES(world.targetTree(), before);
        COMPARE_TREES(RunFixtures::tree(world.home()), homeBefore);
        QCOMPARE(freeBlocks(world), freeBefore);
        const Run list = world.run(world.tool(), { "list" });
        QVERIFY2(list.exitCode == 0 && list.out.contains(QLatin1String("version=\"1.0\"")),
            qPrintable(describe(list)));
    }

    // The file replaced by a copy of itself, as one copied in by hand: the room kept past its
    // end stays behind.
    static bool replacedByCopy(const QString &path)
    {
        const QString copy = path + QLatin1String(".copy");
        return SandrelFixtures::writeFile(copy, readAll(path)).isEmpty()
            && ::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData())
            == 0;
    }

    // The bytes that a run refused for a full disk says to free (a byte more than it shows);
    // 0 when it says none.
    static qint64 bytesToFree(const Run &run)
    {
        const QRegularExpression refusal(
            QStringLiteral("No space left on device\\. Free at least ([0-9.]+) KB"));
        const QRegularExpressionMatch match = refusal.match(run.out + run.err);
        return match.hasMatch() ? qint64(match.captured(1).toDouble() * 1024) + 1 : 0;
    }

    static qint64 freeBytes(const QString &folder)
    {
        struct statvfs disk;
        if (::statvfs(QFile::encodeName(folder).constData(), &disk) != 0)
            return -1;
        return qint64(disk.f_bavail) * qint64(disk.f_frsize);
    }

    // A purge whose undo of P's settings step writes the user's settings file whole, but whose
    // sync of the folder after the rename fails (EIO, sent by strace): the file holds the user's
    // values again, and the purge's report says so and that the disk failed, not that the file
    // is left as it was. The purge ends with 1; everything else is gone.
    void purge_settingsWrittenButFolderSyncFails_reportsItWritten()
    {
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        if (strace.isEmpty())
            QSKIP("strace, which fails the sync, is not installed");
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        const QString config = world.home() + QLatin1String("/.config");
        const QByteArray written = readAll(config + QLatin1String("/user.ini"));
        QVERIFY(written.contains("version=1.0"));

        const Run purge = SandrelRun::runSandrel(
            QStringList { "-f", "-qq", "-o", "/dev/null", "-P", config, "-e", "trace=fsync", "-e",
                "inject=fsync:error=EIO:when=1", world.tool(), "--confirm-command", "purge" },
            tracedBy(strace, world));
        QVERIFY2(purge.exitCode == 1, qPrintable(describe(purge)));
        const QString output = purge.out + purge.err;
        QVERIFY2(output.contains(QLatin1String("these steps were undone, but the disk reported an "
                                               "error as it was to keep what they wrote")),
            qPrintable(describe(purge)));
        QVERIFY2(output.contains(QLatin1String("holds the new values, but the disk reported an "
                                               "error as it was to keep them: Input/output error")),
            qPrintable(describe(purge)));
        QVERIFY2(!output.contains(QLatin1String("should have removed is still there")),
            qPrintable(describe(purge)));
        QVERIFY2(!output.contains(QLatin1String("Cannot write settings file")),
            qPrintable(describe(purge)));
        // What the report says: the user's own values are back.
        COMPARE_TREES(RunFixtures::tree(world.home()), world.homeBefore());
        QVERIFY(!QFileInfo::exists(world.target()));
    }

    void install_killedBeforeJournalNamed_nextStartRemovesFoldersMade_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("usersFile");
        const QString journal = QStringLiteral("T/maintenancetool.journal");
        QTest::newRow("at the target's mkdir")
            << QStringLiteral("mkdir") << QStringLiteral("T") << false;
        QTest::newRow("at the journal's naming") << QStringLiteral("linkat") << journal << false;
        QTest::newRow("at the journal's naming, a file of the user's above")
            << QStringLiteral("linkat") << journal << true;
    }

    // An installation into a folder whose parents do not exist either, killed (strace sends the
    // kill as the call begins) after it made some of them and before its journal, which would
    // name them, has its name: the next start of a run of this user's removes them, as they are
    // empty. A folder where the user put something meanwhile stays, with the folders above it.
    void install_killedBeforeJournalNamed_nextStartRemovesFoldersMade()
    {
        QFETCH(QString, call);
        QFETCH(QString, path);
        QFETCH(bool, usersFile);
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        if (strace.isEmpty())
            QSKIP("strace, which kills the run at the call, is not installed");
        World world;
        const QString above = world.path(QStringLiteral("above"));
        const QString target = above + QLatin1String("/a/b/T");
        const QString tmp = world.path(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        SandrelRun::Options traced = tracedBy(strace, world);
        traced.tmpDir = tmp;
        const Run killed = SandrelRun::runSandrel(
            QStringList { "-f", "-qq", "-o", "/dev/null", "-P",
                above + QLatin1String("/a/b/") + path, "-e", "trace=" + call, "-e",
                "inject=" + call + ":signal=KILL", m_installer, "--root", target }
                + repositoryArguments(m_repository1) + QStringList { "install", "P", "B" },
            traced);
        QVERIFY2(killed.exitStatus == QProcess::CrashExit || killed.exitCode != 0,
            qPrintable(describe(killed)));
        QVERIFY2(QFileInfo(above + QLatin1String("/a/b")).isDir(), qPrintable(describe(killed)));
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/maintenancetool.journal")));
        if (usersFile)
            QVERIFY(
                SandrelFixtures::writeFile(above + QLatin1String("/a/keep.txt"), "mine").isEmpty());

        // Any start of the user's finds them: a search of the repository here.
        SandrelRun::Options options;
        options.program = m_installer;
        options.environment = world.environment();
        options.tmpDir = tmp;
        const Run next = SandrelRun::runSandrel(
            repositoryArguments(m_repository1) + QStringList { "search" }, options);
        QVERIFY2(next.exitCode == 0, qPrintable(describe(next)));
        if (usersFile) {
            QVERIFY(!QFileInfo::exists(above + QLatin1String("/a/b")));
            QCOMPARE(readAll(above + QLatin1String("/a/keep.txt")), QByteArray("mine"));
        } else {
            QVERIFY2(!QFileInfo::exists(above), qPrintable(describe(next)));
        }
        QCOMPARE(QDir(tmp).entryList(
                     { QStringLiteral("madefolders-*") }, QDir::AllEntries | QDir::Hidden),
            QStringList());
    }

    void start_removesJournalsLeftUnderTemporaryNames_data()
    {
        QTest::addColumn<bool>("tool");
        QTest::newRow("the maintenance tool") << true;
        QTest::newRow("an installer on the same folder") << false;
    }

    // A run killed while it made its journal under a temporary name (where the file system
    // refuses a file without a name) left "<journal>.<owner>-XXXXXX" beside the data file: the
    // next start removes it, whole or cut short, once the run that made it has ended. What does
    // not prove itself such a file stays: one of a run still going, one without an owner in its
    // name, one that holds something else, a link.
    void start_removesJournalsLeftUnderTemporaryNames()
    {
        QFETCH(bool, tool);
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        const QString journal = world.inTarget(QStringLiteral("maintenancetool.journal"));
        // A process of another boot has ended; this test's own process has not.
        const QString ended = QStringLiteral("4242-17-00000000-1111-2222-3333-444444444444-");
        const QString living = Nuvex::OwnedTemporaryFolder::ownerTag() + QLatin1Char('-');
        QVERIFY(living.size() > 1);
        const QMap<QString, QByteArray> left { { ended + QLatin1String("Whole1"), "TOLVJRNL\1\0" },
            { ended + QLatin1String("Begun2"), "TOLV" }, { ended + QLatin1String("Empty3"), "" } };
        const QMap<QString, QByteArray> kept { { living + QLatin1String("Going4"), "TOLV" },
            { QStringLiteral("mine05"), "" }, { QStringLiteral("Mine06"), "TOLVJRNL" },
            { ended + QLatin1String("Users7"), "the user's own" } };
        for (auto it = left.cbegin(); it != left.cend(); ++it) {
            QVERIFY(SandrelFixtures::writeFile(journal + QLatin1Char('.') + it.key(), it.value())
                        .isEmpty());
        }
        for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
            QVERIFY(SandrelFixtures::writeFile(journal + QLatin1Char('.') + it.key(), it.value())
                        .isEmpty());
        }
        const QString elsewhere = world.path(QStringLiteral("elsewhere"));
        QVERIFY(SandrelFixtures::writeFile(elsewhere, "TOLV").isEmpty());
        const QString link = journal + QLatin1Char('.') + ended + QLatin1String("Link08");
        QVERIFY(QFile::link(elsewhere, link));

        const Run run = tool
            ? world.run(world.tool(), { "list" })
            : world.run(m_installer,
                QStringList { "--root", world.target() } + repositoryArguments(m_repository1)
                    + QStringList { "install", "B" });
        // An installer is refused the folder of an installation; the tool lists it.
        QVERIFY2(run.exitCode == (tool ? 0 : 1), qPrintable(describe(run)));
        for (const QString &name : left.keys()) {
            QVERIFY2(!QFileInfo::exists(journal + QLatin1Char('.') + name), qPrintable(name));
        }
        for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
            QCOMPARE(readAll(journal + QLatin1Char('.') + it.key()), it.value());
        }
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(readAll(elsewhere), QByteArray("TOLV"));
        QVERIFY(!QFileInfo::exists(journal));
        QCOMPARE(installedNames(world.target()), (QStringList { "B", "P" }));
    }

    // The disk of the installation is full to its last byte: removing a component, or the whole
    // installation, is how the user makes room, and works; the space of what is removed is free
    // again, and a second removal on the disk filled once more works too. An update there is
    // refused and changes nothing. An installation whose data file lost the room kept for the
    // journal (copied in by hand) refuses the removal, changing nothing, and says how much
    // space to free; with that much freed, the removal works. So it does where the user's home
    // and temporary folders lie on that disk too (one file system for everything, filled to its
    // last byte), although the check of free space there finds not a byte.
    void tool_diskFullToTheLastByte_removalWorks_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("roomKept");
        QTest::addColumn<bool>("ext4");
        QTest::addColumn<bool>("allOnDisk");
        const QStringList rm { "--confirm-command", "rm", "P" };
        const QStringList purge { "--confirm-command", "purge" };
        QTest::newRow("rm") << rm << true << false << false;
        QTest::newRow("purge") << purge << true << false << false;
        QTest::newRow("update") << repositoryArguments(m_repository2) + QStringList { "update" }
                                << true << false << false;
        QTest::newRow("rm, data file copied") << rm << false << false << false;
        QTest::newRow("purge, data file copied") << purge << false << false << false;
        // A file system that keeps the blocks taken past a file's end through a hole punched
        // there, and that needs blocks for new folders.
        QTest::newRow("rm, ext4") << rm << true << true << false;
        QTest::newRow("purge, ext4") << purge << true << true << false;
        QTest::newRow("rm, ext4, data file copied") << rm << false << true << false;
        QTest::newRow("rm, home and temporary folder on the disk") << rm << true << false << true;
        QTest::newRow("purge, home and temporary folder on the disk")
            << purge << true << false << true;
        QTest::newRow("update, home and temporary folder on the disk")
            << repositoryArguments(m_repository2) + QStringList { "update" } << true << false
            << true;
        QTest::newRow("rm, ext4, home and temporary folder on the disk")
            << rm << true << true << true;
    }

    void tool_diskFullToTheLastByte_removalWorks()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, roomKept);
        QFETCH(bool, ext4);
        QFETCH(bool, allOnDisk);
        World world;
        // The installation lies in a folder of the disk (the disk's own root cannot go).
        const QString disk = world.path(QStringLiteral("disk"));
        QVERIFY(QDir().mkpath(disk));
        if (ext4) {
            // An image without blocks kept for root, mounted through a loop device.
            const QString image = world.path(QStringLiteral("disk.img"));
            QFile file(image);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(160 * 1024 * 1024));
            file.close();
            const QString mkfs = QStandardPaths::findExecutable(
                QStringLiteral("mkfs.ext4"), { "/usr/sbin", "/sbin" });
            if (mkfs.isEmpty() || QProcess::execute(mkfs, { "-q", "-F", "-m", "0", image }) != 0
                || QProcess::execute(QStringLiteral("mount"), { "-o", "loop", image, disk }) != 0) {
                QSKIP("cannot make and mount an ext4 image here");
            }
        } else if (::mount("sandrel-full", QFile::encodeName(disk).constData(), "tmpfs",
                       MS_NOSUID | MS_NODEV, "size=160m")
            != 0) {
            QSKIP("cannot mount a small tmpfs here");
        }
        const auto unmount = qScopeGuard([&disk, ext4]() {
            if (ext4)
                QProcess::execute(QStringLiteral("umount"), { disk });
            else
                ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH);
        });
        // The runs' home and temporary folders: the world's, or folders of the disk.
        QString home = world.home();
        SandrelRun::Options options;
        options.environment = world.environment();
        if (allOnDisk) {
            home = disk + QLatin1String("/home");
            makeHome(home);
            options.environment.insert(QStringLiteral("HOME"), home);
            options.tmpDir = disk + QLatin1String("/tmp");
            QVERIFY(QDir().mkpath(options.tmpDir));
        }
        const QMap<QString, QByteArray> homeAtFirst = RunFixtures::tree(home);
        const auto runOnDisk = [&options](const QString &program, const QStringList &arguments) {
            SandrelRun::Options run = options;
            run.program = program;
            return SandrelRun::runSandrel(arguments, run);
        };
        const QString target = disk + QLatin1String("/T");
        const QString tool = target + QLatin1String("/maintenancetool");
        const Run installed = runOnDisk(m_installer,
            QStringList { "--root", target } + repositoryArguments(m_repository1)
                + QStringList { "install", "P", "B" });
        QVERIFY2(installed.exitCode == 0, qPrintable(describe(installed)));
        const QString dataFile = target + QLatin1String("/maintenancetool.dat");
        if (!roomKept)
            QVERIFY(replacedByCopy(dataFile));
        QVERIFY(fillToTheLastByte(disk));
        QMap<QString, QByteArray> before = RunFixtures::tree(target);
        before.remove(QStringLiteral("InstallationLog.txt"));
        const QMap<QString, QByteArray> homeBefore = RunFixtures::tree(home);

        Run run = runOnDisk(tool, arguments);
        if (!roomKept) {
            QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
            const qint64 toFree = bytesToFree(run);
            QVERIFY2(toFree > 0, qPrintable(describe(run)));
            QMap<QString, QByteArray> after = RunFixtures::tree(target);
            after.remove(QStringLiteral("InstallationLog.txt"));
            COMPARE_TREES(after, before);
            COMPARE_TREES(RunFixtures::tree(home), homeBefore);
            // As much as the text says is freed, and the removal works.
            const QByteArray filler = QFile::encodeName(disk + QLatin1String("/filler"));
            QVERIFY(::truncate(filler.constData(),
                        off_t(QFileInfo(disk + QLatin1String("/filler")).size() - toFree))
                == 0);
            run = runOnDisk(tool, arguments);
        }
        if (arguments.contains(QLatin1String("update"))) {
            QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
            QMap<QString, QByteArray> after = RunFixtures::tree(target);
            after.remove(QStringLiteral("InstallationLog.txt"));
            COMPARE_TREES(after, before);
            COMPARE_TREES(RunFixtures::tree(home), homeBefore);
            const Run list = runOnDisk(tool, { "list" });
            QVERIFY2(list.exitCode == 0 && list.out.contains(QLatin1String("version=\"1.0\"")),
                qPrintable(describe(list)));
            return;
        }
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        // P's payload alone is 16 MB.
        QVERIFY2(freeBytes(disk) > 16 * 1024 * 1024, qPrintable(QString::number(freeBytes(disk))));
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/app/p.txt")));
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/maintenancetool.journal")));
        COMPARE_TREES(RunFixtures::tree(home), homeAtFirst);
        if (arguments.contains(QLatin1String("purge"))) {
            QVERIFY(!QFileInfo::exists(target));
            return;
        }
        QVERIFY(QFileInfo::exists(target + QLatin1String("/b/b.txt")));
        QCOMPARE(installedNames(target), QStringList { "B" });

        QVERIFY(QFile::remove(disk + QLatin1String("/filler")));
        QVERIFY(fillToTheLastByte(disk));
        const Run second = runOnDisk(tool, { "--confirm-command", "purge" });
        QVERIFY2(second.exitCode == 0, qPrintable(describe(second)));
        QVERIFY(!QFileInfo::exists(target));
    }

    // An update is killed, and then the disk of the installation fills to its last byte: the
    // next start finishes the run there, noting its steps in the room the journal was made
    // with, and the installed version is back. A journal that lost its room (with a data file
    // copied in by hand, which keeps none) refuses the recovery before it changes anything,
    // saying how much space to free; with that much freed, the recovery works.
    void recovery_diskFullToTheLastByte_putsBack_data()
    {
        QTest::addColumn<bool>("roomKept");
        QTest::newRow("journal with its room") << true;
        QTest::newRow("journal without room") << false;
    }

    void recovery_diskFullToTheLastByte_putsBack()
    {
        QFETCH(bool, roomKept);
        World world;
        const QString disk = world.path(QStringLiteral("disk"));
        QVERIFY(QDir().mkpath(disk));
        if (::mount("sandrel-full", QFile::encodeName(disk).constData(), "tmpfs",
                MS_NOSUID | MS_NODEV, "size=160m")
            != 0) {
            QSKIP("cannot mount a small tmpfs here");
        }
        const auto unmount = qScopeGuard(
            [&disk]() { ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH); });
        const QString target = disk + QLatin1String("/T");
        const QString tool = target + QLatin1String("/maintenancetool");
        const Run installed = world.run(m_installer,
            QStringList { "--root", target } + repositoryArguments(m_repository1)
                + QStringList { "install", "P", "B" });
        QVERIFY2(installed.exitCode == 0, qPrintable(describe(installed)));
        QMap<QString, QByteArray> before = RunFixtures::tree(target);
        before.remove(QStringLiteral("InstallationLog.txt"));
        const QMap<QString, QByteArray> homeBefore = RunFixtures::tree(world.home());

        killHeld(world, tool,
            repositoryArguments(m_repository2)
                << QStringLiteral("update") << QStringLiteral("HoldAt=2.0-5"));
        const QString journal = target + QLatin1String("/maintenancetool.journal");
        QVERIFY(QFileInfo::exists(journal));
        if (!roomKept) {
            // The blocks past the data file's and the journal's ends go, as where they were
            // copied in (a data file replaced by a copy is another file, whose journal is
            // refused: the room is taken from the files the run wrote).
            for (const QString &file :
                { target + QLatin1String("/maintenancetool.dat"), journal }) {
                const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CLOEXEC);
                QVERIFY(fd >= 0);
                struct stat status;
                QCOMPARE(::fstat(fd, &status), 0);
                QCOMPARE(::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                             status.st_size, 64 * 1024 * 1024),
                    0);
                ::close(fd);
            }
        }
        QVERIFY(fillToTheLastByte(disk));
        // The lock file the killed run left is taken over, and removed, by the next run.
        const auto targetTree = [&target]() {
            QMap<QString, QByteArray> files = RunFixtures::tree(target);
            files.remove(QStringLiteral("maintenancetool.lock"));
            return files;
        };
        const QMap<QString, QByteArray> killed = targetTree();
        const QMap<QString, QByteArray> homeKilled = RunFixtures::tree(world.home());

        Run next = world.run(tool, { "list" });
        if (!roomKept) {
            QVERIFY2(next.exitCode == 1, qPrintable(describe(next)));
            const qint64 toFree = bytesToFree(next);
            QVERIFY2(toFree > 0, qPrintable(describe(next)));
            COMPARE_TREES(targetTree(), killed);
            COMPARE_TREES(RunFixtures::tree(world.home()), homeKilled);
            const QString filler = disk + QLatin1String("/filler");
            QVERIFY(::truncate(QFile::encodeName(filler).constData(),
                        off_t(QFileInfo(filler).size() - toFree))
                == 0);
            next = world.run(tool, { "list" });
        }
        QVERIFY2(next.exitCode == 0, qPrintable(describe(next)));
        QVERIFY2(
            (next.out + next.err).contains(QLatin1String("is undone")), qPrintable(describe(next)));
        QVERIFY(!QFileInfo::exists(journal));
        QMap<QString, QByteArray> after = targetTree();
        after.remove(QStringLiteral("InstallationLog.txt"));
        COMPARE_TREES(after, before);
        COMPARE_TREES(RunFixtures::tree(world.home()), homeBefore);
    }

    // An update fails while the disk of the user's settings is full: the installed version's
    // settings file cannot be put back. The run ends with exit 1 saying when it will be, and
    // keeps its journal and what it kept aside; a start while the disk is still full puts back
    // what it can and keeps them again; once there is room, the next start puts back all of the
    // installed version, its program's work done once.
    void update_failingOnFullDisk_nextStartWithRoomPutsBack()
    {
        World world;
        const QString config = world.home() + QLatin1String("/.config");
        const QByteArray userIni = readAll(config + QLatin1String("/user.ini"));
        if (::mount("sandrel-full", QFile::encodeName(config).constData(), "tmpfs",
                MS_NOSUID | MS_NODEV, "size=256k")
            != 0) {
            QSKIP("cannot mount a small tmpfs here");
        }
        const auto unmount = qScopeGuard(
            [&config]() { ::umount2(QFile::encodeName(config).constData(), MNT_DETACH); });
        QVERIFY(SandrelFixtures::writeFile(config + QLatin1String("/user.ini"), userIni).isEmpty());
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        const QMap<QString, QByteArray> before = world.targetTree();
        const QMap<QString, QByteArray> homeBefore = RunFixtures::tree(world.home());

        // Held after the installed version's undo, while the disk fills; the program it waits
        // in then fails.
        const QString held = world.path(QStringLiteral("held"));
        QTemporaryDir tmp;
        QProcessEnvironment environment = world.environment();
        environment.insert(QStringLiteral("TMPDIR"), tmp.path());
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(world.tool(),
            repositoryArguments(m_repository2)
                << QStringLiteral("update") << QStringLiteral("HoldAt=2.0-2")
                << QStringLiteral("HoldFile=") + held);
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(held) || process.state() != QProcess::Running, Deadline::Program);
        QVERIFY2(process.state() == QProcess::Running,
            qPrintable(QString::fromLocal8Bit(process.readAll())));
        const QString filler = config + QLatin1String("/filler");
        {
            QFile file(filler);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'f');
            while (file.write(block) == block.size() && file.flush()) { }
        }
        const pid_t holder = pid_t(readAll(held).trimmed().toLongLong());
        QVERIFY(holder > 0);
        ::kill(holder, SIGKILL);
        QVERIFY(process.waitForFinished(Deadline::Program));
        const QString out = QString::fromLocal8Bit(process.readAll());
        QVERIFY2(process.exitCode() == 1, qPrintable(out.right(3000)));
        QVERIFY2(out.contains(QLatin1String("No space left on device"))
                && out.contains(QLatin1String("start the maintenance tool again")),
            qPrintable(out.right(3000)));
        const QString journal = world.inTarget(QStringLiteral("maintenancetool.journal"));
        const QString kept = world.inTarget(QStringLiteral("maintenancetool.kept"));
        QVERIFY(QFileInfo::exists(journal));
        QVERIFY(QFileInfo::exists(kept));

        const Run full = world.run(world.tool(), { "list" });
        QVERIFY2(full.exitCode == 1 && (full.out + full.err).contains(QLatin1String("make room")),
            qPrintable(describe(full)));
        QVERIFY(QFileInfo::exists(journal));
        QVERIFY(QFileInfo::exists(kept));

        QVERIFY(QFile::remove(filler));
        const Run list = world.run(world.tool(), { "list" });
        QVERIFY2(list.exitCode == 0 && list.out.contains(QLatin1String("version=\"1.0\"")),
            qPrintable(describe(list)));
        COMPARE_TREES(world.targetTree(), before);
        COMPARE_TREES(RunFixtures::tree(world.home()), homeBefore);
    }

    // A purge cut short at its very end leaves the folder it moved the installation to,
    // "T.removed-<suffix>", with what it had not deleted yet: the tool and the journal (which
    // goes last), the journal alone, or nothing. The next installer into T removes that folder;
    // one that holds anything else, is another user's or a link, or whose journal is not of a
    // purge of T stays as it is.
    void purge_cutShortAtItsEnd_nextInstallerRemovesLeftover_data()
    {
        QTest::addColumn<QString>("leftover");
        QTest::addColumn<bool>("removed");
        QTest::newRow("tool and journal") << QStringLiteral("tool and journal") << true;
        QTest::newRow("journal") << QStringLiteral("journal") << true;
        QTest::newRow("nothing") << QStringLiteral("nothing") << true;
        QTest::newRow("journal of an installation")
            << QStringLiteral("journal of an installation") << false;
        QTest::newRow("journal of another folder")
            << QStringLiteral("journal of another folder") << false;
        QTest::newRow("a file of the user's") << QStringLiteral("a file of the user's") << false;
        QTest::newRow("another user's") << QStringLiteral("another user's") << false;
        QTest::newRow("a link") << QStringLiteral("a link") << false;
        QTest::newRow("another suffix") << QStringLiteral("another suffix") << false;
    }

    void purge_cutShortAtItsEnd_nextInstallerRemovesLeftover()
    {
        QFETCH(QString, leftover);
        QFETCH(bool, removed);
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        const QByteArray tool = readAll(world.tool());
        const Run purge = world.run(world.tool(), { "--confirm-command", "purge" });
        QVERIFY2(purge.exitCode == 0, qPrintable(describe(purge)));
        // A whole purge leaves nothing beside the target.
        const QDir parent(world.path(QString()));
        QCOMPARE(parent.entryList({ QStringLiteral("T*") },
                     QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList());

        const QString aside = world.target()
            + (leftover == QLatin1String("another suffix") ? QStringLiteral(".removed-Mine")
                                                           : QStringLiteral(".removed-1x2y3z"));
        const bool link = leftover == QLatin1String("a link");
        const QString real = link ? world.path(QStringLiteral("elsewhere")) : aside;
        QVERIFY(QDir().mkpath(real));
        if (link)
            QVERIFY(QFile::link(real, aside));
        if (leftover != QLatin1String("journal") && leftover != QLatin1String("nothing")) {
            SandrelFixtures::writeFile(real + QStringLiteral("/maintenancetool"), tool);
            QVERIFY(QFile::setPermissions(real + QStringLiteral("/maintenancetool"),
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        }
        if (leftover != QLatin1String("nothing")) {
            Nuvex::RunJournal::Begin begin;
            begin.kind = leftover == QLatin1String("journal of an installation")
                ? Nuvex::RunJournal::Kind::Install
                : Nuvex::RunJournal::Kind::Purge;
            begin.target = leftover == QLatin1String("journal of another folder")
                ? world.path(QStringLiteral("U"))
                : world.target();
            begin.dataFile = begin.target + QStringLiteral("/maintenancetool.dat");
            begin.componentsFile = begin.target + QStringLiteral("/components.xml");
            begin.toolExecutable = begin.target + QStringLiteral("/maintenancetool");
            begin.removeTarget = true;
            begin.runsFromTool = true;
            try {
                Nuvex::RunJournal::create(real + QStringLiteral("/maintenancetool.journal"), begin);
            } catch (const Nuvex::Error &error) {
                QFAIL(qPrintable(error.message()));
            }
        }
        if (leftover == QLatin1String("a file of the user's"))
            SandrelFixtures::writeFile(real + QStringLiteral("/notes.txt"), "mine\n");
        if (leftover == QLatin1String("another user's"))
            QCOMPARE(::lchown(QFile::encodeName(real).constData(), 65534, 65534), 0);
        const QMap<QString, QByteArray> before = RunFixtures::tree(real);

        QVERIFY2(install(world, &failure), qPrintable(failure));
        QCOMPARE(QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(), !removed);
        if (!removed) {
            QVERIFY(QFileInfo(real).isDir());
            COMPARE_TREES(RunFixtures::tree(real), before);
        }
    }

    // A purge whose journal stops growing (the file size limit of the process) at one of its
    // records: before its list of undos is written it changes nothing and ends with exit 1;
    // once the list is written it goes on to its end, the next start having that list should
    // it be cut short. Either way the installation is whole or gone, and the home folder with
    // it as before P came.
    void purge_journalCannotGrow_endsWholeOrRemoved_data()
    {
        QTest::addColumn<int>("limit");
        for (const int kilobytes : { 2, 4, 8, 10, 12, 14, 16, 20, 24, 64 })
            QTest::addRow("%d KB", kilobytes) << kilobytes * 1024;
    }

    void purge_journalCannotGrow_endsWholeOrRemoved()
    {
        QFETCH(int, limit);
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        const QMap<QString, QByteArray> before = world.targetTree();
        const QMap<QString, QByteArray> homeBefore = RunFixtures::tree(world.home());

        QTemporaryDir tmp;
        QProcessEnvironment environment = world.environment();
        environment.insert(QStringLiteral("TMPDIR"), tmp.path());
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        // The limit and an ignored SIGXFSZ are the child's from its start: a write past the
        // limit fails with EFBIG.
        struct rlimit saved;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        small.rlim_cur = rlim_t(limit);
        const auto previous = ::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        process.start(world.tool(), { "--confirm-command", "purge" });
        const bool started = process.waitForStarted();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, previous);
        QVERIFY(started);
        QVERIFY(process.waitForFinished(Deadline::Program));
        const QString out = QString::fromLocal8Bit(process.readAll());
        if (process.exitCode() == 0) {
            QVERIFY2(!QFileInfo::exists(world.target()), qPrintable(out.right(3000)));
            COMPARE_TREES(RunFixtures::tree(world.home()), world.homeBefore());
            return;
        }
        QVERIFY2(process.exitCode() == 1, qPrintable(out.right(3000)));
        COMPARE_TREES(world.targetTree(), before);
        COMPARE_TREES(RunFixtures::tree(world.home()), homeBefore);
        const QString problem = inconsistency(world);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        recoverAndPurge(world, QString());
    }

    // A maintenance run that cannot write its data file: components.xml, the data file and the
    // files are as before the run.
    void tool_dataFileUnwritable_keepsRecordAndFiles_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("rm") << QStringList { "--confirm-command", "rm", "P" };
        QTest::newRow("update") << QStringList { "update" };
    }

    void tool_dataFileUnwritable_keepsRecordAndFiles()
    {
        QFETCH(QStringList, arguments);
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        QVERIFY(QDir().mkpath(world.inTarget(QStringLiteral("maintenancetool.dat.new"))));
        const QMap<QString, QByteArray> before = world.targetTree();
        const QMap<QString, QByteArray> homeBefore = RunFixtures::tree(world.home());

        const Run run = world.run(world.tool(), repositoryArguments(m_repository2) + arguments);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        COMPARE_TREES(world.targetTree(), before);
        COMPARE_TREES(RunFixtures::tree(world.home()), homeBefore);
        QCOMPARE(installedNames(world.target()), (QStringList { "B", "P" }));
    }

    // A removal or update whose undo of P 1.0 cannot delete one of P's files (its folder cannot
    // change): a command run that nobody answers fails with the step's error, exit 1, and puts
    // everything back, in T and in the home folder.
    void tool_undoStepFails_keepsInstalledVersion_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("frozen"); // a folder in T made immutable
        QTest::addColumn<QString>("said");
        QTest::newRow("rm") << QStringList { "--confirm-command", "rm", "P" }
                            << QStringLiteral("app/x") << QStringLiteral("Cannot remove \"");
        QTest::newRow("update") << QStringList { "update" } << QStringLiteral("app/x")
                                << QStringLiteral("Cannot remove \"");
    }

    void tool_undoStepFails_keepsInstalledVersion()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, frozen);
        QFETCH(QString, said);
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        const QMap<QString, QByteArray> before = world.targetTree();
        const QMap<QString, QByteArray> homeBefore = RunFixtures::tree(world.home());

        // Immutable: not even root may add or remove a name in it.
        const QString path = world.inTarget(frozen);
        if (!setImmutable(path, true))
            QSKIP("the file system here has no immutable folders");
        const auto thaw = qScopeGuard([&path] { setImmutable(path, false); });

        const Run run = world.run(world.tool(), repositoryArguments(m_repository2) + arguments);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2((run.out + run.err).contains(QLatin1String("Error during removal process")),
            qPrintable(describe(run)));
        QVERIFY2((run.out + run.err).contains(said), qPrintable(describe(run)));
        COMPARE_TREES(world.targetTree(), before);
        COMPARE_TREES(RunFixtures::tree(world.home()), homeBefore);
        QCOMPARE(installedNames(world.target()), (QStringList { "B", "P" }));

        // Once it can change again, the same run succeeds.
        QVERIFY(setImmutable(path, false));
        const Run again = world.run(world.tool(), repositoryArguments(m_repository2) + arguments);
        QVERIFY2(again.exitCode == 0, qPrintable(describe(again)));
    }

    // A purge whose undo of P's settings cannot write the user's own ini file (immutable) goes
    // on to its end, as it cannot put back what it undid: everything else is removed. Nobody
    // chose to ignore that step, so the purge ends with exit 1 and the step's error; with
    // Ignore answered for its question, it ends with 0.
    void purge_undoStepFailsOutsideTarget_reportsIt_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("nobody answers") << QStringList() << 1;
        QTest::newRow("ignore answered")
            << QStringList { "--auto-answer", "installationErrorWithIgnore=Ignore" } << 0;
    }

    void purge_undoStepFailsOutsideTarget_reportsIt()
    {
        QFETCH(QStringList, answers);
        QFETCH(int, exitCode);
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        const QString ini = world.home() + QStringLiteral("/.config/user.ini");
        const QByteArray installedIni = readAll(ini);
        QVERIFY(installedIni.contains("version=1.0"));
        if (!setImmutable(ini, true))
            QSKIP("the file system here has no immutable files");
        const auto thaw = qScopeGuard([&ini] { setImmutable(ini, false); });

        const Run run
            = world.run(world.tool(), answers + QStringList { "--confirm-command", "purge" });
        QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
        const QString said = run.out + run.err;
        if (exitCode == 1) {
            QVERIFY2(said.contains(QLatin1String("could not undo every step")),
                qPrintable(describe(run)));
            QVERIFY2(said.contains(QLatin1String("user.ini")), qPrintable(describe(run)));
        }
        // The rest is gone: the target, and in the home folder all that P changed but the ini
        // file, which still holds P's key.
        QVERIFY2(!QFileInfo::exists(world.target()), qPrintable(describe(run)));
        QMap<QString, QByteArray> expected = world.homeBefore();
        expected.insert(QStringLiteral(".config/user.ini"),
            RunFixtures::tree(world.home()).value(QStringLiteral(".config/user.ini")));
        QCOMPARE(readAll(ini), installedIni);
        COMPARE_TREES(RunFixtures::tree(world.home()), expected);
    }

    void tool_programUndoFails_programNotRunTwice_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("rm") << QStringList { "--confirm-command", "rm", "P" };
        QTest::newRow("update") << QStringList { "update" };
    }

    // A removal or update whose undo of P 1.0's program fails (the file it registered P in,
    // which the undo deletes, may only be appended to): the run fails and says why, and the
    // program is not run again on top of what its failed undo left as the installed version
    // comes back: the file holds the line once. Once the file may change again, a later run
    // finds nothing of this one left to finish and succeeds.
    void tool_programUndoFails_programNotRunTwice()
    {
        QFETCH(QStringList, arguments);
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        const QMap<QString, QByteArray> before = world.targetTree();
        const QMap<QString, QByteArray> homeBefore = RunFixtures::tree(world.home());
        const QString registered = world.home() + QLatin1String("/.p-registered");
        const auto registeredLines = [&registered] {
            QFile file(registered);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
        };
        QCOMPARE(registeredLines(), QByteArray("1.0\n"));
        if (!setAttributeFlag(registered, FS_APPEND_FL, true))
            QSKIP("the file system here has no append-only files");
        const auto thaw
            = qScopeGuard([&registered] { setAttributeFlag(registered, FS_APPEND_FL, false); });

        const Run run = world.run(world.tool(), repositoryArguments(m_repository2) + arguments);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2((run.out + run.err).contains(QLatin1String("Error during removal process")),
            qPrintable(describe(run)));
        QVERIFY2((run.out + run.err)
                     .contains(QLatin1String(
                         "Not performing the operation \"Execute\" again: its undo failed")),
            qPrintable(describe(run)));
        QVERIFY(setAttributeFlag(registered, FS_APPEND_FL, false));
        QCOMPARE(registeredLines(), QByteArray("1.0\n"));
        COMPARE_TREES(RunFixtures::tree(world.home()), homeBefore);
        COMPARE_TREES(world.targetTree(), before);
        QCOMPARE(installedNames(world.target()), (QStringList { "B", "P" }));
        QVERIFY(!QFileInfo::exists(world.inTarget(QStringLiteral("maintenancetool.journal"))));

        const Run again = world.run(world.tool(), repositoryArguments(m_repository2) + arguments);
        QVERIFY2(again.exitCode == 0, qPrintable(describe(again)));
    }

    // The same failed undo, passed by on purpose (Ignore chosen), and the update then killed:
    // the next start, which puts P 1.0 back, runs that undo to its end before it runs the
    // program again, and as it fails once more, does not run the program on top of it.
    void update_programUndoFailsPassedByThenKilled_programNotRunTwice()
    {
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        const QMap<QString, QByteArray> homeBefore = RunFixtures::tree(world.home());
        const QString registered = world.home() + QLatin1String("/.p-registered");
        if (!setAttributeFlag(registered, FS_APPEND_FL, true))
            QSKIP("the file system here has no append-only files");
        const auto thaw
            = qScopeGuard([&registered] { setAttributeFlag(registered, FS_APPEND_FL, false); });

        killHeld(world,
            repositoryArguments(m_repository2)
                << QStringLiteral("--auto-answer")
                << QStringLiteral("installationErrorWithIgnore=Ignore") << QStringLiteral("update")
                << QStringLiteral("HoldAt=2.0-5"));
        const Run list = world.run(world.tool(), { "list" });
        QVERIFY2(list.exitCode == 0, qPrintable(describe(list)));
        QVERIFY2((list.out + list.err)
                     .contains(QLatin1String("Not performing the operation \"Execute\" of the "
                                             "interrupted run again: its undo failed")),
            qPrintable(describe(list)));
        QVERIFY(setAttributeFlag(registered, FS_APPEND_FL, false));
        QCOMPARE(readAll(registered), QByteArray("1.0\n"));
        COMPARE_TREES(RunFixtures::tree(world.home()), homeBefore);
        QCOMPARE(installedNames(world.target()), (QStringList { "B", "P" }));
    }

    // Of three installed components, the removal of Q fails (its data file cannot be written),
    // or is killed while Q's files are being deleted: Q comes back whole and listed, and the
    // files of the other two, R sharing Q's folders among them, are not touched at all, not even
    // given a second name (their status times stay), as only what Q's undo names is kept aside.
    void remove_oneOfSeveral_othersUntouched_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("failed") << false;
        QTest::newRow("killed") << true;
    }

    void remove_oneOfSeveral_othersUntouched()
    {
        QFETCH(bool, killed);
        World world;
        Component q;
        q.name = QStringLiteral("Q");
        q.version = QStringLiteral("1.0");
        q.files.insert(QStringLiteral("app/q/one.txt"), "Q one\n");
        q.files.insert(QStringLiteral("shared/q.txt"), "Q shared\n");
        for (int i = 0; i < 300; ++i)
            q.files.insert(QStringLiteral("app/q/many/%1.txt").arg(i), QByteArray::number(i));
        q.extraXml = QStringLiteral(" <Script>installscript.qs</Script>\n");
        q.meta.insert(QStringLiteral("installscript.qs"), R"(function Component() {}
Component.prototype.createOperations = function() {
    component.createOperations();
    component.addOperation("Mkdir", "@TargetDir@/qdata");
    component.addOperation("Copy", "@TargetDir@/app/q/one.txt", "@TargetDir@/qdata/one.txt");
    component.addOperation("Replace", "@TargetDir@/qdata/one.txt", "Q ", "Copied Q ");
    component.addOperation("LineReplace", "@TargetDir@/shared/q.txt", "Q shared", "Q shared!");
}
)");
        Component r;
        r.name = QStringLiteral("R");
        r.version = QStringLiteral("1.0");
        r.files.insert(QStringLiteral("app/r.txt"), "R\n");
        r.files.insert(QStringLiteral("app/q/r-inside-q.txt"), "R inside Q's folder\n");
        r.files.insert(QStringLiteral("shared/r.txt"), "R shared\n");
        const QString repository = world.path(QStringLiteral("repository"));
        QString error = makeRepository(
            repository, world.path(QStringLiteral("packages")), { q, r, componentB() });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const Run install = world.run(m_installer,
            QStringList { "--root", world.target() } + repositoryArguments(repository)
                + QStringList { "install", "Q", "R", "B" });
        QVERIFY2(install.exitCode == 0, qPrintable(describe(install)));
        QCOMPARE(
            readAll(world.inTarget(QStringLiteral("qdata/one.txt"))), QByteArray("Copied Q one\n"));

        // The data file cannot be written: the run never commits, killed or not.
        QVERIFY(QDir().mkpath(world.inTarget(QStringLiteral("maintenancetool.dat.new"))));
        const QMap<QString, QByteArray> before = world.targetTree();
        const QMap<QString, QByteArray> homeBefore = RunFixtures::tree(world.home());
        const QStringList others { "app/r.txt", "app/q/r-inside-q.txt", "shared/r.txt", "b/b.txt" };
        const auto status = [&world](const QString &relative) {
            struct stat info;
            if (::lstat(QFile::encodeName(world.inTarget(relative)).constData(), &info) != 0)
                return QString();
            return QStringLiteral("inode %1, %2 names, changed %3.%4")
                .arg(info.st_ino)
                .arg(info.st_nlink)
                .arg(info.st_ctim.tv_sec)
                .arg(info.st_ctim.tv_nsec, 9, 10, QLatin1Char('0'));
        };
        QStringList statusBefore;
        for (const QString &other : others)
            statusBefore.append(other + QLatin1String(": ") + status(other));

        const QStringList removal { "--confirm-command", "rm", "Q" };
        if (killed) {
            // Killed at the first deletion among Q's many files (or later, as the machine
            // allows: the run cannot commit, so whatever it reached, Q comes back).
            const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
            QVERIFY(watch >= 0);
            const auto closeWatch = qScopeGuard([watch]() { ::close(watch); });
            QVERIFY(::inotify_add_watch(watch,
                        QFile::encodeName(world.inTarget(QStringLiteral("app/q/many"))).constData(),
                        IN_DELETE)
                >= 0);
            QTemporaryDir tmp;
            QProcessEnvironment environment = world.environment();
            environment.insert(QStringLiteral("TMPDIR"), tmp.path());
            QProcess process;
            process.setProcessEnvironment(environment);
            process.start(world.tool(), removal);
            QVERIFY(process.waitForStarted());
            bool deleting = false;
            QDeadlineTimer deadline(Deadline::Program);
            while (!deleting && process.state() == QProcess::Running && !deadline.hasExpired()) {
                struct pollfd ready = { watch, POLLIN, 0 };
                deleting = ::poll(&ready, 1, 100) > 0;
            }
            const pid_t pid = pid_t(process.processId());
            if (pid > 0)
                ::kill(pid, SIGKILL);
            QVERIFY(process.waitForFinished(Deadline::Hang));
            QVERIFY2(deleting, "none of Q's files was deleted");
            qInfo().noquote() << (QFileInfo::exists(
                                      world.inTarget(QStringLiteral("maintenancetool.journal")))
                    ? "Killed before the run had put Q back: the next start does."
                    : "Killed after the run had put Q back itself.");
            const Run list = world.run(world.tool(), { "list" });
            QVERIFY2(list.exitCode == 0, qPrintable(describe(list)));
        } else {
            const Run run = world.run(world.tool(), removal);
            QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        }

        COMPARE_TREES(world.targetTree(), before);
        COMPARE_TREES(RunFixtures::tree(world.home()), homeBefore);
        QVERIFY(QFileInfo(world.inTarget(QStringLiteral("qdata"))).isDir());
        QCOMPARE(installedNames(world.target()), (QStringList { "B", "Q", "R" }));
        for (const char *leftover : { "maintenancetool.journal", "maintenancetool.kept" })
            QVERIFY2(!QFileInfo::exists(world.inTarget(QString::fromLatin1(leftover))), leftover);
        QStringList statusAfter;
        for (const QString &other : others)
            statusAfter.append(other + QLatin1String(": ") + status(other));
        QCOMPARE(statusAfter, statusBefore);

        // Q's record still removes it exactly, and R and B stay.
        QVERIFY(QDir().rmdir(world.inTarget(QStringLiteral("maintenancetool.dat.new"))));
        const Run remove = world.run(world.tool(), removal);
        QVERIFY2(remove.exitCode == 0, qPrintable(describe(remove)));
        QCOMPARE(installedNames(world.target()), (QStringList { "B", "R" }));
        const QMap<QString, QByteArray> left = world.targetTree();
        for (auto it = left.cbegin(); it != left.cend(); ++it) {
            QVERIFY2(!it.key().startsWith(QLatin1String("qdata/"))
                    && !it.key().startsWith(QLatin1String("app/q/many/"))
                    && it.key() != QLatin1String("app/q/one.txt")
                    && it.key() != QLatin1String("shared/q.txt"),
                qPrintable(it.key()));
        }
        for (const QString &other : others)
            QVERIFY2(left.contains(other), qPrintable(other));
    }

    // The removal of Q fails after its undo ran: what the undo reached comes back, also where an
    // operation names the path only in part (a copy into a folder, which takes the source's
    // name) or by way of a symbolic link inside the installation.
    void remove_undoReachesPastNamedPaths_comesBack_data()
    {
        QTest::addColumn<QString>("operations");
        QTest::newRow("copy into a folder") << QStringLiteral(R"(
    component.addOperation("Copy", "@TargetDir@/app/q/one.txt", "@TargetDir@/shared");)");
        QTest::newRow("copy through a link") << QStringLiteral(R"(
    component.addOperation("CreateLink", "@TargetDir@/qlink", "@TargetDir@/app/q");
    component.addOperation("Copy", "@TargetDir@/shared/q.txt", "@TargetDir@/qlink/copied.txt");)");
        QTest::newRow("copy through a link and up") << QStringLiteral(R"(
    component.addOperation("CreateLink", "@TargetDir@/qlink", "@TargetDir@/app/q");
    component.addOperation("Copy", "@TargetDir@/shared/q.txt", "@TargetDir@/qlink/../up.txt");)");
        QTest::newRow("append through a link") << QStringLiteral(R"(
    component.addOperation("CreateLink", "@TargetDir@/qlink", "@TargetDir@/shared");
    component.addOperation("AppendFile", "@TargetDir@/qlink/r.txt", "appended by Q\n");)");
        QTest::newRow("append to a link") << QStringLiteral(R"(
    component.addOperation("CreateLink", "@TargetDir@/q.log", "@TargetDir@/shared/q-log.txt");
    component.addOperation("AppendFile", "@TargetDir@/q.log", "logged by Q\n");
    component.addOperation("CreateLink", "@TargetDir@/r.link", "@TargetDir@/shared/r.txt");
    component.addOperation("AppendFile", "@TargetDir@/r.link", "appended by Q\n");)");
    }

    void remove_undoReachesPastNamedPaths_comesBack()
    {
        QFETCH(QString, operations);
        World world;
        Component q;
        q.name = QStringLiteral("Q");
        q.version = QStringLiteral("1.0");
        q.files.insert(QStringLiteral("app/q/one.txt"), "Q one\n");
        q.files.insert(QStringLiteral("shared/q.txt"), "Q shared\n");
        q.extraXml = QStringLiteral(" <Script>installscript.qs</Script>\n");
        q.meta.insert(QStringLiteral("installscript.qs"),
            QStringLiteral("function Component() {}\n"
                           "Component.prototype.createOperations = function() {\n"
                           "    component.createOperations();%1\n}\n")
                .arg(operations)
                .toUtf8());
        Component r;
        r.name = QStringLiteral("R");
        r.version = QStringLiteral("1.0");
        r.files.insert(QStringLiteral("shared/r.txt"), "R shared\n");
        // R's files are there when Q's operations run.
        q.dependencies.append(r.name);
        const QString repository = world.path(QStringLiteral("repository"));
        QString error = makeRepository(
            repository, world.path(QStringLiteral("packages")), { q, r, componentB() });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const Run install = world.run(m_installer,
            QStringList { "--root", world.target() } + repositoryArguments(repository)
                + QStringList { "install", "Q", "R", "B" });
        QVERIFY2(install.exitCode == 0, qPrintable(describe(install)));

        // The data file cannot be written: the run never commits.
        QVERIFY(QDir().mkpath(world.inTarget(QStringLiteral("maintenancetool.dat.new"))));
        const QStringList skipped { "InstallationLog.txt" };
        const QMap<QString, QByteArray> before = RunFixtures::entries(world.target(), skipped);
        const Run run = world.run(world.tool(), { "--confirm-command", "rm", "Q" });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        COMPARE_TREES(RunFixtures::entries(world.target(), skipped), before);
        QCOMPARE(installedNames(world.target()), (QStringList { "B", "Q", "R" }));
    }

    // components.xml lists a component whose operations the data file lacks: removing it says
    // the installation is damaged and fails, instead of reporting a removal that did nothing.
    void tool_removeComponentWithoutOperations_fails()
    {
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        {
            LumoUpdater::LocalPackageHub hub;
            hub.setFileName(world.inTarget(QStringLiteral("components.xml")));
            hub.addPackage(QStringLiteral("Z"), QStringLiteral("1.0"), QStringLiteral("Z"),
                QStringLiteral("Z"), QString(), {}, {}, false, false, 0, QString(), true, false,
                QString());
            QVERIFY(hub.writeToDisk());
        }
        const QMap<QString, QByteArray> before = world.targetTree();
        const Run run = world.run(world.tool(), { "--confirm-command", "rm", "Z" });
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QLatin1String("Operations missing for installed packages"))
                && run.out.contains(QLatin1String("Your installation seems to be corrupted")),
            qPrintable(describe(run)));
        QVERIFY2(!run.out.contains(QLatin1String("Components uninstalled successfully")),
            qPrintable(describe(run)));
        COMPARE_TREES(world.targetTree(), before);
    }

    void journal_ofAnotherState_refusedChangingNothing_data()
    {
        QTest::addColumn<QString>("after"); // what happened while the journal was away
        QTest::newRow("put back after a whole update") << QStringLiteral("update");
        QTest::newRow("put back with its kept folder after a whole update")
            << QStringLiteral("update, with the kept folder");
        QTest::newRow("put back after a removal") << QStringLiteral("removal");
        QTest::newRow("moved out, back after a later update") << QStringLiteral("moved out");
        QTest::newRow("a purge's, put back into a new installation") << QStringLiteral("purge");
    }

    // A journal kept by the user (a copy of a killed update's, or of a purge's) and put back
    // once the installation has moved on, also with the kept folder the update left (which
    // holds the journal under its second name): its records name what was installed then, and
    // acting on them would undo what is installed now. The tool refuses it, names it, says what
    // to do and changes nothing (exit 1); with the journal and the kept folder moved out as it
    // says, the installation works on, as the later runs left it.
    void journal_ofAnotherState_refusedChangingNothing()
    {
        QFETCH(QString, after);
        const bool withKept = after.endsWith(QLatin1String(", with the kept folder"));
        World world;
        const QString keptFolder = world.inTarget(QStringLiteral("maintenancetool.kept"));
        const QString savedKept = world.path(QStringLiteral("saved.kept"));
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        const QString journal = world.inTarget(QStringLiteral("maintenancetool.journal"));
        QByteArray kept;
        if (after == QLatin1String("purge")) {
            // What a purge of this installation begins with: its end removes the whole folder.
            try {
                Nuvex::RunJournal::create(journal, purgeBegin(world))->purgeList({});
            } catch (const Nuvex::Error &error) {
                QFAIL(qPrintable(error.message()));
            }
            kept = readAll(journal);
            QVERIFY(QFile::remove(journal));
            const Run purge = world.run(world.tool(), { "--confirm-command", "purge" });
            QVERIFY2(purge.exitCode == 0, qPrintable(describe(purge)));
            QVERIFY2(install(world, &failure), qPrintable(failure));
        } else {
            killHeld(world,
                repositoryArguments(m_repository2)
                    << QStringLiteral("update") << QStringLiteral("HoldAt=2.0-5"));
            kept = readAll(journal);
            QVERIFY(kept.size() > 100);
            if (withKept) {
                // The user's copy, as a copy of a folder is made: its files on their own.
                QVERIFY(QFileInfo(keptFolder + QLatin1String("/journal")).isFile());
                QCOMPARE(
                    QProcess::execute(QStringLiteral("cp"), { "-a", keptFolder, savedKept }), 0);
            }
            if (after == QLatin1String("moved out")) {
                QVERIFY(QFile::remove(journal));
                world.run(world.tool(), repositoryArguments(m_repository2) << "update");
            } else {
                const Run list = world.run(world.tool(), { "list" });
                QVERIFY2(list.exitCode == 0, qPrintable(describe(list)));
                const Run later = after.startsWith(QLatin1String("update"))
                    ? world.run(world.tool(), repositoryArguments(m_repository2) << "update")
                    : world.run(world.tool(), { "--confirm-command", "rm", "P" });
                QVERIFY2(later.exitCode == 0, qPrintable(describe(later)));
            }
        }
        QVERIFY(!QFileInfo::exists(journal));
        QVERIFY(!QFileInfo::exists(keptFolder));
        const QMap<QString, QByteArray> before = world.targetTree();
        const QMap<QString, QByteArray> homeBefore = RunFixtures::tree(world.home());

        QVERIFY(SandrelFixtures::writeFile(journal, kept).isEmpty());
        QMap<QString, QByteArray> keptTree;
        if (withKept) {
            QCOMPARE(QProcess::execute(QStringLiteral("cp"), { "-a", savedKept, keptFolder }), 0);
            keptTree = RunFixtures::tree(keptFolder);
            QVERIFY(keptTree.contains(QStringLiteral("journal")));
        }
        for (const QStringList &arguments :
            { QStringList { "list" }, QStringList { "--confirm-command", "purge" } }) {
            const Run run = world.run(world.tool(), arguments);
            QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
            const QString output = run.out + run.err;
            QVERIFY2(output.contains(journal) && saysWhatToDo(output)
                    && (output.contains(QLatin1String("was written for another state"))
                        || output.contains(
                            QLatin1String("is missing or was not set aside by that run"))),
                qPrintable(describe(run)));
            QMap<QString, QByteArray> now = world.targetTree();
            QCOMPARE(now.take(QStringLiteral("maintenancetool.journal")),
                QCryptographicHash::hash(kept, QCryptographicHash::Sha1).toHex());
            for (auto it = keptTree.cbegin(); it != keptTree.cend(); ++it)
                QCOMPARE(now.take(QStringLiteral("maintenancetool.kept/") + it.key()), it.value());
            COMPARE_TREES(now, before);
            COMPARE_TREES(RunFixtures::tree(world.home()), homeBefore);
        }
        // The installer on the same target refuses it alike.
        const Run installer = world.run(m_installer, installArguments(world));
        QVERIFY2(installer.exitCode == 1 && (installer.out + installer.err).contains(journal),
            qPrintable(describe(installer)));

        // Moved out as the refusal says (the kept folder with it), the journal is of no further
        // use: the installation is as the runs after it left it, and runs on.
        QVERIFY(QFile::rename(journal, world.path(QStringLiteral("moved.journal"))));
        if (withKept)
            QVERIFY(QFile::rename(keptFolder, world.path(QStringLiteral("moved.kept"))));
        QVERIFY(!QFileInfo::exists(keptFolder));
        const Run list = world.run(world.tool(), { "list" });
        QVERIFY2(list.exitCode == 0, qPrintable(describe(list)));
        COMPARE_TREES(world.targetTree(), before);
        if (after == QLatin1String("moved out"))
            return; // a run abandoned half way: what mends it is not this journal's to say
        const QString problem = inconsistency(world);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const Run purge = world.run(world.tool(), { "--confirm-command", "purge" });
        QVERIFY2(purge.exitCode == 0, qPrintable(describe(purge)));
        QVERIFY(!QFileInfo::exists(world.target()));
        COMPARE_TREES(RunFixtures::tree(world.home()), world.homeBefore());
    }

    void journal_zeroedPageInTheMiddle_refusedChangingNothing_data()
    {
        QTest::addColumn<int>("quarter"); // where the page lies among the flushed records
        QTest::newRow("a page a quarter in") << 1;
        QTest::newRow("a page half way") << 2;
        QTest::newRow("a page three quarters in") << 3;
    }

    // A page of a killed update's journal that reads as zeros, before records that were on the
    // disk: no power loss leaves that (each of them was flushed before its change began, and
    // the page with them). The tool refuses the journal, names it, says what to do and changes
    // nothing (exit 1), instead of dropping the records from the page on and leaving what they
    // did. With the journal as the run left it, the next start puts 1.0 back whole.
    void journal_zeroedPageInTheMiddle_refusedChangingNothing()
    {
        QFETCH(int, quarter);
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        const QMap<QString, QByteArray> installed = world.targetTree();
        const QMap<QString, QByteArray> homeInstalled = RunFixtures::tree(world.home());
        killHeld(world,
            repositoryArguments(m_repository2)
                << QStringLiteral("update") << QStringLiteral("HoldAt=2.0-5"));
        const QString journal = world.inTarget(QStringLiteral("maintenancetool.journal"));
        const QByteArray whole = readAll(journal);
        const int flushed = JournalForms::flushedUpTo(whole);
        const int page = flushed * quarter / 4 / 4096;
        QVERIFY2(page >= 1 && (page + 1) * 4096 < flushed,
            qPrintable(QStringLiteral("%1 bytes on the disk").arg(flushed)));
        QVERIFY(SandrelFixtures::writeFile(journal, JournalForms::withPageZeroed(whole, page))
                    .isEmpty());
        const QMap<QString, QByteArray> before = world.targetTree();
        const QMap<QString, QByteArray> homeBefore = RunFixtures::tree(world.home());

        const Run list = world.run(world.tool(), { "list" });
        QVERIFY2(list.exitCode == 1, qPrintable(describe(list)));
        const QString output = list.out + list.err;
        QVERIFY2(output.contains(journal) && output.contains(QLatin1String("reads as zeros"))
                && saysWhatToDo(output),
            qPrintable(describe(list)));
        COMPARE_TREES(world.targetTree(), before);
        COMPARE_TREES(RunFixtures::tree(world.home()), homeBefore);

        QVERIFY(SandrelFixtures::writeFile(journal, whole).isEmpty());
        const Run again = world.run(world.tool(), { "list" });
        QVERIFY2(again.exitCode == 0, qPrintable(describe(again)));
        COMPARE_TREES(world.targetTree(), installed);
        COMPARE_TREES(RunFixtures::tree(world.home()), homeInstalled);
    }

    void journal_ofAnEarlierVersion_finishedOnlyWhereCommitted_data()
    {
        QTest::addColumn<bool>("committed");
        QTest::addColumn<bool>("keptNamed"); // the kept folder carries a (later) run's name
        QTest::newRow("killed after its commit, as the data file moved") << true << false;
        QTest::newRow("killed after its commit, the kept folder another run's") << true << true;
        QTest::newRow("killed before its commit") << false << false;
    }

    // A journal an earlier version of the program wrote (its first record names no state of the
    // installation, no flush is noted; its kept folder names no run): a committed run of it is
    // finished, as that version did (2.0 whole; the data file and components.xml it wrote load
    // as before); one that did not commit cannot be told from a journal of an earlier run and
    // is refused, naming the version that can finish it, nothing changed. A kept folder that
    // carries a run's name is no earlier version's: it stays as it is.
    void journal_ofAnEarlierVersion_finishedOnlyWhereCommitted()
    {
        QFETCH(bool, committed);
        QFETCH(bool, keptNamed);
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        if (committed && strace.isEmpty())
            QSKIP("strace, which kills the run at the call, is not installed");
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        const QString journal = world.inTarget(QStringLiteral("maintenancetool.journal"));
        if (committed) {
            const Run killed = SandrelRun::runSandrel(
                QStringList { "-f", "-qq", "-o", "/dev/null", "-P",
                    world.inTarget(QStringLiteral("maintenancetool.dat.new")), "-e", "trace=rename",
                    "-e", "inject=rename:signal=KILL", world.tool() }
                    + repositoryArguments(m_repository2) + QStringList { "update" },
                tracedBy(strace, world));
            QVERIFY2(killed.exitStatus == QProcess::CrashExit || killed.exitCode != 0,
                qPrintable(describe(killed)));
        } else {
            killHeld(world,
                repositoryArguments(m_repository2)
                    << QStringLiteral("update") << QStringLiteral("HoldAt=2.0-5"));
        }
        QVERIFY(QFileInfo::exists(journal));
        const QByteArray earlier = JournalForms::inEarlierForm(readAll(journal));
        QVERIFY(SandrelFixtures::writeFile(journal, earlier).isEmpty());
        // The kept folder as that version left it: it named no run, nor held the journal.
        const QString keptFolder = world.inTarget(QStringLiteral("maintenancetool.kept"));
        QVERIFY(QFileInfo(keptFolder).isDir());
        for (const char *added : { "run", "journal" })
            QVERIFY(QFile::remove(keptFolder + QLatin1Char('/') + QLatin1String(added)));
        if (keptNamed) {
            QVERIFY(SandrelFixtures::writeFile(keptFolder + QLatin1String("/run"), "{a later run}")
                        .isEmpty());
        }
        // What the folder keeps, but for the log of the installation, which every run appends
        // to (the folder keeps it as a link).
        const auto keptTree = [&keptFolder]() {
            QMap<QString, QByteArray> tree = RunFixtures::tree(keptFolder);
            tree.remove(QStringLiteral("tree/InstallationLog.txt"));
            return tree;
        };
        const QMap<QString, QByteArray> keptBefore = keptTree();
        QVERIFY(!Nuvex::RunJournal::read(
            journal, world.target(), world.inTarget(QStringLiteral("maintenancetool.dat")))
                     .begin.stateKnown);
        const QMap<QString, QByteArray> before = world.targetTree();
        const QMap<QString, QByteArray> homeBefore = RunFixtures::tree(world.home());

        const Run list = world.run(world.tool(), { "list" });
        if (committed) {
            QVERIFY2(list.exitCode == 0 && list.out.contains(QLatin1String("2.0")),
                qPrintable(describe(list)));
            if (keptNamed) {
                QVERIFY(!QFileInfo::exists(journal));
                COMPARE_TREES(keptTree(), keptBefore);
                QVERIFY(keptBefore.contains(QStringLiteral("run")));
                return;
            }
            const QString problem = inconsistency(world);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            recoverAndPurge(world, QString());
            return;
        }
        QVERIFY2(list.exitCode == 1, qPrintable(describe(list)));
        const QString output = list.out + list.err;
        QVERIFY2(output.contains(journal)
                && output.contains(QLatin1String("earlier version of this program"))
                && saysWhatToDo(output),
            qPrintable(describe(list)));
        COMPARE_TREES(world.targetTree(), before);
        COMPARE_TREES(RunFixtures::tree(world.home()), homeBefore);
    }

    // A journal that is damaged, cut short or written for another installation: the tool says
    // so, names the file, changes nothing and ends with 1.
    void journal_untrusted_changesNothing_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("said");
        QTest::newRow("a byte changed")
            << QStringLiteral("damaged") << QStringLiteral("is damaged");
        // A record cut short with more behind it: no tear, which only the last record can be.
        QTest::newRow("cut short in the middle")
            << QStringLiteral("cut in the middle")
            << QStringLiteral("does not match its checksum, and records follow it");
        QTest::newRow("from another installation")
            << QStringLiteral("foreign") << QStringLiteral("belongs to another installation");
        QTest::newRow("no journal at all")
            << QStringLiteral("garbage") << QStringLiteral("is damaged");
    }

    void journal_untrusted_changesNothing()
    {
        QFETCH(QString, damage);
        QFETCH(QString, said);
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        const QString journal = world.inTarget(QStringLiteral("maintenancetool.journal"));
        if (damage == QLatin1String("foreign")) {
            // A journal of another installation's killed update, put into this one.
            World other;
            QVERIFY2(install(other, &failure), qPrintable(failure));
            killHeld(other, other.tool(),
                repositoryArguments(m_repository2)
                    << QStringLiteral("update") << QStringLiteral("HoldAt=2.0-5"));
            QVERIFY(
                QFile::copy(other.inTarget(QStringLiteral("maintenancetool.journal")), journal));
        } else {
            killHeld(world, world.tool(),
                repositoryArguments(m_repository2)
                    << QStringLiteral("update") << QStringLiteral("HoldAt=2.0-5"));
            QByteArray bytes = readAll(journal);
            QVERIFY(bytes.size() > 100);
            if (damage == QLatin1String("damaged"))
                bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x5a);
            else if (damage == QLatin1String("cut in the middle"))
                bytes.remove(bytes.size() / 2, 7);
            else
                bytes = QByteArray("not a journal\n").repeated(20);
            QVERIFY(SandrelFixtures::writeFile(journal, bytes).isEmpty());
        }
        const QMap<QString, QByteArray> before = world.targetTree();
        const QMap<QString, QByteArray> homeBefore = RunFixtures::tree(world.home());

        for (const QStringList &arguments :
            { QStringList { "list" }, QStringList { "--confirm-command", "purge" } }) {
            const Run run = world.run(world.tool(), arguments);
            QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
            const QString output = run.out + run.err;
            QVERIFY2(output.contains(journal) && output.contains(said) && saysWhatToDo(output),
                qPrintable(describe(run)));
            COMPARE_TREES(world.targetTree(), before);
            COMPARE_TREES(RunFixtures::tree(world.home()), homeBefore);
        }
        // The installer on the same target refuses alike.
        const Run installer = world.run(m_installer, installArguments(world));
        QVERIFY2(installer.exitCode == 1, qPrintable(describe(installer)));
        QVERIFY2(
            (installer.out + installer.err).contains(journal), qPrintable(describe(installer)));
        COMPARE_TREES(world.targetTree(), before);
    }

    // A journal whose records are whole and written for this installation, but that names what
    // is not the installation's or not the run's: a path outside its folder, one that leaves it
    // by "..", one behind a link inside it, another installation's tool, a kept tree or copy
    // from elsewhere, a staged file that was there before. The tool says so, names the journal
    // and changes nothing (exit 1). What the journal claims the run made (a file inside the
    // folder, an extraction's files and records) but that is older than the journal stays.
    void journal_lying_changesNothing_data()
    {
        QTest::addColumn<QString>("lie");
        QTest::addColumn<bool>("refused");
        for (const char *lie : { "created outside", "created through ..", "created behind a link",
                 "commit moves outside", "commit writes outside", "commit moves an older file",
                 "purge removes a file outside", "purge removes another tool",
                 "kept tree elsewhere", "kept copy from elsewhere" }) {
            QTest::newRow(lie) << QString::fromLatin1(lie) << true;
        }
        for (const char *lie : { "created names an older file", "extraction made older files" })
            QTest::newRow(lie) << QString::fromLatin1(lie) << false;
    }

    void journal_lying_changesNothing()
    {
        QFETCH(QString, lie);
        QFETCH(bool, refused);
        World world;
        QString failure;
        QVERIFY2(install(world, &failure), qPrintable(failure));
        const QString older = world.inTarget(QStringLiteral("app/older.txt"));
        QVERIFY(
            SandrelFixtures::writeFile(older, "the user's, older than the journal\n").isEmpty());
        // What lies outside: a file of the user's, a folder of theirs, another installation.
        const QString victim = world.home() + QLatin1String("/victim.txt");
        QVERIFY(SandrelFixtures::writeFile(victim, "the user's\n").isEmpty());
        QVERIFY(SandrelFixtures::writeFile(world.home() + QLatin1String("/folder/a.txt"), "a\n")
                    .isEmpty());
        const QString other = world.home() + QLatin1String("/other");
        QVERIFY(QDir().mkpath(other));
        for (const char *name : { "maintenancetool", "maintenancetool.dat" }) {
            QVERIFY(QFile::copy(world.inTarget(QString::fromLatin1(name)),
                other + QLatin1Char('/') + QString::fromLatin1(name)));
        }
        QVERIFY(QFile::link(world.home(), world.inTarget(QStringLiteral("link"))));

        Nuvex::RunJournal::Begin begin;
        begin.kind = Nuvex::RunJournal::Kind::Maintenance;
        begin.target = world.target();
        begin.dataFile = world.inTarget(QStringLiteral("maintenancetool.dat"));
        begin.componentsFile = world.inTarget(QStringLiteral("components.xml"));
        begin.toolExecutable = world.tool();
        begin.stagedFiles = QStringList { begin.dataFile, begin.toolExecutable };
        if (lie.startsWith(QLatin1String("purge"))) {
            begin.kind = Nuvex::RunJournal::Kind::Purge;
            begin.runsFromTool = true;
            if (lie == QLatin1String("purge removes a file outside"))
                begin.componentsFile = victim;
            else
                begin.toolExecutable = other + QLatin1String("/maintenancetool");
        } else if (lie == QLatin1String("commit writes outside")) {
            begin.componentsFile = victim;
        }
        const QString journalPath = Nuvex::RunJournal::pathFor(begin.dataFile);
        try {
            std::unique_ptr<Nuvex::RunJournal> journal
                = Nuvex::RunJournal::create(journalPath, begin);
            if (lie == QLatin1String("created outside")) {
                journal->created({ victim });
            } else if (lie == QLatin1String("created through ..")) {
                journal->created({ world.target() + QLatin1String("/../home/victim.txt") });
            } else if (lie == QLatin1String("created behind a link")) {
                journal->created({ world.inTarget(QStringLiteral("link/victim.txt")) });
            } else if (lie == QLatin1String("created names an older file")) {
                journal->created({ older });
            } else if (lie == QLatin1String("extraction made older files")) {
                // Files outside and inside, and no extraction records before it.
                journal->operation(0, Nuvex::RunJournal::Phase::Perform, QStringLiteral("Extract"),
                    QStringLiteral("<operation><arguments><argument>%1</argument><argument>%2"
                                   "</argument></arguments></operation>")
                        .arg(world.path(QStringLiteral("none.7z")), world.home()),
                    { victim, world.home() + QLatin1String("/folder/a.txt"), older });
            } else if (lie == QLatin1String("commit moves an older file")) {
                Nuvex::RunJournal::Commit commit;
                commit.present = true;
                commit.componentsXml = readAll(begin.componentsFile);
                commit.moves = { qMakePair(older, begin.dataFile) };
                journal->commit(commit);
            } else if (lie == QLatin1String("commit moves outside")) {
                Nuvex::RunJournal::Commit commit;
                commit.present = true;
                commit.componentsXml = readAll(begin.componentsFile);
                commit.moves = { qMakePair(victim, world.home() + QLatin1String("/moved.txt")) };
                journal->commit(commit);
            } else if (lie == QLatin1String("commit writes outside")) {
                Nuvex::RunJournal::Commit commit;
                commit.present = true;
                commit.componentsXml = "written by the journal\n";
                journal->commit(commit);
            } else if (lie == QLatin1String("kept tree elsewhere")) {
                journal->keptTree(world.home() + QLatin1String("/folder"));
            } else if (lie == QLatin1String("kept copy from elsewhere")) {
                Nuvex::RunJournal::Kept kept;
                kept.path = world.home() + QLatin1String("/.profile");
                kept.copy = victim;
                kept.kind = Nuvex::RunJournal::KeptKind::File;
                journal->keptOutside(kept);
            }
        } catch (const Nuvex::Error &error) {
            QFAIL(qPrintable(error.message()));
        }
        const QMap<QString, QByteArray> before = world.targetTree();
        const QMap<QString, QByteArray> homeBefore = RunFixtures::tree(world.home());

        const Run run = world.run(world.tool(), { "list" });
        COMPARE_TREES(RunFixtures::tree(world.home()), homeBefore);
        if (refused) {
            COMPARE_TREES(world.targetTree(), before);
            QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
            QVERIFY2((run.out + run.err).contains(journalPath), qPrintable(describe(run)));
        } else {
            QMap<QString, QByteArray> expected = before;
            expected.remove(QStringLiteral("maintenancetool.journal"));
            COMPARE_TREES(world.targetTree(), expected);
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        }
    }

private:
    // Starts the program (the tool when none is named) with the arguments, waits until P's
    // script holds at its point (the hold file appears) and kills it there, and the program that
    // holds it.
    void killHeld(const World &world, const QStringList &arguments)
    {
        killHeld(world, world.tool(), arguments);
    }
    void killHeld(const World &world, const QString &program, const QStringList &arguments)
    {
        const QString held = world.path(QStringLiteral("held"));
        QFile::remove(held);
        QTemporaryDir tmp;
        QProcessEnvironment environment = world.environment();
        environment.insert(QStringLiteral("TMPDIR"), tmp.path());
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments + QStringList { QStringLiteral("HoldFile=") + held });
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(held) || process.state() != QProcess::Running, Deadline::Program);
        QVERIFY2(process.state() == QProcess::Running,
            qPrintable(QString::fromLocal8Bit(process.readAllStandardOutput())));
        ::kill(pid_t(process.processId()), SIGKILL);
        QVERIFY(process.waitForFinished(Deadline::Hang));
        // The waiting program outlives the run it belonged to.
        const pid_t holder = pid_t(readAll(held).trimmed().toLongLong());
        QVERIFY(holder > 0);
        ::kill(holder, SIGKILL);
    }
};

QTEST_GUILESS_MAIN(tst_RecoveryRuns)
#include "tst_recoveryruns.moc"
