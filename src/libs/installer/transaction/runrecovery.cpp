#include "runrecovery.h"
#include "journalstate.h"
#include "keptfiles.h"
#include "recoveryhost.h"
#include "runtransaction.h"
#include "runjournal.h"

#include "installer/platform/platform.h"
#include "installer/remote/remoteclient.h"
#include "installer/remote/remotefiles.h"
#include "installer/system/errors.h"
#include "installer/system/fileutils.h"
#include "installer/system/globals.h"
#include "installer/system/systemerror.h"
#include "installer/system/translation.h"
#include "installer/system/trustedpath.h"
#include "lumotools/operations/updateoperation.h"
#include "lumotools/repository/domreader.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

namespace {

using Operation = std::unique_ptr<LumoUpdater::UpdateOperation>;

// The journal's form of an operation keeps every value; it is read back the same way.
Operation makeOperation(const QString &name, const QString &xml, RecoveryHost &host)
{
    Operation operation(host.createOperation(name));
    if (!operation) {
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Cannot undo the unknown operation \"%1\" of the interrupted run.")
                   .arg(name);
        return operation;
    }
    QDomDocument document;
    LumoUpdater::DomParseError error;
    if (!LumoUpdater::readDomDocument(xml, &document, &error)
        || !operation->LumoUpdater::UpdateOperation::fromXml(document)) {
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Cannot read the operation \"%1\" of the interrupted run.").arg(name);
        operation.reset();
    }
    return operation;
}

// A run keeps a program's command with its variables filled in; one that still names a
// variable this start does not know would run with it as nothing ("rm -f @HomeDir@/x" as
// "rm -f /x"). It is not run.
bool commandIsWhole(const LumoUpdater::UpdateOperation *operation, const RecoveryHost &host)
{
    if (operation->name() != QLatin1String("Execute"))
        return true;
    static const QRegularExpression variable(QStringLiteral("@([A-Za-z_][A-Za-z0-9_]*)@"));
    for (const QString &argument : operation->arguments()) {
        QRegularExpressionMatchIterator it = variable.globalMatch(argument);
        while (it.hasNext()) {
            const QString name = it.next().captured(1);
            if (!host.containsValue(name)) {
                qCWarning(lcInstallerInstallLog).noquote()
                    << QStringLiteral("Not running the program of the interrupted run's "
                                      "operation \"%1\": its command names @%2@, which is "
                                      "unknown now.")
                           .arg(operation->name(), name);
                return false;
            }
        }
    }
    return true;
}

void warnFailed(const LumoUpdater::UpdateOperation *operation, const char *step)
{
    qCWarning(lcInstallerInstallLog).noquote()
        << QStringLiteral("Cannot %1 the operation \"%2\" of the interrupted run: %3")
               .arg(QLatin1String(step), operation->name(), operation->errorString());
}

// A writer that replaces a file by a rename stages the new bytes beside it as "<name>.XXXXXX"
// (the maintenance-tool writer also as "<name>.new"); a run killed while it wrote leaves that
// behind. Such a name beside one of files goes when the run made it and keep does not claim it
// (a backup that an operation still names); a name of that form that was there before the run
// (a copy the user keeps, say) is not the writer's. With byBirth, only one whose birth proves
// that it came after the journal is the run's.
void removeLeftoversBeside(const QStringList &files, const QString &suffixes,
    const RunJournal::Contents &contents, const QSet<QString> &keep, bool byBirth)
{
    QHash<QString, QStringList> entriesOf;
    for (const QString &file : files) {
        const QString folder = QFileInfo(file).absolutePath();
        auto entries = entriesOf.find(folder);
        if (entries == entriesOf.end()) {
            entries = entriesOf.insert(folder,
                QDir(folder).entryList(
                    QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks));
        }
        const QRegularExpression staged(
            QStringLiteral("^%1\\.(%2)$")
                .arg(QRegularExpression::escape(QFileInfo(file).fileName()), suffixes));
        for (const QString &entry : qAsConst(entries.value())) {
            const QString path = folder + QLatin1Char('/') + entry;
            if (staged.match(entry).hasMatch() && !keep.contains(path)
                && (byBirth ? contents.bornSinceJournal(path) : contents.madeByRun(path))) {
                QFile::remove(path);
            }
        }
    }
}

// The maintenance-tool writer's leftovers: only beside its own files in the installation.
void removeStagingLeftovers(
    const QString &target, const QStringList &files, const RunJournal::Contents &contents)
{
    QStringList inside;
    for (const QString &file : files) {
        if (QFileInfo(file).absolutePath() == target)
            inside.append(file);
    }
    removeLeftoversBeside(inside, QStringLiteral("new|[A-Za-z0-9]{6}"), contents, {}, false);
}

