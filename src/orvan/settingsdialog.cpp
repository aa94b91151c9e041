/*
 * Lets the user edit proxy and repository settings on a working copy. The constructor builds the
 * widgets, fills a tree with one row per repository under three root rows, and loads the proxy
 * fields from the core's settings. Each row holds its own Repository, which the view reads and
 * writes through data() and setData(), so edits stay in the tree. On OK, accept() collects the
 * rows and proxy fields into a new Settings object, compares it with the core's and emits
 * networkSettingsChanged only when something differs. The widgets must exist before the tree is
 * filled, and the root rows before the state of the temporary repositories is applied. A running
 * repository test blocks both ways of closing the dialog.
 */
#include "settingsdialog.h"

#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/repository/testrepository.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The order matches the header labels set in setupRepositoriesTreeWidget(); a new column has to be
// added in both places.
enum Column { LabelColumn = 0, UseColumn, UsernameColumn, PasswordColumn, RepositoryColumn };

// The first user role of a row's first column: whether it holds a default repository.
constexpr int DefaultRepositoryRole = Qt::UserRole;

// Indexes into m_rootItems, so the values must follow the order in which
// setupRepositoriesTreeWidget() appends the roots.
enum RootItem { DefaultRoot = 0, TemporaryRoot = 1, UserRoot = 2 };

// Used for the FTP field as well as the HTTP one, so both proxies get the type HttpProxy. The cast
// loses nothing, because both spin boxes are limited to 0 to 65535.
QNetworkProxy manualProxy(const QLineEdit *host, const QSpinBox *port)
{
    return QNetworkProxy(QNetworkProxy::HttpProxy, host->text(), quint16(port->value()));
}

// The dialog shows and edits a proxy's host and port only. Its type, user name and password are
// out of the user's reach here, so they cannot make an untouched dialog report a change: a
// stored proxy with credentials, or none stored at all, reads back unchanged.
bool sameHostAndPort(const QNetworkProxy &proxy, const QNetworkProxy &stored)
{
    return proxy.hostName() == stored.hostName() && proxy.port() == stored.port();
}

} // namespace

