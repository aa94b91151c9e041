/*
 * Exercises an operation that unpacks a 7z archive into a target folder, notes the paths it made,
 * and takes them away again on undo. The tests build archives with the 7zz program or, where entry
 * names or links have to be chosen freely, through libarchive. They then perform the operation,
 * look at the tree, the record and the error, undo, and compare the tree with a snapshot taken
 * before. The path of the record, or a plain list of paths, travels in the operation's "files"
 * value, which several tests set by hand to drive the undo alone. Some tests need root, to give
 * files to another user or to mount a tmpfs, and two run themselves again in a child process as
 * the user "nobody".
 */
#include "../../helpers/asnobody.h"
#include "../../helpers/messagecapture.h"
#include "../../helpers/operations/operationtesthelpers.h"

#include "installer/core/packagemanagercore.h"
#include "installer/operations/extractarchiveoperation.h"
#include "installer/platform/platform.h"
#include "installer/system/fileutils.h"

#include <QDataStream>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

#include <atomic>

#include <QScopeGuard>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

using namespace OperationTest;
using LumoUpdater::UpdateOperation;

namespace {

// One entry for writeArchive. It is an aggregate whose later fields have defaults, so a row can
// write { "ok.txt", "ok" } and get a regular file, while a link needs all four fields with the
// content left empty: { "link", {}, Entry::Link, "@OUT@" }.
struct Entry
{
    // Goes into the archive as it stands, so it may hold "..", be absolute, or lead through a link
    // entry listed before it.
    QString path;
    QByteArray content;
    enum Kind { File, Dir, Link } kind = File;
    // Read for links alone; writeArchive ignores it for the other kinds.
    QString linkTarget = {};
};

} // namespace

// The macro specializes a template of Qt's in the global namespace, so it cannot stand inside the
// unnamed namespace, which is closed before it and opened again after it. Without the declaration,
// QTest::addColumn and QFETCH could not carry a QList<Entry>.
Q_DECLARE_METATYPE(QList<Entry>)

namespace {

// Writes a 7z archive with exactly the given entry names, hostile ones included.
void writeArchive(const QString &fileName, const QList<Entry> &entries)
{
    struct archive *a = archive_write_new();
    archive_write_set_format_7zip(a);
    QVERIFY(archive_write_open_filename(a, QFile::encodeName(fileName).constData()) == ARCHIVE_OK);
    for (const Entry &e : entries) {
        struct archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.toUtf8().constData());
        if (e.kind == Entry::Dir) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else if (e.kind == Entry::Link) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink(entry, e.linkTarget.toUtf8().constData());
        } else {
            // The size has to be set before archive_write_header, since the header announces how
            // much data follows. For { "ok.txt", "ok" } it is 2, and archive_write_data then hands
            // over those 2 bytes. Folders and links get no data call, so they set no size.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, e.content.size());
        }
        archive_write_header(a, entry);
        if (e.kind == Entry::File)
            archive_write_data(a, e.content.constData(), size_t(e.content.size()));
        archive_entry_free(entry);
    }
    // Closing is what completes the 7z file, so it has to happen before a test opens the archive.
    // It does so for an empty list too: failures() gets its archive without entries that way.
    archive_write_close(a);
    archive_write_free(a);
}

// An archive made by the real 7-Zip from a folder's contents.
void makeArchiveWith7zz(
    const QString &archive, const QString &folder, const QStringList &extra = {})
{
    QProcess zip;
    // 7zz is started inside the folder and told to add ".", so the stored names are relative to
    // it: sub/b.txt, not the path of a temporary folder. For the same reason the archive's own
    // path must be absolute, or it would be created inside the folder being packed.
    zip.setWorkingDirectory(folder);
    zip.start("7zz", QStringList { "a", "-bd", "-y", archive, "." } + extra);
    // False on a timeout and also when 7zz could not be started, so a machine without the program
    // fails here and not at the exit code, which means nothing until the process has ended.
    QVERIFY(zip.waitForFinished(Deadline::Program));
    QCOMPARE(zip.exitCode(), 0);
}

// The folder of the extraction records is not part of what the tests compare.
QMap<QString, QString> payload(const QString &root)
{
    // The keys are paths relative to the root, and a QMap returns them sorted. A test that
    // compares keys() with a list has to give its paths in that order: "sub", "sub/deeper",
    // "sub/deeper/c.txt".
    QMap<QString, QString> entries = snapshot(root);
    // erase returns the iterator behind the removed entry, so the loop must not step forward in
    // that case, or it would skip one. The match is on the start of the key: it covers the folder
    // itself and what lies below it, so a test should not give a file of its own a name that
    // begins the same way.
    for (auto it = entries.begin(); it != entries.end();) {
        if (it.key().startsWith("installerResources"))
            it = entries.erase(it);
        else
            ++it;
    }
    return entries;
}

// Reads a record in the form the operation writes it, one QStringList in a QDataStream, and keeps
// the order of the paths, which some tests check. A file that cannot be opened gives a marker and
// not an empty list, so it cannot pass for an empty record.
QStringList readDataFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return { "<unreadable>" };
    QDataStream in(&file);
    QStringList list;
    in >> list;
    return list;
}

} // namespace

// QtTest runs the private slots as tests, and one named like a test with _data at its end fills
// the rows for that test. Rows are built before the temporary folders of a test exist, so they
// write marks such as @T@, @W@, @A@ or @OUT@, and the test replaces these by real paths before it
// uses them.
class tst_ExtractArchiveOperation : public QObject
{
    Q_OBJECT

private:
    // A member, so that the archive in it outlives the single tests; the folder is deleted
    // together with the test object.
    QTemporaryDir m_archives;
    QString m_payload; // archive made by 7zz: a.txt, sub/b.txt, sub/deeper/c.txt, link -> a.txt

private slots:
    // Runs once before the tests. A child process started by runTestAsNobody goes through it as
    // well, so m_payload there names an archive that the child packed itself.
    void initTestCase()
    {
        const QString source = m_archives.filePath("source");
        writeFile(source + "/a.txt", "alpha");
        writeFile(source + "/sub/b.txt", "beta");
        writeFile(source + "/sub/deeper/c.txt", "gamma");
        // The link holds the bare name a.txt, so it resolves beside itself wherever the tree is
        // unpacked. The -snl switch below makes 7zz store it as a link and not as a copy of the
        // file it points to; performThenUndo_restoresTree relies on that when it expects "link
        // a.txt".
        QFile::link("a.txt", source + "/link");
        m_payload = m_archives.filePath("payload.7z");
        makeArchiveWith7zz(m_payload, source, { "-snl" });
    }

    // The relocation target belongs to the whole process and roundTrip_undoesInRelocatedFolder
    // sets it. QtTest calls this after each test and row, also after a failed one, so the setting
    // cannot reach the tests that follow.
    void cleanup() { Nuvex::Platform::setRelocationTarget(QString()); }

