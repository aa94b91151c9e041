#pragma once

#include <QHash>
#include <QJSEngine>
#include <QJSValue>
#include <QList>
#include <QObject>
#include <QStringList>

namespace Nuvex {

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

    // Throws Error when the file cannot be read or the script fails while it is loaded.
    QJSValue loadInContext(const QString &context, const QString &fileName,
        const QString &scriptInjection = QString());
    // Undefined when the context has no such method or the call would re-enter it; throws Error
    // when the method fails.
    QJSValue callScriptMethod(const QJSValue &context, const QString &methodName,
        const QJSValueList &arguments = QJSValueList());

private slots:
    void setGuiQObject(QObject *guiQObject);

private:
    QJSEngine m_engine;
    QHash<QString, QStringList> m_callstack;
    GuiProxy *m_guiProxy;
    // The proxy behind "print": the script function alone would not keep it alive.
    QJSValue m_printProxy;
};

} // namespace Nuvex
