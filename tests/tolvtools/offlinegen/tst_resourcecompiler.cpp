// The generator's own resource compiler, checked against the toolkit's rcc from Debian: both
// outputs are registered and compared by the trees they give (paths and bytes), since the two
// writers need not agree byte for byte.

#include "testfiles.h"
#include "installer/data/resourcecollectionwriter.h"
#include "tolvtools/offlinegen/resourcecompiler.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "tolvtools/offlinegen/binarycreator.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QResource>
#include <QSettings>
#include <QTextCodec>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace NuvexTools;

namespace {

// Fixed path of the reference program; initTestCase() checks it before the tests run.
const QString DebianRcc = QStringLiteral("/usr/lib/qt5/bin/rcc");

using TestFiles::writeFile;

// A folder with nested folders, hidden entries, links, names in other scripts, names that differ
// in case only and two names with the same hash ("aQ" and "bA").
void makeTree(const QString &root, bool withMarkupInNames)
{
    // In an order that ignores case, b.txt comes before B2.txt; by character code B2.txt would
    // come first. The listing tests rely on this difference.
    writeFile(root + "/A.txt", "capital");
    writeFile(root + "/b.txt", "small");
    writeFile(root + "/B2.txt", "second");
    // Large and uniform enough to shrink, so the rows with and without compression take different
    // paths through the writers.
    writeFile(root + "/compressible.txt", QByteArray(4000, 'z'));
    writeFile(root + "/empty.txt", QByteArray());
    writeFile(root + "/aQ", "first of a hash pair");
    writeFile(root + "/bA", "second of a hash pair");
    // The length is given because the data starts with a zero byte, where a plain string literal
    // would end.
    writeFile(root + "/sub/inner/deep.bin", QByteArray("\0\1\2\3", 4));
    writeFile(root + "/sub/x", "x");
    writeFile(root + "/Zed/z", "z");
    writeFile(QString::fromUtf8("%1/\xc3\x84pfel").arg(root), "apples");
    // The letters b and e are written as escapes because they are hex digits and would be drawn
    // into \xbc before them; r is not one and can stand as it is.
    writeFile(
        QString::fromUtf8("%1/\xc3\xbc\x62\x65r/\xe6\x97\xa5\xe6\x9c\xac.txt").arg(root), "nihon");
    writeFile(root + "/.hidden", "hidden");
    writeFile(root + "/.hiddenfolder/y", "hidden below");
    writeFile(root + "/sub/.dotfile", "hidden too");
    // The numbers are not padded, so name order differs from creation order: file10.dat comes
    // before file2.dat.
    for (int i = 0; i < 40; ++i)
        writeFile(root + QString::fromLatin1("/many/file%1.dat").arg(i), QByteArray::number(i));
    // A failed check in this helper leaves just the helper. The test is marked as failed, but its
    // caller runs on.
    QVERIFY(QFile::link(root + "/b.txt", root + "/link.txt"));
    QVERIFY(QFile::link(root + "/sub", root + "/linkedfolder"));
    // The target does not exist, so the link is an entry that cannot be opened as a file.
    QVERIFY(QFile::link(root + "/nowhere", root + "/dangling"));
    QVERIFY(QDir().mkpath(root + "/emptyfolder"));
    // Opening a FIFO for reading waits for a writer, so a listing that took it for a file could
    // hang. The system call wants the path in the file-name encoding.
    QCOMPARE(::mkfifo(QFile::encodeName(root + "/fifo").constData(), 0600), 0);
    if (withMarkupInNames)
        writeFile(root + "/a&b<c>.txt", "markup");
}

// Reads the names out of a project file. Problems come back as a list with one odd entry instead
// of an error, so the caller's comparison fails and prints the reason.
QStringList projectFiles(const QString &projectPath)
{
    QFile file(projectPath);
    if (!file.open(QIODevice::ReadOnly))
        return { QStringLiteral("<cannot open>") };
    QXmlStreamReader reader(&file);
    QStringList files;
    int resources = 0;
    // RCC and qresource are passed with continue, not skipped, so the next call goes down to their
    // children. The loop ends when that call meets an end tag, as at the close of qresource; the
    // end tag of a file is already consumed by readElementText().
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("RCC")) {
            if (reader.attributes().value("version") != QLatin1String("1.0"))
                return { QStringLiteral("<no version 1.0>") };
            continue;
        }
        if (reader.name() == QLatin1String("qresource")) {
            ++resources;
            continue;
        }
        if (reader.name() == QLatin1String("file")) {
            QString text = reader.readElementText();
            // A leading ./ means the same file, so it is dropped before the lists are compared.
            if (text.startsWith("./"))
                text.remove(0, 2);
            files.append(text);
        }
    }
    // A parse error ends the loop just as the closing tag does, so it has to be told apart here.
    if (reader.hasError())
        return { reader.errorString() };
    if (resources != 1)
        return { QStringLiteral("<%1 qresource elements>").arg(resources) };
    return files;
}