    // Folders unpacked read-only hold files that only root could delete: an uninstallation run
    // by the user who installed removes them all the same.
    void undo_asUserRemovesReadOnlyFolders()
    {
        // The variable tells the two runs of this function apart. Unset, it is the parent, which
        // prepares the folder and starts the child; set, it is the child, which performs and
        // undoes the operation as "nobody" and returns before the parent's part.
        const QByteArray childTarget = qgetenv("SANDREL_EXTRACT_TARGET");
        if (!childTarget.isEmpty()) {
            const QString target = QString::fromLocal8Bit(childTarget);
            Nuvex::ExtractArchiveOperation operation;
            operation.setArguments(
                { QString::fromLocal8Bit(qgetenv("SANDREL_EXTRACT_ARCHIVE")), target });
            QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
            // Makes sure the case is the one meant: if ro/sub had come out writable, the undo
            // would succeed without having to deal with a read-only folder. The test runs as
            // "nobody" because root may delete files from such a folder whatever its mode.
            QCOMPARE(QFileInfo(target + "/ro/sub").permissions() & QFile::WriteOwner,
                QFileDevice::Permissions());
            QVERIFY2(operation.undoOperation(), qPrintable(operation.errorString()));
            return;
        }
        QTemporaryDir dir;
        // The archive and the target both lie in a folder prepared for "nobody", so that the child
        // can read the one and create the other.
        const QString out = folderForNobody(dir);
        const QString archive = out + "/readonly-folder.7z";
        // The archive layer's fixture: made by 7zz from a tree with 0555 folders holding files.
        QVERIFY(QFile::copy(QDir::cleanPath(QStringLiteral(
                                SANDREL_TEST_DATA "/../../archive/data/readonly-folder.7z")),
            archive));
        const QString target = out + "/target";
        const QString failure = runTestAsNobody(QStringLiteral("undo_asUserRemovesReadOnlyFolders"),
            { { QStringLiteral("SANDREL_EXTRACT_ARCHIVE"), archive },
                { QStringLiteral("SANDREL_EXTRACT_TARGET"), target } });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Checked by the parent on the disk, in addition to the child's own result: the undo must
        // have removed the folder and not merely reported success.
        QVERIFY(!QFileInfo::exists(target + "/ro"));
    }

    void undo_failsWhenAPathOfItsOwnStays_data()
    {
        QTest::addColumn<QString>("rootOwned"); // a folder that "nobody" cannot change
        QTest::addColumn<QString>("goneBefore"); // deleted before the undo
        QTest::addColumn<QString>("failure"); // the start of the undo's error; empty: no failure
        QTest::addColumn<QStringList>("left");
        // Deleting a file needs write permission on the folder it lies in. With sub/deeper owned
        // by root, c.txt cannot go, and so neither can sub/deeper and sub above it; sub/b.txt,
        // a.txt and the link lie in folders of the user's and do go.
        QTest::newRow("a file that cannot be deleted")
            << "sub/deeper" << QString() << "Cannot remove \"@T@/sub/deeper/c.txt\": "
            << QStringList { "sub", "sub/deeper", "sub/deeper/c.txt" };
        // Here sub is root's, so nothing directly in it can be removed, while c.txt in the user's
        // sub/deeper can. The file sub/b.txt is deleted beforehand, as it would otherwise fail the
        // undo too and the error could name it instead of the folder.
        QTest::newRow("an empty folder that cannot be removed")
            << "sub"
            << "sub/b.txt"
            << "Cannot remove the empty folder \"@T@/sub/deeper\"."
            << QStringList { "sub", "sub/deeper" };
        // No folder is root's and one recorded file is missing. The empty failure text stands for
        // an undo that succeeds, and the empty list for a tree with nothing of the payload left.
        QTest::newRow("a file that is already gone")
            << QString() << "sub/deeper/c.txt" << QString() << QStringList();
    }

    // A path the extraction made that its undo cannot remove fails the undo, which names it and
    // keeps the record for another try; one that is already gone, or a folder that still holds
    // what is not the extraction's, is no failure.
    void undo_failsWhenAPathOfItsOwnStays()
    {
        const QByteArray childTarget = qgetenv("SANDREL_EXTRACT_TARGET");
        if (!childTarget.isEmpty()) {
            Nuvex::ExtractArchiveOperation operation;
            operation.setArguments({ m_payload, QString::fromLocal8Bit(childTarget) });
            // The child performs nothing. It gets the path of the record that the parent's
            // operation wrote and undoes from that alone, so the paths to delete come from the
            // record.
            operation.setValue("files", QString::fromLocal8Bit(qgetenv("SANDREL_EXTRACT_RECORD")));
            QFile result(QString::fromLocal8Bit(qgetenv("SANDREL_EXTRACT_RESULT")));
            QVERIFY(result.open(QIODevice::WriteOnly));
            const bool undone = operation.undoOperation();
            // A failing undo is what two of the rows expect, so it must not fail the child's test.
            // The child passes the error text through a file instead, and an empty file means that
            // the undo succeeded.
            result.write(undone ? QByteArray() : operation.errorString().toUtf8());
            return;
        }
        QFETCH(QString, rootOwned);
        QFETCH(QString, goneBefore);
        QFETCH(QString, failure);
        QFETCH(QStringList, left);
        QTemporaryDir dir;
        const QString out = folderForNobody(dir);
        const QString target = out + "/target";
        // The target of the extraction is the installation folder itself, so the record lies
        // inside the tree whose owners are changed below. The child can therefore read it, and
        // delete it after a successful undo.
        Nuvex::PackageManagerCore core;
        core.setValue("TargetDir", target);
        Nuvex::ExtractArchiveOperation operation(&core);
        operation.setArguments({ m_payload, target });
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        const QString record = operation.value("files").toString();
        if (!goneBefore.isEmpty())
            QVERIFY(QFile::remove(target + '/' + goneBefore));
        // The installation is the user's, but for one folder of root's in it.
        QDirIterator entries(target, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        // The iterator yields what lies below the target but not the target itself, which is why
        // the list starts with it. If it stayed root's, "nobody" could not remove a.txt or sub
        // from it.
        QStringList paths { target };
        while (entries.hasNext())
            paths.append(entries.next());
        for (const QString &path : qAsConst(paths)) {
            const bool roots = !rootOwned.isEmpty() && path == target + '/' + rootOwned;
            // lchown changes the link itself where chown would change the a.txt it points to. A
            // group of -1 leaves the group as it is. The one folder named by rootOwned gets user
            // and group 0, everything else goes to "nobody".
            QCOMPARE(::lchown(QFile::encodeName(path).constData(), roots ? 0 : nobodyUid(),
                         roots ? 0 : gid_t(-1)),
                0);
        }

        const QString resultFile = out + "/result";
        const QString child = runTestAsNobody(QStringLiteral("undo_failsWhenAPathOfItsOwnStays"),
            { { QStringLiteral("SANDREL_EXTRACT_TARGET"), target },
                { QStringLiteral("SANDREL_EXTRACT_RECORD"), record },
                { QStringLiteral("SANDREL_EXTRACT_RESULT"), resultFile } });
        QVERIFY2(child.isEmpty(), qPrintable(child));
        const QString error = QString::fromUtf8(readFile(resultFile));
        // The text before the replacement and the one after it are empty in the same rows, so
        // emptiness can still tell success from failure.
        failure.replace("@T@", target);
        if (failure.isEmpty())
            QVERIFY2(error.isEmpty(), qPrintable(error));
        else
            QVERIFY2(error.startsWith(failure), qPrintable(error));
        QCOMPARE(payload(target).keys(), left);
        // The record has to survive a failed undo, as a second try would have no list to work
        // from, and has to be gone after a successful one.
        QCOMPARE(QFileInfo::exists(record), !failure.isEmpty());
    }

    // What someone else put into a folder the extraction made keeps that folder and the ones
    // it lies in; the undo succeeds and names it once, at the folder that holds it.
    void undo_keepsFolderWithOthersFile_andSaysSoOnce()
    {
        QTemporaryDir dir;
        Nuvex::PackageManagerCore core;
        core.setValue("TargetDir", dir.path());
        const QString target = dir.filePath("unpacked");
        Nuvex::ExtractArchiveOperation operation(&core);
        operation.setArguments({ m_payload, target });
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        // Put there after the unpacking, so it is in no record. It lies two folders down to show
        // that sub stays as well, although it holds nothing foreign but sub/deeper.
        writeFile(target + "/sub/deeper/mine.txt", "mine");

        // Created after the extraction, so that it counts messages of the undo alone. Both sub and
        // sub/deeper stay, yet one "Kept" line is expected, for sub/deeper, the folder that holds
        // mine.txt directly.
        const MessageCapture messages;
        QVERIFY2(operation.undoOperation(), qPrintable(operation.errorString()));
        QCOMPARE(
            payload(target).keys(), (QStringList { "sub", "sub/deeper", "sub/deeper/mine.txt" }));
        QCOMPARE(readFile(target + "/sub/deeper/mine.txt"), QByteArray("mine"));
        QCOMPARE(messages.count("Kept "), 1);
        QVERIFY(messages.contains(
            QStringLiteral("Kept %1/sub/deeper: it holds what this undo does not remove: mine.txt")
                .arg(target)));
    }

    void performThenUndo_restoresTree()
    {
        QTemporaryDir target;
        // Makes sub a folder that existed before the extraction. The undo has to take b.txt and
        // deeper out of it but leave sub and own.txt, which the comparison with the earlier
        // snapshot shows.
        writeFile(target.filePath("sub/own.txt"), "mine"); // a folder the archive also fills
        const auto before = payload(target.path());

        Nuvex::PackageManagerCore core;
        core.setValue("TargetDir", target.path());
        Nuvex::ExtractArchiveOperation operation(&core);
        operation.setArguments({ m_payload, target.path() });
        // Both spies have to be in place before performOperation: the text is expected as the
        // first output of the step, and the progress has to end at exactly 1.0.
        QSignalSpy progress(&operation, &Nuvex::ExtractArchiveOperation::progressChanged);
        QSignalSpy output(&operation, &Nuvex::ExtractArchiveOperation::outputTextChanged);
        operation.backup();
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QCOMPARE(output.first().at(0).toString(), QString("Extracting \"payload.7z\""));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toDouble(), 1.0);
        QCOMPARE(readFile(target.filePath("sub/deeper/c.txt")), QByteArray("gamma"));
        QCOMPARE(describe(target.filePath("link")), QString("link a.txt"));

        // The record lies below the target directory, named after the archive's file and a
        // digest of where it lies, never after the folders above it.
        const QString dataFile = operation.value("files").toString();
        // The target's path is escaped because it may hold characters that mean something in a
        // pattern, and the pattern is anchored so that nothing may stand before or after it. The
        // folder is "_" because no component was set for this operation.
        QVERIFY2(QRegularExpression(
                     QRegularExpression::anchoredPattern(QRegularExpression::escape(target.path())
                         + "/installerResources/_/payload-[0-9a-f]{16}\\.txt"))
                     .match(dataFile)
                     .hasMatch(),
            qPrintable(dataFile));
        const QStringList recorded = readDataFile(dataFile);
        QVERIFY(recorded.contains("@RELOCATABLE_PATH@/sub/deeper"));
        QVERIFY(recorded.contains("@RELOCATABLE_PATH@/sub/deeper/c.txt"));
        // Files come before the folder that holds them, so that an undo going through the list
        // from its start finds a folder already emptied of what was unpacked into it.
        QVERIFY(recorded.indexOf("@RELOCATABLE_PATH@/sub/deeper/c.txt")
            < recorded.indexOf("@RELOCATABLE_PATH@/sub/deeper"));

        QVERIFY(operation.undoOperation());
        // payload leaves the records' folder out, so the two lines below check it separately: the
        // record itself is gone, while installerResources stays for other operations.
        QCOMPARE(payload(target.path()), before);
        QVERIFY(!QFileInfo::exists(dataFile));
        QVERIFY(QFileInfo(target.filePath("installerResources")).isDir());
    }

