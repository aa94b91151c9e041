#include "unjournaledfolders.h"

#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/ownedtemporaryfolder.h"
#include "installer/transaction/runjournal.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

namespace {

// The folder at path opened (never through a link) and locked as a run locks the folder it
// works on, without waiting; an invalid descriptor where another run holds it or it cannot be
// opened.
FileDescriptor lockedFolder(const QString &path)
{
    FileDescriptor folder(::open(
        QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isValid() || lockWithoutWaiting(folder.get()) != 0)
        return FileDescriptor();
    return folder;
}

// A run locks the folder it makes its target in a lock file there ("<tool>.lock"): where that is
// all the folder holds, and no run holds it any longer, it goes, as the run would have let it go.
void removeLockFileOfEndedRun(int folder)
{
    QList<QByteArray> names;
    if (!directoryNames(folder, &names) || names.size() != 1
        || !names.constFirst().endsWith(".lock"))
        return;
    const QByteArray name = names.constFirst();
    struct stat status;
    if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        return;
    }
    const FileDescriptor lock(
        ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (lock.isValid() && lockWithoutWaiting(lock.get()) == 0)
        ::unlinkat(folder, name.constData(), 0);
}

const QString FolderPattern = QStringLiteral("madefolders-XXXXXX");
const char RecordName[] = "folders";
// A record names a few folders; anything longer is none of ours.
const int MaximumRecord = 64 * 1024;

bool laterOrSame(const RunJournal::Birth &time, const RunJournal::Birth &since)
{
    return time.seconds > since.seconds
        || (time.seconds == since.seconds && time.nanoseconds >= since.nanoseconds);
}

// Removes the folders the record in folder names, as removeOfEndedRuns() says.
QStringList removeRecorded(const QString &folder)
{
    QStringList removed;
    const QString recordPath = folder + QLatin1Char('/') + QLatin1String(RecordName);
    const FileDescriptor file(::open(
        QFile::encodeName(recordPath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    if (!file.isValid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_size > MaximumRecord) {
        return removed;
    }
    QByteArray bytes(int(status.st_size), '\0');
    if (::pread(file.get(), bytes.data(), size_t(bytes.size()), 0) != ssize_t(bytes.size()))
        return removed;
    const RunJournal::Birth recorded = RunJournal::birthOf(recordPath);
    if (!recorded.known)
        return removed;
    const QList<QByteArray> lines = bytes.split('\n');
    if (lines.size() < 2)
        return removed;
    const QString base = QFile::decodeName(lines.constFirst());
    for (int i = lines.size() - 1; i > 0; --i) {
        if (lines.at(i).isEmpty())
            continue;
        const QString path = QFile::decodeName(lines.at(i));
        // Only below the folder that was there, never through a link, only this user's, and
        // only one made after the record: what stands there since is someone else's.
        struct stat entry;
        if (!RunJournal::liesInside(path, base))
            break;
        // Not made yet when the run ended: the folders above it may have been.
        if (::lstat(QFile::encodeName(path).constData(), &entry) != 0) {
            if (errno == ENOENT)
                continue;
            break; // nothing known of it, nor of what stands above it
        }
        if (!S_ISDIR(entry.st_mode) || entry.st_uid != ::geteuid())
            break;
        const RunJournal::Birth made = RunJournal::birthOf(path);
        if (!made.known || !laterOrSame(made, recorded))
            break;
        // Nor one that a run works on (it may just have made it its target), nor one that
        // holds anything; and so do the folders above it.
        const FileDescriptor lock = lockedFolder(path);
        if (lock.isValid())
            removeLockFileOfEndedRun(lock.get());
        if (!lock.isValid() || ::rmdir(QFile::encodeName(path).constData()) != 0)
            break;
        qCInfo(lcInstallerInstallLog).noquote()
            << QStringLiteral("Removed %1, made for an installation that ended before its "
                              "journal named it.")
                   .arg(QDir::toNativeSeparators(path));
        removed.append(path);
    }
    return removed;
}

} // namespace

UnjournaledFolders::UnjournaledFolders(UnjournaledFolders &&other) noexcept
    : m_folder(std::move(other.m_folder))
{
    other.m_folder.clear();
}

UnjournaledFolders &UnjournaledFolders::operator=(UnjournaledFolders &&other) noexcept
{
    m_folder = std::move(other.m_folder);
    other.m_folder.clear();
    return *this;
}

QStringList UnjournaledFolders::missingFolders(const QString &target)
{
    QStringList missing;
    QString folder = QDir::cleanPath(target);
    while (!folder.isEmpty() && folder != QLatin1String("/")) {
        const QFileInfo info(folder);
        if (info.exists() || info.isSymLink())
            break;
        missing.prepend(folder);
        folder = info.absolutePath();
    }
    return missing;
}

UnjournaledFolders UnjournaledFolders::record(const QStringList &folders)
{
    UnjournaledFolders result;
    if (folders.isEmpty())
        return result;
    // A record of lines, the folder that was there first: one that holds a line break is not
    // recorded.
    QByteArrayList lines { QFile::encodeName(QFileInfo(folders.constFirst()).absolutePath()) };
    for (const QString &folder : folders)
        lines.append(QFile::encodeName(folder));
    for (const QByteArray &line : qAsConst(lines)) {
        if (line.contains('\n'))
            return result;
    }
    const QByteArray bytes = lines.join('\n');
    const QString made = OwnedTemporaryFolder::create(FolderPattern);
    // Written whole under its name, or not at all: a record cut short would name fewer folders.
    const QString record = made + QLatin1Char('/') + QLatin1String(RecordName);
    bool written = false;
    if (!made.isEmpty()) {
        QFile staged(record + QLatin1String(".new"));
        written = staged.open(QIODevice::WriteOnly) && staged.write(bytes) == bytes.size()
            && staged.flush();
        staged.close();
        written = written && QFile::rename(staged.fileName(), record);
    }
    if (!written) {
        qCWarning(lcInstallerInstallLog).noquote()
            << "Cannot keep a record of the folders made for the installation in the temporary "
               "folder: a run cut short before its journal names them leaves them behind.";
        if (!made.isEmpty())
            QDir(OwnedTemporaryFolder::releaseForRemoval(made)).removeRecursively();
        return result;
    }
    result.m_folder = made;
    return result;
}

void UnjournaledFolders::removeNow()
{
    if (m_folder.isEmpty())
        return;
    removeRecorded(m_folder);
    drop();
}

void UnjournaledFolders::drop()
{
    if (m_folder.isEmpty())
        return;
    // The list goes first: a record cut short here names nothing.
    QFile::remove(m_folder + QLatin1Char('/') + QLatin1String(RecordName));
    QDir(OwnedTemporaryFolder::releaseForRemoval(m_folder)).removeRecursively();
    m_folder.clear();
}

QStringList UnjournaledFolders::removeOfEndedRuns()
{
    QStringList removed;
    OwnedTemporaryFolder::removeStale({ FolderPattern },
        [&removed](const QString &folder) { removed += removeRecorded(folder); });
    return removed;
}

} // namespace Nuvex
