#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Nuvex {

// What component and control scripts reach of the wizard window through "gui". The window lies
// above the script engine and implements this; the engine is handed the window as an object,
// whose signals interrupted(), languageChanged(), finishButtonClicked(), gotRestarted() and
// settingsButtonClicked() "gui" passes on.
class ScriptWizard
{
public:
    virtual ~ScriptWizard() = default;

    virtual QWidget *pageById(int id) const = 0;
    virtual QWidget *pageByObjectName(const QString &name) const = 0;
    virtual QWidget *currentPageWidget() const = 0;
    virtual QWidget *pageWidgetByObjectName(const QString &name) const = 0;

    virtual QString defaultButtonText(int wizardButton) const = 0;
    virtual void clickButton(int wizardButton, int delayInMs) = 0;
    virtual void clickButton(const QString &objectName, int delayInMs) const = 0;
    virtual bool isButtonEnabled(int wizardButton) = 0;

    virtual void showSettingsButton(bool show) = 0;
    virtual void setSettingsButtonEnabled(bool enable) = 0;
    virtual void setSilent(bool silent) = 0;
    virtual void setTextItems(QObject *object, const QStringList &items) = 0;

    virtual void cancelButtonClicked() = 0;
    virtual void reject() = 0;
    virtual void rejectWithoutPrompt() = 0;
    virtual void showFinishedPage() = 0;
    virtual void setModified(bool value) = 0;
};

} // namespace Nuvex

Q_DECLARE_INTERFACE(Nuvex::ScriptWizard, "org.sandrel.Nuvex.ScriptWizard")
