/*
 * Tests the installer's script engine through the results and messages a script author or the
 * library would see: its global objects, the loading of script files, calls of script methods and
 * the way errors cross between C++ and script. Many tests write a small script to a temporary
 * folder, pass it to loadInContext() and hand the returned context to callScriptMethod(). The
 * data-driven ones evaluate one expression a row and compare its text. A helper object lets a
 * running script call back into the engine, which exercises the guard against re-entry. The later
 * tests check which functions and signals of the core scripts can reach.
 */
#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercoretestaccess.h"
#include "installer/script/qdesktopservicesproxy.h"
#include "installer/script/scriptengine.h"
#include "installer/system/errors.h"
#include "installer/system/loggingutils.h"
#include "../../helpers/messagecapture.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <mutex>

using namespace Nuvex;

namespace {

// Returns the path on success and a null string if the file cannot be opened or is written short,
// so callers test the result with isEmpty(). An existing file is replaced, which lets the rows of
// one test reuse a file name.
QString writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

} // namespace

// What a script sees of the library while one of its methods runs: a way back into
// callScriptMethod on the same context, and a record of what the script did.
class Library : public QObject
{
    Q_OBJECT

public:
    Library(ScriptEngine *engine)
        : m_engine(engine)
    {
        // The object name is the name scripts use: addToGlobalObject() publishes an object under
        // it, so it has to be set before that call.
        setObjectName(QStringLiteral("library"));
    }

    // The context that call() works on. A test must set it from loadInContext() before any script
    // method uses library.call().
    QJSValue context;
    QStringList notes;

    // Q_INVOKABLE makes the method visible to scripts. The notes keep the order of the script's
    // steps, which is what the guard test compares.
    Q_INVOKABLE void note(const QString &text) { notes.append(text); }
    // Library code that fails while a script calls it.
    Q_INVOKABLE int fail(const QString &text)
    {
        // The error is thrown and caught in the same function, so no C++ exception travels through
        // the script engine's own frames while a script is running. If none is running,
        // throwInRunningScript() returns false and the error is thrown on as usual.
        try {
            throw Error(text);
        } catch (const Error &error) {
            if (!ScriptEngine::throwInRunningScript(error))
                throw;
        }
        // Needed for the signature. When the error was raised in the script, the script sees that
        // error and not this 0.
        return 0;
    }
    // "undefined", "null" or the result's text, so the script can note what it got.
    Q_INVOKABLE QString call(const QString &methodName)
    {
        // Starts a second script call while the first is still on the stack, on the same context.
        // That is the case the engine's guard has to decide.
        const QJSValue result = m_engine->callScriptMethod(context, methodName);
        // The two answers mean different things: undefined says that no method was run, null that
        // one ran and returned nothing.
        if (result.isUndefined())
            return QStringLiteral("undefined");
        if (result.isNull())
            return QStringLiteral("null");
        return result.toString();
    }

private:
    // Not owned. The tests declare the engine before the library, so the library is destroyed
    // first.
    ScriptEngine *m_engine;
};

