#include "logcapture.h"

#include "installer/interaction/messageboxhandler.h"
#include "installer/system/globals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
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
    bool pipeNonBlockingAfterwards = false; // the probe left the flags of its input alone
};

// How the input reaches the probe, whose standard output is always the terminal.
struct TerminalInput
{
    QByteArray typed;
    bool fromPipe = false; // standard input is a pipe instead of the terminal
    bool nonBlocking = false; // standard input is put into non-blocking mode before the start
    bool closed = false; // the probe starts without standard input
    QString typeAfter; // nothing is typed before the probe has printed this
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

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Runs the probe with a pseudo-terminal as its standard output (and input, unless a pipe is
// asked for), types the input and collects everything the probe printed until it ends.
TerminalRun runOnTerminal(const QStringList &arguments, const TerminalInput &input)
{
    std::vector<QByteArray> storage { QByteArray(MESSAGEBOX_PROBE) };
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    TerminalRun run;
    int inputPipe[2] = { -1, -1 };
    if (input.fromPipe && ::pipe(inputPipe) != 0)
        return run;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return run;
    if (pid == 0) {
        if (input.fromPipe) {
            ::dup2(inputPipe[0], STDIN_FILENO);
            ::close(inputPipe[0]);
            ::close(inputPipe[1]);
        }
        if (input.nonBlocking)
            setNonBlocking(STDIN_FILENO);
        if (input.closed)
            ::close(STDIN_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }

    // The read end stays open here too: its flags are those that the probe saw.
    int inputFd = master;
    if (input.fromPipe) {
        inputFd = inputPipe[1];
        setNonBlocking(inputFd);
    }
    setNonBlocking(master);

    bool typing = input.typeAfter.isEmpty();
    qint64 written = 0;
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    forever
    {
        if (input.fromPipe && typing && written == input.typed.size() && inputFd >= 0) {
            ::close(inputFd); // the end of input
            inputFd = -1;
        }
        pollfd fds[2] = { { master, POLLIN, 0 }, { inputFd, POLLOUT, 0 } };
        const bool writing = typing && inputFd >= 0 && written < input.typed.size();
        if (::poll(fds, writing ? 2 : 1, 1000) < 0 && errno != EINTR)
            break;
        if (timer.elapsed() > Deadline::Program) {
            ::kill(pid, SIGKILL);
            break;
        }
        if (fds[0].revents != 0) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n < 0 && errno == EAGAIN)
                continue;
            if (n <= 0)
                break; // EIO once the probe has closed its side
            output.append(buffer, int(n));
            if (!typing && QString::fromLocal8Bit(output).contains(input.typeAfter))
                typing = true;
        }
        if (writing && (fds[1].revents & (POLLOUT | POLLERR)) != 0) {
            const qint64 n = ::write(inputFd, input.typed.constData() + written,
                size_t(qMin<qint64>(input.typed.size() - written, 65536)));
            if (n > 0)
                written += n;
            else if (n < 0 && errno != EAGAIN)
                written = input.typed.size(); // the probe is gone
        }
    }
    if (inputFd >= 0 && inputFd != master)
        ::close(inputFd);
    ::close(master);

    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (input.fromPipe) {
        run.pipeNonBlockingAfterwards = (::fcntl(inputPipe[0], F_GETFL) & O_NONBLOCK) != 0;
        ::close(inputPipe[0]);
    }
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
    void everyBox_isLoggedWithIdentifierAndText_data();
    void everyBox_isLoggedWithIdentifierAndText();
    void passwordsInUrls_neverReachTheLog_data();
    void passwordsInUrls_neverReachTheLog();

    void terminal_readsAnswersAndAsksAgain_data();
    void terminal_readsAnswersAndAsksAgain();
    void overlongAnswerLine_takesNoMemory();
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

void tst_MessageBoxConsole::everyBox_isLoggedWithIdentifierAndText_data()
{
    QTest::addColumn<QMessageBox::StandardButtons>("buttons");
    QTest::addColumn<QString>("options");

    // Several buttons are named one by one in ascending value order, never by an alias of the
    // enumeration (FirstButton, LastButton, YesAll, NoAll).
    QTest::newRow("ok cancel") << (QMessageBox::Ok | QMessageBox::Cancel) << "Ok|Cancel";
    QTest::newRow("yes no") << (QMessageBox::Yes | QMessageBox::No) << "Yes|No";
    QTest::newRow("abort retry") << (QMessageBox::Abort | QMessageBox::Retry) << "Abort|Retry";
    QTest::newRow("to all") << (QMessageBox::YesToAll | QMessageBox::NoToAll) << "YesToAll|NoToAll";
    QTest::newRow("retry ignore cancel")
        << (QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel)
        << "Retry|Ignore|Cancel";
    QTest::newRow("ok restore defaults")
        << (QMessageBox::Ok | QMessageBox::RestoreDefaults) << "Ok|RestoreDefaults";
    QTest::newRow("ok alone") << QMessageBox::StandardButtons(QMessageBox::Ok) << "Ok";
    QTest::newRow("yes to all alone")
        << QMessageBox::StandardButtons(QMessageBox::YesToAll) << "YesToAll";
    QTest::newRow("restore defaults alone")
        << QMessageBox::StandardButtons(QMessageBox::RestoreDefaults) << "RestoreDefaults";
    QTest::newRow("nothing offered")
        << QMessageBox::StandardButtons(QMessageBox::NoButton) << "NoButton";
}

void tst_MessageBoxConsole::everyBox_isLoggedWithIdentifierAndText()
{
    QFETCH(QMessageBox::StandardButtons, buttons);
    QFETCH(QString, options);

    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Accept);
    LogCapture log(Nuvex::lcInstallerInstallLog().categoryName());
    MessageBoxHandler::warning(nullptr, QLatin1String("stopProcessesForUpdates"),
        QLatin1String("Stop Processes"), QLatin1String("These processes should be stopped"),
        buttons);
    QVERIFY2(log.lines().value(0)
            == QLatin1String("stopProcessesForUpdates : Stop Processes : These processes should "
                             "be stopped ")
                + options,
        qPrintable(log.lines().join(QLatin1Char('\n'))));
}

void tst_MessageBoxConsole::passwordsInUrls_neverReachTheLog_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("shown");

