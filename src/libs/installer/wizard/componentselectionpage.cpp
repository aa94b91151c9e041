/*
 * Builds and runs the wizard page where the user picks components: a tree beside a description,
 * and a progress view that takes their place while repositories are fetched. The page object
 * answers the wizard and its callers, while the private object holds the widgets and two models,
 * m_currentModel being the one in use. On entry updateTreeView() must come first, as it chooses
 * that model for the checks that follow. From then on model changes reach onModelStateChanged(),
 * which sets the buttons and tells the page. Both fetches run under a WizardButtonsFreeze, and a
 * QPointer to the page tells afterwards whether members may still be touched.
 */
#include "componentselectionpage.h"
#include "componentselectionpage_p.h"

#include "installer/components/component.h"
#include "installer/config/repository.h"
#include "installer/config/repositorycategory.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "desktopseams.h"
#include "repositorytextdocument.h"
#include "packagemanagergui.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHelpEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QSpacerItem>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QStyle>
#include <QToolBox>
#include <QToolTip>
#include <QTreeView>
#include <QUrl>
#include <QVector>
#include <QVBoxLayout>
#include <QWizard>

namespace Nuvex {

namespace {

const PackageManagerCore::ComponentTypes scAllKinds = PackageManagerCore::ComponentType::All;

// Gives null when the core has no GUI object or when that object is not a QWizard, so callers test
// the result before they use it.
QWizard *coreWizard(PackageManagerCore *core)
{
    return qobject_cast<QWizard *>(core->guiObject());
}

// Keeps the wizard's Back, Next and Cancel buttons disabled while it lives. A fetch runs a nested
// event loop, and a click there would move or close the wizard under the running fetch. The
// wizard may re-enable a button meanwhile (Next follows the completeness that the fetch
// changes); the button is disabled again at once. At the end each button gets back the state it
// had, and the current page's completeness is announced, so that the wizard decides Back and
// Next anew for what the fetch left (another page, when a script removed this one meanwhile).
class WizardButtonsFreeze : public QObject
{
public:
    // With a null wizard the button list stays empty and the destructor has nothing to restore, so
    // callers can pass coreWizard() unchecked.
    explicit WizardButtonsFreeze(QWizard *wizard)
        : m_wizard(wizard)
    {
        if (!wizard)
            return;
        for (const QWizard::WizardButton which :
            { QWizard::BackButton, QWizard::NextButton, QWizard::CancelButton }) {
            QAbstractButton *button = wizard->button(which);
            if (!button)
                continue;
            // The state is read before disable(), since afterwards it would read as disabled for
            // each button and the destructor could not give back the right one.
            m_buttons.append({ button, button->isEnabled() });
            button->installEventFilter(this);
            disable(button);
        }
    }

