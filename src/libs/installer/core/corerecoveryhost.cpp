/*
 * Gives recovery its access to the core: the registered factory builds a host on each call, and
 * each host holds one core of its own. Target folder, values, failure status and created
 * operations all go through that same core.
 */
#include "corerecoveryhost.h"
#include "packagemanagercore_p.h"

#include "installer/transaction/recoveryhost.h"
#include "lumotools/operations/updateoperationfactory.h"

namespace Nuvex {

namespace {

class CoreRecoveryHost : public RecoveryHost
{
public:
    void setTargetDir(const QString &target) override
    {
        m_core.setValue(QStringLiteral("TargetDir"), target);
    }
    LumoUpdater::UpdateOperation *createOperation(const QString &name) override
    {
        // The operation is handed the address of this host's core, so the host has to live as long
        // as the operations made here are in use.
        return LumoUpdater::UpdateOperationFactory::instance().create(name, &m_core);
    }
    bool containsValue(const QString &name) const override { return m_core.containsValue(name); }
    void setFailed() override { m_core.setStatus(PackageManagerCore::Failure); }
    void removeInstallationRemains(const RunJournal::Begin &begin, RunJournal *journal,
        const QList<LumoUpdater::UpdateOperation *> &foldersAbove) override
    {
        PackageManagerCorePrivate::removeInstallationRemains(begin, journal, foldersAbove);
    }

private:
    PackageManagerCore m_core;
};

std::unique_ptr<RecoveryHost> makeCoreRecoveryHost()
{
    return std::make_unique<CoreRecoveryHost>();
}

} // namespace

void installCoreRecoveryHost()
{
    RecoveryHost::install(&makeCoreRecoveryHost);
}

} // namespace Nuvex