// What an extraction cut short was about to create is removed on the journal's word alone:
// only inside the installation, never behind a link. What it made elsewhere stays, named.
QStringList createdInside(
    const QStringList &paths, const QString &target, const RunJournal::Contents &contents)
{
    QStringList inside;
    for (const QString &path : paths) {
        if (RunJournal::liesInside(path, target) && contents.madeByRun(path)) {
            inside.append(path);
        } else {
            qCWarning(lcInstallerInstallLog).noquote()
                << QStringLiteral("Not removing %1: the interrupted run's journal cannot prove "
                                  "that it made it.")
                       .arg(QDir::toNativeSeparators(path));
        }
    }
    return inside;
}

class Recovery
{
public:
    Recovery(const RunJournal::Contents &contents, RunJournal *journal, const QString &target,
        const QString &dataFile, bool keptIsRuns, const std::function<void(bool)> &holdRights)
        : m_contents(contents)
        , m_journal(journal)
        , m_target(target)
        , m_dataFile(dataFile)
        , m_keptIsRuns(keptIsRuns)
        , m_holdRights(holdRights)
        , m_host(RecoveryHost::make())
    {
        // Operations ask the core for the installation's folder, as they do in a run.
        m_host->setTargetDir(target);
    }

    void rollBack();
    void rollForward();
    void finishPurge();

private:
    // What a writer of the run's steps staged beside the files they name: before the undos, so
    // that a folder the run made is empty again when its undo removes it. A step that ended has
    // no leftovers; the journal keeps the form of every step that may not have.
    void removeWritersLeftovers()
    {
        // They may lie outside the installation, among the user's files: only what is surely
        // younger than the journal, by its birth.
        if (!m_contents.birth.known || !m_contents.birth.isBirth)
            return;
        QList<QPair<QString, QString>> forms;
        for (const RunJournal::Operation &entry : m_contents.operations)
            forms.append({ entry.name, entry.xml });
        for (const RunJournal::Undo &entry : m_contents.undone)
            forms.append({ entry.name, entry.xml });
        forms += m_contents.purgeList;
        QStringList files;
        for (const auto &form : qAsConst(forms)) {
            if (form.second.isEmpty())
                continue;
            const Operation operation = makeOperation(form.first, form.second, *m_host);
            if (operation)
                files += RunTransaction::namedPaths(operation.get(), m_target);
        }
        files.removeDuplicates();
        const QSet<QString> named(files.cbegin(), files.cend());
        removeLeftoversBeside(files, QStringLiteral("[A-Za-z0-9]{6}"), m_contents, named, true);
    }

    void note(int sequence, const QString &name)
    {
        try {
            m_journal->operation(sequence, RunJournal::Phase::RolledBack, name, QString());
        } catch (const Error &error) {
            qCWarning(lcInstallerInstallLog).noquote() << error.message();
            m_unnoted.append(qMakePair(sequence, name));
        }
    }

    // The run is finished: the files it kept go (only when the kept folder is the run's, see
    // JournalState::keptFolderIsRuns), then the journal. Kept files that cannot all
    // be removed keep the journal, which alone says whose they are: without it, a later run
    // would find them as an abandoned run's and refuse to change the installation.
    void discardKeptFiles(const QString &kept)
    {
        if (m_keptIsRuns && m_contents.madeByRun(kept)) {
            KeptFiles::discard(kept);
            if (entryExists(kept)) {
                throw Error(
                    translated("The interrupted run in %1 is finished, but the files it "
                               "kept aside in %2 cannot all be removed (the log names "
                               "them). The journal %3 stays: start the maintenance tool "
                               "again to remove them.")
                        .arg(QDir::toNativeSeparators(m_target), QDir::toNativeSeparators(kept),
                            QDir::toNativeSeparators(m_journal->path())));
            }
        }
        m_journal->remove();
    }

    // Before the kept files go back into the installation (they leave the kept folder): every
    // step undone noted on the disk, or a later start would undo one again, on the installed
    // version's files. Throws Error, with nothing put back, when the journal cannot take it.
    void settleNotes()
    {
        try {
            while (!m_unnoted.isEmpty()) {
                m_journal->operation(m_unnoted.constFirst().first, RunJournal::Phase::RolledBack,
                    m_unnoted.constFirst().second, QString());
                m_unnoted.removeFirst();
            }
            m_journal->sync();
        } catch (const Error &error) {
            throw Error(translated("Cannot put back the installation in %1 that an interrupted "
                                   "run changed: %2. The journal and the files kept in %3 stay; "
                                   "once the disk works again (it may be full), start the "
                                   "maintenance tool again to finish putting it back.")
                            .arg(QDir::toNativeSeparators(m_target), error.message(),
                                QDir::toNativeSeparators(RunJournal::keptFolderFor(m_dataFile))));
        }
    }

    // Before the kept folder goes: a start after a kill while it goes finds that the run no
    // longer needs it. Without the note the journal still needs the folder: both stay, and
    // the next start puts back from it again (what is there already stays as it is). Throws
    // Error.
    void noteKeptPutBack()
    {
        try {
            m_journal->keptPutBack();
        } catch (const Error &error) {
            throw Error(translated("The installation in %1 that an interrupted run changed is "
                                   "put back, but its journal cannot note it: %2. The journal "
                                   "and the files kept in %3 stay; once the disk works again "
                                   "(it may be full), start the maintenance tool again to "
                                   "remove them.")
                            .arg(QDir::toNativeSeparators(m_target), error.message(),
                                QDir::toNativeSeparators(RunJournal::keptFolderFor(m_dataFile))));
        }
    }

