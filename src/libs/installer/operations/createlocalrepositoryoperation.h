#pragma once

#include "lumotools/operations/updateoperation.h"

#include <QObject>

namespace Nuvex {

// Unpacks the packages an offline installer carries into a repository folder laid out like an
// online one, so its maintenance tool can add and update components without a network.
// Arguments: the installer's data file and the repository folder.
class CreateLocalRepositoryOperation : public QObject, public LumoUpdater::UpdateOperation
{
    Q_OBJECT

public:
    explicit CreateLocalRepositoryOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

signals:
    void progressChanged(double progress);
    void outputTextChanged(const QString &message);

private:
    void emitFullProgress();
    bool perform(QStringList &files);
    // Why the folder cannot hold a repository, which first removes whatever stands there;
    // empty when it can.
    QString refusedRepositoryFolder(const QString &repository) const;

    class WorkRecord;
};

} // namespace Nuvex
