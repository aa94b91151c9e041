/*
 * Declares the installer step that creates a link from its two arguments and removes it on undo;
 * backup does nothing.
 */
#pragma once

#include "lumotools/operations/updateoperation.h"

namespace Nuvex {

class CreateLinkOperation : public LumoUpdater::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Nuvex::CreateLinkOperation)

public:
    explicit CreateLinkOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Nuvex
