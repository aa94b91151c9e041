#include "installer/core/packagemanagercore.h"
#include "installer/platform/platform.h"
#include "lumotools/operations/updateoperation.h"
#include "lumotools/operations/updateoperationfactory.h"

#include <QDomDocument>
#include <QTemporaryDir>
#include <QtTest>

using LumoUpdater::UpdateOperation;

namespace {

class PlainOperation : public UpdateOperation
{
public:
    explicit PlainOperation(Nuvex::PackageManagerCore *core = nullptr)
        : UpdateOperation(core)
    {
        setName(QStringLiteral("Plain"));
    }
    void backup() override { }
    bool performOperation() override { return true; }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
};

class OtherOperation : public PlainOperation
{
public:
    using PlainOperation::PlainOperation;
};

class TestFactory : public GenericFactory<UpdateOperation, QString, Nuvex::PackageManagerCore *>
{
};

QString xmlText(const UpdateOperation &operation)
{
    return operation.toXml().toString(-1);
}

// "name type text" of each stored value; attribute order is the XML writer's and not compared.
QStringList storedValues(const QDomDocument &doc)
{
    QStringList values;
    const QDomElement list = doc.documentElement().firstChildElement("values");
    for (QDomElement e = list.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        values << e.attribute("name") + ' ' + e.attribute("type") + ' ' + e.text();
    return values;
}

} // namespace

class tst_UpdateOperation : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { Nuvex::Platform::setRelocationTarget(QString()); }

    void undoSeparator_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("perform");
        QTest::addColumn<QStringList>("undo");

