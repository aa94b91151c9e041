#include "targetdirectory.h"

#include "installer/archive/lib7z_p.h"
#include "installer/system/fileutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Lib7z {

using namespace Private;

namespace {

QString displayName(const QByteArray &entryPath)
{
    return QFile::decodeName(entryPath);
}

} // namespace

TargetDirectory::Location::Location(
    int directory, const QByteArray &name, const QString &absolutePath)
    : m_directory(directory)
    , m_name(name)
    , m_absolutePath(absolutePath)
{
}

TargetDirectory::Location::Location(Location &&other) noexcept
    : m_directory(other.m_directory)
    , m_name(std::move(other.m_name))
    , m_absolutePath(std::move(other.m_absolutePath))
{
    other.m_directory = -1;
}

TargetDirectory::Location::~Location()
{
    if (m_directory >= 0)
        ::close(m_directory);
}

TargetDirectory::TargetDirectory(const QString &path)
    : m_path(QDir::cleanPath(QDir(path).absolutePath()))
{
}

TargetDirectory::~TargetDirectory()
{
    if (m_root >= 0)
        ::close(m_root);
}

QList<QByteArray> TargetDirectory::safeComponents(const QByteArray &entryPath)
{
    QList<QByteArray> components;
    bool unsafe = entryPath.startsWith('/');
    const QList<QByteArray> parts = entryPath.split('/');
    for (const QByteArray &part : parts) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..")
            unsafe = true;
        components.append(part);
    }
    if (unsafe || components.isEmpty()) {
        throw SevenZipException(
            tr("Cannot extract unsafe path \"%1\".").arg(displayName(entryPath)));
    }
    return components;
}

bool TargetDirectory::namesTarget(const QByteArray &entryPath)
{
    if (entryPath.isEmpty() || entryPath.startsWith('/'))
        return false;
    const QList<QByteArray> parts = entryPath.split('/');
    return std::all_of(parts.cbegin(), parts.cend(),
        [](const QByteArray &part) { return part.isEmpty() || part == "."; });
}

QString TargetDirectory::absolutePath(const QByteArray &entryPath) const
{
    QString path = m_path;
    for (const QByteArray &component : safeComponents(entryPath))
        path += QLatin1Char('/') + QFile::decodeName(component);
    return path;
}

int TargetDirectory::openRoot(QStringList *created)
{
    if (m_root >= 0)
        return m_root;
    const QByteArray path = QFile::encodeName(m_path);
    m_root = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_root < 0 && errno == ENOENT && created) {
        if (::mkdir(path.constData(), 0777) != 0 && errno != EEXIST) {
            throw cannotCreateDirectory(m_path);
        }
        created->append(m_path);
        m_root = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (m_root < 0) {
        const int error = errno;
        if (error == ENOTDIR) {
            throw notADirectory(m_path);
        }
        throw SevenZipException(tr("Cannot open directory \"%1\": %2")
                                    .arg(QDir::toNativeSeparators(m_path), systemErrorText(error)));
    }
    return m_root;
}

TargetDirectory::Location TargetDirectory::locate(const QByteArray &entryPath, QStringList *created)
{
    const QList<QByteArray> components = safeComponents(entryPath);
    const int root = openRoot(created);

    int current = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    if (current < 0) {
        throw SevenZipException(tr("Cannot open directory \"%1\": %2")
                                    .arg(QDir::toNativeSeparators(m_path), systemErrorText(errno)));
    }
    QString currentPath = m_path;
    for (int i = 0; i < components.size() - 1; ++i) {
        const QByteArray &name = components.at(i);
        const QString path = currentPath + QLatin1Char('/') + QFile::decodeName(name);
        int next = Nuvex::openDirectoryNoFollow(current, name.constData());
        if (next < 0 && errno == ENOENT && created) {
            if (::mkdirat(current, name.constData(), 0777) == 0)
                created->append(path);
            next = Nuvex::openDirectoryNoFollow(current, name.constData());
        }
        if (next < 0) {
            const int error = errno;
            struct stat status;
            const bool isLink
                = ::fstatat(current, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISLNK(status.st_mode);
            ::close(current);
            if (isLink) {
                throw SevenZipException(
                    tr("Cannot extract \"%1\": \"%2\" is a symbolic link.")
                        .arg(displayName(entryPath), QDir::toNativeSeparators(path)));
            }
            if (error == ENOTDIR) {
                throw notADirectory(path);
            }
            if (!created) {
                throw SevenZipException(
                    tr("Cannot open directory \"%1\": %2")
                        .arg(QDir::toNativeSeparators(path), systemErrorText(error)));
            }
            throw cannotCreateDirectory(path);
        }
        ::close(current);
        current = next;
        currentPath = path;
    }
    return Location(current, components.constLast(),
        currentPath + QLatin1Char('/') + QFile::decodeName(components.constLast()));
}

} // namespace Lib7z
