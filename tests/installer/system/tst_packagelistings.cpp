// The XML listings of the list and search commands, printed by the real functions and read back
// from the process's standard output.

#include "installer/system/loggingutils.h"
#include "lumotools/repository/localpackage.h"
#include "lumotools/update/update.h"

#include <QTemporaryFile>
#include <QXmlStreamReader>
#include <QtTest>

#include <cstdio>
#include <functional>

#include <unistd.h>

namespace {

// Everything the call writes to standard output.
QByteArray capturedStdout(const std::function<void()> &call)
{
    // Deletes itself when the function returns, after its contents have been read.
    QTemporaryFile capture;
    if (!capture.open())
        return QByteArray("capture failed");
    // Text already waiting in the stdio buffer belongs to the real output. Left there, it would be
    // written into the capture.
    std::fflush(stdout);
    // Keeps a second descriptor for the real output, from which descriptor 1 is restored after the
    // call.
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(capture.handle(), STDOUT_FILENO);
    call();
    // Must come before descriptor 1 is switched back, or text that the call left in the buffer
    // would miss the capture and go to the real output.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // Descriptor 1 shared its file position with the capture, so the writes have left it at the
    // end; reading has to start from the beginning.
    capture.seek(0);
    return capture.readAll();
}

// One element as it was read back: its tag name and its attributes.
struct Element
{
    QString name;
    QXmlStreamAttributes attributes;
};

// The root's name and its children; the attribute names of a child in document order.
QList<Element> parse(const QByteArray &xml, QString *root)
{
    QList<Element> children;
    QXmlStreamReader reader(xml);
    int depth = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            // Depth 0 is the root. In a listing with one package the root is met at depth 0 and
            // the package at depth 1. Deeper elements would join the same flat list, so the
            // callers' size checks would notice them. An empty tag such as <package/> gives a
            // start and an end, which keeps the count balanced.
            if (depth == 0)
                *root = reader.name().toString();
            else
                children.append({ reader.name().toString(), reader.attributes() });
            ++depth;
        } else if (reader.isEndElement()) {
            --depth;
        }
    }
    // A parse error replaces the root's name, so the caller's comparison of the root fails and
    // shows the reason.
    if (reader.hasError())
        *root = QLatin1String("error: ") + reader.errorString();
    return children;
}

// Keeps the document order, so comparing the result with a list also checks the order in which the
// attributes are written.
QStringList names(const QXmlStreamAttributes &attributes)
{
    QStringList result;
    for (const QXmlStreamAttribute &attribute : attributes)
        result.append(attribute.name().toString());
    return result;
}

LumoUpdater::LocalPackage localPackage(const QString &name, const QString &version)
{
    // The title and the description hold characters that XML must escape. The size is the largest
    // unsigned 64-bit number, which would come out wrong if it passed through a signed type on its
    // way.
    LumoUpdater::LocalPackage package;
    package.name = name;
    package.title = name.toUpper() + QLatin1String(" & <title>");
    package.version = version;
    package.description = QStringLiteral("Described \"quoted\"");
    package.dependencies = QStringList { "a", "b" };
    package.autoDependOn = QStringList { "c" };
    package.virtualPackage = true;
    package.forcedInstallation = false;
    package.checkable = true;
    package.size = 18446744073709551615ull;
    package.installDate = QDate(2024, 5, 14);
    package.lastUpdateDate = QDate(2025, 1, 2);
    return package;
}

// Gives an update built from text values, with only a few keys set. The caller owns the returned
// object and must delete it.
LumoUpdater::Update *update(const QString &name, const QString &version)
{
    LumoUpdater::UpdateInfo info;
    info.data.insert(QStringLiteral("Name"), name);
    info.data.insert(QStringLiteral("DisplayName"), name + QLatin1String(" shown"));
    info.data.insert(QStringLiteral("Version"), version);
    info.data.insert(QStringLiteral("UncompressedSize"), QStringLiteral("1234"));
    info.data.insert(QStringLiteral("script"), QStringLiteral("installscript.qs"));
    return new LumoUpdater::Update(
        Nuvex::PackageSource(QUrl(QStringLiteral("file:///r")), 1), info);
}

// Sets the handler's verbosity for one test and restores the quiet level afterwards.
class Verbosity
{
public:
    explicit Verbosity(int level)
    {
        // setVerbose() takes no number, so the level is reached by repeated calls: first down to
        // quiet from whatever an earlier test left, then up once per level.
        for (int i = 0; i < 3; ++i)
            Nuvex::LoggingHandler::instance().setVerbose(false);
        for (int i = 0; i < level; ++i)
            Nuvex::LoggingHandler::instance().setVerbose(true);
    }
    // Also runs when a failed check returns early from the test, so a raised level does not carry
    // over into the next one.
    ~Verbosity()
    {
        for (int i = 0; i < 3; ++i)
            Nuvex::LoggingHandler::instance().setVerbose(false);
    }
};

} // namespace