// Path -> bytes of everything registered below root.
QMap<QString, QByteArray> registeredTree(const QString &root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(QLatin1Char(':') + root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Removes the colon, the root and the slash after it: for ":/ours/A.txt" with root "/ours"
        // that is 5 + 2 = 7 characters, leaving "A.txt". Trees registered under different roots
        // thus get equal keys.
        const QString relative = path.mid(root.size() + 2);
        if (it.fileInfo().isDir()) {
            // The slash at the end keeps a folder apart from an empty file, which has no bytes
            // either.
            tree.insert(relative + '/', QByteArray());
            continue;
        }
        QFile file(path);
        tree.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : "<unreadable>");
    }
    return tree;
}

// Returns the program's exit code, or -1 if it did not start, ran out of time or crashed. Its
// output is forwarded, so its own messages appear in the test log.
int runDebianRcc(const QStringList &arguments, const QString &workingDirectory)
{
    QProcess rcc;
    rcc.setWorkingDirectory(workingDirectory);
    rcc.setProcessChannelMode(QProcess::ForwardedChannels);
    rcc.start(DebianRcc, arguments);
    if (!rcc.waitForFinished(Deadline::Program) || rcc.exitStatus() != QProcess::NormalExit)
        return -1;
    return rcc.exitCode();
}

} // namespace

