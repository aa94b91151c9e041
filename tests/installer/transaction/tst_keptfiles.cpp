// What a run's journal keeps of the extraction records folder, and what recovery removes from
// it: a step cut short may have added records, and only those go, whether the whole folder or
// only one component's part of it was listed before the step. And what a run keeps aside of an
// installation when it names the entries: those alone, as second names of the same files, and
// all of them put back.

#include "installer/transaction/keptfiles.h"
#include "installer/system/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Nuvex;

namespace {

void makeFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("record\n");
}

// Every path below folder, relative to it, folders with a trailing "/".
QStringList everything(const QString &folder)
{
    return KeptFiles::listing(folder);
}

// The files and links below folder (relative to it) that have more than one name.
QStringList linked(const QString &folder)
{
    QStringList paths;
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status;
        if (::lstat(QFile::encodeName(path).constData(), &status) == 0 && status.st_nlink > 1)
            paths.append(QDir(folder).relativeFilePath(path));
    }
    paths.sort();
    return paths;
}

// An installation: files, a link to one of its folders, a link that leads out of it.
void makeInstallation(const QString &target, const QString &outside)
{
    for (const char *file : { "a/one.txt", "a/sub/two.txt", "b/three.txt", "c.txt" })
        makeFile(target + QLatin1Char('/') + QLatin1String(file));
    makeFile(outside + QLatin1String("/theirs.txt"));
    QVERIFY(QFile::link(target + QLatin1String("/a"), target + QLatin1String("/toA")));
    QVERIFY(QFile::link(outside, target + QLatin1String("/away")));
}

// The child's side: a kept file made a copy of its own, the process killed by the kernel once
// the copy reaches `limit` bytes, as a kill in the middle of the copy leaves it.
int keepAsCopyKilled(char **argv)
{
    std::signal(SIGXFSZ, [](int) { std::raise(SIGKILL); });
    const rlim_t limit = rlim_t(QByteArray(argv[5]).toLongLong());
    const struct rlimit size
    {
        limit, limit
    };
    if (::setrlimit(RLIMIT_FSIZE, &size) != 0)
        return 3;
    try {
        KeptFiles::keepAsCopy(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
            QString::fromLocal8Bit(argv[4]));
    } catch (const Error &) {
        return 2;
    }
    return 0;
}

} // namespace

