// The run controller over a real core and a wizard of plain pages (the real introduction page
// where its messages matter): starting, the Settings button, the settings dialog answered as a
// user would, restarts and the last write of the maintenance tool.

#include "messagecapture.h"
#include "settingsdialoganswerer.h"
#include "settingsdialog.h"
#include "tabcontroller.h"
#include "testwizard.h"

#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercoretestaccess.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/system/errors.h"
#include "installer/wizard/introductionpage.h"
#include "lumotools/repository/localpackagehub.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using Nuvex::PackageManagerCore;

namespace {

// What a finished run leaves for the tool writer: one installed package for target's
// components.xml. A test process carries no installer data, so the write itself fails with the
// writer's "WriteError" box, answered automatically: the answer in the log shows that and when
// the controller asked for the write. Written tools are the end-to-end runs' part.
void setToolPending(PackageManagerCore *core, const QString &target)
{
    // The test access object reaches the core's package hub and its pending flag; the target
    // folder is set through the ordinary value interface.
    Nuvex::PackageManagerCoreTestAccess d(core);
    core->setValue(QStringLiteral("TargetDir"), target);
    d.localPackageHub()->setFileName(target + QLatin1String("/components.xml"));
    d.localPackageHub()->addPackage(QStringLiteral("a"), QStringLiteral("1.0"), QStringLiteral("A"),
        QString(), QString(), {}, {}, false, false, 0, QString(), true, false, QString());
    // The assignment goes through the accessor into the core's own flag, which marks a write as
    // owed. It comes last, when the folder and the package record are in place.
    d.maintenanceToolPending() = true;
}

// Counted in the captured log as the sign of one write attempt. It depends on the automatic answer
// registered in initTestCase(), because the line is logged when that answer is given.
const QString writeAttempt = QStringLiteral("Automatic answer for \"WriteError\"");

// Reads the wizard option rather than the button's visibility, so the result also holds for a
// silent wizard, whose widgets are never on screen.
bool settingsButtonShown(TestWizard *wizard)
{
    return wizard->testOption(QWizard::HaveCustomButton1);
}

} // namespace