    void noteUndo(int index, RunJournal::UndoPhase phase, const QString &name)
    {
        try {
            m_journal->undo(index, phase, name, QString());
        } catch (const Error &error) {
            qCWarning(lcInstallerInstallLog).noquote() << error.message();
        }
    }

    // The records (relative to the folder of records) of the extractions the journal says were
    // done.
    QStringList recordsOfDoneExtractions(const QString &records)
    {
        QStringList paths;
        for (const RunJournal::Operation &entry : m_contents.operations) {
            if (entry.name != QLatin1String("Extract") || entry.phase != RunJournal::Phase::Done)
                continue;
            const Operation operation = makeOperation(entry.name, entry.xml, *m_host);
            const QVariant files
                = operation ? operation->value(QStringLiteral("files")) : QVariant();
            if (files.type() != QVariant::String)
                continue;
            const QString path = QDir::cleanPath(
                replacePath(files.toString(), Platform::RelocatablePath, m_target));
            if (path.startsWith(records + QLatin1Char('/')))
                paths.append(path.mid(records.size() + 1));
        }
        return paths;
    }

    const RunJournal::Contents &m_contents;
    RunJournal *m_journal;
    QString m_target;
    QString m_dataFile;
    // The kept folder is the run's (see JournalState::keptFolderIsRuns): only then does it go.
    bool m_keptIsRuns;
    std::function<void(bool)> m_holdRights;
    const std::unique_ptr<RecoveryHost> m_host;
    // Steps undone whose note the journal did not take: see settleNotes().
    QList<QPair<int, QString>> m_unnoted;
};

