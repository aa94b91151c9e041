#include "scriptengine.h"

#include "consoleproxy.h"
#include "guiproxy.h"
#include "installerproxy.h"
#include "qdesktopservicesproxy.h"
#include "qfiledialogproxy.h"

#include "installer/core/packagemanagercore.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/system/errors.h"
#include "installer/system/systeminfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMetaEnum>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QUuid>
#include <QVector>
#include <QWizard>

namespace Nuvex {

namespace {

struct NamedValue
{
    const char *name;
    int value;
};

// Page ids and run statuses; EssentialUpdated is an internal status and stays hidden.
const NamedValue PagesAndStatuses[] = {
    { "Introduction", PackageManagerCore::Introduction },
    { "LicenseCheck", PackageManagerCore::LicenseCheck },
    { "TargetDirectory", PackageManagerCore::TargetDirectory },
    { "ComponentSelection", PackageManagerCore::ComponentSelection },
    { "StartMenuSelection", PackageManagerCore::StartMenuSelection },
    { "ReadyForInstallation", PackageManagerCore::ReadyForInstallation },
    { "PerformInstallation", PackageManagerCore::PerformInstallation },
    { "InstallationFinished", PackageManagerCore::InstallationFinished },
    { "End", PackageManagerCore::End },
    { "Success", PackageManagerCore::Success },
    { "Failure", PackageManagerCore::Failure },
    { "Running", PackageManagerCore::Running },
    { "Canceled", PackageManagerCore::Canceled },
    { "Unfinished", PackageManagerCore::Unfinished },
    { "ForceUpdate", PackageManagerCore::ForceUpdate },
};

const NamedValue WizardButtons[] = {
    { "BackButton", QWizard::BackButton },
    { "NextButton", QWizard::NextButton },
    { "CommitButton", QWizard::CommitButton },
    { "FinishButton", QWizard::FinishButton },
    { "CancelButton", QWizard::CancelButton },
    { "HelpButton", QWizard::HelpButton },
    { "CustomButton1", QWizard::CustomButton1 },
    { "CustomButton2", QWizard::CustomButton2 },
    { "CustomButton3", QWizard::CustomButton3 },
};

const NamedValue StandardLocations[] = {
    { "DesktopLocation", QStandardPaths::DesktopLocation },
    { "DocumentsLocation", QStandardPaths::DocumentsLocation },
    { "FontsLocation", QStandardPaths::FontsLocation },
    { "ApplicationsLocation", QStandardPaths::ApplicationsLocation },
    { "MusicLocation", QStandardPaths::MusicLocation },
    { "MoviesLocation", QStandardPaths::MoviesLocation },
    { "PicturesLocation", QStandardPaths::PicturesLocation },
    { "TempLocation", QStandardPaths::TempLocation },
    { "HomeLocation", QStandardPaths::HomeLocation },
    { "DataLocation", QStandardPaths::DataLocation },
    { "CacheLocation", QStandardPaths::CacheLocation },
    { "GenericDataLocation", QStandardPaths::GenericDataLocation },
    { "RuntimeLocation", QStandardPaths::RuntimeLocation },
    { "ConfigLocation", QStandardPaths::ConfigLocation },
    { "DownloadLocation", QStandardPaths::DownloadLocation },
    { "GenericCacheLocation", QStandardPaths::GenericCacheLocation },
    { "GenericConfigLocation", QStandardPaths::GenericConfigLocation },
};

template <std::size_t N>
QJSValue namedValues(ScriptEngine *engine, const NamedValue (&values)[N])
{
    QJSValue array = engine->newArray();
    for (const NamedValue &value : values)
        array.setProperty(QString::fromLatin1(value.name), value.value);
    return array;
}

// "NoButton", then the standard buttons from Ok to RestoreDefaults in their declared order;
// the aliases and flag values declared after them are no buttons.
QJSValue standardButtons(ScriptEngine *engine)
{
    QJSValue array = engine->newArray();
    array.setProperty(QLatin1String("NoButton"), int(QMessageBox::NoButton));
    const QMetaObject &metaObject = QMessageBox::staticMetaObject;
    const QMetaEnum buttons
        = metaObject.enumerator(metaObject.indexOfEnumerator("StandardButtons"));
    for (int i = 0; i < buttons.keyCount(); ++i) {
        const int value = buttons.value(i);
        if (value < QMessageBox::Ok)
            continue;
        array.setProperty(QString::fromLatin1(buttons.key(i)), value);
        if (value == QMessageBox::RestoreDefaults)
            break;
    }
    return array;
}

// The engines whose scripts run on this thread, innermost last: a script calls the library,
// which may call a script again, possibly of the other engine.
thread_local QVector<QJSEngine *> t_runningEngines;

class RunningScript
{
public:
    explicit RunningScript(QJSEngine *engine) { t_runningEngines.append(engine); }
    ~RunningScript() { t_runningEngines.removeLast(); }
    Q_DISABLE_COPY(RunningScript)
};

// The text that a failed script leaves: the engine's own rendering of the thrown value.
QString thrownText(const QJSValue &value)
{
    if (value.isUndefined() || value.isNull())
        return QString();
    return value.toString();
}

} // namespace

ScriptEngine::ScriptEngine(PackageManagerCore *core)
    : QObject(core)
    , m_guiProxy(new GuiProxy(this, this))
{
    QJSValue global = m_engine.globalObject();
    m_engine.installExtensions(QJSEngine::TranslationExtension, global);

    // Parentless objects wrapped by the engine itself belong to it and die with it.
    global.setProperty(QLatin1String("console"), m_engine.newQObject(new ConsoleProxy));
    global.setProperty(
        QLatin1String("QFileDialog"), m_engine.newQObject(new QFileDialogProxy(core)));
    const QJSValue installerProxy = m_engine.newQObject(new InstallerProxy(this, core));
    global.setProperty(QLatin1String("InstallerProxy"), installerProxy);
    // The function keeps its object alive: it is the second proxy's only reference.
    global.setProperty(QLatin1String("print"),
        m_engine.newQObject(new ConsoleProxy).property(QLatin1String("log")));
    global.setProperty(QLatin1String("systemInfo"), m_engine.newQObject(new SystemInfo));
    global.setProperty(QLatin1String("Nuvex"), namedValues(this, PagesAndStatuses));
    global.setProperty(QLatin1String("buttons"), namedValues(this, WizardButtons));

    MessageBoxHandler *messageBoxHandler = MessageBoxHandler::instance();
    QQmlEngine::setObjectOwnership(messageBoxHandler, QQmlEngine::CppOwnership);
    QJSValue messageBox = m_engine.newQObject(messageBoxHandler);
    messageBox.setPrototype(standardButtons(this));
    global.setProperty(QLatin1String("QMessageBox"), messageBox);

    QJSValue desktopServices = m_engine.newQObject(new QDesktopServicesProxy(this));
    desktopServices.setPrototype(namedValues(this, StandardLocations));
    global.setProperty(QLatin1String("QDesktopServices"), desktopServices);

    QJSValue installer;
    if (core) {
        setGuiQObject(core->guiObject());
        QQmlEngine::setObjectOwnership(core, QQmlEngine::CppOwnership);
        installer = m_engine.newQObject(core);
        connect(core, &PackageManagerCore::guiObjectChanged, this, &ScriptEngine::setGuiQObject);
    } else {
        installer = m_engine.newQObject(new QObject);
    }
    global.setProperty(QLatin1String("installer"), installer);

    QQmlEngine::setObjectOwnership(m_guiProxy, QQmlEngine::CppOwnership);
    global.setProperty(QLatin1String("gui"), m_engine.newQObject(m_guiProxy));

    // The engine gives a thrown value back as the call's result: only an error object shows
    // that the call failed, so a thrown text or number would read as the method's answer.
    m_catchingCall = m_engine.evaluate(
        QLatin1String("(function(method, args) {"
                      "    try { return { value: method.apply(undefined, args) }; }"
                      "    catch (e) { return { thrown: true, value: e }; }"
                      "})"));

    installer.setProperty(
        QLatin1String("components"), installerProxy.property(QLatin1String("components")));
    installer.setProperty(QLatin1String("componentByName"),
        installerProxy.property(QLatin1String("componentByName")));
}

ScriptEngine::~ScriptEngine() = default;

QJSValue ScriptEngine::newQObject(QObject *object)
{
    QJSValue wrapper = m_engine.newQObject(object);
    if (!wrapper.isQObject())
        return wrapper;

    // Components, pages and widgets have owners of their own; a collected wrapper must never
    // take the object with it.
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);

