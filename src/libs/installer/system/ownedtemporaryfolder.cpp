#include "ownedtemporaryfolder.h"

#include "fileutils.h"
#include "globals.h"

#include "lumotools/system/sysinfo.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

const char OwnedTemporaryFolder::MarkerName[] = ".owner";
const char OwnedTemporaryFolder::UuidPlaceholder[] = "{UUID}";
const char OwnedTemporaryFolder::StagingPrefix[] = ".owned-";

namespace {

// A marker is one short line; anything longer is no marker of ours.
const qint64 MaxMarkerSize = 256;

QByteArray bootId()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("-");
    const QByteArray id = file.read(MaxMarkerSize).trimmed();
    return id.isEmpty() ? QByteArrayLiteral("-") : id;
}

// "<pid> <start time> <boot id>"; empty when the start time cannot be read (a folder without
// a marker is never taken for a stale one).
QByteArray ownerLine(qint64 pid)
{
    const qint64 startTime = LumoUpdater::processStartTime(quint32(pid));
    if (startTime < 0)
        return QByteArray();
    return QByteArray::number(pid) + ' ' + QByteArray::number(startTime) + ' ' + bootId() + '\n';
}

// The marker of the open folder, read without following a link and only from a plain file of
// marker size; empty when there is none such.
QByteArray readMarker(int folder)
{
    const FileDescriptor marker(::openat(
        folder, OwnedTemporaryFolder::MarkerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    if (!marker.isValid() || ::fstat(marker.get(), &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_size > MaxMarkerSize) {
        return QByteArray();
    }
    char bytes[MaxMarkerSize];
    const ssize_t count = ::pread(marker.get(), bytes, sizeof bytes, 0);
    return count > 0 ? QByteArray(bytes, int(count)) : QByteArray();
}

// Whether the marker names a process that has ended: one of this boot whose id is free now or
// belongs to a process started at another time, or one of an earlier boot.
bool ownerHasEnded(const QByteArray &marker)
{
    const QList<QByteArray> fields = marker.trimmed().split(' ');
    if (fields.size() != 3)
        return false;
    bool pidOk = false;
    bool startOk = false;
    const qint64 pid = fields.at(0).toLongLong(&pidOk);
    const qint64 startTime = fields.at(1).toLongLong(&startOk);
    if (!pidOk || !startOk || pid <= 0 || pid > std::numeric_limits<quint32>::max()
        || startTime < 0) {
        return false;
    }
    if (fields.at(2) != bootId())
        return true;
    return LumoUpdater::processStartTime(quint32(pid)) != startTime;
}

// The marker takes its name whole, so that a run looking for stale folders never reads a part
// of it. It is not flushed to the disk: a folder in the temporary path serves this boot only,
// and a marker lost with the power leaves its folder in place (one without a marker stays),
// never a folder removed too early. A flush would make every command wait on the disk.
bool writeMarker(const QString &folder, const QByteArray &owner)
{
    QByteArray temporary = QFile::encodeName(folder) + "/.owner-XXXXXX";
    const FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.isValid())
        return false;
    const QByteArray marker
        = QFile::encodeName(folder) + '/' + QByteArray(OwnedTemporaryFolder::MarkerName);
    if (writeAll(file.get(), owner) && ::rename(temporary.constData(), marker.constData()) == 0)
        return true;
    ::unlink(temporary.constData());
    return false;
}

// The folders this process made, for holds(); asked from any thread that resolves a file name.
std::shared_mutex s_madeMutex;
QStringList s_made;

void remember(const QString &folder)
{
    std::unique_lock<std::shared_mutex> lock(s_madeMutex);
    s_made.append(QDir::cleanPath(folder));
}

void forget(const QString &folder)
{
    std::unique_lock<std::shared_mutex> lock(s_madeMutex);
    s_made.removeOne(QDir::cleanPath(folder));
}

// The pattern with its "XXXXXX" made six random letters and digits, as QTemporaryDir does.
QString withRandomLetters(const QString &pattern)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString name = pattern;
    const int at = name.lastIndexOf(QLatin1String("XXXXXX"));
    for (int i = 0; i < 6; ++i) {
        name[at + i]
            = QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))]);
    }
    return name;
}

