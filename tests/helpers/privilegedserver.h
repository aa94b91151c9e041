#pragma once

// The product's privileged server (the built sandrel started with --start-server) and a client
// that speaks to it packet by packet, bytes as the tests choose them.

#include "deadlines.h"

#include "installer/remote/protocol.h"
#include "installer/remote/remoteclient.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <sys/syscall.h>
#include <unistd.h>

namespace PrivilegedServer {

inline QByteArray lengthField(qint32 length)
{
    return QByteArray(reinterpret_cast<const char *>(&length), int(sizeof(length)));
}

// One packet as the wire carries it, built by hand.
inline QByteArray frame(const QByteArray &command, const QByteArray &data = QByteArray())
{
    const QByteArray body = command + '\0' + data;
    return lengthField(body.size()) + body;
}

template <typename... Args>
inline QByteArray payload(const Args &...values)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    (stream << ... << values);
    return data;
}

inline QByteArray authorizePacket(const QByteArray &key)
{
    return frame("Authorize", payload(QString::fromUtf8(key)));
}

// The server's answer of a bool.
inline QByteArray boolReply(bool value)
{
    return frame("Reply", payload(value));
}

// Whether a process still runs; a zombie that nobody reaps has ended.
inline bool processRuns(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int afterName = line.lastIndexOf(')');
    return afterName > 0 && line.mid(afterName + 2, 1) != "Z";
}

// Whether every thread of the process has stopped: a stop signal reaches the threads one by one,
// and one that still runs may yet answer a request.
inline bool allThreadsStopped(qint64 pid)
{
    const QStringList tasks = QDir(QStringLiteral("/proc/%1/task").arg(pid))
                                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (tasks.isEmpty())
        return false;
    for (const QString &task : tasks) {
        QFile stat(QStringLiteral("/proc/%1/task/%2/stat").arg(pid).arg(task));
        if (!stat.open(QIODevice::ReadOnly))
            continue; // ended meanwhile
        const QByteArray line = stat.readAll();
        const int afterName = line.lastIndexOf(')');
        const QByteArray state = afterName > 0 ? line.mid(afterName + 2, 1) : QByteArray();
        if (state != "T" && state != "t" && state != "Z")
            return false;
    }
    return true;
}

// The id of the calling thread, for threadSleepsInPoll().
inline qint64 currentThreadId()
{
    return qint64(::syscall(SYS_gettid));
}

// Whether the thread of the process (0: this one) sleeps in a poll: a remote call that has sent
// its request and now waits for the reply does so, and nothing before it in the call does.
inline bool threadSleepsInPoll(qint64 threadId, qint64 pid = 0)
{
    const QString process = pid == 0 ? QStringLiteral("self") : QString::number(pid);
    QFile file(QStringLiteral("/proc/%1/task/%2/syscall").arg(process).arg(threadId));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool isNumber = false;
    const long number = file.readAll().split(' ').value(0).trimmed().toLong(&isNumber);
    if (!isNumber)
        return false; // "running"
#ifdef SYS_poll
    if (number == SYS_poll)
        return true;
#endif
    return number == SYS_ppoll;
}

// Waits until the thread sleeps in a poll, up to a deadline that only bounds a hang.
inline bool waitUntilThreadSleepsInPoll(qint64 threadId, qint64 pid = 0)
{
    QElapsedTimer timer;
    timer.start();
    while (!threadSleepsInPoll(threadId, pid)) {
        if (timer.hasExpired(Deadline::Hang))
            return false;
        QThread::msleep(5);
    }
    return true;
}

// The processes whose command line holds every one of the given texts.
inline QList<qint64> processesWith(const QByteArrayList &texts)
{
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || !processRuns(pid))
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = cmdline.readAll();
        if (std::all_of(texts.cbegin(), texts.cend(),
                [&line](const QByteArray &text) { return line.contains(text); })) {
            pids.append(pid);
        }
    }
    return pids;
}

// Points the process-wide client at a server's socket in debug mode; active means that remote
// objects go there.
inline void useClient(const QString &socketPath, const QByteArray &key, bool active)
{
    Nuvex::RemoteClient::destroy();
    Nuvex::RemoteClient &client = Nuvex::RemoteClient::instance();
    client.init(socketPath, QString::fromLatin1(key), Nuvex::Protocol::Mode::Debug,
        Nuvex::Protocol::StartAs::User);
    client.setActive(active);
}

class Connection
{
public:
    bool connect(const QString &path)
    {
        socket.connectToServer(path);
        return socket.waitForConnected(Deadline::Hang);
    }

    bool send(const QByteArray &bytes)
    {
        if (socket.write(bytes) != bytes.size())
            return false;
        while (socket.bytesToWrite() > 0) {
            if (!socket.waitForBytesWritten(Deadline::Hang))
                return false;
        }
        return true;
    }

    // Reads until `count` bytes have come, the peer closed or the time is up. The default time
    // only bounds a hang; a shorter one is for a check that nothing comes.
    QByteArray read(int count, int msecs = Deadline::Hang)
    {
        QElapsedTimer timer;
        timer.start();
        while (socket.bytesAvailable() < count && timer.elapsed() < msecs
            && socket.state() == QLocalSocket::ConnectedState) {
            socket.waitForReadyRead(int(qMax<qint64>(1, msecs - timer.elapsed())));
        }
        return socket.read(count);
    }

    bool authorize(const QByteArray &key)
    {
        const QByteArray expected = boolReply(true);
        return send(authorizePacket(key)) && read(expected.size()) == expected;
    }

