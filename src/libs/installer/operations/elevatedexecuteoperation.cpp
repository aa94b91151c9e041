#include "elevatedexecuteoperation.h"

#include "installer/core/packagemanagercore.h"
#include "installer/remote/qprocesswrapper.h"
#include "installer/system/globals.h"
#include "lumotools/system/environment.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <atomic>

namespace Nuvex {

namespace {

const QLatin1String scUndoExecute("UNDOEXECUTE");
const QLatin1String scWorkingDirectory("workingdirectory=");
const QLatin1String scErrorMessage("errormessage=");
const QLatin1String scShowStandardError("showStandardError");
const QLatin1String scDetach("&");
const QLatin1String scExitCode("ExitCode");

// Takes out the first argument that holds the marker (in any letter case) and every argument
// equal to it; the result is that argument with the marker removed.
QString takeMarkedArgument(QStringList &arguments, const QString &marker)
{
    for (const QString &argument : qAsConst(arguments)) {
        if (!argument.contains(marker, Qt::CaseInsensitive))
            continue;
        const QString found = argument;
        arguments.removeAll(found);
        return QString(found).remove(marker, Qt::CaseInsensitive);
    }
    return QString();
}

bool isMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Variables are substituted when the step runs, with the values current at that moment.
QStringList replaceVariables(PackageManagerCore *core, const QStringList &arguments)
{
    if (!core)
        return arguments;
    QStringList replaced;
    replaced.reserve(arguments.size());
    for (const QString &argument : arguments)
        replaced.append(core->replaceVariables(argument));
    return replaced;
}

} // namespace

class ElevatedExecuteOperation::Private
{
public:
    enum Outcome { Succeeded, Failed, NeedsRerun };

    explicit Private(ElevatedExecuteOperation *qq)
        : q(qq)
    {
    }

    Outcome run(QStringList &arguments, OperationType type);
    bool needsRerunWithReplacedVariables(QStringList &arguments, OperationType type);
    void readProcessOutput();
    void waitInWorkerThread(bool *ok);

