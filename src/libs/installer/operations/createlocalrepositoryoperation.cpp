/*
 * Builds a package repository on disk from the metadata in the installer's resources and the
 * package data in its binary. Perform empties the target folder, copies the metadata there, reads
 * names and versions from Updates.xml, packs each package's folder into an archive, writes the
 * package's resources beside it, and last puts the new checksums into the index. The list of files
 * made is passed by reference through the helpers, which keep it in step with the disk, and
 * WorkRecord stores it when a step ends. Undo deletes what the list names and the folders this
 * leaves empty.
 */
#include "createlocalrepositoryoperation.h"

#include "copydirectoryoperation.h"

#include "installer/archive/lib7zarchive.h"
#include "installer/core/packagemanagercore.h"
#include "installer/data/binarycontent.h"
#include "installer/data/fileio.h"
#include "installer/data/resource.h"
#include "installer/data/resourcecollection.h"
#include "installer/data/resourcecollectionmanager.h"
#include "installer/remote/remoteclient.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/useraccount.h"
#include "lumotools/operations/mkdiroperation.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace Nuvex {

namespace {

const QString scFiles = QStringLiteral("files");
const QString scCreatedDir = QStringLiteral("createddir");
const QString scLocalRepo = QStringLiteral("local-repo");

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The path as the file system resolves it where it exists, else cleaned as written.
QString resolvedPath(const QString &path)
{
    // canonicalFilePath follows links and is empty for a path that does not exist. A link that
    // leads to the home folder thus compares equal to the home folder itself.
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : real;
}

// Whether the folder is the other one or holds it somewhere below.
bool isSameOrAncestor(const QString &folder, const QString &other)
{
    if (folder == other || folder == QLatin1String("/"))
        return true;
    // The added slash keeps the comparison to whole folder names: "/srv/repo" holds "/srv/repo/a"
    // but not "/srv/repo2".
    return other.startsWith(folder + QLatin1Char('/'));
}

// Removes the folder and each parent that became empty, up to and including the top one.
void removeEmptyFoldersUpTo(const QString &folder, const QString &top)
{
    QString path = QDir::cleanPath(folder);
    // With top "/srv/repo" and folder "/srv/repo/pkg", "pkg" is tried, then "repo"; "/srv" fails
    // the condition and ends the loop.
    while (path == top || path.startsWith(top + QLatin1Char('/'))) {
        // rmdir refuses a folder that still holds something. Its parents then hold that folder and
        // cannot be empty either, so the climb ends here.
        if (!QDir::root().rmdir(path))
            return;
        path = QFileInfo(path).path();
    }
}

// The packed meta archives are new files: the index copied from the installer still names the
// checksums of the archives the installer was made from, and a repository whose index does not
// match its archives is refused by every later run. Each package's "SHA1" gets the checksum of
// its new archive; nothing else of the index changes.
void writeMetaChecksums(
    QDomDocument &doc, const QString &indexPath, const QMap<QString, QByteArray> &checksums)
{
    // Stays false when no package of the index has a new archive; the file on disk is then left
    // untouched.
    bool changed = false;
    for (QDomElement package
         = doc.documentElement().firstChildElement(QStringLiteral("PackageUpdate"));
         !package.isNull(); package = package.nextSiblingElement(QStringLiteral("PackageUpdate"))) {
        // The last "Name" counts, as in perform, where a later one overwrites an earlier one; both
        // must agree for the lookup by name to hit.
        QDomElement name = package.lastChildElement(QStringLiteral("Name"));
        const auto checksum = checksums.constFind(name.text());
        if (checksum == checksums.constEnd())
            continue;
        for (QDomElement sha1 = package.firstChildElement(QStringLiteral("SHA1")); !sha1.isNull();
             sha1 = sha1.nextSiblingElement(QStringLiteral("SHA1"))) {
            // An element's text is made of child nodes, possibly several, so all of them go before
            // the one new text node is added.
            while (sha1.hasChildNodes())
                sha1.removeChild(sha1.firstChild());
            sha1.appendChild(doc.createTextNode(QString::fromLatin1(*checksum)));
            changed = true;
        }
    }
    if (!changed)
        return;
    // QSaveFile writes to a temporary file and replaces the index only on commit, so a failed
    // write leaves the old index whole.
    QSaveFile index(indexPath);
    if (!index.open(QIODevice::WriteOnly) || index.write(doc.toByteArray(1)) < 0
        || !index.commit()) {
        throw Error(CreateLocalRepositoryOperation::tr("Cannot write file \"%1\": %2")
                        .arg(native(indexPath), index.errorString()));
    }
    setDefaultFilePermissions(indexPath, PlainFileMode);
}

QByteArray sha1Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // addData reads the open file to its end in pieces, so a large archive is not held in memory.
    // Open and read failures both end in the error below.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        throw Error(CreateLocalRepositoryOperation::tr("Cannot open file \"%1\" for reading: %2")
                        .arg(native(path), file.errorString()));
    }
    return hash.result().toHex();
}

} // namespace

