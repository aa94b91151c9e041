/*
 * Answers a script's request for an existing folder or file. With a core that reports a
 * command-line run, a slot goes through answerForScript to getExistingFileOrDirectory, which takes
 * a recorded answer for the identifier or else reads a line from standard input; otherwise a Qt
 * dialog opens. Both sources pass the same existence check, and a path that fails it is logged and
 * returned as an empty string.
 */
#include "qfiledialogproxy.h"

#include "scriptengine.h"

#include "installer/core/packagemanagercore.h"
#include "installer/system/errors.h"
#include "installer/system/globals.h"
#include "installer/system/loggingutils.h"
#include "installer/system/stopsignals.h"

#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>

#include <cerrno>

#include <unistd.h>

namespace Nuvex {

namespace {

// A path typed on the terminal; longer input is no path and is dropped up to its line end.
constexpr int MaxTypedPathLength = 64 * 1024;

// One line of standard input, read byte by byte so that nothing after it is taken away from
// the next reader of standard input. A stop signal ends the wait without an answer: the run is
// canceled then, and nobody is left to answer.
QString readTypedLine()
{
    QByteArray line;
    char c = 0;
    for (;;) {
        if (!StopSignals::waitForInput(STDIN_FILENO))
            return QString();
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // End of input or any other read error ends the line too, and the bytes gathered so far
        // still count as the answer.
        if (n <= 0 || c == '\n')
            break;
        if (line.size() < MaxTypedPathLength)
            line.append(c);
    }
    // The loop drops only the line feed: "/opt/app\r\n" arrives here as "/opt/app\r" and would
    // fail the existence check with its carriage return.
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromLocal8Bit(line);
}

// The kind must match as well: a folder given where a file is wanted counts as missing. Symbolic
// links are followed, and an empty path never exists.
bool exists(const QString &path, bool isDirectory)
{
    const QFileInfo info(path);
    return isDirectory ? info.isDir() : info.isFile();
}

} // namespace

QFileDialogProxy::QFileDialogProxy(PackageManagerCore *core)
    : m_core(core)
{
}

QString QFileDialogProxy::getExistingDirectory(
    const QString &caption, const QString &dir, const QString &identifier)
{
    if (m_core && m_core->isCommandLineInstance())
        return answerForScript(caption, identifier, true);
    return QFileDialog::getExistingDirectory(nullptr, caption, dir, QFileDialog::ShowDirsOnly);
}

QString QFileDialogProxy::getOpenFileName(
    const QString &caption, const QString &dir, const QString &filter, const QString &identifier)
{
    if (m_core && m_core->isCommandLineInstance())
        return answerForScript(caption, identifier, false);
    return QFileDialog::getOpenFileName(nullptr, caption, dir, filter, nullptr);
}

QString QFileDialogProxy::answerForScript(
    const QString &caption, const QString &identifier, bool isDirectory)
{
    try {
        return getExistingFileOrDirectory(caption, identifier, isDirectory);
    } catch (const Error &error) {
        // False means that no script is running on this thread, so the same exception goes on to
        // the C++ caller. Otherwise the error is already pending in the engine and the empty
        // return value only ends the call.
        if (!ScriptEngine::throwInRunningScript(error))
            throw;
        return QString();
    }
}

QString QFileDialogProxy::getExistingFileOrDirectory(
    const QString &caption, const QString &identifier, bool isDirectory)
{
    const QHash<QString, QString> answers
        = m_core ? m_core->fileDialogAutomaticAnswers() : QHash<QString, QString>();
    QString result;
    QString problem;

    // The key decides, not the value: a recorded answer that does not exist yields an empty result
    // and never falls back to asking on the terminal.
    if (answers.contains(identifier)) {
        result = answers.value(identifier);
        if (exists(result, isDirectory)) {
            qCDebug(lcInstallerInstallLog).nospace()
                << "Automatic answer for " << identifier << ": " << result;
        } else {
            // Both values go into one arg() call, so a "%2" inside the identifier is not taken for
            // a placeholder.
            problem = (isDirectory
                    ? QString::fromLatin1("Automatic answer for %1: Directory '%2' not found.")
                    : QString::fromLatin1("Automatic answer for %1: File '%2' not found."))
                          .arg(identifier, result);
            result.clear();
        }
    } else if (LoggingHandler::instance().outputRedirected()) {
        qCDebug(lcInstallerInstallLog).nospace()
            << "No answer available for " << identifier << ": " << caption;
        qCDebug(lcInstallerInstallLog).noquote()
            << QStringLiteral("--file-query %1=<path> answers this question.").arg(identifier);
        throw Error(tr("User input is required but the output device is not associated with a "
                       "terminal."));
    } else {
        qDebug().noquote().nospace() << identifier << ": " << caption << ": ";
        result = readTypedLine();
        if (!exists(result, isDirectory)) {
            problem = (isDirectory ? QString::fromLatin1("Directory '%1' not found.")
                                   : QString::fromLatin1("File '%1' not found."))
                          .arg(result);
            // Empty is also what Qt's dialogs return on cancel, so scripts can test both cases
            // alike.
            result.clear();
        }
    }

    if (!problem.isEmpty())
        qCWarning(lcInstallerInstallLog) << problem;
    return result;
}

} // namespace Nuvex