// The owner line that a staging folder's name carries ("<prefix><pid>-<start>-<boot>-XXXXXX"),
// in the marker's form; empty for any other name.
QByteArray ownerOfStagingName(const QByteArray &name)
{
    const QByteArray prefix(OwnedTemporaryFolder::StagingPrefix);
    if (!name.startsWith(prefix) || name.size() < prefix.size() + 7)
        return QByteArray();
    const QByteArray middle = name.mid(prefix.size(), name.size() - prefix.size() - 7);
    const int first = middle.indexOf('-');
    const int second = first < 0 ? -1 : middle.indexOf('-', first + 1);
    if (second < 0 || name.at(name.size() - 7) != '-')
        return QByteArray();
    return middle.left(first) + ' ' + middle.mid(first + 1, second - first - 1) + ' '
        + middle.mid(second + 1);
}

// Renames the folder at from to the pattern's name (its "XXXXXX" made random letters where
// random, tried anew while a name is taken), never over another entry: the new path, known as
// this process's from before it exists, or an empty one.
QString renameToFreeName(const QString &from, const QString &pattern, bool random)
{
    for (int attempt = 0; attempt < (random ? 100 : 1); ++attempt) {
        const QString name = random ? withRandomLetters(pattern) : pattern;
        remember(name);
        if (::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD,
                QFile::encodeName(name).constData(), RENAME_NOREPLACE)
            == 0) {
            return name;
        }
        const int error = errno;
        forget(name);
        if (error != EEXIST)
            break;
    }
    return QString();
}

// Renames the folder to a staging name that names the owner ("<owner line>": the marker's
// form), never over another entry; the new path, or an empty one.
QString stage(const QString &folder, const QByteArray &owner)
{
    const QList<QByteArray> fields = owner.trimmed().split(' ');
    if (fields.size() != 3)
        return QString();
    const QString pattern = QFileInfo(folder).absolutePath() + QLatin1Char('/')
        + QLatin1String(OwnedTemporaryFolder::StagingPrefix) + QString::fromLatin1(fields.join('-'))
        + QLatin1String("-XXXXXX");
    return renameToFreeName(folder, pattern, true);
}

QRegularExpression namePattern(const QStringList &patterns)
{
    QStringList alternatives;
    const QString uuid
        = QRegularExpression::escape(QLatin1String(OwnedTemporaryFolder::UuidPlaceholder));
    for (const QString &pattern : patterns) {
        alternatives.append(QRegularExpression::escape(pattern)
                                .replace(QLatin1String("XXXXXX"), QLatin1String("[A-Za-z0-9]{6}"))
                                .replace(uuid,
                                    QLatin1String("\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-"
                                                  "[0-9a-f]{4}-[0-9a-f]{12}\\}")));
    }
    return QRegularExpression(
        QLatin1String("^(?:") + alternatives.join(QLatin1Char('|')) + QLatin1String(")$"));
}

} // namespace

QString OwnedTemporaryFolder::ownerTag()
{
    const QByteArray owner = ownerLine(QCoreApplication::applicationPid());
    return owner.isEmpty() ? QString() : QString::fromLatin1(owner.trimmed().replace(' ', '-'));
}

bool OwnedTemporaryFolder::taggedOwnerHasEnded(const QString &text)
{
    // Nothing but a tag as ownerTag() makes it, with a boot id as the system gives it: any other
    // text is no owner of ours.
    static const QRegularExpression tagged(
        QStringLiteral("^[0-9]+-[0-9]+-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"
                       "-[A-Za-z0-9]{6}$"));
    if (!tagged.match(text).hasMatch())
        return false;
    // The form of a staging folder's name, whose owner is read the same way.
    const QByteArray owner
        = ownerOfStagingName(QByteArray(StagingPrefix) + QFile::encodeName(text));
    return !owner.isEmpty() && ownerHasEnded(owner);
}

QString OwnedTemporaryFolder::create(const QString &pattern)
{
    if (pattern.isEmpty() || pattern.contains(QLatin1Char('/')))
        return QString();
    const bool random = pattern.contains(QLatin1String("XXXXXX"));
    const QByteArray owner = ownerLine(QCoreApplication::applicationPid());
    if (owner.isEmpty())
        return createUnmarked(pattern, random);

    // The folder is made and marked under a staging name that itself names the owner, and only
    // then takes its name: a run killed at any moment leaves either a marked folder or a staging
    // one, and a later run can tell for both whether their owner has ended.
    const QList<QByteArray> fields = owner.trimmed().split(' ');
    QByteArray staging = QFile::encodeName(QDir::tempPath()) + '/' + StagingPrefix + fields.at(0)
        + '-' + fields.at(1) + '-' + fields.at(2) + "-XXXXXX";
    if (!::mkdtemp(staging.data()))
        return QString();
    const QString stagingFolder = QFile::decodeName(staging);
    // Known as this process's before anything is put in: while the run holds administrator
    // rights the marker, like everything else in it, must still be written here as the user's.
    remember(stagingFolder);
    const auto fail = [&stagingFolder]() {
        QDir(stagingFolder).removeRecursively();
        forget(stagingFolder);
        return QString();
    };
    if (!writeMarker(stagingFolder, owner))
        return fail();

    // Never over another folder: a name taken already is someone else's.
    const QString folder
        = renameToFreeName(stagingFolder, QDir::tempPath() + QLatin1Char('/') + pattern, random);
    if (folder.isEmpty())
        return fail();
    forget(stagingFolder);
    return folder;
}

