/*
 * Tests the installer's components and the core's tree of them with Qt Test. The helpers at the
 * top build components, package records, 7z archives and translation files, and the test slots
 * feed these to a component and compare what it stores, shows and signals. What depends on a fresh
 * process, such as the system language, runs in a child: a test starts this same program with
 * TST_COMPONENT_CHILD set, main then calls one of the child functions, and the test compares what
 * the child prints. Registered resources, automatic message box answers and the static switches of
 * the core are shared by the whole process, so tests use distinct resource names and cleanup
 * resets two switches. The programs 7zz and lrelease must be found on the path.
 */
#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercoretestaccess.h"
#include "installer/data/binaryformatenginehandler.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/startup/init.h"
#include "installer/system/errors.h"
#include "lumotools/operations/updateoperation.h"
#include "lumotools/repository/localpackage.h"
#include "lumotools/repository/updateinfo.h"
#include "lumotools/update/update.h"

#include "../wizard/logcapture.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QSignalSpy>
#include <QtEndian>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Nuvex;

namespace {

using Values = QList<QPair<QString, QString>>;

// A component filled through setValue, as the loaders and scripts fill it.
Component *makeComponent(PackageManagerCore *core, const QString &name, const Values &values = {})
{
    // The caller gets a raw pointer and decides who owns it. In these tests it goes into a
    // unique_ptr, or into the tree or the lists of a core.
    auto *component = new Component(core);
    component->setValue(QStringLiteral("Name"), name);
    // Values is a list of pairs and not a hash, so that a key can be given twice and the order is
    // kept. { TreeName, org.tree } followed by { TreeName, empty } first sets the tree name and
    // then empties it, which the stateAnswers rows rely on.
    for (const auto &value : values)
        component->setValue(value.first, value.second);
    return component;
}

LumoUpdater::Update repositoryRecord(const QHash<QString, QVariant> &data,
    const QUrl &source = QUrl::fromLocalFile(QStringLiteral("/nonexistent")))
{
    // The keys of the hash are handed on exactly as given, so a test can leave out a key to see
    // what the component does without it. The default source is a folder that does not exist, for
    // tests that need no files of the package.
    LumoUpdater::UpdateInfo info;
    info.data = data;
    return LumoUpdater::Update(PackageSource(source, 1), info);
}

QStringList names(const QList<Component *> &components)
{
    // Keeps the order of the list, because the tests that use it check the order of the tree and
    // not just its members.
    QStringList result;
    for (const Component *component : components)
        result.append(component->name());
    return result;
}

void writeFile(const QString &path, const QByteArray &content)
{
    // Missing parent folders are created first, so callers may name a nested path such as
    // packages/comp/license.txt in an empty temporary folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // The QVERIFY and QCOMPARE macros contain a plain return, so this helper must return void. A
    // failure here ends the helper only: the calling test is marked as failed but goes on with its
    // next line.
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(content), qint64(content.size()));
}

// A real 7z archive of one small file, made by 7-Zip itself.
QString make7z(const QString &folder, const QString &name)
{
    // The payload folder carries the archive's name, so two archives made in one folder do not
    // share it: data.7z is packed from payload-data.7z/file.txt and other.7z from
    // payload-other.7z/file.txt. Each failure gives an empty string, which callers have to test
    // before they use the path.
    const QString source = folder + QLatin1String("/payload-") + name;
    QDir().mkpath(source);
    QFile file(source + QLatin1String("/file.txt"));
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(QByteArray(4096, 'x'));
    // Closing writes out what is still buffered. 7zz opens the file from another process and could
    // otherwise find it empty.
    file.close();
    const QString archive = folder + QLatin1Char('/') + name;
    QProcess process;
    // Run inside the payload folder, 7zz is given the bare name file.txt, so the archive holds
    // that name without any folder of the test.
    process.setWorkingDirectory(source);
    process.start(QStringLiteral("7zz"),
        { QStringLiteral("a"), QStringLiteral("-bd"), archive, QStringLiteral("file.txt") });
    // waitForFinished also returns false if the program could not be started, so a machine without
    // 7zz ends here with an empty string.
    if (!process.waitForFinished(Deadline::Program) || process.exitCode() != 0)
        return QString();
    return archive;
}

// A real 7z archive cut in half, registered as the component's resource under that name.
bool registerTruncatedArchive(const QString &folder, const QString &resourceName)
{
    // A 7z file has its signature at the start and the index of its contents at the end. The first
    // half therefore still looks like an archive by its first bytes, while the index is gone and
    // reading it must fail.
    const QString archive = make7z(folder, QStringLiteral("whole.7z"));
    QFile whole(archive);
    if (archive.isEmpty() || !whole.open(QIODevice::ReadOnly))
        return false;
    const QString broken = folder + QLatin1String("/broken.7z");
    QFile file(broken);
    // The conditions run from left to right: nothing is written unless the file opened. A result
    // of zero or below covers both a failed write and an empty source.
    if (!file.open(QIODevice::WriteOnly) || file.write(whole.read(whole.size() / 2)) <= 0)
        return false;
    // The handler is one instance for the whole process and nothing in these tests takes a
    // registration back. A name registered here stays for later tests, which is why each test uses
    // a component name of its own: comp, broken, plain, scripted, damaged.
    BinaryFormatEngineHandler::instance()->registerResource(resourceName, broken);
    return true;
}

QStringList describe(const QList<LumoUpdater::UpdateOperation *> &operations)
{
    // One line for each operation: its name, a blank and the arguments joined by blanks. An
    // operation without arguments therefore ends in a blank, as in "MinimumProgress ", and the
    // expected lists must contain that blank.
    QStringList result;
    for (const LumoUpdater::UpdateOperation *operation : operations) {
        result.append(
            operation->name() + QLatin1Char(' ') + operation->arguments().join(QLatin1Char(' ')));
    }
    return result;
}

// A component with a script in the layout of a fetched package: <folder>/<name>/<script>.
Component *scriptedComponent(PackageManagerCore *core, const QString &folder, const QString &name,
    const QByteArray &script, const Values &values = {})
{
    // With the folder /tmp/t and the name a, the script is written to /tmp/t/a/script.qs, while
    // the component is given /tmp/t as its local path and just script.qs as its Script value. The
    // script is not loaded here: callers do that with loadComponentScript, after any change they
    // want to make first. The folder has to exist until then, so the QTemporaryDir must outlive
    // the load.
    writeFile(folder + QLatin1Char('/') + name + QLatin1String("/script.qs"), script);
    Component *component = makeComponent(core, name, values);
    component->setValue(QStringLiteral("Script"), QStringLiteral("script.qs"));
    component->setLocalTempPath(folder);
    core->appendRootComponent(component);
    return component;
}

// The child processes: the system locale is read once, from the environment at start.
int licenseChild()
{
    // Talks to licenses_byUiLanguage through standard output: "file|content" of the licence that
    // was loaded, or "error: " and the message. The license map uses the key l, by which the
    // loaded entry is fetched again below.
    PackageManagerCore core;
    Component component(&core);
    component.setValue(QStringLiteral("Name"), QStringLiteral("a"));
    QVariantMap license;
    license.insert(QStringLiteral("file"), QStringLiteral("license.txt"));
    try {
        component.loadLicenses(
            QString::fromLocal8Bit(qgetenv("TST_COMPONENT_DIR")) + QLatin1Char('/'),
            { { QStringLiteral("l"), license } });
    } catch (const Error &error) {
        // The error is printed to standard output and not to standard error, because the parent
        // compares standard output with the text it expects for a missing file.
        fprintf(stdout, "error: %s", qPrintable(error.message()));
        return 1;
    }
    const QVariantMap loaded = component.licenses().value(QStringLiteral("l"));
    fprintf(stdout, "%s|%s", qPrintable(loaded.value(QStringLiteral("file")).toString()),
        qPrintable(loaded.value(QStringLiteral("content")).toString()));
    return 0;
}

int consoleUiChild()
{
    // Runs under a QCoreApplication, where widgets cannot be created. The folder holds a UI file
    // that cannot be parsed, so any attempt to read it would show up as an error line in place of
    // "widgets: 0".
    PackageManagerCore core;
    Component component(&core);
    component.setValue(QStringLiteral("Name"), QStringLiteral("a"));
    try {
        component.loadUserInterfaces(
            QDir(QString::fromLocal8Bit(qgetenv("TST_COMPONENT_DIR"))), { QStringLiteral("*.ui") });
    } catch (const Error &error) {
        fprintf(stdout, "error: %s", qPrintable(error.message()));
        return 1;
    }
    fprintf(stdout, "widgets: %d", int(component.userInterfaces().size()));
    return 0;
}

int translationsChild()
{
    // Loads the .qm files of a folder into a component and prints what the program then
    // translates. What is printed depends on the environment the parent set: the language
    // variables, and the configured translation if there is one.
    PackageManagerCore core;
    const QString configured = QString::fromLocal8Bit(qgetenv("TST_COMPONENT_TRANSLATIONS"));
    // An empty variable leaves the settings as they are, so the choice falls to the UI language.
    // The parent always sets the variable in the configuration test, and its first row sets it to
    // an empty text.
    if (!configured.isEmpty())
        core.settings().setTranslations({ configured });
    Component component(&core);
    component.setValue(QStringLiteral("Name"), QStringLiteral("a"));
    component.loadTranslations(
        QDir(QString::fromLocal8Bit(qgetenv("TST_COMPONENT_DIR"))), { QStringLiteral("*.qm") });
    // translate returns the source text if no installed translation knows it. A printed "hello"
    // thus means that no translation was installed, and "hallo" or "bonjour" tells which file was.
    fprintf(stdout, "%s", qPrintable(QCoreApplication::translate("greeting", "hello")));
    // The second text is asked for on request only, because the other test compares the whole
    // output with a single word. No test file has a context named "other", so the lookup must come
    // back as "hello" even with an intact translation, after going through the context table if
    // there is one.
    if (qEnvironmentVariableIsSet("TST_COMPONENT_OTHER_CONTEXT"))
        fprintf(stdout, "|%s", qPrintable(QCoreApplication::translate("other", "hello")));
    return 0;
}

// A translation file made by the toolkit's own compiler.
// moreContexts adds contexts "context0x", "context1x", ...: with two of them and compress, a
// chain of the context table runs past the end of the file, as lrelease writes it.
bool makeQm(const QString &folder, const QString &language, const QString &translation,
    bool compress = false, int moreContexts = 0)
{
    // The language is both the file name and the language attribute: "de" gives de.ts, which is
    // compiled to de.qm in the same folder. The .ts file is removed again, also after a failed
    // run, so the folder is left with the compiled file.
    const QString ts = folder + QLatin1Char('/') + language + QLatin1String(".ts");
    QFile file(ts);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                              "<!DOCTYPE TS><TS version=\"2.1\" language=\"%1\"><context>"
                              "<name>greeting</name><message><source>hello</source>"
                              "<translation>%2</translation></message></context>")
                   .arg(language, translation)
                   .toUtf8());
    // arg replaces the lowest numbered place marker first, so the first call fills %1 with the
    // counter and the second fills %2 with the translation. With two more contexts, the names are
    // context0x and context1x.
    for (int i = 0; i < moreContexts; ++i) {
        file.write(QStringLiteral("<context><name>context%1x</name><message><source>hello</source>"
                                  "<translation>%2</translation></message></context>")
                       .arg(i)
                       .arg(translation)
                       .toUtf8());
    }
    file.write("</TS>\n");
    // Closed before lrelease starts, so that the other process reads the complete text and not
    // just the part already written out.
    file.close();
    QStringList arguments = { QStringLiteral("-silent"), ts, QStringLiteral("-qm"),
        folder + QLatin1Char('/') + language + QLatin1String(".qm") };
    // Put in front of the file names, since it is an option. With it lrelease writes the context
    // table that translations_damagedRefused looks for.
    if (compress)
        arguments.prepend(QStringLiteral("-compress"));
    // execute gives a negative number if the program cannot be started or crashes, so the
    // comparison with zero below also covers a missing lrelease.
    const int result = QProcess::execute(QStringLiteral("lrelease"), arguments);
    QFile::remove(ts);
    return result == 0;
}

// The offset of the first block of a compiled translation with the given tag, -1 if none.
int qmBlock(const QByteArray &qm, uchar tag)
{
    // Behind the first 16 bytes the file is a row of blocks: one byte for the tag, four bytes for
    // the length, highest byte first, then the content. If the first block has the length 10, its
    // tag is at 16, its length at 17 to 20 and its content at 21, and the next tag is at 31. The
    // loop stops when fewer than five bytes are left for a header. The offset returned is that of
    // the content, so it is at least 21 and callers can test for a block with "> 0".
    for (int position = 16; position + 5 <= qm.size();) {
        const int length = int(qFromBigEndian<quint32>(qm.constData() + position + 1));
        if (uchar(qm.at(position)) == tag)
            return position + 5;
        position += 5 + length;
    }
    return -1;
}

// One page named Page with a line edit named input inside it. The interface test looks up both
// names, so they have to stay in step with it.
const QByteArray validUi = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>Page</class>
 <widget class="QWidget" name="Page">
  <widget class="QLineEdit" name="input"/>
 </widget>
</ui>
)";

} // namespace

