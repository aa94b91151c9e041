/*
 * Brings an installation back to a consistent state from the journal of a run that was cut short.
 * recover() reads the journal, opens it again for appending and hands both to a Recovery, which
 * finishes a purge, rolls a committed run forward or rolls anything else back. Operations are
 * rebuilt from their journaled XML and undone or performed against a core of Recovery's own.
 * Rolling back and purging note their progress in the same journal, so a recovery that is itself
 * cut short can go on at the next start.
 */
#include "runrecovery.h"
#include "corehelpers_p.h"
#include "keptfiles.h"
#include "packagemanagercore_p.h"
#include "runjournal.h"

#include "installer/platform/platform.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "lumotools/operations/updateoperation.h"
#include "lumotools/operations/updateoperationfactory.h"
#include "lumotools/repository/domreader.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <memory>
#include <vector>

#include <sys/stat.h>

namespace Nuvex {

namespace {

using Operation = std::unique_ptr<LumoUpdater::UpdateOperation>;

// Does not follow links: a link whose target is gone still counts as existing, where
// QFile::exists() would say no.
bool existsOrIsLink(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// The journal's form of an operation keeps every value; it is read back the same way.
Operation makeOperation(const QString &name, const QString &xml, PackageManagerCore *core)
{
    Operation operation(LumoUpdater::UpdateOperationFactory::instance().create(name, core));
    if (!operation) {
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Cannot undo the unknown operation \"%1\" of the interrupted run.")
                   .arg(name);
        return operation;
    }
    QDomDocument document;
    LumoUpdater::DomParseError error;
    // The qualified call runs the base class's fromXml() even where the operation's own class
    // overrides it.
    if (!LumoUpdater::readDomDocument(xml, &document, &error)
        || !operation->LumoUpdater::UpdateOperation::fromXml(document)) {
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Cannot read the operation \"%1\" of the interrupted run.").arg(name);
        operation.reset();
    }
    return operation;
}

void warnFailed(const LumoUpdater::UpdateOperation *operation, const char *step)
{
    qCWarning(lcInstallerInstallLog).noquote()
        << QStringLiteral("Cannot %1 the operation \"%2\" of the interrupted run: %3")
               .arg(QLatin1String(step), operation->name(), operation->errorString());
}

// Files the maintenance-tool writer stages beside its own files ("<name>.new", and
// "<name>.XXXXXX" while it writes them): the interrupted run's, never anything else.
void removeStagingLeftovers(const QString &target, const QStringList &files)
{
    const QStringList entries
        = QDir(target).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString &file : files) {
        // Compared as text, so target must be absolute and clean, as recover() makes it. Staged
        // files of other folders are not looked for.
        if (QFileInfo(file).absolutePath() != target)
            continue;
        const QString name = QFileInfo(file).fileName();
        // For a file "tool" this matches "tool.new" and "tool.a1B2c3" but not "tool.dat". The name
        // is escaped, so a dot in it stands for itself.
        const QRegularExpression staged(
            QStringLiteral("^%1\\.(new|[A-Za-z0-9]{6})$").arg(QRegularExpression::escape(name)));
        for (const QString &entry : entries) {
            if (staged.match(entry).hasMatch())
                QFile::remove(target + QLatin1Char('/') + entry);
        }
    }
}

// One recovery of one journal: the caller runs one of the three public methods. The contents and
// the journal are borrowed and must outlive the object.
class Recovery
{
public:
    Recovery(const RunJournal::Contents &contents, RunJournal *journal, const QString &target,
        const QString &dataFile)
        : m_contents(contents)
        , m_journal(journal)
        , m_target(target)
        , m_dataFile(dataFile)
    {
        // Operations ask the core for the installation's folder, as they do in a run.
        m_core.setValue(QStringLiteral("TargetDir"), target);
    }

    void rollBack();
    void rollForward();
    void finishPurge();

private:
    // Marks an operation as rolled back, so that a further recovery skips it. A failed write is
    // logged and the rollback goes on; a later recovery would then undo that operation once more.
    void note(int sequence, const QString &name)
    {
        try {
            m_journal->operation(sequence, RunJournal::Phase::RolledBack, name, QString());
        } catch (const Error &error) {
            qCWarning(lcInstallerInstallLog).noquote() << error.message();
        }
    }

    const RunJournal::Contents &m_contents;
    RunJournal *m_journal;
    QString m_target;
    QString m_dataFile;
    PackageManagerCore m_core;
};

