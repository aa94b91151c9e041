/*
 * Reads the Updates.xml index of the package sources, keeps the indexes meant for this application
 * and leaves one Update per package name, the highest version first and the highest priority among
 * equal versions. The sources and the package hub must be set before run(), which stays in
 * computeUpdates() until the search ends. Downloads run side by side while a local event loop
 * waits; slotDownloadDone() counts their ends and doStop() sets a flag that the loop checks. A
 * source that fails is reported and left out, and the search goes on with the others.
 */
#include "lumotools/update/updatefinder.h"

#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/utils.h"
#include "lumotools/download/filedownloader.h"
#include "lumotools/download/filedownloaderfactory.h"
#include "lumotools/repository/localpackagehub.h"
#include "lumotools/repository/updatesinfo.h"
#include "lumotools/update/compareversion.h"
#include "lumotools/update/update.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QMap>

#include <algorithm>

namespace LumoUpdater {

namespace {

QString sourceFileName(const Nuvex::PackageSource &source)
{
    return QFileInfo(source.url.toLocalFile()).fileName();
}

// The order in which the sources' refusals are told: the repositories first, by address, then
// the installer's own resources. The table itself is ordered by where its entries lie in memory.
bool reportedBefore(const Nuvex::PackageSource &a, const Nuvex::PackageSource &b)
{
    const bool aResource = a.url.scheme() == QLatin1String("resource");
    const bool bResource = b.url.scheme() == QLatin1String("resource");
    // When just one of the two is a resource, a comes first exactly when b is that resource.
    if (aResource != bResource)
        return bResource;
    return a.url.toString() < b.url.toString();
}

} // namespace

// The inputs (sources, read indexes and hub) outlast a search; clear() empties the results and the
// download state but leaves these and the cancel flag alone.
class UpdateFinder::Private
{
public:
    // What to do with a candidate when its package name may already be taken: add it, drop it, or
    // put it in place of the present entry.
    enum struct Resolution { AddPackage, KeepExisting, RemoveExisting };

    struct Data
    {
        Nuvex::PackageSource source;
        // Null for an index read from a file, a resource or the read indexes; the download steps
        // pass over such entries.
        FileDownloader *downloader = nullptr;
    };

    explicit Private(UpdateFinder *qq)
        : q(qq)
    {
    }

    ~Private() { clear(); }

    void clear();
    void computeUpdates();
    bool downloadUpdateXMLFiles();
    bool computeApplicableUpdates();
    QList<UpdateInfo> applicableUpdates(const UpdatesInfo &info) const;
    void createUpdateObjects(
        const Nuvex::PackageSource &source, const QList<UpdateInfo> &updateInfoList);
    Resolution checkPriorityAndVersion(
        const Nuvex::PackageSource &source, const QVariantHash &data) const;
    int downloadProgress() const;

