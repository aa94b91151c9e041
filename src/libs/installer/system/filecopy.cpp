// Copying files and folders: regular files only, with their modes but no set-id bits, and
// folders followed through links but never round a loop or into the copy being made.
#include "fileutils.h"
#include "fileutils_p.h"

#include "errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVector>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace Nuvex {

using namespace FileUtilsHelpers;

namespace {

// The read, write and execute bits of a mode as the file classes take them; set-id and sticky
// bits have no place there.
QFile::Permissions permissionsOfMode(mode_t mode)
{
    const int owner = int(mode >> 6) & 7;
    const int group = int(mode >> 3) & 7;
    const int other = int(mode) & 7;
    return QFile::Permissions((owner << 12) | (owner << 8) | (group << 4) | other);
}

QString specialFileText(const QString &path, mode_t mode)
{
    if (S_ISFIFO(mode))
        return tr("Cannot copy \"%1\": it is a named pipe (FIFO).").arg(native(path));
    if (S_ISSOCK(mode))
        return tr("Cannot copy \"%1\": it is a socket.").arg(native(path));
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return tr("Cannot copy \"%1\": it is a device.").arg(native(path));
    return QString();
}

} // namespace

QString specialFileCopyError(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return QString();
    return specialFileText(path, status.st_mode);
}

bool copyRegularFile(const QString &from, const QString &to, QString *errorString, bool *refused)
{
    *refused = false;
    // A file compiled into or registered with this program exists only for the toolkit; it
    // is neither special nor a link.
    if (from.startsWith(QLatin1Char(':'))) {
        QFile source(from);
        QFile target(to);
        if (!source.open(QIODevice::ReadOnly)) {
            *errorString = source.errorString();
            return false;
        }
        if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            *errorString = target.errorString();
            return false;
        }
        if (target.write(source.readAll()) != source.size() || !target.flush()) {
            *errorString = target.errorString();
            target.close();
            target.unsetError();
            target.remove();
            return false;
        }
        return true;
    }
    *errorString = specialFileCopyError(from);
    if (!errorString->isEmpty()) {
        *refused = true;
        return false;
    }
    // Opened without blocking, and looked at again once open: a FIFO put in its place after the
    // first look cannot hang the copy either.
    int fd;
    do {
        fd = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *errorString = systemErrorText(errno);
        return false;
    }
    QFile source;
    source.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *errorString = specialFileText(from, status.st_mode);
        if (errorString->isEmpty())
            *errorString = tr("Cannot copy \"%1\": it is not a file.").arg(native(from));
        *refused = true;
        return false;
    }

    // Like the toolkit's copy, an existing target (a link included) is never replaced.
    QFile target(to);
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *errorString = target.errorString();
        return false;
    }
    QByteArray block(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 read = source.read(block.data(), block.size());
        if (read < 0) {
            *errorString = source.errorString();
            break;
        }
        if (read == 0) {
            // The copy belongs to whoever runs this: set-id bits kept from another owner's file
            // would let that file's program run with these rights. Set through the file object,
            // which changes the file it holds open: when the privileged server writes the copy,
            // the descriptor's number is the server's and names nothing, or another file, here.
            if (target.flush() && target.setPermissions(permissionsOfMode(status.st_mode))) {
                target.close();
                if (target.error() == QFileDevice::NoError)
                    return true;
            }
            *errorString = target.error() != QFileDevice::NoError ? target.errorString()
                                                                  : systemErrorText(errno);
            break;
        }
        if (target.write(block.constData(), read) != read) {
            *errorString = target.errorString();
            break;
        }
    }
    // The toolkit removes no file whose last write failed (a full disk): the partial copy
    // would stay.
    target.close();
    target.unsetError();
    target.remove();
    return false;
}

namespace {

struct FileIdentity
{
    dev_t device;
    ino_t inode;
};

void copyDirectoryContents(const QString &sourceDir, const QString &targetDir,
    QVector<FileIdentity> *ancestors, const FileIdentity &into)
{
    const QDir source(sourceDir);
    const QDir target(targetDir);
    if (!QDir().mkpath(target.absolutePath()))
        throw Error(tr("Cannot create directory \"%1\".").arg(native(target.absolutePath())));

    // FIFOs, sockets and devices are listed too, so that they are refused rather than skipped.
    const QStringList entries
        = source.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : entries) {
        const QString from = source.absoluteFilePath(name);
        const QString to = target.absoluteFilePath(name);
        struct stat status;
        const bool examined = ::stat(QFile::encodeName(from).constData(), &status) == 0;
        // The listing offers dangling links only with the system entries; they stay uncopied.
        if (!examined && QFileInfo(from).isSymLink())
            continue;
        // Links to folders are followed; a folder met again on its own path is a loop.
        if (examined && S_ISDIR(status.st_mode)) {
            // A target inside the source is listed too; copying it would copy the copy for ever.
            if (into.device == status.st_dev && into.inode == status.st_ino) {
                throw Error(tr("Cannot copy directory \"%1\": it is the directory being copied "
                               "into.")
                                .arg(native(from)));
            }
            for (const FileIdentity &ancestor : qAsConst(*ancestors)) {
                if (ancestor.device == status.st_dev && ancestor.inode == status.st_ino) {
                    throw Error(tr("Cannot copy directory \"%1\": it leads back to a directory "
                                   "that is being copied already (a link loop).")
                                    .arg(native(from)));
                }
            }
            ancestors->append({ status.st_dev, status.st_ino });
            copyDirectoryContents(from, to, ancestors, into);
            ancestors->removeLast();
            continue;
        }
        QString error;
        bool refused = false;
        if (!copyRegularFile(from, to, &error, &refused)) {
            if (refused)
                throw Error(error);
            throw Error(tr("Cannot copy file from \"%1\" to \"%2\": %3")
                            .arg(native(from), native(to), error));
        }
    }
}

} // namespace

void copyDirectoryContents(const QString &sourceDir, const QString &targetDir)
{
    QVector<FileIdentity> ancestors;
    struct stat status;
    if (::stat(QFile::encodeName(sourceDir).constData(), &status) == 0)
        ancestors.append({ status.st_dev, status.st_ino });
    const QString target = QDir(targetDir).absolutePath();
    if (!QDir().mkpath(target))
        throw Error(tr("Cannot create directory \"%1\".").arg(native(target)));
    FileIdentity into = {};
    if (::stat(QFile::encodeName(target).constData(), &status) == 0)
        into = { status.st_dev, status.st_ino };
    copyDirectoryContents(sourceDir, targetDir, &ancestors, into);
}

} // namespace Nuvex
