#include "lumotools/repository/localpackagehub.h"
#include "lumotools/repository/localpackagefile_p.h"

#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "lumotools/repository/domreader.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QScopeGuard>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LumoUpdater {

using namespace LocalPackageFile;

namespace {

// From this many records on, a document prepared ahead is built on a thread of its own.
const int PreparedDocumentRecords = 512;

} // namespace

struct LocalPackageHub::PackagesInfoData
{
    QString errorMessage;
    int error = NotYetReadError;
    QString fileName;
    QString applicationName;
    QString applicationVersion;
    bool modified = false;
    QMap<QString, LocalPackage> packageInfoMap;
    QDate today;
    // The document of the records as they are now, already read back and found true; empty
    // when not built yet or when a record changed since. A run takes the document for its
    // journal and writes the file a moment later: building and checking it once serves both.
    QByteArray checkedDocument;
    // The document being built on a thread of its own (see LocalPackageHub::prepareDocument())
    // for the records as they were at preparedGeneration.
    std::future<CheckedDocument> prepared;
    quint64 preparedGeneration = 0;

    // See LocalPackageHub::generation(); every hub draws its numbers from the one counter.
    quint64 generation = nextGeneration();

    static quint64 nextGeneration()
    {
        static std::atomic<quint64> last { 0 };
        return ++last;
    }

    void changed()
    {
        checkedDocument.clear();
        generation = nextGeneration();
    }

    QDate currentDate() const { return today.isNull() ? QDate::currentDate() : today; }
};

LocalPackageHub::LocalPackageHub()
    : d(new PackagesInfoData)
{
}

LocalPackageHub::~LocalPackageHub()
{
    writeToDisk();
}

bool LocalPackageHub::isValid() const
{
    return d->error < CouldNotReadError;
}

int LocalPackageHub::error() const
{
    return d->error;
}

QString LocalPackageHub::errorString() const
{
    return d->errorMessage;
}

void LocalPackageHub::setFileName(const QString &fileName)
{
    if (d->fileName == fileName)
        return;
    d->fileName = fileName;
    refresh();
}

QString LocalPackageHub::fileName() const
{
    return d->fileName;
}

// A file read ahead: what it held, and what the file was while it was read.
class LocalPackageHub::ReadAhead
{
public:
    explicit ReadAhead(const QString &fileName)
        : fileName(fileName)
    {
    }
    ~ReadAhead() { wait(); }

    void wait()
    {
        std::lock_guard<std::mutex> lock(joining);
        if (thread.joinable())
            thread.join();
    }

    // Memory running out on the way (a large file, a run near the system's limit) leaves the
    // file to the hub that reads it, which says so: on this thread it would end the process.
    void read()
    {
        try {
            readFile();
        } catch (...) {
            read_ = false;
        }
    }

    void readFile()
    {
        QByteArray bytes;
        {
            const int fd = ::open(QFile::encodeName(fileName).constData(),
                O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0)
                return;
            const auto closing = qScopeGuard([fd] { ::close(fd); });
            struct stat before;
            if (::fstat(fd, &before) == 0 && S_ISREG(before.st_mode)
                && before.st_size <= MaximumDocumentSize) {
                bytes.resize(int(before.st_size));
                qint64 done = 0;
                while (done < before.st_size) {
                    const ssize_t got
                        = ::read(fd, bytes.data() + done, size_t(before.st_size - done));
                    if (got <= 0) {
                        if (got < 0 && errno == EINTR)
                            continue;
                        break;
                    }
                    done += got;
                }
                char more;
                struct stat after;
                read_ = done == before.st_size && ::read(fd, &more, 1) == 0
                    && ::fstat(fd, &after) == 0 && sameFile(before, after);
                identity = before;
            }
        }
        // Only what the hub's own form gives is kept: anything else the hub reads itself, with
        // the reader that says what is wrong with it.
        read_ = read_ && readWrittenContent(bytes, &content);
    }

    static bool sameFile(const struct stat &a, const struct stat &b)
    {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
            && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
            && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
    }

    const QString fileName;
    std::thread thread;
    std::mutex joining;
    // Set by the reading thread, looked at once it ended.
    bool read_ = false;
    struct stat identity = {};
    PackagesContent content;
};

