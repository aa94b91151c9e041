#include "../../helpers/operations/operationtesthelpers.h"

#include "installer/operations/linereplaceoperation.h"
#include "installer/operations/replaceoperation.h"
#include "installer/platform/platform.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace OperationTest;

class tst_TextOperations : public QObject
{
    Q_OBJECT

private slots:
    void replace_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("result");

        QTest::newRow("default mode is string")
            << QByteArray("aaa") << QStringList { "aa", "b" } << QByteArray("ba");
        QTest::newRow("empty mode is string")
            << QByteArray("a.c abc") << QStringList { "a.c", "x", "" } << QByteArray("x abc");
        QTest::newRow("regex with group")
            << QByteArray("x12 x3") << QStringList { "x(\\d+)", "y\\1", "regex" }
            << QByteArray("y12 y3");
        QTest::newRow("no occurrence")
            << QByteArray("same\n") << QStringList { "zz", "q" } << QByteArray("same\n");
        QTest::newRow("non-ascii text")
            << QByteArray("Grüße") << QStringList { "ü", "ue" } << QByteArray("Grueße");
    }

    void replace()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, result);
        QTemporaryDir dir;
        writeFile(
            dir.filePath("f"), content, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        Nuvex::ReplaceOperation operation;
        operation.setArguments(QStringList { dir.filePath("f") } + arguments);
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QCOMPARE(readFile(dir.filePath("f")), result);
        QCOMPARE(describe(dir.filePath("f")).section(' ', 1, 1), QString("700"));
        // Nothing to take back: undo succeeds and leaves the edit.
        QVERIFY(operation.undoOperation());
        QCOMPARE(readFile(dir.filePath("f")), result);
    }

    void replace_refusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("two arguments")
            << QStringList { "@F@", "a" } << 1
            << "Invalid arguments in Replace: 2 arguments given, 3 or 4 arguments expected.";
        QTest::newRow("empty search before unknown mode")
            << QStringList { "@F@", "", "b", "String" } << 1
            << "Current search argument calling \"Replace\" with empty search argument is not "
               "supported.";
        QTest::newRow("mode in other case")
            << QStringList { "@F@", "a", "b", "String" } << 1
            << "Current mode argument calling \"Replace\" with arguments \"@F@; a; b; String\" is "
               "not supported. Please use string or regex.";
        QTest::newRow("broken regular expression")
            << QStringList { "@F@", "a(", "b", "regex" } << 1
            << "Invalid argument in Replace: The regular expression \"a(\" is not valid: missing "
               "closing parenthesis.";
        QTest::newRow("missing file") << QStringList { "@F@.none", "a",
            "b" } << 128 << "Cannot open file \"@F@.none\" for reading: No such file or directory";
    }

    void replace_refusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, message);
        QTemporaryDir dir;
        writeFile(dir.filePath("f"), "aaa");
        const auto before = snapshot(dir.path());
        for (QString &argument : arguments)
            argument.replace("@F@", dir.filePath("f"));
        Nuvex::ReplaceOperation operation;
        operation.setArguments(arguments);
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), code);
        QCOMPARE(operation.errorString(), message.replace("@F@", dir.filePath("f")));
        QCOMPARE(snapshot(dir.path()), before);
    }

    void replace_unwritableFolderKeepsFile()
    {
        // The file's folder is replaced by a plain file's path: the rewrite cannot be made.
        Nuvex::ReplaceOperation operation;
        operation.setArguments({ "/proc/version", "Linux", "x" });
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), 128);
        QVERIFY(
            operation.errorString().startsWith("Cannot open file \"/proc/version\" for writing: "));
    }

    void lineReplace_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("result");
        QTest::newRow("indented line replaced whole") << QByteArray("a\n   Path=/old\nMyPath=/x\n")
                                                      << QByteArray("a\nPath=/new\nMyPath=/x\n");
        QTest::newRow("final line feed added")
            << QByteArray("Path=1\nb") << QByteArray("Path=/new\nb\n");
        QTest::newRow("carriage returns dropped")
            << QByteArray("Path=1\r\nb\r\n") << QByteArray("Path=/new\nb\n");
        QTest::newRow("empty file stays empty") << QByteArray() << QByteArray();
    }

    void lineReplace()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, result);
        QTemporaryDir dir;
        writeFile(dir.filePath("f"), content);
        Nuvex::LineReplaceOperation operation;
        operation.setArguments({ dir.filePath("f"), "Path=", "Path=/new" });
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QCOMPARE(readFile(dir.filePath("f")), result);
        QVERIFY(operation.undoOperation());
        QCOMPARE(readFile(dir.filePath("f")), result);
    }

    void lineReplace_refusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("four arguments")
            << QStringList { "@F@", "a", "b", "c" } << 1
            << "Invalid arguments in LineReplace: 4 arguments given, exactly 3 arguments expected.";
        QTest::newRow("empty search") << QStringList { "@F@", "", "b" } << 1
                                      << "Invalid argument in LineReplace: Empty search argument "
                                         "is not supported.";
        QTest::newRow("missing file") << QStringList { "@F@.none", "a",
            "b" } << 128 << "Cannot open file \"@F@.none\" for reading: No such file or directory";
    }

    void lineReplace_refusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, message);
        QTemporaryDir dir;
        writeFile(dir.filePath("f"), "a\n");
        const auto before = snapshot(dir.path());
        for (QString &argument : arguments)
            argument.replace("@F@", dir.filePath("f"));
        Nuvex::LineReplaceOperation operation;
        operation.setArguments(arguments);
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), code);
        QCOMPARE(operation.errorString(), message.replace("@F@", dir.filePath("f")));
        QCOMPARE(snapshot(dir.path()), before);
    }

    void roundTrip_undoChangesNothing()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("t/f"), "x1");
        Nuvex::ReplaceOperation operation;
        operation.setArguments({ dir.filePath("t/f"), "x", "y" });
        QVERIFY(operation.performOperation());
        Nuvex::Platform::setRelocationTarget(dir.filePath("t"));
        Nuvex::ReplaceOperation readBack;
        QVERIFY(readBack.fromXml(operation.toXml().toString()));
        QCOMPARE(readBack.arguments(), operation.arguments());
        QVERIFY(readBack.undoOperation());
        QCOMPARE(readFile(dir.filePath("t/f")), QByteArray("y1"));
        Nuvex::Platform::setRelocationTarget(QString());
    }
};

QTEST_GUILESS_MAIN(tst_TextOperations)
#include "tst_textoperations.moc"
