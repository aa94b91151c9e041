#pragma once

#include <QByteArray>
#include <QString>

QT_BEGIN_NAMESPACE
class QFile;
class QIODevice;
QT_END_NAMESPACE

// Overwrites, inside an existing file, every occurrence of a byte string with another of the
// same length (a shorter one is padded with zero bytes); the file's size never changes.
namespace QtPatch {

bool patchBinaryFile(
    const QString &fileName, const QByteArray &oldBytes, const QByteArray &newBytes);
bool patchBinaryFile(QIODevice *device, const QByteArray &oldBytes, const QByteArray &newBytes);

// Opens the file for reading and writing, trying again for about 30 seconds while another
// process keeps it busy.
bool openFileForPatching(QFile *file);

} // namespace QtPatch
