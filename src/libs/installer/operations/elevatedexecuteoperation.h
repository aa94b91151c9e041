#pragma once

#include "lumotools/operations/updateoperation.h"

#include <QObject>

namespace Nuvex {

// "Execute": runs a program as an installation step and, on undo, the command that follows
// "UNDOEXECUTE" in its arguments. Programs get a program path and an argument list and never
// pass through a shell. Variables are substituted each time a command runs, not when the
// operation is made, so an undo sees the values current at that moment.
class ElevatedExecuteOperation : public QObject, public LumoUpdater::UpdateOperation
{
    Q_OBJECT

public:
    explicit ElevatedExecuteOperation(PackageManagerCore *core);
    ~ElevatedExecuteOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

public slots:
    void cancelOperation();

signals:
    void cancelProcess();
    void outputTextChanged(const QString &text);

private slots:
    void readProcessOutput();

private:
    Q_DISABLE_COPY(ElevatedExecuteOperation)
    class Private;
    Private *const d;
};

} // namespace Nuvex
