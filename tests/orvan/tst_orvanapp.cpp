// The start-up context's helpers, in a process whose application object is the context itself,
// built over a command line of the test's own choosing.

#include "orvanapp.h"
#include "sandrelfixtures.h"

#include "installer/interaction/messageboxhandler.h"
#include "installer/system/errors.h"

#include <QtTest>

namespace {

// The context with a core the test chooses; it owns the core as the real front ends do.
class Probe : public OrvanApp<QCoreApplication>
{
public:
    using OrvanApp<QCoreApplication>::OrvanApp;
    // Runs when main returns, after qExec is done, so no test slot sees the core deleted.
    ~Probe() override { delete m_core; }

    // The argument must come from new and must not be the core already held, because the old core
    // is deleted before the pointer is replaced.
    void setCore(Nuvex::PackageManagerCore *core)
    {
        delete m_core;
        m_core = core;
    }
};

// Points to the local object in main and is set before qExec starts; every slot reaches the
// context through it.
Probe *s_app = nullptr;

} // namespace

class tst_OrvanApp : public QObject
{
    Q_OBJECT

private slots:
    // The expected pairs come from the command line built in main: "Key=a=b" splits at its first
    // =, the later "Dup=2" replaces "Dup=1", "Empty=" keeps its key with an empty value, and
    // "list" and "word" have no = and give no entry.
    void userArguments_valueIsEverythingAfterTheFirstEquals()
    {
        const QHash<QString, QString> expected { { "Key", "a=b" }, { "Dup", "2" }, { "Empty", "" },
            { "Url", "https://h/p?x=1&y=2" } };
        QCOMPARE(s_app->userArguments(), expected);
    }

