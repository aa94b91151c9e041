#pragma once

#include <QString>

namespace NuvexTools {

// Runs a component script's top level once, so that a syntax error or an error thrown there
// stops the generator instead of the installer. A script without its constructor passes: only
// an error object fails. Throws Nuvex::Error. All checks of a process share one script engine;
// main thread only.
void checkComponentScript(const QString &scriptPath);

} // namespace NuvexTools
