#pragma once

#include <QIODevice>

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

namespace LumoUpdater {

class UpdateOperation;

// What the operations that add a text to a file share: a backup copy kept beside the file until
// undo puts it back, and opening for writing a file that is busy. Texts are translated in the
// given context, the calling operation's own.
namespace TextFile {

void backup(UpdateOperation &operation, const char *context);
bool openForWriting(
    UpdateOperation &operation, QFile &file, QIODevice::OpenMode mode, const char *context);
// Closes the file after writing; false, with the error set, when the text did not reach it.
bool closeAfterWriting(UpdateOperation &operation, QFile &file, const char *context);
bool undo(UpdateOperation &operation, const char *context);

} // namespace TextFile
} // namespace LumoUpdater
