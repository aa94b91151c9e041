#include "createdesktopentryoperation.h"

#include "datafoldersearch.h"
#include "menuentrybackups.h"

#include "installer/core/packagemanagercore.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "lumotools/repository/domreader.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace Nuvex {

namespace {

const QLatin1String scDirectory("directory");
const QLatin1String scBackup("backupOfExistingDesktopEntry");
const QLatin1String scCreatedDirs("createddirs");
const QLatin1String scLayer("backupLayer");
const QLatin1String scBackups("backupFolder");
const QLatin1String scIndex("backupIndex");
const QLatin1String scBackupsParents("backupFolderParents");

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

bool isLayered(const QList<MenuEntryBackups::Layer> &layers, const QString &id)
{
    return std::any_of(layers.cbegin(), layers.cend(),
        [&id](const MenuEntryBackups::Layer &layer) { return layer.id == id; });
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

void CreateDesktopEntryOperation::prepareLayer(const QString &fileName)
{
    // Named before the perform step: a journal holds the form after the backup step, and the
    // undo of a perform cut short must find what it may have moved aside.
    if (!hasValue(scLayer)) {
        // One installation's step: a run that does it again (an update that writes the same
        // entry) names the same backups.
        QString step;
        if (packageManager()) {
            step = QStringList { packageManager()->value(QStringLiteral("TargetDir")),
                value(QStringLiteral("component")).toString(), QDir::cleanPath(fileName),
                QString::fromUtf8(entryContent()) }
                       .join(QLatin1Char('\0'));
        }
        QString id = MenuEntryBackups::layerId(step);
        const QString folder = MenuEntryBackups::defaultFolder();
        if (!step.isEmpty()) {
            // Decided here already where it can be, so that the journal holds the name.
            // Where the backups cannot be looked at now, the perform step finds out again.
            MenuEntryBackups backups(folder);
            QString ignored;
            try {
                if (backups.lock(false, &ignored))
                    id = layerOfOwn(fileName, backups.layers(fileName), id);
            } catch (const Nuvex::Error &) {
            }
        }
        setValue(scLayer, id);
        setValue(scBackups, folder);
    }
    const MenuEntryBackups backups(value(scBackups).toString());
    setValue(scIndex, backups.indexPath(fileName));
}

QString CreateDesktopEntryOperation::layerOfOwn(
    const QString &fileName, const QList<MenuEntryBackups::Layer> &layers, QString id) const
{
    // A layer of this name that holds an entry other than the one this step writes (or the
    // beginning of it, which a retry finishes) is an installation's that went without its undo
    // (its folder removed by hand): this step replaces that entry as any other, under a name of
    // its own, and what the gone one kept stays where it is.
    QByteArray content;
    if (!isLayered(layers, id) || !entryExists(fileName)
        || (readEntry(fileName, &content) && entryContent().startsWith(content))) {
        return id;
    }
    while (isLayered(layers, id))
        id = MenuEntryBackups::layerId(id);
    return id;
}

void CreateDesktopEntryOperation::backup()
{
    const QString fileName = absoluteFileName();
    if (fileName.isEmpty())
        return;
    try {
        prepareLayer(fileName);
        // The entry is moved aside by the perform step, under the lock of the backups.
        if (entryExists(fileName) && !QFileInfo(fileName).isDir()) {
            const MenuEntryBackups backups(value(scBackups).toString());
            setValue(scBackup, backups.backupPath(fileName, value(scLayer).toString()));
        }
    } catch (const Nuvex::Error &) {
        // The perform step looks again, and fails with the reason.
    }
}

bool CreateDesktopEntryOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;
    try {
        return writeEntry();
    } catch (const Nuvex::Error &error) {
        setError(ErrorOperationFailed, error.message());
        return false;
    }
}

bool CreateDesktopEntryOperation::writeEntry()
{
    const QString fileName = absoluteFileName();
    if (fileName.isEmpty()) {
        setError(ErrorOperationFailed,
            tr("Cannot write desktop entry to \"%1\".").arg(QDir::toNativeSeparators(fileName)));
        return false;
    }
    // Looked at before anything is made or moved: an entry that cannot be looked at fails the
    // step here, not after it has been taken for a missing one.
    entryExists(fileName);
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
    if (QFileInfo(fileName).isDir() && !QFileInfo(fileName).isSymLink()) {
        setError(ErrorOperationFailed,
            tr("Failed to overwrite file \"%1\".").arg(QDir::toNativeSeparators(fileName)));
        return false;
    }

    // Until the entry is written, the lock of the backups is held: another installation's step
    // on the same entry comes before or after this one, never in between.
    prepareLayer(fileName);
    QString id = value(scLayer).toString();
    MenuEntryBackups backups(value(scBackups).toString());
    // The backups' own two folders go whenever they are empty; those above them only when this
    // step made them (a fresh account's data folder).
    if (!hasValue(scBackupsParents)) {
        setValue(scBackupsParents,
            missingFolders(QFileInfo(QFileInfo(backups.folder()).absolutePath()).absolutePath()));
    }
    QString reason;
    bool locked = false;
    try {
        locked = backups.lock(true, &reason);
    } catch (const Nuvex::Error &error) {
        // Without the lock nothing of the backups is read or changed, as with a refused folder:
        // an entry there fails the step below, which cannot keep it; a new one is written.
        reason = error.message();
    }
    // An index that cannot be read fails the step here, before anything moves.
    QList<MenuEntryBackups::Layer> layers
        = locked ? backups.layers(fileName) : QList<MenuEntryBackups::Layer>();
    const QString ownLayer = layerOfOwn(fileName, layers, id);
    if (ownLayer != id) {
        id = ownLayer;
        setValue(scLayer, id);
    }
    const bool layered = isLayered(layers, id);
    const bool present = entryExists(fileName);
    if (!layered) {
        // The layer is written before the entry moves: a kill in between leaves a layer whose
        // backup is missing, which its undo takes for one that went back already.
        MenuEntryBackups::Layer layer;
        layer.id = id;
        layer.backup = present;
        layers.append(layer);
        if (!locked || !backups.setLayers(fileName, layers, &reason)) {
            if (present) {
                setError(ErrorOperationFailed,
                    tr("Cannot backup file \"%1\": %2")
                        .arg(QDir::toNativeSeparators(fileName), reason));
                return false;
            }
            // Nothing to keep: the entry is written all the same, and its undo removes it.
            qCWarning(lcInstallerInstallLog).noquote()
                << QStringLiteral("Cannot note the menu entry %1 in %2: %3")
                       .arg(QDir::toNativeSeparators(fileName),
                           QDir::toNativeSeparators(backups.folder()), reason);
        }
        if (present) {
            const QString backup = backups.backupPath(fileName, id);
            setValue(scBackup, backup);
            if (!MenuEntryBackups::move(fileName, backup, &reason)) {
                // The copy goes only where the entry is known to be still there.
                bool stillThere = false;
                try {
                    stillThere = entryExists(fileName);
                } catch (const Nuvex::Error &) {
                }
                if (stillThere)
                    QFile::remove(backup);
                layers.removeLast();
                QString ignored;
                backups.setLayers(fileName, layers, &ignored);
                clearValue(scBackup);
                setError(ErrorOperationFailed,
                    tr("Cannot backup file \"%1\": %2")
                        .arg(QDir::toNativeSeparators(fileName), reason));
                return false;
            }
        }
    } else if (present) {
        // Performed again (a retry): the entry it moved aside is kept already, and what stands
        // there is what the first attempt wrote.
        if (!QFile::remove(fileName)) {
            setError(ErrorOperationFailed,
                tr("Failed to overwrite file \"%1\".").arg(QDir::toNativeSeparators(fileName)));
            return false;
        }
    }

    QFile file(fileName);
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
    try {
        if (hasValue(scLayer))
            undoLayer(fileName);
        else
            undoWithBackupBeside(fileName);
    } catch (const Nuvex::Error &error) {
        // Nothing is put back over, or taken away from, what could not be looked at.
        setError(ErrorOperationFailed, error.message());
        return false;
    }
    removeCreatedFolders();
    return true;
}

bool CreateDesktopEntryOperation::isWritten(
    const QString &fileName, bool *present, bool whole) const
{
    // A write cut short (a kill in the middle of it) left the beginning of the entry: that is
    // this step's too, unless only the whole entry will do. Another installation may have
    // written its entry under this name since, or the user may have changed it: that one is not.
    *present = entryExists(fileName);
    QByteArray content;
    const bool written = *present && readEntry(fileName, &content)
        && (whole ? content == entryContent() : entryContent().startsWith(content));
    if (*present && !written) {
        qCDebug(lcInstallerInstallLog).noquote()
            << QStringLiteral("Leaving the desktop entry \"%1\": it is not the one this "
                              "installation wrote.")
                   .arg(QDir::toNativeSeparators(fileName));
    }
    return written;
}

bool CreateDesktopEntryOperation::putBack(const QString &backup, const QString &fileName)
{
    QString reason;
    if (MenuEntryBackups::move(backup, fileName, &reason))
        return true;
    qCWarning(lcInstallerInstallLog).noquote()
        << QStringLiteral("Cannot restore the file %1 from %2: %3")
               .arg(QDir::toNativeSeparators(fileName), QDir::toNativeSeparators(backup), reason);
    return false;
}

void CreateDesktopEntryOperation::undoLayer(const QString &fileName)
{
    const QString id = value(scLayer).toString();
    MenuEntryBackups backups(value(scBackups).toString());
    QString reason;
    // Backups that cannot be looked at, opened or locked throw: the step fails, and the entry
    // and what is kept of the user's stay as they are for an undo run again.
    if (!backups.lock(false, &reason)) {
        // No backups at all (removed by hand, or never made): nothing is kept for this entry.
        // Or a folder that is refused (a link, another user's): what an index there says, and
        // where its backups would go, is not this user's to follow. Either way nothing of the
        // backups is read or changed, and only an entry that holds exactly what this step wrote
        // goes.
        if (!reason.isEmpty()) {
            qCWarning(lcInstallerInstallLog).noquote()
                << QStringLiteral("Cannot read the backups of the menu entry %1: %2")
                       .arg(QDir::toNativeSeparators(fileName), reason);
        }
        // Stopped while another run held the lock: the layer is still listed with its
        // backup, so the entry stays for a later undo to put the backup back. (Only then: a
        // stop noted earlier in the run says nothing about a folder that is refused.)
        if (backups.stopped())
            return;
        bool present = false;
        if (isWritten(fileName, &present, true))
            QFile::remove(fileName);
        return;
    }
    QList<MenuEntryBackups::Layer> layers = backups.layers(fileName);
    int position = -1;
    for (int i = 0; i < layers.size(); ++i) {
        if (layers.at(i).id == id)
            position = i;
    }
    bool present = false;
    const bool written = isWritten(fileName, &present);
    const QString backup = backups.backupPath(fileName, id);
    const bool backupThere = entryExists(backup);

    if (position < 0) {
        // Undone already (this undo runs again after a kill), or its perform never got so far:
        // what is there is someone else's, unless it is what this step wrote.
        if (written)
            QFile::remove(fileName);
        return;
    }

    const MenuEntryBackups::Layer layer = layers.takeAt(position);
    if (position == layers.size()) {
        // On top: the entry there is this installation's, and what it replaced takes its place.
        bool keep = layer.backup && backupThere;
        if (!present || written) {
            if (keep) {
                keep = !putBack(backup, fileName);
            } else {
                if (written)
                    QFile::remove(fileName);
                // Gone since it was put back by an undo that a kill cut short, or by hand.
                if (layer.backup) {
                    qCWarning(lcInstallerInstallLog).noquote()
                        << QStringLiteral("Cannot restore original desktop entry at %1: Backup "
                                          "file %2 does not exist anymore.")
                               .arg(QDir::toNativeSeparators(fileName),
                                   QDir::toNativeSeparators(backup));
                }
            }
        }
        // Otherwise the user has put an entry of their own there since, or changed the one
        // this step wrote (or a cut-short undo put the backup back already): that one stays.
        // What this step kept has not gone back, and it is the user's: it stays too, under a
        // name that outlives the layer (first, so that a kill before the index changes leaves a
        // layer whose backup is gone, which this undo, run again, forgets).
        if (keep && backups.keep(fileName, backup, &reason).isEmpty()) {
            qCWarning(lcInstallerInstallLog).noquote()
                << QStringLiteral("Keeping the backup %1 of the menu entry %2: %3")
                       .arg(QDir::toNativeSeparators(backup), QDir::toNativeSeparators(fileName),
                           reason);
            return;
        }
        if (!backups.setLayers(fileName, layers, &reason)) {
            qCWarning(lcInstallerInstallLog).noquote()
                << QStringLiteral("Cannot forget the backup of the menu entry %1: %2")
                       .arg(QDir::toNativeSeparators(fileName), reason);
            return;
        }
        QFile::remove(backup);
        return;
    }

    // Another installation replaced the entry this one wrote and keeps a copy of it: that copy
    // is out of date now, and the entry this installation replaced is what the other one puts
    // back when it goes. The kept entry changes hands under the other's name in one step.
    MenuEntryBackups::Layer &next = layers[position];
    const QString nextBackup = backups.backupPath(fileName, next.id);
    if (layer.backup && backupThere) {
        if (!MenuEntryBackups::move(backup, nextBackup, &reason)) {
            qCWarning(lcInstallerInstallLog).noquote()
                << QStringLiteral("Cannot hand the backup %1 of the menu entry %2 on to %3: %4")
                       .arg(QDir::toNativeSeparators(backup), QDir::toNativeSeparators(fileName),
                           QDir::toNativeSeparators(nextBackup), reason);
            return;
        }
        next.backup = true;
    } else if (layer.backup) {
        // Handed on already by an undo that a kill cut short (or removed by hand).
        next.backup = entryExists(nextBackup);
    } else {
        // There was nothing before this installation: nothing is to come back after the other.
        next.backup = false;
    }
    if (!backups.setLayers(fileName, layers, &reason)) {
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Cannot hand the backup of the menu entry %1 on: %2")
                   .arg(QDir::toNativeSeparators(fileName), reason);
        return;
    }
    if (!next.backup)
        QFile::remove(nextBackup);
    QFile::remove(backup);
}

void CreateDesktopEntryOperation::undoWithBackupBeside(const QString &fileName)
{
    // Recorded before the backups had a place of their own: a backup lies beside the entry,
    // under a name of the entry's own, and the other installations of the entry know nothing
    // of this one.
    const QString backup = value(scBackup).toString();
    const bool backupThere = !backup.isEmpty() && entryExists(backup);
    MenuEntryBackups backups(MenuEntryBackups::defaultFolder());
    QString reason;
    // Without the lock (no backups folder, or a refused one) the index and the backups there
    // are left alone, and only an entry that holds exactly what this step wrote goes. Backups
    // that cannot be looked at, opened or locked throw, and the step fails before anything moves.
    const bool locked = backups.lock(false, &reason);
    if (!locked && !reason.isEmpty()) {
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Cannot read the backups of the menu entry %1: %2")
                   .arg(QDir::toNativeSeparators(fileName), reason);
    }
    bool present = false;
    const bool written = isWritten(fileName, &present, !locked);
    if (!present || written) {
        if (backupThere) {
            putBack(backup, fileName);
        } else {
            if (written)
                QFile::remove(fileName);
            if (!backup.isEmpty()) {
                qCWarning(lcInstallerInstallLog).noquote()
                    << QStringLiteral("Cannot restore original desktop entry at %1: Backup file "
                                      "%2 does not exist anymore.")
                           .arg(QDir::toNativeSeparators(fileName),
                               QDir::toNativeSeparators(backup));
            }
        }
        return;
    }

    // Replaced since: the installation that did it keeps a copy of what this one wrote, and
    // gets this one's backup in its place. One that keeps nothing (the entry was gone when it
    // came) takes it too, unless a copy of what this one wrote shows which one came next.
    const QByteArray content = entryContent();
    const auto holdsWritten = [&content](const QString &path) {
        QByteArray kept;
        return readEntry(path, &kept) && kept == content;
    };
    QList<MenuEntryBackups::Layer> layers
        = locked ? backups.layers(fileName) : QList<MenuEntryBackups::Layer>();
    const QString lowest
        = layers.isEmpty() ? QString() : backups.backupPath(fileName, layers.first().id);
    const bool lowestKeeps = !layers.isEmpty() && layers.first().backup && entryExists(lowest);
    QString next;
    bool toLayer = false;
    if (lowestKeeps && holdsWritten(lowest)) {
        next = lowest;
        toLayer = true;
    } else {
        const QFileInfo entry(fileName);
        const QStringList names = entry.dir().entryList(
            { entry.fileName() + QLatin1String(".tmp.*") }, QDir::Files | QDir::System);
        for (const QString &name : names) {
            const QString path = entry.dir().absoluteFilePath(name);
            if (QDir::cleanPath(path) != QDir::cleanPath(backup) && holdsWritten(path)) {
                next = path;
                break;
            }
        }
        if (next.isEmpty() && !layers.isEmpty() && !lowestKeeps) {
            next = lowest;
            toLayer = true;
        }
    }
    if (next.isEmpty()) {
        // Without the lock it is unknown whether an installation's layer is to get it: the
        // user's entry stays where it is kept.
        if (backupThere && !locked) {
            qCWarning(lcInstallerInstallLog).noquote()
                << QStringLiteral("Keeping the backup %1 of the menu entry %2.")
                       .arg(QDir::toNativeSeparators(backup), QDir::toNativeSeparators(fileName));
        } else if (backupThere) {
            // Nobody's to take any more, and not put back either: the user's, kept with the
            // backups, outside the menu folder.
            QString reason;
            if (backups.keep(fileName, backup, &reason).isEmpty()) {
                qCWarning(lcInstallerInstallLog).noquote()
                    << QStringLiteral("Keeping the backup %1 of the menu entry %2: %3")
                           .arg(QDir::toNativeSeparators(backup),
                               QDir::toNativeSeparators(fileName), reason);
            }
        }
        return;
    }
    // The index first: a kill before the file moves leaves a layer that names a backup it has
    // not got yet, which this undo, run again, hands on as before.
    if (toLayer && layers.first().backup != backupThere) {
        layers.first().backup = backupThere;
        if (!backups.setLayers(fileName, layers, &reason)) {
            qCWarning(lcInstallerInstallLog).noquote()
                << QStringLiteral("Cannot hand the backup of the menu entry %1 on: %2")
                       .arg(QDir::toNativeSeparators(fileName), reason);
            return;
        }
    }
    if (!backupThere) {
        QFile::remove(next);
    } else if (!MenuEntryBackups::move(backup, next, &reason)) {
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Cannot hand the backup %1 of the menu entry %2 on to %3: %4")
                   .arg(QDir::toNativeSeparators(backup), QDir::toNativeSeparators(fileName),
                       QDir::toNativeSeparators(next), reason);
    }
}

void CreateDesktopEntryOperation::removeCreatedFolders()
{
    // Deepest first; a folder that holds anything else now is someone's and stays, and so do
    // the folders above it.
    for (const QLatin1String &list : { scBackupsParents, scCreatedDirs }) {
        const QStringList createdDirs = value(list).toStringList();
        for (const QString &dir : createdDirs) {
            removeSystemGeneratedFiles(dir);
            if (!QDir().rmdir(dir))
                break;
        }
    }
}

bool CreateDesktopEntryOperation::testOperation()
{
    return true;
}

} // namespace Nuvex
