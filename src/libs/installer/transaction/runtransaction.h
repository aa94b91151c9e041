#pragma once

// A run that changes an installation, as a transaction: the journal written ahead of every
// change (see RunJournal), what an undo may change kept aside until the run commits (see
// KeptFiles), and the commit that writes the data file and components.xml together. The next
// start finishes or undoes a run that did not end (see RunRecovery).
//
// The records of each kind of run, in order (the fields of each: runjournal_p.h). "step" is,
// for each operation the run performs, Operation Backup, Operation Perform (an extraction's
// with the paths it creates and the records before it), then Operation Done, or Forgotten
// where it failed without changing anything (a progress step: Done alone; a user's file moved
// out of an extraction's way: Perform and Done).
//   installation:  Begin(Install), [Created installerResources], step..., [Created (the
//                  maintenance files it makes anew)], Commit
//   update:        Begin(Maintenance), [Created installerResources], where it undoes recorded
//                  operations KeptTree, KeptOutside..., then Undo Begin (with its form) and
//                  Undo Done for each, then the new version's step..., [Created], Commit
//   removal:       as an update, without the new version's steps
//   purge:         Begin(Purge), PurgeList (every undo still to do, the folders above the
//                  target last), then Undo Begin and Undo Done for each but those folders,
//                  which go with the target at its end; no commit: a purge that began is
//                  finished, never undone
// A run that fails writes Operation RolledBack for each step its rollback undid, Undo Begin
// (without a form) and Undo Reperformed for each program of the installed version run again
// (Reperformed alone for one whose undo failed, which is not), and, once all it kept aside is
// back, a KeptTree naming none. A Flushed note may follow any record.
//
// The ordering rules:
// - A record that announces a change (Operation Perform, Undo Begin, PurgeList, KeptTree,
//   KeptOutside, Created, Commit) is on the disk before the change begins: flushed alone, or
//   with the group it is held in. One that only confirms a change needs no flush: lost, the
//   change is undone from its announcement, to the same effect.
// - What is kept aside is named before it is kept, and kept before the first undo.
// - Commit is the last record: everything the run wrote (its files, the staged files and their
//   names) is on the disk before it; after it the data files are moved into place, then the
//   executable. Until the Commit components.xml stays as it was, and a start undoes the run;
//   after it, a start finishes the moves.
// - A rollback's records are on the disk before what was kept aside is put back, and the
//   KeptTree naming none before the kept folder goes. The journal goes last, after the kept
//   folder.

#include "runjournal.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace LumoUpdater {
class LocalPackageHub;
class UpdateOperation;
} // namespace LumoUpdater

namespace Nuvex {

// What a run's transaction asks of the run it serves (the core fills it in).
class RunTransactionHost
{
public:
    virtual ~RunTransactionHost() = default;

    // The installation's folder, as the run names it.
    virtual QString target() const = 0;
    // The maintenance tool's data file: the journal and the kept files lie beside it.
    virtual QString dataFile() const = 0;
    // components.xml, the record of the installed packages.
    virtual QString componentsFile() const = 0;
    // The maintenance tool that the run writes or runs as.
    virtual QString toolExecutable() const = 0;
    // The files the maintenance-tool writer replaces by staging, and the settings it writes
    // before the run commits.
    virtual QStringList stagedFiles() const = 0;
    // The texts with the run's variables filled in.
    virtual QStringList replaceVariables(const QStringList &texts) const = 0;
    // The record of the installed packages as the run changes it in memory.
    virtual LumoUpdater::LocalPackageHub &packageHub() const = 0;
    // Performs the operation as the run performs its steps; false with the operation's error.
    virtual bool performOperation(LumoUpdater::UpdateOperation *operation) = 0;
    // Administrator rights for a step that needs them: throws Error when they cannot be had,
    // true when they are held.
    virtual bool gainAdminRights() = 0;
    virtual void dropAdminRights() = 0;
};

class RunTransaction
{
    Q_DISABLE_COPY(RunTransaction)

public:
    explicit RunTransaction(RunTransactionHost &host);

    // -- what the operations of a run name, as the journal, the undo footprint and the
    // recovery read it

