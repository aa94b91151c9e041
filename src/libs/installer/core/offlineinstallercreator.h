#pragma once

#include "installer/system/installedhook.h"

#include <QString>
#include <QStringList>

namespace Nuvex {

// The generator that turns what an offline generator's run staged into an installer. The
// generator stands on the core's layers, so it lives above the core and is installed at
// start-up; while none is installed a run cannot create an installer.
class OfflineInstallerCreator : public InstalledHook<OfflineInstallerCreator>
{
public:
    // An offline-only installer holding just the named packages.
    struct Request
    {
        // Ending in ".app": a bundle; ending in ".dmg" or without suffix: one plain executable.
        QString target;
        QString templateFile;
        QString configFile;
        QStringList packages;
        QStringList repositoryDirectories;
    };

    virtual ~OfflineInstallerCreator() = default;

    // Where the installer for the target is put: a bundle's path as it is, otherwise the plain
    // executable's, named without ".dmg".
    virtual QString outputPath(const QString &target) const = 0;
    // Makes the installer; false with the reason in errorText.
    virtual bool create(const Request &request, QString *errorText) const = 0;

protected:
    OfflineInstallerCreator() = default;
    OfflineInstallerCreator(const OfflineInstallerCreator &) = default;
    OfflineInstallerCreator &operator=(const OfflineInstallerCreator &) = default;
};

} // namespace Nuvex
