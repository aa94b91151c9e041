#pragma once

#include <QString>

// The program's form on disk. A bundle is recognised only by our own test (the executable's
// folder is <X>.app/Contents/MacOS); everything else is the plain form, one executable with its
// data appended. Callers ask here instead of computing paths such as "/../../.." themselves.
namespace Nuvex {
namespace Platform {

enum class Form { Plain, Bundle };

// The form of the running program, or of the executable at the given path.
Form form();
Form formOf(const QString &executablePath);

// The folder of the application bundle that holds the path (the path itself included), or an
// empty text when the path lies in no bundle.
QString containingBundle(const QString &path);

// The file that carries the running program's data block: in the bundle form
// Contents/Resources/installer.dat when it exists, else (and always in the plain form) the
// executable itself.
QString binaryFile();
QString binaryFileOf(const QString &executablePath);

// The maintenance tool's separate data file when binaryFile carries the uninstaller marker in
// front of its installer cookie, else an empty text. The name comes from the whole tool name, so
// "Tool.Maint" has "Tool.Maint.dat": plain form <folder>/<executable name>.dat, bundle form
// <folder holding X.app>/X.dat. Throws Error when the file cannot be read or holds no cookie.
QString dataFileFor(const QString &binaryFile);

// The folder that holds the maintenance tool: the folder that holds the bundle in the bundle
// form, else the executable's own folder, unless a test has set another folder.
QString maintenanceToolDirectory();

// Test hook: an empty text restores the default.
void setMaintenanceToolDirectory(const QString &directory);

// The running maintenance tool's executable as an absolute clean path, unless a test has set
// another file; the tool's folder follows a file set here unless it was set on its own.
QString maintenanceToolExecutable();

// Test hook: an empty text restores the default.
void setMaintenanceToolExecutable(const QString &path);

// What uninstalling the tool whose executable lies at the path removes: in the bundle form
// exactly its <X>.app folder, else the executable itself.
QString maintenanceToolRemovalPath(const QString &executablePath);

// Whether the folder is "/", the user's home folder or one of the folders above it, links
// resolved on both sides. Such a folder is never removed or emptied as a whole, whatever a
// record or a changed target directory says.
bool isProtectedFolder(const QString &path);

// The folder an installation lives in, as an absolute clean path: an installer's is the run's
// target directory, a maintenance tool's is its own folder. Empty when the target directory is
// not set.
QString installationDirectory(bool installer, const QString &targetDirectory);

// Stands for the target directory in persisted paths, so a record survives a moved installation.
inline const QString RelocatablePath = QStringLiteral("@RELOCATABLE_PATH@");

// What "@RELOCATABLE_PATH@" in a persisted path stands for when it is read back: the maintenance
// tool's folder, unless a test has set another folder.
QString relocationTarget();

// Test hook: an empty text restores the default.
void setRelocationTarget(const QString &directory);

} // namespace Platform
} // namespace Nuvex
