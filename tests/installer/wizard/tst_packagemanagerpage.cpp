/*
 * Runs a wizard page class through its public interface with Qt Test: defaults, titles, page list
 * entry, completion, validation, widget insertion, pixmaps and the choice of the next page.
 * Helpers first write a config file, images and components, so that the real loading code takes
 * part. Each test builds its own core and then one or more pages on it, alone, in a plain QWizard
 * or in the test wizard, so no state passes between tests. Where the core needs configuration or
 * pixmap values, these are set before the page is created. Functions ending in _data supply the
 * rows for the test of the same name.
 */
#include "testwizard.h"

#include "installer/components/component.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/system/errors.h"
#include "installer/wizard/packagemanagerpage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWizard>
#include <QtTest>

using Nuvex::Component;
using Nuvex::PackageManagerCore;
using Nuvex::PackageManagerPage;
using Nuvex::Settings;

namespace {

// QVERIFY returns from this function only. A failed save marks the running test as failed, but the
// caller carries on with its next line.
void keepScreenshot(QWidget *widget, const QString &name)
{
    QVERIFY(widget->grab().save(
        TestArtefacts::path(QLatin1String("packagemanagerpage-") + name + QLatin1String(".png"))));
}

// Returns the path on success and an empty string on failure, so a caller can both check the
// result and pass it on. Empty content counts as success, because zero bytes written equals its
// size.
QString writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // A short write is a failure too: the number of bytes taken must equal the size of the
    // content. The file is closed when the local QFile goes out of scope, before the caller reads
    // it.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

QString writeImage(const QString &path, int width, int height)
{
    // This format has no alpha, so any transparent pixel seen later in a result comes from the
    // page's own drawing and not from the source image.
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage holds uninitialised memory, so it is filled. The colour is also what the tall
    // banner test looks for.
    image.fill(Qt::darkCyan);
    // The file format follows from the suffix of the path, so callers must pass a name with a
    // known one such as .png.
    return image.save(path) ? path : QString();
}

// The core's configuration: config.xml with the given further elements.
bool configure(
    PackageManagerCore *core, const QString &folder, const QList<QPair<QString, QString>> &elements)
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<Installer>\n<Name>Page</Name>\n"
                     "<Version>1.0.0</Version>\n";
    // Names and values go in without escaping, so they must already be valid XML text. For example
    // WizardDefaultWidth with 200 gives <WizardDefaultWidth>200</WizardDefaultWidth>.
    for (const auto &element : elements) {
        xml += '<' + element.first.toUtf8() + '>' + element.second.toUtf8() + "</"
            + element.first.toUtf8() + ">\n";
    }
    xml += "</Installer>\n";
    const QString path = writeFile(folder + QLatin1String("/config.xml"), xml);
    if (path.isEmpty())
        return false;
    // Reading the settings reports errors by exception. It is turned into a logged message and
    // false here, so that the caller's QVERIFY fails at its own line.
    try {
        core->settings() = Settings::fromFileAndPrefix(path, folder);
    } catch (const Nuvex::Error &error) {
        qWarning() << error.message();
        return false;
    }
    return true;
}

