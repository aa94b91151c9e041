// The wizard application, run for real: this test makes an installer of its own executable
// (the real data-block writer appends the installer data) and starts it in a child mode, where
// the child builds the application over the test wizard and acts out one ending of a run.

#include "messagecapture.h"
#include "runsandrel.h"
#include "sandrel.h"
#include "sandrelfixtures.h"
#include "testwizard.h"
#include "xvfbserver.h"

#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercoretestaccess.h"
#include "installer/interaction/messageboxhandler.h"
#include "installer/system/errors.h"
#include "installer/system/loggingutils.h"
#include "lumotools/repository/localpackagehub.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <iostream>

using Nuvex::PackageManagerCore;
using SandrelRun::Run;

namespace {

// Drives complete wizard runs in child processes and checks their exit codes, output and files.
// main() looks for the scenario variable: when it is set, the process becomes the child and
// runChild() builds the application, whose wizard factory queues act() to play the scenario named.
// Without it, the QtTest class runs, and runInstaller() starts the generated installer with that
// variable set. The two sides share nothing but the environment, the arguments, the files and the
// text printed to the streams, so the scenario names and the printed lines must match on both
// sides.
const char ScenarioVariable[] = "TST_SANDREL_SCENARIO";

// -- the child

// Walks the wizard from its start page to the finished page with Next, keeping a screenshot of
// every page, and ends the run with Finish after a successful "installation". A page may take a
// while before Next moves on (one that works through the event loop, on a slow machine): the
// walk is stuck only when one page stays far longer than any page takes, or when it has moved
// on more often than the wizard has pages.
void walkToFinish(TestWizard *wizard, PackageManagerCore *core, const QString &tag)
{
    // Parented to the wizard, so the polling ends with it. The counters sit behind shared pointers
    // because the lambda's copies outlive this function and must keep their values from one tick
    // to the next.
    auto *timer = new QTimer(wizard);
    timer->setInterval(20);
    auto pagesEntered = std::make_shared<int>(0);
    auto lastId = std::make_shared<int>(-1);
    auto onPage = std::make_shared<QElapsedTimer>();
    QObject::connect(timer, &QTimer::timeout, wizard, [=] {
        // A tick before the wizard is shown, or while it has no page, is skipped and does not
        // count towards the limits below.
        if (!wizard->isVisible() || !wizard->currentPage())
            return;
        // The starting value -1 is the id QWizard gives when there is no current page, so the
        // first real page always differs from it. That starts the clock before elapsed() is read
        // below; on a timer never started its result would be undefined.
        if (wizard->currentId() != *lastId) {
            *lastId = wizard->currentId();
            ++*pagesEntered;
            onPage->start();
        }
        // With a limit of 40, the 41st page entry ends the walk, which catches a wizard that goes
        // back and forth between pages without resting on one. Exit code 99 sets this apart from
        // the 0 the walk tests expect.
        if (*pagesEntered > 40 || onPage->elapsed() > Deadline::Hang) {
            std::cout << "walk: stuck on " << qPrintable(wizard->currentPage()->objectName())
                      << std::endl;
            QCoreApplication::exit(99);
            return;
        }
        const QString name = wizard->currentPage()->objectName();
        std::cout << "page: " << qPrintable(name) << std::endl;
        // The tag and the page's object name form the file name, for example
        // sandrel-offscreen-FinishedPage.png, which the walk tests look up. A page that lasts
        // several ticks overwrites its own picture, so the last one stays.
        wizard->grab().save(
            TestArtefacts::path(QStringLiteral("sandrel-%1-%2.png").arg(tag, name)));
        if (wizard->currentId() == PackageManagerCore::InstallationFinished) {
            // Stopped before the click so that no later tick presses Finish again while the run is
            // ending.
            timer->stop();
            // Set ahead of the click because Finish ends the run, and the exit code the parent
            // checks depends on the status.
            core->setStatus(PackageManagerCore::Success);
            wizard->button(QWizard::FinishButton)->click();
            return;
        }
        // Clicking a disabled button does nothing in Qt, so a page that is not ready to move on is
        // simply tried again 20 ms later.
        wizard->button(QWizard::NextButton)->click();
    });
    timer->start();
}

// What a finished run leaves for the tool writer: one installed package to record in the
// target's components.xml.
void setPending(PackageManagerCore *core)
{
    // Goes through the test access class to reach the core's package hub and its pending flag. The
    // file name has to be components.xml inside TargetDir, since run_exitCodes() either checks for
    // that file or blocks it with a folder.
    Nuvex::PackageManagerCoreTestAccess d(core);
    d.localPackageHub()->setFileName(
        core->value(QStringLiteral("TargetDir")) + QLatin1String("/components.xml"));
    d.localPackageHub()->addPackage(QStringLiteral("a"), QStringLiteral("1.0"), QStringLiteral("A"),
        QString(), QString(), {}, {}, false, false, 0, QString(), true, false, QString());
    // The accessor gives a reference, so this assignment sets the core's own flag.
    d.maintenanceToolPending() = true;
}

// Acts out the scenario once the wizard runs.
void act(const QString &scenario, TestWizard *wizard, PackageManagerCore *core)
{
    // The status goes in before the loop is told to leave, so it is in place when run() works out
    // its result. The two values are separate: a loop result of 0 with Canceled is expected to
    // give 3, while 5 with Canceled is expected to give 5.
    const auto endWith = [core](int status, int loopResult) {
        core->setStatus(status);
        QCoreApplication::exit(loopResult);
    };
    if (scenario == QLatin1String("walk")) {
        walkToFinish(wizard, core, QGuiApplication::platformName());
    } else if (scenario == QLatin1String("success")) {
        endWith(PackageManagerCore::Success, 0);
    } else if (scenario == QLatin1String("canceled")) {
        endWith(PackageManagerCore::Canceled, 0);
    } else if (scenario == QLatin1String("failure")) {
        endWith(PackageManagerCore::Failure, 0);
    } else if (scenario == QLatin1String("unfinished")) {
        endWith(PackageManagerCore::Unfinished, 0);
    } else if (scenario == QLatin1String("loop result")) {
        // A loop result other than 0 is expected to come through as the exit code even though the
        // status is Success.
        endWith(PackageManagerCore::Success, 7);
    } else if (scenario == QLatin1String("loop result, canceled")) {
        endWith(PackageManagerCore::Canceled, 5);
    } else if (scenario == QLatin1String("pending tool, failure")) {
        setPending(core);
        endWith(PackageManagerCore::Failure, 0);
    } else if (scenario == QLatin1String("pending tool, canceled")) {
        setPending(core);
        endWith(PackageManagerCore::Canceled, 0);
    } else if (scenario == QLatin1String("pending tool written")
        || scenario == QLatin1String("pending tool write fails")) {
        setPending(core);
        endWith(PackageManagerCore::Success, 0);
    } else if (scenario == QLatin1String("pending tool written, essential updated")
        || scenario == QLatin1String("pending tool write fails, essential updated")) {
        // An update of the maintenance tool's own components ends without Success; the tool
        // still to be written makes it a success.
        setPending(core);
        endWith(PackageManagerCore::EssentialUpdated, 0);
    } else if (scenario == QLatin1String("pending tool written, committed, essential updated")) {
        // The wizard commits a run that has ended before its finished page: the tool is no
        // longer pending when the process ends.
        setPending(core);
        // The status must be set before the signal, because the signal's handlers commit the run
        // according to how it ended. endWith() is not used, as the emit has to come between the
        // two steps.
        core->setStatus(PackageManagerCore::EssentialUpdated);
        emit core->installationFinished();
        QCoreApplication::exit(0);
    } else if (scenario == QLatin1String("pending tool write fails, restarted")
        || scenario == QLatin1String("pending tool write fails, committed, restarted")) {
        // The tool of the first run cannot be written, as it commits or as the wizard restarts;
        // the run after the restart succeeds.
        setPending(core);
        core->setStatus(PackageManagerCore::Success);
        // One branch plays both variants: with "committed" in the name, the first failed write
        // comes from the finished signal, otherwise from the restart. Both are expected to exit
        // with 1, so the later Success must not hide the earlier failure.
        if (scenario.contains(QLatin1String("committed")))
            emit core->installationFinished();
        emit wizard->gotRestarted();
        endWith(PackageManagerCore::Success, 0);
    } else if (scenario == QLatin1String("pending tool written, unfinished")) {
        setPending(core);
        endWith(PackageManagerCore::Unfinished, 0);
    } else if (scenario == QLatin1String("hold")) {
        // Stays until the parent removes the file it names.
        std::cout << "holding" << std::endl;
        // Polls every 50 ms. exit() merely asks the loop to leave and then returns, so the status
        // is still set to Success on the last tick and the held process ends with 0.
        auto *timer = new QTimer(wizard);
        QObject::connect(timer, &QTimer::timeout, wizard, [core] {
            if (!QFile::exists(qEnvironmentVariable("TST_SANDREL_HOLD")))
                QCoreApplication::exit(0);
            core->setStatus(PackageManagerCore::Success);
        });
        timer->start(50);
    } else {
        // Reached when a test row's name has no branch here. 98 is expected by no test, so a
        // mistyped name shows up as a failure.
        std::cout << "unknown scenario" << std::endl;
        QCoreApplication::exit(98);
    }
}

// Runs the application in this process and turns its outcome into output the parent can search.
// Captured log lines are printed with the prefix "log: " after run() returns, so a run that ends
// with an Error prints its message to stderr and none of those lines.
int runChild(int argc, char **argv, const QString &scenario)
{
    int result = EXIT_FAILURE;
    try {
        Sandrel app(argc, argv);
        Nuvex::LoggingHandler::instance().setVerbose(true);
        MessageCapture capture;
        Nuvex::MessageBoxHandler *boxes = Nuvex::MessageBoxHandler::instance();
        // These answers must be set before run(): nobody is there to press a button, and a box
        // left open would hold the child. Each answer used is logged, and the parent searches for
        // that line.
        boxes->setAutomaticAnswer(QStringLiteral("UnableToStart"), QMessageBox::Ok);
        boxes->setAutomaticAnswer(QStringLiteral("WriteError"), QMessageBox::Ok);
        if (scenario == QLatin1String("no wizard")) {
            // A run that waits for a window that never comes fails here rather than hanging.
            QTimer::singleShot(Deadline::Hang, &app, [] {
                std::cout << "still waiting" << std::endl;
                QCoreApplication::exit(97);
            });
        }
        // The factory hands the wizard back first and act() follows from a zero timer, once events
        // are processed. This matters because exit() has no effect before the loop runs. With the
        // wizard as context, the call is dropped if the wizard is deleted earlier.
        app.setWizardFactory([scenario](PackageManagerCore *core) -> TestWizard * {
            if (scenario == QLatin1String("no wizard"))
                return nullptr;
            auto *wizard = new TestWizard(core);
            QTimer::singleShot(0, wizard, [=] { act(scenario, wizard, core); });
            return wizard;
        });
        result = app.run();
        const QStringList lines = capture.lines();
        for (const QString &line : lines)
            std::cout << "log: " << qPrintable(line) << std::endl;
        // Read after run(), so that the effect of --show-virtual-components is visible. The bool
        // prints as 0 or 1, and the tests look for that exact text.
        std::cout << "virtual components italic: "
                  << PackageManagerCore::virtualComponentsFont().italic() << std::endl;
    } catch (const Nuvex::Error &error) {
        // As the process entry does.
        std::cerr << qPrintable(error.message()) << std::endl;
        return EXIT_FAILURE;
    }
    return result;
}

} // namespace

