/*
 * Checks the wizard's finished page and the restart page behind it: their texts, their buttons,
 * and when the program named by RunProgram is started. A test fills a PackageManagerCore, builds a
 * FinishedWizard around it and calls enter() to walk from the introduction to the finished page.
 * The kind of run must be set before the FinishedWizard is built, because its constructor asks the
 * core whether to add the restart page. Program starts are seen in two ways: the log shows them
 * within the click, and a marker file written by a real script shows what was run.
 */
#include "../../helpers/messagecapture.h"
#include "../../helpers/testwizard.h"

#include "installer/core/packagemanagercore.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/wizard/finishedpage.h"
#include "installer/wizard/restartpage.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Nuvex;

namespace {

// Joined with "|starting" this is the key under which the tests count logged program starts.
const QString scInstallLog = QStringLiteral("tolv.installer.installlog");

// A plain introduction, the real finished page and, for maintenance runs, the restart page.
struct FinishedWizard
{
    explicit FinishedWizard(PackageManagerCore *core)
        : wizard(core, TestWizard::NoPages)
    {
        wizard.setPage(PackageManagerCore::Introduction,
            new TestWizardPage(core, QStringLiteral("IntroductionPage")));
        page = new FinishedPage(core);
        wizard.setPage(PackageManagerCore::InstallationFinished, page);
        // QWizard by default goes on to the next higher id, so with the id one past the finished
        // page the restart page is where Next and Commit lead.
        if (core->isMaintainer()) {
            restart = new RestartPage(core);
            wizard.setPage(PackageManagerCore::InstallationFinished + 1, restart);
        }
        // The tests ask for isVisible(), which is false for every child of a window that is not
        // shown. Showing the wizard also puts it on its first page.
        wizard.show();
    }

    // Can be called repeatedly. From any page but the introduction the wizard starts over first,
    // so the finished page is really left and entered again. A failing QCOMPARE here returns from
    // this helper only, not from the test.
    void enter()
    {
        if (wizard.currentId() != PackageManagerCore::Introduction)
            wizard.restart();
        wizard.next();
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::InstallationFinished));
    }

    QCheckBox *runIt() const
    {
        return page->findChild<QCheckBox *>(QStringLiteral("RunItCheckBox"));
    }
    QString message() const
    {
        return page->findChild<QLabel *>(QStringLiteral("MessageLabel"))->text();
    }
    QAbstractButton *button(QWizard::WizardButton which) const { return wizard.button(which); }

    TestWizard wizard;
    // Both pages belong to the wizard, since QWizard::setPage makes a page its child. The restart
    // page stays null when the core is not a maintainer, so only maintenance tests may use it.
    FinishedPage *page = nullptr;
    RestartPage *restart = nullptr;
};