    // True when the server closed the connection within the time; what it sent before is in
    // `received`. The default time only bounds a hang; a shorter one is for a check that the
    // connection stays.
    bool waitForClosed(int msecs = Deadline::Hang)
    {
        QElapsedTimer timer;
        timer.start();
        while (socket.state() == QLocalSocket::ConnectedState && timer.elapsed() < msecs) {
            socket.waitForReadyRead(100);
            received += socket.readAll();
        }
        received += socket.readAll();
        return socket.state() != QLocalSocket::ConnectedState;
    }

    QLocalSocket socket;
    QByteArray received;
};

class Server
{
public:
    ~Server()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(Deadline::Hang);
        }
    }

    // Starts a server and waits until it listens. A production server gets its key on standard
    // input; a debug server on its command line.
    bool start(bool production, const QString &socketPath, const QByteArray &key,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        // A production server works for the user its command names: this one.
        const QString value = production
            ? QStringLiteral("PRODUCTION,%1,%2").arg(socketPath).arg(::getuid())
            : QStringLiteral("DEBUG,") + socketPath + QLatin1Char(',') + QString::fromUtf8(key);
        return startWith(value, socketPath, production ? key + '\n' : QByteArray(), environment);
    }

    // Starts a server of root's (the tests run as root) that also serves the user with the given
    // id, as one that pkexec started for that user does; the socket's folder is opened for
    // others to enter, so that the user reaches it.
    bool startServing(uint userId, const QString &socketPath, const QByteArray &key)
    {
        const QString folder = QFileInfo(socketPath).absolutePath();
        if (!QFile::setPermissions(
                folder, QFile::permissions(folder) | QFile::ReadOther | QFile::ExeOther)) {
            return false;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The user who asked for the rights is the one pkexec names; sudo's would be another.
        environment.remove(QStringLiteral("SUDO_UID"));
        environment.insert(QStringLiteral("PKEXEC_UID"), QString::number(userId));
        return start(false, socketPath, key, environment);
    }

    // Starts a server with the given value of --start-server and standard input.
    bool startWith(const QString &value, const QString &socketPath, const QByteArray &input,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        path = socketPath;
        // Files, not pipes: a pipe nobody reads would stop a server that logs much.
        outputFile = socketPath + QLatin1String(".stdout");
        errorFile = socketPath + QLatin1String(".stderr");
        process.setStandardOutputFile(outputFile);
        process.setStandardErrorFile(errorFile);
        // The server's temporary files (private copies of settings files) go beside its socket,
        // into the test's own folder: a server that a test kills leaves them there, not in /tmp.
        // A test that chose a temporary folder for the server keeps it.
        QProcessEnvironment serverEnvironment = environment;
        if (environment.value(QStringLiteral("TMPDIR"))
            == QProcessEnvironment::systemEnvironment().value(QStringLiteral("TMPDIR"))) {
            const QString temporary = socketPath + QLatin1String(".tmp");
            QDir().mkpath(temporary);
            serverEnvironment.insert(QStringLiteral("TMPDIR"), temporary);
        }
        process.setProcessEnvironment(serverEnvironment);
        process.start(QStringLiteral(SANDREL_BINARY),
            leadingArguments + QStringList { QStringLiteral("--start-server"), value });
        if (!process.waitForStarted(Deadline::Hang))
            return false;
        // Nothing here runs an event loop: the input is handed over before the channel closes.
        if (!input.isEmpty()) {
            process.write(input);
            process.waitForBytesWritten(Deadline::Hang);
        }
        process.closeWriteChannel();
        return waitForSocket();
    }

    bool waitForSocket(int msecs = Deadline::Program)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < msecs) {
            if (QFileInfo(path).exists())
                return true;
            if (process.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(20);
        }
        return false;
    }

    // How many connections the server serves now. Each has a thread of its own, named after its
    // class, that ends only once the objects of the connection are gone (and, say, a settings
    // file has been written for the last time).
    int openConnections() const
    {
        const qint64 pid = process.processId();
        if (pid <= 0)
            return 0;
        int count = 0;
        const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
        for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile name(tasks + QLatin1Char('/') + task + QLatin1String("/comm"));
            if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith("RemoteServerCon"))
                ++count;
        }
        return count;
    }

    bool isRunning()
    {
        return process.state() != QProcess::NotRunning && !process.waitForFinished(0);
    }

    bool waitForExit(int msecs)
    {
        return process.state() == QProcess::NotRunning || process.waitForFinished(msecs);
    }

    // Everything the server wrote to its standard error, or output, so far.
    QString errorOutput() const { return fileContent(errorFile); }
    QString standardOutput() const { return fileContent(outputFile); }

    // Whether a fresh connection with the key is still served.
    bool serves(const QByteArray &key)
    {
        Connection connection;
        return connection.connect(path) && connection.authorize(key);
    }

    bool shutdown(const QByteArray &key)
    {
        Connection connection;
        const QByteArray expected = boolReply(true);
        return connection.connect(path) && connection.authorize(key)
            && connection.send(frame("Shutdown")) && connection.read(expected.size()) == expected
            && waitForExit(Deadline::Program) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    // Options given before --start-server.
    QStringList leadingArguments;
    QProcess process;
    QString path;
    QString outputFile;
    QString errorFile;

private:
    static QString fileContent(const QString &name)
    {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }
};

} // namespace PrivilegedServer
