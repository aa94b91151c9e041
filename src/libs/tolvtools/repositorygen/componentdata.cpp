#include "tolvtools/repositorygen/repositorygen.h"

#include "installer/archive/archivefactory.h"
#include "installer/archive/lib7z_facade.h"
#include "installer/data/fileio.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/pathcomponent.h"
#include "installer/system/utils.h"
#include "lumotools/repository/domreader.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace NuvexTools {

namespace {

bool isSupportedArchive(const QString &path)
{
    std::unique_ptr<Nuvex::AbstractArchive> archive(Nuvex::ArchiveFactory::instance().create(path));
    if (!archive)
        return false;
    // The entry was a regular file when the folder was listed; what is read now is checked on
    // its descriptor, opened without blocking and without following a link, so that a FIFO
    // swapped in since cannot hold the generator. Anything else is no archive, and packing it
    // as a loose file gives the error.
    const int fd = ::open(
        QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    QFile file;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)
        || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    try {
        return Lib7z::isSupportedArchive(&file);
    } catch (const Nuvex::Error &) {
        return false;
    }
}

void copyFile(const QString &source, const QString &target)
{
    const QString reason = copyRegularFile(source, target);
    if (!reason.isEmpty()) {
        throw Nuvex::Error(
            QString::fromLatin1("Cannot copy file \"%1\" to \"%2\": %3")
                .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target), reason));
    }
}

// The name and the version of a component become parts of file names in the repository; a
// separator or ".." in either would place files outside the component's folder.
bool hasPlainPathParts(const PackageInfo &info)
{
    return !info.name.isEmpty() && Nuvex::isSafePathComponent(info.name)
        && Nuvex::isSafePathComponent(info.version);
}

void checkComponentPathParts(const PackageInfo &info)
{
    if (!hasPlainPathParts(info)) {
        throw Nuvex::Error(
            QString::fromLatin1("Component \"%1\" with version \"%2\" cannot be placed in the "
                                "repository: its name and version must not hold a path.")
                .arg(info.name, info.version));
    }
}