// Creates the widgets, names them, lays them out and then sets their texts. The dialog is the
// direct or indirect parent of them all, so it deletes them; the pointers kept here only give
// access.
void Ui_SettingsDialog::setupUi(QDialog *dialog)
{
    // A name the caller has already given the dialog is kept.
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("SettingsDialog"));
    dialog->resize(543, 443);

    verticalLayout_3 = new QVBoxLayout(dialog);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    tabWidget = new QTabWidget(dialog);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));

    // Network tab.
    m_network = new QWidget();
    m_network->setObjectName(QStringLiteral("m_network"));
    verticalLayout_2 = new QVBoxLayout(m_network);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    // The three radio buttons share one parent, which makes them exclusive: checking one unchecks
    // the others.
    m_noProxySettings = new QRadioButton(m_network);
    m_noProxySettings->setObjectName(QStringLiteral("m_noProxySettings"));
    m_noProxySettings->setChecked(true);
    verticalLayout_2->addWidget(m_noProxySettings);
    m_systemProxySettings = new QRadioButton(m_network);
    m_systemProxySettings->setObjectName(QStringLiteral("m_systemProxySettings"));
    verticalLayout_2->addWidget(m_systemProxySettings);
    m_manualProxySettings = new QRadioButton(m_network);
    m_manualProxySettings->setObjectName(QStringLiteral("m_manualProxySettings"));
    verticalLayout_2->addWidget(m_manualProxySettings);

    m_rootWidget = new QWidget(m_network);
    m_rootWidget->setObjectName(QStringLiteral("m_rootWidget"));
    gridLayout_3 = new QGridLayout(m_rootWidget);
    gridLayout_3->setObjectName(QStringLiteral("gridLayout_3"));

    m_httpProxyLabel = new QLabel(m_rootWidget);
    m_httpProxyLabel->setObjectName(QStringLiteral("m_httpProxyLabel"));
    gridLayout_3->addWidget(m_httpProxyLabel, 0, 0, 1, 1);
    m_httpProxy = new QLineEdit(m_rootWidget);
    m_httpProxy->setObjectName(QStringLiteral("m_httpProxy"));
    gridLayout_3->addWidget(m_httpProxy, 0, 1, 1, 1);
    m_httpProxyPortLabel = new QLabel(m_rootWidget);
    m_httpProxyPortLabel->setObjectName(QStringLiteral("m_httpProxyPortLabel"));
    gridLayout_3->addWidget(m_httpProxyPortLabel, 0, 2, 1, 1);
    m_httpProxyPort = new QSpinBox(m_rootWidget);
    m_httpProxyPort->setObjectName(QStringLiteral("m_httpProxyPort"));
    m_httpProxyPort->setRange(0, 65535);
    gridLayout_3->addWidget(m_httpProxyPort, 0, 3, 1, 1);

    const int leftMargin = dialog->style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    m_httpAuthWidget = new QWidget(m_rootWidget);
    m_httpAuthWidget->setObjectName(QStringLiteral("m_httpAuthWidget"));
    gridLayout_2 = new QGridLayout(m_httpAuthWidget);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    gridLayout_2->setContentsMargins(leftMargin, 0, 0, 0);
    gridLayout_3->addWidget(m_httpAuthWidget, 1, 0, 1, 1);

    m_ftpProxyLabel = new QLabel(m_rootWidget);
    m_ftpProxyLabel->setObjectName(QStringLiteral("m_ftpProxyLabel"));
    gridLayout_3->addWidget(m_ftpProxyLabel, 2, 0, 1, 1);
    m_ftpProxy = new QLineEdit(m_rootWidget);
    m_ftpProxy->setObjectName(QStringLiteral("m_ftpProxy"));
    gridLayout_3->addWidget(m_ftpProxy, 2, 1, 1, 1);
    m_ftpProxyPortLabel = new QLabel(m_rootWidget);
    m_ftpProxyPortLabel->setObjectName(QStringLiteral("m_ftpProxyPortLabel"));
    gridLayout_3->addWidget(m_ftpProxyPortLabel, 2, 2, 1, 1);
    m_ftpProxyPort = new QSpinBox(m_rootWidget);
    m_ftpProxyPort->setObjectName(QStringLiteral("m_ftpProxyPort"));
    m_ftpProxyPort->setRange(0, 65535);
    gridLayout_3->addWidget(m_ftpProxyPort, 2, 3, 1, 1);

    m_ftpAuthWidget = new QWidget(m_rootWidget);
    m_ftpAuthWidget->setObjectName(QStringLiteral("m_ftpAuthWidget"));
    gridLayout = new QGridLayout(m_ftpAuthWidget);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setContentsMargins(leftMargin, 0, 0, 0);
    gridLayout_3->addWidget(m_ftpAuthWidget, 3, 0, 1, 1);
    // The spacer takes up spare height in the last row, so the proxy rows above stay together when
    // the dialog grows.
    gridLayout_3->addItem(
        new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 2, 1, 1);

    verticalLayout_2->addWidget(m_rootWidget);
    // The tab is added without a title; retranslateUi() finds it by its page and sets the text.
    tabWidget->addTab(m_network, QString());

    // Repositories tab.
    m_repositories = new QWidget();
    m_repositories->setObjectName(QStringLiteral("m_repositories"));
    verticalLayout = new QVBoxLayout(m_repositories);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    m_httpAuthLabel = new QLabel(m_repositories);
    m_httpAuthLabel->setObjectName(QStringLiteral("m_httpAuthLabel"));
    verticalLayout->addWidget(m_httpAuthLabel);
    m_repositoriesView = new QTreeWidget(m_repositories);
    m_repositoriesView->setObjectName(QStringLiteral("m_repositoriesView"));
    verticalLayout->addWidget(m_repositoriesView);
    m_useTmpRepositories = new QCheckBox(m_repositories);
    m_useTmpRepositories->setObjectName(QStringLiteral("m_useTmpRepositories"));
    verticalLayout->addWidget(m_useTmpRepositories);

    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    // Appends to horizontalLayout, so the layout must exist first and the order of the calls is
    // the order of the buttons from left to right.
    const auto button = [this](const char *name) {
        auto *pushButton = new QPushButton(m_repositories);
        pushButton->setObjectName(QLatin1String(name));
        horizontalLayout->addWidget(pushButton);
        return pushButton;
    };
    m_addRepository = button("m_addRepository");
    m_removeRepository = button("m_removeRepository");
    m_testRepository = button("m_testRepository");
    m_selectAll = button("m_selectAll");
    m_deselectAll = button("m_deselectAll");
    // The stretch between the button groups pushes the password button to the right edge.
    horizontalLayout->addItem(
        new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_showPasswords = button("m_showPasswords");
    verticalLayout->addLayout(horizontalLayout);
    tabWidget->addTab(m_repositories, QString());

    verticalLayout_3->addWidget(tabWidget);

    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
    verticalLayout_3->addWidget(buttonBox);

    // The manual proxy fields are editable exactly while the manual proxy is chosen.
    for (QWidget *widget : std::initializer_list<QWidget *> { m_httpProxyLabel, m_httpProxy,
             m_httpProxyPort, m_httpProxyPortLabel, m_ftpProxyPortLabel, m_ftpProxyLabel,
             m_ftpProxy, m_ftpProxyPort, m_httpAuthWidget, m_ftpAuthWidget }) {
        // The manual choice starts unchecked and toggled fires only on a change, so the fields
        // have to be disabled by hand here. When the constructor later checks the manual choice,
        // the signal enables them.
        widget->setEnabled(false);
        QObject::connect(
            m_manualProxySettings, &QRadioButton::toggled, widget, &QWidget::setEnabled);
    }

    // Comes after both addTab() calls, since the tab titles are set through the index of each
    // page.
    retranslateUi(dialog);
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    tabWidget->setCurrentIndex(0);
    // Matches slots by object name, so it has to run after the widgets are named.
    QMetaObject::connectSlotsByName(dialog);
}

