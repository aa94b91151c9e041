/*
 * Declares the operation that sets one key in a settings store, chosen by file or by organisation
 * and application, and can restore it.
 */
#pragma once

#include "lumotools/operations/updateoperation.h"

namespace Nuvex {

class GlobalSettingsOperation : public LumoUpdater::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Nuvex::GlobalSettingsOperation)

public:
    explicit GlobalSettingsOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Nuvex