QByteArray hashOfFile(const QString &path)
{
    QFile file(path);
    Nuvex::openForRead(&file);
    const QByteArray digest = Nuvex::calculateHash(&file, QCryptographicHash::Sha1);
    if (digest.isEmpty()) {
        // An empty checksum file would make every download of the archive fail its check.
        throw Nuvex::Error(QString::fromLatin1("Cannot read file \"%1\": %2")
                               .arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    return digest.toHex();
}

void writeChecksumFile(const QString &archivePath, const QByteArray &hex)
{
    // Replaced as a whole, never written into: the file a refused run puts back is the one
    // published, which must still hold the old checksum.
    QSaveFile checksum(archivePath + QLatin1String(".sha1"));
    Nuvex::openForWrite(&checksum);
    Nuvex::blockingWrite(&checksum, hex);
    if (!checksum.commit()) {
        throw Nuvex::Error(
            QString::fromLatin1("Cannot write file \"%1\": %2")
                .arg(QDir::toNativeSeparators(checksum.fileName()), checksum.errorString()));
    }
    qDebug() << "Generated sha1 hash:" << hex;
}

// One archive of a component's data, in the order the archives are made.
struct ArchiveStep
{
    enum Kind { CopyArchive, PackFolder, PackFiles };
    Kind kind = PackFiles;
    QString target;
    QStringList sources;
    QString entryName;
    // Another archive of the component already has this name: making it would silently replace
    // the earlier one's payload, so the component fails here instead.
    bool collides = false;
};

// What the data folders of one component turn into. Only reads: it is worked out for every
// component before the first archive is made, so the archives can be packed ahead.
QVector<ArchiveStep> planArchives(const QStringList &packagesDirectories, const QString &name,
    const QString &prefix, const QString &archiveSuffix)
{
    QVector<ArchiveStep> steps;
    QSet<QString> targets;
    // False when the step collides: nothing after it is made.
    const auto add = [&](ArchiveStep::Kind kind, const QString &target, const QStringList &sources,
                         const QString &entryName) {
        ArchiveStep step;
        step.kind = kind;
        step.target = target;
        step.sources = sources;
        step.entryName = entryName;
        step.collides = targets.contains(target);
        targets.insert(target);
        steps.append(step);
        return !step.collides;
    };
    QStringList looseFiles;
    for (const QString &packagesDirectory : packagesDirectories) {
        const QDir dataDirectory(
            packagesDirectory + QLatin1Char('/') + name + QLatin1String("/data"));
        const QFileInfoList entries = dataDirectory.entryInfoList(
            QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo &entry : entries) {
            const QString absolutePath = entry.absoluteFilePath();
            if (entry.isFile() && !entry.isSymLink()) {
                if (!isSupportedArchive(absolutePath)) {
                    looseFiles.append(absolutePath);
                    continue;
                }
                if (!add(ArchiveStep::CopyArchive, prefix + entry.fileName(), { absolutePath },
                        entry.fileName())) {
                    return steps;
                }
            } else if (entry.isDir()) {
                if (!add(ArchiveStep::PackFolder,
                        prefix + entry.fileName() + QLatin1Char('.') + archiveSuffix,
                        { absolutePath }, entry.fileName())) {
                    return steps;
                }
            } else if (entry.isSymLink()) {
                looseFiles.append(absolutePath);
            }
        }
    }
    if (!looseFiles.isEmpty()) {
        add(ArchiveStep::PackFiles, prefix + QLatin1String("content.") + archiveSuffix, looseFiles,
            QString());
    }
    return steps;
}

// What the sources of an archive hold in all, links not followed: the compressor's memory
// grows with it up to its window.
quint64 inputSize(const QStringList &sources)
{
    quint64 total = 0;
    for (const QString &source : sources) {
        const QFileInfo info(source);
        if (info.isSymLink() || !info.isDir()) {
            total += quint64(std::max<qint64>(0, info.size()));
            continue;
        }
        QDirIterator it(source, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            if (!it.fileInfo().isSymLink())
                total += quint64(std::max<qint64>(0, it.fileInfo().size()));
        }
    }
    return total;
}

// Packs the archives of the whole run ahead on a worker per core, each into a private file
// inside the repository folder, while the components are processed in their order: an archive
// is moved to its place when its component reaches it, so the repository, the log and the
// first error are those of a run that packs one archive after the other. What cannot be used
// (a worker's failure, a move that fails) is packed again in place, which gives a failure its
// usual message; an archive no worker has started yet is packed in place at once.
// A compressor holds tens of MiB at the usual levels and hundreds at the highest, so a worker per
// core could take gigabytes: the archives being packed at one time, in place or ahead, share a
// memory budget by their estimated need, taken in the order they are needed. One archive is
// always let run, even when it alone needs more than the budget.
// The workers share only the queue, the jobs' states and the budget, under one std::mutex (Qt's
// own locks would be invisible to the thread checker), and they log nothing.
class ArchivePacker
{
    static constexpr int MappedBlockThreshold = 1024 * 1024;

public:
    ArchivePacker(const QString &repositoryDirectory, Compression level, quint64 memoryBudget)
        : m_level(level)
        , m_maximumWorkers(std::max(1, QThread::idealThreadCount()))
        , m_budget(memoryBudget)
    {
#ifdef __GLIBC__
        // glibc raises its threshold for mapping a large block each time one is freed, up to
        // 32 MiB; the compressor's tables are then carved from each worker's arena, and an
        // arena keeps its freed top resident for the next archive. With a worker per core that
        // is memory the budget does not see. A fixed threshold maps them and unmaps them when
        // an archive is done. It stays for the rest of the process, which packs on.
        if (level != Nuvex::AbstractArchive::Non)
            ::mallopt(M_MMAP_THRESHOLD, MappedBlockThreshold);
#endif
        if (QDir().mkpath(repositoryDirectory)) {
            m_staging.reset(
                new QTemporaryDir(repositoryDirectory + QLatin1String("/.archives-XXXXXX")));
        }
    }

    ~ArchivePacker()
    {
        // After a failure the queued archives are dropped; those being packed are let finish
        // before their files are removed with the staging folder.
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        for (std::thread &worker : m_workers)
            worker.join();
    }

    // Called in the order the archives will be needed.
    void schedule(const ArchiveStep &step)
    {
        // A target made twice in one run is made in place both times.
        if (!m_staging || !m_staging->isValid() || m_jobs.contains(step.target))
            return;
        auto job = std::make_shared<Job>();
        // Own copies: the workers must not share the text of strings the caller keeps using.
        job->staged = QString(m_staging->path() + QLatin1Char('/') + QString::number(m_jobs.size())
            + QLatin1Char('.') + QFileInfo(step.target).completeSuffix());
        for (const QString &source : step.sources)
            job->sources.append(QString(source.constData(), source.size()));
        job->need = needOf(step.sources);
        m_jobs.insert(step.target, job);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(job);
        }
        if (int(m_workers.size()) < m_maximumWorkers) {
            try {
                m_workers.emplace_back([this] { work(); });
            } catch (const std::system_error &) {
                // Fewer workers; an archive none of them starts is packed in place.
            }
        }
        m_changed.notify_one();
    }

    // Makes the archive at its place; returns its checksum when that is known already.
    QByteArray make(const ArchiveStep &step)
    {
        const auto it = m_jobs.find(step.target);
        quint64 need = 0;
        if (it != m_jobs.end()) {
            const std::shared_ptr<Job> job = it.value();
            m_jobs.erase(it);
            need = job->need;
            bool packed = false;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // Only a job still queued is looked for in the queue, where it lies near the
                // front: a search for every archive, most of them taken long since, would walk
                // the whole queue of a large run each time.
                if (job->state == Job::Queued) {
                    m_queue.erase(std::find(m_queue.begin(), m_queue.end(), job));
                } else {
                    m_changed.wait(lock, [&] { return job->state == Job::Done; });
                    packed = job->packed;
                }
            }
            if (packed
                && std::rename(QFile::encodeName(job->staged).constData(),
                       QFile::encodeName(step.target).constData())
                    == 0) {
                return job->hex;
            }
        } else {
            need = needOf(step.sources);
        }
        reserve(need);
        try {
            createArchive(step.target, step.sources, m_level);
        } catch (...) {
            release(need);
            throw;
        }
        release(need);
        return QByteArray();
    }

private:
    struct Job
    {
        enum State { Queued, Running, Done };
        QString staged;
        QStringList sources;
        quint64 need = 0;
        State state = Queued; // guarded by m_mutex
        bool packed = false; // guarded by m_mutex
        QByteArray hex; // written by the worker before Done, read after
    };

    quint64 needOf(const QStringList &sources) const
    {
        // Storing needs the same little at any size: no walk of the sources.
        return Lib7z::creationMemoryNeed(
            m_level, m_level == Nuvex::AbstractArchive::Non ? 0 : inputSize(sources));
    }

    bool fits(quint64 need) const
    {
        return m_reserved == 0 || m_reserved + need <= m_budget;
    }

    // The caller's archive is the one needed now: workers start nothing while it waits.
    void reserve(quint64 need)
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_callerWaiting = true;
            m_changed.wait(lock, [&] { return fits(need); });
            m_callerWaiting = false;
            m_reserved += need;
        }
        // Workers held back meanwhile may still find room beside it.
        m_changed.notify_all();
    }

    void release(quint64 need)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reserved -= need;
        }
        m_changed.notify_all();
    }

    void work()
    {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] {
                    return m_stopping
                        || (!m_queue.empty() && !m_callerWaiting && fits(m_queue.front()->need));
                });
                if (m_stopping)
                    return;
                job = m_queue.front();
                m_queue.pop_front();
                job->state = Job::Running;
                m_reserved += job->need;
            }
            bool packed = false;
            try {
                createArchive(job->staged, job->sources, m_level);
                job->hex = hashOfFile(job->staged);
                packed = true;
            } catch (...) {
                // Packed again in place when its component comes, with the error in order.
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                job->state = Job::Done;
                job->packed = packed;
                m_reserved -= job->need;
            }
            m_changed.notify_all();
        }
    }

    const Compression m_level;
    const int m_maximumWorkers;
    const quint64 m_budget;
    std::unique_ptr<QTemporaryDir> m_staging;
    QHash<QString, std::shared_ptr<Job>> m_jobs; // the caller's thread only

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<Job>> m_queue;
    quint64 m_reserved = 0; // the need of the archives being packed
    bool m_callerWaiting = false;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

} // namespace

