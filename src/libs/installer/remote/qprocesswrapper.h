#pragma once

#include "remoteobject.h"

#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include <mutex>
#include <shared_mutex>

namespace Nuvex {

// The library's process object. While the privileged client is active, every call runs on a
// process inside the privileged server, so that a program started with administrator rights is
// a child of the server; otherwise on a process of its own. Programs are always started from a
// program path and an argument list, never through a shell.
//
// The signals of a server process reach this object through a poll every 250 ms on the thread
// that made it, and after each forwarded wait: a caller on a thread without an event loop waits
// with waitForStarted()/waitForFinished() and gets the signals there.
class QProcessWrapper : public RemoteObject
{
    Q_OBJECT

public:
    enum ProcessState {
        NotRunning = QProcess::NotRunning,
        Starting = QProcess::Starting,
        Running = QProcess::Running
    };

    enum ProcessChannelMode {
        SeparateChannels = QProcess::SeparateChannels,
        MergedChannels = QProcess::MergedChannels,
        ForwardedChannels = QProcess::ForwardedChannels,
        ForwardedOutputChannel = QProcess::ForwardedOutputChannel,
        ForwardedErrorChannel = QProcess::ForwardedErrorChannel
    };

    explicit QProcessWrapper(QObject *parent = nullptr);
    ~QProcessWrapper() override;

    void start(const QString &program, const QStringList &arguments,
        QIODevice::OpenMode mode = QIODevice::ReadWrite);
    bool waitForStarted(int msecs = 30000);
    bool waitForFinished(int msecs = 30000);

    ProcessState state() const;
    int exitCode() const;
    QProcess::ExitStatus exitStatus() const;
    QString errorString() const;

    qint64 write(const QByteArray &data);
    void closeWriteChannel();
    QByteArray readAll();
    QByteArray readAllStandardOutput();
    QByteArray readAllStandardError();

    void setProcessChannelMode(ProcessChannelMode mode);
    void setEnvironment(const QStringList &environment);
    void setWorkingDirectory(const QString &directory);

    void terminate();
    void kill();

    static bool startDetached(const QString &program, const QStringList &arguments,
        const QString &workingDirectory, qint64 *pid = nullptr);
    static bool startDetached(const QString &program, const QStringList &arguments);

public slots:
    void cancel();

signals:
    void bytesWritten(qint64 bytes);
    void aboutToClose();
    void readChannelFinished();
    void error(QProcess::ProcessError error);
    void readyReadStandardOutput();
    void readyReadStandardError();
    void finished(int exitCode, QProcess::ExitStatus exitStatus);
    void readyRead();
    void started();
    void stateChanged(QProcess::ProcessState newState);

private slots:
    void processSignals();

private:
    Q_DISABLE_COPY(QProcessWrapper)

    // True when the call is to go to the server: connects (and makes the server's process) on
    // the first call, and again after the connection broke.
    bool isForwarded() const;
    // One exchange with the server under the write lock, so that it never interleaves with
    // another one on this object's connection.
    template <typename T = void, typename... Args>
    T forward(const QString &command, const Args &...arguments) const
    {
        std::unique_lock<std::shared_mutex> lock(m_lock);
        return callRemoteMethod<T>(command, arguments...);
    }
    void emitPendingSignals();

    QTimer m_timer;
    QProcess m_process;
    // Serialises exchanges with the privileged server; unused while every call runs locally.
    mutable std::shared_mutex m_lock;
    // Records fetched from the server and not yet emitted; a slot that waits again while they
    // are emitted appends to them instead of overtaking them.
    QVariantList m_pendingSignals;
    bool m_emitting = false;
};

} // namespace Nuvex