// Undoes the run's own operations from the last to the first, then puts back what the run had
// taken away, then clears what it left behind. Failed steps are logged and passed over, so one
// broken operation does not keep the rest from being undone.
void Recovery::rollBack()
{
    // As the run's own rollback: a failed run does not do the extra undo work its creators
    // asked for.
    m_core.setStatus(PackageManagerCore::Failure);

    // Holds back the undo of the operation that made the target folder until the journal in that
    // folder has been removed.
    Operation targetDirectory;
    const QList<int> sequences = m_contents.operations.keys();
    for (auto it = sequences.crbegin(); it != sequences.crend(); ++it) {
        const RunJournal::Operation &entry = m_contents.operations.value(*it);
        // Nothing that an undo knows of was changed yet, or the rollback has already undone it.
        if (entry.phase == RunJournal::Phase::Backup || entry.phase == RunJournal::Phase::Forgotten
            || entry.phase == RunJournal::Phase::RolledBack) {
            continue;
        }
        Operation operation = makeOperation(entry.name, entry.xml, &m_core);
        if (!operation)
            continue;
        // An extraction cut short has no record of its own yet: the paths it was about to
        // create, none of which existed, are what it may have made.
        if (entry.name == QLatin1String("Extract") && entry.phase == RunJournal::Phase::Perform)
            operation->setValue(QStringLiteral("files"), entry.createdPaths);
        if (entry.name == QLatin1String("Mkdir")
            && operation->value(QStringLiteral("uninstall-only")).toBool()) {
            if (!PackageManagerCorePrivate::createdNothing(operation.get())) {
                operation->setValue(QStringLiteral("forceremoval"), false);
                targetDirectory = std::move(operation);
            }
            // Noted before its undo has run, because the journal is gone by the time that happens.
            note(entry.sequence, entry.name);
            continue;
        }
        // Also tried for a step still in its Perform phase, which may have done part of its work.
        // After a failure the entry is noted as rolled back all the same.
        if (!operation->undoOperation())
            warnFailed(operation.get(), "undo");
        // Its record may have been written before the run was cut short: whatever appeared
        // among the records since the step began is the step's.
        if (entry.name == QLatin1String("Extract") && entry.phase == RunJournal::Phase::Perform) {
            KeptFiles::removeAddedSince(m_target + QLatin1String("/installerResources"),
                entry.recordsBefore,
                PackageManagerCorePrivate::extractionRecordsPart(operation.get()));
        }
        note(entry.sequence, entry.name);
    }

    // The installed version an update or removal had begun to undo: first what its undo did
    // beyond files, in the order it was once performed, then the kept files.
    const QList<int> undone = m_contents.undone.keys();
    // If steps A, B, C were undone as C, B, A under indexes 0, 1, 2, walking the indexes down from
    // 2 performs A, B, C.
    for (auto it = undone.crbegin(); it != undone.crend(); ++it) {
        const RunJournal::Undo &entry = m_contents.undone.value(*it);
        if (entry.phase == RunJournal::UndoPhase::Reperformed
            || entry.name != QLatin1String("Execute")) {
            continue;
        }
        Operation operation = makeOperation(entry.name, entry.xml, &m_core);
        if (!operation)
            continue;
        if (!operation->performOperation())
            warnFailed(operation.get(), "perform");
        try {
            m_journal->undo(entry.index, RunJournal::UndoPhase::Reperformed, entry.name, QString());
        } catch (const Error &error) {
            qCWarning(lcInstallerInstallLog).noquote() << error.message();
        }
    }
    // The call stands left of && here and below, so a failed copy does not stop the later ones
    // from being restored.
    bool complete = true;
    for (auto it = m_contents.keptOutside.crbegin(); it != m_contents.keptOutside.crend(); ++it) {
        if (it->kind == RunJournal::KeptKind::File)
            complete = KeptFiles::restoreCopy(it->copy, it->path) && complete;
        else if (it->kind == RunJournal::KeptKind::Folder)
            QDir().mkpath(it->path);
    }
    if (!m_contents.keptTree.isEmpty())
        complete = KeptFiles::restoreTree(m_contents.keptTree, m_target) && complete;

    // Deepest first, as they were recorded outermost first.
    for (auto it = m_contents.created.crbegin(); it != m_contents.created.crend(); ++it)
        KeptFiles::removeCreated(*it);
    removeStagingLeftovers(m_target, m_contents.begin.stagedFiles);
    const QString kept = RunJournal::keptFolderFor(m_dataFile);
    // The kept copies are deleted only when every restore succeeded; otherwise they stay for the
    // user to find, although the journal goes.
    if (complete)
        KeptFiles::discard(kept);
    else if (existsOrIsLink(kept))
        qCWarning(lcInstallerInstallLog).noquote()
            << "Not everything could be put back; what is left is kept in"
            << QDir::toNativeSeparators(kept);
    // Up to here a cut leaves the journal in place, and the next start begins the rollback again,
    // passing over what is noted as done.
    m_journal->remove();
    // The target folder's own operation last: the journal lay inside it.
    if (targetDirectory && !targetDirectory->undoOperation())
        warnFailed(targetDirectory.get(), "undo");
}