namespace Static {

// Sets the plain file mode on each regular file at any depth, hidden ones included; folders keep
// their modes. The first failure throws and leaves the rest unchanged.
void fixPermissions(const QString &path)
{
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // The Files filter also lets links to files through. Changing the mode through a link
        // would reach its target, which may lie outside this folder.
        if (!it.fileInfo().isFile() || it.fileInfo().isSymLink())
            continue;
        if (!setDefaultFilePermissions(it.filePath(), PlainFileMode)) {
            throw Error(
                CreateLocalRepositoryOperation::tr("Cannot set permissions for file \"%1\".")
                    .arg(native(it.filePath())));
        }
    }
}

// Deletes the files and links directly in the folder and takes them off the list. Undo stops with
// an error at a listed file it cannot delete, so one that is already gone must not stay listed.
// Subfolders are left in place.
void removeFiles(const QString &path, QStringList &files)
{
    const QFileInfoList entries = QDir(path).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // A link to a folder counts as a file here: the link goes, the folder it points to stays.
        if (entry.isDir() && !entry.isSymLink())
            continue;
        QFile file(entry.filePath());
        if (!file.remove()) {
            throw Error(CreateLocalRepositoryOperation::tr("Cannot remove file \"%1\": %2")
                            .arg(native(entry.filePath()), file.errorString()));
        }
        // Entries are matched as plain strings, so this works only where the list spells the path
        // in the same way, as folder and name joined by a slash.
        files.removeAll(entry.filePath());
    }
}

// Packs the folder into an archive that ends up inside that same folder. The archive is first
// built one level up, in the repository folder, so that it is neither packed into itself nor
// deleted with the packed files. For version "1.2" and package "pkg", "1.2meta.7z" becomes
// "pkg/1.2meta.7z".
QString createArchive(
    const QString &repoPath, const QString &sourceDir, const QString &version, QStringList &files)
{
    const QString fileName = QStringLiteral("/%1meta.7z").arg(version);
    QFile archiveFile(repoPath + fileName);
    Lib7zArchive archive(archiveFile.fileName());
    if (!(archive.open(QIODevice::WriteOnly) && archive.create(QStringList(sourceDir)))) {
        throw Error(CreateLocalRepositoryOperation::tr("Cannot create archive \"%1\": %2")
                        .arg(native(archiveFile.fileName()), archive.errorString()));
    }
    archive.close();
    removeFiles(sourceDir, files); // the packed files are in the archive now
    if (!archiveFile.rename(sourceDir + fileName)) {
        throw Error(CreateLocalRepositoryOperation::tr("Cannot move file \"%1\" to \"%2\": %3")
                        .arg(native(archiveFile.fileName()), native(sourceDir + fileName),
                            archiveFile.errorString()));
    }
    // A successful rename also changes the name the QFile holds, so this is the path inside the
    // package folder.
    return archiveFile.fileName();
}

