#pragma once

#include <QString>

namespace Nuvex {

class Settings;

// Whether a chosen target directory can take an installation. Uninstallation removes the
// target directory as a whole, so a folder counts as empty only when it holds no entry at all,
// hidden ones included: a home folder of dot-files is as much at risk as any other.
class TargetDirectoryCheck
{
public:
    // The reason why the path cannot be used, or an empty text. No side effects.
    static QString warning(const QString &path, const Settings &settings);

    // Vets an existing path with message boxes; true when installation into it may proceed.
    // The maintenance tool is looked for in both the plain and the bundle layout.
    static bool vet(
        const QString &path, const Settings &settings, const QString &logFileName = QString());

    // An existing directory with no entries besides "." and "..", hidden ones counted, but for
    // the log that an installer which failed there leaves: a plain file named logFileName
    // ("InstallationLog.txt" when empty), and the lock file lockFileName of the installer that
    // asks. The failed run put back everything else.
    static bool isEmptyDirectory(const QString &path, const QString &logFileName = QString(),
        const QString &lockFileName = QString());

    // The record of an installation that lies in the folder, whatever its tool is called: its
    // installed-components file, a maintenance data file, or the journal of a run that was
    // killed before it wrote either. Empty when there is none.
    static QString installationRecord(const QString &path);
    // A maintenance data file in the folder (not in its subfolders); empty when there is none.
    static QString maintenanceDataFileIn(const QString &path);
    // The maintenance data file of an installation that a folder above the path holds (the path
    // as given, and where it really lies); empty when there is none.
    static QString enclosingInstallationRecord(const QString &path);
    // Why a folder that holds such a record is refused, naming the record.
    static QString anotherInstallationText(const QString &record);
};

} // namespace Nuvex
