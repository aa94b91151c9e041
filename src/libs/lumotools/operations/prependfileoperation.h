/*
 * Declares a step taking a file path and a text, which writes the text ahead of the file's
 * existing content and supports undo.
 */
#pragma once

#include "updateoperation.h"

namespace LumoUpdater {

class PrependFileOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(LumoUpdater::PrependFileOperation)

public:
    explicit PrependFileOperation(Nuvex::PackageManagerCore *core = nullptr);
    ~PrependFileOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace LumoUpdater