// A component to install: new, or installed with an update; with or without a licence.
Component *addComponent(PackageManagerCore *core, const QString &licenseFolder, const QString &name,
    bool installed, bool licensed)
{
    // The two versions make the installed case a real update, from 1.0 to 2.0. A new component has
    // no installed version and is marked as uninstalled.
    auto *component = new Component(core);
    component->setValue(QStringLiteral("Name"), name);
    component->setValue(QStringLiteral("Version"), QStringLiteral("2.0"));
    if (installed) {
        component->setValue(QStringLiteral("InstalledVersion"), QStringLiteral("1.0"));
        component->setInstalled();
        component->setUpdateAvailable(true);
    } else {
        component->setUninstalled();
    }
    // Both kinds are checked, so that both are part of the selection whose licences decide the
    // next page.
    component->setCheckState(Qt::Checked);
    if (licensed) {
        QVariantMap license;
        license.insert(QStringLiteral("file"), QStringLiteral("license.txt"));
        // The folder is passed with a trailing slash, and license.txt must exist in it before this
        // call. The licence is keyed by a name that contains the component's name, so two licensed
        // components have different keys.
        component->loadLicenses(licenseFolder + QLatin1Char('/'),
            { { QStringLiteral("Licence of ") + name, license } });
    }
    core->appendRootComponent(component);
    return component;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration and calls a test once for each
// row of its _data function. A failed check ends only the current row or test.
class tst_PackageManagerPage : public QObject
{
    Q_OBJECT

private slots:
    // A page without a wizard is complete, valid and listed, and has no gui. Later tests start
    // from these defaults, for instance when they set the list flag to true and expect no signal.
    void construction_defaults()
    {
        PackageManagerCore core;
        PackageManagerPage page(&core);
        QCOMPARE(page.packageManagerCore(), &core);
        QVERIFY(page.parent() == nullptr);
        QVERIFY(page.isComplete());
        QVERIFY(page.showOnPageList());
        QVERIFY(!page.settingsButtonRequested());
        QVERIFY(page.pageListTitle().isEmpty());
        QVERIFY(!page.isInterruptible());
        QVERIFY(page.validatePage());
        QVERIFY(page.customWidgets().isEmpty());
        QVERIFY(page.gui() == nullptr);

        page.setSettingsButtonRequested(true);
        QVERIFY(page.settingsButtonRequested());
        page.setPageListTitle(QStringLiteral("Listed"));
        QCOMPARE(page.pageListTitle(), QStringLiteral("Listed"));
    }

    void gui_isTheHoldingWizardOfThisClassOnly()
    {
        PackageManagerCore core;
        TestWizard wizard(&core);
        QVERIFY(wizard.page(PackageManagerCore::Introduction));
        // The page is reached through the wizard by its id, and the cast is needed because QWizard
        // hands out plain QWizardPage pointers.
        auto *inWizard
            = qobject_cast<PackageManagerPage *>(wizard.page(PackageManagerCore::Introduction));
        // QCOMPARE needs the same type on both sides, so the wizard's address is cast to the class
        // that gui() returns.
        QCOMPARE(inWizard->gui(), static_cast<Nuvex::PackageManagerGui *>(&wizard));

        QWizard plain;
        auto *foreign = new PackageManagerPage(&core);
        // Being in some wizard is not enough: gui() must give null when the wizard is of another
        // class. The plain wizard owns the page from here on and deletes it.
        plain.addPage(foreign);
        QVERIFY(foreign->gui() == nullptr);
    }

    // The name is changed after the page exists. A page that kept a copy from its constructor or
    // from the first call would still answer First.
    void productName_isReadAtEachCall()
    {
        PackageManagerCore core;
        PackageManagerPage page(&core);
        core.setValue(QStringLiteral("ProductName"), QStringLiteral("First"));
        QCOMPARE(page.productName(), QStringLiteral("First"));
        core.setValue(QStringLiteral("ProductName"), QStringLiteral("Second"));
        QCOMPARE(page.productName(), QStringLiteral("Second"));
    }

    void coloredTitles_data()
    {
        QTest::addColumn<QString>("configuredColor");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");
        // With no colour configured the font tag is still written, with an empty colour attribute,
        // instead of the bare title being used.
        QTest::newRow("no colour") << QString() << "X"
                                   << "<font color=\"\">X</font>";
        QTest::newRow("configured colour") << "#1a2b3c"
                                           << "Setup"
                                           << "<font color=\"#1a2b3c\">Setup</font>";
        // The title is put in as it is: a %1 in it is not a place holder.
        QTest::newRow("percent in title") << "red"
                                          << "100% %1 done"
                                          << "<font color=\"red\">100% %1 done</font>";
    }

    void coloredTitles()
    {
        QFETCH(QString, configuredColor);
        QFETCH(QString, title);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        PackageManagerCore core;
        QList<QPair<QString, QString>> elements;
        if (!configuredColor.isEmpty())
            elements.append({ QStringLiteral("TitleColor"), configuredColor });
        // The settings are replaced before the page is created and the title set. For the first
        // row the list is empty, and the config file has no TitleColor element at all.
        QVERIFY(configure(&core, dir.path(), elements));

        PackageManagerPage page(&core);
        page.setColoredTitle(title);
        QCOMPARE(page.title(), expected);
        page.setColoredSubTitle(title);
        QCOMPARE(page.subTitle(), expected);
    }

    void setShowOnPageList_emitsOnlyOnChange()
    {
        PackageManagerCore core;
        TestWizard wizard(&core);
        auto *page = wizard.testPage(PackageManagerCore::ComponentSelection);
        QVERIFY(page);
        QSignalSpy changed(page, &PackageManagerPage::showOnPageListChanged);

        // The flag is true by default, so this call changes nothing and must stay silent.
        page->setShowOnPageList(true);
        QCOMPARE(changed.count(), 0);

        // Every receiver of the signal already sees the new value.
        bool seenInSlot = true;
        connect(page, &PackageManagerPage::showOnPageListChanged, this,
            [page, &seenInSlot] { seenInSlot = page->showOnPageList(); });
        page->setShowOnPageList(false);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!seenInSlot);
        QVERIFY(!page->showOnPageList());
        page->setShowOnPageList(false);
        QCOMPARE(changed.count(), 1);
    }

    void setShowOnPageList_rebuildsTheWizardsPageList()
    {
        PackageManagerCore core;
        TestWizard wizard(&core);
        auto *list = wizard.findChild<QListWidget *>(QStringLiteral("PageListWidget"));
        if (!list)
            QSKIP("The wizard shows no page list.");
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard, Deadline::Hang));
        // Reads the list widget anew at each call. The checks follow the setter without returning
        // to the event loop, so the list must be rebuilt within the setter call itself.
        const auto entries = [list] {
            QStringList texts;
            for (int i = 0; i < list->count(); ++i)
                texts.append(list->item(i)->text());
            return texts;
        };
        QVERIFY(entries().contains(QStringLiteral("Component Selection")));
        wizard.testPage(PackageManagerCore::ComponentSelection)->setShowOnPageList(false);
        QVERIFY(!entries().contains(QStringLiteral("Component Selection")));
        keepScreenshot(&wizard, QStringLiteral("page-list-without-component-selection"));
        wizard.testPage(PackageManagerCore::ComponentSelection)->setShowOnPageList(true);
        QVERIFY(entries().contains(QStringLiteral("Component Selection")));
    }

    // Unlike the page list flag, completion emits even when the value stays the same. The first
    // call repeats the default true and the third repeats false, yet the count goes from 1 to 2 to
    // 3.
    void setComplete_alwaysEmits()
    {
        PackageManagerCore core;
        PackageManagerPage page(&core);
        QSignalSpy changed(&page, &QWizardPage::completeChanged);
        page.setComplete(true);
        QCOMPARE(changed.count(), 1);
        QVERIFY(page.isComplete());
        page.setComplete(false);
        QCOMPARE(changed.count(), 2);
        QVERIFY(!page.isComplete());
        page.setComplete(false);
        QCOMPARE(changed.count(), 3);
    }

    void setComplete_movesTheFocusFromCancelToNext_data()
    {
        QTest::addColumn<int>("focusedButton");
        QTest::addColumn<int>("expectedFocus");
        QTest::newRow("cancel focused") << int(QWizard::CancelButton) << int(QWizard::NextButton);
        // The control case: only the focus on Cancel is moved. A focus that stands on another
        // button, here Back, must stay there.
        QTest::newRow("back focused") << int(QWizard::BackButton) << int(QWizard::BackButton);
    }

    void setComplete_movesTheFocusFromCancelToNext()
    {
        QFETCH(int, focusedButton);
        QFETCH(int, expectedFocus);
        PackageManagerCore core;
        TestWizard wizard(&core);
        wizard.show();
        QApplication::setActiveWindow(&wizard);
        // A widget has the keyboard focus only while its window is active, so the focus checks
        // below mean nothing before this point.
        QVERIFY(QTest::qWaitForWindowActive(&wizard, Deadline::Hang));
        // Leaves the first page, because Back has nothing to go back to there and could not serve
        // as the focused button.
        wizard.next();
        auto *page = wizard.testPage(wizard.currentId());
        QVERIFY(page);

        QAbstractButton *focused = wizard.button(QWizard::WizardButton(focusedButton));
        // A disabled button cannot take the focus, so it is enabled whatever state the current
        // page left it in.
        focused->setEnabled(true);
        focused->setFocus();
        QTRY_VERIFY(focused->hasFocus());
        page->setComplete(true);
        QTRY_VERIFY(wizard.button(QWizard::WizardButton(expectedFocus))->hasFocus());
        // The row's name becomes part of the file name with its blanks replaced: "cancel focused"
        // gives focus-cancel-focused.
        keepScreenshot(&wizard,
            QStringLiteral("focus-%1")
                .arg(QTest::currentDataTag())
                .replace(QLatin1Char(' '), QLatin1Char('-')));
    }

    void validatePage_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("valid");
        // The empty script stands for a page that has no component set. Such a page has nobody to
        // ask and is valid.
        QTest::newRow("no component") << QString() << true;
        QTest::newRow("validator refuses")
            << "function Component() {}\nComponent.prototype.check = function() { return false; }\n"
            << false;
        QTest::newRow("validator accepts")
            << "function Component() {}\nComponent.prototype.check = function() { return true; }\n"
            << true;
    }

    void validatePage()
    {
        QFETCH(QString, script);
        QFETCH(bool, valid);
        QTemporaryDir dir;
        PackageManagerCore core;
        PackageManagerPage page(&core);
        if (!script.isEmpty()) {
            auto *component = new Component(&core);
            component->setValue(QStringLiteral("Name"), QStringLiteral("validating"));
            // The script is placed in a folder named after the component below the local temp
            // path, so the folder name, the Name value and the path set further down must agree.
            QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("validating"))));
            QVERIFY(
                !writeFile(dir.filePath(QStringLiteral("validating/script.qs")), script.toUtf8())
                     .isEmpty());
            component->setValue(QStringLiteral("Script"), QStringLiteral("script.qs"));
            component->setLocalTempPath(dir.path());
            core.appendRootComponent(component);
            // The name, the script value and the temp path must be set before this call, because
            // the script file is located through them. The script defines the check function that
            // the callback name then refers to.
            component->loadComponentScript();
            component->setValidatorCallbackName(QStringLiteral("check"));
            page.setValidatePageComponent(component);
        }
        QCOMPARE(page.validatePage(), valid);
    }

    // The offset counts from the sibling's own index in its box layout. With b at index 1, offset
    // 0 puts the new widget at 1 and offset 1 at 2. An index outside the layout, such as 2 + 5 = 7
    // or 0 - 3 = -3, appends it.
    void insertWidget_data()
    {
        QTest::addColumn<QString>("sibling");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QStringList>("order");
        const QString none;
        QTest::newRow("offset 0 goes before the sibling")
            << "b" << 0 << QStringList { "a", "new", "b", "c" };
        QTest::newRow("offset 1 goes after it") << "b" << 1 << QStringList { "a", "b", "new", "c" };
        QTest::newRow("past the end appends") << "c" << 5 << QStringList { "a", "b", "c", "new" };
        QTest::newRow("before the start appends")
            << "a" << -3 << QStringList { "a", "b", "c", "new" };
        QTest::newRow("unknown sibling") << "zz" << 0 << QStringList { "a", "b", "c" };
        // The sibling exists here but lies in a grid, not in a box layout, so nothing is inserted,
        // just as for an unknown name.
        QTest::newRow("sibling in a grid") << "g" << 0 << QStringList { "a", "b", "c" };
    }

    void insertWidget()
    {
        QFETCH(QString, sibling);
        QFETCH(int, offset);
        QFETCH(QStringList, order);
        PackageManagerCore core;
        PackageManagerPage page(&core);
        auto *box = new QVBoxLayout(&page);
        for (const char *name : { "a", "b", "c" }) {
            auto *label = new QLabel(QString::fromLatin1(name));
            label->setObjectName(QString::fromLatin1(name));
            box->addWidget(label);
        }
        auto *gridHolder = new QWidget;
        auto *grid = new QGridLayout(gridHolder);
        auto *g = new QLabel(QStringLiteral("g"));
        g->setObjectName(QStringLiteral("g"));
        grid->addWidget(g, 0, 0);
        // The holder is the fourth item of the box, at index 3. An appended widget therefore comes
        // after it, and the holder is left out of the order compared below.
        box->addWidget(gridHolder);

        auto *inserted = new QLabel(QStringLiteral("new"));
        inserted->setObjectName(QStringLiteral("new"));
        page.insertWidget(inserted, sibling, offset);

        QStringList found;
        for (int i = 0; i < box->count(); ++i) {
            QWidget *widget = box->itemAt(i)->widget();
            if (widget && widget != gridHolder)
                found.append(widget->objectName());
        }
        QCOMPARE(found, order);
        // A widget that was not inserted got no parent from a layout, so the test still owns it.
        // An inserted one belongs to the page and is deleted with it.
        if (!order.contains(QStringLiteral("new")))
            delete inserted;
    }

    // The label is a grandchild of the page, so a search of the direct children alone would miss
    // it. An unknown name gives null.
    void findWidget_searchesAllDescendants()
    {
        PackageManagerCore core;
        PackageManagerPage page(&core);
        auto *outer = new QWidget(&page);
        auto *inner = new QLabel(outer);
        inner->setObjectName(QStringLiteral("deep"));
        QCOMPARE(page.findWidget(QStringLiteral("deep")), inner);
        QVERIFY(page.findWidget(QStringLiteral("absent")) == nullptr);
    }

    void customWidgets_orderAndRemoval()
    {
        PackageManagerCore core;
        PackageManagerPage page(&core);
        QWidget first;
        QWidget second;
        QWidget third;
        // The page hands out its own container and not a copy, as the insertions must be seen by
        // the later calls. One widget may stand at several positions: first is at 2 and at 5.
        page.customWidgets().insert(2, &first);
        page.customWidgets().insert(1, &second);
        page.customWidgets().insert(2, &third);
        page.customWidgets().insert(5, &first);
        // Ascending positions; the newest first among equal ones.
        QCOMPARE(
            page.customWidgets().values(), QList<QWidget *>({ &second, &third, &first, &first }));

        // Removes the widget at each of its positions, here 2 and 5. Removing it once more finds
        // nothing and leaves the other two alone.
        page.removeCustomWidget(&first);
        QCOMPARE(page.customWidgets().values(), QList<QWidget *>({ &second, &third }));
        page.removeCustomWidget(&first);
        QCOMPARE(page.customWidgets().size(), 2);
    }

    // A default width of 0 means the setting is left out, and an expected banner width of 0 means
    // a null pixmap. A configured width wins over the page's own: 200 is expected although the
    // page is 300 wide.
    void pixmaps_data()
    {
        QTest::addColumn<bool>("showPageList");
        QTest::addColumn<int>("defaultWidth");
        QTest::addColumn<QString>("bannerKind");
        QTest::addColumn<int>("pageWidth");
        QTest::addColumn<int>("bannerWidth");
        QTest::newRow("no banner") << true << 0 << "none" << 300 << 0;
        QTest::newRow("banner to the page width") << true << 0 << "image" << 300 << 300;
        QTest::newRow("banner to the configured width") << true << 200 << "image" << 300 << 200;
        QTest::newRow("missing banner file") << true << 0 << "missing" << 300 << 0;
        QTest::newRow("banner that is no image") << true << 0 << "text" << 300 << 0;
        QTest::newRow("watermark without page list") << false << 0 << "image" << 300 << 300;
    }

    void pixmaps()
    {
        QFETCH(bool, showPageList);
        QFETCH(int, defaultWidth);
        QFETCH(QString, bannerKind);
        QFETCH(int, pageWidth);
        QFETCH(int, bannerWidth);
        QTemporaryDir dir;
        PackageManagerCore core;
        QList<QPair<QString, QString>> elements;
        if (!showPageList)
            elements.append({ QStringLiteral("WizardShowPageList"), QStringLiteral("false") });
        if (defaultWidth > 0)
            elements.append(
                { QStringLiteral("WizardDefaultWidth"), QString::number(defaultWidth) });
        QVERIFY(configure(&core, dir.path(), elements));

        const QString watermark
            = writeImage(dir.filePath(QStringLiteral("watermark.png")), 50, 120);
        const QString logo = writeImage(dir.filePath(QStringLiteral("logo.png")), 16, 16);
        QVERIFY(!watermark.isEmpty() && !logo.isEmpty());
        core.setValue(QStringLiteral("Watermark"), watermark);
        core.setValue(QStringLiteral("Logo"), logo);
        if (bannerKind == QLatin1String("image")) {
            core.setValue(QStringLiteral("Banner"),
                writeImage(dir.filePath(QStringLiteral("banner.png")), 400, 100));
        } else if (bannerKind == QLatin1String("missing")) {
            // The value names a file that is never written, so this row tests a failed read. The
            // text row below has a file with an image suffix whose content cannot be decoded. Both
            // must end in a null pixmap.
            core.setValue(QStringLiteral("Banner"), dir.filePath(QStringLiteral("absent.png")));
        } else if (bannerKind == QLatin1String("text")) {
            core.setValue(QStringLiteral("Banner"),
                writeFile(dir.filePath(QStringLiteral("banner.png")), "not an image"));
        }

        PackageManagerPage page(&core);
        QCOMPARE(page.pixmap(QWizard::LogoPixmap).size(), QSize(16, 16));
        // The page carries a watermark only when the page list is switched off. The file itself
        // can still be loaded in both cases, as the last check shows.
        QCOMPARE(page.pixmap(QWizard::WatermarkPixmap).isNull(), showPageList);
        QCOMPARE(page.pixmap(QWizard::BannerPixmap).isNull(), bannerWidth == 0);

        // The width is set after construction, so the scaled banner must be worked out from the
        // page's size at the time of the call.
        page.resize(pageWidth, 200);
        const QPixmap banner = page.wizardPixmap(QStringLiteral("Banner"));
        QCOMPARE(banner.isNull(), bannerWidth == 0);
        if (bannerWidth > 0) {
            QCOMPARE(banner.width(), bannerWidth);
            // The source is 400 by 100, so a scaling that keeps the proportions gives a quarter of
            // the width: 75 for 300 and 50 for 200.
            QCOMPARE(banner.height(), bannerWidth / 4);
        }
        // Only the banner is scaled.
        QCOMPARE(page.wizardPixmap(QStringLiteral("Watermark")).size(), QSize(50, 120));
    }

    // A banner far taller than wide fits its box (a fifth of the configured height) at the
    // right end of a strip of the configured width. Scaled to the full width first, it would
    // grow as many times in height too: to gigabytes for a strip a few pixels wide, and here,
    // 3000 times a million pixels, past what an image can hold, so that the banner was gone.
    void pixmaps_tallBannerFitsItsBoxWithoutGrowingFirst()
    {
        QTemporaryDir dir;
        PackageManagerCore core;
        QVERIFY(configure(&core, dir.path(),
            { { QStringLiteral("WizardDefaultWidth"), QStringLiteral("3000") },
                { QStringLiteral("WizardDefaultHeight"), QStringLiteral("500") } }));
        const QString banner = writeImage(dir.filePath(QStringLiteral("tall.png")), 1, 1000000);
        QVERIFY(!banner.isEmpty());
        core.setValue(QStringLiteral("Banner"), banner);

        PackageManagerPage page(&core);
        const QImage shown = page.pixmap(QWizard::BannerPixmap).toImage();
        // The strip is as wide as configured, 3000, and its height is 500 / 5 = 100.
        QCOMPARE(shown.size(), QSize(3000, 100));
        // Fitted to a height of 100, the image would be far less than a pixel wide, yet the last
        // column must still show its colour. The first column must be transparent, which proves
        // the banner sits at the right end and is not stretched.
        QCOMPARE(shown.pixelColor(2999, 50), QColor(Qt::darkCyan));
        QCOMPARE(shown.pixelColor(0, 50).alpha(), 0);
    }

    // An installer counts the licences of new and of installed components, a package manager only
    // those of new ones, and an uninstaller none. Without a licence to show, the licence page is
    // skipped, and if no page follows it the answer is -1, which QWizard takes as the end.
    void nextId_licenceRule_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("newLicensed");
        QTest::addColumn<bool>("installedLicensed");
        QTest::addColumn<bool>("licencePageLast");
        QTest::addColumn<int>("expected");
        const qint64 installer = PackageManagerCore::InstallerMarker;
        const qint64 manager = PackageManagerCore::PackageManagerMarker;
        const qint64 uninstaller = PackageManagerCore::UninstallerMarker;
        const int licence = PackageManagerCore::LicenseCheck;
        const int ready = PackageManagerCore::ReadyForInstallation;
        QTest::newRow("installer, no licence") << installer << false << false << false << ready;
        QTest::newRow("installer, licence") << installer << true << false << false << licence;
        QTest::newRow("installer, licence of an installed component")
            << installer << false << true << false << licence;
        QTest::newRow("package manager, licence of an installed component")
            << manager << false << true << false << ready;
        QTest::newRow("package manager, licence of a new component")
            << manager << true << false << false << licence;
        QTest::newRow("uninstaller, licences") << uninstaller << true << true << false << ready;
        QTest::newRow("licence page last, no licence") << installer << false << false << true << -1;
        QTest::newRow("licence page last, licence")
            << installer << true << false << true << licence;
    }

    void nextId_licenceRule()
    {
        QFETCH(qint64, marker);
        QFETCH(bool, newLicensed);
        QFETCH(bool, installedLicensed);
        QFETCH(bool, licencePageLast);
        QFETCH(int, expected);

        QTemporaryDir dir;
        // Written for each row, even those without a licence, since addComponent loads the file
        // only when asked to.
        QVERIFY(!writeFile(dir.filePath(QStringLiteral("license.txt")), "Terms").isEmpty());
        PackageManagerCore core;
        // A core is an installer unless told otherwise, so the marker is set only for the other
        // two kinds.
        if (marker != PackageManagerCore::InstallerMarker)
            core.setUserSetBinaryMarker(marker);
        addComponent(&core, dir.path(), QStringLiteral("fresh"), false, newLicensed);
        addComponent(&core, dir.path(), QStringLiteral("updated"), true, installedLicensed);

        QWizard wizard;
        auto *selection = new PackageManagerPage(&core);
        // The rule depends on page ids, so the pages are set under the ids of the core. They
        // ascend from selection through licence to ready, and QWizard goes to the next higher id
        // by default.
        wizard.setPage(PackageManagerCore::ComponentSelection, selection);
        auto *licencePage = new PackageManagerPage(&core);
        wizard.setPage(PackageManagerCore::LicenseCheck, licencePage);
        PackageManagerPage *ready = nullptr;
        if (!licencePageLast) {
            ready = new PackageManagerPage(&core);
            wizard.setPage(PackageManagerCore::ReadyForInstallation, ready);
        }
        // The page is asked directly, without showing or starting the wizard, so the answer comes
        // from the components and the pages set above alone.
        QCOMPARE(selection->nextId(), expected);
        // Pages elsewhere keep the toolkit's order.
        QCOMPARE(licencePage->nextId(),
            licencePageLast ? -1 : int(PackageManagerCore::ReadyForInstallation));
        if (ready)
            QCOMPARE(ready->nextId(), -1);
    }

    // The hooks are called by hand here, with no wizard around the page, so a signal counted by
    // the spies could only come from the hooks.
    void hooks_areEmptyInTheBase()
    {
        PackageManagerCore core;
        PackageManagerPage page(&core);
        QSignalSpy entered(&page, &PackageManagerPage::entered);
        QSignalSpy left(&page, &PackageManagerPage::left);
        page.entering();
        page.leaving();
        // The wizard emits the signals after the hooks; the hooks themselves emit nothing.
        QCOMPARE(entered.count(), 0);
        QCOMPARE(left.count(), 0);
    }
};

// Creates the QApplication that the widgets need and runs the tests. The moc output is included
// below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_PackageManagerPage)
#include "tst_packagemanagerpage.moc"
