#include "packagemanagergui.h"
#include "packagemanagergui_p.h"

#include "dynamicinstallerpage.h"
#include "packagemanagerpage.h"

#include "installer/components/component.h"
#include "installer/config/settings.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/script/scriptengine.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QListWidget>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QStringListModel>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QtMath>

#include <functional>

namespace Nuvex {

namespace {

const QString scTitle = QStringLiteral("Title");

// The page-list entry of a page without any title: "ReadyForInstallationPage" reads
// "Ready For Installation".
QString entryFromObjectName(const QString &objectName)
{
    QString text = objectName;
    text.remove(QLatin1String("Page"), Qt::CaseInsensitive);
    static const QRegularExpression words(QStringLiteral("(.)([A-Z][a-z]+)"));
    static const QRegularExpression humps(QStringLiteral("([a-z0-9])([A-Z])"));
    text.replace(words, QStringLiteral("\\1 \\2"));
    text.replace(humps, QStringLiteral("\\1 \\2"));
    return text;
}

// The toolkit's page header, once the wizard made one: of the widgets in the wizard's grid, the
// one laid out by a grid of its own (its title, subtitle and logo). It must not be told by a
// label that shows the page's title: the wizard keeps a title label of its own beside the header
// for pages without a subtitle, and that label still holds the first page's title after the
// header took over.
QWidget *pageHeader(const QWizard *wizard)
{
    return gridChild(layoutHolder(wizard));
}

// In the modern style the toolkit paints the banner as the background of the page header and
// lays the page's title and subtitle over it, in a header exactly as tall as the banner: they
// covered what the banner shows, and a subtitle of two lines was cut. This keeps the banner
// above them: the header's top row gets the banner's height, and the header the height its
// titles need below it at its width. The toolkit sets the header up again at every page and at
// every change of a title, which undoes both and shows, resizes or lays out the header again;
// once the toolkit is done, they are set again: at once where the wizard knows it is done (a
// page change, a title it set), else on the next turn of the event loop.
class BannerAboveTitles : public QObject
{
public:
    // "headerResized" is called when the header's height changed: the window's minimum follows.
    BannerAboveTitles(QWizard *wizard, std::function<void()> headerResized)
        : QObject(wizard)
        , m_wizard(wizard)
        , m_headerResized(std::move(headerResized))
    {
        // The wizard's grid is laid out anew when the toolkit makes the header or changes what
        // the grid holds.
        if (QWidget *holder = layoutHolder(wizard))
            holder->installEventFilter(this);
    }