// The tests share one shape: a core on the stack, a wizard on the heap, and a controller declared
// after the core. The controller therefore goes first at the end of a scope, while the core it may
// still write for is alive, and it takes the wizard with it.
class tst_TabController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Registered once for the whole run, as the handler is a shared instance. Tests that leave
        // a write pending need it, since their write ends in this box.
        Nuvex::MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("WriteError"), QMessageBox::Ok);
    }

    void init_showsStartPageWithItsSettingsButton_data()
    {
        QTest::addColumn<bool>("requested");
        QTest::addColumn<bool>("silent");
        QTest::newRow("requested") << true << false;
        QTest::newRow("not requested") << false << false;
        // The button option must be set even when the wizard stays hidden, so silence and the
        // button are checked as separate matters.
        QTest::newRow("requested, silent") << true << true;
    }

    void init_showsStartPageWithItsSettingsButton()
    {
        QFETCH(bool, requested);
        QFETCH(bool, silent);
        PackageManagerCore core;
        auto *wizard = new TestWizard(&core);
        // Must precede init(): the page's wish is read when the start page comes up, and the first
        // check below happens without any page change.
        wizard->testPage(PackageManagerCore::Introduction)->setSettingsButtonRequested(requested);
        wizard->setSilent(silent);
        TabController controller;
        controller.setManager(&core);
        controller.setGui(wizard);

        QCOMPARE(controller.init(), 0);
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::Introduction));
        QCOMPARE(wizard->isVisible(), !silent);
        // Without any page change.
        QCOMPARE(settingsButtonShown(wizard), requested);

        // The rule follows the page: the next page does not ask for the button.
        wizard->next();
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::TargetDirectory));
        QVERIFY(!settingsButtonShown(wizard));
        wizard->back();
        QCOMPARE(settingsButtonShown(wizard), requested);

        // A restart requested by the wizard keeps a silent wizard hidden.
        wizard->next();
        emit wizard->gotRestarted();
        // Polls instead of comparing at once, because the move back to the start happens on a
        // later turn of the event loop.
        QTRY_COMPARE(wizard->currentId(), int(PackageManagerCore::Introduction));
        QCOMPARE(wizard->isVisible(), !silent);
        QCOMPARE(settingsButtonShown(wizard), requested);
    }

    void settings_withoutChangeLeavesEverything_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("typeAndRestore");
        QTest::newRow("cancel") << false << false;
        QTest::newRow("ok without change") << true << false;
        QTest::newRow("ok, changed back") << true << true;
        // Here the dialog holds a really different proxy when it is rejected, while in the row
        // above the typed text is put back before it is accepted.
        QTest::newRow("cancel after a change") << false << true;
    }

    void settings_withoutChangeLeavesEverything()
    {
        QFETCH(bool, accept);
        QFETCH(bool, typeAndRestore);
        PackageManagerCore core;
        // A restart leaves the status at Unfinished, so starting from Success makes an unwanted
        // reset visible at the end.
        core.setStatus(PackageManagerCore::Success);
        const QNetworkProxy proxyBefore = core.settings().httpProxy();
        const int typeBefore = int(core.settings().proxyType());
        auto *wizard = new TestWizard(&core);
        wizard->testPage(PackageManagerCore::Introduction)->setSettingsButtonRequested(true);
        TabController controller;
        controller.setManager(&core);
        controller.setGui(wizard);
        controller.init();
        // Leaves the start page, so that an unwanted restart would show as a page change.
        wizard->next();
        // The spies are created after setStatus() and init(), so they count only what the dialog
        // causes.
        QSignalSpy statuses(&core, &PackageManagerCore::statusChanged);
        QSignalSpy networkChanges(&core, &PackageManagerCore::coreNetworkSettingsChanged);

        // Has to exist before the button signal is emitted, because the dialog opens and is
        // answered inside that emit.
        SettingsDialogAnswerer answerer(
            accept ? SettingsDialogAnswerer::Accept : SettingsDialogAnswerer::Reject,
            [typeAndRestore, accept](SettingsDialog *dialog) {
                if (!typeAndRestore)
                    return;
                auto *host = dialog->findChild<QLineEdit *>(QStringLiteral("m_httpProxy"));
                // On failure this returns from the lambda only; the test function itself carries
                // on, with the failure recorded.
                QVERIFY(host);
                const QString before = host->text();
                // The field is edited twice but ends with its first text, so accepting must
                // compare values and not merely notice that something was typed.
                host->setText(QStringLiteral("typed.example"));
                host->setText(before);
                if (!accept)
                    setManualProxy(dialog, QStringLiteral("typed.example"), 3128);
            });
        emit wizard->settingsButtonClicked();
        QCOMPARE(answerer.dialogs, 1);
        // Gives a queued restart its chance to run. Without this the page check below would pass
        // even if a restart had been scheduled.
        QCoreApplication::processEvents();

        QCOMPARE(wizard->currentId(), int(PackageManagerCore::TargetDirectory));
        QCOMPARE(statuses.count(), 0);
        QCOMPARE(core.status(), int(PackageManagerCore::Success));
        QCOMPARE(networkChanges.count(), 0);
        QCOMPARE(core.settings().httpProxy(), proxyBefore);
        QCOMPARE(int(core.settings().proxyType()), typeBefore);
        // The single leave is the next() call above; the dialog must add none.
        QCOMPARE(wizard->testPage(PackageManagerCore::Introduction)->leavingCount, 1);
    }

    void settings_changedProxyRestartsWizardWithIt()
    {
        QTemporaryDir target;
        QVERIFY(target.isValid());
        PackageManagerCore core;
        auto *wizard = new TestWizard(&core);
        wizard->testPage(PackageManagerCore::Introduction)->setSettingsButtonRequested(true);
        TabController controller;
        controller.setManager(&core);
        controller.setGui(wizard);
        controller.init();
        wizard->next();
        // Two steps in, so the jump back to the start cannot be confused with going back one page.
        wizard->next();
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::ComponentSelection));

        QList<int> statuses;
        connect(&core, &PackageManagerCore::statusChanged, this,
            [&statuses](PackageManagerCore::Status status) { statuses.append(int(status)); });
        QSignalSpy networkChanges(&core, &PackageManagerCore::coreNetworkSettingsChanged);
        // Records the status at the very moment the new settings are announced, which a spy read
        // afterwards could not tell. It stays -1 if the signal never comes.
        int statusWhenApplied = -1;
        connect(&core, &PackageManagerCore::coreNetworkSettingsChanged, this,
            [&] { statusWhenApplied = core.status(); });
        SettingsDialogAnswerer answerer(SettingsDialogAnswerer::Accept, [](SettingsDialog *dialog) {
            setManualProxy(dialog, QStringLiteral("proxy.example"), 3128);
        });
        emit wizard->settingsButtonClicked();
        QCOMPARE(answerer.dialogs, 1);

        // Canceled by the change, then reset for the new run before the new settings apply.
        QCOMPARE(statuses, (QList<int> { int(PackageManagerCore::Canceled) }));
        // The reset to Unfinished sends no statusChanged, as the list above holds Canceled alone,
        // so it has to be read from the core.
        QCOMPARE(statusWhenApplied, int(PackageManagerCore::Unfinished));
        QCOMPARE(core.status(), int(PackageManagerCore::Unfinished));
        QCOMPARE(networkChanges.count(), 1);
        QCOMPARE(core.settings().proxyType(), Nuvex::Settings::UserDefinedProxyType);
        QCOMPARE(core.settings().httpProxy().hostName(), QStringLiteral("proxy.example"));
        QCOMPARE(core.settings().httpProxy().port(), quint16(3128));
        // Not yet: the restart comes on the next turn of the event loop.
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::ComponentSelection));
        QCoreApplication::processEvents();
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::Introduction));
        QVERIFY(settingsButtonShown(wizard));

        // A later restart from the wizard does not apply the dialog's settings again.
        QNetworkProxy other(QNetworkProxy::HttpProxy, QStringLiteral("other.example"), 8080);
        // Differs from what the dialog set. Had the controller kept the dialog's settings for
        // later restarts, the next one would bring proxy.example back.
        core.settings().setHttpProxy(other);
        // A restart also writes what the run left pending before the next run starts.
        setToolPending(&core, target.path());
        MessageCapture capture;
        emit wizard->gotRestarted();
        // Checked with no event processing in between: the write happens inside the emit, while
        // the page change may come later.
        QCOMPARE(capture.count(writeAttempt), 1);
        // Still the one change from the dialog; neither the direct setHttpProxy() nor this restart
        // announces another.
        QCOMPARE(networkChanges.count(), 1);
        QCOMPARE(core.settings().httpProxy().hostName(), QStringLiteral("other.example"));
        QTRY_COMPARE(wizard->currentId(), int(PackageManagerCore::Introduction));
    }

    // Restart requests in a burst, some before the wizard came back from the last one.
    void restartWizard_repeatedRestartsEndAtTheStart()
    {
        PackageManagerCore core;
        auto *wizard = new TestWizard(&core);
        TabController controller;
        controller.setManager(&core);
        controller.setGui(wizard);
        controller.init();
        for (int i = 0; i < 20; ++i) {
            wizard->next();
            emit wizard->gotRestarted();
            // Events run after rounds 0, 3, 6 and so on up to 18. The other requests pile up, and
            // round 19, the last, leaves its restart to the polling check below.
            if (i % 3 == 0)
                QCoreApplication::processEvents();
        }
        QTRY_COMPARE(wizard->currentId(), int(PackageManagerCore::Introduction));
        QVERIFY(wizard->isVisible());
        QCOMPARE(core.status(), int(PackageManagerCore::Unfinished));
        // The wizard must still be usable, and one step must lead to the second page: a leftover
        // restart or a doubled step would end elsewhere.
        wizard->next();
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::TargetDirectory));
    }

    // The write at a restart belongs to the run that just finished: it sees what that run left
    // for it (a replacement program from a script), and the run that follows starts afresh even
    // when the write fails.
    void restartWizard_writesWhatTheFinishedRunLeft()
    {
        QTemporaryDir target;
        QVERIFY(target.isValid());
        const QString replacement = target.filePath(QStringLiteral("replacement-binary"));
        {
            // The inner scope closes the file, so its content is on disk before the writer reads
            // it.
            QFile file(replacement);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("not a program") > 0);
        }
        PackageManagerCore core;
        auto *wizard = new TestWizard(&core);
        TabController controller;
        controller.setManager(&core);
        controller.setGui(wizard);
        controller.init();
        setToolPending(&core, target.path());
        // Set before the restart, as the value belongs to the finishing run and the write has to
        // see it.
        core.setSandrelBinary(replacement);
        core.setStatus(PackageManagerCore::Success);

        MessageCapture capture;
        emit wizard->gotRestarted();
        QCOMPARE(capture.count(writeAttempt), 1);
        QVERIFY2(capture.contains(QStringLiteral("Got a replacement sandrel binary:")),
            qPrintable(capture.lines().join(QLatin1Char('\n'))));
        // The writer takes the replacement away once it has used it.
        QVERIFY(!QFileInfo::exists(replacement));
        // The reset for the next run happens although the write has just failed.
        QCOMPARE(core.status(), int(PackageManagerCore::Unfinished));
        QTRY_COMPARE(wizard->currentId(), int(PackageManagerCore::Introduction));
    }

    void init_secondCallConnectsNothingAgain()
    {
        QTemporaryDir dir;
        const QString script = dir.filePath(QStringLiteral("control.qs"));
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The script counts its own loads in the core: the first turns the default "0" into "1",
        // and a second would leave "2".
        file.write("function Controller() { installer.setValue(\"loads\", "
                   "String(Number(installer.value(\"loads\", \"0\")) + 1)); }\n");
        file.close();

        PackageManagerCore core;
        auto *wizard = new TestWizard(&core);
        TabController controller;
        controller.setManager(&core);
        controller.setControlScript(script);
        controller.setGui(wizard);
        MessageCapture capture;
        QCOMPARE(controller.init(), 0);
        QCOMPARE(controller.init(), 0);
        QCOMPARE(core.value(QStringLiteral("loads")), QStringLiteral("1"));
        // Counts the lines for whatever script is named; the next check counts those with this
        // path. Both being 1 means the one line names this script.
        QCOMPARE(capture.count(QStringLiteral("Using control script:")), 1);
        QCOMPARE(capture.count(QStringLiteral("Using control script: ") + script), 1);

        SettingsDialogAnswerer answerer(SettingsDialogAnswerer::Reject);
        emit wizard->settingsButtonClicked();
        // A second connection made by the second init() would open two dialogs for this one
        // signal.
        QCOMPARE(answerer.dialogs, 1);
    }

    void init_controlScriptThatCannotLoadThrows()
    {
        QTemporaryDir dir;
        PackageManagerCore core;
        TabController controller;
        controller.setManager(&core);
        // The folder exists but the file is never created, so loading fails and init() throws
        // instead of returning a code.
        controller.setControlScript(dir.filePath(QStringLiteral("missing.qs")));
        controller.setGui(new TestWizard(&core));
        QVERIFY_EXCEPTION_THROWN(controller.init(), Nuvex::Error);
    }

    // A script may take the introduction page out or put another page at its id.
    void init_passesOverMissingOrForeignIntroduction_data()
    {
        QTest::addColumn<bool>("foreign");
        QTest::newRow("missing") << false;
        QTest::newRow("foreign") << true;
    }

    void init_passesOverMissingOrForeignIntroduction()
    {
        QFETCH(bool, foreign);
        PackageManagerCore core;
        auto *wizard = new TestWizard(&core);
        // In the foreign case the wizard keeps its plain test page at the introduction's id, which
        // is not an IntroductionPage.
        if (!foreign)
            wizard->removePage(PackageManagerCore::Introduction);
        TabController controller;
        controller.setManager(&core);
        controller.setGui(wizard);
        QCOMPARE(controller.init(), 0);
        SettingsDialogAnswerer answerer(SettingsDialogAnswerer::Accept, [](SettingsDialog *dialog) {
            setManualProxy(dialog, QStringLiteral("proxy.example"), 3128);
        });
        emit wizard->settingsButtonClicked();
        QCOMPARE(answerer.dialogs, 1);
        QCoreApplication::processEvents();
        // With the introduction removed, the target directory page is the first one left, so the
        // restart ends there.
        QCOMPARE(wizard->currentId(),
            int(foreign ? PackageManagerCore::Introduction : PackageManagerCore::TargetDirectory));
    }

    // Each start clears what the page said last and makes it fetch anew.
    void init_clearsTheIntroductionMessages()
    {
        PackageManagerCore core;
        auto *wizard = new TestWizard(&core, TestWizard::NoPages);
        auto *introduction = new Nuvex::IntroductionPage(&core);
        wizard->setPage(PackageManagerCore::Introduction, introduction);
        wizard->setPage(PackageManagerCore::InstallationFinished,
            new TestWizardPage(&core, QStringLiteral("FinishedPage")));
        TabController controller;
        controller.setManager(&core);
        controller.setGui(wizard);
        // Set before init(), so that the start itself has something to clear.
        introduction->setMessage(QStringLiteral("old message"));
        introduction->setErrorMessage(QStringLiteral("old error"));
        controller.init();
        // Searches all labels of the page and looks for the text inside theirs, so the check needs
        // no label names and still works if the message is wrapped in markup.
        const QList<QLabel *> labels = introduction->findChildren<QLabel *>();
        for (QLabel *label : labels) {
            QVERIFY2(
                !label->text().contains(QLatin1String("old message")), qPrintable(label->text()));
            QVERIFY2(
                !label->text().contains(QLatin1String("old error")), qPrintable(label->text()));
        }
        wizard->grab().save(TestArtefacts::path(QStringLiteral("tabcontroller-introduction.png")));
    }

    // What the run changed is on disk before the wizard and its pages go, and the final write
    // happens once.
    void destructor_writesToolBeforeDeletingWizard()
    {
        QTemporaryDir target;
        QVERIFY(target.isValid());
        PackageManagerCore core;
        auto *wizard = new TestWizard(&core);
        MessageCapture capture;
        // Stays -1 if the wizard is never deleted; 0 would mean that it went before the write.
        int writesBeforeWizardWent = -1;
        connect(wizard, &QObject::destroyed, this,
            [&] { writesBeforeWizardWent = capture.count(writeAttempt); });
        {
            TabController controller;
            controller.setManager(&core);
            controller.setGui(wizard);
            controller.init();
            // Made pending only after init(), so the destructor at the end of this scope is what
            // asks for the write.
            setToolPending(&core, target.path());
        }
        QCOMPARE(writesBeforeWizardWent, 1);
        // Counted again once the controller is gone, to catch a second write after the wizard's
        // deletion.
        QCOMPARE(capture.count(writeAttempt), 1);
    }

    void writeMaintenanceTool_failedWriteIsReportedOnce()
    {
        QTemporaryDir target;
        QVERIFY(target.isValid());
        PackageManagerCore core;
        MessageCapture capture;
        {
            TabController controller;
            controller.setManager(&core);
            controller.setGui(new TestWizard(&core));
            controller.init();
            setToolPending(&core, target.path());
            QVERIFY(!controller.writeMaintenanceTool());
            // The second call fails as well, but without a new attempt. The destructor at the end
            // of the scope is a third occasion, and the count after it must still be 1.
            QVERIFY(!controller.writeMaintenanceTool());
        }
        QCOMPARE(capture.count(writeAttempt), 1);
    }
};

// Wizards and dialogs are widgets, so the tests need the full application object that this macro
// creates.
QTEST_MAIN(tst_TabController)

#include "tst_tabcontroller.moc"
