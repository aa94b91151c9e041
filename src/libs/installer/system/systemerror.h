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

} // namespace Nuvex