// Deletes the folder first and only then drops its files from the list. If the deletion throws,
// the list is unchanged and undo still knows of them.
void removeDirectory(const QString &path, QStringList &files)
{
    Nuvex::removeDirectory(path);
    QStringList remaining;
    for (const QString &file : qAsConst(files)) {
        if (!file.contains(path))
            remaining.append(file);
    }
    files = remaining;
}

} // namespace Static

// Whatever way a step returns, the operation's "files" hold what it made and still exists, and
// the progress is full.
class CreateLocalRepositoryOperation::WorkRecord
{
public:
    explicit WorkRecord(CreateLocalRepositoryOperation *op)
        : m_op(op)
    {
    }
    ~WorkRecord()
    {
        m_op->emitFullProgress();
        m_op->setValue(scFiles, files);
    }

    // Perform fills this list through a reference. Undo sets it only when a file cannot be
    // deleted, so after a complete undo the stored list is empty.
    QStringList files;

private:
    CreateLocalRepositoryOperation *m_op;
};

CreateLocalRepositoryOperation::CreateLocalRepositoryOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("CreateLocalRepository"));
}

// Nothing to do ahead of time: perform itself records the created folder and the files that undo
// needs.
void CreateLocalRepositoryOperation::backup() { }

void CreateLocalRepositoryOperation::emitFullProgress()
{
    emit progressChanged(1.0);
}

QString CreateLocalRepositoryOperation::refusedRepositoryFolder(const QString &repository) const
{
    // The folder is emptied first: it must not be one whose loss takes the user's files or the
    // installation with it.
    const QString folder = resolvedPath(repository);
    QStringList protectedFolders { resolvedPath(QDir::homePath()) };
    if (!replacedHome().isEmpty())
        protectedFolders.append(resolvedPath(replacedHome()));
    // Without a package manager there is no target folder to ask for, and only the home folders
    // are protected.
    if (PackageManagerCore *core = packageManager()) {
        const QString target = core->value(QStringLiteral("TargetDir"));
        if (!target.isEmpty())
            protectedFolders.append(resolvedPath(target));
    }
    if (folder == QLatin1String("/"))
        return folder;
    for (const QString &protectedFolder : qAsConst(protectedFolders)) {
        // Only the protected folders and those above them are refused. With a target of
        // "/opt/app", "/opt" is refused while "/opt/app/repo" is allowed, because emptying that
        // one leaves the rest of the installation alone.
        if (isSameOrAncestor(folder, protectedFolder))
            return folder;
    }
    return QString();
}

bool CreateLocalRepositoryOperation::performOperation()
{
    // The record outlives the call, so its destructor stores the list after a failure too, and
    // undo can then remove a partly built repository.
    WorkRecord record(this);
    return perform(record.files);
}

