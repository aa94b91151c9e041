#pragma once

// The first thing a start does on an installation whose last run did not end (a kill, a power
// loss): it reads that run's journal and brings the installation to a consistent state. An
// uncommitted installation, update or removal is undone and what it kept aside put back; a
// committed one is finished (its staged files moved, components.xml written); a purge is
// finished. Only then is the data file read.

#include <QString>

#include <functional>

namespace Nuvex {

class RunRecovery
{
public:
    enum class Outcome {
        NothingToDo, // no journal
        Recovered, // the installation is as its record says
        Removed // a purge was finished: there is no installation any more
    };

    // For the installation in target with the data file dataFile (the caller holds the
    // installation's lock). Throws Error, having changed nothing, when the journal is damaged,
    // truncated or belongs to another installation; the text names the file. Throws Error too
    // when not everything kept aside could be put back (a full disk): the journal and the kept
    // files stay, with what was done noted, for a later start to finish. holdRights (when
    // given) holds administrator rights (true) and lets them go (false) around each step that
    // puts back what an elevated step changed where this process may not write.
    static Outcome recover(const QString &target, const QString &dataFile,
        const std::function<void(bool)> &holdRights = {});

    // When the journal of the data file is gone (removed or moved away by hand) while the folder
    // of what its run kept aside is there, holding the journal under a second name: gives that
    // file its name again, so that the start finishes or undoes the run from it as after a kill.
    // Only a plain file of this user that reads as a journal of this installation is taken;
    // true when one was. Without it, a run that would change the installation refuses to
    // while the kept files are there (see RunTransaction).
    static bool adoptKeptJournal(const QString &target, const QString &dataFile);

    // Whether the recovery of the data file's journal may remove the installation, the tool
    // included: the journal is a purge's, or one this process cannot read (the server's).
    static bool mayRemoveInstallation(const QString &target, const QString &dataFile);
    // Whether the journal of the data file is the privileged server's: a run that held rights
    // wrote it there (it belongs to another user, or lies in a folder this process may not
    // write), so only the server can read it and undo or finish what the run did. Throws Error
    // for a journal of another user but root.
    static bool needsServer(const QString &dataFile);
    // Whether the journal is our own, but its run kept aside what an elevated step changed where
    // only root may write, or undid a program that asked for rights: recover() then needs
    // rights for those alone (the rest of the installation is the user's, and stays so). Throws
    // as needsServer() does.
    static bool needsRightsToPutBack(const QString &target, const QString &dataFile);
    // recover() done by the privileged server, whose channel the caller has made active; throws
    // Error as recover() does, and when the server cannot be reached.
    static Outcome recoverThroughServer(const QString &target, const QString &dataFile);
    // The same for a start without a core (the maintenance tool before it reads its data file):
    // the privileged channel is made and ended for the recovery alone. Throws Error, also when
    // no rights can be had.
    static Outcome recoverWithOwnRights(const QString &target, const QString &dataFile);
    // recover() with rights from a channel of its own, as recoverWithOwnRights() makes, for
    // what needsRightsToPutBack() names. Throws Error, also when no rights can be had.
    static Outcome recoverWithRightsToPutBack(const QString &target, const QString &dataFile);
    // Removes what a purge of the installation in target (with the data file dataFile) left
    // beside it when it was cut short at its very end: the folder "<target>.removed-<suffix>"
    // that it moved the target to, holding only its purge journal (which goes last), the
    // maintenance tool and its lock file, or nothing. Any other folder of that name (another
    // user's, a link, one holding more or another journal) stays.
    static void removePurgeLeftovers(const QString &target, const QString &dataFile);
};

} // namespace Nuvex
