#pragma once

// The lock that keeps two runs from changing one installation together, whatever program, user
// or temporary folder started them. It lives in a file of the installation's folder that only
// the installation's owner and root can open ("<tool>.lock", mode 0600, never opened through a
// link), so a user who may only read the installation cannot take it; a lock held on the folder
// itself keeps runs of one user apart too, but one that another user's process holds stops
// nothing. The folder is held open from the moment the lock is taken: the run's own entries in
// it are reached through it, never through its name again.

#include "installer/system/fileutils.h"
#include "installer/system/trustedpath.h"

#include <QByteArray>
#include <QString>

namespace Nuvex {

class InstallationLock
{
public:
    InstallationLock() = default;
    InstallationLock(InstallationLock &&other) noexcept;
    InstallationLock &operator=(InstallationLock &&other) noexcept;
    InstallationLock(const InstallationLock &) = delete;
    InstallationLock &operator=(const InstallationLock &) = delete;
    // Lets go, as release() does.
    ~InstallationLock();

    // The lock file's name for the maintenance data file's name: "<name without .dat>.lock".
    static QString lockFileName(const QString &dataFileName);

    // Takes the lock of the installation in folder, without waiting. A folder that is not
    // there yet gives no lock and no refusal (the run that makes it locks it then). With
    // mayCreate, a missing lock file is made (given to the folder's owner when root makes it,
    // or, where only the privileged server may write the folder, made by the server for this
    // process's user). Refused (refused set, the text in refusal) when another run holds it,
    // naming the holder where the system says, or when root may not trust the folder's name.
    static InstallationLock take(const QString &folder, const QString &lockName, bool mayCreate,
        QString *refusal, bool *refused);

    bool isHeld() const { return m_folder.isValid(); }
    // Whether the lock file is held, not only the folder's own lock.
    bool hasLockFile() const { return m_lockFile.isValid(); }
    QString folderPath() const { return m_path; }
    // Descriptors of their own for the held folder and the folder that holds it (sharing the
    // lock: it is let go when the last of them closes); invalid ones where there are none.
    TrustedPath::Held heldFolder() const;

    // Whether the held folder is still the one its name leads to (a rollback or a recovery may
    // have removed it, and a run made it anew).
    bool stillNamed() const;
    // Takes the lock file's name away now, the lock still held: an installation's rollback
    // leaves the folder as it found it (a folder the run made goes only when empty). The folder's
    // own lock keeps the runs that could open the file apart until this one lets go.
    void removeLockFile();

    // Lets go of the lock: a lock file that is the folder owner's goes first (its name is taken
    // away while the lock is still held, so that no one locks a file that is no longer named);
    // one that is kept for another user (the installing user's in a folder of root's) stays.
    void release();

private:
    FileDescriptor m_folder;
    FileDescriptor m_parent;
    FileDescriptor m_lockFile;
    QByteArray m_name;
    QByteArray m_lockName;
    QString m_path;
    bool m_removeLockFile = false;
    // Made by the privileged server for this process's user: only the server can remove it.
    bool m_madeByServer = false;
};

} // namespace Nuvex
