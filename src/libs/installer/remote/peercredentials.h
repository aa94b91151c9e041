#pragma once

#include <QSet>
#include <QString>
#include <QtGlobal>

namespace Nuvex {

// Who is at the other end of a local socket. Both ends of the privileged channel ask: the server
// serves only the users that may drive it, and a client hands its key only to a server that
// runs as root or as itself, never to whoever took the socket's name first.

// The user id of the peer of a connected local socket, and the id of the process that connected
// (0 where the system names none, as for a peer in another process namespace); false when the
// system cannot tell.
bool peerUserId(qintptr socketDescriptor, uint *userId, qint64 *processId = nullptr);

// The users a debug server serves (a production server serves one, see ServerPlace): root, the user
// that started it (read before the server takes the effective user id as its real one; the client
// itself in the same-user mode) and the user that pkexec or sudo name as the one who asked for the
// rights. Values of the environment that are not plain user ids are ignored.
QSet<uint> trustedPeerUserIds(uint startedBy);

// A server the client may talk to runs as root or as the client's own user.
bool isTrustedServer(qintptr socketDescriptor);

} // namespace Nuvex
