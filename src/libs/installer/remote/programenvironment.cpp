/*
 * Filters environment entries of the form NAME=value on both sides of the channel. The client's
 * side selects by name and passes entries on unchanged. The server's side does not rely on that
 * selection: it starts from an empty environment, applies its own refusals to what arrives, and
 * then sets the search path and the account variables itself. The name tests are shared helpers,
 * so both sides agree on what counts as a locale variable.
 */
#include "programenvironment.h"

#include "installer/system/useraccount.h"
#include "lumotools/system/environment.h"

#include <QRegularExpression>

#include <algorithm>

#include <unistd.h>

namespace Nuvex {

namespace {

const char SearchPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

bool isLocaleName(const QString &name)
{
    return name == QLatin1String("LANG") || name == QLatin1String("LANGUAGE")
        || name.startsWith(QLatin1String("LC_"));
}

// A locale is a name, never a path: the C library reads a locale named by a path from there.
bool isLocaleValue(const QString &value)
{
    // The colon admits LANGUAGE lists such as "de:en", and an empty value passes. A slash is not
    // in the set, so "/tmp/x" fails.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.@:+-]*$"));
    return plain.match(value).hasMatch();
}

// Set by the server itself, never taken from the client.
bool isServersOwn(const QString &name)
{
    return name == QLatin1String("PATH") || name == QLatin1String("HOME")
        || name == QLatin1String("USER") || name == QLatin1String("LOGNAME");
}

// Variables that load code into a program, change how a shell or an interpreter starts, or lead
// a program to the user's files or sessions.
bool isRefused(const QString &name)
{
    // Matched at the start of the name and case-sensitively, so "LD_" covers LD_PRELOAD and
    // LD_LIBRARY_PATH alike.
    static const QStringList prefixes { QStringLiteral("LD_"), QStringLiteral("PYTHON"),
        QStringLiteral("PERL"), QStringLiteral("RUBY"), QStringLiteral("GEM_"),
        QStringLiteral("NODE_"), QStringLiteral("LUA_"), QStringLiteral("TCL"),
        QStringLiteral("GCONV_"), QStringLiteral("MALLOC_"), QStringLiteral("GLIBC_"),
        QStringLiteral("BASH_FUNC_"), QStringLiteral("ASAN_"), QStringLiteral("LSAN_"),
        QStringLiteral("UBSAN_"), QStringLiteral("TSAN_"), QStringLiteral("MSAN_"),
        QStringLiteral("GIT_"), QStringLiteral("XDG_"), QStringLiteral("QT_"),
        QStringLiteral("DBUS_"), QStringLiteral("SSH_"), QStringLiteral("SUDO_"),
        QStringLiteral("PKEXEC_") };
    // Matched as whole names: ENV is refused here, while a longer name that merely begins with it
    // is not.
    static const QStringList names { QStringLiteral("IFS"), QStringLiteral("ENV"),
        QStringLiteral("BASH_ENV"), QStringLiteral("SHELLOPTS"), QStringLiteral("BASHOPTS"),
        QStringLiteral("PS4"), QStringLiteral("CDPATH"), QStringLiteral("GLOBIGNORE"),
        QStringLiteral("PROMPT_COMMAND"), QStringLiteral("SHELL"), QStringLiteral("LOCPATH"),
        QStringLiteral("NLSPATH"), QStringLiteral("HOSTALIASES"), QStringLiteral("RES_OPTIONS"),
        QStringLiteral("LOCALDOMAIN"), QStringLiteral("TMPDIR"), QStringLiteral("TMP"),
        QStringLiteral("TEMP"), QStringLiteral("XAUTHORITY"), QStringLiteral("DISPLAY"),
        QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("JAVA_TOOL_OPTIONS"),
        QStringLiteral("_JAVA_OPTIONS"), QStringLiteral("JDK_JAVA_OPTIONS"),
        QStringLiteral("CLASSPATH"), QStringLiteral("LESSOPEN"), QStringLiteral("LESSCLOSE"),
        QStringLiteral("PAGER"), QStringLiteral("EDITOR"), QStringLiteral("VISUAL"),
        QStringLiteral("OPENSSL_CONF"), QStringLiteral("OPENSSL_ENGINES"),
        QStringLiteral("SSL_CERT_FILE"), QStringLiteral("SSL_CERT_DIR"), QStringLiteral("TERMINFO"),
        QStringLiteral("TERMINFO_DIRS"), QStringLiteral("MAIL"), QStringLiteral("KRB5_CONFIG"),
        QStringLiteral("KRB5CCNAME"), QStringLiteral("GNUPGHOME"), QStringLiteral("GETCONF_DIR") };
    if (names.contains(name))
        return true;
    return std::any_of(prefixes.cbegin(), prefixes.cend(),
        [&name](const QString &prefix) { return name.startsWith(prefix); });
}

} // namespace

QString serverSearchPath()
{
    return QString::fromLatin1(SearchPath);
}

QStringList environmentForServer(const QStringList &environment)
{
    const LumoUpdater::Environment &own = LumoUpdater::Environment::instance();
    QStringList result;
    for (const QString &entry : environment) {
        // The name is the text before the first "="; further ones belong to the value.
        const QString name = entry.section(QLatin1Char('='), 0, 0);
        // Values are not looked at here. A locale entry with an unsuitable value is still sent,
        // and the server drops it.
        if (isLocaleName(name) || own.hasTemporaryValue(name))
            result.append(entry);
    }
    return result;
}

// With no entries from the client the result is just PATH, HOME, USER and LOGNAME.
QProcessEnvironment serverProgramEnvironment(const QStringList &fromClient)
{
    QProcessEnvironment result;
    for (const QString &entry : fromClient) {
        const int equals = entry.indexOf(QLatin1Char('='));
        // Skips entries without "=" (-1) and those with an empty name (0). "A=b=c" goes on as the
        // name A with the value "b=c".
        if (equals <= 0)
            continue;
        const QString name = entry.left(equals);
        const QString value = entry.mid(equals + 1);
        if (isServersOwn(name) || isRefused(name))
            continue;
        // The value test applies to locale variables alone; other variables that got this far keep
        // their value as sent.
        if (isLocaleName(name) && !isLocaleValue(value))
            continue;
        // A name that occurs twice keeps its last accepted value, since insert replaces the
        // earlier one.
        result.insert(name, value);
    }
    // Set after the loop, so these values stand whatever the client sent.
    result.insert(QStringLiteral("PATH"), serverSearchPath());
    UserAccount user;
    // Looks up the effective user id, the one that decides the process's rights. If the account
    // cannot be found, the name and home folder fall back to root's, so the variables are set in
    // either case.
    const bool known = userAccount(::geteuid(), &user);
    const QString name = known ? QString::fromLocal8Bit(user.name) : QStringLiteral("root");
    const QString home = known ? user.home : QStringLiteral("/root");
    result.insert(QStringLiteral("HOME"), home);
    result.insert(QStringLiteral("USER"), name);
    result.insert(QStringLiteral("LOGNAME"), name);
    return result;
}

} // namespace Nuvex
