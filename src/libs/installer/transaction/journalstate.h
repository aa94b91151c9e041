#pragma once

// Whether the journal of an interrupted run applies to the installation as it is now. A journal
// says what to undo or finish on the installation it was written for; acted on after the
// installation has moved on (a later run committed, or the journal was put back from where a
// user kept it), it would undo what is installed now. So each journal names the state its run
// began from (RunJournal::State: the data file, which every commit writes anew, and
// components.xml), and the folder of what the run kept aside carries the run's name
// (RunJournal::runId()). A start acts on a journal only while both still hold.

#include "runjournal.h"

#include <QByteArray>
#include <QString>

namespace Nuvex {

class DurableWrites;

namespace JournalState {

// Throws Error, naming the journal at journalPath, what is wrong and what the user can do
// without losing anything, when the journal of contents does not apply to the installation with
// the data file dataFile as it is now. Nothing is changed either way.
// - A run that did not commit never wrote the data file or components.xml: both must be as it
//   found them.
// - A run that committed: each as it found it, or as its commit makes it (the data file the one
//   the run moved there, components.xml the commit's).
// - A purge writes components.xml as it goes: its data file must be as it found it, or gone
//   where the purge had undone everything and was removing the folder.
// - A journal of an earlier version of this program names no state. A committed run of it is
//   finished as before (each of its moves is checked against its inode, so a later data file
//   is not overwritten); any other could be of an earlier run and is refused.
void refuseUnlessCurrent(
    const RunJournal::Contents &contents, const QString &journalPath, const QString &dataFile);

// Whether the folder keptFolder is the one that the run of contents kept its files in: it
// carries the run's name. Without a name (a journal of an earlier version names none; a removal
// of the folder cut short takes its name with it), where the journal needs nothing kept any
// more: it was made since the journal. Never, for a journal of an earlier version, a folder that
// carries a name: that version named none, so the folder is a later run's.
bool keptFolderIsRuns(const RunJournal::Contents &contents, const QString &keptFolder);

// Whether the run of contents, which did not commit, relies on what it kept aside: it had begun
// to undo the installed version, and has not yet put back everything it kept.
bool needsKeptFolder(const RunJournal::Contents &contents);

// Throws Error, naming the journal and the folder, when needsKeptFolder() and the kept folder
// is missing or is not the run's (keptIsRuns): undoing the run without its kept files would
// lose files of the installed version. Nothing is changed.
void refuseWithoutKeptFolder(const RunJournal::Contents &contents, const QString &journalPath,
    const QString &keptFolder, bool keptIsRuns);

// Gives the kept folder (made, still empty) the name of the run; throws Error. The journal
// names the folder only after this. The file that carries the name is noted in written (when
// given), for the caller to make durable.
void markKeptFolder(
    const QString &keptFolder, const QByteArray &runId, DurableWrites *written = nullptr);

} // namespace JournalState
} // namespace Nuvex
