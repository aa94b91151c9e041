// Placeholder bodies so that the tree builds while the engine is written.
#include "scriptengine.h"

#include "installer/core/packagemanagercore.h"

namespace Nuvex {

class GuiProxy;

ScriptEngine::ScriptEngine(PackageManagerCore *core)
    : QObject(core)
    , m_guiProxy(nullptr)
{
}

ScriptEngine::~ScriptEngine() = default;

QJSValue ScriptEngine::newQObject(QObject *object)
{
    return m_engine.newQObject(object);
}
QJSValue ScriptEngine::newArray(uint length)
{
    return m_engine.newArray(length);
}
QJSValue ScriptEngine::evaluate(const QString &program, const QString &fileName, int lineNumber)
{
    return m_engine.evaluate(program, fileName, lineNumber);
}
QJSValue ScriptEngine::globalObject() const
{
    return m_engine.globalObject();
}
void ScriptEngine::addToGlobalObject(QObject *) { }
void ScriptEngine::removeFromGlobalObject(QObject *) { }
QJSValue ScriptEngine::loadInContext(const QString &, const QString &, const QString &)
{
    return QJSValue();
}
QJSValue ScriptEngine::callScriptMethod(const QJSValue &, const QString &, const QJSValueList &)
{
    return QJSValue();
}
void ScriptEngine::setGuiQObject(QObject *) { }

} // namespace Nuvex
