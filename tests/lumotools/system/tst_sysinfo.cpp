/*
 * Checks which mounted volume a path belongs to, how volumes compare, and how processes are
 * listed, matched by name and ended. Rules that need no real system are tried on hand-built
 * volumes and records; the rest is compared with what df, stat and live child processes show. The
 * kill tests start a helper program, wait for its first output, take its record out of the process
 * table and then ask for that record to be stopped. That order matters, because a record holds the
 * id, executable and start time of one particular process and is worth nothing if taken too early
 * or too late.
 */
#include "lumotools/system/processnameequals.h"
#include "lumotools/system/sysinfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace LumoUpdater;

Q_DECLARE_METATYPE(LumoUpdater::ProcessInfo)

namespace {

// Leaves size and device number unset, so two volumes built here compare by their descriptor until
// a test calls setDeviceNumber().
VolumeInfo volume(const QString &mountPath, const QString &descriptor)
{
    VolumeInfo info;
    info.setMountPath(mountPath);
    info.setVolumeDescriptor(descriptor);
    return info;
}

bool listed(const QList<ProcessInfo> &processes, qint64 pid, const QString &name)
{
    return std::any_of(processes.cbegin(), processes.cend(), [&](const ProcessInfo &process) {
        // The id is widened to the signed type that QProcess and QCoreApplication use for ids, so
        // the comparison mixes no signed and unsigned values.
        return qint64(process.id) == pid && process.name == name;
    });
}

// Matches on the id alone, for checks that a process has left the table or is still in it, where
// the executable does not matter.
bool listed(const QList<ProcessInfo> &processes, qint64 pid)
{
    return std::any_of(processes.cbegin(), processes.cend(),
        [&](const ProcessInfo &process) { return qint64(process.id) == pid; });
}

// The process table's record of a process, or a record with id 0 when it is not listed.
ProcessInfo recordOf(qint64 pid)
{
    // Kept in a local variable because the iterator found below points into this list.
    const QList<ProcessInfo> processes = runningProcesses();
    const auto found = std::find_if(processes.cbegin(), processes.cend(),
        [pid](const ProcessInfo &process) { return qint64(process.id) == pid; });
    // Returns a copy, since the list ends with this function. Callers check for id 0 before they
    // use the record.
    return found == processes.cend() ? ProcessInfo() : *found;
}

// Mount point and free 1K blocks as df reports them for a path.
bool dfFor(const QString &path, QString *target, quint64 *available)
{
    // On failure the function returns false and leaves both output values as they were. The path
    // has to exist, because df exits with an error for a missing one.
    QProcess df;
    df.start("df", { "--output=target,avail", path });
    if (!df.waitForFinished(Deadline::Program) || df.exitCode() != 0)
        return false;
    const QList<QByteArray> lines = df.readAllStandardOutput().trimmed().split('\n');
    // One heading and one line for the path are expected; anything else is treated as a failure
    // instead of being half parsed.
    if (lines.size() != 2)
        return false;
    const QByteArray line = lines.at(1).trimmed();
    // Splits at the last blank, since a mount point may contain blanks itself: "/mnt/my disk
    // 1234" gives the target "/mnt/my disk" and 1234 free blocks.
    const int blank = line.lastIndexOf(' ');
    *target = QString::fromLocal8Bit(line.left(blank).trimmed());
    *available = line.mid(blank + 1).toULongLong();
    return true;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data is not a test: it fills the table for the slot named without that ending, which then runs
// once for each row.
class tst_SysInfo : public QObject
{
    Q_OBJECT

private slots:
    void fromPath_matchesDfForTemporaryFolder();
    void fromPath_data();
    void fromPath();
    void fromPath_followsSymbolicLinks();
    void mountedVolumes_listRootWithType();
    void volumeInfo_equalByDescriptorOnly();
    void volumeInfo_deviceNumberDecidesWhereBothHaveOne_data();
    void volumeInfo_deviceNumberDecidesWhereBothHaveOne();
    void mountedVolumes_carryTheDeviceNumberOfTheirRoot();

    void runningProcesses_listsOwnProcess();
    void killProcess_stopsChildFoundByPath();
    void killProcess_endsChildThatIgnoresTermination();
    void killProcess_refusesGroupIdAndReportsGoneProcess();
    void killProcess_signalsOnlyTheRecordedProcess_data();
    void killProcess_signalsOnlyTheRecordedProcess();
    void killProcess_warnsWithTheRealError();
    void processnameEquals_data();
    void processnameEquals();
};

void tst_SysInfo::fromPath_matchesDfForTemporaryFolder()
{
    QTemporaryDir temp;
    // None of these three folders exists, so the lookup has to fall back on the nearest parent
    // that does. df is asked about the temporary folder itself, as it would fail on this path.
    const QString path = temp.filePath("not/yet/there");
    // Other work on this machine changes the free space: compare within one block of either of
    // two df readings taken around ours, a few times at most.
    bool matched = false;
    for (int attempt = 0; attempt < 5 && !matched; ++attempt) {
        QString before;
        QString after;
        quint64 availableBefore = 0;
        quint64 availableAfter = 0;
        QVERIFY(dfFor(temp.path(), &before, &availableBefore));
        const VolumeInfo info = VolumeInfo::fromPath(path);
        QVERIFY(dfFor(temp.path(), &after, &availableAfter));
        // The mount point does not vary with the load of the machine, so it must match at once and
        // is not part of the retry.
        QCOMPARE(info.mountPath(), before);
        QCOMPARE(info.mountPath(), after);
        QVERIFY(!info.volumeDescriptor().isEmpty());
        QVERIFY(info.size() >= info.availableSize());
        // The division turns bytes into df's 1K blocks and drops the remainder, which is one
        // reason to allow a difference of one block.
        const quint64 ours = info.availableSize() / 1024;
        // With readings of 1000 and 990 blocks, values from 989 to 1001 pass. One is added to our
        // value instead of taken from the reading because the numbers are unsigned: a reading of 0
        // minus 1 would wrap to a huge number.
        matched = ours + 1 >= qMin(availableBefore, availableAfter)
            && ours <= qMax(availableBefore, availableAfter) + 1;
    }
    QVERIFY(matched);
}

void tst_SysInfo::fromPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("mount path itself") << "/mnt/data"
                                       << "data";
    // "/mnt/data2" starts with the letters of "/mnt/data" but is another folder, so a match has to
    // end at a path separator.
    QTest::newRow("sibling with the mount path as text prefix") << "/mnt/data2/x"
                                                                << "root";
    QTest::newRow("only the root exists") << "/nonexistent-top/a/b"
                                          << "root";
    QTest::newRow("root") << "/"
                          << "root";
}

void tst_SysInfo::fromPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    // The root comes first and is a parent of all tested paths, so a lookup that took the first
    // match would answer "root" for "/mnt/data" too. The deepest matching mount has to win.
    const QList<VolumeInfo> volumes = { volume("/", "root"), volume("/mnt/data", "data") };
    QCOMPARE(VolumeInfo::fromPath(path, volumes).volumeDescriptor(), expected);
}