    // The path made absolute against the working folder, without "." or ".." parts.
    static QString absoluteCleanPath(const QString &path);
    // The absolute paths an operation names in its arguments and values, plain or as
    // "key=path" (a path of the installation stored relative to it counts too).
    static QStringList namedPaths(
        const LumoUpdater::UpdateOperation *operation, const QString &target);
    // The absolute path a text of an operation names in one of those forms, or an empty one.
    static QString namedPath(const QString &text, const QString &target);
    // Whether a target folder's "Mkdir" found the folder there already.
    static bool createdNothing(const LumoUpdater::UpdateOperation *operation);
    // Whether the operation made the folders above the target: when the target goes at the end
    // of a removal, they can go only after it.
    static bool makesFoldersAboveTarget(const LumoUpdater::UpdateOperation *operation);
    // The entry of the folder of extraction records that holds every record the extraction can
    // write (its component's folder), or an empty text when only the whole folder is sure to:
    // what a step that was cut short may have added is looked for there, so the look costs what
    // one component holds, not what the whole installation does.
    static QString extractionRecordsPart(const LumoUpdater::UpdateOperation *extraction);

    // -- the journal of a run (see RunJournal) and what it keeps aside
    //
    // From its first change to its commit (the data file and components.xml written together)
    // a run that installs, updates or removes writes ahead of every change what it is about to
    // do. Until the commit components.xml on disk stays as it was; a failed run puts everything
    // back and removes the journal, a killed one leaves it for the next start.

    // Starts the run's journal beside the data file (a purge says whether the folder goes at
    // its end); throws Error.
    void beginJournal(RunJournal::Kind kind, bool removeTarget = false);
    // Records where an operation of this run stands; a write that fails throws Error (before
    // the change it announces).
    void journalOperation(LumoUpdater::UpdateOperation *operation, RunJournal::Phase phase,
        const QStringList &createdPaths = QStringList(),
        const QStringList &recordsBefore = QStringList());
    // The same for a step that has already happened: a failed write is only logged. A record
    // that says a step needs no undo (it was rolled back, or changed nothing) and could not be
    // written is owed: see settleRollbackRecords().
    void journalQuietly(LumoUpdater::UpdateOperation *operation, RunJournal::Phase phase);
    // Before a rollback puts back what it kept aside: the records owed written again, and every
    // record of the rollback made durable. Putting back moves the kept files into the
    // installation, so a start that found a step of this run still marked as done would undo
    // it once more, now on the installed version's files, which the kept folder no longer
    // holds. False, with a warning, when the journal cannot take them: what is kept aside then
    // stays there, with the journal, for the next start to undo those steps and put it back.
    bool settleRollbackRecords();
    // The form of an operation that a run's journal holds: every value, and a program's command
    // with this run's variables in it.
    QString journalForm(const LumoUpdater::UpdateOperation *operation) const;
    // Writes the commit record: the staged files' moves and components.xml as the hub holds it.
    void commitJournal(const QList<QPair<QString, QString>> &moves);
    // A staged file that the commit moves over its final name.
    struct StagedMove
    {
        QString staged;
        QString target;
        bool executable = false;
    };
    // Commits the run in its order: what the run wrote is made durable first (syncWritten, given
    // the moves in their order, where a journal is kept), then the commit record names the
    // moves and components.xml, and only then are the files moved, each in one step: the data
    // files first, as the tool they belong to reads them at start-up, the executable last (with
    // restart, the program restarts as it when it quits). Throws Error; once the record is
    // written (journalCommitted()) the run is committed all the same, and the next start
    // finishes the moves.
    void commitWithMoves(const QList<StagedMove> &moves, bool restart,
        const std::function<void(const QList<QPair<QString, QString>> &)> &syncWritten);
    // After a commit: what was kept aside goes, then the journal.
    void finishCommittedRun();
    // After a rollback (or before a run that never changed anything ends): puts back what was
    // kept aside, forgets the record's changes in memory and removes the journal.
    void discardJournal();
    bool journalCommitted() const { return m_state == State::Committed; }
    // A run changed the installation and has neither committed nor been undone.
    bool runUncommitted() const;

