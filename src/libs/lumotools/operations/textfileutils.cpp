#include "textfileutils_p.h"

#include "fileoperationutils_p.h"
#include "updateoperation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LumoUpdater {
namespace TextFile {

namespace {

const QString scBackupOfFile = QStringLiteral("backupOfFile");

// The file a path names once its symbolic links are followed, also when the last link dangles.
// The text is added to that file and taken out of it again; a link stays a link. A chain longer
// than the system follows names no file, and the path is used as given (opening it then fails).
QString linkedFile(const QString &path)
{
    QString current = path;
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            return current;
        current = info.symLinkTarget();
    }
    return path;
}

// A file held open elsewhere may refuse a new writer: it is moved aside, a copy takes its place,
// and the copy is opened instead (through the path given, which may be a link to it).
bool reopen(UpdateOperation &operation, QFile &file, QIODevice::OpenMode mode)
{
    const QString path = linkedFile(file.fileName());
    const QString aside = generateBackupName(path);
    if (aside.isEmpty() || !QFile::rename(path, aside))
        return false;
    if (!QFile::copy(aside, path)) {
        QFile::rename(aside, path);
        return false;
    }
    if (!file.open(mode)) {
        operation.deleteFileNowOrLater(aside);
        return false;
    }
    operation.deleteFileNowOrLater(aside);
    return true;
}

} // namespace

void backup(UpdateOperation &operation, const char *context)
{
    // No copy is left behind for an operation that perform will refuse.
    if (operation.parsePerformOperationArguments().count() != 2)
        return;
    const QString fileName = operation.arguments().first();
    if (!operation.pathsAbsoluteForStep({ fileName }, QStringLiteral("backup"))
        || !QFileInfo::exists(fileName)) {
        return;
    }
    const QString backupName = generateBackupName(fileName);
    operation.setValue(scBackupOfFile, backupName);
    QString reason;
    if (backupName.isEmpty() || !copyFile(fileName, backupName, &reason)) {
        operation.setError(UpdateOperation::ErrorOperationFailed,
            QCoreApplication::translate(context, "Cannot backup file \"%1\": %2")
                .arg(QDir::toNativeSeparators(fileName), reason));
        // The value stays and names no file: without it undo would take the file for one this
        // operation made and delete it; with it, undo finds no backup and leaves the file alone.
        if (backupName.isEmpty())
            operation.setValue(scBackupOfFile, fileName + QLatin1String(".backupFailed"));
    }
}

QString specialFileReason(const QString &path)
{
    // Opening a named pipe waits for its other end, which may never come.
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || S_ISREG(status.st_mode)
        || S_ISDIR(status.st_mode)) {
        return QString();
    }
    return QCoreApplication::translate("LumoUpdater::TextFile", "It is not a regular file.");
}

