/*
 * Declares an update operation that is also a QObject, so that it can offer a progress signal
 * beside the usual backup, perform, undo and test steps.
 */
#pragma once

#include "lumotools/operations/updateoperation.h"

#include <QObject>

namespace Nuvex {

class MinimumProgressOperation : public QObject, public LumoUpdater::UpdateOperation
{
    Q_OBJECT

public:
    explicit MinimumProgressOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

signals:
    void progressChanged(double progress);
};

} // namespace Nuvex
