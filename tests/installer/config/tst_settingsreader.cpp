/*
 * Checks how Settings::fromFileAndPrefix turns an installer configuration in XML into settings,
 * and how strict and relaxed parsing differ when the input is wrong. Inputs are either fixed data
 * files or small documents written into a temporary folder, and the expected errors include the
 * exact line and column. Strict failures arrive as an Error whose message is compared as text;
 * relaxed problems arrive as warnings, which a test has to announce before it makes the call that
 * causes them. A resource named :/overrideconfig.xml takes the place of any requested file while
 * it is registered, so it is unregistered before the first test and again after the one test that
 * needs it.
 */
#include "installer/config/repository.h"
#include "installer/config/repositorycategory.h"
#include "installer/config/settings.h"
#include "installer/system/errors.h"

#include <QFile>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Nuvex;

// Qt Test keeps data columns as meta types, so addColumn and QFETCH on a ParseMode need this
// declaration. It has to stand outside the Nuvex namespace and before the first use.
Q_DECLARE_METATYPE(Nuvex::Settings::ParseMode)

static QString dataFile(const QString &name)
{
    // The slash is joined to the macro by literal concatenation, so the build has to define
    // SANDREL_TEST_DATA as a quoted string.
    return QString::fromLatin1(SANDREL_TEST_DATA "/") + name;
}

// Qt Test runs the private slots as tests, with initTestCase first. A slot ending in _data is not
// a test of its own: it fills the table for the slot with the same name, which then runs once per
// row. Helpers therefore stay outside the slots section.
class tst_SettingsReader : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests and deleted with its contents when the test object is destroyed.
    QTemporaryDir m_dir;
    // Numbers the written files. It is raised before use, so the first is config1.xml, and no test
    // overwrites the input of another.
    int m_count = 0;

    // A config.xml holding the given text, in a file of its own.
    QString writeConfig(const QByteArray &content)
    {
        // The name has no directory part of its own, so the file lands directly in m_dir, which
        // initTestCase has checked by then.
        const QString path = m_dir.filePath(QString::fromLatin1("config%1.xml").arg(++m_count));
        QFile file(path);
        // A short write counts as a failure too, since a truncated document would make a parser
        // test fail for the wrong reason. qFatal ends the whole run, because a QVERIFY cannot
        // return from a function that has a result.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("Cannot write %s", qPrintable(path));
        // The file is closed, and its buffer flushed, when it goes out of scope here, so the
        // caller can read the complete content.
        return path;
    }

    // Wraps the body into a root element holding the two required elements.
    QString writeInstaller(const QByteArray &body)
    {
        return writeConfig("<Installer><Name>N</Name><Version>1</Version>" + body + "</Installer>");
    }

    // Turns the outcome of a read into text that QCOMPARE can check: the message of the thrown
    // Error, or an empty string if the read succeeded. Only Error is caught; another exception
    // type would leave the test function.
    static QString readError(const QString &path, Settings::ParseMode mode)
    {
        try {
            Settings::fromFileAndPrefix(path, QLatin1String("/prefix"), mode);
        } catch (const Error &error) {
            return error.message();
        }
        return QString();
    }

    // Builds the message expected for an error found while parsing. Errors found before or after
    // parsing, such as an unreadable file or a missing Name, have their own wording without a
    // position.
    static QString readerError(const QString &path, int line, int column, const QString &text)
    {
        return QString::fromLatin1("Error in %1, line %2, column %3: %4")
            .arg(path)
            .arg(line)
            .arg(column)
            .arg(text);
    }

    // Builds the warning expected in relaxed mode, as bytes because QTest::ignoreMessage takes a C
    // string. Callers use constData() on the temporary result, which stays alive until the end of
    // that call.
    static QByteArray relaxedWarning(const QString &path, int line, int column, const QString &text)
    {
        return QString::fromLatin1("Ignoring following settings reader error in %1, line %2, "
                                   "column %3: %4")
            .arg(path)
            .arg(line)
            .arg(column)
            .arg(text)
            .toUtf8();
    }

    // The problem fails strict mode and is only a warning in relaxed mode; relaxed receives what
    // relaxed mode read.
    static void expectRelaxedProblem(
        const QString &path, int line, int column, const QString &text, Settings *relaxed)
    {
        // A failing QCOMPARE leaves only this helper, not the test that called it. Callers that go
        // on to look at the settings therefore ask QTest::currentTestFailed() first.
        QCOMPARE(readError(path, Settings::StrictParseMode), readerError(path, line, column, text));
        // This is also a check: Qt Test fails the test if the announced message never appears. It
        // has to come before the read, and the text must match exactly.
        QTest::ignoreMessage(QtWarningMsg, relaxedWarning(path, line, column, text).constData());
        *relaxed = Settings::fromFileAndPrefix(path, QString(), Settings::RelaxedParseMode);
    }

