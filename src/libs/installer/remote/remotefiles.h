#pragma once

// Whole files written with the privileged server's rights, for callers that must not see the
// file engine's private interface.

#include <QByteArray>
#include <QString>

namespace Nuvex {

// Publishes the bytes at the path through the privileged server, by a rename, so that the path
// names the old file or the whole new one: the file is written in a folder only the server may
// enter, gets its mode (owner-only when `ownerOnly`, else readable by all) before its first
// byte, and is then moved into place. False with the reason when the client is not active, the
// server cannot be reached or any step fails; whatever was made on the way is removed.
bool publishFileThroughServer(
    const QString &path, const QByteArray &bytes, bool ownerOnly, QString *errorString);

} // namespace Nuvex
