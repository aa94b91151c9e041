/*
 * Stands between scripts and the wizard window, so that scripts hold one lasting object while
 * wizards come and go. setWizard() chooses the target and relays its signals; the wizard calls
 * then fetch that target through gui() and pass their arguments on unchanged. Pages and widgets
 * that come back are wrapped by the script engine, which therefore has to outlive this object's
 * use. findChild() and findChildren() work on the object they are given and need no wizard.
 */
#include "guiproxy.h"

#include "scriptengine.h"
#include "scriptwizard.h"

#include <QWidget>

namespace Nuvex {

GuiProxy::GuiProxy(ScriptEngine *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
}

// May be called repeatedly, also with the same wizard: the old connections go first, so one signal
// of the wizard is not relayed twice.
void GuiProxy::setWizard(QObject *wizard)
{
    if (m_wizardObject)
        disconnect(m_wizardObject, nullptr, this, nullptr);
    // Both pointers are set together. The cast gives null for null or for another type, and then
    // neither is kept. The guarded QObject pointer turns null when the wizard is destroyed, which
    // lets gui() see that the plain pointer beside it must no longer be used.
    m_wizard = qobject_cast<ScriptWizard *>(wizard);
    m_wizardObject = m_wizard ? wizard : nullptr;
    if (m_wizardObject) {
        // Script connections are made to the proxy, so they outlive a replaced wizard.
        connect(m_wizardObject, SIGNAL(interrupted()), this, SIGNAL(interrupted()));
        // These connections are looked up by text at run time, so renaming a signal on either side
        // still compiles but stops the relay.
        connect(m_wizardObject, SIGNAL(languageChanged()), this, SIGNAL(languageChanged()));
        connect(m_wizardObject, SIGNAL(finishButtonClicked()), this, SIGNAL(finishButtonClicked()));
        connect(m_wizardObject, SIGNAL(gotRestarted()), this, SIGNAL(gotRestarted()));
        connect(
            m_wizardObject, SIGNAL(settingsButtonClicked()), this, SIGNAL(settingsButtonClicked()));
    }
}

QJSValue GuiProxy::pageById(int id) const
{
    // Fetched once per call and tested before use; the default QJSValue returned without a wizard
    // is undefined in the script.
    ScriptWizard *const wizard = gui();
    if (!wizard)
        return QJSValue();
    return m_engine->newQObject(wizard->pageById(id));
}

QJSValue GuiProxy::pageByObjectName(const QString &name) const
{
    ScriptWizard *const wizard = gui();
    if (!wizard)
        return QJSValue();
    return m_engine->newQObject(wizard->pageByObjectName(name));
}

QJSValue GuiProxy::currentPageWidget() const
{
    ScriptWizard *const wizard = gui();
    if (!wizard)
        return QJSValue();
    return m_engine->newQObject(wizard->currentPageWidget());
}

QJSValue GuiProxy::pageWidgetByObjectName(const QString &name) const
{
    ScriptWizard *const wizard = gui();
    if (!wizard)
        return QJSValue();
    return m_engine->newQObject(wizard->pageWidgetByObjectName(name));
}

QString GuiProxy::defaultButtonText(int wizardButton) const
{
    ScriptWizard *const wizard = gui();
    if (!wizard)
        return QString();
    return wizard->defaultButtonText(wizardButton);
}

void GuiProxy::clickButton(int wizardButton, int delayInMs)
{
    if (ScriptWizard *const wizard = gui())
        wizard->clickButton(wizardButton, delayInMs);
}

// Scripts can name a button by its object name or by its number; the type of the first argument
// picks the overload.
void GuiProxy::clickButton(const QString &objectName, int delayInMs) const
{
    if (ScriptWizard *const wizard = gui())
        wizard->clickButton(objectName, delayInMs);
}

bool GuiProxy::isButtonEnabled(int wizardButton)
{
    ScriptWizard *const wizard = gui();
    if (!wizard)
        return false;
    return wizard->isButtonEnabled(wizardButton);
}

void GuiProxy::showSettingsButton(bool show)
{
    if (ScriptWizard *const wizard = gui())
        wizard->showSettingsButton(show);
}

void GuiProxy::setSettingsButtonEnabled(bool enable)
{
    if (ScriptWizard *const wizard = gui())
        wizard->setSettingsButtonEnabled(enable);
}

// A null parent gives the script null, not the undefined that the page look-ups give without a
// wizard. The search covers children at every depth, not just direct ones.
QJSValue GuiProxy::findChild(QObject *parent, const QString &objectName)
{
    if (!parent)
        return QJSValue(QJSValue::NullValue);
    return m_engine->newQObject(parent->findChild<QObject *>(objectName));
}

QJSValue GuiProxy::findChildren(QObject *parent, const QString &objectName)
{
    // A null parent counts as having no children, so the script gets an array of length 0 and can
    // loop over it without a test.
    const QList<QObject *> found
        = parent ? parent->findChildren<QObject *>(objectName) : QList<QObject *>();
    QJSValue children = m_engine->newArray(uint(found.size()));
    // The array keeps the order of the search, with indexes from 0 to size - 1.
    for (int i = 0; i < found.size(); ++i)
        children.setProperty(quint32(i), m_engine->newQObject(found.at(i)));
    return children;
}

void GuiProxy::setSilent(bool silent)
{
    if (ScriptWizard *const wizard = gui())
        wizard->setSilent(silent);
}

void GuiProxy::setTextItems(QObject *object, const QStringList &items)
{
    if (ScriptWizard *const wizard = gui())
        wizard->setTextItems(object, items);
}

// This and the slots below can be called by scripts or connected to signals; a signal arriving
// after the wizard is gone has no effect.
void GuiProxy::cancelButtonClicked()
{
    if (ScriptWizard *const wizard = gui())
        wizard->cancelButtonClicked();
}

void GuiProxy::reject()
{
    if (ScriptWizard *const wizard = gui())
        wizard->reject();
}

void GuiProxy::rejectWithoutPrompt()
{
    if (ScriptWizard *const wizard = gui())
        wizard->rejectWithoutPrompt();
}

void GuiProxy::showFinishedPage()
{
    if (ScriptWizard *const wizard = gui())
        wizard->showFinishedPage();
}

void GuiProxy::setModified(bool value)
{
    if (ScriptWizard *const wizard = gui())
        wizard->setModified(value);
}

} // namespace Nuvex
