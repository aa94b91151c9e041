#pragma once

#include "lumotools/operations/updateoperation.h"

#include <QObject>

namespace Nuvex {

// "FakeStopProcessForUpdate": does nothing when performed. Its undo fails for as long as one of
// the named programs runs, so that an update or removal asks the user to close them first.
class FakeStopProcessForUpdateOperation : public QObject, public LumoUpdater::UpdateOperation
{
    Q_OBJECT

public:
    explicit FakeStopProcessForUpdateOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

private:
    Q_DISABLE_COPY(FakeStopProcessForUpdateOperation)
};

} // namespace Nuvex
