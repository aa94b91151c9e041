// Flags of the core: the switches of a run, and the process-wide ones that every core of the
// process shares (the virtual components' font and visibility, forced and default installation).
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include <QFont>

namespace Nuvex {

// Guards the font pointer and the object behind it. The switches below are atomic and need no
// lock, but two of them read one after the other are not a common snapshot.
std::mutex PackageManagerCore::globalVirtualComponentsFontMutex;
QFont *PackageManagerCore::sVirtualComponentsFont = nullptr;
std::atomic<bool> PackageManagerCore::sVirtualComponentsVisible { false };
std::atomic<bool> PackageManagerCore::sNoForceInstallation { false };
std::atomic<bool> PackageManagerCore::sNoDefaultInstallation { false };
std::atomic<bool> PackageManagerCore::sCreateLocalRepositoryFromBinary { false };

bool PackageManagerCore::needsHardRestart() const
{
    return d->hardRestartNeeded;
}

void PackageManagerCore::setNeedsHardRestart(bool needsHardRestart)
{
    d->hardRestartNeeded = needsHardRestart;
}

bool PackageManagerCore::testChecksum() const
{
    return d->checksumTestEnabled;
}

void PackageManagerCore::setTestChecksum(bool test)
{
    d->checksumTestEnabled = test;
}

void PackageManagerCore::setCommandLineInstance(bool commandLineInstance)
{
    d->commandLineInstance = commandLineInstance;
}

void PackageManagerCore::setCheckAvailableSpace(bool check)
{
    d->spaceCheckEnabled = check;
}

bool PackageManagerCore::foundEssentialUpdate() const
{
    return d->essentialUpdateFound;
}

void PackageManagerCore::setFoundEssentialUpdate(bool found)
{
    d->essentialUpdateFound = found;
}

void PackageManagerCore::setCompleteUninstallation(bool complete)
{
    d->completeUninstallation = complete;
}

// Can only switch the need on; there is no argument to take it back.
void PackageManagerCore::setDependsOnLocalInstallerBinary()
{
    d->localInstallerBinaryNeeded = true;
}

bool PackageManagerCore::localInstallerBinaryUsed()
{
    return true;
}

void PackageManagerCore::setAllowedRunningProcesses(const QStringList &processes)
{
    d->allowedProcesses = processes;
}

QStringList PackageManagerCore::allowedRunningProcesses() const
{
    return d->allowedProcesses;
}

void PackageManagerCore::setSandrelBinary(const QString &sandrelBinary)
{
    d->replacementBinary = sandrelBinary;
}

void PackageManagerCore::setOfflineBinaryName(const QString &name)
{
    // Kept among the core's values and not in a field of its own, so it can also be read under
    // this key.
    setValue(QStringLiteral("OfflineBinaryName"), name);
}

QString PackageManagerCore::offlineBinaryName() const
{
    return d->offlineBinaryName();
}

// Returns a copy made under the lock. A reference would dangle as soon as
// setVirtualComponentsFont() deletes the stored font.
QFont PackageManagerCore::virtualComponentsFont()
{
    std::lock_guard<std::mutex> lock(globalVirtualComponentsFontMutex);
    // The font is created on first use and not during static initialisation, when there is no
    // application object yet. A QFont needs one.
    if (!sVirtualComponentsFont)
        sVirtualComponentsFont = new QFont;
    return *sVirtualComponentsFont;
}

void PackageManagerCore::setVirtualComponentsFont(const QFont &font)
{
    std::lock_guard<std::mutex> lock(globalVirtualComponentsFontMutex);
    // On the first call the pointer may still be null, which delete accepts. Deleting and
    // replacing happen under one lock, so a reader sees either the old font or the new one and
    // never the deleted object.
    delete sVirtualComponentsFont;
    sVirtualComponentsFont = new QFont(font);
}

bool PackageManagerCore::virtualComponentsVisible()
{
    return sVirtualComponentsVisible;
}

// Sends no signal, so code that has already read the old value must ask again to notice the
// change. The same holds for the other process-wide switches below.
void PackageManagerCore::setVirtualComponentsVisible(bool visible)
{
    sVirtualComponentsVisible = visible;
}

bool PackageManagerCore::noForceInstallation()
{
    return sNoForceInstallation;
}

void PackageManagerCore::setNoForceInstallation(bool value)
{
    sNoForceInstallation = value;
}

bool PackageManagerCore::noDefaultInstallation()
{
    return sNoDefaultInstallation;
}

void PackageManagerCore::setNoDefaultInstallation(bool value)
{
    sNoDefaultInstallation = value;
}

bool PackageManagerCore::createLocalRepositoryFromBinary()
{
    return sCreateLocalRepositoryFromBinary;
}

void PackageManagerCore::setCreateLocalRepositoryFromBinary(bool create)
{
    sCreateLocalRepositoryFromBinary = create;
}

} // namespace Nuvex