    QTest::newRow("encoded at") << "Cannot download https://alice:s3cr%40t@repo.example.com/a.7z: "
                                   "timeout"
                                << "s3cr"
                                << "Cannot download https://alice@repo.example.com/a.7z: timeout";
    QTest::newRow("blank, slash, at and colon")
        << "Cannot download https://alice:p a%2Fs%40s:w@host/: timeout"
        << "p a"
        << "Cannot download https://alice@host/: timeout";
    QTest::newRow("decoded") << "Cannot download https://alice:p a/s@s:w@host/a.7z: timeout"
                             << "p a"
                             << "Cannot download https://alice@host/a.7z: timeout";
}

void tst_MessageBoxConsole::passwordsInUrls_neverReachTheLog()
{
    QFETCH(QString, text);
    QFETCH(QString, password);
    QFETCH(QString, shown);

    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Reject);
    LogCapture log(Nuvex::lcInstallerInstallLog().categoryName());
    MessageBoxHandler::critical(nullptr, QLatin1String("archiveDownloadError"),
        QLatin1String("Download Error"), text, QMessageBox::Retry | QMessageBox::Cancel);
    const QString all = log.lines().join(QLatin1Char('\n'));
    QVERIFY2(!all.contains(password), qPrintable(all));
    QVERIFY2(all.contains(shown), qPrintable(all));
}