        QTest::newRow("no separator")
            << QStringList { "a", "b" } << QStringList { "a", "b" } << QStringList();
        QTest::newRow("trailing separator")
            << QStringList { "a", "UNDOOPERATION" } << QStringList { "a" } << QStringList();
        QTest::newRow("leading separator")
            << QStringList { "UNDOOPERATION", "x" } << QStringList() << QStringList { "x" };
        QTest::newRow("second separator is an undo argument") << QStringList { "a", "UNDOOPERATION",
            "x", "UNDOOPERATION" } << QStringList { "a" } << QStringList { "x", "UNDOOPERATION" };
        QTest::newRow("case matters") << QStringList { "a", "undooperation", "x" }
                                      << QStringList { "a", "undooperation", "x" } << QStringList();
    }

    void undoSeparator()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, perform);
        QFETCH(QStringList, undo);
        PlainOperation operation;
        operation.setArguments(arguments);
        QCOMPARE(operation.parsePerformOperationArguments(), perform);
        QCOMPARE(operation.parseUndoOperationArguments(), undo);
    }

    void undoArguments_emptyWhileRunFailedOrCanceled_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("empty");
        QTest::newRow("failure") << int(Nuvex::PackageManagerCore::Failure) << true;
        QTest::newRow("canceled") << int(Nuvex::PackageManagerCore::Canceled) << true;
        QTest::newRow("running") << int(Nuvex::PackageManagerCore::Running) << false;
        QTest::newRow("success") << int(Nuvex::PackageManagerCore::Success) << false;
    }

    void undoArguments_emptyWhileRunFailedOrCanceled()
    {
        QFETCH(int, status);
        QFETCH(bool, empty);
        Nuvex::PackageManagerCore core;
        core.setStatus(Nuvex::PackageManagerCore::Status(status));
        PlainOperation operation(&core);
        operation.setArguments({ "a", "UNDOOPERATION", "x" });
        QCOMPARE(operation.parseUndoOperationArguments().isEmpty(), empty);
    }

    void checkArgumentCount_data()
    {
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");

        QTest::newRow("exactly")
            << 1 << 1 << QString() << QStringList()
            << "Invalid arguments in Plain: 0 arguments given, exactly 1 arguments expected.";
        QTest::newRow("not more than")
            << 0 << 1 << QString() << QStringList { "a", "b" }
            << "Invalid arguments in Plain: 2 arguments given, not more than 1 arguments "
               "expected.";
        QTest::newRow("or") << 2 << 3 << QString() << QStringList { "a" }
                            << "Invalid arguments in Plain: 1 arguments given, 2 or 3 arguments "
                               "expected.";
        QTest::newRow("to") << 2 << 5 << QString() << QStringList { "a" }
                            << "Invalid arguments in Plain: 1 arguments given, 2 to 5 arguments "
                               "expected.";
        QTest::newRow("at least") << 2 << INT_MAX << QString() << QStringList { "a" }
                                  << "Invalid arguments in Plain: 1 arguments given, at least 2 "
                                     "arguments expected.";
        QTest::newRow("exactly zero")
            << 0 << 0 << QString() << QStringList { "a" }
            << "Invalid arguments in Plain: 1 arguments given, exactly 0 arguments expected.";
        QTest::newRow("with form")
            << 2 << 3 << "<a> <b>" << QStringList { "a", "UNDOOPERATION", "b" }
            << "Invalid arguments in Plain: 1 arguments given, 2 or 3 arguments expected in the "
               "form: <a> <b>.";
        QTest::newRow("never fails")
            << 0 << INT_MAX << QString() << QStringList { "a", "b" } << QString();
    }

    void checkArgumentCount()
    {
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(QString, message);
        QFETCH(QStringList, arguments);
        QFETCH(QString, description);
        PlainOperation operation;
        operation.setArguments(arguments);
        QCOMPARE(operation.checkArgumentCount(minimum, maximum, description), message.isEmpty());
        QCOMPARE(operation.error(), message.isEmpty() ? 0 : 1);
        QCOMPARE(operation.errorString(), message);
    }

    void setError_nullTextKeepsEmptyTextClears()
    {
        PlainOperation operation;
        operation.setError(128, QStringLiteral("broken"));
        operation.setError(1);
        QCOMPARE(operation.error(), 1);
        QCOMPARE(operation.errorString(), QStringLiteral("broken"));
        operation.setError(0, QLatin1String(""));
        QCOMPARE(operation.errorString(), QString());
    }

    void argumentKeyValue_firstMatchWins()
    {
        PlainOperation operation;
        operation.setArguments({ "Key=x", "key", "key=a", "UNDOOPERATION", "key=b", "empty=" });
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression("There are multiple keys in the arguments calling "
                               "\"Plain\". Only the first found \"key\" is used"));
        QCOMPARE(operation.argumentKeyValue(QStringLiteral("key")), QStringLiteral("a"));
        QCOMPARE(
            operation.argumentKeyValue(QStringLiteral("empty"), QStringLiteral("d")), QString(""));
        QCOMPARE(operation.argumentKeyValue(QStringLiteral("none"), QStringLiteral("d")),
            QStringLiteral("d"));
    }

    void deleteFileNowOrLater_refusesDirectory()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath("folder");
        QVERIFY(QDir().mkpath(folder + "/inner"));
        PlainOperation operation;
        QString error;
        QVERIFY(!operation.deleteFileNowOrLater(folder, &error));
        QCOMPARE(error, QString("Cannot delete \"%1\": it is a directory, not a file.").arg(folder));
        QVERIFY(QFileInfo(folder + "/inner").isDir());
        QVERIFY(operation.filesForDelayedDeletion().isEmpty());
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList { "folder" });

        // A link to a folder is a link: it goes, the folder stays.
        QVERIFY(QFile::link(folder, dir.filePath("link")));
        QVERIFY(operation.deleteFileNowOrLater(dir.filePath("link")));
        QVERIFY(!QFileInfo(dir.filePath("link")).isSymLink());
        QVERIFY(QFileInfo(folder + "/inner").isDir());
    }

    void deleteFileNowOrLater_missingOrEmptyIsDone()
    {
        QTemporaryDir dir;
        PlainOperation operation;
        QVERIFY(operation.deleteFileNowOrLater(QString()));
        QVERIFY(operation.deleteFileNowOrLater(dir.filePath("missing")));
        QVERIFY(operation.filesForDelayedDeletion().isEmpty());

        QFile file(dir.filePath("busy"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(operation.deleteFileNowOrLater(file.fileName()));
        QVERIFY(!QFileInfo::exists(file.fileName()));
        QVERIFY(operation.filesForDelayedDeletion().isEmpty());
    }

    void destructor_handsDelayedFilesToCore()
    {
        Nuvex::PackageManagerCore core;
        {
            PlainOperation operation(&core);
            operation.registerForDelayedDeletion({ "/x/a.tmpDelete.abc" });
        }
        QCOMPARE(core.filesForDelayedDeletion(), QStringList { "/x/a.tmpDelete.abc" });
    }

    void toXml_storesArgumentsRelocatedAndValues()
    {
        Nuvex::PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), QStringLiteral("/Apps/Tool"));
        auto *operation
            = LumoUpdater::UpdateOperationFactory::instance().create(QStringLiteral("Copy"), &core);
        QScopedPointer<UpdateOperation> guard(operation);
        operation->setArguments({ "/Apps/Tool/a.txt", "/Apps/Tool/b.txt" });
        operation->setValue(QStringLiteral("component"), QStringLiteral("A"));
        operation->setValue(QStringLiteral("backupOfExistingDestination"),
            QStringLiteral("/Apps/Tool/b.txt.abcdef"));

        const QDomDocument doc = operation->toXml();
        QVERIFY(xmlText(*operation)
                    .startsWith(QStringLiteral("<operation><arguments>"
                                               "<argument>@RELOCATABLE_PATH@/a.txt</argument>"
                                               "<argument>@RELOCATABLE_PATH@/b.txt</argument>"
                                               "</arguments><values>")));
        QCOMPARE(storedValues(doc), QStringList { "component QString A" });
        // The backup value stays on the operation itself.
        QVERIFY(operation->hasValue(QStringLiteral("backupOfExistingDestination")));
    }

    void relocation_data()
    {
        QTest::addColumn<QString>("targetDir");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("written");

        QTest::newRow("target itself") << "/opt/app"
                                       << "/opt/app"
                                       << "@RELOCATABLE_PATH@";
        QTest::newRow("below") << "/opt/app"
                               << "/opt/app/x/../y"
                               << "@RELOCATABLE_PATH@/y";
        // A longer folder name is another folder, not a path below the target directory.
        QTest::newRow("longer name") << "/opt/app"
                                     << "/opt/application"
                                     << "/opt/application";
        QTest::newRow("elsewhere") << "/opt/app"
                                   << "/usr/bin"
                                   << "/usr/bin";
        QTest::newRow("no target") << ""
                                   << "/opt/app/x"
                                   << "/opt/app/x";
    }

    void relocation()
    {
        QFETCH(QString, targetDir);
        QFETCH(QString, argument);
        QFETCH(QString, written);
        Nuvex::PackageManagerCore core;
        if (!targetDir.isEmpty())
            core.setValue(QStringLiteral("TargetDir"), targetDir);
        PlainOperation operation(&core);
        operation.setArguments({ argument });
        const QDomDocument doc = operation.toXml();
        QCOMPARE(doc.documentElement().firstChildElement("arguments").text(), written);
    }

    void toXml_withoutCoreRelocatesNothing()
    {
        PlainOperation operation;
        operation.setArguments({ "/opt/app/x" });
        QVERIFY(xmlText(operation).contains("<argument>/opt/app/x</argument>"));
    }

    void toXml_freshOperationWritesEmptyValuesOnlyBeforeRoundTrip()
    {
        PlainOperation operation;
        QCOMPARE(
            xmlText(operation), QStringLiteral("<operation><arguments/><values/></operation>"));
        PlainOperation readBack;
        QVERIFY(readBack.fromXml(xmlText(operation)));
        QVERIFY(!readBack.hasValue(QStringLiteral("installer")));
        QCOMPARE(xmlText(readBack), QStringLiteral("<operation><arguments/></operation>"));
    }

    void roundTrip_keepsEveryValueType()
    {
        QTemporaryDir relocated;
        Nuvex::Platform::setRelocationTarget(relocated.path());
        Nuvex::PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), QStringLiteral("/opt/app"));

        PlainOperation operation(&core);
        operation.setArguments({ "/opt/app/bin", "plain", "UNDOOPERATION", "/opt/app" });
        operation.setValue("string", QStringLiteral("/opt/app/file"));
        operation.setValue("bool", true);
        operation.setValue("int", 5);
        operation.setValue("list", QStringList { "/opt/app/a", "/elsewhere" });
        operation.setValue("variantList", QVariantList { 1, QStringLiteral("/opt/app/v") });
        operation.setValue("map", QVariantMap { { "A.txt", QStringLiteral("text") } });
        operation.setValue("byteArray", QByteArray("/opt/app/bytes"));

        const QString xml = xmlText(operation);
        const QStringList stored = storedValues(operation.toXml());
        QVERIFY(stored.contains("bool bool true"));
        QVERIFY(stored.contains("int int 5"));
        QVERIFY(stored.contains("string QString @RELOCATABLE_PATH@/file"));

        PlainOperation readBack;
        QVERIFY(readBack.fromXml(xml));
        const QString r = relocated.path();
        QCOMPARE(readBack.arguments(), QStringList({ r + "/bin", "plain", "UNDOOPERATION", r }));
        QCOMPARE(readBack.value("string"), QVariant(r + "/file"));
        QCOMPARE(readBack.value("bool"), QVariant(true));
        QCOMPARE(readBack.value("int"), QVariant(5));
        QCOMPARE(readBack.value("list"), QVariant(QStringList { r + "/a", "/elsewhere" }));
        QCOMPARE(readBack.value("variantList"),
            QVariant(QVariantList { 1, QStringLiteral("/opt/app/v") }));
        QCOMPARE(
            readBack.value("map"), QVariant(QVariantMap { { "A.txt", QStringLiteral("text") } }));
        // Written relocated, read back unrelocated: only texts, lists and arguments move.
        QCOMPARE(readBack.value("byteArray"), QVariant(QByteArray("@RELOCATABLE_PATH@/bytes")));
        QVERIFY(!readBack.hasValue(QStringLiteral("installer")));
    }

    void fromXml_skipsForeignNodesAndUnknownTypes()
    {
        PlainOperation operation;
        QVERIFY(operation.fromXml(QStringLiteral(
            "<op><!-- c --><arguments>t<argument>a</argument><other>x</other></arguments>"
            "<values><value name=\"n\" type=\"int\">5</value><junk/>"
            "<value name=\"n\" type=\"int\">6</value></values></op>")));
        QCOMPARE(operation.arguments(), QStringList { "a" });
        QCOMPARE(operation.value("n"), QVariant(6));
    }

    void fromXml_brokenTextChangesNothing()
    {
        PlainOperation operation;
        operation.setArguments({ "keep" });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Error parsing xml error="));
        QVERIFY(!operation.fromXml(QStringLiteral("<operation><arguments>")));
        QCOMPARE(operation.arguments(), QStringList { "keep" });
        QVERIFY(operation.hasValue(QStringLiteral("installer")));
    }

    void factory_makesBasicOperationsByExactName()
    {
        auto &factory = LumoUpdater::UpdateOperationFactory::instance();
        for (const char *name :
            { "Copy", "Move", "Delete", "Mkdir", "Rmdir", "AppendFile", "PrependFile" }) {
            QVERIFY2(factory.containsProduct(name), qPrintable(name));
            QScopedPointer<UpdateOperation> operation(factory.create(name, nullptr));
            QVERIFY(operation);
            QCOMPARE(operation->name(), name);
            QCOMPARE(operation->packageManager(), nullptr);
        }
        QVERIFY(!factory.create(QStringLiteral("copy"), nullptr));
        QVERIFY(!factory.create(QStringLiteral("COPY"), nullptr));
        QVERIFY(!factory.containsProduct(QStringLiteral("Extract")));
    }

    void genericFactory_laterRegistrationReplaces()
    {
        TestFactory factory;
        factory.registerProduct<PlainOperation>(QStringLiteral("X"));
        QScopedPointer<UpdateOperation> first(factory.create(QStringLiteral("X"), nullptr));
        QVERIFY(!dynamic_cast<OtherOperation *>(first.data()));
        factory.registerProduct<OtherOperation>(QStringLiteral("X"));
        QScopedPointer<UpdateOperation> second(factory.create(QStringLiteral("X"), nullptr));
        QVERIFY(dynamic_cast<OtherOperation *>(second.data()));
    }
};

QTEST_GUILESS_MAIN(tst_UpdateOperation)
#include "tst_updateoperation.moc"
