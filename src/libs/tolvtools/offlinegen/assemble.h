#pragma once

#include "installer/data/resourcecollectionmanager.h"
#include "tolvtools/repositorygen/repositorygen.h"

#include <QFile>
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
    // The run's private folder for the assembly's own temporary files (the bundle script); when
    // empty, a private folder is made in the system's temporary folder.
    QString temporaryFolder;
};

// Moves an existing bundle aside while a new one is written. Unless released, the destruction
// removes what was written at the path meanwhile and puts the earlier bundle back, if there was
// one: a failed assembly leaves the path as it found it. A move that fails throws before
// anything is written, so the old bundle is never the one removed.
class BundleBackup
{
public:
    explicit BundleBackup(const QString &path = QString());
    ~BundleBackup();

    // Keeps the new bundle and deletes the moved-aside one. Throws Nuvex::Error when it cannot
    // be deleted completely; the backup path is cleared either way, so the finished bundle stays.
    void release() const;

    QString bundlePath;
    mutable QString backupPath;
    mutable bool released = false;
};

// Writes the installer: a bundle when the output path ends in ".app", otherwise (".dmg" or no
// suffix) one plain executable named without ".dmg". Returns 0 or 1; the reason of a 1 is logged
// and, when errorText is given, put there too. Some failures throw Nuvex::Error, which the caller
// reports.
int assemble(Input input, const Nuvex::Settings &settings, const QString &signingIdentity,
    QString *errorText = nullptr);

// Every component gets a collection of its own, named by it, in the data block. Throws
// Nuvex::Error for a name that would replace another collection: the meta resources' one, or a
// name given by more than one package folder or repository.
void checkComponentNames(const PackageInfoVector &packages);

// Puts the moment of the call into every creation-time field of the program's bytes (the one
// that "--version" prints as the installer's creation time).
void patchCreationTime(QByteArray *program);

// An ELF or Mach-O image, as a program must be to carry a data block: read at the file's
// current position, which is left unchanged.
bool isExecutableImage(QFile *file);

// rwxr-xr-x; not checked.
void chmod755(const QString &path);

} // namespace NuvexTools
