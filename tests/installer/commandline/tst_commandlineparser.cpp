/*
 * Checks how the parser sorts a command line into options, command words, component names and
 * key=value pairs, and which options carry the flag for command line use only. The parsing tests
 * hand parse() a list that starts with the program name, as main() would get it, and then query
 * the same parser. parse() keeps what it understood even when it returns false, so queries after a
 * failure are meaningful. The test class has no fields and the parsers are local, so no test
 * prepares anything for another.
 */
#include "installer/commandline/commandlineoptions.h"
#include "installer/commandline/commandlineparser.h"

#include <QtTest>

using namespace CommandLineOptions;

class tst_CommandLineParser : public QObject
{
    Q_OBJECT

private slots:
    void optionContextFlags_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("commandLineOnly");

        // Short and long names are listed separately because flags are looked up by the name
        // given: each alias must lead to the flag.
        const QStringList cliOnly { "t", "root", "oi", "offline-installer-name", "fp",
                                    "filter-packages", "am", "accept-messages", "rm",
                                    "reject-messages", "aa", "auto-answer", "da", "default-answer",
                                    "al", "accept-licenses", "file-query", "c", "confirm-command" };
        for (const QString &name : cliOnly)
            QTest::newRow(qPrintable(name)) << name << true;
        // Besides ordinary options, this covers a name that is not registered and the empty name;
        // both must simply yield no flags.
        for (const char *name : { "version", "v", "script", "start-server", "no-proxy",
                                     "updater", "nosuch", "" }) {
            // The prefix also gives the row for the empty name a readable title.
            QTest::newRow(qPrintable(QStringLiteral("not ") + QLatin1String(name)))
                << QString::fromLatin1(name) << false;
        }
    }

    void optionContextFlags()
    {
        QFETCH(QString, name);
        QFETCH(bool, commandLineOnly);

        CommandLineParser parser;
        QCOMPARE(parser.optionContextFlags(name).testFlag(CommandLineParser::CommandLineOnly),
                 commandLineOnly);
        // Compares the whole value, so that no other flag goes unnoticed either.
        if (!commandLineOnly)
            QCOMPARE(int(parser.optionContextFlags(name)), 0);
    }

    void addOptionWithContext_refusedOptionStoresNoFlags()
    {
        CommandLineParser parser;
        // "version" is taken: the toolkit refuses the option and no flags may be stored.
        QVERIFY(!parser.addOptionWithContext(QCommandLineOption(QStringList { "x-new", "version" }),
                                             CommandLineParser::CommandLineOnly));
        // "x-new" itself was free, so flags found here would mean they were stored before the
        // refusal was known.
        QCOMPARE(int(parser.optionContextFlags(QStringLiteral("x-new"))), 0);
        QVERIFY(parser.addOptionWithContext(QCommandLineOption(QStringList { "y", "y-new" }),
                                            CommandLineParser::CommandLineOnly));
        // One call with two names has to store the flags under both.
        QCOMPARE(parser.optionContextFlags(QStringLiteral("y")), CommandLineParser::CommandLineOnly);
        QCOMPARE(parser.optionContextFlags(QStringLiteral("y-new")), CommandLineParser::CommandLineOnly);
    }

    // "rm" is both an option alias and a command word; the dashes alone decide. With them it sets
    // the option that is queried by its long name, without them it stays a positional argument.
    void rm_isOptionWithDashesAndCommandBare()
    {
        CommandLineParser parser;
        QVERIFY(parser.parse({ "sandrel", "--rm" }));
        QVERIFY(parser.isSet(scRejectMessageQueryLong));
        QVERIFY(parser.positionalArguments().isEmpty());

        CommandLineParser bare;
        QVERIFY(bare.parse({ "sandrel", "rm", "package" }));
        QVERIFY(!bare.isSet(scRejectMessageQueryLong));
        QCOMPARE(bare.positionalArguments(), QStringList({ "rm", "package" }));
    }

    // Old calls with these options must still parse without an error, although the help does not
    // offer them.
    void deprecatedOptions_acceptedButHidden()
    {
        CommandLineParser parser;
        QVERIFY(parser.parse({ "sandrel", "--updater", "--checkupdates" }));
        QVERIFY(parser.isSet(scDeprecatedUpdater));
        QVERIFY(parser.isSet(scDeprecatedCheckUpdates));
        QVERIFY(!parser.helpText().contains(QStringLiteral("--updater")));
        // Searched without dashes, so a mention in a description counts too. The command word
        // "check-updates" does not match because of its hyphen.
        QVERIFY(!parser.helpText().contains(QStringLiteral("checkupdates")));
    }

    // Names come back as typed, without dashes: "np" is not turned into another alias, and "-d"
    // given twice appears twice.
    void optionNames_keepOrderAndRepetition()
    {
        CommandLineParser parser;
        QVERIFY(parser.parse({ "sandrel", "-d", "--np", "--verbose", "-d" }));
        QCOMPARE(parser.optionNames(), QStringList({ "d", "np", "verbose", "d" }));
    }

    void unknownOptions_reportedWhileParsingGoesOn()
    {
        CommandLineParser parser;
        // The unknown options stand before and between valid arguments, which shows that parsing
        // does not stop at the first one.
        QVERIFY(!parser.parse({ "sandrel", "--foo", "install", "--bar", "-d", "a=b" }));
        QCOMPARE(parser.unknownOptionNames(), QStringList({ "foo", "bar" }));
        // Set through its alias "-d", which comes after both unknown options.
        QVERIFY(parser.isSet(scVerboseLong));
        // "a=b" still counts as positional here; only commandArguments() sorts out such values.
        QCOMPARE(parser.positionalArguments(), QStringList({ "install", "a=b" }));
    }

    void commandWords_inRegistrationOrder()
    {
        // List comparison is sensitive to order: each short word comes directly before its long
        // form.
        QCOMPARE(scCommandLineInterfaceOptions,
                 QStringList({ "in", "install", "ch", "check-updates", "up", "update", "rm",
                               "remove", "li", "list", "se", "search", "co", "create-offline", "pr",
                               "purge" }));
    }

    // A version requirement holds "=" as well: what comes before the first "=" tells a
    // component name from a value of the run.
    void isKeyValueArgument_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("keyValue");
        QTest::newRow("value") << "Key=value" << true;
        QTest::newRow("value with \"=\"") << "Key=a=b" << true;
        QTest::newRow("empty value") << "Key=" << true;
        // The colon follows the first "=", so it belongs to the value and does not matter.
        QTest::newRow("URL value") << "Url=http://host:80/x" << true;
        // A dash counts only directly before the operator: "my-key" has it in the middle and
        // remains a key.
        QTest::newRow("dash in the key") << "my-key=1" << true;
        QTest::newRow("no \"=\"") << "tool" << false;
        QTest::newRow("plain version") << "tool:1.0" << false;
        // The part before the first "=" is "tool:>", and its colon marks a name with a version
        // requirement.
        QTest::newRow(":>=") << "tool:>=1.0" << false;
        QTest::newRow(":=") << "tool:=1.0" << false;
        QTest::newRow(":<=") << "tool:<=1.0" << false;
        QTest::newRow("->=") << "tool->=1.0" << false;
        QTest::newRow("-<=") << "tool-<=1.0" << false;
        // Here that part is "tool-", ending in a dash, so this is a name as well.
        QTest::newRow("-=") << "tool-=1.0" << false;
        QTest::newRow("colon anywhere before") << "a:b=c" << false;
    }

    void isKeyValueArgument()
    {
        QFETCH(QString, argument);
        QFETCH(bool, keyValue);
        QCOMPARE(CommandLineParser::isKeyValueArgument(argument), keyValue);
    }

    // "=" and "=x" name no key: refused as bad input before anything is done.
    void argumentWithoutKey_data()
    {
        // An empty withoutKey means that no argument is at fault.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("withoutKey");
        QTest::newRow("\"=\" alone") << QStringList { "purge", "=" } << "=";
        QTest::newRow("\"=x\"") << QStringList { "install", "A", "=1.0" } << "=1.0";
        // Both arguments lack a key; the one that comes first is reported, unchanged.
        QTest::newRow("first of two") << QStringList { "rm", "==", "=b" } << "==";
        QTest::newRow("values with keys") << QStringList { "install", "Key=", "K=a=b" } << "";
        // There is text before the "=", so these are not refused, although they are no key=value
        // pairs either.
        QTest::newRow("name expressions") << QStringList { "install", "A:=1.0", "A-=1.0" } << "";
        QTest::newRow("no arguments") << QStringList {} << "";
    }

    void argumentWithoutKey()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, withoutKey);
        CommandLineParser parser;
        QVERIFY(parser.parse(QStringList { "sandrel" } + arguments));
        QCOMPARE(parser.argumentWithoutKey(), withoutKey);
    }

    // "Key=v" and "A=b:c" drop out as values, the latter because its colon comes after the "=".
    // The rest keeps its order, command word included.
    void commandArguments_keepNameExpressions()
    {
        CommandLineParser parser;
        parser.parse({ "sandrel", "install", "Key=v", "tool:>=1.0", "other->=2", "A=b:c", "x" });
        QCOMPARE(
            parser.commandArguments(), QStringList({ "install", "tool:>=1.0", "other->=2", "x" }));
    }

    void commandArguments_withoutToolkitOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("commandArguments");
        QTest::newRow("platform after the command")
            << QStringList { "purge", "-platform", "offscreen" } << QStringList { "purge" };
        QTest::newRow("platform before the command")
            << QStringList { "-platform", "offscreen", "purge" } << QStringList { "purge" };
        QTest::newRow("two dashes") << QStringList { "pr", "--platform", "offscreen" }
                                    << QStringList { "pr" };
        // Two rules meet here: "-style" takes "fusion" with it, while "Key=v" goes because it is a
        // key=value pair.
        QTest::newRow("among the names")
            << QStringList { "install", "A", "-style", "fusion", "B", "Key=v" }
            << QStringList { "install", "A", "B" };
        // Values must be dropped by position, not by text: only the second "offscreen" belongs to
        // "-platform", and the component of the same name has to stay.
        QTest::newRow("value named like a component")
            << QStringList { "install", "offscreen", "-platform", "offscreen" }
            << QStringList { "install", "offscreen" };
        QTest::newRow("window title and geometry")
            << QStringList { "-qwindowtitle", "T", "install", "-qwindowgeometry", "10x10", "A" }
            << QStringList { "install", "A" };
        QTest::newRow("X11 display and name")
            << QStringList { "-display", ":1", "-name", "n", "li" } << QStringList { "li" };
    }

    // The toolkit reads its options with a value from the process's arguments: neither they
    // nor their values are command words or names.
    void commandArguments_withoutToolkitOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, commandArguments);
        CommandLineParser parser;
        parser.parse(QStringList { "sandrel" } + arguments);
        QCOMPARE(parser.commandArguments(), commandArguments);
        // Only the command itself is a command word, not the names after it. constFirst() needs an
        // element, so a row must expect at least one argument.
        QCOMPARE(parser.commandWords(), QStringList { commandArguments.constFirst() });
        // The toolkit's options must count as known, or a call such as "purge -platform offscreen"
        // would be reported as faulty.
        QCOMPARE(parser.unknownOptionNames(), QStringList());
    }
};

// A QCoreApplication is enough, as the argument lists come from the tests and not from the
// process.
QTEST_GUILESS_MAIN(tst_CommandLineParser)
#include "tst_commandlineparser.moc"
