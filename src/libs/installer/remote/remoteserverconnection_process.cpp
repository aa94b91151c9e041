// The process family of the privileged server: one process per connection, made by "Create",
// driven by the "QProcess::" commands, its signals recorded until the client fetches them.

#include "peervalues.h"
#include "programenvironment.h"
#include "protocol.h"
#include "qprocesssignalreceiver.h"
#include "remoteserverconnection.h"

#include "installer/system/detachedstart.h"
#include "installer/system/globals.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>

#include <atomic>

namespace Nuvex {

namespace {

// The server's standard input is not the programs' to read (in same-user mode it is the file
// the key came from): a program started without a write channel reads from the null device.
void keepServerInput(QProcess *process, QIODevice::OpenMode mode)
{
    if (!(mode & QIODevice::WriteOnly))
        process->setStandardInputFile(QProcess::nullDevice());
}

bool isChannelMode(qint32 mode)
{
    return mode >= QProcess::SeparateChannels && mode <= QProcess::ForwardedErrorChannel;
}

bool isReadChannel(qint32 channel)
{
    return channel == QProcess::StandardOutput || channel == QProcess::StandardError;
}

// A wait of the process toolkit, cut into slices so that a client that has gone, or a server
// that shuts down, is noticed: the connection then ends instead of waiting for a program that
// may never end.
template <typename Wait>
bool waitWhileConnected(
    QLocalSocket *socket, qint32 msecs, const std::atomic<bool> &closing, Wait wait)
{
    static const int Slice = Protocol::RequestPollInterval;
    QElapsedTimer timer;
    timer.start();
    forever
    {
        const qint64 left = msecs < 0 ? Slice : msecs - timer.elapsed();
        if (wait(int(qBound<qint64>(0, left, Slice))))
            return true;
        if (msecs >= 0 && timer.elapsed() >= msecs)
            return false;
        // Only looks: a request that arrived meanwhile stays in the socket's buffer.
        socket->waitForReadyRead(0);
        if (socket->state() != QLocalSocket::ConnectedState || closing)
            return false;
    }
}

// Output the client has not fetched stays in the server. More of it than one reply can carry can
// never be fetched: a program that writes on while its client does not read is stopped there,
// rather than growing the server without end.
void boundUnfetchedOutput(QProcess *process)
{
    if (process->state() == QProcess::NotRunning)
        return;
    const QProcess::ProcessChannel current = process->readChannel();
    qint64 unfetched = 0;
    for (const QProcess::ProcessChannel channel :
        { QProcess::StandardOutput, QProcess::StandardError }) {
        process->setReadChannel(channel);
        unfetched = qMax(unfetched, process->bytesAvailable());
    }
    process->setReadChannel(current);
    if (unfetched < Protocol::MaxPacketLength)
        return;
    qCWarning(lcServer).noquote() << "Stopping the program" << process->program()
                                  << "with more output than its client can fetch in one reply.";
    process->kill();
}

} // namespace

void RemoteServerConnection::createProcess()
{
    destroyProcess();
    m_process = std::make_unique<QProcess>();
    // Never the server's own environment, nor the client's as it stands.
    m_process->setProcessEnvironment(serverProgramEnvironment());
    m_signalReceiver = new QProcessSignalReceiver(m_process.get());
    m_startNotWaitedFor = false;
    m_finishNotWaitedFor = false;
    // This thread runs the process's events between two requests, where a caller of the
    // toolkit's process runs none between its start and its wait: a program may have started and
    // ended before the wait for it arrives, and the wait must still report that.
    QObject::connect(m_process.get(), &QProcess::started, m_process.get(),
        [this]() { m_startNotWaitedFor = true; });
    QObject::connect(m_process.get(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
        m_process.get(), [this]() { m_finishNotWaitedFor = true; });
    QProcess *process = m_process.get();
    for (const auto signal :
        { &QProcess::readyReadStandardOutput, &QProcess::readyReadStandardError })
        QObject::connect(process, signal, process, [process]() { boundUnfetchedOutput(process); });
}

void RemoteServerConnection::destroyProcess()
{
    if (!m_process)
        return;
    m_signalReceiver->clear();
    m_signalReceiver = nullptr;
    // A program still running has no client any more: the process object stops it as it goes.
    m_process.reset();
}

void RemoteServerConnection::sendProcessSignals(QLocalSocket *socket)
{
    // Without a process there are no signals, and nothing is sent.
    if (!m_signalReceiver)
        return;
    sendData(socket, m_signalReceiver->takeSignals());
}

void RemoteServerConnection::forgetUnwaitedEnds(QProcess *process)
{
    // A start that the toolkit refuses (the program still runs) changes nothing.
    if (process->state() != QProcess::NotRunning)
        return;
    m_startNotWaitedFor = false;
    m_finishNotWaitedFor = false;
}

RemoteServerConnection::Next RemoteServerConnection::handleQProcess(
    QLocalSocket *socket, const QString &command, QDataStream *stream)
{
    // The one command that needs no process of the connection.
    if (command == Protocol::QProcessStartDetached) {
        QString program;
        QStringList arguments;
        QString workingDirectory;
        if (!PeerValues::readAll(*stream, program, arguments, workingDirectory))
            return Next::Serve; // the stream check closes the connection
        // Never the server's own standard input (see keepServerInput): the null device.
        qint64 pid = -1;
        const QStringList environment = serverProgramEnvironment().toStringList();
        const bool started = startDetached(program, arguments, workingDirectory, &pid,
            QProcess::nullDevice(), nullptr, &environment);
        sendData(socket, qMakePair(started, pid));
        return Next::Serve;
    }

    QProcess *process = m_process.get();
    if (!process) {
        // Nothing to act on: no action and no reply.
        skipArguments(stream);
        return Next::Serve;
    }

    if (command == Protocol::QProcessCloseWriteChannel) {
        process->closeWriteChannel();
    } else if (command == Protocol::QProcessExitCode) {
        sendData(socket, qint32(process->exitCode()));
    } else if (command == Protocol::QProcessExitStatus) {
        sendData(socket, qint32(process->exitStatus()));
    } else if (command == Protocol::QProcessKill) {
        process->kill();
    } else if (command == Protocol::QProcessReadAll) {
        sendData(socket, process->readAll());
    } else if (command == Protocol::QProcessReadAllStandardOutput) {
        sendData(socket, process->readAllStandardOutput());
    } else if (command == Protocol::QProcessReadAllStandardError) {
        sendData(socket, process->readAllStandardError());
    } else if (command == Protocol::QProcessSetWorkingDirectory) {
        QString directory;
        *stream >> directory;
        if (stream->status() == QDataStream::Ok)
            process->setWorkingDirectory(directory);
    } else if (command == Protocol::QProcessSetEnvironment) {
        QStringList environment;
        if (PeerValues::readAll(*stream, environment))
            process->setProcessEnvironment(serverProgramEnvironment(environment));
    } else if (command == Protocol::QProcessEnvironment) {
        sendData(socket, process->environment());
    } else if (command == Protocol::QProcessStart3Arg) {
        QString program;
        QStringList arguments;
        qint32 mode = 0;
        if (PeerValues::readAll(*stream, program, arguments, mode)) {
            forgetUnwaitedEnds(process);
            keepServerInput(process, QIODevice::OpenMode(mode));
            process->start(program, arguments, QIODevice::OpenMode(mode));
        }
    } else if (command == Protocol::QProcessStart2Arg) {
        QString commandLine;
        qint32 mode = 0;
        *stream >> commandLine >> mode;
        if (stream->status() == QDataStream::Ok) {
            // Split as the toolkit splits a command line; no shell sees it.
            QStringList arguments = QProcess::splitCommand(commandLine);
            const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
            forgetUnwaitedEnds(process);
            keepServerInput(process, QIODevice::OpenMode(mode));
            process->start(program, arguments, QIODevice::OpenMode(mode));
        }
    } else if (command == Protocol::QProcessState) {
        sendData(socket, qint32(process->state()));
    } else if (command == Protocol::QProcessTerminate) {
        process->terminate();
    } else if (command == Protocol::QProcessWaitForFinished) {
        qint32 msecs = 0;
        *stream >> msecs;
        if (stream->status() == QDataStream::Ok) {
            // A program that is not running has nothing to wait for: the answer is at once
            // whether it ended unreported.
            const bool finished = process->state() == QProcess::NotRunning
                ? m_finishNotWaitedFor
                : waitWhileConnected(socket, msecs, m_closeNow,
                    [process](int slice) { return process->waitForFinished(slice); });
            if (finished) {
                m_startNotWaitedFor = false;
                m_finishNotWaitedFor = false;
            }
            sendData(socket, finished);
        }
    } else if (command == Protocol::QProcessWaitForStarted) {
        qint32 msecs = 0;
        *stream >> msecs;
        if (stream->status() == QDataStream::Ok) {
            const bool started = process->state() == QProcess::NotRunning
                ? m_startNotWaitedFor
                : waitWhileConnected(socket, msecs, m_closeNow,
                    [process](int slice) { return process->waitForStarted(slice); });
            if (started)
                m_startNotWaitedFor = false;
            sendData(socket, started);
        }
    } else if (command == Protocol::QProcessWorkingDirectory) {
        sendData(socket, process->workingDirectory());
    } else if (command == Protocol::QProcessErrorString) {
        sendData(socket, process->errorString());
    } else if (command == Protocol::QProcessReadChannel) {
        sendData(socket, qint32(process->readChannel()));
    } else if (command == Protocol::QProcessSetReadChannel) {
        qint32 channel = 0;
        *stream >> channel;
        if (stream->status() == QDataStream::Ok && isReadChannel(channel))
            process->setReadChannel(QProcess::ProcessChannel(channel));
    } else if (command == Protocol::QProcessWrite) {
        QByteArray data;
        *stream >> data;
        if (stream->status() == QDataStream::Ok)
            sendData(socket, qint64(process->write(data)));
    } else if (command == Protocol::QProcessProcessChannelMode) {
        sendData(socket, qint32(process->processChannelMode()));
    } else if (command == Protocol::QProcessSetProcessChannelMode) {
        qint32 mode = 0;
        *stream >> mode;
        if (stream->status() == QDataStream::Ok && isChannelMode(mode))
            process->setProcessChannelMode(QProcess::ProcessChannelMode(mode));
    } else {
        qCDebug(lcServer).noquote() << "Unknown QProcess command:" << loggable(command);
        // Its client may wait for a reply that never comes: the closed connection tells it.
        return Next::Close;
    }
    return Next::Serve;
}

} // namespace Nuvex
