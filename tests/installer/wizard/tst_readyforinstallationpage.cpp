/*
 * Runs the wizard's ready page against a real PackageManagerCore and checks what the user sees
 * just before the work starts. A test first sets up the core with its product name, target
 * directory, components and run mode, then builds a ReadyWizard around it and calls enter(), which
 * makes the page work out its texts and checks. The results are read from the page's message
 * label, its details browser and the Commit button. The core must be declared before the
 * ReadyWizard, since the pages keep working with it until the wizard is destroyed.
 */
#include "../../helpers/testwizard.h"
#include "../../helpers/verbosity.h"
#include "localfilebait.h"

#include "installer/components/component.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/system/loggingutils.h"
#include "installer/wizard/readyforinstallationpage.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>

using namespace Nuvex;

namespace {

// Builds a component with a fixed version and a size of 1000, and registers it as a root component
// of the core. By default it is uninstalled and checked, so it counts as something to install. A
// test that needs another size sets it afterwards and must then ask the core to recalculate.
Component *addComponent(PackageManagerCore *core, const QString &name,
    const QString &dependencies = QString(), bool installed = false, bool checked = true)
{
    auto *component = new Component(core);
    component->setValue(QStringLiteral("Name"), name);
    component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
    component->setValue(QStringLiteral("UncompressedSize"), QStringLiteral("1000"));
    if (!dependencies.isEmpty())
        component->setValue(QStringLiteral("Dependencies"), dependencies);
    if (installed) {
        // An installed component carries an installed version equal to the offered one, so the two
        // do not differ.
        component->setValue(QStringLiteral("InstalledVersion"), QStringLiteral("1.0"));
        component->setInstalled();
    } else {
        component->setUninstalled();
    }
    component->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    core->appendRootComponent(component);
    return component;
}

// A wizard with a plain page before and after the real ready page.
struct ReadyWizard
{
    // Builds the pages around the given core and shows the wizard, which starts it on the
    // introduction page. The window has to be shown here because tests ask isVisible() of the
    // details browser, and that is false for any child of a hidden window.
    explicit ReadyWizard(PackageManagerCore *core)
        : wizard(core, TestWizard::NoPages)
    {
        wizard.setPage(PackageManagerCore::Introduction,
            new TestWizardPage(core, QStringLiteral("IntroductionPage")));
        page = new ReadyForInstallationPage(core);
        wizard.setPage(PackageManagerCore::ReadyForInstallation, page);
        wizard.setPage(PackageManagerCore::PerformInstallation,
            new TestWizardPage(core, QStringLiteral("PerformInstallationPage"), true));
        wizard.show();
    }

    // Moves forward from the introduction page. QWizard initialises the page it enters within
    // next(), so the message, title and buttons can be read as soon as this returns. It can be
    // called again after going back.
    void enter()
    {
        wizard.next();
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::ReadyForInstallation));
    }

    QString message() const
    {
        // The widgets are looked up by object name, so renaming them in the page breaks these
        // helpers as well as the construction test.
        return page->findChild<QLabel *>(QStringLiteral("MessageLabel"))->text();
    }
    QTextBrowser *details() const
    {
        return page->findChild<QTextBrowser *>(QStringLiteral("TaskDetailsBrowser"));
    }
    QAbstractButton *commit() const { return wizard.button(QWizard::CommitButton); }

    TestWizard wizard;
    // Not owned here: setPage() hands the page to the wizard, which deletes it.
    ReadyForInstallationPage *page = nullptr;
};

// Switches the core to the named run mode. A name that matches none of the three comparisons
// selects the installer, which is how the "installer" rows get there.
void setMode(PackageManagerCore *core, const QString &mode)
{
    if (mode == QLatin1String("packagemanager"))
        core->setPackageManager();
    else if (mode == QLatin1String("updater"))
        core->setUpdater();
    else if (mode == QLatin1String("uninstaller"))
        core->setUninstaller();
    else
        core->setInstaller();
}

} // namespace

