// The installer and maintenance wizards: their pages and script globals in this process, and
// the whole graphical run for real. For the runs this test makes installers of its own
// executable (the real data-block writer appends the installer data) over a repository made by
// the generator, and starts them in a child mode where the application runs exactly as the
// product's does, walked by a control script, keeping a screenshot of every page it shows.

#include "artefacts.h"
#include "installergui.h"
#include "messagecapture.h"
#include "runsandrel.h"
#include "sandrel.h"
#include "sandrelfixtures.h"
#include "settingsdialoganswerer.h"
#include "tabcontroller.h"

#include "installer/components/component.h"
#include "installer/config/repository.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/script/scriptengine.h"
#include "installer/system/errors.h"
#include "installer/system/loggingutils.h"
#include "installer/wizard/packagemanagergui.h"
#include "installer/wizard/packagemanagerpage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QListWidget>
#include <QNetworkProxy>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

#include <iostream>

using Nuvex::PackageManagerCore;
using SandrelRun::Run;
using SandrelRun::describe;

namespace {

// Name of the environment variable that tells main() which role to play. runProgram() sets it for
// the program it starts. A non-empty value makes that process a child, and the same value then
// tags its screenshots and log and picks any extra steps in watchWizard(). An empty value counts
// the same as an unset one.
const char ScenarioVariable[] = "TST_INSTALLERGUI_SCENARIO";
// The restart page's id is one past the last page of the normal run, so it sorts behind every page
// in installerPages(). The maintenance run checks it in hexadecimal as 8001.
const int RestartPageId = PackageManagerCore::InstallationFinished + 1;

// The expected ids and object names, compared as a whole list with what pagesOf() reads from a
// wizard, so the order of the entries matters as much as their content. The names are also those
// looked up as script globals and those the control scripts build their callback names from.
QList<QPair<int, QString>> installerPages()
{
    return { { PackageManagerCore::Introduction, QStringLiteral("IntroductionPage") },
        { PackageManagerCore::TargetDirectory, QStringLiteral("TargetDirectoryPage") },
        { PackageManagerCore::ComponentSelection, QStringLiteral("ComponentSelectionPage") },
        { PackageManagerCore::LicenseCheck, QStringLiteral("LicenseAgreementPage") },
        { PackageManagerCore::ReadyForInstallation, QStringLiteral("ReadyForInstallationPage") },
        { PackageManagerCore::PerformInstallation, QStringLiteral("PerformInstallationPage") },
        { PackageManagerCore::InstallationFinished, QStringLiteral("FinishedPage") } };
}

// Derives the maintenance wizard's pages from the installer's: the same list without the target
// directory page, and with the restart page at the end when asked for. With it there are 7 - 1 + 1
// = 7 entries, without it 6.
QList<QPair<int, QString>> maintenancePages(bool withRestartPage)
{
    QList<QPair<int, QString>> pages = installerPages();
    // Removes TargetDirectoryPage by its position. A page inserted before it in installerPages()
    // would shift it, and this line would then drop the wrong entry.
    pages.removeAt(1);
    if (withRestartPage)
        pages.append(qMakePair(RestartPageId, QStringLiteral("RestartPage")));
    return pages;
}

// Reads the pages back from a live wizard in the order of pageIds(). The ids come from the wizard
// itself, so each lookup finds its page.
QList<QPair<int, QString>> pagesOf(const Nuvex::PackageManagerGui &wizard)
{
    QList<QPair<int, QString>> pages;
    const QList<int> ids = wizard.pageIds();
    for (const int id : ids)
        pages.append(qMakePair(id, wizard.page(id)->objectName()));
    return pages;
}

// Asks only whether the name exists on the engine's global object, not which object it refers to.
bool isGlobal(Nuvex::ScriptEngine *engine, const QString &name)
{
    return engine->globalObject().hasProperty(name);
}

// Takes its argument by value because replace() changes the string in place. A whole run of other
// characters becomes one hyphen, so "square banner at 960x800" gives "square-banner-at-960x800". A
// dot would be replaced too, which is why callers append ".png" or ".log" afterwards.
QString fileName(QString text)
{
    return text.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]+")), QStringLiteral("-"));
}

// Where a widget lies in the wizard's own coordinates.
QRect rectInWizard(const QWidget *widget, const QWidget *wizard)
{
    // mapTo() needs the wizard to be an ancestor of the widget. The result can be compared
    // directly with wizard.rect(), whose origin is 0,0.
    return QRect(widget->mapTo(wizard, QPoint(0, 0)), widget->size());
}

