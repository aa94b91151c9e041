#include "qtpatch.h"

#include "globals.h"
#include "utils.h"

#include <QByteArrayMatcher>
#include <QFile>
#include <QFileInfo>

namespace QtPatch {

bool openFileForPatching(QFile *file)
{
    if (file->openMode() != QIODevice::NotOpen) {
        qCWarning(Nuvex::lcInstallerInstallLog)
            << "File" << file->fileName() << "is open, so it cannot be opened again.";
        return false;
    }

    // A busy file may open a little later; a folder never will.
    int retries = QFileInfo(file->fileName()).isDir() ? 0 : 60;
    while (!file->open(QIODevice::ReadWrite) && retries-- > 0)
        Nuvex::uiDetachedWait(500);
    return file->openMode() == QIODevice::ReadWrite;
}

bool patchBinaryFile(QIODevice *device, const QByteArray &oldBytes, const QByteArray &newBytes)
{
    // Read and write, in place: an appending device would put every replacement at its end.
    // Flags that do not move writes (unbuffered, text) are fine.
    const QIODevice::OpenMode mode = device->openMode();
    if ((mode & QIODevice::ReadWrite) != QIODevice::ReadWrite || (mode & QIODevice::Append)) {
        qCWarning(Nuvex::lcInstallerInstallLog)
            << "qpatch: warning: This function needs an open device for writing.";
        return false;
    }
    // A longer replacement would overwrite the bytes that follow each match.
    if (newBytes.size() > oldBytes.size() || oldBytes.isEmpty()) {
        qCWarning(Nuvex::lcInstallerInstallLog)
            << "qpatch: warning: The replacement must not be longer than the searched bytes.";
        return false;
    }

    const QByteArray content = device->readAll();
    if (!device->isSequential() && content.size() != device->size()) {
        qCWarning(Nuvex::lcInstallerInstallLog).noquote()
            << "qpatch: warning: Cannot read the whole content:" << device->errorString();
        return false;
    }
    if (!device->seek(0))
        return false;

    QByteArray replacement = newBytes;
    if (replacement.size() < oldBytes.size())
        replacement.append(QByteArray(oldBytes.size() - replacement.size(), '\0'));

    // Matches are searched in the content as it was read, so a replacement never makes one.
    const QByteArrayMatcher matcher(oldBytes);
    for (int position = matcher.indexIn(content, 0); position >= 0;
         position = matcher.indexIn(content, position + replacement.size())) {
        if (!device->seek(position) || device->write(replacement) != replacement.size()) {
            qCWarning(Nuvex::lcInstallerInstallLog).noquote()
                << "qpatch: warning: Cannot write at position" << position << ":"
                << device->errorString();
            return false;
        }
    }

    // Buffered bytes that cannot be written are a failed patch too.
    if (QFileDevice *file = qobject_cast<QFileDevice *>(device)) {
        if (!file->flush()) {
            qCWarning(Nuvex::lcInstallerInstallLog).noquote()
                << "qpatch: warning: Cannot write:" << file->errorString();
            return false;
        }
    }
    return device->seek(0);
}

bool patchBinaryFile(
    const QString &fileName, const QByteArray &oldBytes, const QByteArray &newBytes)
{
    QFile file(fileName);
    if (!file.exists()) {
        qCWarning(Nuvex::lcInstallerInstallLog)
            << "qpatch: warning: file" << fileName << "not found";
        return false;
    }

    openFileForPatching(&file);
    if (!file.isOpen()) {
        qCWarning(Nuvex::lcInstallerInstallLog).noquote()
            << "qpatch: warning: file" << QString::fromLocal8Bit(fileName.toLocal8Bit())
            << "cannot open.";
        qCWarning(Nuvex::lcInstallerInstallLog).noquote() << file.errorString();
        return false;
    }

    const bool patched = patchBinaryFile(&file, oldBytes, newBytes);
    file.close();
    return patched && file.error() == QFileDevice::NoError;
}

} // namespace QtPatch
