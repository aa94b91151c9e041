#pragma once

namespace Nuvex {

// The library's one-time start-up, called by both application front ends before any operation,
// archive or download is used: registers the built-in resources and the installer-level
// operations, and installs the process-wide message handler.
void init();

} // namespace Nuvex
