#pragma once

// The journal of a run that changes an installation: "<tool>.journal" beside the maintenance
// tool's data file, written ahead of every change the run makes and removed when the run is
// over. A run killed at any moment (or a power loss) leaves it behind, and the next start of
// the tool, or of the installer on its own target, reads it to bring the installation back to
// a consistent state before it does anything else.
//
// Each record is written with one write and, where it announces a change, made durable before
// the change begins. The file says where it belongs (the installation folder and data file it
// was written for), so a journal copied from elsewhere is refused instead of acted on.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

namespace Nuvex {

class RunJournal
{
    Q_DISABLE_COPY(RunJournal)

public:
    enum class Kind : quint8 { Install = 1, Maintenance = 2, Purge = 3 };

    // Where an operation of this run stands. A later record of the same operation replaces the
    // earlier one.
    enum class Phase : quint8 {
        Backup = 0, // its backup step is about to run: nothing is changed yet that undo knows of
        Perform = 1, // its perform step is about to run (the form after the backup)
        Done = 2, // performed and recorded (the form after the perform)
        Forgotten = 3, // failed without changing anything; not recorded
        RolledBack = 4 // undone by the run's own rollback
    };

    // Where the undo of an operation the installation had recorded before this run stands.
    enum class UndoPhase : quint8 { Begin = 0, Done = 1, Reperformed = 2 };

    // An entry outside the installation folder that an update's undo may change: its copy, or
    // what was there.
    enum class KeptKind : quint8 { Absent = 0, File = 1, Folder = 2 };

    // When an entry came into being, as far as its file system tells: its birth, or else its
    // last change of status.
    struct Birth
    {
        bool known = false;
        bool isBirth = false;
        qint64 seconds = 0;
        quint32 nanoseconds = 0;

        bool operator==(const Birth &other) const
        {
            return known == other.known && isBirth == other.isBirth && seconds == other.seconds
                && nanoseconds == other.nanoseconds;
        }
    };

    // The state of an installation that a run begins from, and that its records act on: the
    // SHA-1 of the data file and its birth (a new file at every commit), and the SHA-1 of
    // components.xml. An empty digest: no such file.
    struct State
    {
        QByteArray dataDigest;
        Birth dataBirth;
        QByteArray componentsDigest;
    };

    struct Begin
    {
        Kind kind = Kind::Install;
        QString target;
        QString dataFile;
        QString componentsFile;
        QString toolExecutable;
        // A purge: whether the folder goes at its end, and whether a maintenance tool runs it.
        bool removeTarget = false;
        bool runsFromTool = false;
        // The files the maintenance-tool writer replaces by staging ("<file>.new" and
        // "<file>.XXXXXX" while it writes them).
        QStringList stagedFiles;
        // The state the run began from (create() takes it from the files as they are), and the
        // run's own name, which the folder of what it keeps aside carries too. A journal of an
        // earlier version of this program names neither (stateKnown false).
        bool stateKnown = false;
        State state;
        QByteArray runId;
    };

    struct Operation
    {
        int sequence = 0;
        Phase phase = Phase::Backup;
        QString name;
        QString xml;
        // An extraction: the paths it is about to create, none of which existed, and what the
        // folder of extraction records held before it (paths relative to that folder).
        QStringList createdPaths;
        QStringList recordsBefore;
    };

    struct Undo
    {
        int index = 0;
        UndoPhase phase = UndoPhase::Begin;
        QString name;
        QString xml;
    };

    struct Kept
    {
        QString path;
        QString copy;
        KeptKind kind = KeptKind::Absent;
    };

    struct Commit
    {
        bool present = false;
        QByteArray componentsXml;
        // Staged name to final name, in order.
        QList<QPair<QString, QString>> moves;
        // The inode number of each staged file (0: unknown), so that a staged name that is gone
        // can be told as moved already (its final name has the inode) from lost.
        QList<quint64> inodes;
        // The data file the run staged, as State names it (commit() takes it from the staged
        // file moved to the data file's name; empty: none is moved, or an earlier version).
        QByteArray dataDigest;
        Birth dataBirth;
    };

    // Everything a journal says, each operation in its latest phase.
    struct Contents
    {
        // The journal file's own birth: what the run made came after it. A record can name any
        // path, but not make an older entry younger, so recovery removes as the run's only
        // what was made since (all, where the file system keeps no birth times).
        Birth birth;
        bool madeByRun(const QString &path) const;
        // For a name that no record gives (one of a writer's form beside a file, which may as
        // well be the user's): made since by its own birth alone. Where its file system keeps
        // none, its last change of status proves nothing (a file the user changed during the
        // run has a newer one), and it is not the run's.
        bool bornSinceJournal(const QString &path) const;