void tst_SysInfo::fromPath_followsSymbolicLinks()
{
    QTemporaryDir temp;
    // The temporary folder may itself be reached through a link. The mount paths below are built
    // from its resolved form, because the lookup compares resolved paths.
    const QString base = QFileInfo(temp.path()).canonicalFilePath();
    QVERIFY(QDir().mkpath(base + "/mounted/sub"));
    QVERIFY(QDir().mkpath(base + "/mounted2"));
    QVERIFY(QFile::link(base + "/mounted", base + "/link"));
    const QList<VolumeInfo> volumes = { volume("/", "root"), volume(base + "/mounted", "inner") };

    // As text this path lies under no mount but the root; "inner" comes out only if the link is
    // resolved to "/mounted/sub" first.
    QCOMPARE(
        VolumeInfo::fromPath(base + "/link/sub", volumes).volumeDescriptor(), QString("inner"));
    // The last two folders do not exist, and Qt gives an empty canonical path for a missing file.
    // The existing part has to be resolved by itself.
    QCOMPARE(VolumeInfo::fromPath(base + "/mounted/sub/new/deeper", volumes).volumeDescriptor(),
        QString("inner"));
    QCOMPARE(VolumeInfo::fromPath(base + "/mounted2", volumes).volumeDescriptor(), QString("root"));
    // Once the dot, the doubled slash and "sub/.." are resolved, this is the mount path itself.
    QCOMPARE(VolumeInfo::fromPath(base + "/./mounted//sub/..", volumes).volumeDescriptor(),
        QString("inner"));

    // Of two mounts on one path the later one covers the earlier one.
    const QList<VolumeInfo> stacked = { volume("/", "root"), volume(base + "/mounted", "under"),
        volume(base + "/mounted", "over") };
    QCOMPARE(
        VolumeInfo::fromPath(base + "/mounted/sub", stacked).volumeDescriptor(), QString("over"));
    // Without any volume to choose from the result is an empty record, not a failure.
    QCOMPARE(VolumeInfo::fromPath(base + "/x", QList<VolumeInfo>()).volumeDescriptor(), QString());
}

