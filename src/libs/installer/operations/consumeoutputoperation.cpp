/*
 * Runs an external program during installation and stores its standard output as an installer
 * value, under the key given as first argument. The arguments, the key and the executable are
 * checked before anything is started. A run without output is repeated, up to three attempts in
 * all, while a crash fails the operation at once. Undoing does nothing, so the stored value stays.
 */
#include "consumeoutputoperation.h"

#include "installer/core/packagemanagercore.h"
#include "installer/system/globals.h"
#include "installer/system/utils.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace Nuvex {

ConsumeOutputOperation::ConsumeOutputOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("ConsumeOutput"));
}

void ConsumeOutputOperation::backup() { }

bool ConsumeOutputOperation::performOperation()
{
    if (!checkArgumentCount(2, INT_MAX,
            tr("<to be saved installer key name> <executable> [argument1] [argument2] [...]")))
        return false;
    // A relative name would run whatever program of that name lies in the folder the installer
    // was started from.
    if (!checkAbsolutePaths({ arguments().at(1) }))
        return false;

    PackageManagerCore *const core = packageManager();
    if (!core) {
        setError(ErrorOperationFailed,
            tr("Needed installer object in %1 operation is empty.").arg(name()));
        return false;
    }

    const QStringList args = arguments();
    const QString &installerKeyName = args.at(0);
    if (installerKeyName.isEmpty()) {
        setError(ErrorOperationFailed,
            tr("Cannot save the output of \"%1\" to an empty installer key value.")
                .arg(QDir::toNativeSeparators(args.at(1))));
        return false;
    }

    const QFileInfo executable(args.at(1));
    const QString executablePath = executable.absoluteFilePath();
    // Directories need their own test, since on Unix they usually carry the executable permission
    // too.
    if (!executable.exists() || !executable.isExecutable() || executable.isDir()) {
        setError(ErrorOperationFailed,
            tr("File \"%1\" does not exist or is not an executable binary.")
                .arg(QDir::toNativeSeparators(executablePath)));
        return false;
    }

    const QStringList programArguments = args.mid(2);
    QByteArray output;
    int attempts = 0;
    // Only attempts without output are counted, so the first output ends the loop.
    while (output.isEmpty() && attempts < 3) {
        QProcess process;
        process.start(executablePath, programArguments, QIODevice::ReadOnly);
        // False on a timeout after 10 seconds and also when the program could not be started.
        // Output is read only from a program that finished in time; its exit code does not decide
        // success.
        if (process.waitForFinished(10000)) {
            if (process.exitStatus() == QProcess::CrashExit) {
                qCWarning(lcInstallerInstallLog)
                    << executablePath << programArguments << "crashed with exit code"
                    << process.exitCode() << "standard output: " << process.readAllStandardOutput()
                    << "error output: " << process.readAllStandardError();
                setError(ErrorOperationFailed,
                    tr("Running \"%1\" resulted in a crash.")
                        .arg(QDir::toNativeSeparators(executablePath)));
                return false;
            }
            output.append(process.readAllStandardOutput());
        }
        if (output.isEmpty()) {
            ++attempts;
            uiDetachedWait(500);
        }
        // Reached with a live process after a timeout. It is ended here so that the next attempt
        // does not start beside a stuck one.
        if (process.state() != QProcess::NotRunning) {
            qCWarning(lcInstallerInstallLog)
                << executablePath << "process is still running, need to kill it.";
            process.kill();
            process.waitForFinished(10000);
        }
    }
    // Missing output is logged but is no error: the key is set to an empty string and the
    // operation succeeds.
    if (output.isEmpty())
        qCWarning(lcInstallerInstallLog)
            << "Cannot get any query output from executable" << executablePath;
    // The bytes are decoded in the local encoding and not trimmed, so a trailing line break
    // becomes part of the value.
    core->setValue(installerKeyName, QString::fromLocal8Bit(output));
    return true;
}

bool ConsumeOutputOperation::undoOperation()
{
    return true;
}

bool ConsumeOutputOperation::testOperation()
{
    return true;
}

} // namespace Nuvex
