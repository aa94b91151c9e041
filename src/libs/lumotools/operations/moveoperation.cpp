#include "moveoperation.h"

#include "fileoperationutils_p.h"
#include "installer/system/fileutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace LumoUpdater {

namespace {
const QString scBackup = QStringLiteral("backupOfExistingDestination");
} // namespace

MoveOperation::MoveOperation(Nuvex::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Move"));
}

MoveOperation::~MoveOperation()
{
    if (hasValue(scBackup))
        deleteFileNowOrLater(value(scBackup).toString());
}

void MoveOperation::backup()
{
    if (parsePerformOperationArguments().count() != 2)
        return;
    // A move onto the source itself is refused by perform; the source is not moved aside.
    const QStringList args = parsePerformOperationArguments();
    if (!pathsAbsoluteForStep(args, QStringLiteral("backup")))
        return;
    if (Nuvex::isSameFile(args.at(0), args.at(1)))
        return;
    backupDestination(*this, args.at(1), scBackup, "LumoUpdater::MoveOperation");
}

bool MoveOperation::performOperation()
{
    if (!checkArgumentCount(2) || !checkAbsolutePaths(parsePerformOperationArguments()))
        return false;
    const QStringList args = parsePerformOperationArguments();
    const QString source = args.at(0);
    const QString destination = args.at(1);

    const QString refusal
        = copySourceRefusal(source, destination, tr("Cannot move file \"%1\" to \"%2\": %3"));
    if (!refusal.isEmpty()) {
        setError(ErrorOperationFailed, refusal);
        putBackDestination(false);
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
    if (!copyFile(source, destination, &reason)) {
        setError(ErrorOperationFailed,
            tr("Cannot copy file \"%1\" to \"%2\": %3")
                .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(destination),
                    reason));
        putBackDestination(false);
        return false;
    }
    reason.clear();
    if (!deleteFileNowOrLater(source, &reason)) {
        // A source that stays where it was makes this a copy, not a move: the step is taken back
        // at once, and an undo of it later finds the source in place and leaves things alone.
        setError(ErrorOperationFailed,
            tr("Cannot remove file \"%1\": %2").arg(QDir::toNativeSeparators(source), reason));
        putBackDestination(true);
        return false;
    }
    return true;
}

void MoveOperation::putBackDestination(bool copied)
{
    const QString destination = parsePerformOperationArguments().at(1);
    if (copied)
        QFile::remove(destination);
    if (!hasValue(scBackup))
        return;
    // Whatever happens below, this object must no longer delete the backup when it goes: either
    // it is the destination again, or it holds the destination's only copy.
    const QString backupName = value(scBackup).toString();
    clearValue(scBackup);
    if (!pathExists(backupName) || QFile::rename(backupName, destination))
        return;
    setErrorString(errorString() + QLatin1Char(' ')
        + tr("The former content of \"%1\" is kept in \"%2\".")
              .arg(QDir::toNativeSeparators(destination), QDir::toNativeSeparators(backupName)));
}

bool MoveOperation::undoOperation()
{
    if (!checkArgumentCount(2))
        return false;
    const QString source = arguments().first();
    const QString destination = arguments().last();
    if (!pathsAbsoluteForStep({ source, destination }, QStringLiteral("undo")))
        return true;

    // A perform that could not remove the source has taken itself back; a source that is still
    // in place has nothing to be moved back onto it.
    if (pathExists(source))
        return true;

    QFile file(destination);
    if (!file.copy(source)) {
        setError(ErrorOperationFailed,
            tr("Cannot copy file \"%1\" to \"%2\": %3")
                .arg(QDir::toNativeSeparators(destination), QDir::toNativeSeparators(source),
                    file.errorString()));
        return false;
    }
    if (!deleteFileNowOrLater(destination)) {
        setError(ErrorOperationFailed,
            tr("Cannot remove file \"%1\".").arg(QDir::toNativeSeparators(destination)));
        return false;
    }
    return restoreDestination(*this, destination, scBackup, "LumoUpdater::MoveOperation",
        QT_TRANSLATE_NOOP(
            "LumoUpdater::MoveOperation", "Cannot restore backup file for \"%1\": %2"));
}

bool MoveOperation::testOperation()
{
    return true;
}

UpdateOperation::StoredForm MoveOperation::recordForm() const
{
    return formWithoutValue(*this, scBackup);
}

bool MoveOperation::readKeepsValue(const QString &key) const
{
    return key != scBackup;
}

bool MoveOperation::fromXml(const QString &xml)
{
    return fromXmlWithoutValue(*this, xml, scBackup);
}

bool MoveOperation::fromXml(const QDomDocument &doc)
{
    return fromXmlWithoutValue(*this, doc, scBackup);
}

} // namespace LumoUpdater
