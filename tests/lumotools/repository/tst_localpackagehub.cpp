/*
 * Tests LocalPackageHub, which keeps the records of installed packages in an XML file, against
 * DocumentTreeForm, a second reader and writer built on QDomDocument. Reading tests put bytes into
 * a temporary folder, let a hub load them through setFileName() and compare error, text and
 * records with the oracle's verdict on the same bytes. Writing tests fill a hub with addPackage()
 * and compare document() and the file with the oracle's bytes. The others cover failed writes,
 * generation numbers, and documents and files prepared ahead. setToday() comes before
 * addPackage(), since a record takes its dates from it.
 */
#include "installer/system/utils.h"
#include "lumotools/repository/domreader.h"
#include "lumotools/repository/localpackagehub.h"
#include "lumotools/repository/updatesinfo.h"
#include "testfiles.h"
#include "xmlfixtures.h"
#include "xmlmutations.h"

#include <QBuffer>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <sys/resource.h>

// A build whose sanitizer reserves far more address space than the program uses.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANDREL_SANITIZED_ADDRESS_SPACE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// This test sits on a line of its own inside the #elif, because a preprocessor that lacks
// __has_feature could not parse the call, even behind a defined() check in the same condition.
#define SANDREL_SANITIZED_ADDRESS_SPACE 1
#endif
#endif
#ifndef SANDREL_SANITIZED_ADDRESS_SPACE
// With this the macro is defined in every build, as 1 or as 0, so the memory test further down can
// ask for its value in a plain #if.
#define SANDREL_SANITIZED_ADDRESS_SPACE 0
#endif

using LumoUpdater::LocalPackage;
using LumoUpdater::LocalPackageHub;
using LumoUpdater::UpdateInfo;
using LumoUpdater::UpdatesInfo;

namespace {

// SANDREL_TEST_DATA has to be a string literal, as it is joined to the slash at compile time.
// Whether the file exists is not checked, and the "missing file" row of
// refresh_reportsUnreadableFile relies on that to get the path of a file that is not there.
QString dataFile(const QString &name)
{
    return QStringLiteral(SANDREL_TEST_DATA "/") + name;
}

// The two records of the golden file, added as the installer adds them.
void addGoldenPackages(LocalPackageHub &hub)
{
    hub.setApplicationName(QStringLiteral("Sandrel Example"));
    hub.setApplicationVersion(QStringLiteral("1.0.0"));
    // A fixed day keeps the output equal to the golden file whichever day the test runs. It has to
    // be set before the packages are added: both records take 4 May 2026 as their install date.
    hub.setToday(QDate(2026, 5, 4));
    // Added out of name order: the file lists packages by name.
    hub.addPackage(QStringLiteral("org.example.plugin"), QStringLiteral("1.0"),
        QStringLiteral("Plug-in"), QString(), QString(), QStringList(), QStringList(), false, false,
        0, QStringLiteral("org.example.base"), false, false, QString());
    // This record fills the optional fields that the plug-in above leaves empty, so that the
    // golden file shows both an element that is written and one that is left out. The size is the
    // largest quint64, 18446744073709551615, and the description holds an ampersand and quotes,
    // which test the range and the escaping.
    hub.addPackage(QStringLiteral("org.example.base"), QStringLiteral("1.0"),
        QStringLiteral("Base"), QStringLiteral("org.example.tree.base"),
        QStringLiteral("The base & its \"parts\""),
        { QStringLiteral("org.example.lib"), QStringLiteral("org.example.tools") },
        { QStringLiteral("org.example.auto") }, true, true, std::numeric_limits<quint64>::max(),
        QString(), true, true, QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    // An update keeps everything but the version and records the day of the update.
    hub.setToday(QDate(2026, 6, 1));
    // Each argument after the name differs from the first call for this package: "changed" for the
    // texts, empty lists for filled ones, false for true, 1 for the largest size. A field wrongly
    // taken over by the update would therefore show as a difference from the golden file.
    hub.addPackage(QStringLiteral("org.example.base"), QStringLiteral("2.0"),
        QStringLiteral("Changed"), QStringLiteral("changed"), QStringLiteral("changed"),
        QStringList(), QStringList(), false, false, 1, QStringLiteral("changed"), false, false,
        QString());
}

// What an installation does with a repository index: its packages are recorded, and the file
// written, only when the index loads. The index's error otherwise.
QString recordIndex(
    const QString &indexFile, const QString &componentsFile, QList<LocalPackage> *written)
{
    UpdatesInfo info;
    info.setFileName(indexFile);
    // The check comes before a hub exists, so an index that does not load cannot leave a
    // components file behind. The test that calls this looks for exactly that with
    // QFile::exists().
    if (!info.isValid())
        return info.errorString();
    LocalPackageHub hub;
    hub.setFileName(componentsFile);
    hub.setApplicationName(info.applicationName());
    hub.setApplicationVersion(info.applicationVersion());
    const QList<UpdateInfo> entries = info.updatesInfo();
    for (const UpdateInfo &entry : entries) {
        // A key that the entry lacks gives an empty text. Below, that becomes an empty field, a
        // flag that is false or a size of 0, so an index entry does not have to carry every
        // element.
        const auto text
            = [&entry](const char *key) { return entry.data.value(QLatin1String(key)).toString(); };
        // Stray commas give empty parts: "a, b,c,," ends in two of them. They are dropped here
        // because a record with an empty dependency is one the hub refuses to write.
        const auto names = [&text](const char *key) {
            return text(key).split(Nuvex::commaRegExp(), Qt::SkipEmptyParts);
        };
        // The flags are positional and the compiler would not notice two of them swapped: forced
        // and virtual stand before the size, checkable and one more after the name the version is
        // inherited from. That last one has no counterpart among the keys read here and is passed
        // as false.
        hub.addPackage(text("Name"), text("Version"), text("DisplayName"), text("TreeName"),
            text("Description"), names("Dependencies"), names("AutoDependOn"),
            text("ForcedInstallation") == QLatin1String("true"),
            text("Virtual") == QLatin1String("true"), text("UncompressedSize").toULongLong(),
            text("inheritVersionFrom"), text("Checkable") == QLatin1String("true"), false,
            text("ContentSha1"));
    }
    *written = hub.packageInfos();
    // Called here and not left to the destructor, because the return value is what tells the
    // caller that a write was refused or failed.
    if (!hub.writeToDisk())
        return QStringLiteral("not written");
    return QString();
}

// The file as the document tree read and wrote it before the hub read and wrote it as a
// stream: the oracle that files written and read now are compared with.
namespace DocumentTreeForm {

// The map is keyed by package name, and two rules of the file's form follow from that: packages
// come out sorted by name whatever order they were added in, and a later package of the same name
// takes the place of the earlier one.
struct Content
{
    QString applicationName;
    QString applicationVersion;
    QMap<QString, LocalPackage> packages;
};

// Goes through the children in document order and assigns each field as its element comes, so of a
// repeated element the last one counts: Name "a" followed by Name "b" gives "b". An unknown tag
// matches no branch and is passed over, and a field whose element is missing keeps the default of
// LocalPackage.
LocalPackage readPackage(const QDomElement &packageE)
{
    LocalPackage info;
    for (QDomNode node = packageE.firstChild(); !node.isNull(); node = node.nextSibling()) {
        // Children that are not elements, such as the white space or comments between the fields,
        // turn into a null element here and are skipped.
        const QDomElement childE = node.toElement();
        if (childE.isNull())
            continue;
        const QString tag = childE.tagName();
        // text() joins the text of all descendants, not just of the direct children: for
        // <Name>n<b>old</b>!</Name> it gives "nold!". The hub has to arrive at the same string.
        const QString text = childE.text();
        // Case does not matter, so "TRUE" counts as true. Any other text, "1" or an empty one
        // included, counts as false and is no error.
        const auto isTrue = [&text] { return text.toLower() == QLatin1String("true"); };
        if (tag == QLatin1String("Name")) {
            info.name = text;
        } else if (tag == QLatin1String("Title")) {
            info.title = text;
        } else if (tag == QLatin1String("Description")) {
            info.description = text;
        } else if (tag == QLatin1String("TreeName")) {
            info.treeName = text;
        } else if (tag == QLatin1String("Version")) {
            info.version = text;
            // A Version element sets both fields at once. attribute() gives an empty string when
            // the attribute is missing, so a second Version without it also clears the name that
            // the first one gave.
            info.inheritVersionFrom = childE.attribute(QLatin1String("inheritVersionFrom"));
        } else if (tag == QLatin1String("LastUpdateDate")) {
            // Text that is no ISO date, an empty one included, gives a null date and no error. A
            // package that was never updated is read back this way.
            info.lastUpdateDate = QDate::fromString(text, Qt::ISODate);
        } else if (tag == QLatin1String("InstallDate")) {
            info.installDate = QDate::fromString(text, Qt::ISODate);
        } else if (tag == QLatin1String("Size")) {
            // toULongLong() gives 0 for text that is no number or does not fit into 64 bits, so a
            // malformed size reads as 0 and the file is still accepted.
            info.size = text.toULongLong();
        } else if (tag == QLatin1String("Dependencies")) {
            info.dependencies = Nuvex::splitValueList(text);
        } else if (tag == QLatin1String("AutoDependOn")) {
            info.autoDependOn = Nuvex::splitValueList(text);
        } else if (tag == QLatin1String("ForcedInstallation")) {
            info.forcedInstallation = isTrue();
        } else if (tag == QLatin1String("Virtual")) {
            info.virtualPackage = isTrue();
        } else if (tag == QLatin1String("Checkable")) {
            info.checkable = isTrue();
        } else if (tag == QLatin1String("ExpandedByDefault")) {
            info.expandedByDefault = isTrue();
        } else if (tag == QLatin1String("ContentSha1")) {
            info.contentSha1 = text;
        }
    }
    return info;
}

// The hub's verdict on a file of these bytes: its error code and text, and what it read.
struct Verdict
{
    // An int and not the enumeration, since QCOMPARE() needs the same type on both sides and the
    // hub's error() is compared as an int throughout. With NoError as the start value, read() has
    // to set it only where it gives up; the content is then still empty.
    int error = LocalPackageHub::NoError;
    QString errorString;
    Content content;
};

// Parses the whole of the bytes before looking at any of them, so a fault near the end of the file
// leaves no content at all, not the packages before the fault. The file name is not opened here;
// it goes into the error texts, which have to equal the hub's.
Verdict read(const QByteArray &bytes, const QString &fileName)
{
    Verdict verdict;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QDomDocument doc;
    LumoUpdater::DomParseError parseError;
    if (!LumoUpdater::readDomDocument(&buffer, &doc, &parseError)) {
        verdict.error = LocalPackageHub::InvalidXmlError;
        // All four values go into one arg() call. In a chain of calls, a "%2" inside the file name
        // or the parser's message would be taken for a placeholder and replaced by the next value.
        verdict.errorString = QStringLiteral("Parse error in %1 at %2, %3: %4")
                                  .arg(fileName, QString::number(parseError.line),
                                      QString::number(parseError.column), parseError.message);
        return verdict;
    }
    const QDomElement root = doc.documentElement();
    // The comparison heeds case: a root named "packages" is refused, which the row "other root"
    // covers. The content is still empty at this point, so the verdict holds nothing but the
    // error.
    if (root.tagName() != QLatin1String("Packages")) {
        verdict.error = LocalPackageHub::InvalidContentError;
        verdict.errorString = QStringLiteral("%1 contains invalid content: Root element %2 "
                                             "unexpected, should be 'Packages'.")
                                  .arg(fileName, root.tagName());
        return verdict;
    }
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement element = node.toElement();
        if (element.isNull())
            continue;
        const QString tag = element.tagName();
        // Both application elements are assigned each time they occur, so of two ApplicationName
        // elements the later one counts, wherever it stands among the packages.
        if (tag == QLatin1String("ApplicationName")) {
            verdict.content.applicationName = element.text();
        } else if (tag == QLatin1String("ApplicationVersion")) {
            verdict.content.applicationVersion = element.text();
        } else if (tag == QLatin1String("Package") && element.hasChildNodes()) {
            // Reached for a Package with at least one child node. If none of its children is a
            // Name, the record is kept under the empty name, while a bare <Package/> adds nothing.
            const LocalPackage info = readPackage(element);
            // insert() replaces an earlier record of the same name as a whole. No field is merged:
            // if the earlier one had a title and the later one has none, the title is gone.
            verdict.content.packages.insert(info.name, info);
        }
    }
    return verdict;
}

// The text node is appended even when the text is empty. With it the element is written as
// <TreeName></TreeName>, without it as <TreeName/>, and the bytes would no longer be those
// expected of the hub.
void addTextElement(QDomDocument &doc, QDomElement &parent, const QString &tag, const QString &text)
{
    QDomElement element = doc.createElement(tag);
    element.appendChild(doc.createTextNode(text));
    parent.appendChild(element);
}

// The order of the calls is the order of the elements in the file, so moving a line here changes
// the expected bytes. Empty lists, false flags and an empty contentSha1 leave their element out,
// whereas empty texts and missing dates are still written, as elements without content.
QByteArray write(const Content &content)
{
    QDomDocument doc;
    QDomElement root = doc.createElement(QLatin1String("Packages"));
    doc.appendChild(root);
    addTextElement(doc, root, QLatin1String("ApplicationName"), content.applicationName);
    addTextElement(doc, root, QLatin1String("ApplicationVersion"), content.applicationVersion);
    const QString trueText = QLatin1String("true");
    for (const LocalPackage &info : content.packages) {
        QDomElement package = doc.createElement(QLatin1String("Package"));
        addTextElement(doc, package, QLatin1String("Name"), info.name);
        addTextElement(doc, package, QLatin1String("Title"), info.title);
        addTextElement(doc, package, QLatin1String("Description"), info.description);
        addTextElement(doc, package, QLatin1String("TreeName"), info.treeName);
        QDomElement version = doc.createElement(QLatin1String("Version"));
        // Leaving the attribute out when the name is empty loses nothing, because reading a
        // missing attribute gives the empty string again.
        if (!info.inheritVersionFrom.isEmpty())
            version.setAttribute(QLatin1String("inheritVersionFrom"), info.inheritVersionFrom);
        version.appendChild(doc.createTextNode(info.version));
        package.appendChild(version);
        // The text of a null date is empty, so a package that was never updated gets
        // <LastUpdateDate></LastUpdateDate>, which readPackage() turns into a null date again.
        addTextElement(doc, package, QLatin1String("LastUpdateDate"),
            info.lastUpdateDate.toString(Qt::ISODate));
        addTextElement(
            doc, package, QLatin1String("InstallDate"), info.installDate.toString(Qt::ISODate));
        addTextElement(doc, package, QLatin1String("Size"), QString::number(info.size));
        if (!info.dependencies.isEmpty()) {
            // A bare comma joins the items and nothing escapes a comma inside one. The single item
            // "a,b" is thus written like the two items "a" and "b" and comes back as two, which
            // makes the record one that cannot be written.
            addTextElement(doc, package, QLatin1String("Dependencies"),
                info.dependencies.join(QLatin1Char(',')));
        }
        if (!info.autoDependOn.isEmpty()) {
            addTextElement(doc, package, QLatin1String("AutoDependOn"),
                info.autoDependOn.join(QLatin1Char(',')));
        }
        if (info.forcedInstallation)
            addTextElement(doc, package, QLatin1String("ForcedInstallation"), trueText);
        if (info.virtualPackage)
            addTextElement(doc, package, QLatin1String("Virtual"), trueText);
        if (info.checkable)
            addTextElement(doc, package, QLatin1String("Checkable"), trueText);
        if (info.expandedByDefault)
            addTextElement(doc, package, QLatin1String("ExpandedByDefault"), trueText);
        if (!info.contentSha1.isEmpty())
            addTextElement(doc, package, QLatin1String("ContentSha1"), info.contentSha1);
        root.appendChild(package);
    }
    // Each level is indented by four spaces. No XML declaration appears, since none was added to
    // the tree, so the file begins directly with the root element.
    return doc.toByteArray(4);
}

} // namespace DocumentTreeForm

} // namespace

