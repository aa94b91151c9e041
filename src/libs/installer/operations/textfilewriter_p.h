#pragma once

#include <QIODevice>
#include <QString>

namespace LumoUpdater {
class UpdateOperation;
}

namespace Nuvex {

// Replaces a text file's content through the text stream's default encoding. The new content
// takes the file's place only once it is completely written, so a failure leaves the old one.
// Failures are reported in the calling operation's translation context.
bool replaceTextFileContent(LumoUpdater::UpdateOperation &operation, const QString &fileName,
    const QString &content, QIODevice::OpenMode mode, const char *context);

} // namespace Nuvex
