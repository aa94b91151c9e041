#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace Nuvex {

// Folders that an undo leaves because they hold what the run did not put there: a folder the
// run made is the user's too once the user keeps something in it. Each is named in the
// installation log once, with what it holds; a folder that holds nothing but folders kept
// already is not named again, so a file of the user's deep in a tree is reported at its own
// folder only.
class KeptFolders
{
public:
    // To be asked after the removal of a folder the run made failed. True when the folder stays
    // rightly: it holds entries (now named in the log), a file system is mounted on it, or no
    // folder is there any more. False for an empty folder that could not be removed: that is a
    // failure of the undo. Entries named in ours (clean paths) are the run's own, whose failure
    // the undo tells itself: they are not named here.
    bool keep(const QString &folder, const QSet<QString> &ours = QSet<QString>());

    // Names the folder in the installation log as kept for the reason ("it holds what ..."),
    // with the entries it holds (the first twenty, then their count), or the reason alone.
    static void log(const QString &folder, const QString &reason, QStringList entries);

private:
    QSet<QString> m_kept;
};

} // namespace Nuvex