    // Keeps aside what undoing the operations may remove or change (see KeptFiles), with a
    // journal record ahead of each; throws Error before anything is undone.
    void keepAsideForUndo(const QList<LumoUpdater::UpdateOperation *> &undoOperations);
    // Puts back the installed version whose undo this run began: its operations that act
    // beyond files performed again, then the kept files. True when all went back and the kept
    // folder could go: false also where the journal cannot note that all went back, and the
    // folder stays with it for the next start.
    bool restoreKeptAside();
    // Marks the undo at undoIndex (of the operation name) as begun again, before its program
    // runs once more; false, with a warning, when the journal cannot take the record: the
    // program then waits for the next start.
    bool noteRerunBegins(int undoIndex, const QString &name);
    // Where extractions keep their records: "installerResources" below the installation.
    QString extractionRecordsFolder() const;

    // -- the run's state
    //
    // Each run of the core goes through these, in order (a purge: Idle, Purging):
    //   Idle        no run is under way, or the last ended before its last moment to cancel
    //   Journaling  an installation, update or removal under way: its changes are journaled
    //               ahead (where the journal can be kept at all), and components.xml waits for
    //               the commit
    //   Committing  past its last moment to cancel: it writes the tool and the record and
    //               finishes, whatever arrives
    //   Committed   the commit record is written: a start after a kill finishes the run
    //   Purging     a purge, finished once begun: past its last moment to cancel from before
    //               its journal begins, and written without a commit
    //   Ended       a run that ended after its last moment to cancel
    // A run that fails goes back from Journaling to Idle, from Committing to Ended. Whether the
    // transaction holds the installed version's operations (an update or a removal that undid
    // them, until its commit) goes with no state: see holdInstalledRecord().
    enum class State : quint8 { Idle, Journaling, Committing, Committed, Purging, Ended };
    State state() const { return m_state; }

    // A run starts (or the core is reset for the next one): a stop signal cancels it again.
    void startRun();
    // The last moment a run may be canceled has passed: from here it commits and finishes,
    // and a stop signal no longer cancels it (until the next run starts).
    void beginCommitting();
    // The same for a purge, before its journal begins: a purge that began is finished.
    void beginPurge();
    // Whether the run has passed its last moment to cancel (see beginCommitting()).
    bool pastLastCancel() const;
    // While a journal is open, components.xml is written only together with the data file.
    bool defersRecord() const;
    // Whether the run keeps a journal: without one (a folder this process may not write, and no
    // privileged server), nothing could undo what a killed run left.
    bool keepsJournal() const { return bool(runJournal); }
    // The path of the run's journal, or an empty one.
    QString journalPath() const { return runJournal ? runJournal->path() : QString(); }
    // Whether a journal, or files kept aside, are left for the end of the run to remove.
    bool leavesFilesBehind() const;

    // -- the installed version's operations, as an update or a removal undoes them

    // Holds the record an update or removal will write (the operations it keeps, then the
    // session's), and the operations it undoes from here, until the commit destroys them or a
    // rollback performs them again.
    void holdInstalledRecord(const QList<LumoUpdater::UpdateOperation *> &keep);
    bool holdsInstalledRecord() const { return pendingMaintenance.active; }
    // The operations the record keeps, while one is held.
    QList<LumoUpdater::UpdateOperation *> keptOperations() const { return pendingMaintenance.keep; }
    // The operations undone so far, in undo order.
    QList<LumoUpdater::UpdateOperation *> undoneOperations() const
    {
        return pendingMaintenance.undone;
    }
    // What was kept aside outside the installation.
    QList<RunJournal::Kept> keptOutside() const { return pendingMaintenance.keptOutside; }
    // The undo of an operation the record held begins: until it ends well (or is stopped), a
    // rollback does not run the program again on top of what it did.
    void undoBegins(LumoUpdater::UpdateOperation *operation);
    void undoEnded(LumoUpdater::UpdateOperation *operation);
    // At the commit: the undone operations are destroyed, and the ones kept handed back as the
    // installation's record; false (and nothing changed) where no record is held.
    bool releaseInstalledRecord(QList<LumoUpdater::UpdateOperation *> *kept);
    // After a commit that the run could not finish, which recovery finishes from the journal:
    // what was kept aside is the recovery's.
    void leaveKeptFilesToRecovery();

