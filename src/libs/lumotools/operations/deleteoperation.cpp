#include "deleteoperation.h"

#include "fileoperationutils_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace LumoUpdater {

namespace {
const QString scBackup = QStringLiteral("backupOfExistingFile");
} // namespace

DeleteOperation::DeleteOperation(Nuvex::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Delete"));
}

DeleteOperation::~DeleteOperation()
{
    if (hasValue(scBackup))
        deleteFileNowOrLater(value(scBackup).toString());
}

void DeleteOperation::backup()
{
    if (parsePerformOperationArguments().count() != 1)
        return;
    const QString fileName = arguments().first();
    if (!pathsAbsoluteForStep({ fileName }, QStringLiteral("backup")))
        return;
    const QString backupName = generateBackupName(fileName);
    setValue(scBackup, backupName);
    // A link is kept as a link, so that undo brings back the link and not a copy of its target.
    // Anything else is kept as itself under a second name, so that undo brings back the same
    // file with its owner, mode and other hard links; only where that cannot be is it copied.
    const QFileInfo info(fileName);
    QString reason;
    const QByteArray backupPath = QFile::encodeName(backupName);
    const bool saved = info.isSymLink()
        ? createSymLink(readLinkTarget(fileName), backupName) || (reason = systemErrorText(), false)
        : (!backupName.isEmpty()
              && ::link(QFile::encodeName(fileName).constData(), backupPath.constData()) == 0)
            || copyFile(fileName, backupName, &reason);
    if (backupName.isEmpty() || !saved) {
        setError(ErrorOperationFailed,
            tr("Cannot create backup of file \"%1\": %2")
                .arg(QDir::toNativeSeparators(fileName), reason));
    }
}

bool DeleteOperation::performOperation()
{
    if (!checkArgumentCount(1) || !checkAbsolutePaths(arguments()))
        return false;
    // A failure is a failure of the step, with the reason: never code 0 without a text.
    QString reason;
    if (deleteFileNowOrLater(arguments().first(), &reason))
        return true;
    setError(ErrorOperationFailed,
        reason.isEmpty()
            ? tr("Cannot delete file \"%1\".").arg(QDir::toNativeSeparators(arguments().first()))
            : reason);
    return false;
}

bool DeleteOperation::undoOperation()
{
    if (!checkArgumentCount(1))
        return false;
    if (!hasValue(scBackup))
        return true;
    const QString fileName = arguments().first();
    if (!pathsAbsoluteForStep({ fileName }, QStringLiteral("undo")))
        return true;
    const QString backupName = value(scBackup).toString();
    // Nothing was saved and nothing was deleted (a directory is never deleted here): the path
    // is as it was.
    if (!pathExists(backupName) && pathExists(fileName))
        return true;
    QFile backupFile(backupName);
    // A second name is given back to the saved file itself; a path taken meanwhile stays.
    const bool restored = QFileInfo(backupName).isSymLink()
        ? backupFile.rename(fileName)
        : (::link(
               QFile::encodeName(backupName).constData(), QFile::encodeName(fileName).constData())
                  == 0
              || backupFile.copy(fileName))
            && deleteFileNowOrLater(backupName);
    if (!restored) {
        setError(ErrorOperationFailed,
            tr("Cannot restore backup file for \"%1\": %2")
                .arg(QDir::toNativeSeparators(fileName), backupFile.errorString()));
        return false;
    }
    clearValue(scBackup);
    return true;
}

bool DeleteOperation::testOperation()
{
    return true;
}

UpdateOperation::StoredForm DeleteOperation::recordForm() const
{
    return formWithoutValue(*this, scBackup);
}

bool DeleteOperation::readKeepsValue(const QString &key) const
{
    return key != scBackup;
}

bool DeleteOperation::fromXml(const QString &xml)
{
    return fromXmlWithoutValue(*this, xml, scBackup);
}

bool DeleteOperation::fromXml(const QDomDocument &doc)
{
    return fromXmlWithoutValue(*this, doc, scBackup);
}

} // namespace LumoUpdater