class tst_ReadyForInstallationPage : public QObject
{
    Q_OBJECT

private slots:
    void construction_namesAndLayouts()
    {
        PackageManagerCore core;
        ReadyForInstallationPage page(&core);
        QCOMPARE(page.objectName(), QStringLiteral("ReadyForInstallationPage"));
        // On a commit page QWizard offers the Commit button in place of Next, and the user cannot
        // come back once it has been pressed.
        QVERIFY(page.isCommitPage());
        QVERIFY(page.findChild<QLabel *>(QStringLiteral("MessageLabel")));
        QTextBrowser *browser
            = page.findChild<QTextBrowser *>(QStringLiteral("TaskDetailsBrowser"));
        QVERIFY(browser);
        QVERIFY(browser->isReadOnly());
        // Uses isHidden() because the page itself is not shown: isVisible() would be false for
        // every child, while this tells that the browser was hidden explicitly.
        QVERIFY(browser->isHidden());
        QCOMPARE(browser->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        for (const char *name : { "BaseLayout", "TopLayout", "BottomLayout" })
            QVERIFY2(page.findChild<QLayout *>(QLatin1String(name)), name);
        QCOMPARE(page.pageListTitle(), QStringLiteral("Ready to Install"));
    }

    void entering_textsPerRunMode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("listTitle");
        QTest::addColumn<QString>("commit");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");

        QTest::newRow("installer")
            << "installer"
            << "Ready to Install"
            << "&Install"
            << "Ready to Install"
            << "Setup is now ready to begin installing Prod on your computer.";
        // The package manager and the updater share their texts, so the next two rows differ only
        // in the mode.
        QTest::newRow("packagemanager")
            << "packagemanager"
            << "Ready to Update"
            << "U&pdate"
            << "Ready to Update Packages"
            << "Setup is now ready to begin updating your installation.";
        QTest::newRow("updater") << "updater"
                                 << "Ready to Update"
                                 << "U&pdate"
                                 << "Ready to Update Packages"
                                 << "Setup is now ready to begin updating your installation.";
    }

    // The run-mode text is followed by the space verdict; leaving gives the Commit button its
    // default text back.
    void entering_textsPerRunMode()
    {
        QFETCH(QString, mode);
        QFETCH(QString, listTitle);
        QFETCH(QString, commit);
        QFETCH(QString, title);
        QFETCH(QString, message);

        QTemporaryDir target;
        PackageManagerCore core;
        core.setValue(QStringLiteral("ProductName"), QStringLiteral("Prod"));
        core.setValue(QStringLiteral("TargetDir"), target.path());
        // Switches off the comparison with the free space, so the result does not depend on the
        // machine's disk. The message still states the space needed, which is checked below.
        core.setCheckAvailableSpace(false);
        addComponent(&core, QStringLiteral("A"));
        setMode(&core, mode);

        ReadyWizard ready(&core);
        // The list title already fits the run mode before the page has been entered.
        QCOMPARE(ready.page->pageListTitle(), listTitle);
        ready.enter();
        QCOMPARE(ready.commit()->text(), commit);
        // The title is rich text. Matching from the closing bracket of one tag to the opening
        // bracket of the next compares the whole text, so "Ready to Update" alone would not pass
        // for "Ready to Update Packages".
        QVERIFY2(ready.page->title().contains(QLatin1Char('>') + title + QLatin1Char('<')),
            qPrintable(ready.page->title()));
        QVERIFY2(
            ready.message().startsWith(message + QLatin1Char(' ')), qPrintable(ready.message()));
        QVERIFY2(ready.message().contains(QStringLiteral("of disk space.")),
            qPrintable(ready.message()));
        QVERIFY(ready.page->isComplete());
        QVERIFY(ready.commit()->isEnabled());

        ready.wizard.back();
        QCOMPARE(ready.wizard.currentId(), int(PackageManagerCore::Introduction));
        // A page without a button text of its own reports the wizard's, so equality shows that
        // leaving removed the text set for the run mode.
        QCOMPARE(ready.page->buttonText(QWizard::CommitButton),
            ready.wizard.defaultButtonText(QWizard::CommitButton));
    }

    void entering_resolutionDecidesDetailsAndCompleteness_data()
    {
        QTest::addColumn<bool>("resolvable");
        QTest::addColumn<bool>("verbose");
        QTest::addColumn<bool>("detailsShown");

        // The details are shown when the run is verbose or the resolution fails; only a quiet
        // success keeps them hidden.
        QTest::newRow("quiet success") << true << false << false;
        QTest::newRow("verbose success") << true << true << true;
        QTest::newRow("quiet failure") << false << false << true;
        QTest::newRow("verbose failure") << false << true << true;
    }

