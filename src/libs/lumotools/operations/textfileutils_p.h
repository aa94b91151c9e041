#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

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
// Why a path that exists is no file to read or write as text (a named pipe, a socket, a device);
// empty for a regular file, a folder or nothing.
QString specialFileReason(const QString &path);

bool openForWriting(
    UpdateOperation &operation, QFile &file, QIODevice::OpenMode mode, const char *context);
// Closes the file after writing; false, with the error set, when the text did not reach it.
bool closeAfterWriting(UpdateOperation &operation, QFile &file, const char *context);
bool undo(UpdateOperation &operation, const char *context);

// Writes the content over the file's own bytes, so that the file stays the same file: owner,
// mode and hard links are kept, and a folder the user cannot write is no obstacle. When a write,
// the truncation, the flush or the close fails, the previous content (what the caller read from
// the file) is written back and the error is set; false then.
bool writeInPlace(UpdateOperation &operation, const QString &fileName, const QByteArray &content,
    const QByteArray &previous, const char *context);

} // namespace TextFile
} // namespace LumoUpdater
