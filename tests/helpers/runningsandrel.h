#pragma once

// A run of the product that goes on while the test watches it: its output as it comes, the
// signals the test sends (to the run alone, or to its whole process group as a terminal's Ctrl-C
// does), and its end. Each run starts in a session of its own, so a group signal reaches the run
// and its children and never the test; with a pseudo-terminal when the run is to ask questions
// there, else with its output on a pipe and no input. Waits turn the test's event loop, so
// servers that live in the test thread keep answering.

#include <QByteArray>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>
#include <utility>
#include <vector>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

class RunningSandrel
{
public:
    struct Options
    {
        QString program = QStringLiteral(SANDREL_BINARY);
        QStringList arguments;
        // The run's TMPDIR; must be set (a test's own folder).
        QString tmpDir;
        bool terminal = false;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The signals the run starts ignoring, as under nohup (SIGHUP) or as a shell's
        // background job (SIGINT); the others of SIGINT, SIGTERM, SIGHUP and SIGPIPE start with
        // their default action, whatever the test inherited.
        QList<int> ignoredSignals;
    };

    explicit RunningSandrel(const Options &options)
    {
        QProcessEnvironment environment = options.environment;
        environment.insert(QStringLiteral("TMPDIR"), options.tmpDir);
        // Everything the child needs is made before the fork: after it, only exec.
        QList<QByteArray> arguments { QFile::encodeName(options.program) };
        for (const QString &argument : options.arguments)
            arguments.append(argument.toLocal8Bit());
        QList<QByteArray> variables;
        const QStringList keys = environment.keys();
        for (const QString &key : keys)
            variables.append((key + QLatin1Char('=') + environment.value(key)).toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (QByteArray &variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::vector<std::pair<int, bool>> dispositions;
        for (const int signal : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
            dispositions.emplace_back(signal, options.ignoredSignals.contains(signal));
        const auto setDispositions = [&dispositions] {
            for (const auto &disposition : dispositions)
                ::signal(disposition.first, disposition.second ? SIG_IGN : SIG_DFL);
        };

        if (options.terminal) {
            m_pid = ::forkpty(&m_output, nullptr, nullptr, nullptr);
            if (m_pid == 0) {
                setDispositions();
                ::execve(argv[0], argv.data(), envp.data());
                ::_exit(127);
            }
        } else {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0)
                return;
            const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            m_pid = ::fork();
            if (m_pid == 0) {
                ::setsid();
                setDispositions();
                ::dup2(input, STDIN_FILENO);
                ::dup2(fds[1], STDOUT_FILENO);
                ::dup2(fds[1], STDERR_FILENO);
                ::execve(argv[0], argv.data(), envp.data());
                ::_exit(127);
            }
            ::close(input);
            ::close(fds[1]);
            m_output = fds[0];
        }
        if (m_output >= 0)
            ::fcntl(m_output, F_SETFL, ::fcntl(m_output, F_GETFL) | O_NONBLOCK);
    }

    ~RunningSandrel()
    {
        if (m_pid > 0 && !finished()) {
            ::kill(-m_pid, SIGKILL);
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_output >= 0)
            ::close(m_output);
    }

    bool started() const { return m_pid > 0 && m_output >= 0; }
    qint64 pid() const { return m_pid; }

    // Everything the run wrote so far.
    QString output()
    {
        readAvailable();
        return QString::fromLocal8Bit(m_bytes);
    }

    // Reads what the run wrote so far without returning it: a run that writes much is not held
    // by a full pipe while the test waits for something else.
    void drainOutput() { readAvailable(); }

    // Closes the test's end of the run's output, as a pager that was quit or a `tee` that
    // Ctrl-C ended: what the run writes from then on finds no reader.
    void closeOutput()
    {
        readAvailable();
        if (m_output >= 0)
            ::close(m_output);
        m_output = -1;
    }

    // Typed on the run's terminal.
    void type(const QByteArray &text)
    {
        const ssize_t written = ::write(m_output, text.constData(), size_t(text.size()));
        Q_UNUSED(written)
    }

    void sendSignal(int signal, bool toGroup = false)
    {
        if (m_pid > 0)
            ::kill(toGroup ? -m_pid : m_pid, signal);
    }

    bool finished()
    {
        readAvailable();
        if (m_ended)
            return true;
        int status = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &status, WNOHANG) != m_pid)
            return false;
        m_ended = true;
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m_termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        readToEnd();
        return true;
    }

    // Turns the event loop until the condition holds or the run has ended; the deadline only
    // bounds a hang. True when the condition holds.
    bool waitFor(const std::function<bool()> &condition, int timeout = Deadline::Hang)
    {
        QTest::qWaitFor([&] { return condition() || finished(); }, timeout);
        return condition();
    }
    bool waitForOutput(const QString &text, int timeout = Deadline::Hang)
    {
        return waitFor([&] { return output().contains(text); }, timeout);
    }
    bool waitForFinished(int timeout = Deadline::Program)
    {
        QTest::qWaitFor([this] { return finished(); }, timeout);
        return m_ended;
    }
    // Whether the run's output has come to its end: every process that holds the run's
    // output (the run, and whatever it handed it down to) has closed it.
    bool outputEnded() const { return m_outputEnded; }

    // The exit code of a run that ended normally; -1 for one ended by a signal (termSignal()).
    int exitCode() const { return m_exitCode; }
    int termSignal() const { return m_termSignal; }

    QString describe()
    {
        const QString text = output();
        // A failure message is cut at about a thousand bytes; a sanitizer's report, which follows
        // the run's own output, is shown whole in the log, once.
        const bool report = text.contains(QLatin1String("ERROR: AddressSanitizer"))
            || text.contains(QLatin1String("ERROR: LeakSanitizer"))
            || text.contains(QLatin1String("runtime error: "));
        if (!m_reportShown && report) {
            m_reportShown = true;
            qWarning().noquote() << "Output of the run" << m_pid << "with a sanitizer report:\n"
                                 << text;
        }
        return QStringLiteral("exit %1 (signal %2)\n--- output\n%3")
            .arg(m_exitCode)
            .arg(m_termSignal)
            .arg(text);
    }

private:
    Q_DISABLE_COPY(RunningSandrel)

    void readAvailable()
    {
        if (m_output < 0)
            return;
        char chunk[8192];
        forever
        {
            const ssize_t count = ::read(m_output, chunk, sizeof chunk);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && errno == EAGAIN)
                return;
            if (count <= 0) {
                // The end of a pipe, or the error a terminal gives once nobody holds its other
                // side: everything written before it has been read.
                m_outputEnded = true;
                return;
            }
            m_bytes.append(chunk, int(count));
        }
    }

    // A run that has ended may still have output on its way: a terminal hands on what the run
    // wrote after the run wrote it. It is all there once the pipe or the terminal shows its end.
    // A process the run left behind that still holds the output keeps that end away; the
    // deadline only bounds such a hang, and what came until then is the output.
    void readToEnd()
    {
        if (m_output < 0)
            return;
        QTest::qWaitFor(
            [this] {
                readAvailable();
                return m_outputEnded || m_output < 0;
            },
            Deadline::Hang);
    }

    pid_t m_pid = -1;
    int m_output = -1;
    QByteArray m_bytes;
    bool m_outputEnded = false;
    bool m_reportShown = false;
    bool m_ended = false;
    int m_exitCode = -1;
    int m_termSignal = 0;
};
