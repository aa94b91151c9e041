/*
 * Checks assemble(), which joins a template program, component files and meta resources into an
 * installer, written as one plain file or as an app bundle. initTestCase builds the shared
 * fixtures once; the assembling tests then take an Input from input(), change what they need and
 * look at what lands on disk. Two kinds of failure are told apart: a bad template or target folder
 * throws Nuvex::Error, while a failed codesign, a lost component file or a clashing component name
 * makes assemble() return 1 with a critical message. The last tests drive BundleBackup and
 * SigningTools directly.
 */
#include "tolvtools/offlinegen/assemble.h"
#include "tolvtools/offlinegen/signingtools.h"

#include "installer/config/settings.h"
#include "installer/data/binarycontent.h"
#include "installer/data/fileio.h"
#include "installer/data/resource.h"
#include "installer/data/resourcecollection.h"
#include "installer/system/errors.h"

#include "sandrelfixtures.h"

#include <QDirIterator>
#include <QtTest>

using namespace NuvexTools;
using namespace SandrelFixtures;

namespace {

// checkDataBlock compares the last 16 bytes of a data file with this constant, so a change to how
// the data block ends has to be made here as well.
const QByteArray Trailer = QByteArray::fromHex("3332021200000000f868d6991c0a63c2");

// Every entry below a folder (links not followed) with its bytes, to tell whether a tree
// changed at all.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    // Keys are paths with the root cut off, so they start with a slash. A file x.txt holding "x"
    // with Qt permissions 0x6644 is stored as "/x.txt" with "x|mode26180": a changed mode makes
    // two snapshots differ just as changed bytes do.
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // next() has to come before fileInfo(), which describes the entry the iterator last
        // stepped to.
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QByteArray content = "dir";
        if (info.isFile()) {
            QFile file(path);
            // A file that cannot be opened gets a marker text, so that it does not pass for an
            // empty one.
            content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
            content += "|mode" + QByteArray::number(int(info.permissions()));
        }
        tree.insert(path.mid(root.size()), content);
    }
    return tree;
}

// A file that cannot be opened gives the same empty result as an empty file. A check therefore
// proves that the file exists only when the bytes it expects are not empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts a stand-in for an external tool first on PATH for the scope's lifetime.
class PathStandIn
{
public:
    PathStandIn(const QString &folder)
        : m_previous(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(folder) + ':' + m_previous);
    }
    // Restoring in the destructor matters because a failed QCOMPARE or QVERIFY returns from the
    // test function at once; later tests would otherwise inherit the changed PATH.
    ~PathStandIn() { qputenv("PATH", m_previous); }

private:
    QByteArray m_previous;
};

} // namespace

