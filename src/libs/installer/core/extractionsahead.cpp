// Extractions beside the step being performed. An installation spends most of its time
// unpacking payloads, and the payloads of different components rarely touch the same paths: an
// extraction that comes later in the run may then unpack on a thread of its own while the run
// still takes up, records and journals every step in its order.
//
// An extraction starts ahead of its turn only where nothing could tell the difference:
// - every step between the run's current one and it is an extraction or a progress reservation
//   (any other operation may look at the files, so it is a barrier), and the components whose
//   steps end on the way record no paths for their removal (that walk sees whatever is there);
// - none of its paths is a file of someone else's (that one is kept aside by an operation
//   recorded in its turn), and none of the paths it creates is one that an extraction still
//   running creates too, folders included (the first to create a folder owns it);
// - it needs no administrator rights, and the run holds none: a privileged run stays as it was;
// - its archive is one the run brings, arrived and listed when its component was planned: an
//   archive on disk may be made or replaced by an earlier step (a payload that holds it), so it
//   is read in its turn and nothing after it starts ahead of it. A component whose payloads (or
//   those of one before it) are still on their way is not planned yet: its steps are named,
//   and may start ahead, once they have arrived.
// Its journal records (backup, then perform with the paths it creates) are written before it
// starts, so a run killed at any moment is undone from them; its "done" record and its place in
// the run's record come when the run reaches its step. A run that fails waits for the
// extractions it has not reached and undoes them, last first, before its own rollback.
//
// Extractions are announced in groups: the records of up to a window of them are written and
// made durable with one flush of the disk, and then all of them are started; the pool begins
// them as its threads come free. A flush costs the disk milliseconds, which for small payloads
// is more than the unpacking, so the window is filled again only once the run has taken up
// half of it. An announced extraction that has not begun when the run fails never begins: it
// changed nothing, and recovery finds nothing of it to undo.

#include "packagemanagercore_p.h"
#include "corehelpers_p.h"
#include "installer/transaction/keptfiles.h"
#include "payloaddownloads.h"

#include "installer/components/component.h"
#include "installer/data/binaryformatengine.h"
#include "installer/remote/remoteclient.h"
#include "installer/system/errors.h"
#include "installer/system/runandwait.h"

#include <QEventLoop>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>

