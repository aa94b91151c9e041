/*
 * Declares the operation that replaces lines beginning with a search string in a text file, with
 * an undo that does nothing.
 */
#pragma once

#include "lumotools/operations/updateoperation.h"

namespace Nuvex {

class LineReplaceOperation : public LumoUpdater::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Nuvex::LineReplaceOperation)

public:
    explicit LineReplaceOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Nuvex
