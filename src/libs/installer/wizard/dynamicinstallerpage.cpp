/*
 * Wraps a component's widget in a wizard page and keeps the two in step through dynamic properties
 * on the widget. A script's write to the page, or to the widget through the aliases, ends up as
 * such a property; the resulting change event reaches the page's event filter, which updates the
 * wizard's own final and commit flags. Both script engines get the page and the widget as global
 * objects.
 */
#include "dynamicinstallerpage.h"

#include "installer/core/packagemanagercore.h"
#include "installer/script/scriptengine.h"
#include "installer/system/globals.h"

#include <QEvent>
#include <QPixmap>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QVariant>

using namespace Nuvex;

namespace {

// These names serve as the widget's property names and inside the alias script, so they must stay
// equal to the names the page declares with Q_PROPERTY.
const char *const scFinal = "final";
const char *const scCommit = "commit";
const char *const scComplete = "complete";

// The widget's name comes from a component's form file, which a repository supplies; it is
// pasted into script text below, so only a plain identifier may get there.
bool isScriptIdentifier(const QString &name)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*$"));
    return identifier.match(name).hasMatch();
}

// Lets a script that holds only the widget W read and write W.final, W.commit and W.complete
// through the page's properties of the same names.
void addPropertyAliases(ScriptEngine *engine, const QString &widgetName)
{
    // For a widget named "Setup" and the property "final", the script defines Setup.final with a
    // getter that returns DynamicSetup.final and a setter that assigns to it.
    for (const char *property : { scFinal, scCommit, scComplete }) {
        engine->evaluate(QString::fromLatin1("Object.defineProperty(%1, \"%2\", {get : function() "
                                             "{ return Dynamic%1.%2; },set: function(val) { "
                                             "Dynamic%1.%2 = val; }});")
                             .arg(widgetName, QLatin1String(property)),
            QString(), 1);
    }
}

} // namespace

// The widget and the core are used at once, so neither may be null.
DynamicInstallerPage::DynamicInstallerPage(QWidget *widget, PackageManagerCore *core)
    : PackageManagerPage(core)
    , m_widget(widget)
{
    // The alias script builds the same name from "Dynamic" and the widget name; changing the
    // prefix here means changing it there.
    setObjectName(QLatin1String("Dynamic") + widget->objectName());
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setColoredSubTitle(QLatin1String(" "));
    setColoredTitle(widget->windowTitle());

    // The defaults are set before the filter is installed, so they cause no change handling on a
    // page that is still being built. They agree with a new QWizardPage, which is neither final
    // nor commit.
    widget->setProperty(scComplete, true);
    widget->setProperty(scFinal, false);
    widget->setProperty(scCommit, false);
    widget->installEventFilter(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the widget to the layout makes the page its parent, and so its owner.
    layout->addWidget(widget);

    const QString widgetName = widget->objectName();
    const bool aliases = isScriptIdentifier(widgetName);
    if (!aliases) {
        qCWarning(lcDeveloperBuild).noquote()
            << "The widget name" << widgetName
            << "is not a script identifier; scripts reach its page properties only through"
            << objectName() + QLatin1Char('.');
    }
    // The alias script names both objects, so they are added to an engine before it runs there.
    for (ScriptEngine *engine : { core->controlScriptEngine(), core->componentScriptEngine() }) {
        engine->addToGlobalObject(this);
        engine->addToGlobalObject(widget);
        if (aliases)
            addPropertyAliases(engine, widgetName);
    }
}

bool DynamicInstallerPage::isFinal() const
{
    // The widget can be deleted before the page; the QPointer is then null and the page counts as
    // not final.
    return m_widget && m_widget->property(scFinal).toBool();
}

void DynamicInstallerPage::setFinal(bool final)
{
    if (m_widget && isFinal() != final)
        m_widget->setProperty(scFinal, final);
}

bool DynamicInstallerPage::isCommit() const
{
    return m_widget && m_widget->property(scCommit).toBool();
}

void DynamicInstallerPage::setCommit(bool commit)
{
    if (m_widget && isCommit() != commit)
        m_widget->setProperty(scCommit, commit);
}

bool DynamicInstallerPage::isComplete() const
{
    // Without its widget the page counts as complete, so that it does not block the wizard.
    return !m_widget || m_widget->property(scComplete).toBool();
}

void DynamicInstallerPage::setComplete(bool complete)
{
    if (m_widget && isComplete() != complete)
        m_widget->setProperty(scComplete, complete);
}

// Follows title and property changes of the widget. Events are always passed on to the base class,
// never swallowed here.
bool DynamicInstallerPage::eventFilter(QObject *object, QEvent *event)
{
    if (m_widget && object == m_widget) {
        switch (event->type()) {
        case QEvent::WindowTitleChange:
            setColoredTitle(m_widget->windowTitle());
            break;
        case QEvent::DynamicPropertyChange: {
            // Sent for a change of whichever dynamic property, since the event's property name is
            // not checked; listeners then ask isComplete() again.
            emit completeChanged();
            const bool final = m_widget->property(scFinal).toBool();
            // The wizard's flag is touched only on a real difference, so a change to "complete"
            // alone does not set the final or commit flag again.
            if (final != isFinalPage())
                setFinalPage(final);
            const bool commit = m_widget->property(scCommit).toBool();
            if (commit != isCommitPage())
                setCommitPage(commit);
            break;
        }
        default:
            break;
        }
    }
    return PackageManagerPage::eventFilter(object, event);
}
