/*
 * Drives the installer's wizard through a test subclass and checks its titles, page list, buttons,
 * sizes, cancel questions and script hooks. A typical test creates a core, replaces its
 * configuration where needed, builds the wizard on that core, shows it, waits until it is exposed
 * and then moves through the pages. The configuration has to be in place before the wizard is
 * built, because construction already reads parts of it. Log output is captured and compared as
 * text, and several checks first let the event loop run, because the wizard queues part of its
 * work. The application's style sheet and the message box handler outlive a single test, so they
 * are reset before each one.
 */
#include "../../helpers/messagecapture.h"
#include "../../helpers/testwizard.h"

#include "installer/components/component.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/script/scriptengine.h"
#include "installer/system/errors.h"
#include "installer/wizard/packagemanagergui.h"
#include "installer/wizard/packagemanagerpage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QVBoxLayout>

using namespace Nuvex;

namespace {

// Logging categories as they appear in captured lines, which read level|category|message. They are
// spelled out here so that a renamed category makes the tests fail.
const QString scDeveloper = QStringLiteral("tolv.developer.build");
const QString scInstallLog = QStringLiteral("tolv.installer.installlog");

// Saves a picture of the wizard among the test artefacts. A failed save is recorded as a test
// failure, but the check returns from this helper only, so the calling test runs on.
void keepScreenshot(QWidget *wizard, const QString &name)
{
    QString fileName = QLatin1String("packagemanagergui-") + name;
    // Data tags contain spaces and commas, so each run of other characters becomes one hyphen:
    // "finished-removal, automatic" is saved as
    // "packagemanagergui-finished-removal-automatic.png".
    fileName.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9-]+")), QStringLiteral("-"));
    QVERIFY(wizard->grab().save(TestArtefacts::path(fileName + QLatin1String(".png"))));
}

void writeFile(const QString &path, const QByteArray &content)
{
    // The file is closed when this object goes out of scope, so the content is on disk by the time
    // a caller loads it. A failed open marks the test as failed and returns from here, not from
    // the test.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QString fixture(const QString &name)
{
    return QLatin1String(SANDREL_TEST_DATA) + QLatin1Char('/') + name;
}

// A core whose configuration is the given body of config.xml.
void configure(PackageManagerCore *core, const QTemporaryDir &dir, const QByteArray &body)
{
    // The file goes into the test's temporary folder, and that folder is also handed over as the
    // prefix. This is how a body can name a file such as style.qss without a path.
    const QString path = dir.filePath(QStringLiteral("config.xml"));
    writeFile(path,
        "<Installer><Name>N</Name><Version>1</Version><Title>Tool</Title>" + body + "</Installer>");
    // Replaces the settings of a core that already exists. Values the core took from its earlier
    // settings stay as they are, so tests that need such a value set it by hand. Call this before
    // the wizard is built.
    core->settings() = Settings::fromFileAndPrefix(path, dir.path());
}

// The wizard's button row as button numbers, Stretch (9) for a stretch.
QList<int> buttonRow(PackageManagerGui *wizard)
{
    const QList<QHBoxLayout *> layouts = wizard->findChildren<QHBoxLayout *>();
    for (QHBoxLayout *layout : layouts) {
        bool holdsButtons = false;
        // Recognises the button row by content rather than by name: a horizontal layout counts
        // when it holds at least one button from Back (0) to Cancel (4). Other horizontal layouts
        // in the wizard are passed over.
        for (int which = QWizard::BackButton; which <= QWizard::CancelButton; ++which)
            holdsButtons = holdsButtons
                || layout->indexOf(wizard->button(QWizard::WizardButton(which))) >= 0;
        if (!holdsButtons)
            continue;
        QList<int> row;
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem *item = layout->itemAt(i);
            // Spacers have no widget to compare, so they are recorded first. The number 9 keeps
            // them apart from the buttons, which run from 0 to 8.
            if (item->spacerItem()) {
                row.append(QWizard::Stretch);
                continue;
            }
            // The range reaches to the third custom button here, so that the settings button,
            // which is the first one, shows up. Visibility is not asked for: a button that is in
            // the layout but hidden is still listed.
            for (int which = QWizard::BackButton; which <= QWizard::CustomButton3; ++which) {
                if (item->widget() == wizard->button(QWizard::WizardButton(which)))
                    row.append(which);
            }
        }
        return row;
    }
    // Reached when no layout holds any of the standard buttons. An empty row differs from each row
    // the tests expect, so a missing button row cannot pass unnoticed.
    return {};
}

QStringList listEntries(QListWidget *list)
{
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries.append(list->item(i)->text());
    return entries;
}

// A minimal form file with one label. The first placeholder names the class, the widget and its
// label, the second gives both the window title and the label's text. For Form this yields a
// widget Form, a label FormLabel and the title "Form title".
const char *const scUiTemplate = "<ui version=\"4.0\"><class>%1</class>"
                                 "<widget class=\"QWidget\" name=\"%1\">"
                                 "<property name=\"windowTitle\"><string>%2</string></property>"
                                 "<layout class=\"QVBoxLayout\"><item>"
                                 "<widget class=\"QLabel\" name=\"%1Label\">"
                                 "<property name=\"text\"><string>%2</string></property>"
                                 "</widget></item></layout></widget></ui>";

// A component with one form per name and, when given, a script.
Component *addComponent(PackageManagerCore *core, const QTemporaryDir &dir,
    const QStringList &forms, const QByteArray &script = QByteArray())
{
    // One file is written per name, so a form can later be asked for by that name. The text goes
    // into the XML as it stands; names with markup characters would need escaping first.
    for (const QString &form : forms) {
        writeFile(dir.filePath(form + QLatin1String(".ui")),
            QString::fromLatin1(scUiTemplate).arg(form, form + QLatin1String(" title")).toUtf8());
    }
    auto *component = new Component(core);
    component->setValue(QStringLiteral("Name"), QStringLiteral("a"));
    // The component joins the core before its script and forms are loaded, so both are loaded by a
    // component that already belongs to a core.
    core->appendRootComponent(component);
    if (!script.isEmpty()) {
        writeFile(dir.filePath(QStringLiteral("script.qs")), script);
        component->loadComponentScript(dir.filePath(QStringLiteral("script.qs")));
    }
    // The pattern takes in each form file in the folder, not just those written above. Tests with
    // their own temporary folder therefore see only their own forms.
    component->loadUserInterfaces(QDir(dir.path()), { QStringLiteral("*.ui") });
    return component;
}

// The label of the wizard's own page header that shows the text, outside every page; null when
// no such label is shown.
QLabel *headerLabel(QWizard *wizard, const QString &text)
{
    const QList<QLabel *> labels = wizard->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (label->text() != text || !label->isVisible())
            continue;
        bool inPage = false;
        // A page may show a label with the same text as the header, so labels that lie inside any
        // page are ruled out. Without this, a test could measure the page's content in place of
        // the header.
        for (const int id : wizard->pageIds())
            inPage = inPage || wizard->page(id)->isAncestorOf(label);
        if (!inPage)
            return label;
    }
    return nullptr;
}

// The widget's rectangle in the wizard's coordinates.
QRect inWizard(QWidget *widget, QWidget *wizard)
{
    // The conversion works only from a widget to one of its ancestors, so the widget has to lie
    // inside the wizard. Rectangles of widgets with different parents can be compared once they
    // are in these common coordinates.
    return QRect(widget->mapTo(wizard, QPoint(0, 0)), widget->size());
}

} // namespace