// What a person sees of the wizard on its current page: every button inside the window, the
// page no smaller than its content needs, the banner within a quarter of the height, and a page
// list that shows every entry without a horizontal scroll bar. Returns what is wrong.
QStringList geometryFaults(const Nuvex::PackageManagerGui &wizard)
{
    // Faults are gathered rather than returned at the first one, so a single run reports
    // everything wrong with a page.
    QStringList faults;
    const QRect window = wizard.rect();
    const QSize size = wizard.size();
    for (const int which :
        { QWizard::BackButton, QWizard::NextButton, QWizard::CommitButton, QWizard::FinishButton,
            QWizard::CancelButton, QWizard::CustomButton1, QWizard::CustomButton2 }) {
        const QAbstractButton *button = wizard.button(QWizard::WizardButton(which));
        // A hidden button is skipped, since nobody sees where it lies. The whole rectangle has to
        // fit: in a window 500 wide, a button at x 430 with width 80 ends at pixel 509, past the
        // last one at 499, and is reported.
        if (button && button->isVisible() && !window.contains(rectInWizard(button, &wizard))) {
            faults.append(QStringLiteral("button \"%1\" at %2,%3 %4x%5 lies outside %6x%7")
                              .arg(button->text())
                              .arg(rectInWizard(button, &wizard).x())
                              .arg(rectInWizard(button, &wizard).y())
                              .arg(button->width())
                              .arg(button->height())
                              .arg(size.width())
                              .arg(size.height()));
        }
    }
    const QWizardPage *page = wizard.currentPage();
    // The minimum size hint comes from the page's layout. A page squeezed below it in either
    // direction has content that is cut off or overlaps, even when the page itself lies inside the
    // window.
    const QSize needed = page->minimumSizeHint();
    if (page->height() < needed.height() || page->width() < needed.width()) {
        faults.append(QStringLiteral("page %1 is %2x%3, its content needs %4x%5")
                          .arg(page->objectName())
                          .arg(page->width())
                          .arg(page->height())
                          .arg(needed.width())
                          .arg(needed.height()));
    }
    if (!window.contains(rectInWizard(page, &wizard)))
        faults.append(QStringLiteral("page %1 lies outside the window").arg(page->objectName()));
    const QPixmap banner = page->pixmap(QWizard::BannerPixmap);
    // Integer division sets the limit: a window 450 high allows 450 / 4 = 112, so a banner of 112
    // passes and one of 113 is reported. A page without a banner has a null pixmap and is not
    // measured.
    if (!banner.isNull() && banner.height() > size.height() / 4) {
        faults.append(QStringLiteral("the banner takes %1 of the window's %2 pixels of height")
                          .arg(banner.height())
                          .arg(size.height()));
    }
    // The page list is looked up by object name, and a wizard without one simply skips these
    // checks.
    if (const auto *list = wizard.findChild<QListWidget *>(QStringLiteral("PageListWidget"))) {
        if (list->horizontalScrollBar()->isVisible())
            faults.append(QStringLiteral("the page list has a horizontal scroll bar"));
        // The viewport is measured rather than the list widget, because it is the area where the
        // entries are drawn, without the frame and scroll bars.
        if (!window.contains(rectInWizard(list->viewport(), &wizard)))
            faults.append(QStringLiteral("the page list lies outside the window"));
        const QRect viewport = list->viewport()->rect();
        for (int row = 0; row < list->count(); ++row) {
            const QListWidgetItem *item = list->item(row);
            // visualItemRect() answers in viewport coordinates, so the comparison is with the
            // viewport's own rectangle and not with the window. An entry that could only be
            // reached by scrolling falls outside it and counts as a fault.
            if (!viewport.contains(list->visualItemRect(item))) {
                faults.append(QStringLiteral("the page list entry \"%1\" is not wholly shown")
                                  .arg(item->text()));
            }
        }
    }
    return faults;
}

// -- the child: the application as the product runs it

// The languages of a translated run: the installer's and its component's texts in the
// configured language; once the component page shows, another language is installed, as a
// switch of the user's language would, and the component's script must retranslate to it.
void watchTranslations(Nuvex::PackageManagerGui *wizard)
{
    PackageManagerCore *core = wizard->packageManagerCore();
    // The parent matches these lines literally, up to the line end, so their wording is part of
    // the test.
    std::cout << "UILanguage: " << qPrintable(core->value(QStringLiteral("UILanguage")))
              << std::endl;
    std::cout << "title: " << qPrintable(wizard->windowTitle()) << std::endl;
    // The flag must outlive this function and be shared with the connected lambda, which changes
    // it through the pointer. It keeps the language switch to one time even if the component page
    // is entered again.
    auto switched = std::make_shared<bool>(false);
    QObject::connect(wizard, &QWizard::currentIdChanged, wizard, [wizard, core, switched](int id) {
        if (id != PackageManagerCore::ComponentSelection || *switched)
            return;
        *switched = true;
        Nuvex::Component *component = core->componentByName(QStringLiteral("Greeter"));
        if (!component) {
            std::cout << "no component" << std::endl;
            // Each way of giving up passes its own number to exit(): 94 for a translation that
            // does not load, 95 for a missing component, 96 for the time limit and 97 for a
            // missing wizard. The line printed beforehand says the same in words.
            QCoreApplication::exit(95);
            return;
        }
        // Prints the text and the translation count on one line in the form "greeting: Hallo after
        // 1", which the parent takes apart with regular expressions.
        const auto report = [component] {
            std::cout << "greeting: " << qPrintable(component->value(QStringLiteral("Greeting")))
                      << " after " << qPrintable(component->value(QStringLiteral("Retranslated")))
                      << std::endl;
        };
        report();
        // The count has to be read before the translator is installed. Read later, it could
        // already include the change, and the timer below would wait for a further one that never
        // comes. A missing value converts to 0.
        const int before = component->value(QStringLiteral("Retranslated")).toInt();
        // installTranslator() does not take ownership, so the translator is given the application
        // as parent and stays alive after this lambda returns.
        auto *french = new QTranslator(qApp);
        if (!french->load(QStringLiteral(TRANSLATIONS_DIR "/fr.qm"))) {
            std::cout << "cannot load fr.qm" << std::endl;
            QCoreApplication::exit(94);
            return;
        }
        QCoreApplication::installTranslator(french);
        // The language change reaches the script through the event loop, so nothing can be checked
        // right after installTranslator(). The timer looks every 20 ms instead. If the count never
        // rises, the time limit in runChild() ends the run.
        auto *timer = new QTimer(wizard);
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, wizard, [=] {
            // With a count of 2 before the switch, 2 keeps the timer waiting and 3 lets it report
            // and finish.
            if (component->value(QStringLiteral("Retranslated")).toInt() <= before)
                return;
            timer->stop();
            report();
            // The status is set before the loop is left. The parent expects exit code 3 from a run
            // cancelled this way, not the 0 handed to exit().
            core->setStatus(PackageManagerCore::Canceled);
            QCoreApplication::exit(0);
        });
        timer->start();
    });
}

