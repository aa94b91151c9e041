#include "mkdiroperation.h"

#include "fileoperationutils_p.h"
#include "operationcoreaccess.h"

#include "installer/platform/platform.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/keptfolders.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace LumoUpdater {

namespace {

const QString scCreatedDir = QStringLiteral("createddir");
const QString scCreatedChainOnly = QStringLiteral("createdchainonly");

} // namespace

MkdirOperation::MkdirOperation(Nuvex::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Mkdir"));
}

MkdirOperation::~MkdirOperation() = default;

void MkdirOperation::backup()
{
    if (arguments().isEmpty()
        || !pathsAbsoluteForStep({ arguments().first() }, QStringLiteral("backup")))
        return;
    QString path = arguments().first();
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList fields = path.split(QLatin1Char('/'));
    for (int i = 1; i < fields.size(); ++i) {
        const QString candidate = fields.mid(0, i + 1).join(QLatin1Char('/'));
        if (!QDir(candidate).exists()) {
            setValue(scCreatedDir, QFileInfo(candidate).absoluteFilePath());
            return;
        }
        if (candidate == path) {
            setValue(scCreatedDir, QDir::rootPath());
            return;
        }
    }
}

bool MkdirOperation::performOperation()
{
    if (!checkArgumentCount(1) || !checkAbsolutePaths(arguments()))
        return false;
    const QString dirName = arguments().first();
    if (!QDir::root().mkpath(dirName)) {
        setError(ErrorOperationFailed,
            tr("Cannot create directory \"%1\": %2")
                .arg(QDir::toNativeSeparators(dirName), tr("Unknown error.")));
        return false;
    }
    return true;
}

bool MkdirOperation::undoOperation()
{
    // A damaged record names no directory; nothing is removed then.
    if (arguments().isEmpty())
        return checkArgumentCount(1);
    if (!pathsAbsoluteForStep({ arguments().first() }, QStringLiteral("undo")))
        return true;

    QString dirName = value(scCreatedDir).toString();
    if (packageManager()) {
        dirName = Nuvex::replacePath(dirName, Nuvex::Platform::RelocatablePath,
            OperationCoreAccess::installed()->value(packageManager(), QStringLiteral("TargetDir")));
    }
    if (dirName.isEmpty())
        dirName = arguments().first();
    bool force = value(QStringLiteral("forceremoval")).toBool();
    if (hasValue(QStringLiteral("uninstall-only"))
        && value(QStringLiteral("uninstall-only")).toBool()) {
        dirName = arguments().first();
    }

    // Folders shared with the user once they exist (those above an installation's target): only
    // the ones this step made go, deepest first, each only when it is empty. What anyone made in
    // them since stays, empty folders included.
    if (!force && value(scCreatedChainOnly).toBool()) {
        const QString top = QDir::cleanPath(dirName);
        QString path = QDir::cleanPath(arguments().first());
        if (path != top && !path.startsWith(top + QLatin1Char('/')))
            return true;
        Nuvex::KeptFolders kept;
        for (;;) {
            const QFileInfo level(path);
            if (!level.isDir() || level.isSymLink())
                return true;
            if (!QDir().rmdir(path)) {
                kept.keep(path);
                return true;
            }
            if (path == top)
                return true;
            path = level.path();
        }
    }

    // A link in the directory's place is removed as a link; its target is never looked into.
    const QFileInfo info(dirName);
    const bool isLink = info.isSymLink();
    if (!isLink && (QDir(dirName).isRoot() || !info.isDir()))
        return true;
    if (!isLink && force && Nuvex::Platform::isProtectedFolder(dirName)) {
        qCWarning(Nuvex::lcInstallerInstallLog)
            << "Not deleting the files inside" << QDir::toNativeSeparators(dirName)
            << "because it holds the home directory.";
        force = false;
    }

    // Without force, files and links stay and only empty directories go; a file that cannot
    // be deleted ends the forced removal at once. The last failing level's reason is kept.
    QString reason;
    QList<QPair<QString, int>> failedFolders;
    bool failedOtherwise = false;
    const bool removed = Nuvex::removeTree(dirName,
        force ? Nuvex::TreeRemoval::Everything : Nuvex::TreeRemoval::EmptyDirectoriesOnly,
        [&](const QString &path, bool isDirectory, int error) {
            reason = QString::fromLocal8Bit(std::strerror(error));
            if (isDirectory)
                failedFolders.append(qMakePair(path, error));
            else
                failedOtherwise = true;
            return isDirectory;
        });
    // A directory left empty (its parent may not be writable) counts as removed.
    if (removed
        || (QFileInfo(dirName).isDir() && !QFileInfo(dirName).isSymLink()
            && QDir(dirName).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System))) {
        return true;
    }
    // What the run made in the folder has gone with its own steps before this one: whatever is
    // left is someone else's, and keeps the folders it lies in (deepest first, as the walk
    // reported them). Only an empty folder that stays is a failure, and its reason is told.
    if (!force && !failedOtherwise) {
        Nuvex::KeptFolders kept;
        const auto stays = std::find_if(failedFolders.cbegin(), failedFolders.cend(),
            [&kept](const QPair<QString, int> &folder) { return !kept.keep(folder.first); });
        if (stays == failedFolders.cend())
            return true;
        reason = QString::fromLocal8Bit(std::strerror(stays->second));
    }
    setError(ErrorOperationFailed,
        tr("Cannot remove directory \"%1\": %2")
            .arg(QDir::toNativeSeparators(dirName), reason.isEmpty() ? systemErrorText() : reason));
    return false;
}

bool MkdirOperation::testOperation()
{
    return true;
}

} // namespace LumoUpdater
