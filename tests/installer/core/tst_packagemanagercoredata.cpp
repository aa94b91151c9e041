/*
 * Exercises the variable table of PackageManagerCoreData: which values it computes when built, how
 * a lookup falls back to the installer configuration, and how "@Name@" references are replaced.
 * The tests read their configuration from a resource that init() installs again before each test
 * function and data row, so a test may swap or unregister it freely. Two tests must run with
 * root's rights; they point HOME and the XDG variables at prepared folders and check that lookups,
 * settleRootEnvironment() and the folder functions agree on one home. Scoped guards put the
 * environment back afterwards.
 */
#include "installer/core/packagemanagercoredata.h"
#include "installer/platform/platform.h"
#include "installer/system/errors.h"
#include "installer/system/useraccount.h"

#include "tst_packagemanagercoredata_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Nuvex;

using Variables = QHash<QString, QString>;
// The alias exists because a macro argument cannot hold the comma of QHash<QString, QString>. The
// declaration lets a test data column carry the type, for addColumn and QFETCH.
Q_DECLARE_METATYPE(Variables)

namespace {

// The configuration most tests run against. Title and TargetDir hold references, so the tests can
// see them replaced. It names neither TargetConfigurationFile nor RemoveTargetDir, so the values
// expected for those two are defaults.
const QByteArray scConfig = "<Installer>"
                            "<Name>Demo</Name>"
                            "<Version>1.2.3</Version>"
                            "<Title>@ProductName@ Setup</Title>"
                            "<Publisher>Demo Publisher</Publisher>"
                            "<ProductUrl>https://example.com/demo</ProductUrl>"
                            "<TargetDir>@HomeDir@/Demo</TargetDir>"
                            "<StartMenuDir>Demo Menu</StartMenuDir>"
                            "<RunProgramDescription>Start Demo</RunProgramDescription>"
                            "<Logo>logo.png</Logo>"
                            "<MaintenanceToolName>demotool</MaintenanceToolName>"
                            "</Installer>";

// Sets an environment variable for the scope, and puts back what it was.
class EnvironmentVariable
{
public:
    // The old state is read in the initialisers, before the body overwrites it. m_had keeps a
    // variable that was set but empty apart from one that was not set at all.
    EnvironmentVariable(const char *name, const QString &value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_value(qgetenv(name))
    {
        // The values are paths, so they are encoded the way file names are.
        qputenv(name, QFile::encodeName(value));
    }
    // Guards in one scope are destroyed in reverse order, so two nested guards on the same
    // variable end with the outermost value. This also undoes what settleRootEnvironment() did to
    // a guarded variable in between.
    ~EnvironmentVariable()
    {
        if (m_had)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the callers pass string
    // literals.
    const char *m_name;
    bool m_had;
    QByteArray m_value;
};

// Builds a configuration with just a name and a version around the given elements. The body is
// inserted as it is, without escaping, so a caller can pass nested or odd markup.
QByteArray configWith(const QByteArray &body)
{
    return "<Installer><Name>Demo</Name><Version>1.2.3</Version>" + body + "</Installer>";
}

} // namespace

// Most cases come as a pair: a function ending in _data fills a table, and the function of the
// same name runs once for each row of it.
class tst_PackageManagerCoreData : public QObject
{
    Q_OBJECT

private:
    // Holds the configuration resource registered at the moment. It is shared by all tests, and a
    // PackageManagerCoreData reads what is installed when it is constructed, so a test has to call
    // useConfig() before it builds one.
    InstallerConfigResource m_config;

    // Replaces the installed configuration. The XML need not be well-formed:
    // unreadableConfiguration_throws() passes broken text through here and expects the error from
    // the PackageManagerCoreData constructor instead.
    void useConfig(const QByteArray &xml)
    {
        if (!m_config.install(xml))
            QFAIL(qPrintable(m_config.error()));
    }

private slots:
    void init() { useConfig(scConfig); }