class tst_ResourceCompiler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip in initTestCase() skips the whole class, including tests that do not call the
        // reference program.
        if (!QFileInfo(DebianRcc).isExecutable())
            QSKIP("Debian's rcc (qtbase5-dev-tools) is not installed");
    }

    void projectListing_followsListingRules()
    {
        QTemporaryDir temporary;
        const QString root = temporary.filePath("tree");
        makeTree(root, true);

        const QString before = QDir::currentPath();
        // The second argument is the folder that relative paths are taken from, so listing.qrc
        // ends up inside the tree it describes. The check after it makes sure the process's
        // current folder is as before.
        QCOMPARE(runRcc({ "rcc", "-project", "-o", "listing.qrc" }, root), 0);
        QCOMPARE(QDir::currentPath(), before);

        const QStringList expected {
            "a&b<c>.txt", "A.txt", "aQ", "b.txt", "B2.txt", "bA", "compressible.txt", "empty.txt",
            "listing.qrc", // the project names itself
        };
        QStringList many;
        for (int i = 0; i < 40; ++i)
            many.append(QString::fromLatin1("many/file%1.dat").arg(i));
        // Reproduces the expected order: file1.dat, file10.dat, file11.dat and so on, with
        // file2.dat after file19.dat.
        std::sort(many.begin(), many.end(),
            [](const QString &l, const QString &r) { return l.toLower() < r.toLower(); });
        // Files and folders share one order, with a folder's content listed in its place; that is
        // why the last plain file comes after Zed/z. Hidden entries, links, the FIFO and the empty
        // folder are missing on purpose.
        const QStringList rest { "sub/inner/deep.bin", "sub/x", "Zed/z",
            QString::fromUtf8("\xc3\x84pfel"),
            QString::fromUtf8("\xc3\xbc\x62\x65r/\xe6\x97\xa5\xe6\x9c\xac.txt") };
        QCOMPARE(projectFiles(root + "/listing.qrc"), expected + many + rest);
        // Called once listing.qrc has been written, so the direct listing finds that file too.
        QCOMPARE(listResourceFiles(root), expected + many + rest);
    }

    void projectListing_agreesWithDebianRcc()
    {
        // Debian's rcc writes names unescaped, so this tree holds no markup characters.
        QTemporaryDir temporary;
        const QString root = temporary.filePath("tree");
        makeTree(root, false);
        // The order matters: ours.qrc already exists when the other program lists the tree, so
        // both lists contain it. The second list also names theirs.qrc, which is taken out before
        // comparing.
        QCOMPARE(runRcc({ "rcc", "-project", "-o", "ours.qrc" }, root), 0);
        QCOMPARE(runDebianRcc({ "-project", "-o", "theirs.qrc" }, root), 0);

        QStringList ours = projectFiles(root + "/ours.qrc");
        QStringList theirs = projectFiles(root + "/theirs.qrc");
        theirs.removeAll("theirs.qrc");
        QCOMPARE(ours, theirs);
    }

    // An empty project stands for a listing of the tree made by runRcc(); otherwise the column
    // holds the project file's text. The options go to both programs unchanged.
    void binary_matchesDebianRcc_data()
    {
        QTest::addColumn<QByteArray>("project");
        QTest::addColumn<QStringList>("options");

        QTest::newRow("listing of the tree") << QByteArray() << QStringList();
        QTest::newRow("listing without compression")
            << QByteArray() << QStringList { "-no-compress" };
        QTest::newRow("listing with a root") << QByteArray() << QStringList { "-root", "/base/" };
        QTest::newRow("listing in format 1")
            << QByteArray() << QStringList { "--format-version", "1" };
        QTest::newRow("listing in format 2")
            << QByteArray() << QStringList { "--format-version", "2" };
        // Covers a prefix, aliases that add a folder, a name starting with ./, a link named
        // outright and one alias that has a German variant.
        QTest::newRow("prefixes, aliases and languages") << QByteArray(
            "<!DOCTYPE RCC><RCC version=\"1.0\">\n"
            "<qresource prefix=\"/pre/fix\">\n"
            "  <file>A.txt</file>\n"
            "  <file alias=\"renamed/small.txt\">b.txt</file>\n"
            "  <file>./sub/inner/deep.bin</file>\n"
            "  <file alias=\"linked.txt\">link.txt</file>\n"
            "</qresource>\n"
            "<qresource>\n"
            "  <file alias=\"greeting\">A.txt</file>\n"
            "  <file>compressible.txt</file>\n"
            "</qresource>\n"
            "<qresource lang=\"de\">\n"
            "  <file alias=\"greeting\">b.txt</file>\n"
            "</qresource>\n"
            "</RCC>\n") << QStringList();
        // Both names leave the project's folder; the second one comes back into it. The folder
        // "outside" is a sibling of the tree, made by the test.
        QTest::newRow("files beside the project's folder") << QByteArray(
            "<RCC><qresource><file>../outside/o.txt</file>"
            "<file>../tree/A.txt</file></qresource></RCC>") << QStringList();
    }

    void binary_matchesDebianRcc()
    {
        QFETCH(QByteArray, project);
        QFETCH(QStringList, options);

        QTemporaryDir temporary;
        const QString root = temporary.filePath("tree");
        // Markup in names does no harm here, because the project is written by runRcc() and the
        // other program just reads it.
        makeTree(root, true);
        writeFile(temporary.filePath("outside/o.txt"), "outside");
        const QString projectPath = root + "/project.qrc";
        if (project.isEmpty())
            QCOMPARE(runRcc({ "rcc", "-project", "-o", "project.qrc" }, root), 0);
        else
            writeFile(projectPath, project);

        // Our compiler resolves the project's relative paths against the project's folder,
        // whatever folder the arguments are relative to.
        const QString before = QDir::currentPath();
        QCOMPARE(runRcc(QStringList { "rcc", "-binary" } + options
                         + QStringList { "-o", "ours.rcc", "tree/project.qrc" },
                     temporary.path()),
            0);
        QCOMPARE(QDir::currentPath(), before);
        // The reference program is started in the project's folder instead, with a full path for
        // its output, which therefore lands beside ours.rcc and outside the tree.
        QCOMPARE(runDebianRcc(QStringList { "-binary" } + options
                         + QStringList { "-o", temporary.filePath("theirs.rcc"), "project.qrc" },
                     root),
            0);

        // Two different roots let both collections be registered at once without hiding each
        // other's files.
        QVERIFY(QResource::registerResource(temporary.filePath("ours.rcc"), "/ours"));
        QVERIFY(QResource::registerResource(temporary.filePath("theirs.rcc"), "/theirs"));
        const QMap<QString, QByteArray> ours = registeredTree("/ours");
        const QMap<QString, QByteArray> theirs = registeredTree("/theirs");
        // Two empty trees would compare equal, so an output without entries must be ruled out
        // first.
        QVERIFY(!ours.isEmpty());
        // Comparing the paths first makes a missing or extra entry fail apart from a difference in
        // content.
        QCOMPARE(ours.keys(), theirs.keys());
        QCOMPARE(ours, theirs);

        // The language variants answer for their locale, the default for every other one.
        const QLocale previous;
        // Resources are looked up by the default locale, so reading the trees again now picks the
        // German variants where there are some.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QMap<QString, QByteArray> oursGerman = registeredTree("/ours");
        const QMap<QString, QByteArray> theirsGerman = registeredTree("/theirs");
        // Put back before the comparisons: a failed one leaves the function, and later tests would
        // then run with the German locale.
        QLocale::setDefault(previous);
        QCOMPARE(oursGerman, theirsGerman);
        if (!project.isEmpty() && project.contains("lang=")) {
            // Agreement between the two programs is not enough here, so the contents are fixed
            // too: "greeting" is A.txt by default and b.txt in German.
            QCOMPARE(ours.value("greeting"), QByteArray("capital"));
            QCOMPARE(oursGerman.value("greeting"), QByteArray("small"));
        }

        // Needs the same file and root as the registration. Otherwise the files of this row would
        // still be found under "/ours" in the next one.
        QVERIFY(QResource::unregisterResource(temporary.filePath("ours.rcc"), "/ours"));
        QVERIFY(QResource::unregisterResource(temporary.filePath("theirs.rcc"), "/theirs"));
    }

    void binary_holdsWhatTheListingNames()
    {
        QTemporaryDir temporary;
        const QString root = temporary.filePath("meta");
        writeFile(root + "/config/config-internal.ini", "[General]\nofflineOnly=true\n");
        writeFile(root + "/installer-config/config.xml", "<Installer/>");
        QCOMPARE(runRcc({ "rcc", "-project", "-o", root + "/rccproject.qrc" }, root), 0);
        // No folder is passed here, so the paths have to be absolute.
        QCOMPARE(runRcc({ "rcc", "-binary", "-o", temporary.filePath("update.rcc"),
                     root + "/rccproject.qrc" }),
            0);
        QVERIFY(QResource::registerResource(temporary.filePath("update.rcc"), "/metadata"));
        QSettings internal(":/metadata/config/config-internal.ini", QSettings::IniFormat);
        QCOMPARE(internal.value("offlineOnly").toBool(), true);
        QVERIFY(QFileInfo::exists(":/metadata/installer-config/config.xml"));
        // The project file lies in the folder it lists, so it becomes part of the collection as
        // well.
        QVERIFY(QFileInfo::exists(":/metadata/rccproject.qrc"));
        QVERIFY(QResource::unregisterResource(temporary.filePath("update.rcc"), "/metadata"));
    }

    void projectListing_refusesNamesItsMarkupCannotCarry_data()
    {
        // The name is kept as raw bytes, since one of them has no QString that would give it back.
        // "shown" is the name as the error must print it, with the offending bytes as \x and two
        // hex digits.
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("reason");
        const QString control("the name holds a control character");
        // The literal is split because b is a hex digit and would be read as part of the escape.
        QTest::newRow("control character") << QByteArray("a\x01"
                                                         "b")
                                           << false << "a\\x01b" << control;
        QTest::newRow("tab") << QByteArray("tab\there") << false << "tab\\x09here" << control;
        QTest::newRow("carriage return")
            << QByteArray("cr\rhere") << false << "cr\\x0dhere" << control;
        // The file inside has a harmless name, so the folder's own name must cause the refusal.
        QTest::newRow("line feed in a folder's name")
            << QByteArray("lf\ndir") << true << "lf\\x0adir" << control;
        QTest::newRow("delete") << QByteArray("del\x7f") << false << "del\\x7f" << control;
        // The bytes ff and fe do not occur in UTF-8, so both are shown as escapes while the rest
        // of the name stays readable.
        QTest::newRow("not in the file-name encoding")
            << QByteArray("\xff\xfe.txt") << false << "\\xff\\xfe.txt"
            << "the name is not valid in the file-name encoding";
    }
    void projectListing_refusesNamesItsMarkupCannotCarry()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, folder);
        // The last row depends on the encoding: in an 8-bit one, the bytes ff and fe could be
        // valid characters.
        if (QTextCodec::codecForLocale()->name() != "UTF-8")
            QSKIP("The file-name encoding is not UTF-8 here.");
        QTemporaryDir temporary;
        // Local objects go in reverse order, so the guard declared next removes this folder while
        // the path and the temporary folder around it still exist.
        const QString root = temporary.filePath("root");
        // The toolkit's folder removal cannot name what the file-name encoding cannot decode.
        const std::unique_ptr<const QString, void (*)(const QString *)> removal(
            &root, [](const QString *folder) { Nuvex::removeDirectory(*folder, true); });
        writeFile(root + "/fine.txt", "fine");
        // Put together from bytes and passed straight to the system calls, because a detour
        // through QString would change bytes that cannot be decoded.
        const QByteArray entry = QFile::encodeName(root) + '/' + name;
        if (folder) {
            QCOMPARE(::mkdir(entry.constData(), 0755), 0);
            // Decoding is fine here: the row with a folder has a name of plain ASCII characters.
            writeFile(root + "/" + QFile::decodeName(name) + "/inside.txt", "inside");
        } else {
            const int fd = ::open(entry.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        QFETCH(QString, shown);
        QFETCH(QString, reason);
        const QString expected = QString("Cannot list \"%1/%2\": %3.").arg(root, shown, reason);
        QString error;
        // The output goes one level above the listed folder, so it cannot show up in the listing
        // itself, and the check below can tell whether a refused run left it behind.
        QCOMPARE(runRcc({ "rcc", "-project", "-o", "../project.qrc" }, root, &error), 1);
        QCOMPARE(error, expected);
        QVERIFY(!QFileInfo::exists(temporary.filePath("project.qrc")));

        // The generator's run names the file in its error too.
        QString message;
        try {
            createDefaultResourceFile(root, temporary.filePath("meta.rcc"));
        } catch (const Nuvex::Error &caught) {
            message = caught.message();
        }
        // The generator puts its own sentence in front and keeps the compiler's text whole. Had
        // nothing been thrown, the message would be empty and this would fail.
        QCOMPARE(message, "Cannot create rcc project file. " + expected);
    }

    // An empty project means that p.qrc is not written. The first four rows use a valid project,
    // so the arguments alone must be what is refused.
    void runRcc_refusesBadInput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("project");

        QTest::newRow("unknown option") << QStringList { "rcc", "-binary", "-frobnicate", "-o",
            "out.rcc", "p.qrc" } << QByteArray("<RCC><qresource/></RCC>");
        QTest::newRow("no mode") << QStringList { "rcc", "-o", "out.rcc", "p.qrc" }
                                 << QByteArray("<RCC><qresource/></RCC>");
        QTest::newRow("no output")
            << QStringList { "rcc", "-binary", "p.qrc" } << QByteArray("<RCC><qresource/></RCC>");
        // -o stands last, with no file name after it.
        QTest::newRow("option without value") << QStringList { "rcc", "-binary", "p.qrc", "-o" }
                                              << QByteArray("<RCC><qresource/></RCC>");
        QTest::newRow("missing project")
            << QStringList { "rcc", "-binary", "-o", "out.rcc", "none.qrc" } << QByteArray();
        QTest::newRow("missing file") << QStringList { "rcc", "-binary", "-o", "out.rcc", "p.qrc" }
                                      << QByteArray("<RCC><qresource><file>none</file>"
                                                    "</qresource></RCC>");
        QTest::newRow("broken markup") << QStringList { "rcc", "-binary", "-o", "out.rcc",
            "p.qrc" } << QByteArray("<RCC><qresource><file>a.txt</qresource></RCC>");
        QTest::newRow("not a project")
            << QStringList { "rcc", "-binary", "-o", "out.rcc", "p.qrc" } << QByteArray("<html/>");
        QTest::newRow("unexpected element") << QStringList { "rcc", "-binary", "-o", "out.rcc",
            "p.qrc" } << QByteArray("<RCC><qresource><script>a.txt</script></qresource></RCC>");
        // The first alias makes x a file, the second needs x as a folder to hold y.
        QTest::newRow("file where a folder is")
            << QStringList { "rcc", "-binary", "-o", "out.rcc", "p.qrc" }
            << QByteArray("<RCC><qresource><file alias=\"x\">a.txt</file>"
                          "<file alias=\"x/y\">a.txt</file></qresource></RCC>");
        QTest::newRow("same path twice")
            << QStringList { "rcc", "-binary", "-o", "out.rcc", "p.qrc" }
            << QByteArray("<RCC><qresource><file alias=\"x\">a.txt</file>"
                          "<file alias=\"x\">a.txt</file></qresource></RCC>");
        // The compiler has to look at the kind of entry before reading, since a read would wait
        // for a writer.
        QTest::newRow("a FIFO is no resource") << QStringList { "rcc", "-binary", "-o", "out.rcc",
            "p.qrc" } << QByteArray("<RCC><qresource><file>fifo</file></qresource></RCC>");
        QTest::newRow("output folder missing")
            << QStringList { "rcc", "-binary", "-o", "nowhere/out.rcc", "p.qrc" }
            << QByteArray("<RCC><qresource><file>a.txt</file></qresource></RCC>");
        QTest::newRow("project output folder missing")
            << QStringList { "rcc", "-project", "-o", "nowhere/out.rcc" } << QByteArray();
        QTest::newRow("project with inputs")
            << QStringList { "rcc", "-project", "-o", "out.rcc", "p.qrc" } << QByteArray();
        // link.rcc points to target.rcc, which does not exist. Writing through the link would
        // create it, and the test checks for that.
        QTest::newRow("project output through a link")
            << QStringList { "rcc", "-project", "-o", "link.rcc" } << QByteArray();
    }

    void runRcc_refusesBadInput()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, project);

        QTemporaryDir temporary;
        writeFile(temporary.filePath("a.txt"), "a");
        // The FIFO and the link exist in each row, though just one row uses each, so the clean-up
        // check at the end is the same for them all.
        QCOMPARE(::mkfifo(QFile::encodeName(temporary.filePath("fifo")).constData(), 0600), 0);
        QVERIFY(QFile::link(temporary.filePath("target.rcc"), temporary.filePath("link.rcc")));
        if (!project.isEmpty())
            writeFile(temporary.filePath("p.qrc"), project);

        QCOMPARE(runRcc(arguments, temporary.path()), 1);
        QVERIFY(!QFileInfo::exists(temporary.filePath("out.rcc")));
        QVERIFY(!QFileInfo::exists(temporary.filePath("target.rcc")));
        // Nothing but what the test made is left behind.
        QStringList entries
            = QDir(temporary.path())
                  .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        // The known names are taken out whether present or not; removing an absent one, such as
        // p.qrc in some rows, does nothing. What remains would be output or a temporary file left
        // by the failed run.
        entries.removeAll("a.txt");
        entries.removeAll("fifo");
        entries.removeAll("link.rcc");
        entries.removeAll("p.qrc");
        QCOMPARE(entries, QStringList());
    }

    // The hash is part of the file format: lookups compare it with the stored value, so it must
    // match exactly. For "sub" the steps are 0x73, then 0x73 * 16 + 0x75 = 0x7a5, then 0x7a5 * 16
    // + 0x62 = 0x7ab2.
    void nameHash_isTheToolkitsHash()
    {
        // Known values from a collection written by Debian's rcc.
        QCOMPARE(resourceNameHash("sub"), quint32(0x7ab2));
        // Both give 0x661: 0x61 * 16 + 0x51 and 0x62 * 16 + 0x41. The tree made for the other
        // tests holds this pair, so entries with equal hashes are covered there.
        QCOMPARE(resourceNameHash("aQ"), resourceNameHash("bA"));
    }
};

QTEST_GUILESS_MAIN(tst_ResourceCompiler)
#include "tst_resourcecompiler.moc"
