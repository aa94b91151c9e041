#pragma once

// Raises the process's verbosity for the lifetime of the object, for tests of what a verbose
// run shows.

#include "installer/system/loggingutils.h"

class Verbose
{
public:
    explicit Verbose(bool on)
        : m_on(on)
    {
        if (m_on)
            Nuvex::LoggingHandler::instance().setVerbose(true);
    }
    ~Verbose()
    {
        if (m_on)
            Nuvex::LoggingHandler::instance().setVerbose(false);
    }
    Verbose(const Verbose &) = delete;
    Verbose &operator=(const Verbose &) = delete;

private:
    bool m_on;
};
