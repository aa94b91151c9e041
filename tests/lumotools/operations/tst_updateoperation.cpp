/*
 * Checks how an update operation stores its arguments and values as XML, reads them back, and
 * treats damaged or odd input. Much of it compares two routes to one result: text against document
 * tree, bytes against text, a record still waiting to be decoded against a decoded one. Small
 * operation classes at the top make the base class usable and count decodings, and helper
 * functions build records byte by byte or put their attributes in a fixed order. The relocation
 * target and the operation factory belong to the whole process, so the former is reset after each
 * test and the tests that extend the latter come last.
 */
#include "installer/core/packagemanagercore.h"
#include "installer/platform/platform.h"
#include "installer/startup/init.h"
#include "lumotools/operations/updateoperation.h"
#include "lumotools/operations/updateoperationfactory.h"
#include "lumotools/operations/updateoperationtext.h"
#include "lumotools/repository/domreader.h"
#include "xmlmutations.h"

#include <QBitArray>
#include <QDataStream>
#include <QDomDocument>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSemaphore>
#include <QLineF>
#include <QRect>
#include <QUuid>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

using LumoUpdater::UpdateOperation;

namespace {

// The smallest concrete operation: its backup does nothing and its three steps report success
// without doing anything. What a test sees through it is therefore the behaviour of the base
// class: argument parsing, values, errors, and the writing and reading of records.
class PlainOperation : public UpdateOperation
{
public:
    // The core may be null. Without one there is no target directory, so paths are written as they
    // stand, and the run's status cannot empty the undo arguments. When a core is given, it has to
    // outlive the operation, because the destructor hands it the files to be deleted later.
    explicit PlainOperation(Nuvex::PackageManagerCore *core = nullptr)
        : UpdateOperation(core)
    {
        // The name is part of the messages the tests wait for, such as "Invalid arguments in
        // Plain" and "Cannot read the stored operation Plain". Changing it here means changing
        // those texts too.
        setName(QStringLiteral("Plain"));
    }
    void backup() override { }
    bool performOperation() override { return true; }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
};

// Counts how often a record is decoded, and changes what it read as an override of fromXml may:
// the value it sets is one it says it does not keep as stored.
class CountingOperation : public PlainOperation
{
public:
    // Overrides the decoding step that readRecord() either runs at once or puts off until
    // something needs the decoded operation, so the counter shows when and how often that happens.
    bool fromXml(const QString &xml) override
    {
        // Counted before the base class tries to read, so a refused record counts as well. The
        // test of deferred records relies on this: it expects one read for a damaged record, which
        // shows that it was decoded, and refused, at once.
        ++reads;
        if (!PlainOperation::fromXml(xml))
            return false;
        // WrittenRecord stores "stored" under this name. A test that gets "override" knows that
        // the value came through this method, while "stored" would mean that it was taken from the
        // raw text past the override.
        setValue(QStringLiteral("readBy"), QStringLiteral("override"));
        return true;
    }

    // Atomic because two threads may ask for the decoded record at once. If both did decode it,
    // increments of a plain int would be a data race and could lose the second count, which is the
    // very thing the thread test looks for.
    std::atomic<int> reads { 0 };

protected:
    // Answers false for the one value that fromXml() replaces. That tells the base class not to
    // answer for it from the undecoded text: asking for "readBy" decodes the record, while asking
    // for "flag" or "count" in WrittenRecord does not.
    bool readKeepsValue(const QString &key) const override
    {
        return key != QLatin1String("readBy");
    }
};

// A record in the writer's form whose every value reads from its text: its decoding waits.
const char *const WrittenRecord = "<operation>\n"
                                  " <arguments>\n"
                                  "  <argument>@RELOCATABLE_PATH@/src</argument>\n"
                                  "  <argument>/dst &amp; &lt;more&gt;</argument>\n"
                                  " </arguments>\n"
                                  " <values>\n"
                                  "  <value name=\"component\" type=\"QString\">A</value>\n"
                                  "  <value name=\"backupOfExistingDestination\" "
                                  "type=\"QString\">/dst.bak</value>\n"
                                  "  <value name=\"backupOfExistingFile\" "
                                  "type=\"QString\">/f.bak</value>\n"
                                  "  <value name=\"path\" "
                                  "type=\"QString\">@RELOCATABLE_PATH@/sub</value>\n"
                                  "  <value name=\"flag\" type=\"bool\">true</value>\n"
                                  "  <value name=\"count\" type=\"int\">7</value>\n"
                                  "  <value name=\"notANumber\" type=\"int\">x</value>\n"
                                  "  <value name=\"day\" type=\"QDate\">no day</value>\n"
                                  "  <value name=\"escaped\" "
                                  "type=\"QString\">&lt;&amp;&gt;&quot;&apos;</value>\n"
                                  "  <value name=\"a&amp;b\" type=\"QString\">amp</value>\n"
                                  "  <value name=\"twice\" type=\"QString\">first</value>\n"
                                  "  <value name=\"twice\" type=\"QString\">second</value>\n"
                                  "  <value name=\"readBy\" type=\"QString\">stored</value>\n"
                                  " </values>\n"
                                  "</operation>\n";

// Changes the component as it reads a record, and says so: the component a record names is then
// known only by decoding it.
class ComponentChangingOperation : public CountingOperation
{
public:
    // Runs the counting override first, so a decoding still adds one to reads and still sets
    // "readBy" before the component is changed.
    bool fromXml(const QString &xml) override
    {
        if (!CountingOperation::fromXml(xml))
            return false;
        // The component just read gets an exclamation mark, so "A" becomes "A!" and the number 5
        // becomes the text "5!". A record without a component gives "!", since an invalid variant
        // converts to an empty string. The value is asked for while the decoding is still under
        // way, and that must not start a second one: the component test expects a single read.
        setValue(QStringLiteral("component"), value(QStringLiteral("component")).toString() + "!");
        return true;
    }

protected:
    bool readKeepsValue(const QString &key) const override
    {
        // Adds the component to the names the base class already excludes. Without the second half
        // of the condition, "readBy" would again pass as kept although the inherited fromXml()
        // still changes it.
        return key != QLatin1String("component") && CountingOperation::readKeepsValue(key);
    }
};

// A type of its own, so that dynamic_cast can tell which of two registrations under the same name
// made a product. The inherited constructor takes the core pointer that the factory passes on.
class OtherOperation : public PlainOperation
{
public:
    using PlainOperation::PlainOperation;
};

// A separate factory for the registration test, so that replacing a product there leaves the
// shared instance of UpdateOperationFactory as it is for the other tests.
class TestFactory : public GenericFactory<UpdateOperation, QString, Nuvex::PackageManagerCore *>
{
};

// The core of the stored-form table's operations: its target is where their paths lie, and the
// records they read back are relocated to a folder of their own.
struct RowCore
{
    // Both members exist by the time this body runs, so the path of the temporary folder can be
    // used. The relocation target set here is not undone when the object goes; the cleanup() of
    // the test class does that after each row.
    RowCore()
    {
        Nuvex::Platform::setRelocationTarget(relocated.path());
        // With this target directory the base form writes "/opt/app/sub/file" as
        // "@RELOCATABLE_PATH@/sub/file", while "/opt/application" stays as it is, being another
        // folder.
        core.setValue(QStringLiteral("TargetDir"), QStringLiteral("/opt/app"));
    }

    QTemporaryDir relocated;
    Nuvex::PackageManagerCore core;
};

// The operation that a row of the stored-form table describes; null for an unknown kind.
std::unique_ptr<UpdateOperation> operationOfRow(Nuvex::PackageManagerCore *core)
{
    // The fetch macros look their columns up by name in the current data row. This function can
    // therefore be called only from a test whose data function adds "kind", "arguments", "values"
    // and "keepCoreValue" with exactly these types.
    QFETCH(QString, kind);
    QFETCH(QStringList, arguments);
    QFETCH(QVariantMap, values);
    QFETCH(bool, keepCoreValue);
    std::unique_ptr<UpdateOperation> operation(
        LumoUpdater::UpdateOperationFactory::instance().create(kind, core));
    if (!operation)
        return operation;
    // A new operation holds a value named "installer" that is never written but still makes the
    // writer put out an empty values element. Clearing it lets a row cover the other case, an
    // operation that has no values at all.
    if (!keepCoreValue)
        operation->clearValue(QStringLiteral("installer"));
    operation->setArguments(arguments);
    // The values are set after the core's value is cleared, so a row that brings its own
    // "installer" value would keep it.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        operation->setValue(it.key(), it.value());
    return operation;
}

// An indentation of -1 makes QDomDocument write no line breaks or blanks between elements. The
// whole record is then one line that can be compared with a literal or searched for a part.
QString xmlText(const UpdateOperation &operation)
{
    return operation.toXml().toString(-1);
}

// The data-stream bytes that the given writer produces, as records store values.
template <typename Write>
QByteArray streamed(Write write)
{
    // The callback writes into a stream over the returned array, so a test can build a value piece
    // by piece, including pieces that no proper writer would produce.
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // The layout of a streamed variant depends on the stream version. Pinning it keeps the
    // hand-made headers in step with what the reader expects, whatever version the library would
    // use by default.
    stream.setVersion(QDataStream::Qt_5_15);
    write(stream);
    return bytes;
}

// The start of a streamed variant: its type and its null flag.
QByteArray variantHeader(quint32 type)
{
    // Gives five bytes: the type number as four bytes, most significant first, and a zero that
    // says the value is not null. What follows depends on the type, for example countOf(1) and one
    // entry for a list.
    return streamed([type](QDataStream &s) { s << type << qint8(0); });
}

// Four bytes, most significant first. Lists and maps start with such a number as their count of
// entries, strings and byte arrays as their length in bytes. The damage tests put a number here
// that the bytes after it do not bear out.
QByteArray countOf(quint32 count)
{
    return streamed([count](QDataStream &s) { s << count; });
}

// The document text with the attributes of every start tag in name order: the XML writer keeps
// them in a hash, so their order changes from run to run.
QString withSortedAttributes(const QString &xml)
{
    // Matches a start tag that has at least one attribute; a tag without any is copied as ordinary
    // text. An attribute value may hold anything but a double quote, so a raw apostrophe or ">"
    // inside it does not end the match early.
    static const QRegularExpression tag(QStringLiteral("<([A-Za-z]+)((?: [a-z]+=\"[^\"]*\")+)"));
    static const QRegularExpression attribute(QStringLiteral(" [a-z]+=\"[^\"]*\""));
    QString result;
    // Position up to which the input has been copied. For each tag the text since then is added
    // unchanged, then the tag's name with its attributes sorted: <value type="int" name="n">5
    // becomes <value name="n" type="int">5. A match ends before the closing ">" or "/>", which is
    // then copied along with the text after it.
    int done = 0;
    auto tags = tag.globalMatch(xml);
    while (tags.hasNext()) {
        const QRegularExpressionMatch match = tags.next();
        QStringList attributes;
        auto it = attribute.globalMatch(match.captured(2));
        while (it.hasNext())
            attributes << it.next().captured(0);
        // Each captured attribute keeps its leading blank, so the sorted ones can be joined with
        // nothing between them and still give well-formed markup.
        attributes.sort();
        result += xml.mid(done, match.capturedStart() - done) + '<' + match.captured(1)
            + attributes.join(QString());
        done = match.capturedEnd();
    }
    return result + xml.mid(done);
}

// A record with one argument and one value of the given type and stored text.
QString recordWithValue(const QString &type, const QString &text)
{
    // The argument "stored" differs from the "before" that tests set beforehand, so the arguments
    // alone show whether a record was taken. The arg() call with two texts fills both places in
    // one pass, and a percent sign in the first text is not mistaken for a place to fill.
    return QStringLiteral("<operation><arguments><argument>stored</argument></arguments><values>"
                          "<value name=\"x\" type=\"%1\">%2</value></values></operation>")
        .arg(type, text);
}

// "name type text" of each stored value; attribute order is the XML writer's and not compared.
QStringList storedValues(const QDomDocument &doc)
{
    // A value of type QString named "component" with the text A gives "component QString A". A
    // record without a values element gives an empty list, because stepping into a null element
    // yields null elements.
    QStringList values;
    const QDomElement list = doc.documentElement().firstChildElement("values");
    for (QDomElement e = list.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        values << e.attribute("name") + ' ' + e.attribute("type") + ' ' + e.text();
    return values;
}

} // namespace

// Each test with a _data twin runs once for every row that the twin adds, and Qt Test runs the
// slots in the order they are declared. That order matters here: the last tests register further
// operations in the factory that the whole process shares, which earlier tests expect to hold the
// basic ones.
class tst_UpdateOperation : public QObject
{
    Q_OBJECT

