// The core's run modes: installer, uninstaller, updater, package manager, offline generator
// and package viewer, set by the binary's marker, and the run that each of them starts.
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "corekeys_p.h"

#include "installer/platform/platform.h"

#include <QSettings>

namespace Nuvex {

using namespace CoreKeys;

// Groups the two modes that share one run: run() sends both the package manager and the updater to
// runPackageUpdater().
bool PackageManagerCore::isMaintainer() const
{
    return isPackageManager() || isUpdater();
}

// Beside the marker this raises userSetBinaryMarker, which isUserSetBinaryMarker() reports;
// setInstaller() and the other single-mode setters leave that flag as it is. The signal goes out
// even when the marker stays the same.
void PackageManagerCore::setUserSetBinaryMarker(qint64 magicMarker)
{
    d->magicMarker = magicMarker;
    d->userSetBinaryMarker = true;
    emit installerBinaryMarkerChanged(magicMarker);
}

// Kept in extraMode, apart from the marker: magicMarker keeps its value and no signal is emitted.
// Generator and viewer share this one field, so the later of the two setters wins.
void PackageManagerCore::setOfflineGenerator()
{
    d->extraMode = PackageManagerCorePrivate::OfflineGeneratorMode;
}

void PackageManagerCore::setPackageViewer()
{
    d->extraMode = PackageManagerCorePrivate::PackageViewerMode;
}

// Asks for the generator first, because its mode lies beside the marker and not in it, then for
// the modes of the marker. The first that matches decides, and its run's result is passed on;
// false also comes back when none of these modes is set.
bool PackageManagerCore::run()
{
    if (isOfflineGenerator())
        return runOfflineGenerator();
    if (isInstaller())
        return runInstaller();
    if (isUninstaller())
        return runUninstaller();
    if (isMaintainer())
        return runPackageUpdater();
    return false;
}

void PackageManagerCore::setInstaller()
{
    d->magicMarker = InstallerMarker;
    emit installerBinaryMarkerChanged(InstallerMarker);
}

bool PackageManagerCore::isInstaller() const
{
    return d->isInstaller();
}

// Reads the configuration built into the binary's resources, and for an installer alone: in other
// modes the answer is false without a look at the file.
bool PackageManagerCore::isOfflineOnly() const
{
    if (!isInstaller())
        return false;
    // The generator marks an offline installer in its internal configuration.
    QSettings internal(
        QStringLiteral(":/metadata/config/config-internal.ini"), QSettings::IniFormat);
    return internal.value(QStringLiteral("offlineOnly"), false).toBool();
}

void PackageManagerCore::setUninstaller()
{
    d->magicMarker = UninstallerMarker;
    emit installerBinaryMarkerChanged(UninstallerMarker);
}

bool PackageManagerCore::isUninstaller() const
{
    return d->isUninstaller();
}

void PackageManagerCore::setUpdater()
{
    d->magicMarker = UpdaterMarker;
    emit installerBinaryMarkerChanged(UpdaterMarker);
}

bool PackageManagerCore::isUpdater() const
{
    return d->isUpdater();
}

void PackageManagerCore::setReadOnlyCommand()
{
    d->readOnlyCommand = true;
}

void PackageManagerCore::setPackageManager()
{
    d->magicMarker = PackageManagerMarker;
    emit installerBinaryMarkerChanged(PackageManagerMarker);
}

bool PackageManagerCore::isPackageManager() const
{
    return d->isPackageManager();
}

bool PackageManagerCore::isOfflineGenerator() const
{
    return d->isOfflineGenerator();
}

bool PackageManagerCore::isPackageViewer() const
{
    return d->isPackageViewer();
}

bool PackageManagerCore::isUserSetBinaryMarker() const
{
    return d->userSetBinaryMarker;
}

// Also answers once d is null, from the copy kept in the core itself; installationDirectory() does
// the same.
bool PackageManagerCore::isCommandLineInstance() const
{
    return d ? d->commandLineInstance : m_commandLineInstanceAtExit;
}

QString PackageManagerCore::installationDirectory() const
{
    if (!d)
        return m_installationDirectoryAtExit;
    return Platform::installationDirectory(isInstaller(), value(scTargetDir));
}

bool PackageManagerCore::isCommandLineDefaultInstall() const
{
    return d->commandLineDefaultInstall;
}

bool PackageManagerCore::runInstaller()
{
    return d->runInstaller();
}

bool PackageManagerCore::runUninstaller()
{
    return d->runUninstaller();
}

bool PackageManagerCore::runPackageUpdater()
{
    return d->runPackageUpdater();
}

bool PackageManagerCore::runOfflineGenerator()
{
    return d->runOfflineGenerator();
}

} // namespace Nuvex
