/*
 * Exercises the path decisions of Nuvex::Platform: which bundle holds a path, which file carries
 * the installer data, where the data file belongs, and which folders count as the maintenance
 * tool's or as protected. Tests that need files build a small tree in a QTemporaryDir and compare
 * answers with paths given relative to it. The helpers in the anonymous namespace produce plain
 * files, bare marker stubs and a full installer block. The setters for relocation target, tool
 * folder and tool executable change state that outlives a test, so tests that use them pass an
 * empty QString at the end to restore the defaults.
 */
#include "installer/platform/platform.h"

#include "installer/data/binarycontent.h"
#include "installer/data/fileio.h"
#include "installer/data/resourcecollectionmanager.h"
#include "installer/system/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Creates or replaces the file. QVERIFY and QCOMPARE return only from this helper when they fail:
// the failure is recorded, but the calling test runs on.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    // QFile::open creates no folders, so the parents come first. Tests rely on this to get a
    // bundle's MacOS folder just by writing its executable.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// Some executable bytes, then the 48-byte stub with the given marker.
void writeStub(const QString &path, qint64 marker, const QByteArray &before = QByteArray())
{
    // Starts the file afresh, so the stub begins right after `before`. With the default empty
    // array the file is the stub alone.
    writeBytes(path, before);
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    // Six values of eight bytes give the 48. The marker is second to last and the cookie closes
    // the file, so losing the last eight bytes loses the cookie but not the marker.
    for (const qint64 value : { qint64(0), qint64(0), qint64(0), qint64(32), marker,
                                qint64(Nuvex::BinaryContent::InstallerDataCookie) }) {
        Nuvex::appendInt64(&file, value);
    }
}

