#pragma once

#include <QByteArray>
#include <QString>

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

} // namespace Nuvex