// The one wizard of the run, once the application shows it: every page it enters is printed and
// kept as a screenshot.
void watchWizard(const QString &tag)
{
    // Finds the wizard among the top-level widgets, since the application creates it and hands out
    // no pointer here. If there were several, the last one found would be used.
    Nuvex::PackageManagerGui *wizard = nullptr;
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (auto *gui = qobject_cast<Nuvex::PackageManagerGui *>(widget))
            wizard = gui;
    }
    if (!wizard) {
        std::cout << "no wizard" << std::endl;
        QCoreApplication::exit(97);
        return;
    }
    std::cout << "wizard: " << wizard->metaObject()->className() << std::endl;
    for (const auto &page : pagesOf(*wizard)) {
        // The id is printed in base 16, so the restart page appears as "has page: 8001
        // RestartPage". These lines do not begin with "page: " and are therefore not mistaken for
        // entered pages by enteredPages().
        std::cout << "has page: " << QString::number(page.first, 16).toStdString() << ' '
                  << qPrintable(page.second) << std::endl;
    }
    // The lambda exists twice, once in the connection and once for the direct call below. The
    // shared counter makes both copies number one series of screenshots.
    auto shots = std::make_shared<int>(0);
    const auto show = [wizard, tag, shots](int id) {
        // QWizard reports -1 when it has no current page, and there is nothing to print or grab
        // then.
        if (id < 0 || !wizard->page(id))
            return;
        const QString name = wizard->page(id)->objectName();
        std::cout << "page: " << qPrintable(name) << std::endl;
        // The running number keeps a page that is entered twice from overwriting its first
        // picture. The first page of the "walk" scenario becomes
        // installergui-walk-1-IntroductionPage.png.
        wizard->grab().save(TestArtefacts::path(
            fileName(QStringLiteral("installergui-%1-%2-%3").arg(tag).arg(++*shots).arg(name))
            + QLatin1String(".png")));
    };
    QObject::connect(wizard, &QWizard::currentIdChanged, wizard, show);
    // The page already on display sends no signal any more, so it is recorded by hand. Should it
    // be announced again, enteredPages() folds the repeat into one.
    show(wizard->currentId());

    // Connected after the recording lambda on purpose: slots run in the order of their connection,
    // so the component page is printed and grabbed before the language is switched.
    if (tag == QLatin1String("translated"))
        watchTranslations(wizard);
    // This run is started without a control script, so nothing else would leave the introduction
    // page and the run would last until the time limit.
    if (tag == QLatin1String("maintenance")) {
        // Looked at, then left as a user who cancels.
        QTimer::singleShot(0, wizard, [wizard] {
            wizard->packageManagerCore()->setStatus(PackageManagerCore::Canceled);
            QCoreApplication::exit(0);
        });
    }
}

// Runs the application in place of the tests. Everything the parent learns goes through standard
// output: the pages as they are entered, then the captured messages once the run is over, and
// finally the exit code.
int runChild(int argc, char **argv, const QString &scenario)
{
    int result = EXIT_FAILURE;
    try {
        Sandrel app(argc, argv);
        // Verbose logging is switched on before the run, so that the messages the parent searches
        // for are there to be captured.
        Nuvex::LoggingHandler::instance().setVerbose(true);
        MessageCapture capture;
        // Queued before run() and delivered once the event loop turns. The wizard has to exist by
        // then, otherwise watchWizard() ends the run with "no wizard".
        QTimer::singleShot(0, &app, [scenario] { watchWizard(scenario); });
        // A run that hangs is ended from here, so the parent reads what it did.
        QTimer::singleShot(90000, &app, [] {
            std::cout << "timed out" << std::endl;
            QCoreApplication::exit(96);
        });
        result = app.run();
        // The messages are printed after the run with a prefix of their own. A logged text that
        // began with "page: " would otherwise be counted as an entered page.
        const QStringList lines = capture.lines();
        for (const QString &line : lines)
            std::cout << "log: " << qPrintable(line) << std::endl;
    } catch (const Nuvex::Error &error) {
        // The capture belongs to the try block and is gone by now, so after an error only its
        // message is printed, to standard error, and no "log: " lines follow.
        std::cerr << qPrintable(error.message()) << std::endl;
        return EXIT_FAILURE;
    }
    return result;
}

// -- fixtures of the parent