void Recovery::rollBack()
{
    // As the run's own rollback: a failed run does not do the extra undo work its creators
    // asked for.
    m_host->setFailed();
    removeWritersLeftovers();

    // Extractions run beside one another: one cut short may have begun before an earlier one
    // wrote its record, which is not among what the later one's records held before it, yet
    // is the earlier one's, and its undo needs it.
    const QString records = m_target + QLatin1String("/installerResources");
    const QStringList doneRecords = recordsOfDoneExtractions(records);

    Operation targetDirectory;
    const QList<int> sequences = m_contents.operations.keys();
    for (auto it = sequences.crbegin(); it != sequences.crend(); ++it) {
        const RunJournal::Operation &entry = m_contents.operations.value(*it);
        // Nothing that an undo knows of was changed yet, or the rollback has already undone it.
        if (entry.phase == RunJournal::Phase::Backup || entry.phase == RunJournal::Phase::Forgotten
            || entry.phase == RunJournal::Phase::RolledBack) {
            continue;
        }
        Operation operation = makeOperation(entry.name, entry.xml, *m_host);
        if (!operation)
            continue;
        // An extraction cut short has no record of its own yet: the paths it was about to
        // create, none of which existed, are what it may have made.
        if (entry.name == QLatin1String("Extract") && entry.phase == RunJournal::Phase::Perform)
            operation->setValue(
                QStringLiteral("files"), createdInside(entry.createdPaths, m_target, m_contents));
        if (entry.name == QLatin1String("Mkdir")
            && operation->value(QStringLiteral("uninstall-only")).toBool()) {
            if (!RunTransaction::createdNothing(operation.get())) {
                operation->setValue(QStringLiteral("forceremoval"), false);
                targetDirectory = std::move(operation);
            }
            note(entry.sequence, entry.name);
            continue;
        }
        if (commandIsWhole(operation.get(), *m_host) && !operation->undoOperation())
            warnFailed(operation.get(), "undo");
        // Its record may have been written before the run was cut short: whatever appeared
        // among the records since the step began is the step's.
        if (entry.name == QLatin1String("Extract") && entry.phase == RunJournal::Phase::Perform) {
            KeptFiles::removeAddedSince(
                records, entry.recordsBefore + doneRecords,
                [this](const QString &path) { return m_contents.madeByRun(path); },
                RunTransaction::extractionRecordsPart(operation.get()));
        }
        note(entry.sequence, entry.name);
    }

    // The installed version an update or removal had begun to undo. An undo whose end the
    // journal does not hold may have run in part or not at all: it runs to its end first, so
    // that the program starts from what it found when it first ran (a program that appends a
    // line to a file would leave it there twice otherwise). Before a program runs again, its
    // undo is marked as begun once more: a kill while it runs leaves the next start the same
    // question, answered the same way. A program run again that the journal cannot note would
    // run once more at the start that finishes what this one cannot put back: it waits for
    // that start, and so do those after it.
    bool reperformedAll = true;
    const auto reperform = [this, &reperformedAll]() {
        // What its undo did beyond files, in the order it was once performed.
        const QList<int> undone = m_contents.undone.keys();
        for (auto it = undone.crbegin(); it != undone.crend(); ++it) {
            const RunJournal::Undo &entry = m_contents.undone.value(*it);
            if (entry.phase == RunJournal::UndoPhase::Reperformed
                || entry.name != QLatin1String("Execute")) {
                continue;
            }
            Operation operation = makeOperation(entry.name, entry.xml, *m_host);
            if (!operation)
                continue;
            if (reperformedAll && entry.phase != RunJournal::UndoPhase::Begin) {
                try {
                    m_journal->undo(
                        entry.index, RunJournal::UndoPhase::Begin, entry.name, QString());
                } catch (const Error &error) {
                    qCWarning(lcInstallerInstallLog).noquote()
                        << QStringLiteral("Not performing the operation \"%1\" of the "
                                          "interrupted run again now: %2")
                               .arg(entry.name, error.message());
                    reperformedAll = false;
                }
            }
            if (!reperformedAll)
                continue;
            // A program that asked for rights when it first ran has them again, where the
            // recovery may have them.
            const bool elevated
                = m_holdRights && operation->value(QStringLiteral("admin")).toBool();
            if (elevated)
                m_holdRights(true);
            if (commandIsWhole(operation.get(), *m_host)) {
                // An undo that cannot end leaves what the program did, as far as it left it:
                // run on top of that, the program would do it twice.
                if (entry.phase == RunJournal::UndoPhase::Begin && !operation->undoOperation()) {
                    qCWarning(lcInstallerInstallLog).noquote()
                        << QStringLiteral("Not performing the operation \"%1\" of the "
                                          "interrupted run again: its undo failed, and what the "
                                          "operation did is left as that undo left it: %2")
                               .arg(operation->name(), operation->errorString());
                } else if (!operation->performOperation()) {
                    warnFailed(operation.get(), "perform");
                }
            }
            if (elevated)
                m_holdRights(false);
            noteUndo(entry.index, RunJournal::UndoPhase::Reperformed, entry.name);
        }
    };
    if (!m_contents.keptTree.isEmpty() || !m_contents.keptOutside.isEmpty())
        settleNotes();
    const bool complete = KeptFiles::putBack(m_contents.keptTree, m_target, m_contents.keptOutside,
                              reperform, m_holdRights)
        && reperformedAll;

    // Deepest first, as they were recorded outermost first.
    for (auto it = m_contents.created.crbegin(); it != m_contents.created.crend(); ++it) {
        if (m_contents.madeByRun(*it))
            KeptFiles::removeCreated(*it);
    }
    removeStagingLeftovers(m_target, m_contents.begin.stagedFiles, m_contents);
    const QString kept = RunJournal::keptFolderFor(m_dataFile);
    if (!complete) {
        // The journal alone says what the kept files are and where they go: it stays, with
        // what this start has done noted in it, for a start that has the room to finish.
        throw Error(translated("Cannot put back the whole installation in %1 that an "
                               "interrupted run changed (the disk may be full; the log names "
                               "what is missing). What is missing is kept in %2 and the "
                               "journal %3 stays: make room, then start the maintenance tool "
                               "again to finish putting it back.")
                        .arg(QDir::toNativeSeparators(m_target), QDir::toNativeSeparators(kept),
                            QDir::toNativeSeparators(m_journal->path())));
    }
    if (m_keptIsRuns)
        noteKeptPutBack();
    discardKeptFiles(kept);
    // The target folder's own operation last: the journal lay inside it.
    if (targetDirectory && !targetDirectory->undoOperation())
        warnFailed(targetDirectory.get(), "undo");
}