void tst_MessageBoxConsole::terminal_readsAnswersAndAsksAgain_data()
{
    QTest::addColumn<int>("boxes");
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("buttons");
    QTest::addColumn<QString>("defaultButton");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<QString>("input"); // "terminal" or "pipe", "non-blocking", "after question"
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<int>("retries");

    QTest::newRow("wrong lines asked again")
        << 1 << "cancelInstallation"
        << "Yes,No" << QString() << QByteArray("yes\nOk\n Yes\nYes\n") << "terminal"
        << QStringList { QStringLiteral("Yes") } << 3;
    QTest::newRow("no answered") << 1 << "cancelInstallation"
                                 << "Yes,No" << QString() << QByteArray("No\n") << "terminal"
                                 << QStringList { QStringLiteral("No") } << 0;
    QTest::newRow("end of input rejects")
        << 1 << "cancelInstallation"
        << "Yes,No" << QString() << QByteArray("maybe\n\x04") << "terminal"
        << QStringList { QStringLiteral("No") } << 1;
    QTest::newRow("end of input with ok alone")
        << 1 << "UnableToStart"
        << "Ok" << QString() << QByteArray("\x04") << "terminal"
        << QStringList { QStringLiteral("Ok") } << 0;
    // No line could ever answer a box without buttons; it is not read at all.
    QTest::newRow("no button offered") << 1 << "scriptNotice"
                                       << "NoButton" << QString() << QByteArray() << "terminal"
                                       << QStringList { QStringLiteral("NoButton") } << 0;
    QTest::newRow("end of input prefers cancel over retry")
        << 2 << "installationErrorWithCancel"
        << "Retry,Ignore,Cancel"
        << "Cancel" << QByteArray("Retry\n\x04") << "terminal"
        << QStringList { QStringLiteral("Retry"), QStringLiteral("Cancel") } << 0;
    QTest::newRow("ok cancel typed") << 1 << "unknown"
                                     << "Ok,Cancel" << QString() << QByteArray("Cancel\n")
                                     << "terminal" << QStringList { QStringLiteral("Cancel") } << 0;
    QTest::newRow("to all typed") << 1 << "unknown"
                                  << "YesToAll,NoToAll" << QString() << QByteArray("NoToAll\n")
                                  << "terminal" << QStringList { QStringLiteral("NoToAll") } << 0;

    // Standard input in non-blocking mode has no input yet when the question is asked.
    QTest::newRow("non-blocking terminal waits")
        << 1 << "cancelInstallation"
        << "Ok,Cancel" << QString() << QByteArray("Ok\n") << "terminal non-blocking after question"
        << QStringList { QStringLiteral("Ok") } << 0;
    QTest::newRow("non-blocking pipe waits")
        << 2 << "cancelInstallation"
        << "Yes,No" << QString() << QByteArray("maybe\nYes\n")
        << "pipe non-blocking after question"
        << QStringList { QStringLiteral("No"), QStringLiteral("Yes") } << 0;
    QTest::newRow("non-blocking pipe, end of input")
        << 1 << "cancelInstallation"
        << "Yes,No" << QString() << QByteArray() << "pipe non-blocking after question"
        << QStringList { QStringLiteral("No") } << 0;

    // Without standard input the descriptor would be taken by the next one opened (an event
    // descriptor of the toolkit, that never ends): there is nothing to read.
    QTest::newRow("standard input closed")
        << 1 << "cancelInstallation"
        << "Yes,No" << QString() << QByteArray() << "closed"
        << QStringList { QStringLiteral("No") } << 0;

    // A line longer than 4 KiB is dropped to its end and is no answer. From a pipe no line is
    // asked for again: `yes | installer` would be asked as long as input comes.
    QTest::newRow("overlong line")
        << 1 << "cancelInstallation"
        << "Yes,No" << QString() << QByteArray(100000, 'Y').append("\nYes\n") << "pipe"
        << QStringList { QStringLiteral("No") } << 0;
    QTest::newRow("overlong line that starts with an answer")
        << 1 << "cancelInstallation"
        << "Yes,No" << QString() << QByteArray("Yes").append(QByteArray(5000, ' ')).append("\nYes\n")
        << "pipe" << QStringList { QStringLiteral("No") } << 0;
    QTest::newRow("overlong line cut by the end of input")
        << 1 << "cancelInstallation"
        << "Yes,No" << QString() << QByteArray(10000, 'x') << "pipe"
        << QStringList { QStringLiteral("No") } << 0;
    QTest::newRow("last line without line feed")
        << 1 << "cancelInstallation"
        << "Yes,No" << QString() << QByteArray("Yes") << "pipe"
        << QStringList { QStringLiteral("Yes") } << 0;
    QTest::newRow("carriage return before the line feed")
        << 1 << "cancelInstallation"
        << "Yes,No" << QString() << QByteArray("Yes\r\n") << "pipe"
        << QStringList { QStringLiteral("Yes") } << 0;
    QTest::newRow("name cut short by a NUL")
        << 1 << "cancelInstallation"
        << "Yes,No" << QString() << QByteArray("Yes\0 or not\nYes\n", 16) << "pipe"
        << QStringList { QStringLiteral("No") } << 0;
    // As from `yes`: the first line that answers nothing ends the question, a Retry|Ignore|Cancel
    // box too, with the least committing choice.
    QTest::newRow("unknown lines from a pipe, as from yes")
        << 1 << "cancelInstallation"
        << "Yes,No" << QString() << QByteArray("y\n").repeated(20000) << "pipe"
        << QStringList { QStringLiteral("No") } << 0;
    QTest::newRow("unknown lines from a pipe at a failed step")
        << 1 << "installationErrorWithCancel"
        << "Retry,Ignore,Cancel" << QString() << QByteArray("y\n").repeated(20000) << "pipe"
        << QStringList { QStringLiteral("Cancel") } << 0;
}