    void repositories_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("only commas") << "," << QStringList();
        QTest::newRow("empty") << "" << QStringList();
        // Splitting at the commas gives five parts, three of them empty; "a" and "b" remain in
        // their order.
        QTest::newRow("empty parts dropped") << ",a,,b," << QStringList { "a", "b" };
    }

    void repositories()
    {
        QFETCH(QString, value);
        QFETCH(QStringList, entries);
        QCOMPARE(s_app->repositories(value), entries);
    }

    // The first entry of each row must be valid and name Yes, No, Ok or Cancel, since the test
    // looks up that entry's answer even when a later entry fails. Its identifier differs from row
    // to row, so an answer left by an earlier row cannot satisfy a later one.
    void setMessageBoxAutomaticAnswers_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QString>("error");

        QTest::newRow("known buttons") << QStringList { "first=Yes", "second=Cancel" } << "";
        QTest::newRow("text after a second = is no part of the button")
            << QStringList { "third=Ok=extra" } << "";
        QTest::newRow("lower case button; earlier answers stay")
            << QStringList { "fourth=No", "fifth=yes" } << "Invalid button value QMessageBox::yes ";
        QTest::newRow("entry without =")
            << QStringList { "sixth=Yes", "x" } << "Incorrect arguments for auto-answer";
        QTest::newRow("not a button") << QStringList { "seventh=Yes", "y=Maybe" }
                                      << "Invalid button value QMessageBox::Maybe ";
    }

    void setMessageBoxAutomaticAnswers()
    {
        QFETCH(QStringList, answers);
        QFETCH(QString, error);

        QCOMPARE(s_app->setMessageBoxAutomaticAnswers(answers), error);
        const QString first = answers.constFirst();
        // For "third=Ok=extra", mid leaves "Ok=extra" and section cuts it to "Ok".
        const QString button = first.mid(first.indexOf('=') + 1).section('=', 0, 0);
        const QMessageBox::StandardButton expected = button == QLatin1String("Yes")
            ? QMessageBox::Yes
            : button == QLatin1String("No") ? QMessageBox::No
            : button == QLatin1String("Ok") ? QMessageBox::Ok
                                            : QMessageBox::Cancel;
        // An answered box is never shown and never reads the console.
        QCOMPARE(Nuvex::MessageBoxHandler::question(nullptr, first.section('=', 0, 0), "t", "x",
                     QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel),
            expected);
    }

    // The path is the --script value from main. It names no file, so the test shows that the
    // option is returned as given, with no fallback to another script.
    void controlScript_optionWinsEvenWhenMissing()
    {
        QCOMPARE(s_app->controlScript(), QStringLiteral("/nonexistent/control.qs"));
    }

    void binaryFile_isTheExecutable()
    {
        QCOMPARE(s_app->binaryFile(), QCoreApplication::applicationFilePath());
        // The test executable stands in for a file without a matching data file: the call has to
        // throw, not return some path.
        QVERIFY_EXCEPTION_THROWN(s_app->datFile(s_app->binaryFile()), Nuvex::Error);
    }

    void lockFile_isNamedAfterTheApplication()
    {
        QCOMPARE(OrvanAppText::lockFilePath(),
            QDir::tempPath() + QLatin1Char('/') + QCoreApplication::applicationName()
                + QLatin1String("1234865.lock"));
        // The comparison above would hold for any application name; this one pins the literal
        // name, so renaming the application breaks it.
        QVERIFY(OrvanAppText::lockFilePath().endsWith(QLatin1String("/tst_orvanapp1234865.lock")));
    }

    // An empty file and a missing one come before the compiled resource in the collection. If
    // registering stopped at either of them, the files under :/metadata could not be opened below.
    void registerMetaResources_registersCompiledResources()
    {
        QTemporaryDir dir;
        const QString error = SandrelFixtures::makeMetaResource(dir.path(), dir.filePath("block"),
            "<Installer><Name>Probe</Name></Installer>",
            { { "extra/file.txt", QByteArray("extra content") } });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(SandrelFixtures::writeFile(dir.filePath("block/empty"), QByteArray()).isEmpty());

        Nuvex::ResourceCollection collection(Nuvex::BinaryContent::MetaResourcesCollection);
        collection.appendResource(
            QSharedPointer<Nuvex::Resource>::create(dir.filePath("block/empty")));
        collection.appendResource(
            QSharedPointer<Nuvex::Resource>::create(dir.filePath("block/missing")));
        // Held in its own variable so that its open state can be checked after the registration.
        const auto compiled
            = QSharedPointer<Nuvex::Resource>::create(dir.filePath("block/meta.rcc"));
        collection.appendResource(compiled);

        s_app->registerMetaResources(collection);
        // Registered bytes stay valid after the file is gone: the context keeps them.
        QVERIFY(QFile::remove(dir.filePath("block/meta.rcc")));
        QFile config(":/metadata/installer-config/config.xml");
        QVERIFY(config.open(QIODevice::ReadOnly));
        QCOMPARE(config.readAll(), QByteArray("<Installer><Name>Probe</Name></Installer>"));
        QFile extra(":/metadata/extra/file.txt");
        QVERIFY(extra.open(QIODevice::ReadOnly));
        QCOMPARE(extra.readAll(), QByteArray("extra content"));
        // A resource that was closed before is closed again.
        QVERIFY(!compiled->isOpen());
    }
};

// The test's own argc and argv go only to qExec, so test options still work and the context never
// sees them.
int main(int argc, char **argv)
{
    // The context parses its own command line: a command run with key=value arguments.
    QByteArrayList arguments { argv[0], "--script", "/nonexistent/control.qs", "list", "Key=a=b",
        "Dup=1", "Dup=2", "Empty=", "Url=https://h/p?x=1&y=2", "word" };
    // QCoreApplication keeps a reference to the count and uses the argument array for its whole
    // life, so both are declared before app and outlive it.
    int probeArgc = arguments.size();
    QVector<char *> probeArgv;
    for (QByteArray &argument : arguments)
        probeArgv.append(argument.data());
    // Ends the array with a null pointer as a real argv does; probeArgc, taken earlier, stays at
    // 10 and does not count it.
    probeArgv.append(nullptr);

    Probe app(probeArgc, probeArgv.data());
    s_app = &app;
    app.setCore(new Nuvex::PackageManagerCore);
    tst_OrvanApp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_orvanapp.moc"
