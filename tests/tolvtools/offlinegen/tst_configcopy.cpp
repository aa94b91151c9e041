// The generator's copy of the installer configuration: the files its elements name travel along
// under flat names, product images under their own, each with its high-resolution variant.

#include "testfiles.h"
#include "installer/system/errors.h"
#include "tolvtools/offlinegen/configcopy.h"

#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace NuvexTools;

using TextMap = QMap<QString, QString>;
// The alias keeps the comma of QMap<QString, QString> out of the macro, which would otherwise take
// it as a separator between two arguments. The registration lets the map serve as a column of test
// data.
Q_DECLARE_METATYPE(TextMap)

namespace {

using TestFiles::writeFile;

// Gives paths relative to root, so the lists do not depend on the temporary folder's name. Hidden
// files are included, so a stray one makes the comparison fail; empty folders leave no trace in
// the list.
QStringList filesBelow(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    files.sort();
    return files;
}

} // namespace

class tst_ConfigCopy : public QObject
{
    Q_OBJECT

private slots:
    // An empty expectedError marks a row that must succeed. In the other rows copy() returns after
    // the error checks, so their file and text columns stay empty.
    void copy_data()
    {
        QTest::addColumn<QByteArray>("elements");
        QTest::addColumn<QStringList>("sourceFiles");
        QTest::addColumn<QStringList>("expectedFiles");
        QTest::addColumn<TextMap>("expectedTexts");
        QTest::addColumn<QString>("expectedError");

        // The slash and the dot of images/back.png become underscores, giving images_back_png, and
        // the suffix .png is added again. The @2x file is not named in the element; it is found
        // beside the first, and its copy takes @2x before the suffix.
        QTest::newRow("background with its high-resolution variant")
            << QByteArray("<Background>images/back.png</Background>")
            << QStringList { "images/back.png", "images/back@2x.png" }
            << QStringList { "config.xml", "images_back_png.png", "images_back_png@2x.png" }
            << TextMap { { "Background", "images_back_png.png" } } << QString();
        // The element names the icon without a suffix, while the file on disk has one. The copy
        // keeps the file's name and the element keeps its text, so nothing is flattened here.
        QTest::newRow("icon gets the platform's icon suffix")
            << QByteArray("<Icon>appicon</Icon>") << QStringList { "appicon.png" }
            << QStringList { "appicon.png", "config.xml" } << TextMap { { "Icon", "appicon" } }
            << QString();
        // A file called exactly appicon exists, yet it is not copied: for this element the lookup
        // goes by the name with the suffix.
        QTest::newRow("icon without its suffix on disk stays")
            << QByteArray("<Icon>appicon</Icon>") << QStringList { "appicon" }
            << QStringList { "config.xml" } << TextMap { { "Icon", "appicon" } } << QString();
        // Icon names are not made unique, so the second element leads to the same target,
        // appicon.png, and the copy is refused.
        QTest::newRow("two icon elements naming one file")
            << QByteArray("<Icon>appicon</Icon>"
                          "<InstallerApplicationIcon>appicon</InstallerApplicationIcon>")
            << QStringList { "appicon.png" } << QStringList() << TextMap()
            << QString("Target already exist.");
        QTest::newRow("window icon is an ordinary element")
            << QByteArray("<InstallerWindowIcon>winicon.png</InstallerWindowIcon>")
            << QStringList { "winicon.png" } << QStringList { "config.xml", "winicon_png.png" }
            << TextMap { { "InstallerWindowIcon", "winicon_png.png" } } << QString();
        QTest::newRow("several dots keep the complete suffix")
            << QByteArray("<Watermark>a.tar.gz</Watermark>")
            << QStringList { "a.tar.gz", "a@2x.gz" }
            << QStringList { "a_tar_gz.tar.gz", "a_tar_gz@2x.gz", "config.xml" }
            << TextMap { { "Watermark", "a_tar_gz.tar.gz" } } << QString();
        // On Unix file systems a backslash and a colon are ordinary characters of a name, so the
        // source file can be created as written. Both turn into underscores, as does the dot:
        // C__logo_png plus .png.
        QTest::newRow("backslash and colon are flattened")
            << QByteArray("<Logo>C:\\logo.png</Logo>") << QStringList { "C:\\logo.png" }
            << QStringList { "C__logo_png.png", "config.xml" }
            << TextMap { { "Logo", "C__logo_png.png" } } << QString();
        // For an ordinary element a text counts as a reference when a file of that name is there.
        // The name readme has no dot, so its flat form is the same and no suffix follows; Demo
        // names no file and stays.
        QTest::newRow("a title naming a file is a reference too")
            << QByteArray("<Title>readme</Title><Name>Demo</Name>") << QStringList { "readme" }
            << QStringList { "config.xml", "readme" }
            << TextMap { { "Title", "readme" }, { "Name", "Demo" } } << QString();
        // images exists but is a folder, and missing.png does not exist at all; neither is an
        // error.
        QTest::newRow("a folder or nothing stays unchanged")
            << QByteArray("<Watermark>images</Watermark><Banner>missing.png</Banner>")
            << QStringList { "images/other.png" } << QStringList { "config.xml" }
            << TextMap { { "Watermark", "images" }, { "Banner", "missing.png" } } << QString();
        // The expected text is that of the two children run together, because QDomElement::text()
        // joins the text of the whole subtree.
        QTest::newRow("product images keep their relative names")
            << QByteArray("<ProductImages><Image>images/shot.png</Image>"
                          "<Url>https://example.org</Url></ProductImages>")
            << QStringList { "images/shot.png", "images/shot@2x.png" }
            << QStringList { "config.xml", "images/shot.png", "images/shot@2x.png" }
            << TextMap { { "ProductImages", "images/shot.pnghttps://example.org" } } << QString();
        // The source file does exist, as source/x.png, so the refusal cannot come from a missing
        // file.
        QTest::newRow("product image outside the folder is refused")
            << QByteArray("<ProductImages><Image>../x.png</Image></ProductImages>")
            << QStringList { "../x.png" } << QStringList() << TextMap()
            << QString("only paths inside the configuration's folder are allowed");
        // images/a.png is there so that the images folder exists and the path resolves on disk:
        // into images, up to config, up to source, then x.png. Looking for a leading .. alone
        // would let it pass.
        QTest::newRow("product image inside but through a parent is refused")
            << QByteArray("<ProductImages><Image>images/../../x.png</Image></ProductImages>")
            << QStringList { "../x.png", "images/a.png" } << QStringList() << TextMap()
            << QString("only paths inside the configuration's folder are allowed");
        QTest::newRow("absolute product image is refused")
            << QByteArray("<ProductImages><Image>/etc/hostname</Image></ProductImages>")
            << QStringList() << QStringList() << TextMap()
            << QString("only paths inside the configuration's folder are allowed");
    }

