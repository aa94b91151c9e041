/*
 * Refuses both to perform and to undo, with the same message and without reading its arguments,
 * while backup does nothing and the test step succeeds.
 */
#include "registerfiletypeoperation.h"

namespace Nuvex {

RegisterFileTypeOperation::RegisterFileTypeOperation(PackageManagerCore *core)
    : QObject()
    , UpdateOperation(core)
{
    setName(QStringLiteral("RegisterFileType"));
}

void RegisterFileTypeOperation::backup() { }

bool RegisterFileTypeOperation::performOperation()
{
    setError(ErrorOperationFailed, tr("Registering file types is only supported on Windows."));
    return false;
}

bool RegisterFileTypeOperation::undoOperation()
{
    // No error code is passed here, unlike in performOperation().
    setErrorString(tr("Registering file types is only supported on Windows."));
    return false;
}

bool RegisterFileTypeOperation::testOperation()
{
    return true;
}

} // namespace Nuvex
