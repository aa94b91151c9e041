#pragma once

// What the recovery of an interrupted run asks of the layer that runs operations: something for
// the journal's operations to act for, as they do in a run (the run's values, its status), and
// the end of a removal of everything. The core fills it in; the recovery knows no core.

#include "runjournal.h"

#include <QList>
#include <QString>

#include <memory>

namespace LumoUpdater {
class UpdateOperation;
}

namespace Nuvex {

class RecoveryHost
{
public:
    virtual ~RecoveryHost() = default;

    // Operations ask for the installation's folder, as they do in a run.
    virtual void setTargetDir(const QString &target) = 0;
    // The operation of that name acting for this host, the caller's; nullptr for a name the
    // factory does not know.
    virtual LumoUpdater::UpdateOperation *createOperation(const QString &name) = 0;
    // Whether the run's values hold name: a command that names another is not run.
    virtual bool containsValue(const QString &name) const = 0;
    // The operations undo as after a failed run, without the extra undo work their creators
    // asked for.
    virtual void setFailed() = 0;
    // The end of a removal of everything (see RunJournal::Kind::Purge): what the undo left in
    // the folder (when it goes), the tool, components.xml, the journal last, then the folder
    // and the folders above it that foldersAbove made.
    virtual void removeInstallationRemains(const RunJournal::Begin &begin, RunJournal *journal,
        const QList<LumoUpdater::UpdateOperation *> &foldersAbove)
        = 0;

    using Factory = std::unique_ptr<RecoveryHost> (*)();
    // Set once by the layer that runs operations, before the first recovery.
    static void install(Factory factory);
    // A host of the installed kind; throws Error when none is installed.
    static std::unique_ptr<RecoveryHost> make();
};

} // namespace Nuvex
