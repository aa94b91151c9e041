/*
 * Declares a step that creates a folder with its missing parents; backup runs first, recording the
 * topmost missing one for undo.
 */
#pragma once

#include "updateoperation.h"

namespace LumoUpdater {

class MkdirOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(LumoUpdater::MkdirOperation)

public:
    explicit MkdirOperation(Nuvex::PackageManagerCore *core = nullptr);
    ~MkdirOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace LumoUpdater