bool CreateLocalRepositoryOperation::perform(QStringList &files)
{
    emit progressChanged(0.0);
    if (!checkArgumentCount(2) || !checkAbsolutePaths(parsePerformOperationArguments()))
        return false;

    const QStringList args = parsePerformOperationArguments();
    const QString binaryPath = QFileInfo(args.at(0)).absoluteFilePath();
    // The trailing slash lets the code below append file and package names directly.
    const QString repoPath = QFileInfo(args.at(1)).absoluteFilePath() + QLatin1Char('/');

    try {
        PackageManagerCore *const core = packageManager();
        // This check is skipped when the operation runs without a package manager.
        if (core && !core->isOfflineOnly()) {
            throw Nuvex::Error(
                tr("Installer at \"%1\" needs to be an offline one.").arg(native(binaryPath)));
        }

        const QString refused = refusedRepositoryFolder(repoPath);
        if (!refused.isEmpty()) {
            throw Nuvex::Error(tr("Cannot use \"%1\" as repository folder: it would remove the "
                                  "folder or what it holds.")
                                   .arg(native(refused)));
        }

        // Whatever an existing folder holds is deleted here, before anything new is written, so
        // the refusal check above has to come first.
        if (QFileInfo::exists(repoPath)) {
            Static::fixPermissions(repoPath);
            Nuvex::removeDirectory(repoPath);
        }

        LumoUpdater::MkdirOperation mkdirOp(nullptr);
        mkdirOp.setArguments(QStringList(repoPath));
        mkdirOp.backup();
        if (!mkdirOp.performOperation()) {
            setError(mkdirOp.error(), mkdirOp.errorString());
            return false;
        }
        // The helper operation is gone when undo runs, so the folder it recorded is copied into
        // this operation's own values. Undo uses it as the upper limit for removing folders.
        setValue(scCreatedDir, mkdirOp.value(scCreatedDir));

        // The privileged server cannot read this process's resources: they go through a
        // folder of our own first, which no other user can enter or swap.
        QString metaSource = QStringLiteral(":/metadata/");
        std::unique_ptr<QTemporaryDir> privateCopy;
        // The channel is off while the copy is made, whichever steps hold the rights, and on
        // again on every way out of it: a failed copy must not leave the run without them.
        struct ChannelPause
        {
            bool paused = false;
            ~ChannelPause() { resume(); }
            void resume()
            {
                // The exchange clears the flag as it reads it, so after an explicit resume the
                // destructor does not switch the channel on a second time.
                if (std::exchange(paused, false))
                    RemoteClient::instance().setActive(true);
            }
        } channelPause;
        // When the client is not active, no private copy is made and the metadata is copied
        // straight from the resources.
        if (RemoteClient::isInstanceActive()) {
            RemoteClient::instance().setActive(false);
            channelPause.paused = true;
            privateCopy.reset(new QTemporaryDir);
            if (!privateCopy->isValid()) {
                setError(ErrorOperationFailed,
                    tr("Cannot create path \"%1\".").arg(native(privateCopy->path())));
                return false;
            }
            metaSource = privateCopy->path() + QLatin1Char('/');
            CopyDirectoryOperation copyMeta(nullptr);
            copyMeta.setArguments({ QStringLiteral(":/metadata/"), metaSource });
            if (!copyMeta.performOperation()) {
                setError(copyMeta.error(), copyMeta.errorString());
                return false;
            }
            // Resumed here and not left to the destructor, which would run only at the end of the
            // try block: the copy into the repository below is to run with the channel on.
            channelPause.resume();
        }

        CopyDirectoryOperation copyOp(core);
        copyOp.setArguments({ metaSource, repoPath });
        connect(&copyOp, &CopyDirectoryOperation::outputTextChanged, this,
            &CreateLocalRepositoryOperation::outputTextChanged);
        const bool copied = copyOp.performOperation();
        // Taken before the result is looked at, so that files from a copy that broke off are
        // listed for undo as well.
        files = copyOp.value(scFiles).toStringList();

        if (privateCopy) {
            // The path is fetched for the error text before the folder is removed. Removing it
            // here, not in the destructor, lets a failure be reported, and it comes before the
            // check of the copy so that it happens either way.
            const QString path = QFileInfo(privateCopy->path()).absoluteFilePath();
            if (!privateCopy->remove()) {
                setError(
                    ErrorOperationFailed, tr("Cannot remove directory \"%1\".").arg(native(path)));
                return false;
            }
        }
        if (!copied) {
            setError(copyOp.error(), copyOp.errorString());
            return false;
        }

        emit progressChanged(0.25);
        // Qt's resource files are read-only, a mode that a copy can carry over. The modes are set
        // anew because files here are still to be deleted and the index rewritten.
        Static::fixPermissions(repoPath);

        QFile updatesXml(repoPath + QStringLiteral("Updates.xml"));
        if (!updatesXml.exists() || !updatesXml.open(QIODevice::ReadOnly)) {
            throw Nuvex::Error(
                tr("Cannot open file \"%1\" for reading.").arg(native(updatesXml.fileName())));
        }
        QDomDocument doc;
        QString parseError;
        if (!doc.setContent(&updatesXml, &parseError)) {
            throw Nuvex::Error(
                tr("Cannot read file \"%1\": %2").arg(native(updatesXml.fileName()), parseError));
        }
        // The parsed document stays in memory: writeMetaChecksums changes it and writes it back
        // once the archives exist.
        updatesXml.close();

        QMap<QString, QString> versionMap;
        const QDomNodeList children = doc.documentElement().childNodes();
        for (int i = 0; i < children.count(); ++i) {
            const QDomElement element = children.at(i).toElement();
            if (element.isNull() || element.tagName() != QLatin1String("PackageUpdate"))
                continue;
            QString name;
            QString version;
            const QDomNodeList fields = element.childNodes();
            for (int j = 0; j < fields.count(); ++j) {
                // Text and comments between the elements turn into a null element with an empty
                // tag name, which matches neither field.
                const QDomElement field = fields.at(j).toElement();
                if (field.tagName() == QLatin1String("Name"))
                    name = field.text();
                else if (field.tagName() == QLatin1String("Version"))
                    version = field.text();
            }
            // A name that occurs twice keeps the version read last, and the map makes the loop
            // below go through the packages sorted by name.
            versionMap.insert(name, version);
        }

        emit progressChanged(0.5);
        QFile binary(binaryPath);
        if (!binary.open(QIODevice::ReadOnly)) {
            throw Nuvex::Error(tr("Cannot open file \"%1\" for reading: %2")
                                   .arg(native(binaryPath), binary.errorString()));
        }
        ResourceCollectionManager manager;
        // Fills the manager with the resource collections of the binary; the loop below looks up
        // each package's collection by the package name.
        BinaryContent::readBinaryContent(
            &binary, nullptr, &manager, nullptr, BinaryContent::InstallerDataCookie);
        emit progressChanged(0.65);

        QMap<QString, QByteArray> metaChecksums;
        int i = 0;
        const int count = versionMap.size();
        for (auto it = versionMap.cbegin(); it != versionMap.cend(); ++it, ++i) {
            const QString packageDir = repoPath + it.key();
            if (!QDir().mkpath(packageDir)) {
                throw Nuvex::Error(
                    tr("Cannot create target directory: \"%1\".").arg(native(packageDir)));
            }
            // This has to run before the package's resources are written to the same folder:
            // createArchive packs what the folder holds and then deletes the files in it, which
            // would take the resources along.
            const QString archive = Static::createArchive(repoPath, packageDir, it.value(), files);
            // New files go to the front, so undo, which works from the front, deletes the latest
            // ones first.
            files.prepend(archive);
            // Computed from the archive in its final place and keyed by package name, the key
            // writeMetaChecksums looks up in the index.
            metaChecksums.insert(it.key(), sha1Of(archive));
            emit outputTextChanged(archive);

            const ResourceCollection collection = manager.collectionByName(it.key().toUtf8());
            const QList<QSharedPointer<Resource>> resources = collection.resources();
            for (const QSharedPointer<Resource> &resource : resources) {
                // A resource that was already open is used as it is and left open; only one opened
                // here is closed again.
                const bool isOpen = resource->isOpen();
                if (!isOpen && !resource->open())
                    continue;
                QFile target(packageDir + QLatin1Char('/') + QString::fromUtf8(resource->name()));
                openForWrite(&target);
                resource->copyData(&target);
                files.prepend(target.fileName());
                emit outputTextChanged(target.fileName());
                if (!isOpen)
                    resource->close();
            }
            // The index counts finished packages from zero: with four of them the steps are 0.65,
            // 0.7125, 0.775 and 0.8375. The count cannot be zero inside the loop.
            emit progressChanged(0.65 + 0.25 * double(i) / double(count));
        }
        // Comes after the loop because the index is written once, with the checksums of all the
        // archives.
        writeMetaChecksums(doc, updatesXml.fileName(), metaChecksums);
        emit progressChanged(0.95);

        try {
            // The repository path ends in a slash and the name begins with one. cleanPath folds
            // the two, without which the path would not match the spelling of the listed files.
            Static::removeDirectory(
                QDir::cleanPath(repoPath + QStringLiteral("/installer-config")), files);
            Static::removeDirectory(QDir::cleanPath(repoPath + QStringLiteral("/config")), files);
            const QFileInfoList qrcFiles
                = QDir(repoPath).entryInfoList(QStringList(QStringLiteral("*.qrc")), QDir::Files);
            for (const QFileInfo &qrc : qrcFiles) {
                // A file that cannot be deleted stays on the list and is left to undo.
                if (QFile::remove(qrc.absoluteFilePath()))
                    files.removeAll(QDir::cleanPath(repoPath + qrc.fileName()));
            }
        } catch (...) {
            // Leftovers of the installer's configuration do no harm in a repository.
        }

        // Set only when the whole repository was built; the failing ways out return before it.
        setValue(scLocalRepo, repoPath);
        return true;
    } catch (const Nuvex::Error &error) {
        setError(ErrorOperationFailed, error.message());
    } catch (...) {
        setError(ErrorOperationFailed,
            tr("Unknown exception caught: %1.")
                .arg(QStringLiteral(
                    "virtual bool Nuvex::CreateLocalRepositoryOperation::performOperation()")));
    }
    return false;
}