void Recovery::rollForward()
{
    // A staged file replaces one of the installation's: it must be the run's own, and all of
    // them are checked before the first moves.
    QList<bool> moved;
    for (int i = 0; i < m_contents.commit.moves.size(); ++i) {
        const auto &move = m_contents.commit.moves.at(i);
        if (!entryExists(move.first)) {
            // Gone: moved already by the run (its final name is the staged file), or lost. A
            // lost one is not passed over: the record would name a version whose files or
            // operations are not there, and the kept version would go.
            const quint64 inode = m_contents.commit.inodes.value(i);
            struct stat status;
            const bool there = inode == 0
                || (::lstat(QFile::encodeName(move.second).constData(), &status) == 0
                    && quint64(status.st_ino) == inode);
            if (!there) {
                throw Error(
                    translated("Cannot finish the interrupted run: the new file %1 that its "
                               "journal %2 names is missing. Nothing was changed: the journal "
                               "and the previous version kept in %3 stay. Put the file back and "
                               "start the maintenance tool again to finish the run.")
                        .arg(QDir::toNativeSeparators(move.first),
                            QDir::toNativeSeparators(m_journal->path()),
                            QDir::toNativeSeparators(RunJournal::keptFolderFor(m_dataFile))));
            }
            moved.append(true);
            continue;
        }
        if (!m_contents.madeByRun(move.first)) {
            throw Error(translated("Cannot finish the interrupted run: %1 was there before it "
                                   "began. Nothing was changed.")
                            .arg(QDir::toNativeSeparators(move.first)));
        }
        moved.append(false);
    }
    for (int i = 0; i < m_contents.commit.moves.size(); ++i) {
        const auto &move = m_contents.commit.moves.at(i);
        if (moved.at(i))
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
    removeStagingLeftovers(m_target, m_contents.begin.stagedFiles, m_contents);
    discardKeptFiles(RunJournal::keptFolderFor(m_dataFile));
}

void Recovery::finishPurge()
{
    removeWritersLeftovers();
    std::vector<Operation> keptForLast;
    QList<LumoUpdater::UpdateOperation *> foldersAbove;
    for (int index = 0; index < m_contents.purgeList.size(); ++index) {
        const auto it = m_contents.undone.constFind(index);
        if (it != m_contents.undone.constEnd() && it->phase != RunJournal::UndoPhase::Begin)
            continue;
        const QPair<QString, QString> &entry = m_contents.purgeList.at(index);
        Operation operation = makeOperation(entry.first, entry.second, *m_host);
        // Only once the target has gone, as in the run that was cut short.
        if (operation && m_contents.begin.removeTarget
            && RunTransaction::makesFoldersAboveTarget(operation.get())) {
            foldersAbove.append(operation.get());
            keptForLast.push_back(std::move(operation));
            continue;
        }
        if (operation && commandIsWhole(operation.get(), *m_host) && !operation->undoOperation())
            warnFailed(operation.get(), "undo");
        try {
            m_journal->undo(index, RunJournal::UndoPhase::Done, entry.first, QString());
        } catch (const Error &error) {
            qCWarning(lcInstallerInstallLog).noquote() << error.message();
        }
    }
    m_host->removeInstallationRemains(m_contents.begin, m_journal, foldersAbove);
}

// A journal acts with the rights of whoever recovers it (a step's command runs as that user):
// it is acted on only where it, and the folder of what its run kept aside, are root's or the
// installation's owner's (or this process's user's), and no one else may change them.
void refuseForeignJournal(
    const QString &folder, const QString &journalPath, const QString &keptFolder)
{
    struct stat installation;
    if (::stat(QFile::encodeName(folder).constData(), &installation) != 0)
        return;
    for (const QString &path : { journalPath, keptFolder }) {
        const QByteArray encoded = QFile::encodeName(path);
        struct stat status;
        if (::lstat(encoded.constData(), &status) != 0)
            continue;
        // Opened for its access list, which is read only from what was looked at: one that
        // cannot be opened (a link in its place among them), or was swapped since, is not
        // acted on either.
        FileDescriptor file(
            ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        int error = file.isValid() ? 0 : errno;
        struct stat opened;
        if (file.isValid()) {
            if (::fstat(file.get(), &opened) != 0)
                error = errno;
            else if (opened.st_dev != status.st_dev || opened.st_ino != status.st_ino)
                error = EAGAIN;
        }
        if (status.st_uid != 0 && status.st_uid != installation.st_uid
            && status.st_uid != ::geteuid()) {
            throw Error(translated("Cannot finish the interrupted run in %1: %2 belongs to user "
                                   "id %3, who does not own the installation. It was not acted "
                                   "on; nothing was changed.")
                            .arg(QDir::toNativeSeparators(folder), QDir::toNativeSeparators(path))
                            .arg(status.st_uid));
        }
        if (error != 0) {
            throw Error(translated("Cannot finish the interrupted run in %1: %2 cannot be "
                                   "examined: %3. It was not acted on; nothing was changed.")
                            .arg(QDir::toNativeSeparators(folder), QDir::toNativeSeparators(path),
                                systemErrorText(error)));
        }
        if (TrustedPath::writableByOthers(file.get(), status, status.st_uid)) {
            throw Error(translated("Cannot finish the interrupted run in %1: %2 can be changed by "
                                   "users other than its owner (mode %3). It was not acted on; "
                                   "nothing was changed.")
                            .arg(QDir::toNativeSeparators(folder), QDir::toNativeSeparators(path))
                            .arg(uint(status.st_mode & 07777), 4, 8, QLatin1Char('0')));
        }
    }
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
    ~RelocationTarget() { Platform::setRelocationTarget(m_default ? QString() : m_previous); }

private:
    QString m_previous;
    bool m_default;
};

} // namespace

RunRecovery::Outcome RunRecovery::recover(
    const QString &target, const QString &dataFile, const std::function<void(bool)> &holdRights)
{
    const QString journalPath = RunJournal::pathFor(dataFile);
    if (!entryExists(journalPath))
        return Outcome::NothingToDo;
    const QString folder = QDir::cleanPath(QDir(target).absolutePath());
    refuseForeignJournal(folder, journalPath, RunJournal::keptFolderFor(dataFile));
    RunJournal::Contents contents = RunJournal::read(journalPath, folder, dataFile);
    // Only on the installation it was written for, and only with what it kept aside where it
    // needs that; otherwise nothing is changed.
    JournalState::refuseUnlessCurrent(contents, journalPath, dataFile);
    const bool keptIsRuns
        = JournalState::keptFolderIsRuns(contents, RunJournal::keptFolderFor(dataFile));
    JournalState::refuseWithoutKeptFolder(
        contents, journalPath, RunJournal::keptFolderFor(dataFile), keptIsRuns);
    if (!keptIsRuns) {
        // Nothing of the installed version was undone yet: what the folder holds is not this
        // run's to put back (nor to remove).
        contents.keptTree.clear();
        contents.keptOutside.clear();
    }

    const bool purge = contents.begin.kind == RunJournal::Kind::Purge;
    if (purge && !contents.purgeListRecorded) {
        // Killed before its list of undos reached the disk, the removal had undone nothing: the
        // record still names every operation, and the installation stays whole. Finishing it
        // from an empty list would take the folder and leave all it changed elsewhere.
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Found the journal %1 of a removal that was stopped before it "
                              "changed anything; the installation in %2 is kept as it is.")
                   .arg(QDir::toNativeSeparators(journalPath), QDir::toNativeSeparators(folder));
        RunJournal::openForAppend(journalPath, contents.wholeSize)->remove();
        return Outcome::Recovered;
    }
    qCWarning(lcInstallerInstallLog).noquote()
        << QStringLiteral("Found the journal %1 of a run that did not end; %2 it first.")
               .arg(QDir::toNativeSeparators(journalPath),
                   purge || contents.commit.present ? QStringLiteral("finishing")
                                                    : QStringLiteral("undoing"));
    std::unique_ptr<RunJournal> journal
        = RunJournal::openForAppend(journalPath, contents.wholeSize);
    // On a full disk as well, each step is noted as it is done, or none is begun.
    journal->takeRoomForRecovery(contents);
    const RelocationTarget relocation(folder);
    Recovery recovery(contents, journal.get(), folder, dataFile, keptIsRuns, holdRights);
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
    // A purge that was finished leaves nothing to work on, whatever the folder's name leads to
    // now.
    return purge || !entryExists(folder) ? Outcome::Removed : Outcome::Recovered;
}

