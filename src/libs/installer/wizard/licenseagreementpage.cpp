/*
 * Rebuilds the licence list from the core on each entry and ties the user's acceptance to the
 * exact texts on show. entering() gathers the licences of the components to install into the core,
 * createLicenseWidgets() reads them back in order and fills the list, and selecting an entry puts
 * its text into the browser. The accept box alone decides isComplete(). Its toggled signal also
 * records which texts were accepted, so coming back to an unchanged set keeps the tick while a
 * changed set takes it away.
 */
#include "licenseagreementpage.h"

#include "desktopseams.h"
#include "repositorytextdocument.h"
#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace Nuvex {

LicenseAgreementPage::ClickForwarder::ClickForwarder(QAbstractButton *button)
    : QObject(button)
    , m_abstractButton(button)
{
}

// Turns the release into click(), which toggles the box and emits toggled as a real click does,
// and consumes it. Other events go on to the watched label.
bool LicenseAgreementPage::ClickForwarder::eventFilter(QObject *object, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        m_abstractButton->click();
        return true;
    }
    return QObject::eventFilter(object, event);
}

LicenseAgreementPage::LicenseAgreementPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("LicenseAgreementPage"));
    setColoredTitle(tr("License Agreement"));

    m_licenseListWidget = new QListWidget(this);
    m_licenseListWidget->setObjectName(QStringLiteral("LicenseListWidget"));
    connect(m_licenseListWidget, &QListWidget::currentItemChanged, this,
        [this](QListWidgetItem *current, QListWidgetItem *) { currentItemChanged(current); });

    m_textBrowser = new QTextBrowser(this);
    RepositoryTextDocument::install(m_textBrowser);
    m_textBrowser->setReadOnly(true);
    // With link following off, a click leaves the licence in view and arrives as anchorClicked,
    // which openLicenseUrl() handles.
    m_textBrowser->setOpenLinks(false);
    m_textBrowser->setOpenExternalLinks(true);
    m_textBrowser->setObjectName(QStringLiteral("LicenseTextBrowser"));
    connect(
        m_textBrowser, &QTextBrowser::anchorClicked, this, &LicenseAgreementPage::openLicenseUrl);

    auto *licenseSplitter = new QSplitter(this);
    licenseSplitter->setOrientation(Qt::Vertical);
    // Keeps the user from dragging the list or the licence text down to nothing.
    licenseSplitter->setChildrenCollapsible(false);
    licenseSplitter->addWidget(m_licenseListWidget);
    licenseSplitter->addWidget(m_textBrowser);
    licenseSplitter->setStretchFactor(0, 1);
    licenseSplitter->setStretchFactor(1, 3);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(licenseSplitter);

    m_acceptCheckBox = new QCheckBox(this);
    m_acceptCheckBox->setShortcut(QKeySequence(tr("Alt+A", "Agree license")));
    m_acceptCheckBox->setObjectName(QStringLiteral("AcceptLicenseCheckBox"));
    auto *forwarder = new ClickForwarder(m_acceptCheckBox);

    // The box itself has no text, because a check box does not wrap its own; this label does, and
    // the forwarder makes it clickable.
    m_acceptLabel = new QLabel(this);
    m_acceptLabel->setWordWrap(true);
    m_acceptLabel->installEventFilter(forwarder);
    m_acceptLabel->setObjectName(QStringLiteral("AcceptLicenseLabel"));
    m_acceptLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);

    auto *gridLayout = new QGridLayout;
    gridLayout->setColumnStretch(1, 1);
    gridLayout->addWidget(m_acceptCheckBox, 0, 0);
    gridLayout->addWidget(m_acceptLabel, 0, 1);
    layout->addLayout(gridLayout);

    connect(m_acceptCheckBox, &QAbstractButton::toggled, this, [this](bool checked) {
        // What is accepted is what is shown at the moment of the tick.
        m_acceptedLicenses = checked ? m_shownLicenses : LicenseTexts();
    });
    // Connected after the recorder above, so m_acceptedLicenses is up to date by the time the
    // wizard asks isComplete() again.
    connect(
        m_acceptCheckBox, &QAbstractButton::toggled, this, &LicenseAgreementPage::completeChanged);
}