class tst_PackageManagerGui : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each data row as well as before each test. The style sheet belongs to the
    // application, so one set by an earlier wizard would otherwise still apply to the next.
    void init()
    {
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AskUser);
        qApp->setStyleSheet(QString());
    }

    // Just the plain installer run is titled as a setup. The uninstaller, the updater and the
    // package manager all act on an existing installation and share one wording.
    void construction_titleFollowsRunMode_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("title");
        QTest::newRow("installer") << qint64(PackageManagerCore::InstallerMarker) << "Tool Setup";
        QTest::newRow("uninstaller")
            << qint64(PackageManagerCore::UninstallerMarker) << "Maintain Tool";
        QTest::newRow("updater") << qint64(PackageManagerCore::UpdaterMarker) << "Maintain Tool";
        QTest::newRow("package manager")
            << qint64(PackageManagerCore::PackageManagerMarker) << "Maintain Tool";
    }

    void construction_titleFollowsRunMode()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, title);
        QTemporaryDir dir;
        PackageManagerCore core;
        configure(&core, dir, QByteArray());
        // The configuration already says Tool, but the core had read its variables before
        // configure() replaced the settings. Setting the variable makes sure the expected title
        // does not depend on that earlier state.
        core.setValue(QStringLiteral("Title"), QStringLiteral("Tool"));
        core.setUserSetBinaryMarker(marker);
        TestWizard wizard(&core, TestWizard::NoPages);
        QCOMPARE(wizard.windowTitle(), title);
        QCOMPARE(core.guiObject(), &wizard);
    }

    // The inner block ends the wizard's life before the core's. The last check would fail if the
    // core still held a pointer to the destroyed wizard.
    void construction_registersAsGuiAndUnregistersOnDestruction()
    {
        PackageManagerCore core;
        {
            TestWizard wizard(&core, TestWizard::NoPages);
            QCOMPARE(core.guiObject(), static_cast<QObject *>(&wizard));
            // The button names and default texts are filled by the constructor.
            for (int button = QWizard::BackButton; button <= QWizard::HelpButton; ++button)
                QVERIFY(!wizard.defaultButtonText(button).isEmpty());
            // The loop above covers the standard buttons from Back to Help. A custom button has no
            // text until someone gives it one, so its recorded default is empty.
            QVERIFY(wizard.defaultButtonText(QWizard::CustomButton1).isEmpty());
            QVERIFY(!wizard.isSilent());
        }
        QCOMPARE(core.guiObject(), static_cast<QObject *>(nullptr));
    }

    // Nothing is compared here: the test passes when both deletions finish without a crash. The
    // wizard is started first so that it has a current page, and its destructor must then manage
    // without the core.
    void destruction_afterTheCoreIsGone()
    {
        auto *core = new PackageManagerCore;
        auto *wizard = new TestWizard(core);
        wizard->restart();
        delete core;
        delete wizard;
    }

    // Matching is case sensitive, which is why "classic" ends up as the modern style and not as
    // the classic one. An unknown name is no error either; it takes the same fallback.
    void getStyle_mapsExactNamesAndFallsBackToModern_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("style");
        QTest::newRow("Classic") << "Classic" << int(QWizard::ClassicStyle);
        QTest::newRow("Modern") << "Modern" << int(QWizard::ModernStyle);
        QTest::newRow("Mac") << "Mac" << int(QWizard::MacStyle);
        QTest::newRow("Aero") << "Aero" << int(QWizard::AeroStyle);
        QTest::newRow("lower case") << "classic" << int(QWizard::ModernStyle);
        QTest::newRow("unknown") << "Fancy" << int(QWizard::ModernStyle);
        QTest::newRow("empty") << "" << int(QWizard::ModernStyle);
    }

    void getStyle_mapsExactNamesAndFallsBackToModern()
    {
        QFETCH(QString, name);
        QFETCH(int, style);
        QCOMPARE(int(PackageManagerGui::getStyle(name)), style);
    }

    // Empty content without the folder flag means that nothing is created, which gives the missing
    // case. A folder of the right name exists but cannot be opened as a file. Text that does not
    // parse gives no warning from the wizard and is still handed to the application unchanged.
    void construction_styleSheetProblemsWarnAndTheWizardOpens_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("asFolder");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("applied");
        QTest::newRow("missing") << QByteArray() << false
                                 << "A style sheet file is specified, but it does not exist."
                                 << QString();
        QTest::newRow("folder") << QByteArray() << true
                                << "The specified style sheet file can not be opened." << QString();
        QTest::newRow("does not parse") << QByteArray("QWizard { color: ; {{{ ") << false
                                        << QString() << "QWizard { color: ; {{{ ";
        QTest::newRow("valid") << QByteArray("QWizard { background: white; }") << false << QString()
                               << "QWizard { background: white; }";
    }

    void construction_styleSheetProblemsWarnAndTheWizardOpens()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, asFolder);
        QFETCH(QString, warning);
        QFETCH(QString, applied);
        QTemporaryDir dir;
        const QString sheet = dir.filePath(QStringLiteral("style.qss"));
        if (asFolder)
            QVERIFY(QDir().mkpath(sheet));
        else if (!content.isEmpty())
            writeFile(sheet, content);
        PackageManagerCore core;
        configure(&core, dir, "<StyleSheet>style.qss</StyleSheet>");

        // Capturing starts before the wizard is built, because the style sheet is dealt with
        // during construction. A capture started later would miss the warning.
        MessageCapture capture;
        TestWizard wizard(&core);
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard, Deadline::Hang));
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::Introduction));
        // The count has to be exactly one, so a warning repeated when the wizard is shown would
        // fail too. Rows without an expected text make no statement about warnings.
        if (!warning.isEmpty())
            QCOMPARE(
                capture.count(QLatin1String("warning|") + scDeveloper + QLatin1Char('|') + warning),
                1);
        QCOMPARE(qApp->styleSheet(), applied);
        keepScreenshot(&wizard, QLatin1String("stylesheet-") + QTest::currentDataTag());
    }

    // Each page draws its entry from another source: a coloured title for the first, a separate
    // list title for the finished page, and a page added by the test at the end. The license page
    // is taken off the list but stays in the wizard.
    void pageList_listsPagesInIdOrderCurrentBoldLaterDisabled()
    {
        QTemporaryDir dir;
        PackageManagerCore core;
        configure(&core, dir, QByteArray());
        TestWizard wizard(&core);
        auto *intro
            = static_cast<PackageManagerPage *>(wizard.page(PackageManagerCore::Introduction));
        intro->setColoredTitle(QStringLiteral("Welcome"));
        auto *finished = static_cast<PackageManagerPage *>(
            wizard.page(PackageManagerCore::InstallationFinished));
        finished->setPageListTitle(QStringLiteral("Done"));
        auto *restartPage = new TestWizardPage(&core, QStringLiteral("RestartPage"));
        // One above the finished page's id puts the new page last, since the list follows the ids
        // and not the order in which pages were added.
        wizard.setPage(PackageManagerCore::InstallationFinished + 1, restartPage);
        auto *license
            = static_cast<PackageManagerPage *>(wizard.page(PackageManagerCore::LicenseCheck));
        license->setShowOnPageList(false);

        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard, Deadline::Hang));
        wizard.next();
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::TargetDirectory));
        keepScreenshot(&wizard, QStringLiteral("pagelist"));

        auto *list = wizard.findChild<QListWidget *>(QStringLiteral("PageListWidget"));
        QVERIFY(list);
        QVERIFY(wizard.findChild<QWidget *>(QStringLiteral("SideWidget")));
        QCOMPARE(listEntries(list),
            QStringList({ QStringLiteral("Welcome"), QStringLiteral("Target Directory"),
                QStringLiteral("Component Selection"), QStringLiteral("Ready For Installation"),
                QStringLiteral("Perform Installation"), QStringLiteral("Done"),
                QStringLiteral("Restart") }));
        // After one step the first entry is behind the current page: enabled but no longer bold.
        // The second is current and bold, and the remaining five are ahead and disabled.
        QVERIFY(!list->item(0)->font().bold());
        QVERIFY(list->item(0)->flags() & Qt::ItemIsEnabled);
        QVERIFY(list->item(1)->font().bold());
        QVERIFY(list->item(1)->flags() & Qt::ItemIsEnabled);
        for (int i = 2; i < list->count(); ++i) {
            QVERIFY(!list->item(i)->font().bold());
            QVERIFY(!(list->item(i)->flags() & Qt::ItemIsEnabled));
        }
        // The first and the last entry stand for the whole list: each is 30 pixels high. The width
        // depends on the font, so it is checked only for being above zero.
        QCOMPARE(list->item(0)->sizeHint().height(), 30);
        QVERIFY(list->item(0)->sizeHint().width() > 0);
        QCOMPARE(list->item(list->count() - 1)->sizeHint().height(), 30);

        // A page that comes onto the list again is listed at once.
        license->setShowOnPageList(true);
        // The entry returns to its place by id, between Component Selection and Ready For
        // Installation, which makes it index 3. No event loop runs in between, so the update has
        // to happen within the call.
        QCOMPARE(list->item(3)->text(), QStringLiteral("License Agreement"));
    }

    // The sizes are chosen against the configured minimum of 400 by 300 pixels: wider than the
    // window, as wide as the window, and a square that takes 200 of the 300 pixels in height. The
    // last two rows follow the start order of the application, one of them with the page list
    // beside the pages.
    void modernStyle_titlesStayOffTheBannerAtTheMinimumSize_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<bool>("pageList");
        QTest::addColumn<bool>("asTheApplication");
        QTest::newRow("wide banner") << QSize(600, 60) << false << false;
        QTest::newRow("banner of the window's width") << QSize(400, 40) << false << false;
        QTest::newRow("square logo as banner") << QSize(200, 200) << false << false;
        QTest::newRow("wide banner, as the application shows it")
            << QSize(600, 60) << false << true;
        QTest::newRow("wide banner, as the application shows it, page list")
            << QSize(600, 60) << true << true;
    }

    // The modern style draws the banner at the top of every page's header. The title and the
    // subtitle stand below it, whole, at the wizard's minimum size, and the header ends above the
    // page's content. The application starts the wizard at its first page before it shows it,
    // and leaves the subtitles of its pages empty for the wizard to fill at its first show: the
    // toolkit then puts the first title into a label of its own before the header holds it.
    void modernStyle_titlesStayOffTheBannerAtTheMinimumSize()
    {
        QFETCH(QSize, image);
        QFETCH(bool, pageList);
        QFETCH(bool, asTheApplication);
        QTemporaryDir dir;
        QImage banner(image, QImage::Format_RGB32);
        banner.fill(Qt::darkCyan);
        QVERIFY(banner.save(dir.filePath(QStringLiteral("banner.png"))));
        PackageManagerCore core;
        configure(&core, dir,
            QByteArray("<WizardStyle>Modern</WizardStyle><Banner>banner.png</Banner>"
                       "<WizardMinimumWidth>400</WizardMinimumWidth>"
                       "<WizardMinimumHeight>300</WizardMinimumHeight>")
                + (pageList ? "" : "<WizardShowPageList>false</WizardShowPageList>"));
        // The core's variables were read before its configuration was replaced.
        core.setValue(QStringLiteral("Banner"), dir.filePath(QStringLiteral("banner.png")));
        TestWizard wizard(&core);
        for (const int id : wizard.pageIds()) {
            auto *page = wizard.testPage(id);
            page->setColoredTitle(QStringLiteral("The title of page %1 of this wizard").arg(id));
            if (!asTheApplication) {
                page->setColoredSubTitle(QStringLiteral(
                    "A subtitle that says at some length what the page asks for, long enough to "
                    "take more than one line at the minimum size"));
            }
            auto *content = new QLabel(QStringLiteral("The page's content"), page);
            content->setObjectName(QStringLiteral("Content"));
            // The fixed height gives the page something that can be squeezed. With the 200 pixel
            // square banner the header and the content alone need at least 320 pixels, so the
            // wizard has to raise its minimum above the configured 300.
            content->setMinimumHeight(120);
            (new QVBoxLayout(page))->addWidget(content);
        }
        // Starting before showing is what sets these rows apart. The first page is then entered
        // while the wizard is still hidden and its subtitle is still empty.
        if (asTheApplication)
            wizard.restart();
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard, Deadline::Hang));
        wizard.resize(wizard.minimumSize());
        // The minimum itself can grow while layouts settle, so both sides are read again on each
        // try. The wizard has to end up at its final minimum before anything is measured.
        QTRY_COMPARE(wizard.size(), wizard.minimumSize());
        QCOMPARE(wizard.wizardStyle(), QWizard::ModernStyle);

        // Two pages are measured because the header is filled anew on a page change: the first
        // page is shown at start, the second is reached through Next.
        for (int step = 0; step < 2; ++step) {
            QWizardPage *page = wizard.currentPage();
            const QPixmap pixmap = page->pixmap(QWizard::BannerPixmap);
            QVERIFY(!pixmap.isNull());
            QLabel *title = nullptr;
            QLabel *subTitle = nullptr;
            QRect headerRect;
            QRect bannerRect;
            QRect titleRect;
            QRect subTitleRect;
            // Looks everything up again on each call, because the header's labels and positions
            // may change between tries. It returns false until both texts are visible in the
            // header. The references let the checks after the wait use the last measured values.
            const auto measure = [&] {
                title = headerLabel(&wizard, page->title());
                subTitle = headerLabel(&wizard, page->subTitle());
                if (!title || !subTitle)
                    return false;
                headerRect = inWizard(title->parentWidget(), &wizard);
                // A pixmap's size is in device pixels: with a ratio of 2, an image of 600 by 60
                // covers 300 by 30 in the layout. The result is cut to the header, since an image
                // wider than the window is not seen beyond its edge.
                bannerRect = QRect(headerRect.topLeft(), pixmap.size() / pixmap.devicePixelRatio())
                                 .intersected(headerRect);
                titleRect = inWizard(title, &wizard);
                subTitleRect = inWizard(subTitle, &wizard);
                return true;
            };
            // The header and the page are laid out again as the events of the page change are
            // handled; the page's content starts below the header, whole, at the minimum size.
            auto *content = page->findChild<QLabel *>(QStringLiteral("Content"));
            // The conditions are joined so that they have to hold in the same try, not one after
            // another. The window's size is among them: an overlap must not be solved by a window
            // that has grown past its minimum.
            QTRY_VERIFY2(measure() && !titleRect.intersects(bannerRect)
                    && !subTitleRect.intersects(bannerRect)
                    && !inWizard(page, &wizard).intersects(headerRect)
                    && content->height() >= content->minimumHeight()
                    && wizard.size() == wizard.minimumSize(),
                qPrintable(QStringLiteral("title at %1, subtitle at %2, banner %3 high, page at %4")
                               .arg(titleRect.y())
                               .arg(subTitleRect.y())
                               .arg(bannerRect.height())
                               .arg(inWizard(page, &wizard).y())));
            keepScreenshot(&wizard,
                QStringLiteral("modern-banner-%1-page-%2").arg(QTest::currentDataTag()).arg(step));
            // The rectangle was cut to the header above, so a header lower than the image would
            // show here as a smaller height. Equality means that the banner is visible from top to
            // bottom.
            QCOMPARE(bannerRect.height(), qRound(pixmap.height() / pixmap.devicePixelRatio()));
            // Both fit within the header, the title's one line and every line of the subtitle.
            QVERIFY(headerRect.contains(titleRect));
            QVERIFY(headerRect.contains(subTitleRect));
            QVERIFY(title->height() >= title->sizeHint().height());
            // The subtitle wraps, so the height it needs depends on the width it was given. A
            // label lower than that would cut off its last line.
            QVERIFY2(subTitle->height() >= subTitle->heightForWidth(subTitle->width()),
                qPrintable(QStringLiteral("%1 of %2")
                               .arg(subTitle->height())
                               .arg(subTitle->heightForWidth(subTitle->width()))));
            wizard.next();
        }
    }

    // The rows pair a file that does not exist with one that exists but holds plain text, once for
    // the page list's picture and once for the background without a page list.
    void construction_missingOrBrokenImagesLeaveTheWizardWorking_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::newRow("page list, missing pixmap")
            << QByteArray("<PageListPixmap>missing.png</PageListPixmap>");
        QTest::newRow("page list, not an image")
            << QByteArray("<PageListPixmap>notimage.png</PageListPixmap>");
        QTest::newRow("background, missing") << QByteArray(
            "<WizardShowPageList>false</WizardShowPageList><Background>missing.png</Background>");
        QTest::newRow("background, not an image")
            << QByteArray("<WizardShowPageList>false</WizardShowPageList>"
                          "<Background>notimage.png</Background>");
    }

    void construction_missingOrBrokenImagesLeaveTheWizardWorking()
    {
        QFETCH(QByteArray, config);
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("notimage.png")), "this is no image\n");
        PackageManagerCore core;
        configure(&core, dir, config);
        TestWizard wizard(&core);
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard, Deadline::Hang));
        wizard.next();
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::TargetDirectory));
        // The label is looked for and not demanded, since the rows without a page list need not
        // have one. Where it exists, a picture that failed to load must not reserve any width.
        if (auto *label = wizard.findChild<QLabel *>(QStringLiteral("PageListPixmapLabel")))
            QCOMPARE(label->minimumWidth(), 0);
    }

    // The recorded texts are a snapshot and do not follow later changes to a button. A language
    // change takes a new snapshot of whatever the buttons show at that moment, here the text set
    // by the test.
    void languageChange_recordsTheButtonTextsAnew()
    {
        PackageManagerCore core;
        TestWizard wizard(&core, TestWizard::NoPages);
        QSignalSpy changed(&wizard, &PackageManagerGui::languageChanged);
        const QString next = wizard.defaultButtonText(QWizard::NextButton);
        wizard.setButtonText(QWizard::NextButton, QStringLiteral("Onward"));
        QCOMPARE(wizard.defaultButtonText(QWizard::NextButton), next);
        QEvent event(QEvent::LanguageChange);
        // Sending delivers the event within the call, so the signal can be counted right away. The
        // snapshot is queued, which leaves time for other reactions to the same event.
        QApplication::sendEvent(&wizard, &event);
        QCOMPARE(changed.count(), 1);
        // Queued: the texts are recorded once the event loop runs.
        QCOMPARE(wizard.defaultButtonText(QWizard::NextButton), next);
        QTRY_COMPARE(wizard.defaultButtonText(QWizard::NextButton), QStringLiteral("Onward"));
    }

    void pageList_absentWhenNotShown()
    {
        QTemporaryDir dir;
        PackageManagerCore core;
        configure(&core, dir, "<WizardShowPageList>false</WizardShowPageList>");
        TestWizard wizard(&core);
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard, Deadline::Hang));
        QVERIFY(!wizard.findChild<QWidget *>(QStringLiteral("SideWidget")));
        QVERIFY(!wizard.findChild<QListWidget *>());
        // The call has no list to work on here. It has to return quietly, because nothing tells a
        // caller whether the list exists.
        wizard.updatePageListWidget();
        keepScreenshot(&wizard, QStringLiteral("nopagelist"));
    }

    void settingsButton_rowReadsSettingsStretchBackNextCommitFinishCancel()
    {
        PackageManagerCore core;
        TestWizard wizard(&core);
        QSignalSpy clicked(&wizard, &PackageManagerGui::settingsButtonClicked);

        wizard.showSettingsButton(true);
        // The settings button stands left of the stretch, away from the others. Commit and Finish
        // are listed although the first page does not show them, because the row describes the
        // layout and not what is visible.
        const QList<int> withSettings { QWizard::CustomButton1, QWizard::Stretch,
            QWizard::BackButton, QWizard::NextButton, QWizard::CommitButton, QWizard::FinishButton,
            QWizard::CancelButton };
        QCOMPARE(buttonRow(&wizard), withSettings);
        QCOMPARE(wizard.button(QWizard::CustomButton1)->text(), QStringLiteral("Settings"));
        QCOMPARE(wizard.button(QWizard::CustomButton1)->toolTip(),
            QStringLiteral(
                "Specify proxy settings and configure repositories for add-on components."));

        // Asking for the state the wizard is in rebuilds nothing: a row set in between stays.
        wizard.setButtonLayout({ QWizard::Stretch, QWizard::CancelButton });
        // The shortened row works as a marker: if the call rebuilt the layout, the full row would
        // come back and overwrite a layout set by someone else.
        wizard.showSettingsButton(true);
        QCOMPARE(buttonRow(&wizard), QList<int>({ QWizard::Stretch, QWizard::CancelButton }));

        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard, Deadline::Hang));
        // Switching off and on again is a real change of state, so this time the full row is
        // rebuilt and replaces the shortened one. It is done with the window open to cover a
        // rebuild while shown.
        wizard.showSettingsButton(false);
        wizard.showSettingsButton(true);
        QCOMPARE(buttonRow(&wizard), withSettings);
        keepScreenshot(&wizard, QStringLiteral("settingsbutton"));
        wizard.button(QWizard::CustomButton1)->click();
        QCOMPARE(clicked.count(), 1);

        wizard.setSettingsButtonEnabled(false);
        QVERIFY(!wizard.button(QWizard::CustomButton1)->isEnabled());
        wizard.showSettingsButton(false);
        QCOMPARE(buttonRow(&wizard),
            QList<int>({ QWizard::Stretch, QWizard::BackButton, QWizard::NextButton,
                QWizard::CommitButton, QWizard::FinishButton, QWizard::CancelButton }));
        // A disabled button ignores a click, so the count stays at the one click made while it was
        // enabled.
        wizard.button(QWizard::CustomButton1)->click();
        QCOMPARE(clicked.count(), 1);
    }

    // The numbers are those that scripts pass in. 5, 7 and 8 are known buttons that this wizard
    // does not have, 9 is the stretch, which has a name but is no button, and 42 and -7 lie
    // outside the known range and share one name.
    void scriptButtons_missingButtonGivesFalseAndWarning_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("name");
        QTest::newRow("custom button 2") << 7 << "QWizard::CustomButton2";
        QTest::newRow("custom button 3") << 8 << "QWizard::CustomButton3";
        QTest::newRow("help") << 5 << "QWizard::HelpButton";
        QTest::newRow("stretch") << 9 << "QWizard::Stretch";
        QTest::newRow("unknown") << 42 << "unknown button";
        QTest::newRow("negative") << -7 << "unknown button";
    }

    void scriptButtons_missingButtonGivesFalseAndWarning()
    {
        QFETCH(int, button);
        QFETCH(QString, name);
        PackageManagerCore core;
        TestWizard wizard(&core);
        const QString warning = QLatin1String("warning|") + scDeveloper
            + QLatin1String("|Button with type: ") + name + QLatin1String(" not found!");

        MessageCapture capture;
        QVERIFY(!wizard.isButtonEnabled(button));
        QCOMPARE(capture.count(warning), 1);
        // Clicking reports a missing button in the same words as asking for its state, so the
        // count rises from one to two. The call has no result, which leaves the warning as the
        // only sign.
        wizard.clickButton(button);
        QCOMPARE(capture.count(warning), 2);
        // Asking does not bring the button into being.
        if (button != QWizard::Stretch)
            QCOMPARE(buttonRow(&wizard).contains(button), false);
        // Asked once more after buttonRow() has gone through the button numbers: looking at them
        // must not turn a missing button into an existing one.
        QVERIFY(!wizard.isButtonEnabled(button));
    }

    void scriptButtons_clickByObjectName()
    {
        PackageManagerCore core;
        TestWizard wizard(&core);
        wizard.restart();
        // The button is made a child of the first page, so the search has to reach into pages and
        // not just into the wizard's own row. The wizard was started before, which makes that page
        // current.
        auto *extra = new QPushButton(wizard.page(PackageManagerCore::Introduction));
        extra->setObjectName(QStringLiteral("extra"));
        QSignalSpy clicked(extra, &QPushButton::clicked);

        MessageCapture capture;
        // The second argument delays the click by 20 milliseconds. The count is therefore still
        // zero on return, and the click arrives once the event loop runs.
        wizard.clickButton(QStringLiteral("extra"), 20);
        QCOMPARE(clicked.count(), 0);
        QTRY_COMPARE(clicked.count(), 1);
        wizard.clickButton(QStringLiteral("nothing"));
        QVERIFY(capture.contains(QStringLiteral("Button with objectname: nothing not found!")));
    }

    // In an updater or package manager run the Finish button on the last page ends the wizard as a
    // cancel, so it is rejected and not accepted. Installer and uninstaller runs finish normally.
    void scriptButtons_finishOnFinishedPageOfMaintenanceRunIsCancel_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("canceled");
        QTest::newRow("installer") << qint64(PackageManagerCore::InstallerMarker) << false;
        QTest::newRow("uninstaller") << qint64(PackageManagerCore::UninstallerMarker) << false;
        QTest::newRow("updater") << qint64(PackageManagerCore::UpdaterMarker) << true;
        QTest::newRow("package manager")
            << qint64(PackageManagerCore::PackageManagerMarker) << true;
    }

    void scriptButtons_finishOnFinishedPageOfMaintenanceRunIsCancel()
    {
        QFETCH(qint64, marker);
        QFETCH(bool, canceled);
        PackageManagerCore core;
        core.setUserSetBinaryMarker(marker);
        TestWizard wizard(&core);
        // Starting at the last page spares the test a full installation. The page is entered like
        // any other first page, so its button states are real.
        wizard.setStartId(PackageManagerCore::InstallationFinished);
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard, Deadline::Hang));
        QSignalSpy finished(&wizard, &PackageManagerGui::finishButtonClicked);
        QSignalSpy rejected(&wizard, &QDialog::rejected);
        QSignalSpy accepted(&wizard, &QDialog::accepted);

        QVERIFY(wizard.isButtonEnabled(QWizard::FinishButton));
        wizard.clickButton(QWizard::FinishButton);
        // The wizard closing is the common sign that the click was handled, whichever way it
        // ended. The three counts below then tell the two ways apart.
        QTRY_VERIFY(!wizard.isVisible());
        QCOMPARE(rejected.count(), canceled ? 1 : 0);
        QCOMPARE(finished.count(), canceled ? 0 : 1);
        QCOMPARE(accepted.count(), canceled ? 0 : 1);
    }

    void cancel_onIntroductionOrFinishedPageClosesWithoutQuestion_data()
    {
        QTest::addColumn<int>("startId");
        QTest::newRow("introduction") << int(PackageManagerCore::Introduction);
        QTest::newRow("finished") << int(PackageManagerCore::InstallationFinished);
    }

    // Both pages allow leaving without a question: on the first nothing has begun, and on the last
    // the work is over. Cancel has to close the window at once on either.
    void cancel_onIntroductionOrFinishedPageClosesWithoutQuestion()
    {
        QFETCH(int, startId);
        PackageManagerCore core;
        // Set beforehand so that the check at the end means something: cancelling has to clear a
        // pending restart request, not just leave an unset one alone.
        core.setNeedsHardRestart(true);
        TestWizard wizard(&core);
        wizard.setStartId(startId);
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard, Deadline::Hang));
        QSignalSpy rejected(&wizard, &QDialog::rejected);

        MessageCapture capture;
        wizard.button(QWizard::CancelButton)->click();
        QCOMPARE(rejected.count(), 1);
        QVERIFY(!wizard.isVisible());
        // A question would be logged under its identifier, as the test below relies on. No such
        // text in the capture means that none was asked.
        QVERIFY(!capture.contains(QStringLiteral("cancelInstallation")));
        QVERIFY(!core.needsHardRestart());
        QCOMPARE(core.status(), int(PackageManagerCore::Canceled));
    }

    // Only a run that is still going on the installation page is interrupted. The same page after
    // a failure merely asks about quitting, just like the earlier pages, where the wording follows
    // the run mode: installer, uninstaller, or maintenance for the other two.
    void cancel_asksByPageAndRunMode_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("pageId");
        QTest::addColumn<QString>("question");
        QTest::addColumn<bool>("interrupts");

        QTest::newRow("installing")
            << qint64(PackageManagerCore::InstallerMarker) << int(PackageManagerCore::Running)
            << int(PackageManagerCore::PerformInstallation)
            << "Do you want to cancel the installation process?" << true;
        QTest::newRow("removing") << qint64(PackageManagerCore::UninstallerMarker)
                                  << int(PackageManagerCore::Running)
                                  << int(PackageManagerCore::PerformInstallation)
                                  << "Do you want to cancel the removal process?" << true;
        QTest::newRow("after a failed run")
            << qint64(PackageManagerCore::InstallerMarker) << int(PackageManagerCore::Failure)
            << int(PackageManagerCore::PerformInstallation)
            << "Do you want to quit the installer application?" << false;
        QTest::newRow("installer page")
            << qint64(PackageManagerCore::InstallerMarker) << int(PackageManagerCore::Running)
            << int(PackageManagerCore::TargetDirectory)
            << "Do you want to quit the installer application?" << false;
        QTest::newRow("uninstaller page")
            << qint64(PackageManagerCore::UninstallerMarker) << int(PackageManagerCore::Running)
            << int(PackageManagerCore::ReadyForInstallation)
            << "Do you want to quit the uninstaller application?" << false;
        QTest::newRow("updater page")
            << qint64(PackageManagerCore::UpdaterMarker) << int(PackageManagerCore::Running)
            << int(PackageManagerCore::ReadyForInstallation)
            << "Do you want to quit the maintenance application?" << false;
        QTest::newRow("package manager page")
            << qint64(PackageManagerCore::PackageManagerMarker) << int(PackageManagerCore::Running)
            << int(PackageManagerCore::ComponentSelection)
            << "Do you want to quit the maintenance application?" << false;
    }

    void cancel_asksByPageAndRunMode()
    {
        QFETCH(qint64, marker);
        QFETCH(int, status);
        QFETCH(int, pageId);
        QFETCH(QString, question);
        QFETCH(bool, interrupts);
        PackageManagerCore core;
        core.setValue(QStringLiteral("Title"), QStringLiteral("Tool"));
        core.setUserSetBinaryMarker(marker);
        TestWizard wizard(&core);
        wizard.setStartId(pageId);
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard, Deadline::Hang));
        keepScreenshot(&wizard, QLatin1String("cancel-") + QTest::currentDataTag());
        // The status is set once the page is up, so it is the value that the cancel handling below
        // meets.
        core.setStatus(status);
        QSignalSpy interrupted(&wizard, &PackageManagerGui::interrupted);
        QSignalSpy rejected(&wizard, &QDialog::rejected);
        // A logged question reads identifier, title and text, parted by " : ". The first half of
        // the title comes from the Title variable set above, which would otherwise depend on the
        // core's defaults.
        const QString asked = QLatin1String("cancelInstallation : Tool Question : ") + question;

        // No keeps everything as it was.
        MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("cancelInstallation"), QMessageBox::No);
        MessageCapture capture;
        // The refusal goes through the button and the consent below through reject(), which covers
        // both ways in. Each has to ask again; the earlier answer must not be remembered.
        wizard.button(QWizard::CancelButton)->click();
        QCOMPARE(capture.count(asked), 1);
        QCOMPARE(interrupted.count(), 0);
        QCOMPARE(rejected.count(), 0);
        QVERIFY(wizard.isVisible());

        MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("cancelInstallation"), QMessageBox::Yes);
        wizard.reject();
        QCOMPARE(capture.count(asked), 2);
        // With consent, a running installation is only told to stop, and the window stays open
        // while it winds down. In the other rows the wizard closes at once. The status is Canceled
        // in both cases.
        QCOMPARE(interrupted.count(), interrupts ? 1 : 0);
        QCOMPARE(rejected.count(), interrupts ? 0 : 1);
        QCOMPARE(wizard.isVisible(), interrupts);
        QCOMPARE(core.status(), int(PackageManagerCore::Canceled));
    }

    // A removal and an installation report their end through different signals of the core but
    // have to lead to the same page. The last row is a run in which a script has taken over the
    // page changes.
    void showFinishedPage_movesOnOrOnlyDisablesCancel_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<bool>("uninstall");
        QTest::newRow("installation, automatic") << true << false;
        QTest::newRow("removal, automatic") << true << true;
        QTest::newRow("installation, by script") << false << false;
    }

    void showFinishedPage_movesOnOrOnlyDisablesCancel()
    {
        QFETCH(bool, automatic);
        QFETCH(bool, uninstall);
        PackageManagerCore core;
        TestWizard wizard(&core);
        wizard.setStartId(PackageManagerCore::PerformInstallation);
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard, Deadline::Hang));
        // Has to come before the finished signal, since the wizard decides by this setting whether
        // to move on by itself.
        if (!automatic)
            emit core.setAutomatedPageSwitchEnabled(false);
        if (uninstall)
            emit core.uninstallationFinished();
        else
            emit core.installationFinished();
        // Queued: nothing happens before the event loop runs.
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::PerformInstallation));
        QVERIFY(wizard.button(QWizard::CancelButton)->isEnabled());
        if (automatic) {
            QTRY_COMPARE(wizard.currentId(), int(PackageManagerCore::InstallationFinished));
        } else {
            // The queued call only disables Cancel; the page stays, however long one waits.
            QTRY_VERIFY(!wizard.button(QWizard::CancelButton)->isEnabled());
            QTest::qWait(50);
            QCOMPARE(wizard.currentId(), int(PackageManagerCore::PerformInstallation));
        }
        // After the automatic move the button is usable on the finished page. Without the move it
        // stays disabled, because there is nothing left to cancel on the installation page.
        QCOMPARE(wizard.button(QWizard::CancelButton)->isEnabled(), automatic);
        keepScreenshot(&wizard, QLatin1String("finished-") + QTest::currentDataTag());
    }

    // On entry, the page reports first and the core last, so listeners to the core find the page
    // already set up. On a change, the old page is left before the new one is entered. Ids are
    // noted in hexadecimal, which makes the first page "1000".
    void pageHooks_runInOrderAndCoreHearsLast()
    {
        PackageManagerCore core;
        TestWizard wizard(&core);
        auto *intro
            = static_cast<PackageManagerPage *>(wizard.page(PackageManagerCore::Introduction));
        auto *target
            = static_cast<PackageManagerPage *>(wizard.page(PackageManagerCore::TargetDirectory));
        QStringList events;
        connect(intro, &PackageManagerPage::entered, this, [&] { events << "intro entered"; });
        connect(intro, &PackageManagerPage::left, this, [&] { events << "intro left"; });
        connect(target, &PackageManagerPage::entered, this, [&] { events << "target entered"; });
        connect(&core, &PackageManagerCore::currentPageChanged, this,
            [&](int id) { events << QString::number(id, 16); });
        wizard.restart();
        wizard.next();
        QCOMPARE(events,
            QStringList({ "intro entered", "1000", "intro left", "target entered", "2000" }));
    }

    // A combo box takes the items directly, while a list view is only a window onto a model and
    // has to receive one. Other widgets are left alone and named by class in a warning.
    void setTextItems_fillsComboBoxesAndViewsAndWarnsOtherwise()
    {
        PackageManagerCore core;
        TestWizard wizard(&core, TestWizard::NoPages);
        QComboBox combo;
        QListView view;
        const QStringList items { QStringLiteral("one"), QStringLiteral("two") };
        wizard.setTextItems(&combo, items);
        QCOMPARE(combo.count(), 2);
        QCOMPARE(combo.itemText(1), QStringLiteral("two"));
        wizard.setTextItems(&view, items);
        QCOMPARE(view.model()->rowCount(), 2);

        QLabel label;
        MessageCapture capture;
        wizard.setTextItems(&label, items);
        QVERIFY(
            capture.contains(QStringLiteral("Cannot set text items on object of type QLabel.")));
    }

    void setSilent_hidesTheWizard()
    {
        PackageManagerCore core;
        TestWizard wizard(&core);
        wizard.show();
        // Silence is taken back at the end as well, and then the wizard has to reappear without
        // another call to show().
        wizard.setSilent(true);
        QVERIFY(wizard.isSilent());
        QVERIFY(!wizard.isVisible());
        wizard.setSilent(false);
        QVERIFY(wizard.isVisible());
    }

    // The configured minimum holds where the content needs less; where it needs more (the page
    // list's seven entries do not fit 300 pixels), the content's minimum holds.
    void sizes_defaultWidthAppliesWhenMinimumIsSmaller_data()
    {
        QTest::addColumn<int>("configured");
        QTest::addColumn<bool>("contentNeedsMore");
        QTest::newRow("content needs less") << 500 << false;
        QTest::newRow("content needs more") << 300 << true;
    }

    void sizes_defaultWidthAppliesWhenMinimumIsSmaller()
    {
        QFETCH(int, configured);
        QFETCH(bool, contentNeedsMore);
        QTemporaryDir dir;
        PackageManagerCore core;
        configure(&core, dir,
            QByteArray("<WizardMinimumHeight>") + QByteArray::number(configured)
                + "</WizardMinimumHeight>");
        TestWizard wizard(&core);
        // Narrower than the default of 800 on purpose: the first show has to widen the window, so
        // the width measured below cannot come from this call.
        wizard.resize(500, 400);
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard, Deadline::Hang));
        // 800 pixels wide, as far as the screen (800 pixels here) has room for it with its
        // frame.
        const int frameWidth = wizard.frameGeometry().width() - wizard.width();
        QCOMPARE(
            wizard.width(), qMin(800, wizard.screen()->availableGeometry().width() - frameWidth));
        if (contentNeedsMore)
            QVERIFY2(wizard.minimumHeight() > configured,
                qPrintable(QString::number(wizard.minimumHeight())));
        else
            QCOMPARE(wizard.minimumHeight(), configured);
        // The maximum follows the screen's room less the frame. It is waited for, because the
        // frame's size may become known only after the window is shown.
        QTRY_VERIFY(wizard.maximumHeight() <= 600);
        const auto *list = wizard.findChild<QListWidget *>(QStringLiteral("PageListWidget"));
        QVERIFY(list);
        // The last entry has to lie wholly inside the visible part of the list. This is the reason
        // for the raised minimum in the second row: otherwise the list would need scrolling.
        QVERIFY(
            list->viewport()->rect().contains(list->visualItemRect(list->item(list->count() - 1))));
    }

    // The window may take its screen's room, less its frame, from the moment it is shown. The
    // window system moving it (as it does when it puts its frame around it) or taking it to
    // another screen sets that room anew; a move of the program's own does not.
    void sizes_maximumIsTheScreensRoomOnceShownAndAsTheWindowSystemMovesIt()
    {
        QTemporaryDir dir;
        PackageManagerCore core;
        configure(&core, dir, QByteArray());
        TestWizard wizard(&core);
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard, Deadline::Hang));
        // The difference between the outer and the inner size is what the frame takes. On a screen
        // with 800 by 600 free pixels and a frame adding 10 by 30, the window may grow to 790 by
        // 570.
        const QSize room = wizard.screen()->availableGeometry().size()
            - (wizard.frameGeometry().size() - wizard.geometry().size());
        QCOMPARE(wizard.maximumSize(), room);

        const QSize unbounded(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        // The plain move comes first and must leave the lifted limit alone. The spontaneous one,
        // marked as coming from the window system, has to put the screen's limit back.
        for (const bool spontaneous : { false, true }) {
            wizard.setMaximumSize(unbounded);
            QMoveEvent moved(wizard.pos(), wizard.pos() - QPoint(1, 1));
            if (spontaneous)
                QSpontaneKeyEvent::setSpontaneous(&moved);
            // Delivered through notify() and not sendEvent(), because the latter clears the
            // spontaneous mark and both passes would then look like moves by the program.
            QCoreApplication::instance()->notify(&wizard, &moved);
            QCOMPARE(wizard.maximumSize(), spontaneous ? room : unbounded);
        }
        wizard.setMaximumSize(unbounded);
        // Used for the window landing on another screen. The limit was lifted again just before,
        // so the value found afterwards has to come from this event.
        QEvent screenChanged(QEvent::ScreenChangeInternal);
        QCoreApplication::instance()->notify(&wizard, &screenChanged);
        QCOMPARE(wizard.maximumSize(), room);
    }

    // A window that grew past the screen's edge (a page needed more room) moves back onto the
    // screen; one its user dragged larger stays where the user left it.
    void sizes_grownWindowMovesBackOnScreenUnlessItsUserResizedIt_data()
    {
        QTest::addColumn<bool>("byUser");
        QTest::newRow("grown by a page") << false;
        QTest::newRow("resized by its user") << true;
    }

    void sizes_grownWindowMovesBackOnScreenUnlessItsUserResizedIt()
    {
        QFETCH(bool, byUser);
        QTemporaryDir dir;
        PackageManagerCore core;
        configure(&core, dir, QByteArray());
        TestWizard wizard(&core);
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard, Deadline::Hang));
        const QRect room = wizard.screen()->availableGeometry();
        // Past the right and bottom edges, as a window that grew from where it stood.
        const QPoint placed(room.right() - wizard.width() / 2, room.bottom() - wizard.height() / 2);
        wizard.move(placed);
        QCOMPARE(wizard.pos(), placed);
        // The event claims a former size 40 pixels smaller each way, so the wizard takes it as
        // growth although its real size has not changed.
        QResizeEvent grown(wizard.size(), wizard.size() - QSize(40, 40));
        // As the window system delivers a resize (sending would take the mark off again).
        if (byUser)
            QSpontaneKeyEvent::setSpontaneous(&grown);
        QCoreApplication::instance()->notify(&wizard, &grown);
        if (byUser)
            QCOMPARE(wizard.pos(), placed);
        else
            QVERIFY2(room.contains(wizard.frameGeometry()),
                qPrintable(QStringLiteral("%1,%2").arg(wizard.x()).arg(wizard.y())));
    }

    // -- control script

    void controlScript_callbackClicksNext()
    {
        PackageManagerCore core;
        TestWizard wizard(&core);
        // The script has to be loaded before the wizard is started, as its callbacks run when
        // pages are entered. The one for the first page clicks Next.
        wizard.loadControlScript(fixture(QStringLiteral("clicknext.qs")));
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard, Deadline::Hang));
        wizard.restart();
        QTRY_COMPARE(wizard.currentId(), int(PackageManagerCore::TargetDirectory));
        keepScreenshot(&wizard, QStringLiteral("controlscript-clicknext"));
        // The target directory page's callback saw the page set up.
        QCOMPARE(core.value(QStringLiteral("seenPage")), QStringLiteral("TargetDirectoryPage"));
    }

    void controlScript_missingCallbackIsLoggedOncePerEntry()
    {
        PackageManagerCore core;
        TestWizard wizard(&core);
        MessageCapture capture;
        wizard.loadControlScript(fixture(QStringLiteral("empty.qs")));
        // The full line is compared, with level, category and path, so that a successful load
        // leaves a fixed trace in the installation log.
        QVERIFY(capture.contains(QLatin1String("debug|") + scInstallLog
            + QLatin1String("|Loaded control script ") + fixture(QStringLiteral("empty.qs"))));
        const QString missing = QLatin1String("debug|") + scDeveloper
            + QLatin1String("|Control script callback IntroductionPageCallback does not exist.");
        wizard.restart();
        QCOMPARE(capture.count(missing), 1);
        // Next enters the target page and back enters the first page a second time. This gives two
        // entries and two lines for the first page, but one for the target page.
        wizard.next();
        wizard.back();
        QCOMPARE(capture.count(missing), 2);
        QCOMPARE(capture.count(QStringLiteral("TargetDirectoryPageCallback does not exist.")), 1);
    }

    void controlScript_throwingCallbackIsLoggedAndTheWizardGoesOn()
    {
        PackageManagerCore core;
        TestWizard wizard(&core);
        wizard.loadControlScript(fixture(QStringLiteral("throws.qs")));
        MessageCapture capture;
        wizard.restart();
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::Introduction));
        // The category is left open, since only the level and the message matter. Exactly one line
        // may match, so an exception that is reported twice would fail.
        const QStringList critical = capture.lines().filter(
            QRegularExpression(QStringLiteral("^critical\\|[^|]*\\|.*intro went wrong")));
        QCOMPARE(critical.size(), 1);
        // The exception must not keep the page from being left: moving on works as it does without
        // a script.
        wizard.next();
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::TargetDirectory));
    }

    // Guards against noise in ordinary runs: the line about a missing callback belongs to loaded
    // scripts, and without one no callback may even be looked for.
    void controlScript_withoutScriptNothingIsCalledOrLogged()
    {
        PackageManagerCore core;
        TestWizard wizard(&core);
        MessageCapture capture;
        wizard.restart();
        wizard.next();
        QVERIFY(!capture.contains(QStringLiteral("Control script callback")));
    }

    void controlScript_badScriptsFailToLoadAndTheWizardStillOpens_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("error");
        // Where a script cannot be read or parsed, the error has to name the file. A script
        // without a Controller is reported with the wording Missing Component constructor, and the
        // row matches that text.
        QTest::newRow("syntax error") << "syntaxerror.qs"
                                      << "syntaxerror.qs";
        QTest::newRow("no Controller") << "nocontroller.qs"
                                       << "Missing Component constructor";
        QTest::newRow("missing file") << "does-not-exist.qs"
                                      << "does-not-exist.qs";
    }

    void controlScript_badScriptsFailToLoadAndTheWizardStillOpens()
    {
        QFETCH(QString, file);
        QFETCH(QString, error);
        PackageManagerCore core;
        TestWizard wizard(&core);
        try {
            wizard.loadControlScript(fixture(file));
            // Reached only when no exception came. It records the failure and leaves the test at
            // once, so the checks below never run with a script loaded.
            QFAIL("The control script loaded.");
        } catch (const Error &e) {
            QVERIFY2(e.message().contains(error), qPrintable(e.message()));
        }
        MessageCapture capture;
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard, Deadline::Hang));
        wizard.next();
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::TargetDirectory));
        // The failed load must leave no script behind. If it did, each page entered would at least
        // log a missing callback.
        QVERIFY(!capture.contains(QStringLiteral("Control script callback")));
    }

    void scriptGui_forwardsToTheWizard()
    {
        PackageManagerCore core;
        TestWizard wizard(&core);
        wizard.restart();
        ScriptEngine *engine = core.controlScriptEngine();
        // The script sees the real page object and not a copy, so its properties can be read by
        // name. Page ids are given in hexadecimal, as in the other script tests.
        QCOMPARE(engine->evaluate(QStringLiteral("gui.pageById(0x2000).objectName")).toString(),
            QStringLiteral("TargetDirectoryPage"));
        QCOMPARE(engine->evaluate(QStringLiteral("gui.currentPageWidget().objectName")).toString(),
            QStringLiteral("IntroductionPage"));
        // With a wizard present, an id without a page gives null. This differs from the case
        // without a wizard, where the look-up gives undefined.
        QVERIFY(engine->evaluate(QStringLiteral("gui.pageById(0x5000)")).isNull());
        QCOMPARE(engine->evaluate(QStringLiteral("gui.defaultButtonText(buttons.NextButton)"))
                     .toString(),
            wizard.defaultButtonText(QWizard::NextButton));
        QSignalSpy interrupted(&wizard, &PackageManagerGui::interrupted);
        engine->evaluate(QStringLiteral("var heard = 0; gui.interrupted.connect(function() { "
                                        "heard++; });"));
        // The wizard's signal has to reach the handler that the script attached to its gui object.
        // The call is direct, so the counter can be read without running the event loop.
        emit wizard.interrupted();
        QCOMPARE(engine->evaluate(QStringLiteral("heard")).toInt(), 1);
    }

    void scriptGui_keepsScriptConnectionsWhenTheWizardIsReplaced()
    {
        PackageManagerCore core;
        ScriptEngine *engine = core.componentScriptEngine();
        // The handler is attached before any wizard exists. The gui object therefore belongs to
        // the script side and outlives the wizards it forwards.
        engine->evaluate(QStringLiteral("var heard = 0; gui.settingsButtonClicked.connect("
                                        "function() { heard++; });"));
        {
            TestWizard first(&core, TestWizard::NoPages);
            emit first.settingsButtonClicked();
        }
        QCOMPARE(engine->evaluate(QStringLiteral("heard")).toInt(), 1);
        // Without a wizard the page look-ups give undefined.
        QVERIFY(engine->evaluate(QStringLiteral("gui.pageById(0x1000)")).isUndefined());
        TestWizard second(&core);
        // Nothing was connected again for the second wizard. The counter going from 1 to 2 shows
        // that the first connection still holds and that the signal arrives once.
        emit second.settingsButtonClicked();
        QCOMPARE(engine->evaluate(QStringLiteral("heard")).toInt(), 2);
        QCOMPARE(engine->evaluate(QStringLiteral("gui.pageById(0x1000).objectName")).toString(),
            QStringLiteral("IntroductionPage"));
    }

    // -- pages and widgets that scripts insert

    void scriptPages_takeFreeIdsBelowTheRequestedOne()
    {
        QTemporaryDir dir;
        PackageManagerCore core;
        TestWizard wizard(&core);
        Component *component = addComponent(
            &core, dir, { QStringLiteral("FirstForm"), QStringLiteral("SecondForm") });

        // A page requested before 0x2000 takes the nearest free id below it. The first gets
        // 0x1fff; the second finds that taken and gets 0x1ffe, so the page added later is shown
        // earlier.
        QVERIFY(core.addWizardPage(component, QStringLiteral("FirstForm"), 0x2000));
        QVERIFY(core.addWizardPage(component, QStringLiteral("SecondForm"), 0x2000));
        QCOMPARE(wizard.page(0x1fff)->objectName(), QStringLiteral("DynamicFirstForm"));
        QCOMPARE(wizard.page(0x1ffe)->objectName(), QStringLiteral("DynamicSecondForm"));
        // Looking up by the page's name gives the form inside it and not the wrapping page, which
        // is what a script wants to work with.
        QCOMPARE(wizard.pageWidgetByObjectName(QStringLiteral("DynamicFirstForm")),
            component->userInterface(QStringLiteral("FirstForm")));

        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard, Deadline::Hang));
        wizard.restart();
        wizard.next();
        QCOMPARE(wizard.currentId(), 0x1ffe);
        // The title carries font markup with an empty colour. The page list further down shows the
        // same title as plain text, so the two have to be compared separately.
        QCOMPARE(wizard.currentPage()->title(),
            QStringLiteral("<font color=\"\">SecondForm title</font>"));
        keepScreenshot(&wizard, QStringLiteral("scriptpage-second"));
        wizard.next();
        QCOMPARE(wizard.currentId(), 0x1fff);
        keepScreenshot(&wizard, QStringLiteral("scriptpage-first"));

        auto *list = wizard.findChild<QListWidget *>(QStringLiteral("PageListWidget"));
        QCOMPARE(listEntries(list).mid(1, 2),
            QStringList({ QStringLiteral("SecondForm title"), QStringLiteral("FirstForm title") }));

        // Asking again for the same widget moves its page.
        QVERIFY(core.addWizardPage(component, QStringLiteral("FirstForm"), 0x3000));
        // The old id has to be free again, since one form cannot sit in two pages. The new id
        // follows the same rule as before: one below 0x3000 is 0x2fff.
        QVERIFY(!wizard.page(0x1fff));
        QCOMPARE(wizard.page(0x2fff)->objectName(), QStringLiteral("DynamicFirstForm"));

        QVERIFY(core.removeWizardPage(component, QStringLiteral("FirstForm")));
        QVERIFY(!wizard.page(0x2fff));
        // The scripts know the page as a global variable of its object name. That name has to go
        // with the page, or a script would hold on to something no longer in the wizard.
        QVERIFY(core.componentScriptEngine()
                    ->evaluate(QStringLiteral("typeof DynamicFirstForm"))
                    .toString()
            == QStringLiteral("undefined"));
    }

    void scriptPages_hidingAndShowingPutsBackTheSamePage()
    {
        PackageManagerCore core;
        TestWizard wizard(&core);
        // The guarded pointer turns null if the page is destroyed. That tells a page merely taken
        // out from one that was deleted and later built anew.
        QPointer<QWizardPage> license = wizard.page(PackageManagerCore::LicenseCheck);

        QVERIFY(core.setDefaultPageVisible(PackageManagerCore::LicenseCheck, false));
        // Queued: the page is still there when the request returns.
        QCOMPARE(wizard.page(PackageManagerCore::LicenseCheck), license.data());
        QTRY_VERIFY(!wizard.page(PackageManagerCore::LicenseCheck));
        QVERIFY(license);
        auto *list = wizard.findChild<QListWidget *>(QStringLiteral("PageListWidget"));
        QVERIFY(!listEntries(list).contains(QStringLiteral("License Agreement")));

        core.setDefaultPageVisible(PackageManagerCore::LicenseCheck, true);
        // The very same object has to come back, so anything a script or the user changed on it is
        // still there.
        QTRY_COMPARE(wizard.page(PackageManagerCore::LicenseCheck), license.data());
        QVERIFY(listEntries(list).contains(QStringLiteral("License Agreement")));

        // Showing an id that was never hidden adds nothing. The request is queued like the others:
        // a pass of the event loop would deliver it, and a longer wait only makes the check
        // easier to pass.
        core.setDefaultPageVisible(PackageManagerCore::StartMenuSelection, true);
        QTest::qWait(20);
        QVERIFY(!wizard.page(PackageManagerCore::StartMenuSelection));
    }

    // A page that a script takes out while it is current is left like any other page, once: the
    // wizard leaves the page it entered, whatever the wizard holds under its id by then.
    void scriptPages_hidingTheCurrentPageLeavesIt_data()
    {
        // When the first page goes, the wizard has nothing before it and lands on the next one.
        // When a later page goes, it falls back to the page before.
        QTest::addColumn<int>("hidden");
        QTest::addColumn<int>("landsOn");
        QTest::newRow("first page")
            << int(PackageManagerCore::Introduction) << int(PackageManagerCore::TargetDirectory);
        QTest::newRow("later page")
            << int(PackageManagerCore::TargetDirectory) << int(PackageManagerCore::Introduction);
    }

    void scriptPages_hidingTheCurrentPageLeavesIt()
    {
        QFETCH(int, hidden);
        QFETCH(int, landsOn);
        PackageManagerCore core;
        TestWizard wizard(&core);
        TestWizardPage *page = wizard.testPage(hidden);
        // Tells the script which page to act on, so that one script serves both rows. It has to be
        // set before the wizard is shown, since showing it already enters the first page.
        core.setValue(QStringLiteral("HideCurrentPage"), page->objectName());
        QSignalSpy left(page, &PackageManagerPage::left);
        wizard.loadControlScript(fixture(QStringLiteral("hidecurrentpage.qs")));
        wizard.show();
        if (hidden != PackageManagerCore::Introduction)
            wizard.next();
        QCOMPARE(wizard.currentId(), hidden);
        // These hold although the script has already asked for the removal: the request is queued,
        // so the page is entered normally and is still current here.
        QCOMPARE(page->enteringCount, 1);
        QCOMPARE(page->leavingCount, 0);

        QTRY_VERIFY(!wizard.page(hidden));
        QCOMPARE(wizard.currentId(), landsOn);
        keepScreenshot(&wizard, QLatin1String("hidden-current-") + QTest::currentDataTag());
        // The page was taken out, not deleted, so its counters can still be read. The hook and the
        // signal are both counted, as they have to fire together.
        QCOMPARE(page->leavingCount, 1);
        QCOMPARE(left.count(), 1);
        // Out of the wizard, the page is never left again.
        wizard.next();
        wizard.restart();
        QCOMPARE(page->leavingCount, 1);
        QCOMPARE(left.count(), 1);
    }

    void scriptPages_completeAndFinalSteerTheButtons()
    {
        QTemporaryDir dir;
        PackageManagerCore core;
        TestWizard wizard(&core);
        Component *component = addComponent(&core, dir, { QStringLiteral("Form") });
        QVERIFY(core.addWizardPage(component, QStringLiteral("Form"), 0x2000));
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard, Deadline::Hang));
        wizard.restart();
        wizard.next();
        QCOMPARE(wizard.currentId(), 0x1fff);
        QVERIFY(wizard.button(QWizard::NextButton)->isEnabled());

        ScriptEngine *engine = core.componentScriptEngine();
        // The form's properties reach the page around it: an incomplete page disables Next at
        // once. The value is also read back to show that the script sees what it set.
        engine->evaluate(QStringLiteral("Form.complete = false"));
        QVERIFY(!wizard.button(QWizard::NextButton)->isEnabled());
        QCOMPARE(engine->evaluate(QStringLiteral("Form.complete")).toBool(), false);
        keepScreenshot(&wizard, QStringLiteral("scriptpage-incomplete"));
        // Set from the other engine this time. Both engines have to act on the same page, so
        // either one can undo what the other did.
        core.controlScriptEngine()->evaluate(QStringLiteral("Form.complete = true"));
        QVERIFY(wizard.button(QWizard::NextButton)->isEnabled());

        engine->evaluate(QStringLiteral("Form.final = true"));
        // A final page offers Finish even though more pages follow it, so the wizard can end here.
        QVERIFY(wizard.currentPage()->isFinalPage());
        QVERIFY(wizard.button(QWizard::FinishButton)->isVisible());
        keepScreenshot(&wizard, QStringLiteral("scriptpage-final"));
        engine->evaluate(QStringLiteral("Form.commit = true"));
        QVERIFY(wizard.currentPage()->isCommitPage());

        // A changed window title of the form becomes the page's title.
        component->userInterface(QStringLiteral("Form"))->setWindowTitle(QStringLiteral("New"));
        QCOMPARE(wizard.currentPage()->title(), QStringLiteral("<font color=\"\">New</font>"));
    }

    void scriptPages_validatorReturningFalseKeepsThePage()
    {
        QTemporaryDir dir;
        PackageManagerCore core;
        TestWizard wizard(&core);
        // The function compares a core variable with "yes". The test can thus switch the result
        // without touching the script; as long as the variable is unset, the check gives false.
        Component *component = addComponent(&core, dir, { QStringLiteral("Form") },
            "function Component() {}\n"
            "Component.prototype.check = function() {\n"
            "    return installer.value(\"allow\") === \"yes\";\n"
            "}\n");
        QVERIFY(core.addWizardPage(component, QStringLiteral("Form"), 0x2000));
        core.setValidatorForCustomPage(component, QStringLiteral("Form"), QStringLiteral("check"));
        wizard.restart();
        wizard.next();
        QCOMPARE(wizard.currentId(), 0x1fff);
        // The validator returns false here, so Next has no effect and the page stays current.
        wizard.next();
        QCOMPARE(wizard.currentId(), 0x1fff);
        core.setValue(QStringLiteral("allow"), QStringLiteral("yes"));
        wizard.next();
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::TargetDirectory));

        // A name that matches no script page still records the callback in the component,
        // which the page it validates then calls.
        core.setValidatorForCustomPage(component, QStringLiteral("Other"), QStringLiteral("none"));
        wizard.back();
        QCOMPARE(wizard.currentId(), 0x1fff);
        // The recorded name now points to a function that the script does not define. That counts
        // as a failed validation, so the page cannot be left although the variable still says yes.
        wizard.next();
        QCOMPARE(wizard.currentId(), 0x1fff);
    }

    void scriptWidgets_insertedByPositionAfterThePageContent()
    {
        QTemporaryDir dir;
        PackageManagerCore core;
        TestWizard wizard(&core);
        auto *target
            = static_cast<PackageManagerPage *>(wizard.page(PackageManagerCore::TargetDirectory));
        // The test gives the page a layout with one label, so there is page content in front of
        // the inserted widgets whose place can be checked.
        auto *layout = new QVBoxLayout(target);
        auto *existing = new QLabel(QStringLiteral("existing"));
        layout->addWidget(existing);
        Component *component
            = addComponent(&core, dir, { QStringLiteral("Two"), QStringLiteral("One") });
        QWidget *two = component->userInterface(QStringLiteral("Two"));
        QWidget *one = component->userInterface(QStringLiteral("One"));

        // The widget for position 2 is inserted first on purpose. The order in the layout has to
        // follow the position and not the time of insertion: existing, One, Two.
        QVERIFY(core.addWizardPageItem(component, QStringLiteral("Two"), 0x2000, 2));
        QVERIFY(core.addWizardPageItem(component, QStringLiteral("One"), 0x2000, 1));
        QCOMPARE(layout->count(), 3);
        QCOMPARE(layout->itemAt(0)->widget(), existing);
        QCOMPARE(layout->itemAt(1)->widget(), one);
        QCOMPARE(layout->itemAt(2)->widget(), two);
        QCOMPARE(core.componentScriptEngine()
                     ->evaluate(QStringLiteral("typeof TargetDirectoryPage"))
                     .toString(),
            QStringLiteral("object"));
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard, Deadline::Hang));
        wizard.next();
        keepScreenshot(&wizard, QStringLiteral("scriptwidgets"));

        QVERIFY(core.removeWizardPageItem(component, QStringLiteral("One")));
        // A removed widget is handed back without a parent. It is not destroyed with the page's
        // layout and can be inserted again, as happens next.
        QCOMPARE(one->parentWidget(), static_cast<QWidget *>(nullptr));
        QCOMPARE(layout->count(), 2);
        QVERIFY(core.addWizardPageItem(component, QStringLiteral("One"), 0x2000, 3));
        // Position 3 is behind Two at position 2, so One now comes last. Its former position must
        // not be remembered.
        QCOMPARE(layout->itemAt(2)->widget(), one);

        // A page id without a page takes nothing.
        QVERIFY(core.addWizardPageItem(component, QStringLiteral("One"), 0x5000, 1));
    }

    void scriptPages_formNamesAreNeverRunAsScript_data()
    {
        QTest::addColumn<QString>("name");
        // Read from the file, the name becomes Math, "x", {}), injected = 1 // with real quotes.
        // If it were pasted into script source, it would end a call early and set a variable named
        // injected.
        QTest::newRow("injection") << "Math, &quot;x&quot;, {}), injected = 1 //";
        QTest::newRow("empty") << "";
    }

    void scriptPages_formNamesAreNeverRunAsScript()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("form.ui")),
            QString::fromLatin1(
                "<ui version=\"4.0\"><widget class=\"QWidget\" name=\"%1\"></widget></ui>")
                .arg(name)
                .toUtf8());
        PackageManagerCore core;
        TestWizard wizard(&core);
        // Built by hand because addComponent() names the file after the form, and this name would
        // not do as a file name.
        auto *component = new Component(&core);
        component->setValue(QStringLiteral("Name"), QStringLiteral("a"));
        core.appendRootComponent(component);
        component->loadUserInterfaces(QDir(dir.path()), { QStringLiteral("*.ui") });
        QCOMPARE(component->userInterfaces().size(), 1);
        // The name is read back from the component and not repeated, so the page is added under
        // the name that the component really uses.
        const QString formName = component->userInterfaces().constFirst();

        MessageCapture capture;
        QVERIFY(core.addWizardPage(component, formName, 0x2000));
        QVERIFY(wizard.page(0x1fff));
        // The variable may exist in neither engine, since inserted pages are made known to both.
        // An undefined type shows that the name was treated as data.
        QCOMPARE(
            core.componentScriptEngine()->evaluate(QStringLiteral("typeof injected")).toString(),
            QStringLiteral("undefined"));
        QCOMPARE(core.controlScriptEngine()->evaluate(QStringLiteral("typeof injected")).toString(),
            QStringLiteral("undefined"));
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard, Deadline::Hang));
        wizard.next();
        // The page has to work like any other despite its name: it sits just below 0x2000 and is
        // reached with Next.
        QCOMPARE(wizard.currentId(), 0x1fff);
    }
};

// The application object has to exist before the first widget is created and outlive the last one.
// The exit code is what the test run returns: zero when no test failed.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    tst_PackageManagerGui test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_packagemanagergui.moc"
