#include "permissionsettings.h"

#include "repository.h"
#include "repositorycategory.h"

#include "installer/system/fileutils.h"
#include "installer/system/globals.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

static bool variantHoldsCredentials(const QVariant &variant)
{
    if (variant.userType() == qMetaTypeId<Repository>())
        return !variant.value<Repository>().password().isEmpty();
    if (variant.userType() == QMetaType::QVariantList) {
        const QVariantList list = variant.toList();
        return std::any_of(list.cbegin(), list.cend(), variantHoldsCredentials);
    }
    if (variant.userType() == QMetaType::QVariantMap) {
        const QVariantMap map = variant.toMap();
        return std::any_of(map.cbegin(), map.cend(), variantHoldsCredentials);
    }
    if (variant.userType() == QMetaType::QVariantHash) {
        const QVariantHash hash = variant.toHash();
        return std::any_of(hash.cbegin(), hash.cend(), variantHoldsCredentials);
    }
    return false;
}

void PermissionSettings::registerValueTypes()
{
    Repository::registerMetaType();
    RepositoryCategory::registerMetaType();
}

bool PermissionSettings::holdsCredentials() const
{
    const QStringList keys = allKeys();
    for (const QString &key : keys) {
        const QVariant value = this->value(key);
        const QString name = key.section(QLatin1Char('/'), -1);
        if (name.contains(QLatin1String("password"), Qt::CaseInsensitive)
            && !value.toString().isEmpty()) {
            return true;
        }
        if (variantHoldsCredentials(value))
            return true;
    }
    return false;
}

struct PermissionSettings::SaveGuard
{
    QByteArray path;
    bool keep = false;
    bool secret = false;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
};

namespace {

constexpr mode_t scOwnerOnly = S_IRUSR | S_IWUSR;
constexpr mode_t scPlainMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;

} // namespace

PermissionSettings::SaveGuard PermissionSettings::prepareSave() const
{
    SaveGuard guard;
    const QString file = fileName();
    if (file.isEmpty())
        return guard;
    guard.path = QFile::encodeName(file);

    struct stat status;
    const bool exists = ::stat(guard.path.constData(), &status) == 0;
    if (exists && m_fileMode == FileMode::KeepExisting) {
        guard.keep = true;
        guard.owner = status.st_uid;
        guard.group = status.st_gid;
        guard.mode = status.st_mode & 07777;
        return guard;
    }

    guard.secret = holdsCredentials();
    if (!guard.secret)
        return guard;
    // The toolkit writes a new file with the mode of the one it replaces: narrowed (or made)
    // first, the file never holds the secret while others may read it.
    if (exists) {
        ::chmod(guard.path.constData(), status.st_mode & scOwnerOnly);
    } else {
        // The toolkit would create a missing folder itself and then write a new file readable
        // by others: the folder is made here, so that the owner-only file can be made first.
        QDir().mkpath(QFileInfo(file).absolutePath());
        const int fd
            = ::open(guard.path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, scOwnerOnly);
        if (fd >= 0) {
            ::fchmod(fd, scOwnerOnly);
            ::close(fd);
        }
    }
    return guard;
}

void PermissionSettings::finishSave(const SaveGuard &guard) const
{
    if (guard.path.isEmpty())
        return;
    // Owner and mode are changed through the file just saved, never through a name that a link
    // swapped in meanwhile could point elsewhere: the privileged server saves as root.
    const FileDescriptor file(
        ::open(guard.path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    if (!file.isValid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return;
    const mode_t mode = status.st_mode & 07777;
    if (guard.keep) {
        // As root, the toolkit's save-and-rename leaves a new file that root owns.
        if (status.st_uid != guard.owner || status.st_gid != guard.group) {
            if (::fchown(file.get(), guard.owner, guard.group) != 0) {
                qCWarning(lcInstallerInstallLog).noquote()
                    << "Cannot restore the owner of settings file" << QFile::decodeName(guard.path)
                    << ":" << QString::fromLocal8Bit(strerror(errno));
            }
        }
        // A change of owner drops set-id bits, so the mode is set again after it.
        if (mode != guard.mode || status.st_uid != guard.owner || status.st_gid != guard.group)
            ::fchmod(file.get(), guard.mode);
        return;
    }
    // Without a password the installer's own files get the plain mode whatever the umask gave
    // them: the writer sets it here, also when it is the privileged server, whose file the
    // caller could not change afterwards.
    const mode_t wanted = guard.secret ? (mode & scOwnerOnly) : scPlainMode;
    if (wanted != mode)
        ::fchmod(file.get(), wanted);
}

void PermissionSettings::sync()
{
    const SaveGuard guard = prepareSave();
    QSettings::sync();
    finishSave(guard);
}

bool PermissionSettings::event(QEvent *event)
{
    if (event->type() != QEvent::UpdateRequest)
        return QSettings::event(event);
    const SaveGuard guard = prepareSave();
    const bool handled = QSettings::event(event);
    finishSave(guard);
    return handled;
}

PermissionSettings::~PermissionSettings()
{
    const QString file = fileName();
    if (file.isEmpty())
        return;
    sync();
    if (status() != QSettings::NoError) {
        qCWarning(lcInstallerInstallLog).noquote()
            << "Cannot write settings file" << file << "status" << status();
    }
}

} // namespace Nuvex
