#pragma once

#include <QString>
#include <QStringList>

// The generator's resource compiler. Users of a generated installer have no toolkit build tools,
// so the generator carries its own writer for the two jobs it needs: listing a folder as a
// resource project, and compiling projects into the binary resource-collection format that
// QResource::registerResource reads at run time.
namespace NuvexTools {

// Runs the resource compiler with an argument vector whose first element is the program name
// ("rcc"). "-project -o <file>" writes a resource project listing every file below the working
// folder; "-binary -o <file> <project>..." compiles projects, whose relative file paths resolve
// against each project's own folder. Relative paths in the arguments resolve against
// workingDirectory (the process's current folder when empty); the current folder itself is
// never changed, so other threads may go on resolving relative paths. Messages go to standard
// error, and the failure's message also into errorText when given. Returns 0 on success and 1
// on any failure.
int runRcc(const QStringList &arguments, const QString &workingDirectory = QString(),
    QString *errorText = nullptr);

// The files a resource project lists for root: every file below it as a path relative to root
// with '/' separators, each folder's entries in name order ignoring case. Symbolic links and
// hidden entries are left out, so nothing outside root is ever named. Throws Nuvex::Error when
// root or one of its folders cannot be read, and, naming it, for a file or folder whose name the
// project's markup cannot carry: one with a control character or not valid in the file-name
// encoding.
QStringList listResourceFiles(const QString &root);

} // namespace NuvexTools
