#pragma once

#include <QString>

namespace Nuvex {

// Whether a text from a repository (a package name, an archive name, a version, the name of a
// script, interface or translation file) may become one component of a local path, on its own
// or as part of a file name: it must hold no separator ("/" or "\"), no NUL and must not be "."
// or "..", so it cannot name an absolute path or leave the folder it is put in. An empty text is
// not refused here; callers that need a name check that themselves.
bool isSafePathComponent(const QString &text);

} // namespace Nuvex