        Begin begin;
        QMap<int, Operation> operations;
        QList<QPair<QString, QString>> purgeList; // name, XML, in undo order
        // A purge writes its list before its first undo: a purge journal without one is of a
        // run that was cut short before it changed anything.
        bool purgeListRecorded = false;
        QMap<int, Undo> undone;
        QString keptTree;
        QList<Kept> keptOutside;
        // Everything kept aside is back in place (keptPutBack()): nothing kept is needed any
        // more, and keptTree and keptOutside are empty.
        bool keptReleased = false;
        QStringList created;
        Commit commit;
        // The bytes of the whole records: a torn last record lies behind them.
        qint64 wholeSize = 0;
    };

    ~RunJournal();

    // "<data file without .dat>.journal" and "<data file without .dat>.kept".
    static QString pathFor(const QString &dataFile);
    // Whether the path is a plain file that begins as a journal does (never through a link, and
    // without waiting on a FIFO). Damaged further on or not, it is the record of a run.
    static bool isJournal(const QString &path);
    // Removes the files that runs killed while they made the journal at path under a temporary
    // name left beside it (where the file system refuses a file without a name): only those
    // whose name proves them a journal's of a run that has ended, and whose content is the
    // beginning of one. Call with the installation's lock held.
    static void removeLeftTemporaryFiles(const QString &path);
    static QString keptFolderFor(const QString &dataFile);
    // "<data file without .dat>.lock": the file whose lock the runs on the installation take,
    // beside the journal. It is no part of what a run keeps aside or puts back.
    static QString lockFileFor(const QString &dataFile);
    // The second name a run gives its journal inside the folder of what it keeps aside: a journal
    // removed or moved away by hand still names, beside the kept files, the run they belong to.
    static QString keptJournalIn(const QString &keptFolder);

    // Whether path names an entry inside folder (a clean absolute path) that recovery may
    // act on: absolute, without "." or ".." among its parts, below folder, and with no link on
    // its way from there (the entry itself may be one: it is removed or replaced, never
    // followed).
    static bool liesInside(const QString &path, const QString &folder);

    // The birth of the entry at path (never through a link), or an unknown one.
    static Birth birthOf(const QString &path);
    // The state of the installation with that data file and components.xml, as it is now;
    // throws Error when one of them is there but cannot be read.
    static State stateOf(const QString &dataFile, const QString &componentsFile);

    // A new journal for the run (the file must not exist); throws Error. Its first record
    // names the state of the installation as it is now (see State) and a new name of the run
    // (runId()), whatever begin says of them. In a folder this
    // process may not write, while the privileged channel is active, the server writes it
    // (root's then, and read by the server's recovery alone); its records are then written from
    // the thread that created it.
    //
    // The disk room its records need (roomFor()) is taken when it is made, so that a run on a
    // full disk (a removal, which is how users make room) still writes them; where the disk
    // has not that much free, the room kept for it since the last run ended (past the end of
    // the data file) is given back first, and without either the run is refused before it
    // changes anything, saying how much space to free. A journal the server writes gets its
    // room from the server alike.
    static std::unique_ptr<RunJournal> create(const QString &path, const Begin &begin);
    // The file of a new journal at path with its first bytes, made whole before it is named
    // (never over an existing name or a link); its descriptor, open for appending. Throws Error.
    // The privileged server makes a served journal with it too. With room, that many bytes
    // past the first are taken on the disk for the records to come (the file's size stays);
    // where the disk has not that much free, roomHolder's kept room is given back first.
    static int createWhole(const QString &path, const QByteArray &start, qint64 room = 0,
        const QString &roomHolder = QString());
    // The bytes a run's journal is given ahead of its records on the installation with that
    // data file and installed-components file: enough for a removal of all it holds.
    static qint64 roomFor(const QString &dataFile, const QString &componentsFile);
    // Takes bytes of room past the end of the plain file holder (never through a link), where
    // it does not hold that much yet; its size and bytes stay. At most what a run needs.
    static void keepRoom(const QString &holder, qint64 bytes);
    // The bytes recovery adds to the journal of the contents, at most.
    static qint64 roomForRecovery(const Contents &contents);
    // The journal at path, to which recovery adds its own progress, cut to wholeSize first
    // (Contents::wholeSize: a torn last record goes); throws Error.
    static std::unique_ptr<RunJournal> openForAppend(const QString &path, qint64 wholeSize = -1);
    // Takes the room on the disk for what recovery adds to this journal (opened with
    // openForAppend) of the contents, giving back the room kept past the end of the data file
    // where the disk has no other; throws Error, saying how much space to free, when the disk
    // has not that much. Its removal then keeps the next run's room, as a run's does.
    void takeRoomForRecovery(const Contents &contents);
    // Reads and checks the journal at path: it must be undamaged but for a torn end (a torn
    // last record, or records written since the journal was last flushed of which a power loss
    // kept some pages: dropped, what they announced never began) and written for the
    // installation at expectedTarget with the data file expectedDataFile. Every flush of the
    // journal is noted behind it: damage that such a note follows was on the disk once, and is
    // refused like any other. Throws Error with a text that names the file, says what is wrong
    // and what the user can do. Whether the journal was written for the installation's present
    // state is not asked here (see JournalState).
    static Contents read(
        const QString &path, const QString &expectedTarget, const QString &expectedDataFile);