// Sets the texts of the fixed widgets only. The tree's header and root labels come from
// setupRepositoriesTreeWidget(), so calling this again would not change their language.
void Ui_SettingsDialog::retranslateUi(QDialog *dialog)
{
    dialog->setWindowTitle(tr("Settings"));
    m_noProxySettings->setText(tr("No proxy"));
    m_systemProxySettings->setText(tr("System proxy settings"));
    m_manualProxySettings->setText(tr("Manual proxy configuration"));
    m_httpProxyLabel->setText(tr("HTTP proxy:"));
    m_httpProxyPortLabel->setText(tr("Port:"));
    m_ftpProxyLabel->setText(tr("FTP proxy:"));
    m_ftpProxyPortLabel->setText(tr("Port:"));
    tabWidget->setTabText(tabWidget->indexOf(m_network), tr("Network"));
    m_httpAuthLabel->setText(tr("Add Username and Password for authentication if needed."));
    m_useTmpRepositories->setText(tr("Use temporary repositories only"));
    m_addRepository->setText(tr("Add"));
    m_removeRepository->setText(tr("Remove"));
    m_testRepository->setText(tr("Test"));
    m_selectAll->setText(tr("Select All"));
    m_deselectAll->setText(tr("Deselect All"));
    m_showPasswords->setText(tr("Show Passwords"));
    tabWidget->setTabText(tabWidget->indexOf(m_repositories), tr("Repositories"));
}

// -- RepositoryItem

RepositoryItem::RepositoryItem(const QString &label)
    : QTreeWidgetItem(QStringList(label), Type)
    , m_repository(QUrl(), true)
{
}

// The row gets no text of its own: its user name, password and URL columns are answered from the
// repository by data().
RepositoryItem::RepositoryItem(const Nuvex::Repository &repository)
    : QTreeWidgetItem(Type)
    , m_repository(repository)
{
    // Rows of default repositories stay read-only. The flag counts for the whole row; which
    // columns of an editable row really open an editor is up to the column delegates.
    if (!repository.isDefault())
        setFlags(flags() | Qt::ItemIsEditable);
}