    wrapper.setProperty(QLatin1String("findChild"),
        m_engine.evaluate(
            QLatin1String("(function() { return gui.findChild(this, arguments[0]); })"), QString(),
            1));
    wrapper.setProperty(QLatin1String("findChildren"),
        m_engine.evaluate(
            QLatin1String("(function() { return gui.findChildren(this, arguments[0]); })"),
            QString(), 1));

    const QObjectList children = object->children();
    for (QObject *child : children) {
        if (child->objectName().isEmpty())
            continue;
        wrapper.setProperty(child->objectName(), m_engine.newQObject(child));
        newQObject(child);
    }
    return wrapper;
}

QJSValue ScriptEngine::newArray(uint length)
{
    return m_engine.newArray(length);
}

QJSValue ScriptEngine::evaluate(const QString &program, const QString &fileName, int lineNumber)
{
    const RunningScript running(&m_engine);
    return m_engine.evaluate(program, fileName, lineNumber);
}

QJSValue ScriptEngine::globalObject() const
{
    return m_engine.globalObject();
}

void ScriptEngine::addToGlobalObject(QObject *object)
{
    if (!object || object->objectName().isEmpty())
        return;
    m_engine.globalObject().setProperty(object->objectName(), newQObject(object));
}

void ScriptEngine::removeFromGlobalObject(QObject *object)
{
    if (!object)
        return;
    m_engine.globalObject().deleteProperty(object->objectName());
}

