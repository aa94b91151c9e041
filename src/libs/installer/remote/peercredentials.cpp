/*
 * Asks the kernel, through the socket itself, who is at the other end, so the answer does not rest
 * on anything the peer sends. One lookup supplies the ids; the client-side check builds on it and
 * treats a failed lookup as a refusal. The server's set of accepted users is built separately,
 * from a given id and the environment.
 */
#include "peercredentials.h"

#include "protocol.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nuvex {

bool peerUserId(qintptr socketDescriptor, uint *userId, qint64 *processId)
{
    if (socketDescriptor < 0)
        return false;
    struct ucred credentials = {};
    socklen_t length = sizeof(credentials);
    // The length must match too: a short answer would leave zeros in the structure, and a user id
    // of 0 reads as root.
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof(credentials)) {
        return false;
    }
    *userId = uint(credentials.uid);
    if (processId)
        *processId = qint64(credentials.pid);
    return true;
}

QSet<uint> trustedPeerUserIds(uint startedBy)
{
    QSet<uint> trusted { 0u, startedBy };
    for (const char *name : { "PKEXEC_UID", "SUDO_UID" }) {
        const QByteArray value = qgetenv(name);
        bool ok = false;
        const uint userId = value.toUInt(&ok, 10);
        // toUInt accepts surrounding blanks and a sign; an id is digits alone.
        const bool digitsOnly = !value.isEmpty()
            && std::all_of(
                value.cbegin(), value.cend(), [](char c) { return c >= '0' && c <= '9'; });
        // The value 4294967295 parses as a number but is the system's "no user" marker, so it is
        // left out.
        if (ok && digitsOnly && userId != uint(-1))
            trusted.insert(userId);
    }
    return trusted;
}

bool isTrustedServer(qintptr socketDescriptor)
{
    uint userId = 0;
    if (!peerUserId(socketDescriptor, &userId))
        return false;
    return userId == 0 || userId == uint(::getuid());
}

} // namespace Nuvex
