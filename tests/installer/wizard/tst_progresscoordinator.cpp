/*
 * Drives the one process-wide ProgressCoordinator through its public calls and checks the
 * whole-number percentage, the relayed texts and the log lines that come out. Small sender objects
 * stand for the parts of a run: each is registered with a share of the whole and then emits its
 * fraction done. Because the cases share the same coordinator, its state is cleared before each
 * test function and each data row. Reports emitted on the main thread count at once, those from a
 * worker thread only after events are processed. Log checks capture one logging category, from the
 * point where the capture object is created.
 */
#include "logcapture.h"

#include "installer/interaction/progresscoordinator.h"
#include "installer/system/globals.h"
#include "installer/system/loggingutils.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <map>
#include <memory>
#include <thread>

using Nuvex::ProgressCoordinator;

// A part of a run as the coordinator sees it: anything with a progress signal.
class Part : public QObject
{
    Q_OBJECT

signals:
    // The tests name this signal by string in SIGNAL(), which Qt resolves only at run time: after
    // a rename or a change of the argument type they would still compile, but the connection would
    // fail.
    void progressChanged(double fraction);
};

class tst_ProgressCoordinator : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void reports_foldIntoOnePercentage_data();
    void reports_foldIntoOnePercentage();
    void badReports_areIgnored_data();
    void badReports_areIgnored();
    void rollback_countsDownToZero();
    void workerReports_arriveQueuedAndOnlyFromLiveSenders();
    void texts_areRelayed();
    void verboseRun_printsASpinner();
};

namespace {

ProgressCoordinator *coordinator()
{
    return ProgressCoordinator::instance();
}

// Drives the coordinator with a few words per step, so a case reads like the run it describes:
//   "reserve 1", "manual 1", "register a 0.5", "a 0.5 = 25", "undo", "= 80"
class Script
{
public:
    // Left of '=' stands the action, right of it the percentage expected afterwards; either may be
    // missing. A first word that is no keyword is taken as the name of a registered part, and the
    // second as its fraction. A failed check returns from this method only, skipping the remaining
    // steps.
    void run(const QStringList &steps)
    {
        for (const QString &step : steps) {
            QString action = step.section(QLatin1Char('='), 0, 0).trimmed();
            const QString expected = step.section(QLatin1Char('='), 1).trimmed();
            // A bare "= 80" leaves no words. value(0) then gives an empty string instead of
            // asserting, so no branch matches and only the check below runs.
            const QStringList words = action.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (words.value(0) == QLatin1String("reserve")) {
                coordinator()->addReservePercentagePoints(words.at(1).toInt());
            } else if (words.value(0) == QLatin1String("manual")) {
                coordinator()->addManualPercentagePoints(words.at(1).toInt());
            } else if (words.value(0) == QLatin1String("undo")) {
                coordinator()->setUndoMode();
            } else if (words.value(0) == QLatin1String("register")) {
                auto &part = m_parts[words.at(1)];
                // A name registered twice keeps its sender, which the row on replacing a share
                // depends on.
                if (!part)
                    part = std::make_unique<Part>();
                coordinator()->registerPartProgress(
                    part.get(), SIGNAL(progressChanged(double)), words.at(2).toDouble());
            } else if (!words.isEmpty()) {
                // Checked before operator[] is used, which would insert a null pointer for an
                // unknown name and have the emit dereference it. A misspelled keyword ends up here
                // too.
                QVERIFY2(m_parts.count(words.at(0)) == 1, qPrintable(step));
                emit m_parts[words.at(0)]->progressChanged(words.at(1).toDouble());
            }
            if (!expected.isEmpty())
                QVERIFY2(coordinator()->progressInPercentage() == expected.toInt(),
                    qPrintable(step + QLatin1String(" gave ")
                        + QString::number(coordinator()->progressInPercentage())));
        }
    }

private:
    // Owns the senders across the steps. They die with the script, so the reset before the next
    // row meets parts that are already gone.
    std::map<QString, std::unique_ptr<Part>> m_parts;
};

} // namespace

void tst_ProgressCoordinator::init()
{
    coordinator()->reset();
}

