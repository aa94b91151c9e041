/*
 * Lets operations reach the core through an interface that belongs to the operation side. A
 * stateless adapter forwards each call to the core passed with it, so one instance serves every
 * core, and installCoreOperationAccess() registers that instance.
 */
#include "coreoperationaccess.h"

#include "packagemanagercore.h"

#include "lumotools/operations/operationcoreaccess.h"

namespace Nuvex {

namespace {

class CoreOperationAccess : public LumoUpdater::OperationCoreAccess
{
public:
    QVariant toVariant(PackageManagerCore *core) const override
    {
        return QVariant::fromValue(core);
    }
    QString value(const PackageManagerCore *core, const QString &key,
        const QString &defaultValue) const override
    {
        return core->value(key, defaultValue);
    }
    // Failure and cancellation count alike; every other status gives false.
    bool runFailedOrCanceled(const PackageManagerCore *core) const override
    {
        return core->status() == PackageManagerCore::Failure
            || core->status() == PackageManagerCore::Canceled;
    }
    void addFilesForDelayedDeletion(
        PackageManagerCore *core, const QStringList &files) const override
    {
        core->addFilesForDelayedDeletion(files);
    }
};

} // namespace

void installCoreOperationAccess()
{
    // Kept for the life of the process: operations may outlive every core.
    static const CoreOperationAccess *const access = new CoreOperationAccess;
    // Calling this again is harmless: the static is initialised once, so the same object is
    // installed.
    LumoUpdater::OperationCoreAccess::install(access);
}

} // namespace Nuvex
