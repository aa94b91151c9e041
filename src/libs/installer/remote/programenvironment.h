#pragma once

#include <QProcessEnvironment>
#include <QStringList>

namespace Nuvex {

// The environment of a program that the privileged server starts.
//
// A program started with rights must not take what shapes a program's behaviour from the user
// who asked: a library to preload, a module path, a shell's start-up file, a home folder to
// write in. Both sides keep to that: the client sends only the locale and the variables its run
// set itself, and the server builds the environment afresh around what it takes of them.

// What of an environment the client sends: the locale and the variables the run has set (the
// environment operation's values), nothing else of the user's.
QStringList environmentForServer(const QStringList &environment);

// The environment of a program the server starts: a fixed search path, the server's own user in
// HOME, USER and LOGNAME, the locale the client named, and the client's other variables but those
// that load code, change how a shell or interpreter starts, or point into the user's files.
QProcessEnvironment serverProgramEnvironment(const QStringList &fromClient = QStringList());

// The search path of programs the server starts, and of the server's own look-ups.
QString serverSearchPath();

} // namespace Nuvex
