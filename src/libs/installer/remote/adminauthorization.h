#pragma once

#include <QByteArray>
#include <QStringList>

#include <functional>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Nuvex {

// Starting a program with administrator rights. The system's way is /usr/bin/pkexec, named by
// its absolute path (a pkexec found through PATH could be anyone's) and started as a child so
// that a refusal (its exit codes 126 and 127) is seen. Tests name another program of the same
// contract in SANDREL_TEST_ELEVATION_LAUNCHER, or replace the launcher function.
class AdminAuthorization
{
public:
    // Whether the started program is up (for the privileged server: whether it authorized).
    using ReadyCheck = std::function<bool()>;
    // Starts the program with administrator rights and writes `input` to its standard input.
    // True once `ready` reports the program up (or, without a check, once it has started);
    // false when the rights were refused or the program ended before it was up.
    using Launcher = std::function<bool(const QString &program, const QStringList &arguments,
        const QByteArray &input, const ReadyCheck &ready)>;

    // Runs the program with administrator rights; false when that cannot be done here. The
    // parent is not used: the system asks for the rights in a window of its own.
    static bool execute(QWidget *parent, const QString &program, const QStringList &arguments,
        const QByteArray &input = QByteArray(), const ReadyCheck &ready = ReadyCheck());
    // True when the effective user id is 0.
    static bool hasAdminRights();

    // The program that asks for the rights: /usr/bin/pkexec unless a test names another.
    static QString launcherProgram();
    // Whether rights can be asked for at all here: a launcher function is set, or the launcher
    // program exists and may be run.
    static bool isLauncherAvailable();

    // Replaces the launcher; an empty one brings the system's back.
    static void setLauncher(const Launcher &launcher);
    // Waits up to `msecs` for the programs the system's launcher started to end, and lets go of
    // them.
    static void releaseStartedPrograms(int msecs);
};

} // namespace Nuvex
