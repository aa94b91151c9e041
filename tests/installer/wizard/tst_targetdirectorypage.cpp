/*
 * Drives the target directory page the way a user would: a Fixture builds a core from a small
 * configuration file and puts the page between two plain ones, and the tests type paths, press
 * Next and Back and read the outcome. The page judges typed text after a short wait, so checks of
 * the warning label or the Next button poll for the result, while moving on is judged at once.
 * Message boxes get automatic answers and the directory chooser is replaced by a function, so
 * nothing waits for a person. Those answers, the chooser and HOME are shared by the whole process
 * and are put back between or after tests.
 */
#include "messagecapture.h"
#include "testwizard.h"

#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/wizard/desktopseams.h"
#include "installer/wizard/targetdirectorypage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Nuvex::MessageBoxHandler;
using Nuvex::PackageManagerCore;
using Nuvex::Settings;
using Nuvex::TargetDirectoryPage;

namespace {

// Replaces the file's content and reports success only if the file opened and took every byte. The
// parent folder must exist, since open() does not create it.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A wizard of three pages: a plain page, the target directory page and another plain page, on
// a core whose configuration is config.xml with the given further elements.
class Fixture
{
public:
    // Sets everything up in the order the page relies on: the settings and the product name go
    // into the core first, because the page's message already holds the name when the page has
    // only been constructed. The extra elements are placed just before the closing tag of the
    // configuration. The wizard is left hidden; showPage() shows it.
    explicit Fixture(const QByteArray &elements = QByteArray(),
        const QString &productName = QStringLiteral("My App"))
    {
        const QString config = dir.filePath(QStringLiteral("config.xml"));
        if (!writeFile(config,
                "<?xml version=\"1.0\"?>\n<Installer><Name>My App</Name><Version>1.0</Version>"
                "<MaintenanceToolName>mtool</MaintenanceToolName>"
                    + elements + "</Installer>\n")) {
            // A constructor cannot return a test failure, and no test makes sense without the
            // configuration, so the whole run is aborted.
            qFatal("cannot write the configuration");
        }
        core.settings() = Settings::fromFileAndPrefix(config, dir.path());
        // Set separately from the Name element of the file, so a product name with markup needs no
        // escaping in the XML.
        core.setValue(QStringLiteral("ProductName"), productName);
        wizard = std::make_unique<TestWizard>(&core, TestWizard::NoPages);
        wizard->setPage(PackageManagerCore::Introduction,
            new TestWizardPage(&core, QStringLiteral("IntroductionPage")));
        page = new TargetDirectoryPage(&core);
        wizard->setPage(PackageManagerCore::TargetDirectory, page);
        wizard->setPage(PackageManagerCore::ComponentSelection,
            new TestWizardPage(&core, QStringLiteral("ComponentSelectionPage")));
        lineEdit = page->findChild<QLineEdit *>(QStringLiteral("TargetDirectoryLineEdit"));
        warningLabel = page->findChild<QLabel *>(QStringLiteral("WarningLabel"));
    }

    // Shows the wizard and moves onto the target directory page.
    void showPage()
    {
        wizard->show();
        wizard->next();
    }

    QPushButton *nextButton() const
    {
        // The tests ask isDefault(), which QPushButton has and the QAbstractButton returned by the
        // wizard has not.
        return qobject_cast<QPushButton *>(wizard->button(QWizard::NextButton));
    }

    // Members are destroyed in reverse order: the wizard with its pages goes first, then the core
    // they use, then the folder on disk. Keep this order when adding members.
    QTemporaryDir dir;
    PackageManagerCore core;
    std::unique_ptr<TestWizard> wizard;
    // Owned by the wizard; this pointer and the two below are only shortcuts to the page and its
    // widgets.
    TargetDirectoryPage *page = nullptr;
    QLineEdit *lineEdit = nullptr;
    QLabel *warningLabel = nullptr;
};

// Puts the default directory chooser back when a test ends.
class ChooserGuard
{
public:
    // Installing a chooser returns the one it replaces, which is kept for the destructor. Even a
    // failed check that leaves the test early therefore restores it.
    explicit ChooserGuard(Nuvex::DesktopSeams::DirectoryChooser chooser)
        : m_previous(Nuvex::DesktopSeams::setDirectoryChooser(std::move(chooser)))
    {
    }
    ~ChooserGuard() { Nuvex::DesktopSeams::setDirectoryChooser(m_previous); }

private:
    Nuvex::DesktopSeams::DirectoryChooser m_previous;
};

} // namespace