void tst_SysInfo::mountedVolumes_listRootWithType()
{
    const QList<VolumeInfo> volumes = mountedVolumes();
    const auto root = std::find_if(
        volumes.cbegin(), volumes.cend(), [](const VolumeInfo &v) { return v.mountPath() == "/"; });
    // Must come before root is dereferenced: a failed QVERIFY leaves the function, so the end
    // iterator is not read.
    QVERIFY(root != volumes.cend());
    QVERIFY(!root->fileSystemType().isEmpty());
    QVERIFY(!root->volumeDescriptor().isEmpty());
    // The listing asks no volume for its sizes (one may never answer); a path's volume has them.
    QCOMPARE(root->size(), quint64(0));
    QVERIFY(VolumeInfo::fromPath(QStringLiteral("/")).size() > 0);
}

void tst_SysInfo::volumeInfo_equalByDescriptorOnly()
{
    // On Linux a leading double slash names an ordinary path below the root, not a network share.
    QVERIFY(pathIsOnLocalDevice("//server/share/x"));

    VolumeInfo a = volume("/a", "dev");
    // Mount path and size now both differ from those of b, so the equality below shows that
    // neither takes part in it.
    a.setSize(10);
    const VolumeInfo b = volume("/b", "dev");
    QVERIFY(a == b);
    QVERIFY(volume("/a", "") == volume("/b", ""));
    QVERIFY(volume("/a", "x") != volume("/a", "y"));
    // The copy is checked field by field, since == would not notice a lost mount path or size.
    const VolumeInfo copy = a;
    QCOMPARE(copy.mountPath(), QString("/a"));
    QCOMPARE(copy.size(), quint64(10));
}

void tst_SysInfo::volumeInfo_deviceNumberDecidesWhereBothHaveOne_data()
{
    QTest::addColumn<QString>("leftDescriptor");
    QTest::addColumn<QString>("leftDevice");
    QTest::addColumn<QString>("rightDescriptor");
    QTest::addColumn<QString>("rightDevice");
    QTest::addColumn<bool>("equal");
    // Every tmpfs is "tmpfs", every overlay "overlay": only the device tells them apart.
    QTest::newRow("two tmpfs") << "tmpfs"
                               << "0:52"
                               << "tmpfs"
                               << "0:53" << false;
    QTest::newRow("one tmpfs at two places") << "tmpfs"
                                             << "0:52"
                                             << "tmpfs"
                                             << "0:52" << true;
    // Equal device numbers settle the matter, so the differing descriptors are not consulted.
    QTest::newRow("same device, other source text") << "/dev/vda"
                                                    << "254:0"
                                                    << "none"
                                                    << "254:0" << true;
    // A single device number gives nothing to compare with, so the descriptors decide, and both
    // are "tmpfs".
    QTest::newRow("one without device") << "tmpfs"
                                        << "0:52"
                                        << "tmpfs"
                                        << "" << true;
    // Two missing device numbers must not count as equal ones, or "a" and "b" would be taken for
    // the same volume.
    QTest::newRow("neither has a device") << "a"
                                          << ""
                                          << "b"
                                          << "" << false;
}

void tst_SysInfo::volumeInfo_deviceNumberDecidesWhereBothHaveOne()
{
    QFETCH(QString, leftDescriptor);
    QFETCH(QString, leftDevice);
    QFETCH(QString, rightDescriptor);
    QFETCH(QString, rightDevice);
    QFETCH(bool, equal);
    VolumeInfo left = volume("/a", leftDescriptor);
    left.setDeviceNumber(leftDevice);
    VolumeInfo right = volume("/b", rightDescriptor);
    right.setDeviceNumber(rightDevice);
    // Compared in both directions, because a rule for a number missing on one side could easily
    // depend on which side that is.
    QCOMPARE(left == right, equal);
    QCOMPARE(right == left, equal);
    QCOMPARE(left != right, !equal);
    const VolumeInfo copy = left;
    QCOMPARE(copy.deviceNumber(), leftDevice);
}

