#pragma once

#include <QByteArray>
#include <QString>

namespace Nuvex {

// The one user a production server works for, and the places it touches for that user.
//
// A server of root's never acts on a path below a folder the user may write other than through
// a descriptor it holds: the client's folder is opened component by component without following
// a link, checked, and kept open; the socket lies in a folder of root's own, and the client
// finds it through a link that the server makes in the client's folder, relative to that
// descriptor. A server that is not root's is the user itself and listens at the path it was
// given.
class ServerPlace
{
    Q_DISABLE_COPY(ServerPlace)

public:
    ServerPlace() = default;
    // Takes the socket and the link away, as remove() does.
    ~ServerPlace();

    // Whom the server works for: the user pkexec names in PKEXEC_UID; else the user who started
    // it, when that is not root (the same-user mode, a set-user-id start); else the user id its
    // command names (the fallback command, run by an administrator however they became root).
    // A named id that differs from the one the start vouches for is refused, and so is a start
    // by root that names none. False with the reason in `error`.
    static bool servedUser(uint startedBy, const QString &namedUser, uint *userId, QString *error);

    // Opens the folder of the socket path without following a link on the way and checks that
    // the user owns it and that nobody else may write in it; that the socket's name is free
    // there; that a key file in it is a regular file of the user's, and that a key read from a
    // file (the server's standard input) was read from that very key file. False with the
    // reason in `error`; a folder that is gone means that the run that asked has ended.
    bool openClientFolder(const QString &socketPath, uint userId, QString *error);

    // Whether the socket lies in a folder of root's (the server runs as root).
    bool isRootPlace() const { return m_rootFolder >= 0 || m_asRoot; }

    // Root's server: makes the socket, owned by the user and open to them alone, in root's own
    // folder of sockets and returns its listening descriptor; -1 with the reason in `error`.
    // Nothing is made in the client's folder yet.
    qintptr listenAsRoot(QString *error);
    // Makes the link that leads the client from the path it knows to the socket, relative to the
    // folder checked before; a name taken meanwhile is refused.
    bool linkForClient(QString *error);
    // Removes the link (only when it is still the server's) and the socket.
    void remove();

    // Where the socket lies.
    QString socketFile() const { return QString::fromLocal8Bit(m_socketFile); }

private:
    // Removes the sockets of this user's earlier servers in root's folder that nothing listens
    // at any more (a server that was killed leaves its own).
    void removeStaleSockets();

    int m_clientFolder = -1;
    QByteArray m_clientFolderPath;
    QByteArray m_entry; // the socket's name in the client's folder
    uint m_userId = 0;
    bool m_asRoot = false;
    int m_rootFolder = -1;
    QByteArray m_socketName; // in root's folder
    QByteArray m_socketFile;
    bool m_linked = false;
};

} // namespace Nuvex
