#include "useraccount.h"

#include "trustedpath.h"

#include <QDir>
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

namespace {

// What settleRootEnvironment() decided for the run, once, as it started: the folders its HOME and
// XDG_DATA_HOME then name (the decided ones), and what it changed.
struct SettledEnvironment
{
    bool settled = false;
    QString home;
    QString dataHomeVariable;
    QString dataHome;
    QString startingHome;
    QStringList changes;
};

SettledEnvironment &settledEnvironment()
{
    static SettledEnvironment environment;
    return environment;
}

} // namespace

bool isTrustedEnvironmentFolder(const QString &path)
{
    if (!QDir::isAbsolutePath(path))
        return false;
    if (::geteuid() != 0)
        return true;
    // Only a folder that is there: the walk lets the run make what is missing, which holds for
    // a target the run then keeps open, but a home is used by its name later on, and a name
    // not made yet in a folder others may write in could by then be their link.
    TrustedPath::Held held;
    QString refusal;
    return TrustedPath::hold(path, 0, &held, &refusal);
}

QString homeFolder()
{
    const QString home = QDir::homePath();
    if (::geteuid() != 0)
        return home;
    // Decided once as the run started, while HOME still names what was decided then: every
    // "~/" and start menu folder of the run agrees with its "@HomeDir@", whatever a later walk
    // (one without a descriptor left, say) would find.
    const SettledEnvironment &environment = settledEnvironment();
    if ((environment.settled && home == environment.home) || isTrustedEnvironmentFolder(home))
        return home;
    const QString own = ownHomeFolder();
    return QDir::isAbsolutePath(own) ? QDir::cleanPath(own) : QStringLiteral("/root");
}

QString dataHomeFolder()
{
    const QString dataHome = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    const SettledEnvironment &environment = settledEnvironment();
    if (::geteuid() == 0 && environment.settled && dataHome == environment.dataHomeVariable
        && QDir::homePath() == environment.home) {
        return environment.dataHome;
    }
    if (isTrustedEnvironmentFolder(dataHome))
        return QDir::cleanPath(dataHome);
    return QDir::cleanPath(homeFolder() + QLatin1String("/.local/share"));
}

QStringList settledEnvironmentChanges()
{
    return settledEnvironment().changes;
}

QString replacedHome()
{
    return settledEnvironment().startingHome;
}

void settleRootEnvironment()
{
    SettledEnvironment &environment = settledEnvironment();
    environment = SettledEnvironment();
    if (::geteuid() != 0)
        return;
    const QString home = QDir::homePath();
    const QString settled = homeFolder();
    if (QDir::cleanPath(home) != settled) {
        environment.startingHome = QDir::cleanPath(home);
        qputenv("HOME", QFile::encodeName(settled));
        environment.changes.append(QStringLiteral("HOME is %1, not %2: other users can change "
                                                  "what that leads to, or it is not there.")
                                       .arg(settled, home));
    }
    for (const char *name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
             "XDG_STATE_HOME" }) {
        const QString value = QString::fromLocal8Bit(qgetenv(name));
        if (value.isEmpty() || isTrustedEnvironmentFolder(value))
            continue;
        qunsetenv(name);
        environment.changes.append(QStringLiteral("%1 (%2) is not used: other users can change "
                                                  "what it leads to, or it is not there.")
                                       .arg(QLatin1String(name), value));
    }
    // What is left names only folders just found trusted: taken from now on without a walk.
    environment.home = QDir::homePath();
    environment.dataHomeVariable = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    environment.dataHome = QDir::cleanPath(environment.dataHomeVariable.isEmpty()
            ? environment.home + QLatin1String("/.local/share")
            : environment.dataHomeVariable);
    environment.settled = true;
}

} // namespace Nuvex
