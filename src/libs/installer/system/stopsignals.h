#pragma once

#include <QObject>

#include <thread>

QT_BEGIN_NAMESPACE
class QSocketNotifier;
QT_END_NAMESPACE

namespace Nuvex {

// The signals that ask a run to stop: SIGINT (Ctrl-C on the terminal), SIGTERM (kill, a
// shutdown) and SIGHUP (the terminal went away). A run treats them as its Cancel button.
//
// The handler itself only notes the signal and writes its number into a pipe: nothing else is
// safe there. The main thread learns of it from the pipe, through its event loop (received()),
// or at once where it blocks without a loop (waitForInput) or is about to tell a failure from a
// cancel (dispatchPending). When the main thread has not picked up the first stop while a thread
// of the process sits in a call that only a fatal signal ends (a stat on a mount that never
// answers: state D, not scheduled for a few seconds), a watchdog thread ends the process with exit
// code 3; the run's journal, left as it is, is settled at the next start. So it does a few seconds
// after a second stop that finds the first not picked up yet, and, where /proc does not show the
// threads, a few seconds after the first. A run that is busy, or waits for a program to end, is
// otherwise left to pick the stop up when it comes back.
class StopSignals : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(StopSignals)

public:
    // Installs the handlers for the whole process; there is one instance at a time. A signal
    // that the process was started ignoring stays ignored. SIGPIPE no longer ends the process
    // either: a write to an output without a reader fails instead. The handlers outlive the
    // instance: once it has gone, a stop signal is only noted (the process is ending with its run's
    // exit code).
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // Installs the handlers alone: a stop signal is only noted (firstSignal()) until an
    // instance is there to report it. The first thing the program does, so that a stop while
    // it starts does not end it at once with the signal's default action; each part of the
    // start that could act on a stop looks for one noted before it.
    static void installHandlers();

    // False when the handlers could not be installed (the signals then end the process as
    // before).
    bool isActive() const;

    // Emits received() on the instance for the stop signals that arrived and were not reported
    // yet, once for each kind of signal among them; nothing without an instance. Main thread
    // only.
    static void dispatchPending();
    // Blocks until fd can be read (or has ended) or a stop signal arrives. False when a stop
    // signal arrived, now or before: it has been reported then, and the caller must not wait for
    // input any more.
    static bool waitForInput(int fd);
    // The first stop signal the process received while an instance was installed; 0 for none.
    static int firstSignal();
    // "SIGINT", "SIGTERM", "SIGHUP" (or the number).
    static QString signalName(int signal);

signals:
    void received(int signal);

private:
    void readPipe();
    void startWatchdog();
    void stopWatchdog();

    std::thread m_watchdog;
    int m_watchdogSignalFd = -1;
    int m_watchdogWakeRead = -1;

    QSocketNotifier *m_notifier = nullptr;
    bool m_active = false;
};

} // namespace Nuvex
