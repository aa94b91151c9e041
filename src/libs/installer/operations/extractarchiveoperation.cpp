#include "extractarchiveoperation.h"
#include "extractarchiveoperation_p.h"

#include "installer/archive/archivefactory.h"
#include "installer/archive/lib7z_facade.h"
#include "installer/platform/platform.h"
#include "installer/remote/remotefiletree.h"
#include "installer/remote/remoteclient.h"
#include "installer/remote/remotefiles.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/keptfolders.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

namespace {

const QString scFiles = QStringLiteral("files");

// Whether the path is a folder (not a link) without any entry.
bool isEmptyFolder(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink()
        && QDir(path).isEmpty(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A stored name part that would climb out of the folder it is put in is not used as given.
QString safeNamePart(const QString &part)
{
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
        return QStringLiteral("_");
    return part;
}

// Why an entry may not be unpacked below the target directory, or an empty text. Entries are
// relative and never climb; nothing already in the target may lead them elsewhere through a link.
QString entryOutsideTarget(const QString &targetDir, const QString &entryPath)
{
    const QString reason = ExtractArchiveOperation::Worker::tr(
        "The entry \"%1\" lies outside the target directory.");
    if (entryPath.isEmpty() || QDir::isAbsolutePath(entryPath)
        || entryPath.startsWith(QLatin1Char('\\')))
        return reason.arg(entryPath);
    const QStringList parts = entryPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.contains(QLatin1String("..")) || hasLinkBelow(targetDir, entryPath))
        return reason.arg(entryPath);
    return QString();
}

// Paths are compared as text, so every one is made absolute and clean once: the archive layer
// reports what it wrote that way, and a target given as "dir/", "a//b" or relatively must name the
// same paths when files moved aside are put back or recorded.
QString cleanAbsolutePath(const QString &path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

const QLatin1String scInstallerScheme("installer://");

// The record's file name: the archive's file name without its last suffix.
QString recordBaseName(const QString &archiveFile)
{
    const int dot = archiveFile.lastIndexOf(QLatin1Char('.'));
    return safeNamePart(dot > 0 ? archiveFile.left(dot) : archiveFile);
}

// Where the record of one extraction goes, below the installation's "installerResources". An
// archive of a component's own resources (installer://<component>/<file>) keeps the name it
// always had, <component>/<file without suffix>.txt: no other archive has it. Any other archive
// (a file that a script unpacks, say) is named by a digest of the component, the archive's path
// and the target as well, so two archives of one file name in different folders, or one archive
// unpacked twice, never share a record and undoing one never deletes what another unpacked.
QString recordPath(const QString &installDir, const QString &component, const QString &archivePath,
    const QString &targetDir, bool ownResourceForm)
{
    const QString resources = installDir + QLatin1String("/installerResources/");
    if (ownResourceForm) {
        const QStringList parts = archivePath.mid(scInstallerScheme.size()).split(QLatin1Char('/'));
        return resources + parts.at(0) + QLatin1Char('/') + recordBaseName(parts.at(1))
            + QLatin1String(".txt");
    }
    const QString cleanArchive
        = archivePath.startsWith(scInstallerScheme) ? archivePath : cleanAbsolutePath(archivePath);
    QCryptographicHash digest(QCryptographicHash::Sha1);
    for (const QString &part : { component, cleanArchive, targetDir }) {
        digest.addData(part.toUtf8());
        digest.addData(QByteArray(1, '\0'));
    }
    return resources + ExtractArchiveOperation::recordsFolder(component) + QLatin1Char('/')
        + recordBaseName(QFileInfo(cleanArchive).fileName()) + QLatin1Char('-')
        + QString::fromLatin1(digest.result().toHex().left(16)) + QLatin1String(".txt");
}

// Whether the archive is installer://<component>/<file> of the operation's own component.
bool isOwnResource(const QString &archivePath, const QString &component)
{
    if (!archivePath.startsWith(scInstallerScheme))
        return false;
    const QStringList parts = archivePath.mid(scInstallerScheme.size()).split(QLatin1Char('/'));
    return parts.size() == 2 && safeNamePart(parts.at(0)) == parts.at(0)
        && safeNamePart(parts.at(1)) == parts.at(1)
        && (component.isEmpty() || component == parts.at(0));
}

// Removes the folder when it is empty and was not there before.
void removeIfCreatedAndEmpty(const QString &folder, bool existed)
{
    if (!existed
        && QDir(folder).isEmpty(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        QDir().rmdir(folder);
}

} // namespace

// -- Callback

bool ExtractArchiveOperation::Callback::prepareForFile(const QString &filename)
{
    const QFileInfo info(filename);
    if (!info.exists() && !info.isSymLink())
        return true;
    const QString backup = generateBackupName(filename);
    QFile file(filename);
    if (!file.rename(backup) && (QFileInfo::exists(filename) || QFileInfo(filename).isSymLink())) {
        qCritical("Cannot rename %s to %s: %s", qPrintable(filename), qPrintable(backup),
            qPrintable(file.errorString()));
        return false;
    }
    m_backupFiles.append(qMakePair(filename, backup));
    return true;
}

QString ExtractArchiveOperation::Callback::generateBackupName(const QString &fn)
{
    const QString name = fn + QLatin1String(".tmpUpdate");
    QString res = name;
    int i = 0;
    while (QFileInfo::exists(res) || QFileInfo(res).isSymLink())
        res = name + QLatin1Char('.') + QString::number(i++);
    return res;
}

void ExtractArchiveOperation::Callback::onCurrentEntryChanged(const QString &filename)
{
    m_extractedFiles.prepend(QDir::toNativeSeparators(filename));
}

void ExtractArchiveOperation::Callback::onCompletedChanged(quint64 completed, quint64 total)
{
    emit progressChanged(double(completed) / double(total));
}

// -- Worker

ExtractArchiveOperation::Worker::Worker(const QString &archivePath, const QString &targetDir,
    Callback *callback, const PackageManagerCore *core)
    : m_archivePath(archivePath)
    , m_targetDir(targetDir)
    , m_callback(callback)
    , m_core(core)
{
    // Taken where the step begins, not where its thread first runs: the thread that hands the
    // unpacking on turns its event loop until then, and a cancel it takes meanwhile (a stop
    // signal, the Cancel button) is a change that must stop it.
    m_seenStatus = m_core ? m_core->status() : PackageManagerCore::Running;
}

ExtractArchiveOperation::Worker::~Worker() = default;

void ExtractArchiveOperation::Worker::finish(bool success, const QString &errorString)
{
    emit finished(success, errorString);
}

bool unpackCheckedArchive(AbstractArchive *archive, const QString &archivePath,
    const QString &targetDir, ExtractArchiveOperation::Callback *callback,
    const std::function<bool()> &canceled, QString *errorString)
{
    using Worker = ExtractArchiveOperation::Worker;
    const QVector<ArchiveEntry> entries = archive->list();
    if (entries.isEmpty()) {
        // The listing is the first read of the header: one it cannot read is an archive that
        // cannot be opened, one without entries has nothing to extract.
        const QString reason = archive->errorString();
        *errorString = reason.isEmpty()
            ? Worker::tr("Error while reading contents of archive \"%1\": %2")
                  .arg(archivePath, reason)
            : Worker::tr("Cannot open archive \"%1\" for reading: %2").arg(archivePath, reason);
        return false;
    }
    // Every entry is checked before anything in the target is moved aside.
    for (const ArchiveEntry &entry : entries) {
        const QString reason = entryOutsideTarget(targetDir, entry.path);
        if (!reason.isEmpty()) {
            *errorString
                = Worker::tr("Error while extracting archive \"%1\": %2").arg(archivePath, reason);
            return false;
        }
    }
    for (const ArchiveEntry &entry : entries) {
        if (entry.isDirectory)
            continue;
        const QString path = QDir::cleanPath(targetDir + QLatin1Char('/') + entry.path);
        // A directory in a file's place is the user's: it is never moved aside to be deleted.
        const QFileInfo existing(path);
        if (existing.isDir() && !existing.isSymLink()) {
            *errorString = Worker::tr(
                "Cannot replace directory \"%1\" by the file \"%2\" of archive \"%3\".")
                               .arg(QDir::toNativeSeparators(path), entry.path, archivePath);
            return false;
        }
        if (!callback->prepareForFile(path)) {
            *errorString = Worker::tr("Cannot prepare for file \"%1\"").arg(path);
            return false;
        }
    }
    if (canceled && canceled()) {
        *errorString = Worker::tr("Extract for archive \"%1\" canceled.").arg(archivePath);
        return false;
    }
    if (archive->extract(targetDir, quint64(entries.count())))
        return true;
    *errorString = Worker::tr("Error while extracting archive \"%1\": %2")
                       .arg(archivePath, archive->errorString());
    return false;
}

bool ExtractArchiveOperation::Worker::openArchive(bool test)
{
    m_archive.reset(ArchiveFactory::instance().create(m_archivePath, nullptr));
    if (!m_archive) {
        finish(false,
            tr("Could not create handler object for archive \"%1\": \"%2\".")
                .arg(m_archivePath,
                    QLatin1String("void Nuvex::ExtractArchiveOperation::Worker::run()")));
        return false;
    }
    if (!m_archive->open(QIODevice::ReadOnly) || (test && !m_archive->isSupported())) {
        finish(false,
            tr("Cannot open archive \"%1\" for reading: %2")
                .arg(m_archivePath, m_archive->errorString()));
        return false;
    }
    return true;
}

void ExtractArchiveOperation::Worker::run()
{
    m_canceled = false;
    if (RemoteClient::isInstanceActive() && runThroughServer())
        return;

    // The listing that comes first reads the header and says what is wrong with it.
    if (!openArchive(false))
        return;
    connect(m_archive.get(), &AbstractArchive::currentEntryChanged, m_callback,
        &Callback::onCurrentEntryChanged);
    connect(m_archive.get(), &AbstractArchive::completedChanged, m_callback,
        &Callback::onCompletedChanged);
    // The handler stops at the report or the entry where it is canceled: entries without data
    // report no progress.
    const auto stopWhenCanceled = [this] {
        if (runStopped())
            m_archive->cancel();
    };
    connect(m_archive.get(), &AbstractArchive::completedChanged, this, stopWhenCanceled,
        Qt::DirectConnection);
    connect(m_archive.get(), &AbstractArchive::currentEntryChanged, this, stopWhenCanceled,
        Qt::DirectConnection);
    QString errorString;
    const bool success = unpackCheckedArchive(
        m_archive.get(), m_archivePath, m_targetDir, m_callback, [this]() { return runStopped(); },
        &errorString);
    finish(success, errorString);
}

bool ExtractArchiveOperation::Worker::runThroughServer()
{
    RemoteFileTree server;
    if (!server.connectToServer())
        return false;
    // The archive is this process's own, read here: the server opens nothing a client names.
    const LocalFileAccess local;
    if (!openArchive(true))
        return true;
    // A resource of the installer is open once at a time: the handler, which has checked the
    // archive, lets go of it before the server's reads begin.
    m_archive->close();
    QFile archive(m_archivePath);
    if (!archive.open(QIODevice::ReadOnly)) {
        finish(false,
            tr("Cannot open archive \"%1\" for reading: %2")
                .arg(m_archivePath, archive.errorString()));
        return true;
    }
    connect(&server, &RemoteFileTree::currentEntryChanged, m_callback,
        &Callback::onCurrentEntryChanged);
    connect(&server, &RemoteFileTree::completedChanged, m_callback, &Callback::onCompletedChanged);
    try {
        const RemoteFileTree::Result result = server.extract(&archive, m_archivePath, m_targetDir,
            Lib7z::processCreationMask(), [this]() { return runStopped(); });
        m_callback->addBackupFiles(result.movedAside);
        finish(result.success, result.errorString);
    } catch (const Nuvex::Error &error) {
        finish(false,
            tr("Error while extracting archive \"%1\": %2").arg(m_archivePath, error.message()));
    }
    return true;
}

bool ExtractArchiveOperation::Worker::runStopped()
{
    if (m_canceled || !m_core)
        return m_canceled;
    // A status that was already failure or cancellation when the unpacking began stops nothing:
    // only a change to one does.
    const int status = m_core->status();
    if (status != m_seenStatus
        && (status == PackageManagerCore::Failure || status == PackageManagerCore::Canceled)) {
        m_canceled = true;
    }
    m_seenStatus = status;
    return m_canceled;
}

// -- WorkerThread

WorkerThread::WorkerThread(ExtractArchiveOperation *op, const QStringList &files,
    const QString &targetDir, QObject *parent)
    : QThread(parent)
    , m_files(files)
    , m_targetDir(targetDir)
    , m_op(op)
{
    setObjectName(QStringLiteral("ExtractArchive"));
}

bool WorkerThread::leadsThroughLink(const QString &path) const
{
    const QString prefix = m_targetDir + QLatin1Char('/');
    return path.startsWith(prefix) && hasLinkBelow(m_targetDir, path.mid(prefix.size()));
}

void WorkerThread::failed(const QString &reason)
{
    if (m_failures++ == 0)
        m_error = reason;
}

QString WorkerThread::errorString() const
{
    if (m_failures <= 1)
        return m_error;
    return tr("%1 (and %n more path(s) that cannot be removed)", nullptr, m_failures - 1)
        .arg(m_error);
}

void WorkerThread::run()
{
    // Folders unpacked read-only hold files that a user other than root cannot delete: each of
    // our folders lacking its owner's write or search bit gets them for the removal, and one
    // that stays (it holds files that are not ours) gets its mode back. Folders are opened
    // without following links, so no mode is changed behind one.
    const mode_t ownerCanChange = S_IWUSR | S_IXUSR;
    QHash<QString, mode_t> restoredModes;
    for (const QString &path : qAsConst(m_files)) {
        if (leadsThroughLink(path))
            continue;
        const int fd = ::open(
            QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat status;
        if (::fstat(fd, &status) == 0 && (status.st_mode & ownerCanChange) != ownerCanChange
            && ::fchmod(fd, (status.st_mode & 07777) | ownerCanChange) == 0) {
            restoredModes.insert(path, status.st_mode & 07777);
        }
        ::close(fd);
    }

    // Files and links go first, then the folders, deepest first: a folder is looked at only once
    // what the run put into it has gone, so one that stays holds what is not the run's.
    const double count = m_files.count();
    int i = 0;
    QStringList folders;
    for (const QString &file : qAsConst(m_files)) {
        ++i;
        emit currentFileChanged(QDir::toNativeSeparators(file));
        emit progressChanged(double(i) / count);
        // A folder of the target replaced by a link since the unpacking would lead the deletion
        // out of the target: what lies behind the link is not ours.
        if (leadsThroughLink(file)) {
            qCWarning(lcInstallerInstallLog)
                << "Not removing" << file << "because a link now lies on its path.";
            continue;
        }
        const QFileInfo info(file);
        if (info.isFile() || info.isSymLink()) {
            // Not moved aside for later: a name that this system cannot unlink it cannot rename
            // either, and a file that stays under another name is still one the undo left.
            QFile entry(info.absoluteFilePath());
            if (!entry.remove() && (QFileInfo::exists(file) || QFileInfo(file).isSymLink()))
                failed(tr("Cannot remove \"%1\": %2")
                           .arg(QDir::toNativeSeparators(file), entry.errorString()));
        } else if (info.isDir()) {
            folders.append(QDir::cleanPath(info.absoluteFilePath()));
        }
    }
    std::stable_sort(
        folders.begin(), folders.end(), [](const QString &first, const QString &second) {
            return first.count(QLatin1Char('/')) > second.count(QLatin1Char('/'));
        });
    folders.removeDuplicates();
    // What the record names is the run's: a file of its own that stayed has been named already.
    QSet<QString> ours;
    for (const QString &file : qAsConst(m_files))
        ours.insert(QDir::cleanPath(file));
    KeptFolders kept;
    for (const QString &folder : qAsConst(folders)) {
        if (leadsThroughLink(folder)) {
            qCWarning(lcInstallerInstallLog)
                << "Not removing" << folder << "because a link now lies on its path.";
            continue;
        }
        const QFileInfo info(folder);
        if (!info.isDir() || info.isSymLink())
            continue;
        removeSystemGeneratedFiles(folder);
        // A folder that still holds something is kept: a file of ours in it has been named
        // already, anything else is not ours. So is one that a file system is mounted on: it is
        // the mount's until it is unmounted. (Through QDir, which a privileged run hands to its
        // server.)
        if (!QDir().rmdir(folder) && !kept.keep(folder, ours))
            failed(
                tr("Cannot remove the empty folder \"%1\".").arg(QDir::toNativeSeparators(folder)));
    }

    for (auto it = restoredModes.cbegin(); it != restoredModes.cend(); ++it) {
        const int fd = ::open(QFile::encodeName(it.key()).constData(),
            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::fchmod(fd, it.value());
        ::close(fd);
    }
}

// -- ExtractArchiveOperation

QString ExtractArchiveOperation::recordsFolder(const QString &component)
{
    return safeNamePart(component);
}

ExtractArchiveOperation::ExtractArchiveOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Extract"));
}

ExtractArchiveOperation::~ExtractArchiveOperation() = default;

void ExtractArchiveOperation::backup() { }

bool ExtractArchiveOperation::performOperation()
{
    if (!checkArgumentCount(2) || !checkAbsolutePaths(arguments()))
        return false;
    const QStringList args = arguments();
    const QString archivePath = args.at(0);
    const QString targetDir = cleanAbsolutePath(args.at(1));

    Receiver receiver;
    Callback callback;
    connect(&callback, &Callback::progressChanged, this, &ExtractArchiveOperation::progressChanged);

    // A run performs its steps on worker threads already: the unpacking stays on the thread
    // that asked for it there, since a thread of its own for each small archive costs more than
    // unpacking it. Only the main thread hands it on, to keep its event loop turning. The worker
    // reads the run's status where the unpacking reports progress, so a cancel stops it on
    // either thread.
    const QCoreApplication *application = QCoreApplication::instance();
    const bool here = application && QThread::currentThread() != application->thread();

    Worker *worker = new Worker(archivePath, targetDir, &callback, packageManager());
    connect(worker, &Worker::finished, &receiver, &Receiver::workerFinished,
        here ? Qt::DirectConnection : Qt::QueuedConnection);

    emit outputTextChanged(tr("Extracting \"%1\"").arg(QFileInfo(archivePath).fileName()));

    if (here) {
        worker->run();
    } else {
        QEventLoop loop;
        QThread workerThread;
        worker->moveToThread(&workerThread);
        connect(&workerThread, &QThread::started, worker, &Worker::run);
        connect(&receiver, &Receiver::finished, &workerThread, &QThread::quit);
        connect(&workerThread, &QThread::finished, &loop, &QEventLoop::quit);
        workerThread.start(QThread::InheritPriority);
        loop.exec();
        workerThread.wait();
    }
    // Deleted here, not on its own thread: its destructor disconnects it from the core, which
    // the caller may destroy as soon as this step returns.
    delete worker;

    QStringList files = callback.extractedFiles();
    const Callback::BackupFiles backupFiles = callback.backupFiles();
    if (receiver.success()) {
        for (const auto &pair : backupFiles)
            deleteFileNowOrLater(pair.second);
    } else {
        // A failed unpacking must not cost the user the files it moved aside: each goes back to
        // its place, over whatever was unpacked there, and that path is no longer ours to undo.
        for (const auto &pair : backupFiles) {
            const QFileInfo written(pair.first);
            if ((written.exists() || written.isSymLink()) && !written.isDir())
                QFile::remove(pair.first);
            if (QFile::rename(pair.second, pair.first)) {
                files.removeAll(QDir::toNativeSeparators(pair.first));
            } else {
                qCWarning(lcInstallerInstallLog)
                    << "Cannot move back" << pair.second << "to" << pair.first;
            }
        }
    }

    // The record is written whether the unpacking succeeded or not: a failed step is undone
    // like a successful one.
    QString installDir = packageManager() ? packageManager()->installationDirectory() : QString();
    installDir = installDir.isEmpty() ? targetDir : cleanAbsolutePath(installDir);
    writeRecord(files, installDir, archivePath, targetDir);

    if (receiver.success())
        return true;
    setError(ErrorOperationFailed, receiver.errorString());
    return false;
}

void ExtractArchiveOperation::writeRecord(QStringList files, const QString &installDir,
    const QString &archivePath, const QString &targetDir)
{
    const QString component = value(QStringLiteral("component")).toString();
    // A step performed again (a retry) rewrites its own record, and what the earlier attempt
    // unpacked (the folders it made, above all) stays in it.
    QString path;
    const QVariant earlier = value(scFiles);
    const QString resources = installDir + QLatin1String("/installerResources/");
    QStringList earlierFiles;
    if (earlier.type() == QVariant::StringList) {
        earlierFiles = earlier.toStringList();
    } else if (earlier.type() == QVariant::String && earlier.toString().startsWith(resources)) {
        path = earlier.toString();
        QString directory = installDir;
        readDataFileContents(directory, &earlierFiles);
    }
    for (const QString &entry : qAsConst(earlierFiles)) {
        if (!files.contains(entry))
            files.append(entry);
    }

    const bool ownResource = isOwnResource(archivePath, component);
    // The names to try, in order: the record's own, the resource's, then the digest's and its
    // numbered forms. Each is made only when the one before is taken.
    QString digestPath;
    const int digestForms = 99;
    const auto candidate = [&](int index) -> QString {
        if (!path.isEmpty() && index-- == 0)
            return path;
        if (ownResource && index-- == 0)
            return recordPath(installDir, component, archivePath, targetDir, true);
        if (index >= digestForms)
            return QString();
        if (digestPath.isEmpty())
            digestPath = recordPath(installDir, component, archivePath, targetDir, false);
        if (index == 0)
            return digestPath;
        return digestPath.left(digestPath.size() - 4) + QLatin1Char('-')
            + QString::number(index + 1) + QLatin1String(".txt");
    };

    QStringList relocated = files;
    for (QString &entry : relocated)
        entry = replacePath(entry, installDir, Platform::RelocatablePath);

    QString reason;
    bool written = false;
    QString lastFolder;
    bool resourcesExisted = true;
    bool componentExisted = true;
    for (int index = 0;; ++index) {
        const QString next = candidate(index);
        if (next.isEmpty())
            break;
        const QString componentDir = QFileInfo(next).absolutePath();
        const QString resourcesDir = QFileInfo(componentDir).absolutePath();
        // Both folders are made at the first name below them; whether each was there decides
        // whether a failure removes it again.
        if (componentDir != lastFolder) {
            lastFolder = componentDir;
            // Asked and made through the file engines, so that a run with rights has the
            // privileged server make them (which follows no link a user put on the way).
            const auto made = [](const QString &folder, bool *existed) {
                const QFileInfo info(folder);
                // Only a folder of its own: a link there (which an archive may have unpacked)
                // would take the record out of the installation.
                if (info.isSymLink() || (info.exists() && !info.isDir())) {
                    *existed = true;
                    return false;
                }
                *existed = info.exists();
                // Without its parent (a failed extraction into a folder never made): the whole
                // chain, as before.
                if (!*existed && !QDir().mkpath(folder))
                    return false;
                const QFileInfo now(folder);
                return now.isDir() && !now.isSymLink();
            };
            if (!made(resourcesDir, &resourcesExisted) || !made(componentDir, &componentExisted)) {
                reason = tr("\"%1\" is not a folder that can hold it")
                             .arg(QDir::toNativeSeparators(componentDir));
                removeIfCreatedAndEmpty(resourcesDir, resourcesExisted);
                break;
            }
            setDefaultFilePermissions(resourcesDir, ProgramFileMode);
            setDefaultFilePermissions(componentDir, ProgramFileMode);
        }

        QFile file(next);
        const bool own = next == path;
        // Unbuffered: each write reaches the disk as it is made, and the one the disk refuses
        // tells why (a buffer written out later could leave only a short write, with no reason).
        if (!file.open(own ? QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered
                           : QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            const bool taken = !own && QFileInfo::exists(next);
            reason = file.errorString();
            if (taken)
                continue;
            removeIfCreatedAndEmpty(componentDir, componentExisted);
            removeIfCreatedAndEmpty(resourcesDir, resourcesExisted);
            break;
        }
        setDefaultFilePermissions(&file, PlainFileMode);
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << relocated;
        }
        // Written on until the disk refuses a write: a short write (a disk that filled up
        // halfway) says no reason, the next one does.
        qint64 done = 0;
        for (qint64 count = 0; done < bytes.size(); done += count) {
            count = file.write(bytes.constData() + done, bytes.size() - done);
            if (count <= 0)
                break;
        }
        // A full disk shows at the write or the close: each is checked.
        const bool streamed = done == bytes.size();
        const QString writeError = file.errorString();
        file.close();
        if (streamed && file.error() == QFileDevice::NoError) {
            setValue(scFiles, QFileInfo(file).absoluteFilePath());
            written = true;
        } else {
            reason = streamed ? file.errorString() : writeError;
            // Not through the object: it would flush what the disk refused once more and keep
            // the file.
            QFile::remove(next);
            removeIfCreatedAndEmpty(componentDir, componentExisted);
            removeIfCreatedAndEmpty(resourcesDir, resourcesExisted);
        }
        break;
    }
    if (written)
        return;

    // Without its record the step could not be undone: the list stays with the operation
    // itself, in memory and in the maintenance data, as absolute paths.
    qCWarning(lcInstallerInstallLog).noquote()
        << QStringLiteral("Cannot write the record of archive \"%1\" below %2: %3. The operation "
                          "keeps the list of unpacked files itself.")
               .arg(archivePath, QDir::toNativeSeparators(resources), reason);
    setValue(scFiles, files);
}

bool ExtractArchiveOperation::undoOperation()
{
    // A damaged record says nothing reliable about what to delete; nothing is touched then.
    if (arguments().count() != 2) {
        qCWarning(lcInstallerInstallLog)
            << "Not undoing" << name() << "with arguments" << arguments().join(QLatin1String("; "))
            << ": exactly 2 arguments expected.";
        return true;
    }
    if (!pathsAbsoluteForStep(arguments(), QStringLiteral("undo")))
        return true;
    const bool useStringListType = value(scFiles).type() == QVariant::StringList;
    QString targetDir = undoTargetDirectory();
    QStringList files;
    if (useStringListType)
        files = value(scFiles).toStringList();
    else
        readDataFileContents(targetDir, &files);

    // The record goes only with every path it names: it is what a later undo works from.
    QString failure = startUndoProcess(files, targetDir);
    if (failure.isEmpty() && !useStringListType)
        failure = deleteDataFile(m_relocatedDataFileName);
    if (failure.isEmpty())
        return true;
    setError(ErrorOperationFailed);
    setErrorString(failure);
    return false;
}

QString ExtractArchiveOperation::undoTargetDirectory() const
{
    // The installation's folder as the platform module gives it: for a maintenance tool its own
    // folder, whatever a changed "TargetDir" says, so the record's relocated entries never name
    // files in another tree.
    QString targetDir = arguments().at(1);
    const QString installationDirectory
        = packageManager() ? packageManager()->installationDirectory() : QString();
    if (!installationDirectory.isEmpty())
        targetDir = installationDirectory;
    return cleanAbsolutePath(targetDir);
}

QStringList ExtractArchiveOperation::pathsForUndo()
{
    // As undo: a damaged record, or a relative path, names nothing it would touch.
    const QStringList args = arguments();
    if (args.count() != 2 || std::any_of(args.cbegin(), args.cend(), [](const QString &path) {
            return !path.isEmpty() && !isAbsolutePath(path);
        })) {
        return QStringList();
    }
    if (value(scFiles).type() == QVariant::StringList)
        return value(scFiles).toStringList();
    QString targetDir = undoTargetDirectory();
    QStringList files;
    readDataFileContents(targetDir, &files, true);
    if (!m_relocatedDataFileName.isEmpty())
        files.append(cleanAbsolutePath(m_relocatedDataFileName));
    return files;
}

bool ExtractArchiveOperation::testOperation()
{
    return true;
}

bool ExtractArchiveOperation::readDataFileContents(
    QString &targetDir, QStringList *resultList, bool quiet)
{
    const QString bundle = Platform::containingBundle(targetDir);
    if (!bundle.isEmpty())
        targetDir = QDir::cleanPath(bundle + QLatin1String("/.."));
    m_relocatedDataFileName
        = replacePath(value(scFiles).toString(), Platform::RelocatablePath, targetDir);

    QFile file(m_relocatedDataFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        if (quiet)
            return true;
        qCWarning(lcInstallerInstallLog).nospace()
            << "Cannot open file " << file.fileName() << " for reading:" << file.errorString()
            << ". Component is already uninstalled "
            << "or file is manually deleted.";
        return true;
    }
    // The count comes first; one that the file cannot hold marks a damaged record, which must
    // not make the reader reserve room for billions of entries.
    QDataStream in(&file);
    quint32 count = 0;
    in >> count;
    QStringList list;
    const bool plausible = in.status() == QDataStream::Ok && qint64(count) * 4 <= file.size() - 4;
    if (plausible) {
        file.seek(0);
        in >> list;
    }
    if (!plausible || in.status() != QDataStream::Ok) {
        if (!quiet)
            qCWarning(lcInstallerInstallLog) << "Cannot read damaged data file" << file.fileName();
        return true;
    }
    for (const QString &entry : qAsConst(list)) {
        const QString path = replacePath(entry, Platform::RelocatablePath, targetDir);
        // An entry that could not be made absolute again names nothing safe to delete.
        if (QDir::isAbsolutePath(path) && !path.startsWith(Platform::RelocatablePath))
            resultList->append(path);
    }
    return true;
}

QString ExtractArchiveOperation::startUndoProcess(
    const QStringList &files, const QString &targetDir)
{
    WorkerThread *const thread = new WorkerThread(this, files, targetDir);
    connect(thread, &WorkerThread::currentFileChanged, this,
        &ExtractArchiveOperation::outputTextChanged);
    connect(
        thread, &WorkerThread::progressChanged, this, &ExtractArchiveOperation::progressChanged);

    QEventLoop loop;
    connect(thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start(QThread::InheritPriority);
    loop.exec();
    thread->wait();
    const QString failure = thread->errorString();
    delete thread;
    return failure;
}

QString ExtractArchiveOperation::deleteDataFile(const QString &fileName)
{
    if (fileName.isEmpty()) {
        qCWarning(lcInstallerInstallLog).noquote()
            << "void Nuvex::ExtractArchiveOperation::deleteDataFile(const QString &)"
            << "data file name cannot be empty.";
        return QString();
    }
    QFile file(fileName);
    if (file.remove()) {
        const QString folder = QFileInfo(fileName).absolutePath();
        if (isEmptyFolder(folder) && !QDir().rmdir(folder) && isEmptyFolder(folder)) {
            return tr("Cannot remove the empty folder \"%1\".")
                .arg(QDir::toNativeSeparators(folder));
        }
        return QString();
    }
    qCWarning(lcInstallerInstallLog) << "Cannot remove data file" << file.fileName();
    // Already gone: a record that an earlier undo removed, or one deleted by hand.
    if (!QFileInfo::exists(fileName) && !QFileInfo(fileName).isSymLink())
        return QString();
    return tr("Cannot remove data file \"%1\": %2")
        .arg(QDir::toNativeSeparators(fileName), file.errorString());
}

} // namespace Nuvex
