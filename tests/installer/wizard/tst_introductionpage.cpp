/*
 * Exercises the wizard's introduction page through a real PackageManagerCore, with small package
 * repositories generated on disk before the tests run. A typical test builds a core, sets its run
 * mode, wraps it in a test wizard, shows and restarts that wizard, clicks Next and then checks the
 * page reached, the error label, the core's status or the signals sent. The order matters: mode
 * and values go into the core before the wizard is built, because both the set of pages and the
 * page's texts depend on them. Tests share the generated repositories but write their
 * installations into separate folders below one temporary directory, so the outcome of one does
 * not feed another.
 */
#include "artefacts.h"
#include "messagecapture.h"
#include "repositoryfixtures.h"
#include "testfiles.h"
#include "testwizard.h"

#include "installer/config/repository.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/wizard/introductionpage.h"
#include "lumotools/repository/localpackagehub.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

#include <memory>

using Nuvex::IntroductionPage;
using Nuvex::PackageManagerCore;
using Nuvex::Repository;

namespace {

using TestFiles::writeFile;

// Lays out one package as repogen input: name/meta/package.xml plus a data file. The version is
// fixed at 1.0, which the installation written below matches. The name and extra go into the XML
// unescaped, so the name must be free of markup and extra must be complete child elements, such as
// the Essential line passed for E.
void writePackage(const QString &root, const QString &name, const QByteArray &extra = QByteArray())
{
    const QString meta = root + QLatin1Char('/') + name + QStringLiteral("/meta/");
    writeFile(meta + QStringLiteral("package.xml"),
        "<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>" + name.toUtf8()
            + "</DisplayName>\n <Version>1.0</Version>\n <ReleaseDate>2024-01-01</ReleaseDate>\n"
            + extra + "</Package>\n");
    writeFile(root + QLatin1Char('/') + name + QStringLiteral("/data/content.txt"), name.toUtf8());
}

// An installation with one component, as a maintenance tool finds it.
void writeInstallation(const QString &target)
{
    // The folder has to exist before the hub writes components.xml into it; mkpath also succeeds
    // when it is already there.
    QDir().mkpath(target);
    LumoUpdater::LocalPackageHub hub;
    hub.setFileName(target + QStringLiteral("/components.xml"));
    hub.setApplicationName(QStringLiteral("IntroTest"));
    hub.setApplicationVersion(QStringLiteral("1.0.0"));
    // Name and version must equal what writePackage produces. With A 1.0 on both sides nothing is
    // newer in the repository, which is what the updater test relies on; raising only one of them
    // would turn that case into a pending update.
    hub.addPackage(QStringLiteral("A"), QStringLiteral("1.0"), QStringLiteral("A"),
        QStringLiteral("A"), QString(), {}, {}, false, false, 0, QString(), true, false, QString());
    // QVERIFY returns from this helper only, so a failed write is recorded as a test failure while
    // the calling test carries on to its next statement.
    QVERIFY(hub.writeToDisk());
}

// The rendered text of a rich-text label, as the user reads it.
QString shownText(const QLabel *label)
{
    // Parsing the label text as HTML drops the tags and decodes the entities. A label holding
    // <font color="red">a &amp; b</font> comes back as "a & b", which can be compared directly
    // with the plain text in the core's error.
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// The test wizard with the real introduction page in front.
std::unique_ptr<TestWizard> makeWizard(PackageManagerCore *core)
{
    // Starts without pages so that the loop can put the real page under the Introduction id and
    // plain TestWizardPage objects under the others. Ids come from standardPages and are the
    // values the tests compare with currentId().
    auto wizard = std::make_unique<TestWizard>(core, TestWizard::NoPages);
    const QList<QPair<int, QString>> entries = TestWizard::standardPages();
    for (const auto &entry : entries) {
        if (entry.first == PackageManagerCore::Introduction) {
            // QWizard takes ownership of a page given to setPage, so pages need no deletion here.
            // Page and wizard both work on the caller's core, which therefore has to outlive them;
            // the tests declare the core first, so it is destroyed last.
            wizard->setPage(entry.first, new IntroductionPage(core));
            continue;
        }
        // Only an installer gets a target directory page. The mode is read here once, so a test
        // must call setPackageManager(), setUpdater() or setUninstaller() before makeWizard. This
        // is why Next leads to TargetDirectory in the installer test and to ComponentSelection in
        // the package manager tests.
        if (entry.first == PackageManagerCore::TargetDirectory && !core->isInstaller())
            continue;
        wizard->setPage(entry.first, new TestWizardPage(core, entry.second));
    }
    return wizard;
}

// The cast gives null if the page under the Introduction id is of another type, so this works only
// with wizards from makeWizard or ones set up like them.
IntroductionPage *introductionPage(const TestWizard &wizard)
{
    return qobject_cast<IntroductionPage *>(wizard.page(PackageManagerCore::Introduction));
}

// Looks a widget up by object name and type among all descendants of the introduction page. A
// wrong name or type gives null, and most callers dereference the result at once, so renaming a
// widget in the page means changing the strings here too.
template <typename T>
T *child(const TestWizard &wizard, const char *name)
{
    return introductionPage(wizard)->findChild<T *>(QLatin1String(name));
}

// Saves a picture of the widget as a test artefact. Each run of characters other than letters,
// digits, underscore and hyphen becomes one hyphen: "norepository-invalid address" is stored as
// introductionpage-norepository-invalid-address.png. The extension is added after the replacement,
// which would otherwise turn its dot into a hyphen.
void keepScreenshot(QWidget *widget, const QString &name)
{
    QString fileName = QStringLiteral("introductionpage-") + name;
    fileName.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]+")), QStringLiteral("-"));
    QVERIFY(widget->grab().save(TestArtefacts::path(fileName + QLatin1String(".png"))));
}

// Clicks Next as a user would. A click on a disabled button does nothing, so the check comes first
// to tell a blocked button from a page that refused to go on. The tests look at the outcome
// directly after this call without waiting, so the page must have finished its fetch by the time
// click() returns.
void clickNext(TestWizard *wizard)
{
    QAbstractButton *next = wizard->button(QWizard::NextButton);
    QVERIFY(next->isEnabled());
    next->click();
}

} // namespace

