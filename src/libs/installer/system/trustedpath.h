#pragma once

// Whether a path leads where it says for a run with root's rights: no user but root and the one
// the run works for can change what its name leads to. Root's run (or the privileged server for
// a user) takes a target only then, and holds it open from there on: a name that another user
// can change may lead elsewhere the next time it is resolved.

#include "installer/system/fileutils.h"

#include <QString>

#include <sys/types.h>

struct stat;

namespace Nuvex {

class TrustedPath
{
public:
    // The user whose folders a run with root's rights may trust besides root's: root for a
    // process of root's, the process's own user otherwise (a run whose changes the privileged
    // server makes for that user), and the user a privileged server serves in that server.
    static uid_t requestingUser();
    // Set once by a privileged server of root's as it starts: the one user it works for.
    static void setServedUser(uid_t user);

    // Whether a user other than root and `trusted` can change the entries of the folder (or
    // the file) open at fd, whose status is given: its owner is another user, its mode lets
    // others write in it, or a group may. Where it has no access ACL, the mode's group bits say
    // whether its group may; where it has one, those bits are the ACL's mask, and the ACL's own
    // entries say who may write (the owning group's and the named users' and groups', through
    // the mask). Only root's group and `trusted`'s own, with no member and no user of their own
    // but root and `trusted`, are excepted. An ACL that cannot be read counts as letting others
    // write.
    static bool writableByOthers(int fd, const struct stat &status, uid_t trusted);

    // Walks the absolute path from "/" down, one component at a time and never through a link
    // that another user made. The path is safe when no component is a link of a user other
    // than root and `trusted`, no folder on the way belongs to another user, every folder that
    // another user can write has the sticky bit and what lies in it on the way is root's or
    // `trusted`'s, and the last folder (the target) is no one else's to write. What does not
    // exist yet is made by the run. An empty text when it is safe, else the refusal, naming the
    // target, the entry that makes it unsafe and what to do.
    static QString refusal(const QString &path, uid_t trusted);

    // The same walk for a folder that exists: held open (never through a link another user
    // made, the last component not through a link at all), with the folder that holds it and
    // its name there. False with the refusal text otherwise (also when it is missing, or no
    // folder).
    struct Held
    {
        FileDescriptor folder;
        FileDescriptor parent;
        QByteArray name;
    };
    static bool hold(const QString &path, uid_t trusted, Held *held, QString *refusal);
    // The folder held as this process may hold it: root's through hold() trusting the
    // requesting user, any other process's through its names as they are (the parent is left
    // invalid where the name does not lead to the folder, as through a link). False for a folder
    // that is not there (or a file where it or a folder on its way would be: refused stays false),
    // one that is there but cannot be held (no right to open it, no descriptor left: refused set,
    // with the reason), or one that root may not trust (refused set, with the text).
    static bool holdAsThisProcess(const QString &path, Held *held, QString *refusal, bool *refused);
};

} // namespace Nuvex
