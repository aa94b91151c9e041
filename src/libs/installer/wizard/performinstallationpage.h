#pragma once

#include "installer/wizard/packagemanagerpage.h"

#include <QString>
#include <QTimer>

namespace Nuvex {

class PerformInstallationForm;

// The page on which the run happens. Entering it starts the core's run for the current mode;
// whether the details are shown decides whether the wizard moves on by itself at the end.
class PerformInstallationPage : public PackageManagerPage
{
    Q_OBJECT

public:
    explicit PerformInstallationPage(PackageManagerCore *core);
    ~PerformInstallationPage() override;

    bool isAutoSwitching() const;
    bool isInterruptible() const override;

    void entering() override;
    void leaving() override;

signals:
    void setAutomatedPageSwitchEnabled(bool request);

public slots:
    void setTitleMessage(const QString &title);
    void changeCurrentImage();

private slots:
    void installationStarted();
    void installationFinished();
    void uninstallationStarted();
    void uninstallationFinished();
    void toggleDetailsWereChanged();
    void updatePageListTitle();

private:
    void disableCancelButton();
    // The title of a page that waits after its run: the run's outcome in the run's mode.
    QString finishedTitle() const;

    PerformInstallationForm *m_performInstallationForm = nullptr;
    QTimer m_imageChangeTimer;
    QTimer m_runStartTimer;
    QString m_currentImage;
};

} // namespace Nuvex