void tst_MessageBoxConsole::terminal_readsAnswersAndAsksAgain()
{
    QFETCH(int, boxes);
    QFETCH(QString, identifier);
    QFETCH(QString, buttons);
    QFETCH(QString, defaultButton);
    QFETCH(QByteArray, typed);
    QFETCH(QString, input);
    QFETCH(QStringList, answers);
    QFETCH(int, retries);

    QStringList arguments { QStringLiteral("--verbose"), QStringLiteral("--count"),
        QString::number(boxes), identifier, buttons };
    if (!defaultButton.isEmpty())
        arguments.append(defaultButton);
    // In verbose mode the logged box is the question the user sees.
    const QString question = identifier + QLatin1String(" : Question : Do you want to go on? ")
        + QString(buttons).replace(QLatin1Char(','), QLatin1Char('|'));

    TerminalInput terminalInput;
    terminalInput.typed = typed;
    terminalInput.fromPipe = input.contains(QLatin1String("pipe"));
    terminalInput.nonBlocking = input.contains(QLatin1String("non-blocking"));
    terminalInput.closed = input == QLatin1String("closed");
    if (input.contains(QLatin1String("after question")))
        terminalInput.typeAfter = question;
    const TerminalRun run = runOnTerminal(arguments, terminalInput);
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    QCOMPARE(run.answers, answers);
    QCOMPARE(run.output.count(QLatin1String("Invalid answer, please retry")), retries);
    if (terminalInput.fromPipe)
        QCOMPARE(run.pipeNonBlockingAfterwards, terminalInput.nonBlocking);
    // Output is a terminal: the question is asked, not switched to an automatic rejection.
    QVERIFY(!run.output.contains(QRegularExpression(QStringLiteral("\\] Answer: \""))));
    QVERIFY2(run.output.contains(question), qPrintable(run.output));
}

// A line without end is not kept: the probe's peak memory stays near that of a short answer.
void tst_MessageBoxConsole::overlongAnswerLine_takesNoMemory()
{
    const QStringList arguments { QStringLiteral("--report-peak"),
        QStringLiteral("cancelInstallation"), QStringLiteral("Yes,No") };
    const auto peakKiB = [](const TerminalRun &run) {
        const QRegularExpressionMatch match
            = QRegularExpression(QStringLiteral("peak=(\\d+)")).match(run.output);
        return match.hasMatch() ? match.captured(1).toLongLong() : -1;
    };
    TerminalInput input;
    input.fromPipe = true;
    input.typed = "No\n";
    const TerminalRun shortLine = runOnTerminal(arguments, input);
    QCOMPARE(shortLine.answers, QStringList { QStringLiteral("No") });

    input.typed = QByteArray(64 * 1024 * 1024, 'Y').append("\nNo\n");
    const TerminalRun longLine = runOnTerminal(arguments, input);
    QCOMPARE(longLine.answers, QStringList { QStringLiteral("No") });
    QVERIFY(peakKiB(shortLine) > 0);
    QVERIFY2(peakKiB(longLine) < peakKiB(shortLine) + 32 * 1024,
        qPrintable(QString::fromLatin1("%1 KiB against %2 KiB")
                       .arg(peakKiB(longLine))
                       .arg(peakKiB(shortLine))));
}

void tst_MessageBoxConsole::redirectedOutput_rejectsEveryBox()
{
    QProcess probe;
    probe.start(QLatin1String(MESSAGEBOX_PROBE),
        { QStringLiteral("--verbose"), QStringLiteral("--count"), QStringLiteral("2"),
            QStringLiteral("stopProcessesForUpdates"), QStringLiteral("Retry,Ignore,Cancel"),
            QStringLiteral("Retry") });
    QVERIFY(probe.waitForStarted(Deadline::Hang));
    probe.closeWriteChannel();
    QVERIFY(probe.waitForFinished(Deadline::Program));
    QCOMPARE(probe.exitCode(), 0);

    const QString output = QString::fromLocal8Bit(probe.readAllStandardOutput());
    QCOMPARE(
        answersIn(output), (QStringList { QStringLiteral("Cancel"), QStringLiteral("Cancel") }));
    QCOMPARE(output.count(QLatin1String("Answer: \"Cancel\"")), 2);
}

QTEST_GUILESS_MAIN(tst_MessageBoxConsole)
#include "tst_messageboxconsole.moc"
