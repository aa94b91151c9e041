// One run at a time on one installation, whichever program started it: installers and
// maintenance tools of the real program, each with a temporary folder of its own (so the
// single-instance lock file cannot see the other), meet at the lock on the installation's
// folder. A run is held inside its work by a gate in a component's script while the other
// starts. An installer also refuses a folder that holds another installation's record.

#include "runfixtures.h"
#include "gates.h"
#include "runningsandrel.h"
#include "sandrelfixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace RunFixtures;

namespace {

const QString LockedText = QStringLiteral("is locked by another installer or maintenance tool");

// A trial: the target, the gates and a temporary folder for each run.
class Trial : public Gates::TemporaryFolder
{
public:
    QString target() const { return filePath(QStringLiteral("T")); }
    // A temporary folder of the run's own.
    QString tmp(const QString &run) const
    {
        const QString folder = filePath(QLatin1String("tmp-") + run);
        QDir().mkpath(folder);
        return folder;
    }
};

enum class Program { Installer, Tool };

} // namespace

Q_DECLARE_METATYPE(Program)

class tst_InstallationLock : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_work;
    QString m_installer;
    QString m_otherInstaller; // its tool is called "othertool"
    QString m_repository; // A: a payload and a gated program (a-perform, undone at a-undo)

    RunningSandrel::Options installerRun(
        const QString &installer, const Trial &trial, const QString &name) const
    {
        RunningSandrel::Options options;
        options.program = installer;
        options.tmpDir = trial.tmp(name);
        options.arguments = QStringList { "--root", trial.target(), "--accept-licenses",
            "--confirm-command", "--set-temp-repository", repositoryUrl(m_repository), "install",
            "A", trial.variable() };
        return options;
    }

    RunningSandrel::Options toolRun(
        const Trial &trial, const QString &name, const QStringList &command) const
    {
        RunningSandrel::Options options;
        options.program = trial.target() + QLatin1String("/maintenancetool");
        options.tmpDir = trial.tmp(name);
        options.arguments = QStringList { "--confirm-command", "--set-temp-repository",
            repositoryUrl(m_repository) }
            + command + QStringList { trial.variable() };
        return options;
    }

    // Runs to the end; its description, empty when it ended with 0.
    static QString runToEnd(const RunningSandrel::Options &options)
    {
        RunningSandrel run(options);
        if (!run.waitForFinished() || run.exitCode() != 0)
            return run.describe();
        return QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        const QString work = m_work.path();
        QString error = SandrelFixtures::makeInstaller(
            work, QStringLiteral("installer"), SandrelFixtures::configXml());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_installer = work + QLatin1String("/installer");
        error = SandrelFixtures::makeInstaller(work, QStringLiteral("otherinstaller"),
            SandrelFixtures::configXml(
                { { QStringLiteral("MaintenanceToolName"), QStringLiteral("othertool") } }));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_otherInstaller = work + QLatin1String("/otherinstaller");

        Component a;
        a.name = QStringLiteral("A");
        a.version = QStringLiteral("1.0");
        a.files.insert(QStringLiteral("share/a/alpha.txt"), "alpha");
        a.extraXml = QStringLiteral(" <Script>installscript.qs</Script>\n");
        a.meta.insert(QStringLiteral("installscript.qs"),
            Gates::componentScript(Gates::executeOperation(
                QStringLiteral("a-perform"), QString(), QStringLiteral("a-undo"), QString())));
        m_repository = work + QLatin1String("/repository");
        error = makeRepository(m_repository, work + QLatin1String("/packages"), { a });
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void secondRunOnTarget_refusedAtOnce_data()
    {
        QTest::addColumn<Program>("first");
        QTest::addColumn<Program>("second");
        QTest::newRow("installer, then installer") << Program::Installer << Program::Installer;
        QTest::newRow("maintenance tool, then installer") << Program::Tool << Program::Installer;
        QTest::newRow("maintenance tool, then maintenance tool") << Program::Tool << Program::Tool;
    }

    // While one run works on the target, a second one started then ends at once with 1, names
    // the locked folder and changes nothing; the first finishes as if alone, and the lock leaves
    // nothing behind.
    void secondRunOnTarget_refusedAtOnce()
    {
        QFETCH(Program, first);
        QFETCH(Program, second);
        Trial trial;
        QVERIFY(trial.isValid());

        QString gate = QStringLiteral("a-perform");
        RunningSandrel::Options firstRun = installerRun(m_installer, trial, "first");
        QStringList expectedEntries;
        if (first == Program::Tool) {
            const QString failure = runToEnd(installerRun(m_installer, trial, "setup"));
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            gate = QStringLiteral("a-undo");
            firstRun = toolRun(trial, "first", { QStringLiteral("rm"), QStringLiteral("A") });
        }
        QVERIFY(trial.hold(gate));
        RunningSandrel running(firstRun);
        QVERIFY2(
            running.waitFor([&] { return trial.reached(gate); }), qPrintable(running.describe()));
        const QMap<QString, QByteArray> during = entries(trial.target());

        RunningSandrel refused(second == Program::Installer
                ? installerRun(m_installer, trial, "second")
                : toolRun(trial, "second", { QStringLiteral("rm"), QStringLiteral("A") }));
        QVERIFY2(refused.waitForFinished(), qPrintable(refused.describe()));
        QVERIFY2(!running.finished(), qPrintable(running.describe()));
        QVERIFY2(refused.exitCode() == 1, qPrintable(refused.describe()));
        QVERIFY2(refused.output().contains(LockedText), qPrintable(refused.describe()));
        QVERIFY2(refused.output().contains(QLatin1Char('"') + trial.target() + QLatin1Char('"')),
            qPrintable(refused.describe()));
        QCOMPARE(entries(trial.target()), during);

        trial.release(gate);
        QVERIFY2(running.waitForFinished(), qPrintable(running.describe()));
        QVERIFY2(running.exitCode() == 0, qPrintable(running.describe()));
        if (first == Program::Installer) {
            QCOMPARE(installedNames(trial.target()), QStringList { "A" });
            // Only what an installation made alone holds: the lock was no file.
            Trial alone;
            const QString failure = runToEnd(installerRun(m_installer, alone, "alone"));
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            const auto entries = [](const QString &folder) {
                return QDir(folder).entryList(
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            };
            QCOMPARE(entries(trial.target()), entries(alone.target()));
        } else {
            QVERIFY(!QFileInfo::exists(trial.target() + QLatin1String("/share/a/alpha.txt")));
        }
    }

    // Two installers started at once into one new folder: exactly one installs, the other ends
    // with 1 and names the lock, whichever comes first to it.
    void installersAtOnce_exactlyOneRuns()
    {
        Trial trial;
        QVERIFY(trial.isValid());
        QVERIFY(trial.hold(QStringLiteral("a-perform")));
        RunningSandrel one(installerRun(m_installer, trial, "one"));
        RunningSandrel two(installerRun(m_installer, trial, "two"));
        // The one that got the folder comes to the gate; the other ends.
        QTest::qWaitFor(
            [&] {
                return (trial.reached(QStringLiteral("a-perform"))
                           && (one.finished() || two.finished()))
                    || (one.finished() && two.finished());
            },
            Deadline::Hang);
        QVERIFY2(trial.reached(QStringLiteral("a-perform")),
            qPrintable(one.describe() + two.describe()));
        RunningSandrel &loser = one.finished() ? one : two;
        RunningSandrel &winner = one.finished() ? two : one;
        QVERIFY2(!winner.finished(), qPrintable(winner.describe()));
        QVERIFY2(loser.exitCode() == 1, qPrintable(loser.describe()));
        QVERIFY2(loser.output().contains(LockedText), qPrintable(loser.describe()));

        trial.release(QStringLiteral("a-perform"));
        QVERIFY2(winner.waitForFinished(), qPrintable(winner.describe()));
        QVERIFY2(winner.exitCode() == 0, qPrintable(winner.describe()));
        QCOMPARE(installedNames(trial.target()), QStringList { "A" });
    }

    // An installer that chose a new folder and then waited (at its confirmation) while another
    // installer made an installation there and ended: the lock no longer stops it, so once it
    // holds the folder it looks again, refuses the installation it finds with 1, and changes
    // nothing of it, its log neither.
    void installer_targetInstalledMeanwhile_refused()
    {
        Trial trial;
        QVERIFY(trial.isValid());
        RunningSandrel::Options waitingRun = installerRun(m_installer, trial, "waiting");
        waitingRun.arguments.removeAll(QStringLiteral("--confirm-command"));
        waitingRun.terminal = true;
        RunningSandrel waiting(waitingRun);
        QVERIFY2(waiting.waitForOutput(QStringLiteral("Yes|No")), qPrintable(waiting.describe()));
        QVERIFY(!QFileInfo::exists(trial.target()));

        const QString failure = runToEnd(installerRun(m_installer, trial, "other"));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QMap<QString, QByteArray> installed = entries(trial.target());

        waiting.type("y\n");
        // The refusal is told in a box that a terminal run shows and waits to be acknowledged.
        QVERIFY2(waiting.waitForOutput(QLatin1String("holds another installation: ")
                     + trial.target() + QLatin1String("/components.xml")),
            qPrintable(waiting.describe()));
        waiting.type("Ok\n");
        QVERIFY2(waiting.waitForFinished(), qPrintable(waiting.describe()));
        QVERIFY2(waiting.exitCode() == 1, qPrintable(waiting.describe()));
        QCOMPARE(entries(trial.target()), installed);
        const QString listed = runToEnd(toolRun(trial, "list", { QStringLiteral("list") }));
        QVERIFY2(listed.isEmpty(), qPrintable(listed));
    }

    void installer_refusesAnotherInstallation_data()
    {
        QTest::addColumn<QString>("record");
        QTest::newRow("its installed-components file") << "components.xml";
        QTest::newRow("its data file alone") << "othertool.dat";
        QTest::newRow("the journal of its killed first run") << "othertool.journal";
    }

    // An installer whose tool has another name than the installation's in the target refuses
    // the folder, names the record it found there, and changes nothing, also when every
    // question would be answered Yes.
    void installer_refusesAnotherInstallation()
    {
        QFETCH(QString, record);
        Trial trial;
        QVERIFY(trial.isValid());
        if (record.endsWith(QLatin1String(".journal"))) {
            // Killed in its work: what it changed is undone only when its own installer comes
            // back to the folder, from its journal.
            QVERIFY(trial.hold(QStringLiteral("a-perform")));
            RunningSandrel killed(installerRun(m_otherInstaller, trial, "other"));
            QVERIFY2(
                killed.waitFor([&trial] { return trial.reached(QStringLiteral("a-perform")); }),
                qPrintable(killed.describe()));
            killed.sendSignal(SIGKILL);
            QVERIFY2(killed.waitForFinished(), qPrintable(killed.describe()));
            trial.release(QStringLiteral("a-perform"));
            QVERIFY(QFileInfo::exists(trial.target() + QLatin1Char('/') + record));
        } else {
            const QString failure = runToEnd(installerRun(m_otherInstaller, trial, "other"));
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
        if (record == QLatin1String("othertool.dat"))
            QVERIFY(QFile::remove(trial.target() + QLatin1String("/components.xml")));
        const QMap<QString, QByteArray> before = entries(trial.target());

        RunningSandrel::Options options = installerRun(m_installer, trial, "mine");
        options.arguments.prepend(QStringLiteral("--accept-messages"));
        RunningSandrel run(options);
        QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
        QVERIFY2(run.exitCode() == 1, qPrintable(run.describe()));
        QVERIFY2(run.output().contains(QLatin1String("holds another installation: ")
                     + trial.target() + QLatin1Char('/') + record),
            qPrintable(run.describe()));
        QCOMPARE(entries(trial.target()), before);
    }

    void installer_insideAnotherInstallation_refused_data()
    {
        QTest::addColumn<QString>("below");
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("a new folder in it") << "sub" << false;
        QTest::newRow("a new folder deeper in it") << "a/b/c" << false;
        QTest::newRow("an empty folder in it") << "empty" << false;
        QTest::newRow("a new folder in it, through a link to it") << "sub" << true;
    }

    // A target inside another installation would be removed with it, without being undone (a
    // purge of the outer one removes its folder as a whole), and the outer one's lock does not
    // keep runs of the two apart. The installer refuses it with 1, names the outer
    // installation's data file, and changes nothing of it.
    void installer_insideAnotherInstallation_refused()
    {
        QFETCH(QString, below);
        QFETCH(bool, throughLink);
        Trial trial;
        QVERIFY(trial.isValid());
        const QString failure = runToEnd(installerRun(m_otherInstaller, trial, "other"));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        if (below == QLatin1String("empty"))
            QVERIFY(QDir(trial.target()).mkdir(below));
        const QMap<QString, QByteArray> before = entries(trial.target());
        QString outer = trial.target();
        if (throughLink) {
            outer = trial.filePath(QStringLiteral("link"));
            QVERIFY(QFile::link(trial.target(), outer));
        }

        RunningSandrel::Options options = installerRun(m_installer, trial, "mine");
        options.arguments.replace(1, outer + QLatin1Char('/') + below);
        options.arguments.prepend(QStringLiteral("--accept-messages"));
        RunningSandrel run(options);
        QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
        QVERIFY2(run.exitCode() == 1, qPrintable(run.describe()));
        QVERIFY2(run.output().contains(QLatin1String("lies inside another installation: ") + outer
                     + QLatin1String("/othertool.dat")),
            qPrintable(run.describe()));
        QCOMPARE(entries(trial.target()), before);
    }
};

QTEST_GUILESS_MAIN(tst_InstallationLock)

#include "tst_installationlock.moc"