    UpdateFinder *q;
    // By package name, and owned here: an entry must be deleted when it is replaced or cleared.
    QHash<QString, Update *> updates;
    // Set by doStop() while computeUpdates() is still on the stack, and checked there between
    // steps.
    bool cancel = false;
    int downloadCompleteCount = 0;
    int downloadStartedCount = 0;
    // Downloads that ended: a downloader may send more than one end signal for one download.
    QSet<QObject *> endedDownloads;
    // Owns its keys as well as the downloaders, so removing an entry does not free either of them.
    QMap<UpdatesInfo *, Data> updatesInfoTable;
    QSet<Nuvex::PackageSource> packageSources;
    // By the address of the source itself, without "/Updates.xml"; consulted only for file and
    // resource sources.
    QHash<QUrl, UpdatesInfo> readIndexes;
    std::weak_ptr<LocalPackageHub> localPackageHub;
    // What a search that finds nothing tells: the entries the read indexes held, the
    // application they were matched against and the sources that could not be read.
    int offeredEntries = 0;
    // Application names of the indexes that held entries, each name once, whether or not they
    // matched.
    QStringList offeredFor;
    QString applicationName;
    QStringList skippedSources;
};

void UpdateFinder::Private::clear()
{
    qDeleteAll(updates);
    updates.clear();

    for (auto it = updatesInfoTable.cbegin(); it != updatesInfoTable.cend(); ++it) {
        // After a cancelled search this also discards downloaders whose transfers have not ended.
        delete it.value().downloader;
        delete it.key();
    }
    updatesInfoTable.clear();
    endedDownloads.clear();
    offeredEntries = 0;
    offeredFor.clear();
    applicationName.clear();
    skippedSources.clear();
    downloadCompleteCount = 0;
    downloadStartedCount = 0;
}

void UpdateFinder::Private::computeUpdates()
{
    clear();
    cancel = false;

    // Held until the search returns, so the hub cannot vanish while events are processed and the
    // later lock() calls still find it.
    const std::shared_ptr<LocalPackageHub> hub = localPackageHub.lock();
    if (!hub) {
        q->reportError(tr("Cannot access the package information of this application."));
        return;
    }
    if (!hub->isValid()) {
        q->reportError(hub->errorString());
        return;
    }
    if (packageSources.isEmpty()) {
        q->reportError(tr("No package sources set for this application."));
        return;
    }

    // A cancelled search ends without a report of its own, since Task::stop() emits stopped()
    // itself.
    if (!downloadUpdateXMLFiles() || cancel) {
        // The reasons outlive the failed run: they are what its caller tells.
        const QStringList refused = skippedSources;
        clear();
        skippedSources = refused;
        return;
    }
    // False here means cancelled, so the refusal reasons are dropped too.
    if (!computeApplicableUpdates() || cancel) {
        clear();
        return;
    }

    // Reports 100 before reportDone() does: Task drops the repeated percentage, so the number of
    // updates found stays the last progress text.
    q->reportProgress(100, tr("%n update(s) found.", nullptr, updates.count()));
    q->reportDone();
}

int UpdateFinder::Private::downloadProgress() const
{
    // Nothing to divide by when every source is read locally.
    if (downloadStartedCount == 0)
        return 0;
    // Downloads fill the range 0 to 45, in whole numbers: one of three done gives 100 / 3 = 33,
    // then 45 * 33 / 100 = 14.
    return 45 * (downloadCompleteCount * 100 / downloadStartedCount) / 100;
}

bool UpdateFinder::Private::downloadUpdateXMLFiles()
{
    for (const Nuvex::PackageSource &source : qAsConst(packageSources)) {
        const QUrl url(
            QString::fromLatin1("%1/Updates.xml").arg(source.url.toString()), QUrl::TolerantMode);
        if (url.scheme() == QLatin1String("resource") || url.scheme() == QLatin1String("file")) {
            const auto read = readIndexes.constFind(source.url);
            // An installer that carries no packages of its own has no index among its
            // resources: that source offers nothing, and is no reason why nothing was found.
            if (read == readIndexes.cend() && url.scheme() == QLatin1String("resource")
                && !QFileInfo::exists(Nuvex::pathFromUrl(url))) {
                continue;
            }
            // Copied to the heap even when already read, because the table deletes its keys.
            auto *info
                = read != readIndexes.cend() ? new UpdatesInfo(read.value()) : new UpdatesInfo;
            if (read == readIndexes.cend())
                info->setFileName(Nuvex::pathFromUrl(url));
            updatesInfoTable.insert(info, Data { source, nullptr });
            continue;
        }

        // A source whose scheme no downloader serves is left out, said so; the others are
        // still read.
        FileDownloader *downloader = FileDownloaderFactory::instance().create(url.scheme(), q);
        if (!downloader) {
            qCWarning(Nuvex::lcInstallerInstallLog).noquote()
                << QStringLiteral("Cannot read package source \"%1\": no download for the scheme "
                                  "\"%2\".")
                       .arg(Nuvex::urlWithoutCredentials(source.url), url.scheme());
            continue;
        }
        downloader->setUrl(url);
        downloader->setAutoRemoveDownloadedFile(true);
        // The three ends share one slot, which only counts; whether the file arrived is asked of
        // the downloader after the wait.
        connect(downloader, &FileDownloader::downloadCanceled, q, &UpdateFinder::slotDownloadDone);
        connect(downloader, &FileDownloader::downloadCompleted, q, &UpdateFinder::slotDownloadDone);
        connect(downloader, &FileDownloader::downloadAborted, q, &UpdateFinder::slotDownloadDone);
        updatesInfoTable.insert(new UpdatesInfo, Data { source, downloader });
    }

    downloadCompleteCount = 0;
    downloadStartedCount = 0;
    for (const Data &data : qAsConst(updatesInfoTable)) {
        if (!data.downloader)
            continue;
        // Counted before the call, so that a download which ends inside download() cannot put the
        // completed count ahead of the started one.
        ++downloadStartedCount;
        data.downloader->download();
    }

    // Downloads and a request to stop both arrive as events of this thread. Waiting for them
    // (rather than polling) keeps the thread idle while the transfers run.
    for (;;) {
        // Waits only while a download is pending. With none left, as when all sources are local,
        // waiting could block until some unrelated event came.
        QCoreApplication::processEvents(downloadCompleteCount < downloadStartedCount
                ? QEventLoop::WaitForMoreEvents
                : QEventLoop::AllEvents);
        // Checked before the counts, so a stop wins even when the last download ended in the same
        // batch of events.
        if (cancel)
            return false;
        if (downloadCompleteCount == downloadStartedCount)
            break;
        q->reportProgress(downloadProgress(), tr("Downloading Updates.xml from update sources."));
    }

    // A sorted copy of the keys gives the messages a steady order and lets the second loop below
    // remove table entries as it goes.
    QList<UpdatesInfo *> indexes = updatesInfoTable.keys();
    std::stable_sort(indexes.begin(), indexes.end(), [this](UpdatesInfo *a, UpdatesInfo *b) {
        return reportedBefore(updatesInfoTable.value(a).source, updatesInfoTable.value(b).source);
    });
    for (UpdatesInfo *index : qAsConst(indexes)) {
        const auto it = updatesInfoTable.constFind(index);
        FileDownloader *downloader = it.value().downloader;
        if (!downloader)
            continue;
        // Only now does a downloaded index get its file name; the local ones got theirs when they
        // were entered.
        if (downloader->isDownloaded()) {
            it.key()->setFileName(downloader->downloadedFileName());
        } else {
            // The message is shown and logged: the credentials in the source's address stay out.
            const QString message = tr("Cannot download package source %1 from \"%2\".")
                                        .arg(downloader->url().fileName(QUrl::FullyDecoded),
                                            Nuvex::urlWithoutCredentials(it.value().source.url));
            skippedSources.append(message);
            q->reportError(message);
        }
    }

    for (UpdatesInfo *index : qAsConst(indexes)) {
        if (index->isValid())
            continue;
        // The reader knows the file it read, often a download's temporary copy: the index's
        // address says which repository is meant.
        QString message = index->errorString();
        const QUrl sourceUrl = updatesInfoTable.value(index).source.url;
        // A message that already names the path of a local source is left as it is, since the
        // prefix would only repeat it.
        if (!message.isEmpty()
            && !(sourceUrl.isLocalFile() && message.contains(sourceUrl.toLocalFile()))) {
            QString source = Nuvex::urlWithoutCredentials(sourceUrl);
            if (!source.endsWith(QLatin1Char('/')))
                source += QLatin1Char('/');
            message = QStringLiteral("%1Updates.xml: %2").arg(source, message);
        }
        // The same text is listed once in the reasons, though the error is emitted each time.
        if (!skippedSources.contains(message))
            skippedSources.append(message);
        q->reportError(message);
        // The downloader stays a child of the finder until the finder goes.
        updatesInfoTable.remove(index);
        delete index;
    }

    if (updatesInfoTable.isEmpty())
        return false;
    // Lies between the download range, which ends at 45, and the matching range, which begins at
    // 51.
    q->reportProgress(49, tr("Updates.xml file(s) downloaded from update sources."));
    return true;
}

bool UpdateFinder::Private::computeApplicableUpdates()
{
    if (const std::shared_ptr<LocalPackageHub> hub = localPackageHub.lock()) {
        // Must be set before the loop, as applicableUpdates() compares against it.
        applicationName
            = hub->isValid() ? hub->applicationName() : QCoreApplication::applicationName();
    }
    const int count = updatesInfoTable.count();
    int i = 0;
    for (auto it = updatesInfoTable.cbegin(); it != updatesInfoTable.cend(); ++it) {
        // Counted before matching, so noUpdatesReason() can tell sources that offer nothing from
        // sources that offer packages for another application.
        offeredEntries += it.key()->updateInfoCount();
        if (it.key()->updateInfoCount() > 0 && !offeredFor.contains(it.key()->applicationName()))
            offeredFor.append(it.key()->applicationName());
        const QList<UpdateInfo> entries = applicableUpdates(*it.key());
        if (entries.isEmpty())
            continue;
        if (cancel)
            return false;
        createUpdateObjects(it.value().source, entries);
        if (cancel)
            return false;
        // With four indexes, the second one that matches has i = 1: 1 * 100 / 4 = 25, 49 * 25 /
        // 100 = 12, so 63. Because i stays below count, the value stays below the 99 reported at
        // the end.
        q->reportProgress(51 + 49 * (i * 100 / count) / 100, tr("Computing applicable updates."));
        ++i;
    }
    q->reportProgress(99, tr("Application updates computed."));
    return true;
}

// An index is taken whole or not at all: the application name belongs to the index, not to its
// single entries.
QList<UpdateInfo> UpdateFinder::Private::applicableUpdates(const UpdatesInfo &info) const
{
    const std::shared_ptr<LocalPackageHub> hub = localPackageHub.lock();
    if (info.updateInfoCount() == 0 || !hub)
        return {};

    QString applications = info.applicationName();
    if (applications == QLatin1String("{AnyApplication}"))
        return info.updatesInfo();

    // A space beside a comma would otherwise stay part of a name and defeat the exact match below;
    // spaces within a name are kept.
    applications.replace(QLatin1String(", "), QLatin1String(","));
    applications.replace(QLatin1String(" ,"), QLatin1String(","));
    const QStringList names = Nuvex::splitValueList(applications);
    return names.contains(applicationName) ? info.updatesInfo() : QList<UpdateInfo>();
}

void UpdateFinder::Private::createUpdateObjects(
    const Nuvex::PackageSource &source, const QList<UpdateInfo> &updateInfoList)
{
    for (const UpdateInfo &info : updateInfoList) {
        const Resolution resolution = checkPriorityAndVersion(source, info.data);
        if (resolution == Resolution::KeepExisting)
            continue;
        const QString name = info.data.value(QLatin1String("Name")).toString();
        // The old object has to be deleted first, as insert() would merely overwrite its pointer.
        if (resolution == Resolution::RemoveExisting)
            delete updates.take(name);
        updates.insert(name, new Update(source, info));
    }
}

UpdateFinder::Private::Resolution UpdateFinder::Private::checkPriorityAndVersion(
    const Nuvex::PackageSource &source, const QVariantHash &data) const
{
    // Entries are matched by name alone, across all sources read so far.
    const QString name = data.value(QLatin1String("Name")).toString();
    const Update *existing = updates.value(name);
    if (!existing)
        return Resolution::AddPackage;

    const QString version = data.value(QLatin1String("Version")).toString();
    const QString existingVersion = existing->data(QLatin1String("Version")).toString();
    // The candidate goes first, so a positive result means it is newer. An entry without a version
    // compares as empty text, which is older than any number.
    const int match = compareVersion(version, existingVersion);
    if (match > 0) {
        qCDebug(Nuvex::lcDeveloperBuild).nospace()
            << "Remove Package 'Name: " << name << ", Version: " << existingVersion
            << ", Source: " << sourceFileName(existing->packageSource())
            << "' found a package with higher version 'Name: " << name << ", Version: " << version
            << ", Source: " << sourceFileName(source) << "'";
        return Resolution::RemoveExisting;
    }
    // Priority decides only between equal versions: 1.2 at priority 0 still beats 1.1 at priority
    // 10. With equal priority too, the entry found first stays.
    if (match == 0 && existing->packageSource().priority < source.priority) {
        qCDebug(Nuvex::lcDeveloperBuild).nospace()
            << "Remove Package 'Name: " << name
            << ", Priority: " << existing->packageSource().priority
            << ", Source: " << sourceFileName(existing->packageSource())
            << "' found a package with higher priority 'Name: " << name
            << ", Priority: " << source.priority << ", Source: " << sourceFileName(source) << "'";
        return Resolution::RemoveExisting;
    }
    return Resolution::KeepExisting;
}

UpdateFinder::UpdateFinder()
    : Task(QLatin1String("UpdateFinder"), CanStop)
    , d(new Private(this))
{
}

UpdateFinder::~UpdateFinder() = default;

void UpdateFinder::setPackageSources(const QSet<Nuvex::PackageSource> &sources)
{
    d->packageSources = sources;
}

void UpdateFinder::setLocalPackageHub(std::weak_ptr<LocalPackageHub> hub)
{
    d->localPackageHub = std::move(hub);
}

void UpdateFinder::setReadIndexes(const QHash<QUrl, UpdatesInfo> &indexes)
{
    d->readIndexes = indexes;
}

QList<Update *> UpdateFinder::updates() const
{
    // In no particular order. The pointers stay the finder's and are deleted by the next clear(),
    // so with auto-delete on they are to be used while finished() is handled.
    return d->updates.values();
}

QStringList UpdateFinder::refusedSources() const
{
    // Still filled after a search in which no index could be read, but empty after a cancelled
    // matching step.
    return d->skippedSources;
}

QString UpdateFinder::noUpdatesReason() const
{
    if (!d->updates.isEmpty())
        return QString();
    // The joining text closes and reopens the quotation marks, so two names read "A", "B". After a
    // search without a readable index the entry count is 0, and the first text is used with the
    // refusals behind it.
    QString reason = d->offeredEntries == 0
        ? tr("no package source offers any package")
        : tr("no package matched the application \"%1\"; the package sources offer packages "
             "for \"%2\"")
              .arg(d->applicationName, d->offeredFor.join(QLatin1String("\", \"")));
    if (!d->skippedSources.isEmpty())
        reason += QStringLiteral(" (%1)").arg(d->skippedSources.join(QLatin1String("; ")));
    return reason;
}

void UpdateFinder::doRun()
{
    // Returns only when the search is over, so finished() is emitted before run() returns to its
    // caller.
    d->computeUpdates();
}

bool UpdateFinder::doStop()
{
    // Only asks for the end: stopped() is emitted at once, while computeUpdates() clears up when
    // control gets back to it.
    d->cancel = true;
    return true;
}

bool UpdateFinder::doPause()
{
    // Needed because Task declares it pure virtual; since no pause succeeds, resume() does not get
    // as far as doResume() either.
    return false;
}

bool UpdateFinder::doResume()
{
    return false;
}

void UpdateFinder::slotDownloadDone()
{
    // Without this, one of two downloads sending two end signals would make the count 2 of 2 and
    // end the wait while the other is still running.
    if (d->endedDownloads.contains(sender()))
        return;
    d->endedDownloads.insert(sender());
    ++d->downloadCompleteCount;
    reportProgress(d->downloadProgress(), tr("Downloading Updates.xml from update sources."));
}

} // namespace LumoUpdater
