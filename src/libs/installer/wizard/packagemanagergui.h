#pragma once

#include "installer/core/packagemanagercore.h"
#include "installer/script/scriptwizard.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWizard>

QT_BEGIN_NAMESPACE
class QAbstractButton;
class QEvent;
class QListWidget;
class QShowEvent;
class QWidget;
QT_END_NAMESPACE

namespace Nuvex {

class Component;
class PackageManagerPage;

// The window of every graphical run. The installer and maintenance wizards derive from it and
// add the standard pages; this class owns the look, the page list, the button row, the cancel
// questions, the page hooks, the control script and the pages and widgets that scripts insert.
// Component and control scripts reach it as "gui". Main thread only.
class PackageManagerGui : public QWizard, public ScriptWizard
{
    Q_OBJECT
    Q_INTERFACES(Nuvex::ScriptWizard)
    Q_DISABLE_COPY(PackageManagerGui)

public:
    explicit PackageManagerGui(PackageManagerCore *core, QWidget *parent = nullptr);
    // Pure, so that only the concrete wizards can be created.
    ~PackageManagerGui() override = 0;

    PackageManagerCore *packageManagerCore() const { return m_core; }

    static QWizard::WizardStyle getStyle(const QString &name);

    // Throws Error when the script cannot be read or its Controller cannot be built.
    void loadControlScript(const QString &scriptPath);
    void callControlScriptMethod(const QString &methodName);

    Q_INVOKABLE QWidget *pageById(int id) const override;
    Q_INVOKABLE QWidget *pageByObjectName(const QString &name) const override;
    Q_INVOKABLE QWidget *currentPageWidget() const override;
    Q_INVOKABLE QWidget *pageWidgetByObjectName(const QString &name) const override;

    Q_INVOKABLE QString defaultButtonText(int wizardButton) const override;
    Q_INVOKABLE void clickButton(int wizardButton, int delayInMs = 0) override;
    Q_INVOKABLE void clickButton(const QString &objectName, int delayInMs = 0) const override;
    Q_INVOKABLE bool isButtonEnabled(int wizardButton) override;

    Q_INVOKABLE void showSettingsButton(bool show) override;
    Q_INVOKABLE void setSettingsButtonEnabled(bool enable) override;

    Q_INVOKABLE void setSilent(bool silent) override;
    Q_INVOKABLE bool isSilent() const;

    Q_INVOKABLE void setTextItems(QObject *object, const QStringList &items) override;

    void updateButtonLayout();
    // How much wider the window would have to be than the screen it is on has room for, to fit
    // the current page's content; zero when it fits. A page that can do with less width (a view
    // that scrolls sideways) gives up this much, so that the window and its buttons stay on the
    // screen.
    int widthBeyondScreen();

signals:
    void interrupted();
    void languageChanged();
    void finishButtonClicked();
    void gotRestarted();
    void settingsButtonClicked();

public slots:
    void cancelButtonClicked() override;
    void reject() override;
    void rejectWithoutPrompt() override;
    void showFinishedPage() override;
    void setModified(bool value) override;
    void setMaxSize();
    void updatePageListWidget();

protected slots:
    void wizardPageInsertionRequested(QWidget *widget, Nuvex::PackageManagerCore::WizardPage page);
    void wizardPageRemovalRequested(QWidget *widget);
    void wizardWidgetInsertionRequested(
        QWidget *widget, Nuvex::PackageManagerCore::WizardPage page, int position);
    void wizardWidgetRemovalRequested(QWidget *widget);
    void wizardPageVisibilityChangeRequested(bool visible, int page);
    void setValidatorForCustomPageRequested(
        Nuvex::Component *component, const QString &name, const QString &callbackName);
    void setAutomatedPageSwitchEnabled(bool request);

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

    void executeControlScript(int pageId);

private slots:
    void onLanguageChanged();
    void customButtonClicked(int which);
    void dependsOnLocalInstallerBinary();
    void currentPageChanged(int newId);

private:
    void recordDefaultButtonTexts();
    // The smallest size at which every page's content, the page list and the buttons fit.
    QSize contentMinimumSize();
    // Raises the minimum size to contentMinimumSize() once the wizard has been shown.
    void fitMinimumSizeToContent();
    // The largest size of the window on the screen it is on: the screen's available geometry less
    // the window's frame.
    QSize screenRoom() const;
    // The width of the window beside its page: its margins and the page list.
    int widthAroundPage() const;
    // Moves the window back within the available geometry of its screen.
    void keepOnScreen();
    bool hasButton(int wizardButton) const;
    // The button a script means, after the Finish rule; null, with a warning, when the wizard
    // has no such button.
    QAbstractButton *scriptButton(int wizardButton) const;

    class Private;
    friend class Private;

    Private *const d;
    // The core normally outlives the wizard; a wizard left over must not reach a dead one.
    QPointer<PackageManagerCore> m_core;
    QListWidget *m_pageListWidget = nullptr;
};

} // namespace Nuvex
