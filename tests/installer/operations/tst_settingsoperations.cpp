/*
 * Checks the two steps that write a key into a settings file, SettingsOperation and
 * GlobalSettingsOperation, through perform and undo. A test gives the operation its arguments,
 * performs it, reads the file back with QSettings or compares folder snapshots, then undoes it and
 * looks again. Some tests pass the operation through its XML form into a fresh object, as happens
 * when a later run undoes an earlier one. Others create trouble on purpose: an immutable folder, a
 * full temporary folder, a folder in the file's place, or lines that cannot be read. Changing a
 * file's owner and mounting a small file system need root rights; the tests that mount skip
 * themselves without them. The native settings folder and the relocation target are shared by the
 * whole process, so the first is redirected at the start and the second is reset after each test.
 */
#include "../../helpers/immutablepath.h"
#include "../../helpers/operations/operationtesthelpers.h"
#include "../../helpers/smalltmpfs.h"

#include "installer/core/packagemanagercore.h"
#include "installer/operations/globalsettingsoperation.h"
#include "installer/operations/settingsoperation.h"
#include "installer/platform/platform.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

using namespace OperationTest;
using LumoUpdater::UpdateOperation;

namespace {

// A missing key gives an invalid QVariant, which is how the tests tell a removed key from one with
// an empty value.
QVariant iniValue(const QString &file, const QString &key)
{
    return QSettings(file, QSettings::IniFormat).value(key);
}

// Leaving out the value gives three arguments and no "value=" at all. The check is for null and
// not for empty, so an explicit "" would still add "value=".
QStringList settingsArguments(const QString &file, const QString &method, const QString &key,
    const QString &value = QString())
{
    QStringList args { "path=" + file, "method=" + method, "key=" + key };
    if (!value.isNull())
        args << "value=" + value;
    return args;
}

// A Settings step with the method "set", or a GlobalConfig step on the file.
std::unique_ptr<UpdateOperation> settingsStep(const QString &operation, const QString &file)
{
    // Both branches write "v" under "g/k", so one test body can check either operation. A name
    // other than "Settings" gives the GlobalConfig step.
    if (operation == QLatin1String("Settings")) {
        auto step = std::make_unique<Nuvex::SettingsOperation>();
        step->setArguments(settingsArguments(file, "set", "g/k", "v"));
        return step;
    }
    // This operation takes its arguments by position: file, key, value.
    auto step = std::make_unique<Nuvex::GlobalSettingsOperation>();
    step->setArguments({ file, "g/k", "v" });
    return step;
}

// The word struct is needed because stat is also the name of a function. The result of the call is
// not checked: the struct starts zeroed, so a missing file shows mode 0 and fails the mode
// comparisons.
struct stat fileStatus(const QString &path)
{
    struct stat status = {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return status;
}

} // namespace

// Tests that start with settings_ use SettingsOperation, those with globalConfig_ use
// GlobalSettingsOperation, and those with settingsFile_ run once for each through settingsStep.
class tst_SettingsOperations : public QObject
{
    Q_OBJECT

private:
    // A member, so that the folder lasts as long as the test object and is deleted with it.
    QTemporaryDir m_config;

private slots:
    void initTestCase()
    {
        // Native settings of an organization land below this folder.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        // Set in addition to the variable, so that QSettings in this process uses the folder even
        // if it has already worked out its default paths.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
    }

    // Runs after each test and data row, also when a check ended the test early, so a relocation
    // target set by one test cannot redirect paths in the next.
    void cleanup() { Nuvex::Platform::setRelocationTarget(QString()); }

