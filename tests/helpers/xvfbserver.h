#pragma once

// A virtual X server of a test's own, for the wizard on a real display: Xvfb picks a free
// display number and writes it once it accepts clients (-displayfd), which is the moment the
// test waits for. The server ends with the object.

#include "deadlines.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QStandardPaths>
#include <QString>

class XvfbServer
{
public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    ~XvfbServer()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(Deadline::Hang)) {
            m_process.kill();
            m_process.waitForFinished(Deadline::Hang);
        }
    }

    // Starts the server with one screen of the given size; an error text, empty on success.
    QString start(const QSize &screen)
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return QStringLiteral("Xvfb is not installed (package xvfb)");
        m_process.start(xvfb,
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"),
                QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                QStringLiteral("-nolisten"), QStringLiteral("tcp") });
        if (!m_process.waitForStarted(Deadline::Hang))
            return QStringLiteral("Xvfb did not start: ") + m_process.errorString();
        // The display number arrives as one line, once the server is ready.
        QByteArray line;
        QElapsedTimer waited;
        waited.start();
        while (!line.contains('\n')) {
            const qint64 left = Deadline::Program - waited.elapsed();
            if (left <= 0 || m_process.state() == QProcess::NotRunning
                || !m_process.waitForReadyRead(int(left))) {
                return QStringLiteral("Xvfb gave no display: ")
                    + QString::fromLocal8Bit(m_process.readAllStandardError());
            }
            line += m_process.readAllStandardOutput();
        }
        m_display = QLatin1Char(':') + QString::fromLatin1(line.trimmed());
        return QString();
    }

    QString display() const { return m_display; }

    // What a program needs to show its windows on this server: the toolkit's X11 plug-in
    // without its GLX integration (the wizard draws no OpenGL, and the machine's Mesa driver
    // that it would load is unloaded before the leak check, where no suppression can name its
    // frames), and the sanitizer's suppressions for the plug-in's keyboard library.
    void addTo(QProcessEnvironment &environment, const QString &asanSuppressions) const
    {
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
        const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
        if (!asan.isEmpty() && !asanSuppressions.isEmpty()) {
            environment.insert(QStringLiteral("ASAN_OPTIONS"),
                asan + QLatin1String(":suppressions=") + asanSuppressions);
        }
    }

private:
    QProcess m_process;
    QString m_display;
};