bool CreateLocalRepositoryOperation::undoOperation()
{
    // With undo arguments given, the repository is left in place and the undo counts as done.
    if (!parseUndoOperationArguments().isEmpty())
        return true;
    if (!checkArgumentCount(2))
        return false;
    if (!pathsAbsoluteForStep(parsePerformOperationArguments(), QStringLiteral("undo")))
        return true;

    // Made only after the early returns: its destructor overwrites the stored list, and a step
    // turned away above would lose the record of its files.
    WorkRecord record(this);
    emit progressChanged(0.0);

    // Emptied folders go up to the first one the operation made, never above it.
    const QString createdPath = value(scCreatedDir).toString();
    // If perform created "/srv/a" for a repository at "/srv/a/b/repo", emptied folders go up to
    // "/srv/a". Without a recorded folder the limit is the repository folder itself.
    const QString topFolder = QDir::cleanPath(createdPath.isEmpty()
            ? QFileInfo(parsePerformOperationArguments().at(1)).absoluteFilePath()
            : QFileInfo(createdPath).absoluteFilePath());

    // What could not be deleted stays listed, so a later undo still knows it is ours.
    QStringList remaining = value(scFiles).toStringList();
    while (!remaining.isEmpty()) {
        const QString file = remaining.first();
        emit outputTextChanged(tr("Removing file \"%1\".").arg(native(file)));
        if (!QFile::remove(file)) {
            // The file that failed is still first in the list, since an entry is taken off only
            // after its file is deleted.
            record.files = remaining;
            setError(ErrorInvalidArgument, tr("Cannot remove file \"%1\".").arg(native(file)));
            return false;
        }
        remaining.removeFirst();
        removeEmptyFoldersUpTo(QFileInfo(file).absolutePath(), topFolder);
    }

    // No folder was recorded as created, so there is none left to remove.
    if (createdPath.isEmpty())
        return true;
    const QDir createdDir(createdPath);
    // The loop above may already have removed this folder along with its last file; that is a
    // success.
    if (createdDir.isRoot() || !createdDir.exists())
        return true;

    // rmdir works only on an empty folder, so removeSystemGeneratedFiles gets its turn first.
    removeSystemGeneratedFiles(createdDir.path());
    // QDir::rmdir returns only true or false, so the reason is read from errno. Clearing it keeps
    // an earlier, unrelated error out of the message.
    errno = 0;
    const bool removed = QDir::root().rmdir(createdDir.path());
    if (!removed) {
        setError(ErrorOperationFailed,
            tr("Cannot remove directory \"%1\": %2")
                .arg(native(createdDir.path()), QString::fromLocal8Bit(std::strerror(errno))));
    }
    return removed;
}

bool CreateLocalRepositoryOperation::testOperation()
{
    return true;
}

} // namespace Nuvex
