#include "../../helpers/messagecapture.h"
#include "../../helpers/testwizard.h"
#include "../../helpers/verbosity.h"

#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/interaction/progresscoordinator.h"
#include "installer/system/loggingutils.h"
#include "installer/wizard/finishedpage.h"
#include "installer/wizard/performinstallationform.h"
#include "installer/wizard/performinstallationpage.h"
#include "installer/wizard/ratiolabel.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

using namespace Nuvex;

namespace {

const QString scDeveloper = QStringLiteral("tolv.developer.build");

// A plain introduction, the real perform page and the real finished page.
struct PerformWizard
{
    explicit PerformWizard(PackageManagerCore *core)
        : wizard(core, TestWizard::NoPages)
    {
        wizard.setPage(PackageManagerCore::Introduction,
            new TestWizardPage(core, QStringLiteral("IntroductionPage")));
        page = new PerformInstallationPage(core);
        wizard.setPage(PackageManagerCore::PerformInstallation, page);
        finished = new FinishedPage(core);
        wizard.setPage(PackageManagerCore::InstallationFinished, finished);
        wizard.show();
    }

    template <typename T>
    T *child(const char *name) const
    {
        return page->findChild<T *>(QLatin1String(name));
    }
    QPushButton *detailsButton() const { return child<QPushButton>("DetailsButton"); }
    QTextEdit *details() const { return child<QTextEdit>("DetailsBrowser"); }
    QRgb shownColour() const
    {
        const QPixmap *pixmap = child<AspectRatioLabel>("ProductImagesLabel")->pixmap();
        if (!pixmap || pixmap->isNull())
            return 0;
        const QImage image = pixmap->toImage();
        return image.pixel(image.width() / 2, image.height() / 2) & 0xffffff;
    }

    TestWizard wizard;
    PerformInstallationPage *page = nullptr;
    FinishedPage *finished = nullptr;
};

// For the checks that something does not (or not again) happen: what the page would do
// wrongly comes through the event loop, from a timer of 30 ms at most. Waiting longer on a slow
// machine only makes such a check easier to pass; whatever must happen is waited for by itself.
void waitForWhatMustNotHappen(int ms = 100)
{
    QTest::qWait(ms);
}

QString writeImage(const QTemporaryDir &dir, const QString &name, QRgb colour)
{
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir.filePath(name + QLatin1String(".png"));
    return image.save(path) ? path : QString();
}

} // namespace