bool RunRecovery::adoptKeptJournal(const QString &target, const QString &dataFile)
{
    const QString journalPath = RunJournal::pathFor(dataFile);
    const QString keptFolder = RunJournal::keptFolderFor(dataFile);
    const QString second = RunJournal::keptJournalIn(keptFolder);
    const auto unusable = [&](const QString &reason) {
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("The journal %1 of an interrupted run is gone, and its copy in "
                              "%2 cannot be used: %3")
                   .arg(QDir::toNativeSeparators(journalPath), QDir::toNativeSeparators(keptFolder),
                       reason);
        return false;
    };
    struct stat status;
    try {
        if (entryExists(journalPath) || !entryExists(second, &status))
            return false;
    } catch (const Error &error) {
        // Neither name can be examined (a link loop on the way, a folder that cannot be read):
        // the journal is not taken from there, and the recovery that follows reports what it
        // finds.
        return unusable(error.message());
    }
    // The kept folder itself is no link, and it and the file are this user's own, which no
    // other user can write.
    struct stat folder;
    if (::lstat(QFile::encodeName(keptFolder).constData(), &folder) != 0 || !S_ISDIR(folder.st_mode)
        || folder.st_uid != ::geteuid() || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0
        || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()
        || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return false;
    }
    const QString installation = QDir::cleanPath(QDir(target).absolutePath());
    try {
        RunJournal::read(second, installation, QDir::cleanPath(dataFile));
    } catch (const Error &error) {
        return unusable(error.message());
    }
    // A second name of the same file, never over one that appeared meanwhile.
    if (::link(QFile::encodeName(second).constData(), QFile::encodeName(journalPath).constData())
        != 0) {
        qCWarning(lcInstallerInstallLog).noquote()
            << QStringLiteral("Cannot give the journal of the interrupted run in %1 its name %2 "
                              "again: %3")
                   .arg(QDir::toNativeSeparators(installation),
                       QDir::toNativeSeparators(journalPath), systemErrorText());
        return false;
    }
    syncFolderOf(journalPath);
    qCWarning(lcInstallerInstallLog).noquote()
        << QStringLiteral("The journal %1 of an interrupted run was removed, but the folder %2 of "
                          "the files that run kept aside holds it too: it has its name again, "
                          "and the run is finished from it.")
               .arg(QDir::toNativeSeparators(journalPath), QDir::toNativeSeparators(keptFolder));
    return true;
}

bool RunRecovery::mayRemoveInstallation(const QString &target, const QString &dataFile)
{
    const QString journalPath = RunJournal::pathFor(dataFile);
    if (!entryExists(journalPath))
        return false;
    const QString folder = QDir::cleanPath(QDir(target).absolutePath());
    try {
        const RunJournal::Contents contents
            = RunJournal::read(journalPath, folder, QDir::cleanPath(dataFile));
        return contents.begin.kind == RunJournal::Kind::Purge;
    } catch (const Error &) {
        // One this process may not read (the server's) may be a purge's; a damaged one the
        // recovery refuses, changing nothing.
        return true;
    }
}

