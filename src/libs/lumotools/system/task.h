#pragma once

#include <QObject>

namespace LumoUpdater {

// A named unit of work with run, stop, pause and resume requests, guarded by what the task
// can do and by the state it is in. Progress is a percentage with a text.
class Task : public QObject
{
    Q_OBJECT

public:
    enum Capability { NoCapability = 0, CanPause = 1, CanStop = 2 };

    // 2 pause refused or failed, 3 resume failed, 4 stop refused or failed, 5 reported by the
    // task itself.
    enum ErrorCode { NoError = 0, PauseError = 2, ResumeError = 3, StopError = 4, TaskError = 5 };

    Task(const QString &name, int capabilities = NoCapability, QObject *parent = nullptr);
    ~Task() override;

    QString name() const { return m_name; }
    int capabilities() const { return m_capabilities; }

    QString errorString() const { return m_errorString; }

    bool isStarted() const { return m_started; }
    bool isFinished() const { return m_finished; }
    bool isPaused() const { return m_paused; }
    bool isStopped() const { return m_stopped; }

    void setAutoDelete(bool autoDelete) { m_autoDelete = autoDelete; }

public Q_SLOTS:
    void run();
    void stop();
    void pause();
    void resume();

Q_SIGNALS:
    void error(int code, const QString &errorText);
    void progressValue(int percent);
    void progressText(const QString &progressText);
    void started();
    void paused();
    void resumed();
    void stopped();
    void finished();

protected:
    virtual void doRun() = 0;
    virtual bool doStop() = 0;
    virtual bool doPause() = 0;
    virtual bool doResume() = 0;

    void reportProgress(int percent, const QString &text);
    void reportError(int code, const QString &text);
    void reportError(const QString &text);
    void reportDone();

private:
    // Stop and pause need their capability and a running task.
    bool mayRequest(int capability, int code, const QString &missingCapability,
        const char *unstarted, const char *ended);
    // A refused request leaves the task as it was: it is reported, never deleted.
    void refuse(int code, const QString &text);
    void deleteIfAutoDelete();

    int m_capabilities;
    QString m_name;
    int m_error = NoError;
    QString m_errorString;
    bool m_started = false;
    bool m_finished = false;
    bool m_paused = false;
    bool m_stopped = false;
    int m_progress = 0;
    QString m_progressText;
    bool m_autoDelete = true;
};

} // namespace LumoUpdater
