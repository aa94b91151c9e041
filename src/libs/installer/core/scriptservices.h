#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace LumoUpdater {
struct ProcessInfo;
}

namespace Nuvex {

// The system services that component and control scripts reach through the core: programs,
// processes, files, libraries and the console. The core replaces variables in what it passes;
// everything here takes its texts as final. No function here shows a message box.
class ScriptServices
{
public:
    // Runs the program without a shell and waits for its end without a time limit. A null
    // stdIn opens the program for reading only. [standard output, exit code], or an empty list
    // when it did not start within 30 s or a codec name is unknown.
    static QList<QVariant> execute(const QString &program, const QStringList &arguments,
        const QString &stdIn, const QString &stdInCodec, const QString &stdOutCodec);
    // An empty working directory starts the program in the current one.
    static bool executeDetached(
        const QString &program, const QStringList &arguments, const QString &workingDirectory);

    // Matches by full path, file name or base name, case-sensitively; a path also by the file
    // it really leads to.
    static bool isProcessRunning(
        const QString &name, const QList<LumoUpdater::ProcessInfo> &processes);
    // The file the path leads to, links and "." or ".." resolved; a path that leads nowhere
    // stays as written, cleaned.
    static QString realExecutablePath(const QString &path);
    // Ends the first running process whose cleaned path is the cleaned given path; true when no
    // process runs it. Waits with the caller's event loop turning.
    static bool killProcess(const QString &absoluteFilePath);
    // Backslashes to slashes, then redundant separators and "." and ".." elements removed.
    static QString normalizedProcessPath(const QString &path);

    // The first file of the first folder whose listing matches the name filter (wildcards,
    // letter case ignored, hidden files included); a null text when none does.
    static QString findPath(const QString &name, const QStringList &paths);
    // "lib<name>.so", then "lib<name>.so.*", then "lib<name>.a", each over the given folders or,
    // without any, over the usual library folders of the system.
    static QString findLibrary(const QString &name, const QStringList &paths);
    static QStringList defaultLibraryPaths();

    // A null text when the file cannot be opened or the codec name is unknown.
    static QString readFile(const QString &filePath, const QString &codecName);
    // One line from standard input without its line ending, at most maxlen characters when
    // maxlen is positive. Throws Error when standard output is no terminal: nobody would see
    // the question then.
    static QString readConsoleLine(const QString &title, qint64 maxlen);
    // One line from standard input as readConsoleLine() reads it, wherever the output goes: the
    // answers to the command line's own questions may come from a pipe. A null text at the end
    // of the input or when a stop signal ends the wait. A line longer than MaxInputLineSize
    // bytes is no answer (a null text, said in the log): no more of it is held, and what is
    // still to come of it is dropped as the next question reads on.
    static QString readStandardInputLine(qint64 maxlen);
    static constexpr int MaxInputLineSize = 64 * 1024;
};

} // namespace Nuvex