// Qt Test runs every private slot as a test, apart from the slots it knows by name, such as
// initTestCase and cleanup, and those ending in _data, which fill the table of the test they are
// named after. A test with a table runs once for each row, and QFETCH reads the columns by the
// names and types given to addColumn. The slots are found through the generated code included at
// the end of the file.
class tst_Component : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test. The child processes do not come here, because
    // main leaves before it creates the test object.
    void initTestCase() { Nuvex::init(); }

    void cleanup()
    {
        // Both switches are static, so they would outlive the core of the test that set them and
        // change the tests after it. They are reset here and not at the end of each test, because
        // a failed comparison returns from the test early while cleanup still runs.
        PackageManagerCore::setNoDefaultInstallation(false);
        PackageManagerCore::setNoForceInstallation(false);
    }

    // Values

    void setValue_substitutesVariablesAndSkipsUnchangedText()
    {
        // A value is stored with its variables already replaced, so the text compared with the
        // next one is the replaced one.
        PackageManagerCore core;
        core.setValue(QStringLiteral("Product"), QStringLiteral("tool"));
        std::unique_ptr<Component> component(new Component(&core));
        QSignalSpy changed(component.get(), &Component::valueChanged);

        // Product is "tool" in the core, so "org.@Product@" is stored as "org.tool" and announced
        // once.
        component->setValue(QStringLiteral("Name"), QStringLiteral("org.@Product@"));
        QCOMPARE(component->name(), QStringLiteral("org.tool"));
        QCOMPARE(component->value(QStringLiteral("Name")), QStringLiteral("org.tool"));
        QCOMPARE(changed.count(), 1);

        // Neither of the two calls may announce anything. The first gives the text that is already
        // stored, and the second gives an empty text for a key that is absent. The empty one is
        // not stored either, so value goes on returning the default it is passed.
        component->setValue(QStringLiteral("Name"), QStringLiteral("org.tool"));
        component->setValue(QStringLiteral("Description"), QString());
        QCOMPARE(changed.count(), 1);
        QVERIFY(!component->variables().contains(QStringLiteral("Description")));
        QCOMPARE(component->value(QStringLiteral("Description"), QStringLiteral("none")),
            QStringLiteral("none"));
        // No TreeName was set, so the tree name is the name.
        QCOMPARE(component->treeName(), QStringLiteral("org.tool"));
    }

    void forcedInstallation_data()
    {
        // The column stored holds the text expected in the component, not an input: the input is
        // "TRUE" in all three rows. A record turns it into "true" and also checks the item and
        // takes away its check box, while a plain setValue keeps "TRUE" and leaves the item as it
        // was. With the no-force switch on, the record stores "false" and the item stays free.
        QTest::addColumn<bool>("fromRecord");
        QTest::addColumn<bool>("noForce");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("checkable");
        QTest::newRow("record in capitals") << true << false << "true" << true << false;
        QTest::newRow("setValue in capitals") << false << false << "TRUE" << false << true;
        QTest::newRow("record under no-force") << true << true << "false" << false << true;
    }

    void forcedInstallation()
    {
        QFETCH(bool, fromRecord);
        QFETCH(bool, noForce);
        QFETCH(QString, stored);
        QFETCH(bool, checked);
        QFETCH(bool, checkable);

        // Set before the record is loaded, because the value is decided while loading. cleanup
        // takes it back.
        PackageManagerCore::setNoForceInstallation(noForce);
        PackageManagerCore core;
        core.setPackageViewer();
        std::unique_ptr<Component> component(new Component(&core));
        if (fromRecord) {
            // The record says it is checkable and forced at once. The first row expects the forced
            // installation to win, so the item ends as not checkable.
            component->loadDataFromPackage(
                repositoryRecord({ { QStringLiteral("Name"), QStringLiteral("a") },
                    { QStringLiteral("Checkable"), QStringLiteral("true") },
                    { QStringLiteral("ForcedInstallation"), QStringLiteral("TRUE") } }));
        } else {
            component->setValue(QStringLiteral("ForcedInstallation"), QStringLiteral("TRUE"));
        }
        QCOMPARE(component->value(QStringLiteral("ForcedInstallation")), stored);
        // The expected answer is derived from the stored text without regard to case, so "TRUE"
        // from setValue counts as forced although the item itself was not changed by it.
        QCOMPARE(component->forcedInstallation(), stored.toLower() == QLatin1String("true"));
        QCOMPARE(component->checkState() == Qt::Checked, checked);
        QCOMPARE(component->isCheckable(), checkable);
    }

    void repositoryRecord_keepsTextsAndDefaults()
    {
        PackageManagerCore core;
        core.setPackageViewer();
        std::unique_ptr<Component> component(new Component(&core));
        // Read before the load, so the test compares with whatever a new component starts with.
        // The record has no Checkable, and that must neither change the item nor add a value.
        const bool initiallyCheckable = component->isCheckable();
        component->loadDataFromPackage(repositoryRecord({
            { QStringLiteral("Name"), QStringLiteral("a") },
            { QStringLiteral("Dependencies"), QStringLiteral("b, c,d") },
            { QStringLiteral("Version"), QStringLiteral("1.0") },
            { QStringLiteral("Script"), QStringLiteral("installscript.qs") },
        }));
        // The text keeps the blank after the comma as the record has it, and the parsed list drops
        // it: "b, c,d" gives b, c and d.
        QCOMPARE(component->value(QStringLiteral("Dependencies")), QStringLiteral("b, c,d"));
        QCOMPARE(component->dependencies(),
            QStringList({ QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d") }));
        QCOMPARE(component->isCheckable(), initiallyCheckable);
        QVERIFY(!component->variables().contains(QStringLiteral("Checkable")));
        // Unlike Checkable, a ForcedInstallation missing from the record is stored, as "false".
        QCOMPARE(component->value(QStringLiteral("ForcedInstallation")), QStringLiteral("false"));
        // A package viewer has no local package folder, so no script is loaded.
        QSignalSpy loaded(component.get(), &Component::loaded);
        component->loadComponentScript();
        QCOMPARE(loaded.count(), 0);
        QVERIFY(component->localTempPath().isEmpty());
    }

    // The tree name, the virtual flag and the installed state are read from the values they
    // come from: after any sequence of stored values, the answers are those the values give.
    void stateAnswers_followTheirValues_data()
    {
        // The rows cover the edges of each reading: a key given twice, an empty text, other letter
        // cases and a variable. "TRUE" counts as virtual and "yes" does not, whereas the installed
        // state has to be spelled exactly "Installed".
        QTest::addColumn<Values>("values");
        QTest::newRow("nothing but a name") << Values();
        QTest::newRow("tree name") << Values { { "TreeName", "org.tree" } };
        QTest::newRow("tree name with a variable") << Values { { "TreeName", "org.@Product@" } };
        QTest::newRow("tree name emptied")
            << Values { { "TreeName", "org.tree" }, { "TreeName", "" } };
        QTest::newRow("empty tree name only") << Values { { "TreeName", "" } };
        QTest::newRow("virtual") << Values { { "Virtual", "true" } };
        QTest::newRow("virtual in capitals") << Values { { "Virtual", "TRUE" } };
        QTest::newRow("virtual yes") << Values { { "Virtual", "yes" } };
        QTest::newRow("virtual then not") << Values { { "Virtual", "true" }, { "Virtual", "" } };
        QTest::newRow("installed") << Values { { "CurrentState", "Installed" } };
        QTest::newRow("installed in small letters") << Values { { "CurrentState", "installed" } };
        QTest::newRow("installed then uninstalled")
            << Values { { "CurrentState", "Installed" }, { "CurrentState", "Uninstalled" } };
        QTest::newRow("installed then emptied")
            << Values { { "CurrentState", "Installed" }, { "CurrentState", "" } };
        QTest::newRow("installed through a variable") << Values { { "CurrentState", "@State@" } };
    }

    void stateAnswers_followTheirValues()
    {
        QFETCH(Values, values);
        PackageManagerCore core;
        // The variables some rows refer to. They have to be set before makeComponent, as the
        // replacement takes place when a value is stored: "@State@" becomes "Installed".
        core.setValue(QStringLiteral("Product"), QStringLiteral("tool"));
        core.setValue(QStringLiteral("State"), QStringLiteral("Installed"));
        std::unique_ptr<Component> component(makeComponent(&core, QStringLiteral("a"), values));
        // Works out the expected answers from variables() and not from the row. The test thus
        // holds whether an emptied value is kept as an empty text or dropped, as long as the
        // answers agree with what is stored.
        const auto check = [&component]() {
            const QHash<QString, QString> stored = component->variables();
            QCOMPARE(component->treeName(),
                stored.contains(QStringLiteral("TreeName"))
                    ? stored.value(QStringLiteral("TreeName"))
                    : component->name());
            const QString isVirtual
                = stored.value(QStringLiteral("Virtual"), QStringLiteral("false"));
            QCOMPARE(component->isVirtual(),
                isVirtual.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0);
            QCOMPARE(component->isInstalled(),
                stored.value(QStringLiteral("CurrentState")) == QLatin1String("Installed"));
        };
        check();
        // A failed comparison returns from the lambda only, not from the test. Without this
        // question the test would go on to the next state and report errors that follow from the
        // first one.
        if (QTest::currentTestFailed())
            return;
        // Changes the state through the setters in place of setValue. The stored CurrentState and
        // the answer of isInstalled have to move together here as well.
        component->setUninstalled();
        check();
        if (QTest::currentTestFailed())
            return;
        component->setInstalled();
        check();
    }

    void installedRecord_joinsListsWithoutBlanks()
    {
        PackageManagerCore core;
        std::unique_ptr<Component> component(new Component(&core));
        // The fields not set here keep their defaults. The date of the last update is such a
        // field, and the component must not hold a LastUpdateDate for it.
        LumoUpdater::LocalPackage package;
        package.name = QStringLiteral("a");
        package.title = QStringLiteral("A");
        package.version = QStringLiteral("2.0");
        package.dependencies = QStringList { QStringLiteral("b"), QStringLiteral("c") };
        package.size = 1234;
        package.checkable = true;
        component->loadDataFromPackage(package);
        // Joined with a bare comma, in contrast to addDependency, which joins with a comma and a
        // blank.
        QCOMPARE(component->value(QStringLiteral("Dependencies")), QStringLiteral("b,c"));
        QCOMPARE(component->value(QStringLiteral("InstalledVersion")), QStringLiteral("2.0"));
        QCOMPARE(component->value(QStringLiteral("UncompressedSize")), QStringLiteral("1234"));
        QCOMPARE(component->value(QStringLiteral("CurrentState")), QStringLiteral("Installed"));
        QCOMPARE(component->displayName(), QStringLiteral("A"));
        QCOMPARE(component->data(Qt::DisplayRole).toString(), QStringLiteral("A"));
        QVERIFY(!component->variables().contains(QStringLiteral("LastUpdateDate")));
        QVERIFY(component->isInstalled());
        // The version is compared as text: 2.0 and 2.0.0 are different here.
        QVERIFY(component->isInstalled(QStringLiteral("2.0")));
        QVERIFY(!component->isInstalled(QStringLiteral("2.0.0")));
    }

    // A component loaded while nothing watches it takes its record's values at once; one that
    // is watched takes them value by value. Both end with the same values, states and item data
    // (what the tree model shows).
    void records_data()
    {
        // A row consists of the mode of the core, the kind of record and the record itself. Four
        // modes with four installed records and four modes with two repository records give 24
        // rows.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QVariantHash>("record");

        // The keys are read by records(), which copies them into the fields of a LocalPackage.
        // They are names within this test, not the keys the component stores.
        const QVariantHash plainLocal { { "name", "org.a" }, { "title", "A" },
            { "description", "See {external-link}='https://example.org/x'." }, { "version", "2.0" },
            { "dependencies", QStringList { "b", "c" } }, { "installDate", QDate(2024, 5, 6) },
            { "size", 123456789 } };
        // Each variation starts as a copy of the plain record and changes some keys, so a failing
        // row points to what it changed.
        QVariantHash localFlags = plainLocal;
        localFlags.insert("treeName", "tree.a");
        localFlags.insert("virtual", true);
        localFlags.insert("forced", true);
        localFlags.insert("checkable", true);
        localFlags.insert("expanded", true);
        localFlags.insert("lastUpdateDate", QDate(2025, 1, 2));
        localFlags.insert("inheritVersionFrom", "org.b");
        QVariantHash notCheckable = plainLocal;
        notCheckable.insert("checkable", false);
        notCheckable.insert("description", QString());
        QVariantHash withVariable = plainLocal;
        withVariable.insert("description", "For @Product@ <b>only</b>");
        for (const QString &mode : { "manager", "viewer", "noForce", "updater" }) {
            const QByteArray tag = mode.toLatin1();
            QTest::newRow(tag + " plain") << mode << true << plainLocal;
            QTest::newRow(tag + " flags") << mode << true << localFlags;
            QTest::newRow(tag + " not checkable") << mode << true << notCheckable;
            QTest::newRow(tag + " variable") << mode << true << withVariable;
        }

        // These keys are the ones the component reads itself, as the record is passed on without
        // translation. The mixed spellings "TRUE" and "True" and the blank in "x, y" are there on
        // purpose, to send both ways of loading through the same conversions.
        const QVariantHash repository { { "Name", "org.r" }, { "DisplayName", "R" },
            { "Description", "Repository component" }, { "Version", "1.0" }, { "Default", "TRUE" },
            { "Virtual", "false" }, { "SortingPriority", "10" }, { "ReleaseDate", "2024-01-01" },
            { "UpdateText", "news" }, { "ForcedInstallation", "True" }, { "Checkable", "false" },
            { "UncompressedSize", "2048" }, { "Dependencies", "x, y" } };
        QVariantHash repositoryVirtual = repository;
        repositoryVirtual.insert("Virtual", "true");
        repositoryVirtual.insert("TreeName", "r.tree");
        // Without the forced installation in the record, the component has to supply that value by
        // itself, in both ways of loading.
        repositoryVirtual.remove("ForcedInstallation");
        for (const QString &mode : { "manager", "noDefault", "noForce", "updater" }) {
            const QByteArray tag = mode.toLatin1();
            QTest::newRow(tag + " repository") << mode << false << repository;
            QTest::newRow(tag + " repository virtual") << mode << false << repositoryVirtual;
        }
    }

    void records()
    {
        QFETCH(QString, mode);
        QFETCH(bool, local);
        QFETCH(QVariantHash, record);
        // Both switches are set in every row, to true or false, and before either component is
        // loaded. Both components of a row then see the same settings.
        PackageManagerCore::setNoForceInstallation(mode == QLatin1String("noForce"));
        PackageManagerCore::setNoDefaultInstallation(mode == QLatin1String("noDefault"));
        PackageManagerCore core;
        core.setValue(QStringLiteral("Product"), QStringLiteral("tool"));
        if (mode == QLatin1String("viewer"))
            core.setPackageViewer();
        else if (mode == QLatin1String("updater"))
            core.setUpdater();
        else
            core.setPackageManager();

        // Both kinds of record are built in every row and load picks one by the column local. In a
        // repository row the package stays almost empty and is not used. A missing key gives an
        // empty or false field, except checkable, which is taken as true.
        LumoUpdater::LocalPackage package;
        package.name = record.value("name").toString();
        package.title = record.value("title").toString();
        package.treeName = record.value("treeName").toString();
        package.description = record.value("description").toString();
        package.version = record.value("version").toString();
        package.inheritVersionFrom = record.value("inheritVersionFrom").toString();
        package.dependencies = record.value("dependencies").toStringList();
        package.installDate = record.value("installDate").toDate();
        package.lastUpdateDate = record.value("lastUpdateDate").toDate();
        package.size = record.value("size").toULongLong();
        package.virtualPackage = record.value("virtual").toBool();
        package.forcedInstallation = record.value("forced").toBool();
        package.checkable = record.value("checkable", true).toBool();
        package.expandedByDefault = record.value("expanded").toBool();
        QHash<QString, QVariant> data;
        for (auto it = record.cbegin(); it != record.cend(); ++it)
            data.insert(it.key(), it.value());
        const LumoUpdater::Update update = repositoryRecord(data);

        // The same function loads both components, so the listener is the one difference between
        // them.
        const auto load = [&](Component *component) {
            if (local)
                component->loadDataFromPackage(package);
            else
                component->loadDataFromPackage(update);
        };
        // Loaded while nothing is connected to its signals, which makes it take the values at
        // once.
        std::unique_ptr<Component> quiet(new Component(&core));
        load(quiet.get());
        std::unique_ptr<Component> watched(new Component(&core));
        // The spy is what makes this component a watched one, so it has to be connected before
        // load. Created after it, both components would be loaded the same way and the comparison
        // would show nothing.
        QSignalSpy changed(watched.get(), &Component::valueChanged);
        load(watched.get());

        // The watched one was told of every value it holds, in the order it took them.
        QSet<QString> announced;
        // A key may be announced more than once, and the set keeps it once. Each announced key
        // must still be held at the end, so a value that was announced and then dropped fails
        // here.
        for (const QList<QVariant> &arguments : qAsConst(changed)) {
            const QString key = arguments.at(0).toString();
            announced.insert(key);
            QVERIFY2(watched->variables().contains(key), qPrintable(key));
        }
        // The other direction: with the two sets equal, there is also no value that was stored
        // without being announced.
        const QStringList held = watched->variables().keys();
        QCOMPARE(announced, QSet<QString>(held.cbegin(), held.cend()));

        // From here on everything readable is compared in pairs: first the stored texts, then the
        // answers derived from them, then the item data. State kept beside the values would show
        // up as a difference in the later lines even if the texts agree.
        QCOMPARE(quiet->variables(), watched->variables());
        QCOMPARE(quiet->name(), watched->name());
        QCOMPARE(quiet->treeName(), watched->treeName());
        QCOMPARE(quiet->isVirtual(), watched->isVirtual());
        QCOMPARE(quiet->isInstalled(), watched->isInstalled());
        QCOMPARE(quiet->isDefault(), watched->isDefault());
        QCOMPARE(quiet->forcedInstallation(), watched->forcedInstallation());
        QCOMPARE(quiet->dependencies(), watched->dependencies());
        QCOMPARE(quiet->checkState(), watched->checkState());
        QCOMPARE(quiet->flags(), watched->flags());
        QCOMPARE(quiet->isExpandedByDefault(), watched->isExpandedByDefault());
        // The roles are listed by hand. A role added to the component's item data is compared here
        // only if it is added to this list.
        const int roles[] = { Qt::DisplayRole, Qt::EditRole, Qt::ToolTipRole, Qt::FontRole,
            Qt::CheckStateRole, ComponentModelHelper::ItemFlagsRole,
            ComponentModelHelper::InstallActionRole, ComponentModelHelper::LocalDisplayVersionRole,
            ComponentModelHelper::RemoteDisplayVersionRole, ComponentModelHelper::ReleaseDateRole,
            ComponentModelHelper::UncompressedSizeRole,
            ComponentModelHelper::ExpandedByDefaultRole };
        for (const int role : roles)
            QVERIFY2(quiet->data(role) == watched->data(role), qPrintable(QString::number(role)));

        // A value that names a variable is given with the variable replaced, either way.
        if (record.value("description").toString().contains(QLatin1Char('@'))) {
            QCOMPARE(quiet->value(QStringLiteral("Description")),
                QStringLiteral("For tool <b>only</b>"));
        }
    }

    // A component loaded at once still tells whoever connects afterwards (a script, the model)
    // of each value set later, and keeps its item data in step.
    void quietLoad_laterValuesAnnounced()
    {
        PackageManagerCore core;
        core.setPackageManager();
        LumoUpdater::LocalPackage package;
        package.name = QStringLiteral("a");
        package.title = QStringLiteral("A");
        package.description = QStringLiteral("first");
        package.size = 10;
        // Loaded with no listener, then watched. The spies are connected after the load, so the
        // counts below start at zero and contain later changes only.
        std::unique_ptr<Component> component(new Component(&core));
        component->loadDataFromPackage(package);
        QSignalSpy changed(component.get(), &Component::valueChanged);
        QSignalSpy virtualChanged(component.get(), &Component::virtualStateChanged);

        component->setValue(QStringLiteral("Description"), QStringLiteral("second"));
        component->setValue(QStringLiteral("DisplayName"), QStringLiteral("B"));
        component->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        component->setValue(QStringLiteral("Description"), QStringLiteral("second"));
        // Four calls, three signals: the last call repeats the text "second", which is already
        // stored.
        QCOMPARE(changed.count(), 3);
        QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("Description"));
        QCOMPARE(changed.at(0).at(1).toString(), QStringLiteral("second"));
        QCOMPARE(virtualChanged.count(), 1);
        // The first description was "first". The tool tip must show the later text although the
        // load set the item data without any signal.
        QCOMPARE(component->data(Qt::ToolTipRole).toString(),
            QStringLiteral("<html><body>second</body></html>"));
        QCOMPARE(component->data(Qt::DisplayRole).toString(), QStringLiteral("B"));
        QVERIFY(component->isVirtual());
    }

    // Records of many dates, some without the date of an update, load with their own dates.
    void installedRecords_keepTheirDates()
    {
        PackageManagerCore core;
        // Six dates, with repeats and with two invalid ones between valid ones, tried against each
        // other give 36 records. If the text of a date were carried over from one record to the
        // next, one of these changes between equal, different and missing dates would show it.
        const QDate dates[] = { QDate(2024, 1, 1), QDate(), QDate(2024, 1, 1), QDate(2023, 12, 31),
            QDate(), QDate(2023, 12, 31) };
        for (const QDate &installDate : dates) {
            for (const QDate &updateDate : dates) {
                LumoUpdater::LocalPackage package;
                package.name = QStringLiteral("a");
                package.installDate = installDate;
                package.lastUpdateDate = updateDate;
                std::unique_ptr<Component> component(new Component(&core));
                component->loadDataFromPackage(package);
                // An invalid date turns into an empty text, and value gives an empty text for a
                // key that is not there. The same comparison therefore works for records without a
                // date.
                QCOMPARE(component->value(QStringLiteral("InstallDate")),
                    installDate.toString(Qt::TextDate));
                QCOMPARE(component->value(QStringLiteral("LastUpdateDate")),
                    updateDate.toString(Qt::TextDate));
            }
        }
    }

    void noDefaultInstallation_storesFalse()
    {
        // Has to come before the component is filled, since the switch acts when Default is
        // stored. The stored text is read through variables(), because value() can give a
        // different answer for this key: in default_spellings a virtual component that was given
        // "true" reads "false".
        PackageManagerCore::setNoDefaultInstallation(true);
        PackageManagerCore core;
        std::unique_ptr<Component> component(
            makeComponent(&core, QStringLiteral("a"), { { "Default", "true" } }));
        QCOMPARE(component->variables().value(QStringLiteral("Default")), QStringLiteral("false"));
        QVERIFY(!component->isDefault());
    }

    void default_spellings_data()
    {
        // The column isVirtual shows that a virtual component is not a default one, whatever its
        // Default says. SCRIPT hands the decision to a script, and without a script the answer is
        // false.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isVirtual");
        QTest::addColumn<bool>("expected");
        QTest::newRow("TRUE") << "TRUE" << false << true;
        QTest::newRow("true") << "true" << false << true;
        QTest::newRow("yes") << "yes" << false << false;
        QTest::newRow("SCRIPT without a script") << "SCRIPT" << false << false;
        QTest::newRow("virtual") << "true" << true << false;
    }

    void default_spellings()
    {
        QFETCH(QString, text);
        QFETCH(bool, isVirtual);
        QFETCH(bool, expected);
        PackageManagerCore core;
        std::unique_ptr<Component> component(makeComponent(&core, QStringLiteral("a"),
            { { "Default", text }, { "Virtual", isVirtual ? "true" : "false" } }));
        QCOMPARE(component->isDefault(), expected);
        // value gives the outcome and not the spelling: "TRUE" reads "true", and "yes" and
        // "SCRIPT" read "false".
        QCOMPARE(component->value(QStringLiteral("Default")),
            expected ? QStringLiteral("true") : QStringLiteral("false"));
    }

    void tooltip_externalLinkAndUnstableNotice()
    {
        PackageManagerCore core;
        // The address between the quotes becomes both the target and the text of the link. The
        // full stop behind the closing quote is not part of it and has to stay outside.
        std::unique_ptr<Component> component(makeComponent(&core, QStringLiteral("a"),
            { { "Description", "See {external-link}='https://example.org/x'." } }));
        QCOMPARE(component->data(Qt::ToolTipRole).toString(),
            QStringLiteral("<html><body>See <a href=\"https://example.org/x\">"
                           "https://example.org/x</a>.</body></html>"));
        component->markComponentUnstable();
        // The notice is added behind the text, so the end of the tool tip is compared and not the
        // whole of it.
        QVERIFY(component->data(Qt::ToolTipRole)
                    .toString()
                    .endsWith(QStringLiteral(
                        "<br>There was an error loading the selected component. This "
                        "component cannot be installed.")));
        QCOMPARE(component->value(QStringLiteral("Unstable")), QStringLiteral("true"));
    }

    // The tool tip follows the values it is made of, whatever else changes in between.
    void tooltip_followsItsValuesOnly()
    {
        PackageManagerCore core;
        // With no description the tool tip is the empty frame, not an empty text.
        std::unique_ptr<Component> component(
            makeComponent(&core, QStringLiteral("a"), { { "Version", "1.0" } }));
        QCOMPARE(component->data(Qt::ToolTipRole).toString(),
            QStringLiteral("<html><body></body></html>"));
        component->setValue(QStringLiteral("Description"), QStringLiteral("first"));
        component->setValue(QStringLiteral("Version"), QStringLiteral("2.0"));
        QCOMPARE(component->data(Qt::ToolTipRole).toString(),
            QStringLiteral("<html><body>first</body></html>"));
        // Setting Version in between gave no reason to change the text, and a new description
        // replaces the old one at once.
        component->setValue(QStringLiteral("Description"), QStringLiteral("second"));
        QCOMPARE(component->data(Qt::ToolTipRole).toString(),
            QStringLiteral("<html><body>second</body></html>"));
        // The text of an update counts in the updater only.
        component->setValue(QStringLiteral("UpdateText"), QStringLiteral("news"));
        QCOMPARE(component->data(Qt::ToolTipRole).toString(),
            QStringLiteral("<html><body>second</body></html>"));
        // In the updater the tool tip has no html frame. It starts with the description and two
        // line breaks and ends with the update text. The mode belongs to the core and is switched
        // without a call on the component, and the test changes one more value before it reads the
        // tool tip again.
        core.setUpdater();
        component->setValue(QStringLiteral("Version"), QStringLiteral("3.0"));
        QVERIFY(component->data(Qt::ToolTipRole)
                    .toString()
                    .startsWith(QStringLiteral("second<br><br>")));
        QVERIFY(component->data(Qt::ToolTipRole).toString().endsWith(QStringLiteral("news")));
    }

    // Children come in any order and are listed by priority, then name, however the reads and
    // the arrivals interleave; equal ones keep the order they came in.
    void appendComponent_ordersChildrenAcrossReads()
    {
        PackageManagerCore core;
        Component *root = makeComponent(&core, QStringLiteral("root"));
        core.appendRootComponent(root);
        // Uses one text as name and display name, so the order by display name can be checked with
        // names(). The new child is returned for tests that need the pointer itself, as two
        // children may share a name.
        const auto add = [&core, root](const char *name, const char *priority) {
            Component *child = makeComponent(&core, QLatin1String(name),
                { { "SortingPriority", priority }, { "DisplayName", name } });
            root->appendComponent(child);
            return child;
        };
        // Added from c50 down to c01, the reverse of the expected order, without a read in
        // between. The numbers are padded to two digits, because "c10" would come before "c2" as
        // text.
        for (int i = 50; i > 0; --i) {
            const QByteArray name = "c" + QByteArray::number(i).rightJustified(2, '0');
            add(name.constData(), "0");
        }
        QStringList expected;
        for (int i = 1; i <= 50; ++i)
            expected.append(QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0')));
        QCOMPARE(names(root->descendantComponents()), expected);
        QCOMPARE(root->childCount(), 50);

        // A value changed after its arrival counts when the next one arrives.
        Component *last = core.componentByName(QStringLiteral("c50"));
        // A new priority alone does not move a child: c01 is still the first one afterwards. The
        // next arrival sorts again, and then top with 9 comes first, c50 with 7 second and c01 to
        // c49 with 0 follow.
        last->setValue(QStringLiteral("SortingPriority"), QStringLiteral("7"));
        QCOMPARE(names(root->descendantComponents()).first(), QStringLiteral("c01"));
        add("top", "9");
        expected.removeLast();
        // Prepended in reverse, so that top ends up in front of c50.
        expected.prepend(QStringLiteral("c50"));
        expected.prepend(QStringLiteral("top"));
        QCOMPARE(names(root->descendantComponents()), expected);

        // Equal in priority and name: the earlier arrival stays first.
        Component *twinA = add("twin", "8");
        Component *twinB = add("twin", "8");
        // The priority 8 lies between top with 9 and c50 with 7, which puts the twins at the
        // positions 1 and 2. They are compared by pointer, since their names are the same.
        const QList<Component *> children = root->descendantComponents();
        QCOMPARE(children.indexOf(twinA), 1);
        QCOMPARE(children.indexOf(twinB), 2);
    }

    void uncompressedSize_sumsSelectedSubtree()
    {
        PackageManagerCore core;
        // Sizes with different digits, so the sum tells which components were counted: 103 is a
        // with 100 and c with 3. The virtual c counts, and b with 20 does not, as it is to stay
        // uninstalled.
        Component *a = makeComponent(&core, QStringLiteral("a"), { { "UncompressedSize", "100" } });
        Component *b
            = makeComponent(&core, QStringLiteral("a.b"), { { "UncompressedSize", "20" } });
        Component *c = makeComponent(
            &core, QStringLiteral("a.c"), { { "UncompressedSize", "3" }, { "Virtual", "true" } });
        a->appendComponent(b);
        a->appendComponent(c);
        core.appendRootComponent(a);
        b->setInstallAction(ComponentModelHelper::KeepUninstalled);
        QCOMPARE(a->updateUncompressedSize(), quint64(103));
        QCOMPARE(a->value(QStringLiteral("UncompressedSizeSum")), QStringLiteral("103"));
        // A component left out of the sum also shows no size of its own: the role gives an invalid
        // value, not zero.
        QVERIFY(!b->data(ComponentModelHelper::UncompressedSizeRole).isValid());
        QVERIFY(c->data(ComponentModelHelper::UncompressedSizeRole).isValid());
    }

    // Tree

    void appendComponent_sortsByPriorityThenName()
    {
        PackageManagerCore core;
        Component *root = makeComponent(&core, QStringLiteral("root"));
        core.appendRootComponent(root);
        // Has the highest priority and the first name in the alphabet, and still has to be listed
        // behind the real children. Being virtual outweighs both.
        Component *virtualChild = makeComponent(&core, QStringLiteral("v"),
            { { "Virtual", "true" }, { "DisplayName", "aaa" }, { "SortingPriority", "9" } });
        root->appendComponent(virtualChild);
        // A parent whose children are all virtual has no partial state to show. The real children
        // added below make it tristate.
        QVERIFY(!root->isTristate());
        const QList<QPair<QString, QString>> children
            = { { "1", "beta" }, { "5", "gamma" }, { "5", "alpha" } };
        for (const auto &child : children) {
            root->appendComponent(makeComponent(&core, child.second,
                { { "SortingPriority", child.first }, { "DisplayName", child.second } }));
        }
        QVERIFY(root->isTristate());
        // Higher priorities come first and equal ones go by name: alpha and gamma with 5, beta
        // with 1, then the virtual v.
        QCOMPARE(
            names(root->descendantComponents()), QStringList({ "alpha", "gamma", "beta", "v" }));
        // childCount depends on whether virtual components are visible, which is a setting of the
        // whole program. descendantComponents lists them in either case.
        QCOMPARE(root->childCount(), PackageManagerCore::virtualComponentsVisible() ? 4 : 3);

        // Becoming virtual moves a child behind the others; becoming real sorts it in again.
        Component *gamma = core.componentByName(QStringLiteral("gamma"));
        QVERIFY(gamma);
        QSignalSpy virtualChanged(gamma, &Component::virtualStateChanged);
        gamma->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        QCOMPARE(virtualChanged.count(), 1);
        QCOMPARE(
            names(root->descendantComponents()), QStringList({ "alpha", "beta", "v", "gamma" }));
        gamma->setValue(QStringLiteral("Virtual"), QStringLiteral("false"));
        QCOMPARE(
            names(root->descendantComponents()), QStringList({ "alpha", "gamma", "beta", "v" }));
        // The moves between the real and the virtual children keep the parent.
        QCOMPARE(gamma->parentComponent(), root);
    }

    void descendantComponents_childrenBeforeGrandchildren()
    {
        PackageManagerCore core;
        // Built from the bottom up: D gets its parent before B and C get theirs. The expected
        // order is by level, so D comes after both B and C although it belongs to B.
        Component *a = makeComponent(&core, QStringLiteral("A"), { { "DisplayName", "A" } });
        Component *b = makeComponent(&core, QStringLiteral("B"), { { "DisplayName", "B" } });
        Component *c = makeComponent(&core, QStringLiteral("C"), { { "DisplayName", "C" } });
        Component *dd = makeComponent(&core, QStringLiteral("D"), { { "DisplayName", "D" } });
        b->appendComponent(dd);
        a->appendComponent(b);
        a->appendComponent(c);
        core.appendRootComponent(a);
        QCOMPARE(names(a->descendantComponents()), QStringList({ "B", "C", "D" }));

        // Moving a child to another parent detaches it from the first.
        c->appendComponent(dd);
        QCOMPARE(names(b->descendantComponents()), QStringList());
        QCOMPARE(dd->parentComponent(), c);

        // D was moved to C before this, so deleting B takes away B alone. The parent has to drop
        // the deleted child by itself: the list below would otherwise hold a dangling pointer.
        delete b;
        QCOMPARE(names(a->descendantComponents()), QStringList({ "C", "D" }));
    }

    void appendComponent_refusedInUpdaterMode()
    {
        PackageManagerCore core;
        core.setUpdater();
        // Both stay in a unique_ptr because the refused call must not take them over.
        std::unique_ptr<Component> a(makeComponent(&core, QStringLiteral("a")));
        std::unique_ptr<Component> b(makeComponent(&core, QStringLiteral("b")));
        try {
            a->appendComponent(b.get());
            QFAIL("no error");
        } catch (const Error &error) {
            QCOMPARE(error.message(),
                QStringLiteral("Components cannot have children in updater mode."));
        }
        // The refusal comes before any change: neither side knows the other afterwards.
        QVERIFY(!b->parentComponent());
        QVERIFY(a->descendantComponents().isEmpty());
    }

    // States

    void states_data()
    {
        // Checked means "should be there" and unchecked "should not be there", so a request arises
        // where the check state and the installed state disagree. An installed component that is
        // unchecked is to be removed, but not in the updater. A partial check on an installed
        // component removes nothing, and on an uninstalled one it counts as selected.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<int>("checkState");
        QTest::addColumn<bool>("uninstallationRequested");
        QTest::addColumn<bool>("selectedForInstallation");
        // Numbers for the column mode, meant for this test alone. states() compares with 1 and
        // takes anything else as the package manager.
        const int packageManager = 0;
        const int updater = 1;
        QTest::newRow("installed unchecked")
            << packageManager << true << int(Qt::Unchecked) << true << false;
        QTest::newRow("installed unchecked, updater")
            << updater << true << int(Qt::Unchecked) << false << false;
        QTest::newRow("installed partially")
            << packageManager << true << int(Qt::PartiallyChecked) << false << false;
        QTest::newRow("uninstalled checked")
            << packageManager << false << int(Qt::Checked) << false << true;
        QTest::newRow("uninstalled partially")
            << packageManager << false << int(Qt::PartiallyChecked) << false << true;
    }

    void states()
    {
        QFETCH(int, mode);
        QFETCH(bool, installed);
        QFETCH(int, checkState);
        QFETCH(bool, uninstallationRequested);
        QFETCH(bool, selectedForInstallation);
        PackageManagerCore core;
        if (mode == 1)
            core.setUpdater();
        else
            core.setPackageManager();
        std::unique_ptr<Component> component(makeComponent(&core, QStringLiteral("a")));
        // A new component is neither installed nor uninstalled. The two answers are not opposites
        // until a state has been set.
        QVERIFY(!component->isInstalled());
        QVERIFY(!component->isUninstalled());
        if (installed)
            component->setInstalled();
        else
            component->setUninstalled();
        component->setCheckState(Qt::CheckState(checkState));
        QCOMPARE(component->uninstallationRequested(), uninstallationRequested);
        QCOMPARE(component->isSelectedForInstallation(), selectedForInstallation);
        QCOMPARE(component->isUninstalled(), !installed);
        QCOMPARE(component->componentChangeRequested(),
            uninstallationRequested || selectedForInstallation);
        // With an update available, the request follows the check state alone: checked and
        // partially checked ask for it, unchecked does not, in all the rows above.
        component->setUpdateAvailable(true);
        QCOMPARE(component->updateRequested(), checkState != Qt::Unchecked);
    }

    void forcedUpdate_needsInstalledComponent()
    {
        PackageManagerCore core;
        // The value alone is not enough: there must be something installed to update. The spelling
        // "True" shows that the case does not matter.
        std::unique_ptr<Component> component(
            makeComponent(&core, QStringLiteral("a"), { { "ForcedUpdate", "True" } }));
        QVERIFY(!component->isForcedUpdate());
        component->setInstalled();
        QVERIFY(component->isForcedUpdate());
    }

    void addDependency_joinsWithCommaAndBlank()
    {
        PackageManagerCore core;
        core.setValue(QStringLiteral("Extra"), QStringLiteral("c"));
        std::unique_ptr<Component> component(makeComponent(&core, QStringLiteral("a")));
        // Each call appends to the text of the value. The variable is replaced on the way, and an
        // entry that is already there is added again, which gives "b, c, b".
        component->addDependency(QStringLiteral("b"));
        component->addDependency(QStringLiteral("@Extra@"));
        component->addDependency(QStringLiteral("b"));
        QCOMPARE(component->value(QStringLiteral("Dependencies")), QStringLiteral("b, c, b"));
        QCOMPARE(component->dependencies(), QStringList({ "b", "c", "b" }));
        component->addAutoDependOn(QStringLiteral("x"));
        QCOMPARE(component->autoDependencies(), QStringList { QStringLiteral("x") });

        // The lists follow every later value, also an emptied one.
        component->setValue(QStringLiteral("Dependencies"), QStringLiteral("d,@Extra@"));
        QCOMPARE(component->dependencies(), QStringList({ "d", "c" }));
        component->setValue(QStringLiteral("Dependencies"), QString());
        QCOMPARE(component->dependencies(), QStringList());
        component->setValue(QStringLiteral("AutoDependOn"), QStringLiteral("y, z"));
        QCOMPARE(component->autoDependencies(), QStringList({ "y", "z" }));
    }

    void isAutoDependOn_data()
    {
        // The component asked is c, which depends automatically on a and b. It is drawn in only if
        // both are in the set, so an empty set gives false. The last rows repeat this with an
        // essential update found, where a is the essential component.
        QTest::addColumn<QStringList>("toInstall");
        QTest::addColumn<bool>("essentialUpdate");
        QTest::addColumn<bool>("expected");
        QTest::newRow("all in the set") << QStringList { "a", "b" } << false << true;
        QTest::newRow("one missing") << QStringList { "b" } << false << false;
        QTest::newRow("empty set") << QStringList() << false << false;
        QTest::newRow("essential update, essential named")
            << QStringList { "a", "b" } << true << true;
        QTest::newRow("essential update, one missing") << QStringList { "a" } << true << false;
    }

    void isAutoDependOn()
    {
        QFETCH(QStringList, toInstall);
        QFETCH(bool, essentialUpdate);
        QFETCH(bool, expected);
        PackageManagerCore core;
        core.setFoundEssentialUpdate(essentialUpdate);
        core.appendRootComponent(
            makeComponent(&core, QStringLiteral("a"), { { "Essential", "TRUE" } }));
        core.appendRootComponent(makeComponent(&core, QStringLiteral("b")));
        Component *auto_ = makeComponent(&core, QStringLiteral("c"), { { "AutoDependOn", "a,b" } });
        core.appendRootComponent(auto_);
        // A constant copy, so that begin and end are constant iterators of one and the same list.
        const QStringList list = toInstall;
        QCOMPARE(auto_->isAutoDependOn(QSet<QString>(list.begin(), list.end())), expected);
    }

    void setUnstable_marksDependeesWithChildrenOnly()
    {
        PackageManagerCore core;
        // Three roots in a chain: dependee needs broken, and second needs dependee. The
        // instability goes one step along the chain, to dependee and its child, and second stays
        // as it is.
        Component *broken = makeComponent(&core, QStringLiteral("broken"));
        Component *brokenChild = makeComponent(&core, QStringLiteral("broken.child"));
        broken->appendComponent(brokenChild);
        Component *dependee
            = makeComponent(&core, QStringLiteral("dependee"), { { "Dependencies", "broken" } });
        Component *dependeeChild = makeComponent(&core, QStringLiteral("dependee.child"));
        dependee->appendComponent(dependeeChild);
        Component *second
            = makeComponent(&core, QStringLiteral("second"), { { "Dependencies", "dependee" } });
        for (Component *root : { broken, dependee, second }) {
            root->setCheckState(Qt::Checked);
            core.appendRootComponent(root);
        }

        QSignalSpy found(&core, &PackageManagerCore::unstableComponentFound);
        // Four components become unstable, and the signal is sent once, for the component that
        // failed. Its arguments are the name of the error, the message and the name of the
        // component.
        broken->setUnstable(Component::ScriptLoadingFailed, QStringLiteral("why"));
        for (Component *component : { broken, brokenChild, dependee, dependeeChild })
            QVERIFY2(component->isUnstable(), qPrintable(component->name()));
        QVERIFY(!second->isUnstable());
        QCOMPARE(broken->checkState(), Qt::Unchecked);
        QCOMPARE(found.count(), 1);
        QCOMPARE(found.at(0),
            QVariantList({ QStringLiteral("ScriptLoadingFailed"), QStringLiteral("why"),
                QStringLiteral("broken") }));
    }

    void markComponentUnstable_keepsInstalledCheckedInPackageManager()
    {
        PackageManagerCore core;
        // The mode matters: in the package manager an installed component that is unchecked is one
        // to be removed, as the first row of states_data shows. Marking a component as unstable
        // unchecks it elsewhere, and here that would turn a loading error into a removal.
        core.setPackageManager();
        std::unique_ptr<Component> component(makeComponent(&core, QStringLiteral("a")));
        component->setInstalled();
        component->setCheckState(Qt::Checked);
        component->markComponentUnstable();
        QCOMPARE(component->checkState(), Qt::Checked);
        QVERIFY(!component->uninstallationRequested());
        QVERIFY(!component->updateRequested());
    }

    // Core queries

    void componentByName_data()
    {
        // The tree holds A in version 1.0 and a component whose name is A-B. Without a colon the
        // part behind the dash is read as a version, so "A-B" asks for A in version B and finds
        // nothing. "A-B:" ends the name at the colon, asks for no version and finds the component.
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");
        QTest::newRow("name") << "A"
                              << "A";
        QTest::newRow("name and version") << "A-1.0"
                                          << "A";
        QTest::newRow("other version") << "A-2.0"
                                       << "";
        QTest::newRow("at least") << "A:>=0.9"
                                  << "A";
        QTest::newRow("older only") << "A:<1.0"
                                    << "";
        QTest::newRow("dash name read as version") << "A-B"
                                                   << "";
        QTest::newRow("checkable dash name") << "A-B:"
                                             << "A-B";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("unknown") << "Z"
                                 << "";
    }

    void componentByName()
    {
        QFETCH(QString, expression);
        QFETCH(QString, expected);
        PackageManagerCore core;
        core.appendRootComponent(
            makeComponent(&core, QStringLiteral("A"), { { "Version", "1.0" } }));
        core.appendRootComponent(makeComponent(&core, QStringLiteral("A-B")));
        Component *found = core.componentByName(expression);
        QCOMPARE(found ? found->name() : QString(), expected);
        // checkableName adds the colon that a name with a dash needs. A text that already has one
        // is returned as it is.
        QCOMPARE(PackageManagerCore::checkableName(QStringLiteral("A-B")), QStringLiteral("A-B:"));
        QCOMPARE(
            PackageManagerCore::checkableName(QStringLiteral("A-B:1")), QStringLiteral("A-B:1"));
    }

    void parseNameAndVersion_data()
    {
        // A colon decides before a dash, so "a-b:1.0" is a-b in version 1.0, while "a-1.0" is a in
        // version 1.0.
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        QTest::newRow("colon wins") << "a-b:1.0"
                                    << "a-b"
                                    << "1.0";
        QTest::newRow("dash") << "a-1.0"
                              << "a"
                              << "1.0";
        QTest::newRow("plain") << "a"
                               << "a"
                               << "";
        QTest::newRow("trailing colon") << "a:"
                                        << "a"
                                        << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }

    void parseNameAndVersion()
    {
        QFETCH(QString, expression);
        QFETCH(QString, name);
        QFETCH(QString, version);
        // Filled beforehand, so an output that the call leaves alone is noticed. The parts that
        // are missing in the expression must be written as empty texts.
        QString parsedName = QStringLiteral("x");
        QString parsedVersion = QStringLiteral("x");
        PackageManagerCore::parseNameAndVersion(expression, &parsedName, &parsedVersion);
        QCOMPARE(parsedName, name);
        QCOMPARE(parsedVersion, version);
        // Both outputs may be left out. The call has nothing to report then and must simply not
        // write.
        PackageManagerCore::parseNameAndVersion(expression, nullptr, nullptr);
        QCOMPARE(PackageManagerCore::parseNames({ expression }), QStringList { name });
    }

    void versionMatches_data()
    {
        // Each requirement is held against version 1.2. A bare version means equality. 1.2.0 is
        // not equal to 1.2, so "=1.2.0" does not match.
        QTest::addColumn<QString>("requirement");
        QTest::addColumn<bool>("expected");
        QTest::newRow(">=1.0") << ">=1.0" << true;
        QTest::newRow("1.2") << "1.2" << true;
        QTest::newRow("<=1.2") << "<=1.2" << true;
        QTest::newRow("<1.0") << "<1.0" << false;
        QTest::newRow("=1.2.0") << "=1.2.0" << false;
        QTest::newRow("<>1.2") << "<>1.2" << false;
        QTest::newRow(">1.1") << ">1.1" << true;
    }

    void versionMatches()
    {
        QFETCH(QString, requirement);
        QFETCH(bool, expected);
        QCOMPARE(PackageManagerCore::versionMatches(QStringLiteral("1.2"), requirement), expected);
    }

    void components_byTypeAndExpression()
    {
        PackageManagerCore core;
        // The child is appended before its parent becomes a root, and must be found below it all
        // the same.
        Component *alpha = makeComponent(&core, QStringLiteral("alpha"));
        alpha->appendComponent(makeComponent(&core, QStringLiteral("alpha.beta")));
        core.appendRootComponent(alpha);
        core.appendRootComponent(makeComponent(&core, QStringLiteral("gamma")));

        using T = PackageManagerCore::ComponentType;
        QCOMPARE(names(core.components(T::Root)), QStringList({ "alpha", "gamma" }));
        QCOMPARE(names(core.components(T::Descendants)), QStringList({ "alpha.beta" }));
        QCOMPARE(names(core.components(T::Dependencies)), QStringList());
        // The roots come first and the descendants after them, so alpha.beta stands behind gamma
        // and not behind its parent.
        QCOMPARE(names(core.components(T::All)), QStringList({ "alpha", "gamma", "alpha.beta" }));
        QCOMPARE(names(core.components(T::All, QStringLiteral("^alp"))),
            QStringList({ "alpha", "alpha.beta" }));
        QCOMPARE(
            names(core.components(T::All, QStringLiteral("beta"))), QStringList({ "alpha.beta" }));
        // An expression that is no valid pattern gives an empty list and no error.
        QCOMPARE(names(core.components(T::All, QStringLiteral("("))), QStringList());
        QCOMPARE(names(core.componentsMarkedForInstallation()), QStringList());
        core.componentByName(QStringLiteral("gamma"))->setCheckState(Qt::Checked);
        QCOMPARE(names(core.componentsMarkedForInstallation()), QStringList({ "gamma" }));

        // In the updater the core answers from separate lists, as the updater test below fills
        // them. The tree built here stays in the core and is not listed.
        core.setUpdater();
        QCOMPARE(names(core.components(T::Descendants)), QStringList());
        QCOMPARE(names(core.components(T::Root)), QStringList());
    }

    void dependees_onceForEachNamingEntry()
    {
        PackageManagerCore core;
        // The component twice names t in two entries that both match version 2.0 and is listed
        // once for each of them. The entry of old asks for a version below 1.0 and does not count.
        Component *target = makeComponent(&core, QStringLiteral("t"), { { "Version", "2.0" } });
        core.appendRootComponent(target);
        core.appendRootComponent(
            makeComponent(&core, QStringLiteral("twice"), { { "Dependencies", "t, t:>=1.0" } }));
        core.appendRootComponent(
            makeComponent(&core, QStringLiteral("old"), { { "Dependencies", "t:<1.0" } }));
        QCOMPARE(names(core.dependees(target)), QStringList({ "twice", "twice" }));
        QVERIFY(core.dependees(nullptr).isEmpty());
    }

    // Lookups by name and of dependees answer for the tree as it is now, also after the tree,
    // a name or a dependency list changed since the last lookup.
    void lookups_followTheTreeAsItChanges()
    {
        PackageManagerCore core;
        Component *target = makeComponent(&core, QStringLiteral("t"), { { "Version", "2.0" } });
        core.appendRootComponent(target);
        Component *parent = makeComponent(&core, QStringLiteral("p"));
        core.appendRootComponent(parent);
        // Asked before the child exists, to make the core look once. If it remembers the answers,
        // it has to drop them when the tree changes below.
        QCOMPARE(core.componentByName(QStringLiteral("p.child")), nullptr);
        QVERIFY(core.dependees(target).isEmpty());

        // A child added below a root, and a dependency added to it.
        Component *child = makeComponent(&core, QStringLiteral("p.child"));
        parent->appendComponent(child);
        QCOMPARE(core.componentByName(QStringLiteral("p.child")), child);
        QVERIFY(core.dependees(target).isEmpty());
        // A dependency added through the component itself, without any call on the core. The next
        // lookup must take it into account.
        child->addDependency(QStringLiteral("t:>=1.0"));
        QCOMPARE(names(core.dependees(target)), QStringList({ "p.child" }));

        // Renamed: found by its new name only, and the dependency names no one.
        target->setValue(QStringLiteral("Name"), QStringLiteral("u"));
        QCOMPARE(core.componentByName(QStringLiteral("t")), nullptr);
        QCOMPARE(core.componentByName(QStringLiteral("u")), target);
        QVERIFY(core.dependees(target).isEmpty());
        // Taking the old name again restores the dependency, since its text "t:>=1.0" was not
        // changed by the renaming.
        target->setValue(QStringLiteral("Name"), QStringLiteral("t"));
        QCOMPARE(names(core.dependees(target)), QStringList({ "p.child" }));
        // The version is read at each lookup.
        QCOMPARE(core.componentByName(QStringLiteral("t:>=3.0")), nullptr);
        target->setValue(QStringLiteral("Version"), QStringLiteral("3.1"));
        QCOMPARE(core.componentByName(QStringLiteral("t:>=3.0")), target);

        // Taken out of the tree, then deleted: never handed out again.
        parent->removeComponent(child);
        // removeComponent does not delete the child: it is appended again below. It has to be gone
        // from the lookups all the same while it is outside the tree.
        QCOMPARE(core.componentByName(QStringLiteral("p.child")), nullptr);
        QVERIFY(core.dependees(target).isEmpty());
        parent->appendComponent(child);
        QCOMPARE(core.componentByName(QStringLiteral("p.child")), child);
        // Deleted while it is part of the tree. Both lookups have to forget the pointer, because
        // using it now would read freed memory.
        delete child;
        QCOMPARE(core.componentByName(QStringLiteral("p.child")), nullptr);
        QVERIFY(core.dependees(target).isEmpty());
    }

    void appendRootComponent_announcesComponent()
    {
        PackageManagerCore core;
        // Connected before the component is appended, as the signal comes during that call.
        QSignalSpy added(&core, &PackageManagerCore::componentAdded);
        Component *component = makeComponent(&core, QStringLiteral("a"));
        core.appendRootComponent(component);
        QCOMPARE(added.count(), 1);
        QCOMPARE(added.at(0).at(0).value<Component *>(), component);
    }

    void checkStates_storedAndRestored()
    {
        PackageManagerCore core;
        Component *stable = makeComponent(&core, QStringLiteral("stable"));
        Component *unstable = makeComponent(&core, QStringLiteral("unstable"));
        core.appendRootComponent(stable);
        core.appendRootComponent(unstable);
        stable->setCheckState(Qt::Checked);
        unstable->setCheckState(Qt::Checked);
        // Gives the test direct references to private parts of the core, which is why a call can
        // stand on the left side of an assignment below.
        PackageManagerCoreTestAccess d(&core);

        // Nothing stored: the calculated flag stays.
        d.installSetCalculated() = true;
        core.restoreCheckState();
        QVERIFY(d.installSetCalculated());

        // Stores both components as checked. They are then unchecked, and one of them is marked as
        // unstable, so restoring has to treat them differently: stable is checked again and
        // unstable is passed over.
        d.storeCheckState();
        stable->setCheckState(Qt::Unchecked);
        unstable->setValue(QStringLiteral("Unstable"), QStringLiteral("true"));
        core.restoreCheckState();
        QCOMPARE(stable->checkState(), Qt::Checked);
        QCOMPARE(unstable->checkState(), Qt::Unchecked);
        // Restoring changes the selection, so the calculated flag is taken back, and the stored
        // states are used up.
        QVERIFY(!d.installSetCalculated());
        QVERIFY(d.storedCheckStates().isEmpty());

        // A stored state does not outlive its component.
        d.storeCheckState();
        // The list of stored states refers to components by pointer, so it has to be emptied
        // together with them. The pointers stable and unstable must not be used after this line.
        d.clearAllComponentLists();
        QVERIFY(d.storedCheckStates().isEmpty());
        QVERIFY(core.components(PackageManagerCore::ComponentType::All).isEmpty());
    }

    void clearUpdaterComponentLists_deletesEachComponentOnce()
    {
        PackageManagerCore core;
        core.setUpdater();
        PackageManagerCoreTestAccess d(&core);
        Component *update = makeComponent(&core, QStringLiteral("u"));
        Component *replaced = makeComponent(&core, QStringLiteral("r"));
        // The same component is entered in several places: update is in two lists and in both rows
        // of the table, and replaced is in a list and in both rows. Clearing must delete each of
        // them once, as a second deletion would corrupt the memory.
        d.componentsWithUpdates().append(update);
        d.updaterDependencyComponents().append(update);
        d.updaterReplacementTable().insert(QStringLiteral("r1"), qMakePair(update, replaced));
        d.updaterReplacementTable().insert(QStringLiteral("r2"), qMakePair(update, replaced));
        d.replacedUpdaterComponents().append(replaced);
        // Compares addresses: the two names lead to one and the same container, so what is added
        // through one is seen through the other.
        QCOMPARE(&d.componentsToReplace(), &d.updaterReplacementTable());
        QCOMPARE(&d.replacementDependencyComponents(), &d.replacedUpdaterComponents());
        // The lists are joined without removing repeats, so u is named twice.
        QCOMPARE(names(core.components(PackageManagerCore::ComponentType::All)),
            QStringList({ "u", "r", "u" }));

        // Created before the call it listens to. Two rows with the same components give the
        // warning once, for the second of them.
        LogCapture log("tolv.developer.build");
        d.clearUpdaterComponentLists();
        QCOMPARE(log.lines().count(QStringLiteral("a replacement was already in the list - is "
                                                  "that correct?")),
            1);
        QVERIFY(core.components(PackageManagerCore::ComponentType::All).isEmpty());
        QVERIFY(d.updaterReplacementTable().isEmpty());
    }

    // Archives to download, processes, paths

    void downloadableArchives_carryTheVersion()
    {
        PackageManagerCore core;
        std::unique_ptr<Component> component(
            makeComponent(&core, QStringLiteral("a"), { { "Version", "1.0" } }));
        // Setting the address is what makes the component count as one from an online repository.
        component->setRepositoryUrl(QUrl(QStringLiteral("http://127.0.0.1/repo")));
        QVERIFY(component->isFromOnlineRepository());
        // The version is put in front of the name when the archive is added: 1.0 and data.7z give
        // 1.0data.7z. Removing does not do that, so the bare name removes nothing and the full one
        // has to be given.
        component->addDownloadableArchive(QStringLiteral("data.7z"));
        QCOMPARE(component->downloadableArchives(), QStringList { QStringLiteral("1.0data.7z") });
        component->removeDownloadableArchive(QStringLiteral("data.7z"));
        QCOMPARE(component->downloadableArchives().count(), 1);
        component->removeDownloadableArchive(QStringLiteral("1.0data.7z"));
        QVERIFY(component->downloadableArchives().isEmpty());

        // add and set with true both append, without looking for an equal entry. Setting false
        // removes every entry of that name at once.
        component->addStopProcessForUpdateRequest(QStringLiteral("p"));
        component->setStopProcessForUpdateRequest(QStringLiteral("p"), true);
        QCOMPARE(component->stopProcessForUpdateRequests().count(), 2);
        component->setStopProcessForUpdateRequest(QStringLiteral("p"), false);
        QVERIFY(component->stopProcessForUpdateRequests().isEmpty());

        // The second part of the pair is false if the caller does not give it.
        component->registerPathForUninstallation(QStringLiteral("/x"));
        QCOMPARE(component->pathsForUninstallation(),
            (QList<QPair<QString, bool>> { qMakePair(QStringLiteral("/x"), false) }));
    }
    // Operations and archives

    void operations_defaultsInOrder()
    {
        QTemporaryDir dir;
        // One archive is named by an operation of the record and the other is not, so the test
        // sees both how an explicit operation is completed and what is made by default.
        const QString archive = make7z(dir.path(), QStringLiteral("data.7z"));
        QVERIFY(!archive.isEmpty());
        const QString other = make7z(dir.path(), QStringLiteral("other.7z"));
        QVERIFY(!other.isEmpty());
        writeFile(dir.path() + QLatin1String("/data.7z.sha1"), "0123");
        // Lies where the source of the record leads: the source folder, then the name of the
        // component, then the file of the licence.
        writeFile(dir.path() + QLatin1String("/packages/comp/license.txt"), "the licence");
        BinaryFormatEngineHandler *resources = BinaryFormatEngineHandler::instance();
        // The resource names are put together from the component's name, its version and the file:
        // comp, 1.0 and data.7z. The record itself says just "data.7z".
        resources->registerResource(QStringLiteral("installer://comp/1.0data.7z"), archive);
        resources->registerResource(QStringLiteral("installer://comp/1.0other.7z"), other);
        resources->registerResource(QStringLiteral("installer://comp/1.0data.7z.sha1"),
            dir.path() + QLatin1String("/data.7z.sha1"));

        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), QStringLiteral("/target"));
        Component *component = new Component(&core);
        core.appendRootComponent(component);
        QVariantMap license;
        license.insert(QStringLiteral("file"), QStringLiteral("license.txt"));
        // The Extract operation gives the target first and the archive second. In the result the
        // archive is written with its full resource name and stands in front of the target.
        const LumoUpdater::UpdateInfo::Operations recordOperations = {
            { QStringLiteral("Extract"),
                QStringList { QStringLiteral("@TargetDir@/sub"), QStringLiteral("data.7z") } },
            { QStringLiteral("Mkdir"), QStringList { QStringLiteral("@TargetDir@/made") } },
        };
        component->loadDataFromPackage(repositoryRecord(
            { { QStringLiteral("Name"), QStringLiteral("comp") },
                { QStringLiteral("Version"), QStringLiteral("1.0") },
                { QStringLiteral("Licenses"),
                    QVariantHash { { QStringLiteral("Licence"), license } } },
                { QStringLiteral("Operations"), QVariant::fromValue(recordOperations) } },
            QUrl::fromLocalFile(dir.path() + QLatin1String("/packages"))));

        // The checksum file is listed among the archives as well, although no operation is made
        // for it below.
        QCOMPARE(component->archives(),
            QStringList({ QStringLiteral("installer://comp/1.0data.7z"),
                QStringLiteral("installer://comp/1.0data.7z.sha1"),
                QStringLiteral("installer://comp/1.0other.7z") }));
        // data.7z is extracted to /target/sub as the record says and is not extracted a second
        // time by default. other.7z has no operation of its own and goes to the target folder. The
        // operations for progress and licences come last.
        const QList<LumoUpdater::UpdateOperation *> operations = component->operations();
        QCOMPARE(describe(operations),
            QStringList({ QStringLiteral("Extract installer://comp/1.0data.7z /target/sub"),
                QStringLiteral("Extract installer://comp/1.0other.7z /target"),
                QStringLiteral("Mkdir /target/made"), QStringLiteral("MinimumProgress "),
                QStringLiteral("License ") }));
        // Every operation carries the name of its component, including those that were not in the
        // record.
        for (const LumoUpdater::UpdateOperation *operation : operations)
            QCOMPARE(
                operation->value(QStringLiteral("component")).toString(), QStringLiteral("comp"));
        QCOMPARE(operations.last()->value(QStringLiteral("licenses")).toMap(),
            (QVariantMap { { QStringLiteral("license.txt"), QStringLiteral("the licence") } }));
        // Compares the pointers: a second call returns the operations that exist and does not make
        // new ones.
        QCOMPARE(component->operations(), operations);
        QVERIFY(component->operationsCreatedSuccessfully());
    }

    void operations_truncatedArchiveFailsWithoutCopy()
    {
        QTemporaryDir dir;
        // The name of the resource has to match the name and the version of the component below,
        // as that is how the component finds its archives.
        QVERIFY(registerTruncatedArchive(
            dir.path(), QStringLiteral("installer://broken/1.0broken.7z")));

        PackageManagerCore core;
        std::unique_ptr<Component> component(
            makeComponent(&core, QStringLiteral("broken"), { { "Version", "1.0" } }));
        try {
            // The operations are made on the first request, so this is where the damaged archive
            // is read and the error appears.
            component->operations();
            QFAIL("no error");
        } catch (const Error &error) {
            QVERIFY2(error.message().startsWith(QStringLiteral(
                         "Cannot read the archive \"installer://broken/1.0broken.7z\"")),
                qPrintable(error.message()));
        }
        // What was made before the failure, without a second creation attempt.
        component->setAutoCreateOperations(false);
        // The list is empty: the damaged archive was not taken for a plain file and given a Copy
        // operation, as the readme in the next test is.
        QVERIFY(component->operations().isEmpty());
    }

    void operations_plainResourcesAreCopied()
    {
        QTemporaryDir dir;
        writeFile(dir.path() + QLatin1String("/readme.txt"), "read me");
        BinaryFormatEngineHandler::instance()->registerResource(
            QStringLiteral("installer://plain/1.0readme.txt"),
            dir.path() + QLatin1String("/readme.txt"));
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), QStringLiteral("/target"));
        // The component has no version, so nothing is cut from the name of the resource and the
        // file arrives as 1.0readme.txt. A resource that is no archive is copied and not
        // extracted.
        std::unique_ptr<Component> component(makeComponent(&core, QStringLiteral("plain")));
        QCOMPARE(describe(component->operations()),
            QStringList(
                { QStringLiteral("Copy installer://plain/1.0readme.txt /target/1.0readme.txt"),
                    QStringLiteral("MinimumProgress ") }));
    }

    void addOperation_forms()
    {
        PackageManagerCore core;
        std::unique_ptr<Component> component(makeComponent(&core, QStringLiteral("a")));
        // Without the automatic creation the list holds just what is added by hand, so there is no
        // MinimumProgress at its end.
        component->setAutoCreateOperations(false);
        // The arguments may stand in a list inside the list or be passed one by one, and both
        // forms give "Copy x y".
        QVERIFY(component->addOperation(QVariantList {
            QStringLiteral("Copy"), QVariantList { QStringLiteral("x"), QStringLiteral("y") } }));
        QVERIFY(component->addOperation(QVariant(QStringLiteral("Copy")),
            QVariant(QStringLiteral("x")), QVariant(QStringLiteral("y"))));
        // Copy without arguments is refused when it is added, and nothing is left in the list.
        QVERIFY(!component->addOperation(QVariant(QStringLiteral("Copy"))));
        QVERIFY(component->addElevatedOperation(QStringLiteral("Delete"), { QStringLiteral("z") }));
        const QList<LumoUpdater::UpdateOperation *> operations = component->operations();
        QCOMPARE(describe(operations),
            QStringList({ QStringLiteral("Copy x y"), QStringLiteral("Copy x y"),
                QStringLiteral("Delete z") }));
        // An elevated operation differs by its values: admin is set, and performUndo is stored as
        // false.
        QVERIFY(!operations.at(0)->value(QStringLiteral("admin")).toBool());
        QVERIFY(operations.at(2)->value(QStringLiteral("admin")).toBool());
        QCOMPARE(operations.at(2)->value(QStringLiteral("performUndo")), QVariant(false));
    }

    void unknownOperation_data()
    {
        // addOperation returns false for either answer, because there is no such operation to add.
        // The answer decides whether the creation as a whole still counts as successful.
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("success");
        QTest::newRow("ignore") << int(QMessageBox::Ignore) << true;
        QTest::newRow("abort") << int(QMessageBox::Abort) << false;
    }

    void unknownOperation()
    {
        QFETCH(int, answer);
        QFETCH(bool, success);
        // Answers the box that would otherwise wait for the user. The handler is shared by the
        // process, so every row sets its own answer before the call.
        MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("OperationDoesNotExistError"), QMessageBox::StandardButton(answer));
        PackageManagerCore core;
        std::unique_ptr<Component> component(makeComponent(&core, QStringLiteral("a")));
        QVERIFY(
            !component->addOperation(QStringLiteral("NoSuchOperation"), { QStringLiteral("x") }));
        QCOMPARE(component->operationsCreatedSuccessfully(), success);
        // A valid operation added later does not repair the result: after Abort the creation stays
        // a failure.
        QVERIFY(component->addOperation(QStringLiteral("Mkdir"), { QStringLiteral("x") }));
        QCOMPARE(component->operationsCreatedSuccessfully(), success);
    }

    // Scripts

    void script_findsItsOwnComponent_data()
    {
        // Names with characters that mean something in a script or in a name with a version. Where
        // a name is put into script text between quotes, escaping the quote alone is not enough: a
        // backslash in front of it, as in the last row, would then be read together with the added
        // one and the quote would end the text.
        QTest::addColumn<QString>("name");
        QTest::newRow("quote") << "it's";
        QTest::newRow("dash") << "my-tool";
        QTest::newRow("quote and backslash") << "a\\'); installer.x = ('";
    }

    void script_findsItsOwnComponent()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        PackageManagerCore core;
        // A component whose name is the part before the dash must not be the one found.
        core.appendRootComponent(
            makeComponent(&core, QStringLiteral("my"), { { "Version", "tool" } }));
        // The script writes into whichever component it was given, so the value Seen shows which
        // one that was. For my-tool, a lookup that reads the dash as the start of a version would
        // find my in version "tool".
        Component *component = scriptedComponent(&core, dir.path(), name,
            "function Component()\n{\n    component.setValue(\"Seen\", component.name);\n}\n");
        QSignalSpy loaded(component, &Component::loaded);
        component->loadComponentScript();
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(component->value(QStringLiteral("Seen")), name);
        QVERIFY(!core.componentByName(QStringLiteral("my"))
                     ->variables()
                     .contains(QStringLiteral("Seen")));
    }

    // A language change comes as an event of the wizard: a script whose retranslateUi throws
    // must not carry its error out through the event loop (which ends the program), nor keep
    // the components after it from retranslating.
    void script_retranslateUiThatThrowsLeavesTheOthers()
    {
        // Both scripts count their calls in a value. Loading a script already calls retranslateUi
        // once, so the count is 1 before the language changes. The script throws for a from the
        // second call on, so loading succeeds and the change of language fails.
        QTemporaryDir dir;
        PackageManagerCore core;
        const QByteArray counting
            = "function Component() {}\n"
              "Component.prototype.retranslateUi = function()\n{\n"
              "    var count = Number(component.value(\"Count\", \"0\")) + 1;\n"
              "    component.setValue(\"Count\", String(count));\n"
              "    if (component.name == \"a\" && count > 1)\n"
              "        throw new Error(\"no page to retranslate\");\n}\n";
        Component *a = scriptedComponent(&core, dir.path(), QStringLiteral("a"), counting);
        Component *b = scriptedComponent(&core, dir.path(), QStringLiteral("b"), counting);
        a->loadComponentScript();
        b->loadComponentScript();
        QCOMPARE(b->value(QStringLiteral("Count")), QStringLiteral("1"));

        // Created after the scripts are loaded, so it holds what the change of language writes.
        // The error must be found there, since it is not passed on to the caller.
        LogCapture log("tolv.installer.installlog");
        try {
            core.languageChanged();
        } catch (const Error &error) {
            QFAIL(qPrintable(QLatin1String("thrown: ") + error.message()));
        }
        // a stores its count before it throws, so 2 shows that it was called. b was added after a,
        // so its 2 shows that the loop went on behind the error.
        QCOMPARE(a->value(QStringLiteral("Count")), QStringLiteral("2"));
        QCOMPARE(b->value(QStringLiteral("Count")), QStringLiteral("2"));
        QVERIFY2(log.contains(QLatin1String("no page to retranslate")),
            qPrintable(log.lines().join(QLatin1Char('\n'))));
    }

    void script_createOperationsGetsDefaultsOnce()
    {
        QTemporaryDir dir;
        writeFile(dir.path() + QLatin1String("/tool.sh"), "#!/bin/sh\n");
        BinaryFormatEngineHandler::instance()->registerResource(
            QStringLiteral("installer://scripted/tool.sh"), dir.path() + QLatin1String("/tool.sh"));
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), QStringLiteral("/target"));
        // Inside the script, component.createOperations() must make the default operations and not
        // call the script's own function again. The two Copy calls use both argument forms and
        // give the same operation. The elevated one has no arguments and adds nothing.
        Component *component = scriptedComponent(&core, dir.path(), QStringLiteral("scripted"),
            "function Component() {}\n"
            "Component.prototype.createOperations = function()\n{\n"
            "    component.createOperations();\n"
            "    component.addOperation(\"Mkdir\", [\"/own\"]);\n"
            "    component.addOperation(\"Copy\", \"a\", \"b\");\n"
            "    component.addOperation(\"Copy\", [\"a\", \"b\"]);\n"
            "    component.addElevatedOperation(\"Copy\");\n}\n");
        component->loadComponentScript();
        // The default copy stands first, because the script asks for it first. The closing
        // MinimumProgress comes after the operations of the script.
        QCOMPARE(describe(component->operations()),
            QStringList({ QStringLiteral("Copy installer://scripted/tool.sh /target/tool.sh"),
                QStringLiteral("Mkdir /own"), QStringLiteral("Copy a b"),
                QStringLiteral("Copy a b"), QStringLiteral("MinimumProgress ") }));
    }

    void script_addOperationArgumentCount_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        // The texts 1 to 16, the largest number of arguments that is accepted. With 17 the call
        // must fail, and the script then adds "Mkdir /refused", which makes the refusal visible in
        // the list of operations.
        QStringList sixteen;
        for (int i = 1; i <= 16; ++i)
            sixteen.append(QString::number(i));
        const QString all = QLatin1String("Mkdir ") + sixteen.join(QLatin1Char(' '));
        QTest::newRow("16") << QByteArray("addOperation") << 16 << all;
        QTest::newRow("17") << QByteArray("addOperation") << 17 << "Mkdir /refused";
        QTest::newRow("20") << QByteArray("addOperation") << 20 << "Mkdir /refused";
        QTest::newRow("elevated 16") << QByteArray("addElevatedOperation") << 16 << all;
        QTest::newRow("elevated 17")
            << QByteArray("addElevatedOperation") << 17 << "Mkdir /refused";
    }

    // The engine hands a method no more arguments than its longest overload takes; an operation
    // that silently lost its last arguments would do something else than the script asked.
    void script_addOperationArgumentCount()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, count);
        QFETCH(QString, expected);
        // Builds the rest of the argument list with a leading comma: for a count of 2 the script
        // reads addOperation("Mkdir", "1", "2").
        QByteArray arguments;
        for (int i = 1; i <= count; ++i)
            arguments += ", \"" + QByteArray::number(i) + '"';
        QTemporaryDir dir;
        PackageManagerCore core;
        Component *component = scriptedComponent(&core, dir.path(), QStringLiteral("many"),
            "function Component() {}\n"
            "Component.prototype.createOperations = function()\n{\n"
            "    try {\n"
            "        component."
                + method + "(\"Mkdir\"" + arguments
                + ");\n"
                  "    } catch (e) {\n"
                  "        if (String(e).indexOf(\"Too many arguments for operation "
                  "\\\"Mkdir\\\"\") >= 0)\n"
                  "            component.addOperation(\"Mkdir\", \"/refused\");\n"
                  "    }\n}\n");
        component->loadComponentScript();
        // The script catches the error only to look for the expected message. Any other error
        // would add nothing and leave MinimumProgress alone in the list.
        QCOMPARE(describe(component->operations()),
            QStringList({ expected, QStringLiteral("MinimumProgress ") }));
    }

    // A library error inside a component function that a script called must reach that script
    // as a script error: unwinding the JavaScript engine with it breaks the engine for good.
    void script_libraryErrorReachesTheCallingScript()
    {
        QTemporaryDir dir;
        QVERIFY(registerTruncatedArchive(
            dir.path(), QStringLiteral("installer://damaged/1.0broken.7z")));

        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), QStringLiteral("/target"));
        // The script calls the default creation, which fails on the truncated archive. The Mkdir
        // behind it must not run, as the error leaves the function at that call.
        Component *damaged = scriptedComponent(&core, dir.path(), QStringLiteral("damaged"),
            "function Component() {}\n"
            "Component.prototype.createOperations = function()\n{\n"
            "    component.createOperations();\n"
            "    component.addOperation(\"Mkdir\", \"/not-reached\");\n}\n",
            { { "Version", "1.0" } });
        damaged->loadComponentScript();
        try {
            damaged->operations();
            QFAIL("no error");
        } catch (const Error &error) {
            // Looks for the message anywhere in the text, in contrast to the test without a
            // script, because the error has passed through the script and may have gained text in
            // front.
            QVERIFY2(error.message().contains(QStringLiteral(
                         "Cannot read the archive \"installer://damaged/1.0broken.7z\"")),
                qPrintable(error.message()));
        }

        // A script may catch it like any script error, and the engine goes on working.
        Component *catching = scriptedComponent(&core, dir.path(), QStringLiteral("catching"),
            "function Component() {}\n"
            "Component.prototype.createOperations = function()\n{\n"
            "    try {\n"
            "        component.createOperationsForArchive(\"installer://damaged/1.0broken.7z\");\n"
            "    } catch (e) {\n"
            "        component.addOperation(\"Mkdir\", \"/caught\");\n"
            "    }\n}\n");
        catching->loadComponentScript();
        // Runs on the same core after the first script failed, so it also shows that the engine is
        // still usable. The operation added in the catch block is in the list, with no trace of
        // the failed attempt.
        QCOMPARE(describe(catching->operations()),
            QStringList({ QStringLiteral("Mkdir /caught"), QStringLiteral("MinimumProgress ") }));
    }

    void script_isDefault_data()
    {
        // boxes is the number of messages expected in the log. A script that returns nothing is no
        // error and counts as not default, while anything thrown gives one message.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<int>("boxes");
        QTest::newRow("true") << QByteArray("return true;") << true << 0;
        QTest::newRow("nothing") << QByteArray("") << false << 0;
        QTest::newRow("throws") << QByteArray("throw new Error(\"no\");") << false << 1;
        // The engine gives a thrown value back like a returned one: a thrown text is no answer.
        QTest::newRow("throws text") << QByteArray("throw \"no\";") << false << 1;
        QTest::newRow("throws number") << QByteArray("throw 1;") << false << 1;
        QTest::newRow("throws nothing") << QByteArray("throw undefined;") << false << 1;
    }

    void script_isDefault()
    {
        QFETCH(QByteArray, method);
        QFETCH(bool, expected);
        QFETCH(int, boxes);
        // Answers the error box, so the failing rows do not wait for a user.
        MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("isDefaultError"), QMessageBox::Ok);
        // The message is looked for in the log, and this rule makes sure the category writes its
        // debug lines. The rules hold for the whole process from here on.
        QLoggingCategory::setFilterRules(QStringLiteral("tolv.installer.installlog.debug=true"));
        QTemporaryDir dir;
        PackageManagerCore core;
        Component *component = scriptedComponent(&core, dir.path(), QStringLiteral("d"),
            "function Component() {}\nComponent.prototype.isDefault = function() { " + method
                + " }\n",
            { { "Default", "SCRIPT" } });
        component->loadComponentScript();
        // Created after the script is loaded, so that the count covers the one call of isDefault
        // below.
        LogCapture log("tolv.installer.installlog");
        QCOMPARE(component->isDefault(), expected);
        QCOMPARE(log.lines()
                     .filter(QStringLiteral("isDefaultError : Cannot resolve isDefault in d"))
                     .count(),
            boxes);
    }

    void script_refusedFileName_data()
    {
        QTest::addColumn<bool>("allowUnstable");
        QTest::newRow("error") << false;
        QTest::newRow("unstable") << true;
    }

    void script_refusedFileName()
    {
        // The row decides which of two outcomes is right: the error reaches the caller, or the
        // component becomes unstable and the call returns.
        QFETCH(bool, allowUnstable);
        QTemporaryDir dir;
        PackageManagerCore core;
        core.settings().setAllowUnstableComponents(allowUnstable);
        Component *component = scriptedComponent(
            &core, dir.path(), QStringLiteral("a"), "function Component() {}\n");
        // The helper has written a valid script.qs, and the value is changed afterwards to a name
        // that leads out of the package folder. The refusal is thus about the name and not about
        // the content of a script.
        component->setValue(QStringLiteral("Script"), QStringLiteral("../x"));
        QSignalSpy loaded(component, &Component::loaded);
        try {
            component->loadComponentScript();
            // Reached only if nothing was thrown, which is right just for the row that allows
            // unstable components. The catch block holds the opposite check.
            QVERIFY(allowUnstable);
        } catch (const Error &error) {
            QVERIFY(!allowUnstable);
            QVERIFY2(
                error.message().contains(QStringLiteral("\"../x\"")), qPrintable(error.message()));
        }
        QCOMPARE(component->isUnstable(), allowUnstable);
        // In neither outcome was a script loaded, so the signal must not appear even when the call
        // returns normally.
        QCOMPARE(loaded.count(), 0);
    }

    void script_failingLoad_data()
    {
        QTest::addColumn<bool>("allowUnstable");
        QTest::newRow("error") << false;
        QTest::newRow("unstable") << true;
    }

    // A script that fails to load: the error passes on, or the component and its dependees
    // become unstable and the run goes on.
    void script_failingLoad()
    {
        QFETCH(bool, allowUnstable);
        QTemporaryDir dir;
        PackageManagerCore core;
        core.settings().setAllowUnstableComponents(allowUnstable);
        // The throw stands in the third line of the script, which is the line number in the
        // expected message. Any change to the line breaks of this text has to be carried over to
        // it.
        Component *component = scriptedComponent(&core, dir.path(), QStringLiteral("bad"),
            "function Component()\n{\n    throw new Error(\"broken\");\n}\n");
        // Needs the failing component, so it has to become unstable along with it in the row that
        // allows this.
        Component *dependee
            = makeComponent(&core, QStringLiteral("user"), { { "Dependencies", "bad" } });
        core.appendRootComponent(dependee);
        QSignalSpy found(&core, &PackageManagerCore::unstableComponentFound);
        // The script as its package has it, not the run's temporary copy of it.
        const QString expected = QStringLiteral("Exception while loading the component script "
                                                "\"script.qs\": Error: broken on line number: 3 "
                                                "(component \"bad\")");
        try {
            component->loadComponentScript();
            QVERIFY(allowUnstable);
        } catch (const Error &error) {
            QVERIFY(!allowUnstable);
            QCOMPARE(error.message(), expected);
        }
        QCOMPARE(component->isUnstable(), allowUnstable);
        QCOMPARE(dependee->isUnstable(), allowUnstable);
        // One signal for the failed component, none for the dependee that became unstable through
        // it.
        QCOMPARE(found.count(), allowUnstable ? 1 : 0);
    }

    // An error of a loaded script names the script's file and line and its component.
    void script_failingMethodNamesPackageAndFile()
    {
        QTemporaryDir dir;
        PackageManagerCore core;
        Component *component = scriptedComponent(&core, dir.path(), QStringLiteral("pkg"),
            "function Component()\n{\n}\n\nComponent.prototype.createOperations = function()\n"
            "{\n    throw new Error(\"broken\");\n};\n");
        // Must succeed, because the error lies in a function that is called later. It is that
        // later call which has to name the file and the component.
        component->loadComponentScript();
        try {
            component->createOperations();
            QFAIL("the call did not fail");
        } catch (const Error &error) {
            QCOMPARE(
                error.message(), QStringLiteral("Error: broken (script.qs:7, component \"pkg\")"));
        }
    }

    // Licences, translations and interface files

    void licenses_byUiLanguage_data()
    {
        // The content of each file is its language, so the expected text tells which file was
        // read. The name in front of the bar stays license.txt for all of them: the translated
        // text is filed under the name from the record.
        QTest::addColumn<QByteArray>("language");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("expected");
        const QStringList all = { "license.txt", "license_de-de.txt", "license_de.txt" };
        QTest::newRow("de_DE") << QByteArray("de_DE") << all << "license.txt|de-de";
        QTest::newRow("de") << QByteArray("de") << all << "license.txt|de";
        QTest::newRow("de_DE, only de")
            << QByteArray("de_DE") << QStringList { "license.txt", "license_de.txt" }
            << "license.txt|de";
        QTest::newRow("English first") << QByteArray("en_US:de_DE") << all << "license.txt|en";
        QTest::newRow("no file")
            << QByteArray("de") << QStringList()
            << "error: Cannot open the requested license file \"%1/license.txt\": ";
    }

    void licenses_byUiLanguage()
    {
        QFETCH(QByteArray, language);
        QFETCH(QStringList, files);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        for (const QString &file : files) {
            // For license_de.txt, cutting the first 7 characters and the last 4 leaves "_de", and
            // the content becomes "de". For license.txt nothing is left, and the content is "en".
            const QString tag = file.mid(7).chopped(4);
            writeFile(
                dir.path() + QLatin1Char('/') + file, tag.isEmpty() ? "en" : tag.mid(1).toUtf8());
        }
        // The language is read from the environment when a process starts, so every row needs a
        // process of its own.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TST_COMPONENT_CHILD"), QStringLiteral("license"));
        environment.insert(QStringLiteral("TST_COMPONENT_DIR"), dir.path());
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        // These two variables take precedence over LANG and could be set on the machine that runs
        // the test. Without removing them the result would depend on that machine.
        environment.remove(QStringLiteral("LC_ALL"));
        environment.remove(QStringLiteral("LC_MESSAGES"));
        environment.insert(QStringLiteral("LANGUAGE"), QString::fromLatin1(language));
        child.setProcessEnvironment(environment);
        // Starts this same test program. The variable TST_COMPONENT_CHILD makes its main function
        // run the child in place of the tests.
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(Deadline::Program));
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        // The expected error contains the temporary folder, which is known only now. Texts without
        // the marker are left alone, since arg would warn about them.
        const QString want
            = expected.contains(QLatin1String("%1")) ? expected.arg(dir.path()) : expected;
        // Compares the beginning only, because the error goes on with the text of the operating
        // system for the missing file.
        QVERIFY2(output.startsWith(want),
            qPrintable(output + QLatin1Char('\n') + child.readAllStandardError()));
    }

    void translations_byUiLanguageOrConfiguration_data()
    {
        // The same two files are present in both rows. With nothing configured the UI language
        // de_DE leads to de.qm, and the configured name tolv_fr leads to fr.qm although the UI
        // language is still German.
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first UI language") << QString() << "hallo";
        QTest::newRow("configured") << "tolv_fr"
                                    << "bonjour";
    }

    void translations_byUiLanguageOrConfiguration()
    {
        QFETCH(QString, configured);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(makeQm(dir.path(), QStringLiteral("de"), QStringLiteral("hallo")));
        QVERIFY(makeQm(dir.path(), QStringLiteral("fr"), QStringLiteral("bonjour")));
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TST_COMPONENT_CHILD"), QStringLiteral("translations"));
        environment.insert(QStringLiteral("TST_COMPONENT_DIR"), dir.path());
        environment.insert(QStringLiteral("TST_COMPONENT_TRANSLATIONS"), configured);
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        environment.remove(QStringLiteral("LC_ALL"));
        environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("de_DE"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(Deadline::Program));
        // Compares the whole output, so the child must not print the second text that the damage
        // test asks for.
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), expected);
    }

    // A component's translation comes from a repository: one whose offsets lead out of its
    // blocks is not installed, where the toolkit would follow them at the first translated text.
    void translations_damagedRefused_data()
    {
        // "hallo|hello" means that the translation is installed: the greeting is translated and
        // the unknown context falls back to the source text. "hello|hello" means that it was
        // refused. The intact rows guard against a check that is too strict, also for the chain
        // that lrelease itself writes past the end of the file.
        QTest::addColumn<bool>("compress");
        QTest::addColumn<int>("moreContexts");
        QTest::addColumn<int>("damage");
        QTest::addColumn<QString>("expected");
        QTest::newRow("intact") << false << 0 << 0 << "hallo|hello";
        QTest::newRow("intact, with a context table") << true << 0 << 0 << "hallo|hello";
        QTest::newRow("intact, a context chain running past the file")
            << true << 2 << 0 << "hallo|hello";
        QTest::newRow("context name longer than its block") << false << 0 << 1 << "hello|hello";
        QTest::newRow("context table without buckets") << true << 0 << 2 << "hello|hello";
        QTest::newRow("context chain starting beyond the file") << true << 0 << 3 << "hello|hello";
    }

    void translations_damagedRefused()
    {
        QFETCH(bool, compress);
        QFETCH(int, moreContexts);
        QFETCH(int, damage);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(makeQm(
            dir.path(), QStringLiteral("de"), QStringLiteral("hallo"), compress, moreContexts));
        QFile file(dir.path() + QLatin1String("/de.qm"));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray qm = file.readAll();
        // Finds the content of the messages and of the context table by their tags. The table
        // exists only in files made with compress, which the comparison below confirms, so the
        // kinds of damage 2 and 3 need a row with compress.
        const int messages = qmBlock(qm, 0x69);
        const int contexts = qmBlock(qm, 0x2f);
        QVERIFY(messages > 0);
        QCOMPARE(contexts > 0, compress);
        if (damage == 1) {
            // The pattern is the entry for the context name: the tag 7, the length 8 in four bytes
            // and the eight letters of "greeting", 13 bytes in all. The length has to be given
            // because the text contains zero bytes.
            const int context = qm.indexOf(QByteArray("\x07\0\0\0\x08greeting", 13), messages);
            QVERIFY(context > 0);
            // Overwrites the four bytes of the length behind the tag. The name then claims to be
            // 0x40000000 bytes long, far beyond its block and the file.
            qToBigEndian<quint32>(0x40000000, qm.data() + context + 1);
        } else if (damage == 2) {
            // The table begins with the number of its buckets in two bytes. The file keeps its
            // size and claims to have none.
            qToBigEndian<quint16>(0, qm.data() + contexts);
        } else if (damage == 3) {
            // Every bucket takes two bytes behind the count, so bucket 0 is at offset 2 of the
            // table and bucket 3 at offset 8. All of them are changed, so it does not matter which
            // one a context name leads to.
            const int buckets = qFromBigEndian<quint16>(qm.constData() + contexts);
            for (int bucket = 0; bucket < buckets; ++bucket)
                qToBigEndian<quint16>(0xffff, qm.data() + contexts + 2 + 2 * bucket);
        }
        // readAll left the position at the end of the file. The changed bytes replace the old ones
        // in place, and as the size is the same, nothing of the old content is left behind them.
        QVERIFY(file.seek(0));
        QCOMPARE(file.write(qm), qint64(qm.size()));
        // Writes out the buffered bytes before the child opens the file.
        file.close();

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TST_COMPONENT_CHILD"), QStringLiteral("translations"));
        environment.insert(QStringLiteral("TST_COMPONENT_DIR"), dir.path());
        environment.insert(QStringLiteral("TST_COMPONENT_OTHER_CONTEXT"), QStringLiteral("1"));
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        environment.remove(QStringLiteral("LC_ALL"));
        environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("de_DE"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        // Following a wrong offset may end in a crash or in an endless loop. The time limit
        // catches the loop, and the exit status in the next line catches the crash.
        QVERIFY(child.waitForFinished(Deadline::Hang));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), expected);
        QCOMPARE(child.exitCode(), 0);
    }

    void files_plainNamesOnly_data()
    {
        // The three loaders take their file names from the same kind of source and have to refuse
        // the same name. The number picks the loader in the test.
        QTest::addColumn<int>("kind");
        QTest::newRow("licence") << 0;
        QTest::newRow("interface") << 1;
        QTest::newRow("translation") << 2;
    }

    void files_plainNamesOnly()
    {
        QFETCH(int, kind);
        QTemporaryDir dir;
        // The file that ../x leads to really exists, next to the package folder a. The error must
        // therefore come from the name being refused and not from a file that cannot be found.
        writeFile(dir.path() + QLatin1String("/x"), "outside");
        QDir().mkpath(dir.path() + QLatin1String("/a"));
        PackageManagerCore core;
        std::unique_ptr<Component> component(makeComponent(&core, QStringLiteral("a")));
        QVariantMap license;
        license.insert(QStringLiteral("file"), QStringLiteral("../x"));
        try {
            if (kind == 0)
                component->loadLicenses(
                    dir.path() + QLatin1String("/a/"), { { QStringLiteral("l"), license } });
            else if (kind == 1)
                component->loadUserInterfaces(
                    QDir(dir.path() + QLatin1String("/a")), { QStringLiteral("../x") });
            else
                component->loadTranslations(
                    QDir(dir.path() + QLatin1String("/a")), { QStringLiteral("../x") });
            QFAIL("no error");
        } catch (const Error &error) {
            QVERIFY2(
                error.message().contains(QStringLiteral("\"../x\"")), qPrintable(error.message()));
        }
        // The refused call leaves nothing behind in the component. For the translation row both
        // lists are empty in any case, and the message above is what counts.
        QVERIFY(component->licenses().isEmpty());
        QVERIFY(component->userInterfaces().isEmpty());
    }

    void userInterfaces_loadedAndBroken()
    {
        QTemporaryDir dir;
        writeFile(dir.path() + QLatin1String("/page.ui"), validUi);
        // In a folder of its own, so that the pattern *.ui in the first load meets the valid page
        // only.
        writeFile(dir.path() + QLatin1String("/broken/broken.ui"), "<ui><widget");
        PackageManagerCore core;
        std::unique_ptr<Component> component(makeComponent(&core, QStringLiteral("a")));
        component->loadUserInterfaces(QDir(dir.path()), { QStringLiteral("*.ui") });
        QCOMPARE(component->userInterfaces(), QStringList { QStringLiteral("Page") });
        QWidget *page = component->userInterface(QStringLiteral("Page"));
        QVERIFY(page);
        QVERIFY(page->findChild<QWidget *>(QStringLiteral("input")));
        // The caller may delete a page. The component has to notice this and give a null pointer
        // for the name afterwards, not the address of the deleted widget.
        delete page;
        QVERIFY(!component->userInterface(QStringLiteral("Page")));

        try {
            component->loadUserInterfaces(
                QDir(dir.path() + QLatin1String("/broken")), { QStringLiteral("*.ui") });
            QFAIL("no error");
        } catch (const Error &error) {
            // Only the beginning is compared, as the reason behind the colon comes from the
            // parser. The message names the file without its folder.
            QVERIFY2(error.message().startsWith(
                         QStringLiteral("Cannot load the requested UI file \"broken.ui\": ")),
                qPrintable(error.message()));
        }
    }

    void userInterfaces_ignoredInConsoleRun()
    {
        QTemporaryDir dir;
        // The same unreadable content that gives an error in the test above. The child must report
        // zero widgets and end normally, which shows that the file is not even parsed without a
        // user interface.
        writeFile(dir.path() + QLatin1String("/broken.ui"), "<ui><widget");
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TST_COMPONENT_CHILD"), QStringLiteral("console-ui"));
        environment.insert(QStringLiteral("TST_COMPONENT_DIR"), dir.path());
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(Deadline::Program));
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), QStringLiteral("widgets: 0"));
        QCOMPARE(child.exitCode(), 0);
    }

    void validatePage_withoutNameOrMethod()
    {
        PackageManagerCore core;
        std::unique_ptr<Component> component(makeComponent(&core, QStringLiteral("a")));
        // No callback is set, so there is nothing to object and the page is valid. A name that is
        // set but leads to no function counts as a failed check and not as a missing one.
        QVERIFY(component->validatePage());
        component->setValidatorCallbackName(QStringLiteral("missing"));
        QVERIFY(!component->validatePage());
    }
};

int main(int argc, char **argv)
{
    // Read before any application object exists, because the choice of its class depends on it:
    // the children run as a console program and the tests with widgets. The variable must not be
    // set in the environment from which the tests are started, or no test would run.
    const QByteArray child = qgetenv("TST_COMPONENT_CHILD");
    if (!child.isEmpty()) {
        QCoreApplication app(argc, argv);
        if (child == "license")
            return licenseChild();
        if (child == "translations")
            return translationsChild();
        // Any other value ends here. The test for the console run sets "console-ui".
        return consoleUiChild();
    }
    // A full application, as several tests create widgets. It is created before the test object
    // and lives until qExec has returned, and the return value is the number of failed tests.
    QApplication app(argc, argv);
    tst_Component test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_component.moc"
