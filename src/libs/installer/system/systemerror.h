#pragma once

#include <QString>

#include <cerrno>
#include <cstring>

namespace Nuvex {

// The system's text for an error number (by default the last one), in the locale's encoding.
inline QString systemErrorText(int error = errno)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Whether a failed look-up of a name means that nothing is there: no such entry, or a file where
// a folder of the path should be. Any other failure (no right to search a folder, a loop of
// links, an I/O error) says nothing about the entry, and is reported.
inline bool isNoSuchEntry(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

} // namespace Nuvex