bool RunRecovery::needsServer(const QString &dataFile)
{
    // Root reads and changes everything itself.
    if (::geteuid() == 0)
        return false;
    const QString journalPath = RunJournal::pathFor(dataFile);
    struct stat status;
    if (!entryExists(journalPath, &status))
        return false;
    // Another user's journal (in a folder users share) names what that user chose: root does not
    // act on it for us, nor do we on our own.
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
        throw Error(translated("Cannot finish the interrupted run in %1: its journal %2 belongs "
                               "to another user, who must start the tool to finish it. Nothing "
                               "was changed.")
                        .arg(QDir::toNativeSeparators(QFileInfo(dataFile).absolutePath()),
                            QDir::toNativeSeparators(journalPath)));
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(journalPath).absolutePath());
    return status.st_uid != ::geteuid() || ::access(folder.constData(), W_OK) != 0;
}

bool RunRecovery::needsRightsToPutBack(const QString &target, const QString &dataFile)
{
    if (::geteuid() == 0 || needsServer(dataFile))
        return false;
    // Our own journal, of a run that kept aside what an elevated step changed where only root
    // may write. A journal that cannot be read is reported by the recovery itself.
    const QString journalPath = RunJournal::pathFor(dataFile);
    if (!entryExists(journalPath))
        return false;
    RunJournal::Contents contents;
    try {
        contents = RunJournal::read(
            journalPath, QDir::cleanPath(QDir(target).absolutePath()), QDir::cleanPath(dataFile));
        // One the recovery refuses asks for no rights first.
        JournalState::refuseUnlessCurrent(contents, journalPath, QDir::cleanPath(dataFile));
    } catch (const Error &) {
        return false;
    }
    // A run that committed, or a purge, puts nothing back.
    if (contents.commit.present || contents.begin.kind == RunJournal::Kind::Purge)
        return false;
    if (std::any_of(contents.keptOutside.cbegin(), contents.keptOutside.cend(),
            KeptFiles::needsRightsToPutBack)) {
        return true;
    }
    // A program of the installed version that asked for rights runs again with them.
    const std::unique_ptr<RecoveryHost> host = RecoveryHost::make();
    for (const RunJournal::Undo &entry : contents.undone) {
        if (entry.phase == RunJournal::UndoPhase::Reperformed
            || entry.name != QLatin1String("Execute")) {
            continue;
        }
        const Operation operation = makeOperation(entry.name, entry.xml, *host);
        if (operation && operation->value(QStringLiteral("admin")).toBool())
            return true;
    }
    return false;
}

RunRecovery::Outcome RunRecovery::recoverThroughServer(
    const QString &target, const QString &dataFile)
{
    const QString folder = QDir::cleanPath(QDir(target).absolutePath());
    int outcome = -1;
    QString errorString;
    if (!Nuvex::recoverThroughServer(folder, QDir::cleanPath(dataFile), &outcome, &errorString)) {
        throw Error(translated("Cannot finish the interrupted run in %1: the privileged server "
                               "cannot be reached.")
                        .arg(QDir::toNativeSeparators(folder)));
    }
    if (!errorString.isEmpty())
        throw Error(errorString);
    if (outcome < int(Outcome::NothingToDo) || outcome > int(Outcome::Removed)) {
        throw Error(translated("Cannot finish the interrupted run in %1: the privileged server "
                               "gave no outcome.")
                        .arg(QDir::toNativeSeparators(folder)));
    }
    qCWarning(lcInstallerInstallLog).noquote()
        << QStringLiteral("The interrupted run in %1 was brought to a consistent state by the "
                          "privileged server.")
               .arg(QDir::toNativeSeparators(folder));
    return Outcome(outcome);
}

namespace {

// The privileged channel of a start without a core (the maintenance tool before it reads its
// data file), made and ended for the recovery alone; the run's own channel comes later, with the
// core, under names of its own.
class OwnChannel
{
public:
    explicit OwnChannel(const QString &target)
    {
        RemoteClient &client = RemoteClient::instance();
        client.init(QUuid::createUuid().toString(), QUuid::createUuid().toString(),
            Protocol::Mode::Production, Protocol::StartAs::Administrator);
        // Nothing of the configuration is read yet: no command is offered to run by hand.
        client.setAuthorizationFallbackDisabled(true);
        client.setActive(true);
        if (!client.isActive()) {
            end();
            throw Error(translated("Cannot finish the interrupted run in %1: administrator "
                                   "rights could not be had.")
                            .arg(QDir::toNativeSeparators(target)));
        }
    }
    ~OwnChannel() { end(); }

private:
    static void end()
    {
        RemoteClient::instance().setActive(false);
        RemoteClient::destroy();
    }
};

} // namespace

RunRecovery::Outcome RunRecovery::recoverWithOwnRights(
    const QString &target, const QString &dataFile)
{
    const OwnChannel channel(target);
    return recoverThroughServer(target, dataFile);
}

