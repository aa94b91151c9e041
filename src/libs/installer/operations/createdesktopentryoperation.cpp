#include "createdesktopentryoperation.h"

#include "datafoldersearch.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Nuvex {

namespace {

const QLatin1String scDirectory("directory");
const QLatin1String scBackup("backupOfExistingDesktopEntry");
const QLatin1String scCreatedDirs("createddirs");

// The folders of the path that do not exist yet, deepest first.
QStringList missingFolders(const QString &folder)
{
    QStringList missing;
    QString path = QDir::cleanPath(folder);
    while (!path.isEmpty() && !QFileInfo::exists(path) && !QFileInfo(path).isSymLink()
        && !QDir(path).isRoot()) {
        missing.append(path);
        path = QFileInfo(path).absolutePath();
    }
    return missing;
}

} // namespace

CreateDesktopEntryOperation::CreateDesktopEntryOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("CreateDesktopEntry"));
}

QString CreateDesktopEntryOperation::absoluteFileName()
{
    const QStringList args = arguments();
    // A record without an entry name names no file; every step then leaves the disk alone.
    if (args.isEmpty() || args.at(0).isEmpty())
        return QString();
    const QString &fileName = args.at(0);
    if (QFileInfo(fileName).isAbsolute())
        return fileName;

    const QString directory = hasValue(scDirectory)
        ? value(scDirectory).toString()
        : searchDataFolder(this, QStringLiteral("applications"), fileName);
    return QDir(directory).absoluteFilePath(fileName);
}

void CreateDesktopEntryOperation::backup()
{
    const QString fileName = absoluteFileName();
    if (fileName.isEmpty() || !QFile::exists(fileName))
        return;

    QString backupName;
    try {
        backupName = generateTemporaryFileName(fileName);
    } catch (const Nuvex::Error &e) {
        setErrorString(e.message());
        return;
    }
    setValue(scBackup, backupName);

    QFile file(fileName);
    if (!file.copy(backupName)) {
        setErrorString(tr("Cannot backup file \"%1\": %2")
                           .arg(QDir::toNativeSeparators(fileName), file.errorString()));
    }
}

bool CreateDesktopEntryOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;

    const QString fileName = absoluteFileName();
    // A fresh account may lack the folder an absolute entry name gives: it is made, and what
    // was made is recorded, so that undo takes it away again when it is empty.
    const QString folder = QFileInfo(fileName).absolutePath();
    if (!hasValue(scCreatedDirs))
        setValue(scCreatedDirs, missingFolders(folder));
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
        setError(ErrorOperationFailed,
            tr("Cannot write desktop entry to \"%1\".").arg(QDir::toNativeSeparators(fileName)));
        return false;
    }
    QFile file(fileName);
    if (file.exists() && !file.remove()) {
        setError(ErrorOperationFailed,
            tr("Failed to overwrite file \"%1\".").arg(QDir::toNativeSeparators(fileName)));
        return false;
    }
    if (!file.open(QIODevice::WriteOnly)) {
        setError(ErrorOperationFailed,
            tr("Cannot write desktop entry to \"%1\".").arg(QDir::toNativeSeparators(fileName)));
        return false;
    }
    setDefaultFilePermissions(&file, ProgramFileMode);

    QByteArray content("[Desktop Entry]\n");
    const QStringList lines = arguments().at(1).split(QLatin1Char('\n'));
    for (const QString &line : lines)
        content += line.toUtf8() + '\n';
    if (file.write(content) != content.size() || !file.flush()) {
        // A short write leaves a broken entry behind; say so instead of reporting success.
        setError(ErrorOperationFailed,
            tr("Cannot write desktop entry to \"%1\".").arg(QDir::toNativeSeparators(fileName)));
        return false;
    }
    file.close();
    return true;
}

bool CreateDesktopEntryOperation::undoOperation()
{
    const QString fileName = absoluteFileName();
    if (fileName.isEmpty())
        return true;

    QFile file(fileName);
    if (file.exists() && !file.remove()) {
        qCWarning(lcInstallerInstallLog)
            << "Cannot delete file" << fileName << ":" << file.errorString();
        return true;
    }

    if (!hasValue(scBackup)) {
        removeCreatedFolders();
        return true;
    }

    const QString backupName = value(scBackup).toString();
    QFile backupFile(backupName);
    if (backupFile.exists()) {
        if (!backupFile.rename(fileName)) {
            qCWarning(lcInstallerInstallLog)
                << "Cannot restore the file" << fileName << ":" << backupFile.errorString();
        }
    } else {
        qCWarning(lcInstallerInstallLog)
            << "Cannot restore original desktop entry at" << fileName << ": Backup file"
            << backupName << "does not exist anymore.";
    }
    removeCreatedFolders();
    return true;
}

void CreateDesktopEntryOperation::removeCreatedFolders()
{
    // Deepest first; a folder that holds anything else now is someone's and stays, and so do
    // the folders above it.
    const QStringList createdDirs = value(scCreatedDirs).toStringList();
    for (const QString &dir : createdDirs) {
        removeSystemGeneratedFiles(dir);
        if (!QDir().rmdir(dir))
            break;
    }
}

bool CreateDesktopEntryOperation::testOperation()
{
    return true;
}

} // namespace Nuvex