namespace {

// The file being read ahead, until a hub takes it.
std::mutex readAheadMutex;
std::weak_ptr<LocalPackageHub::ReadAhead> readAheadSlot;

} // namespace

std::shared_ptr<LocalPackageHub::ReadAhead> LocalPackageHub::startReadingAhead(
    const QString &fileName)
{
    auto ahead = std::make_shared<ReadAhead>(QDir::cleanPath(fileName));
    try {
        ahead->thread = std::thread([read = ahead.get()] { read->read(); });
    } catch (const std::system_error &) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(readAheadMutex);
    readAheadSlot = ahead;
    return ahead;
}

void LocalPackageHub::waitForReadAhead(ReadAhead *ahead)
{
    ahead->wait();
}

void LocalPackageHub::refresh()
{
    d->applicationName.clear();
    d->applicationVersion.clear();
    d->packageInfoMap.clear();
    d->modified = false;
    d->changed();

    QFile file(d->fileName);
    if (!file.exists()) {
        d->error = NotYetReadError;
        d->errorMessage = tr("The file %1 does not exist.").arg(d->fileName);
        return;
    }
    if (!openRegularFileForReading(&file)) {
        d->error = CouldNotReadError;
        d->errorMessage = tr("Cannot open %1.").arg(d->fileName);
        return;
    }

    // Read ahead: taken once, by the first hub to read the file, if the file opened now is the
    // one that was read and has not changed since.
    std::shared_ptr<ReadAhead> ahead;
    {
        std::lock_guard<std::mutex> lock(readAheadMutex);
        ahead = readAheadSlot.lock();
        if (ahead && ahead->fileName == QDir::cleanPath(d->fileName))
            readAheadSlot.reset();
        else
            ahead.reset();
    }
    if (ahead) {
        ahead->wait();
        struct stat status;
        if (ahead->read_ && file.handle() >= 0 && ::fstat(file.handle(), &status) == 0
            && ReadAhead::sameFile(status, ahead->identity)) {
            d->applicationName = ahead->content.applicationName;
            d->applicationVersion = ahead->content.applicationVersion;
            d->packageInfoMap = ahead->content.packages;
            d->error = NoError;
            d->errorMessage.clear();
            return;
        }
    }

    QByteArray bytes;
    DomParseError parseError;
    PackagesContent content;
    QString rootTag;
    ReadResult result = ReadResult::NotWellFormed;
    if (readDocumentBytes(&file, &bytes, &parseError))
        result = readContent(bytes, &content, &rootTag, &parseError);
    if (result == ReadResult::NotWellFormed) {
        d->error = InvalidXmlError;
        d->errorMessage = tr("Parse error in %1 at %2, %3: %4")
                              .arg(d->fileName, QString::number(parseError.line),
                                  QString::number(parseError.column), parseError.message);
        return;
    }
    if (result == ReadResult::OtherRoot) {
        d->error = InvalidContentError;
        d->errorMessage
            = tr("%1 contains invalid content: %2")
                  .arg(d->fileName,
                      tr("Root element %1 unexpected, should be 'Packages'.").arg(rootTag));
        return;
    }
    d->applicationName = content.applicationName;
    d->applicationVersion = content.applicationVersion;
    d->packageInfoMap = content.packages;
    d->error = NoError;
    d->errorMessage.clear();
}

void LocalPackageHub::setApplicationName(const QString &name)
{
    d->applicationName = name;
    d->changed();
}

QString LocalPackageHub::applicationName() const
{
    return d->applicationName;
}

void LocalPackageHub::setApplicationVersion(const QString &version)
{
    d->applicationVersion = version;
    d->changed();
}

QString LocalPackageHub::applicationVersion() const
{
    return d->applicationVersion;
}

int LocalPackageHub::packageInfoCount() const
{
    return d->packageInfoMap.count();
}

QList<LocalPackage> LocalPackageHub::packageInfos() const
{
    return d->packageInfoMap.values();
}

QMap<QString, LocalPackage> LocalPackageHub::packageInfoMap() const
{
    return d->packageInfoMap;
}

quint64 LocalPackageHub::generation() const
{
    return d->generation;
}

