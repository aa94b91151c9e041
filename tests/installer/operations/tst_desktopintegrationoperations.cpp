#include "../../helpers/messagecapture.h"
#include "../../helpers/operations/operationtesthelpers.h"

#include "installer/operations/createdesktopentryoperation.h"
#include "installer/operations/createshortcutoperation.h"
#include "installer/operations/menuentrybackups.h"
#include "installer/operations/registerfiletypeoperation.h"
#include "installer/system/stopsignals.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using LumoUpdater::UpdateOperation;
using Nuvex::CreateDesktopEntryOperation;
using Nuvex::CreateShortcutOperation;
using OperationTest::readFile;
using OperationTest::snapshot;
using OperationTest::writeFile;

namespace {

const uid_t Nobody = 65534;

// Runs the enclosed steps without administrator rights: the tests run as root, and the search
// for the data folder puts the system folder first for root. The home of the case is the second
// user's meanwhile, so that it is that user's to write in (and, for root, one that another user
// can change).
class WithoutAdminRights
{
public:
    WithoutAdminRights()
        : m_home(qgetenv("HOME"))
    {
        m_ok = ::chown(m_home.constData(), Nobody, Nobody) == 0 && ::seteuid(Nobody) == 0;
    }
    ~WithoutAdminRights()
    {
        (void)::seteuid(0);
        (void)::chown(m_home.constData(), 0, 0);
    }
    bool ok() const { return m_ok; }

private:
    QByteArray m_home;
    bool m_ok = false;
};

// A home folder of the case's own, root's (no other user can change it, so a run of root's
// keeps its menu entry backups there, not in the machine's root home); see WithoutAdminRights
// for the second user's steps.
class TestEnvironment
{
public:
    TestEnvironment()
        : m_home(qgetenv("HOME"))
        , m_hadDataHome(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
        , m_dataHome(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("HOME", QFile::encodeName(m_dir.path()));
        qunsetenv("XDG_DATA_HOME");
    }
    ~TestEnvironment()
    {
        qputenv("HOME", m_home);
        if (m_hadDataHome)
            qputenv("XDG_DATA_HOME", m_dataHome);
        else
            qunsetenv("XDG_DATA_HOME");
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString home() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_home;
    bool m_hadDataHome;
    QByteArray m_dataHome;
};

QStringList entries(const QString &dir)
{
    QStringList names;
    QDirIterator it(
        dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(dir).relativeFilePath(it.next());
    names.sort();
    return names;
}

const QString Lines = QStringLiteral("Type=Application\nName=Tool\nExec=/opt/tool/bin/tool %F");

// Where the backups of the test user's menu entries lie: in the case's home, whether its steps
// run as root or as the second user.
QString backupsFolder()
{
    return Nuvex::MenuEntryBackups::defaultFolder();
}

// The index, the backups and the kept backups of the entry in the folder.
QStringList backupsOf(const QString &entry, const QString &folder = backupsFolder())
{
    const Nuvex::MenuEntryBackups backups(folder);
    const QString key = QFileInfo(backups.indexPath(entry)).completeBaseName();
    return QDir(folder).entryList({ key + QLatin1Char('*') },
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// One installation's step on the entry, performed, and read back as its maintenance tool reads
// its record; null when it failed.
// With a backups folder, the backups go there (as a record made under another home names them).
std::unique_ptr<CreateDesktopEntryOperation> installEntry(
    const QString &path, const QString &lines, const QString &backupsFolder = QString())
{
    auto operation = std::make_unique<CreateDesktopEntryOperation>(nullptr);
    operation->setArguments({ path, lines });
    if (!backupsFolder.isEmpty()) {
        operation->setValue(QStringLiteral("backupLayer"), Nuvex::MenuEntryBackups::layerId({}));
        operation->setValue(QStringLiteral("backupFolder"), backupsFolder);
    }
    operation->backup();
    if (!operation->performOperation())
        return nullptr;
    auto recorded = std::make_unique<CreateDesktopEntryOperation>(nullptr);
    if (!recorded->fromXml(operation->toXml().toString()))
        return nullptr;
    return recorded;
}

QString linesStarting(const QString &program)
{
    return QStringLiteral("Type=Application\nName=Tool\nExec=\"%1\" %F").arg(program);
}

// The record an installation made by the code before the backups had a folder of their own:
// its backup beside the entry, under the entry's name and a temporary suffix.
bool recordedBeside(CreateDesktopEntryOperation *operation, const QString &suffix)
{
    const QString path = operation->absoluteFileName();
    const QString kept
        = operation->value(QStringLiteral("backupOfExistingDesktopEntry")).toString();
    const QString index = operation->value(QStringLiteral("backupIndex")).toString();
    if (!QFile::remove(index))
        return false;
    if (!kept.isEmpty()) {
        if (!QFile::rename(kept, path + suffix))
            return false;
        operation->setValue(QStringLiteral("backupOfExistingDesktopEntry"), path + suffix);
    }
    for (const char *name : { "backupLayer", "backupFolder", "backupIndex" })
        operation->clearValue(QString::fromLatin1(name));
    QDir().rmdir(backupsFolder());
    QDir().rmdir(QFileInfo(backupsFolder()).path());
    return true;
}

} // namespace

class tst_DesktopIntegrationOperations : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_environment;

    const QByteArray UsersEntry = "[Desktop Entry]\nType=Application\nName=Hanoi\nExec=hanoi\n";

    // The user's own entry in the menu folder of the case's home, written as the second user.
    QString usersEntryInHome() const
    {
        const QString path
            = m_environment->path(QStringLiteral(".local/share/applications/hanoi.desktop"));
        writeFile(path, UsersEntry);
        return path;
    }

private slots:
    // Every case has a home of its own: the backups of menu entries go there.
    void init() { m_environment = std::make_unique<TestEnvironment>(); }
    void cleanup()
    {
        // Nothing of the backups is left behind by a case that undoes what it did.
        m_environment.reset();
    }

    void names()
    {
        QCOMPARE(CreateDesktopEntryOperation(nullptr).name(), QStringLiteral("CreateDesktopEntry"));
        QCOMPARE(CreateShortcutOperation(nullptr).name(), QStringLiteral("CreateShortcut"));
        QCOMPARE(
            Nuvex::RegisterFileTypeOperation(nullptr).name(), QStringLiteral("RegisterFileType"));
    }

    // CreateDesktopEntry

    void desktopEntry_goesToUsersApplicationsFolder()
    {
        TestEnvironment env;
        const QString expected = env.path(QStringLiteral(".local/share/applications/app.desktop"));
        CreateDesktopEntryOperation operation(nullptr);
        operation.setArguments({ QStringLiteral("app.desktop"), Lines });
        {
            WithoutAdminRights user;
            QVERIFY(user.ok());
            operation.backup();
            QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        }
        QCOMPARE(operation.value(QStringLiteral("directory")).toString(),
            env.path(QStringLiteral(".local/share/applications")));
        QCOMPARE(operation.absoluteFileName(), expected);
        QVERIFY(!operation.hasValue(QStringLiteral("backupOfExistingDesktopEntry")));
        QCOMPARE(readFile(expected),
            QByteArray("[Desktop Entry]\nType=Application\nName=Tool\n"
                       "Exec=/opt/tool/bin/tool %F\n"));
        QCOMPARE(QFileInfo(expected).permissions() & 0x7777, QFile::Permissions(0x7755));
        QCOMPARE(QFileInfo(expected).ownerId(), Nobody);

        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(QStringLiteral("desktop-file-validate"), { expected });
        QVERIFY(validate.waitForFinished(Deadline::Program));
        QVERIFY2(validate.exitCode() == 0, validate.readAll().constData());
        QCOMPARE(validate.readAll(), QByteArray());

        QVERIFY(operation.undoOperation());
        QVERIFY(!QFile::exists(expected));
    }

    void desktopEntry_triesDataHomeFoldersInOrder()
    {
        TestEnvironment env;
        // The first folder cannot hold an "applications" folder: it is a file.
        writeFile(env.path(QStringLiteral("a")), "not a folder",
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        QVERIFY(QDir().mkpath(env.path(QStringLiteral("b"))));
        ::chmod(QFile::encodeName(env.path(QStringLiteral("b"))).constData(), 0777);
        qputenv("XDG_DATA_HOME",
            QFile::encodeName(env.path(QStringLiteral("a")) + QLatin1String("::")
                + env.path(QStringLiteral("b"))));
        CreateDesktopEntryOperation operation(nullptr);
        operation.setArguments({ QStringLiteral("app.desktop"), Lines });
        {
            WithoutAdminRights user;
            QVERIFY(user.ok());
            QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        }
        QCOMPARE(operation.value(QStringLiteral("directory")).toString(),
            env.path(QStringLiteral("b/applications")));
        QVERIFY(QFile::exists(env.path(QStringLiteral("b/applications/app.desktop"))));
        QVERIFY(!QFile::exists(env.path(QStringLiteral(".local"))));
    }

    void desktopEntry_withAdminRightsGoesToSystemFolder()
    {
        // Runs as root: the system's data folder comes first.
        QVERIFY(::geteuid() == 0);
        TestEnvironment env;
        const QString folder = QStringLiteral("/usr/local/share/applications");
        const bool folderExisted = QFileInfo::exists(folder);
        const QString name = QStringLiteral("sandrel-test-%1.desktop").arg(::getpid());
        CreateDesktopEntryOperation operation(nullptr);
        operation.setArguments({ name, Lines });
        operation.backup();
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QCOMPARE(operation.value(QStringLiteral("directory")).toString(), folder);
        QVERIFY(QFile::exists(folder + QLatin1Char('/') + name));
        QVERIFY(operation.undoOperation());
        QVERIFY(!QFile::exists(folder + QLatin1Char('/') + name));
        if (!folderExisted)
            QDir().rmdir(folder);
    }

    // A run of root's whose HOME no other user can change keeps its backups there: the cases
    // that run as root use the case's home, never the machine's root home.
    void desktopEntry_rootKeepsBackupsInHomeNoOtherUserCanChange()
    {
        QVERIFY(::geteuid() == 0);
        QCOMPARE(Nuvex::MenuEntryBackups::defaultFolder(),
            m_environment->path(QStringLiteral(".local/share/sandrel/menu-backups")));
    }

    // Run as the second user, with its own home.
    void desktopEntry_absoluteNameIsUsedAsGiven()
    {
        WithoutAdminRights user;
        QVERIFY(user.ok());
        const QString path = m_environment->path(QStringLiteral("elsewhere/entry.desktop"));
        CreateDesktopEntryOperation operation(nullptr);
        operation.setArguments({ path, QStringLiteral("Type=Application\nName=Tool\n") });
        operation.backup();
        QVERIFY(operation.performOperation());
        QVERIFY(!operation.hasValue(QStringLiteral("directory")));
        // An argument that ends with a line feed gives a final empty line.
        QCOMPARE(readFile(path), QByteArray("[Desktop Entry]\nType=Application\nName=Tool\n\n"));
        QVERIFY(operation.undoOperation());
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(backupsOf(path), QStringList());
    }

    void desktopEntry_missingFoldersAreMadeAndUndoRemovesThem_data()
    {
        QTest::addColumn<bool>("othersFileInOuterFolder");
        QTest::newRow("folders hold only the entry") << false;
        QTest::newRow("another file in the outer folder") << true;
    }

    // A fresh account has no ~/.local/share/applications: an absolute entry name there makes
    // the folders, and undo removes those it made once they are empty.
    void desktopEntry_missingFoldersAreMadeAndUndoRemovesThem()
    {
        QFETCH(bool, othersFileInOuterFolder);
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("keep")), "x");
        const QStringList before = entries(dir.path());
        const QString path = dir.filePath(QStringLiteral("share/applications/entry.desktop"));
        CreateDesktopEntryOperation operation(nullptr);
        operation.setArguments({ path, Lines });
        operation.backup();
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QVERIFY(readFile(path).startsWith("[Desktop Entry]\nType=Application"));
        QCOMPARE(operation.value(QStringLiteral("createddirs")).toStringList(),
            QStringList({ dir.filePath(QStringLiteral("share/applications")),
                dir.filePath(QStringLiteral("share")) }));
        if (othersFileInOuterFolder)
            writeFile(dir.filePath(QStringLiteral("share/other")), "theirs");

        // A maintenance tool undoes the record it has read back.
        CreateDesktopEntryOperation restored(nullptr);
        QVERIFY(restored.fromXml(operation.toXml().toString()));
        QVERIFY(restored.undoOperation());
        QStringList expected = before;
        if (othersFileInOuterFolder)
            expected << QStringLiteral("share") << QStringLiteral("share/other");
        expected.sort();
        QCOMPARE(entries(dir.path()), expected);
        // Nothing is made in the home, and nothing is kept for the entry.
        QCOMPARE(entries(QDir::homePath()), QStringList());
        QCOMPARE(backupsOf(path), QStringList());
    }

    void desktopEntry_undoRestoresReplacedEntryByteForByte_data()
    {
        QTest::addColumn<bool>("deletedByHand");
        QTest::newRow("entry in place") << false;
        QTest::newRow("entry deleted by hand") << true;
    }

    void desktopEntry_undoRestoresReplacedEntryByteForByte()
    {
        QFETCH(bool, deletedByHand);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("entry.desktop"));
        const QByteArray original("[Desktop Entry]\r\nName=Old \xff\xfe\nExec=old\n");
        writeFile(path, original, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);

        CreateDesktopEntryOperation operation(nullptr);
        operation.setArguments({ path, Lines });
        operation.backup();
        QVERIFY(operation.performOperation());
        const QString backup
            = operation.value(QStringLiteral("backupOfExistingDesktopEntry")).toString();
        // Outside the folder of the entry, where nothing takes it for one.
        QVERIFY2(backup.startsWith(backupsFolder() + QLatin1Char('/')), qPrintable(backup));
        QCOMPARE(readFile(backup), original);
        QCOMPARE(entries(dir.path()), QStringList { QStringLiteral("entry.desktop") });
        QVERIFY(readFile(path).startsWith("[Desktop Entry]\nType=Application"));

        if (deletedByHand)
            QVERIFY(QFile::remove(path));
        // A maintenance tool undoes the record it has read back.
        CreateDesktopEntryOperation restored(nullptr);
        QVERIFY(restored.fromXml(operation.toXml().toString()));
        QVERIFY(restored.undoOperation());
        QCOMPARE(readFile(path), original);
        QCOMPARE(QFileInfo(path).permissions() & 0x7777,
            QFile::Permissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
                | QFile::WriteUser | QFile::ReadGroup));
        QCOMPARE(entries(dir.path()), QStringList { QStringLiteral("entry.desktop") });
        QCOMPARE(backupsOf(path), QStringList());
    }

