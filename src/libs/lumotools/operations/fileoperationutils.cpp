/*
 * Gives file-handling steps shared helpers for setting an existing destination aside, putting it
 * back, and copying files and links. The backup's name travels as a value on the operation:
 * backupDestination sets it, restoreDestination uses and clears it. The record helpers drop that
 * same value when a record is read or formed, so a backup name does not outlive its object.
 */
#include "fileoperationutils_p.h"

#include "updateoperation.h"

#include "installer/system/fileutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LumoUpdater {

QString generateBackupName(const QString &path)
{
    // The file must be gone again on return: QFile::rename does not overwrite, so a leftover would
    // block the move in backupDestination.
    QTemporaryFile file(path + QLatin1String(".XXXXXX"));
    file.setAutoRemove(true);
    return file.open() ? file.fileName() : QString();
}

bool pathExists(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one; isSymLink() catches that case.
    return info.exists() || info.isSymLink();
}

bool isStillFolder(int parent, const QByteArray &name, const QString &path, const struct stat &seen)
{
    const auto same = [&seen](const struct stat &now) {
        return S_ISDIR(now.st_mode) && now.st_dev == seen.st_dev && now.st_ino == seen.st_ino;
    };
    struct stat held;
    struct stat named;
    // Both lookups are needed: the entry in the held parent can be unchanged while a folder higher
    // up the path was swapped, so that the path leads elsewhere.
    return ::fstatat(parent, name.constData(), &held, AT_SYMLINK_NOFOLLOW) == 0 && same(held)
        && ::lstat(QFile::encodeName(path).constData(), &named) == 0 && same(named);
}

void backupDestination(
    UpdateOperation &operation, const QString &destination, const QString &key, const char *context)
{
    if (!pathExists(destination)) {
        // Drops a name left by an earlier backup, which undo would otherwise try to restore.
        operation.clearValue(key);
        return;
    }
    const QString backupName = generateBackupName(destination);
    // Set before the rename, so a value alone does not prove that the backup exists.
    operation.setValue(key, backupName);
    if (backupName.isEmpty() || !QFile::rename(destination, backupName)) {
        operation.setError(UpdateOperation::ErrorOperationFailed,
            QCoreApplication::translate(context, "Cannot backup file \"%1\".")
                .arg(QDir::toNativeSeparators(destination)));
    }
}

bool restoreDestination(UpdateOperation &operation, const QString &destination, const QString &key,
    const char *context, const char *message)
{
    if (!operation.hasValue(key))
        return true;
    QFile backupFile(operation.value(key).toString());
    // The rename does not replace an existing file, so the caller has to clear the destination
    // first.
    if (!backupFile.rename(destination)) {
        operation.setError(UpdateOperation::ErrorOperationFailed,
            QCoreApplication::translate(context, message)
                .arg(QDir::toNativeSeparators(destination), backupFile.errorString()));
        return false;
    }
    operation.clearValue(key);
    return true;
}

bool fromXmlWithoutValue(UpdateOperation &operation, const QDomDocument &doc, const QString &key)
{
    // The qualified call bypasses virtual dispatch; overrides such as MoveOperation::fromXml call
    // this helper, and a virtual call would recurse without end.
    const bool read = operation.UpdateOperation::fromXml(doc);
    operation.clearValue(key);
    return read;
}

bool fromXmlWithoutValue(UpdateOperation &operation, const QString &xml, const QString &key)
{
    const bool read = operation.UpdateOperation::fromXml(xml);
    operation.clearValue(key);
    return read;
}

UpdateOperation::StoredForm formWithoutValue(const UpdateOperation &operation, const QString &key)
{
    UpdateOperation::StoredForm form = operation.fullForm();
    // Removing detaches the map even where the key is missing, as in every record read back.
    if (form.values.contains(key))
        form.values.remove(key);
    return form;
}

QString readLinkTarget(const QString &path)
{
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t length
        = ::readlink(QFile::encodeName(path).constData(), buffer.data(), size_t(buffer.size()));
    // readlink adds no terminator, so the returned length cuts the buffer; a failure gives a null
    // string.
    return length < 0 ? QString() : QFile::decodeName(buffer.left(int(length)));
}

bool createSymLink(const QString &target, const QString &linkPath)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linkPath).constData())
        == 0;
}

bool copyFile(const QString &from, const QString &to, QString *errorString)
{
    bool refused = false;
    return Nuvex::copyRegularFile(from, to, errorString, &refused);
}

QString copySourceRefusal(
    const QString &source, const QString &destination, const QString &sameFileText)
{
    if (Nuvex::isSameFile(source, destination)) {
        // One arg call fills all three places in a single pass, so a path containing "%3" is not
        // expanded itself.
        return sameFileText.arg(QDir::toNativeSeparators(source),
            QDir::toNativeSeparators(destination),
            QCoreApplication::translate(
                "LumoUpdater", "Source and destination are the same file."));
    }
    return Nuvex::specialFileCopyError(source);
}

} // namespace LumoUpdater