// Qt Test runs initTestCase once before the other private slots, and runs a slot with a matching
// _data function once per row. Each test makes its own core and wizard; only the temporary
// directory and the two repository paths are shared, and after initTestCase they are just read.
class tst_IntroductionPage : public QObject
{
    Q_OBJECT

private:
    // Holds the packages, repositories, installations and TMPDIR of the whole run; the directory
    // is removed when the test object is destroyed. A new test that needs an installation should
    // pick an unused subfolder name.
    QTemporaryDir m_temp;
    QString m_repository; // A 1.0
    QString m_essentialRepository; // A 1.0 and the essential E 1.0

    // The product name must be set before the wizard is built, since the page's title and welcome
    // text contain it as soon as the page has been constructed.
    std::unique_ptr<PackageManagerCore> makeCore(const QList<QUrl> &repositories)
    {
        auto core = RepositoryFixtures::makeCore(repositories);
        core->setValue(QStringLiteral("ProductName"), QStringLiteral("Intro Product"));
        return core;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        const QString tmp = m_temp.path() + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(tmp));
        // Points temporary files made through TMPDIR into the test's own directory, so they
        // disappear with it. It has to happen before the generator and the cores run.
        qputenv("TMPDIR", tmp.toLocal8Bit());

        const QString packages = m_temp.path() + QStringLiteral("/packages");
        writePackage(packages, QStringLiteral("A"));
        m_repository = m_temp.path() + QStringLiteral("/repository");
        QString output;
        // Repogen gets the output directory first and the package directory second. Its output is
        // collected so that a failure shows the tool's own message.
        QVERIFY2(RepositoryFixtures::runRepogen(
                     { QStringLiteral("--app-name"), QStringLiteral("{AnyApplication}"),
                         m_repository, packages },
                     &output),
            qPrintable(output));

