#include "qprocesswrapper.h"

#include "programenvironment.h"
#include "protocol.h"

#include "installer/system/detachedstart.h"
#include "installer/system/globals.h"

#include <QDir>
#include <QPointer>
#include <QScopeGuard>

namespace Nuvex {

namespace {

// Values from the server become the toolkit's enums only when they are of them.
QProcessWrapper::ProcessState toProcessState(qint32 value)
{
    return value >= QProcess::NotRunning && value <= QProcess::Running
        ? QProcessWrapper::ProcessState(value)
        : QProcessWrapper::NotRunning;
}

QProcess::ExitStatus toExitStatus(qint32 value)
{
    return value == QProcess::CrashExit ? QProcess::CrashExit : QProcess::NormalExit;
}

QProcess::ProcessError toProcessError(int value)
{
    return value >= QProcess::FailedToStart && value <= QProcess::UnknownError
        ? QProcess::ProcessError(value)
        : QProcess::UnknownError;
}

} // namespace

QProcessWrapper::QProcessWrapper(QObject *parent)
    : RemoteObject(Protocol::QProcess, parent)
{
    qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");
    qRegisterMetaType<QProcess::ProcessError>("QProcess::ProcessError");
    qRegisterMetaType<QProcess::ProcessState>("QProcess::ProcessState");

    m_timer.setInterval(250);
    connect(&m_timer, &QTimer::timeout, this, &QProcessWrapper::processSignals);
    m_timer.start();

    connect(&m_process, &QIODevice::bytesWritten, this, &QProcessWrapper::bytesWritten);
    connect(&m_process, &QIODevice::aboutToClose, this, &QProcessWrapper::aboutToClose);
    connect(
        &m_process, &QIODevice::readChannelFinished, this, &QProcessWrapper::readChannelFinished);
    connect(&m_process, &QProcess::errorOccurred, this, &QProcessWrapper::error);
    connect(&m_process, &QProcess::readyReadStandardOutput, this,
        &QProcessWrapper::readyReadStandardOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this,
        &QProcessWrapper::readyReadStandardError);
    connect(&m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        &QProcessWrapper::finished);
    connect(&m_process, &QIODevice::readyRead, this, &QProcessWrapper::readyRead);
    connect(&m_process, &QProcess::started, this, &QProcessWrapper::started);
    connect(&m_process, &QProcess::stateChanged, this, &QProcessWrapper::stateChanged);
}

QProcessWrapper::~QProcessWrapper()
{
    m_timer.stop();
}

bool QProcessWrapper::isForwarded() const
{
    // Connecting changes only the connection, not what the caller sees of the process.
    return const_cast<QProcessWrapper *>(this)->connectToServer();
}

void QProcessWrapper::start(
    const QString &program, const QStringList &arguments, QIODevice::OpenMode mode)
{
    if (isForwarded())
        forward(Protocol::QProcessStart3Arg, program, arguments, qint32(mode));
    else
        m_process.start(program, arguments, mode);
}

bool QProcessWrapper::waitForStarted(int msecs)
{
    if (!isForwarded())
        return m_process.waitForStarted(msecs);
    const bool result = forward<bool>(Protocol::QProcessWaitForStarted, qint32(msecs));
    // A local wait emits the process's signals as it goes; so does this one, at its end.
    processSignals();
    return result;
}

bool QProcessWrapper::waitForFinished(int msecs)
{
    if (!isForwarded())
        return m_process.waitForFinished(msecs);
    const bool result = forward<bool>(Protocol::QProcessWaitForFinished, qint32(msecs));
    processSignals();
    return result;
}

QProcessWrapper::ProcessState QProcessWrapper::state() const
{
    if (isForwarded())
        return toProcessState(forward<qint32>(Protocol::QProcessState));
    return ProcessState(m_process.state());
}

int QProcessWrapper::exitCode() const
{
    if (isForwarded())
        return forward<qint32>(Protocol::QProcessExitCode);
    return m_process.exitCode();
}

QProcess::ExitStatus QProcessWrapper::exitStatus() const
{
    if (isForwarded())
        return toExitStatus(forward<qint32>(Protocol::QProcessExitStatus));
    return m_process.exitStatus();
}

QString QProcessWrapper::errorString() const
{
    if (isForwarded())
        return forward<QString>(Protocol::QProcessErrorString);
    return m_process.errorString();
}

qint64 QProcessWrapper::write(const QByteArray &data)
{
    if (isForwarded())
        return forward<qint64>(Protocol::QProcessWrite, data);
    return m_process.write(data);
}

void QProcessWrapper::closeWriteChannel()
{
    if (isForwarded())
        forward(Protocol::QProcessCloseWriteChannel);
    else
        m_process.closeWriteChannel();
}

QByteArray QProcessWrapper::readAll()
{
    if (isForwarded())
        return forward<QByteArray>(Protocol::QProcessReadAll);
    return m_process.readAll();
}

QByteArray QProcessWrapper::readAllStandardOutput()
{
    if (isForwarded())
        return forward<QByteArray>(Protocol::QProcessReadAllStandardOutput);
    return m_process.readAllStandardOutput();
}

QByteArray QProcessWrapper::readAllStandardError()
{
    if (isForwarded())
        return forward<QByteArray>(Protocol::QProcessReadAllStandardError);
    return m_process.readAllStandardError();
}

void QProcessWrapper::setProcessChannelMode(ProcessChannelMode mode)
{
    if (isForwarded())
        forward(Protocol::QProcessSetProcessChannelMode, qint32(mode));
    else
        m_process.setProcessChannelMode(QProcess::ProcessChannelMode(mode));
}

void QProcessWrapper::setEnvironment(const QStringList &environment)
{
    // A program of the server's runs with rights: it gets no more of the user's environment
    // than the locale and what the run set.
    if (isForwarded())
        forward(Protocol::QProcessSetEnvironment, environmentForServer(environment));
    else
        m_process.setEnvironment(environment);
}

void QProcessWrapper::setWorkingDirectory(const QString &directory)
{
    if (isForwarded())
        forward(Protocol::QProcessSetWorkingDirectory, directory);
    else
        m_process.setWorkingDirectory(directory);
}

void QProcessWrapper::terminate()
{
    if (isForwarded())
        forward(Protocol::QProcessTerminate);
    else
        m_process.terminate();
}

void QProcessWrapper::kill()
{
    if (isForwarded())
        forward(Protocol::QProcessKill);
    else
        m_process.kill();
}

void QProcessWrapper::cancel()
{
    if (state() == Running)
        terminate();
    if (!waitForFinished(10000))
        kill();
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments,
    const QString &workingDirectory, qint64 *pid)
{
    // A wrapper of its own: its connection ends when it goes, and it shares no lock.
    QProcessWrapper wrapper;
    if (!wrapper.connectToServer())
        return Nuvex::startDetached(program, arguments, workingDirectory, pid);

    const QPair<bool, qint64> result = wrapper.callRemoteMethod<QPair<bool, qint64>>(
        Protocol::QProcessStartDetached, program, arguments, workingDirectory);
    if (pid)
        *pid = result.second;
    wrapper.processSignals();
    return result.first;
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments)
{
    return startDetached(program, arguments, QDir::currentPath());
}

void QProcessWrapper::processSignals()
{
    // A local process delivers its own signals through the connections made in the
    // constructor; the poll never connects.
    if (!isConnectedToServer())
        return;
    {
        // A forwarded call is under way: the records wait on the server for the next time.
        std::shared_lock<std::shared_mutex> lock(m_lock, std::try_to_lock);
        if (!lock.owns_lock())
            return;
        try {
            m_pendingSignals.append(callRemoteMethod<QVariantList>(Protocol::GetQProcessSignals));
        } catch (const Error &error) {
            // Runs from a timer: nothing above it could handle the error. The next time-out
            // finds the connection closed.
            qCWarning(lcServer).noquote()
                << "Cannot fetch the signals of a process in the privileged server:"
                << error.message();
            return;
        }
    }
    // The lock is free again: receivers connected directly call back into this object.
    emitPendingSignals();
}

void QProcessWrapper::emitPendingSignals()
{
    if (m_emitting)
        return; // the emission further up the stack goes on with the records in order
    m_emitting = true;
    // A receiver may delete this object; nothing of it is touched after that.
    const QPointer<QProcessWrapper> alive(this);
    // A receiver may also throw to its caller; the records after its signal wait for the next
    // emission, which must not find this one still under way.
    const auto done = qScopeGuard([&alive]() {
        if (alive)
            alive->m_emitting = false;
    });
    const auto take = [this]() { return m_pendingSignals.takeFirst(); };
    while (!m_pendingSignals.isEmpty()) {
        const QString name = take().toString();
        int valueCount = 0;
        if (name == Protocol::QProcessSignalBytesWritten || name == Protocol::QProcessSignalError
            || name == Protocol::QProcessSignalStateChanged) {
            valueCount = 1;
        } else if (name == Protocol::QProcessSignalFinished) {
            valueCount = 2;
        }
        if (m_pendingSignals.size() < valueCount) {
            m_pendingSignals.clear();
            break;
        }

        if (name == Protocol::QProcessSignalBytesWritten) {
            emit bytesWritten(take().toLongLong());
        } else if (name == Protocol::QProcessSignalAboutToClose) {
            emit aboutToClose();
        } else if (name == Protocol::QProcessSignalReadChannelFinished) {
            emit readChannelFinished();
        } else if (name == Protocol::QProcessSignalError) {
            emit error(toProcessError(take().toInt()));
        } else if (name == Protocol::QProcessSignalReadyReadStandardOutput) {
            emit readyReadStandardOutput();
        } else if (name == Protocol::QProcessSignalReadyReadStandardError) {
            emit readyReadStandardError();
        } else if (name == Protocol::QProcessSignalFinished) {
            const int code = take().toInt();
            emit finished(code, toExitStatus(take().toInt()));
        } else if (name == Protocol::QProcessSignalReadyRead) {
            emit readyRead();
        } else if (name == Protocol::QProcessSignalStarted) {
            emit started();
        } else if (name == Protocol::QProcessSignalStateChanged) {
            const int state = take().toInt();
            emit stateChanged(QProcess::ProcessState(toProcessState(state)));
        }
        // Any other name is dropped alone; the records after it still count.
        if (!alive)
            return;
    }
}

} // namespace Nuvex