// -- the parent

class tst_Sandrel : public QObject
{
    Q_OBJECT

private:
    // Holds the generated installer for the whole test class; the folder is removed when the test
    // object is destroyed, after the last test.
    QTemporaryDir m_dir;
    QString m_installer;

    // Runs the installer to its end and returns its exit status, exit code and output. Entries in
    // environment are inserted after the scenario, so one with the same key would replace it.
    Run runInstaller(const QString &scenario, const QStringList &arguments = {},
        const QMap<QString, QString> &environment = {}, const QString &tmpDir = QString())
    {
        SandrelRun::Options options;
        options.program = m_installer;
        options.environment.insert(QString::fromLatin1(ScenarioVariable), scenario);
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            options.environment.insert(it.key(), it.value());
        options.tmpDir = tmpDir;
        return SandrelRun::runSandrel(arguments, options);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_installer = m_dir.filePath(QStringLiteral("WizardApp"));
        // The installer is built around this very executable, so starting it enters the same
        // main(), which the scenario variable then sends to runChild().
        const QString error = SandrelFixtures::makeInstaller(m_dir.path(),
            QStringLiteral("WizardApp"), SandrelFixtures::configXml(),
            SandrelFixtures::Layout::Plain, QCoreApplication::applicationFilePath());
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // Each row name is also the scenario passed to the child, so it must match a string in act()
    // letter for letter. Without a loop result of its own, success gives 0, canceled 3, failure
    // and unfinished 1. A pending tool that gets written turns unfinished or essential updated
    // into 0, and one that cannot be written gives 1.
    void run_exitCodes_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::newRow("success") << 0;
        QTest::newRow("canceled") << 3;
        QTest::newRow("failure") << 1;
        QTest::newRow("unfinished") << 1;
        QTest::newRow("loop result") << 7;
        QTest::newRow("loop result, canceled") << 5;
        QTest::newRow("pending tool, failure") << 1;
        QTest::newRow("pending tool, canceled") << 3;
        QTest::newRow("pending tool written") << 0;
        QTest::newRow("pending tool write fails") << 1;
        QTest::newRow("pending tool written, essential updated") << 0;
        QTest::newRow("pending tool written, unfinished") << 0;
        QTest::newRow("pending tool write fails, essential updated") << 1;
        QTest::newRow("pending tool written, committed, essential updated") << 0;
        QTest::newRow("pending tool write fails, restarted") << 1;
        QTest::newRow("pending tool write fails, committed, restarted") << 1;
    }

