#pragma once

namespace Nuvex {

// Installs the core's side of the work the privileged server does for a run (see
// PrivilegedRunWork): a program installs it before its server serves.
void installCorePrivilegedRunWork();

} // namespace Nuvex