    // Reads the text as a record directly and through the document tree, and compares what the
    // two give; a difference prints the text, percent-encoded, under the context given.
    static void compareReadAsItsDocument(const QString &xml, const QString &context = QString())
    {
        QDomDocument document;
        LumoUpdater::DomParseError error;
        // A text that does not parse counts as refused on the document side, so the direct reader
        // has to refuse it as well. Its warning is left to the caller to expect or silence.
        const bool parsed = LumoUpdater::readDomDocument(xml, &document, &error);
        PlainOperation fromDocument;
        // Both operations start with the same argument. If one side refuses the record but has
        // already dropped its arguments, the comparison below shows it, which comparing the two
        // verdicts alone would not.
        fromDocument.setArguments({ "before" });
        const bool documentRead = parsed && fromDocument.fromXml(document);
        PlainOperation fromText;
        fromText.setArguments({ "before" });
        const bool textRead = fromText.fromXml(xml);
        // Printed before the comparisons, since the first one that fails leaves the function.
        // Names and arguments are enough to trigger the output; a difference in a single value
        // shows up in the comparison further down.
        if (!context.isEmpty()
            && (textRead != documentRead || fromText.arguments() != fromDocument.arguments()
                || fromText.valueNames() != fromDocument.valueNames())) {
            // The text may hold control characters that a terminal would swallow or act on, so it
            // is percent-encoded. Markup characters are exempt, which keeps the record readable.
            std::fprintf(stderr, "%s: %s\n", qPrintable(context),
                xml.toUtf8().toPercentEncoding(" <>/=\"'!?[]").constData());
        }
        // A failing QCOMPARE returns from this helper and not from the test that called it. A
        // caller that goes on in a loop has to ask QTest::currentTestFailed() after each call to
        // stop at the first difference.
        QCOMPARE(textRead, documentRead);
        QCOMPARE(fromText.arguments(), fromDocument.arguments());
        QCOMPARE(fromText.valueNames(), fromDocument.valueNames());
        for (const QString &name : fromDocument.valueNames())
            QCOMPARE(fromText.value(name), fromDocument.value(name));
    }

private slots:
    // Qt Test calls this after every test function and after every data row, failed ones included.
    // The target is shared by the whole process, and many tests point it at a temporary folder
    // that is gone once they end, so without this reset later tests would have their paths
    // relocated to a missing place.
    void cleanup() { Nuvex::Platform::setRelocationTarget(QString()); }

    // The first UNDOOPERATION splits the list: what comes before it is for performing, what comes
    // after it is for undoing. Without a separator everything is for performing and the undo list
    // is empty. The comparison is case-sensitive, and any later separator is an ordinary undo
    // argument.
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

    // While the run has failed or was canceled, the operation reports no undo arguments, although
    // its list holds "x" after the separator. While it is running or has succeeded the undo
    // arguments are there. The status travels as an int because the column was added with that
    // type.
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
        // Declared before the operation, so it is destroyed after it. The operation keeps asking
        // this core for its status and hands files over to it when it is destroyed.
        Nuvex::PackageManagerCore core;
        core.setStatus(Nuvex::PackageManagerCore::Status(status));
        PlainOperation operation(&core);
        operation.setArguments({ "a", "UNDOOPERATION", "x" });
        QCOMPARE(operation.parseUndoOperationArguments().isEmpty(), empty);
    }

    // The limits choose the wording. Equal limits give "exactly", also for 0 and 0. Otherwise a
    // minimum of 0 gives "not more than", so 0 and 1 does not read "0 or 1". Limits one apart give
    // "2 or 3", a maximum of INT_MAX gives "at least", and the rest give "2 to 5".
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
        // Only arguments before the separator are counted: the list has three entries, but one
        // argument is reported as given. The description, where there is one, is added after "in
        // the form:".
        QTest::newRow("with form")
            << 2 << 3 << "<a> <b>" << QStringList { "a", "UNDOOPERATION", "b" }
            << "Invalid arguments in Plain: 1 arguments given, 2 or 3 arguments expected in the "
               "form: <a> <b>.";
        // From 0 to INT_MAX no count can be wrong. The empty message tells the test to expect
        // success, error code 0 and no error text.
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

