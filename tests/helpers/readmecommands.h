#pragma once

// The README's commands run as a reader runs them: the sh blocks of a section, in order, in one
// shell, from a folder that stands for the top of the repository with its build. Read from the
// README itself, so that what it says cannot drift from what works. The test defines
// SANDREL_SOURCE_DIR and SANDREL_BUILD_DIR.

#include "deadlines.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace ReadmeCommands {

// The section under the heading of the given level ("##", "###") up to the next heading of that
// level; empty where the README has no such heading.
inline QString section(const QString &heading, const QString &level)
{
    QFile readme(QStringLiteral(SANDREL_SOURCE_DIR "/README.md"));
    if (!readme.open(QIODevice::ReadOnly))
        return QString();
    const QString text = QString::fromUtf8(readme.readAll());
    const int start
        = text.indexOf(QLatin1Char('\n') + level + QLatin1Char(' ') + heading + QLatin1Char('\n'));
    if (start < 0)
        return QString();
    const int end = text.indexOf(QLatin1Char('\n') + level + QLatin1Char(' '), start + 1);
    return text.mid(start, end < 0 ? -1 : end - start);
}

inline QStringList shellBlocks(const QString &section)
{
    static const QRegularExpression block(
        QStringLiteral("\n```sh\n(.*?)\n```\n"), QRegularExpression::DotMatchesEverythingOption);
    QStringList blocks;
    for (auto it = block.globalMatch(section); it.hasNext();)
        blocks.append(it.next().captured(1));
    return blocks;
}

struct Transcript
{
    QString error; // the shell could not be started or did not finish
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QString out;
    QString err;

    QString text() const { return error + out + QLatin1String("\n--- stderr\n") + err; }
};

// Runs the commands in one bash (with -euo pipefail) in the folder, which gets "build" (the
// project's build) and a TMPDIR and HOME of its own.
inline Transcript run(const QString &folder, const QStringList &commands,
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
{
    Transcript transcript;
    const QDir dir(folder);
    if (!QFile::link(QStringLiteral(SANDREL_BUILD_DIR), dir.filePath(QStringLiteral("build")))
        || !dir.mkpath(QStringLiteral("tmp")) || !dir.mkpath(QStringLiteral("home"))) {
        transcript.error = QStringLiteral("cannot prepare %1\n").arg(folder);
        return transcript;
    }
    QProcess shell;
    environment.insert(QStringLiteral("TMPDIR"), dir.filePath(QStringLiteral("tmp")));
    environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    shell.setProcessEnvironment(environment);
    shell.setWorkingDirectory(folder);
    shell.start(QStringLiteral("bash"),
        { QStringLiteral("-c"),
            QStringLiteral("set -euo pipefail\n") + commands.join(QLatin1Char('\n')) });
    if (!shell.waitForFinished(Deadline::Program)) {
        transcript.error
            = QStringLiteral("the commands did not finish: %1\n").arg(shell.errorString());
        shell.kill();
        shell.waitForFinished(Deadline::Hang);
    } else {
        transcript.exitStatus = shell.exitStatus();
        transcript.exitCode = shell.exitCode();
    }
    transcript.out = QString::fromLocal8Bit(shell.readAllStandardOutput());
    transcript.err = QString::fromLocal8Bit(shell.readAllStandardError());
    return transcript;
}

} // namespace ReadmeCommands
