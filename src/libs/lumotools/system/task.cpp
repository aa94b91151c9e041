/*
 * Guards the state of a task: the public slots check the flags and capabilities, hand the work to
 * the subclass's doRun(), doStop(), doPause() or doResume(), and then emit the matching signal.
 * The subclass answers through reportProgress() and ends with reportDone() or reportError(). Once
 * stopped or finished, a task is not started again by run(). Stopping, finishing and a reported
 * error also delete the object later, unless auto-delete is off.
 */
#include "task.h"

#include "installlog.h"

namespace LumoUpdater {

Task::Task(const QString &name, int capabilities, QObject *parent)
    : QObject(parent)
    , m_capabilities(capabilities)
    , m_name(name)
{
}

Task::~Task() = default;

void Task::run()
{
    if (m_started) {
        qCDebug(Nuvex::lcInstallerInstallLog) << "Trying to start an already started task";
        return;
    }
    if (m_finished || m_stopped) {
        qCDebug(Nuvex::lcInstallerInstallLog) << "Trying to start a finished or canceled task";
        return;
    }

    m_stopped = false;
    m_finished = false;
    // The flag and started() come before doRun(), which may do the whole job and call reportDone()
    // before it returns.
    m_started = true;
    emit started();
    reportProgress(0, tr("%1 started").arg(m_name));
    doRun();
}

void Task::stop()
{
    if (!mayRequest(CanStop, StopError, tr("%1 cannot be stopped").arg(m_name),
            "Trying to stop an unstarted task", "Trying to stop a finished or canceled task")) {
        return;
    }

    m_stopped = doStop();
    if (!m_stopped) {
        refuse(StopError, tr("Cannot stop task %1").arg(m_name));
        return;
    }
    m_started = false;
    m_finished = false;
    emit stopped();
    deleteIfAutoDelete();
}

void Task::pause()
{
    if (!mayRequest(CanPause, PauseError, tr("%1 cannot be paused").arg(m_name),
            "Trying to pause an unstarted task", "Trying to pause a finished or canceled task")) {
        return;
    }

    // m_started stays true during a pause, so stop() still gets past mayRequest() for a paused
    // task.
    m_paused = doPause();
    if (!m_paused) {
        refuse(PauseError, tr("Cannot pause task %1").arg(m_name));
        return;
    }
    m_finished = false;
    m_stopped = false;
    emit paused();
}

void Task::resume()
{
    if (!m_paused) {
        qCDebug(Nuvex::lcInstallerInstallLog) << "Trying to resume an unpaused task";
        return;
    }
    if (!doResume()) {
        refuse(ResumeError, tr("Cannot resume task %1").arg(m_name));
        return;
    }
    m_started = true;
    m_paused = false;
    m_finished = false;
    m_stopped = false;
    emit resumed();
}

void Task::reportProgress(int percent, const QString &text)
{
    // A repeated percentage is dropped together with its text: a new text is told only with a new
    // percentage.
    if (m_progress == percent)
        return;
    m_progress = percent;
    m_progressText = text;
    emit progressValue(m_progress);
    emit progressText(m_progressText);
}

void Task::reportError(int code, const QString &text)
{
    refuse(code, text);
    deleteIfAutoDelete();
}

void Task::reportError(const QString &text)
{
    reportError(TaskError, text);
}

void Task::reportDone()
{
    reportProgress(100, tr("%1 done").arg(m_name));
    m_finished = true;
    m_started = false;
    m_paused = false;
    m_stopped = false;
    m_error = NoError;
    m_errorString.clear();
    emit finished();
    deleteIfAutoDelete();
}

bool Task::mayRequest(int capability, int code, const QString &missingCapability,
    const char *unstarted, const char *ended)
{
    // A missing capability is emitted as an error; a request in the wrong state is only logged.
    if (!(m_capabilities & capability)) {
        refuse(code, missingCapability);
        return false;
    }
    if (!m_started) {
        qCDebug(Nuvex::lcInstallerInstallLog) << unstarted;
        return false;
    }
    if (m_finished || m_stopped) {
        qCDebug(Nuvex::lcInstallerInstallLog) << ended;
        return false;
    }
    return true;
}

void Task::refuse(int code, const QString &text)
{
    m_error = code;
    m_errorString = text;
    emit error(code, text);
}

void Task::deleteIfAutoDelete()
{
    // Deferred, because the subclass code or slot that led here is still running inside this
    // object.
    if (m_autoDelete)
        deleteLater();
}

} // namespace LumoUpdater
