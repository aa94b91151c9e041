/*
 * Declares the operation that writes stored license texts into the installation's Licenses folder
 * and deletes them again on undo.
 */
#pragma once

#include "lumotools/operations/updateoperation.h"

namespace Nuvex {

class LicenseOperation : public LumoUpdater::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Nuvex::LicenseOperation)

public:
    explicit LicenseOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Nuvex
