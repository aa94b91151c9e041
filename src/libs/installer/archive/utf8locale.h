#pragma once

#include <QByteArray>

namespace Nuvex {

// libarchive converts the UTF-16 names of 7z archives to the character set of LC_CTYPE, so
// every process needs a UTF-8 LC_CTYPE before its first archive work. Qt resets the locale
// from the environment whenever an application object is built, so call this after that.
// Only LC_CTYPE of this process changes; the environment of child programs stays as it was.
void ensureUtf8Locale();

// The codeset of the current LC_CTYPE, as nl_langinfo reports it.
QByteArray currentCodeset();
bool hasUtf8Codeset();

} // namespace Nuvex
