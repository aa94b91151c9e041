/*
 * Runs two external command-line tools, one to sign a path and one to pack a folder into a disk
 * image. Both public operations build an argument list, hand it to one shared helper that blocks
 * until the tool ends, and turn the returned record into a message. An empty message is what
 * counts as success, so every failure branch has to produce text.
 */
#include "signingtools.h"

#include <QDebug>
#include <QProcess>
#include <QStandardPaths>

namespace NuvexTools {

namespace {

struct ToolRun
{
    bool finished = false; // started and waited for without an error
    // Meaningful only when finished is true; after a failed start or a crash it stays -1 and
    // errorText holds the reason.
    int exitCode = -1;
    QString errorText;
    QByteArray standardError;
};

// A bare name is looked up through PATH first, so a missing tool is named as missing instead of
// failing somewhere inside the process start.
ToolRun runTool(const QString &program, const QStringList &arguments)
{
    ToolRun run;
    QString resolved = program;
    if (!program.contains(QLatin1Char('/'))) {
        resolved = QStandardPaths::findExecutable(program);
        if (resolved.isEmpty()) {
            run.errorText = QString::fromLatin1("The program \"%1\" was not found in the search "
                                                "path.")
                                .arg(program);
            return run;
        }
    }
    QProcess process;
    process.setProgram(resolved);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QIODevice::ReadOnly);
    // No time limit: signing or packing a large folder may take long. False here also covers a
    // tool that could not be started.
    if (!process.waitForFinished(-1)) {
        run.errorText = process.errorString();
        return run;
    }
    run.standardError = process.readAllStandardError();
    // A crashed process still ends the wait successfully, and its exit code means nothing, so it
    // is reported as not finished.
    if (process.exitStatus() != QProcess::NormalExit) {
        run.errorText = process.errorString();
        return run;
    }
    run.finished = true;
    run.exitCode = process.exitCode();
    return run;
}

} // namespace

// The disk-image default holds a slash and so skips the PATH lookup; the bare codesign name goes
// through it.
SigningTools::SigningTools()
    : m_codesign(QStringLiteral("codesign"))
    , m_diskImage(QStringLiteral("/usr/bin/hdiutil"))
{
}

bool SigningTools::sign(const QString &path, const QString &identity, QString *errorMessage) const
{
    // "--force" replaces an existing signature and "--deep" also signs nested code.
    const QStringList arguments = { QStringLiteral("--force"), QStringLiteral("--deep"),
        QStringLiteral("--sign"), identity, path };
    const ToolRun run = runTool(m_codesign, arguments);
    QString message;
    if (!run.finished) {
        message = QString::fromLatin1("Failed to sign app bundle: error while running '%1 %2': %3")
                      .arg(m_codesign, arguments.join(QLatin1Char(' ')), run.errorText);
    } else if (run.exitCode != 0) {
        // Standard error is filled in last, so a "%1" in the tool's output is not taken for a
        // placeholder.
        message = QString::fromLatin1(
            "Failed to sign app bundle: running codesign failed with exit code %1: %2")
                      .arg(run.exitCode)
                      .arg(QString::fromLocal8Bit(run.standardError));
    }
    // Also written on success, which clears any earlier text.
    if (errorMessage)
        *errorMessage = message;
    return message.isEmpty();
}

bool SigningTools::createDiskImage(const QString &imagePath, const QString &sourceFolder,
    const QString &volumeName, QString *errorMessage) const
{
    // "-ov" lets an existing image at imagePath be overwritten.
    const QStringList arguments = { QStringLiteral("create"), imagePath,
        QStringLiteral("-srcfolder"), sourceFolder, QStringLiteral("-ov"),
        QStringLiteral("-volname"), volumeName, QStringLiteral("-fs"), QStringLiteral("HFS+") };
    qDebug() << "running " << m_diskImage << arguments;
    const ToolRun run = runTool(m_diskImage, arguments);
    QString message;
    if (!run.finished) {
        message
            = QString::fromLatin1("Failed to create disk image: error while running '%1 %2': %3")
                  .arg(m_diskImage, arguments.join(QLatin1Char(' ')), run.errorText);
    } else if (run.exitCode != 0) {
        message = QString::fromLatin1(
            "Failed to create disk image: running %1 failed with exit code %2: %3")
                      .arg(m_diskImage)
                      .arg(run.exitCode)
                      .arg(QString::fromLocal8Bit(run.standardError));
    }
    if (errorMessage)
        *errorMessage = message;
    return message.isEmpty();
}

} // namespace NuvexTools