// Each test sets a verbosity, captures one listing and compares either the raw text or the
// elements parsed from it. The order of the attributes counts as part of the format.
class tst_PackageListings : public QObject
{
    Q_OBJECT

private slots:
    void localPackages_data()
    {
        QTest::addColumn<int>("verbosity");
        QTest::addColumn<QStringList>("attributes");

        const QStringList brief { "name", "displayname", "version" };
        // Levels 0 and 1 must give the same three attributes; only level 2 adds the rest.
        QTest::newRow("quiet") << 0 << brief;
        QTest::newRow("verbose") << 1 << brief;
        // The plus binds tighter than <<, so the joined list goes into the row as a single value.
        QTest::newRow("full") << 2
                              << brief
                + QStringList { "description", "dependencies", "autoDependencies", "virtual",
                      "forcedInstallation", "checkable", "uncompressedSize", "installDate",
                      "lastUpdateDate" };
    }

    void localPackages()
    {
        QFETCH(int, verbosity);
        QFETCH(QStringList, attributes);
        Verbosity level(verbosity);

        const QList<LumoUpdater::LocalPackage> packages { localPackage("one", "1.0"),
            localPackage("two", "2.0-1") };
        const QByteArray out = capturedStdout(
            [&] { Nuvex::LoggingHandler::instance().printLocalPackageInformation(packages); });
        // Checked on the raw text, since a parser would hide it: nothing precedes the root, and
        // the packages are indented by four spaces.
        QVERIFY2(out.startsWith("<localpackages>\n    <package "), out.constData());
        QVERIFY2(out.endsWith("</localpackages>\n"), out.constData());

        QString root;
        const QList<Element> children = parse(out, &root);
        QCOMPARE(root, QStringLiteral("localpackages"));
        QCOMPARE(children.size(), 2);
        for (int i = 0; i < children.size(); ++i) {
            const QXmlStreamAttributes &a = children.at(i).attributes;
            QCOMPARE(children.at(i).name, QStringLiteral("package"));
            QCOMPARE(names(a), attributes);
            QCOMPARE(a.value("name").toString(), packages.at(i).name);
            QCOMPARE(a.value("displayname").toString(), packages.at(i).title);
            QCOMPARE(a.value("version").toString(), packages.at(i).version);
            // The attributes below exist only at level 2, which the comparison of the names has
            // already settled.
            if (verbosity < 2)
                continue;
            QCOMPARE(a.value("description").toString(), QStringLiteral("Described \"quoted\""));
            // The list { "a", "b" } is written as one value, joined by a comma without a blank.
            QCOMPARE(a.value("dependencies").toString(), QStringLiteral("a,b"));
            QCOMPARE(a.value("autoDependencies").toString(), QStringLiteral("c"));
            // Boolean values are written as 1 and 0, not as words.
            QCOMPARE(a.value("virtual").toString(), QStringLiteral("1"));
            QCOMPARE(a.value("forcedInstallation").toString(), QStringLiteral("0"));
            QCOMPARE(a.value("checkable").toString(), QStringLiteral("1"));
            QCOMPARE(
                a.value("uncompressedSize").toString(), QStringLiteral("18446744073709551615"));
            // Dates are expected in the default text form of QDate, so the expected value is made
            // the same way rather than spelled out.
            QCOMPARE(a.value("installDate").toString(), QDate(2024, 5, 14).toString());
            QCOMPARE(a.value("lastUpdateDate").toString(), QDate(2025, 1, 2).toString());
        }
    }

    void emptyListings_holdOnlyTheRoot()
    {
        Verbosity level(2);
        QString root;
        QByteArray out = capturedStdout(
            [] { Nuvex::LoggingHandler::instance().printLocalPackageInformation({}); });
        // Even at the highest level an empty list gives a single self-closing root and a newline.
        QCOMPARE(out, QByteArray("<localpackages/>\n"));
        out = capturedStdout(
            [] { Nuvex::LoggingHandler::instance().printPackageInformation({}, {}); });
        QCOMPARE(out, QByteArray("<availablepackages/>\n"));
    }

    void availablePackages_data()
    {
        QTest::addColumn<int>("verbosity");
        QTest::newRow("verbose") << 1;
        QTest::newRow("full") << 2;
    }

