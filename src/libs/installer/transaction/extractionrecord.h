#pragma once

// What a run's transaction needs to know of an operation that unpacks an archive and records
// what it wrote (the "Extract" operation): its undo removes exactly what the record lists, so
// the record, not the operation's arguments, says what an undo changes and what a step cut
// short may have left. The operation implements it; the transaction asks it through this.

#include <QString>
#include <QStringList>

namespace Nuvex {

class ExtractionRecord
{
public:
    virtual ~ExtractionRecord() = default;

    // What undo would remove now: the paths the record lists, and the record itself when the
    // list is kept in one (read quietly; a record that cannot be read names nothing).
    virtual QStringList pathsForUndo() = 0;
    // The folder below the installation's "installerResources" that holds every record an
    // extraction for the component writes, relative to it.
    virtual QString recordsFolderFor(const QString &component) const = 0;
};

} // namespace Nuvex
