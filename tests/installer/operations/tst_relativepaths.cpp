// No operation hands the file system a path relative to the process's working folder: perform
// refuses before it changes anything, naming the path, and backup and undo of a recorded step
// whose path is relative (an installation made before this rule) touch nothing there.

#include "../../helpers/operations/operationtesthelpers.h"

#include "installer/startup/init.h"
#include "lumotools/operations/updateoperation.h"
#include "lumotools/operations/updateoperationfactory.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace OperationTest;
using LumoUpdater::UpdateOperation;

// Each row uses two operations of the same kind. The first goes through backup and
// performOperation and must refuse. The second is never performed: it gets the arguments and what
// a record would hold, and is then undone. Snapshots of a working folder and of an absolute folder
// are compared after both halves, so a file made, changed or removed in either one fails the row.
class tst_RelativePaths : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the rows, which then create their operations by name through the factory.
    void initTestCase() { Nuvex::init(); }

    void relativePath_refusedAndNothingTouched_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("arguments"); // @A@: an absolute folder of the test
        // The path exactly as the error message must quote it: "./tool" keeps its dot, and it is
        // not resolved against the working folder first.
        QTest::addColumn<QString>("relative");
        // Only the second operation, the one that is undone, gets these values.
        QTest::addColumn<QVariantMap>("values"); // what an older run may have recorded

        const QVariantMap none;
        QTest::newRow("Copy, destination")
            << "Copy" << QStringList { "@A@/source.txt", "mine.txt" } << "mine.txt" << none;
        QTest::newRow("Copy, source")
            << "Copy" << QStringList { "mine.txt", "@A@/copy.txt" } << "mine.txt" << none;
        QTest::newRow("Move") << "Move" << QStringList { "mine.txt", "@A@/moved.txt" } << "mine.txt"
                              << none;
        QTest::newRow("Delete") << "Delete" << QStringList { "mine.txt" } << "mine.txt" << none;
        // The recorded folder also exists in the working folder with the user's files in it, so an
        // undo that resolved it there would hit them.
        QTest::newRow("Mkdir") << "Mkdir" << QStringList { "Product Menu/new" }
                               << "Product Menu/new"
                               << QVariantMap { { "createddir", "Product Menu" } };
        // The working folder does hold an empty folder of this name, so a perform that went ahead
        // would find something to remove.
        QTest::newRow("Rmdir") << "Rmdir" << QStringList { "empty" } << "empty"
                               << QVariantMap { { "removed", true } };
        QTest::newRow("AppendFile")
            << "AppendFile" << QStringList { "mine.txt", "more" } << "mine.txt" << none;
        QTest::newRow("PrependFile")
            << "PrependFile" << QStringList { "mine.txt", "more" } << "mine.txt" << none;
        // The archive is never created, so the refusal has to come from the check of the target
        // path and not from a failed attempt to open the archive. The recorded file has a namesake
        // in the working folder that undo must leave alone.
        QTest::newRow("Extract, target")
            << "Extract" << QStringList { "@A@/archive.7z", "unpacked" } << "unpacked"
            << QVariantMap { { "files", QStringList { "Product Menu/App.lnk" } } };
        QTest::newRow("CopyDirectory")
            << "CopyDirectory" << QStringList { "@A@/folder", "Product Menu" } << "Product Menu"
            << QVariantMap { { "files", QStringList() } };
        QTest::newRow("SimpleMoveFile")
            << "SimpleMoveFile" << QStringList { "mine.txt", "@A@/moved.txt" } << "mine.txt"
            << none;
        QTest::newRow("CreateLink, link")
            << "CreateLink" << QStringList { "Product Menu/link", "@A@/source.txt" }
            << "Product Menu/link" << none;
        // Here the link itself is absolute and only its target is relative; the snapshot of the
        // absolute folder shows that no link was left there.
        QTest::newRow("CreateLink, target")
            << "CreateLink" << QStringList { "@A@/link", "mine.txt" } << "mine.txt" << none;
        QTest::newRow("Replace") << "Replace" << QStringList { "mine.txt", "mine", "theirs" }
                                 << "mine.txt" << none;
        QTest::newRow("LineReplace")
            << "LineReplace" << QStringList { "mine.txt", "mine", "theirs" } << "mine.txt" << none;
        // The path is given as a "path=" argument, but the message must name the bare
        // "settings.ini".
        QTest::newRow("Settings") << "Settings"
                                  << QStringList { "path=settings.ini", "method=set", "key=a",
                                         "value=b" }
                                  << "settings.ini" << none;
        QTest::newRow("GlobalConfig, file")
            << "GlobalConfig" << QStringList { "settings.ini", "a", "b" } << "settings.ini" << none;
        // The recorded folder is absolute and empty, so it could be removed without trouble; undo
        // must still leave it, because the shortcut's own path is relative.
        QTest::newRow("CreateShortcut")
            << "CreateShortcut" << QStringList { "@A@/source.txt", "Product Menu/App.lnk" }
            << "Product Menu/App.lnk"
            << QVariantMap { { "createddirs", QStringList { "@A@/Product Menu" } } };
        QTest::newRow("InstallIcons")
            << "InstallIcons" << QStringList { "icons" } << "icons" << none;
        // A program that leaves a trace where it runs; undo must not run it either.
        QTest::newRow("Execute, program")
            << "Execute" << QStringList { "./tool", "UNDOEXECUTE", "./tool" } << "./tool" << none;
        // The program is absolute and only its working folder is relative. That folder exists, so
        // a command that did start, for perform or for undo, would leave ran.txt in it.
        QTest::newRow("Execute, working folder")
            << "Execute"
            << QStringList { "/bin/sh", "-c", "echo ran > ran.txt", "workingdirectory=empty",
                   "UNDOEXECUTE", "/bin/sh", "-c", "echo ran > ran.txt", "workingdirectory=empty" }
            << "empty" << none;
        // A bare program name counts as a relative path too; it is not looked up in the search
        // path.
        QTest::newRow("ConsumeOutput")
            << "ConsumeOutput" << QStringList { "ToolOutput", "tool" } << "tool" << none;
        QTest::newRow("CreateLocalRepository")
            << "CreateLocalRepository" << QStringList { "@A@/installer", "repository" }
            << "repository" << none;
    }

    void relativePath_refusedAndNothingTouched()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, arguments);
        QFETCH(QString, relative);
        QFETCH(QVariantMap, values);

        QTemporaryDir absolute;
        writeFile(absolute.filePath("source.txt"), "source");
        writeFile(absolute.filePath("folder/inside.txt"), "inside");
        QVERIFY(QDir().mkpath(absolute.filePath("Product Menu")));
        // The working folder holds the user's own files under every name used.
        QTemporaryDir working;
        writeFile(working.filePath("mine.txt"), "mine");
        writeFile(working.filePath("settings.ini"), "[General]\na=mine\n");
        writeFile(working.filePath("Product Menu/App.lnk"), "the user's own");
        writeFile(working.filePath("Product Menu/new/kept.txt"), "kept");
        writeFile(working.filePath("icons/hicolor/app.png"), "icon");
        writeFile(working.filePath("tool"), "#!/bin/sh\necho ran > ran.txt\n");
        // Without the execute permission the program could not start, and the Execute and
        // ConsumeOutput rows would find no trace even if the operation had tried to run it.
        QVERIFY(QFile::setPermissions(working.filePath("tool"),
            QFile::permissions(working.filePath("tool")) | QFileDevice::ExeOwner
                | QFileDevice::ExeUser));
        QVERIFY(QDir().mkpath(working.filePath("empty")));
        QVERIFY(QDir().mkpath(working.filePath("unpacked")));
        // Taken once the preparation is complete, so that later differences can only come from the
        // operations.
        const auto workingBefore = snapshot(working.path());
        const auto absoluteBefore = snapshot(absolute.path());
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(working.path()));
        // The working folder belongs to the whole process. The guard is declared after the
        // temporary folders, so it runs before they are deleted and the process is not left
        // standing in a removed folder.
        const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });

        arguments.replaceInStrings("@A@", absolute.path());
        const std::unique_ptr<UpdateOperation> performed(
            LumoUpdater::UpdateOperationFactory::instance().create(operation, nullptr));
        QVERIFY(performed);
        performed->setArguments(arguments);
        // The result is not looked at here; the snapshots after performOperation cover what backup
        // did as well.
        performed->backup();
        QVERIFY(!performed->performOperation());
        QCOMPARE(performed->error(), int(UpdateOperation::ErrorInvalidArgument));
        QCOMPARE(
            performed->errorString(), QString("The path \"%1\" is not absolute.").arg(relative));
        QCOMPARE(snapshot(working.path()), workingBefore);
        QCOMPARE(snapshot(absolute.path()), absoluteBefore);

        // A step recorded by an older run with the relative path: undo leaves the working folder
        // alone, whatever is there now.
        const std::unique_ptr<UpdateOperation> recorded(
            LumoUpdater::UpdateOperationFactory::instance().create(operation, nullptr));
        recorded->setArguments(arguments);
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            QVariant value = it.value();
            // Only lists carry the marker: "@A@/Product Menu" becomes a real path, while a plain
            // string such as "Product Menu" or a flag passes through unchanged.
            if (value.type() == QVariant::StringList)
                value = value.toStringList().replaceInStrings("@A@", absolute.path());
            recorded->setValue(it.key(), value);
        }
        // Undo reports success although it does nothing, unlike perform, so an old record with a
        // relative path does not stop at this step.
        QVERIFY(recorded->undoOperation());
        QCOMPARE(snapshot(working.path()), workingBefore);
        QCOMPARE(snapshot(absolute.path()), absoluteBefore);
    }
};

QTEST_GUILESS_MAIN(tst_RelativePaths)
#include "tst_relativepaths.moc"
