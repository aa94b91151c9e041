#pragma once

#include "lumotools/operations/updateoperation.h"

namespace Nuvex {

// "ConsumeOutput": runs a program as a plain child of the installer and keeps what it prints in
// a core variable, for scripts and later operations. Nothing is undone.
class ConsumeOutputOperation : public LumoUpdater::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Nuvex::ConsumeOutputOperation)

public:
    explicit ConsumeOutputOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Nuvex
