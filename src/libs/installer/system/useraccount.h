#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace Nuvex {

// A user's entry in the password database (getpwuid_r(3)): what the system says of the user,
// whatever the environment of the process says ($HOME, $USER). A run with root's rights that
// kept the user's environment finds its own home here, not in $HOME.
struct UserAccount
{
    QByteArray name;
    gid_t group = 0;
    QString home;
};

// False when the database has no entry for the user (or cannot be read).
bool userAccount(uid_t uid, UserAccount *account);

// The home folder of the user the process runs as (its effective user) by the password
// database; empty when it names none.
QString ownHomeFolder();

// Whether a folder the environment names ($HOME, $XDG_DATA_HOME) is this process's to make and
// replace files in: for a process of another user than root, any absolute path; for one of
// root's, only one that no user but root can change what it leads to (see TrustedPath: no
// link another user made on the way, no folder another user owns or may write in), and one that
// is there: a name not made yet could be another user's link by the time it is used.
bool isTrustedEnvironmentFolder(const QString &path);

// The home folder the process's files go to (what "@HomeDir@" names): $HOME as the toolkit reads
// it. A process of root's that kept a user's HOME (sudo without -H) would make and replace files
// in that user's home, through whatever link the user put there: it takes $HOME only where
// isTrustedEnvironmentFolder() holds, and its own home of its password entry otherwise ("/root"
// where that names none). Once settleRootEnvironment() has run, the HOME it left is taken as it
// decided, without walking it again (as long as HOME still names it).
QString homeFolder();

// The folder of the user's data files: $XDG_DATA_HOME where it is absolute (for root also
// trusted as above), <homeFolder()>/.local/share otherwise; decided once, as homeFolder().
QString dataHomeFolder();

// For a process of root's, makes the environment name only folders it may trust: HOME becomes
// homeFolder() where $HOME is not one, and an XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME or
// XDG_STATE_HOME that is not one is dropped, so that the toolkit's settings and standard
// folders, the scripts and the programs the run starts all use the same folders. Called first
// thing, before any of them reads them; settledEnvironmentChanges() then says what it changed,
// one line each, for the log.
void settleRootEnvironment();
QStringList settledEnvironmentChanges();
// The HOME the process started with where settleRootEnvironment() replaced it, else empty: a
// folder not to trust for writing, but still the home of the user who started the run, which
// lists of folders never to empty or remove keep.
QString replacedHome();

} // namespace Nuvex