    void record_isNamedForEachArchive_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("record"); // a pattern below installerResources
        // The resource's path already names component C, so with the same component set the record
        // needs no digest: C/1.0data.7z becomes C/1.0data.txt. Just the last suffix is cut off,
        // and the dot in 1.0data stays.
        QTest::newRow("the component's own resource keeps its name") << "installer://C/1.0data.7z"
                                                                     << "C"
                                                                     << "C/1\\.0data\\.txt";
        // With no component set, the first part of the resource's path, C, gives the folder. An
        // archive that is a plain file has no such part, and its record goes below "_" as in
        // performThenUndo_restoresTree.
        QTest::newRow("a resource without a component keeps its name")
            << "installer://C/1.0data.7z" << QString() << "C/1\\.0data\\.txt";
        // The folder follows the component that runs the step, D, while the archive belongs to C.
        // The digest keeps the record apart from that of a resource of D's own with the same file
        // name, which would be D/1.0data.txt.
        QTest::newRow("another component's resource") << "installer://C/1.0data.7z"
                                                      << "D"
                                                      << "D/1\\.0data-[0-9a-f]{16}\\.txt";
        QTest::newRow("a file of the installation") << "@T@/pkg/x/nested.7z"
                                                    << "C"
                                                    << "C/nested-[0-9a-f]{16}\\.txt";
    }

    // The record's name depends on the archive, the component and the target, never on how deep
    // the archive lies.
    void record_isNamedForEachArchive()
    {
        QFETCH(QString, archive);
        QFETCH(QString, component);
        QFETCH(QString, record);
        QTemporaryDir target;
        archive.replace("@T@", target.path());
        if (!archive.startsWith("installer://")) {
            QDir().mkpath(QFileInfo(archive).absolutePath());
            QVERIFY(QFile::copy(m_payload, archive));
        }
        Nuvex::PackageManagerCore core;
        core.setValue("TargetDir", target.path());
        Nuvex::ExtractArchiveOperation operation(&core);
        operation.setArguments({ archive, target.filePath("out") });
        // A null string means that the value is not set at all, which is a case of its own and
        // differs from setting an empty component.
        if (!component.isNull())
            operation.setValue("component", component);
        // The installer:// archive does not exist here: the step fails, its record is written.
        operation.performOperation();
        const QString dataFile = operation.value("files").toString();
        QVERIFY2(QRegularExpression(
                     QRegularExpression::anchoredPattern(QRegularExpression::escape(target.path())
                         + "/installerResources/" + record))
                     .match(dataFile)
                     .hasMatch(),
            qPrintable(dataFile));
    }

    // Two archives of one file name in two folders, unpacked by two components into one folder:
    // each undo removes its own files and no other's, in either order.
    void record_twoArchivesOfOneName_undoEachOwnFiles_data()
    {
        QTest::addColumn<bool>("firstUndoneFirst");
        QTest::newRow("first undone first") << true;
        QTest::newRow("second undone first") << false;
    }

    void record_twoArchivesOfOneName_undoEachOwnFiles()
    {
        // Both operations unpack into the same folder from archives named nested.7z, so neither
        // the target nor the file name tells their records apart. If they shared one, the second
        // would replace the first, and an undo would delete the wrong file or none.
        QFETCH(bool, firstUndoneFirst);
        QTemporaryDir target;
        writeFile(target.filePath("x-source/x.txt"), "x");
        writeFile(target.filePath("y-source/y.txt"), "y");
        const QString xArchive = target.filePath("pkg/x/nested.7z");
        const QString yArchive = target.filePath("pkg/y/nested.7z");
        QDir().mkpath(target.filePath("pkg/x"));
        QDir().mkpath(target.filePath("pkg/y"));
        makeArchiveWith7zz(xArchive, target.filePath("x-source"));
        makeArchiveWith7zz(yArchive, target.filePath("y-source"));
        // Taken after the sources and archives were made, since these lie below the target too and
        // have to be in both snapshots.
        const auto before = payload(target.path());

        Nuvex::PackageManagerCore core;
        core.setValue("TargetDir", target.path());
        Nuvex::ExtractArchiveOperation x(&core);
        x.setArguments({ xArchive, target.filePath("unpacked") });
        x.setValue("component", "X");
        Nuvex::ExtractArchiveOperation y(&core);
        y.setArguments({ yArchive, target.filePath("unpacked") });
        y.setValue("component", "Y");
        QVERIFY2(x.performOperation(), qPrintable(x.errorString()));
        QVERIFY2(y.performOperation(), qPrintable(y.errorString()));
        QVERIFY(x.value("files").toString() != y.value("files").toString());

        Nuvex::ExtractArchiveOperation &first = firstUndoneFirst ? x : y;
        Nuvex::ExtractArchiveOperation &second = firstUndoneFirst ? y : x;
        const QString firstFile
            = target.filePath(firstUndoneFirst ? "unpacked/x.txt" : "unpacked/y.txt");
        const QString secondFile
            = target.filePath(firstUndoneFirst ? "unpacked/y.txt" : "unpacked/x.txt");
        QVERIFY(first.undoOperation());
        QVERIFY(!QFileInfo::exists(firstFile));
        QCOMPARE(readFile(secondFile), QByteArray(firstUndoneFirst ? "y" : "x"));
        QVERIFY(second.undoOperation());
        // The folder both filled was made by the first to unpack; undone while the other's file
        // was in it, it stayed, empty.
        auto after = payload(target.path());
        // x is performed first, so the folder unpacked is in its record and not in y's. Undoing x
        // first leaves it because of y.txt, and y's undo then has no claim on it. In the other
        // order x goes last and removes it. take removes the entry from the map, and its text must
        // begin with "dir", so a missing folder fails as well.
        if (firstUndoneFirst)
            QCOMPARE(after.take("unpacked").left(3), QString("dir"));
        QCOMPARE(after, before);
    }

    // A retried step writes its own record again instead of leaving the first behind.
    void record_retriedStepRewritesItsRecord()
    {
        QTemporaryDir target;
        Nuvex::PackageManagerCore core;
        core.setValue("TargetDir", target.path());
        Nuvex::ExtractArchiveOperation operation(&core);
        operation.setArguments({ m_payload, target.filePath("out") });
        QVERIFY(operation.performOperation());
        const QString first = operation.value("files").toString();
        // The second run meets the first run's files and the folder out already in place. The
        // single file beside the record shows that no second record was made, and the undo at the
        // end shows that the rewritten one still covers the folder, although the second run did
        // not create it.
        QVERIFY(operation.performOperation());
        QCOMPARE(operation.value("files").toString(), first);
        QCOMPARE(QDir(QFileInfo(first).absolutePath()).entryList(QDir::Files).size(), 1);
        QVERIFY(operation.undoOperation());
        QVERIFY(!QFileInfo::exists(target.filePath("out")));
    }

    // A record that another operation or an earlier run left under the name is not overwritten.
    void record_existingRecordIsNotOverwritten()
    {
        QTemporaryDir target;
        // This is the very name the record would get here: component C with its own resource
        // 1.0data.7z, as in the first row of record_isNamedForEachArchive. The operation has to
        // choose another and leave the content as it was.
        writeFile(target.filePath("installerResources/C/1.0data.txt"), "someone else's");
        const QString archive = target.filePath("1.0data.7z");
        QVERIFY(QFile::copy(m_payload, archive));
        Nuvex::PackageManagerCore core;
        core.setValue("TargetDir", target.path());
        Nuvex::ExtractArchiveOperation operation(&core);
        operation.setArguments({ "installer://C/1.0data.7z", target.filePath("out") });
        operation.setValue("component", "C");
        operation.performOperation();
        QVERIFY(operation.value("files").toString()
            != target.filePath("installerResources/C/1.0data.txt"));
        QCOMPARE(readFile(target.filePath("installerResources/C/1.0data.txt")),
            QByteArray("someone else's"));
    }

    void record_unwritableKeepsTheListInTheOperation_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("a file in place of the records' folder") << "file";
        QTest::newRow("a full disk") << "full";
    }

    // The record cannot be written (a full disk, a file in the way): the operation keeps the
    // list of unpacked files itself, leaves no partial record, and undo removes exactly those.
    void record_unwritableKeepsTheListInTheOperation()
    {
        QFETCH(QString, fault);
        QTemporaryDir work;
        const QString installed = work.filePath("installed");
        QDir().mkpath(installed);
        const QString target = work.filePath("target");
        writeFile(target + "/keep.txt", "keep");
        bool mounted = false;
        // Declared after the temporary folder, so it runs before that folder is deleted, which
        // could not work while something is mounted inside it. The flag keeps the row without a
        // mount from calling umount2, and MNT_DETACH lets the unmount succeed even if a file there
        // is still open.
        const auto unmount = qScopeGuard([&] {
            if (mounted)
                ::umount2(QFile::encodeName(installed).constData(), MNT_DETACH);
        });
        if (fault == "file") {
            writeFile(installed + "/installerResources", "in the way");
        } else {
            // Mounting needs privileges the test may not have, so a refusal skips the row. Just
            // the installation folder, where the record goes, is on the small file system; the
            // target lies outside it, so the unpacking itself has room.
            if (::mount("sandrel-full", QFile::encodeName(installed).constData(), "tmpfs", 0,
                    "size=64k")
                != 0) {
                QSKIP(qPrintable(
                    "cannot mount a tmpfs here: " + QString::fromLocal8Bit(strerror(errno))));
            }
            mounted = true;
            QFile filler(installed + "/filler");
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'f');
            // QFile buffers its writes, so write alone could report a full block that never
            // reached the file system. flush passes it on and fails once the 64 KiB are used up,
            // which ends the loop.
            while (filler.write(block) == block.size() && filler.flush()) { }
            filler.close();
        }
        // snapshot and not payload, because here the records' folder itself is in question:
        // neither it nor part of a record may appear after the failed write.
        const auto installedBefore = snapshot(installed);
        const auto targetBefore = snapshot(target);

        Nuvex::PackageManagerCore core;
        core.setValue("TargetDir", installed);
        Nuvex::ExtractArchiveOperation operation(&core);
        operation.setArguments({ m_payload, target });
        // The reason is the disk's own.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(fault == "full"
                    ? "^Cannot write the record of archive .*: No space left on device\\. The "
                      "operation keeps"
                    : "^Cannot write the record of archive"));
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        // The type of the "files" value tells the undo what it has: a string is the path of a
        // record, a string list holds the paths themselves. This case has to switch from the first
        // to the second.
        QCOMPARE(operation.value("files").type(), QVariant::StringList);
        QVERIFY(operation.value("files").toStringList().contains(
            QDir::toNativeSeparators(target + "/sub/deeper/c.txt")));
        QCOMPARE(snapshot(installed), installedBefore);

        // The list travels with the operation's stored form.
        Nuvex::ExtractArchiveOperation readBack(&core);
        QVERIFY(readBack.fromXml(operation.toXml().toString()));
        QVERIFY(readBack.undoOperation());
        QCOMPARE(snapshot(target), targetBefore);
        QCOMPARE(snapshot(installed), installedBefore);
    }

    // Between install and uninstall, whoever may write the target can put a link where an unpacked
    // folder was; undo deletes the recorded paths, and must not delete them through that link.
    void undo_neverDeletesThroughALinkPlacedInTheTarget()
    {
        QTemporaryDir target;
        QTemporaryDir victim;
        // The names match what the archive puts below sub. Once sub is a link to this folder, the
        // recorded paths sub/b.txt and sub/deeper/c.txt lead to these two files, and a plain
        // deletion by path would remove them.
        writeFile(victim.filePath("b.txt"), "victim's b");
        writeFile(victim.filePath("deeper/c.txt"), "victim's c");
        const auto victimBefore = snapshot(victim.path());

        Nuvex::PackageManagerCore core;
        core.setValue("TargetDir", target.path());
        Nuvex::ExtractArchiveOperation operation(&core);
        operation.setArguments({ m_payload, target.path() });
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));

        Nuvex::removeDirectory(target.filePath("sub"));
        QVERIFY(QFile::link(victim.path(), target.filePath("sub")));
        QVERIFY(operation.undoOperation());
        QCOMPARE(snapshot(victim.path()), victimBefore);
        // Shows that the undo did its work and did not merely stop at the link: a.txt lies
        // directly in the target and has to be gone.
        QVERIFY(!QFileInfo::exists(target.filePath("a.txt")));
    }

    void existingFile_isReplacedAndItsBackupGoesAfterSuccess()
    {
        QTemporaryDir target;
        writeFile(target.filePath("a.txt"), "old");
        // Takes the name under which the old a.txt would be moved aside, so the backup has to use
        // another one. After a success a.txt.tmpUpdate.0 must not be left, and the file that held
        // the first name must still have its content.
        writeFile(target.filePath("a.txt.tmpUpdate"), "taken");
        Nuvex::ExtractArchiveOperation operation;
        operation.setArguments({ m_payload, target.path() });
        QVERIFY(operation.performOperation());
        QCOMPARE(readFile(target.filePath("a.txt")), QByteArray("alpha"));
        QVERIFY(!QFileInfo::exists(target.filePath("a.txt.tmpUpdate.0")));
        QCOMPARE(readFile(target.filePath("a.txt.tmpUpdate")), QByteArray("taken"));
    }

    // The four rows spell one and the same folder, the target in the work folder, in different
    // ways. The checks in the test use the plain spelling throughout.
    void failedExtraction_movesExistingFileBack_data()
    {
        // However the target is written, the file moved aside and the paths the unpacking
        // reports must be the same paths, or the restored file stays recorded for undo.
        QTest::addColumn<QString>("targetArgument");
        QTest::newRow("plain") << "@W@/target";
        QTest::newRow("trailing slash") << "@W@/target/";
        QTest::newRow("double slash") << "@W@//target";
        QTest::newRow("dot component") << "@W@/./target/.";
    }

    void directoryInPlaceOfFile_isRefusedAndKept()
    {
        QTemporaryDir target;
        writeFile(target.filePath("a.txt/inside.txt"), "mine"); // a folder where a file goes
        const auto before = payload(target.path());
        Nuvex::ExtractArchiveOperation operation;
        operation.setArguments({ m_payload, target.path() });
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), 128);
        QCOMPARE(operation.errorString(),
            QString("Cannot replace directory \"%1\" by the file \"a.txt\" of archive \"%2\".")
                .arg(target.path() + "/a.txt", m_payload));
        // The folder must not be moved aside and queued for deletion the way a replaced file may
        // be. The tree is compared before the undo as well as after it, so the refused step itself
        // has to leave nothing unpacked behind.
        QVERIFY(operation.filesForDelayedDeletion().isEmpty());
        QCOMPARE(payload(target.path()), before);
        QVERIFY(operation.undoOperation());
        QCOMPARE(payload(target.path()), before);
    }

    void failedExtraction_movesExistingFileBack()
    {
        QFETCH(QString, targetArgument);
        // A stored (uncompressed) archive with one damaged byte fails its checksum on unpacking.
        QTemporaryDir work;
        // With -mx=0 the 200000 bytes are stored as they are, so offset 100000 falls in the middle
        // of them. Writing "y" over an "x" there leaves the archive's own structure intact: it
        // opens normally and fails while the entry is being unpacked, after the existing big.txt
        // has been moved aside.
        writeFile(work.filePath("src/big.txt"), QByteArray(200000, 'x'));
        const QString archive = work.filePath("broken.7z");
        makeArchiveWith7zz(archive, work.filePath("src"), { "-mx=0" });
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.seek(100000);
        file.write("y");
        file.close();

        const QString target = work.filePath("target");
        writeFile(target + "/big.txt", "precious",
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const auto before = payload(target);
        const QString previousCurrent = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));
        // The current folder belongs to the whole process. The guard sets it back even when a
        // check returns early, and before the work folder is deleted.
        auto restoreCurrent = qScopeGuard([&] { QDir::setCurrent(previousCurrent); });

        Nuvex::ExtractArchiveOperation operation;
        operation.setArguments({ archive, targetArgument.replace("@W@", work.path()) });
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), 128);
        QVERIFY2(operation.errorString().startsWith(
                     QString("Error while extracting archive \"%1\": ").arg(archive)),
            qPrintable(operation.errorString()));
        // The failing step itself has to bring the old file back, without waiting for an undo. The
        // record must then not name big.txt, because the undo below would delete the restored file
        // with the rest.
        QCOMPARE(payload(target), before);
        QVERIFY(!readDataFile(operation.value("files").toString())
                     .contains("@RELOCATABLE_PATH@/big.txt"));
        QVERIFY(operation.undoOperation());
        QCOMPARE(payload(target), before);
    }

    void undo_removesFoldersCreatedAboveTarget_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("firstCreated");
        // Here the folder installed exists and a, b and c do not. The undo has to go up as far as
        // a, the topmost folder the step created, and stop there, since keep.txt beside it is not
        // the step's.
        QTest::newRow("inside the installation") << "@W@/installed/a/b/c"
                                                 << "@W@/installed/a";
        QTest::newRow("outside the installation") << "@W@/elsewhere/a/b"
                                                  << "@W@/elsewhere";
        QTest::newRow("written with a trailing slash") << "@W@/installed/a/b/"
                                                       << "@W@/installed/a";
    }

    void undo_removesFoldersCreatedAboveTarget()
    {
        QFETCH(QString, target);
        QFETCH(QString, firstCreated);
        QTemporaryDir work;
        const QString installed = work.filePath("installed");
        writeFile(installed + "/keep.txt", "keep");
        target.replace("@W@", work.path());
        firstCreated.replace("@W@", work.path());
        const auto before = snapshot(work.path());

        Nuvex::PackageManagerCore core;
        core.setValue("TargetDir", installed);
        Nuvex::ExtractArchiveOperation operation(&core);
        operation.setArguments({ m_payload, target });
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QCOMPARE(readFile(target + "/sub/deeper/c.txt"), QByteArray("gamma"));
        const QStringList recorded = readDataFile(operation.value("files").toString());
        // Paths inside the installation are recorded relative to it: for a folder W/installed/a,
        // mid drops W/installed and keeps "/a", which gives @RELOCATABLE_PATH@/a. Paths outside
        // stay absolute, as they do not move with the installation.
        const QString relocated = firstCreated.startsWith(installed + '/')
            ? "@RELOCATABLE_PATH@" + firstCreated.mid(installed.size())
            : firstCreated;
        QVERIFY2(recorded.contains(relocated), qPrintable(recorded.join(", ")));
        // The topmost created folder has to be last, since it can be removed only when everything
        // below it is gone.
        QCOMPARE(recorded.last(), relocated);

        QVERIFY(operation.undoOperation());
        QVERIFY(!QFileInfo::exists(firstCreated));
        // Only the folder of the extraction records stays behind, empty.
        auto after = snapshot(work.path());
        QCOMPARE(after.take("installed/installerResources").left(3), QString("dir"));
        QCOMPARE(after, before);
    }

    void hostileArchive_failsAndWritesNothingOutside_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QString>("entryName");
        // The harmless ok.txt comes first and meets an existing ok.txt in the target. An entry may
        // thus have been replaced before the step fails, and the undo has to restore the old
        // content.
        QTest::newRow("parent reference")
            << QList<Entry> { { "ok.txt", "ok" }, { "../escape.txt", "bad" } } << "../escape.txt";
        // The folder d takes back the first "..", and the second one leaves the target. Looking at
        // the start of the name would not catch it.
        QTest::newRow("nested parent reference")
            << QList<Entry> { { "d/../../escape.txt", "bad" } } << "d/../../escape.txt";
        QTest::newRow("absolute path")
            << QList<Entry> { { "@OUT@/escape.txt", "bad" } } << "@OUT@/escape.txt";
        // No single name here looks wrong: "link" is an ordinary link entry and "link/escape.txt"
        // has no ".." in it. Just the order makes it leave the target, because the link is
        // unpacked first and the file would then go through it.
        QTest::newRow("through an unpacked link") << QList<Entry> { { "ok.txt", "ok" },
            { "link", {}, Entry::Link, "@OUT@" }, { "link/escape.txt", "bad" } }
                                                  << "link/escape.txt";
    }

    void hostileArchive_failsAndWritesNothingOutside()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(QString, entryName);
        QTemporaryDir work;
        const QString outside = work.filePath("outside");
        const QString target = work.filePath("target");
        QDir().mkpath(outside);
        QDir().mkpath(target);
        writeFile(target + "/ok.txt", "existing");
        // A file already waits where the absolute path and the link lead, so an overwrite would
        // show in the snapshot just as a new file would.
        writeFile(outside + "/escape.txt", "untouched");
        for (Entry &entry : entries) {
            entry.path.replace("@OUT@", outside);
            entry.linkTarget.replace("@OUT@", outside);
        }
        entryName.replace("@OUT@", outside);
        const QString archive = work.filePath("hostile.7z");
        writeArchive(archive, entries);
        const auto outsideBefore = snapshot(outside);
        const auto targetBefore = payload(target);

        Nuvex::ExtractArchiveOperation operation;
        operation.setArguments({ archive, target });
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), 128);
        QVERIFY2(operation.errorString().contains(entryName), qPrintable(operation.errorString()));
        QCOMPARE(snapshot(outside), outsideBefore);
        QVERIFY(operation.undoOperation());
        QCOMPARE(payload(target), targetBefore);
        QCOMPARE(snapshot(outside), outsideBefore);
    }

    void existingLinkInTarget_isNotFollowed()
    {
        QTemporaryDir work;
        const QString outside = work.filePath("outside");
        const QString target = work.filePath("target");
        writeFile(outside + "/f.txt", "untouched");
        QDir().mkpath(target);
        // Unlike the link in the hostile archive, this one was in the target before the step
        // began. The archive has just dir/f.txt, which would end up in the outside folder.
        QFile::link(outside, target + "/dir");
        const QString archive = work.filePath("a.7z");
        writeArchive(archive, { { "dir/f.txt", "bad" } });

        Nuvex::ExtractArchiveOperation operation;
        operation.setArguments({ archive, target });
        QVERIFY(!operation.performOperation());
        QVERIFY(operation.errorString().contains("dir/f.txt"));
        QCOMPARE(readFile(outside + "/f.txt"), QByteArray("untouched"));
        // Moving an existing file aside goes through the same path, so it too must not reach
        // through the link and rename the file outside.
        QVERIFY(!QFileInfo::exists(outside + "/f.txt.tmpUpdate"));
    }

    // A run performs its steps on worker threads, where the extraction unpacks on the thread
    // it is given; the main thread hands it on to one of its own.
    void cancelingTheRun_stopsExtractionAndUndoRemovesWhatWasWritten_data()
    {
        QTest::addColumn<bool>("onWorkerThread");
        QTest::newRow("main thread") << false;
        QTest::newRow("worker thread") << true;
    }

    void cancelingTheRun_stopsExtractionAndUndoRemovesWhatWasWritten()
    {
        QFETCH(bool, onWorkerThread);
        QTemporaryDir work;
        QByteArray block;
        // One MiB of the letters a to w in steps of 7, since 7919 % 23 is 7: a, h, o, v, f and so
        // on. The product passes the range of quint32 for large i and wraps, which is defined for
        // unsigned numbers.
        for (int i = 0; i < 1 << 20; ++i)
            block.append(char('a' + (quint32(i) * 7919u) % 23u));
        for (int i = 0; i < 40; ++i)
            writeFile(work.filePath(QString("src/f%1.bin").arg(i)), block + QByteArray::number(i));
        const QString archive = work.filePath("large.7z");
        // Forty files of about 1 MiB give the unpacking enough work for the cancel to arrive in
        // the middle of it. -ms=off packs them separately and not as one solid block, and -mx=1
        // keeps the packing quick.
        makeArchiveWith7zz(archive, work.filePath("src"), { "-mx=1", "-ms=off" });

        QTemporaryDir target;
        const auto before = payload(target.path());
        Nuvex::PackageManagerCore core;
        core.setValue("TargetDir", target.path());
        core.setStatus(Nuvex::PackageManagerCore::Running);
        Nuvex::ExtractArchiveOperation operation(&core);
        operation.setArguments({ archive, target.path() });
        // The first progress report cancels the run, so something is usually on the disk by then.
        // Naming core as the receiver makes Qt deliver the call in the core's thread, queued if
        // the signal comes from another one.
        connect(&operation, &Nuvex::ExtractArchiveOperation::progressChanged, &core,
            [&core] { core.setStatus(Nuvex::PackageManagerCore::Canceled); });
        if (onWorkerThread) {
            // The progress and the cancel travel between the threads as queued calls: this
            // thread turns its event loop meanwhile, as a run's main thread does.
            // The result is handed over through an atomic that the thread checker sees, not
            // through the future's own store (Qt's, which it cannot see).
            std::atomic<int> performed { -1 };
            QFuture<void> call = QtConcurrent::run(
                [&operation, &performed] { performed = operation.performOperation() ? 1 : 0; });
            QTRY_VERIFY(performed.load() != -1);
            // The atomic is set inside the call, a moment before the call ends. Waiting here makes
            // sure that the worker has left the lambda before the operation and the core are used
            // again and go out of scope.
            call.waitForFinished();
            QCOMPARE(performed.load(), 0);
        } else {
            QVERIFY(!operation.performOperation());
        }
        QCOMPARE(operation.error(), 128);
        // Where the cancel is noticed depends on timing, so either of the two beginnings is
        // accepted.
        QVERIFY(operation.errorString().startsWith("Error while extracting archive")
            || operation.errorString().startsWith("Extract for archive"));
        // A canceled step still has to write its record, or the undo would not know which of the
        // forty files were unpacked.
        QVERIFY(QFileInfo::exists(operation.value("files").toString()));

        // The status goes back to Running because the run still counts as canceled otherwise, and
        // the undo is to be tested by itself.
        core.setStatus(Nuvex::PackageManagerCore::Running);
        QVERIFY(operation.undoOperation());
        QCOMPARE(payload(target.path()), before);
    }

    void cancelingTheRunAsTheStepBegins_stopsExtractionBeforeItWrites_data()
    {
        QTest::addColumn<bool>("onWorkerThread");
        QTest::newRow("main thread") << false;
        QTest::newRow("worker thread") << true;
    }

    // A cancel that comes after the step began but before its unpacking reads the run's status
    // (the main thread turns its event loop while the thread it hands the unpacking to starts)
    // is a change of the status like any later one: nothing is unpacked.
    void cancelingTheRunAsTheStepBegins_stopsExtractionBeforeItWrites()
    {
        QFETCH(bool, onWorkerThread);
        QTemporaryDir work;
        const QString target = work.filePath("target");
        // Has the name of an entry in the archive, so even moving it aside before the unpacking
        // would change the tree that is compared below.
        writeFile(target + "/f.txt", "existing");
        const auto before = payload(target);
        const QString archive = work.filePath("small.7z");
        writeArchive(archive, { { "f.txt", "unpacked" }, { "g.txt", "unpacked" } });

        Nuvex::PackageManagerCore core;
        core.setValue("TargetDir", target);
        core.setStatus(Nuvex::PackageManagerCore::Running);
        Nuvex::ExtractArchiveOperation operation(&core);
        operation.setArguments({ archive, target });
        // Where the step announces itself, on the thread that performs it.
        connect(
            &operation, &Nuvex::ExtractArchiveOperation::outputTextChanged, &core,
            [&core] { core.setStatus(Nuvex::PackageManagerCore::Canceled); }, Qt::DirectConnection);
        // -1 means still running, 1 a success and 0 a failure, so the waiting loop can tell an
        // unfinished step from a failed one.
        std::atomic<int> performed { -1 };
        if (onWorkerThread) {
            QFuture<void> call = QtConcurrent::run(
                [&operation, &performed] { performed = operation.performOperation() ? 1 : 0; });
            QTRY_VERIFY(performed.load() != -1);
            call.waitForFinished();
        } else {
            performed = operation.performOperation() ? 1 : 0;
        }
        QCOMPARE(performed.load(), 0);
        QCOMPARE(operation.error(), 128);
        // Just one beginning is accepted here, unlike in the test before: the status has changed
        // before any entry is read, so the cancel cannot surface as an error in the middle of an
        // extraction.
        QVERIFY2(operation.errorString().startsWith("Extract for archive"),
            qPrintable(operation.errorString()));
        // Compared before the undo, since the undo would hide files that had been written after
        // all.
        QCOMPARE(payload(target), before);

        core.setStatus(Nuvex::PackageManagerCore::Running);
        QVERIFY(operation.undoOperation());
        QCOMPARE(payload(target), before);
    }

    void roundTrip_undoesInRelocatedFolder()
    {
        QTemporaryDir work;
        const QString installed = work.filePath("installed");
        QDir().mkpath(installed);
        writeFile(installed + "/keep.txt", "keep");
        const auto before = payload(installed);
        QString xml;
        {
            Nuvex::PackageManagerCore core;
            core.setValue("TargetDir", installed);
            Nuvex::ExtractArchiveOperation operation(&core);
            operation.setArguments({ m_payload, installed });
            QVERIFY(operation.performOperation());
            xml = operation.toXml().toString();
            // The stored form must not hold the folder's absolute path, as it would point to the
            // old place after the rename below. The first core and operation end with this scope,
            // so the XML alone carries over to the undo.
            QVERIFY(!xml.contains(installed));
        }
        const QString moved = work.filePath("moved");
        QVERIFY(QDir().rename(installed, moved));
        // Has to be set before fromXml and the undo, so that relocatable paths resolve to the new
        // folder. cleanup() takes it back.
        Nuvex::Platform::setRelocationTarget(moved);
        Nuvex::PackageManagerCore core;
        core.setValue("TargetDir", moved);
        Nuvex::ExtractArchiveOperation readBack(&core);
        QVERIFY(readBack.fromXml(xml));
        QVERIFY(readBack.undoOperation());
        QCOMPARE(payload(moved), before);
    }

    void undo_stringListValueDeletesExactlyThosePaths()
    {
        QTemporaryDir target;
        writeFile(target.filePath("x/one.txt"), "1");
        writeFile(target.filePath("two.txt"), "2");
        writeFile(target.filePath("data.txt"), "record-like");
        Nuvex::ExtractArchiveOperation operation;
        operation.setArguments({ m_payload, target.path() });
        // The value is the list itself, so no record is read. The files two.txt and data.txt lie
        // in the target but not in the list and have to stay, as does anything else the list does
        // not name.
        operation.setValue(
            "files", QStringList { target.filePath("x/one.txt"), target.filePath("x") });
        QVERIFY(operation.undoOperation());
        QVERIFY(!QFileInfo::exists(target.filePath("x")));
        QVERIFY(QFileInfo::exists(target.filePath("two.txt")));
        QVERIFY(QFileInfo::exists(target.filePath("data.txt")));
    }

    void undo_foldersGoAfterWhatTheyHold_data()
    {
        QTest::addColumn<QStringList>("recorded"); // in the record's order
        QTest::addColumn<QString>("usersFile"); // put there after the unpacking
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QString>("kept"); // the one "Kept" line
        const QStringList nested { "bin", "bin/sub", "bin/sub/tool", "bin/a.txt" };
        QTest::newRow("folder before its file")
            << QStringList { "bin", "bin/tool" } << QString() << QStringList() << QString();
        QTest::newRow("file before its folder")
            << QStringList { "bin/tool", "bin" } << QString() << QStringList() << QString();
        QTest::newRow("nested, folders first") << nested << QString() << QStringList() << QString();
        // mine.txt keeps bin/sub, and bin/sub keeps bin, so both are left, but the message names
        // bin/sub alone. The entries tool and a.txt are the run's and go.
        QTest::newRow("nested, the user's file deep inside")
            << nested << "bin/sub/mine.txt" << QStringList { "bin", "bin/sub", "bin/sub/mine.txt" }
            << "bin/sub: it holds what this undo does not remove: mine.txt";
    }

    // Whatever the order of the record, a folder is looked at only once what the run put into
    // it has gone: the undo removes it then, and names a folder as kept only when it stays,
    // with only what is not the run's.
    void undo_foldersGoAfterWhatTheyHold()
    {
        QFETCH(QStringList, recorded);
        QFETCH(QString, usersFile);
        QFETCH(QStringList, left);
        QFETCH(QString, kept);
        QTemporaryDir target;
        QStringList files;
        for (const QString &entry : qAsConst(recorded)) {
            const QString path = target.filePath(entry);
            // The rows give bare paths, so the name decides what is made: one with a dot or ending
            // in "tool" becomes a file, others become folders. In the row that lists the file
            // first, its folder exists already, and mkpath returns true for that as well.
            if (entry.contains('.') || entry.endsWith("tool"))
                writeFile(path, "run's");
            else
                QVERIFY(QDir().mkpath(path));
            files << path;
        }
        if (!usersFile.isEmpty())
            writeFile(target.filePath(usersFile), "mine");
        Nuvex::ExtractArchiveOperation operation;
        operation.setArguments({ m_payload, target.path() });
        operation.setValue("files", files);

        const MessageCapture messages;
        QVERIFY2(operation.undoOperation(), qPrintable(operation.errorString()));
        QCOMPARE(payload(target.path()).keys(), left);
        QCOMPARE(messages.count("Kept "), kept.isEmpty() ? 0 : 1);
        if (!kept.isEmpty())
            QVERIFY(messages.contains(QStringLiteral("Kept %1/%2").arg(target.path(), kept)));
    }

    void undo_folderWithAFileSystemMountedThere_isNoFailure_data()
    {
        QTest::addColumn<bool>("userFile");
        QTest::newRow("emptied by the undo") << false;
        QTest::newRow("holding a file of the user's") << true;
    }

    // A folder the extraction made that now has another file system mounted at it (a tmpfs
    // the user mounted inside the installation) stays where the mount holds it: the undo
    // removes what it unpacked there and succeeds.
    void undo_folderWithAFileSystemMountedThere_isNoFailure()
    {
        QFETCH(bool, userFile);
        QTemporaryDir target;
        const QString mounted = target.filePath("x");
        QVERIFY(QDir().mkpath(mounted));
        // Linux refuses to remove a folder that is a mount point, even an empty one, and that is
        // the refusal the undo has to accept. Without the right to mount there is nothing to test,
        // so the row is skipped.
        if (::mount("sandrel-undo", QFile::encodeName(mounted).constData(), "tmpfs",
                MS_NOSUID | MS_NODEV, "size=1m")
            != 0) {
            QSKIP("cannot mount a tmpfs here");
        }
        // Declared after the temporary folder, so the unmount comes first and the folder can then
        // be deleted.
        const auto unmount = qScopeGuard(
            [&mounted]() { ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH); });
        writeFile(target.filePath("x/one.txt"), "1");
        if (userFile)
            writeFile(target.filePath("x/mine.txt"), "the user's");
        Nuvex::ExtractArchiveOperation operation;
        operation.setArguments({ m_payload, target.path() });
        operation.setValue(
            "files", QStringList { target.filePath("x/one.txt"), target.filePath("x") });
        QVERIFY2(operation.undoOperation(), qPrintable(operation.errorString()));
        QVERIFY(!QFileInfo::exists(target.filePath("x/one.txt")));
        // With the user's file, x holds something foreign and is a mount point too; without it,
        // the mount alone keeps x. The undo succeeds in both rows and must leave mine.txt where
        // there is one.
        QCOMPARE(QFileInfo::exists(target.filePath("x/mine.txt")), userFile);
    }

    void undo_targetInsideBundleResolvesToBundlesFolder()
    {
        QTemporaryDir work;
        QDir(work.path()).mkpath("Tool.app/Contents/MacOS");
        writeFile(work.filePath("x.txt"), "x");
        writeFile(work.filePath("keep.txt"), "k");
        QDir().mkpath(work.filePath("installerResources/c"));
        {
            // The record is written in a scope of its own so that the file is flushed and closed
            // before the undo reads it.
            QFile record(work.filePath("installerResources/c/a.txt"));
            QVERIFY(record.open(QIODevice::WriteOnly));
            QDataStream out(&record);
            out << QStringList { "@RELOCATABLE_PATH@/x.txt" };
        }
        Nuvex::PackageManagerCore core;
        // The target lies inside Tool.app, but relocatable paths are meant from the folder that
        // holds the bundle. So @RELOCATABLE_PATH@/x.txt is x.txt beside Tool.app, and the record
        // is found in installerResources there.
        core.setValue("TargetDir", work.filePath("Tool.app/Contents/MacOS"));
        Nuvex::ExtractArchiveOperation operation(&core);
        operation.setArguments({ m_payload, work.filePath("Tool.app/Contents/MacOS") });
        operation.setValue("files", "@RELOCATABLE_PATH@/installerResources/c/a.txt");
        QVERIFY(operation.undoOperation());
        QVERIFY(!QFileInfo::exists(work.filePath("x.txt")));
        QVERIFY(QFileInfo::exists(work.filePath("keep.txt")));
        // Once its record is deleted, the component's folder is empty and goes as well, but
        // installerResources itself stays.
        QVERIFY(!QFileInfo::exists(work.filePath("installerResources/c")));
        QVERIFY(QFileInfo::exists(work.filePath("installerResources")));
    }

    void undo_missingDataFileWarnsAndSucceeds()
    {
        QTemporaryDir target;
        // Has the same name as an entry of the payload. Without a record the undo must not fall
        // back on the archive's contents to decide what to delete.
        writeFile(target.filePath("a.txt"), "a");
        const auto before = snapshot(target.path());
        Nuvex::ExtractArchiveOperation operation;
        operation.setArguments({ m_payload, target.path() });
        operation.setValue("files", target.filePath("installerResources/x/payload.txt"));
        // ignoreMessage also fails the test if the message does not come, so these two lines
        // demand both warnings and do not just silence them.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot open file .* for reading:"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot remove data file"));
        QVERIFY(operation.undoOperation());
        QCOMPARE(snapshot(target.path()), before);
    }

    void undo_damagedRecordTouchesNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("dataFile");
        QTest::newRow("arguments missing") << QStringList() << QByteArray();
        QTest::newRow("absurd entry count")
            << QStringList { "@T@/a.7z", "@T@" } << QByteArray("\xff\xff\xff\xf0", 4);
        // The length is passed because the data begins with a zero byte, at which QByteArray would
        // otherwise end the string.
        QTest::newRow("truncated entry")
            << QStringList { "@T@/a.7z", "@T@" } << QByteArray("\0\0\0\1\0\0\0\x20/x", 11);
    }

    void undo_damagedRecordTouchesNothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, dataFile);
        QTemporaryDir target;
        writeFile(target.filePath("a.txt"), "a");
        writeFile(target.filePath("installerResources/c/a.txt"), dataFile);
        const auto before = payload(target.path());
        for (QString &argument : arguments)
            argument.replace("@T@", target.path());
        Nuvex::ExtractArchiveOperation operation;
        operation.setArguments(arguments);
        operation.setValue("files", target.filePath("installerResources/c/a.txt"));
        // Matches a warning with any text, but one has to come: a damaged record may be survived,
        // not passed over in silence. The undo still reports success, so that an uninstallation
        // can go on.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("."));
        QVERIFY(operation.undoOperation());
        QCOMPARE(payload(target.path()), before);
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("one argument")
            << QStringList { "@A@/x.7z" } << 1
            << "Invalid arguments in Extract: 1 arguments given, exactly 2 arguments expected.";
        // Neither x.zip nor none.7z exists, yet their errors differ: the handler is chosen before
        // the file is opened. The expected text quotes a function signature, so it has to follow
        // if the message's signature changes.
        QTest::newRow("no handler")
            << QStringList { "@A@/x.zip", "@T@" } << 128
            << "Could not create handler object for archive \"@A@/x.zip\": \"void "
               "Nuvex::ExtractArchiveOperation::Worker::run()\".";
        QTest::newRow("missing archive") << QStringList { "@A@/none.7z", "@T@" } << 128
                                         << "Cannot open archive \"@A@/none.7z\" for reading: ";
        QTest::newRow("no entries") << QStringList { "@A@/empty.7z", "@T@" } << 128
                                    << "Error while reading contents of archive \"@A@/empty.7z\": ";
    }

    void failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, message);
        QTemporaryDir archives;
        QTemporaryDir target;
        writeArchive(archives.filePath("empty.7z"), {});
        for (QString &argument : arguments)
            argument.replace("@A@", archives.path()).replace("@T@", target.path());
        // Just the start of the message is compared below, because what follows the last colon is
        // the reason given for the single failure and may vary with the system.
        message.replace("@A@", archives.path());
        Nuvex::ExtractArchiveOperation operation;
        operation.setArguments(arguments);
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), code);
        QVERIFY2(operation.errorString().startsWith(message), qPrintable(operation.errorString()));
        // A step that fails this early must leave nothing in the target, and this is checked
        // without an undo.
        QVERIFY(payload(target.path()).isEmpty());
    }
};

// Guiless gives the tests a QCoreApplication and so an event loop without a display. The class
// with Q_OBJECT is defined in a .cpp file, so the .moc file has to be included after it.
QTEST_GUILESS_MAIN(tst_ExtractArchiveOperation)
#include "tst_extractarchiveoperation.moc"