    void entering_resolutionDecidesDetailsAndCompleteness()
    {
        QFETCH(bool, resolvable);
        QFETCH(bool, verbose);
        QFETCH(bool, detailsShown);

        QTemporaryDir target;
        PackageManagerCore core;
        // Needed for the failure rows: with unstable components allowed, the missing dependency
        // would not have to stop the installation.
        core.settings().setAllowUnstableComponents(false);
        core.setValue(QStringLiteral("TargetDir"), target.path());
        core.setCheckAvailableSpace(false);
        // No component named "Gone" is ever added, so a dependency on it cannot be resolved.
        addComponent(&core, QStringLiteral("A"), resolvable ? QString() : QStringLiteral("Gone"));

        // Created before the wizard and alive until the test returns, so the chosen verbosity
        // covers entering the page and all checks.
        const Verbose raised(verbose);
        ReadyWizard ready(&core);
        ready.enter();
        QCOMPARE(ready.details()->isVisible(), detailsShown);
        QCOMPARE(ready.page->isComplete(), resolvable);
        QCOMPARE(ready.commit()->isEnabled(), resolvable);
        // The text is read whether or not the browser is visible: after a quiet success the
        // summary is filled in but stays hidden.
        const QString shown = ready.details()->toPlainText();
        if (resolvable)
            QVERIFY2(shown.contains(QLatin1String("A")), qPrintable(shown));
        else
            QVERIFY2(shown.contains(QLatin1String("Cannot resolve all dependencies.")),
                qPrintable(shown));
    }

    // What the disk cannot hold replaces the run-mode text and blocks the Commit button; the
    // summary stays hidden in a quiet run.
    void entering_tooLittleSpaceReplacesTheText()
    {
        QTemporaryDir target;
        PackageManagerCore core;
        core.setValue(QStringLiteral("ProductName"), QStringLiteral("Prod"));
        core.setValue(QStringLiteral("TargetDir"), target.path());
        core.setCheckAvailableSpace(true);
        Component *huge = addComponent(&core, QStringLiteral("Huge"));
        // Replaces the 1000 set by addComponent(). The number is far beyond a real disk, yet still
        // below the signed 64-bit limit of about 9.2e18, so it does not overflow.
        huge->setValue(QStringLiteral("UncompressedSize"), QStringLiteral("900000000000000000"));
        // The size changed after the component was added, so the core has to be told to drop the
        // selection it may have worked out already.
        core.componentsToInstallNeedsRecalculation();

        ReadyWizard ready(&core);
        ready.enter();
        // Asks the core directly and receives its explanation through the reference argument, so
        // the page's text is compared with the core's own.
        QString expected;
        QVERIFY(!core.checkAvailableSpace(expected));
        QVERIFY(!expected.isEmpty());
        // The free space may change between the two checks on a shared disk; the verdict
        // does not.
        QCOMPARE(ready.message().section(QLatin1Char('.'), 0, 0),
            expected.section(QLatin1Char('.'), 0, 0));
        QVERIFY2(ready.message().startsWith(QLatin1String("Not enough disk space")),
            qPrintable(ready.message()));
        QVERIFY(!ready.message().contains(QLatin1String("Setup is now ready")));
        QVERIFY(!ready.page->isComplete());
        QVERIFY(!ready.commit()->isEnabled());
        QVERIFY(!ready.details()->isVisible());

        // Back, a smaller selection, forward again: everything is worked out anew.
        ready.wizard.back();
        // "Huge" stays in the core and is only deselected; the space check must therefore follow
        // the selection and not the list of components. As before, the change needs a
        // recalculation.
        huge->setCheckState(Qt::Unchecked);
        addComponent(&core, QStringLiteral("Small"));
        core.componentsToInstallNeedsRecalculation();
        ready.enter();
        QVERIFY2(ready.message().startsWith(QStringLiteral(
                     "Setup is now ready to begin installing Prod on your computer. ")),
            qPrintable(ready.message()));
        QVERIFY(ready.page->isComplete());
    }

    // Neither the product name nor the folder may add markup to the warning.
    void entering_uninstallerSkipsTheChecks_data()
    {
        QTest::addColumn<QString>("productName");
        QTest::addColumn<QString>("folderName");

        QTest::newRow("plain") << "Prod"
                               << "install";
        // Both names hold characters that HTML reads as markup. In the message the product must
        // appear as "A&lt;b&gt;B&lt;/b&gt;" and the folder must end in "x&amp;y&lt;i&gt;".
        QTest::newRow("markup") << "A<b>B</b>"
                                << "x&y<i>";
    }