    void apply()
    {
        m_scheduled = false;
        QWizardPage *page = m_wizard->currentPage();
        if (!page)
            return;
        if (!m_header) {
            m_header = pageHeader(m_wizard);
            if (!m_header)
                return;
            m_header->installEventFilter(this);
        }
        auto *grid = qobject_cast<QGridLayout *>(m_header->layout());
        if (!grid)
            return;
        if (m_toolkitsTopRow < 0)
            m_toolkitsTopRow = grid->rowMinimumHeight(0);

        const QPixmap banner = page->pixmap(QWizard::BannerPixmap);
        if (m_wizard->wizardStyle() != QWizard::ModernStyle || banner.isNull()
            || m_header->isHidden()) {
            // The toolkit's own header, without a banner over the titles.
            if (grid->rowMinimumHeight(0) != m_toolkitsTopRow)
                grid->setRowMinimumHeight(0, m_toolkitsTopRow);
            return;
        }
        QLayout *wizardLayout = m_header->parentWidget()->layout();
        const int bannerHeight = qCeil(banner.height() / banner.devicePixelRatioF());
        bool changed = false;
        if (grid->rowMinimumHeight(0) != bannerHeight) {
            grid->setRowMinimumHeight(0, bannerHeight);
            changed = true;
        }
        // The toolkit gives the header the banner's width; a wider window showed the window's
        // background beside it, under the titles' row too. The header takes the window's width,
        // the banner at its left as before.
        if (m_header->maximumWidth() != QWIDGETSIZE_MAX) {
            m_header->setMaximumWidth(QWIDGETSIZE_MAX);
            if (wizardLayout)
                wizardLayout->activate();
            changed = true;
        }
        const int height
            = qMax(grid->totalHeightForWidth(m_header->width()), grid->totalMinimumSize().height());
        if (m_header->minimumHeight() != height || m_header->maximumHeight() != height) {
            m_header->setFixedHeight(height);
            m_headerResized();
            changed = true;
        }
        // Laid out at once: the window may be painted before the event loop turns again (a run
        // that changes the title turns it only now and then).
        if (changed && wizardLayout)
            wizardLayout->activate();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A layout request is posted, so the toolkit is done with the header when it arrives.
        if (event->type() == QEvent::LayoutRequest)
            apply();
        else if (watched == m_header
            && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
            schedule();
        return QObject::eventFilter(watched, event);
    }

private:
    // Queued: the toolkit reports these in the middle of its own set-up of the header.
    void schedule()
    {
        if (m_scheduled)
            return;
        m_scheduled = true;
        QMetaObject::invokeMethod(this, &BannerAboveTitles::apply, Qt::QueuedConnection);
    }

    QWizard *const m_wizard;
    const std::function<void()> m_headerResized;
    QPointer<QWidget> m_header;
    // The toolkit's height of the header's top row, put back for pages without a banner.
    int m_toolkitsTopRow = -1;
    bool m_scheduled = false;
};

} // namespace

PackageManagerGui::Private::Private()
{
    m_wizardButtonTypes.insert(QWizard::BackButton, QLatin1String("QWizard::BackButton"));
    m_wizardButtonTypes.insert(QWizard::NextButton, QLatin1String("QWizard::NextButton"));
    m_wizardButtonTypes.insert(QWizard::CommitButton, QLatin1String("QWizard::CommitButton"));
    m_wizardButtonTypes.insert(QWizard::FinishButton, QLatin1String("QWizard::FinishButton"));
    m_wizardButtonTypes.insert(QWizard::CancelButton, QLatin1String("QWizard::CancelButton"));
    m_wizardButtonTypes.insert(QWizard::HelpButton, QLatin1String("QWizard::HelpButton"));
    m_wizardButtonTypes.insert(QWizard::CustomButton1, QLatin1String("QWizard::CustomButton1"));
    m_wizardButtonTypes.insert(QWizard::CustomButton2, QLatin1String("QWizard::CustomButton2"));
    m_wizardButtonTypes.insert(QWizard::CustomButton3, QLatin1String("QWizard::CustomButton3"));
    m_wizardButtonTypes.insert(QWizard::Stretch, QLatin1String("QWizard::Stretch"));
}

QString PackageManagerGui::Private::buttonType(int wizardButton) const
{
    // A script may pass any number; only the enumeration's own values may become one.
    if (wizardButton < QWizard::BackButton || wizardButton > QWizard::Stretch)
        return QLatin1String("unknown button");
    return m_wizardButtonTypes.value(
        static_cast<QWizard::WizardButton>(wizardButton), QLatin1String("unknown button"));
}

PackageManagerGui::PackageManagerGui(PackageManagerCore *core, QWidget *parent)
    : QWizard(parent)
    , d(new Private)
    , m_core(core)
{
    if (m_core->isInstaller())
        setWindowTitle(tr("%1 Setup").arg(m_core->value(scTitle)));
    else
        setWindowTitle(tr("Maintain %1").arg(m_core->value(scTitle)));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    const Settings &settings = m_core->settings();
    if (!settings.wizardShowPageList()) {
        QString background = settings.background();
        replaceHighDpiImage(background);
        setPixmap(QWizard::BackgroundPixmap, QPixmap(background));
    }

    if (!settings.wizardStyle().isEmpty())
        setWizardStyle(getStyle(settings.wizardStyle()));

    const QString styleSheetPath = settings.styleSheet();
    if (!styleSheetPath.isEmpty()) {
        QFile sheet(styleSheetPath);
        if (sheet.exists()) {
            // Latin-1, as the toolkit itself reads a style sheet given on the command line.
            if (sheet.open(QIODevice::ReadOnly))
                qApp->setStyleSheet(QString::fromLatin1(sheet.readAll()));
            else
                qCWarning(lcDeveloperBuild) << "The specified style sheet file can not be opened.";
        } else {
            qCWarning(lcDeveloperBuild)
                << "A style sheet file is specified, but it does not exist.";
        }
    }

    auto *bannerAboveTitles = new BannerAboveTitles(this, [this] { fitMinimumSizeToContent(); });
    d->m_keepBannerAboveTitles = [bannerAboveTitles] { bannerAboveTitles->apply(); };

    setOption(QWizard::NoBackButtonOnStartPage);
    setOption(QWizard::NoBackButtonOnLastPage);

    if (settings.wizardShowPageList()) {
        auto *sideWidget = new QWidget(this);
        sideWidget->setObjectName(QLatin1String("SideWidget"));
        auto *sideLayout = new QVBoxLayout(sideWidget);

        QString pageListPixmap = settings.pageListPixmap();
        if (!pageListPixmap.isEmpty()) {
            replaceHighDpiImage(pageListPixmap);
            const QPixmap pixmap(pageListPixmap);
            auto *label = new QLabel(sideWidget);
            label->setObjectName(QLatin1String("PageListPixmapLabel"));
            label->setPixmap(pixmap);
            label->setMinimumWidth(pixmap.width());
            sideLayout->addWidget(label);
        }

        m_pageListWidget = new QListWidget(sideWidget);
        m_pageListWidget->setObjectName(QLatin1String("PageListWidget"));
        m_pageListWidget->viewport()->setAutoFillBackground(false);
        m_pageListWidget->setFrameShape(QFrame::NoFrame);
        m_pageListWidget->setMinimumWidth(200);
        m_pageListWidget->setFocusPolicy(Qt::NoFocus);
        m_pageListWidget->setSelectionMode(QAbstractItemView::NoSelection);
        m_pageListWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        // A long title (a product name in it) is elided, with the whole of it as tool tip; the
        // list never scrolls sideways.
        m_pageListWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_pageListWidget->setTextElideMode(Qt::ElideRight);
        sideLayout->addWidget(m_pageListWidget);
        setSideWidget(sideWidget);
    }

    connect(this, &QDialog::rejected, m_core, &PackageManagerCore::setCanceled);
    connect(this, &PackageManagerGui::interrupted, m_core, &PackageManagerCore::interrupt);
    connect(m_core, &PackageManagerCore::installationFinished, this,
        &PackageManagerGui::showFinishedPage, Qt::QueuedConnection);
    connect(m_core, &PackageManagerCore::uninstallationFinished, this,
        &PackageManagerGui::showFinishedPage, Qt::QueuedConnection);
    // The page hooks and the control script run before anyone else hears of the page change.
    connect(this, &QWizard::currentIdChanged, this, &PackageManagerGui::currentPageChanged);
    connect(this, &QWizard::currentIdChanged, m_core, &PackageManagerCore::currentPageChanged);
    if (QAbstractButton *finish = button(QWizard::FinishButton)) {
        connect(finish, &QAbstractButton::clicked, this, &PackageManagerGui::finishButtonClicked);
        connect(
            finish, &QAbstractButton::clicked, m_core, &PackageManagerCore::finishButtonClicked);
    }
    connect(this, &PackageManagerGui::languageChanged, m_core, &PackageManagerCore::languageChanged,
        Qt::QueuedConnection);
    connect(this, &PackageManagerGui::languageChanged, this, &PackageManagerGui::onLanguageChanged,
        Qt::QueuedConnection);

    connect(m_core, &PackageManagerCore::wizardPageInsertionRequested, this,
        &PackageManagerGui::wizardPageInsertionRequested);
    connect(m_core, &PackageManagerCore::wizardPageRemovalRequested, this,
        &PackageManagerGui::wizardPageRemovalRequested);
    connect(m_core, &PackageManagerCore::wizardWidgetInsertionRequested, this,
        &PackageManagerGui::wizardWidgetInsertionRequested);
    connect(m_core, &PackageManagerCore::wizardWidgetRemovalRequested, this,
        &PackageManagerGui::wizardWidgetRemovalRequested);
    connect(m_core, &PackageManagerCore::setValidatorForCustomPageRequested, this,
        &PackageManagerGui::setValidatorForCustomPageRequested);
    connect(m_core, &PackageManagerCore::wizardPageVisibilityChangeRequested, this,
        &PackageManagerGui::wizardPageVisibilityChangeRequested, Qt::QueuedConnection);
    connect(m_core, &PackageManagerCore::setAutomatedPageSwitchEnabled, this,
        &PackageManagerGui::setAutomatedPageSwitchEnabled);
    connect(this, &QWizard::customButtonClicked, this, &PackageManagerGui::customButtonClicked);

    recordDefaultButtonTexts();

    // Pages built from now on find the wizard through the core.
    m_core->setGuiObject(this);

}

PackageManagerGui::~PackageManagerGui()
{
    // The toolkit's own teardown that follows may still report page changes; nothing of this
    // class may run once its private part is gone.
    disconnect(this, &QWizard::currentIdChanged, this, &PackageManagerGui::currentPageChanged);
    if (m_core && m_core->guiObject() == this)
        m_core->setGuiObject(nullptr);
    delete d;
}

QWizard::WizardStyle PackageManagerGui::getStyle(const QString &name)
{
    if (name == QLatin1String("Classic"))
        return QWizard::ClassicStyle;
    if (name == QLatin1String("Modern"))
        return QWizard::ModernStyle;
    if (name == QLatin1String("Mac"))
        return QWizard::MacStyle;
    if (name == QLatin1String("Aero"))
        return QWizard::AeroStyle;
    return QWizard::ModernStyle;
}

void PackageManagerGui::recordDefaultButtonTexts()
{
    for (int button = QWizard::BackButton; button <= QWizard::HelpButton; ++button)
        d->m_defaultButtonText.insert(button, buttonText(QWizard::WizardButton(button)));
}

// -- control script

void PackageManagerGui::loadControlScript(const QString &scriptPath)
{
    d->m_controlScriptContext = m_core->controlScriptEngine()->loadInContext(
        QLatin1String("Controller"), scriptPath, QString());
    qCDebug(lcInstallerInstallLog).noquote() << "Loaded control script" << scriptPath;
}

void PackageManagerGui::callControlScriptMethod(const QString &methodName)
{
    if (d->m_controlScriptContext.isUndefined())
        return;
    try {
        const QJSValue result = m_core->controlScriptEngine()->callScriptMethod(
            d->m_controlScriptContext, methodName);
        if (result.isUndefined()) {
            qCDebug(lcDeveloperBuild).noquote()
                << "Control script callback" << methodName << "does not exist.";
        }
    } catch (const Error &error) {
        // The message names the script's file and line; the place in this program that called
        // the script would only mislead.
        QMessageLogger(nullptr, 0, nullptr).critical().noquote() << error.message();
    }
}

void PackageManagerGui::executeControlScript(int pageId)
{
    if (auto *page = qobject_cast<PackageManagerPage *>(QWizard::page(pageId)))
        callControlScriptMethod(page->objectName() + QLatin1String("Callback"));
}

// -- operations that scripts reach as "gui"

QWidget *PackageManagerGui::pageById(int id) const
{
    return page(id);
}

QWidget *PackageManagerGui::pageByObjectName(const QString &name) const
{
    const QList<int> ids = pageIds();
    for (const int id : ids) {
        auto *page = qobject_cast<PackageManagerPage *>(QWizard::page(id));
        if (page && page->objectName() == name)
            return page;
    }
    qCDebug(lcDeveloperBuild).noquote() << "No page found for object name" << name;
    return nullptr;
}

QWidget *PackageManagerGui::currentPageWidget() const
{
    return currentPage();
}

QWidget *PackageManagerGui::pageWidgetByObjectName(const QString &name) const
{
    QWidget *widget = pageByObjectName(name);
    if (!widget) {
        qCDebug(lcDeveloperBuild).noquote() << "No page found for object name" << name;
        return nullptr;
    }
    if (auto *dynamicPage = qobject_cast<DynamicInstallerPage *>(widget))
        return dynamicPage->widget();
    return widget;
}

QString PackageManagerGui::defaultButtonText(int wizardButton) const
{
    return d->m_defaultButtonText.value(wizardButton);
}

bool PackageManagerGui::hasButton(int wizardButton) const
{
    // The toolkit makes any button on first request; whether the wizard has one is a matter of
    // its options.
    switch (wizardButton) {
    case QWizard::BackButton:
    case QWizard::NextButton:
    case QWizard::CommitButton:
    case QWizard::FinishButton:
        return true;
    case QWizard::CancelButton:
        return !testOption(QWizard::NoCancelButton);
    case QWizard::HelpButton:
        return testOption(QWizard::HaveHelpButton);
    case QWizard::CustomButton1:
        return testOption(QWizard::HaveCustomButton1);
    case QWizard::CustomButton2:
        return testOption(QWizard::HaveCustomButton2);
    case QWizard::CustomButton3:
        return testOption(QWizard::HaveCustomButton3);
    default:
        return false;
    }
}

QAbstractButton *PackageManagerGui::scriptButton(int wizardButton) const
{
    // Only an installation or a removal is over when its finished page is left; a script that
    // ends a maintenance run with Finish ends it through Cancel.
    if (wizardButton == QWizard::FinishButton
        && currentId() == PackageManagerCore::InstallationFinished && !m_core->isInstaller()
        && !m_core->isUninstaller()) {
        wizardButton = QWizard::CancelButton;
    }
    if (!hasButton(wizardButton)) {
        qCWarning(lcDeveloperBuild).noquote().nospace()
            << "Button with type: " << d->buttonType(wizardButton) << " not found!";
        return nullptr;
    }
    return button(QWizard::WizardButton(wizardButton));
}

void PackageManagerGui::clickButton(int wizardButton, int delayInMs)
{
    if (QAbstractButton *target = scriptButton(wizardButton))
        QTimer::singleShot(delayInMs, target, &QAbstractButton::click);
}

void PackageManagerGui::clickButton(const QString &objectName, int delayInMs) const
{
    const QList<QPushButton *> buttons = findChildren<QPushButton *>(objectName);
    if (buttons.isEmpty()) {
        qCWarning(lcDeveloperBuild).noquote().nospace()
            << "Button with objectname: " << objectName << " not found!";
        return;
    }
    QTimer::singleShot(delayInMs, buttons.first(), &QAbstractButton::click);
}

bool PackageManagerGui::isButtonEnabled(int wizardButton)
{
    if (QAbstractButton *target = scriptButton(wizardButton))
        return target->isEnabled();
    return false;
}

void PackageManagerGui::showSettingsButton(bool show)
{
    if (d->m_showSettingsButton == show)
        return;
    d->m_showSettingsButton = show;
    setOption(QWizard::HaveCustomButton1, show);
    setButtonText(QWizard::CustomButton1, tr("Settings"));
    button(QWizard::CustomButton1)
        ->setToolTip(
            tr("Specify proxy settings and configure repositories for add-on components."));
    updateButtonLayout();
}

void PackageManagerGui::setSettingsButtonEnabled(bool enable)
{
    if (hasButton(QWizard::CustomButton1))
        button(QWizard::CustomButton1)->setEnabled(enable);
}

void PackageManagerGui::setSilent(bool silent)
{
    d->m_silent = silent;
    setVisible(!silent);
}

bool PackageManagerGui::isSilent() const
{
    return d->m_silent;
}

void PackageManagerGui::setTextItems(QObject *object, const QStringList &items)
{
    if (auto *comboBox = qobject_cast<QComboBox *>(object)) {
        comboBox->setModel(new QStringListModel(items, comboBox));
        return;
    }
    if (auto *view = qobject_cast<QAbstractItemView *>(object)) {
        view->setModel(new QStringListModel(items, view));
        return;
    }
    qCWarning(lcDeveloperBuild).noquote().nospace()
        << "Cannot set text items on object of type "
        << (object ? QString::fromLatin1(object->metaObject()->className())
                   : QStringLiteral("null"))
        << ".";
}

// -- button row, page list, sizes

void PackageManagerGui::updateButtonLayout()
{
    QVector<QWizard::WizardButton> row(12, QWizard::NoButton);
    if (testOption(QWizard::HaveHelpButton))
        row[testOption(QWizard::HelpButtonOnRight) ? 11 : 0] = QWizard::HelpButton;

    row[1] = QWizard::Stretch;
    if (testOption(QWizard::HaveCustomButton1)) {
        row[1] = QWizard::CustomButton1;
        row[2] = QWizard::Stretch;
    }
    if (testOption(QWizard::HaveCustomButton2))
        row[3] = QWizard::CustomButton2;
    if (testOption(QWizard::HaveCustomButton3))
        row[4] = QWizard::CustomButton3;

    if (!testOption(QWizard::NoCancelButton))
        row[testOption(QWizard::CancelButtonOnLeft) ? 5 : 10] = QWizard::CancelButton;

    row[6] = QWizard::BackButton;
    row[7] = QWizard::NextButton;
    row[8] = QWizard::CommitButton;
    row[9] = QWizard::FinishButton;

    setOption(QWizard::NoBackButtonOnLastPage, true);
    setOption(QWizard::NoBackButtonOnStartPage, true);

    setButtonLayout(row.toList());
}

void PackageManagerGui::updatePageListWidget()
{
    if (!m_core->settings().wizardShowPageList() || !m_pageListWidget)
        return;

    m_pageListWidget->clear();
    const QList<int> ids = pageIds();
    for (const int id : ids) {
        auto *page = qobject_cast<PackageManagerPage *>(QWizard::page(id));
        if (!page || !page->showOnPageList())
            continue;

        QString text = page->pageListTitle();
        if (text.isEmpty() && !page->title().isEmpty()) {
            // A coloured title is a font tag; the list shows its plain text.
            QTextDocument document;
            document.setHtml(page->title());
            text = document.toPlainText().trimmed();
        }
        if (text.isEmpty())
            text = entryFromObjectName(page->objectName());

        auto *item = new QListWidgetItem(text, m_pageListWidget);
        item->setToolTip(text);
        if (id == d->m_currentId) {
            QFont font = item->font();
            font.setBold(true);
            item->setFont(font);
        } else if (id > d->m_currentId) {
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        }

        // The entry takes the list's width, not its text's (the toolkit drops a size hint
        // without a width), so that a long title is elided instead of scrolled to.
        item->setSizeHint(QSize(1, 30));

        if (id == d->m_currentId)
            m_pageListWidget->scrollToItem(item);
    }
    // Every entry shows, down to the last, without a scroll bar.
    const int frame = 2 * m_pageListWidget->frameWidth();
    m_pageListWidget->setMinimumHeight(
        m_pageListWidget->count() * 30 + frame + m_pageListWidget->spacing());
    fitMinimumSizeToContent();
}

void PackageManagerGui::showEvent(QShowEvent *event)
{
    if (!event->spontaneous()) {
        // The window now has its screen and, where the platform says so at once, its frame: the
        // room it may take is known before the sizes below are applied.
        setMaxSize();
        const Settings &settings = m_core->settings();
        const QList<int> ids = pageIds();
        for (const int id : ids) {
            QWizardPage *page = QWizard::page(id);
            if (page->subTitle().isEmpty()
                && (wizardStyle() == QWizard::ClassicStyle
                    || wizardStyle() == QWizard::ModernStyle)) {
                // Without a subtitle these styles shrink the page header.
                page->setSubTitle(QLatin1String(" "));
            }
        }
        const int minimumWidth = settings.wizardMinimumWidth();
        const int minimumHeight = settings.wizardMinimumHeight();
        d->m_requestedMinimumSize = QSize(minimumWidth > 0 ? minimumWidth : width(),
            minimumHeight > 0 ? minimumHeight : height());
        // A configured size smaller than the content would cut pages and buttons off.
        fitMinimumSizeToContent();

        const int defaultWidth = settings.wizardDefaultWidth();
        const int defaultHeight = settings.wizardDefaultHeight();
        if (minimumSize().width() < defaultWidth)
            resize(defaultWidth, height());
        if (minimumSize().height() < defaultHeight)
            resize(width(), defaultHeight);
    }
    QWizard::showEvent(event);
    // The subtitles set above gave the pages their header.
    if (!event->spontaneous() && d->m_keepBannerAboveTitles)
        d->m_keepBannerAboveTitles();
    QMetaObject::invokeMethod(
        this, &PackageManagerGui::dependsOnLocalInstallerBinary, Qt::QueuedConnection);
}

bool PackageManagerGui::event(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        emit languageChanged();
    const QSize oldSize
        = event->type() == QEvent::Resize ? static_cast<QResizeEvent *>(event)->oldSize() : QSize();
    const bool result = QWizard::event(event);
    // A window manager puts its frame around the window after it is shown, and moves it to do
    // so; the window may also go to another screen.
    if ((event->type() == QEvent::Move && event->spontaneous())
        || event->type() == QEvent::ScreenChangeInternal) {
        setMaxSize();
    }
    // A page that needs more room grows the window from where it stands, to the right and
    // downwards: past the screen's edge, with its buttons. Grown, it moves back onto the screen.
    // Only when the program grew it: a user who drags its edge is not fought with.
    if (event->type() == QEvent::Resize && !event->spontaneous() && isVisible() && oldSize.isValid()
        && (width() > oldSize.width() || height() > oldSize.height())) {
        keepOnScreen();
    }
    return result;
}

void PackageManagerGui::onLanguageChanged()
{
    d->m_defaultButtonText.clear();
    recordDefaultButtonTexts();
}

void PackageManagerGui::customButtonClicked(int which)
{
    if (which == QWizard::CustomButton1 && d->m_showSettingsButton)
        emit settingsButtonClicked();
}

void PackageManagerGui::dependsOnLocalInstallerBinary()
{
    if (m_core->settings().dependsOnLocalInstallerBinary() && !m_core->localInstallerBinaryUsed()) {
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("Installer_Needs_To_Be_Local_Error"), tr("Error"),
            tr("It is not possible to install from network location.\n"
               "Please copy the installer to a local drive"),
            QMessageBox::Ok);
        rejectWithoutPrompt();
    }
}

// -- cancel and the end of a run

void PackageManagerGui::cancelButtonClicked()
{
    const int id = currentId();
    if (id == PackageManagerCore::Introduction || id == PackageManagerCore::InstallationFinished) {
        m_core->setNeedsHardRestart(false);
        QDialog::reject();
        return;
    }

    QString question;
    bool interrupt = false;
    auto *page = qobject_cast<PackageManagerPage *>(currentPage());
    if (page && page->isInterruptible() && m_core->status() != PackageManagerCore::Canceled
        && m_core->status() != PackageManagerCore::Failure) {
        interrupt = true;
        question = tr("Do you want to cancel the installation process?");
        if (m_core->isUninstaller())
            question = tr("Do you want to cancel the removal process?");
    } else {
        question = tr("Do you want to quit the installer application?");
        if (m_core->isUninstaller())
            question = tr("Do you want to quit the uninstaller application?");
        if (m_core->isMaintainer())
            question = tr("Do you want to quit the maintenance application?");
    }

    const QMessageBox::StandardButton answer
        = MessageBoxHandler::question(MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("cancelInstallation"), tr("%1 Question").arg(m_core->value(scTitle)),
            question, QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    if (interrupt)
        emit interrupted();
    else
        QDialog::reject();
}

void PackageManagerGui::reject()
{
    cancelButtonClicked();
}

void PackageManagerGui::rejectWithoutPrompt()
{
    QDialog::reject();
}

void PackageManagerGui::showFinishedPage()
{
    if (d->m_autoSwitchPage)
        next();
    else if (QAbstractButton *cancel = button(QWizard::CancelButton))
        cancel->setEnabled(false);
}

void PackageManagerGui::setModified(bool value)
{
    d->m_modified = value;
}

void PackageManagerGui::setAutomatedPageSwitchEnabled(bool request)
{
    d->m_autoSwitchPage = request;
}

// -- page hooks

void PackageManagerGui::currentPageChanged(int newId)
{
    if (PackageManagerPage *oldPage = d->m_enteredPage.data()) {
        d->m_enteredPage = nullptr;
        oldPage->leaving();
        emit oldPage->left();
    }

    d->m_currentId = newId;

    if (auto *newPage = qobject_cast<PackageManagerPage *>(page(newId))) {
        d->m_enteredPage = newPage;
        newPage->entering();
        emit newPage->entered();
        updatePageListWidget();
        // A page may need more room once it is entered (the columns of the component tree).
        fitMinimumSizeToContent();
    }

    executeControlScript(newId);
    // The page's hooks and the script may have set its titles, and the toolkit its header with
    // them.
    if (d->m_keepBannerAboveTitles)
        d->m_keepBannerAboveTitles();
}

// -- pages and widgets that scripts insert

void PackageManagerGui::wizardPageInsertionRequested(
    QWidget *widget, PackageManagerCore::WizardPage page)
{
    if (!widget)
        return;
    wizardPageRemovalRequested(widget);

    int pageId = static_cast<int>(page) - 1;
    while (pageId >= 0 && QWizard::page(pageId) != nullptr)
        --pageId;
    if (pageId < 0) {
        // The toolkit takes no page under a negative id.
        qCWarning(lcDeveloperBuild).noquote() << "No free page id below" << static_cast<int>(page)
                                              << "for the page of widget" << widget->objectName();
        return;
    }

    setPage(pageId, new DynamicInstallerPage(widget, m_core));
    updatePageListWidget();
}

void PackageManagerGui::wizardPageRemovalRequested(QWidget *widget)
{
    const QList<int> ids = pageIds();
    for (const int id : ids) {
        auto *dynamicPage = qobject_cast<DynamicInstallerPage *>(page(id));
        if (!dynamicPage || dynamicPage->widget() != widget)
            continue;
        removePage(id);
        d->m_defaultPages.remove(id);
        m_core->controlScriptEngine()->removeFromGlobalObject(dynamicPage);
        m_core->componentScriptEngine()->removeFromGlobalObject(dynamicPage);
    }
    updatePageListWidget();
}

void PackageManagerGui::wizardWidgetInsertionRequested(
    QWidget *widget, PackageManagerCore::WizardPage page, int position)
{
    auto *target = qobject_cast<PackageManagerPage *>(QWizard::page(page));
    if (!target || !widget)
        return;

    target->customWidgets().insert(position, widget);
    QLayout *layout = target->layout();
    if (!layout) {
        layout = new QVBoxLayout(target);
    }
    if (target->customWidgets().count() == 1) {
        layout->addWidget(widget);
    } else {
        // The registry's order is the order on the page, after whatever the page held before.
        for (QWidget *registered : qAsConst(target->customWidgets()))
            layout->removeWidget(registered);
        for (QWidget *registered : qAsConst(target->customWidgets()))
            layout->addWidget(registered);
    }

    m_core->controlScriptEngine()->addToGlobalObject(target);
    m_core->componentScriptEngine()->addToGlobalObject(target);
}

void PackageManagerGui::wizardWidgetRemovalRequested(QWidget *widget)
{
    const QList<int> ids = pageIds();
    for (const int id : ids) {
        if (auto *page = qobject_cast<PackageManagerPage *>(QWizard::page(id)))
            page->removeCustomWidget(widget);
    }
    if (!widget)
        return;
    widget->setParent(nullptr);
    m_core->controlScriptEngine()->removeFromGlobalObject(widget);
    m_core->componentScriptEngine()->removeFromGlobalObject(widget);
}

void PackageManagerGui::wizardPageVisibilityChangeRequested(bool visible, int pageId)
{
    if (visible && !page(pageId)) {
        if (QWizardPage *hidden = d->m_defaultPages.take(pageId))
            setPage(pageId, hidden);
    } else if (!visible && page(pageId)) {
        d->m_defaultPages.insert(pageId, page(pageId));
        removePage(pageId);
    }
    updatePageListWidget();
}

void PackageManagerGui::setValidatorForCustomPageRequested(
    Component *component, const QString &name, const QString &callbackName)
{
    if (!component)
        return;
    component->setValidatorCallbackName(callbackName);

    const QString pageName = QLatin1String("Dynamic") + name;
    const QList<int> ids = pageIds();
    for (const int id : ids) {
        auto *page = qobject_cast<PackageManagerPage *>(QWizard::page(id));
        if (page && page->objectName() == pageName) {
            page->setValidatePageComponent(component);
            return;
        }
    }
}

} // namespace Nuvex
