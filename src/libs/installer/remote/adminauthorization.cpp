#include "adminauthorization.h"

#include "installer/system/globals.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QFile>

#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace Nuvex {

namespace {

// pkexec's own exit codes: the user dismissed the question, or was not authorized (also when
// no agent can ask).
const int PkexecDismissed = 126;
const int PkexecNotAuthorized = 127;
// How long a started pkexec may take until its program is up: the user is typing a password
// meanwhile, so this is long, but a program that never comes up must not hold the caller for
// ever.
const int PkexecReadyTimeout = 10 * 60 * 1000;
const int PkexecPollInterval = 100;

std::mutex s_mutex;
AdminAuthorization::Launcher s_launcher;
// pkexec becomes the program it starts; the child must outlive the start, or it would be killed.
std::vector<std::unique_ptr<QProcess>> s_started;
// Started programs still running when this process lets go of them (never destroyed, not even
// at exit).
std::vector<QProcess *> *const s_stillRunning = new std::vector<QProcess *>();

const char SystemLauncher[] = "/usr/bin/pkexec";
const char TestLauncherVariable[] = "SANDREL_TEST_ELEVATION_LAUNCHER";

bool launchWithPkexec(const QString &program, const QStringList &arguments, const QByteArray &input,
    const AdminAuthorization::ReadyCheck &ready)
{
    const QString pkexec = AdminAuthorization::launcherProgram();
    if (::access(QFile::encodeName(pkexec).constData(), X_OK) != 0) {
        qCWarning(lcInstallerInstallLog).noquote()
            << "Cannot elevate access rights: the program" << pkexec << "was not found.";
        return false;
    }

    auto process = std::make_unique<QProcess>();
    process->setProgram(pkexec);
    process->setArguments(QStringList { program } + arguments);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(QIODevice::WriteOnly);
    if (!process->waitForStarted()) {
        qCWarning(lcInstallerInstallLog).noquote()
            << "Cannot start pkexec:" << process->errorString();
        return false;
    }
    // The input (the server's key) travels through the pipe only, never on a command line.
    process->write(input);
    process->waitForBytesWritten();
    process->closeWriteChannel();

    bool up = !ready;
    QElapsedTimer timer;
    timer.start();
    while (!up) {
        if (process->waitForFinished(PkexecPollInterval)) {
            const int code = process->exitCode();
            if (code == PkexecDismissed || code == PkexecNotAuthorized) {
                qCDebug(lcInstallerInstallLog)
                    << "Elevation of access rights was refused (pkexec exit code" << code << ").";
            } else {
                qCDebug(lcInstallerInstallLog)
                    << "The program started with elevated access rights ended with exit code"
                    << code << "before it was ready.";
            }
            return false;
        }
        if (timer.elapsed() > PkexecReadyTimeout) {
            qCWarning(lcInstallerInstallLog)
                << "The program started with elevated access rights did not get ready.";
            break;
        }
        up = ready();
    }
    std::lock_guard<std::mutex> lock(s_mutex);
    s_started.push_back(std::move(process));
    return up;
}

} // namespace

bool AdminAuthorization::execute(QWidget *parent, const QString &program,
    const QStringList &arguments, const QByteArray &input, const ReadyCheck &ready)
{
    Q_UNUSED(parent)
    Launcher launcher;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        launcher = s_launcher;
    }
    if (launcher)
        return launcher(program, arguments, input, ready);
    return launchWithPkexec(program, arguments, input, ready);
}

bool AdminAuthorization::hasAdminRights()
{
    return geteuid() == 0;
}

QString AdminAuthorization::launcherProgram()
{
    const QString test = qEnvironmentVariable(TestLauncherVariable);
    return test.startsWith(QLatin1Char('/')) ? test : QString::fromLatin1(SystemLauncher);
}

bool AdminAuthorization::isLauncherAvailable()
{
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (s_launcher)
            return true;
    }
    return ::access(QFile::encodeName(launcherProgram()).constData(), X_OK) == 0;
}

void AdminAuthorization::setLauncher(const Launcher &launcher)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_launcher = launcher;
}

void AdminAuthorization::releaseStartedPrograms(int msecs)
{
    std::vector<std::unique_ptr<QProcess>> started;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        started.swap(s_started);
    }
    for (std::unique_ptr<QProcess> &process : started) {
        if (process->state() == QProcess::NotRunning || process->waitForFinished(msecs))
            continue;
        // Still running with rights this process cannot take away; deleting the object would
        // try to kill it and then wait. The server ends by itself once its client has ended.
        // The object is never deleted, but stays held until the process ends.
        std::lock_guard<std::mutex> lock(s_mutex);
        s_stillRunning->push_back(process.release());
    }
}

} // namespace Nuvex
