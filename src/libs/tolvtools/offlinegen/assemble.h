#pragma once

#include "installer/data/resourcecollectionmanager.h"
#include "tolvtools/repositorygen/repositorygen.h"

#include <QString>

namespace Nuvex {
class Settings;
}

namespace NuvexTools {

// What the generator entry hands to the assembly.
struct Input
{
    QString outputPath;
    QString templatePath;
    PackageInfoVector packages;
    Nuvex::ResourceCollectionManager resourceManager;
};

// Moves an existing bundle aside while a new one is written and puts it back unless released.
// A move that fails throws before anything is written, so the old bundle is never the one
// removed.
class BundleBackup
{
public:
    explicit BundleBackup(const QString &path = QString());
    ~BundleBackup();

    // Deletes the moved-aside bundle. Throws Nuvex::Error when it cannot be deleted completely;
    // the backup path is cleared either way, so the finished bundle stays.
    void release() const;

    QString bundlePath;
    mutable QString backupPath;
};

// Writes the installer: a bundle when the output path ends in ".app", otherwise (".dmg" or no
// suffix) one plain executable named without ".dmg". Returns 0 or 1; some failures throw
// Nuvex::Error, which the caller reports.
int assemble(Input input, const Nuvex::Settings &settings, const QString &signingIdentity);

// rwxr-xr-x; not checked.
void chmod755(const QString &path);

} // namespace NuvexTools