class tst_PerformInstallationPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failed run reports itself in a box; nothing may wait for an answer.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Reject);
    }

    void init() { ProgressCoordinator::instance()->reset(); }

    void construction_namesAndWidgets()
    {
        PackageManagerCore core;
        PerformInstallationPage page(&core);
        QCOMPARE(page.objectName(), QStringLiteral("PerformInstallationPage"));
        QVERIFY(page.isCommitPage());
        QVERIFY(page.isInterruptible());
        QVERIFY(page.isAutoSwitching());
        QCOMPARE(page.pageListTitle(), QStringLiteral("Installing"));
        auto *bar = page.findChild<QProgressBar *>(QStringLiteral("ProgressBar"));
        QVERIFY(bar);
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QVERIFY(page.findChild<QLabel *>(QStringLiteral("ProgressLabel")));
        auto *status = page.findChild<QLabel *>(QStringLiteral("DownloadStatus"));
        QVERIFY(status);
        QVERIFY(status->wordWrap());
        auto *area = page.findChild<QScrollArea *>(QStringLiteral("ProductImagesScrollArea"));
        QVERIFY(area);
        QCOMPARE(area->styleSheet(), QStringLiteral("background-color:transparent;"));
        QVERIFY(area->widgetResizable());
        QCOMPARE(area->widget()->objectName(), QStringLiteral("ProductImagesLabel"));
        auto *button = page.findChild<QPushButton *>(QStringLiteral("DetailsButton"));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("&Show Details"));
        auto *details = page.findChild<QTextEdit *>(QStringLiteral("DetailsBrowser"));
        QVERIFY(details);
        QVERIFY(details->isReadOnly());
        for (const char *name : { "BaseLayout", "TopLayout", "BottomLayout" })
            QVERIFY2(page.findChild<QLayout *>(QLatin1String(name)), name);

        // The coordinator feeds the details and the download status.
        ProgressCoordinator::instance()->emitDetailTextChanged(QStringLiteral("first detail"));
        QVERIFY(details->toPlainText().contains(QLatin1String("first detail")));
        emit ProgressCoordinator::instance()->detailTextResetNeeded();
        QVERIFY(details->toPlainText().isEmpty());
        ProgressCoordinator::instance()->emitDownloadStatus(QStringLiteral("3 of 4 MB"));
        QCOMPARE(status->text(), QStringLiteral("3 of 4 MB"));
    }

    void runModeChange_updatesThePageListTitle()
    {
        PackageManagerCore core;
        PerformInstallationPage page(&core);
        core.setUninstaller();
        QCOMPARE(page.pageListTitle(), QStringLiteral("Uninstalling"));
        core.setUpdater();
        QCOMPARE(page.pageListTitle(), QStringLiteral("Updating"));
        core.setInstaller();
        QCOMPARE(page.pageListTitle(), QStringLiteral("Installing"));
    }

    void entering_startsTheRunOncePerEntry_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("commit");
        QTest::addColumn<QString>("title");

        QTest::newRow("installer") << "installer"
                                   << "&Install"
                                   << "Installing Prod";
        QTest::newRow("packagemanager") << "packagemanager"
                                        << "&Update"
                                        << "Updating components of Prod";
        QTest::newRow("updater") << "updater"
                                 << "&Update"
                                 << "Updating components of Prod";
        QTest::newRow("uninstaller") << "uninstaller"
                                     << "U&ninstall"
                                     << "Uninstalling Prod";
    }

    // The run for the mode starts 30 ms after the entry, once per entry. A core that serves no
    // installation refuses a maintenance run with a log line; an installation without a
    // target fails at once and the wizard moves on to the finished page, which names the
    // failure and offers no program.
    void entering_startsTheRunOncePerEntry()
    {
        QFETCH(QString, mode);
        QFETCH(QString, commit);
        QFETCH(QString, title);

        PackageManagerCore core;
        core.setValue(QStringLiteral("ProductName"), QStringLiteral("Prod"));
        core.setValue(QStringLiteral("RunProgram"), QStringLiteral("/bin/true"));
        core.setValue(QStringLiteral("TargetDir"), QString());
        if (mode == QLatin1String("packagemanager"))
            core.setPackageManager();
        else if (mode == QLatin1String("updater"))
            core.setUpdater();
        else if (mode == QLatin1String("uninstaller"))
            core.setUninstaller();

        const MessageCapture capture;
        const QString refused = QStringLiteral("Not running a maintenance run");
        QSignalSpy started(&core, &PackageManagerCore::installationStarted);
        PerformWizard perform(&core);
        for (int entry = 1; entry <= 2; ++entry) {
            if (entry > 1) {
                // As the run controller does before a wizard starts over.
                ProgressCoordinator::instance()->reset();
                perform.wizard.restart();
            }
            perform.wizard.next();
            QCOMPARE(perform.wizard.currentId(), int(PackageManagerCore::PerformInstallation));
            QCOMPARE(perform.wizard.button(QWizard::CommitButton)->text(), commit);
            QVERIFY2(perform.page->title().contains(QLatin1Char('>') + title + QLatin1Char('<')),
                qPrintable(perform.page->title()));
            QCOMPARE(started.count() + capture.count(refused), entry - 1);
            QVERIFY(!perform.page->isComplete());
            if (mode != QLatin1String("installer")) {
                QTRY_COMPARE(capture.count(refused), entry);
                waitForWhatMustNotHappen();
                QCOMPARE(capture.count(refused), entry);
                continue;
            }
            QTRY_COMPARE(perform.wizard.currentId(), int(PackageManagerCore::InstallationFinished));
            waitForWhatMustNotHappen();
            QCOMPARE(started.count(), entry);
            QVERIFY(core.status() != PackageManagerCore::Success);
            QVERIFY2(perform.finished->title().contains(QLatin1String(">The Prod Wizard failed.<")),
                qPrintable(perform.finished->title()));
            auto *runIt
                = perform.finished->findChild<QAbstractButton *>(QStringLiteral("RunItCheckBox"));
            QVERIFY(runIt->isHidden());
            QVERIFY(!runIt->isChecked());
            // After leaving, the Commit button's default text is the page's again.
            QCOMPARE(perform.page->buttonText(QWizard::CommitButton),
                perform.wizard.defaultButtonText(QWizard::CommitButton));
        }
    }

    // The run starts for the page that is shown: a page left before its start comes (the
    // wizard rejected or started over, as a control script does at once) starts nothing.
    void leavingBeforeTheStart_startsNoRun_data()
    {
        QTest::addColumn<bool>("reject");
        QTest::newRow("restarted") << false;
        QTest::newRow("rejected") << true;
    }

    void leavingBeforeTheStart_startsNoRun()
    {
        QFETCH(bool, reject);
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), QString());
        QSignalSpy started(&core, &PackageManagerCore::installationStarted);
        PerformWizard perform(&core);
        perform.wizard.next();
        QCOMPARE(perform.wizard.currentId(), int(PackageManagerCore::PerformInstallation));
        if (reject)
            perform.wizard.rejectWithoutPrompt();
        else
            perform.wizard.restart();
        QVERIFY(perform.wizard.currentId() != int(PackageManagerCore::PerformInstallation));
        waitForWhatMustNotHappen(150);
        QCOMPARE(started.count(), 0);

        // Entered again, the page starts its run as always.
        if (reject)
            perform.wizard.show();
        ProgressCoordinator::instance()->reset();
        perform.wizard.restart();
        perform.wizard.next();
        QTRY_COMPARE(started.count(), 1);
    }

    // Cancel confirmed before the run began (a control script answers at once) cancels it: the
    // run never starts, and the wizard moves on as after a canceled run.
    void cancelBeforeTheStart_startsNoRun()
    {
        QTemporaryDir target;
        QVERIFY(target.isValid());
        PackageManagerCore core;
        core.setValue(QStringLiteral("ProductName"), QStringLiteral("Prod"));
        core.setValue(QStringLiteral("TargetDir"), target.path());
        QSignalSpy started(&core, &PackageManagerCore::installationStarted);
        PerformWizard perform(&core);
        perform.wizard.next();
        QCOMPARE(perform.wizard.currentId(), int(PackageManagerCore::PerformInstallation));
        emit perform.wizard.interrupted();
        QCOMPARE(core.status(), int(PackageManagerCore::Canceled));
        QTRY_COMPARE(perform.wizard.currentId(), int(PackageManagerCore::InstallationFinished));
        waitForWhatMustNotHappen();
        QCOMPARE(started.count(), 0);
        QCOMPARE(core.status(), int(PackageManagerCore::Canceled));
        QVERIFY2(perform.finished->title().contains(QLatin1String(">The Prod Wizard failed.<")),
            qPrintable(perform.finished->title()));
    }

    // A verbose run shows the details from the start and waits at the end; the user moves on
    // with the Commit button, which now reads as Next.
    void verboseRun_waitsWithTheDetails()
    {
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), QString());
        core.setValue(QStringLiteral("ProductName"), QStringLiteral("Example"));
        const Verbose raised(true);
        PerformWizard perform(&core);
        QSignalSpy switching(&core, &PackageManagerCore::setAutomatedPageSwitchEnabled);
        QSignalSpy finished(&core, &PackageManagerCore::installationFinished);
        perform.wizard.next();
        QVERIFY(!perform.page->isAutoSwitching());
        QCOMPARE(perform.detailsButton()->text(), QStringLiteral("&Hide Details"));
        QVERIFY(perform.details()->isVisible());
        QVERIFY(!perform.page->findChild<QScrollArea *>()->isVisible());
        QVERIFY(!switching.isEmpty());
        QCOMPARE(switching.last().at(0).toBool(), false);

        // The run names its steps in the page's title as it goes.
        emit core.titleMessageChanged(QStringLiteral("Creating Maintenance Tool"));
        QTRY_COMPARE(finished.count(), 1);
        waitForWhatMustNotHappen();
        QCOMPARE(perform.wizard.currentId(), int(PackageManagerCore::PerformInstallation));
        QVERIFY(perform.page->isComplete());
        QVERIFY(!perform.detailsButton()->isEnabled());
        // Waiting, the page names the run's outcome, not the step it did last.
        QTextDocument title;
        title.setHtml(perform.page->title());
        const QString product = core.value(QStringLiteral("ProductName"));
        const QString outcome = core.status() == PackageManagerCore::Success
            ? QStringLiteral("Installing %1 finished").arg(product)
            : QStringLiteral("Installing %1 failed").arg(product);
        QCOMPARE(title.toPlainText(), outcome);
        QCOMPARE(perform.wizard.button(QWizard::CommitButton)->text(),
            perform.wizard.defaultButtonText(QWizard::NextButton));
        perform.wizard.button(QWizard::CommitButton)->click();
        QCOMPARE(perform.wizard.currentId(), int(PackageManagerCore::InstallationFinished));
    }

    // Hiding the details during the run turns automatic switching on again.
    void hidingDetails_switchesAutomaticallyAgain()
    {
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), QString());
        PerformWizard perform(&core);
        QSignalSpy switching(&core, &PackageManagerCore::setAutomatedPageSwitchEnabled);
        perform.wizard.next();
        QCOMPARE(switching.last().at(0).toBool(), true);
        perform.detailsButton()->click();
        QCOMPARE(perform.detailsButton()->text(), QStringLiteral("&Hide Details"));
        QCOMPARE(switching.last().at(0).toBool(), false);
        perform.detailsButton()->click();
        QCOMPARE(perform.detailsButton()->text(), QStringLiteral("&Show Details"));
        QCOMPARE(switching.last().at(0).toBool(), true);
        QTRY_COMPARE(perform.wizard.currentId(), int(PackageManagerCore::InstallationFinished));
    }

    // A removal cannot be interrupted from the page: Cancel is off from its start signal on.
    // The core's signals stand for a removal that this core, serving no installation, refuses.
    void removal_disablesCancel()
    {
        PackageManagerCore core;
        core.setUninstaller();
        const Verbose raised(true); // stays on the page after the end
        PerformWizard perform(&core);
        const MessageCapture capture;
        QAbstractButton *cancel = perform.wizard.button(QWizard::CancelButton);
        perform.wizard.next();
        QVERIFY(cancel->isEnabled());
        emit core.uninstallationStarted();
        QVERIFY(!cancel->isEnabled());
        emit core.uninstallationFinished();
        // The page's own start of the removal comes and is refused; Cancel stays off after it.
        QTRY_COMPARE(capture.count(QStringLiteral("Not running a maintenance run")), 1);
        waitForWhatMustNotHappen();
        QVERIFY(!cancel->isEnabled());
        QVERIFY(perform.page->isComplete());
        QCOMPARE(perform.wizard.currentId(), int(PackageManagerCore::PerformInstallation));
    }

    void images_rotateAndContinueAfterReentry()
    {
        QTemporaryDir dir;
        const QString a = writeImage(dir, QStringLiteral("a"), 0xff0000);
        const QString b = writeImage(dir, QStringLiteral("b"), 0x00ff00);
        const QString c = writeImage(dir, QStringLiteral("c"), 0x0000ff);
        PackageManagerCore core;
        core.settings().setProductImages({ a, b, c });
        PerformInstallationPage page(&core);
        page.resize(400, 300);
        page.show();
        auto *label = page.findChild<AspectRatioLabel *>(QStringLiteral("ProductImagesLabel"));
        const auto shown = [label] {
            const QImage image = label->scaledPixmap().toImage();
            return image.isNull() ? QRgb(0)
                                  : image.pixel(image.width() / 2, image.height() / 2) & 0xffffff;
        };
        QCOMPARE(shown(), QRgb(0));
        QList<QRgb> sequence;
        for (int i = 0; i < 5; ++i) {
            page.changeCurrentImage();
            sequence.append(shown());
        }
        QCOMPARE(sequence, QList<QRgb>({ 0xff0000, 0x00ff00, 0x0000ff, 0xff0000, 0x00ff00 }));
        // Leaving on B and coming back: C next.
        page.leaving();
        page.changeCurrentImage();
        QCOMPARE(shown(), QRgb(0x0000ff));
    }

    void entering_showsTheFirstImage_data()
    {
        QTest::addColumn<int>("count");

        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
    }

    // Without images the area stays empty and nothing is logged.
    void entering_showsTheFirstImage()
    {
        QFETCH(int, count);

        QTemporaryDir dir;
        QStringList images;
        for (int i = 0; i < count; ++i)
            images.append(writeImage(dir, QString::number(i), i == 0 ? 0x112233 : 0x445566));
        PackageManagerCore core;
        core.settings().setProductImages(images);
        // The run ends at once; the details keep the wizard on the page.
        core.setValue(QStringLiteral("TargetDir"), QString());
        const Verbose raised(true);
        const MessageCapture capture;
        PerformWizard perform(&core);
        perform.wizard.next();
        QCOMPARE(perform.shownColour(), count > 0 ? QRgb(0x112233) : QRgb(0));
        waitForWhatMustNotHappen();
        QCOMPARE(capture.count(QStringLiteral("Image file does not exist")), 0);
        QCOMPARE(capture.count(QStringLiteral("Failed to load image")), 0);
    }

    // A missing or unreadable file only logs, in the developer category, and leaves the
    // picture that was shown.
    void images_missingOrBrokenFileKeepsThePicture()
    {
        QTemporaryDir dir;
        const QString good = writeImage(dir, QStringLiteral("good"), 0xff0000);
        const QString broken = dir.filePath(QStringLiteral("broken.png"));
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not an image");
        file.close();
        const QString missing = dir.filePath(QStringLiteral("missing.png"));

        PackageManagerCore core;
        core.settings().setProductImages({ good, missing, broken });
        PerformInstallationPage page(&core);
        page.resize(400, 300);
        page.show();
        auto *label = page.findChild<AspectRatioLabel *>(QStringLiteral("ProductImagesLabel"));
        const MessageCapture capture;
        page.changeCurrentImage();
        const QImage first = label->scaledPixmap().toImage();
        QVERIFY(!first.isNull());
        page.changeCurrentImage();
        QCOMPARE(
            capture.count(scDeveloper + QLatin1String("|Image file does not exist: ") + missing),
            1);
        QCOMPARE(label->scaledPixmap().toImage(), first);
        page.changeCurrentImage();
        QCOMPARE(capture.count(
                     scDeveloper + QStringLiteral("|Failed to load image '%1' : ").arg(broken)),
            1);
        QCOMPARE(label->scaledPixmap().toImage(), first);
    }

    // Detail lines and the progress label name components and files from repositories: markup
    // in them is shown as the characters it is made of, blanks and all.
    void detailsAndLabel_showMarkupAsText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("bold") << QStringLiteral("Installing component <b>Bold</b>");
        QTest::newRow("image") << QStringLiteral("Installing <img src=\"/etc/hostname\">X");
        QTest::newRow("entities") << QStringLiteral("Installing A &amp; B &lt;i&gt;");
        QTest::newRow("link") << QStringLiteral("<a href=\"file:///etc\">Installing</a> it");
        QTest::newRow("plain") << QStringLiteral("Installing A & B");
        QTest::newRow("blanks") << QStringLiteral("<i>Output:</i>  two  blanks");
    }

    void detailsAndLabel_showMarkupAsText()
    {
        QFETCH(QString, text);
        QWidget widget;
        PerformInstallationForm form;
        form.setupUi(&widget);
        widget.resize(900, 300);
        widget.show();
        auto *details = widget.findChild<QTextEdit *>(QStringLiteral("DetailsBrowser"));
        auto *label = widget.findChild<QLabel *>(QStringLiteral("ProgressLabel"));

        form.appendProgressDetails(QStringLiteral("Preparing"));
        form.appendProgressDetails(text);
        form.appendProgressDetails(QLatin1Char('\n') + text);
        QCOMPARE(details->document()->blockCount(), 3);
        QCOMPARE(details->document()->findBlockByNumber(0).text(), QStringLiteral("Preparing"));
        QCOMPARE(details->document()->findBlockByNumber(1).text(), text);
        QCOMPARE(details->document()->findBlockByNumber(2).text(),
            QString(QChar(QChar::LineSeparator)) + text);

        ProgressCoordinator::instance()->setLabelText(text);
        form.updateProgress();
        const QTextDocument *labelDocument = label->findChild<QTextDocument *>();
        QCOMPARE(labelDocument ? labelDocument->toPlainText() : label->text(), text);
    }

    // The details show their last line as lines come and as the browser is laid out anew, until
    // the reader scrolls away from the end; back at the end, they follow it again.
    void details_followTheEndUntilScrolledAway()
    {
        QWidget widget;
        PerformInstallationForm form;
        form.setupUi(&widget);
        widget.resize(400, 300);
        widget.show();
        form.toggleDetails();
        QVERIFY(QTest::qWaitForWindowExposed(&widget, Deadline::Hang));
        auto *details = widget.findChild<QTextEdit *>(QStringLiteral("DetailsBrowser"));
        QScrollBar *bar = details->verticalScrollBar();
        for (int line = 0; line < 200; ++line)
            form.appendProgressDetails(QStringLiteral("Extracting file %1").arg(line));
        QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
        // Laid out anew at another size.
        widget.resize(400, 200);
        QTRY_VERIFY(bar->value() == bar->maximum());
        const int shorter = bar->maximum();
        widget.resize(400, 400);
        QTRY_VERIFY(bar->maximum() < shorter && bar->value() == bar->maximum());

        bar->setValue(0);
        form.appendProgressDetails(QStringLiteral("One more line"));
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), 0);
        bar->setValue(bar->maximum());
        form.appendProgressDetails(QStringLiteral("The last line"));
        QTRY_VERIFY(bar->value() == bar->maximum());
        QVERIFY(details->viewport()->rect().contains(
            details->cursorRect(QTextCursor(details->document()->lastBlock()))));
    }

    // Two forms in one process each show the coordinator's label: the last text shown belongs
    // to the form, so a rebuilt wizard does not start with an empty label.
    void progressLabel_perFormAndElided()
    {
        ProgressCoordinator::instance()->setLabelText(QStringLiteral("Extracting the payload"));
        for (int round = 0; round < 2; ++round) {
            QWidget widget;
            PerformInstallationForm form;
            form.setupUi(&widget);
            widget.resize(600, 200);
            widget.show();
            auto *label = widget.findChild<QLabel *>(QStringLiteral("ProgressLabel"));
            form.updateProgress();
            QCOMPARE(label->text(), QStringLiteral("Extracting the payload"));
        }

        QWidget widget;
        PerformInstallationForm form;
        form.setupUi(&widget);
        widget.resize(200, 200);
        widget.show();
        auto *label = widget.findChild<QLabel *>(QStringLiteral("ProgressLabel"));
        const QString wide = QString(300, QLatin1Char('w'));
        ProgressCoordinator::instance()->setLabelText(wide);
        form.updateProgress();
        QVERIFY(label->text() != wide);
        QVERIFY(label->text().endsWith(QChar(0x2026)));
        // Unchanged text: the label is not rewritten, even when it was changed behind it.
        label->setText(QStringLiteral("kept"));
        form.updateProgress();
        QCOMPARE(label->text(), QStringLiteral("kept"));
    }
};

QTEST_MAIN(tst_PerformInstallationPage)

#include "tst_performinstallationpage.moc"
