/*
 * Declares the step that removes a single directory and, on undo, recreates it if the step had
 * really removed it.
 */
#pragma once

#include "updateoperation.h"

namespace LumoUpdater {

class RmdirOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(LumoUpdater::RmdirOperation)

public:
    explicit RmdirOperation(Nuvex::PackageManagerCore *core = nullptr);
    ~RmdirOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace LumoUpdater