RunRecovery::Outcome RunRecovery::recoverWithRightsToPutBack(
    const QString &target, const QString &dataFile)
{
    // Asked once before anything changes; then held only while the files that need them go back.
    const OwnChannel channel(target);
    RemoteClient::instance().setActive(false);
    return recover(target, dataFile, [](bool hold) { RemoteClient::instance().setActive(hold); });
}

void RunRecovery::removePurgeLeftovers(const QString &target, const QString &dataFile)
{
    if (target.isEmpty() || dataFile.isEmpty())
        return;
    const QString folder = QDir::cleanPath(QDir(target).absolutePath());
    const QString parent = QFileInfo(folder).absolutePath();
    const QString prefix = QFileInfo(folder).fileName() + QLatin1String(".removed-");
    const QString journalName = QFileInfo(RunJournal::pathFor(dataFile)).fileName();
    // The suffix a purge gives: a random number in base 36.
    static const QRegularExpression suffix(QStringLiteral("^[0-9a-z]{1,13}$"));
    // Everything is reached through held folders: the parent may be one that others write (a
    // root's run in a shared folder), and a folder swapped for a link between a check and a
    // removal must not lead the removal elsewhere. Root walks to the parent as the server does.
    FileDescriptor above;
    if (::geteuid() == 0) {
        HeldPath held;
        if (!holdPath(QFile::encodeName(folder), false, false, &held))
            return;
        above = std::move(held.folder);
    } else {
        above = FileDescriptor(
            ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    QList<QByteArray> names;
    if (!above.isValid() || !directoryNames(above.get(), &names))
        return;
    for (const QByteArray &encodedName : qAsConst(names)) {
        const QString name = QFile::decodeName(encodedName);
        if (!name.startsWith(prefix) || !suffix.match(name.mid(prefix.size())).hasMatch())
            continue;
        const QString aside = parent + QLatin1Char('/') + name;
        const FileDescriptor held(openDirectoryNoFollow(above.get(), encodedName.constData()));
        struct stat status;
        if (!held.isValid() || ::fstat(held.get(), &status) != 0 || status.st_uid != ::geteuid())
            continue;
        QList<QByteArray> entries;
        if (!directoryNames(held.get(), &entries))
            continue;
        // Its entries are read through the held folder, whatever its name leads to by now.
        const QString inside = QStringLiteral("/proc/self/fd/%1/").arg(held.get());
        // Empty: the purge was cut short between its journal and the folder.
        bool ours = entries.isEmpty();
        const QByteArray encodedJournal = QFile::encodeName(journalName);
        if (entries.contains(encodedJournal) && RunJournal::isJournal(inside + journalName)) {
            try {
                const RunJournal::Contents contents
                    = RunJournal::read(inside + journalName, folder, dataFile);
                ours = contents.begin.kind == RunJournal::Kind::Purge;
            } catch (const Error &) {
                ours = false;
            }
            // The run's lock file beside them, which only the run's own lock made.
            const QByteArray encodedLock = QFile::encodeName(
                QFileInfo(journalName).completeBaseName() + QLatin1String(".lock"));
            for (const QByteArray &entry : qAsConst(entries)) {
                if (!ours || entry == encodedJournal)
                    continue;
                struct stat lockStatus;
                if (entry == encodedLock
                    && ::fstatat(held.get(), entry.constData(), &lockStatus, AT_SYMLINK_NOFOLLOW)
                        == 0
                    && S_ISREG(lockStatus.st_mode)) {
                    continue;
                }
                struct stat entryStatus;
                try {
                    ours = ::fstatat(
                               held.get(), entry.constData(), &entryStatus, AT_SYMLINK_NOFOLLOW)
                            == 0
                        && S_ISREG(entryStatus.st_mode)
                        && !Platform::dataFileFor(inside + QFile::decodeName(entry)).isEmpty();
                } catch (const Error &) {
                    ours = false;
                }
            }
        }
        if (!ours) {
            qCInfo(lcInstallerInstallLog).noquote()
                << QStringLiteral("Not removing %1: it is no leftover of a removal of %2.")
                       .arg(QDir::toNativeSeparators(aside), QDir::toNativeSeparators(folder));
            continue;
        }
        for (const QByteArray &entry : qAsConst(entries)) {
            if (entry != encodedJournal)
                ::unlinkat(held.get(), entry.constData(), 0);
        }
        ::unlinkat(held.get(), encodedJournal.constData(), 0);
        // The folder goes by its name only while that still names the folder held.
        struct stat named;
        if (::fstatat(above.get(), encodedName.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && named.st_dev == status.st_dev && named.st_ino == status.st_ino
            && ::unlinkat(above.get(), encodedName.constData(), AT_REMOVEDIR) == 0) {
            qCInfo(lcInstallerInstallLog).noquote()
                << QStringLiteral("Removed %1, left by a removal of %2 that was cut short.")
                       .arg(QDir::toNativeSeparators(aside), QDir::toNativeSeparators(folder));
        }
    }
}

} // namespace Nuvex
