#include "createdesktopentryoperation.h"

#include "datafoldersearch.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "lumotools/repository/domreader.h"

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

// An entry is read whole only up to this size; a larger file is no entry this operation wrote.
const qint64 MaxEntrySize = 1 << 20;

// The file's bytes when it is a regular file (not through a link) of a bounded size. The name
// comes from a repository and the folder is the user's: whatever stands there now is read by
// the shared reader, which neither follows a link nor waits on a FIFO, and checks what it opened
// rather than the name.
bool readEntry(const QString &path, QByteArray *content)
{
    return LumoUpdater::readRepositoryFile(path, MaxEntrySize, content, nullptr);
}

// Whether the entry starts a program by an absolute path that is not there: its "TryExec" or
// the first word of its "Exec" (quoted or not), in the "[Desktop Entry]" group.
bool startsMissingProgram(const QByteArray &entry)
{
    bool inMainGroup = false;
    const QList<QByteArray> lines = entry.split('\n');
    for (QByteArray line : lines) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup)
            continue;
        QByteArray program;
        if (line.startsWith("TryExec=")) {
            program = line.mid(8).trimmed();
        } else if (line.startsWith("Exec=")) {
            const QByteArray command = line.mid(5).trimmed();
            if (command.startsWith('"')) {
                const int end = command.indexOf('"', 1);
                program = command.mid(1, end < 0 ? -1 : end - 1);
            } else {
                const int end = command.indexOf(' ');
                program = command.left(end < 0 ? command.size() : end);
            }
        } else {
            continue;
        }
        const QString path = QString::fromUtf8(program);
        if (QFileInfo(path).isAbsolute() && !QFileInfo::exists(path))
            return true;
    }
    return false;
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

    const QByteArray content = entryContent();
    if (file.write(content) != content.size() || !file.flush()) {
        // A short write leaves a broken entry behind; say so instead of reporting success.
        setError(ErrorOperationFailed,
            tr("Cannot write desktop entry to \"%1\".").arg(QDir::toNativeSeparators(fileName)));
        return false;
    }
    file.close();
    return true;
}

QByteArray CreateDesktopEntryOperation::entryContent() const
{
    QByteArray content("[Desktop Entry]\n");
    const QStringList lines = arguments().value(1).split(QLatin1Char('\n'));
    for (const QString &line : lines)
        content += line.toUtf8() + '\n';
    return content;
}

bool CreateDesktopEntryOperation::undoOperation()
{
    const QString fileName = absoluteFileName();
    if (fileName.isEmpty())
        return true;

    // Another installation of the same user may have written its entry under this name since:
    // that one is its own, and stays, and what this step kept aside is out of date.
    const QFileInfo entry(fileName);
    const bool present = entry.exists() || entry.isSymLink();
    // A write cut short (a kill in the middle of it) left the beginning of the entry: that is
    // this step's too.
    QByteArray content;
    const bool written
        = present && readEntry(fileName, &content) && entryContent().startsWith(content);
    if (present && !written) {
        qCDebug(lcInstallerInstallLog).noquote()
            << QStringLiteral("Leaving the desktop entry \"%1\": it is not the one this "
                              "installation wrote.")
                   .arg(QDir::toNativeSeparators(fileName));
    }
    if (written) {
        QFile file(fileName);
        if (!file.remove()) {
            qCWarning(lcInstallerInstallLog)
                << "Cannot delete file" << fileName << ":" << file.errorString();
            return true;
        }
    }

    if (!hasValue(scBackup)) {
        removeCreatedFolders();
        return true;
    }

    const QString backupName = value(scBackup).toString();
    QFile backupFile(backupName);
    QByteArray backup;
    if (!backupFile.exists()) {
        qCWarning(lcInstallerInstallLog)
            << "Cannot restore original desktop entry at" << fileName << ": Backup file"
            << backupName << "does not exist anymore.";
    } else if (present && !written) {
        backupFile.remove();
    } else if (readEntry(backupName, &backup) && startsMissingProgram(backup)) {
        // The entry it replaced belonged to an installation that is gone since.
        qCDebug(lcInstallerInstallLog).noquote()
            << QStringLiteral("Not restoring the desktop entry \"%1\": the program it starts is "
                              "no longer there.")
                   .arg(QDir::toNativeSeparators(fileName));
        backupFile.remove();
    } else if (!backupFile.rename(fileName)) {
        qCWarning(lcInstallerInstallLog)
            << "Cannot restore the file" << fileName << ":" << backupFile.errorString();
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
