#include "mkdiroperation.h"

#include "fileoperationutils_p.h"
#include "operationcoreaccess.h"

#include "installer/platform/platform.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/keptfolders.h"
#include "installer/system/privilegedfiles.h"
#include "installer/system/systemerror.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LumoUpdater {

namespace {

const QString scCreatedDir = QStringLiteral("createddir");
const QString scCreatedChainOnly = QStringLiteral("createdchainonly");

// Names in the installation log what stands where the run made a folder and is not a folder: the
// user's (a link to where the content lives now, say), which stays as it is.
void logNoFolder(int parent, const QByteArray &name, const QString &path, const struct stat &status)
{
    if (!S_ISLNK(status.st_mode)) {
        Nuvex::KeptFolders::log(path,
            QStringLiteral("what stands where this run made a folder is "
                           "no folder"),
            { QFile::decodeName(name) });
        return;
    }
    QByteArray target(4096, '\0');
    const ssize_t length = ::readlinkat(parent, name.constData(), target.data(), target.size());
    target.resize(length < 0 ? 0 : int(length));
    Nuvex::KeptFolders::log(path, QStringLiteral("a link stands where this run made a folder"),
        { QFile::decodeName(target) });
}

// A folder of the chain that this undo cannot look into. Where its user's rights do not let it
// (no right to search the folder that holds it, say), it stays, with the folders above it, and
// is named in the installation log: true. Any other failure (no descriptor left, an I/O error)
// says nothing of the folder: false with the reason, for the undo to fail and be run again.
bool keepUnexamined(const QString &path, int error, QString *reason)
{
    if (error != EACCES && error != EPERM) {
        *reason = Nuvex::systemErrorText(error);
        return false;
    }
    Nuvex::KeptFolders::log(path, QStringLiteral("this undo cannot examine it"),
        { Nuvex::systemErrorText(error) });
    return true;
}

// Removes the folder at the top, a missing folder at the time of the step, and those from the
// deepest (the step's own folder) up to it, deepest first and each only when it is empty. The
// chain is walked down by descriptors that never follow a link: what stands in a folder's place
// (a link, a file) stays and is named in the log, and so do the folders above it; so does a
// folder this undo has no right to examine, with the reason. A folder that holds anything stays
// too, named once with what it holds. True when nothing of the chain is left but what stays
// rightly; false with the reason when an empty folder cannot go, or the chain cannot be looked
// at for another reason than its rights (see keepUnexamined).
bool removeMadeFolders(const QString &topPath, const QString &deepestPath, QString *reason)
{
    const QString top = QDir::cleanPath(topPath);
    const QString deepest = QDir::cleanPath(deepestPath);
    if (QDir(top).isRoot() || (deepest != top && !deepest.startsWith(top + QLatin1Char('/'))))
        return true;
    QStringList names = deepest.mid(top.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    names.prepend(QFileInfo(top).fileName());

    // The folders above the top are the caller's choice and may be reached through links.
    std::vector<Nuvex::FileDescriptor> folders;
    // Made room for before: no allocation comes between a failing open and its errno.
    folders.reserve(size_t(names.size()) + 1);
    folders.emplace_back(::open(QFile::encodeName(QFileInfo(top).absolutePath()).constData(),
        O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folders.back().isValid())
        return Nuvex::isNoSuchEntry(errno) || keepUnexamined(top, errno, reason);
    QStringList paths;
    // What each folder of paths was as the walk found it.
    std::vector<struct stat> found;
    for (const QString &name : qAsConst(names)) {
        const QString path = paths.isEmpty() ? top : paths.constLast() + QLatin1Char('/') + name;
        const QByteArray encoded = QFile::encodeName(name);
        struct stat status;
        if (::fstatat(folders.back().get(), encoded.constData(), &status, AT_SYMLINK_NOFOLLOW)
            != 0) {
            if (errno == ENOENT)
                break; // gone: the folders above it may still be there
            return keepUnexamined(path, errno, reason);
        }
        Nuvex::FileDescriptor folder;
        if (S_ISDIR(status.st_mode))
            // Held by O_PATH: the walk only looks up and removes entries, for which the rights
            // to search and write are enough (a folder of mode 0311 is walked too).
            folder = Nuvex::FileDescriptor(
                Nuvex::openDirectoryNoFollow(folders.back().get(), encoded.constData(), true));
        if (!folder.isValid()) {
            if (!S_ISDIR(status.st_mode)
                || ((errno == ELOOP || errno == ENOTDIR)
                    && ::fstatat(
                           folders.back().get(), encoded.constData(), &status, AT_SYMLINK_NOFOLLOW)
                        == 0
                    && !S_ISDIR(status.st_mode))) {
                logNoFolder(folders.back().get(), encoded, path, status);
                return true;
            }
            // A folder that cannot be opened may still be removed when it is empty.
            paths.append(path);
            found.push_back(status);
            break;
        }
        paths.append(path);
        found.push_back(status);
        folders.push_back(std::move(folder));
    }

    const Nuvex::PrivilegedFiles *server = Nuvex::PrivilegedFiles::installed();
    Nuvex::KeptFolders kept;
    for (int level = paths.size() - 1; level >= 0; --level) {
        const int parent = folders.at(size_t(level)).get();
        const QByteArray name = QFile::encodeName(names.at(level));
        if (size_t(level + 1) < folders.size()) {
            const int folder = folders.at(size_t(level + 1)).get();
            struct stat status;
            if (::fstatat(folder, ".DS_Store", &status, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISREG(status.st_mode)) {
                ::unlinkat(folder, ".DS_Store", 0);
            }
        }
        if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
            continue;
        const int error = errno;
        // A run with administrator rights has its server remove what this process may not. The
        // server goes by the name: only while it still leads to the folder the walk found (no
        // other folder or link swapped in on the way) is it handed on.
        if ((error == EACCES || error == EPERM) && server && server->isActive()) {
            if (!isStillFolder(parent, name, paths.at(level), found.at(size_t(level)))) {
                Nuvex::KeptFolders::log(paths.at(level),
                    QStringLiteral("what stands there now is not the folder this run made"), {});
                return true;
            }
            if (QDir().rmdir(paths.at(level)))
                continue;
        }
        if (!kept.keep(paths.at(level)))
            *reason = QString::fromLocal8Bit(std::strerror(error));
        return reason->isEmpty();
    }
    return true;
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

    // A link in the directory's place is removed as a link by a forced removal; its target is
    // never looked into.
    // Also written "link/" or "link/.": the name is the link's.
    QString named = dirName;
    while (named.size() > 1
        && (named.endsWith(QLatin1Char('/')) || named.endsWith(QLatin1String("/."))))
        named.chop(named.endsWith(QLatin1Char('/')) ? 1 : 2);
    const QFileInfo info(dirName);
    const bool isLink = QFileInfo(named).isSymLink();
    if (!isLink && force && Nuvex::Platform::isProtectedFolder(dirName)) {
        qCWarning(Nuvex::lcInstallerInstallLog)
            << "Not deleting the files inside" << QDir::toNativeSeparators(dirName)
            << "because it holds the home directory.";
        force = false;
    }

    // Without force only the folders this step made go, deepest first, each only when it is
    // empty: what anyone made in them since (empty folders included) keeps them. Folders shared
    // with the user once they exist (those above an installation's target) stay without a word
    // of failure even when an empty one cannot go.
    if (!force) {
        QString reason;
        if (removeMadeFolders(dirName, arguments().first(), &reason)
            || value(scCreatedChainOnly).toBool()) {
            return true;
        }
        setError(ErrorOperationFailed,
            tr("Cannot remove directory \"%1\": %2")
                .arg(QDir::toNativeSeparators(dirName), reason));
        return false;
    }

    if (!isLink && (QDir(dirName).isRoot() || !info.isDir()))
        return true;

    // A file that cannot be deleted ends the forced removal at once; the last failing level's
    // reason is told.
    QString reason;
    const bool removed = Nuvex::removeTree(
        dirName, Nuvex::TreeRemoval::Everything, [&](const QString &, bool isDirectory, int error) {
            reason = QString::fromLocal8Bit(std::strerror(error));
            return isDirectory;
        });
    // A directory left empty (its parent may not be writable) counts as removed.
    if (removed
        || (QFileInfo(dirName).isDir() && !QFileInfo(dirName).isSymLink()
            && QDir(dirName).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System))) {
        return true;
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
