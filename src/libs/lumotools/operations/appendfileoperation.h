/*
 * Declares the update operation that adds text to the end of a file, with its backup, perform,
 * undo and test steps.
 */
#pragma once

#include "updateoperation.h"

namespace LumoUpdater {

class AppendFileOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(LumoUpdater::AppendFileOperation)

public:
    explicit AppendFileOperation(Nuvex::PackageManagerCore *core = nullptr);
    ~AppendFileOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace LumoUpdater