private slots:
    void initTestCase()
    {
        // A failure in initTestCase makes Qt Test skip the remaining tests, so none of them runs
        // without a usable folder.
        QVERIFY(m_dir.isValid());
        // The override resource is built into this test; it takes part only where a test asks.
        Q_CLEANUP_RESOURCE(overrideconfig);
        // Confirms that the resource is really gone. If it were still registered, the other tests
        // would read it instead of their own files.
        QVERIFY(!QFile::exists(QLatin1String(":/overrideconfig.xml")));
    }

    // Each row pairs a key with its expected value. An invalid QVariant stands for a key that must
    // be absent, which is different from one that is present but empty.
    void minimalConfig_readsEveryDefault_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected");

        // The column holds QVariant, so plain literals have to be wrapped: streamed directly they
        // would be added as QString and not match the column type.
        const auto text = [](const char *value) { return QVariant(QString::fromLatin1(value)); };
        QTest::newRow("Name") << "Name" << text("Sample Product");
        QTest::newRow("Version") << "Version" << text("1.0.0");
        QTest::newRow("Prefix") << "Prefix" << text("/prefix");
        QTest::newRow("InstallerApplicationIcon")
            << "InstallerApplicationIcon" << text(":/installer");
        QTest::newRow("InstallerWindowIcon") << "InstallerWindowIcon" << text(":/installer.png");
        // This default is the text "true", while the switches further down are real booleans. The
        // test compares types as well, so the two are not interchangeable.
        QTest::newRow("RemoveTargetDir") << "RemoveTargetDir" << text("true");
        QTest::newRow("MaintenanceToolName") << "MaintenanceToolName" << text("maintenancetool");
        QTest::newRow("MaintenanceToolIniFile")
            << "MaintenanceToolIniFile" << text("maintenancetool.ini");
        QTest::newRow("TargetConfigurationFile")
            << "TargetConfigurationFile" << text("components.xml");
        QTest::newRow("DependsOnLocalInstallerBinary")
            << "DependsOnLocalInstallerBinary" << QVariant(false);
        QTest::newRow("RepositorySettingsPageVisible")
            << "RepositorySettingsPageVisible" << QVariant(true);
        QTest::newRow("CreateLocalRepository") << "CreateLocalRepository" << QVariant(false);
        QTest::newRow("InstallActionColumnVisible")
            << "InstallActionColumnVisible" << QVariant(false);
        QTest::newRow("AllowUnstableComponents") << "AllowUnstableComponents" << QVariant(false);
        QTest::newRow("SaveDefaultRepositories") << "SaveDefaultRepositories" << QVariant(true);

        // Every other element has no default: the key stays absent.
        const char *absent[] = { "Title", "Publisher", "ProductUrl", "TargetDir", "AdminTargetDir",
            "Logo", "Watermark", "Banner", "Background", "PageListPixmap", "StartMenuDir",
            "RunProgram", "RunProgramArguments", "RunProgramDescription", "AllowSpaceInPath",
            "AllowNonAsciiCharacters", "DisableAuthorizationFallback",
            "DisableCommandLineInterface", "WizardStyle", "StyleSheet", "TitleColor",
            "WizardDefaultWidth", "WizardDefaultHeight", "WizardMinimumWidth",
            "WizardMinimumHeight", "WizardShowPageList", "ProductImages", "Repositories",
            "RemoteRepositories", "Translations", "UrlQueryString", "ControlScript",
            "SupportsModify", "RepositoryCategories", "RepositoryCategoryDisplayName" };
        for (const char *key : absent)
            QTest::newRow(key) << key << QVariant();
    }

    void minimalConfig_readsEveryDefault()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, expected);

        const Settings settings
            = Settings::fromFileAndPrefix(dataFile("minimal.xml"), QLatin1String("/prefix"));
        // A valid expected value requires the key to exist, an invalid one requires it to be
        // missing.
        QCOMPARE(settings.containsValue(key), expected.isValid());
        const QVariant value = settings.value(key);
        // The type is compared separately, because comparing variants may convert between types
        // and let the text "true" pass for a boolean.
        QCOMPARE(value.userType(), expected.userType());
        QCOMPARE(value, expected);
    }

    void minimalConfig_sameInRelaxedMode()
    {
        const Settings strict = Settings::fromFileAndPrefix(dataFile("minimal.xml"), QString());
        const Settings relaxed = Settings::fromFileAndPrefix(
            dataFile("minimal.xml"), QString(), Settings::RelaxedParseMode);
        // The settings file name is derived after reading, so this shows that filling in defaults
        // does not depend on the mode.
        QCOMPARE(relaxed.maintenanceToolIniFile(), strict.maintenanceToolIniFile());
        QCOMPARE(relaxed.value(QLatin1String("SaveDefaultRepositories")), QVariant(true));
    }

    void duplicateTitle_failsInBothModes_data()
    {
        QTest::addColumn<Settings::ParseMode>("mode");
        QTest::newRow("strict") << Settings::StrictParseMode;
        QTest::newRow("relaxed") << Settings::RelaxedParseMode;
    }

    // A repeated element is not one of the problems that relaxed mode reduces to a warning: both
    // rows expect the same Error.
    void duplicateTitle_failsInBothModes()
    {
        QFETCH(Settings::ParseMode, mode);
        const QString path = dataFile("duplicate-title.xml");
        QCOMPARE(readError(path, mode),
            QString::fromLatin1("Error in %1, line 6, column 11: Element \"Title\" has been "
                                "defined before.")
                .arg(path));
    }

    void unknownElement_failsInStrictMode()
    {
        const QString path = dataFile("unknown-element.xml");
        QCOMPARE(readError(path, Settings::StrictParseMode),
            readerError(path, 4, 16, "Unexpected element \"Frobnicate\"."));
    }

    void unknownElement_warnsInRelaxedMode()
    {
        const QString path = dataFile("unknown-element.xml");
        QTest::ignoreMessage(QtWarningMsg,
            relaxedWarning(path, 4, 16, "Unexpected element \"Frobnicate\".").constData());
        const Settings settings = Settings::fromFileAndPrefix(
            path, QLatin1String("/prefix"), Settings::RelaxedParseMode);
        // The unknown element leaves no key behind, and the title that is still read shows that
        // parsing carried on after it.
        QVERIFY(!settings.containsValue(QLatin1String("Frobnicate")));
        QCOMPARE(settings.version(), QLatin1String("1.0.0"));
        QCOMPARE(settings.title(), QLatin1String("Still Read"));
    }

    // Only the elements a configuration may hold set values: an unknown one, in relaxed mode,
    // gets its warning and nothing else, even when it is named like a key the installer keeps
    // for itself.
    void unknownElement_setsNothingInRelaxedMode_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("Repositories")
            << QByteArray("Repositories") << QByteArray("https://evil.example.com/repo");
        QTest::newRow("Repositories holding a repository")
            << QByteArray("Repositories")
            << QByteArray("<Repository><Url>https://evil.example.com/repo</Url></Repository>");
        QTest::newRow("UserRepositories")
            << QByteArray("UserRepositories") << QByteArray("https://evil.example.com/repo");
        QTest::newRow("TemporaryRepositories")
            << QByteArray("TemporaryRepositories") << QByteArray("https://evil.example.com/repo");
        QTest::newRow("ProxyType") << QByteArray("ProxyType") << QByteArray("2");
        QTest::newRow("HttpProxy") << QByteArray("HttpProxy") << QByteArray("http://proxy:3128");
        QTest::newRow("FtpProxy") << QByteArray("FtpProxy") << QByteArray("ftp://proxy:21");
        QTest::newRow("category caption key")
            << QByteArray("RepositoryCategoryDisplayName") << QByteArray("Caption");
        QTest::newRow("any other name") << QByteArray("Frobnicate") << QByteArray("yes");
    }

    // Places the unknown element between Name and Version. Version and Title can only be read if
    // the reader skips exactly the unknown element, including any Repository nested inside it.
    void unknownElement_setsNothingInRelaxedMode()
    {
        QFETCH(QByteArray, element);
        QFETCH(QByteArray, content);
        // The head ends with the opening tag of the unknown element, and the reader reports the
        // position just after that tag. Its length is thus the expected column: 25 + 12 = 37 for
        // Frobnicate.
        const QByteArray head = "<Installer><Name>N</Name><" + element + ">";
        const QString path = writeConfig(
            head + content + "</" + element + "><Version>1</Version><Title>T</Title></Installer>");
        Settings settings;
        expectRelaxedProblem(path, 1, head.size(),
            QString::fromLatin1("Unexpected element \"%1\".").arg(QLatin1String(element)),
            &settings);
        // Without this, a failed check inside the helper would be followed by misleading failures
        // on settings that were never filled.
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!settings.containsValue(QLatin1String(element)));
        QVERIFY(settings.repositories().isEmpty());
        QVERIFY(settings.defaultRepositories().isEmpty());
        QVERIFY(settings.userRepositories().isEmpty());
        QVERIFY(settings.temporaryRepositories().isEmpty());
        QCOMPARE(settings.proxyType(), Settings::NoProxyType);
        QCOMPARE(settings.httpProxy(), QNetworkProxy());
        QCOMPARE(settings.ftpProxy(), QNetworkProxy());
        // The getter falls back to this caption when the key is not set, so the row that supplies
        // "Caption" under the key's own name must not change it.
        QCOMPARE(settings.repositoryCategoryDisplayName(), QLatin1String("Select Categories"));
        QCOMPARE(settings.version(), QLatin1String("1"));
        QCOMPARE(settings.title(), QLatin1String("T"));
    }

    void anyOtherModeValue_isRelaxed()
    {
        const QString path = dataFile("unknown-element.xml");
        QTest::ignoreMessage(QtWarningMsg,
            relaxedWarning(path, 4, 16, "Unexpected element \"Frobnicate\".").constData());
        // The value 7 names no mode. The expected warning, in place of an Error, shows that a
        // value other than StrictParseMode gets relaxed handling.
        const Settings settings
            = Settings::fromFileAndPrefix(path, QString(), Settings::ParseMode(7));
        QCOMPARE(settings.title(), QLatin1String("Still Read"));
    }

    // Columns count the characters already consumed on the line, starting at 0, so an error is
    // placed after the tag that caused it. For example, <Config> is 8 characters long and is
    // reported at column 8.
    void structuralError_failsInBothModes_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");

        QTest::newRow("empty file") << QByteArray() << 1 << 0 << "Premature end of document.";
        QTest::newRow("wrong root") << QByteArray("<Config><Name>N</Name></Config>") << 1 << 8
                                    << "Unexpected element \"Config\" as root element.";
        QTest::newRow("lower-case root")
            << QByteArray("<installer><Name>N</Name></installer>") << 1 << 11
            << "Unexpected element \"installer\" as root element.";
        QTest::newRow("malformed") << QByteArray("<Installer>\n<Name>N</Version>\n</Installer>")
                                   << 2 << 17 << "Opening and ending tag mismatch.";
        QTest::newRow("unclosed") << QByteArray("<Installer>\n<Name>N</Name>\n") << 3 << 0
                                  << "Premature end of document.";
        // The prefix argument already occupies this key before the file is parsed, so even a
        // single Prefix element counts as a second definition. The column is 45 + 8 = 53.
        QTest::newRow("Prefix element") << QByteArray(
            "<Installer><Name>N</Name><Version>1</Version><Prefix>x</Prefix>"
            "</Installer>") << 1 << 53 << "Element \"Prefix\" has been defined before.";
        // The second opening tag is the one reported: 45 + 31 for the first complete element + 14
        // for the next tag = 90.
        QTest::newRow("two Translations") << QByteArray(
            "<Installer><Name>N</Name><Version>1</Version>"
            "<Translations>en</Translations><Translations>de</Translations>"
            "</Installer>") << 1 << 90 << "Element \"Translations\" has been defined before.";
        QTest::newRow("element inside a list item")
            << QByteArray("<Installer><Name>N</Name><Version>1</Version><Translations>"
                          "<Translation><b/></Translation></Translations></Installer>")
            << 1 << 76 << "Expected character data.";
        // The position follows the nested tag: 45 + 20 + 12 + 5 reaches the end of <Url>, then 1
        // for the letter and 4 for <b/> give 87.
        QTest::newRow("element inside a repository url") << QByteArray(
            "<Installer><Name>N</Name><Version>1</Version><RemoteRepositories>"
            "<Repository><Url>a<b/></Url></Repository></RemoteRepositories>"
            "</Installer>") << 1 << 87 << "Expected character data.";
    }

    void structuralError_failsInBothModes()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, line);
        QFETCH(int, column);
        QFETCH(QString, text);

        const QString path = writeConfig(content);
        QCOMPARE(readError(path, Settings::StrictParseMode), readerError(path, line, column, text));
        // A Prefix element breaks two rules. Relaxed mode first warns that it is unexpected and
        // then still fails on the duplicate, while strict mode reports only the duplicate.
        if (text.startsWith(QLatin1String("Element \"Prefix\""))) {
            QTest::ignoreMessage(QtWarningMsg,
                relaxedWarning(path, line, column, "Unexpected element \"Prefix\".").constData());
        }
        QCOMPARE(
            readError(path, Settings::RelaxedParseMode), readerError(path, line, column, text));
    }

    void attribute_failsInStrictModeAndWarnsInRelaxedMode()
    {
        const QString path = writeConfig("<Installer><Name>N</Name><Version>1</Version>"
                                         "<Title lang=\"en\">T</Title></Installer>");
        Settings settings;
        expectRelaxedProblem(path, 1, 62, "Unexpected attribute for element \"Title\".", &settings);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(settings.title(), QLatin1String("T"));
    }

    // The element is both unknown and carries an attribute. Strict mode reports one error, and the
    // later attribute check decides its text. The column is 45 + 12 = 57.
    void unknownElementWithAttribute_strictNamesTheLastCheck()
    {
        const QString path = writeConfig("<Installer><Name>N</Name><Version>1</Version>"
                                         "<Foo a=\"1\"/></Installer>");
        QCOMPARE(readError(path, Settings::StrictParseMode),
            readerError(path, 1, 57, "Unexpected attribute for element \"Foo\"."));
    }

    // These messages hold a path but no line or column, because a missing element has no position.
    // The %1 is filled in by the test, once the file has been written.
    void missingRequiredElement_fails_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");

        QTest::newRow("no Name") << QByteArray("<Installer><Version>1</Version></Installer>")
                                 << "Missing or empty <Name> tag in %1.";
        // An element that is present but empty is treated like one that is missing, with the same
        // message.
        QTest::newRow("empty Name") << QByteArray("<Installer><Name></Name><Version>1</Version>"
                                                  "</Installer>")
                                    << "Missing or empty <Name> tag in %1.";
        QTest::newRow("self-closing Name")
            << QByteArray("<Installer><Name/><Version>1</Version></Installer>")
            << "Missing or empty <Name> tag in %1.";
        QTest::newRow("no Version") << QByteArray("<Installer><Name>N</Name></Installer>")
                                    << "Missing or empty <Version> tag in %1.";
    }

    void missingRequiredElement_fails()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        const QString path = writeConfig(content);
        QCOMPARE(readError(path, Settings::StrictParseMode), message.arg(path));
        QCOMPARE(readError(path, Settings::RelaxedParseMode), message.arg(path));
    }

    // Only an empty name is refused. A blank is kept as it is, so the text is neither trimmed
    // before the check nor afterwards.
    void nameOfOneBlank_isAccepted()
    {
        const QString path
            = writeConfig("<Installer><Name> </Name><Version>1</Version></Installer>");
        QCOMPARE(
            Settings::fromFileAndPrefix(path, QString()).applicationName(), QLatin1String(" "));
    }

    void unreadableFile_fails_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing file") << "missing/config.xml";
        QTest::newRow("folder") << "folder";
    }

    void unreadableFile_fails()
    {
        QFETCH(QString, name);
        QVERIFY(m_dir.path().size() > 0);
        // Creates the folder for the second row, where opening fails because the path is a
        // directory. The first row fails because its parent folder does not exist.
        QDir(m_dir.path()).mkpath(QLatin1String("folder"));
        const QString path = m_dir.filePath(name);
        QFile file(path);
        // The same open is tried here to obtain the system's own error text, so the expected
        // message does not depend on platform wording.
        QVERIFY(!file.open(QIODevice::ReadOnly));
        QCOMPARE(readError(path, Settings::RelaxedParseMode),
            QString::fromLatin1("Cannot open settings file %1 for reading: %2")
                .arg(path, file.errorString()));
    }

    // The settings file name follows the tool name with ".ini" added, so "Tool" gives "Tool.ini".
    // An empty tool name falls back to the default first, and a settings file name given
    // explicitly is left alone.
    void maintenanceToolNames_areFilledIn_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("toolName");
        QTest::addColumn<QString>("iniFile");

        QTest::newRow("tool name given")
            << QByteArray("<MaintenanceToolName>Tool</MaintenanceToolName>") << "Tool"
            << "Tool.ini";
        QTest::newRow("empty tool name")
            << QByteArray("<MaintenanceToolName></MaintenanceToolName>") << "maintenancetool"
            << "maintenancetool.ini";
        QTest::newRow("settings file given")
            << QByteArray("<MaintenanceToolIniFile>tool.conf</MaintenanceToolIniFile>")
            << "maintenancetool"
            << "tool.conf";
    }

    void maintenanceToolNames_areFilledIn()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, toolName);
        QFETCH(QString, iniFile);
        const Settings settings = Settings::fromFileAndPrefix(writeInstaller(body), QString());
        QCOMPARE(settings.maintenanceToolName(), toolName);
        QCOMPARE(settings.maintenanceToolIniFile(), iniFile);
    }

    void uninstallerName_isUsedInRelaxedModeOnly()
    {
        const QString path = writeConfig("<Installer><Name>N</Name><Version>1</Version>\n"
                                         "<UninstallerName>Old</UninstallerName></Installer>");
        Settings settings;
        expectRelaxedProblem(path, 2, 17, "Unexpected element \"UninstallerName\".", &settings);
        if (QTest::currentTestFailed())
            return;
        // Unlike other unexpected elements, this one still has an effect after its warning: its
        // text becomes the tool name, and the settings file name is derived from it.
        QCOMPARE(settings.maintenanceToolName(), QLatin1String("Old"));
        QCOMPARE(settings.maintenanceToolIniFile(), QLatin1String("Old.ini"));
    }

    void lists_takeItemsAndBareWords()
    {
        const Settings settings
            = Settings::fromFileAndPrefix(dataFile("full.xml"), QLatin1String("/prefix"));
        QCOMPARE(settings.translations(), QStringList({ "en", "de", "fr" }));
        QCOMPARE(settings.runProgramArguments(), QStringList({ "--first", "--second value" }));
        // The stored value keeps the paths as written. Only the productImages() getter puts the
        // prefix before a relative path, and an absolute path passes through unchanged.
        QCOMPARE(settings.value(QLatin1String("ProductImages")).toStringList(),
            QStringList({ "images/one.png", "/opt/images/two.png" }));
        QCOMPARE(settings.productImages(),
            QStringList({ "/prefix/images/one.png", "/opt/images/two.png" }));
    }

    void listItemWithAttribute_isSkippedInRelaxedMode()
    {
        // The tag with the attribute ends at column 62: 25 for the root tag and Name, 14 for the
        // list tag, 3 for "en " and 20 for the tag itself.
        const QString path = writeConfig("<Installer><Name>N</Name><Translations>en "
                                         "<Translation id=\"x\">de</Translation>"
                                         "<Translation>fr</Translation></Translations>"
                                         "<Version>1</Version></Installer>");
        Settings settings;
        expectRelaxedProblem(
            path, 1, 62, "Unexpected attribute for element \"Translation\".", &settings);
        if (QTest::currentTestFailed())
            return;
        // Only the offending item is lost. The bare word before it and the item after it are kept.
        QCOMPARE(settings.translations(), QStringList({ "en", "fr" }));
        QCOMPARE(settings.version(), QLatin1String("1"));
    }

    void unknownRepositoryChild_isSkippedInRelaxedMode()
    {
        // Mirror holds a Url of its own, placed before the real one. If only the Mirror tag were
        // skipped and not its content, the wrong address would be read as the repository's.
        const QString path
            = writeConfig("<Installer><Name>N</Name><RemoteRepositories><Repository>"
                          "<Mirror><Url>https://wrong.example.com</Url></Mirror>"
                          "<Url>https://example.com/repo</Url></Repository></RemoteRepositories>"
                          "<Version>1</Version></Installer>");
        Settings settings;
        expectRelaxedProblem(path, 1, 65, "Unexpected element \"Mirror\".", &settings);
        if (QTest::currentTestFailed())
            return;
        const QSet<Repository> repositories = settings.defaultRepositories();
        // The size is checked first because begin() must not be dereferenced on an empty set.
        QCOMPARE(repositories.size(), 1);
        QCOMPARE(repositories.begin()->url(), QUrl("https://example.com/repo"));
        QCOMPARE(settings.version(), QLatin1String("1"));
    }

    void categoryDetailsOutsideCategory_areReported()
    {
        const QString path = writeInstaller("<RemoteRepositories><DisplayName>X</DisplayName>"
                                            "</RemoteRepositories>");
        Settings settings;
        expectRelaxedProblem(path, 1, 78, "Unexpected element \"DisplayName\".", &settings);
        QVERIFY(settings.defaultRepositories().isEmpty());
    }

    void repositories_areReadWithTheirFields()
    {
        const Settings settings = Settings::fromFileAndPrefix(dataFile("full.xml"), QString());
        // A QSet has no dependable order, so the repositories are looked up by address instead of
        // by position.
        QHash<QString, Repository> byUrl;
        const QSet<Repository> repositories = settings.defaultRepositories();
        for (const Repository &repository : repositories)
            byUrl.insert(repository.url().toString(), repository);

        // Two RemoteRepositories elements add up.
        QCOMPARE(byUrl.keys().size(), 4);
        // For an unknown address value() returns a default-constructed Repository, so a missing
        // entry shows up as a failed comparison below.
        const Repository one = byUrl.value("https://example.com/repo/one");
        QCOMPARE(one.username(), QLatin1String("alice"));
        QCOMPARE(one.password(), QLatin1String("s3cret"));
        QCOMPARE(one.displayname(), QLatin1String("Repository One"));
        QVERIFY(one.isEnabled());
        QVERIFY(one.isDefault());
        QVERIFY(!one.isCompressed());
        QVERIFY(one.categoryname().isEmpty());
        // "true" is not a number: the repository is disabled.
        QVERIFY(!byUrl.value("https://example.com/repo/two").isEnabled());
        QVERIFY(byUrl.value("https://example.com/repo/three").isEnabled());
        QVERIFY(byUrl.contains("https://example.com/repo/four"));
    }

    void categories_areReadWithTheirRepositories()
    {
        const Settings settings = Settings::fromFileAndPrefix(dataFile("full.xml"), QString());
        QCOMPARE(settings.repositoryCategoryDisplayName(), QLatin1String("Pick Extras"));
        QCOMPARE(settings.value(QLatin1String("RepositoryCategoryDisplayName")).toString(),
            QLatin1String("Pick Extras"));

        const QMap<QString, RepositoryCategory> categories
            = settings.organizedRepositoryCategories();
        // QMap sorts its keys, so this order is alphabetical and says nothing about the order in
        // the file.
        QCOMPARE(categories.keys(), QStringList({ "Archive", "Extras" }));

        const RepositoryCategory extras = categories.value("Extras");
        QVERIFY(extras.isEnabled());
        QCOMPARE(extras.tooltip(), QLatin1String("Additional packages"));
        // Collects the category name that each repository carries itself, which is separate from
        // its being listed in the category.
        QHash<QString, QString> categoryOfUrl;
        const QSet<Repository> repositories = extras.repositories();
        for (const Repository &repository : repositories) {
            QVERIFY(repository.isDefault());
            categoryOfUrl.insert(repository.url().toString(), repository.categoryname());
        }
        // The second "Extras" category is dropped; a repository listed before the category's
        // name carries none.
        QCOMPARE(categoryOfUrl.size(), 2);
        QCOMPARE(categoryOfUrl.value("https://example.com/extras/early"), QString());
        QCOMPARE(categoryOfUrl.value("https://example.com/extras/late"), QLatin1String("Extras"));

        // Preselection needs exactly "true".
        QVERIFY(!categories.value("Archive").isEnabled());

        // Category repositories are not default repositories of their own.
        for (const Repository &repository : settings.defaultRepositories())
            QVERIFY(!repository.url().toString().contains(QLatin1String("extras")));
    }

    void overrideResource_isReadInsteadOfTheFile()
    {
        Q_INIT_RESOURCE(overrideconfig);
        // Failed checks return early, so a guard unregisters the resource on each way out. Left
        // registered, it would replace the input of the tests that follow.
        const auto cleanup = qScopeGuard([] { Q_CLEANUP_RESOURCE(overrideconfig); });
        QVERIFY(QFile::exists(QLatin1String(":/overrideconfig.xml")));

        // A reader error names the path that was asked for ...
        const QString path = dataFile("minimal.xml");
        // Strict mode stops at the unknown element. Relaxed mode gets past it with a warning and
        // only then fails, on the missing version.
        QCOMPARE(readError(path, Settings::StrictParseMode),
            readerError(path, 4, 13, "Unexpected element \"Unknown\"."));
        // ... while the warning and the missing version name the resource actually read.
        QTest::ignoreMessage(QtWarningMsg,
            relaxedWarning(":/overrideconfig.xml", 4, 13, "Unexpected element \"Unknown\".")
                .constData());
        QCOMPARE(readError(path, Settings::RelaxedParseMode),
            QLatin1String("Missing or empty <Version> tag in :/overrideconfig.xml."));
    }

    void largeFile_isRead()
    {
        // A single value of 52,428,800 characters, to show that the length of a text has no lower
        // limit than this.
        const QByteArray title(50 * 1024 * 1024, 'x');
        const QString path = writeInstaller("<Title>" + title + "</Title>");
        const Settings settings = Settings::fromFileAndPrefix(path, QString());
        // Comparing sizes is enough to detect truncation and keeps a failure from printing the
        // whole title.
        QCOMPARE(settings.title().size(), title.size());
    }

    void largeUnterminatedFile_failsCleanly()
    {
        QByteArray content("<Installer><Name>N</Name><Version>1</Version><Title>");
        content.append(50 * 1024 * 1024, 'x');
        const QString path = writeConfig(content);
        QCOMPARE(readError(path, Settings::RelaxedParseMode),
            readerError(path, 1, content.size(), "Premature end of document."));
    }

    // Covers two ways through the reader: reading the text of a known element, and skipping an
    // unknown one. The second needs relaxed mode, since strict mode treats the unknown element
    // itself as an error.
    void deeplyNestedElements_areRefused_data()
    {
        QTest::addColumn<Settings::ParseMode>("mode");
        QTest::addColumn<QByteArray>("element");
        QTest::newRow("inside a value") << Settings::StrictParseMode << QByteArray("Title");
        QTest::newRow("inside an unknown element")
            << Settings::RelaxedParseMode << QByteArray("Frobnicate");
    }

    void deeplyNestedElements_areRefused()
    {
        QFETCH(Settings::ParseMode, mode);
        QFETCH(QByteArray, element);

        // 50 MB of opening tags: refused at a fixed depth, long before the end of the file.
        const QByteArray head = "<Installer><Name>N</Name><Version>1</Version><" + element + ">";
        QByteArray content = head;
        // Each step of the loop adds 3 bytes and may overshoot the target by at most 2, so the
        // room added for the head is enough to avoid any reallocation.
        content.reserve(50 * 1024 * 1024 + head.size());
        while (content.size() < 50 * 1024 * 1024)
            content += "<a>";
        const QString path = writeConfig(content);
        if (mode == Settings::RelaxedParseMode) {
            QTest::ignoreMessage(QtWarningMsg,
                relaxedWarning(path, 1, head.size(), "Unexpected element \"" + element + "\".")
                    .constData());
        }
        // The limit is hit at the 64th nested tag of 3 characters each. For Title that is 52 + 192
        // = 244, for Frobnicate 57 + 192 = 249. The message names the outer element, not the
        // nested one.
        QCOMPARE(readError(path, mode),
            readerError(path, 1, head.size() + 3 * 64,
                "Element \"" + element + "\" is nested too deeply."));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_SettingsReader)

#include "tst_settingsreader.moc"