        const QString essential = m_temp.path() + QStringLiteral("/essential-packages");
        writePackage(essential, QStringLiteral("A"));
        // E is marked essential and is in no installation written by writeInstallation, which
        // lists just A. That difference is what makes the core demand an update in
        // next_packageManagerWithImportantUpdateStays.
        writePackage(essential, QStringLiteral("E"), " <Essential>true</Essential>\n");
        m_essentialRepository = m_temp.path() + QStringLiteral("/essential-repository");
        QVERIFY2(RepositoryFixtures::runRepogen(
                     { QStringLiteral("--app-name"), QStringLiteral("{AnyApplication}"),
                         m_essentialRepository, essential },
                     &output),
            qPrintable(output));
    }

    // Checks the page as built, with neither show() nor restart(), so the texts must not depend on
    // the page having been entered. The ampersands in the button texts are Qt keyboard mnemonics
    // and part of the expected strings.
    void construction_namesTextsAndLayout()
    {
        auto core = makeCore({});
        auto wizard = makeWizard(core.get());
        IntroductionPage *page = introductionPage(*wizard);
        QCOMPARE(page->objectName(), QStringLiteral("IntroductionPage"));
        QVERIFY(page->title().contains(QStringLiteral("Setup - Intro Product")));
        QCOMPARE(child<QLabel>(*wizard, "MessageLabel")->text(),
            QStringLiteral("Welcome to the Intro Product Setup Wizard."));
        QCOMPARE(child<QRadioButton>(*wizard, "PackageManagerRadioButton")->text(),
            QStringLiteral("&Add or remove components"));
        QCOMPARE(child<QRadioButton>(*wizard, "UpdaterRadioButton")->text(),
            QStringLiteral("&Update components"));
        QCOMPARE(child<QRadioButton>(*wizard, "UninstallerRadioButton")->text(),
            QStringLiteral("&Remove all components"));
        QCOMPARE(child<QLabel>(*wizard, "InformationLabel")->text(),
            QStringLiteral("Retrieving information from remote installation sources..."));
        QVERIFY(child<QProgressBar>(*wizard, "InformationProgressBar"));
        QVERIFY(child<QLabel>(*wizard, "ErrorLabel")->text().isEmpty());
        for (const char *name : { "MessageLabel", "InformationLabel", "ErrorLabel" })
            QVERIFY(child<QLabel>(*wizard, name)->wordWrap());
    }

    // Without an enabled repository with a valid address the page refuses Next with its red
    // message, fetches nothing and keeps Next disabled.
    void next_refusedWithoutUsableRepository_data()
    {
        // Three ways to have nothing usable: no repository at all, one switched off, and one whose
        // address does not parse.
        QTest::addColumn<QString>("kind");
        QTest::newRow("none") << QString();
        QTest::newRow("disabled") << QStringLiteral("disabled");
        QTest::newRow("invalid address") << QStringLiteral("invalid");
    }

    // A kind that matches neither branch leaves the set empty. Otherwise the set holds exactly one
    // repository that fails one condition, so each row tests one reason for refusal.
    void next_refusedWithoutUsableRepository()
    {
        QFETCH(QString, kind);
        auto core = makeCore({});
        QSet<Repository> repositories;
        if (kind == QLatin1String("disabled")) {
            // The address points at a repository that really exists, so being disabled is the only
            // thing that can make it unusable.
            Repository disabled(QUrl::fromLocalFile(m_repository), true);
            disabled.setEnabled(false);
            // The closing bracket of the IPv6 host is absent, which makes the QUrl invalid.
            repositories.insert(disabled);
        } else if (kind == QLatin1String("invalid"))
            repositories.insert(Repository(QUrl(QStringLiteral("http://[::1")), true));
        core->settings().setDefaultRepositories(repositories);
        auto wizard = makeWizard(core.get());
        wizard->show();
        wizard->restart();
        // Created after the restart, so it records just what the click causes. Staying empty shows
        // that the page refused before any metadata job reported progress.
        QSignalSpy messages(core.get(), &PackageManagerCore::metaJobInfoMessage);

        clickNext(wizard.get());
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::Introduction));
        QCOMPARE(child<QLabel>(*wizard, "ErrorLabel")->text(),
            QStringLiteral("<font color=\"red\">At least one valid and enabled repository "
                           "required for this action to succeed.</font>"));
        QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled());
        QVERIFY(messages.isEmpty());
        keepScreenshot(wizard.get(), QStringLiteral("norepository-") + QTest::currentDataTag());
    }

    // A package manager whose repositories cannot be read goes on with what is installed.
    void next_packageManagerFallsBackToLocalPackages()
    {
        const QString target = m_temp.path() + QStringLiteral("/installed");
        writeInstallation(target);
        const QString missing = m_temp.path() + QStringLiteral("/missing");
        // The folder was never created, so the address is valid and enabled but reading it fails.
        // That gets past the check for a usable repository and reaches the fetch itself.
        auto core = makeCore({ QUrl::fromLocalFile(missing) });
        core->setValue(QStringLiteral("TargetDir"), target);
        core->setPackageManager();

        // The text the core gives for the failed remote fetch, from a core set up alike.
        QString expectedError;
        {
            // A second core makes the failing fetch, so the one under test enters the wizard
            // without having fetched anything. Taking the error from it avoids repeating the
            // core's wording here; mode, target and repository must stay the same as above for the
            // texts to agree.
            auto probe = makeCore({ QUrl::fromLocalFile(missing) });
            probe->setValue(QStringLiteral("TargetDir"), target);
            probe->setPackageManager();
            QVERIFY(!probe->fetchRemotePackagesTree());
            expectedError = probe->error();
        }
        QVERIFY(!expectedError.isEmpty());

        auto wizard = makeWizard(core.get());
        wizard->show();
        wizard->restart();
        QVERIFY(child<QRadioButton>(*wizard, "PackageManagerRadioButton")->isChecked());

        clickNext(wizard.get());
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::ComponentSelection));
        const QLabel *errorLabel = child<QLabel>(*wizard, "ErrorLabel");
        // The raw text is checked for its red font wrapper and the rendered text for its words,
        // because the core's message inside the wrapper may be escaped.
        QVERIFY2(errorLabel->text().startsWith(QLatin1String("<font color=\"red\">")),
            qPrintable(errorLabel->text()));
        QVERIFY(errorLabel->text().endsWith(QLatin1String("</font>")));
        QCOMPARE(shownText(errorLabel),
            expectedError + QStringLiteral(" Only local package management available."));
        // The label belongs to the page and the page to the wizard, so the pointer stays valid
        // across page changes. Going back enters the page again, which must clear the earlier
        // message.
        wizard->back();
        QVERIFY(shownText(errorLabel).isEmpty());
    }

    // An installer that cannot fetch its repository says which and why, and logs it once.
    void next_installerNamesTheRepositoryItCannotFetch()
    {
        const QString missing = m_temp.path() + QStringLiteral("/unreachable");
        auto core = makeCore({ QUrl::fromLocalFile(missing) });
        QVERIFY(core->isInstaller());
        auto wizard = makeWizard(core.get());
        wizard->show();
        wizard->restart();

        // Starts capturing after the restart, so the count of one below covers only the messages
        // logged by the click.
        MessageCapture capture;
        clickNext(wizard.get());
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::Introduction));
        const QString shown = shownText(child<QLabel>(*wizard, "ErrorLabel"));
        QVERIFY2(
            shown.startsWith(QLatin1String("Failure to fetch repositories. ")), qPrintable(shown));
        QVERIFY2(shown.contains(
                     QUrl::fromLocalFile(missing).toString() + QLatin1String("/Updates.xml': ")),
            qPrintable(shown));
        QCOMPARE(capture.count(QStringLiteral("Failure to fetch repositories.")), 1);
        keepScreenshot(wizard.get(), QStringLiteral("unreachablerepository"));
    }

    // Error texts carry names from the disk and from repositories: markup in them is shown as
    // text, not rendered.
    void next_errorTextShownLiterally()
    {
        // The folder name supplies the markup: it becomes part of the core's error through the
        // path of the file that cannot be read.
        const QString target = m_temp.path() + QStringLiteral("/folder <b>bold<i> & more");
        QVERIFY(QDir().mkpath(target));
        // Cut off in the middle of a tag, so parsing fails. The repository is a good one, which
        // leaves the local installation as the cause of the failure.
        writeFile(target + QStringLiteral("/components.xml"), "<Packages><broken");
        auto core = makeCore({ QUrl::fromLocalFile(m_repository) });
        core->setValue(QStringLiteral("TargetDir"), target);
        core->setPackageManager();
        auto wizard = makeWizard(core.get());
        wizard->show();
        wizard->restart();

        clickNext(wizard.get());
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::Introduction));
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        const QLabel *errorLabel = child<QLabel>(*wizard, "ErrorLabel");
        // First makes sure that the error really contains markup; without it the two checks below
        // would pass without testing any escaping.
        QVERIFY2(
            core->error().contains(QLatin1String("<b>bold<i> & more")), qPrintable(core->error()));
        // Rendering must give back the core's text unchanged, and the label's source must not
        // contain a raw <b>. Together they show that the text was escaped, not stripped or
        // rendered.
        QCOMPARE(shownText(errorLabel), core->error());
        QVERIFY(!errorLabel->text().contains(QLatin1String("<b>")));
        // Here the red comes from the palette, not from a font tag, so the colour is read there.
        QCOMPARE(errorLabel->palette().color(QPalette::WindowText), QColor(Qt::red));
        QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled());
        keepScreenshot(wizard.get(), QStringLiteral("literalerror"));
    }

    // A pending essential update must be installed first: the page names the update choice and
    // stays, without falling back to local package management.
    void next_packageManagerWithImportantUpdateStays()
    {
        const QString target = m_temp.path() + QStringLiteral("/pending");
        writeInstallation(target);
        // This repository offers the installed A 1.0 and also the essential E, which the
        // installation lacks, so the fetch ends in ForceUpdate instead of success or failure.
        auto core = makeCore({ QUrl::fromLocalFile(m_essentialRepository) });
        core->setValue(QStringLiteral("TargetDir"), target);
        core->setPackageManager();
        auto wizard = makeWizard(core.get());
        wizard->show();
        wizard->restart();

        clickNext(wizard.get());
        QCOMPARE(core->status(), int(PackageManagerCore::ForceUpdate));
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::Introduction));
        QCOMPARE(child<QLabel>(*wizard, "ErrorLabel")->text(),
            QStringLiteral("There is an important update available. Please select 'Update "
                           "components' first"));
        QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled());
        keepScreenshot(wizard.get(), QStringLiteral("importantupdate"));
    }

    // An updater whose installation is current says so and stays.
    void next_updaterWithoutUpdatesStays()
    {
        const QString target = m_temp.path() + QStringLiteral("/current");
        writeInstallation(target);
        // Installed and offered versions of A are both 1.0, so there is nothing to update. The
        // bold tags in the message expected below are the page's own formatting, hence the
        // comparison with the raw label text.
        auto core = makeCore({ QUrl::fromLocalFile(m_repository) });
        core->setValue(QStringLiteral("TargetDir"), target);
        core->setUpdater();
        auto wizard = makeWizard(core.get());
        wizard->show();
        wizard->restart();
        QVERIFY(core->isUpdater());

        clickNext(wizard.get());
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::Introduction));
        QCOMPARE(child<QLabel>(*wizard, "ErrorLabel")->text(),
            QStringLiteral("<b>No updates available.</b>"));
        QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled());
        keepScreenshot(wizard.get(), QStringLiteral("noupdates"));
    }

    // Restarting the wizard again and again enters the page afresh each time.
    void restart_repeatedlyResetsThePage()
    {
        const QString target = m_temp.path() + QStringLiteral("/restarted");
        writeInstallation(target);
        auto core = makeCore({ QUrl::fromLocalFile(m_repository) });
        core->setValue(QStringLiteral("TargetDir"), target);
        core->setPackageManager();
        auto wizard = makeWizard(core.get());
        // Has to exist before show(), because showing a QWizard that has no current page already
        // restarts it and enters the first page.
        QSignalSpy changed(
            introductionPage(*wizard), &IntroductionPage::packageManagerCoreTypeChanged);
        wizard->show();
        // Each round ends on the component selection, so the next restart has to come back from a
        // later page and find no old error, an enabled Next and the Quit text again.
        for (int i = 0; i < 3; ++i) {
            wizard->restart();
            QCOMPARE(wizard->currentId(), int(PackageManagerCore::Introduction));
            QVERIFY(child<QLabel>(*wizard, "ErrorLabel")->text().isEmpty());
            QVERIFY(wizard->button(QWizard::NextButton)->isEnabled());
            QCOMPARE(wizard->button(QWizard::CancelButton)->text(), QStringLiteral("&Quit"));
            clickNext(wizard.get());
            QCOMPARE(wizard->currentId(), int(PackageManagerCore::ComponentSelection));
        }
        // One signal for the first entry and all later ones: entering the page again in an
        // unchanged mode must not announce a change of type.
        QCOMPARE(changed.count(), 1);
    }

    // Removing everything needs no repository data: Next goes straight to the ready page.
    void next_uninstallerGoesToReadyPageWithoutFetching()
    {
        // With no repositories, a page that tried to fetch would stop with the error tested in
        // next_refusedWithoutUsableRepository. Reaching the ready page shows that the uninstaller
        // skips that check as well.
        auto core = makeCore({});
        core->setUninstaller();
        auto wizard = makeWizard(core.get());
        wizard->show();
        wizard->restart();
        QSignalSpy messages(core.get(), &PackageManagerCore::metaJobInfoMessage);
        clickNext(wizard.get());
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::ReadyForInstallation));
        QVERIFY(messages.isEmpty());
        QVERIFY(core->isUninstaller());
    }

    // A plain start of the maintenance tool offers package management when a repository can be
    // reached; an explicitly chosen removal, or no repository, keeps the removal.
    void initialize_uninstallerChoice_data()
    {
        QTest::addColumn<bool>("validRepository");
        QTest::addColumn<bool>("packageManager");
        // The second column is the mode expected after the page has been entered; both rows start
        // as an uninstaller.
        QTest::newRow("valid repository") << true << true;
        QTest::newRow("no repository") << false << false;
    }

    void initialize_uninstallerChoice()
    {
        QFETCH(bool, validRepository);
        QFETCH(bool, packageManager);
        auto core = makeCore(
            validRepository ? QList<QUrl> { QUrl::fromLocalFile(m_repository) } : QList<QUrl>());
        core->setUninstaller();
        auto wizard = makeWizard(core.get());
        // Attached before show() since the mode is settled while the page is being entered. The
        // signal is expected once in both rows, also where the removal stays selected.
        QSignalSpy changed(
            introductionPage(*wizard), &IntroductionPage::packageManagerCoreTypeChanged);
        wizard->show();
        wizard->restart();
        // Core and radio buttons are checked separately, because switching the mode and leaving
        // the old button checked, or the reverse, would let the page show one choice and run
        // another.
        QCOMPARE(core->isPackageManager(), packageManager);
        QCOMPARE(core->isUninstaller(), !packageManager);
        QCOMPARE(
            child<QRadioButton>(*wizard, "PackageManagerRadioButton")->isChecked(), packageManager);
        QCOMPARE(
            child<QRadioButton>(*wizard, "UninstallerRadioButton")->isChecked(), !packageManager);
        QCOMPARE(changed.count(), 1);
        keepScreenshot(wizard.get(), QStringLiteral("maintenance-") + QTest::currentDataTag());
    }

    // Clicking a choice must change the core's mode at once, without Next, and bring the settings
    // button along: it is there for package management and gone for removal.
    void choices_switchRunModeAndSettingsButton()
    {
        auto core = makeCore({ QUrl::fromLocalFile(m_repository) });
        core->setPackageManager();
        auto wizard = makeWizard(core.get());
        wizard->show();
        wizard->restart();
        IntroductionPage *page = introductionPage(*wizard);
        QVERIFY(page->settingsButtonRequested());
        // Attached after the restart, so the signal from entering the page is not counted. A click
        // unchecks one radio button and checks another but must announce a single change, giving
        // counts of 1 and then 2.
        QSignalSpy changed(page, &IntroductionPage::packageManagerCoreTypeChanged);

        child<QRadioButton>(*wizard, "UninstallerRadioButton")->click();
        QVERIFY(core->isUninstaller());
        QCOMPARE(changed.count(), 1);
        QVERIFY(!wizard->testOption(QWizard::HaveCustomButton1));

        child<QRadioButton>(*wizard, "PackageManagerRadioButton")->click();
        QVERIFY(core->isPackageManager());
        QCOMPARE(changed.count(), 2);
        QVERIFY(wizard->testOption(QWizard::HaveCustomButton1));
    }

    // The update choice is never offered on this page, whatever the run mode.
    void updaterChoice_neverVisible_data()
    {
        QTest::addColumn<QString>("mode");
        for (const char *mode : { "installer", "package manager", "updater", "uninstaller" })
            QTest::newRow(mode) << QString::fromLatin1(mode);
    }

    // The "installer" row matches none of the branches, as a core from makeCore starts out as an
    // installer.
    void updaterChoice_neverVisible()
    {
        QFETCH(QString, mode);
        auto core = makeCore({ QUrl::fromLocalFile(m_repository) });
        if (mode == QLatin1String("package manager"))
            core->setPackageManager();
        else if (mode == QLatin1String("updater"))
            core->setUpdater();
        else if (mode == QLatin1String("uninstaller"))
            core->setUninstaller();
        auto wizard = makeWizard(core.get());
        wizard->show();
        wizard->restart();
        IntroductionPage *page = introductionPage(*wizard);
        // isVisibleTo(page) asks whether the button would be seen if the page were shown, so the
        // answer does not depend on the state of the window.
        QVERIFY(!child<QRadioButton>(*wizard, "UpdaterRadioButton")->isVisibleTo(page));
        // showAll() must leave the update choice hidden as well. The check on the removal button
        // proves that the call did reveal choices, even in installer mode.
        page->showAll();
        QVERIFY(!child<QRadioButton>(*wizard, "UpdaterRadioButton")->isVisibleTo(page));
        QVERIFY(child<QRadioButton>(*wizard, "UninstallerRadioButton")->isVisibleTo(page));
    }

    // A successful fetch is kept until the network settings change.
    void next_fetchesOnceUntilNetworkSettingsChange()
    {
        auto core = makeCore({ QUrl::fromLocalFile(m_repository) });
        auto wizard = makeWizard(core.get());
        wizard->show();
        wizard->restart();
        QCOMPARE(wizard->button(QWizard::CancelButton)->text(), QStringLiteral("&Quit"));
        // The reset signal counts completed loads of the component tree: one after the first Next,
        // still one after going back and forth, two once the network settings have changed.
        QSignalSpy resets(core.get(), &PackageManagerCore::finishAllComponentsReset);

        clickNext(wizard.get());
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::TargetDirectory));
        QCOMPARE(resets.count(), 1);
        // The Quit text belongs to this page alone: it must give way to the wizard's default on
        // leaving and return when the user comes back.
        QCOMPARE(wizard->button(QWizard::CancelButton)->text(),
            wizard->defaultButtonText(QWizard::CancelButton));

        wizard->back();
        QCOMPARE(wizard->button(QWizard::CancelButton)->text(), QStringLiteral("&Quit"));
        clickNext(wizard.get());
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::TargetDirectory));
        QCOMPARE(resets.count(), 1);

        wizard->back();
        // Drops the result that the page kept, so the next click has to fetch again although the
        // repository is the same.
        core->networkSettingsChanged();
        clickNext(wizard.get());
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::TargetDirectory));
        QCOMPARE(resets.count(), 2);
    }

    // The colour follows the core's status at the time of the call, not the message: the same
    // method is called before and after a failure, and only the second call gives red.
    void setErrorMessage_redOnlyOnFailure()
    {
        auto core = makeCore({});
        auto wizard = makeWizard(core.get());
        IntroductionPage *page = introductionPage(*wizard);
        const QLabel *label = child<QLabel>(*wizard, "ErrorLabel");
        page->setErrorMessage(QStringLiteral("calm"));
        QVERIFY(label->palette().color(QPalette::WindowText) != QColor(Qt::red));
        // An installer cannot read local packages: the core reports a failure.
        QVERIFY(!core->fetchLocalPackagesTree());
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        page->setErrorMessage(QStringLiteral("alarm"));
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::red));
    }
};

// Creates the QApplication that the widgets need and runs the slots. The moc file is included
// below because a Q_OBJECT class defined in a .cpp file needs its generated code in the same
// translation unit.
QTEST_MAIN(tst_IntroductionPage)

#include "tst_introductionpage.moc"
