/*
 * Declares the operation that replaces text in a file, literally or by regular expression; its
 * undo does not restore the file.
 */
#pragma once

#include "lumotools/operations/updateoperation.h"

namespace Nuvex {

class ReplaceOperation : public LumoUpdater::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Nuvex::ReplaceOperation)

public:
    explicit ReplaceOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Nuvex