// Answers from m_repository where a column maps to one of its fields and falls back to the base
// item's stored value elsewhere. setData() is the writing side, and the two must keep the same
// mapping of columns to fields.
QVariant RepositoryItem::data(int column, int role) const
{
    const QVariant value = QTreeWidgetItem::data(column, role);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (column) {
        case LabelColumn:
            // A repository row has no label, so this column yields a single space instead of an
            // empty text.
            return value.toString().isEmpty() ? QVariant(QStringLiteral(" ")) : value;
        case UsernameColumn:
            return m_repository.username();
        case PasswordColumn:
            return m_repository.password();
        case RepositoryColumn:
            return m_repository.displayname();
        default:
            return value;
        }
    case Qt::ToolTipRole:
        switch (column) {
        case UseColumn:
            // The item borrows the dialog's translation context, as a tree item is not a QObject
            // with a tr() of its own.
            return SettingsDialog::tr("Check this to use repository during fetch.");
        case UsernameColumn:
            return SettingsDialog::tr("Add the username to authenticate on the server.");
        case PasswordColumn:
            return SettingsDialog::tr("Add the password to authenticate on the server.");
        case RepositoryColumn:
            return SettingsDialog::tr("The server's URL that contains a valid repository.");
        default:
            return QVariant();
        }
    case Qt::CheckStateRole:
        if (column == UseColumn)
            return m_repository.isEnabled() ? Qt::Checked : Qt::Unchecked;
        return value;
    // Lets currentRepositoryChanged() learn through the generic item interface whether a row is a
    // default repository.
    case DefaultRepositoryRole:
        if (column == LabelColumn)
            return m_repository.isDefault();
        return value;
    default:
        return value;
    }
}

// Writes an edit into m_repository first and then passes it to the base class, whose change
// notification makes the view read the new value back through data().
void RepositoryItem::setData(int column, int role, const QVariant &value)
{
    if (role == Qt::EditRole) {
        switch (column) {
        case UsernameColumn:
            m_repository.setUsername(value.toString());
            break;
        case PasswordColumn:
            m_repository.setPassword(value.toString());
            break;
        case RepositoryColumn:
            m_repository.setUrl(QUrl::fromUserInput(value.toString()));
            break;
        default:
            break;
        }
    } else if (role == Qt::CheckStateRole && column == UseColumn) {
        // Only a full check enables the repository; a partial check counts as off.
        m_repository.setEnabled(value.toInt() == Qt::Checked);
    }
    QTreeWidgetItem::setData(column, role, value);
}

Nuvex::Repository RepositoryItem::repository() const
{
    return m_repository;
}

void RepositoryItem::setRepository(const Nuvex::Repository &repository)
{
    m_repository = repository;
    // The repository was replaced without going through setData(), so the view has to be told to
    // read the row again.
    emitDataChanged();
}

// Collects the repositories of the direct children, which is how accept() reads a root row. Rows
// whose repositories compare equal end up as one entry, and a root without children gives an empty
// set.
QSet<Nuvex::Repository> RepositoryItem::repositories() const
{
    QSet<Nuvex::Repository> set;
    for (int i = 0; i < childCount(); ++i) {
        // The type is tested first because the static_cast below does no check of its own.
        if (child(i)->type() == Type)
            set.insert(static_cast<const RepositoryItem *>(child(i))->repository());
    }
    return set;
}

// -- PasswordDelegate

PasswordDelegate::PasswordDelegate(QWidget *parent)
    : QStyledItemDelegate(parent)
{
}

// Takes effect at the next painting and for editors opened afterwards. It does not repaint the
// view, which updatePasswords() does itself.
void PasswordDelegate::showPasswords(bool show)
{
    m_showPasswords = show;
}

// With editing disabled, createEditor() returns no editor and the view leaves the cell closed.
void PasswordDelegate::disableEditing(bool disable)
{
    m_disabledEditor = disable;
}

QString PasswordDelegate::displayText(const QVariant &value, const QLocale &locale) const
{
    const QString text = QStyledItemDelegate::displayText(value, locale);
    if (m_showPasswords)
        return text;
    // One filled circle per character: "abc" is shown as three circles and an empty password as
    // nothing. The item's data stays untouched.
    return QString(text.length(), QChar(0x25CF));
}

