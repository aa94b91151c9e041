/*
 * Moves one file to a new name, replacing a file that is already there, and moves it back on undo.
 * performOperation() makes its argument and same-file checks before it removes the target, because
 * no copy of a replaced target is kept. Undo works from the same two arguments with their roles
 * swapped, so it needs nothing from backup().
 */
#include "simplemovefileoperation.h"

#include "installer/system/fileutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Nuvex {

SimpleMoveFileOperation::SimpleMoveFileOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("SimpleMoveFile"));
}

void SimpleMoveFileOperation::backup() { }

bool SimpleMoveFileOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;
    const QStringList args = parsePerformOperationArguments();
    const QString source = args.at(0);
    const QString target = args.at(1);
    if (source.isEmpty() || target.isEmpty()) {
        setError(ErrorOperationFailed,
            tr("None of the arguments can be empty: source \"%1\", target \"%2\".")
                .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target)));
        return false;
    }
    if (!checkAbsolutePaths({ source, target }))
        return false;
    // Deleting the target first would delete the source itself.
    if (isSameFile(source, target)) {
        setError(ErrorOperationFailed,
            tr("Cannot move file \"%1\" to \"%2\": %3")
                .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target),
                    tr("Source and target are the same file.")));
        return false;
    }
    // QFile::rename() does not overwrite, so an existing target has to go before the move.
    QFile targetFile(target);
    if (targetFile.exists() && !targetFile.remove()) {
        setError(ErrorOperationFailed,
            tr("Cannot move file from \"%1\" to \"%2\", because the target path exists and "
               "is not removable.")
                .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target)));
        return false;
    }
    // Where a plain rename is impossible, for example between file systems, QFile::rename() copies
    // the file and then removes the source.
    QFile file(source);
    if (!file.rename(target)) {
        setError(ErrorOperationFailed,
            tr("Cannot move file \"%1\" to \"%2\": %3")
                .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target),
                    file.errorString()));
        return false;
    }
    emit outputTextChanged(
        tr("Moving file \"%1\" to \"%2\".")
            .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target)));
    return true;
}

bool SimpleMoveFileOperation::undoOperation()
{
    // When the operation carries undo arguments, the move back is skipped and the step counts as
    // done.
    if (!parseUndoOperationArguments().isEmpty())
        return true;
    // A damaged record names no files; nothing is moved then.
    if (!checkArgumentCount(2))
        return false;
    const QStringList args = parsePerformOperationArguments();
    const QString source = args.at(0);
    const QString target = args.at(1);
    // A path that is not absolute ends the undo with success and without a move, whereas
    // performOperation() fails on one.
    if (!pathsAbsoluteForStep({ source, target }, QStringLiteral("undo")))
        return true;
    // An existing file is not replaced here either: one that has meanwhile taken the source's name
    // stays as it is.
    QFile::rename(target, source);
    emit outputTextChanged(
        tr("Moving file \"%1\" to \"%2\".")
            .arg(QDir::toNativeSeparators(target), QDir::toNativeSeparators(source)));
    return true;
}

bool SimpleMoveFileOperation::testOperation()
{
    return true;
}

} // namespace Nuvex
