#pragma once

#include <QHash>
#include <QPair>
#include <QJSEngine>
#include <QJSValue>
#include <QList>
#include <QObject>
#include <QStringList>

namespace Nuvex {

class Error;
class GuiProxy;
class PackageManagerCore;

// The JavaScript engine of component scripts and the control script. Its global object holds
// the script interface of the whole system; scripts are loaded as context objects and their
// methods called under a guard against a script calling back into the method that is running.
// Main thread only.
class ScriptEngine : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ScriptEngine)

public:
    // Without a core, "installer" is an empty object whose component queries find nothing.
    explicit ScriptEngine(PackageManagerCore *core = nullptr);
    ~ScriptEngine() override;

    QJSValue newQObject(QObject *object);
    QJSValue newArray(uint length = 0);
    QJSValue evaluate(
        const QString &program, const QString &fileName = QString(), int lineNumber = 1);
    QJSValue globalObject() const;

    void addToGlobalObject(QObject *object);
    void removeFromGlobalObject(QObject *object);

    // Throws Error when the file cannot be read or the script fails while it is loaded. The
    // owner names the script in its errors ("component \"A\""); without one, a "Controller"
    // is the control script and anything else a component script.
    QJSValue loadInContext(const QString &context, const QString &fileName,
        const QString &scriptInjection = QString(), const QString &owner = QString());
    // The same with the script's text already read by the caller (a component reads its script
    // as a file its repository delivered); fileName names it in messages as it is given.
    QJSValue loadInContext(const QString &context, const QString &fileName,
        const QByteArray &source, const QString &scriptInjection,
        const QString &owner = QString());
    // Undefined when the context has no such method or the call would re-enter it; throws Error
    // when the method fails, with a text that names the script's file, the line and its owner.
    QJSValue callScriptMethod(const QJSValue &context, const QString &methodName,
        const QJSValueList &arguments = QJSValueList());

    // Library code that scripts call (slots, invokable methods) must not let an exception
    // unwind the JavaScript engine: the engine is left broken and the process crashes later.
    // While a script runs through one of the functions above, this hands the error to that
    // script as a script error with the same text (the library code that started the script
    // gets it back as Error) and returns true; outside scripts it returns false and the caller
    // rethrows. Scripts run by signal connections of their own are not covered.
    static bool throwInRunningScript(const Error &error);

    // For library functions that scripts call and library code calls as well (a component's
    // createOperations): made on entry, it tells whether this very call came from a running
    // script, so that only then the error is handed to the script. Called from library code,
    // even while a script runs further out, the error passes on to that code unchanged.
    class LibraryCall
    {
    public:
        LibraryCall();
        ~LibraryCall();
        Q_DISABLE_COPY(LibraryCall)

        // True when the error was handed to the calling script; the caller then returns.
        bool handOver(const Error &error) const;

    private:
        bool m_calledByScript;
    };

private slots:
    void setGuiQObject(QObject *guiQObject);

private:
    QJSEngine m_engine;
    QHash<QString, QStringList> m_callstack;
    // The file and owner of each loaded context, by its "Uuid".
    QHash<QString, QPair<QString, QString>> m_origins;
    GuiProxy *m_guiProxy;
    // Calls a script function and tells a thrown value from a returned one.
    QJSValue m_catchingCall;
};

} // namespace Nuvex