QWidget *PasswordDelegate::createEditor(
    QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const
{
    if (m_disabledEditor)
        return nullptr;
    auto *editor = new QLineEdit(parent);
    // The echo mode is fixed when the editor opens, so switching the visibility later does not
    // change an editor already open.
    editor->setEchoMode(m_showPasswords ? QLineEdit::Normal : QLineEdit::Password);
    return editor;
}

// -- SettingsDialog

SettingsDialog::SettingsDialog(Nuvex::PackageManagerCore *core, QWidget *parent)
    : QDialog(parent)
    , m_ui(new Ui_SettingsDialog)
    , m_core(core)
{
    // The order matters: the tree widget must exist before it is filled, and the rest of the
    // constructor uses the root rows created by the second call.
    m_ui->setupUi(this);
    setupRepositoriesTreeWidget();

    const Nuvex::Settings &settings = m_core->settings();
    switch (settings.proxyType()) {
    case Nuvex::Settings::SystemProxyType:
        m_ui->m_systemProxySettings->setChecked(true);
        break;
    case Nuvex::Settings::UserDefinedProxyType:
        m_ui->m_manualProxySettings->setChecked(true);
        break;
    default:
        m_ui->m_noProxySettings->setChecked(true);
        break;
    }

    // The stored host and port are loaded whatever the proxy type, so they are there when the user
    // switches to the manual proxy.
    const QNetworkProxy ftpProxy = settings.ftpProxy();
    m_ui->m_ftpProxy->setText(ftpProxy.hostName());
    m_ui->m_ftpProxyPort->setValue(ftpProxy.port());
    const QNetworkProxy httpProxy = settings.httpProxy();
    m_ui->m_httpProxy->setText(httpProxy.hostName());
    m_ui->m_httpProxyPort->setValue(httpProxy.port());

    connect(m_ui->m_addRepository, &QPushButton::clicked, this, &SettingsDialog::addRepository);
    connect(m_ui->m_showPasswords, &QPushButton::clicked, this, &SettingsDialog::updatePasswords);
    connect(
        m_ui->m_removeRepository, &QPushButton::clicked, this, &SettingsDialog::removeRepository);
    // clicked fires for the user's clicks but not for setChecked(). Code that sets the box itself
    // therefore calls useTmpRepositoriesOnly() as well.
    connect(m_ui->m_useTmpRepositories, &QCheckBox::clicked, this,
        &SettingsDialog::useTmpRepositoriesOnly);
    connect(m_ui->m_testRepository, &QPushButton::clicked, this, &SettingsDialog::testRepository);
    connect(m_ui->m_selectAll, &QPushButton::clicked, this, &SettingsDialog::selectAll);
    connect(m_ui->m_deselectAll, &QPushButton::clicked, this, &SettingsDialog::deselectAll);
    // Connected before the first current item is set below, so that selection already puts the
    // Add, Remove and Test buttons into the right state.
    connect(m_ui->m_repositoriesView, &QTreeWidget::currentItemChanged, this,
        &SettingsDialog::currentRepositoryChanged);

    const bool replace = settings.hasReplacementRepos();
    useTmpRepositoriesOnly(replace);
    m_ui->m_useTmpRepositories->setChecked(replace);
    // Without replacement repositories in force the box starts disabled; adding a row under the
    // temporary root enables it.
    m_ui->m_useTmpRepositories->setEnabled(replace);
    m_ui->m_repositoriesView->setCurrentItem(m_rootItems.at(replace ? TemporaryRoot : DefaultRoot));

    if (!settings.repositorySettingsPageVisible()) {
        // Taken out of the tab widget, the page stays the dialog's until the dialog goes.
        m_ui->m_repositories->setParent(this);
        // Hides the page explicitly, or it would appear as a loose child when the dialog is shown.
        // Its tree stays filled, so accept() still reads the repositories from it.
        m_ui->m_repositories->hide();
    }
}

SettingsDialog::~SettingsDialog()
{
    // Frees only the structure of pointers; the widgets go with the dialog as its children.
    delete m_ui;
}

// Builds a fresh Settings object from the widgets, notes any difference from the core's settings
// and hands the result on by signal. The core's settings are only read here.
void SettingsDialog::accept()
{
    // A repository test's result box still has to act on this dialog.
    if (m_testRunning)
        return;
    // A reference for comparison only. The new object starts from its defaults and receives
    // nothing but the repository and proxy values set below, so a receiver cannot take its other
    // values for the current ones.
    const Nuvex::Settings &current = m_core->settings();
    Nuvex::Settings settings;
    bool changed = false;

    // Read from the rows even while the root is disabled by the temporary-only choice, so that
    // choice does not drop default or user repositories.
    settings.setDefaultRepositories(m_rootItems.at(DefaultRoot)->repositories());
    changed |= settings.defaultRepositories() != current.defaultRepositories();

    // The set and the "temporary only" flag are stored together but compared separately: ticking
    // the box alone counts as a change even if no repository was touched.
    settings.setTemporaryRepositories(
        m_rootItems.at(TemporaryRoot)->repositories(), m_ui->m_useTmpRepositories->isChecked());
    changed |= settings.temporaryRepositories() != current.temporaryRepositories();
    changed |= settings.hasReplacementRepos() != current.hasReplacementRepos();

    settings.setUserRepositories(m_rootItems.at(UserRoot)->repositories());
    changed |= settings.userRepositories() != current.userRepositories();

    settings.setProxyType(Nuvex::Settings::NoProxyType);
    if (m_ui->m_systemProxySettings->isChecked())
        settings.setProxyType(Nuvex::Settings::SystemProxyType);
    else if (m_ui->m_manualProxySettings->isChecked())
        settings.setProxyType(Nuvex::Settings::UserDefinedProxyType);
    changed |= settings.proxyType() != current.proxyType();

    // The host and port fields count only for the manual proxy. With another choice, what they
    // hold is neither passed on nor treated as a change.
    if (settings.proxyType() == Nuvex::Settings::UserDefinedProxyType) {
        settings.setFtpProxy(manualProxy(m_ui->m_ftpProxy, m_ui->m_ftpProxyPort));
        settings.setHttpProxy(manualProxy(m_ui->m_httpProxy, m_ui->m_httpProxyPort));
        changed |= !sameHostAndPort(settings.ftpProxy(), current.ftpProxy());
        changed |= !sameHostAndPort(settings.httpProxy(), current.httpProxy());
    }

    // Emitted before the dialog closes; an OK without changes closes it silently.
    if (changed)
        emit networkSettingsChanged(settings);
    QDialog::accept();
}

void SettingsDialog::reject()
{
    // Escape and the window's close button reach here although the buttons are disabled while a
    // repository test runs its event loop; the test and its result box need the dialog until
    // they are done.
    if (m_testRunning)
        return;
    QDialog::reject();
}

// Inserts an empty, enabled repository and opens its URL for editing. With a root selected, the
// new row becomes that root's first child; with a repository selected, it goes directly above it.
// The method does not itself exclude the default root: currentRepositoryChanged() disables the Add
// button there.
void SettingsDialog::addRepository()
{
    QTreeWidgetItem *current = m_ui->m_repositoriesView->currentItem();
    if (!current)
        return;
    QTreeWidgetItem *parent = current;
    int index = 0;
    if (!m_rootItems.contains(static_cast<RepositoryItem *>(current)) && current->parent()) {
        parent = current->parent();
        // Inserting at the selected row's index moves that row down: with the third child selected
        // the index is 2, and the selected row then sits at 3.
        index = parent->indexOfChild(current);
    }

    Nuvex::Repository repository;
    repository.setEnabled(true);
    auto *item = new RepositoryItem(repository);
    parent->insertChild(index, item);
    // The row must already be in the tree, since the view can only edit an item it contains.
    m_ui->m_repositoriesView->editItem(item, RepositoryColumn);
    m_ui->m_repositoriesView->scrollToItem(item);
    m_ui->m_repositoriesView->setCurrentItem(item);

    // There is now a temporary repository to use, so the box becomes available; it is not ticked
    // for the user.
    if (parent == m_rootItems.at(TemporaryRoot))
        m_ui->m_useTmpRepositories->setEnabled(parent->childCount() > 0);
}

// Tests the selected repository, stores the job's version of it in the row and offers to switch
// the row on or off where its state does not fit the result. Does nothing without a selection or
// on a root row.
void SettingsDialog::testRepository()
{
    auto *item = dynamic_cast<RepositoryItem *>(m_ui->m_repositoriesView->currentItem());
    if (!item || m_rootItems.contains(item))
        return;

    // Makes accept() and reject() return early until the end of this method, because job, box and
    // item are still in use while events are handled.
    m_testRunning = true;
    // Disabling the tabs also keeps the user from removing the row behind item while the result
    // box is open.
    m_ui->tabWidget->setEnabled(false);
    m_ui->buttonBox->setEnabled(false);

    Nuvex::TestRepository job(m_core);
    job.setAutoDelete(false); // it lives on this stack while the result box runs events
    job.setRepository(item->repository());
    job.start();
    job.waitForFinished();
    // Comes before the check state is read below, so the question refers to the repository as the
    // job returned it.
    item->setRepository(job.repository());

    QMessageBox box(this);
    box.setIcon(QMessageBox::Question);
    box.setWindowModality(Qt::WindowModal);
    box.setDetailedText(job.errorString());
    const bool failed = job.error() > 0;
    const bool enabled = item->checkState(UseColumn) == Qt::Checked;
    box.setText(failed ? tr("An error occurred while testing this repository.")
                       : tr("The repository was tested successfully."));
    // Asks only when result and state disagree: a failed repository that is enabled may be
    // disabled, and a working one that is disabled may be enabled. In the other two cases there is
    // nothing to change and the box only has Close.
    if (failed == enabled) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setInformativeText(enabled ? tr("Do you want to disable the repository?")
                                       : tr("Do you want to enable the repository?"));
    } else {
        box.setStandardButtons(QMessageBox::Close);
        box.setDefaultButton(QMessageBox::Close);
    }
    // Close never equals Yes, so only a confirmed question flips the check box. The change goes
    // through setData() into the row's repository.
    if (box.exec() == QMessageBox::Yes)
        item->setCheckState(UseColumn, enabled ? Qt::Unchecked : Qt::Checked);

    m_ui->tabWidget->setEnabled(true);
    m_ui->buttonBox->setEnabled(true);
    m_testRunning = false;
}

