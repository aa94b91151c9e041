#pragma once

// Starts a test server written in Python as a child of the test: Debian's interpreter (where the
// distribution's Python packages are found) runs the script, which prints the port it listens on
// as its first line.

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

// False with the reason in error when the server does not start or tells no port.
inline bool startPythonServer(QProcess &process, const char *script, const QStringList &arguments,
    quint16 *port, QString *error)
{
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral("/usr/bin/python3"),
        QStringList { QStringLiteral("-c"), QString::fromLatin1(script) } + arguments);
    if (!process.waitForStarted(Deadline::Hang)) {
        *error = QStringLiteral("cannot start python3: ") + process.errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (!process.canReadLine() && !timer.hasExpired(Deadline::Program)
        && process.state() == QProcess::Running) {
        process.waitForReadyRead(500);
    }
    bool ok = false;
    *port = quint16(process.readLine().trimmed().toUInt(&ok));
    if (!ok || *port == 0) {
        *error = QStringLiteral("the server did not start: ")
            + QString::fromLocal8Bit(process.readAllStandardError());
        process.kill();
        process.waitForFinished();
        return false;
    }
    return true;
}