    void entering_uninstallerSkipsTheChecks()
    {
        QFETCH(QString, productName);
        QFETCH(QString, folderName);

        QTemporaryDir parent;
        // QTemporaryDir makes up its own name, so a folder with a chosen name has to be created
        // inside it.
        const QString target = parent.filePath(folderName);
        QVERIFY(QDir().mkpath(target));
        PackageManagerCore core;
        core.setValue(QStringLiteral("ProductName"), productName);
        core.setValue(QStringLiteral("TargetDir"), target);
        core.setCheckAvailableSpace(true);
        // Would fail both checks if they ran.
        core.settings().setAllowUnstableComponents(false);
        Component *huge = addComponent(&core, QStringLiteral("Huge"), QStringLiteral("Gone"));
        huge->setValue(QStringLiteral("UncompressedSize"), QStringLiteral("900000000000000000"));
        core.setUninstaller();

        // A verbose run would show the details browser after a resolution, whether it succeeded or
        // failed. That makes the hidden browser below a sign that no resolution took place.
        const Verbose raised(true);
        ReadyWizard ready(&core);
        QCOMPARE(ready.page->pageListTitle(), QStringLiteral("Ready to Uninstall"));
        ready.enter();
        QVERIFY(ready.page->isComplete());
        QVERIFY(ready.commit()->isEnabled());
        QCOMPARE(ready.commit()->text(), QStringLiteral("U&ninstall"));
        QVERIFY(ready.page->title().contains(QLatin1String(">Ready to Uninstall<")));
        QVERIFY(!ready.details()->isVisible());
        // The message itself is markup, with a line break and a red warning, so only the inserted
        // values are escaped. Both go into a single arg() call, which keeps a "%2" inside the
        // product name from being taken for a placeholder.
        const QString expected
            = QStringLiteral("Setup is now ready to begin removing %1 from your computer.<br>"
                             "<font color=\"red\">The program directory %2 will be deleted "
                             "completely</font>, including all content in that directory!")
                  .arg(productName.toHtmlEscaped(),
                      QDir::toNativeSeparators(QFileInfo(target).absoluteFilePath())
                          .toHtmlEscaped());
        QCOMPARE(ready.message(), expected);
    }

    // The product name comes from the configuration: in the installer's message it is text,
    // whatever markup it holds, and a file it names is not read.
    void entering_installerShowsTheProductNameAsText_data()
    {
        QTest::addColumn<QString>("productName");
        QTest::newRow("plain") << "Prod";
        QTest::newRow("bold") << "A<b>B</b>";
        // The reader must see the characters "&amp;" and "&lt;" as written; decoding them to "&"
        // and "<" would be a failure.
        QTest::newRow("entities") << "A &amp; B &lt;";
        QTest::newRow("image") << "P<img src=\"FIFO\">";
    }

    void entering_installerShowsTheProductNameAsText()
    {
        QFETCH(QString, productName);
        LocalFileBait bait;
        QVERIFY(bait.isValid());
        // Done before the name reaches the core, because the expected text below is built from the
        // same string.
        productName = baited(productName, bait);

        QTemporaryDir target;
        PackageManagerCore core;
        core.setValue(QStringLiteral("ProductName"), productName);
        core.setValue(QStringLiteral("TargetDir"), target.path());
        core.setCheckAvailableSpace(false);
        addComponent(&core, QStringLiteral("A"));

        ReadyWizard ready(&core);
        ready.enter();
        auto *label = ready.page->findChild<QLabel *>(QStringLiteral("MessageLabel"));
        // Grabbing lays out and paints the label. Markup naming an image would be loaded no later
        // than this, so the bait can only be judged afterwards.
        QVERIFY(label->grab().size().isValid());
        // A label showing rich text keeps a document whose plain text is what the reader sees; a
        // plain text label has none, and its text() is already what is shown.
        const QTextDocument *document = label->findChild<QTextDocument *>();
        const QString shown = document ? document->toPlainText() : label->text();
        const QString expected
            = QStringLiteral("Setup is now ready to begin installing %1 on your computer. ")
                  .arg(productName);
        QVERIFY2(shown.startsWith(expected), qPrintable(shown));
        QVERIFY(shown.contains(QLatin1String("of disk space.")));
        QVERIFY(!bait.fifoWasOpened());
    }

    // The page list follows a change of run mode at once.
    void runModeChange_updatesThePageListTitle()
    {
        // No wizard is involved: the page takes the new title from the core's change of mode
        // alone, without being entered. The sequence ends on the installer again, so the way back
        // to the first title is covered too.
        PackageManagerCore core;
        ReadyForInstallationPage page(&core);
        QCOMPARE(page.pageListTitle(), QStringLiteral("Ready to Install"));
        core.setUninstaller();
        QCOMPARE(page.pageListTitle(), QStringLiteral("Ready to Uninstall"));
        core.setUpdater();
        QCOMPARE(page.pageListTitle(), QStringLiteral("Ready to Update"));
        core.setPackageManager();
        QCOMPARE(page.pageListTitle(), QStringLiteral("Ready to Update"));
        core.setInstaller();
        QCOMPARE(page.pageListTitle(), QStringLiteral("Ready to Install"));
    }
};

QTEST_MAIN(tst_ReadyForInstallationPage)

#include "tst_readyforinstallationpage.moc"