bool openForWriting(
    UpdateOperation &operation, QFile &file, QIODevice::OpenMode mode, const char *context)
{
    QString reason = specialFileReason(file.fileName());
    if (reason.isEmpty()) {
        if (file.open(mode) || reopen(operation, file, mode))
            return true;
        reason = file.errorString();
    }
    operation.setError(UpdateOperation::ErrorOperationFailed,
        QCoreApplication::translate(context, "Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(file.fileName()), reason));
    return false;
}

bool closeAfterWriting(UpdateOperation &operation, QFile &file, const char *context)
{
    // A full disk shows only when the buffered text is written out, not when the file is opened.
    file.close();
    if (file.error() == QFileDevice::NoError)
        return true;
    operation.setError(UpdateOperation::ErrorOperationFailed,
        QCoreApplication::translate(context, "Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
    return false;
}

bool undo(UpdateOperation &operation, const char *context)
{
    // A damaged record names no file; nothing is touched then.
    if (operation.arguments().isEmpty())
        return operation.checkArgumentCount(2);
    const QString fileName = operation.arguments().first();
    if (!operation.pathsAbsoluteForStep({ fileName }, QStringLiteral("undo")))
        return true;
    const QString backupName = operation.value(scBackupOfFile).toString();
    if (!backupName.isEmpty() && !QFileInfo::exists(backupName)) {
        operation.setError(UpdateOperation::ErrorOperationFailed,
            QCoreApplication::translate(context, "Cannot find backup file for \"%1\".")
                .arg(QDir::toNativeSeparators(fileName)));
        return false;
    }
    if (backupName.isEmpty()) {
        // The file did not exist before: the one perform made goes, a link to it stays.
        if (!operation.deleteFileNowOrLater(linkedFile(fileName))) {
            operation.setError(UpdateOperation::ErrorOperationFailed,
                QCoreApplication::translate(context, "Cannot restore backup file for \"%1\".")
                    .arg(QDir::toNativeSeparators(fileName)));
            return false;
        }
        return true;
    }

    // The old content is written back into the file itself, so that it keeps its owner, its mode
    // and its other hard links; the backup is only a copy of the bytes.
    const auto fail = [&](const QString &reason) {
        operation.setError(UpdateOperation::ErrorOperationFailed,
            QCoreApplication::translate(context, "Cannot restore backup file for \"%1\": %2")
                .arg(QDir::toNativeSeparators(fileName), reason));
        return false;
    };
    QFile backupFile(backupName);
    if (!backupFile.open(QIODevice::ReadOnly))
        return fail(backupFile.errorString());
    const QByteArray content = backupFile.readAll();
    if (backupFile.error() != QFileDevice::NoError)
        return fail(backupFile.errorString());
    backupFile.close();

    QFile file(fileName);
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Truncate;
    if (!file.open(mode) && !reopen(operation, file, mode))
        return fail(file.errorString());
    if (file.write(content) != content.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.close();
        return fail(reason);
    }
    // The old content reaches the disk before its only other copy goes: a power loss would
    // otherwise leave the file cut or empty, and no backup to put it back from.
    if (file.handle() >= 0 && ::fsync(file.handle()) != 0 && errno != EINVAL) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        file.close();
        return fail(reason);
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
        return fail(file.errorString());
    operation.deleteFileNowOrLater(backupName);
    return true;
}

namespace {

// Puts the bytes at the start of the file and cuts it to their length; errno tells why not.
bool overwrite(int fd, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t written
            = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        if (written == 0) {
            errno = EIO;
            return false;
        }
        done += written;
    }
    if (::ftruncate(fd, off_t(bytes.size())) != 0)
        return false;
    // A full disk or a failing device may show only when the data is written out; a file system
    // that cannot sync this file has nothing to report.
    return ::fsync(fd) == 0 || errno == EINVAL;
}

int openExistingForWriting(const QByteArray &path)
{
    int fd;
    do {
        // No O_TRUNC: the old bytes stay until the new ones are written over them. A named pipe
        // put in the file's place is refused at once instead of waiting for a reader.
        fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

bool writeInPlace(UpdateOperation &operation, const QString &fileName, const QByteArray &content,
    const QByteArray &previous, const char *context)
{
    const QByteArray path = QFile::encodeName(fileName);
    const int fd = openExistingForWriting(path);
    QString failure;
    if (fd < 0) {
        failure = systemErrorText();
    } else {
        if (!overwrite(fd, content)) {
            failure = systemErrorText();
            overwrite(fd, previous);
        }
        // Linux releases the descriptor even when close is interrupted.
        if (::close(fd) != 0 && errno != EINTR && failure.isEmpty()) {
            failure = systemErrorText();
            const int again = openExistingForWriting(path);
            if (again >= 0) {
                overwrite(again, previous);
                ::close(again);
            }
        }
    }
    if (failure.isEmpty())
        return true;
    operation.setError(UpdateOperation::ErrorOperationFailed,
        QCoreApplication::translate(context, "Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(fileName), failure));
    return false;
}

} // namespace TextFile
} // namespace LumoUpdater