void tst_ProgressCoordinator::reports_foldIntoOnePercentage_data()
{
    QTest::addColumn<QStringList>("steps");

    // 0.5 of a half is 25, and b's half adds as much again. The repeated last step stays at 75,
    // since a report is the part's total so far and not an increment.
    QTest::newRow("two halves") << QStringList { "register a 0.5", "register b 0.5", "a 0.5 = 25",
        "b 0.5 = 50", "a 1 = 75", "a 1 = 75" };
    QTest::newRow("reserved point")
        << QStringList { "reserve 1", "register a 1", "a 1 = 99", "manual 1 = 100" };
    // Reserved and manual points both come off the parts' range: 100 - 1 - 1 = 98, so half of a
    // gives 1 + 49 = 50 and all of it 1 + 98 = 99.
    QTest::newRow("manual after reserve leaves 98")
        << QStringList { "reserve 1", "manual 1 = 1", "register a 1", "a 0.5 = 50", "a 1 = 99" };
    // Undo parts share the 80 reached, not 100: u owns 40 of it, so its half leaves 60 and its end
    // 40, and v takes the rest.
    QTest::newRow("undo from 80") << QStringList { "register a 1", "a 0.8 = 80", "undo", "= 80",
        "register u 0.5", "register v 0.5", "u 0.5 = 60", "u 1 = 40", "v 1 = 0" };
    QTest::newRow("manual points do not move undo")
        << QStringList { "register a 1", "a 0.8 = 80", "undo", "manual 5 = 80" };
    QTest::newRow("manual points capped at 100")
        << QStringList { "manual 60 = 60", "manual 60 = 100" };
    // The result is 50, neither 20 from the old share nor 70 from both.
    QTest::newRow("registering again replaces the share")
        << QStringList { "register a 0.2", "register a 0.5", "a 1 = 50" };
}

void tst_ProgressCoordinator::reports_foldIntoOnePercentage()
{
    QFETCH(QStringList, steps);
    Script().run(steps);
}

void tst_ProgressCoordinator::badReports_areIgnored_data()
{
    QTest::addColumn<bool>("registered");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<QString>("warning");

    QTest::newRow("above one") << true << 1.5 << "The fraction is outside from possible value: 1.5";
    QTest::newRow("below zero") << true << -0.1
                                << "The fraction is outside from possible value: -0.1";
    // NaN compares false with everything, so a plain "below 0 or above 1" test would let it
    // through.
    QTest::newRow("not a number") << true << qQNaN()
                                  << "The fraction is outside from possible value: nan";
    QTest::newRow("infinite") << true << qInf()
                              << "The fraction is outside from possible value: inf";
    QTest::newRow("minus infinite")
        << true << -qInf() << "The fraction is outside from possible value: -inf";
    QTest::newRow("zero") << true << 0.0 << QString();
    QTest::newRow("unregistered")
        << false << 0.5 << "It seems that this sender was not registered in the right way:";
}

void tst_ProgressCoordinator::badReports_areIgnored()
{
    QFETCH(bool, registered);
    QFETCH(double, fraction);
    QFETCH(QString, warning);

    Part part;
    // The other branch connects straight to the slot, so the report arrives from a sender the
    // coordinator has no share for.
    if (registered)
        coordinator()->registerPartProgress(&part, SIGNAL(progressChanged(double)), 1);
    else
        connect(&part, SIGNAL(progressChanged(double)), coordinator(),
            SLOT(partProgressChanged(double)));

    LogCapture log(Nuvex::lcInstallerInstallLog().categoryName());
    emit part.progressChanged(fraction);
    QCOMPARE(coordinator()->progressInPercentage(), 0);
    if (warning.isEmpty())
        QVERIFY(log.lines().isEmpty());
    else
        QVERIFY2(log.lines().value(0).startsWith(warning), qPrintable(log.lines().join('\n')));
}

void tst_ProgressCoordinator::rollback_countsDownToZero()
{
    coordinator()->addReservePercentagePoints(1);
    coordinator()->addManualPercentagePoints(1);
    Part download;
    // The shares add up to one: a third for the download and two thirds split over five
    // operations. Three of those finish, the fourth fails at 0.4 and the fifth is never
    // registered, which leaves the run at about 78.
    coordinator()->registerPartProgress(&download, SIGNAL(progressChanged(double)), 1.0 / 3);
    emit download.progressChanged(1);
    Part performed[3];
    for (Part &operation : performed) {
        coordinator()->registerPartProgress(
            &operation, SIGNAL(progressChanged(double)), (2.0 / 3) / 5);
        emit operation.progressChanged(1);
    }
    Part failing;
    coordinator()->registerPartProgress(&failing, SIGNAL(progressChanged(double)), (2.0 / 3) / 5);
    emit failing.progressChanged(0.4);
    const int reached = coordinator()->progressInPercentage();
    QVERIFY(reached > 50 && reached < 99);

    LogCapture log(Nuvex::lcInstallerInstallLog().categoryName());
    coordinator()->setUndoMode();
    QCOMPARE(coordinator()->progressInPercentage(), reached);
    // Reports of the run's own parts no longer count once the rollback has begun.
    emit failing.progressChanged(1);
    QCOMPARE(coordinator()->progressInPercentage(), reached);

    // Registered after the switch to undo mode, so these count down from the value reached; three
    // thirds cover all of it.
    Part undoSteps[3];
    for (Part &undo : undoSteps)
        coordinator()->registerPartProgress(&undo, SIGNAL(progressChanged(double)), 1.0 / 3);
    int last = reached;
    // The steps report in the reverse of their registration order; a share belongs to its sender,
    // not to its position.
    for (int i = 2; i >= 0; --i) {
        for (const double fraction : { 0.25, 0.5, 1.0 }) {
            emit undoSteps[i].progressChanged(fraction);
            const int now = coordinator()->progressInPercentage();
            QVERIFY2(
                now <= last, qPrintable(QString::fromLatin1("%1 after %2").arg(now).arg(last)));
            last = now;
        }
    }
    // Must be exactly 0, although a third has no exact binary value.
    QCOMPARE(coordinator()->progressInPercentage(), 0);
    QVERIFY(!log.contains(QLatin1String("Something is wrong")));
}

