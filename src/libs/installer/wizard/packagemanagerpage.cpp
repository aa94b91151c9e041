#include "packagemanagerpage.h"

#include "installer/components/component.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/system/fileutils.h"
#include "packagemanagergui.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWizard>

namespace Nuvex {

namespace {

// The banner takes at most this part of the window's height: a fifth.
const int BannerHeightShare = 5;

} // namespace

PackageManagerPage::PackageManagerPage(PackageManagerCore *core)
    : m_core(core)
{
    const Settings &settings = m_core->settings();
    if (!settings.titleColor().isEmpty())
        m_titleColor = settings.titleColor();

    // With the page list shown, the list takes the side of the wizard where the watermark goes.
    if (!settings.wizardShowPageList())
        setPixmap(QWizard::WatermarkPixmap, wizardPixmap(QStringLiteral("Watermark")));
    setPixmap(QWizard::BannerPixmap, wizardPixmap(QStringLiteral("Banner")));
    setPixmap(QWizard::LogoPixmap, wizardPixmap(QStringLiteral("Logo")));

    // The wizard registers itself with the core before it builds any page.
    if (auto *wizard = qobject_cast<PackageManagerGui *>(m_core->guiObject())) {
        connect(this, &PackageManagerPage::showOnPageListChanged, wizard,
            &PackageManagerGui::updatePageListWidget);
    }
}

PackageManagerPage::~PackageManagerPage() = default;

PackageManagerCore *PackageManagerPage::packageManagerCore() const
{
    return m_core;
}

PackageManagerGui *PackageManagerPage::gui() const
{
    return qobject_cast<PackageManagerGui *>(wizard());
}

QString PackageManagerPage::productName() const
{
    return m_core->value(QStringLiteral("ProductName"));
}

QPixmap PackageManagerPage::wizardPixmap(const QString &pixmapType) const
{
    QString path = m_core->value(pixmapType);
    replaceHighDpiImage(path);
    QPixmap pixmap(path);
    if (pixmapType == QLatin1String("Banner") && !pixmap.isNull()) {
        const Settings &settings = m_core->settings();
        const int targetWidth = settings.containsValue(QStringLiteral("WizardDefaultWidth"))
            ? settings.wizardDefaultWidth()
            : width();
        // The banner heads every page, above its titles: a tall one (a square logo) would push
        // the page's content and the buttons out of the window. It keeps its aspect ratio within
        // a share of the window's height, as configured or as the window and the screen allow,
        // at the right end of a transparent strip of the full width.
        const auto *window = qobject_cast<const QWidget *>(m_core->guiObject());
        int height = settings.containsValue(QStringLiteral("WizardDefaultHeight"))
            ? settings.wizardDefaultHeight()
            : (window ? window->height() : 0);
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            height = qMin(height, screen->availableGeometry().height());
        const int limit = height / BannerHeightShare;
        // Measured before any scaling: a narrow, tall image scaled to the full width first would
        // grow by the same factor in height, to gigabytes for a strip of a few pixels.
        const qint64 heightAtWidth
            = qint64(pixmap.height()) * qMax(targetWidth, 0) / qMax(pixmap.width(), 1);
        if (limit <= 0 || heightAtWidth <= limit) {
            pixmap = pixmap.scaledToWidth(targetWidth, Qt::SmoothTransformation);
        } else {
            const QSize box = pixmap.size()
                                  .scaled(targetWidth, limit, Qt::KeepAspectRatio)
                                  .expandedTo(QSize(1, 1));
            const QPixmap fitted
                = pixmap.scaled(box, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            QPixmap strip(targetWidth, limit);
            strip.fill(Qt::transparent);
            QPainter painter(&strip);
            painter.drawPixmap(targetWidth - fitted.width(), (limit - fitted.height()) / 2, fitted);
            painter.end();
            pixmap = strip;
        }
    }
    return pixmap;
}

void PackageManagerPage::setColoredTitle(const QString &title)
{
    setTitle(QString::fromLatin1("<font color=\"%1\">%2</font>").arg(m_titleColor, title));
}

void PackageManagerPage::setColoredSubTitle(const QString &subTitle)
{
    setSubTitle(QString::fromLatin1("<font color=\"%1\">%2</font>").arg(m_titleColor, subTitle));
}

void PackageManagerPage::setPageListTitle(const QString &title)
{
    m_pageListTitle = title;
}

QString PackageManagerPage::pageListTitle() const
{
    return m_pageListTitle;
}

void PackageManagerPage::setShowOnPageList(bool show)
{
    if (m_showOnPageList == show)
        return;
    // Stored first: the page list is rebuilt from this value by the signal's receiver.
    m_showOnPageList = show;
    emit showOnPageListChanged();
}

bool PackageManagerPage::showOnPageList() const
{
    return m_showOnPageList;
}

bool PackageManagerPage::isComplete() const
{
    return m_complete;
}

void PackageManagerPage::setComplete(bool complete)
{
    m_complete = complete;
    // Cancel keeps the focus only while nothing else can be done; once the page can go on,
    // Return should go on rather than cancel.
    if (QWizard *w = wizard()) {
        QAbstractButton *cancel = w->button(QWizard::CancelButton);
        if (cancel && cancel->hasFocus()) {
            if (QAbstractButton *next = w->button(QWizard::NextButton))
                next->setFocus();
        }
    }
    emit completeChanged();
}

void PackageManagerPage::setValidatePageComponent(Component *component)
{
    m_validatePageComponent = component;
}

bool PackageManagerPage::validatePage()
{
    if (m_validatePageComponent)
        return m_validatePageComponent->validatePage();
    return true;
}

void PackageManagerPage::setSettingsButtonRequested(bool request)
{
    m_needsSettingsButton = request;
}

bool PackageManagerPage::settingsButtonRequested() const
{
    return m_needsSettingsButton;
}

bool PackageManagerPage::isInterruptible() const
{
    return false;
}

void PackageManagerPage::insertWidget(QWidget *widget, const QString &siblingName, int offset)
{
    QWidget *sibling = findWidget(siblingName);
    if (!widget || !sibling)
        return;
    QWidget *parent = sibling->parentWidget();
    if (!parent)
        return;
    auto *layout = qobject_cast<QBoxLayout *>(parent->layout());
    if (!layout)
        return;
    int index = layout->indexOf(sibling) + offset;
    // A negative index appends (the layout's own rule); one past the end would run the
    // layout's item list out of range, so it appends too.
    if (index > layout->count())
        index = layout->count();
    layout->insertWidget(index, widget);
}

QWidget *PackageManagerPage::findWidget(const QString &objectName) const
{
    return findChild<QWidget *>(objectName);
}

void PackageManagerPage::removeCustomWidget(const QWidget *widget)
{
    for (auto it = m_customWidgets.begin(); it != m_customWidgets.end();) {
        if (it.value() == widget)
            it = m_customWidgets.erase(it);
        else
            ++it;
    }
}

PackageManagerPage::CustomWidgets &PackageManagerPage::customWidgets()
{
    return m_customWidgets;
}

const PackageManagerPage::CustomWidgets &PackageManagerPage::customWidgets() const
{
    return m_customWidgets;
}

void PackageManagerPage::entering() { }

void PackageManagerPage::leaving() { }

int PackageManagerPage::nextId() const
{
    const int next = QWizardPage::nextId();
    if (next != PackageManagerCore::LicenseCheck)
        return next;

    // Evaluated whenever the toolkit sets its buttons, so a changed selection shows at once.
    // A component script may add or take out its page as the calculation ends: the page after
    // the licence is looked up after it.
    if (!m_core->isUninstaller())
        m_core->calculateComponentsToInstall();
    int afterLicense = -1;
    if (const QWizard *w = wizard()) {
        const QList<int> ids = w->pageIds();
        const int index = ids.indexOf(PackageManagerCore::LicenseCheck);
        if (index >= 0 && index + 1 < ids.size())
            afterLicense = ids.at(index + 1);
    }

    if (m_core->isUninstaller())
        return afterLicense;
    const bool maintaining = m_core->isUpdater() || m_core->isPackageManager();
    const QList<Component *> components = m_core->orderedComponentsToInstall();
    for (const Component *component : components) {
        if (maintaining && component->isInstalled())
            continue;
        if (!component->licenses().isEmpty())
            return PackageManagerCore::LicenseCheck;
    }
    return afterLicense;
}

} // namespace Nuvex
