#pragma once

#include "lumotools/operations/updateoperation.h"

#include <QObject>

namespace Nuvex {

class CopyDirectoryOperation : public QObject, public LumoUpdater::UpdateOperation
{
    Q_OBJECT

public:
    explicit CopyDirectoryOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

signals:
    void outputTextChanged(const QString &progress);
};

} // namespace Nuvex
