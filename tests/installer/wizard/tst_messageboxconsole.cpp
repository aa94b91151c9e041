#include "logcapture.h"

#include "installer/system/globals.h"
#include "installer/wizard/messageboxhandler.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <vector>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using Nuvex::MessageBoxHandler;

Q_DECLARE_METATYPE(MessageBoxHandler::DefaultAction)
Q_DECLARE_METATYPE(QMessageBox::StandardButton)
Q_DECLARE_METATYPE(QMessageBox::StandardButtons)

namespace {

struct TerminalRun
{
    QStringList answers;
    QString output;
    int exitCode = -1;
};

QStringList answersIn(const QString &output)
{
    QStringList answers;
    for (QString line : output.split(QLatin1Char('\n'))) {
        line.remove(QLatin1Char('\r'));
        if (line.startsWith(QLatin1String("answer=")))
            answers.append(line.mid(7));
    }
    return answers;
}

// Runs the probe with a pseudo-terminal as its standard input and output, types the input into
// the terminal and collects everything the probe printed until it ends.
TerminalRun runOnTerminal(const QStringList &arguments, const QByteArray &input)
{
    std::vector<QByteArray> storage { QByteArray(MESSAGEBOX_PROBE) };
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    TerminalRun run;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return run;
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }

    qint64 written = 0;
    while (written < input.size()) {
        const ssize_t n
            = ::write(master, input.constData() + written, size_t(input.size() - written));
        if (n <= 0)
            break;
        written += n;
    }

    QByteArray output;
    char buffer[4096];
    forever
    {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break; // EIO once the probe has closed its side
        output.append(buffer, int(n));
    }
    ::close(master);

    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = QString::fromLocal8Bit(output);
    run.answers = answersIn(run.output);
    return run;
}

QString name(QMessageBox::StandardButton button)
{
    return QString::fromLatin1(
        QMetaEnum::fromType<QMessageBox::StandardButtons>().valueToKey(button));
}

} // namespace

class tst_MessageBoxConsole : public QObject
{
    Q_OBJECT

private slots:
    void defaultAction_answersWithoutAsking_data();
    void defaultAction_answersWithoutAsking();
    void automaticAnswer_winsOverDefaultAction();
    void automaticAnswer_notOfferedFallsBackToDefaultButton();
    void unknownIdentifier_fallsBackToDefaultAction();
    void automaticRetry_isBoundedForTheSameBox_data();
    void automaticRetry_isBoundedForTheSameBox();
    void automaticRetry_countsEachBoxOnItsOwn();
    void everyBox_isLoggedWithIdentifierAndText();
    void passwordsInUrls_neverReachTheLog();

    void terminal_readsAnswersAndAsksAgain_data();
    void terminal_readsAnswersAndAsksAgain();
    void redirectedOutput_rejectsEveryBox();
};

void tst_MessageBoxConsole::defaultAction_answersWithoutAsking_data()
{
    QTest::addColumn<MessageBoxHandler::DefaultAction>("action");
    QTest::addColumn<QMessageBox::StandardButtons>("buttons");
    QTest::addColumn<QMessageBox::StandardButton>("defaultButton");
    QTest::addColumn<QMessageBox::StandardButton>("expected");

    const QMessageBox::StandardButtons retryIgnoreCancel
        = QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel;
    QTest::newRow("accept retry") << MessageBoxHandler::Accept << retryIgnoreCancel
                                  << QMessageBox::Cancel << QMessageBox::Retry;
    QTest::newRow("reject retry") << MessageBoxHandler::Reject << retryIgnoreCancel
                                  << QMessageBox::Cancel << QMessageBox::Cancel;
    QTest::newRow("accept default retry") << MessageBoxHandler::AcceptDefault << retryIgnoreCancel
                                          << QMessageBox::Cancel << QMessageBox::Cancel;
    QTest::newRow("accept default without default")
        << MessageBoxHandler::AcceptDefault << QMessageBox::StandardButtons(QMessageBox::Ok)
        << QMessageBox::NoButton << QMessageBox::NoButton;
    QTest::newRow("accept yes no")
        << MessageBoxHandler::Accept << (QMessageBox::Yes | QMessageBox::No)
        << QMessageBox::NoButton << QMessageBox::Yes;
    QTest::newRow("reject yes no")
        << MessageBoxHandler::Reject << (QMessageBox::Yes | QMessageBox::No)
        << QMessageBox::NoButton << QMessageBox::No;
    QTest::newRow("accept abort ignore")
        << MessageBoxHandler::Accept << (QMessageBox::Abort | QMessageBox::Ignore)
        << QMessageBox::Abort << QMessageBox::Ignore;
    QTest::newRow("reject abort ignore")
        << MessageBoxHandler::Reject << (QMessageBox::Abort | QMessageBox::Ignore)
        << QMessageBox::Abort << QMessageBox::Abort;
    QTest::newRow("accept nothing offered")
        << MessageBoxHandler::Accept << QMessageBox::StandardButtons(QMessageBox::NoButton)
        << QMessageBox::NoButton << QMessageBox::NoButton;
    QTest::newRow("reject nothing offered")
        << MessageBoxHandler::Reject << QMessageBox::StandardButtons(QMessageBox::NoButton)
        << QMessageBox::NoButton << QMessageBox::NoButton;
    QTest::newRow("reject no standard button")
        << MessageBoxHandler::Reject << QMessageBox::StandardButtons(0x1) << QMessageBox::NoButton
        << QMessageBox::NoButton;
}