    // The filter has to go before setEnabled(), otherwise eventFilter() would see the button come
    // back and disable it again. The completeness signal comes last, so what the wizard decides
    // from it overrides the restored states.
    ~WizardButtonsFreeze() override
    {
        for (const Frozen &frozen : qAsConst(m_buttons)) {
            if (!frozen.button)
                continue;
            frozen.button->removeEventFilter(this);
            frozen.button->setEnabled(frozen.wasEnabled);
        }
        if (m_wizard && m_wizard->currentPage())
            emit m_wizard->currentPage()->completeChanged();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // EnabledChange arrives after the state has changed, so isEnabled() tells the new state.
        // When the wizard enables Next, this event leads to disable(), whose own setEnabled(false)
        // sends a second EnabledChange; m_disabling is set by then, and that one passes without
        // another round.
        if (event->type() == QEvent::EnabledChange && !m_disabling) {
            auto *button = qobject_cast<QAbstractButton *>(watched);
            if (button && button->isEnabled())
                disable(button);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void disable(QAbstractButton *button)
    {
        m_disabling = true;
        button->setEnabled(false);
        m_disabling = false;
    }

    // Buttons and wizard are held by QPointer because the nested event loop may destroy them
    // before the freeze ends. A destroyed one reads as null and is skipped.
    struct Frozen
    {
        QPointer<QAbstractButton> button;
        bool wasEnabled;
    };
    QPointer<QWizard> m_wizard;
    QVector<Frozen> m_buttons;
    bool m_disabling = false;
};

// The description is never narrower than this many characters of its font.
const int DescriptionMinimumCharacters = 30;
// Where the screen has no room for the page, the description gives up width down to this many
// characters, and then the names down to this many, before the other columns are cut.
const int DescriptionLeastCharacters = 20;
const int NameLeastCharacters = 12;

} // namespace

// -- ComponentSelectionPagePrivate

ComponentSelectionPagePrivate::ComponentSelectionPagePrivate(
    ComponentSelectionPage *qq, PackageManagerCore *core)
    : q(qq)
    , m_core(core)
    , m_allModel(core->defaultComponentModel())
    , m_updaterModel(core->updaterComponentModel())
    , m_currentModel(m_allModel)
{
    m_treeView = new QTreeView(q);
    m_treeView->setObjectName(QStringLiteral("ComponentsTreeView"));
    // An item view's tool tip events are delivered to its viewport, not to the view itself, and
    // eventFilter() compares the watched object with the viewport.
    m_treeView->viewport()->installEventFilter(this);

    m_descriptionBaseWidget = new QWidget(q);
    m_descriptionBaseWidget->setObjectName(QStringLiteral("DescriptionBaseWidget"));

    auto *descriptionVLayout = new QVBoxLayout(m_descriptionBaseWidget);
    descriptionVLayout->setObjectName(QStringLiteral("DescriptionLayout"));
    descriptionVLayout->setContentsMargins(0, 0, 0, 0);

    m_toolBox = new QToolBox(q);
    m_toolBox->setObjectName(QStringLiteral("ToolBox"));

    auto *descriptionScrollArea = new QScrollArea(q);
    // The label follows the width of the scroll area, so its text wraps there and the area needs
    // to scroll only downwards for long texts.
    descriptionScrollArea->setWidgetResizable(true);
    descriptionScrollArea->setFrameShape(QFrame::NoFrame);
    descriptionScrollArea->setObjectName(QStringLiteral("DescriptionScrollArea"));

    m_descriptionLabel = new QLabel(m_descriptionBaseWidget);
    m_descriptionLabel->setWordWrap(true);
    m_descriptionLabel->setTextInteractionFlags(
        Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Descriptions come from repositories: their links go through the rule for repository links.
    connect(m_descriptionLabel, &QLabel::linkActivated, this,
        [](const QString &link) { DesktopSeams::openRepositoryLink(QUrl(link)); });
    m_descriptionLabel->setObjectName(QStringLiteral("ComponentDescriptionLabel"));
    m_descriptionLabel->setAlignment(Qt::AlignTop);
    descriptionScrollArea->setWidget(m_descriptionLabel);
    // At the wizard's smallest size a description would otherwise wrap after every word.
    m_descriptionBaseWidget->setMinimumWidth(
        m_descriptionLabel->fontMetrics().averageCharWidth() * DescriptionMinimumCharacters);
    descriptionVLayout->addWidget(descriptionScrollArea);

    m_sizeLabel = new QLabel(m_descriptionBaseWidget);
    m_sizeLabel->setWordWrap(true);
    m_sizeLabel->setObjectName(QStringLiteral("ComponentSizeLabel"));
    descriptionVLayout->addWidget(m_sizeLabel);

    // Neither this layout nor its buttons have a parent yet. Adding the layout to m_mainGLayout
    // further down makes the buttons children of that grid's widget, which then owns them.
    auto *buttonHLayout = new QHBoxLayout;
    m_checkDefault = new QPushButton;
    connect(m_checkDefault, &QAbstractButton::clicked, this,
        &ComponentSelectionPagePrivate::selectDefault);
    if (m_core->isInstaller()) {
        m_checkDefault->setObjectName(QStringLiteral("SelectDefaultComponentsButton"));
        m_checkDefault->setShortcut(
            QKeySequence(ComponentSelectionPage::tr("Alt+A", "Select default components")));
        m_checkDefault->setText(ComponentSelectionPage::tr("Def&ault"));
        m_checkDefault->setToolTip(
            ComponentSelectionPage::tr("Select default components in the tree view."));
    } else {
        // There is nothing to reset until the selection differs from the installed state;
        // onModelStateChanged() enables the button once the model no longer reports
        // DefaultChecked.
        m_checkDefault->setEnabled(false);
        m_checkDefault->setObjectName(QStringLiteral("ResetComponentsButton"));
        m_checkDefault->setShortcut(QKeySequence(
            ComponentSelectionPage::tr("Alt+R", "Reset to already installed components")));
        m_checkDefault->setText(ComponentSelectionPage::tr("&Reset"));
        m_checkDefault->setToolTip(ComponentSelectionPage::tr(
            "Reset all components to their original selection state in the tree view."));
    }
    buttonHLayout->addWidget(m_checkDefault);

    m_checkAll = new QPushButton;
    connect(m_checkAll, &QAbstractButton::clicked, this, &ComponentSelectionPagePrivate::selectAll);
    m_checkAll->setObjectName(QStringLiteral("SelectAllComponentsButton"));
    m_checkAll->setShortcut(
        QKeySequence(ComponentSelectionPage::tr("Alt+S", "Select all components")));
    m_checkAll->setText(ComponentSelectionPage::tr("&Select All"));
    m_checkAll->setToolTip(ComponentSelectionPage::tr("Select all components in the tree view."));
    buttonHLayout->addWidget(m_checkAll);

    m_uncheckAll = new QPushButton;
    connect(
        m_uncheckAll, &QAbstractButton::clicked, this, &ComponentSelectionPagePrivate::deselectAll);
    m_uncheckAll->setObjectName(QStringLiteral("DeselectAllComponentsButton"));
    m_uncheckAll->setShortcut(
        QKeySequence(ComponentSelectionPage::tr("Alt+D", "Deselect all components")));
    m_uncheckAll->setText(ComponentSelectionPage::tr("&Deselect All"));
    m_uncheckAll->setToolTip(
        ComponentSelectionPage::tr("Deselect all components in the tree view."));
    buttonHLayout->addWidget(m_uncheckAll);

    auto *progressStackedWidget = new QWidget;
    auto *progressLayout = new QVBoxLayout(progressStackedWidget);
    progressLayout->addSpacing(20);
    m_progressLabel = new QLabel;
    progressLayout->addWidget(m_progressLabel);
    m_progressBar = new QProgressBar;
    // A busy indicator until the fetch reports its total.
    m_progressBar->setRange(0, 0);
    m_progressBar->setObjectName(QStringLiteral("CompressedInstallProgressBar"));
    progressLayout->addWidget(m_progressBar);
    progressLayout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto *treeViewVLayout = new QVBoxLayout;
    treeViewVLayout->setObjectName(QStringLiteral("TreeviewLayout"));
    treeViewVLayout->addWidget(m_treeView, 3);

    auto *mainStackedWidget = new QWidget;
    m_mainGLayout = new QGridLayout(mainStackedWidget);
    m_mainGLayout->addLayout(buttonHLayout, 0, 0);
    m_mainGLayout->addLayout(treeViewVLayout, 1, 0);
    m_mainGLayout->addWidget(m_descriptionBaseWidget, 1, 1);
    m_mainGLayout->setColumnStretch(0, 3);
    m_mainGLayout->setColumnStretch(1, 2);

    // The order of insertion matters: index 0 is the selection view and index 1 the progress view,
    // and updateWidgetVisibility() switches between them by these numbers.
    m_stackedLayout = new QStackedLayout(q);
    m_stackedLayout->addWidget(mainStackedWidget);
    m_stackedLayout->addWidget(progressStackedWidget);
    m_stackedLayout->setCurrentIndex(0);

    // The tool box is placed only while categories are shown.
    m_toolBox->hide();

    const auto modelStateChanged
        = QOverload<ComponentModel::ModelState>::of(&ComponentModel::checkStateChanged);
    // Both models are connected once, here, because m_currentModel is chosen anew at each entry of
    // the page. Connecting in updateTreeView() instead would add another connection each time, and
    // the handler would run several times per change.
    connect(
        m_allModel, modelStateChanged, this, &ComponentSelectionPagePrivate::onModelStateChanged);
    connect(m_updaterModel, modelStateChanged, this,
        &ComponentSelectionPagePrivate::onModelStateChanged);

    connect(m_core, &PackageManagerCore::metaJobProgress, this,
        &ComponentSelectionPagePrivate::onProgressChanged);
    connect(m_core, &PackageManagerCore::metaJobInfoMessage, this,
        &ComponentSelectionPagePrivate::setMessage);
    connect(m_core, &PackageManagerCore::metaJobTotalProgress, this,
        &ComponentSelectionPagePrivate::setTotalProgress);

    connect(q, &PackageManagerPage::left, m_core,
        &PackageManagerCore::clearComponentsToInstallCalculated);
}

ComponentSelectionPagePrivate::~ComponentSelectionPagePrivate()
{
    // The category widget has no parent while it sits outside the tool box.
    if (m_categoryWidget && !m_categoryWidget->parent())
        delete m_categoryWidget;
}

// Sets a flag and nothing more. The button itself is added by showCompressedRepositoryButton(),
// which entering() calls, so a call made while the page is already open shows its effect at the
// next entry.
void ComponentSelectionPagePrivate::allowCompressedRepositoryInstall()
{
    m_allowCompressedRepositoryInstall = true;
}

// The wizard option doubles as the record that the button is already there: while it is set a
// repeated call does nothing, and hideCompressedRepositoryButton() tests the same option before it
// undoes the work.
void ComponentSelectionPagePrivate::showCompressedRepositoryButton()
{
    QWizard *wizard = coreWizard(m_core);
    if (wizard && !wizard->testOption(QWizard::HaveCustomButton2)
        && m_allowCompressedRepositoryInstall) {
        wizard->setOption(QWizard::HaveCustomButton2, true);
        wizard->setButtonText(
            QWizard::CustomButton2, ComponentSelectionPage::tr("&Browse KILN files"));
        wizard->button(QWizard::CustomButton2)
            ->setToolTip(ComponentSelectionPage::tr(
                "Select a Kiln file to install additional content that is not directly "
                "available from the online repositories."));
        // The wizard sends this signal for each of its custom buttons, with the button's id as
        // argument, which is why customButtonClicked() filters on CustomButton2.
        connect(wizard, &QWizard::customButtonClicked, this,
            &ComponentSelectionPagePrivate::customButtonClicked, Qt::UniqueConnection);
        if (auto *gui = qobject_cast<PackageManagerGui *>(wizard))
            gui->updateButtonLayout();
    }
}

// Counterpart of showCompressedRepositoryButton(), called when the page is left. The connection is
// dropped together with the option, so that a custom button used by another page does not end up
// in this page's handler.
void ComponentSelectionPagePrivate::hideCompressedRepositoryButton()
{
    QWizard *wizard = coreWizard(m_core);
    if (wizard && wizard->testOption(QWizard::HaveCustomButton2)) {
        wizard->setOption(QWizard::HaveCustomButton2, false);
        disconnect(wizard, &QWizard::customButtonClicked, this,
            &ComponentSelectionPagePrivate::customButtonClicked);
        if (auto *gui = qobject_cast<PackageManagerGui *>(wizard))
            gui->updateButtonLayout();
    }
}

// Runs once, at the first showing of the categories; m_categoryWidget being set marks it as done.
// The check boxes therefore show the categories and enabled states as the settings held them at
// that moment, and later changes in the settings do not reach them.
void ComponentSelectionPagePrivate::setupCategoryLayout()
{
    if (m_categoryWidget)
        return;

    m_categoryWidget = new QWidget;
    auto *vLayout = new QVBoxLayout;
    vLayout->setContentsMargins(0, 0, 0, 0);
    m_categoryWidget->setLayout(vLayout);
    m_categoryGroupBox = new QGroupBox(q);
    m_categoryGroupBox->setObjectName(QStringLiteral("CategoryGroupBox"));
    auto *categoryLayout = new QVBoxLayout(m_categoryGroupBox);

    const QMap<QString, RepositoryCategory> categories
        = m_core->settings().organizedRepositoryCategories();
    for (const RepositoryCategory &category : categories) {
        auto *checkBox = new QCheckBox;
        // The object name is more than a label for lookups: fetchRepositoryCategories() passes it
        // to enableRepositoryCategory(), which finds the category by comparing it with the display
        // name. Both must stay the same text.
        checkBox->setObjectName(category.displayname());
        checkBox->setChecked(category.isEnabled());
        checkBox->setText(category.displayname());
        // A tool tip is rich text to the toolkit, which would read the files it names.
        checkBox->setToolTip(inertRichText(category.tooltip(), QToolTip::font()));
        categoryLayout->addWidget(checkBox);
    }

    auto *fetchCategoryButton = new QPushButton(tr("Filter"));
    fetchCategoryButton->setObjectName(QStringLiteral("FetchCategoryButton"));
    fetchCategoryButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    fetchCategoryButton->setToolTip(
        ComponentSelectionPage::tr("Filter the enabled repository categories"));
    connect(fetchCategoryButton, &QAbstractButton::clicked, this,
        &ComponentSelectionPagePrivate::fetchRepositoryCategories);
    categoryLayout->addWidget(fetchCategoryButton);

    vLayout->addWidget(m_categoryGroupBox, 0);
    vLayout->addStretch();
    // The tool box is still empty when showCategoryLayout() calls this for the first time, so
    // index 1 is out of range and the item is simply appended. The description is then inserted at
    // index 0, which moves the categories to 1.
    m_toolBox->insertItem(1, m_categoryWidget, m_core->settings().repositoryCategoryDisplayName());
}

// Moves the description between the grid and the tool box, which take turns in grid cell (1, 1).
// Hiding what was never built returns at once, so pages without categories do not create the
// widgets. The comparison with m_categoryLayoutVisible matters because entering() calls this at
// every entry, and a second pass would insert the description again.
void ComponentSelectionPagePrivate::showCategoryLayout(bool show)
{
    if (!show && !m_categoryWidget)
        return;
    if (show == m_categoryLayoutVisible)
        return;

    setupCategoryLayout();
    if (show) {
        m_mainGLayout->removeWidget(m_descriptionBaseWidget);
        m_toolBox->insertItem(0, m_descriptionBaseWidget, tr("Component Information"));
        m_mainGLayout->addWidget(m_toolBox, 1, 1);
    } else {
        // Index 0 is the description, since the branch above inserts it there in front of the
        // categories.
        m_toolBox->removeItem(0);
        m_mainGLayout->removeWidget(m_toolBox);
        m_mainGLayout->addWidget(m_descriptionBaseWidget, 1, 1);
    }
    m_toolBox->setVisible(show);
    m_categoryLayoutVisible = show;
}

// Prepares the tree for the current mode; entering() calls it each time. The steps depend on each
// other: the model comes first, then which columns are visible and how they resize, and the
// fitting last, because it measures the columns that are left.
void ComponentSelectionPagePrivate::updateTreeView()
{
    m_checkDefault->setVisible(m_core->isInstaller() || m_core->isPackageManager());
    // Setting the model the view already has leaves its selection model in place, so without this
    // a second entry would connect the same slot twice and each move in the tree would be handled
    // twice.
    if (m_treeView->selectionModel()) {
        disconnect(m_treeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &ComponentSelectionPagePrivate::currentSelectedChanged);
    }

    m_currentModel = m_core->isUpdater() ? m_updaterModel : m_allModel;
    m_treeView->setModel(m_currentModel);
    // The first top-level row is opened in any case, the others only when their component asks for
    // it.
    m_treeView->setExpanded(m_currentModel->index(0, 0), true);
    const QList<Component *> components = m_core->components(scAllKinds);
    for (Component *component : components) {
        if (component->isExpandedByDefault()) {
            const QModelIndex index = m_currentModel->indexFromComponentName(component->treeName());
            m_treeView->setExpanded(index, true);
        }
    }

    const bool installActionColumnVisible = m_core->settings().installActionColumnVisible();
    if (!installActionColumnVisible)
        m_treeView->hideColumn(1);
    // A default for the names, replaced below where the install action column is visible: by
    // Stretch in the installer, by Interactive in the other modes.
    m_treeView->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);

    // The installer leaves the names and, if the settings ask for it, column 1. With both visible
    // the names take the spare width and column 1 keeps the width of its contents. The last
    // section must not stretch then, or column 1 would take the space meant for the names.
    if (m_core->isInstaller()) {
        m_treeView->setHeaderHidden(true);
        for (int i = 2; i < m_currentModel->columnCount(); ++i)
            m_treeView->hideColumn(i);

        if (installActionColumnVisible) {
            m_treeView->header()->setStretchLastSection(false);
            m_treeView->header()->setSectionResizeMode(0, QHeaderView::Stretch);
            m_treeView->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
        }
    } else {
        m_treeView->header()->setStretchLastSection(true);
        if (installActionColumnVisible) {
            m_treeView->header()->setSectionResizeMode(0, QHeaderView::Interactive);
            m_treeView->header()->setSectionResizeMode(1, QHeaderView::Interactive);
        }
        for (int i = 0; i < m_currentModel->columnCount(); ++i)
            m_treeView->resizeColumnToContents(i);
    }

    // The search stops at the first top-level row with children. A flat list gets no root
    // decoration, so its names start without an empty space for expand markers.
    bool hasChildren = false;
    const int rowCount = m_currentModel->rowCount();
    for (int row = 0; row < rowCount && !hasChildren; ++row)
        hasChildren = m_currentModel->hasChildren(m_currentModel->index(row, 0));
    m_treeView->setRootIsDecorated(hasChildren);

    // Connected before the current index is set, so that the move to the first row already fills
    // the description through currentSelectedChanged().
    connect(m_treeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
        &ComponentSelectionPagePrivate::currentSelectedChanged);

    m_treeView->setCurrentIndex(m_currentModel->index(0, 0));
    fitTreeToColumns();
}

void ComponentSelectionPagePrivate::fitTreeToColumns()
{
    // At the wizard's smallest size the page shares its width between the tree and the
    // description: a tree narrower than its columns cut the last ones, their headers with them,
    // behind a horizontal scroll bar.
    QHeaderView *header = m_treeView->header();
    // Gives the width a column needs to show everything: its contents, or its header where that is
    // wider and headers are shown. It does not depend on the section's present size, so a column
    // cut earlier is measured in full again.
    const auto columnWidth = [this, header](int column) {
        // The view's public face of the tree's measure of a column's contents.
        int width = static_cast<const QAbstractItemView *>(m_treeView)->sizeHintForColumn(column);
        if (!m_treeView->isHeaderHidden())
            width = qMax(width, header->sectionSizeHint(column));
        return width;
    };
    // Starts with what surrounds the columns: the frame on both sides and the vertical scroll bar.
    // The bar is counted even while it is not showing, so that its appearance does not cover the
    // last column.
    int width = 2 * m_treeView->frameWidth()
        + m_treeView->style()->pixelMetric(
            QStyle::PM_ScrollBarExtent, nullptr, m_treeView->verticalScrollBar());
    for (int column = 0; column < header->count(); ++column) {
        if (!header->isSectionHidden(column))
            width += columnWidth(column);
    }
    // Both widgets get their full minimum widths before the window is asked how far it reaches
    // beyond the screen. This also takes back the cuts made at an earlier entry, perhaps on a
    // smaller screen.
    m_treeView->setMinimumWidth(width);
    const int character = m_descriptionLabel->fontMetrics().averageCharWidth();
    m_descriptionBaseWidget->setMinimumWidth(character * DescriptionMinimumCharacters);

    // Long names, or a screen of little width, would make the window wider than its screen, out
    // of reach with its buttons: then the page gives up what the window has no room for. The
    // description gives first, down to fewer characters a line; then the names, cut at their
    // end; then the headers of the other columns, cut to the width of the values below them.
    // The versions, dates and sizes stay whole (a size cut at the screen's edge lost its unit);
    // what is still beyond the screen, the tree scrolls sideways to.
    PackageManagerGui *gui = q->gui();
    int beyond = gui ? gui->widthBeyondScreen() : 0;
    if (beyond <= 0)
        return;
    // The description gives what is missing, but at most ten characters' width. With 7 pixels a
    // character that is 70: if 100 pixels are beyond the screen, the minimum falls from 210 to 140
    // and 30 remain for the tree to give; if 40 are, it falls to 170 and the tree stays whole.
    const int description
        = qMin(beyond, character * (DescriptionMinimumCharacters - DescriptionLeastCharacters));
    m_descriptionBaseWidget->setMinimumWidth(
        character * DescriptionMinimumCharacters - description);
    beyond -= description;
    // With the header hidden, as in the installer, no single column is cut; the tree's minimum
    // width at the end takes the whole remainder.
    if (!m_treeView->isHeaderHidden()) {
        const auto *view = static_cast<const QAbstractItemView *>(m_treeView);
        // Takes from one column what is still missing, down to its least width, and books it in
        // both width and beyond. A column of 180 pixels with a least width of 104 can give 76; if
        // 30 are missing, it is set to 150 and beyond becomes 0, which ends the cutting. The least
        // width must not exceed the full one, and both callers keep to this by passing at most the
        // width of the contents.
        const auto giveUp = [&](int column, int least) {
            const int full = columnWidth(column);
            const int given = qBound(0, beyond, full - least);
            if (given == 0)
                return;
            // Set anew at every entry of the page (updateTreeView()).
            header->setSectionResizeMode(column, QHeaderView::Interactive);
            header->resizeSection(column, full - given);
            width -= given;
            beyond -= given;
        };
        if (!header->isSectionHidden(0)) {
            // Names that are already short keep their width, because the smaller value counts.
            // With 7 pixels a character and an indentation of 20, the limit is 104 pixels:
            // contents of 180 may shrink to 104, contents of 80 stay at 80 and only a wider header
            // is cut.
            giveUp(0,
                qMin(view->sizeHintForColumn(0),
                    m_treeView->fontMetrics().averageCharWidth() * NameLeastCharacters
                        + m_treeView->indentation()));
        }
        // For these columns the least width is that of the values, so only the part by which a
        // header is wider can be given: a header of 90 over values of 60 yields at most 30.
        for (int column = 1; column < header->count() && beyond > 0; ++column) {
            if (!header->isSectionHidden(column))
                giveUp(column, view->sizeHintForColumn(column));
        }
        m_treeView->setMinimumWidth(width);
    }
    // Whatever the columns could not give comes off the tree's minimum width, though never below
    // the view's own minimum size hint.
    if (beyond > 0)
        m_treeView->setMinimumWidth(qMax(width - beyond, m_treeView->minimumSizeHint().width()));
}

// Fills the description and the size for the current row. Besides moves in the tree,
// onModelStateChanged() calls it for the unchanged row, because the size depends on whether the
// component is selected.
void ComponentSelectionPagePrivate::currentSelectedChanged(const QModelIndex &current)
{
    if (!current.isValid())
        return;

    // Cleared before the returns below, so that no size from the previously shown row stays beside
    // the new description.
    m_sizeLabel->clear();
    // The text is read from column 0 of the same row and parent, whichever column the current
    // index is in.
    m_descriptionLabel->setText(inertRichText(
        m_currentModel
            ->data(m_currentModel->index(current.row(), 0, current.parent()), Qt::ToolTipRole)
            .toString(),
        m_descriptionLabel->font()));

    Component *component = m_currentModel->componentFromIndex(current);
    if (m_core->isUninstaller() || !component)
        return;

    // The stored value is text; where it is missing or not a number the conversion yields 0, and
    // no size is shown.
    if (component->isSelected()
        && component->value(QStringLiteral("UncompressedSizeSum")).toLongLong() > 0) {
        m_sizeLabel->setText(
            ComponentSelectionPage::tr(
                "This component will occupy approximately %1 on your hard disk drive.")
                .arg(humanReadableSize(
                    component->value(QStringLiteral("UncompressedSizeSum")).toLongLong(), 2)));
    }
}

bool ComponentSelectionPagePrivate::eventFilter(QObject *watched, QEvent *event)
{
    // The tree shows a component's description as its tool tip, in a label of the toolkit's own:
    // it gets the same treatment as the description label.
    if (event->type() == QEvent::ToolTip && watched == m_treeView->viewport()) {
        const auto *helpEvent = static_cast<QHelpEvent *>(event);
        const QModelIndex index = m_treeView->indexAt(helpEvent->pos());
        const QString text = index.isValid() ? index.data(Qt::ToolTipRole).toString() : QString();
        // A row without a description, or the space below the rows, takes away the tip that is
        // still up from a row visited before.
        if (text.isEmpty()) {
            QToolTip::hideText();
        } else {
            // With the row's rectangle passed along, the tip disappears as soon as the mouse
            // leaves that cell. The event position needs no mapping, since the viewport is the
            // watched widget and indexAt() expects viewport coordinates.
            QToolTip::showText(helpEvent->globalPos(), inertRichText(text, QToolTip::font()),
                m_treeView->viewport(), m_treeView->visualRect(index));
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// The buttons are not touched here, nor in the two methods below; onModelStateChanged() updates
// them when the model reports its new state.
void ComponentSelectionPagePrivate::selectAll()
{
    m_currentModel->setCheckedState(ComponentModel::AllChecked);
}

void ComponentSelectionPagePrivate::deselectAll()
{
    m_currentModel->setCheckedState(ComponentModel::AllUnchecked);
}

void ComponentSelectionPagePrivate::selectDefault()
{
    m_currentModel->setCheckedState(ComponentModel::DefaultChecked);
}

// Brings the page and the three buttons in line with the model: each button is disabled when the
// state it would produce is already there. The state is taken by value because a flag may be added
// to it for the buttons, which does not alter the model.
void ComponentSelectionPagePrivate::onModelStateChanged(ComponentModel::ModelState state)
{
    q->setModified(!state.testFlag(ComponentModel::DefaultChecked));

    // Components the user cannot uncheck are as good as none checked for deselect-all.
    if (!PackageManagerCore::noForceInstallation()
        && m_currentModel->checked() == m_currentModel->uncheckable()) {
        // If A and B cannot be unchecked and are the only ones checked, the two sets are equal and
        // Deselect All has nothing left to do, so it is disabled. With C checked as well the sets
        // differ and the button stays available. Where forced installation is switched off, this
        // case does not apply.
        state |= ComponentModel::AllUnchecked;
    }

    m_checkAll->setEnabled(!state.testFlag(ComponentModel::AllChecked));
    m_uncheckAll->setEnabled(!state.testFlag(ComponentModel::AllUnchecked));
    m_checkDefault->setEnabled(!state.testFlag(ComponentModel::DefaultChecked));

    // The view has no selection model until updateTreeView() has given it a model, and a model may
    // report a change before that.
    if (m_treeView->selectionModel())
        currentSelectedChanged(m_treeView->selectionModel()->currentIndex());
}

// Looks the category up by display name, the first match counting, and stores a copy with the new
// state. A name without a match leaves a default-constructed category, which the contains() test
// stops unless the settings hold an equal one.
void ComponentSelectionPagePrivate::enableRepositoryCategory(
    const QString &repositoryName, bool enable)
{
    const QMap<QString, RepositoryCategory> organized
        = m_core->settings().organizedRepositoryCategories();
    RepositoryCategory category;
    for (const RepositoryCategory &candidate : organized) {
        if (candidate.displayname() == repositoryName) {
            category = candidate;
            break;
        }
    }

    // The unchanged original is kept beside the copy because the set has to find it for removal;
    // an element of a QSet cannot be altered in place.
    RepositoryCategory replacement = category;
    replacement.setEnabled(enable);

    QSet<RepositoryCategory> categories = m_core->settings().repositoryCategories();
    if (!categories.contains(category))
        return;
    categories.remove(category);
    categories.insert(replacement);
    m_core->settings().addRepositoryCategories(categories);
}

// True shows the progress view, false the selection. The custom button is handled here because
// WizardButtonsFreeze covers only Back, Next and Cancel, and a click on it during a fetch could
// start a second one.
void ComponentSelectionPagePrivate::updateWidgetVisibility(bool show)
{
    m_stackedLayout->setCurrentIndex(show ? 1 : 0);
    if (QWizard *wizard = coreWizard(m_core)) {
        if (QAbstractButton *button = wizard->button(QWizard::CustomButton2))
            button->setEnabled(!show);
    }
    // Paints at once instead of waiting for the event loop, so the new view is visible before the
    // caller goes on to a long fetch.
    q->repaint();
}

void ComponentSelectionPagePrivate::fetchRepositoryCategories()
{
    // A script may delete the page, and this with it, while the fetch runs: afterwards only
    // locals are used until the page is known to be there.
    const QPointer<ComponentSelectionPage> page(q);
    PackageManagerCore *core = m_core;
    {
        // The inner block sets the end of the freeze: the selection view is back before the
        // buttons are restored and the completeness is announced.
        WizardButtonsFreeze freeze(coreWizard(m_core));
        updateWidgetVisibility(true);

        // The choices must be in the settings before the fetch starts, as the core reads the
        // categories from there and not from the check boxes.
        const QList<QCheckBox *> checkBoxes = m_categoryGroupBox->findChildren<QCheckBox *>();
        for (QCheckBox *checkBox : checkBoxes)
            enableRepositoryCategory(checkBox->objectName(), checkBox->isChecked());

        if (!core->fetchRemotePackagesTree()) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QStringLiteral("FailToFetchPackages"), tr("Error"), core->error());
        }
        // This runs after a failed fetch too, once the message is closed, so the user returns to
        // the tree in either case. If the page is gone the call is left out, because it would use
        // members of a deleted object.
        if (page)
            updateWidgetVisibility(false);
    }
}

void ComponentSelectionPagePrivate::customButtonClicked(int which)
{
    if (which != QWizard::CustomButton2)
        return;

    const QPointer<ComponentSelectionPage> page(q);
    PackageManagerCore *core = m_core;
    // Events are handled while the file dialog is open, so the page may be deleted by the time it
    // returns; the test below comes before any member is used again.
    const QStringList fileNames
        = DesktopSeams::chooseFiles(nullptr, ComponentSelectionPage::tr("Open File"),
            QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
            QStringLiteral("KILN or 7z Files (*.kiln *.7z)"));
    if (!page)
        return;

    QSet<Repository> set;
    for (const QString &fileName : fileNames) {
        Repository repository = Repository::fromUserInput(fileName, true);
        repository.setEnabled(true);
        set.insert(repository);
    }
    // A cancelled dialog gives no file names and so an empty set: the selection view is put back
    // and nothing is fetched.
    if (set.isEmpty()) {
        updateWidgetVisibility(false);
        return;
    }
    {
        WizardButtonsFreeze freeze(coreWizard(m_core));
        updateWidgetVisibility(true);
        // Members may still be used here, as the page was tested after the dialog. From the fetch
        // on only the locals core and page are used until the page is tested again.
        m_core->settings().addTemporaryRepositories(set, false);
        if (!core->fetchCompressedPackagesTree()) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QStringLiteral("FailToFetchPackages"), tr("Error"), core->error());
        }
        if (page)
            updateWidgetVisibility(false);
    }
}

void ComponentSelectionPagePrivate::onProgressChanged(int progress)
{
    m_progressBar->setValue(progress);
}

// A total above 0 turns the busy indicator into a real bar; a total of 0 makes it busy again,
// because a progress bar with both ends at 0 shows no fraction.
void ComponentSelectionPagePrivate::setTotalProgress(int totalProgress)
{
    if (m_progressBar)
        m_progressBar->setRange(0, totalProgress);
}

// Messages that arrive while another page is current are dropped. The name compared here has to
// match the object name set in the ComponentSelectionPage constructor.
void ComponentSelectionPagePrivate::setMessage(const QString &msg)
{
    QWizard *wizard = coreWizard(m_core);
    if (wizard && wizard->currentPage()
        && wizard->currentPage()->objectName() == QLatin1String("ComponentSelectionPage")) {
        m_progressLabel->setText(msg);
    }
}

// -- ComponentSelectionPage

ComponentSelectionPage::ComponentSelectionPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , d(new ComponentSelectionPagePrivate(this, core))
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("ComponentSelectionPage"));
    setColoredTitle(tr("Select Components"));
}

