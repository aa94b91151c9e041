/*
 * Tests LockFile and RunOnceChecker against real second processes, since a lock has to be refused
 * across process borders. SERVICE_HELPER is started to try, hold or fight over a lock, and the
 * line it prints is compared with "locked" or the expected refusal. Lock files live in a temporary
 * folder per test, and their content, which is the holder's process id, is checked along with
 * their existence. The cases with another user's file or process change user ids and therefore
 * need root rights.
 */
#include "installer/system/runoncechecker.h"
#include "lumotools/system/lockfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "testfiles.h"

#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using LumoUpdater::LockFile;

using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

// Starts the helper that tries the lock in a second process and returns its first line.
QString lockInSecondProcess(QProcess &process, const QString &lockFile, bool hold = false)
{
    // With "hold" the helper keeps the lock after printing its line, until the test closes its
    // input or kills it. The caller owns the process object, because destroying it would end the
    // helper and with it the lock.
    process.start(SERVICE_HELPER, { "lock", lockFile, hold ? "hold" : "once" });
    // A helper that does not start or stays silent gives a null string, which matches neither
    // "locked" nor a refusal, so the caller's comparison fails.
    if (!process.waitForStarted(Deadline::Program) || !process.waitForReadyRead(Deadline::Program))
        return QString();
    return QString::fromLocal8Bit(process.readLine()).trimmed();
}

QString runOnce(const QString &lockFile)
{
    QProcess process;
    const QString line = lockInSecondProcess(process, lockFile);
    // The helper must be gone before the next step, or a lock it obtained could still be held
    // then.
    process.waitForFinished(Deadline::Program);
    return line;
}

QByteArray ownPid()
{
    return QByteArray::number(qint64(::getpid()));
}

} // namespace

class tst_LockFile : public QObject
{
    Q_OBJECT

private slots:
    void lock_secondProcessIsRefusedAndFirstKeepsLock();
    void lock_staleFileOfEndedProcessIsTakenOver();
    void lock_refusesSymbolicLinkAndLeavesTargetAlone();
    void lock_missingFolderReportsError();
    void lock_refusesPathThatIsNoFileOfItsOwn_data();
    void lock_refusesPathThatIsNoFileOfItsOwn();
    void lock_loopingProcessesNeverHoldItAtOnce();
    void unlock_leavesFileThatReplacedOurs();
    void unlock_withoutLockKeepsFile();
    void runOnceChecker_lockFileCondition();
    void runOnceChecker_processTableCondition();
};

void tst_LockFile::lock_secondProcessIsRefusedAndFirstKeepsLock()
{
    QTemporaryDir temp;
    const QString name = temp.filePath("app1234865.lock");
    LockFile lockFile(name);
    QVERIFY(lockFile.lock());
    QVERIFY(lockFile.errorString().isEmpty());
    QCOMPARE(readFile(name), ownPid());
    // Locking again through the object that already holds the lock succeeds.
    QVERIFY(lockFile.lock());

    const QString refusal
        = QString("Cannot obtain the lock for file \"%1\": Resource temporarily unavailable")
              .arg(name);
    QCOMPARE(runOnce(name), refusal);
    // The refused process wrote nothing into the holder's file, and the lock is still held.
    QCOMPARE(readFile(name), ownPid());
    QCOMPARE(runOnce(name), refusal);

    QVERIFY(lockFile.unlock());
    QVERIFY(!QFileInfo::exists(name));
    // After the release a new process gets the lock, although the file had to be made afresh.
    QCOMPARE(runOnce(name), QString("locked"));
}

void tst_LockFile::lock_staleFileOfEndedProcessIsTakenOver()
{
    QTemporaryDir temp;
    const QString name = temp.filePath("stale.lock");
    // A number in the file does not lock it; the holder must replace the old text completely.
    // These 14 digits are longer than a real process id: without cutting the file, id 1234 would
    // leave "12349999999999".
    writeFile(name, "99999999999999");
    QProcess holder;
    QCOMPARE(lockInSecondProcess(holder, name, true), QString("locked"));
    const QByteArray holderPid = QByteArray::number(holder.processId());
    QCOMPARE(readFile(name), holderPid);
    // A killed process cannot clean up, so the file stays with the dead id in it while the system
    // drops the lock. The next lock() must go by the lock, not by the file or the id.
    holder.kill();
    QVERIFY(holder.waitForFinished(Deadline::Program));
    QCOMPARE(readFile(name), holderPid);

    LockFile lockFile(name);
    QVERIFY2(lockFile.lock(), qPrintable(lockFile.errorString()));
    QCOMPARE(readFile(name), ownPid());
    QVERIFY(lockFile.unlock());
}

void tst_LockFile::lock_refusesSymbolicLinkAndLeavesTargetAlone()
{
    QTemporaryDir temp;
    const QString victim = temp.filePath("victim");
    writeFile(victim, "precious");
    const QString name = temp.filePath("planted.lock");
    QVERIFY(QFile::link(victim, name));

    LockFile lockFile(name);
    QVERIFY(!lockFile.lock());
    // The text is the system's message for ELOOP, which open() also reports for a link it was told
    // not to follow.
    QCOMPARE(lockFile.errorString(),
        QString("Cannot create lock file \"%1\": Too many levels of symbolic links").arg(name));
    QCOMPARE(readFile(victim), QByteArray("precious"));
    QVERIFY(QFileInfo(name).isSymLink());

    // A failed lock leaves nothing to release.
    QVERIFY(lockFile.unlock());
    QVERIFY(QFileInfo(name).isSymLink());
}