void tst_MessageBoxConsole::defaultAction_answersWithoutAsking()
{
    QFETCH(MessageBoxHandler::DefaultAction, action);
    QFETCH(QMessageBox::StandardButtons, buttons);
    QFETCH(QMessageBox::StandardButton, defaultButton);
    QFETCH(QMessageBox::StandardButton, expected);

    MessageBoxHandler::instance()->setDefaultAction(action);
    LogCapture log(Nuvex::lcInstallerInstallLog().categoryName());
    const QString identifier
        = QLatin1String("consoleDefault_") + QLatin1String(QTest::currentDataTag());
    QCOMPARE(MessageBoxHandler::warning(nullptr, identifier, QLatin1String("Title"),
                 QLatin1String("Text"), buttons, defaultButton),
        expected);
    QVERIFY(log.contains(QLatin1String("Answer: \"") + name(expected) + QLatin1Char('"')));
}

void tst_MessageBoxConsole::automaticAnswer_winsOverDefaultAction()
{
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    handler->setDefaultAction(MessageBoxHandler::Reject);
    handler->setAutomaticAnswer(QLatin1String("OverwriteTargetDirectory"), QMessageBox::Yes);

    LogCapture log(Nuvex::lcInstallerInstallLog().categoryName());
    QCOMPARE(MessageBoxHandler::warning(nullptr, QLatin1String("OverwriteTargetDirectory"),
                 QLatin1String("Warning"), QLatin1String("Continue?"),
                 QMessageBox::Yes | QMessageBox::No),
        QMessageBox::Yes);
    QVERIFY(
        log.contains(QLatin1String("Automatic answer for \"OverwriteTargetDirectory\": \"Yes\"")));

    // A later answer for the same identifier replaces the first.
    handler->setAutomaticAnswer(QLatin1String("OverwriteTargetDirectory"), QMessageBox::No);
    handler->setDefaultAction(MessageBoxHandler::Accept);
    QCOMPARE(MessageBoxHandler::warning(nullptr, QLatin1String("OverwriteTargetDirectory"),
                 QLatin1String("Warning"), QLatin1String("Continue?"),
                 QMessageBox::Yes | QMessageBox::No),
        QMessageBox::No);
}

void tst_MessageBoxConsole::automaticAnswer_notOfferedFallsBackToDefaultButton()
{
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    handler->setDefaultAction(MessageBoxHandler::Accept);
    handler->setAutomaticAnswer(QLatin1String("WriteError"), QMessageBox::Yes);

    LogCapture log(Nuvex::lcInstallerInstallLog().categoryName());
    QCOMPARE(MessageBoxHandler::critical(nullptr, QLatin1String("WriteError"),
                 QLatin1String("Error writing Maintenance Tool"), QLatin1String("Disk full"),
                 QMessageBox::Ok, QMessageBox::Ok),
        QMessageBox::Ok);
    QVERIFY(log.contains(QLatin1String(
        "Invalid answer \"Yes\" for \"WriteError\". Using default value \"Ok\" instead.")));

    handler->setAutomaticAnswer(QLatin1String("UnableToStart"), QMessageBox::Yes);
    QCOMPARE(MessageBoxHandler::information(nullptr, QLatin1String("UnableToStart"),
                 QLatin1String("Unable to start installer"), QLatin1String("No data")),
        QMessageBox::NoButton);
}

