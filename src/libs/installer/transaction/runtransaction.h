#pragma once

// A run that changes an installation, as a transaction: the journal written ahead of every
// change (see RunJournal), what an undo may change kept aside until the run commits (see
// KeptFiles), and the commit that writes the data file and components.xml together. The next
// start finishes or undoes a run that did not end (see RunRecovery).

#include <QString>
#include <QStringList>

namespace LumoUpdater {
class UpdateOperation;
}

namespace Nuvex {

class RunTransaction
{
public:
    // -- what the operations of a run name, as the journal, the undo footprint and the
    // recovery read it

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
};

} // namespace Nuvex
