#pragma once

#include <QString>

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

// Stand-in until the shared file utilities land: only what the operations use.
namespace Nuvex {

enum DefaultFilePermissions { PlainFileMode = 0x6644, ProgramFileMode = 0x7755 };

void removeSystemGeneratedFiles(const QString &path);
bool setDefaultFilePermissions(const QString &fileName, DefaultFilePermissions permissions);
bool setDefaultFilePermissions(QFile *file, DefaultFilePermissions permissions);
// A free name "<template>.tmp.<random>.<n>" beside the template (or in the temporary folder when
// the template is empty); the name is claimed exclusively and released again. Throws Error.
QString generateTemporaryFileName(const QString &templ = QString());
// Removes the tree; links inside it are removed, never followed. Throws Error unless told to
// ignore errors.
void removeDirectory(const QString &path, bool ignoreErrors = false);
QString replacePath(const QString &path, const QString &before, const QString &after);

} // namespace Nuvex
