#pragma once

// Runs an executable of the product (the built sandrel, or a fixture made from it) with a real
// command line and collects its output and exit code. Every run gets a temporary folder of its
// own through TMPDIR, so its single-instance lock file meets no other test's.

#include "deadlines.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace SandrelRun {

struct Run
{
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString out;
    QString err;
};

struct Options
{
    QString program = QStringLiteral(SANDREL_BINARY);
    QByteArray input;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The run's temporary folder; a fresh one, removed after the run, when empty.
    QString tmpDir;
    // The folder the run starts in; the test's own when empty.
    QString workingDirectory;
    // A file that standard output goes to instead of a pipe (Run::out reads it back).
    QString outputFile;
};

inline Run runSandrel(const QStringList &arguments, const Options &options)
{
    QTemporaryDir ownTmp;
    QProcessEnvironment environment = options.environment;
    environment.insert(
        QStringLiteral("TMPDIR"), options.tmpDir.isEmpty() ? ownTmp.path() : options.tmpDir);
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    if (!options.outputFile.isEmpty())
        process.setStandardOutputFile(options.outputFile);
    process.start(options.program, arguments);
    if (!process.waitForStarted(Deadline::Hang))
        return Run();
    process.write(options.input);
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(Deadline::Program);
    if (!finished) {
        // A hung run is no success: it is killed and reported as a crash.
        process.kill();
        process.waitForFinished(Deadline::Hang);
    }
    Run run;
    run.exitCode = finished ? process.exitCode() : -1;
    run.exitStatus = finished ? process.exitStatus() : QProcess::CrashExit;
    if (options.outputFile.isEmpty()) {
        run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    } else {
        QFile output(options.outputFile);
        if (output.open(QIODevice::ReadOnly))
            run.out = QString::fromLocal8Bit(output.readAll());
    }
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

inline Run runSandrel(const QStringList &arguments, const QByteArray &input = QByteArray(),
    const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    Options options;
    options.input = input;
    options.environment = env;
    return runSandrel(arguments, options);
}

// A run's exit code and whole output, for a log or for a check of what it printed.
inline QString transcript(const Run &run)
{
    return QStringLiteral("exit %1\n--- stdout\n%2\n--- stderr\n%3")
        .arg(run.exitCode)
        .arg(run.out, run.err);
}

// A run's output for a failure message. The test library cuts such a message at 1,024 bytes,
// so a long run kept only its first lines and lost the reason, which is at the end: the message
// holds the exit code and the end of each stream, stderr first given what it needs (a third at
// least, and whatever stdout leaves), stdout the rest. Checks of the output read transcript().
inline QString describe(const Run &run)
{
    const int room = 820;
    const auto end = [](const QString &text, int size) {
        return text.size() <= size ? text : QStringLiteral("...") + text.right(size);
    };
    const int errRoom = qMin(run.err.size(), qMax(room / 3, room - run.out.size()));
    return QStringLiteral("exit %1\n--- stdout\n%2\n--- stderr\n%3")
        .arg(run.exitCode)
        .arg(end(run.out, room - errRoom), end(run.err, errRoom));
}

} // namespace SandrelRun