ComponentSelectionPage::~ComponentSelectionPage()
{
    // This happens before the base class deletes the page's child widgets, so the private
    // destructor can still ask m_categoryWidget for its parent.
    delete d;
}

void ComponentSelectionPage::entering()
{
    static const char *const strings[] = { QT_TR_NOOP(
                                               "Please select the components you want to update."),
        QT_TR_NOOP("Please select the components you want to install."),
        QT_TR_NOOP("Please select the components you want to uninstall."),
        QT_TR_NOOP("Select the components to install. Deselect installed components to uninstall "
                   "them. Any components already installed will not be updated."),
        QT_TR_NOOP("Mandatory components need to be updated first before you can select other "
                   "components to update.") };

    PackageManagerCore *core = packageManagerCore();
    // Index into the strings above. The later tests override the earlier ones: 0 stands for the
    // updater, and an updater that has found an essential update ends at 4. QT_TR_NOOP only marks
    // the texts for translation; tr() below looks up the chosen one.
    int index = 0;
    if (core->isInstaller())
        index = 1;
    if (core->isUninstaller())
        index = 2;
    if (core->isPackageManager())
        index = 3;
    if (core->foundEssentialUpdate() && core->isUpdater())
        index = 4;
    setColoredSubTitle(tr(strings[index]));

    d->updateTreeView();

    // In the updater the model's state is not reported by a reset, so the buttons learn it here.
    if (core->isUpdater())
        d->onModelStateChanged(d->m_currentModel->checkedState());

    setModified(isComplete());
    // Categories are offered only where there are some and a remote fetch makes sense: not in
    // offline use and not in the updater. The other branch also takes them away again if an
    // earlier entry had shown them.
    if (!core->settings().repositoryCategories().isEmpty() && !core->isOfflineOnly()
        && !core->isUpdater()) {
        d->showCategoryLayout(true);
        core->settings().setAllowUnstableComponents(true);
    } else {
        d->showCategoryLayout(false);
    }
    d->showCompressedRepositoryButton();
}

