#pragma once

#include <QString>

// The program's form on disk. A bundle is recognised only by our own test (the executable's
// folder is <X>.app/Contents/MacOS); everything else is the plain form, one executable with its
// data appended. Callers ask here instead of computing paths such as "/../../.." themselves.
namespace Nuvex {
namespace Platform {

// The folder of the application bundle that holds the path (the path itself included), or an
// empty text when the path lies in no bundle.
QString containingBundle(const QString &path);

// The folder that holds the maintenance tool: the folder that holds the bundle in the bundle
// form, else the executable's own folder.
QString maintenanceToolDirectory();

// Stands for the target directory in persisted paths, so a record survives a moved installation.
inline const QString RelocatablePath = QStringLiteral("@RELOCATABLE_PATH@");

// What "@RELOCATABLE_PATH@" in a persisted path stands for when it is read back: the maintenance
// tool's folder, unless a test has set another folder.
QString relocationTarget();

// Test hook: an empty text restores the default.
void setRelocationTarget(const QString &directory);

} // namespace Platform
} // namespace Nuvex
