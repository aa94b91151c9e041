#pragma once

#include "installer/config/repository.h"

#include <QCoreApplication>
#include <QDialog>
#include <QList>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTreeWidgetItem>

QT_BEGIN_NAMESPACE
class QCheckBox;
class QDialogButtonBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class QVBoxLayout;
QT_END_NAMESPACE

namespace Nuvex {
class PackageManagerCore;
class Settings;
} // namespace Nuvex

// The settings dialog's widgets, built in code with the object names and texts (context
// "SettingsDialog") that style sheets, scripts and tests find them by.
class Ui_SettingsDialog
{
    Q_DECLARE_TR_FUNCTIONS(SettingsDialog)

public:
    QVBoxLayout *verticalLayout_3 = nullptr;
    QTabWidget *tabWidget = nullptr;
    QWidget *m_network = nullptr;
    QVBoxLayout *verticalLayout_2 = nullptr;
    QRadioButton *m_noProxySettings = nullptr;
    QRadioButton *m_systemProxySettings = nullptr;
    QRadioButton *m_manualProxySettings = nullptr;
    QWidget *m_rootWidget = nullptr;
    QGridLayout *gridLayout_3 = nullptr;
    QLabel *m_httpProxyLabel = nullptr;
    QLineEdit *m_httpProxy = nullptr;
    QLabel *m_httpProxyPortLabel = nullptr;
    QSpinBox *m_httpProxyPort = nullptr;
    QWidget *m_httpAuthWidget = nullptr;
    QGridLayout *gridLayout_2 = nullptr;
    QLabel *m_ftpProxyLabel = nullptr;
    QLineEdit *m_ftpProxy = nullptr;
    QLabel *m_ftpProxyPortLabel = nullptr;
    QSpinBox *m_ftpProxyPort = nullptr;
    QWidget *m_ftpAuthWidget = nullptr;
    QGridLayout *gridLayout = nullptr;
    QWidget *m_repositories = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    QLabel *m_httpAuthLabel = nullptr;
    QTreeWidget *m_repositoriesView = nullptr;
    QCheckBox *m_useTmpRepositories = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QPushButton *m_addRepository = nullptr;
    QPushButton *m_removeRepository = nullptr;
    QPushButton *m_testRepository = nullptr;
    QPushButton *m_selectAll = nullptr;
    QPushButton *m_deselectAll = nullptr;
    QPushButton *m_showPasswords = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    void setupUi(QDialog *dialog);
    void retranslateUi(QDialog *dialog);
};

// One row of the repository tree: a root that only carries a label, or one repository whose
// columns read and write its fields.
class RepositoryItem : public QTreeWidgetItem
{
public:
    enum { Type = QTreeWidgetItem::UserType };

    explicit RepositoryItem(const QString &label);
    explicit RepositoryItem(const Nuvex::Repository &repository);

    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant &value) override;

    Nuvex::Repository repository() const;
    void setRepository(const Nuvex::Repository &repository);

    // The repositories of the direct children; grandchildren are not visited.
    QSet<Nuvex::Repository> repositories() const;

private:
    Nuvex::Repository m_repository;
};

// Masks the text of its column and decides whether, and how, it can be edited.
class PasswordDelegate : public QStyledItemDelegate
{
public:
    explicit PasswordDelegate(QWidget *parent = nullptr);

    void showPasswords(bool show);
    void disableEditing(bool disable);

    QString displayText(const QVariant &value, const QLocale &locale) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override;

private:
    bool m_showPasswords = true;
    bool m_disabledEditor = true;
};

// The network settings and repositories behind the wizard's Settings button. It never writes
// into the core: an accepted change leaves as a new settings object for the run controller.
class SettingsDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(SettingsDialog)

public:
    explicit SettingsDialog(Nuvex::PackageManagerCore *core, QWidget *parent = nullptr);
    ~SettingsDialog() override;

signals:
    void networkSettingsChanged(const Nuvex::Settings &settings);

public slots:
    void accept() override;
    void reject() override;

private slots:
    void addRepository();
    void testRepository();
    void updatePasswords();
    void removeRepository();
    void useTmpRepositoriesOnly(bool checked);
    void currentRepositoryChanged(QTreeWidgetItem *current, QTreeWidgetItem *previous);
    void selectAll();
    void deselectAll();

private:
    void setupRepositoriesTreeWidget();
    void insertRepositories(const QSet<Nuvex::Repository> &repositories, QTreeWidgetItem *parent);
    void checkSubTree(QTreeWidgetItem *item, Qt::CheckState state);

    Ui_SettingsDialog *m_ui;
    PasswordDelegate *m_delegate = nullptr;
    Nuvex::PackageManagerCore *m_core;
    bool m_showPasswords = false;
    // While a repository test runs, the dialog neither closes nor takes its answer.
    bool m_testRunning = false;
    QList<RepositoryItem *> m_rootItems;
};
