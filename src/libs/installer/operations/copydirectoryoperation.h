#pragma once

#include "lumotools/operations/updateoperation.h"

#include <QObject>
#include <QPair>
#include <QVector>

namespace Nuvex {

class CopyDirectoryOperation : public QObject, public LumoUpdater::UpdateOperation
{
    Q_OBJECT

public:
    explicit CopyDirectoryOperation(PackageManagerCore *core = nullptr);
    ~CopyDirectoryOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

signals:
    void outputTextChanged(const QString &progress);

private:
    // What an overwriting copy moved aside, destination and backup, oldest first: undo puts it
    // back. Kept with this object only, as the backups of the other copying operations are.
    QVector<QPair<QString, QString>> m_overwritten;
};

} // namespace Nuvex