void tst_MessageBoxConsole::unknownIdentifier_fallsBackToDefaultAction()
{
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    handler->setAutomaticAnswer(QLatin1String("installationErrorWithCancel"), QMessageBox::Ignore);
    handler->setDefaultAction(MessageBoxHandler::Reject);

    QCOMPARE(
        MessageBoxHandler::warning(nullptr, QLatin1String("someScriptQuestion"),
            QLatin1String("Installer Error"), QLatin1String("Failed"),
            QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel, QMessageBox::Cancel),
        QMessageBox::Cancel);
}

void tst_MessageBoxConsole::automaticRetry_isBoundedForTheSameBox_data()
{
    QTest::addColumn<MessageBoxHandler::DefaultAction>("action");
    QTest::addColumn<QString>("automaticAnswerFor");
    QTest::addColumn<QMessageBox::StandardButtons>("buttons");
    QTest::addColumn<QMessageBox::StandardButton>("defaultButton");
    QTest::addColumn<QMessageBox::StandardButton>("afterThreeRetries");

    QTest::newRow("accept retry ignore cancel")
        << MessageBoxHandler::Accept << QString()
        << (QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel) << QMessageBox::Cancel
        << QMessageBox::Cancel;
    QTest::newRow("accept retry ignore")
        << MessageBoxHandler::Accept << QString() << (QMessageBox::Retry | QMessageBox::Ignore)
        << QMessageBox::Ignore << QMessageBox::Ignore;
    QTest::newRow("automatic answer abort retry")
        << MessageBoxHandler::Reject << QStringLiteral("AuthorizationError")
        << (QMessageBox::Abort | QMessageBox::Retry) << QMessageBox::Abort << QMessageBox::Abort;
    QTest::newRow("accept default retry")
        << MessageBoxHandler::AcceptDefault << QString()
        << (QMessageBox::Retry | QMessageBox::Cancel) << QMessageBox::Retry << QMessageBox::Cancel;
}

void tst_MessageBoxConsole::automaticRetry_isBoundedForTheSameBox()
{
    QFETCH(MessageBoxHandler::DefaultAction, action);
    QFETCH(QString, automaticAnswerFor);
    QFETCH(QMessageBox::StandardButtons, buttons);
    QFETCH(QMessageBox::StandardButton, defaultButton);
    QFETCH(QMessageBox::StandardButton, afterThreeRetries);

    MessageBoxHandler *handler = MessageBoxHandler::instance();
    handler->setDefaultAction(action);
    QString identifier = QLatin1String("retryLoop_") + QLatin1String(QTest::currentDataTag());
    if (!automaticAnswerFor.isEmpty()) {
        identifier = automaticAnswerFor;
        handler->setAutomaticAnswer(identifier, QMessageBox::Retry);
    }

    const auto ask = [&] {
        return MessageBoxHandler::critical(nullptr, identifier, QLatin1String("Title"),
            QLatin1String("The same failure"), buttons, defaultButton);
    };
    for (int i = 0; i < 3; ++i)
        QCOMPARE(ask(), QMessageBox::Retry);
    QCOMPARE(ask(), afterThreeRetries);
    // The row is broken; the next failure may be retried again.
    QCOMPARE(ask(), QMessageBox::Retry);
}

void tst_MessageBoxConsole::automaticRetry_countsEachBoxOnItsOwn()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Accept);
    const QMessageBox::StandardButtons buttons = QMessageBox::Retry | QMessageBox::Cancel;
    for (int i = 0; i < 5; ++i) {
        // Each text is another failure (another archive), so no row builds up.
        QCOMPARE(MessageBoxHandler::critical(nullptr, QLatin1String("archiveDownloadError"),
                     QLatin1String("Download Error"),
                     QString::fromLatin1("archive %1 failed").arg(i), buttons),
            QMessageBox::Retry);
    }
}

void tst_MessageBoxConsole::everyBox_isLoggedWithIdentifierAndText()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Accept);
    LogCapture log(Nuvex::lcInstallerInstallLog().categoryName());
    MessageBoxHandler::warning(nullptr, QLatin1String("stopProcessesForUpdates"),
        QLatin1String("Stop Processes"), QLatin1String("These processes should be stopped"),
        QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel, QMessageBox::Cancel);
    MessageBoxHandler::critical(nullptr, QLatin1String("installationError"), QLatin1String("Error"),
        QLatin1String("Broken"));
    QVERIFY2(log.lines().contains(QLatin1String("stopProcessesForUpdates: Stop Processes: These "
                                                "processes should be stopped Retry|Ignore|Cancel")),
        qPrintable(log.lines().join(QLatin1Char('\n'))));
    QVERIFY(log.lines().contains(QLatin1String("installationError: Error: Broken Ok")));
}