    void desktopEntry_usersEntryComesBackWhateverTheOrder_data()
    {
        QTest::addColumn<QList<int>>("undoOrder");
        QTest::addColumn<bool>("programThere");
        for (const bool there : { true, false }) {
            const char *program = there ? ", its program there" : ", its program gone";
            QTest::addRow("one installation%s", program) << QList<int> { 0 } << there;
            QTest::addRow("two, the first goes first%s", program) << QList<int> { 0, 1 } << there;
            QTest::addRow("two, the second goes first%s", program) << QList<int> { 1, 0 } << there;
            QTest::addRow("three, the middle goes first%s", program)
                << QList<int> { 1, 0, 2 } << there;
        }
    }

    // The user's own entry, replaced by one installation or by several of one name, comes back
    // byte for byte (the file itself) when the last of them goes, whatever program it starts and
    // in whatever order they go; while one is there, its entry is there, and nothing but entries
    // lies in the menu folder.
    void desktopEntry_usersEntryComesBackWhateverTheOrder()
    {
        QFETCH(QList<int>, undoOrder);
        QFETCH(bool, programThere);
        QTemporaryDir dir;
        const QString menu = dir.filePath(QStringLiteral("applications"));
        const QString path = menu + QLatin1String("/hanoi.desktop");
        const QString program = dir.filePath(QStringLiteral("usb-stick/hanoi"));
        if (programThere)
            writeFile(program, "#!/bin/sh\n", QFile::ReadOwner | QFile::ExeOwner);
        const QByteArray users = "[Desktop Entry]\nType=Application\nName=Hanoi Towers\nTryExec="
            + program.toUtf8() + "\nExec=" + program.toUtf8() + "\n";
        writeFile(path, users, QFile::ReadOwner | QFile::WriteOwner);
        struct stat before;
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &before), 0);

