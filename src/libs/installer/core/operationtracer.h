#pragma once

#include <QString>

namespace LumoUpdater {
class UpdateOperation;
}

namespace Nuvex {

// Leaves three lines in the installation log for one step of an operation: what runs, with
// which arguments, and "Done" once the step has ended, whatever its result. Lives on the thread
// that runs the step. The progress placeholder operation is never traced.
class OperationTracer
{
public:
    explicit OperationTracer(LumoUpdater::UpdateOperation *operation);
    ~OperationTracer();

    void trace(const QString &state);

private:
    Q_DISABLE_COPY(OperationTracer)

    LumoUpdater::UpdateOperation *m_operation = nullptr;
};

} // namespace Nuvex