    void defaultConstructed_isEmpty()
    {
        // The configuration from init() is installed and has a Name, yet the default constructor
        // does not load it: "Name" is unknown and the caller's fallback comes back.
        const PackageManagerCoreData data;
        QVERIFY(data.keys().isEmpty());
        QVERIFY(data.settingsFilePath().isEmpty());
        QVERIFY(!data.contains(QStringLiteral("Name")));
        QCOMPARE(data.value(QStringLiteral("Name"), QStringLiteral("fallback")).toString(),
            QStringLiteral("fallback"));
    }

    // Each row gives the caller's own variables, the mode (installer or maintenance tool), a name,
    // and the value expected under it. Names in these rows must be in the table itself, not just
    // reachable through the configuration.
    void predefinedVariables_data()
    {
        QTest::addColumn<Variables>("userDefined");
        QTest::addColumn<bool>("isInstaller");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");

        const QString home = QDir::homePath();
        const Variables none;
        QTest::newRow("os is linux") << none << true << "os"
                                     << "linux";
        // A variable from the caller takes precedence over the computed one, even for a value
        // found out from the platform.
        QTest::newRow("user os wins") << Variables { { "os", "mac" } } << true << "os"
                                      << "mac";
        // Both spellings, with a small and a capital first letter, are separate keys with the same
        // value; the same goes for homeDir and HomeDir below.
        QTest::newRow("rootDir") << none << true << "rootDir" << QDir::rootPath();
        QTest::newRow("RootDir") << none << false << "RootDir" << QDir::rootPath();
        QTest::newRow("homeDir") << none << true << "homeDir" << home;
        QTest::newRow("HomeDir") << none << false << "HomeDir" << home;
        QTest::newRow("FrameworkVersion") << none << true << "FrameworkVersion"
                                          << "4.2.0";
        QTest::newRow("TOLV_VERSION_STR") << none << true << "TOLV_VERSION_STR"
                                          << "4.2.0";
        QTest::newRow("InstallerDirPath")
            << none << true << "InstallerDirPath" << QCoreApplication::applicationDirPath();
        QTest::newRow("InstallerFilePath")
            << none << false << "InstallerFilePath" << QCoreApplication::applicationFilePath();
        // The value comes from the configuration's Name element, so the key in the table differs
        // from the element it is read from.
        QTest::newRow("ProductName") << none << true << "ProductName"
                                     << "Demo";
        QTest::newRow("user ProductName wins")
            << Variables { { "ProductName", "Mine" } } << true << "ProductName"
            << "Mine";
        QTest::newRow("ProductVersion") << none << true << "ProductVersion"
                                        << "1.2.3";
        // "@ProductName@ Setup" becomes "Demo Setup". The reference is to a variable that is
        // itself predefined, so ProductName has to be known by the time Title is expanded.
        QTest::newRow("Title substituted") << none << true << "Title"
                                           << "Demo Setup";
        // The caller's ProductName must be in place before Title is expanded; otherwise this would
        // give "Demo Setup" instead of "Mine Setup".
        QTest::newRow("Title sees user variable")
            << Variables { { "ProductName", "Mine" } } << true << "Title"
            << "Mine Setup";
        QTest::newRow("Publisher") << none << true << "Publisher"
                                   << "Demo Publisher";
        QTest::newRow("Url") << none << true << "Url"
                             << "https://example.com/demo";
        // A bare file name in Logo is taken relative to the folder of config.xml in the resource,
        // not to the working folder.
        QTest::newRow("Logo resolved in the resource") << none << true << "Logo"
                                                       << ":/metadata/installer-config/logo.png";
        QTest::newRow("RunProgramDescription") << none << true << "RunProgramDescription"
                                               << "Start Demo";
        QTest::newRow("installer TargetDir from configuration")
            << none << true << "TargetDir" << home + "/Demo";
        QTest::newRow("user TargetDir wins in installer")
            << Variables { { "TargetDir", "/custom/place" } } << true << "TargetDir"
            << "/custom/place";
        // In the maintenance tool the configured "@HomeDir@/Demo" is not used: the target is where
        // the tool lies, which may differ from the default the installer offered.
        QTest::newRow("tool TargetDir is the tool's folder")
            << none << false << "TargetDir" << Platform::maintenanceToolDirectory();
        // Desktop entries go to the user's folder of them, never to the working folder.
        const QString desktopEntries
            = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
        // The configured "Demo Menu" is a relative name, so it is appended to the desktop entries
        // folder.
        QTest::newRow("installer StartMenuDir, relative, placed with the desktop entries")
            << none << true << "StartMenuDir" << desktopEntries + "/Demo Menu";
        QTest::newRow("user StartMenuDir, relative, placed with the desktop entries")
            << Variables { { "StartMenuDir", "Mine/Sub" } } << true << "StartMenuDir"
            << desktopEntries + "/Mine/Sub";
        QTest::newRow("user StartMenuDir, absolute, kept")
            << Variables { { "StartMenuDir", "/srv/menu" } } << true << "StartMenuDir"
            << "/srv/menu";
        // Programs go where programs are kept: for root /opt, for a user ~/Applications.
        QTest::newRow("ApplicationsDir")
            << none << true << "ApplicationsDir"
            << (::geteuid() == 0 ? QString("/opt") : home + "/Applications");
        QTest::newRow("ApplicationsDirX86")
            << none << true << "ApplicationsDirX86"
            << (::geteuid() == 0 ? QString("/opt") : home + "/Applications");
        QTest::newRow("ApplicationsDirX64")
            << none << false << "ApplicationsDirX64"
            << (::geteuid() == 0 ? QString("/opt") : home + "/Applications");
        // Unlike the three rows above, this one does not depend on the effective user: it is in
        // the home folder for root as well.
        QTest::newRow("ApplicationsDirUser")
            << none << true << "ApplicationsDirUser" << home + "/Applications";
        QTest::newRow("installer TargetConfigurationFile")
            << none << true << "TargetConfigurationFile"
            << "components.xml";
        // The configuration has no such element, so the key is present with "true" by default.
        QTest::newRow("RemoveTargetDir default") << none << false << "RemoveTargetDir"
                                                 << "true";
        // The value holds equals signs of its own and must come through whole, not cut at one of
        // them.
        QTest::newRow("key=value keeps every equals sign")
            << Variables { { "Key", "a=b=c" } } << false << "Key"
            << "a=b=c";
    }

