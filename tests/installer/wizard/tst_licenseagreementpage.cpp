#include "artefacts.h"
#include "localfilebait.h"
#include "logcapture.h"
#include "testwizard.h"

#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/wizard/desktopseams.h"
#include "installer/wizard/licenseagreementpage.h"
#include "installer/wizard/packagemanagerpagefactory.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextCursor>
#include <QtTest>

#include <memory>

using Nuvex::Component;
using Nuvex::LicenseAgreementPage;
using Nuvex::PackageManagerCore;
namespace DesktopSeams = Nuvex::DesktopSeams;

namespace {

const QString singularSubTitle = QStringLiteral(
    "Please read the following license agreement. You must accept the terms contained in this "
    "agreement before continuing with the installation.");
const QString pluralSubTitle = QStringLiteral(
    "Please read the following license agreements. You must accept the terms contained in these "
    "agreements before continuing with the installation.");

// One licence of a component: its name, its text and its priority (none when empty).
struct License
{
    QString name;
    QString text;
    QString priority;
};

// Gives the component the licences, each read from a file of the folder as a repository's
// licences are.
void loadLicenses(Component *component, const QString &folder, const QList<License> &licenses)
{
    QHash<QString, QVariant> hash;
    for (const License &license : licenses) {
        const QString fileName = component->name() + QLatin1Char('-')
            + QString::number(qHash(license.name + license.text)) + QStringLiteral(".txt");
        QFile file(folder + QLatin1Char('/') + fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(license.text.toUtf8());
        QVariantMap values;
        values.insert(QStringLiteral("file"), fileName);
        if (!license.priority.isEmpty())
            values.insert(QStringLiteral("priority"), license.priority);
        hash.insert(license.name, values);
    }
    component->loadLicenses(folder + QLatin1Char('/'), hash);
}

Component *addComponent(PackageManagerCore *core, const QString &folder, const QString &name,
    const QList<License> &licenses, bool checked = true)
{
    auto *component = new Component(core);
    component->setValue(QStringLiteral("Name"), name);
    component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
    component->setUninstalled();
    component->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    loadLicenses(component, folder, licenses);
    core->appendRootComponent(component);
    return component;
}

// A wizard with the real licence page between two plain pages.
std::unique_ptr<TestWizard> makeWizard(PackageManagerCore *core)
{
    auto wizard = std::make_unique<TestWizard>(core, TestWizard::NoPages);
    wizard->setPage(PackageManagerCore::ComponentSelection,
        new TestWizardPage(core, QStringLiteral("ComponentSelectionPage")));
    wizard->setPage(PackageManagerCore::LicenseCheck, new LicenseAgreementPage(core));
    wizard->setPage(PackageManagerCore::ReadyForInstallation,
        new TestWizardPage(core, QStringLiteral("ReadyForInstallationPage")));
    return wizard;
}

LicenseAgreementPage *licensePage(const TestWizard &wizard)
{
    return qobject_cast<LicenseAgreementPage *>(wizard.page(PackageManagerCore::LicenseCheck));
}

template <typename T>
T *child(const TestWizard &wizard, const char *name)
{
    return licensePage(wizard)->findChild<T *>(QLatin1String(name));
}

QStringList entryNames(const QListWidget *list)
{
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names.append(list->item(i)->text());
    return names;
}

void keepScreenshot(QWidget *widget, const QString &name)
{
    QString fileName = QStringLiteral("licenseagreementpage-") + name;
    fileName.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]+")), QStringLiteral("-"));
    QVERIFY(widget->grab().save(TestArtefacts::path(fileName + QLatin1String(".png"))));
}

// Records what reaches the desktop's own URL handlers, which nothing in these tests may reach.
class DesktopHandler : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void handle(const QUrl &url) { urls.append(url); }
};

// Answers in place of the desktop while it exists.
class UrlRecorder
{
public:
    UrlRecorder()
    {
        m_previous = DesktopSeams::setUrlOpener([this](const QUrl &url) {
            urls.append(url);
            return true;
        });
    }
    ~UrlRecorder() { DesktopSeams::setUrlOpener(m_previous); }

