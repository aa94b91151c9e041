/*
 * Declares an update step that overrides not only the backup, perform, undo and test calls but
 * also both XML readers and the two hooks concerned with its stored record.
 */
#pragma once

#include "updateoperation.h"

namespace LumoUpdater {

class DeleteOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(LumoUpdater::DeleteOperation)

public:
    explicit DeleteOperation(Nuvex::PackageManagerCore *core = nullptr);
    ~DeleteOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

    bool fromXml(const QString &xml) override;
    bool fromXml(const QDomDocument &doc) override;

protected:
    StoredForm recordForm() const override;
    bool readKeepsValue(const QString &key) const override;
};

} // namespace LumoUpdater
