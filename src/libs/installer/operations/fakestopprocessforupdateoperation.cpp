/*
 * Blocks an undo while programs named in the first argument still run; performing and testing do
 * nothing and succeed. Undo splits that argument at commas, asks the core which names are running,
 * and fails with a message listing those. With none left it succeeds.
 */
#include "fakestopprocessforupdateoperation.h"

#include "installer/core/packagemanagercore.h"

namespace Nuvex {

FakeStopProcessForUpdateOperation::FakeStopProcessForUpdateOperation(PackageManagerCore *core)
    : QObject()
    , UpdateOperation(core)
{
    setName(QStringLiteral("FakeStopProcessForUpdate"));
}

void FakeStopProcessForUpdateOperation::backup() { }

bool FakeStopProcessForUpdateOperation::performOperation()
{
    return true;
}

bool FakeStopProcessForUpdateOperation::undoOperation()
{
    setError(ErrorNone);
    if (!checkArgumentCount(1))
        return false;

    PackageManagerCore *const core = packageManager();
    if (!core) {
        setError(ErrorOperationFailed, tr("Cannot get package manager core."));
        return false;
    }

    QStringList processes = arguments().at(0).split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Walks backwards because removeAt shifts the later entries down: going forwards, the name
    // after a removed one would be skipped.
    for (int i = processes.size() - 1; i >= 0; --i) {
        if (!core->isProcessRunning(processes.at(i)))
            processes.removeAt(i);
    }

    if (processes.isEmpty())
        return true;

    if (processes.size() == 1) {
        setError(ErrorOperationFailed,
            tr("This process should be stopped before continuing: %1").arg(processes.first()));
    } else {
        // Also put before the first name, so that each process gets a bullet line of its own.
        const QString separator = QStringLiteral("\n   \u2022 ");
        setError(ErrorOperationFailed,
            tr("These processes should be stopped before continuing: %1")
                .arg(separator + processes.join(separator)));
    }
    return false;
}

bool FakeStopProcessForUpdateOperation::testOperation()
{
    return true;
}

} // namespace Nuvex