QJSValue ScriptEngine::loadInContext(const QString &context, const QString &fileName,
    const QString &scriptInjection, const QString &owner)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(tr("Cannot open script file at %1: %2").arg(fileName, file.errorString()));
    }
    return loadInContext(
        context, QFileInfo(fileName).absoluteFilePath(), file.readAll(), scriptInjection, owner);
}

QJSValue ScriptEngine::loadInContext(const QString &context, const QString &fileName,
    const QByteArray &source, const QString &scriptInjection, const QString &owner)
{
    // Nothing goes between the injection and the file's first line, so the engine's line
    // numbers are the file's.
    const QString program = QLatin1String("(function() {") + scriptInjection
        + QString::fromUtf8(source)
        + QString::fromLatin1("\n"
                              "    if (typeof %1 != \"undefined\")"
                              "        return new %1;"
                              "    else"
                              "        throw \"Missing Component constructor. Please check your "
                              "script.\";"
                              "})")
              .arg(context);

    // A syntax error is all that evaluating the function can throw; the call tells a thrown
    // object from the constructed one.
    const QJSValue function = evaluate(program, fileName, 1);
    bool thrown = function.isError() || !function.isCallable();
    QJSValue result = function;
    if (!thrown) {
        const RunningScript running(&m_engine);
        const QJSValue outcome = m_catchingCall.call(QJSValueList { function, newArray() });
        thrown = outcome.isError() || outcome.property(QLatin1String("thrown")).toBool();
        result = outcome.isError() ? outcome : outcome.property(QLatin1String("value"));
    }
    const QString uuid = QUuid::createUuid().toString();
    result.setProperty(QLatin1String("Uuid"), uuid);
    // Whose script it is, where the caller says or it is the control script.
    const QString whose = !owner.isEmpty()
        ? owner
        : (context == QLatin1String("Controller") ? tr("control script") : QString());

    // The tail always constructs an object; anything else was thrown, whether an error object,
    // the tail's own text or any other value a script threw.
    if (thrown || result.isError() || !result.isObject()) {
        QString detail = thrownText(result);
        if (detail.isEmpty()) {
            detail = tr("Unknown error.");
        } else if (result.isError()) {
            detail += QLatin1Char(' ') + tr("on line number: ")
                + result.property(QLatin1String("lineNumber")).toString();
        }
        if (!whose.isEmpty())
            detail += QStringLiteral(" (%1)").arg(whose);
        throw Error(tr("Exception while loading the component script \"%1\": %2")
                        .arg(QDir::toNativeSeparators(fileName), detail));
    }
    m_origins.insert(uuid, qMakePair(fileName, whose.isEmpty() ? tr("component script") : whose));
    return result;
}

