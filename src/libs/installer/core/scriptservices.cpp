/*
 * Runs programs, looks up and ends processes, searches folders for files and libraries, and reads
 * files and console lines for scripts. Failures such as an unknown codec or an unreadable file
 * come back as an empty result; readConsoleLine() throws instead when the output is redirected. No
 * state is kept between calls except in readStandardInputLine(), which holds input read ahead for
 * the next question. The process functions compare paths differently: isProcessRunning() also
 * resolves links, while killProcess() only cleans the text.
 */
#include "scriptservices.h"

#include "installer/remote/qprocesswrapper.h"
#include "installer/system/errors.h"
#include "installer/system/globals.h"
#include "installer/system/loggingutils.h"
#include "installer/system/runandwait.h"
#include "installer/system/stopsignals.h"
#include "lumotools/system/processinfo.h"
#include "lumotools/system/processnameequals.h"
#include "lumotools/system/sysinfo.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <QTextStream>

#include <mutex>

#include <cerrno>
#include <cstdio>

#include <unistd.h>

namespace Nuvex {

namespace {

const int StartTimeoutMs = 30000;
const int KillTimeoutMs = 30000;

} // namespace

QList<QVariant> ScriptServices::execute(const QString &program, const QStringList &arguments,
    const QString &stdIn, const QString &stdInCodec, const QString &stdOutCodec)
{
    QProcessWrapper process;
    // A null stdIn and an empty one differ: an empty text still opens the program's input, which
    // is then closed with nothing written.
    process.start(program, arguments, stdIn.isNull() ? QIODevice::ReadOnly : QIODevice::ReadWrite);
    if (!process.waitForStarted(StartTimeoutMs))
        return {};

    if (!stdIn.isNull()) {
        QTextCodec *codec = QTextCodec::codecForName(stdInCodec.toLatin1());
        if (!codec)
            return {};
        process.write(codec->fromUnicode(stdIn));
        // A program that reads its input to the end would otherwise never finish, and the wait
        // below has no time limit.
        process.closeWriteChannel();
    }

    process.waitForFinished(-1);

    QTextCodec *codec = QTextCodec::codecForName(stdOutCodec.toLatin1());
    // The program has already run by now, so an empty list does not mean that it did nothing.
    if (!codec)
        return {};
    return { codec->toUnicode(process.readAllStandardOutput()), process.exitCode() };
}

bool ScriptServices::executeDetached(
    const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    // Always a child of this process: a detached program must not outlive the privileged
    // server with its rights.
    if (workingDirectory.isEmpty())
        return QProcessWrapper::startDetached(program, arguments);
    return QProcessWrapper::startDetached(program, arguments, workingDirectory);
}

bool ScriptServices::isProcessRunning(
    const QString &name, const QList<LumoUpdater::ProcessInfo> &processes)
{
    const ProcessnameEquals matches(name);
    // The process table names the file a path leads to, past its links, "." and "..".
    const QString real = QDir::isAbsolutePath(name) ? realExecutablePath(name) : name;
    const ProcessnameEquals matchesReal(real);
    for (const LumoUpdater::ProcessInfo &process : processes) {
        // A name that is no absolute path, or a path that already is the real one, is compared
        // once. With /usr/bin/tool linking to /opt/tool/bin/tool, a process listed under either
        // path counts.
        if (!process.name.isEmpty() && (matches(process) || (real != name && matchesReal(process))))
            return true;
    }
    return false;
}

QString ScriptServices::realExecutablePath(const QString &path)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? QDir::cleanPath(path) : real;
}

