#pragma once

#include "lumotools/operations/updateoperation.h"

#include <QObject>

namespace Nuvex {

// "InstallIcons": moves a tree of icon files into the user's or the system's "icons" folder,
// optionally giving each file a vendor prefix. Every moved file, every replaced file (copied
// aside first) and every created folder is recorded as it happens, so undo can put everything
// back, also after a failure half-way.
class InstallIconsOperation : public QObject, public LumoUpdater::UpdateOperation
{
    Q_OBJECT

public:
    explicit InstallIconsOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

    QString targetDirectory();

signals:
    void outputTextChanged(const QString &progress);

private:
    Q_DISABLE_COPY(InstallIconsOperation)
    bool failAndUndo(const QString &errorText);
};

} // namespace Nuvex
