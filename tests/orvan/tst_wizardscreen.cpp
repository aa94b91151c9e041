// The installer and maintenance wizards of the real program on a real X server (one Xvfb of this
// test's own, 1024x768): what a user sees on each page, read back from the screen. The test
// makes installers of its own executable over a repository from the generator and starts them
// in a child mode, where the application runs as the product's does and a walker goes through
// every page. On each page, once nothing changes any more, the walker reads the window from the
// screen at the size the wizard took, at its largest and at its smallest, and checks that the
// banner holds no pixel of the titles, that the window and its buttons lie on the screen, that
// the page and the page list are whole, and on the maintenance tool's component page that the
// columns show their values whole. A verbose run stops on its installing page when the work is
// done; there the buttons must still be on the screen, however much the details hold.
//
// The README's control script is run here too, on the same display, exactly as the README
// gives it.

#include "artefacts.h"
#include "readmecommands.h"
#include "runfixtures.h"
#include "runsandrel.h"
#include "sandrel.h"
#include "sandrelfixtures.h"
#include "treecolumns.h"
#include "xvfbserver.h"

#include "installer/core/packagemanagercore.h"
#include "installer/system/errors.h"
#include "installer/system/loggingutils.h"
#include "installer/wizard/packagemanagergui.h"
#include "installer/wizard/performinstallationform.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <QWizard>
#include <QtTest>

#include <functional>
#include <iostream>

using Nuvex::PackageManagerCore;
using SandrelRun::Run;

namespace {

const char ScenarioVariable[] = "TST_WIZARDSCREEN_SCENARIO";
const QSize ScreenSize(1024, 768);
// The banner's one colour: whatever else shows in its rectangle was drawn over it.
const QRgb BannerColour = qRgb(96, 192, 208);
const QSize BannerSize(600, 60);

QString fileName(QString text)
{
    return text.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]+")), QStringLiteral("-"));
}

