#pragma once

// What the undo of a recorded operation may change on the file system, as the operation itself
// tells: the paths it names in its arguments and values, what an extraction's record lists, the
// licence files a licence step wrote. A run that undoes operations keeps aside exactly these
// (see KeptFiles), so that its cost follows what it undoes, not the size of the installation.

#include <QString>
#include <QStringList>

namespace LumoUpdater {
class UpdateOperation;
}

namespace Nuvex {
namespace UndoFootprint {

// How far the undo of an operation reaches, by the operation's name. One table holds it for
// every operation this program registers (a test holds the two lists together); a name the
// table does not hold is met with Unknown, the conservative fallback.
enum class Reach {
    // Not in the table: the entries it names, and a named folder with all it holds.
    Unknown,
    // Only the entries it names: a named folder is removed only when empty, or made again.
    NamedEntries,
    // The entries it names, rewritten in place: a link kept of one would change with it.
    RewritesInPlace,
    // The entries it names, and a named folder with all it holds (a forced "Mkdir" undo, a
    // folder moved back).
    NamedFolders,
    // What its extraction record lists, and the record.
    RecordedPaths,
    // The folder it names and the licence files it wrote there.
    LicenseFiles,
    // It runs a program, which may change any file: no list of paths covers it, and what it did
    // is put back by performing the operation again.
    Program
};

Reach reachOf(const QString &operationName);

struct Paths
{
    // Absolute, clean paths the undo may remove, replace or rewrite; a folder among them as the
    // folder itself (its existence and mode), not what it holds.
    QStringList entries;
    // Folders whose whole content the undo may remove (a forced "Mkdir" undo, a folder moved
    // back), and those named by an operation this module does not know.
    QStringList trees;
    // The undo runs a program, which may change any file of the installation: no list of paths
    // covers it.
    bool unbounded = false;
    // A link among the entries is one the step itself made (an extraction's, CreateLink's).
    bool linksAreOwn = false;
};

// The paths of the operation's undo as it would run now, in the installation at target (which
// stored relative paths name). An extraction's record is read from the disk.
Paths of(LumoUpdater::UpdateOperation *operation, const QString &target);

// The paths as the operation's record names them, with no link on the way resolved and nothing
// but a step of unknown kind looked at on the disk: what its run wrote, or its undo changed. A
// folder that a "Mkdir" made, with those it made above it, or that a "SimpleMoveFile" moved, is
// an entry here: only the entries of the folders that hold them changed.
Paths named(LumoUpdater::UpdateOperation *operation, const QString &target);

} // namespace UndoFootprint
} // namespace Nuvex
