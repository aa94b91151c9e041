#pragma once

#include "lumotools/operations/updateoperation.h"

#include <QObject>

namespace Nuvex {

// "RegisterFileType": file-type registration exists on another platform only; both steps fail
// with one fixed message, so a package that relies on it learns so.
class RegisterFileTypeOperation : public QObject, public LumoUpdater::UpdateOperation
{
    Q_OBJECT

public:
    explicit RegisterFileTypeOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

private:
    Q_DISABLE_COPY(RegisterFileTypeOperation)
};

} // namespace Nuvex