// Executable bytes with a whole installer block appended.
void writeInstaller(const QString &path, const QString &metaFile)
{
    // Filler ahead of the block, so its start is at offset 4096 rather than at the start of the
    // file.
    writeBytes(path, QByteArray(4096, 'x'));
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    Nuvex::ResourceCollectionManager manager;
    Nuvex::ResourceCollection meta(Nuvex::BinaryContent::MetaResourcesCollection);
    meta.appendResource(QSharedPointer<Nuvex::Resource>::create(metaFile));
    manager.insertCollection(meta);
    Nuvex::BinaryContent::writeBinaryContent(&file, {}, manager,
                                             Nuvex::BinaryContent::InstallerMarker,
                                             Nuvex::BinaryContent::InstallerDataCookie);
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills a table first,
// and the slot without that ending then runs once per row.
class tst_Platform : public QObject
{
    Q_OBJECT

private slots:
    void containingBundle_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("bundle");
        QTest::newRow("inside") << "Tool.app/Contents/Resources/x"
                                << "Tool.app";
        QTest::newRow("bundle itself") << "Tool.app"
                                       << "Tool.app";
        // Fake.app gets a Contents folder but no MacOS folder below, so the .app ending alone must
        // not make it a bundle.
        QTest::newRow("named like one, no MacOS folder") << "Fake.app/Contents"
                                                         << "";
        QTest::newRow("plain folder") << "plain/x"
                                      << "";
    }

    void containingBundle()
    {
        QFETCH(QString, path);
        QFETCH(QString, bundle);
        QTemporaryDir dir;
        // Only folders are made. The files "x" named in the rows never exist, so the lookup has to
        // work for a path whose last part is missing.
        QDir(dir.path()).mkpath("Tool.app/Contents/MacOS");
        QDir(dir.path()).mkpath("Tool.app/Contents/Resources");
        QDir(dir.path()).mkpath("Fake.app/Contents");
        QDir(dir.path()).mkpath("plain");
        // An empty row stands for "no bundle". It needs its own case because dir.filePath of an
        // empty name would give the temporary folder itself.
        QCOMPARE(Nuvex::Platform::containingBundle(dir.filePath(path)),
            bundle.isEmpty() ? QString() : dir.filePath(bundle));
    }

    void relocationTarget_defaultsToToolFolderAndTakesTestFolder()
    {
        // A plain executable: the maintenance tool's folder is its own.
        QCOMPARE(Nuvex::Platform::relocationTarget(),
            QDir::cleanPath(QCoreApplication::applicationDirPath()));
        // The trailing slash is there on purpose: the stored folder must come back cleaned,
        // without it.
        Nuvex::Platform::setRelocationTarget(QStringLiteral("/elsewhere/x/"));
        QCOMPARE(Nuvex::Platform::relocationTarget(), QStringLiteral("/elsewhere/x"));
        // An empty string removes the override, which also keeps it from leaking into the tests
        // that run later in this process.
        Nuvex::Platform::setRelocationTarget(QString());
        QCOMPARE(Nuvex::Platform::relocationTarget(),
            QDir::cleanPath(QCoreApplication::applicationDirPath()));
    }

    void binaryFile_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<bool>("installerDat");
        QTest::addColumn<QString>("binaryFile");
        QTest::addColumn<bool>("bundle");

        // When the bundle has its data file, that file is the answer and not the executable that
        // was asked about.
        QTest::newRow("bundle with its data file")
            << "Tool.app/Contents/MacOS/Tool" << true << "Tool.app/Contents/Resources/installer.dat"
            << true;
        // Without the data file the answer falls back to the executable, yet the form stays
        // Bundle: the form depends on where the executable lies, not on the data file.
        QTest::newRow("bundle without data file")
            << "Tool.app/Contents/MacOS/Tool" << false << "Tool.app/Contents/MacOS/Tool" << true;
        // A plain executable next to a foreign Resources folder never reads it.
        QTest::newRow("plain beside a Resources folder")
            << "bin/tool" << true << "bin/tool" << false;
        // One folder below MacOS is already too deep. The bundle's data file exists in this row
        // and must still be ignored.
        QTest::newRow("plain deeper inside a bundle")
            << "Tool.app/Contents/MacOS/sub/tool" << true << "Tool.app/Contents/MacOS/sub/tool"
            << false;
    }

    void binaryFile()
    {
        QFETCH(QString, executable);
        QFETCH(bool, installerDat);
        QFETCH(QString, binaryFile);
        QFETCH(bool, bundle);

        QTemporaryDir dir;
        writeBytes(dir.filePath(executable), "exe");
        if (installerDat) {
            // Both places a data file could wrongly be looked for.
            writeBytes(dir.filePath("Tool.app/Contents/Resources/installer.dat"), "dat");
            // Seen from bin/tool this is ../Resources/installer.dat, the same relative step that
            // leads from MacOS to the data file in a real bundle. Code that took the step without
            // checking for a bundle would fail the plain row.
            writeBytes(dir.filePath("Resources/installer.dat"), "dat");
        }
        QCOMPARE(Nuvex::Platform::binaryFileOf(dir.filePath(executable)), dir.filePath(binaryFile));
        QCOMPARE(Nuvex::Platform::formOf(dir.filePath(executable)),
                 bundle ? Nuvex::Platform::Form::Bundle : Nuvex::Platform::Form::Plain);
    }

    // The calls without an argument speak of the running program. The expectations hold only while
    // this test is built as a plain executable and not as a bundle.
    void form_ofTheTestIsPlain()
    {
        QCOMPARE(Nuvex::Platform::form(), Nuvex::Platform::Form::Plain);
        QCOMPARE(Nuvex::Platform::binaryFile(), QCoreApplication::applicationFilePath());
    }

    void dataFileFor_data()
    {
        QTest::addColumn<QString>("binaryFile");
        QTest::addColumn<QString>("dataFile");

        QTest::newRow("plain") << "T/maintenancetool" << "T/maintenancetool.dat";
        // The ending is added to the whole file name and replaces nothing: Tool.Maint becomes
        // Tool.Maint.dat, not Tool.dat.
        QTest::newRow("plain, dotted name") << "T/Tool.Maint" << "T/Tool.Maint.dat";
        QTest::newRow("plain, name with suffix") << "T/tool.bin" << "T/tool.bin.dat";
        // For a bundle the data file lies beside it, not inside, and takes the bundle's name
        // without .app: T/Tool.app gives T/Tool.dat.
        QTest::newRow("bundle stub")
            << "T/Tool.app/Contents/Resources/installer.dat" << "T/Tool.dat";
        // Only the final .app is dropped, so the earlier dot in Tool.Maint survives.
        QTest::newRow("bundle stub, dotted name")
            << "T/Tool.Maint.app/Contents/Resources/installer.dat" << "T/Tool.Maint.dat";
        QTest::newRow("bundle executable with the stub appended")
            << "T/Tool.app/Contents/MacOS/Tool" << "T/Tool.dat";
    }

    void dataFileFor()
    {
        QFETCH(QString, binaryFile);
        QFETCH(QString, dataFile);

        QTemporaryDir dir;
        // Both bundles get their MacOS folder in every row. The rows that put the stub into
        // Resources would otherwise leave a folder that only looks like a bundle.
        QVERIFY(QDir(dir.path()).mkpath("T/Tool.app/Contents/MacOS"));
        QVERIFY(QDir(dir.path()).mkpath("T/Tool.Maint.app/Contents/MacOS"));
        // The uninstaller marker is what makes a data file path come back. The 1000 bytes ahead
        // make sure the marker is found behind other content.
        writeStub(dir.filePath(binaryFile), Nuvex::BinaryContent::UninstallerMarker,
                  QByteArray(1000, 'e'));
        QCOMPARE(Nuvex::Platform::dataFileFor(dir.filePath(binaryFile)), dir.filePath(dataFile));
    }

    // Both files here carry a valid marker of another kind. That is a regular answer, an empty
    // path, while a file with no marker at all raises an error.
    void dataFileFor_installerHasNone()
    {
        QTemporaryDir dir;
        writeBytes(dir.filePath("meta"), "meta resource");
        writeInstaller(dir.filePath("installer"), dir.filePath("meta"));
        QCOMPARE(Nuvex::Platform::dataFileFor(dir.filePath("installer")), QString());

        // A stub with another run-mode marker is no maintenance tool either.
        writeStub(dir.filePath("updater"), Nuvex::BinaryContent::UpdaterMarker);
        QCOMPARE(Nuvex::Platform::dataFileFor(dir.filePath("updater")), QString());
    }

    void dataFileFor_refusesFilesWithoutMarker_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("just some text\n");
        QByteArray cut;
        {
            QTemporaryDir dir;
            writeStub(dir.filePath("stub"), Nuvex::BinaryContent::UninstallerMarker);
            QFile file(dir.filePath("stub"));
            QVERIFY(file.open(QIODevice::ReadOnly));
            // 40 of the 48 bytes keep five of the six values. The marker value is still there, but
            // the closing cookie is gone, and that must count as no marker.
            cut = file.readAll().left(40);
        }
        QTest::newRow("stub cut short") << cut;
    }

    void dataFileFor_refusesFilesWithoutMarker()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        writeBytes(dir.filePath("tool"), content);
        // Written out instead of using QVERIFY_EXCEPTION_THROWN because the message is checked
        // too. Only its fixed beginning is compared; what follows may vary.
        try {
            Nuvex::Platform::dataFileFor(dir.filePath("tool"));
            QFAIL("A file without a marker was accepted.");
        } catch (const Nuvex::Error &error) {
            QVERIFY2(error.message().startsWith("No marker found, stopped after "),
                     qPrintable(error.message()));
        }
    }

    // A missing file must raise an error and not return an empty path, which would read as "this
    // is an installer, it has no data file".
    void dataFileFor_missingFileThrows()
    {
        QTemporaryDir dir;
        QVERIFY_EXCEPTION_THROWN(Nuvex::Platform::dataFileFor(dir.filePath("missing")),
                                 Nuvex::Error);
    }

    void maintenanceToolDirectory_takesTestFolder()
    {
        const QString own = QDir::cleanPath(QCoreApplication::applicationDirPath());
        QCOMPARE(Nuvex::Platform::maintenanceToolDirectory(), own);
        Nuvex::Platform::setMaintenanceToolDirectory(QStringLiteral("/moved/tool/"));
        QCOMPARE(Nuvex::Platform::maintenanceToolDirectory(), QStringLiteral("/moved/tool"));
        // The relocation target follows the tool unless it was set on its own.
        QCOMPARE(Nuvex::Platform::relocationTarget(), QStringLiteral("/moved/tool"));
        Nuvex::Platform::setRelocationTarget(QStringLiteral("/elsewhere"));
        QCOMPARE(Nuvex::Platform::relocationTarget(), QStringLiteral("/elsewhere"));
        // The two settings are separate, so both have to be cleared before the defaults show
        // again.
        Nuvex::Platform::setRelocationTarget(QString());
        Nuvex::Platform::setMaintenanceToolDirectory(QString());
        QCOMPARE(Nuvex::Platform::maintenanceToolDirectory(), own);
        QCOMPARE(Nuvex::Platform::relocationTarget(), own);
    }

    void maintenanceToolExecutable_directoryFollowsIt()
    {
        QTemporaryDir dir;
        writeBytes(dir.filePath("T/Tool.app/Contents/MacOS/Tool"), "tool");
        writeBytes(dir.filePath("P/tool"), "tool");
        Nuvex::Platform::setMaintenanceToolExecutable(
            dir.filePath("T/Tool.app/Contents/MacOS/Tool"));
        // For a bundle the tool's folder is the one that holds the bundle, here T, and not the
        // MacOS folder of the executable.
        QCOMPARE(Nuvex::Platform::maintenanceToolDirectory(), dir.filePath("T"));
        Nuvex::Platform::setMaintenanceToolExecutable(dir.filePath("P/tool"));
        QCOMPARE(Nuvex::Platform::maintenanceToolDirectory(), dir.filePath("P"));
        // Clearing the path makes the running test program the maintenance tool again.
        Nuvex::Platform::setMaintenanceToolExecutable(QString());
        QCOMPARE(Nuvex::Platform::maintenanceToolExecutable(),
            QDir::cleanPath(QCoreApplication::applicationFilePath()));
    }

    // Asked once per stored operation, the folders are kept between asks: whatever changed
    // since (the tool's path, back and forth, or its bundle on disk) still shows at once.
    void maintenanceToolDirectory_followsEveryChange()
    {
        QTemporaryDir dir;
        writeBytes(dir.filePath("T/Tool.app/Contents/MacOS/Tool"), "tool");
        writeBytes(dir.filePath("P/tool"), "tool");
        writeBytes(dir.filePath("Q/tool"), "tool");
        // Asks for the tool folder twice with the relocation target in between, so both a fresh
        // and a repeated answer are compared. A failed QCOMPARE leaves only the lambda.
        const auto expectFolder = [](const QString &folder) {
            QCOMPARE(Nuvex::Platform::maintenanceToolDirectory(), folder);
            QCOMPARE(Nuvex::Platform::relocationTarget(), folder);
            QCOMPARE(Nuvex::Platform::maintenanceToolDirectory(), folder);
        };
        // A failing QVERIFY returns from the test at once. The guard still resets the tool path
        // then, so later tests do not inherit a folder that has been deleted.
        const auto cleanUp
            = qScopeGuard([] { Nuvex::Platform::setMaintenanceToolExecutable(QString()); });
        const QString own = QDir::cleanPath(QCoreApplication::applicationDirPath());
        expectFolder(own);
        // P comes back after Q, so an answer kept for the wrong path would show up.
        for (const char *tool : { "P/tool", "Q/tool", "P/tool" }) {
            Nuvex::Platform::setMaintenanceToolExecutable(dir.filePath(tool));
            expectFolder(QFileInfo(dir.filePath(tool)).path());
        }
        Nuvex::Platform::setMaintenanceToolExecutable(
            dir.filePath("T/Tool.app/Contents/MacOS/Tool"));
        expectFolder(dir.filePath("T"));
        // Without its MacOS folder the bundle is none: the tool's own folder counts.
        const QString macOS = dir.filePath("T/Tool.app/Contents/MacOS");
        // This removes the executable as well, but the configured path stays set. The expected
        // folder is then simply the parent of that path, MacOS itself.
        QVERIFY(QDir(macOS).removeRecursively());
        expectFolder(macOS);
        // Writing the file recreates the folder. No setter runs here, so the change has to be
        // noticed on disk.
        writeBytes(dir.filePath("T/Tool.app/Contents/MacOS/Tool"), "tool");
        expectFolder(dir.filePath("T"));
        Nuvex::Platform::setMaintenanceToolExecutable(QString());
        expectFolder(own);
        QCOMPARE(Nuvex::Platform::maintenanceToolExecutable(),
            QDir::cleanPath(QCoreApplication::applicationFilePath()));
    }

    void maintenanceToolRemovalPath_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("removed");
        QTest::newRow("plain") << "T/tool"
                               << "T/tool";
        // A bundle is removed as a whole; removing the executable alone would leave the rest of
        // Tool.app behind.
        QTest::newRow("bundle") << "T/Tool.app/Contents/MacOS/Tool"
                                << "T/Tool.app";
        // Three levels up is a bundle-like folder, but the tool does not run from its MacOS
        // folder: only the executable is the tool's.
        QTest::newRow("below a bundle-like folder") << "T/Tool.app/Contents/bin/tool"
                                                    << "T/Tool.app/Contents/bin/tool";
    }

    void maintenanceToolRemovalPath()
    {
        QFETCH(QString, executable);
        QFETCH(QString, removed);
        QTemporaryDir dir;
        writeBytes(dir.filePath(executable), "tool");
        // Made for every row, so that in the last one Tool.app is a complete bundle and the answer
        // turns on the executable's place alone.
        QDir().mkpath(dir.filePath("T/Tool.app/Contents/MacOS"));
        QCOMPARE(Nuvex::Platform::maintenanceToolRemovalPath(dir.filePath(executable)),
            dir.filePath(removed));
    }

    void isProtectedFolder_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("protectedFolder");
        QTest::newRow("home") << "home/me" << true;
        QTest::newRow("home with a trailing slash") << "home/me/" << true;
        // Folders above home are protected too, since they contain it.
        QTest::newRow("above home") << "home" << true;
        QTest::newRow("above home, written with ..") << "home/me/.." << true;
        // The link has an unrelated name, so it must be followed to its target before the
        // comparison.
        QTest::newRow("link to home") << "link" << true;
        QTest::newRow("below home") << "home/me/app" << false;
        QTest::newRow("beside home") << "home/other" << false;
        // home/me2 begins with the text home/me but is a different folder. A plain text prefix
        // check would get this wrong.
        QTest::newRow("name sharing home's start") << "home/me2" << false;
    }

    void isProtectedFolder()
    {
        QFETCH(QString, relative);
        QFETCH(bool, protectedFolder);
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath("home/me/app"));
        QDir().mkpath(dir.filePath("home/other"));
        QDir().mkpath(dir.filePath("home/me2"));
        QVERIFY(QFile::link(dir.filePath("home/me"), dir.filePath("link")));
        // Home is moved into the temporary tree for the two calls below, so the rows do not depend
        // on the account that runs the test.
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(dir.filePath("home/me")));
        const bool result = Nuvex::Platform::isProtectedFolder(dir.filePath(relative));
        // The root lies above any home folder, so it must be protected whatever the row says.
        const bool root = Nuvex::Platform::isProtectedFolder(QStringLiteral("/"));
        // Put back before the comparisons, because a failing QCOMPARE returns at once and would
        // leave HOME pointing into a deleted folder.
        qputenv("HOME", home);
        QCOMPARE(result, protectedFolder);
        QVERIFY(root);
    }
};

// Creates a QCoreApplication without needing a display. The tests need it for applicationDirPath
// and applicationFilePath.
QTEST_GUILESS_MAIN(tst_Platform)
#include "tst_platform.moc"
