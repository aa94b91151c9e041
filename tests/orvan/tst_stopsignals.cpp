// SIGINT, SIGTERM and SIGHUP during a run of the real program: an installation, an update and
// the wizard are canceled like with the Cancel button, undo what they did and end with 3; a purge
// stops so only before it begins removing; a signal the run was started ignoring stays ignored;
// what a run killed outright downloaded is removed by the next run. The moment of each signal is
// an event of the run, never a guess at a time: a repository request that the test's own web
// server holds, a question on the terminal, or a gate in the components' scripts (a program the
// run starts, which waits on a FIFO that the test opens).

#include "runfixtures.h"
#include "gates.h"
#include "rawhttpserver.h"
#include "runningsandrel.h"
#include "sandrelfixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

#include <sys/wait.h>

using namespace RunFixtures;

namespace {

// B 1.0, which A needs: its payload, then a program that leaves a mark outside the target and
// whose undo removes it (both gated).
Component componentB()
{
    Component b;
    b.name = QStringLiteral("B");
    b.version = QStringLiteral("1.0");
    b.files.insert(QStringLiteral("share/b/beta.txt"), "beta");
    b.extraXml = QStringLiteral(" <Script>installscript.qs</Script>\n");
    b.meta.insert(QStringLiteral("installscript.qs"),
        Gates::componentScript(Gates::executeOperation(QStringLiteral("b-perform"),
            QStringLiteral("; touch @OutsideDir@/b-marker"), QStringLiteral("b-undo"),
            QStringLiteral("; rm -f @OutsideDir@/b-marker"))));
    return b;
}

// A at a version: its payload, a line in the user's profile, a value in the user's settings
// file, and a gated program.
Component componentA(const QString &version)
{
    Component a;
    a.name = QStringLiteral("A");
    a.version = version;
    a.dependencies = QStringList { QStringLiteral("B") };
    a.files.insert(QStringLiteral("share/a/alpha.txt"), "alpha " + version.toUtf8());
    a.files.insert(QStringLiteral("share/a/nested/deeper.bin"), QByteArray(3000, 'a'));
    const QString tag
        = version == QLatin1String("1.0") ? QStringLiteral("a") : QStringLiteral("a2");
    a.extraXml = QStringLiteral(" <Default>true</Default>\n <Script>installscript.qs</Script>\n");
    a.meta.insert(QStringLiteral("installscript.qs"),
        Gates::componentScript(
            QStringLiteral("    component.addOperation(\"AppendFile\", \"@OutsideDir@/profile\", "
                           "\"export A_VERSION=%1\\n\");\n"
                           "    component.addOperation(\"Settings\", "
                           "\"path=@OutsideDir@/user.ini\", \"method=set\", \"key=A/version\", "
                           "\"value=%1\");\n")
                .arg(version)
            + Gates::executeOperation(tag + QLatin1String("-perform"), QString(),
                tag + QLatin1String("-undo"), QString())));
    return a;
}

// Serves a repository folder over HTTP on 127.0.0.1 and holds every request whose path ends
// with one of the held suffixes: no answer ever comes for it.
class RepositoryServer
{
public:
    explicit RepositoryServer(const QString &folder, const QStringList &held = {})
        : m_server([this](QTcpSocket *connection, const QByteArray &request) {
            answer(connection, request);
        })
        , m_folder(folder)
        , m_held(held)
    {
    }

    bool start() { return m_server.start(); }
    QString url() const { return m_server.url(QStringLiteral("/")).toString(); }
    // Whether a request for a held path has come.
    bool holding() const { return m_holding; }

private:
    void answer(QTcpSocket *connection, const QByteArray &request)
    {
        const QList<QByteArray> words = request.left(request.indexOf('\r')).split(' ');
        QString path = QString::fromUtf8(words.value(1));
        path = path.left(
            path.indexOf(QLatin1Char('?')) < 0 ? path.size() : path.indexOf(QLatin1Char('?')));
        for (const QString &suffix : qAsConst(m_held)) {
            if (path.endsWith(suffix)) {
                m_holding = true;
                return;
            }
        }
        QFile file(m_folder + path);
        if (path.contains(QLatin1String("..")) || !file.open(QIODevice::ReadOnly)) {
            RawHttpServer::answerAndClose(connection,
                "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        const QByteArray body = file.readAll();
        RawHttpServer::answerAndClose(connection,
            "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size())
                + "\r\nConnection: close\r\n\r\n" + body);
    }

    RawHttpServer m_server;
    QString m_folder;
    QStringList m_held;
    bool m_holding = false;
};

// One trial's world: the target, a decoy of the user's own files that the components change,
// the gates and the run's temporary folder.
class Trial : public Gates::TemporaryFolder
{
public:
    Trial()
    {
        QDir().mkpath(outside() + QLatin1String("/keep"));
        QDir().mkpath(tmp());
        SandrelFixtures::writeFile(outside() + QLatin1String("/profile"), "# the user's own\n");
        SandrelFixtures::writeFile(
            outside() + QLatin1String("/user.ini"), "[User]\nname=someone\n");
        SandrelFixtures::writeFile(outside() + QLatin1String("/keep/deep.txt"), "keep me\n");
    }

    QString target() const { return filePath(QStringLiteral("T")); }
    QString outside() const { return filePath(QStringLiteral("home")); }
    QString tmp() const { return filePath(QStringLiteral("tmp")); }
    QStringList variables() const
    {
        return { variable(), QLatin1String("OutsideDir=") + outside() };
    }
};

// Whether a signal sent to the process waits there still, taken by none of its threads.
bool signalPending(pid_t pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false; // the process has gone
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("ShdPnd:") && !line.startsWith("SigPnd:"))
            continue;
        bool ok = false;
        const quint64 mask = line.mid(line.indexOf(':') + 1).trimmed().toULongLong(&ok, 16);
        if (ok && (mask & (quint64(1) << (signal - 1))) != 0)
            return true;
    }
    return false;
}

enum class Moment { Fetch, Confirmation, Download, Gate };

} // namespace

Q_DECLARE_METATYPE(Moment)