// The tests build their own engines, so neither globals nor recorded method names pass from one
// test to the next. The folder for script files is what they share.
class tst_ScriptEngine : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object and is deleted with its files at the end. initTestCase()
    // checks that it could be created.
    QTemporaryDir m_dir;

    QString script(const QString &name, const QByteArray &content)
    {
        return writeFile(m_dir.filePath(name), content);
    }

    // Calls a method and gives its result as text, with undefined and null kept apart as in
    // Library::call(). An Error thrown by the call passes through to the test.
    static QString callText(ScriptEngine &engine, const QJSValue &context, const QString &name)
    {
        const QJSValue result = engine.callScriptMethod(context, name);
        if (result.isUndefined())
            return QStringLiteral("undefined");
        if (result.isNull())
            return QStringLiteral("null");
        return result.toString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Turns on the messages of all categories under this prefix, debug ones included. Tests
        // that look for a debug line would otherwise depend on the logging setup of the machine.
        QLoggingCategory::setFilterRules(QStringLiteral("tolv.*=true"));
    }

    // Expected values are texts because globals() compares toString() of the result. The numbers
    // are written out and not taken from the C++ enumerations, so a changed value shows up here.
    void globals_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");

        QTest::newRow("page id") << "Nuvex.ComponentSelection"
                                 << "12288";
        QTest::newRow("end page") << "Nuvex.End"
                                  << "65535";
        QTest::newRow("status") << "Nuvex.Canceled"
                                << "3";
        // An internal status must not be offered to scripts; typeof turns its absence into a text
        // that can be compared.
        QTest::newRow("no internal status") << "typeof Nuvex.EssentialUpdated"
                                            << "undefined";
        // Object.keys() lists such names in the order they were added, so this row notices a
        // missing name, an additional one and a changed order.
        QTest::newRow("page and status order") << "Object.keys(Nuvex).join()"
                                               << "Introduction,LicenseCheck,TargetDirectory,"
                                                  "ComponentSelection,StartMenuSelection,"
                                                  "ReadyForInstallation,PerformInstallation,"
                                                  "InstallationFinished,End,Success,Failure,"
                                                  "Running,Canceled,Unfinished,ForceUpdate";
        QTest::newRow("wizard button") << "buttons.CommitButton"
                                       << "2";
        QTest::newRow("last wizard button") << "buttons.CustomButton3"
                                            << "8";
        QTest::newRow("message box button") << "QMessageBox.Retry"
                                            << "524288";
        QTest::newRow("no button") << "QMessageBox.NoButton"
                                   << "0";
        QTest::newRow("last button") << "QMessageBox.RestoreDefaults"
                                     << "134217728";
        // The button names belong to the prototype of the QMessageBox object. Object.keys() reads
        // an object's own properties alone, so the prototype has to be asked for them.
        QTest::newRow("buttons in declared order")
            << "Object.keys(Object.getPrototypeOf(QMessageBox)).join()"
            << "NoButton,Ok,Save,SaveAll,Open,Yes,YesToAll,No,NoToAll,Abort,Retry,Ignore,Close,"
               "Cancel,Discard,Help,Apply,Reset,RestoreDefaults";
        QTest::newRow("no button alias") << "typeof QMessageBox.YesAll"
                                         << "undefined";
        QTest::newRow("message box call") << "typeof QMessageBox.question"
                                          << "function";
        QTest::newRow("location") << "QDesktopServices.TempLocation"
                                  << "7";
        QTest::newRow("last location") << "QDesktopServices.GenericConfigLocation"
                                       << "16";
        QTest::newRow("desktop call") << "typeof QDesktopServices.findFiles"
                                      << "function";
        QTest::newRow("console") << "typeof console.log"
                                 << "function";
        QTest::newRow("print") << "typeof print"
                               << "function";
        QTest::newRow("file dialog") << "typeof QFileDialog.getExistingDirectory"
                                     << "function";
        // This row ties the test to Linux, as the value is the kernel of the running system.
        QTest::newRow("system info") << "systemInfo.kernelType"
                                     << "linux";
        QTest::newRow("translation") << "qsTr(\"x\")"
                                     << "x";
        QTest::newRow("installer proxy") << "typeof InstallerProxy.components"
                                         << "function";
        QTest::newRow("installer components") << "typeof installer.components"
                                              << "function";
        // The status of a core that has not run anything. The row "status enumeration" of
        // coreSurface_calls shows that this number is Nuvex.Unfinished.
        QTest::newRow("installer status") << "installer.status"
                                          << "4";
        QTest::newRow("installer method") << "installer.isInstaller()"
                                          << "true";
        QTest::newRow("gui") << "typeof gui.findChild"
                             << "function";
    }

    void globals()
    {
        QFETCH(QString, expression);
        QFETCH(QString, expected);

        // The core is declared first so that it is still there when the engine that refers to it
        // is destroyed.
        PackageManagerCore core;
        ScriptEngine engine(&core);
        const QJSValue value = engine.evaluate(expression);
        // Checked before the comparison so that a script error is reported with its own text and
        // not as an unexpected value.
        QVERIFY2(!value.isError(), qPrintable(value.toString()));
        QCOMPARE(value.toString(), expected);
    }

    // The print function depends on an object behind the scenes that no script variable need hold,
    // so a collection run could take it away.
    void printSurvivesGarbageCollection()
    {
        ScriptEngine engine;
        engine.evaluate(QStringLiteral("gc();"));
        // Qt's script engine can delete collected objects through deleteLater(). Without
        // delivering those events here, an object wrongly given up would still be alive when print
        // is called.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Started after the collection, so the text found below must come from the print call.
        MessageCapture capture;
        const QJSValue result = engine.evaluate(QStringLiteral("print(\"after collection\");"));
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        QVERIFY(capture.contains(QStringLiteral("after collection")));
    }

    // Both ways of writing must end in one identical log line, quotes included.
    void consoleAndPrintWriteTheSameLine()
    {
        ScriptEngine engine;
        MessageCapture capture;
        engine.evaluate(
            QStringLiteral("console.log(\"same \\\"line\\\"\"); print(\"same \\\"line\\\"\");"));
        const QStringList lines = capture.lines();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), lines.at(1));
        // A captured line has the form type|category|text. The quotes around "line" appear
        // unescaped and the whole text is not quoted, as the script wrote it.
        QCOMPARE(lines.at(0), QStringLiteral("debug|tolv.installer.installlog|same \"line\""));
    }

    // An engine without a core still offers an installer object, but a reduced one: components()
    // gives an empty array, componentByName() gives undefined, and core functions such as
    // isInstaller do not exist. With a core an unknown name gives null, as installerProxy() shows.
    void withoutCore()
    {
        ScriptEngine engine;
        QCOMPARE(engine.evaluate(QStringLiteral("Array.isArray(installer.components())")).toBool(),
            true);
        QCOMPARE(engine.evaluate(QStringLiteral("installer.components(\".*\").length")).toInt(), 0);
        QVERIFY(engine.evaluate(QStringLiteral("installer.componentByName(\"a\")")).isUndefined());
        QCOMPARE(engine.evaluate(QStringLiteral("typeof installer.isInstaller")).toString(),
            QStringLiteral("undefined"));
    }

    // The core's page functions take a component: a script may hand them one (or null) before
    // any component exists, as a control script does.
    void componentArgument_beforeAnyComponent()
    {
        PackageManagerCore core;
        // What matters is that null is accepted where the function expects a component. If the
        // engine could not convert the argument, the call would end in a script error and not in
        // false.
        const QJSValue value = core.componentScriptEngine()->evaluate(
            QStringLiteral("installer.removeWizardPage(null, \"none\")"));
        QVERIFY2(!value.isError(), qPrintable(value.toString()));
        QCOMPARE(value.toString(), QStringLiteral("false"));
    }

    void installerProxy_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");

        // Appended to a call that returns an array of components, it turns the array into a
        // comma-separated list of names, which can be compared as text.
        const char *names = ".map(function(c) { return c.name; }).join()";
        // The roots come before the child: a.b was attached to a before c was added, yet it is
        // listed after c.
        QTest::newRow("all components")
            << QStringLiteral("installer.components()%1").arg(names) << "a,c,a.b";
        // The argument is a regular expression. "^a" matches a and a.b but not c.
        QTest::newRow("by expression")
            << QStringLiteral("installer.components(\"^a\")%1").arg(names) << "a,a.b";
        QTest::newRow("none matches")
            << QStringLiteral("installer.components(\"^x\").length") << "0";
        QTest::newRow("proxy object")
            << QStringLiteral("InstallerProxy.components()%1").arg(names) << "a,c,a.b";
        QTest::newRow("by name") << "installer.componentByName(\"a.b\").name"
                                 << "a.b";
        // Name and version condition are joined by a dash: "c->=1.0" is c with at least 1.0, which
        // its version 2.0 meets.
        QTest::newRow("by name and version") << "installer.componentByName(\"c->=1.0\").name"
                                             << "c";
        QTest::newRow("unknown name") << "installer.componentByName(\"x\")"
                                      << "null";
        // Two ways of finding c must give the identical script object, so that scripts can compare
        // components with ===.
        QTest::newRow("same wrapper")
            << "installer.componentByName(\"c\") === installer.components(\"^c$\")[0]"
            << "true";
        // The object from the lookup must convert back to the component pointer the core function
        // takes. The answer is false because no such page was added.
        QTest::newRow("handed back to the core")
            << "installer.removeWizardPage(installer.componentByName(\"c\"), \"none\")"
            << "false";
    }

    void installerProxy()
    {
        QFETCH(QString, expression);
        QFETCH(QString, expected);

        PackageManagerCore core;
        // Creates a component without putting it into the tree. The callers below decide whether
        // it becomes a child or a root.
        const auto make = [&core](const char *name, const char *version) {
            auto *component = new Component(&core);
            component->setValue(QStringLiteral("Name"), QString::fromLatin1(name));
            component->setValue(QStringLiteral("Version"), QString::fromLatin1(version));
            return component;
        };
        Component *a = make("a", "1.0");
        // The child is attached to its parent and not to the core. It still counts among all
        // components, which gives the 3 expected at the end.
        a->appendComponent(make("a.b", "1.0"));
        core.appendRootComponent(a);
        core.appendRootComponent(make("c", "2.0"));

        ScriptEngine *engine = core.componentScriptEngine();
        const QJSValue value = engine->evaluate(expression);
        QVERIFY2(!value.isError(), qPrintable(value.toString()));
        QCOMPARE(value.toString(), expected);

        // The wrappers handed out never take a component with them.
        engine->evaluate(QStringLiteral("gc();"));
        // A component that the collection had wrongly claimed may just be waiting for its deferred
        // deletion. Delivering the events makes such a loss visible in the count that follows.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(core.components(PackageManagerCore::ComponentType::All).size(), 3);
    }

    void loadInContext_fails_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("detail");

        QTest::newRow("error on line 3")
            << QByteArray("function Component()\n{\n    throw new Error(\"boom\");\n}\n")
            << "Error: boom on line number: 3";
        QTest::newRow("syntax error")
            << QByteArray("function Component()\n{\n    var x = ;\n}\n")
            << "SyntaxError: Expected token `numeric literal' on line number: 3";
        // The file itself runs without an error. The failure comes from looking for the
        // constructor that was asked for.
        QTest::newRow("no constructor") << QByteArray("function Other() {}\n")
                                        << "Missing Component constructor. Please check your "
                                           "script.";
        // A script may throw any value. A text or a number has no line, so its own text is the
        // whole detail.
        QTest::newRow("thrown text")
            << QByteArray("function Component()\n{\n    throw \"no object\";\n}\n") << "no object";
        QTest::newRow("thrown number")
            << QByteArray("function Component()\n{\n    throw 42;\n}\n") << "42";
        // Neither undefined nor the empty text below says what went wrong, so both get a general
        // message.
        QTest::newRow("thrown nothing")
            << QByteArray("function Component()\n{\n    throw undefined;\n}\n") << "Unknown error.";
        QTest::newRow("thrown empty text")
            << QByteArray("function Component()\n{\n    throw \"\";\n}\n") << "Unknown error.";
        QTest::newRow("thrown object")
            << QByteArray("function Component()\n{\n    throw { reason: 1 };\n}\n")
            << "[object Object]";
        // A value returned by the file counts as a failure, and its text becomes the detail, here
        // "7".
        QTest::newRow("file returns a value")
            << QByteArray("return 7;\nfunction Component() {}\n") << "7";
    }

    void loadInContext_fails()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, detail);

        const QString path = script(QStringLiteral("failing.qs"), content);
        QVERIFY(!path.isEmpty());
        // The load is given a path relative to the current directory while the message must show
        // the absolute one, so this also checks that the loader resolves it.
        const QString relative = QDir::current().relativeFilePath(path);
        ScriptEngine engine;
        try {
            engine.loadInContext(QStringLiteral("Component"), relative);
            // QFAIL records the failure and returns; it does not throw an Error that the catch
            // below could mistake for the expected one.
            QFAIL("the load did not fail");
        } catch (const Error &error) {
            QCOMPARE(error.message(),
                QStringLiteral("Exception while loading the component script \"%1\": %2")
                    .arg(QFileInfo(path).absoluteFilePath(), detail));
        }
    }

    // A file that cannot be opened gives a message of its own, without the "Exception while
    // loading" beginning used for scripts that fail. The reason at its end is the system's text.
    void loadInContext_missingFile()
    {
        ScriptEngine engine;
        const QString path = m_dir.filePath(QStringLiteral("missing.qs"));
        try {
            engine.loadInContext(QStringLiteral("Component"), path);
            QFAIL("the load did not fail");
        } catch (const Error &error) {
            QCOMPARE(error.message(),
                QStringLiteral("Cannot open script file at %1: No such file or directory")
                    .arg(path));
        }
    }

    void loadInContext_injectionKeepsLineNumbers()
    {
        const QString path = script(QStringLiteral("lines.qs"),
            "function Controller()\n{\n    throw new Error(injected);\n}\n");
        ScriptEngine engine;
        try {
            engine.loadInContext(QStringLiteral("Controller"), path,
                QStringLiteral("var injected = \"from the injection\";"));
            QFAIL("the load did not fail");
        } catch (const Error &error) {
            // Just the end of the message is compared. It shows that the injected variable was
            // visible to the script, that the line is the file's own, and that the name Controller
            // marks a control script.
            QVERIFY2(error.message().endsWith(QStringLiteral(
                         ": Error: from the injection on line number: 3 (control script)")),
                qPrintable(error.message()));
        }
    }

    // Loading the same file under the same name twice must give two separate contexts, both in
    // their variables and in the method names the engine has recorded for them.
    void loadInContext_twoLoadsTwoContexts()
    {
        const QString path = script(QStringLiteral("twice.qs"),
            "var count = 0;\n"
            "function Component() { }\n"
            "Component.prototype.next = function() { return ++count; };\n");
        ScriptEngine engine;
        const QJSValue first = engine.loadInContext(QStringLiteral("Component"), path);
        const QJSValue second = engine.loadInContext(QStringLiteral("Component"), path);
        // The engine gives a loaded context an id under this property. The two ids must differ, as
        // nothing else about these loads does: file and constructor name are the same.
        const QString firstId = first.property(QStringLiteral("Uuid")).toString();
        const QString secondId = second.property(QStringLiteral("Uuid")).toString();
        // A UUID in braces with lower-case hex digits in groups of 8, 4, 4, 4 and 12. The anchors
        // make sure that nothing surrounds it.
        const QRegularExpression braced(
            QStringLiteral("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$"));
        QVERIFY2(braced.match(firstId).hasMatch(), qPrintable(firstId));
        QVERIFY2(braced.match(secondId).hasMatch(), qPrintable(secondId));
        QVERIFY(firstId != secondId);

        // Each load runs the file anew: its top-level variables are its own.
        QCOMPARE(callText(engine, first, QStringLiteral("next")), QStringLiteral("1"));
        QCOMPARE(callText(engine, first, QStringLiteral("next")), QStringLiteral("2"));
        QCOMPARE(callText(engine, second, QStringLiteral("next")), QStringLiteral("1"));

        // A name left recorded on one context does not block the other.
        QCOMPARE(
            callText(engine, first, QStringLiteral("missingMethod")), QStringLiteral("undefined"));
        // The count goes on from 1 to 2, which shows that the method ran and that the context kept
        // its variables after the failed lookup on the other one.
        QCOMPARE(callText(engine, second, QStringLiteral("next")), QStringLiteral("2"));
    }

    // A method that returns nothing or undefined is reported as null, which leaves undefined free
    // to mean that no method was run. Values such as 0 and false must come through unchanged and
    // not be taken for nothing.
    void callScriptMethod_results_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");

        QTest::newRow("nothing") << ""
                                 << "null";
        QTest::newRow("undefined") << "return undefined;"
                                   << "null";
        QTest::newRow("null") << "return null;"
                              << "null";
        QTest::newRow("zero") << "return 0;"
                              << "0";
        QTest::newRow("false") << "return false;"
                               << "false";
        QTest::newRow("text") << "return \"a\";"
                              << "a";
        // The inner function is called without an object, and outside strict mode its this is the
        // global object. The comparison shows that methods run with that object as this and not
        // with the loaded component.
        QTest::newRow("this is the global object")
            << "return this === (function() { return this; })() && this.installer === installer;"
            << "true";
    }

    void callScriptMethod_results()
    {
        QFETCH(QString, body);
        QFETCH(QString, expected);

        // The row's statement becomes the body of a prototype method, so one file layout serves
        // all rows.
        const QString path = script(QStringLiteral("results.qs"),
            QStringLiteral("function Component() { }\n"
                           "Component.prototype.method = function() { %1 };\n")
                .arg(body)
                .toUtf8());
        ScriptEngine engine;
        const QJSValue context = engine.loadInContext(QStringLiteral("Component"), path);
        QCOMPARE(callText(engine, context, QStringLiteral("method")), expected);
        // A method that returned is no longer recorded.
        QCOMPARE(callText(engine, context, QStringLiteral("method")), expected);
    }

    // The arguments arrive in the order of the list and keep their types: the script joins "x", a
    // slash and the number 2 to "x/2".
    void callScriptMethod_passesArguments()
    {
        const QString path = script(QStringLiteral("arguments.qs"),
            "function Component() { }\n"
            "Component.prototype.join = function(a, b) { return a + \"/\" + b; };\n");
        ScriptEngine engine;
        const QJSValue context = engine.loadInContext(QStringLiteral("Component"), path);
        QCOMPARE(engine
                     .callScriptMethod(context, QStringLiteral("join"),
                         { QJSValue(QStringLiteral("x")), QJSValue(2) })
                     .toString(),
            QStringLiteral("x/2"));
    }

    // The statements are placed on the second line of the script file, which is the line expected
    // in messages that carry one.
    void callScriptMethod_errors_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("withLine"); // only an error object knows its line

        QTest::newRow("error") << "throw new Error(\"failed\");"
                               << "Error: failed" << true;
        QTest::newRow("type error") << "null.x;"
                                    << "TypeError: Cannot read property 'x' of null" << true;
        QTest::newRow("reference error")
            << "undefinedVariable.x;"
            << "ReferenceError: undefinedVariable is not defined" << true;
        QTest::newRow("text") << "throw \"no\";"
                              << "no" << false;
        QTest::newRow("number") << "throw 1;"
                                << "1" << false;
        // As when loading, undefined gives the general message. The script's file and owner are
        // still added, but no line.
        QTest::newRow("nothing") << "throw undefined;"
                                 << "Unknown error." << false;
    }

    // The failed method's name stays recorded: a second call of it answers undefined.
    void callScriptMethod_errors()
    {
        QFETCH(QString, body);
        QFETCH(QString, message);
        QFETCH(bool, withLine);

        // The failing method has to stay on the second line. The method other has nothing to do
        // with it and shows later that the context can still be used.
        const QString path = script(QStringLiteral("errors.qs"),
            QStringLiteral("function Component() { }\n"
                           "Component.prototype.isDefault = function() { %1 };\n"
                           "Component.prototype.other = function() { return 1; };\n")
                .arg(body)
                .toUtf8());
        ScriptEngine engine;
        const QJSValue context = engine.loadInContext(QStringLiteral("Component"), path);
        // For the first row the message is "Error: failed", then in brackets the path with ":2"
        // and "component script". For a thrown text the brackets hold the path without a line,
        // since a plain value does not know where it was thrown.
        try {
            engine.callScriptMethod(context, QStringLiteral("isDefault"));
            QFAIL("the call did not fail");
        } catch (const Error &error) {
            // The file, the line and whose script it is come with the engine's text.
            QCOMPARE(error.message(),
                QStringLiteral("%1 (%2%3, component script)")
                    .arg(message, QFileInfo(path).absoluteFilePath(),
                        withLine ? QStringLiteral(":2") : QString()));
        }
        QCOMPARE(
            callText(engine, context, QStringLiteral("isDefault")), QStringLiteral("undefined"));
        QCOMPARE(callText(engine, context, QStringLiteral("isDef")), QStringLiteral("undefined"));
        // The record left by the failure holds back isDefault and names that isDefault begins
        // with. The name other is not one of them, so it runs and returns 1.
        QCOMPARE(callText(engine, context, QStringLiteral("other")), QStringLiteral("1"));
    }

    // The owner column is the description handed to the load. Left empty, it is replaced by a
    // general one derived from the context name, here "control script"; otherwise the given text
    // is used as it is.
    void callScriptMethod_errorNamesItsScript_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("named");
        QTest::newRow("control script") << "Controller" << QString() << "control script";
        QTest::newRow("component script") << "Component"
                                          << "component \"com.x.app\""
                                          << "component \"com.x.app\"";
    }

    // A script's failure says where: the script's file, the line, and whose script it is.
    void callScriptMethod_errorNamesItsScript()
    {
        QFETCH(QString, context);
        QFETCH(QString, owner);
        QFETCH(QString, named);
        const QString path = script(QStringLiteral("named.qs"),
            QStringLiteral("function %1() { }\n"
                           "%1.prototype.callback = function() {\n"
                           "    var x = 1;\n"
                           "    return undefinedVariable + x;\n"
                           "};\n")
                .arg(context)
                .toUtf8());
        ScriptEngine engine;
        // The empty third argument means that no code is injected. The owner can be given only
        // after it.
        const QJSValue loaded = engine.loadInContext(context, path, QString(), owner);
        try {
            engine.callScriptMethod(loaded, QStringLiteral("callback"));
            QFAIL("the call did not fail");
        } catch (const Error &error) {
            QCOMPARE(error.message(),
                QStringLiteral("ReferenceError: undefinedVariable is not defined (%1:4, %2)")
                    .arg(QFileInfo(path).absoluteFilePath(), named));
        }
    }

    // A call of a method that does not exist answers undefined and leaves the name recorded,
    // because no return removes it. The record then blocks names that the recorded one begins
    // with: createOperations is the start of createOperationsForArchive and is refused, while
    // other is not and runs.
    void callScriptMethod_missingMethodStaysRecorded()
    {
        const QString path = script(QStringLiteral("missing.qs"),
            "function Component() { }\n"
            "Component.prototype.createOperations = function() { return 1; };\n"
            "Component.prototype.other = function() { return 2; };\n");
        ScriptEngine engine;
        const QJSValue context = engine.loadInContext(QStringLiteral("Component"), path);

        QCOMPARE(callText(engine, context, QStringLiteral("createOperationsForArchive")),
            QStringLiteral("undefined"));
        // Now a prefix of the recorded name is not looked up, although the method exists.
        QCOMPARE(callText(engine, context, QStringLiteral("createOperations")),
            QStringLiteral("undefined"));
        QCOMPARE(callText(engine, context, QStringLiteral("createOperationsForArchive")),
            QStringLiteral("undefined"));
        QCOMPARE(callText(engine, context, QStringLiteral("other")), QStringLiteral("2"));
    }

    // The engine records the names of calls in progress and compares a new name with the innermost
    // one. If that one begins with the new name, the call answers undefined and the method does
    // not run. The notes list which methods ran and what the nested calls answered.
    void callScriptMethod_reentryGuard()
    {
        // With createOperationsForArchive running, createOperations is its beginning and is
        // refused, while createOperationsForPath is not and runs. The missing
        // createOperationsForPathX then stays recorded as the innermost name, so the next call of
        // createOperationsForPath is refused, although it had worked a moment before.
        const QString path = script(QStringLiteral("guard.qs"),
            "function Component() { }\n"
            "Component.prototype.createOperations = function() {\n"
            "    library.note(\"createOperations\");\n"
            "    library.note(\"inner createOperations: \" + library.call(\"createOperations\"));\n"
            "};\n"
            "Component.prototype.createOperationsForArchive = function() {\n"
            "    library.note(\"createOperationsForArchive\");\n"
            "    library.note(\"prefix: \" + library.call(\"createOperations\"));\n"
            "    library.note(\"other: \" + library.call(\"createOperationsForPath\"));\n"
            "    library.note(\"missing: \" + library.call(\"createOperationsForPathX\"));\n"
            "    library.note(\"after missing: \" + library.call(\"createOperationsForPath\"));\n"
            "};\n"
            "Component.prototype.createOperationsForPath = function() {\n"
            "    library.note(\"createOperationsForPath\");\n"
            "    return \"path\";\n"
            "};\n");
        ScriptEngine engine;
        Library library(&engine);
        engine.addToGlobalObject(&library);
        // Set before the first method call, since the nested calls made through the library use
        // this context.
        library.context = engine.loadInContext(QStringLiteral("Component"), path);

        // Null shows that the outer method ran to its end; a refused call would have given
        // undefined.
        QVERIFY(
            engine.callScriptMethod(library.context, QStringLiteral("createOperations")).isNull());
        QCOMPARE(library.notes,
            QStringList({ "createOperations", "inner createOperations: undefined" }));

        // Emptied so that the next comparison sees the notes of the second call alone.
        library.notes.clear();
        QVERIFY(
            engine.callScriptMethod(library.context, QStringLiteral("createOperationsForArchive"))
                .isNull());
        QCOMPARE(library.notes,
            QStringList({ "createOperationsForArchive", "prefix: undefined",
                "createOperationsForPath", "other: path", "missing: undefined",
                // The missing method is still the innermost name: its prefix is not called.
                "after missing: undefined" }));

        // The enclosing call's return dropped what the missing method left behind.
        library.notes.clear();
        QCOMPARE(callText(engine, library.context, QStringLiteral("createOperationsForPath")),
            QStringLiteral("path"));
        // The note proves that the method itself ran again and that the text did not come from
        // anywhere else.
        QCOMPARE(library.notes, QStringList({ "createOperationsForPath" }));
    }

    // A failure of library code called by a script reaches the script as a script error; the
    // engine stays usable and the library code that started the script gets an Error.
    void throwInRunningScript()
    {
        // Two methods make the library fail: one lets the error pass, the other catches it and
        // returns its message. Together they show that the failure is an ordinary script error
        // with the library's text.
        const QString path = script(QStringLiteral("throwing.qs"),
            "function Component() { }\n"
            "Component.prototype.uncaught = function() { library.fail(\"lost\"); };\n"
            "Component.prototype.caught = function() {\n"
            "    try { library.fail(\"kept\"); } catch (e) { return \"caught \" + e.message; }\n"
            "};\n");
        ScriptEngine engine;
        Library library(&engine);
        engine.addToGlobalObject(&library);
        const QJSValue context = engine.loadInContext(QStringLiteral("Component"), path);

        // The script's e.message is the bare text given to fail(), without the "Error: " that is
        // added when the error is turned into text.
        QCOMPARE(
            callText(engine, context, QStringLiteral("caught")), QStringLiteral("caught kept"));
        try {
            // The failure crosses twice: from fail() into the script as a script error, and from
            // the script back to this call as an Error.
            engine.callScriptMethod(context, QStringLiteral("uncaught"));
            QFAIL("the call did not fail");
        } catch (const Error &error) {
            // The library's text, and where in the script it arrived.
            QVERIFY2(
                error.message().startsWith(
                    QStringLiteral("Error: lost (%1:").arg(QFileInfo(path).absoluteFilePath())),
                qPrintable(error.message()));
        }
        // Evaluating something simple shows that no error is left pending in the engine.
        QCOMPARE(engine.evaluate(QStringLiteral("[1, 2].length")).toInt(), 2);
        // The failed call leaves "uncaught" recorded. The name "caught" is its ending and not its
        // beginning, so it is not held back and can be called again.
        QCOMPARE(
            callText(engine, context, QStringLiteral("caught")), QStringLiteral("caught kept"));

        // Outside scripts the library code throws as usual.
        QVERIFY_EXCEPTION_THROWN(library.fail(QStringLiteral("direct")), Error);
        // The false answer is what makes fail() throw on when no script is running.
        QVERIFY(!ScriptEngine::throwInRunningScript(Error(QStringLiteral("none"))));
    }

    // The rows refer to the object tree that newQObject() builds. Children can be found by
    // searching or, if they have a name, as properties of their parent.
    void newQObject_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");

        QTest::newRow("grandchild by findChild") << "page.findChild(\"x\").objectName"
                                                 << "x";
        // Two objects called x exist at different depths, and the second sits below a child
        // without a name. The search must find both.
        QTest::newRow("children by findChildren")
            << "page.findChildren(\"x\").map(function(o) { return o.objectName; }).join()"
            << "x,x";
        QTest::newRow("nothing found") << "page.findChild(\"none\")"
                                       << "null";
        QTest::newRow("named child") << "page.box.objectName"
                                     << "box";
        QTest::newRow("named grandchild") << "page.box.x.objectName"
                                          << "x";
        // A child without a name must not turn up as a property with an empty key.
        QTest::newRow("unnamed child") << "Object.keys(page).indexOf(\"\")"
                                       << "-1";
    }

    void newQObject()
    {
        QFETCH(QString, expression);
        QFETCH(QString, expected);

        ScriptEngine engine;
        // An object on the stack must never be deleted by the engine. It is declared after the
        // engine and so is destroyed while the engine still exists.
        QObject page;
        // Set before the object is added, as the rows reach it by this name.
        page.setObjectName(QStringLiteral("page"));
        auto *box = new QObject(&page);
        box->setObjectName(QStringLiteral("box"));
        // A child without a name, needed by the row "unnamed child".
        new QObject(&page);
        auto *x = new QObject(box);
        x->setObjectName(QStringLiteral("x"));
        // Stays without a name on purpose: it cannot be reached as a property, but the search has
        // to go through it to the second x.
        auto *y = new QObject(box);
        auto *x2 = new QObject(y);
        x2->setObjectName(QStringLiteral("x"));

        engine.addToGlobalObject(&page);
        const QJSValue value = engine.evaluate(expression);
        QVERIFY2(!value.isError(), qPrintable(value.toString()));
        QCOMPARE(value.toString(), expected);
    }

    // Qt's own newQObject() hands an object without a parent over to the script engine, which then
    // deletes it during a collection. Objects wrapped by this engine must stay with their C++
    // owner instead.
    void newQObject_keepsObjectsAlive()
    {
        ScriptEngine engine;
        // A QPointer becomes null when its object is deleted, so the check below can tell whether
        // the object is still there without touching it.
        QPointer<QObject> object = new QObject;
        engine.globalObject().setProperty(QStringLiteral("held"), engine.newQObject(object));
        // Removes the one reference held by a script variable, so that the wrapper is free to be
        // collected.
        engine.globalObject().deleteProperty(QStringLiteral("held"));
        engine.evaluate(QStringLiteral("gc();"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(object);
        // The test still owns the object and has to delete it itself.
        delete object;
    }

    void newQObject_null()
    {
        ScriptEngine engine;
        // A null pointer becomes the script value null and not undefined or a wrapper around
        // nothing.
        QVERIFY(engine.newQObject(nullptr).isNull());
    }

    void globalObject_addAndRemove()
    {
        ScriptEngine engine;
        QObject unnamed;
        // An object without a name has nothing to be published under, and a null pointer has no
        // object. Both calls must return quietly and leave the engine working for the named object
        // that follows.
        engine.addToGlobalObject(&unnamed);
        engine.addToGlobalObject(nullptr);
        QObject named;
        named.setObjectName(QStringLiteral("named"));
        engine.addToGlobalObject(&named);
        QCOMPARE(engine.evaluate(QStringLiteral("named.objectName")).toString(),
            QStringLiteral("named"));
        engine.removeFromGlobalObject(&named);
        // typeof can be applied to a name that does not exist, where a plain use of it would be a
        // ReferenceError.
        QCOMPARE(engine.evaluate(QStringLiteral("typeof named")).toString(),
            QStringLiteral("undefined"));
    }

    // Scripts may use gui when no wizard is shown, as in a command line run. The calls must then
    // give empty answers and not raise an error: undefined for pages, an empty text for a button's
    // label and false for its state.
    void gui_withoutWizard_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");

        QTest::newRow("page by id") << "typeof gui.pageById(0x1000)"
                                    << "undefined";
        QTest::newRow("page by name") << "typeof gui.pageByObjectName(\"x\")"
                                      << "undefined";
        QTest::newRow("current page") << "typeof gui.currentPageWidget()"
                                      << "undefined";
        QTest::newRow("page widget") << "typeof gui.pageWidgetByObjectName(\"x\")"
                                     << "undefined";
        QTest::newRow("button text") << "gui.defaultButtonText(buttons.NextButton)"
                                     << "";
        QTest::newRow("button enabled") << "gui.isButtonEnabled(buttons.NextButton)"
                                        << "false";
        // A button can be clicked by its number or, in the next row, by its name. Both forms need
        // to be accepted without a wizard.
        QTest::newRow("click") << "typeof gui.clickButton(buttons.NextButton)"
                               << "undefined";
        QTest::newRow("click by name") << "typeof gui.clickButton(\"x\")"
                                       << "undefined";
        // Signals can be connected even without a wizard, so a script that does so while loading
        // does not fail.
        QTest::newRow("signal") << "typeof gui.interrupted.connect"
                                << "function";
    }

    void gui_withoutWizard()
    {
        QFETCH(QString, expression);
        QFETCH(QString, expected);

        PackageManagerCore core;
        ScriptEngine engine(&core);
        const QJSValue value = engine.evaluate(expression);
        QVERIFY2(!value.isError(), qPrintable(value.toString()));
        QCOMPARE(value.toString(), expected);
    }

    // A row gives the script call, the identifier its answer is stored under, that answer, the
    // path the script should get and the warning, if one is expected. An empty expected path means
    // that the answer was refused.
    void fileDialog_commandLine_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("warning");

        const QString folder = m_dir.path();
        // Not a script: the helper is used here to get an existing plain file in the shared
        // folder.
        const QString file = script(QStringLiteral("chosen.txt"), "x");
        QTest::newRow("directory") << "QFileDialog.getExistingDirectory(\"Pick\", \"/\")"
                                   << "GetExistingDirectory" << folder << folder << QString();
        // The path exists but is of the wrong kind. That is treated as not found: the script gets
        // an empty text and the reason goes to the log.
        QTest::newRow("file for a directory")
            << "QFileDialog.getExistingDirectory(\"Pick\", \"/\")"
            << "GetExistingDirectory" << file << QString()
            << QStringLiteral("Automatic answer for GetExistingDirectory: Directory '%1' not "
                              "found.")
                   .arg(file);
        QTest::newRow("file") << "QFileDialog.getOpenFileName(\"Pick\", \"/\", \"*\")"
                              << "GetExistingFile" << file << file << QString();
        QTest::newRow("directory for a file")
            << "QFileDialog.getOpenFileName(\"Pick\", \"/\", \"*\")"
            << "GetExistingFile" << folder << QString()
            << QStringLiteral("Automatic answer for GetExistingFile: File '%1' not found.")
                   .arg(folder);
        // The optional fourth argument replaces the default identifier, so the answer has to be
        // stored under "Mine" to be found.
        QTest::newRow("own identifier")
            << "QFileDialog.getOpenFileName(\"Pick\", \"/\", \"*\", \"Mine\")"
            << "Mine" << file << file << QString();
    }

    void fileDialog_commandLine()
    {
        QFETCH(QString, call);
        QFETCH(QString, identifier);
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        QFETCH(QString, warning);

        PackageManagerCore core;
        // In a command line run a file dialog is replaced by a stored answer, so the test needs no
        // window.
        core.setCommandLineInstance(true);
        core.setFileDialogAutomaticAnswer(identifier, answer);
        ScriptEngine engine(&core);
        // Started after the answer was stored, so that what is captured belongs to the script
        // call.
        MessageCapture capture;
        const QJSValue value = engine.evaluate(call);
        QVERIFY2(!value.isError(), qPrintable(value.toString()));
        QCOMPARE(value.toString(), expected);
        // An accepted answer is logged together with its identifier. A refused one must appear as
        // a warning, with the whole text in quotes, as the row's text is wrapped here before the
        // comparison.
        if (warning.isEmpty()) {
            QVERIFY(capture.contains(
                QStringLiteral("Automatic answer for \"%1\": \"%2\"").arg(identifier, answer)));
        } else {
            QVERIFY2(
                capture.contains(QStringLiteral("warning|tolv.installer.installlog|\"%1\"").arg(warning)),
                qPrintable(capture.lines().join(QLatin1Char('\n'))));
        }
    }

    void fileDialog_commandLineWithoutTerminal()
    {
        // With a terminal the call would ask the user and wait for input, so the test makes sense
        // just when the output goes elsewhere, such as to a file or a pipe.
        if (!LoggingHandler::instance().outputRedirected())
            QSKIP("standard output is a terminal");
        const QString path = script(QStringLiteral("dialog.qs"),
            "function Component() { }\n"
            "Component.prototype.ask = function() {\n"
            "    return QFileDialog.getExistingDirectory(\"Pick\", \"/\");\n"
            "};\n");
        PackageManagerCore core;
        // No automatic answer is stored this time, so the call has to ask for input and finds
        // nobody to ask.
        core.setCommandLineInstance(true);
        ScriptEngine engine(&core);
        const QJSValue context = engine.loadInContext(QStringLiteral("Component"), path);
        MessageCapture capture;
        try {
            engine.callScriptMethod(context, QStringLiteral("ask"));
            QFAIL("the call did not fail");
        } catch (const Error &error) {
            QVERIFY2(error.message().startsWith(
                         QStringLiteral("Error: User input is required but the output device is "
                                        "not associated with a terminal. (%1:3, component script)")
                             .arg(QFileInfo(path).absoluteFilePath())),
                qPrintable(error.message()));
        }
        // The log names the identifier and the dialog's caption, which tells a user which answer
        // to supply.
        QVERIFY(capture.contains(
            QStringLiteral("No answer available for \"GetExistingDirectory\": \"Pick\"")));
    }

    // Lays out a small tree in which two files should be found and the others each show a reason
    // for being left out: a different ending, a hidden name, a link to a folder and a link to a
    // file.
    void desktopServices_findFiles()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.path();
        QVERIFY(QDir(root).mkpath(QStringLiteral("sub")));
        QVERIFY(!writeFile(root + QStringLiteral("/sub/b.txt"), "b").isEmpty());
        QVERIFY(!writeFile(root + QStringLiteral("/a.txt"), "a").isEmpty());
        QVERIFY(!writeFile(root + QStringLiteral("/a.bin"), "a").isEmpty());
        QVERIFY(!writeFile(root + QStringLiteral("/.hidden.txt"), "h").isEmpty());
        // If the search followed this link, b.txt would be found a second time below it.
        QVERIFY(QFile::link(root + QStringLiteral("/sub"), root + QStringLiteral("/link")));
        QVERIFY(QFile::link(root + QStringLiteral("/a.txt"), root + QStringLiteral("/linked.txt")));

        ScriptEngine engine;
        // Handed over as a global variable, so the path need not be quoted inside the script text.
        engine.globalObject().setProperty(QStringLiteral("root"), root);
        const QJSValue found
            = engine.evaluate(QStringLiteral("QDesktopServices.findFiles(root, \"*.txt\")"));
        QVERIFY(found.isArray());
        QCOMPARE(found.property(QStringLiteral("length")).toInt(), 2);
        // The order is fixed too: the file in the folder itself comes before the one in its
        // subfolder.
        QCOMPARE(found.property(0).toString(), root + QStringLiteral("/a.txt"));
        QCOMPARE(found.property(1).toString(), root + QStringLiteral("/sub/b.txt"));

        // A start path that is a file, not a folder, gives an empty array and no error.
        QCOMPARE(engine
                     .evaluate(QStringLiteral("QDesktopServices.findFiles(root + \"/a.txt\", "
                                              "\"*\").length"))
                     .toInt(),
            0);
    }

    // The texts are C++ literals, so two backslashes in the source stand for one in the text. A
    // pair of backslashes becomes one slash and a single one becomes a slash as well: the three in
    // the third row give a pair and a single, hence "a//b". Text without backslashes is unchanged.
    void desktopServices_urlText_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");

        QTest::newRow("one") << "C:\\dir"
                             << "C:/dir";
        QTest::newRow("two") << "\\\\server\\share"
                             << "/server/share";
        QTest::newRow("three") << "a\\\\\\b"
                               << "a//b";
        QTest::newRow("none") << "https://example.invalid/x"
                              << "https://example.invalid/x";
    }

    void desktopServices_urlText()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        // The conversion is called directly, without an engine, so the test does not try to open
        // anything.
        QCOMPARE(QDesktopServicesProxy::normalizedUrlText(url), expected);
    }

    // The expected values come from Qt on the same machine, as the paths and display names differ
    // between systems. The test shows that the constants scripts use reach the matching Qt
    // locations.
    void desktopServices_locations()
    {
        ScriptEngine engine;
        QCOMPARE(engine
                     .evaluate(QStringLiteral("QDesktopServices.storageLocation(QDesktopServices."
                                              "TempLocation)"))
                     .toString(),
            QStandardPaths::writableLocation(QStandardPaths::TempLocation));
        QCOMPARE(engine
                     .evaluate(QStringLiteral(
                         "QDesktopServices.displayName(QDesktopServices.HomeLocation)"))
                     .toString(),
            QStandardPaths::displayName(QStandardPaths::HomeLocation));
    }

    // Scripts call the core's invokables with each shorter argument list; moc makes one entry
    // per list, so each must be there by its signature.
    void coreSurface_shorterArgumentLists_data()
    {
        QTest::addColumn<QString>("signature");

        // The signatures must be spelled as the declarations are, with the namespace before
        // Component, because the lookup compares text and not types.
        const char *signatures[] = { "execute(QString)", "execute(QString,QStringList)",
            "execute(QString,QStringList,QString)", "execute(QString,QStringList,QString,QString)",
            "execute(QString,QStringList,QString,QString,QString)", "executeDetached(QString)",
            "executeDetached(QString,QStringList)", "executeDetached(QString,QStringList,QString)",
            "findLibrary(QString)", "findLibrary(QString,QStringList)", "findPath(QString)",
            "findPath(QString,QStringList)", "value(QString)", "value(QString,QString)",
            "values(QString)", "values(QString,QStringList)",
            "setTemporaryRepositories(QStringList)", "setTemporaryRepositories(QStringList,bool)",
            "setTemporaryRepositories(QStringList,bool,bool)", "readConsoleLine()",
            "readConsoleLine(QString)", "readConsoleLine(QString,qint64)",
            "addWizardPageItem(Nuvex::Component*,QString,int)",
            "addWizardPageItem(Nuvex::Component*,QString,int,int)" };
        for (const char *signature : signatures)
            QTest::newRow(signature) << QString::fromLatin1(signature);
    }

    void coreSurface_shorterArgumentLists()
    {
        QFETCH(QString, signature);
        // The static meta object is enough for the lookup, so no core has to be built.
        const QMetaObject &metaObject = PackageManagerCore::staticMetaObject;
        // The lookup needs the normalized spelling, without superfluous blanks or const
        // references. It gives -1 if no such entry exists.
        const int index = metaObject.indexOfMethod(
            QMetaObject::normalizedSignature(signature.toLatin1().constData()).constData());
        QVERIFY2(index >= 0, qPrintable(signature));
        // Method is the type of an invokable function. A slot or signal with the same signature
        // would be found as well but have another type.
        QCOMPARE(metaObject.method(index).methodType(), QMetaMethod::Method);
    }

    // Lists the names scripts rely on, as signals or as functions. Renaming or dropping one of
    // them in C++ breaks scripts without a compile error, and this test is where it shows.
    void coreSurface_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");

        // These are checked by their connect function. The list goes by what the members are and
        // not by how they sound: setAutomatedPageSwitchEnabled reads like a setter but is a
        // signal.
        const char *signalNames[] = { "aboutCalculateComponentsToInstall",
            "finishedCalculateComponentsToInstall", "aboutCalculateComponentsToUninstall",
            "finishedCalculateComponentsToUninstall", "componentAdded", "rootComponentsAdded",
            "updaterComponentsAdded", "valueChanged", "statusChanged",
            "defaultTranslationsLoadedForLanguage", "currentPageChanged", "finishButtonClicked",
            "metaJobProgress", "metaJobTotalProgress", "metaJobInfoMessage",
            "startAllComponentsReset", "finishAllComponentsReset", "startUpdaterComponentsReset",
            "finishUpdaterComponentsReset", "installationStarted", "installationInterrupted",
            "installationFinished", "updateFinished", "uninstallationStarted",
            "uninstallationFinished", "offlineGenerationStarted", "offlineGenerationFinished",
            "titleMessageChanged", "wizardPageInsertionRequested", "wizardPageRemovalRequested",
            "wizardWidgetInsertionRequested", "wizardWidgetRemovalRequested",
            "wizardPageVisibilityChangeRequested", "setValidatorForCustomPageRequested",
            "setAutomatedPageSwitchEnabled", "coreNetworkSettingsChanged", "guiObjectChanged",
            "unstableComponentFound", "installerBinaryMarkerChanged", "componentsRecalculated" };
        for (const char *name : signalNames)
            QTest::newRow(name) << QString::fromLatin1(name) << QStringLiteral("signal");

        const char *callableNames[] = { "runInstaller", "runUninstaller", "runPackageUpdater",
            "runOfflineGenerator", "interrupt", "setCanceled", "languageChanged",
            "setCompleteUninstallation", "cancelMetaInfoJob",
            "componentsToInstallNeedsRecalculation", "clearComponentsToInstallCalculated",
            "setDependsOnLocalInstallerBinary", "localInstallerBinaryUsed", "execute",
            "executeDetached", "environmentVariable", "operationExists", "performOperation",
            "versionMatches", "findLibrary", "findPath", "setSandrelBinary", "containsValue",
            "setValue", "value", "values", "key", "addUserRepositories", "setTemporaryRepositories",
            "autoAcceptMessageBoxes", "autoRejectMessageBoxes", "setMessageBoxAutomaticAnswer",
            "acceptMessageBoxDefaultButton", "setAutoAcceptLicenses",
            "setFileDialogAutomaticAnswer", "removeFileDialogAutomaticAnswer",
            "containsFileDialogAutomaticAnswer", "isFileExtensionRegistered", "fileExists",
            "readFile", "readConsoleLine", "toNativeSeparators", "fromNativeSeparators",
            "calculateComponentsToInstall", "calculateComponentsToUninstall", "setInstaller",
            "isInstaller", "isOfflineOnly", "setUninstaller", "isUninstaller", "setUpdater",
            "isUpdater", "setPackageManager", "isPackageManager", "isOfflineGenerator",
            "isPackageViewer", "isUserSetBinaryMarker", "isCommandLineInstance",
            "isCommandLineDefaultInstall", "gainAdminRights", "dropAdminRights",
            "requiredDiskSpace", "requiredTemporaryDiskSpace", "isProcessRunning", "killProcess",
            "setAllowedRunningProcesses", "allowedRunningProcesses", "addWizardPage",
            "removeWizardPage", "addWizardPageItem", "removeWizardPageItem",
            "setDefaultPageVisible", "setValidatorForCustomPage", "selectComponent",
            "deselectComponent", "components", "componentByName" };
        for (const char *name : callableNames)
            QTest::newRow(name) << QString::fromLatin1(name) << QStringLiteral("function");
    }

    void coreSurface_names()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);

        PackageManagerCore core;
        ScriptEngine engine(&core);
        // The name is passed as a variable and used as installer[name], so no script text has to
        // be put together from it.
        engine.globalObject().setProperty(QStringLiteral("name"), name);
        // A signal appears to scripts as an object with a connect function, a method as a function
        // itself. For a signal that does not exist, reading connect raises an error whose text is
        // not "function", so the comparison fails too.
        const QString expression = kind == QLatin1String("signal")
            ? QStringLiteral("typeof installer[name].connect")
            : QStringLiteral("typeof installer[name]");
        QCOMPARE(engine.evaluate(expression).toString(), QStringLiteral("function"));
    }

    // Calls the functions with their shorter argument lists and looks at what comes back. Where
    // the result depends on the machine, the row compares its type alone.
    void coreSurface_calls_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");

        QTest::newRow("execute with the program alone")
            << "Array.isArray(installer.execute(\"/bin/true\"))"
            << "true";
        // The program does not exist, so nothing is started; what counts is that the call with one
        // argument is accepted and answers with a boolean.
        QTest::newRow("executeDetached with the program alone")
            << "typeof installer.executeDetached(\"/no/such/program\")"
            << "boolean";
        QTest::newRow("readFile") << "typeof installer.readFile(\"/no/such/file\", \"UTF-8\")"
                                  << "string";
        QTest::newRow("versionMatches") << "typeof installer.versionMatches(\"1.2\", \">=1.0\")"
                                        << "boolean";
        QTest::newRow("findLibrary with the name alone")
            << "typeof installer.findLibrary(\"no-such-library\")"
            << "string";
        // The function returns nothing, which a script sees as undefined.
        QTest::newRow("setTemporaryRepositories with the list alone")
            << "typeof installer.setTemporaryRepositories([])"
            << "undefined";
        QTest::newRow("value with the key alone") << "installer.value(\"NoSuchKey\")"
                                                  << "";
        QTest::newRow("values with the key alone") << "installer.values(\"NoSuchKey\").length"
                                                   << "0";
        QTest::newRow("value and its default") << "installer.value(\"NoSuchKey\", \"fallback\")"
                                               << "fallback";
        // evaluate() gives the value of the last statement, so the row sees what was read after
        // the value was set.
        QTest::newRow("set and read")
            << "installer.setValue(\"ScriptKey\", \"v\"); installer.value(\"ScriptKey\")"
            << "v";
        QTest::newRow("findPath with the name alone")
            << "typeof installer.findPath(\"no-such-program-here\")"
            << "string";
        QTest::newRow("status enumeration") << "installer.status === Nuvex.Unfinished"
                                            << "true";
        // The boxes have to be rejected first, or the question would be shown and wait for a
        // click. The answer 65536 is the number of Qt's No button.
        QTest::newRow("message boxes answered")
            << "installer.autoRejectMessageBoxes(); QMessageBox.question(\"id\", \"t\", \"x\")"
            << "65536";
    }

    void coreSurface_calls()
    {
        QFETCH(QString, expression);
        QFETCH(QString, expected);

        PackageManagerCore core;
        ScriptEngine engine(&core);
        const QJSValue value = engine.evaluate(expression);
        QVERIFY2(!value.isError(), qPrintable(value.toString()));
        QCOMPARE(value.toString(), expected);
    }

    // Scripts hand their component (or nothing) to the core's page and validator functions.
    void coreSurface_componentArguments_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");

        // Runs the same calls with a real component and with null, since scripts pass either.
        for (const char *argument : { "component", "null" }) {
            const QString a = QString::fromLatin1(argument);
            QTest::addRow("addWizardPage, %s", argument)
                << QStringLiteral("typeof installer.addWizardPage(%1, \"P\", Nuvex.Introduction)")
                       .arg(a)
                << "boolean";
            // With and without a position are two entries in the meta object, so both are called.
            // typeof leaves open whether the item was added and checks just that a boolean came
            // back.
            QTest::addRow("addWizardPageItem without a position, %s", argument) << QStringLiteral(
                "typeof installer.addWizardPageItem(%1, \"P\", Nuvex.Introduction)")
                                                                                       .arg(a)
                                                                                << "boolean";
            QTest::addRow("addWizardPageItem with a position, %s", argument) << QStringLiteral(
                "typeof installer.addWizardPageItem(%1, \"P\", Nuvex.Introduction, 3)")
                                                                                    .arg(a)
                                                                             << "boolean";
            QTest::addRow("removeWizardPage, %s", argument)
                << QStringLiteral("typeof installer.removeWizardPage(%1, \"P\")").arg(a)
                << "boolean";
            QTest::addRow("removeWizardPageItem, %s", argument)
                << QStringLiteral("typeof installer.removeWizardPageItem(%1, \"P\")").arg(a)
                << "boolean";
            // Takes the name of the validating function as text; the function need not exist at
            // the time of this call. Nothing is returned, hence undefined.
            QTest::addRow("setValidatorForCustomPage, %s", argument)
                << QStringLiteral("typeof installer.setValidatorForCustomPage(%1, \"P\", \"f\")")
                       .arg(a)
                << "undefined";
        }
    }

    void coreSurface_componentArguments()
    {
        QFETCH(QString, expression);
        QFETCH(QString, expected);

        PackageManagerCore core;
        ScriptEngine engine(&core);
        // On the stack and declared last, so it is destroyed before the engine and the core. The
        // wrapper made for it below must not try to delete it.
        Component component(&core);
        engine.globalObject().setProperty(
            QStringLiteral("component"), engine.newQObject(&component));
        const QJSValue value = engine.evaluate(expression);
        QVERIFY2(!value.isError(), qPrintable(value.toString()));
        QCOMPARE(value.toString(), expected);
    }

    // The types are looked up by their full names at run time, and a name that has not been
    // registered gives UnknownType. The spelling with the namespace is therefore part of what is
    // tested.
    void coreSurface_enumerations()
    {
        QVERIFY(QMetaType::type("Nuvex::PackageManagerCore::Status") != QMetaType::UnknownType);
        QVERIFY(QMetaType::type("Nuvex::PackageManagerCore::WizardPage") != QMetaType::UnknownType);
    }

    // The core keeps two engines, one for component scripts and one for the control script. Asking
    // again gives the same engine, until a clean-up of the component environment ends the one for
    // components.
    void coreEngines()
    {
        PackageManagerCore core;
        // QPointers, so that the test can see whether the clean-up deletes an engine.
        QPointer<ScriptEngine> component = core.componentScriptEngine();
        QPointer<ScriptEngine> control = core.controlScriptEngine();
        QVERIFY(component);
        QVERIFY(control);
        QVERIFY(component != control);
        QCOMPARE(component->parent(), &core);
        QCOMPARE(control->parent(), &core);
        QCOMPARE(core.componentScriptEngine(), component.data());
        QCOMPARE(core.controlScriptEngine(), control.data());
        // Both engines see the same core.
        core.setValue(QStringLiteral("Shared"), QStringLiteral("seen"));
        QCOMPARE(component->evaluate(QStringLiteral("installer.value(\"Shared\")")).toString(),
            QStringLiteral("seen"));
        QCOMPARE(control->evaluate(QStringLiteral("installer.value(\"Shared\")")).toString(),
            QStringLiteral("seen"));

        // A global left by one tree's scripts is gone for the next tree's.
        component->evaluate(QStringLiteral("var leftOver = 1;"));
        // The component engine must be gone as soon as this returns, as no events are delivered
        // before the check. The control engine has to survive, since the control script outlives a
        // single component tree.
        PackageManagerCoreTestAccess(&core).cleanUpComponentEnvironment();
        QVERIFY(!component);
        QVERIFY(control);
        // Asking for the engine after the clean-up creates a new one, so callers must not keep the
        // old pointer.
        ScriptEngine *fresh = core.componentScriptEngine();
        QVERIFY(fresh);
        QCOMPARE(fresh->evaluate(QStringLiteral("typeof leftOver")).toString(),
            QStringLiteral("undefined"));
        QCOMPARE(core.controlScriptEngine(), control.data());
    }

    // Scripts handle the credentials of repositories; nothing the engine writes carries them.
    void passwordNeverLogged()
    {
        const QString path = script(QStringLiteral("secret.qs"),
            "function Controller() {\n"
            "    installer.setValue(\"password\", \"s3cr3tS\");\n"
            "}\n"
            "Controller.prototype.fail = function() {\n"
            "    throw new Error(\"failed\");\n"
            "};\n");
        // Installed before the core is created and read after the inner block has destroyed it, so
        // messages written during start and shutdown are examined as well.
        MessageCapture capture;
        {
            PackageManagerCore core;
            ScriptEngine *engine = core.controlScriptEngine();
            const QJSValue context = engine->loadInContext(QStringLiteral("Controller"), path);
            // Shows that the script did set the value. Otherwise the search of the log would
            // succeed without having tested anything.
            QCOMPARE(core.value(QStringLiteral("password")), QStringLiteral("s3cr3tS"));
            // An error in a script of the same context makes the engine report on it, which is
            // where script details could reach the log.
            QVERIFY_EXCEPTION_THROWN(
                engine->callScriptMethod(context, QStringLiteral("fail")), Error);
        }
        for (const QString &line : capture.lines())
            QVERIFY2(!line.contains(QLatin1String("s3cr3tS")), qPrintable(line));
    }
};

// Unlike the guiless variant this creates a full application object, a QApplication when Qt
// Widgets is linked in, which message boxes need.
QTEST_MAIN(tst_ScriptEngine)
#include "tst_scriptengine.moc"
