#pragma once

namespace Nuvex {

// The library's one-time start-up, called by both application front ends before any operation,
// archive or download is used: registers the built-in resources and the installer-level
// operations, installs the generator as the core's creator of offline installers, and installs
// the process-wide message handler.
void init();

// Only the installer-level operations of init(), for a process that makes operations and nothing
// else of it (the privileged server recovering an interrupted run). Called once.
void registerOperations();

} // namespace Nuvex