    QString path() const { return m_path; }
    // The name of the run that create() gave it (empty for a journal opened for recovery).
    QByteArray runId() const { return m_runId; }
    // The kind of run the journal was created for. One opened for recovery says Install; its
    // records say the kind of run they are of (Contents::begin).
    Kind kind() const { return m_kind; }

    // Each throws Error when the record cannot be written; a write-ahead record (an operation's
    // perform, an undo's begin, the lists, the commit) is on the disk when the call returns,
    // or, while flushes are held, at the next flush().
    void operation(int sequence, Phase phase, const QString &name, const QString &xml,
        const QStringList &createdPaths = QStringList(),
        const QStringList &recordsBefore = QStringList());
    void undo(int index, UndoPhase phase, const QString &name, const QString &xml);
    void purgeList(const QList<QPair<QString, QString>> &operations);
    void keptTree(const QString &folder);
    void keptOutside(const Kept &kept);
    // Everything kept aside is back where it was: written before the kept folder goes, so that
    // a start after a kill in between does not miss what it no longer needs.
    void keptPutBack();
    void created(const QStringList &paths);
    // Also names the staged data file's state (see Commit::dataDigest), taken from the move
    // whose final name is the run's data file; throws Error when it cannot be read.
    void commit(const Commit &commit);

    // A group of write-ahead records made durable with one flush of the disk: while flushes are
    // held, those written reach the disk at the next flush() or at holdFlushes(false), and none
    // of the changes they announce may begin before then. Both throw Error when the disk
    // refuses them (holdFlushes(false) ends the hold all the same).
    void holdFlushes(bool hold);
    void flush();
    // Every record written so far made durable, those that only confirm a change too; throws
    // Error when the disk refuses.
    void sync();
    // Gives the journal's file a second name at path, never over an entry that is there; false
    // where it cannot (a journal the server writes, a file system without hard links).
    bool addName(const QString &path) const;

    // The run is over: the file goes, and the room of the next run's journal is kept past the
    // end of the data file, where it takes no name and changes no byte.
    void remove();

private:
    RunJournal(const QString &path, int fd);
    static std::unique_ptr<RunJournal> createServed(
        const QString &path, const QByteArray &start, qint64 room, const QString &roomHolder);
    // Writes a whole record (its header and payload).
    void append(const QByteArray &record, bool durable);
    // Notes behind the records how much of the file is on the disk (m_durable): after each flush
    // that succeeded, and in front of the first record of each later page of the file. A note
    // that cannot be written is left out: it only tells a later start that damage before what
    // it names is no power loss.
    void noteFlushed();
    // After a failed write: the file cut back to its whole records, or, where that fails too,
    // closed for good.
    void cutBack();
    void cutBackServed();

    QString m_path;
    QByteArray m_runId;
    Kind m_kind = Kind::Install;
    int m_fd = -1;
    // The bytes of the whole records written: what a failed write is cut back to.
    qint64 m_size = 0;
    // The bytes of the file known to be on the disk (0: unknown), and the page of the file where
    // the last note of them begins.
    qint64 m_durable = 0;
    qint64 m_notedPage = -1;
    // The disk room taken past the records, and the files that roomFor() reads to keep room
    // for the next run (none for a journal recovery opens).
    qint64 m_room = 0;
    QString m_dataFile;
    QString m_componentsFile;
    bool m_holdingFlushes = false;
    bool m_flushPending = false;
    std::unique_ptr<QFile> m_served;
};

} // namespace Nuvex
