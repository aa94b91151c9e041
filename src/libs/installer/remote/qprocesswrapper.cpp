#include "qprocesswrapper.h"

#include "installer/system/utils.h"

#include <QDir>

namespace Nuvex {

QProcessWrapper::QProcessWrapper(QObject *parent)
    : QObject(parent)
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

void QProcessWrapper::start(
    const QString &program, const QStringList &arguments, QIODevice::OpenMode mode)
{
    m_process.start(program, arguments, mode);
}

bool QProcessWrapper::waitForStarted(int msecs)
{
    return m_process.waitForStarted(msecs);
}

bool QProcessWrapper::waitForFinished(int msecs)
{
    return m_process.waitForFinished(msecs);
}

QProcessWrapper::ProcessState QProcessWrapper::state() const
{
    return ProcessState(m_process.state());
}

int QProcessWrapper::exitCode() const
{
    return m_process.exitCode();
}

QProcess::ExitStatus QProcessWrapper::exitStatus() const
{
    return m_process.exitStatus();
}

QString QProcessWrapper::errorString() const
{
    return m_process.errorString();
}

qint64 QProcessWrapper::write(const QByteArray &data)
{
    return m_process.write(data);
}

void QProcessWrapper::closeWriteChannel()
{
    m_process.closeWriteChannel();
}

QByteArray QProcessWrapper::readAll()
{
    return m_process.readAll();
}

QByteArray QProcessWrapper::readAllStandardOutput()
{
    return m_process.readAllStandardOutput();
}

QByteArray QProcessWrapper::readAllStandardError()
{
    return m_process.readAllStandardError();
}

void QProcessWrapper::setProcessChannelMode(ProcessChannelMode mode)
{
    m_process.setProcessChannelMode(QProcess::ProcessChannelMode(mode));
}

void QProcessWrapper::setEnvironment(const QStringList &environment)
{
    m_process.setEnvironment(environment);
}

void QProcessWrapper::setWorkingDirectory(const QString &directory)
{
    m_process.setWorkingDirectory(directory);
}

void QProcessWrapper::terminate()
{
    m_process.terminate();
}

void QProcessWrapper::kill()
{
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
    return Nuvex::startDetached(program, arguments, workingDirectory, pid);
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments)
{
    return startDetached(program, arguments, QDir::currentPath());
}

void QProcessWrapper::processSignals()
{
    // Signals of a process in the privileged server are fetched here; a local process delivers
    // its own signals through the connections made in the constructor.
}

} // namespace Nuvex