class tst_targetdirectorypage : public QObject
{
    Q_OBJECT

private:
    QByteArray m_home;

private slots:
    void initTestCase()
    {
        m_home = qgetenv("HOME");
        QLoggingCategory::setFilterRules(QStringLiteral("tolv.*.debug=true"));
    }

    // The proposal test changes HOME and restores it on its last line, which a failed check skips;
    // this covers that case for the rest of the process.
    void cleanupTestCase() { qputenv("HOME", m_home); }

    // QtTest calls this before every test function and every data row. The handler is a single
    // shared instance, so the answer one row of validatePage() sets would otherwise carry over
    // into the next.
    void init()
    {
        MessageBoxHandler *handler = MessageBoxHandler::instance();
        handler->setDefaultAction(MessageBoxHandler::AskUser);
        // No box may wait for a person in these tests.
        handler->setAutomaticAnswer(QStringLiteral("TargetDirectoryInUse"), QMessageBox::Ok);
        handler->setAutomaticAnswer(QStringLiteral("WrongTargetDirectory"), QMessageBox::Ok);
        handler->setAutomaticAnswer(QStringLiteral("OverwriteTargetDirectory"), QMessageBox::No);
    }

    void construction_namesAndTexts()
    {
        Fixture fixture;
        TargetDirectoryPage *page = fixture.page;
        QCOMPARE(page->objectName(), QStringLiteral("TargetDirectoryPage"));
        QVERIFY(page->title().contains(QStringLiteral("Installation Folder")));
        QVERIFY(page->pixmap(QWizard::WatermarkPixmap).isNull());

        auto *message = page->findChild<QLabel *>(QStringLiteral("MessageLabel"));
        QVERIFY(message);
        QCOMPARE(message->text(),
            QStringLiteral("Please specify the directory where My App will be installed."));
        QVERIFY(message->wordWrap());

        auto *browse = page->findChild<QPushButton *>(QStringLiteral("BrowseDirectoryButton"));
        QVERIFY(browse);
        QCOMPARE(browse->text(), QStringLiteral("B&rowse..."));
        QCOMPARE(browse->toolTip(),
            QStringLiteral("Browse file system to choose the installation directory."));
        // The shortcut comes from the ampersand in the button text, so changing the text can
        // change the key.
        QCOMPARE(browse->shortcut(), QKeySequence(QStringLiteral("Alt+R")));

        QVERIFY(fixture.lineEdit);
        QVERIFY(fixture.warningLabel);
        QVERIFY(fixture.warningLabel->wordWrap());
        QCOMPARE(fixture.warningLabel->palette().color(QPalette::WindowText), QColor(Qt::red));
    }

    // A product name from the configuration is shown as written, not read as markup.
    void messageLabel_showsProductNameLiterally()
    {
        Fixture fixture(QByteArray(), QStringLiteral("<b>Tool</b>"));
        auto *message = fixture.page->findChild<QLabel *>(QStringLiteral("MessageLabel"));
        // Needed besides the comparison of the text: text() returns the same string for a rich
        // text label, which would show "Tool" in bold without its tags. Only the format tells the
        // two apart.
        QCOMPARE(message->textFormat(), Qt::PlainText);
        QCOMPARE(message->text(),
            QStringLiteral("Please specify the directory where <b>Tool</b> will be installed."));
    }

    void initializePage_proposal_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("allowSpace");
        QTest::addColumn<bool>("homeWithSpace");
        // "~" stands for the home directory.
        QTest::addColumn<QString>("expected");

