// Whether root may trust a path: folders made by the test (run as root) with the owners and
// modes of the cases, "nobody" standing for the other user. The folder a run holds, as root and
// as "nobody", and the lock file root makes in a folder of another user's, killed at each of its
// steps. And the removal of a folder moved aside, finished by the child it forks when the process
// that began it ends first.

#include "accessacl.h"
#include "asnobody.h"

#include "installer/core/installationlock.h"
#include "installer/system/asidefolderremoval.h"
#include "installer/system/fileutils.h"
#include "installer/system/trustedpath.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Nuvex::AsideFolderRemoval;
using Nuvex::FileDescriptor;
using Nuvex::InstallationLock;
using Nuvex::TrustedPath;

namespace {

// One entry of a case: its path below the case's folder, its kind ("dir", or "link:<target>"),
// owner ("root" or "nobody"), group and mode, and the named entries of an access ACL to give it
// (see setAccessAcl; "%1" stands for nobody).
struct Entry
{
    QString path;
    QString kind;
    QString owner;
    gid_t group;
    mode_t mode;
    QString acl = QString();
};

bool make(const QString &base, const Entry &entry)
{
    const QString path = base + QLatin1Char('/') + entry.path;
    const QByteArray encoded = QFile::encodeName(path);
    const uid_t owner = entry.owner == QLatin1String("nobody") ? uid_t(nobodyUid()) : 0;
    if (entry.kind.startsWith(QLatin1String("link:"))) {
        return ::symlink(QFile::encodeName(entry.kind.mid(5)).constData(), encoded.constData()) == 0
            && ::lchown(encoded.constData(), owner, entry.group) == 0;
    }
    return QDir().mkpath(path) && ::chown(encoded.constData(), owner, entry.group) == 0
        && ::chmod(encoded.constData(), entry.mode) == 0;
}

// A user other than root and "nobody" whose own group is the one of "nobody" (Debian gives it
// to "_apt" and "sync"); 0 when there is none.
uid_t otherUserOfNobodysGroup()
{
    const struct passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        return 0;
    const gid_t group = nobody->pw_gid;
    const uid_t nobodyId = nobody->pw_uid;
    uid_t found = 0;
    ::setpwent();
    while (const struct passwd *entry = ::getpwent()) {
        if (entry->pw_gid == group && entry->pw_uid != 0 && entry->pw_uid != nobodyId) {
            found = entry->pw_uid;
            break;
        }
    }
    ::endpwent();
    return found;
}

// Runs one function of this test in a child as root, with the environment added; the child
// finishes (exit code 0 unless it fails) or is killed.
struct ChildEnd
{
    bool finished = false;
    bool killed = false;
    int exitCode = -1;
    QString output;
};

ChildEnd runChild(const QString &function, const QProcessEnvironment &added)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(added);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), { function });
    ChildEnd end;
    end.finished = child.waitForFinished(Deadline::Program);
    end.killed = child.exitStatus() == QProcess::CrashExit;
    end.exitCode = child.exitCode();
    end.output = QString::fromLocal8Bit(child.readAll());
    return end;
}

} // namespace

Q_DECLARE_METATYPE(QList<Entry>)

class tst_TrustedPath : public QObject
{
    Q_OBJECT

