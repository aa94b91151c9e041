#pragma once

#include <QByteArray>
#include <QString>

// Writes into the generators' meta folders. Package meta archives from repositories are unpacked
// there before or between the writes, and an archive may hold symbolic links; a write that
// followed one would land wherever the link points. The meta folder itself is made or chosen by
// the run, so only what lies below it needs checking.
namespace NuvexTools {

// Throws Nuvex::Error naming the link when an entry on the way from base (not included) to
// base/relativePath, the last one included, is a symbolic link.
void refuseLinkBelow(const QString &base, const QString &relativePath);

// Writes content as a new file base/relativePath, making missing folders on the way. A link
// anywhere below base is refused, and the file is created exclusively, so nothing already
// standing there (a link included) is written through or replaced. Throws Nuvex::Error.
void writeNewFileBelow(const QString &base, const QString &relativePath, const QByteArray &content);

} // namespace NuvexTools