void tst_LockFile::lock_missingFolderReportsError()
{
    QTemporaryDir temp;
    const QString name = temp.filePath("missing/app.lock");
    LockFile lockFile(name);
    QVERIFY(!lockFile.lock());
    QCOMPARE(lockFile.errorString(),
        QString("Cannot create lock file \"%1\": No such file or directory").arg(name));
    // The missing folder is not created on the way.
    QVERIFY(!QFileInfo::exists(temp.filePath("missing")));

    // A file where the folder should be.
    writeFile(temp.filePath("file"), "");
    LockFile underFile(temp.filePath("file/app.lock"));
    QVERIFY(!underFile.lock());
    QCOMPARE(underFile.errorString(),
        QString("Cannot create lock file \"%1\": Not a directory")
            .arg(temp.filePath("file/app.lock")));
}

// The kind selects how the test method below prepares the path, and the reason is the end of the
// expected error message.
void tst_LockFile::lock_refusesPathThatIsNoFileOfItsOwn_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("FIFO") << "fifo"
                          << "Not a regular file";
    QTest::newRow("device") << "device"
                            << "Not a regular file";
    QTest::newRow("folder") << "folder"
                            << "Is a directory";
    QTest::newRow("second name of another file") << "hard link"
                                                 << "The file has other links";
    // The id in the message is the one that the test gives the file with chown.
    QTest::newRow("another user's file") << "theirs"
                                         << "The file belongs to user id 64603";
}

void tst_LockFile::lock_refusesPathThatIsNoFileOfItsOwn()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    QTemporaryDir temp;
    const QString other = temp.filePath("other");
    writeFile(other, "precious");
    QString name = temp.filePath("app.lock");
    if (kind == "fifo") {
        // A plain open for writing blocks on a FIFO until a reader appears. There is none here, so
        // lock() has to return an error instead of waiting.
        QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);
    } else if (kind == "device") {
        // This row leaves the temporary folder and uses a device that the system provides.
        name = "/dev/null";
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(name));
    } else if (kind == "theirs") {
        // As another user leaves it in a sticky folder that root may open it in.
        writeFile(name, "4242");
        // Giving a file to another user takes root rights; without them this row fails here.
        QCOMPARE(::chown(QFile::encodeName(name).constData(), 64603, 64603), 0);
    } else {
        // Both names now lead to the same file, so a process id written through the lock name
        // would destroy "precious" in the other one.
        QCOMPARE(
            ::link(QFile::encodeName(other).constData(), QFile::encodeName(name).constData()), 0);
    }
    struct stat before;
    // The state before the attempt is compared with the state after it. An equal inode, mode and
    // size show that the refused path was not replaced, given new permissions or cut to zero
    // length.
    QCOMPARE(::lstat(QFile::encodeName(name).constData(), &before), 0);

    LockFile lockFile(name);
    QVERIFY(!lockFile.lock());
    QCOMPARE(
        lockFile.errorString(), QString("Cannot create lock file \"%1\": %2").arg(name, reason));
    QCOMPARE(readFile(other), QByteArray("precious"));
    struct stat after;
    QCOMPARE(::lstat(QFile::encodeName(name).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_size, before.st_size);
    // The other rows are refused too, but for reasons that have nothing to do with the owner.
    QCOMPARE(lockFile.belongsToAnotherUser(), kind == "theirs");
    // Releasing after a refused lock succeeds and must not remove the path. With root rights a
    // careless removal would take /dev/null away in the device row.
    QVERIFY(lockFile.unlock());
    QVERIFY(QFileInfo::exists(name));
}

void tst_LockFile::lock_loopingProcessesNeverHoldItAtOnce()
{
    QTemporaryDir temp;
    const QString name = temp.filePath("app.lock");
    const QString marker = temp.filePath("held");
    const int processCount = 4;
    std::vector<std::unique_ptr<QProcess>> processes;
    // All helpers are started before the first is waited for, so that they compete for the same
    // lock file.
    for (int i = 0; i < processCount; ++i) {
        processes.emplace_back(new QProcess);
        processes.back()->start(SERVICE_HELPER, { "lock-loop", name, marker, "300" });
    }
    for (const std::unique_ptr<QProcess> &process : processes) {
        QVERIFY(process->waitForFinished(Deadline::Program));
        QCOMPARE(
            QString::fromLocal8Bit(process->readAllStandardOutput()).trimmed(), QString("done"));
        QCOMPARE(process->exitCode(), 0);
    }
    // No lock file may remain once the last helper has released it.
    QVERIFY(!QFileInfo::exists(name));
    QVERIFY(!QFileInfo::exists(marker));
}

