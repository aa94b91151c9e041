#pragma once

#include "lumotools/operations/updateoperation.h"

namespace Nuvex {

// "EnvironmentVariable": sets a variable for the programs that "Execute" starts later. Only the
// installer's own store of overrides changes; the system and the user's settings stay as they are.
class EnvironmentVariableOperation : public LumoUpdater::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Nuvex::EnvironmentVariableOperation)

public:
    explicit EnvironmentVariableOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Nuvex