        QTest::newRow("spaces allowed") << QString() << true << false << "~/My App";
        QTest::newRow("spaces allowed, home with space") << QString() << true << true << "~/My App";
        // The proposal joins the home directory and the product name; without permission for
        // spaces "My App" becomes "MyApp".
        QTest::newRow("no spaces") << QString() << false << false << "~/MyApp";
        // Removing spaces from the home directory would name a different folder, so the proposal
        // leaves it out and sits directly below the root.
        QTest::newRow("no spaces, home with space") << QString() << false << true << "/MyApp";
        // A stored directory takes precedence over the proposal and is only tidied, here by
        // dropping the "." element. The next row shows that its spaces are kept even where spaces
        // are not allowed.
        QTest::newRow("stored value") << "/opt/stored/./dir" << false << true << "/opt/stored/dir";
        QTest::newRow("stored value with space")
            << "/opt/with space" << false << true << "/opt/with space";
    }

    void initializePage_proposal()
    {
        QFETCH(QString, stored);
        QFETCH(bool, allowSpace);
        QFETCH(bool, homeWithSpace);
        QFETCH(QString, expected);

        QTemporaryDir homeParent;
        const QString home = homeParent.path()
            + (homeWithSpace ? QStringLiteral("/user home") : QStringLiteral("/userhome"));
        QVERIFY(QDir().mkpath(home));
        // Must come before the Fixture, so that the core and the page never see the real home
        // directory.
        qputenv("HOME", QFile::encodeName(home));

        Fixture fixture(allowSpace ? QByteArray("<AllowSpaceInPath>true</AllowSpaceInPath>")
                                   : QByteArray("<AllowSpaceInPath>false</AllowSpaceInPath>"));
        if (!stored.isEmpty())
            fixture.core.setValue(QStringLiteral("TargetDir"), stored);
        fixture.showPage();
        QCOMPARE(fixture.wizard->currentId(), int(PackageManagerCore::TargetDirectory));

        // The "/MyApp" row holds no tilde and stays as it is.
        expected.replace(QLatin1Char('~'), home);
        // The field shows the platform's own separators, while targetDir() returns the path with
        // forward slashes.
        QCOMPARE(fixture.lineEdit->text(), QDir::toNativeSeparators(expected));
        QCOMPARE(fixture.page->targetDir(), expected);
        qputenv("HOME", m_home);
    }

    void isComplete_warning_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");

        // The path is judged after trimming, so a few blanks count as empty and not as a relative
        // path.
        QTest::newRow("blanks") << "   "
                                << "The installation path cannot be empty, please specify a valid "
                                   "directory.";
        QTest::newRow("relative") << "some/folder"
                                  << "The installation path cannot be relative, please specify "
                                     "an absolute path.";
        QTest::newRow("exclamation mark")
            << "/tmp/a!b"
            << "The installation path must not contain \"!\", please specify a valid directory.";
        QTest::newRow("acceptable") << "/tmp/sandrel-target-page/fresh" << QString();
    }

    void isComplete_warning()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);

        Fixture fixture;
        fixture.showPage();
        fixture.lineEdit->setText(path);
        // The label holds exactly the core's text for the path, and Next follows it.
        QCOMPARE(fixture.core.targetDirWarning(path.trimmed()), expected);
        // The label and the button change only after the page's delayed check, so both are polled;
        // isComplete() below is asked directly.
        QTRY_COMPARE(fixture.warningLabel->text(), expected);
        QTRY_COMPARE(fixture.nextButton()->isEnabled(), expected.isEmpty());
        QCOMPARE(fixture.page->isComplete(), expected.isEmpty());
        fixture.wizard->grab().save(
            TestArtefacts::path(QLatin1String("targetdirectorypage-warning-")
                + QString::fromLatin1(QTest::currentDataTag())
                      .replace(QLatin1Char(' '), QLatin1Char('-'))
                + QLatin1String(".png")));
    }

    void validatePage_data()
    {
        // "kind" names what lies at the target path, "shown" tells whether the wizard is visible,
        // and "box" is the one message box expected, where an empty string means none.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("removeTargetDir");
        QTest::addColumn<int>("overwriteAnswer");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("box");

        const int yes = QMessageBox::Yes;
        const int no = QMessageBox::No;
        // The answer is set to No although no question is expected: if the box came up after all,
        // the page would refuse and the row would fail.
        QTest::newRow("missing") << "missing"
                                 << "true" << no << true << true << QString();
        QTest::newRow("empty folder") << "empty"
                                      << "true" << no << true << true << QString();
        QTest::newRow("non-empty, No")
            << "nonempty"
            << "true" << no << true << false << "OverwriteTargetDirectory";
        QTest::newRow("non-empty, Yes")
            << "nonempty"
            << "true" << yes << true << true << "OverwriteTargetDirectory";
        // Here and in the next three rows "false", "0", an empty value and "FALSE" all mean that
        // the folder will not be removed later, so its content is in no danger and no question is
        // asked.
        QTest::newRow("non-empty, remove off: false") << "nonempty"
                                                      << "false" << no << true << true << QString();
        QTest::newRow("non-empty, remove off: 0") << "nonempty"
                                                  << "0" << no << true << true << QString();
        QTest::newRow("non-empty, remove off: empty") << "nonempty"
                                                      << "" << no << true << true << QString();
        QTest::newRow("non-empty, remove off: FALSE") << "nonempty"
                                                      << "FALSE" << no << true << true << QString();
        // The same folder and answer as in the refused row above, but in a hidden wizard the
        // question is not put and the page accepts.
        QTest::newRow("non-empty, hidden wizard") << "nonempty"
                                                  << "true" << no << false << true << QString();
        // The Yes answer has no effect here: a folder holding a maintenance tool is refused
        // outright, before the overwrite question, and the same goes for a plain file in the next
        // row.
        QTest::newRow("maintenance tool")
            << "tool"
            << "true" << yes << true << false << "TargetDirectoryInUse";
        QTest::newRow("file") << "file"
                              << "true" << yes << true << false << "WrongTargetDirectory";
    }

    void validatePage()
    {
        QFETCH(QString, kind);
        QFETCH(QString, removeTargetDir);
        QFETCH(int, overwriteAnswer);
        QFETCH(bool, shown);
        QFETCH(bool, accepted);
        QFETCH(QString, box);

        Fixture fixture;
        const QString target = fixture.dir.filePath(QStringLiteral("target"));
        if (kind == QLatin1String("empty"))
            QVERIFY(QDir().mkpath(target));
        if (kind == QLatin1String("nonempty") || kind == QLatin1String("tool"))
            QVERIFY(QDir().mkpath(target));
        if (kind == QLatin1String("nonempty"))
            QVERIFY(writeFile(target + QLatin1String("/data.txt"), "keep"));
        // "mtool" is the MaintenanceToolName that the Fixture writes into the configuration; under
        // another name the file would be ordinary content.
        if (kind == QLatin1String("tool"))
            QVERIFY(writeFile(target + QLatin1String("/mtool"), "tool"));
        if (kind == QLatin1String("file"))
            QVERIFY(writeFile(target, "file"));
        // Overrides the No that init() set for this box, and has to happen before Next is pressed
        // below.
        MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("OverwriteTargetDirectory"),
            QMessageBox::StandardButton(overwriteAnswer));
        fixture.core.setValue(QStringLiteral("RemoveTargetDir"), removeTargetDir);

        if (shown) {
            fixture.showPage();
        } else {
            // Showing a QWizard starts it on its first page. A hidden one has no current page
            // until restart() is called, so next() would have nowhere to start from.
            fixture.wizard->restart();
            fixture.wizard->next();
        }
        QCOMPARE(fixture.wizard->currentId(), int(PackageManagerCore::TargetDirectory));
        fixture.lineEdit->setText(target);

        // Created only now, so that messages from the setup and from entering the page are not
        // counted.
        MessageCapture capture;
        // Called right after the text was set, so the page has to judge the present text itself
        // and cannot rely on its delayed check.
        fixture.wizard->next();
        QCOMPARE(fixture.wizard->currentId(),
            int(accepted ? PackageManagerCore::ComponentSelection
                         : PackageManagerCore::TargetDirectory));
        for (const QString &identifier : { QStringLiteral("OverwriteTargetDirectory"),
                 QStringLiteral("TargetDirectoryInUse"), QStringLiteral("WrongTargetDirectory") }) {
            // The expected box must appear exactly once and the others not at all. With an empty
            // "box" no identifier matches, so all three counts must be 0.
            QCOMPARE(capture.count(identifier + QLatin1String(" : ")), identifier == box ? 1 : 0);
        }
        // A refusal leaves the typed path as it was.
        QCOMPARE(fixture.lineEdit->text(), target);
    }

    // An incomplete page is refused even when Next comes before the delayed check.
    void validatePage_checksBeforeTheTimer()
    {
        Fixture fixture;
        fixture.showPage();
        // Waits until the proposed path has been accepted, so the button is known to be enabled
        // before the bad path is typed.
        QTRY_VERIFY(fixture.nextButton()->isEnabled());
        fixture.lineEdit->setText(QStringLiteral("relative"));
        // No events have been processed since the edit, so the button still shows the old verdict.
        // That is the moment in which Next could be pressed with a bad path.
        QVERIFY(fixture.nextButton()->isEnabled());
        fixture.wizard->next();
        QCOMPARE(fixture.wizard->currentId(), int(PackageManagerCore::TargetDirectory));
        QVERIFY(!fixture.warningLabel->text().isEmpty());
    }

    // Each edit restarts the page's wait: a burst of edits gives one completeChanged, at least
    // the wait's length after the last edit. The edits are made without the event loop turning
    // in between, so the wait cannot end between two of them however slow the machine is, and
    // time passes between them, so a wait that an edit did not restart would end too early.
    void edits_giveOneCompleteChangedAfterTheLast()
    {
        Fixture fixture;
        fixture.showPage();

        QSignalSpy spy(fixture.page, &QWizardPage::completeChanged);
        QElapsedTimer sinceLastEdit;
        for (int i = 0; i < 5; ++i) {
            // Four pauses of 40 ms put the last edit about 160 ms after the first. A 200 ms wait
            // counted from the first edit would end some 40 ms after the last one, well under the
            // bound checked below.
            if (i > 0)
                QTest::qSleep(40);
            fixture.lineEdit->setText(QStringLiteral("/tmp/quick%1").arg(i));
            sinceLastEdit.start();
        }
        QVERIFY(spy.isEmpty());
        // Polling runs the event loop, which lets the page's timer fire for the first time since
        // the edits.
        QTRY_COMPARE(spy.count(), 1);
        // A lower bound only: the page may not check earlier than its wait of 200 ms (with the
        // toolkit's 5 % leeway of coarse timers).
        const qint64 elapsed = sinceLastEdit.elapsed();
        QVERIFY2(elapsed >= 190, qPrintable(QString::number(elapsed)));
        // No second check comes; waiting longer only makes this easier to pass.
        QTest::qWait(300);
        QCOMPARE(spy.count(), 1);
    }

    void leaving_storesTargetDirBothWays()
    {
        Fixture fixture;
        fixture.showPage();
        // Entering makes Next the default button.
        QVERIFY(fixture.nextButton()->isDefault());

        const QString forward = fixture.dir.filePath(QStringLiteral("forward"));
        // The blanks around the path must not reach the core: the stored value is compared with
        // the bare path.
        fixture.lineEdit->setText(QLatin1String("  ") + forward + QLatin1String(" "));
        fixture.wizard->next();
        QCOMPARE(fixture.wizard->currentId(), int(PackageManagerCore::ComponentSelection));
        QCOMPARE(fixture.core.value(QStringLiteral("TargetDir")), forward);

        fixture.wizard->back();
        QCOMPARE(fixture.wizard->currentId(), int(PackageManagerCore::TargetDirectory));
        QCOMPARE(fixture.lineEdit->text().trimmed(), forward);
        const QString backward = fixture.dir.filePath(QStringLiteral("backward"));
        fixture.lineEdit->setText(backward);
        // QWizard does not validate a page when going back, so the page has to store its directory
        // on this route separately from the one through Next.
        fixture.wizard->back();
        QCOMPARE(fixture.wizard->currentId(), int(PackageManagerCore::Introduction));
        QCOMPARE(fixture.core.value(QStringLiteral("TargetDir")), backward);

        // Coming forward again proposes the stored value.
        fixture.wizard->next();
        QCOMPARE(fixture.lineEdit->text(), backward);
    }

    void dirRequested_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("changed");

        // "chosen" makes the chooser return another folder, "same" returns the one it was given,
        // and an empty choice stands for a cancelled dialog.
        QTest::newRow("another folder") << "chosen" << true;
        QTest::newRow("cancelled") << QString() << false;
        QTest::newRow("the same folder") << "same" << false;
    }

    void dirRequested()
    {
        QFETCH(QString, choice);
        QFETCH(bool, changed);

        Fixture fixture;
        const QString start = fixture.dir.filePath(QStringLiteral("start"));
        const QString chosen = fixture.dir.filePath(QStringLiteral("chosen"));
        QStringList calls;
        // Captures the locals by reference; the guard is declared after them and so goes first,
        // taking the function out of use while they still exist.
        ChooserGuard guard([&](QWidget *parent, const QString &caption, const QString &from) {
            calls.append(caption + QLatin1Char('|') + from);
            // A wrong parent adds a further entry to the list, which makes the comparison of the
            // calls below fail.
            if (parent != fixture.page)
                calls.append(QStringLiteral("wrong parent"));
            if (choice == QLatin1String("chosen"))
                return chosen;
            if (choice == QLatin1String("same"))
                return from;
            return QString();
        });

        fixture.showPage();
        fixture.lineEdit->setText(start);
        // Attached after the starting path was typed, so only a change caused by the chooser is
        // counted.
        QSignalSpy edits(fixture.lineEdit, &QLineEdit::textChanged);
        fixture.page->findChild<QPushButton *>(QStringLiteral("BrowseDirectoryButton"))->click();

        // A list of one entry: the chooser was opened exactly once, with this caption, and started
        // from the path in the field.
        QCOMPARE(calls, QStringList(QStringLiteral("Select Installation Folder|") + start));
        QCOMPARE(fixture.lineEdit->text(), changed ? chosen : start);
        // Cancelling must not clear the field, and choosing the same folder must not look like an
        // edit.
        QCOMPARE(edits.count(), changed ? 1 : 0);
    }
};

QTEST_MAIN(tst_targetdirectorypage)
#include "tst_targetdirectorypage.moc"