QString ScriptServices::normalizedProcessPath(const QString &path)
{
    // Works on a copy of the text and does not look at the disk: "/opt/a/../b" becomes "/opt/b"
    // even if /opt/a is a link.
    return QDir::cleanPath(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')));
}

bool ScriptServices::killProcess(const QString &absoluteFilePath)
{
    const QString target = normalizedProcessPath(absoluteFilePath);
    const QList<LumoUpdater::ProcessInfo> processes = LumoUpdater::runningProcesses();
    const qint64 ownId = QCoreApplication::applicationPid();
    for (const LumoUpdater::ProcessInfo &process : processes) {
        // A script that stops the other copies of this program must not end the run that
        // executes it half-way.
        if (qint64(process.id) == ownId || normalizedProcessPath(process.name) != target)
            continue;
        qCDebug(lcInstallerInstallLog).nospace().noquote()
            << "try to kill process " << process.name << " (" << process.id << ")";
        const bool killed
            = runAndWait([process] { return LumoUpdater::killProcess(process, KillTimeoutMs); });
        qCDebug(lcInstallerInstallLog).noquote() << process.name << "killed!";
        return killed;
    }
    return true;
}

QString ScriptServices::findPath(const QString &name, const QStringList &paths)
{
    for (const QString &path : paths) {
        const QDir dir(path);
        // Unsorted: when several files of one folder match a wildcard, the one taken depends on
        // the listing's order.
        const QStringList found
            = dir.entryList(QStringList(name), QDir::Files | QDir::Hidden, QDir::Unsorted);
        if (!found.isEmpty())
            return dir.absoluteFilePath(found.first());
    }
    return QString();
}

QStringList ScriptServices::defaultLibraryPaths()
{
    return { QStringLiteral("/lib"), QStringLiteral("/usr/lib"), QStringLiteral("/usr/local/lib"),
        QStringLiteral("/opt/local/lib"), QStringLiteral("/usr/lib/x86_64-linux-gnu"),
        QStringLiteral("/lib/x86_64-linux-gnu") };
}

QString ScriptServices::findLibrary(const QString &name, const QStringList &paths)
{
    const QStringList folders = paths.isEmpty() ? defaultLibraryPaths() : paths;
    const QStringList patterns
        = { QStringLiteral("lib%1.so"), QStringLiteral("lib%1.so.*"), QStringLiteral("lib%1.a") };
    // The pattern counts before the folder: for "z", libz.so in the last folder wins over
    // libz.so.1 in the first, and libz.a is taken only when no folder has a shared one.
    for (const QString &pattern : patterns) {
        const QString found = findPath(pattern.arg(name), folders);
        if (!found.isNull())
            return found;
    }
    return QString();
}

QString ScriptServices::readFile(const QString &filePath, const QString &codecName)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextCodec *codec = QTextCodec::codecForName(codecName.toLatin1());
    if (!codec)
        return QString();
    QTextStream stream(&file);
    stream.setCodec(codec);
    return stream.readAll();
}

QString ScriptServices::readConsoleLine(const QString &title, qint64 maxlen)
{
    if (LoggingHandler::instance().outputRedirected()) {
        throw Error(QCoreApplication::translate("Nuvex::PackageManagerCore",
            "User input is required but the output device is not associated with a terminal."));
    }
    if (!title.isEmpty())
        qDebug().noquote() << title;
    return readStandardInputLine(maxlen);
}

// Serves one line from readAhead and reads more, in chunks of up to 4096 bytes, while no line end
// is in it. What follows the line end stays in readAhead for the next call.
QString ScriptServices::readStandardInputLine(qint64 maxlen)
{
    // One buffer for the whole process: input read ahead belongs to the next question. The
    // wait ends on a stop signal too, which leaves the question without an answer.
    static std::mutex inputMutex;
    static QByteArray readAhead;
    // Set while the rest of a line too long for an answer is still to come: it is no answer to
    // the next question either.
    static bool skipping = false;
    // Held during the wait for input too, so a second caller waits until this question has its
    // answer.
    std::lock_guard<std::mutex> lock(inputMutex);
    const auto tooLong = [] {
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("A line of standard input is longer than %1 bytes: it is taken "
                              "as no answer.")
                   .arg(MaxInputLineSize);
        return QString();
    };
    QByteArray line;
    qint64 skipped = 0;
    forever
    {
        const int end = readAhead.indexOf('\n');
        if (skipping) {
            if (end >= 0) {
                readAhead.remove(0, end + 1);
                skipping = false;
                continue;
            }
            skipped += readAhead.size();
            readAhead.clear();
            // Gives up after dropping more than 65536 bytes in one call, so an endless line cannot
            // hold the caller; skipping stays set and the next call goes on dropping. With full
            // chunks of 4096 bytes, 16 make exactly 65536 and the 17th ends the call.
            if (skipped > MaxInputLineSize)
                return tooLong();
        } else if (end > MaxInputLineSize || (end < 0 && readAhead.size() > MaxInputLineSize)) {
            // Dropped up to its end; where that is still to come, it is dropped as it comes.
            if (end >= 0) {
                readAhead.remove(0, end + 1);
            } else {
                readAhead.clear();
                skipping = true;
            }
            return tooLong();
        } else if (end >= 0) {
            line = readAhead.left(end);
            readAhead.remove(0, end + 1);
            break;
        }
        if (!StopSignals::waitForInput(STDIN_FILENO))
            return QString();
        char chunk[4096];
        const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (count <= 0) {
            // End of input or a read error: bytes without a line end are still an answer, unless
            // they belong to a line being dropped.
            if (readAhead.isEmpty() || skipping)
                return QString();
            line = readAhead;
            readAhead.clear();
            break;
        }
        readAhead.append(chunk, int(count));
    }
    // The line was cut at the line feed, so a Windows line ending leaves its carriage return here.
    if (line.endsWith('\r'))
        line.chop(1);
    QString text = QString::fromLocal8Bit(line);
    if (text.isNull())
        text = QString::fromLatin1(""); // an empty line is an answer, not the end of input
    // Counted in UTF-16 units after decoding, not in bytes; what is cut off is lost and does not
    // become the next answer. Zero or less means no limit.
    if (maxlen > 0 && text.size() > maxlen)
        text.truncate(int(maxlen));
    return text;
}

} // namespace Nuvex