void LocalPackageHub::addPackage(const QString &name, const QString &version, const QString &title,
    const QString &treeName, const QString &description, const QStringList &dependencies,
    const QStringList &autoDependOn, bool forcedInstallation, bool virtualPackage, quint64 size,
    const QString &inheritVersionFrom, bool checkable, bool expandedByDefault,
    const QString &contentSha1)
{
    d->modified = true;
    d->changed();

    const auto it = d->packageInfoMap.find(name);
    if (it != d->packageInfoMap.end()) {
        // An update of an installed package: what the old record says about the package stays.
        it->version = version;
        it->lastUpdateDate = d->currentDate();
        return;
    }

    LocalPackage info;
    info.name = name;
    info.version = version;
    info.title = title;
    info.treeName = treeName;
    info.description = description;
    info.dependencies = dependencies;
    info.autoDependOn = autoDependOn;
    info.forcedInstallation = forcedInstallation;
    info.virtualPackage = virtualPackage;
    info.size = size;
    info.inheritVersionFrom = inheritVersionFrom;
    info.checkable = checkable;
    info.expandedByDefault = expandedByDefault;
    info.contentSha1 = contentSha1;
    info.installDate = d->currentDate();
    d->packageInfoMap.insert(name, info);
}

bool LocalPackageHub::removePackage(const QString &name)
{
    if (d->packageInfoMap.remove(name) <= 0)
        return false;
    d->modified = true;
    d->changed();
    return true;
}

void LocalPackageHub::clearPackageInfos()
{
    d->packageInfoMap.clear();
    d->modified = true;
    d->changed();
}

QByteArray LocalPackageHub::document() const
{
    return checkedDocument(nullptr);
}

void LocalPackageHub::prepareDocument()
{
    if (!d->checkedDocument.isEmpty() || d->packageInfoMap.size() < PreparedDocumentRecords
        || (d->prepared.valid() && d->preparedGeneration == d->generation)) {
        return;
    }
    // The thread works on its own copy of the records: a change made meanwhile leaves it alone,
    // and only makes its document one of records that are no longer the hub's.
    PackagesContent content { d->applicationName, d->applicationVersion, d->packageInfoMap };
    try {
        d->prepared = std::async(std::launch::async,
            [content = std::move(content)] { return checkDocument(content); });
        d->preparedGeneration = d->generation;
    } catch (const std::system_error &) {
        // Built when it is asked for.
    }
}

QByteArray LocalPackageHub::checkedDocument(QString *difference) const
{
    if (!d->checkedDocument.isEmpty())
        return d->checkedDocument;
    CheckedDocument checked;
    bool built = false;
    if (d->prepared.valid() && d->preparedGeneration == d->generation) {
        checked = d->prepared.get();
        built = true;
    } else if (d->prepared.valid()) {
        // Of records the hub no longer has: waited for, and dropped with whatever it ended in.
        d->prepared = std::future<CheckedDocument>();
    }
    if (!built) {
        checked = checkDocument(
            PackagesContent { d->applicationName, d->applicationVersion, d->packageInfoMap });
    }
    if (checked.document.isEmpty()) {
        if (difference)
            *difference = checked.difference;
        return QByteArray();
    }
    d->checkedDocument = checked.document;
    return checked.document;
}

bool LocalPackageHub::writeToDisk()
{
    // An empty hub never creates the file, but empties an existing one.
    if (!d->modified || (d->packageInfoMap.isEmpty() && !QFile::exists(d->fileName)))
        return true;

    // A file that cannot be read back would lose every record, not only the one at fault.
    QString difference;
    const QByteArray document = checkedDocument(&difference);
    if (document.isEmpty()) {
        qCWarning(Nuvex::lcInstallerInstallLog)
            << "Cannot write" << d->fileName << ":" << difference;
        return false;
    }

    // 0644: the file holds no credentials. Not QSaveFile: it writes through a symbolic link
    // standing at the name, and a link swapped into the installation would then make a
    // privileged run rewrite whatever file the link names.
    if (!Nuvex::publishFile(d->fileName, document, false)) {
        qCWarning(Nuvex::lcInstallerInstallLog).noquote()
            << "Cannot write" << d->fileName << ":" << QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    d->modified = false;
    return true;
}

void LocalPackageHub::setToday(const QDate &date)
{
    d->today = date;
}

} // namespace LumoUpdater