// Qt Test calls initTestCase first, then the other slots, running a function once for each row of
// its _data partner. The members are filled in initTestCase and only read afterwards. What the
// tests write goes below m_dir, which is deleted together with this object.
class tst_assemble : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_meta;
    // A complete installer with a data block of its own, for the tests that run the output,
    // measure its program part or damage the block.
    QString m_template;
    QString m_smallTemplate; // a small program, where the generated installer is not run
    // Components A and B with two files each. A test that needs a faulty or renamed component
    // alters the packages of its Input instead.
    PackageInfoVector m_packages;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Gives a valid Input that assembles without error: the small template, both components and a
    // meta collection with a single resource, the count checkDataBlock expects. Tests that use a
    // folder of their own overwrite outputPath afterwards; some of them pass an empty name because
    // of that.
    Input input(const QString &outputName) const
    {
        Input in;
        in.outputPath = path(outputName);
        in.templatePath = m_smallTemplate;
        in.packages = m_packages;
        Nuvex::ResourceCollection meta(Nuvex::BinaryContent::MetaResourcesCollection);
        meta.appendResource(QSharedPointer<Nuvex::Resource>::create(m_meta, m_meta.toUtf8()));
        in.resourceManager.insertCollection(meta);
        return in;
    }

    // Default settings are enough here; the version numbers expected in a bundle's Info.plist are
    // those that assemble() produces from them.
    Nuvex::Settings settings() const { return Nuvex::Settings(); }

    // A stand-in codesign that records its arguments and exits with the given code.
    QString codesignStandIn(int exitCode)
    {
        const QString folder = path(QStringLiteral("bin-%1").arg(exitCode));
        const QString script = folder + QLatin1String("/codesign");
        // printf repeats its format for each argument, so the arguments file has one argument per
        // line and "Dev ID" stays whole despite its space. The text sent to stderr is what
        // failure_keepsEarlierOutput expects to find in the error message.
        writeFile(script,
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + QFile::encodeName(folder)
                + "/arguments\"\necho 'no identity here' >&2\nexit " + QByteArray::number(exitCode)
                + "\n");
        makeExecutable(script);
        return folder;
    }

    // Runs the program and returns what it prints. A program that does not start, does not finish
    // in time or exits with an error yields a fixed text instead, so the caller's search for the
    // creation time fails with something readable.
    QByteArray versionOutput(const QString &program)
    {
        QProcess process;
        process.start(program, { QStringLiteral("--version") });
        if (!process.waitForFinished(Deadline::Program) || process.exitCode() != 0)
            return QByteArray("no version output");
        return process.readAllStandardOutput();
    }

    // Reads the data block back with the installer's own reader and compares it with m_packages
    // and the meta resource. The file may be a whole plain installer or a bundle's separate data
    // file. A failed check returns from this helper only: the test is marked as failed, but its
    // calling function runs on.
    void checkDataBlock(const QString &dataFile)
    {
        const QByteArray bytes = readAll(dataFile);
        QCOMPARE(bytes.right(16), Trailer);
        QFile file(dataFile);
        Nuvex::openForRead(&file);
        Nuvex::ResourceCollectionManager manager;
        qint64 marker = 0;
        Nuvex::BinaryContent::readBinaryContent(
            &file, nullptr, &manager, &marker, Nuvex::BinaryContent::InstallerDataCookie);
        QCOMPARE(marker, Nuvex::BinaryContent::InstallerMarker);
        // One collection for each of the components A and B, plus the one for the meta resources.
        QCOMPARE(manager.collectionCount(), 3);
        for (const PackageInfo &info : qAsConst(m_packages)) {
            const auto resources = manager.collectionByName(info.name.toUtf8()).resources();
            QCOMPARE(resources.size(), info.copiedFiles.size());
            // Resources are matched by position, so they must come in the order of copiedFiles:
            // the archive first, then its .sha1 file. Their names are bare file names such as
            // "1.0.0content.7z", without the folders.
            for (int i = 0; i < resources.size(); ++i) {
                QCOMPARE(
                    resources.at(i)->name(), QFileInfo(info.copiedFiles.at(i)).fileName().toUtf8());
                // The resource has to be opened before its bytes can be read.
                QVERIFY(resources.at(i)->open());
                QCOMPARE(resources.at(i)->readAll(), readAll(info.copiedFiles.at(i)));
                resources.at(i)->close();
            }
        }
        QCOMPARE(manager.collectionByName(Nuvex::BinaryContent::MetaResourcesCollection)
                     .resources()
                     .size(),
            1);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString fixtures = path(QStringLiteral("fixtures"));
        // The fixture helpers return an error text, so comparing with an empty string both checks
        // for success and prints the reason on failure.
        QCOMPARE(makeMetaResource(fixtures, fixtures, configXml()), QString());
        m_meta = fixtures + QLatin1String("/meta.rcc");
        // The template is an installer itself: its own data block must not reach the output.
        QCOMPARE(makeInstaller(fixtures, QStringLiteral("template"), configXml()), QString());
        m_template = fixtures + QLatin1String("/template");
        m_smallTemplate = fixtures + QLatin1String("/small");
        // QFile::copy creates no folders, so the fixtures folder must already exist here, made by
        // the helpers above.
        QVERIFY(QFile::copy(QStringLiteral("/bin/true"), m_smallTemplate));
        for (const QString &name : { QStringLiteral("A"), QStringLiteral("B") }) {
            PackageInfo info;
            info.name = name;
            info.version = QStringLiteral("1.0.0");
            const QString archive
                = fixtures + QLatin1String("/repo/") + name + QLatin1String("/1.0.0content.7z");
            // The archives hold plain text such as "archive of A". That is enough because the
            // tests compare their bytes and do not unpack them. The contents differ per component,
            // so swapped files would be noticed.
            QCOMPARE(writeFile(archive, "archive of " + name.toUtf8()), QString());
            QCOMPARE(
                writeFile(archive + QLatin1String(".sha1"), "sum of " + name.toUtf8()), QString());
            info.copiedFiles = QStringList { archive, archive + QLatin1String(".sha1") };
            m_packages.append(info);
        }
    }

    // The executable and dataFile columns are the same for a plain installer, which carries its
    // data block at its own end, and differ for a bundle, which keeps the block in a separate
    // file. A .dmg name is expected to give a plain installer without the suffix.
    void outputForms_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("dataFile");
        QTest::addColumn<QStringList>("entries");

        QTest::newRow("no suffix") << "setup"
                                   << "setup"
                                   << "setup" << QStringList { QStringLiteral("setup") };
        QTest::newRow("disk image name") << "setup.dmg"
                                         << "setup"
                                         << "setup" << QStringList { QStringLiteral("setup") };
        QTest::newRow("bundle") << "setup.app"
                                << "setup.app/Contents/MacOS/setup"
                                << "setup.app/Contents/Resources/installer.dat"
                                << QStringList { QStringLiteral("setup.app") };
    }
    void outputForms()
    {
        QFETCH(QString, output);
        QFETCH(QString, executable);
        QFETCH(QString, dataFile);
        // Each row gets an empty folder of its own, so the listing of its entries also shows any
        // temporary file left behind.
        QTemporaryDir out(path(QStringLiteral("out-XXXXXX")));
        Input in = input(output);
        in.outputPath = out.filePath(output);
        in.templatePath = m_template;
        QCOMPARE(assemble(in, settings(), QString()), 0);

        // QTEST compares with the "entries" column of the current row. Hidden entries are listed
        // too, so that a leftover with a leading dot counts.
        QTEST(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            "entries");
        const QString program = out.filePath(executable);
        QVERIFY(QFileInfo(program).isFile());
        // Qt's permission flags use one hex digit each for owner, current user, group and others.
        // 0x7755 is therefore mode 755: all rights for the owner, read and execute for the rest.
        // The bundle's data file is expected to have the same mode.
        QCOMPARE(int(QFile::permissions(program) & 0x7777), 0x7755);
        QCOMPARE(int(QFile::permissions(out.filePath(dataFile)) & 0x7777), 0x7755);
        checkDataBlock(out.filePath(dataFile));

        // The template's program bytes, its own data block left out, the creation time patched.
        QFile templateFile(m_template);
        QVERIFY(templateFile.open(QIODevice::ReadOnly));
        // The template's size without its own data block. It must equal the size of the binary the
        // template was made from, which makes it a sound measure for the output below.
        const qint64 bare = Nuvex::BinaryContent::bareExecutableSize(&templateFile);
        QCOMPARE(bare, QFileInfo(QStringLiteral(SANDREL_BINARY)).size());
        const QByteArray written = readAll(program);
        // A plain installer has the data block behind the program, so it must be larger than the
        // bare size. In a bundle the program must be exactly that size, or the template's old
        // block came along.
        if (executable == dataFile)
            QVERIFY(written.size() > bare);
        else
            QCOMPARE(written.size(), bare);
        // This is the creation time text as it stands in an unpatched program. Only the program
        // part is searched, because the data block follows it in a plain installer.
        QVERIFY(!written.left(int(bare)).contains("2024-05-14 - 12:48:35"));

        QProcess process;
        process.start(program, { QStringLiteral("--version") });
        QVERIFY(process.waitForFinished(Deadline::Program));
        QCOMPARE(process.exitCode(), 0);
        const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
        QVERIFY2(process.readAllStandardOutput().contains(
                     "Installer creation time: " + today.toLatin1() + " - "),
            qPrintable(today));
    }

    // An installer generated on an earlier day, used as the template of a new one.
    void generatedInstallerAsTemplate_getsTheNewCreationTime_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("executable");
        QTest::newRow("plain") << "setup"
                               << "setup";
        QTest::newRow("bundle") << "setup.app"
                                << "setup.app/Contents/MacOS/setup";
    }
    void generatedInstallerAsTemplate_getsTheNewCreationTime()
    {
        QTemporaryDir out(path(QStringLiteral("out-XXXXXX")));
        Input in = input(QString());
        in.outputPath = out.filePath(QStringLiteral("earlier"));
        in.templatePath = m_template;
        QCOMPARE(assemble(in, settings(), QString()), 0);
        const QByteArray today
            = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toLatin1() + " - ";
        // Ages the first output by hand, so that the second run has to replace a real date rather
        // than the text of an unpatched program.
        QByteArray earlier = readAll(in.outputPath);
        int aged = 0;
        // Both time texts have 21 characters (10 for the date, 3 for the separator, 8 for the
        // time), so the replacement shifts no byte behind it. The search text is just the date and
        // separator, as the exact time is not known here.
        for (int i = earlier.indexOf(today); i >= 0; i = earlier.indexOf(today, i + 1), ++aged)
            earlier.replace(i, 21, "2001-02-03 - 04:05:06");
        // Without a single match the file would still hold today's date, and the final check would
        // pass without proving anything.
        QVERIFY(aged > 0);
        QCOMPARE(writeFile(in.outputPath, earlier), QString());
        QVERIFY(versionOutput(in.outputPath)
                    .contains("Installer creation time: 2001-02-03 - 04:05:06"));

        QFETCH(QString, output);
        QFETCH(QString, executable);
        // The first output becomes the template. This line must come before the next one, which
        // overwrites the path it reads.
        in.templatePath = in.outputPath;
        in.outputPath = out.filePath(output);
        QCOMPARE(assemble(in, settings(), QString()), 0);
        const QByteArray version = versionOutput(out.filePath(executable));
        QVERIFY2(version.contains("Installer creation time: " + today), version.constData());
    }

    // The second row has characters that are special in XML. The property list must hold them
    // escaped, while the bundle's files keep the plain name.
    void bundle_hasPropertyListPkgInfoAndIcon_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain name") << "setup.app"
                                    << "setup";
        QTest::newRow("name needing escapes") << "a&b<c>.app"
                                              << "a&amp;b&lt;c&gt;";
    }
    void bundle_hasPropertyListPkgInfoAndIcon()
    {
        QFETCH(QString, output);
        QFETCH(QString, name);
        QTemporaryDir out(path(QStringLiteral("out-XXXXXX")));
        Input in = input(output);
        in.outputPath = out.filePath(output);
        QCOMPARE(assemble(in, settings(), QString()), 0);
        const QString contents = in.outputPath + QLatin1String("/Contents/");
        QCOMPARE(readAll(contents + QLatin1String("PkgInfo")), QByteArray("APPL????\n"));
        // Takes off ".app" only, so "a&b<c>.app" gives the icon file "a&b<c>.icns".
        const QString plainName = QFileInfo(in.outputPath).completeBaseName();
        QVERIFY(
            QFileInfo(contents + QLatin1String("Resources/") + plainName + QLatin1String(".icns"))
                .isFile());
        const QByteArray expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                    "<plist version=\"1.0\">\n"
                                    "<dict>\n"
                                    "\t<key>CFBundleIconFile</key>\n\t<string>"
            + name.toUtf8()
            + ".icns</string>\n"
              "\t<key>CFBundlePackageType</key>\n\t<string>APPL</string>\n"
              "\t<key>CFBundleShortVersionString</key>\n\t<string>4.2.0</string>\n"
              "\t<key>CFBundleVersion</key>\n\t<string>4.2.0</string>\n"
              "\t<key>CFBundleSignature</key>\n\t<string>?\?\?\?</string>\n"
              "\t<key>CFBundleExecutable</key>\n\t<string>"
            + name.toUtf8()
            + "</string>\n"
              "\t<key>CFBundleIdentifier</key>\n\t<string>org.tolvane.sandrel</string>\n"
              "\t<key>NOTE</key>\n\t<string>This file was generated by Tolvane.</string>\n"
              "\t<key>NSPrincipalClass</key>\n\t<string>NSApplication</string>\n"
              "</dict>\n"
              "</plist>\n";
        QCOMPARE(readAll(contents + QLatin1String("Info.plist")), expected);
    }

    void bundleScript_runsInTheGivenPrivateFolder()
    {
        QTemporaryDir out(path(QStringLiteral("out-XXXXXX")));
        const QString runFolder = out.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(runFolder));
        // The system's temporary folder is unusable (a file): only the run's own folder may be
        // used.
        QCOMPARE(writeFile(out.filePath(QStringLiteral("a-file")), "x"), QString());
        const QByteArray previous = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(out.filePath(QStringLiteral("a-file"))));
        // Proves that the broken TMPDIR really takes effect; otherwise the test could pass while
        // assemble() used the system's folder.
        QVERIFY(!QTemporaryDir().isValid());
        Input in = input(QString());
        in.outputPath = out.filePath(QStringLiteral("setup.app"));
        in.temporaryFolder = runFolder;
        // Neither 0 nor 1, the results assemble() gives in these tests, so a call that threw
        // cannot look like one that returned.
        int result = -1;
        QString message;
        // An exception is caught here so that TMPDIR is put back before any check can end the
        // function. Its text is kept for the check below.
        try {
            result = assemble(in, settings(), QString());
        } catch (const Nuvex::Error &error) {
            message = error.message();
        }
        qputenv("TMPDIR", previous);
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(result, 0);
        // The run's folder must be empty again: assemble() has to remove what it put there, but
        // not the folder itself.
        QCOMPARE(QDir(runFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
    }

    void templateBundle_usesTheExecutableItsPropertyListNames()
    {
        QTemporaryDir out(path(QStringLiteral("out-XXXXXX")));
        // The bundle's name, its CFBundleName and its CFBundleExecutable all differ, so only a
        // lookup of CFBundleExecutable leads to the file setupexe.
        const QString bundle = out.filePath(QStringLiteral("tmpl.app"));
        QDir().mkpath(bundle + QLatin1String("/Contents/MacOS"));
        QVERIFY(QFile::copy(m_template, bundle + QLatin1String("/Contents/MacOS/setupexe")));
        QCOMPARE(writeFile(bundle + QLatin1String("/Contents/Info.plist"),
                     "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
                     "<key>CFBundleName</key><string>other</string>\n"
                     "<key>CFBundleExecutable</key><string>setupexe</string>\n"
                     "</dict></plist>\n"),
            QString());
        Input in = input(QString());
        in.outputPath = out.filePath(QStringLiteral("setup"));
        in.templatePath = bundle;
        QCOMPARE(assemble(in, settings(), QString()), 0);
        QFile result(in.outputPath);
        QVERIFY(result.open(QIODevice::ReadOnly));
        // The copied executable is a full installer, so an equal bare size shows that it was the
        // program found and that its data block was told apart from the new one.
        QCOMPARE(Nuvex::BinaryContent::bareExecutableSize(&result),
            QFileInfo(QStringLiteral(SANDREL_BINARY)).size());
    }

    void signing_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("signedName");
        QTest::newRow("bundle") << "setup.app"
                                << "setup.app";
        QTest::newRow("plain") << "setup"
                               << "setup.XXXXXX";
    }
    void signing()
    {
        QFETCH(QString, output);
        QTemporaryDir out(path(QStringLiteral("out-XXXXXX")));
        const QString tools = codesignStandIn(0);
        PathStandIn onPath(tools);
        Input in = input(output);
        in.outputPath = out.filePath(output);
        QCOMPARE(assemble(in, settings(), QStringLiteral("Dev ID")), 0);
        // The last recorded line also ends in a newline, so split() adds an empty element at the
        // end. Index 4 is the path handed to codesign.
        const QList<QByteArray> arguments
            = readAll(tools + QLatin1String("/arguments")).split('\n');
        QCOMPARE(
            arguments.mid(0, 4), (QList<QByteArray> { "--force", "--deep", "--sign", "Dev ID" }));
        QFETCH(QString, signedName);
        // A plain installer is signed under its temporary name, before it replaces anything.
        QCOMPARE(QString::fromUtf8(arguments.at(4))
                     .left(out.filePath(signedName).size()
                         - (signedName.endsWith(QLatin1String("XXXXXX")) ? 6 : 0)),
            out.filePath(signedName).remove(QStringLiteral("XXXXXX")));
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { output });
    }

    void failure_keepsEarlierOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("failure");
        // 0: codesign exits 1; 1: codesign missing; 2: a component file is gone.
        QTest::newRow("bundle, codesign exits 1") << "setup.app" << 0;
        QTest::newRow("bundle, codesign missing") << "setup.app" << 1;
        QTest::newRow("bundle, component file gone") << "setup.app" << 2;
        QTest::newRow("plain, codesign exits 1") << "setup" << 0;
        QTest::newRow("plain, codesign missing") << "setup" << 1;
        QTest::newRow("plain, component file gone") << "setup" << 2;
    }
    void failure_keepsEarlierOutput()
    {
        QFETCH(QString, output);
        QFETCH(int, failure);
        QTemporaryDir out(path(QStringLiteral("out-XXXXXX")));
        Input in = input(output);
        in.outputPath = out.filePath(output);
        // The earlier output, with something of the user's in it.
        QCOMPARE(assemble(in, settings(), QString()), 0);
        // A bundle is a folder, so assembling anew could lose files that assemble() did not write.
        // The extra file shows whether the old folder came back whole.
        if (output.endsWith(QLatin1String(".app"))) {
            QCOMPARE(
                writeFile(in.outputPath + QLatin1String("/Contents/Resources/notes.txt"), "mine"),
                QString());
        }
        const auto before = snapshot(out.path());

        QString identity = QStringLiteral("Dev ID");
        // Held by pointer because only some cases need it and its folder depends on the case,
        // while it must live until the function returns to restore PATH.
        std::unique_ptr<PathStandIn> onPath;
        if (failure == 0) {
            onPath.reset(new PathStandIn(codesignStandIn(1)));
            QTest::ignoreMessage(QtCriticalMsg,
                "Failed to sign app bundle: running codesign failed with exit code 1: no "
                "identity here\n");
        } else if (failure == 1) {
            const QString empty = path(QStringLiteral("bin-empty"));
            QDir().mkpath(empty);
            onPath.reset(new PathStandIn(empty));
            qputenv("PATH", QFile::encodeName(empty));
            QTest::ignoreMessage(QtCriticalMsg,
                QRegularExpression(QStringLiteral(
                    "^Failed to sign app bundle: error while running 'codesign --force --deep "
                    "--sign Dev ID .*': The program \"codesign\" was not found")));
        } else {
            // With an empty identity nothing is signed, so the missing component file is the one
            // cause of failure.
            identity.clear();
            in.packages[1].copiedFiles.append(path(QStringLiteral("gone.7z")));
            QTest::ignoreMessage(QtCriticalMsg,
                QRegularExpression(
                    QStringLiteral("^Error occurred while assembling the installer: ")));
        }
        // ignoreMessage has to be set up before this call, and it also fails the test if the
        // expected message does not come.
        QCOMPARE(assemble(in, settings(), identity), 1);
        QCOMPARE(snapshot(out.path()), before);
    }

    void componentNameClash_failsWithTheReasonAndLeavesNothing_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("firstName");
        QTest::addColumn<QString>("secondName");
        QTest::newRow("named like the meta resources, bundle") << "setup.app"
                                                               << "QResources"
                                                               << "B";
        QTest::newRow("one name twice, plain") << "setup"
                                               << "A"
                                               << "A";
    }
    void componentNameClash_failsWithTheReasonAndLeavesNothing()
    {
        QFETCH(QString, output);
        QTemporaryDir out(path(QStringLiteral("out-XXXXXX")));
        Input in = input(output);
        in.outputPath = out.filePath(output);
        QFETCH(QString, firstName);
        QFETCH(QString, secondName);
        in.packages[0].name = firstName;
        in.packages[1].name = secondName;
        // The message must name the component that clashes: "QResources" in the first row, "A" in
        // the second.
        const QString prefix = QStringLiteral(
            "Error occurred while assembling the installer: Cannot add the component \"%1\"")
                                   .arg(firstName == secondName ? secondName : firstName);
        QTest::ignoreMessage(QtCriticalMsg,
            QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(prefix)));
        QString error;
        // The reason has to arrive twice, as a critical message and through the error argument.
        QCOMPARE(assemble(in, settings(), QString(), &error), 1);
        QVERIFY2(error.startsWith(prefix), qPrintable(error));
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
    }

    void badTemplate_throwsAndKeepsEarlierOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("templateName");
        QTest::addColumn<QString>("reason");
        QTest::newRow("text file, plain") << "setup"
                                          << "text"
                                          << "The template is not an executable.";
        QTest::newRow("text file, bundle") << "setup.app"
                                           << "text"
                                           << "The template is not an executable.";
        QTest::newRow("folder, plain") << "setup"
                                       << "folder"
                                       << "The template is not a file.";
        QTest::newRow("missing, bundle") << "setup.app"
                                         << "missing"
                                         << "The template is not a file.";
        // Java class files share the universal magic; what follows is their version, which
        // as a slice count would be absurd.
        QTest::newRow("Java class file, plain") << "setup"
                                                << "class"
                                                << "The template is not an executable.";
        QTest::newRow("damaged data block, plain") << "setup"
                                                   << "damaged"
                                                   << "is corrupt.";
        QTest::newRow("damaged data block, bundle") << "setup.app"
                                                    << "damaged"
                                                    << "is corrupt.";
    }
    void badTemplate_throwsAndKeepsEarlierOutput()
    {
        QFETCH(QString, output);
        QFETCH(QString, templateName);
        QTemporaryDir out(path(QStringLiteral("out-XXXXXX")));
        Input in = input(output);
        in.outputPath = out.filePath(output);
        QCOMPARE(assemble(in, settings(), QString()), 0);
        const auto before = snapshot(out.path());

        // These files are shared by all rows and written anew for each. Nothing creates "missing",
        // which is what its row needs.
        const QString templates = path(QStringLiteral("templates"));
        QCOMPARE(
            writeFile(templates + QLatin1String("/text"), "#!/bin/sh\necho hello\n"), QString());
        QDir().mkpath(templates + QLatin1String("/folder"));
        QCOMPARE(writeFile(templates + QLatin1String("/class"),
                     QByteArray::fromHex("cafebabe00000034") + QByteArray(60, '\0')),
            QString());
        // An installer whose block lost its meta resource count: the cookie still ends it.
        QByteArray damaged = readAll(m_template);
        // Overwrites 8 bytes that start 32 bytes before the end. In a file of 1000 bytes these are
        // bytes 968 to 975, so the last 16, from 984 on, stay as they were and the file still
        // looks like one with a data block.
        qToLittleEndian<qint64>(0, damaged.data() + damaged.size() - 32);
        QCOMPARE(writeFile(templates + QLatin1String("/damaged"), damaged), QString());
        in.templatePath = templates + QLatin1Char('/') + templateName;
        QString message;
        try {
            assemble(in, settings(), QString());
        } catch (const Nuvex::Error &error) {
            message = error.message();
        }
        // If nothing is thrown the message stays empty, and this check fails. The start names the
        // template's path, the end gives the reason for the row.
        QVERIFY2(message.startsWith(QLatin1String("Cannot copy ") + in.templatePath),
            qPrintable(message));
        QFETCH(QString, reason);
        QVERIFY2(message.endsWith(reason), qPrintable(message));
        QCOMPARE(snapshot(out.path()), before);
    }

    void template_withAnyExecutableMagic_isAccepted_data()
    {
        QTest::addColumn<QByteArray>("head");
        // The literal is split because E is a hex digit: written in one piece, the escape would
        // swallow it and no longer mean the byte 7f.
        QTest::newRow("ELF") << QByteArray("\x7f"
                                           "ELF");
        QTest::newRow("universal, stored big-endian") << QByteArray::fromHex("cafebabe");
        QTest::newRow("universal, stored little-endian") << QByteArray::fromHex("bebafeca");
        QTest::newRow("64-bit universal, stored big-endian") << QByteArray::fromHex("cafebabf");
        QTest::newRow("64-bit universal, stored little-endian") << QByteArray::fromHex("bfbafeca");
        QTest::newRow("32-bit Mach-O, little-endian") << QByteArray::fromHex("cefaedfe");
        QTest::newRow("64-bit Mach-O, little-endian") << QByteArray::fromHex("cffaedfe");
        QTest::newRow("32-bit Mach-O, big-endian") << QByteArray::fromHex("feedface");
        QTest::newRow("64-bit Mach-O, big-endian") << QByteArray::fromHex("feedfacf");
    }
    void template_withAnyExecutableMagic_isAccepted()
    {
        QFETCH(QByteArray, head);
        QTemporaryDir out(path(QStringLiteral("out-XXXXXX")));
        const QString templatePath = out.filePath(QStringLiteral("template"));
        // The magic is followed by 60 zero bytes, with no creation time text and no data block,
        // and must still be accepted. After cafebabe the zeros read as a count of 0, where the
        // class file in the test above has 0x34, that is 52.
        QCOMPARE(writeFile(templatePath, head + QByteArray(60, '\0')), QString());
        Input in = input(QString());
        in.outputPath = out.filePath(QStringLiteral("setup"));
        in.templatePath = templatePath;
        QString message;
        int result = -1;
        try {
            result = assemble(in, settings(), QString());
        } catch (const Nuvex::Error &error) {
            message = error.message();
        }
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(result, 0);
        // The head must come through unchanged at the start of the output. The result is not run,
        // as there is no program behind it.
        QVERIFY(readAll(in.outputPath).startsWith(head));
    }

    void unwritableTargetFolder_throws()
    {
        QCOMPARE(writeFile(path(QStringLiteral("a-file")), "x"), QString());
        // The parent of the output is a regular file, so no folder can be made there. This stays
        // true even for a user who may write anywhere, which a folder without write permission
        // would not ensure.
        Input in = input(QStringLiteral("a-file/setup"));
        QVERIFY_EXCEPTION_THROWN(assemble(in, settings(), QString()), Nuvex::Error);
        QCOMPARE(readAll(path(QStringLiteral("a-file"))), QByteArray("x"));
    }

    void bundleBackup_releaseDeletesTheBackupAndForgetsIt()
    {
        QTemporaryDir out(path(QStringLiteral("out-XXXXXX")));
        const QString bundle = out.filePath(QStringLiteral("x.app"));
        QCOMPARE(writeFile(bundle + QLatin1String("/Contents/old"), "old"), QString());
        {
            // The constructor moves the old bundle aside, which leaves its path free for the new
            // one. The inner block makes the destructor run before the checks that follow it.
            BundleBackup backup(bundle);
            QVERIFY(!backup.backupPath.isEmpty());
            QVERIFY(!QFileInfo::exists(bundle));
            QCOMPARE(writeFile(bundle + QLatin1String("/Contents/new"), "new"), QString());
            backup.release();
            QVERIFY(backup.backupPath.isEmpty());
        }
        // Only the new bundle may be left: the backup is gone, and the destructor found nothing to
        // put back after release().
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("x.app") });
        QCOMPARE(readAll(bundle + QLatin1String("/Contents/new")), QByteArray("new"));
    }

    void bundleBackup_nothingToMove()
    {
        QTemporaryDir out(path(QStringLiteral("out-XXXXXX")));
        BundleBackup backup(out.filePath(QStringLiteral("none.app")));
        QVERIFY(backup.backupPath.isEmpty());
        // Braces are needed here: with parentheses the line would declare a function instead of an
        // object.
        BundleBackup empty { QString() };
        QVERIFY(empty.backupPath.isEmpty());
    }

    void diskImageTool_reportsMissingToolAndExitCode()
    {
        SigningTools tools;
        tools.setDiskImageProgram(path(QStringLiteral("no-such-tool")));
        QString error;
        QVERIFY(!tools.createDiskImage(
            path(QStringLiteral("i.dmg")), path(QStringLiteral("f")), QStringLiteral("v"), &error));
        QVERIFY2(
            error.startsWith(QLatin1String("Failed to create disk image: error while running")),
            qPrintable(error));

        const QString script = path(QStringLiteral("bin-image/hdiutil"));
        writeFile(script, "#!/bin/sh\nexit 3\n");
        makeExecutable(script);
        tools.setDiskImageProgram(script);
        QVERIFY(!tools.createDiskImage(
            path(QStringLiteral("i.dmg")), path(QStringLiteral("f")), QStringLiteral("v"), &error));
        QVERIFY2(error.contains(QLatin1String("failed with exit code 3")), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(tst_assemble)
#include "tst_assemble.moc"
