#include "detachedstart.h"

#include "installer/system/systemerror.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace Nuvex {

namespace {

// What posix_spawn reads, made and freed in this process.
class SpawnSettings
{
public:
    SpawnSettings()
    {
        m_attributesMade = ::posix_spawnattr_init(&m_attributes) == 0;
        m_actionsMade = ::posix_spawn_file_actions_init(&m_actions) == 0;
    }
    ~SpawnSettings()
    {
        if (m_actionsMade)
            ::posix_spawn_file_actions_destroy(&m_actions);
        if (m_attributesMade)
            ::posix_spawnattr_destroy(&m_attributes);
    }
    SpawnSettings(const SpawnSettings &) = delete;
    SpawnSettings &operator=(const SpawnSettings &) = delete;

    // Zero, or the error number of the first step that failed.
    int prepare(const QByteArray &directory, const QByteArray &input)
    {
        if (!m_attributesMade || !m_actionsMade)
            return ENOMEM;
        sigset_t unblocked;
        sigemptyset(&unblocked);
        // A program started by a process that ignores SIGPIPE would ignore it too: it would write
        // on into a closed pipe for ever instead of ending.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        int result = ::posix_spawnattr_setsigmask(&m_attributes, &unblocked);
        if (result == 0)
            result = ::posix_spawnattr_setsigdefault(&m_attributes, &defaults);
        if (result == 0) {
            result = ::posix_spawnattr_setflags(
                &m_attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        }
        // Opened before the change of directory, so that a relative name means what it means
        // here. Not closed on exec: the descriptor is the program's standard input.
        if (result == 0 && !input.isEmpty()) {
            result = ::posix_spawn_file_actions_addopen(
                &m_actions, STDIN_FILENO, input.constData(), O_RDONLY, 0);
        }
        // A directory that cannot be entered fails the start: the program never runs somewhere
        // else than where it was asked to.
        if (result == 0 && !directory.isEmpty())
            result = ::posix_spawn_file_actions_addchdir_np(&m_actions, directory.constData());
        return result;
    }

    const posix_spawnattr_t *attributes() const { return &m_attributes; }
    const posix_spawn_file_actions_t *actions() const { return &m_actions; }

private:
    posix_spawnattr_t m_attributes;
    posix_spawn_file_actions_t m_actions;
    bool m_attributesMade = false;
    bool m_actionsMade = false;
};

// Waits for this one child and takes its end. Never a wait for any child: the toolkit reaps the
// processes it started itself.
void reapWhenEnded(pid_t child)
{
    try {
        std::thread([child]() {
            ::pthread_setname_np(::pthread_self(), "DetachedReaper");
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
        }).detach();
    } catch (const std::system_error &) {
        // Without a thread the ended program stays a zombie until this process ends; it runs
        // all the same.
    }
}

} // namespace

bool startDetached(const QString &program, const QStringList &arguments,
    const QString &workingDirectory, qint64 *pid, const QString &standardInputFile,
    QString *errorString, const QStringList *environment)
{
    if (pid)
        *pid = -1;

    // A name without a folder is looked for on the search path here, as the toolkit's own start
    // does; the new process only runs the file it is given.
    // One that is not there is not started: run as it stands, the name would be taken relative to
    // the working directory, and a file of that name there would run instead.
    QString executable = program;
    if (!program.isEmpty() && !program.contains(QLatin1Char('/'))) {
        executable = QStandardPaths::findExecutable(program);
        if (executable.isEmpty()) {
            if (errorString)
                *errorString = systemErrorText(ENOENT);
            return false;
        }
    }
    std::vector<QByteArray> encoded;
    encoded.reserve(size_t(arguments.size()) + 1);
    encoded.push_back(QFile::encodeName(executable));
    for (const QString &argument : arguments)
        encoded.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    argv.reserve(encoded.size() + 1);
    for (const QByteArray &argument : encoded)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);

    std::vector<QByteArray> encodedEnvironment;
    std::vector<char *> envp;
    if (environment) {
        encodedEnvironment.reserve(size_t(environment->size()));
        for (const QString &entry : *environment)
            encodedEnvironment.push_back(entry.toLocal8Bit());
        for (const QByteArray &entry : encodedEnvironment)
            envp.push_back(const_cast<char *>(entry.constData()));
        envp.push_back(nullptr);
    }

    SpawnSettings settings;
    int result = settings.prepare(
        QFile::encodeName(workingDirectory), QFile::encodeName(standardInputFile));
    pid_t child = -1;
    // The new process shares this one's memory until the program replaces it and runs only the
    // C library's own steps there, none that allocates or takes a lock. A program that cannot be
    // run makes the call fail with the reason.
    if (result == 0) {
        result = ::posix_spawn(&child, argv.front(), settings.actions(), settings.attributes(),
            argv.data(), environment ? envp.data() : environ);
    }
    if (result != 0) {
        if (errorString)
            *errorString = systemErrorText(result);
        return false;
    }
    reapWhenEnded(child);
    if (pid)
        *pid = child;
    return true;
}

} // namespace Nuvex