void tst_LockFile::unlock_leavesFileThatReplacedOurs()
{
    QTemporaryDir temp;
    const QString name = temp.filePath("app.lock");
    LockFile lockFile(name);
    QVERIFY(lockFile.lock());
    // Someone removed our file and another process made and locked a new one under the name.
    QVERIFY(QFile::remove(name));
    QProcess holder;
    // The new file has the same name but is a different file, so the helper gets its lock although
    // lockFile still holds one on the removed file.
    QCOMPARE(lockInSecondProcess(holder, name, true), QString("locked"));

    // Removing the file by name alone would delete the helper's. A third process could then create
    // and lock yet another file while the helper still believes it is the sole holder.
    QVERIFY(lockFile.unlock());
    QVERIFY(QFileInfo::exists(name));
    // The first 32 characters are the fixed part of the refusal, before the file name and the
    // system's reason.
    QCOMPARE(runOnce(name).left(32), QString("Cannot obtain the lock for file "));
    // Closing its input tells the holding helper to end.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(Deadline::Program));
}

void tst_LockFile::unlock_withoutLockKeepsFile()
{
    QTemporaryDir temp;
    const QString name = temp.filePath("kept.lock");
    writeFile(name, "");
    LockFile lockFile(name);
    // Nothing was locked, so this is a success without an error text, and the file that happens to
    // be there is left alone.
    QVERIFY(lockFile.unlock());
    QVERIFY(lockFile.errorString().isEmpty());
    QVERIFY(QFileInfo::exists(name));
}

void tst_LockFile::runOnceChecker_lockFileCondition()
{
    QTemporaryDir temp;
    const QString name = temp.filePath("app1234865.lock");
    QProcess holder;
    QCOMPARE(lockInSecondProcess(holder, name, true), QString("locked"));
    {
        RunOnceChecker checker(name);
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(
                QString("Cannot obtain the lock for file \"%1\": Resource temporarily unavailable")
                    .arg(name)));
        QVERIFY(checker.isRunning(RunOnceChecker::ByLockFile));
        // Without a condition the answer is false, even while another process holds the lock.
        QVERIFY(!checker.isRunning(RunOnceChecker::ConditionFlags()));
    }
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(Deadline::Program));

    {
        RunOnceChecker checker(name);
        // The question has a side effect: when nobody holds the lock, the checker takes it and
        // keeps it for its own lifetime. That is why the helper is refused next, and why the
        // checker sits in a block of its own.
        QVERIFY(!checker.isRunning(RunOnceChecker::ByLockFile));
        QCOMPARE(runOnce(name).left(32), QString("Cannot obtain the lock for file "));
    }
    // The checker releases its lock and removes the file as it goes.
    QVERIFY(!QFileInfo::exists(name));

    // With both conditions only the process table counts: the lock file is not touched.
    RunOnceChecker checker(name);
    QVERIFY(!checker.isRunning(RunOnceChecker::ByLockFile | RunOnceChecker::ByProcessTable));
    QVERIFY(!QFileInfo::exists(name));
}

void tst_LockFile::runOnceChecker_processTableCondition()
{
    // A copy of its own, so that helpers started by other tests at the same time do not count.
    QTemporaryDir temp;
    const QString helper = temp.filePath("servicehelper-copy");
    QVERIFY(QFile::copy(SERVICE_HELPER, helper));
    // Qt's permission flags are hexadecimal digits for owner, current user, group and others, so
    // this is rwxr-xr-x. Others need the right to execute because the helper runs as another user
    // below.
    QVERIFY(QFile::setPermissions(helper, QFileDevice::Permissions(0x7755)));

    // The helper looks for other runs of its own program and prints 1 or 0. It runs from the same
    // copy itself, so the first result of 0 also shows that it does not count itself.
    auto check = [&helper] {
        QProcess process;
        process.start(helper, { "check-process-table" });
        process.waitForFinished(Deadline::Program);
        return QString::fromLatin1(process.readAllStandardOutput()).trimmed();
    };
    QCOMPARE(check(), QString("0"));

    QProcess other;
    other.start(helper, { "wait" });
    // The first output proves that the second process is up before the process table is searched.
    QVERIFY(other.waitForReadyRead(Deadline::Program));
    QCOMPARE(check(), QString("1"));
    other.closeWriteChannel();
    QVERIFY(other.waitForFinished(Deadline::Program));
    QCOMPARE(check(), QString("0"));

    // Another user's run of the same program is none of this user's.
    QCOMPARE(::chmod(QFile::encodeName(temp.path()).constData(), 0755), 0);
    QProcess theirs;
    // Changing to user id 64604 needs root rights. That user can reach the copy because the folder
    // was opened to others just above; QTemporaryDir creates it for its owner alone.
    theirs.start("setpriv", { "--reuid=64604", "--regid=64604", "--clear-groups", helper, "wait" });
    QVERIFY(theirs.waitForReadyRead(Deadline::Program));
    QCOMPARE(check(), QString("0"));
    theirs.closeWriteChannel();
    QVERIFY(theirs.waitForFinished(Deadline::Program));
}

QTEST_GUILESS_MAIN(tst_LockFile)

#include "tst_lockfile.moc"