    QList<QUrl> urls;

private:
    DesktopSeams::UrlOpener m_previous;
};

} // namespace

class tst_LicenseAgreementPage : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_temp;
    DesktopHandler m_desktop;

private slots:
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        for (const char *scheme : { "http", "https", "mailto", "file", "foo" })
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &m_desktop, "handle");
    }

    void cleanupTestCase()
    {
        for (const char *scheme : { "http", "https", "mailto", "file", "foo" })
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        QVERIFY(m_desktop.urls.isEmpty());
    }

    void construction_namesAndLayout()
    {
        PackageManagerCore core;
        LicenseAgreementPage page(&core);
        QCOMPARE(page.objectName(), QStringLiteral("LicenseAgreementPage"));
        QVERIFY(page.title().contains(QStringLiteral("License Agreement")));
        auto *list = page.findChild<QListWidget *>(QStringLiteral("LicenseListWidget"));
        auto *browser = page.findChild<QTextBrowser *>(QStringLiteral("LicenseTextBrowser"));
        auto *box = page.findChild<QCheckBox *>(QStringLiteral("AcceptLicenseCheckBox"));
        auto *label = page.findChild<QLabel *>(QStringLiteral("AcceptLicenseLabel"));
        QVERIFY(list && browser && box && label);
        QVERIFY(box->text().isEmpty());
        QCOMPARE(box->shortcut(), QKeySequence(QStringLiteral("Alt+A")));
        QVERIFY(browser->isReadOnly());
        QVERIFY(!browser->openLinks());
        QVERIFY(label->wordWrap());
        auto *splitter = qobject_cast<QSplitter *>(list->parentWidget());
        QVERIFY(splitter);
        QCOMPARE(splitter->orientation(), Qt::Vertical);
        QVERIFY(!splitter->childrenCollapsible());
        QCOMPARE(splitter->indexOf(list), 0);
        QCOMPARE(splitter->indexOf(browser), 1);
        QVERIFY(!page.isComplete());
    }

    // The entries come grouped by priority, highest priority text first; within a group by
    // name, ignoring case; a name brought twice keeps the text of the first component to be
    // installed.
    void entering_listsLicenses_data()
    {
        QTest::addColumn<QStringList>("components"); // component:licence:priority per licence
        QTest::addColumn<QStringList>("expectedNames");
        QTest::addColumn<QString>("expectedFirstText");

        QTest::newRow("one licence")
            << QStringList { QStringLiteral("A:Only:") } << QStringList { QStringLiteral("Only") }
            << QStringLiteral("Only from A");
        QTest::newRow("same name twice")
            << QStringList { QStringLiteral("A:Shared:"), QStringLiteral("B:Shared:") }
            << QStringList { QStringLiteral("Shared") } << QStringLiteral("Shared from A");
        QTest::newRow("priorities")
            << QStringList { QStringLiteral("A:low:1"), QStringLiteral("A:none:"),
                   QStringLiteral("B:high:2") }
            << QStringList { QStringLiteral("high"), QStringLiteral("low"), QStringLiteral("none") }
            << QStringLiteral("high from B");
        QTest::newRow("priorities compare as text")
            << QStringList { QStringLiteral("A:ten:10"), QStringLiteral("A:nine:9") }
            << QStringList { QStringLiteral("nine"), QStringLiteral("ten") }
            << QStringLiteral("nine from A");
        QTest::newRow("names ignore case") << QStringList { QStringLiteral("A:beta:"),
            QStringLiteral("A:Alpha:"), QStringLiteral("A:gamma:") }
                                           << QStringList { QStringLiteral("Alpha"),
                                                  QStringLiteral("beta"), QStringLiteral("gamma") }
                                           << QStringLiteral("Alpha from A");
        QTest::newRow("no licence")
            << QStringList { QStringLiteral("A::") } << QStringList() << QString();
    }

    void entering_listsLicenses()
    {
        QFETCH(QStringList, components);
        QFETCH(QStringList, expectedNames);
        QFETCH(QString, expectedFirstText);

        QTemporaryDir folder;
        PackageManagerCore core;
        QMap<QString, QList<License>> licenses;
        for (const QString &entry : qAsConst(components)) {
            const QStringList parts = entry.split(QLatin1Char(':'));
            QList<License> &list = licenses[parts.at(0)];
            if (!parts.at(1).isEmpty())
                list.append({ parts.at(1), parts.at(1) + QStringLiteral(" from ") + parts.at(0),
                    parts.at(2) });
        }
        for (auto it = licenses.cbegin(); it != licenses.cend(); ++it)
            addComponent(&core, folder.path(), it.key(), it.value());

        auto wizard = makeWizard(&core);
        // Without a licence the page before skips this page; it is shown as the start page then.
        if (expectedNames.isEmpty())
            wizard->setStartId(PackageManagerCore::LicenseCheck);
        wizard->show();
        wizard->restart();
        if (!expectedNames.isEmpty())
            wizard->next();
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::LicenseCheck));
        LicenseAgreementPage *page = licensePage(*wizard);
        const auto *list = child<QListWidget>(*wizard, "LicenseListWidget");
        QCOMPARE(entryNames(list), expectedNames);
        for (int i = 0; i < list->count(); ++i) {
            QVERIFY(list->item(i)
                        ->data(Qt::UserRole)
                        .toString()
                        .startsWith(list->item(i)->text() + QStringLiteral(" from ")));
        }
        QCOMPARE(list->isVisibleTo(page), expectedNames.size() > 1);
        QCOMPARE(
            child<QTextBrowser>(*wizard, "LicenseTextBrowser")->toPlainText(), expectedFirstText);
        const bool one = expectedNames.size() == 1;
        QVERIFY(page->subTitle().contains(one ? singularSubTitle : pluralSubTitle));
        QCOMPARE(child<QLabel>(*wizard, "AcceptLicenseLabel")->text(),
            one ? QStringLiteral("I accept the license.")
                : QStringLiteral("I accept the licenses."));
        // The core's collection is only for building the list.
        QVERIFY(core.sortedLicenses().isEmpty());
        keepScreenshot(wizard.get(), QString::fromLatin1(QTest::currentDataTag()));

        // Next follows the box.
        QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled());
        child<QCheckBox>(*wizard, "AcceptLicenseCheckBox")->click();
        QVERIFY(wizard->button(QWizard::NextButton)->isEnabled());
    }

    void currentItemChanged_showsTheEntrysText()
    {
        QTemporaryDir folder;
        PackageManagerCore core;
        addComponent(&core, folder.path(), QStringLiteral("A"),
            { { QStringLiteral("first"), QStringLiteral("<b>first text</b>"), QString() },
                { QStringLiteral("second"), QStringLiteral("second text"), QString() } });
        auto wizard = makeWizard(&core);
        wizard->show();
        wizard->restart();
        wizard->next();
        auto *list = child<QListWidget>(*wizard, "LicenseListWidget");
        auto *browser = child<QTextBrowser>(*wizard, "LicenseTextBrowser");
        QCOMPARE(browser->toPlainText(), QStringLiteral("first text"));
        list->setCurrentRow(1);
        QCOMPARE(browser->toPlainText(), QStringLiteral("second text"));
        list->setCurrentItem(nullptr);
        QCOMPARE(browser->toPlainText(), QStringLiteral("second text"));
    }

    // A tick accepts the licences shown at that moment. Coming back to the same licences finds
    // it still checked; any other set of licences (added, dropped or with another text) must be
    // accepted anew.
    void entering_keepsConsentOnlyForTheSameLicenses_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("stillAccepted");
        QTest::newRow("nothing changed") << QString() << true;
        QTest::newRow("licensed component selected") << QStringLiteral("select") << false;
        QTest::newRow("licensed component deselected") << QStringLiteral("deselect") << false;
        QTest::newRow("licence text changed") << QStringLiteral("text") << false;
        QTest::newRow("unlicensed component selected") << QStringLiteral("unlicensed") << true;
    }

    void entering_keepsConsentOnlyForTheSameLicenses()
    {
        QFETCH(QString, change);
        QFETCH(bool, stillAccepted);

        QTemporaryDir folder;
        PackageManagerCore core;
        Component *a = addComponent(&core, folder.path(), QStringLiteral("A"),
            { { QStringLiteral("Licence A"), QStringLiteral("terms of A"), QString() } });
        Component *b = addComponent(&core, folder.path(), QStringLiteral("B"),
            { { QStringLiteral("Licence B"), QStringLiteral("terms of B"), QString() } },
            change == QLatin1String("deselect"));
        Component *c = addComponent(&core, folder.path(), QStringLiteral("C"), {}, false);
        auto wizard = makeWizard(&core);
        wizard->show();
        wizard->restart();
        wizard->next();
        auto *box = child<QCheckBox>(*wizard, "AcceptLicenseCheckBox");
        box->click();
        QVERIFY(box->isChecked());
        wizard->back();

        if (change == QLatin1String("select"))
            b->setCheckState(Qt::Checked);
        else if (change == QLatin1String("deselect"))
            b->setCheckState(Qt::Unchecked);
        else if (change == QLatin1String("unlicensed"))
            c->setCheckState(Qt::Checked);
        else if (change == QLatin1String("text"))
            loadLicenses(a, folder.path(),
                { { QStringLiteral("Licence A"), QStringLiteral("new terms of A"), QString() } });
        core.componentsToInstallNeedsRecalculation();

        wizard->next();
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::LicenseCheck));
        QCOMPARE(box->isChecked(), stillAccepted);
        QCOMPARE(licensePage(*wizard)->isComplete(), stillAccepted);
        QCOMPARE(wizard->button(QWizard::NextButton)->isEnabled(), stillAccepted);
        keepScreenshot(wizard.get(), QStringLiteral("consent-") + QTest::currentDataTag());

        // Accepting what is shown now holds for it in turn.
        if (!stillAccepted) {
            box->click();
            wizard->back();
            wizard->next();
            QVERIFY(box->isChecked());
        }
    }

    // Licence texts come from repositories: only web and mail links go to the desktop, and the
    // browser keeps showing the licence.
    void links_onlyWebAndMailAreOpened_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << QStringLiteral("https://example.org/terms") << true;
        QTest::newRow("http") << QStringLiteral("http://example.org/terms") << true;
        QTest::newRow("mailto") << QStringLiteral("mailto:legal@example.org") << true;
        QTest::newRow("HTTPS upper case") << QStringLiteral("HTTPS://example.org/terms") << true;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("custom scheme") << QStringLiteral("foo:run-something") << false;
        QTest::newRow("relative") << QStringLiteral("terms.html") << false;
    }

    void links_onlyWebAndMailAreOpened()
    {
        QFETCH(QString, url);
        QFETCH(bool, opened);

        QTemporaryDir folder;
        PackageManagerCore core;
        const QString text = QStringLiteral("<p><a href=\"%1\">Read the terms</a> carefully.</p>")
                                 .arg(url.toHtmlEscaped());
        addComponent(&core, folder.path(), QStringLiteral("A"),
            { { QStringLiteral("Linked"), text, QString() } });
        auto wizard = makeWizard(&core);
        wizard->show();
        wizard->restart();
        wizard->next();
        auto *browser = child<QTextBrowser>(*wizard, "LicenseTextBrowser");
        const QString shown = browser->toPlainText();
        QVERIFY(shown.startsWith(QLatin1String("Read the terms")));

        UrlRecorder recorder;
        LogCapture log("tolv.installer.installlog");
        QTextCursor cursor(browser->document());
        cursor.setPosition(2);
        const QPoint onLink = browser->cursorRect(cursor).center();
        QTest::mouseClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier, onLink);

        if (opened) {
            QCOMPARE(recorder.urls.size(), 1);
            QCOMPARE(recorder.urls.first().toString(QUrl::None).toLower(), url.toLower());
        } else {
            QVERIFY(recorder.urls.isEmpty());
            QVERIFY2(log.contains(QStringLiteral("Ignoring the link")),
                qPrintable(log.lines().join(QLatin1Char('\n'))));
        }
        QCOMPARE(browser->toPlainText(), shown);
        QVERIFY(m_desktop.urls.isEmpty());
    }

    // Licence texts come from repositories: local files they name, as images, backgrounds or
    // style sheets, are neither read nor shown, and the words of the licence are.
    void licenseText_readsNoLocalFile_data() { addLocalFileBaitRows(); }

    void licenseText_readsNoLocalFile()
    {
        QFETCH(QString, html);
        LocalFileBait bait;
        QVERIFY(bait.isValid());
        html = baited(html, bait);

        QTemporaryDir folder;
        PackageManagerCore core;
        addComponent(&core, folder.path(), QStringLiteral("A"),
            { { QStringLiteral("Baited"), html, QString() } });
        auto wizard = makeWizard(&core);
        wizard->show();
        wizard->restart();
        wizard->next();
        auto *browser = child<QTextBrowser>(*wizard, "LicenseTextBrowser");
        QVERIFY(browser->grab().size().isValid());

        QVERIFY(browser->toPlainText().contains(QLatin1String("Terms")));
        QVERIFY(browser->toPlainText().contains(QLatin1String("apply.")));
        QVERIFY(!bait.imageWasOpened());
        QVERIFY(!bait.fifoWasOpened());
        for (const QString &path : { bait.imagePath(), bait.fifoPath() }) {
            for (const QUrl &name : { QUrl(path), QUrl::fromLocalFile(path) }) {
                QVERIFY(browser->document()->resource(QTextDocument::ImageResource, name).isNull());
            }
        }
        QVERIFY(!bait.imageWasOpened());
        QVERIFY(!bait.fifoWasOpened());
    }

    // Images compiled into the program are what repository text may still show.
    void licenseText_showsImagesOfTheProgram_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("resource path") << QStringLiteral(":/install.png");
        QTest::newRow("qrc URL") << QStringLiteral("qrc:/install.png");
    }

    void licenseText_showsImagesOfTheProgram()
    {
        QFETCH(QString, name);
        Q_INIT_RESOURCE(installerresources);

        QTemporaryDir folder;
        PackageManagerCore core;
        addComponent(&core, folder.path(), QStringLiteral("A"),
            { { QStringLiteral("Pictured"),
                QStringLiteral("<p>Terms <img src=\"%1\"> apply.</p>").arg(name), QString() } });
        auto wizard = makeWizard(&core);
        wizard->show();
        wizard->restart();
        wizard->next();
        auto *browser = child<QTextBrowser>(*wizard, "LicenseTextBrowser");
        QVERIFY(browser->grab().size().isValid());
        const QVariant image
            = browser->document()->resource(QTextDocument::ImageResource, QUrl(name));
        QCOMPARE(image.userType(), int(QMetaType::QImage));
        QVERIFY(!image.value<QImage>().isNull());
    }

    // Releasing the mouse over the label beside the box clicks the box: the press alone does
    // nothing, each release toggles once with the box's own signals, and Next follows.
    void clickForwarder_releaseOnLabelClicksTheBox()
    {
        PackageManagerCore core;
        auto wizard = makeWizard(&core);
        wizard->setStartId(PackageManagerCore::LicenseCheck);
        wizard->show();
        wizard->restart();
        auto *box = child<QCheckBox>(*wizard, "AcceptLicenseCheckBox");
        auto *label = child<QLabel>(*wizard, "AcceptLicenseLabel");
        QSignalSpy toggled(box, &QAbstractButton::toggled);
        QSignalSpy clicked(box, &QAbstractButton::clicked);
        QSignalSpy complete(licensePage(*wizard), &QWizardPage::completeChanged);

        QTest::mousePress(label, Qt::LeftButton);
        QVERIFY(!box->isChecked());
        QCOMPARE(toggled.count(), 0);

        QTest::mouseRelease(label, Qt::LeftButton);
        QVERIFY(box->isChecked());
        QCOMPARE(toggled.count(), 1);
        QCOMPARE(clicked.count(), 1);
        QVERIFY(complete.count() >= 1);
        QVERIFY(wizard->button(QWizard::NextButton)->isEnabled());

        QTest::mouseClick(label, Qt::LeftButton);
        QVERIFY(!box->isChecked());
        QCOMPARE(toggled.count(), 2);
        QCOMPARE(clicked.count(), 2);
        QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled());
    }

    void clickForwarder_belongsToTheButton()
    {
        QCheckBox box;
        auto *forwarder = new LicenseAgreementPage::ClickForwarder(&box);
        QCOMPARE(forwarder->parent(), &box);
        QVERIFY(QByteArray(forwarder->metaObject()->className())
                    .endsWith("LicenseAgreementPage::ClickForwarder"));
        QLabel label;
        label.installEventFilter(forwarder);
        QTest::mouseRelease(&label, Qt::LeftButton);
        QVERIFY(box.isChecked());
        // Other events still reach the label.
        label.setText(QStringLiteral("still a label"));
        QCOMPARE(label.text(), QStringLiteral("still a label"));
    }

    void shortcut_togglesTheBox()
    {
        PackageManagerCore core;
        auto wizard = makeWizard(&core);
        wizard->setStartId(PackageManagerCore::LicenseCheck);
        wizard->show();
        wizard->restart();
        wizard->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(wizard.get(), Deadline::Hang));
        auto *box = child<QCheckBox>(*wizard, "AcceptLicenseCheckBox");
        QTest::keyClick(wizard.get(), Qt::Key_A, Qt::AltModifier);
        // A shortcut animates the click, which lands a moment later.
        QTRY_VERIFY(box->isChecked());
        QVERIFY(wizard->button(QWizard::NextButton)->isEnabled());
    }

    void desktopSeams_replacementsAnswerAndRestore()
    {
        const auto previousDirectory = DesktopSeams::setDirectoryChooser(
            [](QWidget *, const QString &caption, const QString &start) {
                return caption + QLatin1Char('|') + start;
            });
        QVERIFY(!previousDirectory);
        QCOMPARE(DesktopSeams::chooseDirectory(
                     nullptr, QStringLiteral("Pick"), QStringLiteral("/start")),
            QStringLiteral("Pick|/start"));
        QVERIFY(DesktopSeams::setDirectoryChooser(previousDirectory));

        const auto previousFile = DesktopSeams::setFileChooser(
            [](QWidget *, const QString &, const QString &start, const QString &filter) {
                return start + QLatin1Char('|') + filter;
            });
        QVERIFY(!previousFile);
        QCOMPARE(DesktopSeams::chooseFile(
                     nullptr, QString(), QStringLiteral("/s"), QStringLiteral("*.xml")),
            QStringLiteral("/s|*.xml"));
        QVERIFY(DesktopSeams::setFileChooser(previousFile));
    }

    // No page is registered in the factory by default.
    void pageFactory_yieldsNoPage()
    {
        PackageManagerCore core;
        auto &factory = Nuvex::PackageManagerPageFactory::instance();
        QCOMPARE(&factory, &Nuvex::PackageManagerPageFactory::instance());
        for (const int id : { int(PackageManagerCore::Introduction),
                 int(PackageManagerCore::LicenseCheck), int(PackageManagerCore::End), 0, -1 }) {
            QVERIFY(!factory.containsProduct(id));
            QVERIFY(!factory.create(id, &core));
        }
    }
};

QTEST_MAIN(tst_LicenseAgreementPage)

#include "tst_licenseagreementpage.moc"