namespace Nuvex {

namespace {

const QString scExtract = QStringLiteral("Extract");
const QString scMinimumProgress = QStringLiteral("MinimumProgress");

// As many as the floor an installer is held against unpacks at once (and no more than the
// machine has cores): each holds its archive's dictionary.
int extractionWidth()
{
    return qBound(1, QThread::idealThreadCount(), 8);
}

// How many extractions are announced and not yet taken up by their step at most.
const int AnnouncedWindow = 256;

} // namespace

struct PackageManagerCorePrivate::ExtractionInFlight
{
    int step = -1;
    QStringList createdPaths;
    QStringList recordsBefore;
    // The paths it creates: an extraction that creates one of them too waits for its turn.
    QSet<QString> claims;
    // Whether the pool has begun it (or it has begun in its turn).
    std::shared_ptr<std::atomic<bool>> begun = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<BackgroundCall<bool>> call;
};

struct PackageManagerCorePrivate::AnnouncedExtraction
{
    Component *component = nullptr;
    LumoUpdater::UpdateOperation *operation = nullptr;
    QStringList createdPaths;
    QStringList recordsBefore;
};

void PackageManagerCorePrivate::planExtractionsAhead(
    const QList<Component *> &components, double partSize, bool adminRightsGained)
{
    beginExtractionsAhead(adminRightsGained);
    for (Component *component : components)
        addStepsAhead(component, partSize);
}

void PackageManagerCorePrivate::beginExtractionsAhead(bool adminRightsGained)
{
    endExtractionsAhead();
    // Without a journal nothing could undo what a killed run left; rights are the server's.
    if (!transaction.keepsJournal() || adminRightsGained || RemoteClient::instance().isActive()
        || extractionWidth() < 2) {
        return;
    }
    extractionsStopping = std::make_shared<std::atomic<bool>>(false);
    if (!extractionPool) {
        extractionPool = std::make_unique<QThreadPool>();
        extractionPool->setMaxThreadCount(extractionWidth());
    }
}

void PackageManagerCorePrivate::addStepsAhead(Component *component, double partSize)
{
    if (!extractionsStopping)
        return;
    const QList<LumoUpdater::UpdateOperation *> operations = component->operations();
    if (operations.isEmpty()) {
        stepsAhead.append({ component, nullptr, true, partSize });
        return;
    }
    for (int i = 0; i < operations.size(); ++i) {
        stepIndexes.insert(operations.at(i), stepsAhead.size());
        stepsAhead.append({ component, operations.at(i), i == operations.size() - 1, partSize });
    }
}

bool PackageManagerCorePrivate::reachStep(LumoUpdater::UpdateOperation *operation)
{
    const auto it = stepIndexes.constFind(operation);
    if (it == stepIndexes.constEnd())
        return false;
    currentStep = it.value();
    // A step not started ahead leads a new group, which it may join.
    if (!extractionsInFlight.contains(operation) && mayRunBeside(operation))
        startExtractionsAhead(true);
    return extractionsInFlight.contains(operation);
}

bool PackageManagerCorePrivate::mayRunBeside(LumoUpdater::UpdateOperation *operation) const
{
    return currentStep >= 0 && stepIndexes.value(operation, -1) == currentStep
        && operation->name() == scExtract && !operation->value(QStringLiteral("admin")).toBool();
}

void PackageManagerCorePrivate::startExtraction(Component *component,
    LumoUpdater::UpdateOperation *operation, const QStringList &createdPaths,
    const QStringList &recordsBefore)
{
    Q_UNUSED(component)
    auto extraction = std::make_shared<ExtractionInFlight>();
    extraction->step = stepIndexes.value(operation, -1);
    extraction->createdPaths = createdPaths;
    extraction->recordsBefore = recordsBefore;
    extraction->claims = QSet<QString>(createdPaths.cbegin(), createdPaths.cend());
    const std::shared_ptr<std::atomic<bool>> stopping = extractionsStopping;
    const std::shared_ptr<std::atomic<bool>> begun = extraction->begun;
    extraction->call = startOperationThreaded(operation, extractionPool.get(),
        LumoUpdater::UpdateOperation::Perform, [stopping, begun]() {
            if (stopping && stopping->load())
                return false;
            begun->store(true);
            return true;
        });
    connect(extraction->call->watcher(), &QFutureWatcherBase::finished, this, [this]() {
        ++extractionEnds;
        if (extractionWait)
            extractionWait->quit();
    });
    extractionsInFlight.insert(operation, extraction);
}

namespace {

// The end of the component whose last step this is: nothing in it looks at the files.
bool endIsTransparent(const PackageManagerCorePrivate::StepAhead &step)
{
    return !step.endsComponent || step.component->pathsForUninstallation().isEmpty();
}

} // namespace

bool PackageManagerCorePrivate::finishExtraction(
    LumoUpdater::UpdateOperation *operation, QStringList *createdPaths, QStringList *recordsBefore)
{
    const std::shared_ptr<ExtractionInFlight> extraction = extractionsInFlight.value(operation);
    Q_ASSERT(extraction);
    *createdPaths = extraction->createdPaths;
    *recordsBefore = extraction->recordsBefore;

    // Whenever one of those running ends, the next may start. An end reaches this thread as its
    // watcher's signal, delivered only while events are processed: one that came before the
    // wait is counted already, and the wait ends at the next one.
    for (;;) {
        const quint64 endsBefore = extractionEnds;
        startExtractionsAhead(false);
        if (extraction->call->isFinished())
            break;
        if (extractionEnds != endsBefore)
            continue;
        QEventLoop loop;
        // So does a payload that arrives: its component's extractions may start.
        if (payloadDownloads && componentsPlanned < plannedRun.size()) {
            connect(payloadDownloads, &PayloadDownloads::changed, &loop, &QEventLoop::quit,
                Qt::QueuedConnection);
        }
        extractionWait = &loop;
        loop.exec(QEventLoop::AllEvents);
        extractionWait = nullptr;
    }
    extractionsInFlight.remove(operation);
    return extraction->call->wait();
}

void PackageManagerCorePrivate::startExtractionsAhead(bool withCurrent)
{
    if (stepsAhead.isEmpty() || currentStep < 0 || statusCanceledOrFailed()
        || !transaction.keepsJournal())
        return;
    int pending = extractionsInFlight.size();
    if (!withCurrent && pending > AnnouncedWindow / 2)
        return;
    // Components whose payloads have arrived since bring their steps.
    planArrivedComponents();
    QList<AnnouncedExtraction> announced;
    QSet<QString> announcedClaims;
    {
        // Nothing of the group begins before it is flushed: where an error leaves it first,
        // what is announced is undone as never begun.
        RunTransaction::FlushGroup group(transaction);
        for (int i = currentStep; i < stepsAhead.size() && pending < AnnouncedWindow; ++i) {
            if (i > currentStep && !endIsTransparent(stepsAhead.at(i - 1)))
                break;
            const StepAhead &step = stepsAhead.at(i);
            LumoUpdater::UpdateOperation *operation = step.operation;
            if (!operation || operation->name() == scMinimumProgress
                || extractionsInFlight.contains(operation)) {
                continue;
            }
            // The run takes its current step up itself unless it leads the group; any other
            // operation is a barrier.
            if ((i == currentStep && !withCurrent) || operation->name() != scExtract)
                break;
            AnnouncedExtraction extraction;
            if (!announceExtractionAhead(step, &announcedClaims, &extraction))
                break;
            announced.append(extraction);
            ++pending;
        }
        group.close();
    }
    for (const AnnouncedExtraction &extraction : qAsConst(announced)) {
        startExtraction(extraction.component, extraction.operation, extraction.createdPaths,
            extraction.recordsBefore);
    }
}

bool PackageManagerCorePrivate::announceExtractionAhead(
    const StepAhead &step, QSet<QString> *announcedClaims, AnnouncedExtraction *announced)
{
    LumoUpdater::UpdateOperation *operation = step.operation;
    const auto prepared = preparedExtractions.constFind(operation);
    if (operation->value(QStringLiteral("admin")).toBool() || operation->arguments().size() != 2
        || !BinaryFormatEngine::isInstallerName(operation->arguments().value(0))
        || !step.component->operationsCreatedSuccessfully()
        || prepared == preparedExtractions.constEnd()) {
        return false;
    }
    QStringList created;
    for (const QString &entry : prepared.value()) {
        QString path;
        const EntryState state = extractionEntryState(entry, &path);
        if (state == EntryState::InTheWay)
            return false;
        if (state == EntryState::Created)
            created.append(path);
    }
    for (const auto &extraction : qAsConst(extractionsInFlight)) {
        for (const QString &path : qAsConst(created)) {
            if (extraction->claims.contains(path))
                return false;
        }
    }
    // Nor one that the group being announced creates.
    for (const QString &path : qAsConst(created)) {
        if (announcedClaims->contains(path))
            return false;
    }

    // As the run does it in the step's turn. Nothing is in the way (clearing it would move
    // nothing): what it creates is what was found missing above, deepest first.
    connectOperationToInstaller(operation, step.partSize);
    connectOperationCallMethodRequest(operation);
    QStringList createdPaths = created;
    std::sort(createdPaths.begin(), createdPaths.end(), std::greater<QString>());
    const QStringList recordsBefore = KeptFiles::listing(
        transaction.extractionRecordsFolder(), RunTransaction::extractionRecordsPart(operation));
    transaction.journalOperation(operation, RunJournal::Phase::Backup);
    // An extraction's backup does nothing: a thread for it would cost more than the step.
    performOperationHere(operation, LumoUpdater::UpdateOperation::Backup);
    transaction.journalOperation(
        operation, RunJournal::Phase::Perform, createdPaths, recordsBefore);
    for (const QString &path : qAsConst(created))
        announcedClaims->insert(path);
    announced->component = step.component;
    announced->operation = operation;
    announced->createdPaths = createdPaths;
    announced->recordsBefore = recordsBefore;
    return true;
}

void PackageManagerCorePrivate::undoExtractionsAhead()
{
    if (extractionsInFlight.isEmpty()) {
        endExtractionsAhead();
        return;
    }
    // What has not begun yet never does.
    if (extractionsStopping)
        extractionsStopping->store(true);
    QList<std::pair<int, LumoUpdater::UpdateOperation *>> started;
    for (auto it = extractionsInFlight.cbegin(); it != extractionsInFlight.cend(); ++it)
        started.append({ it.value()->step, it.key() });
    std::sort(started.begin(), started.end(),
        [](const auto &a, const auto &b) { return a.first > b.first; });
    // All have ended before the first is undone: a later one may have created a folder an
    // earlier one shares.
    QHash<LumoUpdater::UpdateOperation *, bool> results;
    for (const auto &entry : qAsConst(started)) {
        bool ok = false;
        try {
            ok = extractionsInFlight.value(entry.second)->call->wait();
        } catch (...) {
        }
        results.insert(entry.second, ok);
    }
    for (const auto &entry : qAsConst(started)) {
        LumoUpdater::UpdateOperation *operation = entry.second;
        // As in the run's record: one that failed on its arguments changed nothing, nor did one
        // that never began.
        const bool begun = extractionsInFlight.value(entry.second)->begun->load();
        if (!begun
            || (!results.value(operation)
                && operation->error() <= LumoUpdater::UpdateOperation::ErrorInvalidArgument)) {
            transaction.journalQuietly(operation, RunJournal::Phase::Forgotten);
            continue;
        }
        performOperationThreaded(operation, LumoUpdater::UpdateOperation::Undo);
        transaction.journalQuietly(operation, RunJournal::Phase::RolledBack);
    }
    endExtractionsAhead();
}

void PackageManagerCorePrivate::endExtractionsAhead()
{
    // Only a run that leaves by an unforeseen exception still has some running: they end first,
    // and those not begun never do.
    if (extractionsStopping)
        extractionsStopping->store(true);
    for (const auto &extraction : qAsConst(extractionsInFlight))
        extraction->call->watcher()->future().waitForFinished();
    extractionsInFlight.clear();
    stepsAhead.clear();
    stepIndexes.clear();
    currentStep = -1;
    // Each run begins anew whether extractions may run ahead; those started hold their flag.
    extractionsStopping.reset();
}

} // namespace Nuvex