    void availablePackages()
    {
        QFETCH(int, verbosity);
        Verbosity level(verbosity);

        // Of the two offered packages, a is not installed and b is. The installed c has no update,
        // so it must not appear and two children are expected.
        const QList<LumoUpdater::Update *> updates { update("a", "2.0"), update("b", "1.0") };
        // b is installed in the very version offered: the installed version still shows.
        const QHash<QString, LumoUpdater::LocalPackage> installed {
            { "b", localPackage("b", "1.0") }, { "c", localPackage("c", "3.0") }
        };
        const QByteArray out = capturedStdout(
            [&] { Nuvex::LoggingHandler::instance().printPackageInformation(updates, installed); });
        // Freed as soon as the text is captured, because a failed check below would leave the
        // function early.
        qDeleteAll(updates);

        QString root;
        const QList<Element> children = parse(out, &root);
        QCOMPARE(root, QStringLiteral("availablepackages"));
        QCOMPARE(children.size(), 2);

        // Listed in document order. The case matters: this listing writes "uncompressedsize", the
        // one of local packages "uncompressedSize".
        const QStringList details { "description", "dependencies", "autoDependencies", "virtual",
            "forcedInstallation", "checkable", "default", "essential", "forcedUpdate",
            "compressedsize", "uncompressedsize", "releaseDate", "downloadableArchives", "licenses",
            "script", "sortingPriority", "replaces", "requiresAdminRights" };
        const QStringList brief { "name", "displayname", "version" };
        QCOMPARE(names(children.at(0).attributes), verbosity == 2 ? brief + details : brief);
        // The installed version stands between the brief attributes and the details, and only on a
        // package that is installed.
        QCOMPARE(names(children.at(1).attributes),
            (brief + QStringList { "installedVersion" })
                + (verbosity == 2 ? details : QStringList()));
        QCOMPARE(
            children.at(0).attributes.value("displayname").toString(), QStringLiteral("a shown"));
        QCOMPARE(
            children.at(1).attributes.value("installedVersion").toString(), QStringLiteral("1.0"));
        if (verbosity == 2) {
            // The text given under "UncompressedSize" comes through unchanged.
            QCOMPARE(children.at(0).attributes.value("uncompressedsize").toString(),
                QStringLiteral("1234"));
            QCOMPARE(children.at(0).attributes.value("script").toString(),
                QStringLiteral("installscript.qs"));
            // The attribute is written even though update() sets no such value; the comparison of
            // names above shows that it is there, and here it is empty.
            QCOMPARE(children.at(0).attributes.value("replaces").toString(), QString());
        }
    }

    // Names and descriptions come from repositories: no control or format character of theirs
    // reaches the terminal, while what the XML escapes stays as it was.
    void listing_showsNoControlCharacters()
    {
        // The description is printed only at this level.
        Verbosity level(2);
        // The title holds terminal escape sequences, a bell and U+202E, which reverses the
        // direction of text. The description mixes line ends, a tab and an accented letter, which
        // must survive, with DEL and U+009B, which must not.
        LumoUpdater::LocalPackage package = localPackage("p", "1");
        package.title = QStringLiteral("\x1b]0;owned\x07red\x1b[31m\u202etxt.exe");
        package.description = QStringLiteral("one\r\ntwo\tthree & <four> \u00e9\x7f\u009b");
        const QByteArray out = capturedStdout(
            [&] { Nuvex::LoggingHandler::instance().printLocalPackageInformation({ package }); });
        QVERIFY2(!out.contains('\x1b') && !out.contains('\x07') && !out.contains('\x7f'),
            out.constData());
        // Searched for in the local encoding, because that is how the listing is written.
        QVERIFY2(!out.contains(QStringLiteral("\u202e").toLocal8Bit()), out.constData());
        QVERIFY2(!out.contains(QStringLiteral("\u009b").toLocal8Bit()), out.constData());
        // Line ends and tabs stay escaped by the writer, byte for byte.
        QVERIFY2(out.contains("one&#13;&#10;two&#9;three &amp; &lt;four&gt;"), out.constData());
        QString root;
        const QList<Element> children = parse(out, &root);
        QCOMPARE(root, QStringLiteral("localpackages"));
        QCOMPARE(children.size(), 1);
        // Each removed character leaves one question mark: the two escapes, the bell and U+202E
        // make four, and the printable rest of the sequences stays.
        QCOMPARE(children.at(0).attributes.value("displayname").toString(),
            QStringLiteral("?]0;owned?red?[31m?txt.exe"));
        // Line ends and tab come back intact because they were written as character references; a
        // parser would turn raw ones into blanks. DEL and U+009B account for the two question
        // marks.
        QCOMPARE(children.at(0).attributes.value("description").toString(),
            QStringLiteral("one\r\ntwo\tthree & <four> \u00e9??"));
    }

    void listing_usesTheLocalEncoding()
    {
        Verbosity level(1);
        // The name has a letter outside ASCII, whose bytes depend on the encoding in use.
        LumoUpdater::LocalPackage package = localPackage("caf\u00e9", "1");
        const QByteArray out = capturedStdout(
            [&] { Nuvex::LoggingHandler::instance().printLocalPackageInformation({ package }); });
        QVERIFY(out.contains(QStringLiteral("caf\u00e9").toLocal8Bit()));
    }
};

QTEST_GUILESS_MAIN(tst_PackageListings)
#include "tst_packagelistings.moc"
