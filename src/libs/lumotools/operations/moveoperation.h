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

    QDomDocument toXml() const override;
    using UpdateOperation::fromXml;
    bool fromXml(const QDomDocument &doc) override;
};

} // namespace LumoUpdater