quint64 packingMemoryBudget()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return DefaultPackingMemoryBudget;
    return std::max<quint64>(DefaultPackingMemoryBudget, quint64(pages) * quint64(pageSize) / 4);
}

QString copyRegularFile(const QString &source, const QString &target)
{
    // A FIFO would hold the copy forever and a device would pour its bytes into the repository;
    // the source is checked on the descriptor that is then read, so nothing swapped in counts.
    QFile file(source);
    if (!LumoUpdater::openRegularFileForReading(&file)) {
        const int error = errno;
        const QFileInfo info(source);
        return info.exists() && !info.isFile() ? QString::fromLatin1("it is not a regular file")
                                               : qt_error_string(error);
    }
    // Never replaces an existing target, nor writes through a link in its place.
    QFile copy(target);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return copy.errorString();
    try {
        Nuvex::blockingCopy(&file, &copy, file.size());
        if (!copy.flush() || !copy.setPermissions(file.permissions()))
            throw Nuvex::Error(copy.errorString());
    } catch (const Nuvex::Error &error) {
        copy.remove();
        return error.message();
    }
    return QString();
}

void createArchive(const QString &archivePath, const QStringList &paths, Compression level)
{
    std::unique_ptr<Nuvex::AbstractArchive> archive(
        Nuvex::ArchiveFactory::instance().create(archivePath));
    if (!archive) {
        throw Nuvex::Error(
            QString::fromLatin1("Could not create handler object for archive \"%1\": \"%2\".")
                .arg(archivePath, QLatin1String(Q_FUNC_INFO)));
    }
    archive->setCompressionLevel(level);
    // Packed into a new file beside the target and moved over it only when complete: a failure
    // must not empty an archive that an existing index and checksum file still name. The name
    // keeps the target's suffix, which chooses the archive format.
    const QFileInfo target(archivePath);
    QString packing;
    for (int attempt = 0; packing.isEmpty(); ++attempt) {
        const QString candidate = target.absolutePath() + QLatin1String("/.")
            + QString::number(QRandomGenerator::global()->generate64(), 36) + QLatin1Char('.')
            + target.fileName();
        const int fd = ::open(QFile::encodeName(candidate).constData(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            packing = candidate;
        } else if (errno != EEXIST || attempt > 100) {
            throw Nuvex::Error(
                QString::fromLatin1("Could not create archive \"%1\": %2")
                    .arg(QDir::toNativeSeparators(archivePath), qt_error_string(errno)));
        }
    }
    archive->setFilename(packing);
    bool packed = archive->open(QIODevice::WriteOnly) && archive->create(paths);
    archive->close();
    // The messages name the archive the caller asked for, not the file it was packed in.
    QString reason
        = QString(archive->errorString())
              .replace(QDir::toNativeSeparators(packing), QDir::toNativeSeparators(archivePath));
    if (packed
        && std::rename(
               QFile::encodeName(packing).constData(), QFile::encodeName(archivePath).constData())
            != 0) {
        reason = qt_error_string(errno);
        packed = false;
    }
    if (!packed) {
        QFile::remove(packing);
        throw Nuvex::Error(QString::fromLatin1("Could not create archive \"%1\": %2")
                               .arg(QDir::toNativeSeparators(archivePath), reason));
    }
}

void copyComponentData(const QStringList &packagesDirectories, const QString &repositoryDirectory,
    PackageInfoVector &infos, const QString &archiveSuffix, Compression level, quint64 memoryBudget,
    const QString &metadataArchiveName)
{
    // Every component up to the first that will be refused, as the loop below meets them.
    QVector<QVector<ArchiveStep>> plans(infos.count());
    std::unique_ptr<ArchivePacker> packer;
    for (int i = 0; i < infos.count(); ++i) {
        const PackageInfo &info = infos.at(i);
        if (!hasPlainPathParts(info))
            break;
        if (!info.copiedFiles.isEmpty())
            continue;
        const QString prefix
            = repositoryDirectory + QLatin1Char('/') + info.name + QLatin1Char('/') + info.version;
        plans[i] = planArchives(packagesDirectories, info.name, prefix, archiveSuffix);
        for (const ArchiveStep &step : qAsConst(plans.at(i))) {
            // Refused before anything is written: the data archive would be made over a
            // published metadata archive, or the metadata archive over it.
            if (!metadataArchiveName.isEmpty() && step.target == prefix + metadataArchiveName) {
                throw Nuvex::Error(
                    QString::fromLatin1("The metadata archive \"%1\" would replace a data "
                                        "archive of component \"%2\".")
                        .arg(QDir::toNativeSeparators(step.target), info.name));
            }
            if (step.kind == ArchiveStep::CopyArchive || step.collides)
                continue;
            if (!packer)
                packer.reset(new ArchivePacker(repositoryDirectory, level, memoryBudget));
            packer->schedule(step);
        }
    }

    for (int i = 0; i < infos.count(); ++i) {
        const PackageInfo info = infos.at(i);
        const QString name = info.name;
        qDebug() << "Copying component data for" << name;
        checkComponentPathParts(info);

        const QString componentDirectory = repositoryDirectory + QLatin1Char('/') + name;
        if (!QDir().mkpath(componentDirectory)) {
            throw Nuvex::Error(
                QString::fromLatin1("Cannot create repository directory for component \"%1\".")
                    .arg(name));
        }

        if (!info.copiedFiles.isEmpty()) {
            for (const QString &file : info.copiedFiles) {
                const QString target
                    = componentDirectory + QLatin1Char('/') + QFileInfo(file).fileName();
                qDebug() << "Copying file from" << file << "to" << target;
                copyFile(file, target);
            }
            continue;
        }

        QStringList archives;
        QHash<QString, QByteArray> knownHashes;
        for (const ArchiveStep &step : qAsConst(plans.at(i))) {
            if (step.kind == ArchiveStep::PackFolder)
                qDebug() << "Compressing data directory" << step.entryName;
            else if (step.kind == ArchiveStep::PackFiles)
                qDebug() << "Compressing files found in data directory:" << step.sources;
            if (step.collides) {
                throw Nuvex::Error(QString::fromLatin1("Archive name collision in component "
                                                       "\"%1\": \"%2\" would be made twice.")
                                       .arg(name, QDir::toNativeSeparators(step.target)));
            }
            if (step.kind == ArchiveStep::CopyArchive) {
                qDebug() << "Copying archive from" << step.sources.first() << "to" << step.target;
                copyFile(step.sources.first(), step.target);
            } else {
                const QByteArray hex = packer->make(step);
                if (!hex.isEmpty())
                    knownHashes.insert(step.target, hex);
            }
            archives.append(step.target);
        }

        for (const QString &archive : qAsConst(archives)) {
            infos[i].copiedFiles.append(archive);
            qDebug() << "Hash is stored in" << archive + QLatin1String(".sha1");
            qDebug() << "Creating hash of archive" << archive;
            const QByteArray hex
                = knownHashes.contains(archive) ? knownHashes.value(archive) : hashOfFile(archive);
            writeChecksumFile(archive, hex);
            infos[i].copiedFiles.append(archive + QLatin1String(".sha1"));
            if (info.createContentSha1Node)
                infos[i].contentSha1 = QString::fromLatin1(hex);
        }
    }
}

} // namespace NuvexTools