class tst_StopSignals : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_work;
    QString m_installer;
    QString m_otherInstaller; // the same installer under another name
    QString m_repository; // A 1.0 -> B
    QString m_updates; // A 2.0 -> B
    QString m_questions; // Q, whose script asks for a folder on the terminal
    QString m_waits; // W, whose script runs a program and waits for its end
    // The stop signals at random moments of the repository read: SANDREL_STOPSIGNAL_TRIALS
    // trials (3 by default; 100 or more by hand, best on a busy machine), their moments drawn
    // from SANDREL_STOPSIGNAL_SEED (random by default; printed).
    quint32 m_seed = 0;
    int m_trials = 3;
    std::unique_ptr<Trial> m_readTrial; // A 1.0 installed, which the canceled updates keep
    qint64 m_readDuration = -1;

    static void addSignalRows(
        const char *moment, Moment kind, const QString &gate, const QString &heldSuffix)
    {
        const QList<QPair<const char *, int>> stopSignals { { "SIGINT", SIGINT },
            { "SIGTERM", SIGTERM }, { "SIGHUP", SIGHUP } };
        for (const auto &stopSignal : stopSignals) {
            QTest::addRow("%s, %s", moment, stopSignal.first)
                << kind << gate << heldSuffix << stopSignal.second;
        }
    }

    // Starts the run and waits for the moment; false when the moment never came.
    static bool reachMoment(RunningSandrel &run, Trial &trial, const RepositoryServer &server,
        Moment moment, const QString &gate)
    {
        switch (moment) {
        case Moment::Fetch:
        case Moment::Download:
            return run.waitFor([&server] { return server.holding(); });
        case Moment::Confirmation:
            return run.waitForOutput(QStringLiteral("Yes|No"));
        case Moment::Gate:
            return run.waitFor([&trial, &gate] { return trial.reached(gate); });
        }
        return false;
    }

    RunningSandrel::Options installOptions(const Trial &trial, const QString &url, bool confirm,
        const QString &program = QString()) const
    {
        RunningSandrel::Options options;
        options.program = program.isEmpty() ? m_installer : program;
        options.tmpDir = trial.tmp();
        options.arguments = QStringList { "--root", trial.target(), "--accept-licenses" };
        if (!confirm)
            options.arguments << QStringLiteral("--confirm-command");
        options.arguments << QStringList { "--set-temp-repository", url, "install", "A" }
                          << trial.variables();
        options.terminal = confirm;
        return options;
    }

    // An installation of W alone, whose script waits for the program it runs.
    RunningSandrel::Options scriptWaitOptions(const Trial &trial) const
    {
        RunningSandrel::Options options = installOptions(trial, repositoryUrl(m_waits), false);
        options.arguments.replace(
            options.arguments.indexOf(QStringLiteral("A")), QStringLiteral("W"));
        return options;
    }

    // A run of the trial's maintenance tool with the trial's values.
    static RunningSandrel::Options toolOptions(const Trial &trial, const QStringList &arguments)
    {
        RunningSandrel::Options options;
        options.program = trial.target() + QLatin1String("/maintenancetool");
        options.tmpDir = trial.tmp();
        options.arguments = arguments + trial.variables();
        return options;
    }

    // The installation that the updates stopped during their read keep.
    void prepareReadTrial()
    {
        if (m_readTrial)
            return;
        m_readTrial = std::make_unique<Trial>();
        QVERIFY(m_readTrial->isValid());
        QString output;
        QVERIFY2(installFirstVersion(*m_readTrial, &output), qPrintable(output));
    }

    // How long an update's read of the repository takes, from its start to the question that
    // follows it, as one run measured it (measured once).
    void measureRead(const RunningSandrel::Options &options)
    {
        if (m_readDuration >= 0)
            return;
        RunningSandrel measured(options);
        QVERIFY2(measured.waitForOutput(QStringLiteral("Preparing meta information download")),
            qPrintable(measured.describe()));
        QElapsedTimer timer;
        timer.start();
        QVERIFY2(measured.waitForOutput(QStringLiteral("Yes|No")), qPrintable(measured.describe()));
        m_readDuration = qMax<qint64>(timer.elapsed(), 1);
        measured.sendSignal(SIGTERM);
        QVERIFY2(measured.waitForFinished() && measured.exitCode() == 3,
            qPrintable(measured.describe()));
    }

    static QStringList largeLocalComponents()
    {
        return { QStringLiteral("L1"), QStringLiteral("L2"), QStringLiteral("L3"),
            QStringLiteral("L4") };
    }

    // A local repository of default components whose payloads are large holes (the index
    // claims their size), so that their copies still run when a signal comes; an error text.
    static QString makeLargeLocalRepository(const Trial &trial, QString *repository)
    {
        const QStringList names = largeLocalComponents();
        QList<Component> components;
        for (const QString &name : names) {
            Component component;
            component.name = name;
            component.version = QStringLiteral("1.0");
            component.files.insert(QStringLiteral("share/%1.txt").arg(name), name.toUtf8());
            component.extraXml = QStringLiteral(" <Default>true</Default>\n");
            components.append(component);
        }
        *repository = trial.filePath(QStringLiteral("repository"));
        const QString error
            = makeRepository(*repository, trial.filePath(QStringLiteral("packages")), components);
        if (!error.isEmpty())
            return error;
        constexpr qint64 Size = qint64(1) << 30;
        QFile index(*repository + QLatin1String("/Updates.xml"));
        if (!index.open(QIODevice::ReadWrite))
            return index.errorString();
        QString xml = QString::fromUtf8(index.readAll());
        xml.replace(QRegularExpression(QStringLiteral("<CompressedSize>\\d+</CompressedSize>")),
            QStringLiteral("<CompressedSize>%1</CompressedSize>").arg(Size));
        xml.replace(QRegularExpression(QStringLiteral("CompressedSize=\"\\d+\"")),
            QStringLiteral("CompressedSize=\"%1\"").arg(Size));
        if (!index.resize(0) || index.write(xml.toUtf8()) <= 0)
            return index.errorString();
        for (const QString &name : names) {
            const QFileInfoList archives = QDir(*repository + QLatin1Char('/') + name)
                                               .entryInfoList({ QStringLiteral("*.7z") });
            int payloads = 0;
            for (const QFileInfo &archive : archives) {
                if (archive.fileName().endsWith(QLatin1String("meta.7z")))
                    continue;
                if (!QFile::resize(archive.filePath(), Size))
                    return QLatin1String("Cannot enlarge ") + archive.filePath();
                ++payloads;
            }
            if (payloads == 0)
                return QLatin1String("No payload of ") + name;
        }
        return QString();
    }

    // Whether a payload is being copied: part of it is in the temporary folder.
    // Whether the run has a payload archive of the local repository open: a payload is read
    // where it lies, or copied from there, while it is open.
    static bool readingPayloadOf(qint64 pid, const QString &repository)
    {
        const QString prefix = QFileInfo(repository).canonicalFilePath() + QLatin1Char('/');
        QDirIterator it(QStringLiteral("/proc/%1/fd").arg(pid),
            QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            const QString target = QFile::symLinkTarget(it.next());
            if (target.startsWith(prefix) && target.endsWith(QLatin1String(".7z"))
                && !target.endsWith(QLatin1String("meta.7z"))) {
                return true;
            }
        }
        return false;
    }

    static bool copyingInto(const QString &tmp)
    {
        QDirIterator it(tmp, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            if (QFileInfo(it.next()).size() >= 16 * 1024 * 1024)
                return true;
        }
        return false;
    }

    // A finished installation of A 1.0 in the trial's target.
    bool installFirstVersion(Trial &trial, QString *output)
    {
        RunningSandrel run(installOptions(trial, repositoryUrl(m_repository), false));
        const bool ended = run.waitForFinished();
        *output = run.describe();
        return ended && run.exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        bool ok = false;
        m_seed = qEnvironmentVariable("SANDREL_STOPSIGNAL_SEED").toUInt(&ok);
        if (!ok)
            m_seed = QRandomGenerator::global()->generate();
        const int trials = qEnvironmentVariableIntValue("SANDREL_STOPSIGNAL_TRIALS", &ok);
        if (ok && trials > 0)
            m_trials = trials;
        qInfo().noquote() << QStringLiteral("Stop signals at random moments: seed %1 "
                                            "(SANDREL_STOPSIGNAL_SEED), %2 trials "
                                            "(SANDREL_STOPSIGNAL_TRIALS).")
                                 .arg(m_seed)
                                 .arg(m_trials);
        const QString work = m_work.path();
        QString error = SandrelFixtures::makeInstaller(
            work, QStringLiteral("installer"), SandrelFixtures::configXml());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_installer = work + QLatin1String("/installer");
        m_otherInstaller = work + QLatin1String("/otherinstaller");
        QVERIFY(QFile::copy(m_installer, m_otherInstaller));

        m_repository = work + QLatin1String("/repository");
        error = makeRepository(m_repository, work + QLatin1String("/packages"),
            { componentA(QStringLiteral("1.0")), componentB() });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_updates = work + QLatin1String("/updates");
        error = makeRepository(m_updates, work + QLatin1String("/packages2"),
            { componentA(QStringLiteral("2.0")), componentB() });
        QVERIFY2(error.isEmpty(), qPrintable(error));

        Component q;
        q.name = QStringLiteral("Q");
        q.version = QStringLiteral("1.0");
        q.files.insert(QStringLiteral("share/q/q.txt"), "q");
        q.extraXml = QStringLiteral(" <Script>installscript.qs</Script>\n");
        q.meta.insert(QStringLiteral("installscript.qs"),
            "function Component() {}\n"
            "Component.prototype.createOperations = function() {\n"
            "    component.createOperations();\n"
            "    var folder = QFileDialog.getExistingDirectory(\"Where to?\", \"\", "
            "\"AskFolder\");\n"
            "    component.addOperation(\"AppendFile\", \"@OutsideDir@/profile\", "
            "\"export Q=\" + folder + \"\\n\");\n"
            "}\n");
        m_questions = work + QLatin1String("/questions");
        error = makeRepository(m_questions, work + QLatin1String("/packages3"), { q });
        QVERIFY2(error.isEmpty(), qPrintable(error));

        Component w;
        w.name = QStringLiteral("W");
        w.version = QStringLiteral("1.0");
        w.files.insert(QStringLiteral("share/w/w.txt"), "w");
        w.extraXml = QStringLiteral(" <Script>installscript.qs</Script>\n");
        w.meta.insert(QStringLiteral("installscript.qs"),
            QStringLiteral("var gate = \"%1\";\n"
                           "function Component() {}\n"
                           "Component.prototype.createOperations = function() {\n"
                           "    component.createOperations();\n"
                           "    installer.execute(\"/bin/sh\", [\"-c\", gate.replace("
                           "\"@GateDir@\", installer.value(\"GateDir\")), \"sh\", "
                           "\"w-execute\"]);\n"
                           "}\n")
                .arg(Gates::script())
                .toUtf8());
        m_waits = work + QLatin1String("/waits");
        error = makeRepository(m_waits, work + QLatin1String("/packages4"), { w });
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void install_stopSignal_cancelsAndLeavesNothing_data()
    {
        QTest::addColumn<Moment>("moment");
        QTest::addColumn<QString>("gate");
        QTest::addColumn<QString>("heldSuffix");
        QTest::addColumn<int>("signal");
        addSignalRows("reading the repository", Moment::Fetch, QString(), "/Updates.xml");
        addSignalRows("asking for confirmation", Moment::Confirmation, QString(), QString());
        addSignalRows("downloading", Moment::Download, QString(), "/A/1.0share.7z");
        addSignalRows("after the first component's payload", Moment::Gate, "b-perform", QString());
        addSignalRows("at the last operation", Moment::Gate, "a-perform", QString());
    }

    // A fresh installation stopped at a moment of its run: nothing of it stays, the user's files
    // it had changed are as they were, and the run ends with 3.
    void install_stopSignal_cancelsAndLeavesNothing()
    {
        QFETCH(Moment, moment);
        QFETCH(QString, gate);
        QFETCH(QString, heldSuffix);
        QFETCH(int, signal);

        Trial trial;
        QVERIFY(trial.isValid());
        const QMap<QString, QByteArray> outsideBefore = entries(trial.outside());
        RepositoryServer server(
            m_repository, heldSuffix.isEmpty() ? QStringList() : QStringList { heldSuffix });
        QVERIFY(server.start());
        if (!gate.isEmpty())
            QVERIFY(trial.hold(gate));

        const QString url = moment == Moment::Fetch || moment == Moment::Download
            ? server.url()
            : repositoryUrl(m_repository);
        RunningSandrel run(installOptions(trial, url, moment == Moment::Confirmation));
        QVERIFY(run.started());
        QVERIFY2(reachMoment(run, trial, server, moment, gate), qPrintable(run.describe()));
        run.sendSignal(signal);
        QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));

        QVERIFY2(run.exitCode() == 3, qPrintable(run.describe()));
        QVERIFY2(run.output().contains(QLatin1String("Received SIG")), qPrintable(run.describe()));
        QVERIFY2(!QFileInfo::exists(trial.target()), qPrintable(run.describe()));
        QCOMPARE(entries(trial.outside()), outsideBefore);
        QCOMPARE(entries(trial.tmp()), (QMap<QString, QByteArray>()));
    }

    void install_stopSignalAtScriptQuestion_cancels_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    // A component's script that asks for a folder on the terminal waits there for an answer; a
    // stop signal ends the wait, and the run is canceled as at any other question.
    void install_stopSignalAtScriptQuestion_cancels()
    {
        QFETCH(int, signal);
        Trial trial;
        QVERIFY(trial.isValid());
        const QMap<QString, QByteArray> outsideBefore = entries(trial.outside());
        RunningSandrel::Options options = installOptions(trial, repositoryUrl(m_questions), false);
        options.arguments.replace(
            options.arguments.indexOf(QStringLiteral("A")), QStringLiteral("Q"));
        options.terminal = true;
        RunningSandrel run(options);
        QVERIFY(run.started());
        QVERIFY2(run.waitForOutput(QStringLiteral("AskFolder")), qPrintable(run.describe()));
        run.sendSignal(signal);
        QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));

        QVERIFY2(run.exitCode() == 3, qPrintable(run.describe()));
        QVERIFY2(!QFileInfo::exists(trial.target()), qPrintable(run.describe()));
        QCOMPARE(entries(trial.outside()), outsideBefore);
    }

    // A script that runs a program and waits for its end holds the run's main thread in an
    // ordinary wait for as long as the program runs. A stop signal meanwhile is acted on when the
    // wait ends: the run is canceled and undone, not ended halfway because it took its time.
    void install_stopSignalDuringLongScriptWait_cancelsWhenWaitEnds()
    {
        Trial trial;
        QVERIFY(trial.isValid());
        const QMap<QString, QByteArray> outsideBefore = entries(trial.outside());
        QVERIFY(trial.hold(QStringLiteral("w-execute")));
        RunningSandrel run(scriptWaitOptions(trial));
        QVERIFY(run.started());
        QVERIFY2(run.waitFor([&trial] { return trial.reached(QStringLiteral("w-execute")); }),
            qPrintable(run.describe()));
        run.sendSignal(SIGTERM);
        // Longer than a main thread stuck in a call may take before the process is ended: the
        // program still runs, so the run must still be there.
        QElapsedTimer waited;
        waited.start();
        run.waitFor([&waited] { return waited.elapsed() >= 8000; });
        QVERIFY2(!run.finished(), qPrintable(run.describe()));
        trial.release(QStringLiteral("w-execute"));
        QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));

        QVERIFY2(run.exitCode() == 3, qPrintable(run.describe()));
        QVERIFY2(
            run.output().contains(QLatin1String("Received SIGTERM")), qPrintable(run.describe()));
        QVERIFY2(!run.output().contains(QLatin1String("did not answer the stop signal")),
            qPrintable(run.describe()));
        QVERIFY2(!QFileInfo::exists(trial.target()), qPrintable(run.describe()));
        QCOMPARE(entries(trial.outside()), outsideBefore);
        QCOMPARE(entries(trial.tmp()), (QMap<QString, QByteArray>()));
    }

    // Whoever sends a second stop before the run picked up the first will not wait for the
    // wait to end: the process ends a few seconds later, with the exit code of a canceled run,
    // though the program that the script waits for still runs.
    void install_secondStopSignalDuringLongScriptWait_endsProcess()
    {
        Trial trial;
        QVERIFY(trial.isValid());
        QVERIFY(trial.hold(QStringLiteral("w-execute")));
        RunningSandrel run(scriptWaitOptions(trial));
        QVERIFY(run.started());
        QVERIFY2(run.waitFor([&trial] { return trial.reached(QStringLiteral("w-execute")); }),
            qPrintable(run.describe()));
        run.sendSignal(SIGTERM);
        // The second is sent once the first has been taken, so that the two are not one.
        QVERIFY2(run.waitFor([&run] { return !signalPending(pid_t(run.pid()), SIGTERM); }),
            qPrintable(run.describe()));
        run.sendSignal(SIGTERM);
        const bool ended = run.waitForFinished();
        trial.release(QStringLiteral("w-execute"));
        QVERIFY2(ended, qPrintable(run.describe()));

        QVERIFY2(run.exitCode() == 3, qPrintable(run.describe()));
        QVERIFY2(run.output().contains(QLatin1String("did not answer the stop signal")),
            qPrintable(run.describe()));
    }

    void install_stopSignalIgnoredAtStart_staysIgnored_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGHUP, as under nohup") << SIGHUP;
        QTest::newRow("SIGINT, as for a shell's background job") << SIGINT;
    }

    // A signal that the run was started ignoring was chosen not to stop it: a run under nohup
    // outlives the terminal it was started from, and installs to its end.
    void install_stopSignalIgnoredAtStart_staysIgnored()
    {
        QFETCH(int, signal);
        Trial trial;
        QVERIFY(trial.isValid());
        QVERIFY(trial.hold(QStringLiteral("b-perform")));
        RunningSandrel::Options options = installOptions(trial, repositoryUrl(m_repository), false);
        options.ignoredSignals = { signal };
        RunningSandrel run(options);
        QVERIFY2(run.waitFor([&trial] { return trial.reached(QStringLiteral("b-perform")); }),
            qPrintable(run.describe()));
        run.sendSignal(signal);
        trial.release(QStringLiteral("b-perform"));
        QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));

        QVERIFY2(run.exitCode() == 0, qPrintable(run.describe()));
        QVERIFY2(!run.output().contains(QLatin1String("Received SIG")), qPrintable(run.describe()));
        QCOMPARE(installedNames(trial.target()), (QStringList { "A", "B" }));
    }

    // The system calls of a start after its stop handlers are in place (the first thing it
    // does) and before its command's own handling of stops begins (the watchdog's signalfd), from
    // a trace of the whole start: for each name, its first and its last call there, each as the
    // name and its count from the start of the process; empty when the trace shows no such part.
    static QList<QPair<QString, int>> callsWhileStarting(const QString &trace)
    {
        QFile file(trace);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        static const QRegularExpression call(QStringLiteral("^([a-z0-9_]+)\\("));
        QHash<QString, int> counts;
        QList<QPair<QString, int>> first;
        QHash<QString, int> last;
        bool handlersInPlace = false;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QString text = QString::fromLatin1(line);
            const QString name = call.match(text).captured(1);
            if (name.isEmpty())
                continue;
            if (name == QLatin1String("signalfd4") && handlersInPlace) {
                QList<QPair<QString, int>> calls = first;
                for (const auto &entry : qAsConst(first)) {
                    if (last.value(entry.first) != entry.second)
                        calls.append({ entry.first, last.value(entry.first) });
                }
                return calls;
            }
            const int count = ++counts[name];
            if (!handlersInPlace) {
                handlersInPlace
                    = text.startsWith(QLatin1String("rt_sigaction(SIGHUP, {sa_handler=0x"));
                continue;
            }
            if (!last.contains(name))
                first.append({ name, count });
            last.insert(name, count);
        }
        return {};
    }

    void start_stopSignalAtEachEarlyCall_endsWith3_data()
    {
        QTest::addColumn<bool>("tool");
        QTest::newRow("installer, install") << false;
        QTest::newRow("maintenance tool, rm") << true;
    }

    // A stop signal as the start of a run makes one of its system calls, from the first after
    // the program's stop handlers are in place (the first thing it does) to the command's own
    // handling of stops: the program ends with 3 and says why, and changes nothing. strace sends
    // SIGTERM as the first call of that name begins.
    void start_stopSignalAtEachEarlyCall_endsWith3()
    {
        QFETCH(bool, tool);
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        if (strace.isEmpty())
            QSKIP("strace, which sends the signal at a system call, is not installed");

        Trial installed;
        QVERIFY(installed.isValid());
        if (tool) {
            QString output;
            QVERIFY2(installFirstVersion(installed, &output), qPrintable(output));
        }
        const QStringList skipped { QStringLiteral("InstallationLog.txt") };
        const QMap<QString, QByteArray> targetBefore = entries(installed.target(), skipped);
        // The leak checker stops the process with ptrace at its end, which strace holds already.
        const auto traced
            = [&strace](RunningSandrel::Options options, const QStringList &straceArguments) {
                  options.environment.insert(QStringLiteral("ASAN_OPTIONS"),
                      options.environment.value(QStringLiteral("ASAN_OPTIONS"))
                          + QStringLiteral(":detect_leaks=0"));
                  options.arguments = straceArguments
                      + QStringList { QStringLiteral("--"), options.program } + options.arguments;
                  options.program = strace;
                  return options;
              };
        const auto startOptions = [this, tool, &installed](const Trial &trial) {
            return tool ? toolOptions(installed,
                       { QStringLiteral("--confirm-command"), QStringLiteral("rm"),
                           QStringLiteral("A") })
                        : installOptions(trial, repositoryUrl(m_repository), false);
        };

        // Where the start of this command stands, from a trace of a start stopped at once by
        // the command's own handling (so that nothing is changed).
        Trial traceTrial;
        QVERIFY(traceTrial.isValid());
        const QString trace = traceTrial.filePath(QStringLiteral("trace"));
        {
            RunningSandrel run(traced(startOptions(traceTrial),
                { QStringLiteral("-qq"), QStringLiteral("-o"), trace, QStringLiteral("-e"),
                    QStringLiteral("inject=signalfd4:signal=TERM:when=1") }));
            QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
            QVERIFY2(run.exitCode() == 3, qPrintable(run.describe()));
        }
        const QList<QPair<QString, int>> calls = callsWhileStarting(trace);
        QStringList names;
        for (const auto &call : calls)
            names.append(QStringLiteral("%1#%2").arg(call.first).arg(call.second));
        QVERIFY2(calls.size() >= 10, qPrintable(names.join(QLatin1Char(' '))));
        qInfo().noquote() << "Stopped at:" << names.join(QLatin1Char(' '));

        for (const auto &call : calls) {
            Trial trial;
            QVERIFY(trial.isValid());
            RunningSandrel run(traced(startOptions(trial),
                { QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                    QStringLiteral("-e"), QStringLiteral("trace=") + call.first,
                    QStringLiteral("-e"),
                    QStringLiteral("inject=%1:signal=TERM:when=%2")
                        .arg(call.first)
                        .arg(call.second) }));
            const QString where = QStringLiteral("at %1#%2: ").arg(call.first).arg(call.second);
            QVERIFY2(run.waitForFinished(), qPrintable(where + run.describe()));
            QVERIFY2(
                run.exitCode() == 3 && run.termSignal() == 0, qPrintable(where + run.describe()));
            // A call made by more than one thread (futex, mmap) may come, on a loaded machine,
            // as the Nth only once the start is over: the run is then stopped by its command's
            // own handling, which says so in its own words.
            QVERIFY2(run.output().contains(QLatin1String("Stopped by SIGTERM while starting"))
                    || run.output().contains(QLatin1String("Received SIGTERM")),
                qPrintable(where + run.describe()));
            QVERIFY2(!QFileInfo::exists(trial.target()), qPrintable(where + run.describe()));
            QCOMPARE(entries(installed.target(), skipped), targetBefore);
        }
    }

    void rollback_signalStorm_endsCanceled_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
    }

    // Signals without a pause from a run's cancel until the process has ended: the rollback
    // runs to its end, and the process ends with 3, not killed by a signal that comes while it
    // ends.
    void rollback_signalStorm_endsCanceled()
    {
        QFETCH(int, signal);
        Trial trial;
        QVERIFY(trial.isValid());
        const QMap<QString, QByteArray> outsideBefore = entries(trial.outside());
        QVERIFY(trial.hold(QStringLiteral("a-perform")));
        RunningSandrel run(installOptions(trial, repositoryUrl(m_repository), false));
        QVERIFY2(run.waitFor([&trial] { return trial.reached(QStringLiteral("a-perform")); }),
            qPrintable(run.describe()));
        QVERIFY(QFileInfo::exists(trial.outside() + QLatin1String("/b-marker")));

        const pid_t pid = pid_t(run.pid());
        std::atomic<bool> ended { false };
        std::atomic<qint64> sent { 0 };
        std::thread storm([&] {
            // Until the run has ended. Its zombie stays for the test to reap (WNOWAIT): the
            // pid names no other process while the signals go to it.
            forever
            {
                siginfo_t info = {};
                if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0
                    && info.si_pid == pid) {
                    break;
                }
                ::kill(pid, signal);
                ++sent;
            }
            ended = true;
        });
        // The run's output is read meanwhile: a full pipe would hold the run.
        const bool endedInTime = QTest::qWaitFor(
            [&] {
                run.drainOutput();
                return ended.load();
            },
            Deadline::Program);
        if (!endedInTime)
            ::kill(pid, SIGKILL);
        storm.join();
        qInfo() << "Signals sent:" << sent.load();
        QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));

        QVERIFY2(run.exitCode() == 3, qPrintable(run.describe().right(800)));
        QVERIFY2(!QFileInfo::exists(trial.target()), qPrintable(run.describe().right(800)));
        QCOMPARE(entries(trial.outside()), outsideBefore);
    }

    // Ctrl-C on the terminal reaches the whole process group: the program that the run waits
    // for ends by it too, and the run is canceled, not failed.
    void install_interruptOfProcessGroup_cancels()
    {
        Trial trial;
        QVERIFY(trial.isValid());
        const QMap<QString, QByteArray> outsideBefore = entries(trial.outside());
        QVERIFY(trial.hold(QStringLiteral("b-perform")));
        RunningSandrel run(installOptions(trial, repositoryUrl(m_repository), false));
        QVERIFY(run.waitFor([&trial] { return trial.reached(QStringLiteral("b-perform")); }));
        run.sendSignal(SIGINT, true);
        QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));

        QVERIFY2(run.exitCode() == 3, qPrintable(run.describe()));
        QVERIFY2(!QFileInfo::exists(trial.target()), qPrintable(run.describe()));
        QCOMPARE(entries(trial.outside()), outsideBefore);
    }

    void install_outputClosed_notKilled_data()
    {
        QTest::addColumn<int>("signal"); // 0: none
        QTest::addColumn<int>("expectedExit");
        QTest::addColumn<bool>("terminal");
        QTest::newRow("the run goes on") << 0 << 0 << false;
        QTest::newRow("then SIGINT, as Ctrl-C on a run piped into tee") << SIGINT << 3 << false;
        QTest::newRow("its terminal closed") << 0 << 3 << true;
    }

    // The reader of the run's output goes away (a pager quit, a `tee` that the same Ctrl-C
    // ended): the run is not killed halfway by its next write, but ends as it would have,
    // installed or canceled and undone.
    void install_outputClosed_notKilled()
    {
        QFETCH(int, signal);
        QFETCH(int, expectedExit);
        QFETCH(bool, terminal);
        Trial trial;
        QVERIFY(trial.isValid());
        const QMap<QString, QByteArray> outsideBefore = entries(trial.outside());
        QVERIFY(trial.hold(QStringLiteral("b-perform")));
        RunningSandrel::Options options = installOptions(trial, repositoryUrl(m_repository), false);
        options.terminal = terminal;
        RunningSandrel run(options);
        QVERIFY2(run.waitFor([&trial] { return trial.reached(QStringLiteral("b-perform")); }),
            qPrintable(run.describe()));
        // A terminal that goes away hangs its session up (SIGHUP).
        run.closeOutput();
        if (signal != 0)
            run.sendSignal(signal);
        else if (!terminal)
            trial.release(QStringLiteral("b-perform"));
        QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));

        QVERIFY2(
            run.termSignal() == 0 && run.exitCode() == expectedExit, qPrintable(run.describe()));
        if (expectedExit == 0) {
            QCOMPARE(installedNames(trial.target()), (QStringList { "A", "B" }));
            return;
        }
        QVERIFY(!QFileInfo::exists(trial.target()));
        QCOMPARE(entries(trial.outside()), outsideBefore);
    }

    // A second signal while the canceled run undoes what it did changes nothing: every undo
    // runs to its end (the program B left a mark with is run again to remove it).
    void install_secondSignalDuringRollback_rollbackCompletes()
    {
        Trial trial;
        QVERIFY(trial.isValid());
        const QMap<QString, QByteArray> outsideBefore = entries(trial.outside());
        QVERIFY(trial.hold(QStringLiteral("a-perform")));
        QVERIFY(trial.hold(QStringLiteral("b-undo")));
        RunningSandrel run(installOptions(trial, repositoryUrl(m_repository), false));
        QVERIFY(run.waitFor([&trial] { return trial.reached(QStringLiteral("a-perform")); }));
        QVERIFY(QFileInfo::exists(trial.outside() + QLatin1String("/b-marker")));
        run.sendSignal(SIGTERM);
        QVERIFY2(run.waitFor([&trial] { return trial.reached(QStringLiteral("b-undo")); }),
            qPrintable(run.describe()));
        run.sendSignal(SIGINT);
        run.sendSignal(SIGHUP);
        QVERIFY2(run.waitForOutput(QStringLiteral("Received SIGHUP")), qPrintable(run.describe()));
        trial.release(QStringLiteral("b-undo"));
        QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));

        QVERIFY2(run.exitCode() == 3, qPrintable(run.describe()));
        QVERIFY2(!QFileInfo::exists(trial.target()), qPrintable(run.describe()));
        QCOMPARE(entries(trial.outside()), outsideBefore);
    }

    void update_stopSignal_keepsInstalledVersion_data()
    {
        QTest::addColumn<Moment>("moment");
        QTest::addColumn<QString>("gate");
        QTest::addColumn<QString>("heldSuffix");
        QTest::addColumn<int>("signal");
        addSignalRows("reading the repository", Moment::Fetch, QString(), "/Updates.xml");
        addSignalRows("asking for confirmation", Moment::Confirmation, QString(), QString());
        addSignalRows("downloading", Moment::Download, QString(), "/A/2.0share.7z");
        // Past these two moments the old version is being taken apart: what its undo removes or
        // changes is kept aside until the update commits, and put back.
        addSignalRows("undoing the old version", Moment::Gate, "a-undo", QString());
        addSignalRows("installing the new version", Moment::Gate, "a2-perform", QString());
    }

    // An update of A 1.0 to 2.0 stopped at a moment of its run: A 1.0 stays installed as it was,
    // with the user's edit in its files, and the run ends with 3.
    void update_stopSignal_keepsInstalledVersion()
    {
        QFETCH(Moment, moment);
        QFETCH(QString, gate);
        QFETCH(QString, heldSuffix);
        QFETCH(int, signal);

        Trial trial;
        QVERIFY(trial.isValid());
        QString output;
        QVERIFY2(installFirstVersion(trial, &output), qPrintable(output));
        SandrelFixtures::writeFile(
            trial.target() + QLatin1String("/share/a/alpha.txt"), "alpha, edited by the user");
        const QStringList skipped { QStringLiteral("InstallationLog.txt") };
        const QMap<QString, QByteArray> targetBefore = entries(trial.target(), skipped);
        const QMap<QString, QByteArray> outsideBefore = entries(trial.outside());

        RepositoryServer server(
            m_updates, heldSuffix.isEmpty() ? QStringList() : QStringList { heldSuffix });
        QVERIFY(server.start());
        if (!gate.isEmpty())
            QVERIFY(trial.hold(gate));
        QStringList arguments { QStringLiteral("--accept-licenses") };
        if (moment != Moment::Confirmation)
            arguments << QStringLiteral("--confirm-command");
        arguments << QStringLiteral("--set-temp-repository")
                  << (moment == Moment::Fetch || moment == Moment::Download
                             ? server.url()
                             : repositoryUrl(m_updates))
                  << QStringLiteral("update");
        RunningSandrel::Options options = toolOptions(trial, arguments);
        options.terminal = moment == Moment::Confirmation;
        RunningSandrel run(options);
        QVERIFY(run.started());
        QVERIFY2(reachMoment(run, trial, server, moment, gate), qPrintable(run.describe()));
        run.sendSignal(signal);
        QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));

        QVERIFY2(run.exitCode() == 3, qPrintable(run.describe()));
        QVERIFY2(run.output().contains(QLatin1String("Received SIG")), qPrintable(run.describe()));
        QCOMPARE(entries(trial.target(), skipped), targetBefore);
        QCOMPARE(entries(trial.outside()), outsideBefore);
        QCOMPARE(installedNames(trial.target()), (QStringList { "A", "B" }));
    }

    void update_stopSignalWhileReadingRepository_endsCanceled_data()
    {
        QTest::addColumn<int>("trial");
        for (int trial = 1; trial <= m_trials; ++trial)
            QTest::addRow("trial %d", trial) << trial;
    }

    // SIGTERM at a random moment between the start of the repository read and the question that
    // follows it (the index, the meta archives, their unpacking): whatever the read was doing,
    // the run ends canceled with 3, nothing of it left running or undeleted, and the installed
    // version stays.
    void update_stopSignalWhileReadingRepository_endsCanceled()
    {
        QFETCH(int, trial);
        const QString read = QStringLiteral("Preparing meta information download");
        prepareReadTrial();
        if (QTest::currentTestFailed())
            return;
        const Trial &installed = *m_readTrial;
        RepositoryServer server(m_updates);
        QVERIFY(server.start());
        RunningSandrel::Options options = toolOptions(
            installed, { "--accept-licenses", "--set-temp-repository", server.url(), "update" });
        options.terminal = true;

        // The moment is drawn over the read as one run measured it.
        measureRead(options);
        if (QTest::currentTestFailed())
            return;
        QRandomGenerator random(m_seed ^ quint32(trial));
        const int moment = int(random.bounded(quint32(m_readDuration) + 1));
        const QString context = QStringLiteral("seed %1, trial %2, SIGTERM %3 ms into the read: ")
                                    .arg(m_seed)
                                    .arg(trial)
                                    .arg(moment);

        RunningSandrel run(options);
        QVERIFY(run.started());
        QVERIFY2(run.waitForOutput(read), qPrintable(context + run.describe()));
        // The drawn moment itself; no event of the run stands for it.
        QTest::qWait(moment);
        run.sendSignal(SIGTERM);
        QVERIFY2(run.waitForFinished(), qPrintable(context + run.describe()));
        QVERIFY2(run.exitCode() == 3, qPrintable(context + run.describe()));
        QVERIFY2(run.output().contains(QLatin1String("Received SIGTERM")),
            qPrintable(context + run.describe()));
        QCOMPARE(installedNames(installed.target()), (QStringList { "A", "B" }));
        const QStringList left = entries(installed.tmp()).keys();
        QVERIFY2(left.isEmpty(),
            qPrintable(context + QStringLiteral("left in the temporary folder: ")
                + left.join(QLatin1String(", ")) + QLatin1Char('\n') + run.describe()));
    }

    void update_killWhileReadingRepository_nextRunRemovesItsFolders_data()
    {
        QTest::addColumn<int>("trial");
        for (int trial = 1; trial <= m_trials; ++trial)
            QTest::addRow("trial %d", trial) << trial;
    }

    // SIGKILL at a random moment of the repository read (the index, the meta archives, their
    // unpacking): the folders the run downloaded into stay in the temporary folder, and the
    // next run there removes every one of them.
    void update_killWhileReadingRepository_nextRunRemovesItsFolders()
    {
        QFETCH(int, trial);
        prepareReadTrial();
        if (QTest::currentTestFailed())
            return;
        const Trial &installed = *m_readTrial;
        RepositoryServer server(m_updates);
        QVERIFY(server.start());
        RunningSandrel::Options options = toolOptions(
            installed, { "--accept-licenses", "--set-temp-repository", server.url(), "update" });
        options.terminal = true;
        measureRead(options);
        if (QTest::currentTestFailed())
            return;
        QRandomGenerator random(m_seed ^ quint32(trial) ^ 0x6b696c6cu);
        const int moment = int(random.bounded(quint32(m_readDuration) + 1));
        const QString context = QStringLiteral("seed %1, trial %2, SIGKILL %3 ms into the read: ")
                                    .arg(m_seed)
                                    .arg(trial)
                                    .arg(moment);
        const auto folders = [&installed] {
            QStringList found;
            for (const QString &path : entries(installed.tmp()).keys()) {
                if (path.startsWith(QLatin1String("remoterepo-"))
                    || path.startsWith(QLatin1String("compressedRepo-"))) {
                    found.append(path);
                }
            }
            return found;
        };

        RunningSandrel run(options);
        QVERIFY(run.started());
        QVERIFY2(run.waitForOutput(QStringLiteral("Preparing meta information download")),
            qPrintable(context + run.describe()));
        // The drawn moment itself; no event of the run stands for it.
        QTest::qWait(moment);
        run.sendSignal(SIGKILL);
        QVERIFY2(run.waitForFinished(), qPrintable(context + run.describe()));

        RunningSandrel next(
            toolOptions(installed, { "--set-temp-repository", server.url(), "search" }));
        QVERIFY2(
            next.waitForFinished() && next.exitCode() == 0, qPrintable(context + next.describe()));
        QVERIFY2(folders().isEmpty(),
            qPrintable(context + QStringLiteral("left in the temporary folder: ")
                + folders().join(QLatin1String(", "))));
        QCOMPARE(installedNames(installed.target()), (QStringList { "A", "B" }));
    }

    void maintenance_stopSignal_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("atConfirmation");
        QTest::addColumn<int>("expectedExit");
        QTest::newRow("rm, SIGINT") << "rm" << SIGINT << false << 3;
        QTest::newRow("rm, SIGTERM") << "rm" << SIGTERM << false << 3;
        QTest::newRow("purge, SIGHUP") << "purge" << SIGHUP << false << 0;
        QTest::newRow("purge, SIGTERM") << "purge" << SIGTERM << false << 0;
        QTest::newRow("purge at its confirmation, SIGTERM") << "purge" << SIGTERM << true << 3;
    }

    // Removing a component stops like the Cancel button and ends with 3; the tool works
    // afterwards. What a canceled removal leaves of the component is the business of the runs'
    // own records, not checked here. A purge stops so only before it begins: once it removes,
    // it is not stopped halfway (what it undid could not be put back), the signal is noted, and
    // it removes everything, the user's files it had changed put back as they were.
    void maintenance_stopSignal()
    {
        QFETCH(QString, command);
        QFETCH(int, signal);
        QFETCH(bool, atConfirmation);
        QFETCH(int, expectedExit);
        Trial trial;
        QVERIFY(trial.isValid());
        const QMap<QString, QByteArray> outsideBefore = entries(trial.outside());
        QString output;
        QVERIFY2(installFirstVersion(trial, &output), qPrintable(output));
        if (!atConfirmation)
            QVERIFY(trial.hold(QStringLiteral("a-undo")));

        QStringList arguments;
        if (!atConfirmation)
            arguments << QStringLiteral("--confirm-command");
        arguments << command;
        if (command == QLatin1String("rm"))
            arguments << QStringLiteral("A");
        RunningSandrel::Options options = toolOptions(trial, arguments);
        options.terminal = atConfirmation;
        RunningSandrel run(options);
        if (atConfirmation) {
            QVERIFY2(run.waitForOutput(QStringLiteral("Yes|No")), qPrintable(run.describe()));
        } else {
            QVERIFY2(run.waitFor([&trial] { return trial.reached(QStringLiteral("a-undo")); }),
                qPrintable(run.describe()));
        }
        run.sendSignal(signal);
        if (expectedExit == 0) {
            QVERIFY2(run.waitForOutput(QStringLiteral("Received SIG")), qPrintable(run.describe()));
            trial.release(QStringLiteral("a-undo"));
        }
        QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
        QVERIFY2(run.exitCode() == expectedExit, qPrintable(run.describe()));
        QVERIFY2(run.output().contains(QLatin1String("Received SIG")), qPrintable(run.describe()));

        if (command == QLatin1String("purge") && expectedExit == 0) {
            QVERIFY2(!QFileInfo::exists(trial.target()), qPrintable(run.describe()));
            QCOMPARE(entries(trial.outside()), outsideBefore);
            return;
        }
        if (atConfirmation)
            QCOMPARE(installedNames(trial.target()), (QStringList { "A", "B" }));
        RunningSandrel list(toolOptions(trial, { QStringLiteral("list") }));
        QVERIFY2(list.waitForFinished() && list.exitCode() == 0, qPrintable(list.describe()));
    }

    void remove_stopSignalAfterFirstComponent_keepsBoth_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
    }

    // A removal of two components stopped when the first is undone and the second is being
    // undone: both stay installed as they were, their files and the user's files they changed
    // too, and the run ends with 3.
    void remove_stopSignalAfterFirstComponent_keepsBoth()
    {
        QFETCH(int, signal);
        Trial trial;
        QVERIFY(trial.isValid());
        QString output;
        QVERIFY2(installFirstVersion(trial, &output), qPrintable(output));
        const QStringList skipped { QStringLiteral("InstallationLog.txt") };
        const QMap<QString, QByteArray> targetBefore = entries(trial.target(), skipped);
        const QMap<QString, QByteArray> outsideBefore = entries(trial.outside());
        QVERIFY(trial.hold(QStringLiteral("b-undo")));

        RunningSandrel run(toolOptions(
            trial, { QStringLiteral("--confirm-command"), QStringLiteral("rm"), "A", "B" }));
        QVERIFY2(run.waitFor([&trial] { return trial.reached(QStringLiteral("b-undo")); }),
            qPrintable(run.describe()));
        run.sendSignal(signal);
        QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));

        QVERIFY2(run.exitCode() == 3, qPrintable(run.describe()));
        QCOMPARE(installedNames(trial.target()), (QStringList { "A", "B" }));
        QCOMPARE(entries(trial.target(), skipped), targetBefore);
        QCOMPARE(entries(trial.outside()), outsideBefore);
    }

    void toolStart_stopSignalDuringRecovery_endsWith3WhenConsistent_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }

    // A removal killed while A's program is undone leaves its journal; the next start of the
    // maintenance tool puts A back and runs its program again, and a stop signal comes while it
    // does. The recovery ends, the run stops after it with 3 and says so, and A and B are
    // installed as they were; the tool then works.
    void toolStart_stopSignalDuringRecovery_endsWith3WhenConsistent()
    {
        QFETCH(int, signal);
        Trial trial;
        QVERIFY(trial.isValid());
        QString output;
        QVERIFY2(installFirstVersion(trial, &output), qPrintable(output));
        const QStringList skipped { QStringLiteral("InstallationLog.txt") };
        const QMap<QString, QByteArray> targetBefore = entries(trial.target(), skipped);
        const QMap<QString, QByteArray> outsideBefore = entries(trial.outside());

        QVERIFY(trial.hold(QStringLiteral("a-undo")));
        RunningSandrel removal(
            toolOptions(trial, { QStringLiteral("--confirm-command"), QStringLiteral("rm"), "A" }));
        QVERIFY2(removal.waitFor([&trial] { return trial.reached(QStringLiteral("a-undo")); }),
            qPrintable(removal.describe()));
        removal.sendSignal(SIGKILL);
        QVERIFY2(removal.waitForFinished(), qPrintable(removal.describe()));
        trial.release(QStringLiteral("a-undo"));
        QVERIFY(QFileInfo::exists(trial.target() + QLatin1String("/maintenancetool.journal")));

        QVERIFY(trial.hold(QStringLiteral("a-perform")));
        RunningSandrel start(toolOptions(trial, { QStringLiteral("list") }));
        QVERIFY2(start.waitFor([&trial] { return trial.reached(QStringLiteral("a-perform")); }),
            qPrintable(start.describe()));
        start.sendSignal(signal);
        // Let go once the signal has been taken: the recovery goes on with it noted.
        QVERIFY2(
            start.waitFor([&start, signal] { return !signalPending(pid_t(start.pid()), signal); }),
            qPrintable(start.describe()));
        trial.release(QStringLiteral("a-perform"));
        QVERIFY2(start.waitForFinished(), qPrintable(start.describe()));
        QVERIFY2(start.exitCode() == 3, qPrintable(start.describe()));
        QVERIFY2(
            start.output().contains(QLatin1String("while starting")), qPrintable(start.describe()));

        QVERIFY(!QFileInfo::exists(trial.target() + QLatin1String("/maintenancetool.journal")));
        QCOMPARE(installedNames(trial.target()), (QStringList { "A", "B" }));
        QCOMPARE(entries(trial.target(), skipped), targetBefore);
        QCOMPARE(entries(trial.outside()), outsideBefore);
        RunningSandrel list(toolOptions(trial, { QStringLiteral("list") }));
        QVERIFY2(list.waitForFinished() && list.exitCode() == 0, qPrintable(list.describe()));
    }

    void install_stopSignalDuringLocalCopies_cancelsAndLeavesNothing_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
    }

    // Payloads of a local repository are read (checked where they lie) several at once on
    // threads of their own; a stop signal while they are being read stops every read: the run
    // ends with 3 and leaves nothing in the temporary folder. The payloads are large holes (the
    // index claims their size), so that the reads are still running when the signal comes.
    void install_stopSignalDuringLocalCopies_cancelsAndLeavesNothing()
    {
        QFETCH(int, signal);
        Trial trial;
        QVERIFY(trial.isValid());
        QString repository;
        const QString error = makeLargeLocalRepository(trial, &repository);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        RunningSandrel::Options options;
        options.program = m_installer;
        options.tmpDir = trial.tmp();
        options.arguments = QStringList { "--root", trial.target(), "--accept-licenses",
            "--confirm-command", "--no-size-checking", "--set-temp-repository",
            repositoryUrl(repository), "install" }
            + largeLocalComponents() + trial.variables();
        RunningSandrel run(options);
        QVERIFY(run.started());
        QVERIFY2(run.waitFor([&] { return readingPayloadOf(run.pid(), repository); }),
            qPrintable(run.describe()));
        run.sendSignal(signal);
        QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));

        QVERIFY2(run.exitCode() == 3, qPrintable(run.describe()));
        QVERIFY2(run.output().contains(QLatin1String("Received SIG")), qPrintable(run.describe()));
        QVERIFY2(!QFileInfo::exists(trial.target()), qPrintable(run.describe()));
        QCOMPARE(entries(trial.tmp()), (QMap<QString, QByteArray>()));
    }

    // The offline generator stopped while it copies the payloads of a local repository: the
    // run ends with 3, and neither the output folder nor the temporary folder keeps anything
    // of it but the run's log.
    void createOffline_stopSignalDuringLocalCopies_leavesNothing()
    {
        Trial trial;
        QVERIFY(trial.isValid());
        QString repository;
        const QString error = makeLargeLocalRepository(trial, &repository);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        RunningSandrel::Options options;
        options.program = m_installer;
        options.tmpDir = trial.tmp();
        options.arguments = QStringList { "--root", trial.target(), "--accept-licenses",
            "--confirm-command", "--no-size-checking", "--offline-installer-name", "Setup",
            "--set-temp-repository", repositoryUrl(repository), "create-offline" }
            + largeLocalComponents();
        RunningSandrel run(options);
        QVERIFY(run.started());
        QVERIFY2(
            run.waitFor([&trial] { return copyingInto(trial.tmp()); }), qPrintable(run.describe()));
        run.sendSignal(SIGINT);
        QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));
        QVERIFY2(run.exitCode() == 3, qPrintable(run.describe()));
        QCOMPARE(entries(trial.tmp()).keys(), QStringList());
        QStringList output = entries(trial.target()).keys();
        output.removeAll(QStringLiteral("InstallationLog.txt"));
        QCOMPARE(output, QStringList());
    }

    void install_stopSignalAtDownloadQuestion_cancels_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
    }

    // Two payloads of a local repository missing at once, asked about on the terminal: a stop
    // signal at the question cancels the run with 3 and leaves nothing behind.
    void install_stopSignalAtDownloadQuestion_cancels()
    {
        QFETCH(int, signal);
        Trial trial;
        QVERIFY(trial.isValid());
        const QStringList names { QStringLiteral("M1"), QStringLiteral("M2"),
            QStringLiteral("M3") };
        QList<Component> components;
        for (const QString &name : names) {
            Component component;
            component.name = name;
            component.version = QStringLiteral("1.0");
            component.files.insert(QStringLiteral("share/%1.txt").arg(name), name.toUtf8());
            components.append(component);
        }
        const QString repository = trial.filePath(QStringLiteral("repository"));
        const QString error
            = makeRepository(repository, trial.filePath(QStringLiteral("packages")), components);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (const QString &name : names.mid(1)) {
            const QFileInfoList archives = QDir(repository + QLatin1Char('/') + name)
                                               .entryInfoList({ QStringLiteral("*.7z") });
            QVERIFY(!archives.isEmpty());
            for (const QFileInfo &archive : archives)
                QVERIFY(QFile::remove(archive.filePath()));
        }

        RunningSandrel::Options options;
        options.program = m_installer;
        options.tmpDir = trial.tmp();
        options.terminal = true;
        options.arguments = QStringList { "--root", trial.target(), "--accept-licenses",
            "--set-temp-repository", repositoryUrl(repository), "install" }
            + names + trial.variables();
        RunningSandrel run(options);
        QVERIFY(run.started());
        QVERIFY2(run.waitForOutput(QStringLiteral("Yes|No")), qPrintable(run.describe()));
        run.type("y\n");
        QVERIFY2(run.waitForOutput(QStringLiteral("Cannot download archive")),
            qPrintable(run.describe()));
        run.sendSignal(signal);
        QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));

        QVERIFY2(run.exitCode() == 3, qPrintable(run.describe()));
        QVERIFY2(!QFileInfo::exists(trial.target()), qPrintable(run.describe()));
        QCOMPARE(entries(trial.tmp()), (QMap<QString, QByteArray>()));
    }

    // A run killed while it downloads leaves its folder in the temporary folder; the next run
    // there removes it, and no run removes the folder of a run that still works.
    void killedRun_nextRunRemovesItsDownloads()
    {
        Trial trial;
        QVERIFY(trial.isValid());
        RepositoryServer server(m_repository, { QStringLiteral("/A/1.0share.7z") });
        QVERIFY(server.start());
        const auto downloads = [&trial] {
            return QDir(trial.tmp())
                .entryList({ QStringLiteral("remoterepo-*") }, QDir::Dirs | QDir::Hidden);
        };
        const auto search = [&](const QString &program) {
            RunningSandrel::Options options;
            options.program = program;
            options.tmpDir = trial.tmp();
            options.arguments
                = QStringList { "--set-temp-repository", repositoryUrl(m_repository), "search" };
            RunningSandrel run(options);
            return run.waitForFinished() && run.exitCode() == 0 ? QString() : run.describe();
        };

        RunningSandrel killed(installOptions(trial, server.url(), false));
        QVERIFY2(
            killed.waitFor([&server] { return server.holding(); }), qPrintable(killed.describe()));
        const QStringList left = downloads();
        QCOMPARE(left.size(), 1);
        // Another program (the single-instance check would refuse the same one) searches while
        // the run still works: its folder stays.
        QString failure = search(m_otherInstaller);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(downloads(), left);

        killed.sendSignal(SIGKILL);
        QVERIFY(killed.waitForFinished());
        QCOMPARE(downloads(), left);
        failure = search(m_installer);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(downloads(), QStringList());
    }

    void wizard_stopSignal_cancels_data()
    {
        QTest::addColumn<QString>("stopAt");
        QTest::addColumn<int>("signal");
        QTest::newRow("introduction page, SIGTERM") << "introduction" << SIGTERM;
        QTest::newRow("installing, SIGINT") << "b-perform" << SIGINT;
        QTest::newRow("installing, SIGTERM") << "b-perform" << SIGTERM;
        QTest::newRow("installing, SIGHUP") << "b-perform" << SIGHUP;
        // Payloads of a local repository read several at once on threads of their own.
        QTest::newRow("copying payloads, SIGINT") << "copying" << SIGINT;
        QTest::newRow("copying payloads, SIGTERM") << "copying" << SIGTERM;
    }

    // The installer wizard, walked by a control script: a stop signal before the run closes
    // it, one during the run cancels and undoes the run first; both end with 3 and nothing
    // installed.
    void wizard_stopSignal_cancels()
    {
        QFETCH(QString, stopAt);
        QFETCH(int, signal);

        Trial trial;
        QVERIFY(trial.isValid());
        const QMap<QString, QByteArray> outsideBefore = entries(trial.outside());
        const QString script = trial.filePath(QStringLiteral("walk.qs"));
        QVERIFY(SandrelFixtures::writeFile(script,
            "function Controller() {\n"
            "    installer.installationFinished.connect(function() {\n"
            "        gui.clickButton(buttons.CommitButton);\n"
            "    });\n"
            "}\n"
            "Controller.prototype.IntroductionPageCallback = function() {\n"
            "    if (installer.value(\"StopAt\") == \"introduction\") {\n"
            "        installer.execute(\"/bin/sh\", [\"-c\", \": > \" + "
            "installer.value(\"GateDir\")"
            " + \"/introduction.reached\"]);\n"
            "        return;\n"
            "    }\n"
            "    gui.clickButton(buttons.NextButton);\n"
            "}\n"
            "Controller.prototype.TargetDirectoryPageCallback = function() {\n"
            "    gui.findChild(gui.currentPageWidget(), \"TargetDirectoryLineEdit\")\n"
            "        .setText(installer.value(\"WalkTarget\"));\n"
            "    gui.clickButton(buttons.NextButton);\n"
            "}\n"
            "Controller.prototype.ComponentSelectionPageCallback = function() {\n"
            "    gui.clickButton(buttons.NextButton);\n"
            "}\n"
            "Controller.prototype.ReadyForInstallationPageCallback = function() {\n"
            "    gui.clickButton(buttons.CommitButton);\n"
            "}\n"
            "Controller.prototype.FinishedPageCallback = function() {\n"
            "    gui.clickButton(buttons.FinishButton);\n"
            "}\n")
                    .isEmpty());
        const bool copying = stopAt == QLatin1String("copying");
        QString repository = m_repository;
        if (copying) {
            const QString error = makeLargeLocalRepository(trial, &repository);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        } else if (stopAt != QLatin1String("introduction")) {
            QVERIFY(trial.hold(stopAt));
        }

        RunningSandrel::Options options;
        options.program = m_installer;
        options.tmpDir = trial.tmp();
        options.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The toolkit's GUI keeps allocations for the whole process; the leak suppressions name
        // them, and only the slow unwinder reaches the named frames (see tests/CMakeLists.txt).
        const QString asan = options.environment.value(QStringLiteral("ASAN_OPTIONS"));
        if (!asan.isEmpty()) {
            options.environment.insert(
                QStringLiteral("ASAN_OPTIONS"), asan + QLatin1String(":fast_unwind_on_malloc=0"));
        }
        options.arguments
            = QStringList { "--script", script, "--set-temp-repository", repositoryUrl(repository),
                  QLatin1String("WalkTarget=") + trial.target(), QLatin1String("StopAt=") + stopAt }
            + trial.variables();
        if (copying) {
            options.arguments.prepend(QStringLiteral("--no-size-checking"));
            // The toolkit's own runtime folder would otherwise go to the temporary folder.
            const QString runtime = trial.filePath(QStringLiteral("runtime"));
            QVERIFY(QDir().mkpath(runtime));
            QVERIFY(QFile::setPermissions(runtime, QFileDevice::Permissions(0x7700)));
            options.environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        }
        RunningSandrel run(options);
        QVERIFY(run.started());
        QVERIFY2(run.waitFor([&] {
            return copying ? readingPayloadOf(run.pid(), repository) : trial.reached(stopAt);
        }),
            qPrintable(run.describe()));
        run.sendSignal(signal);
        QVERIFY2(run.waitForFinished(), qPrintable(run.describe()));

        QVERIFY2(run.exitCode() == 3, qPrintable(run.describe()));
        QVERIFY2(!QFileInfo::exists(trial.target()), qPrintable(run.describe()));
        QCOMPARE(entries(trial.outside()), outsideBefore);
        if (copying)
            QCOMPARE(entries(trial.tmp()).keys(), QStringList());
    }
};

QTEST_GUILESS_MAIN(tst_StopSignals)

#include "tst_stopsignals.moc"
