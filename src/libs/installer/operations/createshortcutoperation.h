#pragma once

#include "lumotools/operations/updateoperation.h"

namespace Nuvex {

// "CreateShortcut": prepares the place of a link to an installed program. The link file itself is
// a platform service that writes nothing here; the operation creates the folders the link
// location needs, clears an old file from it, and removes what it created on undo.
class CreateShortcutOperation : public LumoUpdater::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Nuvex::CreateShortcutOperation)

public:
    explicit CreateShortcutOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

    // Takes the optional "key=value" arguments out of the argument list, once per object.
    void ensureOptionalArgumentsRead();

private:
    bool m_optionalArgumentsRead = false;
    QString m_iconId;
    QString m_iconPath;
    QString m_workingDirectory;
    QString m_description;
};

} // namespace Nuvex
