/*
 * Runs the copy-directory, simple-move, create-link, licence and minimum-progress steps against
 * real files in temporary folders. A typical test builds a tree, maps it, performs a step, checks
 * the result, then undoes the step and compares the tree with the first map. Refusal tests compare
 * the map right after the failed perform, together with the exact error code and text. Round-trip
 * tests write a performed step to XML, rename the folder, set the relocation target and let a
 * fresh object undo from that record. The relocation target is shared by the whole process, so it
 * is reset after every test.
 */
#include "../../helpers/operations/operationtesthelpers.h"

#include "installer/core/packagemanagercore.h"
#include "installer/operations/copydirectoryoperation.h"
#include "installer/operations/createlinkoperation.h"
#include "installer/operations/licenseoperation.h"
#include "installer/operations/minimumprogressoperation.h"
#include "installer/operations/simplemovefileoperation.h"
#include "installer/platform/platform.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace OperationTest;
using LumoUpdater::UpdateOperation;

namespace {

// Directories that undo is allowed to leave behind are not compared.
QMap<QString, QString> filesAndLinks(const QString &root)
{
    // The map goes from a path relative to the root to a description such as "link /etc/hostname"
    // or "dir ...". Since the keys are relative, the map of a folder can be compared with the map
    // of the same folder after a rename.
    QMap<QString, QString> result = snapshot(root);
    // The loop has no increment in its header because erase() already returns the entry after the
    // removed one. Stepping again after an erase would skip an entry, or run past the end.
    for (auto it = result.begin(); it != result.end();) {
        if (it.value().startsWith("dir "))
            it = result.erase(it);
        else
            ++it;
    }
    return result;
}

// Builds the tree that the copy tests share: three files and two links, which is where the count
// of 5 recorded entries comes from, plus folders that hold no file. Adding a file or link here
// changes that count.
void makeSource(const QString &source)
{
    // Owner read, write and execute give mode 700, which an ordinary newly written file would not
    // have. A copy that loses the permissions is therefore noticed.
    writeFile(source + "/x.txt", "x", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(source + "/sub/y.txt", "y");
    writeFile(source + "/.hidden", "h");
    // No file lies below these folders, so a copy that creates folders just as parents of files
    // would miss them.
    QDir(source).mkpath("empty/deeper");
    // An absolute link to a file within the source. The copy is expected to point at the copied
    // x.txt, while the next link, which leads out of the source, has to keep its target unchanged.
    QFile::link(source + "/x.txt", source + "/inside");
    QFile::link("/etc/hostname", source + "/outside");
}

// Writes the operation to XML and reads it into a new object of type T, which the caller owns. A
// record that fromXml() rejects gives a null pointer, so callers have to test the result before
// using it.
template <typename T>
std::unique_ptr<UpdateOperation> roundTripped(
    const UpdateOperation &operation, Nuvex::PackageManagerCore *core)
{
    // The core is handed on as it is; a null core makes an operation that has to work from its
    // record alone.
    auto readBack = std::make_unique<T>(core);
    if (!readBack->fromXml(operation.toXml().toString()))
        return nullptr;
    return readBack;
}

} // namespace

// Qt Test calls the private slots one after another on a single object and runs a test once for
// each row of the slot with the same name plus "_data". Each test makes its own temporary folder,
// so rows do not see each other's files.
class tst_DirectoryOperations : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test and each data row, also when a check failed and left the
    // test early. Without it, a relocation target set by one test would still apply to the records
    // read by the next.
    void cleanup() { Nuvex::Platform::setRelocationTarget(QString()); }

