#pragma once

#include "lumotools/operations/updateoperation.h"

namespace Nuvex {

// "CreateDesktopEntry": writes an XDG desktop entry ("[Desktop Entry]" and the given lines) into
// the user's or the system's "applications" folder. An entry it replaces is copied aside first
// and put back on undo. Undo removes the entry only while it holds what this step wrote (another
// installation may have written its own under the same name since), and puts nothing back that
// starts a program which is no longer there.
class CreateDesktopEntryOperation : public LumoUpdater::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Nuvex::CreateDesktopEntryOperation)

public:
    explicit CreateDesktopEntryOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

    QString absoluteFileName();

private:
    void removeCreatedFolders();
    // The bytes perform writes for the arguments.
    QByteArray entryContent() const;
};

} // namespace Nuvex