    ElevatedExecuteOperation *const q;
    QProcessWrapper *process = nullptr;
    bool showStandardError = false;
    // Set by cancelOperation() from any thread; a run on a worker thread looks at it while it
    // waits, because a queued cancel cannot reach a thread that is blocked in that wait.
    std::atomic<bool> cancelRequested { false };
};

ElevatedExecuteOperation::ElevatedExecuteOperation(PackageManagerCore *core)
    : QObject()
    , LumoUpdater::UpdateOperation(core)
    , d(new Private(this))
{
    setName(QStringLiteral("Execute"));
    setRequiresUnreplacedVariables(true);
}

ElevatedExecuteOperation::~ElevatedExecuteOperation()
{
    delete d;
}

void ElevatedExecuteOperation::backup() { }

bool ElevatedExecuteOperation::performOperation()
{
    if (!checkArgumentCount(1, INT_MAX))
        return false;

    const QStringList allArguments = arguments();
    const int separator = allArguments.indexOf(scUndoExecute);
    QStringList command = replaceVariables(packageManager(),
        separator < 0 ? allArguments : QStringList(allArguments.mid(0, separator)));
    return d->run(command, Perform) == Private::Succeeded;
}

bool ElevatedExecuteOperation::undoOperation()
{
    const QStringList allArguments = arguments();
    const int separator = allArguments.indexOf(scUndoExecute);
    if (separator < 0 || separator == allArguments.size() - 1)
        return true;

    QStringList command = replaceVariables(packageManager(), allArguments.mid(separator + 1));
    Private::Outcome outcome = d->run(command, Undo);
    if (outcome == Private::NeedsRerun) {
        qCDebug(lcInstallerInstallLog).noquote()
            << QString::fromLatin1("Failed to run undo operation \"%1\" for component %2. "
                                   "Trying again with arguments %3")
                   .arg(name(), value(QStringLiteral("component")).toString(),
                       command.join(QLatin1String(", ")));
        setError(ErrorNone, QLatin1String(""));
        outcome = d->run(command, Undo);
    }
    return outcome == Private::Succeeded;
}

bool ElevatedExecuteOperation::testOperation()
{
    return true;
}

void ElevatedExecuteOperation::cancelOperation()
{
    d->cancelRequested = true;
    emit cancelProcess();
}

void ElevatedExecuteOperation::readProcessOutput()
{
    d->readProcessOutput();
}

ElevatedExecuteOperation::Private::Outcome ElevatedExecuteOperation::Private::run(
    QStringList &arguments, OperationType type)
{
    QStringList command = arguments;

    const QString workingDirectory = takeMarkedArgument(command, scWorkingDirectory);
    const QString errorText = takeMarkedArgument(command, scErrorMessage);
    if (!command.isEmpty() && command.last().endsWith(scShowStandardError)) {
        showStandardError = true;
        command.removeLast();
    }

    QList<int> allowedExitCodes { 0 };
    static const QRegularExpression exitCodes(QStringLiteral("^\\{((-?\\d+,)*-?\\d+)\\}$"));
    if (!command.isEmpty()) {
        const QRegularExpressionMatch match = exitCodes.match(command.first());
        if (match.hasMatch()) {
            allowedExitCodes.clear();
            const QStringList codes = match.captured(1).split(QLatin1Char(','));
            for (const QString &code : codes)
                allowedExitCodes.append(code.toInt());
            command.removeFirst();
        }
    }

    const QString commandLine = command.join(QLatin1Char(' '));
    if (command.isEmpty() || command.first().isEmpty()) {
        // Never start an empty program name: say plainly that the command holds no program.
        q->setError(ErrorInvalidArgument,
            tr("Cannot run an empty command: no program is given in \"%1\".")
                .arg(arguments.join(QLatin1Char(' '))));
        return Failed;
    }

    // Neither the folder the program runs in nor the program itself is looked for in the folder
    // the installer was started from: that is the user's, and undo would run elsewhere than
    // perform did. A program named by a relative path is found in the working directory given,
    // which a detached start does not use.
    const bool detached = command.size() >= 2 && command.last() == scDetach;
    QStringList paths { workingDirectory };
    if (command.first().contains(QLatin1Char('/')) && (workingDirectory.isEmpty() || detached))
        paths.append(command.first());
    if (type == Undo) {
        if (!q->pathsAbsoluteForStep(paths, QStringLiteral("undo")))
            return Succeeded;
    } else if (!q->checkAbsolutePaths(paths)) {
        return Failed;
    }

    if (detached) {
        command.removeLast();
        if (!QProcessWrapper::startDetached(command.first(), command.mid(1))) {
            q->setError(ErrorOperationFailed, tr("Cannot start detached: \"%1\"").arg(commandLine));
            return Failed;
        }
        return Succeeded;
    }

    const QString program = command.first();
    const QStringList programArguments = command.mid(1);

    cancelRequested = false;
    process = new QProcessWrapper();
    if (!workingDirectory.isEmpty()) {
        process->setWorkingDirectory(workingDirectory);
        qCDebug(lcInstallerInstallLog)
            << "ElevatedExecuteOperation setWorkingDirectory:" << workingDirectory;
    }

    const QProcessEnvironment environment
        = LumoUpdater::Environment::instance().applyTo(QProcessEnvironment::systemEnvironment());
    process->setEnvironment(environment.toStringList());

    if (showStandardError)
        process->setProcessChannelMode(QProcessWrapper::MergedChannels);

    const bool onMainThread = isMainThread();
    QEventLoop loop;
    QObject::connect(
        q, &ElevatedExecuteOperation::cancelProcess, process, &QProcessWrapper::cancel);
    if (onMainThread) {
        QObject::connect(process, &QProcessWrapper::finished, &loop, &QEventLoop::quit);
    }
    QObject::connect(process, &QProcessWrapper::readyRead, q,
        &ElevatedExecuteOperation::readProcessOutput, Qt::DirectConnection);

    process->start(program, programArguments, QIODevice::ReadWrite);
    qCDebug(lcInstallerInstallLog).noquote()
        << program << "started, arguments:" << programArguments.join(QLatin1Char(' '));

    Outcome outcome = Succeeded;
    bool waited = false;
    if (onMainThread)
        waited = process->waitForStarted(30000);
    else
        waitInWorkerThread(&waited);
    if (!waited) {
        q->setError(ErrorOperationFailed,
            tr("Cannot start: \"%1\": %2").arg(commandLine, process->errorString()));
        outcome = needsRerunWithReplacedVariables(arguments, type) ? NeedsRerun : Failed;
    }

    if (onMainThread) {
        if (process->state() != QProcessWrapper::NotRunning)
            loop.exec();
        readProcessOutput();
    }

    const int exitCode = process->exitCode();
    q->setValue(scExitCode, exitCode);

    if (process->exitStatus() == QProcess::CrashExit) {
        q->setError(ErrorOperationFailed, tr("Program crashed: \"%1\"").arg(commandLine));
        outcome = Failed;
    }

    // A program that never ran has no exit code worth judging; the start failure stands.
    if (waited && !allowedExitCodes.contains(exitCode) && outcome != NeedsRerun) {
        if (needsRerunWithReplacedVariables(arguments, type)) {
            outcome = NeedsRerun;
        } else {
            q->setError(ErrorOperationFailed,
                errorText.isEmpty() ? tr("Execution failed (Unexpected exit code: %1): \"%2\"")
                                          .arg(QString::number(exitCode), commandLine)
                                    : errorText);
            const QByteArray standardError = process->readAllStandardError();
            if (!standardError.isEmpty())
                qCWarning(lcInstallerInstallLog).noquote() << standardError;
            outcome = Failed;
        }
    }

    delete process;
    process = nullptr;
    return outcome;
}

// Waits without a time limit for the program to end, as a step on a worker thread does. The
// wait is cut into slices so that a cancellation from another thread is acted on here, on the
// thread that owns the process.
void ElevatedExecuteOperation::Private::waitInWorkerThread(bool *ok)
{
    bool cancelled = false;
    for (;;) {
        if (process->waitForFinished(250)) {
            *ok = true;
            return;
        }
        if (process->state() == QProcessWrapper::NotRunning) {
            // A program of the server's may have ended between the slice and this look: the
            // server's wait then reports the end it has not reported yet, where a program that
            // never started has none.
            *ok = process->waitForFinished(0);
            return;
        }
        if (cancelRequested && !cancelled) {
            cancelled = true;
            process->cancel();
        }
    }
}

bool ElevatedExecuteOperation::Private::needsRerunWithReplacedVariables(
    QStringList &arguments, OperationType type)
{
    PackageManagerCore *core = q->packageManager();
    if (type != Undo || !core)
        return false;

    bool changed = false;
    for (QString &argument : arguments) {
        QString key = core->key(argument);
        if (key.isEmpty() || !key.endsWith(QLatin1String("_OLD")))
            continue;
        key.chop(4);
        if (core->containsValue(key)) {
            argument = core->replaceVariables(QLatin1Char('@') + key + QLatin1Char('@'));
            changed = true;
        }
    }
    return changed;
}

void ElevatedExecuteOperation::Private::readProcessOutput()
{
    if (!process)
        return;
    if (QThread::currentThread() != process->thread()) {
        qCDebug(lcInstallerInstallLog)
            << Q_FUNC_INFO << "can only be called from the same thread as the process is.";
    }
    const QByteArray output = process->readAll();
    if (output.isEmpty())
        return;
    if (q->error() == ErrorOperationFailed)
        qCWarning(lcInstallerInstallLog) << output;
    else
        qCDebug(lcInstallerInstallLog) << output;
    emit q->outputTextChanged(QString::fromLocal8Bit(output));
}

} // namespace Nuvex