    void predefinedVariables()
    {
        QFETCH(Variables, userDefined);
        QFETCH(bool, isInstaller);
        QFETCH(QString, name);
        QFETCH(QString, expected);

        const PackageManagerCoreData data(userDefined, isInstaller);
        // value() also falls back to the configuration, so a right value alone would not prove
        // that the name is a variable. Checking keys() first does.
        QVERIFY2(data.keys().contains(name), qPrintable(name));
        QCOMPARE(data.value(name).toString(), expected);
        QCOMPARE(data.settingsFilePath(), QStringLiteral(":/metadata/installer-config/config.xml"));
    }

    // In the maintenance tool these two names are not put in the table, while an installer has
    // them there. A lookup still has to give the same result as in the installer.
    void toolVariables_fallBackToConfiguration_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("StartMenuDir")
            << "StartMenuDir"
            << QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation)
                + "/Demo Menu";
        QTest::newRow("TargetConfigurationFile") << "TargetConfigurationFile"
                                                 << "components.xml";
    }

    void toolVariables_fallBackToConfiguration()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const PackageManagerCoreData data({}, false);
        // Absent from keys() but reported by contains(): the first looks at the table alone, the
        // second at the configuration as well. The relative StartMenuDir is placed with the
        // desktop entries on this path too.
        QVERIFY(!data.keys().contains(name));
        QVERIFY(data.contains(name));
        QCOMPARE(data.value(name).toString(), expected);
    }

    // A configuration without the element must leave the variable out altogether rather than store
    // an empty one. RemoveTargetDir is checked as a contrast, since it has a default and is there
    // regardless.
    void runProgramDescription_onlyWhenConfigured()
    {
        useConfig(configWith(QByteArray()));
        const PackageManagerCoreData data({}, true);
        QVERIFY(!data.keys().contains(QStringLiteral("RunProgramDescription")));
        QVERIFY(data.keys().contains(QStringLiteral("RemoveTargetDir")));
    }

    void unreadableConfiguration_throws_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("message");
        QTest::newRow("no name") << QByteArray("<Installer><Version>1</Version></Installer>")
                                 << "Missing or empty <Name> tag";
        // The Installer element is never closed, so the parser fails; the message has to name the
        // file it was reading.
        QTest::newRow("not well-formed") << QByteArray("<Installer><Name>x</Name>")
                                         << "Error in :/metadata/installer-config/config.xml";
        // The 200 nested elements are all closed and the document is well-formed, so it is the
        // depth that is refused. They sit in an unknown element, which shows that skipped content
        // is limited as well.
        QTest::newRow("nested without end") << configWith(QByteArray("<Unknown>")
            + QByteArray("<a>").repeated(200) + QByteArray("</a>").repeated(200) + "</Unknown>")
                                            << "nested too deeply";
    }

    void unreadableConfiguration_throws()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, message);
        useConfig(config);
        // Written out with try and catch because the text of the error is checked, not just its
        // type.
        try {
            PackageManagerCoreData data({}, true);
            QFAIL("no error");
        } catch (const Error &error) {
            QVERIFY2(error.message().contains(message), qPrintable(error.message()));
        }
    }

    void missingConfiguration_throws()
    {
        // With no resource registered there is no config.xml to open. The next test is not
        // affected, since init() installs one again.
        m_config.unregister();
        QVERIFY_EXCEPTION_THROWN(PackageManagerCoreData({}, true), Error);
    }

    // The value stored for TargetDir is tried first, then the configuration, then the default
    // passed to value(). An empty one counts as missing at each stage.
    void targetDirValue_data()
    {
        QTest::addColumn<QByteArray>("configBody");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("defaultValue");
        QTest::addColumn<QString>("expected");

        const QString home = QDir::homePath();
        QTest::newRow("variable with ~/")
            << QByteArray() << "~/inst" << QString() << home + "/inst";
        // Just a leading "~/" is expanded. A lone "~" and the "~user" form are ordinary text here
        // and stay as they are.
        QTest::newRow("lone ~ unchanged") << QByteArray() << "~" << QString() << "~";
        QTest::newRow("~user unchanged") << QByteArray() << "~root/x" << QString() << "~root/x";
        QTest::newRow("empty variable takes configuration")
            << QByteArray("<TargetDir>@HomeDir@/Conf</TargetDir>") << QString() << QString()
            << home + "/Conf";
        QTest::newRow("configuration with ~/") << QByteArray("<TargetDir>~/Conf</TargetDir>")
                                               << QString() << QString() << home + "/Conf";
        // The default passed by the caller is expanded like a configured value:
        // "@HomeDir@/Default" gives the home folder followed by "/Default".
        QTest::newRow("empty everywhere takes substituted default")
            << QByteArray() << QString() << "@HomeDir@/Default" << home + "/Default";
        // While the configured "@TargetDir@/x" is being expanded, the inner TargetDir gives
        // nothing instead of starting the same lookup again, so what remains is "/x" and the
        // recursion ends.
        QTest::newRow("configuration naming itself ends")
            << QByteArray("<TargetDir>@TargetDir@/x</TargetDir>") << QString() << QString() << "/x";
        // References are expanded in text from the configuration, not in a value that was stored
        // with setValue(), so the at-signs remain.
        QTest::newRow("stored value not rescanned")
            << QByteArray() << "@HomeDir@/kept" << QString() << "@HomeDir@/kept";
    }

    void targetDirValue()
    {
        QFETCH(QByteArray, configBody);
        QFETCH(QString, variable);
        QFETCH(QString, defaultValue);
        QFETCH(QString, expected);

        useConfig(configWith(configBody));
        PackageManagerCoreData data({}, true);
        // Construction already filled TargetDir, as an installer does, so it is overwritten here.
        // With an empty variable the entry stays but is empty, which sends the lookup on to the
        // configuration.
        data.setValue(QStringLiteral("TargetDir"), variable);
        QCOMPARE(data.value(QStringLiteral("TargetDir"), defaultValue).toString(), expected);
        // The table keeps what was stored; only the lookup expands it.
        if (!variable.isEmpty())
            QCOMPARE(data.key(variable), QStringLiteral("TargetDir"));
        // replaceVariables() has no default to pass on, so it can agree with value() just in the
        // rows that have none.
        if (defaultValue.isEmpty())
            QCOMPARE(data.replaceVariables(QStringLiteral("<@TargetDir@>")), "<" + expected + ">");
    }

    void rootWithAnotherHome_homeOnlyWhereNoOtherUserCanChangeIt_data()
    {
        QTest::addColumn<QString>("home"); // the folder HOME names, in the case's folder
        QTest::addColumn<bool>("taken"); // HOME and XDG_DATA_HOME are taken as they are
        QTest::newRow("a folder of root's") << "root's" << true;
        QTest::newRow("another user's home with a link planted in it") << "user" << false;
        QTest::newRow("a link another user made") << "link" << false;
        QTest::newRow("a folder anyone may write in") << "open" << false;
        QTest::newRow("a folder not made yet, in a sticky folder anyone may write in")
            << "missing" << false;
    }

    // A run with root's rights that kept a user's HOME and XDG_DATA_HOME (sudo without -H) puts
    // what "@HomeDir@", "~/", the user's programs folder and a relative start menu folder name
    // in root's own home, the one of its password entry: never where a link the user planted
    // leads. A HOME that no other user can change is taken as it is.
    void rootWithAnotherHome_homeOnlyWhereNoOtherUserCanChangeIt()
    {
        QFETCH(QString, home);
        QFETCH(bool, taken);
        // The test changes owners and relies on the rules for root, so it needs root's rights and
        // fails without them.
        QVERIFY(::geteuid() == 0);
        const struct passwd *root = ::getpwuid(0);
        QVERIFY(root && root->pw_dir);
        // Taken from the password entry and not from HOME, because HOME is the very thing this
        // test changes.
        const QString rootsHome = QDir::cleanPath(QFile::decodeName(root->pw_dir));
        const uid_t nobody = 65534;

        // Declared before the guards, so the environment is put back before the folder is removed.
        QTemporaryDir dir;
        const QString roots = dir.filePath("roots");
        const QString elsewhere = dir.filePath("elsewhere");
        QVERIFY(QDir().mkpath(roots + "/data") && QDir().mkpath(elsewhere + "/share"));
        QString path = roots;
        if (home == "user") {
            path = dir.filePath("user");
            QVERIFY(QDir().mkpath(path));
            // The link leads to a folder that exists and has a "share" in it. XDG_DATA_HOME below
            // goes through it, so following the link would succeed and has to be refused by the
            // check itself.
            QVERIFY(QFile::link(elsewhere, path + "/.local"));
            // lchown changes the owner of the link itself; chown would follow it and hand over the
            // folder it leads to.
            QCOMPARE(::lchown(QFile::encodeName(path + "/.local").constData(), nobody, nobody), 0);
            QCOMPARE(::chown(QFile::encodeName(path).constData(), nobody, nobody), 0);
        } else if (home == "link") {
            path = dir.filePath("link");
            QVERIFY(QFile::link(roots, path));
            QCOMPARE(::lchown(QFile::encodeName(path).constData(), nobody, nobody), 0);
        } else if (home == "open") {
            // Set with chmod because the mode given when a folder is created is cut down by the
            // umask. The path remains "roots", the same folder that is accepted in the first row.
            QCOMPARE(::chmod(QFile::encodeName(roots).constData(), 0777), 0);
        } else if (home == "missing") {
            // As /tmp: another user may make the name after root has looked, as a link to
            // wherever that user wants root's files to go.
            const QString shared = dir.filePath("shared");
            QVERIFY(QDir().mkpath(shared));
            QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
            path = shared + "/home";
        }
        const QString dataHome = home == "user" ? path + "/.local/share" : path + "/data";
        const EnvironmentVariable homeVariable("HOME", path);
        const EnvironmentVariable dataHomeVariable("XDG_DATA_HOME", dataHome);

        // HOME and XDG_DATA_HOME stand or fall together in these rows: either both are used as
        // given, or the home of the password entry and its ".local/share" take their place.
        const QString expected = taken ? path : rootsHome;
        const QString expectedData = taken ? dataHome : rootsHome + "/.local/share";
        PackageManagerCoreData data({}, true);
        QCOMPARE(data.value("HomeDir").toString(), expected);
        QCOMPARE(data.value("homeDir").toString(), expected);
        QCOMPARE(data.value("ApplicationsDirUser").toString(), expected + "/Applications");
        QCOMPARE(data.value("TargetDir").toString(), expected + "/Demo");
        // Here ".local/share" is plain text after the reference, so the result follows the home
        // alone. StartMenuDir below follows the data home, which is path + "/data" when HOME is
        // taken.
        QCOMPARE(data.replaceVariables("@HomeDir@/.local/share/applications/tool.desktop"),
            expected + "/.local/share/applications/tool.desktop");
        QCOMPARE(data.value("StartMenuDir").toString(), expectedData + "/applications/Demo Menu");
        data.setValue(QStringLiteral("TargetDir"), "~/inst");
        QCOMPARE(data.value("TargetDir").toString(), expected + "/inst");

        // What the toolkit's settings, the scripts and started programs read agrees: the
        // environment itself names only the folders taken.
        const QString configHome = home == "user" ? path + "/.config" : path + "/config";
        // Making it would also create the home, and the "missing" row needs that not to exist.
        if (home != "missing")
            QVERIFY(QDir().mkpath(configHome));
        const EnvironmentVariable configHomeVariable("XDG_CONFIG_HOME", configHome);
        // Folders of root's, whatever the environment of the test named.
        const EnvironmentVariable cacheHomeVariable("XDG_CACHE_HOME", dir.path());
        const EnvironmentVariable stateHomeVariable("XDG_STATE_HOME", dir.path());
        // Has to come after all the guards, as it judges the variables set at the moment of the
        // call. The lookups above ran before it, so they show the same decision without the
        // environment having been changed.
        settleRootEnvironment();
        QCOMPARE(QDir::homePath(), expected);
        QCOMPARE(qEnvironmentVariableIsSet("XDG_DATA_HOME"), taken);
        QCOMPARE(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"), taken);
        // The three changes are HOME, which now names root's home, and XDG_DATA_HOME and
        // XDG_CONFIG_HOME, which are unset. The cache and state variables name a folder of root's
        // and are left alone, so they do not count.
        QCOMPARE(settledEnvironmentChanges().size(), taken ? 0 : 3);
        // The home the run was started with is not written in, but is still never emptied or
        // removed, nor is a folder above it.
        QCOMPARE(replacedHome(), taken ? QString() : QDir::cleanPath(path));
        QVERIFY(Platform::isProtectedFolder(path));
        QVERIFY(Platform::isProtectedFolder(QFileInfo(path).absolutePath()));
    }

    // A run with root's rights decides its home and data home once, as it starts: what a later
    // look would find (the folder opened to others meanwhile, no descriptor left) changes
    // neither "~/" nor the start menu folder, which stay with the "@HomeDir@" of the run. A HOME
    // set anew after the start is looked at again.
    void rootRun_homeDecidedOnceAsItStarts()
    {
        QVERIFY(::geteuid() == 0);
        const struct passwd *root = ::getpwuid(0);
        QVERIFY(root && root->pw_dir);
        const QString rootsHome = QDir::cleanPath(QFile::decodeName(root->pw_dir));
        QTemporaryDir dir;
        const QString home = dir.filePath("home");
        const QString dataHome = home + "/data";
        // "later" is made now because the last step of the test points HOME at it.
        QVERIFY(QDir().mkpath(dataHome) && QDir().mkpath(home + "/later"));
        const EnvironmentVariable homeVariable("HOME", home);
        const EnvironmentVariable dataHomeVariable("XDG_DATA_HOME", dataHome);
        const EnvironmentVariable configHomeVariable("XDG_CONFIG_HOME", dir.path());
        const EnvironmentVariable cacheHomeVariable("XDG_CACHE_HOME", dir.path());
        const EnvironmentVariable stateHomeVariable("XDG_STATE_HOME", dir.path());
        settleRootEnvironment();
        // An empty list shows that the folders were accepted as they are, which the rest of the
        // test builds on.
        QCOMPARE(settledEnvironmentChanges(), QStringList());

        QCOMPARE(::chmod(QFile::encodeName(home).constData(), 0777), 0);
        // A fresh look at the folder would now refuse it. The checks that follow still get the old
        // answer, so they prove that the decision was kept and not made again.
        QVERIFY(!isTrustedEnvironmentFolder(home));
        QCOMPARE(homeFolder(), home);
        QCOMPARE(dataHomeFolder(), dataHome);
        PackageManagerCoreData data({}, true);
        QCOMPARE(data.value("HomeDir").toString(), home);
        data.setValue(QStringLiteral("TargetDir"), "~/inst");
        QCOMPARE(data.value("TargetDir").toString(), home + "/inst");
        QCOMPARE(data.value("StartMenuDir").toString(), dataHome + "/applications/Demo Menu");

        // A different value of HOME brings a new look. The folder lies in the home opened to
        // everyone above, so root's own home is used. XDG_DATA_HOME has not changed, but the data
        // home is decided anew along with it.
        const EnvironmentVariable laterHome("HOME", home + "/later");
        QCOMPARE(homeFolder(), rootsHome);
        QCOMPARE(dataHomeFolder(), rootsHome + "/.local/share");
    }

    // The rows use the variables A, B, Ref, At and Version that replaceVariables() defines below,
    // together with the configuration from init().
    void replaceVariables_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        QTest::newRow("one reference") << "@A@"
                                       << "a";
        QTest::newRow("text around kept") << "pre @ProductName@ post"
                                          << "pre Demo post";
        QTest::newRow("single at-sign unchanged") << "mail@example"
                                                  << "mail@example";
        QTest::newRow("unknown name disappears") << "@Nowhere@"
                                                 << "";
        // At-signs are paired from the left, first with second and third with fourth, so the two
        // in the middle close one reference and open the next.
        QTest::newRow("back to back") << "@A@@B@"
                                      << "ab";
        // The pair encloses an empty name, which is unknown like any other, so both signs vanish.
        QTest::newRow("two adjacent at-signs") << "x@@y"
                                               << "xy";
        // Ref holds "@A@". The result is not scanned again, so it stays "@A@" and does not become
        // "a"; a value that refers to itself therefore cannot loop.
        QTest::newRow("inserted value not rescanned") << "@Ref@"
                                                      << "@A@";
        QTest::newRow("value with at-signs inserted whole") << "<@At@>"
                                                            << "<x@B@y>";
        QTest::newRow("pairs by position") << "x@A@y@B@z"
                                           << "xaybz";
        QTest::newRow("last unmatched at-sign copied") << "@A@ and @B"
                                                       << "a and @B";
        // The pairs are "@A@" and "@3@". The 2 between them is plain text and is kept, while 3 is
        // an unknown name and disappears: "1", "a", "2", "" and "4" give "1a24".
        QTest::newRow("text between pairs is no name") << "1@A@2@3@4"
                                                       << "1a24";
        QTest::newRow("configuration key") << "@MaintenanceToolName@"
                                           << "demotool";
        // The configuration has 1.2.3 under the same name, but the table is searched first.
        QTest::newRow("variable hides configuration key") << "@Version@"
                                                          << "hidden";
        QTest::newRow("no at-sign") << "plain"
                                    << "plain";
        QTest::newRow("empty") << ""
                               << "";
    }

    void replaceVariables()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const PackageManagerCoreData data({ { "A", "a" }, { "B", "b" }, { "Ref", "@A@" },
                                              { "At", "x@B@y" }, { "Version", "hidden" } },
            true);
        QCOMPARE(data.replaceVariables(text), expected);
    }

    // The result tells whether the table changed, so storing an equal value again gives false.
    void setValue_reportsChange()
    {
        PackageManagerCoreData data({}, false);
        QVERIFY(data.setValue(QStringLiteral("Key"), QStringLiteral("v")));
        QVERIFY(!data.setValue(QStringLiteral("Key"), QStringLiteral("v")));
        QVERIFY(data.setValue(QStringLiteral("Key"), QStringLiteral("w")));
        // A name not in the table differs from one with an empty value, so the first store counts
        // as a change and the second does not.
        QVERIFY(data.setValue(QStringLiteral("Empty"), QString()));
        QVERIFY(!data.setValue(QStringLiteral("Empty"), QString()));
        // The configuration is never written.
        QVERIFY(data.setValue(QStringLiteral("Name"), QStringLiteral("Other")));
        // The new Name lies in the table and hides the configured one in lookups, while settings()
        // still gives what was read from the configuration.
        QCOMPARE(data.settings().applicationName(), QStringLiteral("Demo"));
        QCOMPARE(data.value(QStringLiteral("Name")).toString(), QStringLiteral("Other"));
    }

    void configurationKeys_areValuesButNotVariables()
    {
        const PackageManagerCoreData data({}, true);
        QVERIFY(data.contains(QStringLiteral("Name")));
        QVERIFY(!data.keys().contains(QStringLiteral("Name")));
        QCOMPARE(data.value(QStringLiteral("Name")).toString(), QStringLiteral("Demo"));
        QVERIFY(!data.contains(QStringLiteral("Nowhere")));
        // The fallback is returned as passed, here a number and not a text.
        QCOMPARE(data.value(QStringLiteral("Nowhere"), 7).toInt(), 7);
        // The configuration is not searched by value.
        QVERIFY(data.key(QStringLiteral("demotool")).isEmpty());
        // Publisher was copied into the table at construction, so its value can be found.
        // "demotool" is reachable by name through the configuration but is no entry of the table.
        QCOMPARE(data.key(QStringLiteral("Demo Publisher")), QStringLiteral("Publisher"));
    }

    void copies_areIndependent()
    {
        PackageManagerCoreData data({}, true);
        const PackageManagerCoreData copy = data;
        data.setValue(QStringLiteral("Only"), QStringLiteral("here"));
        // The variable is set after the copy was taken, so finding it in the copy would mean that
        // both share one table.
        QVERIFY(!copy.keys().contains(QStringLiteral("Only")));
        QCOMPARE(copy.settingsFilePath(), data.settingsFilePath());
    }
};

// Runs the tests with a QCoreApplication and no GUI. The application object is needed for the rows
// that ask for the path of the program.
QTEST_GUILESS_MAIN(tst_PackageManagerCoreData)

#include "tst_packagemanagercoredata.moc"