// Flips the visibility and keeps the delegate and the button text in step with it.
void SettingsDialog::updatePasswords()
{
    m_showPasswords = !m_showPasswords;
    m_delegate->showPasswords(m_showPasswords);
    m_ui->m_showPasswords->setText(m_showPasswords ? tr("Hide Passwords") : tr("Show Passwords"));
    // Changing the delegate's flag alone repaints nothing, so the visible rows are redrawn here.
    m_ui->m_repositoriesView->viewport()->update();
}

// Removes the selected repository row; root rows stay, since the other methods reach them through
// m_rootItems.
void SettingsDialog::removeRepository()
{
    QTreeWidgetItem *item = m_ui->m_repositoriesView->currentItem();
    if (!item || m_rootItems.contains(static_cast<RepositoryItem *>(item)))
        return;
    QTreeWidgetItem *parent = item->parent();
    if (!parent)
        return;
    // takeChild() hands the row over to the caller, so it has to be deleted here.
    delete parent->takeChild(parent->indexOfChild(item));

    // With the last temporary repository gone, "temporary only" would leave nothing to use. The
    // other roots are enabled again and the box is cleared and locked.
    if (parent == m_rootItems.at(TemporaryRoot) && parent->childCount() == 0) {
        useTmpRepositoriesOnly(false);
        m_ui->m_useTmpRepositories->setChecked(false);
        m_ui->m_useTmpRepositories->setEnabled(false);
    }
}