// Finishes a run whose commit was recorded: staged files move first, the components file is
// written after them and the journal goes last. An error thrown on the way leaves the journal, so
// the next start tries again.
void Recovery::rollForward()
{
    for (const auto &move : m_contents.commit.moves) {
        // A source that is gone was moved before the cut, or by an earlier recovery.
        if (!existsOrIsLink(move.first))
            continue;
        QString error;
        if (!deferredRename(move.first, move.second, false, &error)) {
            throw Error(translated("Cannot finish the interrupted run: cannot move %1 to %2: %3")
                            .arg(QDir::toNativeSeparators(move.first),
                                QDir::toNativeSeparators(move.second), error));
        }
    }
    if (!publishFile(m_contents.begin.componentsFile, m_contents.commit.componentsXml, false)) {
        throw Error(translated("Cannot finish the interrupted run: cannot write %1.")
                        .arg(QDir::toNativeSeparators(m_contents.begin.componentsFile)));
    }
    removeStagingLeftovers(m_target, m_contents.begin.stagedFiles);
    KeptFiles::discard(RunJournal::keptFolderFor(m_dataFile));
    m_journal->remove();
}

// Takes up a purge where it stopped. With entries 0 and 1 noted as done and 2 still at Begin, work
// starts again at 2, since that undo may be incomplete. Failures are logged and the removal goes
// on.
void Recovery::finishPurge()
{
    // Owns the operations that foldersAbove points to, so it must live until
    // removeInstallationRemains() returns. Moving the owning pointer into the vector leaves the
    // operation's address unchanged.
    std::vector<Operation> keptForLast;
    QList<LumoUpdater::UpdateOperation *> foldersAbove;
    for (int index = 0; index < m_contents.purgeList.size(); ++index) {
        const auto it = m_contents.undone.constFind(index);
        if (it != m_contents.undone.constEnd() && it->phase != RunJournal::UndoPhase::Begin)
            continue;
        const QPair<QString, QString> &entry = m_contents.purgeList.at(index);
        Operation operation = makeOperation(entry.first, entry.second, &m_core);
        // Only once the target has gone, as in the run that was cut short.
        if (operation && m_contents.begin.removeTarget
            && PackageManagerCorePrivate::makesFoldersAboveTarget(operation.get())) {
            foldersAbove.append(operation.get());
            keptForLast.push_back(std::move(operation));
            continue;
        }
        if (operation && !operation->undoOperation())
            warnFailed(operation.get(), "undo");
        try {
            m_journal->undo(index, RunJournal::UndoPhase::Done, entry.first, QString());
        } catch (const Error &error) {
            qCWarning(lcInstallerInstallLog).noquote() << error.message();
        }
    }
    PackageManagerCorePrivate::removeInstallationRemains(m_contents.begin, m_journal, foldersAbove);
}

// Operations read their stored paths back relative to the installation's folder.
class RelocationTarget
{
public:
    explicit RelocationTarget(const QString &target)
        : m_previous(Platform::relocationTarget())
        , m_default(m_previous == Platform::maintenanceToolDirectory())
    {
        Platform::setRelocationTarget(target);
    }
    // Runs on an exception as well, so a failed recovery does not leave the target changed. Where
    // the maintenance tool's directory was in force, an empty text is set back instead of that
    // path.
    ~RelocationTarget() { Platform::setRelocationTarget(m_default ? QString() : m_previous); }

private:
    QString m_previous;
    bool m_default;
};

} // namespace

RunRecovery::Outcome RunRecovery::recover(const QString &target, const QString &dataFile)
{
    const QString journalPath = RunJournal::pathFor(dataFile);
    if (!existsOrIsLink(journalPath))
        return Outcome::NothingToDo;
    const QString folder = QDir::cleanPath(QDir(target).absolutePath());
    // Read before the journal is opened for appending and before anything is changed: an Error
    // from here leaves the installation as it was.
    const RunJournal::Contents contents = RunJournal::read(journalPath, folder, dataFile);

    const bool purge = contents.begin.kind == RunJournal::Kind::Purge;
    qCWarning(lcInstallerInstallLog).noquote()
        << QStringLiteral("Found the journal %1 of a run that did not end; %2 it first.")
               .arg(QDir::toNativeSeparators(journalPath),
                   purge || contents.commit.present ? QStringLiteral("finishing")
                                                    : QStringLiteral("undoing"));
    std::unique_ptr<RunJournal> journal = RunJournal::openForAppend(journalPath);
    // Declared after the journal and before the recovery, so the recovery and its core are
    // destroyed while the target is still set, and the journal last.
    const RelocationTarget relocation(folder);
    Recovery recovery(contents, journal.get(), folder, dataFile);
    if (purge)
        recovery.finishPurge();
    else if (contents.commit.present)
        recovery.rollForward();
    else
        recovery.rollBack();
    qCWarning(lcInstallerInstallLog).noquote()
        << QStringLiteral("The interrupted run in %1 is %2.")
               .arg(QDir::toNativeSeparators(folder),
                   purge || contents.commit.present ? QStringLiteral("finished")
                                                    : QStringLiteral("undone"));
    // Judged by the folder itself: rolling back a first installation can also end with Removed,
    // when undoing its Mkdir takes the folder away.
    return existsOrIsLink(folder) ? Outcome::Recovered : Outcome::Removed;
}

} // namespace Nuvex