QRect globalRect(const QWidget *widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

QString text(const QRect &rect)
{
    return QStringLiteral("%1,%2 %3x%4")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

// -- the child: the application as the product runs it, and a walker

// Goes through the wizard page by page. Every step waits for the wizard to settle: three turns
// of the event loop in a row with the same window on the screen and the same geometry.
class ScreenWalker : public QObject
{
public:
    ScreenWalker(Nuvex::PackageManagerGui *wizard, const QString &tag)
        : QObject(wizard)
        , m_wizard(wizard)
        , m_core(wizard->packageManagerCore())
        , m_tag(tag)
    {
        // After the wizard's own hooks and the control script.
        connect(wizard, &QWizard::currentIdChanged, this, &ScreenWalker::pageEntered,
            Qt::QueuedConnection);
        connect(m_core, &PackageManagerCore::installationFinished, this, &ScreenWalker::runFinished,
            Qt::QueuedConnection);
        connect(m_core, &PackageManagerCore::uninstallationFinished, this,
            &ScreenWalker::runFinished, Qt::QueuedConnection);
        pageEntered(wizard->currentId());
    }

private:
    QString pageName() const
    {
        return m_wizard->currentPage() ? m_wizard->currentPage()->objectName() : QString();
    }

    void pageEntered(int id)
    {
        if (id < 0 || id != m_wizard->currentId())
            return;
        std::cout << "screen: page " << qPrintable(pageName()) << std::endl;
        if (id == PackageManagerCore::PerformInstallation) {
            // Without the details the wizard moves on by itself; with them it waits.
            if (m_runFinished)
                runFinished();
            return;
        }
        settle([this] { inspectAtEverySize([this] { act(); }); });
    }

    void runFinished()
    {
        m_runFinished = true;
        if (m_wizard->currentId() != PackageManagerCore::PerformInstallation
            || !Nuvex::LoggingHandler::instance().isVerbose()) {
            return;
        }
        settle([this] {
            inspect(QStringLiteral("finished"));
            QTextDocument title;
            title.setHtml(m_wizard->currentPage()->title());
            std::cout << "screen: title " << qPrintable(title.toPlainText()) << std::endl;
            // However much the details hold, they scroll inside the page.
            auto *form = m_wizard->currentPage()->findChild<Nuvex::PerformInstallationForm *>();
            for (int line = 0; form && line < 400; ++line) {
                form->appendProgressDetails(
                    QStringLiteral("Extracting the payload file %1 of a component, %2")
                        .arg(line)
                        .arg(QString(120, QLatin1Char('x'))));
            }
            settle([this] {
                inspect(QStringLiteral("details"));
                auto *details = m_wizard->currentPage()->findChild<QTextEdit *>(
                    QStringLiteral("DetailsBrowser"));
                if (!details || !details->verticalScrollBar()->isVisible())
                    fault(QStringLiteral("details"), QStringLiteral("the details do not scroll"));
                QAbstractButton *commit = m_wizard->button(QWizard::CommitButton);
                if (!commit->isEnabled()
                    || commit->text() != m_wizard->buttonText(QWizard::NextButton))
                    fault(QStringLiteral("details"), QStringLiteral("no Next to go on"));
                commit->click();
            });
        });
    }

    void settle(std::function<void()> then)
    {
        m_then = std::move(then);
        m_stablePasses = 0;
        m_lastShot = QImage();
        QTimer::singleShot(0, this, &ScreenWalker::settlePass);
    }

    void settlePass()
    {
        // Nothing counts before the window is on the screen: until then a shot reads the
        // root window, which stays the same too.
        const QWindow *window = m_wizard->windowHandle();
        if (!window || !window->isExposed() || !m_wizard->currentPage()
            || !m_wizard->currentPage()->isVisible()) {
            m_stablePasses = 0;
            m_lastShot = QImage();
            QTimer::singleShot(0, this, &ScreenWalker::settlePass);
            return;
        }
        const QImage image = shot();
        const QRect frame = m_wizard->frameGeometry();
        m_stablePasses = image == m_lastShot && frame == m_lastFrame ? m_stablePasses + 1 : 0;
        m_lastShot = image;
        m_lastFrame = frame;
        if (m_stablePasses < 3) {
            QTimer::singleShot(0, this, &ScreenWalker::settlePass);
            return;
        }
        std::function<void()> then = std::move(m_then);
        then();
    }

    // The window as the screen shows it.
    QImage shot() const
    {
        const QRect window = globalRect(m_wizard);
        return m_wizard->screen()
            ->grabWindow(0, window.x(), window.y(), window.width(), window.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    void inspectAtEverySize(std::function<void()> then)
    {
        inspect(QStringLiteral("grown"));
        m_wizard->resize(m_wizard->maximumSize());
        settle([this, then] {
            inspect(QStringLiteral("largest"));
            m_wizard->resize(m_wizard->minimumSize());
            settle([this, then] {
                inspect(QStringLiteral("smallest"));
                then();
            });
        });
    }

    void fault(const QString &when, const QString &what)
    {
        std::cout << "screen: fault " << qPrintable(pageName()) << ' ' << qPrintable(when) << ": "
                  << qPrintable(what) << std::endl;
    }

    // The page's title as the toolkit shows it: a label outside every page.
    QLabel *shownLabel(const QString &text) const
    {
        const QList<QLabel *> labels = m_wizard->findChildren<QLabel *>();
        for (QLabel *label : labels) {
            if (label->text() != text || !label->isVisible())
                continue;
            bool inPage = false;
            for (const int id : m_wizard->pageIds())
                inPage = inPage || m_wizard->page(id)->isAncestorOf(label);
            if (!inPage)
                return label;
        }
        return nullptr;
    }

    void inspect(const QString &when)
    {
        const QImage image = shot();
        image.save(TestArtefacts::path(fileName(QStringLiteral("wizardscreen-%1-%2-%3-%4")
                                                    .arg(m_tag)
                                                    .arg(++m_shots, 2, 10, QLatin1Char('0'))
                                                    .arg(pageName(), when))
            + QLatin1String(".png")));
        const QStringList faults = faultsOf(image);
        for (const QString &what : faults)
            fault(when, what);
        std::cout << "screen: checked " << qPrintable(pageName()) << ' ' << qPrintable(when)
                  << std::endl;
    }

    QStringList faultsOf(const QImage &image) const
    {
        QStringList faults;
        const QRect room = m_wizard->screen()->availableGeometry();
        const QRect frame = m_wizard->frameGeometry();
        const QRect window = globalRect(m_wizard);
        if (!room.contains(frame))
            faults.append(QStringLiteral("the window at %1 leaves the screen").arg(text(frame)));
        for (const int which : { QWizard::BackButton, QWizard::NextButton, QWizard::CommitButton,
                 QWizard::FinishButton, QWizard::CancelButton }) {
            const QAbstractButton *button = m_wizard->button(QWizard::WizardButton(which));
            if (!button->isVisible())
                continue;
            const QRect rect = globalRect(button);
            if (!window.contains(rect) || !room.contains(rect)) {
                faults.append(QStringLiteral("the button \"%1\" at %2 lies outside the window %3")
                                  .arg(button->text(), text(rect), text(window)));
            }
        }
        QWizardPage *page = m_wizard->currentPage();
        if (!window.contains(globalRect(page)))
            faults.append(QStringLiteral("the page at %1 is cut").arg(text(globalRect(page))));
        const QSize needed = page->minimumSizeHint();
        if (page->width() < needed.width() || page->height() < needed.height()) {
            faults.append(QStringLiteral("the page is %1x%2, its content needs %3x%4")
                              .arg(page->width())
                              .arg(page->height())
                              .arg(needed.width())
                              .arg(needed.height()));
        }

        // The banner heads the page; the title and the subtitle stand below it.
        const QPixmap banner = page->pixmap(QWizard::BannerPixmap);
        QLabel *title = shownLabel(page->title());
        if (banner.isNull() || !title) {
            faults.append(QStringLiteral("no banner or no title shown"));
        } else {
            QWidget *header = title->parentWidget();
            const QRect bannerRect = QRect(
                header->mapToGlobal(QPoint(0, 0)), banner.size() / banner.devicePixelRatio())
                                         .intersected(globalRect(header));
            const QRect inImage = bannerRect.translated(-window.topLeft());
            int drawnOver = 0;
            for (int y = inImage.top(); y <= inImage.bottom(); ++y) {
                for (int x = inImage.left(); x <= inImage.right(); ++x) {
                    const QRgb pixel = image.pixel(x, y);
                    if (qAbs(qRed(pixel) - qRed(BannerColour)) > 40
                        || qAbs(qGreen(pixel) - qGreen(BannerColour)) > 40
                        || qAbs(qBlue(pixel) - qBlue(BannerColour)) > 40) {
                        ++drawnOver;
                    }
                }
            }
            if (inImage.isEmpty() || image.pixel(inImage.topLeft()) != BannerColour)
                faults.append(
                    QStringLiteral("the banner is not shown at %1").arg(text(bannerRect)));
            if (drawnOver > 0) {
                faults.append(QStringLiteral("%1 pixels of the banner at %2 are drawn over")
                                  .arg(drawnOver)
                                  .arg(text(bannerRect)));
            }
            QLabel *subTitle = shownLabel(page->subTitle());
            for (const QLabel *label : { title, subTitle }) {
                if (label && globalRect(label).intersects(bannerRect))
                    faults.append(QStringLiteral("\"%1\" lies on the banner").arg(label->text()));
                if (label && !globalRect(header).contains(globalRect(label)))
                    faults.append(QStringLiteral("\"%1\" is cut").arg(label->text()));
            }
        }

        if (const auto *list
            = m_wizard->findChild<QListWidget *>(QStringLiteral("PageListWidget"))) {
            for (int row = 0; row < list->count(); ++row) {
                if (!list->viewport()->rect().contains(list->visualItemRect(list->item(row))))
                    faults.append(QStringLiteral("the page list's \"%1\" is cut")
                                      .arg(list->item(row)->text()));
            }
        }

        // The maintenance tool's columns: the versions, dates and sizes whole.
        const auto *tree = page->findChild<QTreeView *>(QStringLiteral("ComponentsTreeView"));
        if (tree && tree->isVisible() && !tree->isHeaderHidden())
            faults.append(TreeColumns::cut(tree, 1, TreeColumns::Needs::Values));
        return faults;
    }

    // What a user does on the page once it has been looked at.
    void act()
    {
        const int id = m_wizard->currentId();
        QWizardPage *page = m_wizard->currentPage();
        if (id == PackageManagerCore::ComponentSelection) {
            const QString add = m_core->value(QStringLiteral("Add"));
            if (!add.isEmpty())
                QMetaObject::invokeMethod(page, "selectComponent", Q_ARG(QString, add));
        } else if (id == PackageManagerCore::LicenseCheck) {
            page->findChild<QAbstractButton *>(QStringLiteral("AcceptLicenseCheckBox"))
                ->setChecked(true);
        } else if (id == PackageManagerCore::InstallationFinished) {
            // In the maintenance tool Finish stands for its Cancel button.
            m_wizard->clickButton(QWizard::FinishButton);
            return;
        }
        m_wizard->next();
    }

    Nuvex::PackageManagerGui *const m_wizard;
    PackageManagerCore *const m_core;
    const QString m_tag;
    std::function<void()> m_then;
    int m_stablePasses = 0;
    QImage m_lastShot;
    QRect m_lastFrame;
    int m_shots = 0;
    bool m_runFinished = false;
};

int runChild(int argc, char **argv, const QString &tag)
{
    int result = EXIT_FAILURE;
    try {
        Sandrel app(argc, argv);
        // As the program's entry does before it makes the application.
        const QStringList arguments = QCoreApplication::arguments();
        if (arguments.contains(QLatin1String("-d"))
            || arguments.contains(QLatin1String("--verbose"))) {
            Nuvex::LoggingHandler::instance().setVerbose(true);
        }
        // A blinking cursor would never let the window settle.
        QApplication::setCursorFlashTime(0);
        QTimer::singleShot(0, &app, [tag] {
            const QWidgetList widgets = QApplication::topLevelWidgets();
            for (QWidget *widget : widgets) {
                if (auto *wizard = qobject_cast<Nuvex::PackageManagerGui *>(widget)) {
                    std::cout << "screen: wizard " << wizard->metaObject()->className()
                              << std::endl;
                    new ScreenWalker(wizard, tag);
                    return;
                }
            }
            std::cout << "screen: no wizard" << std::endl;
            QCoreApplication::exit(97);
        });
        // A run that hangs is ended from here, so the parent reads what it did.
        QTimer::singleShot(Deadline::Program, &app, [] {
            std::cout << "screen: timed out" << std::endl;
            QCoreApplication::exit(96);
        });
        result = app.run();
    } catch (const Nuvex::Error &error) {
        std::cerr << qPrintable(error.message()) << std::endl;
        return EXIT_FAILURE;
    }
    return result;
}

// -- fixtures of the parent

QString writeComponent(const QString &packages, const QString &name, const QString &displayName,
    bool byDefault, qint64 payloadSize)
{
    const QString folder = packages + QLatin1Char('/') + name;
    const QString xml
        = QStringLiteral("<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>%1</DisplayName>\n"
                         " <Description>%1, with what it needs to run.</Description>\n"
                         " <Version>1.0.0</Version>\n <ReleaseDate>2024-06-01</ReleaseDate>\n"
                         " <Default>%2</Default>\n <Licenses>\n"
                         "  <License name=\"%1 licence\" file=\"licence.txt\"/>\n"
                         " </Licenses>\n</Package>\n")
              .arg(displayName, byDefault ? QStringLiteral("true") : QStringLiteral("false"));
    QString error
        = SandrelFixtures::writeFile(folder + QLatin1String("/meta/package.xml"), xml.toUtf8());
    if (error.isEmpty()) {
        error = SandrelFixtures::writeFile(
            folder + QLatin1String("/meta/licence.txt"), "Use it kindly.\n");
    }
    if (error.isEmpty()) {
        error = SandrelFixtures::writeFile(
            folder + QLatin1String("/data/share/") + name + QLatin1String(".dat"),
            QByteArray(int(payloadSize), '\0'));
    }
    return error;
}

} // namespace

class tst_WizardScreen : public QObject
{
    Q_OBJECT

private:
    XvfbServer m_xvfb;
    QTemporaryDir m_dir;
    QString m_repository;
    QString m_banner;

    QProcessEnvironment screenEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        m_xvfb.addTo(environment, QStringLiteral(SANDREL_ASAN_SUPPRESSIONS));
        return environment;
    }

    Run runOnScreen(const QString &program, const QString &tag, const QStringList &arguments)
    {
        SandrelRun::Options options;
        options.program = program;
        options.environment = screenEnvironment();
        options.environment.insert(QString::fromLatin1(ScenarioVariable), tag);
        const Run run = SandrelRun::runSandrel(arguments, options);
        SandrelFixtures::writeFile(
            TestArtefacts::path(
                fileName(QStringLiteral("wizardscreen-%1").arg(tag)) + QLatin1String(".log")),
            SandrelRun::transcript(run).toUtf8());
        return run;
    }

    // What the walker reported: the pages it checked, at which moments, and what was wrong.
    static QStringList reported(const Run &run, const QString &kind)
    {
        QStringList lines;
        const QString prefix = QLatin1String("screen: ") + kind + QLatin1Char(' ');
        const QStringList all = run.out.split(QLatin1Char('\n'));
        for (const QString &line : all) {
            if (line.startsWith(prefix))
                lines.append(line.mid(prefix.size()));
        }
        return lines;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString error = m_xvfb.start(ScreenSize);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        QImage banner(BannerSize, QImage::Format_RGB32);
        banner.fill(BannerColour);
        m_banner = m_dir.filePath(QStringLiteral("banner.png"));
        QVERIFY(banner.save(m_banner));

        // Sizes in kilobytes and megabytes, names of some length: the columns of the
        // maintenance tool's component page fill a 1024-pixel screen.
        const QString packages = m_dir.filePath(QStringLiteral("packages"));
        QString failure = writeComponent(
            packages, QStringLiteral("A"), QStringLiteral("Example application"), true, 300300);
        if (failure.isEmpty()) {
            failure = writeComponent(packages, QStringLiteral("B"),
                QStringLiteral("Example documentation and samples"), false, 1500000);
        }
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        m_repository = m_dir.filePath(QStringLiteral("repository"));
        failure = SandrelFixtures::run(QStringLiteral(REPOGEN),
            { QStringLiteral("--app-name"), QStringLiteral("Fixture"), m_repository, packages });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void wizards_onTheScreen_data()
    {
        QTest::addColumn<bool>("pageList");
        QTest::addColumn<bool>("verboseInstaller");
        QTest::addColumn<bool>("verboseMaintenance");
        QTest::newRow("page list, verbose installer") << true << true << false;
        QTest::newRow("no page list, verbose maintenance") << false << false << true;
    }

    // The installer installs A; its maintenance tool adds B. Both wizards, with the page list
    // and without, verbose and not, checked on every page.
    void wizards_onTheScreen()
    {
        QFETCH(bool, pageList);
        QFETCH(bool, verboseInstaller);
        QFETCH(bool, verboseMaintenance);
        const QString tag = fileName(QString::fromLatin1(QTest::currentDataTag()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QMap<QString, QString> elements { { QStringLiteral("WizardStyle"),
                                              QStringLiteral("Modern") },
            { QStringLiteral("Banner"), m_banner },
            { QStringLiteral("RemoteRepositories"),
                QStringLiteral("<Repository><Url>%1</Url></Repository>")
                    .arg(RunFixtures::repositoryUrl(m_repository)) } };
        if (!pageList)
            elements.insert(QStringLiteral("WizardShowPageList"), QStringLiteral("false"));
        const QString error = SandrelFixtures::makeInstaller(dir.path(), QStringLiteral("Setup"),
            SandrelFixtures::configXml(elements), SandrelFixtures::Layout::Plain,
            QCoreApplication::applicationFilePath());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString target = dir.filePath(QStringLiteral("Example"));

        const QStringList installerPages { "IntroductionPage", "TargetDirectoryPage",
            "ComponentSelectionPage", "LicenseAgreementPage", "ReadyForInstallationPage" };
        const QStringList maintenancePages { "IntroductionPage", "ComponentSelectionPage",
            "LicenseAgreementPage", "ReadyForInstallationPage" };
        struct Walk
        {
            QString program;
            QString name;
            QStringList arguments;
            bool verbose;
            QStringList pages;
            QString finishedTitle;
        };
        const QList<Walk> walks {
            { dir.filePath(QStringLiteral("Setup")), QStringLiteral("installer"),
                { QLatin1String("TargetDir=") + target }, verboseInstaller, installerPages,
                QStringLiteral("Installing Fixture finished") },
            { target + QLatin1String("/maintenancetool"), QStringLiteral("maintenance"),
                { QStringLiteral("Add=B") }, verboseMaintenance, maintenancePages,
                QStringLiteral("Updating components of Fixture finished") }
        };
        for (const Walk &walk : walks) {
            QStringList arguments = walk.arguments;
            if (walk.verbose)
                arguments.prepend(QStringLiteral("-d"));
            const Run run
                = runOnScreen(walk.program, tag + QLatin1Char('-') + walk.name, arguments);
            const QString describe = RunFixtures::describe(run);
            QCOMPARE(run.exitStatus, QProcess::NormalExit);
            QVERIFY2(run.exitCode == 0, qPrintable(describe));
            QVERIFY2(reported(run, QStringLiteral("fault")).isEmpty(),
                qPrintable(walk.name + QLatin1String(":\n")
                    + reported(run, QStringLiteral("fault")).join(QLatin1Char('\n'))));

            QStringList expected;
            for (const QString &page : walk.pages) {
                for (const char *when : { "grown", "largest", "smallest" })
                    expected.append(page + QLatin1Char(' ') + QLatin1String(when));
            }
            if (walk.verbose) {
                expected << QStringLiteral("PerformInstallationPage finished")
                         << QStringLiteral("PerformInstallationPage details");
            }
            for (const char *when : { "grown", "largest", "smallest" })
                expected.append(QLatin1String("FinishedPage ") + QLatin1String(when));
            QCOMPARE(reported(run, QStringLiteral("checked")), expected);
            if (walk.verbose)
                QCOMPARE(
                    reported(run, QStringLiteral("title")), QStringList { walk.finishedTitle });
        }
        QCOMPARE(RunFixtures::installedNames(target), (QStringList { "A", "B" }));
    }

    // The README's control script, as its scripting section gives it: the commands of
    // "Packaging a product" that make the repository and the configuration, then the section's
    // own, which make the installer with the script, install with -d and take the component out
    // with the maintenance tool, each of which must end with 0. Read from the README itself, so
    // that what it says cannot drift from what works.
    void readme_controlScriptWalksBothWizards()
    {
        const QStringList packaging = ReadmeCommands::shellBlocks(
            ReadmeCommands::section(QStringLiteral("Packaging a product"), QStringLiteral("##")));
        // Into a scratch folder, the package folder, the repository, the installer, then the
        // headless installation and the update, which this run leaves out.
        QCOMPARE(packaging.size(), 6);
        const QStringList scripting = ReadmeCommands::shellBlocks(ReadmeCommands::section(
            QStringLiteral("A control script for the whole run"), QStringLiteral("###")));
        QCOMPARE(scripting.size(), 1);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const ReadmeCommands::Transcript shell
            = ReadmeCommands::run(dir.path(), packaging.mid(0, 4) + scripting, screenEnvironment());
        const QString &out = shell.out;
        const QString transcript = shell.text();
        SandrelFixtures::writeFile(
            TestArtefacts::path(QStringLiteral("wizardscreen-readme.log")), transcript.toUtf8());
        QCOMPARE(shell.exitStatus, QProcess::NormalExit);
        QVERIFY2(shell.exitCode == 0, qPrintable(transcript));

        // The verbose installation printed what the script logs; the maintenance tool ran the
        // same script, carried in its data, without -d and so without a word of it.
        QVERIFY2(out.contains(QLatin1String("Control script: installer on IntroductionPage")),
            qPrintable(transcript));
        QVERIFY2(!out.contains(QLatin1String("Control script: maintenance tool")),
            qPrintable(transcript));
        const QString target = dir.filePath(QStringLiteral("packaging-example/Scripted"));
        QVERIFY(QFileInfo(target + QLatin1String("/maintenancetool")).isExecutable());
        QCOMPARE(RunFixtures::installedNames(target), QStringList());
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/bin/example")));
    }
};

int main(int argc, char **argv)
{
    const QString tag = qEnvironmentVariable(ScenarioVariable);
    if (!tag.isEmpty())
        return runChild(argc, argv, tag);
    QCoreApplication app(argc, argv);
    tst_WizardScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wizardscreen.moc"
