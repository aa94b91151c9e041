/*
 * Runs the Copy, Move, Delete, Mkdir, Rmdir, AppendFile and PrependFile operations on real folders
 * and checks what they change, what they refuse and what their undo brings back. A typical case
 * builds a tree in a temporary folder, takes a snapshot, gets an operation by name from the
 * factory and calls setArguments, backup, performOperation and undoOperation in that order; backup
 * comes first because it records the state that the undo needs. Snapshots are often compared after
 * the operation is destroyed, since that removes backup files it keeps beside the user's. The
 * relocation target is shared by the whole process and reset after each test. Cases about missing
 * rights run again in a child process without root's privileges.
 */
#include "../../helpers/messagecapture.h"
#include "../../helpers/operations/operationtesthelpers.h"

#include "installer/core/packagemanagercore.h"
#include "installer/platform/platform.h"
#include "lumotools/operations/fileoperationutils_p.h"
#include "lumotools/operations/updateoperation.h"
#include "lumotools/operations/updateoperationfactory.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace OperationTest;
using LumoUpdater::UpdateOperation;

namespace {

// Arguments are written with "@T@" for the target directory of the test.
QStringList withTarget(const QStringList &arguments, const QString &target)
{
    // The data functions run before the temporary folder of a row exists, which is why they cannot
    // write real paths. Each argument is copied before the replacement, as replace() changes the
    // string it is called on.
    QStringList result;
    for (const QString &argument : arguments)
        result << QString(argument).replace(QLatin1String("@T@"), target);
    return result;
}

// The tree every case starts from: plain files with distinct modes, a link, a folder.
void makeTree(const QString &root)
{
    // Mode 0640 here and 0704 for b.txt: an undo that brings back the content but not the
    // permissions shows up in the snapshot.
    writeFile(root + "/a.txt", "alpha\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    writeFile(root + "/b.txt", "beta\n",
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther);
    // The length is given because of the zero byte in the middle; without it the array would end
    // after two bytes. 0xff and 0xfe are not valid UTF-8, so an operation that passed the content
    // through text would damage it.
    writeFile(root + "/bytes.bin", QByteArray("\xff\xfe\x00old", 6));
    writeFile(root + "/d/inner.txt", "inner\n");
    // The target is relative, so the link still leads to the a.txt beside it after the whole tree
    // has been renamed.
    QFile::link("a.txt", root + "/link");
    QDir(root).mkdir("e");
}

// The caller owns the operation. The core may be null for cases that need none of its values.
UpdateOperation *create(const QString &name, Nuvex::PackageManagerCore *core)
{
    return LumoUpdater::UpdateOperationFactory::instance().create(name, core);
}

// Root may remove any file. A case that needs one its user cannot remove runs again, as it is, in
// a child of this test program dropped to "nobody"; true in the root caller, which has then
// checked that the child passed.
bool ranAsNobody()
{
    // Returning false tells the test to go on in this process, which is also what happens in the
    // child once it has dropped its rights.
    if (::getuid() != 0)
        return false;
    const QString function = QString::fromLatin1(QTest::currentTestFunction());
    QString selected = function;
    // function:tag is how QtTest selects a single data row. Without the tag the child would run
    // all rows again for each row of the parent.
    if (QTest::currentDataTag())
        selected += QLatin1Char(':') + QString::fromLatin1(QTest::currentDataTag());
    QProcess child;
    // Puts the messages of a failing child into the same output that is searched and printed
    // below.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The supplementary groups are cleared too, since a group kept from root could still grant the
    // access that the case needs to be denied.
    child.start("setpriv",
        { "--reuid=nobody", "--regid=nogroup", "--clear-groups",
            QCoreApplication::applicationFilePath(), selected });
    if (!child.waitForFinished(Deadline::Program))
        qWarning("the child running as nobody did not finish");
    const QString output = QString::fromLocal8Bit(child.readAll());
    // An exit code of 0 is not enough, because a run that tested nothing could give it too. The
    // PASS line must name this function; the parenthesis after it rules out a longer name that
    // merely begins the same.
    const bool passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
        && output.contains("PASS   : tst_BasicOperations::" + function + '(')
        && output.contains(", 0 failed,");
    if (!passed)
        qWarning().noquote() << output;
    // QVERIFY2 leaves the function it stands in with a plain return, which would not compile in
    // one that returns bool. The lambda takes that return, and the failure still counts for the
    // running test.
    [&] { QVERIFY2(passed, "the case failed in the child running as nobody"); }();
    return true;
}

struct stat fileStatus(const QString &path)
{
    // Starts as zeros, which remain if lstat fails, so a missing path gives a mode that matches no
    // file type. lstat describes a link itself, not the file it leads to.
    struct stat status = {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status;
}

} // namespace

class tst_BasicOperations : public QObject
{
    Q_OBJECT

private slots:
    // roundTrip_undoesInRelocatedFolder sets this process-wide value. It is reset here so that it
    // does not leak into later tests even when that one fails halfway.
    void cleanup() { Nuvex::Platform::setRelocationTarget(QString()); }

    void performThenUndo_restoresTree_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("arguments");
        // Path below the root that is examined after the step has been performed.
        QTest::addColumn<QString>("changed");
        // Either the content of that path or one of the words "missing" and "dir", which select
        // another kind of check.
        QTest::addColumn<QString>("expected");

        QTest::newRow("copy to new file")
            << "Copy" << QStringList { "@T@/a.txt", "@T@/new.txt" } << "new.txt"
            << "alpha\n";
        QTest::newRow("copy over existing file")
            << "Copy" << QStringList { "@T@/a.txt", "@T@/b.txt" } << "b.txt"
            << "alpha\n";
        QTest::newRow("copy into folder")
            << "Copy" << QStringList { "@T@/a.txt", "@T@/d" } << "d/a.txt"
            << "alpha\n";
        // The content is read through whatever stands at link. That the link itself is back, and
        // that a.txt behind it is unharmed, is shown by the snapshot after the undo.
        QTest::newRow("copy over link")
            << "Copy" << QStringList { "@T@/b.txt", "@T@/link" } << "link"
            << "beta\n";
        QTest::newRow("move to new file")
            << "Move" << QStringList { "@T@/a.txt", "@T@/d/moved.txt" } << "d/moved.txt"
            << "alpha\n";
        QTest::newRow("move over existing file")
            << "Move" << QStringList { "@T@/a.txt", "@T@/b.txt" } << "b.txt"
            << "alpha\n";
        QTest::newRow("delete file") << "Delete" << QStringList { "@T@/b.txt" } << "b.txt"
                                     << "missing";
        QTest::newRow("delete link") << "Delete" << QStringList { "@T@/link" } << "link"
                                     << "missing";
        QTest::newRow("mkdir nested") << "Mkdir" << QStringList { "@T@/x/y/z" } << "x/y/z"
                                      << "dir";
        // The folder was there before, so the undo has to leave it alone.
        QTest::newRow("mkdir existing") << "Mkdir" << QStringList { "@T@/d" } << "d"
                                        << "dir";
        QTest::newRow("rmdir empty") << "Rmdir" << QStringList { "@T@/e" } << "e"
                                     << "missing";
        QTest::newRow("append to missing file")
            << "AppendFile" << QStringList { "@T@/n.txt", "text" } << "n.txt"
            << "text";
        QTest::newRow("append to existing file")
            << "AppendFile" << QStringList { "@T@/b.txt", "more" } << "b.txt"
            << "beta\nmore";
        // Latin-1 maps each byte to one character and back, so 0xff and 0xfe survive the trip
        // through QString. The zero is added as a QChar because the conversion of the literal
        // would stop at it. Together 4 + 2 + 1 + 3 = 10 bytes are expected.
        QTest::newRow("prepend to existing file")
            << "PrependFile" << QStringList { "@T@/bytes.bin", "new " } << "bytes.bin"
            << QString::fromLatin1("new \xff\xfe") + QChar(0) + "old";
    }