    void settings_refusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("value missing for set")
            << settingsArguments("@F@", "set", "k")
            << "Missing argument(s) \"value\" calling Settings with arguments \"path=@F@; "
               "method=set; key=k\".";
        // With no arguments the message lists the missing names in a fixed order and leaves the
        // quoted argument list empty.
        QTest::newRow("all missing") << QStringList()
                                     << "Missing argument(s) \"path; method; key; value\" calling "
                                        "Settings with arguments \"\".";
        // Method names are matched with their case: "Set" is refused and not taken for "set".
        QTest::newRow("method in other case")
            << settingsArguments("@F@", "Set", "k", "v")
            << "Current method argument calling \"Settings\" with arguments \"path=@F@; "
               "method=Set; key=k; value=v\" is not supported. Please use set, remove, "
               "add_array_value, or remove_array_value.";
    }

    void settings_refusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QTemporaryDir dir;
        // The folder "sub" does not exist. The empty snapshot at the end therefore proves that a
        // refused step did not even create the parent folder.
        const QString file = dir.filePath("sub/s.ini");
        for (QString &argument : arguments)
            argument.replace("@F@", file);
        Nuvex::SettingsOperation operation;
        operation.setArguments(arguments);
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), 1);
        QCOMPARE(operation.errorString(), message.replace("@F@", file));
        // The same arguments make undo fail as well; it does not report success for a step it
        // cannot understand.
        QVERIFY(!operation.undoOperation());
        QVERIFY(snapshot(dir.path()).isEmpty());
    }

    void settings_removeNeedsNoValue()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("s.ini");
        // The temporary QSettings object writes the file when it is destroyed at the end of the
        // statement, so the snapshot on the next line already sees the key.
        QSettings(file, QSettings::IniFormat).setValue("g/k", "v");
        const auto before = snapshot(dir.path());
        Nuvex::SettingsOperation operation;
        operation.setArguments(settingsArguments(file, "remove", "g/k"));
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QVERIFY(!iniValue(file, "g/k").isValid());
        // What was removed is not restored.
        QVERIFY(operation.undoOperation());
        QVERIFY(!iniValue(file, "g/k").isValid());
        // Undo succeeded but did not bring the file back to its first state; the key stays
        // removed.
        QVERIFY(snapshot(dir.path()) != before);
    }

    void settings_setInNewFolders_undoRemovesFileAndFolders()
    {
        QTemporaryDir dir;
        const auto before = snapshot(dir.path());
        const QString file = dir.filePath("a/b/s.ini");
        Nuvex::SettingsOperation operation;
        operation.setArguments(settingsArguments(file, "set", "k", "v"));
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        // The topmost folder the step had to create is recorded. For a/b/s.ini with neither folder
        // present that is "a", and removing it takes "b" along.
        QCOMPARE(operation.value("createddir").toString(), dir.filePath("a"));
        QCOMPARE(iniValue(file, "k"), QVariant("v"));
        QVERIFY(operation.undoOperation());
        QCOMPARE(snapshot(dir.path()), before);
    }

    void settings_undoThatCannotRemoveTheEmptyFile_fails_data()
    {
        QTest::addColumn<bool>("fileThere");
        QTest::newRow("an empty file that stays") << true;
        QTest::newRow("a file that is already gone") << false;
    }

    // The undo that leaves the file without keys removes it; a file that stays fails the undo,
    // naming it, and one that is already gone does not.
    void settings_undoThatCannotRemoveTheEmptyFile_fails()
    {
        QFETCH(bool, fileThere);
        QTemporaryDir dir;
        const QString folder = dir.filePath("conf");
        QVERIFY(QDir().mkpath(folder));
        const QString file = folder + "/s.ini";
        if (fileThere)
            writeFile(file, "");
        // Immutable: not even root may remove a name in it.
        if (!setImmutable(folder, true))
            QSKIP("the file system here has no immutable folders");
        // Declared after the temporary folder, so it runs first; while the folder is immutable,
        // its contents could not be deleted.
        const auto thaw = qScopeGuard([&folder] { setImmutable(folder, false); });

        Nuvex::SettingsOperation operation;
        operation.setArguments(settingsArguments(file, "set", "k", "v"));
        // The step was not performed. The file has no keys to begin with, so undo goes straight to
        // the point where it removes the empty file.
        const bool undone = operation.undoOperation();
        QCOMPARE(undone, !fileThere);
        if (fileThere) {
            // Only the start is compared, since the rest is the reason for the failed removal.
            QVERIFY2(operation.errorString().startsWith(
                         QString("Cannot remove settings file \"%1\": ").arg(file)),
                qPrintable(operation.errorString()));
        }
        QCOMPARE(QFileInfo::exists(file), fileThere);
    }

    void settings_setKeepsUsersEarlierValue()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("s.ini");
        QSettings(file, QSettings::IniFormat).setValue("k", "mine");
        Nuvex::SettingsOperation operation;
        operation.setArguments(settingsArguments(file, "set", "k", "v"));
        QVERIFY(operation.performOperation());
        // A plain "/" is recorded when no folder had to be created.
        QCOMPARE(operation.value("createddir").toString(), QString("/"));
        // The test made no call to backup, so perform must have noted the earlier value itself for
        // "mine" to come back.
        QVERIFY(operation.undoOperation());
        QCOMPARE(iniValue(file, "k"), QVariant("mine"));
    }

    // A run's journal holds the form of a step taken after its backup and before it performs;
    // a run killed right after the file was written is undone from that form: the user's own
    // value comes back, and a folder the step made goes.
    void settings_formBeforePerformUndoes_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("usersValue");
        QTest::newRow("the user's value") << QStringLiteral("s.ini") << true;
        QTest::newRow("new folders") << QStringLiteral("a/b/s.ini") << false;
    }

    void settings_formBeforePerformUndoes()
    {
        QFETCH(QString, relative);
        QFETCH(bool, usersValue);
        QTemporaryDir dir;
        const QString file = dir.filePath(relative);
        if (usersValue)
            QSettings(file, QSettings::IniFormat).setValue("g/k", "mine");
        const auto before = snapshot(dir.path());
        Nuvex::SettingsOperation operation;
        operation.setArguments(settingsArguments(file, "set", "g/k", "v"));
        // The order matters: backup reads the earlier value, and the XML is taken after it.
        // Without backup the journal would not hold the user's "mine".
        operation.backup();
        const QString journaled = operation.toXml().toString();
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QCOMPARE(iniValue(file, "g/k"), QVariant("v"));

        // A fresh object knows only what the journal holds, so nothing that performOperation
        // learned can help this undo.
        Nuvex::SettingsOperation readBack;
        QVERIFY(readBack.fromXml(journaled));
        QVERIFY2(readBack.undoOperation(), qPrintable(readBack.errorString()));
        QCOMPARE(snapshot(dir.path()), before);
    }

    void settings_arrayValues()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("s.ini");
        // An unrelated key keeps the file from running empty, so that undo removes only the list
        // and the file can match the first snapshot.
        QSettings(file, QSettings::IniFormat).setValue("other", "o");
        const auto before = snapshot(dir.path());

        Nuvex::SettingsOperation first;
        first.setArguments(settingsArguments(file, "add_array_value", "list", "a"));
        QVERIFY(first.performOperation());
        // A list with one entry reads back as a plain string; only the second addition turns it
        // into a list of "a" and "b".
        QCOMPARE(iniValue(file, "list"), QVariant("a"));
        Nuvex::SettingsOperation second;
        second.setArguments(settingsArguments(file, "add_array_value", "list", "b"));
        QVERIFY(second.performOperation());
        QCOMPARE(iniValue(file, "list").toStringList(), QStringList({ "a", "b" }));

        Nuvex::SettingsOperation removal;
        removal.setArguments(settingsArguments(file, "remove_array_value", "list", "a"));
        QVERIFY(removal.performOperation());
        QCOMPARE(iniValue(file, "list").toStringList(), QStringList { "b" });
        // Undoing a removal succeeds without restoring "a", as with the method "remove".
        QVERIFY(removal.undoOperation());
        QCOMPARE(iniValue(file, "list").toStringList(), QStringList { "b" });

        // Only "b" was left, so taking it out empties the list and the key itself goes. The first
        // step needs no undo, because its "a" has already been removed.
        QVERIFY(second.undoOperation());
        QVERIFY(!iniValue(file, "list").isValid());
        QCOMPARE(snapshot(dir.path()), before);
    }

    void settings_unwritableFileFails()
    {
        QTemporaryDir dir;
        // A folder where the settings file should be: the file cannot be written.
        QDir(dir.path()).mkdir("s.ini");
        Nuvex::SettingsOperation operation;
        operation.setArguments(settingsArguments(dir.filePath("s.ini"), "set", "k", "v"));
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), 128);
        QCOMPARE(operation.errorString(),
            QString("Cannot read settings file \"%1\".").arg(dir.filePath("s.ini")));
    }

    // The private copy of the file is made in the temporary folder; with 16 KB left there, the
    // copy of a larger file cannot be written whole, and the step fails instead of putting an
    // empty or cut file in the user's place.
    void settings_fullTemporaryFolder_failsAndKeepsFile_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("fileSize");
        QTest::addColumn<int>("valueSize");
        QTest::addColumn<QString>("reason");
        const QString notMade = "cannot be written: No space left on device";
        // A file of 40 KB does not fit into the 16 KB left, so the first private copy already
        // fails.
        QTest::newRow("perform, no room for the copy") << "perform" << 40 << 3 << notMade;
        QTest::newRow("undo, no room for the copy") << "undo" << 40 << 3 << notMade;
        // The copy of the 6 KB file fits into 16 KB, but with a value of 24 KB the changed copy
        // needs about 30 KB. The step fails later than in the other rows, when that copy is saved,
        // and with another reason.
        QTest::newRow("perform, no room for the saved copy")
            << "perform" << 6 << 24 << "was not written whole.";
    }

    void settings_fullTemporaryFolder_failsAndKeepsFile()
    {
        QFETCH(QString, step);
        QFETCH(int, fileSize);
        QFETCH(int, valueSize);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString file = dir.filePath("user.ini");
        QByteArray content = "[C]\nversion=the user's\n\n[Own]\n";
        // Numbered keys are added until the file reaches the wanted size; 40 gives at least 40960
        // bytes.
        for (int i = 0; content.size() < fileSize * 1024; ++i)
            content += "key" + QByteArray::number(i) + "=a value of the user's own, kept whole\n";
        writeFile(file, content);
        Nuvex::SettingsOperation operation;
        operation.setArguments(
            settingsArguments(file, "set", "C/version", QString(valueSize * 1024, 'v')));
        // The step to be undone has to succeed first, while there is still room. It rewrites the
        // file, so the content to compare with is read again.
        if (step == QLatin1String("undo")) {
            QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
            content = readFile(file);
        }

        const QString small = dir.filePath("tmp");
        QVERIFY(QDir().mkpath(small));
        SmallTemporaryFolder temporary(small, "size=64k");
        if (!temporary.isMounted())
            QSKIP("Mounting a tmpfs needs the rights to mount (run the tests as root).");
        // All but 16 KB taken.
        QVERIFY(temporary.fill(48 * 1024));

        const bool done = step == QLatin1String("perform") ? operation.performOperation()
                                                           : operation.undoOperation();
        QVERIFY(!done);
        QCOMPARE(operation.error(), int(UpdateOperation::ErrorOperationFailed));
        QCOMPARE(operation.errorString(),
            QString("Cannot write settings file \"%1\": its private copy in \"%2\" %3")
                .arg(file, small, reason));
        // Compared byte for byte, so a file that was cut or merely rewritten would be noticed.
        QCOMPARE(readFile(file), content);
        QVERIFY(temporary.emptied());
        // Hidden entries are listed too, so a left-over private copy with a name that starts with
        // a dot would show up.
        QCOMPARE(QDir(small).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }

    // The value a step replaces is read before the step, for an undo from the journal. A file
    // that cannot be read then (no room for its private copy) fails the step, even once room
    // is back: an undo that took the user's value for none would remove their key.
    void settings_backupWithoutRoomForTheCopy_failsTheStep()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("user.ini");
        QByteArray content = "[C]\nversion=the user's\n\n[Own]\n";
        for (int i = 0; content.size() < 40 * 1024; ++i)
            content += "key" + QByteArray::number(i) + "=a value of the user's own, kept whole\n";
        writeFile(file, content);
        Nuvex::SettingsOperation operation;
        operation.setArguments(settingsArguments(file, "set", "C/version", "new"));

        const QString small = dir.filePath("tmp");
        QVERIFY(QDir().mkpath(small));
        {
            // The block ends the life of the small folder, so backup runs without room and
            // performOperation runs with room again.
            SmallTemporaryFolder temporary(small, "size=64k");
            if (!temporary.isMounted())
                QSKIP("Mounting a tmpfs needs the rights to mount (run the tests as root).");
            QVERIFY(temporary.fill(48 * 1024));
            operation.backup();
        }

        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), int(UpdateOperation::ErrorOperationFailed));
        // The message still names the small folder, which is no longer in use by now: perform
        // repeats the failure that backup met and does not try afresh.
        QCOMPARE(operation.errorString(),
            QString("Cannot write settings file \"%1\": its private copy in \"%2\" cannot be "
                    "written: No space left on device")
                .arg(file, small));
        QCOMPARE(readFile(file), content);
    }

    void settingsFile_keepsModeAndOwner_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("mode");
        // Neither 0600 nor 0664 is the 0644 that a newly created settings file gets, so replacing
        // the file without copying its mode would be noticed.
        QTest::newRow("Settings, owner-only file") << "Settings" << 0600;
        QTest::newRow("Settings, group-writable file") << "Settings" << 0664;
        QTest::newRow("GlobalConfig, owner-only file") << "GlobalConfig" << 0600;
        QTest::newRow("GlobalConfig, group-writable file") << "GlobalConfig" << 0664;
    }

    void settingsFile_keepsModeAndOwner()
    {
        QFETCH(QString, operation);
        QFETCH(int, mode);
        QTemporaryDir dir;
        const QString file = dir.filePath("s.ini");
        // The other key keeps the file in place after undo, so that its mode and owner can be
        // checked a second time.
        writeFile(file, "[g]\nother=1\n");
        // Gives the file an owner and group other than root, which needs root rights. A step run
        // as root that wrote a new file without handing it over would leave it to root.
        QCOMPARE(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(mode)), 0);

        const auto step = settingsStep(operation, file);
        QVERIFY2(step->performOperation(), qPrintable(step->errorString()));
        QCOMPARE(iniValue(file, "g/k"), QVariant("v"));
        // The mask drops the file type bits, so a regular file with st_mode 0100600 compares as
        // 0600.
        QCOMPARE(fileStatus(file).st_mode & 07777, mode_t(mode));
        QCOMPARE(fileStatus(file).st_uid, uid_t(65534));
        QCOMPARE(fileStatus(file).st_gid, gid_t(65534));

        QVERIFY(step->undoOperation());
        QVERIFY(!iniValue(file, "g/k").isValid());
        QCOMPARE(fileStatus(file).st_mode & 07777, mode_t(mode));
        QCOMPARE(fileStatus(file).st_uid, uid_t(65534));
        QCOMPARE(fileStatus(file).st_gid, gid_t(65534));
    }

    void settingsFile_createdIsReadableByAll_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("Settings") << "Settings";
        QTest::newRow("GlobalConfig") << "GlobalConfig";
    }

    void settingsFile_createdIsReadableByAll()
    {
        QFETCH(QString, operation);
        QTemporaryDir dir;
        const QString file = dir.filePath("s.ini");
        // Under this umask a file requested with 0666 would end up as 0600, so 0644 is reached
        // only if the step sets the mode itself. The variable hides the function of the same name,
        // hence the :: in the calls.
        const mode_t umask = ::umask(077);
        const auto step = settingsStep(operation, file);
        // The result is kept and checked later, because a failed check returns at once and would
        // leave the strict umask to the tests that follow.
        const bool performed = step->performOperation();
        ::umask(umask);
        QVERIFY2(performed, qPrintable(step->errorString()));
        QCOMPARE(fileStatus(file).st_mode & 07777, mode_t(0644));
    }

    void settingsFile_unreadableLinesRefused_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("content");
        // QSettings writes a file back from the keys it has read, so a note like this one would be
        // lost in a rewrite.
        const QByteArray comment("[g]\na=1\n# keep this note\nb=2\n");
        const QByteArray bare("[g]\na=1\nno equals sign\n[h]\nc=3\n");
        QTest::newRow("Settings, comment inside a section") << "Settings" << comment;
        QTest::newRow("Settings, line without equals sign") << "Settings" << bare;
        QTest::newRow("GlobalConfig, comment inside a section") << "GlobalConfig" << comment;
        QTest::newRow("GlobalConfig, line without equals sign") << "GlobalConfig" << bare;
    }

    void settingsFile_unreadableLinesRefused()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString file = dir.filePath("s.ini");
        writeFile(file, content);
        const auto before = snapshot(dir.path());

        const auto step = settingsStep(operation, file);
        QVERIFY(!step->performOperation());
        QCOMPARE(step->error(), 128);
        QCOMPARE(step->errorString(),
            QString("Settings file \"%1\" holds lines that cannot be read; it is left unchanged.")
                .arg(file));
        // The refusal comes before a write: the file with its unreadable line is the same as
        // before the step.
        QCOMPARE(snapshot(dir.path()), before);
    }

    void settingsFile_undoLeavesFileWithUnreadableLines_data()
    {
        // The same two rows, one for each operation.
        settingsFile_createdIsReadableByAll_data();
    }

    void settingsFile_undoLeavesFileWithUnreadableLines()
    {
        QFETCH(QString, operation);
        QTemporaryDir dir;
        const QString file = dir.filePath("s.ini");
        writeFile(file, "[g]\na=1\n");
        const auto step = settingsStep(operation, file);
        QVERIFY2(step->performOperation(), qPrintable(step->errorString()));
        // The user adds a note in the meantime.
        writeFile(file, readFile(file) + "# my note\n");
        const auto before = snapshot(dir.path());
        // Undo has to rewrite the file too, so it refuses for the same reason as perform. The key
        // the step wrote stays, and so does the user's note.
        QVERIFY(!step->undoOperation());
        QCOMPARE(step->error(), 128);
        QVERIFY(step->errorString().contains(file));
        QCOMPARE(snapshot(dir.path()), before);
    }

    void settings_roundTripUndoesInRelocatedFolder()
    {
        QTemporaryDir dir;
        const QString installed = dir.filePath("installed");
        QDir().mkpath(installed);
        QString xml;
        {
            // The core and the operation live only inside this block, so the undo further down can
            // rely on nothing but the XML text.
            Nuvex::PackageManagerCore core;
            core.setValue("TargetDir", installed);
            Nuvex::SettingsOperation operation(&core);
            operation.setArguments(settingsArguments(installed + "/conf/s.ini", "set", "k", "v"));
            QVERIFY(operation.performOperation());
            xml = operation.toXml().toString();
            // The installation folder must not appear in the record; a fixed path would point to
            // the old place after the move.
            QVERIFY(!xml.contains(installed));
        }
        QVERIFY(QDir().rename(installed, dir.filePath("moved")));
        // Set before the record is read, so that the path written as installed/conf/s.ini is found
        // again as moved/conf/s.ini.
        Nuvex::Platform::setRelocationTarget(dir.filePath("moved"));
        Nuvex::PackageManagerCore core;
        core.setValue("TargetDir", dir.filePath("moved"));
        Nuvex::SettingsOperation readBack(&core);
        QVERIFY(readBack.fromXml(xml));
        QVERIFY(readBack.undoOperation());
        // The folder "conf" was made by the step, so undo removes it together with the file.
        QVERIFY(snapshot(dir.filePath("moved")).isEmpty());
    }

    void globalConfig_fileStore()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("g.conf");
        QSettings(file, QSettings::NativeFormat).setValue("existing", "old");

        Nuvex::GlobalSettingsOperation existing;
        existing.setArguments({ file, "existing", "new" });
        QVERIFY(existing.performOperation());
        Nuvex::GlobalSettingsOperation created;
        created.setArguments({ file, "created", "c" });
        QVERIFY(created.performOperation());
        QCOMPARE(QSettings(file, QSettings::NativeFormat).value("created"), QVariant("c"));

        // A key that did not exist before the step is removed again, while "existing" further down
        // gets its old value back.
        QVERIFY(created.undoOperation());
        QVERIFY(!QSettings(file, QSettings::NativeFormat).contains("created"));

        // Read back from its record, the operation still restores the earlier value.
        Nuvex::GlobalSettingsOperation readBack;
        QVERIFY(readBack.fromXml(existing.toXml().toString()));
        QVERIFY(readBack.undoOperation());
        QCOMPARE(QSettings(file, QSettings::NativeFormat).value("existing"), QVariant("old"));
    }

    void globalConfig_changedKeyIsLeftAlone()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("g.conf");
        Nuvex::GlobalSettingsOperation operation;
        operation.setArguments({ file, "k", "v" });
        QVERIFY(operation.performOperation());
        // The value is no longer the "v" that the step wrote, so undo treats the key as the user's
        // and leaves it, yet still reports success.
        QSettings(file, QSettings::NativeFormat).setValue("k", "user");
        QVERIFY(operation.undoOperation());
        QCOMPARE(QSettings(file, QSettings::NativeFormat).value("k"), QVariant("user"));
    }

    void globalConfig_organizationSettings_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("user scope") << QStringList { "Org", "App", "k", "v" };
        // With five arguments the first one is the scope. In this spelling it is not taken for the
        // system scope, so the value lands in the user's settings.
        QTest::newRow("scope in other case is user scope")
            << QStringList { "systemscope", "Org", "App", "k", "v" };
    }

    void globalConfig_organizationSettings()
    {
        QFETCH(QStringList, arguments);
        Nuvex::GlobalSettingsOperation operation;
        operation.setArguments(arguments);
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QCOMPARE(QSettings("Org", "App").value("k"), QVariant("v"));
        // Shows that the redirection from initTestCase works and that the user's real
        // configuration is not touched.
        QVERIFY(QFileInfo::exists(m_config.filePath("Org/App.conf")));
        QVERIFY(operation.undoOperation());
        QVERIFY(!QSettings("Org", "App").contains("k"));
    }

    void globalConfig_failures()
    {
        Nuvex::GlobalSettingsOperation tooFew;
        tooFew.setArguments({ "a", "b" });
        QVERIFY(!tooFew.performOperation());
        QCOMPARE(tooFew.errorString(),
            QString("Invalid arguments in GlobalConfig: 2 arguments given, 3 to 5 arguments "
                    "expected."));
        // Undo checks the number of arguments as well and fails instead of passing over a step it
        // cannot read.
        QVERIFY(!tooFew.undoOperation());
        QCOMPARE(tooFew.error(), 1);

        QTemporaryDir dir;
        // A folder with the name of the settings file makes writing impossible, even for root.
        QDir(dir.path()).mkdir("g.conf");
        Nuvex::GlobalSettingsOperation unwritable;
        unwritable.setArguments({ dir.filePath("g.conf"), "k", "v" });
        QVERIFY(!unwritable.performOperation());
        QCOMPARE(unwritable.error(), 128);
        // Either message will do: the failure may be noticed before the value is written or only
        // when writing it.
        QVERIFY(unwritable.errorString() == QString("Settings are not writable.")
            || unwritable.errorString() == QString("Failed to write settings."));
    }
};

QTEST_GUILESS_MAIN(tst_SettingsOperations)
#include "tst_settingsoperations.moc"
