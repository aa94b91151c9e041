#pragma once

// The first thing a start does on an installation whose last run did not end (a kill, a power
// loss): it reads that run's journal and brings the installation to a consistent state. An
// uncommitted installation, update or removal is undone and what it kept aside put back; a
// committed one is finished (its staged files moved, components.xml written); a purge is
// finished. Only then is the data file read.

#include <QString>

namespace Nuvex {

class RunRecovery
{
public:
    enum class Outcome {
        NothingToDo, // no journal
        Recovered, // the installation is as its record says
        Removed // a purge was finished: there is no installation any more
    };

    // For the installation in target with the data file dataFile (the caller holds the
    // installation's lock). Throws Error, having changed nothing, when the journal is damaged,
    // truncated or belongs to another installation; the text names the file.
    static Outcome recover(const QString &target, const QString &dataFile);
};

} // namespace Nuvex