// Disabling a root disables its rows with it. They keep their contents and their check marks, so
// the choice can be undone.
void SettingsDialog::useTmpRepositoriesOnly(bool checked)
{
    m_rootItems.at(DefaultRoot)->setDisabled(checked);
    m_rootItems.at(UserRoot)->setDisabled(checked);
}

// Adapts the buttons to the selection: Test needs a repository row, Remove is off for items marked
// as default, and Add is off for the default root and the rows under it. When nothing is selected,
// the buttons keep their last state.
void SettingsDialog::currentRepositoryChanged(QTreeWidgetItem *current, QTreeWidgetItem *)
{
    if (!current)
        return;
    RepositoryItem *defaultRoot = m_rootItems.at(DefaultRoot);
    m_ui->m_testRepository->setEnabled(
        !m_rootItems.contains(static_cast<RepositoryItem *>(current)));
    m_ui->m_removeRepository->setEnabled(
        !current->data(LabelColumn, DefaultRepositoryRole).toBool());
    m_ui->m_addRepository->setEnabled(current != defaultRoot && current->parent() != defaultRoot);
}

void SettingsDialog::selectAll()
{
    for (int i = 0; i < m_ui->m_repositoriesView->topLevelItemCount(); ++i)
        checkSubTree(m_ui->m_repositoriesView->topLevelItem(i), Qt::Checked);
}