    void copy()
    {
        QFETCH(QByteArray, elements);
        QFETCH(QStringList, sourceFiles);
        QFETCH(QStringList, expectedFiles);
        QFETCH(TextMap, expectedTexts);
        QFETCH(QString, expectedError);

        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        // Both folders lie two levels below the temporary one, so a path with .. still ends inside
        // it: ../x.png means source/x.png on one side and meta/x.png on the other.
        const QString sourceDir = temporary.filePath("source/config");
        const QString targetDir = temporary.filePath("meta/installer-config");
        const QString configFile = sourceDir + "/config.xml";
        // The comment node comes first below the root, so code that walks the children meets a
        // node that is not an element. The row's elements become direct children of Installer,
        // where the checks at the end look for them.
        writeFile(configFile,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Installer><!-- made by hand -->"
                + elements + "</Installer>\n");
        // A source file's content is its own listed name, so a copy can be matched by content:
        // what it holds must be one of the names in sourceFiles.
        for (const QString &file : qAsConst(sourceFiles))
            writeFile(sourceDir + '/' + file, file.toUtf8());

        QString error;
        try {
            copyConfigData(configFile, targetDir);
        } catch (const Nuvex::Error &e) {
            error = e.message();
        }
        if (!expectedError.isEmpty()) {
            QVERIFY2(error.contains(expectedError), qPrintable(error));
            // A path that got through would put x.png beside the target folder or, with the ..
            // dropped, inside it.
            QVERIFY(!QFileInfo::exists(temporary.filePath("meta/x.png")));
            QVERIFY(!QFileInfo::exists(temporary.filePath("meta/installer-config/x.png")));
            return;
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(filesBelow(targetDir), expectedFiles);

        // Every copy holds its source's bytes.
        for (const QString &file : qAsConst(expectedFiles)) {
            if (file == "config.xml")
                continue;
            QFile copy(targetDir + '/' + file);
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QVERIFY(sourceFiles.contains(QString::fromUtf8(copy.readAll())));
        }

        QFile copied(targetDir + "/config.xml");
        // These are Qt's permission flags, one hex digit each for owner, current user, group and
        // others, not an octal mode. 0x6644 is read and write for the first two and read for the
        // rest, which is mode 0644 seen by the owner.
        QCOMPARE(copied.permissions() & 0x7777, QFile::Permissions(0x6644));
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QDomDocument document;
        QVERIFY(document.setContent(&copied));
        for (auto it = expectedTexts.cbegin(); it != expectedTexts.cend(); ++it) {
            const QDomElement element = document.documentElement().firstChildElement(it.key());
            QVERIFY2(!element.isNull(), qPrintable(it.key()));
            QCOMPARE(element.text(), it.value());
        }
    }

    void copy_savesWithFourSpaces()
    {
        QTemporaryDir temporary;
        const QString configFile = temporary.filePath("config.xml");
        writeFile(configFile, "<Installer><Name>Demo</Name><Version>1.0</Version></Installer>");
        copyConfigData(configFile, temporary.filePath("out"));
        QFile copied(temporary.filePath("out/config.xml"));
        QVERIFY(copied.open(QIODevice::ReadOnly));
        // The input is on one line and has no XML declaration. The comparison is byte for byte, so
        // it fixes the indent, the final line feed and that no declaration is added.
        QCOMPARE(copied.readAll(),
            QByteArray("<Installer>\n    <Name>Demo</Name>\n    <Version>1.0</Version>\n"
                       "</Installer>\n"));
    }

    void copy_refusesConfigurationThatDoesNotParse()
    {
        QTemporaryDir temporary;
        const QString configFile = temporary.filePath("config.xml");
        // Name is closed by the wrong tag, so the file can be copied but not parsed.
        writeFile(configFile, "<Installer><Name>Demo</Installer>");
        QString error;
        try {
            copyConfigData(configFile, temporary.filePath("out"));
        } catch (const Nuvex::Error &e) {
            error = e.message();
        }
        QVERIFY2(error.startsWith("Cannot parse configuration file"), qPrintable(error));
        // The plain copy made before the parse is the caller's to remove with its folder; it is
        // never saved back as an empty configuration.
        QFile copied(temporary.filePath("out/config.xml"));
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), QByteArray("<Installer><Name>Demo</Installer>"));
    }

    void copy_missingConfigurationFails()
    {
        QTemporaryDir temporary;
        QString error;
        try {
            copyConfigData(temporary.filePath("none.xml"), temporary.filePath("out"));
        } catch (const Nuvex::Error &e) {
            error = e.message();
        }
        // The prefix differs from the parse error's, which shows that the run stopped at the copy,
        // before parsing.
        QVERIFY2(error.startsWith("Cannot copy the configuration file"), qPrintable(error));
    }
};

// The generated main() makes a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_ConfigCopy)
#include "tst_configcopy.moc"
