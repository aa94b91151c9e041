#pragma once

#include "lumotools/operations/updateoperation.h"

namespace Nuvex {

// "SelfRestart": asks the maintenance tool to start itself again when it exits, for example
// after it has updated itself. Undo puts back whatever was asked before.
class SelfRestartOperation : public LumoUpdater::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Nuvex::SelfRestartOperation)

public:
    explicit SelfRestartOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Nuvex
