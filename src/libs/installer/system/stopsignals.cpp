#include "stopsignals.h"

#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <poll.h>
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

extern "C" void onStopSignal(int signal)
{
    const int savedErrno = errno;
    int none = 0;
    firstReceived.compare_exchange_strong(none, signal);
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
    }
    errno = savedErrno;
}

// Nothing: its being there is what matters (see the constructor).
extern "C" void onBrokenPipe(int) { }

} // namespace

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    Q_ASSERT(!currentInstance);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readEnd = fds[0];
    // Only what comes to this instance is its to report.
    for (std::atomic<quint64> &since : waitingSince)
        since.store(0);
    writeEnd.store(fds[1]);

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
}

StopSignals::~StopSignals()
{
    if (!m_active)
        return;
    // The handlers stay and only note what comes from now on. The instance goes when the run
    // is over and the process ends: a signal then must not end it with its default action, or
    // a run that committed, or was undone to its end, would end as killed instead of with its
    // exit code.
    delete m_notifier;
    const int fd = writeEnd.exchange(-1);
    ::close(fd);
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
