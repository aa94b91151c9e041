#pragma once

#include "lumotools/operations/updateoperation.h"

namespace Nuvex {

class QSettingsWrapper;

class SettingsOperation : public LumoUpdater::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Nuvex::SettingsOperation)

public:
    explicit SettingsOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

    bool fromXml(const QString &xml) override;
    bool fromXml(const QDomDocument &doc) override;

protected:
    StoredForm recordForm() const override;

private:
    // Whether the settings reached their file; otherwise the step's error says why.
    bool checkWritten(const QSettingsWrapper &settings);

    // The file could not be read before the step: the step fails with the reason.
    bool m_backupFailed = false;
};

} // namespace Nuvex
