// The status of a run: its result and error text, and the cancel that a person, a script or a
// stop signal asks for.
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "installer/system/globals.h"
#include "installer/system/stopsignals.h"

namespace Nuvex {

int PackageManagerCore::status() const
{
    return d->runStatus.load();
}

QString PackageManagerCore::error() const
{
    std::shared_lock<std::shared_mutex> lock(d->dataMutex);
    return d->errorText;
}

bool PackageManagerCore::finishedWithSuccess() const
{
    const int current = status();
    // An update of the tool's own components ends as EssentialUpdated: done as much as one
    // that ends with Success, before its tool is written and after.
    if (current == Success || current == EssentialUpdated)
        return true;
    // A run that did its work but has still to write the tool counts, unless it failed or was
    // canceled meanwhile.
    return d->maintenanceToolPending && current != Failure && current != Canceled;
}

void PackageManagerCore::setStatus(int status, const QString &error)
{
    d->setStatus(status, error);
}

bool PackageManagerCore::cancelOnStopSignal(int signal)
{
    const QString name = StopSignals::signalName(signal);
    // A signal that changes nothing is told once for each state of the run: a storm of them
    // (a key held down, a script in a loop) would otherwise flood the output and slow the very
    // work it must not stop.
    const auto firstOfItsKind = [this, signal](int state) {
        const int key = state * 256 + (signal & 0xff);
        if (d->reportedStopSignals.contains(key))
            return false;
        d->reportedStopSignals.insert(key);
        return true;
    };
    if (d->transaction.pastLastCancel()) {
        if (firstOfItsKind(1)) {
            qCDebug(lcInstallerInstallLog).noquote()
                << "Received" << name << "while the run commits: it is finished first.";
        }
        return false;
    }
    if (d->statusCanceledOrFailed()) {
        if (firstOfItsKind(2)) {
            qCDebug(lcInstallerInstallLog).noquote()
                << "Received" << name << "while the run is ending: it ends as it is.";
        }
        return false;
    }
    qCWarning(lcInstallerInstallLog).noquote()
        << "Received" << name + QLatin1String(": canceling.");
    interrupt();
    return true;
}

void PackageManagerCore::interrupt()
{
    setCanceled();
    emit installationInterrupted();
}

void PackageManagerCore::setCanceled()
{
    // A metadata job that already delivered has nothing left to stop.
    if (!d->repositoriesFetched)
        cancelMetaInfoJob();
    d->setStatus(Canceled);
}

} // namespace Nuvex