void tst_SysInfo::mountedVolumes_carryTheDeviceNumberOfTheirRoot()
{
    // One listing serves both lookups, so they work on the same set of mounts.
    const QList<VolumeInfo> volumes = mountedVolumes();
    for (const QString &path : { QStringLiteral("/"), QDir::tempPath() }) {
        const VolumeInfo volume = VolumeInfo::fromPath(path, volumes);
        struct stat info;
        // The structure is filled only when stat returns 0, so this check has to precede its use.
        // The path goes through encodeName() to get the encoding that file system calls expect.
        QCOMPARE(::stat(QFile::encodeName(volume.mountPath()).constData(), &info), 0);
        // The expected text is major and minor number in decimal, joined by a colon, as in "0:52".
        QCOMPARE(volume.deviceNumber(),
            QStringLiteral("%1:%2").arg(major(info.st_dev)).arg(minor(info.st_dev)));
    }
}

void tst_SysInfo::runningProcesses_listsOwnProcess()
{
    // A record's name is the full path of the executable, not the short command name.
    QVERIFY(listed(runningProcesses(), QCoreApplication::applicationPid(),
        QCoreApplication::applicationFilePath()));
}

void tst_SysInfo::killProcess_stopsChildFoundByPath()
{
    QProcess child;
    child.start(SERVICE_HELPER, { "wait" });
    // Output from the helper shows that it already runs its own program. Until then the new
    // process could still appear under the executable of this test.
    QVERIFY(child.waitForReadyRead(Deadline::Program));
    const qint64 pid = child.processId();
    // The process table holds resolved paths, so a configured path that leads through links would
    // not match as it stands.
    const QString path = QFileInfo(SERVICE_HELPER).canonicalFilePath();

    const QList<ProcessInfo> processes = runningProcesses();
    const auto found = std::find_if(processes.cbegin(), processes.cend(),
        [&](const ProcessInfo &p) { return p.name == path && qint64(p.id) == pid; });
    QVERIFY(found != processes.cend());

    QVERIFY(killProcess(*found, 30000));
    // Checked before the child is waited for: when killProcess() returns true, the process must
    // already be gone from the table.
    QVERIFY(!listed(runningProcesses(), pid));
    QVERIFY(child.waitForFinished(Deadline::Program));
    // QProcess reports CrashExit for a process ended by a signal, which shows that the helper did
    // not simply finish by itself.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
}

void tst_SysInfo::killProcess_endsChildThatIgnoresTermination()
{
    QProcess child;
    child.start(SERVICE_HELPER, { "wait-ignoring-term" });
    QVERIFY(child.waitForReadyRead(Deadline::Program));
    const ProcessInfo info = recordOf(child.processId());
    QVERIFY(info.id != 0);
    // A start time of -1 means unknown and makes killProcess() refuse. Ruling it out here ties the
    // result below to the ignored termination request.
    QVERIFY(info.startTime >= 0);
    // The helper does not react to a request to terminate, so success within this short limit
    // needs a signal that cannot be ignored.
    QVERIFY(killProcess(info, 100));
    QVERIFY(!listed(runningProcesses(), child.processId()));
    QVERIFY(child.waitForFinished(Deadline::Program));
}

void tst_SysInfo::killProcess_refusesGroupIdAndReportsGoneProcess()
{
    // An empty record has id 0, and sending a signal to id 0 reaches the whole process group of
    // the caller, this test included.
    QVERIFY(!killProcess(ProcessInfo(), 0));

    QProcess child;
    child.start(SERVICE_HELPER, { "wait" });
    QVERIFY(child.waitForReadyRead(Deadline::Program));
    // Has to be taken while the helper runs, since recordOf() finds nothing afterwards.
    const ProcessInfo info = recordOf(child.processId());
    QVERIFY(info.id != 0);
    child.closeWriteChannel();
    QVERIFY(child.waitForFinished(Deadline::Program));
    // The aim, that the process does not run, is already met, so this succeeds even with no time
    // to wait.
    QVERIFY(killProcess(info, 0));
}

