/*
 * Turns the signals of a QProcess into records in one flat list that a client fetches in batches.
 * Each slot passes its signal's name and values to record(), or to recordNotice() when the signal
 * only says that output has arrived. takeSignals() hands over the whole list and lets the notices
 * be recorded anew. One mutex guards the list and the set of pending notices, which must change
 * together.
 */
#include "qprocesssignalreceiver.h"

#include "protocol.h"

namespace Nuvex {

QProcessSignalReceiver::QProcessSignalReceiver(QProcess *process)
    : QObject(process)
{
    connect(process, &QIODevice::bytesWritten, this, &QProcessSignalReceiver::onBytesWritten);
    connect(process, &QIODevice::aboutToClose, this, &QProcessSignalReceiver::onAboutToClose);
    connect(process, &QIODevice::readChannelFinished, this,
        &QProcessSignalReceiver::onReadChannelFinished);
    connect(process, &QProcess::errorOccurred, this, &QProcessSignalReceiver::onError);
    connect(process, &QProcess::readyReadStandardOutput, this,
        &QProcessSignalReceiver::onReadyReadStandardOutput);
    connect(process, &QProcess::readyReadStandardError, this,
        &QProcessSignalReceiver::onReadyReadStandardError);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        &QProcessSignalReceiver::onFinished);
    connect(process, &QIODevice::readyRead, this, &QProcessSignalReceiver::onReadyRead);
    connect(process, &QProcess::started, this, &QProcessSignalReceiver::onStarted);
    connect(process, &QProcess::stateChanged, this, &QProcessSignalReceiver::onStateChanged);
}

QProcessSignalReceiver::~QProcessSignalReceiver() = default;

QVariantList QProcessSignalReceiver::takeSignals()
{
    std::lock_guard<std::mutex> lock(m_lock);
    QVariantList taken;
    taken.swap(m_receivedSignals);
    // The notices leave with the list, so their names are freed under the same lock; a name left
    // here would keep the next arrival of output from being recorded.
    m_pendingNotices.clear();
    return taken;
}

void QProcessSignalReceiver::clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_receivedSignals.clear();
    m_pendingNotices.clear();
}

void QProcessSignalReceiver::record(const QVariantList &values)
{
    // Appending a list to a QVariantList adds its elements, not a nested list, so a name and its
    // values lie side by side as the client reads them.
    std::lock_guard<std::mutex> lock(m_lock);
    m_receivedSignals.append(values);
}

void QProcessSignalReceiver::recordNotice(const QString &name)
{
    // Between two fetches a name enters once, at the place of its first arrival: readyRead,
    // bytesWritten 5, readyRead is kept as readyRead, bytesWritten, 5.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_pendingNotices.contains(name))
        return;
    m_pendingNotices.insert(name);
    m_receivedSignals.append(name);
}

void QProcessSignalReceiver::onBytesWritten(qlonglong count)
{
    record({ QString(Protocol::QProcessSignalBytesWritten), QVariant(qint64(count)) });
}

void QProcessSignalReceiver::onAboutToClose()
{
    record({ QString(Protocol::QProcessSignalAboutToClose) });
}

void QProcessSignalReceiver::onReadChannelFinished()
{
    record({ QString(Protocol::QProcessSignalReadChannelFinished) });
}

void QProcessSignalReceiver::onError(QProcess::ProcessError error)
{
    record({ QString(Protocol::QProcessSignalError), QVariant(int(error)) });
}

void QProcessSignalReceiver::onReadyReadStandardOutput()
{
    recordNotice(Protocol::QProcessSignalReadyReadStandardOutput);
}

void QProcessSignalReceiver::onReadyReadStandardError()
{
    recordNotice(Protocol::QProcessSignalReadyReadStandardError);
}

void QProcessSignalReceiver::onFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // The client takes the exit code first, then the status, and counts on exactly two values: a
    // normal exit with code 3 adds the name, 3 and 0.
    record({ QString(Protocol::QProcessSignalFinished), QVariant(exitCode),
        QVariant(int(exitStatus)) });
}

void QProcessSignalReceiver::onReadyRead()
{
    recordNotice(Protocol::QProcessSignalReadyRead);
}

void QProcessSignalReceiver::onStarted()
{
    record({ QString(Protocol::QProcessSignalStarted) });
}

void QProcessSignalReceiver::onStateChanged(QProcess::ProcessState newState)
{
    record({ QString(Protocol::QProcessSignalStateChanged), QVariant(int(newState)) });
}

} // namespace Nuvex