// A program that appends its arguments to a marker file, one line per start.
struct MarkerProgram
{
    MarkerProgram()
    {
        // The space in the name makes sure that the path is used as a whole and not split at
        // blanks.
        program = dir.filePath(QStringLiteral("run it.sh"));
        marker = dir.filePath(QStringLiteral("marker"));
        QFile file(program);
        if (file.open(QIODevice::WriteOnly)) {
            // ">>" appends, so a second start adds a second line and does not hide the first. The
            // marker path is quoted for the shell.
            file.write("#!/bin/sh\necho \"$@\" >> '" + marker.toUtf8() + "'\n");
            file.close();
            // Without the execute permission the script could not be started directly.
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }

    QStringList lines() const
    {
        QFile file(marker);
        // The marker file comes into being with the first start, so a missing file means that
        // nothing has run.
        if (!file.open(QIODevice::ReadOnly))
            return QStringList();
        // Each line ends in a newline, so a plain split of "x/bin\n" would give two parts, the
        // second empty. Dropping empty parts makes the size of the list the number of starts, as
        // configure() gives every start an argument.
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The directory and the script in it go away with this object, so the tests declare it before
    // the core and the wizard, which are then destroyed first.
    QTemporaryDir dir;
    QString program;
    QString marker;
};

// For the checks that no (further) program starts. The page logs each start before it starts the
// program, in the click itself, so the log already says whether a start was made; the marker is
// looked at only after a while, which a slow machine only lengthens in the test's favour.
void waitForAStartThatMustNotCome()
{
    QTest::qWait(300);
}

// Sets up a successful run with a program to offer. Tests that need another status or kind of run
// change it after this call and before they build the wizard.
void configure(PackageManagerCore *core, const MarkerProgram &marker)
{
    core->setValue(QStringLiteral("ProductName"), QStringLiteral("Prod"));
    core->setValue(QStringLiteral("TargetDir"), marker.dir.path());
    core->setValue(QStringLiteral("RunProgram"), marker.program);
    // With TargetDir set to the marker's directory, the script must receive that directory
    // followed by "/bin". A variable left unreplaced would show in the marker file.
    core->setValue(QStringLiteral("RunProgramArguments"), QStringLiteral("@TargetDir@/bin"));
    core->setStatus(PackageManagerCore::Success);
}

} // namespace

class tst_FinishedPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The handler is one shared instance, so the default set here holds for all tests of this
        // class.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Reject);
    }

    void construction_namesAndTitles()
    {
        PackageManagerCore core;
        core.setValue(QStringLiteral("ProductName"), QStringLiteral("Prod"));
        FinishedPage page(&core);
        QCOMPARE(page.objectName(), QStringLiteral("FinishedPage"));
        // QWizard shows a Commit button in place of Next on such a page. Maintenance runs use it
        // as "Restart".
        QVERIFY(page.isCommitPage());
        QCOMPARE(page.pageListTitle(), QStringLiteral("Finished"));
        // The title carries markup. Including ">" and "<" in the search shows that the text fills
        // its element completely, with nothing before or after it.
        QVERIFY(page.title().contains(QLatin1String(">Completing the Prod Wizard<")));
        QVERIFY(page.findChild<QLabel *>(QStringLiteral("MessageLabel"))->wordWrap());
        // The box is checked from construction on, before any program is known and before the page
        // is entered.
        QVERIFY(page.findChild<QCheckBox *>(QStringLiteral("RunItCheckBox"))->isChecked());

        RestartPage restart(&core);
        QCOMPARE(restart.objectName(), QStringLiteral("RestartPage"));
        QCOMPARE(restart.nextId(), int(PackageManagerCore::Introduction));
        QVERIFY(!restart.showOnPageList());
        QVERIFY(restart.title().contains(QLatin1String(">Completing the Prod Setup Wizard<")));
    }

    // However often the page is entered, one click on Finish starts the program once, with
    // its arguments' variables replaced, and logs it.
    void installer_finishStartsTheProgramOnce()
    {
        MarkerProgram marker;
        PackageManagerCore core;
        configure(&core, marker);
        FinishedWizard finished(&core);
        // If each entry connected the Finish button once more, the single click below would start
        // the program three times.
        for (int i = 0; i < 3; ++i)
            finished.enter();
        // Button texts mark their shortcut with an ampersand, as in "&Finish", while the message
        // names the button without it.
        const QString finishText
            = QString(finished.wizard.defaultButtonText(QWizard::FinishButton)).remove('&');
        QCOMPARE(finished.message(),
            QStringLiteral("Click %1 to exit the Prod Wizard.").arg(finishText));
        QVERIFY(finished.runIt()->isVisible());
        QVERIFY(finished.runIt()->isChecked());
        QCOMPARE(finished.runIt()->text(), QStringLiteral("Run Prod now."));
        QVERIFY(!finished.button(QWizard::CancelButton)->isVisible());

        // Starts only now, so what is counted comes from the click and not from entering the page.
        const MessageCapture capture;
        finished.button(QWizard::FinishButton)->click();
        QCOMPARE(capture.count(scInstallLog + QLatin1String("|starting")), 1);
        // The script runs in its own process and writes the marker some time after the click, so
        // this has to wait for it.
        QTRY_COMPARE(marker.lines(), QStringList(marker.dir.path() + QLatin1String("/bin")));
        // The first line has arrived by now. The pause gives a second, unwanted start the time to
        // show up as well.
        waitForAStartThatMustNotCome();
        QCOMPARE(marker.lines().size(), 1);
        QCOMPARE(capture.count(scInstallLog + QLatin1String("|starting")), 1);
        QVERIFY(!finished.wizard.isVisible());
    }

    void installer_uncheckedStartsNothing()
    {
        MarkerProgram marker;
        PackageManagerCore core;
        configure(&core, marker);
        FinishedWizard finished(&core);
        finished.enter();
        // Must follow enter(), since entering the page decides the state of the box.
        finished.runIt()->setChecked(false);
        const MessageCapture capture;
        finished.button(QWizard::FinishButton)->click();
        QCOMPARE(capture.count(scInstallLog + QLatin1String("|starting")), 0);
        waitForAStartThatMustNotCome();
        QVERIFY(marker.lines().isEmpty());
    }

    void failedRun_namesTheFailureAndOffersNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("failure") << int(PackageManagerCore::Failure);
        QTest::newRow("canceled") << int(PackageManagerCore::Canceled);
    }

    void failedRun_namesTheFailureAndOffersNothing()
    {
        QFETCH(int, status);
        MarkerProgram marker;
        PackageManagerCore core;
        configure(&core, marker);
        // Set so that the test can show it is not used: after a failed run the message has to
        // begin with "Click " instead.
        core.setValue(QStringLiteral("FinishedText"), QStringLiteral("All done."));
        // Replaces the success that configure() set. The page looks at the status when it is
        // entered, so this has to come first.
        core.setStatus(status);
        FinishedWizard finished(&core);
        finished.enter();
        QVERIFY2(finished.page->title().contains(QLatin1String(">The Prod Wizard failed.<")),
            qPrintable(finished.page->title()));
        // isHidden() tells whether the box itself was hidden, whatever the state of the windows
        // around it.
        QVERIFY(finished.runIt()->isHidden());
        // A hidden box can still be checked, so the page has to clear it too.
        QVERIFY(!finished.runIt()->isChecked());
        QVERIFY(finished.message().startsWith(QLatin1String("Click ")));
        const MessageCapture capture;
        finished.button(QWizard::FinishButton)->click();
        QCOMPARE(capture.count(scInstallLog + QLatin1String("|starting")), 0);
        waitForAStartThatMustNotCome();
        QVERIFY(marker.lines().isEmpty());
    }

    // A wizard that starts over after a failure and then succeeds no longer names the failure.
    void successAfterFailure_completesAgain()
    {
        MarkerProgram marker;
        PackageManagerCore core;
        configure(&core, marker);
        core.setStatus(PackageManagerCore::Failure);
        FinishedWizard finished(&core);
        finished.enter();
        QVERIFY(finished.page->title().contains(QLatin1String(">The Prod Wizard failed.<")));
        // The same page object is entered a second time with another status. Its title and the box
        // hidden by the failure must both be set anew on each entry.
        core.setStatus(PackageManagerCore::Success);
        finished.enter();
        QVERIFY2(finished.page->title().contains(QLatin1String(">Completing the Prod Wizard<")),
            qPrintable(finished.page->title()));
        QVERIFY(finished.runIt()->isVisible());
    }

    void description_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("shown");

        // An empty description stands for a value that is not set at all, which leads to the
        // default text.
        QTest::newRow("default") << QString() << "Run Prod now.";
        // "%1" is replaced by the ProductName, here "Prod". The next row shows that a text without
        // it is taken unchanged.
        QTest::newRow("placeholder") << "Launch %1 at once"
                                     << "Launch Prod at once";
        QTest::newRow("without placeholder") << "Open the manual"
                                             << "Open the manual";
    }

    void description()
    {
        QFETCH(QString, description);
        QFETCH(QString, shown);
        MarkerProgram marker;
        PackageManagerCore core;
        configure(&core, marker);
        core.setValue(QStringLiteral("FinishedText"), QStringLiteral("All done."));
        if (!description.isEmpty())
            core.setValue(QStringLiteral("RunProgramDescription"), description);
        FinishedWizard finished(&core);
        finished.enter();
        QCOMPARE(finished.runIt()->text(), shown);
        // The FinishedText replaces the "Click ..." message after a successful run, whichever
        // description the box has.
        QCOMPARE(finished.message(), QStringLiteral("All done."));
    }

    // No program and no commit button; the Cancel button is hidden; the finished text shows.
    void uninstaller_offersNoProgram()
    {
        MarkerProgram marker;
        PackageManagerCore core;
        configure(&core, marker);
        core.setValue(QStringLiteral("FinishedText"), QStringLiteral("Removed."));
        // RunProgram and the success status are still set by configure(), so it is the uninstaller
        // mode alone that keeps the program from being offered.
        core.setUninstaller();
        FinishedWizard finished(&core);
        finished.enter();
        QVERIFY(finished.runIt()->isHidden());
        QVERIFY(!finished.runIt()->isChecked());
        QVERIFY(!finished.button(QWizard::CancelButton)->isVisible());
        QCOMPARE(finished.message(), QStringLiteral("Removed."));
        const MessageCapture capture;
        finished.button(QWizard::FinishButton)->click();
        QCOMPARE(capture.count(scInstallLog + QLatin1String("|starting")), 0);
        waitForAStartThatMustNotCome();
        QVERIFY(marker.lines().isEmpty());
    }

    // Cancel takes the role of Finish and does not cancel; after "Restart" it cancels again.
    void maintenance_cancelActsAsFinishUntilRestart()
    {
        MarkerProgram marker;
        PackageManagerCore core;
        configure(&core, marker);
        core.setPackageManager();
        FinishedWizard finished(&core);
        // The spy is in place before the page is entered, so no request for a restart can be
        // missed.
        QSignalSpy restarted(finished.restart, &RestartPage::restart);
        finished.enter();
        const MessageCapture capture;
        QAbstractButton *cancel = finished.button(QWizard::CancelButton);
        QVERIFY(cancel->isVisible());
        QVERIFY(cancel->isEnabled());
        // Only the button's role and text change. It is still the wizard's Cancel button, which is
        // why the same pointer serves for the whole test.
        QCOMPARE(cancel->text(), finished.wizard.defaultButtonText(QWizard::FinishButton));
        QCOMPARE(finished.button(QWizard::CommitButton)->text(), QStringLiteral("Restart"));

        // While the page is shown, the dialog's rejection does not cancel the run.
        emit finished.wizard.rejected();
        QCOMPARE(core.status(), int(PackageManagerCore::Success));

        finished.button(QWizard::CommitButton)->click();
        QCOMPARE(finished.wizard.currentId(), int(PackageManagerCore::InstallationFinished + 1));
        // The restart page asks for the restart in a queued call, so nothing has arrived directly
        // after the click. The next line lets the event loop deliver it.
        QCOMPARE(restarted.count(), 0);
        QTRY_COMPARE(restarted.count(), 1);
        QVERIFY(!finished.button(QWizard::FinishButton)->isVisible());
        QCOMPARE(finished.restart->nextId(), int(PackageManagerCore::Introduction));
        // The Cancel button and the rejection are what they were before the finished page.
        QSignalSpy wizardFinish(&finished.wizard, &PackageManagerGui::finishButtonClicked);
        // Emitting the signal runs whatever is connected to the button, even if the button were
        // disabled, when click() would do nothing.
        emit cancel->clicked();
        QCOMPARE(wizardFinish.count(), 0);
        emit finished.wizard.rejected();
        // With the page's wiring gone the rejection reaches the core again, and the status goes
        // from Success to Canceled.
        QCOMPARE(core.status(), int(PackageManagerCore::Canceled));
        QCOMPARE(capture.count(scInstallLog + QLatin1String("|starting")), 0);
        waitForAStartThatMustNotCome();
        QVERIFY(marker.lines().isEmpty());
    }

    // However the finished page of a maintenance run is left without "Restart", Cancel is Cancel
    // again afterwards: it neither finishes the wizard nor keeps the run from being cancelled.
    void maintenance_cancelCancelsAgainHoweverThePageIsLeft_data()
    {
        // "how" names the way out of the page, and "landsOn" is the page id the wizard must have
        // afterwards.
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("landsOn");
        QTest::newRow("script clicks Next")
            << "next" << int(PackageManagerCore::InstallationFinished + 1);
        QTest::newRow("script hides the page") << "hide" << int(PackageManagerCore::Introduction);
        QTest::newRow("wizard starts over") << "restart" << int(PackageManagerCore::Introduction);
    }

    void maintenance_cancelCancelsAgainHoweverThePageIsLeft()
    {
        QFETCH(QString, how);
        QFETCH(int, landsOn);
        MarkerProgram marker;
        PackageManagerCore core;
        configure(&core, marker);
        core.setPackageManager();
        // Passes the way of leaving through the core, where the control script can read it. It has
        // to be there before the page is entered.
        core.setValue(QStringLiteral("LeaveFinishedPageBy"), how);
        FinishedWizard finished(&core);
        finished.wizard.loadControlScript(
            QLatin1String(SANDREL_TEST_DATA) + QLatin1String("/leavefinishedpage.qs"));
        finished.enter();
        QAbstractButton *cancel = finished.button(QWizard::CancelButton);
        // Directly after entering, the page is still current and Cancel carries the Finish text.
        // This shows that there is a change to be undone later.
        QCOMPARE(cancel->text(), finished.wizard.defaultButtonText(QWizard::FinishButton));

        // In the other two rows the script leaves the page, so the test only waits for the wizard
        // to arrive.
        if (how == QLatin1String("restart"))
            finished.wizard.restart();
        QTRY_COMPARE(finished.wizard.currentId(), landsOn);
        QCOMPARE(cancel->text(), finished.wizard.defaultButtonText(QWizard::CancelButton));
        // No one clicks before the event loop has turned once: the page undoes its wiring in a
        // call it queued when it was left, which one pass over the posted events delivers.
        QCoreApplication::processEvents();

        const MessageCapture capture;
        // One spy watches the wizard and one the core, so a leftover connection would be noticed
        // on either side.
        QSignalSpy wizardFinish(&finished.wizard, &PackageManagerGui::finishButtonClicked);
        QSignalSpy coreFinish(&core, &PackageManagerCore::finishButtonClicked);
        emit cancel->clicked();
        QCOMPARE(wizardFinish.count(), 0);
        QCOMPARE(coreFinish.count(), 0);
        emit finished.wizard.rejected();
        // A leftover block on the rejection would leave the status at Success.
        QCOMPARE(core.status(), int(PackageManagerCore::Canceled));
        QCOMPARE(capture.count(scInstallLog + QLatin1String("|starting")), 0);
        waitForAStartThatMustNotCome();
        QVERIFY(marker.lines().isEmpty());
    }

    void maintenance_cancelFinishesAndStartsTheProgram()
    {
        MarkerProgram marker;
        PackageManagerCore core;
        configure(&core, marker);
        core.setUpdater();
        FinishedWizard finished(&core);
        finished.enter();
        // The second entry would double the wiring of the Cancel button if the first were not
        // undone. The counts below would then be 2.
        finished.enter();
        QSignalSpy wizardFinish(&finished.wizard, &PackageManagerGui::finishButtonClicked);
        QSignalSpy coreFinish(&core, &PackageManagerCore::finishButtonClicked);
        const MessageCapture capture;
        finished.button(QWizard::CancelButton)->click();
        QCOMPARE(wizardFinish.count(), 1);
        QCOMPARE(coreFinish.count(), 1);
        QVERIFY(!finished.wizard.isVisible());
        // The click came from the Cancel button, yet the run must keep its success and not count
        // as cancelled.
        QCOMPARE(core.status(), int(PackageManagerCore::Success));
        QCOMPARE(capture.count(scInstallLog + QLatin1String("|starting")), 1);
        QTRY_COMPARE(marker.lines().size(), 1);
        waitForAStartThatMustNotCome();
        QCOMPARE(marker.lines().size(), 1);
        QCOMPARE(capture.count(scInstallLog + QLatin1String("|starting")), 1);
    }

    // A pending hard restart closes the wizard at once, accepted.
    void restartPage_hardRestartAccepts()
    {
        // No program is configured, since this test is only about how the wizard closes.
        PackageManagerCore core;
        core.setPackageManager();
        core.setStatus(PackageManagerCore::Success);
        FinishedWizard finished(&core);
        QSignalSpy restarted(finished.restart, &RestartPage::restart);
        finished.enter();
        // Set while the finished page is shown, so the restart page finds it when the Commit click
        // enters that page.
        core.setNeedsHardRestart(true);
        finished.button(QWizard::CommitButton)->click();
        QVERIFY(!finished.wizard.isVisible());
        // Accepted and not rejected, so the closing does not look like a cancelled run.
        QCOMPARE(finished.wizard.result(), int(QDialog::Accepted));
        // The restart page asks for the restart in a queued call; one pass over the posted
        // events would deliver it. Waiting longer only makes the check easier to pass.
        QTest::qWait(50);
        QCOMPARE(restarted.count(), 0);
    }
};

QTEST_MAIN(tst_FinishedPage)

#include "tst_finishedpage.moc"
