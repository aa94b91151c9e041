#include "runtransaction.h"
#include "extractionrecord.h"
#include "journalstate.h"
#include "keptfiles.h"
#include "rightsguard.h"
#include "undofootprint.h"

#include "installer/platform/platform.h"
#include "installer/remote/adminauthorization.h"
#include "installer/remote/remoteclient.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/systemerror.h"
#include "installer/system/translation.h"
#include "lumotools/operations/updateoperation.h"
#include "lumotools/operations/updateoperationtext.h"
#include "lumotools/repository/localpackagehub.h"

#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

namespace {

// The undo of these rewrites a file in place: a kept link would change with it.
bool rewritesInPlace(const LumoUpdater::UpdateOperation *operation)
{
    return UndoFootprint::reachOf(operation->name()) == UndoFootprint::Reach::RewritesInPlace;
}

// The undo of these acts beyond files (a program it runs): what it did is put back by
// performing the operation again.
bool actsBeyondFiles(const LumoUpdater::UpdateOperation *operation)
{
    return UndoFootprint::reachOf(operation->name()) == UndoFootprint::Reach::Program;
}

bool isBelow(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

QString RunTransaction::absoluteCleanPath(const QString &path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

RunTransaction::RunTransaction(RunTransactionHost &host)
    : m_host(host)
{
}

QStringList RunTransaction::namedPaths(
    const LumoUpdater::UpdateOperation *operation, const QString &target)
{
    QStringList texts = operation->arguments();
    const QDomDocument document = LumoUpdater::formDocument(*operation, operation->fullForm());
    const QDomNodeList values = document.elementsByTagName(QStringLiteral("value"));
    for (int i = 0; i < values.size(); ++i) {
        const QDomElement value = values.at(i).toElement();
        if (!value.hasAttribute(QStringLiteral("encoding")))
            texts.append(value.text());
    }
    // A desktop entry is named by its folder and its file name.
    const QString folder = operation->value(QStringLiteral("directory")).toString();
    if (operation->name() == QLatin1String("CreateDesktopEntry") && !folder.isEmpty()
        && !operation->arguments().isEmpty()) {
        texts.append(folder + QLatin1Char('/') + operation->arguments().constFirst());
    }
    QStringList paths;
    for (const QString &text : qAsConst(texts)) {
        const QString path = namedPath(text, target);
        if (!path.isEmpty())
            paths.append(path);
    }
    paths.removeDuplicates();
    return paths;
}

QString RunTransaction::namedPath(const QString &text, const QString &target)
{
    QString candidate = text;
    const int equals = candidate.indexOf(QLatin1Char('='));
    if (!candidate.startsWith(QLatin1Char('/')) && equals > 0)
        candidate = candidate.mid(equals + 1);
    candidate = replacePath(candidate, Platform::RelocatablePath, target);
    if (candidate.startsWith(QLatin1Char('/')) && candidate.size() > 1)
        return QDir::cleanPath(candidate);
    return QString();
}

bool RunTransaction::createdNothing(const LumoUpdater::UpdateOperation *operation)
{
    // The backup step names the first folder on the way that did not exist, or the root when
    // every one did.
    const QString created = operation->value(QStringLiteral("createddir")).toString();
    return operation->hasValue(QStringLiteral("createddir"))
        && (created.isEmpty() || QDir(created).isRoot());
}

bool RunTransaction::makesFoldersAboveTarget(const LumoUpdater::UpdateOperation *operation)
{
    return operation->name() == QLatin1String("Mkdir")
        && operation->value(QStringLiteral("createdchainonly")).toBool();
}

QString RunTransaction::extractionRecordsPart(const LumoUpdater::UpdateOperation *extraction)
{
    // A record without a component, or one whose name is more than one path part, may lie
    // elsewhere in the folder.
    const QString component = extraction->value(QStringLiteral("component")).toString();
    if (component.isEmpty())
        return QString();
    const auto *record = dynamic_cast<const ExtractionRecord *>(extraction);
    if (!record)
        return QString();
    const QString part = record->recordsFolderFor(component);
    if (part.contains(QLatin1Char('/')) || part == QLatin1String(".")
        || part == QLatin1String(".."))
        return QString();
    return part;
}

void RunTransaction::beginJournal(RunJournal::Kind kind, bool removeTarget)
{
    RunJournal::Begin begin;
    begin.kind = kind;
    begin.target = m_host.target();
    begin.dataFile = m_host.dataFile();
    begin.componentsFile = QDir::fromNativeSeparators(m_host.componentsFile());
    begin.toolExecutable = m_host.toolExecutable();
    begin.removeTarget = removeTarget;
    begin.runsFromTool = kind == RunJournal::Kind::Purge;
    begin.stagedFiles = m_host.stagedFiles();
    // In a folder only the privileged server may change, the server writes the journal, and the
    // next start has the server recover from it. Without the server (rights dropped or never
    // had) the run goes without one, as before journals existed; what an update's undo removes
    // or changes is still kept aside until the run commits.
    if (kind == RunJournal::Kind::Purge) {
        // A purge is past its last moment to cancel before its journal begins.
        Q_ASSERT(m_state == State::Idle || m_state == State::Purging);
    } else {
        moveTo(State::Journaling);
    }
    if (::access(QFile::encodeName(begin.target).constData(), W_OK) != 0
        && !RemoteClient::isInstanceActive()) {
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Not keeping a journal of this run: %1 is not writable by this "
                              "process.")
                   .arg(QDir::toNativeSeparators(begin.target));
        return;
    }
    refuseAbandonedKeptFiles();
    runJournal = RunJournal::create(RunJournal::pathFor(begin.dataFile), begin);
    journalSequences.clear();
    m_owedRecords.clear();
    nextJournalSequence = 0;
    createdByRun.clear();
    if (kind == RunJournal::Kind::Purge)
        return;
    // Extractions keep their records in a folder of their own below the target, which no
    // operation undoes: made by this run, it goes when the run does not commit.
    const QString records = extractionRecordsFolder();
    if (!existsOrIsLink(records))
        journalCreated({ records });
}

QString RunTransaction::extractionRecordsFolder() const
{
    return absoluteCleanPath(m_host.target()) + QLatin1String("/installerResources");
}

void RunTransaction::journalOperation(LumoUpdater::UpdateOperation *operation,
    RunJournal::Phase phase, const QStringList &createdPaths, const QStringList &recordsBefore)
{
    if (!runJournal || !operation)
        return;
    // Its steps change nothing: the record after the step is all a recovery needs, and each
    // record ahead of a step costs the disk a flush.
    if ((phase == RunJournal::Phase::Backup || phase == RunJournal::Phase::Perform)
        && operation->name() == QLatin1String("MinimumProgress")) {
        return;
    }
    auto it = journalSequences.constFind(operation);
    const int sequence = it != journalSequences.constEnd()
        ? it.value()
        : journalSequences.insert(operation, nextJournalSequence++).value();
    // The base form keeps every value, also the names of backups a record on disk leaves out:
    // a run killed between two steps needs them to put the backed-up file back.
    runJournal->operation(
        sequence, phase, operation->name(), journalForm(operation), createdPaths, recordsBefore);
}

QString RunTransaction::journalForm(const LumoUpdater::UpdateOperation *operation) const
{
    // A program's command names the run's variables, which it fills in only as it starts. The
    // next start after a kill knows none of them: a command undone or run again from the
    // journal with "@HomeDir@" as nothing would act on the file system's root.
    if (!actsBeyondFiles(operation))
        return LumoUpdater::baseFormText(*operation);
    LumoUpdater::UpdateOperation::StoredForm form = operation->fullForm();
    form.arguments = m_host.replaceVariables(form.arguments);
    return LumoUpdater::formText(*operation, form);
}

void RunTransaction::journalQuietly(
    LumoUpdater::UpdateOperation *operation, RunJournal::Phase phase)
{
    try {
        journalOperation(operation, phase);
    } catch (const Error &error) {
        qCWarning(lcInstallerInstallLog).noquote() << error.message();
        const auto sequence = journalSequences.constFind(operation);
        if ((phase == RunJournal::Phase::RolledBack || phase == RunJournal::Phase::Forgotten)
            && runJournal && sequence != journalSequences.constEnd()) {
            m_owedRecords.append({ sequence.value(), phase, operation->name() });
        }
    }
}

bool RunTransaction::settleRollbackRecords()
{
    if (!runJournal) {
        m_owedRecords.clear();
        return true;
    }
    try {
        while (!m_owedRecords.isEmpty()) {
            const OwedRecord owed = m_owedRecords.constFirst();
            runJournal->operation(owed.sequence, owed.phase, owed.name, QString());
            m_owedRecords.removeFirst();
        }
        runJournal->sync();
        return true;
    } catch (const Error &error) {
        qCWarning(lcInstallerInstallLog).noquote() << error.message();
        return false;
    }
}

void RunTransaction::commitJournal(const QList<QPair<QString, QString>> &moves)
{
    if (!runJournal)
        return;
    RunJournal::Commit commit;
    commit.present = true;
    commit.moves = moves;
    for (const auto &move : moves) {
        // Without its inode, a staged file gone after the commit could not be told as moved
        // already from lost: a commit that cannot name it is not written.
        struct stat status;
        if (::lstat(QFile::encodeName(move.first).constData(), &status) != 0) {
            throw Error(translated("Cannot write the new version of %1 to the disk: %2")
                            .arg(QDir::toNativeSeparators(move.first), systemErrorText()));
        }
        commit.inodes.append(quint64(status.st_ino));
    }
    commit.componentsXml = m_host.packageHub().document();
    if (commit.componentsXml.isEmpty()) {
        throw Error(translated("Cannot write the installed components to %1.")
                        .arg(QDir::toNativeSeparators(m_host.packageHub().fileName())));
    }
    Q_ASSERT(m_state == State::Committing);
    runJournal->commit(commit);
    moveTo(State::Committed);
}

void RunTransaction::finishCommittedRun()
{
    // The journal goes only with the kept files: where some of them cannot be deleted now (a
    // full disk), the next start finds the committed journal, finishes the run again and
    // deletes them then. Kept files without a journal would be no run's, and stay for good.
    bool keptLeft = false;
    if (!pendingMaintenance.keptFolder.isEmpty()) {
        KeptFiles::discard(pendingMaintenance.keptFolder);
        keptLeft = existsOrIsLink(pendingMaintenance.keptFolder);
    }
    pendingMaintenance = PendingMaintenance();
    createdByRun.clear();
    if (runJournal) {
        if (!keptLeft || m_state != State::Committed)
            runJournal->remove();
        runJournal.reset();
    }
    // A tool written outside a run (none began, or none committed) changes no state of one.
    if (m_state == State::Journaling)
        moveTo(State::Idle);
    else if (m_state == State::Committing || m_state == State::Committed)
        moveTo(State::Ended);
    journalSequences.clear();
    m_owedRecords.clear();
}

void RunTransaction::discardJournal()
{
    // The kept files go back only once the journal holds, on the disk, every step of this run
    // that the rollback undid: otherwise they wait, with it, for the next start.
    const bool keptAside = pendingMaintenance.active
        && (pendingMaintenance.treeKept || !pendingMaintenance.keptOutside.isEmpty());
    const bool recorded = settleRollbackRecords();
    const bool waits = keptAside && !recorded;
    m_keptPutBackUnnoted = false;
    const bool putBack = !pendingMaintenance.active || (!waits && restoreKeptAside());
    const QString keptFolder = pendingMaintenance.keptFolder;
    pendingMaintenance = PendingMaintenance();
    if (defersRecord()) {
        // What the run changed in the record in memory never reached the disk: the file is the
        // truth again.
        m_host.packageHub().refresh();
    }
    // Back where the run began, or, past its last moment to cancel, ended.
    if (m_state == State::Journaling)
        moveTo(State::Idle);
    else if (m_state == State::Committing || m_state == State::Committed)
        moveTo(State::Ended);
    for (const QString &path : qAsConst(createdByRun))
        KeptFiles::removeCreated(path);
    createdByRun.clear();
    // What stays for the next start, and why: the texts name the journal (%1), the kept folder
    // (%2) and the maintenance tool (%3).
    const auto stays = [this, &keptFolder](const QString &text) {
        qCWarning(lcInstallerInstallLog).noquote() << text.arg(
            QDir::toNativeSeparators(runJournal->path()), QDir::toNativeSeparators(keptFolder),
            QDir::toNativeSeparators(Platform::maintenanceToolExecutable()));
    };
    if (runJournal && waits) {
        stays(QStringLiteral("The installation is not put back now: its journal %1 cannot take "
                             "the records of what this run undid (the disk may be full or "
                             "failing). What the run kept aside stays in %2 with the journal: "
                             "once the disk has room again, start the maintenance tool again "
                             "(for example \"%3 list\") and it puts the installation back as it "
                             "was before this run."));
    } else if (runJournal && m_keptPutBackUnnoted) {
        stays(QStringLiteral("The installation is put back, but its journal %1 cannot note it "
                             "(the disk may be full or failing). What the run kept aside stays in "
                             "%2 with the journal: once the disk has room again, start the "
                             "maintenance tool again (for example \"%3 list\") and it removes "
                             "both."));
    } else if (runJournal && !putBack) {
        // What is still kept aside is put back by the next start, which reads the journal to
        // know what it is: without it, the next run would take the kept files for leftovers.
        stays(QStringLiteral("The installation could not be put back whole (the disk may be "
                             "full; the lines above name what is missing). What is missing is "
                             "kept in %2 and the journal %1 stays: once there is room, start the "
                             "maintenance tool again (for example \"%3 list\") and it puts the "
                             "installation back as it was before this run."));
    } else if (runJournal) {
        runJournal->remove();
    }
    runJournal.reset();
    journalSequences.clear();
    m_owedRecords.clear();
}

bool RunTransaction::runUncommitted() const
{
    return m_state != State::Committed && (runJournal || pendingMaintenance.active);
}

void RunTransaction::moveTo(State next)
{
    // The moves a run makes (see State); a run stays where it is by no move.
    const auto allowed = [](State from, State to) {
        switch (to) {
        case State::Idle:
            // A run starts, or one that never reached its last moment to cancel ends; a
            // committed run whose journal this process left to the next start is no longer
            // its own either.
            return from == State::Ended || from == State::Purging || from == State::Journaling
                || from == State::Committed;
        case State::Journaling:
            // Begun; or a run starts while one that never committed is still open, which is
            // then canceled again.
            return from == State::Idle || from == State::Committing;
        case State::Committing:
            return from == State::Journaling;
        case State::Committed:
            return from == State::Committing;
        case State::Purging:
            return from == State::Idle;
        case State::Ended:
            return from == State::Committing || from == State::Committed;
        }
        return false;
    };
    Q_ASSERT_X(m_state == next || allowed(m_state, next), "RunTransaction::moveTo",
        "a run cannot get there from where it is");
    m_state = next;
}

void RunTransaction::startRun()
{
    switch (m_state) {
    case State::Idle:
    case State::Journaling:
        break;
    case State::Committing:
        moveTo(State::Journaling);
        break;
    case State::Committed:
    case State::Purging:
    case State::Ended:
        moveTo(State::Idle);
        break;
    }
}

void RunTransaction::beginCommitting()
{
    Q_ASSERT(m_state == State::Journaling);
    moveTo(State::Committing);
}

void RunTransaction::beginPurge()
{
    Q_ASSERT(m_state == State::Idle);
    moveTo(State::Purging);
}

bool RunTransaction::pastLastCancel() const
{
    return m_state == State::Committing || m_state == State::Committed || m_state == State::Purging
        || m_state == State::Ended;
}

bool RunTransaction::defersRecord() const
{
    return m_state == State::Journaling || m_state == State::Committing
        || m_state == State::Committed;
}

bool RunTransaction::leavesFilesBehind() const
{
    return runJournal || !pendingMaintenance.keptFolder.isEmpty();
}

void RunTransaction::holdInstalledRecord(const QList<LumoUpdater::UpdateOperation *> &keep)
{
    Q_ASSERT(m_state == State::Journaling);
    pendingMaintenance.active = true;
    pendingMaintenance.keep = keep;
}

void RunTransaction::undoBegins(LumoUpdater::UpdateOperation *operation)
{
    Q_ASSERT(pendingMaintenance.active);
    pendingMaintenance.undone.append(operation);
    pendingMaintenance.undoFailed.insert(operation);
}

void RunTransaction::undoEnded(LumoUpdater::UpdateOperation *operation)
{
    pendingMaintenance.undoFailed.remove(operation);
}

bool RunTransaction::releaseInstalledRecord(QList<LumoUpdater::UpdateOperation *> *kept)
{
    if (!pendingMaintenance.active)
        return false;
    *kept = pendingMaintenance.keep;
    qDeleteAll(pendingMaintenance.undone);
    pendingMaintenance.undone.clear();
    pendingMaintenance.undoFailed.clear();
    pendingMaintenance.keep.clear();
    pendingMaintenance.active = false;
    return true;
}

void RunTransaction::leaveKeptFilesToRecovery()
{
    pendingMaintenance.keptFolder.clear();
}

void RunTransaction::journalUndo(
    int index, RunJournal::UndoPhase phase, LumoUpdater::UpdateOperation *operation)
{
    if (!runJournal)
        return;
    const QString xml = phase == RunJournal::UndoPhase::Begin ? journalForm(operation) : QString();
    if (phase == RunJournal::UndoPhase::Begin && runJournal->kind() != RunJournal::Kind::Purge) {
        runJournal->undo(index, phase, operation->name(), xml);
        return;
    }
    try {
        runJournal->undo(index, phase, operation->name(), xml);
    } catch (const Error &error) {
        qCWarning(lcInstallerInstallLog).noquote() << error.message();
    }
}

void RunTransaction::journalPurgeList(const QList<LumoUpdater::UpdateOperation *> &operations)
{
    if (!runJournal)
        return;
    QList<QPair<QString, QString>> list;
    for (const LumoUpdater::UpdateOperation *operation : operations)
        list.append(qMakePair(operation->name(), journalForm(operation)));
    runJournal->purgeList(list);
}

void RunTransaction::journalCreated(const QStringList &paths)
{
    if (!runJournal || paths.isEmpty())
        return;
    runJournal->created(paths);
    createdByRun += paths;
}

void RunTransaction::flushJournal()
{
    if (runJournal)
        runJournal->flush();
}

RunTransaction::FlushGroup::FlushGroup(RunTransaction &transaction)
    : m_journal(transaction.runJournal.get())
{
    if (m_journal)
        m_journal->holdFlushes(true);
}

RunTransaction::FlushGroup::~FlushGroup()
{
    if (!m_journal)
        return;
    try {
        m_journal->holdFlushes(false);
    } catch (const Error &) {
    }
}

void RunTransaction::FlushGroup::close()
{
    RunJournal *journal = m_journal;
    m_journal = nullptr;
    if (journal)
        journal->holdFlushes(false);
}

void RunTransaction::closeJournal()
{
    runJournal.reset();
}

void RunTransaction::removeJournal()
{
    if (!runJournal)
        return;
    runJournal->remove();
    runJournal.reset();
}

void RunTransaction::commitWithMoves(const QList<StagedMove> &moves, bool restart,
    const std::function<void(const QList<QPair<QString, QString>> &)> &syncWritten)
{
    QList<StagedMove> ordered;
    for (const StagedMove &move : moves) {
        if (!move.executable)
            ordered.append(move);
    }
    for (const StagedMove &move : moves) {
        if (move.executable)
            ordered.append(move);
    }
    QList<QPair<QString, QString>> named;
    for (const StagedMove &move : qAsConst(ordered))
        named.append(qMakePair(move.staged, move.target));

    // The commit is the last thing to reach the disk: a power loss must not leave a commit that
    // names empty files, and a kept version discarded by its roll-forward.
    if (runJournal)
        syncWritten(named);
    commitJournal(named);

    // The moves come last and each replaces its file in one step, so a failure up to here
    // leaves the previous tool working.
    for (const StagedMove &move : qAsConst(ordered)) {
        QString error;
        if (!deferredRename(move.staged, move.target, move.executable && restart, &error)) {
            if (move.executable) {
                throw Error(translated("Cannot write maintenance tool to \"%1\": %2")
                                .arg(QDir::toNativeSeparators(move.target), error));
            }
            throw Error(translated("Cannot write maintenance tool binary data to %1: %2")
                            .arg(QDir::toNativeSeparators(move.target), error));
        }
        if (move.executable) {
            qCDebug(lcInstallerInstallLog).noquote()
                << "Maintenance tool restart:" << (restart ? "true." : "false.");
        }
    }
}

void RunTransaction::keepAsideForUndo(const QList<LumoUpdater::UpdateOperation *> &undoOperations)
{
    if (!runJournal)
        return;
    const QString target = absoluteCleanPath(m_host.target());
    const QString dataFile = m_host.dataFile();
    const QString keptFolder = RunJournal::keptFolderFor(dataFile);
    const QString tree = keptFolder + QLatin1String("/tree");
    pendingMaintenance.active = true;
    pendingMaintenance.keptFolder = keptFolder;

    // Inside the installation only what the undo names is kept, as parts relative to it ("/"
    // at the end: with all it holds), and what the run replaces before it commits: the record,
    // the tool and its data, the maintenance settings. A program run by an undo may change any
    // file: with one among the undos the whole tree is kept.
    QStringList parts;
    bool wholeTree = false;
    QStringList rewritten;
    QList<RunJournal::Kept> outside;
    QSet<QString> keptOutside;
    int copies = 0;
    const auto keep = [&](const QString &path, bool withContent,
                          const LumoUpdater::UpdateOperation *operation) {
        if (isBelow(path, keptFolder))
            return;
        if (isBelow(path, target)) {
            if (path == target) {
                wholeTree = wholeTree || withContent;
                return;
            }
            const QString part = path.mid(target.size() + 1);
            parts.append(withContent ? part + QLatin1Char('/') : part);
            if (operation && rewritesInPlace(operation))
                rewritten.append(path);
            return;
        }
        if (keptOutside.contains(path))
            return;
        keptOutside.insert(path);
        // Outside the installation: a copy of a file, the existence of a folder.
        const QFileInfo info(path);
        RunJournal::Kept entry;
        entry.path = path;
        if (info.isSymLink() || info.isFile()) {
            entry.kind = RunJournal::KeptKind::File;
            entry.copy = keptFolder + QLatin1String("/outside/") + QString::number(++copies);
        } else if (info.isDir()) {
            entry.kind = RunJournal::KeptKind::Folder;
        } else {
            return;
        }
        outside.append(entry);
    };
    for (const QString &file : m_host.stagedFiles())
        keep(absoluteCleanPath(file), false, nullptr);
    for (LumoUpdater::UpdateOperation *operation : undoOperations) {
        const UndoFootprint::Paths paths = UndoFootprint::of(operation, target);
        // What a program run by the undo changes is put back by performing it again; the
        // kept files then have the last word on those it wrote.
        wholeTree = wholeTree || paths.unbounded;
        for (const QString &path : paths.entries)
            keep(path, false, operation);
        for (const QString &path : paths.trees)
            keep(path, true, operation);
    }
    parts.removeDuplicates();
    rewritten.removeDuplicates();

    // A folder left by an interrupted run was refused, or found to be no longer needed, when
    // the journal was begun (beginJournal()): the run holds the installation's lock since.
    QDir().mkpath(keptFolder);
    // What the keeping makes, made durable before the undo changes what it keeps: every name
    // it gives in the kept folder (that folder's own in the folder above it too), and the files
    // it writes.
    DurableWrites written(keptFolder);
    written.add(keptFolder);
    // The folder carries the run's name before the journal names it: a start acts on what it
    // holds only for this run (see JournalState).
    JournalState::markKeptFolder(keptFolder, runJournal->runId(), &written);
    // The folder names its run before it holds anything: where the journal is later removed
    // by hand, the next start still finds the run's record beside what it kept. Nothing keeps
    // it from working without one (a journal the server writes); its files are then refused,
    // never discarded, by a later run.
    if (!runJournal->addName(RunJournal::keptJournalIn(keptFolder))) {
        qCInfo(lcInstallerInstallLog).noquote()
            << QStringLiteral("The folder %1 of the files kept aside does not hold the journal "
                              "of the run: %2")
                   .arg(QDir::toNativeSeparators(keptFolder), systemErrorText());
    }
    runJournal->keptTree(tree);
    if (wholeTree) {
        // Not the lock file: put back, it would take the name from the lock of the run then
        // holding the installation.
        KeptFiles::keepTree(target, tree,
            { QFileInfo(keptFolder).fileName(), QFileInfo(RunJournal::pathFor(dataFile)).fileName(),
                QFileInfo(RunJournal::lockFileFor(dataFile)).fileName() },
            &written);
    } else {
        KeptFiles::keepEntries(target, tree, parts, &written);
    }
    pendingMaintenance.treeKept = true;
    for (const QString &path : qAsConst(rewritten))
        KeptFiles::keepAsCopy(target, tree, path, &written);

    // A file an elevated step wrote where only root may read it is kept with rights, gained for
    // the keeping alone.
    RightsGuard<RunTransactionHost> rights(&m_host);
    for (const RunJournal::Kept &entry : qAsConst(outside)) {
        if (runJournal)
            runJournal->keptOutside(entry);
        if (entry.kind == RunJournal::KeptKind::File) {
            if (!rights.gained() && !AdminAuthorization::hasAdminRights()
                && !KeptFiles::readableHere(entry.path)) {
                rights.gain();
            }
            KeptFiles::keepCopy(entry.path, entry.copy, &written);
        }
        pendingMaintenance.keptOutside.append(entry);
    }
    // The kept links and copies must survive a power loss before the undo removes or changes
    // the originals.
    if (!written.sync()) {
        throw Error(translated("Cannot keep %1 aside until the run ends: %2")
                        .arg(QDir::toNativeSeparators(target), systemErrorText()));
    }
}

void RunTransaction::refuseAbandonedKeptFiles()
{
    const QString keptFolder = RunJournal::keptFolderFor(m_host.dataFile());
    if (!existsOrIsLink(keptFolder))
        return;
    const QString target = absoluteCleanPath(m_host.target());
    QStringList outside;
    const QStringList changed = KeptFiles::differingFromKept(keptFolder, target, &outside);
    if (changed.isEmpty() && outside.isEmpty()) {
        qCInfo(lcInstallerInstallLog).noquote()
            << QStringLiteral("Removing %1, left by a run that ended: every file kept there is "
                              "as the installation holds it.")
                   .arg(QDir::toNativeSeparators(keptFolder));
        KeptFiles::discard(keptFolder);
        if (!existsOrIsLink(keptFolder))
            return;
    }
    QStringList sorted = changed;
    sorted.sort();
    QStringList named;
    for (const QString &path : qAsConst(sorted))
        named.append(QDir::toNativeSeparators(path));
    for (const QString &copy : qAsConst(outside)) {
        named.append(translated("%1 (a file from outside the installation, as it was before "
                                "that run)")
                         .arg(QDir::toNativeSeparators(copy)));
    }
    if (named.isEmpty())
        named.append(QDir::toNativeSeparators(keptFolder));
    // Every name in the log; the message shows the first ones.
    const int shown = 50;
    if (named.size() > shown) {
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("The files of %1 that differ from the versions kept in %2:\n%3")
                   .arg(QDir::toNativeSeparators(target), QDir::toNativeSeparators(keptFolder),
                       named.join(QLatin1Char('\n')));
        const int more = named.size() - shown;
        named = named.mid(0, shown);
        named.append(translated("and %1 more (the log names them all)").arg(more));
    }
    throw Error(translated("Cannot change the installation in %1: an earlier run on it was "
                           "interrupted and its journal %2 is gone, but the versions of files "
                           "from before that run are still kept in %3. These files are not as "
                           "that run found them:\n%4\nNothing was changed. Put the journal "
                           "back as the run left it and start the maintenance tool again to "
                           "finish that run; or, to keep the installation as it is now, move %3 "
                           "out of the installation, which keeps those versions for you.")
                    .arg(QDir::toNativeSeparators(target),
                        QDir::toNativeSeparators(RunJournal::pathFor(m_host.dataFile())),
                        QDir::toNativeSeparators(keptFolder), named.join(QLatin1Char('\n'))));
}

bool RunTransaction::noteRerunBegins(int undoIndex, const QString &name)
{
    // The undo marked as begun again: a program that runs after it may have run or not when
    // the next start comes, which then undoes it before it runs it once more.
    try {
        runJournal->undo(undoIndex, RunJournal::UndoPhase::Begin, name, QString());
        return true;
    } catch (const Error &error) {
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Not performing the operation \"%1\" again now: %2")
                   .arg(name, error.message());
        return false;
    }
}

bool RunTransaction::restoreKeptAside()
{
    if (!pendingMaintenance.active)
        return true;
    const QString tree = pendingMaintenance.treeKept
        ? pendingMaintenance.keptFolder + QLatin1String("/tree")
        : QString();
    const QString target = absoluteCleanPath(m_host.target());
    // What an elevated step changed outside a folder of the user's (or in one only root may
    // change) goes back with rights again, also where the run holds none at this moment; the
    // installed version's programs run again without them. A refusal is not asked again.
    RightsGuard<RunTransactionHost> rights(&m_host);
    bool refused = false;
    const auto holdRights = [&rights, &refused](bool hold) {
        if (!hold) {
            rights.drop();
            return;
        }
        if (refused || AdminAuthorization::hasAdminRights())
            return;
        try {
            rights.gain();
        } catch (const Error &error) {
            refused = true;
            qCWarning(lcInstallerInstallLog).noquote() << error.message();
        }
    };
    const QList<RunJournal::Kept> &outside = pendingMaintenance.keptOutside;
    // A program run again that its journal cannot note would run once more at the next start,
    // which finishes what this rollback leaves: it waits for that start instead.
    bool reperformedAll = true;
    const auto noteReperformed = [this](int index, const QString &name) {
        if (!runJournal)
            return;
        try {
            runJournal->undo(index, RunJournal::UndoPhase::Reperformed, name, QString());
        } catch (const Error &error) {
            qCWarning(lcInstallerInstallLog).noquote() << error.message();
        }
    };
    const auto reperform = [this, &reperformedAll, &noteReperformed]() {
        // What the undo did beyond files, in the order it was once performed. A program that
        // fails now is named; the kept files are put back regardless.
        const QList<LumoUpdater::UpdateOperation *> undone = pendingMaintenance.undone;
        for (int i = undone.size() - 1; i >= 0; --i) {
            LumoUpdater::UpdateOperation *operation = undone.at(i);
            if (!actsBeyondFiles(operation))
                continue;
            // The programs after one that waits wait too: they run in their order.
            if (!reperformedAll) {
                continue;
            } else if (pendingMaintenance.undoFailed.contains(operation)) {
                // What the program did is still there, as far as its failed undo left it: run
                // again, a program that adds to a file would add twice. It stays as it is, and
                // the journal says so, so that the next start does not run it either.
                qCWarning(lcInstallerInstallLog).noquote()
                    << QStringLiteral("Not performing the operation \"%1\" again: its undo "
                                      "failed, and what the operation did is left as that "
                                      "undo left it: %2")
                           .arg(operation->name(), operation->errorString());
                noteReperformed(i, operation->name());
                continue;
            } else if (runJournal && !noteRerunBegins(i, operation->name())) {
                reperformedAll = false;
                continue;
            }
            // A program that asked for rights when it first ran has them again, as in a
            // rollback of the run's own steps.
            RightsGuard<RunTransactionHost> operationRights(&m_host);
            if (!RemoteClient::instance().isActive()
                && operation->value(QStringLiteral("admin")).toBool()) {
                try {
                    operationRights.gain();
                } catch (const Error &error) {
                    qCWarning(lcInstallerInstallLog).noquote() << error.message();
                }
            }
            if (!m_host.performOperation(operation)) {
                qCWarning(lcInstallerInstallLog).noquote()
                    << QStringLiteral("Cannot perform the operation \"%1\" again: %2")
                           .arg(operation->name(), operation->errorString());
            }
            noteReperformed(i, operation->name());
        }
    };
    const bool complete
        = KeptFiles::putBack(tree, target, outside, reperform, holdRights) && reperformedAll;
    bool noted = true;
    if (!pendingMaintenance.keptFolder.isEmpty() && complete) {
        // Noted before the folder goes: a start after a kill in between finds that the run
        // no longer needs it. A journal that cannot take the note still says the run needs
        // the folder: it stays with the journal, and the next start puts back from it again
        // (what is there already stays as it is) before it lets both go.
        if (runJournal) {
            try {
                runJournal->keptPutBack();
            } catch (const Error &error) {
                qCWarning(lcInstallerInstallLog).noquote() << error.message();
                noted = false;
                m_keptPutBackUnnoted = true;
            }
        }
        if (noted)
            KeptFiles::discard(pendingMaintenance.keptFolder);
    } else if (!complete) {
        qCWarning(lcInstallerInstallLog).noquote()
            << "Not everything could be put back; what is left is kept in"
            << QDir::toNativeSeparators(pendingMaintenance.keptFolder);
    }
    // The operations stay the record's: the data file still names them.
    pendingMaintenance.active = false;
    pendingMaintenance.undone.clear();
    pendingMaintenance.undoFailed.clear();
    return complete && noted;
}

} // namespace Nuvex