    // -- the records the core writes through the transaction

    // The undo at index (of the list of undos) of an operation begins or is done. In an
    // update's or a removal's journal, Begin announces the undo and throws Error when it cannot
    // be written; in a purge's (which goes on to its end, and whose journal names every undo
    // still to do from its list on), and for Done, a failure is only logged.
    void journalUndo(
        int index, RunJournal::UndoPhase phase, LumoUpdater::UpdateOperation *operation);
    // A purge's list of every undo still to do, in undo order; throws Error.
    void journalPurgeList(const QList<LumoUpdater::UpdateOperation *> &operations);
    // Files the run makes anew, which go again when it does not commit; throws Error.
    void journalCreated(const QStringList &paths);
    // Makes the records written so far durable, also inside a group (see FlushGroup); throws
    // Error.
    void flushJournal();

    // A group of write-ahead records made durable with one flush: none of the changes they
    // announce may begin before close() returns. Without close() (an error left the scope) the
    // hold ends without a word: what the group announced is undone as never begun.
    class FlushGroup
    {
        Q_DISABLE_COPY(FlushGroup)

    public:
        explicit FlushGroup(RunTransaction &transaction);
        ~FlushGroup();
        // Ends the hold, flushing what it holds; throws Error when the disk refuses.
        void close();

    private:
        RunJournal *m_journal = nullptr;
    };

    // -- the end of a run whose journal is not the transaction's to remove

    // The journal a purge's end removes itself, with the folder (only its path and removal are
    // used there), or null.
    RunJournal *purgeJournal() const { return runJournal.get(); }
    // Lets go of the journal without removing it: a committed run's, which the next start or
    // a recovery now finishes, or a purge's, which its end removed.
    void closeJournal();
    // A purge that failed: what it undid stays undone, and its journal goes.
    void removeJournal();

private:
    // Moves the run to the state, asserting that the run may get there from where it is.
    void moveTo(State next);

    // An update or removal that has undone recorded operations and not yet committed: the
    // record it will write (kept operations, then the session's) and the operations it undid,
    // in undo order, destroyed at the commit.
    struct PendingMaintenance
    {
        bool active = false;
        QList<LumoUpdater::UpdateOperation *> keep;
        QList<LumoUpdater::UpdateOperation *> undone;
        // Those of undone whose undo failed (or never ran), not by a stop: what the program
        // did is still there, as far as the undo left it, and running it again would do it
        // twice. (A stopped undo is not run again; its program is, as after an undo that
        // ended.)
        QSet<LumoUpdater::UpdateOperation *> undoFailed;
        QString keptFolder;
        bool treeKept = false;
        QList<RunJournal::Kept> keptOutside;
    };
    PendingMaintenance pendingMaintenance;
    std::unique_ptr<RunJournal> runJournal;
    QHash<LumoUpdater::UpdateOperation *, int> journalSequences;
    int nextJournalSequence = 0;
    // Files the run made that did not exist before it (the tool's settings files): removed
    // when it does not commit.
    QStringList createdByRun;
    State m_state = State::Idle;

    // A run that finds the files an earlier run kept aside, without that run's journal (removed
    // by hand), leaves them where they are: they may be all that is left of the installed
    // version. It refuses before it changes anything, naming the files of the installation that
    // differ from their kept versions; a folder of kept files that all equal the installation's
    // is what a run that ended could not delete, and goes. Throws Error.
    void refuseAbandonedKeptFiles();

    struct OwedRecord
    {
        int sequence = 0;
        RunJournal::Phase phase = RunJournal::Phase::RolledBack;
        QString name;
    };
    QList<OwedRecord> m_owedRecords;
    // Everything kept aside was put back, but the journal did not take the note of it: the kept
    // folder stays with the journal (see restoreKeptAside()).
    bool m_keptPutBackUnnoted = false;
    RunTransactionHost &m_host;
};

} // namespace Nuvex
