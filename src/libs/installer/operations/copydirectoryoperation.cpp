#include "copydirectoryoperation.h"

#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace Nuvex {

namespace {

const QString scFiles = QStringLiteral("files");
const QString scForceOverwrite = QStringLiteral("forceOverwrite");

bool isBelow(const QString &path, const QString &base)
{
    return path == base
        || path.startsWith(base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/'));
}

} // namespace

CopyDirectoryOperation::CopyDirectoryOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("CopyDirectory"));
}

CopyDirectoryOperation::~CopyDirectoryOperation()
{
    for (const auto &overwritten : qAsConst(m_overwritten))
        deleteFileNowOrLater(overwritten.second);
}

void CopyDirectoryOperation::backup() { }

bool CopyDirectoryOperation::performOperation()
{
    if (!checkArgumentCount(2, 3, tr("<source> <target> [\"forceOverwrite\"]")))
        return false;

    const QStringList args = parsePerformOperationArguments();
    const QString sourcePath = args.at(0);
    const QString targetPath = args.at(1);
    if (!checkAbsolutePaths({ sourcePath, targetPath }))
        return false;
    bool overwrite = false;
    if (args.count() == 3) {
        if (args.at(2) != scForceOverwrite) {
            setError(ErrorInvalidArgument,
                tr("Invalid argument in %1: Third argument needs to be forceOverwrite, if "
                   "specified.")
                    .arg(name()));
            return false;
        }
        overwrite = true;
    }
    for (const QString &directory : { sourcePath, targetPath }) {
        const QFileInfo info(directory);
        if (!info.exists() || !info.isDir()) {
            setError(ErrorInvalidArgument,
                tr("Invalid argument in %1: Directory \"%2\" is invalid.")
                    .arg(name(), QDir::toNativeSeparators(info.absoluteFilePath())));
            return false;
        }
    }

    // With a trailing separator a path is its own base: its contents are copied, not itself.
    const QString sourceBase = QDir::cleanPath(QFileInfo(sourcePath).absolutePath());
    const QString targetBase = QDir::cleanPath(QFileInfo(targetPath).absolutePath());
    const QDir sourceBaseDir(sourceBase);

    // Copied into itself, the copy would list what it writes and never end; copied onto itself,
    // each file would be deleted as the destination before it is read.
    const QString realSource = QFileInfo(sourcePath).canonicalFilePath();
    const QString realTarget = QFileInfo(targetBase).canonicalFilePath();
    if (!realSource.isEmpty() && !realTarget.isEmpty() && isBelow(realTarget, realSource)) {
        setError(ErrorOperationFailed,
            tr("Cannot copy directory \"%1\" into \"%2\": the target lies inside the source.")
                .arg(QDir::toNativeSeparators(sourcePath), QDir::toNativeSeparators(targetPath)));
        return false;
    }

    // Without a trailing separator the source folder itself is made below the target's base.
    const QString topDestination = QDir::cleanPath(
        targetBase + QLatin1Char('/') + sourceBaseDir.relativeFilePath(sourcePath));

    // A target given without a trailing separator stands for its parent: a sibling of the source
    // makes every destination the source itself, and overwriting would delete each file before
    // it is read. Every destination is compared with its source (device and inode, so a link on
    // the way counts too) before anything is deleted or written.
    const auto copiedOntoItself = [&](const QString &source, const QString &destination) {
        if (!isSameFile(source, destination))
            return false;
        setError(ErrorInvalidArgument,
            tr("Cannot copy directory \"%1\" to \"%2\": the destination \"%3\" is the source "
               "itself.")
                .arg(QDir::toNativeSeparators(sourcePath), QDir::toNativeSeparators(targetPath),
                    QDir::toNativeSeparators(destination)));
        return true;
    };
    if (copiedOntoItself(sourcePath, topDestination))
        return false;
    {
        QDirIterator entries(sourcePath,
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            const QString path = entries.next();
            if (copiedOntoItself(
                    path, targetBase + QLatin1Char('/') + sourceBaseDir.relativeFilePath(path))) {
                return false;
            }
        }
    }

    // An overwritten file or link is moved aside, not deleted: undo puts it back.
    const auto moveAside = [this](const QString &destination) {
        const QFileInfo existing(destination);
        if (!existing.exists() && !existing.isSymLink())
            return true;
        QString backup;
        try {
            backup = generateTemporaryFileName(destination);
        } catch (const Error &) {
            return false;
        }
        if (!QFile::rename(destination, backup))
            return false;
        m_overwritten.append(qMakePair(destination, backup));
        return true;
    };

    QStringList createdFiles;
    const auto fail = [&](int code, const QString &message) {
        setValue(scFiles, createdFiles);
        setError(code, message);
        return false;
    };

    if (!QDir().mkpath(topDestination)) {
        return fail(ErrorOperationFailed,
            tr("Cannot create directory \"%1\".").arg(QDir::toNativeSeparators(topDestination)));
    }

    QDirIterator it(sourcePath,
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString destination
            = targetBase + QLatin1Char('/') + sourceBaseDir.relativeFilePath(path);

        if (info.isSymLink()) {
            const QString linkTarget = info.symLinkTarget();
            const QString newTarget = isBelow(linkTarget, sourceBase)
                ? targetBase + QLatin1Char('/') + sourceBaseDir.relativeFilePath(linkTarget)
                : linkTarget;
            if (overwrite && !moveAside(destination)) {
                return fail(ErrorOperationFailed,
                    tr("Failed to overwrite \"%1\".").arg(QDir::toNativeSeparators(destination)));
            }
            // Only what this operation made is recorded, so undo never deletes a stranger's path.
            if (!QFile::link(newTarget, destination)) {
                return fail(ErrorOperationFailed,
                    tr("Cannot create link from \"%1\" to \"%2\".")
                        .arg(QDir::toNativeSeparators(destination),
                            QDir::toNativeSeparators(newTarget)));
            }
            createdFiles.prepend(destination);
            emit outputTextChanged(destination);
        } else if (info.isDir()) {
            if (!QDir().mkpath(destination)) {
                return fail(ErrorOperationFailed,
                    tr("Cannot create directory \"%1\".")
                        .arg(QDir::toNativeSeparators(destination)));
            }
        } else {
            // A FIFO would block the open for ever, a device might act on it: refused unopened.
            const QString special = specialFileCopyError(path);
            if (!special.isEmpty())
                return fail(ErrorOperationFailed, special);
            if (overwrite && !moveAside(destination)) {
                return fail(ErrorOperationFailed,
                    tr("Failed to overwrite \"%1\".").arg(QDir::toNativeSeparators(destination)));
            }
            QString error;
            bool refused = false;
            if (!copyRegularFile(path, destination, &error, &refused)) {
                return fail(ErrorOperationFailed,
                    refused ? error
                            : tr("Cannot copy file \"%1\" to \"%2\": %3")
                                  .arg(QDir::toNativeSeparators(path),
                                      QDir::toNativeSeparators(destination), error));
            }
            createdFiles.prepend(destination);
            emit outputTextChanged(destination);
        }
    }
    setValue(scFiles, createdFiles);
    return true;
}

