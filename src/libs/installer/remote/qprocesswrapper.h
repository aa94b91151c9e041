#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <shared_mutex>

namespace Nuvex {

// The library's process object. Every call runs on a process of its own here; while the
// privileged channel is connected, the same calls are meant to run inside the privileged server
// so that a program started with administrator rights is a child of the server. Programs are
// always started from a program path and an argument list, never through a shell.
class QProcessWrapper : public QObject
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

    QTimer m_timer;
    QProcess m_process;
    // Serialises exchanges with the privileged server; unused while every call runs locally.
    mutable std::shared_mutex m_lock;
};

} // namespace Nuvex