    void performThenUndo_restoresTree()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);
        QFETCH(QString, changed);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        const QString root = dir.path();
        makeTree(root);
        QDir(root).mkdir("e");
        const auto before = snapshot(root);

        // Declared before the operation, which holds on to it, so that it is destroyed later.
        Nuvex::PackageManagerCore core;
        core.setValue("TargetDir", root);
        QScopedPointer<UpdateOperation> operation(create(name, &core));
        operation->setArguments(withTarget(arguments, root));
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));

        const QString path = root + '/' + changed;
        // exists() follows links and is false for one that dangles, so a link left behind needs
        // the second check.
        if (expected == "missing")
            QVERIFY(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink());
        else if (expected == "dir")
            QVERIFY(QFileInfo(path).isDir());
        else
            QCOMPARE(readFile(path), expected.toLatin1());

        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        // Backup files lie beside the files they belong to until the operation is destroyed, and
        // would otherwise show up in the snapshot.
        operation.reset();
        QCOMPARE(snapshot(root), before);
    }

    void wrongArgumentCount_failsWithCodeOneAndTouchesNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("arguments");
        // Compared as a whole, so both the count given and the count expected must be right. The
        // plural stays even for one: "exactly 1 arguments expected."
        QTest::addColumn<QString>("message");

        QTest::newRow("copy one") << "Copy" << QStringList { "@T@/a.txt" }
                                  << "Invalid arguments in Copy: 1 arguments given, exactly 2 "
                                     "arguments expected.";
        QTest::newRow("move three")
            << "Move" << QStringList { "@T@/a.txt", "@T@/b.txt", "@T@/c" }
            << "Invalid arguments in Move: 3 arguments given, exactly 2 arguments expected.";
        QTest::newRow("delete none") << "Delete" << QStringList()
                                     << "Invalid arguments in Delete: 0 arguments given, exactly 1 "
                                        "arguments expected.";
        QTest::newRow("delete two") << "Delete" << QStringList { "@T@/a.txt", "@T@/b.txt" }
                                    << "Invalid arguments in Delete: 2 arguments given, exactly 1 "
                                       "arguments expected.";
        QTest::newRow("mkdir two") << "Mkdir" << QStringList { "@T@/n", "@T@/m" }
                                   << "Invalid arguments in Mkdir: 2 arguments given, exactly 1 "
                                      "arguments expected.";
        QTest::newRow("rmdir none") << "Rmdir" << QStringList()
                                    << "Invalid arguments in Rmdir: 0 arguments given, exactly 1 "
                                       "arguments expected.";
        QTest::newRow("append one") << "AppendFile" << QStringList { "@T@/a.txt" }
                                    << "Invalid arguments in AppendFile: 1 arguments given, "
                                       "exactly 2 arguments expected.";
        QTest::newRow("prepend three")
            << "PrependFile" << QStringList { "@T@/a.txt", "x", "y" }
            << "Invalid arguments in PrependFile: 3 arguments given, exactly 2 arguments "
               "expected.";
    }

    void wrongArgumentCount_failsWithCodeOneAndTouchesNothing()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);

        QTemporaryDir dir;
        makeTree(dir.path());
        const auto before = snapshot(dir.path());
        QScopedPointer<UpdateOperation> operation(create(name, nullptr));
        operation->setArguments(withTarget(arguments, dir.path()));
        // Called with the wrong arguments on purpose: backup must cope with an empty or overlong
        // list itself and may not leave a file behind.
        operation->backup();
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::ErrorInvalidArgument));
        QCOMPARE(operation->errorString(), message);
        operation.reset();
        QCOMPARE(snapshot(dir.path()), before);
    }

    void roundTrip_undoesInRelocatedFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("arguments");
        // Paths that must not exist after the undo.
        QTest::addColumn<QStringList>("gone");
        // Paths that must be after the undo what they were before the step. They have to be paths
        // of makeTree, since a name unknown to both snapshots would compare equal.
        QTest::addColumn<QStringList>("kept");

        // Read back, a backup no longer exists: copies and moves are taken back, deletions stay.
        QTest::newRow("copy") << "Copy" << QStringList { "@T@/a.txt", "@T@/new.txt" }
                              << QStringList { "new.txt" } << QStringList { "a.txt" };
        QTest::newRow("move") << "Move" << QStringList { "@T@/a.txt", "@T@/d/m.txt" }
                              << QStringList { "d/m.txt" } << QStringList { "a.txt" };
        QTest::newRow("delete") << "Delete" << QStringList { "@T@/b.txt" }
                                << QStringList { "b.txt" } << QStringList();
        // x is the first level the step made, so it goes together with y, while d was there before
        // and stays.
        QTest::newRow("mkdir") << "Mkdir" << QStringList { "@T@/x/y" } << QStringList { "x" }
                               << QStringList { "d" };
        QTest::newRow("rmdir") << "Rmdir" << QStringList { "@T@/e" } << QStringList()
                               << QStringList { "e" };
        QTest::newRow("append") << "AppendFile" << QStringList { "@T@/a.txt", "more" }
                                << QStringList() << QStringList { "a.txt" };
        QTest::newRow("prepend") << "PrependFile" << QStringList { "@T@/b.txt", "more" }
                                 << QStringList() << QStringList { "b.txt" };
    }

    void roundTrip_undoesInRelocatedFolder()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, gone);
        QFETCH(QStringList, kept);

        QTemporaryDir dir;
        const QString installed = dir.path() + "/installed";
        const QString moved = dir.path() + "/moved";
        makeTree(installed);
        const auto before = snapshot(installed);

        QString xml;
        {
            // The operation and its core end with this block, as they would with the installing
            // process. What the second half knows of the step is the XML text and what lies on
            // disk.
            Nuvex::PackageManagerCore core;
            core.setValue("TargetDir", installed);
            QScopedPointer<UpdateOperation> operation(create(name, &core));
            operation->setArguments(withTarget(arguments, installed));
            operation->backup();
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
            xml = operation->toXml().toString(1);
            // The record may not hold the absolute folder, because the tree is renamed before the
            // undo and the old path then leads nowhere.
            QVERIFY(!xml.contains(installed));
        }
        // Taken after the operation is gone, so backups removed by its destructor are not in it.
        const auto afterPerform = snapshot(installed);
        QVERIFY(QDir().rename(installed, moved));

        // Set before the record is read back, as is TargetDir, so that both name the new folder by
        // the time paths from the record are used.
        Nuvex::Platform::setRelocationTarget(moved);
        Nuvex::PackageManagerCore core;
        core.setValue("TargetDir", moved);
        QScopedPointer<UpdateOperation> readBack(create(name, &core));
        QVERIFY(readBack->fromXml(xml));
        QVERIFY2(readBack->undoOperation(), qPrintable(readBack->errorString()));
        readBack.reset();

        const auto after = snapshot(moved);
        for (const QString &path : gone)
            QVERIFY2(!after.contains(path), qPrintable(path));
        for (const QString &path : kept)
            QCOMPARE(after.value(path), before.value(path));
        if (name == "AppendFile" || name == "PrependFile" || name == "Rmdir")
            QCOMPARE(after, before); // the text backups live on disk and are persisted
        // The backup of a deleted file went with the first operation, so the undo succeeds but
        // must change nothing at all.
        if (name == "Delete")
            QCOMPARE(after, afterPerform);
    }

    void damagedRecord_undoFailsAndTouchesNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("valueName");
        // Points at something the tree holds already, for example a.txt given as a backup. An undo
        // that acted on the value alone could move or remove it, and the snapshot would tell.
        QTest::addColumn<QVariant>("value");

        QTest::newRow("copy") << "Copy"
                              << "backupOfExistingDestination" << QVariant("@T@/a.txt");
        QTest::newRow("move") << "Move"
                              << "backupOfExistingDestination" << QVariant("@T@/a.txt");
        QTest::newRow("delete") << "Delete"
                                << "backupOfExistingFile" << QVariant("@T@/a.txt");
        QTest::newRow("mkdir") << "Mkdir"
                               << "createddir" << QVariant("@T@/d");
        QTest::newRow("rmdir") << "Rmdir"
                               << "removed" << QVariant(true);
        QTest::newRow("append") << "AppendFile"
                                << "backupOfFile" << QVariant("@T@/a.txt");
        QTest::newRow("prepend") << "PrependFile"
                                 << "backupOfFile" << QVariant("@T@/a.txt");
    }

    void damagedRecord_undoFailsAndTouchesNothing()
    {
        QFETCH(QString, name);
        QFETCH(QString, valueName);
        QFETCH(QVariant, value);

        QTemporaryDir dir;
        makeTree(dir.path());
        const auto before = snapshot(dir.path());
        QScopedPointer<UpdateOperation> operation(create(name, nullptr));
        // Builds a record with one value and no arguments. The type comes from the variant, so the
        // same template serves the text values and the boolean of Rmdir.
        QVERIFY(operation->fromXml(
            QString("<operation><values><value name=\"%1\" type=\"%2\">%3</value></values>"
                    "</operation>")
                .arg(valueName, value.typeName(), value.toString().replace("@T@", dir.path()))));
        QVERIFY(!operation->undoOperation());
        // The arguments are missing from the record, so the undo must stop with the same error
        // that a wrong argument count gives to perform.
        QCOMPARE(operation->error(), int(UpdateOperation::ErrorInvalidArgument));
        QVERIFY(operation->errorString().startsWith("Invalid arguments in " + name));
        operation.reset();
        QCOMPARE(snapshot(dir.path()), before);
    }

    void copy_destroyingOperationDeletesBackup()
    {
        QTemporaryDir dir;
        makeTree(dir.path());
        QScopedPointer<UpdateOperation> operation(create("Copy", nullptr));
        operation->setArguments({ dir.filePath("a.txt"), dir.filePath("b.txt") });
        operation->backup();
        // Read while the operation lives, because the path is needed after it has been destroyed.
        const QString backup = operation->value("backupOfExistingDestination").toString();
        // The backup stands in the folder of the destination, with the destination's name and a
        // dot in front of whatever makes it unique.
        QVERIFY(backup.startsWith(dir.filePath("b.txt.")));
        QCOMPARE(readFile(backup), QByteArray("beta\n"));
        QVERIFY(operation->performOperation());
        // Destroying the operation is no undo: the backup goes, but the copied content stays in
        // b.txt.
        operation.reset();
        QVERIFY(!QFileInfo::exists(backup));
        QCOMPARE(readFile(dir.filePath("b.txt")), QByteArray("alpha\n"));
    }

    void copy_missingSourceFails()
    {
        QTemporaryDir dir;
        QScopedPointer<UpdateOperation> operation(create("Copy", nullptr));
        operation->setArguments({ dir.filePath("none"), dir.filePath("b") });
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), 128);
        QCOMPARE(
            operation->errorString(), "Cannot copy a non-existent file: " + dir.filePath("none"));
    }

    void delete_missingFileReportsBackupButPerformSucceeds()
    {
        QTemporaryDir dir;
        QScopedPointer<UpdateOperation> operation(create("Delete", nullptr));
        operation->setArguments({ dir.filePath("none") });
        operation->backup();
        QCOMPARE(operation->error(), 128);
        // The system's reason follows the colon and is left open here.
        QVERIFY(operation->errorString().startsWith(
            QString("Cannot create backup of file \"%1\": ").arg(dir.filePath("none"))));
        // A failed backup does not forbid the step. The file is absent, which is the state Delete
        // is meant to reach.
        QVERIFY(operation->performOperation());
    }

    void mkdir_recordsFirstMissingLevel_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("createdDir");
        // a exists, so a/b is the first level missing and c would lie inside it. Removing a/b
        // would therefore take back everything the step makes.
        QTest::newRow("two levels missing") << "@T@/a/b/c"
                                            << "@T@/a/b";
        // With nothing missing the recorded value is "/", not the folder itself, so an existing
        // folder is not taken for one the step made.
        QTest::newRow("all there") << "@T@/a"
                                   << "/";
        // Each pair of backslashes is one in the argument. The recorded path has forward slashes.
        QTest::newRow("backslashes") << "@T@\\a\\n"
                                     << "@T@/a/n";
    }

    void mkdir_recordsFirstMissingLevel()
    {
        QFETCH(QString, path);
        QFETCH(QString, createdDir);
        QTemporaryDir dir;
        QDir(dir.path()).mkdir("a");
        QScopedPointer<UpdateOperation> operation(create("Mkdir", nullptr));
        operation->setArguments({ QString(path).replace("@T@", dir.path()) });
        // The level is found by backup alone, before a folder is made; after perform nothing would
        // be missing any more.
        operation->backup();
        QCOMPARE(operation->value("createddir").toString(),
            QString(createdDir).replace("@T@", dir.path()));
    }

    void mkdir_undoKeepsFolderWithOthersEntries_data()
    {
        // Argument of a step that is really performed. When it is empty, the row uses the
        // registered folder instead.
        QTest::addColumn<QString>("made");
        QTest::addColumn<QString>("registered");
        // Text stored as "forceremoval"; when it is empty the value is not set at all.
        QTest::addColumn<QString>("removed");
        QTest::addColumn<bool>("usersFiles"); // besides the user's empty folders in m
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QString>("kept"); // the one "Kept" line
        // Made by the step: createddir is the first missing level, m.
        QTest::newRow("made, not forced")
            << "m/sub" << QString() << QString() << true
            << QStringList { "m", "m/sub", "m/sub/file.txt", "m/sub/outside", "m/empty",
                   "m/empty/deeper" }
            << "m/sub: it holds what this undo does not remove: file.txt, outside";
        // m/sub is empty and goes. m stays because of the user's folder empty, even though no file
        // lies anywhere below it.
        QTest::newRow("made, not forced, only the user's empty folders")
            << "m/sub" << QString() << QString() << false
            << QStringList { "m", "m/empty", "m/empty/deeper" }
            << "m: it holds what this undo does not remove: empty";
        // The wipe flag takes the user's entries as well, so nothing is left of m.
        QTest::newRow("made, forced")
            << "m/sub" << QString() << "true" << true << QStringList() << QString();
        // Registered for removal at uninstallation: preset, never performed.
        QTest::newRow("registered without its wipe flag")
            << QString() << "m"
            << "false" << true
            << QStringList { "m", "m/sub", "m/sub/file.txt", "m/sub/outside", "m/empty",
                   "m/empty/deeper" }
            << "m: it holds what this undo does not remove: empty, sub";
        QTest::newRow("registered with its wipe flag")
            << QString() << "m"
            << "true" << true << QStringList() << QString();
    }

    // A folder the run made (or registered for removal) keeps what the run did not put there,
    // the user's empty folders included: the undo removes only the folders the step made, leaves
    // one that holds anything with the folders it lies in, says so once, at the folder that
    // holds it, and succeeds. Only a forced removal (the wipe flag) takes it all, never through
    // a link.
    void mkdir_undoKeepsFolderWithOthersEntries()
    {
        QFETCH(QString, made);
        QFETCH(QString, registered);
        QFETCH(QString, removed);
        QFETCH(bool, usersFiles);
        QFETCH(QStringList, left);
        QFETCH(QString, kept);
        QTemporaryDir dir;
        QTemporaryDir outside;
        // Lies behind the link m/sub/outside. If a forced removal went through the link, this file
        // would be lost.
        writeFile(outside.filePath("keep.txt"), "keep");
        QScopedPointer<UpdateOperation> operation(create("Mkdir", nullptr));
        if (!made.isEmpty()) {
            operation->setArguments({ dir.filePath(made) });
            operation->backup();
            QVERIFY(operation->performOperation());
        } else {
            // Stands for a folder that exists without a performed step; createddir is set by hand
            // because backup does not run in this branch.
            QVERIFY(QDir().mkpath(dir.filePath("m/sub")));
            operation->setArguments({ dir.filePath(registered) });
            operation->setValue("createddir", dir.filePath(registered));
        }
        if (!removed.isEmpty())
            operation->setValue("forceremoval", removed);
        // Made after the step, so these folders are not its own and the undo has to tell them from
        // m and m/sub.
        QVERIFY(QDir().mkpath(dir.filePath("m/empty/deeper")));
        if (usersFiles) {
            writeFile(dir.filePath("m/sub/file.txt"), "x");
            QFile::link(outside.path(), dir.filePath("m/sub/outside"));
        }

        // Has to exist before the undo, since it collects the log lines that are counted below.
        const MessageCapture messages;
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        // Only names are compared, and both lists are sorted, so the rows may list their paths in
        // reading order.
        QStringList found = snapshot(dir.path()).keys();
        found.sort();
        left.sort();
        QCOMPARE(found, left);
        QCOMPARE(readFile(outside.filePath("keep.txt")), QByteArray("keep"));
        // One line at most, even where several levels stay: when m/sub is kept, m above it stays
        // too but is not named again.
        QCOMPARE(messages.count("Kept "), kept.isEmpty() ? 0 : 1);
        if (!kept.isEmpty())
            QVERIFY(messages.contains(QStringLiteral("Kept %1/%2").arg(dir.path(), kept)));
    }

    // A folder left empty that cannot go is a failure of the undo, with the system's reason.
    void mkdir_undoOfEmptyFolderThatStaysFails()
    {
        // Must come before anything is set up. Root is not bound by permission bits, so the undo
        // would succeed there and prove nothing.
        if (ranAsNobody())
            return;
        QTemporaryDir dir;
        QScopedPointer<UpdateOperation> operation(create("Mkdir", nullptr));
        operation->setArguments({ dir.filePath("m/sub/deeper") });
        operation->backup();
        QVERIFY(operation->performOperation());
        writeFile(dir.filePath("m/file.txt"), "x");
        // Its user may not change sub: deeper cannot go although it is empty.
        QVERIFY(QFile::setPermissions(dir.filePath("m/sub"), QFile::ReadOwner | QFile::ExeOwner));
        // The result is stored and the permissions are given back before the first check, because
        // a failing check returns at once and would leave a folder that the temporary directory
        // cannot clear.
        const bool undone = operation->undoOperation();
        QFile::setPermissions(
            dir.filePath("m/sub"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!undone);
        // The message names m, the first folder the step made, and not deeper, the one that could
        // not go.
        QCOMPARE(operation->errorString(),
            QString("Cannot remove directory \"%1\": Permission denied").arg(dir.filePath("m")));
        QVERIFY(QFileInfo::exists(dir.filePath("m/sub/deeper")));
    }

    void mkdir_undoInFolderItCannotRead_data()
    {
        // Owner bits in octal: 4 reads, 2 writes, 1 searches. 0300 is therefore write and search
        // without read, and 0600 is read and write without search.
        QTest::addColumn<int>("mode"); // of the folder that holds the one the step made
        QTest::addColumn<bool>("undone");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QString>("kept"); // the one "Kept" line, if any
        // Removing a folder whose name is known needs search and write rights on its parent, but
        // not the right to list it.
        QTest::newRow("searched and written, not read") << 0300 << true << true << QString();
        // p/m can be reached, but taking its entry out of p needs the right to write there, so the
        // undo fails.
        QTest::newRow("searched, not written") << 0100 << false << false << QString();
        // Without search rights p/m cannot even be looked at. The undo then leaves it, logs why
        // and still succeeds.
        QTest::newRow("not searched")
            << 0600 << true << false
            << "Kept %1/p/m: this undo cannot examine it: Permission denied";
    }

    // The folder that holds the chain the step made may be one its user cannot read: the undo
    // still removes what the rights to search and write let it remove, and says why a folder it
    // cannot look at stays.
    void mkdir_undoInFolderItCannotRead()
    {
        if (ranAsNobody())
            return;
        QFETCH(int, mode);
        QFETCH(bool, undone);
        QFETCH(bool, removed);
        QFETCH(QString, kept);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("p"));
        QScopedPointer<UpdateOperation> operation(create("Mkdir", nullptr));
        operation->setArguments({ dir.filePath("p/m/sub") });
        operation->backup();
        // p existed before, so the chain the step makes begins at p/m.
        QCOMPARE(operation->value("createddir").toString(), dir.filePath("p/m"));
        QVERIFY(operation->performOperation());
        const QByteArray parent = QFile::encodeName(dir.filePath("p"));
        // Changed only after perform, which needs the full rights on p to make the folders.
        QCOMPARE(::chmod(parent.constData(), mode_t(mode)), 0);

        const MessageCapture messages;
        // Stored so that the mode of p can be restored first: the checks below look into p, and
        // the temporary directory must be removable even if one of them fails.
        const bool result = operation->undoOperation();
        ::chmod(parent.constData(), 0700);
        QCOMPARE(result, undone);
        if (!undone) {
            QCOMPARE(operation->errorString(),
                QString("Cannot remove directory \"%1\": Permission denied")
                    .arg(dir.filePath("p/m")));
        }
        QCOMPARE(QFileInfo::exists(dir.filePath("p/m")), !removed);
        QVERIFY(QFileInfo(dir.filePath("p")).isDir());
        QCOMPARE(messages.count("Kept "), kept.isEmpty() ? 0 : 1);
        if (!kept.isEmpty())
            QVERIFY2(messages.contains(kept.arg(dir.path())),
                qPrintable(messages.lines().join('\n')));
    }

    // A chain the undo cannot look at for want of a descriptor is no chain that stays rightly:
    // the undo fails with the reason, nothing is named as kept, and run again once descriptors
    // are free it removes the chain.
    void mkdir_undoWithoutDescriptorsFailsAndRunsAgain()
    {
        QTemporaryDir dir;
        QScopedPointer<UpdateOperation> operation(create("Mkdir", nullptr));
        operation->setArguments({ dir.filePath("m/sub") });
        operation->backup();
        QVERIFY(operation->performOperation());

        // A line logged while descriptors are at hand: the sanitizers' first check of a message
        // stream fails without one, which would end the test before the undo is judged.
        const MessageCapture messages;
        qInfo().noquote() << QStringLiteral("Taking every descriptor");
        struct rlimit limit;
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        struct rlimit lowered = limit;
        // Lowers the soft limit only. The hard limit stays, so the old value can be set again
        // without privileges, and the loop below runs out after a few numbers instead of
        // thousands.
        lowered.rlim_cur = 16;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        // Every number below the lowered limit taken: the next open fails with EMFILE.
        std::vector<int> taken;
        // Each call gives the lowest free number from 0 upwards, until none is left below 16 and
        // it returns -1.
        for (int fd; (fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) >= 0;)
            taken.push_back(fd);
        // Saved at once, since the calls that follow may change errno. It is compared only after
        // descriptors are free again, as is everything else about the undo.
        const int exhausted = errno;
        const bool result = operation->undoOperation();
        // Closes exactly the numbers taken above and leaves those alone that were open before.
        for (const int fd : taken)
            ::close(fd);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        QCOMPARE(exhausted, EMFILE);

        QVERIFY(!result);
        QCOMPARE(operation->errorString(),
            QString("Cannot remove directory \"%1\": %2")
                .arg(dir.filePath("m"), QString::fromLocal8Bit(std::strerror(EMFILE))));
        QCOMPARE(messages.count("Kept "), 0);
        QVERIFY(QFileInfo(dir.filePath("m/sub")).isDir());

        // The same operation object is used again, so a failed undo must not have marked the step
        // as taken back.
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        QVERIFY(!QFileInfo::exists(dir.filePath("m")));
    }

    void mkdir_folderSwappedIsNotHandedOn_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("handedOn");
        QTest::newRow("the same folder") << "none" << true;
        QTest::newRow("another folder in its place") << "folder" << false;
        // The link leads to the very folder that was found, and still the answer must be no: what
        // stands at the name has to be the folder itself.
        QTest::newRow("a link to it in its place") << "link" << false;
        QTest::newRow("gone") << "gone" << false;
        // The folder held by the descriptor still has its m unchanged, while the path now leads to
        // other/m. Checking the entry alone would miss this, so the name has to be checked too.
        QTest::newRow("the folder above it now a link elsewhere") << "above" << false;
    }

    // A folder the undo may not remove itself goes to the privileged server by its name: only
    // while the name, and the entry in the folder the walk holds, still lead to the folder the
    // walk found. One swapped for another meanwhile is not handed on.
    void mkdir_folderSwappedIsNotHandedOn()
    {
        QFETCH(QString, change);
        QFETCH(bool, handedOn);
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("p/m")));
        QVERIFY(QDir().mkpath(dir.filePath("other/m")));
        // The descriptor stays with the folder it was opened on, even after p is renamed. O_PATH
        // is enough to look up entries in it and does not need the right to read it.
        const int parent = ::open(QFile::encodeName(dir.filePath("p")).constData(),
            O_PATH | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(parent >= 0);
        const QString path = dir.filePath("p/m");
        // Taken before the change, as the identity against which the folder is compared later.
        const struct stat found = fileStatus(path);
        if (change == "folder") {
            // Renamed instead of removed, so that the old folder keeps its inode number in use and
            // the new one cannot happen to receive the same.
            QVERIFY(QFile::rename(path, dir.filePath("p/m-before")));
            QVERIFY(QDir().mkdir(path));
        } else if (change == "link") {
            QVERIFY(QFile::rename(path, dir.filePath("p/m-before")));
            QVERIFY(QFile::link(dir.filePath("p/m-before"), path));
        } else if (change == "gone") {
            QVERIFY(QDir().rmdir(path));
        } else if (change == "above") {
            QVERIFY(QFile::rename(dir.filePath("p"), dir.filePath("p-before")));
            QVERIFY(QFile::link(dir.filePath("other"), dir.filePath("p")));
        }
        // Stored so that the descriptor is closed before a failing check can leave the test.
        const bool result = LumoUpdater::isStillFolder(parent, "m", path, found);
        ::close(parent);
        QCOMPARE(result, handedOn);
    }

    void mkdir_uninstallOnlyRemovesArgumentFolder()
    {
        QTemporaryDir dir;
        QScopedPointer<UpdateOperation> operation(create("Mkdir", nullptr));
        operation->setArguments({ dir.filePath("a/b") });
        operation->backup();
        QVERIFY(operation->performOperation());
        // Limits the undo to the folder named in the argument. The step also made a, which would
        // otherwise go as the first level made.
        operation->setValue("uninstall-only", true);
        QVERIFY(operation->undoOperation());
        QVERIFY(!QFileInfo::exists(dir.filePath("a/b")));
        QVERIFY(QFileInfo::exists(dir.filePath("a")));
    }

    void mkdir_forcedUndoNeverEmptiesHome_data()
    {
        QTest::addColumn<QString>("removed");
        // The folder does not equal the home directory but contains it, so a comparison with HOME
        // alone would not protect the home.
        QTest::newRow("folder above home") << "@T@";
        // linked leads back to the folder above the home, so this path reaches the home under a
        // name that differs from HOME as text.
        QTest::newRow("home through a linked parent") << "@T@/linked/user";
    }

    void mkdir_forcedUndoNeverEmptiesHome()
    {
        QFETCH(QString, removed);
        QTemporaryDir home;
        writeFile(home.filePath("user/notes.txt"), "mine");
        QVERIFY(QFile::link(home.path(), home.filePath("linked")));
        // Kept to be put back right after the undo and before the checks, so that a failure does
        // not leave later tests with a false home.
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", home.filePath("user").toUtf8());
        QScopedPointer<UpdateOperation> operation(create("Mkdir", nullptr));
        operation->setArguments({ removed.replace("@T@", home.path()) });
        // Neither backup nor perform runs here; the undo has the argument and these two values to
        // go by.
        operation->setValue("uninstall-only", true);
        operation->setValue("forceremoval", true);
        // Also a check: the test fails if no warning matching this text is logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("holds the home directory"));
        const bool undone = operation->undoOperation();
        qputenv("HOME", oldHome);
        // What the home holds is the user's: the folder stays, and the undo goes on.
        QVERIFY2(undone, qPrintable(operation->errorString()));
        QCOMPARE(readFile(home.filePath("user/notes.txt")), QByteArray("mine"));
    }

    void mkdir_linkInFoldersPlace_goesOnlyWithForce_data()
    {
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("toHome");
        // Appended to the path of the link. With "/" or "/." at its end the system resolves the
        // link, so a lookup of the path as written sees the target folder and not the link.
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("below"); // the link stands below the first folder the step made
        QTest::newRow("forced, link to a folder") << true << false << "" << false;
        QTest::newRow("forced, link to home") << true << true << "" << false;
        QTest::newRow("forced, link to home written link/.") << true << true << "/." << false;
        QTest::newRow("not forced, link to a folder") << false << false << "" << false;
        QTest::newRow("not forced, link to a folder written link/")
            << false << false << "/" << false;
        QTest::newRow("not forced, link below the first folder made")
            << false << false << "" << true;
        QTest::newRow("not forced, link to home below the first folder made")
            << false << true << "/" << true;
    }

    // The step made a folder, not a link: one that the user put in its place goes only with a
    // forced removal, as a link, and its target is never looked into. Without force it stays,
    // with the folders above it, and the log says so once.
    void mkdir_linkInFoldersPlace_goesOnlyWithForce()
    {
        QFETCH(bool, force);
        QFETCH(bool, toHome);
        QFETCH(QString, suffix);
        QFETCH(bool, below);
        QTemporaryDir dir;
        const QString target = dir.filePath("user");
        writeFile(target + "/notes.txt", "mine");
        writeFile(target + "/sub/deeper.txt", "mine");
        QVERIFY(QDir().mkpath(target + "/empty"));
        const auto before = snapshot(target);
        // The rows put the link in one of two places: at made itself, where top and link are the
        // same path, or at top/made inside a real folder top.
        const QString top = below ? dir.filePath("top") : dir.filePath("made");
        const QString link = below ? top + "/made" : top;
        // Makes top where the link stands below it; in the other rows this is the temporary
        // folder, which exists already.
        QVERIFY(QDir().mkpath(QFileInfo(link).path()));
        QVERIFY(QFile::link(target, link));
        const QByteArray oldHome = qgetenv("HOME");
        if (toHome)
            qputenv("HOME", target.toUtf8());

        QScopedPointer<UpdateOperation> operation(create("Mkdir", nullptr));
        operation->setArguments({ link + suffix });
        // Set by hand in place of backup: first the folder the step is said to have made, which is
        // top when the link stands lower down.
        operation->setValue("createddir", below ? top : link + suffix);
        operation->setValue("forceremoval", force);
        const MessageCapture messages;
        const bool undone = operation->undoOperation();
        qputenv("HOME", oldHome);
        QVERIFY2(undone, qPrintable(operation->errorString()));
        QCOMPARE(QFileInfo(link).isSymLink(), !force);
        // isDir() follows links, so an unforced link left at top counts as a folder here through
        // its target. The rows with below set are unforced, and top is a real folder there.
        QCOMPARE(QFileInfo(top).isDir(), below || !force);
        // Holds for all rows, forced or not: files, subfolders and the empty folder of the target
        // stay.
        QCOMPARE(snapshot(target), before);
        QCOMPARE(messages.count("Kept "), force ? 0 : 1);
        if (!force) {
            // The log names the link without the suffix that was written after it, followed by
            // where it leads.
            QVERIFY(messages.contains(
                QStringLiteral("Kept %1: a link stands where this run made a folder: %2")
                    .arg(link, target)));
        }
    }

    // Run as root for a user's file: undo must give the user back the file itself, not a copy
    // that root owns, with the mode it had and still sharing its data with its other hard link.
    void delete_undoBringsBackTheFileItself()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("user.txt");
        const QString other = dir.filePath("other-link.txt");
        writeFile(path, "mine\n");
        // The second name keeps the original inode in existence, so it can be compared with the
        // file that the undo brings back.
        QVERIFY(
            ::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()) == 0);
        // Only root can give a file away, so this test has to run as root.
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
        const struct stat before = fileStatus(path);

        QScopedPointer<UpdateOperation> operation(create("Delete", nullptr));
        operation->setArguments({ path });
        operation->backup();
        QCOMPARE(operation->error(), 0);
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        operation.reset();

        const struct stat after = fileStatus(path);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(after.st_mode, before.st_mode);
        // A copy with the right content, owner and mode would pass the checks above, but it would
        // have an inode of its own.
        QCOMPARE(after.st_ino, fileStatus(other).st_ino);
        QCOMPARE(readFile(path), QByteArray("mine\n"));
        // Nothing else may be left in the folder, hidden files included, so the backup must be
        // gone as well.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({ "other-link.txt", "user.txt" }));
    }

    void delete_ofDirectoryFailsAndKeepsIt()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath("folder");
        writeFile(folder + "/inner.txt", "mine");
        const auto before = snapshot(dir.path());
        QScopedPointer<UpdateOperation> operation(create("Delete", nullptr));
        operation->setArguments({ folder });
        operation->backup();
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), 128);
        QCOMPARE(operation->errorString(),
            QString("Cannot delete \"%1\": it is a directory, not a file.").arg(folder));
        // Undo after a refused step has nothing to bring back; it must succeed and leave the
        // folder as it is.
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        operation.reset();
        QCOMPARE(snapshot(dir.path()), before);
    }

    void ontoItselfIsRefused_data()
    {
        // Removing the destination first would remove the source: both refuse before that.
        QTest::addColumn<QString>("operationName");
        QTest::addColumn<QString>("destination");
        for (const char *name : { "Copy", "Move" }) {
            const QString prefix = QString::fromLatin1(name) + ": ";
            QTest::newRow(qPrintable(prefix + "same path")) << name << "@T@/a.txt";
            // Different as text but the same file, so comparing the two arguments as strings would
            // not notice it.
            QTest::newRow(qPrintable(prefix + "written another way")) << name << "@T@/./d/../a.txt";
            QTest::newRow(qPrintable(prefix + "link to the source")) << name << "@T@/link";
            // Resolving links does not help here: both names are equal in rank and share only the
            // inode.
            QTest::newRow(qPrintable(prefix + "hard link to the source")) << name << "@T@/hard";
        }
        // Copy puts the file into a destination that is a folder, so the real destination becomes
        // @T@/a.txt, the source.
        QTest::newRow("Copy: the source's own folder") << "Copy"
                                                       << "@T@";
    }

    void ontoItselfIsRefused()
    {
        QFETCH(QString, operationName);
        QFETCH(QString, destination);
        QTemporaryDir dir;
        makeTree(dir.path());
        QCOMPARE(::link(QFile::encodeName(dir.filePath("a.txt")).constData(),
                     QFile::encodeName(dir.filePath("hard")).constData()),
            0);
        const auto before = snapshot(dir.path());
        QScopedPointer<UpdateOperation> operation(create(operationName, nullptr));
        operation->setArguments({ dir.filePath("a.txt"), destination.replace("@T@", dir.path()) });
        operation->backup();
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), 128);
        QVERIFY2(operation->errorString().endsWith(": Source and destination are the same file."),
            qPrintable(operation->errorString()));
        // Compared while the operation still exists, so a backup file lying beside the others
        // would be noticed too.
        QCOMPARE(snapshot(dir.path()), before);
        // The undo of the refused step must not treat the source as a copy to be removed.
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        operation.reset();
        QCOMPARE(snapshot(dir.path()), before);
    }

    void rmdir_failures_data()
    {
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not empty") << true << "Directory not empty";
        QTest::newRow("missing") << false << "The directory does not exist.";
    }

    void rmdir_failures()
    {
        QFETCH(bool, withFile);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // Writing r/f creates r along with it; in the other row r does not exist at all.
        if (withFile)
            writeFile(dir.filePath("r/f"), "x");
        QScopedPointer<UpdateOperation> operation(create("Rmdir", nullptr));
        operation->setArguments({ dir.filePath("r") });
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->errorString(),
            QString("Cannot remove directory \"%1\": %2").arg(dir.filePath("r"), reason));
        // The failure is recorded as not removed, and so the undo below has no folder to make and
        // succeeds. In the "missing" row it must not create r.
        QCOMPARE(operation->value("removed"), QVariant(false));
        QVERIFY(operation->undoOperation());
        QCOMPARE(QFileInfo::exists(dir.filePath("r/f")), withFile);
    }

    void prependFile_missingFileFailsAndCreatesNothing()
    {
        QTemporaryDir dir;
        QScopedPointer<UpdateOperation> operation(create("PrependFile", nullptr));
        operation->setArguments({ dir.filePath("none"), "x" });
        operation->backup();
        // AppendFile creates a file that is missing, while PrependFile has to read the old content
        // first and fails.
        QVERIFY(!operation->performOperation());
        QVERIFY(operation->errorString().startsWith(
            QString("Cannot open file \"%1\" for reading: ").arg(dir.filePath("none"))));
        // Not even an empty file may be left by the attempt.
        QVERIFY(snapshot(dir.path()).isEmpty());
    }

    void appendFile_failedBackupKeepsUndoFromDeletingTheFile()
    {
        // A folder where the file should be cannot be copied, nor appended to; the failed step
        // is still undone, and that undo must leave the folder and its contents alone.
        QTemporaryDir dir;
        writeFile(dir.filePath("a/inside.txt"), "mine");
        const auto before = snapshot(dir.path());
        QScopedPointer<UpdateOperation> operation(create("AppendFile", nullptr));
        operation->setArguments({ dir.filePath("a"), "x" });
        operation->backup();
        QCOMPARE(operation->error(), 128);
        QVERIFY(operation->errorString().startsWith(
            QString("Cannot backup file \"%1\": ").arg(dir.filePath("a"))));
        QVERIFY(!operation->performOperation());
        // After an append to a missing file the undo removes the file that was made. A backup that
        // failed must not be mistaken for that case, so the undo has to report an error and remove
        // nothing.
        QVERIFY(!operation->undoOperation());
        QVERIFY(operation->errorString().startsWith("Cannot find backup file"));
        operation.reset();
        QCOMPARE(snapshot(dir.path()), before);
    }

    void appendFile_writeFailureIsReported()
    {
        QTemporaryDir dir;
        // Writing to /dev/full fails for want of space. With buffered output such an error may
        // show only when the bytes are flushed, so the operation has to look beyond the opening of
        // the file.
        QVERIFY(QFile::link("/dev/full", dir.filePath("full")));
        QScopedPointer<UpdateOperation> operation(create("AppendFile", nullptr));
        operation->setArguments({ dir.filePath("full"), "x" });
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), 128);
        QVERIFY(operation->errorString().startsWith(
            QString("Cannot open file \"%1\" for writing: ").arg(dir.filePath("full"))));
    }

    void move_failureTakesItselfBack_data()
    {
        QTest::addColumn<bool>("destinationExists");
        QTest::addColumn<bool>("sourceReadable");
        // @S@ and @D@ stand for the source and the destination. The text ends where the system's
        // reason begins.
        QTest::addColumn<QString>("message");
        QTest::newRow("source cannot be removed, over an existing file")
            << true << true << "Cannot remove file \"@S@\": ";
        QTest::newRow("source cannot be removed, to a new file")
            << false << true << "Cannot remove file \"@S@\": ";
        QTest::newRow("source cannot be read, over an existing file")
            << true << false << "Cannot copy file \"@S@\" to \"@D@\": ";
    }

    void move_failureTakesItselfBack()
    {
        // Root could remove the source in spite of the locked folder, and the move would not fail.
        if (ranAsNobody())
            return;
        QFETCH(bool, destinationExists);
        QFETCH(bool, sourceReadable);
        QFETCH(QString, message);
        // The source lies in a folder its user cannot write, so it can be copied but not removed.
        QTemporaryDir dir;
        const QString source = dir.filePath("locked/a.txt");
        const QString destination = dir.filePath("open/b.txt");
        // Written only for the owner in the last row, so the copy fails at its first step and the
        // source is never to be removed.
        writeFile(source, "alpha\n",
            sourceReadable ? QFile::ReadOwner | QFile::WriteOwner : QFile::WriteOwner);
        QDir().mkpath(dir.filePath("open"));
        if (destinationExists)
            writeFile(destination, "old\n", QFile::ReadOwner | QFile::WriteOwner);
        // Locked after the source has been written into it. Removing a file depends on the right
        // to write its folder, not on the mode of the file.
        QVERIFY(QFile::setPermissions(dir.filePath("locked"),
            QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        // Runs on each way out of the test, failed checks included, and before dir is destroyed
        // because it is declared later. Without it the temporary folder could not be cleared.
        auto unlock = qScopeGuard([&] {
            QFile::setPermissions(
                dir.filePath("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        const auto before = snapshot(dir.path());

        QScopedPointer<UpdateOperation> operation(create("Move", nullptr));
        operation->setArguments({ source, destination });
        operation->backup();
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::ErrorOperationFailed));
        message.replace("@S@", source).replace("@D@", destination);
        QVERIFY2(
            operation->errorString().startsWith(message), qPrintable(operation->errorString()));
        // Compared before undoOperation: perform itself must have removed its copy and put the old
        // destination back, with no backup left beside it.
        QCOMPARE(snapshot(dir.path()), before);

        // The core undoes a step that failed with this code; it finds the source in place.
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        QCOMPARE(snapshot(dir.path()), before);
        // The destructor is checked as well: it may discard backups, but neither the source nor
        // the restored destination.
        operation.reset();
        QCOMPARE(snapshot(dir.path()), before);
    }

    void textFile_changeAndUndoApplyToTheFileItself_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        // The file that really has to change, while path is the name given to the operation.
        QTest::addColumn<QString>("changedFile");
        QTest::addColumn<QByteArray>("changedContent");
        QTest::newRow("append through a link") << "AppendFile"
                                               << "link"
                                               << " more"
                                               << "real.txt" << QByteArray("alpha\n more");
        QTest::newRow("prepend through a link") << "PrependFile"
                                                << "link"
                                                << "new "
                                                << "real.txt" << QByteArray("new alpha\n");
        QTest::newRow("append through a chain of links") << "AppendFile"
                                                         << "chain"
                                                         << "+"
                                                         << "real.txt" << QByteArray("alpha\n+");
        // The link holds ../real.txt, which counts from the folder the link stands in and not from
        // the working directory.
        QTest::newRow("prepend through a link in another folder")
            << "PrependFile"
            << "other/up"
            << "new "
            << "real.txt" << QByteArray("new alpha\n");
        // The file behind the link does not exist yet: appending makes made.txt and leaves the
        // link. The undo must remove that file again, so the link dangles as before.
        QTest::newRow("append through a dangling link") << "AppendFile"
                                                        << "dangling"
                                                        << "made"
                                                        << "made.txt" << QByteArray("made");
        QTest::newRow("append to a file with another hard link")
            << "AppendFile"
            << "real.txt"
            << "+"
            << "real.txt" << QByteArray("alpha\n+");
        QTest::newRow("prepend to a file with another hard link")
            << "PrependFile"
            << "real.txt"
            << "+"
            << "real.txt" << QByteArray("+alpha\n");
    }

    void textFile_changeAndUndoApplyToTheFileItself()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(QString, text);
        QFETCH(QString, changedFile);
        QFETCH(QByteArray, changedContent);

        // The file belongs to someone else and has a second name; links lead to it.
        QTemporaryDir dir;
        const QString real = dir.filePath("real.txt");
        writeFile(real, "alpha\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        // Needs root, and makes a file that was replaced by a new one recognisable by its owner.
        QCOMPARE(::chown(QFile::encodeName(real).constData(), 65534, 65534), 0);
        QCOMPARE(::link(QFile::encodeName(real).constData(),
                     QFile::encodeName(dir.filePath("hard.txt")).constData()),
            0);
        QVERIFY(QFile::link("real.txt", dir.filePath("link")));
        QVERIFY(QFile::link("link", dir.filePath("chain")));
        QVERIFY(QDir(dir.path()).mkdir("other"));
        QVERIFY(QFile::link("../real.txt", dir.filePath("other/up")));
        QVERIFY(QFile::link("made.txt", dir.filePath("dangling")));
        const auto before = snapshot(dir.path());
        const struct stat realBefore = fileStatus(real);

        QScopedPointer<UpdateOperation> operation(create(name, nullptr));
        operation->setArguments({ dir.filePath(path), text });
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(readFile(dir.filePath(changedFile)), changedContent);
        // For a path that is a link, the link must be the same after the change; replacing it by a
        // file with the right content would be wrong.
        if (before.value(path).startsWith("link "))
            QCOMPARE(describe(dir.filePath(path)), before.value(path));
        // Both names must show the change. Writing a new file and renaming it over real.txt would
        // leave the old content under hard.txt.
        if (changedFile == "real.txt")
            QCOMPARE(readFile(dir.filePath("hard.txt")), changedContent);

        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        operation.reset();
        QCOMPARE(snapshot(dir.path()), before);
        const struct stat realAfter = fileStatus(real);
        // The same inode, owner and two names show that the undo too wrote into the existing file
        // rather than putting the backup in its place.
        QCOMPARE(realAfter.st_ino, realBefore.st_ino);
        QCOMPARE(realAfter.st_uid, uid_t(65534));
        QCOMPARE(realAfter.st_nlink, nlink_t(2));
    }

    void namedPipe_isRefusedWithoutWaiting_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("arguments");

        QTest::newRow("copy from pipe") << "Copy" << QStringList { "@T@/pipe", "@T@/out" };
        QTest::newRow("move from pipe") << "Move" << QStringList { "@T@/pipe", "@T@/out" };
        QTest::newRow("append to pipe") << "AppendFile" << QStringList { "@T@/pipe", "x" };
        QTest::newRow("prepend to pipe") << "PrependFile" << QStringList { "@T@/pipe", "x" };
        // The link has to be followed before the kind of file is examined, as the link itself is
        // no pipe.
        QTest::newRow("append through link to pipe")
            << "AppendFile" << QStringList { "@T@/pipelink", "x" };
    }

    // Nothing writes into or reads from the pipe: opening it the ordinary way would wait for ever.
    void namedPipe_isRefusedWithoutWaiting()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);

        QTemporaryDir dir;
        const QString root = dir.path();
        const QByteArray pipe = QFile::encodeName(root + "/pipe");
        QCOMPARE(::mkfifo(pipe.constData(), 0644), 0);
        QVERIFY(QFile::link("pipe", root + "/pipelink"));

        Nuvex::PackageManagerCore core;
        QScopedPointer<UpdateOperation> operation(create(name, &core));
        operation->setArguments(withTarget(arguments, root));
        // The calls run inside the helper, which tells whether they waited on the pipe, so a
        // blocking operation is reported instead of hanging the test.
        const bool waited = waitedOnPipe(root + "/pipe", [&] {
            // Perform must refuse as well, whatever backup did.
            operation->backup();
            operation->performOperation();
        });
        QVERIFY2(!waited, "the operation waited on the pipe");
        QCOMPARE(operation->error(), int(UpdateOperation::ErrorOperationFailed));
        // The path of pipelink begins with the same text, so this holds whether the message names
        // the link or the pipe behind it.
        QVERIFY2(operation->errorString().contains(root + "/pipe"),
            qPrintable(operation->errorString()));
        // The pipe must still be there as a pipe, neither moved away nor replaced by a plain file.
        QVERIFY(S_ISFIFO(fileStatus(root + "/pipe").st_mode));
        // Copy and Move have to refuse before they create the destination.
        QVERIFY(!QFileInfo::exists(root + "/out"));
    }

    void appendFile_undoWithoutBackupFileFails()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("a"), "a");
        QScopedPointer<UpdateOperation> operation(create("AppendFile", nullptr));
        operation->setArguments({ dir.filePath("a"), "x" });
        operation->backup();
        QVERIFY(operation->performOperation());
        // Takes the backup away behind the operation's back, while its record still says that
        // there is one.
        QFile::remove(operation->value("backupOfFile").toString());
        QVERIFY(!operation->undoOperation());
        QCOMPARE(operation->errorString(),
            QString("Cannot find backup file for \"%1\".").arg(dir.filePath("a")));
        // The appended text stays. Without a backup the undo can neither restore the file nor
        // treat it as one the step created, so it leaves it untouched.
        QCOMPARE(readFile(dir.filePath("a")), QByteArray("ax"));
    }
};

QTEST_GUILESS_MAIN(tst_BasicOperations)
#include "tst_basicoperations.moc"
