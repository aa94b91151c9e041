#pragma once

#include "packagemanagerpage.h"

QT_BEGIN_NAMESPACE
class QLabel;
class QProgressBar;
class QRadioButton;
QT_END_NAMESPACE

namespace Nuvex {

class PackageManagerCore;

// The first page of both wizards. It welcomes the user, offers the maintenance tool's choice of
// what to do, and on Next fetches the repository data the following pages need, showing the
// fetch's progress and keeping the user here with a message when the fetch fails or finds
// nothing to do.
class IntroductionPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(IntroductionPage)

public:
    explicit IntroductionPage(PackageManagerCore *core);
    ~IntroductionPage() override;

    void showAll();
    void hideAll();
    void showMetaInfoUpdate();
    void showMaintenanceTools();
    void setMaintenanceToolsEnabled(bool enable);

    bool validRepositoriesAvailable() const;

    void initializePage() override;
    bool validatePage() override;
    int nextId() const override;
    void entering() override;
    void leaving() override;

signals:
    void packageManagerCoreTypeChanged();

public slots:
    void onCoreNetworkSettingsChanged();
    void setMessage(const QString &msg);
    void onProgressChanged(int progress);
    void setTotalProgress(int totalProgress);
    void setErrorMessage(const QString &error);

private slots:
    void setPackageManager(bool value);
    void setUpdater(bool value);
    void setUninstaller(bool value);

private:
    // The common part of the three choices once one becomes checked.
    void choose(bool showSettings);
    void rebuildPageList();
    void showWidgets(bool show);
    void resetProgress();

    bool m_updatesFetched = false;
    bool m_allPackagesFetched = false;

    QLabel *m_label = nullptr;
    QLabel *m_msgLabel = nullptr;
    QLabel *m_errorLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QRadioButton *m_packageManager = nullptr;
    QRadioButton *m_updateComponents = nullptr;
    QRadioButton *m_removeAllComponents = nullptr;
};

} // namespace Nuvex
