// Whether root may trust a path: folders made by the test (run as root) with the owners and
// modes of the cases, "nobody" standing for the other user. And the removal of a folder moved
// aside, finished by the child it forks when the process that began it ends first.

#include "asnobody.h"

#include "installer/system/asidefolderremoval.h"
#include "installer/system/fileutils.h"
#include "installer/system/trustedpath.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Nuvex::AsideFolderRemoval;
using Nuvex::FileDescriptor;
using Nuvex::TrustedPath;

namespace {

// One entry of a case: its path below the case's folder, its kind ("dir", or "link:<target>"),
// owner ("root" or "nobody"), group and mode.
struct Entry
{
    QString path;
    QString kind;
    QString owner;
    gid_t group;
    mode_t mode;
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

} // namespace

Q_DECLARE_METATYPE(QList<Entry>)

class tst_TrustedPath : public QObject
{
    Q_OBJECT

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
        QTest::newRow("a folder root's group may write")
            << QList<Entry> { { "group", "dir", "root", 0, 0775 } } << "group/app" << false << "";
        QTest::newRow("a target everyone may write, sticky or not")
            << QList<Entry> { { "app", "dir", "root", 0, 01777 } } << "app" << false
            << "other users can write in the folder %1/app itself (mode 1777).";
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
        for (const Entry &entry : qAsConst(entries))
            QVERIFY2(make(dir.path(), entry), qPrintable(entry.path));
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
