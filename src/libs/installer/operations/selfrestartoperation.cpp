/*
 * Switches on the restart-on-quit flag that SelfRestarter holds, and puts the earlier setting back
 * on undo. backup() has to run before performOperation(), because it stores the flag's state in
 * the operation's own values, where undoOperation() reads it.
 */
#include "selfrestartoperation.h"

#include "installer/core/packagemanagercore.h"
#include "installer/system/selfrestarter.h"

namespace Nuvex {

namespace {

const QLatin1String scPreviousSelfRestart("PreviousSelfRestart");

} // namespace

SelfRestartOperation::SelfRestartOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("SelfRestart"));
}

void SelfRestartOperation::backup()
{
    setValue(scPreviousSelfRestart, SelfRestarter::restartOnQuit());
}

bool SelfRestartOperation::performOperation()
{
    PackageManagerCore *const core = packageManager();
    if (!core) {
        setError(ErrorOperationFailed,
            tr("Installer object needed in operation %1 is empty.").arg(name()));
        return false;
    }
    if (!core->isMaintainer()) {
        setError(ErrorOperationFailed,
            tr("Self Restart: Only valid within updater or package manager mode."));
        return false;
    }
    // All refusals come before the flag is touched, so a step that fails them leaves the earlier
    // setting as it was.
    if (!arguments().isEmpty()) {
        setError(ErrorInvalidArgument, tr("Self Restart: Invalid arguments"));
        return false;
    }
    SelfRestarter::setRestartOnQuit(true);
    // Reading the flag back makes the step succeed only if the setting took hold.
    return SelfRestarter::restartOnQuit();
}

bool SelfRestartOperation::undoOperation()
{
    SelfRestarter::setRestartOnQuit(value(scPreviousSelfRestart).toBool());
    return true;
}

bool SelfRestartOperation::testOperation()
{
    return true;
}

} // namespace Nuvex