// Qt Test runs each private slot as a test; where a slot of the same name ending in _data exists,
// it fills the table first and the test then runs once per row. The functions in the plain private
// sections are helpers and are not run by themselves. The tests work in temporary folders and on
// hubs of their own, so they do not depend on the order they run in.
class tst_LocalPackageHub : public QObject
{
    Q_OBJECT

private:
    // The hub's document and write are those of the document tree's form: the same bytes, and
    // a refusal where that form would not read back as the records are.
    void verifyDocumentTreeForm(LocalPackageHub &hub, const QString &fileName)
    {
        // The expected content is taken from the hub's own records and not from the test's input,
        // so this checks the writing alone: whatever the hub holds must reach the file, or be
        // refused. The caller hands over a hub with unwritten changes and a file name under which
        // nothing exists yet.
        DocumentTreeForm::Content content;
        content.applicationName = hub.applicationName();
        content.applicationVersion = hub.applicationVersion();
        for (const LocalPackage &info : hub.packageInfos())
            content.packages.insert(info.name, info);
        const QByteArray expected = DocumentTreeForm::write(content);
        const DocumentTreeForm::Verdict readBack = DocumentTreeForm::read(expected, fileName);
        // A worked case: the dependency "a,b" is written as the text a,b and read as two items,
        // the package lists differ, and readsBack is false. Characters that XML forbids fail
        // earlier, at the first condition, because the written document does not parse.
        const bool readsBack = readBack.error == LocalPackageHub::NoError
            && readBack.content.applicationName == content.applicationName
            && readBack.content.applicationVersion == content.applicationVersion
            && readBack.content.packages == content.packages;

        // A refusal shows as an empty document here, as a false result of writeToDisk() and as a
        // file that was not created below. The three have to agree with the oracle, so none may be
        // checked for one outcome only.
        QCOMPARE(hub.document(), readsBack ? expected : QByteArray());
        // A message announced to ignoreMessage() that does not arrive fails the test. It is
        // therefore announced just for a refusal, and before the call that logs it.
        if (!readsBack)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot write ")));
        QCOMPARE(hub.writeToDisk(), readsBack);
        QCOMPARE(TestFiles::readFile(fileName), readsBack ? expected : QByteArray());
    }

private:
    // One of the changes both the document and the change count must follow: a new, an
    // updated and a removed package, all cleared, the application's name and version.
    static bool changeRecords(LocalPackageHub &hub, int change)
    {
        // The numbers are those in the tables of the tests that call this. The hub must hold the
        // golden packages, because the update and the removal name org.example.plugin. A false
        // result means an unknown number or a package that was not there, and the callers turn it
        // into a failure. Being static, the function can be called from lambdas that do not
        // capture the test object.
        switch (change) {
        case 0:
            hub.addPackage(QStringLiteral("org.example.new"), QStringLiteral("3.0"),
                QStringLiteral("New"), QString(), QString(), QStringList(), QStringList(), false,
                false, 7, QString(), false, false, QString());
            return true;
        case 1:
            // The package exists already, so this call is an update: the version goes from 1.0 to
            // 1.1 and the update date is set, while the empty title given here must not replace
            // "Plug-in".
            hub.addPackage(QStringLiteral("org.example.plugin"), QStringLiteral("1.1"), QString(),
                QString(), QString(), QStringList(), QStringList(), false, false, 0, QString(),
                false, false, QString());
            return true;
        case 2:
            return hub.removePackage(QStringLiteral("org.example.plugin"));
        case 3:
            hub.clearPackageInfos();
            return true;
        case 4:
            hub.setApplicationName(QStringLiteral("Renamed"));
            return true;
        case 5:
            hub.setApplicationVersion(QStringLiteral("9.9"));
            return true;
        }
        return false;
    }

private slots:
    void writeToDisk_matchesGoldenFileAndReadsBack()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));

        // Declared outside the block because the hub inside it is destroyed before the file is
        // examined. Whatever its destructor does to the file is thereby part of what is compared.
        QList<LocalPackage> written;
        {
            LocalPackageHub hub;
            hub.setFileName(fileName);
            // A file that does not exist yet leaves the hub usable: it reports NotYetReadError and
            // takes records all the same.
            QCOMPARE(hub.error(), int(LocalPackageHub::NotYetReadError));
            addGoldenPackages(hub);
            written = hub.packageInfos();
            QVERIFY(hub.writeToDisk());
        }
        QCOMPARE(TestFiles::readFile(fileName),
            TestFiles::readFile(dataFile(QStringLiteral("components.golden.xml"))));
        // This is mode 0644 as QFile reports it. The rights of the owner appear twice, as Owner
        // and as User, because the user running the test owns the file.
        QCOMPARE(QFile::permissions(fileName),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser
                | QFile::ReadGroup | QFile::ReadOther);

        LocalPackageHub reader;
        reader.setFileName(fileName);
        QCOMPARE(reader.error(), int(LocalPackageHub::NoError));
        QVERIFY(reader.errorString().isEmpty());
        QCOMPARE(reader.applicationName(), QStringLiteral("Sandrel Example"));
        QCOMPARE(reader.applicationVersion(), QStringLiteral("1.0.0"));
        QCOMPARE(reader.packageInfoCount(), 2);
        QCOMPARE(reader.packageInfos(), written);
        // Index 0 is org.example.base although it was added second, as the list is sorted by name.
        // The three checks show what an update does: the version is new, while the title and the
        // install date are those of the first call.
        QCOMPARE(written.at(0).version, QStringLiteral("2.0"));
        QCOMPARE(written.at(0).title, QStringLiteral("Base"));
        QCOMPARE(written.at(0).installDate, QDate(2026, 5, 4));
        QVERIFY(written.at(1).lastUpdateDate.isNull());
    }

    // Files of every shape are read as the document tree read them: entities and character
    // references, CDATA, comments, empty and unknown elements, other encodings, and documents
    // that are refused, with the same text at the same place.
    void refresh_readsAsTheDocumentTreeRead_data()
    {
        // The rows name no expected result. The same bytes go through DocumentTreeForm::read(), so
        // a row demands agreement with it, on a refusal and its text as much as on the records.
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray head = "<Packages><ApplicationName>App</ApplicationName>"
                                "<ApplicationVersion>1</ApplicationVersion>";
        const auto package = [&head](const QByteArray &inner) {
            return head + "<Package>" + inner + "</Package></Packages>";
        };
        QTest::newRow("golden") << TestFiles::readFile(
            dataFile(QStringLiteral("components.golden.xml")));
        QTest::newRow("mixed") << TestFiles::readFile(
            dataFile(QStringLiteral("components.mixed.xml")));
        QTest::newRow("entities and references")
            << package("<Name>a&amp;b&lt;c&gt;&quot;&apos;&#x41;&#66;</Name>");
        // Inside a CDATA section nothing is markup and no reference is resolved, so this name
        // reads as the characters <x>&amp; followed by "tail".
        QTest::newRow("CDATA") << package(
            "<Name><![CDATA[<x>&amp;]]>tail</Name>"
            "<Title><![CDATA[ ]]></Title><Description><![CDATA[]]></Description>");
        QTest::newRow("comments and instructions in texts")
            << package("<Name>a<!-- c -->b<?pi data?>c</Name><Title> <!--x--> </Title>");
        QTest::newRow("empty elements")
            << package("<Name/><Title></Title><Version inheritVersionFrom=\"\"/><Size/>"
                       "<InstallDate/>");
        QTest::newRow("unknown elements and nested ones")
            << package("<Name>n<b>old</b>!</Name><Unknown><Name>inner</Name></Unknown>"
                       "<Title><i> </i>t</Title>");
        QTest::newRow("white space kept inside text")
            << package("<Name>  n  </Name><Title>\n</Title><Description> a\n b </Description>");
        // A parser turns a raw CR LF into a single LF but keeps a carriage return that is written
        // as a reference. The name is therefore a, CR, b, tab, c, LF, d, and a reader that
        // normalises after resolving references would get it wrong.
        QTest::newRow("carriage returns and tabs")
            << package("<Name>a&#xd;b&#9;c\r\nd</Name><Version inheritVersionFrom=\"x&#xa;&#9;y "
                       "z\">1</Version>");
        // These four rows hold no field at all. Whether such a package counts depends on whether
        // the tree has a child node for its content, and one that counts is recorded under the
        // empty name.
        QTest::newRow("package of white space only") << package("  \n  ");
        QTest::newRow("package of a comment only") << package("<!-- nothing -->");
        QTest::newRow("package of text only") << package("text");
        QTest::newRow("package of a CDATA section only") << package("<![CDATA[]]>");
        QTest::newRow("attributes and prefixes")
            << package("<x:Name>prefixed</x:Name><Name a=\"1\">plain</Name>"
                       "<Version x:inheritVersionFrom=\"p\" inheritVersionFrom=\"q\">2</Version>");
        QTest::newRow("non-Latin text")
            << package(QStringLiteral("<Name>Grüße 日本語 😀 кириллица</Name>").toUtf8());
        // The literal is split after \xdf because a hexadecimal escape takes in each hexadecimal
        // digit that follows: joined up, the "e" of the name would become part of the escape.
        QTest::newRow("Latin-1 declared")
            << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>")
                + package("<Name>Gr\xfc\xdf"
                          "e</Name>");
        const QString wide
            = QStringLiteral("<Packages><Package><Name>w\u00e9</Name></Package></Packages>");
        // The mark ff fe announces little-endian order, and the text's units are copied as they
        // lie in memory, which fits on a little-endian machine. size() counts 16-bit units, hence
        // twice as many bytes.
        QTest::newRow("UTF-16 with a byte-order mark") << QByteArray("\xff\xfe", 2)
                + QByteArray(reinterpret_cast<const char *>(wide.utf16()), 2 * wide.size());
        QTest::newRow("document type without entities")
            << QByteArray("<!DOCTYPE Packages>") + package("<Name>d</Name>");
        QTest::newRow("declared entity")
            << QByteArray("<!DOCTYPE Packages [<!ENTITY e \"x\">]>") + package("<Name>&e;</Name>");
        QTest::newRow("undeclared entity") << package("<Name>&e;</Name>");
        QTest::newRow("other root") << QByteArray("<!-- c --><packages><Package/></packages>");
        QTest::newRow("not well-formed") << package("<Name>a</Title>");
        QTest::newRow("two roots") << head + "</Packages><Packages/>";
        QTest::newRow("empty") << QByteArray();
        // Sixteen bytes are kept after the head: <Package> takes 9 and <Name> 6, so the sixteenth
        // is \xc3, the first of the two bytes of the letter. The cut falls between them.
        QTest::newRow("cut inside a character")
            << package("<Name>\xc3\xa9</Name>").left(head.size() + 16);
        QTest::newRow("forbidden character reference") << package("<Name>&#x1;</Name>");
        QTest::newRow("bytes that are no UTF-8") << package("<Name>\xff\xfe</Name>");
        QTest::newRow("root level after error") << head + "<Package><Name>a</Name></Package><";

        // Files in the hub's own written form, which are read without a stream reader: each
        // reads as its document does, also where a text holds what the document reads otherwise.
        const auto written = [](const QList<QByteArray> &packages) {
            QByteArray text = "<Packages>\n    <ApplicationName>App &amp; co</ApplicationName>\n"
                              "    <ApplicationVersion>1</ApplicationVersion>\n";
            // Each list entry becomes one Package element, and a | within it separates lines:
            // "<Name>a</Name>|<Size>1</Size>" gives two lines, each indented by eight spaces. The
            // texts of these rows therefore cannot contain a | of their own.
            for (const QByteArray &package : packages) {
                text += "    <Package>\n";
                for (const QByteArray &line : package.split('|'))
                    text += "        " + line + "\n";
                text += "    </Package>\n";
            }
            return text + "</Packages>\n";
        };
        const QByteArray plain = "<Name>a</Name>|<Title>A</Title>|<Description>d</Description>|"
                                 "<TreeName></TreeName>|<Version>1.0</Version>|"
                                 "<LastUpdateDate></LastUpdateDate>|"
                                 "<InstallDate>2026-12-16</InstallDate>|<Size>44</Size>";
        // replace() works in place and plain is const, hence the copy. Only the name is changed,
        // so the second record repeats the texts of the first and then adds the optional elements.
        QTest::newRow("written: plain") << written({ plain,
            QByteArray(plain).replace("<Name>a", "<Name>b")
                + "|<Dependencies>a,c, d</Dependencies>|<AutoDependOn>a</AutoDependOn>|"
                  "<ForcedInstallation>true</ForcedInstallation>|<Virtual>TRUE</Virtual>|"
                  "<Checkable>false</Checkable>|<ExpandedByDefault>true</ExpandedByDefault>|"
                  "<ContentSha1>abc</ContentSha1>" });
        QTest::newRow("written: no packages") << written({});
        QTest::newRow("written: references and inherited version")
            << written({ "<Name>a&amp;b&lt;c&gt;&quot;&apos;]]&gt;</Name>|"
                         "<Version inheritVersionFrom=\"p&amp;&quot;q' r\">2</Version>" });
        QTest::newRow("written: white space inside and around text") << written(
            { "<Name>  n  </Name>|<Title>\ta\nb</Title>|<Description> &amp;</Description>" });
        QTest::newRow("written: white space only")
            << written({ "<Name>n</Name>|<Title> </Title>|<Description>\n</Description>" });
        QTest::newRow("written: non-Latin text")
            << written({ QStringLiteral("<Name>Grüße 日本語 😀 кириллица</Name>").toUtf8() });
        QTest::newRow("written: repeated, unknown and other elements")
            << written({ "<Name>a</Name>|<Name>b</Name>|<Unknown>u</Unknown>|<Version>1</Version>|"
                         "<Version inheritVersionFrom=\"x\">2</Version>",
                   "<Name>b</Name>|<Title>second of the name</Title>" });
        QTest::newRow("written: empty element tags") << written({ "<Name>a</Name>|<Title/>" });
        // A record's texts equal to those of the record before are read as they stand too:
        // written with references or without, empty where the one before had none, and in
        // records out of the order of their names or of a name read again.
        QTest::newRow("written: texts of the record before") << written(
            { "<Name>a</Name>|<Title>x &amp; y</Title>|<Description>d</Description>|"
              "<Version>1</Version>|<InstallDate>2026-12-16</InstallDate>|<Size>4</Size>|"
              "<ContentSha1>s</ContentSha1>",
                "<Name>b</Name>|<Title>x &amp; y</Title>|<Description>d</Description>|"
                "<TreeName></TreeName>|<Version inheritVersionFrom=\"a\">1</Version>|"
                "<InstallDate>2026-12-16</InstallDate>|<Size>4</Size>|<ContentSha1>s</ContentSha1>",
                "<Name>c</Name>|<Title>x &amp; y!</Title>|<Description></Description>|"
                "<TreeName></TreeName>|<Version>1</Version>|<Size>5</Size>" });
        QTest::newRow("written: records out of name order")
            << written({ "<Name>c</Name>|<Title>t</Title>", "<Name>a</Name>|<Title>t</Title>",
                   "<Name>b</Name>|<Title>t</Title>", "<Name>d</Name>|<Title>u</Title>" });
        // Later records replace earlier ones whole: "a" ends with the title "again" and "b" with
        // no title, since the last record of that name has none.
        QTest::newRow("written: a name read again after others")
            << written({ "<Name>a</Name>|<Title>first</Title>", "<Name>b</Name>|<Title>b</Title>",
                   "<Name>a</Name>|<Title>again</Title>", "<Name>b</Name>" });
        // Name and Size are the only fields here. The other tags differ from a field's tag in one
        // letter, in case or by an added letter; Nane and InstallDats even have the same length as
        // Name and InstallDate. A comparison by length or by first letters would wrongly take
        // them.
        QTest::newRow("written: tags like those of the fields")
            << written({ "<Name>a</Name>|<Nane>x</Nane>|<Sizes>1</Sizes>|<name>y</name>|"
                         "<Titles>z</Titles>|<InstallDats>w</InstallDats>|<Virtuals>true</"
                         "Virtuals>|<Size>7</Size>" });
        QTest::newRow("written: tags that begin as the next field's") << written(
            { "<Name>a</Name>|<Titles>x</Titles>|<Title>t</Title>|"
              "<Description>d</Description>|<TreeName></TreeName>|"
              "<Version2>v</Version2>|<Version>1</Version>|"
              "<LastUpdateDate></LastUpdateDate>|<InstallDate>2026-12-16</InstallDate>|"
              "<SizeOf>9</SizeOf>|<Size>3</Size>|<Dependenciesx>q</Dependenciesx>|"
              "<Checkable>true</Checkable>|<ExpandedByDefaults>true</ExpandedByDefaults>" });
        // The length has to be given, as the array would otherwise end at the NUL: 6 bytes for the
        // opening tag, 3 for the text and 7 for the closing tag make 16.
        QTest::newRow("written: NUL byte in a text")
            << written({ QByteArray("<Name>a\0b</Name>", 16) });
        // The length 5 counts the NUL and the four characters of the element after it. A reader
        // that treats the bytes as a C string would stop at the NUL and miss what follows the
        // root.
        QTest::newRow("written: NUL byte after the end")
            << written({ plain }) + QByteArray("\0<x/>", 5);
        QTest::newRow("written: closing tag longer than the opening one")
            << written({ "<Name>a</Names>" });
        QTest::newRow("written: carriage returns")
            << written({ "<Name>a\r\nb</Name>|<Title>a&#xd;</Title>" });
        QTest::newRow("written: character references") << written({ "<Name>&#65;</Name>" });
        QTest::newRow("written: unknown reference") << written({ "<Name>&e;</Name>" });
        QTest::newRow("written: raw end of a section") << written({ "<Name>a]]>b</Name>" });
        QTest::newRow("written: white space in an attribute")
            << written({ "<Name>a</Name>|<Version inheritVersionFrom=\"a\tb\">1</Version>" });
        QTest::newRow("written: closing tag of another element") << written({ "<Name>a</Title>" });
        // The helper cannot produce this case: an empty entry still splits into one empty part and
        // so gives a line of eight spaces. Replacing the end of the root yields a package with
        // nothing but its line end and indentation.
        QTest::newRow("written: package without elements")
            << written({}).replace("</Packages>", "    <Package>\n    </Package>\n</Packages>");
        QTest::newRow("written: bytes that are no UTF-8") << written({ "<Name>\xff\xfe</Name>" });
        QTest::newRow("written: forbidden character") << written({ "<Name>a\x01</Name>" });
        // The last five characters, the line end among them, are taken away, so the file stops
        // inside the closing tag of the root, at "</Packa".
        QTest::newRow("written: cut short") << written({ plain }).chopped(5);
        QTest::newRow("written: trailing content") << written({ plain }) + "<x/>";
        QTest::newRow("written: crlf line ends") << written({ plain }).replace("\n", "\r\n");
        QTest::newRow("written: with a declaration")
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + written({ plain });
    }

    void refresh_readsAsTheDocumentTreeRead()
    {
        // The file is written before setFileName(), because that call is the one that reads it.
        // The oracle gets the same bytes from memory, together with the file name, so that both
        // can name it in their error texts.
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        TestFiles::writeFile(fileName, bytes);
        const DocumentTreeForm::Verdict expected = DocumentTreeForm::read(bytes, fileName);

        LocalPackageHub hub;
        hub.setFileName(fileName);
        QCOMPARE(hub.errorString(), expected.errorString);
        QCOMPARE(hub.error(), expected.error);
        QCOMPARE(hub.applicationName(), expected.content.applicationName);
        QCOMPARE(hub.applicationVersion(), expected.content.applicationVersion);
        // values() lists the records in the order of their names. The hub has to give them in that
        // order too, also for a file that holds them in another.
        QCOMPARE(hub.packageInfos(), expected.content.packages.values());
    }

    // A large file is read in parts, cut at the starts of records, on several threads: it reads
    // as its document tree reads it whole, also where it departs from the hub's form at or just
    // after a cut, or a name of an earlier part comes again.
    void refresh_largeFileReadsAsTheDocumentTreeRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QByteArray large = "<Packages>\n    <ApplicationName>App</ApplicationName>\n"
                           "    <ApplicationVersion>1</ApplicationVersion>\n";
        // The number is padded to five digits, so the names sort as text in the order of their
        // numbers and of the file. Each record takes about 384 bytes, roughly 2.3 million for all
        // 6000. Every 997th title, that of p00000 and six more, also holds letters of two bytes,
        // so that characters and bytes do not count alike throughout.
        for (int i = 0; i < 6000; ++i) {
            const QByteArray name = "p" + QByteArray::number(i).rightJustified(5, '0');
            large += "    <Package>\n        <Name>" + name + "</Name>\n        <Title>Title of "
                + name + (i % 997 == 0 ? " \xc3\xa9t\xc3\xa9" : "")
                + "</Title>\n        <Description>A package of the large file</Description>\n"
                  "        <TreeName></TreeName>\n        <Version>1.0</Version>\n"
                  "        <LastUpdateDate></LastUpdateDate>\n"
                  "        <InstallDate>2026-12-16</InstallDate>\n        <Size>44</Size>\n"
                  "        <Dependencies>p00000, p00001</Dependencies>\n    </Package>\n";
        }
        large += "</Packages>\n";
        QTest::newRow("as written") << large;
        QTest::newRow("cut short at the end") << large.chopped(3);
        const QByteArray recordStart("\n    <Package>\n");
        for (int quarter = 1; quarter < 4; ++quarter) {
            // The search finds the line end before a record, and adding 1 steps over it: cut is
            // the offset of the first of the four spaces before <Package>. The three places are
            // the first record starts after a quarter, a half and three quarters of the file.
            const int cut = large.indexOf(recordStart, large.size() * quarter / 4) + 1;
            const QByteArray at = QByteArray::number(quarter) + "/4: ";
            QTest::newRow(at + "record start indented otherwise")
                << QByteArray(large).replace(cut, 4, "   ");
            // Counted from cut, the line with <Package> takes 14 bytes, the next indentation 8 and
            // <Name> 6, so the package's name begins at 28. Offset 30 lies inside that name, after
            // its first two characters.
            QTest::newRow(at + "no UTF-8 after the cut")
                << QByteArray(large).insert(cut + 30, "\xff");
            // The line that closes the record before is 15 bytes long with its line end, so the
            // byte lands at the start of that line. A space follows it where a continuation byte
            // would have to stand.
            QTest::newRow(at + "no UTF-8 just before the cut")
                << QByteArray(large).insert(cut - 15, "\xc3");
            // The name ends at offset 34 and its closing tag at 41. Keeping 40 bytes leaves that
            // tag without its last character.
            QTest::newRow(at + "cut short after the cut") << large.left(cut + 40);
            // Offset 28 is where the name begins, and names are six characters long, so this swaps
            // the name and keeps the file's length. The later record must then replace the very
            // first one, which lies in another quarter of the file.
            QTest::newRow(at + "first name again after the cut")
                << QByteArray(large).replace(cut + 28, 6, "p00000");
            QTest::newRow(at + "comment at the cut")
                << QByteArray(large).insert(cut, "    <!-- x -->\n");
            QTest::newRow(at + "record start inside a text")
                << QByteArray(large).insert(cut - 30, "\n    <Package>\n");
        }
    }

    // Runs the same steps on this test's own table. QFETCH looks a column up by name, so the
    // column has to be called "bytes" in both tables.
    void refresh_largeFileReadsAsTheDocumentTreeRead() { refresh_readsAsTheDocumentTreeRead(); }

    // A file read ahead (while a maintenance run reads its data) is taken by the hub that reads
    // it only as the file still is: whatever happened to it after it was read ahead, the hub
    // reads what the file holds when the hub reads it.
    void refresh_takesWhatWasReadAheadOnlyOfTheFileAsItIs_data()
    {
        QTest::addColumn<QString>("change");
        // The test compares these texts with literals to choose what to do to the file, so a text
        // has to be changed in both places. "none" matches no branch and leaves the file as it was
        // read ahead.
        for (const char *change : { "none", "rewritten", "changed in place, same size", "broken",
                 "replaced by a link", "not the file read ahead" }) {
            QTest::newRow(change) << QString::fromLatin1(change);
        }
    }

    void refresh_takesWhatWasReadAheadOnlyOfTheFileAsItIs()
    {
        QFETCH(QString, change);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        const QString other = dir.filePath(QStringLiteral("other.xml"));
        const auto fileOf = [](const QString &name) {
            return "<Packages>\n    <ApplicationName>App</ApplicationName>\n"
                   "    <ApplicationVersion>1</ApplicationVersion>\n    <Package>\n"
                   "        <Name>"
                + name.toUtf8()
                + "</Name>\n        <Version>1.0</Version>\n    </Package>\n</Packages>\n";
        };
        TestFiles::writeFile(fileName, fileOf(QStringLiteral("a")));
        TestFiles::writeFile(other, fileOf(QStringLiteral("o")));
        const auto ahead = LocalPackageHub::startReadingAhead(fileName);
        QVERIFY(ahead);
        // Waiting until the reading is complete makes the rows repeatable: the file is changed
        // after its content was taken, so each row tests a result that is out of date and not a
        // race between two threads.
        LocalPackageHub::waitForReadAhead(ahead.get());

        QString read = fileName;
        if (change == QLatin1String("rewritten")) {
            // The new content is written under another name and renamed into place, so the file
            // name now leads to a different file. The old one is removed first because
            // QFile::rename() does not overwrite.
            TestFiles::writeFile(fileName + QStringLiteral(".new"), fileOf(QStringLiteral("bb")));
            QVERIFY(QFile::remove(fileName));
            QVERIFY(QFile::rename(fileName + QStringLiteral(".new"), fileName));
        } else if (change == QLatin1String("changed in place, same size")) {
            QFile file(fileName);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // <Name> is six bytes long, so the offset is that of the letter "a". Overwriting that
            // one byte keeps the file and its size, which leaves its content and its times as what
            // differs.
            QVERIFY(file.seek(file.readAll().indexOf("<Name>a") + 6));
            QCOMPARE(file.write("b"), qint64(1));
            file.close();
            // However coarse the clock, the times are not those read ahead.
            const struct timespec times[2] = { { 1, 0 }, { 1, 0 } };
            // The first entry is the access time and the second the time of the last change. Both
            // become one second after the start of 1970, which no file written by this test has by
            // itself.
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(fileName).constData(), times, 0), 0);
        } else if (change == QLatin1String("broken")) {
            TestFiles::writeFile(fileName, fileOf(QStringLiteral("a")).chopped(4));
        } else if (change == QLatin1String("replaced by a link")) {
            QVERIFY(QFile::remove(fileName));
            // Read through the link, the file name now gives the record "o" of other.xml. A hub
            // that took what was read ahead would still show "a".
            QVERIFY(QFile::link(other, fileName));
        } else if (change == QLatin1String("not the file read ahead")) {
            read = other;
        }
        // Read after the change, so the oracle judges what the file holds now. In the row "broken"
        // that is a parse error, which the hub has to report although the content read ahead was
        // well-formed.
        const QByteArray bytes = TestFiles::readFile(read);
        const DocumentTreeForm::Verdict expected = DocumentTreeForm::read(bytes, read);

        LocalPackageHub hub;
        hub.setFileName(read);
        QCOMPARE(hub.errorString(), expected.errorString);
        QCOMPARE(hub.error(), expected.error);
        QCOMPARE(hub.applicationName(), expected.content.applicationName);
        QCOMPARE(hub.packageInfos(), expected.content.packages.values());
        if (change == QLatin1String("not the file read ahead")) {
            // Still there for the hub of its own file.
            LocalPackageHub own;
            own.setFileName(fileName);
            QCOMPARE(own.packageInfos().value(0).name, QStringLiteral("a"));
        }
    }

    // Memory running out while a file is read ahead (a large file, a run near the system's limit)
    // leaves the file to the hub that reads it, which reads it itself: the process goes on, and
    // nothing of the file is left open.
    void refresh_readsItselfWhatAReadAheadHadNoMemoryFor()
    {
#if SANDREL_SANITIZED_ADDRESS_SPACE
        QSKIP("The sanitizers reserve address space that a limit on it refuses.");
#endif
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        // With 48 MiB the text is twice as large as the 24 MiB of room left below, so its bytes
        // cannot be held while the limit is in force. The size is a whole number of the 1 MiB
        // blocks written, which the exact comparison at the end relies on.
        const int descriptionSize = 48 * 1024 * 1024;
        {
            QFile file(fileName);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<Packages>\n    <ApplicationName>App</ApplicationName>\n"
                       "    <ApplicationVersion>1</ApplicationVersion>\n    <Package>\n"
                       "        <Name>a</Name>\n        <Description>");
            const QByteArray block(1024 * 1024, 'x');
            for (int written = 0; written < descriptionSize; written += block.size())
                QCOMPARE(file.write(block), qint64(block.size()));
            file.write("</Description>\n        <Version>1.0</Version>\n    </Package>\n"
                       "</Packages>\n");
            QVERIFY(file.flush());
        }
        // Each entry of this folder is a descriptor the process has open. Whatever the listing
        // itself opens is there in both counts, so the two can be compared, and a file that the
        // failed reading left open would make the second one larger.
        const auto openDescriptors = [] {
            return QDir(QStringLiteral("/proc/self/fd"))
                .entryList(QDir::Files | QDir::System)
                .size();
        };
        const int descriptorsBefore = openDescriptors();

        // Room for the thread and its small steps, not for the file's bytes.
        const qint64 used = TestFiles::readFile(QStringLiteral("/proc/self/statm"))
                                .split(' ')
                                .value(0)
                                .toLongLong()
            * ::sysconf(_SC_PAGESIZE);
        // The first number in statm is the size of the process's address space in pages.
        // Multiplied by the page size it is the quantity that RLIMIT_AS limits; 0 would mean that
        // the file could not be read.
        QVERIFY(used > 0);
        struct rlimit saved;
        QCOMPARE(::getrlimit(RLIMIT_AS, &saved), 0);
        struct rlimit limited = saved;
        // Lowering the soft limit alone, with the hard limit left as it is, lets the process raise
        // it again afterwards without special rights.
        limited.rlim_cur = rlim_t(used + 24 * 1024 * 1024);
        // Where a smaller limit is in force already, setting this one would raise the limit and
        // not lower it, so the test would not create the shortage it is about.
        if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < limited.rlim_cur)
            QSKIP("The address space is limited already.");
        QCOMPARE(::setrlimit(RLIMIT_AS, &limited), 0);
        // Between the two changes of the limit there is no check that could leave the function. A
        // missing handle is examined after the limit is back, since the rest of the process would
        // otherwise run on with it.
        const auto ahead = LocalPackageHub::startReadingAhead(fileName);
        if (ahead)
            LocalPackageHub::waitForReadAhead(ahead.get());
        QCOMPARE(::setrlimit(RLIMIT_AS, &saved), 0);
        QVERIFY2(ahead, "No thread could be started under the limit.");

        LocalPackageHub hub;
        hub.setFileName(fileName);
        // The limit is gone by now, so the hub can read the whole file itself. The length of the
        // description shows that it holds all of the text and not a part taken over from the
        // reading that failed.
        QCOMPARE(hub.error(), int(LocalPackageHub::NoError));
        QCOMPARE(hub.packageInfoCount(), 1);
        QCOMPARE(hub.packageInfos().value(0).description.size(), descriptionSize);
        QCOMPARE(openDescriptors(), descriptorsBefore);
    }

    // A file the hub wrote itself, changed at random places or cut short at any byte, reads as
    // its document tree reads: the hub's own form is read without a stream reader, and any
    // text that departs from it must come out as the document tree gives it.
    void refresh_changedWrittenFileReadsAsTheDocumentTreeRead()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        QByteArray written;
        {
            LocalPackageHub hub;
            hub.setFileName(fileName);
            hub.setApplicationName(QStringLiteral("App & co"));
            hub.setApplicationVersion(QStringLiteral("1.0"));
            hub.setToday(QDate(2026, 5, 4));
            // The record fills each field, with markup characters in the title and, in the
            // description, text whose characters take one to four bytes in UTF-8. Cuts and changes
            // can therefore hit an escape, a tag, an attribute or the middle of a character.
            hub.addPackage(QStringLiteral("a"), QStringLiteral("1.0"), QStringLiteral("A <b>"),
                QStringLiteral("Grüße 日本語 😀"), QStringLiteral("a.tree"), { QStringLiteral("b") },
                {}, true, false, 44, QStringLiteral("b"), true, true, QStringLiteral("abc"));
            hub.addPackage(QStringLiteral("b"), QStringLiteral("2"), QStringLiteral("\"'"),
                QStringLiteral(" x\ty "), QString(), {}, { QStringLiteral("a") }, false, true, 0,
                QString(), false, false, QString());
            QVERIFY(hub.writeToDisk());
            written = TestFiles::readFile(fileName);
        }
        QByteArray withoutPackages;
        {
            LocalPackageHub hub;
            hub.setFileName(fileName);
            hub.setApplicationName(QStringLiteral("App"));
            hub.setApplicationVersion(QStringLiteral("2"));
            QVERIFY(hub.writeToDisk());
            withoutPackages = TestFiles::readFile(fileName);
        }
        const auto compareRead = [&fileName](const QByteArray &bytes, const QString &context) {
            TestFiles::writeFile(fileName, bytes);
            const DocumentTreeForm::Verdict expected = DocumentTreeForm::read(bytes, fileName);
            LocalPackageHub hub;
            hub.setFileName(fileName);
            if (hub.error() != expected.error || hub.errorString() != expected.errorString
                || hub.applicationName() != expected.content.applicationName
                || hub.applicationVersion() != expected.content.applicationVersion
                || hub.packageInfos() != expected.content.packages.values()) {
                // Printed before the comparisons, because the first that fails leaves the lambda.
                // The bytes are percent-encoded except for blanks and the usual markup characters,
                // so the XML stays legible while a NUL shows as %00.
                std::fprintf(stderr, "%s: %s\n", qPrintable(context),
                    bytes.toPercentEncoding(" <>/=\"'!?[]").constData());
            }
            QCOMPARE(hub.errorString(), expected.errorString);
            QCOMPARE(hub.error(), expected.error);
            QCOMPARE(hub.applicationName(), expected.content.applicationName);
            QCOMPARE(hub.applicationVersion(), expected.content.applicationVersion);
            QCOMPARE(hub.packageInfos(), expected.content.packages.values());
        };
        // Each prefix is tried, from the empty file to the whole one. The last round reads the
        // file as it was written, so the loop also covers the undamaged case.
        for (int length = 0; length <= written.size(); ++length) {
            compareRead(written.left(length), QStringLiteral("cut at %1").arg(length));
            // QCOMPARE() in the lambda returns from the lambda and not from the test. Without this
            // question the loop would go on and report the same fault for each length that
            // follows.
            if (QTest::currentTestFailed())
                return;
        }
        const quint32 seed = XmlMutations::seed();
        const int trials = XmlMutations::trials(1000);
        qInfo().noquote() << QStringLiteral(
            "Changed files: seed %1 (SANDREL_XML_MUTATION_SEED), %2 trials")
                                 .arg(seed)
                                 .arg(trials);
        for (int trial = 0; trial < trials; ++trial) {
            // Each trial has a generator of its own, seeded with the seed combined with the
            // trial's number: seed 5 and trial 3 give 6. A failure can therefore be repeated from
            // the two numbers in its context, without the random numbers of the trials before it.
            QRandomGenerator random(seed ^ quint32(trial));
            compareRead(
                XmlMutations::mutated(random.bounded(4) == 0 ? withoutPackages : written, random),
                QStringLiteral("seed %1, trial %2").arg(seed).arg(trial));
            if (QTest::currentTestFailed())
                return;
        }
    }

    // What is written is the document tree's form byte for byte, for texts that need escaping
    // and texts in any script; what the document tree's form would not give back is refused.
    void writeToDisk_writesTheDocumentTreeForm_data()
    {
        // The table does not say which texts are written and which refused.
        // verifyDocumentTreeForm() finds out by reading the oracle's own output back, so a new row
        // needs no more than a text.
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QStringLiteral("plain");
        QTest::newRow("empty") << QString();
        QTest::newRow("markup characters") << QStringLiteral("a<b>c&d\"e'f");
        QTest::newRow("end of a CDATA section") << QStringLiteral("]]> and ]> and ]]]>");
        QTest::newRow("carriage return, tab and line feed") << QStringLiteral("a\r\nb\tc\rd");
        QTest::newRow("references as text") << QStringLiteral("&amp; &#x41; &e;");
        QTest::newRow("non-Latin") << QStringLiteral("Grüße 日本語 кириллица");
        QTest::newRow("outside the basic plane") << QStringLiteral("emoji 😀 and 𝄞");
        // Half of a surrogate pair cannot be put into a string literal as an escape, so it is
        // built from a QChar. On its own it stands for no character and has no encoding in UTF-8.
        QTest::newRow("lone high surrogate") << QString(QChar(0xd800)) + QStringLiteral("x");
        QTest::newRow("lone low surrogate") << QStringLiteral("x") + QChar(0xdc00);
        QTest::newRow("control character") << QStringLiteral("a\x01");
        QTest::newRow("white space only") << QStringLiteral(" \t ");
        QTest::newRow("leading and trailing white space") << QStringLiteral("  x  ");
        QTest::newRow("U+FFFE") << QString(QChar(0xfffe));
    }

    void writeToDisk_writesTheDocumentTreeForm()
    {
        QFETCH(QString, text);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));

        LocalPackageHub hub;
        hub.setFileName(fileName);
        hub.setApplicationName(text);
        hub.setApplicationVersion(QStringLiteral("1.0"));
        hub.setToday(QDate(2026, 5, 4));
        // The text in every field a record writes, the attribute among them.
        hub.addPackage(QStringLiteral("a"), text, text, text, text, {}, {}, true, true, 7, text,
            true, true, text);
        // The letter before the text keeps the name different from "a" also in the row with the
        // empty text, so there are two records in each row. This one carries the lists, which the
        // first leaves empty, and shows a second record following one that is full of the text.
        hub.addPackage(QStringLiteral("b") + text, QStringLiteral("1"), QStringLiteral("B"),
            QString(), QString(), { QStringLiteral("a") }, { QStringLiteral("c") }, false, false, 0,
            QString(), false, false, QString());

        verifyDocumentTreeForm(hub, fileName);
    }

    // Lists and dates: what the comma list or the date's text would not give back is refused,
    // as the document tree's form was.
    void writeToDisk_listsAndDatesAsTheDocumentTreeForm_data()
    {
        QTest::addColumn<QStringList>("dependencies");
        QTest::addColumn<QDate>("date");
        const QDate day(2026, 5, 4);
        QTest::newRow("plain") << QStringList { "a", "b" } << day;
        QTest::newRow("blank inside and at the end") << QStringList { "a b", "c " } << day;
        QTest::newRow("blank at the start of the first") << QStringList { " a", "b" } << day;
        // Joined, this list is the text "a, b", just what someone would type with a blank after
        // the comma. Whether the blank comes back as part of the item is settled by reading it
        // with splitValueList() in the oracle.
        QTest::newRow("blank at the start of a later one") << QStringList { "a", " b" } << day;
        QTest::newRow("blank only") << QStringList { " " } << day;
        // The joined text is "a," and ends in a separator with nothing after it. The item after
        // the comma has to come back as an empty string for the record to count as readable.
        QTest::newRow("empty item") << QStringList { "a", "" } << day;
        QTest::newRow("comma") << QStringList { "a,b" } << day;
        QTest::newRow("tab") << QStringList { "a\tb" } << day;
        QTest::newRow("first year") << QStringList { "a" } << QDate(1, 1, 1);
        QTest::newRow("last year") << QStringList { "a" } << QDate(9999, 12, 31);
        // An ISO date has four digits for the year, and QDate gives an empty text for years
        // outside 0 to 9999. The date then comes back as null and the record is refused; the two
        // rows before this one lie just inside the range.
        QTest::newRow("year before") << QStringList { "a" } << QDate(-1, 1, 1);
        QTest::newRow("year after") << QStringList { "a" } << QDate(10000, 1, 1);
        QTest::newRow("no date") << QStringList { "a" } << QDate();
    }

    void writeToDisk_listsAndDatesAsTheDocumentTreeForm()
    {
        QFETCH(QStringList, dependencies);
        QFETCH(QDate, date);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        LocalPackageHub hub;
        hub.setFileName(fileName);
        hub.setApplicationName(QStringLiteral("App"));
        hub.setApplicationVersion(QStringLiteral("1.0"));
        // The day set here becomes the install date of the package added next, which is how the
        // date of the row gets into the record.
        hub.setToday(date);
        hub.addPackage(QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("A"), QString(),
            QString(), dependencies, dependencies, false, false, 0, QString(), false, false,
            QString());
        verifyDocumentTreeForm(hub, fileName);
    }

    // Records of different dates, in any order, some never updated: each is written with its
    // own dates and reads back with them.
    void writeToDisk_recordsOfManyDatesReadBackEqual()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        // The same day comes twice in a row and once more after another day, so a text kept from
        // the date before has to be dropped and made again. The last entry is a leap day.
        const QDate days[] = { QDate(2026, 5, 4), QDate(2026, 5, 4), QDate(2025, 12, 31),
            QDate(2026, 5, 4), QDate(2024, 2, 29) };
        LocalPackageHub hub;
        hub.setFileName(fileName);
        hub.setApplicationName(QStringLiteral("App"));
        hub.setApplicationVersion(QStringLiteral("1.0"));
        for (int i = 0; i < 12; ++i) {
            hub.setToday(days[i % 5]);
            hub.addPackage(QStringLiteral("p%1").arg(i), QStringLiteral("1"),
                QStringLiteral("P <%1> & ]]> \"x\"").arg(i), QString(), QString(), {}, {}, false,
                false, quint64(i), QString(), false, false, QString());
        }
        // An update of every third one: its install date stays, its update date is today's.
        for (int i = 0; i < 12; i += 3) {
            // Packages 0, 3, 6 and 9 are updated. Package 0, installed on 4 May 2026, gets an
            // update on 31 December 2025, which is earlier: the dates are recorded as they are
            // set, not put in order.
            hub.setToday(days[(i + 2) % 5]);
            hub.addPackage(QStringLiteral("p%1").arg(i), QStringLiteral("2"), QString(), QString(),
                QString(), {}, {}, false, false, 0, QString(), false, false, QString());
        }
        const QList<LocalPackage> written = hub.packageInfos();
        verifyDocumentTreeForm(hub, fileName);

        LocalPackageHub reader;
        reader.setFileName(fileName);
        QCOMPARE(reader.error(), int(LocalPackageHub::NoError));
        const QList<LocalPackage> read = reader.packageInfos();
        QCOMPARE(read, written);
        QCOMPARE(read.size(), 12);
        for (const LocalPackage &info : read) {
            // The list is sorted by name, in which p10 and p11 come before p2, so the position
            // says nothing about the number. It is taken from the name instead, without its first
            // letter.
            QCOMPARE(info.installDate, days[info.name.mid(1).toInt() % 5]);
            QCOMPARE(info.lastUpdateDate.isValid(), info.name.mid(1).toInt() % 3 == 0);
        }
    }

    void destructor_writesChanges()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        {
            LocalPackageHub hub;
            hub.setFileName(fileName);
            // There is no call of writeToDisk() here: the end of this block destroys the hub, and
            // that alone has to write the file.
            addGoldenPackages(hub);
        }
        QCOMPARE(TestFiles::readFile(fileName),
            TestFiles::readFile(dataFile(QStringLiteral("components.golden.xml"))));
    }

    void refresh_readsTolerantly()
    {
        LocalPackageHub hub;
        hub.setFileName(dataFile(QStringLiteral("components.mixed.xml")));
        QCOMPARE(hub.error(), int(LocalPackageHub::NoError));
        QCOMPARE(hub.applicationName(), QStringLiteral("Second"));
        QCOMPARE(hub.applicationVersion(), QStringLiteral("3.0"));
        // The empty "Package" adds nothing, the nameless one is kept under the empty name and
        // the later "dup" replaces the earlier.
        QCOMPARE(hub.packageInfoCount(), 2);
        const QList<LocalPackage> packages = hub.packageInfos();
        // The empty name sorts before every other, so the nameless record is the first one and
        // "dup" the second.
        QCOMPARE(packages.at(0).name, QString());
        QCOMPARE(packages.at(0).title, QStringLiteral("No name"));
        QCOMPARE(packages.at(1).version, QStringLiteral("2.0"));
        // The earlier "dup" has the size 12 and two dependencies, as the second half of this test
        // shows. Neither may carry over to the record that replaced it.
        QCOMPARE(packages.at(1).size, quint64(0));
        QVERIFY(packages.at(1).dependencies.isEmpty());

        // Without the later duplicate, the first record shows how each field is read.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        QByteArray content = TestFiles::readFile(dataFile(QStringLiteral("components.mixed.xml")));
        // The text to replace has to match the file exactly, with its line end and the eight
        // spaces. If it did not, the second "dup" would stay and the checks below would see its
        // size 0.
        content.replace("<Name>dup</Name>\n        <Version>2.0</Version>",
            "<Name>other</Name>\n        <Version>2.0</Version>");
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        hub.setFileName(fileName);
        // Sorted by name, the records are now the nameless one, "dup" and "other", so index 1 is
        // the "dup" that was hidden before. The hub is used again on purpose of the new name:
        // setFileName() with another file drops the earlier records.
        const LocalPackage first = hub.packageInfos().at(1);
        QCOMPARE(first.name, QStringLiteral("dup"));
        QCOMPARE(first.size, quint64(12));
        QVERIFY(first.checkable);
        QVERIFY(first.forcedInstallation);
        QVERIFY(!first.virtualPackage);
        QVERIFY(!first.expandedByDefault);
        QCOMPARE(first.dependencies, QStringList({ QStringLiteral("a"), QStringLiteral("b") }));
        QCOMPARE(first.autoDependOn, QStringList { QStringLiteral("c") });
        QVERIFY(first.installDate.isNull());
        QVERIFY(first.inheritVersionFrom.isEmpty());
    }

    void refresh_reportsUnreadableFile_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("valid");

        const QString missing = dataFile(QStringLiteral("missing.xml"));
        // This row alone leaves the hub valid. It reports why nothing was read, yet records can be
        // added and written, which is how a first installation starts. In the other rows something
        // stands at the name that could not be used.
        QTest::newRow("missing file")
            << missing << int(LocalPackageHub::NotYetReadError)
            << QStringLiteral("The file %1 does not exist.").arg(missing) << true;
        const QString folder = QStringLiteral(SANDREL_TEST_DATA);
        QTest::newRow("folder") << folder << int(LocalPackageHub::CouldNotReadError)
                                << QStringLiteral("Cannot open %1.").arg(folder) << false;
        // A FIFO would block the open for ever; it is refused like a folder.
        static QTemporaryDir fifoFolder;
        // The folder is static because the rows run after this function has returned. An automatic
        // QTemporaryDir would have removed the folder, and the FIFO in it, by then.
        const QString fifo = fifoFolder.filePath(QStringLiteral("components.xml"));
        ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
        QTest::newRow("FIFO") << fifo << int(LocalPackageHub::CouldNotReadError)
                              << QStringLiteral("Cannot open %1.").arg(fifo) << false;
        const QString broken = dataFile(QStringLiteral("components.broken.xml"));
        QTest::newRow("not well-formed")
            << broken << int(LocalPackageHub::InvalidXmlError)
            << QStringLiteral("Parse error in %1 at 3, 11: Opening and ending tag mismatch.")
                   .arg(broken)
            << false;
        const QString wrongRoot = dataFile(QStringLiteral("components.wrongroot.xml"));
        QTest::newRow("wrong root")
            << wrongRoot << int(LocalPackageHub::InvalidContentError)
            << QStringLiteral("%1 contains invalid content: Root element Updates unexpected, "
                              "should be 'Packages'.")
                   .arg(wrongRoot)
            << false;
    }

    void refresh_reportsUnreadableFile()
    {
        QFETCH(QString, fileName);
        QFETCH(int, error);
        QFETCH(QString, message);
        QFETCH(bool, valid);

        LocalPackageHub hub;
        hub.setFileName(fileName);
        QCOMPARE(hub.error(), error);
        QCOMPARE(hub.errorString(), message);
        QCOMPARE(hub.isValid(), valid);
        QCOMPARE(hub.packageInfoCount(), 0);
    }

    void refresh_refusesDeeplyNestedFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        QVERIFY(writeDeeplyNestedXml(fileName, "<Packages><Package>", "</Package></Packages>"));

        LocalPackageHub hub;
        hub.setFileName(fileName);
        QCOMPARE(hub.error(), int(LocalPackageHub::InvalidXmlError));
        // The limit of 64 is part of the message, so a change of the limit needs a change here.
        // Nothing of the file is kept, although its root is the right one.
        QVERIFY(hub.errorString().endsWith(QLatin1String("elements nested more than 64 deep")));
        QCOMPARE(hub.packageInfoCount(), 0);
    }

    void refresh_refusesCharactersXmlForbids_data()
    {
        QTest::addColumn<QByteArray>("title");
        QTest::addColumn<QString>("message");
        const QString badReference = QStringLiteral("Invalid character reference.");
        QTest::newRow("U+FFFE reference") << QByteArray("&#xFFFE;") << badReference;
        QTest::newRow("control character reference") << QByteArray("&#x1b;") << badReference;
        QTest::newRow("NUL reference") << QByteArray("&#0;") << badReference;
        // The byte \xc3 opens a sequence of two bytes, and an opening parenthesis cannot be the
        // second one, which has to lie between \x80 and \xbf.
        QTest::newRow("invalid UTF-8")
            << QByteArray("\xc3(") << QStringLiteral("Encountered incorrectly encoded content.");
    }

    void refresh_refusesCharactersXmlForbids()
    {
        QFETCH(QByteArray, title);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        TestFiles::writeFile(fileName,
            "<Packages><ApplicationName>A</ApplicationName><Package><Name>p</Name><Title>" + title
                + "</Title></Package></Packages>");

        LocalPackageHub hub;
        hub.setFileName(fileName);
        QCOMPARE(hub.error(), int(LocalPackageHub::InvalidXmlError));
        QVERIFY2(
            hub.errorString().startsWith(QStringLiteral("Parse error in %1 at 1, ").arg(fileName)),
            qPrintable(hub.errorString()));
        QVERIFY2(hub.errorString().endsWith(QStringLiteral(": ") + message),
            qPrintable(hub.errorString()));
        QVERIFY(!hub.isValid());
        QCOMPARE(hub.packageInfoCount(), 0);
        // The application name stands before the faulty title and is well-formed. That it is empty
        // all the same shows that a refused file leaves nothing behind of what was read before the
        // fault.
        QVERIFY(hub.applicationName().isEmpty());
    }

    // A file that ends inside a UTF-8 sequence holds bytes that are no UTF-8, also after its root.
    void refresh_refusesFileEndingInsideACharacter_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::newRow("lead byte alone") << QByteArray("\xc3");
        QTest::newRow("two of three bytes") << QByteArray("\xe2\x82");
        // The line end in front is allowed after the root, so the three bytes that follow it are
        // the only thing wrong with this file.
        QTest::newRow("three of four bytes") << QByteArray("\n\xf0\x9f\x98");
    }

    void refresh_refusesFileEndingInsideACharacter()
    {
        QFETCH(QByteArray, tail);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        // The document is complete before the tail is added. A reader that stops at the end of the
        // root would accept the file, so the tail proves that the bytes are examined to the last.
        TestFiles::writeFile(fileName,
            "<Packages><ApplicationName>A</ApplicationName><Package><Name>p</Name></Package>"
            "</Packages>"
                + tail);

        LocalPackageHub hub;
        hub.setFileName(fileName);
        QCOMPARE(hub.error(), int(LocalPackageHub::InvalidXmlError));
        QVERIFY2(hub.errorString().endsWith(
                     QStringLiteral(": Encountered incorrectly encoded content.")),
            qPrintable(hub.errorString()));
        QCOMPARE(hub.packageInfoCount(), 0);
    }

    // The file is the installation's only record of what it holds: a record that would not read
    // back as it is fails the write, and the earlier file stays as it was.
    void writeToDisk_refusesWhatWouldNotReadBack_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QStringList>("dependencies");
        QTest::addColumn<QString>("applicationName");
        const QString plain = QStringLiteral("plain");
        const QString app = QStringLiteral("App");
        QTest::newRow("U+FFFE in a title")
            << QString(QChar(0xfffe)) << plain << QStringList() << app;
        QTest::newRow("control character in a title")
            << QStringLiteral("a\x1b[31m") << plain << QStringList() << app;
        // This is a string of one character, the NUL, and not an empty string, which the hub would
        // write without complaint.
        QTest::newRow("NUL in a description") << plain << QString(QChar(0)) << QStringList() << app;
        QTest::newRow("lone surrogate in a description")
            << plain << QString(QChar(0xd800)) << QStringList() << app;
        // Each of these characters is allowed in XML. The text is refused because a text of
        // nothing but white space does not come back from the reader as it was.
        QTest::newRow("description of white space only")
            << plain << QStringLiteral(" \n ") << QStringList() << app;
        QTest::newRow("dependency with a comma")
            << plain << plain << QStringList { QStringLiteral("a,b") } << app;
        // A list with one empty item is not an empty list, so the element is written, but with no
        // text in it. Read back, that gives no dependency at all, and the two lists differ.
        QTest::newRow("empty dependency") << plain << plain << QStringList { QString() } << app;
        QTest::newRow("U+FFFF in the application name")
            << plain << plain << QStringList() << QString(QChar(0xffff));
    }

    void writeToDisk_refusesWhatWouldNotReadBack()
    {
        QFETCH(QString, title);
        QFETCH(QString, description);
        QFETCH(QStringList, dependencies);
        QFETCH(QString, applicationName);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        // Starting from a file that holds two packages gives the refused write something to
        // damage. The comparison with the bytes taken here shows that it did not.
        QVERIFY(QFile::copy(dataFile(QStringLiteral("components.golden.xml")), fileName));
        const QByteArray before = TestFiles::readFile(fileName);

        LocalPackageHub hub;
        hub.setFileName(fileName);
        hub.setApplicationName(applicationName);
        hub.addPackage(QStringLiteral("org.example.third"), QStringLiteral("1.0"), title, QString(),
            description, dependencies, {}, false, false, 0, QString(), false, false, QString());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot write ")));
        QVERIFY(!hub.writeToDisk());
        QCOMPARE(TestFiles::readFile(fileName), before);
        // Hidden files are listed too, so that a temporary file left behind by the refused write
        // would be found under whatever name it has.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList { QStringLiteral("components.xml") });

        // The hub keeps its changes; once the record is mended, the file is written.
        QVERIFY(hub.removePackage(QStringLiteral("org.example.third")));
        // Set in each row, although the application name is at fault in just one of them. In that
        // row, removing the package would not be enough for the document to be written.
        hub.setApplicationName(QStringLiteral("App"));
        QVERIFY(hub.writeToDisk());
        LocalPackageHub reader;
        reader.setFileName(fileName);
        QCOMPARE(reader.packageInfoCount(), 2);
    }

    // From every index that loads, the file is written and reads back equal; from one that does
    // not, nothing is written.
    void writeToDisk_recordsOfLoadedIndexReadBackEqual_data()
    {
        QTest::addColumn<QByteArray>("packages");
        QTest::addColumn<QString>("error");

        // The opening text leaves its PackageUpdate element open and the other one closes it, so a
        // row supplies what stands between the name and the release date.
        const QByteArray package = "<PackageUpdate><Name>org.example.p</Name>";
        const QByteArray rest = "<ReleaseDate>2026-01-01</ReleaseDate></PackageUpdate>";
        QTest::newRow("markup characters") << package
                + "<DisplayName>&lt;a &amp; b&gt; ]]&gt; \"'</DisplayName>"
                  "<Version>1.0</Version>"
                + rest << QString();
        // The references stand for a carriage return and a line feed and keep both, while the raw
        // CR LF becomes one line feed. The name is thus a, CR, LF, b, LF, c, tab, d, and the hub
        // has to write the carriage return in a way that survives being read.
        QTest::newRow("line ends and tabs") << package
                + "<DisplayName>a&#xD;&#xA;b\r\nc\td</DisplayName>"
                  "<Description>  padded  </Description><Version>1.0</Version>"
                + rest << QString();
        // U+FFFD is the last character allowed before the two forbidden ones, U+10FFFF the last of
        // all. U+FDD0 and U+0085 look suspicious but are allowed in XML 1.0, so a hub that refused
        // them would fail to record an index that loads.
        QTest::newRow("characters beyond the BMP and near the forbidden ones") << package
                + "<DisplayName>\xf0\x9f\x98\x80 &#xFFFD; &#xFDD0; &#x10FFFF; &#x85;"
                  "</DisplayName><Version>1.0</Version>"
                + rest << QString();
        QTest::newRow("dependencies and sizes") << package
                + "<DisplayName>P</DisplayName><Version inheritVersionFrom=\"b\">2</Version>"
                  "<Dependencies>a, b,c,,</Dependencies><AutoDependOn>x</AutoDependOn>"
                  "<UpdateFile UncompressedSize=\"12345\"/><ForcedInstallation>true"
                  "</ForcedInstallation><ContentSha1>abc</ContentSha1>"
                + rest << QString();
        QTest::newRow("two packages") << package + "<Version>1</Version>" + rest
                + "<PackageUpdate><Name>org.example.q</Name><Version>1</Version>"
                + rest << QString();
        QTest::newRow("U+FFFE in a title")
            << package + "<DisplayName>a&#xFFFE;</DisplayName><Version>1.0</Version>" + rest
            << QStringLiteral("Invalid character reference.");
        QTest::newRow("version leaving its folder")
            << package + "<DisplayName>P</DisplayName><Version>../../x</Version>" + rest
            << QStringLiteral("Updates.xml contains invalid content: Version \"../../x\" of "
                              "package \"org.example.p\" cannot be used in a file name.");
    }

    void writeToDisk_recordsOfLoadedIndexReadBackEqual()
    {
        QFETCH(QByteArray, packages);
        QFETCH(QString, error);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString indexFile = dir.filePath(QStringLiteral("Updates.xml"));
        TestFiles::writeFile(indexFile,
            "<Updates><ApplicationName>App &amp; Co</ApplicationName>"
            "<ApplicationVersion>1.0</ApplicationVersion>"
                + packages + "</Updates>");
        const QString componentsFile = dir.filePath(QStringLiteral("components.xml"));

        QList<LocalPackage> written;
        const QString result = recordIndex(indexFile, componentsFile, &written);
        if (!error.isEmpty()) {
            // Compared by its end, because the full message begins with parts that vary, such as
            // the path of the temporary folder.
            QVERIFY2(result.endsWith(error), qPrintable(result));
            QVERIFY(!QFile::exists(componentsFile));
            return;
        }
        QCOMPARE(result, QString());

        LocalPackageHub reader;
        reader.setFileName(componentsFile);
        QCOMPARE(reader.error(), int(LocalPackageHub::NoError));
        QCOMPARE(reader.applicationName(), QStringLiteral("App & Co"));
        QCOMPARE(reader.packageInfos(), written);
        // Written again from what was read, the file does not change.
        const QByteArray bytes = TestFiles::readFile(componentsFile);
        // A hub without changes writes nothing, so the comparison after it would prove nothing.
        // Adding a package and removing it again leaves the same records but counts as a change,
        // and the file is really written anew.
        reader.addPackage(QStringLiteral("zz"), QStringLiteral("1"), QString(), QString(),
            QString(), {}, {}, false, false, 0, QString(), false, false, QString());
        QVERIFY(reader.removePackage(QStringLiteral("zz")));
        QVERIFY(reader.writeToDisk());
        QCOMPARE(TestFiles::readFile(componentsFile), bytes);
    }

    void writeToDisk_missingFileStaysMissingUntilRecordAdded()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        LocalPackageHub hub;
        hub.setFileName(fileName);
        QVERIFY(hub.isValid());
        // Clearing a hub that holds nothing must not create a file with no packages in it.
        // writeToDisk() still returns true, because there was nothing to write and nothing failed.
        hub.clearPackageInfos();
        QVERIFY(hub.writeToDisk());
        QVERIFY(!QFile::exists(fileName));

        QVERIFY(!hub.removePackage(QStringLiteral("unknown")));
        hub.addPackage(QStringLiteral("a"), QStringLiteral("1"), QString(), QString(), QString(),
            {}, {}, false, false, 0, QString(), false, false, QString());
        QVERIFY(hub.writeToDisk());
        QVERIFY(QFile::exists(fileName));

        // Clearing an existing file rewrites it with the application elements only.
        hub.setApplicationName(QStringLiteral("App"));
        // The removal is the change that makes the next write happen. The new application name
        // goes into the file with it, but would not cause a write by itself.
        QVERIFY(hub.removePackage(QStringLiteral("a")));
        QVERIFY(hub.writeToDisk());
        QCOMPARE(TestFiles::readFile(fileName),
            QByteArray("<Packages>\n    <ApplicationName>App</ApplicationName>\n"
                       "    <ApplicationVersion></ApplicationVersion>\n</Packages>\n"));
    }

    // The document is built once for a run's journal and for the file written after it: every
    // change in between must reach both.
    void document_followsEveryChangeAfterItWasTaken_data()
    {
        QTest::addColumn<int>("change");
        // Tells whether the change alone makes writeToDisk() write. A new application name or
        // version shows in document() at once, yet the file keeps its old bytes until a package
        // changes too.
        QTest::addColumn<bool>("marksModified");
        QTest::newRow("new package") << 0 << true;
        QTest::newRow("updated package") << 1 << true;
        QTest::newRow("removed package") << 2 << true;
        QTest::newRow("all packages cleared") << 3 << true;
        QTest::newRow("application name") << 4 << false;
        QTest::newRow("application version") << 5 << false;
    }

    void document_followsEveryChangeAfterItWasTaken()
    {
        QFETCH(int, change);
        QFETCH(bool, marksModified);
        const auto applyChange = [change](LocalPackageHub &hub) {
            hub.setToday(QDate(2026, 7, 1));
            QVERIFY(changeRecords(hub, change));
        };

        // This hub has its document taken before the change, the reference hub only after it.
        // Equal results mean that nothing of the earlier document was kept past the change.
        LocalPackageHub fresh;
        addGoldenPackages(fresh);
        const QByteArray before = fresh.document();
        applyChange(fresh);
        LocalPackageHub reference;
        addGoldenPackages(reference);
        applyChange(reference);
        const QByteArray expected = reference.document();
        // These two checks give the comparison its meaning. Without them, hubs that refuse the
        // document, or that do not apply the change, would agree with each other and pass.
        QVERIFY(!expected.isEmpty());
        QVERIFY(expected != before);
        QCOMPARE(fresh.document(), expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        LocalPackageHub hub;
        hub.setFileName(fileName);
        addGoldenPackages(hub);
        QVERIFY(hub.writeToDisk());
        QCOMPARE(TestFiles::readFile(fileName), before);
        QCOMPARE(hub.document(), before);
        applyChange(hub);
        QCOMPARE(hub.document(), expected);
        QVERIFY(hub.writeToDisk());
        // For the two application rows the write succeeds but leaves the file at its old content,
        // although document() already differs from it.
        QCOMPARE(TestFiles::readFile(fileName), marksModified ? expected : before);
    }

    // A document prepared ahead (on a thread at hundreds of records) is the one document()
    // gives without it, also after a change made while it was being built, and a refusal
    // stays a refusal.
    void preparedDocument_isTheDocumentOfTheRecordsWhenTaken_data()
    {
        QTest::addColumn<int>("change");
        // The number -1 stands for no change: the prepared document is then the one to be taken as
        // it is.
        QTest::newRow("no change") << -1;
        QTest::newRow("new package") << 0;
        QTest::newRow("updated package") << 1;
        QTest::newRow("removed package") << 2;
        QTest::newRow("all packages cleared") << 3;
        QTest::newRow("application name") << 4;
        QTest::newRow("application version") << 5;
    }

    void preparedDocument_isTheDocumentOfTheRecordsWhenTaken()
    {
        QFETCH(int, change);
        const auto fill = [change](LocalPackageHub &hub, bool prepare) {
            // With the two golden packages the 700 added here make 702 records, so preparing the
            // document is real work and the change that follows may come while it is still going
            // on.
            addGoldenPackages(hub);
            for (int i = 0; i < 700; ++i) {
                hub.addPackage(QStringLiteral("org.example.many%1").arg(i), QStringLiteral("1.0"),
                    QStringLiteral("Many %1").arg(i), QString(), QString(),
                    { QStringLiteral("org.example.base") }, QStringList(), false, false, 1,
                    QString(), false, false, QString());
            }
            if (prepare)
                hub.prepareDocument();
            // The new day has to leave the records as they are: it matters to an update made after
            // it, but without a change the document prepared before must still be right.
            hub.setToday(QDate(2026, 7, 1));
            if (change >= 0)
                QVERIFY(changeRecords(hub, change));
        };
        LocalPackageHub reference;
        fill(reference, false);
        const QByteArray expected = reference.document();
        // This holds also for the row that clears all packages, as the document still has the
        // application's name and version in it.
        QVERIFY(!expected.isEmpty());

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        LocalPackageHub hub;
        hub.setFileName(fileName);
        fill(hub, true);
        QCOMPARE(hub.document(), expected);
        QVERIFY(hub.writeToDisk());
        // An empty hub never creates the file.
        QCOMPARE(TestFiles::readFile(fileName),
            hub.packageInfos().isEmpty() ? QByteArray() : expected);

        // Prepared again and left behind: the hub goes without waiting on anything but it.
        LocalPackageHub abandoned;
        fill(abandoned, true);
        abandoned.prepareDocument();

        // A record that would not read back is refused whether it was prepared or not.
        LocalPackageHub refused;
        // A file name of its own lets the test ask whether this hub created a file, whatever the
        // first hub has written.
        refused.setFileName(dir.filePath(QStringLiteral("refused.xml")));
        fill(refused, false);
        refused.addPackage(QStringLiteral("org.example.control"), QStringLiteral("1.0"),
            QStringLiteral("Bell\x07"), QString(), QString(), QStringList(), QStringList(), false,
            false, 0, QString(), false, false, QString());
        refused.prepareDocument();
        QCOMPARE(refused.document(), QByteArray());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot write ")));
        QVERIFY(!refused.writeToDisk());
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("refused.xml"))));
        // Meant for the destructor of the refused hub. Its change is still unwritten when the
        // function ends, so it tries once more and logs the message again, and the message has to
        // be announced before that.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot write ")));
    }

    // What is worked out from the records holds while the generation stays: every change of
    // the records, or of what a reading of the file gave, draws a number no hub had before,
    // and nothing else does.
    void generation_followsEveryChange_data()
    {
        // Numbers 0 to 5 are the changes of changeRecords(); those from 6 on have a case of their
        // own in the test. The second column says whether the generation has to differ afterwards.
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("changes");
        QTest::newRow("new package") << 0 << true;
        QTest::newRow("updated package") << 1 << true;
        QTest::newRow("removed package") << 2 << true;
        QTest::newRow("all packages cleared") << 3 << true;
        QTest::newRow("application name") << 4 << true;
        QTest::newRow("application version") << 5 << true;
        QTest::newRow("refresh") << 6 << true;
        QTest::newRow("other file name") << 7 << true;
        QTest::newRow("file removed and read again") << 8 << true;
        QTest::newRow("removal of a package it lacks") << 9 << false;
        QTest::newRow("written to disk") << 10 << false;
        QTest::newRow("document taken") << 11 << false;
        QTest::newRow("records read") << 12 << false;
        QTest::newRow("same file name") << 13 << false;
        QTest::newRow("day of the records") << 14 << false;
    }

    void generation_followsEveryChange()
    {
        QFETCH(int, change);
        QFETCH(bool, changes);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        TestFiles::writeFile(
            fileName, TestFiles::readFile(dataFile(QStringLiteral("components.golden.xml"))));

        LocalPackageHub hub;
        hub.setFileName(fileName);
        QCOMPARE(hub.error(), int(LocalPackageHub::NoError));
        // A change still to be written, for the write to write.
        if (change == 10)
            QVERIFY(hub.removePackage(QStringLiteral("org.example.plugin")));
        const quint64 before = hub.generation();
        LocalPackageHub other;
        // The two hubs have different numbers although neither has been changed since it was set
        // up. A result kept under a generation can therefore not be mistaken for that of another
        // hub.
        QVERIFY(other.generation() != before);
        const QList<LocalPackage> records = hub.packageInfos();

        switch (change) {
        case 6:
            // The same records again: what was worked out before may still be dropped.
            hub.refresh();
            QCOMPARE(hub.packageInfos(), records);
            break;
        case 7:
            // Nothing exists under this name, so the records of the first file are gone, and with
            // them whatever was worked out from them.
            hub.setFileName(dir.filePath(QStringLiteral("other.xml")));
            QCOMPARE(hub.packageInfoCount(), 0);
            break;
        case 8:
            QVERIFY(QFile::remove(fileName));
            hub.refresh();
            QCOMPARE(hub.packageInfoCount(), 0);
            break;
        case 9:
            QVERIFY(!hub.removePackage(QStringLiteral("org.example.missing")));
            break;
        case 10:
            QVERIFY(hub.writeToDisk());
            QCOMPARE(hub.packageInfos(), records);
            // The plug-in was removed before the generation was noted, so a file that differs from
            // the golden one proves that the write took place. Writing changes no record and must
            // therefore draw no number.
            QVERIFY(TestFiles::readFile(fileName)
                != TestFiles::readFile(dataFile(QStringLiteral("components.golden.xml"))));
            break;
        case 11:
            QVERIFY(!hub.document().isEmpty());
            break;
        case 12:
            QCOMPARE(hub.packageInfoMap().values(), records);
            QCOMPARE(hub.packageInfoCount(), records.size());
            break;
        case 13:
            hub.setFileName(fileName);
            break;
        case 14:
            hub.setToday(QDate(2026, 7, 1));
            break;
        default:
            // The hub was loaded from the golden file, so it holds the package that the update and
            // the removal need.
            QVERIFY(changeRecords(hub, change));
            break;
        }
        const quint64 after = hub.generation();
        QCOMPARE(after != before, changes);
        QVERIFY(after != other.generation());
        if (changes) {
            // Never a number handed out before, by this hub or another.
            LocalPackageHub later;
            // A hub created after the change gets a number of its own as well. If the earlier
            // number came back, a result kept for the old records would seem to hold for the new
            // hub.
            QVERIFY(later.generation() != after);
            QVERIFY(later.generation() != before);
        }
    }

    void setFileName_sameNameKeepsChangesRefreshDropsThem()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        QVERIFY(QFile::copy(dataFile(QStringLiteral("components.golden.xml")), fileName));

        LocalPackageHub hub;
        hub.setFileName(fileName);
        QCOMPARE(hub.packageInfoCount(), 2);
        QVERIFY(hub.removePackage(QStringLiteral("org.example.base")));
        // The same name does not cause another reading, so the removal not yet written survives
        // and one package is left. refresh() does read the file, and the removed package is back.
        hub.setFileName(fileName);
        QCOMPARE(hub.packageInfoCount(), 1);
        hub.refresh();
        QCOMPARE(hub.packageInfoCount(), 2);
        // Nothing changed since the refresh: nothing is written on destruction.
        QVERIFY(QFile::remove(fileName));
        QVERIFY(hub.writeToDisk());
        QVERIFY(!QFile::exists(fileName));
    }

    void writeToDisk_reportsUnopenableFileAndRetries()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A file where the folder should be: the file cannot be created.
        QFile blocker(dir.filePath(QStringLiteral("target")));
        // An obstacle of this kind stops every user. Missing rights on a folder would not stop
        // root, and the test would then fail where it runs as root.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString fileName = dir.filePath(QStringLiteral("target/components.xml"));

        LocalPackageHub hub;
        hub.setFileName(fileName);
        addGoldenPackages(hub);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot write")));
        QVERIFY(!hub.writeToDisk());

        // Still modified: once the folder exists, the next call writes the file.
        QVERIFY(QFile::remove(blocker.fileName()));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("target")));
        QVERIFY(hub.writeToDisk());
        QCOMPARE(TestFiles::readFile(fileName),
            TestFiles::readFile(dataFile(QStringLiteral("components.golden.xml"))));
    }

    // A link swapped in at the file's name (to a file outside the installation) is replaced by
    // the new file; what it pointed to stays as it was.
    void writeToDisk_replacesLinkAtItsName()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString outside = dir.filePath(QStringLiteral("outside.xml"));
        QVERIFY(QFile::copy(dataFile(QStringLiteral("components.golden.xml")), outside));
        const QByteArray before = TestFiles::readFile(outside);
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("T"))));
        const QString fileName = dir.filePath(QStringLiteral("T/components.xml"));
        QVERIFY(QFile::link(outside, fileName));

        LocalPackageHub hub;
        hub.setFileName(fileName);
        // Reading follows the link, so the hub starts with the two packages of the file outside.
        // Writing must not follow it.
        QCOMPARE(hub.packageInfoCount(), 2);
        hub.addPackage(QStringLiteral("org.example.third"), QStringLiteral("1.0"), QString(),
            QString(), QString(), {}, {}, false, false, 0, QString(), false, false, QString());
        QVERIFY(hub.writeToDisk());

        QCOMPARE(TestFiles::readFile(outside), before);
        QVERIFY(!QFileInfo(fileName).isSymLink());
        LocalPackageHub reader;
        reader.setFileName(fileName);
        QCOMPARE(reader.packageInfoCount(), 3);
        // The mask is hexadecimal, as QFile's flags are: 0x0700 for the user, 0x0070 for the group
        // and 0x0007 for others. The owner's 0x7000 falls away, and what remains is reading and
        // writing for the user and reading for everyone else.
        QCOMPARE(QFileInfo(fileName).permissions() & 0x0777,
            QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther);
    }

    // A write that fails half-way (here: the file-size limit of the process) must leave the
    // earlier file as it was and report the failure.
    void writeToDisk_failedWriteKeepsOldFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        QVERIFY(QFile::copy(dataFile(QStringLiteral("components.golden.xml")), fileName));
        const QByteArray before = TestFiles::readFile(fileName);

        LocalPackageHub hub;
        hub.setFileName(fileName);
        hub.addPackage(QStringLiteral("org.example.third"), QStringLiteral("1.0"), QString(),
            QString(), QString(), {}, {}, false, false, 0, QString(), false, false, QString());

        rlimit original {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &original), 0);
        rlimit limited = original;
        // The document with three packages is longer than 256 bytes, so the write begins and then
        // fails. The hard limit is untouched, which allows the old value to be set again
        // afterwards.
        limited.rlim_cur = 256;
        // Going over the file-size limit raises SIGXFSZ, which by default ends the process.
        // Ignored, it lets the write return an error, and that is what the hub has to deal with.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot write")));
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        // The result is kept and checked only after limit and handler are restored. A failing
        // check here would leave the function with both still changed, and the test's own output
        // could run into the limit.
        const bool written = hub.writeToDisk();
        setrlimit(RLIMIT_FSIZE, &original);
        std::signal(SIGXFSZ, previousHandler);

        QVERIFY(!written);
        QCOMPARE(TestFiles::readFile(fileName), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList { QStringLiteral("components.xml") });
        // The hub has kept its change through the failure, so the same call now writes the file:
        // the two golden packages and the third.
        QVERIFY(hub.writeToDisk());
        LocalPackageHub reader;
        reader.setFileName(fileName);
        QCOMPARE(reader.packageInfoCount(), 3);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file is included below
// because the class with Q_OBJECT is defined in this source file, and its generated code needs the
// definition.
QTEST_GUILESS_MAIN(tst_LocalPackageHub)

#include "tst_localpackagehub.moc"