    // With a separator the path means the contents, without one the folder itself. So "s/a/" to
    // "t/b/" gives t/b/x.txt, whereas "s/a" to "t/b" takes t, the parent of the target, and puts
    // the folder a there, giving t/a/x.txt.
    void copyDirectory_trailingSeparatorDecidesWhatIsCopied_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("copiedFile");
        QTest::newRow("contents") << "s/a/"
                                  << "t/b/"
                                  << "t/b/x.txt";
        QTest::newRow("folder itself") << "s/a"
                                       << "t/b"
                                       << "t/a/x.txt";
    }

    void copyDirectory_trailingSeparatorDecidesWhatIsCopied()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QString, copiedFile);
        QTemporaryDir dir;
        makeSource(dir.filePath("s/a"));
        // Both rows get an existing t/b. In the second row it is not the place copied to, but it
        // still has to be there as the named target.
        QDir(dir.path()).mkpath("t/b");
        const auto before = filesAndLinks(dir.path());

        Nuvex::CopyDirectoryOperation operation;
        operation.setArguments({ dir.filePath(source), dir.filePath(target) });
        QSignalSpy output(&operation, &Nuvex::CopyDirectoryOperation::outputTextChanged);
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QCOMPARE(readFile(dir.filePath(copiedFile)), QByteArray("x"));
        // The second blank-separated field of a file's description is its mode, so this compares
        // the permissions and leaves out the other fields.
        QCOMPARE(describe(dir.filePath(copiedFile)).section(' ', 1, 1), QString("700"));
        // Gives t/b for the first row and t/a for the second, so that the checks below serve both
        // rows.
        const QString copiedDir = QFileInfo(dir.filePath(copiedFile)).path();
        QVERIFY(QFileInfo(copiedDir + "/empty/deeper").isDir());
        // The link led to x.txt in the source; its copy has to lead to x.txt in the copy.
        // Otherwise the copy would break as soon as the source is removed.
        QCOMPARE(describe(copiedDir + "/inside"), "link " + copiedDir + "/x.txt");
        QCOMPARE(describe(copiedDir + "/outside"), QString("link /etc/hostname"));
        const QStringList files = operation.value("files").toStringList();
        // x.txt, sub/y.txt, .hidden, inside and outside are recorded; the folders are not. The
        // output signal comes once for each of these entries, hence the same count below.
        QCOMPARE(files.size(), 5);
        QCOMPARE(output.count(), 5);

        QVERIFY2(operation.undoOperation(), qPrintable(operation.errorString()));
        // The source is part of this map too, so the comparison also shows that neither the copy
        // nor the undo changed it.
        QCOMPARE(filesAndLinks(dir.path()), before);
        // A successful undo empties the record. A failed one keeps it, as
        // copyDirectory_undoAfterFileRemovedByHandFails() checks.
        QVERIFY(operation.value("files").toStringList().isEmpty());
    }

    // The same copy is tried twice over an existing x.txt: without the third argument it fails and
    // keeps the old content, with "forceOverwrite" it goes through.
    void copyDirectory_existingFileNeedsForceOverwrite()
    {
        QTemporaryDir dir;
        makeSource(dir.filePath("s"));
        writeFile(dir.filePath("t/x.txt"), "old");

        Nuvex::CopyDirectoryOperation operation;
        operation.setArguments({ dir.filePath("s/"), dir.filePath("t/") });
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), 128);
        // Just the beginning is compared, because the text after the last colon gives the reason
        // for the failure and its wording is not fixed here.
        QVERIFY(operation.errorString().startsWith(
            QString("Cannot copy file \"%1\" to \"%2\": ")
                .arg(dir.filePath("s/x.txt"), dir.filePath("t/x.txt"))));
        QCOMPARE(readFile(dir.filePath("t/x.txt")), QByteArray("old"));
        // What was made before the failure is recorded, so undo takes it back.
        const QStringList partial = operation.value("files").toStringList();
        QVERIFY(operation.undoOperation());
        // How many entries were copied before x.txt stopped the run depends on the order in which
        // the source is listed. The test therefore checks whatever was recorded and accepts an
        // empty list.
        for (const QString &path : partial)
            QVERIFY(!QFileInfo::exists(path));

        Nuvex::CopyDirectoryOperation forced;
        forced.setArguments({ dir.filePath("s/"), dir.filePath("t/"), "forceOverwrite" });
        QVERIFY2(forced.performOperation(), qPrintable(forced.errorString()));
        QCOMPARE(readFile(dir.filePath("t/x.txt")), QByteArray("x"));
    }

    // Overwriting replaces what lies at a destination, but undoing the step (a rollback of the
    // run that made it) puts back what was there: the files are the user's, not the copy's.
    void copyDirectory_undoOfForcedOverwriteRestoresWhatWasThere()
    {
        QTemporaryDir dir;
        makeSource(dir.filePath("s"));
        writeFile(dir.filePath("t/x.txt"), "the user's x");
        writeFile(dir.filePath("t/sub/y.txt"), "the user's y");
        // A link lies where the copy wants to place its own link "inside". Undo has to put back
        // the link itself, not the content of the file it leads to.
        QVERIFY(QFile::link("/etc/hostname", dir.filePath("t/inside")));
        // The source has no file of this name, so it has to come through both the overwriting and
        // the undo unchanged.
        writeFile(dir.filePath("t/mine.txt"), "the user's own");
        const auto before = filesAndLinks(dir.filePath("t"));

        Nuvex::CopyDirectoryOperation operation;
        operation.setArguments({ dir.filePath("s/"), dir.filePath("t/"), "forceOverwrite" });
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QCOMPARE(readFile(dir.filePath("t/x.txt")), QByteArray("x"));
        QCOMPARE(readFile(dir.filePath("t/sub/y.txt")), QByteArray("y"));
        // The new link replaced the old one and leads into the target folder. Had the copy been
        // written through the old link, the target would still be /etc/hostname.
        QCOMPARE(QFileInfo(dir.filePath("t/inside")).symLinkTarget(), dir.filePath("t/x.txt"));
        QVERIFY2(operation.undoOperation(), qPrintable(operation.errorString()));
        QCOMPARE(filesAndLinks(dir.filePath("t")), before);
    }

    // Each row names a kind of file that has no ordinary content to copy, and the reason that must
    // end the error message.
    void copyDirectory_refusesSpecialFilesUnopened_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("fifo") << "fifo"
                              << "it is a named pipe (FIFO).";
        QTest::newRow("socket") << "socket"
                                << "it is a socket.";
        QTest::newRow("device") << "device"
                                << "it is a device.";
    }

    void copyDirectory_refusesSpecialFilesUnopened()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // An ordinary neighbour of the special file. If it is listed first it is copied before the
        // failure, and the empty target at the end then shows that undo took it back.
        writeFile(dir.filePath("s/a.txt"), "a");
        const QString special = dir.filePath("s/z-special");
        const QByteArray name = QFile::encodeName(special);
        if (kind == "fifo") {
            // Opening a FIFO for reading normally blocks until somebody opens it for writing. A
            // copy that opens it would hang the test instead of failing it.
            QCOMPARE(::mkfifo(name.constData(), 0644), 0);
        } else if (kind == "socket") {
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            // The path has to be strictly shorter than the array. The address is zero-filled, so
            // at least one zero byte then remains after the copied name and ends it.
            QVERIFY(size_t(name.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            // Binding is what creates the socket's entry in the file system. Closing the
            // descriptor afterwards leaves that entry in place, which is all the test needs.
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            ::close(fd);
        } else {
            // Making a device node needs privileges on Linux, so this row fails at this check when
            // the tests run as an ordinary user. Reading such a device has no end, so copying it
            // by content would not finish.
            QCOMPARE(::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 5)), 0); // like /dev/zero
        }
        QVERIFY(QDir().mkpath(dir.filePath("t")));

        Nuvex::CopyDirectoryOperation operation;
        operation.setArguments({ dir.filePath("s/"), dir.filePath("t/") });
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), 128);
        QCOMPARE(operation.errorString(), QString("Cannot copy \"%1\": %2").arg(special, reason));
        QVERIFY(!QFileInfo::exists(dir.filePath("t/z-special")));
        QVERIFY(operation.undoOperation());
        // The whole map is compared, folders included, so nothing at all may remain in the target.
        QVERIFY(snapshot(dir.filePath("t")).isEmpty());
    }

    // @T@ stands for the temporary folder, which does not exist yet when the rows are made. In the
    // last row the target is a link to s/sub, so comparing the path texts alone would not show
    // that it lies in the source.
    void copyDirectory_targetInsideSourceIsRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("contents onto themselves")
            << QStringList { "@T@/s/", "@T@/s/", "forceOverwrite" };
        QTest::newRow("contents into a subfolder") << QStringList { "@T@/s/", "@T@/s/sub/" };
        QTest::newRow("folder into itself") << QStringList { "@T@/s", "@T@/s/" };
        QTest::newRow("folder into its subfolder") << QStringList { "@T@/s", "@T@/s/sub/" };
        QTest::newRow("through a link") << QStringList { "@T@/s/", "@T@/link/" };
    }

    // The target would be listed among the entries to copy (a copy without end), or each file
    // would be deleted as the destination before it is copied onto itself.
    void copyDirectory_targetInsideSourceIsRefused()
    {
        QFETCH(QStringList, arguments);
        QTemporaryDir dir;
        makeSource(dir.filePath("s"));
        QVERIFY(QFile::link(dir.filePath("s/sub"), dir.filePath("link")));
        // The full map with its folders is taken here, unlike in the undo tests, because a refused
        // copy must not even create a folder.
        const auto before = snapshot(dir.path());

        Nuvex::CopyDirectoryOperation operation;
        // replaceInStrings() changes the list in place and returns it. The expected message below
        // therefore reads real paths, not placeholders, from the same list.
        operation.setArguments(arguments.replaceInStrings("@T@", dir.path()));
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), 128);
        QCOMPARE(operation.errorString(),
            QString("Cannot copy directory \"%1\" into \"%2\": the target lies inside the "
                    "source.")
                .arg(arguments.at(0), arguments.at(1)));
        QCOMPARE(snapshot(dir.path()), before);
    }

    // The target folder lies outside the source in each row, yet the place written to is the
    // source. "@T@/s" to "@T@/s-backup" uses the parent @T@ and the name s, which gives @T@/s
    // again; in the other rows a link at t/s or u/sub leads back.
    void copyDirectory_destinationIsTheSourceIsRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("destination");
        QTest::newRow("a sibling target, forced")
            << QStringList { "@T@/s", "@T@/s-backup", "forceOverwrite" } << "@T@/s";
        // Without "forceOverwrite" the message has to be the same, not a complaint about an
        // existing file, so this check has to come before the copying starts.
        QTest::newRow("a sibling target") << QStringList { "@T@/s", "@T@/s-backup" } << "@T@/s";
        QTest::newRow("a link in the target to the source, forced")
            << QStringList { "@T@/s", "@T@/t/", "forceOverwrite" } << "@T@/t/s";
        QTest::newRow("a link in the target to a folder of the source, forced")
            << QStringList { "@T@/s/", "@T@/u/", "forceOverwrite" } << "@T@/u/sub";
    }

    // A target without a trailing separator stands for its parent: with a sibling of the source
    // every destination is the source itself, and overwriting deleted each source file before
    // it was read. Nothing is deleted or written.
    void copyDirectory_destinationIsTheSourceIsRefused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, destination);
        QTemporaryDir dir;
        makeSource(dir.filePath("s"));
        QVERIFY(QDir().mkpath(dir.filePath("s-backup")));
        QVERIFY(QDir().mkpath(dir.filePath("t")));
        QVERIFY(QFile::link(dir.filePath("s"), dir.filePath("t/s")));
        QVERIFY(QDir().mkpath(dir.filePath("u")));
        QVERIFY(QFile::link(dir.filePath("s/sub"), dir.filePath("u/sub")));
        const auto before = snapshot(dir.path());

        Nuvex::CopyDirectoryOperation operation;
        operation.setArguments(arguments.replaceInStrings("@T@", dir.path()));
        QVERIFY(!operation.performOperation());
        // This refusal counts as an error in the arguments, code 1, while a target inside the
        // source gives 128. Both values are part of what callers see.
        QCOMPARE(operation.error(), 1);
        QCOMPARE(operation.errorString(),
            QString("Cannot copy directory \"%1\" to \"%2\": the destination \"%3\" is the "
                    "source itself.")
                .arg(arguments.at(0), arguments.at(1), destination.replace("@T@", dir.path())));
        QCOMPARE(snapshot(dir.path()), before);
        // Undo after a refused perform has nothing recorded. It has to succeed and leave both the
        // source and the links to it alone.
        QVERIFY(operation.undoOperation());
        QCOMPARE(snapshot(dir.path()), before);
    }

    void copyDirectory_invalidArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("one argument")
            << QStringList { "@T@/s" }
            << "Invalid arguments in CopyDirectory: 1 arguments given, 2 or 3 arguments expected "
               "in the form: <source> <target> [\"forceOverwrite\"].";
        // The option is compared with its case, so "forceoverwrite" is an error and is not
        // silently treated as an ordinary copy.
        QTest::newRow("third in other case")
            << QStringList { "@T@/s", "@T@/t", "forceoverwrite" }
            << "Invalid argument in CopyDirectory: Third argument needs to be forceOverwrite, if "
               "specified.";
        QTest::newRow("missing source") << QStringList { "@T@/none",
            "@T@/t" } << "Invalid argument in CopyDirectory: Directory \"@T@/none\" is invalid.";
        QTest::newRow("target is a file")
            << QStringList { "@T@/s", "@T@/s/x.txt" }
            << "Invalid argument in CopyDirectory: Directory \"@T@/s/x.txt\" is invalid.";
    }

    void copyDirectory_invalidArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QTemporaryDir dir;
        makeSource(dir.filePath("s"));
        QDir(dir.path()).mkdir("t");
        const auto before = snapshot(dir.path());
        Nuvex::CopyDirectoryOperation operation;
        // The rows hold placeholders, so the real folder is filled in before the arguments are
        // set; the message gets the same replacement when it is compared.
        for (QString &argument : arguments)
            argument.replace("@T@", dir.path());
        operation.setArguments(arguments);
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), 1);
        QCOMPARE(operation.errorString(), message.replace("@T@", dir.path()));
        QCOMPARE(snapshot(dir.path()), before);
    }

    // Between perform and undo, whoever may write the target can put a link where a copied folder
    // was; undo must not delete through it the files of the same name behind it.
    void copyDirectory_undoNeverDeletesThroughALink()
    {
        QTemporaryDir dir;
        makeSource(dir.filePath("s"));
        QVERIFY(QDir().mkpath(dir.filePath("t")));
        // The file has the same name as the copied sub/y.txt. Once t/sub is a link to this folder,
        // the recorded path t/sub/y.txt leads here.
        writeFile(dir.filePath("victim/y.txt"), "victim's y");
        const auto victimBefore = snapshot(dir.filePath("victim"));

        Nuvex::CopyDirectoryOperation operation;
        operation.setArguments({ dir.filePath("s/"), dir.filePath("t/") });
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QVERIFY(QFileInfo::exists(dir.filePath("t/sub/y.txt")));
        // rmdir() removes just empty folders, so the copied file has to go first. The name t/sub
        // is then free for the link.
        QVERIFY(QFile::remove(dir.filePath("t/sub/y.txt")));
        QVERIFY(QDir().rmdir(dir.filePath("t/sub")));
        QVERIFY(QFile::link(dir.filePath("victim"), dir.filePath("t/sub")));

        // Undo has to report success although one recorded path now passes through a link. It
        // leaves that entry out and still removes the others, such as x.txt.
        QVERIFY2(operation.undoOperation(), qPrintable(operation.errorString()));
        QCOMPARE(snapshot(dir.filePath("victim")), victimBefore);
        QVERIFY(!QFileInfo::exists(dir.filePath("t/x.txt")));
    }

    void copyDirectory_undoAfterFileRemovedByHandFails()
    {
        QTemporaryDir dir;
        makeSource(dir.filePath("s"));
        QDir(dir.path()).mkdir("t");
        Nuvex::CopyDirectoryOperation operation;
        operation.setArguments({ dir.filePath("s/"), dir.filePath("t/") });
        QVERIFY(operation.performOperation());
        const QStringList files = operation.value("files").toStringList();
        // Takes away one recorded entry behind the operation's back, whichever the copy listed
        // first.
        QFile::remove(files.first());
        QVERIFY(!operation.undoOperation());
        QCOMPARE(operation.error(), 1);
        QCOMPARE(operation.errorString(), QString("Cannot remove file \"%1\".").arg(files.first()));
        // The list is still complete after the failure, so the record goes on naming everything
        // that the copy made.
        QCOMPARE(operation.value("files").toStringList(), files);
    }

    // The source lies outside the installed folder, so renaming that folder moves the copy alone.
    // The map from before the copy then has to match the moved folder after the undo.
    void copyDirectory_roundTripUndoesInRelocatedFolder()
    {
        QTemporaryDir dir;
        const QString installed = dir.filePath("installed");
        makeSource(dir.filePath("s"));
        QDir().mkpath(installed + "/t");
        const auto before = filesAndLinks(installed);

        Nuvex::PackageManagerCore core;
        // The operation reads TargetDir from the core when it writes its record and replaces that
        // path in it. The check below that the XML does not contain the folder depends on this
        // value.
        core.setValue("TargetDir", installed);
        Nuvex::CopyDirectoryOperation operation(&core);
        operation.setArguments({ dir.filePath("s/"), installed + "/t/" });
        QVERIFY(operation.performOperation());
        const QString xml = operation.toXml().toString();
        QVERIFY(!xml.contains(installed));

        QVERIFY(QDir().rename(installed, dir.filePath("moved")));
        // The object that reads the record has no core to ask for TargetDir, so the relocation
        // target has to be set first for the recorded paths to lead to the moved folder.
        Nuvex::Platform::setRelocationTarget(dir.filePath("moved"));
        Nuvex::CopyDirectoryOperation readBack;
        QVERIFY(readBack.fromXml(xml));
        QVERIFY2(readBack.undoOperation(), qPrintable(readBack.errorString()));
        QCOMPARE(filesAndLinks(dir.filePath("moved")), before);
    }

    // The move replaces b without asking. Undo moves the file back to a but does not bring back
    // the former content of b.
    void simpleMoveFile_replacedTargetStaysGone()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("a"), "a", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeFile(dir.filePath("b"), "b");
        // The description includes the permissions, so moving there and back has to preserve mode
        // 700 as well as the content.
        const QString modeOfA = describe(dir.filePath("a"));

        Nuvex::SimpleMoveFileOperation operation;
        operation.setArguments({ dir.filePath("a"), dir.filePath("b") });
        QSignalSpy output(&operation, &Nuvex::SimpleMoveFileOperation::outputTextChanged);
        QVERIFY(operation.performOperation());
        QCOMPARE(output.takeFirst().at(0).toString(),
            QString("Moving file \"%1\" to \"%2\".").arg(dir.filePath("a"), dir.filePath("b")));
        QCOMPARE(readFile(dir.filePath("b")), QByteArray("a"));
        QVERIFY(operation.undoOperation());
        QCOMPARE(describe(dir.filePath("a")), modeOfA);
        QVERIFY(!QFileInfo::exists(dir.filePath("b")));
        // Undo once more: the target is gone and undo still reports success.
        QVERIFY(operation.undoOperation());
        QCOMPARE(describe(dir.filePath("a")), modeOfA);
    }

    // Each message is compared as a beginning. The row for the missing source ends in a colon and
    // a blank because the reason that follows is left open; the other rows give the full text.
    void simpleMoveFile_failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty source") << QStringList { "", "@T@/b" } << 128
                                      << "None of the arguments can be empty: source \"\", target "
                                         "\"@T@/b\".";
        QTest::newRow("three") << QStringList { "@T@/a", "@T@/b", "c" } << 1
                               << "Invalid arguments in SimpleMoveFile: 3 arguments given, exactly "
                                  "2 arguments expected.";
        QTest::newRow("missing source") << QStringList { "@T@/none", "@T@/b" } << 128
                                        << "Cannot move file \"@T@/none\" to \"@T@/b\": ";
        QTest::newRow("onto itself") << QStringList { "@T@/a", "@T@/a" } << 128
                                     << "Cannot move file \"@T@/a\" to \"@T@/a\": Source and "
                                        "target are the same file.";
        // Both spellings lead to one file. Since a move first replaces its target, comparing just
        // the path texts would let the file be deleted before it is moved.
        QTest::newRow("onto itself written differently")
            << QStringList { "@T@/a", "@T@/./a" } << 128
            << "Cannot move file \"@T@/a\" to \"@T@/./a\": Source and target are the same file.";
    }

    void simpleMoveFile_failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, message);
        QTemporaryDir dir;
        writeFile(dir.filePath("a"), "a");
        const auto before = snapshot(dir.path());
        Nuvex::SimpleMoveFileOperation operation;
        for (QString &argument : arguments)
            argument.replace("@T@", dir.path());
        operation.setArguments(arguments);
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), code);
        // replace() changes the fetched message in place and returns it, so the real folder is in
        // the text before the beginning is compared.
        QVERIFY2(operation.errorString().startsWith(message.replace("@T@", dir.path())),
            qPrintable(operation.errorString()));
        QCOMPARE(snapshot(dir.path()), before);
    }

    void createLink_makesParentsAndUndoRemovesOnlyTheLink()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("target.txt"), "t");
        const auto before = snapshot(dir.path());
        Nuvex::CreateLinkOperation operation;
        // The first argument is where the link is made, the second what it leads to. The folders p
        // and q do not exist yet and are created by the operation.
        operation.setArguments({ dir.filePath("p/q/link"), dir.filePath("target.txt") });
        QVERIFY(operation.performOperation());
        QCOMPARE(describe(dir.filePath("p/q/link")), "link " + dir.filePath("target.txt"));
        QVERIFY(operation.undoOperation());
        QVERIFY(!QFileInfo(dir.filePath("p/q/link")).isSymLink());
        // Undo leaves the folders that perform made. The test removes them itself in the next
        // step, as the comparison that follows includes folders.
        QVERIFY(QFileInfo(dir.filePath("p/q")).isDir());
        QDir(dir.path()).rmpath("p/q");
        QCOMPARE(snapshot(dir.path()), before);
    }

    void roundTrip_moveAndLinkUndoInRelocatedFolder_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("simple move") << false;
        QTest::newRow("create link") << true;
    }

    void roundTrip_moveAndLinkUndoInRelocatedFolder()
    {
        QFETCH(bool, link);
        QTemporaryDir dir;
        const QString installed = dir.filePath("installed");
        writeFile(installed + "/a", "a");
        const auto before = snapshot(installed);
        QString xml;
        {
            // The inner block ends the life of the core and of the first operation before the
            // rename, so the undo later has just the XML text and the relocation target to go by.
            Nuvex::PackageManagerCore core;
            core.setValue("TargetDir", installed);
            std::unique_ptr<UpdateOperation> operation;
            if (link)
                operation = std::make_unique<Nuvex::CreateLinkOperation>(&core);
            else
                operation = std::make_unique<Nuvex::SimpleMoveFileOperation>(&core);
            // For the move this means a to b. For the link it means l/link leading to b, which
            // does not exist in that row, so both perform and undo have to cope with a link that
            // leads nowhere.
            operation->setArguments({ installed + (link ? "/l/link" : "/a"), installed + "/b" });
            QVERIFY(operation->performOperation());
            xml = operation->toXml().toString();
        }
        QVERIFY(QDir().rename(installed, dir.filePath("moved")));
        Nuvex::Platform::setRelocationTarget(dir.filePath("moved"));
        std::unique_ptr<UpdateOperation> readBack;
        if (link)
            readBack = std::make_unique<Nuvex::CreateLinkOperation>();
        else
            readBack = std::make_unique<Nuvex::SimpleMoveFileOperation>();
        QVERIFY(readBack->fromXml(xml));
        QVERIFY(readBack->undoOperation());
        // Undoing the link leaves its folder l, which would show up in the comparison. In the row
        // for the move there is no such folder and the failed rmdir() does no harm.
        QDir(dir.filePath("moved")).rmdir("l");
        QCOMPARE(snapshot(dir.filePath("moved")), before);
    }

    void createLink_undoLeavesRegularFile()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("plain"), "keep");
        Nuvex::CreateLinkOperation operation;
        operation.setArguments({ dir.filePath("plain"), dir.filePath("x") });
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.errorString(),
            QString("Cannot create link from \"%1\" to \"%2\".")
                .arg(dir.filePath("plain"), dir.filePath("x")));
        // Undo runs after a perform that made nothing. It finds a regular file where its link
        // would be, leaves it alone and still reports success.
        QVERIFY(operation.undoOperation());
        QCOMPARE(readFile(dir.filePath("plain")), QByteArray("keep"));
    }

    // Each name is also what the operation calls itself in its error text, which is why one string
    // can both choose the class and check the message.
    void damagedRecord_undoFailsWithCodeOne_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("copy directory") << "CopyDirectory";
        QTest::newRow("simple move") << "SimpleMoveFile";
        QTest::newRow("create link") << "CreateLink";
        QTest::newRow("license") << "License";
    }

    void damagedRecord_undoFailsWithCodeOne()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        writeFile(dir.filePath("Licenses/A.txt"), "a");
        QFile::link(dir.filePath("Licenses/A.txt"), dir.filePath("link"));
        const auto before = snapshot(dir.path());
        std::unique_ptr<UpdateOperation> operation;
        if (name == "CopyDirectory")
            operation = std::make_unique<Nuvex::CopyDirectoryOperation>();
        else if (name == "SimpleMoveFile")
            operation = std::make_unique<Nuvex::SimpleMoveFileOperation>();
        else if (name == "CreateLink")
            operation = std::make_unique<Nuvex::CreateLinkOperation>();
        else
            operation = std::make_unique<Nuvex::LicenseOperation>();
        // The values that perform would record are present while the arguments are missing. An
        // undo that skipped the argument check would find real files to delete, and the map at the
        // end would show it.
        operation->setValue("files", QStringList { dir.filePath("link") });
        operation->setValue("licenses", QVariantMap { { "A.txt", "a" } });
        QVERIFY(!operation->undoOperation());
        QCOMPARE(operation->error(), 1);
        QVERIFY(operation->errorString().startsWith("Invalid arguments in " + name));
        QCOMPARE(snapshot(dir.path()), before);
    }

    void license_writesFilesAndUndoKeepsOthers()
    {
        QTemporaryDir dir;
        Nuvex::PackageManagerCore core;
        core.setValue("TargetDir", dir.path());
        writeFile(dir.filePath("Licenses/Other.txt"), "other");
        // Licence files are replaced without any option, and undo then deletes them. Unlike a
        // forced directory copy, it does not bring the old text back.
        writeFile(dir.filePath("Licenses/B.txt"), "stale");

        Nuvex::LicenseOperation operation(&core);
        operation.setValue(
            "licenses", QVariantMap { { "A.txt", "text A" }, { "B.txt", "text B" } });
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        // The operation sets its own argument to the Licenses folder during perform. This is the
        // argument that undo relies on, as the damaged-record test shows.
        QCOMPARE(operation.arguments(), QStringList { dir.filePath("Licenses") });
        QCOMPARE(readFile(dir.filePath("Licenses/A.txt")), QByteArray("text A"));
        QCOMPARE(readFile(dir.filePath("Licenses/B.txt")), QByteArray("text B"));

        QFile::remove(dir.filePath("Licenses/A.txt")); // removed by hand
        // A licence file that is already missing is no error here, while the directory copy fails
        // in the same case.
        QVERIFY(operation.undoOperation());
        // A.txt and B.txt are gone and the file that the operation did not write is still there,
        // so the folder has to stay as well.
        QCOMPARE(snapshot(dir.filePath("Licenses")).keys(), QStringList { "Other.txt" });
        QFile::remove(dir.filePath("Licenses/Other.txt"));

        // With Other.txt removed, the folder holds just what this second operation writes. Undo
        // then leaves it empty and has to remove the folder too.
        Nuvex::LicenseOperation second(&core);
        second.setValue("licenses", QVariantMap { { "A.txt", "text A" } });
        QVERIFY(second.performOperation());
        QVERIFY(second.undoOperation());
        QVERIFY(!QFileInfo::exists(dir.filePath("Licenses")));
    }

    void license_roundTripUndoesInRelocatedFolder()
    {
        QTemporaryDir dir;
        const QString installed = dir.filePath("installed");
        QDir().mkpath(installed);
        QString xml;
        {
            Nuvex::PackageManagerCore core;
            core.setValue("TargetDir", installed);
            Nuvex::LicenseOperation operation(&core);
            operation.setValue("licenses", QVariantMap { { "A.txt", "a" } });
            QVERIFY(operation.performOperation());
            xml = operation.toXml().toString();
        }
        QVERIFY(QDir().rename(installed, dir.filePath("moved")));
        Nuvex::Platform::setRelocationTarget(dir.filePath("moved"));
        Nuvex::LicenseOperation readBack;
        QVERIFY(readBack.fromXml(xml));
        QVERIFY(readBack.undoOperation());
        // The map includes folders, so an empty result means that the moved Licenses folder was
        // deleted along with its file.
        QVERIFY(snapshot(dir.filePath("moved")).isEmpty());
    }

    void license_failures_data()
    {
        QTest::addColumn<bool>("withCore");
        QTest::addColumn<QVariantMap>("licenses");
        QTest::addColumn<QString>("message");
        QTest::newRow("no licences") << true << QVariantMap() << "No license files found to copy.";
        QTest::newRow("no core") << false << QVariantMap { { "A.txt", "a" } }
                                 << "Needed installer object in License operation is empty.";
        // The name would lead from Licenses up into the target folder. It has to be refused as a
        // name, before any file is written.
        QTest::newRow("name leaves the folder") << true << QVariantMap { { "../escape.txt", "a" } }
                                                << "Invalid license file name \"../escape.txt\".";
    }

    void license_failures()
    {
        QFETCH(bool, withCore);
        QFETCH(QVariantMap, licenses);
        QFETCH(QString, message);
        QTemporaryDir dir;
        Nuvex::PackageManagerCore core;
        // This folder is not created by the test. The empty map at the end thus proves that a
        // refused operation made neither the target folder nor Licenses in it.
        core.setValue("TargetDir", dir.filePath("t"));
        Nuvex::LicenseOperation operation(withCore ? &core : nullptr);
        operation.setValue("licenses", licenses);
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), 128);
        QCOMPARE(operation.errorString(), message);
        QVERIFY(snapshot(dir.path()).isEmpty());
    }

    void license_writeFailureIsReported()
    {
        QTemporaryDir dir;
        Nuvex::PackageManagerCore core;
        core.setValue("TargetDir", dir.path());
        QDir().mkpath(dir.filePath("Licenses"));
        // On Linux /dev/full can be opened for writing, but writing to it fails as if the disk
        // were full. Opening A.txt therefore succeeds and the error appears when the text is
        // written out, so checking open() alone would miss it.
        QVERIFY(QFile::link("/dev/full", dir.filePath("Licenses/A.txt")));
        Nuvex::LicenseOperation operation(&core);
        operation.setValue("licenses", QVariantMap { { "A.txt", "text A" } });
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), 128);
        QCOMPARE(operation.errorString(),
            QString("Can not write license file \"%1\".").arg(dir.filePath("Licenses/A.txt")));
    }

    void license_undoWithoutLicencesFails()
    {
        Nuvex::LicenseOperation operation;
        QVERIFY(!operation.undoOperation());
        QCOMPARE(operation.errorString(), QString("No license files found to delete."));
    }

    void minimumProgress_reportsFullProgressAndTouchesNothing()
    {
        Nuvex::MinimumProgressOperation operation;
        QSignalSpy progress(&operation, &Nuvex::MinimumProgressOperation::progressChanged);
        QVERIFY(operation.performOperation());
        QVERIFY(operation.undoOperation());
        // One signal comes from perform and one from undo, each with the value 1.0 for full
        // progress.
        QCOMPARE(progress.count(), 2);
        QCOMPARE(progress.at(0).at(0).toDouble(), 1.0);
        QCOMPARE(progress.at(1).at(0).toDouble(), 1.0);
        auto readBack = roundTripped<Nuvex::MinimumProgressOperation>(operation, nullptr);
        // The null test comes first because roundTripped() gives no object when the record cannot
        // be read.
        QVERIFY(readBack && readBack->undoOperation());
    }
};

// Supplies main() with a core application and no GUI, so no display is needed. The moc output is
// included below because a class with Q_OBJECT is defined in this source file itself.
QTEST_GUILESS_MAIN(tst_DirectoryOperations)
#include "tst_directoryoperations.moc"