void tst_MessageBoxConsole::passwordsInUrls_neverReachTheLog()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Reject);
    LogCapture log(Nuvex::lcInstallerInstallLog().categoryName());
    MessageBoxHandler::critical(nullptr, QLatin1String("archiveDownloadError"),
        QLatin1String("Download Error"),
        QLatin1String("Cannot download https://alice:s3cr%40t@repo.example.com/a.7z: timeout"),
        QMessageBox::Retry | QMessageBox::Cancel);
    const QString all = log.lines().join(QLatin1Char('\n'));
    QVERIFY2(!all.contains(QLatin1String("s3cr")), qPrintable(all));
    QVERIFY(all.contains(QLatin1String("https://alice@repo.example.com/a.7z: timeout")));
}

void tst_MessageBoxConsole::terminal_readsAnswersAndAsksAgain_data()
{
    QTest::addColumn<int>("boxes");
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("buttons");
    QTest::addColumn<QString>("defaultButton");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<int>("retries");

    QTest::newRow("wrong lines asked again")
        << 1 << "cancelInstallation"
        << "Yes,No" << QString() << QByteArray("yes\nOk\n Yes\nYes\n")
        << QStringList { QStringLiteral("Yes") } << 3;
    QTest::newRow("no answered") << 1 << "cancelInstallation"
                                 << "Yes,No" << QString() << QByteArray("No\n")
                                 << QStringList { QStringLiteral("No") } << 0;
    QTest::newRow("end of input rejects") << 1 << "cancelInstallation"
                                          << "Yes,No" << QString() << QByteArray("maybe\n\x04")
                                          << QStringList { QStringLiteral("No") } << 1;
    QTest::newRow("end of input with ok alone")
        << 1 << "UnableToStart"
        << "Ok" << QString() << QByteArray("\x04") << QStringList { QStringLiteral("Ok") } << 0;
    // No line could ever answer a box without buttons; it is not read at all.
    QTest::newRow("no button offered") << 1 << "scriptNotice"
                                       << "NoButton" << QString() << QByteArray()
                                       << QStringList { QStringLiteral("NoButton") } << 0;
    QTest::newRow("end of input prefers cancel over retry")
        << 2 << "installationErrorWithCancel"
        << "Retry,Ignore,Cancel"
        << "Cancel" << QByteArray("Retry\n\x04")
        << QStringList { QStringLiteral("Retry"), QStringLiteral("Cancel") } << 0;
}

void tst_MessageBoxConsole::terminal_readsAnswersAndAsksAgain()
{
    QFETCH(int, boxes);
    QFETCH(QString, identifier);
    QFETCH(QString, buttons);
    QFETCH(QString, defaultButton);
    QFETCH(QByteArray, typed);
    QFETCH(QStringList, answers);
    QFETCH(int, retries);

    QStringList arguments { QStringLiteral("--verbose"), QStringLiteral("--count"),
        QString::number(boxes), identifier, buttons };
    if (!defaultButton.isEmpty())
        arguments.append(defaultButton);
    const TerminalRun run = runOnTerminal(arguments, typed);
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    QCOMPARE(run.answers, answers);
    QCOMPARE(run.output.count(QLatin1String("Invalid answer, please retry")), retries);
    // Output is a terminal: the question is asked, not switched to an automatic rejection.
    QVERIFY(!run.output.contains(QRegularExpression(QStringLiteral("\\] Answer: \""))));
    // In verbose mode the logged box is the question the user sees.
    QVERIFY2(run.output.contains(identifier + QLatin1String(": Question: Do you want to go on?")),
        qPrintable(run.output));
}

void tst_MessageBoxConsole::redirectedOutput_rejectsEveryBox()
{
    QProcess probe;
    probe.start(QLatin1String(MESSAGEBOX_PROBE),
        { QStringLiteral("--verbose"), QStringLiteral("--count"), QStringLiteral("2"),
            QStringLiteral("stopProcessesForUpdates"), QStringLiteral("Retry,Ignore,Cancel"),
            QStringLiteral("Retry") });
    QVERIFY(probe.waitForStarted());
    probe.closeWriteChannel();
    QVERIFY(probe.waitForFinished());
    QCOMPARE(probe.exitCode(), 0);

    const QString output = QString::fromLocal8Bit(probe.readAllStandardOutput());
    QCOMPARE(
        answersIn(output), (QStringList { QStringLiteral("Cancel"), QStringLiteral("Cancel") }));
    QCOMPARE(output.count(QLatin1String("Answer: \"Cancel\"")), 2);
}

QTEST_GUILESS_MAIN(tst_MessageBoxConsole)
#include "tst_messageboxconsole.moc"