void tst_ProgressCoordinator::workerReports_arriveQueuedAndOnlyFromLiveSenders()
{
    // Reports come from a worker thread, as an operation's do while the main thread waits.
    const auto reportFromWorker = [](Part *part, double fraction) {
        // Qt compares the emitting thread with the receiver's at the moment of the emit, so this
        // report is queued. The join ensures it is posted before the caller goes on, and runs no
        // event loop itself.
        std::thread worker([part, fraction] { emit part->progressChanged(fraction); });
        worker.join();
    };

    Part live;
    coordinator()->registerPartProgress(&live, SIGNAL(progressChanged(double)), 0.5);
    reportFromWorker(&live, 0.5);
    QCOMPARE(coordinator()->progressInPercentage(), 0); // queued until the main thread looks
    QCoreApplication::processEvents();
    QCOMPARE(coordinator()->progressInPercentage(), 25);

    // A part destroyed before the main thread sees its report: the report can no longer be told
    // apart from a stranger's and is dropped, without touching the gone sender.
    auto *gone = new Part;
    coordinator()->registerPartProgress(gone, SIGNAL(progressChanged(double)), 0.5);
    reportFromWorker(gone, 0.5);
    delete gone;
    LogCapture log(Nuvex::lcInstallerInstallLog().categoryName());
    QCoreApplication::processEvents();
    QCOMPARE(coordinator()->progressInPercentage(), 25);
    QVERIFY(log.contains(QLatin1String("not registered in the right way")));

    reportFromWorker(&live, 1.0);
    QCoreApplication::processEvents();
    QCOMPARE(coordinator()->progressInPercentage(), 50);

    coordinator()->reset(); // disconnects only the senders that still exist
    reportFromWorker(&live, 1.0);
    QCoreApplication::processEvents();
    QCOMPARE(coordinator()->progressInPercentage(), 0);
}

void tst_ProgressCoordinator::texts_areRelayed()
{
    QSignalSpy details(coordinator(), &ProgressCoordinator::detailTextChanged);
    QSignalSpy status(coordinator(), &ProgressCoordinator::downloadStatusChanged);
    QSignalSpy resets(coordinator(), &ProgressCoordinator::detailTextResetNeeded);

    LogCapture log(Nuvex::lcInstallerInstallLog().categoryName());
    // The detail text passes with its line breaks, while label and log get it without them.
    coordinator()->emitLabelAndDetailTextChanged(QLatin1String("\nInstallation finished!\n"));
    QCOMPARE(details.size(), 1);
    QCOMPARE(details.at(0).at(0).toString(), QLatin1String("\nInstallation finished!\n"));
    QCOMPARE(coordinator()->labelText(), QLatin1String("Installation finished!"));
    QCOMPARE(log.lines(), QStringList { QStringLiteral("Installation finished!") });

    // Setting the same label again must not log a second line.
    coordinator()->setLabelText(QLatin1String("Installation finished!"));
    QCOMPARE(log.lines().size(), 1);

    coordinator()->emitDetailTextChanged(QLatin1String("Extracting a.7z"));
    coordinator()->emitDownloadStatus(QLatin1String("All downloads finished."));
    QCOMPARE(details.size(), 2);
    QCOMPARE(status.size(), 1);
    QCOMPARE(status.at(0).at(0).toString(), QLatin1String("All downloads finished."));

    coordinator()->reset();
    // The spy was created after the reset in init(), so it counts this one alone.
    QCOMPARE(resets.size(), 1);
    QVERIFY(coordinator()->labelText().isEmpty());
}

void tst_ProgressCoordinator::verboseRun_printsASpinner()
{
    LogCapture log(Nuvex::lcProgressIndicator().categoryName());
    coordinator()->printProgressPercentage(3);
    QVERIFY(log.lines().isEmpty());

    Nuvex::LoggingHandler::instance().setVerbose(true);
    for (int i = 0; i < 5; ++i)
        coordinator()->printProgressPercentage(5 * i);
    // Switched back before the comparison, because a failing QCOMPARE returns at once and would
    // leave the process verbose. The expected marks repeat after four, so the fifth call shows '/'
    // again.
    Nuvex::LoggingHandler::instance().setVerbose(false);

    QCOMPARE(log.lines(), (QStringList { "[/ 0%]", "[- 5%]", "[\\ 10%]", "[| 15%]", "[/ 20%]" }));
}

// No widgets are involved, but the queued reports need the QCoreApplication this macro creates.
QTEST_GUILESS_MAIN(tst_ProgressCoordinator)
#include "tst_progresscoordinator.moc"