        std::vector<std::unique_ptr<CreateDesktopEntryOperation>> installations;
        QStringList programs;
        for (int i = 0; i < undoOrder.size(); ++i) {
            programs << dir.filePath(QStringLiteral("T%1/bin/tool").arg(i));
            installations.push_back(installEntry(path, linesStarting(programs.last())));
            QVERIFY(installations.back());
            QVERIFY(readFile(path).contains(programs.last().toUtf8()));
            QCOMPARE(entries(menu), QStringList { QStringLiteral("hanoi.desktop") });
        }

        QList<int> left;
        for (int i = 0; i < undoOrder.size(); ++i)
            left << i;
        for (const int gone : undoOrder) {
            QVERIFY(installations.at(size_t(gone))->undoOperation());
            left.removeOne(gone);
            // The entry of the last installation that is still there.
            if (!left.isEmpty())
                QVERIFY2(readFile(path).contains(programs.at(left.last()).toUtf8()),
                    readFile(path).constData());
        }
        QCOMPARE(readFile(path), users);
        struct stat after;
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(entries(menu), QStringList { QStringLiteral("hanoi.desktop") });
        QCOMPARE(backupsOf(path), QStringList());
    }

    // Installations whose steps on one entry run at once (each in a thread of its own, with a
    // lock of its own on the backups, as separate runs have) install and go many times over:
    // whatever the interleaving, the user's entry is back at the end and no backup is left.
    void desktopEntry_stepsAtOnce_usersEntryComesBack()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("applications/hanoi.desktop"));
        const QByteArray users = "[Desktop Entry]\nType=Application\nName=Hanoi\nExec=hanoi\n";
        writeFile(path, users);
        const int runs = 4;
        const int rounds = 25;
        std::atomic<int> failures { 0 };
        std::vector<std::thread> threads;
        for (int run = 0; run < runs; ++run) {
            threads.emplace_back([&, run] {
                const QString lines
                    = linesStarting(dir.filePath(QStringLiteral("T%1/tool").arg(run)));
                for (int round = 0; round < rounds; ++round) {
                    auto installed = installEntry(path, lines);
                    if (!installed || !installed->undoOperation())
                        ++failures;
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(failures.load(), 0);
        QCOMPARE(readFile(path), users);
        QCOMPARE(entries(QFileInfo(path).path()), QStringList { QStringLiteral("hanoi.desktop") });
        QCOMPARE(backupsOf(path), QStringList());
    }

    void desktopEntry_backupBesideFromOlderRecords_data()
    {
        QTest::addColumn<QList<bool>>("olderRecord");
        QTest::addColumn<QList<int>>("undoOrder");
        QTest::addColumn<bool>("goneBeforeLast");
        QTest::newRow("one older record") << QList<bool> { true } << QList<int> { 0 } << false;
        QTest::newRow("older, then newer; older goes first")
            << QList<bool> { true, false } << QList<int> { 0, 1 } << false;
        QTest::newRow("older, then newer; newer goes first")
            << QList<bool> { true, false } << QList<int> { 1, 0 } << false;
        QTest::newRow("older, entry deleted by hand, then newer; older goes first")
            << QList<bool> { true, false } << QList<int> { 0, 1 } << true;
        QTest::newRow("two older; the first goes first")
            << QList<bool> { true, true } << QList<int> { 0, 1 } << false;
        QTest::newRow("two older; the second goes first")
            << QList<bool> { true, true } << QList<int> { 1, 0 } << false;
        QTest::newRow("two older, then newer; the middle goes first")
            << QList<bool> { true, true, false } << QList<int> { 1, 0, 2 } << false;
    }

    // Installations recorded before the backups had a folder of their own keep theirs beside
    // the entry: they still put it back, whatever its program, and hand it on to the
    // installation that replaced their entry (found by the copy it keeps of that entry).
    void desktopEntry_backupBesideFromOlderRecords()
    {
        QFETCH(QList<bool>, olderRecord);
        QFETCH(QList<int>, undoOrder);
        QFETCH(bool, goneBeforeLast);
        QTemporaryDir dir;
        const QString menu = dir.filePath(QStringLiteral("applications"));
        const QString path = menu + QLatin1String("/hanoi.desktop");
        const QByteArray users
            = "[Desktop Entry]\nType=Application\nName=Hanoi\nExec=/media/usb-stick/hanoi\n";
        writeFile(path, users);

        std::vector<std::unique_ptr<CreateDesktopEntryOperation>> installations;
        for (int i = 0; i < olderRecord.size(); ++i) {
            if (goneBeforeLast && i + 1 == olderRecord.size())
                QVERIFY(QFile::remove(path));
            installations.push_back(
                installEntry(path, linesStarting(dir.filePath(QStringLiteral("T%1/tool").arg(i)))));
            QVERIFY(installations.back());
            if (olderRecord.at(i))
                QVERIFY(recordedBeside(
                    installations.back().get(), QStringLiteral(".tmp.Ab%1cD.1").arg(i)));
        }
        for (const int gone : undoOrder)
            QVERIFY(installations.at(size_t(gone))->undoOperation());
        QCOMPARE(readFile(path), users);
        QCOMPARE(entries(menu), QStringList { QStringLiteral("hanoi.desktop") });
        QCOMPARE(backupsOf(path), QStringList());
    }

    void desktopEntry_undoCutShortIsFinishedWhenRunAgain_data()
    {
        QTest::addColumn<QString>("cut");
        QTest::newRow("put back, not yet forgotten") << "put back";
        QTest::newRow("handed on, not yet forgotten") << "handed on";
        QTest::newRow("nothing handed on, the other's copy not yet gone") << "nothing handed on";
    }

    // A purge killed inside an undo runs that undo again at the next start: the undo finds
    // what the first attempt did and does the rest, and the user's entry comes back all the
    // same (or, where there was none, no installation's entry comes back).
    void desktopEntry_undoCutShortIsFinishedWhenRunAgain()
    {
        QFETCH(QString, cut);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("applications/hanoi.desktop"));
        const QByteArray users = "[Desktop Entry]\nType=Application\nName=Hanoi\nExec=hanoi\n";
        const bool usersEntry = cut != QLatin1String("nothing handed on");
        if (usersEntry)
            writeFile(path, users);
        auto first = installEntry(path, linesStarting(dir.filePath(QStringLiteral("A/tool"))));
        QVERIFY(first);
        std::unique_ptr<CreateDesktopEntryOperation> second;
        if (cut != QLatin1String("put back")) {
            second = installEntry(path, linesStarting(dir.filePath(QStringLiteral("B/tool"))));
            QVERIFY(second);
        }
        const QString index = first->value(QStringLiteral("backupIndex")).toString();
        const QByteArray layers = readFile(index);
        QVERIFY(!layers.isEmpty());
        const QString othersCopy = second
            ? second->value(QStringLiteral("backupOfExistingDesktopEntry")).toString()
            : QString();
        const QByteArray othersBytes = othersCopy.isEmpty() ? QByteArray() : readFile(othersCopy);

        QVERIFY(first->undoOperation());
        // The kill: the last step of the undo did not happen.
        if (cut == QLatin1String("nothing handed on"))
            writeFile(othersCopy, othersBytes);
        else
            writeFile(index, layers);
        QVERIFY(first->undoOperation());
        if (second)
            QVERIFY(second->undoOperation());

        if (usersEntry)
            QCOMPARE(readFile(path), users);
        else
            QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(backupsOf(path), QStringList());
    }

    void desktopEntry_twoInstallationsOneName_data()
    {
        QTest::addColumn<bool>("firstPurgedFirst");
        QTest::newRow("first installation purged first") << true;
        QTest::newRow("second installation purged first") << false;
    }

    // Two installations of one user write entries of the same name: each undo removes only its
    // own entry, and none brings back an entry whose program is gone.
    void desktopEntry_twoInstallationsOneName()
    {
        QFETCH(bool, firstPurgedFirst);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("applications/tool.desktop"));
        const QString programA = dir.filePath(QStringLiteral("A/bin/tool"));
        const QString programB = dir.filePath(QStringLiteral("B/bin/tool"));
        writeFile(programA, "a", QFile::ReadOwner | QFile::ExeOwner);
        writeFile(programB, "b", QFile::ReadOwner | QFile::ExeOwner);
        const auto install = [&path](const QString &program) {
            auto operation = std::make_unique<CreateDesktopEntryOperation>(nullptr);
            operation->setArguments({ path,
                QStringLiteral("Type=Application\nName=Tool\nExec=\"%1\" %F").arg(program) });
            operation->backup();
            const bool performed = operation->performOperation();
            // Each installation's tool reads its record back.
            auto recorded = std::make_unique<CreateDesktopEntryOperation>(nullptr);
            if (!performed || !recorded->fromXml(operation->toXml().toString()))
                recorded.reset();
            return recorded;
        };
        const auto purge = [](CreateDesktopEntryOperation *operation, const QString &program) {
            QVERIFY(operation->undoOperation());
            QVERIFY(QFile::remove(program));
        };
        auto a = install(programA);
        QVERIFY(a);
        auto b = install(programB);
        QVERIFY(b);
        const QByteArray entryB = readFile(path);
        QVERIFY(entryB.contains(programB.toUtf8()));

        if (firstPurgedFirst) {
            purge(a.get(), programA);
            // B is still installed: its entry stays.
            QCOMPARE(readFile(path), entryB);
            purge(b.get(), programB);
        } else {
            purge(b.get(), programB);
            // A is still installed: its entry comes back.
            QVERIFY(readFile(path).contains(programA.toUtf8()));
            purge(a.get(), programA);
        }
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(entries(dir.filePath(QStringLiteral("applications"))), QStringList());
    }

    void desktopEntry_changedEntryKeepsUsersBackup_data()
    {
        QTest::addColumn<bool>("updated");
        QTest::addColumn<bool>("olderRecord");
        QTest::newRow("purged") << false << false;
        QTest::newRow("updated, then purged") << true << false;
        QTest::newRow("recorded with the backup beside, purged") << false << true;
    }

    // The user had an entry of their own, an installation replaced it, and the user changed the
    // installation's entry since: the changed entry stays, and the user's first entry is not
    // thrown away either. It is kept with the backups, and the log says where.
    void desktopEntry_changedEntryKeepsUsersBackup()
    {
        QFETCH(bool, updated);
        QFETCH(bool, olderRecord);
        WithoutAdminRights user;
        QVERIFY(user.ok());
        const QString path = usersEntryInHome();
        MessageCapture log;
        auto installed = installEntry(path, linesStarting(QStringLiteral("/opt/a/tool")));
        QVERIFY(installed);
        if (olderRecord) {
            QVERIFY(recordedBeside(installed.get(), QStringLiteral(".tmp.Ab0cD.1")));
            // The backups of other entries are there: the undo holds their lock.
            QVERIFY(QDir().mkpath(backupsFolder()));
        }
        const QByteArray edited = readFile(path).replace("Exec=", "Exec=nice ");
        writeFile(path, edited);

        QVERIFY(installed->undoOperation());
        QCOMPARE(readFile(path), edited);
        if (updated) {
            auto update = installEntry(path, linesStarting(QStringLiteral("/opt/b/tool")));
            QVERIFY(update);
            QVERIFY(readFile(path).contains("/opt/b/tool"));
            QVERIFY(update->undoOperation());
            QCOMPARE(readFile(path), edited);
        }
        const QStringList kept = backupsOf(path);
        QCOMPARE(kept.size(), 1);
        const QString keptPath = backupsFolder() + QLatin1Char('/') + kept.first();
        QCOMPARE(readFile(keptPath), UsersEntry);
        QCOMPARE(
            log.count(
                QStringLiteral("Keeping the backup %1 of the menu entry %2.").arg(keptPath, path)),
            1);
        QCOMPARE(entries(QFileInfo(path).path()), QStringList { QStringLiteral("hanoi.desktop") });
    }

    void desktopEntry_changedEntryOfGoneInstallation_data()
    {
        QTest::addColumn<bool>("changed");
        QTest::newRow("the gone installation's entry there") << false;
        QTest::newRow("the entry changed since") << true;
    }

    // An installation went without its undo (its folder removed by hand) and is installed anew
    // into the same folder: its step has the same layer name. Whatever entry stands there now is
    // replaced and comes back when the new installation goes, and what the gone one kept (the
    // user's first entry) is still kept.
    void desktopEntry_changedEntryOfGoneInstallation()
    {
        QFETCH(bool, changed);
        WithoutAdminRights user;
        QVERIFY(user.ok());
        const QString path = usersEntryInHome();
        const QString layer = QStringLiteral("0123456789abcdef");
        const auto step = [&path, &layer]() {
            auto operation = std::make_unique<CreateDesktopEntryOperation>(nullptr);
            operation->setArguments({ path, Lines });
            operation->setValue(QStringLiteral("backupLayer"), layer);
            operation->setValue(QStringLiteral("backupFolder"), backupsFolder());
            operation->backup();
            return operation;
        };
        QVERIFY(step()->performOperation());
        const QByteArray written = readFile(path);
        if (changed)
            writeFile(path, written + "Comment=the user's own\n");
        const QByteArray before = readFile(path);

        auto again = step();
        QVERIFY2(again->performOperation(), qPrintable(again->errorString()));
        QCOMPARE(readFile(path), written);
        QCOMPARE(again->value(QStringLiteral("backupLayer")).toString() != layer, changed);
        QVERIFY(again->undoOperation());
        const Nuvex::MenuEntryBackups backups(backupsFolder());
        if (changed) {
            QCOMPARE(readFile(path), before);
            QCOMPARE(readFile(backups.backupPath(path, layer)), UsersEntry);
            QCOMPARE(backupsOf(path).size(), 2);
        } else {
            // The same step: its undo puts back what it kept.
            QCOMPARE(readFile(path), UsersEntry);
            QCOMPARE(backupsOf(path), QStringList());
        }
    }

    void desktopEntry_rootKeepsBackupsInItsOwnHome_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("the user's ~/.local a link, no ~/.local/share") << "link";
        QTest::newRow("the user's XDG_DATA_HOME") << "data home";
    }

    // A run with root's rights that kept a user's HOME (sudo does) keeps its backups in the
    // home of its own password entry: nothing is made in the user's home, nor where a link the
    // user planted there leads.
    void desktopEntry_rootKeepsBackupsInItsOwnHome()
    {
        QFETCH(QString, planted);
        QVERIFY(::geteuid() == 0);
        const struct passwd *root = ::getpwuid(::geteuid());
        QVERIFY(root && root->pw_dir);
        const QString rootsFolder
            = QFile::decodeName(root->pw_dir) + QLatin1String("/.local/share/sandrel/menu-backups");

        const QString user = m_environment->path(QStringLiteral("user"));
        const QString elsewhere = m_environment->path(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(user) && QDir().mkpath(elsewhere));
        if (planted == QLatin1String("link")) {
            QVERIFY(QFile::link(elsewhere, user + QLatin1String("/.local")));
        } else {
            QVERIFY(QDir().mkpath(user + QLatin1String("/data")));
            qputenv("XDG_DATA_HOME", QFile::encodeName(user + QLatin1String("/data")));
        }
        for (const QString &path : { user, elsewhere, user + QLatin1String("/data") })
            (void)::lchown(QFile::encodeName(path).constData(), Nobody, Nobody);
        qputenv("HOME", QFile::encodeName(user));
        const QMap<QString, QString> usersBefore = snapshot(m_environment->home());

        QCOMPARE(Nuvex::MenuEntryBackups::defaultFolder(), rootsFolder);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("applications/tool.desktop"));
        const QByteArray users("[Desktop Entry]\nName=The user's\n");
        writeFile(path, users);
        auto installed = installEntry(path, Lines);
        QVERIFY(installed);
        const QString backup
            = installed->value(QStringLiteral("backupOfExistingDesktopEntry")).toString();
        QVERIFY2(backup.startsWith(rootsFolder + QLatin1Char('/')), qPrintable(backup));
        QCOMPARE(readFile(backup), users);
        QCOMPARE(snapshot(m_environment->home()), usersBefore);

        QVERIFY(installed->undoOperation());
        QCOMPARE(readFile(path), users);
        QCOMPARE(backupsOf(path, rootsFolder), QStringList());
        QCOMPARE(snapshot(m_environment->home()), usersBefore);
    }

    void desktopEntry_undoLeavesRefusedBackupsFolderAlone_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("removed");
        for (const char *refusal : { "folder a link", "folder above a link", "another user's" }) {
            QTest::addRow("%s, the entry as written", refusal) << refusal << "written" << true;
            QTest::addRow("%s, the entry cut short", refusal) << refusal << "cut short" << false;
            QTest::addRow("%s, the entry changed", refusal) << refusal << "changed" << false;
        }
    }

    // The backups folder was swapped for a link to another user's folder, or given to another
    // user, after the entry was written: undo neither reads nor changes what lies there, and
    // removes the entry only where it holds exactly what the step wrote.
    void desktopEntry_undoLeavesRefusedBackupsFolderAlone()
    {
        QFETCH(QString, refusal);
        QFETCH(QString, entry);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        // A folder of backups of the record's own, as a record made under another home names.
        const QString data = dir.filePath(QStringLiteral("data"));
        const QString folder = data + QLatin1String("/sandrel/menu-backups");
        const QString path = dir.filePath(QStringLiteral("applications/tool.desktop"));
        const QByteArray users("[Desktop Entry]\nName=The user's\n");
        writeFile(path, users);
        CreateDesktopEntryOperation operation(nullptr);
        operation.setArguments({ path, Lines });
        operation.setValue(QStringLiteral("backupLayer"), Nuvex::MenuEntryBackups::layerId({}));
        operation.setValue(QStringLiteral("backupFolder"), folder);
        operation.backup();
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QCOMPARE(backupsOf(path, folder).size(), 2);
        CreateDesktopEntryOperation recorded(nullptr);
        QVERIFY(recorded.fromXml(operation.toXml().toString()));

        const QByteArray written = readFile(path);
        if (entry == QLatin1String("cut short"))
            writeFile(path, written.left(written.size() / 2));
        else if (entry == QLatin1String("changed"))
            writeFile(path, written + "Comment=the user's own\n");
        const QByteArray before = readFile(path);

        // Another user's folder, where the link leads.
        const QString theirs = dir.filePath(QStringLiteral("theirs"));
        QVERIFY(QDir().mkpath(theirs));
        const QString moved = refusal == QLatin1String("folder above a link")
            ? QFileInfo(folder).path()
            : folder;
        if (refusal == QLatin1String("another user's")) {
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), Nobody, Nobody), 0);
        } else {
            const QString target = theirs + QLatin1Char('/') + QFileInfo(moved).fileName();
            QVERIFY(QFile::rename(moved, target));
            QVERIFY(QFile::link(target, moved));
        }
        const QMap<QString, QString> backupsBefore = snapshot(data);
        const QMap<QString, QString> theirsBefore = snapshot(theirs);
        QVERIFY(!theirsBefore.isEmpty() || refusal == QLatin1String("another user's"));

        QVERIFY(recorded.undoOperation());
        QCOMPARE(snapshot(data), backupsBefore);
        QCOMPARE(snapshot(theirs), theirsBefore);
        if (removed)
            QVERIFY(!QFileInfo::exists(path) && !QFileInfo(path).isSymLink());
        else
            QCOMPARE(readFile(path), before);
    }

    // A write that a kill cut short left the beginning of the entry: undo takes it away as its
    // own, and leaves an entry of other content alone.
    void desktopEntry_undoRemovesEntryCutShortOnly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tool.desktop"));
        CreateDesktopEntryOperation operation(nullptr);
        operation.setArguments({ path, Lines });
        operation.backup();
        QVERIFY(operation.performOperation());
        const QByteArray whole = readFile(path);
        writeFile(path, whole.left(whole.size() / 2));
        QVERIFY(operation.undoOperation());
        QVERIFY(!QFileInfo::exists(path));

        QVERIFY(operation.performOperation());
        const QByteArray edited = whole + "Comment=the user's own\n";
        writeFile(path, edited);
        QVERIFY(operation.undoOperation());
        QCOMPARE(readFile(path), edited);
    }

    void desktopEntry_undoLeavesWhatWasSwappedIn_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to the written entry") << "link";
        QTest::newRow("folder") << "folder";
    }

    // Since the entry was written, something else came in its place in the user's folder: undo
    // reads it without following a link and without waiting on a FIFO, and leaves it alone.
    void desktopEntry_undoLeavesWhatWasSwappedIn()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tool.desktop"));
        CreateDesktopEntryOperation operation(nullptr);
        operation.setArguments({ path, Lines });
        operation.backup();
        QVERIFY(operation.performOperation());
        const QByteArray written = readFile(path);
        QVERIFY(QFile::remove(path));
        // The exact bytes the step wrote, elsewhere: only a followed link would find them.
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.desktop"));
        writeFile(elsewhere, written);
        const QByteArray name = QFile::encodeName(path);
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        else if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(elsewhere, path));
        else
            QVERIFY(QDir().mkdir(path));

        QVERIFY(operation.undoOperation());
        struct stat status;
        QCOMPARE(::lstat(name.constData(), &status), 0);
        if (kind == QLatin1String("fifo"))
            QVERIFY(S_ISFIFO(status.st_mode));
        else if (kind == QLatin1String("link"))
            QVERIFY(S_ISLNK(status.st_mode));
        else
            QVERIFY(S_ISDIR(status.st_mode));
        QCOMPARE(readFile(elsewhere), written);
    }

    void desktopEntry_entryThatCannotBeExamined_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("perform over the user's entry") << "perform";
        QTest::newRow("undo of the entry written") << "undo";
    }

    // The folder of the entry cannot be searched: an entry there cannot be told from a missing
    // one. The step fails, naming the entry and the reason, and changes nothing: perform writes
    // no entry over one it has not kept, and undo puts nothing back over what it cannot see.
    void desktopEntry_entryThatCannotBeExamined()
    {
        QFETCH(QString, step);
        const QString menu = m_environment->path(QStringLiteral("menu"));
        const QString path = menu + QLatin1String("/tool.desktop");
        const QByteArray users("[Desktop Entry]\nName=The user's\n");
        WithoutAdminRights user;
        QVERIFY(user.ok());
        writeFile(path, users);
        std::unique_ptr<CreateDesktopEntryOperation> installed;
        if (step == QLatin1String("undo")) {
            installed = installEntry(path, Lines);
            QVERIFY(installed);
        }
        const QMap<QString, QString> before = snapshot(m_environment->home());
        const QByteArray folder = QFile::encodeName(menu);
        struct stat status;
        QCOMPARE(::stat(folder.constData(), &status), 0);
        QCOMPARE(::chmod(folder.constData(), 0), 0);
        bool done = false;
        QString error;
        if (installed) {
            done = installed->undoOperation();
            error = installed->errorString();
        } else {
            CreateDesktopEntryOperation operation(nullptr);
            operation.setArguments({ path, Lines });
            operation.backup();
            done = operation.performOperation();
            error = operation.errorString();
        }
        QCOMPARE(::chmod(folder.constData(), status.st_mode & 07777), 0);
        QVERIFY(!done);
        QCOMPARE(error, QStringLiteral("Cannot examine \"%1\": Permission denied").arg(path));
        QCOMPARE(snapshot(m_environment->home()), before);
        if (installed) {
            // Once the folder can be looked into again, the undo does its work.
            QVERIFY2(installed->undoOperation(), qPrintable(installed->errorString()));
            QCOMPARE(readFile(path), users);
            QCOMPARE(backupsOf(path), QStringList());
        } else {
            QCOMPARE(readFile(path), users);
        }
    }

    // The folder of the backups cannot be looked into while the installation goes: the user's
    // entry that the installation replaced cannot come back now. The undo fails with the reason
    // and changes nothing; once the folder can be looked into again it puts the user's entry back.
    void desktopEntry_undoWithBackupsThatCannotBeExamined()
    {
        const QString path = m_environment->path(QStringLiteral("menu/tool.desktop"));
        const QByteArray users("[Desktop Entry]\nName=The user's\n");
        WithoutAdminRights user;
        QVERIFY(user.ok());
        writeFile(path, users);
        std::unique_ptr<CreateDesktopEntryOperation> installed = installEntry(path, Lines);
        QVERIFY(installed);
        const QByteArray above = QFile::encodeName(QFileInfo(backupsFolder()).path());
        struct stat status;
        QCOMPARE(::stat(above.constData(), &status), 0);
        QCOMPARE(::chmod(above.constData(), 0), 0);
        const bool done = installed->undoOperation();
        QCOMPARE(::chmod(above.constData(), status.st_mode & 07777), 0);
        QVERIFY2(!done && readFile(path).startsWith("[Desktop Entry]\nType=Application"),
            "the undo reported success and the user's entry did not come back");
        QVERIFY2(installed->undoOperation(), qPrintable(installed->errorString()));
        QCOMPARE(readFile(path), users);
        QCOMPARE(backupsOf(path), QStringList());
    }

    // The index of the backups cannot be read (no right to read it here, as with a read error
    // of the disk) while a second installation replaces the entry: the layers it lists are not
    // dropped, and the user's entry that the first one keeps comes back after both have gone.
    void desktopEntry_indexThatCannotBeReadKeepsItsLayers()
    {
        const QString path = m_environment->path(QStringLiteral("menu/tool.desktop"));
        const QByteArray users("[Desktop Entry]\nName=The user's\n");
        WithoutAdminRights user;
        QVERIFY(user.ok());
        writeFile(path, users);
        auto a = installEntry(path, linesStarting(QStringLiteral("/opt/a/tool")));
        QVERIFY(a);
        const QByteArray index
            = QFile::encodeName(a->value(QStringLiteral("backupIndex")).toString());
        struct stat status;
        QCOMPARE(::stat(index.constData(), &status), 0);
        QCOMPARE(::chmod(index.constData(), 0), 0);
        auto b = installEntry(path, linesStarting(QStringLiteral("/opt/b/tool")));
        ::chmod(index.constData(), status.st_mode & 07777);
        if (b) {
            QVERIFY2(b->undoOperation(), qPrintable(b->errorString()));
            QVERIFY2(a->undoOperation(), qPrintable(a->errorString()));
            QVERIFY2(readFile(path) == users,
                qPrintable(QStringLiteral("menu: %1; backups: %2")
                               .arg(entries(QFileInfo(path).path()).join(QLatin1Char(',')),
                                   entries(backupsFolder()).join(QLatin1Char(',')))));
        } else {
            // Refused before anything changed: the user's entry is still kept by the first.
            QVERIFY2(a->undoOperation(), qPrintable(a->errorString()));
            QCOMPARE(readFile(path), users);
        }
    }

    void desktopEntry_failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("one argument") << QStringList { "%1/a.desktop" } << 1
                                      << "Invalid arguments in CreateDesktopEntry: 1 arguments "
                                         "given, exactly 2 arguments expected.";
        QTest::newRow("a file in place of its folder")
            << QStringList { "%1/folder/inside/a.desktop", "Name=x" } << 128
            << "Cannot write desktop entry to \"%1/folder/inside/a.desktop\".";
        QTest::newRow("folder in the way") << QStringList { "%1/folder", "Name=x" } << 128
                                           << "Failed to overwrite file \"%1/folder\".";
    }

    void desktopEntry_failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, error);
        QFETCH(QString, errorText);
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("folder/inside")), "x");
        for (QString &argument : arguments)
            argument = argument.arg(dir.path());
        const QStringList before = entries(dir.path());
        CreateDesktopEntryOperation operation(nullptr);
        operation.setArguments(arguments);
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), error);
        QCOMPARE(operation.errorString(), errorText.arg(dir.path()));
        QCOMPARE(entries(dir.path()), before);
    }

    void desktopEntry_damagedRecordTouchesNothing()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("keep")), "x");
        const QString current = QDir::currentPath();
        QDir::setCurrent(dir.path());
        CreateDesktopEntryOperation operation(nullptr);
        operation.backup();
        const bool undone = operation.undoOperation();
        QDir::setCurrent(current);
        QVERIFY(undone);
        QCOMPARE(entries(dir.path()), QStringList { QStringLiteral("keep") });
    }

    // CreateShortcut

    void shortcut_createsMissingFoldersAndUndoRemovesThem()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("a/b/c/Tool.lnk"));
        CreateShortcutOperation operation(nullptr);
        operation.setArguments({ QStringLiteral("/opt/tool/bin/tool"), link });
        operation.backup();
        QCOMPARE(operation.value(QStringLiteral("createddirs")).toStringList(),
            QStringList({ dir.filePath(QStringLiteral("a/b/c")),
                dir.filePath(QStringLiteral("a/b")), dir.filePath(QStringLiteral("a")) }));
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("a/b/c"))).isDir());
        // The link file itself is not written on this platform.
        QVERIFY(!QFile::exists(link));

        CreateShortcutOperation restored(nullptr);
        QVERIFY(restored.fromXml(operation.toXml().toString()));
        QVERIFY(restored.undoOperation());
        QCOMPARE(entries(dir.path()), QStringList());
    }

    void shortcut_undoStopsAtFirstFolderThatHoldsSomething()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("a/b/c/Tool.lnk"));
        CreateShortcutOperation operation(nullptr);
        operation.setArguments({ QStringLiteral("/opt/tool/bin/tool"), link });
        operation.backup();
        QVERIFY(operation.performOperation());
        writeFile(dir.filePath(QStringLiteral("a/b/c/.DS_Store")), "x");
        writeFile(dir.filePath(QStringLiteral("a/b/other")), "x");
        QVERIFY(operation.undoOperation());
        QCOMPARE(entries(dir.path()),
            QStringList(
                { QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/other") }));
    }

    void shortcut_optionalArgumentsAreTakenOutFirst()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("Tool.lnk"));
        writeFile(link, "old link");
        CreateShortcutOperation operation(nullptr);
        operation.setArguments({ QStringLiteral("/opt/tool/bin/tool"), link,
            QStringLiteral("--flag"), QStringLiteral("description=Start the tool"),
            QStringLiteral("iconPath=/opt/tool/icon.png") });
        operation.backup();
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QCOMPARE(operation.arguments(),
            QStringList({ QStringLiteral("/opt/tool/bin/tool"), link, QStringLiteral("--flag") }));
        // The old file at the link location is cleared.
        QVERIFY(!QFile::exists(link));
    }

    void shortcut_failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorText");
        const QString usage = QStringLiteral(
            "<target> <link location> [target arguments] [\"workingDirectory=...\"] "
            "[\"iconPath=...\"] [\"iconId=...\"] [\"description=...\"]");
        QTest::newRow("one argument")
            << QStringList { "/opt/tool", "description=x" } << 1
            << "Invalid arguments in CreateShortcut: 1 arguments given, 2 or 3 arguments expected "
               "in the form: "
                + usage + ".";
        QTest::newRow("four arguments")
            << QStringList { "/opt/tool", "%1/l", "x", "y" } << 1
            << "Invalid arguments in CreateShortcut: 4 arguments given, 2 or 3 arguments expected "
               "in the form: "
                + usage + ".";
        QTest::newRow("file in the way of the folder")
            << QStringList { "/opt/tool", "%1/file/sub/Tool.lnk" } << 128
            << "Cannot create directory \"%1/file/sub\": Not a directory";
    }

    void shortcut_failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, error);
        QFETCH(QString, errorText);
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("file")), "x");
        for (QString &argument : arguments)
            argument = argument.arg(dir.path());
        CreateShortcutOperation operation(nullptr);
        operation.setArguments(arguments);
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), error);
        QCOMPARE(operation.errorString(), errorText.arg(dir.path()));
        QCOMPARE(entries(dir.path()), QStringList { QStringLiteral("file") });
    }

    // Another run holds the lock of the backups (a real process, flock(1)): the step waits for
    // it, says so once, and a stop signal ends the wait; the user's entry is left as it was.
    // Last of the cases: the stop stays noted for the rest of the process.
    void desktopEntry_stopSignalEndsWaitForBackups()
    {
        WithoutAdminRights user;
        QVERIFY(user.ok());
        const QString path = usersEntryInHome();
        const QString folder = backupsFolder();
        QVERIFY(QDir().mkpath(folder));
        QProcess holder;
        holder.start(QStringLiteral("flock"),
            { folder, QStringLiteral("-c"), QStringLiteral("echo held; exec cat") });
        QVERIFY(holder.waitForStarted(Deadline::Program));
        while (!holder.readAllStandardOutput().contains("held"))
            QVERIFY(holder.waitForReadyRead(Deadline::Program));

        Nuvex::StopSignals stops;
        QVERIFY(stops.isActive());
        MessageCapture log;
        // The stop comes when the step says that it waits.
        static std::atomic<bool> sent { false };
        sent = false;
        static QtMessageHandler previous = nullptr;
        previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &context, const QString &text) {
                if (text.contains(QLatin1String("waiting for another run")) && !sent.exchange(true))
                    ::kill(::getpid(), SIGTERM);
                previous(type, context, text);
            });
        CreateDesktopEntryOperation operation(nullptr);
        operation.setArguments({ path, Lines });
        operation.backup();
        const bool performed = operation.performOperation();
        qInstallMessageHandler(previous);
        Nuvex::StopSignals::dispatchPending();
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(Deadline::Program));

        QVERIFY(!performed);
        QVERIFY(sent);
        QCOMPARE(operation.errorString(),
            QStringLiteral("Cannot backup file \"%1\": Stopped by SIGTERM while waiting for "
                           "another run.")
                .arg(path));
        QCOMPARE(log.count(QStringLiteral("The menu entry backups in %1 are in use: waiting for "
                                          "another run to finish with them.")
                               .arg(folder)),
            1);
        QCOMPARE(readFile(path), UsersEntry);
        QCOMPARE(entries(QFileInfo(path).path()), QStringList { QStringLiteral("hanoi.desktop") });
        QVERIFY(operation.undoOperation());
        QCOMPARE(readFile(path), UsersEntry);
    }

    // A stop noted earlier in the run (one rolled back after it) does not make the undo leave
    // the entry it wrote beside a refused backups folder: only a lock the stop ended keeps it.
    // After the case above: the stop stays noted for the rest of the process.
    void desktopEntry_undoAfterStopRemovesEntryBesideRefusedBackups()
    {
        Nuvex::StopSignals stops;
        QVERIFY(stops.isActive());
        if (Nuvex::StopSignals::firstSignal() == 0) {
            QCOMPARE(::raise(SIGTERM), 0);
            Nuvex::StopSignals::dispatchPending();
        }
        QVERIFY(Nuvex::StopSignals::firstSignal() != 0);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("data/sandrel/menu-backups"));
        const QString path = dir.filePath(QStringLiteral("applications/tool.desktop"));
        writeFile(path, "[Desktop Entry]\nName=The user's\n");
        const std::unique_ptr<CreateDesktopEntryOperation> installed
            = installEntry(path, Lines, folder);
        QVERIFY(installed);
        // Swapped for a link to a folder elsewhere after the entry was written.
        const QString theirs = dir.filePath(QStringLiteral("theirs"));
        QVERIFY(QDir().mkpath(theirs));
        QVERIFY(QFile::rename(folder, theirs + QLatin1String("/menu-backups")));
        QVERIFY(QFile::link(theirs + QLatin1String("/menu-backups"), folder));
        const QMap<QString, QString> theirsBefore = snapshot(theirs);

        QVERIFY2(installed->undoOperation(), qPrintable(installed->errorString()));
        QVERIFY(!QFileInfo::exists(path) && !QFileInfo(path).isSymLink());
        QCOMPARE(snapshot(theirs), theirsBefore);
    }

    // RegisterFileType

    void registerFileType_alwaysFails()
    {
        Nuvex::RegisterFileTypeOperation operation(nullptr);
        operation.setArguments({ QStringLiteral("txt"), QStringLiteral("/opt/tool") });
        for (int i = 0; i < 2; ++i) {
            QVERIFY(!operation.performOperation());
            QCOMPARE(operation.error(), 128);
            QCOMPARE(operation.errorString(),
                QStringLiteral("Registering file types is only supported on Windows."));
        }
        Nuvex::RegisterFileTypeOperation undo(nullptr);
        QVERIFY(!undo.undoOperation());
        QCOMPARE(undo.error(), 0);
        QCOMPARE(undo.errorString(),
            QStringLiteral("Registering file types is only supported on Windows."));
        QVERIFY(undo.testOperation());
    }
};

QTEST_GUILESS_MAIN(tst_DesktopIntegrationOperations)
#include "tst_desktopintegrationoperations.moc"
