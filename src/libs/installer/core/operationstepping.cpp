// Each step of an operation runs on a worker thread while the calling thread, normally the main
// thread, keeps its event loop turning: the wizard stays responsive and shows the progress and
// output that a long step reports.

#include "packagemanagercore_p.h"

#include "operationtracer.h"

#include "installer/system/runandwait.h"

namespace Nuvex {

namespace {

bool runOperation(
    LumoUpdater::UpdateOperation *operation, LumoUpdater::UpdateOperation::OperationType type)
{
    OperationTracer tracer(operation);
    switch (type) {
    case LumoUpdater::UpdateOperation::Backup:
        tracer.trace(QStringLiteral("backup"));
        operation->backup();
        return true;
    case LumoUpdater::UpdateOperation::Perform:
        tracer.trace(QStringLiteral("perform"));
        return operation->performOperation();
    case LumoUpdater::UpdateOperation::Undo:
        tracer.trace(QStringLiteral("undo"));
        return operation->undoOperation();
    }
    return false;
}

} // namespace

bool PackageManagerCorePrivate::performOperationThreaded(
    LumoUpdater::UpdateOperation *operation, LumoUpdater::UpdateOperation::OperationType type)
{
    return runAndWait([operation, type] { return runOperation(operation, type); });
}

bool PackageManagerCorePrivate::performOperationHere(
    LumoUpdater::UpdateOperation *operation, LumoUpdater::UpdateOperation::OperationType type)
{
    return runOperation(operation, type);
}

std::unique_ptr<BackgroundCall<bool>> PackageManagerCorePrivate::startOperationThreaded(
    LumoUpdater::UpdateOperation *operation, QThreadPool *pool,
    LumoUpdater::UpdateOperation::OperationType type, const std::function<bool()> &mayBegin)
{
    return std::make_unique<BackgroundCall<bool>>(
        [operation, type, mayBegin] {
            if (mayBegin && !mayBegin())
                return false;
            return runOperation(operation, type);
        },
        pool);
}

} // namespace Nuvex
