/*
 * Declares the update operation that copies a file. The two fromXml() forms, recordForm() and
 * readKeepsValue() are overridden together, because the value that names the backup has to stay
 * out on writing and reading alike.
 */
#pragma once

#include "updateoperation.h"

namespace LumoUpdater {

class CopyOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(LumoUpdater::CopyOperation)

public:
    explicit CopyOperation(Nuvex::PackageManagerCore *core = nullptr);
    ~CopyOperation() override;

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
    QString sourcePath() const;
    QString destinationPath() const;
};

} // namespace LumoUpdater