QString writePackage(const QString &packages, const QString &name, const QString &extraXml,
    const QMap<QString, QByteArray> &meta, const QMap<QString, QByteArray> &data)
{
    // Lays out one package the way the repository generator reads it: meta/package.xml, further
    // files under meta, and the payload under data. The map keys are relative paths and may
    // contain folders, as in "share/a/alpha.txt". Returns an empty string on success, otherwise
    // the first error.
    const QString folder = packages + QLatin1Char('/') + name;
    // The extra XML is put in as it stands, so it must consist of complete elements. Both values
    // go into one arg() call, so a "%1" inside the extra XML would not be replaced.
    const QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<Package>\n"
                                       " <DisplayName>%1</DisplayName>\n <Version>1.0</Version>\n"
                                       " <ReleaseDate>2024-01-01</ReleaseDate>\n%2</Package>\n")
                            .arg(name, extraXml);
    QString error
        = SandrelFixtures::writeFile(folder + QLatin1String("/meta/package.xml"), xml.toUtf8());
    // The loop conditions test the error first, so nothing more is written after a failure and a
    // later success cannot overwrite the message.
    for (auto it = meta.cbegin(); error.isEmpty() && it != meta.cend(); ++it)
        error = SandrelFixtures::writeFile(folder + QLatin1String("/meta/") + it.key(), it.value());
    for (auto it = data.cbegin(); error.isEmpty() && it != data.cend(); ++it)
        error = SandrelFixtures::writeFile(folder + QLatin1String("/data/") + it.key(), it.value());
    return error;
}

using SandrelFixtures::installedNames;

// The pages a run entered, in order, a page entered again right after itself counted once.
QStringList enteredPages(const QString &output)
{
    // Only lines that start with "page: " count. Entering A, A, B, A gives A, B, A: neighbours are
    // merged, while a real return to an earlier page stays visible.
    QStringList pages;
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (!line.startsWith(QLatin1String("page: ")))
            continue;
        // Six is the length of "page: ". Trimming also removes a carriage return left at the
        // line's end.
        const QString page = line.mid(6).trimmed();
        if (pages.isEmpty() || pages.constLast() != page)
            pages.append(page);
    }
    return pages;
}

// Each callback is named after a page's object name with "Callback" added, so a renamed page would
// leave the walk standing there. The perform page has no callback, as the signal connected in the
// constructor moves it on. WalkTarget is the value given on the command line as "WalkTarget=...".
const char ControlScript[] = R"(function Controller()
{
    // The perform page waits for Next once the installation is done.
    installer.installationFinished.connect(function() {
        gui.clickButton(buttons.CommitButton);
    });
}