QJSValue ScriptEngine::callScriptMethod(
    const QJSValue &context, const QString &methodName, const QJSValueList &arguments)
{
    const QString id = context.property(QLatin1String("Uuid")).toString();
    QStringList stack = m_callstack.value(id);

    // A script calling back into the library must not re-enter the method that called it.
    // The prefix test and the names left behind by a missing method or a failed call are
    // behaviour that scripts rely on: a name stays recorded until an enclosing call returns.
    const QString innermost = stack.isEmpty() ? QString() : stack.last();
    if (m_callstack.contains(id) && innermost.startsWith(methodName))
        return QJSValue();

    stack.append(methodName);
    m_callstack.insert(id, stack);

    QJSValue method = context.property(methodName);
    if (!method.isCallable())
        return QJSValue();

    QJSValue scriptArguments = m_engine.newArray(uint(arguments.size()));
    for (int i = 0; i < arguments.size(); ++i)
        scriptArguments.setProperty(quint32(i), arguments.at(i));
    QJSValue outcome;
    {
        const RunningScript running(&m_engine);
        outcome = m_catchingCall.call(QJSValueList { method, scriptArguments });
    }
    const bool thrown = outcome.isError() || outcome.property(QLatin1String("thrown")).toBool();
    const QJSValue result = outcome.isError() ? outcome : outcome.property(QLatin1String("value"));
    if (thrown) {
        QString text = thrownText(result);
        if (text.isEmpty())
            text = QString::fromLatin1("Unknown error.");
        // Where it failed: the line the engine gives for an error object, and always the file
        // and whose script it is.
        const QPair<QString, QString> origin = m_origins.value(id);
        if (!origin.first.isEmpty()) {
            QString place = QDir::toNativeSeparators(origin.first);
            const QJSValue line
                = result.isError() ? result.property(QLatin1String("lineNumber")) : QJSValue();
            if (line.isNumber() && line.toInt() > 0)
                place += QLatin1Char(':') + QString::number(line.toInt());
            text += QStringLiteral(" (%1, %2)").arg(place, origin.second);
        }
        throw Error(text);
    }

    stack.removeLast();
    m_callstack.insert(id, stack);
    return result.isUndefined() ? QJSValue(QJSValue::NullValue) : result;
}

bool ScriptEngine::throwInRunningScript(const Error &error)
{
    if (t_runningEngines.isEmpty())
        return false;
    t_runningEngines.last()->throwError(error.message());
    return true;
}

namespace {

// For each library call in progress on this thread, how many scripts were running when it began.
thread_local QVector<int> t_libraryCallScriptDepths;

} // namespace

ScriptEngine::LibraryCall::LibraryCall()
{
    const int scripts = t_runningEngines.size();
    // A script called this function directly when a script runs and no library call began
    // since that script started.
    m_calledByScript = scripts > 0
        && (t_libraryCallScriptDepths.isEmpty() || t_libraryCallScriptDepths.last() < scripts);
    t_libraryCallScriptDepths.append(scripts);
}

ScriptEngine::LibraryCall::~LibraryCall()
{
    t_libraryCallScriptDepths.removeLast();
}

bool ScriptEngine::LibraryCall::handOver(const Error &error) const
{
    return m_calledByScript && throwInRunningScript(error);
}

void ScriptEngine::setGuiQObject(QObject *guiQObject)
{
    m_guiProxy->setWizard(guiQObject);
}

} // namespace Nuvex