    void run_exitCodes()
    {
        QFETCH(int, exitCode);
        const QString scenario = QString::fromLatin1(QTest::currentDataTag());
        QTemporaryDir target;
        QVERIFY(target.isValid());
        const QString componentsXml = target.filePath(QStringLiteral("components.xml"));
        // A folder where the installed-components file belongs cannot be written over.
        const bool writeFails = scenario.startsWith(QLatin1String("pending tool write fails"));
        if (writeFails)
            QVERIFY(QDir().mkpath(componentsXml));

        const Run run = runInstaller(scenario, { QStringLiteral("TargetDir=") + target.path() });
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));

        // Compared in both directions: the write error box must appear when the folder blocks the
        // file, and must not appear in any other row. "pending tool, failure", for instance, does
        // not have the prefix, so no box is allowed there.
        QCOMPARE(
            run.out.contains(QStringLiteral("Automatic answer for \"WriteError\"")), writeFails);
        if (scenario.startsWith(QLatin1String("pending tool written")))
            QVERIFY(QFileInfo(componentsXml).isFile());
        QVERIFY(run.out.contains(QStringLiteral("log: debug|tolv.installer.installlog|Language:")));
        // The application has no fonts of its own.
        QVERIFY(!run.out.contains(QStringLiteral("Registering custom font")));
        QVERIFY(!run.out.contains(QStringLiteral("Failed to register font!")));
        QVERIFY(run.out.contains(QStringLiteral("virtual components italic: 0")));
    }

    void run_showVirtualComponentsMakesTheirFontItalic()
    {
        const Run run = runInstaller(
            QStringLiteral("success"), { QStringLiteral("--show-virtual-components") });
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(
            run.out.contains(QStringLiteral("virtual components italic: 1")), qPrintable(run.out));
    }

    void run_secondInstanceIsRefused()
    {
        // Both processes get this folder as TMPDIR, so that the second start meets the first one.
        // The hold file lives here too.
        QTemporaryDir tmp;
        const QString holdFile = tmp.filePath(QStringLiteral("hold"));
        QVERIFY(SandrelFixtures::writeFile(holdFile, "hold").isEmpty());

        // Started by hand because runInstaller() returns when the child has ended, while this one
        // has to stay alive during the second start. If a check fails midway, the QProcess
        // destructor kills it.
        QProcess first;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(ScenarioVariable), QStringLiteral("hold"));
        environment.insert(QStringLiteral("TST_SANDREL_HOLD"), holdFile);
        environment.insert(QStringLiteral("TMPDIR"), tmp.path());
        first.setProcessEnvironment(environment);
        first.start(m_installer, QStringList());
        QVERIFY(first.waitForStarted(Deadline::Hang));
        QByteArray firstOutput;
        // Output may arrive in pieces and each read empties the buffer, so the pieces are added up
        // before the search. "holding" is printed from act(), which means the first instance is
        // already past its own start-up when the second is launched.
        QTRY_VERIFY2_WITH_TIMEOUT(
            (firstOutput += first.readAllStandardOutput()).contains("holding"),
            first.readAllStandardError().constData(), Deadline::Program);

        const Run second = runInstaller(QStringLiteral("success"), {}, {}, tmp.path());
        QCOMPARE(second.exitStatus, QProcess::NormalExit);
        QCOMPARE(second.exitCode, 1);
        QVERIFY2(second.out.contains(QStringLiteral(
                     "UnableToStart : Unable to start installer : Another WizardApp instance is "
                     "already running.")),
            qPrintable(second.out));
        QVERIFY(
            second.out.contains(QStringLiteral("Automatic answer for \"UnableToStart\": \"Ok\"")));
        // Refused before anything else of the run.
        QVERIFY(!second.out.contains(QStringLiteral("Language:")));

        // Removing the file is the signal to leave: the child notices on its next poll and must
        // then end normally with 0.
        QVERIFY(QFile::remove(holdFile));
        QVERIFY(first.waitForFinished(Deadline::Program));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
    }

    // The empty array stands for the missing file: the test writes nothing for that row but still
    // passes the path.
    void run_controlScriptThatCannotLoadEndsWithOne_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::newRow("missing file") << QByteArray();
        QTest::newRow("syntax error") << QByteArray("function Controller() {\n");
        QTest::newRow("no Controller") << QByteArray("var x = 1;\n");
    }

    void run_controlScriptThatCannotLoadEndsWithOne()
    {
        QFETCH(QByteArray, script);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("control.qs"));
        if (!script.isEmpty())
            QVERIFY(SandrelFixtures::writeFile(path, script).isEmpty());
        // The "success" scenario would end with 0, so an exit code of 1 has to come from the
        // script. The message is expected on stderr, where runChild() prints a caught Error.
        const Run run
            = runInstaller(QStringLiteral("success"), { QStringLiteral("--script"), path });
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(!run.err.trimmed().isEmpty(), qPrintable(run.out));
    }

    // A factory that makes no wizard ends the run with the error at once; nothing waits for a
    // window.
    void run_withoutWizardEndsWithOne()
    {
        // The child's own watchdog would end a waiting run with 97 and "still waiting", so exit
        // code 1 and the missing text together show that the run failed at once.
        const Run run = runInstaller(QStringLiteral("no wizard"));
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 1, qPrintable(run.out + run.err));
        QVERIFY2(run.err.contains(QStringLiteral("Cannot create the installer wizard.")),
            qPrintable(run.err));
        QVERIFY(!run.out.contains(QStringLiteral("still waiting")));
    }

    void run_walksThePagesOffscreen()
    {
        const Run run = runInstaller(QStringLiteral("walk"));
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
        const QStringList expected { "IntroductionPage", "TargetDirectoryPage",
            "ComponentSelectionPage", "ReadyForInstallationPage", "PerformInstallationPage",
            "FinishedPage" };
        // Checks that each page was visited, not the order. The file name contains the platform
        // name the child reported, so it also confirms the run used the offscreen platform.
        for (const QString &page : expected) {
            QVERIFY2(run.out.contains(QStringLiteral("page: ") + page), qPrintable(run.out));
            QVERIFY(QFileInfo::exists(
                TestArtefacts::path(QStringLiteral("sandrel-offscreen-%1.png").arg(page))));
        }
        // Nothing to install carries a licence.
        QVERIFY(!run.out.contains(QStringLiteral("page: LicenseAgreementPage")));
    }

    void run_walksThePagesUnderXvfb()
    {
        // Declared before the run so that the display stays up until the child has ended.
        XvfbServer server;
        const QString error = server.start(QSize(1920, 1080));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Starts out empty except for the sanitizer options, which are copied in so that addTo()
        // can work on them together with the suppressions. The result then goes to runInstaller()
        // as extra variables, not as a whole environment.
        QProcessEnvironment screen;
        screen.insert(QStringLiteral("ASAN_OPTIONS"), qEnvironmentVariable("ASAN_OPTIONS"));
        server.addTo(screen, QStringLiteral(SANDREL_ASAN_SUPPRESSIONS));
        QMap<QString, QString> environment;
        const QStringList keys = screen.keys();
        for (const QString &key : keys)
            environment.insert(key, screen.value(key));
        const Run run = runInstaller(QStringLiteral("walk"), {}, environment);
        QVERIFY2(run.exitStatus == QProcess::NormalExit, qPrintable(run.out + run.err));
        QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
        QVERIFY2(run.out.contains(QStringLiteral("page: FinishedPage")), qPrintable(run.out));
        // "xcb" in the name is the child's platform name, which proves that the walk drew on the X
        // server and not offscreen.
        QVERIFY(
            QFileInfo::exists(TestArtefacts::path(QStringLiteral("sandrel-xcb-FinishedPage.png"))));
    }
};

int main(int argc, char **argv)
{
    // Decided before an application object exists, because a Qt process may have just one and the
    // child creates Sandrel for that. The parent needs no window, so QCoreApplication is enough
    // for it.
    const QString scenario = qEnvironmentVariable(ScenarioVariable);
    if (!scenario.isEmpty())
        return runChild(argc, argv, scenario);
    QCoreApplication app(argc, argv);
    tst_Sandrel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sandrel.moc"