Controller.prototype.IntroductionPageCallback = function()
{
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.TargetDirectoryPageCallback = function()
{
    gui.findChild(gui.currentPageWidget(), "TargetDirectoryLineEdit")
        .setText(installer.value("WalkTarget"));
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.ComponentSelectionPageCallback = function()
{
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.LicenseAgreementPageCallback = function()
{
    gui.findChild(gui.currentPageWidget(), "AcceptLicenseCheckBox").setChecked(true);
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.ReadyForInstallationPageCallback = function()
{
    gui.clickButton(buttons.CommitButton);
}

Controller.prototype.FinishedPageCallback = function()
{
    gui.clickButton(buttons.FinishButton);
}
)";

// Walks to the component page and stays there.
const char TranslatedControlScript[] = R"(function Controller()
{
}

Controller.prototype.IntroductionPageCallback = function()
{
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.TargetDirectoryPageCallback = function()
{
    gui.findChild(gui.currentPageWidget(), "TargetDirectoryLineEdit")
        .setText(installer.value("WalkTarget"));
    gui.clickButton(buttons.NextButton);
}
)";

// A component whose script keeps the translated text of its page and counts its translations.
const char GreeterScript[] = R"(function Component()
{
}

Component.prototype.retranslateUi = function()
{
    component.setValue("Greeting", qsTr("Greeting"));
    component.setValue("Retranslated", String(Number(component.value("Retranslated", "0")) + 1));
}
)";

} // namespace

// The tests come in two kinds. Some build a core and a wizard in this process and look at them
// directly. The run_ tests start a finished installer through runProgram() and judge its printed
// output, exit code and installed files. initTestCase() must succeed first, because the
// repositories, the installer and the script it makes are shared.
class tst_InstallerGui : public QObject
{
    Q_OBJECT

private:
    // Holds all shared fixtures and is removed with the test object. Tests that install or
    // configure something of their own use a separate temporary folder.
    QTemporaryDir m_dir;
    QString m_installer;
    QString m_script;
    // The repository for cores living in this process. The installer's configuration points at a
    // different one, made from the same packages.
    QString m_repository;

    // Starts a program in child mode and returns what it printed and how it ended. The log is
    // named after the scenario alone, so two runs with the same scenario share one file. A log
    // that cannot be written does not fail the test, as the result of writing it is not looked at.
    Run runProgram(const QString &program, const QString &scenario, const QStringList &arguments)
    {
        SandrelRun::Options options;
        options.program = program;
        options.environment.insert(QString::fromLatin1(ScenarioVariable), scenario);
        const Run run = SandrelRun::runSandrel(arguments, options);
        // The whole output beside the screenshots: a failure message shows only its start.
        SandrelFixtures::writeFile(
            TestArtefacts::path(
                fileName(QStringLiteral("installergui-%1").arg(scenario)) + QLatin1String(".log")),
            SandrelRun::transcript(run).toUtf8());
        return run;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A message box would wait for a click that no one makes, so this one is answered in
        // advance. It holds for this process only. The installer runs in a process of its own, and
        // its output is searched for "WriteError" instead.
        Nuvex::MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("WriteError"), QMessageBox::Ok);

        const QString packages = m_dir.filePath(QStringLiteral("packages"));
        const QString repository = m_dir.filePath(QStringLiteral("repository"));
        // A is selected by default and depends on B, which is not, so an installation that ends up
        // with both shows that the dependency was followed. The licence gives the licence page
        // something to accept.
        QString error = writePackage(packages, QStringLiteral("A"),
            QStringLiteral(" <Default>true</Default>\n <Dependencies>B</Dependencies>\n"
                           " <Licenses>\n  <License name=\"Alpha Licence\" file=\"alpha.txt\"/>\n"
                           " </Licenses>\n"),
            { { QStringLiteral("alpha.txt"), "Terms of the alpha licence: be kind." } },
            { { QStringLiteral("share/a/alpha.txt"), "alpha" } });
        // Each step runs only while the error is empty, so the check at the end reports the first
        // failure.
        if (error.isEmpty()) {
            error = writePackage(packages, QStringLiteral("B"), QString(), {},
                { { QStringLiteral("share/b/beta.txt"), "beta" } });
        }
        if (error.isEmpty()) {
            error = SandrelFixtures::run(QStringLiteral(REPOGEN),
                { QStringLiteral("--app-name"), QStringLiteral("Fixture"), repository, packages });
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The same packages for cores of this process, which have no application name.
        m_repository = m_dir.filePath(QStringLiteral("repository-any"));
        error = SandrelFixtures::run(QStringLiteral(REPOGEN),
            { QStringLiteral("--app-name"), QStringLiteral("{AnyApplication}"), m_repository,
                packages });
        QVERIFY2(error.isEmpty(), qPrintable(error));

        const QString config = QStringLiteral("<Repository><Url>%1</Url></Repository>")
                                   .arg(QUrl::fromLocalFile(repository).toString());
        m_installer = m_dir.filePath(QStringLiteral("WalkInstaller"));
        // The installer is built from this test's own executable, so the started program passes
        // through the same main() and enters child mode through the environment variable. The
        // target folder "unused" is only a default that the control script replaces with
        // WalkTarget.
        error = SandrelFixtures::makeInstaller(m_dir.path(), QStringLiteral("WalkInstaller"),
            SandrelFixtures::configXml({ { QStringLiteral("RemoteRepositories"), config },
                { QStringLiteral("TargetDir"), m_dir.filePath(QStringLiteral("unused")) } }),
            SandrelFixtures::Layout::Plain, QCoreApplication::applicationFilePath());
        QVERIFY2(error.isEmpty(), qPrintable(error));

        m_script = m_dir.filePath(QStringLiteral("walk.qs"));
        QVERIFY(SandrelFixtures::writeFile(m_script, ControlScript).isEmpty());
    }

    void installerGui_hasItsSevenPagesAsScriptGlobals()
    {
        PackageManagerCore core;
        InstallerGui wizard(&core);
        QCOMPARE(pagesOf(wizard), installerPages());
        QVERIFY(!wizard.page(PackageManagerCore::StartMenuSelection));
        QVERIFY(!wizard.page(RestartPageId));
        for (const auto &page : installerPages()) {
            // Control scripts and component scripts run in separate engines, and a page has to be
            // registered in both.
            QVERIFY2(isGlobal(core.controlScriptEngine(), page.second), qPrintable(page.second));
            QVERIFY2(isGlobal(core.componentScriptEngine(), page.second), qPrintable(page.second));
        }
        QVERIFY(!isGlobal(core.controlScriptEngine(), QStringLiteral("RestartPage")));
    }

    void maintenanceGui_pagesFollowTheRunMode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("restartPage");
        QTest::newRow("package manager") << QStringLiteral("packagemanager") << true;
        QTest::newRow("updater") << QStringLiteral("updater") << true;
        QTest::newRow("uninstaller") << QStringLiteral("uninstaller") << false;
    }

    void maintenanceGui_pagesFollowTheRunMode()
    {
        QFETCH(QString, mode);
        QFETCH(bool, restartPage);
        PackageManagerCore core;
        // The mode is set before the wizard is constructed, so this checks the pages a wizard
        // starts with. Switching the mode of an existing wizard is tested separately below.
        if (mode == QLatin1String("packagemanager"))
            core.setPackageManager();
        else if (mode == QLatin1String("updater"))
            core.setUpdater();
        else
            core.setUninstaller();
        MaintenanceGui wizard(&core);
        QCOMPARE(pagesOf(wizard), maintenancePages(restartPage));
        QVERIFY(!wizard.page(PackageManagerCore::TargetDirectory));
        for (const auto &page : maintenancePages(restartPage)) {
            QVERIFY2(isGlobal(core.controlScriptEngine(), page.second), qPrintable(page.second));
            QVERIFY2(isGlobal(core.componentScriptEngine(), page.second), qPrintable(page.second));
        }
        QCOMPARE(isGlobal(core.controlScriptEngine(), QStringLiteral("RestartPage")), restartPage);
        QCOMPARE(
            isGlobal(core.componentScriptEngine(), QStringLiteral("RestartPage")), restartPage);
        QVERIFY(!isGlobal(core.controlScriptEngine(), QStringLiteral("TargetDirectoryPage")));
    }

    // The restart page leaves while the core is the uninstaller and comes back as the same
    // object, once, whatever the order of the switches.
    void maintenanceGui_restartPageComesBackAsTheSameObject()
    {
        PackageManagerCore core;
        // Starting as the uninstaller covers the case where the restart page is absent from the
        // beginning and must still appear at the first switch.
        core.setUninstaller();
        MaintenanceGui wizard(&core);
        QVERIFY(!wizard.page(RestartPageId));

        core.setPackageManager();
        // A QPointer turns null when its object is deleted, so the later check can tell a page
        // that was set aside from one that was destroyed.
        QPointer<QWizardPage> restartPage = wizard.page(RestartPageId);
        QVERIFY(restartPage);
        QCOMPARE(restartPage->objectName(), QStringLiteral("RestartPage"));
        QCOMPARE(pagesOf(wizard), maintenancePages(true));

        core.setUninstaller();
        QVERIFY(!wizard.page(RestartPageId));
        QVERIFY(restartPage); // kept aside, not deleted
        core.setUpdater();
        QCOMPARE(wizard.page(RestartPageId), restartPage.data());
        // Two switches in a row that both want the page must not add it a second time. The count
        // of children at the end would show a duplicate that the page ids alone would hide.
        core.setUpdater();
        core.setPackageManager();
        QCOMPARE(wizard.page(RestartPageId), restartPage.data());
        QCOMPARE(pagesOf(wizard), maintenancePages(true));
        QCOMPARE(wizard.findChildren<QWizardPage *>(QStringLiteral("RestartPage")).size(), 1);
    }

    // The restart page's request reaches whoever listens to the wizard's restart.
    void maintenanceGui_restartPageRestartsTheWizard()
    {
        PackageManagerCore core;
        core.setPackageManager();
        MaintenanceGui wizard(&core);
        QSignalSpy restarted(&wizard, &Nuvex::PackageManagerGui::gotRestarted);
        QWizardPage *restartPage = wizard.page(RestartPageId);
        QVERIFY(restartPage);
        // The method is called by name because QWizardPage does not declare it. invokeMethod()
        // returns false if the page has no such method, which fails the test here and not later as
        // a missing signal.
        QVERIFY(QMetaObject::invokeMethod(restartPage, "restart"));
        QTRY_COMPARE(restarted.count(), 1);
    }

    // The controller over the real installer wizard: the introduction page asks for the Settings
    // button; a changed proxy cancels the run, resets the core and starts over at the
    // introduction, which then fetches anew.
    void settings_changedProxyRestartsTheInstallerWizard()
    {
        PackageManagerCore core;
        core.settings().setDefaultRepositories(
            { Nuvex::Repository(QUrl::fromLocalFile(m_repository), true) });
        core.setValue(QStringLiteral("TargetDir"), m_dir.filePath(QStringLiteral("settings")));
        auto *wizard = new InstallerGui(&core);
        TabController controller;
        controller.setManager(&core);
        controller.setGui(wizard);
        QCOMPARE(controller.init(), 0);
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::Introduction));
        QVERIFY(wizard->testOption(QWizard::HaveCustomButton1));
        wizard->next();
        // Leaving the introduction page involves fetching the repository's data, so the next page
        // is waited for rather than expected at once.
        QTRY_COMPARE(wizard->currentId(), int(PackageManagerCore::TargetDirectory));
        QVERIFY(!wizard->testOption(QWizard::HaveCustomButton1));

        // Listening starts only now, so the status changes of the first pass through the
        // introduction are not in the list.
        QList<int> statuses;
        connect(&core, &PackageManagerCore::statusChanged, this,
            [&statuses](PackageManagerCore::Status status) { statuses.append(int(status)); });
        // The answerer must exist before the signal is emitted, because the dialog is opened and
        // answered while the emit below is still running. That is also why the number of dialogs
        // can be checked right after it.
        SettingsDialogAnswerer answerer(SettingsDialogAnswerer::Accept, [](SettingsDialog *dialog) {
            setManualProxy(dialog, QStringLiteral("proxy.example"), 3128);
        });
        emit wizard->settingsButtonClicked();
        QCOMPARE(answerer.dialogs, 1);
        // One entry in the list, together with a status of Unfinished on the next line, shows that
        // the cancellation was announced while the reset that followed it was not.
        QCOMPARE(statuses, (QList<int> { int(PackageManagerCore::Canceled) }));
        QCOMPARE(core.status(), int(PackageManagerCore::Unfinished));
        QCOMPARE(core.settings().proxyType(), Nuvex::Settings::UserDefinedProxyType);
        QCOMPARE(core.settings().httpProxy().hostName(), QStringLiteral("proxy.example"));
        QCOMPARE(core.settings().httpProxy().port(), quint16(3128));

        // The restart is queued: directly after the emit the wizard is still on the old page, and
        // only processing events takes it back to the introduction.
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::TargetDirectory));
        QCoreApplication::processEvents();
        QCOMPARE(wizard->currentId(), int(PackageManagerCore::Introduction));
        QVERIFY(wizard->testOption(QWizard::HaveCustomButton1));
        wizard->grab().save(
            TestArtefacts::path(QStringLiteral("installergui-settings-restart.png")));
        // The local repository needs no proxy: the new run gets its data again.
        wizard->next();
        QTRY_COMPARE(wizard->currentId(), int(PackageManagerCore::TargetDirectory));
    }

    // Translations end to end, each made by the toolkit's compiler at build time: the
    // installer's own, listed in config.xml and carried in the program's ":/translations"; the
    // component's, shipped in its package and chosen by the same language; and a language
    // change while the wizard is open, which reaches the component's script.
    void run_translationsReachTheInstallerAndTheComponentScripts()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile componentTranslation(QStringLiteral(TRANSLATIONS_DIR "/de.qm"));
        QVERIFY(componentTranslation.open(QIODevice::ReadOnly));
        const QString packages = dir.filePath(QStringLiteral("packages"));
        const QString repository = dir.filePath(QStringLiteral("repository"));
        // The German file is shipped among the package's meta files and named in its Translations
        // element, beside the script whose text it translates.
        QString error = writePackage(packages, QStringLiteral("Greeter"),
            QStringLiteral(" <Script>installscript.qs</Script>\n"
                           " <Translations>\n  <Translation>de.qm</Translation>\n"
                           " </Translations>\n"),
            { { QStringLiteral("installscript.qs"), GreeterScript },
                { QStringLiteral("de.qm"), componentTranslation.readAll() } },
            { { QStringLiteral("share/greeter.txt"), "hello" } });
        if (error.isEmpty()) {
            error = SandrelFixtures::run(QStringLiteral(REPOGEN),
                { QStringLiteral("--app-name"), QStringLiteral("Fixture"), repository, packages });
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString config = QStringLiteral("<Repository><Url>%1</Url></Repository>")
                                   .arg(QUrl::fromLocalFile(repository).toString());
        error = SandrelFixtures::makeInstaller(dir.path(), QStringLiteral("TranslatedInstaller"),
            SandrelFixtures::configXml({ { QStringLiteral("RemoteRepositories"), config },
                { QStringLiteral("Title"), QStringLiteral("Greeter") },
                { QStringLiteral("Translations"),
                    QStringLiteral("<Translation>tolv_de.qm</Translation>") } }),
            SandrelFixtures::Layout::Plain, QCoreApplication::applicationFilePath());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString script = dir.filePath(QStringLiteral("translated.qs"));
        QVERIFY(SandrelFixtures::writeFile(script, TranslatedControlScript).isEmpty());

        const Run run = runProgram(dir.filePath(QStringLiteral("TranslatedInstaller")),
            QStringLiteral("translated"),
            { QStringLiteral("--script"), script,
                QStringLiteral("WalkTarget=") + dir.filePath(QStringLiteral("target")) });
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        // The child cancels itself after the second greeting, so 3 is the expected end here. Any
        // other code means it stopped earlier, and the description of the run goes into the
        // failure message.
        QVERIFY2(run.exitCode == 3, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QLatin1String("UILanguage: de_DE\n")), qPrintable(run.out));
        QVERIFY2(
            run.out.contains(QLatin1String("title: Greeter Installation\n")), qPrintable(run.out));
        // Translated when its script was loaded, and again after the change. Installing the
        // component's own translation at load posts a change of language too, delivered whenever
        // the event loop next turns: the counts are not fixed, only their order.
        const QRegularExpressionMatch loaded
            = QRegularExpression(QStringLiteral("greeting: Hallo after (\\d+)\n")).match(run.out);
        const QRegularExpressionMatch changed
            = QRegularExpression(QStringLiteral("greeting: Bonjour after (\\d+)\n")).match(run.out);
        QVERIFY2(loaded.hasMatch() && changed.hasMatch(), qPrintable(run.out));
        // Only the order of the counts is checked: 1 then 2 passes, and so does 2 then 4, while an
        // equal or smaller second count fails.
        QVERIFY2(loaded.captured(1).toInt() >= 1
                && changed.captured(1).toInt() > loaded.captured(1).toInt(),
            qPrintable(run.out));
    }

    // The wizard as real configurations make it, at each page up to the installation: the
    // default size; a configured size smaller than the content; a configured minimum size; a
    // square banner in the modern style. Screenshots are kept.
    void wizard_fitsItsContentOnEveryPage_data()
    {
        // Each row is a piece of config.xml put inside the Installer element. @BANNER@ and @SIDE@
        // stand for picture paths that are known only once the test function has made its
        // temporary folder.
        QTest::addColumn<QString>("config");
        QTest::newRow("default size") << QString();
        QTest::newRow("default size 500x450")
            << QStringLiteral("<WizardDefaultWidth>500</WizardDefaultWidth>"
                              "<WizardDefaultHeight>450</WizardDefaultHeight>");
        QTest::newRow("minimum size 500x450")
            << QStringLiteral("<WizardMinimumWidth>500</WizardMinimumWidth>"
                              "<WizardMinimumHeight>450</WizardMinimumHeight>");
        QTest::newRow("square banner at 960x800")
            << QStringLiteral("<WizardStyle>Modern</WizardStyle><Banner>@BANNER@</Banner>"
                              "<WizardDefaultWidth>960</WizardDefaultWidth>"
                              "<WizardDefaultHeight>800</WizardDefaultHeight>");
        QTest::newRow("square banner at the default size")
            << QStringLiteral("<WizardStyle>Modern</WizardStyle><Banner>@BANNER@</Banner>");
        QTest::newRow("page list pixmap")
            << QStringLiteral("<PageListPixmap>@SIDE@</PageListPixmap>");
    }

    void wizard_fitsItsContentOnEveryPage()
    {
        QFETCH(QString, config);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString bannerPath = dir.filePath(QStringLiteral("banner.png"));
        // A square picture as wide as the largest configured window. Shown unscaled it would be
        // 960 pixels high, far above the 800 / 4 = 200 that geometryFaults() allows at that size.
        QImage square(960, 960, QImage::Format_RGB32);
        square.fill(QColor(40, 90, 160));
        QVERIFY(square.save(bannerPath));
        const QString sidePath = dir.filePath(QStringLiteral("side.png"));
        QImage side(180, 260, QImage::Format_RGB32);
        side.fill(QColor(200, 120, 40));
        QVERIFY(side.save(sidePath));
        const QString configPath = dir.filePath(QStringLiteral("config.xml"));
        QVERIFY(SandrelFixtures::writeFile(configPath,
            QStringLiteral("<Installer><Name>pgModeler - PostgreSQL Database Modeler</Name>"
                           "<Version>1.0</Version><Title>pgModeler</Title>%1</Installer>")
                .arg(QString(config)
                         .replace(QLatin1String("@BANNER@"), bannerPath)
                         .replace(QLatin1String("@SIDE@"), sidePath))
                .toUtf8())
                    .isEmpty());

        PackageManagerCore core;
        core.settings() = Nuvex::Settings::fromFileAndPrefix(configPath, dir.path());
        // The repositories are set after the settings were assigned as a whole, since the
        // assignment would replace them.
        core.settings().setDefaultRepositories(
            { Nuvex::Repository(QUrl::fromLocalFile(m_repository), true) });
        // The settings were exchanged through a reference after the core had been constructed, so
        // the values the wizard needs are copied over to the core by hand.
        core.setValue(QStringLiteral("ProductName"), core.settings().applicationName());
        core.setValue(QStringLiteral("Title"), core.settings().title());
        core.setValue(QStringLiteral("Banner"), core.settings().banner());
        core.setValue(QStringLiteral("TargetDir"), dir.filePath(QStringLiteral("target")));
        auto *wizard = new InstallerGui(&core);
        TabController controller;
        controller.setManager(&core);
        controller.setGui(wizard);
        QCOMPARE(controller.init(), 0);
        // Sizes and positions are final only when the window is really on the screen, so measuring
        // waits for that.
        QVERIFY(QTest::qWaitForWindowExposed(wizard));

        const QString tag = fileName(QString::fromLatin1(QTest::currentDataTag()));
        // The walk stops before the installation: the ready page is measured, but its commit
        // button is not pressed, so nothing is installed.
        const QList<int> pages { PackageManagerCore::Introduction,
            PackageManagerCore::TargetDirectory, PackageManagerCore::ComponentSelection,
            PackageManagerCore::LicenseCheck, PackageManagerCore::ReadyForInstallation };
        QStringList faults;
        for (const int id : pages) {
            QTRY_COMPARE(wizard->currentId(), id);
            // The licence has to be accepted before next() can leave this page.
            if (id == PackageManagerCore::LicenseCheck) {
                wizard->currentPage()
                    ->findChild<QAbstractButton *>(QStringLiteral("AcceptLicenseCheckBox"))
                    ->click();
            }
            // Pending layout and resize events are handled first, so the picture and the
            // measurements show the page as it finally stands.
            QCoreApplication::processEvents();
            const QString name = wizard->currentPage()->objectName();
            wizard->grab().save(TestArtefacts::path(
                QStringLiteral("installergui-geometry-%1-%2.png").arg(tag, name)));
            for (const QString &fault : geometryFaults(*wizard))
                faults.append(name + QLatin1String(": ") + fault);
            if (id != PackageManagerCore::ReadyForInstallation)
                wizard->next();
        }
        // Judged after the last page, so one bad page neither hides the faults of the others nor
        // prevents their screenshots.
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    // The product's own run: no command word, the real installer wizard, walked by a control
    // script that only clicks through, picks a fresh target folder and accepts the licence.
    void run_installerWalkedByControlScript()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Neither "fresh" nor "target" exists yet, so the installation has to create both levels.
        const QString target = dir.filePath(QStringLiteral("fresh/target"));
        const Run run = runProgram(m_installer, QStringLiteral("walk"),
            { QStringLiteral("--script"), m_script, QStringLiteral("WalkTarget=") + target });
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(QLatin1String("wizard: InstallerGui")), qPrintable(run.out));
        QCOMPARE(enteredPages(run.out),
            (QStringList { "IntroductionPage", "TargetDirectoryPage", "ComponentSelectionPage",
                "LicenseAgreementPage", "ReadyForInstallationPage", "PerformInstallationPage",
                "FinishedPage" }));

        QCOMPARE(installedNames(target), (QStringList { "A", "B" }));
        QVERIFY(QFileInfo(target + QLatin1String("/maintenancetool")).isExecutable());
        QVERIFY(QFileInfo(target + QLatin1String("/maintenancetool.dat")).isFile());
        QVERIFY(QFileInfo(target + QLatin1String("/share/a/alpha.txt")).isFile());
        // Written by the installation; the controller found nothing left to write.
        QCOMPARE(run.out.count(QLatin1String("Writing maintenance tool:")), 1);
        QVERIFY2(!run.out.contains(QLatin1String("WriteError")), qPrintable(run.out));

        // The tool it wrote opens the maintenance wizard, with its restart page.
        const Run tool = runProgram(
            target + QLatin1String("/maintenancetool"), QStringLiteral("maintenance"), {});
        QCOMPARE(tool.exitStatus, QProcess::NormalExit);
        // The tool started by this run is again this test's executable, so the scenario variable
        // puts it in child mode. It cancels itself on the introduction page, hence exit code 3 and
        // a single entered page.
        QVERIFY2(tool.exitCode == 3, qPrintable(describe(tool)));
        QVERIFY2(tool.out.contains(QLatin1String("wizard: MaintenanceGui")), qPrintable(tool.out));
        QVERIFY(tool.out.contains(QLatin1String("has page: 8001 RestartPage")));
        QVERIFY(!tool.out.contains(QLatin1String("TargetDirectoryPage")));
        QCOMPARE(enteredPages(tool.out), QStringList { "IntroductionPage" });
    }
};

int main(int argc, char **argv)
{
    // Decided before any application object is created. The child constructs its own Sandrel
    // application, and a process can have only one such object at a time.
    const QString scenario = qEnvironmentVariable(ScenarioVariable);
    if (!scenario.isEmpty())
        return runChild(argc, argv, scenario);
    QApplication app(argc, argv);
    tst_InstallerGui test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_installergui.moc"
