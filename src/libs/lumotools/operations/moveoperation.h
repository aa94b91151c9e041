#pragma once

#include "updateoperation.h"

namespace LumoUpdater {

class MoveOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(LumoUpdater::MoveOperation)

public:
    explicit MoveOperation(Nuvex::PackageManagerCore *core = nullptr);
    ~MoveOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

    bool fromXml(const QString &xml) override;
    bool fromXml(const QDomDocument &doc) override;

protected:
    StoredForm recordForm() const override;
    bool readKeepsValue(const QString &key) const override;

private:
    // Takes a failed perform back at the destination: removes what it copied there (when copied)
    // and renames the destination's backup back in place.
    void putBackDestination(bool copied);
};

} // namespace LumoUpdater
