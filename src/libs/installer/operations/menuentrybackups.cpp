#include "menuentrybackups.h"

#include "installer/system/errors.h"
#include "installer/system/globals.h"
#include "installer/system/stopsignals.h"
#include "installer/system/systemerror.h"
#include "installer/system/useraccount.h"
#include "installer/transaction/keptfiles.h"
#include "lumotools/repository/domreader.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

namespace {

const QLatin1String scIndexSuffix(".layers");
const QLatin1String scBackupSuffix(".backup");
const QLatin1String scKeptSuffix(".kept");
// An index is read up to this size, far more than any number of installations could write; a
// larger one is not read.
const qint64 MaxIndexSize = 1 << 20;

// Whether the path is a folder of this process's user, not a link.
bool isOwnFolder(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode)
        && status.st_uid == ::geteuid();
}

bool isLayerId(const QString &id)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{16}$"));
    return pattern.match(id).hasMatch();
}

// Takes the lock on the open folder, waiting while another run holds it. A blocking lock would
// outlast a stop signal (its handler lets the call go on), so the lock is tried again at short
// intervals, and a stop signal ends both the pause and the wait.
bool waitForLock(int folder, const QString &path, bool *waitLogged, QString *errorString)
{
    for (;;) {
        if (lockWithoutWaiting(folder) == 0)
            return true;
        if (errno != EWOULDBLOCK)
            throw Error(MenuEntryBackups::tr("Cannot lock \"%1\": %2")
                            .arg(QDir::toNativeSeparators(path), systemErrorText(errno)));
        if (const int stop = StopSignals::firstSignal()) {
            *errorString = MenuEntryBackups::tr("Stopped by %1 while waiting for another run.")
                               .arg(StopSignals::signalName(stop));
            return false;
        }
        if (!*waitLogged) {
            *waitLogged = true;
            qCInfo(lcInstallerInstallLog).noquote()
                << QStringLiteral("The menu entry backups in %1 are in use: waiting for another "
                                  "run to finish with them.")
                       .arg(QDir::toNativeSeparators(path));
        }
        ::poll(nullptr, 0, 100);
    }
}

} // namespace

QString MenuEntryBackups::defaultFolder()
{
    // Root goes by its environment only where no other user can change what it names: a run
    // with root's rights that kept the user's HOME (or XDG_DATA_HOME) uses its own home, the one
    // of its own password entry, and makes nothing in the user's.
    QString dataHome = dataHomeFolder();
    if (::geteuid() != 0) {
        // A data home of another user's is not this process's to write in: its own home is.
        struct stat status;
        if (::stat(QFile::encodeName(dataHome).constData(), &status) == 0
            && status.st_uid != ::geteuid()) {
            const QString home = ownHomeFolder();
            if (!home.isEmpty())
                dataHome = home + QLatin1String("/.local/share");
        }
    }
    return QDir::cleanPath(dataHome + QLatin1String("/sandrel/menu-backups"));
}

QString MenuEntryBackups::layerId(const QString &step)
{
    if (step.isEmpty()) {
        return QString::number(QRandomGenerator::system()->generate64(), 16)
            .rightJustified(16, QLatin1Char('0'));
    }
    return QString::fromLatin1(
        QCryptographicHash::hash(step.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
}

MenuEntryBackups::MenuEntryBackups(const QString &folder)
    : m_folder(QDir::cleanPath(folder))
{
}

MenuEntryBackups::~MenuEntryBackups()
{
    if (!m_lock.isValid())
        return;
    // Removed while the lock is held: a process waiting for it finds the folder gone and makes
    // it anew.
    QList<QByteArray> names;
    if (directoryNames(m_lock.get(), &names) && names.isEmpty()
        && ::rmdir(QFile::encodeName(m_folder).constData()) == 0) {
        ::rmdir(QFile::encodeName(QFileInfo(m_folder).absolutePath()).constData());
    }
}

bool MenuEntryBackups::lock(bool create, QString *errorString)
{
    errorString->clear();
    m_stopped = false;
    const QString parent = QFileInfo(m_folder).absolutePath();
    const QByteArray name = QFile::encodeName(m_folder);
    bool waitLogged = false;
    // A folder that the holder before removed (it left it empty) is made anew, as often as that
    // happens: each time another run has finished with the backups. Only other changes (a folder
    // gone before it is locked, another one in its place) count towards giving up.
    for (int attempt = 0; attempt < 8;) {
        struct stat status;
        if (create
            && (!entryExists(m_folder, &status)
                || (!S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode)))
            && !QDir().mkpath(m_folder)) {
            throw Error(
                tr("Cannot create directory \"%1\".").arg(QDir::toNativeSeparators(m_folder)));
        }
        // Both folders are this user's own and no links: what is kept there is the user's.
        if (!isOwnFolder(parent) || !isOwnFolder(m_folder)) {
            // Removed meanwhile by another process that left it empty: made again.
            const bool missing = !entryExists(m_folder);
            if (missing && create) {
                ++attempt;
                continue;
            }
            if (!missing) {
                *errorString
                    = tr("\"%1\" is not a folder of this user's own.")
                          .arg(QDir::toNativeSeparators(isOwnFolder(parent) ? m_folder : parent));
            }
            return false;
        }
        FileDescriptor folder(
            ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.isValid()) {
            if (errno == ENOENT) {
                ++attempt;
                continue;
            }
            throw Error(tr("Cannot open directory \"%1\": %2")
                            .arg(QDir::toNativeSeparators(m_folder), systemErrorText(errno)));
        }
        if (!waitForLock(folder.get(), m_folder, &waitLogged, errorString)) {
            m_stopped = true;
            return false;
        }
        // The holder before may have removed the folder, and another process made it anew.
        struct stat held = {};
        struct stat named;
        if (::fstat(folder.get(), &held) == 0 && held.st_nlink == 0)
            continue;
        if (held.st_nlink > 0 && ::lstat(name.constData(), &named) == 0
            && named.st_dev == held.st_dev
            && named.st_ino == held.st_ino) {
            m_lock = std::move(folder);
            return true;
        }
        ++attempt;
    }
    throw Error(tr("\"%1\" keeps changing.").arg(QDir::toNativeSeparators(m_folder)));
}

QString MenuEntryBackups::key(const QString &entry) const
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QDir::cleanPath(entry).toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .left(16));
}

