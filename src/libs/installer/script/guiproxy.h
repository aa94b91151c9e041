#pragma once

#include <QJSValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace Nuvex {

class ScriptEngine;
class ScriptWizard;

// "gui" of scripts: forwards to whichever wizard is current and keeps the script's signal
// connections when the wizard is replaced. Without a wizard every forward does nothing: the
// page and widget look-ups give undefined, defaultButtonText an empty text, isButtonEnabled
// false.
class GuiProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(GuiProxy)

public:
    GuiProxy(ScriptEngine *engine, QObject *parent);

    // The wizard window, a ScriptWizard; null (or another object): none.
    void setWizard(QObject *wizard);

    Q_INVOKABLE QJSValue pageById(int id) const;
    Q_INVOKABLE QJSValue pageByObjectName(const QString &name) const;
    Q_INVOKABLE QJSValue currentPageWidget() const;
    Q_INVOKABLE QJSValue pageWidgetByObjectName(const QString &name) const;

    Q_INVOKABLE QString defaultButtonText(int wizardButton) const;
    Q_INVOKABLE void clickButton(int wizardButton, int delayInMs = 0);
    Q_INVOKABLE void clickButton(const QString &objectName, int delayInMs = 0) const;
    Q_INVOKABLE bool isButtonEnabled(int wizardButton);
    Q_INVOKABLE void showSettingsButton(bool show);
    Q_INVOKABLE void setSettingsButtonEnabled(bool enable);

    Q_INVOKABLE QJSValue findChild(QObject *parent, const QString &objectName);
    // A script array: the toolkit's script engine cannot return a list of script values.
    Q_INVOKABLE QJSValue findChildren(QObject *parent, const QString &objectName);

    Q_INVOKABLE void setSilent(bool silent);
    Q_INVOKABLE void setTextItems(QObject *object, const QStringList &items);

signals:
    void interrupted();
    void languageChanged();
    void finishButtonClicked();
    void gotRestarted();
    void settingsButtonClicked();

public slots:
    void cancelButtonClicked();
    void reject();
    void rejectWithoutPrompt();
    void showFinishedPage();
    void setModified(bool value);

private:
    // The wizard while it lives.
    ScriptWizard *gui() const { return m_wizardObject ? m_wizard : nullptr; }

    ScriptEngine *m_engine;
    QPointer<QObject> m_wizardObject;
    ScriptWizard *m_wizard = nullptr;
};

} // namespace Nuvex
