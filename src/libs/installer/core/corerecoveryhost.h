#pragma once

namespace Nuvex {

// Installs the core's side of the recovery of an interrupted run (see RecoveryHost): a core of
// its own for the journal's operations, and the core's end of a removal of everything.
void installCoreRecoveryHost();

} // namespace Nuvex
