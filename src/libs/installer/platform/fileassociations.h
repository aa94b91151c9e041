#pragma once

#include <QString>

namespace Nuvex {
namespace Platform {

// Whether a file extension (without its dot, "pdf") is associated with a program: the shared
// MIME database gives the extension a type, and a "mimeapps.list" ([Default Applications] or
// [Added Associations]) or an applications folder's "mimeinfo.cache" ([MIME Cache]) of the XDG
// search paths names a program for that type or one of its aliases. This is what the desktop's
// file managers read; the folders come from XDG_CONFIG_HOME, XDG_CONFIG_DIRS, XDG_DATA_HOME and
// XDG_DATA_DIRS at each call, with the standard XDG defaults for those unset.
bool isFileExtensionAssociated(const QString &extension);

} // namespace Platform
} // namespace Nuvex