bool CopyDirectoryOperation::undoOperation()
{
    if (!parseUndoOperationArguments().isEmpty())
        return true;
    if (!checkArgumentCount(2, 3, tr("<source> <target> [\"forceOverwrite\"]")))
        return false;
    if (!pathsAbsoluteForStep(parsePerformOperationArguments().mid(0, 2), QStringLiteral("undo")))
        return true;

    // A folder of the copy replaced by a link since would lead the removal out of the target:
    // what lies behind the link is not ours.
    const QString targetBase
        = QDir::cleanPath(QFileInfo(parsePerformOperationArguments().value(1)).absolutePath());
    const QString prefix = targetBase + QLatin1Char('/');
    const QStringList files = value(scFiles).toStringList();
    for (const QString &file : files) {
        if (file.startsWith(prefix) && hasLinkBelow(targetBase, file.mid(prefix.size()))) {
            qCWarning(lcInstallerInstallLog)
                << "Not removing" << file << "because a link now lies on its path.";
            continue;
        }
        if (!QFile::remove(file)) {
            setError(ErrorInvalidArgument,
                tr("Cannot remove file \"%1\".").arg(QDir::toNativeSeparators(file)));
            return false;
        }
        QDir().rmdir(QFileInfo(file).path());
        emit outputTextChanged(file);
    }
    setValue(scFiles, QStringList());

    while (!m_overwritten.isEmpty()) {
        const QPair<QString, QString> overwritten = m_overwritten.last();
        QFile backup(overwritten.second);
        if (!backup.rename(overwritten.first)) {
            setError(ErrorOperationFailed,
                tr("Cannot restore backup file into \"%1\": %2")
                    .arg(QDir::toNativeSeparators(overwritten.first), backup.errorString()));
            return false;
        }
        m_overwritten.removeLast();
    }
    return true;
}

bool CopyDirectoryOperation::testOperation()
{
    return true;
}

} // namespace Nuvex