void tst_SysInfo::killProcess_signalsOnlyTheRecordedProcess_data()
{
    // How the record differs from the process that runs under its id now, as after the
    // recorded process ended and its id was given to another one.
    QTest::addColumn<QString>("difference");
    // True says that the recorded process no longer runs, which also holds when its id now belongs
    // to another process. Without a start time this cannot be told, so the answer is false.
    QTest::addColumn<bool>("result");
    QTest::newRow("other start time") << "start time" << true;
    QTest::newRow("other executable") << "executable" << true;
    QTest::newRow("start time unknown") << "unknown start time" << false;
}

void tst_SysInfo::killProcess_signalsOnlyTheRecordedProcess()
{
    QFETCH(QString, difference);
    QFETCH(bool, result);

    QProcess child;
    child.start(SERVICE_HELPER, { "wait" });
    QVERIFY(child.waitForReadyRead(Deadline::Program));
    ProcessInfo info = recordOf(child.processId());
    QVERIFY(info.id != 0);
    if (difference == "start time") {
        // The smallest possible difference: start times have to match exactly, not nearly.
        info.startTime += 1;
    } else if (difference == "executable") {
        info.name = "/usr/bin/sleep";
    } else {
        info.startTime = -1;
        // An expected message has to be announced before the call that causes it, and the test
        // fails if it does not arrive.
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QString("Cannot stop process %1 %2 : its start time is unknown.")
                           .arg(info.id)
                           .arg(info.name)));
    }

    QCOMPARE(killProcess(info, 100), result);
    // A check that the process is not ended: a slow machine only makes it pass more easily.
    QVERIFY(!child.waitForFinished(300));
    QCOMPARE(child.state(), QProcess::Running);
    QVERIFY(listed(runningProcesses(), child.processId()));
    // The helper ends by itself when its input is closed. The normal exit checked below therefore
    // also shows that no signal ended it in the meantime.
    child.closeWriteChannel();
    QVERIFY(child.waitForFinished(Deadline::Program));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
}

void tst_SysInfo::killProcess_warnsWithTheRealError()
{
    // A process of root that a process of nobody may not signal.
    QProcess child;
    child.start(SERVICE_HELPER, { "wait" });
    QVERIFY(child.waitForReadyRead(Deadline::Program));

    QProcess stopper;
    // Switching to another user needs root's rights, so this test depends on running with them.
    // The helper's "kill" mode receives the process id and the time limit.
    stopper.start("setpriv",
        { "--reuid=nobody", "--regid=nogroup", "--clear-groups", SERVICE_HELPER, "kill",
            QString::number(child.processId()), "100" });
    QVERIFY(stopper.waitForFinished(Deadline::Program));
    // The exit code tells that the helper ran to its end; the outcome of the kill is the "0" that
    // it prints.
    QCOMPARE(stopper.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(stopper.readAllStandardOutput()).trimmed(), QString("0"));
    const QString errors = QString::fromLocal8Bit(stopper.readAllStandardError());
    QVERIFY2(errors.contains(QString("Cannot stop process %1").arg(child.processId())),
        qPrintable(errors));
    // This is the system's text for the error of a forbidden signal, so the warning must carry the
    // error of the failed call and not that of a later one.
    QVERIFY2(errors.contains(": Operation not permitted"), qPrintable(errors));

    QCOMPARE(child.state(), QProcess::Running);
    child.closeWriteChannel();
    QVERIFY(child.waitForFinished(Deadline::Program));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
}

void tst_SysInfo::processnameEquals_data()
{
    QTest::addColumn<QString>("held");
    QTest::addColumn<bool>("matches");
    QTest::newRow("full path") << "/opt/App/bin/maintenancetool.bin" << true;
    QTest::newRow("file name") << "maintenancetool.bin" << true;
    QTest::newRow("base name") << "maintenancetool" << true;
    QTest::newRow("other letter case") << "MaintenanceTool" << false;
    // The file name is the same, but a held text with a path has to equal the whole path.
    QTest::newRow("other path") << "/usr/bin/maintenancetool.bin" << false;
}

void tst_SysInfo::processnameEquals()
{
    QFETCH(QString, held);
    QFETCH(bool, matches);
    ProcessInfo process;
    process.id = 42;
    process.name = "/opt/App/bin/maintenancetool.bin";
    // The first parentheses build the matcher from the held text and the second apply it to a
    // process, the form that standard algorithms call.
    QCOMPARE(ProcessnameEquals(held)(process), matches);
}

// Creates a QCoreApplication without a GUI, which supplies the application's own path used above.
QTEST_GUILESS_MAIN(tst_SysInfo)

#include "tst_sysinfo.moc"
