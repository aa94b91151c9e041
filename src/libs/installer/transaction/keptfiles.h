#pragma once

// What an update's undo of the installed version removes or changes, kept aside until the run
// commits and put back when it does not. Inside the installation folder the entries the undo
// names (or, where it cannot name them, the whole tree) are kept as hard links in a folder of
// their own on the same file system (a deletion or a replacement by rename leaves the kept link
// as it was); a file that an undo may rewrite in place, one in a folder of the installation that
// is another file system mounted there, and anything outside the folder, is kept as a copy (with
// its mode, times and, for root, owner; a link as a link). Walks go by descriptors, never through
// a link, as the extraction's target directory does.
// What the keeping functions make is noted in a DurableWrites (written, when given): the folders
// of the tree whose entries they changed, and each copy, for the caller to make durable before
// the undo changes what they keep. A call that the privileged server does for this process
// makes what the server wrote durable there, before it answers.

#include "runjournal.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace Nuvex {

class DurableWrites;

namespace KeptFiles {

// Keeps every entry below target in tree (which must not exist yet): folders made anew with
// their modes, everything else hard-linked (copied where a link cannot be made, as on another
// file system). Top-level names of target listed in excluded are left out. Throws Error naming
// the entry that could not be kept.
void keepTree(const QString &target, const QString &tree, const QStringList &excluded,
    DurableWrites *written = nullptr);

// Keeps only the entries that parts name (paths relative to target, "/"-separated) in tree,
// which is made when it does not exist yet: the folders on the way made anew with their modes, a
// file or link hard-linked (copied where a link cannot be made), a folder as the folder alone or,
// when its part ends in "/", with everything below it. An entry kept already stays as it is, so
// that parts may overlap. What does not exist or lies behind a link on its way is not kept; a
// part with "." or ".." in it names nothing. Throws Error naming the entry that could not be
// kept.
void keepEntries(const QString &target, const QString &tree, const QStringList &parts,
    DurableWrites *written = nullptr);

// The entry at path, below target, is kept in tree as a copy of its own from now on, so that
// a rewrite in place does not reach the kept version. Nothing happens when tree holds no entry
// there. Throws Error.
void keepAsCopy(const QString &target, const QString &tree, const QString &path,
    DurableWrites *written = nullptr);

// Whether this process may change the entry at path: the nearest existing folder on its way (the
// entry itself, when it is a folder) may be written. A run that keeps or puts back what it may not
// change needs administrator rights for it.
bool changeableHere(const QString &path);
// Whether this process may read the file at path (true where there is no regular file).
bool readableHere(const QString &path);
// Whether putting back the kept entry needs rights this process does not hold: its path, or
// its kept copy, lies where only root may change or read it.
bool needsRightsToPutBack(const RunJournal::Kept &entry);

// Copies the file (or link) at path to copy; throws Error.
void keepCopy(const QString &path, const QString &copy, DurableWrites *written = nullptr);

// Puts back what tree holds into target: a missing or replaced entry gets its kept version (a
// copy of it on another file system, whole before it takes the name), a missing folder is made
// again. What is in the way of a kept entry and cannot be replaced is
// named in a warning and left. Returns whether everything was put back.
bool restoreTree(const QString &tree, const QString &target);

// Makes again the folders that tree holds and target misses, and nothing else: what programs
// run again by a rollback find before the kept files come back. Returns whether all were made.
bool restoreFolders(const QString &tree, const QString &target);

// Puts the copy back at path, replacing what is there in one step; false with a warning when
// that is not possible. A file with other names (hard links) gets the copy's bytes in place,
// so that every name keeps showing one file; space for them is taken before a byte changes.
bool restoreCopy(const QString &copy, const QString &path);

// Puts back everything an undo of the installed version changed, kept in tree (empty: none)
// and as the copies of outside; reperform runs the installed version's programs again in
// between. holdRights (when given) is asked to hold administrator rights (true) and to let them
// go (false) around each step that puts back what this process may not change, and around
// nothing else: the programs run as they did, with the rights they had. Returns whether every
// kept entry was put back.
bool putBack(const QString &tree, const QString &target, const QList<RunJournal::Kept> &outside,
    const std::function<void()> &reperform, const std::function<void(bool)> &holdRights = {});

// Removes folder and everything kept in it, the second name of its run's journal first: a
// folder that cannot be removed whole then names no run.
void discard(const QString &folder);

// What a folder of kept files holds that the installation in target does not: the paths in
// target of the files (and folders) kept in its tree whose entry there is missing or another
// (neither the kept file itself nor one with its bytes, mode and owner); the tree when it cannot
// be read. The copies of files from outside the installation, whose places
// only the journal names, in outsideCopies.
QStringList differingFromKept(
    const QString &keptFolder, const QString &target, QStringList *outsideCopies);

// Removes a file, link or empty folder that a run made and does not keep; a folder that is not
// empty holds what is not the run's and stays.
void removeCreated(const QString &path);

// The paths below folder, relative to it, folders with a trailing "/"; sorted. With a relative
// part, only that entry of folder and what lies below it.
QStringList listing(const QString &folder, const QString &part = QString());

// Removes what is below folder (or only below its entry part) and not in listing (as listing()
// gave it before), and that mayRemove accepts: files first, then the folders left empty,
// deepest first.
void removeAddedSince(const QString &folder, const QStringList &listing,
    const std::function<bool(const QString &)> &mayRemove, const QString &part = QString());

} // namespace KeptFiles
} // namespace Nuvex
