/*
 * Evaluates a component script and turns an error object that comes out of it into a Nuvex::Error
 * naming the script and the line. The engine is created at the first check, shared by the later
 * ones and deleted by a Qt post routine.
 */
#include "tolvtools/repositorygen/scriptcheck.h"

#include "installer/script/scriptengine.h"
#include "installer/system/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace NuvexTools {

namespace {

Nuvex::ScriptEngine *s_checkEngine = nullptr;

void deleteCheckEngine()
{
    delete s_checkEngine;
    s_checkEngine = nullptr;
}

// Made on first need without a core; it goes with the application object, before the objects
// it wraps do.
Nuvex::ScriptEngine *checkEngine()
{
    if (!s_checkEngine) {
        s_checkEngine = new Nuvex::ScriptEngine;
        // Registered together with the creation, so each engine has one matching deletion.
        qAddPostRoutine(deleteCheckEngine);
    }
    return s_checkEngine;
}

} // namespace

void checkComponentScript(const QString &scriptPath)
{
    QFile file(scriptPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        throw Nuvex::Error(QString::fromLatin1("Cannot open component script at \"%1\".")
                               .arg(QDir::toNativeSeparators(scriptPath)));
    }
    // The function wrapper keeps what a script declares local, so a Component from one script is
    // not seen when the next is checked in the same engine. The prefix adds no line break, which
    // keeps reported line numbers equal to those in the file.
    const QString program = QLatin1String("(function() {") + QString::fromUtf8(file.readAll())
        + QLatin1String(";"
                        "    if (typeof Component == \"undefined\")"
                        "        throw \"Missing Component constructor. Please check your "
                        "script.\";"
                        "})();");

    const QJSValue result = checkEngine()->evaluate(program, scriptPath, 1);
    if (!result.isError())
        return;
    const QString text = result.toString();
    const QString detail = text.isEmpty() ? QString::fromLatin1("Unknown error.")
                                          : text + QLatin1String(" on line number: ")
            + result.property(QLatin1String("lineNumber")).toString();
    throw Nuvex::Error(QString::fromLatin1("Exception while loading component script at \"%1\": %2")
                           .arg(QDir::toNativeSeparators(scriptPath), detail));
}

} // namespace NuvexTools
