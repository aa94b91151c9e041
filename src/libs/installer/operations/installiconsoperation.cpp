/*
 * Moves a source tree into the icons folder file by file and can move it back. Perform first
 * checks that a vendor prefix causes no name clashes, then walks the tree, making folders, backing
 * up files in the way, and copying each file before deleting its source. Each change is stored at
 * once in one of three recorded lists. Undo works from those lists alone, so it also serves a run
 * that failed or was canceled midway, and it empties them at the end.
 */
#include "installiconsoperation.h"

#include "datafoldersearch.h"
#include "installer/core/packagemanagercore.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <cstring>

namespace Nuvex {

namespace {

// The keys of the recorded values. The files list holds pairs of source and target, the backup
// list pairs of target and backup, both flat; the created directories are single paths, innermost
// first.
const QLatin1String scDirectory("directory");
const QLatin1String scFiles("files");
const QLatin1String scBackupFiles("backupfiles");
const QLatin1String scCreatedDirectories("createddirectories");

// Every entry of the source tree, hidden ones included.
const QDir::Filters scSourceEntries = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The vendor prefix replaces the part of the base name before its first "-":
// apps/tool-editor.png with the prefix acme becomes apps/acme-editor.png. The target may be
// absolute or relative to the icons folder.
QString prefixedTarget(const QString &target, const QString &source, const QString &vendorPrefix)
{
    // The base name ends at the first dot and the complete suffix is all that follows it, so
    // tool-editor.svg.png splits into "tool-editor" and "svg.png".
    const QFileInfo sourceInfo(source);
    const QString baseName = sourceInfo.baseName();
    const int dash = baseName.indexOf(QLatin1Char('-'));
    // The dash stays with the rest: "tool-editor" gives "-editor". Without a dash nothing of the
    // base name is kept, so folder.png with the prefix acme becomes acme.png.
    const QString rest = dash < 0 ? QString() : baseName.mid(dash);
    // For a bare file name lastIndexOf gives -1, the length becomes 0 and the folder is empty, so
    // the result is a bare name as well.
    const QString folder = target.left(target.lastIndexOf(QLatin1Char('/')) + 1);
    return folder + vendorPrefix + rest + QLatin1Char('.') + sourceInfo.completeSuffix();
}

// A folder of the source tree is made in the icons folder; anything else, a link to a folder
// included, is moved as a file.
bool isFolder(const QFileInfo &entry)
{
    return entry.isDir() && !entry.isSymLink();
}

} // namespace

InstallIconsOperation::InstallIconsOperation(PackageManagerCore *core)
    : QObject()
    , UpdateOperation(core)
{
    setName(QStringLiteral("InstallIcons"));
}

QString InstallIconsOperation::targetDirectory()
{
    // A recorded folder takes precedence over a new search, so that later calls keep to the same
    // place.
    if (hasValue(scDirectory))
        return value(scDirectory).toString();
    return searchDataFolder(this, QStringLiteral("icons"), QStringLiteral("tmpfile"));
}

void InstallIconsOperation::backup() { }

// Ends a perform that broke off midway: the error is set, then everything recorded so far is
// rolled back. The result of the undo is not used, since the step has failed either way. It
// returns false so that callers can return it directly.
bool InstallIconsOperation::failAndUndo(const QString &errorText)
{
    setError(ErrorOperationFailed, errorText);
    undoOperation();
    return false;
}

bool InstallIconsOperation::performOperation()
{
    if (!checkArgumentCount(1, 2, tr("<source path> [vendor prefix]")))
        return false;

    const QStringList args = arguments();
    const QString source = args.at(0);
    if (source.isEmpty()) {
        setError(ErrorInvalidArgument, tr("Invalid Argument: source directory must not be empty."));
        return false;
    }
    if (!checkAbsolutePaths({ source }))
        return false;
    // Without a second argument this is an empty string, and the files keep their names.
    const QString vendorPrefix = args.value(1);

    const QDir sourceDir(source);
    // Two files that the vendor prefix gives one name would overwrite each other, and undo could
    // bring back only one of them: that is refused before anything is written, the icons folder
    // included.
    if (!vendorPrefix.isEmpty()) {
        // Maps each installed name, relative to the icons folder, to the source file that claims
        // it. With the prefix acme, apps/a-edit.png and apps/b-edit.png both claim
        // apps/acme-edit.png, and the second one is refused.
        QHash<QString, QString> sourceOf;
        QDirIterator scan(sourceDir.path(), scSourceEntries, QDirIterator::Subdirectories);
        while (scan.hasNext()) {
            const QString entry = scan.next();
            // Folders are never prefixed, so they keep their distinct names.
            if (isFolder(QFileInfo(entry)))
                continue;
            const QString installed
                = prefixedTarget(sourceDir.relativeFilePath(entry), entry, vendorPrefix);
            const auto other = sourceOf.constFind(installed);
            if (other != sourceOf.constEnd()) {
                setError(ErrorOperationFailed,
                    tr("The files \"%1\" and \"%2\" would both be installed as \"%3\".")
                        .arg(native(*other), native(entry), native(installed)));
                return false;
            }
            sourceOf.insert(installed, entry);
        }
    }
    const QDir targetDir(targetDirectory());

    // Starts from what is already recorded, so that the setValue calls below extend the lists
    // instead of replacing them.
    QStringList files = value(scFiles).toStringList();
    QStringList backupFiles = value(scBackupFiles).toStringList();
    QStringList createdDirectories = value(scCreatedDirectories).toStringList();

    PackageManagerCore *const core = packageManager();
    QDirIterator it(sourceDir.path(), scSourceEntries, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        // Looked at before each entry. Stopping here reports success and undoes nothing itself;
        // what was moved up to now is on record for undo, and the rest stays in the source folder.
        if (core
            && (core->status() == PackageManagerCore::Canceled
                || core->status() == PackageManagerCore::Failure)) {
            return true;
        }

        QString target = targetDir.absoluteFilePath(sourceDir.relativeFilePath(entry));
        emit outputTextChanged(target);

        if (isFolder(QFileInfo(entry))) {
            // A folder that was there before is not recorded, so undo does not try to remove it.
            if (!QFileInfo::exists(target)) {
                // mkpath gives no error text of its own. Clearing errno first keeps an older,
                // unrelated error out of the message.
                errno = 0;
                if (!QDir().mkpath(target)) {
                    return failAndUndo(
                        tr("Cannot create directory \"%1\": %2")
                            .arg(native(target), QString::fromLocal8Bit(std::strerror(errno))));
                }
                // The iterator gives a folder before its contents, so prepending puts inner
                // folders first: apps, then apps/small, is recorded as apps/small, apps. Undo can
                // then remove them in list order, each one emptied of its subfolders.
                createdDirectories.prepend(target);
                setValue(scCreatedDirectories, createdDirectories);
            }
            continue;
        }

        if (!vendorPrefix.isEmpty())
            target = prefixedTarget(target, entry, vendorPrefix);

        if (QFileInfo::exists(target)) {
            QString backupName;
            try {
                backupName = generateTemporaryFileName(target);
            } catch (const Nuvex::Error &e) {
                return failAndUndo(tr("Cannot prepare to backup file \"%1\": %2")
                                       .arg(native(target), e.message()));
            }
            QFile targetFile(target);
            if (!targetFile.copy(backupName)) {
                return failAndUndo(tr("Cannot backup file \"%1\": %2")
                                       .arg(native(target), targetFile.errorString()));
            }
            // Recorded before the target is deleted: if the deletion fails, the undo that follows
            // already knows of the backup.
            backupFiles << target << backupName;
            setValue(scBackupFiles, backupFiles);

            QString errorString;
            // QFile::copy does not overwrite, so the old file must be gone before the new one can
            // take its name.
            if (!deleteFileNowOrLater(target, &errorString)) {
                return failAndUndo(
                    tr("Failed to overwrite \"%1\": %2").arg(native(target), errorString));
            }
        }

        QFile sourceFile(entry);
        if (!sourceFile.copy(target)) {
            return failAndUndo(
                tr("Failed to copy file \"%1\": %2").arg(native(target), sourceFile.errorString()));
        }
        deleteFileNowOrLater(entry);
        // Only a file that was really copied is recorded. A failed copy is left out, and undo then
        // has just the backup of that target to put back.
        files << entry << target;
        setValue(scFiles, files);
    }

    try {
        removeDirectory(source);
    } catch (const Nuvex::Error &) {
        // The icons are in place; a source folder that stays behind harms nothing.
    }
    return true;
}

bool InstallIconsOperation::undoOperation()
{
    // When the source path is turned down here, undo touches nothing and still reports success, so
    // a rollback can go on.
    if (!pathsAbsoluteForStep({ arguments().value(0) }, QStringLiteral("undo")))
        return true;
    QStringList problems;

    // A folder of the icons folder replaced by a link since would lead undo into another folder,
    // whose files it would then move away or overwrite: such a path is left alone.
    const QString iconsFolder = value(scDirectory).toString();
    // Tells whether to skip a path, and notes the reason if so. Only the part below the icons
    // folder is examined: for icons/apps/x.png that is apps/x.png. With no recorded folder, or a
    // path outside it, nothing is checked and the path is used.
    const auto leadsThroughLink = [&](const QString &path) {
        const QString prefix = iconsFolder + QLatin1Char('/');
        if (iconsFolder.isEmpty() || !path.startsWith(prefix)
            || !hasLinkBelow(iconsFolder, path.mid(prefix.size()))) {
            return false;
        }
        problems
            << QString::fromLatin1("Not restoring \"%1\": a link now lies on its path.").arg(path);
        return true;
    };

    const QStringList files = value(scFiles).toStringList();
    // The bound i + 1 passes over an unpaired last entry instead of reading beyond the list.
    for (int i = 0; i + 1 < files.size(); i += 2) {
        const QString &source = files.at(i);
        const QString &target = files.at(i + 1);
        if (leadsThroughLink(target))
            continue;
        // Perform removes the source tree once it is done, so the folder has to be made again
        // before a file can return to it.
        QDir().mkpath(QFileInfo(source).absolutePath());
        QFile targetFile(target);
        if (targetFile.exists()) {
            if (!targetFile.copy(source) || !targetFile.remove()) {
                problems << QString::fromLatin1("Cannot move file from \"%1\" to \"%2\": %3)")
                                .arg(target, source, targetFile.errorString());
            }
        }
    }

    // Backups come after the moved files: the installed icon has to leave the name before the file
    // it replaced can have it back.
    const QStringList backupFiles = value(scBackupFiles).toStringList();
    for (int i = 0; i + 1 < backupFiles.size(); i += 2) {
        const QString &target = backupFiles.at(i);
        const QString &backup = backupFiles.at(i + 1);
        if (leadsThroughLink(target))
            continue;
        // Something may still hold the name, for instance an icon that could not be moved back,
        // and QFile::copy would refuse to replace it.
        if (QFileInfo::exists(target))
            deleteFileNowOrLater(target);
        if (!QFile::copy(backup, target)) {
            problems << QString::fromLatin1("Cannot restore the backup \"%1\" to \"%2\".")
                            .arg(backup, target);
        }
        if (!deleteFileNowOrLater(backup))
            problems << QString::fromLatin1("Cannot remove the backup \"%1\".").arg(backup);
    }

    const QStringList createdDirectories = value(scCreatedDirectories).toStringList();
    // Last, because rmdir takes only empty folders. One that holds files from elsewhere stays and
    // is reported as a problem.
    for (const QString &directory : createdDirectories) {
        removeSystemGeneratedFiles(directory);
        if (QFileInfo::exists(directory) && !QDir().rmdir(directory))
            problems << QString::fromLatin1("Cannot remove directory \"%1\".").arg(directory);
    }

    // What is undone stays undone: a second undo (the core undoes a failed step again during
    // rollback) must not delete the files this one has just put back.
    clearValue(scFiles);
    clearValue(scBackupFiles);
    clearValue(scCreatedDirectories);

    // Problems are logged but do not fail the undo, so one stubborn file does not keep the rest
    // from being restored.
    if (!problems.isEmpty()) {
        qCWarning(lcInstallerInstallLog).noquote()
            << "Undo of operation" << name() << "with arguments"
            << arguments().join(QLatin1String(", ")) << "had some problems.";
        for (const QString &problem : qAsConst(problems))
            qCWarning(lcInstallerInstallLog).noquote() << problem;
    }
    return true;
}

bool InstallIconsOperation::testOperation()
{
    return true;
}

} // namespace Nuvex
