#pragma once

#include <QString>
#include <QStringList>

namespace Nuvex {

// Starts a program that runs on apart from this process: in a session of its own, in the
// working directory (this process's when empty), reading standard input from the named file (this
// process's standard input when empty), writing to this process's standard output and error. It
// gets the given environment ("NAME=value" entries; this process's when none is given) and no
// descriptor that is closed on exec; SIGPIPE is at its default and no signal is blocked.
//
// Nothing of this process runs in the new one before the program replaces it: a process with
// threads may be copied while another thread holds a lock (the allocator's), and the copy would
// wait for that lock for ever. The new process is this one's child until this one ends; a thread
// that waits for it alone takes its end, so that no zombie stays behind.
//
// False, with the system's reason in errorString, when the program cannot be run there: missing
// or not executable, the working directory or the input file missing or not allowed. The process
// id is -1 then.
bool startDetached(const QString &program, const QStringList &arguments,
    const QString &workingDirectory, qint64 *pid = nullptr,
    const QString &standardInputFile = QString(), QString *errorString = nullptr,
    const QStringList *environment = nullptr);

} // namespace Nuvex
