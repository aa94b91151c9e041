#include "mkdiroperation.h"

#include "fileoperationutils_p.h"

#include "installer/core/packagemanagercore.h"
#include "installer/platform/platform.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace LumoUpdater {

namespace {

const QString scCreatedDir = QStringLiteral("createddir");

QStringList directoryEntries(const QString &path)
{
    return QDir(path).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Subdirectories are removed the same way; links to directories are entries like files, so the
// removal never reaches outside the tree.
bool removeDirectoryTree(const QString &path, bool force, QString *reason)
{
    const QDir dir(path);
    for (const QString &entry : directoryEntries(path)) {
        const QString entryPath = dir.filePath(entry);
        const QFileInfo info(entryPath);
        if (info.isDir() && !info.isSymLink()) {
            removeDirectoryTree(entryPath, force, reason);
        } else if (force && !QFile::remove(entryPath)) {
            return false;
        }
    }
    Nuvex::removeSystemGeneratedFiles(path);
    errno = 0;
    if (::rmdir(QFile::encodeName(path).constData()) == 0)
        return true;
    if (directoryEntries(path).isEmpty())
        return true;
    if (errno != 0)
        *reason = systemErrorText();
    return false;
}

// The user's home folder and the folders above it are never emptied by force, whatever a
// record or a changed target directory says.
bool holdsHomeDirectory(const QString &path)
{
    const QString home = QDir::cleanPath(QDir::homePath());
    const QString candidate = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return home == candidate
        || home.startsWith(
            candidate.endsWith(QLatin1Char('/')) ? candidate : candidate + QLatin1Char('/'));
}

} // namespace

MkdirOperation::MkdirOperation(Nuvex::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Mkdir"));
}

MkdirOperation::~MkdirOperation() = default;

void MkdirOperation::backup()
{
    if (arguments().isEmpty())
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
    if (!checkArgumentCount(1))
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

    QString dirName = value(scCreatedDir).toString();
    if (packageManager()) {
        dirName = Nuvex::replacePath(dirName, Nuvex::Platform::RelocatablePath,
            packageManager()->value(QStringLiteral("TargetDir")));
    }
    if (dirName.isEmpty())
        dirName = arguments().first();
    bool force = value(QStringLiteral("forceremoval")).toBool();
    if (hasValue(QStringLiteral("uninstall-only"))
        && value(QStringLiteral("uninstall-only")).toBool()) {
        dirName = arguments().first();
    }

    const QDir dir(dirName);
    if (dir.isRoot() || !dir.exists())
        return true;
    if (force && holdsHomeDirectory(dirName)) {
        qCWarning(Nuvex::lcInstallerInstallLog)
            << "Not deleting the files inside" << QDir::toNativeSeparators(dirName)
            << "because it holds the home directory.";
        force = false;
    }

    QString reason;
    errno = 0;
    if (!removeDirectoryTree(dirName, force, &reason)) {
        setError(ErrorOperationFailed,
            tr("Cannot remove directory \"%1\": %2")
                .arg(QDir::toNativeSeparators(dirName),
                    reason.isEmpty() ? systemErrorText() : reason));
        return false;
    }
    return true;
}

bool MkdirOperation::testOperation()
{
    return true;
}

} // namespace LumoUpdater
