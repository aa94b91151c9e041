// The generator's check of component scripts: their top level runs once before the script is
// copied, so a broken script stops the generator instead of the installer.

#include "installer/system/errors.h"
#include "tolvtools/repositorygen/repositorygen.h"
#include "tolvtools/repositorygen/scriptcheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace NuvexTools;

namespace {

// Writes small scripts into temporary directories, runs the check on them and compares the error
// text, with an empty string standing for a pass. A data table feeds single scripts through one
// test; the other tests cover an absent file, two scripts in a row and a whole package handed to
// copyMetaData. Two free helpers turn file writing and exceptions into plain values that the test
// macros can compare.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Only Nuvex::Error becomes text; an exception of another type escapes to the test. An error with
// an empty message would look like a pass.
QString checkError(const QString &path)
{
    try {
        // Inside the test class the slot of the same name would hide this function, so the call
        // has to sit outside it.
        checkComponentScript(path);
    } catch (const Nuvex::Error &error) {
        return error.message();
    }
    return QString();
}

} // namespace

class tst_ScriptCheck : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this with checkComponentScript by the _data suffix and runs that slot once per
    // row.
    void checkComponentScript_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("detail");

        QTest::newRow("sound") << QByteArray("function Component() { }\n") << QString();
        QTest::newRow("no constructor passes") << QByteArray("var x = 1;\n") << QString();
        // A thrown string passes, while the thrown Error object in the last row is reported.
        QTest::newRow("thrown text passes")
            << QByteArray("throw \"text\";\nfunction Component() { }\n") << QString();
        // The top level only assigns the function, so its throw is never reached.
        QTest::newRow("methods are not run")
            << QByteArray("function Component() { }\n"
                          "Component.prototype.f = function() { throw new Error(\"x\"); };\n")
            << QString();
        QTest::newRow("syntax error")
            << QByteArray("function Component()\n{\n    var = 1;\n}\n")
            << "SyntaxError: Expected token `identifier' on line number: 3";
        QTest::newRow("error at top level")
            << QByteArray("function Component() { }\n\nnull.x;\n")
            << "TypeError: Cannot read property 'x' of null on line number: 3";
        QTest::newRow("thrown error")
            << QByteArray("\nthrow new Error(\"stop\");\n") << "Error: stop on line number: 2";
    }

    void checkComponentScript()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, detail);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("component.qs"));
        QVERIFY(writeFile(path, content));
        // The two-argument arg() fills both places in one pass, so a "%2" within the path would
        // not be replaced by the detail.
        const QString expected = detail.isEmpty()
            ? QString()
            : QStringLiteral("Exception while loading component script at \"%1\": %2")
                  .arg(path, detail);
        QCOMPARE(checkError(path), expected);
    }

    void checkComponentScript_missingFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("none.qs"));
        QCOMPARE(
            checkError(path), QStringLiteral("Cannot open component script at \"%1\".").arg(path));
    }

    // Every check shares one engine: what one script's top level does stays in its function.
    void checkComponentScript_scriptsDoNotMeet()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("first.qs"));
        const QString second = dir.filePath(QStringLiteral("second.qs"));
        QVERIFY(writeFile(first, "var shared = 1;\nfunction Component() { }\n"));
        // typeof yields "undefined" for an undeclared name instead of throwing, so this script
        // fails only if the first one's variable is visible.
        QVERIFY(writeFile(second,
            "if (typeof shared != \"undefined\")\n    throw new Error(\"met\");\n"
            "function Component() { }\n"));
        // The order matters: with the second script checked first, a leaked variable would go
        // unnoticed.
        QCOMPARE(checkError(first), QString());
        QCOMPARE(checkError(second), QString());
    }

    void copyMetaData_stopsAtBrokenScript()
    {
        QTemporaryDir dir;
        const QString package = dir.filePath(QStringLiteral("packages/A"));
        QVERIFY(writeFile(package + QStringLiteral("/meta/package.xml"),
            "<?xml version=\"1.0\"?>\n<Package><DisplayName>A</DisplayName>"
            "<Version>1.0</Version><ReleaseDate>2024-01-01</ReleaseDate>"
            "<Script>installscript.qs</Script></Package>\n"));
        const QString script = package + QStringLiteral("/meta/installscript.qs");
        QVERIFY(writeFile(script, "function Component()\n{\n    var = ;\n}\n"));

        PackageInfo info;
        info.name = QStringLiteral("A");
        info.version = QStringLiteral("1.0");
        info.directory = package;
        const QString meta = dir.filePath(QStringLiteral("meta"));
        QString error;
        // If nothing is thrown, error stays empty and the prefix test below fails.
        try {
            copyMetaData(meta, dir.filePath(QStringLiteral("repository")), { info },
                QStringLiteral("App"), QStringLiteral("1"), {});
        } catch (const Nuvex::Error &e) {
            error = e.message();
        }
        QVERIFY2(
            error.startsWith(
                QStringLiteral("Exception while loading component script at \"%1\": ").arg(script)),
            qPrintable(error));
        // Only the start and end of the message are compared, which leaves the engine's wording of
        // the syntax error open.
        QVERIFY(error.endsWith(QStringLiteral(" on line number: 3")));
        // The error has to come before the script is copied and before Updates.xml is written.
        QVERIFY(!QFileInfo::exists(meta + QStringLiteral("/A/installscript.qs")));
        QVERIFY(!QFileInfo::exists(meta + QStringLiteral("/Updates.xml")));
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(tst_ScriptCheck)
#include "tst_scriptcheck.moc"