void SettingsDialog::deselectAll()
{
    for (int i = 0; i < m_ui->m_repositoriesView->topLevelItemCount(); ++i)
        checkSubTree(m_ui->m_repositoriesView->topLevelItem(i), Qt::Unchecked);
}

// Creates the three roots, fills them from the core's settings and then sets up column widths and
// delegates. It must run before anything that looks up m_rootItems.
void SettingsDialog::setupRepositoriesTreeWidget()
{
    QTreeWidget *tree = m_ui->m_repositoriesView;
    tree->header()->setVisible(true);
    tree->setHeaderLabels(
        { QString(), tr("Use"), tr("Username"), tr("Password"), tr("Repository") });

    // The tree takes ownership of the roots once they are added; m_rootItems keeps plain pointers
    // for access by index.
    m_rootItems.append(new RepositoryItem(tr("Default repositories")));
    m_rootItems.append(new RepositoryItem(tr("Temporary repositories")));
    m_rootItems.append(new RepositoryItem(tr("User defined repositories")));
    for (RepositoryItem *root : qAsConst(m_rootItems))
        tree->addTopLevelItem(root);

    const Nuvex::Settings &settings = m_core->settings();
    insertRepositories(settings.userRepositories(), m_rootItems.at(UserRoot));
    insertRepositories(settings.defaultRepositories(), m_rootItems.at(DefaultRoot));
    insertRepositories(settings.temporaryRepositories(), m_rootItems.at(TemporaryRoot));

    // Expanded and filled first, so that the widths below are measured with the repository rows
    // visible.
    tree->expandAll();
    for (int column = 0; column < tree->columnCount(); ++column)
        tree->resizeColumnToContents(column);
    // Fixed only after the sizing above, so both narrow columns keep the width that fits their
    // contents.
    tree->header()->setSectionResizeMode(LabelColumn, QHeaderView::Fixed);
    tree->header()->setSectionResizeMode(UseColumn, QHeaderView::Fixed);
    // The minimum applies to the whole header: no column can be made narrower than the check box
    // column.
    tree->header()->setMinimumSectionSize(tree->columnWidth(UseColumn));

    // Shown as they are and never edited: the label and the check box column.
    tree->setItemDelegateForColumn(LabelColumn, new PasswordDelegate(tree));
    tree->setItemDelegateForColumn(UseColumn, new PasswordDelegate(tree));
    // A view does not own its delegates, so the tree is made their parent. This one is also kept
    // in m_delegate, because updatePasswords() switches it later.
    m_delegate = new PasswordDelegate(tree);
    m_delegate->showPasswords(false);
    m_delegate->disableEditing(false);
    tree->setItemDelegateForColumn(PasswordColumn, m_delegate);
}

// The parent must already be in the tree, as spanning the first column works only for an item that
// belongs to a view. The set has no order, so the rows can appear in any order.
void SettingsDialog::insertRepositories(
    const QSet<Nuvex::Repository> &repositories, QTreeWidgetItem *parent)
{
    parent->setFirstColumnSpanned(true);
    for (const Nuvex::Repository &repository : repositories) {
        auto *item = new RepositoryItem(repository);
        parent->addChild(item);
        item->setHidden(false);
    }
}

// Sets the check state on an item and everything below it, disabled rows included, since only the
// checkable flag is tested. The roots are marked too, which has no effect on the result:
// repositories() reads their children only.
void SettingsDialog::checkSubTree(QTreeWidgetItem *item, Qt::CheckState state)
{
    if (item->flags() & Qt::ItemIsUserCheckable)
        item->setData(UseColumn, Qt::CheckStateRole, state);
    for (int i = 0; i < item->childCount(); ++i)
        checkSubTree(item->child(i), state);
}
