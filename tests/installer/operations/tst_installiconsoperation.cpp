/*
 * Runs the icon installation operation on real folders in temporary directories and checks what it
 * leaves on disk. A typical test builds a source tree, performs the operation, and compares a
 * snapshot of the folders with one taken earlier, often after an undo. The operation keeps its
 * record of moved files, created folders and backups in named values; undo works from that record,
 * also when another object has restored it from XML. One test lets the operation find the user's
 * icons folder itself, while those using the shared fixture preset it.
 */
#include "../../helpers/operations/operationtesthelpers.h"

#include "installer/core/packagemanagercore.h"
#include "installer/operations/installiconsoperation.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using LumoUpdater::UpdateOperation;
using Nuvex::InstallIconsOperation;
using Nuvex::PackageManagerCore;
using OperationTest::readFile;
using OperationTest::snapshot;
using OperationTest::writeFile;

namespace {

// An icon tree to install and an icons folder that already exists, side by side.
struct Trees
{
    QTemporaryDir dir;
    QString source() const { return dir.filePath(QStringLiteral("source")); }
    QString icons() const { return dir.filePath(QStringLiteral("icons")); }

    // The icons folder exists from the start, so it is not among the folders an operation creates,
    // and a test that installs nothing still finds it in a snapshot.
    Trees() { QDir().mkpath(icons()); }

    void add(const QString &relative, const QByteArray &content)
    {
        writeFile(source() + QLatin1Char('/') + relative, content);
    }

    // The operation uses the prepared icons folder instead of searching for one.
    void prepare(InstallIconsOperation &operation, const QStringList &arguments) const
    {
        operation.setArguments(arguments);
        operation.setValue(QStringLiteral("directory"), icons());
    }
};

} // namespace

class tst_InstallIconsOperation : public QObject
{
    Q_OBJECT

private slots:
    void name() { QCOMPARE(InstallIconsOperation(nullptr).name(), QStringLiteral("InstallIcons")); }

    void perform_movesTreeIntoUsersIconsFolder()
    {
        QTemporaryDir home;
        ::chmod(QFile::encodeName(home.path()).constData(), 0777);
        const QString source = home.filePath(QStringLiteral("payload/icons"));
        writeFile(source + QLatin1String("/hicolor/48x48/apps/tool.png"), "png bytes");
        // The move runs under another user id, which must be able to create, rename and remove
        // entries here. QTemporaryDir gives access to its owner only, and the payload folders were
        // made by root, so each level is opened up.
        for (const QString &dir : { QStringLiteral("payload"), QStringLiteral("payload/icons"),
                 QStringLiteral("payload/icons/hicolor"),
                 QStringLiteral("payload/icons/hicolor/48x48"),
                 QStringLiteral("payload/icons/hicolor/48x48/apps") }) {
            ::chmod(QFile::encodeName(home.filePath(dir)).constData(), 0777);
        }

        // Saved for restoring later. qgetenv gives an empty array both for an unset and for an
        // empty variable, so whether XDG_DATA_HOME existed is kept separately.
        const QByteArray oldHome = qgetenv("HOME");
        const bool hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
        // With XDG_DATA_HOME unset, the user's data folder falls back to .local/share below HOME,
        // which here is the temporary folder.
        qputenv("HOME", QFile::encodeName(home.path()));
        qunsetenv("XDG_DATA_HOME");

        InstallIconsOperation operation(nullptr);
        operation.setArguments({ source });
        // Without administrator rights (the tests run as root, and root's icons go to the system).
        QVERIFY(::seteuid(65534) == 0);
        // The result is only stored here. QVERIFY returns from the function on failure, and doing
        // that now would leave the process with the wrong user id and HOME for the tests that
        // follow.
        const bool performed = operation.performOperation();
        QVERIFY(::seteuid(0) == 0);
        qputenv("HOME", oldHome);
        if (hadDataHome)
            qputenv("XDG_DATA_HOME", oldDataHome);

        QVERIFY2(performed, qPrintable(operation.errorString()));
        const QString icons = home.filePath(QStringLiteral(".local/share/icons"));
        QCOMPARE(operation.targetDirectory(), icons);
        const QString installed = icons + QLatin1String("/hicolor/48x48/apps/tool.png");
        QCOMPARE(readFile(installed), QByteArray("png bytes"));
        QVERIFY(!QFileInfo::exists(source));
        // Deepest folder first, which is the order in which undo can remove them: apps, then
        // 48x48, then hicolor.
        QCOMPARE(operation.value(QStringLiteral("createddirectories")).toStringList(),
            QStringList({ icons + QLatin1String("/hicolor/48x48/apps"),
                icons + QLatin1String("/hicolor/48x48"), icons + QLatin1String("/hicolor") }));
        // A flat list of pairs, the old path followed by the new one, so one moved file gives two
        // entries.
        QCOMPARE(operation.value(QStringLiteral("files")).toStringList(),
            QStringList({ source + QLatin1String("/hicolor/48x48/apps/tool.png"), installed }));

        QVERIFY(operation.undoOperation());
        QCOMPARE(snapshot(icons), (QMap<QString, QString>()));
        QCOMPARE(readFile(source + QLatin1String("/hicolor/48x48/apps/tool.png")),
            QByteArray("png bytes"));
    }