    // What holdAsThisProcess makes of the path in this process: "held", "not made", or a
    // refusal that contains the text.
    static void verifyHold(const QString &path, const QString &expected)
    {
        TrustedPath::Held held;
        QString refusal;
        bool refused = false;
        const bool holds = TrustedPath::holdAsThisProcess(path, &held, &refusal, &refused);
        if (expected == QLatin1String("held")) {
            QVERIFY2(holds && !refused, qPrintable(refusal));
            QVERIFY(held.folder.isValid());
        } else if (expected == QLatin1String("not made")) {
            QVERIFY2(!holds && !refused, qPrintable(refusal));
        } else {
            QVERIFY(!holds);
            QVERIFY(refused);
            QVERIFY2(refusal.contains(expected), qPrintable(refusal));
        }
    }

private slots:
    void refusal_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("asNobody");
        // Empty: trusted; else a part of the refusal ("%1" is the case's folder, "%2" nobody).
        QTest::addColumn<QString>("refused");
        QTest::newRow("root's folders, a new target")
            << QList<Entry> { { "a", "dir", "root", 0, 0755 } } << "a/b/app" << false << "";
        QTest::newRow("root's folder in a sticky one, as in /tmp") << QList<Entry> {
            { "shared", "dir", "root", 0, 01777 }, { "shared/mine", "dir", "root", 0, 0700 }
        } << "shared/mine/app" << false << "";
        QTest::newRow("a new target in a sticky folder")
            << QList<Entry> { { "shared", "dir", "root", 0, 01777 } } << "shared/app" << false
            << "";
        QTest::newRow("another user's folder in a sticky folder")
            << QList<Entry> { { "shared", "dir", "root", 0, 01777 },
                   { "shared/app", "dir", "nobody", 0, 0755 } }
            << "shared/app" << false
            << "%1/shared/app belongs to user id %2, in the folder %1/shared that other users "
               "can write.";
        QTest::newRow("another user's link in a sticky folder") << QList<Entry> {
            { "shared", "dir", "root", 0, 01777 }, { "elsewhere", "dir", "root", 0, 0755 },
            { "shared/app", "link:../elsewhere", "nobody", 0, 0 }
        } << "shared/app" << false << "%1/shared/app is a link that user id %2 made.";
        QTest::newRow("another user's link in root's folder") << QList<Entry> {
            { "a", "dir", "root", 0, 0755 }, { "elsewhere", "dir", "root", 0, 0755 },
            { "a/app", "link:../elsewhere", "nobody", 0, 0 }
        } << "a/app" << false << "%1/a/app is a link that user id %2 made.";
        QTest::newRow("root's link into root's folder") << QList<Entry> {
            { "a", "dir", "root", 0, 0755 }, { "elsewhere", "dir", "root", 0, 0755 },
            { "a/app", "link:../elsewhere", "root", 0, 0 }
        } << "a/app/sub" << false << "";
        QTest::newRow("root's link into another user's folder")
            << QList<Entry> { { "a", "dir", "root", 0, 0755 },
                   { "theirs", "dir", "nobody", 0, 0755 },
                   { "a/app", "link:../theirs", "root", 0, 0 } }
            << "a/app/sub" << false
            << "the folder %1/theirs belongs to user id %2, who can change what is in it.";
        QTest::newRow("a folder everyone may write, not sticky")
            << QList<Entry> { { "open", "dir", "root", 0, 0777 } } << "open/app" << false
            << "other users can write in the folder %1/open (mode 0777) and put something else "
               "in place of what lies in it.";
        QTest::newRow("a folder a group may write")
            << QList<Entry> { { "group", "dir", "root", 100, 0775 } } << "group/app" << false
            << "other users can write in the folder %1/group (mode 0775)";
        QTest::newRow("a target a group may write")
            << QList<Entry> { { "group", "dir", "root", 100, 0775 } } << "group" << false
            << "other users can write in the folder %1/group itself (mode 0775).";
        QTest::newRow("a folder root's group may write")
            << QList<Entry> { { "group", "dir", "root", 0, 0775 } } << "group/app" << false << "";
        QTest::newRow("a target everyone may write, sticky or not")
            << QList<Entry> { { "app", "dir", "root", 0, 01777 } } << "app" << false
            << "other users can write in the folder %1/app itself (mode 1777).";
        // With an access ACL the mode's group bits are its mask: a user or group named with
        // write is another writer, unless it is root or the requesting user (or a group of
        // theirs alone).
        const QString aclOnTheWay
            = QStringLiteral("other users can write in the folder %1/acl "
                             "(mode 0775 and an access control list) and put");
        QTest::newRow("root's group's folder, a user named with write in its ACL")
            << QList<Entry> { { "acl", "dir", "root", 0, 0775, "u:64603:7" } } << "acl/app" << false
            << aclOnTheWay;
        QTest::newRow("a target whose ACL names a user with write")
            << QList<Entry> { { "acl", "dir", "root", 0, 0775, "u:64603:7" } } << "acl" << false
            << "other users can write in the folder %1/acl itself (mode 0775 and an access "
               "control list).";
        QTest::newRow("a group named with write in the ACL")
            << QList<Entry> { { "acl", "dir", "root", 0, 0775, "g:64603:7" } } << "acl/app" << false
            << aclOnTheWay;
        QTest::newRow("a user named in the ACL to read only")
            << QList<Entry> { { "acl", "dir", "root", 0, 0755, "u:64603:5" } } << "acl/app" << false
            << "";
        QTest::newRow("writers in the ACL whose mask leaves them no write")
            << QList<Entry> { { "acl", "dir", "root", 0, 0755, "u:64603:7,g:64604:7" } }
            << "acl/app" << false << "";
        QTest::newRow("root and root's group named with write in the ACL")
            << QList<Entry> { { "acl", "dir", "root", 0, 0775, "u:0:7,g:0:7" } } << "acl/app"
            << false << "";
        QTest::newRow("the requesting user named with write in the ACL")
            << QList<Entry> { { "acl", "dir", "root", 0, 0775, "u:%1:7" } } << "acl/app" << true
            << "";
        QTest::newRow("another user named with write in the ACL, for the requesting user")
            << QList<Entry> { { "acl", "dir", "root", 0, 0775, "u:64603:7" } } << "acl/app" << true
            << aclOnTheWay;
        // The owning group's write is its entry's in the ACL, bounded by the mask as well.
        QTest::newRow("a group's folder whose ACL leaves the group no write, root with write")
            << QList<Entry> { { "acl", "dir", "root", 100, 0775, "g::5,u:0:7" } } << "acl/app"
            << false << "";
        QTest::newRow("a group's folder whose ACL leaves the group no write, the requesting user "
                      "with write")
            << QList<Entry> { { "acl", "dir", "root", 100, 0775, "g::5,u:%1:7" } } << "acl/app"
            << true << "";
        QTest::newRow("an ACL whose owning group's entry has write, a group of others")
            << QList<Entry> { { "acl", "dir", "root", 100, 0775, "g::7,u:0:7" } } << "acl/app"
            << false << aclOnTheWay;
        QTest::newRow("an owning group's write in the ACL that the mask takes away")
            << QList<Entry> { { "acl", "dir", "root", 100, 0755, "g::7" } } << "acl/app" << false
            << "";
        QTest::newRow("the requesting user's folders") << QList<Entry> {
            { "home", "dir", "nobody", 0, 0755 }, { "home/link", "link:apps", "nobody", 0, 0 },
            { "home/apps", "dir", "nobody", 0, 0755 }
        } << "home/link/app" << true << "";
        QTest::newRow("the requesting user's folder, for root")
            << QList<Entry> { { "home", "dir", "nobody", 0, 0755 } } << "home/app" << false
            << "the folder %1/home belongs to user id %2";
    }

    // The walk from "/" down: refused where another user could change what the name leads to,
    // with the entry that makes it so named, and what to do.
    void refusal()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(QString, target);
        QFETCH(bool, asNobody);
        QFETCH(QString, refused);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The test's own folder below /tmp: root's, 0700; the other user passes through it.
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        for (const Entry &entry : qAsConst(entries)) {
            QVERIFY2(make(dir.path(), entry), qPrintable(entry.path));
            if (entry.acl.isEmpty())
                continue;
            const QString error = setAccessAcl(dir.path() + QLatin1Char('/') + entry.path,
                QString(entry.acl).replace(QLatin1String("%1"), QString::number(nobodyUid())));
            if (!error.isEmpty())
                QSKIP(qPrintable(
                    QLatin1String("The file system here takes no access ACL: ") + error));
        }
        const QString path = dir.filePath(target);
        const QString text = TrustedPath::refusal(path, asNobody ? uid_t(nobodyUid()) : 0);
        if (refused.isEmpty()) {
            QVERIFY2(text.isEmpty(), qPrintable(text));
            return;
        }
        QVERIFY2(text.contains(refused.arg(dir.path()).arg(nobodyUid())), qPrintable(text));
        QVERIFY2(text.startsWith(QStringLiteral("The target %1 cannot be used with ").arg(path)),
            qPrintable(text));
        QVERIFY2(
            text.endsWith(asNobody
                    ? QLatin1String("Choose a target whose folders only root or you can write.")
                    : QLatin1String("Choose a target whose folders only root can write.")),
            qPrintable(text));
    }

    // A folder that is held is the one its name led to; the folder that holds it and its name
    // there come with it. A missing one, or one through another user's link, is not held.
    void hold()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(make(dir.path(), { "a/app", "dir", "root", 0, 0755 }));
        QVERIFY(make(dir.path(), { "theirs", "link:a", "nobody", 0, 0 }));
        TrustedPath::Held held;
        QString refusal;
        QVERIFY2(TrustedPath::hold(dir.filePath("a/app"), 0, &held, &refusal), qPrintable(refusal));
        struct stat named;
        struct stat opened;
        QCOMPARE(::stat(QFile::encodeName(dir.filePath("a/app")).constData(), &named), 0);
        QCOMPARE(::fstat(held.folder.get(), &opened), 0);
        QCOMPARE(opened.st_ino, named.st_ino);
        QCOMPARE(held.name, QByteArray("app"));
        QCOMPARE(::fstatat(held.parent.get(), "app", &opened, AT_SYMLINK_NOFOLLOW), 0);
        QCOMPARE(opened.st_ino, named.st_ino);

        TrustedPath::Held missing;
        QVERIFY(!TrustedPath::hold(dir.filePath("a/none"), 0, &missing, &refusal));
        QVERIFY(!missing.folder.isValid());
        TrustedPath::Held linked;
        QVERIFY(!TrustedPath::hold(dir.filePath("theirs/app"), 0, &linked, &refusal));
        QVERIFY2(refusal.contains(QLatin1String("is a link that user id")), qPrintable(refusal));
    }

    // A group that another user has as their own (listed in no group member list) is a group
    // of others as much as one with that user listed: a folder it may write is no one's alone.
    void groupCheck_countsUsersWhoseOwnGroupItIs()
    {
        const uid_t other = otherUserOfNobodysGroup();
        if (other == 0)
            QSKIP("no user besides nobody has nobody's group as their own here");
        const struct passwd *nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        QVERIFY(make(dir.path(), { "home", "dir", "nobody", nobody->pw_gid, 0775 }));
        const QString text = TrustedPath::refusal(dir.filePath("home/app"), nobody->pw_uid);
        QVERIFY2(
            text.contains(QStringLiteral("other users can write in the folder %1/home (mode 0775)")
                              .arg(dir.path())),
            qPrintable(QStringLiteral("user id %1 shares the group: %2").arg(other).arg(text)));
        // Not writable by the group: the user's own folder.
        QCOMPARE(::chmod(QFile::encodeName(dir.filePath("home")).constData(), 0755), 0);
        QCOMPARE(TrustedPath::refusal(dir.filePath("home/app"), nobody->pw_uid), QString());
    }

    void holdAsThisProcess_onlyAMissingFolderIsNotMadeYet_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("asNobody");
        // "held", "not made" or a part of the refusal ("%1" is the case's folder).
        QTest::addColumn<QString>("expected");
        QTest::newRow("root: a folder") << "open/app" << false << "held";
        QTest::newRow("root: a missing folder") << "open/none" << false << "not made";
        QTest::newRow("root: below a file") << "open/file/app" << false << "not made";
        QTest::newRow("nobody: a folder") << "open/app" << true << "held";
        QTest::newRow("nobody: a missing folder") << "open/none" << true << "not made";
        QTest::newRow("nobody: below a file") << "open/file/app" << true << "not made";
        QTest::newRow("nobody: a folder it may not open")
            << "open/closed" << true
            << "The folder %1/open/closed cannot be opened: Permission denied";
        QTest::newRow("nobody: a folder in one it may not search")
            << "shut/app" << true << "The folder %1/shut/app cannot be opened: Permission denied";
    }

    // Only a folder that is not there (nor a folder on its way) is one a run has yet to make:
    // one that is there but cannot be held is refused with the reason, never taken for new.
    void holdAsThisProcess_onlyAMissingFolderIsNotMadeYet()
    {
        QFETCH(QString, target);
        QFETCH(bool, asNobody);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        QVERIFY(make(dir.path(), { "open/app", "dir", "root", 0, 0755 }));
        QVERIFY(make(dir.path(), { "open/closed", "dir", "root", 0, 0700 }));
        QVERIFY(make(dir.path(), { "shut/app", "dir", "root", 0, 0755 }));
        QCOMPARE(::chmod(QFile::encodeName(dir.filePath("shut")).constData(), 0700), 0);
        QVERIFY(QFile(dir.filePath("open/file")).open(QIODevice::WriteOnly));
        const QString path = dir.filePath(target);
        expected.replace(QLatin1String("%1"), dir.path());
        if (asNobody) {
            const QString failure = runTestAsNobody(QStringLiteral("holdAsThisProcess_child"),
                { { QStringLiteral("SANDREL_TEST_HOLD"), path },
                    { QStringLiteral("SANDREL_TEST_EXPECTED"), expected } });
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            return;
        }
        verifyHold(path, expected);
    }

    void holdAsThisProcess_child()
    {
        if (!qEnvironmentVariableIsSet("SANDREL_TEST_HOLD"))
            QSKIP("runs as nobody, started by holdAsThisProcess_onlyAMissingFolderIsNotMadeYet");
        QVERIFY(::geteuid() != 0);
        verifyHold(qEnvironmentVariable("SANDREL_TEST_HOLD"),
            qEnvironmentVariable("SANDREL_TEST_EXPECTED"));
    }

    // Root makes the lock file of an installation of another user's (as the privileged server
    // does for the user it serves) that user's before it has its name: killed at each step of
    // making it, root leaves no lock file of its own that the user could not open, and the next
    // run takes the lock with its file.
    void lockFile_rootKilledWhileMakingItForTheOwner()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        QVERIFY(make(dir.path(), { "app", "dir", "nobody", 0, 0755 }));
        const QString folder = dir.filePath(QStringLiteral("app"));
        const QTemporaryDir reports;
        QVERIFY(reports.isValid());
        const QString report = reports.filePath(QStringLiteral("report"));
        QProcessEnvironment injected;
        injected.insert(QStringLiteral("SANDREL_TEST_LOCK_FOLDER"), folder);
        injected.insert(QStringLiteral("LD_PRELOAD"),
            QStringLiteral(ASAN_RUNTIME).isEmpty()
                ? QStringLiteral(FAULT_INJECTOR)
                : QStringLiteral(ASAN_RUNTIME ":" FAULT_INJECTOR));
        injected.insert(QStringLiteral("SANDREL_FAULT_REPORT"), report);
        injected.insert(QStringLiteral("SANDREL_FAULT_CALLS"), QStringLiteral("create,owner,link"));
        injected.insert(QStringLiteral("SANDREL_FAULT_MODE"), QStringLiteral("count"));
        ChildEnd end = runChild(QStringLiteral("lockFile_child"), injected);
        QVERIFY2(end.finished && !end.killed && end.exitCode == 0, qPrintable(end.output));
        QFile counted(report);
        QVERIFY(counted.open(QIODevice::ReadOnly));
        const QByteArray text = counted.readAll();
        const QRegularExpressionMatch count = QRegularExpression(
            QStringLiteral("^count (\\d+)"), QRegularExpression::MultilineOption)
                                                  .match(QString::fromLatin1(text));
        QVERIFY2(count.hasMatch(), text.constData());
        const int calls = count.captured(1).toInt();
        // The file and its owner at least: each step is killed at below.
        QVERIFY2(calls >= 2, text.constData());

        const auto verifyNothingOfRoots = [&folder](const QString &context) {
            const QStringList names = QDir(folder).entryList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            for (const QString &name : names) {
                struct stat status;
                QCOMPARE(::lstat(QFile::encodeName(folder + QLatin1Char('/') + name).constData(),
                             &status),
                    0);
                QVERIFY2(status.st_uid == nobodyUid() && (status.st_mode & 077) == 0,
                    qPrintable(QStringLiteral("%1%2: user id %3, mode %4")
                                   .arg(context, name)
                                   .arg(status.st_uid)
                                   .arg(status.st_mode & 07777, 0, 8)));
            }
        };
        verifyNothingOfRoots(QStringLiteral("counted: "));
        for (int call = 1; call <= calls; ++call) {
            const QString context
                = QStringLiteral("killed at call %1 of %2: ").arg(call).arg(calls);
            QFile::remove(report);
            injected.insert(QStringLiteral("SANDREL_FAULT_MODE"), QStringLiteral("kill"));
            injected.insert(QStringLiteral("SANDREL_FAULT_AT"), QString::number(call));
            end = runChild(QStringLiteral("lockFile_child"), injected);
            QVERIFY2(end.finished && end.killed, qPrintable(context + end.output));
            verifyNothingOfRoots(context);
            // The next run, unhindered, takes the lock with its file.
            QProcessEnvironment plain;
            plain.insert(QStringLiteral("SANDREL_TEST_LOCK_FOLDER"), folder);
            const ChildEnd next = runChild(QStringLiteral("lockFile_child"), plain);
            QVERIFY2(next.finished && !next.killed && next.exitCode == 0,
                qPrintable(context + next.output));
            verifyNothingOfRoots(context);
            if (QTest::currentTestFailed())
                return;
        }
    }

    void lockFile_child()
    {
        const QString folder = qEnvironmentVariable("SANDREL_TEST_LOCK_FOLDER");
        if (folder.isEmpty())
            QSKIP("runs as root with the injector, started by "
                  "lockFile_rootKilledWhileMakingItForTheOwner");
        QVERIFY(::geteuid() == 0);
        TrustedPath::setServedUser(uid_t(nobodyUid()));
        QString refusal;
        bool refused = false;
        const InstallationLock lock = InstallationLock::take(
            folder, QStringLiteral("maintenancetool.lock"), true, &refusal, &refused);
        QVERIFY2(!refused, qPrintable(refusal));
        QVERIFY(lock.isHeld());
        QVERIFY(lock.hasLockFile());
        struct stat status;
        QCOMPARE(
            ::stat(QFile::encodeName(folder + QLatin1String("/maintenancetool.lock")).constData(),
                &status),
            0);
        QCOMPARE(uint(status.st_uid), nobodyUid());
        QCOMPARE(status.st_mode & 07777, mode_t(0600));
    }

    void asideRemoval_data()
    {
        QTest::addColumn<int>("endAfter");
        QTest::addColumn<bool>("gone");
        // The steps of the process that begins the removal before it ends: 0 none, 1 the
        // move aside, 2 the move and the removal.
        QTest::newRow("ended before the move: the folder stays") << 0 << false;
        QTest::newRow("ended after the move: its child removes it") << 1 << true;
        QTest::newRow("ended after the removal") << 2 << true;
    }

    // The folder moved aside goes whenever the process that moved it ends, also without
    // finishing (a kill): the child it forked before the move finishes it. A folder not moved
    // is left to whoever finishes the removal from its journal.
    void asideRemoval()
    {
        QFETCH(int, endAfter);
        QFETCH(bool, gone);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("app"));
        QVERIFY(QDir().mkpath(folder));
        for (const char *name : { "tool", "tool.journal" })
            QVERIFY(
                QFile(folder + QLatin1Char('/') + QLatin1String(name)).open(QIODevice::WriteOnly));
        // The child's output is a pipe: the test knows the removal is over when every process
        // that holds its end has ended.
        int output[2];
        QCOMPARE(::pipe(output), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(output[1], STDOUT_FILENO);
            ::close(output[0]);
            ::close(output[1]);
            const FileDescriptor parent(::open(
                QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const FileDescriptor held(
                ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            auto *removal = new AsideFolderRemoval(
                parent.get(), "app", held.get(), { "tool", "tool.lock", "tool.journal" });
            if (endAfter >= 1 && !removal->moveAside())
                ::_exit(1);
            if (endAfter >= 2 && !removal->removeAll())
                ::_exit(2);
            // Ends as a killed process does: nothing more of it runs.
            ::_exit(0);
        }
        ::close(output[1]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        char byte;
        while (::read(output[0], &byte, 1) > 0) { }
        ::close(output[0]);
        const QStringList left
            = QDir(dir.path())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QCOMPARE(left, gone ? QStringList() : QStringList { QStringLiteral("app") });
        if (!gone) {
            QCOMPARE(QDir(folder).entryList(QDir::Files),
                (QStringList { QStringLiteral("tool"), QStringLiteral("tool.journal") }));
        }
    }

    // A folder holding more than the entries it may hold is not moved.
    void asideRemoval_refusesAFolderHoldingMore()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("app"));
        QVERIFY(QDir().mkpath(folder + QLatin1String("/kept")));
        const FileDescriptor parent(
            ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const FileDescriptor held(
            ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        AsideFolderRemoval removal(parent.get(), "app", held.get(), { "tool" });
        QVERIFY(!removal.moveAside());
        QVERIFY(QFileInfo(folder).isDir());
    }
};

QTEST_GUILESS_MAIN(tst_TrustedPath)

#include "tst_trustedpath.moc"
