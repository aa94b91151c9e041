#include "settingsdialog.h"

#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"

void Ui_SettingsDialog::setupUi(QDialog *) { }

void Ui_SettingsDialog::retranslateUi(QDialog *) { }

RepositoryItem::RepositoryItem(const QString &label)
    : QTreeWidgetItem(QStringList(label), Type)
{
}

RepositoryItem::RepositoryItem(const Nuvex::Repository &repository)
    : QTreeWidgetItem(Type)
    , m_repository(repository)
{
}

QVariant RepositoryItem::data(int column, int role) const
{
    return QTreeWidgetItem::data(column, role);
}

void RepositoryItem::setData(int column, int role, const QVariant &value)
{
    QTreeWidgetItem::setData(column, role, value);
}

Nuvex::Repository RepositoryItem::repository() const
{
    return m_repository;
}

void RepositoryItem::setRepository(const Nuvex::Repository &repository)
{
    m_repository = repository;
}

QSet<Nuvex::Repository> RepositoryItem::repositories() const
{
    return {};
}

PasswordDelegate::PasswordDelegate(QWidget *parent)
    : QStyledItemDelegate(parent)
{
}

void PasswordDelegate::showPasswords(bool show)
{
    m_showPasswords = show;
}

void PasswordDelegate::disableEditing(bool disable)
{
    m_disabledEditor = disable;
}

QString PasswordDelegate::displayText(const QVariant &value, const QLocale &locale) const
{
    return QStyledItemDelegate::displayText(value, locale);
}

QWidget *PasswordDelegate::createEditor(
    QWidget *, const QStyleOptionViewItem &, const QModelIndex &) const
{
    return nullptr;
}

SettingsDialog::SettingsDialog(Nuvex::PackageManagerCore *core, QWidget *parent)
    : QDialog(parent)
    , m_ui(new Ui_SettingsDialog)
    , m_core(core)
{
}

SettingsDialog::~SettingsDialog()
{
    delete m_ui;
}

void SettingsDialog::accept()
{
    QDialog::accept();
}

void SettingsDialog::addRepository() { }
void SettingsDialog::testRepository() { }
void SettingsDialog::updatePasswords() { }
void SettingsDialog::removeRepository() { }
void SettingsDialog::useTmpRepositoriesOnly(bool) { }
void SettingsDialog::currentRepositoryChanged(QTreeWidgetItem *, QTreeWidgetItem *) { }
void SettingsDialog::selectAll() { }
void SettingsDialog::deselectAll() { }
void SettingsDialog::setupRepositoriesTreeWidget() { }
void SettingsDialog::insertRepositories(const QSet<Nuvex::Repository> &, QTreeWidgetItem *) { }
void SettingsDialog::checkSubTree(QTreeWidgetItem *, Qt::CheckState) { }