    // The prefix replaces the file name up to the dash, or up to the first dot when there is no
    // dash. With "acme", "tool-editor.png" becomes "acme-editor.png" and "app.icon.png" becomes
    // "acme.icon.png".
    void perform_vendorPrefix_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("installed");
        QTest::newRow("dash") << "apps/tool-editor.png"
                              << "apps/acme-editor.png";
        QTest::newRow("no dash") << "apps/tool.png"
                                 << "apps/acme.png";
        QTest::newRow("two dots") << "apps/app.icon.png"
                                  << "apps/acme.icon.png";
    }

    void perform_vendorPrefix()
    {
        QFETCH(QString, file);
        QFETCH(QString, installed);
        Trees trees;
        trees.add(file, "icon");
        InstallIconsOperation operation(nullptr);
        trees.prepare(operation, { trees.source(), QStringLiteral("acme") });
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        // The descriptions are read from the installed tree itself, so this comparison pins down
        // which paths exist and no others; the content is checked separately below.
        QMap<QString, QString> expected;
        expected.insert(QStringLiteral("apps"), OperationTest::describe(trees.icons() + "/apps"));
        expected.insert(installed, OperationTest::describe(trees.icons() + '/' + installed));
        QCOMPARE(snapshot(trees.icons()), expected);
        QCOMPARE(readFile(trees.icons() + '/' + installed), QByteArray("icon"));
    }

    // Two source files that map to one name must be refused. In the first row "tool-editor.png"
    // and "other-editor.png" both become "acme-editor.png"; in the second, "a.png" and "b.png"
    // have no dash and both become "acme.png". The extra "keep.svg" collides with nothing and
    // still has to stay where it is.
    void perform_vendorPrefixGivingTwoFilesOneName_failsBeforeWriting_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("installed");
        QTest::newRow("same part after the dash")
            << QStringList { "apps/tool-editor.png", "apps/other-editor.png", "apps/keep.svg" }
            << "apps/acme-editor.png";
        QTest::newRow("no dash in either") << QStringList { "a.png", "b.png" } << "acme.png";
        QTest::newRow("in a nested folder")
            << QStringList { "hicolor/48x48/apps/x-tool.png", "hicolor/48x48/apps/y-tool.png" }
            << "hicolor/48x48/apps/acme-tool.png";
    }

    void perform_vendorPrefixGivingTwoFilesOneName_failsBeforeWriting()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, installed);
        Trees trees;
        for (const QString &file : qAsConst(files))
            trees.add(file, file.toUtf8());
        const QMap<QString, QString> before = snapshot(trees.dir.path());

        InstallIconsOperation operation(nullptr);
        trees.prepare(operation, { trees.source(), QStringLiteral("acme") });
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), int(UpdateOperation::ErrorOperationFailed));
        const QString text = operation.errorString();
        QVERIFY2(text.contains(QStringLiteral("\"%1\".").arg(installed)), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("\"%1/%2\"").arg(trees.source(), files.at(0))),
            qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("\"%1/%2\"").arg(trees.source(), files.at(1))),
            qPrintable(text));
        QCOMPARE(snapshot(trees.dir.path()), before);
        // No move was recorded, so the undo below has nothing to reverse and must succeed without
        // touching the disk.
        QCOMPARE(operation.value(QStringLiteral("files")), QVariant());

        QVERIFY(operation.undoOperation());
        QCOMPARE(snapshot(trees.dir.path()), before);
    }

    // Covers the three things undo has to put back: a replaced icon, the folders that were added,
    // and the emptied source tree.
    void undo_restoresIconsFolderIncludingReplacedIcon()
    {
        Trees trees;
        writeFile(trees.icons() + QLatin1String("/hicolor/48x48/apps/tool.png"), "old icon",
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        writeFile(trees.icons() + QLatin1String("/hicolor/index.theme"), "[Icon Theme]\n");
        trees.add(QStringLiteral("hicolor/48x48/apps/tool.png"), "new icon");
        trees.add(QStringLiteral("hicolor/scalable/apps/tool.svg"), "<svg/>");
        const QMap<QString, QString> iconsBefore = snapshot(trees.icons());
        const QMap<QString, QString> sourceBefore = snapshot(trees.source());

        InstallIconsOperation operation(nullptr);
        trees.prepare(operation, { trees.source() });
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        const QString target = trees.icons() + QLatin1String("/hicolor/48x48/apps/tool.png");
        QCOMPARE(readFile(target), QByteArray("new icon"));
        // Like the file list, this is a flat pair: the target that was replaced, then the path of
        // its copy, which lies beside it with ".tmp." and more appended.
        const QStringList backups = operation.value(QStringLiteral("backupfiles")).toStringList();
        QCOMPARE(backups.size(), 2);
        QCOMPARE(backups.at(0), target);
        QVERIFY(backups.at(1).startsWith(target + QLatin1String(".tmp.")));
        QCOMPARE(readFile(backups.at(1)), QByteArray("old icon"));
        // All files have been moved out, and the emptied source folders are removed with them;
        // undo therefore has to create the folders again.
        QVERIFY(!QFileInfo::exists(trees.source()));

        // Undone by a maintenance tool from the persisted record.
        InstallIconsOperation restored(nullptr);
        // The new object gets no arguments or values of its own, so whatever undo needs must have
        // survived in the XML.
        QVERIFY(restored.fromXml(operation.toXml().toString()));
        QVERIFY(restored.undoOperation());
        QCOMPARE(snapshot(trees.icons()), iconsBefore);
        QCOMPARE(snapshot(trees.source()), sourceBefore);
    }

    // Whoever can write the icons folder may swap one of its folders for a link before an
    // uninstallation: undo must not move away or overwrite the files behind that link.
    void undo_neverWorksThroughALinkPlacedInTheIconsFolder()
    {
        Trees trees;
        // This icon gets replaced, so undo has a backup to restore as well as files to move back,
        // and both kinds of step would go through the apps folder.
        writeFile(trees.icons() + QLatin1String("/hicolor/48x48/apps/tool.png"), "old icon");
        trees.add(QStringLiteral("hicolor/48x48/apps/tool.png"), "new icon");
        trees.add(QStringLiteral("hicolor/48x48/apps/other.png"), "other icon");
        // The names match the installed icons. A path such as apps/tool.png therefore leads to an
        // existing file once apps is a link to this folder.
        writeFile(trees.dir.filePath(QStringLiteral("victim/tool.png")), "victim's tool");
        writeFile(trees.dir.filePath(QStringLiteral("victim/other.png")), "victim's other");
        const QMap<QString, QString> victimBefore
            = snapshot(trees.dir.filePath(QStringLiteral("victim")));

        InstallIconsOperation operation(nullptr);
        trees.prepare(operation, { trees.source() });
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        const QString apps = trees.icons() + QLatin1String("/hicolor/48x48/apps");
        QVERIFY(QDir(apps).removeRecursively());
        QVERIFY(QFile::link(trees.dir.filePath(QStringLiteral("victim")), apps));

        // Undo reports success here although the installed icons are gone; what counts is that the
        // linked folder is unchanged.
        QVERIFY(operation.undoOperation());
        QCOMPARE(snapshot(trees.dir.filePath(QStringLiteral("victim"))), victimBefore);
    }

    // A failing perform reverses its own moves before it returns. The icons folder and the source
    // must match their snapshots straight after the failure, before undo is called.
    void perform_failureHalfWayUndoesItselfAndStaysUndone()
    {
        Trees trees;
        for (int i = 1; i <= 4; ++i)
            trees.add(QStringLiteral("apps/icon%1.png").arg(i), QByteArray::number(i));
        trees.add(QStringLiteral("zzz.png"), "z");
        // A folder where one icon should go: the icon cannot be copied aside or replaced.
        writeFile(trees.icons() + QLatin1String("/zzz.png/inside"), "in the way");
        const QMap<QString, QString> iconsBefore = snapshot(trees.icons());
        const QMap<QString, QString> sourceBefore = snapshot(trees.source());

        InstallIconsOperation operation(nullptr);
        trees.prepare(operation, { trees.source() });
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), int(UpdateOperation::ErrorOperationFailed));
        QVERIFY2(operation.errorString().startsWith(
                     QStringLiteral("Cannot backup file \"%1/zzz.png\": ").arg(trees.icons())),
            qPrintable(operation.errorString()));
        QCOMPARE(snapshot(trees.icons()), iconsBefore);
        QCOMPARE(snapshot(trees.source()), sourceBefore);

        // The core undoes a failed step again during rollback: nothing may change then.
        QVERIFY(operation.undoOperation());
        QCOMPARE(snapshot(trees.icons()), iconsBefore);
        QCOMPARE(snapshot(trees.source()), sourceBefore);
    }

    void perform_stopsWhenRunIsCanceled()
    {
        Trees trees;
        for (int i = 1; i <= 4; ++i)
            trees.add(QStringLiteral("icon%1.png").arg(i), QByteArray::number(i));
        const QMap<QString, QString> iconsBefore = snapshot(trees.icons());
        const QMap<QString, QString> sourceBefore = snapshot(trees.source());

        PackageManagerCore core;
        core.setStatus(PackageManagerCore::Running);
        InstallIconsOperation operation(&core);
        trees.prepare(operation, { trees.source() });
        int entries = 0;
        // The signal serves as a progress marker: one output text comes per icon, so the second
        // one cancels while two of the four files are still in place.
        connect(&operation, &InstallIconsOperation::outputTextChanged, this, [&]() {
            if (++entries == 2)
                core.setCanceled();
        });
        // Cancelling is not a failure: perform returns true with no error after stopping early,
        // and the partial work is left for undo.
        QVERIFY(operation.performOperation());
        QCOMPARE(operation.error(), int(UpdateOperation::ErrorNone));
        // Two moved files at two paths each make four entries; the other two files stay in the
        // source.
        QCOMPARE(operation.value(QStringLiteral("files")).toStringList().size(), 4);
        QCOMPARE(QDir(trees.source()).entryList(QDir::Files).size(), 2);
        QCOMPARE(QDir(trees.icons()).entryList(QDir::Files).size(), 2);

        QVERIFY(operation.undoOperation());
        QCOMPARE(snapshot(trees.icons()), iconsBefore);
        QCOMPARE(snapshot(trees.source()), sourceBefore);
    }

    void undo_leavesFolderThatHoldsOtherFiles()
    {
        Trees trees;
        trees.add(QStringLiteral("apps/tool.png"), "icon");
        InstallIconsOperation operation(nullptr);
        trees.prepare(operation, { trees.source() });
        QVERIFY(operation.performOperation());
        writeFile(trees.icons() + QLatin1String("/apps/other.png"), "other product");
        // Qt Test fails a test when an expected message never arrives, so both warnings are
        // required and not merely tolerated.
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QStringLiteral("Undo of operation InstallIcons with "
                                      "arguments %1 had some problems.")
                           .arg(trees.source())));
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QStringLiteral("Cannot remove directory \"%1/apps\".").arg(trees.icons())));
        // A folder that cannot be removed yields warnings only; undo still returns true and still
        // moves the icon back.
        QVERIFY(operation.undoOperation());
        QCOMPARE(readFile(trees.icons() + QLatin1String("/apps/other.png")),
            QByteArray("other product"));
        QVERIFY(!QFileInfo::exists(trees.icons() + QLatin1String("/apps/tool.png")));
        QCOMPARE(readFile(trees.source() + QLatin1String("/apps/tool.png")), QByteArray("icon"));
    }

    void perform_wrongArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("none") << QStringList()
                              << "Invalid arguments in InstallIcons: 0 arguments given, 1 or 2 "
                                 "arguments expected in the form: <source path> [vendor prefix].";
        QTest::newRow("three") << QStringList { "a", "b", "c" }
                               << "Invalid arguments in InstallIcons: 3 arguments given, 1 or 2 "
                                  "arguments expected in the form: <source path> [vendor prefix].";
        // One argument passes the count check, so this row reaches the separate check for an empty
        // path.
        QTest::newRow("empty source")
            << QStringList { "" } << "Invalid Argument: source directory must not be empty.";
    }

    void perform_wrongArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, errorText);
        Trees trees;
        InstallIconsOperation operation(nullptr);
        trees.prepare(operation, arguments);
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), int(UpdateOperation::ErrorInvalidArgument));
        QCOMPARE(operation.errorString(), errorText);
        // Only the prepared icons folder may be there, since no source tree was added and a
        // rejected call must create nothing.
        QCOMPARE(snapshot(trees.dir.path()).keys(), QStringList { QStringLiteral("icons") });
    }
};

QTEST_GUILESS_MAIN(tst_InstallIconsOperation)
#include "tst_installiconsoperation.moc"