    // Leaving out the text passes a null string, which changes the code from 128 to 1 and keeps
    // the earlier message. An empty text that is not null replaces the message. Code that wants to
    // clear a message therefore has to pass an empty text on purpose.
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
        // "Key=x" differs in case and "key" has no equals sign, so "key=a" is the first match. The
        // later "key=b" makes the key a repeated one, and that leads to the warning expected next.
        operation.setArguments({ "Key=x", "key", "key=a", "UNDOOPERATION", "key=b", "empty=" });
        // An expected message does two things: it keeps the warning out of the log and fails the
        // test if the warning never comes.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression("There are multiple keys in the arguments calling "
                               "\"Plain\". Only the first found \"key\" is used"));
        QCOMPARE(operation.argumentKeyValue(QStringLiteral("key")), QStringLiteral("a"));
        // A key that is present with nothing after the equals sign gives an empty text. The
        // default "d" is for a key that is missing altogether, as in the check after this one.
        QCOMPARE(
            operation.argumentKeyValue(QStringLiteral("empty"), QStringLiteral("d")), QString(""));
        QCOMPARE(operation.argumentKeyValue(QStringLiteral("none"), QStringLiteral("d")),
            QStringLiteral("d"));
    }

    void deleteFileNowOrLater_refusesDirectory()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath("folder");
        // The inner folder makes the outer one non-empty, so the test also sees whether anything
        // below it was removed before the refusal.
        QVERIFY(QDir().mkpath(folder + "/inner"));
        PlainOperation operation;
        QString error;
        QVERIFY(!operation.deleteFileNowOrLater(folder, &error));
        QCOMPARE(error, QString("Cannot delete \"%1\": it is a directory, not a file.").arg(folder));
        QVERIFY(QFileInfo(folder + "/inner").isDir());
        QVERIFY(operation.filesForDelayedDeletion().isEmpty());
        // Nothing else lies beside the folder and its name is unchanged: it was not renamed to be
        // deleted later, the way a file may be.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList { "folder" });

        // A link to a folder is a link: it goes, the folder stays.
        QVERIFY(QFile::link(folder, dir.filePath("link")));
        QVERIFY(operation.deleteFileNowOrLater(dir.filePath("link")));
        // Asks about the link itself. QFileInfo::exists() follows links and so would speak of the
        // folder it points to.
        QVERIFY(!QFileInfo(dir.filePath("link")).isSymLink());
        QVERIFY(QFileInfo(folder + "/inner").isDir());
    }

    void deleteFileNowOrLater_missingOrEmptyIsDone()
    {
        QTemporaryDir dir;
        PlainOperation operation;
        // An empty path and a path where nothing lies both count as done, so callers need not
        // check first. Neither leaves an entry in the list of files to delete later.
        QVERIFY(operation.deleteFileNowOrLater(QString()));
        QVERIFY(operation.deleteFileNowOrLater(dir.filePath("missing")));
        QVERIFY(operation.filesForDelayedDeletion().isEmpty());

        QFile file(dir.filePath("busy"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is still open for writing when it is deleted. Its name must be gone straight
        // away and the list of files for later must stay empty.
        QVERIFY(operation.deleteFileNowOrLater(file.fileName()));
        QVERIFY(!QFileInfo::exists(file.fileName()));
        QVERIFY(operation.filesForDelayedDeletion().isEmpty());
    }

    void destructor_handsDelayedFilesToCore()
    {
        // The inner block ends the operation's life while the core is still there. The list of
        // delayed files is passed on by the destructor, so the core has it only after the block
        // has closed.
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
        // The factory gives the new operation to its caller, who has to delete it. The guard is
        // declared after the core and so deletes the operation first.
        QScopedPointer<UpdateOperation> guard(operation);
        operation->setArguments({ "/Apps/Tool/a.txt", "/Apps/Tool/b.txt" });
        operation->setValue(QStringLiteral("component"), QStringLiteral("A"));
        operation->setValue(QStringLiteral("backupOfExistingDestination"),
            QStringLiteral("/Apps/Tool/b.txt.abcdef"));

        const QDomDocument doc = operation->toXml();
        // Compares just the part up to the values. From there on the order of the attributes is
        // not fixed, so the values are checked one by one through the document instead.
        QVERIFY(xmlText(*operation)
                    .startsWith(QStringLiteral("<operation><arguments>"
                                               "<argument>@RELOCATABLE_PATH@/a.txt</argument>"
                                               "<argument>@RELOCATABLE_PATH@/b.txt</argument>"
                                               "</arguments><values>")));
        // Two of the three values held are missing from the stored list: the name of the backup,
        // which this kind of operation leaves out, and the "installer" value, which is not written
        // for any operation.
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
        // The path is cleaned before it is compared with the target: "/opt/app/x/../y" becomes
        // "/opt/app/y" and is written as the placeholder followed by "/y".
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
        // For the row without a target the value is left unset rather than set to an empty text.
        // The argument must then be written as it is.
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

    // Covers a difference that a reader of the file can see. A fresh operation still holds its
    // "installer" value, which is not written but causes an empty values element. Reading replaces
    // all values by those of the record, here none, so the second writing has no values element.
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
        // Stands for the folder the program has moved to between writing and reading. It is a
        // different path from "/opt/app", so a text that was not relocated on the way in cannot
        // pass by chance.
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
        // Texts inside a variant list are stored as they are: "/opt/app/v" comes back unchanged
        // below, while the same kind of path in the string list on the line before moves to the
        // new folder.
        operation.setValue("variantList", QVariantList { 1, QStringLiteral("/opt/app/v") });
        operation.setValue("map", QVariantMap { { "A.txt", QStringLiteral("text") } });
        operation.setValue("byteArray", QByteArray("/opt/app/bytes"));

        const QString xml = xmlText(operation);
        const QStringList stored = storedValues(operation.toXml());
        // Simple types are stored as readable text, so another program can read the flag and the
        // number without knowing Qt's stream format.
        QVERIFY(stored.contains("bool bool true"));
        QVERIFY(stored.contains("int int 5"));
        QVERIFY(stored.contains("string QString @RELOCATABLE_PATH@/file"));

        PlainOperation readBack;
        QVERIFY(readBack.fromXml(xml));
        const QString r = relocated.path();
        // Arguments after the separator are relocated like those before it, and the target
        // directory itself comes back as the new folder with no slash added.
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
        // The name of the root element does not matter, and comments, loose text and unknown
        // elements are passed over. The name "n" occurs twice, with 5 and then 6, and the later
        // one wins; readers that look a value up before decoding have to follow the same rule.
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
        // A record that was read would have replaced all values and so removed this one. Its
        // presence shows that the refused text did not touch the values either.
        QVERIFY(operation.hasValue(QStringLiteral("installer")));
    }

    // A record of ordinary texts is written as it always was, so tools that read records keep
    // reading them; the data file stores the document with an indentation of one space.
    void toXml_ordinaryRecordIsWrittenAsBefore()
    {
        PlainOperation operation;
        // The carriage return in the fourth argument is written as a character reference, because
        // an XML parser turns a raw one into a line feed. In text the writer leaves ">" and both
        // quotes as they are and escapes "<" and "&".
        operation.setArguments({ " a b ", "", "<&>\"'", "x\r\ny\tz", "UNDOOPERATION" });
        operation.setValue("text", QStringLiteral(" padded "));
        operation.setValue("flag", true);
        operation.setValue("list", QStringList { " ", "b" });
        // The values come out in the order of their names (flag, list, text), not in the order
        // they were set. The string list is stored as base64 of its data stream without an
        // encoding attribute, since its type already says so.
        QCOMPARE(withSortedAttributes(operation.toXml().toString(1)),
            QStringLiteral("<operation>\n"
                           " <arguments>\n"
                           "  <argument> a b </argument>\n"
                           "  <argument></argument>\n"
                           "  <argument>&lt;&amp;>\"'</argument>\n"
                           "  <argument>x&#xd;\ny\tz</argument>\n"
                           "  <argument>UNDOOPERATION</argument>\n"
                           " </arguments>\n"
                           " <values>\n"
                           "  <value name=\"flag\" type=\"bool\">true</value>\n"
                           "  <value name=\"list\" type=\"QStringList\">"
                           "AAAACwAAAAACAAAAAgAgAAAAAgBi</value>\n"
                           "  <value name=\"text\" type=\"QString\"> padded </value>\n"
                           " </values>\n"
                           "</operation>\n"));
    }

    // The journal writes the form as text without a document: the same record, which reads
    // back to the same operation.
    void baseFormText_isTheDocumentsText_data()
    {
        // The rows with no values differ on purpose. "fresh" has none at all and gives no values
        // element, while the row with a value of the core gives an empty one. The text writer has
        // to make the same difference as the document.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<bool>("withCore");

        QTest::newRow("fresh") << QStringList() << QVariantMap() << false;
        QTest::newRow("values of the core only")
            << QStringList() << QVariantMap { { "installer", QStringLiteral("x") } } << false;
        QTest::newRow("ordinary") << QStringList { " a b ", "", "<&>\"'", "x\r\ny\tz", "]]>]>",
            "UNDOOPERATION" }
                                  << QVariantMap { { "text", QStringLiteral(" padded ]]> \r") },
                                         { "flag", true }, { "list", QStringList { " ", "b" } } }
                                  << false;
        QTest::newRow("relocated") << QStringList { "/opt/app/a.txt", "/opt/application" }
                                   << QVariantMap { { "component", QStringLiteral("A") },
                                          { "files", QStringList { "/opt/app/x", "/y" } },
                                          { "path", QStringLiteral("/opt/app/b") } }
                                   << true;
        // A blank argument, a control character, a lone surrogate, a blank text, bytes that are no
        // UTF-8, an invalid date and a character: none of them would come back from plain text, so
        // both writers have to mark and encode the same ones.
        QTest::newRow("not carried as text")
            << QStringList { " ", QStringLiteral("a\x01b"), QLatin1String("a") + QChar(0xd800) }
            << QVariantMap { { "blank", QStringLiteral(" \t ") },
                   { "bytes", QByteArray("\xff\0\x01", 3) }, { "date", QDate() },
                   { "char", QChar('x') } }
            << false;
        // In an attribute, quotes, tabs and line ends need references as well, since a parser
        // turns raw white space there into blanks. The nested value also checks a map inside a
        // list in stream form.
        QTest::newRow("names to escape")
            << QStringList { "a" }
            << QVariantMap { { "a \"b\" <c>\t\n\r&", 1 },
                   { "nested", QVariantList { QVariantMap { { "k", 2 } } } } }
            << false;
    }

    void baseFormText_isTheDocumentsText()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QVariantMap, values);
        QFETCH(bool, withCore);
        QTemporaryDir relocated;
        Nuvex::Platform::setRelocationTarget(relocated.path());
        Nuvex::PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), QStringLiteral("/opt/app"));

        // Without a core nothing is relocated on writing, although the core exists in every row.
        // The order of the declarations lets the core outlive the operation in the rows that use
        // it.
        PlainOperation operation(withCore ? &core : nullptr);
        operation.clearValue(QStringLiteral("installer"));
        operation.setArguments(arguments);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            operation.setValue(it.key(), it.value());

        const QString text = LumoUpdater::baseFormText(operation);
        // The text writer gives the indentation of one space that toString(1) gives. Both sides
        // are normalised, because the document's attributes come in no fixed order.
        QCOMPARE(withSortedAttributes(text), withSortedAttributes(operation.toXml().toString(1)));
        PlainOperation fromText;
        PlainOperation fromDocument;
        // The same text is not quite enough of a check, so both forms are also read back and must
        // give equal arguments, names and values.
        QVERIFY(fromText.fromXml(text));
        QVERIFY(fromDocument.fromXml(operation.toXml().toString(1)));
        QCOMPARE(fromText.arguments(), fromDocument.arguments());
        QCOMPARE(fromText.valueNames(), fromDocument.valueNames());
        for (const QString &name : fromText.valueNames())
            QCOMPARE(fromText.value(name), fromDocument.value(name));
    }

    void roundTrip_keepsTextsThatXmlCannotCarry_data()
    {
        // These are texts that a document would lose or could not hold. QDomDocument drops text
        // made up of white space alone when it reads, XML forbids U+FFFE, U+FFFF and most control
        // characters, and half a surrogate pair has no UTF-8 form.
        QTest::addColumn<QString>("text");
        QTest::newRow("blank") << QStringLiteral(" ");
        QTest::newRow("white space") << QStringLiteral(" \t\r\n ");
        QTest::newRow("U+FFFE") << QString(QChar(0xfffe)) + QLatin1String("x");
        QTest::newRow("U+FFFF") << QLatin1String("x") + QChar(0xffff);
        QTest::newRow("control character") << QStringLiteral("a\x01b");
        QTest::newRow("NUL") << QString(QChar(0)) + QLatin1String("/opt/app");
        QTest::newRow("lone high surrogate") << QLatin1String("a") + QChar(0xd800);
        QTest::newRow("lone low surrogate") << QChar(0xdc00) + QLatin1String("b");
        QTest::newRow("reversed pair") << QString(QChar(0xdc00)) + QChar(0xd800);
    }

    void roundTrip_keepsTextsThatXmlCannotCarry()
    {
        QFETCH(QString, text);
        PlainOperation operation;
        operation.setArguments({ text, "plain" });
        operation.setValue("text", text);
        // For the rows with a lone surrogate the conversion to UTF-8 already replaces it. The byte
        // value is therefore compared below with the same conversion and not with the text itself.
        operation.setValue("bytes", text.toUtf8());

        const QString xml = operation.toXml().toString(1);
        // The marked argument carries a single attribute, so this search does not depend on
        // attribute order. The next check makes sure that marking is decided for each argument:
        // the plain one beside it stays readable.
        QVERIFY2(xml.contains("<argument encoding=\"base64\">"), qPrintable(xml));
        QVERIFY(xml.contains("<argument>plain</argument>"));
        PlainOperation readBack;
        QVERIFY(readBack.fromXml(xml));
        QCOMPARE(readBack.arguments(), QStringList({ text, "plain" }));
        QCOMPARE(readBack.value("text"), QVariant(text));
        QCOMPARE(readBack.value("bytes"), QVariant(text.toUtf8()));
    }

    void fromXml_refusesDamagedRecord_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("reason");

        const auto base64
            = [](const QByteArray &bytes) { return QString::fromLatin1(bytes.toBase64()); };
        const QString list = QStringLiteral("QVariantList");
        const QString valueX = QStringLiteral("value \"x\" of type \"%1\": ");

        // The counts lie just below, on and above the limit of a signed 32-bit number. A reader
        // that kept them as int would see two of them as negative and might take the list for
        // empty. The message has to show them unsigned, for example 2147483648.
        for (const quint32 count : { 0x7fffffffu, 0x80000000u, 0xffffffffu }) {
            QTest::newRow(qPrintable(QStringLiteral("list claims %1 entries").arg(count)))
                << recordWithValue(
                       list, base64(variantHeader(QMetaType::QVariantList) + countOf(count)))
                << valueX.arg(list)
                    + QStringLiteral("a list claims %1 entries but only 0 bytes follow").arg(count);
        }
        QTest::newRow("string list claims 2^31 entries") << recordWithValue("QStringList",
            base64(variantHeader(QMetaType::QStringList) + countOf(0x80000000u) + "abcd"))
                                                         << valueX.arg("QStringList")
                + "a list claims 2147483648 entries but only 4 bytes follow";
        QTest::newRow("map claims 2^31 entries") << recordWithValue(
            "QVariantMap", base64(variantHeader(QMetaType::QVariantMap) + countOf(0x80000000u)))
                                                 << valueX.arg("QVariantMap")
                + "a list claims 2147483648 entries but only 0 bytes follow";

        // Every level adds nine bytes, five of header and four of count, so 200000 levels make a
        // record of 1.8 million bytes before base64. A reader that calls itself for each level
        // could run out of stack; the limit of 32 levels stops it long before that.
        QByteArray nested;
        for (int i = 0; i < 200000; ++i)
            nested += variantHeader(QMetaType::QVariantList) + countOf(1);
        // The innermost list is empty, which makes the nesting complete. Depth is then the one
        // thing wrong with the value, and the reason given must say so.
        nested += variantHeader(QMetaType::QVariantList) + countOf(0);
        QTest::newRow("200000 nested lists") << recordWithValue(
            list, base64(nested)) << valueX.arg(list) + "values nested more than 32 deep";

        QTest::newRow("string cut short") << recordWithValue(list,
            base64(variantHeader(QMetaType::QVariantList) + countOf(1)
                + variantHeader(QMetaType::QString) + countOf(100) + "ab"))
                                          << valueX.arg(list)
                + "a value claims 100 bytes but only 2 bytes follow";
        // A date in a stream takes more than two bytes but carries no length of its own. The
        // damage is therefore found while the value is read, and the reason is the general one
        // without numbers.
        QTest::newRow("cut short inside a fixed-size value") << recordWithValue(list,
            base64(variantHeader(QMetaType::QVariantList) + countOf(1)
                + variantHeader(QMetaType::QDate) + "ab"))
                                          << valueX.arg(list) + "the value is cut short";

        // Lengths that lie are refused before the toolkit grows a buffer towards them.
        const auto listWith = [&](quint32 type, const QByteArray &rest) {
            // Wraps an entry of the given type in a list with one entry, so the length that lies
            // is inside the list. The outer count is right, and the check has to happen for the
            // entry.
            return recordWithValue(list,
                base64(variantHeader(QMetaType::QVariantList) + countOf(1) + variantHeader(type)
                    + rest));
        };
        // One below 0xffffffff, because QDataStream uses that highest number as the mark of a null
        // byte array or string rather than as a length.
        QTest::newRow("byte array claims 4 GiB")
            << listWith(QMetaType::QByteArray, countOf(0xfffffffeu) + "abcd")
            << valueX.arg(list) + "a value claims 4294967294 bytes but only 4 bytes follow";
        // An even number, as the characters of a streamed string take two bytes each. The reason
        // must be the missing bytes and not a length that no string could have.
        QTest::newRow("string claims 2 GiB")
            << listWith(QMetaType::QString, countOf(0x7ffffffeu) + "abcd")
            << valueX.arg(list) + "a value claims 2147483646 bytes but only 4 bytes follow";
        // A bit array gives its length in bits. 4294967295 bits rounded up to whole bytes are
        // 536870912 bytes, which is the number the message has to name. Adding 7 before dividing
        // by 8 in 32 bits would wrap around to a tiny number.
        QTest::newRow("bit array claims 2^32 bits")
            << listWith(QMetaType::QBitArray, countOf(0xffffffffu) + "abcd")
            << valueX.arg(list) + "a value claims 536870912 bytes but only 4 bytes follow";
        QTest::newRow("url claims 2 GiB")
            << listWith(QMetaType::QUrl, countOf(0x7fffffffu) + "ab")
            << valueX.arg(list) + "a value claims 2147483647 bytes but only 2 bytes follow";
        // Entries of a string list and keys of a map, as in the next row, have no variant header.
        // Their length follows the count directly, so they need the same check on a path of their
        // own.
        QTest::newRow("string list entry claims 2 GiB") << recordWithValue("QStringList",
            base64(variantHeader(QMetaType::QStringList) + countOf(1) + countOf(0x7ffffffeu)
                + "ab"))
                                                        << valueX.arg("QStringList")
                + "a value claims 2147483646 bytes but only 2 bytes follow";
        QTest::newRow("map key claims 2 GiB") << recordWithValue("QVariantMap",
            base64(variantHeader(QMetaType::QVariantMap) + countOf(1) + countOf(0x7ffffffeu)
                + "abcdefghi"))
                                              << valueX.arg("QVariantMap")
                + "a value claims 2147483646 bytes but only 9 bytes follow";
        QTest::newRow("marked argument claims 2 GiB")
            << QStringLiteral("<operation><arguments><argument encoding=\"base64\">%1</argument>"
                              "</arguments></operation>")
                   .arg(base64(countOf(0x7ffffffeu) + "ab"))
            << QStringLiteral("argument 1: a value claims 2147483646 bytes but only 2 bytes follow");
        // The list itself is complete and empty, yet two bytes are left over. A value has to use
        // up its whole text, otherwise the record counts as damaged.
        QTest::newRow("bytes after the value") << recordWithValue(
            list, base64(variantHeader(QMetaType::QVariantList) + countOf(0) + "xy"))
                                               << valueX.arg(list) + "2 bytes follow the value";
        QTest::newRow("not base64")
            << recordWithValue(list, "@@@") << valueX.arg(list) + "the stored text is not base64";
        QTest::newRow("marked argument not base64")
            << QStringLiteral("<operation><arguments><argument encoding=\"base64\">@@@</argument>"
                              "</arguments></operation>")
            << QStringLiteral("argument 1: the encoded text is not base64");
        // The position in the message counts from one and includes the plain argument before it,
        // hence "argument 2".
        QTest::newRow("marked argument of odd length")
            << QStringLiteral("<operation><arguments><argument>a</argument>"
                              "<argument encoding=\"base64\">AAAAAwAAAA==</argument>"
                              "</arguments></operation>")
            << QStringLiteral("argument 2: the encoded text is damaged");
        QTest::newRow("marked value in another encoding")
            << QStringLiteral("<operation><arguments/><values><value name=\"x\" type=\"QString\" "
                              "encoding=\"rot13\">nop</value></values></operation>")
            << valueX.arg("QString") + "unknown encoding \"rot13\"";
    }

    // A damaged record is refused with its reason and changes nothing; the records after it
    // still load, as after a record of an unknown operation.
    void fromXml_refusesDamagedRecord()
    {
        QFETCH(QString, record);
        QFETCH(QString, reason);

        PlainOperation operation;
        operation.setArguments({ "before" });
        // The exact message is expected, not a pattern. A record refused for some other reason
        // than the row's would leave this expectation unmet and fail the test.
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QStringLiteral("Cannot read the stored operation Plain: ") + reason));
        QVERIFY(!operation.fromXml(record));
        QCOMPARE(operation.arguments(), QStringList { "before" });
        QVERIFY(operation.hasValue(QStringLiteral("installer")));

        // A second operation reads a good record straight after the refusal, to show that no state
        // shared between reads was left in a bad way.
        PlainOperation next;
        QVERIFY(next.fromXml(
            recordWithValue("QVariantList", QString::fromLatin1(streamed([](QDataStream &s) {
                s << QVariant(QVariantList { 1, QStringLiteral("a") });
            }).toBase64()))));
        QCOMPARE(next.arguments(), QStringList { "stored" });
        QCOMPARE(next.value("x"), QVariant(QVariantList { 1, QStringLiteral("a") }));
    }

    // A value of a type that is not read from a data stream (a type of some plug-in, or one
    // holding a vector whose count could lie) is left out with a warning; the record loads.
    void fromXml_leavesOutValuesOfUnreadableTypes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("typeName");
        // The header names no built-in type, so the stream goes on with the name of the type. That
        // name has to appear in the warning.
        QTest::newRow("user type") << variantHeader(QMetaType::User) + streamed([](QDataStream &s) {
            s << QByteArray("Some::Type");
        }) << QStringLiteral("Some::Type");
        QTest::newRow("type holding a vector") << variantHeader(QMetaType::QEasingCurve)
                + countOf(0x7fffffffu) << QStringLiteral("QEasingCurve");
        // One entry that cannot be read makes the whole list unreadable. The warning names the
        // type of the entry, while the value itself is still called a QVariantList.
        QTest::newRow("inside a list") << variantHeader(QMetaType::QVariantList) + countOf(1)
                + variantHeader(QMetaType::QEasingCurve)
                + countOf(0x7fffffffu) << QStringLiteral("QEasingCurve");
    }

    void fromXml_leavesOutValuesOfUnreadableTypes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, typeName);
        PlainOperation operation;
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QStringLiteral("Ignoring the value \"x\" of type \"QVariantList\" stored "
                                      "with operation Plain: values of type \"%1\" cannot be read")
                           .arg(typeName)));
        QVERIFY(operation.fromXml(
            recordWithValue("QVariantList", QString::fromLatin1(bytes.toBase64()))));
        QCOMPARE(operation.arguments(), QStringList { "stored" });
        // The name stays known with an invalid value behind it. Code that needs the value has to
        // check isValid(), as hasValue() alone does not tell the two cases apart.
        QVERIFY(operation.hasValue("x"));
        QVERIFY(!operation.value("x").isValid());
    }

    // Values whose string form does not give them back are stored as their data stream.
    void roundTrip_keepsValuesWhoseTextDoesNotConvertBack_data()
    {
        QTest::addColumn<QVariant>("value");
        // The length 3 is given because the bytes contain a zero. Without it the array would end
        // at the first zero byte and the row would test something else.
        QTest::newRow("bytes that are no UTF-8") << QVariant(QByteArray("\xff\0\x01", 3));
        QTest::newRow("character") << QVariant(QChar('x'));
        QTest::newRow("invalid date") << QVariant(QDate());
        QTest::newRow("invalid time") << QVariant(QTime());
        QTest::newRow("invalid date and time") << QVariant(QDateTime());
    }

    void roundTrip_keepsValuesWhoseTextDoesNotConvertBack()
    {
        QFETCH(QVariant, value);
        PlainOperation operation;
        operation.setValue("v", value);
        const QString xml = operation.toXml().toString(1);
        QVERIFY2(xml.contains(QStringLiteral("encoding=\"base64\"")), qPrintable(xml));
        PlainOperation readBack;
        QVERIFY(readBack.fromXml(xml));
        // The type is compared on its own, since comparing two variants may convert one to the
        // other's type and then call them equal.
        QCOMPARE(readBack.value("v").userType(), value.userType());
        QCOMPARE(readBack.value("v"), value);
    }

    // Records written before such values were marked still load; the value that never read back
    // reads as nothing, as it did.
    void fromXml_oldTextThatDoesNotConvertReadsAsNothing()
    {
        PlainOperation operation;
        QVERIFY(operation.fromXml(QStringLiteral(
            "<operation>\n <arguments>\n  <argument>a</argument>\n </arguments>\n <values>\n"
            "  <value type=\"QChar\" name=\"c\">x</value>\n"
            "  <value type=\"QDate\" name=\"d\"></value>\n"
            "  <value type=\"int\" name=\"i\">7</value>\n"
            " </values>\n</operation>\n")));
        QCOMPARE(operation.arguments(), QStringList { "a" });
        QVERIFY(operation.hasValue("c"));
        QVERIFY(!operation.value("c").isValid());
        QVERIFY(!operation.value("d").isValid());
        QCOMPARE(operation.value("i"), QVariant(7));
    }

    // Whatever the writer stores as a data stream reads back as it was written.
    void roundTrip_keepsStreamedValues_data()
    {
        QTest::addColumn<QVariant>("value");
        // The row "null list" and the row before it differ just in the null flag of the stream.
        // Both have to come back as they were, so a reader may not turn one into the other.
        QTest::newRow("invalid") << QVariant();
        QTest::newRow("empty list") << QVariant(QVariantList());
        QTest::newRow("null list") << QVariant(QVariant::List);
        QTest::newRow("nested") << QVariant(QVariantList { QVariantMap {
            { "k", QVariantList { QVariantHash { { "h", QStringList { "a", "" } } } } } } });
        QTest::newRow("byte array list")
            << QVariant::fromValue(QByteArrayList { "a", QByteArray() });
        QTest::newRow("mixed plain types") << QVariant(
            QVariantList { QRect(1, 2, 3, 4), QSizeF(1.5, 2), QPoint(-1, 1), QLineF(0, 0, 1, 1),
                QUuid::createUuid(), QBitArray(9, true), QLocale(QLocale::German),
                QRegularExpression("a+"), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC),
                QUrl("https://h/p"), QVariant(QChar('x')), QVariant(qint64(-5)), QVariant(2.5f) });
        QTest::newRow("variant hash") << QVariant(QVariantHash { { "a", 1 }, { "b", QVariant() } });
    }

    void roundTrip_keepsStreamedValues()
    {
        QFETCH(QVariant, value);
        PlainOperation operation;
        operation.setValue("v", value);
        PlainOperation readBack;
        QVERIFY(readBack.fromXml(xmlText(operation)));
        QCOMPARE(readBack.value("v").userType(), value.userType());
        // Checked separately because comparing two lists looks at their entries, and a null list
        // and an empty one have the same entries: none.
        QCOMPARE(readBack.value("v").isNull(), value.isNull());
        QCOMPARE(readBack.value("v"), value);
    }

    // A record's text is read as a stream; it reads exactly as its document did: the same
    // verdict, arguments and values, for records of every shape.
    void fromXml_textReadsAsItsDocument_data()
    {
        QTest::addColumn<QString>("xml");
        // Builds a record on one line. It lacks the writer's line breaks and indentation, so the
        // rows made with it go through the general reader and not the short way for the writer's
        // own form.
        const auto record = [](const QString &arguments, const QString &values) {
            return QStringLiteral("<operation><arguments>%1</arguments><values>%2</values>"
                                  "</operation>")
                .arg(arguments, values);
        };
        const QString value = QStringLiteral("<value name=\"v\" type=\"QString\">x</value>");
        QTest::newRow("plain") << record("<argument>a</argument>", value);
        QTest::newRow("CDATA and references")
            << record("<argument><![CDATA[<x>]]>&amp;&#x41;&#66;&lt;</argument>",
                   "<value name=\"v\" type=\"QString\"><![CDATA[ ]]>a&#xd;b</value>");
        QTest::newRow("comments, instructions and nested elements")
            << record("<argument>a<!-- c -->b<?pi x?><b>c</b> <i> </i>d</argument>"
                      "<other>o</other>text",
                   value + "<!-- c --><junk/>");
        QTest::newRow("empty and white-space arguments")
            << record("<argument/><argument></argument><argument> </argument>"
                      "<argument>\n a \n</argument>",
                   QString());
        // Just the first arguments and the first values element directly below the root count, in
        // either order. A reader that goes through the text in one pass has to remember that it
        // has already seen each of them.
        QTest::newRow("second lists ignored") << QStringLiteral("<operation><values>") + value
                + "</values><arguments><argument>1</argument></arguments><arguments>"
                  "<argument>2</argument></arguments><values><value name=\"w\" type=\"int\">"
                  "5</value></values></operation>";
        QTest::newRow("lists nested deeper ignored")
            << QStringLiteral("<operation><x><arguments><argument>1</argument></arguments>"
                              "</x><arguments><values>")
                + value + "</values></arguments></operation>";
        QTest::newRow("prefixed names")
            << record("<x:argument>1</x:argument><argument x:encoding=\"base64\">2</argument>",
                   "<x:value name=\"v\" type=\"int\">1</x:value>");
        QTest::newRow("marked argument")
            << record("<argument encoding=\"base64\">AAAABABhAGI=</argument>", QString());
        QTest::newRow("marked argument, unknown encoding")
            << record("<argument encoding=\"hex\">00</argument>", QString());
        QTest::newRow("marked argument, empty encoding")
            << record("<argument encoding=\"\">00</argument>", QString());
        QTest::newRow("marked value, not base64") << record(
            QString(), "<value name=\"v\" type=\"QString\" encoding=\"base64\">!</value>");
        QTest::newRow("list value") << record(QString(),
            "<value name=\"l\" type=\"QStringList\">AAAACwAAAAACAAAAAgAgAAAAAgBi</value>");
        QTest::newRow("non-Latin text")
            << record(QStringLiteral("<argument>Grüße 日本語 😀</argument>"), value);
        QTest::newRow("declaration and document type")
            << QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE operation><!-- c -->")
                + record("<argument>a</argument>", value) + "<!-- after -->";
        QTest::newRow("other root") << QStringLiteral("<op><arguments><argument>a</argument>"
                                                      "</arguments></op>");
        QTest::newRow("root without lists") << QStringLiteral("<operation/>");
        QTest::newRow("declared entity") << QStringLiteral("<!DOCTYPE o [<!ENTITY e \"x\">]>")
                + record("<argument>&e;</argument>", QString());
        QTest::newRow("undeclared entity") << record("<argument>&e;</argument>", QString());
        QTest::newRow("not well-formed") << record("<argument>a</value>", QString());
        QTest::newRow("trailing content") << record("<argument>a</argument>", QString()) + "<x/>";
        // Forty characters end inside the closing tag of the argument: the three opening tags take
        // 32, the text one more, and "</argum" the rest. A streaming reader has seen the argument
        // by then and must still refuse the record as a whole.
        QTest::newRow("cut short") << record("<argument>a</argument>", value).left(40);
        QTest::newRow("empty") << QString();
        QTest::newRow("lone surrogate")
            << record(QStringLiteral("<argument>a") + QChar(0xd800) + "</argument>", QString());
        QTest::newRow("forbidden character reference")
            << record("<argument>&#x1;</argument>", QString());
        // Seventy elements inside each other in one argument. Whether such depth is accepted is
        // for the document reader to say; the direct reader has to come to the same verdict.
        QString deep = QStringLiteral("<argument>");
        for (int i = 0; i < 70; ++i)
            deep += QStringLiteral("<d>");
        for (int i = 0; i < 70; ++i)
            deep += QStringLiteral("</d>");
        QTest::newRow("nested too deeply") << record(deep + "</argument>", QString());

        // Records in the writer's own form, which are read without a stream reader: each reads
        // as its document does, also where the text holds what the document reads otherwise.
        const auto written = [](const QStringList &arguments, const QStringList &values) {
            // Each entry supplies the rest of its start tag as well as its text: ">a" gives a
            // plain argument, while an entry that begins with a blank brings attributes. This lets
            // a row damage the tag itself and keep the lines around it in the writer's form.
            QString text = QStringLiteral("<operation>\n");
            if (arguments.isEmpty()) {
                text += QStringLiteral(" <arguments/>\n");
            } else {
                text += QStringLiteral(" <arguments>\n");
                for (const QString &argument : arguments)
                    text += QStringLiteral("  <argument%1</argument>\n").arg(argument);
                text += QStringLiteral(" </arguments>\n");
            }
            if (!values.isEmpty()) {
                text += QStringLiteral(" <values>\n");
                for (const QString &value : values)
                    text += QStringLiteral("  <value%1</value>\n").arg(value);
                text += QStringLiteral(" </values>\n");
            }
            return text + QStringLiteral("</operation>\n");
        };
        const QString text = QStringLiteral(" name=\"t\" type=\"QString\">");
        QTest::newRow("written: plain")
            << written({ ">@RELOCATABLE_PATH@/a b", ">x" }, { text + "v", " name=\"n\" type=\"int\">5" });
        QTest::newRow("written: no arguments, no values") << written({}, {});
        QTest::newRow("written: values listed empty")
            << QStringLiteral("<operation>\n <arguments/>\n <values/>\n</operation>\n");
        QTest::newRow("written: named references")
            << written({ ">&amp;&lt;&gt;&quot;&apos;a", "> &amp; ", ">]]&gt;" },
                   { " name=\"&quot;&amp;&lt;'\" type=\"QString\">&lt;x&gt;" });
        QTest::newRow("written: white space around text")
            << written({ ">\n a\tb \n", ">  ", ">\n", ">" }, { text + " ", text });
        QTest::newRow("written: white space and a reference")
            << written({ ">  &amp;", ">&amp;  ", ">\t&lt;\n" }, {});
        QTest::newRow("written: non-Latin text")
            << written({ QStringLiteral(">Grüße 日本語 😀") }, { text + QStringLiteral("ü") });
        QTest::newRow("written: marked")
            << written({ " encoding=\"base64\">AAAABABhAGI=", ">b" },
                   { " name=\"l\" type=\"QStringList\">AAAACwAAAAACAAAAAgAgAAAAAgBi",
                       " name=\"v\" type=\"QString\" encoding=\"base64\">AAAACgAAAAAEAGEAYg==" });
        QTest::newRow("written: marked, unknown encoding")
            << written({ ">a", " encoding=\"hex\">00" }, {});
        QTest::newRow("written: carriage returns")
            << written({ ">a\r\nb", ">a&#xd;b" }, { " name=\"a\r\" type=\"QString\">x" });
        QTest::newRow("written: white space in an attribute")
            << written({}, { " name=\"a\tb\nc\" type=\"QString\">x", " name=\" a \" type=\"QString\">y" });
        QTest::newRow("written: character references")
            << written({ ">&#65;&#x42;", ">&#x1;" }, {});
        QTest::newRow("written: unknown reference") << written({ ">&e;" }, {});
        QTest::newRow("written: unclosed reference") << written({ ">a&amp" }, {});
        QTest::newRow("written: raw end of a section") << written({ ">a]]>b" }, {});
        QTest::newRow("written: less-than in an attribute")
            << written({}, { " name=\"a<b\" type=\"QString\">x" });
        QTest::newRow("written: forbidden characters")
            << written({ QStringLiteral(">a") + QChar(0x1) + "b", QStringLiteral(">") + QChar(0xfffe) },
                   {});
        QTest::newRow("written: lone surrogate")
            << written({ QStringLiteral(">a") + QChar(0xdc00) }, {});
        // Looks like the writer's form but for its line ends. The short way must notice that and
        // leave the record to the general reader, which treats a carriage return with a line feed
        // as one line end.
        QTest::newRow("written: crlf line ends")
            << written({ ">a" }, { text + "v" }).replace("\n", "\r\n");
        QTest::newRow("written: other element among arguments")
            << written({ ">a", ">b" }, {}).replace("<argument>b</argument>", "<other>b</other>");
        QTest::newRow("written: attributes on an argument")
            << written({ " name=\"n\" type=\"t\">a" }, {});
        QTest::newRow("written: trailing content") << written({ ">a" }, {}) + "<x/>";
        QTest::newRow("written: trailing space") << written({ ">a" }, {}) + " ";
        // Without its last three characters the text ends in "</operatio". Everything of interest
        // has been read by then, so this checks that the reader looks at the end tag too.
        QTest::newRow("written: cut short") << written({ ">a" }, { text + "v" }).chopped(3);
        QTest::newRow("written: values before arguments")
            << QStringLiteral("<operation>\n <values>\n  <value name=\"v\" type=\"int\">1</value>\n"
                              " </values>\n <arguments/>\n</operation>\n");
    }

    void fromXml_textReadsAsItsDocument()
    {
        QFETCH(QString, xml);
        compareReadAsItsDocument(xml);
    }

    // Records in the writer's own form, changed at random places or cut short at any character,
    // read as their documents read: the writer's form is read without a stream reader, and any
    // text that departs from it must come out as the document tree gives it.
    void fromXml_changedWrittenRecordReadsAsItsDocument()
    {
        PlainOperation operation;
        operation.setArguments({ "<&>\"'", "a b", "Grüße 日本語 😀", QString(QChar(1)), "", " x " });
        operation.setValue("text", QStringLiteral(" padded & <odd> "));
        operation.setValue("list", QStringList { "a", "b" });
        operation.setValue("flag", true);
        operation.setValue("number", 5);
        // Has values but no arguments, which gives the third shape of the writer's form. The fresh
        // operation in the list gives the second: no arguments and an empty values element.
        PlainOperation valuesOnly;
        valuesOnly.setValue("v", QStringLiteral("&"));
        const QStringList writtenForms = { operation.toXml().toString(1),
            PlainOperation().toXml().toString(1), valuesOnly.toXml().toString(1) };
        const quint32 seed = XmlMutations::seed();
        const int trials = XmlMutations::trials(10000);
        // Printed on every run, so that a failure can be repeated with the same seed and number of
        // trials.
        qInfo().noquote() << QStringLiteral("Changed records: seed %1 (SANDREL_XML_MUTATION_SEED), "
                                            "%2 trials")
                                 .arg(seed)
                                 .arg(trials);
        // The reader's complaints about the changed records are expected, not shown.
        QLoggingCategory::setFilterRules(QStringLiteral("tolv.installer.installlog.warning=false"));
        // Created right after the rule is set, so the warnings are switched on again on every way
        // out, the early returns included. Otherwise later tests that wait for such a warning
        // would fail.
        const auto rules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        const QString &written = writtenForms.first();
        // Goes from the empty text to the whole record, both included. The whole one makes sure
        // that the loop also covers a record that is accepted.
        for (int length = 0; length <= written.size(); ++length) {
            compareReadAsItsDocument(written.left(length), QStringLiteral("cut at %1").arg(length));
            if (QTest::currentTestFailed())
                return;
        }
        // Characters that no UTF-8 text gives: lone surrogates among them.
        const QChar odd[] = { QChar(0xd800), QChar(0xdc00), QChar(0xfffe), QChar(0xffff), QChar(0),
            QChar(0x85), QChar(0x2028), QChar(0xfeff) };
        for (int trial = 0; trial < trials; ++trial) {
            // Every trial has its own generator, made from the seed and its number. A trial that
            // fails can therefore be run alone, without the ones before it.
            QRandomGenerator random(seed ^ quint32(trial));
            const QString &base = writtenForms.at(int(random.bounded(writtenForms.size())));
            QString xml = QString::fromUtf8(XmlMutations::mutated(base.toUtf8(), random));
            // The insertion point may be the very end, hence the size plus one. The bound for the
            // character is the length of the array above and has to change with it.
            if (random.bounded(4) == 0)
                xml.insert(int(random.bounded(xml.size() + 1)), odd[random.bounded(8)]);
            compareReadAsItsDocument(xml, QStringLiteral("seed %1, trial %2").arg(seed).arg(trial));
            if (QTest::currentTestFailed())
                return;
        }
    }

    // A record read from the data file is kept as its text while nothing changes the operation:
    // a writer stores it again as it was (unknown elements, comments and CDATA included), and
    // the operation reads as fromXml reads it. Any change drops the text, so that the operation
    // is written from what it holds; fromXml alone keeps nothing.
    void readRecord_keepsTextUntilChanged_data()
    {
        QTest::addColumn<QString>("operationName");
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("change");
        PlainOperation written;
        written.setArguments({ "<&>\"'", "x\r\ny\tz", "Grüße 日本語 😀", QString(QChar(1)), "" });
        written.setValue("text", QStringLiteral(" padded "));
        written.setValue("list", QStringList { "a", "b" });
        written.setValue("flag", true);
        const QString writerForm = written.toXml().toString(1);
        // Holds what a writer working from the decoded operation would lose: a declaration,
        // comments, CDATA, an unknown element and a reference. If the text came back rebuilt
        // rather than kept, the comparison would fail at once.
        const QString odd = QStringLiteral(
            "<?xml version=\"1.0\"?><!-- before --><operation><arguments><argument>"
            "<![CDATA[<x>]]>&amp;&#x41;<!-- c --></argument><argument/></arguments><future "
            "a=\"1\"><inner/></future><values><value name=\"n\" type=\"int\">5</value>"
            "<value name=\"t\" type=\"QString\">a&#xd;b</value></values></operation>");
        const QString backup = QStringLiteral(
            "<operation><arguments><argument>/a</argument><argument>/b</argument></arguments>"
            "<values><value name=\"backup\" type=\"QString\">/a.bak</value></values></operation>");
        // Each change is tried on both records. The writer's record has no value named "n", so its
        // "clearValue" row also shows that clearing a missing name drops the text.
        for (const char *change : { "none", "setArguments", "setValue", "clearValue" }) {
            QTest::addRow("writer's form, %s", change) << "Plain" << writerForm << change;
            QTest::addRow("odd record, %s", change) << "Plain" << odd << change;
        }
        // Copy drops its backup's name as it reads: the text is kept all the same.
        QTest::newRow("copy with a backup value") << "Copy" << backup << "none";
    }

    void readRecord_keepsTextUntilChanged()
    {
        QFETCH(QString, operationName);
        QFETCH(QString, xml);
        QFETCH(QString, change);
        // The plain operation is not registered in the factory and has to be made directly.
        // Everything else comes from the factory, without a core.
        const auto make = [&operationName]() -> UpdateOperation * {
            if (operationName == QLatin1String("Plain"))
                return new PlainOperation;
            return LumoUpdater::UpdateOperationFactory::instance().create(operationName, nullptr);
        };
        QScopedPointer<UpdateOperation> operation(make());
        QScopedPointer<UpdateOperation> parsed(make());
        // One operation keeps the text, the other is the yardstick read through fromXml(). The
        // comparisons after this show that keeping the text does not alter what the operation
        // says.
        QVERIFY(operation->readRecord(xml));
        QVERIFY(parsed->fromXml(xml));
        QVERIFY(parsed->recordedXml().isNull());
        QCOMPARE(operation->recordedXml(), xml);
        QCOMPARE(operation->arguments(), parsed->arguments());
        QCOMPARE(operation->valueNames(), parsed->valueNames());
        for (const QString &name : parsed->valueNames())
            QCOMPARE(operation->value(name), parsed->value(name));
        // Written anew, the record says what the text says.
        QCOMPARE(withSortedAttributes(operation->toXml().toString(1)),
            withSortedAttributes(parsed->toXml().toString(1)));

        if (change == QLatin1String("setArguments"))
            operation->setArguments({ "changed" });
        else if (change == QLatin1String("setValue"))
            operation->setValue("n", 6);
        else if (change == QLatin1String("clearValue"))
            operation->clearValue("n");
        // A null text tells a writer to build the record from what the operation holds. If a
        // change left the old text in place, the data file would go on storing the state before
        // the change.
        QCOMPARE(operation->recordedXml().isNull(), change != QLatin1String("none"));
    }

    // What the writer wrote reads back to an operation that the writer writes to the same text:
    // keeping the text changes nothing a reader of the data file sees.
    void readRecord_writerFormIsWrittenAgainAsItIs()
    {
        PlainOperation written;
        written.setArguments({ " a b ", "", "<&>\"'", "x\r\ny\tz", "UNDOOPERATION", "日本語" });
        written.setValue("text", QStringLiteral("]]> and\ttab"));
        written.setValue("flag", true);
        written.setValue("list", QStringList { " ", "b" });
        written.setValue("bytes", QByteArray("\x01\x02", 2));
        const QString xml = written.toXml().toString(1);
        PlainOperation readBack;
        QVERIFY(readBack.readRecord(xml));
        QCOMPARE(readBack.recordedXml(), xml);
        QCOMPARE(withSortedAttributes(readBack.toXml().toString(1)), withSortedAttributes(xml));
    }

    void readRecord_failedReadKeepsNoText()
    {
        PlainOperation operation;
        const QString good = QStringLiteral("<operation><arguments/></operation>");
        // The good record comes first, so that there is a text to lose. A failed read must not
        // leave it behind, or the operation would be written as a record that is no longer the
        // last one read.
        QVERIFY(operation.readRecord(good));
        QCOMPARE(operation.recordedXml(), good);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Error parsing xml error="));
        QVERIFY(!operation.readRecord(QStringLiteral("<operation><arguments>")));
        QVERIFY(operation.recordedXml().isNull());
    }

    // Only a record that cannot fail to decode waits to be decoded: any other is decoded as it is
    // read, so that one that fails is refused there, as it always was. Either way the operation
    // then says what fromXml says, and its record stays the text it was read from.
    void readRecord_defersOnlyRecordsThatCannotFail_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<bool>("deferred");
        QTest::addColumn<bool>("readable");
        // Builds the record with the operation's own text writer, without the "installer" value.
        // With no arguments and no values this gives the shortest record the writer produces.
        const auto written = [](const QStringList &arguments, const QVariantMap &values) {
            PlainOperation operation;
            operation.clearValue(QStringLiteral("installer"));
            operation.setArguments(arguments);
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                operation.setValue(it.key(), it.value());
            return operation.toXmlText();
        };
        QTest::newRow("writer's form") << QString::fromUtf8(WrittenRecord) << true << true;
        QTest::newRow("writer's form, plain values") << written({ "/a", "<&>\"'", "Grüße 😀" },
            { { "text", "x" }, { "flag", false }, { "number", 2.5 },
                { "big", qlonglong(1) << 40 } }) << true
                                                     << true;
        QTest::newRow("writer's form, nothing in it") << written({}, {}) << true << true;
        // An argument in base64 can turn out to be damaged, so its record is decoded at once even
        // though this one is fine. The same goes for list values and marked values in the rows
        // that follow.
        QTest::newRow("marked argument") << written({ QString(QChar(1)) }, {}) << false << true;
        QTest::newRow("list value")
            << written({ "/a" }, { { "list", QStringList { "a", "b" } } }) << false << true;
        QTest::newRow("marked value")
            << written({ "/a" }, { { "bytes", QByteArray("\x01", 1) } }) << false << true;
        QTest::newRow("marked argument, not base64")
            << QStringLiteral("<operation>\n <arguments>\n  <argument encoding=\"base64\">!!"
                              "</argument>\n </arguments>\n</operation>\n")
            << false << false;
        // A type the reader does not know is taken to be stored as a data stream, so its text has
        // to be base64. Here it is not, and the record is refused instead of being put off.
        QTest::newRow("value of an unknown type, not base64")
            << QStringLiteral("<operation>\n <arguments/>\n <values>\n  <value name=\"v\" "
                              "type=\"NoSuchType\">!!</value>\n </values>\n</operation>\n")
            << false << false;
        QTest::newRow("list value, damaged")
            << QStringLiteral("<operation>\n <arguments/>\n <values>\n  <value name=\"v\" "
                              "type=\"QStringList\">AAAAC/8=</value>\n </values>\n</operation>\n")
            << false << false;
        // Everything in it could be put off, but without the writer's line breaks it is not
        // recognised as the writer's form and is decoded at once.
        QTest::newRow("another writer's form") << QStringLiteral(
            "<operation><arguments><argument>/a</argument></arguments><values>"
            "<value name=\"component\" type=\"QString\">A</value></values>"
            "</operation>") << false << true;
        QTest::newRow("not a document")
            << QStringLiteral("<operation><arguments>") << false << false;
    }

    void readRecord_defersOnlyRecordsThatCannotFail()
    {
        QFETCH(QString, xml);
        QFETCH(bool, deferred);
        QFETCH(bool, readable);
        QTemporaryDir relocated;
        Nuvex::Platform::setRelocationTarget(relocated.path());

        const QRegularExpression refusal("^(Error parsing xml|Cannot read the stored operation)");
        CountingOperation parsed;
        // Both operations read the same record, and each one that refuses it warns once, so the
        // expectation is set anew before the second read.
        if (!readable)
            QTest::ignoreMessage(QtWarningMsg, refusal);
        QCOMPARE(parsed.fromXml(xml), readable);

        CountingOperation operation;
        operation.setArguments({ "before" });
        if (!readable)
            QTest::ignoreMessage(QtWarningMsg, refusal);
        QCOMPARE(operation.readRecord(xml), readable);
        // Taken directly after readRecord(), before anything asks for content. Zero means that the
        // record waits; one means that it was decoded, or refused, on the spot.
        QCOMPARE(operation.reads.load(), deferred ? 0 : 1);
        if (!readable) {
            // Refused as it is read, and nothing of it taken.
            QCOMPARE(operation.arguments(), QStringList { "before" });
            QVERIFY(operation.recordedXml().isNull());
            return;
        }
        QCOMPARE(operation.recordedXml(), xml);
        // Asking for the kept text must not count as a use of the content, so the counter is
        // looked at again before the arguments are asked for. They are what sets off the decoding,
        // and from then on it stays at one.
        QCOMPARE(operation.reads.load(), deferred ? 0 : 1);
        QCOMPARE(operation.arguments(), parsed.arguments());
        QCOMPARE(operation.reads.load(), 1);
        QCOMPARE(operation.valueNames(), parsed.valueNames());
        for (const QString &name : parsed.valueNames())
            QCOMPARE(operation.value(name), parsed.value(name));
        QCOMPARE(operation.value(QStringLiteral("readBy")), QVariant(QStringLiteral("override")));
        // What the override changed on the way leaves the record as it was read.
        QCOMPARE(operation.recordedXml(), xml);
        QCOMPARE(operation.reads.load(), 1);
    }

    // A value asked for before the record is decoded is the one the decoded operation gives, for
    // every kind of operation, also where its fromXml leaves a value out; asking decodes nothing
    // else.
    void readRecord_valueBeforeDecoding_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("key");
        // Some names are there for their awkward content in WrittenRecord: "notANumber" and "day"
        // do not convert to their types, "twice" is stored two times, and "missing", "installer"
        // and the empty name are not stored at all. The early answer has to match the decoded one
        // for each.
        const QStringList keys { "component", "backupOfExistingDestination", "backupOfExistingFile",
            "path", "flag", "count", "notANumber", "day", "escaped", "a&b", "twice", "readBy",
            "missing", "installer", "" };
        for (const char *kind : { "Counting", "Copy", "Move", "Delete", "Mkdir", "Rmdir",
                 "AppendFile", "PrependFile" }) {
            for (const QString &key : keys)
                QTest::addRow("%s, \"%s\"", kind, qPrintable(key))
                    << QString::fromLatin1(kind) << key;
        }
    }

    void readRecord_valueBeforeDecoding()
    {
        QFETCH(QString, kind);
        QFETCH(QString, key);
        QTemporaryDir relocated;
        Nuvex::Platform::setRelocationTarget(relocated.path());
        const auto make = [&kind]() -> UpdateOperation * {
            if (kind == QLatin1String("Counting"))
                return new CountingOperation;
            return LumoUpdater::UpdateOperationFactory::instance().create(kind, nullptr);
        };
        const QString xml = QString::fromUtf8(WrittenRecord);
        QScopedPointer<UpdateOperation> pending(make());
        QScopedPointer<UpdateOperation> decoded(make());
        QVERIFY(pending && decoded);
        QVERIFY(pending->readRecord(xml));
        QVERIFY(decoded->readRecord(xml));
        // Asking for the arguments decodes this operation before any value is compared. Without it
        // both sides would answer from the undecoded text and could be wrong in the same way.
        QVERIFY(!decoded->arguments().isEmpty());

        const QVariant before = pending->value(key);
        QCOMPARE(before, decoded->value(key));
        QCOMPARE(before.userType(), decoded->value(key).userType());
        // Decoded only for a value that fromXml changes, or whose name the writer escapes.
        const bool decodes = key == QLatin1String("readBy") || key == QLatin1String("a&b");
        // The operations from the factory do not count their decodings, so this check applies to
        // the counting kind. For the others the equality of the values is what is tested.
        if (auto *counting = dynamic_cast<CountingOperation *>(pending.data()))
            QCOMPARE(counting->reads.load(), decodes ? 1 : 0);
        QCOMPARE(pending->recordedXml(), xml);
        // Now the pending operation is decoded too. The value it gave before must still be the
        // same, so a caller may ask early and later without seeing a change.
        QCOMPARE(pending->arguments(), decoded->arguments());
        QCOMPARE(pending->value(key), before);
        QCOMPARE(pending->valueNames(), decoded->valueNames());
    }

    // Records of many shapes, as the writer writes them: every value asked for before the record
    // is decoded is the one the decoded operation gives, of the same type, and the arguments and
    // value names come out the same. Texts mix what the writer escapes or marks, white space,
    // placeholders of relocatable paths and characters beyond the basic plane; names, the text
    // of a whole value element among them.
    void readRecord_valueBeforeDecodingMatchesForManyRecords()
    {
        QTemporaryDir relocated;
        Nuvex::Platform::setRelocationTarget(relocated.path());
        // Destroyed before the temporary folder, as it is declared after it, so the target never
        // points to a folder that has already been removed.
        const auto reset = qScopeGuard([] { Nuvex::Platform::setRelocationTarget(QString()); });
        // Joined at random, these give texts that look like markup, like placeholders or like
        // numbers. The last one is a complete line of a stored component: as content it is
        // escaped, and a search for the component must not take it for a real one.
        const QStringList pieces { QString(), QStringLiteral(" "), QStringLiteral("a"),
            QStringLiteral("component"), QString::fromUtf8("Gr\u00fc\u00dfe"),
            QString::fromUtf8("\U0001F600"), QStringLiteral("&"), QStringLiteral("<"),
            QStringLiteral(">"), QStringLiteral("]]>"), QStringLiteral("\""), QStringLiteral("'"),
            QStringLiteral("\t"), QStringLiteral("\n"), QStringLiteral("\r"),
            QStringLiteral("@RELOCATABLE_PATH@"), QStringLiteral("@RELOCATABLE_PATH@/sub"),
            QStringLiteral("x/../@RELOCATABLE_PATH@"), QStringLiteral("//"), QStringLiteral("./"),
            QString(QChar(0xa0)), QString(QChar(0xfffd)), QStringLiteral("&amp;"),
            QStringLiteral("@TargetDir@"), QStringLiteral("true"), QStringLiteral("7"),
            QStringLiteral("  <value name=\"component\" type=\"QString\">X</value>\n") };
        // A fixed seed makes the same records on every run, so a failure shows up again without
        // any setting.
        QRandomGenerator random(20261216);
        const auto text = [&] {
            QString result;
            // Joins from none to three pieces, so an empty text is fairly common.
            for (int n = int(random.bounded(4)); n > 0; --n)
                result += pieces.at(int(random.bounded(pieces.size())));
            return result;
        };
        const auto anyValue = [&]() -> QVariant {
            // Nine cases for seven special kinds, so two out of nine values are plain texts. The
            // ones before that cover types whose text form has to convert back without loss.
            switch (random.bounded(9)) {
            case 0:
                return random.bounded(2) == 0;
            case 1:
                return int(random.bounded(2000)) - 1000;
            case 2:
                // Shifting by one bit keeps the number within the positive range of a signed
                // 64-bit integer.
                return qlonglong(random.generate64() >> 1);
            case 3:
                // Eighths have an exact binary form, so the number written as text reads back as
                // the same double. The values go from -50 to 74.875.
                return double(random.bounded(1000)) / 8 - 50;
            case 4:
                return QDate(2000 + int(random.bounded(30)), 1 + int(random.bounded(12)), 1);
            case 5:
                return QUrl(QStringLiteral("file:///") + text());
            case 6:
                return text().toUtf8();
            default:
                return text();
            }
        };
        int deferred = 0;
        for (int round = 0; round < 3000; ++round) {
            PlainOperation written;
            written.clearValue(QStringLiteral("installer"));
            QStringList arguments;
            for (int n = int(random.bounded(4)); n > 0; --n)
                arguments.append(text());
            written.setArguments(arguments);
            // A name that no value gets by design and the empty name are asked for in every round,
            // so the answer for absent values is compared as well.
            QStringList keys { QStringLiteral("component"), QStringLiteral("missing"), QString() };
            for (int n = int(random.bounded(6)); n > 0; --n) {
                // About a third of the values are named "component", so a name is often set twice
                // in one round. The later value replaces the earlier one in the operation, and the
                // record holds it once.
                const QString key = random.bounded(3) == 0 ? QStringLiteral("component") : text();
                written.setValue(key, anyValue());
                keys.append(key);
            }
            const QString xml = written.toXmlText();

            CountingOperation pending;
            CountingOperation pendingUtf8;
            CountingOperation decoded;
            QVERIFY(pending.readRecord(xml));
            QVERIFY(pendingUtf8.readRecord(xml.toUtf8()));
            QVERIFY(decoded.readRecord(xml));
            // Decodes the reference operation. The two pending ones are left alone until their
            // values have been compared.
            const QStringList decodedArguments = decoded.arguments();
            if (pending.reads.load() == 0)
                ++deferred;
            for (const QString &key : qAsConst(keys)) {
                // Asking for this name would decode the pending operations, and the names after it
                // would then no longer be answered from the undecoded text.
                if (key == QLatin1String("readBy"))
                    continue;
                const QVariant expected = decoded.value(key);
                // The same question goes to an operation that read the record as text and to one
                // that read it as UTF-8 bytes. Both have to give the value of the decoded
                // operation.
                for (const QVariant &before : { pending.value(key), pendingUtf8.value(key) }) {
                    QVERIFY2(before == expected && before.userType() == expected.userType(),
                        qPrintable(
                            QStringLiteral("value \"%1\" of %2: %3 (%4) before decoding, "
                                           "%5 (%6) decoded")
                                .arg(key, xml, before.toString(),
                                    QString::fromLatin1(before.typeName()), expected.toString(),
                                    QString::fromLatin1(expected.typeName()))));
                }
            }
            // Whether a record waits, and whether a question decodes it, must not depend on the
            // form it was read in.
            QCOMPARE(pendingUtf8.reads.load(), pending.reads.load());
            QCOMPARE(pendingUtf8.arguments(), decodedArguments);
            QCOMPARE(pendingUtf8.valueNames(), decoded.valueNames());
            QCOMPARE(pendingUtf8.recordedUtf8(), xml.toUtf8());
            QCOMPARE(pending.arguments(), decodedArguments);
            QCOMPARE(pending.valueNames(), decoded.valueNames());
            QCOMPARE(pending.recordedXml(), xml);
        }
        // Most of them waited to be decoded: the comparison above is of the deferred reading.
        QVERIFY2(deferred > 1000, qPrintable(QString::number(deferred)));
    }

    // Two threads that ask a record's operation for the first time at once (a worker undoing it,
    // the run reading a value) decode it once, and both see all of it.
    void readRecord_firstReadsFromTwoThreadsDecodeOnce()
    {
        QTemporaryDir relocated;
        Nuvex::Platform::setRelocationTarget(relocated.path());
        const QString xml = QString::fromUtf8(WrittenRecord);
        CountingOperation expected;
        QVERIFY(expected.readRecord(xml));
        const QStringList expectedArguments = expected.arguments();
        const QStringList expectedNames = expected.valueNames();

        // Two threads do not meet at the critical point every time, so the attempt is repeated
        // with a fresh, undecoded operation in each round.
        for (int trial = 0; trial < 200; ++trial) {
            CountingOperation operation;
            QVERIFY(operation.readRecord(xml));
            // Each thread reports on the first semaphore and waits at the second. The test takes
            // both reports before it lets both go, so neither gets a head start from being created
            // earlier.
            QSemaphore ready;
            QSemaphore go;
            QStringList arguments;
            QStringList names;
            QVariant component;
            QVariant readBy;
            std::thread first([&] {
                ready.release();
                go.acquire();
                // The arguments need the decoded record. In the other thread "component" may be
                // answered without decoding, but "readBy" and the names need it, so the two meet
                // in the same step.
                arguments = operation.parsePerformOperationArguments();
            });
            std::thread second([&] {
                ready.release();
                go.acquire();
                component = operation.value(QStringLiteral("component"));
                readBy = operation.value(QStringLiteral("readBy"));
                names = operation.valueNames();
            });
            ready.acquire(2);
            go.release(2);
            // The results are looked at after both threads have ended, which makes their writes
            // visible here. It also keeps the QCOMPARE calls, which may leave the function, away
            // from threads that are still running.
            first.join();
            second.join();
            QCOMPARE(operation.reads.load(), 1);
            QCOMPARE(arguments, expectedArguments);
            QCOMPARE(names, expectedNames);
            QCOMPARE(component, QVariant(QStringLiteral("A")));
            QCOMPARE(readBy, QVariant(QStringLiteral("override")));
            QCOMPARE(operation.recordedXml(), xml);
        }
    }

    // A record read from the bytes the data file stores says what the text QString::fromUtf8
    // makes of them says, and is written back as that text's UTF-8 form: bytes in the writer's
    // form as they are, any other bytes (not UTF-8, a byte order mark, a NUL, a noncharacter) as
    // the conversion leaves them. It waits to be decoded where its text would; bytes in the
    // writer's form are kept as they came, not even copied.
    void readRecord_utf8ReadsAsItsText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("keptAsRead");
        // Puts the bytes into the value of a backup file, well inside the text. The record around
        // them stays in the writer's form, so the result depends on those bytes alone.
        const auto inWrittenRecord = [](const QByteArray &text) {
            QByteArray record(WrittenRecord);
            record.replace("/f.bak", QByteArray("/f") + text + ".bak");
            return record;
        };
        PlainOperation written;
        written.clearValue(QStringLiteral("installer"));
        written.setArguments({ QString::fromUtf8("Grüße 日本語 😀"), QStringLiteral("/a") });
        written.setValue(QStringLiteral("component"), QString::fromUtf8("Ä😀"));
        QTest::newRow("writer's form") << QByteArray(WrittenRecord) << true << true;
        QTest::newRow("writer's form beyond ASCII") << written.toXmlText().toUtf8() << true << true;
        // These bytes stand for U+10FFFD. The two code points above it are noncharacters, so it is
        // the last one that can be kept as it came.
        QTest::newRow("highest code point") << inWrittenRecord("\xf4\x8f\xbf\xbd") << true << true;
        QTest::newRow("not UTF-8") << inWrittenRecord("\xff") << true << false;
        QTest::newRow("continuation byte alone") << inWrittenRecord("\x80") << true << false;
        QTest::newRow("overlong form") << inWrittenRecord("\xc0\xaf") << true << false;
        QTest::newRow("overlong form of three bytes")
            << inWrittenRecord("\xe0\x80\xaf") << true << false;
        QTest::newRow("encoded surrogate") << inWrittenRecord("\xed\xa0\x80") << true << false;
        // Would stand for U+110000, one past the last code point, and is therefore no valid UTF-8
        // although it has the shape of a four-byte form.
        QTest::newRow("beyond the code space")
            << inWrittenRecord("\xf4\x90\x80\x80") << true << false;
        QTest::newRow("cut short") << inWrittenRecord("\xe6\x97") << true << false;
        // XML allows U+FDD0 and U+1FFFF but not U+FFFE. That is why the record in the next row is
        // refused, while this one loads without its bytes being kept as they came.
        QTest::newRow("noncharacter U+FDD0") << inWrittenRecord("\xef\xb7\x90") << true << false;
        QTest::newRow("noncharacter U+FFFE") << inWrittenRecord("\xef\xbf\xbe") << false << false;
        QTest::newRow("noncharacter U+1FFFF")
            << inWrittenRecord("\xf0\x9f\xbf\xbf") << true << false;
        QTest::newRow("byte order mark first")
            << QByteArray("\xef\xbb\xbf") + QByteArray(WrittenRecord) << true << false;
        QTest::newRow("another writer's form") << QByteArray(
            "<operation><arguments><argument>/\xc3\xa4</argument></arguments>"
            "<values><value name=\"component\" type=\"QString\">A</value></values>"
            "</operation>") << true << false;
        // The conversion ends the text at a NUL byte: what is left is no whole record.
        QTest::newRow("NUL byte") << inWrittenRecord(QByteArray("\0", 1)) << false << false;
        QTest::newRow("not a document") << QByteArray("<operation><arguments>") << false << false;
        QTest::newRow("nothing") << QByteArray() << false << false;
    }

    void readRecord_utf8ReadsAsItsText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, readable);
        QFETCH(bool, keptAsRead);
        QTemporaryDir relocated;
        Nuvex::Platform::setRelocationTarget(relocated.path());
        const QRegularExpression refusal("^(Error parsing xml|Cannot read the stored operation)");

        // The conversion by Qt is the measure: whatever it makes of broken bytes is what the
        // record says. The operation that reads the bytes itself has to agree with the one that
        // reads this text.
        const QString text = QString::fromUtf8(bytes);
        CountingOperation fromText;
        if (!readable)
            QTest::ignoreMessage(QtWarningMsg, refusal);
        QCOMPARE(fromText.readRecord(text), readable);

        CountingOperation operation;
        operation.setArguments({ "before" });
        if (!readable)
            QTest::ignoreMessage(QtWarningMsg, refusal);
        QCOMPARE(operation.readRecord(bytes), readable);
        if (!readable) {
            QCOMPARE(operation.arguments(), QStringList { "before" });
            QVERIFY(operation.recordedXml().isNull());
            QVERIFY(operation.recordedUtf8().isNull());
            return;
        }
        // Whether the bytes were decoded at once is compared with what happened to the text, not
        // with a fixed number, since some rows wait and others do not.
        const int reads = fromText.reads.load();
        QCOMPARE(operation.reads.load(), reads);
        QCOMPARE(operation.recordedUtf8(), text.toUtf8());
        // Compares the addresses, not the contents. The same address means that the operation
        // shares the caller's array; a copy with equal content would fail in the rows that expect
        // the bytes to be kept.
        QCOMPARE(operation.recordedUtf8().constData() == bytes.constData(), keptAsRead);
        QCOMPARE(operation.recordedXml(), text);
        QCOMPARE(operation.value(QStringLiteral("component")),
            fromText.value(QStringLiteral("component")));
        QCOMPARE(operation.reads.load(), reads);
        QCOMPARE(operation.arguments(), fromText.arguments());
        QCOMPARE(operation.valueNames(), fromText.valueNames());
        for (const QString &name : fromText.valueNames())
            QCOMPARE(operation.value(name), fromText.value(name));
        // Decoded, the record is still the bytes as the writer wrote them before.
        QCOMPARE(operation.recordedUtf8(), text.toUtf8());
        QCOMPARE(operation.recordedXml(), text);
        // A change has to drop the record in both its forms. If one were left, a writer that asks
        // for that form would store the old state.
        operation.setValue(QStringLiteral("n"), 1);
        QVERIFY(operation.recordedUtf8().isNull());
        QVERIFY(operation.recordedXml().isNull());
    }

    // The component a record names is known before the record is decoded, and is the one the
    // decoded record gives, also where it is not the written text as it stands, and where an
    // operation does not keep it as stored.
    void readRecord_componentBeforeDecoding_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("values");
        QTest::addColumn<bool>("decodes");
        const QString component
            = QStringLiteral("  <value name=\"component\" type=\"%1\">%2</value>\n");
        // The rows "twice" and the two after it follow the rule that the last value of a name
        // wins, also when the types differ. "componentX" and "components" check that the whole
        // name is compared and not just its beginning.
        const auto rows = QList<QPair<const char *, QString>> {
            { "plain", component.arg("QString", "c01500") },
            { "beyond ASCII", component.arg("QString", QString::fromUtf8("Grüße😀")) },
            { "escaped", component.arg("QString", "A &amp; B") },
            { "relocatable", component.arg("QString", "@RELOCATABLE_PATH@/c") },
            { "empty", component.arg("QString", QString()) },
            { "blanks inside", component.arg("QString", " a b ") },
            { "a number", component.arg("int", "5") },
            { "a flag", component.arg("bool", "true") },
            { "twice", component.arg("QString", "first") + component.arg("QString", "second") },
            { "a number after a text",
                component.arg("QString", "first") + component.arg("int", "7") },
            { "a text after a number",
                component.arg("int", "7") + component.arg("QString", "second") },
            { "among others",
                QStringLiteral("  <value name=\"a\" type=\"QString\">x</value>\n")
                    + component.arg("QString", "c")
                    + QStringLiteral("  <value name=\"components\" type=\"QString\">y</value>\n") },
            { "a similar name only",
                QStringLiteral("  <value name=\"componentX\" type=\"QString\">x</value>\n") },
            { "none", QString() },
        };
        // Every row is run with both kinds. The counting kind keeps the component as stored and
        // must answer without decoding; the other kind changes it, so the first question has to
        // decode the record.
        for (const auto &row : rows) {
            QTest::addRow("%s", row.first) << "Counting" << row.second << false;
            QTest::addRow("%s, not kept as stored", row.first)
                << "ComponentChanging" << row.second << true;
        }
    }

    void readRecord_componentBeforeDecoding()
    {
        QFETCH(QString, kind);
        QFETCH(QString, values);
        QFETCH(bool, decodes);
        QTemporaryDir relocated;
        Nuvex::Platform::setRelocationTarget(relocated.path());
        // Follows the writer's line breaks and indentation exactly, with an empty values element
        // where there are no values. A deviation would make the record be decoded at once, and the
        // check for zero reads would fail.
        const QString xml = QStringLiteral("<operation>\n <arguments>\n  <argument>/a</argument>\n"
                                           " </arguments>\n")
            + (values.isEmpty()
                    ? QStringLiteral(" <values/>\n")
                    : QStringLiteral(" <values>\n") + values + QStringLiteral(" </values>\n"))
            + QStringLiteral("</operation>\n");
        const auto make = [&kind]() -> CountingOperation * {
            return kind == QLatin1String("Counting") ? new CountingOperation
                                                     : new ComponentChangingOperation;
        };
        const QString key = QStringLiteral("component");
        QScopedPointer<CountingOperation> decoded(make());
        QVERIFY(decoded->readRecord(xml));
        QVERIFY(!decoded->arguments().isEmpty());
        const QVariant expected = decoded->value(key);
        for (const bool bytes : { false, true }) {
            QScopedPointer<CountingOperation> pending(make());
            QVERIFY(bytes ? pending->readRecord(xml.toUtf8()) : pending->readRecord(xml));
            QCOMPARE(pending->reads.load(), 0);
            // Asks several times, since a remembered answer may come by another path than the
            // first one. All of them together may cause one decoding at most.
            for (int ask = 0; ask < 3; ++ask) {
                const QVariant before = pending->value(key);
                QCOMPARE(before, expected);
                QCOMPARE(before.userType(), expected.userType());
                QCOMPARE(before.toString().isEmpty(), expected.toString().isEmpty());
            }
            QCOMPARE(pending->reads.load(), decodes ? 1 : 0);
            QCOMPARE(pending->recordedXml(), xml);
            QCOMPARE(pending->recordedUtf8(), xml.toUtf8());
        }
    }

    // The component known before the record is decoded gives way to what is set later, and
    // comes back with the next record read.
    void readRecord_componentFollowsChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("none") << "none" << QVariant(QStringLiteral("A"));
        QTest::newRow("arguments") << "setArguments" << QVariant(QStringLiteral("A"));
        QTest::newRow("another value") << "setOtherValue" << QVariant(QStringLiteral("A"));
        QTest::newRow("the component") << "setValue" << QVariant(QStringLiteral("B"));
        QTest::newRow("the component cleared") << "clearValue" << QVariant();
        QTest::newRow("a record read") << "fromXml" << QVariant(QStringLiteral("C"));
        QTest::newRow("a record without one read") << "fromXmlWithout" << QVariant();
    }

    void readRecord_componentFollowsChanges()
    {
        QFETCH(QString, change);
        QFETCH(QVariant, expected);
        QTemporaryDir relocated;
        Nuvex::Platform::setRelocationTarget(relocated.path());
        const QString key = QStringLiteral("component");
        const QByteArray record(WrittenRecord);
        PlainOperation operation;
        QVERIFY(operation.readRecord(record));
        // Asked before the change on purpose: if the answer is remembered, the change that follows
        // has to replace it and not just the stored value.
        QCOMPARE(operation.value(key), QVariant(QStringLiteral("A")));
        if (change == QLatin1String("setArguments"))
            operation.setArguments({ "changed" });
        else if (change == QLatin1String("setOtherValue"))
            operation.setValue(QStringLiteral("n"), 1);
        else if (change == QLatin1String("setValue"))
            operation.setValue(key, QStringLiteral("B"));
        else if (change == QLatin1String("clearValue"))
            operation.clearValue(key);
        else if (change == QLatin1String("fromXml"))
            QVERIFY(operation.fromXml(QString::fromUtf8(record).replace(">A<", ">C<")));
        else if (change == QLatin1String("fromXmlWithout"))
            QVERIFY(operation.fromXml(QStringLiteral("<operation><arguments/></operation>")));
        for (int ask = 0; ask < 2; ++ask)
            QCOMPARE(operation.value(key), expected);
        // The rows without a component expect an invalid variant, which is null, so the same
        // column also says whether the name is still known.
        QCOMPARE(operation.hasValue(key), !expected.isNull());
        if (change != QLatin1String("none")) {
            QVERIFY(operation.recordedUtf8().isNull());
            // A second operation reads what the changed one writes. This shows that the change
            // reached the stored record and not only the answer in memory.
            PlainOperation readBack;
            QVERIFY(readBack.readRecord(operation.toXmlText().toUtf8()));
            QCOMPARE(readBack.value(key), expected);
        }
        // Read anew, the record's own component counts again.
        QVERIFY(operation.readRecord(record));
        QCOMPARE(operation.value(key), QVariant(QStringLiteral("A")));
        QCOMPARE(operation.recordedUtf8(), record);
    }

    void factory_makesBasicOperationsByExactName()
    {
        // The shared instance of the whole process. The check at the end, that "Extract" is not
        // there, holds as long as the installer-level operations have not been registered, so this
        // test has to stay before those that do it.
        auto &factory = LumoUpdater::UpdateOperationFactory::instance();
        for (const char *name :
            { "Copy", "Move", "Delete", "Mkdir", "Rmdir", "AppendFile", "PrependFile" }) {
            QVERIFY2(factory.containsProduct(name), qPrintable(name));
            QScopedPointer<UpdateOperation> operation(factory.create(name, nullptr));
            QVERIFY(operation);
            QCOMPARE(operation->name(), name);
            QCOMPARE(operation->packageManager(), nullptr);
        }
        // Names are matched by case. A stored record names its operation, and one with other
        // capitals gives a null pointer rather than an operation.
        QVERIFY(!factory.create(QStringLiteral("copy"), nullptr));
        QVERIFY(!factory.create(QStringLiteral("COPY"), nullptr));
        QVERIFY(!factory.containsProduct(QStringLiteral("Extract")));
    }

    void genericFactory_laterRegistrationReplaces()
    {
        TestFactory factory;
        // The first product is made before the name is registered again, so the test sees both
        // states of the same factory: the plain type first, the other type after the replacement.
        factory.registerProduct<PlainOperation>(QStringLiteral("X"));
        QScopedPointer<UpdateOperation> first(factory.create(QStringLiteral("X"), nullptr));
        QVERIFY(!dynamic_cast<OtherOperation *>(first.data()));
        factory.registerProduct<OtherOperation>(QStringLiteral("X"));
        QScopedPointer<UpdateOperation> second(factory.create(QStringLiteral("X"), nullptr));
        QVERIFY(dynamic_cast<OtherOperation *>(second.data()));
    }

    // The data file stores every operation a run performed as the text of its document; the
    // writer gives that text without building the document, for every kind of operation, its
    // own form (a backup left out, a settings path relocated) included. Runs last: it registers
    // the installer-level operations in the process-wide factory.
    void toXmlText_isTheDocumentsText_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<bool>("keepCoreValue");

        // Has to run before the kinds are listed, since the rows are made from what the factory
        // holds. Two later data functions call this one again, which registers the same names once
        // more; a later registration simply takes the place of the earlier one.
        Nuvex::registerOperations();
        QStringList kinds = LumoUpdater::UpdateOperationFactory::instance().identifiers();
        kinds.sort();
        // Guards against a test that passes because it covers too little: if registrations went
        // missing, fewer rows would be made and nothing else would fail.
        QVERIFY(kinds.size() >= 26);
        // Every kind gets the same arguments, whether they make sense for it or not, as nothing is
        // performed. The "path=" entry is there for the kinds that relocate a path inside a key
        // and value pair.
        const QStringList odd { " a b ", "", "<&>\"'", "x\r\ny\tz", "]]>]>",
            QLatin1String("a") + QChar(0xd800), QStringLiteral("a\x01b"), "path=/opt/app/s.ini",
            "/opt/app/sub/file", "/opt/application", "@TargetDir@/x", "UNDOOPERATION", "tail" };
        const QVariantMap oddValues { { "backupOfExistingDestination", "/opt/app/a.txt.Ab12Cd" },
            { "backupOfExistingFile", QStringLiteral("/opt/app/b \"<&>\"") },
            { "component", QStringLiteral("A & B") }, { "createddir", "/opt/app/sub" },
            { "text", QStringLiteral(" padded ]]> \r") }, { "blank", QStringLiteral(" \t ") },
            { "flag", true }, { "number", 42 }, { "files", QStringList { "/opt/app/x", "/y" } },
            { "bytes", QByteArray("\xff\0\x01", 3) }, { "date", QDate() }, { "char", QChar('x') },
            { "a \"b\" <c>\t\n\r&", 1 },
            { "nested", QVariantList { QVariantMap { { "k", 2 } } } } };
        for (const QString &kind : qAsConst(kinds)) {
            // Starts a row with the kind already filled in; the caller adds the other three
            // columns in their order. Each kind gets the same set of rows, and its name in the
            // title shows which one failed.
            const auto row = [&kind](const char *what) -> QTestData & {
                return QTest::addRow("%s, %s", qPrintable(kind), what) << kind;
            };
            row("fresh") << QStringList() << QVariantMap() << true;
            row("odd texts") << odd << oddValues << true;
            row("odd texts, no value of the core") << odd << oddValues << false;
            // When every value present is a backup, a kind that leaves backups out ends up with
            // nothing to write. Whether an empty values element or none at all follows must be the
            // same in both forms.
            row("only a backup") << QStringList { "/opt/app/a", "/opt/app/b" }
                                 << QVariantMap { { "backupOfExistingDestination", "/opt/app/c" },
                                        { "backupOfExistingFile", "/opt/app/d" } }
                                 << false;
            row("only one backup, and the core's value")
                << QStringList { "/opt/app/a" }
                << QVariantMap { { "backupOfExistingDestination", "/opt/app/c" } } << true;
            row("only the other backup")
                << QStringList { "/opt/app/a" }
                << QVariantMap { { "backupOfExistingFile", "/opt/c" } } << false;
        }
    }

    void toXmlText_isTheDocumentsText()
    {
        // Declared before the operation, so the core in it is destroyed later and can still take
        // over the operation's delayed files.
        RowCore row;
        const std::unique_ptr<UpdateOperation> operation = operationOfRow(&row.core);
        QVERIFY(operation);

        // The document is made first and the text second, then both once more in the other order.
        // A writer that changed the operation would make one of the later results differ.
        const QString document = operation->toXml().toString(1);
        const QString text = operation->toXmlText();
        QCOMPARE(withSortedAttributes(text), withSortedAttributes(document));
        // Neither form changed the operation: the text again, and the document again.
        QCOMPARE(operation->toXmlText(), text);
        QCOMPARE(
            withSortedAttributes(operation->toXml().toString(1)), withSortedAttributes(document));
    }

    // Writing a stored form of an operation changes nothing in it: a record read back keeps its
    // text, which the data file then writes again as it was read, and two writers may render
    // one operation at once.
    void storedForms_leaveTheRecordAsRead_data() { toXmlText_isTheDocumentsText_data(); }

    void storedForms_leaveTheRecordAsRead()
    {
        QFETCH(QString, kind);
        RowCore row;
        const std::unique_ptr<UpdateOperation> written = operationOfRow(&row.core);
        QVERIFY(written);
        // The record is written by an operation of the same kind, so it has the form which that
        // kind reads back, with the values it leaves out already missing.
        const QString record = written->toXmlText();

        const std::unique_ptr<UpdateOperation> read(
            LumoUpdater::UpdateOperationFactory::instance().create(kind, &row.core));
        QVERIFY(read->readRecord(record));
        // Asking for the arguments makes sure the record is decoded before the writers run. They
        // then work on the operation's own data, where a stray change could drop the kept text.
        const QStringList readArguments = read->arguments();
        // The results of these three calls are not used. What counts is that the kept text and the
        // arguments are the same afterwards.
        read->toXml();
        read->toXmlText();
        LumoUpdater::baseFormText(*read);
        QCOMPARE(read->recordedXml(), record);
        QCOMPARE(read->arguments(), readArguments);
    }

    // The journal keeps every value of every kind of operation, the backups that a record leaves
    // out included: a run killed between two steps puts a backed-up file back by its name.
    void journalForm_keepsEveryValue_data() { toXmlText_isTheDocumentsText_data(); }

    void journalForm_keepsEveryValue()
    {
        RowCore row;
        const std::unique_ptr<UpdateOperation> operation = operationOfRow(&row.core);
        QVERIFY(operation);
        // A plain operation reads the journal form, because it adds no rules of its own. An
        // operation of the original kind might drop a backup's name as it reads, as Copy does, and
        // hide whether the journal had it.
        PlainOperation journaled;
        QVERIFY(journaled.fromXml(LumoUpdater::baseFormText(*operation)));
        QStringList kept = operation->valueNames();
        // The one value that is not written in any form. In the rows where it was cleared
        // beforehand it is not in the list, and removing it does nothing.
        kept.removeOne(QStringLiteral("installer"));
        QCOMPARE(journaled.valueNames(), kept);
    }
};

// Starts the tests with a QCoreApplication and no graphical interface, so they also run on a
// machine without a display.
QTEST_GUILESS_MAIN(tst_UpdateOperation)
#include "tst_updateoperation.moc"