QString OwnedTemporaryFolder::createUnmarked(const QString &pattern, bool random)
{
    // Without a start time to name the owner the folder carries no marker: it stays when its
    // run is killed, never removed too early.
    const QString path = QDir::tempPath() + QLatin1Char('/') + pattern;
    if (random) {
        QTemporaryDir temporary(path);
        if (!temporary.isValid())
            return QString();
        temporary.setAutoRemove(false);
        remember(temporary.path());
        return temporary.path();
    }
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        return QString();
    remember(path);
    return path;
}

QString OwnedTemporaryFolder::releaseForRemoval(const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    {
        std::shared_lock<std::shared_mutex> lock(s_madeMutex);
        if (!s_made.contains(clean))
            return folder;
    }
    const QString staged = stage(clean, ownerLine(QCoreApplication::applicationPid()));
    if (staged.isEmpty())
        return folder;
    forget(clean);
    return staged;
}

bool OwnedTemporaryFolder::holds(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    const QString clean = QDir::cleanPath(path);
    std::shared_lock<std::shared_mutex> lock(s_madeMutex);
    for (const QString &folder : qAsConst(s_made)) {
        if (clean == folder
            || (clean.startsWith(folder) && clean.at(folder.size()) == QLatin1Char('/'))) {
            return true;
        }
    }
    return false;
}

QStringList OwnedTemporaryFolder::removeStale(
    const QStringList &patterns, const std::function<void(const QString &folder)> &beforeRemoval)
{
    QStringList removed;
    const QString temporaryPath = QDir::tempPath();
    const FileDescriptor temporary(
        ::open(QFile::encodeName(temporaryPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QList<QByteArray> names;
    if (!temporary.isValid() || !directoryNames(temporary.get(), &names))
        return removed;

    const QRegularExpression ours = namePattern(patterns);
    for (const QByteArray &name : qAsConst(names)) {
        const QString fileName = QFile::decodeName(name);
        const QByteArray stagingOwner = ownerOfStagingName(name);
        if (stagingOwner.isEmpty() && !ours.match(fileName).hasMatch())
            continue;
        // The shared temporary folder is everybody's: only a real folder of this user counts.
        const FileDescriptor folder(openDirectoryNoFollow(temporary.get(), name.constData()));
        struct stat status;
        if (!folder.isValid() || ::fstat(folder.get(), &status) != 0
            || status.st_uid != ::geteuid()) {
            continue;
        }
        // A staging folder names its owner itself: its run was killed before the marker it
        // made could count, or while it removed the folder.
        const QByteArray owner = stagingOwner.isEmpty() ? readMarker(folder.get()) : stagingOwner;
        if (!ownerHasEnded(owner))
            continue;
        const QString path = temporaryPath + QLatin1Char('/') + fileName;
        qCDebug(lcInstallerInstallLog).noquote() << "Removing" << QDir::toNativeSeparators(path)
                                                 << "left behind by a run that has ended.";
        // Read through the held folder, whatever its name leads to by now.
        if (beforeRemoval && stagingOwner.isEmpty())
            beforeRemoval(QStringLiteral("/proc/self/fd/%1").arg(folder.get()));
        // Named after its owner first, as a removal of its own run does: a removal cut short
        // here too leaves a folder that the next run knows.
        QString removal = path;
        if (stagingOwner.isEmpty()) {
            const QString staged = stage(path, owner);
            forget(staged);
            if (!staged.isEmpty())
                removal = staged;
        }
        if (removeTree(removal, TreeRemoval::Everything,
                [](const QString &, bool, int) { return true; })) {
            removed.append(path);
        }
    }
    return removed;
}

} // namespace Nuvex
