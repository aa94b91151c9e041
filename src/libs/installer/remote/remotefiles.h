#pragma once

// Whole files written with the privileged server's rights, for callers that must not see the
// file engine's private interface.

#include <QByteArray>
#include <QIODevice>
#include <QString>

QT_BEGIN_NAMESPACE
class QFile;
class QFileDevice;
QT_END_NAMESPACE

namespace Nuvex {

// Publishes the bytes at the path through the privileged server, by a rename, so that the path
// names the old file or the whole new one: the file is written in a folder only the server may
// enter, gets its mode (owner-only when `ownerOnly`, else readable by all) before its first
// byte, and is then moved into place. False with the reason when the client is not active, the
// server cannot be reached or any step fails; whatever was made on the way is removed.
bool publishFileThroughServer(
    const QString &path, const QByteArray &bytes, bool ownerOnly, QString *errorString);

// The name as the server is to take it: the server has a working folder of its own, and a
// relative name means this process's.
QString nameForServer(const QString &fileName);

// Whether the file's operations go to the privileged server. Its handle is then a number in
// the server, which says nothing about this process's descriptors.
bool isServedThroughServer(QFileDevice *file);

// Opens a file that is served through the server with the mode, without following a link at
// its name and only if what it names is a regular file: the side that performs the open (the
// server while connected) resolves the name once. A file that does not exist is made. False for
// a file that is not served so.
bool openServedFileNoFollow(QFile *file, QIODevice::OpenMode mode);

// Opens a file that is served through the server for reading (links followed) only if it is a
// regular file: the server opens no FIFO or socket, whose open would wait, and what it opened is
// then looked at on its descriptor, so a device is refused too. False for a file that is not
// served so, that cannot be opened (the file's error says why) or that is not a regular file.
bool openServedRegularFileForReading(QFile *file);

} // namespace Nuvex