LicenseAgreementPage::~LicenseAgreementPage() = default;

bool LicenseAgreementPage::isComplete() const
{
    return m_acceptCheckBox->isChecked();
}

void LicenseAgreementPage::entering()
{
    // The page can be entered again with other components chosen. The browser is emptied as well,
    // since without licences no item becomes current to replace its old text.
    m_licenseListWidget->clear();
    m_textBrowser->setHtml(QString());
    m_licenseListWidget->setVisible(false);

    PackageManagerCore *core = packageManagerCore();
    core->calculateComponentsToInstall();
    const QList<Component *> components = core->orderedComponentsToInstall();
    for (const Component *component : components)
        core->addLicenseItem(component->licenses());

    // Reads the licences from the core, so it must run after they are added and before
    // clearLicenses().
    createLicenseWidgets();

    const int licenseCount = m_licenseListWidget->count();
    if (licenseCount > 0) {
        // A single licence needs no list to choose from, but its item is still made current, as
        // that loads the text.
        m_licenseListWidget->setVisible(licenseCount > 1);
        m_licenseListWidget->setCurrentItem(m_licenseListWidget->item(0));
    }

    // Left in the core, these licences would mix with those gathered on the next visit.
    core->clearLicenses();

    // A tick given for other licences does not accept the ones shown now.
    if (m_acceptCheckBox->isChecked() && m_acceptedLicenses != m_shownLicenses)
        m_acceptCheckBox->setChecked(false);

    updateUi();
}

void LicenseAgreementPage::openLicenseUrl(const QUrl &url)
{
    DesktopSeams::openRepositoryLink(url);
}

void LicenseAgreementPage::currentItemChanged(QListWidgetItem *current)
{
    // The current item can be null, for instance when the list is cleared.
    if (current)
        m_textBrowser->setText(current->data(Qt::UserRole).toString());
}

void LicenseAgreementPage::createLicenseWidgets()
{
    m_shownLicenses.clear();
    const QHash<QString, QMap<QString, QString>> priorityHash
        = packageManagerCore()->sortedLicenses();

    // Priorities are texts and compare as texts; the highest text comes first.
    QStringList priorities = priorityHash.keys();
    std::sort(priorities.begin(), priorities.end());
    // Compared as texts, "10", "100" and "9" sort in that order, so the list shows priority 9
    // first, then 100, then 10.
    for (auto it = priorities.crbegin(); it != priorities.crend(); ++it) {
        const QMap<QString, QString> licenses = priorityHash.value(*it);
        QStringList names = licenses.keys();
        // The map's keys are case-sensitive, with "Zlib" before "apache"; this puts "apache"
        // first.
        std::sort(names.begin(), names.end(), [](const QString &left, const QString &right) {
            return left.compare(right, Qt::CaseInsensitive) < 0;
        });
        for (const QString &name : qAsConst(names)) {
            const QString text = licenses.value(name);
            auto *item = new QListWidgetItem(name, m_licenseListWidget);
            item->setData(Qt::UserRole, text);
            // The text is kept with the name, so a licence reworded under the same name needs a
            // new tick.
            m_shownLicenses.insert(name, text);
        }
    }
}

void LicenseAgreementPage::updateUi()
{
    QString subTitleText;
    QString acceptText;
    // Relies on the list being filled already. An empty list takes the plural wording too.
    if (m_licenseListWidget->count() == 1) {
        subTitleText = tr("Please read the following license agreement. You must accept the terms "
                          "contained in this agreement before continuing with the installation.");
        acceptText = tr("I accept the license.");
    } else {
        subTitleText = tr("Please read the following license agreements. You must accept the "
                          "terms contained in these agreements before continuing with the "
                          "installation.");
        acceptText = tr("I accept the licenses.");
    }

    m_licenseListWidget->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    setColoredSubTitle(subTitleText);
    m_acceptLabel->setText(acceptText);
}

} // namespace Nuvex
