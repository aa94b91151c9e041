#pragma once

#include <QObject>
#include <QProcess>
#include <QVariantList>

#include <mutex>

namespace Nuvex {

// Records the signals of a process in the privileged server until its client fetches them
// ("GetQProcessSignals"). Each record is the signal's name followed by its values, in one flat
// list; a record is appended whole, under the lock, so a fetch never sees half of one.
//
// The receiver is a child of the process it watches and goes with it.
class QProcessSignalReceiver : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QProcessSignalReceiver)

public:
    explicit QProcessSignalReceiver(QProcess *process);
    ~QProcessSignalReceiver() override;

    // The records so far; the list is empty afterwards, so each record is delivered once.
    QVariantList takeSignals();
    void clear();

private slots:
    void onBytesWritten(qlonglong count);
    void onAboutToClose();
    void onReadChannelFinished();
    void onError(QProcess::ProcessError error);
    void onReadyReadStandardOutput();
    void onReadyReadStandardError();
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onReadyRead();
    void onStarted();
    void onStateChanged(QProcess::ProcessState newState);

private:
    void record(const QVariantList &values);

    std::mutex m_lock;
    QVariantList m_receivedSignals;
};

} // namespace Nuvex
