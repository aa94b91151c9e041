#pragma once

#include <QByteArray>
#include <QString>

namespace LumoUpdater {
class UpdateOperation;
}

namespace Nuvex {

// Reads the whole file; false, with the operation's error set, when it cannot be opened.
bool readTextFile(LumoUpdater::UpdateOperation &operation, const QString &fileName,
    QByteArray *content, const char *context);

// Writes the new content into the file itself, which keeps its owner, mode and hard links; a
// content equal to the old one leaves the file untouched. On a failure the old content is
// written back. Failures are reported in the calling operation's translation context.
bool rewriteTextFile(LumoUpdater::UpdateOperation &operation, const QString &fileName,
    const QByteArray &oldContent, const QByteArray &newContent, const char *context);

} // namespace Nuvex
