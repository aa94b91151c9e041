// A component's script: loaded from its folder into the shared engine with the component's
// name, its methods called, and the start of its installation.
#include "component.h"

#include "component_p.h"
#include "componenthelpers_p.h"

#include "installer/core/packagemanagercore.h"
#include "installer/script/scriptengine.h"
#include "installer/system/errors.h"
#include "installer/system/globals.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace Nuvex {

using namespace ComponentHelpers;

namespace {

// The component's name as a script string literal. Names may hold quotes and backslashes; a
// JSON string is a valid literal once the two line separators JSON allows raw are escaped.
QString scriptStringLiteral(const QString &text)
{
    QString array
        = QString::fromUtf8(QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact));
    array = array.mid(1, array.size() - 2);
    array.replace(QChar(0x2028), QLatin1String("\\u2028"));
    array.replace(QChar(0x2029), QLatin1String("\\u2029"));
    return array;
}

} // namespace

ScriptEngine *ComponentPrivate::scriptEngine() const
{
    return m_core->componentScriptEngine();
}

QJSValue ComponentPrivate::callScriptMethod(
    const QString &methodName, const QJSValueList &arguments) const
{
    if (!m_scriptContext.isObject())
        return QJSValue(QJSValue::UndefinedValue);
    ScriptEngine *engine = scriptEngine();
    if (!engine)
        return QJSValue(QJSValue::UndefinedValue);
    return engine->callScriptMethod(m_scriptContext, methodName, arguments);
}

bool Component::hasScript() const
{
    return d->m_scriptContext.isObject();
}

void Component::loadComponentScript()
{
    const QString script = d->m_vars.value(scScript);
    if (localTempPath().isEmpty() || script.isEmpty())
        return;
    // A meta archive that failed its checksum was never unpacked: nothing of it may run, and the
    // script it lacks is no fault beyond the mismatch already reported for it.
    if (d->m_core->metadataChecksumFailed(name()))
        return;
    try {
        requirePlainFileName(script, name());
    } catch (const Error &error) {
        scriptLoadingFailed(error);
        return;
    }
    loadComponentScript(QStringLiteral("%1/%2/%3").arg(localTempPath(), name(), script));
}

void Component::loadComponentScript(const QString &fileName)
{
    const bool allowUnstable = d->m_core->settings().allowUnstableComponents();
    try {
        ScriptEngine *engine = d->scriptEngine();
        if (!engine) {
            throw Error(tr("Cannot load the component script \"%1\": there is no script engine.")
                            .arg(QDir::toNativeSeparators(fileName)));
        }
        // The name goes in as a string literal: a quote in it must not end the text, and the
        // checkable form keeps "my-tool" from reading as "my" in version "tool".
        const QString injection
            = QStringLiteral("var component = installer.componentByName(%1); component.name;")
                  .arg(scriptStringLiteral(PackageManagerCore::checkableName(name())));
        // The script came with the component's meta data: read as a repository's file.
        const QByteArray source = readMetaFile(fileName, tr("Cannot open script file at %1: %2"));
        // Its errors name the script as the package has it, not the run's temporary copy of it.
        const QString metaFolder = localTempPath() + QLatin1Char('/') + name() + QLatin1Char('/');
        const QString shownName = !localTempPath().isEmpty() && fileName.startsWith(metaFolder)
            ? fileName.mid(metaFolder.size())
            : QFileInfo(fileName).absoluteFilePath();
        d->m_scriptContext = engine->loadInContext(QStringLiteral("Component"), shownName, source,
            injection, QStringLiteral("component \"%1\"").arg(name()));

        if (allowUnstable) {
            const QStringList dependencyList = dependencies();
            for (const QString &dependency : dependencyList) {
                Component *component
                    = d->m_core->componentByName(PackageManagerCore::checkableName(dependency));
                if (component && component->isUnstable()) {
                    setUnstable(Component::DepencyToUnstable,
                        QStringLiteral("Dependent on unstable component"));
                }
            }
        }
    } catch (const Error &error) {
        scriptLoadingFailed(error);
    }

    emit loaded();
    languageChanged();
}

void Component::scriptLoadingFailed(const Error &error)
{
    if (!d->m_core->settings().allowUnstableComponents())
        throw Error(error);
    setUnstable(Component::ScriptLoadingFailed, error.message());
    qCWarning(lcDeveloperBuild).noquote() << error.message();
}

void Component::beginInstallation()
{
    const ScriptEngine::LibraryCall call;
    try {
        d->callScriptMethod(QStringLiteral("beginInstallation"));
    } catch (const Error &error) {
        if (!call.handOver(error))
            throw;
    }
}

} // namespace Nuvex
