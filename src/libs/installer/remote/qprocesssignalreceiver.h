#pragma once

#include <QObject>
#include <QProcess>
#include <QSet>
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
    // A notice that new output is there needs no second record while the first is not fetched:
    // the client reads all the output there is when it acts on the first. A program that writes
    // without pause while its client does not fetch would otherwise grow the list without end.
    void recordNotice(const QString &name);

    std::mutex m_lock;
    QVariantList m_receivedSignals;
    QSet<QString> m_pendingNotices;
};

} // namespace Nuvex