QString MenuEntryBackups::indexPath(const QString &entry) const
{
    return m_folder + QLatin1Char('/') + key(entry) + scIndexSuffix;
}

QString MenuEntryBackups::backupPath(const QString &entry, const QString &id) const
{
    return m_folder + QLatin1Char('/') + key(entry) + QLatin1Char('.') + id + scBackupSuffix;
}

QList<MenuEntryBackups::Layer> MenuEntryBackups::layers(const QString &entry) const
{
    QList<Layer> result;
    QByteArray bytes;
    const QString path = indexPath(entry);
    if (!entryExists(path))
        return result;
    // An index that is there but cannot be read (no right to, a read error, no descriptor left)
    // is no missing one: taken for none, the next change would drop the layers it lists, and
    // with them the backups they keep.
    QString reason;
    if (!LumoUpdater::readRepositoryFile(path, MaxIndexSize, &bytes, &reason))
        throw examinationError(path, reason);
    const QJsonObject index = QJsonDocument::fromJson(bytes).object();
    if (index.value(QLatin1String("entry")).toString() != QDir::cleanPath(entry)) {
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Ignoring %1: it is no index of the menu entry %2.")
                   .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(entry));
        return result;
    }
    const QJsonArray layers = index.value(QLatin1String("layers")).toArray();
    for (const QJsonValue &value : layers) {
        Layer layer;
        layer.id = value.toObject().value(QLatin1String("id")).toString();
        layer.backup = value.toObject().value(QLatin1String("backup")).toBool();
        if (isLayerId(layer.id))
            result.append(layer);
    }
    return result;
}

bool MenuEntryBackups::setLayers(
    const QString &entry, const QList<Layer> &layers, QString *errorString)
{
    if (layers.isEmpty()) {
        // What a step cut short left (a backup handed on in part, an index being written)
        // goes with the index.
        const QString prefix = key(entry) + QLatin1Char('.');
        const QStringList names = QDir(m_folder).entryList(
            { prefix + QLatin1Char('*') }, QDir::Files | QDir::Hidden | QDir::System);
        const QByteArray index = QFile::encodeName(indexPath(entry));
        if (::unlink(index.constData()) != 0 && errno != ENOENT) {
            *errorString = systemErrorText(errno);
            return false;
        }
        for (const QString &name : names)
            QFile::remove(m_folder + QLatin1Char('/') + name);
        return true;
    }
    QJsonArray array;
    for (const Layer &layer : layers) {
        array.append(QJsonObject {
            { QLatin1String("id"), layer.id }, { QLatin1String("backup"), layer.backup } });
    }
    const QJsonObject index { { QLatin1String("entry"), QDir::cleanPath(entry) },
        { QLatin1String("layers"), array } };
    if (publishFile(indexPath(entry), QJsonDocument(index).toJson(), false))
        return true;
    *errorString = systemErrorText(errno);
    return false;
}

QString MenuEntryBackups::keep(
    const QString &entry, const QString &from, QString *errorString) const
{
    // Never in place of another kept file: the first free number is taken (the lock is held, so
    // no other step of these backups takes it meanwhile).
    QString kept;
    try {
        for (int number = 1;; ++number) {
            kept = m_folder + QLatin1Char('/') + key(entry) + QLatin1Char('-')
                + QString::number(number) + scKeptSuffix;
            if (!entryExists(kept))
                break;
        }
    } catch (const Error &error) {
        *errorString = error.message();
        return QString();
    }
    if (!move(from, kept, errorString))
        return QString();
    qCWarning(lcInstallerInstallLog).noquote()
        << QStringLiteral("Keeping the backup %1 of the menu entry %2.")
               .arg(QDir::toNativeSeparators(kept), QDir::toNativeSeparators(entry));
    return kept;
}

bool MenuEntryBackups::move(const QString &from, const QString &to, QString *errorString)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    const int error = errno;
    // Another file system, or a folder that only the privileged server may change: a whole
    // copy takes the name, and only then does the original go.
    if (error != EXDEV && error != EACCES && error != EPERM) {
        *errorString = systemErrorText(error);
        return false;
    }
    try {
        KeptFiles::keepCopy(from, to);
    } catch (const Error &copyError) {
        *errorString = copyError.message();
        return false;
    }
    QFile original(from);
    if (original.remove())
        return true;
    try {
        if (!entryExists(from))
            return true;
        *errorString = original.errorString();
    } catch (const Error &lookError) {
        *errorString = lookError.message();
    }
    return false;
}

} // namespace Nuvex
