/*
 * Copies one file to a destination and can take the copy back. backup() first moves an existing
 * destination aside and keeps the backup's name as a value of the operation; performOperation()
 * removes whatever is still at the destination and copies; undoOperation() deletes the copy and
 * restores the backup. That value ties the steps together, so backup and undo need the same
 * object: the name is kept out of the stored record.
 */
#include "copyoperation.h"

#include "fileoperationutils_p.h"

#include "installer/system/fileutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace LumoUpdater {

namespace {
const QString scBackup = QStringLiteral("backupOfExistingDestination");
} // namespace

CopyOperation::CopyOperation(Nuvex::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Copy"));
}

CopyOperation::~CopyOperation()
{
    // While the value is set, the operation owns the backup file; once the object is destroyed,
    // the old destination can no longer be restored from it.
    if (hasValue(scBackup))
        deleteFileNowOrLater(value(scBackup).toString());
}

QString CopyOperation::sourcePath() const
{
    return arguments().value(0);
}

QString CopyOperation::destinationPath() const
{
    // With the source /tmp/a.txt and an existing directory /opt/x as destination, the result is
    // /opt/x/a.txt. The disk is asked on each call, so the result can change if a directory
    // appears or goes between the steps.
    const QString destination = arguments().isEmpty() ? QString() : arguments().last();
    if (!destination.isEmpty() && QFileInfo(destination).isDir())
        return destination + QLatin1Char('/') + QFileInfo(sourcePath()).fileName();
    return destination;
}

void CopyOperation::backup()
{
    // Nothing is moved aside for an operation that perform will refuse.
    if (parsePerformOperationArguments().count() != 2)
        return;
    if (!pathsAbsoluteForStep(parsePerformOperationArguments(), QStringLiteral("backup")))
        return;
    // A copy onto the source itself is refused by perform; the source is not moved aside.
    if (Nuvex::isSameFile(sourcePath(), destinationPath()))
        return;
    backupDestination(*this, destinationPath(), scBackup, "LumoUpdater::CopyOperation");
}

bool CopyOperation::performOperation()
{
    if (!checkArgumentCount(2) || !checkAbsolutePaths(parsePerformOperationArguments()))
        return false;
    const QString source = sourcePath();
    const QString destination = destinationPath();
    if (!QFileInfo::exists(source)) {
        setError(ErrorOperationFailed,
            tr("Cannot copy a non-existent file: %1").arg(QDir::toNativeSeparators(source)));
        return false;
    }
    // Asked before the destination is removed, so a refused source leaves the existing file in
    // place.
    const QString refusal
        = copySourceRefusal(source, destination, tr("Cannot copy file \"%1\" to \"%2\": %3"));
    if (!refusal.isEmpty()) {
        setError(ErrorOperationFailed, refusal);
        return false;
    }
    QFile existing(destination);
    if (pathExists(destination) && !existing.remove()) {
        setError(ErrorOperationFailed,
            tr("Cannot remove file \"%1\": %2")
                .arg(QDir::toNativeSeparators(destination), existing.errorString()));
        return false;
    }
    QString reason;
    // The old destination is gone by now; after a failure here, it comes back only through undo
    // and a backup.
    if (!copyFile(source, destination, &reason)) {
        setError(ErrorOperationFailed,
            tr("Cannot copy file \"%1\" to \"%2\": %3")
                .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(destination),
                    reason));
        return false;
    }
    return true;
}

bool CopyOperation::undoOperation()
{
    // A damaged record names no files; nothing is touched then.
    if (!checkArgumentCount(2))
        return false;
    // performOperation() refuses such paths too, so there is no copy to take back and undo counts
    // as done.
    if (!pathsAbsoluteForStep(parsePerformOperationArguments(), QStringLiteral("undo")))
        return true;
    const QString destination = destinationPath();
    // The destination is the source itself: perform copied nothing, and it stays.
    if (Nuvex::isSameFile(sourcePath(), destination))
        return true;
    // A copy that is already missing is no error; the backup is still restored.
    QFile file(destination);
    if (pathExists(destination) && !file.remove()) {
        setError(ErrorOperationFailed,
            tr("Cannot delete file \"%1\": %2")
                .arg(QDir::toNativeSeparators(destination), file.errorString()));
        return false;
    }
    return restoreDestination(*this, destination, scBackup, "LumoUpdater::CopyOperation",
        QT_TRANSLATE_NOOP(
            "LumoUpdater::CopyOperation", "Cannot restore backup file into \"%1\": %2"));
}

bool CopyOperation::testOperation()
{
    return true;
}

UpdateOperation::StoredForm CopyOperation::recordForm() const
{
    return formWithoutValue(*this, scBackup);
}

// Must name the same value as recordForm() and both fromXml() forms. The destructor deletes the
// file this value names, so a name read from a record would put that file at risk.
bool CopyOperation::readKeepsValue(const QString &key) const
{
    return key != scBackup;
}

bool CopyOperation::fromXml(const QString &xml)
{
    return fromXmlWithoutValue(*this, xml, scBackup);
}

bool CopyOperation::fromXml(const QDomDocument &doc)
{
    return fromXmlWithoutValue(*this, doc, scBackup);
}

} // namespace LumoUpdater