void ComponentSelectionPage::leaving()
{
    d->hideCompressedRepositoryButton();
}

void ComponentSelectionPage::showEvent(QShowEvent *event)
{
    // A spontaneous show (the window coming back from minimised) keeps the user's choice.
    if (!event->spontaneous())
        packageManagerCore()->restoreCheckState();
    PackageManagerPage::showEvent(event);
}

void ComponentSelectionPage::selectAll()
{
    d->selectAll();
}

void ComponentSelectionPage::deselectAll()
{
    d->deselectAll();
}

// Outside the installer the call is ignored without a message. The Reset button of those modes is
// not affected, since it is connected to the private method directly.
void ComponentSelectionPage::selectDefault()
{
    if (packageManagerCore()->isInstaller())
        d->selectDefault();
}

void ComponentSelectionPage::selectComponent(const QString &id)
{
    packageManagerCore()->selectComponent(id);
}

void ComponentSelectionPage::deselectComponent(const QString &id)
{
    packageManagerCore()->deselectComponent(id);
}

void ComponentSelectionPage::allowCompressedRepositoryInstall()
{
    d->allowCompressedRepositoryInstall();
}

// Unchecks an installed virtual component by name, so that it is removed. The result is false, and
// nothing changes, when the name is unknown or the component is not installed or not virtual.
bool ComponentSelectionPage::addVirtualComponentToUninstall(const QString &name)
{
    PackageManagerCore *core = packageManagerCore();
    const QList<Component *> allComponents = core->components(scAllKinds);
    Component *component = PackageManagerCore::componentByName(name, allComponents);
    if (component && component->isInstalled() && component->isVirtual()) {
        component->setCheckState(Qt::Unchecked);
        // The component was changed directly and not through the model, so the core has to be told
        // that an earlier calculation no longer fits.
        core->componentsToInstallNeedsRecalculation();
        qCDebug(lcDeveloperBuild).noquote().nospace()
            << "Virtual component " << name << " was selected for uninstall by script.";
        return true;
    }
    return false;
}

// Installer and updater need at least one checked component. The other modes need something to do:
// a selection that differs from the default, or, with the default selection, a forced component
// that is not installed yet. So if nothing was touched but such a component is waiting, the page
// is still complete.
bool ComponentSelectionPage::isComplete() const
{
    PackageManagerCore *core = packageManagerCore();
    if (core->isInstaller() || core->isUpdater())
        return d->m_currentModel->checked().count();

    if (d->m_currentModel->checkedState().testFlag(ComponentModel::DefaultChecked) == false)
        return true;

    const QSet<Component *> uncheckables = d->m_currentModel->uncheckable();
    for (Component *component : uncheckables) {
        if (component->forcedInstallation() && !component->isInstalled())
            return true;
    }
    return false;
}

void ComponentSelectionPage::setModified(bool modified)
{
    setComplete(modified);
}

} // namespace Nuvex
