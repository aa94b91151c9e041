/*
 * Splits the widgets, models and selection logic of the component selection page from its public
 * class. The page and this object reach each other through q and d, and each is a friend of the
 * other. Being a QObject of its own, it can receive signals and filter events without adding slots
 * to the page's interface.
 */
#pragma once

#include "installer/components/componentmodel.h"

#include <QModelIndex>
#include <QObject>
#include <QString>

class QGridLayout;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QToolBox;
class QTreeView;
class QWidget;

namespace Nuvex {

class ComponentSelectionPage;
class PackageManagerCore;

// Builds the component selection page's widgets and holds its logic; the widgets are children of
// the page, this object is owned by it.
class ComponentSelectionPagePrivate : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentSelectionPagePrivate)

public:
    ComponentSelectionPagePrivate(ComponentSelectionPage *qq, PackageManagerCore *core);
    ~ComponentSelectionPagePrivate() override;

    void updateTreeView();
    // Keeps the tree at least as wide as the columns it shows.
    void fitTreeToColumns();
    void showCategoryLayout(bool show);
    void setupCategoryLayout();
    void showCompressedRepositoryButton();
    void hideCompressedRepositoryButton();
    void allowCompressedRepositoryInstall();

public slots:
    void currentSelectedChanged(const QModelIndex &current);
    void selectAll();
    void deselectAll();
    void enableRepositoryCategory(const QString &repositoryName, bool enable);
    void updateWidgetVisibility(bool show);
    void fetchRepositoryCategories();
    // The signature matches QWizard::customButtonClicked(int), which reports a WizardButton value,
    // so the handler has to tell its own button from other custom buttons.
    void customButtonClicked(int which);
    void onProgressChanged(int progress);
    void setMessage(const QString &msg);
    void setTotalProgress(int totalProgress);
    void selectDefault();
    // The type is written with its full scope because moc records parameter types as text, and
    // string-based connections compare that text.
    void onModelStateChanged(Nuvex::ComponentModel::ModelState state);

protected:
    // Returning true stops the event before it reaches the watched object; false lets it through.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class ComponentSelectionPage;

    // Points back to the owner, so it must not be deleted from here.
    ComponentSelectionPage *q = nullptr;
    PackageManagerCore *m_core = nullptr;
    QTreeView *m_treeView = nullptr;
    QToolBox *m_toolBox = nullptr;
    QWidget *m_descriptionBaseWidget = nullptr;
    QLabel *m_sizeLabel = nullptr;
    QLabel *m_descriptionLabel = nullptr;
    QPushButton *m_checkAll = nullptr;
    QPushButton *m_uncheckAll = nullptr;
    QPushButton *m_checkDefault = nullptr;
    QWidget *m_categoryWidget = nullptr;
    QGroupBox *m_categoryGroupBox = nullptr;
    QLabel *m_progressLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QGridLayout *m_mainGLayout = nullptr;
    bool m_allowCompressedRepositoryInstall = false;
    bool m_categoryLayoutVisible = false;
    ComponentModel *m_allModel = nullptr;
    ComponentModel *m_updaterModel = nullptr;
    ComponentModel *m_currentModel = nullptr;
    QStackedLayout *m_stackedLayout = nullptr;
};

} // namespace Nuvex
