#include "guiproxy.h"

#include "scriptengine.h"

namespace Nuvex {

// The wizard class comes with the wizard itself; until it exists no wizard is ever current,
// so every forward below answers as for a missing wizard. When it arrives, each forward calls
// the wizard's member of the same name and setPackageManagerGui rewires the five signals.

GuiProxy::GuiProxy(ScriptEngine *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
}

void GuiProxy::setPackageManagerGui(PackageManagerGui *gui)
{
    m_gui = gui;
}

QJSValue GuiProxy::pageById(int) const
{
    return QJSValue();
}

QJSValue GuiProxy::pageByObjectName(const QString &) const
{
    return QJSValue();
}

QJSValue GuiProxy::currentPageWidget() const
{
    return QJSValue();
}

QJSValue GuiProxy::pageWidgetByObjectName(const QString &) const
{
    return QJSValue();
}

QString GuiProxy::defaultButtonText(int) const
{
    return QString();
}

void GuiProxy::clickButton(int, int) { }

void GuiProxy::clickButton(const QString &, int) const { }

bool GuiProxy::isButtonEnabled(int)
{
    return false;
}

void GuiProxy::showSettingsButton(bool) { }

void GuiProxy::setSettingsButtonEnabled(bool) { }

QJSValue GuiProxy::findChild(QObject *parent, const QString &objectName)
{
    if (!parent)
        return QJSValue(QJSValue::NullValue);
    return m_engine->newQObject(parent->findChild<QObject *>(objectName));
}

QJSValue GuiProxy::findChildren(QObject *parent, const QString &objectName)
{
    const QList<QObject *> found
        = parent ? parent->findChildren<QObject *>(objectName) : QList<QObject *>();
    QJSValue children = m_engine->newArray(uint(found.size()));
    for (int i = 0; i < found.size(); ++i)
        children.setProperty(quint32(i), m_engine->newQObject(found.at(i)));
    return children;
}

void GuiProxy::setSilent(bool) { }

void GuiProxy::setTextItems(QObject *, const QStringList &) { }

void GuiProxy::cancelButtonClicked() { }

void GuiProxy::reject() { }

void GuiProxy::rejectWithoutPrompt() { }

void GuiProxy::showFinishedPage() { }

void GuiProxy::setModified(bool) { }

} // namespace Nuvex
