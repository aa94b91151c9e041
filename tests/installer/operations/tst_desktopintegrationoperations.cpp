#include "../../helpers/operations/operationtesthelpers.h"

#include "installer/operations/createdesktopentryoperation.h"
#include "installer/operations/createshortcutoperation.h"
#include "installer/operations/registerfiletypeoperation.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using LumoUpdater::UpdateOperation;
using Nuvex::CreateDesktopEntryOperation;
using Nuvex::CreateShortcutOperation;
using OperationTest::readFile;
using OperationTest::writeFile;

namespace {

const uid_t Nobody = 65534;

// Runs the enclosed steps without administrator rights: the tests run as root, and the search
// for the data folder puts the system folder first for root.
class WithoutAdminRights
{
public:
    WithoutAdminRights() { m_ok = ::seteuid(Nobody) == 0; }
    ~WithoutAdminRights() { (void)::seteuid(0); }
    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
};

// A home folder and data folders that the unprivileged user can write in.
class TestEnvironment
{
public:
    TestEnvironment()
        : m_home(qgetenv("HOME"))
        , m_hadDataHome(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
        , m_dataHome(qgetenv("XDG_DATA_HOME"))
    {
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0777);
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

} // namespace

class tst_DesktopIntegrationOperations : public QObject
{
    Q_OBJECT

private slots:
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

    void desktopEntry_absoluteNameIsUsedAsGiven()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("entry.desktop"));
        CreateDesktopEntryOperation operation(nullptr);
        operation.setArguments({ path, QStringLiteral("Type=Application\nName=Tool\n") });
        operation.backup();
        QVERIFY(operation.performOperation());
        QVERIFY(!operation.hasValue(QStringLiteral("directory")));
        // An argument that ends with a line feed gives a final empty line.
        QCOMPARE(readFile(path), QByteArray("[Desktop Entry]\nType=Application\nName=Tool\n\n"));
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
        const QString backup
            = operation.value(QStringLiteral("backupOfExistingDesktopEntry")).toString();
        QVERIFY(backup.startsWith(path + QLatin1String(".tmp.")));
        QCOMPARE(readFile(backup), original);
        QVERIFY(operation.performOperation());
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
