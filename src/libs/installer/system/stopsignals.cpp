#include "stopsignals.h"

#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <csignal>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

namespace Nuvex {

namespace {

const int StopSignalNumbers[] = { SIGINT, SIGTERM, SIGHUP };

const int StopSignalCount = int(sizeof StopSignalNumbers / sizeof StopSignalNumbers[0]);

// Shared with the handler, which may only touch lock-free atomics.
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free ints");
static_assert(std::atomic<quint64>::is_always_lock_free,
    "the signal handler needs lock-free 64-bit counters");
std::atomic<int> writeEnd { -1 };
std::atomic<int> firstReceived { 0 };
// What is waiting to be reported is kept here, not in the pipe, which only wakes the reader: a
// pipe full of one signal (a storm of them while the main thread was busy) would drop any other
// that comes then, and a reader that takes a bounded share of the pipe at a time would learn of
// it only after everything before it. For each stop signal, 0 when none is waiting, else the
// place of its first arrival since it was last reported.
std::atomic<quint64> arrivals { 0 };
std::atomic<quint64> waitingSince[StopSignalCount] = {};

int readEnd = -1;
StopSignals *currentInstance = nullptr;

// A thread blocked in a call that only a fatal signal ends (a stat or open on a network or FUSE
// mount that never answers) never runs the handler, and a run that never learns of its stop
// could not end; nor can a main thread that waits for such a thread (a worker it joins). The
// watchdog notices the stop without the main thread and, when the main thread has not picked it
// up while any thread of the process has sat in such a call (state D, not scheduled once) for
// this long, ends the process with the exit code of a canceled run. What it leaves half done is
// in the run's journal, which the next start settles. A run that is merely busy or waits in an
// ordinary wait (a program a script runs to its end) is left alone: it acts on the stop when it
// comes back, and undoes what the run did. Whoever sends the stop again before it was picked up
// will not wait for that, and neither does the watchdog when /proc cannot show it the threads:
// the process then ends this long after that signal, or after the first one.
const int StuckSeconds = 5;
// How often the threads are looked at while a stop waits for the main thread.
const int SampleIntervalMs = 250;
std::atomic<bool> stopPickedUp { false };
// The stop signals that came while none was picked up yet.
std::atomic<int> unansweredStops { 0 };
std::atomic<int> watchdogWakeEnd { -1 };
std::atomic<bool> watchdogQuit { false };
// Handlers running now, on any thread: a descriptor they may have loaded is closed only once
// none is left, or the byte could go to whatever file took the number next.
std::atomic<int> handlersRunning { 0 };

// Takes the descriptor away from the handlers and closes it once no handler can still use it.
void retireDescriptor(std::atomic<int> &descriptor)
{
    const int fd = descriptor.exchange(-1);
    while (handlersRunning.load() != 0)
        std::this_thread::yield();
    if (fd >= 0)
        ::close(fd);
}

void wakeWatchdog()
{
    const int fd = watchdogWakeEnd.load();
    if (fd >= 0) {
        const unsigned char byte = 0;
        const ssize_t written = ::write(fd, &byte, 1);
        (void)written;
    }
}

void drain(int fd)
{
    unsigned char bytes[PIPE_BUF];
    while (::read(fd, bytes, sizeof bytes) > 0) { }
}

qint64 monotonicMilliseconds()
{
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What /proc tells of a thread: its state letter and how often it was scheduled out.
struct ThreadSample
{
    char state = 0;
    quint64 switches = 0;
};

// Reads a small /proc file whole into buffer; its length, or -1.
ssize_t readProcFile(const char *path, char *buffer, size_t size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t total = 0;
    while (size_t(total) < size - 1) {
        const ssize_t got = ::read(fd, buffer + total, size - 1 - size_t(total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        total += got;
    }
    ::close(fd);
    buffer[total] = 0;
    return total;
}

quint64 numberAfter(const char *text, const char *key, bool *found)
{
    const char *at = std::strstr(text, key);
    if (!at) {
        *found = false;
        return 0;
    }
    return std::strtoull(at + std::strlen(key), nullptr, 10);
}

bool sampleThread(pid_t thread, ThreadSample *sample)
{
    char path[64];
    // A thread's status ends with its counts of context switches, after lists (groups, processors,
    // memory nodes) that can run long on a large machine.
    char buffer[16384];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", int(thread));
    if (readProcFile(path, buffer, sizeof buffer) <= 0)
        return false;
    // The name in parentheses may hold anything; the state follows its last ')'.
    const char *end = std::strrchr(buffer, ')');
    if (!end || end[1] != ' ' || end[2] == 0)
        return false;
    sample->state = end[2];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/status", int(thread));
    if (readProcFile(path, buffer, sizeof buffer) <= 0)
        return false;
    bool found = true;
    sample->switches = numberAfter(buffer, "\nvoluntary_ctxt_switches:", &found)
        + numberAfter(buffer, "\nnonvoluntary_ctxt_switches:", &found);
    return found;
}

// A thread seen in state D, and since when with the same count of context switches.
struct StuckThread
{
    pid_t thread = 0;
    quint64 switches = 0;
    qint64 since = 0;
};

// Kept apart from the heap: a thread stuck in a page fault may hold what an allocation needs.
const int MaxStuckThreads = 256;

// Looks at every thread of the process and keeps in stuck (count of them in *stuckCount) those in
// state D, each with since when it has sat there unscheduled. How long the longest of them has;
// -1 when /proc does not show the threads.
qint64 longestStuck(StuckThread *stuck, int *stuckCount, qint64 now)
{
    const int tasks = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0)
        return -1;
    StuckThread seen[MaxStuckThreads];
    int seenCount = 0;
    bool sampled = false;
    alignas(dirent64) char entries[4096];
    forever
    {
        const ssize_t size = ::getdents64(tasks, entries, sizeof entries);
        if (size <= 0)
            break;
        for (ssize_t offset = 0; offset < size;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(entries + offset);
            offset += entry->d_reclen;
            char *end = nullptr;
            const long thread = std::strtol(entry->d_name, &end, 10);
            ThreadSample sample;
            // A thread that ended since the list was read is gone from /proc: nothing to see.
            if (thread <= 0 || *end != 0 || !sampleThread(pid_t(thread), &sample))
                continue;
            sampled = true;
            if (sample.state != 'D' || seenCount == MaxStuckThreads)
                continue;
            StuckThread current = { pid_t(thread), sample.switches, now };
            for (int i = 0; i < *stuckCount; ++i) {
                if (stuck[i].thread == current.thread && stuck[i].switches == current.switches)
                    current.since = stuck[i].since;
            }
            seen[seenCount++] = current;
        }
    }
    ::close(tasks);
    qint64 longest = 0;
    for (int i = 0; i < seenCount; ++i) {
        stuck[i] = seen[i];
        longest = std::max(longest, now - seen[i].since);
    }
    *stuckCount = seenCount;
    // The watchdog's own thread is always there to be seen.
    return sampled ? longest : -1;
}

extern "C" void onStopSignal(int signal)
{
    const int savedErrno = errno;
    ++handlersRunning;
    int none = 0;
    firstReceived.compare_exchange_strong(none, signal);
    if (!stopPickedUp.load())
        ++unansweredStops;
    const int fd = writeEnd.load();
    if (fd >= 0) {
        // Noted before the pipe is written: a reader that takes this byte finds it.
        for (int i = 0; i < StopSignalCount; ++i) {
            quint64 notWaiting = 0;
            if (StopSignalNumbers[i] == signal && waitingSince[i].load() == 0)
                waitingSince[i].compare_exchange_strong(notWaiting, ++arrivals);
        }
        const unsigned char number = static_cast<unsigned char>(signal);
        // The pipe does not block: when it is full, a wake-up is waiting already.
        const ssize_t written = ::write(fd, &number, 1);
        (void)written;
        wakeWatchdog();
    }
    --handlersRunning;
    errno = savedErrno;
}

// Runs with every signal blocked. It reads a stop signal itself only while the signal is still
// waiting for a thread to take it: the main thread is then in a call that only a fatal signal
// ends (a process-directed signal goes to the main thread first and waits there).
void watchdog(int signalFd, int wakeFd)
{
    forever
    {
        pollfd fds[2] = { { signalFd, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            while (::read(signalFd, &info, sizeof info) == ssize_t(sizeof info))
                onStopSignal(int(info.ssi_signo));
        }
        drain(wakeFd);
        if (watchdogQuit.load())
            return;
        if (firstReceived.load() == 0 || stopPickedUp.load())
            continue;

        const qint64 stopSeen = monotonicMilliseconds();
        qint64 stopRepeated = -1;
        StuckThread stuck[MaxStuckThreads];
        int stuckCount = 0;
        forever
        {
            pollfd wake = { wakeFd, POLLIN, 0 };
            ::poll(&wake, 1, SampleIntervalMs);
            drain(wakeFd);
            if (watchdogQuit.load() || stopPickedUp.load())
                break;
            const qint64 now = monotonicMilliseconds();
            if (stopRepeated < 0 && unansweredStops.load() > 1)
                stopRepeated = now;
            if (stopRepeated >= 0 && now - stopRepeated >= StuckSeconds * 1000)
                break;
            qint64 stuckFor = longestStuck(stuck, &stuckCount, now);
            if (stuckFor < 0)
                stuckFor = now - stopSeen;
            if (stuckFor >= StuckSeconds * 1000)
                break;
        }
        if (watchdogQuit.load())
            return;
        if (stopPickedUp.load())
            continue;
        static const char message[] = "Stopped: a step did not answer the stop signal in time. "
                                      "What it left half done is settled at the next start.\n";
        const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
        (void)written;
        ::_exit(3);
    }
}

// Nothing: its being there is what matters (see the constructor).
extern "C" void onBrokenPipe(int) { }

} // namespace

void StopSignals::installHandlers()
{
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Everything else the process waits in goes on waiting; only our own waits look at the pipe.
    action.sa_flags = SA_RESTART;
    for (const int number : StopSignalNumbers) {
        struct sigaction previous = {};
        // A signal that whoever started the process ignores (nohup ignores SIGHUP, a shell
        // SIGINT for a job it runs in the background) was chosen not to stop it: it stays
        // ignored. The handler is installed once and stays: see the destructor.
        if (::sigaction(number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN
            && previous.sa_handler != onStopSignal) {
            ::sigaction(number, &action, nullptr);
        }
    }
}

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    Q_ASSERT(!currentInstance);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readEnd = fds[0];
    // A stop that an earlier instance answered was picked up: the process is ending anyway. Taken
    // before the handler can write to this instance, so that a stop coming now is not counted.
    stopPickedUp.store(firstReceived.load() != 0);
    unansweredStops.store(0);
    // Only what comes to this instance is its to report.
    for (std::atomic<quint64> &since : waitingSince)
        since.store(0);
    writeEnd.store(fds[1]);

    installHandlers();

    // Output that nobody reads any more (a pager that was quit, a `tee` that the same Ctrl-C
    // ended) must not kill a run halfway: a write to it fails instead, and the run goes on to
    // its end or its undo. A handler, not SIG_IGN: the programs the run starts get the default
    // back when they are executed.
    struct sigaction brokenPipe = {};
    brokenPipe.sa_handler = onBrokenPipe;
    sigemptyset(&brokenPipe.sa_mask);
    brokenPipe.sa_flags = SA_RESTART;
    struct sigaction previous = {};
    if (::sigaction(SIGPIPE, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL)
        ::sigaction(SIGPIPE, &brokenPipe, nullptr);

    m_notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::readPipe);
    currentInstance = this;
    m_active = true;
    startWatchdog();
}

void StopSignals::startWatchdog()
{
    sigset_t stopSet;
    sigemptyset(&stopSet);
    for (const int number : StopSignalNumbers)
        sigaddset(&stopSet, number);
    const int signalFd = ::signalfd(-1, &stopSet, SFD_NONBLOCK | SFD_CLOEXEC);
    int wake[2];
    if (signalFd < 0 || ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (signalFd >= 0)
            ::close(signalFd);
        return; // a stop then ends a responsive run only, as before
    }
    m_watchdogSignalFd = signalFd;
    m_watchdogWakeRead = wake[0];
    watchdogQuit.store(false);
    watchdogWakeEnd.store(wake[1]);
    // A stop that came before the handler could wake the watchdog is looked at on its first turn.
    const unsigned char byte = 0;
    const ssize_t written = ::write(wake[1], &byte, 1);
    (void)written;

    // The watchdog takes no signal itself: they stay the main thread's to handle.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        m_watchdog = std::thread(watchdog, signalFd, wake[0]);
    } catch (const std::system_error &) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void StopSignals::stopWatchdog()
{
    if (m_watchdog.joinable()) {
        watchdogQuit.store(true);
        wakeWatchdog();
        m_watchdog.join();
    }
    retireDescriptor(watchdogWakeEnd);
    if (m_watchdogWakeRead >= 0)
        ::close(m_watchdogWakeRead);
    if (m_watchdogSignalFd >= 0)
        ::close(m_watchdogSignalFd);
    m_watchdogWakeRead = m_watchdogSignalFd = -1;
}

StopSignals::~StopSignals()
{
    if (!m_active)
        return;
    // The handlers stay and only note what comes from now on. The instance goes when the run
    // is over and the process ends: a signal then must not end it with its default action, or
    // a run that committed, or was undone to its end, would end as killed instead of with its
    // exit code.
    stopWatchdog();
    delete m_notifier;
    retireDescriptor(writeEnd);
    ::close(readEnd);
    readEnd = -1;
    currentInstance = nullptr;
}

bool StopSignals::isActive() const
{
    return m_active;
}

void StopSignals::readPipe()
{
    // What wakes the reader now, and no more: signals that keep coming (a key held down, a
    // script that sends them in a loop) would otherwise hold this thread here for as long as
    // they come, and the run they ask to stop could never end. What is left in the pipe wakes
    // the loop's next turn.
    unsigned char wakeUps[PIPE_BUF];
    ssize_t count;
    do {
        count = ::read(readEnd, wakeUps, sizeof wakeUps);
    } while (count < 0 && errno == EINTR);

    // A repeat of a signal says nothing new: each kind that is waiting is reported once, in the
    // order the kinds came, however many bytes lie in the pipe before it.
    std::pair<quint64, int> waiting[StopSignalCount];
    int waitingCount = 0;
    for (int i = 0; i < StopSignalCount; ++i) {
        if (const quint64 since = waitingSince[i].exchange(0))
            waiting[waitingCount++] = { since, StopSignalNumbers[i] };
    }
    std::sort(waiting, waiting + waitingCount);
    // The main thread answers: what the stop asks is done from here on, at its own pace (an
    // undo takes what it takes), and the watchdog stands down for good.
    if (firstReceived.load() != 0 && !stopPickedUp.exchange(true))
        wakeWatchdog();
    for (int i = 0; i < waitingCount; ++i)
        emit received(waiting[i].second);
}

void StopSignals::dispatchPending()
{
    if (currentInstance)
        currentInstance->readPipe();
}

bool StopSignals::waitForInput(int fd)
{
    if (firstReceived.load() != 0) {
        dispatchPending();
        return false;
    }
    forever
    {
        pollfd fds[2] = { { fd, POLLIN, 0 }, { readEnd, POLLIN, 0 } };
        const int result = ::poll(fds, currentInstance ? 2 : 1, -1);
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0)
            return true; // the read that follows reports what is wrong
        if (currentInstance && (fds[1].revents & POLLIN)) {
            dispatchPending();
            return false;
        }
        if (fds[0].revents != 0)
            return true;
    }
}

int StopSignals::firstSignal()
{
    return firstReceived.load();
}

QString StopSignals::signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QString::number(signal);
    }
}

} // namespace Nuvex
