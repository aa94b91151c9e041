#include "useraccount.h"

#include <QFile>

#include <cerrno>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace Nuvex {

bool userAccount(uid_t uid, UserAccount *account)
{
    std::vector<char> buffer(16384);
    for (;;) {
        struct passwd entry;
        struct passwd *found = nullptr;
        const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !found)
            return false;
        account->name = QByteArray(entry.pw_name);
        account->group = entry.pw_gid;
        account->home = entry.pw_dir ? QFile::decodeName(entry.pw_dir) : QString();
        return true;
    }
}

QString ownHomeFolder()
{
    UserAccount account;
    return userAccount(::geteuid(), &account) ? account.home : QString();
}

} // namespace Nuvex