class tst_KeptFiles : public QObject
{
    Q_OBJECT

private slots:
    void listing_part_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("part");
        QTest::addColumn<QStringList>("expected");
        const QStringList files { "a/one.txt", "a/sub/two.txt", "b/three.txt", "c" };
        QTest::newRow("whole folder") << files << QString()
                                      << QStringList { "a/", "a/one.txt", "a/sub/", "a/sub/two.txt",
                                             "b/", "b/three.txt", "c" };
        QTest::newRow("one folder") << files << QStringLiteral("a")
                                    << QStringList { "a/", "a/one.txt", "a/sub/", "a/sub/two.txt" };
        QTest::newRow("a file") << files << QStringLiteral("c") << QStringList { "c" };
        QTest::newRow("nothing there") << files << QStringLiteral("d") << QStringList();
    }

    void listing_part()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, part);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        for (const QString &file : files)
            makeFile(dir.filePath(file));
        QCOMPARE(KeptFiles::listing(dir.path(), part), expected);
    }

    // What a step added below the listed part goes, folders it made included; what lies
    // outside that part stays, even when it is new.
    void removeAddedSince_part_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QString>("part");
        QTest::addColumn<QStringList>("left");
        const QStringList before { "a/one.txt", "b/three.txt" };
        QTest::newRow("record added to an existing folder")
            << before << QStringList { "a/two.txt" } << QStringLiteral("a")
            << QStringList { "a/", "a/one.txt", "b/", "b/three.txt" };
        QTest::newRow("record in a folder the step made")
            << before << QStringList { "c/new.txt" } << QStringLiteral("c")
            << QStringList { "a/", "a/one.txt", "b/", "b/three.txt" };
        QTest::newRow("another part's new record stays")
            << before << QStringList { "a/two.txt", "b/four.txt" } << QStringLiteral("a")
            << QStringList { "a/", "a/one.txt", "b/", "b/four.txt", "b/three.txt" };
        QTest::newRow("whole folder")
            << before << QStringList { "a/two.txt", "b/four.txt", "c/new.txt" } << QString()
            << QStringList { "a/", "a/one.txt", "b/", "b/three.txt" };
    }

    void removeAddedSince_part()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, added);
        QFETCH(QString, part);
        QFETCH(QStringList, left);
        QTemporaryDir dir;
        for (const QString &file : before)
            makeFile(dir.filePath(file));
        const QStringList listed = KeptFiles::listing(dir.path(), part);
        for (const QString &file : added)
            makeFile(dir.filePath(file));
        KeptFiles::removeAddedSince(
            dir.path(), listed, [](const QString &) { return true; }, part);
        QCOMPARE(everything(dir.path()), left);
    }

    // A records folder that is a link (a payload may unpack one at its name) leads nowhere: a
    // recovery lists nothing through it and removes nothing where it leads, not even what
    // appeared there during the run.
    void removeAddedSince_recordsFolderIsLink_removesNothingThere_data()
    {
        QTest::addColumn<QString>("part");
        QTest::newRow("whole folder") << QString();
        QTest::newRow("one component's part") << QStringLiteral("a");
    }

    void removeAddedSince_recordsFolderIsLink_removesNothingThere()
    {
        QFETCH(QString, part);
        QTemporaryDir dir;
        const QString outside = dir.filePath(QStringLiteral("outside"));
        makeFile(outside + QLatin1String("/a/one.txt"));
        const QString records = dir.filePath(QStringLiteral("records"));
        QVERIFY(QFile::link(outside, records));
        const QStringList listed = KeptFiles::listing(records, part);
        makeFile(outside + QLatin1String("/a/two.txt"));
        KeptFiles::removeAddedSince(
            records, listed, [](const QString &) { return true; }, part);
        QCOMPARE(everything(outside), QStringList({ "a/", "a/one.txt", "a/two.txt" }));
        QCOMPARE(listed, QStringList());
        QVERIFY(QFileInfo(records).isSymLink());
    }

    // Only what the parts name is kept, as second names of the installation's own files (a link
    // as a link); folders on the way are made anew; a folder named with "/" comes with all it
    // holds. Nothing is kept through a link, above the installation or twice.
    void keepEntries_keepsOnlyNamed_data()
    {
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("a file") << QStringList { "a/sub/two.txt" }
                                << QStringList { "a/", "a/sub/", "a/sub/two.txt" };
        QTest::newRow("a folder alone") << QStringList { "a" } << QStringList { "a/" };
        QTest::newRow("a folder with all it holds")
            << QStringList { "a/" } << QStringList { "a/", "a/one.txt", "a/sub/", "a/sub/two.txt" };
        QTest::newRow("parts that overlap")
            << QStringList { "a/one.txt", "a/", "a", "a/sub/two.txt", "c.txt", "c.txt" }
            << QStringList { "a/", "a/one.txt", "a/sub/", "a/sub/two.txt", "c.txt" };
        QTest::newRow("missing entries")
            << QStringList { "d/none.txt", "a/none.txt", "c.txt/below" } << QStringList { "a/" };
        QTest::newRow("parts that climb")
            << QStringList { "../outside/theirs.txt", "a/../b/three.txt", "./c.txt", "a/./one.txt" }
            << QStringList();
        QTest::newRow("through a link")
            << QStringList { "toA/one.txt", "away/theirs.txt" } << QStringList();
        QTest::newRow("a link itself")
            << QStringList { "toA", "away/" } << QStringList { "away", "toA" };
    }

    void keepEntries_keepsOnlyNamed()
    {
        QFETCH(QStringList, parts);
        QFETCH(QStringList, kept);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("T"));
        const QString outside = dir.filePath(QStringLiteral("outside"));
        makeInstallation(target, outside);
        const QString tree = dir.filePath(QStringLiteral("kept"));
        try {
            KeptFiles::keepEntries(target, tree, parts);
        } catch (const Error &error) {
            QFAIL(qPrintable(error.message()));
        }
        QCOMPARE(everything(tree), kept);
        QStringList files;
        for (const QString &path : kept) {
            if (!path.endsWith(QLatin1Char('/')) && !QFileInfo(tree + '/' + path).isSymLink())
                files.append(path);
        }
        QCOMPARE(linked(target), files);
        QCOMPARE(linked(outside), QStringList());
        if (kept.contains(QStringLiteral("toA"))) {
            QCOMPARE(QFileInfo(tree + QLatin1String("/toA")).symLinkTarget(),
                QFileInfo(target + QLatin1String("/toA")).symLinkTarget());
        }
    }

    // What an undo removed or replaced of the kept entries comes back; what it did not touch is
    // left as it is, and so is what was never kept.
    void keepEntries_restoreTreePutsBack()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("T"));
        makeInstallation(target, dir.filePath(QStringLiteral("outside")));
        const QString tree = dir.filePath(QStringLiteral("kept"));
        try {
            KeptFiles::keepEntries(target, tree, { "a/", "c.txt" });
        } catch (const Error &error) {
            QFAIL(qPrintable(error.message()));
        }
        QVERIFY(QDir(target + QLatin1String("/a")).removeRecursively());
        QVERIFY(QFile::remove(target + QLatin1String("/c.txt")));
        QFile replaced(target + QLatin1String("/c.txt"));
        QVERIFY(replaced.open(QIODevice::WriteOnly));
        replaced.write("another file\n");
        replaced.close();
        QFile added(target + QLatin1String("/b/added.txt"));
        QVERIFY(added.open(QIODevice::WriteOnly));
        added.close();

        QVERIFY(KeptFiles::restoreTree(tree, target));
        QStringList expected { "a/", "a/one.txt", "a/sub/", "a/sub/two.txt", "away", "b/",
            "b/added.txt", "b/three.txt", "c.txt", "toA" };
        QCOMPARE(everything(target), expected);
        for (const char *file : { "a/one.txt", "a/sub/two.txt", "c.txt" }) {
            QFile restored(target + QLatin1Char('/') + QLatin1String(file));
            QVERIFY(restored.open(QIODevice::ReadOnly));
            QCOMPARE(restored.readAll(), QByteArray("record\n"));
        }
    }

    // A folder of the installation that is another file system (a tmpfs mounted there): what
    // the parts name in it is kept as copies on the kept tree's own file system (a file with
    // its bytes, mode and times, a link as a link, a FIFO as one), and once the undo has
    // removed it all, putting the tree back brings every entry back as it was, with nothing
    // left beside them.
    void keepEntries_folderOnAnotherFileSystem_keptAsCopiesAndPutBack_data()
    {
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<bool>("whole");
        QTest::newRow("the entries named")
            << QStringList { "m/f.txt", "m/sub/g.txt", "m/link", "m/pipe" } << false;
        QTest::newRow("the folder with all it holds") << QStringList { "m/" } << false;
        QTest::newRow("the whole installation") << QStringList() << true;
    }

    void keepEntries_folderOnAnotherFileSystem_keptAsCopiesAndPutBack()
    {
        QFETCH(QStringList, parts);
        QFETCH(bool, whole);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("T"));
        const QString mounted = target + QLatin1String("/m");
        QVERIFY(QDir().mkpath(mounted));
        if (::mount("sandrel-kept", QFile::encodeName(mounted).constData(), "tmpfs",
                MS_NOSUID | MS_NODEV, "size=4m")
            != 0) {
            QSKIP("cannot mount a tmpfs here");
        }
        const auto unmount = qScopeGuard(
            [&mounted]() { ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH); });
        makeFile(target + QLatin1String("/c.txt"));
        makeFile(mounted + QLatin1String("/f.txt"));
        makeFile(mounted + QLatin1String("/sub/g.txt"));
        QVERIFY(QFile::link(QStringLiteral("f.txt"), mounted + QLatin1String("/link")));
        QCOMPARE(
            ::mkfifo(QFile::encodeName(mounted + QLatin1String("/pipe")).constData(), 0600), 0);
        QCOMPARE(::chmod(QFile::encodeName(mounted + QLatin1String("/pipe")).constData(), 0620), 0);
        QCOMPARE(
            ::chmod(QFile::encodeName(mounted + QLatin1String("/f.txt")).constData(), 0751), 0);
        const struct timespec past[2] = { { 1000000000, 0 }, { 1000000000, 500 } };
        QCOMPARE(::utimensat(AT_FDCWD,
                     QFile::encodeName(mounted + QLatin1String("/f.txt")).constData(), past, 0),
            0);
        const auto status = [](const QString &path) {
            struct stat result
            {
            };
            ::lstat(QFile::encodeName(path).constData(), &result);
            return result;
        };
        const struct stat fileBefore = status(mounted + QLatin1String("/f.txt"));
        const QStringList before = everything(target);

        const QString tree = dir.filePath(QStringLiteral("kept"));
        try {
            if (whole)
                KeptFiles::keepTree(target, tree, {});
            else
                KeptFiles::keepEntries(target, tree, parts);
        } catch (const Error &error) {
            QFAIL(qPrintable(error.message()));
        }
        // Copies of their own, on the kept tree's file system.
        const struct stat keptFile = status(tree + QLatin1String("/m/f.txt"));
        QCOMPARE(keptFile.st_nlink, nlink_t(1));
        QCOMPARE(keptFile.st_dev, status(tree).st_dev);

        // The undo removes everything in the mounted folder, and it comes back.
        for (const QString &entry : everything(mounted)) {
            if (!entry.endsWith(QLatin1Char('/')))
                QVERIFY(QFile::remove(mounted + QLatin1Char('/') + entry));
        }
        QVERIFY(QDir(mounted + QLatin1String("/sub")).removeRecursively());
        QVERIFY(KeptFiles::restoreTree(tree, target));
        QCOMPARE(everything(target), before);
        QFile restored(mounted + QLatin1String("/f.txt"));
        QVERIFY(restored.open(QIODevice::ReadOnly));
        QCOMPARE(restored.readAll(), QByteArray("record\n"));
        const struct stat fileAfter = status(mounted + QLatin1String("/f.txt"));
        QCOMPARE(fileAfter.st_mode, fileBefore.st_mode);
        QCOMPARE(fileAfter.st_mtim.tv_sec, fileBefore.st_mtim.tv_sec);
        QCOMPARE(fileAfter.st_mtim.tv_nsec, fileBefore.st_mtim.tv_nsec);
        QCOMPARE(fileAfter.st_uid, fileBefore.st_uid);
        QCOMPARE(fileAfter.st_dev, status(mounted).st_dev);
        QCOMPARE(QFile::symLinkTarget(mounted + QLatin1String("/link")),
            mounted + QLatin1String("/f.txt"));
        QVERIFY(S_ISFIFO(status(mounted + QLatin1String("/pipe")).st_mode));
        QCOMPARE(status(mounted + QLatin1String("/pipe")).st_mode & 07777, mode_t(0620));
    }

    // Copies kept of a mounted folder's entries that the undo never reached are left as they
    // are when the tree is put back: the same files (a user's open file keeps its inode), also
    // where the file system has been made read-only meanwhile, and the putting back is whole.
    void restoreTree_untouchedCopies_leftAsTheyAre_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("writable") << false;
        QTest::newRow("read-only") << true;
    }

    void restoreTree_untouchedCopies_leftAsTheyAre()
    {
        QFETCH(bool, readOnly);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("T"));
        const QString mounted = target + QLatin1String("/m");
        QVERIFY(QDir().mkpath(mounted));
        if (::mount("sandrel-kept", QFile::encodeName(mounted).constData(), "tmpfs",
                MS_NOSUID | MS_NODEV, "size=4m")
            != 0) {
            QSKIP("cannot mount a tmpfs here");
        }
        const auto unmount = qScopeGuard(
            [&mounted]() { ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH); });
        makeFile(mounted + QLatin1String("/f.txt"));
        makeFile(mounted + QLatin1String("/sub/g.txt"));
        QVERIFY(QFile::link(QStringLiteral("f.txt"), mounted + QLatin1String("/link")));
        const auto inode = [](const QString &path) {
            struct stat status
            {
            };
            ::lstat(QFile::encodeName(path).constData(), &status);
            return status.st_ino;
        };
        const ino_t before = inode(mounted + QLatin1String("/f.txt"));
        const QString tree = dir.filePath(QStringLiteral("kept"));
        try {
            KeptFiles::keepEntries(target, tree, { "m/" });
        } catch (const Error &error) {
            QFAIL(qPrintable(error.message()));
        }
        if (readOnly) {
            QCOMPARE(::mount(nullptr, QFile::encodeName(mounted).constData(), nullptr,
                         MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr),
                0);
        }
        const QStringList listed = everything(mounted);
        QVERIFY(KeptFiles::restoreTree(tree, target));
        QCOMPARE(everything(mounted), listed);
        QCOMPARE(inode(mounted + QLatin1String("/f.txt")), before);
    }

    // A kept copy of a mounted folder's file goes back through a name beside the file's own:
    // an entry of the user's that already has such a name, and that was never kept, stays as
    // it is.
    void restoreTree_copyPutBack_leavesTheUsersEntryBesideIt_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("link");
        QTest::newRow("a file") << QStringLiteral("f.txt.restore") << false;
        QTest::newRow("a link") << QStringLiteral("f.txt.restore") << true;
    }

    void restoreTree_copyPutBack_leavesTheUsersEntryBesideIt()
    {
        QFETCH(QString, name);
        QFETCH(bool, link);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("T"));
        const QString mounted = target + QLatin1String("/m");
        QVERIFY(QDir().mkpath(mounted));
        if (::mount("sandrel-kept", QFile::encodeName(mounted).constData(), "tmpfs",
                MS_NOSUID | MS_NODEV, "size=4m")
            != 0) {
            QSKIP("cannot mount a tmpfs here");
        }
        const auto unmount = qScopeGuard(
            [&mounted]() { ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH); });
        makeFile(mounted + QLatin1String("/f.txt"));
        const QString users = mounted + QLatin1Char('/') + name;
        if (link) {
            QVERIFY(QFile::link(QStringLiteral("f.txt"), users));
        } else {
            QFile file(users);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write("the user's own\n"), qint64(15));
        }
        const QString tree = dir.filePath(QStringLiteral("kept"));
        try {
            KeptFiles::keepEntries(target, tree, { "m/f.txt" });
        } catch (const Error &error) {
            QFAIL(qPrintable(error.message()));
        }
        // The undo rewrites the kept file.
        {
            QFile changed(mounted + QLatin1String("/f.txt"));
            QVERIFY(changed.open(QIODevice::WriteOnly | QIODevice::Truncate));
            changed.write("changed by the undo\n");
        }

        QVERIFY(KeptFiles::restoreTree(tree, target));
        QFile restored(mounted + QLatin1String("/f.txt"));
        QVERIFY(restored.open(QIODevice::ReadOnly));
        QCOMPARE(restored.readAll(), QByteArray("record\n"));
        if (link) {
            QCOMPARE(QFileInfo(users).symLinkTarget(), mounted + QLatin1String("/f.txt"));
        } else {
            QFile file(users);
            QVERIFY2(file.open(QIODevice::ReadOnly), "the user's file is gone");
            QCOMPARE(file.readAll(), QByteArray("the user's own\n"));
        }
    }

    // The kept files that no journal names any more are looked at before anything is done with
    // them: the installation's files that are not as kept (gone, or another file), each named,
    // those a folder gone held one by one; a kept copy with the installed file's bytes, and a
    // file kept by a second name, count as the same. The copies of files from
    // outside are named as copies; one cut short (".part") is none.
    void differingFromKept_namesWhatIsNotAsKept_data()
    {
        QTest::addColumn<bool>("changed");
        QTest::newRow("as kept") << false;
        QTest::newRow("a folder gone, a file replaced") << true;
    }

    void differingFromKept_namesWhatIsNotAsKept()
    {
        QFETCH(bool, changed);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("T"));
        makeInstallation(target, dir.filePath(QStringLiteral("outside")));
        const QString kept = dir.filePath(QStringLiteral("kept"));
        QVERIFY(QDir().mkpath(kept));
        try {
            KeptFiles::keepEntries(
                target, kept + QLatin1String("/tree"), { "a/", "b/three.txt", "c.txt" });
            KeptFiles::keepAsCopy(
                target, kept + QLatin1String("/tree"), target + QLatin1String("/c.txt"));
        } catch (const Error &error) {
            QFAIL(qPrintable(error.message()));
        }
        makeFile(kept + QLatin1String("/outside/1"));
        makeFile(kept + QLatin1String("/outside/2.part"));
        QStringList expected;
        if (changed) {
            QVERIFY(QDir(target + QLatin1String("/a/sub")).removeRecursively());
            QVERIFY(QFile::remove(target + QLatin1String("/b/three.txt")));
            QFile replaced(target + QLatin1String("/b/three.txt"));
            QVERIFY(replaced.open(QIODevice::WriteOnly));
            replaced.write("another file\n");
            replaced.close();
            expected << target + QLatin1String("/a/sub/two.txt")
                     << target + QLatin1String("/b/three.txt");
        }
        QStringList outside;
        QStringList differing = KeptFiles::differingFromKept(kept, target, &outside);
        differing.sort();
        QCOMPARE(differing, expected);
        QCOMPARE(outside, QStringList { kept + QLatin1String("/outside/1") });
    }

    // A run killed while it makes a kept file a copy of its own: the kept tree holds the whole
    // file under its name and nothing else, so putting the tree back never brings a part of a
    // copy into the installation.
    void keepAsCopy_killedWhileCopying_putsBackOnlyWholeFiles()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("T"));
        const QString file = target + QLatin1String("/big.bin");
        QVERIFY(QDir().mkpath(target));
        QByteArray bytes;
        for (int i = 0; bytes.size() < 1024 * 1024; ++i)
            bytes += QByteArray::number(i) + '\n';
        {
            QFile big(file);
            QVERIFY(big.open(QIODevice::WriteOnly));
            QCOMPARE(big.write(bytes), qint64(bytes.size()));
        }
        const QString tree = dir.filePath(QStringLiteral("kept/tree"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("kept"))));
        try {
            KeptFiles::keepEntries(target, tree, { "big.bin" });
        } catch (const Error &error) {
            QFAIL(qPrintable(error.message()));
        }

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--keep-as-copy-killed"), target, tree, file,
                QString::number(bytes.size() / 2) });
        QVERIFY(child.waitForFinished(60000));
        QVERIFY2(child.exitStatus() == QProcess::CrashExit && child.exitCode() == SIGKILL,
            qPrintable(QString::number(child.exitCode())));

        // The undo removed the file; the rollback puts the tree back.
        QVERIFY(QFile::remove(file));
        QVERIFY(KeptFiles::restoreTree(tree, target));
        QCOMPARE(everything(target), QStringList { "big.bin" });
        QFile restored(file);
        QVERIFY(restored.open(QIODevice::ReadOnly));
        QVERIFY(restored.readAll() == bytes);
    }
};

int main(int argc, char **argv)
{
    if (argc == 6 && qstrcmp(argv[1], "--keep-as-copy-killed") == 0)
        return keepAsCopyKilled(argv);
    QCoreApplication app(argc, argv);
    tst_KeptFiles test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_keptfiles.moc"
